// The scripts the shell puts into every page, remote pages too. Each one
// captures fetch before the page's own scripts can replace it, and keeps the
// key in a closure rather than on a global. Their texts are the .js files of
// facilities/, packed in at build time.

#include <algorithm>

#include "app_core.h"
#include "shell/dialog.h"
#include "shell/opener.h"

namespace shell {

namespace script_text {
extern const std::string_view core;
extern const std::string_view dialog;
extern const std::string_view opener;
}  // namespace script_text

namespace {

constexpr std::string_view key_placeholder = "__SHELL_INVOKE_KEY__";

std::string fill_key(const std::string& script, const std::string& key) {
    std::string out = script;
    for (size_t at = out.find(key_placeholder); at != std::string::npos; at = out.find(key_placeholder, at + key.size()))
        out.replace(at, key_placeholder.size(), key);
    return out;
}

}  // namespace

// Built on first use, so other startup code may ask for them at any time.
const std::string& core_page_script() {
    static const std::string script(script_text::core);
    return script;
}

namespace dialog {
const std::string& page_script() {
    static const std::string script(script_text::dialog);
    return script;
}
}  // namespace dialog

namespace opener {
const std::string& page_script() {
    static const std::string script(script_text::opener);
    return script;
}
}  // namespace opener

std::vector<std::string> assemble_page_scripts(const Context& context, const std::vector<Facility>& facilities,
                                               const std::string& key) {
    std::vector<std::string> scripts;
    auto present = [&](const std::string& script) {
        return std::find(scripts.begin(), scripts.end(), script) != scripts.end();
    };
    const auto& configured = context.global_scripts;
    const std::string& core = core_page_script();
    bool has_core = std::find(configured.begin(), configured.end(), core) != configured.end();
    if (context.config.global_script_object && !has_core) scripts.push_back(core);
    for (const auto& script : configured)
        if (!present(script)) scripts.push_back(script);
    for (const auto& facility : facilities)
        if (!facility.page_script.empty() && !present(facility.page_script)) scripts.push_back(facility.page_script);
    for (auto& script : scripts) script = fill_key(script, key);
    return scripts;
}

}  // namespace shell
