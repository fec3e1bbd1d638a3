#pragma once
// A value or one plain error text. Errors in this system are texts meant for
// the user (an OS error keeps its own wording), never codes.

#include <string>
#include <utility>
#include <variant>

#include "shell/panic.h"

namespace shell {

struct Error {
    std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : m_v(std::in_place_index<1>, std::move(e.text)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Reading the value of an error, or the error of a value, is a bug: it
    // panics, naming what the Result held.
    T& value() & { check_value(); return std::get<0>(m_v); }
    const T& value() const& { check_value(); return std::get<0>(m_v); }
    T&& value() && { check_value(); return std::get<0>(std::move(m_v)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const {
        if (ok()) panic("the error of a Result that holds a value was asked for");
        return std::get<1>(m_v);
    }

private:
    void check_value() const {
        if (!ok()) panic("the value of a Result that holds an error was asked for; the error: " + std::get<1>(m_v));
    }

    std::variant<T, std::string> m_v;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : m_error(std::move(e.text)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const {
        if (!m_failed) panic("the error of a Result that holds a value was asked for");
        return m_error;
    }

private:
    std::string m_error;
    bool m_failed = false;
};

// Forwards the error of `expr`, a Result, from the enclosing function.
#define SHELL_TRY(expr)                                                          \
    do {                                                                         \
        if (auto shell_try_result = (expr); !shell_try_result)                   \
            return ::shell::err(shell_try_result.error());                       \
    } while (0)

// Declares `name` holding the value of `expr`, a Result, or forwards its error.
#define SHELL_TRY_LET(name, expr)                                                \
    auto name##_result = (expr);                                                 \
    if (!name##_result) return ::shell::err(name##_result.error());              \
    auto name = std::move(name##_result).value()

// "No such file or directory (os error 2)": the OS description, then the number.
std::string os_error_text(int errno_value);
// The same for the current errno.
std::string last_os_error();

}  // namespace shell
