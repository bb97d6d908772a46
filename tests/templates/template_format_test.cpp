/*
 * Pins down what the template parser accepts, the exact wording and place of its errors, the
 * conversion of manuscript text to HTML, and the reader of the template index. The parser tests
 * start from kMinimal, the smallest whole document, or from short fragments that stop at the fault
 * under test. Results carry either a value or an error, so each test checks which one it has
 * before reading further, or reads the error of a text that must be refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "templates/templates.hpp"

namespace tolvan::templates {
namespace {

// The nine required lists, each empty.
const std::string kMinimal =
    R"({"books":[],"chapters":[],"scenes":[],"characters":[],"locations":[],"items":[],"relationships":[],)"
    R"("timelines":[],"events":[]})";

// kMinimal with `extra` inserted before the closing brace.
std::string with(const std::string& extra) { return kMinimal.substr(0, kMinimal.size() - 1) + "," + extra + "}"; }

TEST(TemplateFormat, RefusalsNameTheFaultAndItsPlace) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Lines and columns count from 1. A missing field is reported at the closing brace, a wrong
    // type at the first character of the value, a duplicate at the repeated key. kMinimal has 126
    // characters, so with() puts its comma at 126 and the extra text at 127; `"knowledge":` takes
    // 12 columns, which places the null at 139. A wrong type is reported before a syntax error
    // that follows it, as in the last case.
    const Case cases[] = {
        {"{}", "missing field `books` at line 1 column 2"},
        {"{\n  \"books\": []\n}", "missing field `chapters` at line 3 column 1"},
        {R"({"books":{}})", "invalid type: a map, expected a sequence at line 1 column 10"},
        {with(R"("knowledge":null)"), "invalid type: null, expected a sequence at line 1 column 139"},
        {with(R"("books":[])"), "duplicate field `books` at line 1 column 127"},
        {kMinimal + " x", "trailing characters at line 1 column 128"},
        {with(R"("id":[1,2)"), "expected `,` or `]` at line 1 column 136"},
        // A record lacking both $ref and name is reported for $ref, the first in order.
        {R"({"books":[{"synopsis":""}]})", "missing field `$ref` at line 1 column 25"},
        {R"({"books":[{"$ref":"$b","name":null}]})", "invalid type: null, expected a string at line 1 column 31"},
        {R"({"books":[{"$ref":"$b","name":7}]})", "invalid type: a number, expected a string at line 1 column 31"},
        {R"({"books":[{"$ref":"$b","name":"A","name":"A"}]})", "duplicate field `name` at line 1 column 35"},
        {R"({"scenes":[{"$ref":"$s","chapter":"$c","characters":null}]})",
         "invalid type: null, expected a sequence at line 1 column 53"},
        {R"({"scenes":[{"$ref":"$s","chapter":"$c","characters":["$a",3]}]})",
         "invalid type: a number, expected a string at line 1 column 59"},
        {R"({"items":[{"$ref":"$i","name":"I","requires_resolution":"true"}]})",
         "invalid type: a string, expected a boolean at line 1 column 57"},
        {R"({"items":[{"$ref":"$i","name":"I","requires_resolution":1}]})",
         "invalid type: a number, expected a boolean at line 1 column 57"},
        {"[]", "invalid type: a sequence, expected a map at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 1"},
        {"{\"books\":[\"\xC3\xA9\", }", "invalid type: a string, expected a map at line 1 column 11"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_template(c.text);
        // Must stop the test, since error() may be read only when parsing failed.
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

TEST(TemplateFormat, AbsentAndNullAndIgnoredKeys) {
    // Nine empty lists are a whole document; the optional lists may be left out.
    auto minimal = parse_template("  \n" + kMinimal + "\r\n\t ");
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_TRUE(minimal->knowledge.empty());

    // Unknown keys are skipped whatever they hold, repeats included; `Books` is not `books`.
    EXPECT_TRUE(parse_template(with(R"("id":"x","version":1,"setup_notes":{"a":[null]},"id":2)")));
    // The unknown `Books` is skipped, so the object ends at its brace in column 12 without
    // `books`.
    EXPECT_EQ(parse_template(R"({"Books":[]})").error(), "missing field `books` at line 1 column 12");

    auto document = parse_template(
        R"({"books":[{"$ref":"$b","name":""}],"chapters":[],"scenes":[{"$ref":"$s","chapter":"$c",)"
        R"("pov_character":null,"location":"","x":{"y":[1,2,{}]}}],"characters":[],"locations":[],"items":[)"
        R"({"$ref":"$i","name":"I"}],"relationships":[],"timelines":[],"events":[{"$ref":"$e","timeline":"$t",)"
        R"("name":"E","event_date":""}]})");
    ASSERT_TRUE(document) << document.error();
    // A required name may be empty, though null is refused.
    EXPECT_EQ(document->books[0].name, "");
    // For optional strings null and an absent key both mean no value, while an empty string is
    // kept as a value: see `location` and `event_date`.
    EXPECT_FALSE(document->scenes[0].pov_character.has_value());
    EXPECT_EQ(document->scenes[0].location, std::optional<std::string>(""));
    EXPECT_FALSE(document->scenes[0].event.has_value());
    // An absent list inside a record reads as empty, and an absent flag as false.
    EXPECT_TRUE(document->scenes[0].characters.empty());
    EXPECT_FALSE(document->items[0].requires_resolution);
    EXPECT_EQ(document->events[0].event_date, std::optional<std::string>(""));
}

TEST(TemplateFormat, StringEscapesAndNesting) {
    auto document = parse_template(
        R"({"books":[{"$ref":"$b","name":"A\u00e9\ud83d\ude00\n\"q\""}],"chapters":[],"scenes":[],"characters":[],)"
        R"("locations":[],"items":[],"relationships":[],"timelines":[],"events":[]})");
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->books[0].name, "A\xC3\xA9\xF0\x9F\x98\x80\n\"q\"");

    // Half a surrogate pair stands for no character, so the string is refused.
    EXPECT_FALSE(parse_template(R"({"books":[{"$ref":"$b","name":"\ud800"}]})"));
    // The brackets are balanced, so only their depth of 200 can be the fault. `deep` is an unknown
    // key, which shows that the limit also holds for values that are skipped.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    auto nested = parse_template(with("\"deep\":" + deep));
    ASSERT_FALSE(nested);
    EXPECT_TRUE(nested.error().starts_with("recursion limit exceeded")) << nested.error();
}

TEST(TemplateText, PlainTextBecomesEscapedParagraphs) {
    // Two or more line feeds in a row end a paragraph, a single one becomes a line break, and
    // blank paragraphs are dropped. Trimming touches only the ends of a paragraph: in the padded
    // case the leading spaces go, but those before the first carriage return stay, because \n\r\n
    // holds no two adjacent line feeds and the text remains one paragraph.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"  \n\n \n", ""},
        {"One two\nthree", "<p>One two<br>three</p>"},
        {"First line\nsecond line\n\n\n\nNext", "<p>First line<br>second line</p><p>Next</p>"},
        {"a\n\n\nb", "<p>a</p><p>b</p>"},
        // A carriage return is not part of the paragraph break.
        {"  padded  \r\n\r\nx", "<p>padded  \r<br>\r<br>x</p>"},
        // Markup characters are text, never markup.
        {"5 < 6 & \"so\" <b>on</b>", "<p>5 &lt; 6 &amp; &quot;so&quot; &lt;b&gt;on&lt;/b&gt;</p>"},
    };
    for (const auto& [text, html] : cases) EXPECT_EQ(template_text_to_html(text), html) << text;
}

TEST(TemplateCatalogue, IndexReaderRefusesMissingAndRepeatedKeys) {
    // The seven counts differ, so a count read into the wrong field would show.
    const std::string entry =
        R"({"id":"a","file":"a.json","name":"A","description":"d","author":"Tolvan","tags":["x"],)"
        R"("preview":{"book_count":1,"chapter_count":2,"scene_count":3,"character_count":4,"location_count":5,)"
        R"("item_count":6,"event_count":7,"features":["f"]}})";
    auto read = read_template_index("[" + entry + "]");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)[0].preview.event_count, 7u);

    std::string missing = entry;
    // 18 is the length of the removed text with its comma, so what remains is valid JSON that
    // lacks just this key.
    missing.replace(missing.find(R"("author":"Tolvan",)"), 18, "");
    EXPECT_TRUE(read_template_index("[" + missing + "]").error().starts_with("missing field `author`"));
    std::string fractional = entry;
    // 14 is the length of the replaced text. Counts must be whole numbers, so 1.5 is refused as a
    // wrong type and not rounded.
    fractional.replace(fractional.find("\"book_count\":1"), 14, "\"book_count\":1.5");
    EXPECT_TRUE(read_template_index("[" + fractional + "]").error().starts_with("invalid type: floating point"));
}

}  // namespace
}  // namespace tolvan::templates
