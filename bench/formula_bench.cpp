// Formula evaluation: four typical expressions of a deal's cash flows, with
// their symbols read through the host's symbol callback, beside muparser
// evaluating the same expressions over variables bound to the same values.
// The values change on every evaluation, so neither side can fold them.
#include <muParser.h>

#include <cstdint>
#include <string>

#include "bench_ratio.h"
#include "formula/parseval.h"

namespace {

const char *const kSymnames[] = {"BAL", "RATE", "TERM", "PREPAY", "CPR", nullptr};
double gVals[5] = {100000.0, 6.0, 360.0, 250.0, 8.0};

double bench_sym(void *, int symno, int) { return gVals[symno]; }

struct Expr {
    const char *qelm, *muparser;
};
const Expr kExprs[] = {
    {"BAL * RATE / 1200", "BAL * RATE / 1200"},
    {"IF BAL > 0 THEN BAL * RATE / 1200 + (BAL - 5) / TERM ELSE 0", "BAL > 0 ? BAL * RATE / 1200 + (BAL - 5) / TERM : 0"},
    {"(BAL - PREPAY) * (1 - (1 - CPR / 100) ^ (1 / 12))", "(BAL - PREPAY) * (1 - (1 - CPR / 100) ^ (1 / 12))"},
    {"(BAL > 1000 AND RATE < 10) OR TERM == 360", "(BAL > 1000 && RATE < 10) || TERM == 360"},
};

/* The next balance: moves every evaluation, stays in the same range. */
inline void step()
{
    gVals[0] = gVals[0] > 200000.0 ? 100000.0 : gVals[0] + 1.25;
}

void BM_Qelm(benchmark::State &state)
{
    char errbuf[PARSEVAL_ERRMSG_LEN];
    int errpos = 0;
    EXPR e = pars_expr_full(kExprs[state.range(0)].qelm, kSymnames, nullptr, errbuf, &errpos, nullptr, nullptr, nullptr);
    if (!e) {
        state.SkipWithError(errbuf);
        return;
    }
    for (auto _ : state) {
        step();
        benchmark::DoNotOptimize(eval_expr_full(nullptr, e, bench_sym, nullptr, 0, nullptr, nullptr, 0, -1.0));
    }
    free_expr_unlink(e);
}

void BM_Muparser(benchmark::State &state)
{
    mu::Parser p;
    try {
        for (int i = 0; kSymnames[i]; i++) p.DefineVar(kSymnames[i], &gVals[i]);
        p.SetExpr(kExprs[state.range(0)].muparser);
        p.Eval();
    } catch (mu::Parser::exception_type &ex) {
        state.SkipWithError(ex.GetMsg().c_str());
        return;
    }
    for (auto _ : state) {
        step();
        benchmark::DoNotOptimize(p.Eval());
    }
}

/* Each expression's pair runs back to back, so that a shared machine's
** load shifts both sides of a ratio alike. */
const bool kRegistered = [] {
    for (int i = 0; i < 4; i++) {
        benchmark::RegisterBenchmark("formula/qelm", BM_Qelm)->Arg(i);
        benchmark::RegisterBenchmark("formula/muparser", BM_Muparser)->Arg(i);
    }
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()
