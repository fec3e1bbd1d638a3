/*
 * Tests the task runtime. spawn_blocking hands back a future of Result, and a failed task becomes
 * "task {id} ..." text whose ids grow from task to task. Twelve blocked tasks each get a thread of
 * their own. A panic inside spawn only writes a line to stderr. Serial runs its tasks one at a
 * time, in order, and a queued task holds no worker while it waits.
 */
#include "shell/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <numeric>
#include <vector>
#include <regex>
#include <thread>

#include "shell/panic.h"

namespace shell::runtime {
namespace {

using namespace std::chrono_literals;

// Waits at most 10 s and records a failure if the future is not ready by then; the get()
// afterwards still blocks until it is.
template <class T>
Result<T> wait(std::future<Result<T>>& future) {
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
}

// "task {id} ..." with the id taken out, and the id.
std::pair<std::string, uint64_t> split_id(const std::string& text) {
    // "task 7 was cancelled" splits into {"was cancelled", 7}; text that does not match comes back
    // whole with id 0.
    static const std::regex task_id("^task ([0-9]+) (.*)$");
    std::smatch m;
    if (!std::regex_match(text, m, task_id)) return {text, 0};
    return {m[2].str(), std::stoull(m[1].str())};
}

TEST(SpawnBlocking, GivesTheValue) {
    auto future = spawn_blocking<int>([] { return 42; });
    auto result = wait(future);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, 42);
}

TEST(SpawnBlocking, AFailureBecomesTheFailedTaskText) {
    // The second case expects the quote, backslash, newline and tab in the message to appear
    // escaped in the text, as the raw string shows.
    const std::vector<std::pair<std::function<int()>, std::string>> cases = {
        {[]() -> int { panic("boom"); }, "panicked with message \"boom\""},
        {[]() -> int { panic("say \"hi\"\\\n\tnow"); }, R"(panicked with message "say \"hi\"\\\n\tnow")"},
        {[]() -> int { throw std::runtime_error("lock poisoned"); }, "panicked with message \"lock poisoned\""},
        {[]() -> int { throw 7; }, "panicked"},
    };
    uint64_t last_id = 0;
    for (const auto& [work, text] : cases) {
        auto future = spawn_blocking<int>(work);
        auto result = wait(future);
        ASSERT_FALSE(result);
        auto [rest, id] = split_id(result.error());
        EXPECT_EQ(rest, text) << result.error();
        // The first id is compared against 0, so every id must be above 0 and each must exceed the
        // one before it.
        EXPECT_GT(id, last_id) << "task ids grow";
        last_id = id;
    }
}

TEST(SpawnBlocking, ExactTextsForAnId) {
    auto boom = std::make_exception_ptr(Panic("boom"));
    EXPECT_EQ(detail::panicked_text(7, boom), "task 7 panicked with message \"boom\"");
    EXPECT_EQ(detail::panicked_text(7, std::make_exception_ptr(3)), "task 7 panicked");
    EXPECT_EQ(detail::cancelled_text(7), "task 7 was cancelled");
}

TEST(SpawnBlocking, ManyBlockedWorkersDoNotStarveEachOther) {
    // More waiters than the task pool has threads: each must get its own.
    std::atomic<int> arrived{0};
    std::vector<std::future<Result<int>>> futures;
    // Each of the 12 tasks bumps arrived and then polls until all 12 have arrived or 5 s pass. If
    // the tasks ran in batches, this would show up as multi-second stalls against the 10 s waits,
    // not as wrong values.
    for (int i = 0; i < 12; ++i) {
        futures.push_back(spawn_blocking<int>([&arrived, i] {
            ++arrived;
            auto deadline = std::chrono::steady_clock::now() + 5s;
            while (arrived < 12 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
            return i;
        }));
    }
    for (int i = 0; i < 12; ++i) {
        auto result = wait(futures[i]);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, i);
    }
    EXPECT_EQ(arrived, 12);
}

TEST(Spawn, APanickingTaskEndsOnlyItself) {
    std::promise<void> done;
    // Captures stderr because the runtime reports a spawned task's panic only as a line written
    // there.
    testing::internal::CaptureStderr();
    spawn([] { panic("task went wrong"); });
    // This second task completing shows the first task's panic stopped neither spawning nor the
    // process.
    spawn([&] { done.set_value(); });
    auto future = done.get_future();
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    // Let the failing task's line land before reading it.
    std::this_thread::sleep_for(50ms);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("panicked: task went wrong\n"), std::string::npos) << err;
}

TEST(Serial, TasksRunOneAtATimeInOrderAndWaitingOnesHoldNoWorker) {
    Serial serial;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0}, most{0};
    std::promise<void> all_done;
    constexpr int count = 10;  // more than the workers
    for (int i = 0; i < count; ++i) {
        serial.spawn([&, i] {
            // most keeps the highest number of tasks running at once; a final value of 1 means no
            // two queued tasks overlapped.
            most = std::max(most.load(), ++running);
            // Task 0 blocks until release, so the other nine stay queued behind it.
            if (i == 0) released.wait_for(20s);
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            --running;
            // The last task signals completion, and in a serial order every earlier task has
            // already finished by then.
            if (i == count - 1) all_done.set_value();
        });
    }
    // The first holds one worker; the nine behind it hold none, so a task of
    // its own still gets a worker.
    std::promise<void> other;
    // This plain spawn runs while ten tasks sit behind the blocked one, showing that queued tasks
    // do not use up the workers.
    spawn([&] { other.set_value(); });
    EXPECT_EQ(other.get_future().wait_for(10s), std::future_status::ready);
    release.set_value();
    ASSERT_EQ(all_done.get_future().wait_for(20s), std::future_status::ready);
    std::vector<int> expected(count);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(most, 1);
}

TEST(Serial, APanickingTaskDoesNotStopTheQueue) {
    Serial serial;
    std::promise<void> done;
    testing::internal::CaptureStderr();
    // A panic in the first queued task must still let the next task run and write its stderr line.
    serial.spawn([] { panic("queued task went wrong"); });
    serial.spawn([&] { done.set_value(); });
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    std::this_thread::sleep_for(50ms);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("panicked: queued task went wrong\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace shell::runtime
