#pragma once
// A non-blocking IPv4 listening socket that keeps the connections it accepted, as the window's
// server socket does. A connection whose peer has gone away is dropped from the list and
// closed; whoever still holds it sees its sends and receives fail.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/TcpSocket.h"

namespace platform {

class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Listens on every IPv4 address at port (0 picks a free port, see Port). False when the
    // port cannot be taken.
    bool Open(std::uint16_t port);
    // Stops listening and closes every connection it holds.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    std::uint16_t Port() const { return port_; }
    int Fd() const { return fd_; }

    // Accepts every connection that is waiting and drops those whose peers have closed them
    // (their count goes to dropped). Returns the connections newly accepted, oldest first. The
    // window calls it when the listening descriptor or a connection becomes readable.
    std::vector<std::shared_ptr<TcpSocket>> Poll(int* dropped = nullptr);
    // Waits at most ms for a connection to come in.
    bool WaitPending(unsigned ms);

    int ActiveConnections() const { return static_cast<int>(connections_.size()); }
    std::shared_ptr<TcpSocket> Connection(int index) const;

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<std::shared_ptr<TcpSocket>> connections_;
};

}  // namespace platform
