// Registry keys: the Windows registry calls over the system root's database.
// Linux only: Windows provides the registry itself.
#include "platform/registry/registry.h"

#include <cstring>
#include <utility>

#include "platform/base/last_error.h"
#include "platform/registry/registry_db_posix.h"

namespace platform {
namespace {

using registry_detail::Database;
using registry_detail::Transaction;

// This is the longest value name SetValue accepts, counted in bytes of the UTF-8 name. Longer
// names fail with kErrorInvalidParameter.
constexpr std::size_t kMaxValueNameChars = 16383;
// The classes root has no row of its own. Its paths are walked from the machine root under this
// prefix.
constexpr char kClassesPath[] = "SOFTWARE\\Classes";

}  // namespace

// The source is left with id_ 0 and no connection.
RegKey::RegKey(RegKey&& other) noexcept
    : db_(std::move(other.db_)), id_(std::exchange(other.id_, 0)) {}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
    if (this != &other) {
        db_ = std::move(other.db_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

RegKey::~RegKey() = default;

void RegKey::Close() {
    // Dropping db_ gives up this key's share of the connection. The process cache keeps its own
    // reference.
    db_.reset();
    id_ = 0;
}

std::uint32_t RegKey::CreateOrOpenUnder(RootKey root, std::string_view subkey, bool create,
                                        RegKey& key, bool* created) {
    std::shared_ptr<Database> db;
    // The connection is fetched on every call. A key opened after the system root changes
    // therefore reaches the new database, while keys already open keep theirs.
    if (const std::uint32_t error = Database::ForCurrentSysroot(db)) {
        return error;
    }
    RegKey machine(db, db->MachineId());
    // For example, kClassesRoot with ".txt" walks "SOFTWARE\Classes\.txt" from the machine root.
    // Every other root walks the subkey from the machine root itself.
    if (root == RootKey::kClassesRoot) {
        return machine.CreateOrOpen(std::string(kClassesPath) + "\\" + std::string(subkey), create,
                                    key, created);
    }
    return machine.CreateOrOpen(subkey, create, key, created);
}

std::uint32_t RegKey::Create(RootKey root, std::string_view subkey, RegKey& key, bool* created) {
    return CreateOrOpenUnder(root, subkey, true, key, created);
}

std::uint32_t RegKey::Open(RootKey root, std::string_view subkey, RegKey& key) {
    return CreateOrOpenUnder(root, subkey, false, key, nullptr);
}

std::uint32_t RegKey::CreateSubKey(std::string_view subkey, RegKey& key, bool* created) const {
    return CreateOrOpen(subkey, true, key, created);
}

std::uint32_t RegKey::OpenSubKey(std::string_view subkey, RegKey& key) const {
    return CreateOrOpen(subkey, false, key, nullptr);
}

std::uint32_t RegKey::CreateOrOpen(std::string_view subkey, bool create, RegKey& key,
                                   bool* created) const {
    if (created != nullptr) {
        *created = false;
    }
    if (!IsOpen()) {
        key.Close();
        return kErrorInvalidHandle;
    }
    // Held by value: the key asked for may be this very key.
    const std::shared_ptr<Database> db = db_;
    std::lock_guard lock(db->Mutex());
    std::int64_t id = 0;
    std::uint32_t error = 0;
    // Creation runs in one transaction, so a failure partway along a path rolls back the keys made
    // before it, and created is cleared to match.
    if (create) {
        Transaction transaction(*db);
        error = transaction.Error();
        if (error == 0) {
            error = db->Walk(id_, subkey, true, id, created);
        }
        if (error == 0) {
            error = transaction.Commit();
        }
        if (error != 0 && created != nullptr) {
            *created = false;
        }
    } else {
        // Opening only reads, so no transaction is taken.
        error = db->Walk(id_, subkey, false, id, nullptr);
    }
    // A failed open leaves the caller no stale key to use by mistake.
    if (error == 0) {
        key = RegKey(db, id);
    } else {
        key.Close();
    }
    return error;
}

std::uint32_t RegKey::SetValue(std::string_view name, std::uint32_t type, const void* data,
                               std::size_t size) {
    if (!IsOpen()) {
        return kErrorInvalidHandle;
    }
    // A null pointer is allowed only with size 0, which stores an empty value.
    if (name.size() > kMaxValueNameChars || (data == nullptr && size != 0)) {
        return kErrorInvalidParameter;
    }
    std::lock_guard lock(db_->Mutex());
    return db_->PutValue(id_, name, type, data, size);
}

std::uint32_t RegKey::SetString(std::string_view name, std::string_view text) {
    std::string bytes(text);
    // The size includes the terminator from c_str: "abc" is stored as 4 bytes.
    return SetValue(name, kRegSz, bytes.c_str(), bytes.size() + 1);
}

std::uint32_t RegKey::SetDword(std::string_view name, std::uint32_t value) {
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        // Bytes are little-endian, as QueryDword reads them back: 0x12345678 becomes 78 56 34 12.
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return SetValue(name, kRegDword, bytes, sizeof bytes);
}

std::uint32_t RegKey::QueryValue(std::string_view name, std::uint32_t* type,
                                 std::vector<std::uint8_t>* data) const {
    if (!IsOpen()) {
        return kErrorInvalidHandle;
    }
    std::lock_guard lock(db_->Mutex());
    return db_->GetValue(id_, name, type, data);
}

std::uint32_t RegKey::QueryString(std::string_view name, std::string& text) const {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    if (const std::uint32_t error = QueryValue(name, &type, &data)) {
        return error;
    }
    if (type != kRegSz && type != kRegExpandSz) {
        return kErrorUnsupportedType;
    }
    const auto* bytes = reinterpret_cast<const char*>(data.data());
    // strnlen stops at the first NUL, or at the end of the data when there is none: "ab\0c" gives
    // "ab".
    text.assign(bytes, strnlen(bytes, data.size()));
    return 0;
}

std::uint32_t RegKey::QueryDword(std::string_view name, std::uint32_t& value) const {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    if (const std::uint32_t error = QueryValue(name, &type, &data)) {
        return error;
    }
    if (type != kRegDword || data.size() != 4) {
        return kErrorUnsupportedType;
    }
    value = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
            static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    return 0;
}

std::uint32_t RegKey::DeleteValue(std::string_view name) {
    if (!IsOpen()) {
        return kErrorInvalidHandle;
    }
    std::lock_guard lock(db_->Mutex());
    return db_->RemoveValue(id_, name);
}

std::uint32_t RegKey::UpdateValue(std::string_view name, const ValueChange& change) {
    if (!IsOpen()) {
        return kErrorInvalidHandle;
    }
    std::lock_guard lock(db_->Mutex());
    // The transaction spans the read, the callback and the write, so another process cannot change
    // the value in between.
    Transaction transaction(*db_);
    if (transaction.Error() != 0) {
        return transaction.Error();
    }
    std::uint32_t type = kRegNone;
    std::vector<std::uint8_t> data;
    // A missing value is not an error here: change receives exists false, type kRegNone and empty
    // data.
    std::uint32_t error = db_->GetValue(id_, name, &type, &data);
    if (error != 0 && error != kErrorFileNotFound) {
        return error;
    }
    const bool exists = error == 0;
    bool remove = false;
    // When change returns false, nothing is written and the Transaction destructor rolls back.
    if (!change(exists, type, data, &remove)) {
        return 0;
    }
    if (remove) {
        // Removing a value that does not exist succeeds without touching the database.
        error = exists ? db_->RemoveValue(id_, name) : 0;
    } else {
        error = db_->PutValue(id_, name, type, data.data(), data.size());
    }
    return error != 0 ? error : transaction.Commit();
}

std::uint32_t RegKey::EnumValue(std::uint32_t index, std::string& name,
                                std::size_t nameBufferChars) const {
    if (!IsOpen()) {
        return kErrorInvalidHandle;
    }
    std::string found;
    {
        // The lock is held only for the lookup, since the size check needs no database.
        std::lock_guard lock(db_->Mutex());
        if (const std::uint32_t error = db_->ValueNameAt(id_, index, found)) {
            return error;
        }
    }
    // nameBufferChars counts the terminator: "Name" needs 5. With 4, the call returns
    // kErrorMoreData and leaves name untouched.
    if (found.size() + 1 > nameBufferChars) {
        return kErrorMoreData;
    }
    name = std::move(found);
    return 0;
}

std::uint32_t RegKey::EnumKey(std::uint32_t index, std::string& name) const {
    if (!IsOpen()) {
        return kErrorInvalidHandle;
    }
    std::lock_guard lock(db_->Mutex());
    return db_->SubKeyNameAt(id_, index, name);
}

std::uint32_t RegKey::DeleteTree(std::string_view subkey) {
    RegKey key;
    if (const std::uint32_t error = OpenSubKey(subkey, key)) {
        return error;
    }
    std::string child;
    // Index 0 is used each time because deleting a child moves the next one to the front. The loop
    // ends on the first nonzero result from EnumKey.
    while (key.EnumKey(0, child) == 0) {
        if (const std::uint32_t error = key.DeleteTree(child)) {
            return error;
        }
    }
    key.Close();
    return DeleteSubKey(subkey);
}

std::uint32_t RegKey::DeleteSubKey(std::string_view subkey) {
    if (!IsOpen()) {
        return kErrorInvalidHandle;
    }
    std::lock_guard lock(db_->Mutex());
    // Walk and delete share one transaction, so the key cannot change between being found and
    // being removed.
    Transaction transaction(*db_);
    if (transaction.Error() != 0) {
        return transaction.Error();
    }
    std::int64_t id = 0;
    std::uint32_t error = db_->Walk(id_, subkey, false, id, nullptr);
    if (error == 0) {
        error = db_->RemoveKey(id);
    }
    return error != 0 ? error : transaction.Commit();
}

}  // namespace platform
