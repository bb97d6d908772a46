// The layout settings of one typeset export, read strictly from the dialog's JSON.

#include <fmt/format.h>

#include "export/export_internal.hpp"
#include "shell/command_args.hpp"

namespace tolvan::exporter {

namespace {

// Reads, checks and writes the layout settings, with visit_fields as the single table that ties
// each wire key to its member and to whether it may be missing. Reading takes an array, matched by
// position, or an object, matched by key, and stops at the first error. Reading only settles types
// and presence; whether the numbers make a page that can be set is a separate question, which
// typeset_settings_problem answers and callers must ask before they build markup.
enum class Need { Required, Optional };

// One list of the 26 keys, in wire order; the first 18 are required.
template <class S, class Visit>
void visit_fields(S& s, Visit&& visit) {
    using enum Need;
    // The order of these calls is the order of the array form, so moving a line changes which
    // element lands in which member. It also decides which missing key is reported first.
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
    // Optional keys stay at the end, because an array can only leave out its tail. A member that
    // is not sent keeps what a new ExportSettings holds.
    visit("pageNumbers", s.page_numbers, Optional);
    visit("includeToc", s.include_toc, Optional);
    visit("titlePageAlignment", s.title_page_alignment, Optional);
    visit("hyphenation", s.hyphenation, Optional);
    visit("dropCaps", s.drop_caps, Optional);
    visit("chapterNumberFormat", s.chapter_number_format, Optional);
    visit("paragraphSpacing", s.paragraph_spacing, Optional);
    visit("headingFontFamily", s.heading_font_family, Optional);
    visit("runningHeads", s.running_heads, Optional);
}

constexpr std::size_t REQUIRED_COUNT = 18;
// 18 required and 9 optional keys. A key added to visit_fields must be counted here too, or arrays
// that carry it are refused as too long.
constexpr std::size_t FIELD_COUNT = 27;

template <class T>
std::optional<std::string> read_field(const json& value, T& field) {
    auto read = args::read_value<T>(value);
    // The result is the error, so an empty optional means success; on an error the member is left
    // as it was.
    if (!read) return read.error();
    field = std::move(*read);
    return std::nullopt;
}

}  // namespace

std::expected<ExportSettings, std::string> read_export_settings(const json& value) {
    ExportSettings settings;
    std::optional<std::string> failure;
    if (value.is_array()) {
        // Lengths 18 to 27 pass; 17 would lack a required value and 28 would hold one with no
        // member to go to.
        if (value.size() < REQUIRED_COUNT || value.size() > FIELD_COUNT) {
            return std::unexpected(
                fmt::format("invalid length {}, expected struct ExportSettings with 27 elements", value.size()));
        }
        std::size_t index = 0;
        visit_fields(settings, [&](const char*, auto& field, Need) {
            // visit_fields cannot be stopped early, so after an error or the last element the
            // remaining visits do nothing. An array of 20 fills the members up to includeToc and
            // leaves the last seven alone.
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
        // Keys are looked up from the table, so an unknown key in the object is ignored rather
        // than refused.
        if (auto found = value.find(key); found != value.end()) failure = read_field(*found, field);
    });
    if (failure) return std::unexpected(std::move(*failure));
    visit_fields(settings, [&](const char* key, auto&, Need need) {
        // With only pageWidth sent, the first key to fail is pageHeight, and later visits keep
        // that message.
        if (failure || need == Need::Optional || value.contains(key)) return;
        failure = fmt::format("missing field `{}`", key);
    });
    if (failure) return std::unexpected(std::move(*failure));
    return settings;
}

// Returns the first problem as a sentence for the writer, or nothing when the settings can be
// used. Single values come before the sums of margins, so the subtractions below work on numbers
// already known to be in range.
std::optional<std::string> typeset_settings_problem(const ExportSettings& s) {
    struct Range {
        const char* what;
        const char* key;
        double value;
        double low;
        double high;
        const char* unit;
    };
    // Wide enough for any real book; outside them the engine has nothing to
    // lay out, or a page it cannot hold.
    const Range ranges[] = {
        {"The page width", "pageWidth", s.page_width, 1, 50, "inches"},
        {"The page height", "pageHeight", s.page_height, 1, 50, "inches"},
        {"The top margin", "marginTop", s.margin_top, 0, 20, "inches"},
        {"The bottom margin", "marginBottom", s.margin_bottom, 0, 20, "inches"},
        {"The inside margin", "marginInside", s.margin_inside, 0, 20, "inches"},
        {"The outside margin", "marginOutside", s.margin_outside, 0, 20, "inches"},
        {"The font size", "fontSize", s.font_size, 4, 72, "points"},
        {"The line spacing", "lineSpacing", s.line_spacing, 0.5, 5, "times the font size"},
        {"The first-line indent", "firstLineIndent", s.first_line_indent, 0, 5, "inches"},
        // Zero or less is the automatic spacing.
        {"The paragraph spacing", "paragraphSpacing", std::max(s.paragraph_spacing, 0.0), 0, 10, "em"},
    };
    for (const auto& r : ranges) {
        // Written as a negated "in range" so that NaN, which fails every comparison, is refused;
        // testing for below or above would let it pass. Both ends are allowed: a font size of 4 or
        // 72 is fine.
        if (!(r.value >= r.low && r.value <= r.high)) {
            return fmt::format("{} ({}) must be from {} to {} {}; it is {}.", r.what, r.key, r.low, r.high, r.unit,
                               r.value);
        }
    }
    // At least an inch of the page is left for the text each way.
    if (s.page_width - s.margin_inside - s.margin_outside < 1) {
        return fmt::format(
            "The inside and outside margins (marginInside, marginOutside) leave less than an inch of the {} in "
            "page width for the text.",
            s.page_width);
    }
    if (s.page_height - s.margin_top - s.margin_bottom < 1) {
        return fmt::format(
            "The top and bottom margins (marginTop, marginBottom) leave less than an inch of the {} in page height "
            "for the text.",
            s.page_height);
    }
    return std::nullopt;
}

// The JSON library's conversion hook, which can report an error only by throwing. The target is
// assigned after the check, so a failed read leaves it unchanged.
void from_json(const json& in, ExportSettings& settings) {
    auto read = read_export_settings(in);
    if (!read) throw json::other_error::create(501, read.error(), nullptr);
    settings = std::move(*read);
}

// Writes the object form with all 27 keys, optional ones included, so the reader finds no required
// key missing.
void to_json(json& out, const ExportSettings& settings) {
    out = json::object();
    visit_fields(settings, [&](const char* key, const auto& field, Need) { out[key] = field; });
}

}  // namespace tolvan::exporter
