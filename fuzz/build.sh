#!/usr/bin/env bash
# Builds the fuzz targets with clang-14's libFuzzer, AddressSanitizer and
# UBSan into build/fuzz. scripts/test builds them and runs each briefly.
#   fuzz/build.sh && build/fuzz/dbf_table_fuzz -max_total_time=60 build/fuzz/corpus fuzz/seeds/dbf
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
    "$ROOT/client/shared/DateTime.cpp" \
    "$ROOT/client/shared/TextTokenizer.cpp" \
    "$ROOT/client/shared/TextConv.cpp" \
    "$ROOT/platform/Utf8.cpp" \
    "$ROOT/platform/VectorLevel.cpp" \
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
    "$ROOT/platform/VectorLevel.cpp" \
    -o "$OUT/lan_packet_fuzz"
mkdir -p "$OUT/lan_corpus"
echo "built $OUT/lan_packet_fuzz"

# The portal's answers: the JSON reader, then the converter over the
# program's schemes into an in-memory database.
# shellcheck disable=SC2046
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -DKV_SOURCE_DIR="\"$ROOT\"" -fsanitize-ignorelist="$ROOT/fuzz/ubsan_ignore.txt" -Wno-ambiguous-reversed-operator -DSQLITE_HAS_CODEC -DRAPIDJSON_HAS_STDSTRING=1 \
    -DELPP_THREAD_SAFE -DELPP_NO_DEFAULT_LOG_FILE -DELPP_NO_CHECK_MACROS -DELPP_STL_LOGGING \
    -I"$ROOT" -I"$ROOT/client" -I"$ROOT/client/SQLiteCpp/include" $(pkg-config --cflags sqlcipher) \
    "$ROOT/fuzz/json_answer_fuzz.cpp" \
    "$ROOT/client/rest/JsonToSQLiteConverter.cpp" \
    "$ROOT/client/rest/JsonToSQLiteAnswer.cpp" \
    "$ROOT/client/rest/JsonToSQLiteScratch.cpp" \
    "$ROOT/client/rest/JsonToSQLiteValues.cpp" \
    "$ROOT"/client/SQLiteCpp/src/*.cpp \
    "$ROOT/client/Logger.cpp" \
    "$ROOT/client/KVVariables.cpp" \
    /usr/include/easylogging++.cc \
    "$ROOT/platform/elpp/LogStorage.cpp" \
    "$ROOT/client/shared/Base64.cpp" \
    "$ROOT/client/shared/HighResTimer.cpp" \
    "$ROOT/client/shared/TextTokenizer.cpp" \
    "$ROOT/client/shared/FilePathSplitter.cpp" \
    "$ROOT/client/shared/FileReplacement.cpp" \
    "$ROOT/client/shared/ExactIo.cpp" \
    "$ROOT/client/shared/UpdateFileNames.cpp" \
    "$ROOT/client/shared/PrivateFiles.cpp" \
    "$ROOT/platform/Guid.cpp" \
    "$ROOT/client/shared/DateTime.cpp" \
    "$ROOT/client/shared/JsonXmlHelpers.cpp" \
    "$ROOT/client/shared/TextConv.cpp" \
    "$ROOT/client/shared/TypedValue.cpp" \
    "$ROOT/platform/SecureMemory.cpp" \
    "$ROOT/platform/Utf8.cpp" \
    "$ROOT/platform/VectorLevel.cpp" \
    $(pkg-config --libs sqlcipher) -lpugixml \
    -o "$OUT/json_answer_fuzz"
mkdir -p "$OUT/json_corpus"
echo "built $OUT/json_answer_fuzz"
