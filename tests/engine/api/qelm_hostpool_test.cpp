// The host's pool callback supplying the thin deal's pool flows
// (tests/data/hostpool/pool_flows.txt, printed by pool_flows.py from the
// formulas of tests/data/thin/expected_figures.py at 6 % CPR) while the
// deal itself runs at 0 % CPR: through qelm_deal, qelm_cashflows and
// qelm_stats the tranches pay and price as figures_cpr6_mode1.txt says.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmodskio.h"
#include "engine/results/qelm_stats.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/edit_deal.h"
#include "support/thin_figures.h"

namespace {

using testsupport::EditDeal;
using testsupport::Expected;
using testsupport::Figures;
using testsupport::read_figures;

// Element k: pool period k (0 the start).
struct PoolFlows {
  std::vector<double> prin, intr, bal;
};

PoolFlows read_pool_flows() {
  PoolFlows f;
  std::ifstream in(std::string(TEST_DATA_DIR) + "/hostpool/pool_flows.txt");
  EXPECT_TRUE(in.good());
  int k;
  double p, i, b;
  while (in >> k >> p >> i >> b) {
    EXPECT_EQ(k, (int)f.prin.size());
    f.prin.push_back(p), f.intr.push_back(i), f.bal.push_back(b);
  }
  return f;
}

struct Host {
  PoolFlows flows;
  int calls = 0, bad_pool = 0, unmarked = 0;
  std::vector<int> pers;
};
Host g_host;

// Writes the script's flows over the block's vectors: period per, or every
// period of the block when per is 0.
int supply(QELM *h, void *pool, int, double *vp, double *vi, double *vcf,
           double *vb, int per) {
  g_host.calls++;
  g_host.pers.push_back(per);
  // The deal is marked as inside the pool callback while it runs.
  if (!h->qelm_cmop->cmo_in_pool_cf_callback)
    g_host.unmarked++;
  if (!pool || std::string(((POOL_INFO *)pool)->pi_pnum) != "POOL1")
    g_host.bad_pool++;
  const PoolFlows &f = g_host.flows;
  const int last = (int)f.prin.size() - 1;
  auto put = [&](int k) {
    const bool in = k <= last;
    vp[k] = in ? f.prin[k] : 0.0;
    vi[k] = in ? f.intr[k] : 0.0;
    vb[k] = in ? f.bal[k] : 0.0;
    vcf[k] = vp[k] + vi[k];
  };
  if (per > 0) {
    put(per);
  } else {
    for (int k = 0; k <= h->qelm_collat_nper; k++)
      put(k);
  }
  return 0;
}

void expect_store(QELM *h, const Figures &fig) {
  CMO *c = h->qelm_cmop;
  const char *names[2] = {"A", "B"};
  for (int t = 1; t <= 2; t++) {
    const Expected &e = fig.tr.at(names[t - 1]);
    ASSERT_FALSE(e.interest.empty());
    for (size_t k = 0; k < e.interest.size(); k++) {
      SCOPED_TRACE(std::string(names[t - 1]) + " period " +
                   std::to_string(k + 1));
      cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
      const double *r = c->cmo_dskiot;
      ASSERT_NEAR(r[1], e.interest[k], 0.01);
      ASSERT_NEAR(r[0], e.principal[k], 0.01);
      ASSERT_NEAR(r[3], e.balance[k], 0.01);
    }
  }
}

void expect_stats(QELM *h, const Figures &fig) {
  const char *names[2] = {"A", "B"};
  for (int t = 1; t <= 2; t++) {
    SCOPED_TRACE(names[t - 1]);
    const Expected &e = fig.tr.at(names[t - 1]);
    ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_YIELD, 5.5), 0);
    EXPECT_NEAR(h->qelmt_fullprice, e.full, 0.01);
    EXPECT_NEAR(h->qelmt_accrued, e.accrued, 0.01);
    EXPECT_NEAR(h->qelmt_price100, e.clean100, 1e-6);
    EXPECT_NEAR(h->qelmt_wal, e.wal, 1e-6);
    EXPECT_NEAR(h->qelmt_moddur, e.moddur, 1e-6);
    EXPECT_NEAR(h->qelmt_convexity, e.convexity, 1e-6);
  }
}

TEST(HostPool, CashflowRunTakesTheHostsPoolFlows) {
  const Figures fig = read_figures("figures_cpr6_mode1.txt");
  g_host = Host{};
  g_host.flows = read_pool_flows();
  ASSERT_EQ(g_host.flows.prin.size(), 356u);
  EditDeal d("thin", "TEST1", 1, 20200630);
  ASSERT_NE(d.h, nullptr) << d.msg();
  qelm_get_collat_cf(d.h, supply, nullptr);
  ASSERT_EQ(d.errflag(), 0) << d.msg();
  ASSERT_EQ(d.run(0.0), 0) << d.msg();
  EXPECT_GT(g_host.calls, 0);
  EXPECT_EQ(g_host.bad_pool, 0);
  EXPECT_EQ(g_host.unmarked, 0);
  EXPECT_EQ(d.h->qelm_cmop->cmo_in_pool_cf_callback, 0);
  expect_store(d.h, fig);
  expect_stats(d.h, fig);
}

double no_prepay(QELM *, void *, int, int, int) { return 0.0; }

// Paid one period at a time, the host's flows of each period give the
// same tranche flows, store and statistics.
TEST(HostPool, PaymentToPaymentTakesTheHostsPoolFlows) {
  const Figures fig = read_figures("figures_cpr6_mode1.txt");
  g_host = Host{};
  g_host.flows = read_pool_flows();
  EditDeal d("thin", "TEST1", 1, 20200630);
  ASSERT_NE(d.h, nullptr) << d.msg();
  qelm_get_collat_cf(d.h, supply, nullptr);
  qelm_set_pmt_to_pmt_mode(d.h, 0, no_prepay, nullptr, QELMCFS_MEMSTORE,
                           nullptr);
  ASSERT_EQ(d.errflag(), 0) << d.msg();
  const int nt = d.c()->cmo_ntranches;
  std::vector<double> prin(nt + 1), intr(nt + 1), cf(nt + 1), bal(nt + 1);
  const Expected &a = fig.tr.at("A"), &b = fig.tr.at("B");
  int m = 1, rc = 0;
  for (; m <= 1000 && !rc; m++) {
    rc = qelm_pay_1period(d.h, m, prin.data(), intr.data(), cf.data(),
                          bal.data());
    ASSERT_EQ(d.errflag(), 0) << "month " << m << ": " << d.msg();
    const size_t k = (size_t)m - 1;
    if (k < a.interest.size()) {
      SCOPED_TRACE(m);
      ASSERT_NEAR(intr[1], a.interest[k], 0.01);
      ASSERT_NEAR(prin[1], a.principal[k], 0.01);
      ASSERT_NEAR(bal[1], a.balance[k], 0.01);
      ASSERT_NEAR(cf[1], a.interest[k] + a.principal[k], 0.02);
      ASSERT_NEAR(intr[2], b.interest[k], 0.01);
      ASSERT_NEAR(prin[2], b.principal[k], 0.01);
      ASSERT_NEAR(bal[2], b.balance[k], 0.01);
    }
  }
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(g_host.bad_pool, 0);
  // Each month hands the host its own period.
  ASSERT_GE(g_host.pers.size(), 3u);
  EXPECT_EQ(g_host.pers[0], 1);
  EXPECT_EQ(g_host.pers[1], 2);
  expect_store(d.h, fig);
  expect_stats(d.h, fig);
}

} // namespace

namespace {

// The pool's accrued interest asked from inside the host's pool callback,
// paid one period at a time at 0 % CPR: the interest of the period times
// the days accrued at settlement over the period's 30 days. The thin deal at
// its June 2020 update, settling 20200630; its loans pay on the 1st and the
// update reports them after their 20200601 payment, so the collateral
// calendar has period 1 pay the loans' 20200701 payment and period 2 their
// 20200801 one. Period 1: 30/360 from 20200630 to 20200701 is 1 day, so 29
// of its 30 days have accrued; its net interest is 9,500,000 x 5.5 / 1200 =
// 43,541.6667 (the pool's first period, tests/data/thin/expected_figures.py
// pool_run(9500000, 355, 0)), and 43,541.6667 x 29 / 30 = 42,090.28.
// Period 2 starts after the settlement: nothing of it has accrued.
struct Accrued {
  std::vector<double> by_per;
  std::vector<int> rc;
};
Accrued g_accrued;

int supply_asking_accrued(QELM *h, void *pool, int n, double *vp, double *vi,
                          double *vcf, double *vb, int per) {
  if (per >= 1 && per <= 2) {
    QELM_ADDL_INFO *ip = h->qelm_addl_infop;
    ip->inpval_pip = (POOL_INFO *)pool;
    ip->retval_dbl = QELMADDLINFO_RETVAL_DBL_NA;
    g_accrued.rc.push_back(
        qelm_addl_info(h, QELMADDLINFO_GET_PI_INFO, GET_PI_ACCRUEDINT));
    g_accrued.by_per.push_back(ip->retval_dbl);
  }
  return supply(h, pool, n, vp, vi, vcf, vb, per);
}

TEST(HostPool, AccruedInterestOfThePoolInsideItsCallback) {
  g_host = Host{};
  g_host.flows = read_pool_flows();
  g_accrued = Accrued{};
  EditDeal d("thin", "TEST1", 1, 20200630);
  ASSERT_NE(d.h, nullptr) << d.msg();
  qelm_get_collat_cf(d.h, supply_asking_accrued, nullptr);
  qelm_set_pmt_to_pmt_mode(d.h, 0, no_prepay, nullptr, QELMCFS_MEMSTORE,
                           nullptr);
  ASSERT_EQ(d.errflag(), 0) << d.msg();
  const int nt = d.c()->cmo_ntranches;
  std::vector<double> prin(nt + 1), intr(nt + 1), cf(nt + 1), bal(nt + 1);
  for (int m = 1; m <= 3; m++) {
    qelm_pay_1period(d.h, m, prin.data(), intr.data(), cf.data(), bal.data());
    ASSERT_EQ(d.errflag(), 0) << "month " << m << ": " << d.msg();
  }
  ASSERT_EQ(g_accrued.by_per.size(), 2u);
  EXPECT_EQ(g_accrued.rc[0], 0);
  EXPECT_EQ(g_accrued.rc[1], 0);
  EXPECT_NEAR(g_accrued.by_per[0], 42090.28, 0.005);
  EXPECT_NEAR(g_accrued.by_per[1], 0.0, 1e-9);
}

} // namespace
