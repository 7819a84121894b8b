// libFuzzer target: a setup configuration from the network, loaded into an engine whose user
// interface only records, must load or be refused without a fault, whatever its bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/installer.h"
#include "fuzz/fuzz_sandbox.h"
#include "tests/support/recording_ui.h"
#include "xml/kel_xml_message.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz_support::UseSandboxedSysroot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A fresh engine each time: variables and action lists must not pile up across inputs.
    CInstaller engine({"\"Z:\\opt\\Setup_Acme.exe\" /silent", "Z:\\opt\\Setup_Acme.exe"});
    testing_support::RecordingUi ui;
    engine.SetUi(&ui);
    const int result = engine.Loader().ParseSetupConfig(
        KelXmlMessage(std::string(reinterpret_cast<const char*>(data), size)));
    if (result < 0 || result > 5) {
        __builtin_trap();
    }
    return 0;
}
