#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets: a few small, sound inputs per target, so that a
short run starts deep inside each parser.

    make_corpus.py [FOLDER]     (default: the corpus folder beside this script)

Each target's seeds go to FOLDER/<target>/, the target's name without "fuzz_". Only the standard
library is used; the files come out the same on every run.
"""

import io
import os
import struct
import sys
import zipfile


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def run(frame):
    """One answer as the served device gives it: its length, then the frame without its CRC."""
    assert len(frame) < 256
    return bytes([len(frame)]) + bytes(frame)


def registers(values):
    data = b"".join(struct.pack(">H", v) for v in values)
    return run(bytes([1, 3, len(data)]) + data)


# --- text inputs -------------------------------------------------------------------------------

CATALOGUES = {
    "registers": b"Fl 100 float\r\nIn 104 int\r\nLo 106 long\r\nST 112 stotal\r\n"
                 b"Clk 116 srtclock\r\nMasked 0x8004 int\r\nBits 300:12 char\r\n",
    "labels": b"mFl 1000 float _mFl\r\nmIn 1008 int _mIn\r\nTg 1020 tgraph _Tg\n"
              b"Bad 140 Float\r\nlast 9 rtdate",
    "comment": b"A 1 int\r\n# the rest is not read\r\nB x int\r\n",
}

SETTINGS = {
    "default": b"COM2\r\nRS232\r\n9600\r\n\r\n1\r\n\r\n100\r\n100\r\n3\r\nRTU\r\n0\r\n"
               b"LmrGeneral.xltx\r\nLmrDetail.xltx\r\nDpvGeneral.xltx\r\nDpvDetail.xltx\r\n"
               b"1\r\nSavBeLo\r\n1.6\r\n151\r\n",
    "modem": b"COM1\nModem\n19200\nATZ\n17\n+7 495 123\n50\n200\n5\nASCII\n1\n\xc0.xltx\n"
             b"\n\n\n3\nDisBeLo\n2,5\n1E2\n",
    "short": b"/dev/ttyUSB0\rInternet\r115200\r",
}

NUMBER_TEXTS = {"integer": b"\x00-12345", "float": b"\x01 3,25", "exponent": b"\x001.5E-3"}

MODEM = {"ok": b"\x02\r\n0\r", "connect": b"\x01CONNECT 9600\r\n1\r", "noise": b"\x03\x00\x00 5\r"}


# --- device answers ----------------------------------------------------------------------------

def execute_command():
    seeds = {}
    # mode: generation 1, one attempt, point separator, report sink on.
    lines = b"r1\nr2\nr3\nm4\nm11\nr24=1.5\nr8\n>01 03 00 00 00 01\n"
    answers = (registers([0x4048, 0xF5C3]) + registers([7]) + registers([1, 2])
               + run(bytes([1, 3, 1, 9])) + run(bytes([1, 3, 4, 1, 2, 3, 4]))
               + run(bytes([1, 16, 0, 102, 0, 2])) + registers([1, 2, 3]) + registers([5]))
    seeds["mixed"] = bytes([0x11, len(lines)]) + lines + answers
    lines = b"m8\nr25=3600\nr27\nzeroed\nbits\n"
    answers = (run(bytes([1, 3, 6, 0, 30, 12, 8, 3, 15])) + run(bytes([1, 0x90, 2]))
               + registers([1, 2]) + registers([0]) + registers([0x0F0F]))
    seeds["clock"] = bytes([0x12, len(lines)]) + lines + answers
    return seeds


def slave_id(product, serial=12345):
    data = b"Maker\x00" + product + b"\x00" + struct.pack("<I", serial)
    return run(bytes([1, 0x11, len(data)]) + data)


def slave_ids():
    return {
        "heat_meter": slave_id(b"LMR-1 v2010i4.2"),
        "flowmeter": slave_id(b"DPV5LS v3100i6.1"),
        "old": slave_id(b"LMK v1500i", serial=0x3930),
        "exception": run(bytes([1, 0x91, 1])) + b"\x01\x11\x00",
    }


def archive_records():
    lmr = bytes([0x0B, 15, 3, 8, 0, 0, 4])
    for i in range(4):
        lmr += run(bytes([1, 0x42, 80]) + bytes(range(i, i + 80)))
    dpv = bytes([0x02, 15, 3, 8, 0, 0, 4])
    for i in range(4):
        dpv += run(bytes([1, 0x42, 40]) + bytes(range(i, i + 40)))
    missing = bytes([0x0D, 15, 3, 8, 0, 0, 2]) + 2 * run(bytes([1, 0x42, 80]) + b"\xff" * 80)
    return {"heat_meter": lmr, "flowmeter": dpv, "missing": missing}


def memory(image_bytes, odd):
    """A memory read's answer: the image's bytes from an odd or even address, each register's
    two bytes high byte first on the wire."""
    image = (b"\x00" if odd else b"") + image_bytes
    image += b"\x00" * (len(image) % 2)
    wire = b"".join(bytes([image[i + 1], image[i]]) for i in range(0, len(image), 2))
    return run(bytes([1, 3, len(wire)]) + wire)


def event_log():
    # Every entry of the ring lies at an odd address.
    newest = 933 + 10 * 100
    seed = bytes([1]) + registers([newest])
    # A whole walk: every read is answered with a whole read's bytes, which covers a shorter one.
    for i in range(30):
        entries = b"".join(bytes([5, 10, 12, 1 + i, 3, 15]) + struct.pack("<I", 1 << k)
                           for k in range(11))
        seed += memory(entries, True)
    empty = bytes([0]) + registers([933]) + memory(b"\xff" * 10, True)
    return {"entries": seed, "empty": empty}


# --- files -------------------------------------------------------------------------------------

def archive_file(device, kind, records, newest=(0, 0, 8, 3, 15), serial=123, kovrak=1100):
    header = bytes([20, device, kind << 4, 0, *newest, 4])
    header += struct.pack("<HiHH", records, serial, 2010, kovrak)
    body = b"".join(bytes((i + j) % 256 for j in range(80)) + b"\xee" for i in range(records))
    return header + body


def archive_files():
    return {
        "heat_meter_daily": archive_file(1, 2, 3),
        "flowmeter_hourly": archive_file(0, 1, 2, (0, 15, 8, 3, 15)),
        "monthly": archive_file(1, 3, 1, (0, 0, 1, 3, 15)),
        "wrong_version": archive_file(1, 1, 1, kovrak=1000),
    }


def pe_file(resources):
    """A PE32 file with one ".rsrc" section holding the three-level tree over `resources`, a
    list of (type, name, data) where type and name are an integer id or an upper-case text."""
    section_rva, section_offset = 0x1000, 0x200
    types = {}
    for rtype, name, data in resources:
        types.setdefault(rtype, []).append((name, data))

    def sort_key(key):
        return (0, key) if isinstance(key, str) else (1, str(key).zfill(5))

    # Layout: directories, then data entries, then strings, then data.
    dirs, entries_at, strings, datas = bytearray(), [], bytearray(), bytearray()
    type_keys = sorted(types, key=sort_key)
    root_size = 16 + 8 * len(type_keys)
    name_dirs = []
    offset = root_size
    for t in type_keys:
        names = sorted(types[t], key=lambda nd: sort_key(nd[0]))
        name_dirs.append((t, names, offset))
        offset += 16 + 8 * len(names)
    lang_dirs = []
    for t, names, _ in name_dirs:
        for name, data in names:
            lang_dirs.append((t, name, data, offset))
            offset += 16 + 8
    data_entries_start = offset
    offset += 16 * len(lang_dirs)
    strings_start = offset
    string_at = {}
    for key in [k for k in type_keys if isinstance(k, str)] + \
               [n for _, names, _ in name_dirs for n, _ in names if isinstance(n, str)]:
        if key not in string_at:
            string_at[key] = strings_start + len(strings)
            strings += struct.pack("<H", len(key)) + key.encode("utf-16-le")
    offset = strings_start + len(strings)
    offset = (offset + 3) // 4 * 4
    data_start = offset

    def entry(key, target, is_dir):
        ident = (0x80000000 | string_at[key]) if isinstance(key, str) else key
        return struct.pack("<II", ident, target | (0x80000000 if is_dir else 0))

    def directory(keys):
        named = sum(isinstance(k, str) for k in keys)
        return struct.pack("<IIHHHH", 0, 0, 0, 0, named, len(keys) - named)

    dirs += directory(type_keys)
    for t, _, at in name_dirs:
        dirs += entry(t, at, True)
    lang_index = 0
    for t, names, _ in name_dirs:
        dirs += directory([n for n, _ in names])
        for name, _ in names:
            dirs += entry(name, lang_dirs[lang_index][3], True)
            lang_index += 1
    for i, (_, _, _, _) in enumerate(lang_dirs):
        dirs += directory([0x0419]) + entry(0x0419, data_entries_start + 16 * i, False)
    for _, _, data, _ in lang_dirs:
        entries_at.append(struct.pack("<IIII", section_rva + data_start + len(datas), len(data),
                                      0, 0))
        datas += data + b"\x00" * ((-len(data)) % 4)
    section = bytes(dirs) + b"".join(entries_at) + bytes(strings)
    section += b"\x00" * (data_start - len(section)) + bytes(datas)
    raw_size = (len(section) + 0x1FF) // 0x200 * 0x200

    dos = bytearray(0x80)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x80)
    coff = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 0xE0, 0x2102)
    optional = bytearray(0xE0)
    struct.pack_into("<H", optional, 0, 0x10B)
    struct.pack_into("<I", optional, 92, 16)
    struct.pack_into("<II", optional, 96 + 2 * 8, section_rva, len(section))
    section_header = struct.pack("<8sIIIIIIHHI", b".rsrc", len(section), section_rva, raw_size,
                                 section_offset, 0, 0, 0, 0, 0x40000040)
    head = bytes(dos) + b"PE\x00\x00" + coff + bytes(optional) + section_header
    head += b"\x00" * (section_offset - len(head))
    return head + section + b"\x00" * (raw_size - len(section))


def hex_image(blocks):
    image = b"".join(struct.pack(">H", len(b)) + b for b in blocks)
    return image.hex().upper().encode()


def firmware_libraries():
    versions = [("VERSION", 1, b"LMR v4.1 i33.\x00"), ("VERSION", 2, b"DPV5LS v3.0 i34.FORCE\x00")]
    images = [(10, "RCDATA_2", hex_image([b"\x01\x02\x03", b"\xaa" * 20])),
              (10, "RCDATA_3", hex_image([b"\x10" * 5]))]
    return {
        "versions_and_images": pe_file(versions + images),
        "damaged_image": pe_file(versions + [(10, "RCDATA_1", b"00050102ZZ")]),
    }


# --- workbooks ---------------------------------------------------------------------------------

SHEET_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_NS = "http://schemas.openxmlformats.org/package/2006/relationships"


def package_parts():
    """The parts of a small report template, in the order a package holds them."""
    return [
        ("[Content_Types].xml",
         '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
         '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/>'
         '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml"/>'
         '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
         '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
         '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
         '</Types>'),
        ("_rels/.rels",
         f'<?xml version="1.0" encoding="UTF-8"?>\n<Relationships xmlns="{PKG_NS}">'
         f'<Relationship Id="rId1" Type="{REL_NS}/officeDocument" Target="xl/workbook.xml"/>'
         '</Relationships>'),
        ("xl/workbook.xml",
         f'<?xml version="1.0" encoding="UTF-8"?>\n<workbook xmlns="{SHEET_NS}" xmlns:r="{REL_NS}">'
         '<sheets><sheet name="Архив" sheetId="1" r:id="rId1"/></sheets><definedNames>'
         "<definedName name=\"_Value\">'Архив'!$B$2</definedName>"
         "<definedName name=\"_lTime\">'Архив'!$A$5</definedName>"
         "<definedName name=\"_lState\">'Архив'!$B$5</definedName>"
         "<definedName name=\"Total\">'Архив'!$B$7:$C$7</definedName>"
         '</definedNames></workbook>'),
        ("xl/_rels/workbook.xml.rels",
         f'<?xml version="1.0" encoding="UTF-8"?>\n<Relationships xmlns="{PKG_NS}">'
         f'<Relationship Id="rId1" Type="{REL_NS}/worksheet" Target="worksheets/sheet1.xml"/>'
         f'<Relationship Id="rId2" Type="{REL_NS}/sharedStrings" Target="sharedStrings.xml"/>'
         f'<Relationship Id="rId3" Type="{REL_NS}/styles" Target="styles.xml"/>'
         '</Relationships>'),
        ("xl/worksheets/sheet1.xml",
         f'<?xml version="1.0" encoding="UTF-8"?>\n<worksheet xmlns="{SHEET_NS}"><sheetData>'
         '<row r="1"><c r="A1" t="s"><v>0</v></c></row>'
         '<row r="2"><c r="A2" t="inlineStr"><is><t>Значение</t></is></c><c r="B2" s="1"/></row>'
         '<row r="5" ht="20" customHeight="1"><c r="A5" s="1"/><c r="B5"/><c r="C5"><f>B5*2</f></c></row>'
         '<row r="7"><c r="A7" t="s"><v>1</v></c><c r="B7"><f>SUM(B5:B6)</f></c>'
         '<c r="C7"><f t="shared" ref="C7:D7" si="0">B7+1</f></c><c r="D7"><f t="shared" si="0"/></c></row>'
         '</sheetData><mergeCells count="1"><mergeCell ref="E5:F5"/></mergeCells></worksheet>'),
        ("xl/sharedStrings.xml",
         f'<?xml version="1.0" encoding="UTF-8"?>\n<sst xmlns="{SHEET_NS}" count="2" uniqueCount="2">'
         '<si><t>Журнал событий</t></si><si><r><t>Ито</t></r><r><t>го</t></r></si></sst>'),
        ("xl/styles.xml",
         f'<?xml version="1.0" encoding="UTF-8"?>\n<styleSheet xmlns="{SHEET_NS}">'
         '<numFmts count="1"><numFmt numFmtId="164" formatCode="0.000"/></numFmts>'
         '<fonts count="1"><font><sz val="11"/></font></fonts>'
         '<fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
         '<borders count="1"><border/></borders><cellStyleXfs count="1"><xf/></cellStyleXfs>'
         '<cellXfs count="2"><xf/><xf numFmtId="164" applyNumberFormat="1"/></cellXfs>'
         '</styleSheet>'),
    ]


def zipped(parts):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, text in parts:
            info = zipfile.ZipInfo(name, date_time=(2015, 3, 8, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, text.encode())
    return out.getvalue()


def as_parts(parts):
    return b"\x00".join(name.encode() + b"\n" + text.encode() for name, text in parts)


def workbooks():
    parts = package_parts()
    stored = io.BytesIO()
    with zipfile.ZipFile(stored, "w", zipfile.ZIP_STORED) as archive:
        for name, text in parts:
            archive.writestr(zipfile.ZipInfo(name, date_time=(2015, 3, 8, 0, 0, 0)), text.encode())
    no_strings = [p for p in parts if p[0] != "xl/sharedStrings.xml"]
    return ({"template": zipped(parts), "stored": stored.getvalue()},
            {"template": as_parts(parts), "no_strings": as_parts(no_strings)})


def receive_frames():
    rtu = bytes([1, 3, 4, 0, 1, 0, 2])
    crc = crc16(rtu)
    ascii_frame = b":010304000100025B\r\n"
    return {"rtu": bytes([0x01, 9, 20]) + rtu + bytes([crc & 0xFF, crc >> 8]),
            "ascii": bytes([0x02, 0, 40]) + ascii_frame,
            "exception": bytes([0x81, 0, 10]) + bytes([1, 0x83, 2, 0xC0, 0xF1])}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    packages, parts = workbooks()
    corpora = {
        "catalogue": CATALOGUES,
        "settings_file": SETTINGS,
        "number_text": NUMBER_TEXTS,
        "receive_frame": receive_frames(),
        "execute_command": execute_command(),
        "slave_id": slave_ids(),
        "archive_records": archive_records(),
        "event_log": event_log(),
        "modem_reply": MODEM,
        "archive_file": archive_files(),
        "firmware_library": firmware_libraries(),
        "xlsx_package": packages,
        "xlsx_parts": parts,
    }
    for target, seeds in corpora.items():
        os.makedirs(os.path.join(folder, target), exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, target, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
