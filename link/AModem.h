#pragma once
// The dial-up modem link: a modem on a serial port, driven by AT commands with numeric result
// codes and no echo. The constructor opens the port, initialises the modem and dials at once;
// the release hangs up. Once the call is up, frames go over it as over the serial line.

#include <algorithm>
#include <string>

#include "link/ANet.h"

class AModem : public ANet {
public:
    AModem(ACOMSet* settings, ALogSink* log);
    ~AModem() override;

    // Opens and sets up the port for the modem and sends the initialisation string.
    bool OpenPort();
    bool Dial(const std::string& phone);
    bool HangUp();

private:
    // One AT command whose tries share shareMs of silence between them.
    std::uint8_t SendSharing(const std::string& command, int tries, unsigned shareMs);

    // The hang-up closed the port itself.
    bool closedByHangUp_ = false;
};

// The leading number of a modem reply: every character that is not a decimal digit counts as a
// blank; 0 when the reply has no digits.
int ModemReplyToNumber(const char* reply);

// The note of a dial's result code, and whether the code means the call is up.
std::string ModemResultText(int code, bool* connected);

namespace modem_detail {

// The longest AT reply taken, NUL bytes included: a modem that streams bytes cannot keep the
// dialogue going for ever.
constexpr int MaxReplyBytes = 64;
// The longest a dial waits in silence for the modem's result, in all.
constexpr unsigned DialSilenceMs = 300000;
// A silent modem ends Connect (initialisation and dial) within five minutes and a release
// within one, whatever the time-out: each command's tries share a part of that.
constexpr unsigned ConnectBudgetMs = 300000;
constexpr unsigned ReleaseBudgetMs = 60000;
// The pause before every AT command is written.
constexpr unsigned CommandPauseMs = 1000;
// The initialisation's ten tries share one minute (6 s each at a time-out of 1 s).
constexpr int InitTries = 10;
constexpr unsigned InitShareMs = 60000;
// Construction's pauses: after the initialisation, and before the dial.
constexpr unsigned AfterInitMs = 100;
constexpr unsigned BeforeDialMs = 1000;
// What the five minutes leave the dial's silence once the initialisation has had its share.
constexpr unsigned DialShareMs = std::min(
    DialSilenceMs, ConnectBudgetMs - 2 * CommandPauseMs - InitShareMs - AfterInitMs - BeforeDialMs);
// The hang-up: "+++ATH0" (two tries) and the two silent reads that end the escape reply each
// share 12 s (6 s a try at 1 s); "ATH0" (a hundred tries) has the rest of the minute.
constexpr int EscapeCommandTries = 2;
constexpr unsigned EscapeShareMs = 12000;
constexpr unsigned EscapeReplyShareMs = 12000;
constexpr unsigned AfterEscapeMs = 1000;
constexpr unsigned ReleasePausesMs = 200;
constexpr int HangUpTries = 100;
constexpr unsigned HangUpShareMs = ReleaseBudgetMs - 2 * CommandPauseMs - EscapeShareMs -
                                   EscapeReplyShareMs - AfterEscapeMs - ReleasePausesMs;

// How long one read of one reply byte waits on a silent line: the port's total time-out for one
// byte (multiplier and constant, each 3 x the settings' time-out).
unsigned ReadSilenceMs(const ACOMSet& settings);

// The silence one try of a command waits: the port's silence for one byte, shortened so that
// all the tries fit the command's share.
unsigned TrySilenceMs(const ACOMSet& settings, int tries, unsigned shareMs);

// Waits at most silenceMs for one byte from the modem. The wait goes through the sleep hook in
// short pauses with a look at the port between them.
bool ReadByte(platform::SerialPort& port, unsigned silenceMs, char* byte);

}  // namespace modem_detail
