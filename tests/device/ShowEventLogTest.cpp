// The event-log command over a simulated heat meter (its log read through the real reader, the
// listing, the sheet-4 workbook read back with openpyxl) and the wait for a report thread.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/ADevice.h"
#include "device/AValueType.h"
#include "device/DeviceTestSupport.h"
#include "device/SLogger.h"
#include "link/ADeviceSet.h"
#include "link/ANet.h"
#include "platform/Hooks.h"
#include "platform/NamedEvent.h"
#include "reports/AExcelManLMR.h"
#include "reports/ReportReadBack.h"
#include "sim/Pty.h"
#include "sim/RecordingLog.h"
#include "sim/SimEventLog.h"
#include "sim/SimSlave.h"

namespace {

class ShowEventLogTest : public devicetest::EventLogTest {
protected:
    void SetUp() override {
        xlsxtest::MakeTemplates(dir_.path());
        previousFolder_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());  // where the program keeps its templates

        StartEventLog(dir_ / "net.cfg");
        settings_->LmrDetailTemplate = "LmrDetail.xltx";
        device_->Logger = std::make_unique<SLogger>(device_.get());
        device_->Head.Product = "LMR-1 v2.10i";
        device_->Head.Version = 2100;
    }
    void TearDown() override {
        StopEventLog();
        std::filesystem::current_path(previousFolder_);
    }

    std::size_t Reads() const { return log_->MemoryReads().size(); }

    // Slots 0..4 of a small log: two of them at the same second, the texts out of time order.
    void FillSmallLog() {
        log_->SetSlot(0, 0, 0, 12, 2, 1, 15, 1u << 0);   // 02.01.15 12:00:00, oldest
        log_->SetSlot(1, 30, 15, 8, 1, 2, 15, 1u << 1);  // 01.02.15 08:15:30
        log_->SetSlot(2, 30, 15, 8, 1, 2, 15, 1u << 2);  // the same second again
        log_->SetSlot(3, 59, 59, 23, 31, 12, 99, 0x80000001u);
        log_->SetSlot(4, 1, 2, 3, 4, 5, 6, 0);  // no bit set
        log_->SetPointer(933 + 40);
    }
    // The map of the small log in its order: time text, state text.
    static std::vector<std::pair<std::string, std::string>> SmallLogLines() {
        return {{"01.02.15 08:15:30", StateBitsText(1u << 1)},
                {"02.01.15 12:00:00", StateBitsText(1u << 0)},
                {"04.05.06 03:02:01", StateBitsText(0)},
                {"31.12.99 23:59:59", StateBitsText(0x80000001u)}};
    }
    static std::string Listing(const std::vector<std::pair<std::string, std::string>>& lines) {
        std::string text;
        for (const auto& [time, state] : lines)
            text += time + " " + state + "\r\n";
        return text;
    }

    xlsxtest::TempDir dir_;
    readback::ShownWorkbooks hooks_;
    HookRecorder sleeps_;  // sleeps return at once

private:
    std::filesystem::path previousFolder_;
};

}  // namespace

// One line per distinct time in the order of the time texts, and the same lines on sheet 4 of
// the detailed-archive template, one row each, shown unsaved.
TEST_F(ShowEventLogTest, ListsTheLogAndFillsSheetFour) {
    FillSmallLog();
    device_->ShowEventLog();
    const auto lines = SmallLogLines();
    EXPECT_EQ(device_->ResultText, Listing(lines));

    const auto shown = hooks_.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0], dir_ / "LmrDetail.xltx");
    const readback::Workbook book(shown[0]);
    ASSERT_TRUE(book.Ok()) << book.Raw();
    EXPECT_EQ(book.Cell("_lTime").substr(0, book.Cell("_lTime").find('!')), "Журнал событий");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(book.Holds("_lTime", int(i), lines[i].first));
        EXPECT_TRUE(book.Holds("_lState", int(i), lines[i].second));
    }
    EXPECT_TRUE(book.Holds("_lTime", int(lines.size()), ""));
    EXPECT_TRUE(hooks_.Boxes().empty());
}

// The log is read from every heat meter with a reader, but listed and exported only when the
// product names the family and the firmware is 2000 to 3000; otherwise the previous command's
// text stays.
TEST_F(ShowEventLogTest, ListsOnlyForTheFamilyAndFirmwareRange) {
    FillSmallLog();
    const struct {
        const char* product;
        std::uint32_t version;
        bool listed;
    } cases[] = {
        {"LMR-1 v2.00i", 2000, true},  {"LMR-1 v3.00i", 3000, true},  {"LMR-1 v1.99i", 1999, false},
        {"LMR-1 v3.01i", 3001, false}, {"LMK-1 v2.50i", 2500, false}, {"lmr-1 v2.50i", 2500, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product);
        hooks_.Clear();
        device_->Head.Product = c.product;
        device_->Head.Version = c.version;
        device_->ResultText = "previous";
        const std::size_t before = Reads();
        device_->ShowEventLog();
        EXPECT_GT(Reads(), before);
        EXPECT_EQ(device_->ResultText, c.listed ? Listing(SmallLogLines()) : "previous");
        EXPECT_EQ(hooks_.Shown().size(), c.listed ? 1u : 0u);
    }
}

// A device without a reader (a flowmeter, a later heat meter) reads nothing and shows its
// previous text again.
TEST_F(ShowEventLogTest, WithoutAReaderNothingIsRead) {
    FillSmallLog();
    device_->Logger.reset();
    device_->ResultText = "previous";
    device_->ShowEventLog();
    EXPECT_EQ(device_->ResultText, "previous");
    EXPECT_EQ(Reads(), 0u);
    EXPECT_TRUE(slave_->Requests().empty());
    EXPECT_TRUE(hooks_.Shown().empty());
}

// An empty ring: an empty listing and the workbook with its template row left empty.
TEST_F(ShowEventLogTest, EmptyLogGivesAnEmptyListing) {
    log_->EmptyRing();
    log_->SetPointer(933 + 10 * 77);
    device_->ResultText = "previous";
    device_->ShowEventLog();
    EXPECT_EQ(device_->ResultText, "");
    ASSERT_EQ(hooks_.Shown().size(), 1u);
    const readback::Workbook book(hooks_.Shown()[0]);
    EXPECT_TRUE(book.Holds("_lTime", 0, ""));
    EXPECT_TRUE(book.Holds("_lState", 0, ""));
}

// A log that cannot be read whole is not listed: the result text gives the reason, neither the
// earlier list nor the entries read before the failure are shown, and no workbook is made.
TEST_F(ShowEventLogTest, AFailedReadShowsTheReasonInsteadOfAList) {
    FillSmallLog();
    device_->ShowEventLog();
    ASSERT_EQ(device_->ResultText, Listing(SmallLogLines()));
    hooks_.Clear();

    log_->SetPointer(933 + 5);  // inside an entry
    device_->ShowEventLog();
    EXPECT_EQ(device_->ResultText, "Неверный указатель журнала событий: " + std::to_string(938));
    EXPECT_TRUE(hooks_.Shown().empty());

    // A chunk after the first fails: the first chunk's entries were taken, but are not listed.
    for (int k = 0; k < sim::SimEventLog::Slots; ++k)
        log_->SetSlot(k, k % 60, k / 60, 1, 2, 3, 15, std::uint32_t(k));
    log_->SetPointer(933 + 10 * 97);
    log_->FailReadAt(std::uint16_t(0x8000 | (1693 >> 1)));
    device_->ShowEventLog();
    // The exception answer has no status text; the listing says the log was not read.
    EXPECT_EQ(device_->ResultText, "Ошибка чтения журнала событий");
    EXPECT_TRUE(hooks_.Shown().empty());

    // A chunk without an answer: the status text.
    slave_->Script(sim::SimReply::Normal());  // the pointer
    slave_->Script(sim::SimReply::BadChecksum());
    device_->ShowEventLog();
    EXPECT_EQ(device_->ResultText, "Нет ответа от прибора");
    EXPECT_TRUE(hooks_.Shown().empty());
}

// Without a template to open: the workbook's message box, and the listing made in full.
TEST_F(ShowEventLogTest, MissingTemplateStillGivesTheListing) {
    FillSmallLog();
    settings_->LmrDetailTemplate = "missing.xltx";
    device_->ShowEventLog();
    EXPECT_EQ(device_->ResultText, Listing(SmallLogLines()));
    EXPECT_TRUE(hooks_.Shown().empty());
    ASSERT_EQ(hooks_.Boxes().size(), 1u);
    EXPECT_EQ(hooks_.Boxes()[0], "Ошибка открытия книги Microsoft Excel!|" +
                                     std::filesystem::current_path().string() + "/missing.xltx");
}

namespace {

// Counts the passes of the message loop the wait makes; the test's action runs at a given pass.
class MessagePasses {
public:
    MessagePasses() {
        old_ = platform::SetProcessMessagesHook([this] {
            ++count;
            if (action)
                action(count);
        });
    }
    ~MessagePasses() { platform::SetProcessMessagesHook(old_); }
    MessagePasses(const MessagePasses&) = delete;
    MessagePasses& operator=(const MessagePasses&) = delete;

    int count = 0;
    std::function<void(int)> action;

private:
    platform::ProcessMessagesHook old_;
};

class WaitReportIdleTest : public ::testing::Test {
protected:
    void SetUp() override { device_ = std::make_unique<ADevice>(nullptr, nullptr, ""); }

    HookRecorder sleeps_;
    MessagePasses passes_;
    readback::ShownWorkbooks hooks_;
    std::unique_ptr<ADevice> device_;
};

}  // namespace

// A report thread that is already idle: true after the first look, no message pass, no sleep.
TEST_F(WaitReportIdleTest, AlreadyIdleReturnsAtOnce) {
    const auto idle = platform::NamedEvent::Open(ExcelManThreadIdleEventName);
    idle->Set();
    EXPECT_TRUE(device_->WaitReportIdle());
    EXPECT_EQ(passes_.count, 0);
    EXPECT_TRUE(sleeps_.events.empty());
}

// Nobody ever set the event: 2400 steps of 100 ms with the messages handled after each, then
// false without a message box.
TEST_F(WaitReportIdleTest, NeverIdleGivesUpAfter2400Steps) {
    EXPECT_FALSE(device_->WaitReportIdle());
    EXPECT_EQ(passes_.count, 2400);
    EXPECT_EQ(sleeps_.events.size(), 2400u);
    EXPECT_EQ(sleeps_.Count("sleep 100"), 2400);
    EXPECT_TRUE(hooks_.Boxes().empty());
}

// The event set while the window handles its messages (as a report thread finishing meanwhile
// would): the wait ends at the next step.
TEST_F(WaitReportIdleTest, EndsAtTheStepAfterTheThreadBecomesIdle) {
    const auto idle = platform::NamedEvent::Open(ExcelManThreadIdleEventName);
    idle->Reset();
    passes_.action = [&](int pass) {
        if (pass == 5)
            idle->Set();
    };
    EXPECT_TRUE(device_->WaitReportIdle());
    EXPECT_EQ(passes_.count, 5);
    EXPECT_EQ(sleeps_.Count("sleep 100"), 5);
}

// A real report thread given records and totals: the wait returns once they are written, and
// the thread ends with them in its workbook.
TEST_F(WaitReportIdleTest, WaitsForARealReportThread) {
    xlsxtest::TempDir dir;
    xlsxtest::MakeTemplates(dir.path());
    // The thread is a real one: each step of the wait lets it run for a moment.
    const auto oldSleep = platform::SetSleepHook(
        [](unsigned) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    ExcelTemplatePath = dir / "LmrDetail.xltx";
    auto report = std::make_unique<AExcelManLMR>("LmrDetail.xltx");
    report->Resume();
    ASSERT_TRUE(platform::NamedEvent::Open(NowExcelIsMadeEventName)->WaitFor(20000));
    for (int k = 0; k < 20; ++k) {
        AEggDataLMR data;
        data.G1 = float(k);
        AClock at(AClock::Hourly);
        at.Set(15, 3, 1, std::uint8_t(k), 0);
        report->AddRecord(data, at);
    }
    report->SetDeviceHead(ADeviceHead());
    report->SetTotals(AAccumLMR());
    EXPECT_TRUE(device_->WaitReportIdle());
    report->Terminate();
    report->WaitFor();
    report.reset();
    platform::SetSleepHook(oldSleep);
    ExcelTemplatePath.clear();
    ASSERT_EQ(hooks_.Shown().size(), 1u);
    const readback::Workbook book(hooks_.Shown()[0]);
    EXPECT_TRUE(book.Holds("_aG1", 0, "19"));
    EXPECT_TRUE(book.Holds("_aG1", 19, "0"));
    EXPECT_TRUE(book.Holds("_V1", 0, "Нет данных"));
}
