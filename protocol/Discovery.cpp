#include "protocol/Discovery.h"

#include "update/StatusText.h"
#include "update/StatusTexts.h"

namespace korvane {
namespace {

void ShowSocketError(StatusSink& sink, const char16_t* prefix, int code) {
    StatusText status;
    status.Append(prefix).AppendDecimal(code).Append(text::kErrorEnd);
    sink.SetStatus(status.c_str());
}

}  // namespace

bool DiscoverDevice(StatusSink& sink, DiscoverySocket& socket, ScrambleMask mask,
                    DeviceAddress& address) {
    std::uint8_t searchMessage[kSearchMessageBytes];
    BuildSearchMessage(searchMessage, mask);

    switch (socket.StartSocketLayer()) {
    case SocketLayerStart::Started:
        break;
    case SocketLayerStart::Failed:
        sink.SetStatus(text::kStartupFailed);
        return false;
    case SocketLayerStart::WrongVersion:
        sink.SetStatus(text::kWrongVersion);
        return false;
    }

    if (!socket.Open()) {
        ShowSocketError(sink, text::kSocketError, socket.LastError());
        return false;
    }
    socket.AllowBroadcast();
    if (!socket.Bind(kLocalSearchPort)) {
        // The code is read before the close can change it.
        ShowSocketError(sink, text::kBindError, socket.LastError());
        socket.Close();
        return false;
    }
    sink.SetStatus(text::kClientStart);

    for (int i = 0; i < kSearchRepeats; ++i) {
        if (!socket.SendBroadcast(searchMessage, sizeof searchMessage, kSearchPort)) {
            sink.SetStatus(text::kSendFailed);
            socket.Close();
            return false;
        }
    }

    std::uint8_t answer[kSearchAnswerBytes];
    DeviceAddress sender;
    if (!socket.ReceiveFrom(answer, sizeof answer, kSearchAnswerLimit, sender)) {
        ShowSocketError(sink, text::kRecvfromError, socket.LastError());
        socket.Close();
        return false;
    }
    socket.Close();
    socket.Pause(kAnswerPauseMs);
    address = sender;
    return true;
}

}  // namespace korvane
