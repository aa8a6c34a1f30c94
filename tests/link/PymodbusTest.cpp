// Our frames against an independent Modbus implementation: Debian's pymodbus serial server on
// one pseudo-terminal, the real ANet on another, the two joined by a byte pump standing in for
// the cable.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "LinkTestUtil.h"
#include "link/ANet.h"
#include "sim/Pty.h"
#include "sim/RecordingLog.h"

// POSIX leaves this declaration to the program; it lets the spawned server inherit the test's
// environment.
extern char** environ;

namespace {

// Copies every byte from one pty master to the other and back.
class Cable {
  public:
    // The masters are borrowed and must outlive the cable. The eventfd exists before the thread
    // starts, because Run polls it from its first round.
    Cable(int a, int b) : a_(a), b_(b), stop_(::eventfd(0, EFD_CLOEXEC)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Cable() {
        // Wakes the poll that has no time limit. The descriptor is closed after the join, since
        // the thread still uses it until then.
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(stop_);
    }

  private:
    void Run() {
        for (;;) {
            pollfd fds[3] = {{stop_, POLLIN, 0}, {a_, POLLIN, 0}, {b_, POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                continue;
            }
            // Checked before the data, so a stop takes effect even while bytes keep coming.
            if (fds[0].revents) {
                return;
            }
            Pump(fds[1], a_, b_);
            Pump(fds[2], b_, a_);
        }
    }
    static void Pump(const pollfd& p, int from, int to) {
        if (!(p.revents & POLLIN)) {
            // A pty master reports a hang-up while nobody has the slave side open, and poll then
            // returns at once. The short sleep keeps the thread from spinning until an end is
            // opened.
            if (p.revents & (POLLHUP | POLLERR)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return;
        }
        char chunk[512];
        const ssize_t n = ::read(from, chunk, sizeof chunk);
        // A write may take less than was offered, so the rest is sent again from done. A failed or
        // empty read skips the loop.
        for (ssize_t done = 0; n > 0 && done < n;) {
            const ssize_t w = ::write(to, chunk + done, static_cast<std::size_t>(n - done));
            if (w <= 0) {
                return;
            }
            done += w;
        }
    }

    int a_;
    int b_;
    int stop_;
    std::thread thread_;
};

// The Python interpreter that has pymodbus: Debian's own first, then whatever PATH offers.
std::string FindPython() {
    // An interpreter counts when the import ends with status 0. An empty result makes the test
    // skip.
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        const std::string command =
            std::string(python) + " -c 'import pymodbus.server' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            return python;
        }
    }
    return {};
}

// The server process, with its standard input and output on pipes.
class Server {
  public:
    Server(const std::string& python, const std::string& tty, const std::string& framing) {
        int in[2];
        int out[2];
        // Close-on-exec keeps the parent's pipe ends out of the child; dup2 gives it just 0 and 1.
        // If the child held in[1] too, closing it here would not end its input. An early return
        // leaves pid_ at -1, so Started() is false.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string script = std::string(TELKORA_TEST_DIR) + "/link/pymodbus_server.py";
        const char* argv[] = {python.c_str(), script.c_str(), tty.c_str(), framing.c_str(),
                              nullptr};
        if (posix_spawnp(&pid_, python.c_str(), &actions, nullptr, const_cast<char**>(argv),
                         environ) != 0) {
            // A failed spawn leaves the pid unspecified, and the destructor must not wait for or
            // kill a stray number.
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }

    ~Server() {
        if (stdin_ >= 0) {
            ::close(stdin_);  // the server's signal to end
        }
        if (pid_ > 0) {
            int status = 0;
            // Up to 300 waits of 10 ms, about 3 s, for the server to end by itself. waitpid gives
            // 0 while it runs; after the last wait it is killed and reaped, so no process is left
            // behind.
            for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (i == 299) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                }
            }
        }
        if (stdout_ >= 0) {
            ::close(stdout_);
        }
    }

    // True when the server said "ready" within the time.
    bool WaitReady(int timeoutMs) {
        std::string text;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The text is collected across reads because the word may arrive in pieces, such as "rea"
        // and "dy". The time left is worked out anew each round, so all reads share one deadline.
        while (text.find("ready") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{stdout_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
                return false;
            }
            char chunk[64];
            const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
            if (n <= 0) {
                return false;
            }
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }

    bool Started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

class PymodbusTest : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(PymodbusTest, ReadsAndWritesHoldingRegisters) {
    const std::string python = FindPython();
    if (python.empty()) {
        GTEST_SKIP() << "python3 with pymodbus is not installed";
    }
    // The order of these locals matters at the end: the server stops first, then the cable, and
    // the ptys whose masters the cable uses go last.
    sim::Pty serverSide;
    sim::Pty linkSide;
    Cable cable(serverSide.MasterFd(), linkSide.MasterFd());
    Server server(python, serverSide.SlavePath(), GetParam() == ProtocolASCII ? "ascii" : "rtu");
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(server.WaitReady(20000)) << "the pymodbus server did not start";

    HookRecorder hooks;
    RecordingLog log;
    ACOMSet settings;
    settings.PortName = linkSide.SlavePath();
    settings.Protocol = GetParam();
    settings.Timeout = 2;
    ANet net(&settings, &log);
    char answer[300] = {};
    int length = 0;

    const char read[] = {1, 3, 0, 0x10, 0, 3};
    ASSERT_TRUE(net.SendFrame(read, 6));
    ASSERT_TRUE(net.ReceiveFrame(answer, &length, 0, sizeof answer));
    // Three head bytes and six data bytes: registers 0x10 to 0x12 hold 0x1010, 0x1011 and 0x1012.
    EXPECT_EQ(std::vector<std::uint8_t>(answer, answer + 9),
              HexBytes("01 03 06 10 10 10 11 10 12"));

    const char write[] = {
        1, 16, 0, 0x10, 0, 2, 4, static_cast<char>(0xAB), static_cast<char>(0xCD), 0x12, 0x34};
    ASSERT_TRUE(net.SendFrame(write, 11));
    // The answer to a write has no byte count, so its length of 6 is passed in.
    ASSERT_TRUE(net.ReceiveFrame(answer, &length, 6, sizeof answer));
    EXPECT_EQ(std::vector<std::uint8_t>(answer, answer + 6), HexBytes("01 10 00 10 00 02"));

    const char readBack[] = {1, 3, 0, 0x10, 0, 2};
    ASSERT_TRUE(net.SendFrame(readBack, 6));
    ASSERT_TRUE(net.ReceiveFrame(answer, &length, 0, sizeof answer));
    EXPECT_EQ(std::vector<std::uint8_t>(answer, answer + 7), HexBytes("01 03 04 AB CD 12 34"));

    // Registers the server does not have: its exception answer passes our checksum test.
    const char beyond[] = {1, 3, 0x10, 0, 0, 1};
    ASSERT_TRUE(net.SendFrame(beyond, 6));
    ASSERT_TRUE(net.ReceiveFrame(answer, &length, 0, sizeof answer));
    // An exception answer repeats the function code with the top bit set: 0x03 becomes 0x83. It
    // counts as a received frame, so ReceiveFrame succeeds, the code 2 is logged and there is no
    // beep.
    EXPECT_EQ(static_cast<std::uint8_t>(answer[1]), 0x83);
    EXPECT_EQ(log.lines.back(), "Исключительная ситуация:2");
    EXPECT_EQ(hooks.Count("beep"), 0);
}

INSTANTIATE_TEST_SUITE_P(Framing, PymodbusTest, ::testing::Values(ProtocolRTU, ProtocolASCII),
                         [](const auto& info) {
                             return std::string(info.param == ProtocolRTU ? "Rtu" : "Ascii");
                         });

}  // namespace
