// CRC-32 of a buffer: the engine's CRC-32/BZIP2 beside zlib's crc32() (the
// reflected form of the same polynomial, the same work per byte), on random
// buffers of 1 MiB and 64 MiB made at start. The slice-by-8 and table forms
// are timed too, to show what the folding adds.
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "bench_ratio.h"
#include "sys/porttext_sig.h"
#include "sys/sys_internal.h"

namespace {

const std::vector<unsigned char> &buffer(size_t n)
{
    static std::vector<unsigned char> buf;
    if (buf.size() < n) {
        buf.resize(n);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (unsigned char &c : buf) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = (unsigned char)x;
        }
    }
    return buf;
}

void bytes_done(benchmark::State &state) { state.SetBytesProcessed((int64_t)state.iterations() * state.range(0)); }

void BM_Qelm(benchmark::State &state)
{
    const auto &b = buffer((size_t)state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(cryp_getcrc(b.data(), (int)state.range(0)));
    bytes_done(state);
}

void BM_Slice8(benchmark::State &state)
{
    const auto &b = buffer((size_t)state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(norvasys_crc32_slice8(0xFFFFFFFFu, b.data(), (size_t)state.range(0)));
    bytes_done(state);
}

void BM_Table(benchmark::State &state)
{
    const auto &b = buffer((size_t)state.range(0));
    uint32_t table[256];
    init_crc32(table);
    for (auto _ : state) benchmark::DoNotOptimize(add_crc32(b.data(), (int)state.range(0), 0xFFFFFFFFu, table));
    bytes_done(state);
}

void BM_Zlib(benchmark::State &state)
{
    const auto &b = buffer((size_t)state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, b.data(), (uInt)state.range(0)));
    bytes_done(state);
}

/* Each size's runs go back to back, so that a shared machine's load shifts
** both sides of a ratio alike. */
const bool kRegistered = [] {
    for (int64_t n : {int64_t(1) << 20, int64_t(64) << 20}) {
        benchmark::RegisterBenchmark("crc32/qelm", BM_Qelm)->Arg(n);
        benchmark::RegisterBenchmark("crc32/zlib", BM_Zlib)->Arg(n);
        benchmark::RegisterBenchmark("crc32/slice8", BM_Slice8)->Arg(n);
        benchmark::RegisterBenchmark("crc32/table", BM_Table)->Arg(n);
    }
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()
