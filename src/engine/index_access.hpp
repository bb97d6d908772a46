#pragma once
// What the engine uses of the retrieval index: the passage record, the
// embeddings store with its statistics, metadata and similarity queries, and
// scene HTML as text, under the names and shapes of the index's own header.
// Until that header is on this branch, a minimal store of the same shape
// stands behind these names (index_standin.cpp); swapping means pointing
// these declarations at tolvan::index and deleting the stand-in.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"

namespace tolvan::engine::index_access {

struct ChunkHit {
    std::string source_path;
    std::int32_t chunk_index = 0;
    std::string content;
    json metadata;  // null when the stored text is not JSON
    std::string collection;
    float score = 0.0F;
};

struct CollectionStats {
    std::string collection;
    std::int64_t chunk_count = 0;
    std::int64_t file_count = 0;
};

struct VectorStoreStats {
    std::int64_t total_chunks = 0;
    std::int64_t total_files = 0;
    std::vector<CollectionStats> collections;
};

Result<Connection> open_vector_store(const std::filesystem::path& vectors_dir);
Result<VectorStoreStats> vector_store_stats(Connection& conn);
Result<std::vector<ChunkHit>> query_chunks_by_metadata(Connection& conn, std::string_view key, std::string_view value);
Result<std::vector<ChunkHit>> search_chunks(Connection& conn, std::span<const float> query, std::size_t k);
std::string html_to_markdown(std::string_view html);

// Fills a store (tests and benchmarks): the passages in one transaction, each
// with the same vector.
Result<void> insert_chunks(Connection& conn, const std::vector<ChunkHit>& chunks, const std::vector<float>& embedding);

}  // namespace tolvan::engine::index_access
