#!/usr/bin/env bash
# Installs the programs as a user would, with `cmake --install` and from the
# .deb that cpack makes, and runs the installed copies.
#   test_package.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=${1:?usage: test_package.sh SOURCE_DIR BUILD_DIR}
build=$(cd "${2:?usage: test_package.sh SOURCE_DIR BUILD_DIR}" && pwd -P)
scratch=$(mktemp -d /tmp/package-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
check() {  # check WHAT COMMAND...: runs COMMAND, counts a failure if it fails
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# libpulse must find no server: the route is then "unknown".
noServer=("$source/tests/harness/without-audio-server" "$scratch/none")

# ROOT/BINDIR holds both programs, and they behave as the build's own.
checkInstalled() {
    local bin=$1 out status
    check "$bin/oskelt and $bin/pindrel are executables" test -x "$bin/oskelt" -a -x "$bin/pindrel"
    status=0
    out=$("$bin/oskelt" --help 2>"$scratch/err") || status=$?
    check "oskelt --help prints the usage line, status 0" \
        test "$status:$out:$(cat "$scratch/err")" = "0:用法: oskelt [--rate 16000] [--channels 1]:"
    status=0
    out=$("${noServer[@]}" "$bin/pindrel" --route 2>"$scratch/err") || status=$?
    check "pindrel --route without a server prints unknown, status 0" \
        test "$status:$out:$(cat "$scratch/err")" = "0:unknown:"
}

cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log"
checkInstalled "$scratch/prefix/bin"
check "the parent guide is installed" test -s "$scratch/prefix/share/doc/oskelt-pindrel/parent-guide.md"

cpack -G DEB -B "$scratch/deb" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; exit 1; }
debs=("$scratch"/deb/*.deb)
check "cpack made one .deb" test "${#debs[@]}" -eq 1 -a -f "${debs[0]}"
deb=${debs[0]}
field() { dpkg-deb -f "$deb" "$1"; }
check "package name" test "$(field Package)" = oskelt-pindrel
check "maintainer" test -n "$(field Maintainer)"
check "description" test -n "$(field Description)"
check "depends on libpulse0" grep -q 'libpulse0' <<<"$(field Depends)"
check "installs into /usr/bin" grep -q '\./usr/bin/oskelt$' <<<"$(dpkg-deb -c "$deb")"

dpkg -x "$deb" "$scratch/root"
checkInstalled "$scratch/root/usr/bin"

echo "$(basename "$deb"): Depends: $(field Depends)"
((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
