// The facts of a run, as values: what a front end needs to say which
// device, how far and why, without reading the texts.
#pragma once

#include <cstdint>

#include "platform/FirmwareFile.h"
#include "protocol/DeviceAddress.h"

namespace korvane {

enum class Verdict { Success, Failure, None };

enum class HowFound { Given, BuiltIn, Broadcast };

enum class FailureStage { None, File, Discovery, HeldBack, Connection, Transfer };

enum class FailureCause {
    None,
    CannotOpen,        // file
    CannotRead,
    Empty,
    NoDevice,          // discovery; RunOutcome::lastText says why
    SeveralDevices,    // discovery found more than one and was told not to choose; a verdict follows
    HeldBack,          // the caller would not let the run connect to the device it found
    SocketNotCreated,  // connection
    Refused,
    Unreachable,       // no way to the device: no route, or no host answers at its address
    ConnectTimedOut,
    SendFailed,        // transfer
    NoAnswer,
    Closed,
    AnswerLength,      // RunOutcome::answerBytes says how long it was
    WrongToken,
    UnaskedAnswer,     // an answer arrived that no block had asked for
};

FailureStage StageOf(FailureCause cause);

struct ImageFacts {
    std::uint64_t fileBytes;
    std::uint32_t length;  // what is sent: the file, cut to the largest image
    bool cut;
};

// Built by name: each field starts as "nothing happened yet".
struct RunOutcome {
    Verdict verdict = Verdict::None;
    FailureCause cause = FailureCause::None;
    std::uint32_t totalBytes = 0;     // the image's length; 0 before it is known
    std::uint32_t acknowledged = 0;   // bytes the device accepted
    std::uint32_t failedBlock = 0;    // 1-based; 0 when no block failed
    std::uint32_t failedOffset = 0;   // where the failed block starts in the image
    bool anyBlockSent = false;        // the device may hold part of the image
    long answerBytes = 0;             // with AnswerLength
    OpenFailure openFailure = OpenFailure::Unknown;  // with CannotOpen, where the platform can tell
    // The verdict's text; without a verdict, the last text discovery showed,
    // which says why it failed. Valid during the call only.
    const char16_t* lastText = nullptr;
    bool searchUnanswered = false;    // with NoDevice: the search went out and no device answered
};

}  // namespace korvane
