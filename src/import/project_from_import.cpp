/*
 * Turns the chapters an import found into a new project on disk. create_project_from_import makes
 * the working directory and its manifest, has write_rows fill the database inside one transaction,
 * and then sets up the git repository, the recent-projects entry and the project lock. write_rows
 * stores each scene twice over: a row with its path and word count, and a file of HTML paragraphs
 * under that path. How lines become paragraphs is judged once by document_wrapping over all the
 * texts together, and that one answer goes into each conversion. Until the last step has
 * succeeded, HalfProjectGuard stands ready to delete the directory on any early return.
 */
#include "import/project_from_import.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "import/emphasis.hpp"
#include "import/steps_internal.hpp"
#include "import/structure.hpp"
#include "import/text_util.hpp"
#include "store/database.hpp"
#include "store/project_lock.hpp"
#include "store/store.hpp"
#include "util/atomic_file.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"

namespace tolvan::importer {

namespace fs = std::filesystem;

namespace {

// JSON text bound as it stands to the timeline's extra column, so it must stay valid JSON.
constexpr std::string_view kTimelineColor = R"({"color":"#60a5fa"})";

bool is_sentence_end(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }

// The last two characters of a trimmed line.
std::pair<char32_t, char32_t> last_two(std::string_view line) {
    // UTF-8 characters vary in length, so the line is decoded from its start rather than stepped
    // through backwards. A missing character comes back as 0, which matches no punctuation: "."
    // gives 0 and the full stop.
    std::vector<char32_t> chars;
    for (std::size_t i = 0; i < line.size();) {
        const auto c = decode_utf8(line, i);
        chars.push_back(c.code);
        i += c.length;
    }
    if (chars.empty()) return {0, 0};
    return {chars.size() > 1 ? chars[chars.size() - 2] : 0, chars.back()};
}

// The abbreviation check comes first, so a line it matches is no sentence end even with a full
// stop last. Otherwise the line must end in a stop mark, or in one closing quote or bracket right
// after a stop mark: a line ending in !" counts, one ending in ?") does not, because only a single
// closing character is looked past.
bool ends_sentence(std::string_view line) {
    if (ends_with_title_abbreviation(line)) return false;
    const auto [before, last] = last_two(line);
    if (is_sentence_end(last)) return true;
    const bool closing = last == U'"' || last == U'\'' || last == U')' || last == 0x2019 || last == 0x201D;
    return closing && is_sentence_end(before);
}

// A capital, a double opening quote or an em dash is enough. A single quote counts only with a
// capital after it, since an apostrophe can also begin a lower-case word such as 'tis. Digits and
// lower-case letters never open a sentence here, so such a line stays joined to the one before it.
bool opens_sentence(std::string_view line) {
    if (line.empty()) return false;
    const auto first = decode_utf8(line, 0);
    const auto upper = [](char32_t c) { return (c >= U'A' && c <= U'Z') || (c > 0x7F && is_upper(c)); };
    if (upper(first.code) || first.code == U'"' || first.code == 0x2014 || first.code == 0x201C) return true;
    if ((first.code == U'\'' || first.code == 0x2018) && first.length < line.size()) {
        return upper(decode_utf8(line, first.length).code);
    }
    return false;
}

// Removes a working directory that a failed import left, unless disarmed.
class HalfProjectGuard {
public:
    explicit HalfProjectGuard(fs::path dir) : dir_(std::move(dir)) {}
    // The error_code form of remove_all is used because a destructor must not throw while an error
    // is on its way out; a directory that cannot be removed is left without a report.
    ~HalfProjectGuard() {
        if (dir_.empty()) return;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Call this only once nothing after it can fail: an empty path is the sign that there is
    // nothing to remove.
    void keep() { dir_.clear(); }

private:
    fs::path dir_;
};

// What write_rows hands back for the result and the log. The scene count covers the imported
// chapters, with one for a chapter that had none, but not the scenes made for front and end
// matter.
struct Counts {
    std::string book_id;
    std::uint32_t scenes = 0;
};

// Expects a connection with a transaction open and leaves the commit to the caller. The files it
// writes are outside that transaction, so after a failure they go only when the caller's guard
// removes the directory. Each parent row is inserted before the rows that carry its id.
Result<Counts> write_rows(store::Connection& conn, const fs::path& dir, const std::string& book_title,
                          const std::vector<ImportChapter>& chapters, std::string_view front_matter,
                          std::string_view end_matter) {
    Counts counts;
    // One document, one way of making paragraphs: a scene of long paragraphs
    // is not read as hard-wrapped text because its blank lines are few.
    std::vector<std::string_view> texts{front_matter, end_matter};
    for (const auto& chapter : chapters) {
        for (const auto& scene : chapter.scenes) texts.push_back(scene.content);
    }
    const Wrapping wrapping = document_wrapping(texts);
    const std::string timeline_id = new_uuid();
    if (auto r = conn.execute("INSERT INTO timelines (id, name, sort_order, extra) VALUES (?1, 'Main Timeline', 0, ?2)",
                              timeline_id, kTimelineColor);
        !r) {
        return fail(row_error(conn, "insert timeline"));
    }
    if (auto r = conn.execute("INSERT INTO events (id, timeline_id, name, sort_order) VALUES (?1, ?2, 'Start', 0)",
                              new_uuid(), timeline_id);
        !r) {
        return fail(row_error(conn, "insert start event"));
    }
    if (auto r = conn.execute("INSERT INTO events (id, timeline_id, name, sort_order) VALUES (?1, ?2, 'End', 1)",
                              new_uuid(), timeline_id);
        !r) {
        return fail(row_error(conn, "insert end event"));
    }
    counts.book_id = new_uuid();
    if (auto r =
            conn.execute("INSERT INTO books (id, name, sort_order) VALUES (?1, ?2, 0)", counts.book_id, book_title);
        !r) {
        return fail(row_error(conn, "insert book"));
    }
    std::error_code ec;
    // A directory that already exists is not an error here; only a real failure sets the code.
    fs::create_directories(dir / "manuscripts", ec);
    if (ec) return fail(AppError::io(ec.message()));

    // This chapter and its first scene are made even when the front matter is empty, with a word
    // count of 0 and an empty file. The chapter takes sort order 0, which is why imported chapters
    // start at 1.
    const std::string front_id = new_uuid();
    const std::string front_scene = new_uuid();
    const std::string front_path = fmt::format("manuscripts/{}.md", front_scene);
    if (auto r = conn.execute("INSERT INTO chapters (id, book_id, name, sort_order, chapter_type) "
                              "VALUES (?1, ?2, 'Front Matter', 0, 'front_matter')",
                              front_id, counts.book_id);
        !r) {
        return fail(row_error(conn, "insert front matter chapter"));
    }
    // The writer's pages before the first chapter, when the import keeps them.
    const auto front_words = static_cast<std::int32_t>(std::min<std::uint32_t>(count_words(front_matter), INT32_MAX));
    if (auto r = conn.execute(
            "INSERT INTO scenes (id, chapter_id, sort_order, manuscript_path, word_count) VALUES (?1, ?2, 0, ?3, ?4)",
            front_scene, front_id, front_path, front_words);
        !r) {
        return fail(row_error(conn, "insert front matter scene"));
    }
    // A heading kept in the front matter (a Word title) arrives as its words, never as "#".
    if (auto w = write_file_atomic(dir / front_path, imported_text_to_html(unmark_headings(front_matter), wrapping));
        !w)
        return fail(w.error());
    // Kept in 64 bits because several counts, each within 32 bits, can add up to more than 32 bits
    // hold.
    std::int64_t pages_words = front_words;
    // The writer's pages after the last chapter, each of its own type, marked
    // as the book's end matter: the book prints them at its end, whatever
    // their type (an Author's Note closes this book).
    const auto end_pages = end_matter_pages(end_matter);
    // End pages become further scenes of the front matter chapter. Its own scene has sort order 0,
    // so two end pages get 1 and 2.
    for (std::size_t k = 0; k < end_pages.size(); ++k) {
        const auto& page = end_pages[k];
        const std::string scene_id = new_uuid();
        const std::string path = fmt::format("manuscripts/{}.md", scene_id);
        // Clamped before the cast, so a count past the signed range is stored as 2147483647 rather
        // than turning negative.
        const auto words = static_cast<std::int32_t>(std::min<std::uint32_t>(count_words(page.content), INT32_MAX));
        if (auto r = conn.execute("INSERT INTO scenes (id, chapter_id, sort_order, manuscript_path, word_count, "
                                  "scene_type, extra) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '{\"end_matter\":true}')",
                                  scene_id, front_id, static_cast<std::int64_t>(k + 1), path, words, page.type);
            !r) {
            return fail(row_error(conn, "insert end matter page"));
        }
        if (auto w = write_file_atomic(dir / path, imported_text_to_html(unmark_headings(page.content), wrapping)); !w)
            return fail(w.error());
        pages_words += words;
    }
    if (pages_words > 0) {
        // The placeholders are numbered, so the id is the first argument although ?1 stands last
        // in the statement. The total covers the front matter and the end pages together.
        if (auto r = conn.execute("UPDATE chapters SET word_count = ?2 WHERE id = ?1", front_id,
                                  static_cast<std::int32_t>(std::min<std::int64_t>(pages_words, INT32_MAX)));
            !r) {
            return fail(row_error(conn, "update chapter word count"));
        }
    }

    // The book's total starts with the front and end pages, so it is more than the sum of the
    // imported chapters whenever those pages have words.
    std::int64_t book_words = pages_words;
    // A chapter without scenes still gets one empty scene, through this object. It is declared
    // outside the loop because the loop keeps pointers to it.
    const ImportScene stand_in{};
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const auto& chapter = chapters[i];
        const std::string chapter_id = new_uuid();
        if (auto r = conn.execute("INSERT INTO chapters (id, book_id, name, sort_order) VALUES (?1, ?2, ?3, ?4)",
                                  chapter_id, counts.book_id, chapter.title, static_cast<std::int64_t>(i + 1));
            !r) {
            return fail(row_error(conn, "insert chapter"));
        }
        std::vector<const ImportScene*> scenes;
        for (const auto& scene : chapter.scenes) scenes.push_back(&scene);
        if (scenes.empty()) scenes.push_back(&stand_in);
        std::int64_t chapter_words = 0;
        for (std::size_t j = 0; j < scenes.size(); ++j) {
            const auto& scene = *scenes[j];
            const std::string scene_id = new_uuid();
            const std::string path = fmt::format("manuscripts/{}.md", scene_id);
            const std::uint32_t words = count_words(scene.content);
            // The scene's title is stored as its synopsis. A scene with words but no title has
            // text that no synopsis describes, so it is marked stale; an empty scene is not.
            const bool stale = words > 0 && is_blank(scene.title);
            if (auto r =
                    conn.execute("INSERT INTO scenes (id, chapter_id, sort_order, synopsis, manuscript_path, "
                                 "word_count, synopsis_stale) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                                 scene_id, chapter_id, static_cast<std::int64_t>(j), scene.title, path,
                                 static_cast<std::int32_t>(std::min<std::uint32_t>(words, INT32_MAX)), stale ? 1 : 0);
                !r) {
                return fail(row_error(conn, "insert scene"));
            }
            // The file name is built from the same id as the row, which is how the row's
            // manuscript_path finds it. Unlike the front and end pages, scene text keeps its
            // heading marks as they came.
            if (auto w = write_file_atomic(dir / path, imported_text_to_html(scene.content, wrapping)); !w)
                return fail(w.error());
            chapter_words += words;
            ++counts.scenes;
        }
        if (auto r = conn.execute("UPDATE chapters SET word_count = ?2 WHERE id = ?1", chapter_id,
                                  static_cast<std::int32_t>(std::min<std::int64_t>(chapter_words, INT32_MAX)));
            !r) {
            return fail(row_error(conn, "update chapter word count"));
        }
        book_words += chapter_words;
    }
    if (auto r = conn.execute("UPDATE books SET word_count = ?2 WHERE id = ?1", counts.book_id,
                              static_cast<std::int32_t>(std::min<std::int64_t>(book_words, INT32_MAX)));
        !r) {
        return fail(row_error(conn, "update book word count"));
    }
    return counts;
}

}  // namespace

namespace {

// The lines of a text split at line feeds; a final line feed starts no line.
std::vector<std::string_view> text_lines(std::string_view text) {
    // The lines are views into the given text, which must outlive them. Empty text gives no lines,
    // while "a\n\nb" gives three, the middle one empty.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        lines.push_back(text.substr(0, newline));
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return lines;
}

bool has_style_markers(std::string_view text) {
    return text.find("{{b}}") != std::string_view::npos || text.find("{{i}}") != std::string_view::npos;
}

// Blank lines are how this document separates paragraphs once there is one
// for every forty lines of text: even long paragraphs have more.
constexpr std::size_t kLinesPerParagraphBreak = 40;
// Up to this many lines no text is taken as hard-wrapped.
constexpr std::size_t kMinWrappedLines = 10;

// Lines are joined with a space until a blank line ends the paragraph. In hard-wrapped text a
// paragraph also ends where one line closes a sentence and the next opens one: "He left." followed
// by "Then it rained." gives two paragraphs when hard-wrapped and one otherwise.
std::string text_to_html(std::string_view original, bool hard_wrapped) {
    const std::string text = replace_all(emphasis_to_markers(original), "\\#", "#");
    const auto lines = text_lines(text);
    std::string html;
    std::string buffer;
    // One state serves all paragraphs of the text, so markers_to_tags sees in each what the ones
    // before it left.
    MarkerState style;
    const auto end_paragraph = [&] {
        if (buffer.empty()) return;
        // Escaping comes before the tags are made; the other way round the tags themselves would
        // be escaped and show as text.
        html += "<p>" + markers_to_tags(escape_html_text(buffer), style) + "</p>";
        buffer.clear();
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto line = trim(lines[i]);
        if (line.empty()) {
            end_paragraph();
            continue;
        }
        if (!buffer.empty()) buffer += ' ';
        buffer += line;
        // The index test guards the look at the next line. A blank next line needs no split here,
        // since it ends the paragraph on its own turn.
        if (hard_wrapped && i + 1 < lines.size() && !is_blank(lines[i + 1]) && ends_sentence(line) &&
            opens_sentence(trim(lines[i + 1]))) {
            end_paragraph();
        }
    }
    end_paragraph();
    // Braces that belong to the text come back only now, after the markers were turned into tags,
    // so they cannot be mistaken for markers.
    return replace_all(html, kLiteralBraces, "{{");
}

}  // namespace

// One text with style markers settles the answer for all of them. Otherwise the counts run over
// the whole document: 400 lines of text with 9 blank ones are hard-wrapped, as 9 * 40 = 360 is
// below 400, but with 10 blank ones they are not. No texts at all gives Paragraphs.
Wrapping document_wrapping(const std::vector<std::string_view>& texts) {
    std::size_t non_blank = 0;
    std::size_t blank = 0;
    for (const auto text : texts) {
        // Style markers come from the RTF, Word and PDF readers, whose paragraphs are their own.
        if (has_style_markers(text)) return Wrapping::Paragraphs;
        // The conditional yields one of the two counters itself, not a copy, so the increment
        // lands on it.
        for (const auto line : text_lines(text)) ++(is_blank(line) ? blank : non_blank);
    }
    const bool hard = non_blank > kMinWrappedLines && blank * kLinesPerParagraphBreak < non_blank;
    return hard ? Wrapping::HardWrapped : Wrapping::Paragraphs;
}

// Judges the text by itself alone. Pieces of one document should go through the other overload
// with a shared answer, or a short piece could be split differently from the rest.
std::string imported_text_to_html(std::string_view text) {
    return imported_text_to_html(text, document_wrapping({text}));
}

std::string imported_text_to_html(std::string_view text, Wrapping wrapping) {
    if (is_blank(text)) return {};
    return text_to_html(text, wrapping == Wrapping::HardWrapped);
}

Result<ImportedProject> create_project_from_import(const std::string& name, const std::string& book_title,
                                                   const std::vector<ImportChapter>& chapters,
                                                   std::string_view front_matter, std::string_view end_matter) {
    if (chapters.empty()) return fail(AppError::invalid("No chapters to import"));
    const store::WorkspaceManifest manifest = store::new_workspace_manifest(name);
    auto dir = project_dir(manifest.project_id);
    if (!dir) return fail(dir.error());
    // This must come before the guard is armed: otherwise returning here would delete a project
    // that already exists.
    if (store::path_exists(*dir)) return fail(AppError::working_dir_exists(manifest.project_id));

    // A failed import leaves no half project behind: the new working
    // directory goes again unless every step below succeeded.
    HalfProjectGuard guard(*dir);
    const ProjectPaths paths = project_paths(*dir);
    if (auto made = store::create_project_dirs(paths); !made) return fail(made.error());
    if (auto written = store::write_workspace_manifest(manifest, paths.workspace_json); !written) {
        return fail(written.error());
    }
    Counts counts;
    {
        // The block ends the transaction and closes the connection before the database is opened
        // again by its path below; only the counts are carried out of it.
        auto conn = store::open_project_database(paths.database);
        if (!conn) return fail(conn.error());
        auto transaction = conn->transaction(true);
        if (!transaction) return fail(transaction.error());
        auto written = write_rows(*conn, *dir, book_title, chapters, front_matter, end_matter);
        if (!written) return fail(written.error());
        // Reached only when every row and every scene file has been written.
        if (auto committed = transaction->commit(); !committed) return fail(committed.error());
        counts = std::move(*written);
    }
    if (auto current = store::bring_new_database_up_to_date(paths.database); !current) return fail(current.error());
    import_log()->info("Created project from import '{}': 1 book, {} chapters, {} scenes", name, chapters.size(),
                       counts.scenes);
    if (auto repo = store::init_git_repo(*dir); !repo) return fail(repo.error());

    auto saved = store::update_app_state([&](store::AppState& state) {
        store::upsert_recent_project(state, store::RecentProject{
                                                .project_id = manifest.project_id,
                                                .name = name,
                                                .tolvan_file_path = std::nullopt,
                                                .working_directory = store::path_text(*dir),
                                                .last_opened = store::utc_now(),
                                                .was_open_on_quit = true,
                                            });
    });
    if (!saved) return fail(saved.error());
    // The imported project is open here, and held as every open project is.
    if (auto held = store::hold_project_lock(manifest.project_id, *dir); !held) return fail(held.error());
    // No step after this one returns an error, so the directory can stay.
    guard.keep();

    ImportedProject project;
    project.project_info = store::make_project_info(manifest);
    project.project_info.working_directory = store::path_text(*dir);
    project.book_id = std::move(counts.book_id);
    // Counts the chapters passed in, not the Front Matter chapter that write_rows adds.
    project.chapter_count = static_cast<std::uint32_t>(chapters.size());
    project.scene_count = counts.scenes;
    return project;
}

json to_json_value(const ImportedProject& project) {
    json out = json::object();
    // The store's JSON is written out as text and parsed again to become a value of the type used
    // here.
    out["project_info"] = json::parse(store::to_json(project.project_info).dump());
    out["book_id"] = project.book_id;
    out["chapter_count"] = project.chapter_count;
    out["scene_count"] = project.scene_count;
    return out;
}

}  // namespace tolvan::importer
