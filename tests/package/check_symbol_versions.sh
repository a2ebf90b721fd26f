#!/usr/bin/env bash
# Fails unless each PROGRAM runs on glibc 2.31 and up with nothing else: no
# symbol of a newer glibc, no C++ runtime of the system (libstdc++ is inside
# the program), and no library needed but glibc's own (libc, libm, and on
# glibc 2.31 libdl and libpthread, which later releases folded into libc) and
# the dynamic loader. The audio libraries are opened at run time.
#   check_symbol_versions.sh PROGRAM...
set -euo pipefail
[[ $# -gt 0 ]] || { echo "usage: $0 PROGRAM..." >&2; exit 2; }
readonly newestGlibc=2.31
failures=0
for program in "$@"; do
    name=$(basename "$program")
    dynamic=$(objdump -T "$program") || { echo "FAILED: $program: objdump cannot read it"; failures=$((failures + 1)); continue; }
    headers=$(objdump -p "$program")
    newest=$(grep -o 'GLIBC_[0-9][0-9.]*' <<<"$dynamic" | sed 's/^GLIBC_//' | sort -uV | tail -n 1)
    tooNew=$(grep -o 'GLIBC_[0-9][0-9.]*' <<<"$dynamic" | sed 's/^GLIBC_//' | sort -uV |
        awk -v max="$newestGlibc" '{ split($0, v, "."); split(max, m, "."); if (v[1] > m[1] || (v[1] == m[1] && v[2] + 0 > m[2] + 0)) print "GLIBC_" $0 }' | tr '\n' ' ')
    cxx=$({ grep -oE '(GLIBCXX|CXXABI)_[0-9.]+' <<<"$dynamic" || true; } | sort -u | tr '\n' ' ')
    needed=$(awk '$1 == "NEEDED" { print $2 }' <<<"$headers")
    strangers=$(grep -vxE 'libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|ld-linux-(x86-64|aarch64)\.so\.[12]' <<<"$needed" | tr '\n' ' ' || true)
    if [[ -z $newest ]]; then
        echo "FAILED: $name: no glibc symbol version at all (not a dynamic program of glibc?)"; failures=$((failures + 1))
    elif [[ -n $tooNew ]]; then
        echo "FAILED: $name: needs ${tooNew% } (newer than GLIBC_$newestGlibc)"; failures=$((failures + 1))
    elif [[ -n $cxx ]]; then
        echo "FAILED: $name: needs the system's C++ runtime: ${cxx% }"; failures=$((failures + 1))
    elif [[ -n $strangers ]]; then
        echo "FAILED: $name: needs ${strangers% }"; failures=$((failures + 1))
    else
        echo "ok: $name needs GLIBC_$newest at most, and only $(tr '\n' ' ' <<<"$needed")"
    fi
done
((failures == 0))
