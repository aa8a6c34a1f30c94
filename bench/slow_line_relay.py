#!/usr/bin/env python3
"""A slow line between the program and a device: what the program sends reaches the device at
once; every chunk of bytes the device sends reaches the program DELAY ms (plus 0..JITTER ms,
drawn per chunk) after it left, each on its own timer, so the answer to an earlier request may
arrive after a later request went out, as on a slow modem path, serial over IP or TCP over a
mobile network.

    slow_line_relay.py --to /dev/pts/N --delay MS [--jitter MS]       (prints the program's pty)
    slow_line_relay.py --to 127.0.0.1:PORT --delay MS [--jitter MS]   (prints "IP:Port ...")

Runs until it is ended (SIGTERM, Ctrl-C) or a side closes.
"""

import argparse
import heapq
import os
import pty
import random
import select
import signal
import socket
import sys
import termios
import time
import tty


def open_device(to):
    if to.startswith("/"):
        fd = os.open(to, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        return fd, None
    host, port = to.rsplit(":", 1)
    sock = socket.create_connection((host, int(port)))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock.fileno(), sock


def open_program_side(tcp):
    if not tcp:
        master, slave = pty.openpty()
        tty.setraw(slave)
        attrs = termios.tcgetattr(slave)
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        print(os.ttyname(slave), flush=True)
        return master, None, slave
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    print("IP:Port 127.0.0.1:%d" % server.getsockname()[1], flush=True)
    conn, _ = server.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    server.close()
    return conn.fileno(), conn, None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--to", required=True)
    parser.add_argument("--delay", type=int, required=True)
    parser.add_argument("--jitter", type=int, default=0)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    device, device_sock = open_device(args.to)
    program, program_sock, keep = open_program_side(not args.to.startswith("/"))
    due = []  # (time, sequence, bytes) of the device's chunks on their way
    sequence = 0
    while True:
        timeout = max(0.0, due[0][0] - time.monotonic()) if due else None
        ready, _, _ = select.select([device, program], [], [], timeout)
        if program in ready:
            data = os.read(program, 4096)
            if not data:
                return
            os.write(device, data)
        if device in ready:
            data = os.read(device, 4096)
            if not data:
                return
            late = (args.delay + random.randint(0, args.jitter)) / 1000.0
            heapq.heappush(due, (time.monotonic() + late, sequence, data))
            sequence += 1
        while due and due[0][0] <= time.monotonic():
            os.write(program, heapq.heappop(due)[2])


if __name__ == "__main__":
    try:
        main()
    except (KeyboardInterrupt, OSError):
        pass
