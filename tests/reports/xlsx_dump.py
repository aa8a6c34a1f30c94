#!/usr/bin/python3
"""Prints what a workbook holds, one fact per line, for the tests to compare; read with
openpyxl, which shares no code with the program.

    xlsx_dump.py WORKBOOK

Lines (fields separated by tabs, texts as JSON):
    C sheet!cell  type  value  number-format  bold  fill     (every cell with a value or style)
    M sheet  range                                          (merged ranges)
    N name  text                                            (workbook-level defined names)
    R sheet  row  height                                    (rows with a height)
    F sheet  sqref                                          (conditional formats)
    V sheet  sqref                                          (data validations)
    D sheet  dimension
    T sheet  rows                                           (rows repeated on every printed page)
    W sheet  column  width                                  (columns with a width of their own)
    A sheet!cell  horizontal  wrap                          (cells with an alignment of their own)
    P key  value                                            (package facts)
"""

import json
import re
import sys
import zipfile

import openpyxl


ESCAPED = re.compile("_x([0-9A-Fa-f]{4})_")


def decoded(value):
    """Texts as the spreadsheet means them: "_xHHHH_" is the character HHHH."""
    if isinstance(value, str):
        return ESCAPED.sub(lambda m: chr(int(m.group(1), 16)), value)
    return value


def main():
    path = sys.argv[1]
    out = []
    with zipfile.ZipFile(path) as package:
        names = package.namelist()
        types = package.read("[Content_Types].xml").decode()
        main_type = re.search(r'PartName="/xl/workbook.xml" ContentType="([^"]+)"', types)
        out.append(("P", "main-type", main_type.group(1) if main_type else ""))
        out.append(("P", "calc-chain", str(any(n.endswith("calcChain.xml") for n in names))))
        workbook_xml = package.read("xl/workbook.xml").decode()
        out.append(("P", "full-calc", str('fullCalcOnLoad="1"' in workbook_xml)))
    book = openpyxl.load_workbook(path)
    for name in book.defined_names.definedName:
        if name.localSheetId is None:
            out.append(("N", name.name, name.attr_text))
    for ws in book.worksheets:
        out.append(("D", ws.title, ws.calculate_dimension()))
        if ws.print_title_rows:
            out.append(("T", ws.title, ws.print_title_rows))
        for column, dim in ws.column_dimensions.items():
            if dim.customWidth:
                out.append(("W", ws.title, column, str(dim.width)))
        for rng in ws.merged_cells.ranges:
            out.append(("M", ws.title, str(rng)))
        for row, dim in ws.row_dimensions.items():
            if dim.height is not None:
                out.append(("R", ws.title, str(row), str(dim.height)))
        for cf in ws.conditional_formatting:
            out.append(("F", ws.title, str(cf.sqref)))
        for dv in ws.data_validations.dataValidation:
            out.append(("V", ws.title, str(dv.sqref)))
        for row in ws.iter_rows():
            for cell in row:
                if cell.value is None and not cell.has_style:
                    continue
                fill = cell.fill.fgColor.rgb if cell.fill and cell.fill.fill_type else ""
                out.append(("C", "%s!%s" % (ws.title, cell.coordinate), cell.data_type,
                            json.dumps(decoded(cell.value), ensure_ascii=False, default=str),
                            cell.number_format, str(bool(cell.font.b)), str(fill)))
                if cell.alignment.horizontal or cell.alignment.wrap_text:
                    out.append(("A", "%s!%s" % (ws.title, cell.coordinate),
                                cell.alignment.horizontal or "general",
                                str(bool(cell.alignment.wrap_text))))
    for line in out:
        print("\t".join(line))


if __name__ == "__main__":
    main()
