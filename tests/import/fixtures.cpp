/*
 * Produces the input files for the import tests from plain strings. For Word, paragraphs become
 * WordprocessingML, get wrapped in a document element and are packed with the package parts into a
 * ZIP archive. For PDF, object bodies are gathered in a vector whose positions fix their object
 * numbers, then written out in order while their byte offsets are recorded for the cross-reference
 * table. References between PDF objects are written as literal numbers, so adding or reordering
 * objects means changing those numbers too.
 */
#include "import/fixtures.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <fstream>
#include <random>

#include "util/zip.hpp"

namespace tolvan::importer::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    // create_directories accepts a folder that already exists, so keeping tests apart rests on the
    // 64-bit random number in the name.
    path_ = fs::temp_directory_path() /
            fmt::format("tolvan-import-{:x}", std::uniform_int_distribution<std::uint64_t>()(rd));
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload keeps remove_all from reporting a failure by exception, which would
    // end the program if it left a destructor. A folder that can't be removed is left behind.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path TempDir::file(const std::string& name, const std::string& content) const {
    const fs::path p = path_ / name;
    // Binary mode keeps line endings exactly as given. The stream is a temporary, so it is flushed
    // and closed at the end of this statement, before the caller gets the path.
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

namespace {
// Quotes are left alone, so the result suits element text but not attribute values.
std::string xml_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}
}  // namespace

std::string docx_document_xml(const std::vector<DocxParagraph>& paragraphs) {
    std::string body;
    for (const auto& p : paragraphs) {
        body += "<w:p>";
        // The style is put into the attribute as it stands, so it must not contain quotes or
        // markup characters.
        if (!p.style.empty()) body += fmt::format(R"(<w:pPr><w:pStyle w:val="{}"/></w:pPr>)", p.style);
        for (const auto& run : p.runs) {
            body += "<w:r>";
            std::string piece;
            // Breaks and tabs are elements beside w:t, not characters within it, so the text
            // gathered so far is written out before each one. "a\tb" gives a w:t with a, a w:tab,
            // then a w:t with b. The emptiness check avoids blank w:t elements, for example
            // between two newlines, and xml:space keeps spaces at the edges of a run.
            const auto flush = [&] {
                if (!piece.empty()) body += R"(<w:t xml:space="preserve">)" + xml_escape(piece) + "</w:t>";
                piece.clear();
            };
            for (const char c : run) {
                if (c == '\n') {
                    flush();
                    body += "<w:br/>";
                } else if (c == '\t') {
                    flush();
                    body += "<w:tab/>";
                } else {
                    piece.push_back(c);
                }
            }
            // Writes the text after the last break or tab, or the whole run if it had none.
            flush();
            body += "</w:r>";
        }
        body += "</w:p>";
    }
    return docx_document(body);
}

// The body goes in without escaping, so it must already be well-formed markup.
std::string docx_document(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           "\n"
           R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
           body + "</w:body></w:document>";
}

// Errors come back as values from the writer and are rethrown as exceptions here, so a broken
// fixture stops the test at once. finish comes last, and its failure counts as well.
void write_zip(const fs::path& path, const ZipMembers& members) {
    auto writer = zip::ZipWriter::create(path, 0);
    if (!writer) throw std::runtime_error(writer.error().display());
    for (const auto& [name, content] : members) {
        if (auto added = writer->add_file(name, content); !added) throw std::runtime_error(added.error().display());
    }
    if (auto done = writer->finish(); !done) throw std::runtime_error(done.error().display());
}

void write_docx(const fs::path& path, const std::string& document_xml, const ZipMembers& parts) {
    // The content types and the package relationship name the main part, as
    // other readers of Word files (pandoc among them) need.
    ZipMembers members{
        {"[Content_Types].xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
        {"_rels/.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"},
        {"word/document.xml", document_xml}};
    // Extra parts are added without a check for repeated names, so they should not reuse one of
    // the three names above. Parts ending in .xml fall under the generic application/xml default,
    // as the override covers just the main document.
    members.insert(members.end(), parts.begin(), parts.end());
    write_zip(path, members);
}

namespace {
// Brackets and backslashes would otherwise end or alter a PDF literal string, so "a(b)" becomes
// "(a\(b\))". Other bytes pass through unchanged and are read in the font's WinAnsi encoding, so
// text beyond ASCII must be given in that encoding.
std::string pdf_string(std::string_view text) {
    std::string out = "(";
    for (const char c : text) {
        if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + ")";
}
}  // namespace

std::string pdf_bytes(const std::vector<std::vector<PdfText>>& pages) {
    std::vector<std::string> objects;  // objects[i] is object i + 1
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    // Object 2 is reserved now because the catalog and the pages refer to it by number, while its
    // list of pages is known only after the loop.
    objects.push_back("");  // the page tree, filled in below
    // The order matters: these become objects 3 to 6, which the page resources below name F1 to
    // F4.
    for (const char* font : {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"}) {
        objects.push_back(
            fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{} /Encoding /WinAnsiEncoding >>", font));
    }
    std::string kids;
    for (const auto& page : pages) {
        std::string content;
        for (const auto& t : page) {
            if (!t.mark.empty()) content += t.mark + "\n";
            // PDF measures upwards from the bottom of the page and Td places the baseline, so y is
            // flipped and the baseline set 0.8 of the font size below it. With y 72 and size 12
            // that is 792 - 72 - 9.6 = 710.4.
            content += fmt::format("BT /{} {} Tf {} {} Td {} Tj ET\n", t.font, t.size, t.x, 792 - t.y - t.size * 0.8,
                                   pdf_string(t.text));
            if (!t.mark.empty()) content += "EMC\n";
        }
        // The page is pushed first and its content right after, so the content's number is two
        // past the current count. For the first page six objects exist, making the page 7 and its
        // content 8.
        const std::size_t content_id = objects.size() + 2;
        objects.push_back(
            fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                        "/F1 3 0 R /F2 4 0 R /F3 5 0 R /F4 6 0 R >> >> /Contents {} 0 R >>",
                        content_id));
        kids += fmt::format("{} 0 R ", objects.size());
        objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
    }
    objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size());
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    // Each offset is taken just before its object is appended, since the table must give the exact
    // byte where "N 0 obj" starts.
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    // The format demands entries of exactly 20 bytes: ten digits, a space, five digits, a space,
    // the letter n, then a space and a newline. Object 0, the head of the free list, is why the
    // counts are one more than the number of objects.
    for (const auto offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    return out;
}

namespace {

// Deflates `in` into `out` with the given flush.
void deflate_into(z_stream& z, std::string_view in, int flush, std::string& out) {
    // zlib declares its input pointer as non-const by default, but deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::array<char, 1 << 16> buffer{};
    // A completely filled buffer may mean that more output is waiting, so the loop goes on until
    // deflate leaves room to spare and all input is used.
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_out = static_cast<uInt>(buffer.size());
        deflate(&z, flush);
        out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || z.avail_in > 0);
}

// A zlib stream of the content: after a full flush the compressor starts
// afresh, so the piece's block is the same each time and is written out
// again instead of compressed again; the checksum is combined to match.
std::string deflated(const RepeatedContent& content) {
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::string head;
    // The first copy is compressed separately because its output also carries the zlib header,
    // which must appear only once.
    deflate_into(z, content.piece, Z_FULL_FLUSH, head);
    std::string block;
    // This second copy has no header, so it can be repeated as it is. With times 1 it isn't needed
    // and stays empty. A times of 0 gives the same result as 1, since the head always holds one
    // copy.
    if (content.times > 1) deflate_into(z, content.piece, Z_FULL_FLUSH, block);
    std::string tail;
    deflate_into(z, "", Z_FINISH, tail);
    deflateEnd(&z);
    const uLong piece_sum = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(content.piece.data()),
                                    static_cast<uInt>(content.piece.size()));
    uLong sum = piece_sum;
    std::string out = head;
    out.reserve(head.size() + block.size() * content.times + tail.size());
    for (std::uint64_t i = 1; i < content.times; ++i) {
        out += block;
        // Derives the checksum of the joined data from the two sums and the length of the second
        // part, without reading the content again. With times 3 the output is head, block, block,
        // tail, and the sum is combined twice.
        sum = adler32_combine(sum, piece_sum, static_cast<z_off_t>(content.piece.size()));
    }
    // The compressor saw at most two copies, so the Adler-32 value in its last four bytes is
    // replaced by the combined one, highest byte first as zlib requires.
    tail.resize(tail.size() - 4);
    for (const int shift : {24, 16, 8, 0}) tail.push_back(static_cast<char>((sum >> shift) & 0xFF));
    return out + tail;
}

}  // namespace

std::string pdf_with_content(const RepeatedContent& page, const std::optional<RepeatedContent>& form, bool annotated,
                             std::size_t page_count) {
    // The first page is object 3, the others follow the form (object 6).
    std::string kids = "3 0 R";
    // With page_count 3 the list reads "3 0 R 7 0 R 8 0 R". The first page is always listed, so
    // page_count must be at least 1.
    for (std::size_t i = 1; i < page_count; ++i) kids += fmt::format(" {} 0 R", 6 + i);
    // One string serves for all pages, which is how they come to share content object 4 and form
    // object 6.
    const std::string page_object =
        std::string(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
            "/XObject << /X1 6 0 R >> >> /Contents 4 0 R ") +
        (annotated ? "/Annots [<< /Type /Annot /Subtype /Square /Rect [0 0 100 100] /AP << /N 6 0 R >> >>] " : "") +
        ">>";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, page_count),
        page_object,
    };
    const std::string page_stream = deflated(page);
    // The length counts the compressed bytes alone, not the newline before endstream.
    objects.push_back(fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n", page_stream.size()) + page_stream +
                      "\nendstream");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // Without a form, one holding a single space is written instead, because the page resources
    // name object 6 in any case and the further pages are numbered from 7.
    const std::string form_stream = deflated(form.value_or(RepeatedContent{" ", 1}));
    objects.push_back(fmt::format("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 "
                                  "5 0 R >> >> /Length {} /Filter /FlateDecode >>\nstream\n",
                                  form_stream.size()) +
                      form_stream + "\nendstream");
    // These must come after the form to receive the numbers already listed in kids.
    for (std::size_t i = 1; i < page_count; ++i) objects.push_back(page_object);
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n", i + 1) + objects[i] + "\nendobj\n";
    }
    // Taken before the table is appended, because startxref must point at the word xref itself.
    const std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (const auto offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    return out;
}

std::vector<PdfText> pdf_lines(const std::vector<std::string>& lines, double top, double leading) {
    std::vector<PdfText> out;
    double y = top;
    for (const auto& line : lines) {
        // An empty string places no text but still moves down one line, which leaves a paragraph
        // gap. With the default spacing, "a", "" and "b" put a at 100 and b at 128.8. Nothing
        // stops at the page's bottom edge, so the caller must split long text into pages.
        if (!line.empty()) out.push_back({72, y, 12, "F1", line});
        y += leading;
    }
    return out;
}

}  // namespace tolvan::importer::test
