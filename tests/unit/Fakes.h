// Scripted stand-ins for the platform, recording what the core asked of them.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DeviceSocket.h"
#include "platform/DiscoverySocket.h"
#include "platform/FirmwareFile.h"
#include "protocol/BlockFrame.h"
#include "update/RunStatus.h"

namespace korvane::testing {

// Every text and fact of a run, kept.
class RecordingStatus final : public RunStatus {
public:
    void OnText(const char16_t* text) override { texts.emplace_back(text); }
    void OnProgress(const char16_t* text, std::uint32_t acknowledged, std::uint32_t total) override {
        texts.emplace_back(text);
        accepted.push_back(acknowledged);
        acceptedTotal = total;
    }
    void OnConnected() override { connectedAt = texts.size(); }
    void OnImage(const ImageFacts& facts) override {
        events.push_back("image");
        image = facts;
    }
    void OnSearched(const SearchAnswers& answers, bool wasRefused) override {
        events.push_back("searched");
        for (std::size_t i = 0; i < answers.Kept(); ++i) answered.push_back(answers[i].address);
        refused = wasRefused;
    }
    void OnSearchFailed(SearchStep step) override { searchFailedAt = step; }
    void OnDevice(DeviceAddress address, HowFound how) override {
        events.push_back("device");
        device = address;
        found = how;
    }
    void OnOutcome(const RunOutcome& result) override {
        events.push_back("outcome");
        outcome = result;
        lastText = result.lastText ? result.lastText : u"";
        outcome.lastText = nullptr;  // valid during the call only
    }

    std::vector<std::u16string> texts;
    std::size_t connectedAt = SIZE_MAX;  // the index of the first text after the connection
    std::vector<std::string> events;
    std::optional<SearchStep> searchFailedAt;
    ImageFacts image{};
    std::vector<DeviceAddress> answered;
    bool refused = false;
    DeviceAddress device{};
    HowFound found{};
    std::vector<std::uint32_t> accepted;
    std::uint32_t acceptedTotal = 0;
    RunOutcome outcome{};
    std::u16string lastText;
};

class FakeFile final : public FirmwareFile {
public:
    bool opens = true;
    bool lengthKnown = true;
    std::vector<std::uint8_t> content;
    std::uint64_t reportedLength = UINT64_MAX;  // UINT64_MAX: the content's size
    long readResult = -2;                       // -2: read what is asked for
    bool isOpen = false;
    std::string openedPath;
    std::uint32_t askedToRead = 0;
    std::function<void()> afterRead;  // called once the content is copied

    bool Open(const NativePathChar* path) override {
        openedPath = path;
        return isOpen = opens;
    }
    bool Length(std::uint64_t& bytes) override {
        bytes = reportedLength == UINT64_MAX ? content.size() : reportedLength;
        return lengthKnown;
    }
    long Read(std::uint8_t* into, std::uint32_t count) override {
        askedToRead = count;
        if (readResult != -2) return readResult;
        const std::uint32_t n = count < content.size() ? count : std::uint32_t(content.size());
        std::memcpy(into, content.data(), n);
        if (afterRead) afterRead();
        return long(n);
    }
    void Close() override { isOpen = false; }
};

// Time that passes only when a fake, or a sleep, says so.
class FakeClock final : public Clock {
public:
    std::int64_t now = 1000000;
    long sleptMs = 0;
    std::vector<std::string>* calls = nullptr;  // given: each sleep is logged there as "pause"
    std::int64_t NowMicroseconds() override { return now; }
    void Sleep(long milliseconds) override {
        sleptMs += milliseconds;
        now += milliseconds * 1000LL;
        if (calls != nullptr) calls->push_back("pause");
    }
};

// One scripted answer; blocks without a script get a good 84-byte answer.
struct ScriptedReply {
    long count;           // what the one receive returns (-1: error or time-out)
    bool goodToken = true;
    std::int64_t takesMicroseconds = 0;
};

class FakeDeviceSocket final : public DeviceSocket {
public:
    FakeDeviceSocket(const AckToken& token, FakeClock& clock) : m_clock(clock) {
        std::memcpy(m_token, token, sizeof m_token);
    }

    bool creates = true;
    ConnectResult connects = ConnectResult::Connected;
    std::map<std::size_t, ScriptedReply> replies;  // by 0-based block
    std::size_t failingSend = SIZE_MAX;            // 0-based block whose send fails
    std::size_t inputBeforeSend = SIZE_MAX;        // 0-based block before which input waits
    bool inputAfterLast = false;                   // an answer arrives after the last one
    std::size_t blocks = 0;                        // with inputAfterLast: how many the image has
    int trailingLimitMs = 0;                       // the wait given to InputArrives
    std::function<void(std::size_t block)> awaiting;  // called as each block's answer is awaited

    std::vector<std::string> calls;
    std::vector<std::vector<std::uint8_t>> sent;
    DeviceAddress connectedTo{};
    std::uint16_t connectedPort = 0;
    bool holdsSocket = false;

    bool Create() override {
        calls.push_back("create");
        return holdsSocket = creates;
    }
    ConnectResult Connect(DeviceAddress address, std::uint16_t port, WaitLimit) override {
        calls.push_back("connect");
        connectedTo = address;
        connectedPort = port;
        return holdsSocket ? connects : ConnectResult::Failed;
    }
    bool Send(const std::uint8_t* data, std::size_t bytes, WaitLimit) override {
        calls.push_back("send");
        sent.emplace_back(data, data + bytes);
        return sent.size() - 1 != failingSend;
    }
    long Receive(std::uint8_t* into, std::size_t capacity, WaitLimit) override {
        calls.push_back("receive");
        const std::size_t block = sent.size() - 1;
        if (awaiting) awaiting(block);
        ScriptedReply reply{long(kBlockReplyBytes)};
        if (auto it = replies.find(block); it != replies.end()) reply = it->second;
        m_clock.now += reply.takesMicroseconds;
        if (reply.count <= 0) return reply.count;
        std::memset(into, 0, capacity);
        std::memcpy(into + kBlockReplyBytes - kAckTokenBytes, m_token, kAckTokenBytes);
        if (!reply.goodToken) into[kBlockReplyBytes - 1] ^= 0xFF;
        return reply.count;
    }
    bool HasInput() override {
        calls.push_back("has input");
        return sent.size() == inputBeforeSend;
    }
    bool InputArrives(WaitLimit limit) override {
        calls.push_back("input arrives");
        trailingLimitMs = limit.Milliseconds();
        return sent.size() == inputBeforeSend || (inputAfterLast && receivedAll());
    }
    void Close() override {
        calls.push_back("close");
        holdsSocket = false;
    }

private:
    bool receivedAll() const { return sent.size() == blocks; }

    FakeClock& m_clock;
    AckToken m_token;
};

}  // namespace korvane::testing
