// The non-blocking TCP sockets on loopback: connecting by address and by name, calls that never
// wait, a vanished peer, the errors of failed and broken connections, and the listening socket's
// list of connections.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/TcpListener.h"
#include "platform/TcpSocket.h"

namespace {

using platform::TcpListener;
using platform::TcpSocket;

// A client socket connected to a listener, with the listener's end of the connection.
struct Pair {
    explicit Pair(const std::string& host = "127.0.0.1") {
        EXPECT_TRUE(listener.Open(0));
        client.SetAddress(host, listener.Port());
        EXPECT_TRUE(client.Open());
        EXPECT_TRUE(listener.WaitPending(2000));
        const auto accepted = listener.Poll();
        EXPECT_EQ(accepted.size(), 1u);
        if (!accepted.empty()) {
            server = accepted[0];
        }
        EXPECT_TRUE(client.WaitWritable(2000));
        EXPECT_TRUE(client.IsActive());
    }

    TcpListener listener;
    TcpSocket client;
    std::shared_ptr<TcpSocket> server;
};

// The codes a socket reported through its error handler.
std::vector<int>& WatchErrors(TcpSocket& socket, std::vector<int>& codes) {
    socket.OnError = [&codes](int code) { codes.push_back(code); };
    return codes;
}

std::uint16_t ClosedPort() {
    TcpListener listener;
    EXPECT_TRUE(listener.Open(0));
    const std::uint16_t port = listener.Port();
    listener.Close();
    return port;
}

TEST(TcpSocketTest, ConnectsByNumericAddressAndByHostName) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        Pair pair(host);
        ASSERT_NE(pair.server, nullptr);
        EXPECT_EQ(pair.server->RemoteAddress(), "127.0.0.1");
        EXPECT_EQ(pair.client.SendBuf("ping", 4), 4);
        ASSERT_TRUE(pair.server->WaitReadable(2000));
        char text[8] = {};
        EXPECT_EQ(pair.server->ReceiveBuf(text, sizeof text), 4);
        EXPECT_STREQ(text, "ping");
    }
}

TEST(TcpSocketTest, ReceiveWithNothingWaitingReturnsAtOnce) {
    Pair pair;
    char byte;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pair.client.ReceiveBuf(&byte, 1), 0);
    EXPECT_FALSE(pair.client.WaitReadable(20));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(pair.client.IsActive());
}

TEST(TcpSocketTest, MalformedHostIsRefusedAndRefusedConnectionNeverBecomesActive) {
    TcpSocket unknown;
    // A malformed name is refused without asking any name server.
    unknown.SetAddress("bad..name", 5002);
    EXPECT_FALSE(unknown.Open());
    EXPECT_FALSE(unknown.IsActive());

    TcpListener listener;
    ASSERT_TRUE(listener.Open(0));
    const std::uint16_t port = listener.Port();
    listener.Close();
    TcpSocket refused;
    refused.SetAddress("127.0.0.1", port);
    EXPECT_TRUE(refused.Open());
    refused.WaitWritable(2000);
    EXPECT_FALSE(refused.IsActive());
    EXPECT_TRUE(refused.IsClosed());
    EXPECT_EQ(refused.SendBuf("x", 1), -1);
}

TEST(TcpSocketTest, FailedConnectReportsItsCodeOnce) {
    const std::uint16_t closed = ClosedPort();
    struct Case {
        const char* host;
        std::uint16_t port;
        bool opens;  // the attempt was made; the failure comes with the connect
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"127.0.0.1", closed, true, TcpSocket::ErrorRefused, "Connection refused"},
        // Malformed names fail in the resolver itself, without asking any name server.
        {"bad..name", 5002, false, TcpSocket::ErrorHostNotFound, "Name or service not known"},
        {"", 5002, false, TcpSocket::ErrorHostNotFound, "Name or service not known"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        TcpSocket socket;
        std::vector<int> codes;
        WatchErrors(socket, codes);
        socket.SetAddress(c.host, c.port);
        EXPECT_EQ(socket.Open(), c.opens);
        socket.WaitWritable(2000);
        EXPECT_FALSE(socket.IsActive());
        EXPECT_FALSE(socket.IsActive());  // a failure is reported once, not at every look
        EXPECT_EQ(socket.SendBuf("x", 1), -1);
        EXPECT_EQ(codes, std::vector<int>{c.code});
        EXPECT_EQ(socket.LastError(), c.code);
        EXPECT_EQ(TcpSocket::ErrorText(c.code), c.text);
    }
}

TEST(TcpSocketTest, OpenStartsWithoutTheLastError) {
    TcpListener listener;
    ASSERT_TRUE(listener.Open(0));
    TcpSocket socket;
    socket.SetAddress("bad..name", listener.Port());
    EXPECT_FALSE(socket.Open());
    ASSERT_NE(socket.LastError(), 0);
    socket.SetAddress("127.0.0.1", listener.Port());
    EXPECT_TRUE(socket.Open());
    EXPECT_TRUE(socket.WaitWritable(2000));
    EXPECT_TRUE(socket.IsActive());
    EXPECT_EQ(socket.LastError(), 0);
}

TEST(TcpSocketTest, ResetConnectionIsReportedAndOrderlyCloseIsNot) {
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        Pair pair;
        ASSERT_NE(pair.server, nullptr);
        std::vector<int> codes;
        WatchErrors(pair.client, codes);
        if (reset) {
            // Closing with a zero linger sends a reset instead of the end of the stream.
            const linger abort{1, 0};
            ASSERT_EQ(setsockopt(pair.server->Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort),
                      0);
        }
        pair.server->Close();
        ASSERT_TRUE(pair.client.WaitReadable(2000));
        char byte;
        EXPECT_EQ(pair.client.ReceiveBuf(&byte, 1), -1);
        EXPECT_TRUE(pair.client.IsClosed());
        EXPECT_EQ(pair.client.SendBuf("x", 1), -1);
        EXPECT_EQ(codes, reset ? std::vector<int>{TcpSocket::ErrorReset} : std::vector<int>{});
        EXPECT_EQ(pair.client.LastError(), reset ? TcpSocket::ErrorReset : 0);
    }
}

TEST(TcpSocketTest, SendingToAVanishedPeerFailsWithoutASignal) {
    // Left at its default, a SIGPIPE would end the whole test program.
    struct sigaction old {};
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &byDefault, &old);

    Pair pair;
    std::vector<int> codes;
    WatchErrors(pair.client, codes);
    pair.server->Close();
    std::vector<char> block(64 * 1024, 'x');
    int result = 0;
    for (int i = 0; i < 200 && result != -1; ++i) {
        result = pair.client.SendBuf(block.data(), static_cast<int>(block.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(pair.client.IsClosed());
    // A broken connection, whether the system calls it a reset or a broken pipe: one report.
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(pair.client.LastError(), codes[0]);
    EXPECT_NE(codes[0], 0);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(TcpSocketTest, PeersCloseIsSeenAfterWhatItSent) {
    Pair pair;
    EXPECT_EQ(pair.server->SendBuf("ab", 2), 2);
    pair.server->Close();
    ASSERT_TRUE(pair.client.WaitReadable(2000));
    char text[4] = {};
    EXPECT_EQ(pair.client.ReceiveBuf(text, sizeof text), 2);
    EXPECT_EQ(pair.client.ReceiveBuf(text, sizeof text), -1);
    EXPECT_TRUE(pair.client.IsClosed());
    // Nothing to wait on any more: no wait.
    EXPECT_FALSE(pair.client.WaitReadable(5000));
}

TEST(TcpSocketTest, DiscardInputDropsOnlyWhatHasCome) {
    Pair pair;
    EXPECT_EQ(pair.server->SendBuf("stale", 5), 5);
    ASSERT_TRUE(pair.client.WaitReadable(2000));
    pair.client.DiscardInput();
    char text[8] = {};
    EXPECT_EQ(pair.client.ReceiveBuf(text, sizeof text), 0);
    EXPECT_EQ(pair.server->SendBuf("fresh", 5), 5);
    ASSERT_TRUE(pair.client.WaitReadable(2000));
    EXPECT_EQ(pair.client.ReceiveBuf(text, sizeof text), 5);
    EXPECT_STREQ(text, "fresh");
}

TEST(TcpListenerTest, DropsConnectionsWhosePeersHaveGoneButKeepsThemValidForTheirHolders) {
    Pair pair;
    std::shared_ptr<TcpSocket> held = pair.listener.Connection(0);
    ASSERT_EQ(held, pair.server);
    pair.server.reset();
    // Input that is waiting does not count as a close.
    EXPECT_EQ(pair.client.SendBuf("x", 1), 1);
    ASSERT_TRUE(held->WaitReadable(2000));
    pair.listener.Poll();
    EXPECT_EQ(pair.listener.ActiveConnections(), 1);
    char byte;
    EXPECT_EQ(held->ReceiveBuf(&byte, 1), 1);

    pair.client.Close();
    ASSERT_TRUE(held->WaitReadable(2000));
    int dropped = 0;
    EXPECT_TRUE(pair.listener.Poll(&dropped).empty());
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(pair.listener.ActiveConnections(), 0);
    EXPECT_EQ(pair.listener.Connection(0), nullptr);
    EXPECT_TRUE(held->IsClosed());
    EXPECT_EQ(held->SendBuf("x", 1), -1);
    EXPECT_EQ(held->ReceiveBuf(&byte, 1), -1);
}

}  // namespace
