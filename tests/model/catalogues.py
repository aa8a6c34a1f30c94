"""Parameter catalogues and request lists that describe this model's register
map, in the service program's catalogue format (one entry per line: name,
address[:mask], type keyword, optional report label; CR LF; "#" ends)."""

import os

import device as D

MEMORY_ALWAYS = {"bytepv", "byte", "onoff", "mdbs", "pts", "baudrate",
                 "tgraph", "int_temperature_atmo"}


def header_entry(name):
    t, r = D.HEADER_LAYOUT[name]
    label = "_" + name
    if name == "clock":
        return (name, str(D.REG_CLOCK), t, label)
    if name in D.HEADER_MASKS:
        return (name, "%d:%d" % (2 * r, D.HEADER_MASKS[name]), t, label)
    # labelled entries are read from the memory image: byte address = 2 x reg
    return (name, str(2 * r), t, label)


LIMITS = ["G1dog", "G2dog", "G1min", "G2min", "G3dog", "G4dog", "G3min", "G4min"]


def entries(family, gens, shared_gen3=False):
    """Catalogue entries for a device family and the generations that use
    the file."""
    out = []
    if shared_gen3 or family == "lmr":
        names = list(D.LMR_HEADER_NAMES)
    else:
        names = list(D.DPV_HEADER_NAMES)
        for n in LIMITS + ["Schm", "Th"]:
            if n not in names:
                names.append(n)
    for n in names:
        out.append(header_entry(n))
    out += [
        ("aoption", str(D.REG_AOPTION), "int", None),
        ("amd_hd", str(D.REG_AMDHD), "int", None),
        ("Eeprom", str(D.REG_EEPROM), "mem", None),
        ("DateArc", str(D.REG_DATEARC), "rtdate", None),
        ("Kset", str(D.REG_KSET), "int", None),
        ("HwRev", str(D.REG_HWREV), "int", None),
        ("Qset", str(D.REG_QSET), "float", None),
        ("Tlong", str(D.REG_TLONG), "long", None),
        ("Fault", str(D.REG_FAULT), "discard", None),
        ("Tcur1", str(D.REG_TCUR1), "int_temperature", None),
        ("Pcur1", str(D.REG_PCUR1), "int_pressure", None),
        ("Alarm1", str(D.REG_ALARM), "bit0", None),
        ("Alarm2", str(D.REG_ALARM), "bit1", None),
        ("Service", "0x8015", "int", None),
        ("Key", "0x8004", "int", None),
    ]
    if family == "lmr" and 0 in gens:
        out.append(("LogPointer", str(D.REG_LOGPTR), "int", None))
    if family == "dpv" or shared_gen3:
        out.append(("No", str(D.REG_NO), "int", None))
        out.append(("cnt1", str(D.REG_CNT1), "int", None))
        out.append(("cnt2", str(D.REG_CNT2), "int", None))
    if family == "dpv" and 0 in gens:
        out.append(("clockWr", str(D.REG_CLOCKWR), "srtclock", None))
    # totals
    if family == "lmr" or shared_gen3:
        for i in range(1, 5):
            out.append(("E%d" % i, str(D.REG_E + 4 * (i - 1)), "stotal", None))
    nv = 6 if (family == "lmr" or shared_gen3) else 4
    for i in range(1, nv + 1):
        out.append(("V%d" % i, str(D.REG_V + 4 * (i - 1)), "stotal", None))
    if family == "lmr" or shared_gen3:
        for i in range(1, 7):
            out.append(("M%d" % i, str(D.REG_M + 4 * (i - 1)), "stotal", None))
    if shared_gen3:
        tr_type = "long"          # heat meter: seconds; flowmeter: float bits
    elif family == "lmr":
        tr_type = "long3b"        # minutes in the low 24 bits
    else:
        tr_type = "float"         # hours
    for i in range(1, 5):
        out.append(("Tr%d" % i, str(D.REG_TR + 2 * (i - 1)), tr_type, None))
    return out


def render(ents):
    lines = []
    for name, addr, t, label in ents:
        line = "%s %s %s" % (name, addr, t)
        if label:
            line += " " + label
        lines.append(line)
    lines.append("#")
    return ("\r\n".join(lines) + "\r\n").encode("cp1251")


REQUESTS_LMR = ["HwRev", "Fault", "Tcur1", "Pcur1", "Alarm1", "Alarm2", "clock",
                "DateArc", "Kset", "Qset", "Tlong", "aoption", "amd_hd", "E1",
                "V1", "M1", "Tr1", "Th", "Schm", "G1dog", "Eeprom"]
REQUESTS_DPV = ["HwRev", "Fault", "clock", "No", "cnt1", "cnt2", "V1", "V2", "Tr1",
                "Tr2", "aoption", "amd_hd", "Kset", "Qset", "Th", "Schm",
                "G1dog"]

FILES = {
    "lmrglobals.txt": ("lmr", (0, 1), False),
    "LmrGlobals.txt": ("lmr", (0, 1), False),
    "Lmr3Globals.txt": ("lmr", (2,), False),
    "Lmr4Globals.txt": ("lmr", (3,), True),
    "DpvGlobals.txt": ("dpv", (0, 1), False),
    "Dpv3Globals.txt": ("dpv", (2,), False),
}


def write_all(directory):
    os.makedirs(directory, exist_ok=True)
    written = []
    for fname, (fam, gens, shared) in FILES.items():
        with open(os.path.join(directory, fname), "wb") as f:
            f.write(render(entries(fam, gens, shared)))
        written.append(fname)
    for fname, reqs in (("ParamListLMR.txt", REQUESTS_LMR),
                        ("ParamListDPV.txt", REQUESTS_DPV)):
        with open(os.path.join(directory, fname), "wb") as f:
            f.write(("\r\n".join(reqs) + "\r\n").encode("cp1251"))
        written.append(fname)
    return written
