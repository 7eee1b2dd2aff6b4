// What a person needs beyond the texts, on stderr: which device, which
// image, and at the end what happened or why not.
#pragma once

#include "cli/Output.h"
#include "cli/TextOutput.h"

namespace korvane::cli {

class PersonReport final : public Output {
public:
    explicit PersonReport(int fd) : m_out(fd) {}
    void Image(const ImageSummary& image) override;
    // Names the others when more than one host answered the search.
    void Searched(const SearchAnswers& answers, bool refused) override;
    void Device(DeviceAddress address, HowFound how) override;
    void Result(const ResultSummary& result) override;

private:
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

    DescriptorWriter m_out;
};

}  // namespace korvane::cli
