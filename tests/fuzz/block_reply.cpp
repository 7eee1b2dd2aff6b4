// A device's answer of any length and content, against the token of the
// block it answers: the class agrees with the plain rule.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/BlockFrame.h"
#include "tests/fuzz/FuzzCheck.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The token first, then the answer exactly as long as it arrived.
    if (size < kAckTokenBytes) return 0;
    AckToken token;
    std::memcpy(token, data, kAckTokenBytes);
    const std::vector<std::uint8_t> reply(data + kAckTokenBytes, data + size);

    // A failed receive (-1) or any count, the buffer holding what arrived.
    const long received = reply.empty() && size % 2 ? -1 : static_cast<long>(reply.size());
    const BlockReplyResult result = CheckBlockReply(received, reply.data(), token);

    const bool rightLength = reply.size() == 84 && received == 84;
    const bool rightToken = rightLength && std::memcmp(reply.data() + 78, token, 6) == 0;
    if (!rightLength) {
        FUZZ_CHECK(result == BlockReplyResult::WrongLength);
    } else {
        FUZZ_CHECK(result == (rightToken ? BlockReplyResult::Accepted
                                         : BlockReplyResult::WrongToken));
    }
    return 0;
}
