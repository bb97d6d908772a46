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
