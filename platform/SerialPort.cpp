#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/SerialPortSpeed.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex& HookMutex() {
    static std::mutex mutex;
    return mutex;
}

ModemControlHook& ModemHook() {
    static ModemControlHook hook;
    return hook;
}

bool RealModemControl(int fd, ModemLine line, bool raise) {
    int bits = line == ModemLine::Rts ? TIOCM_RTS : TIOCM_DTR;
    return ::ioctl(fd, raise ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

bool ModemControl(int fd, ModemLine line, bool raise) {
    ModemControlHook hook;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        hook = ModemHook();
    }
    if (hook) {
        return hook(fd, line, raise);
    }
    return RealModemControl(fd, line, raise);
}

// The rates plain termios knows by a constant; any other goes through the kernel's own speed.
std::optional<speed_t> StandardSpeed(unsigned baudRate) {
    switch (baudRate) {
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return std::nullopt;
    }
}

bool IsDigits(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The slave ends of Unix 98 pseudo-terminals have majors 136 to 143.
bool IsPseudoTerminal(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        return false;
    }
    const unsigned major = ::major(info.st_rdev);
    return major >= 136 && major <= 143;
}

// Milliseconds to wait in poll until a deadline, rounded up so that we never wake early and spin.
int MillisecondsUntil(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (deadline <= now) {
        return 0;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace

ModemControlHook SetModemControlHook(ModemControlHook hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    ModemControlHook previous = std::move(ModemHook());
    ModemHook() = std::move(hook);
    return previous;
}

SerialPort::~SerialPort() {
    Close();
}

std::string SerialPort::MapPortName(const std::string& name) {
    if (!name.empty() && name[0] == '/') {
        return name;
    }
    std::string rest;
    if (StartsWithNoCase(name, "\\\\.\\COM")) {
        rest = name.substr(7);
    } else if (StartsWithNoCase(name, "COM")) {
        rest = name.substr(3);
    } else {
        return name;
    }
    if (!IsDigits(rest) || rest.size() > 6) {
        return name;
    }
    const unsigned long number = std::stoul(rest);
    if (number == 0) {
        return name;
    }
    return "/dev/ttyS" + std::to_string(number - 1);
}

bool SerialPort::Refuse(const std::string& name, const std::string& path,
                        const std::string& reason) {
    openFailure_ =
        "Port " + name + (path.empty() || path == name ? "" : " (" + path + ")") + ": " + reason;
    state_ = State::Invalid;
    return false;
}

bool SerialPort::Open(const std::string& name) {
    Close();
    openFailure_.clear();
    const std::string path = MapPortName(name);
    if (path.empty()) {
        return Refuse(name, path, "no port named");
    }
    // Non-blocking so that a modem line without carrier cannot hold the open, and so that every
    // read and write waits in poll under our own deadlines.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return Refuse(name, path, std::strerror(errno));
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return Refuse(name, path, "not a serial port");
    }
    // No sharing, as the port was opened on Windows; a second opener gets EBUSY.
    if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
        const int error = errno;
        ::close(fd);
        return Refuse(name, path, std::strerror(error));
    }
    fd_ = fd;
    state_ = State::Open;
    return true;
}

bool SerialPort::SetState(unsigned baudRate, bool rtsToggle) {
    (void)rtsToggle;
    if (state_ != State::Open || baudRate == 0) {
        return false;
    }
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNBRK | BRKINT |
                                          PARMRK | IGNPAR);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const std::optional<speed_t> standard = StandardSpeed(baudRate);
    if (standard) {
        ::cfsetispeed(&tio, *standard);
        ::cfsetospeed(&tio, *standard);
    }
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
        return false;
    }
    // A pseudo-terminal has no line to clock, so a kernel that will not take an arbitrary speed
    // for it costs nothing there.
    if (!standard && !SetLineSpeed(fd_, baudRate) && !IsPseudoTerminal(fd_)) {
        return false;
    }
    // DTR stays low while the program holds the port, and RTS is low until the program raises
    // it for a write (opening a line raises both); an RS485 adapter left transmitting would hold
    // the bus. Lines without modem control (a pseudo-terminal) refuse this, which does not make
    // the set-up fail.
    ModemControl(fd_, ModemLine::Dtr, false);
    ModemControl(fd_, ModemLine::Rts, false);
    return true;
}

bool SerialPort::SetTimeouts(unsigned intervalMs, unsigned totalMultiplierMs,
                             unsigned totalConstantMs) {
    if (state_ != State::Open) {
        return false;
    }
    intervalMs_ = intervalMs;
    multiplierMs_ = totalMultiplierMs;
    constantMs_ = totalConstantMs;
    return true;
}

bool SerialPort::Purge() {
    if (state_ != State::Open) {
        return false;
    }
    return ::tcflush(fd_, TCIOFLUSH) == 0;
}

bool SerialPort::ClearBreak() {
    if (state_ != State::Open) {
        return false;
    }
    return ::ioctl(fd_, TIOCCBRK) == 0;
}

bool SerialPort::SetRts(bool raise) {
    if (state_ != State::Open) {
        return false;
    }
    return ModemControl(fd_, ModemLine::Rts, raise);
}

bool SerialPort::SetDtr(bool raise) {
    if (state_ != State::Open) {
        return false;
    }
    return ModemControl(fd_, ModemLine::Dtr, raise);
}

bool SerialPort::Write(const void* data, std::size_t count, std::size_t* written) {
    if (written != nullptr) {
        *written = 0;
    }
    if (state_ != State::Open) {
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            if (written != nullptr) {
                *written = done;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The driver's buffer is full: wait until the line has taken some of it.
            pollfd p{fd_, POLLOUT, 0};
            const int ready = ::poll(&p, 1, -1);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

bool SerialPort::Read(void* buffer, std::size_t count, std::size_t* received) {
    if (received != nullptr) {
        *received = 0;
    }
    if (state_ != State::Open) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;

    // Only what is there already, as Win32 reads an interval of MAXDWORD with no totals.
    const bool immediate = intervalMs_ == UINT_MAX && multiplierMs_ == 0 && constantMs_ == 0;
    const bool useTotal = multiplierMs_ != 0 || constantMs_ != 0;
    const auto start = Clock::now();
    Clock::time_point totalDeadline = Clock::time_point::max();
    if (useTotal) {
        // Saturates rather than wraps for absurd counts: a day is already far past any answer.
        constexpr unsigned long long kLongestMs = 24ull * 60 * 60 * 1000;
        unsigned long long totalMs = constantMs_;
        if (count > kLongestMs ||
            static_cast<unsigned long long>(multiplierMs_) * count > kLongestMs) {
            totalMs = kLongestMs;
        } else {
            totalMs += static_cast<unsigned long long>(multiplierMs_) * count;
        }
        totalDeadline = start + std::chrono::milliseconds(totalMs);
    }
    const bool useInterval = intervalMs_ != 0 && !immediate;
    Clock::time_point lastByte{};
    bool hungUp = false;

    for (;;) {
        // Drain what the driver holds before looking at the clocks. A raw line with no minimum
        // count answers 0 when it holds nothing, so only poll can tell a hang-up.
        const ssize_t n = ::read(fd_, bytes + got, count - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            if (received != nullptr) {
                *received = got;
            }
            lastByte = Clock::now();
            if (got == count) {
                return true;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;  // a driver error, or the device is gone
        }
        if (hungUp) {
            return false;  // the other side is gone and nothing is left to read
        }
        if (immediate) {
            return true;
        }

        // Nothing there: wait for the nearer of the two deadlines. The interval time-out
        // only runs once a byte has come.
        Clock::time_point deadline = totalDeadline;
        if (useInterval && got > 0) {
            const auto intervalDeadline = lastByte + std::chrono::milliseconds(intervalMs_);
            if (intervalDeadline < deadline) {
                deadline = intervalDeadline;
            }
        }
        int waitMs = -1;
        if (deadline != Clock::time_point::max()) {
            waitMs = MillisecondsUntil(deadline);
            if (waitMs == 0) {
                return true;
            }
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if ((p.revents & POLLNVAL) != 0) {
            return false;
        }
        if ((p.revents & (POLLERR | POLLHUP)) != 0) {
            // Read once more: bytes that came before the hang-up are still handed over.
            hungUp = true;
        }
        // On a time-out the deadline test above ends the read.
    }
}

void SerialPort::Close() {
    if (state_ == State::Open) {
        // The line stays exclusive for as long as anyone holds it open, not just us: give the
        // exclusion back first, or nobody but root could open the port again.
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        state_ = State::Invalid;
    }
    fd_ = -1;
}

void SerialPort::MarkInvalid() {
    Close();
    state_ = State::Invalid;
}

}  // namespace platform
