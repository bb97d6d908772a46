// The index commands: one scene, one book or a whole project brought into the
// store, and the store's status against the manuscript files.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <system_error>

#include "index/index_internal.hpp"
#include "manuscript/manuscript.hpp"
#include "providers/embeddings.hpp"
#include "settings/settings_file.hpp"
#include "shell/paths.hpp"
#include "shell/run_cancels.hpp"
#include "store/database.hpp"
#include "util/allocator.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace tolvan::index {
namespace fs = std::filesystem;

namespace {

using detail::IndexDocument;
using detail::IndexOutcome;
using manuscript::Book;
using manuscript::Chapter;
using manuscript::Scene;

// Everything the three indexing commands read before their scene loop.
struct IndexRun {
    settings::Settings settings;
    providers::EmbeddingProvider provider;
    ProjectPaths paths;
    std::vector<Book> books;
    std::vector<Chapter> chapters;
    std::vector<Scene> scenes;
    // Names the provider in use and is copied into each document of the run.
    std::string embed_error_prefix;
    detail::EmbedLimits limits;
};

// Gathers settings, provider, paths and the manuscript's lists in one place. The database
// connection is local to this call, so the run works on the lists as they were here and does not
// see scenes added or moved later.
Result<IndexRun> start_run(const std::string& project_id) {
    IndexRun run;
    auto loaded = settings::load_settings();
    if (!loaded) return fail(AppError::invalid(fmt::format("Settings error: {}", loaded.error().display())));
    run.settings = std::move(*loaded);
    run.provider = embedding_provider_from_settings(run.settings);
    // A run's requests share one connection to the embedding server.
    run.provider.client.pool = providers::make_connection_pool();
    run.limits = detail::embed_limits(run.provider.kind);
    auto paths = project_paths_for(project_id);
    if (!paths) return fail(paths.error());
    run.paths = std::move(*paths);
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    auto scenes = manuscript::query_all_scenes(*conn);
    if (!scenes) return fail(scenes.error());
    auto chapters = manuscript::query_all_chapters(*conn);
    if (!chapters) return fail(chapters.error());
    auto books = manuscript::query_all_books(*conn);
    if (!books) return fail(books.error());
    run.scenes = std::move(*scenes);
    run.chapters = std::move(*chapters);
    run.books = std::move(*books);
    using Kind = providers::EmbeddingProvider::Kind;
    run.embed_error_prefix = run.provider.kind == Kind::OpenAi   ? "OpenAI embedding failed"
                             : run.provider.kind == Kind::Ollama ? "Ollama embedding failed"
                                                                 : "Built-in embedding failed";
    return run;
}

// The returned function refers to run instead of copying it, so the run has to stay alive and in
// place for as long as the function is used.
detail::EmbedFn embed_with(const IndexRun& run) {
    return [&run](const std::vector<std::string>& texts) {
        return providers::embed_texts(texts, run.provider, run.settings.embedding_model);
    };
}

// The longest an index run waits on the embedding server for one answer
// before it stops: a server that has said nothing for this long will not
// answer the next scene either.
constexpr std::chrono::minutes kEmbedSilence{5};
// Given as the run's first_error, in place of the text of whichever scene failed first.
constexpr std::string_view kServerSilent = "The embedding server did not answer within 5 minutes, so indexing stopped.";
// The failure of the requests a cancel or a silent server left unsent; such
// scenes are neither indexed nor failed, only not reached.
constexpr std::string_view kNotReached = "not reached: the run was stopped";

// The requests of a run the writer can cancel, and that stops at the first
// request the server left unanswered past its limit.
struct StoppableEmbed {
    const IndexRun& run;
    std::function<bool()> cancelled;
    // Atomic, so that stopped() may be asked from another thread than the one that sets it. Once
    // set it stays set, and later requests are refused.
    std::atomic<bool> silent{false};

    // Both reasons to stop in one question, asked by the scene loop, before and after each
    // request, and by embed_texts through the callback it is given.
    bool stopped() const { return silent.load() || cancelled(); }

    // The function captures this, so the object has to outlive the batch that holds it.
    detail::EmbedFn fn() {
        return [this](const std::vector<std::string>& texts) -> Result<providers::Embeddings> {
            // After a stop nothing more is sent: texts still waiting get kNotReached at once
            // instead of each running into the time limit.
            if (stopped()) return fail(AppError::invalid(std::string(kNotReached)));
            auto vectors =
                providers::embed_texts(texts, run.provider, run.settings.embedding_model, [this] { return stopped(); });
            // A stop that came during the request discards its result, even a good one, so that
            // the scene counts as not reached and not as failed.
            if (stopped()) return fail(AppError::invalid(std::string(kNotReached)));
            // Recognises silence by the wording of the error. A message that also says "Connection
            // timed out" does not count, so it fails its own scenes without stopping the run. The
            // flag is set after the check above, so the request that met the silence still returns
            // its own error.
            if (!vectors && vectors.error().text().find("operation timed out") != std::string::npos &&
                vectors.error().text().find("Connection timed out") == std::string::npos) {
                silent = true;
            }
            return vectors;
        };
    }
};

// Compares the whole text, so kNotReached must arrive here unaltered; with anything added it would
// be counted as a failure.
bool not_reached(const Result<IndexOutcome>& outcome) { return !outcome && outcome.error().text() == kNotReached; }

// A linear search that returns a pointer into the vector, or null when the id is not there. The
// pointer holds only while the vector is not changed.
template <class T>
const T* find_by_id(const std::vector<T>& items, std::string_view id) {
    auto it = std::find_if(items.begin(), items.end(), [&](const T& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}

// The scene's text, read only through a path the manuscript's guard accepts.
// A missing, unreadable or non-UTF-8 file is empty text.
Result<std::string> scene_text(Result<std::string> text) {
    if (!text && text.error().kind() == ErrorKind::Invalid) return fail(text.error());
    return std::move(text).value_or(std::string());
}
Result<std::string> read_scene_text(const ProjectPaths& paths, const Scene& scene) {
    return scene_text(manuscript::read_scene_text(paths.root, scene.manuscript_path));
}
// For loops over many scenes; sharing scene_text() with the overload above keeps the treatment of
// unreadable files the same in both.
Result<std::string> read_scene_text(const manuscript::SceneTextReader& reader, const Scene& scene) {
    return scene_text(reader.read(scene.manuscript_path));
}

// Story numbers of one book's chapters: regular chapters 1, 2, 3 ... in a
// stable sort by sort_order; front matter has none.
std::map<std::string, int> chapter_numbers(const std::vector<Chapter>& chapters, std::string_view book_id) {
    std::vector<const Chapter*> own;
    for (const auto& c : chapters) {
        if (c.book_id == book_id) own.push_back(&c);
    }
    // Stable, so chapters with equal sort_order keep the order of the list and get the same
    // numbers on each run over the same list.
    std::stable_sort(own.begin(), own.end(), [](auto* a, auto* b) { return a->sort_order < b->sort_order; });
    std::map<std::string, int> numbers;
    int next = 1;
    for (const auto* c : own) {
        // Front matter takes no number and uses none up: a preface, then two chapters, gives the
        // chapters 1 and 2. Callers read a missing entry as "no number".
        if (c->chapter_type != "front_matter") numbers[c->id] = next++;
    }
    return numbers;
}

// Sort orders are stored from 0 and shown from 1, hence the + 1 for book and scene. chapter_index
// comes already counted from 1.
json scene_chunk_metadata(const Scene& scene, const Chapter& chapter, std::optional<int> chapter_index,
                          std::string_view book_id, std::string_view book_name, int book_sort_order) {
    json metadata = json::object();
    metadata["book_id"] = book_id;
    metadata["book_index"] = book_sort_order + 1;
    metadata["book_name"] = book_name;
    metadata["chapter_id"] = chapter.id;
    // Front matter gets an explicit null, so the key is there in each chunk's metadata.
    if (chapter_index) {
        metadata["chapter_index"] = *chapter_index;
    } else {
        metadata["chapter_index"] = nullptr;
    }
    metadata["chapter_name"] = chapter.name;
    metadata["chapter_type"] = chapter.chapter_type;
    metadata["doc_type"] = "manuscript";
    metadata["scene_id"] = scene.id;
    metadata["scene_sort_order"] = scene.sort_order + 1;
    return metadata;
}

// Ties a scene to the settings of this run. text may be empty when the caller then sets
// doc.prepared, which carries the chunks already cut.
IndexDocument scene_document(const IndexRun& run, const Scene& scene, std::string text, std::string_view book_id,
                             json metadata, bool force) {
    IndexDocument doc;
    doc.vectors_dir = run.paths.vectors;
    doc.source_path = scene.manuscript_path;
    doc.text = std::move(text);
    doc.collection = fmt::format("book:{}", book_id);
    doc.metadata = std::move(metadata);
    doc.chunk_size = run.settings.chunk_size;
    doc.chunk_overlap = run.settings.chunk_overlap;
    // Recorded with the document, so that a later change of model can be told from a change of
    // text.
    doc.model_name = detail::recorded_model_name(run.settings);
    doc.force = force;
    doc.embed_error_prefix = run.embed_error_prefix;
    return doc;
}

// A scene that became blank keeps no passages of its older text.
Result<void> clear_source(const ProjectPaths& paths, const std::string& source_path) {
    auto conn = open_vector_store(paths.vectors);
    if (!conn) return fail(conn.error());
    return detail::clear_sources(*conn, {source_path});
}

// The id is a scene's where indexing failed; when clearing rows failed, callers pass the book, the
// project or the first path instead.
void warn_failed(std::string_view scene_id, const AppError& error) {
    logging::get(std::string(detail::kLogTarget))->warn("Failed to index scene {}: {}", scene_id, error.display());
}

// A label for the progress display: the first 60 characters of the synopsis, or "Scene 5" for a
// scene without one at sort_order 4.
std::string scene_name(const Scene& scene) {
    if (scene.synopsis.empty()) return fmt::format("Scene {}", scene.sort_order + 1);
    std::size_t at = 0;
    // Steps by whole UTF-8 characters, so that the cut does not fall inside one; a cut at 60 bytes
    // could.
    for (int n = 0; n < 60 && at < scene.synopsis.size(); ++n) at += decode_utf8(scene.synopsis, at).length;
    return scene.synopsis.substr(0, std::min(at, scene.synopsis.size()));
}

struct BookTally {
    std::string book_id;
    std::uint64_t scenes_indexed = 0;
    std::uint64_t scenes_unchanged = 0;
    std::uint64_t scenes_failed = 0;
    std::uint64_t total_chunks = 0;

    // A Cleared outcome changes no counter. Failures carry no outcome, so the callers count those
    // in scenes_failed themselves.
    void count(const IndexOutcome& outcome) {
        if (outcome.kind == IndexOutcome::Kind::Indexed) {
            ++scenes_indexed;
            total_chunks += outcome.chunks;
        } else if (outcome.kind == IndexOutcome::Kind::Unchanged) {
            ++scenes_unchanged;
        }
    }
};

json tally_json(const BookTally& tally) {
    json out = json::object();
    out["book_id"] = tally.book_id;
    out["scenes_indexed"] = tally.scenes_indexed;
    out["scenes_unchanged"] = tally.scenes_unchanged;
    out["scenes_failed"] = tally.scenes_failed;
    out["total_chunks"] = tally.total_chunks;
    return out;
}

// ---- commands ----

Result<json> index_scene(const CommandContext&, std::string project_id, std::string scene_id) {
    auto run = start_run(project_id);
    if (!run) return fail(run.error());
    const Scene* scene = find_by_id(run->scenes, scene_id);
    if (!scene) return fail(AppError::invalid(fmt::format("Scene not found: {}", scene_id)));
    const Chapter* chapter = find_by_id(run->chapters, scene->chapter_id);
    if (!chapter) return fail(AppError::invalid(fmt::format("Chapter not found: {}", scene->chapter_id)));
    std::optional<int> number;
    if (chapter->chapter_type != "front_matter") {
        // The scene's chapter is numbered by counting instead of sorting: with front matter at 0
        // and chapters at 1, 2 and 5, the chapter at 5 is number 3, as the count includes the
        // chapter itself.
        number = static_cast<int>(std::count_if(run->chapters.begin(), run->chapters.end(), [&](const Chapter& c) {
            return c.book_id == chapter->book_id && c.chapter_type != "front_matter" &&
                   c.sort_order <= chapter->sort_order;
        }));
    }
    const Book* book = find_by_id(run->books, chapter->book_id);
    auto text = read_scene_text(run->paths, *scene);
    if (!text) return fail(text.error());
    auto prepared =
        detail::prepare_text(*text, scene->manuscript_path, run->settings.chunk_size, run->settings.chunk_overlap);
    json answer = json::object();
    answer["scene_id"] = scene_id;
    // An empty chunk list means a blank scene. It needs no embedding; its old rows are removed and
    // the command ends here.
    if (prepared.chunks && prepared.chunks->empty()) {
        if (auto cleared = clear_source(run->paths, scene->manuscript_path); !cleared) return fail(cleared.error());
        answer["result"] = detail::outcome_json({IndexOutcome::Kind::Cleared, 0});
        return answer;
    }
    // A book that is not in the list does not stop the scene: it is stored with an empty name and
    // book_index 1.
    auto metadata = scene_chunk_metadata(*scene, *chapter, number, chapter->book_id, book ? book->name : "",
                                         book ? book->sort_order : 0);
    const auto embed = embed_with(*run);
    auto doc = scene_document(*run, *scene, std::string(), chapter->book_id, std::move(metadata), false);
    // Hands over the hash and chunks made above, which is why the document was built with empty
    // text.
    doc.prepared = std::move(prepared);
    auto outcome = detail::index_document(doc, embed, run->limits);
    if (!outcome) return fail(outcome.error());
    answer["result"] = detail::outcome_json(*outcome);
    return answer;
}

// Collects the outcomes of a batched run by the scenes' positions, so that
// they are counted in scene order whenever their batch was written.
struct Outcomes {
    // One slot for each position. An empty slot means that no outcome was reported, as for a blank
    // scene or one left out of the run.
    std::vector<std::optional<Result<IndexOutcome>>> of;
    // Captures this and writes by position, so the object must outlive the batch and the vector
    // must already have its full size.
    detail::DocumentBatch::Done sink() {
        return [this](std::size_t at, Result<IndexOutcome> outcome) { of[at] = std::move(outcome); };
    }
};

Result<json> index_book(const CommandContext&, std::string project_id, std::string book_id) {
    auto run = start_run(project_id);
    if (!run) return fail(run.error());
    auto store = open_vector_store(run->paths.vectors);
    if (!store) return fail(store.error());
    const Book* book = find_by_id(run->books, book_id);
    const auto numbers = chapter_numbers(run->chapters, book_id);
    BookTally tally{book_id};
    // Sized for the scenes of all books, so that a scene's position in run->scenes is its slot as
    // well.
    Outcomes outcomes{std::vector<std::optional<Result<IndexOutcome>>>(run->scenes.size())};
    std::vector<std::string> blank;
    const manuscript::SceneTextReader reader(run->paths.root);
    {
        // The block ends the batch's life before the same connection is used to clear blank scenes
        // and before the outcomes are read.
        detail::DocumentBatch batch(*store, embed_with(*run), run->limits, outcomes.sink());
        for (std::size_t i = 0; i < run->scenes.size(); ++i) {
            const Scene& scene = run->scenes[i];
            const Chapter* chapter = find_by_id(run->chapters, scene.chapter_id);
            // Scenes of other books keep an empty slot, which the counting loop passes over.
            if (!chapter || chapter->book_id != book_id) continue;
            auto text = read_scene_text(reader, scene);
            if (!text) {
                outcomes.of[i] = fail(text.error());
                continue;
            }
            // Read and cut once: the chunks tell a blank scene too.
            auto prepared = detail::prepare_text(*text, scene.manuscript_path, run->settings.chunk_size,
                                                 run->settings.chunk_overlap);
            if (prepared.chunks && prepared.chunks->empty()) {
                // Only noted here; the blank scenes are cleared together once the batch is done.
                blank.push_back(scene.manuscript_path);
                continue;
            }
            const auto number = numbers.find(chapter->id);
            auto metadata = scene_chunk_metadata(
                scene, *chapter, number == numbers.end() ? std::nullopt : std::optional<int>(number->second), book_id,
                book ? book->name : "", book ? book->sort_order : 0);
            auto doc = scene_document(*run, scene, std::string(), book_id, std::move(metadata), false);
            doc.prepared = std::move(prepared);
            batch.add(i, std::move(doc));
        }
        // Settles the documents still waiting in the batch. Without it the slots of the last
        // scenes could still be empty when they are counted.
        batch.flush();
    }
    // A failure to clear is logged and does not undo or hide the indexing that succeeded.
    if (auto cleared = detail::clear_sources(*store, blank); !cleared) warn_failed(book_id, cleared.error());
    for (std::size_t i = 0; i < run->scenes.size(); ++i) {
        const auto& outcome = outcomes.of[i];
        if (!outcome) continue;
        // Two layers: the optional says whether there is an outcome, the Result inside whether it
        // succeeded. Hence !*outcome for a failure and **outcome for the value.
        if (!*outcome) {
            ++tally.scenes_failed;
            warn_failed(run->scenes[i].id, outcome->error());
            continue;
        }
        tally.count(**outcome);
    }
    return tally_json(tally);
}

// Rows of documents that are no longer scenes of the project (deleted scenes,
// removed chapters and books) would keep answering searches with dead text.
std::vector<std::string> missing_sources(Connection& store, const std::set<std::string>& live) {
    std::vector<std::string> missing;
    // Asks both tables, so that a path with rows in only one of them is found too; UNION lists
    // each path once.
    auto stored = store.query_all("SELECT source_path FROM index_status UNION SELECT source_path FROM chunks",
                                  [](const store::Row& row) { return row.text(0); });
    // If the store cannot be read, nothing is reported missing, so nothing is removed on a guess.
    if (!stored) return missing;
    for (auto& path : *stored) {
        if (!live.contains(path)) missing.push_back(std::move(path));
    }
    return missing;
}

// Makes three passes over the same targets: the first reads ahead and sorts out blank and
// unchanged scenes, the second embeds the others in batches and reports progress, the third clears
// dead rows and counts by book. Positions in targets link the three.
Result<json> run_index_project(const CommandContext& ctx, std::string project_id, bool force, Channel on_progress) {
    // Registered before the settings and the manuscript are read, so that a cancel arriving during
    // that set-up already belongs to this run.
    const auto cancel = ctx.state<RunCancels>().start(RunKind::Indexing, project_id);
    auto run = start_run(project_id);
    if (!run) return fail(run.error());
    // Set before the first request. embed refers to the run's provider, so it works with this
    // limit.
    run->provider.client.idle_timeout = kEmbedSilence;
    StoppableEmbed embed{*run, cancel.stop()};
    auto store = open_vector_store(run->paths.vectors);
    if (!store) return fail(store.error());

    std::set<std::string> book_ids;
    for (const auto& b : run->books) book_ids.insert(b.id);
    std::map<std::string, std::map<std::string, int>> numbers;
    // Worked out once for each book instead of once for each scene.
    for (const auto& id : book_ids) numbers[id] = chapter_numbers(run->chapters, id);

    // Pointers into the run's lists, valid because those vectors are not changed after this point.
    struct Target {
        const Scene* scene;
        const Chapter* chapter;
        const Book* book;
    };
    std::vector<Target> targets;
    std::set<std::string> live;
    // A scene whose chapter or book is gone is left out of both targets and live, so any rows it
    // has in the store are cleared at the end.
    for (const auto& scene : run->scenes) {
        const Chapter* chapter = find_by_id(run->chapters, scene.chapter_id);
        if (!chapter) continue;
        const Book* book = find_by_id(run->books, chapter->book_id);
        if (!book) continue;
        // Entered before the scene is read, so a scene that fails or is not reached keeps its
        // stored passages.
        live.insert(scene.manuscript_path);
        targets.push_back({&scene, chapter, book});
    }
    // A scene without text (an empty paragraph, say) has nothing to index: it
    // is cleared, and neither announced nor counted, so that the progress
    // counts only what is indexed. To know which, each scene is read, hashed
    // and cut here, once; a scene that the store holds as it stands is not
    // cut at all. The chunks wait for the scene's turn up to a budget, past
    // which a scene is read and cut again in its turn, so that a long series
    // does not hold all of its text at once.
    constexpr std::size_t kHeldChunkBytes = 32 << 20;
    // At most one of the three is set. With none set, the scene was past the budget and is read
    // again in its turn.
    struct Read {
        std::optional<AppError> failure;
        bool unchanged = false;
        std::optional<detail::PreparedText> prepared;
    };
    std::vector<Read> ahead(targets.size());
    // Only grows: this pass is over before any chunks are used, so the sum is the most that is
    // held at one time.
    std::size_t held = 0;
    std::vector<std::string> blank;
    // Positions in targets of the scenes that progress will name. The list is complete before the
    // first message, so the total does not change during the run.
    std::vector<std::size_t> announced;
    const manuscript::SceneTextReader reader(run->paths.root);
    const std::string model = detail::recorded_model_name(run->settings);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const Scene& scene = *targets[i].scene;
        auto text = read_scene_text(reader, scene);
        if (!text) {
            // Kept until the scene's turn, so that the failure is announced and counted in order
            // like other outcomes.
            ahead[i].failure = text.error();
            announced.push_back(i);
            continue;
        }
        // The hash is enough to ask the store whether the scene is unchanged, which spares cutting
        // it.
        auto prepared = detail::PreparedText{content_hash(*text)};
        // A store error here is met again, and counted, when the scene's turn comes.
        if (!force) {
            auto unchanged = detail::already_indexed(*store, scene.manuscript_path, prepared.hash, model);
            ahead[i].unchanged = unchanged && *unchanged;
        }
        if (!ahead[i].unchanged) {
            // Replaces the value that held the hash alone. With force, scenes come here without
            // asking the store.
            prepared = detail::prepare_text(*text, scene.manuscript_path, run->settings.chunk_size,
                                            run->settings.chunk_overlap);
            if (prepared.chunks && prepared.chunks->empty()) {
                blank.push_back(scene.manuscript_path);
                continue;
            }
            const std::size_t bytes = prepared.chunks ? detail::text_bytes(*prepared.chunks) : 0;
            // The budget is 33,554,432 bytes. With 33,000,000 held, a scene of 600,000 is not
            // kept, while a later one of 100,000 still fits.
            if (held + bytes <= kHeldChunkBytes) {
                held += bytes;
                ahead[i].prepared = std::move(prepared);
            }
        }
        // Unchanged scenes arrive here too, so they are named in the progress although nothing is
        // embedded for them.
        announced.push_back(i);
    }

    Outcomes outcomes{std::vector<std::optional<Result<IndexOutcome>>>(targets.size())};
    {
        detail::DocumentBatch batch(*store, embed.fn(), run->limits, outcomes.sink());
        // Asked before each scene. Those left over after a stop keep empty slots and are not
        // counted.
        for (std::size_t n = 0; n < announced.size() && !embed.stopped(); ++n) {
            const std::size_t at = announced[n];
            const auto& [scene, chapter, book] = targets[at];
            json progress = json::object();
            // Counts announced scenes, not targets: five scenes of which two are blank run from 1
            // of 3 to 3 of 3.
            progress["current"] = n + 1;
            progress["total"] = announced.size();
            progress["scene_name"] = scene_name(*scene);
            progress["book_name"] = book->name;
            on_progress.send("progress", progress);

            if (ahead[at].failure) {
                outcomes.of[at] = fail(*ahead[at].failure);
                continue;
            }
            if (ahead[at].unchanged) {
                outcomes.of[at] = IndexOutcome{IndexOutcome::Kind::Unchanged, 0};
                continue;
            }
            std::string text;
            if (!ahead[at].prepared) {
                // Past the budget: read again. A text blank by now is cleared by the batch.
                auto again = read_scene_text(reader, *scene);
                if (!again) {
                    outcomes.of[at] = fail(again.error());
                    continue;
                }
                text = std::move(*again);
            }
            // The entry exists, since book comes from the list that numbers was filled from; the
            // operator[] adds nothing here.
            const auto& book_numbers = numbers[book->id];
            const auto number = book_numbers.find(chapter->id);
            auto metadata = scene_chunk_metadata(
                *scene, *chapter, number == book_numbers.end() ? std::nullopt : std::optional<int>(number->second),
                book->id, book->name, book->sort_order);
            auto doc = scene_document(*run, *scene, std::move(text), book->id, std::move(metadata), force);
            doc.prepared = std::move(ahead[at].prepared);
            // A moved-from optional still counts as holding a value. The reset makes it truly
            // empty and frees what the move left behind.
            ahead[at].prepared.reset();
            batch.add(at, std::move(doc));
        }
        // Runs after a stop as well, to settle documents already added. Requests it makes then are
        // refused by embed.fn(), and not_reached() keeps them out of the counts.
        batch.flush();
    }
    // Done even for a cancelled run: live lists all current scenes, reached or not, so only
    // documents that left the project lose their rows.
    auto gone = missing_sources(*store, live);
    gone.insert(gone.end(), blank.begin(), blank.end());
    if (auto cleared = detail::clear_sources(*store, gone); !cleared) warn_failed(project_id, cleared.error());

    // Holds only books with at least one counted scene, so a book of blank scenes has no entry in
    // the answer. The map orders the books by id.
    std::map<std::string, BookTally> tallies;
    std::uint64_t total_indexed = 0, total_unchanged = 0, total_failed = 0;
    std::optional<std::string> first_error;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& outcome = outcomes.of[i];
        if (!outcome || not_reached(*outcome)) continue;
        const auto& [scene, chapter, book] = targets[i];
        // Creates the tally at a book's first counted scene and finds the same one again
        // afterwards.
        auto& tally = tallies.try_emplace(book->id, BookTally{book->id}).first->second;
        if (!*outcome) {
            ++tally.scenes_failed;
            ++total_failed;
            warn_failed(scene->id, outcome->error());
            if (!first_error) first_error = outcome->error().display();
            continue;
        }
        tally.count(**outcome);
        if ((*outcome)->kind == IndexOutcome::Kind::Indexed) ++total_indexed;
        if ((*outcome)->kind == IndexOutcome::Kind::Unchanged) ++total_unchanged;
    }

    json done = json::object();
    done["total_indexed"] = total_indexed;
    done["total_unchanged"] = total_unchanged;
    // Sent after a stopped run as well, with the counts reached so far; whoever listens learns of
    // the end either way.
    on_progress.send("done", done);

    json answer = json::object();
    answer["books"] = json::array();
    for (const auto& [id, tally] : tallies) answer["books"].push_back(tally_json(tally));
    answer["total_indexed"] = total_indexed;
    answer["total_unchanged"] = total_unchanged;
    answer["total_failed"] = total_failed;
    // Takes precedence over a scene's own error, because the silence explains why the rest was not
    // indexed.
    if (embed.silent) first_error = std::string(kServerSilent);
    answer["first_error"] = first_error ? json(*first_error) : json(nullptr);
    // A cancelled run keeps what it indexed; the rest waits for the next run.
    if (cancel.cancelled()) answer["cancelled"] = true;
    return answer;
}

// Wraps the run in a call of its own so that its locals are destroyed before the heap is measured;
// measured inside, the memory would still be in use.
Result<json> index_project(const CommandContext& ctx, std::string project_id, bool force, Channel on_progress) {
    const std::size_t heap_before = resident_heap_bytes();
    auto answer = run_index_project(ctx, std::move(project_id), force, std::move(on_progress));
    // Everything the run held is freed by now (its texts, the chunks cut
    // ahead, request bodies, the store's pages). A run that left the heap
    // grown past the bound hands it back rather than keep it resident for
    // turns that need far less; below it, the freed heap stays for reuse and
    // the run is spared the walk of every arena that handing back takes.
    if (resident_heap_bytes() > heap_before + detail::kHeapKeptAfterRun) return_freed_memory();
    return answer;
}

// Only asks: the run notices at its next check of stopped(), so this returns before the run has
// ended.
Result<json> cancel_indexing(const CommandContext& ctx, std::string project_id) {
    ctx.state<RunCancels>().cancel(RunKind::Indexing, project_id);
    return json(nullptr);
}

// Compares the files on disk with the stored rows and changes no passages. It starts from the
// manuscripts folder, not from the project database, so it knows paths but no books.
Result<json> get_index_status(const CommandContext&, std::string project_id) {
    auto paths = project_paths_for(project_id);
    if (!paths) return fail(paths.error());
    auto loaded = settings::load_settings();
    if (!loaded) return fail(AppError::invalid(fmt::format("Settings error: {}", loaded.error().display())));
    const std::string model = detail::recorded_model_name(*loaded);
    auto conn = open_vector_store(paths->vectors);
    if (!conn) return fail(conn.error());
    auto stats = vector_store_stats(*conn);
    if (!stats) return fail(stats.error());

    json stale = json::array();
    std::error_code ec;
    // A project without a manuscripts folder has no stale files; that is not an error.
    if (fs::is_directory(paths->manuscripts, ec)) {
        fs::recursive_directory_iterator walk(paths->manuscripts, fs::directory_options::skip_permission_denied, ec);
        // The error_code forms keep the walk from throwing. An error ends the loop, and the files
        // listed so far are still answered.
        for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
            const auto& entry = *walk;
            if (entry.path().extension() != ".md") continue;
            std::error_code type_ec;
            if (entry.is_directory(type_ec)) continue;
            // Has to be spelled like the stored source_path, relative to the root and with forward
            // slashes on each platform, or the lookup below would find no row.
            const std::string source = entry.path().lexically_relative(paths->root).generic_string();
            const std::string text = manuscript::read_scene_text(paths->root, source).value_or(std::string());
            // A scene without text has nothing to index, so nothing is missing.
            if (!detail::has_passages(text)) continue;
            auto row = read_index_status(*conn, source);
            if (!row) return fail(row.error());
            std::string_view reason;
            // The order settles the one reason given. A row that has lost its chunks is "new"
            // whatever its model or hash, and a change of model goes before a change of text.
            // Testing !*row first also protects the accesses that follow.
            if (!*row || !detail::holds_its_chunks(*conn, **row)) {
                reason = "new";
            } else if ((*row)->embedding_model != model) {
                reason = "model_changed";
            } else if ((*row)->content_hash != content_hash(text)) {
                reason = "modified";
            } else {
                continue;
            }
            json file = json::object();
            file["source_path"] = source;
            // No book is looked up here, so the collection carries its prefix alone.
            file["collection"] = "book:";
            file["reason"] = reason;
            stale.push_back(std::move(file));
        }
    }
    json answer = json::object();
    answer["stats"] = *stats;
    answer["stale_files"] = std::move(stale);
    return answer;
}

Result<json> get_builtin_model_status(const CommandContext&) { return json(builtin_model_status()); }

}  // namespace

void forget_sources(const fs::path& working_dir, const std::vector<std::string>& source_paths) {
    const fs::path vectors = project_paths(working_dir).vectors;
    std::error_code ec;
    // The file is looked for first because open_vector_store() would create it, and deleting
    // scenes must not give a project a store it did not have.
    if (source_paths.empty() || !fs::exists(vectors / "embeddings.sqlite", ec)) return;
    auto conn = open_vector_store(vectors);
    // A store that cannot be opened is passed over: the caller is deleting scenes, and that must
    // not fail because of the index.
    if (!conn) return;
    if (auto gone = detail::clear_sources(*conn, source_paths); !gone) warn_failed(source_paths.front(), gone.error());
}

// Besides the commands, installs two hooks, so that the providers can call the built-in embedder
// and the manuscript code can report deleted scenes. The argument names stand in the order of each
// handler's parameters after the context.
void register_commands(CommandTable& table) {
    providers::set_builtin_embedder(builtin_embed_batch);
    manuscript::set_on_manuscripts_deleted(forget_sources);
    table.async("index_scene", index_scene, "projectId", "sceneId");
    table.async("index_book", index_book, "projectId", "bookId");
    table.async("index_project", index_project, "projectId", "force", "onProgress");
    table.sync("cancel_indexing", cancel_indexing, "projectId");
    table.sync("get_index_status", get_index_status, "projectId");
    table.sync("get_builtin_model_status", get_builtin_model_status);
}

}  // namespace tolvan::index
