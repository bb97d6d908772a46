// The snapshot of one book that every export format starts from.

#include <fmt/format.h>

#include <algorithm>

#include "export/export_internal.hpp"
#include "manuscript/manuscript.hpp"
#include "shell/command_args.hpp"
#include "shell/paths.hpp"
#include "store/database.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace tolvan::exporter {
namespace fs = std::filesystem;

namespace {

// from_json has no way to return an error, so a bad record leaves by exception. The type derives
// from json::exception, so a handler for the library's own errors catches this one as well. Being
// noreturn, it lets callers go on as if the check had passed.
[[noreturn]] void refuse(const std::string& text) { throw json::other_error::create(501, text, nullptr); }

// Reads the fields of a record given as an object by key or as an array in
// field order; every field is required.
template <class Visit>
void read_record(const json& in, std::string_view record, std::size_t field_count, const char* const* keys,
                 Visit&& visit) {
    if (in.is_array()) {
        // The array form must match exactly, so a longer array is refused and not cut. Optional
        // extras such as `depth` can be given only in the object form.
        if (in.size() != field_count) {
            // The field count alone selects the wording for ExportBookContent, so a second record
            // with two fields would be reported under that name.
            refuse(fmt::format("invalid length {}, expected {}", in.size(),
                               field_count == 2 ? "struct ExportBookContent with 2 elements"
                                                : fmt::format("struct {} with {} elements", record, field_count)));
        }
        for (std::size_t i = 0; i < field_count; ++i) visit(i, in[i]);
        return;
    }
    if (!in.is_object()) refuse(fmt::format("invalid type: {}, expected struct {}", args::describe(in), record));
    // Fields are visited in the order of `keys`, whatever their order in the object. The first
    // missing one is reported, and unknown keys are ignored.
    for (std::size_t i = 0; i < field_count; ++i) {
        auto found = in.find(keys[i]);
        if (found == in.end()) refuse(fmt::format("missing field `{}`", keys[i]));
        visit(i, *found);
    }
}

// Null is refused like any other value that is not a string, so a text field cannot be left open.
std::string text_field(const json& value) {
    if (!value.is_string()) refuse(fmt::format("invalid type: {}, expected a string", args::describe(value)));
    return value.get<std::string>();
}

}  // namespace

void to_json(json& out, const ExportScene& scene) {
    out = json::object();
    out["name"] = scene.name;
    out["html"] = scene.html;
    out["scene_type"] = scene.scene_type;
    // Written only when set. from_json leaves the member alone when the key is absent, so both
    // directions agree.
    if (scene.end_matter) out["end_matter"] = true;
}

void to_json(json& out, const ExportChapter& chapter) {
    out = json::object();
    out["name"] = chapter.name;
    out["chapter_type"] = chapter.chapter_type;
    out["scenes"] = chapter.scenes;
    // A chapter outside any division has depth 0 and carries no key, which from_json reads back as
    // an untouched depth.
    if (chapter.depth > 0) out["depth"] = chapter.depth;
}

void to_json(json& out, const ExportBookContent& content) {
    out = json::object();
    out["book_name"] = content.book_name;
    out["chapters"] = content.chapters;
}

void from_json(const json& in, ExportScene& scene) {
    static const char* const keys[] = {"name", "html", "scene_type"};
    read_record(in, "ExportScene", 3, keys, [&](std::size_t i, const json& value) {
        // The pointers stand in the order of `keys`, and the index alone links the two, so both
        // lists have to change together.
        std::string* fields[] = {&scene.name, &scene.html, &scene.scene_type};
        *fields[i] = text_field(value);
    });
    // Not one of the record's fields: a page without it prints where its type puts it.
    if (const auto found = in.is_object() ? in.find("end_matter") : in.end(); in.is_object() && found != in.end()) {
        if (!found->is_boolean()) refuse(fmt::format("invalid type: {}, expected a boolean", args::describe(*found)));
        scene.end_matter = found->get<bool>();
    }
}

void from_json(const json& in, ExportChapter& chapter) {
    static const char* const keys[] = {"name", "chapter_type", "scenes"};
    read_record(in, "ExportChapter", 3, keys, [&](std::size_t i, const json& value) {
        if (i == 0) chapter.name = text_field(value);
        if (i == 1) chapter.chapter_type = text_field(value);
        if (i == 2) {
            // Checked here so that the message has the same form as the other refusals and not the
            // library's own type error.
            if (!value.is_array()) refuse(fmt::format("invalid type: {}, expected a sequence", args::describe(value)));
            // Runs from_json for each scene, so one malformed scene refuses the whole chapter and
            // with it the book.
            chapter.scenes = value.get<std::vector<ExportScene>>();
        }
    });
    // Not one of the record's fields: a chapter without it stands in no division.
    if (const auto found = in.is_object() ? in.find("depth") : in.end(); in.is_object() && found != in.end()) {
        // In parsed JSON this accepts 3 and refuses -1 and 3.0.
        if (!found->is_number_unsigned()) {
            refuse(fmt::format("invalid type: {}, expected a whole number", args::describe(*found)));
        }
        // Caps the nesting that outside content can ask for: a depth of 40 becomes 16.
        chapter.depth = std::min<std::size_t>(found->get<std::size_t>(), 16);
    }
}

void from_json(const json& in, ExportBookContent& content) {
    static const char* const keys[] = {"book_name", "chapters"};
    read_record(in, "ExportBookContent", 2, keys, [&](std::size_t i, const json& value) {
        if (i == 0) content.book_name = text_field(value);
        if (i == 1) {
            if (!value.is_array()) refuse(fmt::format("invalid type: {}, expected a sequence", args::describe(value)));
            content.chapters = value.get<std::vector<ExportChapter>>();
        }
    });
}

// Returns nothing for an untyped scene, and callers choose what that means: build_book_content
// numbers the scene, and build_epub prints the page without a heading.
std::optional<std::string> page_type_title(std::string_view scene_type) {
    static const std::pair<std::string_view, std::string_view> titles[] = {
        {"preface", "Preface"},
        {"foreword", "Foreword"},
        {"prologue", "Prologue"},
        {"epigraph", "Epigraph"},
        {"dedication", "Dedication"},
        {"author_note", "Author's Note"},
        {"epilogue", "Epilogue"},
        {"appendix", "Appendix"},
        {"glossary", "Glossary"},
        {"afterword", "Afterword"},
        {"about_author", "About the Author"},
        {"acknowledgements", "Acknowledgements"},
    };
    if (scene_type.empty() || scene_type == "none") return std::nullopt;
    for (const auto& [type, title] : titles) {
        if (type == scene_type) return std::string(title);
    }
    // A type outside the table still gets a readable name, with its case unchanged: "cast_list"
    // becomes "cast list".
    std::string title(scene_type);
    std::ranges::replace(title, '_', ' ');
    return title;
}

namespace {

// The scene's file through the manuscript's path guard: a path that leaves
// manuscripts/ is read as no file at all.
Result<std::string> read_scene_html(const fs::path& working_dir, const std::string& manuscript_path) {
    // Only an error of kind Invalid is turned into empty text below. Every other failure goes up
    // and stops the export, so a scene that could not be read is not dropped silently.
    auto html = manuscript::read_scene_text(working_dir, manuscript_path);
    if (!html && html.error().kind() == ErrorKind::Invalid) {
        logging::get("app_lib::commands_export")
            ->warn("Skipping scene file outside the manuscripts folder: {}", manuscript_path);
        // Empty text keeps the scene in its chapter, so the numbers of later scenes do not shift.
        return std::string();
    }
    return html;
}

}  // namespace

// Sorts the book's chapters and scenes, turns divisions found in chapter names into heading
// chapters of their own, and reads each scene's HTML. The first failure ends the build, so a
// snapshot is either whole or not returned.
Result<ExportBookContent> build_book_content(std::string_view project_id, std::string_view book_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    auto outline = manuscript::load_outline(*conn);
    if (!outline) return fail(outline.error());

    auto book = std::ranges::find(outline->books, book_id, &manuscript::Book::id);
    if (book == outline->books.end()) {
        return fail(AppError::not_found(std::string(book_id)).shown_as(fmt::format("Book not found: {}", book_id)));
    }

    // Pointers into `outline`, which stays unchanged to the end of the function.
    std::vector<const manuscript::Chapter*> chapters;
    for (const auto& chapter : outline->chapters) {
        if (chapter.book_id == book_id) chapters.push_back(&chapter);
    }
    // Stable, so chapters with equal sort_order keep the order they have in the outline.
    std::ranges::stable_sort(chapters, {}, [](const manuscript::Chapter* c) { return c->sort_order; });

    // The pages the import marked as the manuscript's end matter.
    const auto end_matter =
        conn->query_all("SELECT id FROM scenes WHERE json_valid(extra) AND json_extract(extra, '$.end_matter') = 1",
                        [](const store::Row& r) { return r.text(0); });
    if (!end_matter) return fail(end_matter.error());

    ExportBookContent content{book->name, {}};
    std::vector<ChapterName> names;
    // All names are split before the main loop, because a chapter without divisions has to look
    // ahead at the names after it.
    for (const auto* chapter : chapters) {
        // Front matter keeps its full name and gets no divisions, whatever the name looks like.
        names.push_back(chapter->chapter_type == "front_matter" ? ChapterName{{}, chapter->name}
                                                                : split_chapter_name(chapter->name));
    }
    // The divisions printed last: a division's name prints once, as its own
    // heading before its first chapter, and each chapter keeps its own title.
    std::vector<std::string> open_divisions;
    for (std::size_t c = 0; c < chapters.size(); ++c) {
        const auto* chapter = chapters[c];
        std::string name = std::move(names[c].title);
        std::size_t depth = 0;
        // Front matter stays at depth 0 and leaves the open divisions as they are.
        if (chapter->chapter_type != "front_matter") {
            auto& divisions = names[c].divisions;
            if (!divisions.empty()) {
                // Counts the leading divisions that are already open. With "Book 1", "Part 1" open
                // and a chapter in "Book 1", "Part 2" it is 1, so only "Part 2" gets a heading, at
                // depth 1. Under "Book 2", "Part 1" it is 0 and both print, because an equal name
                // below another parent is another division.
                std::size_t same = 0;
                while (same < divisions.size() && same < open_divisions.size() &&
                       divisions[same] == open_divisions[same]) {
                    ++same;
                }
                for (std::size_t d = same; d < divisions.size(); ++d) {
                    content.chapters.push_back({divisions[d], std::string(DIVISION_CHAPTER_TYPE), {}, d});
                }
                // Moving is fine here: the look-ahead starts at the current chapter, so it does
                // not return to names already used.
                open_divisions = std::move(divisions);
            } else {
                // A chapter named without divisions stands in those it shares
                // with the next chapter that has them: inside a part when the
                // part goes on after it, in none between two parts or after the last.
                const auto next = std::find_if(names.begin() + static_cast<std::ptrdiff_t>(c), names.end(),
                                               [](const ChapterName& n) { return !n.divisions.empty(); });
                std::size_t shared = 0;
                // With "Book 1", "Part 1" open and the next divided chapter in "Book 1", "Part 2",
                // one name is shared and this chapter stands in "Book 1" at depth 1. When no
                // divided chapter follows, nothing is shared and it stands at depth 0.
                while (next != names.end() && shared < open_divisions.size() && shared < next->divisions.size() &&
                       open_divisions[shared] == next->divisions[shared]) {
                    ++shared;
                }
                open_divisions.resize(shared);
            }
            depth = open_divisions.size();
        }
        std::vector<const manuscript::Scene*> scenes;
        for (const auto& scene : outline->scenes) {
            if (scene.chapter_id == chapter->id) scenes.push_back(&scene);
        }
        std::ranges::stable_sort(scenes, {}, [](const manuscript::Scene* s) { return s->sort_order; });
        ExportChapter out{std::move(name), chapter->chapter_type, {}, depth};
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            auto html = read_scene_html(*dir, scenes[i]->manuscript_path);
            if (!html) return fail(html.error());
            auto title = page_type_title(scenes[i]->scene_type);
            // The number is the position in the chapter and typed pages count too: an untyped
            // scene, an epigraph and another untyped scene become "Scene 1", "Epigraph" and "Scene
            // 3".
            out.scenes.push_back({title ? *title : fmt::format("Scene {}", i + 1), std::move(*html),
                                  scenes[i]->scene_type,
                                  std::ranges::find(*end_matter, scenes[i]->id) != end_matter->end()});
        }
        content.chapters.push_back(std::move(out));
    }
    return content;
}

}  // namespace tolvan::exporter
