// Row copies, and everything in the workbook that moves when rows of a worksheet move down.
//
// "Rows(k).Copy" then "Rows(k + 1).Insert", n times, leaves n copies of row k below it; every
// reference to a row below k, anywhere in the workbook, moves down by n. What moves, and when:
//
//   what                              where                           how
//   rows and cells below row k        the worksheet                   stored relative to row k
//                                                                     (Sheet), settled on saving
//   formulas, array formula areas     cells of every worksheet        on saving, all moves at once
//   merged areas of the copies        the worksheet                   on saving, all moves at once
//   the template's merged areas       the worksheet                   at once; row k's are copied
//   defined names, print areas        the workbook                    at once
//   conditional formats, validations  every worksheet (formulas),     at once; an area that ends
//                                     the worksheet (areas)           on row k grows over copies
//   hyperlinks, row page breaks,      the worksheet                   at once
//   the sheet's filter
//   tables (area, filter, sort)       table parts                     at once
//   comments, threaded comments       their parts                     at once
//   note shapes, form controls        legacy drawing (Row, Anchor,    at once
//                                     cell links and lists)
//   pictures and chart frames         drawing (from, to)              at once
//   chart series and titles           chart parts of the workbook     at once
//
// Formulas and the copies' merges grow with every record written, so a move only notes itself
// in the workbook's list; the save maps them through all moves since they were last current.
// Everything else is a fixed part of the template and moves at once. The copies of row k take
// its formulas (caught up first) as each copy reads after all n copies are in, and an array
// formula's copy keeps the array's whole width.

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "reports/XlsxModel.h"

using namespace xlsx;

namespace {

// The local part of an element's name ("x:Row" -> "Row").
bool LocalNameIs(const pugi::xml_node& node, const char* local) {
    const char* name = node.name();
    const char* colon = std::strchr(name, ':');
    return std::strcmp(colon != nullptr ? colon + 1 : name, local) == 0;
}

pugi::xml_node LocalChild(const pugi::xml_node& node, const char* local) {
    for (auto child : node.children()) {
        if (LocalNameIs(child, local))
            return child;
    }
    return {};
}

void ShiftRefAttribute(pugi::xml_node node, const char* attribute, const std::string& home,
                       const xlsxformula::Shift& shift) {
    if (auto ref = node.attribute(attribute)) {
        ref.set_value(xlsxformula::ShiftRows(ref.value(), home, shift).c_str());
    }
}

// A row index counted from 0, as the drawing parts count them.
void ShiftZeroBasedRow(pugi::xml_node node, const xlsxformula::Shift& shift) {
    if (!node)
        return;
    const int row = node.text().as_int(-1);
    if (row >= 0 && row + 1 > shift.row)
        node.text().set(row + shift.count);
}

void MoveTable(pugi::xml_node table, const std::string& home, const xlsxformula::Shift& shift) {
    ShiftRefAttribute(table, "ref", home, shift);
    ShiftRefAttribute(table.child("autoFilter"), "ref", home, shift);
    auto sort = table.child("sortState");
    if (!sort)
        sort = table.child("autoFilter").child("sortState");
    ShiftRefAttribute(sort, "ref", home, shift);
    for (auto condition : sort.children("sortCondition"))
        ShiftRefAttribute(condition, "ref", home, shift);
}

// Note shapes: the commented cell (x:Row, from 0) and the note's box (x:Anchor: column, offset,
// row, offset of its top left and bottom right corners).
void MoveNoteAnchor(pugi::xml_node anchor, const xlsxformula::Shift& shift) {
    std::vector<long> numbers;
    const std::string text = anchor.child_value();
    for (std::size_t at = 0; at <= text.size();) {
        auto comma = text.find(',', at);
        if (comma == std::string::npos)
            comma = text.size();
        numbers.push_back(std::strtol(text.substr(at, comma - at).c_str(), nullptr, 10));
        at = comma + 1;
    }
    if (numbers.size() != 8)
        return;
    for (std::size_t i : {std::size_t{2}, std::size_t{6}}) {
        if (numbers[i] + 1 > shift.row)
            numbers[i] += shift.count;
    }
    std::string moved;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        moved += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
    anchor.text().set(moved.c_str());
}

// Calls `visit` on every element of the tree with that local name, without recursion, so that a
// part nested however deeply cannot exhaust the stack.
template <class Visit>
void ForEachElement(pugi::xml_node root, const char* local, Visit visit) {
    struct Walker : pugi::xml_tree_walker {
        const char* local;
        Visit& visit;
        Walker(const char* l, Visit& v) : local(l), visit(v) {}
        bool for_each(pugi::xml_node& node) override {
            if (node.type() == pugi::node_element && LocalNameIs(node, local))
                visit(node);
            return true;
        }
    } walker(local, visit);
    root.traverse(walker);
}

// Note shapes and form controls: their cell and box, and the cells a control is linked to
// (its value, its list, its text), which follow their rows like any reference of the sheet.
void MoveShapes(pugi::xml_node root, const std::string& home, const xlsxformula::Shift& shift) {
    ForEachElement(root, "ClientData", [&](pugi::xml_node data) {
        ShiftZeroBasedRow(LocalChild(data, "Row"), shift);
        if (auto anchor = LocalChild(data, "Anchor"))
            MoveNoteAnchor(anchor, shift);
        for (const char* link : {"FmlaLink", "FmlaRange", "FmlaTxbx"}) {
            if (auto formula = LocalChild(data, link)) {
                formula.text().set(
                    xlsxformula::ShiftRows(formula.child_value(), home, shift).c_str());
            }
        }
    });
}

// Pictures and chart frames that move with their cells: "absolute" ones stay, "oneCell" ones
// move without changing their size, the others follow both corners.
void MoveDrawingAnchors(pugi::xml_node drawing, const xlsxformula::Shift& shift) {
    for (auto anchor : drawing.children()) {
        if (LocalNameIs(anchor, "absoluteAnchor"))
            continue;
        const std::string editAs = anchor.attribute("editAs").value();
        if (editAs == "absolute")
            continue;
        auto from = LocalChild(LocalChild(anchor, "from"), "row");
        auto to = LocalChild(LocalChild(anchor, "to"), "row");
        if (editAs == "oneCell" && from && from.text().as_int(-1) + 1 <= shift.row)
            continue;
        ShiftZeroBasedRow(from, shift);
        ShiftZeroBasedRow(to, shift);
    }
}

// A chart's series and titles name their cells in "c:f" elements, always with the sheet.
void MoveChartReferences(pugi::xml_node root, const xlsxformula::Shift& shift) {
    ForEachElement(root, "f", [&](pugi::xml_node formula) {
        formula.text().set(
            xlsxformula::ShiftRows(formula.child_value(), std::string(), shift).c_str());
    });
}

void MoveRowPart(RowPart& part, const std::string& home, const xlsxformula::Shift& shift) {
    auto root = part.doc.document_element();
    switch (part.kind) {
        case RowPartKind::Table:
            MoveTable(root, home, shift);
            break;
        case RowPartKind::Comments:
            for (auto comment : root.child("commentList").children("comment"))
                ShiftRefAttribute(comment, "ref", home, shift);
            break;
        case RowPartKind::ThreadedComments:
            for (auto comment : root.children("threadedComment"))
                ShiftRefAttribute(comment, "ref", home, shift);
            break;
        case RowPartKind::LegacyDrawing:
            MoveShapes(root, home, shift);
            break;
        case RowPartKind::Drawing:
            MoveDrawingAnchors(root, shift);
            break;
        case RowPartKind::Chart:
            MoveChartReferences(root, shift);
            break;
    }
    part.changed = true;
}

void ShiftRuleFormulas(pugi::xml_node node, const std::string& home,
                       const xlsxformula::Shift& shift) {
    for (auto child : node.children()) {
        const std::string name = child.name();
        if (name == "formula" || name == "formula1" || name == "formula2") {
            child.text().set(xlsxformula::ShiftRows(child.child_value(), home, shift).c_str());
        }
    }
}

// The array's area moved `rows` down, as a copy that many rows below its formula spans it.
std::string MovedArea(const std::string& ref, int rows) {
    xlsxformula::Area area;
    if (!xlsxformula::ParseArea(ref, area))
        return ref;
    std::string moved = CellAddress(area.left, area.top + rows);
    if (area.top != area.bottom || area.left != area.right)
        moved += ":" + CellAddress(area.right, area.bottom + rows);
    return moved;
}

// Where rows stand after the moves from some point on: for each worksheet, rows after `after`
// move down by `offset` (the last step whose `after` lies below the row counts).
class RowMapping {
public:
    explicit RowMapping(std::size_t sheets) : steps_(sheets) {}

    // The mapping as it was before `move`: first the move, then the later ones.
    void Precede(const RowMove& move) {
        auto& steps = steps_[static_cast<std::size_t>(move.sheet)];
        std::vector<Step> composed;
        for (const auto& step : steps) {
            if (step.after < move.row)
                composed.push_back(step);
        }
        composed.push_back({move.row, move.count + Offset(steps, move.row + 1 + move.count)});
        for (const auto& step : steps) {
            if (step.after > move.row + move.count)
                composed.push_back({step.after - move.count, step.offset + move.count});
        }
        steps = std::move(composed);
    }

    bool Identity() const {
        return std::all_of(steps_.begin(), steps_.end(),
                           [](const std::vector<Step>& steps) { return steps.empty(); });
    }

    long Map(int sheet, int row) const {
        return static_cast<long>(row) + Offset(steps_[static_cast<std::size_t>(sheet)], row);
    }

private:
    struct Step {
        int after;
        int offset;
    };
    static int Offset(const std::vector<Step>& steps, int row) {
        int offset = 0;
        for (const auto& step : steps) {
            if (step.after < row)
                offset = step.offset;
        }
        return offset;
    }
    std::vector<std::vector<Step>> steps_;
};

}  // namespace

void XlsxWorkbook::Impl::CatchUp(Sheet& sheet, CellExtra& extra) {
    for (std::size_t m = extra.moves; m < moves.size(); ++m) {
        const RowMove& move = moves[m];
        Sheet& moved = *sheets[static_cast<std::size_t>(move.sheet)];
        const xlsxformula::Shift shift{moved.folded, move.row, move.count};
        extra.formula = xlsxformula::ShiftRows(extra.formula, sheet.folded, shift);
        if (!extra.arrayRef.empty() && &moved == &sheet)
            extra.arrayRef = xlsxformula::ShiftRows(extra.arrayRef, sheet.folded, shift);
    }
    extra.moves = static_cast<std::uint32_t>(moves.size());
}

void XlsxWorkbook::Impl::ApplyPendingMoves() {
    // What waits for moves, latest first: a sweep from the last move back composes the mapping
    // of every point in the list once.
    struct Waiting {
        std::uint32_t moves;
        std::size_t sheet;
        CellExtra* cell;
        Merge* merge;
    };
    std::vector<Waiting> waiting;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        Sheet& sheet = *sheets[s];
        for (auto& row : sheet.rows) {
            for (auto& cell : row.cells) {
                if (cell.HasFormula() && cell.extra->moves < moves.size())
                    waiting.push_back({cell.extra->moves, s, cell.extra.get(), nullptr});
                if (cell.extra)
                    cell.extra->moves = 0;
            }
        }
        for (auto& merge : sheet.copiedMerges) {
            if (merge.moves < moves.size())
                waiting.push_back({merge.moves, s, nullptr, &merge});
            merge.moves = 0;
        }
    }
    std::sort(waiting.begin(), waiting.end(),
              [](const Waiting& a, const Waiting& b) { return a.moves > b.moves; });

    std::unordered_map<std::string, int> sheetIndex;
    for (std::size_t s = 0; s < sheets.size(); ++s)
        sheetIndex.emplace(sheets[s]->folded, static_cast<int>(s));
    RowMapping mapping(sheets.size());
    const xlsxformula::RowMap map = [&](const std::string& sheet, int row) -> long {
        auto it = sheetIndex.find(sheet);
        return it == sheetIndex.end() ? row : mapping.Map(it->second, row);
    };
    std::size_t next = 0;
    for (std::size_t m = moves.size(); m-- > 0;) {
        mapping.Precede(moves[m]);
        for (; next < waiting.size() && waiting[next].moves == m; ++next) {
            const Waiting& item = waiting[next];
            const std::string& home = sheets[item.sheet]->folded;
            if (item.merge != nullptr) {
                item.merge->ref = xlsxformula::MapRows(item.merge->ref, home, map);
                continue;
            }
            item.cell->formula = xlsxformula::MapRows(item.cell->formula, home, map);
            if (!item.cell->arrayRef.empty())
                item.cell->arrayRef = xlsxformula::MapRows(item.cell->arrayRef, home, map);
        }
    }
    moves.clear();
    for (auto& sheet : sheets) {
        auto& merges = sheet->copiedMerges;
        merges.erase(std::remove_if(merges.begin(), merges.end(),
                                    [](const Merge& merge) {
                                        return merge.ref.find('#') != std::string::npos;
                                    }),
                     merges.end());
    }
}

void XlsxWorkbook::Impl::InsertRowCopies(int k, int count) {
    Sheet& target = *sheets[static_cast<std::size_t>(active)];
    if (k < 1 || k > xlsxformula::MaxRow || count < 1)
        throw XlsxError("bad row");
    if (!target.rows.empty() && target.Number(target.rows.size() - 1) > k &&
        target.Number(target.rows.size() - 1) > xlsxformula::MaxRow - count) {
        throw XlsxError("rows would leave the sheet");
    }
    if (k > xlsxformula::MaxRow - count)
        throw XlsxError("rows would leave the sheet");
    for (const auto* list : {&target.rowParts, &charts}) {
        for (const auto& part : *list) {
            if (!part->readable)
                throw XlsxRowsRefused(part->part);
        }
    }
    if (moves.size() >= UINT32_MAX - 1)
        ApplyPendingMoves();

    const xlsxformula::Shift shift{target.folded, k, count};

    // The template row as it stands, before anything moves: its formulas give the copies'.
    Row* templateRow = target.Find(k);
    Row original;
    if (templateRow != nullptr) {
        for (auto& cell : templateRow->cells) {
            if (cell.HasFormula())
                CatchUp(target, *cell.extra);
        }
        original = *templateRow;
    }
    moves.push_back({active, k, count});
    const auto now = static_cast<std::uint32_t>(moves.size());

    // The rows below stay where they are stored and stand `count` further down.
    if (target.shiftedBy != 0 && target.shiftedBelow != k)
        target.Settle();
    target.shiftedFrom = target.LowerBound(k + 1);
    target.shiftedBelow = k;
    target.shiftedBy += count;

    if (templateRow != nullptr) {
        std::vector<Row> copies(static_cast<std::size_t>(count));
        for (int j = 1; j <= count; ++j) {
            Row& copy = copies[static_cast<std::size_t>(j - 1)];
            copy = original;
            copy.number = k + j - target.shiftedBy;
            for (auto& cell : copy.cells) {
                if (!cell.HasFormula())
                    continue;
                cell.extra->formula =
                    xlsxformula::CopyRowFormula(cell.extra->formula, target.folded, k, count, j);
                if (!cell.extra->arrayRef.empty())
                    cell.extra->arrayRef = MovedArea(cell.extra->arrayRef, j);
                cell.extra->moves = now;
            }
        }
        target.rows.insert(target.rows.begin() + static_cast<std::ptrdiff_t>(target.shiftedFrom),
                           std::make_move_iterator(copies.begin()),
                           std::make_move_iterator(copies.end()));
    }

    // The template's merged areas move at once; those on row k are copied with it.
    for (auto& merge : target.merges) {
        xlsxformula::Area area;
        if (xlsxformula::ParseArea(merge.ref, area) && area.top == k && area.bottom == k) {
            for (int j = 1; j <= count; ++j) {
                target.copiedMerges.push_back(
                    {CellAddress(area.left, k + j) + ":" + CellAddress(area.right, k + j), now});
            }
        }
        merge.ref = xlsxformula::ShiftRows(merge.ref, target.folded, shift);
    }

    // Conditional formats and validations: their formulas on every sheet, their areas here.
    for (auto& sheet : sheets) {
        auto sheetRoot = sheet->doc.child("worksheet");
        const bool isTarget = sheet.get() == &target;
        for (auto cf : sheetRoot.children("conditionalFormatting")) {
            if (isTarget) {
                cf.attribute("sqref").set_value(
                    xlsxformula::ShiftSqref(cf.attribute("sqref").value(), k, count).c_str());
            }
            for (auto rule : cf.children("cfRule"))
                ShiftRuleFormulas(rule, sheet->folded, shift);
        }
        for (auto dv : sheetRoot.child("dataValidations").children("dataValidation")) {
            if (isTarget) {
                dv.attribute("sqref").set_value(
                    xlsxformula::ShiftSqref(dv.attribute("sqref").value(), k, count).c_str());
            }
            ShiftRuleFormulas(dv, sheet->folded, shift);
        }
    }
    auto root = target.doc.child("worksheet");
    for (auto link : root.child("hyperlinks").children("hyperlink"))
        ShiftRefAttribute(link, "ref", target.folded, shift);
    ShiftRefAttribute(root.child("autoFilter"), "ref", target.folded, shift);
    for (auto brk : root.child("rowBreaks").children("brk")) {
        const int id = brk.attribute("id").as_int();
        if (id > k)
            brk.attribute("id").set_value(id + count);
    }
    for (auto& part : target.rowParts)
        MoveRowPart(*part, target.folded, shift);
    for (auto& chart : charts)
        MoveRowPart(*chart, target.folded, shift);

    // Defined names: one area that ends above the moved rows, or lies on another sheet, stays.
    for (auto& name : definedNames) {
        if (name.single && (name.sheetFolded != target.folded || name.bottom <= k))
            continue;
        name.node.text().set(
            xlsxformula::ShiftRows(name.node.child_value(), std::string(), shift).c_str());
        ParseName(name);
    }
}
