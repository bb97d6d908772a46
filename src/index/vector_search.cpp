// Brute-force cosine search over every stored vector.
//
// Scoring a whole novel's chunks must stay in the low milliseconds, so the
// vectors of a store are read once into one contiguous matrix per vector
// length and kept for later searches while the file is unchanged: the
// database header's change counter (bumped by every write transaction in the
// store's rollback-journal mode), the file's identity, size and modification
// time are compared under a read transaction before the matrix is reused.
// The text and metadata of only the best k rows are read afterwards.

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <Eigen/Core>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include "index/index_internal.hpp"

namespace tolvan::index {

namespace detail {

// Identifies the current state of the store's file. An empty result means that no such identity
// can be had, and the search then reads the table afresh and keeps nothing.
std::optional<StoreFileKey> store_file_key(Connection& conn) {
    sqlite3* db = conn.handle();
    const char* name = sqlite3_db_filename(db, "main");
    // An in-memory or temporary database has no file name.
    if (!name || !*name) return std::nullopt;
    struct stat info {};
    if (::stat(name, &info) != 0) return std::nullopt;
    std::ifstream file(name, std::ios::binary);
    unsigned char header[100] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
    // A store switched to write-ahead logging does not bump the counter per write.
    if (header[18] != 1 || header[19] != 1) return std::nullopt;
    StoreFileKey key;
    key.path = name;
    key.device = info.st_dev;
    key.inode = info.st_ino;
    key.size = info.st_size;
    key.mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    // The counter is stored big-endian: bytes 00 00 01 02 read as 258. Each byte is widened first,
    // so a high bit shifted by 24 stays within an unsigned value.
    key.change_counter = (std::uint32_t{header[24]} << 24) | (std::uint32_t{header[25]} << 16) |
                         (std::uint32_t{header[26]} << 8) | std::uint32_t{header[27]};
    return key;
}

// Autocommit being on means no transaction is open, so this scope opens one; otherwise it joins
// the caller's and leaves its end to the caller. If BEGIN fails, ownership is dropped and the
// destructor commits nothing.
ReadScope::ReadScope(Connection& conn) : conn_(conn), own_(sqlite3_get_autocommit(conn.handle()) != 0) {
    if (own_) own_ = conn_.exec("BEGIN").has_value();
}

ReadScope::~ReadScope() {
    if (own_) (void)conn_.exec("COMMIT");
}

}  // namespace detail

namespace {

// All stored vectors of one length. The three arrays run in step: row i has rowids[i], norms[i]
// and the dims floats from data[i * dims].
struct Group {
    std::size_t dims = 0;
    std::vector<std::int64_t> rowids;  // in the table's order
    std::vector<float> norms;
    std::vector<float> data;  // rowids.size() x dims, row-major
};

// Constant once shared: a search holds its own reference, so the matrix stays alive for it even if
// the cache lets go.
struct Snapshot {
    std::vector<Group> groups;
    std::size_t bytes = 0;
};

// Built on first use and shared by all searches in the process, whichever connection they come
// through.
detail::StoreFileCache<std::shared_ptr<const Snapshot>>& snapshots() {
    static detail::StoreFileCache<std::shared_ptr<const Snapshot>> c;
    return c;
}

float norm_of(const float* v, std::size_t n) {
    float sum = 0.0F;
    for (std::size_t i = 0; i < n; ++i) sum += v[i] * v[i];
    return std::sqrt(sum);
}

AppError row_failure(std::string_view text) { return AppError::invalid(fmt::format("Row read failed: {}", text)); }

// Works on the statement's current row and returns the error, or nothing when the column holds an
// integer that fits 32 bits. The type is tested first because SQLite would otherwise convert other
// types silently.
std::optional<AppError> check_int32(sqlite3_stmt* stmt, int index) {
    if (sqlite3_column_type(stmt, index) != SQLITE_INTEGER) {
        return row_failure(
            fmt::format("Invalid column type at index: {}, name: {}", index, sqlite3_column_name(stmt, index)));
    }
    const auto value = sqlite3_column_int64(stmt, index);
    if (value < INT32_MIN || value > INT32_MAX) {
        return row_failure(fmt::format("Integral value out of range at index {}: {}", index, value));
    }
    return std::nullopt;
}

// Reads the whole table in one pass, sorting vectors into groups by length. The first bad row
// fails the load, so no partial snapshot reaches the cache.
Result<std::shared_ptr<const Snapshot>> load_snapshot(Connection& conn) {
    auto stmt = conn.prepare("SELECT rowid, chunk_index, embedding, dimensions FROM chunks");
    if (!stmt) return fail(detail::reword(stmt.error(), "Prepare search failed: "));
    auto snapshot = std::make_shared<Snapshot>();
    sqlite3_stmt* raw = stmt->handle();
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(detail::reword(more.error(), "Search query failed: "));
        if (!*more) break;
        // Columns 1 and 3 are checked but not kept; a vector's length is taken from its blob.
        if (auto bad = check_int32(raw, 1)) return fail(*bad);
        if (auto bad = check_int32(raw, 3)) return fail(*bad);
        if (sqlite3_column_type(raw, 2) != SQLITE_BLOB) {
            return fail(row_failure("Invalid column type at index: 2, name: embedding"));
        }
        // The blob is read in place; only its floats are copied, into the matrix.
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(raw, 2));
        // Four bytes per float, so a 1536-byte blob joins the group of length 384.
        const auto dims = static_cast<std::size_t>(sqlite3_column_bytes(raw, 2)) / 4;
        auto group = std::find_if(snapshot->groups.begin(), snapshot->groups.end(),
                                  [&](const Group& g) { return g.dims == dims; });
        if (group == snapshot->groups.end()) {
            snapshot->groups.push_back(Group{dims, {}, {}, {}});
            // Adding a group may move the others in memory, so the iterator is taken anew.
            group = std::prev(snapshot->groups.end());
        }
        const std::size_t at = group->data.size();
        group->data.resize(at + dims);
        // A blob need not be aligned for floats, hence the byte copy. SQLite returns a null
        // pointer for an empty blob, which must not reach memcpy.
        if (dims) std::memcpy(group->data.data() + at, bytes, dims * 4);
        if constexpr (std::endian::native == std::endian::big) {
            for (std::size_t i = at; i < at + dims; ++i) {
                group->data[i] = std::bit_cast<float>(std::byteswap(std::bit_cast<std::uint32_t>(group->data[i])));
            }
        }
        group->rowids.push_back(sqlite3_column_int64(raw, 0));
        group->norms.push_back(norm_of(group->data.data() + at, dims));
    }
    // Twelve bytes per row cover an 8-byte rowid and a 4-byte norm: one row of 384 floats counts
    // 1536 + 12 = 1548.
    for (const auto& g : snapshot->groups) snapshot->bytes += g.data.size() * 4 + g.rowids.size() * 12;
    return std::shared_ptr<const Snapshot>(std::move(snapshot));
}

// The order field is the row's position within its group, not its rowid; it breaks ties and leads
// back to the rowid.
struct Scored {
    float score;
    std::size_t order;
};

// Better first: higher score, then earlier in the table. A score that is not a
// number ranks below every other.
bool better(const Scored& a, const Scored& b) {
    // A plain comparison with NaN is false both ways, which would break the strict ordering that
    // the heap and the sort rely on.
    const bool a_nan = std::isnan(a.score);
    const bool b_nan = std::isnan(b.score);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.score != b.score) return a.score > b.score;
    return a.order < b.order;
}

// Computes all dot products in one matrix product, then keeps the best k in a bounded heap. The
// query must have exactly the group's length, since it is mapped with that size, and k must be at
// least 1, since a full heap's top is read.
std::vector<Scored> top_k(const Group& group, std::span<const float> query, std::size_t k) {
    const auto n = static_cast<Eigen::Index>(group.rowids.size());
    const auto d = static_cast<Eigen::Index>(group.dims);
    using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const Eigen::Map<const Matrix> vectors(group.data.data(), n, d);
    const Eigen::Map<const Eigen::VectorXf> q(query.data(), d);
    const Eigen::VectorXf dots = vectors * q;
    const float query_norm = norm_of(query.data(), query.size());

    std::vector<Scored> heap;  // the k best so far, worst on top
    // Bounded by the row count, so a huge k does not reserve a huge buffer.
    heap.reserve(std::min<std::size_t>(k, group.rowids.size()) + 1);
    for (Eigen::Index i = 0; i < n; ++i) {
        const float denominator = group.norms[static_cast<std::size_t>(i)] * query_norm;
        // Stored (3,4) against query (6,8) gives 50 / (5 * 10) = 1. A zero vector on either side
        // scores 0 instead of dividing by zero.
        const Scored s{denominator == 0.0F ? 0.0F : dots[i] / denominator, static_cast<std::size_t>(i)};
        if (heap.size() < k) {
            heap.push_back(s);
            std::push_heap(heap.begin(), heap.end(), better);
        } else if (better(s, heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), better);
            heap.back() = s;
            std::push_heap(heap.begin(), heap.end(), better);
        }
    }
    // The heap only guarantees its top, so a final sort puts the best first.
    std::sort(heap.begin(), heap.end(), better);
    return heap;
}

// Fetches the full row behind one scored position. Each column is checked before the hit is
// filled, so a failure returns an error and no half-built hit.
Result<ChunkHit> read_hit(Connection& conn, std::int64_t rowid, float score) {
    auto stmt = conn.prepare_cached(
        "SELECT source_path, chunk_index, content, metadata_json, collection FROM chunks WHERE rowid = ?1");
    if (!stmt) return fail(detail::reword(stmt.error(), "Prepare search failed: "));
    if (auto bound = stmt->bind_all(rowid); !bound) return fail(detail::reword(bound.error(), "Search query failed: "));
    auto more = stmt->step();
    if (!more) return fail(detail::reword(more.error(), "Search query failed: "));
    if (!*more) return fail(row_failure("the row went away during the search"));
    const auto row = stmt->row();
    ChunkHit hit;
    auto source = row.required_text(0);
    if (!source) return fail(detail::reword(source.error(), "Row read failed: "));
    auto index = row.required_int32(1);
    if (!index) return fail(detail::reword(index.error(), "Row read failed: "));
    auto content = row.required_text(2);
    if (!content) return fail(detail::reword(content.error(), "Row read failed: "));
    auto metadata = row.required_text(3);
    if (!metadata) return fail(detail::reword(metadata.error(), "Row read failed: "));
    auto collection = row.required_text(4);
    if (!collection) return fail(detail::reword(collection.error(), "Row read failed: "));
    hit.source_path = std::move(*source);
    hit.chunk_index = *index;
    hit.content = std::move(*content);
    hit.metadata = json::parse(*metadata, nullptr, false);
    // Metadata that does not parse becomes null and does not fail the search.
    if (hit.metadata.is_discarded()) hit.metadata = nullptr;
    hit.collection = std::move(*collection);
    hit.score = score;
    return hit;
}

}  // namespace

// Takes the matrix from the cache or the table, ranks the group matching the query's length, then
// reads the winning rows. The scope comes first and so ends last, holding one transaction over all
// these steps: the key describes the same state as the matrix, and the rowids still point at the
// scored rows.
Result<std::vector<ChunkHit>> search_chunks(Connection& conn, std::span<const float> query, std::size_t k) {
    detail::ReadScope scope(conn);
    // The first read takes the shared lock; from here the file cannot change.
    if (auto probe = conn.prepare_cached("SELECT 1 FROM chunks LIMIT 1"); !probe) {
        return fail(detail::reword(probe.error(), "Prepare search failed: "));
    } else if (auto stepped = probe->step(); !stepped) {
        return fail(detail::reword(stepped.error(), "Search query failed: "));
    }
    // Inside a caller's transaction its own writes are not in the file yet.
    const auto key = scope.owns() ? detail::store_file_key(conn) : std::nullopt;
    std::shared_ptr<const Snapshot> snapshot = key ? snapshots().find(*key).value_or(nullptr) : nullptr;
    if (!snapshot) {
        auto loaded = load_snapshot(conn);
        if (!loaded) return fail(loaded.error());
        snapshot = std::move(*loaded);
        // Stored under the key taken before the load; both belong to the same read transaction.
        if (key) snapshots().remember(*key, snapshot);
    }
    std::vector<ChunkHit> hits;
    // Tested after the load, so an unreadable table is reported even when no hits are asked for.
    if (k == 0 || query.empty()) return hits;
    const auto group = std::find_if(snapshot->groups.begin(), snapshot->groups.end(),
                                    [&](const Group& g) { return g.dims == query.size(); });
    // No stored vector has the query's length, which is an empty result and not an error.
    if (group == snapshot->groups.end()) return hits;
    for (const auto& best : top_k(*group, query, k)) {
        auto hit = read_hit(conn, group->rowids[best.order], best.score);
        if (!hit) return fail(hit.error());
        hits.push_back(std::move(*hit));
    }
    return hits;
}

}  // namespace tolvan::index
