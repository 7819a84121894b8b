// libFuzzer target: the payment software's configuration files generated from a terminal's
// configuration that came from the network. Generation and its rollback must end without a
// fault, wherever the input's file names point; writes stay inside the sandbox.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "actions/action_set.h"
#include "actions/csd_extract_config.h"
#include "engine/installer.h"
#include "fuzz/fuzz_sandbox.h"
#include "tests/support/recording_ui.h"
#include "xml/kel_xml_message.h"

namespace {

std::string scratch;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    scratch = fuzz_support::UseSandboxedSysroot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string configPath = scratch + "/terminal.xml";
    {
        std::ofstream out(configPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CInstaller engine({"\"Z:\\opt\\Setup.exe\" /silent", "Z:\\opt\\Setup.exe"});
    testing_support::RecordingUi ui;
    engine.SetUi(&ui);
    engine.SetVariable("ProductConfig", configPath);
    engine.SetVariable("InstallDir", "C:\\Program Files\\Brenmoor");
    ActionSet set;
    auto* action = new CsdExtractConfig;  // the set owns it once loaded
    if (!action->Load(KelXmlMessage("<Action type=\"extractconfig\"/>"), set, engine)) {
        delete action;
        return 0;
    }
    action->Execute(engine);
    // Undone in the same run, so that one input's files never meet the next input.
    action->Rollback(engine);
    return 0;
}
