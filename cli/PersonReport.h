// What a person needs beyond the texts, on stderr: which device, which
// image, and at the end what happened or why not.
#pragma once

#include "cli/Output.h"

namespace korvane::cli {

// Every line for a person on stderr goes out here, each whole in one write;
// the line feed is added.
void PersonLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A run's lines: the image, the device, and at the end what happened or why not.
class PersonReport final : public Output {
public:
    void Image(const ImageSummary& image) override;
    // Names the others when more than one host answered the search.
    void Searched(const SearchAnswers& answers, bool refused) override;
    void Device(DeviceAddress address, HowFound how) override;
    void Result(const ResultSummary& result) override;
};

}  // namespace korvane::cli
