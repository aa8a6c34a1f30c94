// The TCP links end to end on loopback: the real AClient and AServer on the program's side, the
// simulated slave on the device's side of the connection.

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LinkTestUtil.h"
#include "link/AClient.h"
#include "link/AServer.h"
#include "platform/TcpListener.h"
#include "sim/Pty.h"
#include "sim/RecordingLog.h"
#include "sim/SimSlave.h"
#include "sim/SimTcp.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using sim::SimReply;

enum class Role { Client, Server };

// The values run from 0xA0 to 0xEF (0xA0 + 79) without wrapping, so a shifted, lost or repeated
// byte changes the comparison, and bytes above 0x7F show up any sign mix-up in char buffers.
Bytes ArchiveRecord() {
    Bytes data(80);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    return data;
}

// Counts the pending-message pumps of the links' waits.
class PumpCounter {
public:
    // The setter returns the hook it replaces, and the destructor puts that one back. The lambda
    // captures this, so the counter must stay in place for as long as its hook is installed.
    PumpCounter() {
        old_ = platform::SetProcessMessagesHook([this] { ++pumps; });
    }
    ~PumpCounter() { platform::SetProcessMessagesHook(old_); }
    long pumps = 0;

private:
    platform::ProcessMessagesHook old_;
};

// Builds one link in net and leaves the device's end of the same connection in peer, so that a
// test can script the slave and then drive the link. The globals and settings are put back before
// every test because the links read them through a pointer or directly.
class TcpLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        MaskedRangeFlag = false;
        DeviceGeneration = 0;
        settings.Interface = InterfaceInternet;
        settings.Timeout = 1;
    }
    // Runs before any member is destroyed, so the link closes while the settings, log and listener
    // it was given pointers to still exist.
    void TearDown() override { net.reset(); }

    // A client link connected to a simulated device.
    void OpenClient() {
        // The address has to be in the settings before the link is built, since the AClient
        // constructor itself makes the connection attempt. Accept then hands over the device's end
        // of it.
        settings.PhoneOrHost = "127.0.0.1:" + std::to_string(server.Port());
        net = std::make_unique<AClient>(&settings, &log);
        peer = server.Accept(2000);
        ASSERT_NE(peer, nullptr);
    }

    // A server link over the connection a simulated device opened to the listening socket.
    void OpenServer() {
        // Port 0 lets the system choose a free port, which Port() then reports. The order matters:
        // the device connects, WaitPending sees the connection waiting, Poll takes it in as an
        // active one, and then the link is built over it.
        ASSERT_TRUE(listener.Open(0));
        device = sim::ConnectSimTcp(listener.Port());
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(listener.WaitPending(2000));
        listener.Poll();
        ASSERT_EQ(listener.ActiveConnections(), 1);
        net = std::make_unique<AServer>(&listener, &settings, &log);
        peer = device.get();
    }

    void Open(Role role) {
        if (role == Role::Client) {
            OpenClient();
        } else {
            OpenServer();
        }
    }

    // The cast is unchecked, so net must hold a TCP link, which is true of both kinds the fixture
    // creates. Tests use it to look at Socket, which is null while a client has no connection.
    ATcp& Tcp() { return static_cast<ATcp&>(*net); }

    // One request and its answer as the device objects see them; empty when refused.
    Bytes Exchange(const Bytes& pdu, int expected = 0) {
        // Clearing first lets a test compare the log with the traffic of this one exchange. An
        // empty result stands for a refused send as well as a failed receive; the log tells which
        // it was.
        log.Clear();
        if (!net->SendFrame(reinterpret_cast<const char*>(pdu.data()),
                            static_cast<int>(pdu.size()))) {
            return {};
        }
        char answer[300] = {};
        int length = 0;
        if (!net->ReceiveFrame(answer, &length, expected, sizeof answer)) {
            return {};
        }
        // The reported length depends on the framing. For the seven-byte answer 01 03 04 00 05 12
        // 34 it is 4 in RTU, not counting the three head bytes, and 8 in ASCII, one more than the
        // bytes wanted.
        const int total = settings.Protocol == ProtocolASCII ? length - 1 : 3 + length;
        return Bytes(answer, answer + total);
    }

    // Until the program's end of the connection has something to read (or the peer's close).
    void WaitForInput() {
        ASSERT_NE(Tcp().Socket, nullptr);
        ASSERT_TRUE(Tcp().Socket->WaitReadable(2000));
    }

    HookRecorder hooks;
    PumpCounter pump;
    RecordingLog log;
    ACOMSet settings;
    sim::SimTcpServer server;
    platform::TcpListener listener;
    std::unique_ptr<sim::SimTcpPeer> device;
    // Not an owner: in the server role it points into device, in the client role to what
    // server.Accept returned.
    sim::SimTcpPeer* peer = nullptr;
    std::unique_ptr<ANet> net;
};

// --- the requests of the device objects, over both links in both framings --------------------

class TcpRequestsTest : public TcpLinkTest,
                        public ::testing::WithParamInterface<std::tuple<Role, std::uint8_t>> {};

// Runs four kinds of request through one link. An answer that carries its own byte count is read
// with expected 0, while the answer to function 16 has no count and needs its fixed length of 6.
TEST_P(TcpRequestsTest, ReadWriteIdentifyAndArchiveRequestsAreAnswered) {
    const auto [role, protocol] = GetParam();
    settings.Protocol = protocol;
    Open(role);
    sim::SimSlave& slave = peer->Slave();
    slave.SetRegisters(0x13, {5, 0x1234});
    // Starting from 0 makes the later check for 0xABCD proof that the write reached the slave.
    slave.SetRegister(0x20, 0);
    slave.SetReportSlaveId({0x01, 0xFF, 'L', 'M', 'R'});
    slave.SetHandler(0x42, [](const Bytes& pdu) -> std::optional<Bytes> {
        Bytes answer{pdu[0], pdu[1], 80};
        const Bytes record = ArchiveRecord();
        answer.insert(answer.end(), record.begin(), record.end());
        return answer;
    });
    // The slave cannot know the size of this non-standard request by itself. Nine is the seven
    // bytes sent below plus the two checksum bytes of RTU.
    slave.SetLengthRule(0x42, [](const Bytes&) { return 9; });

    EXPECT_EQ(Exchange({1, 3, 0, 0x13, 0, 2}), (Bytes{1, 3, 4, 0, 5, 0x12, 0x34}));
    EXPECT_EQ(Exchange({1, 16, 0, 0x20, 0, 1, 2, 0xAB, 0xCD}, 6), (Bytes{1, 16, 0, 0x20, 0, 1}));
    EXPECT_EQ(slave.Register(0x20), 0xABCD);
    EXPECT_EQ(Exchange({1, 17}), (Bytes{1, 17, 5, 0x01, 0xFF, 'L', 'M', 'R'}));

    Bytes record{1, 0x42, 80};
    const Bytes data = ArchiveRecord();
    record.insert(record.end(), data.begin(), data.end());
    EXPECT_EQ(Exchange({1, 0x42, 0, 12, 5, 3, 24}), record);
    // One request for each of the four exchanges, so the link repeated nothing.
    EXPECT_EQ(slave.RequestCount(), 4u);
}

// Two roles times two framings give four runs, named ClientRtu, ClientAscii, ServerRtu and
// ServerAscii.
INSTANTIATE_TEST_SUITE_P(
    BothLinksBothFramings, TcpRequestsTest,
    ::testing::Combine(::testing::Values(Role::Client, Role::Server),
                       ::testing::Values(std::uint8_t{ProtocolRTU}, std::uint8_t{ProtocolASCII})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Role::Client ? "Client" : "Server") +
               (std::get<1>(info.param) == ProtocolRTU ? "Rtu" : "Ascii");
    });

// --- the stream ---------------------------------------------------------------------------------

TEST_F(TcpLinkTest, AnswerSplitAtEveryBytePositionIsReadWhole) {
    OpenClient();
    peer->Slave().SetRegister(0x13, 5);
    // 01 03 02 00 05 78 47: the head read takes three bytes, the rest read four.
    for (std::size_t split = 1; split < 7; ++split) {
        SCOPED_TRACE(split);
        peer->Slave().Script(SimReply::Chunked({split}, 30));
        EXPECT_EQ(Exchange({1, 3, 0, 0x13, 0, 1}), (Bytes{1, 3, 2, 0, 5}));
        EXPECT_EQ(log.lines, (Lines{"WR:01 03 00 13 00 01 75 CF ", "RD:01 03 02 00 05 78 47 "}));
    }
}

// The stale answer carries 9 and the register holds 5, so the value returned shows which answer
// was read. Waiting for input first makes sure the stale bytes are already there when the request
// goes out; otherwise the test could pass without meeting them.
TEST_F(TcpLinkTest, LateAnswerIsNotTakenForTheNextOne) {
    OpenClient();
    peer->Slave().SetRegister(0x13, 5);
    // An answer to an earlier request that came after its receive had given up.
    peer->Slave().SendRaw(sim::RtuFrame({1, 3, 2, 0, 9}));
    WaitForInput();
    EXPECT_EQ(Exchange({1, 3, 0, 0x13, 0, 1}), (Bytes{1, 3, 2, 0, 5}));
}

TEST_F(TcpLinkTest, LargeRawSendArrivesWhole) {
    OpenClient();
    std::mutex mutex;
    Bytes arrived;
    // The handler and the test body share arrived, so both take the mutex. The loop below gives it
    // up before sleeping to let more bytes be added.
    peer->Slave().SetStreamHandler([&](const Bytes& pending, Bytes&) {
        std::lock_guard lock(mutex);
        arrived.insert(arrived.end(), pending.begin(), pending.end());
        return pending.size();
    });
    std::vector<char> block(200 * 1024);
    for (std::size_t i = 0; i < block.size(); ++i) {
        // The second term shifts the pattern by one every 251 bytes, so it does not repeat every
        // 256: byte 0 is 0, but byte 256 is 1792 + 1, which is 1 after the cast. A lost or doubled
        // piece therefore shows.
        block[i] = static_cast<char>(i * 7 + i / 251);
    }
    unsigned sent = 0;
    ASSERT_TRUE(net->Send(block.data(), static_cast<int>(block.size()), &sent));
    EXPECT_EQ(sent, block.size());
    // The deadline turns missing bytes into a failed comparison below instead of an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (arrived.size() >= block.size() || std::chrono::steady_clock::now() > deadline) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(arrived, Bytes(block.begin(), block.end()));
}

TEST_F(TcpLinkTest, SilentDeviceFailsAfterTheReceiveBudget) {
    OpenClient();
    peer->Slave().Script(SimReply::Silence());
    // Connecting pumps messages too, so the count is taken after it and the difference belongs to
    // the receive alone.
    const long before = pump.pumps;
    EXPECT_TRUE(Exchange({1, 3, 0, 0x13, 0, 1}).empty());
    // Time-out 1 s: 500 steps of 10 ms, messages processed after every one.
    EXPECT_EQ(pump.pumps - before, 500);
    EXPECT_EQ(log.lines, (Lines{"WR:01 03 00 13 00 01 75 CF ", "Нет ответа"}));
    EXPECT_EQ(hooks.Count("beep"), 1);
}

TEST_F(TcpLinkTest, TimeoutBelowOneSecondStillGivesOneSecondBudgets) {
    for (const int timeout : {0, -3}) {
        SCOPED_TRACE(timeout);
        settings.Timeout = timeout;
        log.Clear();
        OpenClient();
        EXPECT_TRUE(log.Contains("Connected..."));
        peer->Slave().SetRegister(0x13, 5);
        EXPECT_EQ(Exchange({1, 3, 0, 0x13, 0, 1}), (Bytes{1, 3, 2, 0, 5}));
        // The one-second minimum is applied inside the link; the user's setting must not be
        // overwritten by it.
        EXPECT_EQ(settings.Timeout, timeout);
        if (timeout == 0) {
            // A silent device still gets the receive budget of 1 s: 500 steps.
            peer->Slave().Script(SimReply::Silence());
            const long before = pump.pumps;
            EXPECT_TRUE(Exchange({1, 3, 0, 0x13, 0, 1}).empty());
            EXPECT_EQ(pump.pumps - before, 500);
        }
        // The old link has to go before the next round, because OpenClient builds the new one
        // before the assignment would release the old.
        net.reset();
    }
}

TEST_F(TcpLinkTest, DisconnectWhileWaitingForTheAnswerFailsAtOnce) {
    OpenClient();
    peer->Slave().Script(SimReply::Silence());
    ASSERT_TRUE(net->SendFrame("\x01\x03\x00\x13\x00\x01", 6));
    // The disconnect must come after the slave has the request, so that the loss hits the wait for
    // the answer and not the send. Fewer than 500 steps then means the receive stopped before
    // using up its budget.
    ASSERT_TRUE(peer->Slave().WaitForRequests(1, 2000));
    peer->Disconnect();
    char answer[16];
    int length = 0;
    const long before = pump.pumps;
    EXPECT_FALSE(net->ReceiveFrame(answer, &length, 0, sizeof answer));
    EXPECT_LT(pump.pumps - before, 500);
    // Later requests fail at the send.
    log.Clear();
    EXPECT_FALSE(net->SendFrame("\x01\x03\x00\x13\x00\x01", 6));
    EXPECT_EQ(log.lines, Lines{"Посылка невозможна"});
}

TEST_F(TcpLinkTest, ServerLinkOutlivesThePeersDisconnect) {
    OpenServer();
    peer->Slave().SetRegister(0x13, 5);
    EXPECT_EQ(Exchange({1, 3, 0, 0x13, 0, 1}), (Bytes{1, 3, 2, 0, 5}));
    device->Disconnect();
    // The close arrives as readable input. Without this wait Poll could run too early and still
    // count the connection as active.
    WaitForInput();
    // The listening socket drops the connection that the device closed; the link still holds it.
    listener.Poll();
    EXPECT_EQ(listener.ActiveConnections(), 0);
    EXPECT_TRUE(Exchange({1, 3, 0, 0x13, 0, 1}).empty());
    EXPECT_EQ(log.lines, Lines{"Посылка невозможна"});
    char buffer[4];
    // Starts at 1 so that the 0 expected below proves that the failing Receive sets the count.
    unsigned received = 1;
    EXPECT_FALSE(net->Receive(buffer, 4, &received));
    EXPECT_EQ(received, 0u);
}

// --- connecting and releasing -------------------------------------------------------------------

TEST_F(TcpLinkTest, ClientConnectsAndLogsItsAttempt) {
    OpenClient();
    const std::string target = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(log.lines, (Lines{"Attempt to connect " + target, "Connected..."}));
    EXPECT_NE(Tcp().Socket, nullptr);
}

TEST_F(TcpLinkTest, ClientReachesTheDeviceByHostName) {
    settings.PhoneOrHost = "localhost:" + std::to_string(server.Port());
    net = std::make_unique<AClient>(&settings, &log);
    ASSERT_NE(server.Accept(2000), nullptr);
    EXPECT_TRUE(log.Contains("Connected..."));
}

TEST_F(TcpLinkTest, RefusedConnectionGivesUpAfterItsSteps) {
    const std::uint16_t port = server.Port();
    server.StopListening();
    settings.Timeout = 2;
    settings.PhoneOrHost = "127.0.0.1:" + std::to_string(port);
    net = std::make_unique<AClient>(&settings, &log);
    // The final full stop tells two failures apart: this text without it means the steps ran out,
    // while an unusable address or an error during the attempt logs the text with it.
    EXPECT_EQ(log.lines, (Lines{"Attempt to connect 127.0.0.1:" + std::to_string(port),
                                "Connection is not established"}));
    // Messages are processed once after the socket is opened and after each of the 60 pauses.
    EXPECT_EQ(pump.pumps, 61);
    EXPECT_EQ(Tcp().Socket, nullptr);
    log.Clear();
    EXPECT_FALSE(net->SendFrame("\x01\x11", 2));
    EXPECT_EQ(log.lines, Lines{"Посылка невозможна"});
}

TEST_F(TcpLinkTest, ClientWithoutAnAddressIsNotConnected) {
    // In turn: a port that is no number, a host name with an empty part, no colon at all, and a
    // port above 65535. From the second round on, the exact log comparison also shows that
    // releasing an unconnected client logs nothing.
    for (const char* text : {"127.0.0.1:port", "bad..name:5002", "5002", "127.0.0.1:70000"}) {
        SCOPED_TRACE(text);
        log.Clear();
        settings.PhoneOrHost = text;
        net = std::make_unique<AClient>(&settings, &log);
        EXPECT_EQ(log.lines, (Lines{std::string("Attempt to connect ") + text,
                                    "Connection is not established."}));
        EXPECT_EQ(Tcp().Socket, nullptr);
    }
}

TEST_F(TcpLinkTest, ErrorWhileMessagesAreProcessedEndsTheAttempt) {
    settings.PhoneOrHost = "127.0.0.1:" + std::to_string(server.Port());
    // The constructor must swallow this exception and end up without a socket. The former hook
    // returns straight afterwards, so that later waits do not throw as well.
    const auto old = platform::SetProcessMessagesHook([] { throw std::runtime_error("socket"); });
    net = std::make_unique<AClient>(&settings, &log);
    platform::SetProcessMessagesHook(old);
    EXPECT_EQ(log.lines.back(), "Connection is not established.");
    EXPECT_EQ(Tcp().Socket, nullptr);
}

TEST_F(TcpLinkTest, ReleasingTheClientClosesTheConnection) {
    OpenClient();
    // Drops what connecting recorded, leaving the pauses of the release alone.
    hooks.events.clear();
    net.reset();
    EXPECT_EQ(log.lines.back(), "Connection is closing");
    EXPECT_EQ(hooks.events, (Lines{"sleep 3000", "sleep 100", "sleep 100"}));
    // The device sees the connection end.
    pollfd p{peer->Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 2000), 1);
}

TEST_F(TcpLinkTest, ReleasingTheServerLeavesTheConnectionWithTheListener) {
    OpenServer();
    net.reset();
    // Poll drops connections that have closed, so a count of 1 after it shows that the released
    // link left this one open.
    listener.Poll();
    ASSERT_EQ(listener.ActiveConnections(), 1);
    EXPECT_TRUE(listener.Connection(0)->IsActive());
    // A new link over the same connection still reaches the device.
    peer->Slave().SetRegister(0x13, 5);
    net = std::make_unique<AServer>(&listener, &settings, &log);
    EXPECT_EQ(Exchange({1, 3, 0, 0x13, 0, 1}), (Bytes{1, 3, 2, 0, 5}));
}

TEST_F(TcpLinkTest, ServerWithoutAConnectionFailsEveryRequest) {
    ASSERT_TRUE(listener.Open(0));
    net = std::make_unique<AServer>(&listener, &settings, &log);
    EXPECT_TRUE(Exchange({1, 17}).empty());
    EXPECT_EQ(log.lines, Lines{"Посылка невозможна"});
}

TEST_F(TcpLinkTest, ServerBuiltWhileTheInterfaceIsSerialAlsoOpensThePort) {
    sim::Pty pty;
    // Set before OpenServer because the constructor acts on it. The exchange below is still
    // answered by the TCP peer, so the opened port does not take over the traffic.
    settings.Interface = InterfaceRS232;
    settings.PortName = pty.SlavePath();
    OpenServer();
    EXPECT_EQ(log.lines, Lines{"COM порт инициализирован успешно"});
    peer->Slave().SetRegister(0x13, 5);
    EXPECT_EQ(Exchange({1, 3, 0, 0x13, 0, 1}), (Bytes{1, 3, 2, 0, 5}));
}

}  // namespace
