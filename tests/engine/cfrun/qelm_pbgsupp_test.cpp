// Credit support of a whole-loan deal whose ROOT is WRITEDOWN_BAL
// PRORATA_BY_GROUP over two loan groups, A1 tied to group 1 and A2 to group
// 2 (tests/data/pbgsupp/), at issue and at the end of the periods of a 6 %
// CPR run in which the groups' cushions still sum to a positive amount.
// The deal opens (its children's support is the PRORATA_BY_GROUP loss
// simulation's), and each senior shows its own group's cushion: A1 4.79 %
// at issue (287,500 of OC on 6,000,000), A2 3.45 % (138,000 on 4,000,000),
// A2 going negative from period 5 as group 2's shorter loans run down. The
// figures are those of tests/data/pbgsupp/expected_figures.py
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

const char *const kTranches[] = {"A1", "A2"};
std::map<std::string, std::map<int, double>> g_pct;
std::vector<std::string> g_err;
int g_last = 0; // the last period the figures cover (group 2's basis ends with its loans)

int support_at_period_end(QELM *h, int64_t, int period, int, int stage)
{
    if (stage != QELMINFO_1PER_WHEN_END || period > g_last) return 0;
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

TEST(QelmCashflows, ProrataByGroupSeniorsShowTheirGroupsCushion)
{
    std::map<std::string, std::map<int, double>> want;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/pbgsupp/credsupp_cpr6.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string kind, tr;
        int k = 0;
        double pct = 0;
        if (ls >> kind >> tr >> k >> pct && kind == "support") want[tr][k] = pct;
    }
    ASSERT_EQ(want.size(), 2u);
    g_last = want.at("A1").rbegin()->first;
    testsupport::FixtureDeal d("pbgsupp", "PBGSUPP", 0, 20200130);
    QELM *h = d.h;
    ASSERT_NE(h, nullptr) << d.open_msg();
    CMO *c = h->qelm_cmop;
    ASSERT_EQ(c->cmo_support_enabled, 1);
    for (const char *name : kTranches) {
        SCOPED_TRACE(name);
        QELM_ADDL_INFO &x = *h->qelm_addl_infop;
        x.inpval_int = 0;
        ASSERT_EQ(qelm_addl_info(h, QELMADDLINFO_TR_CREDIT_SUPPORT_CUR, tranche_no(c, name)), 0)
            << (x.retval_errmsg ? x.retval_errmsg : "");
        EXPECT_NEAR(x.retval_dbl, want.at(name).at(0), 1e-6);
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
        for (const auto &[k, pct] : byper) {
            if (k == 0) continue;
            const auto it = g_pct[name].find(k);
            ASSERT_NE(it, g_pct[name].end()) << "period " << k;
            EXPECT_NEAR(it->second, pct, 1e-5) << "period " << k;
        }
        EXPECT_EQ(byper.size(), 7u);
    }
}
