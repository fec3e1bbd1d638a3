// The app's log: its domain, one line per failure, and no debug trace unless
// G_MESSAGES_DEBUG asks for it.

#include "shell/log.h"

#include <gtest/gtest.h>

#include "mtest_app.h"
#include "shell/command.h"
#include "shell/log_capture.h"

namespace shell {
namespace {

// The cases expect the text after the last dot as the domain, and the fallback "shell" when that
// text is empty, as with "" and "trailing.".
TEST(Log, TheDomainIsTheLastPartOfTheIdentifier) {
    const struct {
        const char* identifier;
        const char* domain;
    } cases[] = {
        {"com.tallowmarsh.mirefold", "mirefold"}, {"org.example.testapp", "testapp"}, {"single", "single"},
        {"", "shell"},                            {"trailing.", "shell"},
    };
    // Streaming the identifier names the failing case in the output.
    for (const auto& c : cases) EXPECT_EQ(log::domain_of(c.identifier), c.domain) << c.identifier;

    AppBuilder builder = mtest::test_builder();
    // Inside a running app the domain follows test_context's identifier "org.example.testapp", so
    // it reads "testapp".
    mtest::drive(builder, [](const AppHandle&) { EXPECT_EQ(log::domain(), "testapp"); });
}

TEST(Log, AFailureIsOneWarningLineOfTheDomain) {
    AppBuilder builder = mtest::test_builder();
    mtest::drive(builder, [](const AppHandle&) {
        testing::LogCapture log;
        // The expected message shows the shape "<what> failed: <why>", with each newline, carriage
        // return and DEL replaced by "?", so one call always stays one line.
        log::failure("Opening x\ny", "it broke\r\n[os error 5]\x7f");
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].domain, "testapp");
        EXPECT_TRUE(lines[0].warning);
        EXPECT_EQ(lines[0].message, "Opening x?y failed: it broke?\?[os error 5]?");
        // failures() is expected to hold exactly the same message as the warning line.
        EXPECT_EQ(log.failures(), std::vector<std::string>{lines[0].message});
    });
}

TEST(Log, WithoutTheVariableThereIsNoTraceAndNothingForWhatWorked) {
    // Precondition: the variable must be unset, or debug tracing would be on and the capture would
    // not stay empty.
    ASSERT_EQ(std::getenv("G_MESSAGES_DEBUG"), nullptr);
    AppBuilder builder = mtest::test_builder();
    builder.invoke_handler([](const AppHandle&, CommandCall& call) {
        call.resolve(Json("done"));
        return true;
    });
    // The capture starts before the app is built, so anything logged during build, run and
    // shutdown counts.
    testing::LogCapture log;
    mtest::drive(builder, [](const AppHandle& app) {
        EXPECT_FALSE(log::debug_enabled());
        EXPECT_EQ(mock::invoke_wait(app, "anything").value(), Json("done"));
        ASSERT_TRUE(app.get_window("main")->navigate(Url::parse("app://localhost/index.html#x").value()));
    });
    // A resolved command and a successful navigation leave no line at all.
    EXPECT_TRUE(log.lines().empty());
}

TEST(Log, AnAddressLosesItsQueryAndStaysShort) {
    // Everything from the first "?" or "#" is dropped, whichever comes first, as the second case
    // shows with "#frag?x".
    EXPECT_EQ(log::address("https://example.com/a?token=s3cret#frag"), "https://example.com/a");
    EXPECT_EQ(log::address("https://example.com/#frag?x"), "https://example.com/");
    const std::string long_address = "https://example.com/" + std::string(300, 'x');
    // Over the limit, the first 200 bytes are kept and an ellipsis is added: 20 bytes of prefix
    // plus 300 x's become 200 bytes plus "…".
    EXPECT_EQ(log::address(long_address), long_address.substr(0, 200) + "\u2026");
    // Not cut inside a character: 199 bytes, then a two-byte "é" across the limit.
    const std::string accented = std::string(199, 'a') + "\u00e9" + std::string(10, 'b');
    // The "é" would fill bytes 200 and 201, so the cut backs up to 199 bytes rather than splitting
    // it.
    EXPECT_EQ(log::address(accented), std::string(199, 'a') + "\u2026");
}

}  // namespace
}  // namespace shell
