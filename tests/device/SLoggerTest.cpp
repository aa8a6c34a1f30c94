// The event-log reader against a simulated heat meter's memory over a pseudo-terminal.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "device/ADevice.h"
#include "device/AValueType.h"
#include "device/DeviceTestSupport.h"
#include "device/SLogger.h"
#include "link/ADeviceSet.h"
#include "link/ANet.h"
#include "sim/Pty.h"
#include "sim/RecordingLog.h"
#include "sim/SimEventLog.h"
#include "sim/SimSlave.h"

namespace {

// A byte range of the memory image as one function-3 read asks for it, with bit 15 set.
std::pair<std::uint16_t, std::uint16_t> RegistersOf(int startByte, int length) {
    return {std::uint16_t(0x8000 | (startByte >> 1)),
            std::uint16_t((length + (startByte & 1) + 1) / 2)};
}

class SLoggerTest : public devicetest::EventLogTest {
  protected:
    void SetUp() override {
        StartEventLog((folder_ / "net.cfg").string());
        logger_ = std::make_unique<SLogger>(device_.get());
    }
    void TearDown() override {
        logger_.reset();
        StopEventLog();
    }

    // Slot k gets a time of its own (k seconds after 01:00:00 on 02.03.15) and the state word k.
    void FillEverySlot() {
        for (int k = 0; k < sim::SimEventLog::Slots; ++k)
            log_->SetSlot(k, k % 60, k / 60, 1, 2, 3, 15, std::uint32_t(k));
    }
    // The exchange log, for the message of a failed expectation.
    std::string Exchanges() const {
        std::string text;
        for (const std::string& line : exchangeLog_.lines)
            text += line + "\n";
        return text;
    }
    std::vector<std::uint32_t> States() const {
        std::vector<std::uint32_t> states;
        for (const SLogEntry& e : logger_->Entries())
            states.push_back(e.State);
        return states;
    }

    HookRecorder hooks_;  // sleeps return at once
    devicetest::TempFolder folder_{"tlk-log"};
    std::unique_ptr<SLogger> logger_;
};

}  // namespace

// From each position the walk reads newest first down to the ring start, wraps to the ring end
// and stops just above the newest entry, every byte of the ring exactly once.
TEST_F(SLoggerTest, WalksTheRingOnceNewestFirstFromEveryKindOfPosition) {
    struct Case {
        int newestSlot;
        std::vector<std::pair<int, int>> firstChunks;  // (start byte, length) in read order
        std::pair<int, int> lastChunk;
        std::size_t chunks;
    } cases[] = {
        // The example of the device's manual: newest entry at byte 1903.
        {97, {{1803, 110}, {1693, 110}}, {1913, 80}, 29},
        // The first slot: that entry alone, then from the ring end down to byte 943.
        {0, {{933, 10}, {3973, 110}}, {943, 60}, 30},
        // The last slot: one pass from the ring end down to the ring start.
        {314, {{3973, 110}, {3863, 110}}, {933, 70}, 29},
        // Just above the ring start: a short chunk before the wrap.
        {5, {{933, 60}, {3973, 110}}, {993, 10}, 30},
    };
    FillEverySlot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newestSlot);
        const int newest = 933 + 10 * c.newestSlot;
        log_->SetPointer(std::uint16_t(newest));
        const std::size_t before = log_->MemoryReads().size();
        ASSERT_TRUE(logger_->Read()) << device_->ResultText << "\n" << Exchanges();
        const auto all = log_->MemoryReads();
        const std::vector<std::pair<std::uint16_t, std::uint16_t>> reads(all.begin() + before,
                                                                         all.end());
        ASSERT_EQ(reads.size(), c.chunks);
        for (std::size_t i = 0; i < c.firstChunks.size(); ++i)
            EXPECT_EQ(reads[i], RegistersOf(c.firstChunks[i].first, c.firstChunks[i].second)) << i;
        EXPECT_EQ(reads.back(), RegistersOf(c.lastChunk.first, c.lastChunk.second));

        // Every slot once, newest first, wrapping from slot 0 to slot 314.
        std::vector<std::uint32_t> expected;
        for (int k = c.newestSlot; k >= 0; --k)
            expected.push_back(k);
        for (int k = sim::SimEventLog::Slots - 1; k > c.newestSlot; --k)
            expected.push_back(k);
        EXPECT_EQ(States(), expected);
    }
}

// A slot is empty when its first two bytes are both 0xFF; only those are dropped.
TEST_F(SLoggerTest, DropsEmptySlotsOnly) {
    ASSERT_TRUE(logger_->Read());
    EXPECT_TRUE(logger_->Entries().empty());
    EXPECT_TRUE(logger_->GetEvents().empty());

    log_->SetSlot(10, 5, 6, 7, 8, 9, 15, 1);
    log_->SetSlot(11, 0xFF, 0x00, 7, 8, 9, 15, 2);  // second 255: odd, but not empty
    log_->SetSlot(12, 0x00, 0xFF, 7, 8, 9, 15, 3);
    log_->SetSlot(13, 0xFF, 0xFF, 7, 8, 9, 15, 4);  // empty whatever follows
    log_->SetPointer(933 + 10 * 13);
    ASSERT_TRUE(logger_->Read());
    EXPECT_EQ(States(), (std::vector<std::uint32_t>{3, 2, 1}));
    const SLogEntry& e = logger_->Entries().back();
    EXPECT_EQ(e.Second, 5);
    EXPECT_EQ(e.Minute, 6);
    EXPECT_EQ(e.Hour, 7);
    EXPECT_EQ(e.Day, 8);
    EXPECT_EQ(e.Month, 9);
    EXPECT_EQ(e.Year, 15);
    EXPECT_EQ(e.TimeText(), "08.09.15 07:06:05");
}

// The map holds one line per time text, in the byte order of the texts (day first); of entries
// with the same time the oldest gives the state.
TEST_F(SLoggerTest, EventsCollapseRepeatedTimesAndSortByText) {
    log_->SetSlot(0, 0, 0, 12, 2, 1, 15, 1u << 0);   // 02.01.15, oldest
    log_->SetSlot(1, 30, 15, 8, 1, 2, 15, 1u << 1);  // 01.02.15
    log_->SetSlot(2, 30, 15, 8, 1, 2, 15, 1u << 2);  // the same second again
    log_->SetSlot(3, 30, 15, 8, 1, 2, 15, 1u << 3);  // newest of the three
    log_->SetSlot(4, 59, 59, 23, 31, 12, 99, 0x80000001u);
    log_->SetPointer(933 + 40);
    ASSERT_TRUE(logger_->Read());
    ASSERT_EQ(logger_->Entries().size(), 5u);

    const auto events = logger_->GetEvents();
    std::vector<std::pair<std::string, std::string>> lines(events.begin(), events.end());
    const std::vector<std::pair<std::string, std::string>> expected{
        {"01.02.15 08:15:30", StateBitsText(1u << 1)},
        {"02.01.15 12:00:00", StateBitsText(1u << 0)},
        {"31.12.99 23:59:59", StateBitsText(0x80000001u)},
    };
    EXPECT_EQ(lines, expected);
}

// A chunk that fails ends the read with the entries taken before it and the reason in the
// result text.
TEST_F(SLoggerTest, FailingChunkKeepsTheEntriesBeforeIt) {
    FillEverySlot();
    log_->SetPointer(933 + 10 * 97);  // chunks 1803.., 1693.., 1583..
    log_->FailReadAt(RegistersOf(1583, 110).first);
    EXPECT_FALSE(logger_->Read());
    EXPECT_EQ(logger_->Entries().size(), 22u);
    EXPECT_EQ(logger_->Entries().front().State, 97u);
    EXPECT_EQ(logger_->Entries().back().State, 76u);
    EXPECT_EQ(log_->MemoryReads().size(), 3u);
}

TEST_F(SLoggerTest, ChunkWithoutAnswerShowsTheStatusText) {
    FillEverySlot();
    log_->SetPointer(933 + 10 * 97);
    // The pointer and two chunks answer; the third comes back garbled and is not repeated.
    for (int i = 0; i < 3; ++i)
        slave_->Script(sim::SimReply::Normal());
    slave_->Script(sim::SimReply::BadChecksum());
    EXPECT_FALSE(logger_->Read());
    EXPECT_EQ(device_->ResultText, "Нет ответа от прибора");
    EXPECT_EQ(logger_->Entries().size(), 22u);
}

// A pointer that is no entry of the ring is refused before anything is read or cleared, so the
// last good list stays whole.
TEST_F(SLoggerTest, RefusesPointersOffTheEntryGrid) {
    FillEverySlot();
    log_->SetPointer(933 + 10 * 50);
    ASSERT_TRUE(logger_->Read());
    const std::vector<std::uint32_t> good = States();
    ASSERT_EQ(good.size(), 315u);

    for (const std::uint16_t pointer :
         {0, 923, 932, 934, 1902, 1904, 4074, 4082, 4083, 4093, 0x8000 + 933, 0xFFFF}) {
        SCOPED_TRACE(pointer);
        log_->SetPointer(pointer);
        const std::size_t reads = log_->MemoryReads().size();
        EXPECT_FALSE(logger_->Read());
        EXPECT_EQ(log_->MemoryReads().size(), reads);
        EXPECT_EQ(States(), good);
        EXPECT_EQ(device_->ResultText,
                  "Неверный указатель журнала событий: " + std::to_string(pointer));
    }
}

TEST_F(SLoggerTest, UnreadablePointerLeavesTheListAsItWas) {
    FillEverySlot();
    log_->SetPointer(933);
    ASSERT_TRUE(logger_->Read());
    device_->Catalogue.clear();
    EXPECT_FALSE(logger_->Read());
    EXPECT_EQ(logger_->Entries().size(), 315u);
}

// A second read replaces the first: nothing of the first read is left over.
TEST_F(SLoggerTest, ReadingAgainReplacesTheList) {
    FillEverySlot();
    log_->SetPointer(933 + 10 * 200);
    ASSERT_TRUE(logger_->Read());
    log_->EmptyRing();
    log_->SetSlot(7, 1, 2, 3, 4, 5, 6, 77);
    log_->SetPointer(933 + 10 * 7);
    ASSERT_TRUE(logger_->Read());
    EXPECT_EQ(States(), (std::vector<std::uint32_t>{77}));
}
