// The simulator program's archive and command line, as a person trying the program sees them:
// the generated records read through the program's own record layouts and text report.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "RecordedArchive.h"
#include "SimProgramOptions.h"
#include "SimulatedArchive.h"
#include "device/AEggDPV.h"
#include "device/AEggLMR.h"
#include "platform/Cp1251.h"
#include "reports/NotepadManDPV.h"
#include "sim/TempFolder.h"

namespace {

using simprogram::ArchiveKind;

// A record date on every 11th day of a year, at 03:00, the first of each month among them.
std::vector<sim::ArchiveDate> YearOfDates() {
    std::vector<sim::ArchiveDate> dates;
    for (int month = 1; month <= 12; ++month)
        for (int day = 1; day <= 28; day += 11)
            dates.push_back({0, 3, std::uint8_t(day), std::uint8_t(month), 26});
    return dates;
}

// The fault minutes of every line of the two-channel text report of the generated records.
std::vector<int> ReportedFaultMinutes(ArchiveKind kind) {
    std::vector<AEggDPV> records;
    for (const sim::ArchiveDate& d : YearOfDates()) {
        const sim::Bytes wire = sim::SimFlowmeter::WireBytes(simprogram::ShortRecordOf(d, kind));
        AClock position(kind);
        position.Set(d.year, d.month, d.day, d.hour, d.minute);
        records.emplace_back(AShortDataDPV::FromWire(std::span<const std::uint8_t, 16>(wire)),
                             position);
    }
    sim::TempFolder folder("simulated-archive");
    SaveDpvTextReport2(records, "lmrhour", kind, folder.Path().string());
    std::ifstream in(folder / "lmrhour_Flows.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string report = platform::Cp1251ToUtf8(text.str());
    std::vector<int> minutes;
    const std::regex fault("(-?[0-9]+) м   ");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), fault);
         it != std::sregex_iterator(); ++it)
        minutes.push_back(std::stoi((*it)[1]));
    EXPECT_EQ(minutes.size(), 2 * records.size()) << report;
    return minutes;
}

TEST(SimulatedArchive, FlowmeterRecordsShowFaultMinutesWithinTheirPeriod) {
    const struct {
        ArchiveKind kind;
        int periodMinutes;
        int faultyLines;  // records with the short fault on the first of a month
    } cases[] = {{ArchiveKind::TwoMinute, 2, 0},
                 {ArchiveKind::Hourly, 60, 12},
                 {ArchiveKind::Daily, 1440, 12},
                 {ArchiveKind::Monthly, 120, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.periodMinutes);
        int faulty = 0;
        for (int minutes : ReportedFaultMinutes(c.kind)) {
            EXPECT_GE(minutes, 0);
            EXPECT_LE(minutes, 5);
            faulty += minutes != 0;
        }
        EXPECT_EQ(faulty, c.faultyLines);
    }
}

TEST(SimulatedArchive, HeatMeterOutdoorTemperatureIsAnOutdoorOne) {
    for (const sim::ArchiveDate& d : YearOfDates()) {
        AEggDataLMR data;
        data.Tatmo = simprogram::HeatRecordOf(d).Tatmo;
        const double celsius = data.Tatmo / 256.0 * 100.0 - 50.0;
        EXPECT_GE(celsius, -30.0) << d.Text();
        EXPECT_LE(celsius, 35.0) << d.Text();
    }
}

// The keyword that the catalogue the simulator plays from gives to an entry.
std::string Keyword(const std::string& catalogue, const std::string& name) {
    std::ifstream in(std::string(TELKORA_BINARY_DIR) + "/sim-sample/" + catalogue);
    std::string entry, address, keyword;
    while (in >> entry >> address >> keyword) {
        if (entry == name)
            return keyword;
        std::getline(in, entry);
    }
    return "";
}

// The flowmeter keeps its running times as float hours, which is how the program reads them;
// the heat meter keeps whole counts. The catalogue the program reads must say the same, or a
// request pass shows the bits of the one as the other.
TEST(SimulatedArchive, RunningTimesAreDeclaredAsTheMeterKeepsThem) {
    using simprogram::Family;
    for (int generation = 0; generation <= 3; ++generation) {
        const std::string flowmeter = simprogram::CatalogueName(Family::Flowmeter, generation);
        const std::string heatMeter = simprogram::CatalogueName(Family::HeatMeter, generation);
        for (int i = 1; i <= 4; ++i) {
            const std::string name = "Tr" + std::to_string(i);
            EXPECT_EQ(Keyword(flowmeter, name), "float") << flowmeter << " " << name;
            EXPECT_EQ(Keyword(heatMeter, name), "long") << heatMeter << " " << name;
        }
    }
}

TEST(SimulatedArchive, HelpAsksForNothingElse) {
    for (const char* option : {"--help", "-h"}) {
        const simprogram::SimProgramOptions options =
            simprogram::ParseSimProgramOptions({option}, "sample");
        EXPECT_TRUE(options.help) << option;
    }
    EXPECT_FALSE(simprogram::ParseSimProgramOptions({"--device", "dpv"}, "sample").help);
}

// The records of a recorded archive file step back from the newest closed record of the kind,
// across a leap day and the turn of a year.
TEST(SimulatedArchive, RecordedFilesStepBackOnePeriodPerRecord) {
    simprogram::DeviceClock clock;
    const std::uint8_t now[6] = {15, 37, 10, 1, 3, 24};  // 01.03.24 10:37:15
    std::copy(now, now + 6, clock.bytes);
    const struct {
        ArchiveKind kind;
        std::vector<std::string> dates;
    } cases[] = {
        {ArchiveKind::TwoMinute, {"01.03.24 10:36", "01.03.24 10:34", "01.03.24 10:32"}},
        {ArchiveKind::Hourly, {"01.03.24 10:00", "01.03.24 09:00", "01.03.24 08:00"}},
        {ArchiveKind::Daily, {"01.03.24 00:00", "29.02.24 00:00", "28.02.24 00:00"}},
        {ArchiveKind::Monthly,
         {"01.03.24 00:00", "01.02.24 00:00", "01.01.24 00:00", "01.12.23 00:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        std::vector<std::string> dates;
        for (const sim::ArchiveDate& d :
             simprogram::RecordedDates(clock, c.kind, int(c.dates.size())))
            dates.push_back(d.Text());
        EXPECT_EQ(dates, c.dates);
    }
}

}  // namespace
