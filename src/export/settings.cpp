// The layout settings of one typeset export, read strictly from the dialog's JSON.

#include <fmt/format.h>

#include "export/export_internal.hpp"
#include "shell/command_args.hpp"

namespace tolvan::exporter {

namespace {

enum class Need { Required, Optional };

// One list of the 26 keys, in wire order; the first 18 are required.
template <class S, class Visit>
void visit_fields(S& s, Visit&& visit) {
    using enum Need;
    visit("pageWidth", s.page_width, Required);
    visit("pageHeight", s.page_height, Required);
    visit("marginTop", s.margin_top, Required);
    visit("marginBottom", s.margin_bottom, Required);
    visit("marginInside", s.margin_inside, Required);
    visit("marginOutside", s.margin_outside, Required);
    visit("mirrorMargins", s.mirror_margins, Required);
    visit("fontFamily", s.font_family, Required);
    visit("fontSize", s.font_size, Required);
    visit("lineSpacing", s.line_spacing, Required);
    visit("firstLineIndent", s.first_line_indent, Required);
    visit("paragraphStyle", s.paragraph_style, Required);
    visit("chapterAlignment", s.chapter_alignment, Required);
    visit("chapterStartOn", s.chapter_start_on, Required);
    visit("sceneBreakText", s.scene_break_text, Required);
    visit("sceneBreakSpacing", s.scene_break_spacing, Required);
    visit("includeTitlePage", s.include_title_page, Required);
    visit("authorName", s.author_name, Required);
    visit("pageNumbers", s.page_numbers, Optional);
    visit("includeToc", s.include_toc, Optional);
    visit("titlePageAlignment", s.title_page_alignment, Optional);
    visit("hyphenation", s.hyphenation, Optional);
    visit("dropCaps", s.drop_caps, Optional);
    visit("chapterNumberFormat", s.chapter_number_format, Optional);
    visit("paragraphSpacing", s.paragraph_spacing, Optional);
    visit("headingFontFamily", s.heading_font_family, Optional);
}

constexpr std::size_t REQUIRED_COUNT = 18;
constexpr std::size_t FIELD_COUNT = 26;

template <class T>
std::optional<std::string> read_field(const json& value, T& field) {
    auto read = args::read_value<T>(value);
    if (!read) return read.error();
    field = std::move(*read);
    return std::nullopt;
}

}  // namespace

std::expected<ExportSettings, std::string> read_export_settings(const json& value) {
    ExportSettings settings;
    std::optional<std::string> failure;
    if (value.is_array()) {
        if (value.size() < REQUIRED_COUNT || value.size() > FIELD_COUNT) {
            return std::unexpected(
                fmt::format("invalid length {}, expected struct ExportSettings with 26 elements", value.size()));
        }
        std::size_t index = 0;
        visit_fields(settings, [&](const char*, auto& field, Need) {
            if (failure || index >= value.size()) return;
            failure = read_field(value[index++], field);
        });
        if (failure) return std::unexpected(std::move(*failure));
        return settings;
    }
    if (!value.is_object()) {
        return std::unexpected(fmt::format("invalid type: {}, expected struct ExportSettings", args::describe(value)));
    }
    // Types first, over every present key; then the first missing required key.
    visit_fields(settings, [&](const char* key, auto& field, Need) {
        if (failure) return;
        if (auto found = value.find(key); found != value.end()) failure = read_field(*found, field);
    });
    if (failure) return std::unexpected(std::move(*failure));
    visit_fields(settings, [&](const char* key, auto&, Need need) {
        if (failure || need == Need::Optional || value.contains(key)) return;
        failure = fmt::format("missing field `{}`", key);
    });
    if (failure) return std::unexpected(std::move(*failure));
    return settings;
}

void from_json(const json& in, ExportSettings& settings) {
    auto read = read_export_settings(in);
    if (!read) throw json::other_error::create(501, read.error(), nullptr);
    settings = std::move(*read);
}

void to_json(json& out, const ExportSettings& settings) {
    out = json::object();
    visit_fields(settings, [&](const char* key, const auto& field, Need) { out[key] = field; });
}

}  // namespace tolvan::exporter
