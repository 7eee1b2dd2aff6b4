/*
 * Writes the lines a person reads on stderr: free functions format a line, and the PersonReport
 * output turns a run's image, search answers, device and result into sentences built on them. Each
 * line is formatted into a fixed buffer, wrapped at spaces to the terminal's width, painted only
 * when colour is asked for, and written in one write. Result picks exactly one ending line:
 * success, an interruption, a search nobody answered, or a failure with its cause and what to
 * check next.
 */
#include "cli/PersonReport.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"
#include "cli/Scan.h"
#include "cli/Figures.h"
#include "cli/Terminal.h"
#include "cli/TextOutput.h"
#include "protocol/BlockFrame.h"

namespace korvane::cli {
namespace {

// vsnprintf returns the length the whole line would need even when it was cut, so the length is
// clamped to the buffer less its terminator; a negative length is an encoding error and gives an
// empty line.
std::string Formatted(const char* format, va_list arguments) {
    char line[PATH_MAX * 4 + 512];
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    if (length < 0) return "";
    return std::string(line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
}

// On a terminal the line is wrapped at spaces, each piece painted on its
// own, so that no word is split by the terminal's edge.
void Emit(const std::string& text, const Paint* paint) {
    // Zero columns is passed when stderr is not a terminal; on one, the width is taken one column
    // short of the terminal's.
    const int columns = ::isatty(STDERR_FILENO) == 1 ? TerminalColumns(STDERR_FILENO) - 1 : 0;
    // On the terminal stdout redraws, the line being redrawn is cleared
    // first; the next draw then comes back below these lines.
    std::string lines = SameTerminal(STDOUT_FILENO, STDERR_FILENO) ? "\r\033[K" : "";
    for (const std::string& line : WrappedLines(text, columns)) {
        lines += paint != nullptr ? Painted(line, *paint, true) : line;
        lines += '\n';
    }
    // All the wrapped pieces, with the clearing prefix, go out in a single write.
    DescriptorWriter(STDERR_FILENO).Write(lines.data(), lines.size());
}

}  // namespace

void PersonText(const std::string& text) { Emit(text, nullptr); }

void PaintedPersonText(const std::string& text, Paint paint, bool colour) {
    // Without colour the paint is dropped and the line is written as plain text.
    Emit(text, colour ? &paint : nullptr);
}

void PersonLine(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // The arguments are consumed by Formatted, so va_end follows it before the line is emitted.
    const std::string line = Formatted(format, arguments);
    va_end(arguments);
    PersonText(line);
}

void PaintedPersonLine(Paint paint, bool colour, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string line = Formatted(format, arguments);
    va_end(arguments);
    Emit(line, colour ? &paint : nullptr);
}

// The shown path is decoded to a narrow string only for display.
void PersonReport::Image(const ImageSummary& image) {
    std::string name;
    ShownText(image.shownPath, name);
    PersonLine("image %s: %u bytes, sha256 %s", name.c_str(), image.facts.length, image.sha256);
    // A cut image sends only the first `length` bytes: the warning gives both the file's size and
    // what is sent.
    if (image.facts.cut) {
        PersonLine("warning: the file has %llu bytes; only its first %u are sent, as the device takes no more",
             static_cast<unsigned long long>(image.facts.fileBytes), image.facts.length);
    }
}

void PersonReport::Searched(const SearchAnswers& answers, bool refused) {
    // One answer or none needs no line: the device line already names the one that answered.
    if (answers.Count() < 2) return;
    std::string others;
    // Index 0 is the chosen host, so the others start at 1 and stop at Kept; answers counted
    // beyond those kept are only summed, e.g. Count 7 and Kept 4 gives "b, c, d and 3 more".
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
    PersonLine("device %s (%s)", ShownDevice(m_deviceName, address).c_str(), howText);
}

void PersonReport::Result(const ResultSummary& result) {
    const RunOutcome& outcome = result.outcome;
    // Only an uninterrupted success reaches this line; it is painted as bad when the ledger could
    // not record it.
    if (outcome.verdict == Verdict::Success && !result.interrupted) {
        // What "updated" rests on, since the device cannot be asked to read
        // the image back.
        PaintedPersonLine(result.recorded ? Paint::Good : Paint::Bad, m_colour,
                          "updated %u bytes in %.1f s (%.0f KiB/s): the device acknowledged every "
                          "block; the protocol cannot read the image back%s",
                          outcome.acknowledged, double(result.elapsedMicroseconds) / 1e6,
                          BytesPerSecond(outcome.acknowledged, result.elapsedMicroseconds) / 1024,
                          result.recorded ? "" : "; but the ledger could not record it");
        return;
    }
    // Held back, the run failed for want of its record, and says so itself.
    const char* unrecorded =
        result.recorded || outcome.cause == FailureCause::HeldBack ? "" : "; the ledger could not record the run";
    // Rounds the block count up, so a total one byte past two full blocks counts as 3 blocks.
    const std::uint32_t blocks = (outcome.totalBytes + kBlockDataBytes - 1) / kBlockDataBytes;
    const char* consequence = outcome.anyBlockSent ? "the device may hold a partial image"
                                                   : "nothing was sent";
    if (result.interrupted) {
        // The block in progress is the one after those fully acknowledged: 0 bytes acknowledged
        // gives block 1, and exactly one block's bytes gives block 2.
        const std::uint32_t block = outcome.acknowledged / kBlockDataBytes + 1;
        if (outcome.anyBlockSent) {
            PaintedPersonLine(Paint::Warning, m_colour, "%s at block %u of %u (offset %u); %s%s",
                              StopName(result.stopped), block, blocks, outcome.acknowledged, consequence,
                              unrecorded);
        } else {
            PaintedPersonLine(Paint::Warning, m_colour, "%s; %s%s", StopName(result.stopped), consequence,
                              unrecorded);
        }
        return;
    }
    // A search nobody answered gets its own line with the wait and where it went, instead of a
    // failure cause.
    if (SearchWentUnanswered(outcome)) {
        PaintedPersonLine(Paint::Bad, m_colour,
                          "no device answered the search within %d s %s; %s",
                          kSearchAnswerLimit.Milliseconds() / 1000, m_searchedWhere.c_str(),
                          kNobodyAnsweredHint);
        return;
    }
    char reason[384];
    DescribeCause(outcome, reason, sizeof reason);
    // What to check goes on the same line: stderr ends with one summary line.
    const char* next = NextStep(outcome);
    const std::string then = next != nullptr ? std::string("; ") + next : "";
    // A failedBlock of 0 means no block is blamed, so the line carries no block or offset.
    if (outcome.failedBlock != 0) {
        PaintedPersonLine(Paint::Bad, m_colour, "failed at block %u of %u (offset %u): %s; %s%s%s",
                          outcome.failedBlock, blocks, outcome.failedOffset, reason, consequence,
                          unrecorded, then.c_str());
    } else {
        PaintedPersonLine(Paint::Bad, m_colour, "failed: %s; %s%s%s", reason, consequence, unrecorded,
                          then.c_str());
    }
}

}  // namespace korvane::cli
