// The shell's link object: the properties are kept here and handed to the shell's own link object
// (CLSID_ShellLink, IShellLinkW with IPersistFile) when the link is saved, and taken from it when
// a link is loaded. The strings of ShellLinkData are UTF-8 text on this side.
//
// The layer's header comes before the system's: it has an IPersistFile of its own, and the system's
// headers would rename its IShellLink to IShellLinkW. Below, the system's interfaces are named
// from the global namespace.
#include "platform/shell/shell_link.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include "platform/base/windows_win32.h"

#include <new>
#include <string>

#include "platform/base/wide_win32.h"

namespace platform {
namespace {

// The buffers the shell's documentation names for a link's strings.
constexpr int kMaxPathChars = MAX_PATH;
constexpr int kMaxDescriptionChars = INFOTIPSIZE;
constexpr int kMaxArgumentChars = 32768;

// COM for the calling thread for as long as one call needs it. A thread that already has an
// apartment (the engine's workers are single-threaded apartments) keeps it as it is.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    // Usable unless COM could not start at all (a thread of another apartment model is fine).
    HRESULT Result() const { return result_ == RPC_E_CHANGED_MODE ? S_OK : result_; }

private:
    HRESULT result_;
};

// One reference to a COM interface, released at the end of its scope.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (p_ != nullptr) {
            p_->Release();
        }
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return p_; }
    T* Get() const { return p_; }
    void** Out() { return reinterpret_cast<void**>(&p_); }

private:
    T* p_ = nullptr;
};

// The shell's link object with the interfaces used here. It is asked for IShellLinkA first, as
// the shell's callers have always asked for it; the strings go through IShellLinkW so that text
// outside the ANSI code page survives.
struct SystemLink {
    ComPtr<::IShellLinkA> ansi;
    ComPtr<::IShellLinkW> link;
    ComPtr<::IPersistFile> persist;

    HRESULT Create() {
        HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IShellLinkA, ansi.Out());
        if (FAILED(result)) {
            return result;
        }
        result = ansi->QueryInterface(IID_IShellLinkW, link.Out());
        if (FAILED(result)) {
            return result;
        }
        return ansi->QueryInterface(IID_IPersistFile, persist.Out());
    }
};

const std::string* Held(const ShellLinkData& data, LinkString which) {
    return data.strings[which] ? &*data.strings[which] : nullptr;
}

std::string Text(const ShellLinkData& data, LinkString which) {
    const std::string* held = Held(data, which);
    return held != nullptr ? *held : std::string();
}

constexpr std::uint32_t FlagOf(LinkString which) {
    switch (which) {
        case kLinkName:
            return kHasName;
        case kLinkRelativePath:
            return kHasRelativePath;
        case kLinkWorkingDir:
            return kHasWorkingDir;
        case kLinkArguments:
            return kHasArguments;
        case kLinkIconLocation:
            return kHasIconLocation;
        default:
            return 0;
    }
}

// Keeps a string the shell gave back; an empty one is no string at all.
void Keep(ShellLinkData& data, LinkString which, const wchar_t* text) {
    if (text[0] == L'\0') {
        data.strings[which].reset();
        data.flags &= ~FlagOf(which);
    } else {
        data.strings[which] = WideToUtf8(text);
        data.flags |= FlagOf(which);
    }
}

}  // namespace

HResult HResultFromWin32(std::uint32_t code) {
    return code == 0 ? kEFail : static_cast<HResult>(HRESULT_FROM_WIN32(code));
}

HResult ShellLink::SetString(LinkString which, std::string_view text) {
    if (text.size() >= static_cast<std::size_t>(kMaxArgumentChars)) {
        return kEInvalidArg;
    }
    if (text.empty()) {
        data_.strings[which].reset();
        data_.flags &= ~FlagOf(which);
    } else {
        data_.strings[which] = std::string(text);
        data_.flags |= FlagOf(which);
    }
    return kSOk;
}

HResult ShellLink::SetPath(std::string_view path) {
    if (path.empty() || path.size() >= static_cast<std::size_t>(kMaxPathChars)) {
        return kEInvalidArg;
    }
    target_ = std::string(path);
    data_.linkInfoPath = *target_;
    return kSOk;
}

std::string ShellLink::GetPath() const {
    return data_.linkInfoPath;
}

HResult ShellLink::SetWorkingDirectory(std::string_view dir) {
    if (dir.size() >= static_cast<std::size_t>(kMaxPathChars)) {
        return kEInvalidArg;
    }
    return SetString(kLinkWorkingDir, dir);
}

std::string ShellLink::GetWorkingDirectory() const {
    return Text(data_, kLinkWorkingDir);
}

HResult ShellLink::SetArguments(std::string_view args) {
    return SetString(kLinkArguments, args);
}

std::string ShellLink::GetArguments() const {
    return Text(data_, kLinkArguments);
}

HResult ShellLink::SetDescription(std::string_view text) {
    if (text.size() >= static_cast<std::size_t>(kMaxDescriptionChars)) {
        return kEInvalidArg;
    }
    return SetString(kLinkName, text);
}

std::string ShellLink::GetDescription() const {
    return Text(data_, kLinkName);
}

HResult ShellLink::SetIconLocation(std::string_view path, int index) {
    if (path.size() >= static_cast<std::size_t>(kMaxPathChars)) {
        return kEInvalidArg;
    }
    data_.iconIndex = index;
    return SetString(kLinkIconLocation, path);
}

std::string ShellLink::GetIconLocation(int* index) const {
    if (index != nullptr) {
        *index = data_.iconIndex;
    }
    return Text(data_, kLinkIconLocation);
}

HResult ShellLink::Load(std::string_view fileName, unsigned mode) {
    ComScope com;
    if (FAILED(com.Result())) {
        return com.Result();
    }
    SystemLink system;
    HRESULT result = system.Create();
    if (FAILED(result)) {
        return result;
    }
    const std::wstring file = Utf8ToWide(fileName);
    result = system.persist->Load(file.c_str(), mode);
    if (FAILED(result)) {
        return result;
    }

    ShellLinkData loaded;
    loaded.flags = kIsUnicode;
    // The raw path: what the link holds, without its environment variables expanded.
    wchar_t path[kMaxPathChars] = {};
    if (SUCCEEDED(system.link->GetPath(path, kMaxPathChars, nullptr, SLGP_RAWPATH))) {
        loaded.linkInfoPath = WideToUtf8(path);
    }
    wchar_t dir[kMaxPathChars] = {};
    if (SUCCEEDED(system.link->GetWorkingDirectory(dir, kMaxPathChars))) {
        Keep(loaded, kLinkWorkingDir, dir);
    }
    std::wstring args(kMaxArgumentChars, L'\0');
    if (SUCCEEDED(system.link->GetArguments(args.data(), kMaxArgumentChars))) {
        Keep(loaded, kLinkArguments, args.c_str());
    }
    wchar_t description[kMaxDescriptionChars] = {};
    if (SUCCEEDED(system.link->GetDescription(description, kMaxDescriptionChars))) {
        Keep(loaded, kLinkName, description);
    }
    wchar_t icon[kMaxPathChars] = {};
    int iconIndex = 0;
    if (SUCCEEDED(system.link->GetIconLocation(icon, kMaxPathChars, &iconIndex))) {
        Keep(loaded, kLinkIconLocation, icon);
        loaded.iconIndex = iconIndex;
    }
    WORD hotKey = 0;
    if (SUCCEEDED(system.link->GetHotkey(&hotKey))) {
        loaded.hotKey = hotKey;
    }
    int showCommand = SW_SHOWNORMAL;
    if (SUCCEEDED(system.link->GetShowCmd(&showCommand))) {
        loaded.showCommand = static_cast<std::uint32_t>(showCommand);
    }
    data_ = std::move(loaded);
    target_.reset();
    if (!data_.linkInfoPath.empty()) {
        target_ = data_.linkInfoPath;
    }
    curFile_ = std::string(fileName);
    return kSOk;
}

HResult ShellLink::Save(std::string_view fileName, bool remember) {
    ComScope com;
    if (FAILED(com.Result())) {
        return com.Result();
    }
    SystemLink system;
    HRESULT result = system.Create();
    if (FAILED(result)) {
        return result;
    }
    if (target_) {
        result = system.link->SetPath(Utf8ToWide(*target_).c_str());
        if (FAILED(result)) {
            return result;
        }
    }
    const struct {
        LinkString which;
        HRESULT (STDMETHODCALLTYPE ::IShellLinkW::*set)(LPCWSTR);
    } strings[] = {
        {kLinkWorkingDir, &::IShellLinkW::SetWorkingDirectory},
        {kLinkArguments, &::IShellLinkW::SetArguments},
        {kLinkName, &::IShellLinkW::SetDescription},
    };
    for (const auto& s : strings) {
        if (const std::string* held = Held(data_, s.which)) {
            result = (system.link.Get()->*s.set)(Utf8ToWide(*held).c_str());
            if (FAILED(result)) {
                return result;
            }
        }
    }
    if (const std::string* icon = Held(data_, kLinkIconLocation)) {
        result = system.link->SetIconLocation(Utf8ToWide(*icon).c_str(), data_.iconIndex);
        if (FAILED(result)) {
            return result;
        }
    }
    if (FAILED(result = system.link->SetHotkey(data_.hotKey)) ||
        FAILED(result = system.link->SetShowCmd(static_cast<int>(data_.showCommand)))) {
        return result;
    }
    const std::wstring file = Utf8ToWide(fileName);
    result = system.persist->Save(file.c_str(), remember ? TRUE : FALSE);
    if (FAILED(result)) {
        return result;
    }
    if (remember) {
        curFile_ = std::string(fileName);
    }
    return kSOk;
}

HResult CreateShellLink(std::unique_ptr<ShellLink>& link) {
    link.reset(new (std::nothrow) ShellLink());
    return link ? kSOk : kEOutOfMemory;
}

}  // namespace platform
