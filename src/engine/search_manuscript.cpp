// The search_manuscript tool, answered by the turn itself from the project's
// embeddings store.

#include "engine/retrieval.hpp"
#include "engine/tools.hpp"
#include "engine/trace.hpp"
#include "index/index.hpp"
#include "providers/embeddings.hpp"

namespace tolvan::engine {

// Answers a search call by embedding the query, finding up to eight chunks for its vector and
// formatting them as text. The query and the folder are checked before the embedding request, so a
// call that cannot be answered costs no request. Each failure comes back as false with a message.
SearchAnswer answer_search_manuscript(const json& arguments, const std::optional<std::filesystem::path>& vectors_folder,
                                      const EmbeddingProvider& provider, const std::string& embedding_model,
                                      PipelineTrace& trace, std::function<bool()> stop) {
    std::string query;
    if (arguments.is_object()) {
        if (auto it = arguments.find("query"); it != arguments.end() && it->is_string()) query = it->get<std::string>();
    }
    if (query.empty()) return {false, "Missing required field: query"};
    if (!vectors_folder) return {false, "No vector index available. Index the project first."};
    auto vectors = providers::embed_texts({query}, provider, embedding_model, std::move(stop));
    if (!vectors) return {false, "Embedding failed: " + vectors.error().display()};
    if (vectors->empty()) return {false, "Embedding returned empty result"};
    auto store = index::open_vector_store(*vectors_folder);
    if (!store) return {false, "Vector store error: " + store.error().display()};
    // Vectors can be compared only within one model, so embedding_model has to be the one the
    // store was filled with.
    auto hits = index::search_chunks(*store, vectors->front(), 8);
    if (!hits) return {false, "Search failed: " + hits.error().display()};
    // Finding nothing counts as success, though no trace step is recorded.
    if (hits->empty()) return {true, "No relevant passages found."};
    std::vector<RetrievedChunk> chunks;
    for (auto& h : *hits) {
        chunks.push_back(
            {std::move(h.content), std::move(h.source_path), std::move(h.metadata), h.score, h.chunk_index});
    }
    record_trace_step(trace, "search_manuscript_tool", {{"query", query}, {"results", chunks.size()}});
    return {true, format_retrieved_chunks(chunks), chunks.size()};
}

}  // namespace tolvan::engine
