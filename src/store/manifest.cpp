/*
 * Reads, checks and writes a project's workspace.json, and converts between UTC times and RFC 3339
 * text. Reading runs in stages: the bytes must be valid UTF-8, the JSON must have no repeated key,
 * and then each required member is checked for presence and type, the first failure ending the
 * read. The raw text is passed along with the parsed document so that an error can name a line and
 * column. Writing builds the whole text first and then replaces the file atomically.
 */
#include "store/manifest.hpp"

#include <fmt/format.h>

#include <unordered_set>
#include <vector>

#include "store/archive.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// 1-based line and column of a byte offset.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// Thrown out of the parser callback in parse_json_strict. It does not derive from json::exception,
// so it gets a handler of its own there.
struct DuplicateKey {
    std::string key;
};

// Where a repeated key stands: its second quoted occurrence in the text.
std::size_t second_key_offset(std::string_view text, const std::string& key) {
    // Dumping the key puts back its quotes and escapes, so the search sees it as JSON text writes
    // it. If a second occurrence is not found, for instance because the text escapes the key
    // differently, the position falls back to the end of the text.
    const std::string quoted = json(key).dump();
    const std::size_t first = text.find(quoted);
    if (first == std::string_view::npos) return text.size();
    const std::size_t second = text.find(quoted, first + quoted.size());
    return second == std::string_view::npos ? text.size() : second;
}

// Offset of the last character that is not white space, or 0 for blank text. required_member adds
// one to the column, so for `{}` a missing field is reported at column 3, just past the brace.
std::size_t end_of_value(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return end == 0 ? 0 : end - 1;
}

Result<UtcTime> required_time(const json& object, std::string_view key, std::string_view text) {
    auto member = required_member(object, key, text);
    if (!member) return fail(member.error());
    if (!(*member)->is_string()) {
        return fail(AppError::json(fmt::format("invalid type for `{}`: expected a date-time string", key)));
    }
    auto parsed = parse_rfc3339((*member)->get<std::string>());
    if (!parsed) return fail(AppError::json(fmt::format("invalid date-time for `{}`", key)));
    return *parsed;
}

Result<std::string> required_string(const json& object, std::string_view key, std::string_view text) {
    auto member = required_member(object, key, text);
    if (!member) return fail(member.error());
    if (!(*member)->is_string()) {
        return fail(
            AppError::json(fmt::format("invalid type: {}, expected a string for `{}`", (*member)->type_name(), key)));
    }
    return (*member)->get<std::string>();
}

}  // namespace

// The cast fixes the unit at nanoseconds, as the system clock's own tick differs between
// platforms.
UtcTime utc_now() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string format_utc_time(UtcTime time, bool zulu) {
    // floor, unlike a plain cast, rounds down for times before 1970 as well, so the time of day is
    // never negative: one second before the epoch becomes 1969-12-31T23:59:59.
    const auto day = floor<days>(time);
    const year_month_day ymd{day};
    const hh_mm_ss<nanoseconds> hms{time - day};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    const long long nanos = hms.subseconds().count();
    if (nanos != 0) {
        // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing: 250'000'000 ns
        // gives ".250", 250'001'000 gives ".250001" and a single nanosecond ".000000001". A whole
        // second has no fraction.
        if (nanos % 1'000'000 == 0) {
            out += fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            out += fmt::format(".{:06}", nanos / 1'000);
        } else {
            out += fmt::format(".{:09}", nanos);
        }
    }
    out += zulu ? "Z" : "+00:00";
    return out;
}

// Reads the date and time from fixed positions, then an optional fraction, then a zone that must
// be there. Anything malformed, out of range or left over gives none; a time is never partly
// accepted.
std::optional<UtcTime> parse_rfc3339(std::string_view t) {
    const auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        // The bounds check lets callers ask for any position: a text that is too short gives none.
        if (at + n > t.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
            value = value * 10 + (t[i] - '0');
        }
        return value;
    };
    const auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
               s = digits(17, 2);
    // The length test stands before the separator tests, and || stops at the first true one, so
    // t[4] to t[16] are read only in a text of at least 20 characters: 19 up to the seconds and
    // one for the zone.
    if (!y || !mo || !d || !h || !mi || !s || t.size() < 20 || t[4] != '-' || t[7] != '-' ||
        (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':') {
        return std::nullopt;
    }
    const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // ok() knows month lengths and leap years, so 30 February is refused. Second 60 is let through
    // for leap seconds.
    if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    std::size_t at = 19;
    long long nanos = 0;
    if (at < t.size() && t[at] == '.') {
        ++at;
        std::size_t count = 0;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
            // Digits after the ninth are dropped, not rounded, but still consumed and counted.
            if (count < 9) nanos = nanos * 10 + (t[at] - '0');
            ++count;
            ++at;
        }
        if (count == 0) return std::nullopt;
        // Scales a short fraction up to nanoseconds: ".5" leaves nanos at 5 with a count of 1, and
        // eight multiplications make it 500'000'000.
        for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    }
    if (at >= t.size()) return std::nullopt;
    int offset_minutes = 0;
    if (t[at] == 'Z' || t[at] == 'z') {
        ++at;
    } else if (t[at] == '+' || t[at] == '-') {
        const auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
        if (!oh || !om || at + 3 >= t.size() || t[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        // The offset is how far local time is ahead of UTC, so it is subtracted at the end: 10:00
        // at +02:00 has 120 minutes and becomes 08:00 UTC, while -05:30 is -330 and moves the time
        // later.
        offset_minutes = (*oh * 60 + *om) * (t[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    // Text after the zone makes the whole value invalid.
    if (at != t.size()) return std::nullopt;
    // A leap second is folded into the next second, as chrono has none.
    UtcTime local = sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*s} + nanoseconds{nanos};
    return local - minutes{offset_minutes};
}

json to_json(const ProjectInfo& info) {
    json out;
    out["project_id"] = info.project_id;
    out["name"] = info.name;
    out["working_directory"] = info.working_directory;
    out["tolvan_file_path"] = info.tolvan_file_path ? json(*info.tolvan_file_path) : nullptr;
    out["schema_version"] = info.schema_version;
    out["app_version"] = info.app_version;
    out["created"] = info.created;
    out["last_modified"] = info.last_modified;
    return out;
}

WorkspaceManifest new_workspace_manifest(std::string name) {
    // One reading of the clock serves both stamps, so a new project has equal created and
    // last_modified times.
    const UtcTime now = utc_now();
    return WorkspaceManifest{
        .project_id = new_uuid(),
        .name = std::move(name),
        .schema_version = kProjectFormatVersion,
        .app_version = std::string(kAppVersion),
        .created = now,
        .last_modified = now,
    };
}

// Directories that already exist are no error, so this can run again on a project. The first
// failure stops it and leaves those made before it.
Result<void> create_project_dirs(const ProjectPaths& paths) {
    for (const fs::path& dir :
         {paths.root, paths.manuscripts, paths.vectors, paths.backups, paths.assets / "entities"}) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return fail(AppError::io(ec.message()));
    }
    return {};
}

Result<void> write_workspace_manifest(const WorkspaceManifest& manifest, const fs::path& path) {
    // The text is complete before the file is touched, so a manifest that cannot be serialized
    // leaves the old workspace.json as it was.
    auto text = workspace_manifest_text(manifest);
    if (!text) return fail(text.error());
    return write_file_atomic(path, *text);
}

Result<std::string> workspace_manifest_text(const WorkspaceManifest& manifest) {
    json doc;
    doc["project_id"] = manifest.project_id;
    doc["name"] = manifest.name;
    doc["schema_version"] = manifest.schema_version;
    doc["app_version"] = manifest.app_version;
    doc["created"] = format_utc_time(manifest.created);
    doc["last_modified"] = format_utc_time(manifest.last_modified);
    try {
        // dump throws on a string that is not valid UTF-8, such as a bad project name; the handler
        // turns that into an error result.
        return doc.dump(2);
    } catch (const json::exception& e) {
        return fail(AppError::json(e.what()));
    }
}

// Every member read here is required, and members it does not know are ignored. They are also lost
// when the manifest is written back, since the writer puts out only the six fields.
Result<WorkspaceManifest> read_workspace_manifest(const fs::path& path) {
    auto text = read_utf8_file(path);
    if (!text) return fail(text.error());
    auto doc = parse_json_strict(*text);
    if (!doc) return fail(doc.error());
    if (!doc->is_object()) return fail(AppError::json("invalid type: expected a struct WorkspaceManifest"));

    WorkspaceManifest manifest;
    auto id = required_string(*doc, "project_id", *text);
    if (!id) return fail(id.error());
    manifest.project_id = *id;
    auto name = required_string(*doc, "name", *text);
    if (!name) return fail(name.error());
    manifest.name = *name;
    auto version = required_member(*doc, "schema_version", *text);
    if (!version) return fail(version.error());
    // Negative numbers and fractions are not unsigned and fail the first test. The range is tested
    // on 64 bits before narrowing, as 4294967296 would otherwise become 0.
    if (!(*version)->is_number_unsigned() || (*version)->get<std::uint64_t>() > UINT32_MAX) {
        return fail(
            AppError::json(fmt::format("invalid value: {}, expected u32 for `schema_version`", (*version)->dump())));
    }
    manifest.schema_version = (*version)->get<std::uint32_t>();
    auto app = required_string(*doc, "app_version", *text);
    if (!app) return fail(app.error());
    manifest.app_version = *app;
    auto created = required_time(*doc, "created", *text);
    if (!created) return fail(created.error());
    manifest.created = *created;
    auto modified = required_time(*doc, "last_modified", *text);
    if (!modified) return fail(modified.error());
    manifest.last_modified = *modified;
    return manifest;
}

// The manifest knows neither the working folder nor the project file, so both are left empty here
// and info_for fills them in. Times are written with "+00:00" instead of "Z".
ProjectInfo make_project_info(const WorkspaceManifest& manifest) {
    return ProjectInfo{
        .project_id = manifest.project_id,
        .name = manifest.name,
        .working_directory = {},
        .tolvan_file_path = std::nullopt,
        .schema_version = manifest.schema_version,
        .app_version = manifest.app_version,
        .created = format_utc_time(manifest.created, false),
        .last_modified = format_utc_time(manifest.last_modified, false),
    };
}

Result<void> backup_archive_file(const fs::path& project_file, std::uint32_t old_version) {
    fs::path target = project_file;
    // += appends to the file name without a separator, so version 3 of "novel.x" is copied to
    // "novel.x.backup-v3" in the same folder. An earlier backup of that version is replaced.
    target += fmt::format(".backup-v{}", old_version);
    std::error_code ec;
    fs::copy_file(project_file, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(AppError::io(ec.message()));
    logging::get("app_lib::project::archive")->info("Created backup at: {}", path_text(target));
    return {};
}

Result<std::string> read_utf8_file(const fs::path& path) {
    auto read = read_file(path);
    // A missing file gets a message of its own; other read failures share a general one.
    if (!read && read.error() == std::errc::no_such_file_or_directory) {
        return fail(AppError::io(fmt::format("{}: No such file or directory (os error 2)", path_text(path))));
    }
    if (!read) return fail(AppError::io(fmt::format("{}: read failed", path_text(path))));
    std::string text = std::move(*read);
    if (!is_valid_utf8(text)) return fail(AppError::io("stream did not contain valid UTF-8"));
    return text;
}

Result<json> parse_json_strict(std::string_view text) {
    std::vector<std::unordered_set<std::string>> open_objects;
    const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        using E = json::parse_event_t;
        if (event == E::object_start) open_objects.emplace_back();
        if (event == E::object_end && !open_objects.empty()) open_objects.pop_back();
        if (event == E::key && !open_objects.empty()) {
            std::string key = parsed.get<std::string>();
            if (!open_objects.back().insert(key).second) throw DuplicateKey{std::move(key)};
        }
        // True tells the parser to keep the value; false would drop it from the result.
        return true;
    };
    try {
        return json::parse(text, watch);
    } catch (const DuplicateKey& dup) {
        const auto [line, column] = line_column(text, second_key_offset(text, dup.key));
        return fail(AppError::json(fmt::format("duplicate field `{}` at line {} column {}", dup.key, line, column)));
    } catch (const json::exception& e) {
        return fail(AppError::json(e.what()));
    }
}

// The text serves only to place the error. The pointer leads into `object`, so it holds only while
// that document lives and the member is not removed.
Result<const json*> required_member(const json& object, std::string_view key, std::string_view text) {
    auto found = object.find(key);
    if (found == object.end()) {
        const auto [line, column] = line_column(text, end_of_value(text));
        return fail(AppError::json(fmt::format("missing field `{}` at line {} column {}", key, line, column + 1)));
    }
    return &*found;
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

}  // namespace tolvan::store
