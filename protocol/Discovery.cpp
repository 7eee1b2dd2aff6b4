/*
 * Broadcasts the search three times from local port 65535, then gathers each answering host once
 * until a deadline, telling every step to SearchSteps. The plan picks one of two modes: one
 * required first answer and a short listen after it, or a fixed window in which no answer is no
 * failure.
 */
#include "protocol/Discovery.h"

namespace korvane {
namespace {

// Opens and binds the socket and sends the search; false after the failing
// step is told, with the socket closed.
bool SendSearches(DiscoverySocket& socket, ScrambleMask mask, SearchSteps& steps) {
    std::uint8_t searchMessage[kSearchMessageBytes];
    BuildSearchMessage(searchMessage, mask);

    switch (socket.StartSocketLayer()) {
    case SocketLayerStart::Started:
        break;
    case SocketLayerStart::Failed:
        steps.OnSearchStep(SearchStep::LayerFailed, 0);
        return false;
    case SocketLayerStart::WrongVersion:
        steps.OnSearchStep(SearchStep::WrongVersion, 0);
        return false;
    }

    if (!socket.Open()) {
        steps.OnSearchStep(SearchStep::NoSocket, socket.LastError());
        return false;
    }
    socket.AllowBroadcast();
    if (!socket.Bind(kLocalSearchPort)) {
        // The code is read before the close can change it.
        steps.OnSearchStep(SearchStep::NotBound, socket.LastError());
        socket.Close();
        return false;
    }
    steps.OnSearchStep(SearchStep::Sending, 0);

    // Each of the three sends must succeed; the first failure closes the socket.
    for (int i = 0; i < kSearchRepeats; ++i) {
        if (!socket.SendBroadcast(searchMessage, sizeof searchMessage, kSearchPort)) {
            steps.OnSearchStep(SearchStep::SendFailed, 0);
            socket.Close();
            return false;
        }
    }
    return true;
}

SearchAnswer Received(DiscoverySocket& socket, DeviceAddress sender, std::int64_t since,
                      Clock& clock) {
    // Interface and length come from the socket's last receive, so this must be called right after
    // it.
    return {sender, socket.LastInterface(), socket.LastLength(), clock.NowMicroseconds() - since};
}

void ListenUntil(DiscoverySocket& socket, Clock& clock, std::int64_t startUs, std::int64_t endUs,
                 SearchAnswers& answers) {
    std::uint8_t answer[kSearchAnswerBytes];
    for (;;) {
        // Recomputed each pass, so e.g. 2,500 µs left gives a 3 ms wait, and the loop ends once
        // the deadline has passed.
        const std::int64_t left = endUs - clock.NowMicroseconds();
        if (left <= 0) return;
        DeviceAddress sender;
        // Rounded up, so that the last wait does not end before the deadline.
        if (socket.ReceiveFrom(answer, sizeof answer, WaitLimit(left / 1000 + 1), sender)) {
            answers.Add(Received(socket, sender, startUs, clock));
        } else if (!socket.LastWasTooLong()) {
            return;
        }
    }
}

}  // namespace

void SearchAnswers::Add(const SearchAnswer& answer) {
    // Hosts already kept are checked first, so a repeat is dropped before anything is counted.
    for (std::size_t i = 0; i < Kept(); ++i) {
        if (m_room[i].address.networkOrder == answer.address.networkOrder) return;
    }
    if (m_count < m_capacity) {
        m_room[m_count++] = answer;
        return;
    }
    // E.g. with room for 1, A is kept, B is remembered among the others and counts as 2, and B
    // again changes nothing.
    for (std::size_t i = 0; i < m_othersKept; ++i) {
        if (m_others[i].networkOrder == answer.address.networkOrder) return;
    }
    if (m_othersKept < m_othersCapacity) m_others[m_othersKept++] = answer.address;
    ++m_count;
}

bool Search(DiscoverySocket& socket, ScrambleMask mask, Clock& clock, SearchPlan plan,
            SearchSteps& steps, SearchAnswers& answers) {
    const std::int64_t start = clock.NowMicroseconds();
    if (!SendSearches(socket, mask, steps)) return false;

    // E.g. wholeWaitMs 2000 listens until 2,000,000 µs after the start, whether any host answers
    // or not.
    const bool forRun = plan.wholeWaitMs == 0;
    std::int64_t end = start + plan.wholeWaitMs * 1000LL;
    if (forRun) {
        std::uint8_t answer[kSearchAnswerBytes];
        DeviceAddress sender;
        if (!socket.ReceiveFrom(answer, sizeof answer, kSearchAnswerLimit, sender)) {
            steps.OnSearchStep(SearchStep::NoAnswer, socket.LastError());
            socket.Close();
            return false;
        }
        answers.Add(Received(socket, sender, start, clock));
        // Whoever else answered before the socket closes: the shortest real
        // wait takes what has arrived already, a longer one what comes then.
        end = clock.NowMicroseconds() + plan.listenAfterFirstMs * 1000LL;
    }
    // With listenAfterFirstMs 0 the deadline is the time of the first answer, which ListenUntil
    // finds already passed.
    ListenUntil(socket, clock, start, end, answers);
    socket.Close();
    // Only a run's search pauses 10 ms after closing.
    if (forRun) clock.Sleep(kAnswerPauseMs);
    return true;
}

}  // namespace korvane
