#pragma once
// Limits on what one import may make the core hold while it walks a
// manuscript. A walk counts what it takes against a budget and stops at the
// first limit passed; the writer is told which limit that was.

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvan::importer {

struct ImportLimit {
    // What is counted, in the plural ("headings").
    std::string_view what;
    std::uint64_t most = 0;
};

// A novel has a few hundred chapters and a few thousand scenes; the largest
// serials a writer might import stay far below these.
inline constexpr ImportLimit kMaxLines{"lines", 4'000'000};
inline constexpr ImportLimit kMaxHeadings{"chapter headings", 20'000};
inline constexpr ImportLimit kMaxScenes{"scenes", 100'000};

// "12,345" for 12345.
inline std::string grouped_number(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
    return digits;
}

// The failure text of a limit passed, such as "the manuscript has more than
// the import limit of 20,000 chapter headings".
inline std::string limit_text(const ImportLimit& limit) {
    return "the manuscript has more than the import limit of " + grouped_number(limit.most) + " " +
           std::string(limit.what);
}

class ImportBudget {
public:
    explicit ImportBudget(ImportLimit limit) : limit_(limit) {}
    // Counts `n` more; false once the count is past the limit.
    bool take(std::uint64_t n = 1) {
        used_ += n;
        return used_ <= limit_.most;
    }
    bool passed() const { return used_ > limit_.most; }
    const ImportLimit& limit() const { return limit_; }
    std::string text() const { return limit_text(limit_); }

private:
    ImportLimit limit_;
    std::uint64_t used_ = 0;
};

}  // namespace tolvan::importer
