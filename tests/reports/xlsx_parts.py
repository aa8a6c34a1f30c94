#!/usr/bin/python3
"""Prints where a workbook's parts point, one fact per line, for the tests to compare with the
cells; openpyxl must open the file (exit status 1 otherwise), and the raw parts are read with
the standard XML reader, so neither shares code with the program.

    xlsx_parts.py WORKBOOK

Lines (fields separated by tabs):
    TABLE sheet name ref filter heads   (heads: the header cells hold the column names: True/False)
    COMMENT sheet cell                  (a cell with a comment, as openpyxl reads it)
    NOTE sheet cell                     (the cell a note shape of the legacy drawing belongs to;
                                        "unreadable" for a drawing that is not XML)
    CONTROL sheet kind cell link range  (a form control of the legacy drawing: its type, the
                                        top left cell of its anchor, its cell link and list)
    ARRAY sheet cell ref formula        (array formulas, from the sheet part)
    ANCHOR sheet cell                   (the top left cell of a picture or chart of the drawing)
    SERIES formula                      (the cells a chart names)
    CELL sheet cell type value          (every cell of the sheet part: its t, "n" when it has none,
                                        and its <v> or its text)
    PRINT sheet area                    (print area)
    LENGTH sheet cell length            (texts longer than 1000 characters, as openpyxl reads them)
"""

import posixpath
import sys
import xml.etree.ElementTree as ET
import zipfile

import openpyxl

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"
EXCEL = "{urn:schemas-microsoft-com:office:excel}"
DRAWING = "{http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing}"
CHART = "{http://schemas.openxmlformats.org/drawingml/2006/chart}"


def column_name(index):
    name = ""
    while index > 0:
        index, rest = divmod(index - 1, 26)
        name = chr(65 + rest) + name
    return name


def resolve(folder, target):
    if target.startswith("/"):
        return target[1:]
    return posixpath.normpath(posixpath.join(folder, target))


def sheet_parts(package):
    """(sheet name, part name) of every worksheet."""
    book = ET.fromstring(package.read("xl/workbook.xml"))
    rels = ET.fromstring(package.read("xl/_rels/workbook.xml.rels"))
    targets = {r.get("Id"): r.get("Target") for r in rels.iter(REL + "Relationship")}
    for sheet in book.iter(MAIN + "sheet"):
        rid = sheet.get("{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id")
        yield sheet.get("name"), resolve("xl", targets[rid])


def related(package, part, suffix):
    rels_name = posixpath.join(posixpath.dirname(part), "_rels", posixpath.basename(part) + ".rels")
    if rels_name not in package.namelist():
        return []
    rels = ET.fromstring(package.read(rels_name))
    return [resolve(posixpath.dirname(part), r.get("Target"))
            for r in rels.iter(REL + "Relationship") if r.get("Type").endswith(suffix)]


def raw_facts(path, out):
    with zipfile.ZipFile(path) as package:
        for name, part in sheet_parts(package):
            root = ET.fromstring(package.read(part))
            for cell in root.iter(MAIN + "c"):
                formula = cell.find(MAIN + "f")
                if formula is not None and formula.get("t") == "array":
                    out.append(("ARRAY", name, cell.get("r"), formula.get("ref"), formula.text))
                value = cell.find(MAIN + "v")
                text = "".join(cell.find(MAIN + "is").itertext()) if cell.find(MAIN + "is") \
                    is not None else (value.text if value is not None else "")
                out.append(("CELL", name, cell.get("r"), cell.get("t", "n"), text or ""))
            for drawing in related(package, part, "/drawing"):
                for start in ET.fromstring(package.read(drawing)).iter(DRAWING + "from"):
                    column, row = start.find(DRAWING + "col"), start.find(DRAWING + "row")
                    out.append(("ANCHOR", name,
                                "%s%d" % (column_name(int(column.text) + 1), int(row.text) + 1)))
                for chart in related(package, drawing, "/chart"):
                    for formula in ET.fromstring(package.read(chart)).iter(CHART + "f"):
                        out.append(("SERIES", formula.text))
            for vml in related(package, part, "/vmlDrawing"):
                try:
                    shapes = ET.fromstring(package.read(vml))
                except ET.ParseError:
                    out.append(("NOTE", name, "unreadable"))
                    continue
                for data in shapes.iter(EXCEL + "ClientData"):
                    if data.get("ObjectType") != "Note":
                        corner = [int(n) for n in data.find(EXCEL + "Anchor").text.split(",")]
                        out.append(("CONTROL", name, data.get("ObjectType"),
                                    "%s%d" % (column_name(corner[0] + 1), corner[2] + 1),
                                    data.findtext(EXCEL + "FmlaLink", ""),
                                    data.findtext(EXCEL + "FmlaRange", "")))
                        continue
                    row, column = data.find(EXCEL + "Row"), data.find(EXCEL + "Column")
                    out.append(("NOTE", name,
                                "%s%d" % (column_name(int(column.text) + 1), int(row.text) + 1)))


def reader_facts(path, out):
    book = openpyxl.load_workbook(path)
    for ws in book.worksheets:
        for table in ws.tables.values():
            cells = list(ws[table.ref][0])
            heads = [c.value for c in cells] == [c.name for c in table.tableColumns]
            filter_ref = table.autoFilter.ref if table.autoFilter is not None else ""
            out.append(("TABLE", ws.title, table.displayName, table.ref, filter_ref, str(heads)))
        if ws.print_area:
            area = ws.print_area
            out.append(("PRINT", ws.title, area if isinstance(area, str) else ",".join(area)))
        for row in ws.iter_rows():
            for cell in row:
                if cell.comment is not None:
                    out.append(("COMMENT", ws.title, cell.coordinate))
                if isinstance(cell.value, str) and len(cell.value) > 1000:
                    out.append(("LENGTH", ws.title, cell.coordinate, str(len(cell.value))))


def main():
    out = []
    try:
        reader_facts(sys.argv[1], out)
    except Exception as error:  # the reader refusing the file is the finding
        print("openpyxl refuses the file: %r" % error)
        sys.exit(1)
    raw_facts(sys.argv[1], out)
    for line in out:
        print("\t".join(line))


if __name__ == "__main__":
    main()
