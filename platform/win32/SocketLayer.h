#pragma once

#include <winsock2.h>

#include "platform/DiscoverySocket.h"

namespace korvane::win32 {

// The socket layer as one socket object needs it: started by its first use,
// and released when the object goes. Every socket holds one, so the layer's
// own count of starts stays balanced however many runs a process makes.
class SocketLayer {
public:
    SocketLayer() = default;
    SocketLayer(const SocketLayer&) = delete;
    SocketLayer& operator=(const SocketLayer&) = delete;
    ~SocketLayer() {
        if (m_started) WSACleanup();
    }

    // Started once the layer runs in exactly `version`; a layer that came up
    // in another version is released again at once.
    SocketLayerStart Start(WORD version) {
        if (m_started) return SocketLayerStart::Started;
        WSADATA data;
        if (WSAStartup(version, &data) != 0) return SocketLayerStart::Failed;
        if (data.wVersion != version) {
            WSACleanup();
            return SocketLayerStart::WrongVersion;
        }
        m_started = true;
        return SocketLayerStart::Started;
    }

private:
    bool m_started = false;
};

}  // namespace korvane::win32
