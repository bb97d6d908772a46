/*
 * Exercises the path from a routing decision to the reference text given with a chat message. The
 * fixture sets up a project database, a vectors folder and a scripted AI server; a test adds
 * passages, fills in a RouterDecision by hand and passes both through gather. Results are read
 * from three places: the returned chunks, the steps in the PipelineTrace and the status events the
 * fixture collects. A test that expects a similarity search must script the embedding reply before
 * it calls gather. Scope lookup and chunk formatting are called directly.
 */
#include "engine/retrieval.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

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
    // The base URL must be in the settings before the provider is built from them. The server is
    // declared ahead of the settings and the embedder, so it already exists when its address is
    // read here and is destroyed after both.
    RetrievalTest() {
        settings.embedding_provider = settings::EmbeddingProviderType::Ollama;
        settings.ollama_base_url = server.base_url();
        settings.embedding_model = "embed-m";
        embedder = embedding_provider_from_settings(settings);
    }

    // Writes to the same folder that gather later reads. Vectors in these tests hold two numbers,
    // as do the scripted query embeddings they are compared with.
    void add_passage(const std::string& path, int index, const std::string& text, json metadata,
                     std::vector<float> vector) {
        testing::insert_passages(dir / "vectors", {{path, index, text, std::move(metadata), "book:b", 0.0F}}, vector);
    }

    // The inputs hold pointers to the decision, the settings and the embedder, all of which
    // outlive this call. Because the settings are passed by address, a test can change a value
    // such as retrieval_k and the next gather sees it. The message is fixed, and the
    // book-reference test depends on its exact wording.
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
            // The get call throws if an event carries anything but a JSON string, so an event with
            // structured data would need different handling here.
            events.push_back(std::string(type) + ":" + data.get<std::string>());
        });
    }

    ScriptedAiServer server;
    Settings settings = settings::default_settings();
    EmbeddingProvider embedder;
    // Grows across gather calls within one test and is not cleared between them, so compare it
    // before a second gather.
    std::vector<std::string> events;
};

TEST_F(RetrievalTest, ChapterReferenceTakesEveryPassageOfTheChapterInOrder) {
    const auto b1 = add_book("One", 0);
    const auto b2 = add_book("Two", 1);
    add_chapter(b1, "Pages", 0, "front_matter");
    const auto first = add_chapter(b1, "Opening", 1);
    add_chapter(b2, "Pages", 0, "front_matter");
    const auto other = add_chapter(b2, "Elsewhere", 1);
    // The second part goes in before the first and both share one vector, so neither insertion
    // order nor similarity can give the expected result; scene_sort_order 1 before 2 does.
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
    // The chapter is resolved to its database id, and the second book's chapter stays out because
    // b1 was passed as the editor's book.
    EXPECT_EQ(trace.find("structural_refs_resolved")->data["chapter_ids"], json({first}));
    EXPECT_EQ(events, std::vector<std::string>{"status:Retrieving context..."});
    // A chapter reference is answered from the passage metadata, so no embedding request is made.
    EXPECT_EQ(server.request_count(), 0U);

    // Without an editor book, the first regular chapter of every book.
    PipelineTrace all;
    // Two passages from the chapter in book One plus one from the chapter in book Two make three.
    EXPECT_EQ(gather(d, std::nullopt, std::nullopt, all).size(), 3U);
}

TEST_F(RetrievalTest, SkipsForWritesAndWithoutPhrasesOrReferences) {
    RouterDecision write;
    write.write_action = true;
    // A search phrase is present on purpose: the write flag has to win over it.
    write.search_queries = {"Ada"};
    PipelineTrace trace;
    EXPECT_TRUE(gather(write, std::nullopt, std::nullopt, trace).empty());
    EXPECT_EQ(trace.find("retrieval_skipped")->data["reason"], "write_action");
    // The skip is decided before the status event is sent, so the user sees no retrieval message
    // for a write.
    EXPECT_TRUE(events.empty());

    const auto book = add_book("One", 0);
    const auto scene = add_scene(add_chapter(book, "C", 0), 0);
    PipelineTrace quiet;
    // An open scene alone does not start a retrieval. The implicit scope is still recorded in the
    // trace, followed by the reason for skipping.
    EXPECT_TRUE(gather(RouterDecision{}, std::nullopt, scene, quiet).empty());
    EXPECT_TRUE(quiet.find("implicit_editor_scope"));
    EXPECT_EQ(quiet.find("retrieval_skipped")->data["reason"], "no_queries_no_scope");
}

TEST_F(RetrievalTest, EditorScopeIsTheOpenScenesChapterAndBook) {
    const auto book = add_book("One", 0);
    const auto chapter = add_chapter(book, "Arrival", 0);
    const auto scene = add_scene(chapter, 0);
    const auto gone = add_scene(chapter, 1);
    // Marks the scene as deleted while its row stays in the table, so the lookup has to check
    // deleted_at and not just whether the id exists.
    exec("UPDATE scenes SET deleted_at = '2026-01-01T00:00:00+00:00' WHERE id = '" + gone + "'");
    using Ids = std::vector<std::string>;
    struct Case {
        std::optional<std::string> book, scene;
        Ids book_ids, chapter_ids, chapter_names, scene_ids;
    };
    // A scene that is deleted or unknown keeps its own id in scene_ids but yields no book or
    // chapter. That holds even when a valid book is sent along, as the "missing" case shows; the
    // sent book counts only when no scene is given.
    const std::vector<Case> cases = {
        {std::nullopt, scene, {book}, {chapter}, {"Arrival"}, {scene}},
        {"other", scene, {book}, {chapter}, {"Arrival"}, {scene}},  // the scene's book, not the one sent
        {std::nullopt, gone, {}, {}, {}, {gone}},
        {book, "missing", {}, {}, {}, {"missing"}},
        {book, std::nullopt, {book}, {}, {}, {}},
        {std::nullopt, std::nullopt, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        auto scope = resolve_editor_scope(conn, c.book, c.scene);
        ASSERT_TRUE(scope) << scope.error().display();
        EXPECT_EQ(scope->book_ids, c.book_ids) << c.scene.value_or("-");
        EXPECT_EQ(scope->chapter_ids, c.chapter_ids) << c.scene.value_or("-");
        EXPECT_EQ(scope->chapter_names, c.chapter_names) << c.scene.value_or("-");
        EXPECT_EQ(scope->scene_ids, c.scene_ids) << c.scene.value_or("-");
    }
}

// The open scene's place is looked up by key: the database does the same work
// for it in a long series as in one book, where loading every scene and
// chapter row would grow with the series. Counted in the database's own
// steps, so the check does not depend on the machine's speed.
TEST_F(RetrievalTest, EditorScopeReadsTheSameInASeriesAsInOneBook) {
    const auto scene = add_scene(add_chapter(add_book("One", 0), "Arrival", 0), 0);
    std::uint64_t steps = 0;
    // With an interval of 1, SQLite calls the handler for each virtual machine instruction.
    // Returning 0 lets the statement go on; any other value would interrupt it.
    sqlite3_progress_handler(
        conn.handle(), 1,
        [](void* count) {
            ++*static_cast<std::uint64_t*>(count);
            return 0;
        },
        &steps);
    auto steps_for_scene = [&] {
        steps = 0;
        auto scope = resolve_editor_scope(conn, std::nullopt, scene);
        EXPECT_TRUE(scope && scope->chapter_names == std::vector<std::string>{"Arrival"});
        return steps;
    };
    (void)steps_for_scene();  // prepares the statement
    const auto one_book = steps_for_scene();
    // One transaction spares a commit for each insert. The loops add 11 books, 110 chapters and
    // 440 scenes, which with the first book makes twelve books.
    exec("BEGIN");
    for (int b = 1; b < 12; ++b) {
        const auto book = add_book(fmt::format("Book {}", b), b);
        for (int c = 0; c < 10; ++c) {
            const auto chapter = add_chapter(book, fmt::format("Chapter {}", c), c);
            for (int s = 0; s < 4; ++s) add_scene(chapter, s);
        }
    }
    exec("COMMIT");
    const auto series = steps_for_scene();
    // The handler holds the address of a local variable while the connection belongs to the
    // fixture, so it must be removed before this test returns.
    sqlite3_progress_handler(conn.handle(), 0, nullptr, nullptr);
    // Guards the comparison below: if the handler never ran, both counts would be 0 and would
    // match.
    EXPECT_GT(one_book, 0U);
    EXPECT_EQ(series, one_book) << "steps in one book: " << one_book << ", in twelve: " << series;
}

TEST_F(RetrievalTest, SimilaritySearchKeepsTheBestPassagePerScene) {
    // The vectors answer the phrases in order: x gets (1, 0), y gets (0, 1) and xy gets (1, 1). So
    // "near x" and "near y" each lie closest to one phrase, "both" matches the third exactly, and
    // "far" points the opposite way.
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
    // Two passages of s1.md match well, yet the file appears once, which leaves the other of the
    // two places to s2.md.
    EXPECT_EQ(chunks[1].source_path, "s1.md");
    EXPECT_TRUE(trace.find("semantic_retrieval_2"));
    // The three phrases travel in a single embedding request, in the order the decision lists
    // them.
    EXPECT_EQ(server.requests()[0].body_json()["input"], json({"x", "y", "xy"}));

    // A book reference alone: the query is built from the message.
    server.reset();
    // One vector is enough here, since a single query is built from the message.
    server.script("POST", "/api/embed", replies::ollama_embed({{1, 0}}));
    RouterDecision book;
    book.structural_refs = {{"book", "2"}};
    PipelineTrace by_message;
    add_book("One", 0);
    add_book("Two", 1);
    EXPECT_FALSE(gather(book, std::nullopt, std::nullopt, by_message).empty());
    // The @ sign is dropped from the mention, while the words "book 2" stay in the query.
    EXPECT_EQ(by_message.find("retrieval_queries")->data["queries"], json({"Where does tower appear in book 2?"}));
}

TEST_F(RetrievalTest, EmbeddingFailureContinuesWithoutPassages) {
    // A failed embedding call must not fail the chat: gather returns no chunks and notes the error
    // in the trace, without a retriever_result step.
    server.script("POST", "/api/embed", testing::ScriptedReply::text(500, "boom"));
    RouterDecision d;
    d.search_queries = {"Ada"};
    PipelineTrace trace;
    EXPECT_TRUE(gather(d, std::nullopt, std::nullopt, trace).empty());
    EXPECT_TRUE(trace.find("retrieval_error"));
    EXPECT_FALSE(trace.find("retriever_result"));
}

TEST(ReferenceFormat, HeadersFromChunkMetadata) {
    // Each chunk covers one header form: full metadata, a front matter chapter, a chapter index
    // stored as a float, and null metadata.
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
    // Front matter is headed "Book Pages" in place of its chapter name. The index 2.0 is not taken
    // as a chapter number, so that header shows the name alone, and a chunk with null metadata
    // gets no header. Paragraph tags become blank lines.
    EXPECT_EQ(format_retrieved_chunks(chunks),
              "## Book 1: \"Moon\", Chapter 2: \"Start\", Scene 3\n\nHello\n\nthere\n\n---\n\n## Book Pages\n\nplain"
              "\n\n---\n\n## Chapter: \"Name\"\n\nfloat\n\n---\n\nbare");
    EXPECT_EQ(format_retrieved_chunks({}), "");
}

}  // namespace
}  // namespace tolvan::engine
