// A stand-in for the product's site server `mirefold`, for development and
// tests. It serves one site folder on the loopback address:
//
//   mirefold --data <folder> --port <port> --host <address>
//
//   GET health_path   200 with {"server":true,...} (the address the app probes)
//   GET /?admin=1     a plain editor page for the site
//   GET /             the site itself, a plain page
//
// It keeps draft.json in the data folder ({"site":{"name":...}}), creating it
// when missing with the folder's last component as the name, and never
// overwrites an existing one. Log lines go to standard output, one write per
// line. It exits when the process named by MIREFOLD_PARENT_PID is gone.
//
// At start it logs its pid, its arguments, its working folder, the values of
// MIREFOLD_PARENT_PID and MIREFOLD_APP, what its standard input is and which
// descriptors it inherited, and writes one line to standard error, so tests
// can check how it was started.
//
// Tests make it misbehave with these environment variables:
//   MIREFOLD_STAND_IN_EXIT_CODE=<n>        after the start lines, write a few
//                                          lines (blank ones, CRLF endings, a
//                                          last line without a line feed) and
//                                          exit at once with code n
//   MIREFOLD_STAND_IN_NO_LISTEN=1          never listen
//   MIREFOLD_STAND_IN_UNHEALTHY=1          answer the health check with 503
//                                          and {"server":false}
//   MIREFOLD_STAND_IN_HOLD_OPEN=1          after a healthy reply keep the
//                                          connection open for 5 s
//   MIREFOLD_STAND_IN_LISTEN_DELAY_MS=<n>  wait n ms before listening
//   MIREFOLD_STAND_IN_IGNORE_PARENT=1      never watch MIREFOLD_PARENT_PID
//   MIREFOLD_STAND_IN_FORK_CHILD=1         once bound, fork a child that
//                                          keeps the listening socket open
//                                          and ignores its parent too; it
//                                          logs "port holder: pid <n>"
//   MIREFOLD_STAND_IN_NEW_SESSION=1        with FORK_CHILD: the port holder
//                                          first starts a session of its own
//                                          (setsid), leaving our process group
//   MIREFOLD_STAND_IN_FLOOD_MB=<n>         write n MiB of log lines as fast
//                                          as it can, from the start on

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "server/health_path.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mirefold_desktop::health_path;

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// One write per line, so lines from several threads never mix.
void log_line(const std::string& line) { write_all(STDOUT_FILENO, line + "\n"); }

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

bool env_flag(const char* name) {
    auto v = env(name);
    return v && !v->empty() && *v != "0";
}

std::optional<long> env_number(const char* name) {
    auto v = env(name);
    if (!v || v->empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(v->c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return n;
}

std::string inherited_descriptors() {
    std::vector<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        int own = dirfd(dir);
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            int fd = std::atoi(e->d_name);
            if (fd != own) fds.push_back(fd);
        }
        closedir(dir);
    }
    std::sort(fds.begin(), fds.end());
    std::string out;
    for (int fd : fds) out += (out.empty() ? "" : " ") + std::to_string(fd);
    return out;
}

std::string link_target(const char* path) {
    std::error_code ec;
    auto target = fs::read_symlink(path, ec);
    return ec ? "?" : target.string();
}

// The folder's last component; "/a/b/" names b, "/" keeps the whole text.
std::string folder_name(const std::string& folder) {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto name = fs::path(trimmed).filename().string();
    return name.empty() ? folder : name;
}

fs::path draft_path(const std::string& folder) { return fs::path(folder) / "draft.json"; }

void ensure_draft(const std::string& folder) {
    auto path = draft_path(folder);
    // O_EXCL: an existing draft is never replaced.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno != EEXIST) log_line("can't create " + path.string() + ": " + std::strerror(errno));
        return;
    }
    nlohmann::json draft = {{"site", {{"name", folder_name(folder)}}}};
    write_all(fd, draft.dump(2) + "\n");
    ::close(fd);
    log_line("created " + path.string());
}

std::string site_name(const std::string& folder) {
    std::ifstream in(draft_path(folder));
    auto draft = nlohmann::json::parse(in, nullptr, false);
    if (draft.is_object() && draft.contains("site") && draft["site"].is_object()) {
        const auto& site = draft["site"];
        if (site.contains("name") && site["name"].is_string()) {
            auto name = site["name"].get<std::string>();
            if (!name.empty()) return name;
        }
    }
    return folder_name(folder);
}

std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
           "</title>\n<style>body{font:16px/1.5 system-ui,sans-serif;max-width:40em;margin:3em auto;"
           "padding:0 1em;color:#222}a{color:#2a5db0}</style>\n</head>\n<body>\n" +
           body + "</body>\n</html>\n";
}

std::string editor_page(const std::string& folder) {
    auto name = html_escape(site_name(folder));
    return page(name + " \xE2\x80\x94 Editor",
                "<h1>" + name + "</h1>\n<p>This is the stand-in editor of the site in <code>" + html_escape(folder) +
                    "</code>. The product's block editor takes its place in a real build.</p>\n"
                    "<ul>\n<li><a href=\"/\">View the site</a></li>\n"
                    "<li><a href=\"/?admin=1\">Reload the editor</a></li>\n"
                    "<li><a href=\"" + std::string(health_path) + "\">Server health</a></li>\n</ul>\n");
}

std::string site_page(const std::string& folder) {
    auto name = html_escape(site_name(folder));
    return page(name, "<h1>" + name + "</h1>\n<p>Welcome to " + name + ".</p>\n");
}

[[noreturn]] void exit_on_purpose(int code) {
    // Blank lines, CRLF endings and a last line without a line feed.
    write_all(STDOUT_FILENO, "stand-in: failing on purpose\r\n\r\nerror line 1\r\n   \n");
    write_all(STDERR_FILENO, "error line 2\n\n");
    write_all(STDOUT_FILENO, "error line 3\r\n\t\r\nerror line 4");
    std::_Exit(code);
}

// The parent is gone when its pid no longer exists or we were handed to
// another parent (it may linger as a zombie that kill() still finds).
bool parent_gone(pid_t parent, pid_t first_ppid) {
    if (::kill(parent, 0) != 0 && errno == ESRCH) return true;
    return first_ppid == parent && ::getppid() != parent;
}

void watch_parent(pid_t parent) {
    pid_t first_ppid = ::getppid();
    for (;;) {
        std::this_thread::sleep_for(250ms);
        if (parent_gone(parent, first_ppid)) {
            log_line("parent " + std::to_string(parent) + " is gone, exiting");
            std::_Exit(0);
        }
    }
}

// Lines of a fixed length, in large writes, numbered so the last ones are known.
void flood_log(size_t megabytes) {
    const size_t total = megabytes * 1024 * 1024;
    std::string block;
    size_t written = 0;
    for (size_t line = 0; written < total;) {
        block.clear();
        while (block.size() < 1024 * 1024) {
            char text[64];
            int n = std::snprintf(text, sizeof text, "flood line %020zu ..........................\n", line++);
            block.append(text, static_cast<size_t>(n));
        }
        write_all(STDOUT_FILENO, block);
        written += block.size();
    }
    log_line("flood done");
}

// A child that keeps every descriptor, the listening socket among them, and
// only sleeps; only system calls after the fork (threads may run).
void fork_port_holder(bool new_session) {
    pid_t pid = ::fork();
    if (pid < 0) {
        log_line(std::string("can't fork: ") + std::strerror(errno));
        return;
    }
    if (pid == 0) {
        if (new_session) ::setsid();
        for (;;) ::pause();
    }
    log_line("port holder: pid " + std::to_string(pid));
}

struct Options {
    std::string data;
    std::string host = "127.0.0.1";
    int port = -1;
};

std::optional<Options> parse_args(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        std::string v = argv[++i];
        if (a == "--data") o.data = v;
        else if (a == "--host") o.host = v;
        else if (a == "--port") {
            char* end = nullptr;
            long p = std::strtol(v.c_str(), &end, 10);
            if (*end != '\0' || p < 0 || p > 65535) return std::nullopt;
            o.port = static_cast<int>(p);
        } else return std::nullopt;
    }
    if (o.data.empty() || o.port < 0) return std::nullopt;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);

    std::string fds = inherited_descriptors();
    std::string args;
    for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + std::string(argv[i]);
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    log_line("mirefold stand-in: pid " + std::to_string(::getpid()));
    log_line("args: " + args);
    log_line("cwd: " + (ec ? std::string("?") : cwd.string()));
    log_line("MIREFOLD_PARENT_PID=" + env("MIREFOLD_PARENT_PID").value_or("<unset>"));
    log_line("MIREFOLD_APP=" + env("MIREFOLD_APP").value_or("<unset>"));
    log_line("stdin: " + link_target("/proc/self/fd/0"));
    log_line("open fds: " + fds);
    write_all(STDERR_FILENO, "stderr: this line went to standard error\n");

    auto options = parse_args(argc, argv);
    if (!options) {
        log_line("usage: mirefold --data <folder> --port <port> --host <address>");
        return 2;
    }

    if (auto code = env_number("MIREFOLD_STAND_IN_EXIT_CODE")) exit_on_purpose(static_cast<int>(*code));

    if (auto megabytes = env_number("MIREFOLD_STAND_IN_FLOOD_MB"); megabytes && *megabytes > 0) {
        std::thread(flood_log, static_cast<size_t>(*megabytes)).detach();
    }

    auto parent = env_number("MIREFOLD_PARENT_PID");
    if (env_flag("MIREFOLD_STAND_IN_IGNORE_PARENT")) {
        log_line("not watching the parent, on purpose");
    } else if (parent && *parent > 0) {
        std::thread(watch_parent, static_cast<pid_t>(*parent)).detach();
    }

    ensure_draft(options->data);

    if (env_flag("MIREFOLD_STAND_IN_NO_LISTEN")) {
        log_line("not listening, on purpose");
        for (;;) std::this_thread::sleep_for(1h);
    }
    if (auto delay = env_number("MIREFOLD_STAND_IN_LISTEN_DELAY_MS"); delay && *delay > 0) {
        log_line("waiting " + std::to_string(*delay) + " ms before listening");
        std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
    }

    const bool unhealthy = env_flag("MIREFOLD_STAND_IN_UNHEALTHY");
    const bool hold_open = env_flag("MIREFOLD_STAND_IN_HOLD_OPEN");
    const std::string folder = options->data;

    httplib::Server server;
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        log_line(req.method + " " + req.target + " " + std::to_string(res.status));
    });
    server.Get(std::string(health_path), [&](const httplib::Request&, httplib::Response& res) {
        if (unhealthy) {
            res.status = 503;
            res.set_content(R"({"server":false,"app":"mirefold-stand-in"})", "application/json");
            return;
        }
        std::string body = R"({"server":true,"app":"mirefold-stand-in"})";
        if (!hold_open) {
            res.set_content(body, "application/json");
            return;
        }
        res.set_chunked_content_provider("application/json", [body](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) return sink.write(body.data(), body.size());
            std::this_thread::sleep_for(5s);
            sink.done();
            return true;
        });
    });
    server.Get("/", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("admin") && req.get_param_value("admin") == "1") {
            res.set_content(editor_page(folder), "text/html; charset=utf-8");
        } else {
            res.set_content(site_page(folder), "text/html; charset=utf-8");
        }
    });

    // Address reuse, so a restarted server can take its port back while the
    // last one's connections linger in TIME_WAIT.
    server.set_socket_options([](socket_t sock) {
        int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    if (!server.bind_to_port(options->host, options->port)) {
        log_line("can't listen on " + options->host + ":" + std::to_string(options->port));
        return 1;
    }
    if (env_flag("MIREFOLD_STAND_IN_FORK_CHILD")) fork_port_holder(env_flag("MIREFOLD_STAND_IN_NEW_SESSION"));
    log_line("listening on http://" + options->host + ":" + std::to_string(options->port) + "/");
    return server.listen_after_bind() ? 0 : 1;
}
