// Finding devices: broadcast the search message and collect the hosts that
// answer, each once, with what is known of each answer. Which of them to
// use, and whether to use one at all, is the caller's choice.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Clock.h"
#include "platform/DiscoverySocket.h"
#include "protocol/CommandMessage.h"
#include "protocol/DeviceAddress.h"

namespace korvane {

constexpr int kSearchRepeats = 3;
constexpr std::uint16_t kSearchPort = 64536;
constexpr std::uint16_t kLocalSearchPort = 65535;
constexpr std::size_t kSearchAnswerBytes = 1024;
constexpr int kAnswerPauseMs = 10;
constexpr WaitLimit kSearchAnswerLimit{3000};  // no answer by then ends discovery like a failed receive

struct SearchAnswer {
    DeviceAddress address;
    unsigned interfaceIndex;  // 0 where the platform does not tell
    std::size_t bytes;
    std::int64_t microseconds;  // after the search started
};

// Every host that answered, each once, in the order they first answered,
// kept in room the caller gives: a run's search allocates nothing. Hosts
// past the room are only counted; their addresses are remembered, up to
// `othersCapacity`, so that each counts once even when it answers every
// search (past that many, each answer counts).
class SearchAnswers {
public:
    SearchAnswers(SearchAnswer* room, std::size_t capacity, DeviceAddress* others = nullptr,
                  std::size_t othersCapacity = 0)
        : m_room(room), m_capacity(capacity), m_others(others), m_othersCapacity(othersCapacity) {}
    SearchAnswers(const SearchAnswers&) = delete;
    SearchAnswers& operator=(const SearchAnswers&) = delete;

    // A host already counted is not counted again.
    void Add(const SearchAnswer& answer);
    std::size_t Count() const { return m_count; }  // may exceed Kept()
    std::size_t Kept() const { return m_count < m_capacity ? m_count : m_capacity; }
    const SearchAnswer& operator[](std::size_t i) const { return m_room[i]; }

private:
    SearchAnswer* m_room;
    std::size_t m_capacity;
    DeviceAddress* m_others;
    std::size_t m_othersCapacity;
    std::size_t m_othersKept = 0;
    std::size_t m_count = 0;
};

// A /24 network's hosts, past the room, each count once.
constexpr std::size_t kCountedOtherHosts = 256;

template <std::size_t Capacity>
class SearchAnswersIn final : public SearchAnswers {
public:
    SearchAnswersIn() : SearchAnswers(m_slots, Capacity, m_others, kCountedOtherHosts) {}

private:
    SearchAnswer m_slots[Capacity] = {};
    DeviceAddress m_others[kCountedOtherHosts] = {};
};

// What a search passed through, for the caller to show: each failure ends
// the search, with the socket layer's code where there is one.
enum class SearchStep { LayerFailed, WrongVersion, NoSocket, NotBound, Sending, SendFailed, NoAnswer };

class SearchSteps {
public:
    virtual void OnSearchStep(SearchStep step, int errorCode) = 0;

protected:
    ~SearchSteps() = default;
};

struct SearchPlan {
    // How long to go on listening after the first answer; 0 takes the first
    // answer alone.
    long listenAfterFirstMs;
    // 0: the first answer must come within kSearchAnswerLimit, in one wait
    // that any failure ends, and a short pause follows the search (a run's
    // device). Otherwise the whole search lasts this long from its start,
    // and no answer at all is no failure (a list of the devices).
    long wholeWaitMs;
};

// One deadline bounds every answer after the first, so that a stream of
// answers cannot stretch it. A datagram too long to be an answer is passed
// over there; any other failure ends the listening. False when a step
// failed; the socket is closed either way.
bool Search(DiscoverySocket& socket, ScrambleMask mask, Clock& clock, SearchPlan plan,
            SearchSteps& steps, SearchAnswers& answers);

}  // namespace korvane
