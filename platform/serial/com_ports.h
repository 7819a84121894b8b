// COM port names and their links in the system root: <root>/dosdevices/comN points at a device.
// Linux only: Windows names its own ports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Windows numbers COM ports from 1; the port database ends at 256.
constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 256;

// The port number of a COM device name: "\\.\COMn" or "COMn" (any letter case, n from 1 to
// 256 written without leading zeros); 0 for any other name.
int ComPortNumber(std::string_view deviceName);

// Host path of the link that makes a port exist: <root>/dosdevices/comN.
std::string ComLinkPath(int port);

// Points the port's link at a host device, replacing an earlier link of that port. False with
// the last error set when the link cannot be made (87 for a port number out of range).
bool MapComPort(int port, const std::string& device);

// Removes the port's link; false with 2 when the port has none.
bool UnmapComPort(int port);

struct ComPortLink {
    int port = 0;
    std::string device;    // where the link points
    bool present = false;  // whether that device exists
};

// The ports of the system root in use, in ascending order.
std::vector<ComPortLink> ListComPorts();

}  // namespace platform
