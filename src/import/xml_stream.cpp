/*
 * Takes XML in pieces and turns it into start, end and text calls on a handler. feed checks the
 * encoding of each piece, then the length of its markup, and only then gathers it for expat, whose
 * callbacks lead back to the handler. The first failure, from a check, the parser or the handler
 * itself, is kept in failure_; after it feed refuses more input and events are no longer passed
 * on. The handler and the budget are held by reference and must outlive the stream.
 */
#include "import/xml_stream.hpp"

#include <expat.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "util/unicode.hpp"

namespace tolvan::importer {

namespace {

std::string_view local_name(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(name);
}

// Elements walked between two looks at the cancel flag.
constexpr std::uint64_t kEventsBetweenCancelChecks = 4096;
// What the parser is given at once: a token cut between two pieces is read
// again from its start with the next, so pieces this size keep that rare.
constexpr std::size_t kParseBytes = 1 << 20;

// The length a UTF-8 lead byte announces.
std::size_t sequence_length(unsigned char lead) {
    // A stray continuation byte (0x80 to 0xBF) counts as length 1, so it is not held back as
    // unfinished and is_valid_utf8 gets to judge it.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

// The list alternates name and value, hence the step of 2. A null list is taken as having no
// attributes.
std::optional<std::string_view> xml_attribute(const char* const* attributes, std::string_view name) {
    for (const char* const* a = attributes; a && a[0]; a += 2) {
        if (local_name(a[0]) == name) return std::string_view(a[1]);
    }
    return std::nullopt;
}

// The state lives in the object, so a tag cut between two pieces goes on being measured in the
// next one. length_ starts at 1 for the "<" and covers everything up to the closing ">", quoted
// values included.
bool MarkupMeter::scan(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (state_ == State::Text) {
            const auto open = bytes.find('<', i);
            if (open == std::string_view::npos) return true;
            i = open;
            state_ = State::Open;
            length_ = 1;
            continue;
        }
        if (++length_ > kMaxXmlTokenBytes) return false;
        const char c = bytes[i];
        switch (state_) {
            case State::Open:
                state_ = c == '!' ? State::Bang : (c == '?' ? State::Instruction : State::Tag);
                ending_ = 0;
                if (c == '>') state_ = State::Text;
                break;
            case State::Bang:
                brackets_ = c == '[' ? 1 : 0;
                state_ = c == '-' ? State::BangDash : State::Declaration;
                break;
            case State::BangDash: state_ = c == '-' ? State::Comment : State::Declaration; break;
            case State::Comment:
                if (c == '>' && ending_ >= 2) {
                    state_ = State::Text;
                } else {
                    // Capped at 2, so a longer run of dashes before the ">" still ends the
                    // comment. ending_ was cleared before the comment began, so its opening dashes
                    // do not count as closing ones.
                    ending_ = c == '-' ? std::min(ending_ + 1, 2) : 0;
                }
                break;
            case State::Instruction:
                if (c == '>' && ending_ == 1) {
                    state_ = State::Text;
                } else {
                    ending_ = c == '?' ? 1 : 0;
                }
                break;
            case State::Tag:
            case State::Declaration:
                if (c == '"' || c == '\'') {
                    // A ">" inside quotes does not end the markup; the state to return to is
                    // remembered because both tags and declarations can hold quoted values.
                    after_quote_ = state_;
                    quote_ = c;
                    state_ = State::Quoted;
                } else if (state_ == State::Declaration && c == '[') {
                    // A declaration ends only at a ">" outside its brackets. In a DOCTYPE with an
                    // internal part the count is 1 after "[", so the ">" of each inner declaration
                    // is passed over; "]" brings it back to 0 and the next ">" ends the whole.
                    ++brackets_;
                } else if (state_ == State::Declaration && c == ']') {
                    --brackets_;
                } else if (c == '>' && (state_ == State::Tag || brackets_ <= 0)) {
                    state_ = State::Text;
                }
                break;
            case State::Quoted:
                if (c == quote_) state_ = after_quote_;
                break;
            case State::Text: break;
        }
    }
    return true;
}

bool xml_switch_on(const char* const* attributes) {
    const auto value = xml_attribute(attributes, "val");
    return !value || !(*value == "0" || *value == "false" || *value == "off");
}

// Owns the expat handle. As a member that is already built when the XmlStream constructor body
// runs, it also cleans up if that body throws, with the handle possibly still null.
struct XmlStream::Parser {
    XML_Parser handle = nullptr;
    ~Parser() {
        if (handle) XML_ParserFree(handle);
    }
};

struct XmlStream::Callbacks {
    static void start(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& self = *static_cast<XmlStream*>(data);
        // Expat can still report an event after XML_StopParser, such as the end of an empty
        // element, so the handler is shielded by this test here and in the callbacks below.
        if (self.failure_) return;
        const std::uint64_t count = ++self.budget_.elements;
        if (count > kMaxXmlElements) {
            self.stop({XmlFailure::Kind::Limit, too_many_elements_text()});
            return;
        }
        if (++self.depth_ > kMaxXmlDepth) {
            self.stop({XmlFailure::Kind::Limit, too_deep_text()});
            return;
        }
        // The count runs on across all streams sharing the budget, so many small parts still reach
        // a cancel check at every 4096th element.
        if (count % kEventsBetweenCancelChecks == 0 && self.budget_.control.cancelled()) {
            self.stop({XmlFailure::Kind::Cancelled, std::string(kReadCancelledText)});
            return;
        }
        self.handler_.start(local_name(name), attributes);
    }

    static void end(void* data, const XML_Char* name) {
        auto& self = *static_cast<XmlStream*>(data);
        // start returns before counting depth once a failure is set, so an end can arrive without
        // its match; the test keeps the unsigned depth from wrapping below 0.
        if (self.depth_ > 0) --self.depth_;
        if (!self.failure_) self.handler_.end(local_name(name));
    }

    static void text(void* data, const XML_Char* text, int length) {
        auto& self = *static_cast<XmlStream*>(data);
        if (!self.failure_) self.handler_.text(std::string_view(text, static_cast<std::size_t>(length)));
    }

    // Word never declares entities; a part that does is refused before one
    // could be expanded.
    static void entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                       const XML_Char*, const XML_Char*) {
        static_cast<XmlStream*>(data)->stop({XmlFailure::Kind::Syntax, "the document declares entities"});
    }
};

void XmlHandler::stop(XmlFailure failure) {
    if (stream_) stream_->stop(std::move(failure));
}

XmlStream::XmlStream(XmlHandler& handler, XmlBudget& budget)
    : handler_(handler), budget_(budget), parser_(std::make_unique<Parser>()) {
    // The part is read as UTF-8 whatever its declaration says.
    parser_->handle = XML_ParserCreate("UTF-8");
    if (!parser_->handle) throw std::bad_alloc();
    XML_SetUserData(parser_->handle, this);
    XML_SetElementHandler(parser_->handle, &Callbacks::start, &Callbacks::end);
    XML_SetCharacterDataHandler(parser_->handle, &Callbacks::text);
    XML_SetEntityDeclHandler(parser_->handle, &Callbacks::entity);
    handler_.stream_ = this;
}

// Detaches the handler, which may live on: its stop then does nothing instead of reaching a
// destroyed stream.
XmlStream::~XmlStream() { handler_.stream_ = nullptr; }

void XmlStream::stop(XmlFailure failure) {
    if (failure_) return;
    failure_ = std::move(failure);
    // XML_FALSE makes the stop final. XML_Parse then returns an error of its own, which parse
    // ignores because failure_ is already set.
    XML_StopParser(parser_->handle, XML_FALSE);
}

// Validates across piece borders by holding an unfinished last character in carry_. A piece ending
// in E2 80 is checked without those two bytes; the next piece supplies the third, and the whole
// character is checked before the rest. Only the check is delayed: the parser gets the pieces
// unchanged. Bytes still carried when the document ends make it invalid.
bool XmlStream::check_encoding(std::string_view piece, bool last) {
    std::size_t start = 0;
    if (!carry_.empty()) {
        const std::size_t need = sequence_length(static_cast<unsigned char>(carry_[0]));
        while (carry_.size() < need && start < piece.size()) carry_.push_back(piece[start++]);
        if (carry_.size() == need) {
            if (!is_valid_utf8(carry_)) return false;
            carry_.clear();
        }
    }
    std::size_t end = piece.size();
    for (std::size_t back = 1; back <= 3 && back <= end - start; ++back) {
        const auto c = static_cast<unsigned char>(piece[end - back]);
        if ((c & 0xC0) == 0x80) continue;
        if (sequence_length(c) > back) end -= back;
        break;
    }
    if (!is_valid_utf8(piece.substr(start, end - start))) return false;
    carry_.append(piece.substr(end));
    return !(last && !carry_.empty());
}

bool XmlStream::feed(std::string_view piece, bool last) {
    if (failure_) return false;
    if (!check_encoding(piece, last)) {
        failure_ = XmlFailure{XmlFailure::Kind::Encoding, "stream did not contain valid UTF-8"};
        return false;
    }
    if (!meter_.scan(piece)) {
        failure_ = XmlFailure{XmlFailure::Kind::Limit, too_long_tag_text()};
        return false;
    }
    // A large piece goes straight to the parser without a copy, but only when nothing waits, since
    // earlier bytes have to be parsed first.
    if (pending_.empty() && piece.size() >= kParseBytes) return parse(piece, last);
    pending_ += piece;
    // True here means checked but not yet parsed, so a syntax error may surface only in a later
    // call.
    if (pending_.size() < kParseBytes && !last) return true;
    const bool parsed = parse(pending_, last);
    pending_.clear();
    return parsed;
}

bool XmlStream::parse(std::string_view piece, bool last) {
    // Given in slices an int can measure.
    do {
        // The body runs at least once, so an empty last piece still tells expat that the document
        // is over. The final flag goes with the last slice only: 2.5 MiB is given as 1, 1 and 0.5
        // MiB.
        const std::string_view slice = piece.substr(0, kParseBytes);
        piece.remove_prefix(slice.size());
        const bool final = last && piece.empty();
        if (XML_Parse(parser_->handle, slice.data(), static_cast<int>(slice.size()), final ? XML_TRUE : XML_FALSE) ==
            XML_STATUS_ERROR) {
            if (!failure_) {
                // Expat counts columns from 0 but lines from 1; the added 1 makes both start at 1.
                failure_ =
                    XmlFailure{XmlFailure::Kind::Syntax, fmt::format("{} at line {}, column {}",
                                                                     XML_ErrorString(XML_GetErrorCode(parser_->handle)),
                                                                     XML_GetCurrentLineNumber(parser_->handle),
                                                                     XML_GetCurrentColumnNumber(parser_->handle) + 1)};
            }
            return false;
        }
    } while (!piece.empty());
    return !failure_;
}

}  // namespace tolvan::importer
