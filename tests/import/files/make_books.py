#!/usr/bin/env python3
"""Remakes books.heading.pdf and books.typed.pdf from books.txt with LibreOffice.

A novel in three books whose chapter numbers start again at CHAPTER I in
each, every book and chapter on a new page, under a running head (the
novel's title, centred, at the top of every page) and over a page number.
In books.heading.pdf the headings are set larger and bold; in
books.typed.pdf they are typed in the body's size, bold and centred. The
tests read the PDFs; they never run LibreOffice.
"""
import pathlib
import subprocess
import tempfile
from xml.sax.saxutils import escape

HERE = pathlib.Path(__file__).resolve().parent

HEADING_SIZES = {"heading": ("20pt", "16pt"), "typed": ("11pt", "11pt")}


def office_document(styles, page, page_furniture, master, body):
    """LibreOffice's own document: 11-point Liberation Serif, the paragraph
    `styles`, one page layout of the `page` properties with the header and
    footer properties `page_furniture`, the `master` page's header and footer,
    and the `body`'s paragraphs."""
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls>
 <style:font-face style:name="Liberation Serif" svg:font-family="'Liberation Serif'"
  xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"/>
</office:font-face-decls>
<office:styles>
 <style:style style:name="Standard" style:family="paragraph">
  <style:text-properties style:font-name="Liberation Serif" fo:font-size="11pt"/>
 </style:style>
{styles}</office:styles>
<office:automatic-styles>
 <style:page-layout style:name="Page">
  <style:page-layout-properties {page}/>
{page_furniture} </style:page-layout>
</office:automatic-styles>
<office:master-styles>
 <style:master-page style:name="Standard" style:page-layout-name="Page">
{master} </style:master-page>
</office:master-styles>
<office:body><office:text>
{chr(10).join(body)}
</office:text></office:body>
</office:document>
"""


# The styles of the book's paragraphs, the page and its head and foot.
STYLES = """ <style:style style:name="Body" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="justify" fo:text-indent="0.5cm" fo:margin-top="0cm" fo:margin-bottom="0.1cm"/>
 </style:style>
 <style:style style:name="Book" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="center" fo:break-before="page" fo:margin-top="0cm" fo:margin-bottom="0.5cm"/>
  <style:text-properties fo:font-size="{book_size}" fo:font-weight="bold"/>
 </style:style>
 <style:style style:name="Chapter" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="center" fo:break-before="page" fo:margin-top="0cm" fo:margin-bottom="0.5cm"/>
  <style:text-properties fo:font-size="{chapter_size}" fo:font-weight="bold"/>
 </style:style>
 <style:style style:name="Head" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="center"/>
  <style:text-properties fo:font-size="9pt"/>
 </style:style>
 <style:style style:name="Foot" style:family="paragraph" style:parent-style-name="Head"/>
"""
PAGE = ('fo:page-width="14.8cm" fo:page-height="21cm"\n'
        '   fo:margin-top="1cm" fo:margin-bottom="1cm" fo:margin-left="2cm" fo:margin-right="2cm"')
PAGE_FURNITURE = """  <style:header-style><style:header-footer-properties fo:min-height="0cm" fo:margin-bottom="0.2cm"/></style:header-style>
  <style:footer-style><style:header-footer-properties fo:min-height="0cm" fo:margin-top="0.2cm"/></style:footer-style>
"""
MASTER = """  <style:header><text:p text:style-name="Head">THE LONG WINTER</text:p></style:header>
  <style:footer><text:p text:style-name="Foot"><text:page-number text:select-page="current">1</text:page-number></text:p></style:footer>
"""


def document(paragraphs, kind):
    book_size, chapter_size = HEADING_SIZES[kind]
    body = []
    for p in paragraphs:
        style = "Book" if p.startswith("BOOK ") else "Chapter" if p.startswith("CHAPTER ") else "Body"
        body.append(f'<text:p text:style-name="{style}">{escape(p)}</text:p>')
    styles = STYLES.format(book_size=book_size, chapter_size=chapter_size)
    return office_document(styles, PAGE, PAGE_FURNITURE, MASTER, body)


def to_pdf(source, outdir, work):
    """LibreOffice's PDF of the document at `source`, into `outdir`, with a
    profile of its own under `work`."""
    subprocess.run(
        ["soffice", f"-env:UserInstallation=file://{work}/profile", "--headless",
         "--convert-to", "pdf", "--outdir", str(outdir), str(source)],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    paragraphs = [p.strip() for p in (HERE / "books.txt").read_text().split("\n\n") if p.strip()]
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        for kind in HEADING_SIZES:
            source = work / f"books.{kind}.fodt"
            source.write_text(document(paragraphs, kind))
            to_pdf(source, HERE, work)


if __name__ == "__main__":
    main()
