#pragma once
// A streaming walk over the XML parts of a Word file: the part is fed in the
// pieces it is decompressed in and never held whole, so memory follows the
// text taken from it, not the part's size. Elements come by local name (the
// part after a namespace prefix); character data and attribute values come
// unescaped. Every element counts against one budget shared by the parts of
// a file, and the read's cancel flag is looked at as it goes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "import/reader_limits.hpp"

namespace tolvan::importer {

class XmlStream;
struct XmlFailure;

// What the walk passes on; attributes are expat's list of name and value
// pairs ending in a null.
class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void start(std::string_view name, const char* const* attributes) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view data) = 0;

protected:
    // Ends the walk that feeds this handler after the current event.
    void stop(XmlFailure failure);

private:
    friend class XmlStream;
    XmlStream* stream_ = nullptr;
};

// The value of the first attribute with this local name, if any.
std::optional<std::string_view> xml_attribute(const char* const* attributes, std::string_view local_name);
// A Word on/off property's value: on unless its val says 0, false or off.
bool xml_switch_on(const char* const* attributes);

struct XmlBudget {
    const ReadControl& control;
    std::uint64_t elements = 0;
};

struct XmlFailure {
    enum class Kind { Encoding, Syntax, Read, Limit, Cancelled };
    Kind kind;
    std::string text;
};

// Where XML markup (tags, comments, declarations) begins and ends, so that
// no one piece of it grows past the limit; text between tags is not counted.
class MarkupMeter {
public:
    // False once a piece of markup grew past `kMaxXmlTokenBytes`.
    bool scan(std::string_view bytes);

private:
    enum class State { Text, Open, Bang, BangDash, Comment, Tag, Quoted, Declaration, Instruction };
    State state_ = State::Text;
    State after_quote_ = State::Tag;
    char quote_ = 0;
    int brackets_ = 0;  // open "[" of a declaration's internal part
    int ending_ = 0;    // the "-" of a comment's "-->" or the "?" of "?>" seen so far
    std::uint64_t length_ = 0;
};

class XmlStream {
public:
    XmlStream(XmlHandler& handler, XmlBudget& budget);
    ~XmlStream();
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    // The next piece; `last` ends the document. False once the walk failed.
    bool feed(std::string_view piece, bool last);
    // A handler's refusal: the walk stops after the current event.
    void stop(XmlFailure failure);
    const std::optional<XmlFailure>& failure() const { return failure_; }

private:
    struct Callbacks;
    bool check_encoding(std::string_view piece, bool last);
    bool parse(std::string_view piece, bool last);

    XmlHandler& handler_;
    XmlBudget& budget_;
    struct Parser;
    std::unique_ptr<Parser> parser_;
    std::string carry_;    // an incomplete UTF-8 sequence at a piece's end
    std::string pending_;  // small pieces gathered before they go to the parser
    MarkupMeter meter_;
    std::uint64_t depth_ = 0;
    std::optional<XmlFailure> failure_;
};

}  // namespace tolvan::importer
