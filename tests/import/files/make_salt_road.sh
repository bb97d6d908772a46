#!/bin/sh
# Remakes the short novel a writer imports, from salt_road.md: a title page,
# two books holding a prologue, numbered chapters and an epilogue, as Word
# (pandoc), as PDF and RTF (LibreOffice, from that Word file) and as plain text in
# Windows-1252 (pandoc, then iconv). Each copy names the ledger's last ship
# differently, so each file's words are its own. The tests read the files
# made here; they never run the tools.
set -eu
cd "$(dirname "$0")"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
copy() { sed "s/the Séverine,/the $2,/" salt_road.md > "$profile/$1.md"; }
copy salt_road Marguerite
pandoc -f markdown -t docx -o salt_road.docx "$profile/salt_road.md"
copy printed Clothilde
pandoc -f markdown -t docx -o "$profile/salt_road.docx" "$profile/printed.md"
soffice -env:UserInstallation="file://$profile/office" --headless --convert-to pdf --outdir . \
    "$profile/salt_road.docx" >/dev/null 2>&1
copy saved Ottilie
pandoc -f markdown -t docx -o "$profile/salt_road.docx" "$profile/saved.md"
soffice -env:UserInstallation="file://$profile/office" --headless --convert-to rtf --outdir . \
    "$profile/salt_road.docx" >/dev/null 2>&1
copy typed Hélène
pandoc -f markdown -t plain --columns=72 "$profile/typed.md" | iconv -f UTF-8 -t WINDOWS-1252 > salt_road.txt
# The title page as pandoc's own title and author, in Word's Title and Author styles.
copy titled Rosalie
{ printf -- '---\ntitle: The Salt Road\nauthor: Agnes Merrow\n---\n'; tail -n +4 "$profile/titled.md"; } > "$profile/titled.yaml.md"
pandoc -f markdown -t docx -o salt_road.titled.docx "$profile/titled.yaml.md"
