#pragma once
// What the engine uses of the retrieval index: the passage record, the
// embeddings store with its statistics, metadata and similarity queries, and
// scene HTML as text. Until the index subsystem offers these through its own
// header, a minimal store of the same shape stands behind these names
// (index_standin.cpp); the engine calls nothing else of it.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"

namespace tolvan::engine::index_access {

struct ChunkHit {
    std::string source_path;
    std::int32_t chunk_index = 0;
    std::string content;
    json metadata;
    std::string collection;
    float score = 0.0F;
};

struct CollectionStats {
    std::string collection;
    std::uint64_t chunk_count = 0;
    std::uint64_t file_count = 0;
};

struct VectorStoreStats {
    std::uint64_t total_chunks = 0;
    std::uint64_t total_files = 0;
    std::vector<CollectionStats> collections;
};

class VectorStore {
public:
    struct Impl;
    explicit VectorStore(std::unique_ptr<Impl> impl);
    ~VectorStore();
    VectorStore(VectorStore&&) noexcept;
    VectorStore& operator=(VectorStore&&) noexcept;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

std::expected<VectorStore, std::string> open_vector_store(const std::filesystem::path& vectors_folder);
std::expected<VectorStoreStats, std::string> vector_store_stats(VectorStore& store);
std::expected<std::vector<ChunkHit>, std::string> query_chunks_by_metadata(VectorStore& store, std::string_view key,
                                                                           std::string_view value);
std::expected<std::vector<ChunkHit>, std::string> search_chunks(VectorStore& store, const std::vector<float>& query,
                                                                std::size_t k);
// Adds one passage (used by tests and benchmarks to fill a store).
std::expected<void, std::string> insert_chunk(VectorStore& store, const ChunkHit& chunk,
                                              const std::vector<float>& embedding);
// Many passages in one transaction.
std::expected<void, std::string> insert_chunks(VectorStore& store, const std::vector<ChunkHit>& chunks,
                                               const std::vector<float>& embedding);
std::string html_to_markdown(std::string_view html);

}  // namespace tolvan::engine::index_access
