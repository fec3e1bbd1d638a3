#pragma once
// JSON for the shell and the program: key order is kept as written.

#include <nlohmann/json.hpp>

#include "shell/json_fwd.h"
