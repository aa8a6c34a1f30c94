// The archive-file link: answers built from recorded archive files, as the device objects see
// them through the framing.

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "link/AFile.h"
#include "sim/ArchiveFileBuilder.h"
#include "sim/RecordingLog.h"
#include "sim/SimSlave.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An archive-record request for the given function: address, function, minute, hour, day,
// month, year.
Bytes RecordRequest(std::uint8_t function) {
    return {1, function, 0, 12, 5, 3, 24};
}

Bytes ReadRequest(std::uint16_t start, std::uint16_t quantity) {
    return {1,
            3,
            static_cast<std::uint8_t>(start >> 8),
            static_cast<std::uint8_t>(start),
            static_cast<std::uint8_t>(quantity >> 8),
            static_cast<std::uint8_t>(quantity)};
}

Bytes Pattern(std::uint8_t first, std::size_t count) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

class ArchiveFileTest : public ::testing::Test {
protected:
    AFile& Open(const std::string& path) {
        file = std::make_unique<AFile>(path);
        return *file;
    }

    // The request through the framing, as a device object sends it; the answer as the framing
    // hands it back (empty when it refused it).
    Bytes Ask(const Bytes& pdu) {
        EXPECT_TRUE(file->SendFrame(reinterpret_cast<const char*>(pdu.data()),
                                    static_cast<int>(pdu.size())));
        char answer[300] = {};
        int length = 0;
        if (!file->ReceiveFrame(answer, &length, 0, sizeof answer)) {
            return {};
        }
        return Bytes(answer, answer + 3 + length);
    }

    static Bytes RecordAnswer(std::uint8_t function, const Bytes& data) {
        Bytes pdu{1, function, 80};
        pdu.insert(pdu.end(), data.begin(), data.end());
        return pdu;
    }

    HookRecorder hooks;
    sim::ArchiveFileBuilder builder;
    std::unique_ptr<AFile> file;
};

TEST_F(ArchiveFileTest, RecordsAreAnsweredNewestFirstUntilTheFileEnds) {
    builder.DeviceType(1).Kind(1).Record(Pattern(0x10, 80)).Record(Pattern(0x40, 80));
    builder.Record(Pattern(0x80, 80));
    Open(builder.Write());

    EXPECT_EQ(Ask(RecordRequest(0x42)), RecordAnswer(0x42, Pattern(0x10, 80)));
    EXPECT_EQ(Ask(RecordRequest(0x42)), RecordAnswer(0x42, Pattern(0x40, 80)));
    // The function of the request is echoed, whatever the kind of the file.
    EXPECT_EQ(Ask(RecordRequest(0x44)), RecordAnswer(0x44, Pattern(0x80, 80)));
    EXPECT_EQ(hooks.Count("beep"), 0);

    // The recording has ended: the device is silent from here on.
    EXPECT_TRUE(Ask(RecordRequest(0x42)).empty());
    EXPECT_EQ(hooks.Count("beep"), 1);
}

TEST_F(ArchiveFileTest, PreparedAnswerCarriesItsOwnCrcInPlaceOfTheUnusedByte) {
    builder.Record(Pattern(0, 80), 0x99);
    Open(builder.Write());
    const Bytes request = RecordRequest(0x41);
    unsigned sent = 0;
    ASSERT_TRUE(file->Send(reinterpret_cast<const char*>(request.data()), 7, &sent));
    EXPECT_EQ(sent, 7u);

    // Handed out in pieces, never past its end.
    char answer[100] = {};
    unsigned got = 0;
    ASSERT_TRUE(file->Receive(answer, 3, &got));
    EXPECT_EQ(got, 3u);
    ASSERT_TRUE(file->Receive(answer + 3, 90, &got));
    EXPECT_EQ(got, 82u);
    ASSERT_TRUE(file->Receive(answer + 85, 10, &got));
    EXPECT_EQ(got, 0u);

    Bytes pdu{1, 0x41, 80};
    const Bytes data = Pattern(0, 80);
    pdu.insert(pdu.end(), data.begin(), data.end());
    EXPECT_EQ(Bytes(answer, answer + 85), sim::RtuFrame(pdu));
}

TEST_F(ArchiveFileTest, OnlyReadsFromTheRegisterWindowTakeBytesFromTheFile) {
    struct Case {
        std::uint16_t start;
        bool answered;
    };
    for (const Case c : {Case{45, false}, Case{46, true}, Case{104, true}, Case{105, false},
                         Case{0x8004, false}}) {
        SCOPED_TRACE(c.start);
        sim::ArchiveFileBuilder files;
        files.Registers({0x1234, 0x5678});
        Open(files.Write());
        const Bytes answer = Ask(ReadRequest(c.start, 2));
        if (c.answered) {
            // Low byte first in the file, high byte first on the wire.
            EXPECT_EQ(answer, (Bytes{1, 3, 4, 0x12, 0x34, 0x56, 0x78}));
        } else {
            EXPECT_TRUE(answer.empty());
            // Nothing was consumed: the next read in the window still gets the values.
            EXPECT_EQ(Ask(ReadRequest(46, 2)), (Bytes{1, 3, 4, 0x12, 0x34, 0x56, 0x78}));
        }
    }
}

TEST_F(ArchiveFileTest, FunctionsThatAreNotRecordedConsumeNothing) {
    builder.Record(Pattern(1, 80));
    Open(builder.Write());
    EXPECT_TRUE(Ask({1, 0x11}).empty());
    EXPECT_TRUE(Ask({1, 0x10, 0, 46, 0, 1, 2, 0, 0}).empty());
    EXPECT_EQ(Ask(RecordRequest(0x42)), RecordAnswer(0x42, Pattern(1, 80)));
}

TEST_F(ArchiveFileTest, RecordsAndRegisterBlocksFollowEachOtherInTheFile) {
    // A flowmeter's order: the two channel counters, two records (162 bytes), the totals.
    builder.DeviceType(0).Registers({0x0102, 0x0304}).Record(Pattern(0x20, 80));
    builder.Record(Pattern(0x70, 80)).Registers({0xA1B2, 0xC3D4, 0xE5F6});
    Open(builder.Write());
    EXPECT_EQ(Ask(ReadRequest(50, 2)), (Bytes{1, 3, 4, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(Ask(RecordRequest(0x43)), RecordAnswer(0x43, Pattern(0x20, 80)));
    EXPECT_EQ(Ask(RecordRequest(0x43)), RecordAnswer(0x43, Pattern(0x70, 80)));
    EXPECT_EQ(Ask(ReadRequest(104, 3)), (Bytes{1, 3, 6, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}));
}

TEST_F(ArchiveFileTest, LargestRegisterReadFitsTheAnswer) {
    // The byte count is one byte: 127 registers are 254 bytes, 128 wrap round to none.
    std::vector<std::uint16_t> values(127);
    std::iota(values.begin(), values.end(), std::uint16_t{0x0100});
    builder.Registers(values);
    Open(builder.Write());
    const Bytes answer = Ask(ReadRequest(46, 127));
    ASSERT_EQ(answer.size(), 257u);
    EXPECT_EQ(answer[2], 254);
    EXPECT_EQ(answer[3], 0x01);
    EXPECT_EQ(answer[256], 0x7E);

    sim::ArchiveFileBuilder files;
    files.Registers({1, 2});
    Open(files.Write());
    EXPECT_EQ(Ask(ReadRequest(46, 128)), (Bytes{1, 3, 0}));
}

TEST_F(ArchiveFileTest, CutRecordingAnswersOnlyWhatItHoldsWhole) {
    struct Case {
        const char* name;
        std::size_t cutTo;  // bytes of the file kept
        Bytes request;
        bool answered;
    };
    const std::size_t oneRecord = 20 + 81;
    const Case cases[] = {
        {"record without its unused byte", oneRecord - 1, RecordRequest(0x42), true},
        {"record one data byte short", oneRecord - 2, RecordRequest(0x42), false},
        {"register block one byte short", 20 + 3, ReadRequest(46, 2), false},
        {"register block whole", 20 + 4, ReadRequest(46, 2), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ArchiveFileBuilder files;
        if (c.request[1] == 3) {
            files.Registers({0x1111, 0x2222});
        } else {
            files.Record(Pattern(0x30, 80));
        }
        Open(files.WriteCut(c.cutTo));
        EXPECT_EQ(!Ask(c.request).empty(), c.answered);
    }
}

TEST_F(ArchiveFileTest, HeaderFieldsAreReadLittleEndian) {
    builder.DeviceType(1).Kind(2).Newest(30, 14, 21, 12, 26).Scheme(7).RecordCount(300);
    builder.Serial(-2).Firmware(3105).Kovrak(1100);
    Open(builder.Write());
    const std::array<std::uint8_t, 20> expected = {20,   1,    0x20, 0,    30,   14,   21,
                                                   12,   26,   7,    0x2C, 0x01, 0xFE, 0xFF,
                                                   0xFF, 0xFF, 0x21, 0x0C, 0x4C, 0x04};
    EXPECT_EQ(file->Header, expected);
    EXPECT_NE(file->Handle.GetState(), platform::SerialPort::State::Invalid);
    EXPECT_EQ(file->Settings->Protocol, ProtocolRTU);
}

TEST_F(ArchiveFileTest, KovrakVersionOfAnotherProducerIsReadAsItStands) {
    builder.Kovrak(1000);
    Open(builder.Write());
    EXPECT_EQ(file->Header[18] | file->Header[19] << 8, 1000);
}

TEST_F(ArchiveFileTest, DataOffsetSkipsWhatStandsBeforeTheAnswers) {
    builder.DataOffset(24).Raw({0xDE, 0xAD, 0xBE, 0xEF}).Registers({0x4321});
    Open(builder.Write());
    EXPECT_EQ(Ask(ReadRequest(46, 1)), (Bytes{1, 3, 2, 0x43, 0x21}));
}

TEST_F(ArchiveFileTest, FileShorterThanItsHeaderReadsAsZeros) {
    builder.Kovrak(1100).Record(Pattern(0, 80));
    Open(builder.WriteCut(19));
    EXPECT_EQ(file->Header, (std::array<std::uint8_t, 20>{}));
}

TEST_F(ArchiveFileTest, MissingFileLeavesAnInvalidHandleAndNoAnswers) {
    // A folder is no file either: it must not pass for a file with an empty header.
    for (const char* path : {"/nonexistent/telkora/archive.bin", "/tmp"}) {
        SCOPED_TRACE(path);
        Open(path);
        EXPECT_EQ(file->Handle.GetState(), platform::SerialPort::State::Invalid);
        EXPECT_TRUE(Ask(RecordRequest(0x42)).empty());
    }
}

TEST_F(ArchiveFileTest, ShortRequestIsNeverReadPastItsEnd) {
    builder.Registers({0x1234, 0x5678});
    Open(builder.Write());
    // The function code and start register alone, without a quantity: nothing is prepared.
    const auto request = std::make_unique<char[]>(4);
    const char bytes[4] = {1, 3, 0, 46};
    std::copy(bytes, bytes + 4, request.get());
    unsigned sent = 0;
    EXPECT_TRUE(file->Send(request.get(), 4, &sent));
    EXPECT_TRUE(file->Send(request.get(), 1, &sent));
    char answer[8];
    unsigned got = 1;
    EXPECT_TRUE(file->Receive(answer, sizeof answer, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(Ask(ReadRequest(46, 2)), (Bytes{1, 3, 4, 0x12, 0x34, 0x56, 0x78}));
}

}  // namespace
