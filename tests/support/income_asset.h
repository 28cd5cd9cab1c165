// A hand-built income asset on the thin deal: a pool with a servicing
// record and a loan-attribute record of its own, a calculator block whose
// nine result vectors hold N periods, and a work record 100 periods from
// maturity at the given balance multiple. Formulas parsed through it are
// released with it.
#ifndef TESTS_SUPPORT_INCOME_ASSET_H
#define TESTS_SUPPORT_INCOME_ASSET_H

#include <gtest/gtest.h>

#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/loanstep/cmombs_income.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "formula/parseval.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"

namespace testsupport {

template <int N>
struct IncomeAsset {
    ThinDealOpen d;
    CMO *c = nullptr;
    POOL_INFO pi{};
    CMO_PISERV_INFO serv{};
    PI_WB wb{};
    MB mb{};
    MB_WORK w{};
    WAD wad{};
    double v[9][N] = {};
    EXPR exprs[8] = {};
    int nexpr = 0;
    explicit IncomeAsset(double bal_mult = 1.0)
    {
        if (!d.h) return;
        c = d.h->qelm_cmop;
        pi.pi_servp = &serv;
        serv.cmpiserv_wbp = &wb;
        double **vs[] = {&mb.mb_vinterest,      &mb.mb_vprincipal,     &mb.mb_vcashflow,
                         &mb.mb_vbalance,       &mb.mb_vschedprincipal, &mb.mb_voptimalinterest,
                         &mb.mb_vlossprincipal, &mb.mb_vrecovprincipal, &mb.mb_vperf_balance};
        for (int i = 0; i < 9; i++) *vs[i] = v[i];
        mb.mb_workp = &w;
        w.w_wadp = &wad;
        w.w_remterm = 100;
        w.w_bal_mult = bal_mult;
        wad.wad_bal_mult = bal_mult;
    }
    ~IncomeAsset()
    {
        for (int i = 0; i < nexpr; i++) free_expr_unlink(exprs[i]);
    }
    IncomeAsset(const IncomeAsset &) = delete;
    IncomeAsset &operator=(const IncomeAsset &) = delete;
    EXPR formula(const char *text)
    {
        EXPR e = nullptr;
        EXPECT_EQ(run_trapped(c, [&] { e = cm_pars_expr_str(c, text); }), 0) << msg();
        if (nexpr < 8) exprs[nexpr++] = e;
        return e;
    }
    // The period-end step of period p inside a trap: 0, or the trap's code.
    int end(int p)
    {
        w.w_per = (int16_t)p;
        return run_trapped(c, [&] { cm_income_asset_curper_end(c, &pi, &mb, &w); });
    }
    std::string msg() const { return cm_cmoerrp(c)->cmoerr_msgbuf; }
};

} // namespace testsupport

#endif
