#pragma once
// What the test support asks of the linked backend beyond the production
// seam; each backend's test part defines it (gtk_testing.cpp, the mock).
// Main thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "backend.h"

namespace shell::testing::detail {

// Runs `body` as an async function body in the page of window `label` and
// gives its JSON result or the page's error text.
void run_script(Backend& backend, const std::string& label, const std::string& body,
                std::function<void(Result<Json>)> done);

// Holds the main thread for `per_frame` in every frame of window `label`
// until `on` turns false.
void slow_frames(Backend& backend, const std::string& label, std::chrono::milliseconds per_frame,
                 std::shared_ptr<std::atomic<bool>> on);

}  // namespace shell::testing::detail
