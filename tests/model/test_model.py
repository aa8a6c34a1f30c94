"""Drives the meter model over a pseudo-terminal (and once over TCP) with raw
bytes, the way a service program on the other end of the line would."""

import json
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time
import tty
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import mbframe  # noqa: E402
import device as D  # noqa: E402

CLOCK = "2027-01-14 10:30:00"


class Model:
    def __init__(self, *args):
        cmd = [sys.executable, os.path.join(HERE, "meter_model.py")] + list(args)
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        first = self.proc.stdout.readline().split()
        self.kind, self.where = first[0], first[1]
        self.sock = None
        if self.kind == "PORT":
            self.fd = os.open(self.where, os.O_RDWR | os.O_NOCTTY)
            tty.setraw(self.fd)
        else:
            host, port = self.where.rsplit(":", 1)
            self.sock = socket.create_connection((host, int(port)))
            self.fd = self.sock.fileno()

    def send(self, data):
        if self.sock:
            self.sock.sendall(data)
        else:
            os.write(self.fd, data)

    def read(self, timeout=1.0, want=None):
        """Bytes that arrive within timeout (stops early once `want` bytes)."""
        out = b""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            r, _, _ = select.select([self.fd], [], [], max(0, end - time.monotonic()))
            if not r:
                break
            chunk = self.sock.recv(4096) if self.sock else os.read(self.fd, 4096)
            if not chunk:
                break
            out += chunk
            if want is not None and len(out) >= want:
                break
        return out

    def rtu(self, pdu, timeout=1.0):
        self.send(mbframe.rtu_frame(pdu))
        ans = b""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            ans += self.read(end - time.monotonic(), want=len(ans) + 1)
            if mbframe.rtu_check(ans) is not None:
                return mbframe.rtu_check(ans)
        assert not ans, "bad CRC in %s" % ans.hex()
        return None

    def close(self):
        if self.sock:
            self.sock.close()
        else:
            os.close(self.fd)
        self.proc.terminate()
        self.proc.wait(5)
        self.proc.stdout.close()


def read_pdu(addr, start, qty):
    return bytes([addr, 3]) + struct.pack(">HH", start, qty)


def write_pdu(addr, start, words):
    return (bytes([addr, 0x10]) + struct.pack(">HHB", start, len(words), 2 * len(words))
            + b"".join(struct.pack(">H", w) for w in words))


def regs_of(ans):
    n = ans[2] // 2
    return list(struct.unpack(">%dH" % n, ans[3:3 + 2 * n]))


class Checksums(unittest.TestCase):
    def test_known_frames(self):
        pdu = bytes.fromhex("010300130001")
        self.assertEqual(mbframe.rtu_frame(pdu)[-2:], bytes([0x75, 0xCF]))
        self.assertEqual(mbframe.ascii_frame(pdu), b":010300130001E8\r\n")
        self.assertEqual(mbframe.rtu_check(bytes.fromhex("018302C0F1")),
                         bytes.fromhex("018302"))
        self.assertIsNone(mbframe.rtu_check(bytes.fromhex("018302C0F2")))

    def test_rtu_frame_split_by_silence(self):
        fr = mbframe.RtuFramer(silence=0.015)
        frame = mbframe.rtu_frame(bytes.fromhex("0103002200 01".replace(" ", "")))
        self.assertEqual(fr.feed(frame[:3], now=0.0), [])
        self.assertEqual(fr.feed(frame[3:], now=0.005), [frame[:-2]])
        # a broken frame followed by silence is dropped
        self.assertEqual(fr.feed(b"\x01\x03\x00", now=1.0), [])
        out = fr.feed(frame, now=1.1)
        self.assertEqual(out[0][0], "bad")
        self.assertEqual(out[1], frame[:-2])


class HeatMeterRtu(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.m = Model("--device", "lmr", "--generation", "1", "--clock", CLOCK,
                      "--serial", "777", "--seconds", "60")

    @classmethod
    def tearDownClass(cls):
        cls.m.close()

    def test_report_slave_id(self):
        ans = self.m.rtu(bytes([1, 0x11]))
        self.assertEqual(ans[1], 0x11)
        data = ans[3:]
        self.assertEqual(len(data), ans[2])
        maker, prod, tail = data.split(b"\x00", 2)
        self.assertIn(b"LMR", prod)
        self.assertEqual(prod.split()[-1], b"2105i45.3")
        self.assertEqual(len(tail), 2)
        self.assertEqual(struct.unpack("<H", tail)[0], 777)

    def test_register_read(self):
        ans = self.m.rtu(read_pdu(1, D.REG_KSET, 1))
        self.assertEqual(regs_of(ans), [1234])
        # the line-test request and its known answer
        self.m.send(bytes.fromhex("01030013000175CF"))
        self.assertEqual(self.m.read(1.0, want=7), bytes.fromhex("01030200057847"))

    def test_exceptions_and_silence(self):
        cases = [  # request, expected answer (None = silence)
            (read_pdu(2, D.REG_KSET, 1), None),                 # other slave
            (read_pdu(1, 2, 1), bytes([1, 0x83, 2])),           # no register 2
            (read_pdu(1, D.REG_KSET, 0), bytes([1, 0x83, 3])),  # zero quantity
            (bytes([1, 0x05, 0, 1, 0xFF, 0]), bytes([1, 0x85, 1])),
            (bytes([1, 0x46]), bytes([1, 0xC6, 1])),            # no loader in gen 1
            (bytes([1, 0x41, 0, 10, 14, 13, 27]), bytes([1, 0xC1, 3])),  # month 13
        ]
        for req, want in cases:
            with self.subTest(req=req.hex()):
                self.assertEqual(self.m.rtu(req, timeout=0.4), want)

    def test_write_read_back(self):
        ans = self.m.rtu(write_pdu(1, D.REG_QSET, [0x0000, 0x4248]))  # 50.0
        self.assertEqual(ans, bytes([1, 0x10]) + struct.pack(">HH", D.REG_QSET, 2))
        regs = regs_of(self.m.rtu(read_pdu(1, D.REG_QSET, 2)))
        self.assertEqual(struct.unpack("<f", struct.pack("<HH", *regs))[0], 50.0)
        # unknown register: refused, nothing written
        self.assertEqual(self.m.rtu(write_pdu(1, 200, [1])), bytes([1, 0x90, 2]))

    def test_clock_write_and_read_layouts(self):
        # write layout: second<<8|minute, hour<<8|day, month<<8|yy
        w = [9 << 8 | 5, 14 << 8 | 3, 7 << 8 | 8]
        self.assertEqual(self.m.rtu(write_pdu(1, D.REG_CLOCK, w))[1], 0x10)
        r = regs_of(self.m.rtu(read_pdu(1, D.REG_CLOCK, 3)))
        sec, minute = r[0] & 0xFF, r[0] >> 8
        hour, day, month, yy = r[1] & 0xFF, r[1] >> 8, r[2] & 0xFF, r[2] >> 8
        self.assertEqual((minute, hour, day, month, yy), (5, 14, 3, 7, 8))
        self.assertIn(sec, (9, 10, 11))
        # put the clock back so the archive tests see the 2027 records
        self.m.rtu(write_pdu(1, D.REG_CLOCK, [0 << 8 | 30, 10 << 8 | 14, 1 << 8 | 27]))

    def test_archive_records(self):
        # hourly 13.01.2027 12:00 holds data; 13:00 is a gap; 11:00 tomorrow is future
        cases = [((0, 12, 13, 1, 27), False), ((0, 13, 13, 1, 27), True),
                 ((0, 11, 14, 1, 27), True), ((37, 8, 14, 1, 27), False)]
        for (mi, h, d, mo, yy), empty in cases:
            with self.subTest(date=(mi, h, d, mo, yy)):
                ans = self.m.rtu(bytes([1, 0x41, mi, h, d, mo, yy]))
                self.assertEqual(ans[:3], bytes([1, 0x41, 80]))
                data = ans[3:]
                if empty:
                    self.assertEqual(data, b"\xff" * 80)
                    continue
                le = D.swap_words(data)
                g = struct.unpack("<6f", le[:24])
                self.assertAlmostEqual(g[0], d + h / 100, places=4)
                self.assertAlmostEqual(g[5], 500 + d + h / 100, places=3)
                t1, = struct.unpack("<H", le[24:26])
                self.assertEqual(t1, 20000 + 100 * d + h)
                nslow, nshigh, nstime = struct.unpack("<3H", le[40:46])
                self.assertEqual((nslow, nshigh, nstime), (d, mo, 2 * (h + 1)))
                self.assertEqual(le[46], 200 + h)      # Tx low byte
                self.assertEqual(data[46], 128 + d)    # Tatmo first on the wire

    def test_daily_and_monthly_functions(self):
        ans = self.m.rtu(bytes([1, 0x42, 0, 9, 12, 1, 27]))
        g1 = struct.unpack("<f", D.swap_words(ans[3:7]))[0]
        self.assertAlmostEqual(g1, 12 + D.DAY_BOUNDARY_HOUR / 100, places=4)
        ans = self.m.rtu(bytes([1, 0x43, 0, 0, 1, 12, 26]))
        gm1 = struct.unpack("<f", D.swap_words(ans[3 + 48:3 + 52]))[0]
        self.assertAlmostEqual(gm1, 12 + 26 / 100, places=4)
        nstime = struct.unpack("<H", D.swap_words(ans[3 + 44:3 + 46]))[0]
        self.assertEqual(nstime, 12)        # monthly: whole minutes (month 12)
        ans = self.m.rtu(bytes([1, 0x44, 20, 10, 14, 1, 27]))
        nstime = struct.unpack("<H", D.swap_words(ans[3 + 44:3 + 46]))[0]
        self.assertEqual(nstime, 2 * (20 % 3))     # two-minute: half-minutes

    def test_event_log_ring(self):
        ptr = regs_of(self.m.rtu(read_pdu(1, D.REG_LOGPTR, 1)))[0]
        self.assertEqual(ptr, 963)
        # the newest entry, read as the memory image (byte address | 0x8000)
        a = ptr
        start = (a >> 1) | 0x8000
        regs = regs_of(self.m.rtu(read_pdu(1, start, (10 + (a & 1) + 1) // 2)))
        mem = b"".join(struct.pack("<H", r) for r in regs)[a & 1:][:10]
        sec, mi, h, d, mo, yy = mem[:6]
        self.assertEqual((h, d, mo, yy), (10, 14, 1, 27))
        self.assertEqual(struct.unpack("<I", mem[6:])[0], 2)


    def test_event_log_walk_newest_first(self):
        """Read the whole ring the way a log reader does: from the newest
        entry down to the ring start, then from the ring end down."""
        def memory(a, n):
            start = ((a & 0x7FFF) >> 1) | (a & 0x8000)
            qty = (n + (a & 1) + 1) // 2
            regs = regs_of(self.m.rtu(read_pdu(1, start, qty)))
            return b"".join(struct.pack("<H", r) for r in regs)[a & 1:][:n]
        top = regs_of(self.m.rtu(read_pdu(1, D.REG_LOGPTR, 1)))[0] + 10
        remaining, entries = D.RING_END - D.RING_START, []
        while remaining:
            start = max(top - 110, D.RING_START)
            length = top - start
            if length > remaining:
                start, length = top - remaining, remaining
            remaining -= length
            chunk = memory(start | 0x8000, length)
            for k in range(len(chunk) - 10, -1, -10):
                e = chunk[k:k + 10]
                if e[:2] != b"\xff\xff":
                    entries.append((e[:6], struct.unpack("<I", e[6:])[0]))
            top = D.RING_END if start == D.RING_START else start
        want = D.event_log_entries(D.datetime_from(CLOCK))
        self.assertEqual(len(entries), len(want))
        for (tb, state), (slot, when, wstate) in zip(entries, want):
            self.assertEqual(state, wstate)
            self.assertEqual(tuple(tb), (when.second, when.minute, when.hour,
                                         when.day, when.month, when.year % 100))
        self.assertEqual(entries[5][0], entries[6][0])   # same time twice


class HeatMeterAscii(unittest.TestCase):
    def test_ascii_read_and_bad_lrc(self):
        m = Model("--device", "lmr", "--protocol", "ascii", "--address", "7",
                  "--clock", CLOCK, "--seconds", "30")
        try:
            m.send(mbframe.ascii_frame(read_pdu(7, D.REG_KSET, 1)))
            ans = m.read(1.0, want=15)
            self.assertEqual(ans, mbframe.ascii_frame(bytes([7, 3, 2, 0x04, 0xD2])))
            m.send(b":0703002200010A\r\n")          # wrong LRC: ignored
            self.assertEqual(m.read(0.4), b"")
            # a ':' inside restarts the frame
            m.send(b":0103" + mbframe.ascii_frame(bytes([7, 0x11])))
            ans = m.read(1.0)
            self.assertTrue(ans.startswith(b":0711") and ans.endswith(b"\r\n"))
        finally:
            m.close()


class Flowmeter(unittest.TestCase):
    def test_generation0_settings(self):
        m = Model("--device", "dpv", "--generation", "0", "--clock", CLOCK,
                  "--seconds", "30")
        try:
            self.assertEqual(regs_of(m.rtu(read_pdu(1, D.REG_NO, 1))), [0x0301])
            # register 13 written: address high, baud index low
            m.rtu(write_pdu(1, D.REG_NO, [0x1105]))
            self.assertIsNone(m.rtu(read_pdu(1, D.REG_NO, 1), timeout=0.4))
            self.assertEqual(regs_of(m.rtu(read_pdu(17, D.REG_NO, 1))), [0x0511])
            # archive mode: written in the high byte, read back in the low one
            m.rtu(write_pdu(17, D.REG_AOPTION, [0x0100]))
            self.assertEqual(regs_of(m.rtu(read_pdu(17, D.REG_AOPTION, 1))), [1])
            # daily mode: function 0x41 now answers daily records
            ans = m.rtu(bytes([17, 0x41, 0, 9, 12, 1, 27]))
            self.assertEqual(ans[2], 16)
            y1 = struct.unpack("<H", D.swap_words(ans[3 + 12:3 + 14]))[0]
            self.assertEqual(y1, D.Y_NOMINAL[2])
            self.assertEqual(m.rtu(bytes([17, 0x42, 0, 9, 12, 1, 27]))[1], 0xC2)
            # the clock is set through clockWr; its read registers refuse it
            w = [1 << 8 | 2, 3 << 8 | 4, 5 << 8 | 9]
            self.assertEqual(m.rtu(write_pdu(17, D.REG_CLOCK, w)), bytes([17, 0x90, 2]))
            self.assertEqual(m.rtu(write_pdu(17, D.REG_CLOCKWR, w))[1], 0x10)
            r = regs_of(m.rtu(read_pdu(17, D.REG_CLOCK, 3)))
            self.assertEqual((r[0] >> 8, r[1] & 0xFF, r[1] >> 8, r[2] & 0xFF, r[2] >> 8),
                             (2, 3, 4, 5, 9))
        finally:
            m.close()

    def test_generation3_long_record_and_loader(self):
        m = Model("--device", "dpv", "--generation", "3", "--clock", CLOCK,
                  "--seconds", "30")
        try:
            ans = m.rtu(bytes([1, 0x44, 20, 10, 14, 1, 27]))
            self.assertEqual(ans[2], 40)
            le = D.swap_words(ans[3:])
            self.assertEqual(struct.unpack("<4H", le[32:40]), (20, 10, 14, 1))
            self.assertIsNone(m.rtu(bytes([1, 0x46]), timeout=0.3))
            for block in (b"\x00\x03abc", b"\x00\x01z"):
                m.send(block)
                self.assertEqual(m.read(1.0, want=1), b"\x11")
            m.send(b"\x00\x04ab")              # a block in two pieces
            self.assertEqual(m.read(0.2), b"")
            m.send(b"cd")
            self.assertEqual(m.read(1.0, want=1), b"\x11")
            time.sleep(2.3)                     # transfer over: Modbus again
            self.assertEqual(regs_of(m.rtu(read_pdu(1, D.REG_KSET, 1))), [1234])
        finally:
            m.close()


class SlowLine(unittest.TestCase):
    def test_answers_late_each_on_its_own_timer(self):
        m = Model("--device", "lmr", "--line-delay", "400", "--clock", CLOCK,
                  "--seconds", "30")
        try:
            a = mbframe.rtu_frame(read_pdu(1, D.REG_KSET, 1))
            b = mbframe.rtu_frame(bytes([1, 0x11]))
            t0 = time.monotonic()
            m.send(a)
            time.sleep(0.15)
            m.send(a)               # a retry of the same request
            time.sleep(0.15)
            m.send(b)
            got, times = b"", []
            while len(got) < 7 + 7 + 10 and time.monotonic() - t0 < 3:
                chunk = m.read(0.1)
                if chunk:
                    got += chunk
                    times.append(time.monotonic() - t0)
            ans_a = mbframe.rtu_frame(bytes([1, 3, 2, 0x04, 0xD2]))
            self.assertTrue(got.startswith(ans_a + ans_a))
            self.assertEqual(mbframe.rtu_check(got[14:])[1], 0x11)
            self.assertGreater(times[0], 0.38)
            # the third answer is not held back behind a queue of 3 x 400 ms
            self.assertLess(times[-1], 0.30 + 0.40 + 0.25)
        finally:
            m.close()


class TcpServer(unittest.TestCase):
    def test_read_over_tcp(self):
        m = Model("--device", "dpv", "--tcp-server", "0", "--clock", CLOCK,
                  "--seconds", "30")
        try:
            self.assertEqual(m.kind, "IP:Port")
            self.assertEqual(regs_of(m.rtu(read_pdu(1, D.REG_CNT1, 2))), [1000, 1001])
        finally:
            m.close()


class TcpClient(unittest.TestCase):
    def test_device_opens_the_connection(self):
        ls = socket.socket()
        ls.bind(("127.0.0.1", 0))
        ls.listen(1)
        ls.settimeout(5)
        cmd = [sys.executable, os.path.join(HERE, "meter_model.py"), "--device",
               "lmr", "--tcp-client", "127.0.0.1:%d" % ls.getsockname()[1],
               "--seconds", "20"]
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            for _ in range(2):          # served again after the program hangs up
                conn, _ = ls.accept()
                conn.sendall(mbframe.rtu_frame(read_pdu(1, D.REG_KSET, 1)))
                conn.settimeout(2)
                self.assertEqual(conn.recv(100),
                                 mbframe.rtu_frame(bytes([1, 3, 2, 0x04, 0xD2])))
                conn.close()
        finally:
            proc.terminate()
            proc.wait(5)
            ls.close()


class JitteryLine(unittest.TestCase):
    def test_whole_frames_in_due_order(self):
        m = Model("--device", "dpv", "--line-delay", "100", "--jitter", "300",
                  "--clock", CLOCK, "--seconds", "30")
        try:
            regs = [D.REG_KSET, D.REG_CNT1, D.REG_CNT2, D.REG_NO, D.REG_AOPTION,
                    D.REG_AMDHD]
            for r in regs:
                m.send(mbframe.rtu_frame(read_pdu(1, r, 1)))
                time.sleep(0.005)
            got = m.read(2.0, want=7 * len(regs))
            frames = [got[i:i + 7] for i in range(0, len(got), 7)]
            self.assertEqual(len(frames), len(regs))
            values = sorted(regs_of(mbframe.rtu_check(f))[0] for f in frames)
            expect = sorted([1234, 1000, 1001, 0x0301, 1, 0x0109])
            self.assertEqual(values, expect)
        finally:
            m.close()


class CatalogueFitsDevice(unittest.TestCase):
    """Following each catalogue entry the way the service program does
    (register path, or memory path for labelled entries) reaches the value
    the device holds."""

    MEMORY_TYPES = {"bytepv", "byte", "onoff", "mdbs", "pts", "baudrate",
                    "tgraph", "int_temperature_atmo"}
    LABEL_TYPES = {"float", "float3", "int", "long", "long3b", "seconds",
                   "int_temperature", "int_temperature-3", "char_temperature",
                   "char_pressure", "srtclock"}
    MEM_BYTES = {"float": 4, "float3": 4, "int": 2, "long": 4, "long3b": 4,
                 "seconds": 4, "tgraph": 12, "int_temperature_atmo": 2,
                 "int_temperature": 2, "int_temperature-3": 2, "srtclock": 6}
    REG_COUNT = {"float": 2, "int": 1, "long": 2, "long3b": 2, "stotal": 4,
                 "srtclock": 3, "mem": 4, "discard": 2, "rtdate": 2,
                 "bit0": 1, "bit1": 1, "int_temperature": 1, "int_pressure": 1}

    def load(self, path):
        ents = {}
        with open(path, "rb") as f:
            text = f.read().decode("cp1251")
        for line in text.split("\r\n"):
            if "#" in line.split(" ")[0]:
                break
            p = line.split(" ", 3)
            ents.setdefault(p[0], (int(p[1].split(":")[0], 0), p[2],
                                   p[3] if len(p) > 3 else ""))
        return ents

    def test_program_reads_land_on_device_values(self):
        import catalogues
        import datetime as dt
        with tempfile.TemporaryDirectory() as d:
            catalogues.write_all(d)
            for fam, gen, cat in [("lmr", 0, "LmrGlobals.txt"), ("lmr", 1, "LmrGlobals.txt"),
                                  ("lmr", 2, "Lmr3Globals.txt"), ("lmr", 3, "Lmr4Globals.txt"),
                                  ("dpv", 0, "DpvGlobals.txt"), ("dpv", 1, "DpvGlobals.txt"),
                                  ("dpv", 2, "Dpv3Globals.txt"), ("dpv", 3, "Lmr4Globals.txt")]:
                with self.subTest(family=fam, generation=gen):
                    self.check(D.Meter(fam, gen, frozen=True,
                                       clock_start=dt.datetime(2027, 1, 14, 10, 30)),
                               self.load(os.path.join(d, cat)))

    def check(self, m, ents):
        def regs(start, qty):
            a = m.handle(bytes([1, 3]) + struct.pack(">HH", start, qty))
            self.assertFalse(a[1] & 0x80, "exception at %d" % start)
            return b"".join(struct.pack("<H", v) for v in regs_of(a))

        def mem(a, n):
            start = ((a & 0x7FFF) >> 1) | (a & 0x8000)
            return regs(start, (n + (a & 1) + 1) // 2)[a & 1:][:n]

        def cmd(name):
            addr, t, label = ents[name]
            if t in self.MEMORY_TYPES or (label and t in self.LABEL_TYPES):
                if t == "srtclock":
                    return mem(2 * addr & 0xFFFF, 6)
                return mem(addr, self.MEM_BYTES.get(t, 1))
            return regs(addr, self.REG_COUNT[t])

        u32 = lambda b: struct.unpack("<I", b[:4])[0]
        flt = lambda b: struct.unpack("<f", b[:4])[0]
        self.assertEqual(list(cmd("clock")), [0, 30, 10, 14, 1, 27])
        self.assertAlmostEqual(flt(cmd("Th")), 3.5)
        self.assertEqual(cmd("Schm")[0], 4)
        b = cmd("aoption")[0]
        if m.family == "lmr":
            kind = b & 3 if m.gen == 0 else ((b & 3) + 1) & 3
        else:
            kind = b + 1 if m.gen == 0 else (b & 3 if m.gen < 3 else (b + 1) & 3)
        self.assertEqual(kind, 1)
        if m.gen >= 1:
            self.assertEqual(tuple(cmd("amd_hd")), (D.DAY_BOUNDARY_HOUR, D.MONTH_BOUNDARY_DAY))
        names = D.LMR_HEADER_NAMES if m.family == "lmr" else D.DPV_HEADER_NAMES
        for name in names:
            cmd(name)
        want = m.totals()
        if m.family == "lmr":
            for g, n in (("E", 4), ("V", 6), ("M", 6)):
                for i in range(1, n + 1):
                    v = cmd("%s%d" % (g, i))
                    self.assertAlmostEqual(u32(v) + flt(v[4:]), want["%s%d" % (g, i)], places=3)
            for i in range(1, 5):
                h = (u32(cmd("Tr%d" % i)) & 0xFFFFFF) / 60 / (60 if m.gen == 3 else 1)
                self.assertAlmostEqual(h, D.tr_hours(i))
            if m.gen <= 1:
                self.assertEqual(struct.unpack("<H", cmd("LogPointer"))[0], 963)
        else:
            if m.gen < 3:
                self.assertEqual([struct.unpack("<H", cmd(n))[0] for n in ("cnt1", "cnt2")],
                                 [1000, 1001])
            for i in range(1, 5 if m.gen == 3 else 3):
                v = cmd("V%d" % i)
                self.assertAlmostEqual(u32(v) + flt(v[4:]), want["V%d" % i], places=3)
                self.assertAlmostEqual(flt(cmd("Tr%d" % i)), D.tr_hours(i))
            if m.gen == 0:
                self.assertEqual(struct.unpack("<H", cmd("No"))[0], 0x0301)


class Tools(unittest.TestCase):
    def run_model(self, *args):
        cmd = [sys.executable, os.path.join(HERE, "meter_model.py")] + list(args)
        return subprocess.run(cmd, capture_output=True, text=True, check=True).stdout

    def test_catalogues_have_every_name_the_program_asks_for(self):
        with tempfile.TemporaryDirectory() as d:
            self.run_model("--device", "lmr", "--write-catalogues", d)
            need = {"aoption", "amd_hd", "Eeprom", "clock", "Schm", "Th",
                    "G1dog", "G2dog", "G1min", "G2min", "G3dog", "G4dog",
                    "G3min", "G4min", "V1", "V2", "Tr1", "Tr2"}
            per_file = {
                "LmrGlobals.txt": need | set(D.LMR_HEADER_NAMES) | {"LogPointer", "E4", "M6"},
                "lmrglobals.txt": need,
                "Lmr3Globals.txt": need | set(D.LMR_HEADER_NAMES) | {"E1", "M1"},
                "Lmr4Globals.txt": need | set(D.LMR_HEADER_NAMES) | {"V4", "Tr4"},
                "DpvGlobals.txt": need | set(D.DPV_HEADER_NAMES) | {"cnt1", "cnt2", "No", "clockWr"},
                "Dpv3Globals.txt": need | set(D.DPV_HEADER_NAMES) | {"cnt1", "cnt2"},
            }
            for fname, names in per_file.items():
                with self.subTest(file=fname):
                    with open(os.path.join(d, fname), "rb") as f:
                        raw = f.read()
                    self.assertTrue(raw.endswith(b"#\r\n"))
                    lines = raw.decode("cp1251").split("\r\n")
                    have = set()
                    for line in lines[:lines.index("#")]:
                        parts = line.split(" ", 3)
                        self.assertGreaterEqual(len(parts), 3, line)
                        int(parts[1].split(":")[0], 0)
                        have.add(parts[0])
                    self.assertFalse(names - have, names - have)
            with open(os.path.join(d, "ParamListLMR.txt"), "rb") as f:
                reqs = f.read().decode()
            self.assertIn("Kset\r\n", reqs)

    def test_archive_file_layout(self):
        with tempfile.TemporaryDirectory() as d:
            p = os.path.join(d, "h.arc")
            self.run_model("--device", "lmr", "--write-archive-file", p,
                           "--kind", "1", "--records", "3", "--clock", CLOCK,
                           "--serial", "123")
            with open(p, "rb") as f:
                raw = f.read()
            hdr = struct.unpack("<BBBBBBBBBBHiHH", raw[:20])
            self.assertEqual(hdr[:3], (20, 1, 0x10))
            self.assertEqual(hdr[4:9], (0, 10, 14, 1, 27))
            self.assertEqual((hdr[10], hdr[11], hdr[13]), (3, 123, 1100))
            recs = [raw[20 + 81 * i:20 + 81 * i + 80] for i in range(3)]
            hours = [round(struct.unpack("<f", D.swap_words(r[:4]))[0] % 1 * 100)
                     for r in recs]
            self.assertEqual(hours, [10, 9, 8])      # newest first
            # totals follow: E1 (4 registers, low byte first)
            e1 = raw[20 + 243:20 + 243 + 8]
            n, f = struct.unpack("<if", struct.pack("<4H", *struct.unpack("<4H", e1)))
            self.assertEqual((n, f), (1000, 0.25))

    def test_expect_lists_records_and_gaps(self):
        out = self.run_model("--device", "dpv", "--clock", CLOCK, "--expect",
                             "day", "2027-01-12", "2027-01-14")
        rows = [json.loads(x) for x in out.splitlines()]
        self.assertEqual([r["date"] for r in rows],
                         ["2027-01-12 09:00", "2027-01-13 09:00", "2027-01-14 09:00"])
        self.assertEqual(rows[0]["G1"], 12.09)
        self.assertTrue(rows[1]["no_data"])


if __name__ == "__main__":
    unittest.main()
