#pragma once
// The seven launcher commands: each one's name, its argument and the thread
// it runs on. The dispatcher reads this list, and so do the launcher tests'
// stand-in and the benchmark's bare reference program, so it holds nothing
// but the standard library.

#include <array>
#include <string_view>

namespace mirefold_desktop {

enum class CommandThread {
    main_thread,  // on the thread that delivers the call; answered at once, or later from a callback
    task,         // a task of the async run time
    opening,      // a task, one at a time; a call waiting its turn holds no thread
};

struct LauncherCommand {
    std::string_view name;  // matched whole, byte for byte
    std::string_view arg;   // the key of its one string argument; empty for none
    CommandThread thread;
};

// The registry's commands run as tasks: its lock is held across the file
// lock and a flush to disk, which another instance or a slow disk can make
// last, and list_sites reads a draft of any size for each listed site.
// pick_folder shows its picker on the main thread, modal to window main, and
// is answered from the picker's callback: no worker waits while it is open.
inline constexpr std::array<LauncherCommand, 7> launcher_commands{{
    {"list_sites", "", CommandThread::task},
    {"create_site", "name", CommandThread::main_thread},
    {"forget_site", "path", CommandThread::task},
    {"reveal", "path", CommandThread::main_thread},
    {"sites_folder", "", CommandThread::main_thread},
    {"pick_folder", "", CommandThread::main_thread},
    {"open_site", "path", CommandThread::opening},
}};

// The command of that exact name, or nullptr.
constexpr const LauncherCommand* find_launcher_command(std::string_view name) {
    for (const LauncherCommand& command : launcher_commands)
        if (command.name == name) return &command;
    return nullptr;
}

}  // namespace mirefold_desktop
