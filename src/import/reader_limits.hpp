#pragma once
// What one import may make a reader hold or walk, and the flag that stops a
// read the writer gave up. A hostile file meets one of these limits early and
// the read ends with a text that names it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tolvan::importer {

// File sizes.
inline constexpr std::uint64_t kMaxTextFileBytes = 64ULL << 20;
inline constexpr std::uint64_t kMaxDocxFileBytes = 256ULL << 20;
inline constexpr std::uint64_t kMaxPdfFileBytes = 512ULL << 20;
// A Word package: its entries, and the decompressed size of each part read.
inline constexpr std::uint64_t kMaxDocxEntries = 10'000;
inline constexpr std::uint64_t kMaxDocxXmlBytes = 128ULL << 20;
// XML elements walked over all parts of one Word file: a long, heavily
// formatted novel has a few million.
inline constexpr std::uint64_t kMaxXmlElements = 16'000'000;
// One XML tag, comment or declaration: expat reads a token that arrives in
// pieces again with every piece, so a huge one would cost time without end.
inline constexpr std::uint64_t kMaxXmlTokenBytes = 1ULL << 20;
// Elements open at once: each costs the parser memory, and Word nests a few dozen.
inline constexpr std::uint64_t kMaxXmlDepth = 1ULL << 18;
// Paragraphs of text one file may give: a long novel has tens of thousands.
inline constexpr std::uint64_t kMaxParagraphs = 1'000'000;
// Text one file may give.
inline constexpr std::uint64_t kMaxPdfTextBytes = 64ULL << 20;
// One PDF page: the content its drawing reads once unpacked (a form drawn
// again counts again), and the characters it draws. A dense page of small
// print draws some ten thousand; poppler's text device takes time that grows
// with the square of the words piled on one line.
inline constexpr std::uint64_t kMaxPdfPageBytes = 64ULL << 20;
// The content all pages of one PDF read once unpacked: pages may share one
// content stream or form, each within its own limit, and a novel's pages
// together unpack to some megabytes.
inline constexpr std::uint64_t kMaxPdfDocumentBytes = 512ULL << 20;
inline constexpr std::uint64_t kMaxPdfPageCharacters = 50'000;
// Drawing states a page saves at once (each a copy held until restored);
// what writers' tools make nests a few deep.
inline constexpr std::uint64_t kMaxPdfPageNesting = 4'096;
inline constexpr std::uint64_t kMaxImportTextBytes = 64ULL << 20;

// The failure causes of the limits above that are met while walking.
std::string too_many_elements_text();
std::string too_long_tag_text();
std::string too_deep_text();
std::string too_many_paragraphs_text();
std::string too_much_text_text();
inline constexpr std::string_view kReadCancelledText = "the import was cancelled";

// Passed to a read: a raised flag ends it at the next check with
// `kReadCancelledText`. A default control is never cancelled.
struct ReadControl {
    std::shared_ptr<const std::atomic<bool>> cancel;
    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

}  // namespace tolvan::importer
