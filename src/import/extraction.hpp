#pragma once
// The AI analysis of an imported manuscript: the chapters cut into word
// windows, three passes per chunk (characters, world, relationships) under a
// limit of three calls at once, rate-limit waits and one retry, the answers
// read as JSON and merged into one proposed story bible.

#include <array>
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

#include "import/records.hpp"
#include "providers/chat_provider.hpp"
#include "providers/request_model.hpp"

namespace tolvan::importer {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The managed state: the cancel flag of the extraction started last.
class ExtractionState {
public:
    // A fresh, lowered flag in place of the previous one.
    CancelFlag start_run();
    // Raises the flag of the last run, if there was one.
    void cancel();

private:
    std::mutex mutex_;
    CancelFlag flag_;
};

enum class ExtractionPass { Characters = 0, World = 1, Relationships = 2 };
std::string_view pass_name(ExtractionPass pass);
std::string_view pass_prompt(ExtractionPass pass);

struct ExtractionChunk {
    std::string text;
    std::size_t index = 0;
    std::size_t chapter_index = 0;
};
std::vector<ExtractionChunk> build_extraction_chunks(const std::vector<ChapterText>& chapters);

// The waits after rate-limited calls, in seconds, and the length of one of
// those seconds (tests shorten it; the messages still speak of seconds).
struct ExtractionTiming {
    std::array<std::uint64_t, 3> waits_secs{60, 90, 120};
    std::chrono::milliseconds second{1000};
};

// Receives each channel message, already shaped as {type[, data]}.
using ExtractionSink = std::function<void(const json& message)>;

json progress_event(std::uint64_t chunk, std::uint64_t total_chunks);
json rate_limited_event(std::uint64_t retry_after_secs);
json cancelled_event();
json error_event(std::string_view text);

providers::ChatRequest extraction_request(const std::string& model, ExtractionPass pass, const std::string& chunk_text);
// A raised `cancel` ends the wait for the answer (a failure) at once.
std::expected<std::string, std::string> call_extraction_llm(const providers::ChatProvider& provider,
                                                            const std::string& model, ExtractionPass pass,
                                                            const std::string& chunk_text, const CancelFlag& cancel);

// At most three passes of one run talk to the model at once.
using PassLimiter = std::counting_semaphore<3>;

std::expected<std::string, std::string> extract_chunk_with_retry(const providers::ChatProvider& provider,
                                                                 const std::string& model, ExtractionPass pass,
                                                                 const ExtractionChunk& chunk, const CancelFlag& cancel,
                                                                 PassLimiter& limiter, const ExtractionSink& send,
                                                                 const ExtractionTiming& timing);

// The answer's JSON between the first and last bracket, code fences removed;
// an unreadable answer gives the empty result and a warning.
std::vector<ExtractedCharacter> parse_characters_answer(std::string_view answer);
ExtractedWorld parse_world_answer(std::string_view answer);
std::vector<ExtractedRelationship> parse_relationships_answer(std::string_view answer);

struct ExtractionResult {
    std::vector<ExtractedCharacter> characters;
    std::vector<ExtractedLocation> locations;
    std::vector<ExtractedItem> items;
    std::vector<ExtractedEvent> events;
    std::vector<ExtractedRelationship> relationships;
    std::vector<ChapterEntities> chapter_entities;
};
json done_event(const ExtractionResult& result);

// One whole run: progress, then done or cancelled. Never sends an error.
void run_extraction(const std::vector<ChapterText>& chapters, const providers::ChatProvider& provider,
                    const std::string& model, const CancelFlag& cancel, const ExtractionSink& send,
                    const ExtractionTiming& timing = {});

// ---- merging ----
std::string normalize_entity_name(std::string_view name);
bool names_match(std::string_view a, std::string_view b);
std::vector<ExtractedCharacter> merge_characters(std::vector<std::vector<ExtractedCharacter>> chunks);
std::vector<ExtractedLocation> merge_locations(std::vector<std::vector<ExtractedLocation>> chunks);
std::vector<ExtractedItem> merge_items(std::vector<std::vector<ExtractedItem>> chunks);
std::vector<ExtractedEvent> dedupe_events(std::vector<std::vector<ExtractedEvent>> chunks);
std::vector<ExtractedRelationship> dedupe_relationships(std::vector<std::vector<ExtractedRelationship>> chunks);

}  // namespace tolvan::importer
