#pragma once
// A broken invariant. Uncaught on the main thread it ends the program; at a
// task's boundary it ends only that task.

#include <exception>
#include <stdexcept>
#include <string>

namespace shell {

class Panic : public std::runtime_error {
public:
    explicit Panic(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] void panic(const std::string& message);

// The message of what was thrown: an exception's what(), else a fixed text.
std::string panic_message(const std::exception_ptr& error);

// One line "thread '{thread}' panicked: {message}" on standard error.
void report_panic(const char* thread, const std::exception_ptr& error);

// Ends the program at once with exit code 101 after writing `line` and a line
// break to standard error: no clean-up, no static destructors.
[[noreturn]] void die_with_panic_line(const std::string& line) noexcept;

// Ends the program for a panic on the main thread: the line
// "thread 'main' panicked: {message}", then exit code 101.
[[noreturn]] void die_of_panic(const std::exception_ptr& error) noexcept;

}  // namespace shell
