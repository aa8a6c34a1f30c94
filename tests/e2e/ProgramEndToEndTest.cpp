// The program as a person runs it without a device: the simulator program serves a heat meter
// on a pseudo-terminal, the program binary runs in a program folder of its own with the sample
// catalogues, request lists and templates, and the driver plugin clicks Connect, one request
// pass and an archive read of a few hourly records. The memo, the simulator's log, the text
// reports and the saved workbook are read back against what the simulated meter holds.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "RecordedArchive.h"
#include "SimulatedArchive.h"
#include "SimulatedMeter.h"
#include "platform/Cp1251.h"
#include "platform/Hooks.h"
#include "platform/NumberText.h"
#include "reports/ReportReadBack.h"
#include "reports/XlsxTestSupport.h"
#include "sim/RussianNumericLocale.h"
#include "sim/TempFolder.h"

namespace {

using namespace e2e;

// A program folder as scripts/run.sh makes one: the program, its templates, the simulator's
// sample files and a "net.cfg" for the port.
void MakeProgramFolder(const sim::TempFolder& folder, const std::string& port,
                       const std::string& device = "lmr", int generation = 1) {
    namespace fs = std::filesystem;
    CopyProgram(folder, port);
    for (const auto& entry : fs::directory_iterator(Build + "/sim-sample"))
        fs::copy_file(entry.path(), folder / entry.path().filename());
    // A flowmeter of generation 3 comes with its copy of the shared register map.
    if (device == "dpv" && generation == 3)
        fs::copy_file(Build + "/sim-sample/Dpv4Globals.txt", folder / "Lmr4Globals.txt",
                      fs::copy_options::overwrite_existing);
}

// The simulator program in the background: it prints its port first.
class Simulator : public BackgroundDevice {
public:
    Simulator(const sim::TempFolder& folder, const std::string& arguments)
        : BackgroundDevice(folder,
                           Quote(Build + "/telkora-sim") + " " + arguments + " --seconds 280") {}
};

// "dd.mm.yy hh:mm" to the archive date.
sim::ArchiveDate DateOf(const std::string& text) {
    const auto n = [&](std::size_t at) { return std::uint8_t(std::stoi(text.substr(at, 2))); };
    return {n(12), n(9), n(0), n(3), n(6)};
}

std::string ReportDate(const sim::ArchiveDate& d) {
    return e2e::ReportDate(d.day, d.month, d.year, d.hour, d.minute);
}

// The newest date first, one hour apart.
std::vector<sim::ArchiveDate> HoursBack(const sim::ArchiveDate& newest, int count) {
    std::vector<sim::ArchiveDate> dates;
    std::tm tm{};
    tm.tm_year = 100 + newest.year;
    tm.tm_mon = newest.month - 1;
    tm.tm_mday = newest.day;
    tm.tm_hour = newest.hour;
    const std::time_t first = ::timegm(&tm);
    for (int i = 0; i < count; ++i) {
        const std::time_t t = first - 3600 * i;
        std::tm at{};
        ::gmtime_r(&t, &at);
        dates.push_back({0, std::uint8_t(at.tm_hour), std::uint8_t(at.tm_mday),
                         std::uint8_t(at.tm_mon + 1), std::uint8_t(at.tm_year % 100)});
    }
    return dates;
}

std::string FlowsLine(const sim::ArchiveDate& date) {
    const sim::HeatRecord r = simprogram::HeatRecordOf(date);
    std::string line = ReportDate(date);
    for (float g : r.G)
        line += platform::FormatFloat("0000.00", g) + "  ";
    return line;
}

TEST(ProgramEndToEndTest, ConnectRequestPassAndHourlyArchiveAgainstTheSimulatedHeatMeter) {
    const char separator = platform::DecimalSeparator();
    platform::SetDecimalSeparator('.');  // the program's, under the C locale
    sim::TempFolder folder("tlk-e2e");
    Simulator simulator(folder, "--device lmr --generation 1");
    ASSERT_EQ(simulator.Port().rfind("/dev/pts/", 0), 0u) << simulator.Stop();
    MakeProgramFolder(folder, simulator.Port());

    const int status = RunProgram(folder);
    const std::string simulatorLog = simulator.Stop();
    const std::vector<std::string> driver = Lines(ReadFile(folder / "driver.txt"));
    ASSERT_EQ(status, 0) << ReadFile(folder / "program.out") << ReadFile(folder / "driver.txt");
    EXPECT_EQ(Tagged(driver, "fail: "), std::vector<std::string>{});
    EXPECT_EQ(Tagged(driver, "box: "), std::vector<std::string>{});

    // Connect shows the identification; the request pass shows every line of the request list
    // with the value the meter holds.
    const std::vector<std::string> memo = Tagged(driver, "memo: ");
    const std::string memoText = ReadFile(folder / "driver.txt");
    EXPECT_NE(memoText.find(simprogram::SimulatedMeter::Product(simprogram::Family::HeatMeter, 1)),
              std::string::npos);
    for (const std::string& name : Lines(ReadFile(folder / "ParamListLMR.txt"), "\r\n")) {
        const bool shown = std::any_of(memo.begin(), memo.end(), [&](const std::string& line) {
            return line.rfind(name, 0) == 0;
        });
        EXPECT_TRUE(shown) << name << " is not in the memo:\n" << memoText;
    }
    EXPECT_NE(memoText.find("memo: G1dog=40"), std::string::npos) << memoText;

    // The event log lists the simulated meter's events, one line per event time.
    const auto events = std::count_if(memo.begin(), memo.end(), [](const std::string& line) {
        return line.size() > 18 && line[2] == '.' && line[5] == '.' && line[11] == ':' &&
               line[14] == ':';
    });
    EXPECT_EQ(events, simprogram::SimulatedMeter::EventCount) << memoText;

    // The archive read asked the meter for the chosen hours, newest first.
    const std::vector<std::string> archive = Tagged(driver, "step: archive ");
    ASSERT_EQ(archive.size(), 1u) << memoText;
    // "<kind> <begin> .. <end>", the dates as "dd.mm.yy hh:mm".
    const std::size_t to = archive[0].rfind(" .. ");
    ASSERT_GE(to, 14u) << archive[0];
    const std::vector<sim::ArchiveDate> dates =
        HoursBack(DateOf(archive[0].substr(to - 14, 14)), Records);
    for (const sim::ArchiveDate& date : dates)
        EXPECT_NE(simulatorLog.find("41 archive record " + date.Text()), std::string::npos)
            << date.Text() << "\n"
            << simulatorLog;

    // The text reports list the records in reading order with the meter's flows.
    const std::vector<std::string> flows =
        Lines(platform::Cp1251ToUtf8(ReadFile(folder / "lmrminus_Flows.txt")), "\r\n");
    ASSERT_EQ(flows.size(), std::size_t(Records)) << ReadFile(folder / "lmrminus_Flows.txt");
    for (int i = 0; i < Records; ++i)
        EXPECT_EQ(flows[std::size_t(i)], FlowsLine(dates[std::size_t(i)]));
    for (const char* name : {"lmrminus_TempPress.txt", "lmrminus_Mass.txt", "lmrminus_Energy.txt"})
        EXPECT_FALSE(ReadFile(folder / name).empty()) << name;

    // The archive's workbook was saved beside its template, oldest record first; the event
    // log's workbook after it.
    const std::vector<std::filesystem::path> books = SavedWorkbooks(folder);
    ASSERT_EQ(books.size(), 2u);
    // Each was handed to the desktop by its full path.
    EXPECT_EQ(Lines(ReadFile(folder / "opened.txt")),
              (std::vector<std::string>{books[0].string(), books[1].string()}));
    const readback::Workbook book(books[0].string());
    ASSERT_TRUE(book.Ok()) << book.Raw();
    for (int row = 0; row < Records; ++row) {
        const sim::HeatRecord r = simprogram::HeatRecordOf(dates[std::size_t(Records - 1 - row)]);
        EXPECT_TRUE(book.Holds("_aG1", row, platform::FormatFloat("0000.0000", r.G[0]))) << row;
    }
    EXPECT_TRUE(book.Holds("_aG1", Records, ""));
    platform::SetDecimalSeparator(separator);
}

// On a Russian desktop, with a meter that refuses the totals "E2" and "M1": the request pass
// shows the totals it read with a point and ends at "M1"; the archive's workbook shows "no data"
// in the cells of the totals that were not read (E2 to E4, M1 to M6) and the figures of all the
// others.
TEST(ProgramEndToEndTest, TotalsNotReadAndTotalTextsOnARussianDesktop) {
    {
        sim::RussianNumericLocale russian;
        SKIP_WITHOUT_RUSSIAN_LOCALE(russian);
    }
    sim::TempFolder folder("tlk-e2e-ru");
    Simulator simulator(folder, "--device lmr --generation 1 --refuse E2 --refuse M1");
    ASSERT_EQ(simulator.Port().rfind("/dev/pts/", 0), 0u) << simulator.Stop();
    MakeProgramFolder(folder, simulator.Port());

    const int status = RunProgram(folder, "", "LC_ALL=ru_RU.UTF-8");
    simulator.Stop();
    const std::string driverText = ReadFile(folder / "driver.txt");
    ASSERT_EQ(status, 0) << ReadFile(folder / "program.out") << driverText;
    const std::vector<std::string> memo = Tagged(Lines(driverText), "memo: ");
    for (const char* line : {"E1= 1200.250000", "V1= 25000.500000"})
        EXPECT_NE(std::find(memo.begin(), memo.end(), line), memo.end()) << line << driverText;
    EXPECT_EQ(driverText.find("memo: M1"), std::string::npos) << driverText;

    const std::vector<std::filesystem::path> books = SavedWorkbooks(folder);
    ASSERT_EQ(books.size(), 2u);
    const readback::Workbook book(books[0].string());
    ASSERT_TRUE(book.Ok()) << book.Raw();
    const std::string none = "Нет данных";
    EXPECT_TRUE(book.HoldsNumber("_E1", 1200.25));
    for (int i = 2; i <= 4; ++i)
        EXPECT_TRUE(book.Holds("_E" + std::to_string(i), 0, none)) << i;
    for (int i = 1; i <= 6; ++i) {
        EXPECT_TRUE(book.HoldsNumber("_V" + std::to_string(i), 25000.0 * i + 0.5)) << i;
        EXPECT_TRUE(book.Holds("_M" + std::to_string(i), 0, none)) << i;
    }
    for (int i = 1; i <= 4; ++i)
        EXPECT_FALSE(book.Holds("_Tr" + std::to_string(i), 0, none)) << i;
}

// "tlk -o" on the archive file that the simulator records: the window's summary gives the
// header, and the text reports list the records newest first with the meter's values.
TEST(ProgramEndToEndTest, ArchiveFileModeReadsTheSimulatorsRecordedArchive) {
    const char separator = platform::DecimalSeparator();
    platform::SetDecimalSeparator('.');
    const struct {
        const char* device;
        const char* report;
        const char* type;
    } cases[] = {{"lmr", "lmrminus_Flows.txt", "ЛМР-1"}, {"dpv", "lmrhour_Flows.txt", "ДПВ5ЛС"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        sim::TempFolder folder("tlk-e2e-file");
        MakeProgramFolder(folder, "/dev/null");
        const std::string file = folder.File("recorded.arc");
        ASSERT_EQ(xlsxtest::Run(Quote(Build + "/telkora-sim") + " --device " + c.device +
                                " --write-archive-file " + Quote(file) + " --kind 1 --records " +
                                std::to_string(Records)),
                  0);
        const std::string header = ReadFile(file).substr(0, 20);
        ASSERT_EQ(header.size(), 20u);
        const auto byte = [&](std::size_t at) { return std::uint8_t(header[at]); };
        const sim::ArchiveDate newest{byte(4), byte(5), byte(6), byte(7), byte(8)};

        const int status = RunProgram(folder, "-o " + Quote(file));
        const DriverRecord record = ReadDriverRecord(folder);
        ASSERT_TRUE(RanCleanly(status, folder, record));
        const std::vector<std::string>& driver = record.lines;
        const std::vector<std::string> summary = Tagged(driver, "file: ");
        for (const std::string& line :
             {std::string("Тип устройтсва:") + c.type, std::string("Тип архива:Часовой"),
              "Длина архива:" + std::to_string(Records), std::string("Серийный номер:12345")})
            EXPECT_NE(std::find(summary.begin(), summary.end(), line), summary.end()) << line;

        const std::vector<std::string> report =
            Lines(platform::Cp1251ToUtf8(ReadFile(folder / c.report)), "\r\n");
        const std::vector<sim::ArchiveDate> dates = HoursBack(newest, Records);
        const std::size_t head = report.size() - std::min(report.size(), std::size_t(Records));
        ASSERT_EQ(report.size() - head, std::size_t(Records)) << ReadFile(folder / c.report);
        for (int i = 0; i < Records; ++i) {
            const sim::ArchiveDate& date = dates[std::size_t(i)];
            const std::string& line = report[head + std::size_t(i)];
            if (std::string(c.device) == "lmr") {
                EXPECT_EQ(line, FlowsLine(date));
                continue;
            }
            const sim::SimShortRecord r = simprogram::ShortRecordOf(date, simprogram::Hourly);
            EXPECT_EQ(line.rfind(ReportDate(date).substr(0, 15) + ">  " +
                                     platform::FormatFloat("0000.000", r.g1) + " м3    " +
                                     platform::FormatFloat("0000.000", r.g2) + " м3",
                                 0),
                      0u)
                << line;
        }
    }
    platform::SetDecimalSeparator(separator);
}

// The flowmeter of every generation keeps the clock that its parameter dialog sets: the request
// pass shows it as set, the archive dialog proposes the hour it shows, and the records up to it
// hold data.
TEST(ProgramEndToEndTest, TheFlowmetersClockSetInTheDialogReadsBackAndEndsItsArchive) {
    const char separator = platform::DecimalSeparator();
    platform::SetDecimalSeparator('.');
    for (int generation = 0; generation <= 3; ++generation) {
        SCOPED_TRACE(generation);
        sim::TempFolder folder("tlk-e2e-clock");
        Simulator simulator(folder, "--device dpv --generation " + std::to_string(generation));
        ASSERT_EQ(simulator.Port().rfind("/dev/pts/", 0), 0u) << simulator.Stop();
        MakeProgramFolder(folder, simulator.Port(), "dpv", generation);
        const int status =
            RunProgram(folder, "", "TELKORA_DRIVER_CLOCK=" + Quote("2025-12-09 12:34:56"));
        const std::string simulatorLog = simulator.Stop();
        const DriverRecord record = ReadDriverRecord(folder);
        ASSERT_TRUE(RanCleanly(status, folder, record));
        const std::string& driverText = record.text;
        const std::vector<std::string>& driver = record.lines;
        EXPECT_NE(driverText.find("memo: clock>12:34:56   09.12.25"), std::string::npos)
            << driverText;
        const std::vector<std::string> archive = Tagged(driver, "step: archive ");
        ASSERT_EQ(archive.size(), 1u) << driverText;
        EXPECT_NE(archive[0].find("09.12.25 12:00 .. 09.12.25 09:00"), std::string::npos)
            << archive[0];
        const std::string report = platform::Cp1251ToUtf8(ReadFile(folder / "lmrhour_Flows.txt"));
        EXPECT_NE(report.find("09.12.25  12:00>"), std::string::npos) << report;
        EXPECT_EQ(report.find("Нет данных"), std::string::npos) << report;
    }
    platform::SetDecimalSeparator(separator);
}

// A heat meter of generation 0 (firmware below 2000) has its event log read, but nothing is
// listed: the memo keeps the request pass. Its archive read also makes the period report, the
// text reports "lmrplus_*" and the general workbook beside the detailed one.
TEST(ProgramEndToEndTest, AGenerationZeroHeatMeterReadsItsEventLogListingNothing) {
    sim::TempFolder folder("tlk-e2e-gen0");
    Simulator simulator(folder, "--device lmr --generation 0");
    ASSERT_EQ(simulator.Port().rfind("/dev/pts/", 0), 0u) << simulator.Stop();
    MakeProgramFolder(folder, simulator.Port());
    const int status = RunProgram(folder);
    const std::string simulatorLog = simulator.Stop();
    const DriverRecord record = ReadDriverRecord(folder);
    ASSERT_TRUE(RanCleanly(status, folder, record));
    const std::string& driverText = record.text;
    const std::vector<std::string>& driver = record.lines;
    // The ring is read with bit 15 of the register number set.
    EXPECT_NE(simulatorLog.find("(memory)"), std::string::npos) << simulatorLog;
    // The memo shows the request pass before and after the event log.
    const std::vector<std::string> memo = Tagged(driver, "memo: ");
    EXPECT_EQ(std::count(memo.begin(), memo.end(), "G1dog=40"), 2) << driverText;
    for (const char* name : {"lmrplus_Flows.txt", "lmrplus_TempPress.txt", "lmrplus_Mass.txt",
                             "lmrplus_Energy.txt", "lmrminus_Flows.txt"})
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    EXPECT_EQ(SavedWorkbooks(folder).size(), 2u);
}

}  // namespace
