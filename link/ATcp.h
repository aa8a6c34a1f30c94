#pragma once
// The TCP links: the same RTU or ASCII frames as on the serial line, as plain bytes in a TCP
// stream. AClient connects to the device; AServer takes a connection the device opened to the
// program's listening socket. Their waits pause in steps and let the window process pending
// messages after every pause, so the window stays alive while a device is slow.

#include <memory>

#include "link/ANet.h"
#include "platform/TcpSocket.h"

class ATcp : public ANet {
public:
    ~ATcp() override;

    // Drops whatever input is pending (a late answer to an earlier request), then sends every
    // byte within the send budget; false unless all of them went out.
    bool Send(const char* data, int count, unsigned* sent) override;
    // Collects until count bytes have come or the receive budget is used; false when nothing
    // came or there is no connection.
    bool Receive(char* buffer, int count, unsigned* received) override;

    // The connection, null when there is none. Shared, so that it stays valid for this link
    // whatever the socket that made it does with it.
    std::shared_ptr<platform::TcpSocket> Socket;

protected:
    ATcp(ACOMSet* settings, ALogSink* log);

    int ReadLateInput(char* buffer, int count, unsigned waitMs) override;

    enum class Ready { Read, Write };
    // One pause of a wait: at most ms, ending early once the socket is ready; then the pending
    // messages are processed.
    static void Pause(const std::shared_ptr<platform::TcpSocket>& socket, Ready what, unsigned ms);
    int Steps(int perSecond) const;
};
