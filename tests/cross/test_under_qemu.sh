#!/usr/bin/env bash
# The arm64 programs under qemu-user against private servers of this machine,
# over their sockets: on PulseAudio (the pulse back end) and on PipeWire with
# its own back end, `pindrel --list` and `--route` print what this machine's
# own build prints there, and oskelt and pindrel each capture a tone played
# into their source, at 16 kHz mono, at its frequency.
#   test_under_qemu.sh SYSROOT ARM64_BUILD_DIR NATIVE_BUILD_DIR
# SYSROOT holds the arm64 loader and libraries (libpulse0, libpipewire and its
# modules) in Debian's multiarch places.
set -euo pipefail
usage="usage: test_under_qemu.sh SYSROOT ARM64_BUILD_DIR NATIVE_BUILD_DIR"
sysroot=${1:?$usage} arm=${2:?$usage} native=${3:?$usage}
here=$(cd "$(dirname "$0")/../.." && pwd)
command -v qemu-aarch64-static >/dev/null || { echo "FAILED: qemu-aarch64-static is not installed"; exit 1; }
scratch=$(mktemp -d /tmp/arm64-test.XXXXXX)
server=
cleanup() {
    [[ -z $server ]] || "$here/scripts/private-audio-server" stop "$server" >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
check() {  # check WHAT COMMAND...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
arm64() { qemu-aarch64-static -L "$sysroot" "$@"; }
# STATUS:STDOUT:STDERR of a run, for comparing two builds' answers.
answer() { local out status=0; out=$("$@" 2>"$scratch/err") || status=$?; echo "$status:$out:$(cat "$scratch/err")"; }

# The dominant frequency (Hz) of raw 16 kHz mono s16le PCM, by sox.
frequency() {
    sox -t raw -r 16000 -e signed -b 16 -c 1 "$1" -n stat 2>&1 | awk '/Rough +frequency/ { print $3 }'
}
near() { awk -v a="$1" -v b="$2" -v tol="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a != "" && d <= tol) }'; }

# PROGRAM SINK HZ WHAT: plays HZ into SINK and captures 3 s with PROGRAM under qemu.
captureTone() {
    local program=$1 sink=$2 hz=$3 what=$4 player capture bytes got
    local raw=$scratch/$program.raw
    sox -n -t raw -r 48000 -e signed -b 16 -c 2 - synth 30 sine "$hz" vol 0.5 2>/dev/null |
        pacat --playback --raw --rate=48000 --channels=2 --format=s16le --device="$sink" &
    player=$!
    sleep 0.5
    # exec: the pid is qemu's own, which passes SIGTERM on to the program.
    (exec qemu-aarch64-static -L "$sysroot" "$arm/$program/$program" >"$raw" 2>"$scratch/$program.err") &
    capture=$!
    sleep 4
    kill -TERM "$capture" 2>/dev/null || true
    local status=0
    wait "$capture" || status=$?
    kill "$player" 2>/dev/null || true
    wait "$player" 2>/dev/null || true
    bytes=$(stat -c %s "$raw")
    check "$what: $program ends on SIGTERM with status 0 ($(tr '\n' ' ' <"$scratch/$program.err"))" test "$status" -eq 0
    # At least 2 s of the 4 at 16 kHz, 2 bytes a sample (qemu starts slowly).
    check "$what: $program wrote $bytes bytes, at least 2 s of 16 kHz mono" test "$bytes" -ge 64000
    got=$(frequency "$raw")
    check "$what: $program heard ${got:-nothing} Hz of the $hz Hz tone" near "${got:-}" "$hz" 15
}

for kind in pulseaudio pipewire; do
    server=$scratch/server-$kind
    mkdir -p "$server"
    "$here/scripts/private-audio-server" start "$server" "$kind" >"$scratch/start.log" 2>&1 ||
        { cat "$scratch/start.log"; echo "FAILED: the $kind server did not start"; exit 1; }
    (
        # shellcheck disable=SC1091
        . "$server/env"
        path=pulse what="pulse back end on $kind"
        if [[ $kind == pipewire ]]; then path=pipewire what="PipeWire's own back end"; fi
        export OSKELT_PINDREL_AUDIO_PATH=$path
        for args in --list --route; do
            mine=$(answer arm64 "$arm/pindrel/pindrel" "$args")
            theirs=$(answer "$native/pindrel/pindrel" "$args")
            check "$what: arm64 pindrel $args answers as this machine's build: ${mine//$'\n'/ | }" test "$mine" = "$theirs"
        done
        check "$what: the list names the virtual microphone" grep -q $'\tvirtual_mic' <<<"$(arm64 "$arm/pindrel/pindrel" --list)"
        captureTone oskelt sandbox_out 440 "$what"
        captureTone pindrel mic_feed 1000 "$what"
        exit $failures
    ) || failures=$((failures + $?))
    "$here/scripts/private-audio-server" stop "$server" >/dev/null 2>&1 || true
    server=
done
((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "arm64 under qemu: all checks passed"
