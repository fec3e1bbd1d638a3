// The process entry: no options, no settings.

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "app_main.h"

int main() {
    try {
        mirefold_desktop::app_main();
    } catch (const std::exception& e) {
        // A panic on the main thread ends the program.
        std::string line = std::string("thread 'main' panicked: ") + e.what() + "\n";
        (void)::write(STDERR_FILENO, line.data(), line.size());
        std::_Exit(101);
    } catch (...) {
        (void)::write(STDERR_FILENO, "thread 'main' panicked\n", 23);
        std::_Exit(101);
    }
}
