#include "update/UpdateRun.h"

#include "BuildSettings.h"
#include "protocol/BlockFrame.h"
#include "update/StatusText.h"
#include "update/StatusTexts.h"

namespace korvane {
namespace {

// Runs never overlap, and half a megabyte is too much for a window thread's
// stack, so the image lives here for the life of the process.
std::uint8_t g_firmwareImage[kMaxImageBytes];

const char16_t* FailureVerdict(Edition edition) {
    return edition == Edition::Discovery ? text::kDiscoveryFailed : text::kDirectFailed;
}

// The file stage: the image length, or -1 after a failure text.
long ReadImage(const char16_t* path, StatusSink& sink, FirmwareFile& file) {
    if (!file.Open(path)) {
        sink.SetStatus(text::kOpenFailed);
        file.Close();
        return -1;
    }
    const std::uint64_t fileBytes = file.Length();
    const std::uint32_t length =
        fileBytes > kMaxImageBytes ? kMaxImageBytes : static_cast<std::uint32_t>(fileBytes);
    if (length == 0) {
        // Nothing to send: succeeding would claim an update that never happened.
        file.Close();
        sink.SetStatus(text::kFileEmpty);
        return -1;
    }
    const long got = file.Read(g_firmwareImage, length);
    file.Close();
    if (got != static_cast<long>(length)) {
        sink.SetStatus(text::kReadFailed);
        return -1;
    }
    sink.SetStatus(text::kReadOk);
    return static_cast<long>(length);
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
    if (!socket.Connect(address, kDevicePort, kConnectLimitMs)) {
        sink.SetStatus(text::kConnectFailed);
        socket.Close();
        return false;
    }
    sink.SetStatus(text::kConnectOk);
    return true;
}

// The block stage: the number of bytes the device accepted.
std::uint32_t SendBlocks(std::uint32_t length, Edition edition, StatusSink& sink,
                         std::uint8_t (&messageBuffer)[kMessageBufferBytes], DeviceSocket& socket) {
    BlockFrame frame;
    std::uint8_t reply[kReplyReceiveBytes];
    std::uint32_t acknowledged = 0;
    while (acknowledged < length) {
        const BlockFrameResult built = BuildBlockFrame(g_firmwareImage, length, acknowledged, frame);
        const std::size_t messageBytes =
            BuildBlockMessage(frame, kScrambleMask, messageBuffer, sizeof messageBuffer);
        // A failed send shows in the receive that follows.
        socket.Send(messageBuffer, messageBytes, kSendLimitMs);
        const long received = socket.Receive(reply, sizeof reply, kReplyLimitMs);
        switch (CheckBlockReply(received, reply, kAckToken)) {
        case BlockReplyResult::Accepted:
            break;
        case BlockReplyResult::WrongLength:
            sink.SetStatus(edition == Edition::Discovery ? text::kDiscoveryWrongLength
                                                         : text::kDirectFailed);
            return acknowledged;
        case BlockReplyResult::WrongToken:
            sink.SetStatus(edition == Edition::Discovery ? text::kDiscoveryWrongToken
                                                         : text::kDirectFailed);
            return acknowledged;
        }
        acknowledged = built.nextPosition;
        StatusText progress;
        progress.Append(text::kProgressUpdated)
            .AppendDecimal(static_cast<long>(acknowledged))
            .Append(text::kProgressTotal)
            .AppendDecimal(static_cast<long>(length));
        sink.SetStatus(progress.c_str());
    }
    return acknowledged;
}

}  // namespace

Verdict RunUpdate(const char16_t* path, Edition edition, StatusSink& sink,
                  std::uint8_t (&messageBuffer)[kMessageBufferBytes], UpdatePlatform& platform) {
    sink.SetStatus(path);

    bool succeeded = false;
    const long length = ReadImage(path, sink, platform.file);
    if (length > 0) {
        DeviceAddress address;
        if (!platform.address.Obtain(sink, address)) return Verdict::None;
        if (Connect(address, edition, sink, platform.socket)) {
            const std::uint32_t acknowledged = SendBlocks(static_cast<std::uint32_t>(length),
                                                          edition, sink, messageBuffer,
                                                          platform.socket);
            platform.socket.Close();
            succeeded = acknowledged == static_cast<std::uint32_t>(length);
        }
    }

    sink.SetStatus(succeeded ? text::kSuccess : FailureVerdict(edition));
    return succeeded ? Verdict::Success : Verdict::Failure;
}

}  // namespace korvane
