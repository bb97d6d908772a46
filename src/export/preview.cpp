// The live page preview: a shortened book typeset with the dialog's settings,
// each page as one SVG document, cached by a hash of the markup.

#include <fmt/format.h>

#include <future>

#include "export/export_internal.hpp"
#include "shell/command_table.hpp"
#include "shell/runtime.hpp"
#include "util/siphash.hpp"

namespace tolvan::exporter {

// Keeps one book in PreviewState and answers the dialog's requests about it. A request copies the
// book under content_mutex, checks the settings, builds the markup and looks its hash up in a
// cache before it hands work to the blocking pool and waits for the result. Content has to be set
// first, or both requests are refused. Where content_mutex and cache_mutex are held together,
// content_mutex is taken first, and new code must keep that order or risk a deadlock.
ExportBookContent preview_book(const ExportBookContent& content) {
    ExportBookContent out{content.book_name, {}};
    for (const auto& chapter : content.chapters) {
        if (chapter.chapter_type == "front_matter") {
            out.chapters.push_back(chapter);
            break;
        }
    }
    // Counts chapters that are not divisions. For division A, chapter 1, division B, chapter 2,
    // division C, the count reaches 2 at chapter 2, so the loop ends at C and no heading is left
    // without a chapter under it.
    int regular = 0;
    for (const auto& chapter : content.chapters) {
        if (chapter.chapter_type == "front_matter") continue;
        // A division's heading comes with its first chapter.
        if (regular == 2) break;
        if (chapter.chapter_type != DIVISION_CHAPTER_TYPE) ++regular;
        ExportChapter cut{chapter.name, chapter.chapter_type, {}, chapter.depth};
        for (std::size_t i = 0; i < chapter.scenes.size() && i < 3; ++i) cut.scenes.push_back(chapter.scenes[i]);
        out.chapters.push_back(std::move(cut));
    }
    return out;
}

// Key of both caches. Settings reach the pages through the markup, so two sets of settings that
// give the same markup share one entry.
std::uint64_t markup_hash(std::string_view markup) { return siphash13(markup, true); }

namespace {

json preview_pages(const std::vector<std::string>& pages, std::uint64_t request_id) {
    json out = json::object();
    out["svgs"] = pages;
    // Pages of the shortened book only; the whole book's figure comes from count_book_pages under
    // the same key.
    out["totalPages"] = pages.size();
    out["requestId"] = request_id;
    return out;
}

Result<json> set_preview_content(const CommandContext& ctx, ExportBookContent content) {
    auto& state = ctx.state<PreviewState>();
    std::lock_guard content_lock(state.content_mutex);
    state.preview_content = std::move(content);
    // Taken while the content is still locked, so no request can copy the new book before the old
    // results are gone. A render already under way may still add its pages afterwards, but under
    // the hash of its own markup.
    std::lock_guard cache_lock(state.cache_mutex);
    state.page_cache.clear();
    state.page_counts.clear();
    return nullptr;
}

Result<json> clear_preview_content(const CommandContext& ctx) {
    auto& state = ctx.state<PreviewState>();
    // Nobody waits for a count once the dialog is closed, and its engine
    // gives its memory back until the dialog opens again.
    state.newest_count.fetch_add(1);
    // The number has changed by now, so a count still queued sees a foreign id and gives up, while
    // a running one loses its process and fails.
    interrupt_page_count();
    // Ending the engine takes the helper's mutex, which a count holds until it returns, and then
    // waits for the process to exit. On the pool that wait does not hold up this command.
    ctx.runtime().spawn_blocking(stop_page_count);
    std::lock_guard content_lock(state.content_mutex);
    state.preview_content.reset();
    std::lock_guard cache_lock(state.cache_mutex);
    state.page_cache.clear();
    return nullptr;
}

Result<json> generate_preview(const CommandContext& ctx, ExportSettings settings, std::uint64_t request_id) {
    auto& state = ctx.state<PreviewState>();
    std::optional<ExportBookContent> copy;
    {
        std::lock_guard lock(state.content_mutex);
        // A copy lets the lock go before the slow work, so the dialog can replace the content
        // during a render.
        copy = state.preview_content;
    }
    if (!copy) return fail(AppError::invalid("No preview content set"));
    if (auto problem = typeset_settings_problem(settings)) return fail(export_refusal(std::move(*problem)));
    auto book = std::make_shared<const ExportBookContent>(preview_book(*copy));
    const std::string markup = book_markup(*book, settings);
    const std::uint64_t hash = markup_hash(markup);
    {
        std::lock_guard lock(state.cache_mutex);
        if (auto found = state.page_cache.find(hash); found != state.page_cache.end()) {
            return preview_pages(found->second, request_id);
        }
    }
    // Rendering waits on the typesetter: it runs on the blocking pool.
    auto promise = std::make_shared<std::promise<Result<std::vector<std::string>>>>();
    auto rendered = promise->get_future();
    // The job owns or shares all it uses, so nothing in it points into this call's frame.
    ctx.runtime().spawn_blocking([promise, markup, book, settings] {
        try {
            auto pages = typeset_svg_pages(markup);
            // Still inside the job, because the search typesets scenes one by one and may take
            // many compiles. It searches the shortened book, the one that failed.
            if (!pages) pages = fail(name_failing_scene(*book, settings, pages.error()));
            promise->set_value(std::move(pages));
        } catch (...) {
            // Carries the exception to get() below, which throws it again there; without this the
            // caller would only learn of a broken promise.
            promise->set_exception(std::current_exception());
        }
    });
    Result<std::vector<std::string>> pages = fail(AppError::invalid("Preview task failed: no result"));
    try {
        pages = rendered.get();
    } catch (const std::exception& e) {
        return fail(AppError::invalid(fmt::format("Preview task failed: {}", e.what())));
    }
    if (!pages) return fail(pages.error());
    {
        std::lock_guard lock(state.cache_mutex);
        // Entries carry no age, so a full cache is emptied whole. The test comes before the
        // insert, so the pages just made are kept.
        if (state.page_cache.size() > PREVIEW_CACHE_LIMIT) state.page_cache.clear();
        state.page_cache[hash] = *pages;
    }
    return preview_pages(*pages, request_id);
}

// The preview shows the first pages; the whole book's page count comes apart,
// from an engine of its own, so that setting the whole book never delays the
// next preview. A newer count ends the one still running.
Result<json> count_book_pages(const CommandContext& ctx, ExportSettings settings, std::uint64_t request_id) {
    auto& state = ctx.state<PreviewState>();
    const auto answer = [&](std::optional<std::size_t> pages) {
        json out = json::object();
        // Null means no count was reached: overtaken, interrupted or failed. The caller gets an
        // answer with its request id all the same.
        out["totalPages"] = pages ? json(*pages) : json(nullptr);
        out["requestId"] = request_id;
        return out;
    };
    std::optional<ExportBookContent> copy;
    {
        std::lock_guard lock(state.content_mutex);
        copy = state.preview_content;
    }
    if (!copy) return fail(AppError::invalid("No preview content set"));
    if (auto problem = typeset_settings_problem(settings)) return fail(export_refusal(std::move(*problem)));
    // Built from the full copy, not from preview_book, since the count is for the whole book.
    const std::string markup = book_markup(*copy, settings);
    const std::uint64_t hash = markup_hash(markup);
    {
        std::lock_guard lock(state.cache_mutex);
        if (auto found = state.page_counts.find(hash); found != state.page_counts.end()) return answer(found->second);
    }
    // Stored before the interrupt, so that an older job starting in between already sees it is
    // outdated. Ids are compared for equality only: the last one stored wins, not the highest.
    state.newest_count.store(request_id);
    interrupt_page_count();
    auto promise = std::make_shared<std::promise<std::optional<std::size_t>>>();
    auto counted = promise->get_future();
    ctx.runtime().spawn_blocking([promise, markup, request_id, &state] {
        // A count asked for after this one makes it pointless.
        if (state.newest_count.load() != request_id) return promise->set_value(std::nullopt);
        auto pages = typeset_page_count(markup);
        // The error text is dropped here; an interrupted compile fails like any other and is no
        // news to the writer.
        promise->set_value(pages ? std::optional<std::size_t>(*pages) : std::nullopt);
    });
    const auto pages = counted.get();
    // Only a real count is cached, so one that was cut short is tried again when the same markup
    // returns.
    if (pages) {
        std::lock_guard lock(state.cache_mutex);
        if (state.page_counts.size() > PREVIEW_CACHE_LIMIT) state.page_counts.clear();
        state.page_counts[hash] = *pages;
    }
    return answer(pages);
}

}  // namespace

void register_preview_commands(CommandTable& table) {
    // The names after each handler are its JSON arguments, in the order of its parameters after
    // the context.
    table.sync("set_preview_content", set_preview_content, "content");
    table.sync("clear_preview_content", clear_preview_content);
    table.async("generate_preview", generate_preview, "settings", "requestId");
    table.async("count_book_pages", count_book_pages, "settings", "requestId");
}

}  // namespace tolvan::exporter
