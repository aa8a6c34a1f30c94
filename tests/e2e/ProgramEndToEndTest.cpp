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

using xlsxtest::Quote;
using xlsxtest::Run;

const std::string Build = TELKORA_BINARY_DIR;
constexpr int Records = 4;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Lines(const std::string& text, const std::string& end = "\n") {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t e; (e = text.find(end, at)) != std::string::npos; at = e + end.size())
        lines.push_back(text.substr(at, e - at));
    if (at < text.size())
        lines.push_back(text.substr(at));
    return lines;
}

// The lines of the driver's record that begin with a tag ("memo: ", "box: " ...), the tag cut.
std::vector<std::string> Tagged(const std::vector<std::string>& lines, const std::string& tag) {
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (line.rfind(tag, 0) == 0)
            out.push_back(line.substr(tag.size()));
    return out;
}

// The simulator program in the background for the test's life.
class Simulator {
public:
    Simulator(const sim::TempFolder& folder, const std::string& arguments)
        : portFile_(folder.File("simulator-port.txt")), log_(folder.File("simulator.log")) {
        std::string pid;
        Run(Quote(Build + "/telkora-sim") + " " + arguments + " --seconds 280 >" +
                Quote(portFile_) + " 2>" + Quote(log_) + " & echo $!",
            &pid);
        pid_ = std::stoi(pid);
        for (int i = 0; i < 200 && Port().empty(); ++i)
            platform::Sleep(50);
    }
    ~Simulator() { Stop(); }
    std::string Port() const {
        const std::vector<std::string> lines = Lines(ReadFile(portFile_));
        return lines.empty() ? "" : lines[0];
    }
    // Ends the simulator and gives its log.
    std::string Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 100 && ::kill(pid_, 0) == 0; ++i)
                platform::Sleep(50);
            pid_ = 0;
        }
        return ReadFile(log_);
    }

private:
    std::string portFile_;
    std::string log_;
    int pid_ = 0;
};

// A program folder as scripts/run.sh makes one: the program, its templates, the simulator's
// sample files and a "net.cfg" for the port.
void MakeProgramFolder(const sim::TempFolder& folder, const std::string& port) {
    namespace fs = std::filesystem;
    fs::copy_file(Build + "/app/tlk", folder / "tlk");
    for (const char* name :
         {"LmrGeneral.xltx", "LmrDetail.xltx", "DpvGeneral.xltx", "DpvDetail.xltx"})
        fs::copy_file(Build + "/app/" + name, folder / name);
    for (const auto& entry : fs::directory_iterator(Build + "/sim-sample"))
        fs::copy_file(entry.path(), folder / entry.path().filename());
    std::ofstream cfg(folder / "net.cfg", std::ios::binary);
    for (const std::string& line :
         {port, std::string("RS232"), std::string("9600"), std::string(""), std::string("1"),
          std::string("127.0.0.1:0"), std::string("0"), std::string("20"), std::string("3"),
          std::string("RTU"), std::string("0"), std::string("LmrGeneral.xltx"),
          std::string("LmrDetail.xltx"), std::string("DpvGeneral.xltx"),
          std::string("DpvDetail.xltx"), std::string("1"), std::string("SavBeLo"),
          std::string("1.6"), std::string("151")})
        cfg << line << "\r\n";
    // The desktop's opener: a desktop with an application for workbooks opens each one; this
    // one notes which.
    fs::create_directory(folder / "desktop");
    std::ofstream(folder / "desktop" / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << Quote(folder.File("opened.txt")) << "\n";
    fs::permissions(folder / "desktop" / "xdg-open", fs::perms::owner_all);
}

int RunProgram(const sim::TempFolder& folder, const std::string& locale = "C.UTF-8") {
    const std::string environment =
        "QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=" + Quote(TELKORA_DRIVER_PLUGINS) +
        " QT_QPA_GENERIC_PLUGINS=telkoradriver TELKORA_DRIVER_OUT=" +
        Quote(folder.File("driver.txt")) + " TELKORA_DRIVER_RECORDS=" + std::to_string(Records) +
        " XDG_CONFIG_HOME=" + Quote(folder.File("config")) + " LC_ALL=" + locale +
        " PATH=" + Quote(folder.File("desktop")) + ":\"$PATH\"";
    return Run("cd " + Quote(folder.Path().string()) + " && " + environment +
               " timeout 200 ./tlk >program.out 2>&1");
}

// "dd.mm.yy hh:mm" to the archive date.
sim::ArchiveDate DateOf(const std::string& text) {
    const auto n = [&](std::size_t at) { return std::uint8_t(std::stoi(text.substr(at, 2))); };
    return {n(12), n(9), n(0), n(3), n(6)};
}

std::string ReportDate(const sim::ArchiveDate& d) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u.%02u.%02u  %02u:%02u> ", d.day, d.month, d.year, d.hour,
                  d.minute);
    return text;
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

// The workbooks the program saved in its folder, oldest first.
std::vector<std::filesystem::path> SavedWorkbooks(const sim::TempFolder& folder) {
    std::vector<std::filesystem::path> books;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        if (entry.path().extension() == ".xlsx")
            books.push_back(entry.path());
    std::sort(books.begin(), books.end(), [](const auto& a, const auto& b) {
        return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b);
    });
    return books;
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

    const int status = RunProgram(folder, "ru_RU.UTF-8");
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

}  // namespace
