/*
 * Pins the engine's fixed prompt texts to golden files and checks which voice text belongs to
 * which response tone. A wording change needs its golden file and the byte count here updated
 * together.
 */
#include <gtest/gtest.h>

#include "engine/prompt.hpp"
#include "engine/prompt_texts.hpp"
#include "engine/router.hpp"
#include "engine/summariser.hpp"
#include "engine_fixture.hpp"

namespace tolvan::engine {
namespace {

TEST(FixedTexts, MatchTheirGoldenFilesByteForByte) {
    const struct {
        const char* golden;
        const std::string& text;
        // Counted in bytes, so a character outside ASCII adds more than one.
        std::size_t bytes;
    } cases[] = {
        {"router_prompt.txt", router_prompt(), 4815},
        {"tools_text.txt", tools_text(), 5007},
        {"narrative_voice.txt", narrative_voice(), 2487},
        {"canon_editor_voice.txt", canon_editor_voice(), 1901},
        {"role_text.txt", role_text(), 1017},
        {"analytical_voice.txt", analytical_voice(), 518},
        {"conversational_voice.txt", conversational_voice(), 815},
        {"rewrite_block.txt", rewrite_block(), 323},
        {"action_block.txt", action_block(), 712},
        {"summariser_prompt.txt", summariser_prompt(), 2364},
        {"outline_tool_note.txt", outline_tool_note(), 333},
        {"workspace_note.txt", workspace_note(), 598},
    };
    for (const auto& c : cases) {
        // The separate size check catches an edit made to both the text and its golden file.
        EXPECT_EQ(c.text.size(), c.bytes) << c.golden;
        EXPECT_EQ(c.text, testing::read_text(testing::golden_path(c.golden))) << c.golden;
    }
    // Two line breaks of the canon editor's exception are preceded by a backslash.
    EXPECT_NE(canon_editor_voice().find("update a scene, \\\nuse"), std::string::npos);
}

TEST(FixedTexts, VoiceFollowsTone) {
    // Addresses are compared, not contents: voice_block must hand back the stored text itself, and
    // an equal copy would fail.
    EXPECT_EQ(&voice_block(ResponseTone::Analytical), &analytical_voice());
    EXPECT_EQ(&voice_block(ResponseTone::Conversational), &conversational_voice());
    EXPECT_EQ(&voice_block(ResponseTone::Canonical), &narrative_voice());
    EXPECT_EQ(&voice_block(ResponseTone::CanonEdit), &canon_editor_voice());
}

}  // namespace
}  // namespace tolvan::engine
