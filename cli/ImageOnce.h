// The firmware file, read once before any device's run: every run sends
// exactly these bytes, and every check (the expected digest, a dry run, the
// ledger's "current") is made on them. When they could not be read, each
// run ends with the file's failure and sends nothing; nothing reads the
// file a second time.
#pragma once

#include <memory>
#include <string>

#include "cli/Output.h"
#include "update/UpdateRun.h"

namespace korvane::cli {

class ImageOnce {
public:
    // Reads the file at `path`; a failure is kept in Image().
    explicit ImageOnce(const std::string& path);

    const SharedImage& Image() const { return m_image; }
    bool Read() const { return m_image.Read(); }
    // 64 lower-case hex digits; empty when the file could not be read.
    const char* Sha256() const { return m_sha256; }
    ImageSummary Summary(const char16_t* shownPath) const;

private:
    struct Buffer {
        ImageBuffer bytes;
    };
    std::unique_ptr<Buffer> m_buffer = std::make_unique<Buffer>();
    SharedImage m_image{m_buffer->bytes, ImageFacts{0, 0, false}};
    char m_sha256[65] = "";
};

// With `expected` (--expect-sha256) not the image's digest: says so on
// stderr and, with `json`, in a `refused` event, and returns the exit status;
// otherwise 0. An image that could not be read is left to its runs, which
// say why.
int RefuseUnexpectedImage(const ImageOnce& image, const std::string& expected, bool colour, bool json,
                          const std::string& label);

}  // namespace korvane::cli
