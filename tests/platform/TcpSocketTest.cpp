// The non-blocking TCP sockets on loopback: connecting by address and by name, calls that never
// wait, a vanished peer, and the listening socket's list of connections.

#include <gtest/gtest.h>
#include <signal.h>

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

TEST(TcpSocketTest, SendingToAVanishedPeerFailsWithoutASignal) {
    // Left at its default, a SIGPIPE would end the whole test program.
    struct sigaction old {};
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &byDefault, &old);

    Pair pair;
    pair.server->Close();
    std::vector<char> block(64 * 1024, 'x');
    int result = 0;
    for (int i = 0; i < 200 && result != -1; ++i) {
        result = pair.client.SendBuf(block.data(), static_cast<int>(block.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(pair.client.IsClosed());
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
