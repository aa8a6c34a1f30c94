// The AT-command dialogue of the modem link.

#include <poll.h>

#include <algorithm>

#include "link/AModem.h"
#include "link/ANet.h"
#include "platform/Cp1251.h"
#include "platform/Hooks.h"

namespace modem_detail {

namespace {
constexpr unsigned kLookMs = 100;
}

unsigned ReadSilenceMs(const ACOMSet& settings) {
    return MillisecondsOf(settings.TimeoutSeconds(), 2 * 3000);
}

// The port is looked at before the budget is tested, so even a silenceMs of 0 gets one look. A
// port without a descriptor is waited out like a silent line.
bool ReadByte(platform::SerialPort& port, unsigned silenceMs, char* byte) {
    unsigned waited = 0;
    for (;;) {
        const int fd = port.Fd();
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
                std::size_t got = 0;
                if (port.Read(byte, 1, &got) && got == 1) {
                    return true;
                }
            }
        }
        if (waited >= silenceMs) {
            return false;
        }
        // The last pause is cut to what is left: a budget of 250 ms is spent as 100, 100 and 50.
        const unsigned pause = std::min(kLookMs, silenceMs - waited);
        platform::Sleep(pause);
        waited += pause;
    }
}

unsigned TrySilenceMs(const ACOMSet& settings, int tries, unsigned shareMs) {
    const unsigned perTry = shareMs / static_cast<unsigned>(std::max(1, tries));
    return std::max(1u, std::min(ReadSilenceMs(settings), perTry));
}

}  // namespace modem_detail

std::uint8_t ANet::SendATCommand(const std::string& command, int tries, unsigned trySilenceMs) {
    Log(command);
    // Sent whole, whatever its length.
    const std::string line = platform::Utf8ToCp1251(command) + "\r\n";
    // Whatever the modem said before belongs to no command of ours.
    Handle.Purge();
    platform::Sleep(modem_detail::CommandPauseMs);
    std::size_t written = 0;
    if (!Handle.Write(line.data(), line.size(), &written) || written == 0) {
        return 254;
    }

    const unsigned silenceMs =
        trySilenceMs != 0 ? trySilenceMs : modem_detail::ReadSilenceMs(*Settings);
    std::string reply;
    int triesLeft = tries;
    bool noReply = false;
    for (int taken = 0; taken < modem_detail::MaxReplyBytes;) {
        char byte = 0;
        if (!modem_detail::ReadByte(Handle, silenceMs, &byte)) {
            if (!reply.empty()) {
                break;
            }
            if (--triesLeft <= 0) {
                noReply = true;
                break;
            }
            continue;
        }
        ++taken;
        if (byte != '\0') {
            reply += byte;
        }
    }

    // A numeric result code ends with CR.
    if (!reply.empty()) {
        reply.pop_back();
    }
    Log(platform::Cp1251ToUtf8(reply));
    if (noReply) {
        Log("Нет ответа");
        return 254;
    }
    return static_cast<std::uint8_t>(ModemReplyToNumber(reply.c_str()) % 256);
}
