// Every text a run can show. They are the product's own words: users and
// scripts match them, so they change only together with the tests.
#pragma once

namespace korvane::text {

// When reading fails, the run's file stage picks one of these three texts by the failure's cause.
constexpr char16_t kOpenFailed[] = u"Failed to open file!";
constexpr char16_t kReadFailed[] = u"Failed to read file!";
constexpr char16_t kFileEmpty[] = u"The file is empty!";
constexpr char16_t kReadOk[] = u"Read the file successfully!";
// The discovery edition alone shows the success text; any edition shows the failure text when no
// socket is made.
constexpr char16_t kCreateFailed[] = u"Create a connection failure!";
constexpr char16_t kCreateOk[] = u"Create a connection Success!";
constexpr char16_t kConnectFailed[] = u"Connected device failed!";
constexpr char16_t kConnectOk[] = u"Connected devices successfully!";
// A progress text is kProgressUpdated, the acknowledged bytes, kProgressTotal, then the total
// bytes.
constexpr char16_t kProgressUpdated[] = u"Device is being updated: ";
constexpr char16_t kProgressTotal[] = u" Total: ";
constexpr char16_t kSuccess[] = u"Firmware update is successful!";
constexpr char16_t kDirectFailed[] = u"Firmware update failed!";
// The discovery edition's verdicts tell a wrong length (1), a wrong token (2) and any other
// failure (0) apart; the direct edition shows kDirectFailed for all three.
constexpr char16_t kDiscoveryWrongLength[] = u"Firmware update failed1!";
constexpr char16_t kDiscoveryWrongToken[] = u"Firmware update failed2!";
constexpr char16_t kDiscoveryFailed[] = u"Firmware update failed0!";

// Discovery.
constexpr char16_t kStartupFailed[] = u"WSAStartup Failed";
constexpr char16_t kWrongVersion[] = u"WSACleanup";
// Each of these prefixes is followed by a decimal error code, then kErrorEnd.
constexpr char16_t kSocketError[] = u"\"socket\" error! error code is ";
constexpr char16_t kBindError[] = u"\"bind\" error! error code is ";
constexpr char16_t kClientStart[] = u"the client is start.\n";
constexpr char16_t kSendFailed[] = u"Send UDP Failed";
constexpr char16_t kRecvfromError[] = u"\"recvfrom\" error! error code is ";
constexpr char16_t kErrorEnd[] = u"\n";

}  // namespace korvane::text
