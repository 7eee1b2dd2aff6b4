// A device list (the lines of --devices-from) of any bytes: either refused
// with a reason or the very addresses a plain reading of it gives, never a
// crash or a hang. Host names go to a resolver that this program puts in
// place of the system's (linked with --wrap): names under ".test", a name
// reserved for testing, resolve to a few documentation addresses, every
// other name fails, and no name ever leaves the process.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli/DeviceList.h"
#include "cli/DeviceName.h"
#include "tests/fuzz/FuzzCheck.h"

using namespace korvane;

namespace {

bool EndsWithTestDomain(const std::string& name) {
    const std::string domain = ".test";
    return name.size() > domain.size() &&
           name.compare(name.size() - domain.size(), domain.size(), domain) == 0;
}

// 192.0.2.0 to 192.0.2.7: few enough that names collide with each other and
// with dotted lines.
std::uint32_t StubAddress(const std::string& name) {
    unsigned sum = 0;
    for (unsigned char c : name) sum += c;
    const std::uint8_t bytes[4] = {192, 0, 2, static_cast<std::uint8_t>(sum % 8)};
    std::uint32_t networkOrder;
    std::memcpy(&networkOrder, bytes, sizeof bytes);
    return networkOrder;
}

}  // namespace

extern "C" int __wrap_getaddrinfo(const char* node, const char*, const addrinfo*,
                                  addrinfo** found) {
    if (node == nullptr || !EndsWithTestDomain(node)) return EAI_NONAME;
    auto* address = new sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = StubAddress(node);
    *found = new addrinfo{};
    (*found)->ai_family = AF_INET;
    (*found)->ai_addr = reinterpret_cast<sockaddr*>(address);
    (*found)->ai_addrlen = sizeof *address;
    return 0;
}

extern "C" void __wrap_freeaddrinfo(addrinfo* found) {
    delete reinterpret_cast<sockaddr_in*>(found->ai_addr);
    delete found;
}

namespace {

// One a line; '#' starts a comment; spaces, tabs and carriage returns
// around a name do not count; a line with two names is refused.
bool ReferenceNames(const std::string& text, std::vector<std::string>& names) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        line = line.substr(0, line.find('#'));
        const char* space = " \t\r";
        const std::size_t first = line.find_first_not_of(space);
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(space) - first + 1);
        if (line.find_first_of(" \t") != std::string::npos) return false;
        names.push_back(line);
    }
    return true;
}

bool ReferenceDotted(const std::string& name, std::uint32_t& networkOrder) {
    std::uint8_t bytes[4];
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (at >= name.size() || name[at++] != '.')) return false;
        const std::size_t digitsAt = at;
        unsigned value = 0;
        while (at < name.size() && at - digitsAt < 4 && name[at] >= '0' && name[at] <= '9') {
            value = value * 10 + unsigned(name[at++] - '0');
        }
        if (at == digitsAt || at - digitsAt > 3 || value > 255) return false;
        if (at - digitsAt > 1 && name[digitsAt] == '0') return false;  // octal to the resolver
        bytes[part] = static_cast<std::uint8_t>(value);
    }
    if (at != name.size()) return false;
    std::memcpy(&networkOrder, bytes, sizeof bytes);
    return true;
}

bool ReferenceDevices(const std::string& text, std::vector<std::uint32_t>& addresses,
                      std::vector<std::string>& written) {
    std::vector<std::string> names;
    if (!ReferenceNames(text, names)) return false;
    for (const std::string& name : names) {
        std::uint32_t address;
        if (!ReferenceDotted(name, address)) {
            // Only a host name goes on to the resolver: no zero byte, which
            // would end it early, and nothing a host name cannot hold. (A
            // number form has no part "test", so the stub refuses it anyway.)
            for (const char c : name) {
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') {
                    return false;
                }
            }
            if (!EndsWithTestDomain(name)) return false;
            address = StubAddress(name);
        }
        for (std::uint32_t known : addresses) {
            if (known == address) return false;
        }
        addresses.push_back(address);
        written.push_back(name);
    }
    return !addresses.empty();
}

// The list reaches the code as a file, as --devices-from gives it: one in
// memory, rewritten for each input.
int ListFile() {
    static const int fd = ::memfd_create("devices-from", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int fd = ListFile();
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    FUZZ_CHECK(::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));

    std::vector<cli::FleetDevice> devices;
    std::string why;
    const bool collected =
        cli::CollectDevices({}, "/proc/self/fd/" + std::to_string(fd), devices, why) == 0;

    std::vector<std::uint32_t> expected;
    std::vector<std::string> written;
    const bool expectCollected = ReferenceDevices(text, expected, written);
    FUZZ_CHECK(collected == expectCollected);
    if (!collected) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    FUZZ_CHECK(devices.size() == expected.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        FUZZ_CHECK(devices[i].address.networkOrder == expected[i]);
        // Shown as the person wrote it, host name or address.
        FUZZ_CHECK(devices[i].written == written[i]);
    }
    return 0;
}
