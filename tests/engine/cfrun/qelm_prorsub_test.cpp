// Credit support of a whole-loan deal whose ROOT (WRITEDOWN_BAL PRORATA)
// shares losses between two subordinate branches, P1 (A1 over B1) and P2 (A2
// over B2) (tests/data/prorsub/), at issue and at the end of every period of
// a 6 % CPR run. A junior class below a pro-rata parent protects only its
// branch's share of the basis, so its balance counts scaled to the level of
// that parent: A1's support is B1 x ROOT / P1 over the collateral, not B1
// alone. The figures are those of tests/data/prorsub/expected_figures.py
// (credsupp_cpr6.txt); nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo_credit.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/fixture_run.h"

namespace {

int tranche_no(CMO *c, const char *name)
{
    for (int n = 0; c->cmo_vtranches && n < c->cmo_vtranches_n; n++)
        if (const TRANCHE *trp = c->cmo_vtranches[n]; trp && std::string(cm_longname(trp->t_name)) == name) return n;
    return -1;
}

std::map<std::string, std::map<int, double>> support_figures()
{
    std::map<std::string, std::map<int, double>> m;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/prorsub/credsupp_cpr6.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, tr;
        int k = 0;
        long date = 0;
        double pct = 0;
        if (ls >> kind >> tr >> k >> date >> pct && kind == "support") m[tr][k] = pct;
    }
    return m;
}

const char *const kTranches[] = {"A1", "A2", "B1", "B2"};
std::map<std::string, std::map<int, double>> g_pct;
std::vector<std::string> g_err;

int support_at_period_end(QELM *h, int64_t, int period, int, int stage)
{
    if (stage != QELMINFO_1PER_WHEN_END) return 0;
    for (const char *name : kTranches) {
        QELM_ADDL_INFO &x = *h->qelm_addl_infop;
        x.inpval_int = QELM_ASOF_PERIOD;
        x.inpval_ptr = nullptr, x.inpval_str = nullptr, x.inpval_dbl = 0, x.inpval_date = 0, x.inpval_pip = nullptr;
        if (qelm_addl_info(h, QELMADDLINFO_TR_CREDIT_SUPPORT_INFO, tranche_no(h->qelm_cmop, name)) != 0)
            g_err.push_back(std::string(name) + ": " + (x.retval_errmsg ? x.retval_errmsg : "?"));
        else
            g_pct[name][period] = x.retval_dbl;
    }
    return 0;
}

} // namespace

TEST(QelmCashflows, ProrataBranchesScaleTheirJuniorSupport)
{
    const auto want = support_figures();
    ASSERT_EQ(want.size(), 4u);
    testsupport::FixtureDeal d("prorsub", "PRORSUB", 0, 20200130);
    QELM *h = d.h;
    ASSERT_NE(h, nullptr) << d.open_msg();
    CMO *c = h->qelm_cmop;
    ASSERT_EQ(c->cmo_support_enabled, 1);
    // At issue: A1 27.75 % (1,387,500 x 10,000,000 / 5,000,000 of
    // 10,000,000), A2 35 % (1,750,000 x 2 of 10,000,000), the juniors 0.
    for (const char *name : kTranches)
        for (int code : {QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG, QELMADDLINFO_TR_CREDIT_SUPPORT_CUR}) {
            SCOPED_TRACE(std::string(name) + " code " + std::to_string(code));
            QELM_ADDL_INFO &x = *h->qelm_addl_infop;
            x.inpval_int = 0;
            ASSERT_EQ(qelm_addl_info(h, code, tranche_no(c, name)), 0) << (x.retval_errmsg ? x.retval_errmsg : "");
            EXPECT_NEAR(x.retval_dbl, want.at(name).at(0), 1e-9);
        }
    g_pct.clear();
    g_err.clear();
    h->qelm_info_1period_fcn = (void *)support_at_period_end;
    h->qelm_info_1period_flag = QELMINFO_1PER_WHEN_END;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    ASSERT_TRUE(g_err.empty()) << g_err.front();
    for (const auto &[name, byper] : want) {
        SCOPED_TRACE(name);
        int seen = 0;
        for (const auto &[k, pct] : byper) {
            if (k == 0) continue;
            const auto it = g_pct[name].find(k);
            ASSERT_NE(it, g_pct[name].end()) << "period " << k;
            /* The script's pool balances are printed to the cent. */
            EXPECT_NEAR(it->second, pct, 1e-4) << "period " << k;
            if (testing::Test::HasFailure()) break;
            seen++;
        }
        EXPECT_GT(seen, 50);
    }
}
