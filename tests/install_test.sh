#!/usr/bin/env bash
# Install and uninstall touch only what they put in place: installs into a
# prefix that already holds files of others, and into a staged DESTDIR,
# packs a .deb in between (which runs the install again into cpack's own
# staging), then uninstalls each and checks both ways: every installed file
# and new folder is gone, and every path of others is as it was.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
. "$(dirname "$0")/setaside.sh"

fail() {
    echo "FAIL: $*"
    exit 1
}

prefix=$scratch/prefix
stage=$scratch/stage
mkdir -p "$prefix/bin" "$prefix/share/doc/other" "$stage" "$scratch/outside/bin"
echo theirs >"$prefix/bin/other"
echo theirs >"$prefix/share/doc/other/README"
echo theirs >"$scratch/outside/bin/recgen"
others=$(cd "$scratch" && find . -path ./pack -prune -o -print | sort)

cmake --install "$build" --prefix "$prefix" >/dev/null
DESTDIR=$stage cmake --install "$build" --prefix /usr/local >/dev/null
[ -x "$prefix/bin/recgen" ] && [ -x "$stage/usr/local/bin/recgen" ] || fail "the installs put no recgen in place"

# Packing runs the same install into its own staging folder, and rewrites
# install_manifest.txt with the package's paths: neither may reach the
# record that uninstall goes by.
mkdir "$scratch/pack"
(cd "$scratch/pack" && cpack -G DEB -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF --config "$build/CPackConfig.cmake" >/dev/null)
if grep -v -e "	$prefix/" -e "	$stage	" "$build/install_record.txt"; then
    fail "the install record names paths outside the prefix and the stage"
fi

cmake --build "$build" --target uninstall >/dev/null
[ -x "$stage/usr/local/bin/recgen" ] || fail "uninstall without DESTDIR removed the staged install"
DESTDIR=$stage cmake --build "$build" --target uninstall >/dev/null

now=$(cd "$scratch" && find . -path ./pack -prune -o -print | sort)
[ "$now" = "$others" ] || fail "after uninstall the tree differs from before the installs:"$'\n'"$(diff <(echo "$others") <(echo "$now"))"
for f in "$prefix/bin/other" "$prefix/share/doc/other/README" "$scratch/outside/bin/recgen"; do
    [ "$(cat "$f")" = theirs ] || fail "$f was changed"
done
staged=("$scratch"/pack/_CPack_Packages/*/DEB/*/usr/bin/recgen)
[ -s "${staged[0]}" ] || fail "uninstall reached into cpack's staging folder"

# Nothing left to undo: saying so is a failure, not a silent success.
if cmake --build "$build" --target uninstall >"$scratch/again.log" 2>&1; then fail "a second uninstall succeeded"; fi
# CMake wraps its messages, so the words are matched across line breaks.
tr -s ' \n' '  ' <"$scratch/again.log" | grep -qi "nothing was installed" ||
    fail "a second uninstall did not say why it failed"

# The quick start builds recgen alone: what the install puts in place is
# built with it.
mkdir "$scratch/aside"
mv "$build/recgen.1.gz" "$build/changelog.gz" "$scratch/aside/"
cmake --build "$build" --target recgen >/dev/null
[ -s "$build/recgen.1.gz" ] && [ -s "$build/changelog.gz" ] ||
    fail "building recgen alone left out the manual page or the changelog"

# An install that fails half-way is recorded as far as it got, so that
# uninstall still removes what it put in place.
half=$scratch/half
mv "$build/recgen.1.gz" "$scratch/aside/"
if cmake --install "$build" --prefix "$half" >"$scratch/half.log" 2>&1; then
    fail "an install without the manual page succeeded"
fi
mv "$scratch/aside/recgen.1.gz" "$build/"
[ -x "$half/bin/recgen" ] || fail "the failed install put no recgen in place: $(cat "$scratch/half.log")"
cmake --build "$build" --target uninstall >/dev/null
[ ! -e "$half" ] || fail "uninstall after a failed install left:"$'\n'"$(find "$half")"

# Where a folder stands in a file's place, the install fails before it puts
# anything inside that folder, and says why.
blocked=$scratch/blocked
mkdir -p "$blocked/bin/recgen"
if cmake --install "$build" --prefix "$blocked" >"$scratch/blocked.log" 2>&1; then
    fail "an install onto a folder named recgen succeeded"
fi
tr -s ' \n' '  ' <"$scratch/blocked.log" | grep -q "bin/recgen is a folder" ||
    fail "the install onto a folder did not say why it failed: $(cat "$scratch/blocked.log")"
[ -z "$(ls -A "$blocked/bin/recgen")" ] || fail "the install put files inside the folder named recgen"
# Nor does it record the folders it never made: an uninstall would take
# them once others made them.
if grep -F "$blocked" "$build/install_record.txt" 2>/dev/null; then
    fail "the failed install recorded paths it never made"
fi
rm -r "$blocked"

# A relative DESTDIR is recorded as the full path it named; uninstall with
# a relative one, which would name another folder from the build folder,
# fails and names the full path, then uninstall with that removes it all.
mkdir "$scratch/reldest"
(cd "$scratch/reldest" && DESTDIR=stage cmake --install "$build" --prefix /usr/local >/dev/null)
[ -x "$scratch/reldest/stage/usr/local/bin/recgen" ] || fail "the install with a relative DESTDIR put no recgen in place"
if DESTDIR=stage cmake --build "$build" --target uninstall >"$scratch/reldest.log" 2>&1; then
    fail "uninstall with a relative DESTDIR succeeded"
fi
tr -s ' \n' '  ' <"$scratch/reldest.log" | grep -qF "$scratch/reldest/stage" ||
    fail "uninstall with a relative DESTDIR did not name the full one: $(cat "$scratch/reldest.log")"
DESTDIR=$scratch/reldest/stage cmake --build "$build" --target uninstall >/dev/null
left=$(cd "$scratch/reldest" && find . | sort | tr '\n' ' ')
[ "$left" = ". ./stage " ] || fail "uninstall of the install with a relative DESTDIR left: $left"

# A relative prefix is taken from the folder the install runs in. Uninstall
# removes every folder the install made; one that is not empty stays in the
# record, and a later uninstall removes it once it is.
mkdir "$scratch/rel"
(cd "$scratch/rel" && cmake --install "$build" --prefix inst >/dev/null)
[ -x "$scratch/rel/inst/bin/recgen" ] || fail "the install into a relative prefix put no recgen in place"
echo theirs >"$scratch/rel/inst/bin/later"
cmake --build "$build" --target uninstall >/dev/null
left=$(cd "$scratch/rel" && find . | sort | tr '\n' ' ')
[ "$left" = ". ./inst ./inst/bin ./inst/bin/later " ] || fail "uninstall from a relative prefix left: $left"
rm "$scratch/rel/inst/bin/later"
cmake --build "$build" --target uninstall >/dev/null
[ -z "$(ls -A "$scratch/rel")" ] || fail "a second uninstall left:"$'\n'"$(find "$scratch/rel")"

# A path in the record is taken as it is spelled, not as a pattern of a
# glob, or as a CMake list, which would take a "[" as opening a bracket
# that holds the lines after it. A file of others put in a folder the
# install made keeps that folder in place; once the file is gone, the next
# uninstall removes the folder. A folder of others whose name such a
# pattern would match stays as it was, and does not keep an empty folder.
odd=$scratch/odd
mkdir -p "$odd/pX/bin"
echo theirs >"$odd/pX/bin/other"
cases=('p[1]' 'p*' 'p?' 'p[')
for name in "${cases[@]}"; do
    p=$odd/$name
    cmake --install "$build" --prefix "$p" >/dev/null
    echo theirs >"$p/bin/other"
    cmake --build "$build" --target uninstall >"$scratch/odd.log" 2>&1 ||
        fail "uninstall from $name failed: $(cat "$scratch/odd.log")"
    [ "$(cat "$p/bin/other" 2>&1)" = theirs ] || fail "uninstall from $name removed or changed a file of others"
    left=$(cd "$odd" && find "./$name" | sort | tr '\n' ' ')
    [ "$left" = "./$name ./$name/bin ./$name/bin/other " ] || fail "uninstall from $name left: $left"
    rm "$p/bin/other"
    cmake --build "$build" --target uninstall >"$scratch/odd.log" 2>&1 ||
        fail "the second uninstall from $name failed: $(cat "$scratch/odd.log")"
    [ ! -e "$p" ] || fail "the second uninstall from $name left:"$'\n'"$(find "$p")"
done
left=$(cd "$odd" && find . | sort | tr '\n' ' ')
[ "$left" = ". ./pX ./pX/bin ./pX/bin/other " ] ||
    fail "the uninstalls from odd prefixes changed the folders of others: $left"

# A ";" where a file goes, which CMake's lists take as a break between
# paths, or a "\", which CMake's install takes as "/" but the file system
# does not: the install refuses it and names it before it puts anything in
# place or in the record, and the files of others that pieces of the path
# would name stay as they were.
semi=$scratch/semi
mkdir -p "$semi/c/d/bin"
echo theirs >"$semi/a"
echo theirs >"$semi/s"
echo theirs >"$semi/c/d/bin/recgen"
before=$(cd "$semi" && find . | sort)
# prefix, DESTDIR
cases=(
    "$semi/a;b" ""
    /usr "$semi/s;t"
    "$semi/c\\d" ""
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    p=${cases[i]} dest=${cases[i + 1]}
    if DESTDIR=$dest cmake --install "$build" --prefix "$p" >"$scratch/semi.log" 2>&1; then
        fail "the install to $dest$p succeeded"
    fi
    tr -s ' \n' '  ' <"$scratch/semi.log" | grep -qF "$dest$p/bin/recgen" ||
        fail "the install to $dest$p did not say where it failed: $(cat "$scratch/semi.log")"
    if grep -F "$semi" "$build/install_record.txt" 2>/dev/null; then
        fail "the refused install to $dest$p was recorded"
    fi
    DESTDIR=$dest cmake --build "$build" --target uninstall >/dev/null 2>&1 || true
    now=$(cd "$semi" && find . | sort)
    [ "$now" = "$before" ] || fail "the install to $dest$p and uninstall changed:"$'\n'"$(diff <(echo "$before") <(echo "$now"))"
    for f in a s c/d/bin/recgen; do
        [ "$(cat "$semi/$f")" = theirs ] || fail "the install to $dest$p and uninstall changed $f"
    done
done

# A record line that does not read as one path (an older install split a
# path at its ";") fails the uninstall before it removes anything, and the
# record stays as it was, rather than taking a piece for a path of its own.
cmake --install "$build" --prefix "$semi/ok" >/dev/null
printf 'file\t\t%s\n' "$semi/a;b/bin/recgen" >>"$build/install_record.txt"
cp "$build/install_record.txt" "$scratch/record.split"
if cmake --build "$build" --target uninstall >"$scratch/split.log" 2>&1; then
    fail "uninstall by a record with a split path succeeded"
fi
tr -s ' \n' '  ' <"$scratch/split.log" | grep -qF "$semi/a;b/bin/recgen" ||
    fail "uninstall by a record with a split path did not name it: $(cat "$scratch/split.log")"
cmp -s "$build/install_record.txt" "$scratch/record.split" || fail "uninstall changed a record it could not read"
[ -x "$semi/ok/bin/recgen" ] || fail "uninstall by a record with a split path removed what it could read"
[ "$(cat "$semi/a" 2>&1)" = theirs ] || fail "uninstall by a record with a split path removed a piece of it"
sed -i '$d' "$build/install_record.txt"
cmake --build "$build" --target uninstall >/dev/null
now=$(cd "$semi" && find . | sort)
[ "$now" = "$before" ] || fail "uninstall after a split path left:"$'\n'"$(diff <(echo "$before") <(echo "$now"))"

# DESTDIR is compared as a path, however each end spells it: a "/" at the
# end, "//", "." or "..". With no install recorded for it, uninstall names
# the DESTDIRs that are.
dd=$scratch/dd
mkdir -p "$dd/x"
# DESTDIR of the install, DESTDIR of the uninstall
cases=(
    "$dd/stage/" "$dd/stage"
    "$dd/stage" "$dd/stage/"
    "$dd//x/../stage/." "$dd/stage"
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    DESTDIR=${cases[i]} cmake --install "$build" --prefix /usr/local >/dev/null
    [ -x "$dd/stage/usr/local/bin/recgen" ] || fail "the install with DESTDIR=${cases[i]} put no recgen in place"
    DESTDIR=${cases[i + 1]} cmake --build "$build" --target uninstall >"$scratch/dd.log" 2>&1 ||
        fail "uninstall with DESTDIR=${cases[i + 1]} after the install with DESTDIR=${cases[i]} failed: $(cat "$scratch/dd.log")"
    left=$(cd "$dd" && find . | sort | tr '\n' ' ')
    [ "$left" = ". ./stage ./x " ] ||
        fail "uninstall with DESTDIR=${cases[i + 1]} after the install with DESTDIR=${cases[i]} left: $left"
done
DESTDIR=$dd/stage/ cmake --install "$build" --prefix /usr/local >/dev/null
if DESTDIR=$dd/other cmake --build "$build" --target uninstall >"$scratch/dd.log" 2>&1; then
    fail "uninstall with a DESTDIR of no install succeeded"
fi
tr -s ' \n' '  ' <"$scratch/dd.log" | grep -qF "DESTDIR=\"$dd/stage\"" ||
    fail "uninstall with a DESTDIR of no install did not name the recorded one: $(cat "$scratch/dd.log")"
DESTDIR=$dd/stage cmake --build "$build" --target uninstall >/dev/null
[ ! -e "$build/install_record.txt" ] || fail "uninstall of every install left a record"
echo "install test passed"
