// What a run's outcome means to a script, and the words for it.
#pragma once

#include "update/RunFacts.h"

namespace korvane::cli {

enum ExitStatus {
    kExitSuccess = 0,
    kExitPartial = 1,      // failed after the first block was sent
    kExitNoDevice = 2,
    kExitUnreached = 3,    // nothing was sent
    kExitFileRefused = 4,  // nothing was sent
    kExitSeveralDevices = 5,
    kExitUsage = 64,
    kExitInterrupted = 130,
};

ExitStatus ExitStatusOf(const RunOutcome& outcome, bool interrupted);

// Stable names for JSON: "file", "no-answer", ...; nullptr for none.
const char* StageName(FailureStage stage, bool interrupted);
const char* CauseName(FailureCause cause, bool interrupted);

// The reason for a person, in lower case without a full stop: "no answer
// within 10 s". Writes into `out`, always terminated.
void DescribeCause(const RunOutcome& outcome, char* out, std::size_t capacity);

// What a person may check or do next after this failure; nullptr when the
// reason says it all.
const char* NextStep(const RunOutcome& outcome);

// The search went out and no device answered it in time.
bool SearchWentUnanswered(const RunOutcome& outcome);

}  // namespace korvane::cli
