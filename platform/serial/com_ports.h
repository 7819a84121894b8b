// COM port names, the ports in use, and on Linux the system root's links that make them:
// <root>/dosdevices/comN points at a device.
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

#ifndef _WIN32
// Linux only: on Windows the ports are the machine's, made by their drivers.

// Host path of the link that makes a port exist: <root>/dosdevices/comN.
std::string ComLinkPath(int port);

// Points the port's link at a host device, replacing an earlier link of that port. False with
// the last error set when the link cannot be made (87 for a port number out of range).
bool MapComPort(int port, const std::string& device);

// Removes the port's link; false with 2 when the port has none.
bool UnmapComPort(int port);
#endif

// A port in use. On Linux a link of the system root; on Windows a port a driver announced.
struct ComPortLink {
    int port = 0;
    std::string device;    // where the link points; on Windows the port's device (\Device\Serial0)
    bool present = false;  // whether that device exists (always, for a port of Windows)
};

// The ports in use, in ascending order: on Linux the system root's links, on Windows the ports
// of HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM.
std::vector<ComPortLink> ListComPorts();

}  // namespace platform
