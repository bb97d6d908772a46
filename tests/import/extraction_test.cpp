/*
 * Exercises the extraction of characters, places, items, events and relationships from chapter
 * text, first piece by piece and then as a whole run. The plain tests call chunking, answer
 * parsing, merging and request building directly. The run tests send chapters through a provider
 * pointed at a scripted HTTP server: chunks become requests, canned replies are parsed and merged,
 * and the messages leaving through the sink are recorded and compared. Replies must be scripted
 * before the run that needs them. The closing tests drive the same work through the command table
 * with settings on disk, and check that a sleep-prevention child ends with its guard.
 */
#include "import/extraction.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "import/import_fixture.hpp"
#include "import/sleep_guard.hpp"
#include "providers/chat_provider.hpp"
#include "scripted/scripted_ai_server.hpp"
#include "scripted/scripted_replies.hpp"
#include "settings/credential_store.hpp"
#include "settings/settings_file.hpp"
#include "support/golden.hpp"

namespace tolvan::importer {
namespace {

namespace replies = testing::replies;
using Strings = std::vector<std::string>;

// Numbered words let a chunk's edges show which part of the text it holds. The separator goes
// before a word: nothing before w0, a newline before each later multiple of ten, a space
// otherwise. So words(12) is w0 to w9 on one line and w10 w11 on the next.
std::string words(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += (i ? (i % 10 == 0 ? "\n" : " ") : "") + std::string("w") + std::to_string(i);
    return out;
}

TEST(ExtractionChunks, WordWindows) {
    struct Case {
        std::size_t words;
        std::vector<std::pair<std::size_t, std::size_t>> windows;
    };
    // Windows are half-open word ranges. Up to 1350 words stay in one chunk; beyond that, windows
    // of at most 1200 words start 1050 apart, so neighbours share 150. 2250 words need no third
    // window, as the second already reaches the end; with 2400 a third starts at 2100 and holds
    // the last 300.
    const Case cases[] = {{1350, {{0, 1350}}},
                          {1351, {{0, 1200}, {1050, 1351}}},
                          {2250, {{0, 1200}, {1050, 2250}}},
                          {2400, {{0, 1200}, {1050, 2250}, {2100, 2400}}}};
    for (const auto& c : cases) {
        const auto chunks = build_extraction_chunks({{"T", words(c.words)}});
        ASSERT_EQ(chunks.size(), c.windows.size()) << c.words;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const auto& [from, to] = c.windows[i];
            ASSERT_TRUE(chunks[i].text.starts_with("\n[Chapter: T]\n\n"));
            // 15 is the length of the heading for a one-letter title: a newline, the 12 characters
            // of "[Chapter: T]" and two newlines. A longer title would need another offset.
            const std::string body = chunks[i].text.substr(15);
            if (c.windows.size() == 1) {
                EXPECT_EQ(body, words(c.words));  // line breaks kept
            } else {
                EXPECT_TRUE(body.starts_with("w" + std::to_string(from) + " ")) << body.substr(0, 20);
                // The range's end is exclusive, so a window that ends at 1200 closes with w1199.
                EXPECT_TRUE(body.ends_with(" w" + std::to_string(to - 1)));
                // Text cut into windows is joined by spaces: w10 follows a newline in the input
                // but a space in the chunk.
                EXPECT_EQ(body.find('\n'), std::string::npos);
            }
            EXPECT_EQ(chunks[i].index, i);
        }
    }
    // The blank chapter B yields no chunk. `chapter_index` keeps the position in the input, so C
    // stays at 2, while `index` counts the chunks made and has no gap.
    const auto chunks = build_extraction_chunks({{"A", "a"}, {"B", " \n "}, {"C", "c"}});
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].chapter_index, 2u);
    EXPECT_EQ(chunks[1].index, 1u);
}

TEST(ExtractionAnswers, ReadingRules) {
    // A code fence and an unknown key such as "age" are tolerated, and an absent "mentions" reads
    // as 0; the merge later counts that 0 as 1.
    auto fenced = parse_characters_answer("```json\n[{\"name\": \"Ann\", \"age\": 40}]\n```");
    ASSERT_EQ(fenced.size(), 1u);
    EXPECT_EQ(fenced[0].name, "Ann");
    EXPECT_EQ(fenced[0].mentions, 0u);
    EXPECT_EQ(parse_characters_answer("Here you go: [{\"name\": \"B\"}] hope it helps").size(), 1u);
    EXPECT_TRUE(parse_characters_answer("no json here").empty());
    // One bad entry empties the whole answer, even when its neighbour is good. A missing name, a
    // count written as 2.0 and a repeated key each have this effect.
    EXPECT_TRUE(parse_characters_answer(R"([{"name": "A"}, {"role": "minor"}])").empty());
    EXPECT_TRUE(parse_characters_answer(R"([{"name": "A", "mentions": 2.0}])").empty());
    EXPECT_TRUE(parse_characters_answer(R"([{"name": "A", "name": "B"}])").empty());

    // An entry may also be an array whose values fill the fields by position, here name and then
    // item type. A null chapter index is accepted as "none", whereas the null description below is
    // refused.
    auto world = parse_world_answer(R"({"items": [["Key", "key"]], "events": [{"name": "E", "chapter_index": null}]})");
    ASSERT_EQ(world.items.size(), 1u);
    EXPECT_EQ(world.items[0].item_type, "key");
    EXPECT_FALSE(world.events[0].chapter_index);
    EXPECT_TRUE(parse_world_answer(R"({"locations": [{"name": "X", "description": null}]})").locations.empty());
    EXPECT_TRUE(parse_world_answer(R"({"events": [{"name": "E", "chapter_index": -1}]})").events.empty());
    EXPECT_TRUE(parse_world_answer("{}").locations.empty());

    auto rels = parse_relationships_answer(R"([{"character_a": "A", "character_b": "B"}])");
    ASSERT_EQ(rels.size(), 1u);
    EXPECT_TRUE(rels[0].changes.empty());
    EXPECT_TRUE(parse_relationships_answer(R"([{"character_a": "A"}])").empty());
}

TEST(ExtractionEvents, Shapes) {
    EXPECT_EQ(cancelled_event().dump(), R"({"type":"cancelled"})");
    EXPECT_EQ(rate_limited_event(60)["data"]["retry_after_secs"], 60);
    const json done = done_event({});
    // With nothing found, the six lists are still present as empty arrays, so a receiver can loop
    // over them without first testing for null.
    for (const char* key : {"characters", "locations", "items", "events", "relationships", "chapter_entities"}) {
        EXPECT_EQ(done["data"][key], json::array()) << key;
    }
    ExtractionResult one;
    one.events.push_back({"E", "d", std::nullopt});
    EXPECT_TRUE(done_event(one)["data"]["events"][0]["chapter_index"].is_null());
}

TEST(ExtractionMerge, Characters) {
    using C = ExtractedCharacter;
    // Each inner list is one chunk's answer. Names match without regard to case when one lies
    // inside the other, aliases included, and the first spelling seen is kept.
    const auto merged = merge_characters({
        {C{"Ann", {}, "minor", "", "kind", "", 0}, C{"Bob", {"he", "Bobby", " Q "}, "supporting", "", "", "", 4}},
        {C{"Anne", {"Annie"}, "protagonist", "desc", "bold", "tall", 4}, C{" ELIZABETH ", {}, "", "", "", "", 2}},
        {C{"Joanna", {"Jo"}, "Protagonist", "", "", "", 2}, C{"elizabeth", {}, "", "", "", "", 0}},
        {C{"Helen", {}, "", "", "", "", 0}},
    });
    ASSERT_EQ(merged.size(), 3u);
    // "ann" lies inside "joanna"; "he" (an alias of Bob before the filter) inside "helen".
    EXPECT_EQ(merged[0].name, "Ann");
    // A count of 0 adds 1: Ann 1, Anne 4 and Joanna 2 make 7. By the same rule Bob's 4 and Helen's
    // 1 make 5, and Elizabeth's 2 and 1 make 3.
    EXPECT_EQ(merged[0].mentions, 7u);
    // The role rises from "minor" to the later "protagonist", but the personality keeps its first
    // filled value, "kind" over "bold". The description was empty in the first entry, so a later
    // one fills it.
    EXPECT_EQ(merged[0].role, "protagonist");
    EXPECT_EQ(merged[0].personality, "kind");
    EXPECT_EQ(merged[0].description, "desc");
    EXPECT_EQ(merged[0].aliases, (Strings{"Annie", "Jo"}));
    EXPECT_EQ(merged[1].name, "Bob");
    EXPECT_EQ(merged[1].mentions, 5u);
    // Dropping an alias from the result does not undo the match it made: "he" is gone here, yet
    // Helen was counted under Bob through it. Length alone does not decide, since the two-letter
    // "Jo" is kept above.
    EXPECT_EQ(merged[1].aliases, (Strings{"Bobby"}));
    EXPECT_EQ(merged[2].name, " ELIZABETH ");
    EXPECT_EQ(merged[2].mentions, 3u);
}

TEST(ExtractionMerge, WorldAndRelationships) {
    const auto items = merge_items({{{"Key", "", "", "", 0}}, {{"key", "metal", "old", "opens", 3}}});
    ASSERT_EQ(items.size(), 1u);
    // The item type stays as the first entry had it, even when empty, while an empty description
    // is filled from the later entry.
    EXPECT_EQ(items[0].item_type, "");
    EXPECT_EQ(items[0].description, "old");
    EXPECT_EQ(items[0].mentions, 4u);
    const auto locations =
        merge_locations({{{"Town", "", "", 0}}, {{"Castle", "", "", 5}, {"the town", "city", "", 0}}});
    ASSERT_EQ(locations.size(), 2u);
    // Castle was seen second but comes first, because places are ordered by mentions: 5 against 2
    // for Town and "the town" together.
    EXPECT_EQ(locations[0].name, "Castle");
    EXPECT_EQ(locations[1].location_type, "city");
    // One event name inside another counts as the same event, and the first entry wins whole.
    // Relationships below treat A with B and B with A as one pair, whatever the case, and also
    // keep the first.
    const auto events = dedupe_events({{{"Battle", "first", 0}}, {{"Battle of the Bridge", "second", 1}}});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].description, "first");
    const auto rels = dedupe_relationships({{{"A", "B", "friend", "", "", {}}}, {{"b", "a", "enemy", "", "", {}}}});
    ASSERT_EQ(rels.size(), 1u);
    EXPECT_EQ(rels[0].relationship_type, "friend");
}

TEST(ExtractionRequests, PromptsAndParameters) {
    // The prompts are compared with stored text, so a change of wording needs the golden files
    // changed with it, and the marks below too if it touches their phrases.
    testing::expect_golden("import", "characters_prompt.txt", pass_prompt(ExtractionPass::Characters));
    testing::expect_golden("import", "world_prompt.txt", pass_prompt(ExtractionPass::World));
    testing::expect_golden("import", "relationships_prompt.txt", pass_prompt(ExtractionPass::Relationships));
    const auto world = extraction_request("m", ExtractionPass::World, "chunk");
    EXPECT_EQ(world.max_tokens, 3072u);
    EXPECT_EQ(extraction_request("m", ExtractionPass::Characters, "c").max_tokens, 1536u);
    EXPECT_EQ(world.num_ctx, 4096u);
    EXPECT_EQ(world.keep_alive, "0");
    EXPECT_EQ(world.think, false);
    EXPECT_FLOAT_EQ(world.temperature, 0.1F);
    ASSERT_EQ(world.messages.size(), 2u);
    EXPECT_EQ(world.messages[0].content, pass_prompt(ExtractionPass::World));
    EXPECT_EQ(world.messages[1].content, "chunk");
}

// Each mark has to occur in its own pass's prompt and in neither of the others, since it both
// picks the scripted reply and counts the requests. The marks hold no quotes or line breaks, so
// they read the same inside a JSON body.
constexpr const char* kCharactersMark = "Extract ALL named characters";
constexpr const char* kWorldMark = "Extract locations, plot-critical items";
constexpr const char* kRelationshipsMark = "Extract the key character relationships";

// Records what a run sends; thread-safe, since passes send too.
struct Recorder {
    std::mutex mutex;
    std::vector<json> messages;
    // Called without the lock, possibly from several threads, so it should be set before a run
    // starts and must guard its own state.
    std::function<void(const json&)> also;
    // The returned function holds a bare pointer to this recorder, which must outlive the run that
    // uses it.
    ExtractionSink sink() {
        return [this](const json& m) {
            {
                std::lock_guard lock(mutex);
                messages.push_back(m);
            }
            // Runs after the lock is released; a hook that called `types()` while the mutex was
            // held would deadlock, as std::mutex is not recursive.
            if (also) also(m);
        };
    }
    std::vector<std::string> types() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& m : messages) out.push_back(m["type"]);
        return out;
    }
};

class ExtractionRun : public ::testing::Test {
protected:
    // Replies are chosen by prompt text, not by order of arrival, so the passes may reach the
    // server in any order. A single reply per pass serves several chunks because the last one
    // scripted for a mark is repeated.
    void script_passes(const std::string& characters, const std::string& world, const std::string& relationships) {
        server.script_when("POST", "/api/chat", kCharactersMark, replies::ollama_chat(characters));
        server.script_when("POST", "/api/chat", kWorldMark, replies::ollama_chat(world));
        server.script_when("POST", "/api/chat", kRelationshipsMark, replies::ollama_chat(relationships));
    }
    std::size_t requests_for(const char* mark) {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.body.find(mark) != std::string::npos ? 1 : 0;
        return n;
    }

    // Declared before `provider`, which is built from its address; members are initialised in
    // order of declaration.
    testing::ScriptedAiServer server;
    providers::ChatProvider provider = providers::new_ollama_provider(server.base_url());
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    // Keeps the real wait lengths in the messages but shortens the tick to a millisecond, so a
    // wait reported as 60 seconds passes quickly.
    ExtractionTiming fast{{60, 90, 120}, std::chrono::milliseconds(1)};
    Recorder recorder;
};

TEST_F(ExtractionRun, ThreePassesPerChunkMergedIntoDone) {
    script_passes(R"([{"name": "Ann", "role": "minor"}, {"name": "", "role": "minor"}, {"name": "Bob"}])",
                  R"(```json
{"locations": [{"name": "Mill"}], "items": [{"name": "Key"}], "events": [{"name": "Flood", "chapter_index": 9}]}
```)",
                  R"(Sure! [{"character_a": "Ann", "character_b": "Bob", "relationship_type": "friend"}])");
    run_extraction({{"One", "Ann met Bob."}, {"Empty", "  "}, {"Two", "They left."}}, provider, "extract-model", cancel,
                   recorder.sink(), fast);
    // The blank chapter is not counted: two chunks give two progress messages, numbered out of 2.
    EXPECT_EQ(recorder.types(), (Strings{"progress", "progress", "done"}));
    EXPECT_EQ(recorder.messages[1]["data"], (json{{"chunk", 2}, {"total_chunks", 2}}));
    const json& done = recorder.messages.back()["data"];
    ASSERT_EQ(done["characters"].size(), 2u);  // the nameless one is dropped, not merged into all
    EXPECT_EQ(done["characters"][0]["name"], "Ann");
    // Ann is named once in each chunk's reply without a count, so 1 and 1 make 2.
    EXPECT_EQ(done["characters"][0]["mentions"], 2);
    EXPECT_EQ(done["locations"][0]["mentions"], 2);
    EXPECT_EQ(done["events"].size(), 1u);
    // The model's own index, 9, is replaced by that of the chapter the chunk came from. The same
    // event from the last chapter is then dropped as a duplicate, which leaves 0.
    EXPECT_EQ(done["events"][0]["chapter_index"], 0);
    EXPECT_EQ(done["relationships"].size(), 1u);
    ASSERT_EQ(done["chapter_entities"].size(), 2u);
    EXPECT_EQ(done["chapter_entities"][1]["chapter_index"], 2);
    EXPECT_EQ(done["chapter_entities"][1]["character_names"], (json{"Ann", "Bob"}));

    // Two chunks with three passes each.
    EXPECT_EQ(server.request_count(), 6u);
    EXPECT_EQ(requests_for(kWorldMark), 2u);
    for (const auto& request : server.requests()) {
        const json body = request.body_json();
        EXPECT_EQ(body["model"], "extract-model");
        EXPECT_EQ(body["keep_alive"], "0");
        EXPECT_EQ(body["think"], false);
        EXPECT_EQ(body["options"]["num_ctx"], 4096);
        EXPECT_EQ(body["options"]["num_predict"], request.body.find(kWorldMark) != std::string::npos ? 3072 : 1536);
        // The Ollama back end puts its no-thinking switch before the chunk.
        EXPECT_TRUE(body["messages"][1]["content"].get<std::string>().starts_with("/no_think\n\n[Chapter: "));
    }
}

TEST_F(ExtractionRun, RateLimitsWaitOtherFailuresRetryOnce) {
    // Replies for one mark are served in turn: the first call meets the 429, and the call after
    // the wait gets the answer.
    server.script_when("POST", "/api/chat", kCharactersMark, replies::openai_error(429, "slow down"));
    server.script_when("POST", "/api/chat", kCharactersMark, replies::ollama_chat(R"([{"name": "Ann"}])"));
    server.script_when("POST", "/api/chat", kWorldMark, testing::ScriptedReply::text(500, "boom"));
    server.script_when("POST", "/api/chat", kWorldMark, replies::ollama_chat(R"({"locations": [{"name": "Mill"}]})"));
    server.script_when("POST", "/api/chat", kRelationshipsMark, testing::ScriptedReply::text(500, "boom"));
    run_extraction({{"One", "text"}}, provider, "m", cancel, recorder.sink(), fast);
    // A server error is retried without a message, so only the 429 shows. The relationships pass
    // fails for good, yet the run still ends with "done" and the other passes' results.
    EXPECT_EQ(recorder.types(), (Strings{"progress", "rate_limited", "done"}));
    EXPECT_EQ(recorder.messages[1]["data"]["retry_after_secs"], 60);
    const json& done = recorder.messages.back()["data"];
    EXPECT_EQ(done["characters"].size(), 1u);
    EXPECT_EQ(done["locations"].size(), 1u);
    EXPECT_EQ(requests_for(kCharactersMark), 2u);
    EXPECT_EQ(requests_for(kWorldMark), 2u);
    EXPECT_EQ(requests_for(kRelationshipsMark), 2u);  // one retry, then given up

    // Four rate limits: waits of 60, 90 and 120, then one immediate call.
    server.reset();
    // `done` above refers into this vector and must not be read after the clear.
    recorder.messages.clear();
    server.script_when("POST", "/api/chat", kCharactersMark, replies::openai_error(429, "Too Many Requests"));
    server.script_when("POST", "/api/chat", kWorldMark, replies::ollama_chat("{}"));
    server.script_when("POST", "/api/chat", kRelationshipsMark, replies::ollama_chat("[]"));
    run_extraction({{"One", "text"}}, provider, "m", cancel, recorder.sink(), fast);
    EXPECT_EQ(recorder.types(), (Strings{"progress", "rate_limited", "rate_limited", "rate_limited", "done"}));
    // Message 0 is the progress, so index 3 is the third and longest wait.
    EXPECT_EQ(recorder.messages[3]["data"]["retry_after_secs"], 120);
    // Calls one to four are each refused, the first three followed by a wait; the fifth follows
    // the fourth at once and is the last.
    EXPECT_EQ(requests_for(kCharactersMark), 5u);
}

TEST_F(ExtractionRun, CancelStopsWithoutDone) {
    // Before the first chunk: no progress at all.
    cancel->store(true);
    run_extraction({{"One", "text"}}, provider, "m", cancel, recorder.sink(), fast);
    EXPECT_EQ(recorder.types(), (Strings{"cancelled"}));
    EXPECT_EQ(server.request_count(), 0u);

    // During a rate-limit wait: the wait ends at its next tick, no more calls.
    cancel->store(false);
    recorder.messages.clear();
    server.script_when("POST", "/api/chat", kCharactersMark, replies::openai_error(429, "slow"));
    server.script_when("POST", "/api/chat", kWorldMark, replies::ollama_chat("{}"));
    server.script_when("POST", "/api/chat", kRelationshipsMark, replies::ollama_chat("[]"));
    // The hook raises the flag from inside the sink, as the wait is announced, so the cancel lands
    // in the wait without the test having to time it.
    recorder.also = [&](const json& m) {
        if (m["type"] == "rate_limited") cancel->store(true);
    };
    // With one-second ticks a full wait would last 60 seconds, so ending within 5 shows that the
    // flag is read between ticks.
    ExtractionTiming slow{{60, 90, 120}, std::chrono::milliseconds(1000)};
    const auto started = std::chrono::steady_clock::now();
    run_extraction({{"One", "text"}, {"Two", "more"}}, provider, "m", cancel, recorder.sink(), slow);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // One progress message only: the second chapter is never begun.
    EXPECT_EQ(recorder.types(), (Strings{"progress", "rate_limited", "cancelled"}));
    EXPECT_EQ(requests_for(kCharactersMark), 1u);
}

class ExtractionCommands : public test::ImportCommands {
protected:
    // The member initialisers have run by now, so `credentials` already holds a store. The
    // destructor takes it out again before the members go, so that later tests do not find it
    // installed.
    ExtractionCommands() { settings::install_credential_store(credentials); }
    ~ExtractionCommands() override { settings::install_credential_store(nullptr); }
    std::shared_ptr<settings::MemoryCredentialStore> credentials = std::make_shared<settings::MemoryCredentialStore>();
    testing::ScriptedAiServer server;
};

TEST_F(ExtractionCommands, ExtractAndCancelThroughTheTable) {
    auto stored = settings::default_settings();
    stored.provider_type = providers::ProviderType::Ollama;
    stored.ollama_base_url = server.base_url();
    stored.summarise_model = "extract-model";
    ASSERT_TRUE(settings::save_settings(stored));
    server.script_when("POST", "/api/chat", kCharactersMark, replies::ollama_chat(R"([{"name": "Ann"}])"));
    // Answers the two passes that have no reply of their own. The world pass expects an object, so
    // "[]" simply gives it nothing.
    server.script("POST", "/api/chat", replies::ollama_chat("[]"));

    // Cancelling with no run under way succeeds, and it does not carry over: the extraction that
    // follows still reaches "done".
    EXPECT_TRUE(ok("cancel_extraction").is_null());
    EXPECT_TRUE(ok("extract_entities",
                   {{"chapters", json::array({{{"title", "One"}, {"content", "Ann."}}})}, {"onEvent", "__CHANNEL__:5"}})
                    .is_null());
    const auto messages = bus->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1]["type"], "done");
    EXPECT_EQ(messages[1]["data"]["characters"][0]["name"], "Ann");

    EXPECT_EQ(error("extract_entities", {{"chapters", json::array({{{"title", "One"}, {"content", nullptr}}})},
                                         {"onEvent", "__CHANNEL__:6"}}),
              "invalid args `chapters` for command `extract_entities`: invalid type: null, expected a string");

    // A settings file that cannot be read as text.
    std::ofstream(home.data_dir() / "settings.json", std::ios::binary) << "\xFF\xFE";
    // The settings are read even when there are no chapters, so the unreadable file is reported
    // instead of an empty result. The byte FF can never occur in UTF-8.
    const std::string message = error("extract_entities", {{"chapters", json::array()}, {"onEvent", "__CHANNEL__:7"}});
    EXPECT_EQ(message, "Invalid project: Settings error: IO error: stream did not contain valid UTF-8");
    // Still the two messages of the first run: neither failed command sent anything.
    EXPECT_EQ(bus->messages().size(), 2u);
}

TEST(SleepPrevention, GuardEndsItsChildAndWhatItStarted) {
    pid_t pid = -1;
    {
        // The shell starts a second process and waits for it, so the guard has a group of two to
        // end, not just its own child.
        auto guard = SleepPreventionGuard::start({"/bin/sh", "-c", "sleep 30 & wait"}, "test");
        ASSERT_TRUE(guard.holds_child());
        pid = guard.pid();
        // Signal 0 sends nothing and only tests whether the process exists. The pid is copied out
        // because the guard is gone after this block.
        EXPECT_EQ(::kill(pid, 0), 0);
    }
    // This holds only if the guard also waited for its child, since a killed but unreaped process
    // still answers signal 0.
    EXPECT_EQ(::kill(pid, 0), -1);
    // The group's other member was killed too; it is gone once the system has reaped it, which on a busy
    // machine takes a moment, so wait for that rather than read the group at once.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A negative pid addresses the process group of that number, so the child must lead its own
    // group for this to reach the sleep as well.
    while (::kill(-pid, 0) == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(::kill(-pid, 0), -1);  // the whole group is gone
    // A tool that cannot be started gives a guard without a child rather than an exception.
    EXPECT_FALSE(SleepPreventionGuard::start({"/nonexistent/tool"}, "none").holds_child());
}

}  // namespace
}  // namespace tolvan::importer
