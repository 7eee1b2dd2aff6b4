#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Fakes.h"
#include "protocol/Discovery.h"

namespace korvane {
namespace {

using testing::FakeClock;
using testing::RecordingSink;
using Texts = std::vector<std::u16string>;
using Calls = std::vector<std::string>;

constexpr ScrambleMask kMask = 0x5A;
// Among the later senders: a datagram too long to be an answer.
constexpr DeviceAddress kTooLong{0xFFFFFFFF};

class FakeDiscoverySocket final : public DiscoverySocket {
public:
    SocketLayerStart start = SocketLayerStart::Started;
    int openError = 0;     // nonzero: Open fails with it
    int bindError = 0;
    int failingSend = -1;  // 0-based send that fails
    int receiveError = 0;
    DeviceAddress sender{0xC800A8C0};  // 192.168.0.200
    std::vector<DeviceAddress> laterSenders;  // after the first answer; then a time-out
    FakeClock* clock = nullptr;               // advanced by each later receive, when given

    Calls calls;
    std::vector<std::vector<std::uint8_t>> sent;
    std::uint16_t boundPort = 0;
    std::uint16_t sentToPort = 0;
    int receiveLimitMs = 0;

    SocketLayerStart StartSocketLayer() override {
        calls.push_back("start");
        return start;
    }
    bool Open() override {
        calls.push_back("open");
        return Result(openError);
    }
    void AllowBroadcast() override { calls.push_back("broadcast"); }
    bool Bind(std::uint16_t port) override {
        calls.push_back("bind");
        boundPort = port;
        return Result(bindError);
    }
    bool SendBroadcast(const std::uint8_t* data, std::size_t bytes, std::uint16_t port) override {
        calls.push_back("send");
        sentToPort = port;
        const bool fails = int(sent.size()) == failingSend;
        sent.emplace_back(data, data + bytes);
        return Result(fails ? 101 : 0);
    }
    bool ReceiveFrom(std::uint8_t*, std::size_t capacity, WaitLimit limit,
                     DeviceAddress& from) override {
        calls.push_back("receive");
        receiveLimitMs = limit.Milliseconds();
        EXPECT_EQ(capacity, 1024u);
        if (receives++ > 0) {
            // Each later answer comes 100 ms after the one before.
            if (clock != nullptr) clock->now += std::min(100, limit.Milliseconds()) * 1000;
            if (laterSenders.empty() || limit.Milliseconds() < 100) return Result(110);
            from = laterSenders.front();
            laterSenders.erase(laterSenders.begin());
            return from.networkOrder == kTooLong.networkOrder ? Result(90) : true;
        }
        if (receiveError == 0) from = sender;
        return Result(receiveError);
    }
    int LastError() override { return m_lastError; }
    bool LastWasTooLong() override { return m_lastError == 90; }
    void Close() override { calls.push_back("close"); }

private:
    bool Result(int error) {
        // A later call must not disturb the code the failure left.
        if (error != 0) m_lastError = error;
        return error == 0;
    }
    int m_lastError = 0;
    int receives = 0;
};

TEST(Discovery, SendsThreeSearchMessagesThenTakesTheFirstSender) {
    FakeDiscoverySocket socket;
    FakeClock clock;
    clock.calls = &socket.calls;
    RecordingSink sink;
    DeviceAddress address;
    ASSERT_TRUE(DiscoverDevice(sink, socket, clock, kMask, address));

    EXPECT_EQ(address.networkOrder, socket.sender.networkOrder);
    EXPECT_EQ(sink.texts, (Texts{u"the client is start.\n"}));
    EXPECT_EQ(socket.calls, (Calls{"start", "open", "broadcast", "bind", "send", "send", "send",
                                   "receive", "close", "pause"}));
    EXPECT_EQ(socket.boundPort, 65535);
    EXPECT_EQ(socket.sentToPort, 64536);
    EXPECT_EQ(clock.sleptMs, 10);
    EXPECT_EQ(socket.receiveLimitMs, 3000);
    std::uint8_t expected[kSearchMessageBytes];
    BuildSearchMessage(expected, kMask);
    for (const auto& datagram : socket.sent) {
        EXPECT_EQ(datagram, std::vector<std::uint8_t>(expected, expected + sizeof expected));
    }
}

// Whoever else answered is counted, each host once, the chosen one never,
// and only within the time given; the choice itself stays the first answer.
TEST(Discovery, CountsTheOtherHostsThatAnsweredWithinTheListeningTime) {
    const DeviceAddress a{0xC800A8C0}, b{0xC900A8C0}, c{0xCA00A8C0};
    const struct {
        const char* name;
        std::vector<DeviceAddress> later;
        long listenMs;
        std::vector<std::uint32_t> others;
    } cases[] = {
        {"nobody else", {}, 1, {}},
        {"one more", {b}, 500, {b.networkOrder}},
        {"repeats count once", {a, b, b, c, a}, 1000, {b.networkOrder, c.networkOrder}},
        {"only within the time", {b, c}, 150, {b.networkOrder}},
        {"a datagram too long is passed over", {kTooLong, b}, 500, {b.networkOrder}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        FakeDiscoverySocket socket;
        FakeClock clock;
        socket.sender = a;
        socket.laterSenders = t.later;
        socket.clock = &clock;
        clock.calls = &socket.calls;
        OtherAnswers others(clock, WaitLimit(t.listenMs));
        RecordingSink sink;
        DeviceAddress address;
        ASSERT_TRUE(DiscoverDevice(sink, socket, clock, kMask, address, &others));
        EXPECT_EQ(address.networkOrder, a.networkOrder);
        ASSERT_EQ(others.count, t.others.size());
        for (std::size_t i = 0; i < t.others.size(); ++i) {
            EXPECT_EQ(others.others[i].networkOrder, t.others[i]);
        }
        EXPECT_EQ(socket.calls.back(), "pause") << "closed as always";
    }
}

TEST(Discovery, EachFailureShowsItsTextAndClosesWhatItOpened) {
    const struct {
        const char* name;
        void (*script)(FakeDiscoverySocket&);
        Texts texts;
        Calls calls;
    } cases[] = {
        {"layer does not start", [](FakeDiscoverySocket& s) { s.start = SocketLayerStart::Failed; },
         {u"WSAStartup Failed"}, {"start"}},
        {"wrong layer version", [](FakeDiscoverySocket& s) { s.start = SocketLayerStart::WrongVersion; },
         {u"WSACleanup"}, {"start"}},
        {"no socket", [](FakeDiscoverySocket& s) { s.openError = 10024; },
         {u"\"socket\" error! error code is 10024\n"}, {"start", "open"}},
        {"port taken", [](FakeDiscoverySocket& s) { s.bindError = 98; },
         {u"\"bind\" error! error code is 98\n"}, {"start", "open", "broadcast", "bind", "close"}},
        {"broadcast refused", [](FakeDiscoverySocket& s) { s.failingSend = 0; },
         {u"the client is start.\n", u"Send UDP Failed"},
         {"start", "open", "broadcast", "bind", "send", "close"}},
        {"third send fails", [](FakeDiscoverySocket& s) { s.failingSend = 2; },
         {u"the client is start.\n", u"Send UDP Failed"},
         {"start", "open", "broadcast", "bind", "send", "send", "send", "close"}},
        {"no answer in time", [](FakeDiscoverySocket& s) { s.receiveError = 10060; },
         {u"the client is start.\n", u"\"recvfrom\" error! error code is 10060\n"},
         {"start", "open", "broadcast", "bind", "send", "send", "send", "receive", "close"}},
        {"negative code", [](FakeDiscoverySocket& s) { s.receiveError = -7; },
         {u"the client is start.\n", u"\"recvfrom\" error! error code is -7\n"},
         {"start", "open", "broadcast", "bind", "send", "send", "send", "receive", "close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDiscoverySocket socket;
        c.script(socket);
        FakeClock clock;
        clock.calls = &socket.calls;
        RecordingSink sink;
        DeviceAddress address{0x01010101};
        EXPECT_FALSE(DiscoverDevice(sink, socket, clock, kMask, address));
        EXPECT_EQ(sink.texts, c.texts);
        EXPECT_EQ(socket.calls, c.calls);
        EXPECT_EQ(address.networkOrder, 0x01010101u);
    }
}

}  // namespace
}  // namespace korvane
