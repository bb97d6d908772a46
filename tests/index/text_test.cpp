// Scene HTML to text, the document hash and the chunker: the three functions
// that decide what the store holds.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "index/index.hpp"

namespace tolvan::index {
namespace {

// Pins down the exact output of three text functions: HTML to text, the content hash and the
// chunker. Most tests walk a table of inputs and expected results with EXPECT, so one failing row
// does not hide the rest, and the message names the row or its input. The last test uses generated
// text too long to list and checks properties instead: chunk size, overlap and that no bytes are
// lost.
TEST(HtmlToMarkdown, ConvertsTheEditorsTags) {
    struct Case {
        const char* name;
        std::string html;
        std::string text;
    };
    // The expected texts also fix the spacing. Runs of line feeds are cut to three, so the empty
    // paragraphs between "One" and "Two" leave two empty lines, and no result begins or ends with
    // white space.
    const std::vector<Case> cases = {
        {"heading then paragraph", "<h1>Title</h1><p>Para</p>", "# Title\n\nPara"},
        {"empty paragraphs cut to two empty lines", "<p>One</p><p></p><p></p><p></p><p>Two</p>", "One\n\n\nTwo"},
        {"blockquote lines", "<blockquote><p>First</p><p></p><p>Second</p></blockquote>", "> First\n>\n> Second"},
        // The editor shows a quotation left open as one, to the end of the scene.
        {"unclosed blockquote closes with the scene", "<blockquote><p>A</p>", "> A"},
        {"attributes and upper case lose only the tag", "<p class=\"x\">Hi</p><P>Up</P>", "Hi\n\nUp"},
        {"bold, italic and code", "<p><strong>B</strong> <em>I</em> <b>b</b> <i>i</i> <code>c</code></p>",
         "**B** *I* **b** *i* `c`"},
        {"a lone > is text", "<p>a > b</p>", "a > b"},
        {"spans leave their words", "<p>a <span data-ai-authored=\"true\">word</span></p>", "a word"},
        {"references pass through", "<p>&amp; &nbsp;</p>", "&amp; &nbsp;"},
        {"only tags and white space", "<p></p>  <br>", ""},
        {"empty", "", ""},
        {"rule between paragraphs", "<p>x</p><hr><p>y</p>", "x\n\n\n---\n\ny"},
        {"line breaks and trailing spaces", "<p>one   <br>two<br />three</p>", "one\ntwo\nthree"},
        {"headings two and three", "<h2>B</h2><h3>C</h3>", "## B\n\n\n### C"},
        {"unmatched < swallows the rest", "<p>before <oops</p>", "before"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_to_markdown(c.html), c.text) << c.name;
}

// SipHash reads its input in words of 8 bytes. The plain letter rows run through every length from
// 0 to 17, so each possible number of leftover bytes occurs; with the terminator, the 7-byte text
// fills exactly one word.
TEST(ContentHash, IsSipHash13OfTheBytesAndATerminator) {
    // Reference values: Python's hash(bytes + b"\xff") with PYTHONHASHSEED=0,
    // which is SipHash-1-3 with a zero key.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "30406ea523c53def"},
        {"a", "719b50b9a4f0e9f3"},
        {"ab", "66930d61a0cb581b"},
        {"abc", "ef09e0f4895a251d"},
        {"abcd", "bbf2e457dbcab5b1"},
        {"abcde", "549aa34109de1f3b"},
        {"abcdef", "df6216446ef05c5b"},
        {"abcdefg", "2295ef44bd078ae9"},
        {"abcdefgh", "5cd7657fa7f96c16"},
        {"abcdefghi", "c8ebc5efcb27092d"},
        {"abcdefghij", "e15ad41370ba6f4a"},
        {"abcdefghijk", "4b4cadb2372dceed"},
        {"abcdefghijkl", "64ea8bf0a4aeb7fc"},
        {"abcdefghijklm", "628951392e2c24cf"},
        {"abcdefghijklmn", "5bb0abe11a387fff"},
        {"abcdefghijklmno", "3f016393f7fd4069"},
        {"abcdefghijklmnop", "3285423a7a07b06e"},
        {"abcdefghijklmnopq", "9a75c0ff4f433dba"},
        {"\u00e9", "d6e909f7d92e03b3"},
        {"\u65e5\u672c\u8a9e", "45b6f3c35fcdca3e"},
        {"Caf\u00e9 au lait \u2014 na\u00efve", "ab2264946772e447"},
        {"<p>Rain fell.</p>", "ff85b9d3eab9ff1f"},
        {"line\nbreak\r\n", "c69eec8a0af71a86"},
    };
    for (const auto& [text, hash] : cases) EXPECT_EQ(content_hash(text), hash) << text;
}

using Chunks = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Reduces a chunk to its content and heading so that whole lists compare with ==. The optional
// keeps "no heading" apart from an empty heading.
Chunks chunks_of(std::string_view text, std::uint32_t size, std::uint32_t overlap) {
    Chunks out;
    for (auto& c : chunk_text(text, size, overlap)) out.emplace_back(c.content, c.heading);
    return out;
}

TEST(ChunkText, CutsAtTheFirstSeparatorThatSplits) {
    const auto none = std::nullopt;
    struct Case {
        const char* name;
        std::string text;
        std::uint32_t size;
        std::uint32_t overlap;
        Chunks chunks;
    };
    // Sizes are bytes. The separators tried are the blank line, the line feed, the sentence end
    // and the space, then fixed windows. Only the first one that splits is used: in the worked
    // example the blank line does, so the Storm piece stays whole at 67 bytes although the size is
    // 40. Its overlap takes the last 12 bytes, " door shook.", and starts after their first space,
    // giving "door shook." before the next paragraph.
    const std::vector<Case> cases = {
        {"short text is one chunk", "A short scene.", 1500, 200, {{"A short scene.", none}}},
        {"exactly the size is one chunk", "abcde", 5, 0, {{"abcde", none}}},
        {"one byte more starts the cascade", "abc def", 6, 0, {{"abc", none}, {"def", none}}},
        {"line feed level", "one two\nthree four", 10, 0, {{"one two", none}, {"three four", none}}},
        {"sentence level",
         "First one. Second one. Third one.",
         15,
         0,
         {{"First one", none}, {"Second one", none}, {"Third one.", none}}},
        {"paragraph level with an overlap tail after a space",
         "alpha beta gamma\n\ndelta epsilon",
         20,
         10,
         {{"alpha beta gamma", none}, {"gamma\n\ndelta epsilon", none}}},
        {"an overlap as long as the chunk starts afresh",
         "alpha beta gamma\n\ndelta epsilon",
         20,
         16,
         {{"alpha beta gamma", none}, {"delta epsilon", none}}},
        {"fixed windows never split a character", "a\u00e9b", 2, 0, {{"a", none}, {"\u00e9", none}, {"b", none}}},
        {"a character longer than the window stands alone", "\u65e5\u672c", 2, 0, {{"\u65e5", none}, {"\u672c", none}}},
        {"the worked example",
         "Intro line.\n## The Storm\nRain fell hard. Wind howled all night. The door shook.\n\nMorning came.",
         40,
         12,
         {{"Intro line.", none},
          {"## The Storm\nRain fell hard. Wind howled all night. The door shook.", "The Storm"},
          {"door shook.\n\nMorning came.", "The Storm"}}},
        {"only one to three number signs and a space make a heading",
         "#### Deep\n#NoSpace\n   ## Indented\nbody",
         100,
         0,
         {{"#### Deep\n#NoSpace", none}, {"## Indented\nbody", "Indented"}}},
        {"blank text has no chunks", "  \n\n ", 100, 0, {}},
        {"an empty heading is still a heading", "intro\n# \nafter", 100, 0, {{"intro", none}, {"# \nafter", ""}}},
    };
    // The comparison covers the headings too, so a chunk with the right text under the wrong
    // heading fails.
    for (const auto& c : cases) EXPECT_EQ(chunks_of(c.text, c.size, c.overlap), c.chunks) << c.name;
}

TEST(ChunkText, LongSentencesAndLongRunsStayWithinTheSize) {
    std::string paragraph;
    while (paragraph.size() < 3000) paragraph += "The rain kept falling on the harbour. ";
    // The sentence has 38 bytes and is repeated 79 times, 3002 bytes in all. It holds no line
    // feed, so the cut falls at sentence ends.
    const auto sentences = chunk_text(paragraph, 1500, 200);
    ASSERT_GE(sentences.size(), 2U);
    for (const auto& c : sentences) EXPECT_LE(c.content.size(), 1500U);
    // Each later chunk begins with a tail of at most the overlap of the one before it.
    const std::string& first = sentences[0].content;
    bool tail_found = false;
    // The tail starts after some space within the last 200 bytes, so its length is not known
    // beforehand and each start is tried. The ". " must follow because the cut removed it from the
    // end of the first chunk and joining puts it back. The first chunk must have at least 200
    // bytes, or the unsigned subtraction would wrap.
    for (std::size_t from = first.size() - 200; from < first.size() && !tail_found; ++from) {
        tail_found = sentences[1].content.starts_with(first.substr(from) + ". ");
    }
    EXPECT_TRUE(tail_found) << sentences[1].content.substr(0, 60);

    std::string run;
    for (int i = 0; i < 1000; ++i) run += "\u00e9x";  // 3 bytes a step, no separator anywhere
    const auto windows = chunk_text(run, 1500, 200);
    // The run has 3000 bytes, and 1500 is a multiple of the 3-byte step, so the first window ends
    // on a character boundary and both are full.
    ASSERT_EQ(windows.size(), 2U);
    EXPECT_EQ(windows[0].content.size(), 1500U);
    // Equality with the input shows that fixed windows lose nothing and repeat nothing, even with
    // an overlap of 200 requested.
    EXPECT_EQ(windows[0].content + windows[1].content, run);
}

}  // namespace
}  // namespace tolvan::index
