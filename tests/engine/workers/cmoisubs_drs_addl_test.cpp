// A host's added expense under reset forecasts, on tests/data/drsfee/: the
// thin deal with A and B at 5.0, a residual R and the manager fees SEN_MGT
// (0.25 % a year) and SUB_MGT (0.05 %) paid first, declared a CDO deal so
// that it takes reset forecasts. The host adds ADDED_FEE (hooked after
// SUB_MGT) and gives it a payment vector from June 2020 (TEST1). TEST2 is
// the deal of tests/data/addl/ (a class tree under ROOT and both fees)
// declared a CDO deal, for an added tranche's forecast. The expected
// figures are tests/data/drsfee/expected_figures.py --data
// (figures_cpr6.txt); nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "engine/workers/cmoisubs_addl.h"
#include "engine/workers/cmoisubs_drs.h"
#include "support/fixture_run.h"

namespace {

// The fees' pseudo tranches carry what each fee was paid; room for one
// added expense.
void room_for_one_expense(QELMMISC *m)
{
    m->qelmmisc_make_collat_tranche = 1;
    m->qelmmisc_alteruse.altu_max_n_addl_items[ALTU_ADDL_ITEM_EXPENSE] = 1;
}

// The script's "fees <k> <date> <SEN_MGT> <SUB_MGT> <ADDED_FEE>" and
// "residual <k> <date> <R>" lines, element k - 1 = run period k.
struct FeeFigures {
    std::vector<double> sen, sub, added, residual;
};

FeeFigures read_fee_figures()
{
    FeeFigures f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/drsfee/figures_cpr6.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        int k = 0;
        long date = 0;
        double a = 0, b = 0, x = 0;
        ls >> kind >> k >> date >> a;
        if (kind == "fees") {
            ls >> b >> x;
            f.sen.push_back(a), f.sub.push_back(b), f.added.push_back(x);
        } else if (kind == "residual") {
            f.residual.push_back(a);
        }
    }
    return f;
}

// Tranche t's stored interest of each run period against the figures, to
// the cent.
void expect_interest(CMO *c, int t, const std::vector<double> &want, const char *what)
{
    for (size_t k = 0; k < want.size(); k++) {
        SCOPED_TRACE(std::string(what) + " run period " + std::to_string(k + 1));
        cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[1], want[k], 0.01);
        if (testing::Test::HasFailure()) break;
    }
}

int trancheno(CMO *c, const char *name)
{
    TRANCHE *trp = get_tranche_trp_choice(c, name);
    return trp ? trp->t_trancheno : -1;
}

struct FeeDeal {
    testsupport::FixtureDeal d{"drsfee", "TEST1", 0, 20200130, nullptr, nullptr, room_for_one_expense};
    std::vector<QELMDRF_MOD *> mods;
    double payments[3] = {500.0, 750.0, 1000.0};
    ~FeeDeal()
    {
        if (d.c)
            for (QELMDRF_MOD *m : mods) norvasys_free(m, sizeof *m, &d.c->cmo_sys, nullptr);
    }
    // An expense modification with a payment vector of n entries.
    QELMDRF_MOD *paid(int expno, int n)
    {
        mods.push_back(cm_alloc_qelmdrf_mod_struct(d.c, QELMDRF_MOD_TYPE_EXPENSE, 1));
        QELMDRF_MOD_EXPENSE &e = mods.back()->qelmdrf_mod_u.qelmdrf_mod_expense;
        e.qelmdrfm_expense_expno = expno;
        e.qelmdrfm_expense_n_payments = n;
        e.qelmdrfm_expense_v_payments = payments;
        return mods.back();
    }
    // Sets the one-modification request up; "" when it was, else the refusal.
    std::string setup(long date, QELMDRF_MOD *m)
    {
        QELMDRF req{date, 1, &m};
        char *msg = nullptr;
        const int rc = cm_setup_drs_fcast(d.c, &req, &msg);
        std::string s = msg ? msg : "";
        std::free(msg);
        EXPECT_EQ(rc, s.empty() ? 1 : 0) << s;
        return s;
    }
};

// A payment vector is taken for the added expense only, and only once until
// the forecasts are removed; under it the hook pays ADDED_FEE its vector
// from the reset month on and R gives up as much, the bonds and the other
// fees paying as before. After removal the added fee pays nothing again.
TEST(AddedExpenseResetForecast, APaymentVectorPaysTheAddedFeeFromItsMonthUntilRemoved)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "drsfee");
    const FeeFigures fees = read_fee_figures();
    ASSERT_EQ(fees.added.size(), 360u);
    // By hand: nothing before June 2020 (run period 5), 500, 750, 1000, then
    // nothing; R of period 5 is 1,626.09 without the fee, less 500.
    EXPECT_EQ(fees.added[3], 0.0);
    EXPECT_EQ(fees.added[4], 500.0);
    EXPECT_EQ(fees.added[6], 1000.0);
    EXPECT_EQ(fees.added[7], 0.0);
    EXPECT_NEAR(fees.residual[4], 1126.09, 0.005);

    FeeDeal f;
    ASSERT_NE(f.d.h, nullptr) << f.d.open_msg();
    CMO *c = f.d.c;
    ASSERT_EQ(c->cmo_nexpenses, 2);
    char *msg = nullptr;
    ASSERT_EQ(cm_add_addl_item(c, CMO_ADDLX_EXPENSE, "ADDED_FEE", &msg), 3) << (msg ? msg : "");
    CMO_ADDLX *ep = c->cmo_addlx_list;
    ASSERT_NE(ep, nullptr);
    ASSERT_EQ(ep->cmoaddlx_kind, CMO_ADDLX_EXPENSE);
    EXPECT_EQ(ep->cmoaddlx_drfp, nullptr);
    const int added = trancheno(c, "ADDED_FEE");
    ASSERT_GT(added, 0);

    // A parsed expense takes no payment vector; the added one does, once.
    EXPECT_EQ(f.setup(20200600, f.paid(2, 3)), "qelmdrfm_expense_v_payments only supported on expense created after parsing");
    EXPECT_EQ(c->cmo_first_drfp, nullptr);
    ASSERT_EQ(f.setup(20200600, f.paid(3, 3)), "");
    ASSERT_NE(c->cmo_first_drfp, nullptr);
    EXPECT_EQ(ep->cmoaddlx_drfp, c->cmo_first_drfp);
    EXPECT_EQ(f.setup(20200900, f.paid(3, 3)), "addl EXPENSE can only be modified once");
    EXPECT_EQ(c->cmo_first_drfp->cmodrf_next, nullptr);

    {
        SCOPED_TRACE("under the forecast");
        ASSERT_EQ(f.d.run_cpr(6.0), 0) << f.d.msg();
        testsupport::expect_thin_tranches(f.d, fig);
        expect_interest(c, trancheno(c, "SEN_MGT"), fees.sen, "SEN_MGT");
        expect_interest(c, trancheno(c, "SUB_MGT"), fees.sub, "SUB_MGT");
        expect_interest(c, added, fees.added, "ADDED_FEE");
        expect_interest(c, 0, fees.residual, "R");
    }

    cm_remove_drs_fcast(c);
    EXPECT_EQ(c->cmo_first_drfp, nullptr);
    EXPECT_EQ(ep->cmoaddlx_drfp, nullptr);
    {
        SCOPED_TRACE("after removal");
        ASSERT_EQ(f.d.run_cpr(6.0), 0) << f.d.msg();
        std::vector<double> r = fees.residual;
        for (size_t k = 0; k < r.size(); k++) r[k] += fees.added[k];
        expect_interest(c, added, std::vector<double>(360, 0.0), "ADDED_FEE");
        expect_interest(c, 0, r, "R");
    }
    // The entry forgot the removed record: a new forecast may modify it.
    EXPECT_EQ(f.setup(20200900, f.paid(3, 3)), "");
    EXPECT_EQ(ep->cmoaddlx_drfp, c->cmo_first_drfp);
    cm_remove_drs_fcast(c);
}

// An added tranche's entry keeps the forecast that gave it a balance
// schedule and the record's own copy of that modification, where its hook
// reads the schedule; a second forecast for it is refused, and removal
// makes the entry forget both.
TEST(AddedTrancheResetForecast, TheEntryKeepsTheForecastAndItsScheduleUntilRemoved)
{
    testsupport::FixtureDeal d("drsfee", "TEST2", 0, 20200130, nullptr, nullptr, [](QELMMISC *m) {
        m->qelmmisc_make_collat_tranche = 1;
        m->qelmmisc_alteruse.altu_max_n_addl_items[ALTU_ADDL_ITEM_TRANCHE] = 1;
    });
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    char *msg = nullptr;
    const int no = cm_add_addl_item(c, CMO_ADDLX_TRANCHE, "SUPER", &msg);
    ASSERT_GT(no, 0) << (msg ? msg : "");
    CMO_ADDLX *ep = c->cmo_addlx_list;
    ASSERT_NE(ep, nullptr);
    ASSERT_EQ(ep->cmoaddlx_kind, CMO_ADDLX_TRANCHE);

    double sched[3] = {1000000.0, 400000.0, 0.0};
    std::vector<QELMDRF_MOD *> mods;
    auto setup = [&](long date) {
        mods.push_back(cm_alloc_qelmdrf_mod_struct(c, QELMDRF_MOD_TYPE_TRANCHE, 1));
        QELMDRF_MOD_TRANCHE &t = mods.back()->qelmdrf_mod_u.qelmdrf_mod_tranche;
        t.qelmdrfm_tr_trno = no;
        t.qelmdrfm_tr_balance = sched[0];
        t.qelmdrfm_tr_n_balance_sched = 3;
        t.qelmdrfm_tr_v_balance_sched = sched;
        QELMDRF_MOD *m = mods.back();
        QELMDRF req{date, 1, &m};
        char *why = nullptr;
        const int rc = cm_setup_drs_fcast(c, &req, &why);
        std::string s = why ? why : "";
        std::free(why);
        EXPECT_EQ(rc, s.empty() ? 1 : 0) << s;
        return s;
    };
    ASSERT_EQ(setup(20200600), "");
    CMODRF *r = c->cmo_first_drfp;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ep->cmoaddlx_drfp, r);
    ASSERT_EQ(r->cmodrf_req.qelmdrf_n_modp, 1);
    const QELMDRF_MOD_TRANCHE *copy = &r->cmodrf_req.qelmdrf_v_modp[0]->qelmdrf_mod_u.qelmdrf_mod_tranche;
    EXPECT_EQ(ep->cmoaddlx_qelmdrfm_trp, copy);
    ASSERT_NE(copy->qelmdrfm_tr_v_balance_sched, sched); // the record's own copy
    EXPECT_EQ(copy->qelmdrfm_tr_v_balance_sched[1], 400000.0);
    EXPECT_EQ(setup(20200900), "addl TRANCHE can only be modified once");
    EXPECT_EQ(r->cmodrf_next, nullptr);

    cm_remove_drs_fcast(c);
    EXPECT_EQ(ep->cmoaddlx_drfp, nullptr);
    EXPECT_EQ(ep->cmoaddlx_qelmdrfm_trp, nullptr);
    EXPECT_EQ(setup(20200900), "");
    EXPECT_EQ(ep->cmoaddlx_drfp, c->cmo_first_drfp);
    cm_remove_drs_fcast(c);
    for (QELMDRF_MOD *m : mods) norvasys_free(m, sizeof *m, &c->cmo_sys, nullptr);
}

} // namespace
