#pragma once
// Helpers shared by the files of the index folder; not for other subsystems.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/index.hpp"
#include "providers/chat_provider.hpp"
#include "settings/settings.hpp"

namespace tolvan::index::detail {

inline constexpr std::string_view kLogTarget = "app_lib::commands_index";
inline constexpr std::string_view kEmbedderLogTarget = "app_lib::engine::builtin_embeddings";

// An Invalid error with `prefix` before the library's own text (the wrapper's
// "Database error: " prefix removed).
AppError reword(const AppError& error, std::string_view prefix);

// Compact JSON with every object's keys in ascending byte order, whatever
// order the value keeps them in.
std::string sorted_dump(const json& value);

// The vectors as the store keeps them: 4 bytes per component, little-endian.
std::string f32_vec_to_blob(const std::vector<float>& vector);
void f32_vec_to_blob(const std::vector<float>& vector, std::string& bytes);

// The statements of one document's write, in the store's column order.
inline constexpr std::string_view kInsertChunkSql =
    "INSERT OR REPLACE INTO chunks (id, collection, source_path, chunk_index, content, metadata_json, embedding, "
    "dimensions) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
inline constexpr std::string_view kUpsertStatusSql =
    "INSERT OR REPLACE INTO index_status (source_path, collection, content_hash, embedding_model, indexed_at, "
    "chunk_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// ---- reusing what was read from an unchanged store ----

// The identity of a store's main file and its change counter (bumped by every
// write transaction in the store's rollback-journal mode). Read while the
// caller holds a read lock; none when the file cannot tell a change, as under
// write-ahead logging.
struct StoreFileKey {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint32_t change_counter = 0;
    bool operator==(const StoreFileKey&) const = default;
};
std::optional<StoreFileKey> store_file_key(Connection& conn);

// What was read from the last few stores, each with the file state it was read
// from; a store's older entry gives way to its newer one.
template <class Value>
class StoreFileCache {
public:
    std::optional<Value> find(const StoreFileKey& key) {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == key) {
                entries_.splice(entries_.begin(), entries_, it);
                return it->second;
            }
        }
        return std::nullopt;
    }

    void remember(const StoreFileKey& key, Value value) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const auto& entry) { return entry.first.path == key.path; });
        entries_.emplace_front(key, std::move(value));
        while (entries_.size() > kEntries) entries_.pop_back();
    }

private:
    // A few stores at most are in use at a time (one per open project).
    static constexpr std::size_t kEntries = 3;
    std::mutex mutex_;
    std::list<std::pair<StoreFileKey, Value>> entries_;  // most recent first
};

// Holds a read transaction unless the caller already runs one, so a key and
// the rows read under it see one state.
class ReadScope {
public:
    explicit ReadScope(Connection& conn);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;
    // False inside a caller's transaction, whose own writes the file does not show yet.
    bool owns() const { return own_; }

private:
    Connection& conn_;
    bool own_;
};

// ---- indexing documents ----

// How much the resident heap may stay grown after an index run before the run
// hands its freed heap back to the system.
inline constexpr std::size_t kHeapKeptAfterRun = 8 << 20;

// Embeds a list of texts: the provider layer's embed_texts, or a stand-in in tests.
using EmbedFn = std::function<Result<std::vector<std::vector<float>>>(const std::vector<std::string>& texts)>;

// A document's text as its indexing uses it: the text's hash and its chunks,
// or the failure to cut them.
struct PreparedText {
    std::string hash;
    Result<std::vector<TextChunk>> chunks = std::vector<TextChunk>{};
};
// Converts (the editor's HTML) and cuts a text once; no chunks for a text
// without passages.
PreparedText prepare_text(std::string_view text, std::string_view source_path, std::uint32_t chunk_size,
                          std::uint32_t chunk_overlap);
std::size_t text_bytes(const std::vector<TextChunk>& chunks);

struct IndexDocument {
    std::filesystem::path vectors_dir;
    std::string source_path;
    std::string text;
    std::string collection;
    json metadata = json::object();
    std::uint32_t chunk_size = 1500;
    std::uint32_t chunk_overlap = 200;
    // The name recorded with the vectors (see recorded_model_name).
    std::string model_name;
    bool force = false;
    // Begins the failure text of a reply with the wrong number of vectors.
    std::string embed_error_prefix = "Embedding failed";
    // The text already hashed and cut by the caller, who read it; `text` is
    // then not used.
    std::optional<PreparedText> prepared;
};

struct IndexOutcome {
    enum class Kind { Unchanged, Indexed, Cleared };
    Kind kind = Kind::Unchanged;
    std::uint64_t chunks = 0;
};
json outcome_json(const IndexOutcome& outcome);

// "all-MiniLM-L6-v2" for the built-in embedder, otherwise the settings' model.
std::string recorded_model_name(const settings::Settings& settings);

// How much one embedding request may carry.
struct EmbedLimits {
    std::size_t texts = 64;
    std::size_t bytes = 256 * 1024;
};
EmbedLimits embed_limits(providers::EmbeddingProvider::Kind kind);

// Called before each statement of a batch's write and after its commit; a
// test stops the process there to see what a crash leaves.
using WriteProbe = std::function<void(std::string_view step)>;

// Indexes documents in batches on one store connection: each document's
// unchanged test and chunking when it is added, the chunks of several
// documents in one embedding request, and all rows of a batch (each
// document's old chunks deleted, its new ones and its status row) in one
// transaction, so a stop anywhere leaves each document wholly old or wholly
// new. Outcomes are handed to `done` with the caller's tag.
class DocumentBatch {
public:
    using Done = std::function<void(std::size_t tag, Result<IndexOutcome> outcome)>;
    DocumentBatch(Connection& store, EmbedFn embed, EmbedLimits limits, Done done, WriteProbe probe = {});
    DocumentBatch(const DocumentBatch&) = delete;
    DocumentBatch& operator=(const DocumentBatch&) = delete;
    ~DocumentBatch();

    void add(std::size_t tag, IndexDocument document);
    // Embeds and writes everything that is waiting.
    void flush();

private:
    struct Pending;
    // Sends the requests of the documents not yet embedded; they then wait for a write.
    void embed_pending();
    // Writes the embedded documents and hands their outcomes on.
    void write_embedded();
    Result<void> embed(std::span<Pending> documents);
    Result<void> write();
    void step(std::string_view name);

    Connection& store_;
    EmbedFn embed_;
    EmbedLimits limits_;
    Done done_;
    WriteProbe probe_;
    std::vector<Pending> pending_;  // not embedded yet
    std::size_t texts_ = 0;
    std::size_t bytes_ = 0;
    std::vector<Pending> embedded_;  // embedded, not written yet
    std::size_t embedded_texts_ = 0;
    std::size_t embedded_bytes_ = 0;
    std::chrono::steady_clock::time_point last_write_;
};

// One document on a store connection of its own.
Result<IndexOutcome> index_document(const IndexDocument& document, const EmbedFn& embed, EmbedLimits limits = {});

// Whether a document's text gives any chunk: not for white space, nor for
// HTML without text (an empty paragraph).
bool has_passages(std::string_view text);

// Whether the store already holds this text (by its hash) under this model:
// a status row that matches, with exactly the chunk rows it counts.
Result<bool> already_indexed(Connection& store, std::string_view source_path, std::string_view hash,
                             std::string_view model);

// Whether the store holds exactly the chunk rows the status row counts; a row
// without them (left by an interrupted write of an older version) means the
// document is not indexed.
bool holds_its_chunks(Connection& store, const IndexStatusRow& row);

// Deletes the chunk and status rows of the given sources in one transaction.
Result<void> clear_sources(Connection& store, const std::vector<std::string>& source_paths);

// The current UTC time as RFC 3339 with "+00:00".
std::string rfc3339_now();

}  // namespace tolvan::index::detail
