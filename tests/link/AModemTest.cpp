// The modem link on a pseudo-terminal: the real AModem on the program's end, a simulated modem
// (and behind it a simulated slave) on the line's end. The AT dialogue's silences pass through
// the sleep hook, which only records them, so a silent modem costs no real waiting.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/AModem.h"
#include "sim/Pty.h"
#include "sim/RecordingLog.h"
#include "sim/SimModem.h"
#include "sim/SimSlave.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// Logged once the initialisation is accepted and before the phone number is looked at; with a
// silent modem the row does not appear.
const std::string kDots(36, '.');

// Records every sleep and lets the simulated modem's thread run a moment in each of the
// dialogue's pauses, so that its replies are there when the link looks.
class VirtualClock {
public:
    // The hook captures this, so the clock must stay at one address while it is installed; the
    // fixture holds it through a unique_ptr. The hook found in place is kept for the destructor to
    // put back.
    explicit VirtualClock(std::chrono::microseconds realPerPause) : real_(realPerPause) {
        old_ = platform::SetSleepHook([this](unsigned ms) {
            totalMs += ms;
            sleeps.push_back(ms);
            // A pause of 0 ms is recorded too, but gives the modem's thread no real time.
            if (ms > 0) {
                std::this_thread::sleep_for(real_);
            }
        });
    }
    ~VirtualClock() { platform::SetSleepHook(old_); }

    unsigned long long totalMs = 0;
    std::vector<unsigned> sleeps;

private:
    std::chrono::microseconds real_;
    platform::SleepHook old_;
};

class ModemTest : public ::testing::Test {
protected:
    // Register 0x13 holds 5, so the read request used below is answered with 01 03 02 00 05 and
    // its CRC. The two globals are reset because they outlive a test.
    void SetUp() override {
        MaskedRangeFlag = false;
        DeviceGeneration = 0;
        settings.Interface = InterfaceModem;
        settings.PortName = pty.SlavePath();
        settings.Timeout = 1;
        settings.InitString = "KJL6J7A2&M9";
        settings.PhoneOrHost = "5551234";
        modem.Slave().SetRegister(0x13, 5);
    }

    // The constructor already initialises the modem and dials. The assignment builds the new link
    // before it releases the old one, so a test that opens again resets link first; otherwise the
    // old link's hang-up would follow the new dial on the same line.
    AModem& Open() {
        link = std::make_unique<AModem>(&settings, &log);
        return *link;
    }

    // A modem link that has not dialled, for the dialogue on its own.
    AModem& OpenWithoutDial() {
        // Has to be cleared before Open(), since the dial happens during construction.
        settings.PhoneOrHost.clear();
        Open();
        log.Clear();
        return *link;
    }

    // The log from the line that holds text on.
    Lines LogFrom(const std::string& text) const {
        // A text that was not logged gives an empty list, because find then returns the end.
        auto it = std::find(log.lines.begin(), log.lines.end(), text);
        return Lines(it, log.lines.end());
    }

    HookRecorder hooks;  // the pseudo-terminal has no modem-control lines
    // Declared after hooks, so its sleep hook is the one in force: pauses land in clock->sleeps
    // and not in hooks.events. Each positive pause costs 1 ms of real time.
    std::unique_ptr<VirtualClock> clock =
        std::make_unique<VirtualClock>(std::chrono::microseconds(1000));
    sim::Pty pty;
    sim::SimModem modem{pty.MasterFd()};
    RecordingLog log;
    ACOMSet settings;
    // Declared last and so destroyed first: the release still hangs up, and needs the modem, the
    // log, the settings and the hooks alive.
    std::unique_ptr<AModem> link;
};

TEST_F(ModemTest, InitialisesDialsAndCarriesModbusUntilItHangsUp) {
    Open();
    EXPECT_EQ(log.lines, (Lines{"KJL6J7A2&M9", "0", kDots, "ATD5551234", "1", "Connect"}));
    EXPECT_TRUE(modem.Connected());

    log.Clear();
    // The length is passed because the literal contains zero bytes. The CRC 0xCF75 is appended low
    // byte first, as 75 CF.
    ASSERT_TRUE(link->SendFrame("\x01\x03\x00\x13\x00\x01", 6));
    char answer[16] = {};
    int length = 0;
    ASSERT_TRUE(link->ReceiveFrame(answer, &length, 0, sizeof answer));
    EXPECT_EQ(log.lines, (Lines{"WR:01 03 00 13 00 01 75 CF ", "RD:01 03 02 00 05 78 47 "}));

    log.Clear();
    link.reset();
    // "+++ATH0" without the guard pause is data for the far end: no reply to it.
    EXPECT_EQ(log.lines,
              (Lines{"+++ATH0", "", "Нет ответа", "ATH0", "0", "Соединение завершено успешно"}));
    EXPECT_FALSE(modem.Connected());
    // A single copy, so that both iterators below belong to the same container.
    const auto commands = modem.Commands();
    EXPECT_EQ(Lines(commands.end() - 2, commands.end()), (Lines{"+++", "ATH0"}));
}

TEST_F(ModemTest, DialResultsThatLeaveNoCall) {
    struct Case {
        const char* reply;
        const char* note;
    };
    // The code is the low byte of the number in the reply: 9600 is 37 x 256 + 128, so the verbose
    // CONNECT 9600 ends as the unknown code 128 and not as a connection.
    for (const Case c : {Case{"7\r", "Number busy"}, Case{"3\r", "No carrier"},
                         Case{"6\r", "No dialtone"}, Case{"CONNECT 9600\r", "ModemCode=128"}}) {
        SCOPED_TRACE(c.reply);
        // The key is the beginning of a command: "ATD" answers "ATD5551234" as well.
        modem.SetReply("ATD", c.reply);
        modem.SetDialConnects(false);
        log.Clear();
        Open();
        // Three lines: the command, the reply and the note on its meaning.
        EXPECT_EQ(LogFrom("ATD5551234").size(), 3u);
        EXPECT_EQ(log.lines.back(), c.note);
        link.reset();
    }
}

TEST_F(ModemTest, ResultCodeTexts) {
    struct Case {
        int code;
        const char* text;
        bool connected;
    };
    // Besides the single codes, the table takes the ends of the ranges that read plain "Connect"
    // (19 to 27, 84 to 91, 165 to 171) and codes just outside them, such as 164 and 172.
    const Case cases[] = {
        {0, "Ok", false},
        {1, "Connect", true},
        {2, "Ring", false},
        {3, "No carrier", false},
        {4, "Error", false},
        {5, "Connect 1200", true},
        {6, "No dialtone", false},
        {7, "Number busy", false},
        {8, "No answer", false},
        {9, "Connect 600", true},
        {10, "Connect 2400", true},
        {11, "Connect 4800", true},
        {12, "Connect 9600", true},
        {13, "Connect 7200", true},
        {14, "Connect 12000", true},
        {15, "Connect 14400", true},
        {16, "Connect 19200", true},
        {17, "ModemCode=17", false},
        {19, "Connect", true},
        {27, "Connect", true},
        {59, "Connect 16800", true},
        {60, "ModemCode=60", false},
        {61, "Connect 21600", true},
        {62, "Connect 24000", true},
        {63, "Connect 26400", true},
        {64, "Connect 28800", true},
        {84, "Connect", true},
        {91, "Connect", true},
        {164, "ModemCode=164", false},
        {165, "Connect", true},
        {171, "Connect", true},
        {172, "ModemCode=172", false},
        {254, "ModemCode=254", false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a function that leaves the flag
        // unwritten fails the test.
        bool connected = !c.connected;
        EXPECT_EQ(ModemResultText(c.code, &connected), c.text) << c.code;
        EXPECT_EQ(connected, c.connected) << c.code;
    }
}

// A two-digit code is used for the dial. Had part of "12\r" stayed in the input, it would be taken
// for the head of the Modbus answer and the exchange would fail.
TEST_F(ModemTest, ConnectReplyLeavesNothingOfTheDialogueForTheCall) {
    modem.SetReply("ATD", "12\r");
    Open();
    EXPECT_EQ(log.lines.back(), "Connect 9600");
    log.Clear();
    ASSERT_TRUE(link->SendFrame("\x01\x03\x00\x13\x00\x01", 6));
    char answer[16] = {};
    int length = 0;
    EXPECT_TRUE(link->ReceiveFrame(answer, &length, 0, sizeof answer));
}

TEST_F(ModemTest, RepliesAndTheCodesTheyGive) {
    struct Case {
        std::string reply;
        std::string logged;
        int code;
    };
    // The NUL case is split into two literals because "\01" would be read as one octal escape, and
    // its length 4 is given because the constructor would otherwise stop at the first NUL. The log
    // shows that NULs are dropped while leading spaces stay.
    const Case cases[] = {
        {"0\r", "0", 0},
        {"\r\nOK\r\n", "\r\nOK\r", 0},  // verbose: no digits
        {std::string("\0\0"
                     "1\r",
                     4),
         "1", 1},
        {"CONNECT 9600\r", "CONNECT 9600", 128},
        {"  7\r", "  7", 7},
    };
    OpenWithoutDial();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        modem.SetReply("ATI", c.reply);
        log.Clear();
        EXPECT_EQ(link->SendATCommand("ATI", 3), c.code);
        EXPECT_EQ(log.lines, (Lines{"ATI", c.logged}));
    }
}

TEST_F(ModemTest, LeadingNumberOfAReply) {
    struct Case {
        const char* reply;
        int number;
    };
    // Characters before the first digit are skipped and the number ends at the next non-digit, so
    // "1 2" gives 1 and no digits give 0. An overflowing number keeps its low 31 bits: 99999999999
    // becomes 1215752191.
    for (const Case c : {Case{"12", 12}, Case{"OK", 0}, Case{"", 0}, Case{"CONNECT 9600/V42", 9600},
                         Case{"1 2", 1}, Case{"x99999999999", 99999999999 % 0x80000000LL}}) {
        EXPECT_EQ(ModemReplyToNumber(c.reply), c.number) << c.reply;
    }
}

TEST_F(ModemTest, LongCommandGoesOutWhole) {
    OpenWithoutDial();
    // 302 characters, compared with what the modem received, so a cut or a split on the way would
    // show. The result of the call does not matter here.
    const std::string command = "AT" + std::string(300, 'S');
    link->SendATCommand(command, 3);
    ASSERT_FALSE(modem.Commands().empty());
    EXPECT_EQ(modem.Commands().back(), command);
}

TEST_F(ModemTest, StreamingModemCannotHoldTheDialogue) {
    OpenWithoutDial();
    // Of the 200 characters 63 are kept, and without a digit among them the code is 0.
    modem.SetReply("ATI", std::string(200, 'x') + "\r");
    EXPECT_EQ(link->SendATCommand("ATI", 3), 0);
    EXPECT_EQ(log.lines.back(), std::string(63, 'x'));

    // NUL bytes count too, though none of them is kept.
    modem.SetReply("ATZ", std::string(5000, '\0'));
    log.Clear();
    EXPECT_EQ(link->SendATCommand("ATZ", 3), 0);
    EXPECT_EQ(log.lines, (Lines{"ATZ", ""}));
}

TEST_F(ModemTest, SilentModemGivesUpWithinTheBound) {
    clock.reset();
    clock = std::make_unique<VirtualClock>(std::chrono::microseconds(0));
    modem.SetSilent(true);
    const auto start = std::chrono::steady_clock::now();
    Open();
    EXPECT_EQ(log.lines, (Lines{"KJL6J7A2&M9", "", "Нет ответа", "ATD5551234", "", "Нет ответа",
                                "ModemCode=254"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A silent modem ends Connect within five minutes and the release within one, at every time-out
// the settings dialog accepts; the dial never waits longer than its own 300 s. At 1 s the
// initialisation keeps its ten tries of 6 s and the hang-up its tries of 6 s.
TEST_F(ModemTest, SilentModemIsBoundedAtEveryTimeout) {
    clock.reset();
    clock = std::make_unique<VirtualClock>(std::chrono::microseconds(0));
    modem.SetSilent(true);
    for (std::int32_t timeout : {1, 2, 7, 30, 60}) {
        SCOPED_TRACE(timeout);
        settings.Timeout = timeout;
        clock->totalMs = 0;
        Open();
        EXPECT_LE(clock->totalMs, 300000u);
        // The dial has most of it: it does not give up after a few seconds.
        EXPECT_GE(clock->totalMs, 200000u);
        EXPECT_EQ(log.lines.back(), "ModemCode=254");

        clock->totalMs = 0;
        link->Dial("5551234");
        EXPECT_LE(clock->totalMs, 1000u + 300000);

        clock->totalMs = 0;
        link.reset();
        EXPECT_LE(clock->totalMs, 60000u);
        EXPECT_GE(clock->totalMs, 1000u + 1000 + 200);
    }
    settings.Timeout = 1;
    clock->totalMs = 0;
    link = std::make_unique<AModem>(&settings, &log);
    // Ten tries of 6 s for the initialisation and what the five minutes leave the dial, in
    // tries of 6 s, each command after its 1 s pause and the 1 s before the dial.
    EXPECT_EQ(clock->totalMs, 1000u + 60000 + 100 + 1000 + 1000 + 39 * 6000);
    clock->totalMs = 0;
    link.reset();
    // "+++ATH0" after its pause, two tries of 6 s; the escape reply, two silent reads of 6 s;
    // the pause after it and the release's two pauses.
    EXPECT_EQ(clock->totalMs, 1000u + 12000 + 12000 + 1000 + 200);
}

// Whatever the settings hold, the modem's waits are built from the time-out bounded to 1 s ..
// 60 s and counted without wrapping: the port never waits for ever, and the dial's share of
// its silence never divides by zero.
TEST_F(ModemTest, TimeoutOfAnySizeGivesBoundedWaits) {
    // The silence that ends each reply lasts six time-outs: let the pauses pass more quickly.
    clock.reset();
    clock = std::make_unique<VirtualClock>(std::chrono::microseconds(200));
    struct Case {
        std::int32_t timeout;
        unsigned seconds;
    };
    const Case cases[] = {
        {0, 1},
        {1, 1},
        {60, 60},
        {65535, 60},
        {268435456, 60},
        {536870912, 60},
        {std::numeric_limits<std::int32_t>::max(), 60},
        {-1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        settings.Timeout = c.timeout;
        log.Clear();
        Open();
        EXPECT_EQ(log.lines.back(), "Connect");
        EXPECT_EQ(link->Handle.ReadIntervalMs(), c.seconds * 3000);
        EXPECT_EQ(link->Handle.ReadTotalConstantMs(), c.seconds * 3000);
        EXPECT_EQ(modem_detail::ReadSilenceMs(settings), c.seconds * 6000);
        // The hang-up's "+++ATH0" goes unanswered and waits out its tries: at 1 s, please.
        settings.Timeout = 1;
        link.reset();
        EXPECT_FALSE(modem.Connected());
    }
}

TEST_F(ModemTest, NoPhoneNumberNoDial) {
    settings.PhoneOrHost.clear();
    Open();
    EXPECT_EQ(log.lines, (Lines{"KJL6J7A2&M9", "0", kDots, "Нет номера телефона"}));
    EXPECT_EQ(modem.Commands(), Lines{"KJL6J7A2&M9"});
}

TEST_F(ModemTest, PortThatCannotBeOpened) {
    settings.PortName = "/dev/telkora-no-such-modem";
    Open();
    EXPECT_EQ(log.lines, (Lines{"Невозможно проинициализировать Модем",
                                "Port /dev/telkora-no-such-modem: No such file or directory",
                                "ATD5551234", "ModemCode=254"}));
    log.Clear();
    link.reset();
    EXPECT_EQ(log.lines, (Lines{"+++ATH0", "Break operation, CodeText:8"}));
}

TEST_F(ModemTest, HangUpOutcomes) {
    struct Case {
        const char* name;
        std::string escapeReply;
        std::string hangUpReply;
        bool result;
        std::string note;
    };
    // The escape is judged first: a code other than 0 ends the hang-up with that code in the note,
    // and "!" stands for no usable character. The reply to ATH counts after an accepted escape.
    const Case cases[] = {
        {"accepted", "0\r", "0\r", true, "Соединение завершено успешно"},
        {"no carrier", "3\r", "0\r", false, "Break operation, CodeText:3"},
        {"silence", "", "0\r", false, "Break operation, CodeText:!"},
        {"NUL bytes", std::string("\0\0", 2), "0\r", false, "Break operation, CodeText:!"},
        {"plus signs before the code", "+0\r", "0\r", true, "Соединение завершено успешно"},
        {"hang-up refused", "0\r", "4\r", false, "Break operation failed, Code:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modem.SetEscapeReply(c.escapeReply);
        modem.SetReply("ATH", c.hangUpReply);
        Open();
        ASSERT_TRUE(modem.Connected());
        log.Clear();
        EXPECT_EQ(link->HangUp(), c.result);
        EXPECT_EQ(log.lines.back(), c.note);
        // The port is closed by a successful hang-up and stays open after a failed one.
        EXPECT_EQ(link->Handle.IsOpen(), !c.result);
        link.reset();
    }
}

TEST_F(ModemTest, ReleaseAfterAHangUpStillPauses) {
    Open();
    hooks.events.clear();
    ASSERT_TRUE(link->HangUp());
    // The pauses of the hang-up are missing here because the clock has taken over the sleep hook.
    EXPECT_EQ(hooks.events, Lines{"DTR-"});
    clock->sleeps.clear();
    log.Clear();
    link.reset();
    // The release hangs up again on the closed port (nothing can be written), then keeps the
    // two pauses of every release.
    EXPECT_EQ(log.lines, (Lines{"+++ATH0", "Break operation, CodeText:8"}));
    // The two pauses of 1000 ms come from the repeated hang-up, the two of 100 ms from the release
    // itself.
    EXPECT_EQ(clock->sleeps, (std::vector<unsigned>{1000, 1000, 100, 100}));
}

}  // namespace
