# shellcheck shell=bash
# Shared by scripts/run and scripts/test: installs what is missing, builds,
# times the steps and ends the output with a verdict.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

ensure_packages() {
    local missing=()
    local pkg
    while read -r pkg; do
        [[ -z "$pkg" || "$pkg" == \#* ]] && continue
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done < "$ROOT/scripts/packages.txt"
    if ((${#missing[@]} == 0)); then
        return 0
    fi
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    if [[ "$(id -u)" != 0 ]]; then
        sudo=(sudo -n)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q </dev/null
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}

# configure_and_build <build dir> <cmake args...>
configure_and_build() {
    local dir="$1"
    shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
    cmake --build "$dir"
}

# format_duration <seconds>: "42 s" or "3 min 05 s".
format_duration() {
    local seconds="$1"
    if ((seconds >= 60)); then
        printf '%d min %02d s' $((seconds / 60)) $((seconds % 60))
    else
        printf '%d s' "$seconds"
    fi
}

# Steps and the verdict. run_step <name> <command...> runs one step of the
# script and prints how long it took; a failing step ends the script (set -e)
# with the step's name still in KV_STEP. finish_with_verdict, the scripts'
# EXIT trap, then ends the output with one line: every step passed, with
# their times, or which step failed and what passed before it. The exit code
# stays the script's.
KV_STEP=""
# shellcheck disable=SC2034  # read by a script's failure_detail
KV_STEP_STARTED=0
KV_STEPS_PASSED=()

run_step() {
    local name="$1"
    shift
    KV_STEP="$name"
    # shellcheck disable=SC2034
    KV_STEP_STARTED="$(date +%s)"
    local start="$SECONDS" took
    "$@"
    took="$(format_duration $((SECONDS - start)))"
    echo "== $name: $took"
    KV_STEPS_PASSED+=("$name ($took)")
    KV_STEP=""
}

# finish_with_verdict <exit code> <script name> [<note on success>]
# A function failure_detail, when the script defines one, adds to the line
# of a failure (it sees KV_STEP and KV_STEP_STARTED).
finish_with_verdict() {
    local code="$1" script="$2" note="${3:-}"
    local passed="nothing" detail=""
    if ((${#KV_STEPS_PASSED[@]} > 0)); then
        passed="$(printf '%s, ' "${KV_STEPS_PASSED[@]}")"
        passed="${passed%, }"
    fi
    echo
    if ((code == 0)); then
        echo "== $script: everything passed: $passed${note:+; $note}"
    else
        if declare -F failure_detail >/dev/null; then
            detail="$(failure_detail 2>/dev/null || true)"
        fi
        echo "== $script: FAILED in ${KV_STEP:-its set-up} (exit code $code)${detail:+: $detail}; passed before it: $passed"
    fi
    exit "$code"
}

# run_demo_exchange <bin folder>
# Starts the demo portal, prepares a demo installation in a new temporary
# folder (kv_demo_setup), runs "kolvane -imp" against the portal and shows
# what came down and went up. Returns kolvane's exit code.
run_demo_exchange() {
    local bin="$1"
    local demo
    demo="$(mktemp -d "${TMPDIR:-/tmp}/kolvane-demo.XXXXXX")"
    mkdir -p "$demo/portal"
    # The file exists before the portal starts: the wait below reads it at
    # once, and a read of a missing file would end the script (set -e).
    : >"$demo/portal.txt"
    "$bin/kv_fake_portal" "$demo/portal" >>"$demo/portal.txt" 2>&1 &
    local portal_pid=$!
    # shellcheck disable=SC2064
    trap "kill $portal_pid 2>/dev/null; wait $portal_pid 2>/dev/null || true" EXIT

    local url="" ca="" i alive=1 status=0
    for ((i = 0; i < 300; i++)); do
        # Whether it still runs is asked before its lines are read, so that
        # lines it wrote just before it ended are read all the same.
        kill -0 "$portal_pid" 2>/dev/null || alive=0
        url="$(sed -n 's/^URL: //p' "$demo/portal.txt")"
        ca="$(sed -n 's/^CA: //p' "$demo/portal.txt")"
        [[ -n "$url" && -n "$ca" ]] && break
        ((alive)) || break
        sleep 0.1
    done
    # A portal that ended (before or right after naming its address) serves
    # nothing: say so with what it printed, and with its exit code.
    if ((alive)) && ! kill -0 "$portal_pid" 2>/dev/null; then
        alive=0
    fi
    if ((!alive)); then
        wait "$portal_pid" 2>/dev/null || status=$?
        trap - EXIT
        cat "$demo/portal.txt" >&2
        echo "The demo portal ended (exit code $status) before the exchange." >&2
        return 1
    fi
    if [[ -z "$url" || -z "$ca" ]]; then
        cat "$demo/portal.txt" >&2
        echo "The demo portal did not report its address." >&2
        return 1
    fi
    echo
    echo "== Demo portal: $url (CA $ca)"
    sed -n 's/^Update service: /   Update service: /p' "$demo/portal.txt"
    echo
    echo "== Demo installation"
    "$bin/kv_demo_setup" "$demo" "$url" "$ca"

    echo
    echo "== kolvane -imp"
    local code=0
    (cd "$demo" && "$demo/program/kolvane" -imp) || code=$?

    # The portal says what it received when it stops.
    kill "$portal_pid" 2>/dev/null || true
    wait "$portal_pid" 2>/dev/null || true
    trap - EXIT

    local log
    log="$(ls -1 "$demo"/data/Log/KolvaneNew/Kolvane-*.log 2>/dev/null | tail -n 1 || true)"
    echo
    echo "== Downloaded"
    "$bin/kv_demo_setup" --report "$demo" || true
    echo
    echo "== Log: $log"
    if [[ -n "$log" ]]; then
        grep -E "Program update:|Refresh:|Выгрузка начало|выгружено|Сервер загрузил строк|Upload:|ERROR|WARNING" "$log" \
            | cut -c 1-200 || true
    fi
    echo
    echo "== The demo portal received"
    sed -n '/^Log-ins: /,$p' "$demo/portal.txt"
    echo
    echo "== kolvane -imp ended with exit code $code (0: update check, refresh and every upload succeeded)"
    echo "   Demo folder (program, data, exports): $demo"
    return "$code"
}

# run_fuzz_targets
# Builds the libFuzzer targets (fuzz/build.sh, clang-14) and runs each for a
# short bounded time on its seeds, so they keep building and keep holding;
# then the generated line-end files of the parser tests with a free seed.
# The corpus they grow goes to a temporary folder.
run_fuzz_targets() {
    local seconds="${KV_FUZZ_SECONDS:-20}"
    "$ROOT/fuzz/build.sh"
    local out="$ROOT/build/fuzz" corpus
    corpus="$(mktemp -d "${TMPDIR:-/tmp}/kv-fuzz.XXXXXX")"
    # shellcheck disable=SC2064
    trap "rm -rf '$corpus'" RETURN
    echo "== Fuzzing each target for $seconds s"
    local target seeds code
    for target in dbf_table_fuzz:dbf lan_packet_fuzz:lan json_answer_fuzz:json; do
        seeds="${target#*:}"
        target="${target%%:*}"
        mkdir -p "$corpus/$target"
        # libFuzzer's progress lines go to a file; a finding prints its end.
        code=0
        (cd "$corpus" && "$out/$target" -max_total_time="$seconds" -print_final_stats=1 \
            "$corpus/$target" "$ROOT/fuzz/seeds/$seeds") >"$corpus/$target.log" 2>&1 || code=$?
        if ((code != 0)); then
            tail -n 80 "$corpus/$target.log"
            echo "$target: the fuzzer found a fault (exit code $code)" >&2
            return 1
        fi
        echo "$target: $(grep -E '^Done [0-9]+ runs' "$corpus/$target.log" | tail -n 1)"
    done
    # The generated delimited-text files of mixed line ends, with a seed of
    # their own each run (KV_CSV_LINE_END_SEED repeats one); the test suite
    # runs them with a fixed seed.
    local tests="${BUILD:-$ROOT/build/test}/bin/test_parser"
    local seed="${KV_CSV_LINE_END_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}"
    code=0
    KV_CSV_LINE_END_SEED="$seed" "$tests" \
        --gtest_filter='ParserCSVFile.GeneratedFilesOfMixedLineEnds*' >"$corpus/line_ends.log" 2>&1 || code=$?
    if ((code != 0)); then
        tail -n 80 "$corpus/line_ends.log"
        echo "generated line-end files: seed $seed failed (exit code $code)" >&2
        return 1
    fi
    echo "generated line-end files: $(grep -E '^seed [0-9]+:' "$corpus/line_ends.log" | tail -n 1)"
}
