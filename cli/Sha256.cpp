#include "cli/Sha256.h"

#include <nettle/sha2.h>

namespace korvane::cli {

void Sha256Hex(const std::uint8_t* data, std::size_t bytes, char (&hex)[65]) {
    // Nettle rather than a larger library: no start-up, no configuration
    // read, nothing allocated, which a short-lived process notices.
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes, data);
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < sizeof digest; ++i) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 0xF];
    }
    hex[64] = '\0';
}

}  // namespace korvane::cli
