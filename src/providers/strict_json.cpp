/*
 * Turns a back end's JSON answer into a value tree and reads typed fields out of it. A SAX builder
 * places each parsed value and marks a repeated key as discarded; the mark is judged only when an
 * accessor meets it, so a repeat under a key nobody reads does no harm. Accessors refuse by
 * throwing WireError, so they belong inside the reader given to `decode`, which turns the throw
 * into an error text.
 */
#include "providers/strict_json.hpp"

#include <fmt/format.h>

namespace tolvan::providers::wire {

namespace {

// Builds the value tree like the library's own DOM builder, with two extra
// rules: nesting is bounded, and a repeated key becomes a discarded value.
class StrictBuilder : public nlohmann::json_sax<json> {
public:
    explicit StrictBuilder(json& root) : root_(root) {}

    bool null() override { return place(json(nullptr)); }
    bool boolean(bool v) override { return place(json(v)); }
    bool number_integer(number_integer_t v) override { return place(json(v)); }
    // The parser reports a whole number without a minus sign here, -1 through number_integer and
    // 12.0 through number_float; as_count relies on that split.
    bool number_unsigned(number_unsigned_t v) override { return place(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return place(json(v)); }
    bool string(string_t& v) override { return place(json(std::move(v))); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        json& obj = *stack_.back();
        if (obj.contains(k)) {
            // The mark replaces the first value, so neither can be read: in {"a":1,"a":2} member a
            // ends up discarded and the 2 lands under the made-up key.
            obj[k] = json(json::value_t::discarded);
            // The second value still has to be read; it goes where no reader looks.
            key_ = fmt::format("\x01repeated\x01{}", ++repeats_);
        } else {
            key_ = std::move(k);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error_ = ex.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    // Stores a scalar or a still empty container where the parser stands: the root when nothing is
    // open, the end of the open array, or the member last named by key().
    json* slot(json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json& member = parent[key_];
        if (!member.is_discarded()) member = std::move(value);
        return &member;
    }

    bool place(json value) {
        slot(std::move(value));
        return true;
    }

    bool open(json container) {
        // The outermost container opens with an empty stack, so the 127th finds 126 entries and
        // passes; the 128th finds 127, and returning false stops the parse.
        if (static_cast<int>(stack_.size()) >= max_depth) {
            error_ = fmt::format("nesting deeper than {} levels", max_depth);
            return false;
        }
        json* node = slot(std::move(container));
        // A repeated key's container is read into a scratch value and dropped.
        if (node->is_discarded()) {
            scratch_.push_back(std::make_unique<json>(json::object()));
            node = scratch_.back().get();
        }
        stack_.push_back(node);
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    json& root_;
    // The open containers, outermost first, pointing into the tree itself. Only the innermost one
    // grows, after its children are closed and popped, so an array that reallocates leaves no
    // dangling entry here.
    std::vector<json*> stack_;
    std::vector<std::unique_ptr<json>> scratch_;
    std::string key_;
    std::string error_;
    unsigned repeats_ = 0;
};

[[noreturn]] void refuse(const std::string& text) { throw WireError(text); }

void check_not_repeated(const json& value, const char* key) {
    if (value.is_discarded()) refuse(fmt::format("duplicate field `{}`", key));
}

}  // namespace

std::expected<json, std::string> parse_strict(std::string_view text) {
    json root;
    StrictBuilder builder(root);
    bool ok = false;
    try {
        // The last argument makes text after the top-level value an error. A callback returning
        // false ends the parse, and the builder holds the reason.
        ok = json::sax_parse(text, &builder, json::input_format_t::json, true);
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!ok) return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    return root;
}

const json& object(const json& value, std::string_view record) {
    if (!value.is_object()) refuse(fmt::format("invalid type: expected struct {}", record));
    return value;
}

// Looking up a key in a value that is no object finds nothing, so an array passed here reads as an
// absent field; object() refuses it first. The pointer aims into `obj` and lasts only as long as
// that tree.
const json* optional_member(const json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end()) return nullptr;
    check_not_repeated(*it, key);
    if (it->is_null()) return nullptr;
    return &*it;
}

// A null member is returned like another value; the typed accessors then refuse it, while as_any
// lets it through.
const json& required_member(const json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end()) refuse(fmt::format("missing field `{}`", key));
    check_not_repeated(*it, key);
    return *it;
}

std::string as_string(const json& value, const char* key) {
    if (!value.is_string()) refuse(fmt::format("invalid type for `{}`: expected a string", key));
    std::string text = value.get<std::string>();
    std::erase(text, '\0');
    return text;
}

bool as_bool(const json& value, const char* key) {
    if (!value.is_boolean()) refuse(fmt::format("invalid type for `{}`: expected a boolean", key));
    return value.get<bool>();
}

// A number too large for 64 bits is refused as well, since the parser hands it over as a floating
// value.
std::uint64_t as_count(const json& value, const char* key) {
    // Whole numbers from 0 upwards only: -1, 12.0 and 1e3 are refused.
    if (!value.is_number_unsigned()) refuse(fmt::format("invalid type for `{}`: expected u64", key));
    return value.get<std::uint64_t>();
}

double as_number(const json& value, const char* key) {
    if (!value.is_number()) refuse(fmt::format("invalid type for `{}`: expected a number", key));
    return value.get<double>();
}

const json& as_array(const json& value, const char* key) {
    if (!value.is_array()) refuse(fmt::format("invalid type for `{}`: expected a sequence", key));
    return value;
}

std::vector<float> as_vector(const json& value, const char* key) {
    const auto& array = as_array(value, key);
    std::vector<float> out;
    out.reserve(array.size());
    // One entry that is no number, null included, refuses the whole vector.
    for (const auto& item : array) out.push_back(static_cast<float>(as_number(item, key)));
    return out;
}

json as_any(const json& value, const char* key) {
    check_not_repeated(value, key);
    if (value.is_structured()) {
        // Run for its checks alone, the copies being dropped; it reaches a repeated key at
        // whatever depth.
        for (const auto& item : value) as_any(item, key);
    }
    json copy = value;
    drop_nul(copy);
    return copy;
}

void drop_nul(json& value) {
    if (value.is_string()) {
        std::erase(value.get_ref<std::string&>(), '\0');
    } else if (value.is_array()) {
        for (auto& item : value) drop_nul(item);
    } else if (value.is_object()) {
        // Keys cannot be changed in place: an object holding one is rebuilt.
        bool keyed = false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            keyed = keyed || it.key().find('\0') != std::string::npos;
            drop_nul(it.value());
        }
        if (keyed) {
            json rebuilt = json::object();
            for (auto it = value.begin(); it != value.end(); ++it) {
                std::string name = it.key();
                std::erase(name, '\0');
                // Two names that become equal share one member, and the one visited later wins.
                rebuilt[name] = std::move(it.value());
            }
            value = std::move(rebuilt);
        }
    }
}

std::string required_string(const json& obj, const char* key) { return as_string(required_member(obj, key), key); }

// Absent and null give nullopt, but a present value of the wrong type still throws; the optional
// readers below do the same.
std::optional<std::string> optional_string(const json& obj, const char* key) {
    const json* v = optional_member(obj, key);
    if (v == nullptr) return std::nullopt;
    return as_string(*v, key);
}

bool required_bool(const json& obj, const char* key) { return as_bool(required_member(obj, key), key); }

std::optional<std::uint64_t> optional_count(const json& obj, const char* key) {
    const json* v = optional_member(obj, key);
    if (v == nullptr) return std::nullopt;
    return as_count(*v, key);
}

std::optional<double> optional_number(const json& obj, const char* key) {
    const json* v = optional_member(obj, key);
    if (v == nullptr) return std::nullopt;
    return as_number(*v, key);
}

}  // namespace tolvan::providers::wire
