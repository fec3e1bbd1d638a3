#pragma once
// The name Json for headers that only declare with it; shell/json.h has the
// whole type.

#include <nlohmann/json_fwd.hpp>

namespace shell {

using Json = nlohmann::ordered_json;

}  // namespace shell
