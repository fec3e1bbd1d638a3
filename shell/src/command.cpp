/*
 * CommandCall carries a command's name, its JSON arguments and a responder. Both resolve and
 * reject go through answer, which sends at most one reply and ignores any later one. The text
 * helpers build argument error messages and trim the JSON reader's bracketed prefix.
 */
#include "shell/command.h"

#include <fmt/format.h>

namespace shell {

CommandCall::CommandCall(std::string name, Json args, Responder respond)
    : m_name(std::move(name)), m_args(std::move(args)), m_respond(std::move(respond)) {}

void CommandCall::answer(Result<Json> result) {
    if (!m_respond) return;
    // Clearing the responder before calling it makes any later answer, even one made from inside
    // the call, return early.
    Responder respond = std::move(m_respond);
    m_respond = nullptr;
    respond(std::move(result));
}

void CommandCall::resolve(Json value) { answer(Result<Json>(std::move(value))); }

void CommandCall::reject(std::string text) { answer(err(std::move(text))); }

std::string CommandCall::missing_key_text(const std::string& key) const {
    return invalid_args_text(key, fmt::format("command {} missing required key {}", m_name, key));
}

std::string CommandCall::invalid_args_text(const std::string& key, const std::string& reason) const {
    // The JSON reader's text without its "[json.exception.type_error.302] " tag.
    std::string_view text = reason;
    if (text.starts_with("[json.exception.")) {
        auto end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return fmt::format("invalid args `{}` for command `{}`: {}", key, m_name, text);
}

}  // namespace shell
