/*
 * Wraps DiscoverDevice so that a broadcast search also counts the other hosts that answered after
 * the first one. After the first answer it keeps listening for a short window. With --one-device,
 * any further answer is refused: the stage is marked ambiguous and no address is given. Without
 * it, the first answer is used and the others are listed on stderr.
 */
#include "cli/CountedDiscovery.h"

#include <cstdio>
#include <string>

#include "cli/DeviceName.h"

namespace korvane::cli {
namespace {

constexpr WaitLimit kOneDeviceListen{500};
// Without --one-device the socket stays open 10 ms more, the length of the
// pause that follows discovery, so that answers a moment apart are counted.
constexpr WaitLimit kOthersListen{10};

std::string OthersText(const OtherAnswers& others) {
    std::string text;
    // Only the first kMaxOthers addresses are stored. With 5 other answers and room for 3, three
    // addresses are joined by commas and " and 2 more" follows.
    const std::size_t kept = others.count < OtherAnswers::kMaxOthers ? others.count : OtherAnswers::kMaxOthers;
    for (std::size_t i = 0; i < kept; ++i) text += (i ? ", " : "") + DottedAddress(others.others[i]);
    if (others.count > kept) text += " and " + std::to_string(others.count - kept) + " more";
    return text;
}

}  // namespace

CountedDiscovery::CountedDiscovery(posix::PosixDiscoverySocket& socket, ScrambleMask mask,
                                   Clock& clock, bool oneDevice)
    : m_socket(socket), m_mask(mask), m_clock(clock), m_oneDevice(oneDevice) {}

bool CountedDiscovery::Obtain(StatusSink& sink, DeviceAddress& address) {
    OtherAnswers others(m_clock, m_oneDevice ? kOneDeviceListen : kOthersListen);
    if (!DiscoverDevice(sink, m_socket, m_clock, m_mask, address, &others)) return false;
    if (others.count == 0) return true;
    const std::string chosen = DottedAddress(address);
    if (m_oneDevice) {
        std::fprintf(stderr, "more than one device answered: %s, %s (use --device to choose one)\n",
                     chosen.c_str(), OthersText(others).c_str());
        // Ambiguous() then returns true, which sets this refusal apart from a search that found
        // nobody, since both return false.
        m_ambiguous = true;
        return false;
    }
    // The count adds one for the chosen host, so two other answers print "3 devices answered".
    std::fprintf(stderr, "%zu devices answered: using %s; also %s (use --device to choose)\n",
                 others.count + 1, chosen.c_str(), OthersText(others).c_str());
    return true;
}

}  // namespace korvane::cli
