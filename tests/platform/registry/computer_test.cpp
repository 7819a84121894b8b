// The machine's names and the Windows version it reports.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "platform/base/text.h"
#include "platform/registry/computer.h"
#include "tests/support/scratch.h"

namespace {

TEST(Computer, NamesAreTheMachinesOwn) {
    testing_support::Scratch scratch;
    const std::string host = platform::GetHostName();
    const std::string dns = platform::GetComputerNameDnsFullyQualified();
    std::cout << "host name \"" << host << "\", DNS name \"" << dns << "\"\n";
    ASSERT_FALSE(host.empty());
    ASSERT_FALSE(dns.empty());
    EXPECT_LE(dns.size(), 511u);
    // The short name begins the DNS name (Windows shows it in capitals, cut to 15 characters).
    EXPECT_EQ(platform::AsciiLower(dns).compare(0, host.size(), platform::AsciiLower(host)), 0);
}

TEST(Computer, VersionIsOfTheNtPlatform) {
    testing_support::Scratch scratch;
    const platform::OsVersion version = platform::GetOsVersion();
    std::cout << "version " << version.major << "." << version.minor << "." << version.build
              << " platform " << version.platformId << "\n";
    EXPECT_EQ(version.platformId, platform::kPlatformNt);
    // Every system the program supports is Windows 7 or later.
    EXPECT_GE(version.major * 100 + version.minor, 601u);
    EXPECT_GT(version.build, 0u);
}

}  // namespace
