#!/usr/bin/env bash
# Runs scripts/demo as CI would on a machine with no audio server of its own:
# it must start its private one, capture, leave WAV files and pictures that
# hold what it played, and stop the server again.
#   test_demo.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=${1:?usage: test_demo.sh SOURCE_DIR BUILD_DIR}
build=${2:?usage: test_demo.sh SOURCE_DIR BUILD_DIR}
scratch=$(mktemp -d /tmp/demo-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
check() {
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

status=0
"$source/tests/harness/without-audio-server" "$scratch/none" \
    "$source/scripts/demo" --output "$scratch/out" --seconds 3 --rate 22050 --build-dir "$build" \
    >"$scratch/demo.log" 2>&1 </dev/null || status=$?
cat "$scratch/demo.log"
check "the demo ends with status 0" test "$status" -eq 0
check "it found no server and started its own" grep -q '^started a private .* server in ' "$scratch/demo.log"

serverDir=$(sed -n 's/^started a private .* server in \(.*\) (stopped at the end)$/\1/p' "$scratch/demo.log")
noServerProcessLeft() {
    [[ -n $serverDir && -z $("$source/scripts/private-audio-server" pids "$serverDir") ]]
}
check "the private server's directory is gone afterwards" test -n "$serverDir" -a ! -e "$serverDir"
check "no process of the private server is left" noServerProcessLeft

u32() { od -A n -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
u16() { od -A n -t u2 -j "$2" -N 2 "$1" | tr -d ' '; }
tag() { dd if="$1" bs=1 skip="$2" count=4 status=none; }

# NAME RATE HZ: the WAV's header describes s16le mono at RATE and the data
# that follows it; about three seconds; the picture is a real PNG.
checkCapture() {
    local name=$1 rate=$2 hz=$3 wav=$scratch/out/$1.wav png=$scratch/out/$1.png size dataBytes dominant
    size=$(stat -c %s "$wav" 2>/dev/null || echo 0)
    dataBytes=$(u32 "$wav" 40)
    check "$name.wav header: RIFF/WAVE/fmt/data tags" \
        test "$(tag "$wav" 0)$(tag "$wav" 8)$(tag "$wav" 12)$(tag "$wav" 36)" = "RIFFWAVEfmt data"
    check "$name.wav header: PCM, 1 channel, $rate Hz, 16 bits" \
        test "$(u32 "$wav" 16) $(u16 "$wav" 20) $(u16 "$wav" 22) $(u32 "$wav" 24) $(u32 "$wav" 28) $(u16 "$wav" 32) $(u16 "$wav" 34)" \
        = "16 1 1 $rate $((rate * 2)) 2 16"
    check "$name.wav sizes match the file" test "$(u32 "$wav" 4)" -eq $((size - 8)) -a "$dataBytes" -eq $((size - 44))
    check "$name.wav holds 2.5 to 6 s" test "$dataBytes" -ge $((rate * 5)) -a "$dataBytes" -le $((rate * 12))
    check "$name.png starts with the PNG signature" \
        test "$(od -A n -t x1 -N 8 "$png" | tr -d ' \n')" = 89504e470d0a1a0a
    check "$name.png is a 1000-pixel-wide picture of some size" \
        test "$(tag "$png" 12)" = IHDR -a "$(od -A n -t u1 -j 16 -N 4 "$png" | tr -s ' ')" = " 0 0 3 232" \
        -a "$(stat -c %s "$png")" -gt 20000
    # Read back through libsndfile, the WAV file holds what the summary measured.
    check "$name.wav holds the audio of the summary" \
        test "$("$build/tools/pcm_report" "$wav" | sed 1d)" = \
        "$(sed -n "/^$name:/,/dominant/s/^  \(seconds\|rms\|peak\|dominant\) /\1 /p" "$scratch/out/summary.txt")"
    dominant=$(sed -n "/^$name:/,/files/s/^  dominant *\([0-9.]*\) Hz$/\1/p" "$scratch/out/summary.txt")
    check "$name heard the $hz Hz tone (dominant ${dominant:-none})" \
        awk -v f="${dominant:-0}" -v hz="$hz" 'BEGIN { exit !(f > hz - 5 && f < hz + 5) }'
}
checkCapture oskelt 22050 440
checkCapture pindrel 16000 1000

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
