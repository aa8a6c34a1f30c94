#pragma once
// The TCP client link: connects a client socket to the device and waits for the connection.

#include <memory>

#include "link/ATcp.h"

class AClient : public ATcp {
public:
    // Connects the given client socket, whose address and port the caller has set (the window
    // hands over its own socket).
    AClient(std::shared_ptr<platform::TcpSocket> socket, ACOMSet* settings, ALogSink* log);
    // Connects a socket of its own to the host and port parts of the settings' host text.
    AClient(ACOMSet* settings, ALogSink* log);
    ~AClient() override;

private:
    void Connect(std::shared_ptr<platform::TcpSocket> socket);
};
