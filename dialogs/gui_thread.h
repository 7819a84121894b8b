// Running a piece of work on the thread that owns a widget, and waiting for it, as a window
// message sent across threads waits for the window's thread to handle it.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <type_traits>
#include <utility>

// Runs the work on the object's thread and returns its result. On that thread itself the work
// runs at once; from another thread the caller waits until the object's event loop has run it.
// The object's thread must keep handling events while another thread waits here.
template <typename Work>
auto SendToThreadOf(QObject* target, Work&& work) -> std::invoke_result_t<Work> {
    using Result = std::invoke_result_t<Work>;
    if (QThread::currentThread() == target->thread()) {
        return work();
    }
    // The static analyser cannot follow Qt's ownership of the queued call (Qt deletes it once it
    // has run) and would report it as a leak, so it does not look inside.
    if constexpr (std::is_void_v<Result>) {
#ifndef __clang_analyzer__
        QMetaObject::invokeMethod(target, std::forward<Work>(work), Qt::BlockingQueuedConnection);
#endif
    } else {
        Result result{};
#ifndef __clang_analyzer__
        QMetaObject::invokeMethod(
            target, [&result, &work] { result = work(); }, Qt::BlockingQueuedConnection);
#endif
        return result;
    }
}
