// PDF and preview pages through the real typesetting helper. These start the
// engine, so they are few: each one checks a whole path.

#include <gmock/gmock.h>

#include "export/export_fixture.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;
using namespace exporter;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Straight double quotes are left out: the typesetter curls them.
const std::vector<std::string> hostile_texts = {
    "#import x.typ: y",          "]#panic(no)[",
    "= not a heading",           "$x^2$ and `raw` and @ref and <label>",
    "// not a comment, 50% off", "back\\slash *star* _under_ ~tilde~",
};

std::string as_html(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out += c;
        }
    }
    return out;
}

json hostile_book() {
    json scenes = json::array();
    for (const auto& text : hostile_texts)
        scenes.push_back({{"name", "S"}, {"html", "<p>" + as_html(text) + "</p>"}, {"scene_type", "none"}});
    return {{"book_name", "Salt #Road"},
            {"chapters",
             {{{"name", "Book Pages"},
               {"chapter_type", "front_matter"},
               {"scenes", {{{"name", "Dedication"}, {"html", "<p>For M.</p>"}, {"scene_type", "dedication"}}}}},
              {{"name", "The [Harbour]"},
               {"chapter_type", "regular"},
               {"scenes",
                {{{"name", "S"},
                  {"html",
                   "<p>Once upon a time the <b>harbour</b> lay quiet under a grey sky, and the boats waited for the "
                   "tide to turn before anyone dared to go out past the breakwater.</p><p>Second paragraph.</p>"},
                  {"scene_type", "none"}}}}},
              {{"name", "Hostile"}, {"chapter_type", "regular"}, {"scenes", scenes}}}}};
}

using Typesetting = ExportProject;

TEST_F(Typesetting, PdfEmbedsItsFontsAndGivesBackTheText) {
    json settings = trade_settings();
    settings["dropCaps"] = true;
    settings["chapterNumberFormat"] = "word";
    settings["headingFontFamily"] = "Cinzel";
    settings["fontFamily"] = "Gentium Book Plus";
    const json bytes = ok("generate_pdf", {{"content", hostile_book()}, {"settings", settings}});
    ASSERT_TRUE(bytes.is_binary());
    const std::string pdf = bytes_of(bytes);
    ASSERT_THAT(pdf, StartsWith("%PDF-"));
    const fs::path file = home.path() / "book.pdf";
    write_file(file, pdf);

    const ProgramRun info = run_program({"pdfinfo", file.string()});
    if (info.status == -1) GTEST_SKIP() << "poppler-utils are not installed";
    EXPECT_EQ(info.status, 0) << info.output;
    const ProgramRun fonts = run_program({"pdffonts", file.string()});
    EXPECT_THAT(fonts.output, HasSubstr("GentiumBookPlus"));
    EXPECT_THAT(fonts.output, HasSubstr("Cinzel"));
    std::istringstream lines(fonts.output);
    std::string line;
    int listed = 0;
    while (std::getline(lines, line)) {
        if (line.starts_with("name") || line.starts_with("---") || line.empty()) continue;
        ++listed;
        EXPECT_THAT(line, HasSubstr(" yes ")) << "not embedded: " << line;
    }
    EXPECT_GT(listed, 1);
    const ProgramRun text = run_program({"pdftotext", "-layout", file.string(), "-"});
    EXPECT_THAT(text.output, HasSubstr("Salt #Road"));
    std::string squeezed = text.output;
    std::erase(squeezed, ' ');
    EXPECT_THAT(squeezed, HasSubstr("CHAPTERONE"));  // letter-spaced
    EXPECT_THAT(text.output, HasSubstr("The [Harbour]"));
    EXPECT_THAT(text.output, HasSubstr("Second paragraph."));
    for (const auto& hostile : hostile_texts) EXPECT_THAT(text.output, HasSubstr(hostile));
}

TEST_F(Typesetting, PreviewPagesAreCachedByMarkup) {
    EXPECT_EQ(error("generate_preview", {{"settings", trade_settings()}, {"requestId", 1}}),
              "Invalid project: No preview content set");
    ok("set_preview_content", {{"content", hostile_book()}});
    const std::uint64_t max = 18446744073709551615ULL;
    const json first = ok("generate_preview", {{"settings", trade_settings()}, {"requestId", max}});
    ASSERT_TRUE(first.contains("svgs")) << first.dump();
    EXPECT_EQ(first["requestId"].get<std::uint64_t>(), max);
    ASSERT_GT(first["svgs"].size(), 3u);
    EXPECT_EQ(first["totalPages"], first["svgs"].size());
    for (const auto& svg : first["svgs"]) {
        const std::string text = svg.get<std::string>();
        EXPECT_THAT(text, StartsWith("<svg"));
        EXPECT_THAT(text, EndsWith("</svg>\n"));
        EXPECT_THAT(text, HasSubstr("xmlns:h5=\"http://www.w3.org/1999/xhtml\""));
        EXPECT_THAT(text, HasSubstr("viewBox=\"0 0 419.76"));  // 5.83in × 8.27in, one page each
        EXPECT_THAT(text, HasSubstr(" 595.4"));
    }
    const json again = ok("generate_preview", {{"settings", trade_settings()}, {"requestId", 0}});
    EXPECT_EQ(again["svgs"], first["svgs"]);
    EXPECT_EQ(again["requestId"], 0);
    ok("clear_preview_content");
    EXPECT_EQ(error("generate_preview", {{"settings", trade_settings()}, {"requestId", 2}}),
              "Invalid project: No preview content set");
}

TEST_F(Typesetting, FailuresAndARestartedHelper) {
    const auto compiled = typeset_pdf("#import \"elsewhere.typ\": x\n");
    ASSERT_FALSE(compiled);
    EXPECT_THAT(compiled.error().display(), StartsWith("Invalid project: Typst compilation failed: "));
    EXPECT_THAT(compiled.error().display(), HasSubstr("file not found"));
    // The engine reads only UTF-8: a stray byte is set as a replacement character.
    EXPECT_TRUE(typeset_pdf("Caf\xe9 au lait"));

    EXPECT_EQ(engine_fault_error("3 glyphs fell out of range", "X {}").text(), UNSUPPORTED_CHARACTERS_MESSAGE);
    EXPECT_EQ(UNSUPPORTED_CHARACTERS_MESSAGE.size(), 221u);
    EXPECT_EQ(engine_fault_error("fell out of range", "PDF generation failed unexpectedly: {}").text(),
              "PDF generation failed unexpectedly: fell out of range");
    EXPECT_EQ(engine_fault_error(std::nullopt, "Typst rendering failed unexpectedly: {}").text(),
              "Typst rendering failed unexpectedly: unknown error");

    // A helper that dies or answers what cannot be read is an engine fault; the
    // next call starts a new one. These answer the fonts at once, then the book.
    const auto config = default_typesetter_config();
    ASSERT_TRUE(config);
    const std::string frames = R"(import fs from "node:fs";
const frame = (head, size) => {
  const h = Buffer.from(head);
  const f = Buffer.alloc(8 + h.length);
  f.writeUInt32BE(h.length, 0);
  h.copy(f, 4);
  f.writeUInt32BE(size, 4 + h.length);
  return f;
};
)";
    const struct {
        std::string script;
        std::string fault;
    } broken_helpers[] = {
        {"process.exit(3);\n", "the typesetting helper stopped"},
        {frames + R"(fs.writeSync(1, Buffer.concat([frame('{"ok":true}', 0), frame('{"ok":true}', 0xFFFFFFFF)]));
setInterval(() => {}, 1000);
)",
         "the typesetting helper answered nonsense"},
        {frames + R"(fs.writeSync(1, Buffer.concat([frame('{"ok":true}', 0), frame('[1,', 0)]));
setInterval(() => {}, 1000);
)",
         "the typesetting helper answered nonsense"},
    };
    for (const auto& [script, fault] : broken_helpers) {
        const fs::path broken = home.path() / "broken";
        write_file(broken / "helper.mjs", script);
        set_typesetter_config({broken, config->node, 10'000});
        const auto crashed = typeset_pdf("Hello");
        ASSERT_FALSE(crashed) << script;
        EXPECT_EQ(crashed.error().display(), "Invalid project: Typst rendering failed unexpectedly: " + fault);
    }
    set_typesetter_config(*config);
    EXPECT_TRUE(typeset_pdf("Hello"));
}

}  // namespace
}  // namespace tolvan::testing
