#pragma once
// The application context the shell is built with: configuration, package
// info, window icon, permission tables, the compiled-in launcher page and the
// global page scripts. All of it is constant.

#include <string>
#include <string_view>

#include "shell/assets.h"
#include "shell/context.h"

namespace mirefold_desktop {

// The policy of the compiled-in pages, before the shell appends script hashes.
std::string content_security_policy();

// Builds the whole record; the start-up calls it once.
shell::Context app_context();

// Generated at build time by tools/pack-assets from ui/ and icons/32x32.png.
const shell::Assets& launcher_assets();
// The hash source of launcher.js: "'sha256-…'".
extern const std::string_view launcher_script_hash;
// 32x32 RGBA, straight alpha, rows top to bottom.
shell::Icon default_window_icon();

}  // namespace mirefold_desktop
