// The heat-meter device over a simulated heat meter on a pseudo-terminal: the archive requests of
// every generation and kind, records and period records, totals, the header pass, the report
// threads and text reports, the disconnect, progress and archive mode; and one read from a
// recorded archive file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/ALmr.h"
#include "device/ArchiveReadSupport.h"
#include "link/ADeviceSet.h"
#include "link/AFile.h"
#include "link/ANet.h"
#include "platform/Hooks.h"
#include "platform/NumberText.h"
#include "reports/AExcelMan.h"
#include "reports/ReportReadBack.h"
#include "sim/ArchiveFileBuilder.h"
#include "sim/FullDisk.h"
#include "sim/Pty.h"
#include "sim/RecordingLog.h"
#include "sim/SimHeatMeter.h"

namespace {

using devicetest::RecordingWindow;
using sim::ArchiveDate;
using sim::HeatRecord;

const std::string kCatalogue = std::string(TELKORA_TEST_DIR) + "/device/fixtures/lmr_catalogue.txt";
const std::string kFileCatalogue =
    std::string(TELKORA_TEST_DIR) + "/device/fixtures/lmr_file_catalogue.txt";

AClock At(int kind, int year, int month, int day, int hour = 0, int minute = 0) {
    AClock clock(kind);
    clock.Set(std::uint8_t(year), std::uint8_t(month), std::uint8_t(day), std::uint8_t(hour),
              std::uint8_t(minute));
    return clock;
}

ArchiveDate DateOf(const AClock& c) {
    return ArchiveDate{c.Minute, c.Hour, c.Day, c.Month, c.Year};
}

// A record whose every field tells the date it was made for.
HeatRecord Generated(int, ArchiveDate d) {
    HeatRecord r;
    for (int k = 0; k < 6; ++k) {
        r.G[k] = float(d.day * 100 + d.hour) + float(d.minute) / 64 + float(k);
        r.Gm[k] = 2 * r.G[k];
    }
    for (int k = 0; k < 4; ++k) {
        r.T[k] = std::uint16_t(1000 * (k + 1) + d.day * 24 + d.hour);
        r.P[k] = std::uint16_t(300 * (k + 1) + d.month);
    }
    r.NSLow = std::uint16_t(1u << (d.hour % 16));
    r.NSHigh = d.day;
    r.NSTime = std::uint16_t(10 + d.hour);
    r.Tx = std::uint8_t(d.hour * 3);
    r.Tatmo = std::uint8_t(100 + d.day);
    r.E1 = float(d.day);
    r.E2 = float(d.hour) + 0.5f;
    return r;
}

// Field by field: the device's decoded record against the meter's.
::testing::AssertionResult SameRecord(const AEggDataLMR& got, const HeatRecord& want,
                                      std::uint16_t wantNSTime) {
    const float g[6] = {got.G1, got.G2, got.G3, got.G4, got.G5, got.G6};
    const float gm[6] = {got.Gm1, got.Gm2, got.Gm3, got.Gm4, got.Gm5, got.Gm6};
    const std::uint16_t t[4] = {got.T1, got.T2, got.T3, got.T4};
    const std::uint16_t p[4] = {got.P1, got.P2, got.P3, got.P4};
    for (int k = 0; k < 6; ++k) {
        if (g[k] != want.G[k] || gm[k] != want.Gm[k])
            return ::testing::AssertionFailure()
                   << "channel " << k + 1 << " flow " << g[k] << " mass " << gm[k];
    }
    for (int k = 0; k < 4; ++k) {
        if (t[k] != want.T[k] || p[k] != want.P[k])
            return ::testing::AssertionFailure() << "T/P " << k + 1 << ": " << t[k] << " " << p[k];
    }
    if (got.NSLow != want.NSLow || got.NSHigh != want.NSHigh || got.NSTime != wantNSTime ||
        got.Tx != want.Tx || got.Tatmo != want.Tatmo || got.E1 != want.E1 || got.E2 != want.E2)
        return ::testing::AssertionFailure()
               << "NS " << got.NSLow << "/" << got.NSHigh << "/" << got.NSTime << " Tx "
               << int(got.Tx) << " Tatmo " << int(got.Tatmo) << " E " << got.E1 << "/" << got.E2;
    return ::testing::AssertionSuccess();
}

void WriteSettingsFile(const std::string& path) {
    // RTS hold 3 ms, pause 100 ms (the tests set their own), 3 attempts.
    const char* lines[] = {"COM1", "RS232", "9600", "", "1", "",  "3",       "100", "3",  "RTU",
                           "0",    "",      "",     "", "",  "1", "SavBeLo", "2",   "151"};
    std::ofstream out(path, std::ios::binary);
    for (const char* line : lines)
        out << line << "\r\n";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t Lines(const std::string& text) {
    return std::size_t(std::count(text.begin(), text.end(), '\n'));
}

class ALmrTest : public ::testing::Test {
protected:
    ALmrTest() {
        savedGeneration_ = DeviceGeneration;
        savedSeparator_ = platform::DecimalSeparator();
        platform::SetDecimalSeparator('.');
        WriteSettingsFile(folder_ / "net.cfg");
        settings = std::make_unique<ADeviceSet>(folder_ / "net.cfg");
        PressureScale = 1.6f;
        TemperatureScale = 151;
        settings->LmrDetailTemplate = "LmrDetail.xltx";
        settings->LmrGeneralTemplate = "LmrGeneral.xltx";
        settings->Pause = 7;
        settings->Retries = 3;
        settings->Timeout = 1;
        settings->DisconnectAfterArchive = false;
    }
    ~ALmrTest() override {
        device.reset();
        ReleaseActiveNet();
        meter.reset();
        if (tcpFd_ >= 0)
            ::close(tcpFd_);
        AExcelMan::WaitPostedMessageBoxes();
        DeviceGeneration = savedGeneration_;
        platform::SetDecimalSeparator(savedSeparator_);
    }

    void Start(int generation) {
        DeviceGeneration = std::uint8_t(generation);
        settings->PortName = pty_.SlavePath();
        meter = std::make_unique<sim::SimHeatMeter>(pty_.MasterFd(), kCatalogue, generation);
        meter->SetGenerator(Generated);
        ActiveNet = new ANet(settings.get(), &log);
        device = std::make_unique<ALmr>(ActiveNet, settings.get(), kCatalogue);
    }

    // The same over loopback TCP: the program's client link connects to the simulated meter.
    void StartOverTcp(int generation) {
        DeviceGeneration = std::uint8_t(generation);
        tcpFd_ = devicetest::ConnectActiveClient(*settings, tcpServer_, &log);
        ASSERT_GE(tcpFd_, 0);
        meter = std::make_unique<sim::SimHeatMeter>(tcpFd_, kCatalogue, generation);
        meter->SetGenerator(Generated);
        device = std::make_unique<ALmr>(ActiveNet, settings.get(), kCatalogue);
    }

    void Begin(int kind, const AClock& start, bool forward, int count) {
        device->ArchiveKind = std::uint8_t(kind);
        device->RecordCount = count;
        device->Head.Begin = start;
        device->Head.End = start;
        device->BeginArchiveRead(start, forward, &window);
    }
    // The dialog's loop: at most count records, stepping the cursor, stopping at a failure.
    int ReadRecords(AClock cursor, bool forward, int count) {
        return devicetest::ReadArchiveRecords(*device, cursor, forward, count);
    }
    int Read(int kind, const AClock& start, bool forward, int count) {
        Begin(kind, start, forward, count);
        const int read = ReadRecords(start, forward, count);
        device->EndArchiveRead();
        return read;
    }

    // The device's own waits: every sleep but the link's RTS hold.
    std::vector<std::string> Sleeps() const {
        std::vector<std::string> sleeps;
        for (const auto& e : hooks_.events)
            if (e.rfind("sleep", 0) == 0 && e != "sleep 3")
                sleeps.push_back(e);
        return sleeps;
    }
    std::vector<std::string> SeenDates() const {
        std::vector<std::string> dates;
        for (const auto& r : meter->ArchiveRequests())
            dates.push_back(r.date.Text());
        return dates;
    }
    readback::Workbook Shown(std::size_t index) const {
        const auto shown = books_.Shown();
        EXPECT_GT(shown.size(), index);
        readback::Workbook book(shown.size() > index ? shown[index] : std::string());
        EXPECT_TRUE(book.Ok()) << book.Raw();
        return book;
    }

    HookRecorder hooks_;
    readback::ShownWorkbooks books_;
    devicetest::ProgramFolder folder_{"LmrDetail.xltx", "LmrGeneral.xltx"};
    sim::Pty pty_;
    RecordingLog log;
    RecordingWindow window;
    std::unique_ptr<ADeviceSet> settings;
    std::unique_ptr<sim::SimHeatMeter> meter;
    std::unique_ptr<ALmr> device;
    sim::SimTcpServer tcpServer_;
    int tcpFd_ = -1;

    // Three hourly records, newest first; the first answer comes after the attempt has given
    // up on it and the next record's answer takes a while: read so, each record must still be
    // the meter's record for its own date in the record list, the workbook and the text report.
    void ReadWithLateAnswers(unsigned lateMs) {
        meter->Script(sim::SimReply::Late(lateMs));
        meter->Script(sim::SimReply::Normal());
        meter->Script(sim::SimReply::Late(700));
        const AClock start = At(1, 10, 1, 1, 2);
        EXPECT_EQ(Read(1, start, false, 3), 3);
        ExpectOwnRecords(start, 3, 0);
    }

    // The records of the last read, newest first from start: each the meter's record for its
    // own date in the record list, the workbook (shown as the index-th) and the text report,
    // none twice.
    void ExpectOwnRecords(const AClock& start, std::size_t count, std::size_t bookIndex) {
        ASSERT_EQ(device->Records.size(), count);
        AClock position = start;
        const std::string flows = ReadFile(folder_ / "lmrminus_Flows.txt");
        const auto book = Shown(bookIndex);
        for (std::size_t i = 0; i < count; ++i, position.Prev()) {
            SCOPED_TRACE(position.Text(0));
            const AEggLMR& got = device->Records[i];
            const HeatRecord want = Generated(1, DateOf(position));
            EXPECT_EQ(got.Position.Text(0), position.Text(0));
            EXPECT_TRUE(SameRecord(got.Data, want, want.NSTime / 2));
            const int row = int(count - 1 - i);
            EXPECT_TRUE(book.Holds("_aDateSh1", row, position.Text(0)));
            EXPECT_TRUE(book.Holds("_aG1", row, platform::FormatFloat("0000.0000", want.G[0])));
            const std::string date = position.Text(0) + "> ";
            EXPECT_EQ(flows.find(date), flows.rfind(date));
            EXPECT_NE(flows.find(date + platform::FormatFloat("0000.00", want.G[0]) + "  "),
                      std::string::npos);
        }
        EXPECT_EQ(Lines(flows), count);
    }

private:
    std::uint8_t savedGeneration_ = 0;
    char savedSeparator_ = ',';
};

// Each generation and kind asks with its own function byte for the dates the cursor steps
// through, across month ends, leap days and the turn of the century, in both directions; the
// records come back in reading order at their positions with every field in place.
TEST_F(ALmrTest, RequestsCarryTheFunctionAndDatesOfEveryGenerationAndKind) {
    struct Case {
        int generation, kind;
        AClock start;
        bool forward;
        std::uint8_t function;
        std::vector<std::string> dates;
    };
    const Case cases[] = {
        {1,
         1,
         At(1, 0, 3, 1, 1),
         false,
         0x41,
         {"01.03.00 01:00", "01.03.00 00:00", "29.02.00 23:00"}},
        {2,
         2,
         At(2, 4, 2, 28, 10),
         true,
         0x42,
         {"28.02.04 10:00", "29.02.04 10:00", "01.03.04 10:00"}},
        {3,
         3,
         At(3, 0, 1, 25),
         false,
         0x43,
         {"25.01.00 00:00", "25.12.99 00:00", "25.11.99 00:00"}},
        {0,
         0,
         At(0, 99, 12, 31, 23, 58),
         true,
         0x41,
         {"31.12.99 23:58", "01.01.00 00:00", "01.01.00 00:02"}},
        {2,
         0,
         At(0, 15, 4, 1, 0, 2),
         false,
         0x44,
         {"01.04.15 00:02", "01.04.15 00:00", "31.03.15 23:58"}},
        {0,
         2,
         At(2, 1, 3, 1, 8),
         false,
         0x41,
         {"01.03.01 08:00", "28.02.01 08:00", "27.02.01 08:00"}},
        {3,
         1,
         At(1, 12, 1, 31, 22),
         true,
         0x41,
         {"31.01.12 22:00", "31.01.12 23:00", "01.02.12 00:00"}},
        {1,
         3,
         At(3, 99, 11, 30),
         true,
         0x43,
         {"30.11.99 00:00", "30.12.99 00:00", "30.01.00 00:00"}},
        {0,
         3,
         At(3, 0, 2, 29),
         false,
         0x41,
         {"29.02.00 00:00", "29.01.00 00:00", "29.12.99 00:00"}},
        // Every generation reads every kind; hours and days across the turn of the century,
        // two-minute records across the leap day, a monthly read through February of a leap
        // year.
        {0,
         1,
         At(1, 0, 1, 1, 1),
         false,
         0x41,
         {"01.01.00 01:00", "01.01.00 00:00", "31.12.99 23:00"}},
        {2,
         1,
         At(1, 99, 12, 31, 23),
         true,
         0x41,
         {"31.12.99 23:00", "01.01.00 00:00", "01.01.00 01:00"}},
        {3,
         2,
         At(2, 0, 1, 1, 6),
         false,
         0x42,
         {"01.01.00 06:00", "31.12.99 06:00", "30.12.99 06:00"}},
        {1,
         2,
         At(2, 99, 12, 30, 0),
         true,
         0x42,
         {"30.12.99 00:00", "31.12.99 00:00", "01.01.00 00:00"}},
        {1,
         0,
         At(0, 0, 3, 1, 0, 2),
         false,
         0x44,
         {"01.03.00 00:02", "01.03.00 00:00", "29.02.00 23:58"}},
        {3,
         0,
         At(0, 4, 2, 29, 23, 58),
         true,
         0x44,
         {"29.02.04 23:58", "01.03.04 00:00", "01.03.04 00:02"}},
        {2, 3, At(3, 4, 1, 29), true, 0x43, {"29.01.04 00:00", "29.02.04 00:00", "29.03.04 00:00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("generation " + std::to_string(c.generation) + " kind " +
                     std::to_string(c.kind) + " from " + c.start.Text(0));
        Start(c.generation);
        meter->SetArchiveSetting(std::uint8_t(c.kind));  // what a generation-0 meter answers from
        Begin(c.kind, c.start, c.forward, 3);
        hooks_.events.clear();
        EXPECT_EQ(ReadRecords(c.start, c.forward, 3), 3);

        const auto requests = meter->ArchiveRequests();
        ASSERT_EQ(requests.size(), 3u);
        for (const auto& r : requests)
            EXPECT_EQ(r.function, c.function);
        EXPECT_EQ(SeenDates(), c.dates);
        // The pause before each request, the answer wait after it.
        EXPECT_EQ(Sleeps(), (std::vector<std::string>{"sleep 7", "sleep 100", "sleep 7",
                                                      "sleep 100", "sleep 7", "sleep 100"}));

        ASSERT_EQ(device->Records.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const AEggLMR& record = device->Records[i];
            EXPECT_EQ(DateOf(record.Position).Text(), c.dates[i]);
            EXPECT_EQ(record.Position.Kind, c.kind);
            EXPECT_EQ(record.NoData, 0);
            const HeatRecord want = Generated(c.kind, requests[i].date);
            const bool halved = c.generation >= 1 && c.kind != 3;
            EXPECT_TRUE(SameRecord(record.Data, want,
                                   std::uint16_t(halved ? want.NSTime / 2 : want.NSTime)));
        }
        device->EndArchiveRead();

        // The report thread got its own copy of each record, fault time as kept, at its
        // position; the newest handed over lands on the template row.
        const auto book = Shown(0);
        for (int row = 0; row < 3; ++row) {
            const std::size_t i = std::size_t(2 - row);
            const HeatRecord want = Generated(c.kind, requests[i].date);
            const bool halved = c.generation >= 1 && c.kind != 3;
            const double shown =
                c.generation == 0 ? want.NSTime * 0.5 : (halved ? want.NSTime / 2 : want.NSTime);
            EXPECT_TRUE(book.Holds("_aDateSh1", row, device->Records[i].Position.Text(0)));
            EXPECT_TRUE(book.Holds("_aG1", row, platform::FormatFloat("0000.0000", want.G[0])));
            EXPECT_TRUE(book.Holds("_aNSTime1", row, platform::FormatFloat("0000", shown)));
        }
        books_.Clear();
        device.reset();
        ReleaseActiveNet();
        meter.reset();
    }
}

// The fault time is halved on receipt from generation 1 on, except in the monthly archive.
TEST_F(ALmrTest, FaultTimeHalvingByGenerationAndKind) {
    struct Case {
        int generation, kind;
        std::uint16_t sent, kept;
    };
    const Case cases[] = {{0, 1, 7, 7}, {1, 1, 7, 3},         {1, 3, 7, 7},
                          {3, 0, 7, 3}, {2, 2, 65535, 32767}, {0, 3, 9, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.generation) + "/" + std::to_string(c.kind));
        Start(c.generation);
        meter->SetArchiveSetting(std::uint8_t(c.kind));
        const AClock start = At(c.kind, 10, 5, 6, 7, 8);
        HeatRecord r = Generated(c.kind, DateOf(start));
        r.NSTime = c.sent;
        meter->SetRecord(c.kind, DateOf(start), r);
        ASSERT_EQ(Read(c.kind, start, false, 1), 1);
        ASSERT_EQ(device->Records.size(), 1u);
        EXPECT_EQ(device->Records[0].Data.NSTime, c.kept);
        device.reset();
        ReleaseActiveNet();
        meter.reset();
    }
}

// A request that fails returns false, adds nothing, leaves its status, and the totals are then
// not asked for. An answer with fewer than 80 data bytes is no record; more are accepted.
TEST_F(ALmrTest, FailedRequestsAndAnswerSizes) {
    struct Case {
        const char* name;
        bool ascii;
        std::function<void(sim::SimHeatMeter&, ArchiveDate)> arrange;
        bool ok;
        std::uint8_t status;
        std::size_t requests;
        std::uint8_t byteCount;
        int retries = 2;
    };
    const HeatRecord record = Generated(1, {0, 5, 3, 3, 9});
    const auto sized = [&](std::size_t bytes) {
        return [&record, bytes](sim::SimHeatMeter& m, ArchiveDate d) {
            m.SetSized(1, d, record, bytes);
        };
    };
    const Case cases[] = {
        // One attempt only: each silent one waits out the link's time-out.
        {"silent", false, [](auto& m, ArchiveDate d) { m.SetSilent(1, d); }, false, 129, 1, 0, 1},
        // The status of an exception answer is the answer's first byte, the slave address.
        {"exception", false, [](auto& m, ArchiveDate d) { m.SetException(1, d, 2); }, false, 1, 1,
         0},
        {"79 bytes", false, sized(79), false, 129, 2, 0},
        {"79 bytes ASCII", true, sized(79), false, 129, 2, 0},
        // The byte count says 80, the frame carries 79: the count alone must not be believed.
        {"79 bytes counted as 80, ASCII", true,
         [&record](sim::SimHeatMeter& m, ArchiveDate d) { m.SetSized(1, d, record, 79, 80); },
         false, 129, 2, 0},
        // Two bytes short of its count, and its CRC over what came: the missing bytes must not
        // complete the checksum either.
        {"78 bytes counted as 80", false,
         [&record](sim::SimHeatMeter& m, ArchiveDate d) { m.SetSized(1, d, record, 78, 80); },
         false, 129, 2, 0},
        {"84 bytes", false, sized(84), true, 0, 1, 84},
        {"80 bytes ASCII", true, sized(80), true, 0, 1, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings->Retries = c.retries;
        settings->Protocol = c.ascii ? ProtocolASCII : ProtocolRTU;
        Start(1);
        AClock position = At(1, 9, 3, 3, 5);
        c.arrange(*meter, DateOf(position));
        Begin(1, position, false, 1);
        hooks_.events.clear();
        EXPECT_EQ(device->ReadArchiveRecord(position), c.ok);
        EXPECT_EQ(device->RecordBuffer.Status, c.status);
        EXPECT_EQ(meter->ArchiveRequests().size(), c.requests);
        std::vector<std::string> sleeps;
        for (std::size_t i = 0; i < c.requests; ++i) {
            sleeps.push_back("sleep 7");
            sleeps.push_back("sleep 100");
        }
        EXPECT_EQ(Sleeps(), sleeps);
        ASSERT_EQ(device->Records.size(), c.ok ? 1u : 0u);
        if (c.ok) {
            EXPECT_TRUE(SameRecord(device->Records[0].Data, record, record.NSTime / 2));
            EXPECT_EQ(device->RecordBuffer.ByteCount, c.byteCount);
        }
        device->EndArchiveRead();
        // Totals only after a request that succeeded.
        EXPECT_EQ(meter->RegisterReads().size(), c.ok ? 20u : 0u);
        device.reset();
        ReleaseActiveNet();
        meter.reset();
    }
}

// A missing record is a no-data record in the list and in the report, and costs its period the
// whole record's fault time; an hourly day closes into one period record of sums and means.
TEST_F(ALmrTest, HourlyDayBecomesOnePeriodRecordWithMissingHours) {
    Start(1);
    const AClock start = At(1, 0, 2, 29, 0);  // forward through the leap day
    AClock c = start;
    for (int i = 0; i < 30; ++i, c.Next()) {
        if (i == 3 || i == 4)
            meter->SetMissing(1, DateOf(c));
    }
    Begin(1, start, true, 30);
    EXPECT_EQ(ReadRecords(start, true, 30), 30);
    ASSERT_EQ(device->Records.size(), 30u);
    EXPECT_EQ(device->Records[3].NoData, 1);
    EXPECT_EQ(device->Records[5].NoData, 0);

    ASSERT_EQ(device->PeriodRecords.size(), 1u);  // the second day is not complete
    const AEggLMR& day = device->PeriodRecords[0];
    EXPECT_EQ(DateOf(day.Position).Text(), "29.02.00 00:00");
    EXPECT_EQ(day.NoData, 0);
    double g1 = 0, t1 = 0, tx = 0;
    std::uint32_t faultTime = 0;
    std::uint16_t low = 0, high = 0;
    AClock hour = start;
    for (int i = 0; i < 24; ++i, hour.Next()) {
        if (i == 3 || i == 4) {
            faultTime += 120;
            continue;
        }
        const HeatRecord r = Generated(1, DateOf(hour));
        g1 += r.G[0];
        t1 += r.T[0];
        tx += r.Tx;
        faultTime += r.NSTime / 2;
        low |= r.NSLow;
        high |= r.NSHigh;
    }
    EXPECT_FLOAT_EQ(day.Data.G1, float(g1));
    EXPECT_EQ(day.Data.T1, std::uint16_t(t1 / 22));  // the mean of the hours that are there
    EXPECT_EQ(day.Data.Tx, std::uint8_t(tx / 22));
    EXPECT_EQ(day.Data.NSTime, faultTime);
    EXPECT_EQ(day.Data.NSLow, low);
    EXPECT_EQ(day.Data.NSHigh, high);
    EXPECT_EQ(day.Data.Tatmo, 0);

    // The end hands the period records over and empties their list; the records stay.
    device->EndArchiveRead();
    EXPECT_TRUE(device->PeriodRecords.empty());
    EXPECT_EQ(device->Records.size(), 30u);
    const auto book = Shown(0);
    EXPECT_TRUE(book.Holds("_aG1", 30 - 1 - 3, "Нет данных"));
    EXPECT_TRUE(book.Holds("_aDateSh1", 30 - 1 - 3, device->Records[3].Position.Text(0)));
}

// Daily periods run a calendar month from the start, then from the last record of each closed
// period; the monthly archive has none; a period cut short by the end of the read has none.
TEST_F(ALmrTest, DailyPeriodsFollowTheMonthsAndMonthlyReadsHaveNone) {
    struct Case {
        int kind;
        AClock start;
        bool forward;
        int count;
        std::vector<std::string> periods;
        std::vector<int> lengths;  // records of each period, in reading order
    };
    const Case cases[] = {
        {2, At(2, 4, 2, 10, 9), true, 29 + 31, {"10.02.04 09:00", "10.03.04 09:00"}, {29, 31}},
        {2, At(2, 0, 3, 10, 9), false, 29 + 31, {"10.03.00 09:00", "10.02.00 09:00"}, {29, 31}},
        {2, At(2, 4, 2, 10, 9), true, 28, {}, {}},
        {3, At(3, 99, 1, 1), false, 30, {}, {}},
        {0, At(0, 99, 12, 31, 23, 0), true, 61, {"31.12.99 23:00", "01.01.00 00:00"}, {30, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start.Text(0));
        Start(2);
        Begin(c.kind, c.start, c.forward, c.count);
        EXPECT_EQ(ReadRecords(c.start, c.forward, c.count), c.count);
        std::vector<std::string> periods;
        for (const auto& p : device->PeriodRecords)
            periods.push_back(DateOf(p.Position).Text());
        EXPECT_EQ(periods, c.periods);

        // Each period record sums exactly its own records (a two-minute hour averages them);
        // its temperature is their truncated mean and its fault time their sum.
        ASSERT_EQ(device->PeriodRecords.size(), c.lengths.size());
        std::size_t first = 0;
        for (std::size_t k = 0; k < c.lengths.size(); ++k) {
            SCOPED_TRACE("period " + std::to_string(k));
            const std::size_t n = std::size_t(c.lengths[k]);
            ASSERT_LE(first + n, device->Records.size());
            double e1 = 0, t1 = 0;
            unsigned faultTime = 0;
            for (std::size_t i = first; i < first + n; ++i) {
                e1 += device->Records[i].Data.E1;
                t1 += device->Records[i].Data.T1;
                faultTime += device->Records[i].Data.NSTime;
            }
            const AEggDataLMR& period = device->PeriodRecords[k].Data;
            EXPECT_EQ(DateOf(device->Records[first].Position).Text(), c.periods[k]);
            EXPECT_FLOAT_EQ(period.E1, float(c.kind == 0 ? e1 / double(n) : e1));
            EXPECT_EQ(period.T1, std::uint16_t(t1 / double(n)));
            EXPECT_EQ(period.NSTime, faultTime);
            first += n;
        }
        device->EndArchiveRead();
        device.reset();
        ReleaseActiveNet();
        meter.reset();
    }
}

// The rules of closing a period, on the accumulator itself.
TEST(APeriodSumLMRTest, ClosingAveragesSumsMeansAndNoData) {
    AEggDataLMR present;
    present.G1 = 30;
    present.Gm2 = 60;
    present.E1 = 3;
    present.T1 = 1000;
    present.P4 = 501;
    present.Tx = 77;
    present.NSTime = 5;
    AEggDataLMR missing;
    missing.MarkNoData();

    // Two-minute hour with 29 missing: flows averaged over all 30, means over the one record.
    APeriodSumLMR hour;
    hour.Kind = 0;
    hour.Add(present);
    for (int i = 0; i < 29; ++i)
        hour.Add(missing);
    hour.Close(30);
    EXPECT_FALSE(IsNoData(hour.Data));
    EXPECT_FLOAT_EQ(hour.Data.G1, 1);
    EXPECT_FLOAT_EQ(hour.Data.Gm2, 2);
    EXPECT_FLOAT_EQ(hour.Data.E1, 0.1f);
    EXPECT_EQ(hour.Data.T1, 1000);
    EXPECT_EQ(hour.Data.P4, 501);
    EXPECT_EQ(hour.Data.Tx, 77);
    EXPECT_EQ(hour.Data.NSTime, 5 + 29 * 4);

    // All missing: a no-data period record.
    APeriodSumLMR empty;
    empty.Kind = 0;
    for (int i = 0; i < 30; ++i)
        empty.Add(missing);
    empty.Close(30);
    EXPECT_TRUE(IsNoData(empty.Data));

    // An hourly day keeps sums; the two records' temperatures give their truncated mean.
    APeriodSumLMR day;
    day.Kind = 1;
    AEggDataLMR other = present;
    other.T1 = 1003;
    day.Add(present);
    day.Add(other);
    for (int i = 0; i < 22; ++i)
        day.Add(missing);
    day.Close(24);
    EXPECT_FLOAT_EQ(day.Data.G1, 60);
    EXPECT_EQ(day.Data.T1, 1001);

    // A missing record stands for its whole length of fault time, by kind.
    const std::uint16_t perKind[] = {4, 120, 2880, 0};
    for (std::uint8_t kind = 0; kind < 4; ++kind) {
        APeriodSumLMR one;
        one.Kind = kind;
        one.Add(missing);
        EXPECT_EQ(one.Data.NSTime, perKind[kind]) << int(kind);
        EXPECT_EQ(one.Missing, 1);
    }

    // Fault time saturates instead of wrapping, for missing records and present ones.
    APeriodSumLMR month;
    month.Kind = 2;
    for (int i = 0; i < 23; ++i)
        month.Add(missing);
    EXPECT_EQ(month.Data.NSTime, 65535);
    APeriodSumLMR busy;
    busy.Kind = 1;
    present.NSTime = 40000;
    busy.Add(present);
    busy.Add(present);
    EXPECT_EQ(busy.Data.NSTime, 65535);

    // Reset keeps the kind.
    busy.Reset();
    EXPECT_EQ(busy.Kind, 1);
    EXPECT_EQ(busy.Data.NSTime, 0);
    EXPECT_EQ(busy.Missing, 0);
}

// Totals: integer and fraction, run times in hours (generation 3 counting seconds), a fraction
// that is no number, and groups cut short by a total the meter refuses or leaves unanswered. Each
// total that was not read shows "no data" in its own cell, whatever the reads after it gave;
// every other total shows its figure.
TEST_F(ALmrTest, TotalsReadInGroupsAndEachOneNotReadShowsNoData) {
    struct Failure {
        const char* name;
        std::optional<std::uint8_t> exception;  // none: no answer at all
    };
    struct Case {
        int generation;
        std::vector<Failure> failing;
        std::vector<std::string> notRead;  // the totals whose cells show no data
        std::vector<std::uint16_t> reads;  // start registers in order
    };
    const std::vector<std::uint16_t> all{46, 50, 54, 58, 62,  66,  70,  74,  78,  82,
                                         86, 90, 94, 98, 102, 106, 110, 112, 114, 116};
    const std::vector<std::string> allTotals{"E1", "E2", "E3",  "E4",  "V1",  "V2", "V3",
                                             "V4", "V5", "V6",  "M1",  "M2",  "M3", "M4",
                                             "M5", "M6", "Tr1", "Tr2", "Tr3", "Tr4"};
    const Case cases[] = {
        {1, {}, {}, all},
        {3, {}, {}, all},
        // E3 and E4 are not asked for; the other groups are. The views still hold E1 after the
        // failed E2, which must not pass for E2's total.
        {2,
         {{"E2", 2}},
         {"E2", "E3", "E4"},
         {46, 50, 62, 66, 70, 74, 78, 82, 86, 90, 94, 98, 102, 106, 110, 112, 114, 116}},
        // The last total refused: only its own cell goes without a figure.
        {1, {{"Tr4", 2}}, {"Tr4"}, all},
        // Two groups cut short, the last read a success.
        {1,
         {{"E2", 2}, {"M1", 2}},
         {"E2", "E3", "E4", "M1", "M2", "M3", "M4", "M5", "M6"},
         {46, 50, 62, 66, 70, 74, 78, 82, 86, 110, 112, 114, 116}},
        // A total the meter does not answer at all.
        {1,
         {{"V3", std::nullopt}},
         {"V3", "V4", "V5", "V6"},
         {46, 50, 54, 58, 62, 66, 70, 86, 90, 94, 98, 102, 106, 110, 112, 114, 116}},
        // Nothing read at all.
        {1, {{"E1", 2}, {"V1", 2}, {"M1", 2}, {"Tr1", 2}}, allTotals, {46, 62, 86, 110}},
    };
    // What a total that was read shows: the meter holds zero where the test sets nothing.
    const auto figure = [](int generation, const std::string& total) -> std::string {
        const std::map<std::string, std::string> set{
            {"E1", "000009.750"},
            {"V1", "000123.500"},
            {"E2", "000002.250"},
            {"E3", "000000.000"},  // the fraction is no number: the integer part alone
            {"Tr1", generation == 3 ? "00001.0" : "00060.0"},
            {"Tr4", generation == 3 ? "00000.0" : "00001.0"}};
        const auto it = set.find(total);
        if (it != set.end())
            return it->second;
        return total.rfind("Tr", 0) == 0 ? "00000.0" : "000000.000";
    };
    for (const Case& c : cases) {
        std::string failing;
        for (const Failure& f : c.failing)
            failing += std::string(" ") + f.name;
        SCOPED_TRACE(std::to_string(c.generation) + failing);
        settings->Retries = 1;
        Start(c.generation);
        meter->SetTotal("E1", 9, 0.75f);
        meter->SetTotal("V1", 123, 0.5f);
        meter->SetTotal("E2", 2, 0.25f);
        meter->SetTotalBits("E3", 0, 0x7FC00000);  // a fraction that is no number
        meter->SetRunTime("Tr1", 0xAB000E10);      // 3600 in the low 24 bits
        meter->SetRunTime("Tr4", 60);
        for (const Failure& f : c.failing)
            meter->FailRead(f.name, f.exception);
        EXPECT_EQ(Read(1, At(1, 10, 1, 1, 0), false, 1), 1);
        EXPECT_EQ(meter->RegisterReads(), c.reads);

        const auto book = Shown(0);
        for (const std::string& total : allTotals) {
            const bool notRead =
                std::find(c.notRead.begin(), c.notRead.end(), total) != c.notRead.end();
            EXPECT_TRUE(
                book.Holds("_" + total, 0, notRead ? "Нет данных" : figure(c.generation, total)));
        }
        books_.Clear();
        device.reset();
        ReleaseActiveNet();
        meter.reset();
    }
}

// The whole read with the report: the header pass queues the device texts and the labelled
// parameters, the records reach the workbook, and the text reports are written; the read
// begins with the progress maximum.
TEST_F(ALmrTest, HeaderPassRecordsProgressAndReports) {
    Start(1);
    meter->SetEntryBytes("G1dog", {0x00, 0x00, 0x48, 0x42});  // 50.0f
    meter->SetEntryBytes("Nn3", {0x39, 0x30});                // 12345
    device->Head.Product = "LMR-1 2105i3";
    device->Head.SerialNumber = 4321;
    device->ReadParamsFirst = true;
    const AClock start = At(1, 15, 3, 2, 1);
    Begin(1, start, false, 48);
    // Eeprom first, then the 85 parameters in their order.
    const auto reads = meter->RegisterReads();
    // The fixture keeps the 85 in reading order four bytes apart from byte 1000 ("G1dog") to
    // byte 1328 ("tg"), then "clock" at 400 (the device clock's address counts words, so its
    // bytes start at 800) and "Lmr" at byte 1340; the memory path reads from the register that
    // holds the first byte.
    std::vector<std::uint16_t> header{12};
    for (std::uint16_t k = 0; k < 83; ++k)
        header.push_back(std::uint16_t(500 + 2 * k));
    header.push_back(400);
    header.push_back(670);
    EXPECT_EQ(reads, header);
    EXPECT_EQ(ReadRecords(start, false, 48), 48);
    device->EndArchiveRead();

    const auto messages = window.Posts();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].message, WM_REPORTPROGRESS);
    EXPECT_EQ(messages[0].wParam, 0);
    EXPECT_EQ(messages[0].lParam, (48 + 2) * 26);
    // The report's own steps follow: every 20 cell writes, 28 per record.
    std::size_t steps = 0;
    for (std::size_t i = 1; i < messages.size(); ++i)
        steps += messages[i].message == WM_REPORTPROGRESS && messages[i].wParam == 20;
    EXPECT_GE(steps, 48u * 28 / 20);

    const auto book = Shown(0);
    EXPECT_TRUE(book.Holds("_Device", 0, "ЛМР-1"));
    EXPECT_TRUE(book.HoldsNumber("_SerialNo", 4321));
    EXPECT_TRUE(book.Holds("_Firmware", 0, "LMR-1 2105i3"));
    EXPECT_TRUE(book.HoldsNumber("_G1dog", 50));
    EXPECT_TRUE(book.HoldsNumber("_Nn3", 12345));
    // Read newest first: the oldest lands on the template row, the newest at the bottom.
    for (int i = 0; i < 48; i += 47) {
        const AEggLMR& r = device->Records[std::size_t(47 - i)];
        EXPECT_TRUE(book.Holds("_aDateSh1", i, r.Position.Text(0)));
        EXPECT_TRUE(book.Holds("_aG1", i, platform::FormatFloat("0000.0000", r.Data.G1)));
    }
    EXPECT_EQ(books_.Shown().size(), 1u);  // generation 1: no period report

    const std::string flows = ReadFile(folder_ / "lmrminus_Flows.txt");
    EXPECT_EQ(Lines(flows), 48u);
    EXPECT_EQ(flows.rfind(device->Records[0].Position.Text(0) + "> ", 0), 0u);
    EXPECT_EQ(Lines(ReadFile(folder_ / "lmrminus_Energy.txt")), 96u);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "lmrplus_Flows.txt"));
}

// Generation 0 makes a second report from the period records on the general template and a
// second set of text reports.
TEST_F(ALmrTest, GenerationZeroReportsThePeriodsToo) {
    Start(0);
    meter->SetArchiveSetting(1);
    meter->SetTotal("V1", 5, 0.25f);
    device->Head.SerialNumber = 321;
    const AClock start = At(1, 99, 12, 31, 23);
    EXPECT_EQ(Read(1, start, false, 49), 49);
    const auto shown = books_.Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[1].find("LmrGeneral"), std::string::npos);
    const auto general = Shown(1);
    // Two whole days; the older one, handed over last, lands on the template row.
    EXPECT_TRUE(general.Holds("_aDateSh1", 0, "30.12.99  23:00"));
    EXPECT_TRUE(general.Holds("_aDateSh1", 1, "31.12.99  23:00"));
    EXPECT_TRUE(general.Holds("_aDateSh1", 2, ""));
    // The newer day's sums of the hours that make it, and the fault time as generation 0
    // counts it, in half-minutes.
    float g1 = 0;
    unsigned faultTime = 0;
    for (std::size_t i = 0; i < 24; ++i) {
        g1 += device->Records[i].Data.G1;
        faultTime += device->Records[i].Data.NSTime;
    }
    EXPECT_TRUE(general.Holds("_aG1", 1, platform::FormatFloat("0000.0000", g1)));
    EXPECT_TRUE(general.Holds("_aNSTime1", 1, platform::FormatFloat("0000", faultTime * 0.5)));
    // The same header and totals as the detailed report.
    EXPECT_TRUE(general.HoldsNumber("_aSerialNo", 321));
    EXPECT_TRUE(general.Holds("_V1", 0, "000005.250"));
    EXPECT_TRUE(Shown(0).Holds("_V1", 0, "000005.250"));
    EXPECT_EQ(Lines(ReadFile(folder_ / "lmrplus_Flows.txt")), 2u);
    EXPECT_EQ(Lines(ReadFile(folder_ / "lmrminus_Flows.txt")), 49u);
    EXPECT_TRUE(device->PeriodRecords.empty());
    EXPECT_EQ(device->Records.size(), 49u);
}

// The disconnect after an archive releases the active link after the totals; the device never
// reaches it again. A link already released at the end is not asked for totals.
TEST_F(ALmrTest, DisconnectAfterArchiveAndALinkReleasedByTheUser) {
    settings->DisconnectAfterArchive = true;
    Start(1);
    EXPECT_EQ(Read(1, At(1, 10, 1, 1, 0), false, 2), 2);
    EXPECT_EQ(meter->RegisterReads().size(), 20u);
    EXPECT_EQ(ActiveNet, nullptr);
    EXPECT_EQ(device->Net(), nullptr);
    AClock next = At(1, 10, 1, 1, 0);
    const std::size_t seen = meter->ArchiveRequests().size();
    EXPECT_FALSE(device->ReadArchiveRecord(next));
    EXPECT_EQ(device->RecordBuffer.Status, StatusNotSent);
    EXPECT_EQ(meter->ArchiveRequests().size(), seen);
    device.reset();
    meter.reset();
    books_.Clear();

    settings->DisconnectAfterArchive = false;
    Start(1);
    const AClock start = At(1, 10, 1, 1, 0);
    Begin(1, start, false, 5);
    EXPECT_EQ(ReadRecords(start, false, 2), 2);
    ReleaseActiveNet();  // the user stops the read
    device->EndArchiveRead();
    EXPECT_TRUE(meter->RegisterReads().empty());
    const auto book = Shown(0);
    EXPECT_TRUE(book.Holds("_V1", 0, "Нет данных"));
    EXPECT_TRUE(book.Holds("_aDateSh1", 1, start.Text(0)));
}

// A meter slower than one attempt's time-out: the late answer is drained before the retry and
// after the retried exchange, never taken for the answer to a later request.
TEST_F(ALmrTest, LateAnswerOnTheSerialLineIsNeverFiledUnderAnotherDate) {
    Start(1);
    // The head of an answer is waited for (3 + 1) x 1 s.
    ReadWithLateAnswers(4500);
}

TEST_F(ALmrTest, LateAnswerOverTcpIsNeverFiledUnderAnotherDate) {
    StartOverTcp(1);
    // A TCP receive gives up after 5 s at a time-out of 1 s.
    ReadWithLateAnswers(5500);
}

// A slow line (a modem path, serial over IP, TCP over a mobile network) delivers every answer
// late on its own clock, the answers to retries too. Whatever the delay, each record is the
// meter's record for its own date, or the read stops; a read begun right after a stopped one
// takes none of the answers still on their way.
struct SlowLineCase {
    const char* name;
    bool tcp;
    std::uint8_t protocol;
    int retries;
    unsigned delayMs, jitterMs;
    // Records the read gets (0: it stops at the first).
    int records;
};

class ALmrSlowLineTest : public ALmrTest, public ::testing::WithParamInterface<SlowLineCase> {};

TEST_P(ALmrSlowLineTest, EveryRecordIsTheMetersOwnOrTheReadStops) {
    const SlowLineCase& c = GetParam();
    settings->Protocol = c.protocol;
    settings->Retries = c.retries;
    settings->Pause = 100;
    if (c.tcp)
        StartOverTcp(1);
    else
        Start(1);
    meter->SetLineDelay(c.delayMs, c.jitterMs);
    const AClock start = At(1, 10, 1, 1, 2);
    Begin(1, start, false, 3);
    EXPECT_EQ(ReadRecords(start, false, 3), c.records);
    // The totals are read on a line that is quick again; what is still on its way must not
    // become one of them.
    meter->SetLineDelay(0);
    device->EndArchiveRead();
    if (c.records > 0) {
        ExpectOwnRecords(start, std::size_t(c.records), 0);
        return;
    }
    EXPECT_TRUE(device->Records.empty());
    // Read again at once, a day earlier, on a line a little quicker: the answers of the stopped
    // read are no records of it.
    meter->SetLineDelay(5400);
    const AClock again = At(1, 9, 12, 31, 5);
    Begin(1, again, false, 2);
    EXPECT_EQ(ReadRecords(again, false, 2), 2);
    meter->SetLineDelay(0);
    device->EndArchiveRead();
    ExpectOwnRecords(again, 2, 1);
}

// Delays beyond what one attempt waits (the head of an RTU answer 4 s, an ASCII character 2 s,
// a TCP receive 5 s at a time-out of 1 s), answered within the retries, and one beyond them all.
INSTANTIATE_TEST_SUITE_P(
    SlowLines, ALmrSlowLineTest,
    ::testing::Values(SlowLineCase{"SerialRtu", false, ProtocolRTU, 2, 5400, 250, 3},
                      SlowLineCase{"SerialAscii", false, ProtocolASCII, 3, 3500, 500, 3},
                      SlowLineCase{"TcpRtu", true, ProtocolRTU, 3, 6300, 100, 3},
                      SlowLineCase{"SerialRtuBeyondTheRetries", false, ProtocolRTU, 2, 12000, 0,
                                   0}),
    [](const ::testing::TestParamInfo<SlowLineCase>& info) { return info.param.name; });

// "aoption" and "amd_hd": generation 0 keeps the setting as the kind, later generations count
// it from hourly; a month boundary of 0 is taken as 1.
TEST_F(ALmrTest, ArchiveModeByGeneration) {
    struct Case {
        int generation;
        std::uint8_t setting, hour, day;
        std::uint8_t kind, dayHour, monthDay;
    };
    const Case cases[] = {{0, 0, 5, 5, 0, 0, 0},   {0, 3, 5, 5, 3, 0, 0},   {0, 6, 5, 5, 2, 0, 0},
                          {1, 0, 10, 0, 1, 10, 1}, {2, 1, 7, 15, 2, 7, 15}, {3, 2, 0, 31, 3, 0, 31},
                          {1, 3, 23, 1, 0, 23, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.generation) + "/" + std::to_string(c.setting));
        Start(c.generation);
        meter->SetArchiveSetting(c.setting);
        meter->SetBoundaries(c.hour, c.day);
        EXPECT_EQ(device->GetArchiveMode(), c.kind);
        EXPECT_EQ(device->ArchiveKind, c.kind);
        EXPECT_EQ(device->DayBoundaryHour, c.dayHour);
        EXPECT_EQ(device->MonthBoundaryDay, c.monthDay);
        device.reset();
        ReleaseActiveNet();
        meter.reset();
    }
}

// A kind no archive has is turned down with a message before anything is asked or reported.
TEST_F(ALmrTest, UnknownArchiveKindIsRefused) {
    Start(1);
    const AClock start = At(1, 10, 1, 1, 0);
    Begin(5, start, false, 3);
    EXPECT_EQ(ReadRecords(start, false, 3), 0);
    device->EndArchiveRead();
    EXPECT_TRUE(meter->ArchiveRequests().empty());
    EXPECT_TRUE(meter->RegisterReads().empty());
    EXPECT_EQ(books_.Boxes(), std::vector<std::string>{"Чтение архива|Неизвестный тип архива: 5"});
    EXPECT_TRUE(books_.Shown().empty());
    EXPECT_FALSE(std::filesystem::exists(folder_ / "lmrminus_Flows.txt"));

    // A cursor of no known kind (as an archive file's header can give) is turned down alike.
    books_.Clear();
    AClock strange(7);
    Begin(1, strange, false, 3);
    EXPECT_FALSE(device->ReadArchiveRecord(strange));
    device->EndArchiveRead();
    EXPECT_TRUE(meter->ArchiveRequests().empty());
    EXPECT_EQ(books_.Boxes(), std::vector<std::string>{"Чтение архива|Неизвестный тип архива: 7"});

    // The next read with a known kind goes on as usual.
    EXPECT_EQ(Read(1, start, false, 1), 1);
}

// A text report that cannot be created is said in a message box; the read still ends whole.
TEST_F(ALmrTest, TextReportThatCannotBeCreatedIsReported) {
    Start(1);
    std::filesystem::create_directory(folder_ / "lmrminus_Flows.txt");
    EXPECT_EQ(Read(1, At(1, 10, 1, 1, 0), false, 2), 2);
    AExcelMan::WaitPostedMessageBoxes();
    EXPECT_EQ(books_.Boxes(),
              std::vector<std::string>{"Чтение архива|Cannot create file lmrminus_Flows.txt"});
    EXPECT_EQ(device->ReportThread, nullptr);
    EXPECT_EQ(device->ReportSink, nullptr);
    EXPECT_EQ(books_.Shown().size(), 1u);
}

// On a full disk the text reports of the earlier read stay as they were, every one that could not
// be written is said in one message, and the read still ends whole.
TEST_F(ALmrTest, TextReportsOnAFullDiskKeepTheEarlierOnesAndAreReported) {
    Start(1);
    EXPECT_EQ(Read(1, At(1, 10, 1, 1, 0), false, 2), 2);
    const char* const names[] = {"lmrminus_Flows.txt", "lmrminus_TempPress.txt",
                                 "lmrminus_Mass.txt", "lmrminus_Energy.txt"};
    std::vector<std::string> earlier;
    for (const char* name : names)
        earlier.push_back(ReadFile(folder_ / name));
    books_.Clear();
    {
        sim::FullDisk disk(0);
        EXPECT_EQ(Read(1, At(1, 10, 1, 2, 0), false, 5), 5);
        AExcelMan::WaitPostedMessageBoxes();
    }
    // The full disk takes the workbook too, which says so.
    EXPECT_EQ(books_.BoxesCaptioned("Ошибка").size(), 1u);
    EXPECT_EQ(books_.BoxesCaptioned("Чтение архива"),
              std::vector<std::string>{"Чтение архива|Cannot create file lmrminus_Flows.txt\r\n"
                                       "Cannot create file lmrminus_TempPress.txt\r\n"
                                       "Cannot create file lmrminus_Mass.txt\r\n"
                                       "Cannot create file lmrminus_Energy.txt"});
    for (std::size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(ReadFile(folder_ / names[i]), earlier[i]) << names[i];
    EXPECT_EQ(device->ReportThread, nullptr);
}

// A device released in the middle of a read ends its report thread first.
TEST_F(ALmrTest, DeviceReleasedDuringAReadEndsItsReportThread) {
    Start(1);
    const AClock start = At(1, 10, 1, 1, 0);
    Begin(1, start, false, 10);
    EXPECT_EQ(ReadRecords(start, false, 3), 3);
    device.reset();
    // The thread wrote what it had and showed its workbook before the device went.
    const auto book = Shown(0);
    EXPECT_TRUE(book.Holds("_aDateSh1", 2, start.Text(0)));
}

// Without the templates the workbook does not open: one message, and the records and text
// reports are still made.
TEST_F(ALmrTest, MissingTemplateStillWritesTheTextReports) {
    settings->LmrDetailTemplate = "NoSuchTemplate.xltx";
    Start(1);
    EXPECT_EQ(Read(1, At(1, 10, 1, 1, 0), false, 3), 3);
    AExcelMan::WaitPostedMessageBoxes();
    ASSERT_EQ(books_.Boxes().size(), 1u);
    EXPECT_NE(books_.Boxes()[0].find("NoSuchTemplate.xltx"), std::string::npos);
    EXPECT_TRUE(books_.Shown().empty());
    EXPECT_EQ(Lines(ReadFile(folder_ / "lmrminus_Flows.txt")), 3u);
    EXPECT_EQ(meter->RegisterReads().size(), 20u);
}

// A recorded archive file answers the same reads: records newest first, then the totals.
// Three hourly records newest first from `newest` (the middle one a record the device did not
// hold; 81 bytes each from byte 20), then the 144 bytes of totals from byte 263. The records as
// generated.
std::vector<HeatRecord> RecordThreeHours(sim::ArchiveFileBuilder& builder, const AClock& newest) {
    builder.Kind(1).Newest(0, 1, 1, 3, 12);
    AClock c = newest;
    std::vector<HeatRecord> records;
    for (int i = 0; i < 3; ++i, c.Prev()) {
        records.push_back(Generated(1, DateOf(c)));
        if (i == 1)
            builder.Record(HeatRecord::NoDataWire());
        else
            builder.Record(records.back().Wire());
    }
    // Totals in reading order, each register low byte first: E1 = 7 + 0.5, the rest 0, and the
    // run times (Tr1 = 120 minutes).
    std::vector<std::uint16_t> regs;
    const auto total = [&](std::uint32_t integer, float fraction) {
        std::uint32_t bits;
        std::memcpy(&bits, &fraction, 4);
        regs.insert(regs.end(), {std::uint16_t(integer), std::uint16_t(integer >> 16),
                                 std::uint16_t(bits), std::uint16_t(bits >> 16)});
    };
    total(7, 0.5f);
    for (int i = 1; i < 16; ++i)
        total(0, 0);
    regs.insert(regs.end(), {120, 0, 0, 0, 0, 0, 0, 0});
    builder.Registers(regs);
    return records;
}

TEST_F(ALmrTest, WholeReadFromAnArchiveFile) {
    const AClock newest = At(1, 12, 3, 1, 1);
    sim::ArchiveFileBuilder builder;
    const std::vector<HeatRecord> records = RecordThreeHours(builder, newest);
    const std::string path = builder.Write();

    DeviceGeneration = 1;
    ActiveNet = new AFile(path);
    device = std::make_unique<ALmr>(ActiveNet, settings.get(), kFileCatalogue);
    EXPECT_EQ(Read(1, newest, false, 3), 3);
    ASSERT_EQ(device->Records.size(), 3u);
    EXPECT_TRUE(SameRecord(device->Records[0].Data, records[0], records[0].NSTime / 2));
    EXPECT_EQ(device->Records[1].NoData, 1);
    EXPECT_TRUE(SameRecord(device->Records[2].Data, records[2], records[2].NSTime / 2));
    EXPECT_EQ(DateOf(device->Records[2].Position).Text(), "29.02.12 23:00");
    const auto book = Shown(0);
    EXPECT_TRUE(book.Holds("_E1", 0, "000007.500"));
    EXPECT_TRUE(book.Holds("_Tr1", 0, "00002.0"));
    EXPECT_TRUE(book.Holds("_aG1", 1, "Нет данных"));
}

// A recording that ends inside an answer: the answer is refused, so no record or total is made
// of bytes the file does not hold. The read ends at the first record refused and asks for no
// totals then; totals that could not be read show as no data, each in its own cell.
TEST_F(ALmrTest, ArchiveFileCutShortBuildsNothingFromMissingBytes) {
    struct Case {
        const char* name;
        std::size_t cutTo;  // bytes of the file kept
        int records;
        const char* e1;  // what "_E1" shows
    };
    const std::string none = "Нет данных";
    const Case cases[] = {
        {"last record one data byte short", 20 + 2 * 81 + 79, 2, none.c_str()},
        {"last record without its unused byte", 20 + 3 * 81 - 1, 3, none.c_str()},
        {"E1 one byte short", 263 + 7, 3, none.c_str()},
        // The last total read (Tr4's four bytes end the file): a total made up would pass for
        // the device's, and the totals read before it keep their figures.
        {"Tr4 one byte short", 263 + 144 - 1, 3, "000007.500"},
    };
    const AClock newest = At(1, 12, 3, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ArchiveFileBuilder builder;
        const std::vector<HeatRecord> records = RecordThreeHours(builder, newest);
        DeviceGeneration = 1;
        ActiveNet = new AFile(builder.WriteCut(c.cutTo));
        device = std::make_unique<ALmr>(ActiveNet, settings.get(), kFileCatalogue);

        EXPECT_EQ(Read(1, newest, false, 3), c.records);
        ASSERT_EQ(device->Records.size(), std::size_t(c.records));
        EXPECT_TRUE(SameRecord(device->Records[0].Data, records[0], records[0].NSTime / 2));
        if (c.records == 3) {
            EXPECT_TRUE(SameRecord(device->Records[2].Data, records[2], records[2].NSTime / 2));
        }
        const auto book = Shown(0);
        EXPECT_TRUE(book.Holds("_E1", 0, c.e1));
        EXPECT_TRUE(book.Holds("_Tr4", 0, none));
        books_.Clear();
        device.reset();
        ReleaseActiveNet();
    }
}

}  // namespace
