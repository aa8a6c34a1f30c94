// Fills the heat meter's detailed template with a month of two-minute records (21,600 rows of 28
// cells) the way the report thread does: per batch one row insertion per sheet, then column by
// column through the named ranges. Beside it, libxlsxwriter writes the same cells into a new
// file. Then a template with five formulas in its template row takes one record per batch, for
// 10,800, 21,600 and 43,200 records: the cost per record must not grow with the rows written.
// Each run happens in a child process of its own, so that its peak memory is its own.
//
//     xlsx_bench [LmrDetail.xltx] [batch size]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/NumberText.h"
#include "platform/ProgramFolder.h"
#include "reports/AExcelMan.h"

#ifdef TELKORA_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

namespace {

// Thirty days of 720 two-minute records each: 30 * 720 = 21600.
constexpr int kRecords = 21600;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The texts of record i, in the order of the heat-meter columns.
struct RecordTexts {
    std::string date;
    std::vector<std::string> sheet1;  // 16 values after the date
    std::vector<std::string> sheet2;  // 10 values after the date
};

// The values depend on i alone apart from the number format in force, so separate child processes
// build the same data. The order in which values are pushed is a contract: position c must match
// name c in Sheet1Columns() or Sheet2Columns().
RecordTexts MakeRecord(int i) {
    RecordTexts r;
    char date[32];
    // Two minutes a record. The day wraps after 28, so record 20160 (40320 minutes, day index 28)
    // is dated 01.03.26 00:00 again, like record 0. The dates are therefore not unique over a run
    // and cannot serve as keys.
    const int minutes = i * 2;
    std::snprintf(date, sizeof date, "%02d.03.26 %02d:%02d", 1 + minutes / 1440 % 28,
                  minutes / 60 % 24, minutes % 60);
    r.date = date;
    for (int g = 0; g < 6; ++g)
        r.sheet1.push_back(platform::FormatFloat("0000.0000", 1.5 * g + i * 0.001));
    // Whole numbers from 40 (t = 0, i % 7 = 0) to 49 (t = 3, i % 7 = 6).
    for (int t = 0; t < 4; ++t)
        r.sheet1.push_back(platform::FormatFloat("000.00", 40 + t + i % 7));
    r.sheet1.push_back(platform::FormatFloat("000.00", 25.5));
    // Runs from -50 to 49, so negative numbers are written too.
    r.sheet1.push_back(platform::FormatFloat("000.00", -50 + i % 100));
    for (int p = 0; p < 4; ++p)
        r.sheet1.push_back(platform::FormatFloat("0.000", 0.4 + p * 0.1));
    for (int m = 0; m < 6; ++m)
        r.sheet2.push_back(platform::FormatFloat("0000.0000", 2.5 * m + i * 0.002));
    for (int e = 0; e < 2; ++e)
        r.sheet2.push_back(platform::FormatFloat("0000.0000", 0.01 * i));
    r.sheet2.push_back(platform::FormatFloat("0000", i % 3));
    // One record in fifty carries a text that is not a number, 432 of the 21600. The others carry
    // an empty string, which takes the empty-text path of the writers.
    r.sheet2.push_back(i % 50 == 0 ? "Нет данных" : "");
    return r;
}

// The record columns in the report thread's order.
const std::vector<std::string>& Sheet1Columns() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. The sixteen names pair by index with RecordTexts::sheet1; a name moved here
    // without its value moved in MakeRecord puts data in the wrong column.
    static const std::vector<std::string> names = {
        "_aG1", "_aG2", "_aG3", "_aG4",    "_aG5", "_aG6", "_aT1", "_aT2",
        "_aT3", "_aT4", "_aTx", "_aTatmo", "_aP1", "_aP2", "_aP3", "_aP4"};
    return names;
}
// Ten names, paired by index with RecordTexts::sheet2 in the same way.
const std::vector<std::string>& Sheet2Columns() {
    static const std::vector<std::string> names = {"_aGm1", "_aGm2", "_aGm3", "_aGm4",     "_aGm5",
                                                   "_aGm6", "_aE1",  "_aE2",  "_aNSTime1", "_aNS1"};
    return names;
}

// The result becomes the exit code of the child process: 1 when the workbook does not open, 0
// after the save. An exception ends the child abnormally, which RunChild also reports as failed.
int FillTemplate(const std::string& templatePath, const std::string& out, int batchSize) {
    // Set before the first MakeRecord call, because the texts are formatted there and have to
    // agree with the separator in force when they are written.
    platform::SetDecimalSeparator(',');
    std::vector<RecordTexts> records;
    records.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i)
        records.push_back(MakeRecord(i));

    // Started only after all texts exist, so formatting them is not counted, while opening the
    // template is.
    const auto start = Clock::now();
    ExcelTemplatePath = templatePath;
    AExcelMan report;
    if (!report.OpenWorkbook())
        return 1;
    bool rowsInserted = false;
    long writes = 0;
    for (int first = 0; first < kRecords; first += batchSize) {
        // The last batch may be shorter: with batches of 1000 there are 21 full ones and a last
        // one of 600.
        const int n = std::min(batchSize, kRecords - first);
        // The first batch passes n to InsertRows and each later one n + 1: with batches of 100
        // that is 100 once, then 101. FillFormulaTemplate follows the same pattern with 1, then 2.
        const int r = rowsInserted ? 1 : 0;
        report.InsertRows(n + r, 1, "_aDateSh1");
        report.InsertRows(n + r, 2, "_aDateSh2");
        rowsInserted = true;
        // Writes one field of the whole batch down a named range; text picks the field from a
        // record. The batch goes in backwards, its latest record at offset 0: with first = 100 and
        // n = 100, offset 0 takes record 199 and offset 99 takes record 100.
        auto column = [&](const std::string& name, auto text) {
            for (int i = 0; i < n; ++i) {
                report.WriteRangeOffset(name, i,
                                        text(records[static_cast<std::size_t>(first + n - 1 - i)]));
                ++writes;
            }
        };
        column("_aDateSh1", [](const RecordTexts& t) { return t.date; });
        column("_aDateSh2", [](const RecordTexts& t) { return t.date; });
        // With the two date columns above, each record costs 2 + 16 + 10 = 28 writes, so writes
        // ends at 604800.
        for (std::size_t c = 0; c < Sheet1Columns().size(); ++c) {
            column(Sheet1Columns()[c], [c](const RecordTexts& t) { return t.sheet1[c]; });
        }
        for (std::size_t c = 0; c < Sheet2Columns().size(); ++c) {
            column(Sheet2Columns()[c], [c](const RecordTexts& t) { return t.sheet2[c]; });
        }
    }
    const double filled = Seconds(start);
    report.SaveName = out;
    const auto saveStart = Clock::now();
    report.SaveAndShow();
    const double saved = Seconds(saveStart);
    // The file size is read while the arguments are evaluated, and file_size throws if the save
    // left no file, so in that case this line is not printed. The total covers opening, filling
    // and saving.
    std::printf(
        "  fill %.2f s (%ld cell writes, batches of %d), save %.2f s, total %.2f s, file %.1f MB\n",
        filled, writes, batchSize, saved, Seconds(start),
        std::filesystem::file_size(out) / 1048576.0);
    return 0;
}

// A template as a user might make one: a date and a value per record, five formulas beside them
// (on the row itself, running from the first record, and on the row above), a total below.
constexpr const char* kFormulaSheet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
    "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Date</t></is></c></row>"
    "<row r=\"2\"><c r=\"A2\"/><c r=\"B2\"/><c r=\"C2\"><f>B2*2</f></c><c r=\"D2\"><f>C2+B2</f></c>"
    "<c r=\"E2\"><f>SUM($B$2:B2)</f></c><c r=\"F2\"><f>IF(B2&gt;0,1,0)</f></c>"
    "<c r=\"G2\"><f>B2-B1</f></c></row>"
    "<row r=\"4\"><c r=\"B4\"><f>SUM(B2:B3)</f></c></row>"
    "</sheetData></worksheet>";

// Packs a one-sheet workbook by hand from five XML parts. The defined names _fDate (A2) and
// _fValue (B2) are the ones FillFormulaTemplate writes through, so the two have to change
// together.
bool MakeFormulaTemplate(const std::string& path) {
    const std::pair<const char*, std::string> parts[] = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
         "Extension=\"rels\" ContentType=\"application/"
         "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
         "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
         "PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
         "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<workbook "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets><definedNames>"
         "<definedName name=\"_fDate\">Sheet1!$A$2</definedName><definedName "
         "name=\"_fValue\">Sheet1!$B$2</definedName></definedNames></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
         "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", kFormulaSheet},
    };
    int error = 0;
    // Truncating drops whatever an interrupted earlier run left under the same path.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        return false;
    for (const auto& [name, data] : parts) {
        // The last argument, 0, leaves the buffer with the caller. libzip does not copy it and
        // reads it only in zip_close, so parts has to outlive that call.
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        if (source == nullptr || zip_file_add(archive, name, source, ZIP_FL_OVERWRITE) < 0) {
            zip_discard(archive);
            return false;
        }
    }
    // The archive is written to disk here, so this result decides whether the template exists.
    return zip_close(archive) == 0;
}

// One record per batch, as a report does when the device sends its records one at a time.
int FillFormulaTemplate(const std::string& templatePath, const std::string& out, int records) {
    platform::SetDecimalSeparator(',');
    std::vector<std::pair<std::string, std::string>> texts;
    // Values cycle through 0 to 99, so the IF formula in the template meets both outcomes: every
    // hundredth value is zero.
    for (int i = 0; i < records; ++i)
        texts.emplace_back(MakeRecord(i).date, platform::FormatFloat("000.00", i % 100));
    const auto start = Clock::now();
    ExcelTemplatePath = templatePath;
    AExcelMan report;
    if (!report.OpenWorkbook())
        return 1;
    for (int i = 0; i < records; ++i) {
        // One insertion for every record is the point of this run: any work that grows with the
        // rows already present shows up in the time per record.
        report.InsertRows(i == 0 ? 1 : 2, 1, "_fDate");
        report.WriteRangeOffset("_fDate", 0, texts[static_cast<std::size_t>(i)].first);
        report.WriteRangeOffset("_fValue", 0, texts[static_cast<std::size_t>(i)].second);
    }
    const double filled = Seconds(start);
    report.SaveName = out;
    const auto saveStart = Clock::now();
    report.SaveAndShow();
    // The time per record is the total, with opening and saving, divided by the count: 2.16 s for
    // 21600 records gives 100.0 us. Level figures over the three sizes mean linear cost.
    std::printf("  %d records: fill %.2f s, save %.2f s, total %.2f s, %.1f us per record\n",
                records, filled, Seconds(saveStart), Seconds(start),
                Seconds(start) / records * 1e6);
    return 0;
}

#ifdef TELKORA_HAVE_XLSXWRITER
// Takes the same MakeRecord texts as FillTemplate, but places cells by row and column number, with
// no template, named ranges or row insertion.
int WriteWithLibxlsxwriter(const std::string& out) {
    platform::SetDecimalSeparator(',');
    std::vector<RecordTexts> records;
    records.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i)
        records.push_back(MakeRecord(i));
    const auto start = Clock::now();
    lxw_workbook* book = workbook_new(out.c_str());
    lxw_worksheet* sheet1 = workbook_add_worksheet(book, "Sheet1");
    lxw_worksheet* sheet2 = workbook_add_worksheet(book, "Sheet2");
    // An empty text leaves no cell at all. A text that parses as a number is stored as a number,
    // anything else as a string, and no cell format is given.
    auto put = [](lxw_worksheet* sheet, int row, int column, const std::string& text) {
        long double value;
        if (text.empty())
            return;
        if (platform::TryStrToFloat(text, value)) {
            worksheet_write_number(sheet, static_cast<lxw_row_t>(row),
                                   static_cast<lxw_col_t>(column), static_cast<double>(value),
                                   nullptr);
        } else {
            worksheet_write_string(sheet, static_cast<lxw_row_t>(row),
                                   static_cast<lxw_col_t>(column), text.c_str(), nullptr);
        }
    };
    for (int i = 0; i < kRecords; ++i) {
        const RecordTexts& r = records[static_cast<std::size_t>(i)];
        // libxlsxwriter counts from zero, so record 0 lands in row 12 of the first sheet and row 5
        // of the second. Column 0 holds the date, hence c + 1 for the values.
        put(sheet1, 11 + i, 0, r.date);
        put(sheet2, 4 + i, 0, r.date);
        for (std::size_t c = 0; c < r.sheet1.size(); ++c)
            put(sheet1, 11 + i, static_cast<int>(c + 1), r.sheet1[c]);
        for (std::size_t c = 0; c < r.sheet2.size(); ++c)
            put(sheet2, 4 + i, static_cast<int>(c + 1), r.sheet2[c]);
    }
    // Closing assembles and writes the file and frees the workbook, so it belongs in the measured
    // time, and book and its sheets must not be used afterwards.
    if (workbook_close(book) != LXW_NO_ERROR)
        return 1;
    std::printf("  write and close %.2f s, file %.1f MB\n", Seconds(start),
                std::filesystem::file_size(out) / 1048576.0);
    return 0;
}
#endif

// Runs one part in a child process and prints its peak resident memory.
template <class Part>
void RunChild(const char* title, Part part) {
    std::printf("%s\n", title);
    // Text still buffered at the fork would be copied into the child and printed twice when stdout
    // is a file or a pipe.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        const int rc = part();
        // _exit skips the stdio flush and the exit handlers copied from the parent, so the child's
        // output has to be flushed by hand.
        std::fflush(stdout);
        ::_exit(rc);
    }
    int status = 0;
    struct rusage usage {};
    // The test for a failed fork comes first: wait4 with -1 would wait for any child. Unlike
    // waitpid, wait4 also returns the resource usage of the child it reaped.
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) {
        std::printf("  could not run\n");
        return;
    }
    // Covers a child killed by a signal as well as a nonzero result. The peak memory is printed in
    // either case.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("  failed\n");
    // Linux gives ru_maxrss in kilobytes, so 204800 prints as 200.0 MB.
    std::printf("  peak memory %.1f MB\n", usage.ru_maxrss / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string templatePath =
        argc > 1 ? argv[1] : platform::ProgramFolder() + "../app/LmrDetail.xltx";
    // atoi returns 0 for text that is not a number, and the check below rejects it. The batch size
    // is also the loop step in FillTemplate, where 0 would never advance.
    const int batch = argc > 2 ? std::atoi(argv[2]) : 100;
    if (!std::filesystem::exists(templatePath) || batch < 1) {
        std::fprintf(stderr, "usage: xlsx_bench [LmrDetail.xltx] [batch size]\n");
        return 2;
    }
    const std::string folder = std::filesystem::temp_directory_path() / "telkora-xlsx-bench";
    std::filesystem::create_directories(folder);
    std::printf("%d records x 28 cells\n", kRecords);
    // Holds only the texts, so subtracting its peak from the peaks of the two full-size runs below
    // shows roughly what the writing itself needs.
    RunChild("the record texts alone (the baseline of both runs):", [] {
        std::vector<RecordTexts> records;
        for (int i = 0; i < kRecords; ++i)
            records.push_back(MakeRecord(i));
        return records.size() == kRecords ? 0 : 1;
    });
    RunChild("template filled through the report operations:",
             [&] { return FillTemplate(templatePath, folder + "/filled.xlsx", batch); });
#ifdef TELKORA_HAVE_XLSXWRITER
    RunChild("libxlsxwriter, the same cells into a new file:",
             [&] { return WriteWithLibxlsxwriter(folder + "/xlsxwriter.xlsx"); });
#endif
    const std::string formulas = folder + "/formulas.xlsx";
    // Made once in the parent; the three child runs open the same template and save to another
    // name. If it cannot be made, these runs are left out.
    if (MakeFormulaTemplate(formulas)) {
        for (int records : {10800, 21600, 43200}) {
            RunChild("five formulas in the template row, one record per batch:", [&] {
                return FillFormulaTemplate(formulas, folder + "/formulas-filled.xlsx", records);
            });
        }
    }
    // Removes the folder with everything in it, the filled workbooks included; the printed figures
    // are all that remains of a run.
    std::filesystem::remove_all(folder);
    return 0;
}
