// EPUB 3 files, built in memory: the OCF container through libzip, the package
// document, NCX and navigation document written here, and every page's XHTML
// made well-formed from the scene HTML.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <zip.h>

#include <ctime>
#include <deque>
#include <set>

#include "export/export_internal.hpp"
#include "util/file_io.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace tolvan::exporter {
namespace fs = std::filesystem;

namespace {

// A value inside a CSS string in a style element of an XML document.
std::string css_string(std::string_view text) {
    std::string out;
    for (char c : text) {
        // A plain char may be signed. A UTF-8 byte such as 0xC3 would then be negative, fail the
        // test against 0x20 and be dropped.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '<') {
            // The space ends the hex escape. Without it the "a" in "<a" would be read as one more
            // hex digit.
            out += "\\3c ";
        } else if (c == '>') {
            out += "\\3e ";
        } else if (c == '&') {
            out += "\\26 ";
        } else if (u >= 0x20 && u != 0x7f) {
            // Control characters are left out, among them the line feed, which would end the CSS
            // string early. Bytes from 0x80 up pass through, so UTF-8 font names survive.
            out += c;
        }
    }
    return out;
}

// An element outside this set loses its tags, as a link does. The transparent comparator lets a
// string_view be looked up without building a string.
const std::set<std::string, std::less<>> ALLOWED_ELEMENTS = {
    "p",  "br", "hr", "strong", "b",  "em", "i",  "u",    "s",    "sub", "sup", "blockquote", "h1",   "h2",
    "h3", "h4", "h5", "h6",     "ul", "ol", "li", "span", "code", "pre", "div", "mark",       "small"};
// A start tag from this set ends an open paragraph or heading. It is consulted only for elements
// that are written, so a name added here has no effect unless ALLOWED_ELEMENTS holds it too.
const std::set<std::string, std::less<>> BLOCK_ELEMENTS = {"p",  "hr", "blockquote", "h1", "h2",  "h3",  "h4",
                                                           "h5", "h6", "ul",         "ol", "pre", "div", "li"};

// The character range of XML 1.0. One character outside it, such as a surrogate or most control
// codes, makes a strict parser reject the whole page.
bool is_xml_char(std::uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Text as XHTML text: markup characters as references, the characters XML
// cannot hold (controls, U+FFFE, U+FFFF) left out.
void append_xml_text(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto [code, length] = decode_utf8(text, i);
        if (code == '&') {
            out += "&amp;";
        } else if (code == '<') {
            out += "&lt;";
        } else if (code == '>') {
            out += "&gt;";
        } else if (code == 0xA0) {
            // XML without a DTD does not know the name &nbsp;, so the number is written.
            out += "&#160;";
        } else if (code == 0xFFFD && length == 1) {
            out += "\uFFFD";  // a byte that is not UTF-8
        } else if (is_xml_char(code)) {
            // Copies the original bytes, so the character is not encoded a second time. A real
            // U+FFFD takes three bytes and also arrives here, not in the branch for broken bytes.
            out.append(text, i, length);
        }
        // Characters that were left out are stepped over as well, which keeps the loop moving.
        i += length;
    }
}

// A character reference: the ones XHTML knows without a DTD stay, numeric
// ones stay numeric, named ones become their characters; anything else is
// an "&" in the text.
void append_reference(std::string& out, std::string_view html, std::size_t& i) {
    // These five are the entities predefined by XML, and they are copied before the general lookup
    // so that an escaped "<" is never turned into the bare character.
    static const std::pair<std::string_view, std::string_view> kept[] = {
        {"&amp;", "&amp;"}, {"&lt;", "&lt;"}, {"&gt;", "&gt;"}, {"&quot;", "&quot;"}, {"&apos;", "&apos;"}};
    for (const auto& [reference, written] : kept) {
        if (html.substr(i).starts_with(reference)) {
            out += written;
            i += reference.size();
            return;
        }
    }
    const auto reference = read_html_reference(html, i);
    if (!reference) {
        // Only the "&" is consumed, and the letters after it are then handled as ordinary text: "a
        // & b" becomes "a &amp; b".
        out += "&amp;";
        ++i;
        return;
    }
    // Numeric references are written again in decimal, so &#xE9; becomes &#233;. One that stands
    // for a character XML cannot hold is dropped altogether.
    if (html[i + 1] == '#') {
        const auto [code, length] = decode_utf8(reference->text, 0);
        if (is_xml_char(code)) out += fmt::format("&#{};", static_cast<std::uint32_t>(code));
    } else {
        // The text goes through the same escaping as any other, so the character from &nbsp; comes
        // out as &#160;.
        append_xml_text(out, reference->text);
    }
    i += reference->length;
}

}  // namespace

namespace {

// Scene HTML as XHTML: the allowed elements without their attributes, the
// editor's marks (AI-authored text, notes) without their tags (the reader
// leaves out elements that hide their content), text and references made
// well-formed.
class ExportXhtml : public manuscript::SceneHtmlHandler {
public:
    // Keeps only a reference, so the string has to outlive the handler.
    explicit ExportXhtml(std::string& out) : out_(out) {}

    // Decides whether the element's tags are written, ends what may not contain it, then records
    // it on the stack. The record is made for left-out elements as well, since close() will pop
    // one for them.
    void open(std::string_view name, std::span<const manuscript::SceneHtmlAttribute> attributes) override {
        bool written = ALLOWED_ELEMENTS.contains(name);
        if (written && name == "span") {
            for (const auto& attribute : attributes) {
                // Drops only the tags of a marked span. Its text still arrives through text() and
                // stays in the book.
                if (attribute.name == "data-ai-authored" || attribute.name == "data-note-id") written = false;
            }
        }
        // XHTML has no block inside a paragraph or heading: it ends them first.
        if (written && BLOCK_ELEMENTS.contains(name)) {
            // Looks from the innermost element outwards for an open paragraph or heading. A div
            // inside <p><strong> produces </strong></p> before <div>: everything inside the
            // paragraph is ended first, so the tags stay properly nested.
            for (std::size_t k = open_.size(); k > 0; --k) {
                if (open_[k - 1].state == State::Written && is_text_block(open_[k - 1].name)) {
                    // `k` is at least 1 here, so the unsigned `j` stops below it without wrapping.
                    for (std::size_t j = open_.size(); j >= k; --j) end(open_[j - 1]);
                    break;
                }
            }
        }
        open_.push_back({std::string(name), written ? State::Written : State::Left});
        if (!written) return;
        if (name == "br" || name == "hr") {
            // XML needs empty elements closed in place. end() knows these two names and writes no
            // end tag for them.
            out_ += fmt::format("<{}/>", name);
        } else {
            out_ += fmt::format("<{}>", name);
        }
    }

    // Relies on the stack and ignores the name, so each call must answer an earlier open(), for br
    // and hr as well, because open() pushes those too. With an empty stack, back() would be
    // undefined.
    void close(std::string_view) override {
        end(open_.back());
        open_.pop_back();
    }

    void text(const manuscript::SceneHtmlText& text) override {
        // The text as written, so numeric references stay numeric.
        const std::string_view html = text.source;
        for (std::size_t i = 0; i < html.size();) {
            if (html[i] == '&') {
                // Moves `i` past whatever it consumed, at least the "&" itself, so the loop makes
                // progress.
                append_reference(out_, html, i);
                continue;
            }
            // Without a further "&", find returns npos and min turns it into the end of the text.
            const std::size_t end = std::min(html.find('&', i), html.size());
            append_xml_text(out_, html.substr(i, end - i));
            i = end;
        }
    }

private:
    // Left means no tags were written, Written means the start tag is out and its end still due,
    // and Ended means a block inside has already forced the end tag out.
    enum class State { Left, Written, Ended };
    struct Open {
        std::string name;
        State state;
    };

    // Leaves out blockquote, li and div on purpose of the rule in open(): those may hold blocks,
    // so a block inside them ends nothing.
    static bool is_text_block(std::string_view name) {
        return name == "p" || (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6');
    }

    // Can be called twice for one element: once early from open() and again from close(). The
    // change to Ended makes the second call write nothing.
    void end(Open& element) {
        if (element.state == State::Written && element.name != "br" && element.name != "hr") {
            out_ += fmt::format("</{}>", element.name);
        }
        if (element.state == State::Written) element.state = State::Ended;
    }

    std::string& out_;
    // The open elements, innermost last.
    std::vector<Open> open_;
};

}  // namespace

// The result is a fragment without a root element, to be put in the body of epub_page_xhtml. The
// reserved size is only a first guess, as escaping can make the output longer than the input.
std::string clean_export_html(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    ExportXhtml xhtml(out);
    manuscript::read_scene_html(trim_ascii_space(input), xhtml);
    return out;
}

namespace {

std::string shortest(double value) { return fmt::format("{}", value); }

constexpr std::string_view XHTML_OPEN =
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"en\" "
    "lang=\"en\">";

}  // namespace

std::string epub_title_page_xhtml(std::string_view title, const ExportSettings& s) {
    // Whatever the setting holds, one of three fixed words reaches the CSS, so the value needs no
    // escaping. An unknown alignment becomes "center".
    const std::string_view align = s.title_page_alignment == "left"    ? "left"
                                   : s.title_page_alignment == "right" ? "right"
                                                                       : "center";
    std::vector<std::string> lines = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        std::string(XHTML_OPEN),
        fmt::format("<head><title>{}</title>", escape_html_text(title)),
        "<style type=\"text/css\">",
        fmt::format("body {{ font-family: serif; text-align: {}; margin: 3em 1em; }}", align),
        fmt::format("h1 {{ font-size: 2em; margin-top: 4em; text-align: {}; text-indent: 0; }}", align),
        fmt::format("p.author {{ font-size: 1.2em; margin-top: 1em; text-align: {}; text-indent: 0; }}", align),
        "</style>",
        "</head>",
        "<body>",
        fmt::format("<h1>{}</h1>", escape_html_text(title)),
    };
    // Without an author the line is left out, so no empty paragraph is printed.
    if (!s.author_name.empty())
        lines.push_back(fmt::format("<p class=\"author\">{}</p>", escape_html_text(s.author_name)));
    lines.push_back("</body>");
    lines.push_back("</html>");
    return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string epub_page_xhtml(std::string_view title, std::string_view body, const ExportSettings& s, bool heading) {
    // Only "left" is taken over. Every other value, "right" included, centres the heading.
    const std::string_view align = s.chapter_alignment == "left" ? "left" : "center";
    // Paragraphs are told apart either by an indent or by the space below them, not both. An
    // indent of 0.3 is written as "0.30in".
    const std::string rule = s.paragraph_style == "indented"
                                 ? fmt::format("text-indent: {:.2f}in;", s.first_line_indent)
                                 : std::string("text-indent: 0; margin-bottom: 0.8em;");
    std::vector<std::string> lines = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        std::string(XHTML_OPEN),
        fmt::format("<head><title>{}</title>", escape_html_text(title)),
        "<style type=\"text/css\">",
        fmt::format("body {{ font-family: \"{}\", serif; font-size: {}pt; line-height: {}; margin: 1em; }}",
                    css_string(s.font_family), shortest(s.font_size), shortest(s.line_spacing)),
        fmt::format("h1 {{ text-align: {}; font-size: 1.5em; margin: 1em 0 0.5em; page-break-before: always; }}",
                    align),
        fmt::format("p {{ {} margin-top: 0; }}", rule),
        "</style>",
        "</head>",
        "<body>",
    };
    // Without a heading the title still stands in the head, so the page has a name although none
    // is printed.
    if (heading) lines.push_back(fmt::format("<h1>{}</h1>", escape_html_text(title)));
    // Inserted as it is, so the caller must pass well-formed XHTML. Only the title is escaped
    // here.
    lines.emplace_back(body);
    lines.emplace_back("</body>");
    lines.emplace_back("</html>");
    return fmt::format("{}", fmt::join(lines, "\n"));
}

namespace {

// An archive held in memory; entries are written in the order they are added.
class MemoryZip {
public:
    MemoryZip() = default;
    // The class owns raw libzip handles, and a copy would release them a second time.
    MemoryZip(const MemoryZip&) = delete;
    // The archive goes first because it works on the source. zip_discard drops the pending entries
    // without writing, which is the path taken when a build fails midway. The buffers the entries
    // point to are destroyed only after this body.
    ~MemoryZip() {
        if (archive_) zip_discard(archive_);
        if (source_) zip_source_free(source_);
    }

    // Has to succeed before add() or finish() is called, since both use the handles set here.
    std::expected<void, std::string> open() {
        zip_error_t error;
        zip_error_init(&error);
        source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
        if (!source_) return fail_with(error);
        // zip_close gives up the archive's hold on the source. This extra reference keeps the
        // finished bytes alive so that finish() can read them.
        zip_source_keep(source_);
        archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error);
        if (!archive_) return fail_with(error);
        return {};
    }

    std::expected<void, std::string> add(const std::string& name, std::string data, bool stored = false) {
        // libzip does not copy the data but reads it when the archive is closed, so it must stay
        // in place until then. A deque leaves its elements where they are on push_back, while a
        // growing vector would move the strings and with them the bytes that short strings hold
        // inside.
        buffers_.push_back(std::move(data));
        const std::string& kept = buffers_.back();
        // The last argument 0 tells libzip not to free the memory, which belongs to `buffers_`.
        zip_source_t* source = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
        if (!source) return std::unexpected(zip_strerror(archive_));
        const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // zip_file_add takes over the source only when it succeeds, so after a failure it is
            // still ours to free.
            zip_source_free(source);
            return std::unexpected(zip_strerror(archive_));
        }
        const auto i = static_cast<zip_uint64_t>(index);
        // Level 9 is the strongest deflate setting. Stored entries have no level and pass 0.
        if (zip_set_file_compression(archive_, i, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : 9) != 0) {
            return std::unexpected(zip_strerror(archive_));
        }
        zip_file_set_mtime(archive_, i, std::time(nullptr), 0);
        return {};
    }

    // To be called once, after the last add(). All compression happens in zip_close, so an entry's
    // data error can first show up here.
    std::expected<std::string, std::string> finish() {
        // A failed close leaves the archive open, and `archive_` stays set so that the destructor
        // discards it.
        if (zip_close(archive_) != 0) return std::unexpected(zip_strerror(archive_));
        archive_ = nullptr;
        if (zip_source_open(source_) != 0) return std::unexpected(zip_error_strerror(zip_source_error(source_)));
        zip_source_seek(source_, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(source_);
        zip_source_seek(source_, 0, SEEK_SET);
        // A failed tell gives -1. The size is then clamped to 0, the read cannot return -1 bytes
        // of content, and the comparison below decides whether the result counts.
        std::string out(static_cast<std::size_t>(std::max<zip_int64_t>(size, 0)), '\0');
        const zip_int64_t read = zip_source_read(source_, out.data(), out.size());
        zip_source_close(source_);
        if (read != size) return std::unexpected("short read of the archive");
        return out;
    }

private:
    static std::unexpected<std::string> fail_with(zip_error_t& error) {
        // Copied before zip_error_fini, which may free the text the pointer refers to.
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(text));
    }

    zip_source_t* source_ = nullptr;
    zip_t* archive_ = nullptr;
    std::deque<std::string> buffers_;
};

// One page of the book. The order of the vector is the reading order, and the manifest, spine,
// guide and both contents lists are all written from it.
struct Document {
    std::string file;  // below OEBPS/
    std::string id;
    std::string title;      // empty: not in the table of contents
    std::string landmark;   // "", "title-page" or "text"
    std::size_t depth = 0;  // how many divisions the entry stands in
};

// The entries of the table of contents, each no deeper than one below the
// entry before it, so every nested list has its parent.
std::vector<std::pair<const Document*, std::size_t>> contents_entries(const std::vector<Document>& documents) {
    // Holds pointers into `documents`, so that vector must stay alive and unchanged while the
    // entries are in use.
    std::vector<std::pair<const Document*, std::size_t>> entries;
    for (const auto& doc : documents) {
        // Skipped before the depth is worked out, so an untitled page does not affect the entries
        // around it.
        if (doc.title.empty()) continue;
        // The first entry is at 0 whatever its own depth. After an entry at 0, a page of depth 3
        // is placed at 1, since a list at 2 would have no parent.
        const std::size_t most = entries.empty() ? 0 : entries.back().second + 1;
        entries.emplace_back(&doc, std::min(doc.depth, most));
    }
    return entries;
}

// Nested lists of entries: `open(entry, depth)` writes an entry's start,
// `close(depth)` ends an entry, `nest(depth)` and `unnest(depth)` open and
// end the list of an entry's children.
template <class Open, class Close, class Nest, class Unnest>
void write_nested(const std::vector<std::pair<const Document*, std::size_t>>& entries, Open open, Close close,
                  Nest nest, Unnest unnest) {
    // For depths 0, 1, 0 the calls are open, nest(1), open, close(1), unnest(1), close(0), open,
    // close(0). An entry is closed only when the next one shows that it has no more children.
    std::size_t depth = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto [doc, d] = entries[i];
        // Going deeper leaves the previous entry open, because the new list belongs inside it. One
        // nest() is enough, as contents_entries never goes down more than one level at a time.
        if (i > 0 && d > depth) {
            nest(d);
        } else if (i > 0) {
            // Coming back up ends the last entry and its list on each level. The close(d) after
            // the loop then ends the earlier entry on the new entry's own level.
            for (; depth > d; --depth) {
                close(depth);
                unnest(depth);
            }
            close(d);
        }
        depth = d;
        open(*doc, d, i);
    }
    if (entries.empty()) return;
    // Ends the lists that are still open after the last entry, before the top entry itself is
    // closed.
    for (; depth > 0; --depth) {
        close(depth);
        unnest(depth);
    }
    close(0);
}

// A page's own title for the contents and the reader's title bar: its first
// line, cut at a word when it runs on as prose.
std::string page_own_title(std::string_view html, std::string_view book_name) {
    // Compared with size(), so the limit is in bytes: accented text is cut after fewer characters
    // than plain ASCII.
    constexpr std::size_t most = 60;
    std::string line = first_text_line(html);
    // A page without text, such as one holding only a rule, is named after the book, so it does
    // not drop out of the contents for want of a title.
    if (line.empty()) return std::string(book_name);
    if (line.size() <= most) return line;
    std::string_view cut = utf8_prefix(line, most);
    // The last space is used only when it lies beyond byte 30. With the only space at byte 10,
    // cutting there would leave a single short word, so the longer prefix is kept and may end
    // inside a word.
    if (const auto space = cut.rfind(' '); space != std::string_view::npos && space > most / 2) {
        cut = cut.substr(0, space);
    }
    return std::string(trim(cut)) + "\u2026";
}

std::string utc_now(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    // strftime gives no usable text when the result does not fit, so a format must stay below 64
    // bytes. The one used for the package date needs 21 with its terminator.
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// Ids and file names in the manifest must match the names under which build_epub adds the entries.
// Titles and the author are escaped here, while file names are inserted as they are.
std::string package_document(const ExportBookContent& content, const ExportSettings& settings,
                             const std::vector<Document>& documents, const std::optional<std::string>& cover_file,
                             const std::string& cover_type, const std::string& identifier) {
    std::string opf =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"BookId\">\n"
        "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">\n";
    // The id "BookId" is what the package's unique-identifier attribute refers to, and
    // ncx_document repeats the same uuid.
    opf += fmt::format("    <dc:identifier id=\"BookId\">urn:uuid:{}</dc:identifier>\n", identifier);
    opf += fmt::format("    <dc:title>{}</dc:title>\n", escape_html_text(content.book_name));
    if (!settings.author_name.empty()) {
        opf += fmt::format("    <dc:creator id=\"author\">{}</dc:creator>\n", escape_html_text(settings.author_name));
    }
    opf += "    <dc:language>en</dc:language>\n";
    opf += fmt::format("    <meta property=\"dcterms:modified\">{}</meta>\n", utc_now("%Y-%m-%dT%H:%M:%SZ"));
    opf += "    <meta name=\"generator\" content=\"Tolvan\"/>\n";
    // The EPUB 2 way of naming the cover, pointing at the manifest id "cover-image". The
    // properties attribute on that item is the EPUB 3 way, so readers of either kind find it.
    if (cover_file) opf += "    <meta name=\"cover\" content=\"cover-image\"/>\n";
    opf += "  </metadata>\n  <manifest>\n";
    opf += "    <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n";
    opf += "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n";
    opf += "    <item id=\"stylesheet\" href=\"stylesheet.css\" media-type=\"text/css\"/>\n";
    if (cover_file) {
        opf += fmt::format("    <item id=\"cover-image\" href=\"{}\" media-type=\"{}\" properties=\"cover-image\"/>\n",
                           *cover_file, cover_type);
    }
    for (const auto& doc : documents) {
        opf +=
            fmt::format("    <item id=\"{}\" href=\"{}\" media-type=\"application/xhtml+xml\"/>\n", doc.id, doc.file);
    }
    opf += "  </manifest>\n  <spine toc=\"ncx\">\n";
    // The spine sets the reading order. nav.xhtml is listed in the manifest only, so it is not one
    // of the pages read in sequence.
    for (const auto& doc : documents) opf += fmt::format("    <itemref idref=\"{}\"/>\n", doc.id);
    opf += "  </spine>\n";
    std::string guide;
    for (const auto& doc : documents) {
        if (!doc.landmark.empty()) {
            guide += fmt::format("    <reference type=\"{}\" title=\"{}\" href=\"{}\"/>\n", doc.landmark,
                                 escape_html_text(doc.title), doc.file);
        }
    }
    // Left out when no page is a landmark, so no empty guide element is written.
    if (!guide.empty()) {
        opf += "  <guide>\n";
        opf += guide;
        opf += "  </guide>\n";
    }
    opf += "</package>\n";
    return opf;
}

std::string ncx_document(const ExportBookContent& content, const std::vector<Document>& documents,
                         const std::string& identifier) {
    std::string ncx =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n  <head>\n";
    ncx += fmt::format("    <meta name=\"dtb:uid\" content=\"urn:uuid:{}\"/>\n", identifier);
    // The same entries as in nav_document, so both tables of contents show the same titles and
    // nesting.
    const auto entries = contents_entries(documents);
    std::size_t deepest = 0;
    for (const auto& entry : entries) deepest = std::max(deepest, entry.second);
    // Counts levels and not steps: a flat list has deepest 0 and reports 1, and parts with
    // chapters inside report 2.
    ncx += fmt::format("    <meta name=\"dtb:depth\" content=\"{}\"/>\n", deepest + 1);
    ncx +=
        "    <meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
        "    <meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n  </head>\n";
    ncx += fmt::format("  <docTitle><text>{}</text></docTitle>\n  <navMap>\n", escape_html_text(content.book_name));
    // Four spaces at the top level and two more per level, so depth 1 is indented by six.
    const auto indent = [](std::size_t depth) { return std::string(4 + 2 * depth, ' '); };
    write_nested(
        entries,
        [&](const Document& doc, std::size_t depth, std::size_t i) {
            // Entries are numbered from 1 in reading order across all levels, and the number
            // serves as both id and playOrder.
            ncx += fmt::format(
                "{0}<navPoint id=\"navPoint-{1}\" playOrder=\"{1}\"><navLabel><text>{2}</text></navLabel>"
                "<content src=\"{3}\"/>",
                indent(depth), i + 1, escape_html_text(doc.title), doc.file);
        },
        [&](std::size_t depth) {
            // An entry without children ends on its own line.
            if (ncx.ends_with("/>")) {
                // The text still ends with the content element's "/>" only when nothing was
                // nested. After a child it ends with a line break, and the end tag goes on a line
                // of its own.
                ncx += "</navPoint>\n";
            } else {
                ncx += indent(depth) + "</navPoint>\n";
            }
        },
        [&](std::size_t) { ncx += "\n"; }, [](std::size_t) {});
    if (entries.empty()) {
        // An NCX needs at least one entry; the book's first page stands in.
        const std::string src = documents.empty() ? "nav.xhtml" : documents.front().file;
        ncx += fmt::format(
            "    <navPoint id=\"navPoint-1\" playOrder=\"1\"><navLabel><text>{}</text></navLabel>"
            "<content src=\"{}\"/></navPoint>\n",
            escape_html_text(content.book_name), src);
    }
    ncx += "  </navMap>\n</ncx>\n";
    return ncx;
}

std::string nav_document(const std::vector<Document>& documents) {
    std::string nav = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n";
    nav += XHTML_OPEN;
    nav += "\n<head><title>Table Of Contents</title></head>\n<body>\n";
    // The first list is opened here and closed at the end, so write_nested opens lists only for
    // children.
    nav += "<nav epub:type=\"toc\" id=\"toc\">\n<h1>Table Of Contents</h1>\n<ol>\n";
    const auto entries = contents_entries(documents);
    // A book, part or volume holds its chapters in a list of its own.
    write_nested(
        entries,
        [&](const Document& doc, std::size_t, std::size_t) {
            nav += fmt::format("<li><a href=\"{}\">{}</a>", doc.file, escape_html_text(doc.title));
        },
        [&](std::size_t) { nav += "</li>\n"; }, [&](std::size_t) { nav += "\n<ol>\n"; },
        [&](std::size_t) { nav += "</ol>\n"; });
    // A list without items is not valid in a navigation document, so the page links to itself when
    // no entry has a title.
    if (entries.empty()) nav += "<li><a href=\"nav.xhtml\">Table Of Contents</a></li>\n";
    nav += "</ol>\n</nav>\n";
    std::string landmarks;
    for (const auto& doc : documents) {
        // At most one page qualifies, since build_epub gives the "text" landmark to the first
        // section alone.
        if (doc.landmark == "text" && !doc.title.empty()) {
            landmarks += fmt::format("<li><a epub:type=\"bodymatter\" href=\"{}\">{}</a></li>\n", doc.file,
                                     escape_html_text(doc.title));
        }
    }
    if (!landmarks.empty()) {
        nav += "<nav epub:type=\"landmarks\" hidden=\"hidden\">\n<ol>\n";
        nav += landmarks;
        nav += "</ol>\n</nav>\n";
    }
    nav += "</body>\n</html>\n";
    return nav;
}

// The last extension in lower case: "Front.PNG" gives "png". A name without a dot, with only a
// leading dot or ending in a dot gives "jpg".
std::string cover_extension(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "jpg";
    return lower_ascii(name.substr(dot + 1));
}

}  // namespace

// Adds the container files, the cover and then one page per section, collecting a Document for
// each. The package document and both contents lists come last, because they are written from the
// finished list.
Result<std::string> build_epub(const ExportBookContent& content, const ExportSettings& settings,
                               const std::optional<fs::path>& cover) {
    auto invalid = [](std::string_view prefix, const std::string& text) {
        return fail(AppError::invalid(fmt::format("{}{}", prefix, text)));
    };
    MemoryZip zip;
    if (auto opened = zip.open(); !opened) return invalid("Zip init failed: ", opened.error());
    // The EPUB container format wants this entry first and uncompressed, so that the file type can
    // be read at a fixed place. Nothing may be added before it.
    if (auto added = zip.add("mimetype", "application/epub+zip", true); !added) {
        return invalid("Zip init failed: ", added.error());
    }
    const std::string container =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
        "  <rootfiles>\n"
        "    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
        "  </rootfiles>\n"
        "</container>\n";
    const std::string display_options =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<display_options>\n  <platform name=\"*\">\n    <option name=\"specified-fonts\">true</option>\n"
        "  </platform>\n</display_options>\n";
    if (auto added = zip.add("META-INF/container.xml", container); !added) {
        return invalid("EPUB init failed: ", added.error());
    }
    if (auto added = zip.add("META-INF/com.apple.ibooks.display-options.xml", display_options); !added) {
        return invalid("EPUB init failed: ", added.error());
    }

    std::optional<std::string> cover_file;
    std::string cover_type;
    if (cover) {
        auto bytes = read_file(*cover);
        if (!bytes) return invalid("Failed to read cover image: ", bytes.error().message());
        const std::string extension = cover_extension(*cover);
        cover_type = extension == "png"    ? "image/png"
                     : extension == "gif"  ? "image/gif"
                     : extension == "webp" ? "image/webp"
                                           : "image/jpeg";
        cover_file = "cover." + extension;
        if (auto added = zip.add("OEBPS/" + *cover_file, std::move(*bytes)); !added) {
            return invalid("EPUB cover failed: ", added.error());
        }
    }

    const auto sections = order_book_sections(content.chapters);
    // The writer's own title page stands in for the one the export would add.
    const bool own_title_page = opens_with_own_title_page(sections, content.book_name);
    std::vector<Document> documents;
    if (settings.include_title_page && !own_title_page) {
        if (auto added = zip.add("OEBPS/title.xhtml", epub_title_page_xhtml(content.book_name, settings)); !added) {
            return invalid("EPUB content failed: ", added.error());
        }
        // The empty title keeps the page out of the contents, while it still stands in the spine
        // and the guide.
        documents.push_back({"title.xhtml", "title", "", "title-page"});
    }
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // Numbered by position among all sections, pages and chapters together, so each file name
        // and id is used once. With a preface first, the next chapter is ch_2.xhtml.
        const std::size_t n = i + 1;
        Document doc;
        std::string xhtml;
        if (const ExportScene* page = sections[i].page) {
            // A page of no type prints no heading, as in the printed book; its
            // first line names it.
            const auto type_title = page_type_title(page->scene_type);
            // Pages get a title in either case, so unlike the generated title page they appear in
            // the contents. Their depth stays 0.
            doc.title = type_title ? *type_title : page_own_title(page->html, content.book_name);
            doc.file = fmt::format("fm_{}.xhtml", n);
            doc.id = fmt::format("fm_{}", n);
            if (i == 0 && own_title_page) doc.landmark = "title-page";
            xhtml = epub_page_xhtml(doc.title, clean_export_html(page->html), settings, type_title.has_value());
        } else {
            // A section without a page has to carry a chapter, as the pointer is used without a
            // test.
            const ExportChapter& chapter = *sections[i].chapter;
            std::string body;
            for (const auto& scene : chapter.scenes) {
                // A break stands only between two scenes that both hold text.
                if (!html_has_text(scene.html)) continue;
                // A body that is not empty means an earlier scene was written, so the break goes
                // in front of the second and later ones and never at the start or end.
                if (!body.empty()) {
                    body += fmt::format("<p style=\"text-align:center;margin:1.5em 0\">{}</p>\n",
                                        escape_html_text(settings.scene_break_text));
                }
                body += clean_export_html(trim_ascii_space(scene.html));
            }
            doc.title = chapter.name;
            // Carries the division depth from build_book_content into the nested contents lists.
            doc.depth = chapter.depth;
            doc.file = fmt::format("ch_{}.xhtml", n);
            doc.id = fmt::format("ch_{}", n);
            if (i == 0) doc.landmark = "text";
            // A division heading has no scenes and so gives a page with just its name, to which
            // its contents entry can link.
            xhtml = epub_page_xhtml(chapter.name, body, settings);
        }
        if (auto added = zip.add("OEBPS/" + doc.file, std::move(xhtml)); !added) {
            return invalid("EPUB content failed: ", added.error());
        }
        documents.push_back(std::move(doc));
    }

    // Made once and passed to both documents, because the NCX uid has to equal the package's
    // identifier.
    const std::string identifier = new_uuid();
    // The && stops at the first entry that fails. The stylesheet is empty because every page has
    // its own style element, but the manifest lists the file, so it has to exist.
    const bool added = zip.add("OEBPS/stylesheet.css", "") &&
                       zip.add("OEBPS/content.opf",
                               package_document(content, settings, documents, cover_file, cover_type, identifier)) &&
                       zip.add("OEBPS/toc.ncx", ncx_document(content, documents, identifier)) &&
                       zip.add("OEBPS/nav.xhtml", nav_document(documents));
    if (!added) return invalid("EPUB generation failed: ", "could not add the package documents");
    auto bytes = zip.finish();
    if (!bytes) return invalid("EPUB generation failed: ", bytes.error());
    return std::move(*bytes);
}

}  // namespace tolvan::exporter
