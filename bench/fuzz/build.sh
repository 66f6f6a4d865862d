#!/bin/sh
# Builds the push-frame fuzzer (libFuzzer + ASan + UBSan) and its seed writer
# straight from the sources; not part of the normal build. Usage:
#   bench/fuzz/build.sh [outdir]
#   outdir/push_frame_seeds corpus/ && outdir/push_frame_fuzz -max_total_time=600 corpus/
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"
includes="-I$root/core/include -I$root/live-collector/include"
wire="$root/core/src/wire/wire_reader.cpp $root/core/src/wire/wire_table.cpp $root/core/src/wire/wire_encoder.cpp $root/core/src/wire/gzip.cpp"
records="$root/live-collector/src/webcast_records.cpp $root/live-collector/src/douyin_image_records.cpp \
  $root/live-collector/src/douyin_user_records.cpp $root/live-collector/src/douyin_records.cpp \
  $root/live-collector/src/message_batch.cpp $root/live-collector/src/push_frame.cpp"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined $includes \
  "$here/push_frame_fuzz.cpp" $wire $records -ldeflate -o "$out/push_frame_fuzz"
clang++ -std=c++20 -O1 $includes "$here/seed_corpus.cpp" $wire -ldeflate -o "$out/push_frame_seeds"
