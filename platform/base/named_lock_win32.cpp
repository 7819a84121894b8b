// Named locks are named mutexes, open to everybody on the machine.
#include <aclapi.h>
#include "platform/base/windows_win32.h"

#include <utility>

#include "platform/base/named_lock.h"
#include "platform/base/wide_win32.h"

namespace platform {
namespace {

// The well-known group Everyone (S-1-1-0), freed with FreeSid.
struct SidFreer {
    void operator()(void* sid) const { FreeSid(sid); }
};
using OwnedSid = std::unique_ptr<void, SidFreer>;

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
using OwnedAcl = std::unique_ptr<ACL, LocalFreer>;

}  // namespace

// The mutex's handle; a lock taken is the mutex owned by the thread that took it.
struct NamedLock::Native {
    explicit Native(HANDLE mutex) : handle(mutex) {}
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    ~Native() { CloseHandle(handle); }

    const HANDLE handle;
};

NamedLock::NamedLock(std::unique_ptr<Native> native, std::string path)
    : native_(std::move(native)), path_(std::move(path)) {}

std::unique_ptr<NamedLock> NamedLock::Create(const std::string& name) {
    // A DACL with one entry that gives Everyone all rights to the mutex, so that a program run by
    // another account (or a service) can take the lock too.
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID rawSid = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &rawSid)) {
        return nullptr;
    }
    const OwnedSid everyone(rawSid);
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = MUTEX_ALL_ACCESS;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = static_cast<LPWSTR>(everyone.get());
    PACL rawAcl = nullptr;
    const DWORD aclError = SetEntriesInAclW(1, &access, nullptr, &rawAcl);
    if (aclError != ERROR_SUCCESS) {
        SetLastError(aclError);
        return nullptr;
    }
    const OwnedAcl acl(rawAcl);
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl.get(), FALSE)) {
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = FALSE;
    const HANDLE mutex = CreateMutexW(&attributes, FALSE, Utf8ToWide(name).c_str());
    if (mutex == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<NamedLock>(new NamedLock(std::make_unique<Native>(mutex), name));
}

NamedLock::~NamedLock() {
    while (count_ > 0) {
        Release();
    }
}

NamedLock::WaitResult NamedLock::TryAcquire() {
    if (count_ > 0) {
        ++count_;
        return WaitResult::kAcquired;
    }
    switch (WaitForSingleObject(native_->handle, 0)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:  // its last holder ended without letting go: the lock is ours now
            count_ = 1;
            return WaitResult::kAcquired;
        case WAIT_TIMEOUT:
            return WaitResult::kTimeout;
        default:
            return WaitResult::kFailed;
    }
}

void NamedLock::Release() {
    if (count_ == 0) {
        return;
    }
    if (--count_ == 0) {
        ReleaseMutex(native_->handle);
    }
}

}  // namespace platform
