// Brings one document into the store: the unchanged test, conversion,
// chunking, one embedding request, and the replacement of its rows.

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

#include "index/index_internal.hpp"
#include "util/uuid.hpp"

namespace tolvan::index::detail {

namespace {

bool matches(const std::optional<IndexStatusRow>& row, std::string_view hash, std::string_view model) {
    return row && row->content_hash == hash && row->embedding_model == model;
}

Result<bool> already_indexed(const IndexDocument& doc, std::string_view hash) {
    auto conn = open_vector_store(doc.vectors_dir);
    if (!conn) return fail(conn.error());
    auto row = read_index_status(*conn, doc.source_path);
    if (!row) return fail(row.error());
    return matches(*row, hash, doc.model_name);
}

Result<std::vector<TextChunk>> guarded_chunks(const IndexDocument& doc) {
    const bool is_html = doc.text.find("<p>") != std::string::npos || doc.text.find("<h1>") != std::string::npos ||
                         doc.text.find("<h2>") != std::string::npos;
    try {
        return chunk_text(is_html ? html_to_markdown(doc.text) : doc.text, doc.chunk_size, doc.chunk_overlap);
    } catch (const std::exception& e) {
        const std::string what = e.what();
        return fail(AppError::invalid(
            fmt::format("Chunking failed for {}: {}", doc.source_path, what.empty() ? "unknown error" : what)));
    } catch (...) {
        return fail(AppError::invalid(fmt::format("Chunking failed for {}: unknown error", doc.source_path)));
    }
}

Result<void> write_rows(Connection& conn, const IndexDocument& doc, const std::vector<TextChunk>& chunks,
                        const std::vector<std::vector<float>>& vectors, std::string_view hash) {
    if (auto gone = delete_chunks_for_source(conn, doc.source_path); !gone) return fail(gone.error());
    auto transaction = conn.transaction();
    if (!transaction) return fail(reword(transaction.error(), "Transaction failed: "));
    auto insert = conn.prepare(kInsertChunkSql);
    if (!insert) return fail(reword(insert.error(), "Prepare failed: "));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        json metadata = doc.metadata.is_object() ? doc.metadata : json::object();
        if (chunks[i].heading) metadata["heading"] = *chunks[i].heading;
        const std::string blob = f32_vec_to_blob(vectors[i]);
        const store::Blob bytes{std::as_bytes(std::span(blob.data(), blob.size()))};
        auto inserted = insert->bind_all(new_uuid(), doc.collection, doc.source_path, static_cast<std::int64_t>(i),
                                         chunks[i].content, sorted_dump(metadata), bytes,
                                         static_cast<std::int64_t>(vectors[i].size()));
        if (inserted) {
            auto stepped = insert->step();
            if (!stepped) inserted = fail(stepped.error());
        }
        if (!inserted) return fail(reword(inserted.error(), "Insert chunk failed: "));
        if (auto reset = insert->reset(); !reset) return fail(reword(reset.error(), "Insert chunk failed: "));
    }
    if (auto committed = transaction->commit(); !committed) return fail(reword(committed.error(), "Commit failed: "));
    auto status = conn.execute(kUpsertStatusSql, doc.source_path, doc.collection, hash, doc.model_name, rfc3339_now(),
                               static_cast<std::int64_t>(chunks.size()));
    if (!status) return fail(reword(status.error(), "Upsert status failed: "));
    return {};
}

}  // namespace

std::string rfc3339_now() {
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}+00:00", now);
}

std::string recorded_model_name(const settings::Settings& settings) {
    if (settings.embedding_provider == settings::EmbeddingProviderType::BuiltIn) return std::string(kBuiltinModelName);
    return settings.embedding_model;
}

json outcome_json(const IndexOutcome& outcome) {
    json out = json::object();
    switch (outcome.kind) {
        case IndexOutcome::Kind::Indexed:
            out["type"] = "indexed";
            out["chunks"] = outcome.chunks;
            break;
        case IndexOutcome::Kind::Unchanged: out["type"] = "unchanged"; break;
        case IndexOutcome::Kind::Cleared: out["type"] = "cleared"; break;
    }
    return out;
}

Result<IndexOutcome> index_document(const IndexDocument& doc, const EmbedFn& embed) {
    const std::string hash = content_hash(doc.text);
    if (!doc.force) {
        auto unchanged = already_indexed(doc, hash);
        if (!unchanged) return fail(unchanged.error());
        if (*unchanged) return IndexOutcome{IndexOutcome::Kind::Unchanged, 0};
    }
    auto chunks = guarded_chunks(doc);
    if (!chunks) return fail(chunks.error());
    if (chunks->empty()) {
        auto conn = open_vector_store(doc.vectors_dir);
        if (!conn) return fail(conn.error());
        if (auto gone = delete_chunks_for_source(*conn, doc.source_path); !gone) return fail(gone.error());
        if (auto gone = delete_index_status_for_source(*conn, doc.source_path); !gone) return fail(gone.error());
        return IndexOutcome{IndexOutcome::Kind::Cleared, 0};
    }
    std::vector<std::string> texts;
    texts.reserve(chunks->size());
    for (const auto& chunk : *chunks) texts.push_back(chunk.content);
    auto vectors = embed(texts);
    if (!vectors) return fail(vectors.error());
    // Pairing chunks with a shorter or longer list would store passages under
    // another passage's vector, or drop passages silently.
    if (vectors->size() != chunks->size()) {
        return fail(AppError::invalid(fmt::format("{}: expected {} embedding vectors, the reply holds {}",
                                                  doc.embed_error_prefix, chunks->size(), vectors->size())));
    }
    auto conn = open_vector_store(doc.vectors_dir);
    if (!conn) return fail(conn.error());
    if (!doc.force) {
        // Another run may have finished the same text while this one waited.
        auto row = read_index_status(*conn, doc.source_path);
        if (!row) return fail(row.error());
        if (matches(*row, hash, doc.model_name)) return IndexOutcome{IndexOutcome::Kind::Unchanged, 0};
    }
    if (auto written = write_rows(*conn, doc, *chunks, *vectors, hash); !written) return fail(written.error());
    return IndexOutcome{IndexOutcome::Kind::Indexed, chunks->size()};
}

}  // namespace tolvan::index::detail
