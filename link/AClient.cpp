/*
 * Makes one attempt to bring up a TCP connection while the object is being constructed, and takes
 * it down on destruction. Both constructors end in the same connecting routine, which opens the
 * socket and then polls it until it is active or the steps run out. A failed attempt is reported
 * through the log, and the socket is stored only on success.
 */
#include "link/AClient.h"

#include <exception>

#include "platform/Hooks.h"

namespace {

constexpr unsigned kConnectPauseMs = 100;
constexpr unsigned kClosingWaitMs = 3000;

}  // namespace

AClient::AClient(std::shared_ptr<platform::TcpSocket> socket, ACOMSet* settings, ALogSink* log)
    : ATcp(settings, log) {
    Connect(std::move(socket));
}

AClient::AClient(ACOMSet* settings, ALogSink* log) : ATcp(settings, log) {
    auto socket = std::make_shared<platform::TcpSocket>();
    const std::string portText = Settings->PortPart();
    int port = -1;
    try {
        std::size_t used = 0;
        port = std::stoi(portText, &used);
        // stoi stops at the first character that is no digit, so "502x" would pass as 502;
        // comparing the used length refuses it. Text without a number throws instead.
        if (used != portText.size()) {
            port = -1;
        }
    } catch (const std::exception&) {
        port = -1;
    }
    if (port < 0 || port > 65535) {
        // What the window's socket would refuse: no connection is attempted.
        Log("Attempt to connect " + Settings->PhoneOrHost);
        Log("Connection is not established.");
        return;
    }
    socket->SetAddress(Settings->HostPart(), static_cast<std::uint16_t>(port));
    Connect(std::move(socket));
}

void AClient::Connect(std::shared_ptr<platform::TcpSocket> socket) {
    if (!socket) {
        Log("Attempt to connect " + Settings->PhoneOrHost);
        Log("Connection is not established.");
        return;
    }
    // A socket handed over may still be in use from an earlier attempt; it is closed so that Open
    // starts a new connection.
    if (socket->GetState() == platform::TcpSocket::State::Connecting ||
        socket->GetState() == platform::TcpSocket::State::Connected) {
        socket->Close();
    }
    Log("Attempt to connect " + Settings->PhoneOrHost);
    try {
        if (!socket->Open()) {
            Log("Connection is not established.");
            return;
        }
        platform::ProcessMessages();
        const int steps = Steps(30);
        for (int step = 0; step < steps; ++step) {
            if (socket->IsActive()) {
                Log("Connected...");
                // The destructor closes and waits only when this is set, so a failed attempt costs
                // no closing pause.
                Socket = std::move(socket);
                return;
            }
            Pause(socket, Ready::Write, kConnectPauseMs);
        }
    } catch (...) {
        // Whatever a processed message throws ends the attempt, as an error of the socket does.
        Log("Connection is not established.");
        return;
    }
    Log("Connection is not established");
}

AClient::~AClient() {
    if (Socket) {
        Socket->Close();
        Log("Connection is closing");
        platform::Sleep(kClosingWaitMs);
    }
}
