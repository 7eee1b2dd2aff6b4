// How long one call of the platform seam may wait.
#pragma once

namespace korvane {

// Never zero or negative. Zero means "no limit at all" to SO_RCVTIMEO,
// SO_SNDTIMEO and Winsock's time-outs, and a negative count turns into a huge
// unsigned one; so a non-positive request becomes the shortest real wait, one
// millisecond, and no implementation of the seam ever sees either.
class WaitLimit {
public:
    constexpr explicit WaitLimit(long milliseconds)
        : m_milliseconds(milliseconds < 1 ? 1 : milliseconds > kLongestMs ? kLongestMs
                                                                           : int(milliseconds)) {}
    constexpr int Milliseconds() const { return m_milliseconds; }

    // A day: far beyond any wait of a run, and within every platform's range.
    static constexpr int kLongestMs = 24 * 60 * 60 * 1000;

private:
    int m_milliseconds;
};

}  // namespace korvane
