#pragma once
// The async run time: worker tasks and a pool for blocking work.
//
// A task is fire-and-forget; a Panic (or any exception) escaping a task ends
// that task only: one line goes to standard error and nothing else happens.
// Blocking work runs on its own pool; its failure reaches the waiting task as
// the text "task {} panicked with message {}" (message as a quoted, escaped
// string), "task {} panicked" (no message) or "task {} was cancelled".

#include <functional>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "shell/result.h"

namespace shell::runtime {

void spawn(std::function<void()> task);

// Tasks that run one at a time, in the order given, each as a task of the
// run time. A task waiting for its turn is only queued: it holds no thread.
class Serial {
public:
    Serial();
    void spawn(std::function<void()> task);

private:
    struct Queue;
    std::shared_ptr<Queue> m_queue;
};

namespace detail {
// Runs `work` on the blocking pool; the promise is fulfilled with its value or
// broken with a failed-task text.
uint64_t next_task_id();
void run_blocking(std::function<void()> work);
std::string panicked_text(uint64_t id, const std::exception_ptr& error);
std::string cancelled_text(uint64_t id);
}  // namespace detail

// Runs `work` on the blocking pool and returns a future of its result; a
// panic inside `work` becomes the failed-task text.
template <class T>
std::future<Result<T>> spawn_blocking(std::function<T()> work) {
    // Fulfilled exactly once: by the work, by its failure, or, when the pool
    // drops the work without running it, as cancelled.
    struct Slot {
        std::promise<Result<T>> promise;
        uint64_t id = 0;
        bool done = false;
        ~Slot() {
            if (!done) promise.set_value(Result<T>(err(detail::cancelled_text(id))));
        }
    };
    auto slot = std::make_shared<Slot>();
    slot->id = detail::next_task_id();
    auto future = slot->promise.get_future();
    detail::run_blocking([slot, work = std::move(work)]() mutable {
        slot->done = true;
        try {
            slot->promise.set_value(Result<T>(work()));
        } catch (...) {
            slot->promise.set_value(Result<T>(err(detail::panicked_text(slot->id, std::current_exception()))));
        }
    });
    return future;
}

}  // namespace shell::runtime
