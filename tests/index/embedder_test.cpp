// The built-in sentence embedder: its WordPiece tokenizer, and its forward
// pass against PyTorch's on a generated model of the same layout.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "index/index.hpp"
#include "index/wordpiece.hpp"
#include "shell/resources.hpp"
#include "support/temp_home.hpp"
#include "util/uuid.hpp"

namespace tolvan::index {
namespace {
namespace fs = std::filesystem;

// Run in two modes: "make" writes a model into a folder, and "embed" reads a JSON list of texts
// from stdin and prints their vectors as JSON.
const fs::path kScript = fs::path(TOLVAN_SOURCE_DIR) / "scripts" / "tiny_bert.py";

// A file that cannot be opened gives an empty string, which json::parse in reference() then
// rejects by throwing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The result is the raw status from std::system, so callers only compare it with 0, which means
// success.
int run(const std::string& command) { return std::system(command.c_str()); }

TEST(WordPiece, FollowsTheBertRules) {
    // A token's position here is its id, and the expected ids below are written out by hand: [CLS]
    // is 2, "rain" 6, "##able" 13. Inserting or reordering entries shifts them, so new tokens
    // belong at the end.
    const json vocab_list = {"[PAD]", "[UNK]", "[CLS]", "[SEP]",    "[MASK]", "the", "rain", "fell", "!",
                             ",",     ".",     "un",    "##believ", "##able", "caf", "##e",  "hard", "-"};
    json vocab = json::object();
    for (std::size_t i = 0; i < vocab_list.size(); ++i) vocab[vocab_list[i].get<std::string>()] = i;
    json added = json::array();
    // The first five entries, ids 0 to 4, are also declared special, which lets "[SEP]" inside a
    // text come out as the single id 3 rather than being split at its brackets.
    for (int i = 0; i < 5; ++i) added.push_back({{"id", i}, {"content", vocab_list[i]}, {"special", true}});
    const json definition = {
        {"added_tokens", added},
        {"normalizer",
         {{"type", "BertNormalizer"}, {"clean_text", true}, {"handle_chinese_chars", true}, {"lowercase", true}}},
        {"model",
         {{"type", "WordPiece"}, {"unk_token", "[UNK]"}, {"continuing_subword_prefix", "##"}, {"vocab", vocab}}}};
    auto tokenizer = detail::WordPieceTokenizer::from_json_text(definition.dump());
    ASSERT_TRUE(tokenizer) << tokenizer.error();

    struct Case {
        const char* name;
        std::string text;
        std::vector<std::uint32_t> ids;
        // Counts [CLS] and [SEP] too: with 4, "the rain fell hard" keeps only "the" and "rain"
        // between them, giving 2, 5, 6, 3.
        std::size_t max_length = 512;
    };
    // Every expected list starts with 2 and ends with 3, even for empty text. A word that cannot
    // be covered completely becomes one [UNK]: "rainz" has "rain" but no "##z", so it yields 1,
    // not 6 followed by 1. The long dash also yields 1, since only the plain hyphen is in the
    // vocabulary.
    const std::vector<Case> cases = {
        {"lower case and punctuation apart", "The RAIN fell!", {2, 5, 6, 7, 8, 3}},
        {"accents stripped, pieces joined", "Caf\u00e9 unbelievable", {2, 14, 15, 11, 12, 13, 3}},
        {"a word without pieces is unknown", "rainz fell", {2, 1, 7, 3}},
        {"special tokens in the text stand for themselves", "rain[SEP]fell [MASK]", {2, 6, 3, 7, 4, 3}},
        {"control characters dropped, other white space splits", "rain\u0007\u00a0fell\u2003hard", {2, 6, 7, 16, 3}},
        {"each CJK character is a word", "\u65e5\u672c", {2, 1, 1, 3}},
        {"unicode punctuation splits", "rain\u2014fell", {2, 6, 1, 7, 3}},
        {"cut from the end to the length", "the rain fell hard", {2, 5, 6, 3}, 4},
        {"empty text", "", {2, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenizer->encode(c.text, c.max_length), c.ids) << c.name;
}

// A generated model in a temporary folder, and PyTorch's vectors for texts on it.
class GeneratedModel : public ::testing::Test {
protected:
    GeneratedModel() : folder(home.path() / "model") {}

    // ASSERT_EQ needs a function returning void and leaves only this helper, so a test body
    // carries on after a failed script, already marked as failed.
    void make_model() { ASSERT_EQ(run("/usr/bin/python3 " + kScript.string() + " make " + folder.string()), 0); }

    // Returns one vector per text, in the order given. The model must have been made in the folder
    // first.
    std::vector<std::vector<float>> reference(const std::vector<std::string>& texts) {
        const fs::path in = home.path() / "texts.json";
        const fs::path out = home.path() / "vectors.json";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the script reads it.
        std::ofstream(in) << json(texts).dump();
        EXPECT_EQ(run("/usr/bin/python3 " + kScript.string() + " embed " + folder.string() + " < " + in.string() +
                      " > " + out.string()),
                  0);
        return json::parse(read_file(out)).get<std::vector<std::vector<float>>>();
    }

    // The folder is recorded once per process, as at start-up; ctest runs each
    // test in a process of its own.
    static bool record_folder(const fs::path& dir) { return shell::store_builtin_model_dir(dir); }

    // Declared before the folder because members are initialised in this order and the folder's
    // path is built from it.
    testing::TempHome home;
    fs::path folder;
};

TEST_F(GeneratedModel, MatchesPyTorchWithinRounding) {
    // Only the path is recorded here; the model files are written into it afterwards.
    if (!record_folder(folder)) GTEST_SKIP() << "another test of this process recorded the model folder";
    make_model();
    std::vector<std::string> texts = {
        "Rain fell hard on the harbour.",
        "The queen walked into the dark room, and the door shook!",
        "Caf\u00e9 au lait \u2014 na\u00efve?",
        "tok1 tok2 unknownword \u65e5\u672c",
        "x",
    };
    // 2100 words, so the cut applies however they are split into pieces. It becomes text 5, the
    // index used again below.
    std::string long_text;
    for (int i = 0; i < 700; ++i) long_text += "the sea light ";  // past 512 tokens: cut
    texts.push_back(long_text);
    while (texts.size() < 33) texts.push_back("ship " + std::to_string(texts.size()) + " sailed at night");

    // Texts of very different lengths share this batch, so a vector affected by its neighbours'
    // lengths would differ from the reference.
    auto ours = builtin_embed_batch(texts);
    ASSERT_TRUE(ours) << ours.error().display();
    const auto theirs = reference(texts);
    ASSERT_EQ(ours->size(), texts.size());
    ASSERT_EQ(theirs.size(), texts.size());
    for (std::size_t t = 0; t < texts.size(); ++t) {
        ASSERT_EQ((*ours)[t].size(), 32U);
        // The sum of squares is compared with 1 directly, as a unit vector needs no square root.
        float norm = 0;
        for (std::size_t i = 0; i < 32; ++i) {
            EXPECT_NEAR((*ours)[t][i], theirs[t][i], 1e-5) << "text " << t << " component " << i;
            norm += (*ours)[t][i] * (*ours)[t][i];
        }
        EXPECT_NEAR(norm, 1.0F, 1e-5);
    }
    // The cut-off part of a long text does not count.
    std::string longer = long_text + "storm storm storm";
    // Embedded alone this time, so the match with text 5 also shows that the rest of the batch had
    // no influence.
    const auto cut = builtin_embed_batch({longer});
    ASSERT_TRUE(cut);
    for (std::size_t i = 0; i < 32; ++i) EXPECT_NEAR(cut->front()[i], (*ours)[5][i], 1e-6);
    EXPECT_TRUE(builtin_embed_batch({})->empty());
}

TEST_F(GeneratedModel, AMissingModelIsAStatusUntilItsFilesArrive) {
    if (!record_folder(folder)) GTEST_SKIP() << "another test of this process recorded the model folder";
    EXPECT_TRUE(builtin_embed_batch({})->empty());  // nothing is loaded for no texts
    EXPECT_FALSE(builtin_model_status().available);
    auto missing = builtin_embed_batch({"rain"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(),
              "Invalid project: Built-in embedding model not found at " + (folder / "model.safetensors").string());
    // Asking again gives the same error, and the success further down shows that a failure is not
    // remembered once the files exist.
    EXPECT_EQ(builtin_embed_batch({"rain"}).error(), missing.error());

    make_model();
    // Taken before any successful embedding, so the status has to notice the new files without a
    // model having been loaded.
    const auto status = builtin_model_status();
    EXPECT_TRUE(status.available);
    EXPECT_EQ(status.found_in, folder);
    auto found = builtin_embed_batch({"rain", "fell"});
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(found->size(), 2U);
}

TEST_F(GeneratedModel, TheUsersDataFolderServesWhenTheResourcesHaveNoModel) {
    if (!record_folder(home.path() / "no-model-here"))
        GTEST_SKIP() << "another test of this process recorded the model folder";
    // Redirects make_model() to the user's data folder, while the recorded folder stays without a
    // model, so the lookup has to move on to this one.
    folder = home.data_dir() / "models" / "all-minilm-l6-v2";
    make_model();
    auto found = builtin_embed_batch({"rain"});
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(builtin_model_status().found_in, folder);
}

}  // namespace
}  // namespace tolvan::index
