#include "update/UpdateRun.h"

#include "update/StatusText.h"
#include "update/StatusTexts.h"

namespace korvane {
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

// The file stage: the image length, or 0 after a failure text.
std::uint32_t ReadImage(const FirmwarePath& path, ImageBuffer& image, StatusSink& sink,
                        FirmwareFile& file) {
    if (!file.Open(path.native)) {
        sink.SetStatus(text::kOpenFailed);
        file.Close();
        return 0;
    }
    std::uint64_t fileBytes = 0;
    if (!file.Length(fileBytes)) {
        file.Close();
        sink.SetStatus(text::kReadFailed);
        return 0;
    }
    const std::uint32_t length =
        fileBytes > kMaxImageBytes ? kMaxImageBytes : static_cast<std::uint32_t>(fileBytes);
    if (length == 0) {
        // Nothing to send: succeeding would claim an update that never happened.
        file.Close();
        sink.SetStatus(text::kFileEmpty);
        return 0;
    }
    const long got = file.Read(image, length);
    file.Close();
    if (got != static_cast<long>(length)) {
        sink.SetStatus(text::kReadFailed);
        return 0;
    }
    sink.SetStatus(text::kReadOk);
    return length;
}

// The connection stage: true once connected. After a failure the socket is
// closed and the failure texts are shown.
bool Connect(DeviceAddress address, Edition edition, StatusSink& sink, DeviceSocket& socket) {
    if (!socket.Create()) {
        sink.SetStatus(text::kCreateFailed);
    } else if (edition == Edition::Discovery) {
        sink.SetStatus(text::kCreateOk);
    }
    // Without a socket this fails at once, and the failure reads the same.
    if (!socket.Connect(address, kDevicePort, kConnectLimit)) {
        sink.SetStatus(text::kConnectFailed);
        socket.Close();
        return false;
    }
    sink.SetStatus(text::kConnectOk);
    return true;
}

WaitLimit TrailingQuiet(std::int64_t longestAnswerMicroseconds) {
    const long twice = static_cast<long>(longestAnswerMicroseconds / 500);
    return WaitLimit(twice < kTrailingQuietMinMs   ? kTrailingQuietMinMs
                     : twice > kTrailingQuietMaxMs ? kTrailingQuietMaxMs
                                                   : twice);
}

// The block stage: true when the device accepted every block, each with its
// own answer. Exactly one message and one answer are in flight at a time.
bool SendBlocks(const ImageBuffer& image, std::uint32_t length, Edition edition,
                const DeviceSettings& settings, MessageBuffer& message, UpdatePlatform& platform,
                StatusSink& sink) {
    DeviceSocket& socket = platform.socket;
    BlockFrame frame;
    std::uint8_t reply[kReplyReceiveBytes];
    std::int64_t longestAnswer = 0;
    std::uint32_t acknowledged = 0;
    while (acknowledged < length) {
        const BlockFrameResult built = BuildBlockFrame(image, length, acknowledged, frame);
        const std::size_t messageBytes =
            BuildBlockMessage(frame, settings.mask, message, sizeof message);
        // An answer nobody asked for would be taken for this block's; a
        // failed send has no answer coming. Either way, no answer that can be
        // trusted will arrive, which is what the wrong-length texts say.
        if (socket.HasInput() || !socket.Send(message, messageBytes, kSendLimit)) {
            sink.SetStatus(WrongLengthText(edition));
            return false;
        }
        const std::int64_t sentAt = platform.clock.NowMicroseconds();
        const long received = socket.Receive(reply, sizeof reply, kReplyLimit);
        const std::int64_t answerTime = platform.clock.NowMicroseconds() - sentAt;
        if (answerTime > longestAnswer) longestAnswer = answerTime;
        switch (CheckBlockReply(received, reply, settings.ackToken)) {
        case BlockReplyResult::Accepted:
            break;
        case BlockReplyResult::WrongLength:
            sink.SetStatus(WrongLengthText(edition));
            return false;
        case BlockReplyResult::WrongToken:
            sink.SetStatus(WrongTokenText(edition));
            return false;
        }
        acknowledged = built.nextPosition;
        StatusText progress;
        progress.Append(text::kProgressUpdated)
            .AppendDecimal(static_cast<long>(acknowledged))
            .Append(text::kProgressTotal)
            .AppendDecimal(static_cast<long>(length));
        sink.SetStatus(progress.c_str());
    }
    // An answer one step behind comes about one answer time after the one
    // taken for the last block; if it comes, that one was not the last's.
    if (socket.InputArrives(TrailingQuiet(longestAnswer))) {
        sink.SetStatus(WrongLengthText(edition));
        return false;
    }
    return true;
}

}  // namespace

Verdict RunUpdate(const FirmwarePath& path, Edition edition, const DeviceSettings& settings,
                  RunBuffers buffers, UpdatePlatform& platform, StatusSink& sink) {
    sink.SetStatus(path.shown);

    bool succeeded = false;
    const std::uint32_t length = ReadImage(path, buffers.image, sink, platform.file);
    if (length > 0) {
        DeviceAddress address;
        if (!platform.address.Obtain(sink, address)) return Verdict::None;
        if (Connect(address, edition, sink, platform.socket)) {
            succeeded = SendBlocks(buffers.image, length, edition, settings, buffers.message,
                                   platform, sink);
            platform.socket.Close();
        }
    }

    sink.SetStatus(succeeded ? text::kSuccess : FailureVerdict(edition));
    return succeeded ? Verdict::Success : Verdict::Failure;
}

}  // namespace korvane
