#include "shell/panic.h"

#include <cstdio>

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

void report_panic(const char* thread, const std::exception_ptr& error) {
    std::fprintf(stderr, "thread '%s' panicked: %s\n", thread, panic_message(error).c_str());
    std::fflush(stderr);
}

}  // namespace shell
