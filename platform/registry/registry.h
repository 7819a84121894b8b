// The registry: keys and typed values with the meaning of the Windows registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace registry_detail {
class Database;
}

// The hives the program uses. HKEY_CLASSES_ROOT is HKLM\SOFTWARE\Classes, as on Windows.
enum class RootKey { kLocalMachine, kClassesRoot };

// Value types, numbered as Windows numbers them. Any other number is kept as raw bytes.
enum RegType : std::uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegMultiSz = 7,
};

// An open key. On Windows the registry is the machine's own, in the process's default view (a
// 32-bit program's HKLM\SOFTWARE is SOFTWARE\Wow6432Node on a 64-bit system). On Linux it
// lives in <system root>/registry.db (SQLite, write-ahead log, a busy time-out of several
// seconds), so several processes may use it at once. It is created, with
// the default values a Windows machine has, on first use. Key and value names compare without
// regard to case and keep the case they were created with; a key path separates its names with
// backslashes. Functions return a Windows error code, 0 on success, as the registry API does;
// they do not set the thread's last error. A key deleted while open (by this or another
// process) answers 1018 from then on.
//
// Windows promises no order of enumeration: a caller must not rely on one. On Linux subkeys
// enumerate in upper-case name order (as a Windows hive keeps them), values in the order they
// were first written, and rewriting a value keeps its place; Wine keeps both sorted by name.
// A failed Create or Open leaves the key it was given closed.
class RegKey {
public:
    RegKey() = default;  // closed
    RegKey(RegKey&& other) noexcept;
    RegKey& operator=(RegKey&& other) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey();

    // Opens the key, creating it and any missing keys on the way; *created tells whether the
    // last key was new. An empty subkey opens the root itself.
    static std::uint32_t Create(RootKey root, std::string_view subkey, RegKey& key,
                                bool* created = nullptr);
    // Opens an existing key; 2 when it is missing.
    static std::uint32_t Open(RootKey root, std::string_view subkey, RegKey& key);
    std::uint32_t CreateSubKey(std::string_view subkey, RegKey& key, bool* created = nullptr) const;
    std::uint32_t OpenSubKey(std::string_view subkey, RegKey& key) const;

    // Writes a value; an empty name is the key's default value.
    std::uint32_t SetValue(std::string_view name, std::uint32_t type, const void* data,
                           std::size_t size);
    // REG_SZ with its terminating zero.
    std::uint32_t SetString(std::string_view name, std::string_view text);
    std::uint32_t SetDword(std::string_view name, std::uint32_t value);

    // Type and bytes of a value; 2 when it is missing. Either pointer may be null.
    std::uint32_t QueryValue(std::string_view name, std::uint32_t* type,
                             std::vector<std::uint8_t>* data) const;
    // A REG_SZ or REG_EXPAND_SZ value up to its first zero; 1630 for another type.
    std::uint32_t QueryString(std::string_view name, std::string& text) const;
    // A REG_DWORD value; 1630 for another type or size.
    std::uint32_t QueryDword(std::string_view name, std::uint32_t& value) const;
    // 2 when the value is missing.
    std::uint32_t DeleteValue(std::string_view name);

    // Changes one value in a single transaction, so that processes changing it at once lose
    // nothing. The function gets the value's type and bytes (exists false when there is none)
    // and changes them in place; it returns whether to write them back (false leaves the value
    // as it was). With *remove set to true it deletes the value instead.
    using ValueChange = std::function<bool(bool exists, std::uint32_t& type,
                                           std::vector<std::uint8_t>& data, bool* remove)>;
    std::uint32_t UpdateValue(std::string_view name, const ValueChange& change);

    // The name of the value at an index: 259 past the end; 234 when the name does not fit in a
    // buffer of nameBufferChars characters with its terminating zero (264 holds 263 characters).
    std::uint32_t EnumValue(std::uint32_t index, std::string& name,
                            std::size_t nameBufferChars = 16384) const;
    // The name of the subkey at an index: 259 past the end.
    std::uint32_t EnumKey(std::uint32_t index, std::string& name) const;
    // Deletes a subkey (and its values) that has no subkeys of its own: 5 when it has some or
    // is a root, 2 when it is missing. An empty subkey deletes this key itself.
    std::uint32_t DeleteSubKey(std::string_view subkey);
    // Deletes a subkey with every key below it, deepest first: 2 when it is missing. Stops at
    // the first key that cannot be deleted, leaving what is left of the tree.
    std::uint32_t DeleteTree(std::string_view subkey);

    void Close();
    bool IsOpen() const { return id_ != 0; }

private:
    RegKey(std::shared_ptr<registry_detail::Database> db, std::int64_t id)
        : db_(std::move(db)), id_(id) {}
    std::uint32_t CreateOrOpen(std::string_view subkey, bool create, RegKey& key,
                               bool* created) const;
    // Linux side: Create and Open, the key below a root's database key.
    static std::uint32_t CreateOrOpenUnder(RootKey root, std::string_view subkey, bool create,
                                           RegKey& key, bool* created);
    // Win32 side: takes over a key handle (none closes the key).
    void Adopt(void* handle);

    // The key as the implementation knows it: on Linux the database and the key's row in it, on
    // Windows the key's handle in id_ and no database.
    std::shared_ptr<registry_detail::Database> db_;
    std::int64_t id_ = 0;
};

}  // namespace platform
