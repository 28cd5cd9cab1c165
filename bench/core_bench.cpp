// Benchmarks of inner loops the utilities name as hot: the CRC-32 that the
// scrambler and signature checks run over whole files, and formula
// evaluation, which allocates nothing per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "formula/parseval.h"
#include "sys/porttext_sig.h"

namespace {

void BM_Crc32(benchmark::State &state)
{
    std::vector<unsigned char> buf((size_t)state.range(0));
    for (size_t i = 0; i < buf.size(); i++) buf[i] = (unsigned char)(i * 131u + 7u);
    for (auto _ : state) benchmark::DoNotOptimize(cryp_getcrc(buf.data(), (int)buf.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(1 << 10)->Arg(1 << 20);

const char *const kSymnames[] = {"BAL", "RATE", "TERM", nullptr};

double bench_sym(void *, int symno, int)
{
    static const double vals[] = {100000.0, 6.0, 360.0};
    return vals[symno];
}

void BM_FormulaEval(benchmark::State &state)
{
    char errbuf[PARSEVAL_ERRMSG_LEN];
    int errpos = 0;
    EXPR e = pars_expr_full("IF BAL > 0 THEN BAL * RATE / 1200 + (BAL - 5) / TERM ELSE 0", kSymnames, nullptr, errbuf,
                            &errpos, nullptr, nullptr, nullptr);
    if (!e) {
        state.SkipWithError(errbuf);
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(eval_expr_full(nullptr, e, bench_sym, nullptr, 0, nullptr, nullptr, 0, -1.0));
    free_expr_unlink(e);
}
BENCHMARK(BM_FormulaEval);

} // namespace
