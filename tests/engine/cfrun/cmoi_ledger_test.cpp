// Ledger-transfer forecasts driven by hand: a ROOT class whose ledger has
// two #var sub-ledgers ("INTEREST FUNDS", "PRINCIPAL FUNDS") and a third
// ledger of another entity type that is no candidate. Each period runs
// step 2 (start), step 3 (the rules reach the ledger) and step 4 (end).
// Expected amounts are the cumulative targets worked by hand in the rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cfrun/cmoi_holdback.h"
#include "engine/cfrun/cmoi_ledger.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/symbols/cmosymbl.h"
#include "support/deal_record.h"

namespace {

// A transfer request; the working fields start at zero.
QELMLXF lxf(int from, int to, int n, double *v)
{
    QELMLXF r{};
    r.qelmlxf_from_ledgerno = from;
    r.qelmlxf_to_ledgerno = to;
    r.qelmlxf_n_targetamts = n;
    r.qelmlxf_v_targetamts = v;
    return r;
}

void set_ledger(WTR_LEDGER &l, char *name, WTR_LEDGER *next, int type, int no)
{
    l = WTR_LEDGER{};
    l.ledger_name = name;
    l.ledger_next = next;
    l.ledger_entity_type = type;
    l.ledger_entity_no = no;
}

using testsupport::OneRecordDeal;

struct LedgerDeal {
    OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    CLASS root{};
    WTR_LEDGER root_ledger{}, interest{}, principal{}, other{};
    WTR_LEDGER *subs[3] = {&interest, &other, &principal};
    char n_root[5] = "ROOT", n_int[15] = "Interest Funds", n_prin[16] = "PRINCIPAL FUNDS", n_other[6] = "OTHER";
    int v_int = -1, v_prin = -1;

    LedgerDeal()
    {
        root.class_no = 1;
        c->cmo_root_classp = &root;
        v_int = cm_addnew_symvar(c, "#INT_FUNDS", 0.0);
        v_prin = cm_addnew_symvar(c, "#PRIN_FUNDS", 0.0);
        set_ledger(root_ledger, n_root, &interest, LEDGER_CLASS, 1);
        root_ledger.ledger_subaccounts = subs;
        root_ledger.ledger_nsubaccounts = 3;
        set_ledger(interest, n_int, &other, LEDGER_SUBACCOUNT, v_int);
        set_ledger(other, n_other, &principal, LEDGER_NOTIONAL, 0);
        set_ledger(principal, n_prin, nullptr, LEDGER_SUBACCOUNT, v_prin);
        c->cmo_ledgers = &root_ledger;
    }
    ~LedgerDeal()
    {
        cm_free_cmo_ledger_xferp(c);
        c->cmo_ledgers = nullptr;
        c->cmo_root_classp = nullptr;
    }
    double &bal(int v) { return cm_symvar_entry(c, v)->symvar_value; }
    QELMLXF *work() { return c->cmo_ledger_xferp->lxf_workp; }
    // One period: the transfer the rules make and what is carried after.
    double period(int collatper)
    {
        c->cmo_collatper = collatper;
        cm_handle_ledger_xfer_fcast(c, 2);
        const double before = bal(v_int);
        cm_handle_ledger_xfer_fcast(c, 3);
        cm_handle_ledger_xfer_fcast(c, 3); // a second reach moves nothing
        cm_handle_ledger_xfer_fcast(c, 4);
        return before - bal(v_int);
    }
};

TEST(LedgerXferFcast, CandidatesAreTheRootLedgersVarSubLedgersInOrder)
{
    LedgerDeal d;
    cm_create_cmo_ledger_xferp(d.c);
    ASSERT_NE(d.c->cmo_ledger_xferp, nullptr);
    ASSERT_NE(d.work(), nullptr);
    EXPECT_EQ(d.root_ledger.ledger_xfer_mark, 1);
    ASSERT_EQ(d.work()->qelmlxf_n_ledgers, 2);
    EXPECT_EQ(d.work()->qelmlxf_v_ledgers[0], &d.interest);
    EXPECT_EQ(d.work()->qelmlxf_v_ledgers[1], &d.principal);
    EXPECT_EQ(d.interest.ledger_xfer_no, 1);
    EXPECT_EQ(d.principal.ledger_xfer_no, 2);
    EXPECT_EQ(d.interest.ledger_xfer_type, 1); // the name is matched upper-cased
    EXPECT_EQ(d.principal.ledger_xfer_type, 2);
    EXPECT_EQ(d.other.ledger_xfer_no, 0);
}

TEST(LedgerXferFcast, CumulativeTargetsPeriodByPeriod)
{
    struct Row {
        const char *name;
        std::vector<double> amts; // entries 1..n
        double source;            // the source's balance at the start of every period
        std::vector<double> moved; // periods 1..
    };
    const Row rows[] = {
        // 100, 50, 0 (last 0): cumulative 0, 100, 150, 150; nothing due from period 3 on.
        {"100, 50, 0", {100, 50, 0}, 1000, {100, 50, 0, 0}},
        // One positive amount: cumulative 100 per entry to entry 1237.
        {"100 then the last amount repeats", {100}, 1000, {100, 100, 100, 100}},
        // A negative amount adds nothing: cumulative 100, 100, 120, 140.
        {"negative amount", {100, -50, 20}, 1000, {100, 0, 20, 20}},
        // Source of 30 against 100 a period: 30 moved; the rest stays due
        // (target = cumulative - moved so far = 100k - 30(k-1)), capped by 30.
        {"short source", {100}, 30, {30, 30, 30, 30}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        LedgerDeal d;
        std::vector<double> v(r.amts.size() + 1, 0.0);
        for (size_t i = 0; i < r.amts.size(); i++) v[i + 1] = r.amts[i];
        QELMLXF req{};
        req.qelmlxf_from_ledgerno = 1;
        req.qelmlxf_to_ledgerno = 2;
        req.qelmlxf_n_targetamts = (int)r.amts.size();
        req.qelmlxf_v_targetamts = v.data();
        const char *msg = nullptr;
        ASSERT_EQ(cm_ledger_xfer_fcast_setup(d.c, &req, &msg), 1) << (msg ? msg : "");
        double to = 0;
        for (size_t k = 0; k < r.moved.size(); k++) {
            SCOPED_TRACE("period " + std::to_string(k + 1));
            d.bal(d.v_int) = r.source;
            const double before_to = d.bal(d.v_prin);
            EXPECT_NEAR(d.period((int)k + 1), r.moved[k], 1e-9);
            EXPECT_NEAR(d.bal(d.v_prin) - before_to, r.moved[k], 1e-9);
            to += r.moved[k];
        }
        EXPECT_NEAR(d.work()->qelmlxf_transferred, to, 1e-9);
    }
}

TEST(LedgerXferFcast, ShortfallIsCarriedAndDueAgain)
{
    LedgerDeal d;
    double v[2] = {0, 100};
    QELMLXF req = lxf(1, 2, 1, v);
    ASSERT_EQ(cm_ledger_xfer_fcast_setup(d.c, &req, nullptr), 1);
    d.bal(d.v_int) = 30;
    EXPECT_NEAR(d.period(1), 30, 1e-9);
    EXPECT_NEAR(d.c->cmo_ledger_xferp->lxf_carry_shortfall, 70, 1e-9);
    // Period 2: cumulative 200 less the 30 moved.
    d.bal(d.v_int) = 1000;
    d.c->cmo_collatper = 2;
    cm_handle_ledger_xfer_fcast(d.c, 2);
    EXPECT_NEAR(d.work()->qelmlxf_cur_target, 170, 1e-9);
    EXPECT_NEAR(d.work()->qelmlxf_prev_shortfall, 70, 1e-9);
    cm_handle_ledger_xfer_fcast(d.c, 3);
    EXPECT_NEAR(d.bal(d.v_int), 830, 1e-9);
    // A period the rules never reach carries its whole target.
    d.c->cmo_collatper = 3;
    cm_handle_ledger_xfer_fcast(d.c, 2);
    cm_handle_ledger_xfer_fcast(d.c, 4);
    EXPECT_NEAR(d.c->cmo_ledger_xferp->lxf_carry_shortfall, 100, 1e-9);
    // Cancelled: nothing more moves.
    ASSERT_EQ(cm_ledger_xfer_fcast_setup(d.c, nullptr, nullptr), 1);
    EXPECT_NEAR(d.period(4), 0, 1e-9);
}

TEST(LedgerXferFcast, BadRequestsAreRefusedAndKeepTheForecast)
{
    LedgerDeal d;
    double v[3] = {0, 100, 0};
    QELMLXF good = lxf(1, 2, 2, v);
    ASSERT_EQ(cm_ledger_xfer_fcast_setup(d.c, &good, nullptr), 1);
    struct Row {
        QELMLXF req;
        const char *msg;
    };
    const Row rows[] = {
        {lxf(0, 2, 2, v), "invalid qelmlxf_from_ledgerno"},
        {lxf(3, 2, 2, v), "invalid qelmlxf_from_ledgerno"},
        {lxf(1, 0, 2, v), "invalid qelmlxf_to_ledgerno"},
        {lxf(1, 3, 2, v), "invalid qelmlxf_to_ledgerno"},
        {lxf(2, 2, 2, v), "qelmlxf_from_ledgerno same as qelmlxf_to_ledgerno"},
        {lxf(1, 2, 0, v), "invalid qelmlxf_n_targetamts"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        const char *msg = nullptr;
        EXPECT_EQ(cm_ledger_xfer_fcast_setup(d.c, &r.req, &msg), 0);
        EXPECT_STREQ(msg ? msg : "", r.msg);
        EXPECT_EQ(d.work()->qelmlxf_from_ledgerno, 1);
        EXPECT_EQ(d.work()->qelmlxf_n_targetamts, 2);
    }
    d.bal(d.v_int) = 500;
    EXPECT_NEAR(d.period(1), 100, 1e-9);
}

TEST(LedgerXferFcast, DealWithoutRootSubLedgersDoesNotSupportIt)
{
    LedgerDeal d;
    d.root.class_no = 7; // the ledger belongs to another class
    double v[2] = {0, 100};
    QELMLXF req = lxf(1, 2, 1, v);
    const char *msg = nullptr;
    EXPECT_EQ(cm_ledger_xfer_fcast_setup(d.c, &req, &msg), 0);
    EXPECT_STREQ(msg, "deal does not support LEDGER_XFER_FCAST");
    ASSERT_NE(d.c->cmo_ledger_xferp, nullptr);
    EXPECT_EQ(d.c->cmo_ledger_xferp->lxf_workp, nullptr);
    cm_handle_ledger_xfer_fcast(d.c, 2); // nothing to do
    EXPECT_EQ(d.root_ledger.ledger_xfer_mark, 0);
}

} // namespace
