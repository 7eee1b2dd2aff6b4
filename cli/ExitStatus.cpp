/*
 * Turns a run's outcome, and any early stop, into the exit status a script sees and the stable
 * words that JSON, the report and the table use for result, stage and cause. ExitStatusOf settles
 * the status first. ResultName, ResultStage and ResultCause then read that status back, so a
 * record that failed shows as "not-recorded" and "ledger" even when the outcome's own cause says
 * something else. DescribeCause and NextStep give, for the same causes, the sentence a person
 * reads and what they may check next.
 */
#include "cli/ExitStatus.h"

#include <cstdio>
#include <string>

#include "cli/TextOutput.h"
#include "update/UpdateRun.h"

namespace korvane::cli {
namespace {

// The words added after "the file cannot be opened". Each begins with ": ", so Unknown adds
// nothing and the sentence ends at "opened".
const char* OpenFailureText(OpenFailure failure) {
    switch (failure) {
    case OpenFailure::Unknown: return "";
    case OpenFailure::NoSuchFile: return ": no such file";
    case OpenFailure::IsFolder: return ": it is a folder";
    case OpenFailure::NotPlainFile: return ": it is not a plain file";
    case OpenFailure::PermissionDenied: return ": permission denied";
    }
    // Fallback for a value that no case names, so the caller always gets a string to print.
    return "";
}

}  // namespace

// Timeout gives 124, and every other cause gives 130, StopCause::None included; the two-argument
// overload calls this only after ruling out None.
ExitStatus ExitStatusOf(posix::StopCause stopped) {
    return stopped == posix::StopCause::Timeout ? kExitTimedOut : kExitInterrupted;
}

const char* StopName(posix::StopCause stopped) {
    return stopped == posix::StopCause::Timeout ? "timeout" : "interrupted";
}

// A stop outranks the outcome: a run cut short by the timeout returns 124 whatever its cause.
// Otherwise the cause's stage picks the status.
ExitStatus ExitStatusOf(const RunOutcome& outcome, posix::StopCause stopped) {
    if (stopped != posix::StopCause::None) return ExitStatusOf(stopped);
    switch (StageOf(outcome.cause)) {
    case FailureStage::None: return kExitSuccess;
    case FailureStage::File: return kExitFileRefused;
    case FailureStage::Discovery:
        // SeveralDevices gets 5; every other discovery cause gets 2.
        return outcome.cause == FailureCause::SeveralDevices ? kExitSeveralDevices : kExitNoDevice;
    case FailureStage::HeldBack: return kExitNotRecorded;  // the ledger is the only one that holds runs back
    case FailureStage::Connection: return kExitUnreached;
    case FailureStage::Transfer: break;
    }
    // Only Transfer reaches here. The status is 1 (partial) once any block went out; a send that
    // failed on the very first block gives 3, as a refused connection would, since nothing reached
    // the device.
    return outcome.anyBlockSent ? kExitPartial : kExitUnreached;
}

// Checked in this order: not-recorded, then how the device was settled, then the stop, then the
// status. So Settled::Current with status 0 reads "current", and Settled::Ran stopped by a timeout
// reads "timeout" whatever its status.
const char* ResultName(int exitStatus, posix::StopCause stopped, Settled settled) {
    // A device left alone whose `current` row could not be written is no
    // success either.
    if (exitStatus == kExitNotRecorded) return "not-recorded";
    switch (settled) {
    case Settled::Current: return "current";
    case Settled::WouldUpdate: return "would-update";
    case Settled::NotFound: return "not-found";
    case Settled::Ran: break;
    }
    if (stopped != posix::StopCause::None) return StopName(stopped);
    switch (exitStatus) {
    case kExitSuccess: return "updated";
    case kExitPartial: return "failed";
    case kExitUnreached: return "not-reached";
    case kExitNoDevice: return "not-found";
    case kExitFileRefused: return "file-refused";
    case kExitSeveralDevices: return "several-devices";
    // Any other status, such as kExitUsage or kExitSystem, reads as "failed".
    default: return "failed";
    }
}

const char* StageName(FailureStage stage, bool interrupted) {
    // An interruption replaces every stage. FailureStage::None gives nullptr, as the header
    // promises for "none".
    if (interrupted) return "interrupted";
    switch (stage) {
    case FailureStage::None: return nullptr;
    case FailureStage::File: return "file";
    case FailureStage::Discovery: return "discovery";
    case FailureStage::HeldBack: return "ledger";
    case FailureStage::Connection: return "connection";
    case FailureStage::Transfer: return "transfer";
    }
    return nullptr;
}

const char* CauseName(FailureCause cause) {
    switch (cause) {
    case FailureCause::None: return nullptr;
    case FailureCause::CannotOpen: return "cannot-open";
    case FailureCause::CannotRead: return "cannot-read";
    case FailureCause::Empty: return "empty";
    case FailureCause::NoDevice: return "no-device";
    case FailureCause::SeveralDevices: return "several-devices";
    case FailureCause::HeldBack: return "not-recorded";
    case FailureCause::SocketNotCreated: return "socket";
    case FailureCause::Refused: return "refused";
    case FailureCause::Unreachable: return "unreachable";
    case FailureCause::ConnectTimedOut: return "connect-timeout";
    case FailureCause::SendFailed: return "send-failed";
    case FailureCause::NoAnswer: return "no-answer";
    case FailureCause::Closed: return "closed";
    case FailureCause::AnswerLength: return "answer-length";
    case FailureCause::WrongToken: return "wrong-token";
    case FailureCause::UnaskedAnswer: return "unasked-answer";
    }
    // Fallback for a value that no case names; it gives nullptr, the same as None.
    return nullptr;
}

const char* ResultStage(const ResultSummary& result) {
    // A failed record is named "ledger" only when the run was not stopped; a stopped run names its
    // stage "interrupted" instead.
    if (!result.interrupted && result.exitStatus == kExitNotRecorded) return "ledger";
    return StageName(StageOf(result.outcome.cause), result.interrupted);
}

const char* ResultCause(const ResultSummary& result) {
    // The same order as ResultStage: the stop's name ("timeout" or "interrupted"), then the failed
    // record, then the outcome's own cause.
    if (result.interrupted) return StopName(result.stopped);
    if (result.exitStatus == kExitNotRecorded) return "not-recorded";
    return CauseName(result.outcome.cause);
}

const char* OpenFailureName(OpenFailure failure) {
    switch (failure) {
    case OpenFailure::Unknown: return nullptr;
    case OpenFailure::NoSuchFile: return "no-such-file";
    case OpenFailure::IsFolder: return "is-folder";
    case OpenFailure::NotPlainFile: return "not-plain-file";
    case OpenFailure::PermissionDenied: return "permission-denied";
    }
    return nullptr;
}

const char* NextStep(const RunOutcome& outcome) {
    // Only causes a person can act on get advice. CannotOpen picks its advice from openFailure: a
    // folder, then permissions; NoSuchFile, NotPlainFile and Unknown all get the name-and-folder
    // advice.
    switch (outcome.cause) {
    case FailureCause::CannotOpen:
        return outcome.openFailure == OpenFailure::IsFolder ? "name the image file inside it"
               : outcome.openFailure == OpenFailure::PermissionDenied
                   ? "check the file's permissions, or run as a user who may read it"
                   : "check the file's name and folder";
    case FailureCause::Refused:
        return "check that it is the device's address, and that the device is on and ready for an "
               "update";
    case FailureCause::Unreachable:
        return "check the address, the cable, and that this computer has an address on the "
               "device's network";
    case FailureCause::ConnectTimedOut:
        return "check that the device is on and on this network, and that no firewall drops the "
               "connection";
    case FailureCause::NoAnswer:
        return "check that the device is still on and connected, then update it again";
    default:
        return nullptr;
    }
}

bool SearchWentUnanswered(const RunOutcome& outcome) {
    // NoDevice alone does not mean the search went unanswered; searchUnanswered tells those
    // NoDevice runs apart from the rest.
    return outcome.cause == FailureCause::NoDevice && outcome.searchUnanswered;
}

void DescribeCause(const RunOutcome& outcome, char* out, std::size_t capacity) {
    // Whole seconds, rounded down: a 10500 ms limit prints as 10 s. snprintf cuts each text to
    // `capacity` and keeps it terminated.
    const auto seconds = [](WaitLimit limit) { return limit.Milliseconds() / 1000; };
    switch (outcome.cause) {
    case FailureCause::None:
        std::snprintf(out, capacity, "updated");
        return;
    case FailureCause::CannotOpen:
        std::snprintf(out, capacity, "the file cannot be opened%s", OpenFailureText(outcome.openFailure));
        return;
    case FailureCause::CannotRead:
        std::snprintf(out, capacity, "the file cannot be read, or it was written to while it was read");
        return;
    case FailureCause::Empty:
        std::snprintf(out, capacity, "the file is empty");
        return;
    case FailureCause::NoDevice: {
        std::string why;
        // When there is no last text, or it cannot be turned into UTF-8, the parentheses stay
        // empty: "no device found ()".
        if (outcome.lastText != nullptr && !Utf8Text(outcome.lastText, why)) why.clear();
        // The discovery texts end in a line feed of their own.
        why.resize(why.find('\n') == std::string::npos ? why.size() : why.find('\n'));
        std::snprintf(out, capacity, "no device found (%s)", why.c_str());
        return;
    }
    case FailureCause::SeveralDevices:
        std::snprintf(out, capacity, "more than one device answered");
        return;
    case FailureCause::HeldBack:
        std::snprintf(out, capacity, "the ledger could not record that the device was about to be written");
        return;
    case FailureCause::SocketNotCreated:
        std::snprintf(out, capacity, "no socket could be created");
        return;
    case FailureCause::Refused:
        std::snprintf(out, capacity, "the device refused the connection");
        return;
    case FailureCause::Unreachable:
        std::snprintf(out, capacity, "the device cannot be reached (no route to it)");
        return;
    case FailureCause::ConnectTimedOut:
        std::snprintf(out, capacity, "no answer to the connection within %d s", seconds(kConnectLimit));
        return;
    case FailureCause::SendFailed:
        std::snprintf(out, capacity, "the block could not be sent within %d s", seconds(kSendLimit));
        return;
    case FailureCause::NoAnswer:
        std::snprintf(out, capacity, "no answer within %d s", seconds(kReplyLimit));
        return;
    case FailureCause::Closed:
        std::snprintf(out, capacity, "the device closed the connection");
        return;
    case FailureCause::AnswerLength:
        std::snprintf(out, capacity, "an answer of %ld bytes instead of %zu", outcome.answerBytes,
                      kBlockReplyBytes);
        return;
    case FailureCause::WrongToken:
        std::snprintf(out, capacity, "the device rejected the block (wrong token)");
        return;
    case FailureCause::UnaskedAnswer:
        std::snprintf(out, capacity, "an answer came that no block had asked for");
        return;
    }
    // Fallback for a value that no case names.
    std::snprintf(out, capacity, "unknown");
}

}  // namespace korvane::cli
