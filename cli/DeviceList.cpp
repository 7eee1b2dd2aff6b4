/*
 * Builds a fleet's device list from the command-line names plus an optional list file or stdin.
 * The list is read whole under poll, so a stop request can end a wait for it. It is then parsed
 * line by line, with blanks and comments dropped. Every name is resolved, and a device named twice
 * is refused by address. Strangers and Listed also compare by network-order address, so one host
 * written two ways counts as one device.
 */
#include "cli/DeviceList.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"

namespace korvane::cli {
namespace {

std::string Trimmed(const std::string& line) {
    const std::string withoutComment = line.substr(0, line.find('#'));
    const auto first = withoutComment.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const auto last = withoutComment.find_last_not_of(" \t\r");
    return withoutComment.substr(first, last - first + 1);
}

bool ReadList(std::istream& in, const std::string& origin, std::vector<std::string>& names,
              std::string& why) {
    std::string line;
    // The count includes blank and comment lines, so the number in a reason is the line's place in
    // the file.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string name = Trimmed(line);
        if (name.empty()) continue;
        // Trimming leaves inner blanks, so "a b" is refused here as two names on one line before
        // AcceptedName sees it.
        if (name.find_first_of(" \t") != std::string::npos) {
            why = origin + ":" + std::to_string(number) + ": one device a line, not '" + name + "'";
            return false;
        }
        std::string refused;
        if (!AcceptedName(name, refused)) {
            why = origin + ":" + std::to_string(number) + ": " + refused;
            return false;
        }
        names.push_back(name);
    }
    return true;
}

enum class Read { Whole, Failed, Stopped };

// Every byte of `fd` up to its end. A list on stdin, a pipe or a FIFO may
// never come, so the wait for it ends with the run's stop.
Read ReadAll(int fd, const posix::RunStop* stop, std::string& text) {
    // The second slot watches the stop's descriptor; with no stop it holds -1, which poll ignores.
    pollfd waits[2] = {{fd, POLLIN, 0}, {stop != nullptr ? stop->Descriptor() : -1, POLLIN, 0}};
    char chunk[4096];
    for (;;) {
        if (::poll(waits, 2, -1) < 0 && errno != EINTR) return Read::Failed;
        // A stop is checked after every wake, so it wins even when list data is also ready.
        if (stop != nullptr && stop->Requested()) return Read::Stopped;
        // A wake with nothing on the list itself, from the stop's descriptor or a signal, goes
        // back to poll.
        if (waits[0].revents == 0) continue;
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A read of 0 is end of file. EAGAIN from the non-blocking descriptor only means nothing
        // is there yet, so the loop polls again.
        if (got == 0) return Read::Whole;
        if (got > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
        } else if (errno != EINTR && errno != EAGAIN) {
            return Read::Failed;
        }
    }
}

}  // namespace

int CollectDevices(const std::vector<std::string>& names, const std::string& listPath,
                   std::vector<FleetDevice>& devices, std::string& why, const posix::RunStop* stop) {
    // The command-line names come first, then the list's names in file order.
    std::vector<std::string> all = names;
    if (!listPath.empty()) {
        const bool fromStdin = listPath == "-";
        // Not blocking: a FIFO's open would wait for its writer, out of the stop's reach.
        const int fd = fromStdin ? STDIN_FILENO : ::open(listPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        std::string text;
        const Read read = fd < 0 ? Read::Failed : ReadAll(fd, stop, text);
        // stdin stays open; only a descriptor opened here is closed.
        if (fd >= 0 && !fromStdin) ::close(fd);
        // The run ends as any stopped run does; a list cut short names no device.
        if (read == Read::Stopped) return 0;
        if (read == Read::Failed) {
            why = "cannot read the device list " + listPath;
            return kExitUsage;
        }
        std::istringstream list(text);
        // The origin in a reason is "stdin" or the path, followed by the line number.
        if (!ReadList(list, fromStdin ? "stdin" : listPath, all, why)) return kExitUsage;
    }
    for (const std::string& name : all) {
        DeviceAddress address;
        // The first name that does not resolve ends the collection with the no-device status;
        // entries already pushed stay in devices.
        if (!ResolveDevice(name, address, why)) return kExitNoDevice;
        for (const FleetDevice& known : devices) {
            if (known.address.networkOrder == address.networkOrder) {
                why = "device " + DottedAddress(address) + " is named twice (" + known.written + ", " +
                      name + ")";
                return kExitUsage;
            }
        }
        devices.push_back({name, address});
    }
    // An empty list file with no names on the command line ends here as a usage error.
    if (devices.empty()) {
        why = "the device list names no device";
        return kExitUsage;
    }
    return 0;
}

namespace {

std::vector<FleetDevice>::const_iterator Find(const std::vector<FleetDevice>& devices,
                                              const FleetDevice& device) {
    return std::find_if(devices.begin(), devices.end(), [&](const FleetDevice& other) {
        return other.address.networkOrder == device.address.networkOrder;
    });
}

}  // namespace

bool Listed(const std::vector<FleetDevice>& devices, const FleetDevice& device) {
    return Find(devices, device) != devices.end();
}

std::vector<std::string> Strangers(const std::vector<FleetDevice>& expected,
                                   std::vector<FleetDevice>& found) {
    std::vector<std::string> strangers;
    // found is changed in place: each expected device takes the spelling written on the
    // allow-list.
    for (FleetDevice& device : found) {
        const auto entry = Find(expected, device);
        if (entry == expected.end()) {
            strangers.push_back(device.written);
        } else {
            device.written = entry->written;
        }
    }
    return strangers;
}

}  // namespace korvane::cli
