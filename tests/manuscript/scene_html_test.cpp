// The one reader of scene HTML: events as an HTML parser gives them, and
// broken or hostile HTML run through it and through every reader of scenes.

#include "manuscript/scene_html.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <libxml/parser.h>

#include <fstream>
#include <sstream>

#include "engine/tool_exec_internal.hpp"
#include "export/export_internal.hpp"
#include "index/index.hpp"
#include "manuscript/manuscript.hpp"
#include "support/golden.hpp"
#include "util/json.hpp"

namespace tolvan::testing {
namespace {
using namespace manuscript;

// The events as one line: <name a=v>, </name>, text in braces with its source.
class Trace : public SceneHtmlHandler {
public:
    std::string out;
    std::string_view input;
    void open(std::string_view name, std::span<const SceneHtmlAttribute> attributes) override {
        out += "<" + std::string(name);
        for (const auto& a : attributes) out += " " + std::string(a.name) + "=" + std::string(a.value);
        out += ">";
    }
    void close(std::string_view name) override { out += "</" + std::string(name) + ">"; }
    void text(const SceneHtmlText& t) override {
        out += "{" + std::string(t.text);
        if (t.source != t.text) out += "|" + std::string(t.source);
        out += "}";
        EXPECT_EQ(input.substr(t.begin, t.end - t.begin), t.source);
    }
};

std::string trace(std::string_view html) {
    Trace t;
    t.input = html;
    read_scene_html(html, t);
    return t.out;
}

TEST(SceneHtml, EventsAsAParserReadsThem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<p>Salt <b>wind</b></p>", "<p>{Salt }<b>{wind}</b></p>"},
        // Text before any tag is not put into a paragraph of its own.
        {"Hello <i>x</i> y", "{Hello }<i>{x}</i>{ y}"},
        {"<P CLASS=x>Up</P>", "<p class=x>{Up}</p>"},
        // References decoded by the browsers' list, the source kept as written.
        {"a &amp; &eacute &NewLine;&#0;", "{a & \u00e9 \n\ufffd|a &amp; &eacute &NewLine;&#0;}"},
        {"<span title='a&amp;b' data-ai-authored>w</span>", "<span title=a&b data-ai-authored=>{w}</span>"},
        // Stray end tags close nothing; open elements close with the scene.
        {"</p></b>text", "{text}"},
        {"<p><i>open", "<p><i>{open}</i></p>"},
        {"<ul><li>a<li>b</ul>", "<ul><li>{a}</li><li>{b}</li></ul>"},
        {"a<br>b", "{a}<br></br>{b}"},
        // Script and style are left out with their text; comments are not text.
        {"<script>a<b && c</script>z", "{z}"},
        {"<p>a<style>p{}</style><svg><g><text>v</text></g></svg>b</p>", "<p>{a}{b}</p>"},
        {"a<!-- <p>c</p> -->b", "{a}{b}"},
        // Line ends read as line feeds, bytes that are not UTF-8 as U+FFFD,
        // control characters as they are; the source stays as it was.
        {"a\r\nb", "{a\nb|a\r\nb}"},
        {"caf\xe9\x01!", "{caf\ufffd\x01!|caf\xe9\x01!}"},
        // An element that hides its content, left open, hides nothing.
        {"<p>a<SVG><p>b</p>", "<p>{a}</p><p>{b}</p>"},
        // A script left open takes the rest with it, as in a browser.
        {"<p>a<script>b</p>", "<p>{a}</p>"},
    };
    for (const auto& [html, events] : cases) EXPECT_EQ(trace(html), events) << html;
}

TEST(SceneHtml, TheHtmlRule) {
    for (std::string html : {"<p>x</p>", "<P class=\"a\">x", "<h1>T</h1>", "text <h3>T</h3>"}) {
        EXPECT_TRUE(looks_like_scene_html(html)) << html;
    }
    for (std::string text : {"", "plain", "# Markdown", "a < b", "<hr>", "<html>", "<pre>x</pre>", "<b>x</b>"}) {
        EXPECT_FALSE(looks_like_scene_html(text)) << text;
    }
}

// Checks what every reader may rely on: elements balanced and no deeper than
// the cap, each text's source where it says it is.
class Balance : public SceneHtmlHandler {
public:
    std::string_view input;
    std::vector<std::string> open_names;
    std::size_t deepest = 0;
    std::string shown;
    void open(std::string_view name, std::span<const SceneHtmlAttribute>) override {
        open_names.emplace_back(name);
        deepest = std::max(deepest, open_names.size());
    }
    void close(std::string_view name) override {
        ASSERT_FALSE(open_names.empty());
        EXPECT_EQ(open_names.back(), name);
        open_names.pop_back();
    }
    void text(const SceneHtmlText& t) override {
        EXPECT_EQ(input.substr(t.begin, t.end - t.begin), t.source);
        shown += t.text;
    }
};

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

bool is_well_formed_xml(const std::string& body) {
    const std::string document = "<body>" + body + "</body>";
    xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                                  XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET | XML_PARSE_HUGE);
    const bool ok = doc != nullptr;
    xmlFreeDoc(doc);
    return ok;
}

TEST(SceneHtml, BrokenAndHostileHtmlThroughEveryReader) {
    struct Case {
        const char* name;
        std::string html;
        std::vector<std::string> shown;   // words every reader keeps
        std::vector<std::string> hidden;  // words no reader of text shows
    };
    const std::vector<Case> cases = {
        {"unclosed", "<p><b><i>never closed", {"never", "closed"}, {}},
        {"stray end tags", "</b></p></blockquote>first</i></li> second", {"first", "second"}, {}},
        {"crossed", "<p><b>one <i>two</b> three</i> four</p>", {"one", "two", "three", "four"}, {}},
        {"deep inline",
         repeated("<b><i>", 5'000) + "deepest" + repeated("</i></b>", 5'000) + " after",
         {"deepest", "after"},
         {}},
        {"deep blocks", repeated("<div><blockquote>", 5'000) + "deepest", {"deepest"}, {}},
        {"deep, stray end tags", repeated("<span>", 5'000) + "x" + repeated("</em>", 5'000) + "y", {"x", "y"}, {}},
        {"svg closed", "<p>a <svg><text>vector</text></svg> b</p>", {"a", "b"}, {"vector"}},
        {"svg open", "<p>before<svg><p>after</p>", {"before", "after"}, {}},
        {"script", "<p>x <script>alert(1)</script> y</p><p>z</p>", {"x", "y", "z"}, {"alert"}},
        {"script open", "<p>x<script>y</p>", {"x"}, {"y"}},
        {"math", "<p>m <math><mi>formula</mi></math> n</p>", {"m", "n"}, {"formula"}},
        {"style and comments", "<style>p{}</style><!-- <p>note</p> --><p>kept</p>", {"kept"}, {"note"}},
        {"references", "<p>&amp;lt; &#x1F600; &#0; &bogus; &notit; &eacute</p>", {"bogus"}, {}},
        {"page tags", "<html><head><title>t</title></head><body><p>a</p></body></html>b<body>c", {"a", "b", "c"}, {}},
        {"not tags", "<p>a < b <3 <> c</p>", {"a", "b", "c"}, {}},
        {"huge attribute", "<p title=\"" + std::string(1 << 20, 'x') + "\">short</p>", {"short"}, {"xxxx"}},
        {"bytes", std::string("<p>nul\0byte caf\xe9 \x01</p>", 22), {"nul", "caf"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Balance balance;
        balance.input = c.html;
        read_scene_html(c.html, balance);
        EXPECT_TRUE(balance.open_names.empty());
        EXPECT_LE(balance.deepest, MAX_SCENE_HTML_DEPTH);

        const std::string stripped = strip_html_tags(c.html);
        const std::string markdown = index::html_to_markdown(c.html);
        const std::string xhtml = exporter::clean_export_html(c.html);
        const std::string markup = exporter::write_scene_body(c.html, false);
        EXPECT_TRUE(is_well_formed_xml(xhtml)) << xhtml.substr(0, 400);
        EXPECT_EQ(std::ranges::count(markup, '['), std::ranges::count(markup, ']')) << markup.substr(0, 400);
        EXPECT_TRUE(exporter::html_has_text(c.html));
        for (const auto& word : c.shown) {
            EXPECT_THAT(balance.shown, ::testing::HasSubstr(word));
            EXPECT_THAT(xhtml, ::testing::HasSubstr(word));
            {
                EXPECT_THAT(stripped, ::testing::HasSubstr(word));
                EXPECT_THAT(markdown, ::testing::HasSubstr(word));
                EXPECT_THAT(markup, ::testing::HasSubstr(word));
                const auto at = engine::tools::find_insert_position(c.html, word);
                EXPECT_LE(at.value_or(0), c.html.size());
            }
        }
        for (const auto& word : c.hidden) {
            for (const std::string* out :
                 std::initializer_list<const std::string*>{&balance.shown, &xhtml, &stripped, &markdown, &markup}) {
                EXPECT_THAT(*out, ::testing::Not(::testing::HasSubstr(word)));
            }
        }
    }
}

// One rule for the elements no reader shows: each reader of scene text (the
// PDF's markup, the EPUB's pages, plain text and search, the word count, the
// index) leaves out the element and all it holds, and keeps the text around it.
TEST(SceneHtml, NonProseElementsAreLeftOutByEveryReader) {
    for (const auto name : kNonProseElements) {
        // A head tag inside a body is no element at all, as browsers read it: what it holds is shown.
        // An area holds nothing, and plaintext takes the text after it too: the shared table has both.
        if (name == "head" || name == "area" || name == "plaintext") continue;
        SCOPED_TRACE(std::string(name));
        const std::string element = fmt::format("<{0} class=\"x\"><b>hidden</b> words<i>hidden</i></{0}>", name);
        const std::string html = fmt::format("<p>Rain {} fell.</p><p>Night.</p>", element);
        const struct {
            const char* reader;
            std::string out;
        } readers[] = {
            {"plain text and search", strip_html_tags(html)},
            {"index", index::html_to_markdown(html)},
            {"EPUB", exporter::clean_export_html(html)},
            {"PDF markup", exporter::write_scene_body(html, false)},
        };
        for (const auto& r : readers) {
            SCOPED_TRACE(r.reader);
            EXPECT_THAT(r.out, ::testing::HasSubstr("Rain"));
            EXPECT_THAT(r.out, ::testing::HasSubstr("fell."));
            EXPECT_THAT(r.out, ::testing::HasSubstr("Night."));
            EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("hidden")));
            EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("words")));
        }
        EXPECT_EQ(count_manuscript_words(html), 3);
        // A scene of nothing else has no text to typeset.
        EXPECT_FALSE(exporter::html_has_text(element));
    }
}

// Form controls, xmp, CDATA and elements left open, from the table the
// interface's Word and Markdown export run too: every reader of scene text
// shows the same words and counts them alike.
TEST(SceneHtml, NonProseRuleSharedWithTheInterface) {
    const auto table = golden_path("manuscript", "x").parent_path().parent_path().parent_path().parent_path() /
                       "ui/src/test/nonProseCases.json";
    std::ifstream in(table);
    std::stringstream text;
    text << in.rdbuf();
    const json cases = json::parse(text.str())["cases"];
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const std::string html = c["html"];
        Balance balance;
        balance.input = html;
        read_scene_html(html, balance);
        const std::string outputs[] = {balance.shown, strip_html_tags(html), index::html_to_markdown(html),
                                       exporter::clean_export_html(html), exporter::write_scene_body(html, false)};
        for (const auto& out : outputs) {
            for (const auto& word : c["shown"]) EXPECT_THAT(out, ::testing::HasSubstr(word.get<std::string>()));
            for (const auto& word : c["hidden"]) {
                EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr(word.get<std::string>()))) << out;
            }
        }
        EXPECT_EQ(count_manuscript_words(html), c["words"].get<std::size_t>());
    }
}

// Deep nesting is read in time proportional to the scene (the bench times a
// million levels), and every word at every level is kept.
TEST(SceneHtml, DeepNestingKeepsEveryWord) {
    constexpr int kLevels = 400'000;
    const std::string html = repeated("<div>w ", kLevels) + "deepest" + repeated("</div>", kLevels) + " after";
    Balance balance;
    balance.input = html;
    read_scene_html(html, balance);
    EXPECT_TRUE(balance.open_names.empty());
    EXPECT_LE(balance.deepest, MAX_SCENE_HTML_DEPTH);
    EXPECT_EQ(std::ranges::count(balance.shown, 'w'), kLevels);
    EXPECT_TRUE(balance.shown.ends_with("w deepest after"));
    EXPECT_EQ(count_manuscript_words(html), kLevels + 2);
}

}  // namespace
}  // namespace tolvan::testing
