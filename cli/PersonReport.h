// What a person needs beyond the texts, on stderr: which device, which
// image, and at the end what happened or why not.
#pragma once

#include <string>

#include "cli/Colour.h"
#include "cli/Output.h"

namespace korvane::cli {

// Every line for a person on stderr goes out here, each whole in one write;
// the line feed is added.
void PersonText(const std::string& line);
void PaintedPersonText(const std::string& line, Paint paint, bool colour);
void PersonLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PaintedPersonLine(Paint paint, bool colour, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A run's lines: the image, the device, and at the end what happened or why not.
class PersonReport final : public Output {
public:
    // `colour`: the verdict's line in colour. `deviceName`: the device as
    // the person wrote it, if they did. `searchedWhere`: where a search
    // goes, as a person says it ("on eth0").
    PersonReport(bool colour, std::string deviceName, std::string searchedWhere)
        : m_colour(colour), m_deviceName(std::move(deviceName)), m_searchedWhere(std::move(searchedWhere)) {}
    void Image(const ImageSummary& image) override;
    // Names the others when more than one host answered the search.
    void Searched(const SearchAnswers& answers, bool refused) override;
    void Device(DeviceAddress address, HowFound how) override;
    void Result(const ResultSummary& result) override;

private:
    bool m_colour;
    std::string m_deviceName;
    std::string m_searchedWhere;
};

}  // namespace korvane::cli
