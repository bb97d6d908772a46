#!/bin/sh
# Remakes the files LibreOffice writes for the whole-manuscript test: each
# manuscript of its table marked for LibreOffice, as Word with typed headings
# (<name>.typed.docx) and as Word, RTF and PDF with heading styles
# (<name>.heading.docx, .rtf, .pdf), and each marked for a manuscript PDF
# from LibreOffice's own document (<name>.manuscript.pdf), into
# tests/import/golden/office/; the Word files pandoc writes from the
# Markdown of those marked for pandoc (<name>.pandoc.docx), and the PDF
# LibreOffice writes from that Word file for those marked so (<name>.pandoc.pdf).
# Usage: tests/import/make_office_fixtures.sh [build folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
out="$here/golden/office"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/html"
TOLVAN_OFFICE_SOURCES="$work/html" "$build/tests/test_import" --gtest_filter=OfficeFixtures.WriteSources >/dev/null
office() {
    soffice "-env:UserInstallation=file://$work/profile" --headless --infilter="HTML (StarWriter)" \
        --convert-to "$1" --outdir "$out" "$work"/html/*."$2".html >/dev/null 2>&1
}
office docx typed
office docx heading
office rtf heading
office pdf heading
soffice "-env:UserInstallation=file://$work/profile" --headless --convert-to pdf --outdir "$out" \
    "$work"/html/*.manuscript.fodt >/dev/null 2>&1
for source in "$work"/html/*.pandoc.md; do
    [ -e "$source" ] || continue
    pandoc -f markdown -t docx -o "$out/$(basename "$source" .md).docx" "$source"
done
for wanted in "$work"/html/*.pandoc.topdf; do
    [ -e "$wanted" ] || continue
    soffice "-env:UserInstallation=file://$work/profile" --headless --convert-to pdf --outdir "$out" \
        "$out/$(basename "$wanted" .topdf).docx" >/dev/null 2>&1
done
ls "$out"
