// telkora-sim: one simulated heat meter or flowmeter that a person can connect the program to,
// on a pseudo-terminal or on loopback TCP, until Ctrl-C or the bounded time runs out.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "SimProgramOptions.h"
#include "SimulatedMeter.h"
#include "sim/Pty.h"

using namespace simprogram;

namespace {

// Held while a line is written, because both the main thread and a meter's follower thread log.
std::mutex logMutex;

void Log(const std::string& line) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    std::lock_guard lock(logMutex);
    std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
}

// The line the device is reached on, printed for the user (and for scripts) on standard output.
void Announce(const std::string& where) {
    // Flushed at once, because a script reading standard output through a pipe would otherwise not
    // see the line until the buffer filled or the program ended.
    std::printf("%s\n", where.c_str());
    std::fflush(stdout);
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binds and listens on loopback and throws when one of these steps fails, so the caller never gets
// a negative descriptor.
int Listen(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Loopback(port);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    // getsockname has replaced the requested port with the bound one: for port 0 the line shows
    // the free port the system chose, not 0.
    Announce("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    return fd;
}

int Connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// Whether the peer of a connection has gone (the slave's thread reads the data itself).
bool HungUp(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    // The zero timeout makes this a mere look, so the serving loop is not held up.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// One connection and the device on it.
struct Connection {
    Connection(int socket, const SimProgramOptions& options)
        : fd(socket), meter(std::make_unique<SimulatedMeter>(socket, options, Log)) {}
    ~Connection() {
        // The meter must end first: its threads still use the descriptor, and a closed number
        // could be given to another file.
        meter.reset();
        ::close(fd);
    }
    int fd;
    std::unique_ptr<SimulatedMeter> meter;
};

// Paces the serving loops and tells them when to stop. The signals stay blocked and pending, so
// one that arrives between two calls of Wait is picked up by the next call.
class Waiter {
public:
    explicit Waiter(unsigned seconds) : end_(std::time(nullptr) + std::time_t(seconds)) {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGHUP);
        // Blocked before any thread starts, so that only this wait takes them.
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    }
    // Waits up to ms; false once a signal came or the time is up.
    bool Wait(int ms) {
        // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
        const timespec timeout{ms / 1000, (ms % 1000) * 1000000L};
        const int signal = sigtimedwait(&signals_, nullptr, &timeout);
        if (signal > 0) {
            Log("signal " + std::to_string(signal) + ": the simulator ends");
            return false;
        }
        if (std::time(nullptr) >= end_) {
            Log("time is up: the simulator ends");
            return false;
        }
        return true;
    }

private:
    sigset_t signals_;
    std::time_t end_;
};

void ServePty(const SimProgramOptions& options, Waiter& waiter) {
    sim::Pty pty;
    // Declared after the pty, so it is destroyed before it and its threads never outlive the pty.
    SimulatedMeter meter(pty.MasterFd(), options, Log);
    Announce(pty.SlavePath());
    while (waiter.Wait(500)) {
    }
}

void ServeTcp(const SimProgramOptions& options, Waiter& waiter) {
    // Listen throws rather than return a negative value, so -1 here means client mode in the rest
    // of the function.
    const int listener = options.line == Line::TcpServer ? Listen(options.port) : -1;
    if (listener < 0)
        Announce("connecting to 127.0.0.1:" + std::to_string(options.port));
    std::unique_ptr<Connection> connection;
    while (waiter.Wait(200)) {
        if (connection && HungUp(connection->fd)) {
            Log("the connection has closed");
            connection.reset();
        }
        if (listener >= 0) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                // A new connection replaces the one before: the program has reconnected.
                connection.reset();
                // The reset before this matters: assignment alone would build the new meter while
                // the old one was still running.
                connection = std::make_unique<Connection>(
                    ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), options);
                Log("connection accepted");
            }
        } else if (!connection) {
            // In client mode the program may not listen yet, or may have dropped the line; a
            // refused attempt is repeated about 200 ms later.
            const int fd = Connect(options.port);
            if (fd >= 0) {
                connection = std::make_unique<Connection>(fd, options);
                Log("connected to the program's listening socket");
            }
        }
    }
    connection.reset();
    if (listener >= 0)
        ::close(listener);
}

}  // namespace

// Returns 2 for a bad command line, 1 for a failure while serving or writing the archive file, and
// 0 for help, a written file or a normal end.
int main(int argc, char** argv) {
    SimProgramOptions options;
    try {
        options = ParseSimProgramOptions(std::vector<std::string>(argv + 1, argv + argc),
                                         TELKORA_SIM_SAMPLE_DIR);
    } catch (const std::invalid_argument& error) {
        std::cerr << "telkora-sim: " << error.what() << "\n" << SimProgramUsage;
        return 2;
    }
    if (options.help) {
        std::cout << SimProgramUsage;
        return 0;
    }
    if (!options.archiveFile.empty()) {
        try {
            sim::Pty pty;
            // The meter needs a descriptor even when nobody connects; this temporary one lives
            // until WriteArchiveFile returns, and its log is dropped.
            SimulatedMeter(pty.MasterFd(), options, [](const std::string&) {})
                .WriteArchiveFile(options.archiveFile, ArchiveKind(options.archiveKind),
                                  options.archiveRecords);
        } catch (const std::exception& error) {
            std::cerr << "telkora-sim: " << error.what() << "\n";
            return 1;
        }
        return 0;
    }
    try {
        // Must exist before a meter does: SimulatedMeter starts a thread, and a thread inherits
        // the signal mask of its creator.
        Waiter waiter(options.seconds);
        Log(std::string(options.family == Family::HeatMeter ? "heat meter" : "flowmeter") + " \"" +
            SimulatedMeter::Product(options.family, options.generation) + "\", generation " +
            std::to_string(options.generation) + ", address " + std::to_string(options.address) +
            (options.framing == sim::Framing::Rtu ? ", RTU" : ", ASCII"));
        if (options.line == Line::Pty)
            ServePty(options, waiter);
        else
            ServeTcp(options, waiter);
    } catch (const std::exception& error) {
        std::cerr << "telkora-sim: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
