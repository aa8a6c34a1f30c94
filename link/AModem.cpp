/*
 * Drives a modem on a serial port through a whole call: the constructor opens the port,
 * initialises the modem and dials, and the destructor hangs up. Commands go to SendATCommand with
 * a number of tries and a silence for one try, both drawn from the budgets in modem_detail. Dial's
 * result code passes through ModemResultText, which yields the log text and the connected flag.
 * The steps share Handle, and HangUp sets closedByHangUp_ for the destructor to read.
 */
#include "link/AModem.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/Cp1251.h"
#include "platform/Hooks.h"

namespace {

constexpr char kInitialisedDots[] = "....................................";
static_assert(sizeof kInitialisedDots - 1 == 36);

}  // namespace

// Only the first run of digits counts: "\r12\r" gives 12, and digits after a later gap are
// ignored. The reply must be NUL-terminated.
int ModemReplyToNumber(const char* reply) {
    const char* p = reply;
    while (*p != '\0' && !std::isdigit(static_cast<unsigned char>(*p))) {
        ++p;
    }
    // Kept modulo 2^31, a multiple of 256: the caller takes the code modulo 256.
    std::uint32_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        // The product may wrap at 2^32, which leaves the low 31 bits right: 2147483648 comes out
        // as 0. The mask also keeps the result non-negative as an int.
        value = (value * 10 + static_cast<std::uint32_t>(*p - '0')) & 0x7FFFFFFFu;
    }
    return static_cast<int>(value);
}

// Writes *connected on every path, so the pointer must not be null. An unlisted code such as 17
// gives "ModemCode=17" and false.
std::string ModemResultText(int code, bool* connected) {
    struct Entry {
        int code;
        const char* text;
        bool connected;
    };
    static constexpr Entry kCodes[] = {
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
        {19, "Connect", true},
        {27, "Connect", true},
        {59, "Connect 16800", true},
        {61, "Connect 21600", true},
        {62, "Connect 24000", true},
        {63, "Connect 26400", true},
        {64, "Connect 28800", true},
        {84, "Connect", true},
        {91, "Connect", true},
    };
    for (const Entry& entry : kCodes) {
        if (entry.code == code) {
            *connected = entry.connected;
            return entry.text;
        }
    }
    if (code >= 165 && code <= 171) {
        *connected = true;
        return "Connect";
    }
    *connected = false;
    return "ModemCode=" + std::to_string(code);
}

// The NoSerialPort base constructor leaves the port alone, so that OpenPort can set it up for the
// modem.
AModem::AModem(ACOMSet* settings, ALogSink* log) : ANet(settings, log, NoSerialPort{}) {
    OpenPort();
    platform::Sleep(modem_detail::BeforeDialMs);
    Dial(Settings->PhoneOrHost);
}

AModem::~AModem() {
    HangUp();
    if (closedByHangUp_) {
        // The port is already closed; the release still keeps its two pauses.
        platform::Sleep(100);
        platform::Sleep(100);
    }
}

bool AModem::OpenPort() {
    if (!Handle.Open(Settings->PortName)) {
        // An invalid Handle makes the base destructor skip its port steps and pauses.
        Handle.MarkInvalid();
        Log("Невозможно проинициализировать Модем");
        Log(Handle.OpenFailure());
        return false;
    }
    // The modem line never has an RS485 direction to drive: no RTS toggle, whatever the system.
    if (Settings->BaudRate <= 0 ||
        !Handle.SetState(static_cast<unsigned>(Settings->BaudRate), false)) {
        Handle.Close();
        Handle.MarkInvalid();
        return false;
    }
    // With a time-out of 1 s this sets 3000 ms per byte plus 3000 ms constant, so a one-byte read
    // waits up to 6 s.
    SetPortTimeouts(Handle, MillisecondsOf(Settings->TimeoutSeconds(), 3000));
    const std::uint8_t code =
        SendSharing(Settings->InitString, modem_detail::InitTries, modem_detail::InitShareMs);
    if (code == 0) {
        Log(kInitialisedDots);
    }
    platform::Sleep(modem_detail::AfterInitMs);
    return true;
}

// True means only that there was a number to dial; whether the call came up shows in the log line
// alone.
bool AModem::Dial(const std::string& phone) {
    if (phone.empty()) {
        Log("Нет номера телефона");
        return false;
    }
    // A modem that never answers must not hold the program for ever: the dial's silence is
    // bounded in all, whatever the time-out of one read, by what Connect's five minutes leave.
    const unsigned silenceMs =
        std::min(modem_detail::ReadSilenceMs(*Settings), modem_detail::DialShareMs);
    // At 6000 ms of silence a try, the 236900 ms share allows 39 tries.
    const int tries = std::max(1, static_cast<int>(modem_detail::DialShareMs / silenceMs));
    const std::uint8_t code = SendATCommand("ATD" + phone, tries, silenceMs);
    bool connected = false;
    Log(ModemResultText(code, &connected));
    if (connected) {
        // What the modem said around its result is no part of the data that follows.
        Handle.Purge();
    }
    return true;
}

std::uint8_t AModem::SendSharing(const std::string& command, int tries, unsigned shareMs) {
    return SendATCommand(command, tries, modem_detail::TrySilenceMs(*Settings, tries, shareMs));
}

bool AModem::HangUp() {
    SendSharing("+++ATH0", modem_detail::EscapeCommandTries, modem_detail::EscapeShareMs);

    // Bytes left over from the command above must not be read as the reply to the bare "+++" that
    // follows.
    Handle.Purge();
    std::size_t written = 0;
    std::string escapeReply;
    if (!Handle.Write("+++", 3, &written) || written == 0) {
        // Any first character but '0' takes the failure branch below, so a failed write ends there
        // too.
        escapeReply = "8";
    } else {
        // Two silent reads end the wait.
        const unsigned silenceMs =
            modem_detail::TrySilenceMs(*Settings, 2, modem_detail::EscapeReplyShareMs);
        int skipped = 0;
        bool lastSkipped = false;
        // Only bytes that arrived count towards the limit; silent reads are bounded by the skip
        // count.
        for (int taken = 0; taken < modem_detail::MaxReplyBytes;) {
            char byte = 0;
            const bool got = modem_detail::ReadByte(Handle, silenceMs, &byte);
            bool skip = false;
            if (!got) {
                if (!escapeReply.empty() && !lastSkipped) {
                    // Silence after the reply has begun ends it.
                    break;
                }
                skip = true;
            } else {
                ++taken;
                if (byte == '\r') {
                    break;
                }
                skip = byte == '\0' || byte == '+';
                if (!skip) {
                    escapeReply += byte;
                }
            }
            lastSkipped = skip;
            // Skips add up over the whole reply, not just in a row: '0', '+', then silence makes
            // two and turns the reply into "!", while '0' then silence keeps "0".
            if (skip && ++skipped == 2) {
                escapeReply = "!";
                break;
            }
        }
    }
    platform::Sleep(modem_detail::AfterEscapeMs);

    if (escapeReply.empty() || escapeReply[0] != '0') {
        // The modem's bytes are raw, whereas the log takes UTF-8.
        Log("Break operation, CodeText:" + platform::Cp1251ToUtf8(escapeReply));
        return false;
    }
    if (SendSharing("ATH0", modem_detail::HangUpTries, modem_detail::HangUpShareMs) != 0) {
        Log(std::string("Break operation failed, Code:") + escapeReply[0]);
        return false;
    }
    if (Handle.IsOpen()) {
        Handle.SetDtr(false);
        Handle.Purge();
        Handle.Close();
        // Set only when the port was closed here, so the destructor adds its pauses only in that
        // case.
        closedByHangUp_ = true;
        Log("Соединение завершено успешно");
    }
    return true;
}
