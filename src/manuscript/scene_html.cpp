// Scene HTML through libxml2's HTML parser, driven as a stream of SAX events,
// never built into a tree. The parser decides where elements open and close;
// this file adds what scene text needs on top of it:
//  - every "&" reaches the parser as "&amp;", so the parser hands back the
//    text as written and references are decoded here, by the browsers' list
//    (the parser knows only the older, shorter one) — which also gives each
//    run of text its place in the input;
//  - the input is made valid UTF-8 first (the parser would otherwise switch
//    to Latin-1 at the first bad byte), and characters the parser drops reach
//    it as references;
//  - an element whose content nobody shows (script, style, svg, form
//    controls...) is not passed on, nor anything inside it, so every reader
//    leaves out the same; opened without an end tag, a raw-text one (script,
//    style...) takes the rest of the scene with it, as in a browser, and any
//    other loses only its start tag; a CDATA section is left out whole;
//  - formatting closed only because another element's end tag crossed it
//    ("<b><i>x</b>y</i>") opens again after that tag, as in browsers;
//  - nesting is cut at MAX_SCENE_HTML_DEPTH: past it the parser is stopped
//    and started again on the rest, so no tag costs more than that depth; the
//    parser is given the text a piece at a time, so a restart never copies
//    the rest of the scene.

#include "manuscript/scene_html.hpp"

#include <fmt/format.h>
#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <vector>

#include "util/unicode.hpp"

namespace tolvan::manuscript {

namespace {

// Scene HTML is a fragment of a page's body: without the opening tag the
// parser would put text that starts a scene into a paragraph of its own.
constexpr std::string_view kBodyOpen = "<body>";

// ASCII the parser takes as it is: no control character but tab and line feed.
constexpr bool is_plain_ascii(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u < 0x7F) || c == '\t' || c == '\n';
}

// The bytes copied to the parser unchanged, in runs: plain ASCII but "&" and "<".
constexpr auto kCopiedAsIs = [] {
    std::array<bool, 256> copied{};
    for (int c = 0; c < 256; ++c) copied[c] = is_plain_ascii(static_cast<char>(c)) && c != '&' && c != '<';
    return copied;
}();

// The elements whose content no reader shows (kNonProseElements), opened
// without an end tag, would take the rest of the scene with them, so such a
// start tag is left out.
constexpr const auto& kSwallowing = kNonProseElements;

// "plaintext": no shorter name is read past.
constexpr std::size_t kLongestSwallowingName = 9;

bool is_raw_text(std::string_view name) {
    return std::ranges::find(kRawTextElements, name) != std::end(kRawTextElements);
}

constexpr std::string_view kCdataOpen = "<![CDATA[";

// How much of the text a parser is given at a time.
constexpr std::size_t kPushPiece = 64 * 1024;

// Where "</name" starts at or after `from`, letters compared without case.
std::size_t find_end_tag(std::string_view html, std::string_view name, std::size_t from) {
    for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
        const std::string_view candidate = html.substr(at + 2, name.size());
        if (iequals_ascii(candidate, name)) return at;
    }
    return std::string_view::npos;
}

// The name of a swallowing element whose start tag is at `at`, or empty.
std::string_view swallowing_start_tag(std::string_view input, std::size_t at) {
    std::size_t end = at + 1;
    while (end < input.size() && std::isalnum(static_cast<unsigned char>(input[end]))) ++end;
    if (end == at + 1 || end - at - 1 > kLongestSwallowingName) return {};
    if (end < input.size() && input[end] != '>' && input[end] != '/' &&
        !std::isspace(static_cast<unsigned char>(input[end]))) {
        return {};
    }
    const std::string_view name = input.substr(at + 1, end - at - 1);
    for (const auto known : kSwallowing) {
        if (iequals_ascii(name, known)) return known;
    }
    return {};
}

// The input as the parser gets it, and the way back to input offsets.
struct Prepared {
    std::string text;
    // After each change, the offset in `text` and in the input it stands for.
    std::vector<std::pair<std::size_t, std::size_t>> marks;

    explicit Prepared(std::string_view input) {
        text.reserve(kBodyOpen.size() + input.size() + input.size() / 16);
        text += kBodyOpen;
        marks.emplace_back(text.size(), 0);
        // The last search for each swallowing element's end tag: from where, and what it found.
        std::pair<std::size_t, std::size_t> searched[std::size(kSwallowing)];
        std::ranges::fill(searched, std::pair{std::string_view::npos, std::string_view::npos});
        for (std::size_t i = 0; i < input.size();) {
            const char c = input[i];
            if (c == '&') {
                text += "&amp;";
                marks.emplace_back(text.size(), ++i);
            } else if (c == '\r') {
                // Line ends read as one "\n", as HTML reads them.
                text += '\n';
                i += i + 1 < input.size() && input[i + 1] == '\n' ? 2 : 1;
                marks.emplace_back(text.size(), i);
            } else if (c == '<' && starts_with_ascii_nocase(input.substr(i), kCdataOpen)) {
                // No text: browsers read it as a comment, and the editor keeps none.
                const auto close = input.find("]]>", i);
                const auto bogus_end = input.find('>', i);
                i = close != std::string_view::npos       ? close + 3
                    : bogus_end != std::string_view::npos ? bogus_end + 1
                                                          : input.size();
                text += "<!---->";
                marks.emplace_back(text.size(), i);
            } else if (c == '<') {
                const std::string_view name = swallowing_start_tag(input, i);
                if (!name.empty()) {
                    auto& [from, found] = searched[std::ranges::find(kSwallowing, name) - std::begin(kSwallowing)];
                    if (i < from || (found != std::string_view::npos && i > found)) {
                        from = i;
                        // Nothing ends plaintext: it takes the rest of the page, end tags and all.
                        found = name == "plaintext" ? std::string_view::npos : find_end_tag(input, name, i);
                    }
                    if (found == std::string_view::npos) {
                        // An empty comment in its place keeps the text on either side apart.
                        const auto close = input.find('>', i);
                        i = close == std::string_view::npos || is_raw_text(name) ? input.size() : close + 1;
                        text += "<!---->";
                        marks.emplace_back(text.size(), i);
                        continue;
                    }
                }
                text += c;
                ++i;
            } else if (is_plain_ascii(c)) {
                const std::size_t start = i;
                while (i < input.size() && kCopiedAsIs[static_cast<unsigned char>(input[i])]) ++i;
                text.append(input, start, i - start);
            } else {
                auto [code, length] = decode_utf8(input, i);
                if (code == 0 || (code == 0xFFFD && length == 1)) {
                    text += "\xEF\xBF\xBD";
                } else if (code < 0x20 || code == 0x7F || code == 0xFFFE || code == 0xFFFF) {
                    // A character the parser would drop without a word reaches
                    // it as a reference, which is decoded here like any other.
                    text += fmt::format("&amp;#{};", static_cast<std::uint32_t>(code));
                } else {
                    text.append(input, i, length);
                    i += length;
                    continue;
                }
                i += length;
                marks.emplace_back(text.size(), i);
            }
        }
    }

    std::size_t to_input(std::size_t at) const {
        auto next = std::ranges::upper_bound(marks, at, {}, &std::pair<std::size_t, std::size_t>::first);
        if (next == marks.begin()) return 0;
        const auto [prepared, input] = *std::prev(next);
        const std::size_t mapped = input + (at - prepared);
        return next == marks.end() ? mapped : std::min(mapped, next->second);
    }
};

bool is_formatting_element(std::string_view name) {
    static constexpr std::string_view kNames[] = {"a",    "b", "big",   "code",   "em",     "font", "i",
                                                  "nobr", "s", "small", "strike", "strong", "tt",   "u"};
    return std::ranges::find(kNames, name) != std::end(kNames);
}

bool is_page_element(std::string_view name) { return name == "html" || name == "head" || name == "body"; }

bool is_raw_text_element(const xmlChar* name) {
    if (name == nullptr) return false;
    const std::string_view n(reinterpret_cast<const char*>(name));
    return n == "script" || n == "style";
}

std::string_view view(const xmlChar* text) {
    return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

void replace_escaped_ampersands(std::string& text) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++out) {
        text[out] = text[i];
        i += text.compare(i, 5, "&amp;") == 0 ? 5 : 1;
    }
    text.resize(out);
}

class Reader {
public:
    Reader(std::string_view input, SceneHtmlHandler& handler) : input_(input), prepared_(input), handler_(handler) {}

    void run() {
        std::size_t from = kBodyOpen.size();
        for (;;) {
            shift_ = from - kBodyOpen.size();
            cursor_ = from;
            parser_depth_ = 0;
            stop_at_.reset();
            parse(from);
            flush();
            if (!stop_at_) break;
            from = *stop_at_;
            ++restarts_;
            // What was left out with it ends with the parser that knew where it ends.
            skipping_.reset();
        }
        while (!open_.empty()) {
            handler_.close(open_.back().name);
            open_.pop_back();
        }
    }

private:
    // Parses the prepared text from `from` on: the whole of it when `from` is
    // its start, else the rest behind a body tag of its own, written over the
    // bytes just before it (read already, and never read again).
    void parse(std::size_t from) {
        std::string& text = prepared_.text;
        if (from > kBodyOpen.size()) text.replace(from - kBodyOpen.size(), kBodyOpen.size(), kBodyOpen);
        const char* start = text.data() + from - kBodyOpen.size();
        const std::size_t size = text.size() - (from - kBodyOpen.size());
        htmlSAXHandler sax{};
        sax.startElement = [](void* self, const xmlChar* name, const xmlChar** attributes) {
            static_cast<Reader*>(self)->start(name, attributes);
        };
        sax.endElement = [](void* self, const xmlChar* name) { static_cast<Reader*>(self)->end(name); };
        sax.characters = [](void* self, const xmlChar* text, int length) {
            static_cast<Reader*>(self)->characters(text, length);
        };
        sax.ignorableWhitespace = sax.characters;
        sax.cdataBlock = sax.characters;
        sax.comment = [](void* self, const xmlChar*) {
            auto* reader = static_cast<Reader*>(self);
            reader->flush();
            reader->move_cursor();
        };
        sax.initialized = 1;
        // A push parser is given the text a piece at a time: one stopped at
        // the depth cap has taken in at most a piece past where it stopped,
        // so no restart copies the rest of the scene.
        htmlParserCtxtPtr ctxt = htmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
        if (ctxt == nullptr) return;
        ctxt_ = ctxt;
        htmlCtxtUseOptions(ctxt, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_NOIMPLIED);
        for (std::size_t at = 0; at < size && !stop_at_;) {
            const std::size_t piece = std::min<std::size_t>(kPushPiece, size - at);
            htmlParseChunk(ctxt, start + at, static_cast<int>(piece), 0);
            at += piece;
        }
        if (!stop_at_) htmlParseChunk(ctxt, nullptr, 0, 1);
        htmlFreeParserCtxt(ctxt);
        ctxt_ = nullptr;
    }

    // Where the parser stands in the prepared text, after the token it has just read.
    std::size_t consumed() const {
        return static_cast<std::size_t>(std::max<long>(xmlByteConsumed(ctxt_), 0)) + shift_;
    }

    void move_cursor() { cursor_ = std::max(cursor_, std::min(consumed(), prepared_.text.size())); }

    void start(const xmlChar* raw_name, const xmlChar** attributes) {
        flush();
        move_cursor();
        const std::string_view name = view(raw_name);
        if (is_page_element(name) || stop_at_) return;
        if (++parser_depth_ > MAX_SCENE_HTML_DEPTH) {
            // The rest is read by a new parser, so no end tag searches a deep stack.
            const auto close = prepared_.text.find('>', cursor_);
            stop_at_ = close == std::string::npos ? prepared_.text.size() : close + 1;
            xmlStopParser(ctxt_);
            return;
        }
        if (skipping_) return;
        if (is_non_prose_element(name)) {
            skipping_ = depth_now();
            return;
        }
        if (open_.size() >= MAX_SCENE_HTML_DEPTH) return;
        values_.clear();
        attributes_.clear();
        for (std::size_t i = 0; attributes != nullptr && attributes[i] != nullptr; i += 2) {
            values_.push_back(decode_html_references(view(attributes[i + 1])));
        }
        for (std::size_t i = 0; attributes != nullptr && attributes[i] != nullptr; i += 2) {
            attributes_.push_back({view(attributes[i]), values_[i / 2]});
        }
        Open entry{std::string(name), depth_now(), {}};
        if (is_formatting_element(name)) {
            for (const auto& a : attributes_) entry.attributes.emplace_back(a.name, a.value);
        }
        open_.push_back(std::move(entry));
        handler_.open(name, attributes_);
    }

    void end(const xmlChar* raw_name) {
        flush();
        const std::string_view name = view(raw_name);
        if (is_page_element(name) || stop_at_) {
            move_cursor();
            return;
        }
        const std::size_t depth = depth_now();
        if (parser_depth_ > 0) --parser_depth_;
        if (skipping_) {
            if (depth == *skipping_) skipping_.reset();
            move_cursor();
            return;
        }
        // Emphasis opened again after a crossed end tag lasts to its parent's end.
        while (!open_.empty() && open_.back().depth == kVirtual) {
            handler_.close(open_.back().name);
            open_.pop_back();
        }
        const std::string_view trigger = end_tag_here();
        move_cursor();
        if (open_.empty() || open_.back().depth != depth) return;
        Open closed = std::move(open_.back());
        open_.pop_back();
        handler_.close(closed.name);
        if (trigger == closed.name) {
            // As browsers do, formatting closed only because another's end tag
            // crossed it ("<b><i>x</b>y</i>") goes on after that end tag.
            for (auto it = reopen_.rbegin(); it != reopen_.rend(); ++it) {
                values_.clear();
                attributes_.clear();
                for (const auto& [key, value] : it->attributes) attributes_.push_back({key, value});
                handler_.open(it->name, attributes_);
                it->depth = kVirtual;
                open_.push_back(std::move(*it));
            }
            reopen_.clear();
        } else if (is_formatting_element(closed.name) && is_formatting_element(trigger)) {
            reopen_.push_back(std::move(closed));
        } else {
            reopen_.clear();
        }
    }

    // The name of the end tag the parser is reading, or empty when it is at
    // no end tag (an element closed by a start tag or the scene's end).
    std::string_view end_tag_here() const {
        const std::size_t here = std::min(consumed(), prepared_.text.size());
        const std::string_view text = prepared_.text;
        const std::size_t lt = text.rfind('<', here);
        if (lt == std::string::npos || here - lt > 64 || text.compare(lt, 2, "</") != 0) return {};
        std::size_t end = lt + 2;
        while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
        lowered_.clear();
        for (std::size_t i = lt + 2; i < end; ++i) lowered_ += lower_ascii(text[i]);
        return lowered_;
    }

    // The depth of the element the parser has open, counted over restarts.
    std::size_t depth_now() const { return parser_depth_ + restarts_ * (MAX_SCENE_HTML_DEPTH + 1); }

    void characters(const xmlChar* text, int length) {
        if (stop_at_) return;
        const std::string_view piece(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
        const bool raw = is_raw_text_element(ctxt_->name);
        // The parser's "&" is the "&amp;" that stands for the input's "&".
        const std::string_view written = !raw && piece == "&" ? std::string_view("&amp;") : piece;
        const std::string_view prepared = prepared_.text;
        std::size_t at =
            prepared.compare(cursor_, written.size(), written) == 0 ? cursor_ : prepared.find(written, cursor_);
        if (at == std::string::npos) {
            at = cursor_;
        } else {
            cursor_ = at + written.size();
        }
        // Text of an element left out moves the cursor on and goes no further.
        if (skipping_) return;
        if (run_.empty()) {
            run_begin_ = at;
            run_raw_ = raw;
        }
        run_end_ = cursor_;
        run_.append(piece);
    }

    void flush() {
        if (run_.empty()) return;
        if (run_raw_) replace_escaped_ampersands(run_);
        // Most runs hold no reference and are passed on as they are.
        std::string_view decoded = run_;
        if (!run_raw_ && run_.find('&') != std::string::npos) {
            decoded_ = decode_html_references(run_);
            decoded = decoded_;
        }
        const std::size_t begin = prepared_.to_input(run_begin_);
        const std::size_t end = std::max(begin, prepared_.to_input(run_end_));
        handler_.text({decoded, input_.substr(begin, end - begin), begin, end});
        run_.clear();
    }

    std::string_view input_;
    Prepared prepared_;
    SceneHtmlHandler& handler_;
    std::size_t shift_ = 0;  // from the parser's offsets to the prepared text's
    std::size_t cursor_ = 0;
    htmlParserCtxtPtr ctxt_ = nullptr;
    std::size_t parser_depth_ = 0;
    std::size_t restarts_ = 0;
    std::optional<std::size_t> stop_at_;
    // The depth of the element left out with its content, while inside it.
    std::optional<std::size_t> skipping_;
    struct Open {
        std::string name;
        std::size_t depth;  // in the parser's stack, kVirtual for one opened again here
        std::vector<std::pair<std::string, std::string>> attributes;  // kept for formatting elements
    };
    static constexpr std::size_t kVirtual = SIZE_MAX;
    std::vector<Open> open_;
    std::vector<Open> reopen_;  // formatting elements closed by another's end tag
    std::vector<std::string> values_;
    std::vector<SceneHtmlAttribute> attributes_;
    mutable std::string lowered_;
    std::string run_;
    std::string decoded_;
    bool run_raw_ = false;
    std::size_t run_begin_ = 0;
    std::size_t run_end_ = 0;
};

}  // namespace

bool is_non_prose_element(std::string_view name) {
    return std::ranges::find(kNonProseElements, name) != std::end(kNonProseElements);
}

bool looks_like_scene_html(std::string_view text) {
    static constexpr std::string_view kOpenings[] = {"<p>", "<p ", "<h1", "<h2", "<h3", "<h4", "<h5", "<h6"};
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const std::string_view rest = text.substr(at, 3);
        for (const auto opening : kOpenings) {
            if (rest.size() == 3 && std::equal(rest.begin(), rest.end(), opening.begin(),
                                               [](char a, char b) { return lower_ascii(a) == b; })) {
                return true;
            }
        }
    }
    return false;
}

std::string decode_html_references(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', i)) {
        out.append(text, i, at - i);
        if (auto reference = read_html_reference(text, at)) {
            out += reference->text;
            i = at + reference->length;
        } else {
            out += '&';
            i = at + 1;
        }
    }
    out.append(text, i);
    return out;
}

void read_scene_html(std::string_view html, SceneHtmlHandler& handler) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    Reader(html, handler).run();
}

}  // namespace tolvan::manuscript
