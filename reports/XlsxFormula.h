#pragma once
// Cell references inside formulas and areas of the spreadsheet layer: reading them, and
// rewriting them when rows move or are copied. Formulas are in the file's A1 notation (no
// leading "="). Sheet names are compared folded (FoldName), as the spreadsheet compares them.

#include <functional>
#include <string>
#include <string_view>

namespace xlsxformula {

constexpr int MaxRow = 1048576;
constexpr int MaxColumn = 16384;

std::string ColumnName(int column);  // 1 -> "A", 28 -> "AB"
// "B5" or "$B$5"; nothing else.
bool ParseCellAddress(std::string_view text, int& column, int& row);

// Case folding for names: ASCII and Cyrillic letters, so "_AG1" meets "_aG1" and "ЛИСТ1" meets
// "Лист1".
std::string Fold(std::string_view text);

struct Area {
    std::string sheet;  // as written, unquoted; empty when the text names none
    int top = 0, left = 0, bottom = 0, right = 0;
};
// "A1" or "A1:C3" ($ allowed), no sheet.
bool ParseArea(std::string_view text, Area& area);
// Exactly one sheet-qualified area: "Sheet1!$A$1", "'Лист 1'!$A$1:$B$2" (a leading "=" is
// allowed). Anything else (several areas, a formula, a constant, "#REF!") is refused.
bool ParseSingleArea(std::string_view text, Area& area);

// Rows below `row` of the sheet folded as `sheet` move down by `count`.
struct Shift {
    std::string sheet;
    int row = 0;
    int count = 0;
};
// A formula that sits on the sheet folded as `home` (empty: references without a sheet name are
// left alone, as in defined names), with its references to the moved rows moved along. A
// reference pushed off the sheet becomes "#REF!".
std::string ShiftRows(std::string_view formula, const std::string& home, const Shift& shift);

// Where each row of a folded sheet now stands after a series of row moves (may lie past the end
// of the sheet); a reference's rows are mapped end by end.
using RowMap = std::function<long(const std::string& sheet, int row)>;
// A formula that sits on the sheet folded as `home` (empty: references without a sheet name are
// left alone), its rows mapped; a reference pushed off the sheet becomes "#REF!".
std::string MapRows(std::string_view formula, const std::string& home, const RowMap& map);

// The formula of template row `row` as its copy number `copy` (1..count, standing at row + copy)
// reads after `count` copies of that row were inserted below it one at a time, each time by
// copying row `row` and inserting the copy directly below it. `home` is the sheet the row is on.
std::string CopyRowFormula(std::string_view formula, const std::string& home, int row, int count,
                           int copy);

// The formula moved by rows and columns: its relative references follow, its absolute ones stay.
std::string Translate(std::string_view formula, int rows, int columns);

// A list of areas separated by blanks (conditional formats, validations) on the sheet whose
// rows below `row` move down by `count`; an area that ends on `row` grows over the copies.
std::string ShiftSqref(std::string_view sqref, int row, int count);

}  // namespace xlsxformula
