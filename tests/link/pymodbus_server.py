#!/usr/bin/env python3
"""An independent Modbus slave for the link tests: Debian's pymodbus serial server on the tty
given as the first argument, framing "rtu" or "ascii" as the second, slave address 1.

Holding register n holds 0x1000 + n for n = 0 to 199. Prints "ready" once the port is open and
serves until its standard input closes."""

import asyncio
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncSerialServer
from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer


async def main(path, framing):
    registers = ModbusSequentialDataBlock(0, [0x1000 + n for n in range(200)])
    slave = ModbusSlaveContext(hr=registers, zero_mode=True)
    context = ModbusServerContext(slaves={1: slave}, single=False)
    framer = ModbusAsciiFramer if framing == "ascii" else ModbusRtuFramer
    server = await StartAsyncSerialServer(context=context, framer=framer, port=path,
                                          baudrate=9600, timeout=0.05, defer_start=True)
    await server.start()
    print("ready", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    await server.shutdown()


if __name__ == "__main__":
    # The exception answers the tests ask for are not errors here.
    for name in ("", "pymodbus"):
        logging.getLogger(name).setLevel(logging.CRITICAL + 1)
    asyncio.run(main(sys.argv[1], sys.argv[2]))
