#pragma once
// JSON for the shell and the program: key order is kept as written.

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::ordered_json;

}  // namespace shell
