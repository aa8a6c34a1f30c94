#include "link/ATcp.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/Hooks.h"

namespace {

constexpr unsigned kSendPauseMs = 100;
constexpr unsigned kReceivePauseMs = 10;

}  // namespace

ATcp::ATcp(ACOMSet* settings, ALogSink* log) : ANet(settings, log) {}

ATcp::~ATcp() = default;

int ATcp::Steps(int perSecond) const {
    // The time-out in use is at least 1 s (no step at all would mean no connection, no send, no
    // receive) and bounded, so the steps always fit.
    const long long steps = static_cast<long long>(Settings->TimeoutSeconds()) * perSecond;
    return static_cast<int>(std::min<long long>(steps, std::numeric_limits<int>::max()));
}

void ATcp::Pause(const std::shared_ptr<platform::TcpSocket>& socket, Ready what, unsigned ms) {
    // The socket is watched for the pause, so an answer that arrives is taken at once instead
    // of after the whole pause; what the watch did not cover (no socket to watch, or one that
    // failed at once) goes through the sleep hook.
    const auto start = std::chrono::steady_clock::now();
    bool ready = false;
    if (socket) {
        ready = what == Ready::Read ? socket->WaitReadable(ms) : socket->WaitWritable(ms);
    }
    if (!ready) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        if (waited < static_cast<long long>(ms)) {
            platform::Sleep(ms - static_cast<unsigned>(waited));
        }
    }
    platform::ProcessMessages();
}

bool ATcp::Send(const char* data, int count, unsigned* sent) {
    if (sent) {
        *sent = 0;
    }
    // A local reference keeps the connection for the whole send, whatever the messages
    // processed in its pauses do.
    const std::shared_ptr<platform::TcpSocket> socket = Socket;
    if (!socket || !socket->IsActive() || count < 0) {
        return false;
    }
    // The serial link purges its input before every write; here a late answer to an earlier
    // request is thrown away, or it would be taken for the answer to this one.
    socket->DiscardInput();

    const std::weak_ptr<void> alive = AliveToken();
    const int steps = Steps(100);
    int done = 0;
    for (int step = 0; step < steps; ++step) {
        if (done < count) {
            const int n = socket->SendBuf(data + done, count - done);
            if (n > 0) {
                done += n;
                if (sent) {
                    *sent = static_cast<unsigned>(done);
                }
            }
        }
        if (done == count) {
            return true;
        }
        if (socket->IsClosed()) {
            return false;
        }
        Pause(socket, Ready::Write, kSendPauseMs);
        if (alive.expired()) {
            return false;
        }
    }
    return false;
}

bool ATcp::Receive(char* buffer, int count, unsigned* received) {
    if (received) {
        *received = 0;
    }
    const std::shared_ptr<platform::TcpSocket> socket = Socket;
    if (!socket || !socket->IsActive() || count < 0) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    const std::weak_ptr<void> alive = AliveToken();
    const int steps = Steps(500);
    int got = 0;
    for (int step = 0; step < steps; ++step) {
        // Like the serial read, the receive goes on until the asked count is in: an answer split
        // across segments is still read whole, from the right offset.
        const int n = socket->ReceiveBuf(buffer + got, count - got);
        if (n > 0) {
            got += n;
            if (received) {
                *received = static_cast<unsigned>(got);
            }
            if (got == count) {
                return true;
            }
        } else if (n < 0) {
            // The peer closed the connection: what came before it is the answer.
            return got > 0;
        }
        Pause(socket, Ready::Read, kReceivePauseMs);
        if (alive.expired()) {
            return false;
        }
    }
    return got > 0;
}

int ATcp::ReadLateInput(char* buffer, int count, unsigned waitMs) {
    const std::shared_ptr<platform::TcpSocket> socket = Socket;
    if (!socket || !socket->IsActive() || count <= 0) {
        return -1;
    }
    int n = socket->ReceiveBuf(buffer, count);
    if (n == 0) {
        const std::weak_ptr<void> alive = AliveToken();
        Pause(socket, Ready::Read, waitMs);
        if (alive.expired()) {
            return -1;
        }
        n = socket->ReceiveBuf(buffer, count);
    }
    return n < 0 ? -1 : n;
}
