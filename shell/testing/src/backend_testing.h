#pragma once
// What the test support asks of the linked backend beyond the production
// seam; each backend's test part defines it (gtk_testing.cpp, the mock).
// Main thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "backend.h"

namespace shell::testing::detail {

// Holds the main thread for `per_frame` in every frame of window `label`
// until `on` turns false.
void slow_frames(Backend& backend, const std::string& label, std::chrono::milliseconds per_frame,
                 std::shared_ptr<std::atomic<bool>> on);

}  // namespace shell::testing::detail
