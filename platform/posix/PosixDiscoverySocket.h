#pragma once

#include "platform/DiscoverySocket.h"

namespace korvane::posix {

class PosixDiscoverySocket final : public DiscoverySocket {
public:
    PosixDiscoverySocket() = default;
    PosixDiscoverySocket(const PosixDiscoverySocket&) = delete;
    PosixDiscoverySocket& operator=(const PosixDiscoverySocket&) = delete;
    ~PosixDiscoverySocket() { Close(); }

    SocketLayerStart StartSocketLayer() override { return SocketLayerStart::Started; }
    bool Open() override;
    void AllowBroadcast() override;
    bool Bind(std::uint16_t localPort) override;
    bool SendBroadcast(const std::uint8_t* data, std::size_t bytes, std::uint16_t port) override;
    bool ReceiveFrom(std::uint8_t* into, std::size_t capacity, WaitLimit limit,
                     DeviceAddress& sender) override;
    int LastError() override { return m_lastError; }
    void Close() override;
    void Pause(int ms) override;

private:
    bool Fail();

    int m_fd = -1;
    int m_lastError = 0;
};

}  // namespace korvane::posix
