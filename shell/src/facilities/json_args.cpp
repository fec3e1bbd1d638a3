/*
 * Reads typed values out of the JSON arguments a page sent. Each required reader first looks the
 * key up through field, then checks the value's kind and answers with wrong_kind's wording when it
 * does not match. optional_text and has never fail: a missing key, a wrong kind or arguments that
 * are not an object give none or false.
 */
#include "json_args.h"

#include <fmt/format.h>

namespace shell::args {

namespace {

// The value under `key`, or the error for a missing key.
Result<const Json*> field(const Json& args, std::string_view key) {
    // Arguments that are not an object, such as null or an array, are reported as a missing key
    // rather than as a wrong kind.
    if (!args.is_object()) return err(fmt::format("missing required key {}", key));
    auto it = args.find(key);
    if (it == args.end()) return err(fmt::format("missing required key {}", key));
    // The pointer points into args, so it is only valid while args lives and is not changed.
    return &*it;
}

Error wrong_kind(std::string_view key, std::string_view kind) { return err(fmt::format("`{}` must be {}", key, kind)); }

}  // namespace

bool has(const Json& args, std::string_view key) { return args.is_object() && args.contains(key); }

Result<std::string> text(const Json& args, std::string_view key) {
    SHELL_TRY_LET(value, field(args, key));
    if (!value->is_string()) return wrong_kind(key, "a string");
    return value->get<std::string>();
}

Result<std::vector<std::string>> texts(const Json& args, std::string_view key) {
    SHELL_TRY_LET(value, field(args, key));
    if (!value->is_array()) return wrong_kind(key, "an array of strings");
    std::vector<std::string> out;
    for (const auto& item : *value) {
        // One item that is not a string fails the whole array, with no partial result. An empty
        // array gives an empty vector.
        if (!item.is_string()) return wrong_kind(key, "an array of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<double> number(const Json& args, std::string_view key) {
    SHELL_TRY_LET(value, field(args, key));
    // Integers pass too and are converted to double.
    if (!value->is_number()) return wrong_kind(key, "a number");
    return value->get<double>();
}

Result<bool> boolean(const Json& args, std::string_view key) {
    SHELL_TRY_LET(value, field(args, key));
    if (!value->is_boolean()) return wrong_kind(key, "a boolean");
    return value->get<bool>();
}

Result<std::uint64_t> count(const Json& args, std::string_view key) {
    SHELL_TRY_LET(value, field(args, key));
    // Non-negative integers may be stored unsigned or signed, so both are accepted. A value of -3,
    // or a floating-point value such as 2.5, fails with "a whole number".
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (!value->is_number_integer() || value->get<std::int64_t>() < 0) return wrong_kind(key, "a whole number");
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
}

std::optional<std::string> optional_text(const Json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    // A value of the wrong kind gives none, the same as a missing key, where text would report an
    // error.
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace shell::args
