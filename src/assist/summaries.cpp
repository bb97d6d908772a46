/*
 * Turns one scene, chapter or book of a project into a short model-written summary and returns it
 * as a JSON string; the text is not saved here. A request loads the settings, the outline and all
 * world data into one snapshot, and the target type picks the prompt builder that reads it. The
 * builders prefer text that is already condensed: a chapter uses its scenes' synopses, a book its
 * chapters' summaries, and manuscript files are read where those are blank. Each builder puts a
 * block of characters, relationships and locations before the story text. Start and cancel meet
 * through the shared RunCancels state, keyed by run kind and project.
 */
#include <algorithm>

#include "assist/assist_internal.hpp"
#include "engine/text_helpers.hpp"
#include "index/index.hpp"
#include "manuscript/manuscript.hpp"
#include "manuscript/scene_html.hpp"
#include "providers/providers.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "shell/paths.hpp"
#include "shell/run_cancels.hpp"
#include "store/database.hpp"
#include "util/unicode.hpp"
#include "world/world.hpp"

namespace tolvan::assist {

using manuscript::Book;
using manuscript::Chapter;
using manuscript::Scene;

namespace {

// Limit in bytes for the raw text of one scene inside a book prompt. Scene and chapter prompts
// send their text uncut.
constexpr std::size_t kBookSceneCut = 3000;

constexpr std::string_view kScenePrompt =
    "You are a story analyst. Summarise the scene as 2-4 short bullet points. Each bullet: ONE sentence, under 12 "
    "words. Think post-it note, not paragraph.\nGood: '- Alice falls down the rabbit hole into a strange hall'\nBad: "
    "'- Alice, feeling curious about where the rabbit went, decides to follow it down into the dark rabbit hole "
    "beneath the hedge'\n\nPresent tense, third person. Use character names. Format: '- ' prefix, one beat per line. "
    "No titles or headings. Use UK English spelling.";

constexpr std::string_view kChapterPrompt =
    "You are a story analyst. Summarise this chapter in ONE sentence, strictly under 25 words. Capture the core arc, "
    "not every beat.\n\nExample (20 words): \"Alice follows a white rabbit underground and finds herself trapped in a "
    "hall of locked doors and size-changing potions.\"\n\nPresent tense, third person. Use character names. No "
    "titles, headings, or labels \u2014 just the sentence. Use UK English spelling.";

constexpr std::string_view kBookPrompt =
    "You are a story analyst. Write a synopsis of the following book based on its chapters. Capture the overall story "
    "arc, major plot points, themes, and character journeys in 4-8 sentences. Write in present tense, third person. "
    "This is a structural reference synopsis, not marketing copy. Use the character context provided to ensure "
    "correct names, pronouns, and identities. Do not include a title, heading, or label \u2014 begin directly with "
    "the synopsis text. Use UK English spelling.";

// A JSON array of texts, or nothing when the text is not one.
std::optional<std::vector<std::string>> string_array(const std::string& text) {
    // The false argument turns exceptions off, so malformed text comes back as a discarded value
    // and not as a throw.
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : parsed) {
        // One entry of another type rejects the whole list: ["a", 3] gives nothing, not ["a"]. An
        // empty array is still a valid list, so callers that need entries must test for that too.
        if (!v.is_string()) return std::nullopt;
        out.push_back(v.get<std::string>());
    }
    return out;
}

// Keeps the order of first appearance, which becomes the order of the lines in the context block.
void add_unique(std::vector<std::string>& list, const std::string& value) {
    if (std::ranges::find(list, value) == list.end()) list.push_back(value);
}

// The pointer leads into the given vector and is null when no item has the id. It is valid only
// while that vector lives and is not changed.
template <class T>
const T* by_id(const std::vector<T>& items, std::string_view id) {
    auto it = std::ranges::find_if(items, [&](const T& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// Returns pointers into the given scenes, so that vector must outlive the result. The stable sort
// leaves scenes with equal sort_order in the order they were loaded.
std::vector<const Scene*> scenes_of_chapter(const std::vector<Scene>& scenes, std::string_view chapter_id) {
    std::vector<const Scene*> out;
    for (const auto& s : scenes) {
        if (s.chapter_id == chapter_id) out.push_back(&s);
    }
    std::ranges::stable_sort(out, {}, [](const Scene* s) { return s->sort_order; });
    return out;
}

// The two messages of one request: fixed instructions and the text built for the target.
struct Prompt {
    // A view, not a copy. It is set from the constants above, which live as long as the program; a
    // view of a local string would dangle once the builder returns.
    std::string_view system;
    std::string user;
};

// Everything the prompt builders may read, loaded in full before one of them runs. They take it as
// const because they hold pointers into its vectors.
struct Loaded {
    std::filesystem::path working_dir;
    manuscript::WorkspaceData outline;
    std::vector<world::Character> characters;
    std::vector<world::Location> locations;
    std::vector<world::Relationship> relationships;
};

std::string context_of(const Loaded& data, const std::vector<const Scene*>& scenes) {
    return build_summary_character_context(scenes, data.characters, data.locations, data.relationships);
}

// Sends the scene's full text and ignores a synopsis it may already have. A missing scene and a
// scene without text are separate errors.
Result<Prompt> scene_prompt(const Loaded& data, const std::string& id) {
    const Scene* scene = by_id(data.outline.scenes, id);
    if (!scene) return fail(AppError::not_found(id));
    const auto text = read_manuscript_text(data.working_dir, scene->manuscript_path);
    if (is_blank(text)) return fail(AppError::invalid("Scene has no manuscript content to summarise."));
    // A missing chapter or book is not an error here: the prompt says "Unknown" instead. The book
    // is found through the chapter, so without a chapter both names are unknown.
    const Chapter* chapter = by_id(data.outline.chapters, scene->chapter_id);
    const Book* book = chapter ? by_id(data.outline.books, chapter->book_id) : nullptr;
    const auto context = context_of(data, {scene});
    return Prompt{kScenePrompt, fmt::format("Book: {}\nChapter: {}{}\n\n---\n\nSCENE CONTENT:\n{}",
                                            book ? book->name : "Unknown", chapter ? chapter->name : "Unknown",
                                            context.empty() ? "" : "\n\n" + context + "\n", text)};
}

// Builds one entry per scene, from the synopsis if there is one and otherwise from the full text.
// A missing book only changes the heading to "Unknown".
Result<Prompt> chapter_prompt(const Loaded& data, const std::string& id) {
    const Chapter* chapter = by_id(data.outline.chapters, id);
    if (!chapter) return fail(AppError::not_found(id));
    const Book* book = by_id(data.outline.books, chapter->book_id);
    const auto scenes = scenes_of_chapter(data.outline.scenes, chapter->id);
    std::vector<std::string> entries;
    // The number is the scene's place in the sorted chapter, counting scenes that yield no entry.
    // If the second of three scenes is blank, the model sees Scene 1 and Scene 3.
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const auto synopsis = trim(scenes[i]->synopsis);
        if (!synopsis.empty()) {
            entries.push_back(fmt::format("Scene {} synopsis: {}", i + 1, synopsis));
            continue;
        }
        const auto text = read_manuscript_text(data.working_dir, scenes[i]->manuscript_path);
        if (!is_blank(text)) entries.push_back(fmt::format("Scene {} content:\n{}", i + 1, text));
    }
    // Reached both by a chapter without scenes and by one whose scenes are all blank, so no model
    // request is spent on an empty prompt.
    if (entries.empty()) return fail(AppError::invalid("Chapter has no scene content or synopses to summarise."));
    // Takes all scenes of the chapter, also those that gave no entry, so their characters are
    // still introduced.
    const auto context = context_of(data, scenes);
    return Prompt{kChapterPrompt,
                  fmt::format("Book: {}\nChapter: {}{}\n\n---\n\n{}", book ? book->name : "Unknown", chapter->name,
                              context.empty() ? "" : "\n\n" + context + "\n", join(entries, "\n\n"))};
}

// Falls back in steps for each chapter: its own summary, then each scene's synopsis, then the
// scene's text cut to the limit.
Result<Prompt> book_prompt(const Loaded& data, const std::string& id) {
    const Book* book = by_id(data.outline.books, id);
    if (!book) return fail(AppError::not_found(id));
    auto chapters = chapters_of_book(data.outline.chapters, book->id);
    // chapters_of_book keeps the input order, so the sort here is what puts the story in sequence
    // for the model.
    std::ranges::stable_sort(chapters, {}, &Chapter::sort_order);
    std::vector<std::string> entries;
    for (const auto& chapter : chapters) {
        const auto summary = trim(chapter.summary);
        // A chapter summary stands in for all of the chapter's scenes, and none of their files are
        // read.
        if (!summary.empty()) {
            entries.push_back(fmt::format("Chapter \"{}\" summary: {}", chapter.name, summary));
            continue;
        }
        std::vector<std::string> collected;
        for (const Scene* scene : scenes_of_chapter(data.outline.scenes, chapter.id)) {
            const auto synopsis = trim(scene->synopsis);
            if (!synopsis.empty()) {
                collected.emplace_back(synopsis);
                continue;
            }
            const auto text = read_manuscript_text(data.working_dir, scene->manuscript_path);
            if (is_blank(text)) continue;
            // A text of 3000 bytes goes in whole; one of 3001 is cut and ends in "..." so the
            // model can tell it goes on. Synopses are not cut.
            if (text.size() > kBookSceneCut) {
                collected.push_back(std::string(engine::cut_utf8(text, kBookSceneCut)) + "...");
            } else {
                collected.push_back(text);
            }
        }
        // A chapter that yielded nothing is left out, so no bare heading reaches the prompt.
        if (!collected.empty()) {
            entries.push_back(fmt::format("Chapter \"{}\" scenes:\n{}", chapter.name, join(collected, "\n---\n")));
        }
    }
    if (entries.empty()) return fail(AppError::invalid("Book has no content to summarise."));
    // Collected anew from the outline, because the loop above skips the scenes of summarised
    // chapters while the context should cover the whole book.
    std::vector<const Scene*> scenes;
    for (const auto& scene : data.outline.scenes) {
        if (std::ranges::any_of(chapters, [&](const Chapter& c) { return c.id == scene.chapter_id; })) {
            scenes.push_back(&scene);
        }
    }
    const auto context = context_of(data, scenes);
    return Prompt{kBookPrompt, fmt::format("Book: {}\n{}\n---\n\n{}", book->name,
                                           context.empty() ? "" : "\n" + context + "\n", join(entries, "\n\n"))};
}

}  // namespace

// A failed read gives an empty string, so callers handle an unreadable file just like a blank
// scene.
std::string read_manuscript_text(const std::filesystem::path& working_dir, std::string_view manuscript_path) {
    // Only files the manuscript's guard accepts: a path from the database
    // must never read outside manuscripts/.
    auto text = manuscript::read_scene_text(working_dir, manuscript_path).value_or(std::string());
    // Scenes stored as HTML are converted to Markdown, which keeps tags out of the prompt; other
    // text passes through unchanged.
    if (manuscript::looks_like_scene_html(text)) {
        return index::html_to_markdown(text);
    }
    return text;
}

// Returns copies in input order. Callers that need story order must sort them.
std::vector<Chapter> chapters_of_book(const std::vector<Chapter>& chapters, std::string_view book_id) {
    std::vector<Chapter> out;
    for (const auto& c : chapters) {
        if (c.book_id == book_id) out.push_back(c);
    }
    return out;
}

// Gives lines such as "- Alice → Bob (mentor): taught her chess". A missing name becomes "?", and
// an empty label drops the colon with it.
std::string format_relationship_line(const world::Relationship& r) {
    const auto& a = r.character_a_name ? *r.character_a_name : std::string("?");
    const auto& b = r.character_b_name ? *r.character_b_name : std::string("?");
    const std::string_view arrow = r.bidirectional ? "\u2194" : "\u2192";
    if (r.label.empty()) return fmt::format("- {} {} {} ({})", a, arrow, b, r.type);
    return fmt::format("- {} {} {} ({}): {}", a, arrow, b, r.type, r.label);
}

// Collects the ids the scenes mention, then writes up to three sections in fixed order. A section
// without lines is left out, and with none at all the result is empty, which the prompt builders
// test for.
std::string build_summary_character_context(const std::vector<const Scene*>& scenes,
                                            const std::vector<world::Character>& characters,
                                            const std::vector<world::Location>& locations,
                                            const std::vector<world::Relationship>& relationships) {
    std::vector<std::string> ids;
    std::vector<std::string> pov;
    for (const Scene* scene : scenes) {
        // A list that does not parse is skipped without an error; the scene's point-of-view
        // character still counts.
        if (auto listed = string_array(scene->character_ids)) {
            for (const auto& id : *listed) add_unique(ids, id);
        }
        // Added to both lists, so this character is described even when the scene's own list
        // leaves it out.
        if (scene->pov_character_id) {
            add_unique(ids, *scene->pov_character_id);
            add_unique(pov, *scene->pov_character_id);
        }
    }
    std::vector<std::string> sections;

    std::vector<std::string> lines;
    for (const auto& id : ids) {
        const auto* c = by_id(characters, id);
        // Ids without a loaded character get no line, but they stay in ids and can still match a
        // relationship below.
        if (!c) continue;
        std::string aliases;
        if (auto names = string_array(c->aliases); names && !names->empty()) aliases = " aka " + join(*names, ", ");
        // The mark is set if the character has the point of view in at least one of the scenes,
        // not in all of them.
        const std::string_view mark = std::ranges::find(pov, id) != pov.end() ? ", POV" : "";
        const auto description = trim(c->description);
        if (description.empty()) {
            lines.push_back(fmt::format("- {}{} ({}{})", c->name, aliases, c->role, mark));
        } else {
            lines.push_back(fmt::format("- {}{} ({}{}) \u2014 {}", c->name, aliases, c->role, mark, description));
        }
    }
    if (!lines.empty()) sections.push_back("CHARACTERS:\n" + join(lines, "\n"));

    // The same vector serves all three sections and must be emptied before each, or earlier lines
    // would repeat under the next heading.
    lines.clear();
    for (const auto& r : relationships) {
        // One end among the mentioned characters is enough, so a relationship can name somebody
        // who has no line under CHARACTERS.
        if (std::ranges::find(ids, r.character_a_id) != ids.end() ||
            std::ranges::find(ids, r.character_b_id) != ids.end()) {
            lines.push_back(format_relationship_line(r));
        }
    }
    if (!lines.empty()) sections.push_back("RELATIONSHIPS:\n" + join(lines, "\n"));

    lines.clear();
    std::vector<std::string> location_ids;
    for (const Scene* scene : scenes) {
        if (scene->location_id) add_unique(location_ids, *scene->location_id);
    }
    for (const auto& id : location_ids) {
        const auto* l = by_id(locations, id);
        if (!l) continue;
        const auto type = trim(l->location_type);
        lines.push_back(type.empty() ? fmt::format("- {}", l->name) : fmt::format("- {} ({})", l->name, type));
    }
    if (!lines.empty()) sections.push_back("LOCATION:\n" + join(lines, "\n"));
    return join(sections, "\n\n");
}

// Each loading step returns its error at once, so the model is asked only when the data is
// complete and a prompt could be built.
Result<json> generate_ai_summary(const CommandContext& ctx, const std::string& project_id,
                                 const std::string& target_type, const std::string& target_id) {
    // Registered before the loading starts, under the same kind and project that cancel_ai_summary
    // uses. Its stop signal is handed to the model request below.
    const auto run = ctx.state<RunCancels>().start(RunKind::AiSummary, project_id);
    auto settings = settings::load_settings();
    if (!settings) return fail(settings_error(settings.error()));
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    const auto paths = project_paths(*dir);
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());

    Loaded data;
    data.working_dir = paths.root;
    auto outline = manuscript::load_outline(*conn);
    if (!outline) return fail(outline.error());
    data.outline = std::move(*outline);
    auto characters = world::query_all_characters(*conn);
    if (!characters) return fail(characters.error());
    data.characters = std::move(*characters);
    auto locations = world::query_all_locations(*conn);
    if (!locations) return fail(locations.error());
    data.locations = std::move(*locations);
    auto relationships = world::query_all_relationships(*conn);
    if (!relationships) return fail(relationships.error());
    data.relationships = std::move(*relationships);

    // Starts as the error for an unknown type and is replaced when one of the three names matches
    // exactly. Another spelling, such as "Scene", keeps the error.
    Result<Prompt> prompt = fail(AppError::invalid(fmt::format("Unknown target type: {}", target_type)));
    if (target_type == "scene") prompt = scene_prompt(data, target_id);
    if (target_type == "chapter") prompt = chapter_prompt(data, target_id);
    if (target_type == "book") prompt = book_prompt(data, target_id);
    if (!prompt) return fail(prompt.error());

    providers::ChatRequest request;
    request.messages = {providers::new_chat_message(providers::ChatRole::System, prompt->system),
                        providers::new_chat_message(providers::ChatRole::User, prompt->user)};
    // Summaries use their own model setting, and the fixed limits below do not follow the user's
    // chat settings.
    request.model = settings->summarise_model;
    request.keep_alive = "0";
    request.max_tokens = 1024;
    request.num_ctx = 4096;
    request.temperature = 0.3F;
    request.think = false;
    auto answer = ask_for_answer(*settings, std::move(request),
                                 {"AI summary generation failed", summary_cancelled_text, run.stop()});
    if (!answer) return fail(answer.error());
    // White space around the answer is dropped, so callers get just the summary text.
    return json(std::string(trim(*answer)));
}

// Returns null in every case, so the caller does not learn here whether a run was active.
Result<json> cancel_ai_summary(const CommandContext& ctx, const std::string& project_id) {
    ctx.state<RunCancels>().cancel(RunKind::AiSummary, project_id);
    return json(nullptr);
}

}  // namespace tolvan::assist
