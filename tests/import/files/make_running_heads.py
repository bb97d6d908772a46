#!/usr/bin/env python3
"""Remakes running_heads.<head>.<mode>.txt from running_heads.<head>.md with LibreOffice and pdftotext.

Two short novels in three chapters, each chapter a number alone over its
title on a new page and several pages long, set as a book: at the top of
every page its number over a running head, the novel's title (<head>
"book") or the chapter's (<head> "chapter"). The PDF goes through
`pdftotext` plain and with `-layout` (<mode> "plain", "layout"), as a writer
with only a PDF of the book would get its text. The tests read the text
files; they never run the tools.
"""
import pathlib
import subprocess
import tempfile
from xml.sax.saxutils import escape

from make_books import office_document, to_pdf

HERE = pathlib.Path(__file__).resolve().parent

HEADS = {
    "book": "THE BRICKMAKER\u2019S DAUGHTER",
    "chapter": '<text:chapter text:display="name" text:outline-level="1">x</text:chapter>',
}


STYLES = """ <style:style style:name="Body" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="justify" fo:text-indent="0.5cm" fo:margin-top="0cm" fo:margin-bottom="0.1cm"/>
 </style:style>
 <style:style style:name="Front" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="center" fo:margin-top="3cm"/>
  <style:text-properties fo:font-size="16pt" fo:font-weight="bold"/>
 </style:style>
 <style:style style:name="Number" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="center" fo:break-before="page" fo:margin-top="2cm"/>
  <style:text-properties fo:font-size="14pt"/>
 </style:style>
 <style:style style:name="Title" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="center" fo:margin-bottom="0.8cm"/>
  <style:text-properties fo:font-size="14pt" fo:font-weight="bold"/>
 </style:style>
 <style:style style:name="Head" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="center"/>
  <style:text-properties fo:font-size="9pt"/>
 </style:style>
"""
PAGE = ('fo:page-width="12cm" fo:page-height="18cm"\n'
        '   fo:margin-top="1cm" fo:margin-bottom="1cm" fo:margin-left="1.8cm" fo:margin-right="1.8cm"')
PAGE_FURNITURE = """  <style:header-style><style:header-footer-properties fo:min-height="0cm" fo:margin-bottom="0.3cm"/></style:header-style>
"""
MASTER = """  <style:header><text:p text:style-name="Head"><text:page-number text:select-page="current">1</text:page-number></text:p>
   <text:p text:style-name="Head">{head}</text:p></style:header>
"""


def document(paragraphs, head):
    body = []
    for p in paragraphs:
        lines = p.split("\n")
        if len(lines) == 2:
            body.append(f'<text:p text:style-name="Number">{escape(lines[0])}</text:p>')
            body.append(f'<text:h text:style-name="Title" text:outline-level="1">{escape(lines[1])}</text:h>')
        elif p == paragraphs[0]:
            body.append(f'<text:p text:style-name="Front">{escape(p)}</text:p>')
        else:
            body.append(f'<text:p text:style-name="Body">{escape(p)}</text:p>')
    return office_document(STYLES, PAGE, PAGE_FURNITURE, MASTER.format(head=head), body)


def main():
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        for name, head in HEADS.items():
            novel = (HERE / f"running_heads.{name}.md").read_text()
            paragraphs = [p.strip() for p in novel.split("\n\n") if p.strip()]
            source = work / f"running_heads.{name}.fodt"
            source.write_text(document(paragraphs, head))
            to_pdf(source, work, work)
            pdf = source.with_suffix(".pdf")
            subprocess.run(["pdftotext", str(pdf), str(HERE / f"running_heads.{name}.plain.txt")], check=True)
            subprocess.run(["pdftotext", "-layout", str(pdf), str(HERE / f"running_heads.{name}.layout.txt")],
                           check=True)


if __name__ == "__main__":
    main()
