// The program against the second model of the devices (tests/model/meter_model.py), written from
// the devices' description apart from the program and the simulator: the program folder holds
// the model's catalogues and request lists; the driver plugin clicks Connect, one request pass
// and an archive read of a few hourly records, whose text report is checked against the values
// the model says it holds (--expect); then "tlk -o" reads an archive file the model wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "platform/Cp1251.h"
#include "platform/NumberText.h"
#include "reports/ReportReadBack.h"

namespace {

using namespace e2e;

// No compiled modules are left in the source tree.
const std::string Model = "PYTHONDONTWRITEBYTECODE=1 " + Quote(xlsxtest::Python()) + " " +
                          Quote(std::string(TELKORA_SOURCE_DIR) + "/tests/model/meter_model.py");
// The model's clock at its start; it runs on from there.
const std::string Clock = "2027-01-14 10:30:00";

struct Case {
    const char* device;
    int generation;
    const char* report;  // the text report whose lines hold the flows
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.device << " of generation " << c.generation;
}

std::string ModelCommand(const Case& c, const std::string& clock = Clock) {
    return Model + " --device " + c.device + " --generation " + std::to_string(c.generation) +
           " --clock " + Quote(clock);
}

using Values = std::map<std::string, std::string>;

// The flat JSON objects of a text, one a line (a line's text before its "{" is not read).
std::vector<Values> JsonLines(const std::string& text) {
    std::vector<Values> records;
    const std::regex field("\"(\\w+)\": (-?[0-9.]+|true|false|\"[^\"]*\")");
    for (const std::string& line : Lines(text)) {
        if (line.find('{') == std::string::npos)
            continue;
        Values values;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), field);
             it != std::sregex_iterator(); ++it) {
            std::string value = (*it)[2];
            if (!value.empty() && value[0] == '"')
                value = value.substr(1, value.size() - 2);
            values[(*it)[1]] = value;
        }
        records.push_back(values);
    }
    return records;
}

// What the model says it holds ("--expect" and its arguments), one JSON object a line.
std::vector<Values> ModelSays(const Case& c, const std::string& what,
                              const std::string& clock = Clock) {
    std::string out;
    Run(ModelCommand(c, clock) + " --expect " + what, &out);
    return JsonLines(out);
}

// The records the model holds from one date back to another ("YYYY-MM-DD HH:MM"), newest first.
std::vector<Values> Expected(const Case& c, const std::string& from, const std::string& to,
                             const std::string& clock = Clock) {
    return ModelSays(c, "1 " + Quote(from) + " " + Quote(to), clock);
}

// The totals of the archive workbook (the first one the read made) against the model's; those
// named unread show "no data"; a flowmeter below generation 3 has two channels read.
void ExpectTotals(const Case& c, const sim::TempFolder& folder, const Values& totals,
                  const std::set<std::string>& unread = {}) {
    const std::vector<std::filesystem::path> books = SavedWorkbooks(folder);
    ASSERT_FALSE(books.empty());
    const readback::Workbook book(books[0].string());
    ASSERT_TRUE(book.Ok()) << book.Raw();
    const bool heat = std::string(c.device) == "lmr";
    const int channels = heat || c.generation == 3 ? 4 : 2;
    int checked = 0;
    for (const auto& [name, value] : totals) {
        const int channel = std::stoi(name.substr(name[0] == 'T' ? 2 : 1));
        if (!heat && (name[0] == 'E' || name[0] == 'M' || channel > channels))
            continue;
        if (unread.count(name)) {
            EXPECT_TRUE(book.Holds("_" + name, 0, "Нет данных")) << name;
            continue;
        }
        const char* pattern = name[0] == 'T' ? "00000.0" : "000000.000";
        EXPECT_TRUE(book.Holds("_" + name, 0, platform::FormatFloat(pattern, std::stod(value))))
            << name;
        ++checked;
    }
    EXPECT_EQ(checked + int(unread.size()), heat ? 20 : 2 * channels);
}

// "dd.mm.yy hh:mm" as the driver notes it, or the header's minute, hour, day, month and year,
// to "20yy-mm-dd hh:mm", moved back by hours.
std::string ModelDate(int minute, int hour, int day, int month, int year, int hoursBack = 0) {
    std::tm tm{};
    tm.tm_year = 100 + year;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    const std::time_t t = ::timegm(&tm) - 3600 * hoursBack;
    std::tm at{};
    ::gmtime_r(&t, &at);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &at);
    return text;
}
std::string ModelDate(const std::string& driverDate) {
    const auto n = [&](std::size_t at) { return std::stoi(driverDate.substr(at, 2)); };
    return ModelDate(n(12), n(9), n(0), n(3), n(6));
}

// "dd.mm.yy  hh:mm> " of a record's date as the model gives it (YYYY-MM-DD HH:MM).
std::string ReportDateOf(const Values& record) {
    const std::string& d = record.at("date");
    const auto n = [&](std::size_t at) { return std::stoi(d.substr(at, 2)); };
    return ReportDate(n(8), n(5), n(2), n(11), n(14));
}

// The text report's line of a record as the model gives it.
std::string ReportLine(const Case& c, const Values& record) {
    std::string line = ReportDateOf(record);
    const auto value = [&](const std::string& name) { return std::stod(record.at(name)); };
    if (std::string(c.device) == "lmr") {
        for (int k = 1; k <= 6; ++k)
            line += platform::FormatFloat("0000.00", value("G" + std::to_string(k))) + "  ";
        return line;
    }
    line.insert(line.size() - 1, " ");
    if (c.generation == 3) {
        // Four channels of the long record.
        char text[32];
        for (int k = 1; k <= 4; ++k) {
            std::snprintf(text, sizeof text, "%8.4f м3    ", value("G" + std::to_string(k)));
            line += text;
        }
        return line;
    }
    return line + platform::FormatFloat("0000.000", value("G1")) + " м3    " +
           platform::FormatFloat("0000.000", value("G2")) + " м3    ";
}

// The last lines of a text report, one per record.
std::vector<std::string> RecordLines(const sim::TempFolder& folder, const char* report) {
    std::vector<std::string> lines =
        Lines(platform::Cp1251ToUtf8(ReadFile(folder / report)), "\r\n");
    if (lines.size() > std::size_t(Records))
        lines.erase(lines.begin(), lines.end() - Records);
    return lines;
}

void ExpectReport(const Case& c, const sim::TempFolder& folder, const std::vector<Values>& want) {
    const std::vector<std::string> lines = RecordLines(folder, c.report);
    ASSERT_EQ(want.size(), std::size_t(Records)) << ReadFile(folder / c.report);
    ASSERT_EQ(lines.size(), want.size()) << ReadFile(folder / c.report);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(ReportLine(c, want[i]), 0), 0u)
            << lines[i] << "\nexpected to begin with\n"
            << ReportLine(c, want[i]);
    if (std::string(c.device) != "lmr")
        return;
    // The heat meter's energies, and its fault time in minutes, a line each per record.
    const std::vector<std::string> energy =
        Lines(platform::Cp1251ToUtf8(ReadFile(folder / "lmrminus_Energy.txt")), "\r\n");
    ASSERT_EQ(energy.size(), 2 * want.size()) << ReadFile(folder / "lmrminus_Energy.txt");
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::string date = ReportDateOf(want[i]);
        const auto value = [&](const char* name) { return std::stod(want[i].at(name)); };
        EXPECT_EQ(energy[2 * i], date + platform::FormatFloat("000.000", value("E1")) + " " +
                                     platform::FormatFloat("000.000", value("E2")) + " ");
        const std::string fault = platform::FormatFloat("000000", value("fault_minutes")) + " ";
        EXPECT_EQ(energy[2 * i + 1], date + fault + fault);
    }
}

class ModelEndToEndTest : public ::testing::TestWithParam<Case> {
protected:
    ModelEndToEndTest() : separator_(platform::DecimalSeparator()) {
        platform::SetDecimalSeparator('.');  // the program's, under the C locale
    }
    ~ModelEndToEndTest() override { platform::SetDecimalSeparator(separator_); }
    // A program folder with the model's catalogues and request lists.
    void MakeFolder(const sim::TempFolder& folder, const std::string& port) {
        CopyProgram(folder, port);
        ASSERT_EQ(e2e::Run(ModelCommand(GetParam()) + " --write-catalogues " +
                           Quote(folder.Path().string())),
                  0);
        // A firmware library whose version index (45) fits the model's generation-3 devices.
        if (GetParam().generation == 3) {
            ASSERT_EQ(e2e::Run(Quote(Build + "/tests/sim/program/make_firmware_library") + " " +
                               Quote(folder.File("updsrc.dll")) + " 45"),
                      0);
        }
    }

    // Serves the model on a pseudo-terminal, runs the program against it in a folder of its
    // own and gives the run's status.
    int RunAgainstModel(const sim::TempFolder& folder, const std::string& environment = "") {
        BackgroundDevice model(folder, ModelCommand(GetParam()) + " --seconds 280", "PORT ");
        if (model.Port().rfind("/dev/pts/", 0) != 0) {
            ADD_FAILURE() << "the model did not start: " << model.Stop();
            return -1;
        }
        MakeFolder(folder, model.Port());
        return RunProgram(folder, "", environment);
    }

private:
    char separator_;
};

TEST_P(ModelEndToEndTest, ConnectRequestPassAndHourlyArchive) {
    const Case c = GetParam();
    sim::TempFolder folder("tlk-e2e-model");
    const int status = RunAgainstModel(folder);
    const DriverRecord record = ReadDriverRecord(folder);
    ASSERT_TRUE(RanCleanly(status, folder, record));
    const std::string& driverText = record.text;
    const std::vector<std::string>& driver = record.lines;

    // Connect identified the device; the pass shows every line of the model's request list.
    const std::vector<std::string> memo = Tagged(driver, "memo: ");
    EXPECT_NE(driverText.find(std::string("memo: Продукт: ") +
                              (std::string(c.device) == "lmr" ? "LMR-1" : "DPV5LS-1")),
              std::string::npos)
        << driverText;
    const std::string list =
        std::string(c.device) == "lmr" ? "ParamListLMR.txt" : "ParamListDPV.txt";
    for (const std::string& name : Lines(ReadFile(folder / list), "\r\n")) {
        const bool shown = std::any_of(memo.begin(), memo.end(), [&](const std::string& line) {
            return line.rfind(name, 0) == 0;
        });
        EXPECT_TRUE(shown) << name << " is not in the memo:\n" << driverText;
    }

    // The archive read: "<kind> <begin> .. <end>", the dates as "dd.mm.yy hh:mm".
    const std::vector<std::string> archive = Tagged(driver, "step: archive ");
    ASSERT_EQ(archive.size(), 1u) << driverText;
    const std::size_t to = archive[0].rfind(" .. ");
    ASSERT_GE(to, 14u) << archive[0];
    const std::vector<Values> want = Expected(c, ModelDate(archive[0].substr(to - 14, 14)),
                                              ModelDate(archive[0].substr(to + 4, 14)));
    ExpectReport(c, folder, want);
    const std::vector<Values> totals = ModelSays(c, "totals");
    ASSERT_EQ(totals.size(), 1u);
    ExpectTotals(c, folder, totals[0]);

    // The event log: a heat meter of generation 1 lists one line per distinct time of the
    // model's log; every other device lists nothing.
    std::set<std::string> times;
    if (std::string(c.device) == "lmr" && c.generation == 1)
        for (const Values& entry : ModelSays(c, "log")) {
            const std::string& t = entry.at("time");  // YYYY-MM-DD HH:MM:SS
            times.insert(t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(2, 2) + " " +
                         t.substr(11, 8));
        }
    std::set<std::string> listed;
    for (const std::string& line : memo)
        if (line.size() > 18 && line[2] == '.' && line[5] == '.' && line[11] == ':' &&
            line[14] == ':')
            listed.insert(line.substr(0, 17));
    EXPECT_EQ(listed, times) << driverText;
    EXPECT_EQ(times.empty(), std::string(c.device) != "lmr" || c.generation != 1);
}

// Archive-file mode reads a file as a generation-1 device of its family, as the model writes it.
class ModelArchiveFileTest : public ModelEndToEndTest {};

TEST_P(ModelArchiveFileTest, ArchiveFileModeReadsTheModelsArchiveFile) {
    const Case c = GetParam();
    sim::TempFolder folder("tlk-e2e-model-file");
    MakeFolder(folder, "/dev/null");
    const std::string file = folder.File("model.arc");
    std::string written;
    ASSERT_EQ(e2e::Run(ModelCommand(c) + " --write-archive-file " + Quote(file) +
                           " --kind 1 --records " + std::to_string(Records),
                       &written),
              0);
    const std::string header = ReadFile(file).substr(0, 20);
    ASSERT_EQ(header.size(), 20u);
    const auto byte = [&](std::size_t at) { return int(std::uint8_t(header[at])); };
    const std::string newest = ModelDate(byte(4), byte(5), byte(6), byte(7), byte(8));

    const int status = RunProgram(folder, "-o " + Quote(file));
    const DriverRecord record = ReadDriverRecord(folder);
    ASSERT_TRUE(RanCleanly(status, folder, record));
    const std::string& driverText = record.text;
    const std::vector<std::string>& driver = record.lines;
    const std::vector<std::string> summary = Tagged(driver, "file: ");
    EXPECT_NE(std::find(summary.begin(), summary.end(), "Длина архива:" + std::to_string(Records)),
              summary.end())
        << driverText;
    ExpectReport(
        c, folder,
        Expected(c, newest, ModelDate(byte(4), byte(5), byte(6), byte(7), byte(8), Records - 1)));
    // The totals the file can answer. A heat meter's M4 to M6 lie above the registers a file
    // holds: the read of M4 fails, the rest of its group is not asked for, and each of the three
    // shows "no data" in its own cell.
    const std::vector<Values> totals = JsonLines(written);
    ASSERT_EQ(totals.size(), 1u) << written;
    ExpectTotals(
        c, folder, totals[0],
        std::string(c.device) == "lmr" ? std::set<std::string>{"M4", "M5", "M6"} : std::set<std::string>{});
}

// The flowmeter's clock set in the parameter dialog: the request pass shows it, the archive
// dialog proposes the hour it shows and the records up to it are those the model holds then.
class ModelClockTest : public ModelEndToEndTest {};

TEST_P(ModelClockTest, TheClockSetInTheParameterDialogEndsTheArchive) {
    const Case c = GetParam();
    sim::TempFolder folder("tlk-e2e-model-clock");
    const int status =
        RunAgainstModel(folder, "TELKORA_DRIVER_CLOCK=" + Quote("2025-12-09 12:34:56"));
    const DriverRecord record = ReadDriverRecord(folder);
    ASSERT_TRUE(RanCleanly(status, folder, record));
    const std::string& driverText = record.text;
    const std::vector<std::string>& driver = record.lines;
    // The model's clock runs on from what was set.
    EXPECT_NE(driverText.find("memo: clock>12:34:5"), std::string::npos) << driverText;
    EXPECT_NE(driverText.find("   09.12.25"), std::string::npos) << driverText;
    const std::vector<std::string> archive = Tagged(driver, "step: archive ");
    ASSERT_EQ(archive.size(), 1u) << driverText;
    EXPECT_NE(archive[0].find("09.12.25 12:00 .. 09.12.25 09:00"), std::string::npos) << archive[0];
    ExpectReport(c, folder,
                 Expected(c, "2025-12-09 12:00", "2025-12-09 09:00", "2025-12-09 12:35:00"));
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.device) + "Generation" + std::to_string(info.param.generation);
}

INSTANTIATE_TEST_SUITE_P(
    EveryGeneration, ModelEndToEndTest,
    ::testing::Values(Case{"lmr", 0, "lmrminus_Flows.txt"}, Case{"lmr", 1, "lmrminus_Flows.txt"},
                      Case{"lmr", 2, "lmrminus_Flows.txt"}, Case{"lmr", 3, "lmrminus_Flows.txt"},
                      Case{"dpv", 0, "lmrhour_Flows.txt"}, Case{"dpv", 1, "lmrhour_Flows.txt"},
                      Case{"dpv", 2, "lmrhour_Flows.txt"}, Case{"dpv", 3, "lmrhour_Flows.txt"}),
    CaseName);
INSTANTIATE_TEST_SUITE_P(EveryGeneration, ModelClockTest,
                         ::testing::Values(Case{"dpv", 0, "lmrhour_Flows.txt"},
                                           Case{"dpv", 1, "lmrhour_Flows.txt"},
                                           Case{"dpv", 2, "lmrhour_Flows.txt"},
                                           Case{"dpv", 3, "lmrhour_Flows.txt"}),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(BothFamilies, ModelArchiveFileTest,
                         ::testing::Values(Case{"lmr", 1, "lmrminus_Flows.txt"},
                                           Case{"dpv", 1, "lmrhour_Flows.txt"}),
                         CaseName);

}  // namespace
