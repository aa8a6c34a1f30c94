#include "link/AServer.h"

AServer::AServer(platform::TcpListener* listener, ACOMSet* settings, ALogSink* log)
    : ATcp(settings, log) {
    if (listener && listener->ActiveConnections() > 0) {
        auto connection = listener->Connection(0);
        if (connection && connection->IsActive()) {
            Socket = std::move(connection);
        }
    }
}

// The connection is not closed: it stays with the listening socket.
AServer::~AServer() = default;
