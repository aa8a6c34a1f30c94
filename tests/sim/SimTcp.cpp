/*
 * Runs a SimSlave over loopback TCP from either end of the connection. The server binds and
 * listens on construction; Accept then polls, accepts and wraps the descriptor in a SimTcpPeer
 * that the server keeps, while ConnectSimTcp dials out and hands its peer to the caller. A peer
 * owns its descriptor and the slave serving it.
 */
#include "sim/SimTcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace sim {

namespace {

// Pieces of an answer that a test sends apart must travel as segments of their own.
void NoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

SimTcpPeer::SimTcpPeer(int fd, std::uint8_t address)
    : fd_(fd), slave_(std::make_unique<SimSlave>(fd, address)) {}

SimTcpPeer::~SimTcpPeer() {
    Disconnect();
}

// The slave stops before the close, since its thread could otherwise use a descriptor number
// already given to another file. The slave object stays, so Slave() remains valid, and fd_ at -1
// makes a second call skip the close.
void SimTcpPeer::Disconnect() {
    if (slave_) {
        slave_->Stop();
    }
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
}

SimTcpServer::SimTcpServer() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system pick a free port; getsockname then writes the chosen one back into
    // address.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (listenFd_ < 0 ||
        bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 4) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no loopback port to listen on");
    }
    port_ = ntohs(address.sin_port);
}

SimTcpServer::~SimTcpServer() {
    peer_.reset();
    StopListening();
}

int SimTcpServer::AcceptConnection(int timeoutMs) {
    if (listenFd_ < 0) {
        return -1;
    }
    pollfd p{listenFd_, POLLIN, 0};
    // 0 is a time-out and -1 an error; both count as no connection.
    if (poll(&p, 1, timeoutMs) <= 0) {
        return -1;
    }
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        NoDelay(fd);
    }
    return fd;
}

SimTcpPeer* SimTcpServer::Accept(int timeoutMs, std::uint8_t address) {
    const int fd = AcceptConnection(timeoutMs);
    if (fd < 0) {
        return nullptr;
    }
    // Destroys the previous peer, so pointers from earlier Accept calls become invalid; a time-out
    // above leaves it serving.
    peer_ = std::make_unique<SimTcpPeer>(fd, address);
    return peer_.get();
}

void SimTcpServer::StopListening() {
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
}

std::unique_ptr<SimTcpPeer> ConnectSimTcp(std::uint16_t port, std::uint8_t address) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    const sockaddr_in target = Loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        return nullptr;
    }
    NoDelay(fd);
    return std::make_unique<SimTcpPeer>(fd, address);
}

}  // namespace sim
