// A re-securitisation whose credit support is measured on the POOL_REMIC
// basis (tests/data/resecremic/): RESECR holds half of TEST1's tranche A
// and pays it to S1 over S2 (ROOT SUBORD = SENIOR, SUB). The basis is the
// POOL_REMIC line's number at issue and, after it, the collateral pools'
// balance, the child-backed pool counting the part of A it holds. S1's
// support at issue, at the June 2009 update and at the end of every period
// of a 6 % CPR run from the update is checked against
// tests/data/resecremic/expected_figures.py (figures_cpr6.txt).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "support/fixture_run.h"

namespace {

// The "support S1 <deal period> <percent>" lines, by deal period.
std::map<int, double> s1_support()
{
    std::map<int, double> m;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/resecremic/figures_cpr6.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, tr;
        int k = 0;
        double pct = 0;
        if (ls >> kind >> tr >> k >> pct && kind == "support" && tr == "S1") m[k] = pct;
    }
    return m;
}

int tranche_no(CMO *c, const char *name)
{
    for (int n = 0; c->cmo_vtranches && n < c->cmo_vtranches_n; n++)
        if (const TRANCHE *trp = c->cmo_vtranches[n]; trp && std::string(cm_longname(trp->t_name)) == name) return n;
    return -1;
}

// S1's support percentage as of asof (QELM_ASOF_*), or a failure text.
bool ask_support(QELM *h, int asof, double *pct, std::string *err)
{
    QELM_ADDL_INFO &x = *h->qelm_addl_infop;
    x.inpval_int = asof;
    x.inpval_ptr = nullptr, x.inpval_str = nullptr, x.inpval_dbl = 0, x.inpval_date = 0, x.inpval_pip = nullptr;
    if (qelm_addl_info(h, QELMADDLINFO_TR_CREDIT_SUPPORT_INFO, tranche_no(h->qelm_cmop, "S1")) != 0) {
        *err = x.retval_errmsg ? x.retval_errmsg : "?";
        return false;
    }
    *pct = x.retval_dbl;
    return true;
}

std::map<int, double> g_pct;
std::vector<std::string> g_err;

int at_period_end(QELM *h, int64_t, int period, int, int stage)
{
    if (stage != QELMINFO_1PER_WHEN_END) return 0;
    double pct = 0;
    std::string err;
    if (ask_support(h, QELM_ASOF_PERIOD, &pct, &err)) g_pct[period] = pct;
    else g_err.push_back(err);
    return 0;
}

} // namespace

TEST(QelmCashflows, PoolRemicBasisCountsThePartOfTheChildsTrancheHeld)
{
    const auto want = s1_support();
    ASSERT_GT(want.size(), 30u);
    testsupport::FixtureDeal d("resecremic", "RESECR", 1, 20090630);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_credit_support_basis, 16);
    double pct = 0;
    std::string err;
    ASSERT_TRUE(ask_support(d.h, QELM_ASOF_ISSUE, &pct, &err)) << err;
    EXPECT_NEAR(pct, want.at(0), 1e-9);
    ASSERT_TRUE(ask_support(d.h, QELM_ASOF_LATEST_CDU, &pct, &err)) << err;
    EXPECT_NEAR(pct, want.at(5), 1e-9);

    g_pct.clear();
    g_err.clear();
    d.h->qelm_info_1period_fcn = (void *)at_period_end;
    d.h->qelm_info_1period_flag = QELMINFO_1PER_WHEN_END;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    ASSERT_TRUE(g_err.empty()) << g_err.front();
    for (const auto &[k, p] : want) {
        if (k <= 5) continue;
        const auto it = g_pct.find(k);
        ASSERT_NE(it, g_pct.end()) << "period " << k;
        EXPECT_NEAR(it->second, p, 1e-7) << "period " << k;
    }
}
