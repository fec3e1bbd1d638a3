#include "shell/runtime.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "shell/json.h"
#include "shell/panic.h"

namespace shell::runtime {

namespace {

// A pool that grows up to `max_threads` while every thread is busy. Threads
// are detached and the pool is never destroyed, so nothing joins a worker
// that still blocks when the process exits.
class Pool {
public:
    Pool(const char* name, size_t max_threads) : m_name(name), m_max(max_threads) {}

    void submit(std::function<void()> job) {
        std::unique_lock lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_jobs.size() > m_idle && m_threads < m_max) {
            ++m_threads;
            lock.unlock();
            try {
                std::thread([this] { work(); }).detach();
            } catch (const std::system_error&) {
                lock.lock();
                --m_threads;
                // Without any thread the job can never run: drop it, which
                // cancels it.
                if (m_threads == 0) m_jobs.clear();
            }
            return;
        }
        lock.unlock();
        m_ready.notify_one();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                ++m_idle;
                m_ready.wait(lock, [&] { return !m_jobs.empty(); });
                --m_idle;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            try {
                job();
            } catch (...) {
                report_panic(m_name, std::current_exception());
            }
        }
    }


    const char* m_name;
    size_t m_max;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    size_t m_threads = 0;
    size_t m_idle = 0;
};

// Four: the tasks are short file work (listing, forgetting) or wait on the
// blocking pool for one server start at a time (openings queue in a Serial,
// without a thread), so four leave room beside an opening under way.
Pool& workers() {
    static Pool* pool = new Pool("shell-worker", 4);
    return *pool;
}

// Each job may block for long (a server start waits up to 30 s), so it gets
// a thread of its own; 64 only bounds a runaway.
Pool& blocking() {
    static Pool* pool = new Pool("shell-blocking", 64);
    return *pool;
}

std::atomic<uint64_t> g_task_ids{1};

}  // namespace

void spawn(std::function<void()> task) { workers().submit(std::move(task)); }

struct Serial::Queue : std::enable_shared_from_this<Serial::Queue> {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool running = false;  // a task of this queue is on the workers

    // Runs the first task, then hands the next to the workers as a task of
    // its own, behind whatever else they were given meanwhile.
    void run_next() {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex);
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        try {
            task();
        } catch (...) {
            report_panic("shell-worker", std::current_exception());
        }
        std::lock_guard lock(mutex);
        running = !tasks.empty();
        if (running) runtime::spawn([self = shared_from_this()] { self->run_next(); });
    }
};

Serial::Serial() : m_queue(std::make_shared<Queue>()) {}

void Serial::spawn(std::function<void()> task) {
    std::lock_guard lock(m_queue->mutex);
    m_queue->tasks.push_back(std::move(task));
    if (m_queue->running) return;
    m_queue->running = true;
    runtime::spawn([queue = m_queue] { queue->run_next(); });
}

namespace detail {

uint64_t next_task_id() { return g_task_ids.fetch_add(1); }

void run_blocking(std::function<void()> work) { blocking().submit(std::move(work)); }

std::string panicked_text(uint64_t id, const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::string quoted = Json(std::string(e.what())).dump(-1, ' ', false, Json::error_handler_t::replace);
        return fmt::format("task {} panicked with message {}", id, quoted);
    } catch (...) {
    }
    return fmt::format("task {} panicked", id);
}

std::string cancelled_text(uint64_t id) { return fmt::format("task {} was cancelled", id); }

}  // namespace detail

}  // namespace shell::runtime
