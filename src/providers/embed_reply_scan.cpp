/*
 * Reads an embedding reply in one forward pass, without building a value tree. A Scanner walks the
 * text; scan_ollama_embeddings reads the outer object with it, hands the "embeddings" member to
 * vectors and steps over other members with scalar. A failure in either is passed straight up as
 * an empty result, so no partial set of vectors gets out.
 */
#include "providers/embed_reply_scan.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace tolvan::providers::wire {

namespace {

using Vectors = std::vector<std::vector<float>>;

// A cursor over text it does not own: at_ only grows and stays at or below the size. A failed read
// may leave it in the middle of a token, so the caller has to give up the whole text.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool at_end() {
        skip_space();
        return at_ == text_.size();
    }

    bool eat(char c) {
        skip_space();
        if (at_ == text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    std::optional<std::string_view> string() {
        if (!eat('"')) return std::nullopt;
        const std::size_t start = at_;
        for (; at_ < text_.size(); ++at_) {
            const char c = text_[at_];
            // The length leaves out the closing quote while at_ steps past it. For a text that
            // begins with "model" in its quotes, start is 1 and at_ is 6, which gives 5 characters
            // and leaves at_ at 7.
            if (c == '"') return text_.substr(start, at_++ - start);
            // A byte of 0x80 or more is refused whether char is signed (below 0x20) or unsigned
            // (above 0x7E).
            if (c == '\\' || c < 0x20 || c > 0x7E) return std::nullopt;
        }
        return std::nullopt;
    }

    // One number in JSON's grammar, as the strict reader holds it: a double,
    // with an integer kept exact until then (so "-0" is 0).
    std::optional<double> number() {
        skip_space();
        const std::size_t start = at_;
        bool integer = true;
        if (peek('-')) ++at_;
        // A leading zero stands alone: of "01" just the 0 is read, and the 1 left over fails the
        // caller's search for a comma or bracket.
        if (peek('0')) {
            ++at_;
        } else if (!digits()) {
            return std::nullopt;
        }
        if (peek('.')) {
            integer = false;
            ++at_;
            if (!digits()) return std::nullopt;
        }
        if (peek('e') || peek('E')) {
            integer = false;
            ++at_;
            if (peek('+') || peek('-')) ++at_;
            if (!digits()) return std::nullopt;
        }
        double value = 0;
        const char* end = text_.data() + at_;
        const auto [stop, error] = std::from_chars(text_.data() + start, end, value);
        // A number too large for a double, such as 1e400, is refused here through the error code.
        if (error != std::errc() || stop != end) return std::nullopt;
        if (integer && value == 0) value = 0;
        return value;
    }

    bool literal() {
        skip_space();
        for (std::string_view word : {"true", "false", "null"}) {
            if (text_.substr(at_).starts_with(word)) {
                at_ += word.size();
                return true;
            }
        }
        return false;
    }

    bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

    char next() {
        skip_space();
        return at_ < text_.size() ? text_[at_] : '\0';
    }

private:
    bool digits() {
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        return at_ > start;
    }

    void skip_space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

std::optional<Vectors> vectors(Scanner& in) {
    if (!in.eat('[')) return std::nullopt;
    Vectors out;
    // An empty outer array is a valid answer of no vectors. Past this point a comma must be
    // followed by another array, so "[[1],]" is refused.
    if (in.eat(']')) return out;
    std::size_t width = 0;
    do {
        if (!in.eat('[')) return std::nullopt;
        std::vector<float> vector;
        vector.reserve(width);
        if (!in.eat(']')) {
            do {
                auto value = in.number();
                if (!value) return std::nullopt;
                vector.push_back(static_cast<float>(*value));
            } while (in.eat(','));
            if (!in.eat(']')) return std::nullopt;
        }
        // The next vector reserves room for as many numbers as this one held; a different length
        // is still accepted.
        width = vector.size();
        out.push_back(std::move(vector));
    } while (in.eat(','));
    if (!in.eat(']')) return std::nullopt;
    return out;
}

bool scalar(Scanner& in) {
    const char c = in.next();
    if (c == '"') return in.string().has_value();
    if (c == '-' || (c >= '0' && c <= '9')) return in.number().has_value();
    return in.literal();
}

}  // namespace

std::optional<Vectors> scan_ollama_embeddings(std::string_view body) {
    Scanner in(body);
    if (!in.eat('{')) return std::nullopt;
    std::vector<std::string_view> keys;
    std::optional<Vectors> found;
    if (!in.eat('}')) {
        do {
            auto key = in.string();
            if (!key || !in.eat(':')) return std::nullopt;
            // A key given twice is the strict reader's to refuse.
            if (std::find(keys.begin(), keys.end(), *key) != keys.end()) return std::nullopt;
            keys.push_back(*key);
            if (*key == "embeddings") {
                found = vectors(in);
                if (!found) return std::nullopt;
            } else if (!scalar(in)) {
                return std::nullopt;
            }
        } while (in.eat(','));
        if (!in.eat('}')) return std::nullopt;
    }
    if (!in.at_end()) return std::nullopt;
    return found;
}

}  // namespace tolvan::providers::wire
