#!/usr/bin/env bash
# Packs the build as a .deb under umask 077 and checks what a distributor
# checks: the paths and modes in the package, its Depends, its times, and
# that a second build in another folder packs to the same bytes; installs
# that second build into a scratch prefix and checks that the program and
# its manual page work there.
# Usage: package_test.sh SOURCE_DIR BUILD_DIR WITH_READLINE(0|1) CMAKE_ARGS...
# CMAKE_ARGS configure the second build the way BUILD_DIR was configured.
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
readline=$3
shift 3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

# Depends is filled in by dpkg-shlibdeps; without it the package would be
# missing its dependencies, so the test is skipped, saying why.
if ! command -v dpkg-shlibdeps >/dev/null; then
    echo "SKIP: dpkg-shlibdeps not found (Debian: dpkg-dev): the package cannot name its Depends"
    exit 77
fi

# Packs the build in $2 into the folder $1, cpack's words in $1/cpack.log;
# prints the package's path.
pack() {
    mkdir -p "$1"
    (cd "$1" && umask 077 && cpack -G DEB --config "$2/CPackConfig.cmake" >cpack.log 2>&1) || {
        cat "$1/cpack.log" >&2
        return 1
    }
    ls "$1"/recgen_*.deb
}

# Without SOURCE_DATE_EPOCH, the times come from the last commit.
if epoch=$(git -C "$src" log -1 --format=%ct 2>/dev/null); then
    unset SOURCE_DATE_EPOCH
else
    epoch=1765540800
    export SOURCE_DATE_EPOCH=$epoch
fi
deb=$(pack "$scratch/a" "$build")

want="drwxr-xr-x ./usr/
drwxr-xr-x ./usr/bin/
-rwxr-xr-x ./usr/bin/recgen
drwxr-xr-x ./usr/share/
drwxr-xr-x ./usr/share/doc/
drwxr-xr-x ./usr/share/doc/recgen/
-rw-r--r-- ./usr/share/doc/recgen/changelog.gz
-rw-r--r-- ./usr/share/doc/recgen/copyright
drwxr-xr-x ./usr/share/man/
drwxr-xr-x ./usr/share/man/man1/
-rw-r--r-- ./usr/share/man/man1/recgen.1.gz"
got=$(dpkg-deb -c "$deb" | awk '{print $1, $6}')
[ "$got" = "$want" ] || fail "paths and modes in the package:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"

stamp=$(date -d "@$epoch" '+%Y-%m-%d %H:%M')
if dpkg-deb -c "$deb" | grep -v -F " $stamp " >&2; then fail "times other than the last commit's, $stamp"; fi

grep -q "placeholder maintainer or homepage" "$scratch/a/cpack.log" || fail "packing the placeholders gave no warning"

# The copyright file states the licence of the binary in the package.
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/recgen/copyright)
if [ "$readline" = 1 ]; then
    grep -q "distributed under the terms of the GPL version 3 or later" <<<"$copyright" ||
        fail "built with readline, yet the copyright file does not say the GPL applies"
else
    grep -q "under the Expat licence alone" <<<"$copyright" && ! grep -q "GPL" <<<"$copyright" ||
        fail "built without readline, yet the copyright file speaks of the GPL"
fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep -Eq '(^|, )libc6( |,|$)' <<<"$depends" || fail "Depends names no libc6"
if [ "$readline" = 1 ]; then
    # Debian 13 renamed the library's package for its 64-bit time_t.
    grep -Eq '(^|, )libreadline8(t64)?( |,|$)' <<<"$depends" || fail "Depends names no libreadline8"
elif grep -q readline <<<"$depends"; then
    fail "built without readline, yet Depends names it"
fi

cmake -S "$src" -B "$scratch/b/build" "$@" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$scratch/b/build" --target recgen docs >/dev/null
other=$(pack "$scratch/b/pack" "$scratch/b/build")
cmp "$deb" "$other" || fail "two builds in different folders packed different bytes"

# The second build, not the one under test, is installed, so that this test
# leaves that folder's install record alone and may run beside the install
# test.
cmake --install "$scratch/b/build" --prefix "$scratch/prefix" >/dev/null
# A file-size limit, so that a runaway run fails instead of filling the disk.
out=$(cd "$scratch" && ulimit -f 1024 && printf 'p.txt\n3\n' | PATH="$scratch/prefix/bin:$PATH" recgen)
[ "$out" = "Enter output file name: Enter number of records (1000): " ] || fail "installed recgen said: $out"
[ "$(grep -c $'\r$' "$scratch/p.txt")" = 3 ] || fail "installed recgen did not write 3 records"
MANPATH="$scratch/prefix/share/man" man -P cat recgen 2>/dev/null | grep -q "EXIT STATUS" ||
    fail "man recgen shows no page"
cmake --build "$scratch/b/build" --target uninstall >/dev/null
# The prefix was new, so uninstall removes it, folders and all.
[ ! -e "$scratch/prefix" ] || fail "uninstall left:"$'\n'"$(find "$scratch/prefix")"

# A distributor's maintainer and homepage reach every file that names one.
# The second build folder, packed already, is configured again with them:
# a configure that finds its compiler checks done takes a fraction of one
# from scratch.
c=$scratch/b/build
cmake -S "$src" -B "$c" -DRECGEN_MAINTAINER="Ann Other <ann@example.net>" \
    -DRECGEN_HOMEPAGE="https://example.net/recgen/" >/dev/null
if grep -l "example\.org" "$c/copyright" "$c/changelog" "$c/CPackConfig.cmake"; then
    fail "a placeholder is left where the maintainer or homepage was set"
fi
grep -qx "Upstream-Contact: Ann Other <ann@example.net>" "$c/copyright" || fail "copyright: no maintainer"
grep -qx "Source: https://example.net/recgen/" "$c/copyright" || fail "copyright: no homepage"
grep -q "^ -- Ann Other <ann@example.net>  " "$c/changelog" || fail "changelog: no maintainer"
echo "package test passed"
