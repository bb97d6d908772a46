// Which scene a failed book fails on: each scene is set on its own with the
// book's page setup until one fails too. Only a failed book pays for this.

#include <fmt/format.h>

#include "export/export_internal.hpp"

namespace tolvan::exporter {

AppError name_failing_scene(const ExportBookContent& content, const ExportSettings& settings, const AppError& failure) {
    std::string setup;
    write_page_setup(setup, settings);
    // A helper that cannot run, or a page setup that fails, is no scene's fault.
    if (!typeset_check(setup)) return failure;
    const auto fails = [&](std::string_view html, bool drop_cap) {
        return !typeset_check(setup + write_scene_body(html, drop_cap));
    };
    for (const BookSection& section : order_book_sections(content.chapters)) {
        if (const ExportScene* page = section.page) {
            if (fails(page->html, false)) {
                return export_refusal(fmt::format("{} (on the page \u201c{}\u201d)", failure.text(), page->name));
            }
            continue;
        }
        bool first = true;
        for (const ExportScene& scene : section.chapter->scenes) {
            if (!html_has_text(scene.html)) continue;
            if (fails(scene.html, first && settings.drop_caps)) {
                return export_refusal(fmt::format("{} (in \u201c{}\u201d of the chapter \u201c{}\u201d)",
                                                  failure.text(), scene.name, section.chapter->name));
            }
            first = false;
        }
    }
    return failure;
}

}  // namespace tolvan::exporter
