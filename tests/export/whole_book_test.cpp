// A novel as a writer has it, imported from a Word file and finished through
// the manuscript's own commands, exported as PDF and EPUB and read back by the
// tools a reader's software uses: every word once and in order, headings with
// their parts, the pages before and after the story, marks and accents kept.

#include <gmock/gmock.h>

#include <array>

#include "export/export.hpp"
#include "export/export_fixture.hpp"
#include "export/trade_settings.hpp"
#include "import/import.hpp"
#include "manuscript/manuscript.hpp"
#include "support/golden.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// Runs of letters and digits; any other character, a tag's place included,
// parts words, as do the typographic marks.
Words words_of(std::string text) {
    for (std::string_view mark : {"“", "”", "‘", "’", "—", "…", "•", "\u00a0", "\u2060"}) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
            text.replace(at, mark.size(), " ");
        }
    }
    Words out;
    std::string word;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || u >= 0x80) {
            word += c;
        } else if (!word.empty()) {
            out.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

// The words of scene HTML as a reader sees them: every tag parts words.
Words words_of_html(std::string_view html) {
    std::string text;
    bool in_tag = false;
    for (const char c : html) {
        if (c == '<') in_tag = true;
        if (!in_tag) text += c;
        if (c == '>') {
            in_tag = false;
            text += ' ';
        }
    }
    return words_of(text);
}

// The first expected word the read text lacks, in order, or "" when every word
// comes in order. A word the printed line parts at its hyphen may come as two.
std::string first_missing(const Words& expected, const Words& read) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        for (;; ++at) {
            if (at == read.size()) return fmt::format("{} (word {})", expected[i], i);
            if (read[at] == expected[i]) break;
            if (i + 1 < expected.size() && read[at] == expected[i] + expected[i + 1]) {
                ++i;
                break;
            }
        }
        ++at;
    }
    return "";
}

class WholeBook : public CommandFixture {
protected:
    WholeBook() : CommandFixture(2, 2) {
        exporter::register_commands(table);
        exporter::register_states(states, [](Runtime&, std::string_view) -> Result<void> { return {}; });
        importer::register_commands(table);
        importer::register_states(states);
        manuscript::register_commands(table);
        manuscript::register_states(states);
    }
    ~WholeBook() override { runtime.shutdown(); }

    // The book's content as the export dialog loads it; `token` makes its words its own.
    json make_book(const std::string& token) {
        const fs::path file = golden_path("import", "x").parent_path().parent_path() / "files" / "salt_road.docx";
        const json parsed = ok("parse_manuscript", {{"filePath", file.string()}});
        json chapters = json::array();
        for (const auto& c : parsed["chapters"]) {
            json scenes = json::array();
            for (const auto& s : c["scenes"]) scenes.push_back({{"title", s["title"]}, {"content", s["content"]}});
            chapters.push_back({{"title", c["title"]}, {"scenes", scenes}});
        }
        const json project = ok("create_project_from_import", {{"name", "Salt"},
                                                               {"bookTitle", parsed["title"]},
                                                               {"chapters", chapters},
                                                               {"frontMatter", parsed["front_matter"]}});
        project_id = project["project_info"]["project_id"];
        const json workspace = ok("get_workspace_data", {{"projectId", project_id}});
        auto chapter = [&](std::string_view name) {
            for (const auto& c : workspace["chapters"])
                if (c["name"].get<std::string>().ends_with(name)) return c["id"].get<std::string>();
            ADD_FAILURE() << "no chapter " << name;
            return std::string();
        };
        const std::string front = chapter("Front Matter");
        add_page(front, "dedication", "<p>For Søren, who kept the ledger.</p>");
        add_page(front, "epigraph", "<p><em>The sea forgets everything.</em></p><p>— Old Breton saying</p>");
        add_page(front, "acknowledgements", "<p>Thanks to the café on the quay.</p>");
        std::string long_paragraph = "<p>The road ran";
        for (int i = 0; i < 150; ++i) long_paragraph += " past salt pan " + std::to_string(i) + " and its heron";
        long_paragraph += ".</p>";
        add_page(chapter("The Crossing"), "none",
                 "<p>At noon Élodie read the " + token + ". It said, in her aunt’s hand, “Come <em>before</em> the " +
                     "thaw”—and nothing <strong>else</strong> at all.</p>" + long_paragraph);
        add_page(chapter("The Crossing"), "none", "<p>Søren met her at the rail; ‘Bonjour,’ he said.</p>");
        // Blocks besides paragraphs, as pasted or imported text may hold them.
        add_page(chapter("The Orchard"), "none",
                 "<div>alpha</div><div>beta</div><h3>gamma</h3><p>delta</p><blockquote><p>qone</p><p>qtwo</p>"
                 "</blockquote><ol><li><p>lone</p></li><li>ltwo</li></ol><p>x<br/>y</p>");
        add_page(chapter("The Orchard"), "none", "<p>The pears were <em><strong>gone</strong></em> by October.</p>");
        return ok("export_book_content", {{"projectId", project_id}, {"bookId", workspace["books"][0]["id"]}});
    }

    void add_page(const std::string& chapter_id, const std::string& type, const std::string& html) {
        const json scene = ok("add_scene", {{"projectId", project_id}, {"chapterId", chapter_id}});
        if (type != "none") {
            ok("update_scene", {{"projectId", project_id},
                                {"id", scene["id"]},
                                {"synopsis", ""},
                                {"outlineNotes", ""},
                                {"povCharacterId", nullptr},
                                {"locationId", nullptr},
                                {"eventId", nullptr},
                                {"eventPosition", "during"},
                                {"sceneType", type},
                                {"characterIds", "[]"},
                                {"itemIds", "[]"},
                                {"tags", "[]"}});
        }
        ok("write_manuscript",
           {{"projectId", project_id}, {"manuscriptPath", scene["manuscript_path"]}, {"content", html}});
    }

    std::string project_id;
};

// The book in reading order: its headings, and every scene's words apart.
struct Expected {
    Words all;
    Words headings;
    std::vector<std::string> heading_lines;
};

Expected expected_reading(const json& content) {
    Expected out;
    auto heading = [&](const std::string& name) {
        out.heading_lines.push_back(name);
        for (auto& w : words_of(name)) {
            out.all.push_back(w);
            out.headings.push_back(w);
        }
    };
    auto scene = [&](const json& s) {
        for (auto& w : words_of_html(s["html"].get<std::string>())) out.all.push_back(w);
    };
    json back = json::array();
    for (const auto& c : content["chapters"]) {
        if (c["chapter_type"] == "front_matter") {
            for (const auto& page : c["scenes"]) {
                if (page["scene_type"] == "acknowledgements") {
                    back.push_back(page);
                    continue;
                }
                if (page["scene_type"] != "none") heading(page["name"]);
                scene(page);
            }
            continue;
        }
        heading(c["name"]);
        for (const auto& s : c["scenes"]) scene(s);
    }
    for (const auto& page : back) {
        heading(page["name"]);
        scene(page);
    }
    return out;
}

int roman_value(std::string_view text) {
    int value = 0;
    for (const char c : text) {
        const auto at = std::string_view("ivxlc").find(c);
        if (at == std::string_view::npos) return -1;
        value += std::array{1, 5, 10, 50, 100}[at];
    }
    return text == "iv" || text == "ix" ? value - 2 : value;
}

// Each line of the contents gives the number its heading's page carries: front
// pages in roman numerals from the first page, the body's from its first page.
void expect_contents_find_their_pages(const fs::path& pdf, const std::string& text,
                                      const std::vector<std::string>& headings) {
    std::vector<std::string> pages;
    for (int page = 1;; ++page) {
        const ProgramRun run =
            run_program({"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), pdf.string(), "-"});
        if (run.status != 0) break;
        pages.push_back(run.output);
    }
    std::optional<int> body_offset;
    for (const auto& heading : headings) {
        const auto line_at = text.find(heading + " . .");
        ASSERT_NE(line_at, std::string::npos) << heading;
        const std::string line = text.substr(line_at, text.find('\n', line_at) - line_at);
        Words number = words_of(line.substr(line.rfind(". ")));
        ASSERT_EQ(number.size(), 1u) << line;
        // The heading's page: past the contents, the first whose first line is the heading.
        int physical = 0;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (pages[i].find("Contents") == std::string::npos && pages[i].starts_with(heading)) {
                physical = static_cast<int>(i) + 1;
                break;
            }
        }
        ASSERT_GT(physical, 0) << heading;
        if (heading == "Dedication" || heading == "Epigraph") {
            EXPECT_EQ(roman_value(number[0]), physical) << line;
        } else {
            const int folio = std::stoi(number[0]);
            if (!body_offset) body_offset = physical - folio;
            EXPECT_EQ(physical - folio, *body_offset) << line;
        }
    }
}

struct Format {
    std::string name;
    std::string token;  // a word only this row's book holds
};

void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

class EveryFormat : public WholeBook, public ::testing::WithParamInterface<Format> {};

TEST_P(EveryFormat, HoldsEveryWordOnceInOrderWithItsHeadingsMarksAndAccents) {
    const auto& [format, token] = GetParam();
    if (run_program({"pdftotext", "-v"}).status == -1 || run_program({"pandoc", "--version"}).status != 0)
        GTEST_SKIP() << "poppler-utils or pandoc are not installed";
    const json content = make_book(token);
    json settings = trade_settings();
    settings["authorName"] = "Agnes Merrow";
    const fs::path file = home.path() / ("book." + format);
    std::string text;
    if (format == "pdf") {
        write_file(file, bytes_of(ok("generate_pdf", {{"content", content}, {"settings", settings}})));
        text = run_program({"pdftotext", file.string(), "-"}).output;
        // Every face the book uses travels with it, italics included.
        const std::string fonts = run_program({"pdffonts", file.string()}).output;
        EXPECT_THAT(fonts, ::testing::HasSubstr("Italic"));
        EXPECT_THAT(fonts, ::testing::HasSubstr("BoldItalic"));
        EXPECT_THAT(fonts, ::testing::Not(::testing::HasSubstr(" no ")));
        expect_contents_find_their_pages(file, text, expected_reading(content).heading_lines);
    } else {
        write_file(file, bytes_of(ok("generate_epub",
                                     {{"content", content}, {"settings", settings}, {"coverImagePath", nullptr}})));
        text = run_program({"pandoc", "-f", "epub", "-t", "plain", file.string()}).output;
        const std::string marked = run_program({"pandoc", "-f", "epub", "-t", "markdown", file.string()}).output;
        EXPECT_THAT(marked, ::testing::HasSubstr("*before*"));
        EXPECT_THAT(marked, ::testing::HasSubstr("***gone***"));
        // The reader's contents: every titled page, part and chapter in order,
        // the chapters of each part under it.
        const fs::path nav = home.path() / "nav.xhtml";
        write_file(nav, run_program({"unzip", "-p", file.string(), "OEBPS/nav.xhtml"}).output);
        const std::string links =
            run_program({"xmllint", "--xpath", "//*[local-name()='nav']//*[local-name()='a']/text()", nav.string()})
                .output;
        const Expected book = expected_reading(content);
        std::string lines;
        for (const auto& h : book.heading_lines) lines += h + "\n";
        EXPECT_EQ(links, "The Salt Road\n" + lines);
        const std::string nested = run_program({"xmllint", "--xpath",
                                                "count(//*[local-name()='li'][*[local-name()='a']='Book the "
                                                "Second']/*[local-name()='ol']/*[local-name()='li'])",
                                                nav.string()})
                                       .output;
        EXPECT_EQ(nested, "2\n");
        if (fs::exists("/usr/share/java/epubcheck.jar")) {
            const ProgramRun check =
                run_program({"java", "-jar", "/usr/share/java/epubcheck.jar", "--quiet", file.string()});
            EXPECT_EQ(check.status, 0) << check.output;
        }
    }
    const Expected book = expected_reading(content);
    const Words read = words_of(text);
    EXPECT_EQ(first_missing(book.all, read), "") << text;
    // Each scene word no heading holds is there as often as the book has it:
    // none lost to a page break, none said twice.
    std::map<std::string, int> wanted;
    for (const auto& w : book.all) ++wanted[w];
    for (const auto& w : book.headings) wanted.erase(w);
    std::erase_if(wanted, [](const auto& entry) { return std::isdigit(static_cast<unsigned char>(entry.first[0])); });
    EXPECT_EQ(wanted[token], 1);
    for (const auto& [word, count] : wanted) {
        EXPECT_EQ(std::ranges::count(read, word), count) << word;
    }
    // Accents and typographic characters as the writer typed them.
    for (std::string_view kept : {"Élodie", "Søren", "café", "“Come", "thaw”—and", "‘Bonjour,’", "— Old"}) {
        EXPECT_THAT(text, ::testing::HasSubstr(std::string(kept)));
    }
    // No markup or internal name shows as text.
    for (std::string_view leaked : {"#", "<", ">", "{{", "\\", "_", "ch_", "fm_", "urn:"}) {
        EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(std::string(leaked))));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat,
                         ::testing::Values(Format{"pdf", "quillmarrow"}, Format{"epub", "wrenfallow"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tolvan::testing
