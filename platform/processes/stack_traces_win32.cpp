// Stack traces of the process's threads, each thread suspended while its frame-pointer chain is
// read, and the memory map from VirtualQuery.
//
// Nothing is allocated and no lock is taken while a thread is suspended (it may hold the heap's
// lock): the trace is the thread's instruction pointer and the return addresses of its chain of
// saved frame pointers, read only inside the thread's committed stack. Code built without frame
// pointers is skipped over by the chain (its callers show, its own frames may not). Each address
// is named afterwards by its module and offset, which a symbol file of the build resolves.
#include "platform/base/windows_win32.h"

#include <tlhelp32.h>

#include <cstdio>
#include <sstream>

#include "platform/base/wide_win32.h"
#include "platform/processes/module_file.h"
#include "platform/processes/stack_traces.h"

namespace platform {
namespace {

constexpr int kMaxFrames = 64;

struct Frames {
    std::uintptr_t addresses[kMaxFrames];
    int count = 0;
};

// The end of the committed region that holds the address: a thread's stack is committed from
// its top down to below its stack pointer in one piece.
std::uintptr_t RegionEnd(std::uintptr_t address) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) == 0 ||
        region.State != MEM_COMMIT) {
        return 0;
    }
    return reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
}

// Called with the thread suspended: reads only what lies between its stack pointer and its top.
void WalkFrames(const CONTEXT& context, Frames& frames) {
#ifdef _WIN64
    std::uintptr_t pc = context.Rip, frame = context.Rbp, low = context.Rsp;
#else
    std::uintptr_t pc = context.Eip, frame = context.Ebp, low = context.Esp;
#endif
    frames.addresses[frames.count++] = pc;
    const std::uintptr_t high = RegionEnd(low);
    constexpr std::uintptr_t kLink = 2 * sizeof(std::uintptr_t);
    while (frames.count < kMaxFrames && frame >= low && high >= kLink && frame <= high - kLink &&
           frame % sizeof(std::uintptr_t) == 0) {
        const auto* saved = reinterpret_cast<const std::uintptr_t*>(frame);
        const std::uintptr_t returnAddress = saved[1];
        if (returnAddress == 0) {
            break;
        }
        frames.addresses[frames.count++] = returnAddress;
        // Callers' frames lie higher up the stack; anything else ends the chain.
        if (saved[0] <= frame) {
            break;
        }
        frame = saved[0];
    }
}

std::string Describe(std::uintptr_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(address));
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(address), &module)) {
        return text;
    }
    const std::string file = GetModuleFileNameOf(reinterpret_cast<const void*>(address));
    char offset[32];
    std::snprintf(
        offset, sizeof offset, "+0x%llx",
        static_cast<unsigned long long>(address - reinterpret_cast<std::uintptr_t>(module)));
    return std::string(text) + ' ' + file.substr(file.find_last_of('\\') + 1) + offset;
}

void Print(const Frames& frames, std::ostringstream& text) {
    for (int i = 0; i < frames.count; ++i) {
        text << "  #" << i << ' ' << Describe(frames.addresses[i]) << '\n';
    }
}

}  // namespace

void PrepareStackTraces() {
    // Nothing is loaded lazily on this side: the walk is the layer's own.
}

std::string OtherThreadsStackTraces(std::uint32_t exceptThread) {
    std::ostringstream text;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return {};
    }
    const DWORD process = ::GetCurrentProcessId();
    const DWORD self = ::GetCurrentThreadId();
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process || entry.th32ThreadID == exceptThread) {
            continue;
        }
        text << "Thread " << entry.th32ThreadID << ":\n";
        Frames frames;
        if (entry.th32ThreadID == self) {
            // A thread cannot suspend itself: the caller's trace is taken where it stands.
            CONTEXT context{};
            RtlCaptureContext(&context);
            WalkFrames(context, frames);
            Print(frames, text);
            continue;
        }
        const HANDLE thread =
            OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE,
                       entry.th32ThreadID);
        bool answered = false;
        if (thread != nullptr && SuspendThread(thread) != static_cast<DWORD>(-1)) {
            CONTEXT context{};
            context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
            if (GetThreadContext(thread, &context)) {
                WalkFrames(context, frames);
                answered = true;
            }
            ResumeThread(thread);
        }
        if (thread != nullptr) {
            CloseHandle(thread);
        }
        if (!answered) {
            text << "  (no answer)\n";
            continue;
        }
        Print(frames, text);
    }
    CloseHandle(snapshot);
    return text.str();
}

std::string ProcessMemoryMap() {
    std::ostringstream text;
    const char* address = nullptr;
    MEMORY_BASIC_INFORMATION region{};
    while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
        const char* const base = static_cast<const char*>(region.BaseAddress);
        if (region.State != MEM_FREE) {
            char line[96];
            std::snprintf(line, sizeof line, "%p-%p %s prot=0x%03lx %s", region.BaseAddress,
                          static_cast<const void*>(base + region.RegionSize),
                          region.State == MEM_COMMIT ? "commit" : "reserve",
                          static_cast<unsigned long>(region.Protect),
                          region.Type == MEM_IMAGE    ? "image"
                          : region.Type == MEM_MAPPED ? "mapped"
                                                      : "private");
            text << line;
            if (region.Type == MEM_IMAGE) {
                text << ' ' << GetModuleFileNameOf(region.BaseAddress);
            }
            text << '\n';
        }
        const char* const next = base + region.RegionSize;
        if (next <= address) {
            break;
        }
        address = next;
    }
    return text.str();
}

}  // namespace platform
