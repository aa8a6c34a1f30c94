#!/usr/bin/python3
"""Makes the four report templates of the program from the layout below.

    make_templates.py OUTPUT_FOLDER

Each template is an Excel template (.xltx) whose workbook-level names are the cells the report
code fills: the record columns on one template row per sheet (copied once per record), the
report header and the totals in cells of their own, the values a device hands over by their
catalogue labels ("_" and the parameter name), and the event-log columns.
"""

import datetime
import os
import sys

from openpyxl import Workbook
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
from openpyxl.utils import get_column_letter
from openpyxl.workbook.defined_name import DefinedName

# The header parameters the devices read for a report, in their reading order.
LMR_PARAMETERS = [
    "G1dog", "G2dog", "D1", "D2", "L1", "L2", "Z1", "Z2", "Lk1", "Lk2", "K1", "K2", "G1min",
    "G2min", "Go1", "Go2", "a1", "a2", "B3", "B4", "B5", "B6", "G3dog", "G4dog", "G5dog",
    "G6dog", "G3min", "G4min", "G5min", "G6min", "Nn3", "Nn4", "Nn5", "Nn6", "G1e1", "G1t1",
    "G1e2", "G1t2", "G1e3", "G1t3", "G1e4", "G1t4", "G2e1", "G2t1", "G2e2", "G2t2", "G2e3",
    "G2t3", "G2e4", "G2t4", "T1dog", "T2dog", "T3dog", "T4dog", "T1cm", "T2cm", "T3cm", "T4cm",
    "Th", "P1max", "P2max", "P3max", "P4max", "P1dog", "P2dog", "P3dog", "P4dog", "Ph", "QG",
    "QT", "App", "WSTim", "PTS", "Schm", "Brate", "2min", "NAddr", "Tmpl1", "Tmpl2", "Mdbs",
    "AHour", "ADay", "tg", "clock", "Lmr",
]
# Parameters that hand over several values, one per cell: "tg", the 12-point temperature
# graph, queues its points under "_tg1" to "_tg12".
PARAMETER_POINTS = {"tg": 12}
DPV_PARAMETERS = [
    "G1dog", "G2dog", "D1", "D2", "L1", "L2", "Z1", "Z2", "Lk1", "Lk2", "K1", "K2", "Go1",
    "Go2", "a1", "a2", "App", "Brate", "NAddr", "Mdbs", "AHour", "ADay", "clock",
]

# Number formats of the record columns and totals: the picture patterns the reports write their
# figures in, so that a figure stays a number (it can be summed) and still shows as the report
# means it, leading and trailing zeros kept (fault time 0002, Tatmo -050.00).
FLOW = "0000.0000"
TEMPERATURE = "000.00"
PRESSURE = "0.000"
MINUTES = "0000"
TOTAL = "000000.000"
HOURS = "00000.0"
# The report header's figures are written as plain numbers, without a pattern of their own.
HEADER_FLOW = "0.0000"
HEADER_TEMPERATURE = "0.00"
# Wide enough for a signed flow in its pattern (-0003.2500) and for the no-data text.
VALUE_WIDTH = 12
# The fault word lists the name of every state bit that is set, each followed by a blank: with
# all 32 set, 114 characters of capitals and digits, about 92 widths of a digit. The column holds
# them all on one line, since a wrapped line is cut off on paper by a row that keeps its height
# (not every spreadsheet program fits rows to their text when it opens a workbook).
FAULT_WORD_WIDTH = 100

THIN = Side(style="thin", color="808080")
BOX = Border(left=THIN, right=THIN, top=THIN, bottom=THIN)
HEAD_FILL = PatternFill("solid", fgColor="DDE4EE")
TITLE_FONT = Font(name="Arial", size=14, bold=True)
LABEL_FONT = Font(name="Arial", size=10, bold=True)
BODY_FONT = Font(name="Arial", size=10)
CENTER = Alignment(horizontal="center", vertical="center", wrap_text=True)
LEFT = Alignment(horizontal="left", vertical="center")


class Template:
    def __init__(self):
        self.book = Workbook()
        self.book.remove(self.book.active)
        self.names = []
        # Fixed document dates, so that the same source makes the same templates.
        stamp = datetime.datetime(2026, 1, 1)
        self.book.properties.created = stamp
        self.book.properties.modified = stamp
        self.book.properties.creator = "Telkora"

    def sheet(self, title):
        ws = self.book.create_sheet(title)
        ws.sheet_view.showGridLines = False
        ws.page_setup.orientation = "landscape"
        ws.page_setup.paperSize = ws.PAPERSIZE_A4
        ws.page_setup.fitToWidth = 1
        ws.page_setup.fitToHeight = 0
        ws.sheet_properties.pageSetUpPr.fitToPage = True
        return ws

    def name(self, ws, name, row, column):
        if name in self.names:
            raise SystemExit("name defined twice: " + name)
        self.names.append(name)
        ref = "'%s'!$%s$%d" % (ws.title.replace("'", "''"), get_column_letter(column), row)
        self.book.defined_names.append(DefinedName(name, attr_text=ref))

    def save(self, path):
        for ws in self.book.worksheets:
            widen_title(ws)
        self.book.template = True
        self.book.save(path)


def title(ws, row, text, width):
    ws.cell(row=row, column=1, value=text).font = TITLE_FONT
    ws.merge_cells(start_row=row, start_column=1, end_row=row, end_column=width)
    ws.row_dimensions[row].height = 22


# Width units (the width of a digit in the sheet's default font) that one character of a title
# takes; the 14-point bold title font needs about half as much again as the body text.
TITLE_UNITS_PER_CHARACTER = 1.5
DEFAULT_COLUMN_WIDTH = 8.43


def widen_title(ws):
    """Stretches the merged title of row 1 over as many columns as its text needs.

    A merged cell clips its text at its right edge, and a printed page ends at the last column in
    use, so a title wider than the table below it would be cut off on paper."""
    merge = next((m for m in ws.merged_cells.ranges if m.min_row == 1 and m.min_col == 1), None)
    text = ws.cell(row=1, column=1).value
    if merge is None or not text:
        return

    def width(column):
        dimension = ws.column_dimensions.get(get_column_letter(column))
        return dimension.width if dimension is not None and dimension.customWidth else \
            DEFAULT_COLUMN_WIDTH

    needed = len(text) * TITLE_UNITS_PER_CHARACTER
    last = merge.max_col
    while sum(width(column) for column in range(1, last + 1)) < needed:
        last += 1
    if last != merge.max_col:
        ws.unmerge_cells(str(merge))
        ws.merge_cells(start_row=1, start_column=1, end_row=1, end_column=last)


def label(ws, row, column, text):
    cell = ws.cell(row=row, column=column, value=text)
    cell.font = LABEL_FONT
    cell.alignment = LEFT
    return cell


def field(t, ws, row, column, name, number_format="General"):
    """A single cell the report fills, with a frame so that an empty field still shows."""
    cell = ws.cell(row=row, column=column)
    cell.font = BODY_FONT
    cell.border = Border(bottom=THIN)
    cell.alignment = LEFT
    cell.number_format = number_format
    t.name(ws, name, row, column)
    return cell


def record_table(t, ws, head_row, columns):
    """Column heads on head_row (names) and head_row + 1 (units), the template row below.

    columns: (heading, unit, range name, number format, width)."""
    template_row = head_row + 2
    for index, (heading, unit, name, number_format, width) in enumerate(columns, start=1):
        for row, text in ((head_row, heading), (head_row + 1, unit)):
            cell = ws.cell(row=row, column=index, value=text)
            cell.font = LABEL_FONT
            cell.fill = HEAD_FILL
            cell.border = BOX
            cell.alignment = CENTER
        cell = ws.cell(row=template_row, column=index)
        cell.font = BODY_FONT
        cell.border = BOX
        cell.alignment = record_alignment(index, number_format)
        cell.number_format = number_format
        ws.column_dimensions[get_column_letter(index)].width = width
        t.name(ws, name, template_row, index)
    ws.row_dimensions[head_row].height = 28
    ws.freeze_panes = ws.cell(row=template_row, column=2)
    # Absolute rows, as the spreadsheet programs write them: a print-title name of relative rows
    # is ignored by some of them, and the heads would then be missing from every later page.
    ws.print_title_rows = "$%d:$%d" % (head_row, head_row + 1)
    return template_row


def record_alignment(index, number_format):
    """The date first, centred; figures to the right; a text column (the fault word) from the
    left, on one line, so that its names start where the reader looks for them."""
    if index == 1:
        return Alignment(horizontal="center")
    if number_format == "@":
        return Alignment(horizontal="left")
    return Alignment(horizontal="right")


def parameter_table(t, ws, first_row, names):
    label(ws, first_row, 1, "Параметры прибора")
    for column, text in ((1, "Параметр"), (2, "Значение")):
        cell = ws.cell(row=first_row + 1, column=column, value=text)
        cell.font = LABEL_FONT
        cell.fill = HEAD_FILL
        cell.border = BOX
        cell.alignment = CENTER
    cells = []
    for name in names:
        points = PARAMETER_POINTS.get(name)
        cells += ["%s%d" % (name, k) for k in range(1, points + 1)] if points else [name]
    for offset, name in enumerate(cells):
        row = first_row + 2 + offset
        cell = ws.cell(row=row, column=1, value=name)
        cell.font = BODY_FONT
        cell.border = BOX
        cell = ws.cell(row=row, column=2)
        cell.font = BODY_FONT
        cell.border = BOX
        cell.alignment = Alignment(horizontal="right")
        t.name(ws, "_" + name, row, 2)
    # The table runs over several printed pages; each of them starts with its head.
    ws.print_title_rows = "$%d:$%d" % (first_row + 1, first_row + 1)


def totals_table(t, ws, first_row, groups):
    """groups: (heading, unit, prefix, channels, number format) per column of the table."""
    label(ws, first_row, 1, "Итоговые значения")
    heads = ["Канал"] + ["%s, %s" % (heading, unit) for heading, unit, _, _, _ in groups]
    for column, text in enumerate(heads, start=1):
        cell = ws.cell(row=first_row + 1, column=column, value=text)
        cell.font = LABEL_FONT
        cell.fill = HEAD_FILL
        cell.border = BOX
        cell.alignment = CENTER
    channels = max(count for _, _, _, count, _ in groups)
    for channel in range(1, channels + 1):
        row = first_row + 1 + channel
        cell = ws.cell(row=row, column=1, value=channel)
        cell.font = BODY_FONT
        cell.border = BOX
        cell.alignment = CENTER
        for column, (_, _, prefix, count, number_format) in enumerate(groups, start=2):
            cell = ws.cell(row=row, column=column)
            cell.font = BODY_FONT
            cell.border = BOX
            cell.alignment = Alignment(horizontal="right")
            cell.number_format = number_format
            if channel <= count:
                t.name(ws, "%s%d" % (prefix, channel), row, column)


def event_log_sheet(t, ws):
    title(ws, 1, "Журнал событий теплосчетчика", 2)
    for column, (text, width) in enumerate((("Время", 22), ("Состояние", 90)), start=1):
        cell = ws.cell(row=3, column=column, value=text)
        cell.font = LABEL_FONT
        cell.fill = HEAD_FILL
        cell.border = BOX
        cell.alignment = CENTER
        ws.column_dimensions[get_column_letter(column)].width = width
    for column, name in ((1, "_lTime"), (2, "_lState")):
        cell = ws.cell(row=4, column=column)
        cell.font = BODY_FONT
        cell.border = BOX
        cell.alignment = Alignment(horizontal="left", wrap_text=True)
        t.name(ws, name, 4, column)
    ws.freeze_panes = "A4"
    ws.print_title_rows = "$3:$3"


def lmr_template(detailed):
    t = Template()
    kind = "Детальный" if detailed else "Обобщенный"

    # Sheet 1: report header, flows, temperatures, pressures.
    ws = t.sheet("Расход, температура")
    title(ws, 1, "%s архив теплосчетчика ЛМР-1" % kind, 17)
    label(ws, 2, 1, "Отчет")
    field(t, ws, 2, 2, "_aTypeArc")
    label(ws, 2, 3, "данных")
    label(ws, 3, 1, "Прибор")
    field(t, ws, 3, 2, "_aDevice")
    label(ws, 3, 4, "Заводской №")
    field(t, ws, 3, 6, "_aSerialNo", "0")
    label(ws, 3, 8, "Исполнение")
    field(t, ws, 3, 10, "_aFirmware")
    label(ws, 4, 1, "Период с")
    field(t, ws, 4, 2, "_aBeginDate")
    label(ws, 4, 4, "по")
    field(t, ws, 4, 6, "_aEndDate")
    label(ws, 4, 8, "Дата отчета")
    field(t, ws, 4, 10, "_aCurrentTime")
    label(ws, 5, 1, "Схема")
    field(t, ws, 5, 2, "_aSchm", "0")
    label(ws, 5, 4, "Th, °C")
    field(t, ws, 5, 6, "_Tx", HEADER_TEMPERATURE)
    limits = (("G1max", 1), ("G2max", 1), ("G3max", 1), ("G4max", 1),
              ("G1min", 2), ("G2min", 2), ("G3min", 2), ("G4min", 2))
    label(ws, 6, 1, "Пределы расхода, м³/ч")
    for index, (limit, _) in enumerate(limits):
        row = 7 + index // 4
        column = 2 + (index % 4) * 2
        label(ws, row, column, limit)
        field(t, ws, row, column + 1, "_a" + limit, HEADER_FLOW)
    columns = [("Дата и время", "", "_aDateSh1", "@", 18)]
    columns += [("G%d" % i, "м³/ч", "_aG%d" % i, FLOW, VALUE_WIDTH) for i in range(1, 7)]
    columns += [("T%d" % i, "°C", "_aT%d" % i, TEMPERATURE, VALUE_WIDTH) for i in range(1, 5)]
    columns += [("Tx", "°C", "_aTx", TEMPERATURE, VALUE_WIDTH),
                ("Tатм", "°C", "_aTatmo", TEMPERATURE, VALUE_WIDTH)]
    columns += [("P%d" % i, "МПа", "_aP%d" % i, PRESSURE, VALUE_WIDTH) for i in range(1, 5)]
    record_table(t, ws, 10, columns)

    # Sheet 2: masses, energies and faults.
    ws = t.sheet("Масса, энергия")
    title(ws, 1, "%s архив теплосчетчика ЛМР-1: масса, энергия, нештатные ситуации" % kind, 11)
    columns = [("Дата и время", "", "_aDateSh2", "@", 18)]
    columns += [("Gm%d" % i, "т/ч", "_aGm%d" % i, FLOW, VALUE_WIDTH) for i in range(1, 7)]
    columns += [("E%d" % i, "Гкал/ч", "_aE%d" % i, FLOW, VALUE_WIDTH) for i in range(1, 3)]
    columns += [("Время НС", "мин", "_aNSTime1", MINUTES, VALUE_WIDTH),
                ("Нештатные ситуации", "", "_aNS1", "@", FAULT_WORD_WIDTH)]
    record_table(t, ws, 3, columns)

    # Sheet 3: totals and, in the detailed template, what the device hands over by label.
    ws = t.sheet("Итоги, параметры")
    title(ws, 1, "Итоговые значения и параметры теплосчетчика ЛМР-1", 6)
    totals_table(t, ws, 3, [("V", "м³", "_V", 6, TOTAL), ("M", "т", "_M", 6, TOTAL),
                            ("E", "Гкал", "_E", 4, TOTAL), ("Tр", "ч", "_Tr", 4, HOURS)])
    for column, width in ((1, 16), (2, 16), (3, 16), (4, 16), (5, 16)):
        ws.column_dimensions[get_column_letter(column)].width = width
    if detailed:
        label(ws, 12, 1, "Прибор")
        field(t, ws, 12, 2, "_Device")
        label(ws, 13, 1, "Заводской №")
        field(t, ws, 13, 2, "_SerialNo", "0")
        label(ws, 14, 1, "Исполнение")
        field(t, ws, 14, 2, "_Firmware")
        parameter_table(t, ws, 16, LMR_PARAMETERS)
        event_log_sheet(t, t.sheet("Журнал событий"))
    return t


def dpv_template(detailed):
    t = Template()
    kind = "Детальный" if detailed else "Обобщенный"

    ws = t.sheet("Архив")
    title(ws, 1, "%s архив расходомера ДПВ5ЛС" % kind, 15)
    label(ws, 2, 1, "Прибор")
    field(t, ws, 2, 2, "_Device")
    label(ws, 2, 4, "Заводской №")
    field(t, ws, 2, 6, "_SerialNo", "0")
    label(ws, 3, 1, "Исполнение")
    field(t, ws, 3, 2, "_Firmware")
    columns = [("Дата и время", "", "_aDateSh1", "@", 18)]
    columns += [("G%d" % i, "м³/ч", "_aG%d" % i, FLOW, VALUE_WIDTH) for i in range(1, 7)]
    columns += [("Время НС%d" % i, "мин", "_aNSTime%d" % i, MINUTES, VALUE_WIDTH)
                for i in range(1, 5)]
    columns += [("P%d" % i, "МПа", "_aP%d" % i, PRESSURE, VALUE_WIDTH) for i in range(1, 5)]
    record_table(t, ws, 5, columns)

    ws = t.sheet("Итоги, параметры")
    title(ws, 1, "Итоговые значения и параметры расходомера ДПВ5ЛС", 3)
    totals_table(t, ws, 3, [("V", "м³", "_V", 4, TOTAL), ("Tр", "ч", "_Tr", 4, HOURS)])
    for column in (1, 2, 3):
        ws.column_dimensions[get_column_letter(column)].width = 16
    if detailed:
        parameter_table(t, ws, 10, DPV_PARAMETERS)
    return t


TEMPLATES = {
    "LmrGeneral.xltx": lambda: lmr_template(False),
    "LmrDetail.xltx": lambda: lmr_template(True),
    "DpvGeneral.xltx": lambda: dpv_template(False),
    "DpvDetail.xltx": lambda: dpv_template(True),
}


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for file_name, make in TEMPLATES.items():
        path = os.path.join(folder, file_name)
        temporary = path + ".part"
        make().save(temporary)
        os.replace(temporary, path)


if __name__ == "__main__":
    main()
