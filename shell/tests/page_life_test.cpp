/*
 * Checks the pure decisions behind a view's page life: whether an ended page is recovered, and
 * whether a navigation reloads in place. A parameterised suite replays each case's timed steps
 * against one PageLife that starts on the start page. Crash and requested-end steps go through
 * page_ended and check its Recovery answer, while the other steps call recovery_started and
 * page_committed in the listed order. A separate table checks reloads_in_place for combinations of
 * liveness, shown address and target.
 */
#include "page_life.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace shell {
namespace {

using namespace std::chrono_literals;

// The start page, and a page elsewhere that a recovery can reload or abandon.
const std::string start = "app://localhost/index.html";
const std::string editor = "http://127.0.0.1:41000/?admin=1";

// One event of a view's page, at a time in seconds from the first.
struct Step {
    // crash and asked_end go through page_ended; recovery_runs calls recovery_started and commit
    // calls page_committed.
    enum Kind { crash, asked_end, recovery_runs, commit } kind;
    double at = 0;
    std::string shown = editor;
    // Read only by the two end kinds.
    Recovery wanted = Recovery::none;  // for the two ends
};

struct RecoveryCase {
    const char* name;
    std::vector<Step> steps;
};

// Makes gtest print the case name instead of the raw bytes of the parameter.
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class PageRecovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(PageRecovery, DecidesAsTheStepsSay) {
    PageLife life{start};
    const auto t0 = PageClock::now();
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        // Step times in seconds become PageClock durations, e.g. 0.1 gives t0 plus 100 ms.
        const auto now = t0 + std::chrono::duration_cast<PageClock::duration>(std::chrono::duration<double>(step.at));
        switch (step.kind) {
        case Step::crash:
        case Step::asked_end:
            // page_ended is given whether the end was asked for, the shown address and the time,
            // and it must leave the page dead in every case.
            EXPECT_EQ(page_ended(life, step.kind == Step::asked_end, step.shown, now), step.wanted) << "step " << i;
            EXPECT_FALSE(life.alive) << "step " << i;
            break;
        case Step::recovery_runs: recovery_started(life); break;
        case Step::commit:
            page_committed(life);
            EXPECT_TRUE(life.alive) << "step " << i;
            break;
        }
    }
}

// The expectations fix a window after a recovery: a second crash at 0.1 s is ignored, one at 3 s
// goes to the start page, one at 11 s reloads again, and a further commit resets it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageRecovery,
    ::testing::Values(
        RecoveryCase{"a crash reloads what was shown", {{Step::crash, 0, editor, Recovery::reload}}},
        RecoveryCase{"an end on request is left alone", {{Step::asked_end, 0, editor, Recovery::none}}},
        RecoveryCase{"processes ending together recover once",
                     {{Step::crash, 0, editor, Recovery::reload}, {Step::crash, 0.1, editor, Recovery::none}}},
        RecoveryCase{"a page that crashes again goes back to the start page",
                     {{Step::crash, 0, editor, Recovery::reload},
                      {Step::recovery_runs},
                      {Step::commit},
                      {Step::crash, 3, editor, Recovery::load_start}}},
        RecoveryCase{"a start page that crashes again is left",
                     {{Step::crash, 0, start, Recovery::reload},
                      {Step::recovery_runs},
                      {Step::commit},
                      {Step::crash, 3, start, Recovery::none}}},
        RecoveryCase{"a crash long after the last recovery reloads again",
                     {{Step::crash, 0, editor, Recovery::reload},
                      {Step::recovery_runs},
                      {Step::commit},
                      {Step::crash, 11, editor, Recovery::reload}}},
        RecoveryCase{"another page after the recovered one starts afresh",
                     {{Step::crash, 0, editor, Recovery::reload},
                      {Step::recovery_runs},
                      {Step::commit},
                      {Step::commit},
                      {Step::crash, 2, editor, Recovery::reload}}}),
    [](const auto& info) {
        std::string name;
        // Every character that is not a letter or digit becomes "_", since gtest names allow
        // nothing else.
        for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// In place only when the page is alive, the shown address is known and matches the target apart
// from the fragment, and the target carries a fragment.
TEST(PageNavigation, OnlyAnotherFragmentOfALivePageReloadsInPlace) {
    struct Case {
        bool alive;
        std::optional<std::string> shown;
        std::string target;
        bool in_place;
    };
    const std::vector<Case> cases = {
        {true, start, start + "#sites", true},
        {true, start + "#new", start + "#sites", true},
        {true, start + "#new", start + "#new", true},
        {true, start + "#new", start, false},  // no fragment: a plain load
        {true, start, editor, false},
        {true, editor, editor + "#x", true},
        {true, "app://localhost/other.html", start + "#sites", false},
        {false, start, start + "#sites", false},  // a dead page is loaded afresh
        {true, std::nullopt, start + "#sites", false},
    };
    for (const Case& c : cases) {
        PageLife life{start};
        life.alive = c.alive;
        auto target = Url::parse(c.target);
        ASSERT_TRUE(target) << c.target;
        EXPECT_EQ(reloads_in_place(life, c.shown, *target), c.in_place)
            << (c.shown ? *c.shown : "(none)") << " -> " << c.target << (c.alive ? "" : " (dead)");
    }
}

}  // namespace
}  // namespace shell
