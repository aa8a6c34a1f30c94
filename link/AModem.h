#pragma once
// The dial-up modem link: a modem on a serial port, driven by AT commands with numeric result
// codes and no echo. The constructor opens the port, initialises the modem and dials at once;
// the release hangs up. Once the call is up, frames go over it as over the serial line.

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

// How long one read of one reply byte waits on a silent line: the port's total time-out for one
// byte (multiplier and constant, each 3 x the settings' time-out).
unsigned ReadSilenceMs(const ACOMSet& settings);

// Waits at most silenceMs for one byte from the modem. The wait goes through the sleep hook in
// short pauses with a look at the port between them.
bool ReadByte(platform::SerialPort& port, unsigned silenceMs, char* byte);

}  // namespace modem_detail
