/*
 * Unit tests for CommandCall. They check that arguments are decoded by key and type, with the
 * exact error text for each failure. They also check that a call's responder is invoked once,
 * whether the call is resolved, rejected or answered, including after the call has been moved.
 */
#include "shell/command.h"

#include <gtest/gtest.h>

#include <vector>

namespace shell {
namespace {

// Collects every result handed to a responder, in order, so a test can count the answers a call
// gave and inspect each one.
struct Answers {
    std::vector<Result<Json>> got;
    CommandCall::Responder responder() {
        // The lambda captures this, so the Answers must outlive every CommandCall built with its
        // responder; in each test both live in the same scope.
        return [this](Result<Json> r) { got.push_back(std::move(r)); };
    }
};

TEST(CommandCall, DecodesAStringArgument) {
    Answers a;
    CommandCall call("create_site", Json{{"name", "Blog"}, {"other", 1}}, a.responder());
    auto name = call.arg<std::string>("name");
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, "Blog");
}

TEST(CommandCall, DecoderTexts) {
    Answers a;
    // One text covers every case where the key is absent. An empty object, a key differing only in
    // case, null arguments and an array all report a missing key rather than a wrong type.
    const std::string missing = "invalid args `path` for command `reveal`: command reveal missing required key path";
    struct Case {
        Json args;
        std::string text;
    };
    const std::vector<Case> cases = {
        {Json::object(), missing},
        {Json{{"Path", "/x"}}, missing},
        {Json(nullptr), missing},
        {Json::array({"/x"}), missing},
        {Json{{"path", 5}}, "invalid args `path` for command `reveal`: type must be string, but is number"},
        {Json{{"path", nullptr}}, "invalid args `path` for command `reveal`: type must be string, but is null"},
        {Json{{"path", Json::object()}}, "invalid args `path` for command `reveal`: type must be string, but is object"},
        {Json{{"path", true}}, "invalid args `path` for command `reveal`: type must be string, but is boolean"},
    };
    for (const auto& c : cases) {
        CommandCall call("reveal", c.args, a.responder());
        auto path = call.arg<std::string>("path");
        ASSERT_FALSE(path) << c.args.dump();
        EXPECT_EQ(path.error(), c.text) << c.args.dump();
    }
    // arg only decodes: a failed decode does not reject the call, so none of the eight cases reach
    // the responder.
    EXPECT_TRUE(a.got.empty()) << "decoding answers nothing by itself";
}

TEST(CommandCall, AnswersOnce) {
    Answers a;
    CommandCall call("list_sites", Json::object(), a.responder());
    EXPECT_FALSE(call.answered());
    call.resolve(Json::array());
    EXPECT_TRUE(call.answered());
    // Once resolved, the call ignores reject and answer, so got keeps the single empty-array
    // entry.
    call.reject("late");
    call.answer(Json(1));
    ASSERT_EQ(a.got.size(), 1u);
    ASSERT_TRUE(a.got[0]);
    EXPECT_EQ(*a.got[0], Json::array());

    Answers b;
    CommandCall failing("open_site", Json::object(), b.responder());
    // Rejecting through the moved-to call still reaches b's responder, exactly once.
    CommandCall moved = std::move(failing);
    moved.reject("No window");
    ASSERT_EQ(b.got.size(), 1u);
    ASSERT_FALSE(b.got[0]);
    EXPECT_EQ(b.got[0].error(), "No window");
}

}  // namespace
}  // namespace shell
