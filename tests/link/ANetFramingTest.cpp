// The framing and the exchange log of ANet, driven through a link kind that serves prepared
// bytes, so every edge of the answer parser can be reached exactly.

#include <gtest/gtest.h>

#include <random>

#include "FakeNet.h"
#include "LinkTestUtil.h"
#include "link/ANet.h"
#include "sim/RecordingLog.h"
#include "sim/SimSlave.h"

namespace {

using Lines = std::vector<std::string>;

// MaskedRangeFlag and DeviceGeneration are globals that steer how ReceiveFrame treats an answer's
// CRC and data, so the fixture sets them to false and 0 both before and after a test. A masked
// case would otherwise change the outcome of whichever test runs next in the same process.
class FramingTest : public ::testing::Test {
protected:
    void SetUp() override {
        MaskedRangeFlag = false;
        DeviceGeneration = 0;
    }
    void TearDown() override {
        MaskedRangeFlag = false;
        DeviceGeneration = 0;
    }

    HookRecorder hooks;
    // A FakeNet keeps using the log and the settings it was given by address, so both live in the
    // fixture and outlast the links that the tests create on the stack.
    RecordingLog log;
    // Tests that leave Protocol alone, such as the one that cuts answers short, depend on a
    // default-constructed ACOMSet meaning RTU.
    ACOMSet settings;
};

// The CRC is compared as a number, while the wire carries its low byte first: 0xCF75 is sent as 75
// CF. The LRC is the two's complement of the byte sum: 01+03+00+13+00+01 is 0x18, and 0x100 - 0x18
// gives 0xE8. With no bytes at all, the CRC is still its start value 0xFFFF and the LRC is 0.
TEST(ChecksumTest, CrcAndLrcOfKnownFrames) {
    struct Case {
        std::string bytes;
        std::uint16_t crc;
        std::uint8_t lrc;
    };
    const Case cases[] = {
        {"01 03 00 13 00 01", 0xCF75, 0xE8},
        {"01 83 02", 0xF1C0, 0x7A},
        {"31 32 33 34 35 36 37 38 39", 0x4B37, 0x23},  // the CRC-16/MODBUS check value
        {"", 0xFFFF, 0x00},
    };
    for (const Case& c : cases) {
        const auto bytes = HexBytes(c.bytes);
        const char* data = reinterpret_cast<const char*>(bytes.data());
        const int n = static_cast<int>(bytes.size());
        EXPECT_EQ(ANet::Crc16(data, n), c.crc) << c.bytes;
        EXPECT_EQ(ANet::Lrc(data, n), c.lrc) << c.bytes;
    }
}

TEST(ChecksumTest, AgreesWithAnIndependentImplementationOnRandomFrames) {
    // The fixed seed makes the engine give the same numbers on each run, so a mismatch can be
    // reproduced. Lengths run from 0 to 299, which lets empty frames occur too.
    std::mt19937 random(7);
    for (int round = 0; round < 500; ++round) {
        std::vector<std::uint8_t> bytes(random() % 300);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
        const char* data = reinterpret_cast<const char*>(bytes.data());
        const int n = static_cast<int>(bytes.size());
        ASSERT_EQ(ANet::Crc16(data, n), sim::ModbusCrc(bytes.data(), bytes.size()));
        ASSERT_EQ(ANet::Lrc(data, n), sim::ModbusLrc(bytes.data(), bytes.size()));
    }
}

TEST(AsciiCodingTest, EncodesInPlaceAndDecodesBack) {
    // Encoding in place needs room for the longer text: six bytes become twelve digits, and the
    // colon, two LRC digits, CR and LF add five, 17 characters in all. No terminating NUL is
    // counted on, hence the explicit length when the string is built.
    char frame[2 * 6 + 5] = {1, 3, 0, 0x13, 0, 1};
    int length = 6;
    ANet::EncodeAscii(frame, &length);
    ASSERT_EQ(length, 17);
    EXPECT_EQ(std::string(frame, 17), ":010300130001E8\r\n");

    // DecodeAscii gets what stands between the colon and the CR. Its fourteen digits shrink to
    // seven bytes in the same buffer, and the LRC stays on as the last of them.
    std::string text = "010300130001E8";
    int n = static_cast<int>(text.size());
    ANet::DecodeAscii(text.data(), &n);
    ASSERT_EQ(n, 7);
    EXPECT_EQ(HexBytes("01 03 00 13 00 01 E8"),
              std::vector<std::uint8_t>(text.begin(), text.begin() + 7));
}

TEST(AsciiCodingTest, HexDigits) {
    char high = 0;
    char low = 0;
    ANet::ByteToHex(0xAF, &high, &low);
    EXPECT_EQ(std::string({high, low}), "AF");
    EXPECT_EQ(ANet::HexToByte('9', 'F'), 0x9F);
    EXPECT_EQ(ANet::HexToByte('A', '0'), 0xA0);
    // A lower-case low digit decodes to a wrong value, which the LRC test then refuses.
    EXPECT_EQ(ANet::HexToByte('0', 'a'), 0x2A);
}

// Protocol 7 matches none of the named protocols and goes out like raw: the six bytes unchanged,
// without a checksum. The dump shows the bytes as they went onto the wire, so in ASCII it lists
// the codes of the characters, from the colon (3A) to the LF (0A).
TEST_F(FramingTest, SendFrameByProtocol) {
    struct Case {
        std::uint8_t protocol;
        std::string onWire;
        std::string dump;
    };
    const Case cases[] = {
        {ProtocolRTU, AsText(HexBytes("01 03 00 13 00 01 75 CF")), "WR:01 03 00 13 00 01 75 CF "},
        {ProtocolASCII, ":010300130001E8\r\n",
         "WR:3A 30 31 30 33 30 30 31 33 30 30 30 31 45 38 0D 0A "},
        {ProtocolRaw, AsText(HexBytes("01 03 00 13 00 01")), "WR:01 03 00 13 00 01 "},
        {7, AsText(HexBytes("01 03 00 13 00 01")), "WR:01 03 00 13 00 01 "},
    };
    const char pdu[] = {1, 3, 0, 0x13, 0, 1};
    for (const Case& c : cases) {
        settings.Protocol = c.protocol;
        FakeNet net(&settings, &log);
        log.Clear();
        EXPECT_TRUE(net.SendFrame(pdu, 6));
        EXPECT_EQ(AsText(net.sent), c.onWire) << int(c.protocol);
        EXPECT_EQ(log.lines, Lines{c.dump}) << int(c.protocol);
    }
}

// The WR: line stands for bytes that really went out, so a failed send leaves just the note in the
// log.
TEST_F(FramingTest, FailedSendIsNotedAndNotDumped) {
    FakeNet net(&settings, &log);
    net.sendResult = false;
    const char pdu[] = {1, 3, 0, 0x13, 0, 1};
    EXPECT_FALSE(net.SendFrame(pdu, 6));
    EXPECT_EQ(log.lines, Lines{"Посылка невозможна"});
}

// One answer and what must come of it. The fields after input have defaults but are filled by
// position, so a case that sets capacity has to spell out beep as well.
struct RtuCase {
    const char* name;
    std::string input;
    // Zero lets the third byte of the answer give the data length. A write answer carries no byte
    // count, so the caller passes its size without the CRC: 6 gives three bytes after the head,
    // which is the length reported.
    int expected = 0;
    bool masked = false;
    int generation = 0;
    bool result = false;
    int length = -1;  // -1: not touched
    // The order of the lines is compared too. For a bad CRC, a read answer is dumped before the
    // note, an exception after it.
    Lines log;
    bool beep = false;
    int capacity = 64;
};

// An answer is judged from its three-byte head: 01 03 02 announces two data bytes and two of CRC,
// seven in all. That fits a buffer of 7 but not one of 6, and then the dump ends after the head.
// Missing bytes are dumped as 00, up to the announced end. In the CRC note the received value
// comes first: 78 48 reads as 0x4878, against the computed 0x4778.
TEST_F(FramingTest, ReceiveRtu) {
    const RtuCase cases[] = {
        {"read answer", "01 03 02 00 05 78 47", 0, false, 0, true, 2, {"RD:01 03 02 00 05 78 47 "}},
        {"exception answer",
         "01 83 02 C0 F1",
         0,
         false,
         0,
         true,
         -1,
         {"RD:01 83 02 C0 F1 ", "Исключительная ситуация:2"}},
        {"exception with a bad CRC",
         "01 83 02 C0 F2",
         0,
         false,
         0,
         false,
         -1,
         {"Неправильный CRC:0xF2C0!=0xF1C0", "RD:01 83 02 C0 F2 "}},
        {"exception without its CRC",
         "01 83 02",
         0,
         false,
         0,
         false,
         -1,
         {"Незаконченный ответ", "RD:01 83 02 00 00 "}},
        {"silence", "", 0, false, 0, false, -1, {"Нет ответа"}, true},
        {"data missing",
         "01 03 02",
         0,
         false,
         0,
         false,
         -1,
         {"Незаконченный ответ", "RD:01 03 02 00 00 00 00 "}},
        {"bad CRC",
         "01 03 02 00 05 78 48",
         0,
         false,
         0,
         false,
         -1,
         {"RD:01 03 02 00 05 78 48 ", "Неправильный CRC:0x4878!=0x4778"}},
        {"short data is an unfinished answer",
         "01 03 04 00 05",
         0,
         false,
         0,
         false,
         -1,
         {"Незаконченный ответ", "RD:01 03 04 00 05 00 00 00 00 "}},
        // The bytes that came end in a CRC of their own; the two that never came must not
        // complete it.
        {"byte count larger than what came, with a matching CRC",
         "01 03 04 41 C8 69 83",
         0,
         false,
         0,
         false,
         -1,
         {"Незаконченный ответ", "RD:01 03 04 41 C8 69 83 00 00 "}},
        {"head cut short",
         "01 03",
         0,
         false,
         0,
         false,
         -1,
         {"Незаконченный ответ", "RD:01 03 00 "}},
        // A write answer: three data bytes and the CRC, whatever the third byte says.
        {"write answer",
         "01 10 00 13 00 01 F0 0C",
         6,
         false,
         0,
         true,
         3,
         {"RD:01 10 00 13 00 01 F0 0C "}},
        {"masked, generation 0",
         "01 03 02 00 05 00 00",
         0,
         true,
         0,
         true,
         2,
         {"RD:01 03 02 00 00 00 00 "}},
        {"masked, generation 2",
         "01 03 02 12 34 00 00",
         0,
         true,
         2,
         true,
         2,
         {"RD:01 03 02 00 00 00 00 "}},
        {"masked, generation 3 tests the CRC",
         "01 03 02 00 05 00 00",
         0,
         true,
         3,
         false,
         -1,
         {"RD:01 03 02 00 05 00 00 ", "Неправильный CRC:0x0000!=0x4778"}},
        {"masked, cut short",
         "01 03 04 AA BB",
         0,
         true,
         0,
         false,
         -1,
         {"Незаконченный ответ", "RD:01 03 04 AA BB 00 00 00 00 "}},
        // A write answer's third byte is no byte count, but the masked clearing takes it for one:
        // five bytes from the fourth on, as far as the buffer reaches.
        {"masked clears what the answer declares",
         "01 10 05 13 00 01 AA BB",
         6,
         true,
         0,
         true,
         3,
         {"RD:01 10 05 00 00 00 00 00 "}},
        {"masked clearing stops at the buffer's end",
         "01 10 FF 13 00 01 AA BB",
         6,
         true,
         0,
         true,
         3,
         {"RD:01 10 FF 00 00 00 00 00 "},
         false,
         8},
        {"answer larger than the buffer",
         "01 03 FA 00 01",
         0,
         false,
         0,
         false,
         -1,
         {"Незаконченный ответ", "RD:01 03 FA "},
         false,
         64},
        {"answer that just fits",
         "01 03 02 00 05 78 47",
         0,
         false,
         0,
         true,
         2,
         {"RD:01 03 02 00 05 78 47 "},
         false,
         7},
        {"one byte too large",
         "01 03 02 00 05 78 47",
         0,
         false,
         0,
         false,
         -1,
         {"Незаконченный ответ", "RD:01 03 02 "},
         false,
         6},
    };
    for (const RtuCase& c : cases) {
        SCOPED_TRACE(c.name);
        settings.Protocol = ProtocolRTU;
        FakeNet net(&settings, &log);
        net.Serve(HexBytes(c.input));
        MaskedRangeFlag = c.masked;
        DeviceGeneration = static_cast<std::uint8_t>(c.generation);
        log.Clear();
        // Beeps are counted per case, so events left by the case before must go first.
        hooks.events.clear();
        // Exactly the capacity, on the heap, so that a write past it is caught by the sanitizer;
        // filled with a mark that no dump may show for bytes that never arrived.
        std::vector<char> buffer(static_cast<std::size_t>(c.capacity), '\xEE');
        // No real length is negative, so a -1 that survives the call proves that ReceiveFrame left
        // the caller's variable alone. An accepted exception answer does so as well: it returns
        // true without a length.
        int length = -1;
        EXPECT_EQ(net.ReceiveFrame(buffer.data(), &length, c.expected, c.capacity), c.result);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(log.lines, c.log);
        EXPECT_EQ(hooks.Count("beep"), c.beep ? 1 : 0);
    }
}

// Every answer kind cut at every length short of whole, once as it stopped and once ending in a
// CRC of the bytes that came (a device that sent less than its byte count claims): each is
// refused as unfinished, and the masked range changes nothing about that.
TEST_F(FramingTest, RtuAnswerCutShortIsRefusedAtEveryLength) {
    struct Kind {
        const char* name;
        sim::Bytes pdu;
        int expected;
        bool masked;
    };
    // Address, function, byte count and 80 data bytes make 83; the CRC brings the frame to 85.
    sim::Bytes record{1, 0x41, 80};
    for (int i = 0; i < 80; ++i) {
        record.push_back(static_cast<std::uint8_t>(0x30 + i));
    }
    // The count of 9 covers the zero bytes inside and at the end of the data, so a parser that
    // stopped at a NUL would lose part of the answer.
    const sim::Bytes identity{1, 0x11, 9, 'L', 0, 'L', 'M', 'R', ' ', '2', '0', 0};
    // The read's last two data bytes, 69 83, are the CRC of the five bytes before them. Cut after
    // seven bytes, it therefore ends in a matching CRC although two bytes are still owed.
    const Kind kinds[] = {
        {"read of two registers", {1, 3, 4, 0x41, 0xC8, 0x69, 0x83}, 0, false},
        {"masked read", {1, 3, 4, 0x12, 0x34, 0x56, 0x78}, 0, true},
        {"identification", identity, 0, false},
        {"archive record", record, 0, false},
        {"write answer", {1, 0x10, 0, 0x13, 0, 1}, 6, false},
        {"exception", {1, 0x83, 2}, 0, false},
    };
    for (const Kind& kind : kinds) {
        const sim::Bytes whole = sim::RtuFrame(kind.pdu);
        // Starting at 1 leaves out the empty answer, which counts as silence and gets a different
        // note and a beep.
        for (std::size_t cut = 1; cut < whole.size(); ++cut) {
            const sim::Bytes stopped(whole.begin(), whole.begin() + static_cast<long>(cut));
            std::vector<sim::Bytes> answers{stopped};
            // Below three bytes there is no full head to claim a length. The upper bound keeps the
            // answer short even with its new CRC: a read of nine bytes cut at 7 would be nine
            // again, that is, whole.
            if (cut >= 3 && cut + 2 < whole.size()) {
                answers.push_back(sim::RtuFrame(stopped));
            }
            for (const sim::Bytes& answer : answers) {
                SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(answer.size()) +
                             " bytes");
                FakeNet net(&settings, &log);
                net.Serve(answer);
                // With the flag set and generation 0 the CRC is not tested, so a cut can be told
                // from the number of bytes alone.
                MaskedRangeFlag = kind.masked;
                log.Clear();
                // 300 bytes hold the longest of these frames with ease, so a refusal comes from
                // the missing bytes and not from the buffer.
                std::vector<char> buffer(300, '\0');
                int length = -1;
                int bytes = -1;
                EXPECT_FALSE(net.ReceiveFrame(buffer.data(), &length, kind.expected,
                                              static_cast<int>(buffer.size()), &bytes));
                EXPECT_EQ(bytes, -1);
                EXPECT_TRUE(log.Contains("Незаконченный ответ"));
            }
        }
        // And whole, it is taken, with its bytes counted from the address to the last data byte.
        FakeNet net(&settings, &log);
        net.Serve(whole);
        MaskedRangeFlag = kind.masked;
        std::vector<char> buffer(300, '\0');
        int length = -1;
        int bytes = -1;
        EXPECT_TRUE(net.ReceiveFrame(buffer.data(), &length, kind.expected,
                                     static_cast<int>(buffer.size()), &bytes))
            << kind.name;
        // The byte count leaves out the CRC: the archive record of 85 bytes reports 83.
        EXPECT_EQ(bytes, static_cast<int>(whole.size()) - 2) << kind.name;
    }
}

// One ASCII answer, given as the characters on the line, and its outcome.
struct AsciiCase {
    const char* name;
    std::string input;
    bool result;
    // Unlike in RTU, this counts the whole decoded frame with address and LRC: the answer that
    // gives 2 there gives 6 here. It is set even when the LRC is wrong, so the result must be
    // tested before the length is used.
    int length;
    Lines log;
    bool beep = false;
    int capacity = 64;
};

// Builds the expected dump from the characters kept, without colon, CR and LF. The loop variable
// is unsigned so that a character above 0x7F would print as two digits and not be sign-extended;
// the four bytes of hex hold two digits, the space and the NUL.
std::string Dump(const std::string& characters) {
    std::string line = "RD:";
    for (unsigned char c : characters) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", c);
        line += hex;
    }
    return line;
}

// The LRC of 01 03 02 00 05 is 0x100 - 0x0B = 0xF5, and here the notes put the computed value
// first. A stray LF kept among the digits shifts the pairs: thirteen characters decode to six
// bytes, 5F is taken for the LRC and the last 5 is left over. A frame that never reaches its CR LF
// is reported as silence, beep included.
TEST_F(FramingTest, ReceiveAscii) {
    const AsciiCase cases[] = {
        {"read answer", ":0103020005F5\r\n", true, 6, {Dump("0103020005F5")}},
        {"colon restarts the frame", ":0103XX:0103020005F5\r\n", true, 6, {Dump("0103020005F5")}},
        {"CR without LF is dropped", ":010302\r0005F5\r\n", true, 6, {Dump("0103020005F5")}},
        {"LF without CR is kept",
         ":010302\n0005F5\r\n",
         false,
         6,
         {Dump("010302\n0005F5"), "Неправильный LRC:0x5A!=0x5F"}},
        {"exception answer",
         ":0183027A\r\n",
         true,
         4,
         {Dump("0183027A"), "Исключительная ситуация:2"}},
        {"bad LRC, computed first",
         ":0103020005F6\r\n",
         false,
         6,
         {Dump("0103020005F6"), "Неправильный LRC:0xF5!=0xF6"}},
        {"lower-case hexadecimal fails",
         ":010302000aF0\r\n",
         false,
         6,
         {Dump("010302000aF0"), "Неправильный LRC:0xD0!=0xF0"}},
        {"silence", "", false, -1, {"Нет ответа"}, true},
        {"frame cut short", ":0103", false, -1, {"Нет ответа"}, true},
        {"fewer than three bytes", ":01FF\r\n", false, -1, {Dump("01FF"), "Незаконченный ответ"}},
        {"larger than the buffer",
         ":0103020005F5\r\n",
         false,
         -1,
         {Dump("0103020005F5"), "Незаконченный ответ"},
         false,
         5},
    };
    for (const AsciiCase& c : cases) {
        SCOPED_TRACE(c.name);
        settings.Protocol = ProtocolASCII;
        FakeNet net(&settings, &log);
        net.chunk = 1;
        net.Serve(c.input);
        log.Clear();
        hooks.events.clear();
        std::vector<char> buffer(static_cast<std::size_t>(c.capacity));
        int length = -1;
        EXPECT_EQ(net.ReceiveFrame(buffer.data(), &length, 0, c.capacity), c.result);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(log.lines, c.log);
        EXPECT_EQ(hooks.Count("beep"), c.beep ? 1 : 0);
    }
}

TEST_F(FramingTest, AsciiFrameWithoutEndIsCutOffAt513Characters) {
    settings.Protocol = ProtocolASCII;
    FakeNet net(&settings, &log);
    // A peer that keeps talking and never ends its frame.
    net.Serve(":" + std::string(5000, '0'));
    // The capacity is measured in decoded bytes: the 510 digits of the long frame below become 255
    // bytes and fit into 300.
    std::vector<char> buffer(300);
    int length = -1;
    EXPECT_FALSE(net.ReceiveFrame(buffer.data(), &length, 0, 300));
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.front(), "Незаконченный ответ");
    // Reading ends at the first character over the limit: the colon, the permitted characters and
    // that one have been taken, and the rest of the stream is left unread.
    EXPECT_EQ(net.position, 1u + ANet::MaxAsciiCharacters + 1);
    EXPECT_EQ(hooks.Count("beep"), 0);

    // The longest frame a slave can send (253 bytes, LRC, 513 characters with ":" and CR LF)
    // still goes through.
    log.Clear();
    // EncodeAscii works in place, so the buffer is sized for the result: 254 bytes as 508 digits,
    // plus five for colon, LRC, CR and LF.
    std::vector<char> frame(2 * 254 + 5, 0);
    frame[0] = 1;
    frame[1] = 3;
    int n = 254;
    ANet::EncodeAscii(frame.data(), &n);
    ASSERT_EQ(n, 513);
    net.Serve(std::string(frame.begin(), frame.end()));
    EXPECT_TRUE(net.ReceiveFrame(buffer.data(), &length, 0, 300));
    EXPECT_EQ(length, 255);
}

// Raw mode leaves length as it was, here 42, so a caller has to count the bytes itself, one for
// each successful call.
TEST_F(FramingTest, RawModeTakesOneByteAndLogsNothing) {
    settings.Protocol = ProtocolRaw;
    FakeNet net(&settings, &log);
    net.Serve(HexBytes("11 22"));
    char buffer[4] = {};
    int length = 42;
    EXPECT_TRUE(net.ReceiveFrame(buffer, &length, 0, 4));
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(length, 42);
    EXPECT_EQ(net.position, 1u);

    // With nothing to read the call just fails; the note about silence that the framed protocols
    // write is absent.
    net.Serve(std::vector<std::uint8_t>{});
    EXPECT_FALSE(net.ReceiveFrame(buffer, &length, 0, 4));
    EXPECT_TRUE(log.lines.empty());
}

// The beep does not depend on the log: a null memo suppresses the text, and direct calls to Log
// and LogBytes must tolerate it too.
TEST_F(FramingTest, WithoutMemoNothingIsLoggedButSilenceStillBeeps) {
    FakeNet net(&settings, nullptr);
    char buffer[16];
    int length = 0;
    EXPECT_FALSE(net.ReceiveFrame(buffer, &length, 0, 16));
    net.Log("anything");
    net.LogBytes("WR:", buffer, 2);
    EXPECT_EQ(hooks.Count("beep"), 1);
}

// The link is created with new because ReleaseActiveNet destroys it. ANetRef does not keep a link
// alive; it turns null once the link is gone, so holders have to test it before use.
TEST_F(FramingTest, ReleasingClearsActiveNetAndEveryReference) {
    auto* net = new FakeNet(&settings, &log);
    ActiveNet = net;
    ANetRef ref(net);
    ASSERT_EQ(ref.get(), net);
    ReleaseActiveNet();
    EXPECT_EQ(ActiveNet, nullptr);
    EXPECT_EQ(ref.get(), nullptr);
    // A link that was never opened still waits its 200 ms in the release.
    EXPECT_EQ(hooks.events, (Lines{"sleep 100", "sleep 100"}));

    // Deleting the link directly must clear ActiveNet as well, or the release that follows would
    // work on a dangling pointer.
    auto* other = new FakeNet(&settings, &log);
    ActiveNet = other;
    delete other;
    EXPECT_EQ(ActiveNet, nullptr);
    ReleaseActiveNet();  // nothing active: harmless
}

// The fake link has no port behind it, so the pattern ends in the same note as a failed frame,
// with no WR: line.
TEST_F(FramingTest, StrikePatternWithoutPortIsNotSent) {
    FakeNet net(&settings, &log);
    net.SendStrikePattern();
    EXPECT_EQ(log.lines, Lines{"Посылка невозможна"});
}

}  // namespace
