#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

bool MakeNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Modbus requests and answers are small frames that wait for each other: sending each at once
// matters more than filling segments.
void NoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

TcpSocket::TcpSocket(int fd) : fd_(fd) {
    if (fd_ >= 0 && MakeNonBlocking(fd_)) {
        NoDelay(fd_);
        state_ = State::Connected;
    } else {
        Fail();
    }
}

TcpSocket::~TcpSocket() {
    Close();
}

void TcpSocket::SetAddress(const std::string& host, std::uint16_t port) {
    host_ = host;
    port_ = port;
}

bool TcpSocket::Open() {
    Close();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port_);
    // No host is no address to connect to (not the local machine by default).
    if (host_.empty() || getaddrinfo(host_.c_str(), service.c_str(), &hints, &found) != 0 ||
        !found) {
        state_ = State::Closed;
        return false;
    }
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);

    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        state_ = State::Closed;
        return false;
    }
    NoDelay(fd_);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        state_ = State::Connected;
        return true;
    }
    if (errno == EINPROGRESS || errno == EINTR) {
        state_ = State::Connecting;
        return true;
    }
    // Refused at once (a local port nobody listens on): the attempt was made and shows as a
    // connection that never comes up, as one refused later does.
    Fail();
    return true;
}

bool TcpSocket::IsActive() {
    if (state_ == State::Connecting) {
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 0) > 0) {
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                state_ = State::Connected;
            } else {
                Fail();
            }
        }
    }
    return state_ == State::Connected;
}

void TcpSocket::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (state_ != State::Idle) {
        state_ = State::Closed;
    }
}

void TcpSocket::Fail() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    state_ = State::Closed;
}

int TcpSocket::SendBuf(const void* data, int count) {
    if (!IsActive() || count < 0) {
        return -1;
    }
    const ssize_t n =
        ::send(fd_, data, static_cast<std::size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
        return static_cast<int>(n);
    }
    if (!WouldBlock(errno)) {
        Fail();
    }
    return -1;
}

int TcpSocket::ReceiveBuf(void* buffer, int count) {
    if (!IsActive() || count < 0) {
        return -1;
    }
    if (count == 0) {
        return 0;
    }
    const ssize_t n = ::recv(fd_, buffer, static_cast<std::size_t>(count), MSG_DONTWAIT);
    if (n > 0) {
        return static_cast<int>(n);
    }
    if (n < 0 && WouldBlock(errno)) {
        return 0;
    }
    // The peer closed the connection, or it failed.
    Fail();
    return -1;
}

void TcpSocket::DiscardInput() {
    char scratch[4096];
    while (IsActive()) {
        const int n = ReceiveBuf(scratch, sizeof scratch);
        if (n <= 0) {
            return;
        }
    }
}

bool TcpSocket::Wait(short events, unsigned ms) {
    if (fd_ < 0 || state_ == State::Closed || state_ == State::Idle) {
        return false;
    }
    pollfd p{fd_, events, 0};
    int result;
    do {
        result = poll(&p, 1, static_cast<int>(ms));
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

bool TcpSocket::WaitReadable(unsigned ms) {
    return Wait(POLLIN, ms);
}

bool TcpSocket::WaitWritable(unsigned ms) {
    return Wait(POLLOUT, ms);
}

std::string TcpSocket::RemoteAddress() const {
    if (fd_ < 0) {
        return {};
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

}  // namespace platform
