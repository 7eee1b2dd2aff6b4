/*
 * Reads the firmware file once into a heap-held buffer and, only when the read succeeds, computes
 * its SHA-256 as lower-case hex. Summary hands an output the image's facts and digest together,
 * and RefuseUnexpectedImage compares that digest with the one the person expected before anything
 * is sent.
 */
#include "cli/ImageOnce.h"

#include <algorithm>
#include <iterator>

#include "cli/ExitStatus.h"
#include "cli/JsonOutput.h"
#include "cli/PersonReport.h"
#include "cli/Sha256.h"
#include "platform/posix/PosixFirmwareFile.h"

namespace korvane::cli {

ImageOnce::ImageOnce(const std::string& path) {
    posix::PosixFirmwareFile file;
    m_image = ReadSharedImage(file, path.c_str(), m_buffer->bytes);
    // On a failed read m_sha256 keeps its empty initial value, which RefuseUnexpectedImage never
    // compares because it checks Read() first.
    if (m_image.Read()) Sha256Hex(m_image.bytes, m_image.facts.length, m_sha256);
}

ImageSummary ImageOnce::Summary(const char16_t* shownPath) const {
    ImageSummary summary{shownPath, m_image.facts, {}};
    std::copy(std::begin(m_sha256), std::end(m_sha256), summary.sha256);
    return summary;
}

int RefuseUnexpectedImage(const ImageOnce& image, const std::string& expected, bool colour, bool json,
                          const std::string& label) {
    // Returns 0 in three cases: no digest was expected, the file could not be read, or the digests
    // are equal; the comparison is exact, byte for byte.
    if (expected.empty() || !image.Read() || expected == image.Sha256()) return 0;
    PaintedPersonLine(Paint::Bad, colour,
                      "refused: the image's SHA-256 is %s, not the %s expected; nothing was sent",
                      image.Sha256(), expected.c_str());
    if (json) WriteRefusedEvent("unexpected-image", {}, 0, kExitFileRefused, label);
    return kExitFileRefused;
}

}  // namespace korvane::cli
