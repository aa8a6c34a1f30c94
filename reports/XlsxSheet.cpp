// The worksheets: their rows and cells read from the sheet parts and written back, the cell
// lookups of the writes, and the parts that hang on a worksheet's rows.

#include <algorithm>
#include <charconv>
#include <cstring>

#include "reports/XlsxModel.h"

namespace xlsx {

std::string CellAddress(int column, int row) {
    return xlsxformula::ColumnName(column) + std::to_string(row);
}

// True only when the whole text is a decimal number that fits an int, so "12a", "-1" and an
// overflowing number fail. Zero passes, so a caller that counts from 1 checks for it itself. A
// false result can leave a partial number in value, such as 12 for "12a"; ParseSheet overwrites
// it.
bool ParsePositiveInt(const char* text, int& value) {
    if (text == nullptr || *text == '\0')
        return false;
    const char* end = text + std::strlen(text);
    auto [ptr, error] = std::from_chars(text, end, value);
    return error == std::errc() && ptr == end && value >= 0;
}

// Index of the first row whose number is not below the one asked for, or rows.size() if there is
// none. Reports mostly touch the same row again or the next one, so the last answer and its
// successor are tried before the binary search.
std::size_t Sheet::LowerBound(int number) const {
    for (std::size_t guess : {lookupHint, lookupHint + 1}) {
        // This is the full definition of a lower bound, so a hint left stale by an insertion can
        // only miss, never mislead. With rows 1, 2, 5 and hint 1, a search for 5 fails at index 1
        // (2 < 5) and succeeds at index 2.
        if (guess <= rows.size() && (guess == rows.size() || Number(guess) >= number) &&
            (guess == 0 || Number(guess - 1) < number)) {
            lookupHint = guess;
            return guess;
        }
    }
    std::size_t low = 0, high = rows.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (Number(middle) < number) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    lookupHint = low;
    return low;
}

// Null when the row is not stored. The pointer goes into the rows vector, so it holds only until
// the next row is inserted.
Row* Sheet::Find(int number) {
    const std::size_t index = LowerBound(number);
    return index < rows.size() && Number(index) == number ? &rows[index] : nullptr;
}

// The index must be what LowerBound gives for the number, or the rows lose the order that every
// lookup relies on. Rows from shiftedFrom on are stored shiftedBy too low, and a new row must
// follow the convention of the side it lands on.
Row& Sheet::InsertRow(std::size_t index, Row row, int number) {
    // The second test decides when the index equals shiftedFrom, the border between both sides.
    // With shiftedBelow 10 and shiftedBy 3, a new row 10 is stored as 10 and pushes the border one
    // index up, while a new row 12 is stored as 9 and reads as 12 again once the 3 is added.
    if (index < shiftedFrom || number <= shiftedBelow) {
        row.number = number;
        ++shiftedFrom;
    } else {
        row.number = number - shiftedBy;
    }
    return *rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(index), std::move(row));
}

// Adds the pending shift to the rows it applies to, after which each stored number is the real
// one. Cells hold only their column, so they need no change.
void Sheet::Settle() {
    if (shiftedBy != 0) {
        for (std::size_t i = shiftedFrom; i < rows.size(); ++i)
            rows[i].number += shiftedBy;
    }
    shiftedBy = 0;
    // With no rows behind the border and shiftedBelow at the last possible row, InsertRow takes
    // its first branch for every valid number until InsertRowCopies sets a new shift.
    shiftedFrom = rows.size();
    shiftedBelow = xlsxformula::MaxRow;
}

}  // namespace xlsx

using namespace xlsx;

namespace {
// ParseSheet leaves this text as a comment inside the emptied sheetData, and SheetXml puts the
// rows in its place. Both must use the same text, and it may not contain a double hyphen, which
// XML forbids in comments.
constexpr const char* kRowsMarker = "TELKORA-SHEET-ROWS";
}  // namespace

// Fills textStyles with one entry per cell format, in file order, so that a cell's style number
// indexes it directly; true means the format shows its content as text. A workbook without a
// styles part leaves the list as it is.
void XlsxWorkbook::Impl::ReadStyles(const std::string& part) {
    auto it = parts.find(part);
    if (it == parts.end())
        return;
    pugi::xml_document doc;
    if (!doc.load_buffer(it->second.data(), it->second.size(), kParseFlags)) {
        throw XlsxError("damaged styles");
    }
    auto root = doc.child("styleSheet");
    // Format 49 is the built-in text format "@". Built-in formats are not declared under numFmts,
    // so it has to be listed here by hand.
    std::vector<int> textFormats{49};
    for (auto format : root.child("numFmts").children("numFmt")) {
        if (std::string(format.attribute("formatCode").value()) == "@") {
            // A declaration without an id gives -1, while a cell format without one counts as 0
            // below, so two missing ids never match each other.
            textFormats.push_back(format.attribute("numFmtId").as_int(-1));
        }
    }
    for (auto xf : root.child("cellXfs").children("xf")) {
        const int id = xf.attribute("numFmtId").as_int(0);
        textStyles.push_back(std::find(textFormats.begin(), textFormats.end(), id) !=
                             textFormats.end());
    }
}

// Splits a worksheet in two: rows and merged areas go into the Sheet's own lists, and everything
// else stays in the XML tree for SheetXml to write back. Rows are by far the largest part and are
// edited constantly, which plain vectors handle much better than tree nodes.
void XlsxWorkbook::Impl::ParseSheet(Sheet& sheet, const std::string& xml) {
    if (!sheet.doc.load_buffer(xml.data(), xml.size(), kParseFlags)) {
        throw XlsxError("damaged sheet " + sheet.part);
    }
    auto root = sheet.doc.child("worksheet");
    auto data = root.child("sheetData");
    if (!root || !data)
        throw XlsxError("damaged sheet " + sheet.part);

    for (auto col : root.child("cols").children("col")) {
        if (col.attribute("style")) {
            sheet.columnStyles.push_back({col.attribute("min").as_int(),
                                          col.attribute("max").as_int(),
                                          col.attribute("style").as_int()});
        }
    }

    if (auto merges = root.child("mergeCells")) {
        // The 0 says that none of the workbook's row moves has been applied to this area yet. The
        // emptied mergeCells element stays, since it marks the place in the worksheet where
        // WriteMerges puts the areas back.
        for (auto merge : merges.children("mergeCell"))
            sheet.merges.push_back({merge.attribute("ref").value(), 0});
        while (merges.first_child())
            merges.remove_child(merges.first_child());
    }

    int lastRow = 0;
    for (auto rowNode : data.children("row")) {
        Row row;
        int number = 0;
        // The row number is optional in the file; a row without a usable one follows the row
        // before it.
        if (!ParsePositiveInt(rowNode.attribute("r").value(), number))
            number = lastRow + 1;
        // Rows must rise strictly, because LowerBound searches them by halving. As lastRow starts
        // at 0, this also turns away a row 0.
        if (number <= lastRow || number > xlsxformula::MaxRow)
            throw XlsxError("damaged rows");
        lastRow = number;
        row.number = number;
        bool customFormat = false;
        for (auto attribute : rowNode.attributes()) {
            const std::string name = attribute.name();
            if (name == "r")
                continue;
            if (name == "customFormat")
                customFormat = attribute.as_bool();
            if (name == "s")
                row.style = attribute.as_int(-1);
            row.attrs += ' ';
            row.attrs += name;
            row.attrs += "=\"";
            // SheetXml appends these attributes without looking at them again, so they are escaped
            // here.
            AppendEscaped(row.attrs, attribute.value(), true);
            row.attrs += '"';
        }
        // The style counts only together with customFormat, and the two attributes may come in
        // either order, so this is settled after the loop. With -1 a new cell in CellAt falls back
        // to its column's style; the original attribute still goes back to the file through
        // row.attrs, when present.
        if (!customFormat)
            row.style = -1;
        int lastColumn = 0;
        for (auto cellNode : rowNode.children("c")) {
            Cell cell;
            int column = 0, cellRow = 0;
            const char* ref = cellNode.attribute("r").value();
            if (*ref != '\0') {
                // An address that names another row than the one holding the cell is refused,
                // because only the column is kept and the row part would be silently changed on
                // saving.
                if (!xlsxformula::ParseCellAddress(ref, column, cellRow) || cellRow != number) {
                    throw XlsxError("damaged cell address");
                }
            } else {
                column = lastColumn + 1;
            }
            // Columns must rise strictly within a row, as ExistingCell and CellAt find cells by
            // binary search.
            if (column <= lastColumn || column > xlsxformula::MaxColumn) {
                throw XlsxError("damaged cells");
            }
            lastColumn = column;
            cell.column = column;
            std::string otherAttrs;
            std::string type;
            for (auto attribute : cellNode.attributes()) {
                const std::string name = attribute.name();
                if (name == "r")
                    continue;
                if (name == "s") {
                    cell.style = attribute.as_int(-1);
                } else if (name == "t") {
                    type = attribute.value();
                } else {
                    otherAttrs += ' ' + name + "=\"";
                    AppendEscaped(otherAttrs, attribute.value(), true);
                    otherAttrs += '"';
                }
            }
            if (type == "s") {
                cell.type = TypeShared;
            } else if (type == "b") {
                cell.type = TypeBool;
            } else if (type == "e") {
                cell.type = TypeError;
            } else if (type == "str") {
                cell.type = TypeFormulaStr;
            } else if (type == "d") {
                cell.type = TypeDate;
            } else if (type == "inlineStr") {
                cell.type = TypeInlineRaw;
            } else {
                cell.type = TypeNumber;
            }
            if (cell.type == TypeInlineRaw) {
                // The whole "is" element is kept as XML, so that formatted runs inside the text
                // survive; SheetXml writes it back unchanged.
                cell.value = SerializeNode(cellNode.child("is"));
            } else {
                cell.value = cellNode.child_value("v");
            }
            auto f = cellNode.child("f");
            // Most cells are plain values, so the extra block is allocated only for a formula or
            // for attributes that have no field of their own.
            if (f || !otherAttrs.empty()) {
                cell.extra = std::make_unique<CellExtra>();
                cell.extra->otherAttrs = std::move(otherAttrs);
            }
            if (f) {
                auto& extra = *cell.extra;
                // A flag of its own is needed, since a cell that shares another's formula may have
                // an empty f element and still be a formula cell.
                extra.hasFormula = true;
                extra.formula = f.child_value();
                const std::string formulaType = f.attribute("t").value();
                extra.shared = formulaType == "shared";
                for (auto attribute : f.attributes()) {
                    const std::string name = attribute.name();
                    // An array's area moves with the rows, so it is kept apart from the fixed
                    // attributes, and SheetXml adds it again as "ref". The "t" attribute that
                    // marks the array stays in formulaAttrs.
                    if (name == "ref" && formulaType == "array") {
                        extra.arrayRef = attribute.value();
                        continue;
                    }
                    // The attributes of sharing are not kept for writing, because
                    // ExpandSharedFormulas gives each of these cells a full formula and a leftover
                    // index would tie them together again.
                    if (extra.shared && (name == "t" || name == "si" || name == "ref")) {
                        if (name == "si")
                            extra.sharedIndex = attribute.value();
                        if (name == "ref")
                            extra.sharedMaster = true;
                        continue;
                    }
                    extra.formulaAttrs += ' ' + name + "=\"";
                    AppendEscaped(extra.formulaAttrs, attribute.value(), true);
                    extra.formulaAttrs += '"';
                }
                ++sheet.formulaCells;
            }
            row.cells.push_back(std::move(cell));
        }
        sheet.rows.push_back(std::move(row));
    }
    while (data.first_child())
        data.remove_child(data.first_child());
    data.append_child(pugi::node_comment).set_value(kRowsMarker);
}

// Shared formulas are written out cell by cell, so that every cell carries its own formula and
// rows can be copied and moved one by one.
void XlsxWorkbook::Impl::ExpandSharedFormulas(Sheet& sheet) {
    if (sheet.formulaCells == 0)
        return;
    struct Master {
        int row, column;
        std::string formula;
    };
    // All masters are collected before any formula changes, so a member is resolved wherever its
    // master stands. If two masters carry the same index, the later one is used.
    std::map<std::string, Master> masters;
    for (auto& row : sheet.rows) {
        for (auto& cell : row.cells) {
            if (cell.HasFormula() && cell.extra->shared && cell.extra->sharedMaster) {
                masters[cell.extra->sharedIndex] =
                    Master{row.number, cell.column, cell.extra->formula};
            }
        }
    }
    for (auto& row : sheet.rows) {
        for (auto& cell : row.cells) {
            if (!cell.HasFormula() || !cell.extra->shared)
                continue;
            auto it = masters.find(cell.extra->sharedIndex);
            if (it == masters.end())
                throw XlsxError("damaged shared formula");
            // The distance from the master is passed on: for a master in C2 and a member in C5
            // that is 3 rows and 0 columns. The master itself gets 0 and 0. Stored row numbers are
            // used directly, so this must run while no shift is pending on the sheet.
            cell.extra->formula = xlsxformula::Translate(
                it->second.formula, row.number - it->second.row, cell.column - it->second.column);
            cell.extra->shared = false;
            cell.extra->sharedMaster = false;
            cell.extra->sharedIndex.clear();
        }
    }
}

// Names are compared folded, so letter case does not matter. The result is -1 for an unknown name,
// which the caller must handle before indexing, as ExistingCell and CellAt do not check the sheet
// index.
int XlsxWorkbook::Impl::SheetIndex(const std::string& name) const {
    const std::string folded = xlsxformula::Fold(name);
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        if (xlsxformula::Fold(sheets[i]->name) == folded)
            return static_cast<int>(i);
    }
    return -1;
}

// Looks a cell up without creating anything and gives null if the row or the cell is not stored.
// The pointer holds only until a cell or row is inserted.
Cell* XlsxWorkbook::Impl::ExistingCell(int sheetIndex, int row, int column) {
    Row* r = sheets[sheetIndex]->Find(row);
    if (r == nullptr)
        return nullptr;
    auto it = std::lower_bound(r->cells.begin(), r->cells.end(), column,
                               [](const Cell& cell, int c) { return cell.column < c; });
    return it != r->cells.end() && it->column == column ? &*it : nullptr;
}

// Returns the cell and creates its row and itself where needed. A reference from an earlier call
// may dangle afterwards, since both rows and cells live in vectors that move their elements on
// insertion.
Cell& XlsxWorkbook::Impl::CellAt(int sheetIndex, int row, int column) {
    if (row < 1 || row > xlsxformula::MaxRow || column < 1 || column > xlsxformula::MaxColumn) {
        throw XlsxError("outside the sheet");
    }
    Sheet& sheet = *sheets[sheetIndex];
    const std::size_t index = sheet.LowerBound(row);
    Row* found = index < sheet.rows.size() && sheet.Number(index) == row
                     ? &sheet.rows[index]
                     : &sheet.InsertRow(index, Row(), row);
    auto& cells = found->cells;
    auto it = std::lower_bound(cells.begin(), cells.end(), column,
                               [](const Cell& cell, int c) { return cell.column < c; });
    if (it == cells.end() || it->column != column) {
        Cell fresh;
        fresh.column = column;
        // A new cell looks like its row, or else like its column.
        fresh.style = found->style;
        if (fresh.style < 0) {
            // If several column ranges cover the column, the last one listed decides.
            for (const auto& cs : sheet.columnStyles) {
                if (column >= cs.min && column <= cs.max)
                    fresh.style = cs.style;
            }
        }
        it = cells.insert(it, std::move(fresh));
    }
    return *it;
}

namespace {

// The merged areas back in their element; a list emptied by the report goes, as the file
// format allows no empty one.
void WriteMerges(pugi::xml_node root, const Sheet& sheet) {
    auto element = root.child("mergeCells");
    if (!element)
        return;
    // Emptying the element first lets a sheet be written more than once without listing its areas
    // twice.
    while (element.first_child())
        element.remove_child(element.first_child());
    const std::size_t count = sheet.merges.size() + sheet.copiedMerges.size();
    if (count == 0) {
        root.remove_child(element);
        return;
    }
    for (const auto* list : {&sheet.merges, &sheet.copiedMerges}) {
        for (const auto& merge : *list) {
            element.append_child("mergeCell").append_attribute("ref").set_value(merge.ref.c_str());
        }
    }
    // The count is optional in the format, so it is corrected where the template has it and not
    // added otherwise.
    if (element.attribute("count"))
        element.attribute("count").set_value(count);
}

}  // namespace

// Builds the sheet's XML from the remaining tree and the row list. Rows are settled here, but
// formulas and copied merges are written as they stand, so ApplyPendingMoves must have run first
// or they would still point to the rows before the moves.
std::string XlsxWorkbook::Impl::SheetXml(Sheet& sheet) {
    sheet.Settle();
    auto root = sheet.doc.child("worksheet");
    WriteMerges(root, sheet);
    // Zero means that no cell has been seen yet. Rows come in order, so the first and last with
    // cells give the height, while the width has to be compared row by row. Cells in B3 and D7
    // alone give "B3:D7", and a sheet without cells keeps "A1".
    int minRow = 0, maxRow = 0, minColumn = 0, maxColumn = 0;
    for (const auto& row : sheet.rows) {
        if (row.cells.empty())
            continue;
        if (minRow == 0)
            minRow = row.number;
        maxRow = row.number;
        const int first = row.cells.front().column, last = row.cells.back().column;
        if (minColumn == 0 || first < minColumn)
            minColumn = first;
        if (last > maxColumn)
            maxColumn = last;
    }
    if (auto dimension = root.child("dimension")) {
        std::string ref = "A1";
        if (minRow != 0) {
            ref = CellAddress(minColumn, minRow);
            if (minRow != maxRow || minColumn != maxColumn) {
                ref += ":" + CellAddress(maxColumn, maxRow);
            }
        }
        dimension.attribute("ref").set_value(ref.c_str());
    }
    for (auto view : root.child("sheetViews").children("sheetView")) {
        // Exactly the active sheet is marked as selected; with several marked, Excel opens them as
        // a group and an edit in one would change them all.
        const bool selected = sheets[active].get() == &sheet;
        if (selected) {
            if (view.attribute("tabSelected")) {
                view.attribute("tabSelected").set_value("1");
            } else {
                view.append_attribute("tabSelected").set_value("1");
            }
        } else {
            view.remove_attribute("tabSelected");
        }
    }

    std::string skeleton = Serialize(sheet.doc);
    const std::string marker = std::string("<!--") + kRowsMarker + "-->";
    const auto at = skeleton.find(marker);
    if (at == std::string::npos)
        throw XlsxError("sheet skeleton");

    std::string rows;
    std::size_t estimate = 0;
    for (const auto& row : sheet.rows)
        estimate += 32 + row.cells.size() * 40;
    // Only a guess to spare repeated reallocation: 5 rows of 10 cells reserve 5 * (32 + 400) =
    // 2160 bytes, and longer content still grows the string.
    rows.reserve(estimate);
    char number[16];
    for (const auto& row : sheet.rows) {
        // The number is formatted once per row and reused in the address of each of its cells.
        // Sixteen characters are ample, as an int takes at most eleven.
        auto end = std::to_chars(number, number + sizeof number, row.number).ptr;
        const std::string_view rowText(number, static_cast<std::size_t>(end - number));
        rows += "<row r=\"";
        rows += rowText;
        rows += '"';
        rows += row.attrs;
        // A row without cells is still written, because its attributes may carry a height or a
        // hidden state.
        if (row.cells.empty()) {
            rows += "/>";
            continue;
        }
        rows += '>';
        for (const auto& cell : row.cells) {
            rows += "<c r=\"";
            rows += xlsxformula::ColumnName(cell.column);
            rows += rowText;
            rows += '"';
            if (cell.style >= 0) {
                rows += " s=\"";
                rows += std::to_string(cell.style);
                rows += '"';
            }
            switch (cell.type) {
                case TypeShared:
                    rows += " t=\"s\"";
                    break;
                case TypeBool:
                    rows += " t=\"b\"";
                    break;
                case TypeError:
                    rows += " t=\"e\"";
                    break;
                case TypeFormulaStr:
                    rows += " t=\"str\"";
                    break;
                case TypeDate:
                    rows += " t=\"d\"";
                    break;
                case TypeInlineRaw:
                case TypeInlineText:
                    // A formula's result is computed afresh; a text result is typed "str".
                    rows += cell.HasFormula() ? " t=\"str\"" : " t=\"inlineStr\"";
                    break;
                case TypeNumber:
                    break;
            }
            if (cell.extra)
                rows += cell.extra->otherAttrs;
            const bool formula = cell.HasFormula();
            const bool hasValue = !cell.value.empty();
            // A cell with neither formula nor value still matters for its style, so it is written
            // as an empty element.
            if (!formula && !hasValue) {
                rows += "/>";
                continue;
            }
            rows += '>';
            if (formula) {
                rows += "<f";
                rows += cell.extra->formulaAttrs;
                if (!cell.extra->arrayRef.empty()) {
                    rows += " ref=\"";
                    AppendEscaped(rows, cell.extra->arrayRef, true);
                    rows += '"';
                }
                rows += '>';
                AppendEscaped(rows, cell.extra->formula, false);
                rows += "</f>";
                // Cached results are left out: every formula is computed again on loading.
            } else if (cell.type == TypeInlineRaw) {
                // This value is already XML from ParseSheet; escaping it would turn its tags into
                // visible text.
                rows += cell.value;
            } else if (cell.type == TypeInlineText) {
                rows += "<is><t xml:space=\"preserve\">";
                // The text goes out as it is, so whoever fills a cell of this type must have
                // escaped it. The preserve attribute above keeps leading and trailing spaces.
                rows += cell.value;
                rows += "</t></is>";
            } else {
                rows += "<v>";
                AppendEscaped(rows, cell.value, false);
                rows += "</v>";
            }
            rows += "</c>";
        }
        rows += "</row>";
    }
    skeleton.replace(at, marker.size(), rows);
    return skeleton;
}

namespace {

// A legacy drawing is not XML as Excel writes it: the captions of form controls and notes hold
// HTML line breaks, "<br>", never closed. Each break closed where it stands makes it XML.
std::string ClosedLineBreaks(const std::string& vml) {
    std::string out;
    out.reserve(vml.size() + 64);
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = vml.find('<', at);
        // With fewer than three characters after the bracket no complete break can follow, so the
        // rest is copied and the work ends. This check also keeps the reads below within the
        // string.
        if (open == std::string::npos || open + 3 >= vml.size()) {
            out.append(vml, at, std::string::npos);
            return out;
        }
        const char next = vml[open + 3];
        // Setting bit 0x20 lowers an ASCII letter, so "<BR>" counts too. The character after the
        // name must end it, which keeps longer names that merely begin with "br" out.
        const bool lineBreak = (vml[open + 1] | 0x20) == 'b' && (vml[open + 2] | 0x20) == 'r' &&
                               (next == '>' || next == '/' || next == ' ' || next == '\t' ||
                                next == '\r' || next == '\n');
        const std::size_t close = lineBreak ? vml.find('>', open) : std::string::npos;
        // Anything that is not a break, or is one already closed, is copied up to and including
        // its bracket, and the search goes on right behind it.
        if (close == std::string::npos || vml[close - 1] == '/') {
            out.append(vml, at, open + 1 - at);
            at = open + 1;
            continue;
        }
        // For "a<br>b" the closing bracket is at 4: "a<br" is copied, "/>" added, and copying
        // resumes at "b", giving "a<br/>b". Attributes inside the tag are kept.
        out.append(vml, at, close - at);
        out += "/>";
        at = close + 1;
    }
}

// A part whose references follow the rows; one that cannot be read is kept as unreadable, so
// that rows never move under it.
std::unique_ptr<RowPart> LoadRowPart(RowPartKind kind, const std::string& name,
                                     const std::string& xml) {
    auto part = std::make_unique<RowPart>();
    part->kind = kind;
    part->part = name;
    part->readable = static_cast<bool>(part->doc.load_buffer(xml.data(), xml.size(), kParseFlags));
    // The mending is tried only after a plain load has failed, so a drawing that is proper XML is
    // never altered. The second load replaces whatever the first left in the document.
    if (!part->readable && kind == RowPartKind::LegacyDrawing) {
        const std::string mended = ClosedLineBreaks(xml);
        part->readable =
            static_cast<bool>(part->doc.load_buffer(mended.data(), mended.size(), kParseFlags));
    }
    return part;
}

}  // namespace

void XlsxWorkbook::Impl::ReadRowParts(Sheet& sheet) {
    auto relsIt = parts.find(RelsPartOf(sheet.part));
    if (relsIt == parts.end())
        return;
    pugi::xml_document rels;
    if (!rels.load_buffer(relsIt->second.data(), relsIt->second.size(), kParseFlags)) {
        // What the sheet's parts are is unknown, so none of them can be moved with its rows.
        auto part = std::make_unique<RowPart>();
        // The kind is arbitrary, as nothing looks inside an unreadable part. InsertRowCopies
        // checks readable before it changes anything and refuses with this part's name.
        part->kind = RowPartKind::Drawing;
        part->part = relsIt->first;
        part->readable = false;
        sheet.rowParts.push_back(std::move(part));
        return;
    }
    // Relationship types are matched by their last segment, since the part before it differs
    // between the transitional and strict forms of the format. The leading slash keeps "/drawing"
    // from matching a longer name that ends the same way.
    static const std::pair<const char*, RowPartKind> kinds[] = {
        {"/table", RowPartKind::Table},
        {"/comments", RowPartKind::Comments},
        {"/threadedComment", RowPartKind::ThreadedComments},
        {"/vmlDrawing", RowPartKind::LegacyDrawing},
        {"/drawing", RowPartKind::Drawing},
    };
    for (auto rel : rels.child("Relationships").children("Relationship")) {
        if (std::string(rel.attribute("TargetMode").value()) == "External")
            continue;
        const std::string type = rel.attribute("Type").value();
        for (const auto& [suffix, kind] : kinds) {
            if (!EndsWith(type, suffix))
                continue;
            const std::string name =
                ResolveTarget(DirectoryOf(sheet.part), rel.attribute("Target").value());
            // A relationship whose target is not in the package has nothing to move and is passed
            // over.
            auto it = parts.find(name);
            if (it == parts.end())
                break;
            sheet.rowParts.push_back(LoadRowPart(kind, name, it->second));
            break;
        }
    }
}

void XlsxWorkbook::Impl::ReadCharts() {
    constexpr const char* kChartType =
        "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";
    // Charts are found through the content types rather than through one sheet's relationships,
    // because a chart may take its data from any worksheet. They form one list for the workbook,
    // which InsertRowCopies goes through whichever sheet is active.
    for (auto override : contentTypes.child("Types").children("Override")) {
        if (std::string(override.attribute("ContentType").value()) != kChartType)
            continue;
        const std::string name = ResolveTarget("", override.attribute("PartName").value());
        auto it = parts.find(name);
        if (it == parts.end())
            continue;
        charts.push_back(LoadRowPart(RowPartKind::Chart, name, it->second));
    }
}
