// Document batches on a real store: what one request carries, what a refused
// request costs, and what a process killed in the middle of a write leaves.

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "index/index_internal.hpp"
#include "util/uuid.hpp"

namespace tolvan::index::detail {
namespace {
namespace fs = std::filesystem;

using Vectors = std::vector<std::vector<float>>;

// A vector per text that depends only on the text, so any request split
// gives the same vectors.
std::vector<float> vector_of(const std::string& text) {
    return {static_cast<float>(text.size()), static_cast<float>(text.empty() ? 0 : text.front()), 1.0F};
}

class Batches : public ::testing::Test {
protected:
    Batches() : dir(fs::temp_directory_path() / ("tolvan-batches-" + new_uuid())) {}
    ~Batches() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    IndexDocument document(const std::string& source, const std::string& text) const {
        IndexDocument doc;
        doc.vectors_dir = dir;
        doc.source_path = source;
        doc.text = text;
        doc.collection = "book:b";
        doc.metadata = {{"scene_id", source}};
        doc.model_name = "m";
        // Small chunks: each "\n\n" paragraph of the texts below is one.
        doc.chunk_size = 8;
        doc.chunk_overlap = 0;
        return doc;
    }

    // Paragraphs "<word> 1" ... "<word> n".
    static std::string paragraphs(const std::string& word, int n) {
        std::string text;
        for (int i = 1; i <= n; ++i) text += (i > 1 ? "\n\n" : "") + word + " " + std::to_string(i);
        return text;
    }

    EmbedFn recording_embed() {
        return [this](const std::vector<std::string>& texts) -> Result<Vectors> {
            requests.push_back(texts);
            for (const auto& t : texts) {
                if (t.find("poison") != std::string::npos)
                    return fail(AppError::invalid("Ollama embedding failed: no"));
            }
            Vectors out;
            for (const auto& t : texts) out.push_back(vector_of(t));
            return out;
        };
    }

    // Each document's rows, as (chunk index, content, vector) lines, and its status.
    std::string rows_of(const std::string& source) {
        auto conn = *open_vector_store(dir);
        auto rows = conn.query_all(
            "SELECT chunk_index, content, embedding FROM chunks WHERE source_path = ?1 ORDER BY chunk_index",
            [](const store::Row& r) {
                const auto blob = r.blob(2);
                const auto v = blob_to_f32_vec(blob);
                return fmt::format("{}:{}:{}", r.int64(0), r.text(1), fmt::join(v, ","));
            },
            source);
        auto status = read_index_status(conn, source);
        return fmt::format("{}|{}", fmt::join(*rows, ";"),
                           *status ? fmt::format("{}/{}", (**status).content_hash, (**status).chunk_count) : "none");
    }

    std::map<std::string, Result<IndexOutcome>> run(std::vector<IndexDocument> docs, EmbedLimits limits) {
        std::map<std::string, Result<IndexOutcome>> outcomes;
        auto conn = *open_vector_store(dir);
        DocumentBatch batch(conn, recording_embed(), limits, [&](std::size_t at, Result<IndexOutcome> outcome) {
            outcomes.emplace(docs[at].source_path, std::move(outcome));
        });
        for (std::size_t i = 0; i < docs.size(); ++i) batch.add(i, docs[i]);
        batch.flush();
        return outcomes;
    }

    fs::path dir;
    std::vector<std::vector<std::string>> requests;
};

TEST_F(Batches, RequestsCarrySeveralDocumentsAndSpreadALongOneWithTheRowsOfOneByOne) {
    const std::vector<IndexDocument> docs = {document("a.md", paragraphs("alpha", 1)),
                                             document("b.md", paragraphs("beta", 2)),
                                             document("c.md", paragraphs("gamma", 6))};
    auto outcomes = run(docs, {4, 1 << 20});
    // Requests are filled across documents; c spreads over all three.
    std::vector<std::size_t> sizes;
    for (const auto& r : requests) sizes.push_back(r.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 1}));
    for (const auto& [source, outcome] : outcomes) {
        ASSERT_TRUE(outcome) << source << ": " << outcome.error().display();
        EXPECT_EQ(outcome->kind, IndexOutcome::Kind::Indexed) << source;
    }
    EXPECT_EQ(outcomes.at("c.md")->chunks, 6U);

    std::map<std::string, std::string> batched;
    for (const auto& d : docs) batched[d.source_path] = rows_of(d.source_path);
    fs::remove_all(dir);
    for (const auto& d : docs) {
        auto alone = index_document(d, recording_embed(), {100, 1 << 20});
        ASSERT_TRUE(alone) << alone.error().display();
        EXPECT_EQ(rows_of(d.source_path), batched[d.source_path]) << d.source_path;
    }
    // The byte limit splits as the text limit does.
    requests.clear();
    fs::remove_all(dir);
    run(docs, {100, 30});
    for (const auto& r : requests) {
        std::size_t bytes = 0;
        for (const auto& t : r) bytes += t.size();
        EXPECT_LE(bytes, 30U);
    }
    for (const auto& d : docs) EXPECT_EQ(rows_of(d.source_path), batched[d.source_path]) << d.source_path;
}

TEST_F(Batches, ARefusedRequestFailsOnlyTheDocumentThatCausedIt) {
    auto outcomes = run({document("a.md", paragraphs("alpha", 2)), document("p.md", "poison pill"),
                         document("c.md", paragraphs("gamma", 1))},
                        {64, 1 << 20});
    ASSERT_TRUE(outcomes.at("a.md"));
    ASSERT_TRUE(outcomes.at("c.md"));
    EXPECT_EQ(outcomes.at("a.md")->kind, IndexOutcome::Kind::Indexed);
    ASSERT_FALSE(outcomes.at("p.md"));
    EXPECT_EQ(outcomes.at("p.md").error().text(), "Ollama embedding failed: no");
    EXPECT_EQ(rows_of("p.md"), "|none");
    // The shared request, then each document alone.
    EXPECT_EQ(requests.size(), 4U);
}

TEST_F(Batches, AStatusRowWithoutItsChunksIsIndexedAgain) {
    const auto doc = document("a.md", paragraphs("alpha", 3));
    ASSERT_TRUE(index_document(doc, recording_embed()));
    const std::string whole = rows_of("a.md");
    {
        // What an interrupted write of an older version left: the status, no chunks.
        auto conn = *open_vector_store(dir);
        ASSERT_TRUE(delete_chunks_for_source(conn, "a.md"));
    }
    auto again = index_document(doc, recording_embed());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, IndexOutcome::Kind::Indexed);
    EXPECT_EQ(rows_of("a.md"), whole);
    auto unchanged = index_document(doc, recording_embed());
    EXPECT_EQ(unchanged->kind, IndexOutcome::Kind::Unchanged);
}

// A child process writes a batch of two changed documents and is killed at
// the n-th step of the write (each statement, then the commit); after it the
// store is reopened. Every stop must leave both documents old, or both new,
// whether each document's old rows go by their own deletion or, forced, all
// in one.
class StoppedWrites : public Batches, public ::testing::WithParamInterface<bool> {};

TEST_P(StoppedWrites, AStopAtEachStepOfTheWriteLeavesTheWholeBatchOrNone) {
    const bool force = GetParam();
    const std::vector<IndexDocument> before = {document("a.md", paragraphs("old", 3)),
                                               document("b.md", paragraphs("former", 2))};
    std::vector<IndexDocument> after = {document("a.md", paragraphs("new", 2)),
                                        document("b.md", paragraphs("later", 4))};
    for (auto& doc : after) doc.force = force;
    const auto state_of = [&](const std::vector<IndexDocument>& docs) {
        for (const auto& d : docs) ASSERT_TRUE(index_document(d, recording_embed()));
    };
    state_of(after);
    const std::string new_rows = rows_of("a.md") + "\n" + rows_of("b.md");
    fs::remove_all(dir);
    state_of(before);
    const std::string old_rows = rows_of("a.md") + "\n" + rows_of("b.md");

    int stops = 0;
    for (int stop = 1;; ++stop) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int seen = 0;
            auto conn = *open_vector_store(dir);
            DocumentBatch batch(
                conn, recording_embed(), {64, 1 << 20}, [](std::size_t, Result<IndexOutcome>) {},
                [&](std::string_view) {
                    if (++seen == stop) ::raise(SIGKILL);
                });
            for (std::size_t i = 0; i < after.size(); ++i) batch.add(i, after[i]);
            batch.flush();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const bool killed = WIFSIGNALED(status);
        const std::string rows = rows_of("a.md") + "\n" + rows_of("b.md");
        if (!killed) {
            EXPECT_EQ(rows, new_rows);
            break;
        }
        ++stops;
        EXPECT_TRUE(rows == old_rows || rows == new_rows) << "killed at step " << stop << ":\n" << rows;
        // The commit is the last step: a stop there finds the new rows.
        fs::remove_all(dir);
        state_of(before);
    }
    // begun, 2 deletions (forced: 1), 6 inserts, 2 status rows, the commit
    EXPECT_EQ(stops, force ? 11 : 12);
}

INSTANTIATE_TEST_SUITE_P(ByDocumentAndForced, StoppedWrites, ::testing::Bool());

}  // namespace
}  // namespace tolvan::index::detail
