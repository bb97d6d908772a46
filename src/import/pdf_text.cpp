// Poppler's own text device, as its pdftotext uses it. Its C++ wrapper's text
// boxes cost three times as much: every word's text goes to UTF-16 and back
// and every box gets a copy of the page's font list. This file alone sees
// poppler's internal headers, whose global names (Page, Object, error) must
// not meet the rest of the import.
#include "import/pdf_text.hpp"

#include <Annot.h>
#include <Catalog.h>
#include <Gfx.h>
#include <GfxFont.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "import/text_util.hpp"
#include "util/unicode.hpp"

namespace tolvan::importer {

namespace {

// Poppler reports damaged objects as it goes; the import reports its own
// failure text instead.
void ignore_poppler_error(ErrorCategory, Goffset, const char*) {}

// Extracted text as the rest of the import holds it: text ends at a NUL and
// text that is not well-formed UTF-8 counts as none, as poppler's C++
// wrapper gives it.
std::string extracted_text(std::string_view bytes) {
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    if (!is_valid_utf8(bytes)) return {};
    if (bytes.find("{{") == std::string_view::npos) return std::string(bytes);
    return protect_literal_markers(bytes);
}

int weight_from_font_name(const std::string& font_name) {
    const std::string name = lower_ascii(font_name);
    if (name.find("semibold") != std::string::npos || name.find("demibold") != std::string::npos) return 600;
    if (name.find("bold") != std::string::npos || name.find("black") != std::string::npos ||
        name.find("heavy") != std::string::npos) {
        return 700;
    }
    return 400;
}

// The name and weight of the font a word starts in. A word's font has a name
// only when the page declares it: in its resources, in those of the forms and
// patterns they hold, or in an annotation's appearance, as poppler's list of
// a page's fonts finds them (without that list's costly look-up of a system
// font for every font the file does not embed).
class PageFonts {
public:
    PageFonts(PDFDoc& doc, Page& page) : xref_(doc.getXRef()) {
        if (Dict* resources = page.getResourceDict()) scan(resources, 0);
        if (Annots* annots = page.getAnnots()) {
            for (Annot* annot : annots->getAnnots()) {
                const Object appearance = annot->getAppearanceResDict();
                if (appearance.isDict()) scan(appearance.getDict(), 0);
            }
        }
    }

    struct Named {
        std::string name;
        int weight = 400;
    };

    // Words of one font share its TextFontInfo, so each is looked up once a page.
    const Named& of(const TextFontInfo* info) {
        for (const auto& [key, named] : seen_) {
            if (key == info) return named;
        }
        Named named;
        if (info && info->getFontName()) {
            for (const Ref& ref : declared_) {
                if (info->matches(&ref)) {
                    named.name = info->getFontName()->toStr();
                    break;
                }
            }
        }
        named.weight = weight_from_font_name(named.name);
        seen_.emplace_back(info, std::move(named));
        return seen_.back().second;
    }

private:
    // Forms inside forms: deeper than this is a hostile file, not a book.
    static constexpr int kMaxDepth = 64;

    void scan(Dict* resources, int depth) {
        if (depth > kMaxDepth) return;
        const Object& fonts = resources->lookupNF("Font");
        if (fonts.isRef()) {
            const Object dict = fonts.fetch(xref_);
            if (dict.isDict()) declare(resources, dict.getDict());
        } else if (fonts.isDict()) {
            declare(resources, fonts.getDict());
        }
        for (const char* kind : {"XObject", "Pattern"}) {
            const Object entries = resources->lookup(kind);
            if (!entries.isDict()) continue;
            for (int i = 0; i < entries.dictGetLength(); ++i) {
                const Object& entry = entries.dictGetValNF(i);
                if (entry.isRef() && !visited_.insert(entry.getRef().num).second) continue;
                const Object object = entry.fetch(xref_);
                if (!object.isStream()) continue;
                Ref inner_ref = Ref::INVALID();
                const Object inner = object.streamGetDict()->lookup("Resources", &inner_ref);
                if (inner_ref != Ref::INVALID() && !visited_.insert(inner_ref.num).second) continue;
                if (inner.isDict() && inner.getDict() != resources) scan(inner.getDict(), depth + 1);
            }
        }
    }

    // A font given by reference is known by that reference; one written out
    // in place gets the identity poppler's font dictionary makes up for it.
    void declare(Dict* resources, Dict* fonts) {
        bool in_place = false;
        for (int i = 0; i < fonts->getLength(); ++i) {
            const Object& entry = fonts->getValNF(i);
            if (entry.isRef()) {
                declared_.push_back(entry.getRef());
            } else {
                in_place = true;
            }
        }
        if (!in_place) return;
        GfxResources made(xref_, resources, nullptr);
        for (int i = 0; i < fonts->getLength(); ++i) {
            if (fonts->getValNF(i).isRef()) continue;
            if (const auto font = made.lookupFont(fonts->getKey(i))) declared_.push_back(*font->getID());
        }
    }

    XRef* xref_;
    std::vector<Ref> declared_;
    std::set<int> visited_;
    std::deque<std::pair<const TextFontInfo*, Named>> seen_;
};

// The text device leaving out what the document marks as an artifact
// (running heads and feet, page numbers, decoration): its characters never
// reach the words. Marked content nests; an end without a begin seen here is
// ignored.
class ContentTextDevice : public TextOutputDev {
public:
    using TextOutputDev::TextOutputDev;

    void beginMarkedContent(const char* name, Dict* properties) override {
        const bool artifact = name && std::string_view(name) == "Artifact";
        marks_.push_back(artifact);
        if (artifact) {
            ++inside_;
            seen_ = true;
        }
        TextOutputDev::beginMarkedContent(name, properties);
    }

    void endMarkedContent(GfxState* state) override {
        if (!marks_.empty()) {
            if (marks_.back()) --inside_;
            marks_.pop_back();
        }
        TextOutputDev::endMarkedContent(state);
    }

    void drawChar(GfxState* state, double x, double y, double dx, double dy, double origin_x, double origin_y,
                  CharCode c, int bytes, const Unicode* u, int u_length) override {
        if (inside_ > 0) return;
        TextOutputDev::drawChar(state, x, y, dx, dy, origin_x, origin_y, c, bytes, u, u_length);
    }

    // Whether any artifact was met on the page.
    bool saw_artifacts() const { return seen_; }

private:
    std::vector<bool> marks_;
    int inside_ = 0;
    bool seen_ = false;
};

void append_to_string(void* stream, const char* text, int length) {
    static_cast<std::string*>(stream)->append(text, static_cast<std::size_t>(length));
}

std::unique_ptr<PDFDoc> open_document(const std::filesystem::path& path) {
    return std::make_unique<PDFDoc>(std::make_unique<GooString>(path.string()), GooString(""), GooString(""));
}

// The words of one page, or its plain text when it has none; the bytes of
// text it added.
std::uint64_t read_page(PDFDoc& doc, int i, PdfText& result, std::vector<char>& marks_artifacts) {
    const auto index = static_cast<std::size_t>(i);
    Page* page = doc.getCatalog()->getPage(i + 1);
    if (!page) return 0;
    result.heights[index] = page->getCropHeight();
    // Reading order, unrotated, the whole media box at 72 dpi: one unit is one point.
    ContentTextDevice device(nullptr, false, 0, false, false);
    doc.displayPageSlice(&device, i + 1, 72, 72, 0, false, false, false, -1, -1, -1, -1);
    if (device.saw_artifacts()) marks_artifacts[index] = 1;
    const std::unique_ptr<TextWordList> words(device.makeWordList());
    const int word_count = words ? words->getLength() : 0;
    if (word_count == 0) {
        // Nothing as words: the page's plain text in its physical layout is the fallback.
        std::string laid_out;
        ContentTextDevice plain(append_to_string, &laid_out, true, 0, false, false);
        doc.displayPage(&plain, i + 1, 72, 72, 0, false, true, false);
        std::string text = extracted_text(laid_out);
        const std::uint64_t bytes = text.size();
        if (!is_blank(text)) result.plain_texts[index] = std::move(text);
        return bytes;
    }
    PageFonts fonts(doc, *page);
    auto& out = result.spans[index];
    out.reserve(static_cast<std::size_t>(word_count));
    std::uint64_t bytes = 0;
    for (int w = 0; w < word_count; ++w) {
        const TextWord* word = words->get(w);
        PdfSpan& span = out.emplace_back();
        const std::unique_ptr<GooString> text(word->getText());
        span.text = extracted_text(text->toStr());
        bytes += span.text.size();
        double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
        word->getBBox(&x_min, &y_min, &x_max, &y_max);
        span.x = x_min;
        span.y = y_min;
        span.width = x_max - x_min;
        span.font_size = word->getFontSize();
        const auto& font = fonts.of(word->getLength() > 0 ? word->getFontInfo(0) : nullptr);
        span.font_name = font.name;
        span.weight = font.weight;
    }
    return bytes;
}

// Pages per reader below which another thread costs more than it saves; each
// reader holds its own copy of the document's cross-reference table.
constexpr int kPagesPerReader = 16;
constexpr unsigned kMaxReaders = 4;

}  // namespace

std::expected<PdfText, std::string> extract_pdf_text(const std::filesystem::path& path, const ReadControl& control) {
    // Poppler's global tables live while any reader (ours or its C++ wrapper's) holds one of these.
    const GlobalParamsIniter poppler_globals(ignore_poppler_error);
    std::unique_ptr<PDFDoc> doc = open_document(path);
    const bool locked = doc->getErrorCode() == errEncrypted;
    if (!doc->isOk() && !locked)
        return std::unexpected("Failed to open PDF: the file is damaged or not a PDF document");
    if (locked) return std::unexpected("Failed to open PDF: the document is password protected");
    const int count = doc->getNumPages();
    if (count < 0) return std::unexpected("Failed to get page count: the page tree is damaged");
    if (count == 0) return std::unexpected("PDF has no pages");

    const auto pages = static_cast<std::size_t>(count);
    PdfText result{std::vector<std::vector<PdfSpan>>(pages), std::vector<double>(pages, 0),
                   std::vector<std::optional<std::string>>(pages)};
    const std::string too_much = "Failed to open PDF: its text is larger than the " +
                                 std::to_string(kMaxPdfTextBytes >> 20) + " MiB import limit";

    // Pages are read apart from each other, so a long book's pages are shared
    // out among threads, each with its own copy of the document: poppler keeps
    // per-document state that is not for sharing.
    const unsigned readers = std::max(1u, std::min({std::thread::hardware_concurrency(), kMaxReaders,
                                                    static_cast<unsigned>(count / kPagesPerReader)}));
    std::atomic<std::uint64_t> text_bytes{0};
    std::vector<char> marks_artifacts(pages, 0);  // per page, so threads never share an element
    std::vector<std::exception_ptr> failures(readers);
    // Shares no thread read (its copy of the file would not open, or the
    // thread would not start) are read on this one afterwards.
    std::vector<char> read(readers, 0);
    const auto read_share = [&](PDFDoc& share, unsigned first) {
        try {
            for (int i = static_cast<int>(first); i < count; i += static_cast<int>(readers)) {
                if (text_bytes.load(std::memory_order_relaxed) > kMaxPdfTextBytes || control.cancelled()) break;
                text_bytes.fetch_add(read_page(share, i, result, marks_artifacts), std::memory_order_relaxed);
            }
        } catch (...) {
            failures[first] = std::current_exception();
        }
        read[first] = 1;
    };
    {
        std::vector<std::jthread> threads;
        try {
            for (unsigned r = 1; r < readers; ++r) {
                threads.emplace_back([&, r] {
                    std::unique_ptr<PDFDoc> copy;
                    try {
                        copy = open_document(path);
                    } catch (...) {
                        return;
                    }
                    if (copy->isOk() && copy->getNumPages() == count) read_share(*copy, r);
                });
            }
        } catch (const std::system_error&) {
        }
        read_share(*doc, 0);
    }
    for (unsigned r = 1; r < readers; ++r) {
        if (!read[r]) read_share(*doc, r);
    }
    for (const auto& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    if (control.cancelled()) return std::unexpected(std::string(kReadCancelledText));
    if (text_bytes > kMaxPdfTextBytes) return std::unexpected(too_much);
    result.marks_artifacts = std::ranges::any_of(marks_artifacts, [](char m) { return m != 0; });
    return result;
}

}  // namespace tolvan::importer
