#pragma once
// One call of a page through the command channel, as the program's command
// handler sees it. A call is answered at most once; a call that is dropped
// unanswered leaves the page's promise pending for ever (that is what a task
// that panics does).

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "shell/json.h"
#include "shell/result.h"

namespace shell {

class CommandCall {
public:
    using Responder = std::function<void(Result<Json>)>;

    CommandCall(std::string name, Json args, Responder respond);
    CommandCall(CommandCall&&) noexcept = default;
    CommandCall& operator=(CommandCall&&) noexcept = default;
    CommandCall(const CommandCall&) = delete;
    CommandCall& operator=(const CommandCall&) = delete;

    const std::string& name() const { return m_name; }
    const Json& args() const { return m_args; }

    // Decodes the argument `key` of the argument object. Fails with
    // "invalid args `{key}` for command `{name}`: {reason}", the reason being
    // "command {name} missing required key {key}" or the JSON reader's text
    // for a value of the wrong type.
    template <class T>
    Result<T> arg(const std::string& key) const {
        if (!m_args.is_object() || !m_args.contains(key)) return err(missing_key_text(key));
        try {
            return m_args.at(key).get<T>();
        } catch (const nlohmann::json::exception& e) {
            return err(invalid_args_text(key, e.what()));
        }
    }

    void resolve(Json value);
    void reject(std::string text);
    // resolve() or reject() by the result.
    void answer(Result<Json> result);
    bool answered() const { return !m_respond; }

private:
    std::string missing_key_text(const std::string& key) const;
    std::string invalid_args_text(const std::string& key, const std::string& reason) const;

    std::string m_name;
    Json m_args;
    Responder m_respond;
};

}  // namespace shell
