/*
 * Checks device discovery over a scripted socket. DiscoveredAddress opens the socket, sends the
 * search message three times, takes the first sender and may listen on for others. Search lists
 * every answer with its interface, length and arrival time. FakeDiscoverySocket records each call
 * by name, answers first from a fixed sender and then from a queue, and moves a fake clock so
 * listening times can be traced. The tests cover call order, the texts shown, the answers kept,
 * and each failure with the step where it stopped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Fakes.h"
#include "protocol/Discovery.h"
#include "update/DiscoveredAddress.h"

namespace korvane {
namespace {

using testing::FakeClock;
using testing::RecordingStatus;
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
    // −1 means no send fails; otherwise the send whose 0-based count matches this value fails with
    // code 101.
    int failingSend = -1;  // 0-based send that fails
    int receiveError = 0;
    DeviceAddress sender{0xC800A8C0};  // 192.168.0.200
    std::vector<DeviceAddress> laterSenders;  // after the first answer; then a time-out
    FakeClock clock;                          // advanced by each later receive; its sleeps are calls

    Calls calls;
    std::vector<std::vector<std::uint8_t>> sent;
    std::uint16_t boundPort = 0;
    std::uint16_t sentToPort = 0;
    int receiveLimitMs = 0;

    // The clock's calls pointer leads into this same list, so its sleeps appear as "pause" in
    // order with the socket's own calls.
    FakeDiscoverySocket() { clock.calls = &calls; }
    FakeDiscoverySocket(const FakeDiscoverySocket&) = delete;
    FakeDiscoverySocket& operator=(const FakeDiscoverySocket&) = delete;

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
        // The count is taken before the datagram is stored, so failingSend 0 fails the very first
        // send.
        const bool fails = int(sent.size()) == failingSend;
        sent.emplace_back(data, data + bytes);
        return Result(fails ? 101 : 0);
    }
    bool ReceiveFrom(std::uint8_t*, std::size_t capacity, WaitLimit limit,
                     DeviceAddress& from) override {
        calls.push_back("receive");
        receiveLimitMs = limit.Milliseconds();
        EXPECT_EQ(capacity, 1024u);
        // The first receive answers at once from `sender`, or fails with receiveError. Only later
        // receives move the clock and draw from laterSenders.
        if (receives++ > 0) {
            // Each later answer comes 100 ms after the one before.
            clock.now += std::min(100, limit.Milliseconds()) * 1000;
            if (laterSenders.empty() || limit.Milliseconds() < 100) return Result(110);
            from = laterSenders.front();
            laterSenders.erase(laterSenders.begin());
            m_lastSender = from.networkOrder;
            // The sender is still recorded for a too-long datagram, though the call fails with 90.
            return from.networkOrder == kTooLong.networkOrder ? Result(90) : true;
        }
        // `from` is written only on success, so a failed first receive leaves the caller's
        // variable alone.
        if (receiveError == 0) from = sender;
        m_lastSender = sender.networkOrder;
        return Result(receiveError);
    }
    int LastError() override { return m_lastError; }
    // Only code 90 counts as too long, so receiveError 90 on the first receive exercises that
    // case.
    bool LastWasTooLong() override { return m_lastError == 90; }
    // Each answer is as long as its sender's last byte, on interface 7.
    std::size_t LastLength() override { return m_lastSender >> 24; }
    unsigned LastInterface() override { return 7; }
    void Close() override { calls.push_back("close"); }

private:
    bool Result(int error) {
        // A later call must not disturb the code the failure left.
        if (error != 0) m_lastError = error;
        return error == 0;
    }
    int m_lastError = 0;
    int receives = 0;
    std::uint32_t m_lastSender = 0;
};

// The discovery edition's stage as a run drives it, with its texts.
bool Discover(FakeDiscoverySocket& socket, RecordingStatus& status, DeviceAddress& address,
              long listenAfterFirstMs = 0,
              DiscoveredAddress::Choice choice = DiscoveredAddress::Choice::FirstAnswer,
              FailureCause* whyNot = nullptr) {
    DiscoveredAddress stage(socket, kMask, socket.clock, listenAfterFirstMs, choice);
    FailureCause cause = FailureCause::None;
    // The tests read the cause afterwards: None after a choice, SeveralDevices after a refusal,
    // NoDevice after any failure.
    const bool found = stage.Obtain(status, address, cause);
    if (whyNot != nullptr) *whyNot = cause;
    return found;
}

TEST(Discovery, SendsThreeSearchMessagesThenTakesTheFirstSender) {
    FakeDiscoverySocket socket;
    RecordingStatus status;
    DeviceAddress address;
    ASSERT_TRUE(Discover(socket, status, address));

    EXPECT_EQ(address.networkOrder, socket.sender.networkOrder);
    EXPECT_EQ(status.texts, (Texts{u"the client is start.\n"}));
    // Three sends of the same search message, one receive, then a close that comes before the 10
    // ms pause.
    EXPECT_EQ(socket.calls, (Calls{"start", "open", "broadcast", "bind", "send", "send", "send",
                                   "receive", "close", "pause"}))
        << "the first answer alone: no further receive";
    EXPECT_EQ(socket.boundPort, 65535);
    EXPECT_EQ(socket.sentToPort, 64536);
    EXPECT_EQ(socket.clock.sleptMs, 10);
    EXPECT_EQ(socket.receiveLimitMs, 3000);
    std::uint8_t expected[kSearchMessageBytes];
    BuildSearchMessage(expected, kMask);
    for (const auto& datagram : socket.sent) {
        EXPECT_EQ(datagram, std::vector<std::uint8_t>(expected, expected + sizeof expected));
    }
}

// Every host that answered is kept, each once, the first answer first, and
// only within the time given. The first answer is the choice, unless the
// run was told to take only a host that answered alone: then another host
// is a refusal, told as a fact, not a text.
TEST(Discovery, KeepsEveryHostThatAnsweredWithinTheListeningTimeAndChoosesOnIt) {
    const DeviceAddress a{0xC800A8C0}, b{0xC900A8C0}, c{0xCA00A8C0};
    using Choice = DiscoveredAddress::Choice;
    const struct {
        const char* name;
        std::vector<DeviceAddress> later;
        long listenMs;
        Choice choice;
        std::vector<std::uint32_t> answered;
        bool refused;
    } cases[] = {
        {"nobody else", {}, 1, Choice::FirstAnswer, {a.networkOrder}, false},
        {"one more", {b}, 500, Choice::FirstAnswer, {a.networkOrder, b.networkOrder}, false},
        {"repeats count once", {a, b, b, c, a}, 1000, Choice::FirstAnswer,
         {a.networkOrder, b.networkOrder, c.networkOrder}, false},
        {"only within the time", {b, c}, 150, Choice::FirstAnswer, {a.networkOrder, b.networkOrder}, false},
        {"a datagram too long is passed over", {kTooLong, b}, 500, Choice::FirstAnswer,
         {a.networkOrder, b.networkOrder}, false},
        {"alone, as told", {a, a}, 500, Choice::OnlyAnswer, {a.networkOrder}, false},
        {"not alone, as told", {b}, 500, Choice::OnlyAnswer, {a.networkOrder, b.networkOrder}, true},
    };
    // Later answers arrive 100 ms apart. In "repeats count once", a, b, b, c and a all arrive
    // within 1000 ms, and a, b and c are kept once each. In "only within the time", b arrives at
    // 100 ms, while c would fall after the 150 ms. In "not alone", b answers besides a, so the run
    // refuses.
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        FakeDiscoverySocket socket;
        socket.sender = a;
        socket.laterSenders = t.later;
        RecordingStatus status;
        // Presetting 0x01010101 makes it visible when a refusal leaves the address unwritten.
        DeviceAddress address{0x01010101};
        FailureCause whyNot = FailureCause::None;
        // A refusal returns false, yet status still holds every answer and shows only the start
        // text.
        EXPECT_EQ(Discover(socket, status, address, t.listenMs, t.choice, &whyNot), !t.refused);
        EXPECT_EQ(address.networkOrder, t.refused ? 0x01010101u : a.networkOrder);
        EXPECT_EQ(whyNot, t.refused ? FailureCause::SeveralDevices : FailureCause::None);
        ASSERT_EQ(status.answered.size(), t.answered.size());
        for (std::size_t i = 0; i < t.answered.size(); ++i) {
            EXPECT_EQ(status.answered[i].networkOrder, t.answered[i]);
        }
        EXPECT_EQ(status.refused, t.refused);
        // There is one "searched" event per run, however many hosts answered.
        EXPECT_EQ(status.events, (std::vector<std::string>{"searched"}));
        EXPECT_EQ(status.texts, (Texts{u"the client is start.\n"}));
        EXPECT_EQ(socket.calls.back(), "pause") << "closed as always";
    }
}

// A list of the devices: the whole wait from the search's start, every
// answer passed over when too long (the first too), none at all no failure,
// and no pause after it.
TEST(Discovery, AListingSearchTakesEveryAnswerWithItsFactsUntilItsWaitEnds) {
    // The expected answers have lengths 5 and 9 from the addresses' last bytes, interface 7 from
    // the fake, and microseconds from the fake clock.
    const DeviceAddress a{0x0500A8C0}, b{0x0900A8C0};
    const struct {
        const char* name;
        DeviceAddress first;
        std::vector<DeviceAddress> later;
        long waitMs;
        std::vector<SearchAnswer> answers;
    } cases[] = {
        {"two hosts", a, {a, b}, 1000, {{a, 7, 5, 0}, {b, 7, 9, 200000}}},
        {"a too-long first datagram is no failure", kTooLong, {b}, 1000, {{b, 7, 9, 100000}}},
        {"only within the wait", a, {b}, 50, {{a, 7, 5, 0}}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        FakeDiscoverySocket socket;
        socket.sender = t.first;
        // Code 90 on the first receive marks that datagram too long. A listing search passes over
        // it and keeps listening instead of failing.
        if (t.first.networkOrder == kTooLong.networkOrder) socket.receiveError = 90;
        socket.laterSenders = t.later;
        RecordingStatus status;
        SearchAnswersIn<4> answers;
        struct : SearchSteps {
            void OnSearchStep(SearchStep step, int) override { steps.push_back(step); }
            std::vector<SearchStep> steps;
        } steps;
        // Both SearchPlan fields get the same wait. In "two hosts", a arrives at 0 µs, a again at
        // 100000 µs is not added, and b arrives at 200000 µs. With 50 ms, the second receive
        // advances only 50 ms and times out, so a alone is kept.
        ASSERT_TRUE(Search(socket, kMask, socket.clock, SearchPlan{t.waitMs, t.waitMs}, steps, answers));
        EXPECT_EQ(steps.steps, (std::vector<SearchStep>{SearchStep::Sending}));
        // Count is the number of distinct hosts; a too-long first datagram adds none.
        ASSERT_EQ(answers.Count(), t.answers.size());
        for (std::size_t i = 0; i < t.answers.size(); ++i) {
            EXPECT_EQ(answers[i].address.networkOrder, t.answers[i].address.networkOrder);
            EXPECT_EQ(answers[i].interfaceIndex, t.answers[i].interfaceIndex);
            EXPECT_EQ(answers[i].bytes, t.answers[i].bytes);
            EXPECT_EQ(answers[i].microseconds, t.answers[i].microseconds);
        }
        EXPECT_EQ(socket.calls.back(), "close");
    }
}

// More hosts than the room: the first are kept, all are counted, no host is
// counted twice, kept or not (each device answers all three searches).
TEST(Discovery, AnswersBeyondTheRoomAreCountedOnly) {
    SearchAnswersIn<2> answers;
    // Each host is added twice in mixed order. The room keeps the first two distinct hosts, 1 and
    // 2. Count still reaches 4, and the repeats of 3 and 4 are not counted again even though those
    // hosts were never kept.
    for (const std::uint32_t host : {1u, 2u, 1u, 3u, 2u, 4u, 3u, 4u}) answers.Add({DeviceAddress{host}, 0, 0, 0});
    EXPECT_EQ(answers.Kept(), 2u);
    EXPECT_EQ(answers.Count(), 4u);
    EXPECT_EQ(answers[0].address.networkOrder, 1u);
    EXPECT_EQ(answers[1].address.networkOrder, 2u);
}

TEST(Discovery, EachFailureShowsItsTextAndClosesWhatItOpened) {
    const struct {
        const char* name;
        void (*script)(FakeDiscoverySocket&);
        Texts texts;
        Calls calls;
        SearchStep failedAt;  // for the front end: nobody answering is told apart
    } cases[] = {
        {"layer does not start", [](FakeDiscoverySocket& s) { s.start = SocketLayerStart::Failed; },
         {u"WSAStartup Failed"}, {"start"}, SearchStep::LayerFailed},
        {"wrong layer version", [](FakeDiscoverySocket& s) { s.start = SocketLayerStart::WrongVersion; },
         {u"WSACleanup"}, {"start"}, SearchStep::WrongVersion},
        {"no socket", [](FakeDiscoverySocket& s) { s.openError = 10024; },
         {u"\"socket\" error! error code is 10024\n"}, {"start", "open"}, SearchStep::NoSocket},
        {"port taken", [](FakeDiscoverySocket& s) { s.bindError = 98; },
         {u"\"bind\" error! error code is 98\n"}, {"start", "open", "broadcast", "bind", "close"},
         SearchStep::NotBound},
        {"broadcast refused", [](FakeDiscoverySocket& s) { s.failingSend = 0; },
         {u"the client is start.\n", u"Send UDP Failed"},
         {"start", "open", "broadcast", "bind", "send", "close"}, SearchStep::SendFailed},
        {"third send fails", [](FakeDiscoverySocket& s) { s.failingSend = 2; },
         {u"the client is start.\n", u"Send UDP Failed"},
         {"start", "open", "broadcast", "bind", "send", "send", "send", "close"}, SearchStep::SendFailed},
        {"no answer in time", [](FakeDiscoverySocket& s) { s.receiveError = 10060; },
         {u"the client is start.\n", u"\"recvfrom\" error! error code is 10060\n"},
         {"start", "open", "broadcast", "bind", "send", "send", "send", "receive", "close"},
         SearchStep::NoAnswer},
        {"a first datagram too long", [](FakeDiscoverySocket& s) { s.receiveError = 90; },
         {u"the client is start.\n", u"\"recvfrom\" error! error code is 90\n"},
         {"start", "open", "broadcast", "bind", "send", "send", "send", "receive", "close"},
         SearchStep::NoAnswer},
        {"negative code", [](FakeDiscoverySocket& s) { s.receiveError = -7; },
         {u"the client is start.\n", u"\"recvfrom\" error! error code is -7\n"},
         {"start", "open", "broadcast", "bind", "send", "send", "send", "receive", "close"},
         SearchStep::NoAnswer},
    };
    // A failure before open shows its text without the start line. Close follows only a successful
    // open: "no socket" has no close, but "port taken" does.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDiscoverySocket socket;
        c.script(socket);
        RecordingStatus status;
        DeviceAddress address{0x01010101};
        FailureCause whyNot = FailureCause::None;
        // The 10 ms listening time is never reached, since each failure comes before or at the
        // first receive.
        EXPECT_FALSE(Discover(socket, status, address, 10, DiscoveredAddress::Choice::FirstAnswer, &whyNot));
        EXPECT_EQ(status.texts, c.texts);
        EXPECT_EQ(socket.calls, c.calls);
        EXPECT_EQ(address.networkOrder, 0x01010101u);
        // Every failure, whatever its step, gives the cause NoDevice; only searchFailedAt tells
        // the steps apart.
        EXPECT_EQ(whyNot, FailureCause::NoDevice);
        EXPECT_TRUE(status.events.empty()) << "no search result after a failed search";
        EXPECT_EQ(status.searchFailedAt, c.failedAt);
    }
}

}  // namespace
}  // namespace korvane
