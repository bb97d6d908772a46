// The retrieval plan of a turn: the scope the writer named or has open, the
// passages of that scope in reading order, else a similarity search with the
// router's phrases; and the passages written as reference material.

#include "engine/retrieval.hpp"

#include <algorithm>
#include <map>

#include "engine/context.hpp"
#include "engine/conversation.hpp"
#include "engine/number_words.hpp"
#include "engine/router.hpp"
#include "engine/text_helpers.hpp"
#include "engine/text_internal.hpp"
#include "engine/trace.hpp"
#include "index/index.hpp"
#include "manuscript/manuscript.hpp"
#include "manuscript/scene_html.hpp"
#include "providers/embeddings.hpp"
#include "settings/settings.hpp"
#include "store/database.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace tolvan::engine {

namespace {

// Keeps the order of first appearance; the linear search suits the short id lists of a scope.
void add_unique(std::vector<std::string>& list, const std::string& value) {
    if (std::ranges::find(list, value) == list.end()) list.push_back(value);
}

// None for metadata that is not an object, for a missing key and for a value of another type, so a
// number stored as text, such as "3", is not read.
std::optional<std::int64_t> json_int(const json& metadata, const char* key) {
    if (!metadata.is_object()) return std::nullopt;
    auto it = metadata.find(key);
    if (it == metadata.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    }
    return std::nullopt;
}

// A missing key, a value that is not text and an empty text all come back as an empty string,
// which callers treat as "not known".
std::string json_text(const json& metadata, const char* key) {
    if (!metadata.is_object()) return {};
    auto it = metadata.find(key);
    return it != metadata.end() && it->is_string() ? it->get<std::string>() : std::string();
}

RetrievedChunk to_chunk(index::ChunkHit hit) {
    return {std::move(hit.content), std::move(hit.source_path), std::move(hit.metadata), hit.score, hit.chunk_index};
}

// The sort is stable, so passages with equal keys stay in the order they were found.
void sort_narrative(std::vector<RetrievedChunk>& chunks) {
    std::ranges::stable_sort(chunks, {}, [](const RetrievedChunk& c) { return chunk_narrative_sort_key(c); });
}

struct RetrievalFailure {
    std::string text;
};

// The message with "@Name" written as the name and stray "@" before words removed.
std::string query_from_message(std::string_view message, std::vector<std::string> mentions) {
    std::ranges::stable_sort(mentions, [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string q(message);
    for (const auto& name : mentions) {
        const auto tagged = "@" + name;
        // The search resumes behind the name just written, so replaced text is not scanned again:
        // "ask @Mara" becomes "ask Mara" and goes on after the last letter.
        for (auto p = q.find(tagged); p != std::string::npos; p = q.find(tagged, p + name.size())) {
            q.replace(p, tagged.size(), name);
        }
    }
    std::string out;
    for (std::size_t i = 0; i < q.size(); ++i) {
        // An "@" is dropped only when a letter, digit or underscore follows. One before a space or
        // at the end of the text stays. The next character is decoded as UTF-8, so an accented
        // letter counts as a letter too.
        if (q[i] == '@' && i + 1 < q.size()) {
            auto [cp, n] = decode_utf8(q, i + 1);
            if (text::is_alnum(cp) || cp == U'_') continue;
        }
        out.push_back(q[i]);
    }
    auto trimmed = std::string(trim(out));
    // If nothing but blanks is left, the original message is used, so the cleaning itself never
    // turns a message into an empty query.
    return trimmed.empty() ? std::string(message) : trimmed;
}

}  // namespace

// Orders by book, chapter, scene and then position within the source. A missing index counts as 0,
// so passages without metadata come ahead of those with positive indexes.
std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t> chunk_narrative_sort_key(
    const RetrievedChunk& chunk) {
    return {json_int(chunk.metadata, "book_index").value_or(0), json_int(chunk.metadata, "chapter_index").value_or(0),
            json_int(chunk.metadata, "scene_sort_order").value_or(0), chunk.chunk_index};
}

// Writes each passage under a heading built from its metadata, for example: ## Book 1: "Dawn",
// Chapter 3: "The Gate", Scene 2. The indexes are printed as stored, and a part whose metadata is
// missing is left out of the heading.
std::string format_retrieved_chunks(const std::vector<RetrievedChunk>& chunks) {
    std::vector<std::string> entries;
    for (const auto& c : chunks) {
        auto body = manuscript::looks_like_scene_html(c.content) ? index::html_to_markdown(c.content) : c.content;
        const auto chapter = json_text(c.metadata, "chapter_name");
        // Without a chapter name there is no heading at all, even if a book name is known.
        if (chapter.empty()) {
            entries.push_back(std::move(body));
            continue;
        }
        std::vector<std::string> parts;
        if (const auto book = json_text(c.metadata, "book_name"); !book.empty()) {
            const auto index = json_int(c.metadata, "book_index");
            parts.push_back(index ? fmt::format("Book {}: \"{}\"", *index, book) : fmt::format("Book: \"{}\"", book));
        }
        // Front matter is labelled by kind, so neither its chapter name nor its index is shown.
        if (json_text(c.metadata, "chapter_type") == "front_matter") {
            parts.emplace_back("Book Pages");
        } else {
            const auto index = json_int(c.metadata, "chapter_index");
            parts.push_back(index ? fmt::format("Chapter {}: \"{}\"", *index, chapter)
                                  : fmt::format("Chapter: \"{}\"", chapter));
        }
        if (auto scene = json_int(c.metadata, "scene_sort_order")) parts.push_back(fmt::format("Scene {}", *scene));
        entries.push_back("## " + text::join(parts, ", ") + "\n\n" + body);
    }
    // apply_size_guard looks for this exact separator to cut between passages, so it cannot be
    // changed here alone.
    return text::join(entries, "\n\n---\n\n");
}

// Looks up each reference by its level and collects the ids without duplicates. A reference that
// matches nothing, or has an unknown level, adds nothing and is no error; only a failed query is.
// The caller can therefore get an empty scope back.
Result<RetrievalScope> resolve_structural_refs(Connection& conn, const std::vector<StructuralRef>& refs,
                                               const std::optional<std::string>& editor_book_id) {
    auto books = manuscript::query_all_books(conn);
    if (!books) return fail(books.error());
    auto chapters = manuscript::query_all_chapters(conn);
    if (!chapters) return fail(chapters.error());
    RetrievalScope scope;
    // Loaded at the first scene reference and kept for the later ones, so turns that name only
    // books or chapters do not read the scenes.
    std::optional<std::vector<OutlineSceneRow>> scenes;
    for (const auto& ref : refs) {
        const auto level = text::lower(ref.level);
        const auto identifier = std::string(trim(ref.identifier));
        const auto needle = text::lower(identifier);
        // An identifier that reads as a number is compared by position, otherwise as a
        // case-insensitive part of the name.
        const auto n = parse_number_or_word(identifier);
        auto name_has = [&](const std::string& field) { return text::contains(text::lower(field), needle); };
        if (level == "scene") {
            if (!scenes) {
                auto rows = list_outline_scenes(conn);
                if (!rows) return fail(rows.error());
                scenes = std::move(*rows);
            }
            for (const auto& s : *scenes) {
                // sort_order counts from 0 while the writer counts from 1, so "scene 3" looks for
                // sort_order 2. Scenes are matched by synopsis when no number was given.
                if (n ? s.sort_order + 1 == *n : name_has(s.synopsis)) add_unique(scope.scene_ids, s.id);
            }
        } else if (level == "book") {
            for (const auto& b : *books) {
                if (n ? b.sort_order + 1 == *n : name_has(b.name)) add_unique(scope.book_ids, b.id);
            }
        } else if (level == "chapter") {
            // Regular chapters are numbered as everywhere else: the Book Pages
            // chapter is not chapter 1.
            std::map<std::string, int> numbers;
            // Holds a running count for each book, so numbering starts again at 1 in every book.
            // The numbers follow the order of the chapter list: for Book Pages, "Dawn" and "Dusk",
            // "Dawn" is 1 and "Dusk" is 2.
            std::map<std::string, int> next;
            for (const auto& c : *chapters) {
                if (c.chapter_type != "front_matter") numbers[c.id] = ++next[c.book_id];
            }
            auto matches = [&](const manuscript::Chapter& c) {
                // A front matter chapter has no entry in numbers, so it cannot be reached by
                // number but can still be found by name.
                if (n) {
                    auto it = numbers.find(c.id);
                    return it != numbers.end() && it->second == *n;
                }
                return name_has(c.name);
            };
            std::vector<const manuscript::Chapter*> found;
            // The open book is tried first. With book two open, "chapter 3" means its third
            // chapter and not the third chapter of each book.
            if (editor_book_id) {
                for (const auto& c : *chapters) {
                    if (c.book_id == *editor_book_id && matches(c)) found.push_back(&c);
                }
            }
            // Without an open book, or when it has no such chapter, the whole project is searched
            // and several books may each contribute a match.
            if (found.empty()) {
                for (const auto& c : *chapters) {
                    if (matches(c)) found.push_back(&c);
                }
            }
            for (const auto* c : found) {
                // Names are added only together with a new id, so chapter_ids and chapter_names
                // keep the same length and order. Testing the name instead would lose a second
                // chapter with the same title.
                if (std::ranges::find(scope.chapter_ids, c->id) != scope.chapter_ids.end()) continue;
                scope.chapter_ids.push_back(c->id);
                scope.chapter_names.push_back(c->name);
                add_unique(scope.book_ids, c->book_id);
            }
        }
    }
    return scope;
}

// An open scene decides the scope, and its chapter and book are then taken from the database, not
// from editor_book_id. The book passed in is used only when no scene is open.
Result<RetrievalScope> resolve_editor_scope(Connection& conn, const std::optional<std::string>& editor_book_id,
                                            const std::optional<std::string>& editor_scene_id) {
    RetrievalScope scope;
    if (!editor_scene_id) {
        if (editor_book_id) scope.book_ids.push_back(*editor_book_id);
        return scope;
    }
    // Added before the lookup, so a scene whose row is deleted or not found still leaves its id in
    // the scope, without a chapter or book.
    scope.scene_ids.push_back(*editor_scene_id);
    // The live scene and its chapter by their keys: a turn costs the same in a
    // long series as in a single book. A chapter counts only while its book is
    // there, as in the full chapter list.
    struct Place {
        std::string chapter_id;
        std::string chapter_name;
        std::string book_id;
    };
    auto place = conn.query_optional(
        "SELECT c.id, c.name, c.book_id FROM scenes s JOIN chapters c ON c.id = s.chapter_id "
        "JOIN books b ON b.id = c.book_id WHERE s.id = ?1 AND s.deleted_at IS NULL",
        [](const store::Row& row) {
            return Place{row.text(0), row.text(1), row.text(2)};
        },
        *editor_scene_id);
    // Two layers are tested here: the outer one is a failed query and is passed on, the inner one
    // is a query that found no row and is not an error.
    if (!place) return fail(place.error());
    if (*place) {
        scope.chapter_ids.push_back(std::move((*place)->chapter_id));
        scope.chapter_names.push_back(std::move((*place)->chapter_name));
        scope.book_ids.push_back(std::move((*place)->book_id));
    }
    return scope;
}

namespace {

// Finds the part of the project this turn is about. Failures to open the database or resolve the
// scope give none, and the turn goes on without one. in.decision must be set.
std::optional<RetrievalScope> turn_scope(const RetrievalInputs& in, PipelineTrace& trace) {
    const auto log = logging::get("app_lib::commands_chat");
    const auto& decision = *in.decision;
    if (in.project_id.empty()) return std::nullopt;
    if (decision.structural_refs.empty() && !in.editor_book_id && !in.editor_scene_id) return std::nullopt;
    // Declared outside the block so that a connection opened here outlives the reference taken
    // below. A connection lent by the caller is used as it is.
    std::optional<Connection> own;
    if (!in.project_db) {
        auto opened = store::open_project_db_by_id(in.project_id);
        if (!opened) return std::nullopt;
        own = std::move(*opened);
    }
    Connection& conn = in.project_db ? *in.project_db : *own;
    // What the writer named wins over what is open in the editor. The result is returned even when
    // it is empty, so a reference that matches nothing does not fall back to the open scene.
    if (!decision.structural_refs.empty()) {
        auto scope = resolve_structural_refs(conn, decision.structural_refs, in.editor_book_id);
        if (!scope) {
            log->warn("Structural ref resolution failed: {}", scope.error().display());
            return std::nullopt;
        }
        record_trace_step(trace, "structural_refs_resolved",
                          {{"book_ids", scope->book_ids},
                           {"chapter_ids", scope->chapter_ids},
                           {"scene_ids", scope->scene_ids},
                           {"scoped_by_editor_book", in.editor_book_id.has_value()}});
        return std::move(*scope);
    }
    auto scope = resolve_editor_scope(conn, in.editor_book_id, in.editor_scene_id);
    if (!scope) {
        log->warn("Implicit scope resolution failed: {}", scope.error().display());
        return std::nullopt;
    }
    if (scope->book_ids.empty() && scope->chapter_ids.empty() && scope->scene_ids.empty()) return std::nullopt;
    record_trace_step(trace, "implicit_editor_scope",
                      {{"book_ids", scope->book_ids},
                       {"chapter_ids", scope->chapter_ids},
                       {"chapter_names", scope->chapter_names},
                       {"scene_ids", scope->scene_ids},
                       {"editor_book_id", in.editor_book_id ? json(*in.editor_book_id) : json(nullptr)},
                       {"editor_scene_id", in.editor_scene_id ? json(*in.editor_scene_id) : json(nullptr)}});
    return std::move(*scope);
}

// Searches the index by meaning, using the router's phrases or, without any, the cleaned message.
// A failure in embedding, opening the store or a single search ends the whole search with its
// error text.
std::expected<std::vector<RetrievedChunk>, std::string> similarity_search(const RetrievalInputs& in,
                                                                          PipelineTrace& trace) {
    const auto& decision = *in.decision;
    std::vector<std::string> queries;
    if (!decision.search_queries.empty()) {
        queries = decision.search_queries;
        record_trace_step(trace, "retrieval_queries", {{"queries", queries}, {"source", "router"}});
    } else {
        queries.push_back(query_from_message(in.message, in.mentions));
        record_trace_step(trace, "retrieval_queries", {{"queries", queries}, {"source", "fallback"}});
    }
    // All phrases are embedded in one call, and vector i belongs to phrase i; the loop below stops
    // at the shorter of the two lists.
    auto vectors = providers::embed_texts(queries, *in.embedding_provider, in.settings->embedding_model, in.cancelled);
    if (!vectors) return std::unexpected(vectors.error().display());
    auto store = index::open_vector_store(*in.vectors_folder);
    if (!store) return std::unexpected(store.error().display());
    const std::size_t k = in.settings->retrieval_k;
    std::vector<index::ChunkHit> merged;
    for (std::size_t i = 0; i < queries.size() && i < vectors->size(); ++i) {
        auto hits = index::search_chunks(*store, (*vectors)[i], k);
        if (!hits) return std::unexpected(hits.error().display());
        record_trace_step_value(trace, fmt::format("semantic_retrieval_{}", i),
                                {{"chunks_returned", hits->size()}, {"query", std::string(cut_utf8(queries[i], 80))}});
        for (auto& hit : *hits) {
            // Several phrases often find the same source. One hit is kept for each source_path,
            // the best scoring: hits of 0.71 and 0.84 from one scene leave only the 0.84 one.
            auto same = std::ranges::find(merged, hit.source_path, &index::ChunkHit::source_path);
            if (same == merged.end()) {
                merged.push_back(std::move(hit));
            } else if (hit.score > same->score) {
                *same = std::move(hit);
            }
        }
    }
    // The order of the next steps matters: by score first, so that the cut to k keeps the best
    // hits of all phrases, and only then into reading order. With k at 5, three phrases can bring
    // 15 hits, of which at most 5 remain.
    std::ranges::stable_sort(merged, [](const auto& a, const auto& b) { return a.score > b.score; });
    if (merged.size() > k) merged.resize(k);
    std::vector<RetrievedChunk> chunks;
    for (auto& hit : merged) chunks.push_back(to_chunk(std::move(hit)));
    sort_narrative(chunks);
    return chunks;
}

// Prefers passages taken by id and turns to the similarity search when there are none. A scope
// that holds only books has no id lookup here and goes straight to that search, which is not
// limited to those books.
std::expected<std::vector<RetrievedChunk>, std::string> retrieve(const RetrievalInputs& in, const RetrievalScope& scope,
                                                                 PipelineTrace& trace) {
    auto store = index::open_vector_store(*in.vectors_folder);
    if (!store) return std::unexpected(store.error().display());
    // The store's figures serve the trace only, so failing to read them does not stop the
    // retrieval.
    if (auto stats = index::vector_store_stats(*store)) {
        json collections = json::array();
        for (const auto& c : stats->collections) {
            collections.push_back({{"chunks", c.chunk_count}, {"name", c.collection}});
        }
        record_trace_step(trace, "vector_db_info",
                          {{"collections", std::move(collections)}, {"total_chunks", stats->total_chunks}});
    }
    // Scenes are narrower than chapters, so chapter ids are not looked up when scene ids are
    // present, as with an open scene whose chapter is also in the scope.
    const bool by_scene = !scope.scene_ids.empty();
    if (by_scene || !scope.chapter_ids.empty()) {
        const std::string key = by_scene ? "scene_id" : "chapter_id";
        const auto& ids = by_scene ? scope.scene_ids : scope.chapter_ids;
        std::vector<index::ChunkHit> found;
        for (const auto& id : ids) {
            auto hits = index::query_chunks_by_metadata(*store, key, id);
            if (!hits) return std::unexpected(hits.error().display());
            std::ranges::move(*hits, std::back_inserter(found));
        }
        record_trace_step(trace, "metadata_retrieval", {{"field", key}, {"ids", ids}, {"total_chunks", found.size()}});
        // Second attempt by chapter name, for an index whose stored ids no longer match the
        // project. It also runs after a miss on scene ids if the scope knows the chapter, and then
        // brings in passages of the whole chapter.
        if (found.empty() && !scope.chapter_names.empty()) {
            record_trace_step(trace, "metadata_id_miss",
                              "Chapter IDs not found in index — trying chapter_name match (index may need rebuilding)");
            for (const auto& name : scope.chapter_names) {
                auto hits = index::query_chunks_by_metadata(*store, "chapter_name", name);
                if (!hits) return std::unexpected(hits.error().display());
                std::ranges::move(*hits, std::back_inserter(found));
            }
            if (!found.empty()) {
                record_trace_step(trace, "metadata_name_match",
                                  {{"chapter_names", scope.chapter_names}, {"chunks_found", found.size()}});
            }
        }
        // Every passage found by id or name is returned: retrieval_k does not apply, and the
        // router's search phrases are not used.
        if (!found.empty()) {
            record_trace_step(trace, "metadata_result",
                              {{"action", "returning all scoped chunks in narrative order"}, {"count", found.size()}});
            std::vector<RetrievedChunk> chunks;
            for (auto& hit : found) chunks.push_back(to_chunk(std::move(hit)));
            sort_narrative(chunks);
            return chunks;
        }
        record_trace_step(
            trace, "metadata_fallback",
            "No chunks found for this chapter — index may need rebuilding. Falling back to semantic search.");
    }
    return similarity_search(in, trace);
}

}  // namespace

// Runs the retrieval of a turn and returns an empty list when it is skipped or fails, so the
// answer can still be written without reference material. in.decision must be set; the embedding
// provider and settings are needed once the similarity search is reached.
std::vector<RetrievedChunk> gather_reference_material(const RetrievalInputs& in, PipelineTrace& trace,
                                                      const ChatEventSink& events) {
    const auto& decision = *in.decision;
    const auto scope = turn_scope(in, trace);
    // The scope is worked out and handed back before the early returns below, so the caller gets
    // it for write actions and skipped retrievals too. An unresolved scope arrives as an empty
    // one.
    if (in.resolved_scope) *in.resolved_scope = scope.value_or(RetrievalScope{});
    if (decision.write_action) {
        record_trace_step(trace, "retrieval_skipped", {{"reason", "write_action"}});
        return {};
    }
    // An open book or scene alone does not start a retrieval; the router must have given search
    // phrases or references.
    if (decision.search_queries.empty() && decision.structural_refs.empty()) {
        record_trace_step(trace, "retrieval_skipped", {{"reason", "no_queries_no_scope"}});
        return {};
    }
    // Without a vectors folder there is nothing to search, and the turn continues with neither a
    // status event nor a trace step.
    if (!in.vectors_folder) return {};
    if (events) events("status", "Retrieving context...");
    record_trace_step(trace, "retriever", {{"status", "Retrieving context..."}});
    auto chunks = retrieve(in, scope.value_or(RetrievalScope{}), trace);
    // The error goes to the log and the trace, not to the caller, who sees only an empty list.
    if (!chunks) {
        logging::get("app_lib::commands_chat")
            ->warn("Retrieval failed, continuing without context: {}", chunks.error());
        record_trace_step(trace, "retrieval_error", {{"error", chunks.error()}});
        return {};
    }
    sort_narrative(*chunks);
    record_trace_step(trace, "retriever_result", {{"chunks", chunks->size()}});
    return std::move(*chunks);
}

}  // namespace tolvan::engine
