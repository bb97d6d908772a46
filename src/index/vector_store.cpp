// The per-project embeddings store: schema, status rows, deletions, statistics
// and the metadata query. The similarity search lives in vector_search.cpp.

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <system_error>

#include "index/index_internal.hpp"
#include "util/json_sort.hpp"

namespace tolvan::index {
namespace fs = std::filesystem;

namespace {

// Runs on each open, so every statement is `IF NOT EXISTS` and does nothing to a store that
// already has it. The CASE around `json_extract` makes a row with malformed metadata index as
// NULL; a bare `json_extract` would raise an error and reject the insert. SQLite uses an
// expression index only when a query repeats the same expression, so the three metadata indexes
// and the WHERE clause in `query_chunks_by_metadata` must change together.
constexpr std::string_view kSchema = R"(
CREATE TABLE IF NOT EXISTS chunks (
    id TEXT PRIMARY KEY,
    collection TEXT NOT NULL,
    source_path TEXT NOT NULL,
    chunk_index INTEGER NOT NULL,
    content TEXT NOT NULL,
    metadata_json TEXT NOT NULL DEFAULT '{}',
    embedding BLOB NOT NULL,
    dimensions INTEGER NOT NULL,
    UNIQUE(source_path, chunk_index)
);
CREATE INDEX IF NOT EXISTS idx_chunks_collection ON chunks(collection);
CREATE INDEX IF NOT EXISTS idx_chunks_source ON chunks(source_path);
-- The statistics count files per collection from this index alone; the
-- context engine looks passages up by scene and chapter through the others.
CREATE INDEX IF NOT EXISTS idx_chunks_collection_source ON chunks(collection, source_path);
CREATE INDEX IF NOT EXISTS idx_chunks_scene_id ON chunks(
    (CASE WHEN json_valid(metadata_json) THEN json_extract(metadata_json, '$.scene_id') END));
CREATE INDEX IF NOT EXISTS idx_chunks_chapter_id ON chunks(
    (CASE WHEN json_valid(metadata_json) THEN json_extract(metadata_json, '$.chapter_id') END));
CREATE INDEX IF NOT EXISTS idx_chunks_chapter_name ON chunks(
    (CASE WHEN json_valid(metadata_json) THEN json_extract(metadata_json, '$.chapter_name') END));
CREATE TABLE IF NOT EXISTS index_status (
    source_path TEXT PRIMARY KEY,
    collection TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    embedding_model TEXT NOT NULL,
    indexed_at TEXT NOT NULL,
    chunk_count INTEGER NOT NULL
);
)";

// Accepts ASCII letters, digits and underscores, with no digit in front: `scene_id` passes, while
// an empty key, `2nd`, `a.b` and anything holding a quote do not. The key is spliced into SQL text
// between quotes, so widening this set changes what can reach the statement.
bool is_plain_key(std::string_view key) {
    if (key.empty()) return false;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(key.front())) return false;
    for (char c : key) {
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

// The `false` turns parse exceptions off: malformed text comes back as a discarded value, which is
// replaced by JSON null so that callers get an ordinary value.
json parse_metadata(std::string_view text) {
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return nullptr;
    return parsed;
}

}  // namespace

namespace detail {

// Strips one leading "Database error: " before adding the caller's prefix, so "Database error:
// disk full" with "Prepare status query failed: " becomes "Prepare status query failed: disk
// full". The result is an `invalid` error whatever kind came in.
AppError reword(const AppError& error, std::string_view prefix) {
    std::string_view text = error.text();
    constexpr std::string_view database_prefix = "Database error: ";
    if (text.starts_with(database_prefix)) text.remove_prefix(database_prefix.size());
    return AppError::invalid(fmt::format("{}{}", prefix, text));
}

std::string sorted_dump(const json& value) { return sorted_keys(value).dump(); }

std::string f32_vec_to_blob(const std::vector<float>& vector) {
    std::string bytes;
    f32_vec_to_blob(vector, bytes);
    return bytes;
}

// Writes into the caller's string, so a loop over many vectors can reuse one buffer. The old
// content is replaced: the string ends at exactly four bytes per float, and an empty vector leaves
// it empty.
void f32_vec_to_blob(const std::vector<float>& vector, std::string& bytes) {
    bytes.resize(vector.size() * 4);
    for (std::size_t i = 0; i < vector.size(); ++i) {
        auto bits = std::bit_cast<std::uint32_t>(vector[i]);
        // The stored form is little-endian on every host: 1.0 has the bits 0x3F800000 and is
        // written as 00 00 80 3F. `blob_to_f32_vec` applies the same swap when reading, so the two
        // must stay in step.
        if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
        std::memcpy(bytes.data() + i * 4, &bits, 4);
    }
}

}  // namespace detail

void to_json(json& out, const CollectionStats& stats) {
    out = json::object();
    out["collection"] = stats.collection;
    out["chunk_count"] = stats.chunk_count;
    out["file_count"] = stats.file_count;
}

// The `collections` assignment turns each element into JSON through the `CollectionStats` overload
// above, which the JSON library finds by argument type.
void to_json(json& out, const VectorStoreStats& stats) {
    out = json::object();
    out["total_chunks"] = stats.total_chunks;
    out["total_files"] = stats.total_files;
    out["collections"] = stats.collections;
}

// The division drops a trailing partial value, so 10 bytes give two floats and the last two bytes
// are ignored. Copying with `memcpy` avoids reading a float from an address that may not be
// aligned for it.
std::vector<float> blob_to_f32_vec(std::span<const std::byte> bytes) {
    std::vector<float> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, bytes.data() + i * 4, 4);
        if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
        values[i] = std::bit_cast<float>(bits);
    }
    return values;
}

// Makes the directory if needed, opens the database, sets the connection up and then brings the
// schema in. A connection is handed out only when all of these have succeeded.
Result<Connection> open_vector_store(const fs::path& vectors_dir) {
    std::error_code ec;
    fs::create_directories(vectors_dir, ec);
    if (ec) return fail(AppError::io(ec.message()));
    const fs::path file = vectors_dir / "embeddings.sqlite";
    // Must be asked before the open, which can itself create the file. If the check fails, `fresh`
    // is false and the schema simply runs statement by statement.
    const bool fresh = !fs::exists(file, ec);
    auto conn = Connection::open(file);
    if (!conn) return fail(AppError::invalid(fmt::format("Vectors DB: {}", conn.error())));
    // Set before the schema runs, so that a lock held by another connection is waited for, up to
    // five seconds, instead of failing the open at once. A second first opener waits here too and
    // then finds the tables already made.
    if (auto set = conn->set_busy_timeout(5000); !set) return fail(detail::reword(set.error(), "Vectors DB: "));
    // A batch's rows stay in memory until its commit: written out early, the
    // pages would first need the journal synced, once more per spill.
    if (auto set = conn->exec("PRAGMA cache_spill = OFF"); !set) {
        return fail(detail::reword(set.error(), "Vectors DB: "));
    }
    // A new store is made in one transaction: one commit instead of one per
    // statement, each of which waits on the disk. (Taken at once, the write
    // lock cannot deadlock with a second first opener.)
    const auto made = fresh ? conn->exec(fmt::format("BEGIN IMMEDIATE;{}COMMIT;", kSchema)) : conn->exec(kSchema);
    // A statement that fails midway keeps the COMMIT from being reached and can leave the
    // transaction open. Autocommit being off is the sign of that; if BEGIN itself failed there is
    // nothing to roll back. The ROLLBACK result is dropped so that the first error is the one
    // reported.
    if (!made) {
        if (!sqlite3_get_autocommit(conn->handle())) (void)conn->exec("ROLLBACK");
        return fail(detail::reword(made.error(), "Vector schema init failed: "));
    }
    return std::move(*conn);
}

// Only a failed prepare is an error. A missing row, a failed step and a column of the wrong type
// all give an empty optional, so a caller cannot tell them apart.
Result<std::optional<IndexStatusRow>> read_index_status(Connection& conn, std::string_view source_path) {
    auto stmt = conn.prepare_cached(
        "SELECT source_path, collection, content_hash, embedding_model, indexed_at, chunk_count "
        "FROM index_status WHERE source_path = ?1");
    if (!stmt) return fail(detail::reword(stmt.error(), "Prepare status query failed: "));
    // Anything that goes wrong from here counts as "not indexed yet".
    if (!stmt->bind_all(source_path)) return std::optional<IndexStatusRow>{};
    auto more = stmt->step();
    if (!more || !*more) return std::optional<IndexStatusRow>{};
    const auto row = stmt->row();
    IndexStatusRow status;
    // The order must follow the SELECT list, because the loop uses the position here as the column
    // number.
    const std::array<std::string*, 5> fields = {&status.source_path, &status.collection, &status.content_hash,
                                                &status.embedding_model, &status.indexed_at};
    for (int index = 0; index < 5; ++index) {
        std::string* field = fields[static_cast<std::size_t>(index)];
        auto text = row.required_text(index);
        if (!text) return std::optional<IndexStatusRow>{};
        *field = std::move(*text);
    }
    // Checked by hand because SQLite converts silently when an integer is asked for: a text value
    // `abc` would read as 0 instead of being refused.
    if (sqlite3_column_type(stmt->handle(), 5) != SQLITE_INTEGER) return std::optional<IndexStatusRow>{};
    status.chunk_count = row.int64(5);
    return std::optional<IndexStatusRow>(std::move(status));
}

// Touches the chunks only. The status row stays until `delete_index_status_for_source` is called,
// and a caller that needs both gone together has to supply the transaction.
Result<std::int64_t> delete_chunks_for_source(Connection& conn, std::string_view source_path) {
    auto done = conn.execute("DELETE FROM chunks WHERE source_path = ?1", source_path);
    if (!done) return fail(detail::reword(done.error(), "Delete by source failed: "));
    return static_cast<std::int64_t>(*done);
}

// Once the row is gone, `read_index_status` reports the path as not indexed. A path without a row
// is a success as well.
Result<void> delete_index_status_for_source(Connection& conn, std::string_view source_path) {
    auto done = conn.execute("DELETE FROM index_status WHERE source_path = ?1", source_path);
    if (!done) return fail(detail::reword(done.error(), "Delete status failed: "));
    return {};
}

namespace {

// The figures of the stores last counted: the assistant reports them on every
// turn, and counting a large store reads all of its file list.
detail::StoreFileCache<VectorStoreStats>& counted() {
    static detail::StoreFileCache<VectorStoreStats> c;
    return c;
}

// The totals have two sources: `total_files` counts status rows, while `file_count` counts
// distinct sources among the chunks. A file with a status row but no chunks therefore appears in
// the first and in no collection.
Result<VectorStoreStats> count_store(Connection& conn) {
    VectorStoreStats stats;
    if (auto total = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM index_status")) stats.total_files = *total;
    // One pass over the (collection, source) index, one row per file: the
    // chunks and files of each collection and all chunks are summed here.
    auto stmt = conn.prepare_cached(
        "SELECT collection, COUNT(*) FROM chunks GROUP BY collection, source_path ORDER BY collection, source_path");
    if (!stmt) return fail(detail::reword(stmt.error(), "Stats query failed: "));
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(detail::reword(more.error(), "Stats map failed: "));
        if (!*more) break;
        const auto row = stmt->row();
        auto collection = row.required_text(0);
        if (!collection) return fail(detail::reword(collection.error(), "Stats collect failed: "));
        const auto chunks = row.int64(1);
        stats.total_chunks += chunks;
        // The ORDER BY keeps a collection's rows together, so comparing with the last entry is
        // enough. Rows (a, 3), (a, 2), (b, 4) give a with 5 chunks in 2 files, b with 4 in 1, and
        // 9 chunks in total.
        if (stats.collections.empty() || stats.collections.back().collection != *collection) {
            stats.collections.push_back({std::move(*collection), 0, 0});
        }
        stats.collections.back().chunk_count += chunks;
        stats.collections.back().file_count += 1;
    }
    return stats;
}

}  // namespace

// Answers from the cache when the file's key is known and counts otherwise. Without a key, for
// instance when the scope does not own its read, the cache is neither asked nor filled.
Result<VectorStoreStats> vector_store_stats(Connection& conn) {
    detail::ReadScope scope(conn);
    // The first read takes the shared lock; from here the file cannot change.
    std::optional<detail::StoreFileKey> key;
    // The step is tested for failure, not for a row, so an empty table still gets a key. `probe`
    // lives until the end of the `if`, which keeps the statement open while the key is taken.
    if (auto probe = conn.prepare_cached("SELECT 1 FROM chunks LIMIT 1"); scope.owns() && probe && probe->step()) {
        key = detail::store_file_key(conn);
    }
    if (key) {
        if (auto stats = counted().find(*key)) return std::move(*stats);
    }
    auto stats = count_store(conn);
    // Failed counts are not remembered. The key was taken before counting but under the same read
    // scope, so it describes the state the figures came from.
    if (stats && key) counted().remember(*key, *stats);
    return stats;
}

// Finds the chunks whose top-level metadata field equals `value`, in file and chunk order. The
// value is bound as text and SQLite does not treat a number as equal to text, so a field stored as
// 5 is not matched by "5". No match gives an empty vector, not an error.
Result<std::vector<ChunkHit>> query_chunks_by_metadata(Connection& conn, std::string_view key, std::string_view value) {
    // The key becomes part of a JSON path; only plain names may reach it. A row
    // whose metadata is not JSON matches nothing instead of failing the query.
    if (!is_plain_key(key)) {
        return fail(AppError::invalid(fmt::format("Metadata query failed: invalid metadata key `{}`", key)));
    }
    // The path is written into the statement (a plain name cannot change what
    // it does) so that the expression indexes on the common keys serve it.
    auto stmt = conn.prepare_cached(
        fmt::format("SELECT source_path, chunk_index, content, metadata_json, collection FROM chunks "
                    "WHERE (CASE WHEN json_valid(metadata_json) THEN json_extract(metadata_json, '$.{}') END) = ?1 "
                    "ORDER BY source_path, chunk_index",
                    key));
    if (!stmt) return fail(detail::reword(stmt.error(), "Metadata query prep failed: "));
    if (auto bound = stmt->bind_all(value); !bound) {
        return fail(detail::reword(bound.error(), "Metadata query failed: "));
    }
    std::vector<ChunkHit> hits;
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(detail::reword(more.error(), "Metadata query failed: "));
        if (!*more) break;
        const auto row = stmt->row();
        ChunkHit hit;
        auto source = row.required_text(0);
        auto index = row.required_int32(1);
        auto content = row.required_text(2);
        auto metadata = row.required_text(3);
        auto collection = row.required_text(4);
        // All five columns are read first and then checked in column order, so the first bad one
        // names the error. One bad row ends the whole query, and the hits gathered so far are
        // dropped.
        for (const AppError* e : {source ? nullptr : &source.error(), index ? nullptr : &index.error(),
                                  content ? nullptr : &content.error(), metadata ? nullptr : &metadata.error(),
                                  collection ? nullptr : &collection.error()}) {
            if (e) return fail(detail::reword(*e, "Collect metadata results failed: "));
        }
        hit.source_path = std::move(*source);
        hit.chunk_index = *index;
        hit.content = std::move(*content);
        hit.metadata = parse_metadata(*metadata);
        hit.collection = std::move(*collection);
        // A match here is exact and has no similarity to measure, so each hit carries the same
        // score.
        hit.score = 1.0F;
        hits.push_back(std::move(hit));
    }
    return hits;
}

}  // namespace tolvan::index
