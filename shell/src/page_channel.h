#pragma once
// The page command channel's wire protocol. A page calls by a fetch POST to
// ipc://localhost/{name, percent-escaped} with this run's key in a header and
// the arguments as a JSON body; the answer is the JSON value (200) or the
// error text (400), either readable by the calling page's origin.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "backend.h"
#include "shell/acl.h"
#include "shell/json.h"
#include "shell/result.h"

namespace shell::channel {

inline constexpr std::string_view key_header = "X-Shell-Key";
// Set by the engine for the calling frame; page script cannot forge it.
inline constexpr std::string_view origin_header = "Origin";
// Far above any argument a page of ours sends.
inline constexpr std::size_t max_body = 1024 * 1024;

// An address of the channel's scheme (any case): no frame is ever navigated
// to one, its calls are fetches only.
bool is_channel_address(std::string_view address);

// The called name as the page sent it: the address's path without its first
// slash, escapes decoded. Any bytes may come back (a NUL too): the permission
// test decides on them and the refusal quotes them.
std::string command_name(std::string_view uri);

// Who calls, from the request's labels and its Origin header: local only
// when the Origin is exactly the compiled-in pages' origin.
acl::Caller caller_of(const IpcRequest& request);

// The arguments of an allowed call: its body read up to max_body and parsed;
// an empty body is an empty object. Fails with the text the page gets.
Result<Json> read_args(const IpcRequest& request, std::string_view command);

// The answer to a call that got through the key check, to the page whose
// Origin the request carried.
IpcAnswer answer(const Result<Json>& result, const std::optional<std::string>& origin);

// A call with a wrong key is finished as a failed load, as though the channel
// were not there: no status, no headers, nothing of ours.
IpcAnswer dropped();

}  // namespace shell::channel
