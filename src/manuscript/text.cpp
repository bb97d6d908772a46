// Plain-text views of a manuscript: tags stripped, words counted, text
// lower-cased for search.

#include "manuscript/manuscript.hpp"
#include "manuscript/scene_html.hpp"
#include "util/unicode.hpp"

namespace tolvan::manuscript {

namespace {

// The text as written, references and all, a space where a tag stood.
class PlainText : public SceneHtmlHandler {
public:
    explicit PlainText(std::size_t size) { out.reserve(size); }
    std::string out;

    void open(std::string_view, std::span<const SceneHtmlAttribute>) override { space(); }
    void close(std::string_view) override { space(); }
    void text(const SceneHtmlText& text) override { out += text.source; }

private:
    void space() {
        if (out.empty() || (out.back() != ' ' && out.back() != '\n')) out += ' ';
    }
};

// The words of the plain text, counted as the text is read: a tag stands
// for a space, as in the plain text.
class WordCount : public SceneHtmlHandler {
public:
    WordCounter counter;

    void open(std::string_view, std::span<const SceneHtmlAttribute>) override { counter.add_break(); }
    void close(std::string_view) override { counter.add_break(); }
    void text(const SceneHtmlText& text) override { counter.add(text.source); }
};

}  // namespace

std::string strip_html_tags(std::string_view html) {
    PlainText plain(html.size());
    read_scene_html(html, plain);
    return std::move(plain.out);
}

std::int64_t count_manuscript_words(std::string_view html) {
    WordCount words;
    read_scene_html(html, words);
    return static_cast<std::int64_t>(words.counter.count());
}

std::int64_t count_plain_words(std::string_view plain) { return static_cast<std::int64_t>(count_words(plain)); }

std::string to_lower_full(std::string_view s) { return tolvan::to_lower_full(s); }

}  // namespace tolvan::manuscript
