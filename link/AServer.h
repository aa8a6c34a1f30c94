#pragma once
// The TCP server link: a connection that the device opened to the program's listening socket.

#include "link/ATcp.h"
#include "platform/TcpListener.h"

class AServer : public ATcp {
public:
    // Takes the listening socket's first connection when it is connected. The link holds the
    // connection itself, so a peer's disconnect makes its exchanges fail and nothing else.
    AServer(platform::TcpListener* listener, ACOMSet* settings, ALogSink* log);
    ~AServer() override;
};
