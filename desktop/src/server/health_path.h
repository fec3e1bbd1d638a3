#pragma once
// The address the app asks to learn whether a site server is up; the stand-in
// server answers at the same one.

#include <string_view>

namespace mirefold_desktop {

inline constexpr std::string_view health_path = "/api/health";

}  // namespace mirefold_desktop
