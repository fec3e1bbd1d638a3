#pragma once
// The application's identity: names the data and log folders.

#include <string_view>

namespace mirefold_desktop {

inline constexpr std::string_view bundle_identifier = "com.tallowmarsh.mirefold";

}  // namespace mirefold_desktop
