#include "cli/PersonReport.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"
#include "cli/Figures.h"
#include "cli/TextOutput.h"
#include "protocol/BlockFrame.h"

namespace korvane::cli {

void PersonLine(const char* format, ...) {
    char line[PATH_MAX * 4 + 512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    std::size_t used = std::min(static_cast<std::size_t>(length), sizeof line - 2);
    line[used++] = '\n';
    DescriptorWriter(STDERR_FILENO).Write(line, used);
}

void PersonReport::Image(const ImageSummary& image) {
    std::string name;
    ShownText(image.shownPath, name);
    PersonLine("image %s: %u bytes, sha256 %s", name.c_str(), image.facts.length, image.sha256);
    if (image.facts.cut) {
        PersonLine("warning: the file has %llu bytes; only its first %u are sent, as the device takes no more",
             static_cast<unsigned long long>(image.facts.fileBytes), image.facts.length);
    }
}

void PersonReport::Searched(const SearchAnswers& answers, bool refused) {
    if (answers.Count() < 2) return;
    std::string others;
    for (std::size_t i = 1; i < answers.Kept(); ++i) {
        others += (i > 1 ? ", " : "") + DottedAddress(answers[i].address);
    }
    if (answers.Count() > answers.Kept()) {
        others += " and " + std::to_string(answers.Count() - answers.Kept()) + " more";
    }
    const std::string chosen = DottedAddress(answers[0].address);
    if (refused) {
        PersonLine("more than one device answered: %s, %s (use --device to choose one)", chosen.c_str(),
             others.c_str());
    } else {
        PersonLine("%zu devices answered: using %s; also %s (use --device to choose)", answers.Count(),
             chosen.c_str(), others.c_str());
    }
}

void PersonReport::Device(DeviceAddress address, HowFound how) {
    const char* howText = how == HowFound::Broadcast ? "found by broadcast"
                          : how == HowFound::BuiltIn ? "built in"
                                                     : "given";
    PersonLine("device %s (%s)", DottedAddress(address).c_str(), howText);
}

void PersonReport::Result(const ResultSummary& result) {
    const RunOutcome& outcome = result.outcome;
    if (outcome.verdict == Verdict::Success && !result.interrupted) {
        PersonLine("updated %u bytes in %.1f s (%.0f KiB/s)", outcome.acknowledged,
             double(result.elapsedMicroseconds) / 1e6,
             BytesPerSecond(outcome.acknowledged, result.elapsedMicroseconds) / 1024);
        return;
    }
    const std::uint32_t blocks = (outcome.totalBytes + kBlockDataBytes - 1) / kBlockDataBytes;
    const char* consequence = outcome.anyBlockSent ? "the device may hold a partial image"
                                                   : "nothing was sent";
    if (result.interrupted) {
        const std::uint32_t block = outcome.acknowledged / kBlockDataBytes + 1;
        if (outcome.anyBlockSent) {
            PersonLine("%s at block %u of %u (offset %u); %s", StopName(result.stopped), block, blocks,
                       outcome.acknowledged, consequence);
        } else {
            PersonLine("%s; %s", StopName(result.stopped), consequence);
        }
        return;
    }
    char reason[384];
    DescribeCause(outcome, reason, sizeof reason);
    if (outcome.failedBlock != 0) {
        PersonLine("failed at block %u of %u (offset %u): %s; %s", outcome.failedBlock, blocks,
             outcome.failedOffset, reason, consequence);
    } else {
        PersonLine("failed: %s; %s", reason, consequence);
    }
}

}  // namespace korvane::cli
