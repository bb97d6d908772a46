#pragma once
// Retrieval: the passages of the manuscript a turn sends as reference
// material, by structure (books, chapters, scenes) or by meaning (the vector
// index).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/conversation.hpp"
#include "engine/router.hpp"
#include "engine/trace.hpp"
#include "providers/chat_provider.hpp"
#include "store/sqlite.hpp"
#include "util/json.hpp"

namespace tolvan::settings {
struct Settings;
}

namespace tolvan::engine {

using providers::EmbeddingProvider;
using settings::Settings;
using store::Connection;

struct RetrievalScope {
    std::vector<std::string> book_ids;
    std::vector<std::string> chapter_ids;
    std::vector<std::string> chapter_names;
    std::vector<std::string> scene_ids;
};

struct RetrievedChunk {
    std::string content;
    std::string source_path;
    json metadata;
    float score = 0.0F;
    std::int32_t chunk_index = 0;
};

Result<RetrievalScope> resolve_structural_refs(Connection& conn, const std::vector<StructuralRef>& refs,
                                               const std::optional<std::string>& editor_book_id);
Result<RetrievalScope> resolve_editor_scope(Connection& conn, const std::optional<std::string>& editor_book_id,
                                            const std::optional<std::string>& editor_scene_id);
std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t> chunk_narrative_sort_key(
    const RetrievedChunk& chunk);
// Passages as "## Book 1: \"B\", Chapter 2: \"C\", Scene 3\n\n{body}" joined by "\n\n---\n\n".
std::string format_retrieved_chunks(const std::vector<RetrievedChunk>& chunks);

struct RetrievalInputs {
    const RouterDecision* decision = nullptr;
    std::string message;
    std::vector<std::string> mentions;
    std::string project_id;
    std::optional<std::string> editor_book_id;
    std::optional<std::string> editor_scene_id;
    const Settings* settings = nullptr;
    const EmbeddingProvider* embedding_provider = nullptr;
    // Absent when the turn has no project.
    std::optional<std::filesystem::path> vectors_folder;
    // The project database the turn already has open; opened here when absent.
    Connection* project_db = nullptr;
    // True once the turn is cancelled: ends the wait for the query vectors.
    std::function<bool()> cancelled;
    // When set, receives the scope resolved here (empty when there is none), so
    // that the turn's writes fall back on it without resolving it again.
    RetrievalScope* resolved_scope = nullptr;
};
// Never fails: a failure is logged and traced, and no passages are returned.
std::vector<RetrievedChunk> gather_reference_material(const RetrievalInputs& inputs, PipelineTrace& trace,
                                                      const ChatEventSink& events);

}  // namespace tolvan::engine
