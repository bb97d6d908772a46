// The word rules that correct the router's decision: references and chapter
// numbers from the message, write intent from verbs and phrases, requests for
// opinion, fallback search phrases and title, short confirmations, and the
// tone of scene writing.

#include <algorithm>
#include <array>

#include "engine/conversation.hpp"
#include "engine/number_words.hpp"
#include "engine/router.hpp"
#include "engine/text_helpers.hpp"
#include "engine/text_internal.hpp"
#include "engine/trace.hpp"
#include "util/log.hpp"
#include "util/regex.hpp"
#include "util/unicode.hpp"

namespace tolvan::engine {

namespace {

// Corrects a routing decision in place by testing the lower-cased message against fixed word lists
// and a set of regular expressions that are compiled once. The rules run in a fixed order, and
// later ones read what earlier ones wrote: the confirmation and follow-up rules, for instance, act
// only while no write has been asked for. Gaps in references, chapters, search phrases and title
// are filled from the message, while write intent and tone can be overridden. A confirmation also
// looks back through the history and may add names to the caller's mentions. The last step traces
// which parts the router left open.
constexpr std::array<std::string_view, 7> kWriteVerbs = {"write",  "rewrite", "update", "add",
                                                         "create", "replace", "insert"};
// Counts only together with an entry of kActionVerbs: "add a character" asks for a write, while
// "character" alone does not.
constexpr std::array<std::string_view, 9> kEntityNouns = {"character", "location", "item", "relationship", "event",
                                                          "scene",     "chapter",  "book", "timeline"};
constexpr std::array<std::string_view, 10> kActionVerbs = {"create", "add",      "update", "delete", "remove",
                                                           "change", "clean up", "rename", "set",    "fix"};
// Needs no action verb or entity noun beside it, because "it" or "that" points at text already in
// the conversation. Tried only after the verb and noun pair has failed.
constexpr std::array<std::string_view, 13> kSceneInsertPhrases = {
    "insert it",       "add it to",      "put it in",           "save it to",
    "add that to",     "put that in",    "insert that into",    "turn it into a scene",
    "make it a scene", "add to chapter", "insert into chapter", "write into chapter",
    "save that as"};
// A phrase from this list withdraws a write only when the message also ends in a question mark, so
// "any ideas you like, add a scene" keeps its write intent.
constexpr std::array<std::string_view, 9> kAdvicePhrases = {"what do you think", "any suggestions", "any ideas",
                                                            "how should i",      "what would you",  "what would work",
                                                            "how would you",     "thoughts?",       "your thoughts"};
// Compared with the whole reply, not searched for inside it: "ok" confirms, while "ok, but
// shorter" does not.
constexpr std::array<std::string_view, 22> kConfirmationPhrases = {
    "yes",       "yep",        "yeah",       "sure",        "ok",          "okay",    "go ahead",  "do it",
    "please",    "yes please", "go for it",  "sounds good", "perfect",     "great",   "please do", "go on",
    "yes do it", "yea",        "absolutely", "definitely",  "let's do it", "let's go"};
// Read only when there is history and no write intent yet. No entity noun is required, since "make
// it shorter" refers to what was said before.
constexpr std::array<std::string_view, 15> kFollowUpVerbs = {"update",  "edit",      "change",  "delete",   "remove",
                                                             "fix",     "rename",    "set",     "clean up", "swap",
                                                             "replace", "make them", "make it", "switch",   "convert"};
// Cardinals and ordinals up to twenty. The reference patterns are built from this list, so a word
// added here is matched at once, but it becomes digits only if parse_number_word knows it too.
constexpr std::array<std::string_view, 40> kNumberWords = {
    "one",        "two",        "three",     "four",      "five",        "six",        "seven",      "eight",
    "nine",       "ten",        "eleven",    "twelve",    "thirteen",    "fourteen",   "fifteen",    "sixteen",
    "seventeen",  "eighteen",   "nineteen",  "twenty",    "first",       "second",     "third",      "fourth",
    "fifth",      "sixth",      "seventh",   "eighth",    "ninth",       "tenth",      "eleventh",   "twelfth",
    "thirteenth", "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth", "twentieth"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& list) {
    // The entries are all lower case, so callers have to pass lower-cased text. One hit is enough.
    return std::ranges::any_of(list, [&](auto w) { return text::contains(text, w); });
}

// The number words longest first, so that "seventeen" is taken whole before "seven".
std::string number_word_alternation() {
    std::vector<std::string_view> words(kNumberWords.begin(), kNumberWords.end());
    std::ranges::stable_sort(words, [](auto a, auto b) { return a.size() > b.size(); });
    std::string out;
    for (auto w : words) {
        // The bar goes only between words. A leading one would add an empty alternative, and
        // "chapter " would then match with no number after it.
        if (!out.empty()) out += '|';
        out += w;
    }
    return out;
}

// Each pattern is optional because compiling can fail. The rules test for a value first, so a
// pattern that is absent switches off its own rule and leaves the others working.
struct Patterns {
    std::optional<Regex> chapter_ref, scene_ref, book_ref, chapter_number, structural_term, stop_words, mention;
    std::vector<Regex> scene_insert;
};

// Compiled on the first call and kept until the program ends, so the returned reference stays
// valid. Initialisation of a function-local static runs once even when several threads arrive
// together.
const Patterns& patterns() {
    static const Patterns p = [] {
        Patterns p;
        const auto words = number_word_alternation();
        const auto number = "\\d+|" + words;
        // Group 1 holds the identifier: "seven" from "chapter seven", or a quoted name with its
        // quotes still on, which step 2 strips.
        auto ref = [&](std::string_view level) {
            return Regex::compile("(?i)" + std::string(level) + "\\s+(" + number + "|\"[^\"]+\"|'[^']+')");
        };
        p.chapter_ref = ref("chapter");
        p.scene_ref = ref("scene");
        p.book_ref = ref("book");
        // Unlike chapter_ref it takes no quoted name, so a chapter called by its title yields a
        // reference but no entry in the decision's chapters.
        p.chapter_number = Regex::compile("(?i)chapter\\s+(\\d+|" + words + ")");
        // Matches digits only: "chapter 12" is taken out of a fallback search phrase, while
        // "chapter two" stays in.
        p.structural_term = Regex::compile("(?i)\\b(chapter|scene|book|act|episode)\\s+\\d+\\b");
        p.stop_words = Regex::compile(
            "(?i)\\b(can|you|please|me|this|that|the|for|my|about|how|what|where|when|who|why|do|does|is|are|was|were|"
            "a|an|it|its|i|we|give|summarise|summarize|summary|describe|explain|write|tell|help|improve|suggest|"
            "suggestions?)\\b");
        // Group 1 is the name, so "@[Character:Mira]" gives "Mira". The four kinds are matched
        // with their capital letter.
        p.mention = Regex::compile("@\\[(?:Character|Location|Item|Event):([^\\]]+)\\]");
        for (auto s :
             {"(?:create|make|write|add)\\s+(?:a\\s+)?(?:new\\s+)?scene\\b", "as\\s+(?:a\\s+)?(?:new\\s+)?scene\\b",
              "(?:insert|add|write)\\s+(?:it|that|this)\\s+(?:as|into|to)\\b"}) {
            // A phrase pattern that does not compile is left out, so scene_insert holds only
            // usable ones.
            if (auto r = Regex::compile("(?i)" + std::string(s))) p.scene_insert.push_back(std::move(*r));
        }
        return p;
    }();
    return p;
}

// Turns "seven" into "7". What the parser does not take for a number, such as a chapter title, is
// returned unchanged.
std::string digits_or_self(std::string_view value) {
    if (auto digits = parse_number_word(value)) return *digits;
    return std::string(value);
}

json refs_json(const std::vector<StructuralRef>& refs) {
    json out = json::array();
    for (const auto& r : refs) out.push_back({{"identifier", r.identifier}, {"level", r.level}});
    return out;
}

// Reduces a message to words worth searching for. "What does @Mira do in chapter 3?" loses the at
// sign, then "chapter 3", then the stop words, which leaves "Mira in". The result can be empty,
// and the caller then adds no search phrase.
std::string fallback_query(std::string_view message) {
    const auto& p = patterns();
    std::string s;
    for (char c : message) {
        if (c != '@') s.push_back(c);
    }
    if (p.structural_term) s = p.structural_term->remove_all(s);
    if (p.stop_words) s = p.stop_words->remove_all(s);
    std::vector<std::string> kept;
    for (auto w : split_words(s)) {
        // Drops single characters that the removals leave standing alone, such as the question
        // mark in the example above. The size is in bytes.
        if (w.size() >= 2) kept.emplace_back(w);
    }
    return text::join(kept, " ");
}

// Takes the first six words that are not mentions and shortens the result to whole words within 40
// bytes. "Describe the forgotten lighthouse beneath the cliffs" gives six words of 45 bytes; the
// cut falls inside "beneath", so the title becomes "Describe the forgotten lighthouse...".
std::optional<std::string> fallback_title(std::string_view message) {
    std::vector<std::string> words;
    for (auto w : split_words(message)) {
        if (w.starts_with('@')) continue;
        // A title does not stop on "Mr." or an initial: the name after it belongs with it.
        if (words.size() >= 6 && !text::is_abbreviation(words.back())) break;
        words.emplace_back(w);
    }
    auto title = text::join(words, " ");
    // Reached when the message is blank or made up of mentions; the decision then stays without a
    // title.
    if (title.empty()) return std::nullopt;
    if (title.size() > 40) {
        std::string_view cut = cut_utf8(title, 40);
        if (auto space = cut.rfind(' '); space != std::string_view::npos) cut = cut.substr(0, space);
        // The view points into title itself, so the new string has to be complete before it is
        // assigned. Without a space in the first 40 bytes, the cut stays where the limit put it.
        title = std::string(cut) + "...";
    }
    return title;
}

// The whole message as the confirmation list is matched against: trimmed and
// lower-cased, punctuation kept, so "Yes." or "Great!" is no confirmation.
std::string confirmation_reply(std::string_view message) { return std::string(trim_end(text::lower(trim(message)))); }

}  // namespace

// Search phrases, chapters, references and title from the router are kept and only filled in when
// absent, apart from number words in references, which become digits. Write intent, tone and task
// type can be changed even when the router set them. Mentions are read in step 8 and may be
// created or extended in step 10.
void apply_routing_rules(RouterDecision& decision, std::string_view message, const std::vector<MessageInput>& history,
                         std::optional<std::vector<std::string>>& mentions, PipelineTrace& trace) {
    const auto& p = patterns();
    const auto log = logging::get("app_lib::commands_chat");
    // These three flags must be taken before the first rule runs. Once the gaps are filled, step
    // 13 could no longer tell the router's values from the fallbacks.
    const bool router_had_queries = !decision.search_queries.empty();
    const bool router_had_refs = !decision.structural_refs.empty();
    const bool router_had_title = decision.title.has_value();
    const auto lowered = text::lower(message);

    // 1. Number words in the router's references.
    for (auto& ref : decision.structural_refs) {
        if (auto digits = parse_number_word(ref.identifier)) ref.identifier = *digits;
    }

    // 2. References from the message.
    if (decision.structural_refs.empty()) {
        const std::pair<std::string_view, const std::optional<Regex>*> levels[] = {
            {"chapter", &p.chapter_ref}, {"scene", &p.scene_ref}, {"book", &p.book_ref}};
        for (const auto& [level, pattern] : levels) {
            if (!*pattern) continue;
            // Searches the lower-cased text, so a quoted title comes out in lower case. References
            // are grouped by level, chapters first, and not in the order the message names them.
            for (const auto& m : (*pattern)->find_all(lowered)) {
                auto id = m.group_or_empty(lowered, 1);
                while (!id.empty() && (id.front() == '\'' || id.front() == '"')) id.remove_prefix(1);
                while (!id.empty() && (id.back() == '\'' || id.back() == '"')) id.remove_suffix(1);
                auto value = digits_or_self(trim(id));
                // Quotes around nothing but spaces leave an empty identifier, which is skipped.
                if (!value.empty()) decision.structural_refs.push_back({std::string(level), std::move(value)});
            }
        }
    }

    // 3. Chapter numbers from the message.
    if (decision.chapters.empty() && p.chapter_number) {
        // Independent of step 2: "chapter three" can yield both a reference and the entry "3"
        // here.
        for (const auto& m : p.chapter_number->find_all(lowered)) {
            decision.chapters.push_back(digits_or_self(trim(m.group_or_empty(lowered, 1))));
        }
    }

    // 4. Scene writing.
    const bool scene_write = text::contains(lowered, "scene") && contains_any(lowered, kWriteVerbs);

    // 5 to 7. Write intent, requests for opinion, scene writing in the canon voice.
    bool opinion_checks = true;
    // The opinion checks run when the router or one of these branches asks for a write. They are
    // switched off only if nothing does, as there is then no write to withdraw.
    if (!decision.write_action) {
        // Comes first and leaves the tone alone. "Add it to chapter 3" stops here although it also
        // holds an insert phrase, while "insert it here" goes on to the next branch.
        if (contains_any(lowered, kActionVerbs) && contains_any(lowered, kEntityNouns)) {
            decision.write_action = true;
        } else if (contains_any(lowered, kSceneInsertPhrases) ||
                   std::ranges::any_of(p.scene_insert, [&](const Regex& r) { return r.is_match(lowered); })) {
            decision.write_action = true;
            if (decision.tone == ResponseTone::Conversational) decision.tone = ResponseTone::Canonical;
        } else {
            opinion_checks = false;
        }
    }
    if (opinion_checks) {
        // Trailing white space has to go, or a question mark followed by a line break would not be
        // seen as the end.
        const auto tail = trim_end(lowered);
        if (contains_any(tail, kAdvicePhrases) && tail.ends_with('?')) {
            decision.write_action = false;
            decision.tone = ResponseTone::Conversational;
        } else if (scene_write && decision.tone == ResponseTone::CanonEdit) {
            decision.tone = ResponseTone::Canonical;
        }
    }

    // 8. Search phrases.
    if (decision.search_queries.empty()) {
        if (mentions) {
            for (const auto& name : *mentions) {
                // Only mentions that the message names are used, compared without regard to case
                // but added in their own spelling.
                if (text::contains(lowered, text::lower(name))) decision.search_queries.push_back(name);
            }
        }
        // An empty list from the router tool is left empty; other decisions get a phrase made from
        // the message.
        if (decision.search_queries.empty() && !decision.from_router_tool) {
            if (auto q = fallback_query(message); !q.empty()) decision.search_queries.push_back(std::move(q));
        }
    }

    // 9. Title.
    if (!decision.title) decision.title = fallback_title(message);

    // 10. Short confirmations.
    if (!decision.write_action && !history.empty()) {
        const auto reply = confirmation_reply(message);
        if (std::ranges::find(kConfirmationPhrases, std::string_view(reply)) != kConfirmationPhrases.end()) {
            decision.write_action = true;
            if (decision.tone == ResponseTone::Conversational) decision.tone = ResponseTone::Canonical;
            // Looks at the latest assistant message alone: the loop ends there whether or not it
            // holds a marker, so an older proposal is not confirmed by a new "yes". This has to
            // follow the tone change above, since CanonEdit replaces it.
            for (auto it = history.rbegin(); it != history.rend(); ++it) {
                if (it->role != "assistant") continue;
                if (text::contains(it->content, "<!--tool_proposals:") ||
                    text::contains(it->content, "<!--tool_entities:")) {
                    decision.tone = ResponseTone::CanonEdit;
                    decision.task_type = TaskType::CanonEdit;
                    log->info("Confirmation with prior proposals/entities — promoting to canon_edit");
                }
                break;
            }
            std::vector<std::string> carried;
            // Limits the search to the last four messages: with six, indexes 5 down to 2 are read.
            // The size is compared first because an unsigned subtraction would wrap in a short
            // history.
            const std::size_t first = history.size() > 4 ? history.size() - 4 : 0;
            for (std::size_t i = history.size(); i-- > first;) {
                if (history[i].role != "user" || !p.mention) continue;
                const auto matches = p.mention->find_all(history[i].content);
                // A user message without mentions is passed over. The first one found with any
                // supplies all the names, and older ones are not read.
                if (matches.empty()) continue;
                for (const auto& m : matches) {
                    const auto name = std::string(m.group_or_empty(history[i].content, 1));
                    // Names that differ only in ASCII case count as one, both here and against the
                    // caller's list below.
                    if (std::ranges::none_of(carried, [&](const auto& c) { return iequals_ascii(c, name); })) {
                        carried.push_back(name);
                    }
                }
                break;
            }
            if (!carried.empty()) {
                log->info("Confirmation: carrying forward {} mention(s) from history", carried.size());
                // The caller may have passed no list at all, so one is created before names are
                // added. Step 8 has already run, so these names reach the caller through mentions
                // and not through the search phrases.
                if (!mentions) mentions.emplace();
                for (auto& name : carried) {
                    if (std::ranges::none_of(*mentions, [&](const auto& m) { return iequals_ascii(m, name); })) {
                        mentions->push_back(std::move(name));
                    }
                }
            }
            log->info("Short confirmation detected — setting write_action=true");
        }
    }

    // 11. Follow-up verbs.
    if (!decision.write_action && !history.empty() && contains_any(lowered, kFollowUpVerbs)) {
        // Sets the write intent without touching the tone, which step 12 may still adjust.
        decision.write_action = true;
        log->info("Follow-up write verb detected with history — setting write_action=true");
    }

    // 12. Scene writing in the canon voice.
    if (text::contains(lowered, "scene") && contains_any(lowered, kWriteVerbs) && decision.write_action &&
        decision.tone == ResponseTone::CanonEdit) {
        // Needed again after step 11: "replace the scene" matches no rule in steps 5 to 7, so the
        // opinion checks are skipped, and the follow-up verb then turns it into a write.
        decision.tone = ResponseTone::Canonical;
        log->info("Scene write detected — overriding CanonEdit tone to Canonical");
    }

    // 13. What the rules filled in.
    if (!router_had_queries || !router_had_refs || !router_had_title) {
        // "fallback" means that the router gave nothing, even if the rules found nothing either.
        auto from = [](bool had) { return had ? "router" : "fallback"; };
        record_trace_step(trace, "fallback_enrichment",
                          {{"queries_from", from(router_had_queries)},
                           {"structural_refs_from", from(router_had_refs)},
                           {"title_from", from(router_had_title)},
                           {"enriched_queries", decision.search_queries},
                           {"enriched_refs", refs_json(decision.structural_refs)},
                           {"enriched_title", decision.title ? json(*decision.title) : json(nullptr)}});
    }
}

}  // namespace tolvan::engine
