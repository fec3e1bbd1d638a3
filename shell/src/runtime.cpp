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

Pool& workers() {
    static Pool* pool = new Pool("shell-worker", 4);
    return *pool;
}

Pool& blocking() {
    static Pool* pool = new Pool("shell-blocking", 64);
    return *pool;
}

std::atomic<uint64_t> g_task_ids{1};

}  // namespace

void spawn(std::function<void()> task) { workers().submit(std::move(task)); }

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
