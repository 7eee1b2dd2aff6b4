/*
 * Builds every JSON line the front end writes. JsonEvents turns one run's Output calls into
 * newline-terminated events on a BatchedWriter, holding every line until the `start` event is out
 * so that `start` always comes first. With a device set, each event is reordered so "device" and
 * "name" follow "event". Progress events are thinned to one per 100 ms, but the last counts are
 * always written before the `result`. The free functions build the scan, fleet summary, history,
 * report and refused lines on their own.
 */
#include "cli/JsonOutput.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"
#include "cli/Figures.h"
#include "cli/Ledger.h"
#include "cli/RunReport.h"
#include "cli/TextOutput.h"
#include "cli/UtcTime.h"

namespace korvane::cli {
namespace {

// Keys in the order written: "event" first reads best in a log.
using json = nlohmann::ordered_json;

// With updates at 0, 50 and 120 ms, progress events go out at 0 and 120 ms; the one at 50 ms only
// updates the stored counts.
constexpr std::int64_t kProgressEveryUs = 100000;  // at most ten a second

// Exactly as the run set it; JSON escapes what needs escaping. Names that
// were not UTF-8 arrive here with replacement characters already.
std::string Utf8(const char16_t* text) {
    std::string out;
    // When the conversion fails, the whole text becomes a single replacement character rather than
    // a partial string.
    return Utf8Text(text, out) ? out : "\xEF\xBF\xBD";
}

std::string Dumped(const std::string& text) {
    // The `replace` handler substitutes invalid UTF-8 instead of letting nlohmann throw, so a
    // stray byte in a name cannot abort the output.
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

const char* HowName(HowFound how) {
    switch (how) {
    case HowFound::Given: return "given";
    case HowFound::BuiltIn: return "built-in";
    case HowFound::Broadcast: return "broadcast";
    }
    // Reached only for a value outside the enumeration.
    return "given";
}

}  // namespace

JsonEvents::JsonEvents(BatchedWriter& out, Edition edition, JsonSettings settings, std::string device,
                       std::string name)
    : m_out(out), m_edition(edition), m_settings(std::move(settings)), m_device(std::move(device)),
      m_name(std::move(name)) {
    m_line.reserve(256);
    // Each piece ends with a comma, so the prefix fits between "event" and the next key in the
    // hand-built progress and status lines; a name is added only beside a device.
    if (!m_device.empty()) {
        m_deviceFields = "\"device\":" + json(m_device).dump() + ",";
        if (!m_name.empty()) m_deviceFields += "\"name\":" + Dumped(m_name) + ",";
    }
}

std::string JsonEvents::Dump(json event) const {
    if (!m_device.empty()) {
        // ordered_json keeps insertion order, so a fresh object is built with "event", "device"
        // and "name" first and the remaining keys copied after, skipping "event" so it is not
        // repeated.
        json named{{"event", event["event"]}, {"device", m_device}};
        if (!m_name.empty()) named["name"] = m_name;
        for (auto& [key, value] : event.items()) {
            if (key != "event") named[key] = value;
        }
        event = std::move(named);
    }
    // replace: whatever slipped through, every line stays valid JSON.
    return event.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
}

void JsonEvents::Emit(const std::string& line, bool urgent) {
    if (m_started) {
        m_out.Write(line, urgent);
    } else {
        m_held += line;
    }
}

void JsonEvents::Text(const char16_t* text, std::int64_t) {
    // With resultsOnly, status texts are dropped entirely, not held.
    if (m_settings.resultsOnly) return;
    Emit(Dump(json{{"event", "status"}, {"text", Utf8(text)}}));
}

void JsonEvents::Image(const ImageSummary& image) { Start(image.shownPath, &image); }

void JsonEvents::NoImage(const char16_t* shownPath) { Start(shownPath, nullptr); }

void JsonEvents::Start(const char16_t* shownPath, const ImageSummary* image) {
    // Every key is placed up front, with null values where needed, so that filling them in later
    // keeps the documented order.
    json start{{"event", "start"},
               {"schema", kJsonSchemaVersion},
               {"file", Utf8(shownPath)},
               {"length", nullptr},
               {"file_bytes", nullptr},
               {"cut", nullptr},
               {"sha256", nullptr},
               {"edition", m_edition == Edition::Discovery ? "discovery" : "direct"},
               {"label", m_settings.label.empty() ? json(nullptr) : json(m_settings.label)}};
    if (image != nullptr) {  // in place: the keys keep their order
        start["length"] = image->facts.length;
        start["file_bytes"] = image->facts.fileBytes;
        start["cut"] = image->facts.cut;
        start["sha256"] = image->sha256;
    }
    // Set before emitting, so `start` itself goes to the writer instead of being appended to
    // m_held; the held lines follow it in their original order.
    m_started = true;
    Emit(Dump(std::move(start)));
    Emit(m_held);
    m_held.clear();
}

void JsonEvents::Device(DeviceAddress address, HowFound how) {
    json event{{"event", "device"}, {"address", DottedAddress(address)}, {"how", HowName(how)}};
    // In a fleet, Dump moves this name up beside the device; assigning an existing key keeps its
    // place.
    if (!m_name.empty()) event["name"] = m_name;
    Emit(Dump(std::move(event)));
}

void JsonEvents::Progress(const ProgressSummary& progress) {
    if (m_settings.resultsOnly) return;
    // The newest counts are always stored, even when no event is written, so EmitProgress and
    // Result can report them later.
    m_acknowledged = progress.acknowledged;
    m_total = progress.total;
    m_elapsedUs = progress.elapsedUs;
    m_lastProgressSent = false;
    // The first update (m_lastProgressUs still -1) is always written; later ones only once 100 ms
    // have passed since the last one written.
    if (m_lastProgressUs < 0 || progress.elapsedUs - m_lastProgressUs >= kProgressEveryUs) {
        m_lastProgressUs = progress.elapsedUs;
        EmitProgress();
    }
    // A progress text is the run's own ASCII and digits: nothing to escape,
    // and nothing allocated for each of the thousands of blocks.
    m_line.assign("{\"event\":\"status\",");
    // Assembled into the reused m_line rather than through json objects, so no allocation is made
    // per block.
    m_line.append(m_deviceFields);
    m_line += "\"text\":\"";
    for (const char16_t* c = progress.text; *c != u'\0'; ++c) m_line += static_cast<char>(*c);
    m_line += "\"}\n";
    // Sent with urgent set to false, as are the progress events; the other events use Emit's
    // default of true.
    Emit(m_line, false);
}

void JsonEvents::EmitProgress() {
    char line[128];
    // The widest possible values, two 32-bit counts and a 64-bit millisecond figure, still fit
    // well within 128 bytes; the closing brace and the line feed come from this format.
    const int length = std::snprintf(
        line, sizeof line, "\"acknowledged\":%u,\"total\":%u,\"elapsed_ms\":%lld}\n",
        m_acknowledged, m_total, static_cast<long long>(m_elapsedUs / 1000));
    m_line.assign("{\"event\":\"progress\",");
    m_line.append(m_deviceFields);
    m_line.append(line, static_cast<std::size_t>(length));
    Emit(m_line, false);
    m_lastProgressSent = true;
}

void JsonEvents::Result(const ResultSummary& result) {
    // When the last update was thinned out, its counts are written now so that the final progress
    // matches the result that follows.
    if (!m_lastProgressSent && !m_settings.resultsOnly) EmitProgress();
    const RunOutcome& outcome = result.outcome;
    const char* stage = ResultStage(result);
    const char* cause = ResultCause(result);
    json event{{"event", "result"},
               {"ok", outcome.verdict == Verdict::Success && !result.interrupted && result.recorded},
               {"result", ResultName(result.exitStatus, result.stopped, result.settled)},
               {"exit_status", result.exitStatus},
               {"stage", stage ? json(stage) : json(nullptr)},
               {"cause", cause ? json(cause) : json(nullptr)},
               {"block", outcome.failedBlock ? json(outcome.failedBlock) : json(nullptr)},
               {"offset", outcome.failedBlock ? json(outcome.failedOffset) : json(nullptr)},
               {"bytes", outcome.acknowledged},
               {"total", outcome.totalBytes},
               {"any_block_sent", outcome.anyBlockSent},
               {"elapsed_ms", result.elapsedMicroseconds / 1000},
               {"bytes_per_s", std::int64_t(BytesPerSecond(outcome.acknowledged, result.elapsedMicroseconds))}};
    // These keys appear only for the causes that give them meaning, after the fixed keys.
    if (outcome.cause == FailureCause::AnswerLength) event["answer_bytes"] = outcome.answerBytes;
    if (outcome.cause == FailureCause::CannotOpen) {
        if (const char* why = OpenFailureName(outcome.openFailure)) event["open_failure"] = why;
    }
    if (outcome.cause == FailureCause::NoDevice && outcome.lastText != nullptr) {
        event["discovery_text"] = Utf8(outcome.lastText);
    }
    // The key is present only when it is false; its absence means the run was recorded.
    if (!result.recorded) event["recorded"] = false;
    Emit(Dump(event));
}

std::string ScanDeviceEvent(DeviceAddress address, const std::string& interface,
                            std::size_t answerBytes, long milliseconds) {
    // A scan has no run and no device prefix; the line is a plain object with "event" first.
    return json{{"event", "device"},
                {"address", DottedAddress(address)},
                {"interface", interface},
                {"answer_bytes", answerBytes},
                {"ms", milliseconds}}
        .dump();
}

std::string FleetSummaryEvent(const std::vector<FleetRow>& rows, int exitStatus, const std::string& label) {
    json summary{{"event", "summary"}, {"devices", rows.size()}, {"exit_status", exitStatus}};
    json results = json::object();
    // Keyed by address; a repeated address keeps its first position but takes the later result.
    for (const FleetRow& row : rows) results[row.address] = row.result;
    summary["results"] = results;
    summary["label"] = label.empty() ? json(nullptr) : json(label);
    return summary.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string HistoryEvent(const LedgerEntry& row) {
    // An absent optional becomes JSON null rather than an empty string.
    const auto orNull = [](const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); };
    return json{{"event", "history"},
                {"id", row.id},
                {"time", row.timeUtc},
                {"label", orNull(row.label)},
                {"device", row.device},
                {"mac", orNull(row.mac)},
                {"sha256", row.imageSha256},
                {"length", row.imageBytes},
                {"result", row.result},
                {"stage", orNull(row.stage)},
                {"cause", orNull(row.cause)},
                {"bytes", row.bytesAcknowledged},
                {"elapsed_ms", row.elapsedMs},
                {"host", row.host}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string ReportDocument(const ReportFacts& facts) {
    const auto orNull = [](const char* text) { return text ? json(text) : json(nullptr); };
    json image{{"name", facts.imageName}, {"length", nullptr}, {"file_bytes", nullptr}, {"sha256", nullptr}};
    if (facts.image != nullptr) {
        image["length"] = facts.image->facts.length;
        image["file_bytes"] = facts.image->facts.fileBytes;
        image["sha256"] = facts.image->sha256;
    }
    json devices = json::array();
    json counts = json::object();
    for (const FleetRow& row : facts.devices) {
        // A row with no result, for instance one left unfinished by an interruption, is reported
        // as "interrupted" and counted under that name.
        const char* result = row.result ? row.result : "interrupted";
        devices.push_back(json{{"address", row.address},
                               {"name", row.name.empty() ? json(nullptr) : json(row.name)},
                               {"mac", row.mac.empty() ? json(nullptr) : json(row.mac)},
                               {"result", result},
                               {"exit_status", row.exitStatus},
                               {"bytes", row.acknowledged},
                               {"total", row.total},
                               {"elapsed_ms", row.elapsedUs / 1000},
                               {"stage", orNull(row.stage)},
                               {"cause", orNull(row.cause)},
                               {"open_failure", orNull(row.openFailure)},
                               {"block", row.failedBlock ? json(row.failedBlock) : json(nullptr)},
                               // Not recorded after a block went out: every block was acknowledged.
                               {"may_hold_partial_image", row.anyBlockSent && row.exitStatus != kExitSuccess &&
                                                              row.exitStatus != kExitNotRecorded}});
        if (!row.recorded) devices.back()["recorded"] = false;
        // Tallies each result name in order of first appearance: two "updated" rows and one
        // "interrupted" give {"updated":2,"interrupted":1}.
        counts[result] = counts.value(result, 0) + 1;
    }
    const json document{{"schema", kReportSchemaVersion},
                        {"label", facts.label.empty() ? json(nullptr) : json(facts.label)},
                        {"image", image},
                        {"started", UtcText(facts.started)},
                        {"ended", UtcText(facts.ended)},
                        {"devices", devices},
                        {"counts", counts},
                        {"exit_status", facts.exitStatus}};
    // Unlike the one-line events, the report is indented by two spaces and ends with its own line
    // feed.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + '\n';
}

void WriteRefusedEvent(const char* cause, const std::vector<std::string>& hosts,
                       std::uint64_t fileBytes, int exitStatus, const std::string& label) {
    json event{{"event", "refused"}, {"cause", cause}};
    // Empty hosts and a zero file length are left out rather than written as empty values.
    if (!hosts.empty()) event["hosts"] = hosts;
    if (fileBytes > 0) event["file_bytes"] = fileBytes;
    event["exit_status"] = exitStatus;
    event["label"] = label.empty() ? json(nullptr) : json(label);
    // Written directly to stdout and flushed, outside any BatchedWriter, so the line is out before
    // the process ends.
    std::printf("%s\n", event.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    std::fflush(stdout);
}

}  // namespace korvane::cli
