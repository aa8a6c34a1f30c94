// References in formulas and areas: what moves when rows are inserted or copied, and what
// must not be taken for a reference.

#include "reports/XlsxFormula.h"

#include <gtest/gtest.h>

using namespace xlsxformula;

TEST(XlsxFormula, RowInsertionMovesOnlyReferencesBelowTheRowOnThatSheet) {
    // Two rows inserted below row 5 of the sheet "Data".
    const Shift shift{Fold("Data"), 5, 2};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"B6", "B8"},
        {"B5", "B5"},
        {"b6", "B8"},
        {"$B$6*B4", "$B$8*B4"},
        {"SUM(B5:B6)", "SUM(B5:B8)"},
        {"SUM(B6:B5)", "SUM(B8:B5)"},
        {"\"B6\"&B6", "\"B6\"&B8"},
        {"\"say \"\"B6\"\"\"&B6", "\"say \"\"B6\"\"\"&B8"},
        {"LOG10(B6)", "LOG10(B8)"},
        {"Other!B6+data!B6", "Other!B6+data!B8"},
        {"'Data'!B6", "'Data'!B8"},
        {"'Other sheet'!B6", "'Other sheet'!B6"},
        {"SUM(6:7)+SUM($6:$6)", "SUM(8:9)+SUM($8:$8)"},
        {"SUM(A:B)", "SUM(A:B)"},
        {"B1048575+1", "#REF!+1"},
        {"SUM(B1:B1048576)", "SUM(#REF!)"},
        {"'Data'!B1048576", "'Data'!#REF!"},
        {"_aG6+TRUE+1E6+A1B2+XFE6", "_aG6+TRUE+1E6+A1B2+XFE6"},
        {"Table1[Col6]+B6", "Table1[Col6]+B8"},
        {"#REF!+B6", "#REF!+B8"},
        {"B6 B7,B8", "B8 B9,B10"},
        {"", ""},
        // Another workbook's sheet of the same name, in its stored and its quoted form.
        {"[1]Data!B6+B6", "[1]Data!B6+B8"},
        {"SUM([1]'Data'!B6:B7)", "SUM([1]'Data'!B6:B7)"},
        {"'[Other.xlsx]Data'!B6", "'[Other.xlsx]Data'!B6"},
        {"[1]!Total+Data!B6", "[1]!Total+Data!B8"},
    };
    for (const auto& [formula, expected] : cases) {
        EXPECT_EQ(expected, ShiftRows(formula, Fold("DATA"), shift)) << formula;
    }
    // The moves applied at the save leave other workbooks alone as well.
    const RowMap down = [](const std::string& sheet, int row) -> long {
        return sheet == Fold("Data") ? row + 4 : row;
    };
    EXPECT_EQ("[1]'Data'!B31+'Data'!B35", MapRows("[1]'Data'!B31+'Data'!B31", Fold("Data"), down));
    EXPECT_EQ("[2]Data!$B$31:$B$32", MapRows("[2]Data!$B$31:$B$32", Fold("Data"), down));
    // On another sheet a reference without a sheet name is that sheet's own; in a defined name
    // there is none.
    EXPECT_EQ("B6+Data!B8", ShiftRows("B6+Data!B6", Fold("Other"), shift));
    EXPECT_EQ("B6+'Data'!$B$8", ShiftRows("B6+'Data'!$B$6", "", shift));
    // Quoted and Cyrillic sheet names, compared without regard to case.
    EXPECT_EQ("'It''s'!B8", ShiftRows("'It''s'!B6", "", Shift{Fold("IT'S"), 5, 2}));
    EXPECT_EQ("Лист1!B8+'лист1'!B8",
              ShiftRows("Лист1!B6+'лист1'!B6", "", Shift{Fold("ЛИСТ1"), 5, 2}));
}

// The second insertion makes this copy and the third pushes it down. B6 reads B8 after two
// insertions, B9 when copied one row down and B10 after the third. The absolute $B$6 follows the
// three insertions alone, to $B$9.
TEST(XlsxFormula, ACopyOfTheTemplateRowReadsAsIfCopiedAndInsertedOneAtATime) {
    // Copy 2 of 3 of row 5, standing at row 7.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"B5*2", "B7*2"},
        {"$B$5", "$B$5"},
        {"B4", "B5"},
        {"$B$4", "$B$4"},
        {"B6", "B10"},
        {"$B$6", "$B$9"},
        {"Other!B4", "Other!B5"},
        {"Other!$B$4", "Other!$B$4"},
        {"SUM(B1:B5)", "SUM(B2:B7)"},
        {"B1048576", "#REF!"},
    };
    for (const auto& [formula, expected] : cases) {
        // The numbers are the template row, the count of copies and which copy is meant.
        EXPECT_EQ(expected, CopyRowFormula(formula, Fold("Data"), 5, 3, 2)) << formula;
    }
}

// The arguments are rows, then columns. A part marked with $ stays, so moving by 1 and 1 turns B$1
// into C$1 and $B1 into $B2. Leaving the sheet at the top or left gives #REF!.
TEST(XlsxFormula, TranslationMovesRelativeReferencesOnly) {
    EXPECT_EQ("B2*10", Translate("B1*10", 1, 0));
    EXPECT_EQ("$B2+C$1+$D$1", Translate("$B1+B$1+$D$1", 1, 1));
    EXPECT_EQ("#REF!", Translate("A1", -1, 0));
    EXPECT_EQ("#REF!", Translate("A1", 0, -1));
}

// With 3 copies of row 5, an area ending on that row grows by 3, one wholly below it moves by 3
// and one above it stays. Areas in a list separated by spaces are treated one by one.
TEST(XlsxFormula, FormatAreasGrowOverTheCopiesOfTheirLastRow) {
    EXPECT_EQ("B5:B8", ShiftSqref("B5", 5, 3));
    EXPECT_EQ("A1:C8", ShiftSqref("A1:C5", 5, 3));
    EXPECT_EQ("B9:C10", ShiftSqref("B6:C7", 5, 3));
    EXPECT_EQ("A1:B4 D5:D8", ShiftSqref("A1:B4 D5", 5, 3));
}

// The accepted texts name one sheet and one cell or rectangle. Lists, functions, whole rows or
// columns and addresses off the sheet are refused.
TEST(XlsxFormula, OnlyOneSheetQualifiedAreaIsARange) {
    struct Case {
        std::string text;
        bool ok;
        std::string sheet;
        int top, left, bottom, right;
    };
    // Corners come back sorted: $C$5:$B$2 gives top 2, left 2, bottom 5, right 3. The zeros of a
    // refused text are never compared.
    const std::vector<Case> cases = {
        {"Sheet1!$A$1", true, "Sheet1", 1, 1, 1, 1},
        {"='Лист 1'!$C$5:$B$2", true, "Лист 1", 2, 2, 5, 3},
        {"'It''s'!B7", true, "It's", 7, 2, 7, 2},
        {"Лист1!XFD1048576", true, "Лист1", 1048576, 16384, 1048576, 16384},
        {"$A$1", false, "", 0, 0, 0, 0},
        {"Sheet1!$A$1,Sheet1!$B$1", false, "", 0, 0, 0, 0},
        {"SUM(Sheet1!$A$1:$A$2)", false, "", 0, 0, 0, 0},
        {"Sheet1!$A:$A", false, "", 0, 0, 0, 0},
        {"Sheet1!$1:$1", false, "", 0, 0, 0, 0},
        {"Sheet1:Sheet2!A1", false, "", 0, 0, 0, 0},
        {"Sheet1!#REF!", false, "", 0, 0, 0, 0},
        {"#REF!", false, "", 0, 0, 0, 0},
        {"42", false, "", 0, 0, 0, 0},
        {"Sheet1!A0", false, "", 0, 0, 0, 0},
        {"Sheet1!XFE1", false, "", 0, 0, 0, 0},
        {"'Unclosed!A1", false, "", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Area area;
        ASSERT_EQ(c.ok, ParseSingleArea(c.text, area)) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(c.sheet, area.sheet) << c.text;
        EXPECT_EQ(c.top, area.top) << c.text;
        EXPECT_EQ(c.left, area.left) << c.text;
        EXPECT_EQ(c.bottom, area.bottom) << c.text;
        EXPECT_EQ(c.right, area.right) << c.text;
    }
    EXPECT_EQ("лист ё abc_1", Fold("ЛИСТ Ё ABC_1"));
    // Column letters count without a zero: 28 is 26 + 2, so A followed by B.
    EXPECT_EQ("AB", ColumnName(28));
    EXPECT_EQ("XFD", ColumnName(16384));
}
