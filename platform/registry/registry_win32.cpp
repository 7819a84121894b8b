// The registry is the machine's own: RegCreateKeyEx, RegOpenKeyEx, RegSetValueEx, RegQueryValueEx,
// RegDeleteValue, RegEnumKeyEx, RegEnumValue and RegDeleteKey, in the process's default view (a
// 32-bit program's HKLM\SOFTWARE is SOFTWARE\Wow6432Node on a 64-bit system). Names and texts
// are UTF-8 in the layer and UTF-16 in the registry: the wide functions are called, and the data
// of the string types is converted on the way in and out.
#include "platform/base/windows_win32.h"

#include <utility>

#include "platform/base/named_lock.h"
#include "platform/base/wide_win32.h"
#include "platform/registry/registry_win32.h"

namespace platform {
namespace {

// A key is opened for everything the class offers; an account that may only read it still gets
// it for reading, and learns of the refusal when it writes.
constexpr REGSAM kFullAccess = KEY_ALL_ACCESS;
// Used only when the open with full access is refused.
constexpr REGSAM kReadAccess = KEY_READ;

// Value names are at most 16383 characters, key names 255.
constexpr DWORD kMaxValueNameChars = 16384;
// These are buffer sizes in wide characters for RegEnumValueW and RegEnumKeyExW, which count the
// terminator as part of the buffer.
constexpr DWORD kMaxKeyNameChars = 256;

// On Windows a key's number is its handle (HKEY); the database pointer stays empty.
HKEY Handle(std::int64_t id) {
    // The id holds the HKEY's bits, widened through intptr_t. 0 means no key.
    return reinterpret_cast<HKEY>(static_cast<std::intptr_t>(id));
}

bool IsTextType(std::uint32_t type) {
    // Data of these three types, REG_MULTI_SZ included, is converted between UTF-8 and UTF-16.
    return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

std::uint32_t CreateOrOpenKey(HKEY parent, std::string_view subkey, bool create, HKEY& result,
                              bool* created) {
    const std::wstring name = Utf8ToWide(subkey);
    // Each access is tried in turn. Any result other than ERROR_ACCESS_DENIED, success included,
    // ends the loop, so the read-only attempt runs only after a refusal, and two refusals return
    // ERROR_ACCESS_DENIED.
    for (const REGSAM access : {kFullAccess, kReadAccess}) {
        LONG error;
        if (create) {
            DWORD disposition = 0;
            error = RegCreateKeyExW(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    access, nullptr, &result, &disposition);
            if (error == ERROR_SUCCESS && created != nullptr) {
                *created = disposition == REG_CREATED_NEW_KEY;
            }
        } else {
            error = RegOpenKeyExW(parent, name.c_str(), 0, access, &result);
        }
        if (error != ERROR_ACCESS_DENIED) {
            return static_cast<std::uint32_t>(error);
        }
    }
    return ERROR_ACCESS_DENIED;
}

// Deletes the subkey with everything below it, deepest first.
std::uint32_t DeleteKeyTree(HKEY parent, const std::wstring& subkey) {
    HKEY key = nullptr;
    // Full access is needed to enumerate the children and delete them through this handle.
    LONG error = RegOpenKeyExW(parent, subkey.c_str(), 0, kFullAccess, &key);
    if (error != ERROR_SUCCESS) {
        return static_cast<std::uint32_t>(error);
    }
    // The names are read first: deleting while enumerating would shift the indexes.
    std::vector<std::wstring> children;
    // RegEnumKeyExW takes chars as the buffer size and returns the name's length without the
    // terminator, so the name is copied by that length. chars is reset for each index.
    for (DWORD index = 0;; ++index) {
        wchar_t name[kMaxKeyNameChars];
        DWORD chars = kMaxKeyNameChars;
        error = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (error != ERROR_SUCCESS) {
            break;
        }
        children.emplace_back(name, chars);
    }
    // Deletion starts only after enumeration ends normally with ERROR_NO_MORE_ITEMS. Any other
    // error returns with nothing deleted.
    if (error == ERROR_NO_MORE_ITEMS) {
        error = ERROR_SUCCESS;
        for (const std::wstring& child : children) {
            error = static_cast<LONG>(DeleteKeyTree(key, child));
            if (error != ERROR_SUCCESS) {
                break;
            }
        }
    }
    // The handle is closed before the key itself is deleted from its parent.
    RegCloseKey(key);
    if (error != ERROR_SUCCESS) {
        return static_cast<std::uint32_t>(error);
    }
    // RegDeleteKeyW deletes only a key without subkeys, which is why the children are deleted
    // first.
    return static_cast<std::uint32_t>(RegDeleteKeyW(parent, subkey.c_str()));
}

}  // namespace

HKEY RootHandle(RootKey root) {
    // Any root other than kClassesRoot maps to HKEY_LOCAL_MACHINE.
    return root == RootKey::kClassesRoot ? HKEY_CLASSES_ROOT : HKEY_LOCAL_MACHINE;
}

RegKey::RegKey(RegKey&& other) noexcept
    : db_(std::move(other.db_)), id_(std::exchange(other.id_, 0)) {}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
    if (this != &other) {
        // Closing first releases the handle this key held, which would otherwise stay open once
        // id_ is overwritten.
        Close();
        db_ = std::move(other.db_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

RegKey::~RegKey() {
    Close();
}

void RegKey::Close() {
    if (id_ != 0) {
        RegCloseKey(Handle(id_));
        id_ = 0;
    }
}

// The key passed in for the result holds the new handle, or is closed when there is none, as
// the Linux side leaves it.
void RegKey::Adopt(void* handle) {
    Close();
    // A null handle stores 0, which leaves the key closed.
    id_ = reinterpret_cast<std::intptr_t>(handle);
}

std::uint32_t RegKey::CreateOrOpen(std::string_view subkey, bool create, RegKey& key,
                                   bool* created) const {
    if (!IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    HKEY result = nullptr;
    const std::uint32_t error = CreateOrOpenKey(Handle(id_), subkey, create, result, created);
    // On failure the output key is closed rather than left holding an earlier handle.
    key.Adopt(error == ERROR_SUCCESS ? result : nullptr);
    return error;
}

std::uint32_t RegKey::Create(RootKey root, std::string_view subkey, RegKey& key, bool* created) {
    HKEY result = nullptr;
    const std::uint32_t error = CreateOrOpenKey(RootHandle(root), subkey, true, result, created);
    key.Adopt(error == ERROR_SUCCESS ? result : nullptr);
    return error;
}

std::uint32_t RegKey::Open(RootKey root, std::string_view subkey, RegKey& key) {
    HKEY result = nullptr;
    const std::uint32_t error = CreateOrOpenKey(RootHandle(root), subkey, false, result, nullptr);
    key.Adopt(error == ERROR_SUCCESS ? result : nullptr);
    return error;
}

std::uint32_t RegKey::CreateSubKey(std::string_view subkey, RegKey& key, bool* created) const {
    return CreateOrOpen(subkey, true, key, created);
}

std::uint32_t RegKey::OpenSubKey(std::string_view subkey, RegKey& key) const {
    return CreateOrOpen(subkey, false, key, nullptr);
}

std::uint32_t RegKey::SetValue(std::string_view name, std::uint32_t type, const void* data,
                               std::size_t size) {
    if (!IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    const std::wstring wideName = Utf8ToWide(name);
    std::wstring text;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    if (IsTextType(type)) {
        // Text data is converted to UTF-16, and its size becomes the wide text's length in bytes:
        // 3 UTF-16 units become 6 bytes.
        text = Utf8ToWide(std::string_view(static_cast<const char*>(data), size));
        bytes = reinterpret_cast<const BYTE*>(text.data());
        size = text.size() * sizeof(wchar_t);
    }
    // RegSetValueExW takes the size as a DWORD, so a larger size is refused instead of cut short.
    if (size > MAXDWORD) {
        return ERROR_INVALID_PARAMETER;
    }
    return static_cast<std::uint32_t>(
        RegSetValueExW(Handle(id_), wideName.c_str(), 0, type, bytes, static_cast<DWORD>(size)));
}

std::uint32_t RegKey::SetString(std::string_view name, std::string_view text) {
    std::string data(text);
    // The terminator is appended so that it is converted along with the text and stored, since
    // REG_SZ data carries it.
    data.push_back('\0');
    return SetValue(name, kRegSz, data.data(), data.size());
}

std::uint32_t RegKey::SetDword(std::string_view name, std::uint32_t value) {
    // The value's own bytes are written; on Windows these are little-endian, the order QueryDword
    // reads back.
    return SetValue(name, kRegDword, &value, sizeof value);
}

std::uint32_t RegKey::QueryValue(std::string_view name, std::uint32_t* type,
                                 std::vector<std::uint8_t>* data) const {
    if (!IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    const std::wstring wideName = Utf8ToWide(name);
    DWORD valueType = REG_NONE;
    std::vector<BYTE> bytes(256);
    LONG error;
    // The value may grow between the calls: ask again until it fits.
    for (;;) {
        DWORD size = static_cast<DWORD>(bytes.size());
        error = RegQueryValueExW(Handle(id_), wideName.c_str(), nullptr, &valueType, bytes.data(),
                                 &size);
        if (error == ERROR_MORE_DATA) {
            // On ERROR_MORE_DATA, size holds the needed byte count. The buffer grows to that size,
            // or doubles when the reported size is not larger. For example, a 600-byte value fails
            // at 256, grows to 600, then succeeds.
            bytes.resize(size > bytes.size() ? size : bytes.size() * 2);
            continue;
        }
        if (error == ERROR_SUCCESS) {
            // On success, size holds the bytes written, so the buffer is trimmed to the value's
            // real length.
            bytes.resize(size);
        }
        break;
    }
    if (error != ERROR_SUCCESS) {
        return static_cast<std::uint32_t>(error);
    }
    if (type != nullptr) {
        *type = valueType;
    }
    if (data != nullptr) {
        if (IsTextType(valueType)) {
            // A text written by another program may end in half a character: it is dropped.
            const std::string text = WideToUtf8(std::wstring_view(
                reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t)));
            data->assign(text.begin(), text.end());
        } else {
            data->assign(bytes.begin(), bytes.end());
        }
    }
    return ERROR_SUCCESS;
}

std::uint32_t RegKey::QueryString(std::string_view name, std::string& text) const {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    const std::uint32_t error = QueryValue(name, &type, &data);
    if (error != 0) {
        return error;
    }
    if (type != kRegSz && type != kRegExpandSz) {
        return ERROR_UNSUPPORTED_TYPE;
    }
    std::string value(data.begin(), data.end());
    const auto zero = value.find('\0');
    // The text stops at the first NUL; with none, the whole data is taken.
    text = zero == std::string::npos ? value : value.substr(0, zero);
    return 0;
}

std::uint32_t RegKey::QueryDword(std::string_view name, std::uint32_t& value) const {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    const std::uint32_t error = QueryValue(name, &type, &data);
    if (error != 0) {
        return error;
    }
    if (type != kRegDword || data.size() != sizeof value) {
        return ERROR_UNSUPPORTED_TYPE;
    }
    value = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
            static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    return 0;
}

std::uint32_t RegKey::DeleteValue(std::string_view name) {
    if (!IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    return static_cast<std::uint32_t>(RegDeleteValueW(Handle(id_), Utf8ToWide(name).c_str()));
}

std::uint32_t RegKey::UpdateValue(std::string_view name, const ValueChange& change) {
    if (!IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    // The registry has no transaction of its own here: the programs of the layer that change a
    // value this way take one machine-wide lock for the read and the write.
    const auto lock = NamedLock::Create("Global\\MarnockRegistryUpdate");
    if (lock == nullptr) {
        return GetLastError();
    }
    const HANDLE waitable = OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\MarnockRegistryUpdate");
    if (waitable == nullptr) {
        return GetLastError();
    }
    // WAIT_ABANDONED still grants ownership, left by a holder that ended without releasing it, so
    // the update goes ahead.
    const DWORD waited = WaitForSingleObject(waitable, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        const DWORD error = GetLastError();
        CloseHandle(waitable);
        return error;
    }
    std::uint32_t type = kRegNone;
    std::vector<std::uint8_t> data;
    std::uint32_t error = QueryValue(name, &type, &data);
    // Any read error other than a missing value skips the callback and is returned.
    if (error == 0 || error == ERROR_FILE_NOT_FOUND) {
        const bool exists = error == 0;
        bool remove = false;
        error = 0;
        // When change returns false, nothing is written and 0 is returned.
        if (change(exists, type, data, &remove)) {
            if (remove) {
                error = exists ? DeleteValue(name) : 0;
            } else {
                error = SetValue(name, type, data.data(), data.size());
            }
        }
    }
    // The mutex is released whatever the result, so a failed write never blocks other updaters.
    ReleaseMutex(waitable);
    CloseHandle(waitable);
    return error;
}

std::uint32_t RegKey::EnumValue(std::uint32_t index, std::string& name,
                                std::size_t nameBufferChars) const {
    if (!IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    // The capacity is capped at the longest value name plus terminator. When the buffer is too
    // small, RegEnumValueW returns ERROR_MORE_DATA and name is left unchanged.
    const DWORD capacity = static_cast<DWORD>(
        nameBufferChars < kMaxValueNameChars ? nameBufferChars : kMaxValueNameChars);
    std::wstring buffer(capacity == 0 ? 1 : capacity, L'\0');
    DWORD chars = capacity;
    const LONG error = RegEnumValueW(Handle(id_), index, buffer.data(), &chars, nullptr, nullptr,
                                     nullptr, nullptr);
    if (error == ERROR_SUCCESS) {
        // On success, chars is the name's length without the terminator.
        name = WideToUtf8(std::wstring_view(buffer.data(), chars));
    }
    return static_cast<std::uint32_t>(error);
}

std::uint32_t RegKey::EnumKey(std::uint32_t index, std::string& name) const {
    if (!IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    wchar_t buffer[kMaxKeyNameChars];
    DWORD chars = kMaxKeyNameChars;
    const LONG error =
        RegEnumKeyExW(Handle(id_), index, buffer, &chars, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_SUCCESS) {
        name = WideToUtf8(std::wstring_view(buffer, chars));
    }
    return static_cast<std::uint32_t>(error);
}

std::uint32_t RegKey::DeleteSubKey(std::string_view subkey) {
    if (!IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    // RegDeleteKeyW fails on a key with subkeys; DeleteTree removes those first.
    return static_cast<std::uint32_t>(RegDeleteKeyW(Handle(id_), Utf8ToWide(subkey).c_str()));
}

std::uint32_t RegKey::DeleteTree(std::string_view subkey) {
    if (!IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    return DeleteKeyTree(Handle(id_), Utf8ToWide(subkey));
}

}  // namespace platform
