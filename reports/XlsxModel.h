#pragma once
// The workbook in memory, shared by the files of the spreadsheet layer: the package's parts, the
// worksheets as rows of cells, the parts that refer to rows of a worksheet (tables, comments and
// their drawings, pictures), the defined names, and the row moves still to be applied.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reports/XlsxFormula.h"
#include "reports/XlsxWorkbook.h"

namespace xlsx {

// ---------------------------------------------------------------------------------------------
// Package helpers (XlsxPackage.cpp)

// The content type of a workbook's main part, which a saved workbook carries.
constexpr const char* kSheetMainType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
constexpr unsigned kParseFlags =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata;

bool EndsWith(const std::string& text, const std::string& tail);
void AppendEscaped(std::string& out, std::string_view text, bool attribute);
// A part as the spreadsheet programs write their own: the standard declaration first.
std::string Serialize(const pugi::xml_document& doc);
std::string SerializeNode(const pugi::xml_node& node);
std::string DirectoryOf(const std::string& part);
std::string ResolveTarget(const std::string& baseDirectory, const std::string& target);
std::string RelsPartOf(const std::string& part);
// The value of an attribute in any namespace prefix ("r:id", "x:id"...).
const char* PrefixedAttribute(const pugi::xml_node& node, const char* localName);

// ---------------------------------------------------------------------------------------------
// Sheet model

enum CellType : std::uint8_t {
    TypeNumber,      // <v> holds a number (or nothing)
    TypeShared,      // t="s", <v> holds a shared-string index
    TypeBool,        // t="b"
    TypeError,       // t="e"
    TypeFormulaStr,  // t="str"
    TypeDate,        // t="d", <v> holds an ISO 8601 date text
    TypeInlineRaw,   // t="inlineStr" from the template: value holds the <is> element as it stood
    TypeInlineText,  // a text written by us: value holds the text, already escaped for XML
};

// What few cells carry: a formula and attributes this model does not interpret.
struct CellExtra {
    bool hasFormula = false;
    std::string formula;       // the formula text (for a copy or a shift)
    std::string formulaAttrs;  // further attributes of <f>, already serialized
    std::string arrayRef;      // t="array": the array's area
    std::string otherAttrs;    // further attributes of <c>, already serialized
    bool shared = false;       // a member of a shared formula, until expanded on loading
    bool sharedMaster = false;
    std::string sharedIndex;
    // The formula and the array area are as they read after this many row moves of the
    // workbook; the moves after it are applied when the workbook is saved.
    std::uint32_t moves = 0;

    void DropFormula() {
        hasFormula = false;
        formula.clear();
        formulaAttrs.clear();
        arrayRef.clear();
    }
};

struct Cell {
    int column = 0;
    int style = -1;  // -1: no style attribute
    CellType type = TypeNumber;
    std::string value;
    std::unique_ptr<CellExtra> extra;

    Cell() = default;
    Cell(const Cell& other)
        : column(other.column),
          style(other.style),
          type(other.type),
          value(other.value),
          extra(other.extra ? std::make_unique<CellExtra>(*other.extra) : nullptr) {}
    Cell& operator=(const Cell& other) {
        if (this != &other) {
            column = other.column;
            style = other.style;
            type = other.type;
            value = other.value;
            extra = other.extra ? std::make_unique<CellExtra>(*other.extra) : nullptr;
        }
        return *this;
    }
    Cell(Cell&&) = default;
    Cell& operator=(Cell&&) = default;

    bool HasFormula() const { return extra && extra->hasFormula; }
    void DropFormula() {
        if (extra)
            extra->DropFormula();
    }
};

struct Row {
    int number = 0;     // as stored; see Sheet for the rows below an insertion point
    std::string attrs;  // the row's other attributes, serialized (" ht=\"15\" customHeight=\"1\"")
    int style = -1;     // the row's style when it has customFormat
    std::vector<Cell> cells;  // sorted by column
};

struct ColumnStyle {
    int min, max, style;
};

// A merged area of a worksheet, as it read after `moves` row moves of the workbook.
struct Merge {
    std::string ref;
    std::uint32_t moves = 0;
};

// A part that refers to rows of one worksheet and moves with them.
enum class RowPartKind { Table, Comments, ThreadedComments, LegacyDrawing, Drawing, Chart };
struct RowPart {
    RowPartKind kind;
    std::string part;
    pugi::xml_document doc;
    bool readable = true;  // a part that does not parse blocks every row move of its sheet
    bool changed = false;  // written back only when something in it moved
};

struct Sheet {
    std::string name;
    std::string folded;
    std::string part;
    pugi::xml_document doc;  // the worksheet without its rows and merges
    // Sorted by row number. A deque, because rows are inserted near the top (below the template
    // row) and a deque moves only the rows on the shorter side.
    std::deque<Row> rows;
    std::vector<ColumnStyle> columnStyles;
    std::vector<Merge> merges;        // the template's own, always current
    std::vector<Merge> copiedMerges;  // those of row copies, current after their `moves`
    std::vector<std::unique_ptr<RowPart>> rowParts;
    std::size_t formulaCells = 0;  // counted as the sheet is read, for the shared formulas

    // The rows below the latest insertion point keep their numbers from before the insertions
    // there, short by `shiftedBy`: copies inserted below the same row again and again then cost
    // only themselves, not a renumbering of every record written before them.
    std::size_t shiftedFrom = 0;  // index of the first row stored short
    int shiftedBelow = 0;         // that row and all after it stand below this row number
    int shiftedBy = 0;

    // Where the last lookup ended: a report writes row after row next to it, and a search from
    // the middle of a long sheet would touch rows all over the memory.
    mutable std::size_t lookupHint = 0;

    int Number(std::size_t index) const {
        return rows[index].number + (index >= shiftedFrom ? shiftedBy : 0);
    }
    std::size_t LowerBound(int number) const;  // index of the first row numbered number or more
    Row* Find(int number);
    // A new row at its place, numbered `number`.
    Row& InsertRow(std::size_t index, Row row, int number);
    // Every row gets the number it stands at.
    void Settle();
};

std::string CellAddress(int column, int row);
bool ParsePositiveInt(const char* text, int& value);

// One row move of the workbook: the rows below `row` of worksheet `sheet` moved down by `count`.
struct RowMove {
    int sheet;
    int row;
    int count;
};

}  // namespace xlsx

// =============================================================================================

struct XlsxWorkbook::Impl {
    using Sheet = xlsx::Sheet;
    using Cell = xlsx::Cell;

    std::string source;
    std::string saved;
    std::vector<std::string> order;  // part names in package order
    std::map<std::string, std::string> parts;
    std::string workbookPart;
    pugi::xml_document contentTypes, workbook, workbookRels;
    std::vector<std::unique_ptr<Sheet>> sheets;  // worksheets, in workbook order
    std::vector<std::string> allSheetNames;      // every sheet (also chart sheets), folded
    int active = 0;
    // Cell styles whose number format is text ("@"): a text written there stays a text.
    std::vector<bool> textStyles;
    // Charts refer to areas of any worksheet by sheet-qualified references.
    std::vector<std::unique_ptr<xlsx::RowPart>> charts;
    // Row moves whose effect on formulas and merges waits for the save.
    std::vector<xlsx::RowMove> moves;

    // Defined names as parsed: a report writes hundreds of thousands of cells by name, and a
    // row insertion rewrites only the names it moves.
    struct Area {
        int sheet, top, left, bottom, right;
    };
    struct Name {
        pugi::xml_node node;
        bool single = false;      // one sheet-qualified area
        std::string sheetFolded;  // its sheet, when single
        int bottom = 0;
        std::optional<Area> area;  // the area on a worksheet, when single
    };
    std::vector<Name> definedNames;
    std::unordered_map<std::string, std::size_t> nameIndex;  // folded -> workbook-level name

    // Opening (XlsxPackage.cpp, XlsxSheet.cpp, XlsxWorkbook.cpp)
    void Load(const std::string& path);
    void ReadZip(const std::string& bytes);
    void ReadStyles(const std::string& part);
    void ParseSheet(Sheet& sheet, const std::string& xml);
    void ReadRowParts(Sheet& sheet);
    void ReadCharts();
    void ExpandSharedFormulas(Sheet& sheet);
    void BuildNames();
    void ParseName(Name& name);

    bool IsTextStyle(int style) const {
        return style >= 0 && static_cast<std::size_t>(style) < textStyles.size() &&
               textStyles[static_cast<std::size_t>(style)];
    }
    int SheetIndex(const std::string& name) const;  // worksheet index or -1
    Cell& CellAt(int sheet, int row, int column);
    Cell* ExistingCell(int sheet, int row, int column);

    // Row copies (XlsxReferenceMoves.cpp)
    void InsertRowCopies(int row, int count);
    void CatchUp(Sheet& sheet, xlsx::CellExtra& extra);
    void ApplyPendingMoves();

    // Saving (XlsxSheet.cpp, XlsxPackage.cpp)
    std::string SheetXml(Sheet& sheet);
    std::string WorkbookXml();
    std::string ContentTypesXml();
    std::string WorkbookRelsXml();
    std::string ZipBytes();
    void WriteFile(const std::string& path);  // the package, whole on the disk or not at all
};
