// Feeds arbitrary modem replies to the AT-command dialogue over a real pseudo-terminal: the first
// byte chooses how many tries the command has, the rest is what the modem says once the command
// has gone out. Whatever the modem says, the dialogue takes no more than its longest reply from
// the line, answers 254 to silence, and the result code's note is a text.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "fuzz/FuzzSupport.h"
#include "link/AModem.h"
#include "link/ANet.h"

namespace {

// More than this could fill the terminal's buffer before the dialogue reads any of it.
constexpr std::size_t MaxSaid = 2048;

// A link on the device side of a pseudo-terminal whose other side the target holds.
class ModemLine : public ANet {
public:
    explicit ModemLine(ACOMSet* settings) : ANet(settings, nullptr, NoSerialPort{}) {
        modem_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        fuzz::Require(modem_ >= 0 && ::grantpt(modem_) == 0 && ::unlockpt(modem_) == 0,
                      "a pseudo-terminal can be made");
        fuzz::Require(Handle.Open(::ptsname(modem_)), "its device side opens as a port");
        termios raw{};
        ::tcgetattr(Handle.Fd(), &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(Handle.Fd(), TCSANOW, &raw);
    }
    ~ModemLine() override {
        Handle.Close();
        ::close(modem_);
    }

    // The modem's words, in the line's input once this returns.
    void Say(const std::string& words) {
        std::size_t done = 0;
        while (done < words.size()) {
            const ssize_t n = ::write(modem_, words.data() + done, words.size() - done);
            fuzz::Require(n > 0, "the modem side takes the reply");
            done += std::size_t(n);
        }
        // The terminal hands the bytes over on its own time; a busy machine may take a while.
        for (int look = 0; look < 5000 && Waiting() < int(words.size()); ++look)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        fuzz::Require(Waiting() == int(words.size()), "the whole reply reaches the line");
    }
    int Waiting() const {
        int count = 0;
        ::ioctl(Handle.Fd(), FIONREAD, &count);
        return count;
    }

private:
    int modem_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const int tries = input.Byte() % 4;
    const std::string words = input.Text(MaxSaid);

    ACOMSet settings;
    ModemLine line(&settings);
    bool said = false;
    // The reply comes once the command has gone out (the line is purged before it).
    platform::SetSleepHook([&](unsigned) {
        if (!said) {
            said = true;
            line.Say(words);
        }
    });
    platform::SetBeepHook([] {});

    const std::uint8_t code = line.SendATCommand("ATZ", tries);
    const int taken = int(words.size()) - line.Waiting();
    fuzz::Require(taken >= 0 && taken <= modem_detail::MaxReplyBytes,
                  "no more than the longest reply is taken");
    fuzz::Require(!words.empty() || code == 254, "silence answers 254");
    bool connected = false;
    (void)ModemResultText(code, &connected);
    (void)ModemReplyToNumber(words.c_str());
    platform::SetSleepHook([](unsigned) {});
    return 0;
}
