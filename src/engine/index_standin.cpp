// A minimal embeddings store behind the index names the engine uses: one
// SQLite file in the project's vectors folder, whole-store cosine search.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "engine/index_access.hpp"

namespace tolvan::engine::index_access {

namespace {

// Keeps passages as rows of one SQLite table, each with its vector stored as raw float bytes, and
// finds them again by a metadata value or by similarity. Opening the store creates the table that
// the other calls read and write, so it comes first. Both kinds of lookup select the same column
// list and build their hits here by column position, so the list and these indexes must change
// together. A metadata match scores a fixed 1, a similarity match its cosine. The HTML conversion
// stands apart and does not touch the store.
ChunkHit map_hit(const store::Row& r, float score) {
    ChunkHit hit;
    hit.source_path = r.text(0);
    hit.chunk_index = r.int32(1);
    hit.content = r.text(2);
    hit.metadata = json::parse(r.text(3), nullptr, false);
    if (hit.metadata.is_discarded()) hit.metadata = nullptr;
    hit.collection = r.text(4);
    hit.score = score;
    return hit;
}

// Vectors of different lengths, empty ones and zero vectors score 0 instead of failing or dividing
// by zero. Otherwise length does not matter, only direction: (1, 0) against (1, 1) gives 1 / (1 *
// 1.414), about 0.707.
float cosine(std::span<const float> a, const std::vector<float>& b) {
    if (a.size() != b.size() || b.empty()) return 0.0F;
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    if (na == 0 || nb == 0) return 0.0F;
    return static_cast<float>(dot / (std::sqrt(na) * std::sqrt(nb)));
}

constexpr std::string_view kColumns = "SELECT source_path, chunk_index, content, metadata, collection FROM chunks";

}  // namespace

Result<Connection> open_vector_store(const std::filesystem::path& vectors_dir) {
    std::error_code ec;
    std::filesystem::create_directories(vectors_dir, ec);
    if (ec) return fail(AppError::io(ec.message()));
    auto conn = Connection::open(vectors_dir / "embeddings.sqlite");
    if (!conn) return fail(AppError::database(conn.error()));
    if (auto made =
            conn->exec("CREATE TABLE IF NOT EXISTS chunks (id INTEGER PRIMARY KEY, source_path TEXT NOT NULL, "
                       "chunk_index INTEGER NOT NULL, content TEXT NOT NULL, metadata TEXT NOT NULL DEFAULT '{}', "
                       "collection TEXT NOT NULL DEFAULT 'manuscript', embedding BLOB NOT NULL)");
        !made) {
        return fail(made.error());
    }
    return std::move(*conn);
}

Result<VectorStoreStats> vector_store_stats(Connection& conn) {
    auto rows = conn.query_all(
        "SELECT collection, COUNT(*), COUNT(DISTINCT source_path) FROM chunks GROUP BY collection ORDER BY collection",
        [](const store::Row& r) {
            return CollectionStats{r.text(0), r.int64(1), r.int64(2)};
        });
    if (!rows) return fail(rows.error());
    VectorStoreStats stats;
    for (const auto& c : *rows) stats.total_chunks += c.chunk_count;
    // Counted over the whole table because a path present in two collections counts once in each
    // of them, so adding up the per-collection file counts would give 2 for that one file.
    stats.total_files = conn.query_value<std::int64_t>("SELECT COUNT(DISTINCT source_path) FROM chunks").value_or(0);
    stats.collections = std::move(*rows);
    return stats;
}

// The key is appended to "$." as a JSON path, so a dotted key reaches a nested member. Rows whose
// metadata is not valid JSON are left out by the json_valid test.
Result<std::vector<ChunkHit>> query_chunks_by_metadata(Connection& conn, std::string_view key, std::string_view value) {
    return conn.query_all(
        std::string(kColumns) +
            " WHERE json_valid(metadata) AND json_extract(metadata, ?1) = ?2 ORDER BY source_path, chunk_index",
        [](const store::Row& r) { return map_hit(r, 1.0F); }, "$." + std::string(key), value);
}

// Works in two passes: the first scores every row while holding only ids and scores, the second
// loads the text of the best k.
Result<std::vector<ChunkHit>> search_chunks(Connection& conn, std::span<const float> query, std::size_t k) {
    std::vector<std::pair<float, std::int64_t>> scored;
    auto stmt = conn.prepare("SELECT id, embedding FROM chunks");
    if (!stmt) return fail(stmt.error());
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        const auto row = stmt->row();
        const auto blob = row.blob(1);
        // The division drops trailing bytes that do not fill a whole float, and the copy avoids
        // reading floats from a possibly misaligned blob.
        std::vector<float> v(blob.size() / sizeof(float));
        std::memcpy(v.data(), blob.data(), v.size() * sizeof(float));
        scored.emplace_back(cosine(query, v), row.int64(0));
    }
    const auto n = std::min(k, scored.size());
    // Stable, so passages with equal scores stay in the order the scan returned them.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<ChunkHit> hits;
    for (std::size_t i = 0; i < n; ++i) {
        auto hit = conn.query_one(
            std::string(kColumns) + " WHERE id = ?1", [&](const store::Row& r) { return map_hit(r, scored[i].first); },
            scored[i].second);
        if (!hit) return fail(hit.error());
        hits.push_back(std::move(*hit));
    }
    return hits;
}

// The commit is reached only after each insert has succeeded. Null metadata is written as the JSON
// text "null" and reads back as null.
Result<void> insert_chunks(Connection& conn, const std::vector<ChunkHit>& chunks, const std::vector<float>& embedding) {
    auto tx = conn.transaction();
    if (!tx) return fail(tx.error());
    const auto bytes = std::as_bytes(std::span(embedding));
    for (const auto& chunk : chunks) {
        auto done = conn.execute(
            "INSERT INTO chunks (source_path, chunk_index, content, metadata, collection, embedding) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
            chunk.source_path, chunk.chunk_index, chunk.content, dump_json(chunk.metadata), chunk.collection,
            store::Blob{bytes});
        if (!done) return fail(done.error());
    }
    return tx->commit();
}

// Copies text between tags and turns a few tags into Markdown marks or line breaks; other tags
// vanish but their text stays. "<h2>A</h2><p>B<br/>C</p>" becomes "## A", a blank line, then B and
// C on separate lines.
std::string html_to_markdown(std::string_view html) {
    std::string out;
    std::size_t pos = 0;
    while (pos < html.size()) {
        if (html[pos] != '<') {
            const auto next = html.find('<', pos);
            out.append(html.substr(pos, next - pos));
            if (next == std::string_view::npos) break;
            pos = next;
            continue;
        }
        const auto close = html.find('>', pos);
        // A tag that never closes ends the conversion, and the rest of the input is dropped.
        if (close == std::string_view::npos) break;
        std::string name;
        for (char c : html.substr(pos + 1, close - pos - 1)) {
            // A slash ends the name except in first place, so "br/" reads as "br" while "/p" stays
            // distinct from "p".
            if (c == ' ' || (c == '/' && !name.empty())) break;
            name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
        if (name == "/p" || name == "/h1" || name == "/h2" || name == "/h3" || name == "/blockquote") out += "\n\n";
        if (name == "br") out += "\n";
        if (name == "h1") out += "# ";
        if (name == "h2") out += "## ";
        if (name == "h3") out += "### ";
        pos = close + 1;
    }
    // The ampersand entity comes last so that text escaped twice is decoded once: "&amp;lt;" ends
    // as "&lt;", not "<".
    const std::pair<std::string_view, std::string_view> entities[] = {{"&nbsp;", " "},  {"&lt;", "<"},  {"&gt;", ">"},
                                                                      {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        for (auto p = out.find(from); p != std::string::npos; p = out.find(from, p + to.size())) {
            out.replace(p, from.size(), to);
        }
    }
    while (out.ends_with('\n')) out.pop_back();
    return out;
}

}  // namespace tolvan::engine::index_access
