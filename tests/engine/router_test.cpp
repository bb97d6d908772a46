/*
 * Covers how a chat message becomes a RouterDecision. The decision comes from a model's tool call,
 * from its plain text when there is no call, or from defaults when the request fails;
 * apply_routing_rules then corrects it using the message and the history. The tests take these
 * stages separately: parsing, the context sent along, requests to a scripted server, and the rules
 * on decisions built by hand. Shortening of old answers is tested here too, since it shares the
 * care for sentence ends and character boundaries with the titles.
 */
#include "engine/router.hpp"

#include <gtest/gtest.h>

#include "engine/conversation.hpp"
#include "engine/text_helpers.hpp"
#include "engine/trace.hpp"
#include "engine_fixture.hpp"
#include "providers/providers.hpp"
#include "scripted/scripted_replies.hpp"

namespace tolvan::engine {
namespace {

using testing::ScriptedAiServer;
namespace replies = testing::replies;

// Repeats the piece, not a byte count: "é" repeated 1000 times is 2,000 bytes in UTF-8, which
// matters wherever a limit is given in bytes.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(HistoryText, StripsMetadataAndCutsLongAnswers) {
    // Stripping leaves one line break in front of the text; history_message_content also trims, so
    // the next check expects plain "Hello". A comment that is never closed, or whose name is not a
    // known one, stays as it is.
    EXPECT_EQ(strip_metadata_comments("<!--tool_results:[1]-->\n<!--thinking:hm-->\nHello"), "\nHello");
    EXPECT_EQ(history_message_content("<!--tool_results:[1]-->\n<!--thinking:hm-->\nHello", "assistant", 1600),
              "Hello");
    EXPECT_EQ(strip_metadata_comments("<!--thinking: never closed"), "<!--thinking: never closed");
    EXPECT_EQ(strip_metadata_comments("<!--other:x-->Hi"), "<!--other:x-->Hi");
    // The limit applies to assistant answers; a user message passes through whole, here at 10,000
    // bytes against a limit of 1600.
    const auto user = repeat("u", 10'000);
    EXPECT_EQ(history_message_content(user, "user", 1600), user);

    // The cut prefers a paragraph break below the limit: the text is 5,000 bytes, and the break
    // after byte 1000 wins over a hard cut at 1600.
    const auto paragraph = repeat("a", 1000) + "\n\n" + repeat("b", 3998);
    EXPECT_EQ(history_message_content(paragraph, "assistant", 1600), repeat("a", 1000) + "…");
    // Without a paragraph break, the cut falls after the last sentence end, so the full stop is
    // kept and the ellipsis follows it.
    const auto sentence = repeat("a", 500) + ". " + repeat("b", 2000);
    EXPECT_EQ(history_message_content(sentence, "assistant", 1600), repeat("a", 500) + ".…");
    const auto wide = repeat("é", 1000);  // 2,000 bytes, no break
    // The limit of 1601 would split the 801st two-byte character, so the cut moves back to 1600
    // bytes, which is 800 whole characters.
    EXPECT_EQ(history_message_content(wide, "assistant", 1601), repeat("é", 800) + "…");
    // The input is 1603 bytes with its surrounding blanks. Trimming comes before the length check,
    // so the remaining 1600 bytes fit the limit exactly and gain no ellipsis.
    const auto exact = repeat("x", 1600);
    EXPECT_EQ(history_message_content("  " + exact + "\n", "assistant", 1600), exact);
}

TEST(Router, ParsesToolArgumentsLeniently) {
    const auto d = parse_router_decision(
        {{"task_type", " Canon-Edit "},
         {"tone", "CANONICAL"},
         {"retrieval_mode", "Chapters"},
         {"chapter", "Chapter 7"},
         {"search_queries", json::array({"", "Lumen", 3})},
         {"structural_refs",
          json::array({{{"level", "chapter"}, {"identifier", 3}}, {{"level", "Chapter"}, {"identifier", "three"}}})},
         {"write_action", "true"},
         {"title", ""}});
    // Enum values are matched after trimming and without regard to case, and a hyphen counts as an
    // underscore.
    EXPECT_EQ(d.task_type, TaskType::CanonEdit);
    EXPECT_EQ(d.tone, ResponseTone::Canonical);
    // "Chapters" does not change the mode, which comes out as semantic, the value a default
    // decision has.
    EXPECT_EQ(d.retrieval_mode, RetrievalMode::Semantic);
    // Capital letters do not become part of a chapter token, so "Chapter 7" gives "hapter" and
    // "7". In the same way "None" below gives "one", while the exact word "none" means an empty
    // list.
    EXPECT_EQ(d.chapters, (std::vector<std::string>{"hapter", "7"}));
    // Entries of the wrong type are dropped one by one, not the whole list: the empty string and
    // the number 3 go and "Lumen" stays. Likewise the reference with a numeric identifier is
    // dropped below.
    EXPECT_EQ(d.search_queries, std::vector<std::string>{"Lumen"});
    // The parser keeps level and identifier as written; turning number words into digits is left
    // to apply_routing_rules.
    EXPECT_EQ(d.structural_refs, (std::vector<StructuralRef>{{"Chapter", "three"}}));
    // A write needs a real JSON boolean, so the string "true" does not switch it on.
    EXPECT_FALSE(d.write_action);
    // An empty title is kept as an empty string, which differs from a missing one, serialized as
    // null.
    EXPECT_EQ(d.title, "");
    EXPECT_EQ(parse_chapter_list("none"), std::vector<std::string>{});
    EXPECT_EQ(parse_chapter_list("None"), std::vector<std::string>{"one"});
    EXPECT_EQ(parse_chapter_list("3, 5"), (std::vector<std::string>{"3", "5"}));
    // Arguments that are not an object give the default decision instead of an error.
    EXPECT_EQ(parse_router_decision(json::array()).task_type, TaskType::Question);

    // The text form accepts labels in any case, a space in place of the underscore, Windows line
    // ends and a quoted title.
    const auto text =
        parse_router_text_fallback("Tone: canonical\r\nTask Type: rewrite\ntitle: \"Fixing chapter two\"");
    EXPECT_EQ(text.tone, ResponseTone::Canonical);
    EXPECT_EQ(text.task_type, TaskType::Rewrite);
    EXPECT_EQ(text.title, "Fixing chapter two");

    // Pins the exact text of a default decision. from_router_tool does not appear in it, so the
    // origin of a decision cannot be read back from this form.
    EXPECT_EQ(dump_json(serialize_router_decision(RouterDecision{})),
              R"({"chapters":[],"retrieval_mode":"semantic","search_queries":[],"structural_refs":[],)"
              R"("task_type":"question","title":null,"tone":"conversational","write_action":false})");
}

TEST(Router, ContextIsTheShortenedLastAnswer) {
    // This answer is 702 bytes, over the 600 that truncate_middle leaves alone. The first 300 and
    // the last 300 are kept, so 100 of the h characters disappear around the marker.
    const auto answer = repeat("h", 400) + "\n\n" + repeat("t", 300);
    const std::vector<MessageInput> history{{"user", "q"}, {"assistant", answer}};
    const auto context = router_context(std::string(79, 'x'), history);
    ASSERT_TRUE(context);
    EXPECT_EQ(*context, repeat("h", 300) + "\n\n[…]\n\n" + repeat("t", 300));
    // Context goes along with short messages: 79 bytes still get it and 80 do not. There is also
    // none without an assistant answer, or when stripping its metadata leaves only blanks.
    EXPECT_FALSE(router_context(std::string(80, 'x'), history));
    EXPECT_FALSE(router_context("ok", {{"user", "q"}}));
    EXPECT_FALSE(router_context("ok", {{"assistant", "<!--thinking:x-->  "}}));
    EXPECT_EQ(truncate_middle(repeat("a", 600)), repeat("a", 600));
}

TEST(Router, AsksTheRouterModelThroughEachBackEnd) {
    ScriptedAiServer server;
    Settings settings = settings::default_settings();
    settings.router_model = "router-m";
    // A foreign tool call comes first, so the router has to choose by name and not take the first
    // call it receives.
    const std::vector<replies::ToolCallSpec> calls{
        {"c1", "other_tool", json::object()},
        {"c2",
         "classify_intent",
         {{"task_type", "summary"}, {"tone", "analytical"}, {"title", "Chapter talk"}, {"write_action", true}}}};
    // The same calls are wrapped in each back end's own reply format and served at its own path,
    // so the decision must come out the same for all four.
    const struct {
        providers::ChatProvider provider;
        std::string path;
        testing::ScriptedReply reply;
    } cases[] = {
        {providers::new_ollama_provider(server.base_url()), "/api/chat", replies::ollama_chat("", calls)},
        {providers::new_openai_provider("k", server.base_url()), "/v1/chat/completions",
         replies::openai_chat("", calls, "tool_calls")},
        {providers::new_anthropic_provider("k", server.base_url()), "/v1/messages",
         replies::anthropic_message("", calls, "tool_use")},
        {providers::new_subscription_provider("k", server.base_url()), "/api/tester/chat",
         replies::subscription_chat("", calls)},
    };
    for (const auto& c : cases) {
        // Clears the previous back end's requests; without it the count of one below would fail
        // from the second case on.
        server.reset();
        server.script("POST", c.path, c.reply);
        PipelineTrace trace;
        // The message "yes" means little alone. It is short enough for the last answer to be sent
        // with it, which the body and has_context checks below confirm.
        const std::vector<MessageInput> history{{"assistant", "Shall I add Mara?"}};
        const auto d = route_message(settings, c.provider, "yes", history, trace);
        EXPECT_TRUE(d.from_router_tool) << c.path;
        EXPECT_EQ(d.task_type, TaskType::Summary) << c.path;
        EXPECT_TRUE(d.write_action) << c.path;
        ASSERT_EQ(server.requests().size(), 1U);
        const auto body = server.requests()[0].body_json();
        EXPECT_NE(body.dump().find("classify_intent"), std::string::npos) << c.path;
        EXPECT_NE(body.dump().find("Shall I add Mara?"), std::string::npos) << c.path;
        EXPECT_TRUE(trace.find("router_tool_call"));
        EXPECT_EQ(trace.find("router")->data["has_context"], true);
        EXPECT_EQ(trace.find("router_raw_response")->data["tool_call_names"], json({"other_tool", "classify_intent"}));
    }
}

TEST(Router, FallsBackToTextAndToTheDefault) {
    ScriptedAiServer server;
    const auto settings = settings::default_settings();
    // The reply holds text and no tool call. Its outer blanks are removed before it is parsed and
    // recorded in the trace.
    server.script("POST", "/api/chat", replies::ollama_chat("  tone: analytical\nchapter: 3, 4  "));
    PipelineTrace trace;
    const auto d = route_message(settings, providers::new_ollama_provider(server.base_url()), "hi", {}, trace);
    EXPECT_FALSE(d.from_router_tool);
    EXPECT_EQ(d.tone, ResponseTone::Analytical);
    EXPECT_EQ(d.chapters, (std::vector<std::string>{"3", "4"}));
    EXPECT_EQ(trace.find("router_text_fallback")->data["raw"], "tone: analytical\nchapter: 3, 4");

    PipelineTrace failed;
    // Depends on nothing listening on port 1 of the local machine, so that the request fails. The
    // router then records the error and returns the default decision, and the message can still be
    // answered.
    const auto unreachable = providers::new_ollama_provider("http://127.0.0.1:1");
    const auto fallback = route_message(settings, unreachable, "hi", {}, failed);
    EXPECT_TRUE(failed.find("router_error"));
    EXPECT_EQ(failed.find("router_decision")->data, serialize_router_decision(RouterDecision{}));
    EXPECT_EQ(fallback.task_type, TaskType::Question);
}

// The first three fields are the input and the rest are the expected outcome. Cases fill them by
// position, so a new or moved field means changing every case.
struct RuleCase {
    std::string message;
    RouterDecision decision;
    std::vector<MessageInput> history;
    // What the rules make of it.
    std::vector<StructuralRef> refs;
    std::vector<std::string> chapters;
    bool write_action;
    ResponseTone tone;
    std::vector<std::string> queries;
    std::optional<std::string> title;
};

// The title "T" is set by default because a title already present is left alone; pass std::nullopt
// to have the rules derive one from the message. With from_tool false, the rules also build search
// phrases when there are none.
RouterDecision routed(bool from_tool, ResponseTone tone = ResponseTone::Conversational, bool write = false,
                      std::optional<std::string> title = "T") {
    RouterDecision d;
    d.from_router_tool = from_tool;
    d.tone = tone;
    d.write_action = write;
    d.title = std::move(title);
    return d;
}

TEST(RoutingRules, MessagesToDecisions) {
    using C = ResponseTone;
    const std::vector<MessageInput> talk{{"user", "hi"}, {"assistant", "Hello"}};
    // Number words become digits and scene names lower case, so "chapter seventeen" gives "17" and
    // "The Storm" gives "the storm"; chapter references are copied to the chapter list. A tone of
    // CanonEdit comes out as Canonical for these writes. The fallback phrase for Kael loses "How",
    // the chapter reference and the question mark. A title takes six words. If these are too long
    // it ends at a word break: the Alpha1234 message has 56 bytes, so it stops after "Charlie123"
    // and gains three dots.
    const RuleCase cases[] = {
        {"Can you summarise chapter seventeen?",
         routed(true),
         {},
         {{"chapter", "17"}},
         {"17"},
         false,
         C::Conversational,
         {},
         "T"},
        {"Rewrite the scene \"The Storm\"",
         routed(true),
         {},
         {{"scene", "the storm"}},
         {},
         false,
         C::Conversational,
         {},
         "T"},
        {"Delete the character Mara", routed(true), {}, {}, {}, true, C::Conversational, {}, "T"},
        {"Put it in the opening paragraph", routed(true), {}, {}, {}, true, C::Canonical, {}, "T"},
        {"Add it to chapter 3", routed(true), {}, {{"chapter", "3"}}, {"3"}, true, C::Conversational, {}, "T"},
        {"Create a new scene where they meet — what do you think?",
         routed(true),
         {},
         {},
         {},
         false,
         C::Conversational,
         {},
         "T"},
        {"Update his profile", routed(true), talk, {}, {}, true, C::Conversational, {}, "T"},
        {"ok", routed(true), {}, {}, {}, false, C::Conversational, {}, "T"},
        {"Yes, please", routed(true), talk, {}, {}, false, C::Conversational, {}, "T"},
        {"yes please", routed(true), talk, {}, {}, true, C::Canonical, {}, "T"},
        {"How should Kael react in chapter 4?",
         routed(false, C::Conversational, false, std::nullopt),
         {},
         {{"chapter", "4"}},
         {"4"},
         false,
         C::Conversational,
         {"should Kael react in"},
         "How should Kael react in chapter"},
        {"Write a scene for chapter 2",
         routed(true, C::CanonEdit, true),
         {},
         {{"chapter", "2"}},
         {"2"},
         true,
         C::Canonical,
         {},
         "T"},
        {"Replace the scene opening", routed(true, C::CanonEdit), talk, {}, {}, true, C::Canonical, {}, "T"},
        {"one two three four five six seven",
         routed(true, C::Conversational, false, std::nullopt),
         {},
         {},
         {},
         false,
         C::Conversational,
         {},
         "one two three four five six"},
        {"Alpha1234 Bravo12345 Charlie123 Delta12345 Echo1 Foxtrot",
         routed(true, C::Conversational, false, std::nullopt),
         {},
         {},
         {},
         false,
         C::Conversational,
         {},
         "Alpha1234 Bravo12345 Charlie123..."},
    };
    for (const auto& c : cases) {
        auto d = c.decision;
        // Starts empty for each case because the rules can fill it from the history.
        std::optional<std::vector<std::string>> mentions;
        PipelineTrace trace;
        apply_routing_rules(d, c.message, c.history, mentions, trace);
        EXPECT_EQ(d.structural_refs, c.refs) << c.message;
        EXPECT_EQ(d.chapters, c.chapters) << c.message;
        EXPECT_EQ(d.write_action, c.write_action) << c.message;
        EXPECT_EQ(d.tone, c.tone) << c.message;
        EXPECT_EQ(d.search_queries, c.queries) << c.message;
        EXPECT_EQ(d.title, c.title) << c.message;
    }
}

TEST(RoutingRules, ConfirmationCarriesMentionsAndPromotesToCanonEdit) {
    auto d = routed(true);
    // The marker for proposed tool calls in the last answer is what raises a confirmation to
    // CanonEdit. After an answer without it, "yes please" in the cases above reaches only
    // Canonical.
    const std::vector<MessageInput> history{
        {"user", "Tell me about @[Character:Mara] and @[Location:Keep] and @[Character:mara]"},
        {"assistant", "<!--tool_proposals:[{}]-->\nShall I?"},
    };
    std::optional<std::vector<std::string>> mentions = std::vector<std::string>{"KEEP"};
    PipelineTrace trace;
    apply_routing_rules(d, " ok ", history, mentions, trace);
    EXPECT_TRUE(d.write_action);
    EXPECT_EQ(d.tone, ResponseTone::CanonEdit);
    EXPECT_EQ(d.task_type, TaskType::CanonEdit);
    // Mentions from the history are added after those already present. Duplicates are found
    // without regard to case and the first spelling stays, so "KEEP" blocks "Keep" and "Mara"
    // blocks "mara".
    EXPECT_EQ(*mentions, (std::vector<std::string>{"KEEP", "Mara"}));
    // The router gave phrases? No: the enrichment step says where they came from.
    EXPECT_EQ(trace.find("fallback_enrichment")->data["queries_from"], "fallback");

    auto full = routed(true);
    full.search_queries = {"x"};
    full.structural_refs = {{"book", "two"}};
    PipelineTrace quiet;
    std::optional<std::vector<std::string>> none;
    apply_routing_rules(full, "hello", {}, none, quiet);
    EXPECT_EQ(full.structural_refs.front().identifier, "2");
    // The number word is still turned into a digit, but nothing is recorded, since the router had
    // already supplied phrases, a reference and a title.
    EXPECT_TRUE(quiet.steps().empty());
}

TEST(RoutingRules, ShortConfirmationsAreTheWholeTrimmedMessage) {
    const std::vector<MessageInput> talk{{"user", "Shall we add Mara?"}, {"assistant", "I can add her."}};
    const struct {
        const char* message;
        bool with_history;
        bool confirms;
    } cases[] = {
        {"Yes", true, true},          {"  Yes \n", true, true},
        {"YES PLEASE", true, true},   {"let's go", true, true},
        {"Go ahead", true, true},     {"Yes.", true, false},  // the full stop stays in the compared text
        {"Great!", true, false},      {"ok!", true, false},
        {"Sure?", true, false},       {"yes please.", true, false},
        {"yes, please", true, false}, {"sure thing", true, false},
        {"Yes", false, false},  // nothing to confirm without history
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto d = routed(true);
        std::optional<std::vector<std::string>> none;
        PipelineTrace trace;
        apply_routing_rules(d, c.message, c.with_history ? talk : std::vector<MessageInput>{}, none, trace);
        EXPECT_EQ(d.write_action, c.confirms);
        // The last answer carries no tool proposals, so a confirmation gives Canonical here and
        // not CanonEdit.
        EXPECT_EQ(d.tone, c.confirms ? ResponseTone::Canonical : ResponseTone::Conversational);
    }
}

TEST(SentenceEnds, TitlesAndAnswerCutsDoNotStopAtAbbreviations) {
    const struct {
        const char* message;
        const char* title;
    } titles[] = {
        {"What do we know about Mr. Hale's past?", "What do we know about Mr. Hale's"},
        {"What do we know about J. Hale and his ship", "What do we know about J. Hale"},
        {"Ask what Dr. Vale and Prof. Ash said", "Ask what Dr. Vale and Prof. Ash"},
        {"Tell me more about the ancient library", "Tell me more about the ancient"},
        {"Tell me more about the end. Then go", "Tell me more about the end."},
    };
    for (const auto& c : titles) {
        auto d = routed(true, ResponseTone::Conversational, false, std::nullopt);
        std::optional<std::vector<std::string>> none;
        PipelineTrace trace;
        apply_routing_rules(d, c.message, {}, none, trace);
        EXPECT_EQ(d.title, c.title) << c.message;
    }
    const struct {
        std::string answer;
        std::string kept;
    } cuts[] = {
        {repeat("a", 500) + " met Mr. " + repeat("b", 2000), repeat("a", 500) + " met Mr. " + repeat("b", 1091)},
        {repeat("a", 500) + ". Then Dr. " + repeat("b", 2000), repeat("a", 500) + "."},
        {repeat("a", 500) + " J. " + repeat("b", 2000), repeat("a", 500) + " J. " + repeat("b", 1096)},
    };
    for (const auto& c : cuts) EXPECT_EQ(history_message_content(c.answer, "assistant", 1600), c.kept + "…");
}

TEST(RoutingRules, TitleCutMovesBackToACharacterStart) {
    auto d = routed(true, ResponseTone::Conversational, false, std::nullopt);
    std::optional<std::vector<std::string>> none;
    PipelineTrace trace;
    const auto word = std::string(39, 'a') + "éé";  // byte 40 falls inside the first é
    apply_routing_rules(d, word, {}, none, trace);
    // The 43-byte message is a single word, so there is no space to go back to. The cut drops the
    // split character whole and keeps 39 bytes, which leaves valid UTF-8 before the dots.
    EXPECT_EQ(d.title, std::string(39, 'a') + "...");
}

}  // namespace
}  // namespace tolvan::engine
