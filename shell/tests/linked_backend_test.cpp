// A program that links no backend library: building an app says so.

#include <gtest/gtest.h>

#include "shell/app.h"
#include "shell/panic.h"

namespace {

TEST(LinkedBackend, BuildingAnAppWithNoBackendLinkedIsAPanicThatSaysSo) {
    shell::AppBuilder builder;
    try {
        (void)builder.build(shell::Context{});
        FAIL() << "built without a backend";
    } catch (const shell::Panic& panic) {
        EXPECT_STREQ(panic.what(), "no window shell backend is linked into this program");
    }
}

}  // namespace
