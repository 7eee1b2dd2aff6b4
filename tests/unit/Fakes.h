// Scripted stand-ins for the platform, recording what the core asked of them.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/DeviceSocket.h"
#include "platform/DiscoverySocket.h"
#include "platform/FirmwareFile.h"
#include "protocol/BlockFrame.h"
#include "update/StatusSink.h"

namespace korvane::testing {

class RecordingSink final : public StatusSink {
public:
    void SetStatus(const char16_t* text) override { texts.emplace_back(text); }
    std::vector<std::u16string> texts;
};

class FakeFile final : public FirmwareFile {
public:
    bool opens = true;
    std::vector<std::uint8_t> content;
    std::uint64_t reportedLength = UINT64_MAX;  // UINT64_MAX: the content's size
    long readResult = -2;                       // -2: read what is asked for
    bool isOpen = false;
    std::uint32_t askedToRead = 0;

    bool Open(const char16_t*) override { return isOpen = opens; }
    std::uint64_t Length() override {
        return reportedLength == UINT64_MAX ? content.size() : reportedLength;
    }
    long Read(std::uint8_t* into, std::uint32_t count) override {
        askedToRead = count;
        if (readResult != -2) return readResult;
        const std::uint32_t n = count < content.size() ? count : std::uint32_t(content.size());
        std::memcpy(into, content.data(), n);
        return long(n);
    }
    void Close() override { isOpen = false; }
};

// One scripted answer; blocks without a script get a good 84-byte answer.
struct ScriptedReply {
    long count;           // what the one receive returns (-1: error or time-out)
    bool goodToken = true;
};

class FakeDeviceSocket final : public DeviceSocket {
public:
    FakeDeviceSocket(const AckToken& token) { std::memcpy(m_token, token, sizeof m_token); }

    bool creates = true;
    bool connects = true;
    std::map<std::size_t, ScriptedReply> replies;  // by 0-based block

    std::vector<std::string> calls;
    std::vector<std::vector<std::uint8_t>> sent;
    DeviceAddress connectedTo{};
    std::uint16_t connectedPort = 0;
    bool holdsSocket = false;

    bool Create() override {
        calls.push_back("create");
        return holdsSocket = creates;
    }
    bool Connect(DeviceAddress address, std::uint16_t port, int) override {
        calls.push_back("connect");
        connectedTo = address;
        connectedPort = port;
        return holdsSocket && connects;
    }
    long Send(const std::uint8_t* data, std::size_t bytes, int) override {
        calls.push_back("send");
        sent.emplace_back(data, data + bytes);
        return long(bytes);
    }
    long Receive(std::uint8_t* into, std::size_t capacity, int) override {
        calls.push_back("receive");
        const std::size_t block = sent.size() - 1;
        ScriptedReply reply{long(kBlockReplyBytes)};
        if (auto it = replies.find(block); it != replies.end()) reply = it->second;
        if (reply.count <= 0) return reply.count;
        std::memset(into, 0, capacity);
        std::memcpy(into + kBlockReplyBytes - kAckTokenBytes, m_token, kAckTokenBytes);
        if (!reply.goodToken) into[kBlockReplyBytes - 1] ^= 0xFF;
        return reply.count;
    }
    void Close() override {
        calls.push_back("close");
        holdsSocket = false;
    }

private:
    AckToken m_token;
};

}  // namespace korvane::testing
