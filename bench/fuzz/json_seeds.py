#!/usr/bin/env python3
"""Writes the seed corpus of json_reader_fuzz from the JSON the tests use.

Usage: bench/fuzz/json_seeds.py OUTDIR

Every raw string literal of the model, command and collector tests that
parses as JSON, every step payload of the engine scenarios and the golden
snapshots become documents; each document is written once per reader
selector (the entries of the target's reader table and the extractor after
them), so every reader starts from every shape. The last selector, the
profile page's state extractor, also gets a page around each document.
"""

import hashlib
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
TEST_SOURCES = [
    "runtime-engine/tests/model",
    "runtime-engine/tests/engine",
    "src/commands/tests",
    "src/live/tests",
    "src/app/tests",
    "live-collector/tests",
]
LITERAL = re.compile(r'R"\((.*?)\)"', re.S)
PAGE = '<html><script id="__UNIVERSAL_DATA_FOR_REHYDRATION__" type="application/json">{}</script></html>'


def documents():
    docs = []
    for folder in TEST_SOURCES:
        for source in sorted((ROOT / folder).glob("*.cpp")):
            for text in LITERAL.findall(source.read_text(encoding="utf-8")):
                try:
                    json.loads(text)
                except ValueError:
                    continue
                docs.append(text)
    for scenario in sorted((ROOT / "runtime-engine/tests/engine/scenarios").glob("*.json")):
        for step in json.loads(scenario.read_text(encoding="utf-8")).get("steps", []):
            if "payload" in step:
                docs.append(json.dumps(step["payload"], ensure_ascii=False))
    for golden in sorted((ROOT / "runtime-engine/tests/model/golden").glob("*.json")):
        docs.append(golden.read_text(encoding="utf-8"))
    return list(dict.fromkeys(docs))


def main():
    out = pathlib.Path(sys.argv[1])
    target = (ROOT / "bench/fuzz/json_reader_fuzz.cpp").read_text(encoding="utf-8")
    readers = target.count("\n    [](const Json& v)") + 1
    out.mkdir(parents=True, exist_ok=True)
    docs = documents()
    pages = [PAGE.format(doc) for doc in docs]
    for selector in range(readers):
        for doc in docs + (pages if selector == readers - 1 else []):
            data = bytes([selector]) + doc.encode("utf-8")
            (out / hashlib.sha1(data).hexdigest()).write_bytes(data)
    print(f"{len(docs)} documents x {readers} readers")


if __name__ == "__main__":
    main()
