// Discovery answers of any length (0 to 65507 bytes, the most a UDP datagram
// holds) from a few hosts, through the whole search: nothing is read past
// what arrived (the fake writes only as much as the search gives room for),
// and every host that answered counts once, in the order it first answered.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/Discovery.h"
#include "tests/fuzz/FuzzCheck.h"

using namespace korvane;

namespace {

constexpr std::size_t kLongestDatagram = 65507;
constexpr std::size_t kHosts = 6;
constexpr std::size_t kRoom = 4;  // fewer than the hosts: past it they are counted only

struct Datagram {
    DeviceAddress sender;
    std::vector<std::uint8_t> bytes;
};

class ScriptedSocket final : public DiscoverySocket {
public:
    ScriptedSocket(const std::vector<Datagram>& script, Clock& clock)
        : m_script(script), m_clock(clock) {}

    SocketLayerStart StartSocketLayer() override { return SocketLayerStart::Started; }
    bool Open() override { return true; }
    void AllowBroadcast() override {}
    bool Bind(std::uint16_t) override { return true; }
    bool SendBroadcast(const std::uint8_t*, std::size_t, std::uint16_t) override { return true; }

    // A real socket's rule: a datagram longer than the room is not delivered.
    bool ReceiveFrom(std::uint8_t* into, std::size_t capacity, WaitLimit, DeviceAddress& sender) override {
        if (m_next == m_script.size()) {
            m_tooLong = false;
            return false;  // the wait ran out
        }
        const Datagram& datagram = m_script[m_next++];
        m_clock.Sleep(1);
        m_tooLong = datagram.bytes.size() > capacity;
        if (m_tooLong) return false;
        if (!datagram.bytes.empty()) std::memcpy(into, datagram.bytes.data(), datagram.bytes.size());
        m_length = datagram.bytes.size();
        sender = datagram.sender;
        return true;
    }
    int LastError() override { return 110; }
    bool LastWasTooLong() override { return m_tooLong; }
    std::size_t LastLength() override { return m_length; }
    unsigned LastInterface() override { return 1; }
    void Close() override { m_closed = true; }
    bool Closed() const { return m_closed; }

private:
    const std::vector<Datagram>& m_script;
    Clock& m_clock;
    std::size_t m_next = 0;
    std::size_t m_length = 0;
    bool m_tooLong = false;
    bool m_closed = false;
};

class StepClock final : public Clock {
public:
    std::int64_t NowMicroseconds() override { return m_now; }
    void Sleep(long milliseconds) override { m_now += milliseconds * 1000LL; }

private:
    std::int64_t m_now = 1000000;
};

class IgnoredSteps final : public SearchSteps {
public:
    void OnSearchStep(SearchStep step, int) override { last = step; }
    SearchStep last = SearchStep::Sending;
};

// Each datagram: a byte for its host (one of a few, so that hosts answer
// again), two for its length, and as many of the following bytes as it
// takes, repeated when the input runs short.
std::vector<Datagram> ReadScript(const std::uint8_t* data, std::size_t size) {
    std::vector<Datagram> script;
    std::size_t at = 0;
    while (at + 3 <= size) {
        Datagram datagram;
        datagram.sender = DeviceAddressOf(10, 0, 0, static_cast<std::uint8_t>(data[at] % kHosts));
        // The top bit of the length's first byte stretches it to the largest
        // datagrams.
        std::size_t length = std::size_t{data[at + 1]} << 8 | data[at + 2];
        if (data[at + 1] & 0x80) length = length * 2 % (kLongestDatagram + 1);
        at += 3;
        datagram.bytes.resize(length);
        const std::size_t left = size - at;
        for (std::size_t i = 0; i < length; ++i) {
            datagram.bytes[i] = left > 0 ? data[at + i % left] : 0;
        }
        at += length < left ? length : left;
        script.push_back(std::move(datagram));
    }
    return script;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // A run's search (the first answer, then a while) or a listing's (a
    // whole wait): far longer than the script, which ends by running out.
    const bool forRun = data[0] & 1;
    const SearchPlan plan = forRun ? SearchPlan{1000000, 0} : SearchPlan{0, 1000000};
    const std::vector<Datagram> script = ReadScript(data + 1, size - 1);

    StepClock clock;
    ScriptedSocket socket(script, clock);
    IgnoredSteps steps;
    SearchAnswersIn<kRoom> answers;
    const bool searched = Search(socket, 0x5A, clock, plan, steps, answers);
    FUZZ_CHECK(socket.Closed());

    // The plain rule: every datagram that fits an answer counts for its
    // host, the first one only; a run's search fails when the very first
    // datagram is no answer.
    std::vector<Datagram> expected;
    bool expectSearched = true;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const Datagram& datagram = script[i];
        if (datagram.bytes.size() > kSearchAnswerBytes) {
            if (forRun && i == 0) {
                expectSearched = false;
                break;
            }
            continue;
        }
        bool known = false;
        for (const Datagram& seen : expected) {
            known = known || seen.sender.networkOrder == datagram.sender.networkOrder;
        }
        if (!known) expected.push_back(datagram);
    }
    if (forRun && script.empty()) expectSearched = false;

    FUZZ_CHECK(searched == expectSearched);
    if (!searched) {
        FUZZ_CHECK(steps.last == SearchStep::NoAnswer);
        FUZZ_CHECK(answers.Count() == 0);
        return 0;
    }
    FUZZ_CHECK(answers.Count() == expected.size());
    FUZZ_CHECK(answers.Kept() == (expected.size() < kRoom ? expected.size() : kRoom));
    for (std::size_t i = 0; i < answers.Kept(); ++i) {
        FUZZ_CHECK(answers[i].address.networkOrder == expected[i].sender.networkOrder);
        FUZZ_CHECK(answers[i].bytes == expected[i].bytes.size());
    }
    return 0;
}
