#pragma once
// A broken invariant. Uncaught on the main thread it ends the program; at a
// task's boundary it ends only that task.

#include <stdexcept>
#include <string>

namespace shell {

class Panic : public std::runtime_error {
public:
    explicit Panic(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] void panic(const std::string& message);

}  // namespace shell
