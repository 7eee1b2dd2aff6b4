#include "update/UpdateRun.h"

#include "update/TextBuffer.h"
#include "update/ProductTexts.h"

namespace korvane {

FailureStage StageOf(FailureCause cause) {
    switch (cause) {
    case FailureCause::None: return FailureStage::None;
    case FailureCause::CannotOpen:
    case FailureCause::CannotRead:
    case FailureCause::Empty: return FailureStage::File;
    case FailureCause::NoDevice:
    case FailureCause::SeveralDevices: return FailureStage::Discovery;
    case FailureCause::HeldBack: return FailureStage::HeldBack;
    case FailureCause::SocketNotCreated:
    case FailureCause::Refused:
    case FailureCause::Unreachable:
    case FailureCause::ConnectTimedOut: return FailureStage::Connection;
    case FailureCause::SendFailed:
    case FailureCause::NoAnswer:
    case FailureCause::Closed:
    case FailureCause::AnswerLength:
    case FailureCause::WrongToken:
    case FailureCause::UnaskedAnswer: return FailureStage::Transfer;
    }
    return FailureStage::None;
}

SharedImage ReadSharedImage(FirmwareFile& file, const NativePathChar* path, ImageBuffer& image) {
    SharedImage read{image, ImageFacts{0, 0, false}};
    const auto fail = [&](FailureCause cause) {
        if (cause == FailureCause::CannotOpen) read.openFailure = file.WhyNotOpened();
        file.Close();
        read.readFailure = cause;
        return read;
    };
    if (!file.Open(path)) return fail(FailureCause::CannotOpen);
    std::uint64_t fileBytes = 0;
    if (!file.Length(fileBytes)) return fail(FailureCause::CannotRead);
    const std::uint32_t length =
        fileBytes > kMaxImageBytes ? kMaxImageBytes : static_cast<std::uint32_t>(fileBytes);
    // Nothing to send: succeeding would claim an update that never happened.
    if (length == 0) return fail(FailureCause::Empty);
    const long got = file.Read(image, length);
    if (got != static_cast<long>(length)) return fail(FailureCause::CannotRead);
    file.Close();
    read.facts = ImageFacts{fileBytes, length, fileBytes > length};
    return read;
}

namespace {

const char16_t* FailureVerdict(Edition edition) {
    return edition == Edition::Discovery ? text::kDiscoveryFailed : text::kDirectFailed;
}

const char16_t* WrongLengthText(Edition edition) {
    return edition == Edition::Discovery ? text::kDiscoveryWrongLength : text::kDirectFailed;
}

const char16_t* WrongTokenText(Edition edition) {
    return edition == Edition::Discovery ? text::kDiscoveryWrongToken : text::kDirectFailed;
}

WaitLimit TrailingQuiet(std::int64_t longestAnswerMicroseconds) {
    const long twice = static_cast<long>(longestAnswerMicroseconds / 500);
    return WaitLimit(twice < kTrailingQuietMinMs   ? kTrailingQuietMinMs
                     : twice > kTrailingQuietMaxMs ? kTrailingQuietMaxMs
                                                   : twice);
}

// Passes everything on and keeps a copy of the last text, so that a failed
// discovery can say why in the outcome as well as on the screen.
class LastTextKept final : public RunStatus {
public:
    explicit LastTextKept(RunStatus& status) : m_status(status) {}
    void OnText(const char16_t* text) override {
        m_last = TextBuffer();
        m_last.Append(text);
        m_status.OnText(text);
    }
    void OnProgress(const char16_t* text, std::uint32_t acknowledged, std::uint32_t total) override {
        m_status.OnProgress(text, acknowledged, total);
    }
    void OnImage(const ImageFacts& image) override { m_status.OnImage(image); }
    void OnSearched(const SearchAnswers& answers, bool refused) override {
        m_status.OnSearched(answers, refused);
    }
    void OnSearchFailed(SearchStep step) override {
        m_unanswered = step == SearchStep::NoAnswer;
        m_status.OnSearchFailed(step);
    }
    void OnDevice(DeviceAddress address, HowFound how) override { m_status.OnDevice(address, how); }
    void OnOutcome(const RunOutcome& outcome) override { m_status.OnOutcome(outcome); }
    const char16_t* Last() const { return m_last.c_str(); }
    bool Unanswered() const { return m_unanswered; }

private:
    RunStatus& m_status;
    TextBuffer m_last;
    bool m_unanswered = false;
};

// One run's state, from the path to the outcome; it lives on the caller's
// thread for the length of one RunUpdate call.
class Run {
public:
    Run(Edition edition, const DeviceSettings& settings, MessageBuffer& message,
        UpdatePlatform& platform, RunStatus& status)
        : m_edition(edition), m_settings(settings), m_message(message), m_platform(platform),
          m_status(status) {}

    Verdict Perform(const FirmwarePath& path, ImageBuffer& image) {
        m_status.OnText(path.shown);
        return Deliver(ReadSharedImage(m_platform.file, path.native, image));
    }

    // The file was read before, once for several runs: the texts and facts
    // of reading it, or of failing to, are the same as if this run had read it.
    Verdict Perform(const char16_t* shownPath, const SharedImage& image) {
        m_status.OnText(shownPath);
        return Deliver(image);
    }

private:
    Verdict Deliver(const SharedImage& image) {
        if (!TakeImage(image)) return Finish();
        DeviceAddress address;
        FailureCause whyNot = FailureCause::NoDevice;
        LastTextKept discoveryStatus(m_status);
        if (!m_platform.address.Obtain(discoveryStatus, address, whyNot)) {
            m_outcome.cause = whyNot;
            // Refusing to choose is the run's own decision: it ends with a
            // verdict like every other failure. A search that failed ends
            // on its own text.
            if (whyNot == FailureCause::SeveralDevices) return Finish();
            m_outcome.lastText = discoveryStatus.Last();
            m_outcome.searchUnanswered = discoveryStatus.Unanswered();
            m_outcome.verdict = Verdict::None;
            m_status.OnOutcome(m_outcome);
            return Verdict::None;
        }
        m_status.OnDevice(address, m_platform.address.How());
        if (!m_status.MayConnect(address)) {
            m_outcome.cause = FailureCause::HeldBack;
            return Finish();
        }
        if (Connect(address)) {
            SendBlocks();
            m_platform.socket.Close();
        }
        return Finish();
    }

    Verdict Finish() {
        const bool succeeded = m_outcome.cause == FailureCause::None;
        m_outcome.lastText = succeeded ? text::kSuccess : FailureVerdict(m_edition);
        m_status.OnText(m_outcome.lastText);
        m_outcome.verdict = succeeded ? Verdict::Success : Verdict::Failure;
        m_status.OnOutcome(m_outcome);
        return m_outcome.verdict;
    }

    void Fail(FailureCause cause, const char16_t* text) {
        m_outcome.cause = cause;
        m_status.OnText(text);
    }

    // The end of the file stage, however the image was read: true with the image taken.
    bool TakeImage(const SharedImage& image) {
        if (!image.Read()) {
            m_outcome.openFailure = image.openFailure;
            Fail(image.readFailure, image.readFailure == FailureCause::CannotOpen ? text::kOpenFailed
                                    : image.readFailure == FailureCause::Empty    ? text::kFileEmpty
                                                                                  : text::kReadFailed);
            return false;
        }
        m_image = image.bytes;
        m_outcome.totalBytes = image.facts.length;
        m_status.OnImage(image.facts);
        m_status.OnText(text::kReadOk);
        return true;
    }

    // The connection stage: true once connected. After a failure the socket
    // is closed and the failure texts are shown.
    bool Connect(DeviceAddress address) {
        DeviceSocket& socket = m_platform.socket;
        const bool created = socket.Create();
        if (!created) {
            m_status.OnText(text::kCreateFailed);
        } else if (m_edition == Edition::Discovery) {
            m_status.OnText(text::kCreateOk);
        }
        // Without a socket this fails at once, and the failure reads the same.
        const ConnectResult connected = socket.Connect(address, kDevicePort, kConnectLimit);
        if (connected != ConnectResult::Connected) {
            Fail(!created                                     ? FailureCause::SocketNotCreated
                 : connected == ConnectResult::TimedOut    ? FailureCause::ConnectTimedOut
                 : connected == ConnectResult::Unreachable ? FailureCause::Unreachable
                                                           : FailureCause::Refused,
                 text::kConnectFailed);
            socket.Close();
            return false;
        }
        m_status.OnConnected();
        m_status.OnText(text::kConnectOk);
        return true;
    }

    void FailBlock(FailureCause cause, const char16_t* text, std::uint32_t offset) {
        m_outcome.failedBlock = offset / kBlockDataBytes + 1;
        m_outcome.failedOffset = offset;
        Fail(cause, text);
    }

    static FailureCause CauseOfUnacceptedReply(long received) {
        if (received == kReceiveTimedOut) return FailureCause::NoAnswer;
        if (received <= 0) return FailureCause::Closed;
        return FailureCause::AnswerLength;
    }

    // The block stage. Exactly one message and one answer are in flight at a
    // time, and each answer must belong to the block just sent.
    void SendBlocks() {
        DeviceSocket& socket = m_platform.socket;
        const std::uint32_t length = m_outcome.totalBytes;
        BlockFrame frame;
        std::uint8_t reply[kReplyReceiveBytes];
        std::int64_t longestAnswer = 0;
        std::uint32_t acknowledged = 0;
        while (acknowledged < length) {
            const BlockFrameResult built = BuildBlockFrame(m_image, length, acknowledged, frame);
            const std::size_t messageBytes =
                BuildBlockMessage(frame, m_settings.mask, m_message, sizeof m_message);
            // An answer nobody asked for would be taken for this block's; a
            // failed send has no answer coming. Either way no answer that can
            // be trusted will arrive, which is what the wrong-length texts say.
            // Before the last block the run listens a little: a run one answer
            // behind (an answer came twice, or before the first block) would
            // take the answer to the block before for the last one's, and a
            // device that then closed instead of answering the last block
            // would look like one that had accepted it.
            const bool lastBlock = built.nextPosition == length;
            if (lastBlock ? socket.InputArrives(TrailingQuiet(longestAnswer)) : socket.HasInput()) {
                FailBlock(FailureCause::UnaskedAnswer, WrongLengthText(m_edition), acknowledged);
                return;
            }
            m_outcome.anyBlockSent = true;
            if (!socket.Send(m_message, messageBytes, kSendLimit)) {
                FailBlock(FailureCause::SendFailed, WrongLengthText(m_edition), acknowledged);
                return;
            }
            const std::int64_t sentAt = m_platform.clock.NowMicroseconds();
            const long received = socket.Receive(reply, sizeof reply, kReplyLimit);
            const std::int64_t answerTime = m_platform.clock.NowMicroseconds() - sentAt;
            if (answerTime > longestAnswer) longestAnswer = answerTime;
            switch (CheckBlockReply(received, reply, m_settings.ackToken)) {
            case BlockReplyResult::Accepted:
                break;
            case BlockReplyResult::WrongLength:
                if (received > 0) m_outcome.answerBytes = received;
                FailBlock(CauseOfUnacceptedReply(received), WrongLengthText(m_edition), acknowledged);
                return;
            case BlockReplyResult::WrongToken:
                FailBlock(FailureCause::WrongToken, WrongTokenText(m_edition), acknowledged);
                return;
            }
            acknowledged = built.nextPosition;
            m_outcome.acknowledged = acknowledged;
            TextBuffer progress;
            progress.Append(text::kProgressUpdated)
                .AppendDecimal(static_cast<long>(acknowledged))
                .Append(text::kProgressTotal)
                .AppendDecimal(static_cast<long>(length));
            m_status.OnProgress(progress.c_str(), acknowledged, length);
        }
        // An answer one step behind comes about one answer time after the one
        // taken for the last block; if it comes, that one was not the last's.
        if (socket.InputArrives(TrailingQuiet(longestAnswer))) {
            const std::uint32_t lastBlockStart = (length - 1) / kBlockDataBytes * kBlockDataBytes;
            FailBlock(FailureCause::UnaskedAnswer, WrongLengthText(m_edition), lastBlockStart);
        }
    }

    const Edition m_edition;
    const DeviceSettings& m_settings;
    MessageBuffer& m_message;
    const std::uint8_t* m_image = nullptr;
    UpdatePlatform& m_platform;
    RunStatus& m_status;
    RunOutcome m_outcome;
};

}  // namespace

Verdict RunUpdate(const FirmwarePath& path, Edition edition, const DeviceSettings& settings,
                  RunBuffers buffers, UpdatePlatform& platform, RunStatus& status) {
    return Run(edition, settings, buffers.message, platform, status).Perform(path, buffers.image);
}

Verdict RunUpdate(const char16_t* shownPath, const SharedImage& image, Edition edition,
                  const DeviceSettings& settings, MessageBuffer& message, UpdatePlatform& platform,
                  RunStatus& status) {
    return Run(edition, settings, message, platform, status).Perform(shownPath, image);
}

}  // namespace korvane
