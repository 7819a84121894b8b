// Self-registration of COM libraries: the library's code runs in this process and thread.
#include "actions/csd_com_dll.h"

#include "actions/action_set.h"
#include "host/action_host.h"
#include "platform/base/last_error.h"
#include "platform/processes/library.h"
#include "ui/string_table.h"
#include "ui/ui_interface.h"
#include "xml/kel_xml_message.h"

namespace {

// What DllRegisterServer and DllUnregisterServer are: no arguments, an HRESULT back.
using EntryPoint = std::int32_t (*)();

// Reads LocalPath without expanding it, since expansion happens later in Execute and Rollback. An
// empty or missing value is logged with the caller's own line and reported as failure code 1.
bool LoadPath(const KelXmlMessage& element, IActionHost& engine, std::string& localPath,
              const char* missingLine) {
    localPath = element.GetValue("LocalPath", true);
    if (localPath.empty()) {
        engine.Log("%s", missingLine);
        engine.ReportFailure(1);
        return false;
    }
    return true;
}

}  // namespace

// Each call loads the library afresh and frees it before returning on every path after a
// successful load, so no handle outlives the call. lastError is overwritten on every path: with
// the loader's error code, with the HRESULT's bits (a result of -2147467259 is kept as
// 0x80004005), or with 0.
bool CComDll::Call(const char* entryPoint) {
    platform::Library library;
    if (!library.Load(path)) {
        lastError = platform::GetLastError();
        return false;
    }
    void* address = library.GetProcAddress(entryPoint);
    if (address == nullptr) {
        lastError = platform::GetLastError();
        library.Free();
        return false;
    }
    const std::int32_t result = reinterpret_cast<EntryPoint>(address)();
    library.Free();
    // Only negative HRESULTs fail, so a positive success code such as S_FALSE (1) counts as
    // success.
    if (result < 0) {
        lastError = static_cast<std::uint32_t>(result);
        return false;
    }
    lastError = 0;
    return true;
}

bool CsdRegisterComDll::Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    if (!LoadPath(element, engine, localPath, "RegisterComDll: LocalPath empty/missing.")) {
        return false;
    }
    // Message 511 is filled with the unexpanded LocalPath.
    progressText = FormatMessageId(511, {localPath});
    set.actions.emplace_back(this);
    return true;
}

bool CsdRegisterComDll::Execute(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return true;
    }
    const std::string path = engine.Expand(localPath);
    // Registering runs the library's own code: not from a path cut short.
    if (engine.ExpansionFailed()) {
        return false;
    }
    CComDll library(path);
    // On failure, message 390 is shown with the unexpanded path and the system text for LastError,
    // and failure code 11 is reported.
    if (!library.Register()) {
        engine.ShowMessage(
            FormatMessageId(390, {localPath, platform::SystemErrorText(library.LastError())}),
            kMbIconError);
        engine.ReportFailure(11);
        return false;
    }
    return true;
}

void CsdRegisterComDll::Rollback(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return;
    }
    // The result of Unregister is ignored, so rollback goes on whatever it returns.
    CComDll(engine.Expand(localPath)).Unregister();
}

bool CsdUnregisterComDll::Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) {
    if (!LoadPath(element, engine, localPath, "UnregisterComDll: LocalPath empty/missing.")) {
        return false;
    }
    progressText = FormatMessageId(512, {localPath});
    set.actions.emplace_back(this);
    return true;
}

bool CsdUnregisterComDll::Execute(IActionHost& engine) {
    std::lock_guard lock(ActionLock());
    if (skip) {
        return true;
    }
    const std::string path = engine.Expand(localPath);
    if (engine.ExpansionFailed()) {
        return false;
    }
    // A failure to unregister is neither shown nor reported.
    CComDll(path).Unregister();
    return true;
}

void CsdUnregisterComDll::Rollback(IActionHost& engine) {
    // Registered again even when skipped.
    std::lock_guard lock(ActionLock());
    CComDll(engine.Expand(localPath)).Register();
}
