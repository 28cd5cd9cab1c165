// Host requests for the next run's events: a termination leg's payment
// override, whether a deal reset was applied this period and the
// ledger-transfer forecast (refusals answered with retval_int 0 and the
// reason), on the thin deal opened through the interface.
#include <gtest/gtest.h>

#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/cfrun/cmoi_ledger.h"
#include "engine/lang/cmodeclare.h"
#include "engine/waterfall/cmorules_hedge.h"
#include "engine/workers/cmoisubs_drs.h"
#include "support/addl_block.h"
#include "support/thin_open.h"

namespace {

using testsupport::clear_addl_inputs;
using testsupport::ThinDealOpen;

QELM_ADDL_INFO &block(ThinDealOpen &d) { return *d.h->qelm_addl_infop; }

std::string errmsg(ThinDealOpen &d) { return block(d).retval_errmsg ? block(d).retval_errmsg : "(none)"; }

} // namespace

TEST(AddlInfoForecasts, TerminationLegPaymentOverride)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    HEDGE_LEG term{}, plain{};
    term.hleg_kind = 1;
    auto ask = [&](int addl_info_no, int inpval_int, HEDGE_LEG *legp, long date, double amount) {
        clear_addl_inputs(block(d));
        block(d).inpval_int = inpval_int;
        block(d).inpval_ptr = legp;
        block(d).inpval_date = date;
        block(d).inpval_dbl = amount;
        return qelm_addl_info(d.h, QELMADDLINFO_SET_HLEG_TERM_PMT, addl_info_no);
    };
    struct Row {
        int addl_info_no, inpval_int;
        HEDGE_LEG *legp;
        long date;
        const char *message;
    };
    const Row rows[] = {
        {2, 0, nullptr, 1, "addl_info_no must be 0 or 1"},
        {-1, 1, &term, 0, "addl_info_no must be 0 or 1"},
        {1, 0, &term, 0, "inpval_int must be QELMADDLINFO_INPVAL_xxx"},
        {1, 1, nullptr, 0, "inpval_ptr must be HEDGELEG for a TERMINATION leg"},
        {1, 1, &plain, 0, "inpval_ptr must be HEDGELEG for a TERMINATION leg"},
        {1, 1, &term, 20200101, "inpval_date must be 0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        EXPECT_EQ(ask(row.addl_info_no, row.inpval_int, row.legp, row.date, 5.0), 1);
        EXPECT_EQ(errmsg(d), row.message);
    }
    EXPECT_EQ(term.hleg_runstate, nullptr);
    // Removing an override the leg does not have changes nothing.
    EXPECT_EQ(ask(0, 1, &term, 0, 5.0), 0) << errmsg(d);
    EXPECT_EQ(term.hleg_runstate, nullptr);
    // Set, changed, removed.
    EXPECT_EQ(ask(1, 1, &term, 0, 125000.0), 0) << errmsg(d);
    EXPECT_EQ(cm_access_hleg_term_pmt_override(cmop, &term, 0, 0), 125000.0);
    EXPECT_EQ(ask(1, 1, &term, 0, -300.0), 0) << errmsg(d);
    EXPECT_EQ(cm_access_hleg_term_pmt_override(cmop, &term, 0, 0), -300.0);
    EXPECT_EQ(ask(0, 1, &term, 0, 0.0), 0) << errmsg(d);
    EXPECT_EQ(cm_access_hleg_term_pmt_override(cmop, &term, 0, 0), HLEG_NO_OVERRIDE);
    cm_free_hleg_run(cmop, &term);
}

TEST(AddlInfoForecasts, DealResetAppliedInTheCurrentPeriodOnly)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    clear_addl_inputs(block(d));
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_DEAL_RESET_APPLIED, 1), 1);
    EXPECT_EQ(errmsg(d), "addl_info_no must be 0 - (1)");
    block(d).inpval_dbl = 2.0;
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_DEAL_RESET_APPLIED, 0), 1);
    EXPECT_EQ(errmsg(d), "inpval_dbl must be 0");
    clear_addl_inputs(block(d));
    // Outside a run: no reset.
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_DEAL_RESET_APPLIED, 0), 0) << errmsg(d);
    EXPECT_EQ(block(d).retval_int, 0);
    // A reset record of period 7, marked applied by the payment engine.
    CMODRF *rp = cm_find_cmodrfp(cmop, 7, 1);
    ASSERT_NE(rp, nullptr);
    rp->cmodrf_applied = 1;
    const int saved = cmop->cmo_curper;
    struct Row {
        int curper, retval_int;
    };
    for (const Row &row : {Row{6, 0}, Row{7, 1}, Row{8, 0}}) {
        SCOPED_TRACE(row.curper);
        cmop->cmo_curper = row.curper;
        ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_DEAL_RESET_APPLIED, 0), 0) << errmsg(d);
        EXPECT_EQ(block(d).retval_int, row.retval_int);
    }
    rp->cmodrf_applied = 0;
    cmop->cmo_curper = 7;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_DEAL_RESET_APPLIED, 0), 0) << errmsg(d);
    EXPECT_EQ(block(d).retval_int, 0); // a record not applied
    cmop->cmo_curper = saved;
}

TEST(AddlInfoForecasts, LedgerTransferForecastRefusalsAreAnswers)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    auto ask = [&](int addl_info_no, void *ptr) {
        clear_addl_inputs(block(d));
        block(d).inpval_ptr = ptr;
        return qelm_addl_info(d.h, QELMADDLINFO_LEDGER_XFER_FCAST, addl_info_no);
    };
    auto text = [&] { return std::string(block(d).retval_str ? block(d).retval_str : "(none)"); };
    // Before any set-up the period amount is refused, not failed.
    QELMLXF req{};
    ASSERT_EQ(ask(2, &req), 0) << errmsg(d);
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(text(), "LEDGER_XFER_FCAST not initailized");
    // The thin deal has no ledgers: no host copy, and a set-up is refused.
    ASSERT_EQ(ask(0, nullptr), 0) << errmsg(d);
    EXPECT_EQ(block(d).retval_int, 1);
    EXPECT_EQ(block(d).retval_ptr, nullptr);
    ASSERT_EQ(ask(1, nullptr), 0) << errmsg(d);
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(text(), "inpval_ptr can't be NULL");
    ASSERT_EQ(ask(1, &req), 0) << errmsg(d);
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(text(), "deal does not support LEDGER_XFER_FCAST");
    // Clearing always answers 1.
    ASSERT_EQ(ask(3, nullptr), 0) << errmsg(d);
    EXPECT_EQ(block(d).retval_int, 1);
    EXPECT_EQ(block(d).retval_str, nullptr);
    // Failures: a bad selector, an input set, the one-period callback.
    EXPECT_EQ(ask(4, nullptr), 1);
    EXPECT_EQ(errmsg(d), "unknown addl_info_no");
    EXPECT_EQ(ask(3, &req), 1);
    EXPECT_EQ(errmsg(d), "inpval_ptr must be 0");
    cmop->cmo_in_info_1period_fcn = 1;
    EXPECT_EQ(ask(1, &req), 1);
    EXPECT_EQ(errmsg(d), "could not be called within qelm_info_1period_fcn");
    cmop->cmo_in_info_1period_fcn = 0;
}

TEST(AddlInfoForecasts, DealResetForecastChecks)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    QELMDRF req{};
    struct Row {
        int addl_info_no;
        void *ptr;
        int inpval_int;
        double inpval_dbl;
        const char *message; // the start of the failure
    };
    const Row rows[] = {
        {2, nullptr, 0, 0, "addl_info_no must be 0 or 1 - (2)"},
        {0, nullptr, 0, 1.5, "inpval_dbl must be 0"},  // query
        {0, &req, 3, 0, "inpval_int must be 0"},       // set up
        {1, &req, 0, 0, "inpval_ptr must be 0"},       // remove
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        clear_addl_inputs(block(d));
        block(d).inpval_ptr = row.ptr;
        block(d).inpval_int = row.inpval_int;
        block(d).inpval_dbl = row.inpval_dbl;
        EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_DRS_FCAST, row.addl_info_no), 1);
        EXPECT_EQ(errmsg(d).rfind(row.message, 0), 0u) << errmsg(d);
    }
}

// The thin deal is no CDO: the query and the set-up answer 0 with the
// refusal as text; removing (nothing set up) succeeds.
TEST(AddlInfoForecasts, DealResetForecastReachesTheWorkers)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    QELMDRF req{20200600, 0, nullptr};
    for (void *ptr : {(void *)nullptr, (void *)&req}) {
        SCOPED_TRACE(ptr ? "set up" : "query");
        clear_addl_inputs(block(d));
        block(d).inpval_ptr = ptr;
        block(d).inpval_date = ptr ? 0 : -1;
        ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_DRS_FCAST, 0), 0) << errmsg(d);
        EXPECT_EQ(block(d).retval_int, 0);
        ASSERT_NE(block(d).retval_str, nullptr);
        EXPECT_STREQ(block(d).retval_str, "RESET FCAST only allowed for CDO/CLO");
    }
    clear_addl_inputs(block(d));
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_DRS_FCAST, 1), 0) << errmsg(d);
}
