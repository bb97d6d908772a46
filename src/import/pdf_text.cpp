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
#include <Stream.h>
#include <TextOutputDev.h>
#include <fmt/format.h>
#include <goo/GooString.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "import/limits.hpp"
#include "import/text_util.hpp"
#include "shell/parallel.hpp"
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

// What one page may make the reader hold and do: the content bytes its
// interpreter reads (a form's bytes counted at every drawing of it), and the
// characters it draws; its forms' and annotations' bytes count towards the
// whole document's too (its content streams were counted there before any
// page was read). Past any limit, once the import is cancelled, or once
// another reader failed, the page ends where it is.
struct PageBudget {
    enum class Stop { None, Cancelled, Content, DocumentContent, Characters, Nesting };

    PageBudget(const ReadControl& control, const std::atomic<bool>& halted, std::atomic<std::uint64_t>& document_bytes)
        : control(control), halted(halted), document_bytes(document_bytes) {}

    // Whether the page must end now; checks the flags and adds to the
    // document's count every 64 KiB of content. Bytes of the page's content
    // streams are in the document's count already.
    bool take_bytes(std::uint64_t n, bool in_document = false) {
        if (stop != Stop::None) return true;
        const std::uint64_t before = bytes;
        bytes += n;
        if (!in_document) uncounted += n;
        if (bytes > kMaxPdfPageBytes) {
            stop = Stop::Content;
        } else if ((before >> 16) != (bytes >> 16)) {
            count_in_document();
            check_flags();
        }
        return stop != Stop::None;
    }
    // Adds what the page read since the last count to the document's.
    void count_in_document() {
        const std::uint64_t added = uncounted;
        uncounted = 0;
        const std::uint64_t total = document_bytes.fetch_add(added, std::memory_order_relaxed) + added;
        if (stop == Stop::None && total > kMaxPdfDocumentBytes) stop = Stop::DocumentContent;
    }
    bool take_character() {
        if (stop != Stop::None) return true;
        if (++characters > kMaxPdfPageCharacters) stop = Stop::Characters;
        return stop != Stop::None;
    }
    bool take_level() {
        if (stop == Stop::None && ++levels > kMaxPdfPageNesting) stop = Stop::Nesting;
        return stop != Stop::None;
    }
    void leave_level() {
        if (levels > 0) --levels;
    }
    void check_flags() {
        if (stop == Stop::None && (control.cancelled() || halted.load(std::memory_order_relaxed))) {
            stop = Stop::Cancelled;
        }
    }

    const ReadControl& control;
    const std::atomic<bool>& halted;
    std::atomic<std::uint64_t>& document_bytes;
    std::uint64_t bytes = 0;
    // The part of `bytes` not yet added to the document's count.
    std::uint64_t uncounted = 0;
    std::uint64_t characters = 0;
    std::uint64_t levels = 0;
    Stop stop = Stop::None;
};

// A page's content stream as the interpreter reads it, counted against the
// page's budget: once spent, the content ends there. The stream it reads
// belongs to the page's contents object, which outlives it.
class CountedStream : public Stream {
public:
    CountedStream(Stream* inner, PageBudget& budget) : inner_(inner), budget_(budget) {}

    StreamKind getKind() const override { return strWeird; }
    void reset() override { inner_->reset(); }
    void close() override { inner_->close(); }
    int getChar() override {
        if (budget_.take_bytes(1, true)) return EOF;
        return inner_->getChar();
    }
    int lookChar() override { return budget_.stop != PageBudget::Stop::None ? EOF : inner_->lookChar(); }
    int getUnfilteredChar() override { return inner_->getUnfilteredChar(); }
    void unfilteredReset() override { inner_->unfilteredReset(); }
    Goffset getPos() override { return inner_->getPos(); }
    void setPos(Goffset pos, int dir) override { inner_->setPos(pos, dir); }
    bool isBinary(bool last) const override { return inner_->isBinary(last); }
    BaseStream* getBaseStream() override { return inner_->getBaseStream(); }
    Stream* getUndecodedStream() override { return inner_->getUndecodedStream(); }
    Dict* getDict() override { return inner_->getDict(); }
    Object* getDictObject() override { return inner_->getDictObject(); }

private:
    Stream* inner_;
    PageBudget& budget_;
};

// The size a stream unpacks to, read in pieces and counted no further than
// `most` (and only while the budget lets the page go on).
std::uint64_t unpacked_size(Stream* stream, std::uint64_t most, PageBudget& budget) {
    std::uint64_t size = 0;
    std::array<unsigned char, 1 << 16> piece{};
    stream->reset();
    while (size <= most) {
        const int n = stream->doGetChars(static_cast<int>(piece.size()), piece.data());
        if (n <= 0) break;
        size += static_cast<std::uint64_t>(n);
        budget.check_flags();
        if (budget.stop != PageBudget::Stop::None) break;
    }
    stream->close();
    return size;
}

// The text device leaving out what the document marks as an artifact
// (running heads and feet, page numbers, decoration): its characters never
// reach the words. Marked content nests; an end without a begin seen here is
// ignored. It counts the page's characters and forms against the budget.
class ContentTextDevice : public TextOutputDev {
public:
    ContentTextDevice(TextOutputFunc func, void* stream, bool physical_layout, PageBudget& budget, XRef* xref)
        : TextOutputDev(func, stream, physical_layout, 0, false, false), budget_(budget), xref_(xref) {}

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
        if (inside_ > 0 || budget_.take_character()) return;
        TextOutputDev::drawChar(state, x, y, dx, dy, origin_x, origin_y, c, bytes, u, u_length);
    }

    // A form's content is read again at each drawing of it: each drawing
    // counts its unpacked size.
    void beginForm(Ref id) override {
        if (id == Ref::INVALID()) return;
        auto known = form_sizes_.find(id.num);
        if (known == form_sizes_.end()) {
            const Object form = xref_->fetch(id);
            const std::uint64_t size = form.isStream() ? unpacked_size(form.getStream(), kMaxPdfPageBytes, budget_) : 0;
            known = form_sizes_.emplace(id.num, size).first;
        }
        budget_.take_bytes(known->second);
    }

    // Each saved drawing state is a copy the interpreter holds until restored.
    void saveState(GfxState* state) override {
        budget_.take_level();
        TextOutputDev::saveState(state);
    }
    void restoreState(GfxState* state) override {
        budget_.leave_level();
        TextOutputDev::restoreState(state);
    }

    // Whether any artifact was met on the page.
    bool saw_artifacts() const { return seen_; }

private:
    PageBudget& budget_;
    XRef* xref_;
    std::map<int, std::uint64_t> form_sizes_;
    std::vector<bool> marks_;
    int inside_ = 0;
    bool seen_ = false;
};

bool budget_spent(void* budget) {
    auto& b = *static_cast<PageBudget*>(budget);
    b.check_flags();
    return b.stop != PageBudget::Stop::None;
}

// Draws a page on the device as poppler's own page display does (contents,
// then annotations' appearances), with every content stream read through the
// budget.
void display_page(PDFDoc& doc, Page& page, ContentTextDevice& device, PageBudget& budget, bool crop) {
    // Unrotated, at 72 dpi: one unit is one point.
    const std::unique_ptr<Gfx> gfx(
        page.createGfx(&device, 72, 72, 0, false, crop, -1, -1, -1, -1, false, budget_spent, &budget));
    Object contents = page.getContents();
    std::vector<Object> parts;  // the streams the counted ones read
    Object counted;
    if (contents.isStream()) {
        counted = Object(static_cast<Stream*>(new CountedStream(contents.getStream(), budget)));
    } else if (contents.isArray()) {
        auto* array = new Array(doc.getXRef());
        for (int i = 0; i < contents.arrayGetLength(); ++i) {
            Object part = contents.arrayGet(i);
            if (!part.isStream()) continue;
            array->add(Object(static_cast<Stream*>(new CountedStream(part.getStream(), budget))));
            parts.push_back(std::move(part));
        }
        counted = Object(array);
    }
    if (!counted.isNull()) {
        gfx->saveState();
        gfx->display(&counted);
        gfx->restoreState();
    } else {
        // An empty page still sets up the device's page.
        device.dump();
    }
    if (Annots* annots = page.getAnnots()) {
        for (Annot* annot : annots->getAnnots()) {
            // An annotation's appearance is drawn as a form is: counted first.
            const Object appearance = annot->getAppearance();
            if (appearance.isStream() &&
                budget.take_bytes(unpacked_size(appearance.getStream(), kMaxPdfPageBytes, budget))) {
                break;
            }
            if (budget.stop != PageBudget::Stop::None) break;
            annot->draw(gfx.get(), false);
        }
    }
    device.dump();
}

void append_to_string(void* stream, const char* text, int length) {
    static_cast<std::string*>(stream)->append(text, static_cast<std::size_t>(length));
}

std::unique_ptr<PDFDoc> open_document(const std::filesystem::path& path) {
    return std::make_unique<PDFDoc>(std::make_unique<GooString>(path.string()), GooString(""), GooString(""));
}

// Why a page was left unread; none when it was read whole.
std::optional<std::string> stopped_text(const PageBudget& budget, int i);

// The content streams of every page, each unpacked once however many pages
// draw it and counted for each page that draws it, against one page's limit
// and the whole document's, before any page is read: a document past them is
// refused in the time one unpacking of each stream takes, not after its
// pages were read up to the limit. Their total, or why the document is refused.
std::expected<std::uint64_t, std::string> count_page_contents(PDFDoc& doc, const ReadControl& control) {
    XRef* xref = doc.getXRef();
    const std::atomic<bool> halted{false};
    std::atomic<std::uint64_t> unused{0};
    PageBudget budget(control, halted, unused);
    std::map<int, std::uint64_t> sizes;  // by object number
    std::uint64_t total = 0;
    for (int i = 0; i < doc.getNumPages(); ++i) {
        const Ref* page_ref = doc.getCatalog()->getPageRef(i + 1);
        if (!page_ref) continue;
        const Object page = xref->fetch(*page_ref);
        if (!page.isDict()) continue;
        std::uint64_t page_bytes = 0;
        const auto add = [&](const Object& part) {
            if (!part.isRef()) return;
            auto known = sizes.find(part.getRef().num);
            if (known == sizes.end()) {
                const Object stream = part.fetch(xref);
                const std::uint64_t size =
                    stream.isStream() ? unpacked_size(stream.getStream(), kMaxPdfPageBytes, budget) : 0;
                known = sizes.emplace(part.getRef().num, size).first;
            }
            page_bytes += known->second;
        };
        const Object& contents = page.dictLookupNF("Contents");
        const Object listed = contents.isRef() ? contents.fetch(xref) : Object(objNull);
        const Object& parts = listed.isArray() ? listed : contents;
        if (parts.isArray()) {
            for (int j = 0; j < parts.arrayGetLength() && page_bytes <= kMaxPdfPageBytes; ++j) add(parts.arrayGetNF(j));
        } else {
            add(contents);
        }
        total += page_bytes;
        if (budget.stop == PageBudget::Stop::None && page_bytes > kMaxPdfPageBytes) {
            budget.stop = PageBudget::Stop::Content;
        } else if (budget.stop == PageBudget::Stop::None && total > kMaxPdfDocumentBytes) {
            budget.stop = PageBudget::Stop::DocumentContent;
        }
        if (auto stopped = stopped_text(budget, i)) return std::unexpected(std::move(*stopped));
    }
    return total;
}

// Why a page was left unread; none when it was read whole.
std::optional<std::string> stopped_text(const PageBudget& budget, int i) {
    switch (budget.stop) {
        case PageBudget::Stop::None: return std::nullopt;
        case PageBudget::Stop::Cancelled: return std::string(kReadCancelledText);
        case PageBudget::Stop::Content:
            return fmt::format("Failed to open PDF: page {} unpacks to more than the {} MiB import limit for one page",
                               i + 1, kMaxPdfPageBytes >> 20);
        case PageBudget::Stop::DocumentContent:
            return fmt::format(
                "Failed to open PDF: its pages unpack to more than the {} MiB import limit for a whole document",
                kMaxPdfDocumentBytes >> 20);
        case PageBudget::Stop::Characters:
            return fmt::format(
                "Failed to open PDF: page {} draws more than the import limit of {} characters for "
                "one page",
                i + 1, grouped_number(kMaxPdfPageCharacters));
        case PageBudget::Stop::Nesting:
            return fmt::format(
                "Failed to open PDF: page {} saves more than the import limit of {} drawing states "
                "at once",
                i + 1, grouped_number(kMaxPdfPageNesting));
    }
    return std::nullopt;
}

// The words of one page, or its plain text when it has none; the bytes of
// text it added, or why the page could not be read.
std::expected<std::uint64_t, std::string> read_page(PDFDoc& doc, int i, PdfText& result,
                                                    std::vector<char>& marks_artifacts, PageBudget& budget) {
    const auto index = static_cast<std::size_t>(i);
    Page* page = doc.getCatalog()->getPage(i + 1);
    if (!page) return 0;
    result.heights[index] = page->getCropHeight();
    ContentTextDevice device(nullptr, nullptr, false, budget, doc.getXRef());
    display_page(doc, *page, device, budget, false);
    budget.count_in_document();
    if (auto stopped = stopped_text(budget, i)) return std::unexpected(std::move(*stopped));
    if (device.saw_artifacts()) marks_artifacts[index] = 1;
    const std::unique_ptr<TextWordList> words(device.makeWordList());
    const int word_count = words ? words->getLength() : 0;
    if (word_count == 0) {
        // Nothing as words: the page's plain text in its physical layout is the fallback.
        std::string laid_out;
        PageBudget again(budget.control, budget.halted, budget.document_bytes);
        {
            ContentTextDevice plain(append_to_string, &laid_out, true, again, doc.getXRef());
            display_page(doc, *page, plain, again, true);
        }
        again.count_in_document();
        if (auto stopped = stopped_text(again, i)) return std::unexpected(std::move(*stopped));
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
    // out among the runtime's task threads and this one, each reader with its
    // own copy of the document: poppler keeps per-document state that is not
    // for sharing. This thread reads with the document opened above and goes
    // on until every page is taken, so a pool thread that never starts, or
    // whose copy does not open, only leaves it more pages.
    const std::size_t readers = std::max<std::size_t>(1, static_cast<std::size_t>(count / kPagesPerReader));
    const auto contents = count_page_contents(*doc, control);
    if (!contents) return std::unexpected(contents.error());
    std::atomic<std::uint64_t> text_bytes{0};
    std::atomic<std::uint64_t> content_bytes{*contents};
    std::atomic<int> next_page{0};
    std::atomic<bool> halted{false};
    std::vector<char> marks_artifacts(pages, 0);  // per page, so readers never share an element
    std::mutex failure_mutex;
    std::optional<std::string> failure;
    std::exception_ptr fault;
    const std::thread::id caller = std::this_thread::get_id();
    const auto read_pages = [&](PDFDoc& share) {
        for (int i = next_page++; i < count; i = next_page++) {
            if (halted.load(std::memory_order_relaxed) || control.cancelled()) return;
            if (text_bytes.load(std::memory_order_relaxed) > kMaxPdfTextBytes) return;
            PageBudget budget(control, halted, content_bytes);
            auto bytes = read_page(share, i, result, marks_artifacts, budget);
            if (!bytes) {
                std::lock_guard lock(failure_mutex);
                // A page ended by another's failure does not hide that failure.
                if (!failure || *failure == kReadCancelledText) failure = std::move(bytes.error());
                halted = true;
                return;
            }
            text_bytes.fetch_add(*bytes, std::memory_order_relaxed);
        }
    };
    run_on_pool(readers, [&] {
        try {
            if (std::this_thread::get_id() == caller) {
                read_pages(*doc);
                return;
            }
            // A pool thread that starts once every page is taken has nothing to open a copy for.
            if (next_page.load() >= count || halted.load()) return;
            const std::unique_ptr<PDFDoc> copy = open_document(path);
            if (copy->isOk() && copy->getNumPages() == count) read_pages(*copy);
        } catch (...) {
            std::lock_guard lock(failure_mutex);
            if (!fault) fault = std::current_exception();
            halted = true;
        }
    });
    if (fault) std::rethrow_exception(fault);
    if (control.cancelled()) return std::unexpected(std::string(kReadCancelledText));
    if (failure) return std::unexpected(std::move(*failure));
    if (text_bytes > kMaxPdfTextBytes) return std::unexpected(too_much);
    result.marks_artifacts = std::ranges::any_of(marks_artifacts, [](char m) { return m != 0; });
    return result;
}

}  // namespace tolvan::importer
