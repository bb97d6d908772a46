"""The writing peer of the index bench: the simplest sound program that does
what an index run must do once the scene texts are chunked. It sends the run's
embedding requests again over one connection, decodes each answer's vectors,
and writes the run's rows (chunks with those vectors, and status rows) into a
new store of the same schema, journal mode and synchronous level, in one
transaction.

usage: index_peer.py RUN_JSON STORE_PATH
RUN_JSON holds {"base_url", "requests": [{"target", "body"}], "pragmas":
{name: value}, "schema": [sql], "chunks": [[id, collection, source_path,
chunk_index, content, metadata_json, dimensions]], "status": [[source_path,
collection, content_hash, embedding_model, indexed_at, chunk_count]]}, chunks
in the order their texts were sent. Prints the seconds from the store's opening
to its commit, as the bench times its own run from start to answer.
"""

import http.client
import json
import os
import sqlite3
import struct
import sys
import time
import urllib.parse


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        run = json.load(f)
    path = sys.argv[2]
    for suffix in ("", "-journal", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    url = urllib.parse.urlsplit(run["base_url"])
    requests = [(r["target"], r["body"].encode("utf-8")) for r in run["requests"]]
    chunks = run["chunks"]
    status = run["status"]
    headers = {"content-type": "application/json"}

    start = time.perf_counter()
    db = sqlite3.connect(path, isolation_level=None)
    for name, value in run["pragmas"].items():
        db.execute(f"PRAGMA {name} = {value}")
    db.execute("BEGIN IMMEDIATE")
    for sql in run["schema"]:
        db.execute(sql)
    db.execute("COMMIT")

    blobs = []
    connection = http.client.HTTPConnection(url.hostname, url.port)
    for target, body in requests:
        connection.request("POST", target, body, headers)
        response = connection.getresponse()
        answer = response.read()
        if response.status != 200:
            raise SystemExit(f"embedding request failed: {response.status}")
        for vector in json.loads(answer)["embeddings"]:
            blobs.append(struct.pack(f"<{len(vector)}f", *vector))
    connection.close()
    if len(blobs) != len(chunks):
        raise SystemExit(f"{len(blobs)} vectors for {len(chunks)} chunks")

    db.execute("BEGIN IMMEDIATE")
    db.executemany(
        "DELETE FROM chunks WHERE source_path = ?", [(s[0],) for s in status]
    )
    db.executemany(
        "INSERT INTO chunks (id, collection, source_path, chunk_index, content, "
        "metadata_json, embedding, dimensions) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        [(c[0], c[1], c[2], c[3], c[4], c[5], b, c[6]) for c, b in zip(chunks, blobs)],
    )
    db.executemany(
        "INSERT OR REPLACE INTO index_status (source_path, collection, content_hash, "
        "embedding_model, indexed_at, chunk_count) VALUES (?, ?, ?, ?, ?, ?)",
        status,
    )
    db.execute("COMMIT")
    db.close()
    print(time.perf_counter() - start)


main()
