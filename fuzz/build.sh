#!/usr/bin/env bash
# Builds the fuzz targets with clang-14's libFuzzer, AddressSanitizer and
# UBSan into build/fuzz. Not part of the normal build or of scripts/test.
#   fuzz/build.sh && build/fuzz/dbf_table_fuzz -max_total_time=60 build/fuzz/corpus
#   build/fuzz/lan_packet_fuzz -max_total_time=60 build/fuzz/lan_corpus fuzz/seeds/lan
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$ROOT/build/fuzz"
mkdir -p "$OUT/corpus"
CXX="${CXX:-clang++-14}"
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$ROOT" -I"$ROOT/client" \
    "$ROOT/fuzz/dbf_table_fuzz.cpp" \
    "$ROOT/client/parser/dbf/DbfTable.cpp" \
    "$ROOT/client/shared/TextConv.cpp" \
    "$ROOT/platform/Utf8.cpp" \
    -o "$OUT/dbf_table_fuzz"
echo "built $OUT/dbf_table_fuzz"

# The LAN packet parser: heads, records, id lists, counts and table rows.
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -DMSGPACK_DEFAULT_API_VERSION=3 \
    -I"$ROOT" -I"$ROOT/client" \
    "$ROOT/fuzz/lan_packet_fuzz.cpp" \
    "$ROOT/client/cs/KVNetProtocol.cpp" \
    "$ROOT/client/cs/KVNetDBTableRow.cpp" \
    "$ROOT/client/shared/TypedValue.cpp" \
    "$ROOT/client/shared/TextConv.cpp" \
    "$ROOT/platform/Utf8.cpp" \
    -o "$OUT/lan_packet_fuzz"
mkdir -p "$OUT/lan_corpus"
echo "built $OUT/lan_packet_fuzz"
