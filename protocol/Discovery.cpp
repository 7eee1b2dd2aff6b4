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

bool SendSearches(StatusSink& sink, DiscoverySocket& socket, ScrambleMask mask) {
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
    return true;
}

void OtherAnswers::Add(DeviceAddress sender, DeviceAddress chosen) {
    if (sender.networkOrder == chosen.networkOrder) return;
    for (std::size_t i = 0; i < count && i < kMaxOthers; ++i) {
        if (others[i].networkOrder == sender.networkOrder) return;
    }
    if (count < kMaxOthers) others[count] = sender;
    ++count;
}

bool DiscoverDevice(StatusSink& sink, DiscoverySocket& socket, Clock& clock, ScrambleMask mask,
                    DeviceAddress& address, OtherAnswers* others) {
    if (!SendSearches(sink, socket, mask)) return false;

    std::uint8_t answer[kSearchAnswerBytes];
    DeviceAddress sender;
    if (!socket.ReceiveFrom(answer, sizeof answer, kSearchAnswerLimit, sender)) {
        ShowSocketError(sink, text::kRecvfromError, socket.LastError());
        socket.Close();
        return false;
    }
    if (others != nullptr) {
        // Whoever else answered before the socket closes: the shortest real
        // wait takes what has arrived already, a longer one what comes then.
        const std::int64_t end = others->clock.NowMicroseconds() + others->listen.Milliseconds() * 1000LL;
        TakeAnswersUntil(socket, others->clock, end,
                         [&](DeviceAddress other) { others->Add(other, sender); });
    }
    socket.Close();
    clock.Sleep(kAnswerPauseMs);
    address = sender;
    return true;
}

}  // namespace korvane
