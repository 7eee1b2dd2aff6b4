#pragma once

#include <cerrno>
#include <netinet/in.h>
#include <vector>

#include "platform/DiscoverySocket.h"
#include "platform/posix/Waits.h"

namespace korvane::posix {

class PosixDiscoverySocket final : public DiscoverySocket {
public:
    PosixDiscoverySocket() = default;
    PosixDiscoverySocket(const PosixDiscoverySocket&) = delete;
    PosixDiscoverySocket& operator=(const PosixDiscoverySocket&) = delete;
    ~PosixDiscoverySocket() { Close(); }

    // Once `stop` is requested, the wait for an answer ends.
    void StopWhen(StopFlag stop) { m_stop = stop; }
    // Where each search goes instead of 255.255.255.255, which leaves by one
    // interface only: a subnet's own broadcast address leaves by the
    // interface on that subnet, from that interface's address.
    void BroadcastTo(std::vector<in_addr> addresses) { m_targets = std::move(addresses); }

    SocketLayerStart StartSocketLayer() override { return SocketLayerStart::Started; }
    bool Open() override;
    void AllowBroadcast() override;
    bool Bind(std::uint16_t localPort) override;
    bool SendBroadcast(const std::uint8_t* data, std::size_t bytes, std::uint16_t port) override;
    bool ReceiveFrom(std::uint8_t* into, std::size_t capacity, WaitLimit limit,
                     DeviceAddress& sender) override;
    int LastError() override { return m_lastError; }
    bool LastWasTooLong() override { return m_lastError == EMSGSIZE; }
    std::size_t LastLength() override { return m_lastLength; }
    unsigned LastInterface() override { return m_lastInterface; }
    void Close() override;

private:
    bool Fail();

    int m_fd = -1;
    int m_lastError = 0;
    StopFlag m_stop = nullptr;
    std::vector<in_addr> m_targets;
    std::size_t m_lastLength = 0;
    unsigned m_lastInterface = 0;
};

}  // namespace korvane::posix
