#pragma once
// A non-blocking IPv4 TCP connection: the client socket the window connects to a device, or a
// connection the listening socket accepted. Every call returns at once; waits are the caller's
// (WaitReadable / WaitWritable bound them). Sending never raises SIGPIPE: a peer that has gone
// away makes the send fail.
//
// A connect that fails and a connection that breaks are reported with an error code in the
// numbering the window's socket event knows (10061 refused, 10060 timed out, 10054 reset,
// 11001 host not found, ...); a system error without such a number keeps its own errno, which
// lies below all of them. A peer that closes the connection in order is no error.

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

class TcpSocket {
public:
    enum class State { Idle, Connecting, Connected, Closed };

    static constexpr int ErrorTimedOut = 10060;
    static constexpr int ErrorRefused = 10061;
    static constexpr int ErrorReset = 10054;
    static constexpr int ErrorHostNotFound = 11001;

    TcpSocket() = default;
    // Takes over a connected descriptor (an accepted connection) and makes it non-blocking.
    explicit TcpSocket(int fd);
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Where Open connects to: a numeric IPv4 address or a host name, and a port.
    void SetAddress(const std::string& host, std::uint16_t port);
    const std::string& Host() const { return host_; }
    std::uint16_t Port() const { return port_; }

    // Starts connecting without waiting for the connection. False when the host does not
    // resolve or no socket can be had. A connection refused at once is not an error here: the
    // socket is closed and never becomes active, as with a refusal that comes later.
    bool Open();
    // True once the connection is up; completes a pending connect (a refused or failed one
    // leaves the socket closed).
    bool IsActive();
    // Closes the connection; harmless in any state.
    void Close();

    // Bytes the connection took (possibly fewer than count), -1 when it took none: its buffer is
    // full, or the connection failed (the socket is then closed).
    int SendBuf(const void* data, int count);
    // Bytes read (at most count); 0 when nothing is waiting; -1 when the connection failed or
    // the peer closed it (the socket is then closed; bytes that came before are read first).
    int ReceiveBuf(void* buffer, int count);
    // Throws away every byte waiting to be read; a closed connection closes the socket.
    void DiscardInput();

    // Wait at most ms for something to read (or room to write, or a pending connect to end).
    // True when the socket is ready, or has failed, so that the next call sees it at once; false
    // after the wait, and at once when there is no connection to wait on.
    bool WaitReadable(unsigned ms);
    bool WaitWritable(unsigned ms);

    State GetState() const { return state_; }
    bool IsClosed() const { return state_ == State::Closed || state_ == State::Idle; }
    // The peer's numeric address, empty without a connection.
    std::string RemoteAddress() const;
    int Fd() const { return fd_; }

    // Called once for every failure, on the thread whose call met it, after the socket has
    // closed; the handler may use or reopen the socket.
    std::function<void(int errorCode)> OnError;
    // The code of the last failure since Open, 0 when there was none.
    int LastError() const { return lastError_; }
    // The system's text for an error code (without the code).
    static std::string ErrorText(int errorCode);

private:
    bool Wait(short events, unsigned ms);
    void Fail();
    // Closes the socket and reports the failure.
    void Fail(int errorCode);

    std::string host_;
    std::uint16_t port_ = 0;
    int fd_ = -1;
    State state_ = State::Idle;
    int lastError_ = 0;
};

}  // namespace platform
