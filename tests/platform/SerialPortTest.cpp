/*
 * Runs SerialPort against pseudo-terminals: the port opens the slave end while the test, often
 * from a second thread, plays the device on the master end. The cases cover name mapping, line
 * set-up, full writes, the three read time-outs, purging, exclusive use and a vanished device. DTR
 * and RTS changes go to a process-wide hook, which is put back after use. A port is opened, then
 * given its state, then its time-outs, before it is read.
 */
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/SerialPortSpeed.h"
#include "sim/Pty.h"

namespace {

using platform::ModemLine;
using platform::SerialPort;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

// Rounds down to whole milliseconds, so a lower bound checked against the result can't pass too
// early.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits until the program's end of the line has input, so that a test acts on bytes that are
// really there.
void AwaitInput(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A failed ASSERT leaves only this helper; the calling test carries on with the failure
    // recorded.
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
}

// Pseudo-terminals refuse the modem-control ioctls: the tests record what the port asks for.
class SerialPortTest : public ::testing::Test {
protected:
    struct LineChange {
        ModemLine line;
        bool raise;
        // Lets EXPECT_EQ compare whole vectors of changes, order included.
        bool operator==(const LineChange&) const = default;
    };

    void SetUp() override {
        // The hook keeps a pointer to this fixture, so it must be taken out in TearDown, before
        // the fixture is destroyed. Its true result tells the port that the line change worked.
        previous_ = platform::SetModemControlHook([this](int fd, ModemLine line, bool raise) {
            EXPECT_EQ(fd, port_.Fd());
            changes_.push_back({line, raise});
            return true;
        });
    }
    void TearDown() override { platform::SetModemControlHook(previous_); }

    // SetState itself lowers DTR and RTS, so two changes are already recorded when this returns. A
    // test that compares changes_ has to clear it first.
    bool OpenReady(unsigned baud = 9600) {
        return port_.Open(pty_.SlavePath()) && port_.SetState(baud, false);
    }

    sim::Pty pty_;
    // Declared after pty_ and therefore destroyed before it, while the other end still exists.
    SerialPort port_;
    std::vector<LineChange> changes_;
    platform::ModemControlHook previous_;
};

TEST(SerialPortName, MapsWindowsNamesToLinuxDevices) {
    struct Case {
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM2", "/dev/ttyS1"},
        {"com10", "/dev/ttyS9"},
        {"\\\\.\\COM12", "/dev/ttyS11"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/pts/3", "/dev/pts/3"},
        {"COM0", "COM0"},
        {"COM", "COM"},
        {"COM1x", "COM1x"},
        {"COM-1", "COM-1"},
        {"COM99999999999", "COM99999999999"},
        {"ttyS0", "ttyS0"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SerialPort::MapPortName(c.name), c.path);
    }
}

// Before an open, after a failed one and after closing, nothing reaches any descriptor: in
// particular not descriptor 0, which is the program's standard input.
TEST(SerialPortState, PortThatIsNotOpenTouchesNoDescriptor) {
    std::vector<int> touched;
    const auto previous = platform::SetModemControlHook([&](int fd, ModemLine, bool) {
        touched.push_back(fd);
        return true;
    });
    const auto expectInert = [&](SerialPort& port) {
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(port.Fd(), -1);
        EXPECT_FALSE(port.SetState(9600, false));
        EXPECT_FALSE(port.SetTimeouts(1, 1, 1));
        EXPECT_FALSE(port.Purge());
        EXPECT_FALSE(port.ClearBreak());
        EXPECT_FALSE(port.SetRts(true));
        EXPECT_FALSE(port.SetDtr(false));
        const char data[] = "x";
        // Starts at a value the call can't leave by accident: a refused transfer must still set
        // the count to zero.
        std::size_t count = 99;
        EXPECT_FALSE(port.Write(data, 1, &count));
        EXPECT_EQ(count, 0u);
        char buffer[4];
        count = 99;
        EXPECT_FALSE(port.Read(buffer, sizeof buffer, &count));
        EXPECT_EQ(count, 0u);
        // Closing a port that isn't open is allowed, and for one never opened the state stays
        // NeverOpened, as checked after the first use.
        port.Close();
    };

    SerialPort never;
    EXPECT_EQ(never.GetState(), SerialPort::State::NeverOpened);
    expectInert(never);
    EXPECT_EQ(never.GetState(), SerialPort::State::NeverOpened);

    // /dev/null can be opened but is no terminal, so a successful open() alone isn't enough for a
    // port.
    for (const char* bad : {"/dev/telkora-no-such-port", "/dev/null", "", "COM0"}) {
        SCOPED_TRACE(bad);
        SerialPort port;
        EXPECT_FALSE(port.Open(bad));
        EXPECT_EQ(port.GetState(), SerialPort::State::Invalid);
        expectInert(port);
    }

    sim::Pty pty;
    SerialPort closed;
    ASSERT_TRUE(closed.Open(pty.SlavePath()));
    EXPECT_GE(closed.Fd(), 0);
    closed.Close();
    EXPECT_EQ(closed.GetState(), SerialPort::State::Invalid);
    expectInert(closed);

    SerialPort marked;
    ASSERT_TRUE(marked.Open(pty.SlavePath()));
    // Taken beforehand, because Fd() returns -1 once the port is marked.
    const int fd = marked.Fd();
    marked.MarkInvalid();
    EXPECT_EQ(marked.GetState(), SerialPort::State::Invalid);
    // fcntl fails on a closed descriptor. The check comes before anything else is opened, since
    // the system could give the number out again.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "marking invalid gives the descriptor back";
    expectInert(marked);

    EXPECT_TRUE(touched.empty());
    platform::SetModemControlHook(previous);
}

TEST_F(SerialPortTest, SetUpIsRaw8N1AtEveryRateOfTheDialog) {
    ASSERT_TRUE(port_.Open(pty_.SlavePath()));
    EXPECT_EQ(port_.GetState(), SerialPort::State::Open);
    const unsigned rates[] = {300,   600,   1200,  2400,  4800,   9600,   14400, 19200,
                              28800, 38400, 56000, 57600, 115200, 128000, 256000};
    for (unsigned rate : rates) {
        SCOPED_TRACE(rate);
        // Leaves only the changes made by this rate's SetState for the comparison.
        changes_.clear();
        ASSERT_TRUE(port_.SetState(rate, false));
        // Opening a line raises both DTR and RTS; the set-up leaves both low, as a port whose
        // RTS the program drives (or leaves alone) must be before its first write.
        EXPECT_EQ(changes_,
                  (std::vector<LineChange>{{ModemLine::Dtr, false}, {ModemLine::Rts, false}}))
            << "DTR and RTS low";
        // Rates such as 14400, 28800 and 128000 have no B constant on Linux, so the number itself
        // is read back instead of a speed code.
        EXPECT_EQ(platform::GetLineSpeed(port_.Fd()), rate);
        termios tio{};
        ASSERT_EQ(::tcgetattr(port_.Fd(), &tio), 0);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        // No parity, one stop bit and no hardware flow control.
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        // CLOCAL makes the line ignore the carrier signal, and without CREAD nothing would be
        // received.
        EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
        EXPECT_NE(tio.c_cflag & CREAD, 0u);
        // These options would damage binary data: IXON swallows 0x11 and 0x13, ICRNL turns 0x0D
        // into 0x0A, and ISTRIP clears the top bit.
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    }
    ASSERT_TRUE(port_.SetState(19200, true)) << "driver RTS toggle is accepted";
    termios tio{};
    ASSERT_EQ(::tcgetattr(port_.Fd(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B19200));
    // A rate of zero means hang up in termios and is refused as a line speed.
    EXPECT_FALSE(port_.SetState(0, false));
}

TEST_F(SerialPortTest, RtsAndDtrGoThroughTheHook) {
    ASSERT_TRUE(OpenReady());
    changes_.clear();
    EXPECT_TRUE(port_.SetRts(true));
    EXPECT_TRUE(port_.SetRts(false));
    EXPECT_TRUE(port_.SetDtr(false));
    EXPECT_EQ(changes_,
              (std::vector<LineChange>{
                  {ModemLine::Rts, true}, {ModemLine::Rts, false}, {ModemLine::Dtr, false}}));
    // Without a hook the real ioctl runs; a pseudo-terminal refuses it and the call says so.
    platform::SetModemControlHook(nullptr);
    EXPECT_FALSE(port_.SetRts(true));
    // A refused line change is reported but doesn't make the port invalid.
    EXPECT_TRUE(port_.IsOpen());
}

TEST_F(SerialPortTest, WriteSendsEveryByteEvenPastTheLineBuffer) {
    ASSERT_TRUE(OpenReady());
    // Far more than a pseudo-terminal buffers, so Write has to wait and go on while the other
    // thread drains the line.
    std::vector<std::uint8_t> frame(200000);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // Neighbouring bytes differ by 7 modulo 256, so a lost, doubled or swapped byte shows up
        // in the comparison.
        frame[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::vector<std::uint8_t> seen;
    std::thread device([&] {
        while (seen.size() < frame.size()) {
            const auto chunk = pty_.ReadMaster(300);
            // Ends the loop when no more data comes, so that join() returns even if bytes were
            // lost.
            if (chunk.empty()) {
                break;
            }
            seen.insert(seen.end(), chunk.begin(), chunk.end());
        }
    });
    std::size_t written = 0;
    EXPECT_TRUE(port_.Write(frame.data(), frame.size(), &written));
    EXPECT_EQ(written, frame.size());
    // seen has no lock; it may be read only after the thread has ended.
    device.join();
    EXPECT_EQ(seen, frame);
}

TEST_F(SerialPortTest, ReadCollectsBytesSplitAcrossWrites) {
    ASSERT_TRUE(OpenReady());
    // The 30 ms pauses stay below the 150 ms interval, and the total for five bytes is 5 x 150 +
    // 150 = 900 ms, so only the full count ends the first read.
    ASSERT_TRUE(port_.SetTimeouts(150, 150, 150));
    std::thread device([&] {
        pty_.WriteMaster(Bytes({0x01, 0x03}));
        std::this_thread::sleep_for(30ms);
        pty_.WriteMaster(Bytes({0x02}));
        std::this_thread::sleep_for(30ms);
        pty_.WriteMaster(Bytes({0xAA, 0x55, 0x99}));
    });
    std::uint8_t buffer[5] = {};
    std::size_t got = 0;
    EXPECT_TRUE(port_.Read(buffer, 5, &got));
    device.join();
    ASSERT_EQ(got, 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 5), Bytes({0x01, 0x03, 0x02, 0xAA, 0x55}));
    // The byte past the asked count waits for the next read.
    EXPECT_TRUE(port_.Read(buffer, 5, &got));
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(buffer[0], 0x99);
}

// The read time-outs as the links set them: all three the same value T, so a silent device
// answers a read of n bytes after (n + 1) x T.
TEST_F(SerialPortTest, SilentPeerEndsTheReadAfterTheTotalTimeout) {
    ASSERT_TRUE(OpenReady());
    ASSERT_TRUE(port_.SetTimeouts(60, 60, 60));
    std::uint8_t buffer[3];
    std::size_t got = 99;
    const auto start = Clock::now();
    // Running out of time is not an error: the call returns true and the count tells how much
    // came.
    EXPECT_TRUE(port_.Read(buffer, 3, &got));
    const long long elapsed = MsSince(start);
    EXPECT_EQ(got, 0u);
    // Three bytes at 60 ms each plus the constant 60 ms make 240 ms. The upper bound leaves room
    // for a busy machine.
    EXPECT_GE(elapsed, 240);
    EXPECT_LT(elapsed, 600);
}

TEST_F(SerialPortTest, PauseBetweenBytesEndsTheReadWithWhatArrived) {
    ASSERT_TRUE(OpenReady());
    // The arguments are the interval between bytes, the time per requested byte and the constant
    // part. The total here is 10 x 0 + 3000 ms, so the two limits are easy to tell apart.
    ASSERT_TRUE(port_.SetTimeouts(50, 0, 3000));
    pty_.WriteMaster(Bytes({0x11, 0x22}));
    AwaitInput(port_.Fd());
    std::uint8_t buffer[10];
    std::size_t got = 0;
    const auto start = Clock::now();
    EXPECT_TRUE(port_.Read(buffer, sizeof buffer, &got));
    const long long elapsed = MsSince(start);
    EXPECT_EQ(got, 2u);
    EXPECT_GE(elapsed, 45);
    EXPECT_LT(elapsed, 1000) << "the interval, not the total, ended it";
}

// The interval only starts with the first byte: a device that takes longer than the interval
// to begin its answer is still heard, up to the total.
TEST_F(SerialPortTest, IntervalWaitsForTheFirstByte) {
    ASSERT_TRUE(OpenReady());
    // The first byte comes after 150 ms, far beyond the 40 ms interval, but within the 2000 ms
    // total.
    ASSERT_TRUE(port_.SetTimeouts(40, 0, 2000));
    std::thread device([&] {
        std::this_thread::sleep_for(150ms);
        pty_.WriteMaster(Bytes({0x42}));
    });
    std::uint8_t buffer[4];
    std::size_t got = 0;
    EXPECT_TRUE(port_.Read(buffer, sizeof buffer, &got));
    device.join();
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(buffer[0], 0x42);
}

TEST_F(SerialPortTest, TotalTimeoutEndsATrickle) {
    ASSERT_TRUE(OpenReady());
    // A byte every 20 ms keeps the 200 ms interval from running out, so the total of 100 x 0 + 150
    // ms must end the read. By then around seven bytes have come, far from the hundred asked for.
    ASSERT_TRUE(port_.SetTimeouts(200, 0, 150));
    std::atomic<bool> stop{false};
    std::thread device([&] {
        while (!stop) {
            pty_.WriteMaster(Bytes({0x33}));
            std::this_thread::sleep_for(20ms);
        }
    });
    std::uint8_t buffer[100];
    std::size_t got = 0;
    const auto start = Clock::now();
    EXPECT_TRUE(port_.Read(buffer, sizeof buffer, &got));
    const long long elapsed = MsSince(start);
    // Must precede the join, as the device thread writes until it sees this flag.
    stop = true;
    device.join();
    EXPECT_GE(elapsed, 145);
    EXPECT_LT(elapsed, 1000);
    EXPECT_GE(got, 2u);
    EXPECT_LT(got, sizeof buffer);
}

// All three zero: the read waits for the full count (the links never ask for this).
TEST_F(SerialPortTest, NoTimeoutsWaitForTheWholeCount) {
    ASSERT_TRUE(OpenReady());
    ASSERT_TRUE(port_.SetTimeouts(0, 0, 0));
    std::thread device([&] {
        pty_.WriteMaster(Bytes({1}));
        std::this_thread::sleep_for(100ms);
        pty_.WriteMaster(Bytes({2, 3}));
    });
    std::uint8_t buffer[3];
    std::size_t got = 0;
    EXPECT_TRUE(port_.Read(buffer, 3, &got));
    device.join();
    EXPECT_EQ(got, 3u);
}

TEST_F(SerialPortTest, PurgeDropsPendingInput) {
    ASSERT_TRUE(OpenReady());
    ASSERT_TRUE(port_.SetTimeouts(30, 30, 30));
    pty_.WriteMaster(Bytes({0xDE, 0xAD, 0xBE, 0xEF}));
    // Without this wait the bytes could reach the line after the purge and be read as new input.
    AwaitInput(port_.Fd());
    EXPECT_TRUE(port_.Purge());
    std::uint8_t buffer[4];
    std::size_t got = 99;
    EXPECT_TRUE(port_.Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 0u) << "a late answer to an earlier request is gone";

    pty_.WriteMaster(Bytes({0x01}));
    // Needs no AwaitInput: the read itself waits up to 1 x 30 + 30 = 60 ms.
    EXPECT_TRUE(port_.Read(buffer, 1, &got));
    EXPECT_EQ(got, 1u) << "what comes after the purge is read";
}

TEST_F(SerialPortTest, ClearBreakAndReopen) {
    ASSERT_TRUE(OpenReady());
    EXPECT_TRUE(port_.ClearBreak());
    port_.Close();
    ASSERT_TRUE(port_.Open(pty_.SlavePath())) << "a closed port may be opened again";
    EXPECT_TRUE(port_.IsOpen());
}

// Nobody else may open the line while the program holds it; once closed it is free again, also
// while some other process (here the pseudo-terminal's own holder) keeps the line open.
TEST_F(SerialPortTest, LineIsExclusiveOnlyWhileHeld) {
    ASSERT_TRUE(OpenReady());
    // Neither answer of the query, so a call that stores nothing is noticed.
    int exclusive = -1;
    ASSERT_EQ(::ioctl(port_.Fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    // The exclusive flag belongs to the line and not to the descriptor. pty_ keeps the line alive,
    // so the flag would outlast the close unless the port cleared it.
    port_.Close();
    const int other = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    exclusive = -1;
    // The flag is asked for directly because a privileged process can open an exclusive line
    // anyway, so the successful open above proves little.
    EXPECT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "a closed port leaves the line to others";
    ::close(other);
}

// A device end that goes away (an adapter pulled out) ends a read that would otherwise wait
// for ever, and fails the next write.
TEST(SerialPortHangUp, VanishedPeerFailsInsteadOfHanging) {
    // This test doesn't use the fixture, since it has to close the master end itself. The hook
    // accepts the line changes that a pseudo-terminal would refuse.
    const auto previous = platform::SetModemControlHook([](int, ModemLine, bool) { return true; });
    int master = -1;
    int slave = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    SerialPort port;
    ASSERT_TRUE(port.Open(name));
    ASSERT_TRUE(port.SetState(9600, false));
    // With no time-outs, only the hang-up can end the read below.
    ASSERT_TRUE(port.SetTimeouts(0, 0, 0));
    std::thread device([&] {
        // Gives the main thread time to be waiting in Read when the master end closes.
        std::this_thread::sleep_for(50ms);
        ::close(master);
    });
    std::uint8_t buffer[8];
    std::size_t got = 99;
    const auto start = Clock::now();
    // False sets a hang-up apart from a time-out, which returns true with a count of zero.
    EXPECT_FALSE(port.Read(buffer, sizeof buffer, &got));
    EXPECT_LT(MsSince(start), 3000);
    device.join();
    EXPECT_EQ(got, 0u);
    const std::uint8_t frame[] = {1, 3, 0, 0};
    std::size_t written = 99;
    EXPECT_FALSE(port.Write(frame, sizeof frame, &written));
    // Neither failure changes the state, so the owner still has to call Close.
    EXPECT_TRUE(port.IsOpen()) << "the port stays ours until it is closed";
    platform::SetModemControlHook(previous);
}

}  // namespace
