// A 120,000-word novel made by this program, as a Word file and as a PDF.
// Goals: parse_manuscript of the Word file in at most 0.5x the time of
// `pandoc -t plain` on the same file; of the PDF in at most 1.5x the time of
// `pdftotext`. Both ratios are measured side by side and printed as counters.
// Two rows time hostile PDFs, with no peer: a one-page file whose page
// unpacks to a gigabyte, refused at the page limit (goal: an answer within
// 10 s), and a cancel raised while a long page is read (goal: within 1 s).
// One row times the chapters found in a long plain-text book.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "bench_mode.hpp"
#include "import/fixtures.hpp"
#include "import/source_readers.hpp"
#include "import/structure.hpp"
#include "shell/runtime.hpp"

namespace {
using namespace tolvan;
namespace fs = std::filesystem;
namespace fx = importer::test;

constexpr int kChapters = 40;
constexpr int kWordsPerChapter = 3000;
constexpr int kWordsPerParagraph = 100;

const std::vector<std::string> kWords = {"the",    "lantern",  "river",  "whispered", "across", "stone",
                                         "quiet",  "harbour",  "she",    "he",        "and",    "window",
                                         "night",  "remember", "sudden", "letter",    "cold",   "through",
                                         "garden", "old",      "storm",  "bright",    "walked", "silver"};

std::string paragraph(int index) {
    std::string text;
    for (int w = 0; w < kWordsPerParagraph; ++w) {
        if (w) text += ' ';
        text += kWords[static_cast<std::size_t>(index * 7 + w * 13) % kWords.size()];
    }
    return text + ".";
}

struct Novel {
    Novel() {
        std::vector<fx::DocxParagraph> paragraphs{{"Title", {"The Long River"}}};
        std::vector<std::vector<fx::PdfText>> pages;
        std::vector<std::string> page_lines;
        const auto flush_page = [&] {
            if (page_lines.empty()) return;
            auto lines = fx::pdf_lines(page_lines, 72, 14);
            lines.push_back({300, 760, 9, "F1", std::to_string(pages.size() + 1)});
            pages.push_back(std::move(lines));
            page_lines.clear();
        };
        for (int c = 1; c <= kChapters; ++c) {
            paragraphs.push_back({"Heading1", {fmt::format("Chapter {}", c)}});
            flush_page();
            page_lines.push_back(fmt::format("Chapter {}", c));
            page_lines.push_back("");
            for (int p = 0; p < kWordsPerChapter / kWordsPerParagraph; ++p) {
                const std::string text = paragraph(c * 100 + p);
                paragraphs.push_back({"", {text.substr(0, 40), text.substr(40)}});
                // About ten words a line, as a typeset page has them.
                std::size_t start = 0;
                for (int line = 0; line < 10; ++line) {
                    std::size_t end = start;
                    for (int w = 0; w < 10 && end != std::string::npos; ++w) end = text.find(' ', end + 1);
                    page_lines.push_back(
                        text.substr(start, end == std::string::npos ? std::string::npos : end - start));
                    if (end == std::string::npos) break;
                    start = end + 1;
                }
                page_lines.push_back("");
                if (page_lines.size() > 33) flush_page();  // the last line stays above the page number
            }
        }
        flush_page();
        docx = dir.path() / "novel.docx";
        pdf = dir.path() / "novel.pdf";
        fx::write_docx(docx, fx::docx_document_xml(paragraphs));
        dir.file("novel.pdf", fx::pdf_bytes(pages));
    }
    fx::TempDir dir;
    fs::path docx;
    fs::path pdf;
};

const Novel& novel() {
    static const Novel n;
    return n;
}

// Seconds per run of a shell command, best of three; negative when the tool is
// missing or fails on the file.
double tool_seconds(const std::string& command) {
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system((command + " > /dev/null 2>&1").c_str()) != 0) return -1;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (best < 0 || s < best) best = s;
    }
    return best;
}

// The program's runtime with its default pools: a long PDF's pages are read
// on its task threads as they are in the program.
void start_runtime() { static Runtime runtime; }

void measure(benchmark::State& state, const fs::path& file, const std::string& peer_command, const char* peer,
             double goal) {
    start_runtime();
    std::uint32_t words = 0;
    std::size_t chapters = 0;
    double total = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto parsed = importer::parse_manuscript(file);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
        if (!parsed) {
            state.SkipWithError(parsed.error().display().c_str());
            return;
        }
        words = parsed->word_count;
        chapters = parsed->chapters.size();
        benchmark::DoNotOptimize(parsed);
    }
    const double ours = total / static_cast<double>(runs);
    const double theirs = tool_seconds(peer_command);
    state.counters["words"] = words;
    state.counters["chapters"] = static_cast<double>(chapters);
    state.counters[std::string(peer) + "_ms"] = theirs * 1000;
    if (theirs > 0) {
        state.counters["ratio_to_" + std::string(peer)] = ours / theirs;
        state.SetLabel(
            fmt::format("parse_manuscript of a 120,000-word novel against {} on the same file (peer); goal: "
                        "ratio_to_{} <= {} ({})",
                        peer, peer, goal, ours / theirs <= goal ? "met" : "NOT met"));
    } else {
        state.SetLabel(std::string(peer) + " did not run on the file");
    }
}

void BM_ImportDocx(benchmark::State& state) {
    measure(state, novel().docx, fmt::format("pandoc -t plain '{}'", novel().docx.string()), "pandoc", 0.5);
}
BENCHMARK(BM_ImportDocx)->Unit(benchmark::kMillisecond)->MinTime(tolvan::bench::pick(1.0, 0.01));

void BM_ImportPdf(benchmark::State& state) {
    measure(state, novel().pdf, fmt::format("pdftotext '{}' -", novel().pdf.string()), "pdftotext", 1.5);
}
BENCHMARK(BM_ImportPdf)->Unit(benchmark::kMillisecond)->MinTime(tolvan::bench::pick(1.0, 0.01));

// Seconds to import a plain-text book of eight 300-chapter books pasted
// together, each numbering its chapters from one again with no heading
// between ("1. The Sounding"), 2,400 chapters in all (goal: well under a
// second); the chapters found are printed beside it.
void BM_StructureOfEightPastedBooks(benchmark::State& state) {
    std::string text = "THE LONG COAST\n\n";
    for (int copy = 0; copy < 8; ++copy) {
        for (int c = 1; c <= 300; ++c) {
            text += fmt::format("{}. The Sounding\n\n{}\n\n{}\n\n", c, paragraph(c), paragraph(c + copy));
        }
    }
    fx::TempDir dir;
    const auto path = dir.file("long.txt", text);
    std::size_t chapters = 0;
    for (auto _ : state) {
        auto parsed = importer::parse_manuscript(path);
        if (!parsed) {
            state.SkipWithError(parsed.error().display().c_str());
            return;
        }
        chapters = parsed->chapters.size();
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["chapters"] = static_cast<double>(chapters);
    state.counters["text_kb"] = static_cast<double>(text.size()) / 1024;
}
BENCHMARK(BM_StructureOfEightPastedBooks)->Unit(benchmark::kMillisecond)->Apply(tolvan::bench::shortened);

// Seconds from the start of a read of the one-page PDF whose content unpacks
// to a gigabyte to its refusal.
void BM_ImportPdfPageOfAGigabyteRefused(benchmark::State& state) {
    fx::TempDir dir;
    const auto path = dir.file("hostile.pdf", fx::pdf_with_content({std::string(1 << 20, ' '), 1024}));
    for (auto _ : state) {
        const auto text = importer::read_source_document(path);
        if (text) {
            state.SkipWithError("the gigabyte page was read");
            return;
        }
        benchmark::DoNotOptimize(text);
    }
    state.counters["file_kb"] = static_cast<double>(fs::file_size(path)) / 1024;
}
BENCHMARK(BM_ImportPdfPageOfAGigabyteRefused)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(tolvan::bench::shortened);

// Seconds from a cancel raised 100 ms into the read of a page of 60 MiB of
// drawing operators (some seconds' work) to the read's answer.
void BM_ImportPdfCancelInsideAPage(benchmark::State& state) {
    fx::TempDir dir;
    std::string operators;
    while (operators.size() < (1 << 20)) operators += "1 0 0 1 0 0 cm\n";
    const auto path = dir.file("long-page.pdf", fx::pdf_with_content({operators, 60}));
    for (auto _ : state) {
        state.PauseTiming();
        auto raised = std::make_shared<std::atomic<bool>>(false);
        auto read = std::async(std::launch::async,
                               [&] { return importer::read_source_document(path, importer::ReadControl{raised}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state.ResumeTiming();
        raised->store(true);
        const auto text = read.get();
        if (text) {
            state.SkipWithError("the read ended before the cancel");
            return;
        }
    }
}
BENCHMARK(BM_ImportPdfCancelInsideAPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(tolvan::bench::shortened);

}  // namespace

TOLVAN_BENCH_MAIN()
