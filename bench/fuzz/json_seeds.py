#!/usr/bin/env python3
"""Writes the seed corpus of json_reader_fuzz from the JSON the tests use.

Usage: bench/fuzz/json_seeds.py [--depfile FILE --stamp FILE] OUTDIR

Every raw string literal of the model, command and collector tests that
parses as JSON, every step payload of the engine scenarios and the golden
snapshots become documents; each document is written once per reader
selector (the entries of the target's reader table and the extractor after
them), so every reader starts from every shape. The last selector, the
profile page's state extractor, also gets a page around each document.
Every reader also gets documents nested 100,000 levels deep (arrays, and
objects of one key), well past the depth at which a recursive copy, write
or comparison of a value overflows a thread's stack.

OUTDIR is emptied first, so seeds of documents no test holds any more do
not linger. With --depfile the files read are listed for the build, which
writes the corpus again when one of them changes, and --stamp is touched
when the corpus is complete.
"""

import argparse

import hashlib
import json
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
TEST_SOURCES = [
    "runtime-engine/tests/model",
    "runtime-engine/tests/engine",
    "src/commands/tests",
    "src/live/tests",
    "src/app/tests",
    "src/app_context/tests",
    "live-collector/tests",
]
LITERAL = re.compile(r'R"\((.*?)\)"', re.S)
DEPTH = 100_000
DEEP = [
    "[" * DEPTH + "]" * DEPTH,
    '{"a":' * DEPTH + "1" + "}" * DEPTH,
]
PAGE = '<html><script id="__UNIVERSAL_DATA_FOR_REHYDRATION__" type="application/json">{}</script></html>'


def documents(read):
    docs = []
    # The folders too: a test file added to one changes its time.
    for folder in TEST_SOURCES:
        read.append(ROOT / folder)
        for source in sorted((ROOT / folder).glob("*.cpp")):
            read.append(source)
            for text in LITERAL.findall(source.read_text(encoding="utf-8")):
                try:
                    json.loads(text)
                except ValueError:
                    continue
                docs.append(text)
    read.append(ROOT / "runtime-engine/tests/engine/scenarios")
    for scenario in sorted((ROOT / "runtime-engine/tests/engine/scenarios").glob("*.json")):
        read.append(scenario)
        for step in json.loads(scenario.read_text(encoding="utf-8")).get("steps", []):
            if "payload" in step:
                docs.append(json.dumps(step["payload"], ensure_ascii=False))
    read.append(ROOT / "runtime-engine/tests/model/golden")
    for golden in sorted((ROOT / "runtime-engine/tests/model/golden").glob("*.json")):
        read.append(golden)
        docs.append(golden.read_text(encoding="utf-8"))
    return list(dict.fromkeys(docs))


def main():
    args = argparse.ArgumentParser()
    args.add_argument("--depfile", type=pathlib.Path)
    args.add_argument("--stamp", type=pathlib.Path)
    args.add_argument("outdir", type=pathlib.Path)
    args = args.parse_args()
    out = args.outdir
    target_source = ROOT / "bench/fuzz/json_reader_fuzz.cpp"
    read = [target_source]
    target = target_source.read_text(encoding="utf-8")
    readers = target.count("\n    [](const Json& v)") + 1
    out.mkdir(parents=True, exist_ok=True)
    for old in out.iterdir():
        old.unlink()
    docs = documents(read)
    pages = [PAGE.format(doc) for doc in docs]
    for selector in range(readers):
        for doc in docs + DEEP + (pages if selector == readers - 1 else []):
            data = bytes([selector]) + doc.encode("utf-8")
            (out / hashlib.sha1(data).hexdigest()).write_bytes(data)
    if args.depfile:
        # Make's rule syntax, which Ninja reads too; spaces are escaped.
        deps = " ".join(str(p).replace(" ", "\\ ") for p in read + [pathlib.Path(__file__).resolve()])
        args.depfile.write_text(f"{args.stamp}: {deps}\n", encoding="utf-8")
    if args.stamp:
        args.stamp.touch()
    print(f"{len(docs)} documents and {len(DEEP)} deep ones x {readers} readers")


if __name__ == "__main__":
    main()
