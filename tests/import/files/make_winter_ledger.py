#!/usr/bin/env python3
"""Remakes a short manuscript in standard manuscript format, its chapters
numbered in figures alone ("1", "2", "3"): the writer's address, the word
count, the title and byline on a title page, then each chapter on a new page
of Courier-like type, double-spaced, under a header of the surname, the
title and the page number. LibreOffice saves it as Word, RTF and PDF; the
plain text is Windows-1252 with CRLF line ends, and the Markdown its UTF-8
source, a paragraph to a line. Each copy names the ledger-keeper's dog
differently, so each file's words are its own. The tests read the files made
here; they never run the tools."""
import os
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))

ADDRESS = ["Hal Brennock", "12 Mill Lane", "Harrow"]
WORDS = "About 700 words"
TITLE = "THE WINTER LEDGER"
BYLINE = "by Hal Brennock"

CHAPTERS = [
    [
        "The snow had come early that year, and the ledger-keeper at Vallon kept his lamp lit long after the last "
        "cart had gone down to the valley. He wrote the names of the dead in a careful hand, one to a line, and "
        "dated each entry in the margin as his father had taught him.",
        "He had buried his wife in the autumn. Her name was the first in the new book, and he had not yet been able "
        "to write it without stopping halfway through to look out of the window at the road, where {dog} lay "
        "waiting for someone who would not come.",
        "#",
        "Renée found him there at midnight, asleep over the page, his pen still wet. She did not wake him. She "
        "banked the stove, covered his shoulders with the blanket from the chair, and sat by the door until the "
        "sky began to grey over the ridge.",
    ],
    [
        "“You should not be here,” said the priest — but he let her in, and he gave her the chair nearest the "
        "stove, which was the only warm place in the house.",
        "She told him about the ledger, and about the names that had been written twice. He listened without "
        "speaking, turning his cup in his hands, and when she had finished he asked her whether the keeper knew.",
        "“He knows,” she said. “He has always known. He writes them down so that somebody will.”",
    ],
    [
        "In March the thaw came, and with it the men from the city, asking for the ledger by name. Renée met them "
        "at the door of the chapel and told them that the keeper was dead, which was true, and that the book had "
        "been buried with him, which was not.",
        "They went away down the valley road in the rain. She watched them go from the bell tower, and then she "
        "went home and took the ledger out from under the floor and began, in her own careful hand, to write.",
    ],
]


def paragraphs(dog):
    out = []
    for n, chapter in enumerate(CHAPTERS, 1):
        out.append(("Heading", str(n)))
        for p in chapter:
            out.append(("Break" if p == "#" else "Body", p.format(dog=dog)))
    return out


def fodt(dog):
    body = [f'<text:p text:style-name="First">{escape(ADDRESS[0])}<text:line-break/>'
            + "<text:line-break/>".join(escape(a) for a in ADDRESS[1:]) + "</text:p>",
            f'<text:p text:style-name="Words">{WORDS}</text:p>',
            f'<text:p text:style-name="Title">{TITLE}</text:p>',
            f'<text:p text:style-name="Byline">{BYLINE}</text:p>']
    body += [f'<text:p text:style-name="{s}">{escape(t)}</text:p>' for s, t in paragraphs(dog)]
    return """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls>
 <style:font-face style:name="Mono" svg:font-family="'Liberation Mono'" style:font-pitch="fixed"/>
</office:font-face-decls>
<office:styles>
 <style:style style:name="Standard" style:family="paragraph">
  <style:paragraph-properties fo:line-height="200%" fo:margin-top="0in" fo:margin-bottom="0in"/>
  <style:text-properties style:font-name="Mono" fo:font-size="12pt" fo:hyphenate="false"/>
 </style:style>
 <style:style style:name="Body" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-indent="0.5in" fo:text-align="start"/>
 </style:style>
 <style:style style:name="Heading" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="center" fo:break-before="page" fo:margin-top="2in"/>
 </style:style>
 <style:style style:name="Break" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="center"/>
 </style:style>
 <style:style style:name="Head" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="end" fo:line-height="100%"/>
 </style:style>
 <style:style style:name="First" style:family="paragraph" style:parent-style-name="Standard"
  style:master-page-name="First">
  <style:paragraph-properties fo:line-height="100%"/>
 </style:style>
 <style:style style:name="Words" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="end" fo:line-height="100%"/>
 </style:style>
 <style:style style:name="Title" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="center" fo:margin-top="3in"/>
 </style:style>
 <style:style style:name="Byline" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="center"/>
 </style:style>
</office:styles>
<office:automatic-styles>
 <style:page-layout style:name="Page">
  <style:page-layout-properties fo:page-width="8.5in" fo:page-height="11in"
   fo:margin-top="0.5in" fo:margin-bottom="1in" fo:margin-left="1in" fo:margin-right="1in"/>
  <style:header-style><style:header-footer-properties fo:min-height="0in" fo:margin-bottom="0.3in"/></style:header-style>
 </style:page-layout>
</office:automatic-styles>
<office:master-styles>
 <style:master-page style:name="Standard" style:page-layout-name="Page">
  <style:header><text:p text:style-name="Head">Brennock / WINTER LEDGER / <text:page-number text:select-page="current">1</text:page-number></text:p></style:header>
 </style:master-page>
 <style:master-page style:name="First" style:page-layout-name="Page" style:next-style-name="Standard"/>
</office:master-styles>
<office:body><office:text>
""" + "\n".join(body) + "\n</office:text></office:body>\n</office:document>\n"


def plain(dog):
    lines = ADDRESS + ["", WORDS, "", TITLE, "", BYLINE, ""]
    for _, text in paragraphs(dog):
        lines += [text, ""]
    return "\r\n".join(lines).encode("cp1252")


def markdown(dog):
    lines = ["  \n".join(ADDRESS), "", WORDS, "", TITLE, "", BYLINE, ""]
    for _, text in paragraphs(dog):
        lines += ["\\#" if text == "#" else text, ""]
    return "\n".join(lines)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else HERE
    with tempfile.TemporaryDirectory() as tmp:
        for target, dog in (("docx", "Bruno"), ("rtf", "Pascal"), ("pdf", "Fidèle")):
            source = os.path.join(tmp, "winter_ledger.fodt")
            with open(source, "w", encoding="utf-8") as f:
                f.write(fodt(dog))
            subprocess.run(["soffice", f"-env:UserInstallation=file://{tmp}/office", "--headless", "--convert-to",
                            target, "--outdir", out, source], check=True, capture_output=True)
    with open(os.path.join(out, "winter_ledger.txt"), "wb") as f:
        f.write(plain("Mouche"))
    with open(os.path.join(out, "winter_ledger.md"), "w", encoding="utf-8") as f:
        f.write(markdown("Tobie"))


if __name__ == "__main__":
    main()
