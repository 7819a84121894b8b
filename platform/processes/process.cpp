// The process handle's system-neutral part: taking the child and handing it over.
#include "platform/processes/process.h"

#include <memory>
#include <utility>

namespace platform {

using process_detail::Child;

ProcessHandle::ProcessHandle() = default;
ProcessHandle::ProcessHandle(std::shared_ptr<Child> child) : child_(std::move(child)) {}
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept = default;
ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept = default;
ProcessHandle::~ProcessHandle() = default;

}  // namespace platform
