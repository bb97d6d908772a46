#include <set>

#include "engine/neighbours_internal.hpp"
#include "engine/text_internal.hpp"

namespace tolvan::engine {

using store::Row;

namespace {

ProjectMemory map_memory(const Row& r) { return {r.text(0), r.text(1), r.text(2), r.optional_text(3), r.text(4)}; }

// The words that carry meaning: lower-cased runs of letters and digits of
// three bytes or more.
std::set<std::string> content_words(std::string_view value) {
    static const std::set<std::string> stop = {"the",  "and", "for",  "are", "was", "with", "that", "this",
                                               "from", "has", "have", "not", "but", "all",  "use",  "uses"};
    std::set<std::string> words;
    const auto lowered = text::lower(value);
    std::string word;
    auto flush = [&] {
        if (word.size() >= 3 && !stop.contains(word)) words.insert(word);
        word.clear();
    };
    std::size_t pos = 0;
    while (pos < lowered.size()) {
        auto [cp, n] = text::decode_at(lowered, pos);
        if (text::is_alnum(cp)) {
            word.append(lowered.substr(pos, n));
        } else {
            flush();
        }
        pos += n;
    }
    flush();
    return words;
}

}  // namespace

Result<std::vector<ProjectMemory>> query_project_memories(Connection& conn) {
    return conn.query_all(
        "SELECT id, category, content, source_group_id, created_at FROM project_memories ORDER BY created_at DESC",
        map_memory);
}

Result<std::int32_t> count_project_memories(Connection& conn) {
    return conn.query_value<int>("SELECT COUNT(*) FROM project_memories");
}

Result<std::optional<ProjectMemory>> find_duplicate_memory(Connection& conn, const std::string& content) {
    auto memories = query_project_memories(conn);
    if (!memories) return fail(memories.error());
    const auto lowered = text::lower(content);
    const auto words = content_words(content);
    for (auto& m : *memories) {
        const auto other = text::lower(m.content);
        if (!other.empty() && !lowered.empty() && (text::contains(other, lowered) || text::contains(lowered, other))) {
            return std::optional(std::move(m));
        }
        const auto other_words = content_words(m.content);
        std::size_t shared = 0;
        for (const auto& w : words) shared += other_words.contains(w) ? 1 : 0;
        const auto all = words.size() + other_words.size() - shared;
        if (all > 0 && static_cast<double>(shared) / static_cast<double>(all) >= 0.35) {
            return std::optional(std::move(m));
        }
    }
    return std::optional<ProjectMemory>{};
}

Result<ProjectMemory> insert_project_memory(Connection& conn, const std::string& id, const std::string& category,
                                            const std::string& content, const std::optional<std::string>& group_id) {
    if (auto done = conn.execute(
            "INSERT INTO project_memories (id, category, content, source_group_id) VALUES (?1, ?2, ?3, ?4)", id,
            category, content, group_id);
        !done) {
        return fail(done.error());
    }
    return conn.query_one(
        "SELECT id, category, content, source_group_id, created_at FROM project_memories WHERE id = ?1", map_memory,
        id);
}

Result<int> update_project_memory_row(Connection& conn, const std::string& id, const std::string& category,
                                      const std::string& content) {
    return conn.execute("UPDATE project_memories SET category = ?2, content = ?3 WHERE id = ?1", id, category, content);
}

}  // namespace tolvan::engine
