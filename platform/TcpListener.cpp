/*
 * Listens on one IPv4 port and shares ownership of each accepted connection with the caller. Poll
 * does the upkeep: it first removes connections that have ended, then accepts what is waiting, so
 * the list changes only there and in Close. Open begins with Close, so opening again also ends the
 * connections of the earlier port.
 */
#include "platform/TcpListener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

TcpListener::~TcpListener() {
    Close();
}

bool TcpListener::Open(std::uint16_t port) {
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return false;
    }
    // A port that a previous run left in TIME_WAIT can be listened on again at once.
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    // Taken from what getsockname wrote back, so that Open(0) yields the port the system picked
    // and not 0.
    port_ = ntohs(address.sin_port);
    return true;
}

void TcpListener::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    for (auto& connection : connections_) {
        connection->Close();
    }
    connections_.clear();
}

std::vector<std::shared_ptr<TcpSocket>> TcpListener::Poll(int* dropped) {
    // A peer that has closed shows as end of input once what it sent has been read; a peek
    // finds that without taking any of its bytes.
    const auto gone = std::erase_if(connections_, [](const std::shared_ptr<TcpSocket>& connection) {
        char byte;
        if (connection->IsClosed()) {
            return true;
        }
        // A single unread byte gives n = 1 and keeps the connection, even when the peer has
        // already closed its side.
        const ssize_t n = recv(connection->Fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            connection->Close();
            return true;
        }
        return false;
    });
    if (dropped) {
        *dropped = static_cast<int>(gone);
    }

    std::vector<std::shared_ptr<TcpSocket>> accepted;
    while (fd_ >= 0) {
        // The listening socket does not block, so an empty queue ends the loop with -1. On Linux
        // the accepted descriptor does not inherit that mode; the TcpSocket constructor sets it.
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            break;
        }
        auto connection = std::make_shared<TcpSocket>(fd);
        connections_.push_back(connection);
        accepted.push_back(connection);
    }
    return accepted;
}

bool TcpListener::WaitPending(unsigned ms) {
    if (fd_ < 0) {
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(ms)) > 0;
}

// An index holds only until the next Poll or Close, because removing a connection moves the later
// ones down.
std::shared_ptr<TcpSocket> TcpListener::Connection(int index) const {
    if (index < 0 || index >= ActiveConnections()) {
        return nullptr;
    }
    return connections_[static_cast<std::size_t>(index)];
}

}  // namespace platform
