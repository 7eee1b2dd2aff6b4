// What a run's outcome means to a script, and the words for it.
#pragma once

#include "cli/Output.h"
#include "platform/posix/RunStop.h"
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
    kExitSystem = 71,  // as sysexits(3)' EX_OSERR: the system refused what the run needs
    // As sysexits(3)' EX_CANTCREAT: the run's record could not be written. It
    // replaces a success only; a run that failed keeps its own status.
    kExitNotRecorded = 73,
    kExitTimedOut = 124,  // as timeout(1)
    kExitInterrupted = 130,
};

// `stopped`: the run was ended early, and why.
ExitStatus ExitStatusOf(const RunOutcome& outcome, posix::StopCause stopped);
// The status of a run ended early.
ExitStatus ExitStatusOf(posix::StopCause stopped);

// Stable names for JSON: "file", "no-answer", ...; nullptr for none.
const char* StageName(FailureStage stage, bool interrupted);
const char* CauseName(FailureCause cause);
// A device's stage and cause, as JSON, the report and the table name them:
// those of its outcome, or of its stop, or of its record when only that failed.
const char* ResultStage(const ResultSummary& result);
const char* ResultCause(const ResultSummary& result);
// With `cannot-open`, why the file could not be opened: "no-such-file", ...;
// nullptr when the platform could not tell.
const char* OpenFailureName(OpenFailure failure);
// "interrupted" (a signal) or "timeout", as JSON names the cause and a person reads it.
const char* StopName(posix::StopCause stopped);

// A device's result, as JSON, the report and the ledger name it: "updated",
// "failed", "not-reached", "not-found", "file-refused", "several-devices",
// "interrupted", "timeout", "current", "would-update", "not-recorded".
const char* ResultName(int exitStatus, posix::StopCause stopped, Settled settled);

// The reason for a person, in lower case without a full stop: "no answer
// within 10 s". Writes into `out`, always terminated.
void DescribeCause(const RunOutcome& outcome, char* out, std::size_t capacity);

// What a person may check or do next after this failure; nullptr when the
// reason says it all.
const char* NextStep(const RunOutcome& outcome);

// The search went out and no device answered it in time.
bool SearchWentUnanswered(const RunOutcome& outcome);

}  // namespace korvane::cli
