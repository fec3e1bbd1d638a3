#pragma once
// The async run time: worker tasks and a pool for blocking work.
//
// A task is fire-and-forget; a Panic (or any exception) escaping a task ends
// that task only: one line goes to standard error and nothing else happens.
// Blocking work runs on its own pool; its failure reaches the waiting task as
// the text "task {} panicked with message {}" (message as a quoted, escaped
// string), "task {} panicked" (no message) or "task {} was cancelled".

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "shell/result.h"

namespace shell::runtime {

void spawn(std::function<void()> task);

namespace detail {
// Runs `work` on the blocking pool; the promise is fulfilled with its value or
// broken with a failed-task text.
uint64_t next_task_id();
void run_blocking(std::function<void()> work);
std::string panicked_text(uint64_t id, const std::exception_ptr& error);
}  // namespace detail

// Runs `work` on the blocking pool and returns a future of its result; a
// panic inside `work` becomes the failed-task text.
template <class T>
std::future<Result<T>> spawn_blocking(std::function<T()> work) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    uint64_t id = detail::next_task_id();
    detail::run_blocking([promise, id, work = std::move(work)]() mutable {
        try {
            promise->set_value(Result<T>(work()));
        } catch (...) {
            promise->set_value(Result<T>(err(detail::panicked_text(id, std::current_exception()))));
        }
    });
    return future;
}

}  // namespace shell::runtime
