#!/usr/bin/env bash
# Installs the programs as a user would, with `cmake --install` and from the
# .deb that cpack makes, and runs the installed copies; with --deb, the same
# checks of a .deb made elsewhere (a release's).
#   test_package.sh SOURCE_DIR BUILD_DIR
#   test_package.sh SOURCE_DIR --deb FILE
set -euo pipefail
usage="usage: test_package.sh SOURCE_DIR BUILD_DIR | SOURCE_DIR --deb FILE"
source=${1:?$usage}
given=
if [[ ${2:-} == --deb ]]; then
    given=$(realpath "${3:?$usage}")
else
    build=$(cd "${2:?$usage}" && pwd -P)
fi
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

if [[ -z $given ]]; then
    cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log"
    checkInstalled "$scratch/prefix/bin"
    check "the parent guide is installed" test -s "$scratch/prefix/share/doc/oskelt-pindrel/parent-guide.md"
fi

hasAll() {  # hasAll TEXT STRING...: every STRING occurs in TEXT
    local text=$1 string; shift
    for string in "$@"; do grep -qF -- "$string" <<<"$text" || return 1; done
}

# Each page is there, compressed, and man renders it without a warning,
# naming the program and its failed-write line.
checkPages() {
    local dir=$1 page text
    for page in oskelt pindrel; do
        check "$dir/$page.1.gz is installed" test -s "$dir/$page.1.gz"
        text=$(LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -E UTF-8 -l "$dir/$page.1.gz" 2>"$scratch/man.err") || true
        check "man renders $page(1) without a warning" test ! -s "$scratch/man.err"
        check "$page(1) has its name, exit statuses and failed-write line" \
            hasAll "$text" NAME "EXIT STATUS" "[$page] " 写入标准输出失败
    done
}
if [[ -n $given ]]; then
    deb=$given
else
    checkPages "$scratch/prefix/share/man/man1"
    cpack -G DEB -B "$scratch/deb" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
        { cat "$scratch/cpack.log"; exit 1; }
    debs=("$scratch"/deb/*.deb)
    check "cpack made one .deb" test "${#debs[@]}" -eq 1 -a -f "${debs[0]}"
    deb=${debs[0]}
fi
field() { dpkg-deb -f "$deb" "$1"; }
check "package name" test "$(field Package)" = oskelt-pindrel
check "maintainer" test -n "$(field Maintainer)"
check "description" test -n "$(field Description)"
# Either audio library serves alone: the package needs one of them, in one
# group of alternatives, and neither for itself.
check "depends on libpulse0 or libpipewire, as alternatives" \
    grep -Eq '(^|, )libpulse0 \(>= 14\) \| libpipewire-0\.3-0t64 \| libpipewire-0\.3-0(,|$)' <<<"$(field Depends)"
check "installs into /usr/bin" grep -q '\./usr/bin/oskelt$' <<<"$(dpkg-deb -c "$deb")"

dpkg -x "$deb" "$scratch/root"
checkInstalled "$scratch/root/usr/bin"
checkPages "$scratch/root/usr/share/man/man1"
check "the .deb carries the copyright and changelog" \
    test -s "$scratch/root/usr/share/doc/oskelt-pindrel/copyright" -a -s "$scratch/root/usr/share/doc/oskelt-pindrel/changelog.gz"

# lintian: no error and no warning (informational tags are listed, not failed).
if ! command -v lintian >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends lintian >"$scratch/apt.log" 2>&1 ||
        { cat "$scratch/apt.log"; echo "FAILED: lintian is missing and could not be installed"; exit 1; }
fi
lintian --tag-display-limit 0 --display-info "$deb" >"$scratch/lintian.log" 2>&1 || true
sed 's/^/  lintian: /' "$scratch/lintian.log"
check "lintian finds no error or warning" test -z "$(grep -E '^[EW]: ' "$scratch/lintian.log")"

echo "$(basename "$deb"): Depends: $(field Depends)"
((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
