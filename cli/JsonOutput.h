// Newline-delimited JSON events on stdout instead of the texts, every one
// of them written here; the schema is docs/json-events.md.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/Output.h"
#include "cli/BatchedWriter.h"
#include "cli/FleetBoard.h"
#include "cli/StdoutView.h"
#include "update/UpdateRun.h"

namespace korvane::cli {

constexpr int kJsonSchemaVersion = 2;

class JsonEvents final : public Output {
public:
    // `device`, when not empty, is named in every event: a fleet's events
    // from several runs share one stream. `name`, when not empty, is the
    // host name the person wrote for the device, named beside its address.
    JsonEvents(BatchedWriter& out, Edition edition, JsonSettings settings, std::string device = "",
               std::string name = "");
    void Text(const char16_t* text, std::int64_t nowUs) override;
    void Image(const ImageSummary& image) override;
    void NoImage(const char16_t* shownPath) override;
    void Device(DeviceAddress address, HowFound how) override;
    void Progress(const ProgressSummary& progress) override;
    void Result(const ResultSummary& result) override;

private:
    // The `start` event, and after it whatever waited for it; without an
    // image its facts are null.
    void Start(const char16_t* shownPath, const ImageSummary* image);
    void Emit(const std::string& line, bool urgent = true);
    std::string Dump(nlohmann::ordered_json event) const;
    void EmitProgress();

    BatchedWriter& m_out;
    Edition m_edition;
    JsonSettings m_settings;
    std::string m_device;
    std::string m_name;
    // What follows "event" in every line of a fleet's: the device, its name.
    std::string m_deviceFields;
    // Until `start` is out, the texts before it wait here.
    bool m_started = false;
    std::string m_held;
    std::string m_line;
    std::uint32_t m_acknowledged = 0;
    std::uint32_t m_total = 0;
    std::int64_t m_elapsedUs = 0;
    std::int64_t m_lastProgressUs = -1;
    bool m_lastProgressSent = true;
};

// `--scan --json`: the line for one device that answered, without its line feed.
std::string ScanDeviceEvent(DeviceAddress address, const std::string& interface,
                            std::size_t answerBytes, long milliseconds);

// A fleet's last line, without its line feed.
std::string FleetSummaryEvent(const std::vector<FleetRow>& rows, int exitStatus, const std::string& label);

struct LedgerEntry;
// `--history --json`: one ledger row, without its line feed.
std::string HistoryEvent(const LedgerEntry& row);

struct ReportFacts;
// `--report`: the whole document, with its line feed.
std::string ReportDocument(const ReportFacts& facts);

// Why nothing was written to any device, as a line on stdout, at once:
// `cause` "unexpected-device" names the `hosts`; "too-long" says the file's
// length.
void WriteRefusedEvent(const char* cause, const std::vector<std::string>& hosts,
                       std::uint64_t fileBytes, int exitStatus, const std::string& label);

}  // namespace korvane::cli
