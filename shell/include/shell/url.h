#pragma once
// A parsed absolute address (GLib's GUri underneath).

#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace shell {

class Url {
public:
    // Fails with the parser's own text for anything that is not an absolute address.
    static Result<Url> parse(std::string_view text);

    const std::string& str() const { return m_text; }
    const std::string& scheme() const { return m_scheme; }
    const std::string& host() const { return m_host; }
    std::optional<int> port() const { return m_port; }
    const std::string& path() const { return m_path; }
    const std::optional<std::string>& fragment() const { return m_fragment; }
    // The same address with another fragment (none when empty).
    Url with_fragment(std::optional<std::string> fragment) const;

private:
    std::string m_text, m_scheme, m_host, m_path;
    std::optional<int> m_port;
    std::optional<std::string> m_query, m_fragment;
};

}  // namespace shell
