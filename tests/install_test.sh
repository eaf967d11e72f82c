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
echo "install test passed"
