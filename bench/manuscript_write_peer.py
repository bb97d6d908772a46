"""The writing peer of write_manuscript: a Python writer doing the same work for
one scene, command by command, with no connection held between commands. Each
write opens the project database, asks whether the scene's book is locked,
writes the text beside the file, flushes it to disk and renames it over the
old one (the folder flushed too), counts the words of the text with its tags
taken out and stores the count on the scene's row in one transaction.

    python3 manuscript_write_peer.py DATABASE FOLDER RELATIVE_PATH TEXT_FILE... ROUNDS

The texts are written in turn; prints the median seconds of one write.
"""

import os
import re
import sqlite3
import statistics
import sys
import time

database, folder, relative = sys.argv[1:4]
texts = [open(name, "rb").read() for name in sys.argv[4:-1]]
rounds = int(sys.argv[-1])
target = os.path.join(folder, relative)
tags = re.compile(rb"<[^>]*>")


def write(data):
    con = sqlite3.connect(database, isolation_level=None)
    con.execute("PRAGMA busy_timeout = 5000")
    status = con.execute(
        "SELECT b.status FROM books b JOIN chapters c ON c.book_id = b.id JOIN scenes s ON s.chapter_id = c.id "
        "WHERE s.manuscript_path = ?",
        (relative,),
    ).fetchone()
    if status and status[0] in ("final", "published"):
        raise SystemExit("locked")
    aside = target + ".tmp"
    with open(aside, "wb") as out:
        out.write(data)
        out.flush()
        os.fsync(out.fileno())
    os.rename(aside, target)
    directory = os.open(os.path.dirname(target), os.O_RDONLY)
    os.fsync(directory)
    os.close(directory)
    words = len(tags.sub(b" ", data).split())
    con.execute("BEGIN")
    con.execute(
        "UPDATE scenes SET word_count = ?2 WHERE manuscript_path = ?1 AND word_count IS NOT ?2",
        (relative, words),
    )
    con.execute("COMMIT")
    con.close()


times = []
for i in range(rounds):
    start = time.perf_counter()
    write(texts[i % len(texts)])
    times.append(time.perf_counter() - start)
print(statistics.median(times))
