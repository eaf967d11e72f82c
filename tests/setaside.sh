# Sourced by the tests that install and uninstall, with $build set: makes
# $scratch, and sets the build folder's install record aside until the test
# ends, whatever happens, so that the test's uninstall never reaches a real
# install and a real install's record never reaches the test.
scratch=$(mktemp -d)
record=$build/install_record.txt
[ ! -e "$record" ] || mv "$record" "$scratch/record.saved"
putback() {
    rm -f "$record"
    [ ! -e "$scratch/record.saved" ] || mv "$scratch/record.saved" "$record"
    rm -rf "$scratch"
}
trap putback EXIT
