// The flowmeter device against a simulated flowmeter of each generation on a pseudo-terminal:
// the archive requests a read makes and their dates across month ends, leap days and the year
// 2000, the records and period records it keeps and hands to its report, the channel mode, the
// totals and their failures, the disconnect, the progress, the archive mode, and a whole read
// from a recorded archive file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/ADpv.h"
#include "device/ArchiveReadSupport.h"
#include "link/ADeviceSet.h"
#include "link/AFile.h"
#include "link/ANet.h"
#include "platform/Cp1251.h"
#include "platform/Hooks.h"
#include "platform/NumberText.h"
#include "reports/AExcelManDPV.h"
#include "reports/ReportReadBack.h"
#include "sim/ArchiveFileBuilder.h"
#include "sim/FullDisk.h"
#include "sim/Pty.h"
#include "sim/RecordingLog.h"
#include "sim/SimFlowmeter.h"

namespace {

using devicetest::RecordingWindow;
using sim::ArchiveDate;
using sim::Bytes;
using sim::SimLongRecord;
using sim::SimShortRecord;

const std::string kCatalogue = std::string(TELKORA_TEST_DIR) + "/device/fixtures/dpv_catalogue.txt";
const std::string kNoData = "Нет данных";

ArchiveDate At(int day, int month, int year, int hour = 0, int minute = 0) {
    return {std::uint8_t(minute), std::uint8_t(hour), std::uint8_t(day), std::uint8_t(month),
            std::uint8_t(year)};
}

AClock Cursor(int kind, int day, int month, int year, int hour = 0, int minute = 0) {
    AClock clock(kind);
    clock.Set(std::uint8_t(year), std::uint8_t(month), std::uint8_t(day), std::uint8_t(hour),
              std::uint8_t(minute));
    return clock;
}

std::string Texts(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// Counts the passes of the message loop.
class MessagePasses {
public:
    MessagePasses() {
        old_ = platform::SetProcessMessagesHook([this] { ++count; });
    }
    ~MessagePasses() { platform::SetProcessMessagesHook(old_); }
    MessagePasses(const MessagePasses&) = delete;
    MessagePasses& operator=(const MessagePasses&) = delete;
    int count = 0;

private:
    platform::ProcessMessagesHook old_;
};

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string text = platform::Cp1251ToUtf8(bytes);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

class ADpvTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedGeneration_ = DeviceGeneration;
        savedSeparator_ = platform::DecimalSeparator();
        platform::SetDecimalSeparator(',');

        const std::string cfg = dir_ / "net.cfg";
        std::ofstream(cfg, std::ios::binary).flush();
        settings_ = std::make_unique<ADeviceSet>(cfg);
        settings_->FileName.clear();  // nothing to write back
        settings_->PortName = pty_.SlavePath();
        settings_->Retries = 1;
        settings_->Pause = 30;
        settings_->RtsDelay = 7;  // the link's own hold, told apart from the device's waits
        settings_->DpvDetailTemplate = "DpvDetail.xltx";
        settings_->DpvGeneralTemplate = "DpvGeneral.xltx";
    }
    void TearDown() override {
        device_.reset();
        if (ActiveNet != nullptr)
            ReleaseActiveNet();
        if (sim_)
            sim_->Stop();
        sim_.reset();
        if (tcpFd_ >= 0)
            ::close(tcpFd_);
        DeviceGeneration = savedGeneration_;
        platform::SetDecimalSeparator(savedSeparator_);
        ExcelTemplatePath.clear();
    }

    // The simulated flowmeter of a generation and the device over the serial link to it.
    void Make(int generation, std::uint8_t protocol = ProtocolRTU) {
        DeviceGeneration = std::uint8_t(generation);
        settings_->Protocol = protocol;
        sim_ = std::make_unique<sim::SimFlowmeter>(pty_.MasterFd(), kCatalogue, generation);
        ActiveNet = new ANet(settings_.get(), &exchangeLog_);
        device_ = std::make_unique<ADpv>(ActiveNet, settings_.get(), kCatalogue);
    }

    // The same over loopback TCP: the program's client link connects to the simulated meter.
    void MakeOverTcp(int generation) {
        DeviceGeneration = std::uint8_t(generation);
        tcpFd_ = devicetest::ConnectActiveClient(*settings_, tcpServer_, &exchangeLog_);
        ASSERT_GE(tcpFd_, 0);
        sim_ = std::make_unique<sim::SimFlowmeter>(tcpFd_, kCatalogue, generation);
        device_ = std::make_unique<ADpv>(ActiveNet, settings_.get(), kCatalogue);
    }

    // Three hourly records, newest first, each telling its date; the first answer comes after
    // the attempt has given up on it and the next record's answer takes a while: read so, each
    // record must still be the meter's record for its own date in the record list, the workbook
    // and the text report.
    void ReadWithLateAnswers(unsigned lateMs) {
        settings_->Retries = 3;
        const AClock start = Cursor(AClock::Hourly, 1, 1, 15, 2);
        AClock position = start;
        for (int i = 0; i < 3; ++i, position.Prev()) {
            sim_->SetShortRecord(At(position.Day, position.Month, position.Year, position.Hour),
                                 {float(position.Day * 100 + position.Hour), 0.5f, 1, 2, 3, 4});
        }
        sim_->Script(sim::SimReply::Normal());  // the channel counters
        sim_->Script(sim::SimReply::Normal());
        sim_->Script(sim::SimReply::Late(lateMs));
        sim_->Script(sim::SimReply::Normal());
        sim_->Script(sim::SimReply::Late(700));
        EXPECT_EQ(Read(AClock::Hourly, start, false, 3), 3);
        ASSERT_EQ(device_->Records.size(), 3u);
        const auto flows = ReadLines(dir_ / "lmrhour_Flows.txt");
        const std::string text = Texts(flows);
        auto book = LastWorkbook();
        position = start;
        for (std::size_t i = 0; i < 3; ++i, position.Prev()) {
            SCOPED_TRACE(position.Text(0));
            const float g1 = float(position.Day * 100 + position.Hour);
            const AEggDPV& got = device_->Records[i];
            EXPECT_EQ(got.Position.Text(0), position.Text(0));
            EXPECT_EQ(got.Short.G1, g1);
            const int row = int(2 - i);
            EXPECT_TRUE(book.Holds("_aDateSh1", row, position.Text(0)));
            EXPECT_TRUE(book.Holds("_aG1", row, platform::FormatFloat("0000.0000", g1)));
            const std::string date = position.Text(0) + ">  ";
            EXPECT_EQ(text.find(date), text.rfind(date));
            EXPECT_NE(text.find(date + platform::FormatFloat("0000.000", g1) + " м3"),
                      std::string::npos);
        }
    }

    // Begins a read and reads up to count records as the archive dialog does; the number read.
    int ReadRecords(int kind, AClock start, bool forward, int count) {
        device_->ArchiveKind = std::uint8_t(kind);
        device_->RecordCount = count;
        device_->BeginArchiveRead(start, forward, &window_);
        return devicetest::ReadArchiveRecords(*device_, start, forward, count);
    }
    int Read(int kind, AClock start, bool forward, int count) {
        const int read = ReadRecords(kind, start, forward, count);
        device_->EndArchiveRead();
        return read;
    }

    // The workbook the read showed last, read back.
    readback::Workbook LastWorkbook() {
        const auto shown = hooks_.Shown();
        EXPECT_FALSE(shown.empty());
        return readback::Workbook(shown.empty() ? std::string() : shown.back());
    }

    // The device's waits: the sleeps but the link's RTS hold.
    std::vector<std::string> DeviceWaits() const {
        std::vector<std::string> waits;
        for (const auto& e : sleeps_.events) {
            if (e.rfind("sleep ", 0) == 0 && e != "sleep 7")
                waits.push_back(e);
        }
        return waits;
    }

    std::vector<std::string> Totals(int generation) const {
        std::vector<std::string> names;
        for (int i = 1; i <= (generation == 3 ? 4 : 2); ++i) {
            names.push_back("V" + std::to_string(i));
            names.push_back("Tr" + std::to_string(i));
        }
        return names;
    }

    devicetest::ProgramFolder dir_{"DpvDetail.xltx", "DpvGeneral.xltx"};
    readback::ShownWorkbooks hooks_;
    HookRecorder sleeps_;  // every wait returns at once and is noted
    sim::Pty pty_;
    RecordingLog exchangeLog_;
    RecordingWindow window_;
    std::unique_ptr<ADeviceSet> settings_;
    std::unique_ptr<sim::SimFlowmeter> sim_;
    std::unique_ptr<ADpv> device_;
    sim::SimTcpServer tcpServer_;
    int tcpFd_ = -1;

private:
    std::uint8_t savedGeneration_ = 0;
    char savedSeparator_ = ',';
};

// What each generation asks, in order: the channel counters below generation 3, one archive
// request per record with the function byte of the generation and kind and the record's date,
// then the totals. The dates run across month ends, leap days and the year 2000 both ways.
TEST_F(ADpvTest, RequestSequenceByGenerationKindAndDirection) {
    const struct {
        const char* name;
        int generation;
        int kind;
        AClock start;
        bool forward;
        std::uint8_t protocol;
        std::vector<std::string> archive;
    } cases[] = {
        {"gen 0 hourly back over the leap day",
         0,
         AClock::Hourly,
         Cursor(1, 1, 3, 0, 1),
         false,
         ProtocolRTU,
         {"41 01.03.00 01:00", "41 01.03.00 00:00", "41 29.02.00 23:00", "41 29.02.00 22:00"}},
        {"gen 0 daily forward over the leap day",
         0,
         AClock::Daily,
         Cursor(2, 28, 2, 0, 0),
         true,
         ProtocolRTU,
         {"41 28.02.00 00:00", "41 29.02.00 00:00", "41 01.03.00 00:00"}},
        {"gen 0 monthly forward over the year end",
         0,
         AClock::Monthly,
         Cursor(3, 1, 12, 99),
         true,
         ProtocolRTU,
         {"41 01.12.99 00:00", "41 01.01.00 00:00", "41 01.02.00 00:00"}},
        {"gen 1 hourly forward over a common February's end, ASCII",
         1,
         AClock::Hourly,
         Cursor(1, 28, 2, 1, 22),
         true,
         ProtocolASCII,
         {"41 28.02.01 22:00", "41 28.02.01 23:00", "41 01.03.01 00:00", "41 01.03.01 01:00"}},
        {"gen 1 daily forward over a month end at the closing hour",
         1,
         AClock::Daily,
         Cursor(2, 30, 1, 99, 10),
         true,
         ProtocolRTU,
         {"42 30.01.99 10:00", "42 31.01.99 10:00", "42 01.02.99 10:00", "42 02.02.99 10:00"}},
        {"gen 2 two-minute back over the year 2000",
         2,
         AClock::TwoMinute,
         Cursor(0, 1, 1, 0, 0, 2),
         false,
         ProtocolRTU,
         {"44 01.01.00 00:02", "44 01.01.00 00:00", "44 31.12.99 23:58"}},
        {"gen 2 daily back over the leap day of 2004",
         2,
         AClock::Daily,
         Cursor(2, 1, 3, 4, 0),
         false,
         ProtocolRTU,
         {"42 01.03.04 00:00", "42 29.02.04 00:00", "42 28.02.04 00:00"}},
        {"gen 3 monthly back over the year 2000",
         3,
         AClock::Monthly,
         Cursor(3, 5, 2, 0),
         false,
         ProtocolRTU,
         {"43 05.02.00 00:00", "43 05.01.00 00:00", "43 05.12.99 00:00", "43 05.11.99 00:00"}},
        {"gen 3 two-minute forward over the year 2000, ASCII",
         3,
         AClock::TwoMinute,
         Cursor(0, 31, 12, 99, 23, 58),
         true,
         ProtocolASCII,
         {"44 31.12.99 23:58", "44 01.01.00 00:00", "44 01.01.00 00:02"}},
        {"gen 3 hourly back over the leap day",
         3,
         AClock::Hourly,
         Cursor(1, 1, 3, 0, 0),
         false,
         ProtocolRTU,
         {"41 01.03.00 00:00", "41 29.02.00 23:00"}},
        // Every kind in every generation, so each function byte is seen where it applies.
        {"gen 0 two-minute forward over a month end",
         0,
         AClock::TwoMinute,
         Cursor(0, 31, 1, 99, 23, 58),
         true,
         ProtocolRTU,
         {"41 31.01.99 23:58", "41 01.02.99 00:00", "41 01.02.99 00:02"}},
        {"gen 1 two-minute back over the leap day",
         1,
         AClock::TwoMinute,
         Cursor(0, 1, 3, 0, 0, 2),
         false,
         ProtocolRTU,
         {"44 01.03.00 00:02", "44 01.03.00 00:00", "44 29.02.00 23:58"}},
        {"gen 1 monthly back over the year 2000",
         1,
         AClock::Monthly,
         Cursor(3, 1, 2, 0),
         false,
         ProtocolRTU,
         {"43 01.02.00 00:00", "43 01.01.00 00:00", "43 01.12.99 00:00"}},
        {"gen 2 hourly forward over the year 2000",
         2,
         AClock::Hourly,
         Cursor(1, 31, 12, 99, 23),
         true,
         ProtocolRTU,
         {"41 31.12.99 23:00", "41 01.01.00 00:00", "41 01.01.00 01:00"}},
        {"gen 2 monthly forward over the leap February",
         2,
         AClock::Monthly,
         Cursor(3, 1, 1, 0),
         true,
         ProtocolRTU,
         {"43 01.01.00 00:00", "43 01.02.00 00:00", "43 01.03.00 00:00"}},
        {"gen 3 daily forward over the leap day",
         3,
         AClock::Daily,
         Cursor(2, 28, 2, 0),
         true,
         ProtocolRTU,
         {"42 28.02.00 00:00", "42 29.02.00 00:00", "42 01.03.00 00:00"}},
        {"gen 3 daily back over the year 2000",
         3,
         AClock::Daily,
         Cursor(2, 1, 1, 0),
         false,
         ProtocolRTU,
         {"42 01.01.00 00:00", "42 31.12.99 00:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.generation, c.protocol);
        const int count = int(c.archive.size());
        EXPECT_EQ(Read(c.kind, c.start, c.forward, count), count);

        std::vector<std::string> expected;
        if (c.generation < 3)
            expected = {"cnt1", "cnt2"};
        expected.insert(expected.end(), c.archive.begin(), c.archive.end());
        const auto totals = Totals(c.generation);
        expected.insert(expected.end(), totals.begin(), totals.end());
        EXPECT_EQ(Texts(sim_->RequestTexts()), Texts(expected));

        // Every date answered as a record the device does not hold: each one is kept as such,
        // at its position.
        ASSERT_EQ(device_->Records.size(), std::size_t(count));
        AClock cursor = c.start;
        for (const AEggDPV& record : device_->Records) {
            EXPECT_EQ(record.NoData, 1);
            EXPECT_EQ(record.Position.Text(0), cursor.Text(0));
            EXPECT_EQ(record.Position.Kind, c.kind);
            if (c.forward)
                cursor.Next();
            else
                cursor.Prev();
        }
        device_.reset();
        ReleaseActiveNet();
        sim_.reset();
        hooks_.Clear();
    }
}

// Short records as the device sends them become the records of the list, with their positions,
// and the same records reach the workbook, the last one read on the template row. A record the
// device does not hold gets counters of 270 in generation 0 and keeps what was sent in the
// generations after it.
TEST_F(ADpvTest, ShortRecordsReachTheListAndTheWorkbook) {
    const SimShortRecord first{12.5f, 0.0625f, 3, 4, 269, 268};
    const SimShortRecord third{-1.75f, 1234.5f, 65535, 0, 1, 2};
    for (int generation : {0, 1, 2}) {
        SCOPED_TRACE(generation);
        Make(generation);
        sim_->SetShortRecord(At(2, 1, 0, 23), first);
        sim_->SetMissing(At(2, 1, 0, 22), 7);
        sim_->SetShortRecord(At(2, 1, 0, 21), third);
        ASSERT_EQ(Read(AClock::Hourly, Cursor(1, 2, 1, 0, 23), false, 3), 3);

        ASSERT_EQ(device_->Records.size(), 3u);
        const AEggDPV& a = device_->Records[0];
        EXPECT_EQ(a.NoData, 0);
        EXPECT_EQ(a.Short.G1, 12.5f);
        EXPECT_EQ(a.Short.G2, 0.0625f);
        EXPECT_EQ(a.Short.X1, 3);
        EXPECT_EQ(a.Short.X2, 4);
        EXPECT_EQ(a.Short.Y1, 269);
        EXPECT_EQ(a.Short.Y2, 268);
        EXPECT_EQ(a.Position.Text(0), "02.01.00  23:00");
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.Long.G1), 0u);

        const AEggDPV& missing = device_->Records[1];
        EXPECT_EQ(missing.NoData, 1);
        const std::uint16_t counters = generation == 0 ? 270 : 7;
        EXPECT_EQ(missing.Short.X1, counters);
        EXPECT_EQ(missing.Short.X2, counters);
        EXPECT_EQ(missing.Short.Y1, counters);
        EXPECT_EQ(missing.Short.Y2, counters);

        const AEggDPV& c = device_->Records[2];
        EXPECT_EQ(c.Short.G1, -1.75f);
        EXPECT_EQ(c.Short.G2, 1234.5f);
        EXPECT_EQ(c.Short.X1, 65535);
        EXPECT_EQ(c.Short.Y2, 2);
        EXPECT_EQ(c.Position.Text(0), "02.01.00  21:00");

        if (generation == 1) {
            // Rows run in the reverse of the reading order.
            const readback::Workbook book = LastWorkbook();
            ASSERT_TRUE(book.Ok()) << book.Raw();
            EXPECT_TRUE(book.Holds("_aDateSh1", 0, "02.01.00  21:00"));
            EXPECT_TRUE(book.Holds("_aG1", 0, "-0001,7500"));
            EXPECT_TRUE(book.Holds("_aG2", 0, "1234,5000"));
            EXPECT_TRUE(book.Holds("_aNSTime1", 0, "65535"));
            EXPECT_TRUE(book.Holds("_aDateSh1", 1, "02.01.00  22:00"));
            EXPECT_TRUE(book.Holds("_aG1", 1, kNoData));
            EXPECT_TRUE(book.Holds("_aNSTime2", 1, kNoData));
            EXPECT_TRUE(book.Holds("_aDateSh1", 2, "02.01.00  23:00"));
            EXPECT_TRUE(book.Holds("_aG1", 2, "0012,5000"));
            EXPECT_TRUE(book.Holds("_aG2", 2, "0000,0625"));
            EXPECT_TRUE(book.Holds("_aNSTime1", 2, "0003"));
            EXPECT_TRUE(book.Holds("_aNSTime2", 2, "0004"));
            EXPECT_TRUE(book.Holds("_aDateSh1", 3, ""));
        }
        device_.reset();
        ReleaseActiveNet();
        sim_.reset();
        hooks_.Clear();
    }
}

// Generation 3 decodes 40 bytes into the long block and hands long records over: six flows,
// four pressures and four fault times.
TEST_F(ADpvTest, LongRecordsInGenerationThree) {
    Make(3);
    SimLongRecord record;
    record.g = {1.5f, 2.25f, 3.125f, -4.0f, 5.5f, 6000.0f};
    record.p = {0, 65535, 32768, 1000};
    record.ns = {1, 22, 333, 4444};
    sim_->SetLongRecord(At(10, 6, 15, 14), record);
    sim_->SetMissing(At(10, 6, 15, 13));
    ASSERT_EQ(Read(AClock::Hourly, Cursor(1, 10, 6, 15, 14), false, 2), 2);

    ASSERT_EQ(device_->Records.size(), 2u);
    const AEggDPV& r = device_->Records[0];
    EXPECT_EQ(r.NoData, 0);
    EXPECT_EQ(r.Long.G1, 1.5f);
    EXPECT_EQ(r.Long.G4, -4.0f);
    EXPECT_EQ(r.Long.G6, 6000.0f);
    EXPECT_EQ(r.Long.P2, 65535);
    EXPECT_EQ(r.Long.P3, 32768);
    EXPECT_EQ(r.Long.NS1, 1);
    EXPECT_EQ(r.Long.NS4, 4444);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r.Short.G1), 0u);
    EXPECT_EQ(r.Short.X1, 0);
    EXPECT_EQ(device_->Records[1].NoData, 1);
    EXPECT_EQ(device_->ChannelMode, 0);

    const readback::Workbook book = LastWorkbook();
    ASSERT_TRUE(book.Ok()) << book.Raw();
    EXPECT_TRUE(book.Holds("_aDateSh1", 1, "10.06.15  14:00"));
    EXPECT_TRUE(book.Holds("_aG2", 1, "0002,2500"));
    EXPECT_TRUE(book.Holds("_aG4", 1, "-0004,0000"));
    EXPECT_TRUE(book.Holds("_aG6", 1, "6000,0000"));
    EXPECT_TRUE(book.Holds("_aNSTime3", 1, "0333"));
    EXPECT_TRUE(book.Holds("_aNSTime4", 1, "4444"));
    EXPECT_TRUE(book.Holds("_aP2", 1, "1,600"));
    EXPECT_TRUE(book.Holds("_aP3", 1, "0,800"));
    EXPECT_TRUE(book.Holds("_aDateSh1", 0, "10.06.15  13:00"));
    EXPECT_TRUE(book.Holds("_aP4", 0, kNoData));
}

// Hourly periods of 24 records: flows and fault counts are summed over the records present, a
// missing record only counts as missing, and a period whose every record is missing is a
// period without data. The short generations carry the sums in the short block too; a read
// that ends inside a period gives no record for it.
TEST_F(ADpvTest, HourlyPeriodsSumTheirRecords) {
    Make(1);
    sim_->SetDefaultRecord(SimShortRecord{0.5f, 2.0f, 3, 1, 10, 20});
    sim_->SetMissing(At(2, 3, 0, 5));  // in the first day
    for (int hour = 0; hour < 24; ++hour)
        sim_->SetMissing(At(1, 3, 0, hour));  // the whole second day
    ASSERT_EQ(ReadRecords(AClock::Hourly, Cursor(1, 2, 3, 0, 23), false, 53), 53);

    ASSERT_EQ(device_->PeriodRecords.size(), 2u);
    const AEggDPV& day = device_->PeriodRecords[0];
    EXPECT_EQ(day.Position.Text(0), "02.03.00  23:00");
    EXPECT_EQ(day.NoData, 0);
    EXPECT_FLOAT_EQ(day.Long.G1, 23 * 0.5f);
    EXPECT_FLOAT_EQ(day.Long.G2, 23 * 2.0f);
    EXPECT_EQ(day.Long.NS1, 230);
    EXPECT_EQ(day.Long.NS2, 460);
    EXPECT_EQ(day.Short.G1, day.Long.G1);
    EXPECT_EQ(day.Short.G2, day.Long.G2);
    EXPECT_EQ(day.Short.X1, 69);
    EXPECT_EQ(day.Short.X2, 23);
    EXPECT_EQ(day.Short.Y1, 230);
    EXPECT_EQ(day.Short.Y2, 460);

    const AEggDPV& empty = device_->PeriodRecords[1];
    EXPECT_EQ(empty.Position.Text(0), "01.03.00  23:00");
    EXPECT_EQ(empty.NoData, 1);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(empty.Short.G1), 0xFFFFFFFFu);
    EXPECT_EQ(device_->PeriodCount, 5);
    device_->EndArchiveRead();
    // Only the records stay after the read.
    EXPECT_TRUE(device_->PeriodRecords.empty());
    EXPECT_EQ(device_->Records.size(), 53u);
}

// Generation 3 sums four flows and four fault times; the fifth and sixth flows and the
// pressures stay 0. Two-minute periods are 30 records long.
TEST_F(ADpvTest, LongPeriodsSumFourChannels) {
    Make(3);
    SimLongRecord record;
    record.g = {1, 2, 3, 4, 5, 6};
    record.p = {100, 200, 300, 400};
    record.ns = {1, 2, 3, 4};
    sim_->SetDefaultRecord(record);
    ASSERT_EQ(ReadRecords(AClock::TwoMinute, Cursor(0, 1, 1, 0, 0, 30), false, 31), 31);
    ASSERT_EQ(device_->PeriodRecords.size(), 1u);
    const ALongDataDPV& sum = device_->PeriodRecords[0].Long;
    EXPECT_FLOAT_EQ(sum.G1, 30);
    EXPECT_FLOAT_EQ(sum.G4, 120);
    EXPECT_EQ(sum.G5, 0);
    EXPECT_EQ(sum.G6, 0);
    EXPECT_EQ(sum.P1, 0);
    EXPECT_EQ(sum.P4, 0);
    EXPECT_EQ(sum.NS1, 30);
    EXPECT_EQ(sum.NS4, 120);
    EXPECT_EQ(device_->PeriodRecords[0].Position.Text(0), "01.01.00  00:30");
    device_->EndArchiveRead();
}

// A daily period is a month of records, counted from the start and then from the last record
// of each closed period, in the read's direction: from 1 March forward 31 records, and from
// 31 March (to "31 April", that is 1 May) 31 more; back from 15 March 2000, 29 records over the
// leap day, and from 16 February (back to 16 January) 31 more.
TEST_F(ADpvTest, DailyPeriodsAreAMonthLong) {
    const struct {
        AClock start;
        bool forward;
        int count;
        std::vector<std::string> starts;
        std::vector<float> sums;
        int left;
    } cases[] = {
        {Cursor(2, 1, 3, 0), true, 63, {"01.03.00  00:00", "01.04.00  00:00"}, {31, 31}, 1},
        {Cursor(2, 15, 3, 0), false, 29, {"15.03.00  00:00"}, {29}, 0},
        {Cursor(2, 15, 3, 0), false, 61, {"15.03.00  00:00", "15.02.00  00:00"}, {29, 31}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.starts[0] + ", " + std::to_string(c.count));
        Make(0);
        sim_->SetDefaultRecord(SimShortRecord{1.0f, 0, 0, 0, 0, 0});
        ASSERT_EQ(ReadRecords(AClock::Daily, c.start, c.forward, c.count), c.count);
        ASSERT_EQ(device_->PeriodRecords.size(), c.starts.size());
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            EXPECT_EQ(device_->PeriodRecords[i].Position.Text(0), c.starts[i]);
            EXPECT_FLOAT_EQ(device_->PeriodRecords[i].Short.G1, c.sums[i]);
        }
        EXPECT_EQ(device_->PeriodCount, c.left);
        device_->EndArchiveRead();
        device_.reset();
        ReleaseActiveNet();
        sim_.reset();
    }
}

// The monthly archive forms no periods.
TEST_F(ADpvTest, MonthlyArchiveHasNoPeriods) {
    Make(1);
    sim_->SetDefaultRecord(SimShortRecord{1.0f, 1.0f, 0, 0, 0, 0});
    ASSERT_EQ(ReadRecords(AClock::Monthly, Cursor(3, 1, 1, 10), false, 30), 30);
    EXPECT_TRUE(device_->PeriodRecords.empty());
    device_->EndArchiveRead();
}

// The channel mode is 2 when the two counters differ by at most one, else 1; generation 3 asks
// neither counter and keeps 0. The report thread is made with that mode.
TEST_F(ADpvTest, ChannelModeFromTheCounters) {
    const struct {
        int generation;
        std::uint16_t cnt1, cnt2;
        std::uint8_t mode;
    } cases[] = {
        {1, 1000, 1001, 2}, {1, 1000, 1002, 1}, {2, 1001, 1000, 2},
        {0, 5, 5, 2},       {0, 0, 65535, 1},   {3, 1000, 1001, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.generation) + ": " + std::to_string(c.cnt1) + ", " +
                     std::to_string(c.cnt2));
        Make(c.generation);
        sim_->SetCounters(c.cnt1, c.cnt2);
        device_->ArchiveKind = AClock::Hourly;
        device_->BeginArchiveRead(Cursor(1, 1, 1, 15), false, &window_);
        EXPECT_EQ(device_->ChannelMode, c.mode);
        ASSERT_NE(device_->ReportThread, nullptr);
        EXPECT_EQ(device_->ReportThread->ChannelMode, c.mode);
        EXPECT_EQ(device_->ReportSink, device_->ReportThread.get());
        const auto requests = sim_->RequestTexts();
        EXPECT_EQ(requests.size(), c.generation < 3 ? 2u : 0u);
        device_->EndArchiveRead();
        EXPECT_EQ(device_->ReportThread, nullptr);
        EXPECT_EQ(device_->ReportSink, nullptr);
        device_.reset();
        ReleaseActiveNet();
        sim_.reset();
    }
}

// The device's archive setting as an archive kind in each generation, and the closing hour and
// day from generation 1 on (a 0 stays 0).
TEST_F(ADpvTest, ArchiveModeByGeneration) {
    const struct {
        int generation;
        std::uint8_t option;
        std::uint8_t kind;
    } cases[] = {
        {0, 0, AClock::Hourly},    {0, 1, AClock::Daily},   {0, 2, AClock::Monthly},
        {1, 0, AClock::TwoMinute}, {1, 3, AClock::Monthly}, {2, 1, AClock::Hourly},
        {2, 6, AClock::Daily},     {3, 0, AClock::Hourly},  {3, 3, AClock::TwoMinute},
        {3, 2, AClock::Monthly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.generation) + ": " + std::to_string(c.option));
        Make(c.generation);
        sim_->SetArchiveOption(c.option);
        sim_->SetBoundaries(10, 0);
        device_->DayBoundaryHour = 99;
        device_->MonthBoundaryDay = 99;
        EXPECT_EQ(device_->GetArchiveMode(), c.kind);
        EXPECT_EQ(device_->ArchiveKind, c.kind);
        if (c.generation == 0) {
            EXPECT_EQ(Texts(sim_->RequestTexts()), Texts({"aoption"}));
            EXPECT_EQ(device_->DayBoundaryHour, 99);
        } else {
            EXPECT_EQ(Texts(sim_->RequestTexts()), Texts({"aoption", "amd_hd"}));
            EXPECT_EQ(device_->DayBoundaryHour, 10);
            EXPECT_EQ(device_->MonthBoundaryDay, 0);
        }
        device_.reset();
        ReleaseActiveNet();
        sim_.reset();
    }
    EXPECT_TRUE(hooks_.Boxes().empty());
}

// A generation-0 setting of 3 or more names no archive: it is refused with a message and the
// kind stays what it was. A read of a kind that is none asks nothing and reports nothing.
TEST_F(ADpvTest, AnArchiveKindThatIsNoneIsRefused) {
    Make(0);
    for (std::uint8_t option : {std::uint8_t(3), std::uint8_t(255)}) {
        SCOPED_TRACE(int(option));
        hooks_.Clear();
        sim_->SetArchiveOption(option);
        device_->ArchiveKind = AClock::Daily;
        EXPECT_EQ(device_->GetArchiveMode(), AClock::Daily);
        EXPECT_EQ(device_->ArchiveKind, AClock::Daily);
        ASSERT_EQ(hooks_.Boxes().size(), 1u);
        EXPECT_EQ(hooks_.Boxes()[0],
                  "Чтение архива|Прибор сообщил неизвестный тип архива "
                  "(aoption = " +
                      std::to_string(option) + ").");
    }

    // The read's own kind, or the kind of its start cursor (an archive file's header can name
    // any).
    const struct {
        std::uint8_t kind;
        std::int32_t cursorKind;
    } reads[] = {{4, 4}, {AClock::Hourly, 7}};
    for (const auto& r : reads) {
        SCOPED_TRACE(r.cursorKind);
        sim_->ClearRequests();
        hooks_.Clear();
        AClock start(r.cursorKind);
        device_->ArchiveKind = r.kind;
        device_->RecordCount = 3;
        device_->BeginArchiveRead(start, false, &window_);
        EXPECT_FALSE(device_->ReadArchiveRecord(start));
        device_->EndArchiveRead();
        EXPECT_TRUE(sim_->RequestTexts().empty());
        EXPECT_EQ(device_->ReportThread, nullptr);
        EXPECT_TRUE(window_.Posts().empty());
        EXPECT_TRUE(hooks_.Shown().empty());
        EXPECT_FALSE(std::filesystem::exists(dir_ / "lmrhour_Flows.txt"));
        ASSERT_EQ(hooks_.Boxes().size(), 1u);
        EXPECT_EQ(hooks_.Boxes()[0],
                  "Чтение архива|Неизвестный тип архива: " + std::to_string(r.cursorKind));
    }

    // The next read of a real kind goes on as usual.
    EXPECT_EQ(Read(AClock::Hourly, Cursor(1, 1, 1, 15), false, 1), 1);
    EXPECT_EQ(sim_->RequestTexts().size(), 2u + 1u + 4u);
}

// The totals: the integer part of "V" plus its fraction, "Tr" as the device gives it. A "V"
// that fails is 0 and the loop goes on; a "Tr" that fails is 0 and ends the loop; the block as a
// whole is marked invalid only when no total was read; a fraction that is no number leaves the
// integer part alone.
TEST_F(ADpvTest, TotalsAndTheirFailures) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        int generation;
        std::vector<std::string> failing;
        float fraction2;
        std::vector<std::string> asked;
        std::array<double, 4> v, tr;
        std::uint8_t noData;
    } cases[] = {
        {"all read", 1, {}, 0.75f, {"V1", "Tr1", "V2", "Tr2"}, {1234.25, 70000.75}, {12.5, 3}, 0},
        {"four channels",
         3,
         {},
         0.75f,
         {"V1", "Tr1", "V2", "Tr2", "V3", "Tr3", "V4", "Tr4"},
         {1234.25, 70000.75, 3.5, 4294967295.0},
         {12.5, 3, 0.25, 1e6},
         0},
        {"V1 fails", 1, {"V1"}, 0.75f, {"V1", "Tr1", "V2", "Tr2"}, {0, 70000.75}, {12.5, 3}, 0},
        {"V2 fails last", 1, {"V2"}, 0.75f, {"V1", "Tr1", "V2", "Tr2"}, {1234.25, 0}, {12.5, 3}, 0},
        {"Tr1 fails", 1, {"Tr1"}, 0.75f, {"V1", "Tr1"}, {1234.25, 0}, {0, 0}, 0},
        {"V1 and Tr1 fail", 1, {"V1", "Tr1"}, 0.75f, {"V1", "Tr1"}, {0, 0}, {0, 0}, 1},
        {"Tr2 fails",
         3,
         {"Tr2"},
         0.75f,
         {"V1", "Tr1", "V2", "Tr2"},
         {1234.25, 70000.75},
         {12.5, 0},
         0},
        {"fraction not a number",
         1,
         {},
         nan,
         {"V1", "Tr1", "V2", "Tr2"},
         {1234.25, 70000},
         {12.5, 3},
         0},
        {"fraction infinite",
         1,
         {},
         inf,
         {"V1", "Tr1", "V2", "Tr2"},
         {1234.25, 70000},
         {12.5, 3},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.generation);
        // What an earlier read leaves in the value views must not pass for a failed total.
        sim_->SetCounters(0x1234, 0x5678);
        sim_->SetTotal(1, 1234, 0.25f);
        sim_->SetTotal(2, 70000, c.fraction2);
        sim_->SetTotal(3, 3, 0.5f);
        sim_->SetTotal(4, 4294967295u, 0.0f);
        sim_->SetRunTime(1, 12.5f);
        sim_->SetRunTime(2, 3.0f);
        sim_->SetRunTime(3, 0.25f);
        sim_->SetRunTime(4, 1e6f);
        for (const auto& name : c.failing)
            sim_->FailEntry(name);
        Read(AClock::Hourly, Cursor(1, 1, 1, 15), false, 0);

        auto requests = sim_->RequestTexts();
        requests.erase(requests.begin(), requests.begin() + (c.generation < 3 ? 2 : 0));
        EXPECT_EQ(Texts(requests), Texts(c.asked));
        const AAccumDPV& totals = device_->Totals;
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_DOUBLE_EQ(totals.V[i], c.v[i]) << "V" << i + 1;
            EXPECT_DOUBLE_EQ(totals.Tr[i], c.tr[i]) << "Tr" << i + 1;
        }
        EXPECT_EQ(totals.NoData, c.noData);
        device_.reset();
        ReleaseActiveNet();
        sim_.reset();
        hooks_.Clear();
    }
}

// The totals reach the workbook, and the text report is written; the failed ones as "no data".
TEST_F(ADpvTest, TotalsReachTheWorkbook) {
    Make(2);
    sim_->SetTotal(1, 5, 0.5f);
    sim_->SetTotal(2, 123456, 0.0005f);
    sim_->SetRunTime(1, 10.25f);
    sim_->SetRunTime(2, 7.0f);
    Read(AClock::Hourly, Cursor(1, 1, 1, 15), false, 0);
    readback::Workbook book = LastWorkbook();
    ASSERT_TRUE(book.Ok()) << book.Raw();
    EXPECT_TRUE(book.Holds("_V1", 0, "000005,500"));
    EXPECT_TRUE(book.Holds("_Tr1", 0, "00010,3"));
    EXPECT_TRUE(book.Holds("_V2", 0, "123456,001"));
    EXPECT_TRUE(book.Holds("_Tr2", 0, "00007,0"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "lmrhour_Flows.txt"));
}

// Each total the meter refuses or leaves unanswered shows "no data" in its own cell, whatever the
// reads after it gave; the totals that were read show their figures.
TEST_F(ADpvTest, EachTotalNotReadShowsNoDataInItsOwnCell) {
    const std::string none = "Нет данных";
    const struct {
        const char* name;
        int generation;
        const char* failing;
        std::optional<std::uint8_t> exception;  // none: no answer at all
        std::vector<std::string> cells;         // _V1, _Tr1, _V2, _Tr2 (, _V3 .. _Tr4)
    } cases[] = {
        {"V1 refused", 1, "V1", 2, {none, "00012,5", "000007,250", "00003,0"}},
        {"V2 refused, Tr2 read", 2, "V2", 2, {"000005,500", "00012,5", none, "00003,0"}},
        {"Tr1 refused", 1, "Tr1", 4, {"000005,500", none, none, none}},
        {"Tr2 unanswered",
         3,
         "Tr2",
         std::nullopt,
         {"000005,500", "00012,5", "000007,250", none, none, none, none, none}},
        {"V3 refused",
         3,
         "V3",
         2,
         {"000005,500", "00012,5", "000007,250", "00003,0", none, "00000,3", "000001,000",
          "00004,0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.generation);
        sim_->SetTotal(1, 5, 0.5f);
        sim_->SetTotal(2, 7, 0.25f);
        sim_->SetTotal(3, 3, 0.5f);
        sim_->SetTotal(4, 1, 0.0f);
        sim_->SetRunTime(1, 12.5f);
        sim_->SetRunTime(2, 3.0f);
        sim_->SetRunTime(3, 0.25f);
        sim_->SetRunTime(4, 4.0f);
        settings_->Timeout = 1;  // an unanswered total costs one time-out
        sim_->FailRead(c.failing, c.exception);
        Read(AClock::Hourly, Cursor(1, 1, 1, 15), false, 0);
        readback::Workbook book = LastWorkbook();
        ASSERT_TRUE(book.Ok()) << book.Raw();
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            const std::string range = (i % 2 == 0 ? "_V" : "_Tr") + std::to_string(i / 2 + 1);
            EXPECT_TRUE(book.Holds(range, 0, c.cells[i])) << range << " " << c.cells[i];
        }
        device_.reset();
        ReleaseActiveNet();
        sim_.reset();
        hooks_.Clear();
    }
}

// With the disconnect after an archive, the totals are read first, then the link is released
// through the one release: the device's link reads null and nothing more reaches the device.
// A link already released by a stop: no totals are asked for, and the reports are still made.
TEST_F(ADpvTest, DisconnectAfterTheArchive) {
    settings_->DisconnectAfterArchive = true;
    Make(1);
    EXPECT_EQ(Read(AClock::Hourly, Cursor(1, 1, 1, 15), false, 2), 2);
    EXPECT_EQ(ActiveNet, nullptr);
    EXPECT_EQ(device_->Net(), nullptr);
    EXPECT_EQ(Texts(sim_->RequestTexts()), Texts({"cnt1", "cnt2", "41 01.01.15 00:00",
                                                  "41 31.12.14 23:00", "V1", "Tr1", "V2", "Tr2"}));
    const std::size_t asked = sim_->RequestCount();
    EXPECT_FALSE(device_->ExecuteCommand("cnt1"));
    EXPECT_EQ(device_->ResultText, "Невозможно отправить запрос");
    AClock next = Cursor(1, 1, 1, 15);
    EXPECT_FALSE(device_->ReadArchiveRecord(next));
    EXPECT_EQ(device_->RecordBuffer.Status, StatusNotSent);
    EXPECT_EQ(sim_->RequestCount(), asked);
    EXPECT_EQ(hooks_.Shown().size(), 1u);
    EXPECT_EQ(ReadLines(dir_ / "lmrhour_Flows.txt").size(), 4u);

    // Stopped: the dialog released the link before the end.
    settings_->DisconnectAfterArchive = false;
    device_.reset();
    sim_.reset();
    hooks_.Clear();
    Make(1);
    ASSERT_EQ(ReadRecords(AClock::Hourly, Cursor(1, 1, 1, 15), false, 1), 1);
    ReleaseActiveNet();
    device_->EndArchiveRead();
    EXPECT_EQ(Texts(sim_->RequestTexts()), Texts({"cnt1", "cnt2", "41 01.01.15 00:00"}));
    EXPECT_EQ(device_->Totals.NoData, 1);
    EXPECT_EQ(hooks_.Shown().size(), 1u);
    EXPECT_EQ(ReadLines(dir_ / "lmrhour_Flows.txt").size(), 3u);
}

// A meter slower than one attempt's time-out: the late answer is drained before the retry and
// after the retried exchange, never taken for the answer to a later request.
TEST_F(ADpvTest, LateAnswerOnTheSerialLineIsNeverFiledUnderAnotherDate) {
    settings_->Timeout = 1;
    Make(1);
    // The head of an answer is waited for (3 + 1) x 1 s.
    ReadWithLateAnswers(4500);
}

TEST_F(ADpvTest, LateAnswerOverTcpIsNeverFiledUnderAnotherDate) {
    settings_->Timeout = 1;
    MakeOverTcp(1);
    // A TCP receive gives up after 5 s at a time-out of 1 s.
    ReadWithLateAnswers(5500);
}

// A slow line that delivers every answer, the retries' too, 5.4 to 5.65 s late, longer than one
// attempt waits for it: the record is the meter's own, and every total read at the end of the
// read is the meter's own total, none another command's value.
TEST_F(ADpvTest, OnASlowLineTheRecordAndTheTotalsAreTheMetersOwn) {
    settings_->Timeout = 1;
    settings_->Retries = 2;
    settings_->Pause = 100;
    Make(1);
    sim_->SetTotal(1, 1200, 0.25f);
    sim_->SetTotal(2, 70000, 0.75f);
    sim_->SetRunTime(1, 12.5f);
    sim_->SetRunTime(2, 3.0f);
    const AClock start = Cursor(AClock::Hourly, 1, 1, 15, 2);
    sim_->SetShortRecord(At(1, 1, 15, 2), {1502.0f, 0.5f, 1, 2, 3, 4});
    device_->ArchiveKind = AClock::Hourly;
    device_->RecordCount = 1;
    device_->BeginArchiveRead(start, false, &window_);
    sim_->SetLineDelay(5400, 250);
    AClock cursor = start;
    ASSERT_TRUE(device_->ReadArchiveRecord(cursor));
    device_->EndArchiveRead();
    ASSERT_EQ(device_->Records.size(), 1u);
    EXPECT_EQ(device_->Records[0].Short.G1, 1502.0f);
    const AAccumDPV& totals = device_->Totals;
    EXPECT_DOUBLE_EQ(totals.V[0], 1200.25);
    EXPECT_DOUBLE_EQ(totals.V[1], 70000.75);
    EXPECT_DOUBLE_EQ(totals.Tr[0], 12.5);
    EXPECT_DOUBLE_EQ(totals.Tr[1], 3.0);
    EXPECT_EQ(totals.NoData, 0);
}

// The progress maximum posted at the start: (n + n / 24) steps of 5 cell writes below
// generation 3 and of 15 in generation 3.
TEST_F(ADpvTest, ProgressMaximumAtTheStart) {
    const struct {
        int generation;
        int count;
        std::intptr_t maximum;
    } cases[] = {{1, 48, 250}, {3, 48, 750}, {0, 23, 115}, {2, 1000, 5205}, {3, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.generation) + ": " + std::to_string(c.count));
        Make(c.generation);
        RecordingWindow window;
        device_->ArchiveKind = AClock::Hourly;
        device_->RecordCount = c.count;
        device_->BeginArchiveRead(Cursor(1, 1, 1, 15), false, &window);
        const auto posts = window.Posts();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].message, WM_REPORTPROGRESS);
        EXPECT_EQ(posts[0].wParam, 0);
        EXPECT_EQ(posts[0].lParam, c.maximum);
        EXPECT_EQ(device_->ProgressWindow, &window);
        EXPECT_EQ(device_->ReportThread->ProgressWindow, &window);
        device_->EndArchiveRead();
        device_.reset();
        ReleaseActiveNet();
        sim_.reset();
    }
}

// In generation 0 both workbooks report their progress to the window that started the read: the
// steps of the detailed workbook (96 rows and the totals) and of the general one (four days and
// the totals) fill the maximum posted at the start, which counts a period row per 24 records.
TEST_F(ADpvTest, BothWorkbooksReportProgressInGenerationZero) {
    Make(0);
    sim_->SetDefaultRecord(SimShortRecord{1.0f, 2.0f, 0, 0, 269, 269});
    ASSERT_EQ(Read(AClock::Hourly, Cursor(1, 4, 1, 15, 23), false, 96), 96);
    ASSERT_EQ(hooks_.Shown().size(), 2u);
    const auto posts = window_.Posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts[0].wParam, 0);
    EXPECT_EQ(posts[0].lParam, 500);
    std::intptr_t steps = 0;
    for (std::size_t i = 1; i < posts.size(); ++i) {
        EXPECT_EQ(posts[i].message, WM_REPORTPROGRESS);
        EXPECT_EQ(posts[i].lParam, 0);
        steps += posts[i].wParam;
    }
    EXPECT_EQ(steps, 500);
}

// One archive request: the pause before every attempt and the 100 ms wait before the answer; a
// silent device, a broken answer or one that carries less than a record is a failed attempt
// (status 129 after the last); more bytes than a record are accepted; an exception answer stops
// at once with the answer's first byte as the status; a link that is gone is 128.
TEST_F(ADpvTest, ArchiveRequestOutcomes) {
    settings_->SlaveAddress = 7;
    const SimShortRecord shortRecord{2.5f, 0, 1, 2, 3, 4};
    SimLongRecord longRecord;
    longRecord.g[0] = 2.5f;
    const struct {
        const char* name;
        int generation;
        int retries;
        std::function<void(sim::SimFlowmeter&)> setUp;
        bool ok;
        std::uint8_t status;
        std::size_t requests;
        std::vector<std::string> sleeps;
        std::uint8_t protocol = ProtocolRTU;
    } cases[] = {
        {"a short record", 1, 2, {}, true, 0, 1, {"sleep 30", "sleep 100"}},
        {"fifteen bytes",
         1,
         2,
         [&](sim::SimFlowmeter& s) {
             Bytes b = sim::SimFlowmeter::WireBytes(shortRecord);
             b.pop_back();
             s.SetRecordBytes(At(1, 1, 15), b);
         },
         false,
         StatusNoAnswer,
         2,
         {"sleep 30", "sleep 100", "sleep 30", "sleep 100"}},
        {"eighty bytes",
         1,
         1,
         [&](sim::SimFlowmeter& s) {
             Bytes b = sim::SimFlowmeter::WireBytes(shortRecord);
             b.resize(80, 0xAB);
             s.SetRecordBytes(At(1, 1, 15), b);
         },
         true,
         0,
         1,
         {"sleep 30", "sleep 100"}},
        {"thirty-nine long bytes",
         3,
         1,
         [&](sim::SimFlowmeter& s) {
             Bytes b = sim::SimFlowmeter::WireBytes(longRecord);
             b.pop_back();
             s.SetRecordBytes(At(1, 1, 15), b);
         },
         false,
         StatusNoAnswer,
         1,
         {"sleep 30", "sleep 100"}},
        {"forty long bytes",
         3,
         1,
         [&](sim::SimFlowmeter& s) { s.SetLongRecord(At(1, 1, 15), longRecord); },
         true,
         0,
         1,
         {"sleep 30", "sleep 100"}},
        {"an exception",
         1,
         3,
         [](sim::SimFlowmeter& s) { s.SetException(At(1, 1, 15), 2); },
         false,
         7,
         1,
         {"sleep 30", "sleep 100"}},
        {"bad checksums",
         2,
         3,
         [](sim::SimFlowmeter& s) {
             for (int i = 0; i < 3; ++i)
                 s.Script(sim::SimReply::BadChecksum());
         },
         false,
         StatusNoAnswer,
         3,
         {"sleep 30", "sleep 100", "sleep 30", "sleep 100", "sleep 30", "sleep 100"}},
        {"silence",
         0,
         1,
         [](sim::SimFlowmeter& s) { s.SetSilent(At(1, 1, 15)); },
         false,
         StatusNoAnswer,
         1,
         {"sleep 30", "sleep 100"}},
        {"an ASCII byte count above the bytes that came",
         1,
         1,
         [&](sim::SimFlowmeter& s) {
             Bytes pdu{7, 0x41, 16};
             Bytes data = sim::SimFlowmeter::WireBytes(shortRecord);
             pdu.insert(pdu.end(), data.begin(), data.end() - 1);
             s.Script(sim::SimReply::Raw(sim::AsciiFrame(pdu)));
         },
         false,
         StatusNoAnswer,
         1,
         {"sleep 30", "sleep 100"},
         ProtocolASCII},
        {"the link gone", 1, 3, {}, false, StatusNotSent, 0, {"sleep 30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings_->Retries = c.retries;
        Make(c.generation, c.protocol);
        sim_->SetAddress(7);
        sim_->SetShortRecord(At(1, 1, 15), shortRecord);
        if (c.setUp)
            c.setUp(*sim_);
        if (std::string(c.name) == "the link gone")
            ReleaseActiveNet();
        device_->ArchiveKind = AClock::Hourly;
        sleeps_.events.clear();
        AClock position = Cursor(1, 1, 1, 15);
        EXPECT_EQ(device_->ReadArchiveRecord(position), c.ok);
        EXPECT_EQ(device_->RecordBuffer.Status, c.status);
        EXPECT_EQ(sim_->RequestCount(), c.requests);
        EXPECT_EQ(Texts(DeviceWaits()), Texts(c.sleeps));
        EXPECT_EQ(device_->Records.size(), c.ok ? 1u : 0u);
        EXPECT_EQ(device_->PeriodCount, c.ok ? 1 : 0);
        if (c.ok) {
            const AEggDPV& r = device_->Records[0];
            EXPECT_EQ(c.generation == 3 ? r.Long.G1 : r.Short.G1, 2.5f);
            if (c.generation < 3) {
                EXPECT_EQ(r.Short.Y2, 4);
            }
        }
        device_.reset();
        if (ActiveNet != nullptr)
            ReleaseActiveNet();
        sim_.reset();
    }
}

// The header pass before the records: the report's device and firmware cells, then "Eeprom" and
// the 23 header parameters in order, with the window's messages handled after each.
TEST_F(ADpvTest, HeaderParametersBeforeTheRecords) {
    Make(2);
    MessagePasses passes;
    device_->ReadParamsFirst = true;
    device_->Head.Product = "DPV5LS v3010i";
    device_->ArchiveKind = AClock::Daily;
    device_->BeginArchiveRead(Cursor(2, 1, 1, 15), false, &window_);
    EXPECT_GE(passes.count, DpvHeaderParamCount);
    std::vector<std::string> expected = {"cnt1", "cnt2", "Eeprom"};
    for (const char* name : DpvHeaderParamNames)
        expected.push_back(name);
    EXPECT_EQ(Texts(sim_->RequestTexts()), Texts(expected));
    device_->EndArchiveRead();

    const readback::Workbook book = LastWorkbook();
    ASSERT_TRUE(book.Ok()) << book.Raw();
    EXPECT_TRUE(book.Holds("_Device", 0, "ДПВ5ЛС-1"));
    EXPECT_TRUE(book.Holds("_Firmware", 0, "DPV5LS v3010i"));
}

// A text report that cannot be created is said in a message box and the read still finishes:
// the other report is written and the period records are let go.
TEST_F(ADpvTest, ATextReportThatCannotBeCreated) {
    Make(0);
    std::filesystem::create_directory(dir_ / "lmrhour_Flows.txt");
    sim_->SetDefaultRecord(SimShortRecord{1.0f, 2.0f, 0, 0, 269, 269});
    EXPECT_EQ(Read(AClock::Hourly, Cursor(1, 1, 1, 15, 23), false, 24), 24);
    const auto boxes = hooks_.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Чтение архива|Cannot create file lmrhour_Flows.txt");
    const auto plus = ReadLines(dir_ / "lmrplus_Flows.txt");
    ASSERT_EQ(plus.size(), 3u);
    EXPECT_EQ(plus[2].substr(0, 17), "01.01.15  23:00> ");
    EXPECT_TRUE(device_->PeriodRecords.empty());
    EXPECT_EQ(hooks_.Shown().size(), 2u);
}

// On a full disk the text reports of the earlier read stay as they were, each is said in a
// message, and the read still finishes.
TEST_F(ADpvTest, TextReportsOnAFullDiskKeepTheEarlierOnes) {
    Make(0);
    sim_->SetDefaultRecord(SimShortRecord{1.0f, 2.0f, 0, 0, 269, 269});
    EXPECT_EQ(Read(AClock::Hourly, Cursor(1, 1, 1, 15, 23), false, 24), 24);
    const auto hour = ReadLines(dir_ / "lmrhour_Flows.txt");
    const auto plus = ReadLines(dir_ / "lmrplus_Flows.txt");
    ASSERT_EQ(hour.size(), 26u);
    hooks_.Clear();
    {
        sim::FullDisk disk(0);
        EXPECT_EQ(Read(AClock::Hourly, Cursor(1, 1, 2, 15, 23), false, 24), 24);
    }
    EXPECT_EQ(hooks_.BoxesCaptioned("Чтение архива"),
              (std::vector<std::string>{"Чтение архива|Cannot create file lmrhour_Flows.txt",
                                        "Чтение архива|Cannot create file lmrplus_Flows.txt"}));
    // The full disk takes the two workbooks too, and each says so.
    EXPECT_EQ(hooks_.BoxesCaptioned("Ошибка").size(), 2u);
    EXPECT_EQ(ReadLines(dir_ / "lmrhour_Flows.txt"), hour);
    EXPECT_EQ(ReadLines(dir_ / "lmrplus_Flows.txt"), plus);
    EXPECT_TRUE(device_->PeriodRecords.empty());
}

// A template that cannot be opened costs only the workbook: the read ends, its threads are gone
// and the text report holds every record.
TEST_F(ADpvTest, ATemplateThatCannotBeOpened) {
    settings_->DpvDetailTemplate = "NoSuchTemplate.xltx";
    Make(1);
    sim_->SetDefaultRecord(SimShortRecord{1.0f, 2.0f, 0, 0, 269, 269});
    EXPECT_EQ(Read(AClock::Hourly, Cursor(1, 1, 1, 15), false, 3), 3);
    EXPECT_EQ(device_->ReportThread, nullptr);
    EXPECT_EQ(device_->ReportSink, nullptr);
    EXPECT_TRUE(hooks_.Shown().empty());
    EXPECT_EQ(ReadLines(dir_ / "lmrhour_Flows.txt").size(), 5u);
}

// A device released in the middle of a read ends its report thread and waits for it: the
// workbook has been shown by the time the release returns, and a new device reads as usual.
TEST_F(ADpvTest, ReleasedDuringARead) {
    Make(1);
    ASSERT_EQ(ReadRecords(AClock::Hourly, Cursor(1, 1, 1, 15), false, 2), 2);
    ASSERT_NE(device_->ReportThread, nullptr);
    device_.reset();
    EXPECT_EQ(hooks_.Shown().size(), 1u);

    hooks_.Clear();
    device_ = std::make_unique<ADpv>(ActiveNet, settings_.get(), kCatalogue);
    EXPECT_EQ(Read(AClock::Hourly, Cursor(1, 1, 1, 15), false, 2), 2);
    EXPECT_EQ(hooks_.Shown().size(), 1u);
}

// A whole read from a recorded archive file, as the archive-file window makes it: the channel
// counters first, the records newest first (80 bytes each, of which the short record is the
// first 16), then the totals.
// Three hourly records of a generation-1 flowmeter as the archive-file window reads them:
// the channel counters (bytes 20 to 23), the records (81 bytes each from 24), then the totals
// V1, Tr1, V2, Tr2 (8, 4, 8 and 4 bytes from 267).
sim::ArchiveFileBuilder& ThreeHourlyRecords(sim::ArchiveFileBuilder& file) {
    file.DeviceType(0).Kind(1).Newest(0, 1, 1, 3, 0).Firmware(2010);
    file.Registers({1000}).Registers({1001});
    file.Record(sim::SimFlowmeter::WireBytes(SimShortRecord{10.0f, 20.0f, 1, 2, 269, 269}));
    file.Record(sim::SimFlowmeter::WireBytes(SimShortRecord{11.0f, 21.0f, 3, 4, 100, 269}));
    file.Record(Bytes(16, 0xFF));  // a record the device did not hold
    // V1: 77 and a fraction of 0.5 (0x3F000000), Tr1 2.5 (0x40200000); V2 9, Tr2 1.
    file.Registers({77, 0, 0x0000, 0x3F00}).Registers({0x0000, 0x4020});
    file.Registers({9, 0, 0, 0}).Registers({0x0000, 0x3F80});
    return file;
}

TEST_F(ADpvTest, WholeReadFromAnArchiveFile) {
    DeviceGeneration = 1;
    sim::ArchiveFileBuilder file;
    ActiveNet = new AFile(ThreeHourlyRecords(file).Write());
    device_ = std::make_unique<ADpv>(ActiveNet, settings_.get(), kCatalogue);

    EXPECT_EQ(Read(AClock::Hourly, Cursor(1, 1, 3, 0, 1), false, 3), 3);
    EXPECT_EQ(device_->ChannelMode, 2);
    ASSERT_EQ(device_->Records.size(), 3u);
    EXPECT_EQ(device_->Records[0].Short.G1, 10.0f);
    EXPECT_EQ(device_->Records[0].Position.Text(0), "01.03.00  01:00");
    EXPECT_EQ(device_->Records[1].Short.X2, 4);
    EXPECT_EQ(device_->Records[1].Short.Y1, 100);
    EXPECT_EQ(device_->Records[2].NoData, 1);
    EXPECT_EQ(device_->Records[2].Position.Text(0), "29.02.00  23:00");
    EXPECT_EQ(device_->Totals.NoData, 0);
    EXPECT_DOUBLE_EQ(device_->Totals.V[0], 77.5);
    EXPECT_DOUBLE_EQ(device_->Totals.Tr[0], 2.5);
    EXPECT_DOUBLE_EQ(device_->Totals.V[1], 9);
    EXPECT_DOUBLE_EQ(device_->Totals.Tr[1], 1);

    const auto lines = ReadLines(dir_ / "lmrhour_Flows.txt");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "01.03.00  01:00>  0010,000 м3    0020,000 м3    0000 м   0000 м   ");
    EXPECT_EQ(lines[4], "29.02.00  23:00>  Нет данных     Нет данных     Нет дан Нет дан ");
    EXPECT_EQ(hooks_.Shown().size(), 1u);
}

// A recording that ends inside an answer: the answer is refused, so no record or total is made
// of bytes the file does not hold; the read ends at the first record refused and the totals
// that could not be read are 0.
TEST_F(ADpvTest, ArchiveFileCutShortBuildsNothingFromMissingBytes) {
    struct Case {
        const char* name;
        std::size_t cutTo;  // bytes of the file kept
        int records;
        double v1, tr1, v2;
        std::uint8_t noData;  // no total read at all
    };
    const Case cases[] = {
        // The used 16 bytes of the last record are there, the rest of its 80 are not.
        {"last record", 24 + 2 * 81 + 20, 2, 0, 0, 0, 1},
        {"V1", 267 + 7, 3, 0, 0, 0, 1},
        {"Tr1", 267 + 8 + 2, 3, 77.5, 0, 0, 0},
        {"V2", 267 + 12 + 4, 3, 77.5, 2.5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceGeneration = 1;
        sim::ArchiveFileBuilder file;
        ActiveNet = new AFile(ThreeHourlyRecords(file).WriteCut(c.cutTo));
        device_ = std::make_unique<ADpv>(ActiveNet, settings_.get(), kCatalogue);

        EXPECT_EQ(Read(AClock::Hourly, Cursor(1, 1, 3, 0, 1), false, 3), c.records);
        ASSERT_EQ(device_->Records.size(), std::size_t(c.records));
        EXPECT_EQ(device_->Records[1].Short.X2, 4);
        EXPECT_EQ(device_->Totals.NoData, c.noData);
        EXPECT_DOUBLE_EQ(device_->Totals.V[0], c.v1);
        EXPECT_DOUBLE_EQ(device_->Totals.Tr[0], c.tr1);
        EXPECT_DOUBLE_EQ(device_->Totals.V[1], c.v2);
        EXPECT_DOUBLE_EQ(device_->Totals.Tr[1], 0);
        device_.reset();
        ReleaseActiveNet();
        hooks_.Clear();
    }
}

}  // namespace
