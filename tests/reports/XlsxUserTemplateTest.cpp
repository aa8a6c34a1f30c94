// Templates a user makes with another program (openpyxl writes them here): whatever they hold
// comes out of a report whole, where a spreadsheet program opens it without repairs.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <set>
#include <sstream>
#include <string>

#include "XlsxTestSupport.h"
#include "reports/XlsxWorkbook.h"

using xlsxtest::Dump;
using xlsxtest::Fact;
using xlsxtest::Parts;
using xlsxtest::Quote;
using xlsxtest::Read;
using xlsxtest::ReadParts;
using xlsxtest::Run;
using xlsxtest::TempDir;

namespace {

// LibreOffice, where the machine has it, converts the file without complaint.
void ExpectLibreOfficeConverts(const TempDir& dir, const std::string& path) {
    if (Run("command -v soffice >/dev/null 2>&1") != 0) {
        std::printf("LibreOffice is not installed; its conversion is not checked\n");
        return;
    }
    const std::string profile = dir / "lo-profile";
    std::string output;
    const int status = Run("HOME=" + Quote(profile) + " soffice -env:UserInstallation=file://" +
                               profile + " --headless --convert-to ods --outdir " +
                               Quote(dir / "lo") + " " + Quote(path) + " 2>&1",
                           &output);
    EXPECT_EQ(0, status) << output;
    const std::string stem = std::filesystem::path(path).stem().string();
    EXPECT_TRUE(std::filesystem::exists(dir / ("lo/" + stem + ".ods"))) << output;
}

class XlsxUserTemplateTest : public ::testing::Test {
protected:
    void SetUp() override {
        user_ = dir_ / "user.xlsx";
        xlsxtest::MakeFixture("user", user_);
    }

    TempDir dir_;
    std::string user_;
};

}  // namespace

TEST_F(XlsxUserTemplateTest, EveryCellTypeKeepsItsTypeAndValue) {
    const std::string types = dir_ / "types.xlsx";
    xlsxtest::MakeFixture("types", types);
    const Parts before = ReadParts(types);
    ASSERT_TRUE(before.ok) << before.raw;
    XlsxWorkbook book(types);
    book.SaveAs(dir_ / "out.xlsx");
    const Parts after = ReadParts(dir_ / "out.xlsx");
    ASSERT_TRUE(after.ok) << after.raw;
    EXPECT_EQ(before.cells, after.cells);
    EXPECT_EQ("d\t2026-03-01T12:30:00", after.cells.at("Лист1!B1"));
}

TEST_F(XlsxUserTemplateTest, EverythingBelowAndBesideTheTemplateRowMovesWithItsCells) {
    XlsxWorkbook book(user_);
    const int row = book.Range("Tmpl").Row();
    book.InsertRowCopies(row, 3);
    book.SetCellNumber(0, 6, 2, 42);
    const std::string path = dir_ / "report.xlsx";
    book.SaveAs(path);

    const Parts parts = ReadParts(path);
    ASSERT_TRUE(parts.ok) << parts.raw;
    const std::set<std::string> expected = {
        // The table beside the row grows over the copies; the one below moves down whole.
        Fact({"TABLE", "Отчёт", "Beside", "H4:I9", "H4:I9", "True"}),
        Fact({"TABLE", "Отчёт", "Below", "A12:B14", "A12:B14", "True"}),
        Fact({"PRINT", "Отчёт", "$A$1:$I$17"}),
        // Comments and their note shapes stay with their cells.
        Fact({"COMMENT", "Отчёт", "B5"}),
        Fact({"COMMENT", "Отчёт", "A15"}),
        Fact({"NOTE", "Отчёт", "B5"}),
        Fact({"NOTE", "Отчёт", "A15"}),
        // An array formula is copied with its whole area; one below moves and grows its sum.
        Fact({"ARRAY", "Отчёт", "D5", "D5:E5", "B5:C5*10"}),
        Fact({"ARRAY", "Отчёт", "D6", "D6:E6", "B6:C6*10"}),
        Fact({"ARRAY", "Отчёт", "D7", "D7:E7", "B7:C7*10"}),
        Fact({"ARRAY", "Отчёт", "D8", "D8:E8", "B8:C8*10"}),
        Fact({"ARRAY", "Отчёт", "C17", "C17", "SUM(B5:B9*1)"}),
        // A chart below follows its cells, and so does what it shows.
        Fact({"ANCHOR", "Отчёт", "K15"}),
        Fact({"SERIES", "'Отчёт'!$B$13:$B$14"}),
    };
    EXPECT_EQ(expected, parts.facts);
    for (const char* cell : {"F5", "F6", "F7", "F8"})
        EXPECT_EQ("d\t2026-03-01T12:30:00", parts.cells.at(std::string("Отчёт!") + cell)) << cell;
    EXPECT_EQ("d\t2026-03-31T00:00:00", parts.cells.at("Отчёт!A16"));
    EXPECT_EQ("n\t42", parts.cells.at("Отчёт!B6"));
    ExpectLibreOfficeConverts(dir_, path);
}

// A part that cannot be read cannot be moved either: the rows stay rather than leave it pointing
// at the wrong cells.
TEST_F(XlsxUserTemplateTest, RowsDoNotMoveUnderAPartThatCannotBeRead) {
    const std::string broken = dir_ / "broken.xlsx";
    xlsxtest::MakeFixture("broken", broken);
    XlsxWorkbook book(broken);
    EXPECT_THROW(book.InsertRowCopies(book.Range("Tmpl").Row(), 2), XlsxError);
    book.SaveAs(dir_ / "out.xlsx");
    const Parts parts = ReadParts(dir_ / "out.xlsx");
    EXPECT_EQ(1u, parts.facts.count(Fact({"TABLE", "Отчёт", "Below", "A9:B11", "A9:B11", "True"})))
        << parts.raw;
    EXPECT_EQ(1u, parts.facts.count(Fact({"COMMENT", "Отчёт", "A12"})));
}

TEST_F(XlsxUserTemplateTest, TextsOverTheCellLimitAreCutAtIt) {
    struct Case {
        std::string text;
        int length;  // as the reader counts characters
    };
    const std::string emoji = "\xF0\x9F\x98\x80";  // two units for the spreadsheet
    const Case cases[] = {
        {std::string(32767, 'a'), 32767},
        {std::string(32768, 'a'), 32767},
        {[] {
             std::string text;
             for (int i = 0; i < 40000; ++i)
                 text += "ж";
             return text;
         }(),
         32767},
        // The last character would need two units where one is left.
        {std::string(32766, 'a') + emoji, 32766},
    };
    XlsxWorkbook book(user_);
    int row = 20;
    for (const auto& c : cases)
        book.SetCellText(0, row++, 1, c.text);
    const std::string path = dir_ / "long.xlsx";
    book.SaveAs(path);
    const Parts parts = ReadParts(path);
    ASSERT_TRUE(parts.ok) << parts.raw;
    row = 20;
    for (const auto& c : cases) {
        const std::string cell = "A" + std::to_string(row++);
        EXPECT_EQ(1u, parts.facts.count(Fact({"LENGTH", "Отчёт", cell, std::to_string(c.length)})))
            << cell;
    }
}

// Row moves wait for the save and are then applied all at once; a save after every insertion
// applies each on its own. Both must give the same workbook.
TEST_F(XlsxUserTemplateTest, MovesAppliedAtTheSaveEqualMovesAppliedOneByOne) {
    for (const char* kind : {"rows", "user"}) {
        SCOPED_TRACE(kind);
        const std::string source = dir_ / (std::string(kind) + "-template.xlsx");
        xlsxtest::MakeFixture(kind, source);
        struct Step {
            int sheet, row, count;
        };
        // The same row again, then another row of the sheet, another sheet, and back.
        std::vector<Step> steps = {{1, 5, 1}, {1, 5, 2}, {1, 3, 1}, {1, 6, 2}, {1, 6, 1}};
        if (std::string(kind) == "rows") {
            steps.insert(steps.begin() + 3, {2, 1, 2});
            steps.push_back({2, 2, 1});
        }
        XlsxWorkbook once(source), each(source);
        for (const auto& step : steps) {
            for (XlsxWorkbook* book : {&once, &each}) {
                book->SelectSheet(step.sheet);
                book->InsertRowCopies(step.row, step.count);
            }
            each.SaveAs(dir_ / "each.xlsx");
        }
        once.SaveAs(dir_ / "once.xlsx");
        const Dump a = Read(dir_ / "once.xlsx"), b = Read(dir_ / "each.xlsx");
        ASSERT_TRUE(a.ok && b.ok) << a.raw << b.raw;
        EXPECT_EQ(a.cells, b.cells);
        EXPECT_EQ(a.names, b.names);
        EXPECT_EQ(a.merges, b.merges);
        EXPECT_EQ(a.formats, b.formats);
        EXPECT_EQ(a.validations, b.validations);
        const Parts pa = ReadParts(dir_ / "once.xlsx"), pb = ReadParts(dir_ / "each.xlsx");
        EXPECT_EQ(pa.facts, pb.facts);
        EXPECT_EQ(pa.cells, pb.cells);
    }
}

// A package whose header declares far more than it holds costs only what it holds.
TEST(XlsxPackageTest, AnEntryDeclaringAHugeSizeIsRefusedWithoutTakingTheMemory) {
    TempDir dir;
    for (const char* size : {"1073741824", "209715200"}) {
        SCOPED_TRACE(size);
        const std::string path = dir / (std::string(size) + ".xlsx");
        ASSERT_EQ(0, xlsxtest::Run(Quote(xlsxtest::Python()) + " " +
                                   Quote(xlsxtest::Script("tests/reports/xlsx_fixture.py")) +
                                   " huge " + Quote(path) + " " + size));
        struct rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        EXPECT_THROW(XlsxWorkbook book(path), XlsxError);
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64L * 1024) << "kB of peak memory";
    }
}

// The bound on a package's unpacked size leaves room for any real workbook: a month of
// two-minute records (43,200 rows of 28 cells), saved and opened again.
TEST(XlsxPackageTest, AFilledMonthOfTwoMinuteRecordsOpensAgain) {
    TempDir dir;
    xlsxtest::MakeTemplates(dir.path());
    const int records = 43200;
    {
        XlsxWorkbook book(dir / "LmrDetail.xltx");
        const XlsxRange first = book.Range("_aDateSh1");
        book.InsertRowCopies(first.Row(), records - 1);
        for (int row = first.Row(); row < first.Row() + records; ++row) {
            book.SetCellText(0, row, first.Column(), "01/03/16(01:00)");
            for (int column = first.Column() + 1; column < first.Column() + 28; ++column)
                book.SetCellNumber(0, row, column, -1234.5678 - row);
        }
        book.SaveAs(dir / "filled.xlsx");
    }
    EXPECT_NO_THROW(XlsxWorkbook again(dir / "filled.xlsx"));
}
