#include "server/server_port.h"

#include <sys/socket.h>

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "unique_fd.h"

namespace mirefold_desktop {
namespace {

// A folder text whose candidate port this test now holds. Every run on the
// machine shares the ports, so none of them may count on one fixed port.
struct HeldCandidate {
    std::string folder;
    UniqueFd holder;
};

HeldCandidate hold_a_candidate() {
    for (int i = 0; i < 200; ++i) {
        std::string folder = fmt::format("/held/port/folder/{}", i);
        if (UniqueFd holder = listen_on(candidate_port(folder))) return {folder, std::move(holder)};
    }
    return {};
}

TEST(PreferredPort, HashesTheFolderTextExactlyAsGiven) {
    struct Case {
        std::string folder;
        uint16_t port;
    };
    for (const Case& c : {Case{"", 41261}, Case{"abc", 41331}, Case{"/a/b", 45364}, Case{"/a/b/", 46529}}) {
        EXPECT_EQ(candidate_port(c.folder), c.port) << '"' << c.folder << '"';
    }
    // A free candidate is the port.
    HeldCandidate spare = hold_a_candidate();
    ASSERT_TRUE(spare.holder) << "no free candidate port";
    spare.holder.close();
    EXPECT_EQ(preferred_port(spare.folder), candidate_port(spare.folder)) << '"' << spare.folder << '"';
}

TEST(PreferredPort, AHeldPortGivesOneTheSystemPicks) {
    HeldCandidate held = hold_a_candidate();
    ASSERT_TRUE(held.holder) << "no free candidate port";
    uint16_t candidate = candidate_port(held.folder);

    uint16_t port = preferred_port(held.folder);
    EXPECT_NE(port, candidate);
    EXPECT_NE(port, 0);
}

}  // namespace
}  // namespace mirefold_desktop
