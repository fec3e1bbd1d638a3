// The scripts the shell puts into every page, remote pages too. Each one
// captures fetch before the page's own scripts can replace it, and keeps the
// key in a closure rather than on a global.

#include <algorithm>

#include "app_core.h"
#include "shell/dialog.h"
#include "shell/opener.h"

namespace shell {

namespace {

// This must be spelled exactly like the literal inside SHELL_SEND_FUNCTION, which repeats it
// because the scripts are built from string literals. fill_key swaps each occurrence for the run's
// key.
constexpr std::string_view key_placeholder = "__SHELL_INVOKE_KEY__";

// The sender every script carries: POSTs to the command channel and settles
// with the JSON answer, or rejects with the error text (a string).
#define SHELL_SEND_FUNCTION                                                                            \
    "  var key = \"__SHELL_INVOKE_KEY__\";\n"                                                          \
    "  var post = window.fetch.bind(window);\n"                                                        \
    "  function send(name, args) {\n"                                                                  \
    "    return post(\"ipc://localhost/\" + encodeURIComponent(name), {\n"                             \
    "      method: \"POST\",\n"                                                                        \
    "      body: JSON.stringify(args === undefined ? {} : args),\n"                                    \
    "      headers: {\"Content-Type\": \"application/json\", \"X-Shell-Key\": key}\n"                  \
    "    }).then(function (response) {\n"                                                              \
    "      return response.text().then(function (text) {\n"                                           \
    "        if (!response.ok) throw text;\n"                                                          \
    "        return text === \"\" ? null : JSON.parse(text);\n"                                        \
    "      });\n"                                                                                      \
    "    }, function (error) { throw String(error); });\n"                                             \
    "  }\n"

// The script runs once per page: a second copy finds window.__SHELL__ and returns. listen stores
// the callback under a local number before the native call and sends that number, so
// __deliver(handler, message) can find it. A failed listen removes the callback again, and the
// returned function removes it before asking to unlisten. A message for a number no longer stored
// is ignored. Both defineProperty calls leave their property non-writable and non-configurable, so
// page code cannot replace __deliver or window.__SHELL__.
constexpr const char* core_script_text =
    "(function () {\n"
    "  if (window.__SHELL__) return;\n"
    SHELL_SEND_FUNCTION
    "  var handlers = {};\n"
    "  var next_handler = 1;\n"
    "  var event = {\n"
    "    listen: function (name, callback) {\n"
    "      var handler = next_handler++;\n"
    "      handlers[handler] = callback;\n"
    "      return send(\"facility:event|listen\", {event: name, handler: handler}).then(function (id) {\n"
    "        return function () {\n"
    "          delete handlers[handler];\n"
    "          return send(\"facility:event|unlisten\", {event: name, id: id});\n"
    "        };\n"
    "      }, function (error) { delete handlers[handler]; throw error; });\n"
    "    },\n"
    "    emit: function (name, payload) {\n"
    "      return send(\"facility:event|emit\", {event: name, payload: payload === undefined ? null : payload});\n"
    "    },\n"
    "    emit_to: function (target, name, payload) {\n"
    "      return send(\"facility:event|emit_to\",\n"
    "                  {target: target, event: name, payload: payload === undefined ? null : payload});\n"
    "    }\n"
    "  };\n"
    "  var shell = {invoke: send, event: event};\n"
    "  Object.defineProperty(shell, \"__deliver\", {\n"
    "    value: function (handler, message) {\n"
    "      var callback = handlers[handler];\n"
    "      if (callback) callback(message);\n"
    "    }\n"
    "  });\n"
    "  Object.defineProperty(window, \"__SHELL__\", {value: shell, configurable: false, enumerable: false});\n"
    "})();\n";

// This script carries its own send and key, so its alert and confirm replacements work without the
// core script. The dialog methods are attached only if window.__SHELL__ already exists, which
// holds when assemble_page_scripts puts the core script earlier.
constexpr const char* dialog_script_text =
    "(function () {\n"
    SHELL_SEND_FUNCTION
    "  function text(message) { return message === undefined ? \"\" : String(message); }\n"
    "  // Neither waits for the native side: alert returns at once, and confirm\n"
    "  // answers false so that no page can take it for consent.\n"
    "  window.alert = function (message) {\n"
    "    send(\"facility:dialog|message\", {message: text(message)}).catch(function () {});\n"
    "  };\n"
    "  window.confirm = function (message) {\n"
    "    send(\"facility:dialog|confirm\", {message: text(message)}).catch(function () {});\n"
    "    return false;\n"
    "  };\n"
    "  if (window.__SHELL__) {\n"
    "    window.__SHELL__.dialog = {\n"
    "      ask: function (message, options) { return send(\"facility:dialog|ask\", {message: message, options: options || {}}); },\n"
    "      confirm: function (message, options) { return send(\"facility:dialog|confirm\", {message: message, options: options || {}}); },\n"
    "      message: function (message, options) { return send(\"facility:dialog|message\", {message: message, options: options || {}}); },\n"
    "      open: function (options) { return send(\"facility:dialog|open\", {options: options || {}}); },\n"
    "      save: function (options) { return send(\"facility:dialog|save\", {options: options || {}}); }\n"
    "    };\n"
    "  }\n"
    "})();\n";

// It turns link clicks that would open another window into an open_url call. Only a primary-button
// click counts, with neither Meta nor Alt held and not already prevented, on an anchor with an
// href that has target _blank or is clicked with Ctrl or Shift. composedPath also finds anchors
// inside shadow trees. The href is resolved against document.baseURI, and only http, https, mailto
// and tel are taken over. A middle click, an href that fails to parse or a javascript: link keeps
// the browser's default.
constexpr const char* opener_script_text =
    "(function () {\n"
    SHELL_SEND_FUNCTION
    "  var schemes = [\"http:\", \"https:\", \"mailto:\", \"tel:\"];\n"
    "  function link_of(event) {\n"
    "    var path = typeof event.composedPath === \"function\" ? event.composedPath() : [];\n"
    "    for (var i = 0; i < path.length; i++) {\n"
    "      var node = path[i];\n"
    "      if (node && node.localName === \"a\" && typeof node.getAttribute === \"function\" &&\n"
    "          node.getAttribute(\"href\") !== null) return node;\n"
    "    }\n"
    "    return null;\n"
    "  }\n"
    "  document.addEventListener(\"click\", function (event) {\n"
    "    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;\n"
    "    var link = link_of(event);\n"
    "    if (!link) return;\n"
    "    if (link.getAttribute(\"target\") !== \"_blank\" && !event.ctrlKey && !event.shiftKey) return;\n"
    "    var url;\n"
    "    try { url = new URL(link.getAttribute(\"href\"), document.baseURI); } catch (e) { return; }\n"
    "    if (schemes.indexOf(url.protocol) < 0) return;\n"
    "    event.preventDefault();\n"
    "    send(\"facility:opener|open_url\", {url: url.href}).catch(function () {});\n"
    "  });\n"
    "  if (window.__SHELL__) {\n"
    "    window.__SHELL__.opener = {\n"
    "      open_url: function (url) { return send(\"facility:opener|open_url\", {url: url}); },\n"
    "      open_path: function (path) { return send(\"facility:opener|open_path\", {path: path}); },\n"
    "      reveal_item_in_dir: function (path) { return send(\"facility:opener|reveal_item_in_dir\", {path: path}); }\n"
    "    };\n"
    "  }\n"
    "})();\n";

#undef SHELL_SEND_FUNCTION

std::string fill_key(const std::string& script, const std::string& key) {
    std::string out = script;
    // The search resumes after the inserted key, so a key that itself contains the placeholder is
    // not replaced again and the loop ends. With a 32-character key found at 100, the next search
    // starts at 132.
    for (size_t at = out.find(key_placeholder); at != std::string::npos; at = out.find(key_placeholder, at + key.size()))
        out.replace(at, key_placeholder.size(), key);
    return out;
}

}  // namespace

// Built on first use, so other startup code may ask for them at any time.
const std::string& core_page_script() {
    // Each accessor returns a reference to a function-local static, built once and in a
    // thread-safe way, that lives until exit. assemble_page_scripts compares against these texts
    // before any key is filled in.
    static const std::string script(core_script_text);
    return script;
}

namespace dialog {
const std::string& page_script() {
    static const std::string script(dialog_script_text);
    return script;
}
}  // namespace dialog

namespace opener {
const std::string& page_script() {
    static const std::string script(opener_script_text);
    return script;
}
}  // namespace opener

// The order is the core script first when the config asks for the global object and the configured
// list lacks it, then the configured scripts as given, then each facility's non-empty script. A
// text already taken is skipped, so the first copy keeps its place. Example: configured [core, A,
// A] plus a facility whose script is A gives [core, A].
std::vector<std::string> assemble_page_scripts(const Context& context, const std::vector<Facility>& facilities,
                                               const std::string& key) {
    std::vector<std::string> scripts;
    auto present = [&](const std::string& script) {
        return std::find(scripts.begin(), scripts.end(), script) != scripts.end();
    };
    const auto& configured = context.global_scripts;
    const std::string& core = core_page_script();
    // When the configured list already holds the core text, the core script keeps its configured
    // position instead of going first, and the config flag no longer matters.
    bool has_core = std::find(configured.begin(), configured.end(), core) != configured.end();
    if (context.config.global_script_object && !has_core) scripts.push_back(core);
    for (const auto& script : configured)
        if (!present(script)) scripts.push_back(script);
    for (const auto& facility : facilities)
        if (!facility.page_script.empty() && !present(facility.page_script)) scripts.push_back(facility.page_script);
    // Keys go in last, after duplicates are removed by comparing the unfilled texts. Every script
    // gets the same key.
    for (auto& script : scripts) script = fill_key(script, key);
    return scripts;
}

}  // namespace shell
