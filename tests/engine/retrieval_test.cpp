#include "engine/retrieval.hpp"

#include <gtest/gtest.h>

#include "engine/router.hpp"
#include "engine/trace.hpp"
#include "engine_fixture.hpp"
#include "providers/providers.hpp"
#include "scripted/scripted_replies.hpp"

namespace tolvan::engine {
namespace {

using testing::ScriptedAiServer;
namespace replies = testing::replies;

class RetrievalTest : public testing::EngineProject {
protected:
    RetrievalTest() {
        settings.embedding_provider = settings::EmbeddingProviderType::Ollama;
        settings.ollama_base_url = server.base_url();
        settings.embedding_model = "embed-m";
        embedder = embedding_provider_from_settings(settings);
    }

    void add_passage(const std::string& path, int index, const std::string& text, json metadata,
                     std::vector<float> vector) {
        testing::insert_passages(dir / "vectors", {{path, index, text, std::move(metadata), "book:b", 0.0F}}, vector);
    }

    std::vector<RetrievedChunk> gather(const RouterDecision& decision, const std::optional<std::string>& book,
                                       const std::optional<std::string>& scene, PipelineTrace& trace) {
        RetrievalInputs in;
        in.decision = &decision;
        in.message = "Where does @tower appear in book 2?";
        in.project_id = project_id;
        in.editor_book_id = book;
        in.editor_scene_id = scene;
        in.settings = &settings;
        in.embedding_provider = &embedder;
        in.vectors_folder = dir / "vectors";
        return gather_reference_material(in, trace, [this](std::string_view type, const json& data) {
            events.push_back(std::string(type) + ":" + data.get<std::string>());
        });
    }

    ScriptedAiServer server;
    Settings settings = settings::default_settings();
    EmbeddingProvider embedder;
    std::vector<std::string> events;
};

TEST_F(RetrievalTest, ChapterReferenceTakesEveryPassageOfTheChapterInOrder) {
    const auto b1 = add_book("One", 0);
    const auto b2 = add_book("Two", 1);
    add_chapter(b1, "Pages", 0, "front_matter");
    const auto first = add_chapter(b1, "Opening", 1);
    add_chapter(b2, "Pages", 0, "front_matter");
    const auto other = add_chapter(b2, "Elsewhere", 1);
    add_passage("b.md", 1, "second part", {{"chapter_id", first}, {"scene_sort_order", 2}}, {1, 0});
    add_passage("a.md", 0, "first part", {{"chapter_id", first}, {"scene_sort_order", 1}}, {1, 0});
    add_passage("c.md", 0, "other book", {{"chapter_id", other}}, {1, 0});

    RouterDecision d;
    d.structural_refs = {{"chapter", "1"}};
    PipelineTrace trace;
    // "chapter 1" is the first regular chapter, not the Book Pages chapter.
    const auto chunks = gather(d, b1, std::nullopt, trace);
    ASSERT_EQ(chunks.size(), 2U);
    EXPECT_EQ(chunks[0].content, "first part");
    EXPECT_EQ(chunks[1].content, "second part");
    EXPECT_EQ(trace.find("structural_refs_resolved")->data["chapter_ids"], json({first}));
    EXPECT_EQ(events, std::vector<std::string>{"status:Retrieving context..."});
    EXPECT_EQ(server.request_count(), 0U);

    // Without an editor book, the first regular chapter of every book.
    PipelineTrace all;
    EXPECT_EQ(gather(d, std::nullopt, std::nullopt, all).size(), 3U);
}

TEST_F(RetrievalTest, SkipsForWritesAndWithoutPhrasesOrReferences) {
    RouterDecision write;
    write.write_action = true;
    write.search_queries = {"Ada"};
    PipelineTrace trace;
    EXPECT_TRUE(gather(write, std::nullopt, std::nullopt, trace).empty());
    EXPECT_EQ(trace.find("retrieval_skipped")->data["reason"], "write_action");
    EXPECT_TRUE(events.empty());

    const auto book = add_book("One", 0);
    const auto scene = add_scene(add_chapter(book, "C", 0), 0);
    PipelineTrace quiet;
    EXPECT_TRUE(gather(RouterDecision{}, std::nullopt, scene, quiet).empty());
    EXPECT_TRUE(quiet.find("implicit_editor_scope"));
    EXPECT_EQ(quiet.find("retrieval_skipped")->data["reason"], "no_queries_no_scope");
}

TEST_F(RetrievalTest, SimilaritySearchKeepsTheBestPassagePerScene) {
    server.script("POST", "/api/embed", replies::ollama_embed({{1, 0}, {0, 1}, {1, 1}}));
    add_passage("s1.md", 0, "near x", {{"book_index", 1}, {"scene_sort_order", 2}}, {1, 0.1F});
    add_passage("s1.md", 1, "near y", {{"book_index", 1}, {"scene_sort_order", 2}}, {0.1F, 1});
    add_passage("s2.md", 0, "both", {{"book_index", 1}, {"scene_sort_order", 1}}, {1, 1});
    add_passage("s3.md", 0, "far", {{"book_index", 2}}, {-1, -1});
    settings.retrieval_k = 2;
    RouterDecision d;
    d.search_queries = {"x", "y", "xy"};
    PipelineTrace trace;
    const auto chunks = gather(d, std::nullopt, std::nullopt, trace);
    ASSERT_EQ(chunks.size(), 2U);
    EXPECT_EQ(chunks[0].content, "both");  // narrative order: scene 1 before scene 2
    EXPECT_EQ(chunks[1].source_path, "s1.md");
    EXPECT_TRUE(trace.find("semantic_retrieval_2"));
    EXPECT_EQ(server.requests()[0].body_json()["input"], json({"x", "y", "xy"}));

    // A book reference alone: the query is built from the message.
    server.reset();
    server.script("POST", "/api/embed", replies::ollama_embed({{1, 0}}));
    RouterDecision book;
    book.structural_refs = {{"book", "2"}};
    PipelineTrace by_message;
    add_book("One", 0);
    add_book("Two", 1);
    EXPECT_FALSE(gather(book, std::nullopt, std::nullopt, by_message).empty());
    EXPECT_EQ(by_message.find("retrieval_queries")->data["queries"], json({"Where does tower appear in book 2?"}));
}

TEST_F(RetrievalTest, EmbeddingFailureContinuesWithoutPassages) {
    server.script("POST", "/api/embed", testing::ScriptedReply::text(500, "boom"));
    RouterDecision d;
    d.search_queries = {"Ada"};
    PipelineTrace trace;
    EXPECT_TRUE(gather(d, std::nullopt, std::nullopt, trace).empty());
    EXPECT_TRUE(trace.find("retrieval_error"));
    EXPECT_FALSE(trace.find("retriever_result"));
}

TEST(ReferenceFormat, HeadersFromChunkMetadata) {
    const std::vector<RetrievedChunk> chunks{
        {"<p>Hello</p><p>there</p>",
         "a.md",
         {{"book_name", "Moon"},
          {"book_index", 1},
          {"chapter_name", "Start"},
          {"chapter_index", 2},
          {"scene_sort_order", 3}},
         1,
         0},
        {"plain", "b.md", {{"chapter_name", "FM"}, {"chapter_type", "front_matter"}}, 1, 0},
        {"float", "c.md", {{"chapter_name", "Name"}, {"chapter_index", 2.0}}, 1, 0},
        {"bare", "d.md", nullptr, 1, 0},
    };
    EXPECT_EQ(format_retrieved_chunks(chunks),
              "## Book 1: \"Moon\", Chapter 2: \"Start\", Scene 3\n\nHello\n\nthere\n\n---\n\n## Book Pages\n\nplain"
              "\n\n---\n\n## Chapter: \"Name\"\n\nfloat\n\n---\n\nbare");
    EXPECT_EQ(format_retrieved_chunks({}), "");
}

}  // namespace
}  // namespace tolvan::engine
