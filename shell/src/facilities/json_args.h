#pragma once
// Reading the arguments a page sent (a JSON object), with one wording for
// every facility: "missing required key {key}" and "`{key}` must be {kind}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"

namespace shell::args {

Result<std::string> text(const Json& args, std::string_view key);
Result<std::vector<std::string>> texts(const Json& args, std::string_view key);
Result<double> number(const Json& args, std::string_view key);
Result<bool> boolean(const Json& args, std::string_view key);
// A whole number, not negative.
Result<std::uint64_t> count(const Json& args, std::string_view key);

// The value when it is there and of the kind; else none.
std::optional<std::string> optional_text(const Json& args, std::string_view key);
bool has(const Json& args, std::string_view key);

}  // namespace shell::args
