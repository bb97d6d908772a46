// A minimal embeddings store behind the index names the engine uses: one
// SQLite file in the project's vectors folder, whole-store cosine search.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <span>

#include "engine/index_access.hpp"
#include "store/sqlite.hpp"

namespace tolvan::engine::index_access {

struct VectorStore::Impl {
    store::Connection conn;
};

VectorStore::VectorStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VectorStore::~VectorStore() = default;
VectorStore::VectorStore(VectorStore&&) noexcept = default;
VectorStore& VectorStore::operator=(VectorStore&&) noexcept = default;

namespace {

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

float cosine(const std::vector<float>& a, const float* b, std::size_t n) {
    if (a.size() != n || n == 0) return 0.0F;
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    if (na == 0 || nb == 0) return 0.0F;
    return static_cast<float>(dot / (std::sqrt(na) * std::sqrt(nb)));
}

}  // namespace

std::expected<VectorStore, std::string> open_vector_store(const std::filesystem::path& vectors_folder) {
    std::error_code ec;
    std::filesystem::create_directories(vectors_folder, ec);
    if (ec) return std::unexpected(ec.message());
    auto conn = store::Connection::open(vectors_folder / "embeddings.sqlite");
    if (!conn) return std::unexpected(conn.error());
    if (auto made =
            conn->exec("CREATE TABLE IF NOT EXISTS chunks (id INTEGER PRIMARY KEY, source_path TEXT NOT NULL, "
                       "chunk_index INTEGER NOT NULL, content TEXT NOT NULL, metadata TEXT NOT NULL DEFAULT '{}', "
                       "collection TEXT NOT NULL DEFAULT 'manuscript', embedding BLOB NOT NULL)");
        !made) {
        return std::unexpected(made.error().text());
    }
    return VectorStore(std::make_unique<VectorStore::Impl>(VectorStore::Impl{std::move(*conn)}));
}

std::expected<VectorStoreStats, std::string> vector_store_stats(VectorStore& vs) {
    VectorStoreStats stats;
    auto rows = vs.impl().conn.query_all(
        "SELECT collection, COUNT(*), COUNT(DISTINCT source_path) FROM chunks GROUP BY collection ORDER BY collection",
        [](const store::Row& r) {
            return CollectionStats{r.text(0), static_cast<std::uint64_t>(r.int64(1)),
                                   static_cast<std::uint64_t>(r.int64(2))};
        });
    if (!rows) return std::unexpected(rows.error().text());
    auto files = vs.impl().conn.query_value<std::int64_t>("SELECT COUNT(DISTINCT source_path) FROM chunks");
    for (const auto& c : *rows) stats.total_chunks += c.chunk_count;
    stats.total_files = files ? static_cast<std::uint64_t>(*files) : 0;
    stats.collections = std::move(*rows);
    return stats;
}

std::expected<std::vector<ChunkHit>, std::string> query_chunks_by_metadata(VectorStore& vs, std::string_view key,
                                                                           std::string_view value) {
    const auto path = "$." + std::string(key);
    auto rows = vs.impl().conn.query_all(
        "SELECT source_path, chunk_index, content, metadata, collection FROM chunks "
        "WHERE json_valid(metadata) AND json_extract(metadata, ?1) = ?2 ORDER BY source_path, chunk_index",
        [](const store::Row& r) { return map_hit(r, 1.0F); }, path, value);
    if (!rows) return std::unexpected("Metadata query failed: " + rows.error().text());
    return std::move(*rows);
}

std::expected<std::vector<ChunkHit>, std::string> search_chunks(VectorStore& vs, const std::vector<float>& query,
                                                                std::size_t k) {
    std::vector<std::pair<float, std::int64_t>> scored;
    auto stmt = vs.impl().conn.prepare("SELECT id, embedding FROM chunks");
    if (!stmt) return std::unexpected(stmt.error().text());
    for (;;) {
        auto more = stmt->step();
        if (!more) return std::unexpected(more.error().text());
        if (!*more) break;
        const auto row = stmt->row();
        const auto blob = row.blob(1);
        std::vector<float> v(blob.size() / sizeof(float));
        std::memcpy(v.data(), blob.data(), v.size() * sizeof(float));
        scored.emplace_back(cosine(query, v.data(), v.size()), row.int64(0));
    }
    const auto n = std::min(k, scored.size());
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(n), scored.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<ChunkHit> hits;
    for (std::size_t i = 0; i < n; ++i) {
        auto hit = vs.impl().conn.query_one(
            "SELECT source_path, chunk_index, content, metadata, collection FROM chunks WHERE id = ?1",
            [&](const store::Row& r) { return map_hit(r, scored[i].first); }, scored[i].second);
        if (!hit) return std::unexpected(hit.error().text());
        hits.push_back(std::move(*hit));
    }
    return hits;
}

std::expected<void, std::string> insert_chunk(VectorStore& vs, const ChunkHit& chunk,
                                              const std::vector<float>& embedding) {
    auto done = vs.impl().conn.execute(
        "INSERT INTO chunks (source_path, chunk_index, content, metadata, collection, embedding) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        chunk.source_path, chunk.chunk_index, chunk.content, dump_json(chunk.metadata), chunk.collection,
        store::Blob{std::as_bytes(std::span(embedding))});
    if (!done) return std::unexpected(done.error().text());
    return {};
}

std::expected<void, std::string> insert_chunks(VectorStore& vs, const std::vector<ChunkHit>& chunks,
                                               const std::vector<float>& embedding) {
    auto tx = vs.impl().conn.transaction();
    if (!tx) return std::unexpected(tx.error().text());
    for (const auto& chunk : chunks) {
        if (auto done = insert_chunk(vs, chunk, embedding); !done) return done;
    }
    if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
    return {};
}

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
        if (close == std::string_view::npos) break;
        auto tag = html.substr(pos + 1, close - pos - 1);
        std::string name;
        for (char c : tag) {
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
    // Entities the editor writes.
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
