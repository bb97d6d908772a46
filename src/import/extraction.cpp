/*
 * Sends a manuscript through a language model chunk by chunk and merges the answers into one
 * result. run_extraction drives it: it builds the chunks, runs the three passes of one chunk in
 * parallel, parses what came back, and merges only after the last chunk. Progress, rate-limit
 * waits and the outcome leave through the sink as JSON messages. A shared cancel flag is polled
 * between chunks, during calls and during waits. A pass that fails costs only its own part of its
 * chunk, and the run goes on.
 */
#include "import/extraction.hpp"

#include <fmt/format.h>

#include <set>
#include <thread>

#include "import/steps_internal.hpp"
#include "import/text_util.hpp"
#include "providers/send_chat_request.hpp"
#include "providers/strict_json.hpp"
#include "shell/parallel.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace tolvan::importer {

namespace {

// A chapter of up to 1350 words stays whole; a longer one is cut into windows of 1200 words that
// share 150 with the window before. The overlap must stay smaller than the window, or the cutting
// loop would not advance.
constexpr std::size_t kWholeChapterWords = 1350;
constexpr std::size_t kWindowWords = 1200;
constexpr std::size_t kWindowOverlap = 150;

std::shared_ptr<spdlog::logger> reader_log() { return logging::get("app_lib::engine::extractor"); }

// Judges by the wording of the message alone, in lower case, so a failure counts as a rate limit
// only if its text carries one of these markers.
bool is_rate_limit(std::string_view failure) {
    const std::string lower = to_lower_full(failure);
    for (const std::string_view marker : {"429", "rate limit", "rate_limit", "too many requests"}) {
        if (lower.find(marker) != std::string::npos) return true;
    }
    return false;
}

// The first `limit` bytes, cut back to a whole character.
std::string_view head_of(std::string_view text, std::size_t limit) { return utf8_prefix(text, limit); }

// The closing fence is looked for only after an opening one, and the `json` label only directly
// behind it. The trim comes first because a leading line break would hide the fence.
std::string_view strip_code_fences(std::string_view text) {
    text = trim(text);
    if (text.starts_with("```")) {
        text.remove_prefix(3);
        if (text.starts_with("json")) text.remove_prefix(4);
        if (text.ends_with("```")) text.remove_suffix(3);
        text = trim(text);
    }
    return text;
}

// The bracketed JSON of an answer parsed; none when it is unreadable.
std::optional<json> bracketed_json(std::string_view answer, char open, char close, std::string_view kind) {
    const std::string_view text = strip_code_fences(trim(answer));
    // Taking the first opening and the last closing bracket drops any prose around the JSON:
    // `Sure: {"a":1} done` is parsed as `{"a":1}`. Both are single bytes, so the closing one is
    // included by the + 1 below.
    const auto first = text.find(open);
    const auto last = text.rfind(close);
    if (first == std::string_view::npos || last == std::string_view::npos || first >= last) {
        reader_log()->warn("Failed to parse JSON {} from LLM response: {}", kind, head_of(answer, 200));
        return std::nullopt;
    }
    auto parsed = providers::wire::parse_strict(text.substr(first, last - first + 1));
    if (!parsed) {
        reader_log()->warn("Failed to parse JSON {} from LLM response: {}", kind, head_of(answer, 200));
        return std::nullopt;
    }
    return std::move(*parsed);
}

template <class T>
std::vector<T> read_list(std::string_view answer) {
    auto value = bracketed_json(answer, '[', ']', "array");
    if (!value) return {};
    if (!value->is_array()) return {};
    std::vector<T> out;
    for (const auto& element : *value) {
        auto record = read_record<T>(element);
        // One element that does not fit the record discards the whole list, including the elements
        // already read.
        if (!record) {
            reader_log()->warn("Failed to parse JSON array from LLM response: {}", head_of(answer, 200));
            return {};
        }
        out.push_back(std::move(*record));
    }
    return out;
}

// Sleeps for one counted second, whose real length comes from `timing`.
void pause_for(const ExtractionTiming& timing) { std::this_thread::sleep_for(timing.second); }

// Names a model left empty say nothing and would match every other name.
template <class T, class Named>
void drop_nameless(std::vector<T>& records, Named named) {
    std::erase_if(records, [&](const T& r) { return is_blank(named(r)); });
}

}  // namespace

// Each run gets its own flag instead of a reset of the old one, so an earlier run that was
// cancelled stays cancelled while a new one starts.
CancelFlag ExtractionState::start_run() {
    auto fresh = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    flag_ = fresh;
    return fresh;
}

void ExtractionState::cancel() {
    CancelFlag flag;
    {
        // The lock covers only the copy of the pointer. The copy keeps the flag alive even if
        // start_run replaces it before the store.
        std::lock_guard lock(mutex_);
        flag = flag_;
    }
    if (flag) flag->store(true);
}

json progress_event(std::uint64_t chunk, std::uint64_t total_chunks) {
    json data = json::object();
    data["chunk"] = chunk;
    data["total_chunks"] = total_chunks;
    json out = json::object();
    out["type"] = "progress";
    out["data"] = std::move(data);
    return out;
}

json rate_limited_event(std::uint64_t retry_after_secs) {
    json data = json::object();
    data["retry_after_secs"] = retry_after_secs;
    json out = json::object();
    out["type"] = "rate_limited";
    out["data"] = std::move(data);
    return out;
}

json cancelled_event() {
    json out = json::object();
    out["type"] = "cancelled";
    return out;
}

json error_event(std::string_view text) {
    json out = json::object();
    out["type"] = "error";
    out["data"] = std::string(text);
    return out;
}

json done_event(const ExtractionResult& result) {
    const auto list = [](const auto& records) {
        // Starting from an array makes an empty list appear as `[]` in the message rather than as
        // null.
        json out = json::array();
        for (const auto& r : records) out.push_back(to_json_value(r));
        return out;
    };
    json data = json::object();
    data["characters"] = list(result.characters);
    data["locations"] = list(result.locations);
    data["items"] = list(result.items);
    data["events"] = list(result.events);
    data["relationships"] = list(result.relationships);
    data["chapter_entities"] = list(result.chapter_entities);
    json out = json::object();
    out["type"] = "done";
    out["data"] = std::move(data);
    return out;
}

// Chunk indices run on through the whole manuscript, while chapter_index points back into
// `chapters`. Chapters without words give no chunk but keep their position, so the two numbers can
// drift apart.
std::vector<ExtractionChunk> build_extraction_chunks(const std::vector<ChapterText>& chapters) {
    std::vector<ExtractionChunk> chunks;
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const auto words = split_words(chapters[i].content);
        const std::size_t n = words.size();
        if (n == 0) continue;
        const std::string header = fmt::format("\n[Chapter: {}]\n\n", chapters[i].title);
        if (n <= kWholeChapterWords) {
            chunks.push_back({header + chapters[i].content, chunks.size(), i});
            continue;
        }
        // With 3000 words the windows are 0 to 1200, 1050 to 2250 and 2100 to 3000. The words are
        // joined by single spaces, so paragraph breaks survive only in chapters that were kept
        // whole.
        std::size_t start = 0;
        while (true) {
            const std::size_t end = std::min(start + kWindowWords, n);
            std::string text = header;
            for (std::size_t w = start; w < end; ++w) {
                if (w > start) text += ' ';
                text += words[w];
            }
            chunks.push_back({std::move(text), chunks.size(), i});
            // This test must come before the step back: once a window has reached the end,
            // stepping back by the overlap would produce the same tail again without end.
            if (start + kWindowWords >= n) break;
            start = end - kWindowOverlap;
        }
    }
    return chunks;
}

providers::ChatRequest extraction_request(const std::string& model, ExtractionPass pass,
                                          const std::string& chunk_text) {
    providers::ChatRequest request;
    request.messages.push_back(providers::new_chat_message(providers::ChatRole::System, pass_prompt(pass)));
    request.messages.push_back(providers::new_chat_message(providers::ChatRole::User, chunk_text));
    request.model = model;
    request.keep_alive = "0";
    // The world pass gets twice the room because its one answer holds locations, items and events
    // together.
    request.max_tokens = pass == ExtractionPass::World ? 3072U : 1536U;
    request.num_ctx = 4096U;
    request.temperature = 0.1F;
    request.think = false;
    return request;
}

std::expected<std::string, std::string> call_extraction_llm(const providers::ChatProvider& provider,
                                                            const std::string& model, ExtractionPass pass,
                                                            const std::string& chunk_text, const CancelFlag& cancel) {
    auto response = providers::send_chat_request(provider, extraction_request(model, pass, chunk_text),
                                                 [&cancel] { return cancel->load(); });
    // The provider's own wording is kept in the failure text, since is_rate_limit later searches
    // it.
    if (!response) return std::unexpected(fmt::format("LLM call failed: {}", response.error().display()));
    return std::move(response->content);
}

// Calls the model until it answers, waiting after rate limits, and makes one last call once the
// waits are used up or another kind of failure occurs. If every call is rate limited, the default
// timing gives five calls: the first, one after each wait of 60, 90 and 120 seconds, and the last
// one at once. A failure of another kind on the first call leads straight to the second and last
// call.
std::expected<std::string, std::string> extract_chunk_with_retry(const providers::ChatProvider& provider,
                                                                 const std::string& model, ExtractionPass pass,
                                                                 const ExtractionChunk& chunk, const CancelFlag& cancel,
                                                                 PassLimiter& limiter, const ExtractionSink& send,
                                                                 const ExtractionTiming& timing) {
    limiter.acquire();
    // Gives the slot back on every way out, including an exception. The slot stays taken during
    // the rate-limit waits as well.
    struct Permit {
        PassLimiter& limiter;
        ~Permit() { limiter.release(); }
    } permit{limiter};

    std::size_t retries = 0;
    std::string failure;
    while (true) {
        auto answer = call_extraction_llm(provider, model, pass, chunk.text, cancel);
        if (answer) return answer;
        // Must come before the failure is examined, because a call ended by the cancel also
        // returns a failure and would otherwise be logged and repeated.
        if (cancel->load()) return std::unexpected(std::string("Cancelled"));
        failure = std::move(answer.error());
        if (!is_rate_limit(failure) || retries >= timing.waits_secs.size()) break;
        const std::uint64_t wait = timing.waits_secs[retries];
        import_log()->warn("Rate limited on chunk {} pass {} \u2014 waiting {}s (attempt {})", chunk.index,
                           pass_name(pass), wait, retries + 1);
        // The passes of a chunk run in parallel and each may get here, so the sink has to cope
        // with calls that overlap.
        send(rate_limited_event(wait));
        // The wait is slept in single seconds so that a cancel is noticed within about one of them
        // rather than after the full wait.
        for (std::uint64_t s = 0; s < wait; ++s) {
            if (cancel->load()) return std::unexpected(std::string("Cancelled"));
            pause_for(timing);
        }
        ++retries;
    }
    import_log()->warn("Extraction failed for chunk {} pass {}: {}", chunk.index, pass_name(pass), failure);
    auto again = call_extraction_llm(provider, model, pass, chunk.text, cancel);
    if (!again)
        import_log()->error("Retry also failed for chunk {} pass {}: {}", chunk.index, pass_name(pass), again.error());
    return again;
}

std::vector<ExtractedCharacter> parse_characters_answer(std::string_view answer) {
    return read_list<ExtractedCharacter>(answer);
}

std::vector<ExtractedRelationship> parse_relationships_answer(std::string_view answer) {
    return read_list<ExtractedRelationship>(answer);
}

// The answer is read as one record, so if it does not fit, the locations, items and events of this
// chunk are lost together.
ExtractedWorld parse_world_answer(std::string_view answer) {
    auto value = bracketed_json(answer, '{', '}', "object");
    if (!value) return {};
    auto world = read_record<ExtractedWorld>(*value);
    if (!world) {
        reader_log()->warn("Failed to parse JSON object from LLM response: {}", head_of(answer, 200));
        return {};
    }
    return std::move(*world);
}

void run_extraction(const std::vector<ChapterText>& chapters, const providers::ChatProvider& provider,
                    const std::string& model, const CancelFlag& cancel, const ExtractionSink& send,
                    const ExtractionTiming& timing) {
    const auto chunks = build_extraction_chunks(chapters);
    import_log()->info("Starting entity extraction: {} chunks, 3 passes per chunk (parallel)", chunks.size());

    // Each list holds one inner list per chunk that found something, in chunk order, and is handed
    // whole to the merge functions at the end.
    std::vector<std::vector<ExtractedCharacter>> characters;
    std::vector<std::vector<ExtractedLocation>> locations;
    std::vector<std::vector<ExtractedItem>> items;
    std::vector<std::vector<ExtractedEvent>> events;
    std::vector<std::vector<ExtractedRelationship>> relationships;
    struct NameSets {
        std::set<std::string> characters, locations, items;
    };
    // Indexed by chapter and not by chunk, so all windows of a long chapter fill the same sets and
    // a name repeated in the overlap is kept once.
    std::vector<NameSets> names(chapters.size());
    PassLimiter limiter(3);

    // A cancelled run ends with this message alone: what earlier chunks found is dropped without
    // being merged or sent.
    const auto cancelled = [&] {
        import_log()->info("Extraction cancelled by user");
        send(cancelled_event());
    };
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        if (cancel->load()) return cancelled();
        send(progress_event(k + 1, chunks.size()));
        // An empty slot means that the pass never started. Each pass writes only its own slot, so
        // the writes need no lock.
        std::array<std::optional<std::expected<std::string, std::string>>, 3> results;
        // The three passes wait on the model together, on the runtime's task
        // pool; each looks at the cancel at its every wait, and all have
        // ended when the chunk's results are read.
        parallel_for(
            results.size(),
            [&](std::size_t p) {
                // A pass that starts after a cancel (its thread was busy) asks nothing.
                if (cancel->load()) return;
                // An exception becomes an ordinary failure of this pass, so it does not leave the
                // task and the other two passes keep their results.
                try {
                    // The slot number doubles as the pass, so the values of ExtractionPass must
                    // stay 0, 1 and 2 in the order in which the slots are read below.
                    results[p] = extract_chunk_with_retry(provider, model, static_cast<ExtractionPass>(p), chunks[k],
                                                          cancel, limiter, send, timing);
                } catch (const std::exception& e) {
                    results[p] = std::unexpected(std::string(e.what()));
                }
            },
            Spread::Waits);
        // Checked again before parsing, because after a cancel the slots may be empty or hold only
        // "Cancelled".
        if (cancel->load()) return cancelled();
        const auto& chunk = chunks[k];
        auto& chapter_names = names[chunk.chapter_index];
        // The first test asks whether the pass ran, the second whether it succeeded.
        if (results[0] && *results[0]) {
            auto found = parse_characters_answer(**results[0]);
            drop_nameless(found, [](const auto& r) { return r.name; });
            // Names are recorded as the model spelled them, before any merging, and must be copied
            // before the list is moved away.
            for (const auto& c : found) chapter_names.characters.insert(c.name);
            if (!found.empty()) characters.push_back(std::move(found));
        }
        if (results[1] && *results[1]) {
            auto world = parse_world_answer(**results[1]);
            drop_nameless(world.locations, [](const auto& r) { return r.name; });
            drop_nameless(world.items, [](const auto& r) { return r.name; });
            drop_nameless(world.events, [](const auto& r) { return r.name; });
            for (const auto& l : world.locations) chapter_names.locations.insert(l.name);
            for (const auto& i : world.items) chapter_names.items.insert(i.name);
            // The chapter is known from the chunk, so it replaces whatever index the parsed event
            // carries.
            for (auto& e : world.events) e.chapter_index = chunk.chapter_index;
            if (!world.locations.empty()) locations.push_back(std::move(world.locations));
            if (!world.items.empty()) items.push_back(std::move(world.items));
            if (!world.events.empty()) events.push_back(std::move(world.events));
        }
        if (results[2] && *results[2]) {
            auto found = parse_relationships_answer(**results[2]);
            // A relationship needs both of its ends, so one blank name is enough to drop it.
            std::erase_if(found, [](const auto& r) { return is_blank(r.character_a) || is_blank(r.character_b); });
            if (!found.empty()) relationships.push_back(std::move(found));
        }
    }

    ExtractionResult result;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto& set = names[i];
        // Chapters without names are left out, which is why each entry carries its chapter number:
        // names in chapters 0 and 2 alone give two entries, numbered 0 and 2. Events and
        // relationships do not count here. The sets make each name list sorted and free of exact
        // duplicates.
        if (set.characters.empty() && set.locations.empty() && set.items.empty()) continue;
        result.chapter_entities.push_back(ChapterEntities{
            i,
            {set.characters.begin(), set.characters.end()},
            {set.locations.begin(), set.locations.end()},
            {set.items.begin(), set.items.end()},
        });
    }
    // Merging waits until all chunks are in, so that an entity found in distant chapters can be
    // brought together. The collected lists are moved from and must not be used afterwards.
    result.characters = merge_characters(std::move(characters));
    result.locations = merge_locations(std::move(locations));
    result.items = merge_items(std::move(items));
    result.events = dedupe_events(std::move(events));
    result.relationships = dedupe_relationships(std::move(relationships));
    import_log()->info("Extraction complete: {} characters, {} locations, {} items, {} events, {} relationships",
                       result.characters.size(), result.locations.size(), result.items.size(), result.events.size(),
                       result.relationships.size());
    send(done_event(result));
}

}  // namespace tolvan::importer
