#!/bin/sh
# Remakes the import test files with the real tools: the e-book in its
# licence frame as plain text and Markdown (pandoc) and as Word, RTF and PDF
# (LibreOffice). The tests read the files made here; they never run the tools.
set -eu
cd "$(dirname "$0")"
python3 make_ebook.py
pandoc -f html -t plain --columns=72 -o ebook.txt ebook.html
pandoc -f html -t markdown -o ebook.md ebook.html
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
for format in docx rtf pdf; do
    soffice -env:UserInstallation="file://$profile" --headless --infilter="HTML (StarWriter)" \
        --convert-to "$format" --outdir . ebook.html >/dev/null 2>&1
done
rm -f ebook.html
# Chapters numbered by the word processor's own lists, as Word writes them.
cat > numbered_chapters.html <<'HTML'
<html><body><p>THE TIDE BOOK</p>
<ol type="I"><li>The Ferry at Dawn</li></ol><p>The ferry left the slip.</p>
<ol type="I" start="2"><li>The Inn</li></ol><p>The inn stood on the quay.</p>
<ol><li>Rope<ol type="a"><li>Knot</li><li>Sail</li></ol></li><li>Oar</li></ol>
<ul><li>Cork</li></ul></body></html>
HTML
soffice -env:UserInstallation="file://$profile" --headless --infilter="HTML (StarWriter)" \
    --convert-to docx --outdir . numbered_chapters.html >/dev/null 2>&1
rm -f numbered_chapters.html
