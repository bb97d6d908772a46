// The one reader of scene HTML: events as an HTML parser gives them, and
// broken or hostile HTML run through it and through every reader of scenes.

#include "manuscript/scene_html.hpp"

#include <gmock/gmock.h>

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
        // Script and style text is not decoded; comments are not text.
        {"<script>a<b && c</script>z", "<script>{a<b && c}</script>{z}"},
        {"a<!-- <p>c</p> -->b", "{a}{b}"},
        // Line ends read as line feeds, bytes that are not UTF-8 as U+FFFD,
        // control characters as they are; the source stays as it was.
        {"a\r\nb", "{a\nb|a\r\nb}"},
        {"caf\xe9\x01!", "{caf\ufffd\x01!|caf\xe9\x01!}"},
        // An element that hides its content, left open, hides nothing.
        {"<p>a<SVG><p>b</p>", "<p>{a}</p><p>{b}</p>"},
        {"<p>a<script>b</p>", "<p>{a}{b}</p>"},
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

}  // namespace
}  // namespace tolvan::testing
