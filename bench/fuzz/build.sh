#!/bin/sh
# Builds the fuzzers (libFuzzer + ASan + UBSan) and their seed writer straight
# from the sources; not part of the normal build. Usage:
#   bench/fuzz/build.sh [outdir [target...]]   (all targets unless named)
#   outdir/fuzz_seeds frames/ bodies/ && bench/fuzz/json_seeds.py json/
#   outdir/push_frame_fuzz -max_total_time=600 frames/
#   outdir/message_body_fuzz -max_total_time=600 bodies/
#   outdir/json_reader_fuzz -max_total_time=600 json/
# Targets: push_frame_fuzz (push frames, batches, shared records),
# message_body_fuzz (every message body of both platforms), json_reader_fuzz
# (the JSON record readers of the engine's model and of the commands).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build-fuzz}
[ $# -gt 0 ] && shift
targets=${*:-"push_frame_fuzz message_body_fuzz fuzz_seeds json_reader_fuzz"}
wanted() { case " $targets " in *" $1 "*) return 0 ;; esac; return 1; }
mkdir -p "$out"
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
includes="-I$root/core/include -I$root/live-collector/include"
wire="$root/core/src/wire/wire_reader.cpp $root/core/src/wire/wire_table.cpp $root/core/src/wire/wire_encoder.cpp $root/core/src/wire/gzip.cpp"
records="$root/live-collector/src/webcast_records.cpp $root/live-collector/src/douyin_image_records.cpp \
  $root/live-collector/src/douyin_user_records.cpp $root/live-collector/src/douyin_records.cpp"
frames="$root/live-collector/src/message_batch.cpp $root/live-collector/src/push_frame.cpp"
bodies="$root/live-collector/src/live_message_records.cpp"

if wanted push_frame_fuzz; then
  clang++ $flags $includes "$here/push_frame_fuzz.cpp" $wire $records $frames -ldeflate -o "$out/push_frame_fuzz"
fi
if wanted message_body_fuzz; then
  clang++ $flags $includes "$here/message_body_fuzz.cpp" $wire $records $bodies -ldeflate -o "$out/message_body_fuzz"
fi
if wanted fuzz_seeds; then
  clang++ -std=c++20 -O1 $includes "$here/seed_corpus.cpp" $wire -ldeflate -o "$out/fuzz_seeds"
fi
wanted json_reader_fuzz || exit 0

# The JSON readers sit in the commands' and services' sources beside code that
# needs the whole application; each source is compiled on its own and the
# linker drops every section the fuzzer does not reach, so only the readers
# and what they call are linked. The function-type check is off for these:
# clang 14 cannot emit it for coroutines.
app_includes="-I$root/src -I$root/core/include -I$root/runtime-engine/include -I$root/live-collector/include \
  -I$root/widget-server/include -I$root/shell/include"
json_sources="$here/json_reader_fuzz.cpp $root/core/src/json/json_record.cpp $root/core/src/json/loose_numbers.cpp \
  $(ls "$root"/runtime-engine/src/model/*.cpp) \
  $root/src/app/files.cpp $root/src/app/base64.cpp $root/src/live/live_ws_service.cpp \
  $root/src/commands/runtime.cpp $root/src/commands/live_ws.cpp $root/src/commands/tiktok_live.cpp \
  $root/src/commands/tiktok_live_user_data.cpp \
  $root/live-collector/src/live_user_data.cpp $root/live-collector/src/tiktok_room.cpp \
  $root/live-collector/src/gift_catalogue.cpp $root/live-collector/src/collector_events.cpp"
objs="$out/json-objs"
mkdir -p "$objs"
json_objects=""
stale=""
for source in $json_sources; do
  object="$objs/$(echo "${source#$root/}" | tr / _).o"
  if [ ! -f "$object" ] || [ "$source" -nt "$object" ]; then stale="$stale $source $object"; fi
  json_objects="$json_objects $object"
done
# FUZZ_JOBS compilers at a time (3 unless set); each argument pair is a source and its object.
if [ -n "$stale" ]; then
  printf '%s\n' $stale | xargs -n 2 -P "${FUZZ_JOBS:-3}" sh -c 'clang++ -std=c++20 -O1 -g \
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -ffunction-sections -fdata-sections \
    -DBOOST_ASIO_NO_DEPRECATED '"$app_includes"' -c "$0" -o "$1"'
fi
# The commands' coroutines and the HTTP lookups keep references to the rest of
# the application even after the linker dropped what it could; each symbol
# still missing gets a stub that traps, so a reader that ever reached one
# would stop the fuzzer at once instead of linking in the application.
link="clang++ -fuse-ld=lld -fsanitize=fuzzer,address,undefined -Wl,--gc-sections -Wl,--no-export-dynamic"
$link -Wl,--error-limit=0 -Wl,--no-demangle $json_objects -lboost_url -lfmt -o "$out/json_reader_fuzz" 2>&1 |
  sed -n 's/^ld.lld: error: undefined symbol: //p' | sort -u |
  while read -r symbol; do printf '.globl %s\n.type %s,@function\n%s:\n  ud2\n' "$symbol" "$symbol" "$symbol"; done \
  > "$objs/stubs.s"
clang -c "$objs/stubs.s" -o "$objs/stubs.o"
$link $json_objects "$objs/stubs.o" -lboost_url -lfmt -o "$out/json_reader_fuzz"
