// PDF and preview pages through the real typesetting helper. These start the
// engine, so they are few: each one checks a whole path.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "export/export_fixture.hpp"

// POSIX leaves this declaration to the program; the spawn test below copies its environment from
// it.
extern char** environ;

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

// Turns only the angle brackets into references, so "<label>" becomes "&lt;label&gt;" and reaches
// the book as text, not as a tag. An ampersand passes unchanged, so a text given here must not
// contain something that reads as a reference.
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

// Builds a book with Typst markup characters in its title, a chapter name and the scene texts.
// Each hostile text gets a scene of its own, and the long opening paragraph gives a drop cap
// several lines to stand beside.
json hostile_book() {
    json scenes = json::array();
    for (const auto& text : hostile_texts)
        scenes.push_back({{"name", "S"}, {"html", "<p>" + as_html(text) + "</p>"}, {"scene_type", "none"}});
    // The brace depth carries meaning here: a list of pairs that start with a string becomes a
    // JSON object, any other list an array. The extra pair around a single scene or chapter is
    // what keeps it an array of one.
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

// Sends the book through the command to finished PDF bytes, then reads fonts and text back with
// the poppler tools, so escaping, font lookup and embedding are checked on the result and not on
// the markup.
TEST_F(Typesetting, PdfEmbedsItsFontsAndGivesBackTheText) {
    json settings = trade_settings();
    settings["dropCaps"] = true;
    settings["chapterNumberFormat"] = "word";
    settings["headingFontFamily"] = "Cinzel";
    // Body and headings get different families, so each can be found by its own name in the font
    // list.
    settings["fontFamily"] = "Gentium Book Plus";
    const json bytes = ok("generate_pdf", {{"content", hostile_book()}, {"settings", settings}});
    ASSERT_TRUE(bytes.is_binary());
    const std::string pdf = bytes_of(bytes);
    ASSERT_THAT(pdf, StartsWith("%PDF-"));
    const fs::path file = home.path() / "book.pdf";
    write_file(file, pdf);

    const ProgramRun info = run_program({"pdfinfo", file.string()});
    // A status of -1 is taken to mean that the tool could not be run. The PDF header has been
    // checked by then, so that much is tested without poppler too.
    if (info.status == -1) GTEST_SKIP() << "poppler-utils are not installed";
    EXPECT_EQ(info.status, 0) << info.output;
    const ProgramRun fonts = run_program({"pdffonts", file.string()});
    EXPECT_THAT(fonts.output, HasSubstr("GentiumBookPlus"));
    EXPECT_THAT(fonts.output, HasSubstr("Cinzel"));
    std::istringstream lines(fonts.output);
    std::string line;
    int listed = 0;
    while (std::getline(lines, line)) {
        // pdffonts prints a title row and a row of dashes first; what remains is one line per
        // font.
        if (line.starts_with("name") || line.starts_with("---") || line.empty()) continue;
        ++listed;
        EXPECT_THAT(line, HasSubstr(" yes ")) << "not embedded: " << line;
    }
    // Guards against an empty list, for which the loop above would have checked nothing.
    EXPECT_GT(listed, 1);
    const ProgramRun text = run_program({"pdftotext", "-layout", file.string(), "-"});
    EXPECT_THAT(text.output, HasSubstr("Salt #Road"));
    std::string squeezed = text.output;
    // The spacing between the capitals can come back as blanks, as in "C H A P T E R", so the
    // label is searched in a copy without spaces. The other checks use the text as extracted.
    std::erase(squeezed, ' ');
    EXPECT_THAT(squeezed, HasSubstr("CHAPTERONE"));  // letter-spaced
    EXPECT_THAT(text.output, HasSubstr("The [Harbour]"));
    EXPECT_THAT(text.output, HasSubstr("Second paragraph."));
    // The texts must come back character for character: a lost or added backslash, or markup that
    // took effect, would break the match.
    for (const auto& hostile : hostile_texts) EXPECT_THAT(text.output, HasSubstr(hostile));
}

// Opens the tags in rotation and closes them in reverse with the same index, so the HTML is
// balanced: tags b and i at depth 3 give <b><i><b>text</b></i></b>. The word "after" stands
// outside the elements but in the same paragraph.
std::string nested(const std::vector<std::string>& tags, int depth, const std::string& text) {
    std::string html = "<p>";
    for (int i = 0; i < depth; ++i) html += "<" + tags[i % tags.size()] + ">";
    html += text;
    // The test comes before the decrement, so the body sees depth - 1 down to 0.
    for (int i = depth; i-- > 0;) html += "</" + tags[i % tags.size()] + ">";
    return html + " after</p>";
}

TEST_F(Typesetting, DeepInlineNestingStillTypesets) {
    // Ten thousand levels of inline elements, each kind alone and mixed: past
    // the cap they keep their text, so the book typesets with every word.
    const std::vector<std::vector<std::string>> kinds = {
        {"b"}, {"i"}, {"em"}, {"strong"}, {"u"}, {"s"}, {"span"}, {"b", "i", "em", "strong", "u", "s", "span"}};
    json scenes = json::array();
    // The index marks each scene's word, "deep0" to "deep7". With one digit each, no word is the
    // beginning of another, so a missing scene cannot hide behind a later one.
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        scenes.push_back(
            {{"name", "S"}, {"html", nested(kinds[k], 10'000, "deep" + std::to_string(k))}, {"scene_type", "none"}});
    }
    // Inline nesting at its cap inside block nesting at its own.
    std::string blocks;
    // Alternates quotes and lists, 5,000 of each, and never closes them: the scene's end has to
    // close what is still open.
    for (int i = 0; i < 10'000; ++i) blocks += i % 2 == 0 ? "<blockquote>" : "<ul><li>";
    scenes.push_back(
        {{"name", "S"}, {"html", blocks + nested({"b", "i"}, 10'000, "deep-in-blocks")}, {"scene_type", "none"}});
    const json content = {{"book_name", "Deep"},
                          {"chapters", {{{"name", "One"}, {"chapter_type", "regular"}, {"scenes", scenes}}}}};
    const json bytes = ok("generate_pdf", {{"content", content}, {"settings", trade_settings()}});
    const fs::path file = home.path() / "deep.pdf";
    write_file(file, bytes_of(bytes));
    const ProgramRun text = run_program({"pdftotext", file.string(), "-"});
    // The skip comes after the typesetting, so a book the engine cannot set fails the test even
    // without poppler.
    if (text.status == -1) GTEST_SKIP() << "poppler-utils are not installed";
    for (std::size_t k = 0; k < kinds.size(); ++k) EXPECT_THAT(text.output, HasSubstr("deep" + std::to_string(k)));
    EXPECT_THAT(text.output, HasSubstr("deep-in-blocks"));
}

// Follows the preview content through its life: requests fail before it is set, work while it is
// held, and fail with the same message once it is cleared.
TEST_F(Typesetting, PreviewPagesAreCachedByMarkup) {
    EXPECT_EQ(error("generate_preview", {{"settings", trade_settings()}, {"requestId", 1}}),
              "Invalid project: No preview content set");
    ok("set_preview_content", {{"content", hostile_book()}});
    // The largest 64-bit value cannot be held exactly by a double. Getting it back unchanged shows
    // that the id stays an integer all the way.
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
        // Pages are measured in points, 72 to the inch: 5.83 × 72 = 419.76 and 8.27 × 72 = 595.44.
        EXPECT_THAT(text, HasSubstr("viewBox=\"0 0 419.76"));  // 5.83in × 8.27in, one page each
        EXPECT_THAT(text, HasSubstr(" 595.4"));
    }
    // The same content and settings give the same pages, but the answer carries the id of its own
    // request. An id lower than the one before is accepted.
    const json again = ok("generate_preview", {{"settings", trade_settings()}, {"requestId", 0}});
    EXPECT_EQ(again["svgs"], first["svgs"]);
    EXPECT_EQ(again["requestId"], 0);
    // Each page is whole on its own: whatever it draws with (glyphs, and the
    // tilings that paint drop caps) is defined in it.
    json drop_caps = trade_settings();
    drop_caps["dropCaps"] = true;
    const json capped = ok("generate_preview", {{"settings", drop_caps}, {"requestId", 3}});
    bool painted = false;
    for (const auto& svg : capped["svgs"]) {
        const std::string text = svg.get<std::string>();
        std::set<std::string> defined;
        // The leading space keeps attributes that merely end in "id", such as data-id, from
        // counting as definitions.
        const std::regex id(" id=\"([^\"]+)\"");
        // The iterator refers to the text and the expression without copying them, so both must be
        // named objects that outlive the loop.
        for (auto m = std::sregex_iterator(text.begin(), text.end(), id); m != std::sregex_iterator(); ++m) {
            defined.insert((*m)[1]);
        }
        // Catches both ways of pointing into the page: href="#g1" and url(#g1) each give "g1".
        const std::regex used("(?:href=\"#|url\\(#)([^\")]+)");
        for (auto m = std::sregex_iterator(text.begin(), text.end(), used); m != std::sregex_iterator(); ++m) {
            EXPECT_TRUE(defined.contains((*m)[1])) << "undefined #" << (*m)[1];
        }
        // One page with a pattern is enough. Without this the check above would also pass for a
        // preview that drew no drop cap.
        painted = painted || text.find("<pattern") != std::string::npos;
    }
    EXPECT_TRUE(painted) << "no drop cap in the preview";
    ok("clear_preview_content");
    EXPECT_EQ(error("generate_preview", {{"settings", trade_settings()}, {"requestId", 2}}),
              "Invalid project: No preview content set");
}

// Goes from errors in the markup, which the engine reports, to faults of the helper process, and
// ends with a normal document to show that the typesetter recovers.
TEST_F(Typesetting, FailuresAndARestartedHelper) {
    const auto compiled = typeset_pdf("#import \"elsewhere.typ\": x\n");
    // The error may only be read when there is no value, so a success has to stop the test here.
    ASSERT_FALSE(compiled);
    EXPECT_THAT(compiled.error().display(), StartsWith("Typst compilation failed: "));
    EXPECT_THAT(compiled.error().display(), HasSubstr("file not found"));
    // The engine reads only UTF-8: a stray byte is set as a replacement character.
    EXPECT_TRUE(typeset_pdf("Caf\xe9 au lait"));

    EXPECT_EQ(engine_fault_error("3 glyphs fell out of range", "X {}").text(), UNSUPPORTED_CHARACTERS_MESSAGE);
    // The sentence the export dialog shows the writer, word for word.
    EXPECT_EQ(UNSUPPORTED_CHARACTERS_MESSAGE,
              "Some characters in your manuscript are not supported by the selected font. This usually happens with "
              "non-Latin scripts (e.g. CJK, Arabic, Devanagari) or unusual symbols. Please remove unsupported "
              "characters and try again.");
    // Without the glyph count in front, the same words are an ordinary fault and go into the
    // caller's sentence. A fault with no text at all becomes "unknown error".
    EXPECT_EQ(engine_fault_error("fell out of range", "PDF generation failed unexpectedly: {}").text(),
              "PDF generation failed unexpectedly: fell out of range");
    EXPECT_EQ(engine_fault_error(std::nullopt, "Typst rendering failed unexpectedly: {}").text(),
              "Typst rendering failed unexpectedly: unknown error");

    // A helper that dies or answers what cannot be read is an engine fault; the
    // next call starts a new one. These answer the fonts at once, then the book.
    const auto config = default_typesetter_config();
    ASSERT_TRUE(config);
    // The shared start of the fake helpers builds one answer frame: a 4-byte big-endian length,
    // the JSON head, and a 4-byte big-endian size of the body. For {"ok":true}, 11 bytes long,
    // that makes 19 bytes.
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
    // The first helper exits at once. The second announces a body of 4,294,967,295 bytes, the
    // third sends a head that breaks off inside its JSON. The timer keeps those two alive, so the
    // fault must come from reading the answer and not from the process ending.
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
        // Only the folder changes: the real Node program runs whichever helper.mjs was just
        // written there.
        set_typesetter_config({broken, config->node, 10'000});
        const auto crashed = typeset_pdf("Hello");
        ASSERT_FALSE(crashed) << script;
        EXPECT_EQ(crashed.error().display(), "Typst rendering failed unexpectedly: " + fault);
    }
    // Puts the real helper back. The setting outlives the loop, so without this the last call
    // would start the broken script again.
    set_typesetter_config(*config);
    EXPECT_TRUE(typeset_pdf("Hello"));
}

// The fake helper reports a bare message with no place in it, so the scene's name must be worked
// out on the program's side. The helper reads the request's head from descriptor 0 and its body
// from the start of descriptor 3, and ends when its input does. It answers "init" normally, so the
// failure belongs to the book and not to the start.
TEST_F(Typesetting, AFailedBookNamesTheSceneItFailsOn) {
    // A helper whose engine chokes on one word, wherever it stands.
    const std::string choking = R"(import fs from "node:fs";
const readExact = (fd, n, at) => {
  const b = Buffer.alloc(n);
  for (let got = 0; got < n; ) {
    const k = fs.readSync(fd, b, got, n - got, at === null ? null : at + got);
    if (k === 0) process.exit(0);
    got += k;
  }
  return b;
};
const frame = (head) => {
  const h = Buffer.from(JSON.stringify(head));
  const f = Buffer.alloc(8 + h.length);
  f.writeUInt32BE(h.length, 0);
  h.copy(f, 4);
  f.writeUInt32BE(0, 4 + h.length);
  return f;
};
for (;;) {
  const head = JSON.parse(readExact(0, readExact(0, 4, null).readUInt32BE(0), null).toString());
  const size = readExact(0, 4, null).readUInt32BE(0);
  const body = size > 0 ? readExact(3, size, 0).toString() : "";
  const chokes = head.op !== "init" && body.includes("POISON");
  fs.writeSync(1, frame(chokes ? { ok: false, stage: "compile", diagnostics: [{ severity: 1, message: "the engine choked" }] } : { ok: true }));
}
)";
    const auto config = default_typesetter_config();
    ASSERT_TRUE(config);
    const fs::path choking_dir = home.path() / "choking";
    write_file(choking_dir / "helper.mjs", choking);
    set_typesetter_config({choking_dir, config->node, 30'000});
    auto scene = [](const std::string& name, const std::string& html) {
        return json{{"name", name}, {"html", html}, {"scene_type", "none"}};
    };
    // "Scene 1" occurs in both chapters, so a scene is only identified together with its chapter.
    // The failing one is in the second chapter, which a preview still sets.
    const json content = {
        {"book_name", "B"},
        {"chapters",
         {{{"name", "Calm"}, {"chapter_type", "regular"}, {"scenes", {scene("Scene 1", "<p>Fine.</p>")}}},
          {{"name", "The Storm"},
           {"chapter_type", "regular"},
           {"scenes", {scene("Scene 1", "<p>Fine.</p>"), scene("Scene 2", "<p>A POISON word.</p>")}}}}}};
    const std::string named =
        "Typst compilation failed: the engine choked (in \u201cScene 2\u201d of the chapter \u201cThe Storm\u201d)";
    // The PDF and the preview must give the same message, though they get the content differently:
    // one with the call, the other from what was set before.
    EXPECT_EQ(error("generate_pdf", {{"content", content}, {"settings", trade_settings()}}), named);
    ok("set_preview_content", {{"content", content}});
    EXPECT_EQ(error("generate_preview", {{"settings", trade_settings()}, {"requestId", 1}}), named);
    // Later typesetting in this process must not meet the choking helper.
    set_typesetter_config(*config);
}

// Run as a program of its own by the test below: a helper kept busy for
// minutes by a book, until the program is killed.
TEST(TypesetterChild, KeepsTheEngineBusy) {
    // In a normal run the variable is not set and the test ends here. Only the spawned copy goes
    // on into the long loop.
    if (std::getenv("TOLVAN_TYPESETTER_CHILD") == nullptr) GTEST_SKIP() << "run by HelperEndsWithTheProgram";
    (void)typeset_pdf("#let n = 0\n#for i in range(300000000) { n += 1 }\n#n\n");
}

// Finds a child process of the given parent whose command line names helper.mjs, by going through
// the numeric folders of /proc. It gives the first match, so a caller that has several helpers
// running cannot choose between them.
std::optional<pid_t> helper_of(pid_t parent) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        const std::string stat = read_file(entry.path() / "stat");
        // The program name stands in parentheses and may itself contain blanks or parentheses, so
        // fields are counted from the last one. In "42 (node) S 17", two characters further comes
        // "S 17": the state, then the parent.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        // The arguments in cmdline are separated by NUL characters; searching a std::string goes
        // past them.
        if (ppid == parent && read_file(entry.path() / "cmdline").find("helper.mjs") != std::string::npos) {
            return std::stoi(name);
        }
    }
    return std::nullopt;
}

// Gone, or a zombie nobody has reaped yet.
bool has_ended(pid_t pid) {
    const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    const auto close = stat.rfind(')');
    // An empty read counts as a process that is gone. Otherwise the state letter stands two
    // characters after the last parenthesis, as in "42 (node) Z".
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Asks every 50 milliseconds until the condition holds or the time is up. The steady clock keeps a
// change of the system time from shortening or stretching the wait.
template <class Done>
bool wait_until(Done done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look, for a change that came during the final sleep.
    return done();
}

// Three processes take part: this test, a copy of it that typesets, and that copy's helper. The
// copy is killed with SIGKILL and cannot clean up, so ending the helper and removing its folder
// must work without any help from it.
TEST_F(Typesetting, HelperEndsWithTheProgramAndLeavesNoFolder) {
    const fs::path temp = home.path() / "tmp";
    const fs::path leftover = temp / "tolvan-typesetter-Ab12Cd";
    fs::create_directories(leftover / "book");
    // The age makes the folder look abandoned. It is set after the inner folder is created, since
    // creating that would renew the time.
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(2));

    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v) {
        // An inherited TMPDIR is dropped so that the new value is the only one; with two entries,
        // a lookup could find the old one.
        if (!std::string_view(*v).starts_with("TMPDIR=")) variables.emplace_back(*v);
    }
    variables.push_back("TMPDIR=" + temp.string());
    variables.push_back("TOLVAN_TYPESETTER_CHILD=1");
    // These pointers lead into the strings of the list above, so that list must be complete first:
    // a later push_back could move the strings. The null pointer marks the end for posix_spawn.
    std::vector<char*> env;
    for (auto& v : variables) env.push_back(v.data());
    env.push_back(nullptr);
    // The link names the running test program, so the child is the same build, narrowed by the
    // filter to the one busy test.
    std::string self = fs::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=TypesetterChild.KeepsTheEngineBusy";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = -1;
    // posix_spawn returns the error number itself, with 0 for success.
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);

    std::optional<pid_t> helper;
    // The condition also stores the helper's id, so the id is known whenever this is true.
    const bool started = wait_until([&] { return (helper = helper_of(child)).has_value(); }, std::chrono::seconds(120));
    // The helper clears what helpers before it left behind, then gets to work.
    const bool swept = started && wait_until([&] { return !fs::exists(leftover); }, std::chrono::seconds(120));
    // Gives the helper time to get into the long loop; killed earlier, it would be tested while
    // idle.
    if (swept) std::this_thread::sleep_for(std::chrono::seconds(3));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The checks wait until the child is killed and reaped. An assertion that returned earlier
    // would leave it running.
    ASSERT_TRUE(started) << "the program started no helper";
    EXPECT_TRUE(swept) << "the old helper folder is still there";
    // Busy in the engine for minutes, it still ends with the program.
    EXPECT_TRUE(wait_until([&] { return has_ended(*helper); }, std::chrono::seconds(30)));
    // Only after a failed wait: a helper that did not end by itself must not keep computing after
    // the test.
    if (!has_ended(*helper)) ::kill(*helper, SIGKILL);
    // Covers both folders, the old one that was swept and the one the helper made for itself.
    EXPECT_TRUE(fs::is_empty(temp)) << "the helper left a folder in the temporary directory";
}

// What each descriptor of a process is: "socket:[inode]", "pipe:[inode]" or a path.
std::map<int, std::string> descriptors_of(const std::string& pid) {
    std::map<int, std::string> out;
    std::error_code ec;
    // With the error code, a process that has gone gives an empty map, and a descriptor closed in
    // the meantime is left out, instead of either throwing.
    for (const auto& entry : fs::directory_iterator(fs::path("/proc") / pid / "fd", ec)) {
        const auto target = fs::read_symlink(entry.path(), ec);
        if (!ec) out[std::stoi(entry.path().filename().string())] = target.string();
    }
    return out;
}

// Opens descriptors of its own first and only then lets a helper start, since a process inherits
// what is open at its start. The previous helper is stopped for that reason; one that was already
// running would prove nothing.
TEST_F(Typesetting, TheHelperHoldsOnlyTheDescriptorsItIsGiven) {
    // What a helper started now could inherit: a listening socket, a
    // connection accepted on it, its client end, and a file, all opened
    // without close-on-exec as a library might.
    stop_typesetter();
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // The port was left at 0, so the system chose a free one at bind. This reads it back into the
    // address the client connects to.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // The connection completes in the listener's queue, so one thread can connect first and accept
    // afterwards.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    write_file(home.path() / "notes.txt", "notes");
    const int file = ::open((home.path() / "notes.txt").c_str(), O_RDONLY);
    ASSERT_GE(file, 0);

    const json bytes = ok("generate_pdf", {{"content", hostile_book()}, {"settings", trade_settings()}});
    ASSERT_TRUE(bytes.is_binary());
    const auto helper = helper_of(::getpid());
    ASSERT_TRUE(helper.has_value());
    const auto held = descriptors_of(std::to_string(*helper));
    const auto ours = descriptors_of("self");
    // Compared by what a descriptor refers to, not by its number: the same number in two processes
    // can be different things, while "socket:[inode]" names one socket.
    for (const int fd : {listener, client, accepted, file}) {
        for (const auto& [number, target] : held) {
            EXPECT_NE(target, ours.at(fd)) << "the helper holds " << target << " as " << number;
        }
    }
    // Its own: the socket of its requests as input and output, the exchange
    // file and the lifeline; no other socket at all.
    ASSERT_TRUE(held.contains(0) && held.contains(1) && held.contains(3) && held.contains(4));
    EXPECT_THAT(held.at(0), StartsWith("socket:"));
    EXPECT_EQ(held.at(1), held.at(0));
    EXPECT_THAT(held.at(3), StartsWith("/memfd:tolvan-typesetter"));
    EXPECT_THAT(held.at(4), StartsWith("pipe:"));
    // Reaches sockets this test did not open, which the comparison above cannot know about.
    for (const auto& [number, target] : held) {
        if (target.starts_with("socket:")) {
            EXPECT_EQ(target, held.at(0)) << "descriptor " << number;
        }
    }
    for (const int fd : {listener, client, accepted, file}) ::close(fd);
}

// Ties three results together: the preview's pages, the separate count, and the number pdfinfo
// reads from the finished PDF. The count must equal the PDF's, and the preview must have fewer.
TEST_F(Typesetting, TheWholeBooksPagesAreCountedBesideThePreview) {
    // Five chapters: the preview sets the first two, the count is the PDF's.
    json chapters = json::array();
    for (int i = 1; i <= 5; ++i) {
        chapters.push_back(
            {{"name", fmt::format("Part of the Sea {}", i)},
             {"chapter_type", "regular"},
             {"scenes", {{{"name", "S"}, {"html", "<p>The tide came in.</p>"}, {"scene_type", "none"}}}}});
    }
    const json book = {{"book_name", "Salt Road"}, {"chapters", chapters}};
    json settings = trade_settings();
    // Each chapter starts a new page, so five short chapters are certain to fill more pages than
    // the first two. The contents page is left out.
    settings["chapterStartOn"] = "next-page";
    settings["includeToc"] = false;
    EXPECT_EQ(error("count_book_pages", {{"settings", settings}, {"requestId", 1}}),
              "Invalid project: No preview content set");
    ok("set_preview_content", {{"content", book}});
    const json preview = ok("generate_preview", {{"settings", settings}, {"requestId", 1}});
    const json counted = ok("count_book_pages", {{"settings", settings}, {"requestId", 2}});
    EXPECT_EQ(counted["requestId"], 2);
    // Counted once: the second answer comes from what the first found.
    EXPECT_EQ(ok("count_book_pages", {{"settings", settings}, {"requestId", 3}})["totalPages"], counted["totalPages"]);

    const json bytes = ok("generate_pdf", {{"content", book}, {"settings", settings}});
    const fs::path file = home.path() / "book.pdf";
    write_file(file, bytes_of(bytes));
    const ProgramRun info = run_program({"pdfinfo", file.string()});
    if (info.status == -1) {
        GTEST_SKIP() << "poppler-utils are not installed";
    }
    // The match refers into the output text, which therefore has to stay alive and unchanged while
    // the number is used.
    std::smatch pages;
    ASSERT_TRUE(std::regex_search(info.output, pages, std::regex("Pages:\\s+(\\d+)"))) << info.output;
    EXPECT_EQ(counted["totalPages"], std::stoul(pages[1]));
    EXPECT_LT(preview["svgs"].size(), std::stoul(pages[1]));

    // Closing the dialog ends the counting engine; the one of books stays.
    const auto engines = [] {
        // Counts the living helpers of this process. An engine that has ended but is not yet
        // reaped still has its folder in /proc, so state Z is passed over.
        int n = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string stat = read_file(entry.path() / "stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
            // Four characters after the parenthesis skip the blank, the state and the next blank:
            // "42 (node) S 17" leaves "17", the parent.
            std::istringstream fields(stat.substr(close + 4));
            pid_t ppid = 0;
            fields >> ppid;
            if (ppid == ::getpid() && read_file(entry.path() / "cmdline").find("helper.mjs") != std::string::npos) ++n;
        }
        return n;
    };
    // One engine sets the books and previews, the other counts.
    EXPECT_EQ(engines(), 2);
    ok("clear_preview_content");
    // The process needs a moment to end after the command has returned, so the number is polled.
    EXPECT_TRUE(wait_until([&] { return engines() == 1; }, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace tolvan::testing
