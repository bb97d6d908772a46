/*
 * Checks that generated ids have the version 4 layout and do not repeat within a batch, including
 * an empty batch.
 */
#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tolvan {
namespace {

// Lower-case 8-4-4-4-12 hex with version 4 and the RFC 4122 variant.
bool is_v4(const std::string& id) {
    // The fixed indexes read below rely on this length.
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // The variant fixes the top two bits of this digit as 10, leaving 8, 9, a or b.
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(Uuid, ManyAtOnceAreDistinctVersionFourIds) {
    for (std::size_t count : {0U, 1U, 3000U}) {
        const auto ids = new_uuids(count);
        ASSERT_EQ(ids.size(), count);
        for (const auto& id : ids) EXPECT_TRUE(is_v4(id)) << id;
        // A set drops duplicates, so a repeated id would make it smaller.
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), count);
    }
    EXPECT_TRUE(is_v4(new_uuid()));
}

}  // namespace
}  // namespace tolvan
