#pragma once
// The retrieval index: scene manuscripts turned into text, cut into
// heading-aware chunks, embedded, kept per project in vectors/embeddings.sqlite
// and found again by cosine similarity.
//
// Readers (the context engine, the chat turn) open the store with
// open_vector_store, run search_chunks / query_chunks_by_metadata /
// vector_store_stats on that connection and drop it. Only the index commands
// write the store.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command_table.hpp"
#include "store/sqlite.hpp"
#include "util/app_error.hpp"

namespace tolvan::index {

using store::Connection;

// The name the built-in embedder's vectors are recorded under.
inline constexpr std::string_view kBuiltinModelName = "all-MiniLM-L6-v2";

// ---- the embeddings store ----

// One stored passage. Scene chunks carry the metadata keys "scene_id",
// "scene_sort_order" (sort_order + 1), "chapter_id", "chapter_name",
// "chapter_type", "chapter_index" (1-based among the book's regular chapters,
// null for front matter), "book_id", "book_name", "book_index" (sort_order + 1),
// "doc_type" ("manuscript") and, under a heading, "heading".
struct ChunkHit {
    std::string source_path;  // the scene's manuscript path, "manuscripts/<id>.md"
    std::int32_t chunk_index = 0;
    std::string content;
    json metadata;           // null when the stored text is not JSON
    std::string collection;  // "book:<book id>"
    float score = 0.0F;      // cosine similarity; 1.0 from a metadata query
};

struct CollectionStats {
    std::string collection;
    std::int64_t chunk_count = 0;
    std::int64_t file_count = 0;
};

struct VectorStoreStats {
    std::int64_t total_chunks = 0;
    std::int64_t total_files = 0;
    std::vector<CollectionStats> collections;  // ordered by collection
};

struct IndexStatusRow {
    std::string source_path;
    std::string collection;
    std::string content_hash;
    std::string embedding_model;
    std::string indexed_at;
    std::int64_t chunk_count = 0;
};

void to_json(json& out, const CollectionStats& stats);
void to_json(json& out, const VectorStoreStats& stats);

// Creates the folder when missing, opens (or creates) embeddings.sqlite in it
// with a 5 s busy time-out and makes sure the schema exists.
Result<Connection> open_vector_store(const std::filesystem::path& vectors_dir);

// Nothing when the document has no status row (or the row cannot be read).
Result<std::optional<IndexStatusRow>> read_index_status(Connection& conn, std::string_view source_path);
Result<std::int64_t> delete_chunks_for_source(Connection& conn, std::string_view source_path);
Result<void> delete_index_status_for_source(Connection& conn, std::string_view source_path);

Result<VectorStoreStats> vector_store_stats(Connection& conn);

// Every chunk whose metadata member `key` equals `value` as text, ordered by
// source path and chunk index, each with score 1.0. The key must be a plain
// name ([A-Za-z_][A-Za-z0-9_]*).
Result<std::vector<ChunkHit>> query_chunks_by_metadata(Connection& conn, std::string_view key, std::string_view value);

// The k stored chunks most similar to `query` by cosine similarity, best
// first; equal scores keep the store's order. Chunks whose vector length
// differs from the query's (made by another model) are left out.
Result<std::vector<ChunkHit>> search_chunks(Connection& conn, std::span<const float> query, std::size_t k);

// Little-endian 32-bit floats; trailing bytes that fill no float are ignored.
std::vector<float> blob_to_f32_vec(std::span<const std::byte> bytes);

// ---- text ----

// Scene HTML (the editor's fragment) to plain Markdown-like text.
std::string html_to_markdown(std::string_view html);

struct TextChunk {
    std::string content;
    std::optional<std::string> heading;
};

// SipHash-1-3 (zero key) of the text's bytes and a final 0xFF, as 16 hex digits.
std::string content_hash(std::string_view text);

// Heading-aware chunks of at most `size` bytes where separators allow, each
// following chunk starting with an overlap tail of up to `overlap` bytes.
std::vector<TextChunk> chunk_text(std::string_view text, std::uint32_t size, std::uint32_t overlap);

// ---- the built-in sentence embedder ----

// One unit-length vector per text, computed on this thread by the built-in
// model (loaded on first use from the model folder the set-up step recorded,
// or from <app data>/models/all-minilm-l6-v2).
Result<std::vector<std::vector<float>>> builtin_embed_batch(const std::vector<std::string>& texts);

// Where the built-in model's three files are looked for and whether they are there.
struct BuiltinModelStatus {
    bool available = false;
    std::optional<std::filesystem::path> found_in;
    std::vector<std::filesystem::path> searched;
};
BuiltinModelStatus builtin_model_status();
void to_json(json& out, const BuiltinModelStatus& status);

// ---- hooks and commands ----

// Removes the chunks and status rows of the given manuscript paths from a
// project's store (scenes that were deleted). Never fails; a project without a
// store is left alone.
void forget_sources(const std::filesystem::path& working_dir, const std::vector<std::string>& source_paths);

// index_scene, index_book, index_project, get_index_status, get_builtin_model_status.
void register_commands(CommandTable& table);

}  // namespace tolvan::index
