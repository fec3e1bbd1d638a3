#include "posted_tasks.h"

#include <utility>

#include "backend.h"

namespace shell {

void PostedTasks::set_wake(std::function<void()> wake) {
    std::lock_guard lock(m_mutex);
    m_wake = std::move(wake);
}

void PostedTasks::post(std::function<void()> task) {
    std::unique_lock lock(m_mutex);
    if (m_closed) {
        lock.unlock();
        return;  // `task` dies with this call
    }
    m_tasks.push_back(std::move(task));
    // Under the lock, so that once close() returns no wake is under way.
    if (m_wake) m_wake();
}

bool PostedTasks::run_one() {
    std::function<void()> task;
    bool more = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_tasks.empty()) return false;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
        more = !m_tasks.empty();
    }
    call_or_end_process([&] { task(); });
    return more;
}

void PostedTasks::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_tasks);
        m_wake = nullptr;
    }
}

}  // namespace shell
