// The process entry: no options, no settings.

#include <exception>

#include "app/app_main.h"
#include "shell/panic.h"

int main() {
    try {
        mirefold_desktop::app_main();
    } catch (...) {
        // A panic on the main thread ends the program.
        shell::die_of_panic(std::current_exception());
    }
}
