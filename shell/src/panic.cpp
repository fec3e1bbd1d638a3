/*
 * Panics are exceptions of type Panic. Their text is read from what() of any std::exception, with
 * a fixed fallback for a null pointer or another type. report_panic prints the line and returns.
 * The die functions end the process at once with status 101, running no destructors or exit
 * handlers.
 */
#include "shell/panic.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace shell {

void panic(const std::string& message) { throw Panic(message); }

std::string panic_message(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "a panic that carries no message";
}

namespace {

std::string panic_line(const char* thread, const std::exception_ptr& error) {
    return std::string("thread '") + thread + "' panicked: " + panic_message(error);
}

}  // namespace

void report_panic(const char* thread, const std::exception_ptr& error) {
    std::fprintf(stderr, "%s\n", panic_line(thread, error).c_str());
    std::fflush(stderr);
}

void die_with_panic_line(const std::string& line) noexcept {
    std::string text = line + "\n";
    std::fflush(nullptr);
    // One write, straight to the descriptor: nothing buffered is lost or doubled.
    (void)::write(STDERR_FILENO, text.data(), text.size());
    std::_Exit(101);
}

void die_of_panic(const std::exception_ptr& error) noexcept {
    std::string line;
    // Building the line can throw, for example on allocation, and this function is noexcept, so a
    // fixed line is the fallback.
    try {
        line = panic_line("main", error);
    } catch (...) {
        line = "thread 'main' panicked";
    }
    die_with_panic_line(line);
}

}  // namespace shell
