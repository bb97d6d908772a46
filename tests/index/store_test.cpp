// The embeddings store on a real SQLite file: schema, status rows, the
// metadata query and the similarity search.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "index/index.hpp"
#include "index/index_internal.hpp"
#include "util/json_sort.hpp"
#include "util/uuid.hpp"

namespace tolvan::index {
namespace {
namespace fs = std::filesystem;

// Checks the embeddings store against a real SQLite file in a temporary directory of its own per
// test. Rows go in through the production insert statement or raw SQL, and search, metadata query,
// statistics and status reads are then compared with exact expectations. Tests with a reader and a
// writer connection check that a read reflects the other side's latest write, and those with BEGIN
// and ROLLBACK that a connection sees its own open transaction and forgets it afterwards. The
// helpers throw when setup fails, which ends the running test.
class Store : public ::testing::Test {
protected:
    // The random part of the name keeps tests running at the same time apart. Neither directory is
    // created here, so opening the store has to make them.
    Store() {
        dir = fs::temp_directory_path() / ("tolvan-store-" + new_uuid());
        vectors = dir / "vectors";
    }
    // The error_code overload reports a failed removal without throwing, since an exception
    // leaving a destructor would end the whole test program. Connections are locals of the test
    // body and are gone before this runs.
    ~Store() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Each call opens another connection on the same directory. It throws because the ASSERT
    // macros work only in functions returning void.
    Connection open() {
        auto conn = open_vector_store(vectors);
        if (!conn) throw std::runtime_error(conn.error().display());
        return std::move(*conn);
    }

    // Each call draws a new id, so two puts with the same source and index can clash only on that
    // pair, not on the id.
    void put(Connection& conn, const std::string& source, int index, const std::string& content,
             const std::vector<float>& vector, const std::string& metadata = "{}",
             const std::string& collection = "book:b") {
        // The Blob below is a view into this string, so the string needs a name and must live
        // until execute returns.
        const std::string blob = detail::f32_vec_to_blob(vector);
        auto done = conn.execute(detail::kInsertChunkSql, new_uuid(), collection, source, index, content, metadata,
                                 store::Blob{std::as_bytes(std::span(blob.data(), blob.size()))},
                                 static_cast<std::int64_t>(vector.size()));
        if (!done) throw std::runtime_error(done.error().display());
    }

    std::vector<std::string> contents(const std::vector<ChunkHit>& hits) {
        std::vector<std::string> out;
        for (const auto& h : hits) out.push_back(h.content);
        return out;
    }

    fs::path dir, vectors;
};

TEST_F(Store, ANewStoreIsEmpty) {
    auto conn = open();
    EXPECT_TRUE(fs::is_regular_file(vectors / "embeddings.sqlite"));
    auto stats = vector_store_stats(conn);
    ASSERT_TRUE(stats);
    // Sorted keys make the text comparison independent of the order in which the members were
    // added.
    EXPECT_EQ(detail::sorted_dump(json(*stats)), R"({"collections":[],"total_chunks":0,"total_files":0})");
    const float q[] = {1, 0};
    EXPECT_TRUE(search_chunks(conn, q, 5)->empty());
    EXPECT_TRUE(query_chunks_by_metadata(conn, "scene_id", "x")->empty());
    // The result says whether the read worked and the optional inside it whether a row exists, so
    // an unknown source is a success without a row.
    EXPECT_FALSE(read_index_status(conn, "manuscripts/a.md")->has_value());
}

TEST_F(Store, SearchRanksByCosineAndKeepsTheStoresOrderOnTies) {
    auto conn = open();
    put(conn, "a.md", 0, "east", {1, 0, 0});
    put(conn, "a.md", 1, "north-east", {1, 1, 0});
    put(conn, "b.md", 0, "east again", {2, 0, 0});  // same direction as "east": a tie
    put(conn, "b.md", 1, "west", {-1, 0, 0});
    // A zero vector has no direction and dividing by its length would give NaN. The expected score
    // is 0, which places it between north-east (0.707) and west (-1).
    put(conn, "c.md", 0, "zero", {0, 0, 0});
    put(conn, "c.md", 1, "other model", {1, 0});  // another length: never compared
    const std::vector<float> east = {1, 0, 0};

    auto all = search_chunks(conn, east, 10);
    ASSERT_TRUE(all);
    // Six rows give five hits. "east again" scores 2 / (2 * 1) = 1, the same as "east", so the tie
    // is settled by store order.
    EXPECT_EQ(contents(*all), (std::vector<std::string>{"east", "east again", "north-east", "zero", "west"}));
    EXPECT_FLOAT_EQ((*all)[0].score, 1.0F);
    EXPECT_NEAR((*all)[2].score, 0.7071068F, 1e-6);
    EXPECT_EQ((*all)[3].score, 0.0F);
    EXPECT_FLOAT_EQ((*all)[4].score, -1.0F);
    EXPECT_EQ((*all)[0].source_path, "a.md");
    EXPECT_EQ((*all)[0].collection, "book:b");

    // The limit is applied after ranking, and the tied rows keep their order under it.
    EXPECT_EQ(contents(*search_chunks(conn, east, 2)), (std::vector<std::string>{"east", "east again"}));
    EXPECT_TRUE(search_chunks(conn, east, 0)->empty());
    EXPECT_TRUE(search_chunks(conn, std::vector<float>{}, 3)->empty());
    const std::vector<float> zero = {0, 0, 0};
    const auto zero_hits = search_chunks(conn, zero, 10);
    ASSERT_TRUE(zero_hits);
    // A zero query scores 0 against the five rows of length three; a score of 0 does not drop a
    // hit.
    EXPECT_EQ(zero_hits->size(), 5U);
    for (const auto& hit : *zero_hits) EXPECT_EQ(hit.score, 0.0F) << hit.content;
    const std::vector<float> short_query = {0, 1};
    // The vectors {0, 1} and {1, 0} are perpendicular and score 0, so the row is found by its
    // matching length alone.
    EXPECT_EQ(contents(*search_chunks(conn, short_query, 10)), (std::vector<std::string>{"other model"}));
}

TEST_F(Store, SearchSeesEveryWriteOfAnotherConnection) {
    auto reader = open();
    auto writer = open();
    const std::vector<float> q = {0, 1};
    put(writer, "a.md", 0, "first", {1, 0});
    // "first" scores 0 here but is the only row. Once "second" scores 1, the limit of 1 must push
    // "first" out, which an answer based on the earlier rows would not do.
    EXPECT_EQ(contents(*search_chunks(reader, q, 1)), (std::vector<std::string>{"first"}));
    put(writer, "a.md", 1, "second", {0, 1});
    EXPECT_EQ(contents(*search_chunks(reader, q, 1)), (std::vector<std::string>{"second"}));
    // A row replaced under the same (source, index) keeps one row, the new one.
    put(writer, "a.md", 1, "second, rewritten", {0, 1});
    // The limit of 5 leaves room for a duplicate to show if the second put had added a row.
    EXPECT_EQ(contents(*search_chunks(reader, q, 5)), (std::vector<std::string>{"second, rewritten", "first"}));
    ASSERT_TRUE(delete_chunks_for_source(writer, "a.md"));
    EXPECT_TRUE(search_chunks(reader, q, 5)->empty());
    // Inside its own transaction a connection finds its writes not yet committed.
    ASSERT_TRUE(reader.exec("BEGIN"));
    put(reader, "t.md", 0, "uncommitted", {0, 1});
    EXPECT_EQ(contents(*search_chunks(reader, q, 5)), (std::vector<std::string>{"uncommitted"}));
    ASSERT_TRUE(reader.exec("ROLLBACK"));
    // Rows seen during the transaction must not outlive its rollback.
    EXPECT_TRUE(search_chunks(reader, q, 5)->empty());

    // A store file replaced by another one (a project reopened) is read afresh.
    put(writer, "b.md", 0, "old file", {0, 1});
    // The reader has to search the old file once, so that anything it kept from it could surface
    // later.
    EXPECT_EQ(search_chunks(reader, q, 1)->size(), 1U);
    // Assigning empty connections gives up both old ones before the file is removed.
    reader = Connection();
    writer = Connection();
    fs::remove(vectors / "embeddings.sqlite");
    // The new file has the same path as the old one, so the path alone cannot tell them apart.
    auto fresh = open();
    put(fresh, "c.md", 0, "new file", {0, 1});
    EXPECT_EQ(contents(*search_chunks(fresh, q, 5)), (std::vector<std::string>{"new file"}));
}

TEST_F(Store, StatisticsSeeEveryWriteOfAnotherConnectionAndTheirOwnTransaction) {
    auto reader = open();
    auto writer = open();
    // Flattens the statistics to total chunks, total files, then chunk and file counts per
    // collection.
    auto totals = [&](Connection& conn) {
        auto stats = vector_store_stats(conn);
        if (!stats) throw std::runtime_error(stats.error().display());
        std::vector<std::int64_t> out{stats->total_chunks, stats->total_files};
        for (const auto& c : stats->collections) out.insert(out.end(), {c.chunk_count, c.file_count});
        return out;
    };
    put(writer, "a.md", 0, "a0", {1});
    // The total of files is 0 because it counts status rows and a.md has none, while the
    // collection's file count of 1 comes from the chunks.
    EXPECT_EQ(totals(reader), (std::vector<std::int64_t>{1, 0, 1, 1}));
    EXPECT_EQ(totals(reader), (std::vector<std::int64_t>{1, 0, 1, 1}));
    put(writer, "b.md", 0, "b0", {1});
    ASSERT_TRUE(writer.execute(detail::kUpsertStatusSql, "b.md", "book:b", "00ee", "m", "t", std::int64_t{1}));
    // Only b.md has a status row, so the total is one file although the collection holds chunks of
    // two.
    EXPECT_EQ(totals(reader), (std::vector<std::int64_t>{2, 1, 2, 2}));
    ASSERT_TRUE(delete_chunks_for_source(writer, "a.md"));
    EXPECT_EQ(totals(reader), (std::vector<std::int64_t>{1, 1, 1, 1}));
    // Inside its own transaction a connection counts its writes not yet committed.
    ASSERT_TRUE(reader.exec("BEGIN"));
    put(reader, "c.md", 0, "c0", {1});
    // The uncommitted c.md raises the chunk counts but not the total of files, as it has no status
    // row.
    EXPECT_EQ(totals(reader), (std::vector<std::int64_t>{2, 1, 2, 2}));
    ASSERT_TRUE(reader.exec("ROLLBACK"));
    EXPECT_EQ(totals(reader), (std::vector<std::int64_t>{1, 1, 1, 1}));
}

TEST_F(Store, SearchRowFailuresFailTheWholeSearch) {
    auto conn = open();
    put(conn, "a.md", 0, "fine", {1, 0});
    // Raw SQL is needed because put can bind only a blob as the embedding. The dimensions of 2
    // match the query, so the row takes part in the search.
    ASSERT_TRUE(conn.exec(
        "INSERT INTO chunks (id, collection, source_path, chunk_index, content, metadata_json, embedding, dimensions) "
        "VALUES ('x', 'book:b', 'b.md', 0, 'text', 'not json', 'not a blob', 2)"));
    const std::vector<float> q = {1, 0};
    // The row "fine" could be returned, yet one unreadable row turns the answer into an error
    // instead of a partial list.
    auto hits = search_chunks(conn, q, 5);
    ASSERT_FALSE(hits);
    EXPECT_TRUE(hits.error().text().starts_with("Row read failed: ")) << hits.error().text();

    // Eight bytes make two floats, which agrees with the dimensions. The metadata stays broken, so
    // this search tests that part alone.
    ASSERT_TRUE(conn.exec("UPDATE chunks SET embedding = X'0000803F00000000' WHERE id = 'x'"));
    hits = search_chunks(conn, q, 5);
    ASSERT_TRUE(hits) << hits.error().display();
    ASSERT_EQ(hits->size(), 2U);
    EXPECT_TRUE((*hits)[1].metadata.is_null());  // unparsable metadata reads as null
}

TEST_F(Store, MetadataQueryMatchesTextValuesInSourceOrder) {
    auto conn = open();
    // Rows go in out of order, so a0, b0, b1 can come only from sorting by source and then index.
    put(conn, "b.md", 1, "b1", {1}, R"({"chapter_id":"c1","chapter_index":1})");
    put(conn, "a.md", 0, "a0", {1}, R"({"chapter_id":"c1","heading":"Storm"})");
    put(conn, "b.md", 0, "b0", {1}, R"({"chapter_id":"c1"})");
    put(conn, "c.md", 0, "c0", {1}, R"({"chapter_id":"c2"})");
    // Broken metadata must neither match nor make the query fail for the other rows.
    put(conn, "d.md", 0, "d0", {1}, "{broken");

    auto hits = query_chunks_by_metadata(conn, "chapter_id", "c1");
    ASSERT_TRUE(hits);
    EXPECT_EQ(contents(*hits), (std::vector<std::string>{"a0", "b0", "b1"}));
    // No vector is compared here, so each hit carries the fixed score 1.
    for (const auto& h : *hits) EXPECT_EQ(h.score, 1.0F);
    EXPECT_EQ((*hits)[0].metadata["heading"], "Storm");
    // Numbers never equal their text; a missing key matches nothing.
    EXPECT_TRUE(query_chunks_by_metadata(conn, "chapter_index", "1")->empty());
    EXPECT_TRUE(query_chunks_by_metadata(conn, "book_id", "c1")->empty());

    // None of these keys is a plain name of letters, digits and underscores that starts without a
    // digit. They give an error, not an empty list, so a caller can tell a bad key from a missing
    // match.
    for (const char* bad : {"", "chapter_id') OR 1=1 --", "a.b", "1abc", "key[0]", "spa ce"}) {
        auto refused = query_chunks_by_metadata(conn, bad, "c1");
        ASSERT_FALSE(refused) << bad;
        EXPECT_TRUE(refused.error().text().starts_with("Metadata query failed: ")) << refused.error().text();
    }
    EXPECT_TRUE(query_chunks_by_metadata(conn, "_private9", "x"));
}

TEST_F(Store, StatusRowsAndStatistics) {
    auto conn = open();
    put(conn, "a.md", 0, "a0", {1}, "{}", "book:1");
    put(conn, "a.md", 1, "a1", {1}, "{}", "book:1");
    put(conn, "b.md", 0, "b0", {1}, "{}", "book:2");
    ASSERT_TRUE(conn.execute(detail::kUpsertStatusSql, "a.md", "book:1", "00ff", "m", "t", std::int64_t{2}));
    ASSERT_TRUE(conn.execute(detail::kUpsertStatusSql, "b.md", "book:2", "00ee", "m", "t", std::int64_t{1}));
    auto stats = vector_store_stats(conn);
    ASSERT_TRUE(stats);
    EXPECT_EQ(detail::sorted_dump(json(*stats)),
              R"({"collections":[{"chunk_count":2,"collection":"book:1","file_count":1},)"
              R"({"chunk_count":1,"collection":"book:2","file_count":1}],"total_chunks":3,"total_files":2})");
    auto row = read_index_status(conn, "a.md");
    // Both layers are checked first, because the lines below dereference the result and the
    // optional.
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->content_hash, "00ff");
    EXPECT_EQ((*row)->chunk_count, 2);
    // A row of the wrong shape counts as "not indexed".
    ASSERT_TRUE(conn.exec("UPDATE index_status SET chunk_count = 'two' WHERE source_path = 'b.md'"));
    // SQLite keeps 'two' as text even in an integer column, so the count read back has the wrong
    // type.
    EXPECT_FALSE(read_index_status(conn, "b.md")->has_value());
    ASSERT_TRUE(delete_index_status_for_source(conn, "a.md"));
    // Removing the status row left the chunks alone: both rows of a.md are still there to be
    // deleted and counted.
    EXPECT_EQ(*delete_chunks_for_source(conn, "a.md"), 2);
    EXPECT_FALSE(read_index_status(conn, "a.md")->has_value());
}

TEST(BlobToF32Vec, ReadsLittleEndianFloatsAndIgnoresTrailingBytes) {
    const unsigned char bytes[] = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x12};
    const auto values = blob_to_f32_vec(std::as_bytes(std::span(bytes)));
    EXPECT_EQ(values, (std::vector<float>{1.0F, -2.0F}));
    const auto blob = detail::f32_vec_to_blob({1.0F, -2.0F});
    // Only the first eight bytes are compared, as the ninth belongs to no float.
    EXPECT_EQ(std::memcmp(blob.data(), bytes, 8), 0);
}

TEST(SortedDump, WritesObjectKeysInAscendingByteOrder) {
    json value = json::object();
    value["scene_id"] = "s";
    value["book_id"] = "b";
    // The inner object sits in an array with its keys reversed, so sorting has to reach through
    // arrays as well as objects.
    value["Zed"] = json::array({json::object({{"b", 1}, {"a", 2}})});
    value["chapter_index"] = nullptr;
    // "Zed" comes first because upper-case letters have smaller byte values than lower-case ones.
    EXPECT_EQ(detail::sorted_dump(value),
              R"({"Zed":[{"a":2,"b":1}],"book_id":"b","chapter_index":null,"scene_id":"s"})");
    // Sorting a value given away moves its members and gives the same JSON.
    const json copy = value;
    // The two arguments use separate objects, so it does not matter which is evaluated first. The
    // const copy cannot be moved from.
    EXPECT_EQ(sorted_keys(std::move(value)).dump(), sorted_keys(copy).dump());
}

}  // namespace
}  // namespace tolvan::index
