// The four report templates: every name the reports fill exists, is one cell, and stands where
// the row-copy scheme needs it; and a template filled the way the heat-meter report fills it
// reads back right.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <tuple>

#include "XlsxTestSupport.h"
#include "device/ADpv.h"
#include "device/AFileRecord.h"
#include "device/ALmr.h"
#include "device/AValueType.h"
#include "reports/AExcelMan.h"
#include "reports/XlsxFormula.h"
#include "reports/XlsxWorkbook.h"

using xlsxtest::TempDir;

namespace {

// Both ends are included and numbers are not padded: ("_aG", 1, 6) gives _aG1 to _aG6. A first
// above last gives an empty list.
std::vector<std::string> Numbered(const std::string& prefix, int first, int last) {
    std::vector<std::string> names;
    for (int i = first; i <= last; ++i)
        names.push_back(prefix + std::to_string(i));
    return names;
}

// Keeps the order, which matters for the record lists: their first name decides the row and the
// sheet the others are checked against.
void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// What one template must offer. The map's key is the worksheet number that InsertRows takes,
// counted from 1.
struct Expectation {
    std::string file;
    // Record names by worksheet: all on the row of the first name of their list.
    std::map<int, std::vector<std::string>> recordRows;
    std::vector<std::string> singleCells;  // anywhere off the template rows
};

std::vector<Expectation> Expectations() {
    std::vector<std::string> lmrSheet1{"_aDateSh1"}, lmrSheet2{"_aDateSh2"};
    Append(lmrSheet1, Numbered("_aG", 1, 6));
    Append(lmrSheet1, Numbered("_aT", 1, 4));
    Append(lmrSheet1, {"_aTx", "_aTatmo"});
    Append(lmrSheet1, Numbered("_aP", 1, 4));
    Append(lmrSheet2, Numbered("_aGm", 1, 6));
    Append(lmrSheet2, Numbered("_aE", 1, 2));
    Append(lmrSheet2, {"_aNSTime1", "_aNS1"});
    std::vector<std::string> lmrCells;
    for (int i = 1; i <= 6; ++i)
        Append(lmrCells, {"_V" + std::to_string(i), "_M" + std::to_string(i)});
    for (int i = 1; i <= 4; ++i)
        Append(lmrCells, {"_E" + std::to_string(i), "_Tr" + std::to_string(i)});
    Append(lmrCells, {"_aDevice", "_aSerialNo", "_aFirmware", "_aBeginDate", "_aEndDate", "_aG1max",
                      "_aG2max", "_aG1min", "_aG2min", "_aG3max", "_aG4max", "_aG3min", "_aG4min",
                      "_aSchm", "_Tx", "_aTypeArc", "_aCurrentTime"});
    std::vector<std::string> lmrDetailCells = lmrCells;
    Append(lmrDetailCells, {"_Device", "_SerialNo", "_Firmware"});
    // The header parameters land under their names, as the devices read them.
    // The 12-point temperature graph "tg" fills one cell per point.
    for (const auto& name : LmrHeaderParamNames) {
        if (std::string(name) == "tg")
            Append(lmrDetailCells, Numbered("_tg", 1, 12));
        else
            lmrDetailCells.push_back(std::string("_") + name);
    }

    std::vector<std::string> dpvRow{"_aDateSh1"};
    Append(dpvRow, Numbered("_aG", 1, 6));
    Append(dpvRow, Numbered("_aNSTime", 1, 4));
    Append(dpvRow, Numbered("_aP", 1, 4));
    std::vector<std::string> dpvCells;
    for (int i = 1; i <= 4; ++i)
        Append(dpvCells, {"_V" + std::to_string(i), "_Tr" + std::to_string(i)});
    std::vector<std::string> dpvDetailCells = dpvCells;
    Append(dpvDetailCells, {"_Device", "_Firmware", "_SerialNo"});
    for (const auto& name : DpvHeaderParamNames)
        dpvDetailCells.push_back(std::string("_") + name);

    return {
        {"LmrGeneral.xltx", {{1, lmrSheet1}, {2, lmrSheet2}}, lmrCells},
        {"LmrDetail.xltx",
         {{1, lmrSheet1}, {2, lmrSheet2}, {4, {"_lTime", "_lState"}}},
         lmrDetailCells},
        {"DpvGeneral.xltx", {{1, dpvRow}}, dpvCells},
        {"DpvDetail.xltx", {{1, dpvRow}}, dpvDetailCells},
    };
}

// One set of templates serves the whole suite, so a test may read them but must save under another
// name in the folder, as the two filling tests do with filled.xlsx and dpv.xlsx.
class TemplatesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempDir;
        xlsxtest::MakeTemplates(folder_->path());
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static TempDir* folder_;
};
TempDir* TemplatesTest::folder_ = nullptr;

}  // namespace

// A parameter workbook and an archive header read every header parameter of the family from
// its catalogue; whatever a sample catalogue's entry then queues must find its cell in the
// family's detailed template, or the value is lost without a word.
TEST_F(TemplatesTest, EveryValueASampleCatalogueQueuesHasItsCell) {
    struct Family {
        std::vector<std::string> catalogues;
        std::string file;
        std::set<std::string> names;
    };
    const Family families[] = {
        {{"LmrGlobals.txt", "Lmr3Globals.txt", "Lmr4Globals.txt"},
         "LmrDetail.xltx",
         {std::begin(LmrHeaderParamNames), std::end(LmrHeaderParamNames)}},
        {{"DpvGlobals.txt", "Dpv3Globals.txt", "Dpv4Globals.txt"},
         "DpvDetail.xltx",
         {std::begin(DpvHeaderParamNames), std::end(DpvHeaderParamNames)}},
    };
    for (const Family& family : families) {
        XlsxWorkbook book(*folder_ / family.file);
        for (const auto& catalogue : family.catalogues) {
            std::vector<AFileRecord> entries;
            ReadCatalogueFile(std::string(TELKORA_TEST_DIR) + "/sim/sample/" + catalogue, entries);
            int queued = 0;
            for (const AFileRecord& entry : entries) {
                if (family.names.count(entry.Name) == 0 ||
                    AValueType::PathFor(entry.TypeCode, !entry.Label.empty(), false) !=
                        AValueType::Path::Memory) {
                    continue;
                }
                const std::vector<std::uint8_t> bytes(
                    std::size_t(AValueType::MemoryBytes(entry.TypeCode)), 0);
                for (const auto& value :
                     AValueType::DecodeMemory(entry.TypeCode, bytes, entry.Mask, entry.Label)
                         .Queue) {
                    ++queued;
                    EXPECT_NO_THROW(book.Range(value.Range))
                        << family.file << " lacks " << value.Range << " of " << catalogue << " "
                        << entry.Name;
                }
            }
            EXPECT_GT(queued, 20) << catalogue;
        }
    }
}

// Looks at each template twice: the independent reader gives the package type, and XlsxWorkbook,
// the class the reports write through, resolves the names. The record rows have to be gone through
// first, since the check of the single cells needs the rows found there.
TEST_F(TemplatesTest, EveryNameTheReportsFillIsOneCellWhereTheRowCopiesNeedIt) {
    for (const Expectation& e : Expectations()) {
        SCOPED_TRACE(e.file);
        const xlsxtest::Dump dump = xlsxtest::Read(*folder_ / e.file);
        ASSERT_TRUE(dump.ok) << dump.raw;
        EXPECT_EQ("application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
                  dump.package.at("main-type"));
        XlsxWorkbook book(*folder_ / e.file);
        // Cells already taken in this file, filled by both loops below. Two names on one cell
        // would overwrite each other's values, and a name listed twice in an expectation fails
        // here as well.
        std::set<std::tuple<int, int, int>> used;
        std::map<int, int> templateRow;  // worksheet -> row
        // Checks one name and hands its range back for the row checks. A size mismatch is recorded
        // without ending the loop, so one run reports all the misplaced names.
        auto single = [&](const std::string& name) {
            const XlsxRange range = book.Range(name);
            EXPECT_EQ(1, range.Rows()) << name;
            EXPECT_EQ(1, range.Columns()) << name;
            EXPECT_TRUE(used.insert({range.Sheet(), range.Row(), range.Column()}).second)
                << name << " shares its cell";
            return range;
        };
        for (const auto& [sheet, names] : e.recordRows) {
            for (const auto& name : names) {
                XlsxRange range = book.Range(name);  // throws for a missing name
                ASSERT_NO_THROW(range = single(name));
                EXPECT_EQ(sheet, range.Sheet()) << name;
                // The first name of the list sets the row for its worksheet, and the rest must
                // match it. With _aDateSh1 in front, _aG1 to _aP4 must all stand beside the date.
                if (templateRow.count(sheet) == 0)
                    templateRow[sheet] = range.Row();
                EXPECT_EQ(templateRow[sheet], range.Row()) << name;
            }
        }
        for (const auto& name : e.singleCells) {
            ASSERT_NO_THROW(single(name)) << name;
            const XlsxRange range = book.Range(name);
            // A single value on the row that is copied for the records would be copied along with
            // it, so it must stand on another row of that sheet.
            auto row = templateRow.find(range.Sheet());
            if (row != templateRow.end()) {
                EXPECT_NE(row->second, range.Row()) << name;
            }
        }
    }
}

// The sheet a defined name's text points into: "'Лист 1'!$A$5" -> "Лист 1".
std::string SheetOf(const std::string& reference) {
    // Cuts at the last '!', so one inside a quoted sheet name stays part of the name. A text
    // without '!' is taken whole.
    std::string sheet = reference.substr(0, reference.rfind('!'));
    // Strips the outer quotes only; an apostrophe doubled inside the name stays doubled.
    if (sheet.size() >= 2 && sheet.front() == '\'' && sheet.back() == '\'')
        sheet = sheet.substr(1, sheet.size() - 2);
    return sheet;
}

// Compares the print titles, the rows repeated on each printed page, with the template row that
// the first record name points to.
TEST_F(TemplatesTest, EveryRecordSheetRepeatsTheHeadsAboveItsTemplateRowOnEveryPage) {
    // Accepts whole rows with absolute markers, such as $3:$4, and captures both row numbers. As
    // the entire text has to match, titles that also repeat columns fail.
    const std::regex absoluteRows(R"(\$(\d+):\$(\d+))");
    for (const Expectation& e : Expectations()) {
        SCOPED_TRACE(e.file);
        const xlsxtest::Dump dump = xlsxtest::Read(*folder_ / e.file);
        ASSERT_TRUE(dump.ok) << dump.raw;
        XlsxWorkbook book(*folder_ / e.file);
        for (const auto& [number, names] : e.recordRows) {
            // The print titles are keyed by sheet name while the expectations hold a number, so
            // the name is taken from the text of the first record name.
            const std::string sheet = SheetOf(dump.names.at(names.front()));
            SCOPED_TRACE(sheet);
            ASSERT_EQ(1u, dump.printTitles.count(sheet));
            std::smatch rows;
            // The match results point into this string, so it has to stay alive as long as rows is
            // used.
            const std::string& titles = dump.printTitles.at(sheet);
            ASSERT_TRUE(std::regex_match(titles, rows, absoluteRows)) << titles;
            EXPECT_LE(std::stoi(rows[1]), std::stoi(rows[2]));
            // The repeated block must end directly above the template row: for a template row 5
            // the last title row is 4. A larger number would repeat a record on every page, a
            // smaller one would drop the lowest heads.
            EXPECT_EQ(book.Range(names.front()).Row() - 1, std::stoi(rows[2]));
        }
    }
}

// Estimates the printed width of the title in A1 and compares it with the summed widths of the
// columns its merged area covers.
TEST_F(TemplatesTest, EverySheetTitleIsWideEnoughToBePrintedWhole) {
    // A merged title is clipped at its right edge, and a printed page ends at the last column in
    // use. A 14-point bold character takes well over 1.3 widths of a body digit.
    constexpr double kUnitsPerCharacter = 1.4;
    // Excel's standard column width, used for a column that has no width of its own in the file.
    constexpr double kDefaultWidth = 8.43;
    for (const Expectation& e : Expectations()) {
        SCOPED_TRACE(e.file);
        const xlsxtest::Dump dump = xlsxtest::Read(*folder_ / e.file);
        ASSERT_TRUE(dump.ok) << dump.raw;
        // Sheet names come from the cell keys, such as Sheet!A1, so a sheet is checked once it has
        // a cell in the dump.
        std::set<std::string> sheets;
        for (const auto& [cell, facts] : dump.cells)
            sheets.insert(cell.substr(0, cell.rfind('!')));
        for (const std::string& sheet : sheets) {
            SCOPED_TRACE(sheet);
            const std::string title = dump.Value(sheet + "!A1");
            std::size_t characters = 0;
            // Counts characters, not bytes, by skipping UTF-8 continuation bytes: "Лист" has 8
            // bytes and counts as 4.
            for (unsigned char c : title)
                characters += (c & 0xC0) != 0x80 ? 1 : 0;
            characters -= 2;  // the JSON quotes
            auto merge =
                std::find_if(dump.merges.begin(), dump.merges.end(),
                             [&](const std::string& m) { return m.rfind(sheet + " A1:", 0) == 0; });
            ASSERT_NE(dump.merges.end(), merge);
            int last = 0, row = 0;
            // A merge reads like "Sheet A1:F1". Skipping the sheet name and the four characters "
            // A1:" leaves the lower right corner F1, which gives last = 6.
            ASSERT_TRUE(xlsxformula::ParseCellAddress(merge->substr(sheet.size() + 4), last, row));
            double width = 0;
            for (int column = 1; column <= last; ++column) {
                auto it = dump.widths.find(sheet + " " + xlsxformula::ColumnName(column));
                width += it != dump.widths.end() ? it->second : kDefaultWidth;
            }
            // A title of 40 characters needs at least 56 units of width.
            EXPECT_GE(width, kUnitsPerCharacter * static_cast<double>(characters)) << title;
        }
    }
}

TEST_F(TemplatesTest, AHeatMeterReportFilledInBatchesReadsBackInOrder) {
    ExcelTemplatePath = *folder_ / "LmrDetail.xltx";
    AExcelMan report;
    ASSERT_TRUE(report.OpenWorkbook());
    // Two batches as the report thread writes them: rows first, then column by column, the
    // batch's last record on the template row.
    const std::vector<std::vector<int>> batches = {{1, 2, 3}, {4, 5}};
    bool rowsInserted = false;
    for (const auto& batch : batches) {
        const int n = static_cast<int>(batch.size());
        const int r = rowsInserted ? 1 : 0;
        report.InsertRows(n + r, 1, "_aDateSh1");
        report.InsertRows(n + r, 2, "_aDateSh2");
        rowsInserted = true;
        for (int i = 0; i < n; ++i) {
            const int record = batch[static_cast<std::size_t>(n - 1 - i)];
            report.WriteRangeOffset("_aDateSh1", i, "0" + std::to_string(record) + ".03.26 12:00");
            report.WriteRangeOffset("_aDateSh2", i, "0" + std::to_string(record) + ".03.26 12:00");
            report.WriteRangeOffset("_aG1", i, "000" + std::to_string(record) + ",5000");
            report.WriteRangeOffset("_aNS1", i, record == 4 ? "Нет данных" : "");
        }
    }
    report.WriteRangeText("_V1", "000123,456");
    report.WriteRangeText("_aTypeArc", "о часовых ");
    report.WriteRangeInt("_aSerialNo", 123);
    report.QueueText("_Firmware", "LMR-1 v4.17, a product text longer than any fixed field");
    report.QueueFloat("_G1dog", 12.5);
    report.InsertRows(2, 4, "_lTime");
    report.WriteRangeOffset("_lTime", 1, "05.03.26 10:00");
    report.SaveName = *folder_ / "filled.xlsx";
    report.SaveAndShow();

    const xlsxtest::Dump d = xlsxtest::Read(*folder_ / "filled.xlsx");
    ASSERT_TRUE(d.ok) << d.raw;
    const std::string sheet1 = "Расход, температура!", sheet2 = "Масса, энергия!";
    XlsxWorkbook blank(*folder_ / "LmrDetail.xltx");
    const int row = blank.Range("_aDateSh1").Row(), row2 = blank.Range("_aDateSh2").Row();
    for (int i = 0; i < 5; ++i) {
        const int record = 5 - i;  // newest handed over last, on the template row
        const std::string r = std::to_string(row + i), r2 = std::to_string(row2 + i);
        EXPECT_EQ("\"0" + std::to_string(record) + ".03.26 12:00\"", d.Value(sheet1 + "A" + r));
        EXPECT_EQ("\"0" + std::to_string(record) + ".03.26 12:00\"", d.Value(sheet2 + "A" + r2));
        EXPECT_EQ(std::to_string(record) + ".5", d.Value(sheet1 + "B" + r));
        // Every copy of the template row shows its figures and fault words as the template
        // row does.
        EXPECT_EQ("0000.0000", d.Format(sheet1 + "B" + r));
        EXPECT_EQ("left", d.Alignment(sheet2 + "K" + r2));
    }
    EXPECT_EQ("\"Нет данных\"", d.Value(sheet2 + "K" + std::to_string(row2 + 1)));
    EXPECT_EQ("123.456", d.Value("Итоги, параметры!B5"));
    EXPECT_EQ("\"о часовых \"", d.Value(sheet1 + "B2"));
    EXPECT_EQ("123", d.Value(sheet1 + "F3"));
    EXPECT_EQ("\"LMR-1 v4.17, a product text longer than any fixed field\"",
              d.Value("Итоги, параметры!B14"));
    EXPECT_EQ("12.5", d.Value("Итоги, параметры!B18"));
    EXPECT_EQ("\"05.03.26 10:00\"", d.Value("Журнал событий!A5"));
    EXPECT_EQ("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
              d.package.at("main-type"));
    ExcelTemplatePath.clear();
}

TEST_F(TemplatesTest, FlowmeterFaultMinutesAndFlowsBecomeNumbersInTheirPatterns) {
    ExcelTemplatePath = *folder_ / "DpvDetail.xltx";
    AExcelMan report;
    ASSERT_TRUE(report.OpenWorkbook());
    report.InsertRows(2, 1, "_aDateSh1");
    report.WriteRangeOffset("_aNSTime1", 0, "0022");
    report.WriteRangeOffset("_aNSTime1", 1, "Нет данных");
    report.WriteRangeOffset("_aG1", 0, "0012,5000");
    report.WriteRangeText("_Tr1", "00012,5");
    report.SaveName = *folder_ / "dpv.xlsx";
    report.SaveAndShow();
    const xlsxtest::Dump d = xlsxtest::Read(*folder_ / "dpv.xlsx");
    ASSERT_TRUE(d.ok) << d.raw;
    const int row = XlsxWorkbook(*folder_ / "DpvDetail.xltx").Range("_aDateSh1").Row();
    const std::string faults = "Архив!H" + std::to_string(row);
    // A number that can be summed, shown as the four digits the device's pattern gives.
    EXPECT_EQ("22", d.Value(faults));
    EXPECT_EQ("0000", d.Format(faults));
    EXPECT_EQ("\"Нет данных\"", d.Value("Архив!H" + std::to_string(row + 1)));
    EXPECT_EQ("0000", d.Format("Архив!H" + std::to_string(row + 1)));
    EXPECT_EQ("12.5", d.Value("Архив!B" + std::to_string(row)));
    EXPECT_EQ("0000.0000", d.Format("Архив!B" + std::to_string(row)));
    EXPECT_EQ("12.5", d.Value("Итоги, параметры!C5"));
    EXPECT_EQ("00000.0", d.Format("Итоги, параметры!C5"));
    ExcelTemplatePath.clear();
}

// The reports write their figures in fixed picture patterns and the workbook keeps them as
// numbers, so each cell's number format must give the pattern back (0002, -050.00) on screen
// and on paper.
TEST_F(TemplatesTest, EveryRecordColumnAndTotalShowsItsNumberInItsPattern) {
    const std::vector<std::pair<std::regex, std::string>> patterns{
        {std::regex("_aG[1-6]|_aGm[1-6]|_aE[12]"), "0000.0000"},
        {std::regex("_aT[1-4]|_aTx|_aTatmo"), "000.00"},
        {std::regex("_aP[1-4]"), "0.000"},
        {std::regex("_aNSTime[1-4]"), "0000"},
        {std::regex("_[VME][1-6]"), "000000.000"},
        {std::regex("_Tr[1-4]"), "00000.0"},
    };
    for (const Expectation& e : Expectations()) {
        SCOPED_TRACE(e.file);
        const xlsxtest::Dump dump = xlsxtest::Read(*folder_ / e.file);
        ASSERT_TRUE(dump.ok) << dump.raw;
        XlsxWorkbook book(*folder_ / e.file);
        std::vector<std::string> names = e.singleCells;
        for (const auto& [sheet, row] : e.recordRows)
            Append(names, row);
        std::map<std::string, int> matched;
        for (const std::string& name : names) {
            for (const auto& [pattern, format] : patterns) {
                if (!std::regex_match(name, pattern))
                    continue;
                ++matched[format];
                const XlsxRange range = book.Range(name);
                const std::string cell = SheetOf(dump.names.at(name)) + "!" +
                                         xlsxformula::ColumnName(range.Column()) +
                                         std::to_string(range.Row());
                EXPECT_EQ(format, dump.Format(cell)) << name;
            }
        }
        // Every template has flows, fault times and totals in both patterns of the totals.
        for (const char* format : {"0000.0000", "0000", "000000.000", "00000.0"})
            EXPECT_LT(0, matched[format]) << format;
    }
}

// The fault word lists the names of every state bit that is set, and nothing of it may be cut off
// on paper: the column starts it from the left and holds it whole on one line, since a row keeps
// its height when a spreadsheet program does not fit rows to their text. Capitals and digits with
// a blank after each name take over 0.8 widths of a body digit per character.
TEST_F(TemplatesTest, TheFaultWordColumnHoldsEveryStateNameOnOneLine) {
    constexpr double kUnitsPerCharacter = 0.85;
    std::size_t characters = 0;
    for (unsigned char c : StateBitsText(0xFFFFFFFFu))
        characters += (c & 0xC0) != 0x80 ? 1 : 0;
    for (const char* file : {"LmrGeneral.xltx", "LmrDetail.xltx"}) {
        SCOPED_TRACE(file);
        const xlsxtest::Dump dump = xlsxtest::Read(*folder_ / file);
        ASSERT_TRUE(dump.ok) << dump.raw;
        const XlsxRange range = XlsxWorkbook(*folder_ / file).Range("_aNS1");
        const std::string sheet = SheetOf(dump.names.at("_aNS1"));
        const std::string column = xlsxformula::ColumnName(range.Column());
        const std::string cell = sheet + "!" + column + std::to_string(range.Row());
        EXPECT_EQ("left", dump.Alignment(cell));
        ASSERT_EQ(1u, dump.widths.count(sheet + " " + column));
        EXPECT_GE(dump.widths.at(sheet + " " + column),
                  kUnitsPerCharacter * static_cast<double>(characters));
    }
}

// A parameter table runs over several printed pages; each of them starts with its head.
TEST_F(TemplatesTest, TheParameterTableRepeatsItsHeadOnEveryPage) {
    const std::vector<std::pair<std::string, std::string>> tables{
        {"LmrDetail.xltx", std::string("_") + LmrHeaderParamNames[0]},
        {"DpvDetail.xltx", std::string("_") + DpvHeaderParamNames[0]},
    };
    for (const auto& [file, first] : tables) {
        SCOPED_TRACE(file);
        const xlsxtest::Dump dump = xlsxtest::Read(*folder_ / file);
        ASSERT_TRUE(dump.ok) << dump.raw;
        const std::string sheet = SheetOf(dump.names.at(first));
        const int head = XlsxWorkbook(*folder_ / file).Range(first).Row() - 1;
        ASSERT_EQ(1u, dump.printTitles.count(sheet)) << sheet;
        EXPECT_EQ("$" + std::to_string(head) + ":$" + std::to_string(head),
                  dump.printTitles.at(sheet));
    }
}
