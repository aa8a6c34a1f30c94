/*
 * Drives one IPv4 stream connection over a non-blocking descriptor and turns system and lookup
 * errors into one set of codes. Open may leave a connect pending, and IsActive settles it later;
 * SendBuf, ReceiveBuf and DiscardInput begin with IsActive, so they settle it too. A failure with
 * a code goes through Fail(int), while an orderly end by the peer takes the silent Fail().
 * Descriptor, state and last code are shared by these methods without a lock, so calls on one
 * object must not overlap.
 */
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

// An interrupted call counts as one that would block: the connection is still good and the caller
// may simply try again.
bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// The system errors a connection meets, with the numbers the window's socket event uses for
// them.
struct SystemError {
    int error;
    int code;
};
// Searched in both directions: CodeOfError goes from errno to code, ErrorText from code back to
// errno. ECONNREFUSED becomes 10061, and 10061 gives the text of ECONNREFUSED.
constexpr SystemError kSystemErrors[] = {
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {ENOTSOCK, 10038},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {EOPNOTSUPP, 10045},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, TcpSocket::ErrorReset},
    {ENOBUFS, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {EPIPE, 10058},
    {ETIMEDOUT, TcpSocket::ErrorTimedOut},
    {ECONNREFUSED, TcpSocket::ErrorRefused},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
};

// Failures of the name lookup, after the system errors.
constexpr int kLookupRetry = 11002;
constexpr int kLookupFailed = 11003;

int CodeOfError(int error) {
    for (const SystemError& known : kSystemErrors) {
        if (known.error == error) {
            return known.code;
        }
    }
    return error;
}

int CodeOfLookup(int result) {
    switch (result) {
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
            return TcpSocket::ErrorHostNotFound;
        case EAI_AGAIN:
            return kLookupRetry;
        case EAI_SYSTEM:
            // With EAI_SYSTEM the lookup leaves its real cause in errno, so nothing may run
            // between getaddrinfo and this read that could change it.
            return CodeOfError(errno);
        default:
            return kLookupFailed;
    }
}

std::string SystemText(int error) {
    char buffer[256] = {};
    // The GNU form returns the text, which may or may not be the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

// The object owns fd from here on: when it cannot be made non-blocking, Fail closes it. No code is
// reported, as no handler can be set yet.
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
    lastError_ = 0;
    // No host is no address to connect to (not the local machine by default).
    if (host_.empty()) {
        Fail(ErrorHostNotFound);
        return false;
    }
    const int lookup = getaddrinfo(host_.c_str(), service.c_str(), &hints, &found);
    if (lookup != 0 || !found) {
        Fail(lookup != 0 ? CodeOfLookup(lookup) : ErrorHostNotFound);
        return false;
    }
    sockaddr_in address{};
    // The address is copied out because freeaddrinfo releases the whole result list. Only the
    // first address found is tried.
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);

    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        Fail(CodeOfError(errno));
        return false;
    }
    NoDelay(fd_);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        state_ = State::Connected;
        return true;
    }
    const int error = errno;
    // A connect interrupted by a signal goes on in the background, so EINTR is handled as pending,
    // just like EINPROGRESS.
    if (error == EINPROGRESS || error == EINTR) {
        state_ = State::Connecting;
        return true;
    }
    // Refused at once (a local port nobody listens on): the attempt was made and shows as a
    // connection that never comes up, as one refused later does.
    Fail(CodeOfError(error));
    return true;
}

bool TcpSocket::IsActive() {
    if (state_ == State::Connecting) {
        // A zero timeout only asks whether the connect has ended. Writability alone does not mean
        // success, as a refused connect also makes poll return; SO_ERROR tells the two apart.
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 0) > 0) {
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
            if (error == 0) {
                state_ = State::Connected;
            } else {
                Fail(CodeOfError(error));
            }
        }
    }
    // Read afresh after Fail, whose handler may have opened the socket again.
    return state_ == State::Connected;
}

void TcpSocket::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // A socket that was never opened stays Idle; any other state ends as Closed.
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

// The order matters to the handler: it finds the descriptor closed and LastError set, and may call
// Open. Nothing touches the members after it returns, so a reopened socket keeps its new state.
void TcpSocket::Fail(int errorCode) {
    Fail();
    lastError_ = errorCode;
    // A copy, so that a handler that replaces the handler does not pull it from under itself.
    if (const std::function<void(int)> handler = OnError) {
        handler(errorCode);
    }
}

std::string TcpSocket::ErrorText(int errorCode) {
    // The three lookup codes are not in the table and have no errno, so their texts come from
    // gai_strerror.
    if (errorCode == ErrorHostNotFound) {
        return gai_strerror(EAI_NONAME);
    }
    if (errorCode == kLookupRetry) {
        return gai_strerror(EAI_AGAIN);
    }
    if (errorCode == kLookupFailed) {
        return gai_strerror(EAI_FAIL);
    }
    for (const SystemError& known : kSystemErrors) {
        if (known.code == errorCode) {
            return SystemText(known.error);
        }
    }
    return SystemText(errorCode);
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
    // Saved at once, since later calls, such as the close inside Fail, may change errno.
    const int error = errno;
    if (!WouldBlock(error)) {
        Fail(CodeOfError(error));
    }
    return -1;
}

int TcpSocket::ReceiveBuf(void* buffer, int count) {
    if (!IsActive() || count < 0) {
        return -1;
    }
    // Answered before recv, where a result of 0 would be taken for the peer's close.
    if (count == 0) {
        return 0;
    }
    const ssize_t n = ::recv(fd_, buffer, static_cast<std::size_t>(count), MSG_DONTWAIT);
    if (n > 0) {
        return static_cast<int>(n);
    }
    if (n == 0) {
        // The peer closed the connection in order.
        Fail();
        return -1;
    }
    const int error = errno;
    if (WouldBlock(error)) {
        return 0;
    }
    Fail(CodeOfError(error));
    return -1;
}

void TcpSocket::DiscardInput() {
    char scratch[4096];
    while (IsActive()) {
        const int n = ReceiveBuf(scratch, sizeof scratch);
        // Zero means that nothing more is waiting, -1 that the connection ended. With 10000 bytes
        // waiting, full reads return 4096, 4096 and 1808, and the fourth returns 0.
        if (n <= 0) {
            return;
        }
    }
}

bool TcpSocket::Wait(short events, unsigned ms) {
    // poll ignores a negative descriptor and would sit out the whole time. A pending connect
    // passes this check, so its end can be waited for.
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
