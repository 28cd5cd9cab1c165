// ASSET_LEASE and ASSET_NEXT_LEASE read during a run: a whole-business asset
// of the thin deal with a chain of three leases goes through the period-end
// step, and the lease values are read after each period. Expected values
// come from tests/data/lease/asset_lease_run.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/loanstep/cmombs_income.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "formula/parseval.h"
#include "support/deal_trap.h"
#include "support/income_asset.h"

namespace {

constexpr int kN = 50;

TEST(AssetLeaseRun, TheValuesFollowTheChainThroughTheRun)
{
    testsupport::IncomeAsset<kN> asset(0.5);
    ASSERT_NE(asset.d.h, nullptr);
    CMO *c = asset.c;
    POOL_INFO &pi = asset.pi;
    MB &mb = asset.mb;
    MB_WORK &w = asset.w;
    snprintf(pi.pi_pnum, sizeof pi.pi_pnum, "%s", "W1");

    EXPR rents[3] = {asset.formula("100"), asset.formula("200"), asset.formula("300")};
    PI_WB_LEASE a{}, b{}, cl{};
    a = {&b, 12, -999, 3, 0, 0.0, rents[0], nullptr, 0, 0, 0.0, nullptr, nullptr, 0};
    b = {&cl, 10, -999, 2, 0, 0.0, rents[1], nullptr, 0, 0, 0.0, nullptr, nullptr, 0};
    cl = {nullptr, 8, -999, 0, 0, 0.0, rents[2], nullptr, 0, 0, 0.0, nullptr, nullptr, 0};
    PI_WB_INCOME in{};
    in.inc_kind = 2;
    in.inc_name = const_cast<char *>("RENT");
    in.inc_leases = &a;
    asset.wb.wb_incomes = &in;

    // The test's block stands in for the deal's own for the time.
    void *const pip_was = c->cmo_cur_pip;
    MB *const mbp_was = c->cmo_pool_mbp;
    c->cmo_cur_pip = &pi;
    c->cmo_pool_mbp = &mb;
    cm_income_asset_init(c, &pi);
    struct Row {
        int p;
        double want[7]; // IN_LEASE, REMTERM, REMOFFTERM, ORIGTERM, OFFTERM, CURPMT, next lease's REMTERM
    } const rows[] = {
        {1, {1, 11, 3, 12, 3, 50, 10}},  {12, {1, 0, 3, 12, 3, 50, 10}},  {13, {0, 0, 2, 12, 3, 50, 10}},
        {15, {0, 0, 0, 12, 3, 50, 10}},  {16, {1, 9, 2, 10, 2, 100, 8}},  {25, {1, 0, 2, 10, 2, 100, 8}},
        {27, {0, 0, 0, 10, 2, 100, 8}},  {28, {1, 7, 0, 8, 0, 150, 8}},   {35, {1, 0, 0, 8, 0, 150, 8}},
        {36, {1, 7, 0, 8, 0, 150, 8}},   {40, {1, 3, 0, 8, 0, 150, 8}},
    };
    size_t next_row = 0;
    for (int p = 1; p <= 40 && next_row < std::size(rows); p++) {
        w.w_per = (int16_t)p;
        ASSERT_EQ(run_trapped(c, [&] { cm_income_asset_curper_end(c, &pi, &mb, &w); }), 0)
            << cm_cmoerrp(c)->cmoerr_msgbuf;
        const Row &r = rows[next_row];
        if (r.p != p) continue;
        next_row++;
        for (int s = 0; s <= 5; s++) {
            double got = -1;
            ASSERT_EQ(run_trapped(c, [&] { got = cm_eval_asset_lease_fcn(c, "RENT", s, 0); }), 0)
                << cm_cmoerrp(c)->cmoerr_msgbuf;
            EXPECT_DOUBLE_EQ(got, r.want[s]) << "period " << p << " selector " << s;
        }
        double got = -1;
        ASSERT_EQ(run_trapped(c, [&] { got = cm_eval_asset_lease_fcn(c, nullptr, 1, 1); }), 0);
        EXPECT_DOUBLE_EQ(got, r.want[6]) << "period " << p << " next lease";
    }
    EXPECT_EQ(next_row, std::size(rows));
    c->cmo_cur_pip = pip_was;
    c->cmo_pool_mbp = mbp_was;
}

} // namespace
