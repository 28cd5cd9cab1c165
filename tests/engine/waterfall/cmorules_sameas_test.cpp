// PAY SAMEAS: a single-block tranche takes what a tranche of a child deal
// pays in the same period. The child is a hand-built deal with one stored
// record for its tranche 1; the parent's part is built in code.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "engine/lang/cmodeclare.h"
#include "engine/api/qelm.h"
#include "engine/load/cmodealref.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/api/qelm_handle.h"
#include "engine/lang/cmopars.h"
#include "support/deal_record.h"
#include "sys/commutil_thlock.h"
#include "tests/support/child_period_double.h"
#include "tests/support/payrule_deal.h"

namespace {

using testsupport::OneRecordDeal;

// The child tranche's record of child period 3 (fields by number).
std::vector<double> child_record()
{
    std::vector<double> r(DSKIOT_NFIELDS, 0.0);
    r[0] = 1200.0;   // principal
    r[1] = 450.0;    // interest
    r[2] = 1650.0;   // cash flow
    r[3] = 88800.0;  // balance
    r[5] = 470.0;    // optimal interest
    r[6] = 30.0;     // writedown
    r[7] = 12.0;     // interest shortfall paid back
    r[9] = 8.0;      // interest shortfall accumulated
    r[10] = 5.0;     // prepayment penalty
    r[18] = 75.0;    // writedown accumulated
    r[19] = 3.0;     // interest shortfall lost
    r[33] = 4.0;     // principal shortfall paid back
    r[88] = 6.0;     // implied writedown
    return r;
}

// A deal with tranches 1 and 2 and a result store of every field; stores
// the child record for tranche 1 at period 3.
struct ChildDeal {
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    TRANCHE tr[3]{};
    QELM handle{};
    char name[8] = "CHILD";
    char *saved_name = nullptr; // the deal's own name, given back for its release
    ChildDeal()
    {
        for (int i = 0; i < 3; i++) tr[i].t_trancheno = (int16_t)i, tr[i].t_next = i < 2 ? &tr[i + 1] : nullptr;
        snprintf(tr[1].t_name, sizeof tr[1].t_name, "CA");
        saved_name = cmop->cmo_dealname;
        cmop->cmo_dealname = name;
        cmop->cmo_first_trp = &tr[0];
        cmop->cmo_ntranches = 2;
        make_vtranches(cmop);
        cmop->cmo_run_first_period = 1;
        cmop->cmo_collat_nper = 5;
        cmop->cmo_max_cf_vectsize = 480;
        cmop->cmo_where_is_matriarch = cmop;
        cmop->cmo_assoc_qelmp = &handle;
        cmop->cmo_select_vect_default = 2;
        set_pay_tranches_where_to_diskio(cmop);
        if (deal.trapped([&] { cm_init_cmoio(cmop, 0, nullptr); }) != 0) return;
        const std::vector<double> r = child_record();
        memcpy(cmop->cmo_dskiot, r.data(), sizeof(double) * DSKIOT_NFIELDS);
        cm_write_tranche(cmop, 1, 3);
        memset(cmop->cmo_dskiot, 0, sizeof cmop->cmo_dskiot);
        cmop->cmo_run_last_period = 5;
        cmop->cmo_child_last_run_per = 5; // run through all its periods already
    }
    ~ChildDeal()
    {
        cm_free_v_scen_dskiop(cmop);
        cmop->cmo_first_trp = nullptr;
        cm_free_declared_tranches(cmop);
        cmop->cmo_assoc_qelmp = nullptr;
        cmop->cmo_dealname = saved_name;
    }
};

int per_diff_two(CMO *, CMO *) { return 2; }

// The parent: tranche P of one block, paid SAMEAS child tranche 1 in its
// period 1 (the child's period 3).
struct ParentDeal {
    OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    payruletest::TrancheSet set;
    ChildDeal child;
    DEALREF ref{};
    PAY_RULE_PART part{};
    PAY_RULE_ARG args[5]{};
    char pname[8] = "PARENT";
    char *saved_name = nullptr; // the deal's own name, given back for its release
    char refname[8] = "CHILD";
    ParentDeal()
    {
        payruletest::setup_rules_env(c);
        set.add(c, "P", 1, 1);
        set.blocks[0].pb_first_princ_pmt_date = 99999999;
        set.trs[0].t_paiddown_per = 1200;
        saved_name = c->cmo_dealname;
        c->cmo_dealname = pname;
        c->cmo_curper = 1;
        c->cmo_curdate = 20200725;
        c->cmo_collection_acct = 10000.0;
        ref.dr_dealname = refname;
        ref.dr_child = child.cmop;
        // tranche P, BY, child tranche 1, OF, the asset
        for (int i = 0; i < 5; i++) {
            args[i].prap_trno = -1;
            args[i].prap_next = i < 4 ? &args[i + 1] : nullptr;
        }
        args[0].prap_item = &set.trs[0];
        args[1].prap_code = PRAP_ARGKEY_BASE + 8;
        args[2].prap_code = 1;
        args[3].prap_code = PRAP_ARGKEY_BASE + 9;
        args[4].prap_item = &ref;
        part.prp_kind = 16;
        part.prp_nsegs = 1;
        segs[0] = &args[0];
        part.prp_segs = segs;
        testsupport::child_per_diff_fn = per_diff_two;
    }
    ~ParentDeal()
    {
        testsupport::child_per_diff_fn = nullptr;
        cm_free_sameas_records(c);
        payruletest::TrancheSet::detach(c);
        c->cmo_dealname = saved_name;
    }
    int pay() { return deal.trapped([&] { sameas_pay(c, &part, 0); }); }
    BLOCK &blk() { return set.blocks[0]; }
    TRANCHE &trp() { return set.trs[0]; }
    PAY_RULE_ARG *segs[1] = {};
};

// The child's record reaches the paying block field by field; the money
// leaves the collection account (principal only without coupon rules, the
// whole cash flow with them) and the whole record is kept for the tranche.
TEST(SameasPay, CopiesTheChildRecordIntoTheBlock)
{
    for (int coupons : {0, 1}) {
        SCOPED_TRACE(coupons);
        ParentDeal d;
        ASSERT_NE(d.child.cmop->cmo_v_scen_dskiop, nullptr);
        d.c->cmo_rules_pay_coupons = (unsigned char)coupons;
        ASSERT_EQ(d.pay(), 0) << d.deal.msg();
        const BLOCK &b = d.blk();
        EXPECT_DOUBLE_EQ(b.pb_prin_paid, 1200.0);
        EXPECT_DOUBLE_EQ(b.pb_int_paid, 450.0);
        EXPECT_DOUBLE_EQ(b.pb_balance, 88800.0);
        EXPECT_DOUBLE_EQ(b.pb_int_topay, 20.0); // optimal 470 less the 450 paid
        EXPECT_DOUBLE_EQ(b.pb_intshort_paid, 12.0);
        EXPECT_EQ(b.pb_has_cur_nsints, 1);
        EXPECT_DOUBLE_EQ(b.pb_cur_nsints[0], 3.0);
        EXPECT_DOUBLE_EQ(b.pb_writedown, 30.0);
        EXPECT_DOUBLE_EQ(b.pb_princ_loss, 30.0);
        EXPECT_DOUBLE_EQ(b.pb_writeup, 75.0);
        EXPECT_DOUBLE_EQ(b.pb_accum_shortfall[SF_PRINCIPAL_LOSS], 75.0);
        EXPECT_DOUBLE_EQ(b.pb_accum_shortfall[SF_INTEREST], 8.0);
        EXPECT_DOUBLE_EQ(b.pb_prepaypen_paid, 5.0);
        EXPECT_DOUBLE_EQ(b.pb_princshort_payback, 4.0);
        EXPECT_DOUBLE_EQ(b.pb_period_wd_total, 6.0);
        EXPECT_EQ(b.pb_coupon_paid, 1);
        EXPECT_EQ(b.pb_first_princ_pmt_date, 20200725);
        // 10,000 less the principal 1,200, or less the cash flow 1,650.
        EXPECT_DOUBLE_EQ(d.c->cmo_collection_acct, coupons ? 8350.0 : 8800.0);
        ASSERT_NE(d.trp().t_sameas_rec, nullptr);
        EXPECT_EQ(std::vector<double>(d.trp().t_sameas_rec, d.trp().t_sameas_rec + DSKIOT_NFIELDS), child_record());
    }
}

// Paid down in this period or an earlier one: nothing is paid; the first
// principal date, once set, stays.
TEST(SameasPay, PaidDownTranchesAndTheFirstPrincipalDate)
{
    for (int paiddown : {1, 0}) {
        SCOPED_TRACE(paiddown);
        ParentDeal d;
        d.c->cmo_curper = 2;
        d.trp().t_paiddown_per = paiddown ? 1 : 1200;
        // child period 4 holds nothing stored: an all-zero record
        ASSERT_EQ(d.pay(), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.c->cmo_collection_acct, 10000.0);
        EXPECT_EQ(d.blk().pb_coupon_paid, paiddown ? 0 : 1);
    }
    ParentDeal d;
    d.blk().pb_first_princ_pmt_date = 20200625;
    ASSERT_EQ(d.pay(), 0) << d.deal.msg();
    EXPECT_EQ(d.blk().pb_first_princ_pmt_date, 20200625);
    EXPECT_DOUBLE_EQ(d.blk().pb_prin_paid, 1200.0);
}

// The asset's refusals and the child not yet run through the period.
TEST(SameasPay, MissingAssetsAndUnrunChildren)
{
    {
        ParentDeal d;
        d.args[4].prap_item = nullptr; // no asset entry: nothing happens
        ASSERT_EQ(d.pay(), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.c->cmo_collection_acct, 10000.0);
        EXPECT_EQ(d.blk().pb_coupon_paid, 0);
    }
    {
        ParentDeal d;
        d.ref.dr_child = nullptr;
        EXPECT_NE(d.pay(), 0);
        EXPECT_EQ(d.deal.msg(), "For deal PARENT INTERNAL ERROR with \"pay: SAMEAS (CHILD)\" ");
    }
    {
        ParentDeal d;
        // The child's period 3 has not run yet: the child is run, through
        // the asset-override protocol of its parent's handle, which this
        // fixture's parent has none of.
        d.child.cmop->cmo_child_last_run_per = 2;
        EXPECT_NE(d.pay(), 0);
        EXPECT_EQ(d.deal.msg(), "cm_call_override_asset_cf_fcn: a deal without its handle");
    }
    {
        ParentDeal d;
        d.args[0].prap_item = nullptr;
        EXPECT_NE(d.pay(), 0);
        EXPECT_EQ(d.deal.msg(), "Bad block# 0 ");
    }
}

// The kept record stands in for the tranche's own when its period record is
// written; in the period the tranche is paid down its balance is 0.
TEST(SameasPay, KeptRecordIsTheTranchesPeriodRecord)
{
    for (int paiddown : {0, 1}) {
        SCOPED_TRACE(paiddown);
        ParentDeal d;
        CMO *c = d.c;
        QELM handle{};
        c->cmo_vtranches = nullptr;
        make_vtranches(c);
        c->cmo_run_first_period = 1;
        c->cmo_collat_nper = 3;
        c->cmo_max_cf_vectsize = 480;
        c->cmo_where_is_matriarch = c;
        c->cmo_assoc_qelmp = &handle;
        set_pay_tranches_where_to_diskio(c);
        ASSERT_EQ(d.deal.trapped([&] { cm_init_cmoio(c, 0, nullptr); }), 0) << d.deal.msg();
        ASSERT_EQ(d.pay(), 0) << d.deal.msg();
        if (paiddown) d.trp().t_paiddown_per = 1;
        ASSERT_EQ(d.deal.trapped([&] { wr_one_tranche_per(c, &d.trp(), 1, 2, 3, 4); }), 0) << d.deal.msg();
        memset(c->cmo_dskiot, 0, sizeof c->cmo_dskiot);
        cm_read_tranche_extended(c, 1, 1, 0, 1.0);
        EXPECT_DOUBLE_EQ(c->cmo_dskiot[0], 1200.0);
        EXPECT_DOUBLE_EQ(c->cmo_dskiot[1], 450.0);
        EXPECT_DOUBLE_EQ(c->cmo_dskiot[2], 1650.0);
        EXPECT_DOUBLE_EQ(c->cmo_dskiot[3], paiddown ? 0.0 : 88800.0);
        cm_free_v_scen_dskiop(c);
        norvasys_free(c->cmo_vtranches, 0, &c->cmo_sys, nullptr);
        c->cmo_vtranches = nullptr;
        c->cmo_assoc_qelmp = nullptr;
    }
}

// Under the child's lock: a payment waits for the thread that holds it, and
// the lock is given back after a payment and after a failed one.
TEST(SameasPay, ThreadedPaymentTakesTheChildsLock)
{
    ParentDeal d;
    CMO *child = d.child.cmop;
    THLOCK saved = child->cmo_thlock;
    ASSERT_EQ(norvasys_init_thlock(&child->cmo_thlock), 0);
    std::atomic<int> stage{0};
    std::thread holder([&] {
        cm_thread_get_thlock(&child->cmo_thlock, 1, pthread_self());
        stage = 1;
        while (stage.load() == 1) std::this_thread::yield();
        stage = 3;
        NORVA_RELEASE_THLOCK_QA(child, &child->cmo_thlock);
    });
    while (stage.load() != 1) std::this_thread::yield();
    stage = 2;
    ASSERT_EQ(d.deal.trapped([&] { cm_thread_sameas_pay(d.c, &d.part, child); }), 0) << d.deal.msg();
    EXPECT_EQ(stage.load(), 3); // paid after the holder let go
    holder.join();
    EXPECT_DOUBLE_EQ(d.blk().pb_prin_paid, 1200.0);
    EXPECT_EQ(norva_thlock_count(&child->cmo_thlock), 0);
    child->cmo_child_last_run_per = 2;
    EXPECT_NE(d.deal.trapped([&] { cm_thread_sameas_pay(d.c, &d.part, child); }), 0);
    EXPECT_EQ(norva_thlock_count(&child->cmo_thlock), 0);
    norvasys_delete_thlock(&child->cmo_thlock);
    child->cmo_thlock = saved;
}

} // namespace
