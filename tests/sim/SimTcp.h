#pragma once
// A simulated slave on loopback TCP, in the two roles a device can take: the server that the
// program's client link connects to, and the client that connects to the program's listening
// socket. The slave serves the connection's descriptor as it would a line.

#include <cstdint>
#include <memory>

#include "sim/SimSlave.h"

namespace sim {

// One connection and the slave serving it.
class SimTcpPeer {
public:
    SimTcpPeer(int fd, std::uint8_t address);
    ~SimTcpPeer();
    SimTcpPeer(const SimTcpPeer&) = delete;
    SimTcpPeer& operator=(const SimTcpPeer&) = delete;

    SimSlave& Slave() { return *slave_; }
    int Fd() const { return fd_; }
    // The device goes away: the slave stops and the connection is closed.
    void Disconnect();

private:
    int fd_;
    std::unique_ptr<SimSlave> slave_;
};

// Listens on a free loopback port; each connection that comes in gets a slave.
class SimTcpServer {
public:
    SimTcpServer();
    ~SimTcpServer();
    SimTcpServer(const SimTcpServer&) = delete;
    SimTcpServer& operator=(const SimTcpServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // Takes the connection that came in (waiting at most timeoutMs for it); null without one.
    SimTcpPeer* Accept(int timeoutMs, std::uint8_t address = 1);
    // Takes the connection that came in without a slave of its own, for a richer simulated
    // device to serve; the caller closes the descriptor. -1 without one.
    int AcceptConnection(int timeoutMs);
    // Stops listening, so that later connections are refused.
    void StopListening();

private:
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::unique_ptr<SimTcpPeer> peer_;
};

// Connects to a listening socket on the loopback address; null when that fails.
std::unique_ptr<SimTcpPeer> ConnectSimTcp(std::uint16_t port, std::uint8_t address = 1);

}  // namespace sim
