// Brings documents into the store: the unchanged test, conversion, chunking,
// embedding requests that carry the chunks of several documents, and the
// replacement of each document's rows inside one transaction per batch.

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>

#include "index/index_internal.hpp"
#include "manuscript/scene_html.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace tolvan::index::detail {

namespace {

bool matches(const std::optional<IndexStatusRow>& row, std::string_view hash, std::string_view model) {
    return row && row->content_hash == hash && row->embedding_model == model;
}

// The editor's HTML as text; anything else as it stands.
std::string text_to_chunk(std::string_view text) {
    return manuscript::looks_like_scene_html(text) ? html_to_markdown(text) : std::string(text);
}

Result<std::vector<TextChunk>> guarded_chunks(std::string_view text, std::string_view source_path,
                                              std::uint32_t chunk_size, std::uint32_t chunk_overlap) {
    try {
        return chunk_text(text_to_chunk(text), chunk_size, chunk_overlap);
    } catch (const std::exception& e) {
        const std::string what = e.what();
        return fail(AppError::invalid(
            fmt::format("Chunking failed for {}: {}", source_path, what.empty() ? "unknown error" : what)));
    } catch (...) {
        return fail(AppError::invalid(fmt::format("Chunking failed for {}: unknown error", source_path)));
    }
}

}  // namespace

PreparedText prepare_text(std::string_view text, std::string_view source_path, std::uint32_t chunk_size,
                          std::uint32_t chunk_overlap) {
    PreparedText prepared{content_hash(text)};
    if (!trim(text).empty()) prepared.chunks = guarded_chunks(text, source_path, chunk_size, chunk_overlap);
    return prepared;
}

std::size_t text_bytes(const std::vector<TextChunk>& chunks) {
    std::size_t bytes = 0;
    for (const auto& c : chunks) bytes += c.content.size();
    return bytes;
}

// A status row without its chunks (left by an interrupted write of an older
// version) is indexed again.
Result<bool> already_indexed(Connection& store, std::string_view source_path, std::string_view hash,
                             std::string_view model) {
    auto row = read_index_status(store, source_path);
    if (!row) return fail(row.error());
    return matches(*row, hash, model) && holds_its_chunks(store, **row);
}

bool has_passages(std::string_view text) {
    if (trim(text).empty()) return false;
    try {
        return !trim(text_to_chunk(text)).empty();
    } catch (...) {
        // Chunking fails the same way, and that failure is counted there.
        return true;
    }
}

bool holds_its_chunks(Connection& store, const IndexStatusRow& row) {
    auto stored =
        store.query_value<std::int64_t>("SELECT COUNT(*) FROM chunks WHERE source_path = ?1", row.source_path);
    return stored && *stored == row.chunk_count;
}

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

EmbedLimits embed_limits(providers::EmbeddingProvider::Kind kind) {
    using Kind = providers::EmbeddingProvider::Kind;
    // OpenAI takes up to 2,048 inputs and 300,000 tokens a request; the byte
    // budget keeps under the tokens whatever the script. The built-in model
    // works in batches of 32.
    switch (kind) {
        case Kind::OpenAi: return {256, 256 * 1024};
        case Kind::Ollama: return {64, 256 * 1024};
        case Kind::BuiltIn: return {32, 256 * 1024};
    }
    return {};
}

Result<void> clear_sources(Connection& store, const std::vector<std::string>& source_paths) {
    if (source_paths.empty()) return {};
    auto transaction = store.transaction(true);
    if (!transaction) return fail(reword(transaction.error(), "Transaction failed: "));
    for (const auto& path : source_paths) {
        if (auto gone = delete_chunks_for_source(store, path); !gone) return fail(gone.error());
        if (auto gone = delete_index_status_for_source(store, path); !gone) return fail(gone.error());
    }
    if (auto committed = transaction->commit(); !committed) return fail(reword(committed.error(), "Commit failed: "));
    return {};
}

// ---- batches ----

// Requests gathered before they are sent, so that each request goes out full.
constexpr std::size_t kRequestsPerEmbed = 4;
// Embedded documents wait for one write of many requests, or for a second
// after the last write: each commit waits on the disk, and a stop loses at
// most that much work. A fast embedder fills a write by count before its
// second is up; 64 requests keep those commits few, and their pages (held in
// memory until the commit) within a few megabytes.
constexpr std::size_t kRequestsPerWrite = 64;
constexpr std::chrono::milliseconds kWriteInterval{1000};

struct DocumentBatch::Pending {
    std::size_t tag = 0;
    IndexDocument doc;  // its text dropped once chunked
    std::string hash;
    std::vector<TextChunk> chunks;
    std::vector<std::vector<float>> vectors;
    std::size_t received = 0;
    std::optional<Result<IndexOutcome>> outcome;

    bool embedded() const { return received == chunks.size(); }
};

DocumentBatch::DocumentBatch(Connection& store, EmbedFn embed, EmbedLimits limits, Done done, WriteProbe probe)
    : store_(store),
      embed_(std::move(embed)),
      limits_(limits),
      done_(std::move(done)),
      probe_(std::move(probe)),
      last_write_(std::chrono::steady_clock::now()) {}

DocumentBatch::~DocumentBatch() = default;

void DocumentBatch::add(std::size_t tag, IndexDocument doc) {
    std::string hash = doc.prepared ? std::move(doc.prepared->hash) : content_hash(doc.text);
    if (!doc.force) {
        auto unchanged = already_indexed(store_, doc.source_path, hash, doc.model_name);
        if (!unchanged) return done_(tag, fail(unchanged.error()));
        if (*unchanged) return done_(tag, IndexOutcome{IndexOutcome::Kind::Unchanged, 0});
    }
    // Cut here unless the caller did: an unchanged text is never cut.
    auto chunks = doc.prepared ? std::move(doc.prepared->chunks)
                               : guarded_chunks(doc.text, doc.source_path, doc.chunk_size, doc.chunk_overlap);
    doc.prepared.reset();
    if (!chunks) return done_(tag, fail(chunks.error()));
    if (chunks->empty()) {
        if (auto cleared = clear_sources(store_, {doc.source_path}); !cleared) return done_(tag, fail(cleared.error()));
        return done_(tag, IndexOutcome{IndexOutcome::Kind::Cleared, 0});
    }
    texts_ += chunks->size();
    bytes_ += text_bytes(*chunks);
    doc.text = std::string();
    auto& pending = pending_.emplace_back();
    pending.tag = tag;
    pending.doc = std::move(doc);
    pending.hash = std::move(hash);
    pending.chunks = std::move(*chunks);
    pending.vectors.resize(pending.chunks.size());
    if (texts_ < kRequestsPerEmbed * limits_.texts && bytes_ < kRequestsPerEmbed * limits_.bytes) return;
    embed_pending();
    if (embedded_texts_ >= kRequestsPerWrite * limits_.texts || embedded_bytes_ >= kRequestsPerWrite * limits_.bytes ||
        std::chrono::steady_clock::now() - last_write_ >= kWriteInterval) {
        write_embedded();
    }
}

void DocumentBatch::flush() {
    embed_pending();
    write_embedded();
}

void DocumentBatch::embed_pending() {
    if (pending_.empty()) return;
    if (auto embedded = embed(pending_); !embedded) {
        // One document's refusal (a text the model cannot take, say) should
        // not fail the documents that shared its request: each one left
        // without its vectors is asked for alone.
        for (auto& p : pending_) {
            if (p.embedded()) continue;
            auto alone = pending_.size() == 1 ? embedded : embed(std::span(&p, 1));
            if (!alone) p.outcome = fail(alone.error());
        }
    }
    embedded_texts_ += texts_;
    embedded_bytes_ += bytes_;
    std::move(pending_.begin(), pending_.end(), std::back_inserter(embedded_));
    pending_.clear();
    texts_ = 0;
    bytes_ = 0;
}

void DocumentBatch::write_embedded() {
    if (embedded_.empty()) return;
    const auto written = write();
    for (auto& p : embedded_) {
        if (!written && !(p.outcome && !*p.outcome)) p.outcome = fail(written.error());
        done_(p.tag, std::move(*p.outcome));
    }
    embedded_.clear();
    embedded_texts_ = 0;
    embedded_bytes_ = 0;
    last_write_ = std::chrono::steady_clock::now();
}

// Vectors for the documents' chunks, in requests within the limits; a
// document longer than one request spreads over several.
Result<void> DocumentBatch::embed(std::span<Pending> documents) {
    std::vector<std::pair<Pending*, std::size_t>> owners;  // the document and chunk of each text
    std::vector<std::string> texts;
    std::size_t bytes = 0;
    const auto send = [&]() -> Result<void> {
        if (texts.empty()) return {};
        auto vectors = embed_(texts);
        if (!vectors) return fail(vectors.error());
        // Pairing chunks with a shorter or longer list would store passages
        // under another passage's vector, or drop passages silently.
        if (vectors->size() != texts.size()) {
            return fail(AppError::invalid(fmt::format("{}: expected {} embedding vectors, the reply holds {}",
                                                      owners.front().first->doc.embed_error_prefix, texts.size(),
                                                      vectors->size())));
        }
        for (std::size_t i = 0; i < owners.size(); ++i) {
            auto& [pending, chunk] = owners[i];
            pending->vectors[chunk] = std::move((*vectors)[i]);
            ++pending->received;
        }
        owners.clear();
        texts.clear();
        bytes = 0;
        return {};
    };
    for (auto& pending : documents) {
        pending.received = 0;
        for (std::size_t c = 0; c < pending.chunks.size(); ++c) {
            const auto& content = pending.chunks[c].content;
            if (!texts.empty() && (texts.size() + 1 > limits_.texts || bytes + content.size() > limits_.bytes)) {
                if (auto sent = send(); !sent) return sent;
            }
            owners.emplace_back(&pending, c);
            texts.push_back(content);
            bytes += content.size();
        }
    }
    return send();
}

void DocumentBatch::step(std::string_view name) {
    if (probe_) probe_(name);
}

// The rows of every embedded document in one transaction, each document in a
// savepoint of its own so that a failing insert loses only its document. A
// failure of the transaction itself is the answer.
Result<void> DocumentBatch::write() {
    if (std::all_of(embedded_.begin(), embedded_.end(), [](const Pending& p) { return p.outcome.has_value(); })) {
        return {};
    }
    auto transaction = store_.transaction(true);
    if (!transaction) return fail(reword(transaction.error(), "Transaction failed: "));
    step("begun");
    auto insert = store_.prepare_cached(kInsertChunkSql);
    if (!insert) return fail(reword(insert.error(), "Prepare failed: "));
    const std::string now = rfc3339_now();
    // A forced document is rewritten whatever the store holds, so the old rows
    // of all of them go in one statement inside the transaction, not one
    // deletion per document: a failing document then keeps its status row and
    // no chunks, which the next run finds not indexed.
    json forced = json::array();
    for (const auto& p : embedded_) {
        if (!p.outcome && p.doc.force) forced.push_back(p.doc.source_path);
    }
    if (!forced.empty()) {
        auto gone =
            store_.execute("DELETE FROM chunks WHERE source_path IN (SELECT value FROM json_each(?1))", forced.dump());
        if (!gone) return fail(reword(gone.error(), "Delete by source failed: "));
        step("deleted");
    }
    for (auto& p : embedded_) {
        if (p.outcome) continue;
        const IndexDocument& doc = p.doc;
        if (!doc.force) {
            // Another run may have finished the same text while this one waited.
            auto unchanged = already_indexed(store_, doc.source_path, p.hash, doc.model_name);
            if (!unchanged || *unchanged) {
                p.outcome = unchanged ? Result<IndexOutcome>(IndexOutcome{IndexOutcome::Kind::Unchanged, 0})
                                      : fail(unchanged.error());
                continue;
            }
        }
        auto savepoint = store_.savepoint("document");
        if (!savepoint) return fail(reword(savepoint.error(), "Transaction failed: "));
        const auto rows = [&]() -> Result<void> {
            if (!doc.force) {
                if (auto gone = delete_chunks_for_source(store_, doc.source_path); !gone) return fail(gone.error());
                step("deleted");
            }
            const json base = doc.metadata.is_object() ? doc.metadata : json::object();
            // Chunks outside a heading share one metadata text.
            const std::string plain = sorted_dump(base);
            const auto ids = new_uuids(p.chunks.size());
            std::string blob;
            for (std::size_t i = 0; i < p.chunks.size(); ++i) {
                std::string metadata = plain;
                if (p.chunks[i].heading) {
                    json headed = base;
                    headed["heading"] = *p.chunks[i].heading;
                    metadata = sorted_dump(headed);
                }
                f32_vec_to_blob(p.vectors[i], blob);
                const store::Blob bytes{std::as_bytes(std::span(blob.data(), blob.size()))};
                auto inserted = insert->bind_all(ids[i], doc.collection, doc.source_path, static_cast<std::int64_t>(i),
                                                 p.chunks[i].content, metadata, bytes,
                                                 static_cast<std::int64_t>(p.vectors[i].size()));
                if (inserted) {
                    auto stepped = insert->step();
                    if (!stepped) inserted = fail(stepped.error());
                }
                (void)insert->reset();
                if (!inserted) return fail(reword(inserted.error(), "Insert chunk failed: "));
                step("inserted");
            }
            auto status = store_.execute(kUpsertStatusSql, doc.source_path, doc.collection, p.hash, doc.model_name, now,
                                         static_cast<std::int64_t>(p.chunks.size()));
            if (!status) return fail(reword(status.error(), "Upsert status failed: "));
            step("status");
            return {};
        }();
        if (!rows) {
            if (auto back = savepoint->rollback(); !back) return fail(reword(back.error(), "Transaction failed: "));
            p.outcome = fail(rows.error());
            continue;
        }
        if (auto released = savepoint->release(); !released) {
            return fail(reword(released.error(), "Transaction failed: "));
        }
        p.outcome = IndexOutcome{IndexOutcome::Kind::Indexed, p.chunks.size()};
    }
    if (auto committed = transaction->commit(); !committed) return fail(reword(committed.error(), "Commit failed: "));
    step("committed");
    return {};
}

Result<IndexOutcome> index_document(const IndexDocument& doc, const EmbedFn& embed, EmbedLimits limits) {
    auto store = open_vector_store(doc.vectors_dir);
    if (!store) return fail(store.error());
    std::optional<Result<IndexOutcome>> outcome;
    {
        DocumentBatch batch(*store, embed, limits,
                            [&](std::size_t, Result<IndexOutcome> o) { outcome = std::move(o); });
        batch.add(0, doc);
        batch.flush();
    }
    return std::move(*outcome);
}

}  // namespace tolvan::index::detail
