"""The heat meter (LMR) and flowmeter (DPV5LS) as seen from their Modbus port:
holding registers, the memory image behind them, archive records asked for by
date (functions 0x41..0x44), Report Slave ID, the event-log ring and the
firmware loader start (0x46)."""

import calendar
import datetime as dt
import struct

# --------------------------------------------------------------------------
# small helpers

def f32(x):
    """x as the device holds it: a single-precision float."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def swap_words(le_bytes):
    """Little-endian memory bytes -> wire order (every 16-bit word high byte
    first)."""
    b = bytearray(le_bytes)
    for i in range(0, len(b) - 1, 2):
        b[i], b[i + 1] = b[i + 1], b[i]
    return bytes(b)


def full_year(yy):
    return 2000 + yy if yy < 52 else 1900 + yy


def add_months(d, n, day=None):
    m = d.month - 1 + n
    y = d.year + m // 12
    m = m % 12 + 1
    day = d.day if day is None else day
    day = min(day, calendar.monthrange(y, m)[1])
    return d.replace(year=y, month=m, day=day)


KIND_NAMES = {0: "two-minute", 1: "hourly", 2: "daily", 3: "monthly"}
KIND_ALIASES = {"0": 0, "1": 1, "2": 2, "3": 3, "2min": 0, "minute": 0,
                "hour": 1, "hourly": 1, "day": 2, "daily": 2,
                "month": 3, "monthly": 3}

# archive depth (records the device keeps, newest first)
DEPTH = {0: 1440, 1: 1488, 2: 400, 3: 36}

# Y counters of a flowmeter short record: nominal count of 13.38 s ticks of
# one record period (two minutes, an hour, a day; the monthly one saturates)
Y_NOMINAL = {0: 9, 1: 269, 2: 6457, 3: 65535}

DAY_BOUNDARY_HOUR = 9
MONTH_BOUNDARY_DAY = 1

# --------------------------------------------------------------------------
# archive positions

def canonical(kind, t, bh=DAY_BOUNDARY_HOUR, bd=MONTH_BOUNDARY_DAY):
    t = t.replace(second=0, microsecond=0)
    if kind == 0:
        return t.replace(minute=t.minute - t.minute % 2)
    if kind == 1:
        return t.replace(minute=0)
    if kind == 2:
        return t.replace(hour=bh, minute=0)
    day = min(bd, calendar.monthrange(t.year, t.month)[1])
    return t.replace(day=day, hour=bh, minute=0)


def latest_position(kind, now, bh=DAY_BOUNDARY_HOUR, bd=MONTH_BOUNDARY_DAY):
    """The newest record label that is not later than now."""
    c = canonical(kind, now, bh, bd)
    if c > now:
        if kind == 2:
            c -= dt.timedelta(days=1)
        elif kind == 3:
            c = canonical(3, add_months(c, -1, 1), bh, bd)
    return c


def step_back(kind, pos, bd=MONTH_BOUNDARY_DAY):
    if kind == 0:
        return pos - dt.timedelta(minutes=2)
    if kind == 1:
        return pos - dt.timedelta(hours=1)
    if kind == 2:
        return pos - dt.timedelta(days=1)
    return add_months(pos, -1, bd)


def step_forward(kind, pos, bd=MONTH_BOUNDARY_DAY):
    if kind == 0:
        return pos + dt.timedelta(minutes=2)
    if kind == 1:
        return pos + dt.timedelta(hours=1)
    if kind == 2:
        return pos + dt.timedelta(days=1)
    return add_months(pos, 1, bd)


def is_gap(kind, pos):
    """Dates for which the device holds no record (a power cut on the 13th)."""
    if kind == 0:
        return pos.day == 13 and pos.hour == 13 and pos.minute in (20, 22)
    if kind == 1:
        return pos.day == 13 and pos.hour in (13, 14)
    if kind == 2:
        return pos.day == 13
    return False


def record_exists(kind, pos, now, bh=DAY_BOUNDARY_HOUR, bd=MONTH_BOUNDARY_DAY):
    if pos > now or is_gap(kind, pos):
        return False
    newest = latest_position(kind, now, bh, bd)
    if kind == 3:
        months = (newest.year - pos.year) * 12 + newest.month - pos.month
        return months < DEPTH[3]
    span = {0: dt.timedelta(minutes=2), 1: dt.timedelta(hours=1),
            2: dt.timedelta(days=1)}[kind]
    return newest - pos < span * DEPTH[kind]


# --------------------------------------------------------------------------
# record contents: every value tells the record's own date

def fault_minutes(kind, pos):
    """Minutes of faults in a heat-meter record."""
    if kind == 0:
        return pos.minute % 3
    if kind == 1:
        return pos.hour + 1
    if kind == 2:
        return pos.day
    return pos.month


def lmr_fields(kind, pos, gen):
    D, H, Mi, Mo, YY = pos.day, pos.hour, pos.minute, pos.month, pos.year % 100
    f = {}
    for k in range(1, 7):
        f["G%d" % k] = f32(100 * (k - 1) + D + H / 100)
    for k in range(1, 5):
        f["T%d" % k] = (25 - 5 * k) * 1000 + 100 * D + H
    for k in range(1, 5):
        f["P%d" % k] = 20000 + 5000 * (k - 1) + 100 * Mo + Mi
    f["NSLow"] = D
    f["NSHigh"] = Mo
    # fault time in half-minutes; from generation 1 on the monthly archive
    # carries whole minutes
    F = fault_minutes(kind, pos)
    f["NSTime"] = F if (gen >= 1 and kind == 3) else 2 * F
    f["Tx"] = 200 + H
    f["Tatmo"] = 128 + D
    for k in range(1, 7):
        f["Gm%d" % k] = f32(100 * (k - 1) + Mo + YY / 100)
    f["E1"] = f32(Mi + H / 100)
    f["E2"] = f32(100 + Mi + H / 100)
    return f


def lmr_bytes(f):
    le = struct.pack("<6f", *[f["G%d" % k] for k in range(1, 7)])
    le += struct.pack("<4H", *[f["T%d" % k] for k in range(1, 5)])
    le += struct.pack("<4H", *[f["P%d" % k] for k in range(1, 5)])
    le += struct.pack("<3H", f["NSLow"], f["NSHigh"], f["NSTime"])
    le += struct.pack("<BB", f["Tx"], f["Tatmo"])
    le += struct.pack("<6f", *[f["Gm%d" % k] for k in range(1, 7)])
    le += struct.pack("<2f", f["E1"], f["E2"])
    assert len(le) == 80
    return swap_words(le)


def dpv_short_fields(kind, pos):
    D, H, Mi, Mo, YY = pos.day, pos.hour, pos.minute, pos.month, pos.year % 100
    return {"G1": f32(D + H / 100), "G2": f32(Mo + YY / 100),
            "X1": H, "X2": Mi, "Y1": Y_NOMINAL[kind], "Y2": Y_NOMINAL[kind]}


def dpv_short_bytes(f):
    le = struct.pack("<2f4H", f["G1"], f["G2"], f["X1"], f["X2"], f["Y1"], f["Y2"])
    return swap_words(le)


def dpv_long_fields(kind, pos):
    D, H, Mi, Mo = pos.day, pos.hour, pos.minute, pos.month
    f = {}
    for k in range(1, 7):
        f["G%d" % k] = f32(100 * (k - 1) + D + H / 100)
    for k in range(1, 5):
        f["P%d" % k] = 20000 + 5000 * (k - 1) + 100 * Mo + Mi
    f["NS1"], f["NS2"], f["NS3"], f["NS4"] = Mi, H, D, Mo
    return f


def dpv_long_bytes(f):
    le = struct.pack("<6f", *[f["G%d" % k] for k in range(1, 7)])
    le += struct.pack("<4H", *[f["P%d" % k] for k in range(1, 5)])
    le += struct.pack("<4H", *[f["NS%d" % k] for k in range(1, 5)])
    return swap_words(le)


# --------------------------------------------------------------------------
# parameters shown in the report header (names the service program asks for)

LMR_HEADER_NAMES = (
    "G1dog G2dog D1 D2 L1 L2 Z1 Z2 Lk1 Lk2 K1 K2 G1min G2min Go1 Go2 a1 a2 "
    "B3 B4 B5 B6 G3dog G4dog G5dog G6dog G3min G4min G5min G6min Nn3 Nn4 Nn5 "
    "Nn6 G1e1 G1t1 G1e2 G1t2 G1e3 G1t3 G1e4 G1t4 G2e1 G2t1 G2e2 G2t2 G2e3 "
    "G2t3 G2e4 G2t4 T1dog T2dog T3dog T4dog T1cm T2cm T3cm T4cm Th P1max "
    "P2max P3max P4max P1dog P2dog P3dog P4dog Ph QG QT App WSTim PTS Schm "
    "Brate 2min NAddr Tmpl1 Tmpl2 Mdbs AHour ADay tg clock Lmr").split()
assert len(LMR_HEADER_NAMES) == 85

DPV_HEADER_NAMES = ("G1dog G2dog D1 D2 L1 L2 Z1 Z2 Lk1 Lk2 K1 K2 Go1 Go2 a1 "
                    "a2 App Brate NAddr Mdbs AHour ADay clock").split()
assert len(DPV_HEADER_NAMES) == 23

# type of each header parameter; anything not named is "float"
HEADER_TYPES = {
    "Go1": "bytepv", "Go2": "bytepv",
    "B3": "int", "B4": "int", "B5": "int", "B6": "int",
    "Nn3": "long", "Nn4": "long", "Nn5": "long", "Nn6": "long",
    "T1dog": "int_temperature", "T2dog": "int_temperature",
    "T3dog": "int_temperature", "T4dog": "int_temperature",
    "T1cm": "char_temperature", "T2cm": "char_temperature",
    "T3cm": "char_temperature", "T4cm": "char_temperature",
    "P1max": "char_pressure", "P2max": "char_pressure",
    "P3max": "char_pressure", "P4max": "char_pressure",
    "QG": "float3", "App": "byte", "WSTim": "seconds", "PTS": "pts",
    "Schm": "byte", "Brate": "baudrate", "2min": "onoff", "NAddr": "byte",
    "Tmpl1": "int_temperature-3", "Tmpl2": "int_temperature_atmo",
    "Mdbs": "mdbs", "AHour": "byte", "ADay": "byte", "tg": "tgraph",
    "clock": "srtclock", "Lmr": "long3b",
}
# bit masks of the packed configuration byte (register CONFIG_REG)
HEADER_MASKS = {"PTS": 0x03, "Mdbs": 0x04, "2min": 0x08, "Brate": 0x07}

TYPE_REGS = {"float": 2, "float3": 2, "long": 2, "long3b": 2, "seconds": 2,
             "int": 1, "int_temperature": 1, "int_temperature-3": 1,
             "int_temperature_atmo": 1, "char_temperature": 1,
             "char_pressure": 1, "bytepv": 1, "byte": 1, "tgraph": 6}

HEADER_BASE = 0x100
CONFIG_REG = 0x1F0      # PTS bits 0-1, Mdbs bit 2, 2min bit 3
BRATE_REG = 0x1F1       # baud-rate index, low 3 bits


def header_layout():
    """name -> (type, register) for every header parameter but "clock" and
    the packed configuration fields."""
    out = {}
    r = HEADER_BASE
    for name in LMR_HEADER_NAMES:
        t = HEADER_TYPES.get(name, "float")
        if name == "clock":
            out[name] = (t, 16)
            continue
        if name in ("PTS", "Mdbs", "2min"):
            out[name] = (t, CONFIG_REG)
            continue
        if name == "Brate":
            out[name] = (t, BRATE_REG)
            continue
        out[name] = (t, r)
        r += TYPE_REGS[t]
    assert r < CONFIG_REG
    return out


HEADER_LAYOUT = header_layout()


def header_value(name, idx):
    """Stored value of a header parameter (idx: position in the 85 names)."""
    t = HEADER_TYPES.get(name, "float")
    fixed = {"Th": 3.5, "App": 7, "Schm": 4, "Go1": 5, "Go2": 9, "Lmr": 90,
             "WSTim": 7200, "QG": 300.0}
    if name in fixed:
        return fixed[name]
    if t == "float":
        return f32(idx + 1 + (idx + 1) / 100)      # 1.01, 2.02, ...
    if t == "float3":
        return f32(300.0)
    if t in ("int",):
        return 100 + idx
    if t in ("long", "long3b", "seconds"):
        return 100000 + idx
    if t.startswith("int_temperature"):
        return 32768
    if t == "char_temperature":
        return 253
    if t == "char_pressure":
        return 100 + idx % 50
    if t == "byte":
        return idx
    if t == "tgraph":
        return list(range(10, 130, 10))          # 1.0 .. 12.0 after x0.1
    raise ValueError(name)


# --------------------------------------------------------------------------
# register map (shared by both families and all generations; the catalogues
# list what each device has)

REG_NO = 13             # network address (read: low byte) and baud index
REG_CLOCK = 16          # 16..18
REG_HWREV = 19          # 0x13: hardware revision, the line-test register
REG_CLOCKWR = 24        # 24..26, generation-0 flowmeter only
REG_LOGPTR = 30
REG_DATEARC = 32        # 32..33, rtdate
REG_KSET = 34
REG_QSET = 35           # 35..36 float
REG_TLONG = 37          # 37..38 long
REG_TR = 46             # Tr1..Tr4 at 46, 48, 50, 52
REG_E = 54              # E1..E4 at 54, 58, 62, 66 (stotal)
REG_V = 70              # V1..V6 at 70 .. 90
REG_CNT1 = 94
REG_CNT2 = 95
REG_M = 96              # M1..M6 at 96 .. 116
REG_FAULT = 120         # 120..121 discard
REG_TCUR1 = 122
REG_PCUR1 = 123
REG_ALARM = 124
REG_EEPROM = 136       # 136..139 ("mem")
REG_AOPTION = 128
REG_AMDHD = 129
REG_SERVICE = 0x8015
MASKED = (0x8004, 0x8005, 0x8006)

RING_START = 933
RING_END = 4083
ENTRY = 10

STOTAL_VALUES_LMR = {}
for _i in range(1, 5):
    STOTAL_VALUES_LMR["E%d" % _i] = (1000 * _i, 0.25)
for _i in range(1, 7):
    STOTAL_VALUES_LMR["V%d" % _i] = (20000 + 111 * _i, 0.5)
    STOTAL_VALUES_LMR["M%d" % _i] = (30000 + 222 * _i, 0.75)
STOTAL_VALUES_DPV = {"V%d" % _i: (50000 + 1111 * _i, 0.125) for _i in range(1, 7)}
TR_TOP_BYTE = 0x5A      # flag byte above the 24-bit heat-meter run time


def tr_hours(i):
    return 1000 + 100 * i + 0.5


def default_version(family, gen):
    return {("lmr", 0): 1950, ("lmr", 1): 2105, ("lmr", 2): 3105,
            ("lmr", 3): 4012, ("dpv", 0): 10203, ("dpv", 1): 2203,
            ("dpv", 2): 3203, ("dpv", 3): 4203}[(family, gen)]


def default_aoption(family, gen):
    """Archive mode the device starts with: whatever makes the program
    default to the hourly archive."""
    if family == "lmr":
        return 1 if gen == 0 else 0
    return {0: 0, 1: 1, 2: 1, 3: 0}[gen]


class ModbusError(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


class Meter:
    def __init__(self, family, gen=1, address=1, protocol="rtu",
                 clock_start=None, serial=None, version=None, frozen=False,
                 log=None):
        assert family in ("lmr", "dpv") and gen in (0, 1, 2, 3)
        self.family = family
        self.gen = gen
        self.address = address
        self.protocol = protocol
        self.baud_index = 3
        self.serial = (12345 if family == "lmr" else 4321) if serial is None else serial
        self.version = default_version(family, gen) if version is None else version
        self.start = (clock_start or dt.datetime.now()).replace(microsecond=0)
        self._offset = self.start - dt.datetime.now()
        self.frozen = frozen           # clock does not tick (expect, files)
        self.aoption = default_aoption(family, gen)
        self.bh = DAY_BOUNDARY_HOUR
        self.bd = MONTH_BOUNDARY_DAY
        self.loader = False
        self.log = log or (lambda s: None)
        self.pending_address = None
        self.regs = {}
        self.readonly = set()
        self.hi_mem = bytearray(b"\xff" * 8192)   # memory image with bit 15
        self._init_registers()
        if family == "lmr" and gen <= 1:
            self._init_event_log()

    # ---- clock ----------------------------------------------------------
    def now(self):
        if self.frozen:
            return self.start
        return (dt.datetime.now() + self._offset).replace(microsecond=0)

    def set_clock(self, t):
        self._offset = t - dt.datetime.now()
        if self.frozen:
            self.start = t

    # ---- registers ------------------------------------------------------
    def _put32(self, r, v):
        self.regs[r] = v & 0xFFFF
        self.regs[r + 1] = (v >> 16) & 0xFFFF

    def _putf(self, r, x):
        self._put32(r, f32_bits(x))

    def _init_registers(self):
        R = self.regs
        self._put32(REG_DATEARC, minutes_since_1899(
            latest_position(1, self.start, self.bh, self.bd)))
        R[REG_KSET] = 1234
        R[REG_HWREV] = 5
        self._putf(REG_QSET, 12.5)
        self._put32(REG_TLONG, 654321)
        # run times
        for i in range(1, 5):
            r = REG_TR + 2 * (i - 1)
            if self.family == "dpv":
                self._putf(r, tr_hours(i))
            else:
                units = 3600 if self.gen == 3 else 60
                v = int(round(tr_hours(i) * units)) & 0xFFFFFF
                self._put32(r, v | (TR_TOP_BYTE << 24))
        totals = STOTAL_VALUES_LMR if self.family == "lmr" else STOTAL_VALUES_DPV
        for i in range(1, 5):
            self._stotal(REG_E + 4 * (i - 1), totals.get("E%d" % i, (0, 0.0)))
        for i in range(1, 7):
            self._stotal(REG_V + 4 * (i - 1), totals["V%d" % i])
            self._stotal(REG_M + 4 * (i - 1), totals.get("M%d" % i, (0, 0.0)))
        R[REG_CNT1] = 1000
        R[REG_CNT2] = 1001
        self._put32(REG_FAULT, 0x00100001)     # P1B and T1
        R[REG_TCUR1] = 30000
        R[REG_PCUR1] = 40960
        R[REG_ALARM] = 0x0100                 # high byte set: bit1 ОТКАЗ
        for k, w in enumerate((0x0123, 0x0456, 0x0010, 0x00AB)):
            R[REG_EEPROM + k] = w
        for r in MASKED:
            R[r] = 0xA5A5
        R[REG_SERVICE] = 0
        # header parameters
        for idx, name in enumerate(LMR_HEADER_NAMES):
            t, r = HEADER_LAYOUT[name]
            if name in ("clock", "PTS", "Mdbs", "2min", "Brate", "NAddr",
                        "AHour", "ADay"):
                continue
            v = header_value(name, idx)
            if t in ("float", "float3"):
                self._putf(r, v)
            elif t in ("long", "long3b", "seconds"):
                self._put32(r, v)
            elif t == "tgraph":
                for k in range(6):
                    R[r + k] = v[2 * k] | (v[2 * k + 1] << 8)
            else:
                R[r] = v & 0xFFFF
        # dynamic ones are read-only
        for name in ("NAddr", "AHour", "ADay"):
            self.readonly.add(HEADER_LAYOUT[name][1])
        self.readonly.update((CONFIG_REG, BRATE_REG, REG_HWREV))

    def _stotal(self, r, nf):
        n, f = nf
        self._put32(r, n)
        self._putf(r + 2, f)

    def _init_event_log(self):
        self.log_entries = event_log_entries(self.start)
        for slot, when, state in self.log_entries:
            a = RING_START + ENTRY * slot
            yy = when.year % 100
            self.hi_mem[a:a + 10] = bytes([when.second, when.minute, when.hour,
                                           when.day, when.month, yy]) + \
                struct.pack("<I", state)
        self.regs[REG_LOGPTR] = RING_START + ENTRY * self.log_entries[0][0]

    def has_log(self):
        return self.family == "lmr" and self.gen <= 1

    def clock_regs_read(self):
        t = self.now()
        yy = t.year % 100
        return [t.minute << 8 | t.second, t.day << 8 | t.hour, yy << 8 | t.month]

    def clock_regs_write_layout(self):
        t = self.now()
        yy = t.year % 100
        return [t.second << 8 | t.minute, t.hour << 8 | t.day, t.month << 8 | yy]

    def config_byte(self):
        return 3 | (4 if self.protocol == "ascii" else 0) | 8

    def read_reg(self, r):
        """Value of holding register r; ModbusError(2) when the device has
        none there."""
        if r == REG_NO:
            return self.address | (self.baud_index << 8)
        if REG_CLOCK <= r < REG_CLOCK + 3:
            return self.clock_regs_read()[r - REG_CLOCK]
        if REG_CLOCKWR <= r < REG_CLOCKWR + 3:
            raise ModbusError(2)          # write-only (gen-0 flowmeter)
        if r == REG_HWREV:
            return self.regs[r]
        if r == REG_LOGPTR and not self.has_log():
            raise ModbusError(2)
        if r == REG_AOPTION:
            return self.aoption
        if r == REG_AMDHD:
            return self.bd << 8 | self.bh
        if r == CONFIG_REG:
            return self.config_byte()
        if r == BRATE_REG:
            return self.baud_index
        if r == HEADER_LAYOUT["NAddr"][1]:
            return self.address
        if r == HEADER_LAYOUT["AHour"][1]:
            return self.bh
        if r == HEADER_LAYOUT["ADay"][1]:
            return self.bd
        if r & 0x8000 and r not in self.regs:
            a = (r & 0x7FFF) * 2
            if self.has_log() and (RING_START - 1) <= a < RING_END:
                return self.hi_mem[a] | self.hi_mem[a + 1] << 8
            raise ModbusError(2)
        if r in self.regs:
            return self.regs[r]
        raise ModbusError(2)

    def write_regs(self, start, values):
        """Function 16.  All or nothing."""
        end = start + len(values)
        # check every register first
        for r in range(start, end):
            if REG_CLOCK <= r < REG_CLOCK + 3:
                if self.family == "dpv" and self.gen == 0:
                    raise ModbusError(2)
                continue
            if REG_CLOCKWR <= r < REG_CLOCKWR + 3:
                if not (self.family == "dpv" and self.gen == 0):
                    raise ModbusError(2)
                continue
            if r in (REG_NO, REG_AOPTION, REG_AMDHD):
                continue
            if r in self.readonly or (REG_LOGPTR == r and not self.has_log()):
                raise ModbusError(2)
            if r not in self.regs:
                raise ModbusError(2)
        new_clock = None
        for base in (REG_CLOCK, REG_CLOCKWR):
            if start < base + 3 and end > base:
                cur = self.clock_regs_write_layout()
                for r in range(max(start, base), min(end, base + 3)):
                    cur[r - base] = values[r - start]
                sec, mi = cur[0] >> 8, cur[0] & 0xFF
                hour, day = cur[1] >> 8, cur[1] & 0xFF
                month, yy = cur[2] >> 8, cur[2] & 0xFF
                try:
                    new_clock = dt.datetime(full_year(yy), month, day, hour, mi, sec)
                except ValueError:
                    raise ModbusError(3)
        new_addr = new_baud = new_mode = new_amd = None
        if start <= REG_NO < end:
            v = values[REG_NO - start]
            new_addr, new_baud = v >> 8, v & 0xFF
            if not (1 <= new_addr <= 247) or new_baud > 6:
                raise ModbusError(3)
        if start <= REG_AOPTION < end:
            new_mode = values[REG_AOPTION - start] >> 8
            limit = 1 if (self.family == "dpv" and self.gen == 0) else 3
            if new_mode > limit:
                raise ModbusError(3)
        if start <= REG_AMDHD < end:
            v = values[REG_AMDHD - start]
            if (v & 0xFF) > 23 or (v >> 8) > 28:
                raise ModbusError(3)
            new_amd = v
        # apply
        self.log("write %d register(s) from %d (0x%04X): %s" % (
            len(values), start, start, " ".join("%04X" % v for v in values)))
        for r in range(start, end):
            if r in self.regs and r not in (REG_NO, REG_AOPTION, REG_AMDHD):
                self.regs[r] = values[r - start] & 0xFFFF
        if new_clock is not None:
            self.set_clock(new_clock)
            self.log("clock set to %s" % new_clock)
        if new_addr is not None:
            self.baud_index = new_baud
            if new_addr != self.address:
                self.pending_address = new_addr
        if new_mode is not None:
            self.aoption = new_mode
        if new_amd is not None:
            self.bh, self.bd = new_amd & 0xFF, max(1, new_amd >> 8)

    # ---- archive --------------------------------------------------------
    def kind_of_function(self, fn):
        if self.gen == 0:
            if fn != 0x41:
                raise ModbusError(1)
            if self.family == "lmr":
                return self.aoption & 3
            return (self.aoption + 1) & 3
        return {0x41: 1, 0x42: 2, 0x43: 3, 0x44: 0}[fn]

    def record_size(self):
        if self.family == "lmr":
            return 80
        return 40 if self.gen == 3 else 16

    def position_from_request(self, kind, mi, hour, day, month, yy):
        if not (1 <= month <= 12) or hour > 23 or mi > 59 or yy > 99:
            raise ModbusError(3)
        y = full_year(yy)
        if kind == 3:
            day = min(self.bd, calendar.monthrange(y, month)[1])
        try:
            t = dt.datetime(y, month, day, hour, mi)
        except ValueError:
            raise ModbusError(3)
        return canonical(kind, t, self.bh, self.bd)

    def fields(self, kind, pos, gen=None):
        gen = self.gen if gen is None else gen
        if self.family == "lmr":
            return lmr_fields(kind, pos, gen)
        if gen == 3:
            return dpv_long_fields(kind, pos)
        return dpv_short_fields(kind, pos)

    def record_bytes(self, kind, pos, now=None, gen=None):
        gen = self.gen if gen is None else gen
        now = self.now() if now is None else now
        size = 80 if self.family == "lmr" else (40 if gen == 3 else 16)
        if not record_exists(kind, pos, now, self.bh, self.bd):
            return b"\xff" * size
        f = self.fields(kind, pos, gen)
        if self.family == "lmr":
            return lmr_bytes(f)
        if gen == 3:
            return dpv_long_bytes(f)
        return dpv_short_bytes(f)

    # ---- identification -------------------------------------------------
    def product_text(self):
        word = "%di45.3" % self.version
        return ("LMR-1 " if self.family == "lmr" else "DPV5LS-1 ") + word

    def report_slave_id(self):
        maker = b"NPO Izmeritel\x00"
        prod = self.product_text().encode("ascii") + b"\x00"
        s = self.serial
        if self.family == "dpv":
            tail = b"\x01\x00" + ("%04d" % (s % 10000)).encode()
        elif self.gen <= 1:
            tail = struct.pack("<H", s & 0xFFFF)
        else:
            tail = struct.pack("<H", s & 0xFFFF) + b"\x00\xff\x00\x00\x00\x00"
        data = maker + prod + tail
        return bytes([self.address, 0x11, len(data)]) + data

    # ---- one request ----------------------------------------------------
    def handle(self, pdu):
        """Answer PDU (address first, no checksum) or None for silence."""
        if len(pdu) < 2:
            return None
        addr, fn = pdu[0], pdu[1]
        broadcast = addr == 0
        if addr != self.address and not broadcast:
            return None
        try:
            ans = self._dispatch(fn, pdu)
        except ModbusError as e:
            ans = bytes([self.address, fn | 0x80, e.code])
        if broadcast:
            return None
        return ans

    def _dispatch(self, fn, pdu):
        a = self.address
        if fn == 3:
            if len(pdu) != 6:
                raise ModbusError(3)
            start, qty = struct.unpack(">HH", pdu[2:6])
            if not 1 <= qty <= 125:
                raise ModbusError(3)
            vals = [self.read_reg((start + i) & 0xFFFF) for i in range(qty)]
            return bytes([a, 3, 2 * qty]) + b"".join(struct.pack(">H", v) for v in vals)
        if fn == 0x10:
            if len(pdu) < 7:
                raise ModbusError(3)
            start, qty, bc = struct.unpack(">HHB", pdu[2:7])
            if not 1 <= qty <= 123 or bc != 2 * qty or len(pdu) != 7 + bc:
                raise ModbusError(3)
            values = list(struct.unpack(">%dH" % qty, pdu[7:7 + bc]))
            self.write_regs(start, values)
            return bytes([a, 0x10]) + pdu[2:6]
        if fn == 0x11:
            return self.report_slave_id()
        if 0x41 <= fn <= 0x44:
            if len(pdu) != 7:
                raise ModbusError(3)
            kind = self.kind_of_function(fn)
            mi, hour, day, month, yy = pdu[2:7]
            pos = self.position_from_request(kind, mi, hour, day, month, yy)
            data = self.record_bytes(kind, pos)
            return bytes([a, fn, len(data)]) + data
        if fn == 0x46:
            if self.gen != 3:
                raise ModbusError(1)
            self.loader = True
            return None
        raise ModbusError(1)

    # ---- totals as the program computes them ----------------------------
    def totals(self):
        out = {}
        def u32(r):
            return self.regs[r] | self.regs[r + 1] << 16
        def fl(r):
            return struct.unpack("<f", struct.pack("<I", u32(r)))[0]
        if self.family == "lmr":
            groups = [("E", REG_E, 4), ("V", REG_V, 6), ("M", REG_M, 6)]
        else:
            groups = [("V", REG_V, 4)]
        for g, base, n in groups:
            for i in range(1, n + 1):
                r = base + 4 * (i - 1)
                out["%s%d" % (g, i)] = round(u32(r) + fl(r + 2), 6)
        for i in range(1, 5):
            r = REG_TR + 2 * (i - 1)
            if self.family == "dpv":
                out["Tr%d" % i] = round(fl(r), 6)
            else:
                h = (u32(r) & 0xFFFFFF) / 60
                if self.gen == 3:
                    h /= 60
                out["Tr%d" % i] = round(h, 6)
        return out


def datetime_from(text):
    return dt.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")


def minutes_since_1899(t):
    base = dt.datetime(1899, 11, 30)
    return int((t - base).total_seconds() // 60)


def event_log_entries(start):
    """(slot, time, state bits) newest first.  The newest sits in slot 3 so
    the list wraps past the ring's first slot to its last ones; entries 5
    and 6 carry the same time."""
    slots = [3, 2, 1, 0, 314, 313, 312, 311]
    out = []
    for i, slot in enumerate(slots):
        k = 5 if i == 6 else i
        when = start.replace(microsecond=0) - dt.timedelta(hours=k, minutes=17 * k,
                                                            seconds=5 * k)
        state = (1 << (3 * i + 1)) | ((1 << 31) if i % 2 else 0)
        out.append((slot, when, state))
    return out
