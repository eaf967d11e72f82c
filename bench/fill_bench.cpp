// How fast record lines are laid out, without any file in the way.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "line.h"

namespace {

// Fills one output buffer per iteration, starting at the record number given
// as the first argument (the digit count of the numbers sets the line
// length), with the layout given as the second: 1 the block layout, 0 the
// portable loop.
void BM_FillRecs(benchmark::State &state)
{
    auto how = state.range(1) != 0 ? recgen::layout::block : recgen::layout::portable;
    if (!recgen::uselayout(how)) {
        state.SkipWithError("this processor has no block layout");
        return;
    }
    std::vector<char> buf(size_t{256} * 1024);
    uint32_t rstate = 12345;
    int64_t first = state.range(0);
    int64_t records = 0;
    while (state.KeepRunning()) {
        int64_t next = first;
        recgen::fillrecs(buf.data(), buf.size(), &next, 2147483647, &rstate);
        records += next - first;
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(records);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}

BENCHMARK(BM_FillRecs)->ArgNames({"first", "block"})->ArgsProduct({{1, 1000000, 1000000000}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
