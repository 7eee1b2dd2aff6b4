// The least time any Windows program takes under this Wine for an update's
// block exchanges: the same stop-and-wait exchanges as Korvane.exe, 208
// bytes out and an 84-byte answer back, through plain blocking Winsock calls,
// with no window and no protocol work. What Korvane.exe takes beyond this is
// its own.
//
//   exchange-floor ADDRESS PORT COUNT
#include <winsock2.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kMessageBytes = 208;
constexpr int kAnswerBytes = 84;

bool ReceiveAnswer(SOCKET s) {
  char answer[1024];
  int got = 0;
  while (got < kAnswerBytes) {
    const int n = recv(s, answer + got, sizeof answer - got, 0);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: exchange-floor ADDRESS PORT COUNT\n");
    return 64;
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in device{};
  device.sin_family = AF_INET;
  device.sin_port = htons(static_cast<u_short>(std::atoi(argv[2])));
  device.sin_addr.s_addr = inet_addr(argv[1]);
  if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&device), sizeof device) != 0) {
    std::fprintf(stderr, "cannot connect: %d\n", WSAGetLastError());
    return 1;
  }
  static char message[kMessageBytes];
  const int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    if (send(s, message, kMessageBytes, 0) != kMessageBytes || !ReceiveAnswer(s)) {
      std::fprintf(stderr, "exchange %d failed: %d\n", i + 1, WSAGetLastError());
      return 1;
    }
  }
  closesocket(s);
  WSACleanup();
  return 0;
}
