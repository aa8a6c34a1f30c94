#!/usr/bin/env python3
"""Simulated LMR heat meter / DPV5LS flowmeter on a pseudo-terminal or a TCP
stream (loopback only), plus the tools around it: catalogue files, recorded
archive files and the list of records the device holds."""

import argparse
import datetime as dt
import heapq
import ipaddress
import json
import os
import random
import select
import signal
import socket
import struct
import sys
import termios
import threading
import time
import tty

import catalogues
import device as D
import mbframe

LOADER_IDLE_FIRST = 10.0   # silence before the first block that ends the loader
LOADER_IDLE_NEXT = 2.0     # silence after a block that ends the loader


def log(msg):
    t = time.strftime("%H:%M:%S") + ".%03d" % (int(time.time() * 1000) % 1000)
    sys.stderr.write("[%s] %s\n" % (t, msg))
    sys.stderr.flush()


def show(frame):
    if frame[:1] == b":" and frame.endswith(b"\r\n"):
        return repr(frame.decode("ascii", "replace"))
    return frame.hex(" ").upper()


# --------------------------------------------------------------------------
# answer scheduling: every answer on its own timer, whole frames in due order

class AnswerQueue:
    def __init__(self, delay_ms=0.0, jitter_ms=0.0):
        self.delay = delay_ms / 1000.0
        self.jitter = jitter_ms / 1000.0
        self.heap = []
        self.seq = 0
        self.cond = threading.Condition()
        self.writer = None
        self.stopped = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def push(self, frame, label=""):
        extra = random.uniform(0, self.jitter) if self.jitter > 0 else 0.0
        due = time.monotonic() + self.delay + extra
        with self.cond:
            self.seq += 1
            heapq.heappush(self.heap, (due, self.seq, frame, label))
            self.cond.notify()
        return due

    def clear(self):
        with self.cond:
            self.heap.clear()

    def stop(self):
        with self.cond:
            self.stopped = True
            self.cond.notify()

    def _run(self):
        while True:
            with self.cond:
                while not self.stopped and (not self.heap or
                                            self.heap[0][0] > time.monotonic()):
                    if self.heap:
                        self.cond.wait(max(0.0, self.heap[0][0] - time.monotonic()))
                    else:
                        self.cond.wait()
                if self.stopped:
                    return
                due, seq, frame, label = heapq.heappop(self.heap)
                writer = self.writer
            if writer is None:
                log("answer #%d dropped (no line)" % seq)
                continue
            try:
                writer(frame)
                log("TX #%d%s: %s" % (seq, label, show(frame)))
            except OSError as e:
                log("answer #%d not sent: %s" % (seq, e))


# --------------------------------------------------------------------------
# one serving session: framing, the device, the loader

class Session:
    def __init__(self, meter, protocol, queue):
        self.meter = meter
        self.protocol = protocol
        self.queue = queue
        self.framer = self._new_framer()
        self.loader_buf = bytearray()
        self.loader_last = 0.0
        self.loader_blocks = 0

    def _new_framer(self):
        return mbframe.AsciiFramer() if self.protocol == "ascii" else mbframe.RtuFramer()

    def feed(self, data):
        now = time.monotonic()
        if self.meter.loader:
            self._loader_feed(data, now)
            return
        for item in self.framer.feed(data, now):
            self._request(item)

    def poll(self):
        now = time.monotonic()
        if self.meter.loader:
            idle = LOADER_IDLE_NEXT + self.queue.delay + self.queue.jitter \
                if self.loader_blocks else LOADER_IDLE_FIRST
            if now - self.loader_last > idle:
                log("loader: %d blocks taken, back to Modbus" % self.loader_blocks)
                self.meter.loader = False
                self.loader_buf.clear()
                self.framer = self._new_framer()
            return
        for item in self.framer.poll(now):
            self._request(item)

    def _request(self, item):
        if isinstance(item, tuple):
            log("RX broken frame ignored: %s" % bytes(item[1]).hex(" ").upper())
            return
        pdu = item
        log("RX: %s" % pdu.hex(" ").upper())
        try:
            ans = self.meter.handle(pdu)
        except Exception as e:          # never let one request end the device
            log("internal error on %s: %r (no answer)" % (pdu.hex(" "), e))
            return
        if self.meter.loader:
            log("loader started (0x46): raw blocks now, each acknowledged 0x11")
            self.loader_last = time.monotonic()
            self.loader_blocks = 0
            self.loader_buf.clear()
            return
        if ans is None:
            log("   (silent)")
        else:
            frame = (mbframe.ascii_frame(ans) if self.protocol == "ascii"
                     else mbframe.rtu_frame(ans))
            self.queue.push(frame, " answer to %02X" % pdu[1])
        if self.meter.pending_address is not None:
            log("network address %d -> %d" % (self.meter.address,
                                              self.meter.pending_address))
            self.meter.address = self.meter.pending_address
            self.meter.pending_address = None

    def _loader_feed(self, data, now):
        self.loader_last = now
        self.loader_buf += data
        while len(self.loader_buf) >= 2:
            n = self.loader_buf[0] << 8 | self.loader_buf[1]
            if len(self.loader_buf) < n + 2:
                break
            del self.loader_buf[:n + 2]
            self.loader_blocks += 1
            log("loader: block %d of %d bytes" % (self.loader_blocks, n + 2))
            self.queue.push(b"\x11", " loader ack")


# --------------------------------------------------------------------------
# lines

STOP = threading.Event()


def termios_warnings(fd):
    """Line settings that would change the bytes on a real serial line."""
    try:
        iflag, oflag, cflag, lflag = termios.tcgetattr(fd)[:4]
    except termios.error:
        return []
    bad = []
    for name in ("IXON", "IXOFF", "ICRNL", "INLCR", "IGNCR", "ISTRIP", "PARMRK"):
        if iflag & getattr(termios, name):
            bad.append(name)
    if oflag & termios.OPOST:
        bad.append("OPOST")
    for name in ("ECHO", "ICANON", "ISIG", "IEXTEN"):
        if lflag & getattr(termios, name):
            bad.append(name)
    return bad


def serve_fd(session, fd, deadline, watch_fd=None):
    warned = set()
    next_check = 0.0
    while not STOP.is_set() and time.monotonic() < deadline:
        if watch_fd is not None and time.monotonic() > next_check:
            next_check = time.monotonic() + 0.5
            bad = set(termios_warnings(watch_fd))
            if bad - warned:
                log("WARNING: the port's other side set %s: bytes such as "
                    "0x0D, 0x11, 0x13 may be changed or swallowed, answers "
                    "may echo" % " ".join(sorted(bad)))
                warned |= bad
        r, _, _ = select.select([fd], [], [], 0.004)
        if r:
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b""
            if data:
                session.feed(data)
            else:
                time.sleep(0.01)
        session.poll()


def run_pty(session, queue, deadline):
    master, slave = os.openpty()
    tty.setraw(slave)
    tty.setraw(master)
    name = os.ttyname(slave)

    def write(frame):
        view = memoryview(frame)
        while view:
            n = os.write(master, view)
            view = view[n:]

    queue.writer = write
    print("PORT %s" % name, flush=True)
    log("serving on %s" % name)
    serve_fd(session, master, deadline, watch_fd=slave)


def serve_socket(session, queue, conn, deadline, listener=None):
    """Serve one connection; returns a new connection when the listener
    accepts one, None when this one ends."""
    lock = threading.Lock()

    def write(frame):
        with lock:
            conn.sendall(frame)

    queue.writer = write
    conn.setblocking(False)
    while not STOP.is_set() and time.monotonic() < deadline:
        socks = [conn] + ([listener] if listener else [])
        r, _, _ = select.select(socks, [], [], 0.004)
        if listener in r:
            new, peer = listener.accept()
            log("new connection from %s:%d replaces the old one" % peer)
            queue.writer = None
            queue.clear()
            conn.close()
            return new
        if conn in r:
            try:
                data = conn.recv(4096)
            except BlockingIOError:
                data = None
            except OSError:
                data = b""
            if data == b"":
                log("connection closed by the other side")
                queue.writer = None
                queue.clear()
                conn.close()
                return None
            if data:
                session.feed(data)
        session.poll()
    queue.writer = None
    conn.close()
    return None


def run_tcp_server(session, queue, port, deadline):
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", port))
    ls.listen(4)
    print("IP:Port 127.0.0.1:%d" % ls.getsockname()[1], flush=True)
    conn = None
    while not STOP.is_set() and time.monotonic() < deadline:
        if conn is None:
            r, _, _ = select.select([ls], [], [], 0.2)
            if not r:
                continue
            conn, peer = ls.accept()
            log("connection from %s:%d" % peer)
        conn = serve_socket(session, queue, conn, deadline, ls)
    ls.close()


def check_loopback(host):
    try:
        infos = socket.getaddrinfo(host, None)
    except socket.gaierror as e:
        raise SystemExit("cannot resolve %s: %s" % (host, e))
    for info in infos:
        if not ipaddress.ip_address(info[4][0]).is_loopback:
            raise SystemExit("only loopback addresses are served (%s)" % host)


def run_tcp_client(session, queue, hostport, deadline):
    host, _, port = hostport.rpartition(":")
    host = host.strip("[]") or "127.0.0.1"
    check_loopback(host)
    port = int(port)
    announced = False
    while not STOP.is_set() and time.monotonic() < deadline:
        try:
            conn = socket.create_connection((host, port), timeout=2)
        except OSError as e:
            if not announced:
                log("cannot connect to %s:%d (%s), retrying" % (host, port, e))
                announced = True
            time.sleep(1.0)
            continue
        announced = False
        print("CONNECTED %s:%d" % (host, port), flush=True)
        log("connected to %s:%d" % (host, port))
        serve_socket(session, queue, conn, deadline)
        time.sleep(1.0)


# --------------------------------------------------------------------------
# recorded archive file

def write_archive_file(meter, path, kind, count):
    """Header of 20 bytes, then the answers in the order the service program
    asks for them in archive-file mode (it then works as generation 1)."""
    newest = D.latest_position(kind, meter.start, meter.bh, meter.bd)
    body = bytearray()

    def regs_bytes(start, qty):
        out = b""
        for i in range(qty):
            out += struct.pack("<H", meter.read_reg(start + i))
        return out

    def in_file(start):
        return 46 <= start <= 104

    if meter.family == "dpv":
        for reg in (D.REG_CNT1, D.REG_CNT2):
            body += regs_bytes(reg, 1)
    pos = newest
    for _ in range(count):
        rec = meter.record_bytes(kind, pos, now=meter.start, gen=1)
        body += rec + b"\x00" * (81 - len(rec))
        pos = D.step_back(kind, pos, meter.bd)
    skipped = []
    if meter.family == "lmr":
        groups = [[("E%d" % i, D.REG_E + 4 * (i - 1), 4) for i in range(1, 5)],
                  [("V%d" % i, D.REG_V + 4 * (i - 1), 4) for i in range(1, 7)],
                  [("M%d" % i, D.REG_M + 4 * (i - 1), 4) for i in range(1, 7)],
                  [("Tr%d" % i, D.REG_TR + 2 * (i - 1), 2) for i in range(1, 5)]]
        for g in groups:
            for idx, (name, start, qty) in enumerate(g):
                if not in_file(start):
                    skipped += [n for n, _, _ in g[idx:]]
                    break
                body += regs_bytes(start, qty)
    else:
        for i in (1, 2):
            body += regs_bytes(D.REG_V + 4 * (i - 1), 4)
            body += regs_bytes(D.REG_TR + 2 * (i - 1), 2)
    hdr = struct.pack("<BBBBBBBBBBHiHH", 20, 1 if meter.family == "lmr" else 0,
                      kind << 4, 0, newest.minute, newest.hour, newest.day,
                      newest.month, newest.year % 100,
                      meter.regs[D.HEADER_LAYOUT["Schm"][1]] & 0xFF,
                      count, meter.serial, meter.version & 0xFFFF, 1100)
    assert len(hdr) == 20
    with open(path, "wb") as f:
        f.write(hdr + body)
    return newest, skipped


# --------------------------------------------------------------------------
# what the device holds

def parse_when(text):
    for fmt in ("%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d"):
        try:
            return dt.datetime.strptime(text, fmt)
        except ValueError:
            pass
    raise SystemExit("bad date: %r" % text)


def expect(meter, what, a, b, out=sys.stdout):
    what = what.lower()
    if what == "totals":
        out.write(json.dumps({k: round(v, 4) for k, v in meter.totals().items()}) + "\n")
        return
    if what == "ident":
        out.write(json.dumps({"product": meter.product_text(),
                              "version": meter.version, "serial": meter.serial,
                              "address": meter.address,
                              "generation": meter.gen}) + "\n")
        return
    if what == "log":
        if not meter.has_log():
            return
        for slot, when, state in meter.log_entries:
            out.write(json.dumps({"slot": slot, "address": D.RING_START + 10 * slot,
                                  "time": when.strftime("%Y-%m-%d %H:%M:%S"),
                                  "state": state}) + "\n")
        return
    if what == "params":
        for idx, name in enumerate(D.LMR_HEADER_NAMES):
            t, r = D.HEADER_LAYOUT[name]
            try:
                raw = [meter.read_reg(r + k) for k in range(3 if t == "srtclock" else D.TYPE_REGS.get(t, 1))]
            except D.ModbusError:
                raw = None
            value = None
            if raw is not None:
                if t in ("float", "float3"):
                    value = round(struct.unpack("<f", struct.pack("<HH", *raw))[0], 4)
                elif t in ("long", "long3b", "seconds"):
                    value = raw[0] | raw[1] << 16
                elif t == "tgraph":
                    value = [b for w in raw for b in (w & 0xFF, w >> 8)]
                elif t == "srtclock":
                    value = meter.now().strftime("%Y-%m-%d %H:%M:%S")
                elif name in D.HEADER_MASKS:
                    mask = D.HEADER_MASKS[name]
                    b = raw[0] & mask
                    while mask and not mask & 1:
                        mask >>= 1
                        b >>= 1
                    value = b
                elif t in ("bytepv", "byte", "char_temperature", "char_pressure"):
                    value = raw[0] & 0xFF
                else:
                    value = raw[0]
            out.write(json.dumps({"name": name, "type": t, "register": r,
                                  "registers": raw, "value": value}) + "\n")
        return
    if what not in D.KIND_ALIASES:
        raise SystemExit("unknown --expect kind %r" % what)
    kind = D.KIND_ALIASES[what]
    if a is None or b is None:
        raise SystemExit("--expect KIND needs FROM and TO")
    p = D.canonical(kind, parse_when(a), meter.bh, meter.bd)
    q = D.canonical(kind, parse_when(b), meter.bh, meter.bd)
    forward = p <= q
    now = meter.start
    n = 0
    while (p <= q) if forward else (p >= q):
        row = {"date": p.strftime("%Y-%m-%d %H:%M")}
        if D.record_exists(kind, p, now, meter.bh, meter.bd):
            f = meter.fields(kind, p)
            for k, v in f.items():
                row[k] = round(v, 4) if isinstance(v, float) else v
            if meter.family == "lmr":
                row["fault_minutes"] = D.fault_minutes(kind, p)
        else:
            row["no_data"] = True
        out.write(json.dumps(row) + "\n")
        p = D.step_forward(kind, p, meter.bd) if forward else D.step_back(kind, p, meter.bd)
        n += 1
        if n > 100000:
            break


# --------------------------------------------------------------------------

def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--device", required=True, choices=["lmr", "dpv"])
    ap.add_argument("--generation", type=int, default=1, choices=[0, 1, 2, 3])
    ap.add_argument("--protocol", default="rtu", choices=["rtu", "ascii"])
    ap.add_argument("--address", type=int, default=1)
    g = ap.add_mutually_exclusive_group()
    g.add_argument("--pty", action="store_true")
    g.add_argument("--tcp-server", type=int, metavar="PORT")
    g.add_argument("--tcp-client", metavar="HOST:PORT")
    ap.add_argument("--line-delay", type=float, default=0.0, metavar="MS")
    ap.add_argument("--jitter", type=float, default=0.0, metavar="MS")
    ap.add_argument("--clock", metavar="YYYY-MM-DD HH:MM:SS")
    ap.add_argument("--seconds", type=float, default=3600)
    ap.add_argument("--version", type=int)
    ap.add_argument("--serial", type=int)
    ap.add_argument("--write-catalogues", metavar="DIR")
    ap.add_argument("--write-archive-file", metavar="PATH")
    ap.add_argument("--kind", type=int, default=1, choices=[0, 1, 2, 3])
    ap.add_argument("--records", type=int, default=24)
    ap.add_argument("--expect", nargs="+", metavar="ARG")
    args = ap.parse_args(argv)

    start = parse_when(args.clock) if args.clock else dt.datetime.now().replace(microsecond=0)

    if args.write_catalogues:
        names = catalogues.write_all(args.write_catalogues)
        print("\n".join(names))
        return 0

    if args.write_archive_file:
        ver = args.version if args.version is not None else D.default_version(args.device, 1)
        m = D.Meter(args.device, 1, args.address, args.protocol, start,
                    args.serial, ver, frozen=True)
        newest, skipped = write_archive_file(m, args.write_archive_file,
                                             args.kind, args.records)
        print("newest %s" % newest.strftime("%Y-%m-%d %H:%M"))
        if skipped:
            print("not in the file (registers above 104): %s" % " ".join(skipped))
        tot = m.totals()
        if args.device == "dpv":
            tot = {k: tot[k] for k in ("V1", "Tr1", "V2", "Tr2")}
        else:
            # a read the file cannot answer leaves the previous read's value
            # in the program's value views; the rest of its group stays 0
            groups = {"E": 4, "V": 6, "M": 6}
            for g, n in groups.items():
                last = None
                gone = False
                for i in range(1, n + 1):
                    name = "%s%d" % (g, i)
                    if gone:
                        tot[name] = 0.0
                    elif name in skipped:
                        tot[name] = tot[last] if last else 0.0
                        gone = True
                    last = name
        print("totals " + json.dumps({k: round(v, 4) for k, v in tot.items()}))
        return 0

    meter = D.Meter(args.device, args.generation, args.address, args.protocol,
                    start, args.serial, args.version,
                    frozen=bool(args.expect), log=log)

    if args.expect:
        e = args.expect + [None, None]
        expect(meter, e[0], e[1], e[2])
        return 0

    if args.address < 1 or args.address > 247:
        raise SystemExit("address must be 1..247")

    def on_signal(signum, frame):
        STOP.set()
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    queue = AnswerQueue(args.line_delay, args.jitter)
    session = Session(meter, args.protocol, queue)
    log("%s generation %d, %s, address %d, product %r, serial %d, clock %s" % (
        args.device, args.generation, args.protocol, args.address,
        meter.product_text(), meter.serial, meter.now()))
    deadline = time.monotonic() + args.seconds
    try:
        if args.tcp_server is not None:
            run_tcp_server(session, queue, args.tcp_server, deadline)
        elif args.tcp_client:
            run_tcp_client(session, queue, args.tcp_client, deadline)
        else:
            run_pty(session, queue, deadline)
    finally:
        queue.stop()
    log("end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
