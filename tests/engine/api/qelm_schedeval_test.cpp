// A pool's scheduled cash flows asked for from the host's prepayment
// callback: the thin deal's POOL1 (tests/data/thin: 9,500,000 at 6.0 gross
// and 5.5 net, 355 months left at the update) projected with no
// prepayment, checked against the level-pay schedule of the independent
// script tests/data/schedcf/expected_figures.py; the refusals; and the
// deal's balloon extensions and quiet flag put back also when the
// evaluation fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "support/edit_deal.h"
#include "support/fixture_run.h"

namespace {

using testsupport::EditDeal;

// What the callback does inside the run, set by each test.
std::function<void(QELM *, POOL_INFO *)> in_callback;

void host_prepay(QELM *q, void *pool, int, int, int, double *)
{
    if (in_callback) in_callback(q, static_cast<POOL_INFO *>(pool));
}

// Runs the deal at 6 % CPR with the callback; the error flag.
int run_with_callback(EditDeal &d)
{
    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, host_prepay, nullptr, QELMCFS_MEMSTORE, nullptr);
    return d.errflag();
}

// Tranche A's and B's principal and interest of the first nper run periods.
std::vector<double> tranche_flows(EditDeal &d, int nper = 60)
{
    std::vector<double> f;
    CMO *c = d.c();
    for (int t = 1; t <= 2; t++)
        for (int k = 0; k < nper; k++) {
            cm_read_tranche_extended(c, t, c->cmo_first_curper + k, 0, 1.0);
            f.push_back(c->cmo_dskiot[0]);
            f.push_back(c->cmo_dskiot[1]);
        }
    return f;
}

struct Row {
    int k;
    double start, princ, interest, end;
};

// tests/data/schedcf/expected_figures.py
const Row kSchedule[] = {
    {1, 9500000.000000, 9745.102563, 43541.666667, 9490254.897437},
    {2, 9490254.897437, 9793.828076, 43497.001613, 9480461.069361},
    {3, 9480461.069361, 9842.797216, 43452.113235, 9470618.272144},
    {12, 9390083.365238, 10294.685737, 43037.882091, 9379788.679501},
    {120, 7920620.955159, 17641.997787, 36302.846044, 7902978.957372},
    {354, 113637.217534, 56676.916476, 520.837247, 56960.301058},
    {355, 56960.301058, 56960.301058, 261.068047, 0.0},
};

TEST(SchedEval, PoolsScheduledFlowsFromThePrepaymentCallback)
{
    EditDeal d("thin", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    const std::vector<double> plain = tranche_flows(d);

    int rc = -1, calls = 0, nper = 0;
    std::vector<double> bal, princ, interest;
    in_callback = [&](QELM *q, POOL_INFO *pip) {
        calls++;
        rc = qelm_eval_sched_cashflows(q, pip, 0, QELM_EVAL_SCHED_CASHFLOWS);
        nper = q->qelm_collat_nper;
        // Balance, principal and interest of the pool's block.
        const double *b = q->qelm_collat_cf_vects[5], *p = q->qelm_collat_cf_vects[6],
                     *i = q->qelm_collat_cf_vects[8];
        if (!b || !p || !i) return;
        bal.assign(b, b + 357);
        princ.assign(p, p + 357);
        interest.assign(i, i + 357);
    };
    ASSERT_EQ(run_with_callback(d), 0) << d.msg();
    in_callback = nullptr;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rc, 0);
    EXPECT_GE(nper, 355);
    ASSERT_EQ(bal.size(), 357u);
    for (const Row &r : kSchedule) {
        EXPECT_NEAR(bal[r.k - 1], r.start, 0.005) << "period " << r.k;
        EXPECT_NEAR(princ[r.k], r.princ, 0.005) << "period " << r.k;
        EXPECT_NEAR(interest[r.k], r.interest, 0.005) << "period " << r.k;
        EXPECT_NEAR(bal[r.k], r.end, 0.005) << "period " << r.k;
    }
    EXPECT_NEAR(princ[356], 0.0, 1e-9); // nothing after the last month

    // The run itself goes on at its own speed: the same tranche flows as
    // the run without the callback.
    const std::vector<double> with = tranche_flows(d);
    ASSERT_EQ(with.size(), plain.size());
    for (size_t k = 0; k < with.size(); k++) ASSERT_NEAR(with[k], plain[k], 0.005) << "entry " << k;
}

TEST(SchedEval, Refusals)
{
    EditDeal d("thin", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    POOL_INFO *pool1 = d.pool("POOL1");
    ASSERT_NE(pool1, nullptr);

    // Outside a run.
    EXPECT_EQ(qelm_eval_sched_cashflows(d.h, pool1, 0, QELM_EVAL_SCHED_CASHFLOWS), 1);
    EXPECT_EQ(d.text(), " qelm_eval_sched_cashflows() could be called only within timeseries user's prepayment fcn ");
    // A bad handle ends on the fatal path.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(2, 1); // the fatal path writes to standard output
            qelm_eval_sched_cashflows(nullptr, pool1, 0, 1);
        },
        ::testing::ExitedWithCode(1), "QELM_EVAL_SCHED_CASHFLOWS: bad qelmp");

    struct Case {
        const char *name;
        bool null_pool;
        int request;
        bool bv_switchable;
        int want_rc;
        std::string want_msg; // empty: no error
    };
    const Case cases[] = {
        {"null pool", true, 1, false, 1, " qelm_eval_sched_cashflows(): incorrect POOL_INFO parameter = NULL"},
        {"request 0", false, 0, false, 1, " qelm_eval_sched_cashflows() called with bad fourth argument "},
        {"bv switchable", false, 1, true, 1,
         " qelm_eval_sched_cashflows() is incompatible with qelm_use_bv_coll  in QELM_USE_BV_SWITCHABLE_ON mode "},
        {"formula without a record", false, QELM_EVAL_SCHED_YM_FORMULA, false, 1, ""},
        {"formula with the flows", false, QELM_EVAL_SCHED_YM_FORMULA | QELM_EVAL_SCHED_CASHFLOWS, false, 0, ""},
        {"scheduled average life", false, QELM_EVAL_SCHED_START_WAL, false, 0, ""},
    };
    for (const Case &c : cases) {
        int rc = -1, flag = -1;
        std::string msg;
        in_callback = [&](QELM *q, POOL_INFO *pip) {
            CMO *cmop = q->qelm_cmop;
            cmop->cmo_bv_coll_switchable = c.bv_switchable ? 1 : 0;
            cm_cmoerrp(cmop)->cmoerr_msgbuf[0] = '\0';
            rc = qelm_eval_sched_cashflows(q, c.null_pool ? nullptr : pip, 0, c.request);
            flag = cm_cmoerrp(cmop)->cmoerr_errflag;
            msg = cm_cmoerrp(cmop)->cmoerr_msgbuf;
            cm_cmoerrp(cmop)->cmoerr_errflag = 0;
            cmop->cmo_bv_coll_switchable = 0;
        };
        EXPECT_EQ(run_with_callback(d), 0) << c.name << ": " << d.msg();
        in_callback = nullptr;
        EXPECT_EQ(rc, c.want_rc) << c.name;
        if (c.want_msg.empty()) {
            EXPECT_EQ(flag, 0) << c.name << ": " << msg;
        } else {
            EXPECT_NE(flag, 0) << c.name;
            EXPECT_EQ(msg.substr(0, c.want_msg.size()), c.want_msg) << c.name;
        }
    }

    // The short form on a pool without a yield-maintenance record: nothing
    // to evaluate.
    int ym_rc = -1;
    in_callback = [&](QELM *q, POOL_INFO *pip) { ym_rc = qelm_eval_ym_formula(q, pip, 1); };
    EXPECT_EQ(run_with_callback(d), 0) << d.msg();
    in_callback = nullptr;
    EXPECT_EQ(ym_rc, 1);

    // A revenue pool has no scheduled average life: no value, no error (a
    // deal of its own: the pool above now holds its schedule's lives).
    {
        EditDeal r("thin", "TEST1", 1, 20200630);
        ASSERT_NE(r.h, nullptr) << r.msg();
        double wal = 0.0;
        in_callback = [&](QELM *q, POOL_INFO *pip) {
            const unsigned char cat = pip->pi_category;
            pip->pi_category = 14;
            q->qelmt_wal_princ = 0.0;
            EXPECT_EQ(qelm_eval_sched_cashflows(q, pip, 0, QELM_EVAL_SCHED_START_WAL), 0) << r.msg();
            wal = q->qelmt_wal_princ;
            pip->pi_category = cat;
        };
        EXPECT_EQ(run_with_callback(r), 0) << r.msg();
        in_callback = nullptr;
        EXPECT_EQ(wal, 9999999.0);
    }

    // The pool's scheduled average life at the start of the run:
    // 18.9859849297 years (tests/data/schedcf/expected_figures.py
    // --wal).
    double sched_wal = 0.0;
    in_callback = [&](QELM *q, POOL_INFO *pip) {
        q->qelmt_wal_princ = 0.0;
        EXPECT_EQ(qelm_eval_sched_cashflows(q, pip, 0, QELM_EVAL_SCHED_START_WAL), 0) << d.msg();
        sched_wal = q->qelmt_wal_princ;
    };
    EXPECT_EQ(run_with_callback(d), 0) << d.msg();
    in_callback = nullptr;
    EXPECT_NEAR(sched_wal, 18.9859849297, 1e-6);

    // While class present values are run, nothing is evaluated, even
    // outside a run.
    d.c()->cmo_class_pv_mode = 2;
    EXPECT_EQ(qelm_eval_sched_cashflows(d.h, pool1, 0, QELM_EVAL_SCHED_CASHFLOWS), 0) << d.msg();
    d.c()->cmo_class_pv_mode = 0;
}

TEST(SchedEval, BalloonExtensionsAndQuietFlagComeBackAfterAFailure)
{
    EditDeal d("thin", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    BALLOONEXT mine[2]{};
    for (bool fail : {false, true}) {
        int rc = -1, n_after = -1;
        void *ext_after = nullptr, *ext2_after = nullptr;
        int quiet_before = -1, quiet_after = -1;
        in_callback = [&](QELM *q, POOL_INFO *pip) {
            CMO *cmop = q->qelm_cmop;
            // The deal's own extensions differ from the handle's.
            const int32_t n0 = cmop->cmo_n_balloon_extensions;
            void *e0 = cmop->cmo_default_balloonextp, *e20 = cmop->cmo_default_balloonext2p;
            cmop->cmo_n_balloon_extensions = 2;
            cmop->cmo_default_balloonextp = mine;
            cmop->cmo_default_balloonext2p = mine;
            cmop->cmo_bv_coll_switchable = fail ? 1 : 0; // raised inside the evaluation
            quiet_before = cm_cmoenvp(cmop)->cmoenv_quiet;
            rc = qelm_eval_sched_cashflows(q, pip, 0, QELM_EVAL_SCHED_CASHFLOWS);
            n_after = cmop->cmo_n_balloon_extensions;
            ext_after = cmop->cmo_default_balloonextp;
            ext2_after = cmop->cmo_default_balloonext2p;
            quiet_after = cm_cmoenvp(cmop)->cmoenv_quiet;
            cmop->cmo_bv_coll_switchable = 0;
            cm_cmoerrp(cmop)->cmoerr_errflag = 0;
            cmop->cmo_n_balloon_extensions = n0;
            cmop->cmo_default_balloonextp = e0;
            cmop->cmo_default_balloonext2p = e20;
        };
        EXPECT_EQ(run_with_callback(d), 0) << d.msg();
        in_callback = nullptr;
        EXPECT_EQ(rc, fail ? 1 : 0);
        EXPECT_EQ(n_after, 2) << "fail " << fail;
        EXPECT_EQ(ext_after, (void *)mine) << "fail " << fail;
        EXPECT_EQ(ext2_after, (void *)mine) << "fail " << fail;
        EXPECT_EQ(quiet_after, quiet_before) << "fail " << fail;
    }
}

// The yield-maintenance charges of the penalty-strip fixture's loan L2
// (tests/data/penaltystrip: 5.8125 net, 0.3125 servicing, balloon at age
// 84, locked out in loan months 1-12, yield maintenance in 13-60 as
// prepaid x (net - 3) / 1200 x the months to the balloon), asked for from
// the prepayment callback of a run at 8 % CPR, at issue (age 6) and from
// the update month (age 11): by loan month (age + period, as the penalty
// kinds are given), the charge per unit prepaid of a prepayment of the
// whole scheduled balance of that period, in the pool's yield-
// maintenance record (its own vector, or the deal's buffer), beside the
// scheduled flows; checked against the --sched figures of
// tests/data/penaltystrip/expected_figures.py
// (figures_sched_mode*_L2.txt). The run's own penalties stay those of the
// run without the evaluation.
struct SchedRow {
    int k, month;
    double start, princ, interest, end, rate, charge;
};

std::vector<SchedRow> read_sched(const std::string &name)
{
    std::vector<SchedRow> rows;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/penaltystrip/" + name);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        SchedRow r{};
        if (ls >> kind && kind == "sched" && ls >> r.k >> r.month >> r.start >> r.princ >> r.interest >> r.end >> r.rate >> r.charge)
            rows.push_back(r);
    }
    return rows;
}

void points_and_yield_maintenance(QELMMISC *m)
{
    m->qelmmisc_altercollat.altc_include_prepaypenalty = 4 | 8;
    m->qelmmisc_make_collat_tranche = 1;
}

TEST(SchedEval, YieldMaintenanceChargesOfTheScheduledBalance)
{
    enum { TR_COLLAT = 4 };
    struct Case {
        const char *name;
        int mode;
        long settle;
        int call; // 0: request YM + flows; 1: qelm_eval_ym_formula mode 1 (the deal's buffer); 2: mode 0
        const char *figures;
    } cases[] = {
        {"at issue, with the flows", 0, 20200130, 0, "figures_sched_mode0_L2.txt"},
        {"from the update, the deal's buffer", 1, 20200630, 1, "figures_sched_mode1_L2.txt"},
        {"from the update, the record's vector", 1, 20200630, 2, "figures_sched_mode1_L2.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SchedRow> want = read_sched(c.figures);
        ASSERT_GT(want.size(), 60u);
        testsupport::FixtureDeal d("penaltystrip", "TEST1", c.mode, c.settle, nullptr, nullptr,
                                   points_and_yield_maintenance);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        auto msg = [&] { return std::string(cm_cmoerrp(d.c)->cmoerr_msgbuf); };
        for (int v : {20, 59, 60}) d.h->qelm_select_qelmt_vectors[v] = 1;
        double cpr8[2] = {0.0, 8.0};
        auto collat_penalties = [&] {
            std::vector<double> v;
            for (int k = 0; k < 60; k++) {
                cm_read_tranche_extended(d.c, TR_COLLAT, d.c->cmo_first_curper + k, 0, 1.0);
                v.push_back(d.c->cmo_dskiot[10]);
            }
            return v;
        };
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, cpr8, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << msg();
        const std::vector<double> plain = collat_penalties();

        int rc = -1, calls = 0;
        bool in_buffer = false, owned = false;
        std::vector<double> rate, bal;
        in_callback = [&](QELM *q, POOL_INFO *pip) {
            if (std::string(cm_pip_name(pip)) != "L2") return;
            calls++;
            rc = c.call == 0 ? qelm_eval_sched_cashflows(q, pip, 0, QELM_EVAL_SCHED_YM_FORMULA | QELM_EVAL_SCHED_CASHFLOWS)
                             : qelm_eval_ym_formula(q, pip, c.call == 1 ? 1 : 0);
            const YM *ym = static_cast<const YM *>(pip->pi_ymp);
            const double *b = q->qelm_collat_cf_vects[5];
            if (!ym || !ym->ym_vsched_penalty || !b) return;
            in_buffer = ym->ym_vsched_penalty == q->qelm_cmop->cmo_sched_cf_buf;
            owned = ym->ym_sched_penalty_owned != 0;
            rate.assign(ym->ym_vsched_penalty, ym->ym_vsched_penalty + want.back().month + 2);
            bal.assign(b, b + want.size() + 2);
        };
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, cpr8, host_prepay, nullptr, QELMCFS_MEMSTORE, nullptr);
        in_callback = nullptr;
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << msg();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(in_buffer, c.call == 1);
        EXPECT_EQ(owned, c.call != 1);
        ASSERT_EQ(rate.size(), (size_t)want.back().month + 2);
        for (const SchedRow &r : want) {
            const double got[4] = {bal[r.k - 1], bal[r.k], rate[r.month], rate[r.month] * bal[r.k]};
            const double exp[4] = {r.start, r.end, r.rate, r.charge};
            const double tol[4] = {0.005, 0.005, 1e-9, 0.005};
            bool same = true;
            for (int i = 0; i < 4; i++) same = same && std::fabs(got[i] - exp[i]) <= tol[i];
            if (!same) {
                ADD_FAILURE() << "period " << r.k << ": start, end, rate, charge " << got[0] << " " << got[1] << " "
                              << got[2] << " " << got[3] << ", expected " << exp[0] << " " << exp[1] << " " << exp[2]
                              << " " << exp[3];
                break;
            }
        }
        for (int m = 0; m <= want.front().month - 1; m++) EXPECT_EQ(rate[m], 0.0) << "month " << m;
        // The run's own penalties: as without the evaluation.
        const std::vector<double> with = collat_penalties();
        for (size_t k = 0; k < plain.size(); k++) ASSERT_NEAR(with[k], plain[k], 0.005) << "period " << k + 1;
        EXPECT_GT(plain[12], 1.0); // the run does charge penalties
    }
}

} // namespace
