// Writes the records recgen writes for one clock second and count to
// standard output, through the same lanes, without reading the clock: the
// pinned digests are checked with it wherever the clock cannot be fixed (a
// sanitizer build, another processor under an emulator).
//
// Usage: pinned_records SECOND COUNT THREADS(1|2); exits 1 when a write fails.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "lanes.h"
#include "rand.h"

int main(int argc, char **argv)
{
    if (argc != 4) return 2;
    recgen::srand(static_cast<uint32_t>(std::strtoull(argv[1], nullptr, 10)));
    auto nents = static_cast<int64_t>(std::strtoll(argv[2], nullptr, 10));
    std::atomic<int> nostop{0};
    int want = argv[3][0] == '2' ? 2 : 1;
    recgen::lanes nlanes = recgen::lanecount(recgen::chunksin(nents, recgen::chunkrecs), want);
    recgen::lanework w{STDOUT_FILENO, nents, recgen::rstate(), nlanes, recgen::chunkrecs, &nostop, nullptr};
    uint64_t whole = 0;
    bool ok = recgen::writelanes(w, &whole) == recgen::loopdone;
    return ok && close(STDOUT_FILENO) == 0 ? 0 : 1;
}
