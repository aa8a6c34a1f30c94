#!/usr/bin/python3
"""Makes the small workbooks the spreadsheet tests start from.

    xlsx_fixture.py KIND OUTPUT

rows    a sheet with a template row (values, styles, a merge, a row height, formulas above, on and
        below it, a conditional format and a validation on it), totals below it, a second sheet
        whose name needs quoting and refers to the first, and names of every kind.
shared  a package written by hand: shared formulas, a calculation chain, a shared string, an
        inline rich text, an unquoted Cyrillic sheet name, no calculation settings.
user    a template as a user makes one: template row 5 with an array formula, a date cell and a
        comment; a table beside it (H4:I6) and one below it (A9:B11); a comment, a date and an
        array formula below; a chart over the lower table's values anchored below; a print
        area; dates stored as ISO texts.
types   a package written by hand with a cell of every type: b, d, e, inlineStr, n, s, str.
broken  the user template with a note drawing that is not XML.
huge    the types package whose sheet part declares SIZE bytes unpacked (xlsx_fixture.py huge
        OUTPUT SIZE), far more than it holds.
bomb    the types package with COUNT further parts of MIB MiB of zeros each (xlsx_fixture.py
        bomb OUTPUT COUNT MIB): a small file that unpacks to far more.
controls  a copy of a report template (xlsx_fixture.py controls TEMPLATE OUTPUT) whose first
        sheet carries form controls the way Excel writes them: a VML drawing with "<br>" in
        the captions (not XML), a check box linked to B31 anchored on rows 30-31, and a list
        filled from H30:H33 and linked to I30; plus a link to another workbook ("[1]", a
        sheet named like the first) in sheet 2's D20 and in the defined name "Outside".
        With a third argument "broken" the drawing is not even close to XML.
"""

import sys
import zipfile

import datetime
import struct

import openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.comments import Comment
from openpyxl.formatting.rule import CellIsRule
from openpyxl.styles import Font, PatternFill
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.table import Table


def rows(path):
    book = openpyxl.Workbook()
    ws = book.active
    ws.title = "Данные"
    ws["A1"] = "Заголовок"
    ws["B3"] = 7
    ws["A5"] = "шаблон"
    ws["B5"] = 10
    ws["B5"].number_format = "0.00"
    ws["B5"].font = Font(bold=True)
    ws["B5"].fill = PatternFill("solid", fgColor="FFFF00")
    ws["C5"] = "=B5*2"
    ws["D5"] = "=$B$3+B4"
    ws["E5"] = "m"
    ws.merge_cells("E5:F5")
    ws["G5"] = "=B6"
    ws.row_dimensions[5].height = 20
    ws["B6"] = 1
    ws["A7"] = "Итого"
    ws["B7"] = "=SUM(B5:B6)"
    ws["C7"] = "=B7+$B$3"
    ws.conditional_formatting.add("B5", CellIsRule(operator="greaterThan", formula=["5"],
                                                   fill=PatternFill("solid", fgColor="FF0000")))
    dv = DataValidation(type="whole", operator="between", formula1="0", formula2="100")
    ws.add_data_validation(dv)
    dv.add("B5")
    other = book.create_sheet("It's")
    other["A1"] = "='Данные'!B7"
    other["A2"] = "='Данные'!B3"
    other["A3"] = "=SUM('Данные'!B5:B6)"
    names = {
        "Total": "'Данные'!$B$7",
        "Tmpl": "'Данные'!$B$5",
        "Above": "'Данные'!$B$3",
        "MiXed": "'Данные'!$A$1",
        "Area": "'Данные'!$A$5:$B$5",
        "Quoted": "'It''s'!$A$1",
        "Two": "'Данные'!$A$1,'Данные'!$B$1",
        "Formula": "SUM('Данные'!$A$1:$A$2)",
        "Gone": "#REF!",
        "Const": "42",
    }
    for name, text in names.items():
        book.defined_names.append(DefinedName(name, attr_text=text))
    book.defined_names.append(DefinedName("LocalOnly", localSheetId=0,
                                          attr_text="'Данные'!$A$1"))
    book.save(path)


CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>
<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>
<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>
<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>
</Types>"""
ROOT_RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>
</Relationships>"""
WORKBOOK = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">
<sheets><sheet name="Лист1" sheetId="1" r:id="rId1"/></sheets>
<definedNames><definedName name="Cell">Лист1!$C$2</definedName></definedNames>
</workbook>"""
WORKBOOK_RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>
<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>
<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/>
</Relationships>"""
SHEET = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<dimension ref="A1:D4"/>
<sheetData>
<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>1</v></c><c r="C1"><f t="shared" ref="C1:C4" si="0">B1*10</f><v>10</v></c><c r="D1" t="inlineStr"><is><r><rPr><b/></rPr><t>жирный</t></r><r><t xml:space="preserve"> текст</t></r></is></c></row>
<row r="2"><c r="B2"><v>2</v></c><c r="C2"><f t="shared" si="0"/><v>20</v></c></row>
<row r="3"><c r="B3"><v>3</v></c><c r="C3"><f t="shared" si="0"/><v>30</v></c></row>
<row r="4"><c r="B4"><v>4</v></c><c r="C4"><f t="shared" si="0"/><v>40</v></c></row>
</sheetData>
</worksheet>"""
SHARED_STRINGS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="1" uniqueCount="1"><si><t>общая строка</t></si></sst>"""
CALC_CHAIN = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<calcChain xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><c r="C1" i="1"/><c r="C2"/><c r="C3"/><c r="C4"/></calcChain>"""


def shared(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml", CONTENT_TYPES)
        package.writestr("_rels/.rels", ROOT_RELS)
        package.writestr("xl/workbook.xml", WORKBOOK)
        package.writestr("xl/_rels/workbook.xml.rels", WORKBOOK_RELS)
        package.writestr("xl/worksheets/sheet1.xml", SHEET)
        package.writestr("xl/sharedStrings.xml", SHARED_STRINGS)
        package.writestr("xl/calcChain.xml", CALC_CHAIN)


def user(path):
    book = openpyxl.Workbook(iso_dates=True)
    ws = book.active
    ws.title = "Отчёт"
    ws["A1"] = "Отчёт за период"
    ws["A5"] = "шаблон"
    ws["B5"] = 1
    ws["C5"] = "=B5*2"
    ws["D5"] = "=B5:C5*10"
    ws.formula_attributes["D5"] = {"t": "array", "ref": "D5:E5"}
    ws["F5"] = datetime.datetime(2026, 3, 1, 12, 30)
    ws["B5"].comment = Comment("на строке шаблона", "Автор")
    ws["H4"], ws["I4"] = "Имя", "Число"
    ws["H5"], ws["I5"] = "первый", 1
    ws["H6"], ws["I6"] = "второй", 2
    ws.add_table(Table(displayName="Beside", ref="H4:I6"))
    ws["A9"], ws["B9"] = "Ключ", "Значение"
    ws["A10"], ws["B10"] = "а", 10
    ws["A11"], ws["B11"] = "б", 11
    ws.add_table(Table(displayName="Below", ref="A9:B11"))
    ws["A12"] = "примечание"
    ws["A12"].comment = Comment("ниже шаблона", "Автор")
    ws["A13"] = datetime.datetime(2026, 3, 31)
    ws["C14"] = "=SUM(B5:B6*1)"
    ws.formula_attributes["C14"] = {"t": "array", "ref": "C14"}
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=10, max_row=11))
    ws.add_chart(chart, "K12")
    ws.print_area = "A1:I14"
    book.defined_names.append(DefinedName("Tmpl", attr_text="'Отчёт'!$A$5"))
    book.save(path)


TYPES_SHEET = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<sheetData>
<row r="1"><c r="A1" t="b"><v>1</v></c><c r="B1" t="d"><v>2026-03-01T12:30:00</v></c><c r="C1" t="e"><v>#N/A</v></c><c r="D1" t="inlineStr"><is><t>строка</t></is></c><c r="E1" t="n"><v>2.5</v></c><c r="F1" t="s"><v>0</v></c><c r="G1" t="str"><v>текст формулы</v></c></row>
</sheetData>
</worksheet>"""


def types(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml", CONTENT_TYPES.replace(
            '<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-'
            'officedocument.spreadsheetml.calcChain+xml"/>\n', ""))
        package.writestr("_rels/.rels", ROOT_RELS)
        package.writestr("xl/workbook.xml", WORKBOOK)
        package.writestr("xl/_rels/workbook.xml.rels", WORKBOOK_RELS.replace(
            '<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
            'relationships/calcChain" Target="calcChain.xml"/>\n', ""))
        package.writestr("xl/worksheets/sheet1.xml", TYPES_SHEET)
        package.writestr("xl/sharedStrings.xml", SHARED_STRINGS)


def broken(path):
    user(path)
    with zipfile.ZipFile(path) as package:
        entries = [(info, package.read(info.filename)) for info in package.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        for info, data in entries:
            package.writestr(info, b"<xml><unclosed>" if info.filename.endswith(".vml") else data)


def huge(path, size):
    """The declared size sits in the entry's local header and in the central directory."""
    types(path)
    with open(path, "rb") as package:
        data = bytearray(package.read())
    name = b"xl/worksheets/sheet1.xml"
    local = data.find(b"PK\x03\x04")
    while local >= 0:
        if data[local + 30:local + 30 + len(name)] == name:
            struct.pack_into("<I", data, local + 22, size)
        local = data.find(b"PK\x03\x04", local + 4)
    central = data.find(b"PK\x01\x02")
    while central >= 0:
        if data[central + 46:central + 46 + len(name)] == name:
            struct.pack_into("<I", data, central + 24, size)
        central = data.find(b"PK\x01\x02", central + 4)
    with open(path, "wb") as package:
        package.write(data)


def bomb(path, count, mib):
    types(path)
    zero = bytes(1 << 20)
    with zipfile.ZipFile(path, "a", zipfile.ZIP_DEFLATED) as package:
        for index in range(count):
            with package.open("xl/media/pad%d.bin" % index, "w", force_zip64=True) as part:
                for _ in range(mib):
                    part.write(zero)


CONTROLS_VML = """<xml xmlns:v="urn:schemas-microsoft-com:vml"
 xmlns:o="urn:schemas-microsoft-com:office:office"
 xmlns:x="urn:schemas-microsoft-com:office:excel">
 <o:shapelayout v:ext="edit">
  <o:idmap v:ext="edit" data="1"/>
 </o:shapelayout><v:shapetype id="_x0000_t201" coordsize="21600,21600" o:spt="201"
  path="m,l,21600r21600,l21600,xe">
  <v:stroke joinstyle="miter"/>
  <v:path shadowok="f" o:extrusionok="f" strokeok="f" fillok="f" o:connecttype="rect"/>
  <o:lock v:ext="edit" shapetype="t"/>
 </v:shapetype><v:shape id="_x0000_s1025" type="#_x0000_t201" style='position:absolute;
  margin-left:20pt;margin-top:430pt;width:120pt;height:30pt;z-index:1' filled="f"
  stroked="f" strokecolor="windowText [64]" o:insetmode="auto">
  <v:textbox style='mso-direction-alt:auto' o:singleclick="f">
   <div style='text-align:left'><font face="Tahoma" size="160" color="auto">Первая<br>
   строка<BR>подписи</font></div>
  </v:textbox>
  <x:ClientData ObjectType="Checkbox">
   <x:Anchor>
    0, 20, 29, 2, 2, 10, 30, 18</x:Anchor>
   <x:AutoFill>False</x:AutoFill>
   <x:AutoLine>False</x:AutoLine>
   <x:TextVAlign>Center</x:TextVAlign>
   <x:FmlaLink>$B$31</x:FmlaLink>
   <x:NoThreeD/>
  </x:ClientData>
 </v:shape><v:shape id="_x0000_s1026" type="#_x0000_t201" style='position:absolute;
  margin-left:200pt;margin-top:430pt;width:80pt;height:18pt;z-index:2' filled="f"
  stroked="f" o:insetmode="auto">
  <x:ClientData ObjectType="Drop">
   <x:Anchor>
    4, 0, 29, 0, 5, 0, 29, 18</x:Anchor>
   <x:FmlaLink>'Архив'!$I$30</x:FmlaLink>
   <x:FmlaRange>$H$30:$H$33</x:FmlaRange>
   <x:Val>0</x:Val>
   <x:DropStyle>Combo</x:DropStyle>
  </x:ClientData>
 </v:shape></xml>"""
EXTERNAL_LINK = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<externalLink xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><externalBook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" r:id="rId1"><sheetNames><sheetName val="Архив"/></sheetNames><sheetDataSet><sheetData sheetId="0"><row r="31"><cell r="B31"><v>5</v></cell></row></sheetData></sheetDataSet></externalBook></externalLink>"""
EXTERNAL_LINK_RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/externalLinkPath" Target="Other.xlsx" TargetMode="External"/></Relationships>"""
RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def add_relationship(rels, rid, kind, target):
    if rels is None:
        rels = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' \
               '<Relationships xmlns="%s"></Relationships>' % RELS_NS
    return rels.replace("</Relationships>", '<Relationship Id="%s" Type="%s/%s" Target="%s"/>'
                        "</Relationships>" % (rid, R_NS, kind, target))


def controls(source, path, damage=""):
    book = openpyxl.load_workbook(source)
    book.template = True
    book.worksheets[1]["D20"] = "=[1]'Архив'!B31+'Архив'!B31"
    book.defined_names.append(DefinedName("Outside", attr_text="[1]'Архив'!$B$31"))
    book.save(path)
    with zipfile.ZipFile(path) as package:
        parts = {name: package.read(name).decode("utf-8") for name in package.namelist()}
    sheet = "xl/worksheets/sheet1.xml"
    sheet_rels = "xl/worksheets/_rels/sheet1.xml.rels"
    parts[sheet_rels] = add_relationship(parts.get(sheet_rels), "rIdVml", "vmlDrawing",
                                         "../drawings/vmlDrawing1.vml")
    text = parts[sheet]
    legacy = '<legacyDrawing xmlns:r="%s" r:id="rIdVml"/>' % R_NS
    at = min(i for i in (text.find("<tableParts"), text.find("<extLst"),
                         text.find("</worksheet>")) if i >= 0)
    parts[sheet] = text[:at] + legacy + text[at:]
    parts["xl/drawings/vmlDrawing1.vml"] = "<xml><unclosed>" if damage else CONTROLS_VML
    parts["xl/externalLinks/externalLink1.xml"] = EXTERNAL_LINK
    parts["xl/externalLinks/_rels/externalLink1.xml.rels"] = EXTERNAL_LINK_RELS
    parts["xl/_rels/workbook.xml.rels"] = add_relationship(
        parts["xl/_rels/workbook.xml.rels"], "rIdExt1", "externalLink",
        "externalLinks/externalLink1.xml")
    workbook = parts["xl/workbook.xml"]
    references = '<externalReferences><externalReference xmlns:r="%s" r:id="rIdExt1"/>' \
                 '</externalReferences>' % R_NS
    parts["xl/workbook.xml"] = workbook.replace("</sheets>", "</sheets>" + references, 1)
    types = parts["[Content_Types].xml"]
    if 'Extension="vml"' not in types:
        types = types.replace("</Types>", '<Default Extension="vml" ContentType="application/'
                              'vnd.openxmlformats-officedocument.vmlDrawing"/></Types>')
    parts["[Content_Types].xml"] = types.replace(
        "</Types>", '<Override PartName="/xl/externalLinks/externalLink1.xml" ContentType='
        '"application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml"/>'
        "</Types>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml", parts.pop("[Content_Types].xml"))
        for name, data in parts.items():
            package.writestr(name, data)


if __name__ == "__main__":
    if sys.argv[1] == "huge":
        huge(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "bomb":
        bomb(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif sys.argv[1] == "controls":
        controls(*sys.argv[2:5])
    else:
        {"rows": rows, "shared": shared, "user": user, "types": types, "broken": broken}[sys.argv[1]](sys.argv[2])
