#include "cli/DeviceList.h"

#include <algorithm>
#include <fstream>
#include <iostream>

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
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string name = Trimmed(line);
        if (name.empty()) continue;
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

}  // namespace

int CollectDevices(const std::vector<std::string>& names, const std::string& listPath,
                   std::vector<FleetDevice>& devices, std::string& why) {
    std::vector<std::string> all = names;
    if (listPath == "-") {
        if (!ReadList(std::cin, "stdin", all, why)) return kExitUsage;
    } else if (!listPath.empty()) {
        std::ifstream list(listPath);
        if (!list) {
            why = "cannot read the device list " + listPath;
            return kExitUsage;
        }
        if (!ReadList(list, listPath, all, why)) return kExitUsage;
    }
    for (const std::string& name : all) {
        DeviceAddress address;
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
