#pragma once
// Work handed to the main thread from any thread. The core owns the queue;
// the backend only wakes its loop, which then has the core run one task per
// turn (BackendHost::run_posted).

#include <deque>
#include <functional>
#include <mutex>

namespace shell {

class PostedTasks {
public:
    // `wake` asks the loop, from any thread, to call run_one soon. It runs
    // under the queue's lock: it must not post.
    void set_wake(std::function<void()> wake);
    // Any thread. Once closed, `task` is dropped (destroyed outside the lock).
    void post(std::function<void()> task);
    // Main thread: runs the oldest task; returns whether more wait.
    bool run_one();
    // The loop is over: what waits is destroyed (waiters on it see a broken
    // promise), later posts are dropped, and `wake` is never called again.
    void close();

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    std::function<void()> m_wake;
    bool m_closed = false;
};

}  // namespace shell
