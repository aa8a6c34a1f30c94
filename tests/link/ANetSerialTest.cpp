// The serial link end to end: the real ANet on the program's end of a pseudo-terminal, the
// simulated slave on the device's end.

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <limits>
#include <memory>
#include <thread>

#include "LinkTestUtil.h"
#include "link/ANet.h"
#include "sim/Pty.h"
#include "sim/RecordingLog.h"
#include "sim/SimSlave.h"

namespace {

using Lines = std::vector<std::string>;
using sim::SimReply;

// Asks unit 1 for one register from 0x13 on. The checksum is missing because the link adds it for
// the chosen protocol.
const char kReadPdu[] = {1, 3, 0, 0x13, 0, 1};

class SerialLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        MaskedRangeFlag = false;
        DeviceGeneration = 0;
        settings.PortName = pty.SlavePath();
        settings.Timeout = 1;
        slave.SetRegister(0x13, 5);
    }
    // The link is released first, while the port, the log and the hooks it uses still exist.
    void TearDown() override {
        net.reset();
        MaskedRangeFlag = false;
        DeviceGeneration = 0;
    }

    // The old link, if there is one, is released after the new one has opened the same port; the
    // loops below therefore reset net at the end of each round.
    ANet& Open() {
        net = std::make_unique<ANet>(&settings, &log);
        return *net;
    }

    // One request and its answer; the log from the request's dump on.
    bool Exchange(const char* pdu, int length, int expected = 0) {
        // After this the request's dump is the first log line and whatever the answer causes
        // follows it.
        log.Clear();
        EXPECT_TRUE(net->SendFrame(pdu, length));
        // The length is dropped; tests look into answer, which keeps its bytes from one exchange
        // to the next.
        int answerLength = 0;
        return net->ReceiveFrame(answer, &answerLength, expected, sizeof answer);
    }

    static double Seconds(std::chrono::steady_clock::time_point since) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    }

    sim::Pty pty;
    sim::SimSlave slave{pty.MasterFd()};
    HookRecorder hooks;
    RecordingLog log;
    ACOMSet settings;
    // Declared after everything it points to, so it is destroyed before them even without
    // TearDown.
    std::unique_ptr<ANet> net;
    char answer[300] = {};
};

TEST_F(SerialLinkTest, RtuReadGoesOutAndComesBackAsOnTheLine) {
    Open();
    EXPECT_EQ(log.lines, Lines{"COM порт инициализирован успешно"});
    ASSERT_TRUE(Exchange(kReadPdu, 6));
    EXPECT_EQ(log.lines, (Lines{"WR:01 03 00 13 00 01 75 CF ", "RD:01 03 02 00 05 78 47 "}));
    // Stops the test before Requests()[0] is read from an empty list.
    ASSERT_EQ(slave.RequestCount(), 1u);
    EXPECT_EQ(slave.Requests()[0].raw, HexBytes("01 03 00 13 00 01 75 CF"));
    // The buffer holds the frame from its head on: unit, function, byte count, then the register
    // with its high byte first, so the value 5 is at index 4.
    EXPECT_EQ(answer[4], 5);
}

TEST_F(SerialLinkTest, AsciiReadGoesOutAndComesBackAsOnTheLine) {
    settings.Protocol = ProtocolASCII;
    Open();
    ASSERT_TRUE(Exchange(kReadPdu, 6));
    ASSERT_EQ(slave.RequestCount(), 1u);
    EXPECT_EQ(AsText(slave.Requests()[0].raw), ":010300130001E8\r\n");
    EXPECT_EQ(log.lines.back(), "RD:30 31 30 33 30 32 30 30 30 35 46 35 ");
    // The decoded frame keeps its LRC: 01 + 03 + 02 + 05 is 0x0B, which gives F5.
    EXPECT_EQ(std::vector<std::uint8_t>(answer, answer + 6), HexBytes("01 03 02 00 05 F5"));
}

TEST_F(SerialLinkTest, WriteAnswerIsTakenWithItsKnownLength) {
    Open();
    const char pdu[] = {1, 16, 0, 0x13, 0, 1, 2, 0x12, 0x34};
    // A write answer has no byte count; its third byte is the high half of the register address.
    // The 6 tells the link to take six bytes and the CRC instead of reading that 00 as a count.
    ASSERT_TRUE(Exchange(pdu, 9, 6));
    EXPECT_EQ(log.lines.back(), "RD:01 10 00 13 00 01 F0 0C ");
    EXPECT_EQ(slave.Register(0x13), 0x1234);
}

struct LineCase {
    const char* name;
    std::uint8_t protocol;
    SimReply reply;
    bool result;
    Lines log;  // after the request's dump
    bool masked = false;
    int generation = 0;
};

TEST_F(SerialLinkTest, MisbehavingSlave) {
    // A stray 00 before an RTU frame shifts it by one: 03 is taken as the byte count, and 3 + 3 +
    // 2 bytes are exactly the eight that arrived, so the fault shows in the CRC. In ASCII the
    // characters before the colon are skipped and the frame survives. The pauses inside the split
    // answers are shorter than the 1 s time-out. The masked case clears the two data bytes and
    // leaves the wrong CRC 78 46 in the dump.
    const LineCase cases[] = {
        {"exception",
         ProtocolRTU,
         SimReply::Exception(2),
         true,
         {"RD:01 83 02 C0 F1 ", "Исключительная ситуация:2"}},
        {"bad CRC",
         ProtocolRTU,
         SimReply::BadChecksum(),
         false,
         {"RD:01 03 02 00 05 78 46 ", "Неправильный CRC:0x4678!=0x4778"}},
        {"split across reads",
         ProtocolRTU,
         SimReply::Chunked({2, 3}, 50),
         true,
         {"RD:01 03 02 00 05 78 47 "}},
        {"garbage before an RTU frame",
         ProtocolRTU,
         SimReply::Garbage({0x00}),
         false,
         {"RD:00 01 03 02 00 05 78 47 ", "Неправильный CRC:0x4778!=0x5C5C"}},
        {"garbage before an ASCII frame",
         ProtocolASCII,
         SimReply::Garbage({'x', 'y'}),
         true,
         {"RD:30 31 30 33 30 32 30 30 30 35 46 35 "}},
        {"ASCII split across reads",
         ProtocolASCII,
         SimReply::Chunked({1, 5, 1}, 30),
         true,
         {"RD:30 31 30 33 30 32 30 30 30 35 46 35 "}},
        {"bad LRC",
         ProtocolASCII,
         SimReply::BadChecksum(),
         false,
         {"RD:30 31 30 33 30 32 30 30 30 35 46 36 ", "Неправильный LRC:0xF5!=0xF6"}},
        {"lower-case hexadecimal",
         ProtocolASCII,
         SimReply::Raw(
             {':', '0', '1', '0', '3', '0', '2', '0', '0', '0', 'a', 'F', '0', '\r', '\n'}),
         false,
         {"RD:30 31 30 33 30 32 30 30 30 61 46 30 ", "Неправильный LRC:0xD0!=0xF0"}},
        {"ASCII exception",
         ProtocolASCII,
         SimReply::Exception(2),
         true,
         {"RD:30 31 38 33 30 32 37 41 ", "Исключительная ситуация:2"}},
        {"masked range, generation 0",
         ProtocolRTU,
         SimReply::BadChecksum(),
         true,
         {"RD:01 03 02 00 00 78 46 "},
         true,
         0},
        {"masked range, generation 3",
         ProtocolRTU,
         SimReply::BadChecksum(),
         false,
         {"RD:01 03 02 00 05 78 46 ", "Неправильный CRC:0x4678!=0x4778"},
         true,
         3},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        settings.Protocol = c.protocol;
        Open();
        // The script is set before the request goes out, since the slave answers from its own side
        // as soon as a request is complete.
        slave.Script(c.reply);
        MaskedRangeFlag = c.masked;
        DeviceGeneration = static_cast<std::uint8_t>(c.generation);
        EXPECT_EQ(Exchange(kReadPdu, 6), c.result);
        ASSERT_FALSE(log.lines.empty());
        // Leaves out the first line, the dump of the request, which is the same for all cases of
        // one protocol.
        EXPECT_EQ(Lines(log.lines.begin() + 1, log.lines.end()), c.log);
        net.reset();
    }
}

TEST_F(SerialLinkTest, RawModeReturnsOnTheFirstByte) {
    settings.Protocol = ProtocolRaw;
    Open();
    slave.Script(SimReply::Raw({0x11, 0x22}));
    // Raw mode sends the bytes as they stand; this one is a whole RTU request.
    const char frame[] = {1, 3, 0, 0x13, 0, 1, 0x75, static_cast<char>(0xCF)};
    log.Clear();
    ASSERT_TRUE(net->SendFrame(frame, 8));
    // The value has to survive, since raw mode does not write the length.
    int length = 7;
    ASSERT_TRUE(net->ReceiveFrame(answer, &length, 0, sizeof answer));
    EXPECT_EQ(answer[0], 0x11);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(log.lines, Lines{"WR:01 03 00 13 00 01 75 CF "});
}

TEST_F(SerialLinkTest, SilentDeviceCostsFourTimeoutsForTheHead) {
    Open();
    slave.Script(SimReply::Silence());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Exchange(kReadPdu, 6));
    const double elapsed = Seconds(start);
    // Three head bytes: (3 + 1) x 1 s.
    EXPECT_GT(elapsed, 3.8);
    EXPECT_LT(elapsed, 5.5);
    EXPECT_EQ(log.lines.back(), "Нет ответа");
    EXPECT_EQ(hooks.Count("beep"), 1);
}

TEST_F(SerialLinkTest, PauseBetweenBytesEndsTheReadEvenWithoutATimeoutSetting) {
    // A time-out of 0 is taken as 1 s, so the read still ends after a pause on the line.
    settings.Timeout = 0;
    Open();
    slave.Script(SimReply::Chunked({4}, 2500));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Exchange(kReadPdu, 6));
    const double elapsed = Seconds(start);
    EXPECT_GT(elapsed, 0.9);
    EXPECT_LT(elapsed, 2.0);
    EXPECT_EQ(log.lines.back(), "RD:01 03 02 00 00 00 00 ");
    EXPECT_TRUE(log.Contains("Незаконченный ответ"));
    EXPECT_EQ(settings.Timeout, 0);
}

// Whatever the settings hold, the port's read time-outs are the time-out bounded to 1 s ..
// 60 s, counted without wrapping: no value leaves a port that waits for ever. The stored
// value is kept. A time-out below 1 s waits as 1 s does.
TEST_F(SerialLinkTest, TimeoutOfAnySizeGivesBoundedReadTimeouts) {
    struct Case {
        std::int32_t timeout;
        unsigned ms;
    };
    const Case cases[] = {
        {0, 1000},          {1, 1000},
        {60, 60000},        {65535, 60000},
        {61, 60000},        {268435456, 60000},
        {536870912, 60000}, {std::numeric_limits<std::int32_t>::max(), 60000},
        {-1, 1000},         {std::numeric_limits<std::int32_t>::min(), 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        settings.Timeout = c.timeout;
        Open();
        EXPECT_EQ(net->Handle.ReadIntervalMs(), c.ms);
        EXPECT_EQ(net->Handle.ReadTotalMultiplierMs(), c.ms);
        EXPECT_EQ(net->Handle.ReadTotalConstantMs(), c.ms);
        EXPECT_EQ(settings.Timeout, c.timeout);
        net.reset();
    }
    settings.Timeout = -1;
    Open();
    slave.Script(SimReply::Silence());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Exchange(kReadPdu, 6));
    EXPECT_LT(Seconds(start), 5.5);
}

TEST_F(SerialLinkTest, RtsIsRaisedAndDroppedAroundEachWriteWithTheHoldDelay) {
    settings.RtsDelay = 250;
    Open();
    EXPECT_TRUE(net->ProgramRts);
    // Drops what opening the port recorded, so that the list holds the two exchanges alone.
    hooks.events.clear();
    ASSERT_TRUE(Exchange(kReadPdu, 6));
    ASSERT_TRUE(Exchange(kReadPdu, 6));
    EXPECT_EQ(hooks.events, (Lines{"RTS+", "sleep 250", "RTS-", "RTS+", "sleep 250", "RTS-"}));
}

TEST_F(SerialLinkTest, RtsStaysDrivenWhenTheOptionIsSwitchedOffLater) {
    settings.RtsControl = true;
    Open();
    // Whether RTS is driven was settled when the port was opened; a later change of the setting
    // does not reach this link. Without an RtsDelay of its own the test sees a hold of 100 ms.
    settings.RtsControl = false;
    hooks.events.clear();
    ASSERT_TRUE(Exchange(kReadPdu, 6));
    EXPECT_EQ(hooks.events, (Lines{"RTS+", "sleep 100", "RTS-"}));
}

TEST_F(SerialLinkTest, WriteDropsStaleInput) {
    Open();
    // A late answer to some earlier request waits in the input.
    pty.WriteMaster({0x99, 0x98});
    // Waits up to 200 x 5 ms until both bytes have reached the program's end. If the request went
    // out earlier, they could arrive after the purge and stand before the answer, and the test
    // would depend on timing.
    for (int i = 0; i < 200; ++i) {
        int pending = 0;
        ::ioctl(net->Handle.Fd(), FIONREAD, &pending);
        if (pending == 2) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(Exchange(kReadPdu, 6));
    EXPECT_EQ(log.lines.back(), "RD:01 03 02 00 05 78 47 ");
}

TEST_F(SerialLinkTest, PortThatCannotBeUsed) {
    struct Case {
        const char* name;
        std::string port;
        int baud;
        Lines openLog;
    };
    const Case cases[] = {
        // The exchange log names the port and the device it stands for, and why it failed.
        {"no such port",
         "/nonexistent/ttyX",
         9600,
         {"Невозможно проинициализировать COM порт",
          "Port /nonexistent/ttyX: No such file or directory"}},
        {"no such COM port",
         "COM99",
         9600,
         {"Невозможно проинициализировать COM порт",
          "Port COM99 (/dev/ttyS98): No such file or directory"}},
        {"no terminal",
         TELKORA_TEST_DIR "/CMakeLists.txt",
         9600,
         {"Невозможно проинициализировать COM порт",
          "Port " TELKORA_TEST_DIR "/CMakeLists.txt: not a serial port"}},
        {"speed refused", pty.SlavePath(), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.PortName = c.port;
        settings.BaudRate = c.baud;
        log.Clear();
        Open();
        EXPECT_EQ(log.lines, c.openLog);
        EXPECT_EQ(net->Handle.GetState(), platform::SerialPort::State::Invalid);
        log.Clear();
        EXPECT_FALSE(net->SendFrame(kReadPdu, 6));
        EXPECT_EQ(log.lines, (Lines{"Буферы не очищены", "Посылка невозможна"}));
        hooks.events.clear();
        net.reset();
        // Nothing of the port is touched again, and there is nothing to wait for.
        EXPECT_EQ(hooks.events, Lines{});
    }
}

TEST_F(SerialLinkTest, ReleaseDropsDtrAndWaits200Ms) {
    Open();
    hooks.events.clear();
    net.reset();
    // DTR falls before the waiting starts, so the line rests for 200 ms after the drop.
    EXPECT_EQ(hooks.events, (Lines{"DTR-", "sleep 100", "sleep 100"}));
}

TEST_F(SerialLinkTest, LinkOfAnotherInterfaceDoesNotOpenThePort) {
    settings.Interface = InterfaceInternet;
    Open();
    // NeverOpened is distinct from Invalid, the state after a failed opening: a link that was
    // never opened still waits in its release, one with an invalid port does not.
    EXPECT_EQ(net->Handle.GetState(), platform::SerialPort::State::NeverOpened);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(SerialLinkTest, StrikePatternGoesStraightToThePort) {
    Open();
    hooks.events.clear();
    log.Clear();
    net->SendStrikePattern();
    // Three frames by their CR LF; the double CR inside the last one does not end it. They go out
    // as ASCII although the link is set to RTU.
    const std::string pattern = ":010300130001E8\r\n:0103\r\n:40\r\r1E8\r\n";
    ASSERT_EQ(log.lines.size(), 1u);
    std::string dump = "WR:";
    for (unsigned char c : pattern) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", c);
        dump += hex;
    }
    EXPECT_EQ(log.lines[0], dump);
    // No RTS handling, no purge, no framing.
    EXPECT_EQ(hooks.events, Lines{});
    // Nothing here reads an answer, so the test has to wait for the slave's thread before it
    // compares the bytes.
    ASSERT_TRUE(slave.WaitForRequests(3, 2000));
    std::string onLine;
    for (const auto& request : slave.Requests()) {
        onLine += AsText(request.raw);
    }
    // Joined again, the three requests must give the pattern byte for byte, with nothing added or
    // lost between them.
    EXPECT_EQ(onLine, pattern);
}

}  // namespace
