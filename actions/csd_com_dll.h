// COM libraries registered and unregistered through their own entry points, and the loader
// that calls those entry points.
#pragma once

#include <cstdint>
#include <string>

#include "actions/csd_action.h"

// Loads a library, calls one of its self-registration entry points, and unloads it.
class CComDll {
public:
    explicit CComDll(std::string libraryPath) : path(std::move(libraryPath)) {}
    CComDll(const CComDll&) = delete;
    CComDll& operator=(const CComDll&) = delete;
    virtual ~CComDll() = default;

    bool Register() { return Call("DllRegisterServer"); }
    bool Unregister() { return Call("DllUnregisterServer"); }
    // Calls the entry point (no arguments, an HRESULT back). False when the library cannot be
    // loaded, the entry point is missing, or it returns a negative HRESULT.
    bool Call(const char* entryPoint);

    // The Windows error code of a load or look-up that failed, or the failing HRESULT; 0 after
    // success.
    std::uint32_t LastError() const { return lastError; }

private:
    std::string path;
    std::uint32_t lastError = 0;
};

class CsdRegisterComDll : public CsdAction {
public:
    bool IncludeInReinstall() override { return true; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;

private:
    std::string localPath;
};

class CsdUnregisterComDll : public CsdAction {
public:
    bool IncludeInReinstall() override { return true; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost& engine) override;
    // Always succeeds.
    bool Execute(IActionHost& engine) override;
    void Rollback(IActionHost& engine) override;

private:
    std::string localPath;
};
