// The spreadsheet layer against workbooks read back by an independent reader (openpyxl).

#include "reports/XlsxWorkbook.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>

#include "XlsxTestSupport.h"
#include "platform/NumberText.h"
#include "sim/FullDisk.h"
#include "sim/OtherUser.h"

using xlsxtest::Dump;
using xlsxtest::Read;
using xlsxtest::TempDir;

namespace {

// Changes the decimal separator for one scope. The old one is read in the initializer list, before
// the constructor body sets the new one, and the destructor puts it back, so an exception or an
// early return cannot leak it into later tests.
class SeparatorGuard {
public:
    explicit SeparatorGuard(char separator) : saved_(platform::DecimalSeparator()) {
        platform::SetDecimalSeparator(separator);
    }
    ~SeparatorGuard() { platform::SetDecimalSeparator(saved_); }

private:
    char saved_;
};

// Reads in binary so that workbooks compare byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class XlsxWorkbookTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so each test works on a rows.xlsx made for
    // it alone.
    void SetUp() override {
        rows_ = dir_ / "rows.xlsx";
        xlsxtest::MakeFixture("rows", rows_);
    }
    // Saves and reads back in one step. The check is EXPECT because ASSERT may stand only in
    // functions returning void, so a dump that failed to read is still returned and the caller's
    // own checks run on it.
    Dump SaveAndRead(XlsxWorkbook& book, const std::string& name = "out.xlsx") {
        book.SaveAs(dir_ / name);
        Dump dump = Read(dir_ / name);
        EXPECT_TRUE(dump.ok) << dump.raw;
        return dump;
    }

    TempDir dir_;
    std::string rows_;
};

}  // namespace

TEST_F(XlsxWorkbookTest, TextsBecomeNumbersOnlyWhenPlainDecimalsOfTheLocale) {
    struct Case {
        char separator;
        std::string text;
        std::string type;   // as the reader sees the cell: n number, s text
        std::string value;  // JSON
    };
    // The expected value is JSON, so text carries its quotes and a number does not. Numbers come
    // back normalised: "-050,00" loses its extra zeros and reads -50. The same "12,5" is a number
    // under ',' and text under '.'.
    const std::vector<Case> cases = {
        {',', "12,5", "n", "12.5"},
        {',', "-050,00", "n", "-50"},
        {',', "0002", "n", "2"},
        {',', "+3", "n", "3"},
        {',', "7,", "n", "7"},
        {',', ",5", "n", "0.5"},
        {',', "12.5", "s", "\"12.5\""},
        {',', "1,2,3", "s", "\"1,2,3\""},
        {',', " 5", "s", "\" 5\""},
        {',', "5 ", "s", "\"5 \""},
        {',', "1e5", "s", "\"1e5\""},
        {',', "-", "s", "\"-\""},
        {',', ",", "s", "\",\""},
        {',', "Нет данных", "s", "\"Нет данных\""},
        {',', "  два  пробела ", "s", "\"  два  пробела \""},
        {'.', "12.5", "n", "12.5"},
        {'.', "12,5", "s", "\"12,5\""},
    };
    XlsxWorkbook book(rows_);
    const XlsxRange start = book.Range("Quoted");  // 'It''s'!A1
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The guard ends with each pass and the save comes after the loop, so the text must be
        // judged inside SetValue, under the separator in force at that moment.
        SeparatorGuard guard(cases[i].separator);
        // From A1, an offset of 10 + i lands in row 11 + i: case 0 goes to A11, which is the cell
        // the second loop reads.
        start.Offset(static_cast<int>(10 + i)).SetValue(cases[i].text);
    }
    const Dump dump = SaveAndRead(book);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string cell = "It's!A" + std::to_string(11 + i);
        EXPECT_EQ(cases[i].type, dump.Type(cell)) << cases[i].text;
        EXPECT_EQ(cases[i].value, dump.Value(cell)) << cases[i].text;
    }
}

TEST_F(XlsxWorkbookTest, ValuesReplaceTheTemplateContentAndKeepItsStyle) {
    XlsxWorkbook book(rows_);
    const std::string style = "0.00|True|00FFFF00";
    // The smallest int32 is spelled as a subtraction because 2147483648 does not fit an int before
    // the minus is applied. Tmpl is B5, so offset 1 is B6 and offset -1 is B4.
    book.Range("Tmpl").Offset(1).SetValue(std::int32_t{-2147483647 - 1});
    book.Range("TMPL").Offset(-1).SetValue(0.1);
    // An empty text empties the cell: the reader reports null, not a text of length zero.
    book.Range("Above").SetValue(std::string());  // B3 held 7
    book.Range("MiXed").SetValue(std::string("текст"));
    book.Range("Total").SetValue(1e300);  // a formula cell becomes a number
    // Area spans A5:B5, and one SetValue fills both cells. It therefore overlaps Tmpl, whose cell
    // B5 now holds "x".
    book.Range("Area").SetValue(std::string("x"));
    // NaN and infinity have no form as a cell number. The refused calls must also leave B5 alone,
    // which the later check for "x" in B5 confirms.
    EXPECT_THROW(book.Range("Tmpl").SetValue(std::numeric_limits<double>::quiet_NaN()), XlsxError);
    EXPECT_THROW(book.Range("Tmpl").SetValue(INFINITY), XlsxError);
    // Five rows above row 5 would be row 0, and rows count from 1.
    EXPECT_THROW(book.Range("Tmpl").Offset(-5), XlsxError);

    const Dump dump = SaveAndRead(book);
    EXPECT_EQ("\"x\"", dump.Value("Данные!A5"));
    EXPECT_EQ("\"x\"", dump.Value("Данные!B5"));  // the area's second cell, still styled
    EXPECT_EQ(style, dump.Style("Данные!B5"));
    EXPECT_EQ("-2147483648", dump.Value("Данные!B6"));
    EXPECT_EQ("0.1", dump.Value("Данные!B4"));
    EXPECT_EQ("null", dump.Value("Данные!B3"));
    EXPECT_EQ("\"текст\"", dump.Value("Данные!A1"));
    EXPECT_EQ("n", dump.Type("Данные!B7"));
    EXPECT_EQ("1e+300", dump.Value("Данные!B7"));
}

TEST_F(XlsxWorkbookTest, DeviceTextsCannotBreakTheFile) {
    // SpreadsheetML spells characters that XML cannot carry as _xHHHH_, so text that already looks
    // like "_x0041_" must come back as typed and not as "A". The NUL is appended as a counted
    // string, since a plain literal would end there. Each byte outside a complete UTF-8 sequence
    // turns into one U+FFFD: the cut-off \xe2\x82 gives two.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<a & b> \"q\" 'x' ]]>", "\"<a & b> \\\"q\\\" 'x' ]]>\""},
        {"строка\r\nвторая\tтаб", "\"строка\\r\\nвторая\\tтаб\""},
        {std::string("\x01\x1f\x7f", 3) + std::string(1, '\0') + "z",
         "\"\\u0001\\u001f\x7f\\u0000z\""},
        {"_x0041_ stays", "\"_x0041_ stays\""},
        {"_x0041\x01 too", "\"_x0041\\u0001 too\""},
        {"bad \xff\xc3 tail \xe2\x82",
         "\"bad \xef\xbf\xbd\xef\xbf\xbd tail \xef\xbf\xbd\xef\xbf\xbd\""},
    };
    XlsxWorkbook book(rows_);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        book.Range("Quoted").Offset(static_cast<int>(i + 1)).SetValue(cases[i].first);
    }
    const Dump dump = SaveAndRead(book);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].second, dump.Value("It's!A" + std::to_string(i + 2))) << i;
    }
}

TEST_F(XlsxWorkbookTest, NamesResolveToOneAreaWithoutRegardToCase) {
    XlsxWorkbook book(rows_);
    const XlsxRange quoted = book.Range("QUOTED");
    // Sheets, rows and columns all count from 1, so 2 is the second sheet.
    EXPECT_EQ(2, quoted.Sheet());
    EXPECT_EQ(1, quoted.Row());
    const XlsxRange area = book.Range("area");
    EXPECT_EQ(5, area.Row());
    EXPECT_EQ(1, area.Column());
    EXPECT_EQ(2, area.Columns());
    // These names must raise XlsxError instead of resolving to some cell, since callers write
    // through whatever range they get.
    for (const char* bad : {"Two", "Formula", "Gone", "Const", "LocalOnly", "Missing", ""}) {
        EXPECT_THROW(book.Range(bad), XlsxError) << bad;
    }

    const std::string shared = dir_ / "shared.xlsx";
    xlsxtest::MakeFixture("shared", shared);
    XlsxWorkbook cyrillic(shared);
    EXPECT_EQ(2, cyrillic.Range("cell").Row());
    EXPECT_EQ(3, cyrillic.Range("cell").Column());
}

TEST_F(XlsxWorkbookTest, OpenFailsForAnythingButASpreadsheetPackage) {
    const std::string text = dir_ / "text.xlsx";
    std::ofstream(text) << "not a zip";
    const std::string folder = dir_ / "folder.xlsx";
    std::filesystem::create_directory(folder);
    const std::string big = dir_ / "big.xlsx";
    std::filesystem::copy_file(rows_, big);
    // Growing a valid workbook to one byte past the limit leaves size as the reason under test.
    std::filesystem::resize_file(big, XlsxWorkbook::MaxPackageSize + 1);
    // A zip archive that is no spreadsheet, and one whose main part is a document of another kind.
    const std::string plainZip = dir_ / "plain.zip";
    const std::string document = dir_ / "document.xlsx";
    // The arguments are the plain zip, the altered copy and the source workbook, in that order.
    // The altered copy keeps all entries and differs in the content type declared for its main
    // part, so finding the usual parts in the archive is not enough to accept it. ASSERT matters
    // here: if the script failed, the files might not exist and opening them would throw for the
    // wrong reason.
    ASSERT_EQ(0, xlsxtest::Run(
                     xlsxtest::Quote(xlsxtest::Python()) + " -c " +
                     xlsxtest::Quote(
                         "import zipfile,sys\n"
                         "zipfile.ZipFile(sys.argv[1],'w').writestr('a.txt','x')\n"
                         "src=zipfile.ZipFile(sys.argv[3])\n"
                         "out=zipfile.ZipFile(sys.argv[2],'w')\n"
                         "for n in src.namelist():\n"
                         "  d=src.read(n)\n"
                         "  if n=='[Content_Types].xml': d=d.replace(b'spreadsheetml.sheet.main',"
                         "b'wordprocessingml.document.main')\n"
                         "  out.writestr(n,d)\n"
                         "out.close()\n") +
                     " " + xlsxtest::Quote(plainZip) + " " + xlsxtest::Quote(document) + " " +
                     xlsxtest::Quote(rows_)));
    for (const std::string& path : {std::string(dir_ / "missing.xlsx"), std::string(), text, folder,
                                    big, plainZip, document}) {
        // The braces are needed: XlsxWorkbook(path) as a statement would declare a new variable
        // called path instead of opening the file.
        EXPECT_THROW(XlsxWorkbook{path}, XlsxError) << path;
    }
    // Root may read a file whatever its mode, so mode 0 proves something only for other users.
    if (::geteuid() != 0) {
        const std::string locked = dir_ / "locked.xlsx";
        std::filesystem::copy_file(rows_, locked);
        ::chmod(locked.c_str(), 0);
        EXPECT_THROW(XlsxWorkbook{locked}, XlsxError);
    }
}

TEST_F(XlsxWorkbookTest, RowCopiesCarryTheRowAndMoveEveryReferenceBelowIt) {
    XlsxWorkbook book(rows_);
    book.SelectSheet(1);
    // Row 5 stays and its three copies become rows 6 to 8. What lay below moves by three: the
    // spacer row goes from 6 to 9 and the totals from 7 to 10.
    book.InsertRowCopies(book.Range("Tmpl").Row(), 3);
    const Dump d = SaveAndRead(book);

    for (int row = 5; row <= 8; ++row) {
        const std::string r = std::to_string(row);
        SCOPED_TRACE(row);
        EXPECT_EQ("\"шаблон\"", d.Value("Данные!A" + r));
        EXPECT_EQ("10", d.Value("Данные!B" + r));
        EXPECT_EQ("0.00|True|00FFFF00", d.Style("Данные!B" + r));
        EXPECT_EQ("\"=B" + r + "*2\"", d.Value("Данные!C" + r));  // its own row
        EXPECT_EQ(1u, d.merges.count("Данные E" + r + ":F" + r));
        EXPECT_EQ("20.0", d.heights.at("Данные " + r));
    }
    // The row above the template row stays where the template row's formula points; a
    // reference below follows the rows that moved.
    EXPECT_EQ("\"=$B$3+B4\"", d.Value("Данные!D5"));
    // In the first copy the relative B4 becomes B5, while the absolute $B$3 stays as it is.
    EXPECT_EQ("\"=$B$3+B5\"", d.Value("Данные!D6"));
    EXPECT_EQ("\"=B9\"", d.Value("Данные!G5"));
    // Below: the spacer row, then the totals, which now cover the copies.
    EXPECT_EQ("1", d.Value("Данные!B9"));
    EXPECT_EQ("\"Итого\"", d.Value("Данные!A10"));
    // The end of the sum moved with the spacer row from B6 to B9 while its start stayed at B5, so
    // the copies fall inside the range.
    EXPECT_EQ("\"=SUM(B5:B9)\"", d.Value("Данные!B10"));
    EXPECT_EQ("\"=B10+$B$3\"", d.Value("Данные!C10"));
    EXPECT_EQ("null", d.Value("Данные!A9"));
    EXPECT_EQ("A1:G10", d.dimensions.at("Данные"));
    // Another sheet, the names, the formats and validations of the row.
    EXPECT_EQ("\"='Данные'!B10\"", d.Value("It's!A1"));
    EXPECT_EQ("\"='Данные'!B3\"", d.Value("It's!A2"));
    EXPECT_EQ("\"=SUM('Данные'!B5:B9)\"", d.Value("It's!A3"));
    EXPECT_EQ("'Данные'!$B$10", d.names.at("Total"));
    EXPECT_EQ("'Данные'!$B$5", d.names.at("Tmpl"));
    EXPECT_EQ("'Данные'!$B$3", d.names.at("Above"));
    // The row's conditional format and validation are widened over the copies, one range B5:B8
    // instead of four separate entries.
    EXPECT_EQ(1u, d.formats.count("Данные B5:B8"));
    EXPECT_EQ(1u, d.validations.count("Данные B5:B8"));
    // The open workbook has to keep its own view of the names current too, because callers go on
    // using Range after inserting rows.
    EXPECT_EQ(10, book.Range("total").Row());
    // A saved workbook is computed afresh when it is opened.
    EXPECT_EQ("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
              d.package.at("main-type"));
    EXPECT_EQ("True", d.package.at("full-calc"));
}

TEST_F(XlsxWorkbookTest, ManyCopiesAtOnceEqualOneCopyAtATime) {
    XlsxWorkbook batch(rows_);
    XlsxWorkbook single(rows_);
    // No sheet has been selected yet, so this works on the first one. The four single calls each
    // put a copy directly under row 5 and push the earlier copies down; together they define what
    // the batch call must produce.
    batch.InsertRowCopies(5, 4);
    for (int i = 0; i < 4; ++i)
        single.InsertRowCopies(5, 1);
    // Also a row whose copies reach past other rows' references, on the second sheet.
    for (XlsxWorkbook* book : {&batch, &single}) {
        book->SelectSheet(2);
    }
    batch.InsertRowCopies(1, 2);
    single.InsertRowCopies(1, 1);
    single.InsertRowCopies(1, 1);
    const Dump a = SaveAndRead(batch, "batch.xlsx");
    const Dump b = SaveAndRead(single, "single.xlsx");
    EXPECT_EQ(a.cells, b.cells);
    EXPECT_EQ(a.names, b.names);
    EXPECT_EQ(a.merges, b.merges);
    EXPECT_EQ(a.formats, b.formats);
    EXPECT_EQ(a.validations, b.validations);
    EXPECT_EQ(a.heights, b.heights);
    // The copies of a row on another sheet refer one row further down, as copied cells do.
    EXPECT_EQ("\"='Данные'!B11\"", a.Value("It's!A1"));
    // Total is now in row 11, so A1 refers to B11 and its first copy to B12. The second single
    // call puts another copy in row 2 and pushes the first to row 3, where its reference to the
    // other sheet stays B12. A2 and A3 thus both name B12, and the batch call must not count on to
    // B13.
    EXPECT_EQ("\"='Данные'!B12\"", a.Value("It's!A3"));
}

TEST_F(XlsxWorkbookTest, SharedFormulasAreWrittenOutBeforeRowsMove) {
    const std::string shared = dir_ / "shared.xlsx";
    xlsxtest::MakeFixture("shared", shared);
    XlsxWorkbook book(shared);
    book.InsertRowCopies(2, 2);
    // C2 turns into a plain number after the move, while C1 and C3 to C6 must keep complete
    // formulas of their own. Old rows 3 and 4 are now rows 5 and 6.
    book.Range("Cell").SetValue(std::string("5"));  // C2, part of the shared formula before
    const Dump d = SaveAndRead(book);
    EXPECT_EQ("\"=B1*10\"", d.Value("Лист1!C1"));
    EXPECT_EQ("5", d.Value("Лист1!C2"));
    EXPECT_EQ("\"=B3*10\"", d.Value("Лист1!C3"));
    EXPECT_EQ("\"=B4*10\"", d.Value("Лист1!C4"));
    EXPECT_EQ("\"=B5*10\"", d.Value("Лист1!C5"));
    EXPECT_EQ("\"=B6*10\"", d.Value("Лист1!C6"));
    EXPECT_EQ("4", d.Value("Лист1!B6"));
    EXPECT_EQ("\"общая строка\"", d.Value("Лист1!A1"));
    EXPECT_EQ("\"жирный текст\"", d.Value("Лист1!D1"));
    // The calculation chain lists formula cells by address. Rows have moved and C2 holds no
    // formula any more, so the part is dropped and a full calculation requested instead.
    EXPECT_EQ("False", d.package.at("calc-chain"));
    EXPECT_EQ("True", d.package.at("full-calc"));
    EXPECT_EQ("Лист1!$C$2", d.names.at("Cell"));
}

TEST_F(XlsxWorkbookTest, RowsCannotBePushedOffTheSheet) {
    XlsxWorkbook book(rows_);
    // A sheet has 1048576 rows, so that many copies cannot fit below row 5. The limit must be
    // checked before any row moves, or the workbook would be left half changed.
    EXPECT_THROW(book.InsertRowCopies(5, 1048576), XlsxError);
    EXPECT_THROW(book.InsertRowCopies(0, 1), XlsxError);
    EXPECT_THROW(book.SelectSheet(3), XlsxError);
    EXPECT_THROW(book.SelectSheet(0), XlsxError);
    EXPECT_EQ(7, book.Range("Total").Row());  // nothing moved
}

TEST_F(XlsxWorkbookTest, SaveIsAtomicAndNeverTouchesTheTemplate) {
    const std::string before = Slurp(rows_);
    XlsxWorkbook book(rows_);
    book.Range("Tmpl").SetValue(std::string("99"));
    EXPECT_THROW(book.SaveAs(rows_), XlsxError);
    EXPECT_THROW(book.SaveAs(dir_ / "no/such/folder.xlsx"), XlsxError);
    // SavedPath stays empty until a save succeeds; Show relies on it to tell a saved workbook from
    // an unsaved one.
    EXPECT_TRUE(book.SavedPath().empty());

    const std::string target = dir_ / "report.xlsx";
    // The temporary stream closes at the end of the statement, so the old content is on disk
    // before SaveAs runs.
    std::ofstream(target) << "an older report";
    book.SaveAs(target);
    EXPECT_EQ(target, book.SavedPath());
    EXPECT_EQ(before, Slurp(rows_));
    // The exact listing also shows that neither the failed saves nor the good one left a working
    // file behind.
    EXPECT_EQ((std::vector<std::string>{"report.xlsx", "rows.xlsx"}), dir_.Files());
    const Dump d = Read(target);
    ASSERT_TRUE(d.ok) << d.raw;
    EXPECT_EQ("99", d.Value("Данные!B5"));

    // The saved workbook opens again, and a template (.xltx) saves as a workbook.
    XlsxWorkbook again(target);
    EXPECT_EQ("99", Read(target).Value("Данные!B5"));
}

// A workbook saved over an older one is still the file its user had: its mode, owner and group, the
// link it is reached by, and a folder that takes no new file; a full disk leaves the older one.
TEST_F(XlsxWorkbookTest, SaveOverAnOlderWorkbookKeepsWhatItsUserHad) {
    namespace fs = std::filesystem;
    XlsxWorkbook book(rows_);
    book.Range("Tmpl").SetValue(std::string("99"));
    const auto savedValue = [](const std::string& path) { return Read(path).Value("Данные!B5"); };

    const std::string report = dir_ / "report.xlsx";
    std::ofstream(report) << "an older report";
    ASSERT_EQ(::chmod(report.c_str(), 0600), 0);
    // As root the file is given to another user, so a replacement created by this process would
    // show the wrong owner. Otherwise the chown names the caller's own ids and is permitted.
    const uid_t owner = sim::CanActAsOtherUser() ? sim::kOtherUid : ::geteuid();
    const gid_t group = sim::CanActAsOtherUser() ? sim::kOtherGid : ::getegid();
    ASSERT_EQ(::chown(report.c_str(), owner, group), 0);
    book.SaveAs(report);
    struct stat st {};
    ASSERT_EQ(::stat(report.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ("99", savedValue(report));

    const std::string link = dir_ / "latest.xlsx";
    // The link target is relative and resolves from the link's own folder. The old text is then
    // written back, so the "99" read from the report proves that this save went through the link.
    fs::create_symlink("report.xlsx", link);
    std::ofstream(report, std::ios::trunc) << "an older report";
    book.SaveAs(link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ("99", savedValue(report));

    {
        std::ofstream(report, std::ios::trunc) << "an older report";
        // Writing over the 15 old bytes in place would have room for 15 + 1000 bytes, a new file
        // for 1000; the workbook needs more either way. The block ends the shortage before the
        // later saves.
        sim::FullDisk disk(1000);
        EXPECT_THROW(book.SaveAs(report), XlsxError);
    }
    EXPECT_TRUE(Slurp(report) == "an older report");
    EXPECT_EQ((std::vector<std::string>{"latest.xlsx", "report.xlsx", "rows.xlsx"}), dir_.Files());

    // With mode 0555 the folder accepts no new file, so writing a temporary file beside the report
    // and renaming it cannot work. The report itself is still writable for its owner, whom the
    // child process becomes.
    ASSERT_EQ(::chown(dir_.path().c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
    // The save runs in a forked child, so its effect is seen through the file. An exception there
    // comes back as text, which makes the empty result below mean success.
    const auto result = sim::RunAsOrdinaryUser([&] {
        book.SaveAs(report);
        return std::string();
    });
    ::chmod(dir_.path().c_str(), 0755);
    // Checked after the folder is writable again, because a failed ASSERT leaves the test at once.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ("", *result);
    EXPECT_EQ("99", savedValue(report));
    EXPECT_EQ((std::vector<std::string>{"latest.xlsx", "report.xlsx", "rows.xlsx"}), dir_.Files());
}

TEST_F(XlsxWorkbookTest, ShowSavesAnUnsavedWorkbookUnderAFreshNameBesideTheTemplate) {
    std::vector<std::string> shown;
    // The hook records the paths that would have been shown, so the test can compare them with
    // what Show returns.
    const ShowWorkbookHook previous =
        SetShowWorkbookHook([&](const std::string& path) { shown.push_back(path); });

    // A fresh name is free: an existing file of that name gets "-2" after it.
    XlsxWorkbook book(rows_);
    std::string first, second;
    // The name holds the time to the second. If the clock ticks between the two calls, the second
    // name has a new time and no "-2", so the pair is tried again. Dropping 5 characters removes
    // ".xlsx" before the stems are compared.
    for (int attempt = 0; attempt < 3; ++attempt) {
        first = book.FreshSaveName();
        std::ofstream(first) << "taken";
        second = book.FreshSaveName();
        std::filesystem::remove(first);
        if (second.substr(0, first.size() - 5) == first.substr(0, first.size() - 5))
            break;
    }
    EXPECT_EQ(first.substr(0, first.size() - 5) + "-2.xlsx", second);
    EXPECT_TRUE(std::regex_match(first, std::regex(dir_.path() + "/rows-\\d{8}-\\d{6}\\.xlsx")))
        << first;

    const std::string path = book.Show();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(path, shown[0]);
    EXPECT_EQ(path, book.SavedPath());
    // The numeric suffix is optional because it depends on whether the name for that second is
    // already taken.
    EXPECT_TRUE(
        std::regex_match(path, std::regex(dir_.path() + "/rows-\\d{8}-\\d{6}(-\\d+)?\\.xlsx")))
        << path;
    EXPECT_TRUE(Read(path).ok);

    // A saved workbook is shown from its file.
    XlsxWorkbook saved(rows_);
    saved.SaveAs(dir_ / "named.xlsx");
    EXPECT_EQ(dir_ / "named.xlsx", saved.Show());
    EXPECT_EQ(dir_ / "named.xlsx", shown.back());
    SetShowWorkbookHook(previous);
}
