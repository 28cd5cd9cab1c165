// The proxied floating deal end to end (tests/data/proxy/, TEST1): B
// floats on the deal's own index _X (1 x _X - 0.5, floor 0, ceiling 9.0,
// periodic cap 5.0), declared with the proxy LIBOR_1MO + 0.25. The host
// changes the proxy by the additional-information request (code 146) and
// runs the deal at 6 % CPR without an index callback; B's coupon, flows and
// statistics are checked against tests/data/proxy/expected_figures.py.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

using testsupport::Expected;
using testsupport::Figures;
using testsupport::read_figures;

// The deal keeps its DEFINE INDEX proxies only with the extended index list.
void accept_extended(QELMMISC *m) { m->qelmmisc_accept_extended_index_list = 1; }

int coupon_code()
{
    for (int i = 0; qelmtv_name_list[i]; i++)
        if (std::strcmp(qelmtv_name_list[i], "COUPON") == 0) return i;
    return -1;
}

// The script's "coupon B <k> <date> <coupon>" lines, element k - 1 = run period k.
std::vector<double> read_b_coupons(const std::string &name)
{
    std::vector<double> v;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/proxy/" + name);
    EXPECT_TRUE(in.good()) << name;
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string kind, tr;
        int k = 0;
        long date = 0;
        double c = 0;
        if (ls >> kind >> tr >> k >> date >> c && kind == "coupon" && tr == "B") v.push_back(c);
    }
    return v;
}

struct ProxyDeal : testsupport::FixtureDeal {
    ProxyDeal() : FixtureDeal("proxy", "TEST1", 0, 20200130, nullptr, nullptr, accept_extended)
    {
        if (c) x = cm_index_name_to_no(c, "_X", 2);
    }
    // Code 146 on the deal: addl_info_no 1 sets (str the proxy name or none,
    // dbl the proxy number), 0 puts the declared proxy back.
    int set_proxy(int no, const char *str, double dbl)
    {
        QELM_ADDL_INFO &b = *h->qelm_addl_infop;
        b.inpval_int = x;
        b.inpval_str = const_cast<char *>(str);
        b.inpval_dbl = dbl;
        const int r = qelm_addl_info(h, QELMADDLINFO_SET_INDEX_PROXY, no);
        b.inpval_str = nullptr;
        if (r != 0) ADD_FAILURE() << (b.retval_errmsg ? b.retval_errmsg : "(no message)");
        return r;
    }
    // B's coupon of run period k (1-based) from the result vector of the
    // last statistics call on B.
    double b_coupon(int k) const { return h->qelmt_vresults[coupon_code()][c->cmo_first_curper + k - 1]; }
    int x = -1;
};

void flat3(QELM *qelmp, int index_no)
{
    double v[1] = {3.0}; // one rate: the forecast of every period
    qelm_index_set(qelmp, index_no, 1, v);
}

} // namespace

// The constant proxy DUMMY 5.0 stands in for _X in every period after the
// first (which pays B's stated coupon 5.5); put back to the declared proxy,
// _X is LIBOR_1MO + 0.25 again.
TEST(AddlInfoProxyRun, CouponsFlowsAndStatisticsFollowTheProxy)
{
    struct Row {
        const char *what;
        bool put_back; // code 146 with addl_info_no 0 after setting DUMMY
        const char *figures;
    } rows[] = {
        {"DUMMY 5.0", false, "figures_dummy5_cpr6.txt"},
        {"declared proxy put back", true, "figures_declared_cpr6.txt"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const Figures fig = read_figures(r.figures, "proxy");
        const std::vector<double> cpn = read_b_coupons(r.figures);
        ProxyDeal d;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_GT(d.x, 0);
        ASSERT_EQ(d.set_proxy(1, "DUMMY", 5.0), 0);
        if (r.put_back) {
            ASSERT_EQ(d.set_proxy(0, nullptr, 0.0), 0);
        }
        d.h->qelm_select_qelmt_vectors[coupon_code()] = 1;
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        const Expected &b = fig.tr.at("B");
        ASSERT_EQ(cpn.size(), b.interest.size());
        testsupport::expect_tranche_flows(d.c, 2, b.principal, b.interest, b.balance);
        testsupport::expect_tranche_stats(d, 2, b);
        ASSERT_EQ(qelm_stats(d.h, 2, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        ASSERT_NE(d.h->qelmt_vresults[coupon_code()], nullptr);
        for (size_t k = 1; k <= cpn.size(); k++) {
            SCOPED_TRACE("period " + std::to_string(k));
            ASSERT_NEAR(d.b_coupon((int)k), cpn[k - 1], 1e-9);
        }
        // A pays its fixed coupon whatever B's index does.
        const Expected &a = fig.tr.at("A");
        testsupport::expect_tranche_flows(d.c, 1, a.principal, a.interest, a.balance);
        testsupport::expect_tranche_stats(d, 1, a);
    }
}

// The values a run without an index callback puts in for _X are the deal's
// own (1.75) and only stand in: they are marked as placeholders, so the
// proxy decides. A forecast the host gives through its callback (3.0) is no
// placeholder, so the proxy stays out: _X then takes its own value along
// the index look-up, never the 4.5 of the constant proxy. Period 1 pays
// B's stated coupon 5.5; period 2 (its index month one month after the
// run's start) still reads INITIAL INDEX _X = 1.75, 1.75 - 0.5 = 1.25; from
// period 3 on the host's forecast, 3.0 - 0.5 = 2.5.
TEST(AddlInfoProxyRun, TheHostsForecastWinsOverTheProxy)
{
    {
        ProxyDeal d;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.set_proxy(1, "DUMMY", 5.0), 0);
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        const INDEX_VECT *vp = cm_deal_index_info(d.c, d.x)->cmi_vectp;
        ASSERT_NE(vp, nullptr);
        EXPECT_EQ(vp->ivect_values[0], 1.75);
        EXPECT_EQ(vp->ivect_placeholder, 1);
    }
    ProxyDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.set_proxy(1, "DUMMY", 5.0), 0);
    d.h->qelm_select_qelmt_vectors[coupon_code()] = 1;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, flat3, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    EXPECT_EQ(cm_deal_index_info(d.c, d.x)->cmi_vectp->ivect_placeholder, 0);
    ASSERT_EQ(qelm_stats(d.h, 2, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_EQ(cm_deal_index_info(d.c, d.x)->cmi_vectp->ivect_values[0], 3.0);
    for (int k : {1, 2, 3, 12, 200}) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(d.b_coupon(k), k == 1 ? 5.5 : k == 2 ? 1.25 : 2.5, 1e-12);
    }
}

namespace {

double smm6(QELM *, void *, int, int, int)
{
    return 1.0 - std::pow(0.94, 1.0 / 12.0); // 6 % CPR as a monthly rate
}

double host_pmt_index(QELM *, int, int) { return 3.0; }
double infinite_pmt_index(QELM *, int, int) { return HUGE_VAL; }

} // namespace

// The mode's index callback answering a value that is no finite number
// for the indexes' start values refuses the mode, the callback named.
TEST(AddlInfoProxyRun, NonFiniteIndexFromTheCallbackIsRefused)
{
    ProxyDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    qelm_set_pmt_to_pmt_mode(d.h, 0, smm6, infinite_pmt_index, QELMCFS_MEMSTORE, nullptr);
    EXPECT_NE(cm_cmoerrp(d.c)->cmoerr_errflag, 0);
    EXPECT_EQ(d.msg().rfind("QELM_SET_PMT_TO_PMT_MODE: the index callback's value from the host is not a finite number "
                            "(inf)",
                            0),
              0u)
        << d.msg();
    qelm_set_pmt_to_pmt_mode(d.h, 0, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
}

// Run one period at a time without an index callback, the mode's own
// callback gives each index the deal's value, again only a stand-in: B
// follows DUMMY 5.0 as in the whole run.
TEST(AddlInfoProxyRun, PeriodAtATimeFollowsTheProxy)
{
    const Figures fig = read_figures("figures_dummy5_cpr6.txt", "proxy");
    ProxyDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.set_proxy(1, "DUMMY", 5.0), 0);
    qelm_set_pmt_to_pmt_mode(d.h, 0, smm6, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    int rc = 0;
    for (int m = 1; m <= 1000 && !rc; m++) {
        rc = qelm_pay_1period(d.h, m, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << "month " << m << ": " << d.msg();
    }
    const Expected &b = fig.tr.at("B");
    testsupport::expect_tranche_flows(d.c, 2, b.principal, b.interest, b.balance);
    qelm_set_pmt_to_pmt_mode(d.h, 0, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    // The mode's stand-in mark does not outlive it: a later run with the
    // host's callback stores the host's forecast as its own, and the
    // proxy stays out (B at 1.25 in period 2, INITIAL INDEX _X less 0.5,
    // and 2.5 from the host's 3.0 in period 3, not 4.5).
    double v[2] = {0.0, 6.0};
    d.h->qelm_select_qelmt_vectors[coupon_code()] = 1;
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, flat3, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    EXPECT_EQ(cm_deal_index_info(d.c, d.x)->cmi_vectp->ivect_placeholder, 0);
    ASSERT_EQ(qelm_stats(d.h, 2, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(d.b_coupon(2), 1.25, 1e-12);
    EXPECT_NEAR(d.b_coupon(3), 2.5, 1e-12);
    // A host callback of the mode itself gives its own forecast too.
    qelm_set_pmt_to_pmt_mode(d.h, 0, smm6, host_pmt_index, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    EXPECT_EQ(cm_deal_index_info(d.c, d.x)->cmi_vectp->ivect_placeholder, 0);
    qelm_set_pmt_to_pmt_mode(d.h, 0, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
}
