// Tranche accounting of one period, driven by hand on a small deal built
// here: two sequential tranches A and B of one fixed-coupon block each,
// one collateral group, the result store in memory. The period's principal
// is handed to the blocks as a payment rule would hand it.
//
// Expected values are computed by hand in the comments: interest on the
// 30/360 basis is balance x coupon / 1200 for a regular month.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/collatrun/cmombs_mem.h"
#include "engine/waterfall/cmorules_hedge.h"
#include "engine/lang/cmodeclare.h"
#include "engine/results/cmodskio.h"
#include "engine/cfrun/cmoi_holdback.h"
#include "engine/api/qelm_handle.h"
#include "engine/accounting/cmoacct.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/period/cmopay_credit.h"
#include "engine/clock/cmoclock.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules_run.h"
#include "support/deal_record.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

namespace {

using testsupport::OneRecordDeal;

constexpr int kPer = 6; // deal period 6 pays on 20200725

struct PeriodDeal {
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    TRANCHE tr[3]{};
    BLOCK blk[2]{};
    BLOCK_REF ent[2]{};
    GROUP g0{};
    GROUP *vgroups[1] = {&g0};
    std::vector<double> sched = std::vector<double>(40), prin = std::vector<double>(40),
                        bal = std::vector<double>(40), loss = std::vector<double>(40),
                        recov = std::vector<double>(40), draws = std::vector<double>(40);
    QELM handle{};

    PeriodDeal(double bal_a = 5500000.0, double bal_b = 4000000.0)
    {
        // Clock: period 1 pays on 20200225, a payment-rule period every month.
        cmop->cmo_curper_anchor_date = 20200225;
        cmop->cmo_deal_paydd = 25;
        cmop->cmo_dealclock.dealclock_first_payrule_curper = 1;
        cmop->cmo_first_curper = kPer;
        cmop->cmo_last_curper = 360;
        const double orig[2] = {6000000.0, 4000000.0}, cur[2] = {bal_a, bal_b};
        const char *names[3] = {"R", "A", "B"};
        for (int i = 0; i < 3; i++) {
            tr[i].t_trancheno = (int16_t)i;
            snprintf(tr[i].t_name, sizeof tr[i].t_name, "%s", names[i]);
            tr[i].t_next = i < 2 ? &tr[i + 1] : nullptr;
            tr[i].t_paiddown_mode = 1;
            tr[i].t_paiddown_per = ACCT_NOT_PAID_DOWN;
        }
        tr[0].t_kind = TRANCHE_KIND_COLLAT; // the collateral pseudo tranche of group 0 (no block)
        for (int i = 0; i < 2; i++) {
            BLOCK &b = blk[i];
            cm_init_block_keyword_defaults(cmop, &b);
            b.pb_blockno = i + 1;
            b.pb_trp = &tr[i + 1];
            b.pb_next = i == 0 ? &blk[1] : nullptr;
            b.pb_coupon = 5.5;
            b.pb_origbal = orig[i];
            b.pb_balance = cur[i];
            b.pb_paydd = 25;
            b.pb_stage.stage_pay_dd = 25;
            b.pb_stage.stage_freq_mos = 1;
            b.pb_delay_days = 24;
            b.pb_dated_date = 20200201;
            b.pb_firstpay_date = 20200225;
            b.pb_firstpay_curper = 1;
            b.pb_stage.stage_next_date = 20200225;
            ent[i].trblk_blockno = i + 1;
            ent[i].trblk_blkp = &b;
            ent[i].trblk_prin_share = ent[i].trblk_int_share = 1.0;
            tr[i + 1].t_block_list = &ent[i];
            tr[i + 1].t_balance = tr[i + 1].t_start_bal = cur[i];
            tr[i + 1].t_settled_coupon = 5.5;
        }
        cmop->cmo_first_blkp = &blk[0];
        cmop->cmo_first_trp = &tr[0];
        cmop->cmo_ntranches = 2;
        make_vtranches(cmop);
        // Group 0: the period's collateral principal, scheduled 9,745.10 of 58,553.61.
        g0.group_mb.mb_vschedprincipal = sched.data();
        g0.group_mb.mb_vprincipal = prin.data();
        g0.group_mb.mb_vbalance = bal.data();
        g0.group_mb.mb_vlossprincipal = loss.data();
        g0.group_mb.mb_vrecovprincipal = recov.data();
        g0.group_vdraws = draws.data();
        cmop->cmo_vgroupp = vgroups;
        cmop->cmo_max_groupno = 0;
        cmop->cmo_collatper = cmop->cmo_collat_per = 1;
        sched[1] = 9745.10, prin[1] = 58553.61, bal[0] = 9500000.0, bal[1] = 9441446.39;
        // The store.
        // The store holds periods 0 .. 12: the run's periods and the one-period margin.
        cmop->cmo_collat_nper = 12 - cmop->cmo_run_first_period;
        cmop->cmo_max_cf_vectsize = 480;
        cmop->cmo_where_is_matriarch = cmop;
        cmop->cmo_assoc_qelmp = &handle;
        set_pay_tranches_where_to_diskio(cmop);
        EXPECT_EQ(deal.trapped([&] { cm_init_cmoio(cmop, 0, nullptr); }), 0) << deal.msg();
        cmop->cmo_vect_requested[4] = cmop->cmo_vect_requested[5] = 1;
    }
    ~PeriodDeal()
    {
        cm_free_v_scen_dskiop(cmop);
        cmop->cmo_first_trp = nullptr; // the records are the test's
        cmop->cmo_first_blkp = nullptr;
        cmop->cmo_vgroupp = nullptr;
        cm_free_declared_tranches(cmop);
        cmop->cmo_assoc_qelmp = nullptr;
    }
    // The period's start: clock, collateral of the period, block reset,
    // block interest drawn from the collection account.
    void start_period(int per, double collat_cash, double collat_bal)
    {
        cmop->cmo_curper = per;
        cmop->cmo_curdate = cm_curper_to_deal_paydate(cmop, per);
        cmop->cmo_collection_acct = collat_cash;
        cmop->cmo_period_collat_bal = collat_bal;
        ASSERT_EQ(deal.trapped([&] {
            cm_handle_ledger_xfer_fcast(cmop, 2);
            cm_handle_ccp_holdback(cmop, 3, nullptr);
            cm_handle_group_addlcfs_all(cmop);
            cm_handle_account_holdbacks(cmop);
            cm_cleanup_release_account_holdbacks(cmop);
            cm_set_blocks_stages_and_intpay_when(cmop, 0);
            cm_init_block_flags(cmop);
            pay_blocks_int(cmop, 0);
        }),
                  0)
            << deal.msg();
    }
    // What a payment rule does when it pays principal to a block.
    void pay_principal(int i, double amount)
    {
        blk[i].pb_balance -= amount;
        blk[i].pb_prin_paid += amount;
        blk[i].pb_update_flags |= 1;
        cmop->cmo_collection_acct -= amount;
    }
    int close_period()
    {
        int r = -1;
        EXPECT_EQ(deal.trapped([&] { r = pay_tranches(cmop); }), 0) << deal.msg();
        return r;
    }
    // The stored record: principal, interest, cash flow, balance.
    std::vector<double> record(int t, int per)
    {
        cm_read_tranche_extended(cmop, t, per, 0, 1.0);
        const double *r = cmop->cmo_dskiot;
        return {r[0], r[1], r[2], r[3]};
    }
    // The further fields of a real tranche's record of the current period,
    // as the record is built before it is stored: scheduled principal,
    // interest due, unscheduled principal, accrual days, cash-flow attribute.
    std::vector<double> fields(int t)
    {
        double r[108] = {};
        const std::vector<double> stored = record(t, cmop->cmo_curper);
        for (int f = 0; f < 4; f++) r[f] = stored[f];
        EXPECT_EQ(deal.trapped([&] {
            cm_fill_tranche_record(cmop, &tr[t], r);
            cm_set_dskiofld_cf_attrib(cmop, &tr[t], r, cmop->cmo_curper);
        }),
                  0)
            << deal.msg();
        return {r[4], r[5], r[12], r[90], r[93]};
    }
};

void expect_near(const std::vector<double> &got, const std::vector<double> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], 0.01) << "entry " << i;
}

// The fixture's run period 1: A 5,500,000 and B 4,000,000 at 5.5, 30 days.
TEST(TranchePeriod, OnePeriodByHand)
{
    PeriodDeal d;
    // Collateral cash of the period: net interest 43,541.67 and principal 58,553.61.
    d.start_period(kPer, 43541.67 + 58553.61, 9441446.39);
    for (const BLOCK &b : d.blk) {
        EXPECT_EQ(b.pb_ndays_accrue_int, 30); // 20200601 to 20200701 (pay date 0725 less 24 days)
        EXPECT_EQ(b.pb_cur_coupon, 5.5);
    }
    EXPECT_NEAR(d.blk[0].pb_int_paid, 25208.33, 0.005); // 5,500,000 x 5.5 / 1200
    EXPECT_NEAR(d.blk[1].pb_int_paid, 18333.33, 0.005); // 4,000,000 x 5.5 / 1200
    EXPECT_NEAR(d.cmop->cmo_period_intdue_sum, 43541.67, 0.005);
    d.pay_principal(0, 58553.61);
    EXPECT_NEAR(d.cmop->cmo_collection_acct, 0.0, 0.01); // nothing left as surplus
    EXPECT_EQ(d.close_period(), 0);
    // principal, interest, cash flow, balance, scheduled, interest due,
    // unscheduled, accrual days, attribute (payment-rule period 1 + pays 2 + cash 4).
    // Scheduled 58,553.61 x 9,745.10 / 58,553.61 = 9,745.10; unscheduled 48,808.51.
    expect_near(d.record(1, kPer), {58553.61, 25208.33, 83761.94, 5441446.39});
    expect_near(d.fields(1), {9745.10, 25208.33, 48808.51, 30, 7});
    expect_near(d.record(2, kPer), {0.0, 18333.33, 18333.33, 4000000.0});
    expect_near(d.fields(2), {0.0, 18333.33, 0.0, 30, 7});
    // The collateral pseudo tranche reports group 0.
    expect_near(d.record(0, kPer), {58553.61, 0.0, 58553.61, 9441446.39});
    EXPECT_NEAR(d.cmop->cmo_deal_curbal, 9441446.39, 0.005);
    EXPECT_EQ(d.tr[1].t_last_prin_per, kPer + 1); // a balance left: pushed on to the next period
    EXPECT_EQ(d.tr[1].t_first_prin_per, kPer);
    EXPECT_EQ(d.tr[2].t_first_prin_per, 0);
    EXPECT_EQ(d.tr[1].t_paiddown_per, ACCT_NOT_PAID_DOWN);
}

// The collateral pseudo tranche under the host's collateral-tranche
// options and, with option 7, its own kinds 101 to 104. Group 0 in run
// period 1: net interest 41,562.50 (9,500,000 x 5.25 / 1200), servicing
// fee 1,979.17 (x 0.25 / 1200), master servicing fee 791.67 (x 0.10 / 1200)
// and trustee fee 158.33 (x 0.02 / 1200) on the previous balance 9,500,000;
// principal 58,553.61. With servicing-fee rules the rules paid 1,000.00 of
// the fee and the unpaid 979.17 stays with the collateral's interest.
TEST(TranchePeriod, CollateralTrancheOptionsAndKinds)
{
    struct Row {
        int option, kind, fee_rules;
        double prin, intr;
    };
    const double P = 58553.61, I = 41562.50, S = 1979.17;
    const Row rows[] = {
        {0, TRANCHE_KIND_COLLAT, 0, P, I},
        {1, TRANCHE_KIND_COLLAT, 0, P, I},
        {2, TRANCHE_KIND_COLLAT, 0, P, I + S},
        {3, TRANCHE_KIND_COLLAT, 0, 0, S},
        {4, TRANCHE_KIND_COLLAT, 0, 0, S - 791.67 - 158.33},
        {5, TRANCHE_KIND_COLLAT, 0, 0, 791.67},
        {6, TRANCHE_KIND_COLLAT, 0, 0, 158.33},
        {7, TRANCHE_KIND_COLLAT, 0, P, I},
        {7, 101, 0, P, I + S},
        {7, 102, 0, 0, S},
        {7, 103, 0, P, 0},
        {7, 104, 0, 0, I},
        {1, 101, 0, P, I}, // the kinds choose only under option 7
        {0, TRANCHE_KIND_COLLAT, 1, P, I + S - 1000.0},
        {2, TRANCHE_KIND_COLLAT, 1, P, I + S},
        {3, TRANCHE_KIND_COLLAT, 1, 0, 1000.0},
        {7, 102, 1, 0, 1000.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "option " << row.option << " kind " << row.kind << " fee rules "
                                        << row.fee_rules);
        PeriodDeal d;
        std::vector<double> interest(40), servcash(40);
        interest[1] = I, servcash[1] = S;
        d.g0.group_mb.mb_vinterest = interest.data();
        d.g0.group_vservcash = servcash.data();
        d.g0.group_has_master_serv_fee = 1, d.g0.group_master_serv_fee = 0.10;
        d.g0.group_has_trustee_fee = 1, d.g0.group_trustee_fee = 0.02;
        d.cmop->cmo_has_master_service_fee = d.cmop->cmo_has_trustee_fee = 1;
        d.cmop->cmo_make_collat_tranche = (unsigned char)row.option;
        d.cmop->cmo_servfee_in_waterfall = (unsigned char)row.fee_rules;
        d.g0.group_servfee_paid = 1000.0;
        d.tr[0].t_kind = row.kind;
        d.start_period(kPer, 43541.67 + 58553.61, 9441446.39);
        d.pay_principal(0, 58553.61);
        EXPECT_EQ(d.close_period(), 0);
        expect_near(d.record(0, kPer), {row.prin, row.intr, row.prin + row.intr, 9441446.39});
        d.g0.group_mb.mb_vinterest = nullptr;
        d.g0.group_vservcash = nullptr;
    }
}

// The optional fields of the collateral pseudo tranche's record, group 0
// in run period 1: principal 58,553.61 of which 9,745.10 scheduled, 20,000
// liquidated and 15,000 recovered, so prepaid 58,553.61 - 9,745.10 -
// 15,000 = 33,808.51 and unscheduled 33,808.51 + 20,000 = 53,808.51. Fees
// on the previous balance 9,500,000: servicing 0.25 (1,979.17), master
// servicing 0.10 (791.67), trustee 0.02 (158.33).
TEST(TranchePeriod, CollateralRecordOptionalFields)
{
    PeriodDeal d;
    std::vector<double> interest(40), servcash(40), penalty(40), points(40), fees(40);
    interest[1] = 41562.50, servcash[1] = 1979.17, penalty[1] = 250.0, points[1] = 40.0, fees[1] = 75.0;
    d.loss[1] = 20000.0, d.recov[1] = 15000.0;
    d.g0.group_mb.mb_vinterest = interest.data();
    d.g0.group_mb.mb_vprepaypenalty = penalty.data();
    d.g0.group_mb.mb_vprepaypenalty_points = points.data();
    d.g0.group_vfee_amt = fees.data();
    d.g0.group_vservcash = servcash.data();
    d.g0.group_has_master_serv_fee = 1, d.g0.group_master_serv_fee = 0.10;
    d.g0.group_has_trustee_fee = 1, d.g0.group_trustee_fee = 0.02;
    d.g0.group_delinq_loss_accum = 12345.0;
    d.g0.group_is_ground = 1; // a group of pools, no subgroups
    d.cmop->cmo_has_master_service_fee = d.cmop->cmo_has_trustee_fee = 1;
    d.tr[0].t_origbal = 10000000.0;
    unsigned char *req = d.cmop->cmo_vect_requested;
    struct Field {
        int vector, field;
        double want;
    };
    const Field rows[] = {
        {4, 4, 9745.10},     {5, 12, 53808.51}, {47, 13, 10000000.0}, {48, 14, 9500000.0}, {49, 11, 9441446.39},
        {50, 16, 20000.0},   {51, 17, 15000.0}, {52, 6, 1979.17},     {53, 18, 950.00},    {55, 7, 158.33},
        {58, 9, 12345.0},    {60, 10, 250.0},   {59, 20, 40.0},       {147, 84, 75.0},
    };
    // Nothing requested: only the coupon interest is filled.
    req[4] = req[5] = 0;
    double r[108] = {};
    ASSERT_EQ(d.deal.trapped([&] { cm_fill_collat_tranche_record(d.cmop, &d.tr[0], 0, r); }), 0) << d.deal.msg();
    EXPECT_NEAR(r[24], 41312.50, 0.005); // coupon interest: 41,562.50 less the penalty 250
    for (const Field &f : rows) EXPECT_EQ(r[f.field], 0.0) << "field " << f.field;
    for (const Field &f : rows) {
        SCOPED_TRACE(testing::Message() << "vector " << f.vector);
        double rec[108] = {};
        req[f.vector] = 1;
        ASSERT_EQ(d.deal.trapped([&] { cm_fill_collat_tranche_record(d.cmop, &d.tr[0], 0, rec); }), 0)
            << d.deal.msg();
        req[f.vector] = 0;
        EXPECT_NEAR(rec[f.field], f.want, 0.005);
    }
    d.g0.group_mb.mb_vinterest = d.g0.group_mb.mb_vprepaypenalty = d.g0.group_mb.mb_vprepaypenalty_points = nullptr;
    d.g0.group_vfee_amt = d.g0.group_vservcash = nullptr;
}

// A retires and the rest of the principal goes to B; in the next period
// the paid-down A earns and receives nothing.
TEST(TranchePeriod, ARetiresAndTheRestGoesToB)
{
    PeriodDeal d(50000.0, 4000000.0);
    d.start_period(kPer, 229.17 + 18333.33 + 58553.61, 3991446.39);
    EXPECT_NEAR(d.blk[0].pb_int_paid, 229.17, 0.005); // 50,000 x 5.5 / 1200 = 229.1667
    d.pay_principal(0, 50000.0);
    d.pay_principal(1, 8553.61);
    EXPECT_EQ(d.close_period(), 0);
    expect_near(d.record(1, kPer), {50000.0, 229.17, 50229.17, 0.0});
    // A: scheduled 50,000 x 9,745.10 / 58,553.61 = 8,321.52, unscheduled 41,678.48.
    expect_near(d.fields(1), {8321.52, 229.17, 41678.48, 30, 7});
    // B: 3,991,446.39 left; scheduled 8,553.61 x 9,745.10 / 58,553.61 = 1,423.58.
    expect_near(d.record(2, kPer), {8553.61, 18333.33, 26886.94, 3991446.39});
    expect_near(d.fields(2), {1423.58, 18333.33, 7130.03, 30, 7});
    EXPECT_EQ(d.tr[1].t_paiddown_per, kPer);
    EXPECT_EQ(d.tr[1].t_last_prin_per, kPer);
    EXPECT_EQ(d.tr[2].t_paiddown_per, ACCT_NOT_PAID_DOWN);

    // Next period: 3,991,446.39 x 5.5 / 1200 = 18,294.13 to B, nothing to A.
    d.sched[2] = 0, d.prin[2] = 0, d.bal[2] = 3991446.39;
    d.cmop->cmo_collatper = d.cmop->cmo_collat_per = 2;
    d.start_period(kPer + 1, 18294.13, 3991446.39);
    EXPECT_TRUE(d.blk[0].pb_paiddown_flag);
    EXPECT_FALSE(d.blk[1].pb_paiddown_flag);
    EXPECT_EQ(d.blk[0].pb_int_paid, 0.0);
    EXPECT_EQ(d.close_period(), 0);
    expect_near(d.record(1, kPer + 1), {0, 0, 0, 0});
    expect_near(d.fields(1), {0, 0, 0, 30, 3});
    expect_near(d.record(2, kPer + 1), {0, 18294.13, 18294.13, 3991446.39});
    expect_near(d.fields(2), {0, 18294.13, 0, 30, 7});
    EXPECT_EQ(d.tr[1].t_paiddown_per, kPer); // never moved later
}

// A block paid down exactly, and the 0.0005 threshold of the block test.
TEST(TranchePeriod, BlockPaidDownExactly)
{
    PeriodDeal d(58553.61, 4000000.0);
    d.start_period(kPer, 268.37 + 18333.33 + 58553.61, 4000000.0);
    d.pay_principal(0, 58553.61);
    EXPECT_EQ(d.close_period(), 0);
    EXPECT_EQ(d.tr[1].t_balance, 0.0);
    EXPECT_EQ(d.tr[1].t_paiddown_per, kPer);
    struct Row {
        double bal;
        int check_balance, want;
    } rows[] = {{0.0004, 1, 2}, {0.0005, 1, 0}, {-0.0004, 1, 2}, {1000.0, 0, 2}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.bal);
        d.blk[1].pb_balance = r.bal;
        int got = -1;
        ASSERT_EQ(d.deal.trapped([&] { got = cm_block_paid_down_test(d.cmop, &d.blk[1], r.check_balance, 0); }), 0);
        EXPECT_EQ(got, r.want);
    }
    // The SURPLUS block and an INTBAL_DELAY block are never paid down by their balance.
    d.blk[1].pb_balance = 0;
    d.cmop->cmo_surplus_blockno = 2;
    EXPECT_EQ(cm_block_paid_down_test(d.cmop, &d.blk[1], 1, 0), 0);
    d.cmop->cmo_surplus_blockno = 0;
    d.blk[1].pb_intbal_delay = 1;
    EXPECT_EQ(cm_block_paid_down_test(d.cmop, &d.blk[1], 1, 0), 0);
}

// The tranche paid-down modes: 0 never, 1 by its blocks, 2 by its balance
// alone, 3 at once unless negative amounts count as RPL; collateral pseudo
// tranches never.
TEST(TranchePeriod, TranchePaidDownModes)
{
    PeriodDeal d(0.0, 4000000.0);
    d.tr[1].t_balance = 0;
    struct Row {
        int mode;
        double block_bal;
        unsigned char rpl;
        int want;
    } rows[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {1, 0.01, 0, 0}, {2, 0.01, 0, 1}, {3, 0.01, 0, 1}, {3, 0.01, 1, 0},
                {3, 0, 1, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " block " << r.block_bal << " rpl " << (int)r.rpl);
        d.tr[1].t_paiddown_mode = (uint8_t)r.mode;
        d.blk[0].pb_balance = r.block_bal;
        d.cmop->cmo_treat_negative_as_rpl = r.rpl;
        EXPECT_EQ(cm_tranche_paid_down(d.cmop, &d.tr[1], 0) != 0, r.want != 0);
    }
    d.tr[1].t_paiddown_mode = 2;
    d.tr[1].t_balance = 0.0005;
    EXPECT_EQ(cm_tranche_paid_down(d.cmop, &d.tr[1], 0), 0);
    d.tr[0].t_paiddown_mode = 2;
    EXPECT_EQ(cm_tranche_paid_down(d.cmop, &d.tr[0], 0), 0);
}

// An open credit-enhancement claim on a block (deferred claim or its
// interest, 0.0005 or more) keeps a mode-1 tranche alive; mode 2 looks at
// the balance alone.
TEST(TranchePeriod, OpenClaimKeepsTrancheAlive)
{
    PeriodDeal d;
    BLOCK &b = d.blk[1];
    b.pb_balance = 0;
    d.tr[2].t_balance = 0;
    unsigned char enhanced[1] = {1};
    BLOCK *for_blocks[1] = {&b};
    CLAIM_BUCKET cbt{};
    cbt.cbt_nfor = 1;
    cbt.cbt_for = for_blocks;
    CREDIT_ENHANCEMENT cred{};
    cred.cred_claim_buckets = &cbt;
    CREDIT_ENHANCEMENT *vcred[1] = {&cred};
    d.cmop->cmo_vcredp = vcred;
    d.cmop->cmo_ncredits = 1;
    b.pb_enhanced_by = enhanced;
    struct Row {
        double claim, claim_int;
        int mode, want_block, want_tranche;
    } rows[] = {{1e-20, 0, 1, 2, 1}, {0.0004, 0.0004, 1, 2, 1}, {0.0005, 0, 1, 0, 0},
                {0, 0.0005, 1, 0, 0}, {0.0005, 0, 2, 0, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "claim " << r.claim << " int " << r.claim_int << " mode " << r.mode);
        cbt.cbt_accum_deferclaim = r.claim;
        cbt.cbt_accum_deferclaim_int = r.claim_int;
        d.tr[2].t_paiddown_mode = (uint8_t)r.mode;
        int blk_got = -1, tr_got = -1;
        ASSERT_EQ(d.deal.trapped([&] {
            blk_got = cm_block_paid_down_test(d.cmop, &b, 1, 0);
            tr_got = cm_tranche_paid_down(d.cmop, &d.tr[2], 0);
        }),
                  0)
            << d.deal.msg();
        EXPECT_EQ(blk_got, r.want_block);
        EXPECT_EQ(tr_got != 0, r.want_tranche != 0);
    }
    // A block the credit may not cover ignores the claim.
    b.pb_enhanced_by = nullptr;
    cbt.cbt_accum_deferclaim = 100.0;
    EXPECT_EQ(cm_block_paid_down_test(d.cmop, &b, 1, 0), 2);
    d.cmop->cmo_vcredp = nullptr;
    d.cmop->cmo_ncredits = 0;
}

// In the first collateral period a tranche with deferred claims completes
// the previous period's record. B's block is covered by a claim bucket that
// gives both claims explicitly: nothing is rewritten and the period runs.
// Without the explicit claim interest the completion takes the claim
// interest with what the rules drew against it (DeferredClaims tests the
// figure) and the period still runs.
TEST(TranchePeriod, DeferredClaimsOfThePreviousRecord)
{
    PeriodDeal d;
    d.tr[2].t_deferclaim_mark = 1;
    BLOCK *for_blocks[1] = {&d.blk[1]};
    CLAIM_BUCKET cbt{};
    cbt.cbt_nfor = 1;
    cbt.cbt_for = for_blocks;
    cbt.cbt_accum_deferclaim = 250.0;
    cbt.cbt_accum_deferclaim_int = 12.5;
    CREDIT_ENHANCEMENT cred{};
    cred.cred_claim_buckets = &cbt;
    CREDIT_ENHANCEMENT *vcred[1] = {&cred};
    d.cmop->cmo_vcredp = vcred;
    d.cmop->cmo_ncredits = 1;
    struct Unlink {
        CMO *c;
        ~Unlink() { c->cmo_vcredp = nullptr, c->cmo_ncredits = 0; }
    } unlink{d.cmop};
    d.start_period(kPer, 43541.67 + 58553.61, 9441446.39);
    d.pay_principal(0, 58553.61);
    EXPECT_EQ(d.close_period(), 0);
    expect_near(d.record(2, kPer), {0.0, 18333.33, 18333.33, 4000000.0});
    ASSERT_EQ(d.deal.trapped([&] { cm_read_tranche_extended(d.cmop, 2, kPer - 1, 0, 1.0); }), 0) << d.deal.msg();
    EXPECT_EQ(d.cmop->cmo_dskiot[34], 0.0);
    EXPECT_EQ(d.cmop->cmo_dskiot[35], 0.0);
    cbt.cbt_accum_deferclaim_int = 1e-20;
    cbt.cbt_limit_drawn[1] = 4.5;
    ASSERT_EQ(d.deal.trapped([&] { pay_tranches(d.cmop); }), 0) << d.deal.msg();
    ASSERT_EQ(d.deal.trapped([&] { cm_read_tranche_extended(d.cmop, 2, kPer - 1, 0, 1.0); }), 0) << d.deal.msg();
    EXPECT_EQ(d.cmop->cmo_dskiot[34], 0.0);
}

// Collateral paid down while a credit still carries a block's maturity
// balance: the block keeps the collateral open until its stated maturity
// period, or until its balance falls below 0.0005.
TEST(TranchePeriod, CollateralHeldOpenByMaturityCover)
{
    PeriodDeal d;
    d.cmop->cmo_curper = kPer;
    d.cmop->cmo_period_collat_bal = 0.0004;
    d.g0.group_paiddown_per = 1;
    d.cmop->cmo_ncredits = 1; // a credit without maturity cover leaves the test as it is
    BLOCK &b = d.blk[1];
    struct Row {
        int16_t code;
        uint8_t flags;
        int maturity_curper;
        double bal;
        int want;
    } rows[] = {{0, 0, 0, 100.0, 1},          {9999, 1, kPer + 5, 100.0, 0}, {9999, 1, kPer + 5, 0.0005, 0},
                {9999, 1, kPer + 5, 0.0004, 1}, {9999, 1, kPer, 100.0, 1},    {9999, 1, 0, 100.0, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "code " << r.code << " maturity " << r.maturity_curper << " bal " << r.bal);
        b.pb_maturity_code = r.code;
        b.pb_maturity_flags = r.flags;
        b.pb_maturity_curper = r.maturity_curper;
        b.pb_balance = r.bal;
        int whole = -1, one = -1;
        ASSERT_EQ(d.deal.trapped([&] {
            whole = cm_pay_tranche_collat_paiddown(d.cmop, nullptr);
            one = cm_pay_tranche_collat_paiddown(d.cmop, &d.blk[0]);
        }),
                  0)
            << d.deal.msg();
        EXPECT_EQ(whole, r.want);
        EXPECT_EQ(one, r.want);
    }
    // With bit 2 the cover also carries the accumulated writedown balance.
    b.pb_maturity_code = 9999, b.pb_maturity_flags = 2, b.pb_maturity_curper = kPer + 5, b.pb_balance = 0;
    for (const double wd : {0.0005, 0.0004}) {
        b.pb_wdbal_accum = wd;
        int whole = -1;
        ASSERT_EQ(d.deal.trapped([&] { whole = cm_pay_tranche_collat_paiddown(d.cmop, nullptr); }), 0) << d.deal.msg();
        EXPECT_EQ(whole, wd >= 0.0005 ? 0 : 1) << wd;
    }
    b.pb_wdbal_accum = 0;
    // After the last period the collateral is paid down whatever the cover.
    b.pb_maturity_code = 9999, b.pb_maturity_flags = 1, b.pb_maturity_curper = kPer + 5, b.pb_balance = 100.0;
    d.cmop->cmo_curper = d.cmop->cmo_last_curper + 1;
    EXPECT_EQ(cm_pay_tranche_collat_paiddown(d.cmop, nullptr), 1);
    // Collateral balance left: not paid down before the cover is looked at.
    d.cmop->cmo_curper = kPer;
    d.cmop->cmo_period_collat_bal = 0.0005;
    EXPECT_EQ(cm_pay_tranche_collat_paiddown(d.cmop, nullptr), 0);
    d.cmop->cmo_ncredits = 0;
}

// An asset-typed deal whose collateral is gone at B's stated maturity: a
// reserve fund of 30 covering B's maturity balance pays 30 of B's 100 as
// principal, and the remaining 70 is written down with the rest of the
// blocks.
TEST(TranchePeriod, MaturityBalancePaidWhenTheCollateralIsGone)
{
    PeriodDeal d(100.0, 100.0);
    CMO *c = d.cmop;
    c->cmo_asset_types_declared = 1;
    CREDIT_ENHANCEMENT cred{};
    CRED_COVERS covers{};
    covers.cc_flags = 1; // MATURITY_BAL
    int32_t on_types[1] = {2}, on_items[1] = {2};
    snprintf(cred.cred_name, sizeof cred.cred_name, "RF");
    cred.cred_on_n_items = 1;
    cred.cred_on_v_item_types = on_types;
    cred.cred_on_v_items = on_items;
    cred.cred_covers_list = &covers;
    CREDIT_ENHANCEMENT *vcred[2] = {&cred, nullptr};
    double balances[1] = {30}, draws[1] = {0};
    c->cmo_vcredp = vcred;
    c->cmo_ncredits = c->cmo_ncredits_alloc = 1;
    c->cmo_vcredit_balances = balances;
    c->cmo_vcredit_draws = draws;
    struct Unlink {
        CMO *c;
        ~Unlink()
        {
            c->cmo_vcredp = nullptr;
            c->cmo_ncredits = c->cmo_ncredits_alloc = 0;
            c->cmo_vcredit_balances = c->cmo_vcredit_draws = nullptr;
        }
    } unlink{c};
    d.start_period(kPer, 0.0, 0.0004);
    d.g0.group_paiddown_per = 1;
    BLOCK &b = d.blk[1];
    b.pb_maturity_code = 9999, b.pb_maturity_flags = 1, b.pb_maturity_curper = kPer;
    const double prin_before = b.pb_prin_paid;
    EXPECT_EQ(d.close_period(), 1);
    EXPECT_NEAR(b.pb_prin_paid - prin_before, 30.0, 1e-9);
    EXPECT_NEAR(balances[0], 0.0, 1e-9);
    EXPECT_EQ(b.pb_balance, 0.0);
    EXPECT_NEAR(b.pb_period_writedown, 70.0, 1e-9);
    EXPECT_EQ(d.blk[0].pb_balance, 0.0);
}

// A deal with a termination date: the collateral is paid down exactly from
// the termination's collateral period on, whatever balance is left, and not
// before it even when the balance is gone. Without the collateral period of
// the run's set-up the one of the deal's termination period counts.
TEST(TranchePeriod, CollateralPaidDownAtTheTerminationPeriod)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    c->cmo_curper = kPer;
    c->cmo_deal_terminate_date = 20210625;
    d.g0.group_paiddown_per = 1;
    struct Row {
        int term_collatper, term_curper, collat_per;
        double bal;
        int want;
    } rows[] = {
        {12, 0, 11, 0.0, 0},                          // before the termination, balance gone
        {12, 0, 12, 5e6, 1},                          // the termination period, balance left
        {12, 0, 13, 5e6, 1},                          // after it
        {0, c->cmo_first_curper + 11, 11, 5e6, 0},    // period 12 of the run from the deal's period
        {0, c->cmo_first_curper + 11, 12, 5e6, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "term " << r.term_collatper << "/" << r.term_curper << " at " << r.collat_per);
        c->cmo_terminate_collatper = r.term_collatper;
        c->cmo_deal_terminate_curper = r.term_curper;
        c->cmo_collat_per = r.collat_per;
        c->cmo_period_collat_bal = r.bal;
        int whole = -1, one = -1;
        ASSERT_EQ(d.deal.trapped([&] {
            whole = cm_pay_tranche_collat_paiddown(c, nullptr);
            one = cm_pay_tranche_collat_paiddown(c, &d.blk[0]);
        }),
                  0)
            << d.deal.msg();
        EXPECT_EQ(whole, r.want);
        EXPECT_EQ(one, r.want);
    }
    c->cmo_deal_terminate_date = 0;
    c->cmo_terminate_collatper = c->cmo_deal_terminate_curper = c->cmo_collat_per = 0;
}

// Groups 1 and 2 associated with each other: the collateral of a block of
// group 1 is paid down once both are; in a deal with independent groups
// the rule interpreter's test asks the same of the block's own groups and a
// block of an independent group retires at the period start after them.
TEST(TranchePeriod, AssociatedAndIndependentGroups)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    GROUP g1{}, g2{};
    GROUP *vg[3] = {&d.g0, &g1, &g2};
    int16_t assoc[2] = {1, 2};
    g1.group_no = 1, g2.group_no = 2;
    g1.group_assoc_set = g2.group_assoc_set = assoc;
    g1.group_n_assoc_set = g2.group_n_assoc_set = 2;
    c->cmo_vgroupp = vg;
    c->cmo_max_groupno = 2;
    c->cmo_curper = kPer;
    c->cmo_period_collat_bal = 0;
    d.g0.group_paiddown_per = g1.group_paiddown_per = 1;
    BLOCK &b = d.blk[0];
    b.pb_groupno = 1;
    struct Row {
        int g2_paiddown, maturity_curper, want_tranche, want_rules;
    } rows[] = {{0, 0, 0, 0}, {1, 0, 1, 1}, {2, 0, 0, 0}, {1, kPer + 5, 1, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "group 2 paid down in " << r.g2_paiddown << " cover " << r.maturity_curper);
        g2.group_paiddown_per = r.g2_paiddown;
        b.pb_maturity_curper = r.maturity_curper;
        int tr = -1, rules = -1;
        c->cmo_deal_has_independent_groups = 0;
        ASSERT_EQ(d.deal.trapped([&] { tr = cm_pay_tranche_collat_paiddown(c, &b); }), 0) << d.deal.msg();
        c->cmo_deal_has_independent_groups = 1;
        ASSERT_EQ(d.deal.trapped([&] { rules = cm_blk_collat_paiddown(c, &b); }), 0) << d.deal.msg();
        EXPECT_EQ(tr, r.want_tranche);
        EXPECT_EQ(rules, r.want_rules);
    }
    b.pb_maturity_curper = 0;
    g2.group_paiddown_per = 1;
    // Retirement: run period n = 1 keeps the block; n = 2 retires it.
    b.pb_assoc_groups_paiddown = 1;
    b.pb_balance = 0.0004;
    for (const int n : {1, 2}) {
        c->cmo_curper = c->cmo_first_curper + n - 1;
        ASSERT_EQ(d.deal.trapped([&] { cm_init_block_flags(c); }), 0) << d.deal.msg();
        EXPECT_EQ(b.pb_assoc_groups_paiddown, n == 1 ? 1 : 2) << n;
        EXPECT_EQ(b.pb_balance, n == 1 ? 0.0004 : 0.0) << n;
    }
    // A block of an independent group in a deal without them is an internal fault.
    b.pb_assoc_groups_paiddown = 1;
    c->cmo_deal_has_independent_groups = 0;
    EXPECT_NE(d.deal.trapped([&] { cm_init_block_flags(c); }), 0);
    c->cmo_vgroupp = d.vgroups;
    c->cmo_max_groupno = 0;
}

// A block whose settlement falls after the deal's: its first interest
// period is its first pay period, before which it accrues nothing, and then
// it accrues from its DATED date.
TEST(TranchePeriod, BlockSettlingMidPeriod)
{
    PeriodDeal d;
    BLOCK &b = d.blk[1];
    b.pb_firstpay_curper = kPer + 1; // first pay date 20200825
    b.pb_firstpay_date = b.pb_stage.stage_next_date = 20200825;
    b.pb_dated_date = 20200610;
    d.start_period(kPer, 25208.33, 9500000.0);
    EXPECT_EQ(b.pb_ndays_accrue_int, 0);
    EXPECT_EQ(b.pb_accrue_start_irregular, 1);
    EXPECT_EQ(b.pb_int_paid, 0.0); // not an interest pay period
    EXPECT_EQ(d.close_period(), 0);
    expect_near(d.record(2, kPer), {0, 0, 0, 4000000.0});
    expect_near(d.fields(2), {0, 0, 0, 0, 1});
    d.cmop->cmo_collatper = d.cmop->cmo_collat_per = 2;
    d.start_period(kPer + 1, 25208.33 + 31166.67, 9500000.0);
    // 30/360 from 20200610 to 20200801 (0825 less 24 days): 20 + 30 + 1 = 51 days;
    // 4,000,000 x 5.5 x 51 / 36000 = 31,166.67.
    EXPECT_EQ(b.pb_ndays_accrue_int, 51);
    EXPECT_NEAR(b.pb_int_paid, 31166.67, 0.005);
    EXPECT_EQ(b.pb_std_ndays_accrue_int, 0); // not a regular start: nothing kept
}

// Accrual dates under business-day rules, on a centre without holidays
// (weekends only). DELAY 24 and pay day 25: a period accrues from the 1st
// of the month before to the 1st of its month; 30/360 days between the
// adjusted dates. Dates of 2020: 0201 Sat, 0601 Mon, 0701 Wed, 0801 Sat,
// 0901 Tue, 0725 Sat; 20210101 Fri.
TEST(TranchePeriod, AccrualDatesUnderBusinessDayRules)
{
    BUSINESSDAY following{}, preceding{};
    following.bday_method = BDAY_FOLLOWING;
    preceding.bday_method = BDAY_PRECEDING;
    struct Row {
        const char *what;
        BUSINESSDAY *stage_rule, *delay_rule;
        int delay;
        int64_t paydate;
        int days;
    } rows[] = {
        // The DATED start stays on its Saturday; the end 0201 rolls to 0203.
        {"first period from DATED", &following, nullptr, 24, 20200225, 2},
        {"no roll: 0601 to 0701", &following, nullptr, 24, 20200725, 30},
        {"end rolls: 0701 to 0803", &following, nullptr, 24, 20200825, 32},
        {"start rolls: 0803 to 0901", &following, nullptr, 24, 20200925, 28},
        {"Friday 20210101 is no holiday here", &following, nullptr, 24, 20210125, 30},
        // The DELAY's own rule goes before the stage's: 0731 PRECEDING.
        {"DELAY rule: 0701 to 0731", &following, &preceding, 24, 20200825, 30},
        {"DELAY rule: 0731 to 0901", &following, &preceding, 24, 20200925, 31},
        {"no rule: calendar dates", nullptr, nullptr, 24, 20200825, 30},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PeriodDeal d;
        BLOCK &b = d.blk[0];
        b.pb_stage.stage_businessdayp = r.stage_rule;
        b.pb_accrual_businessdayp = r.delay_rule;
        b.pb_delay_bd_given = r.delay_rule != nullptr;
        b.pb_delay_days = r.delay;
        int n = -1;
        ASSERT_EQ(d.deal.trapped([&] { n = cm_count_block_ndays_accrue_int(d.cmop, &b, r.paydate, 0, r.stage_rule, 0); }), 0)
            << d.deal.msg();
        EXPECT_EQ(n, r.days);
        b.pb_stage.stage_businessdayp = nullptr;
        b.pb_accrual_businessdayp = nullptr;
    }
}

// A block with a NEXTSTAGE stage from June 2020 counts its days under the
// stage in force. DELAY 24, pay day 25, DATED 20200201.
//  - The stage's FOLLOWING rule moves the end 0801 (Saturday) of the pay of
//    0825 to 0803: 0701 to 0803 is 32 days (30 under the block's own terms).
//  - A stage whose interest starts later (first interest pay period 8,
//    first pay 20200925) counts the pay of 0725 from DATED: 0201 to 0701 is
//    150 days on 30/360.
TEST(TranchePeriod, AccrualDaysUnderAStage)
{
    BUSINESSDAY following{};
    following.bday_method = BDAY_FOLLOWING;
    struct Row {
        const char *what;
        int cycle;
        int64_t next, paydate;
        int days;
    } rows[] = {
        {"the stage's rule at the end", 1, 20200625, 20200825, 32},
        {"interest of the stage starts later", 8, 20200925, 20200725, 150},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PeriodDeal d;
        BLOCK &b = d.blk[0];
        b.pb_stage.stage_cycle_per = b.pb_stage.stage_first_pay_per = 1;
        BLOCK_STAGE st{};
        st.stage_start = st.stage_start_given = 20200601;
        st.stage_freq_mos = 1;
        st.stage_pay_dd = 25;
        st.stage_next_date = r.next;
        st.stage_cycle_per = st.stage_first_pay_per = r.cycle;
        st.stage_businessdayp = &following;
        b.pb_stage.stage_nextp = &st;
        cmo_set_current_stagep(d.cmop, &b, r.paydate, 1);
        ASSERT_EQ(b.pb_curstagep, &st);
        int n = -1;
        ASSERT_EQ(d.deal.trapped([&] { n = cm_count_block_ndays_accrue_int(d.cmop, &b, r.paydate, 0, nullptr, 0); }), 0)
            << d.deal.msg();
        EXPECT_EQ(n, r.days);
        b.pb_stage.stage_nextp = nullptr;
        cm_init_current_stagep(d.cmop, &b);
    }
}

// A NEXTSTAGE of 20210120 with FREQ 3 (irregular stages): period 1 pays on
// 20200225, so the stage is in force from period 12 (January 2021), its
// anchor. The block pays interest monthly up to period 12, then in periods
// 15, 18 ...; a floater resets in those same periods. DELAY 24: the pay of
// 20210425 accrues from the last interest pay 20210125 less 24 days
// (20210101) to 20210401, 90 days on 30/360; that of 20210125 from
// 20201201 to 20210101, 30 days.
TEST(TranchePeriod, IrregularStagesPayOnTheirNominalPeriods)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    BLOCK &b = d.blk[0];
    b.pb_stage.stage_cycle_per = b.pb_stage.stage_first_pay_per = 1;
    b.pb_irregular_stages = 1;
    b.pb_is_floater = 1;
    BLOCK_STAGE st{};
    st.stage_start = 20210101;
    st.stage_start_given = 20210120;
    st.stage_freq_mos = 3;
    st.stage_pay_dd = 25;
    st.stage_kw_given[STAGEKW_FREQ] = 1;
    b.pb_stage.stage_nextp = &st;
    cm_setup_block_stage_anchor_per(c, &b, &st, &b.pb_stage);
    ASSERT_EQ(st.stage_anchor_per, 12);
    ASSERT_EQ(st.stage_first_pay_per, 12);
    struct Row {
        int per;
        bool pays;
    } rows[] = {{10, true}, {11, true}, {12, true}, {13, false}, {14, false}, {15, true}, {16, false}, {18, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.per);
        int pays = -1;
        ASSERT_EQ(d.deal.trapped([&] { pays = cm_is_block_int_pay_per(c, &b, r.per); }), 0) << d.deal.msg();
        EXPECT_EQ(pays != 0, r.pays);
        // The payment rules ask the same of the block.
        c->cmo_curper = r.per;
        pays = -1;
        ASSERT_EQ(d.deal.trapped([&] { pays = cm_block_pays_this_period(c, &b); }), 0) << d.deal.msg();
        EXPECT_EQ(pays != 0, r.pays);
    }
    struct Days {
        int64_t paydate;
        int days;
    } days[] = {{20210425, 90}, {20210125, 30}};
    for (const Days &r : days) {
        SCOPED_TRACE(r.paydate);
        cmo_set_current_stagep(c, &b, r.paydate, 1);
        int n = -1;
        ASSERT_EQ(d.deal.trapped([&] { n = cm_count_block_ndays_accrue_int(c, &b, r.paydate, 0, nullptr, 0); }), 0)
            << d.deal.msg();
        EXPECT_EQ(n, r.days);
    }
    // A floater on these stages keeps its coupon between its pay periods.
    b.pb_stage.stage_indexno = STAGE_INDEX_DUMMY;
    b.pb_stage.stage_multiplier = st.stage_multiplier = 1.0;
    b.pb_stage.stage_margin.exprdbl_value = st.stage_margin.exprdbl_value = 4.0;
    st.stage_indexno = STAGE_INDEX_DUMMY;
    st.stage_ceiling.exprdbl_value = 9999.0; // no COUPON_CEILING
    b.pb_cur_coupon = 3.0;
    for (const Row &r : {Row{14, false}, Row{15, true}}) {
        SCOPED_TRACE(r.per);
        c->cmo_curper = r.per;
        c->cmo_curdate = cm_curper_to_deal_paydate(c, r.per);
        cmo_set_current_stagep(c, &b, c->cmo_curdate, 1);
        double cpn = 0;
        ASSERT_EQ(d.deal.trapped([&] { cpn = cmo_get_block_coupon(c, &b, 0); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(cpn, r.pays ? 4.0 : 3.0);
    }
    b.pb_stage.stage_nextp = nullptr;
    cm_init_current_stagep(c, &b);
}

// FLOAT RESET ANCHOR_DATE 20200610 on block A (DELAY 0, pay day 25,
// 5,500,000 at 5.0 so far; DUMMY index and margin 6.0). The anchor lies in
// period 5. Monthly resets: the pay of 20200725 (period 6) accrues from
// 0625 to 0725 and holds the reset date 20200710, so the period resets and
// splits: 15 days at 5.0 and 15 at 6.0, 5,500,000 x (15 x 5 + 15 x 6) /
// 36000 = 25,208.33; the whole period at 5.0 would be 22,916.67, the split
// difference -2,291.67. Quarterly resets (periods 5, 8, 11 ...): the reset
// date of period 8 is 20200910, outside the pay of 20200825 (0725 to
// 0825), so that period neither resets nor splits and keeps 5.0.
TEST(TranchePeriod, ResetAnchorDateSplitsOnePeriod)
{
    struct Row {
        const char *what;
        int freq;
        int64_t paydate;
        int64_t split;
        double coupon, interest, diff;
    } rows[] = {
        {"monthly resets", 1, 20200725, 20200710, 6.0, 25208.33, -2291.67},
        {"quarterly resets", 3, 20200825, 0, 5.0, 22916.67, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PeriodDeal d;
        CMO *c = d.cmop;
        BLOCK &b = d.blk[0];
        b.pb_balance = 5500000.0;
        b.pb_delay_days = 0;
        b.pb_is_floater = 2;
        b.pb_reset_anchored = 1;
        BLOCK_RESET rs{};
        rs.reset_date = 20200610;
        rs.reset_split_per = -1;
        b.pb_reset_datep = &rs;
        b.pb_reset_freq_mos = r.freq;
        b.pb_stage.stage_indexno = STAGE_INDEX_DUMMY;
        b.pb_stage.stage_multiplier = 1.0;
        b.pb_stage.stage_margin.exprdbl_value = 6.0;
        b.pb_cur_coupon = b.pb_reset_coupon = 5.0;
        c->cmo_curper = cm_deal_paydate_to_curper(c, r.paydate);
        c->cmo_curdate = r.paydate;
        ASSERT_EQ(d.deal.trapped([&] { cmo_init_block_ndays_accrue_int(c, &b, 1); }), 0) << d.deal.msg();
        EXPECT_EQ(b.pb_ndays_accrue_int, 30);
        EXPECT_EQ(rs.reset_split_date, r.split);
        b.pb_intdue_per = -1;
        double e = 0;
        ASSERT_EQ(d.deal.trapped([&] { e = cmo_earnings_on_block(c, &b, b.pb_ndays_accrue_int, 1); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(b.pb_cur_coupon, r.coupon);
        EXPECT_NEAR(e, r.interest, 0.005);
        EXPECT_NEAR(b.pb_intdue_split_diff, r.diff, 0.005);
        if (r.split) {
            EXPECT_EQ(rs.reset_days_before, 15);
            EXPECT_EQ(rs.reset_days_after, 15);
            EXPECT_EQ(rs.reset_days_prev, 15);
            EXPECT_EQ(rs.reset_prev_coupon, 5.0);
        }
        b.pb_reset_datep = nullptr;
    }
}

// Once the deal is paid down every period is a final one: the block
// accrues from its last interest paid, else from the pay date of its latest
// earlier interest period (0725 for the pay of 0825). DELAY 24 moves both
// back on 30-day months: 0701 to 0801 is 30 days, 0616 (0710 less 24) to
// 0801 is 45.
TEST(TranchePeriod, FinalPeriodAccruesFromTheLastInterestPaid)
{
    for (int64_t last : {(int64_t)0, (int64_t)20200710}) {
        SCOPED_TRACE(last);
        PeriodDeal d;
        d.cmop->cmo_deal_paid_down_date = 99999999;
        BLOCK &b = d.blk[0];
        b.pb_last_intpay_date = last;
        int n = -1;
        ASSERT_EQ(d.deal.trapped([&] { n = cm_count_block_ndays_accrue_int(d.cmop, &b, 20200825, 0, nullptr, 0); }), 0)
            << d.deal.msg();
        EXPECT_EQ(n, last ? 45 : 30);
    }
}

// A DELAY 0 whose own FOLLOWING rule moves the accrual end from Saturday
// 20200725 to Monday 0727 ends after the pay date of a real tranche, whose
// stage has no rule: reported at the moderate checking level only.
TEST(TranchePeriod, AccrualEndAfterThePayDateIsReported)
{
    BUSINESSDAY following{};
    following.bday_method = BDAY_FOLLOWING;
    for (int level : {0, 10}) {
        SCOPED_TRACE(level);
        PeriodDeal d;
        BLOCK &b = d.blk[0];
        b.pb_delay_days = 0;
        b.pb_accrual_businessdayp = &following;
        b.pb_delay_bd_given = 1;
        cm_cmoerrp(d.cmop)->cmoerr_errchk_level = level;
        int n = -1;
        const int rc = d.deal.trapped([&] { n = cm_count_block_ndays_accrue_int(d.cmop, &b, 20200725, 0, nullptr, 0); });
        if (level == 0) {
            EXPECT_EQ(rc, 0) << d.deal.msg();
            EXPECT_EQ(n, 32); // 0625 to 0727
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.deal.msg().find("real tranche businessday adjusted accrual end date 20200727 later than  "
                                        "paydate 20200725 "),
                      std::string::npos)
                << d.deal.msg();
        }
        b.pb_accrual_businessdayp = nullptr;
    }
}

// The termination period of a deal terminating on Sunday 20200726: the
// pay of Saturday 20200725 with DELAY 0 and a following rule would accrue
// to 20200727 (0625 to 0727, 32 days on 30/360); interest stops at the
// termination date instead (0625 to 0726, 31 days). A termination after the
// adjusted end leaves it.
TEST(TranchePeriod, AccrualEndsAtTheTerminationDate)
{
    BUSINESSDAY following{};
    following.bday_method = BDAY_FOLLOWING;
    struct Row {
        int64_t term;
        int days;
        int64_t end;
    } rows[] = {{20200726, 31, 20200726}, {20200801, 32, 20200727}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.term);
        PeriodDeal d;
        CMO *c = d.cmop;
        BLOCK &b = d.blk[0];
        b.pb_delay_days = 0;
        b.pb_accrual_businessdayp = &following;
        b.pb_delay_bd_given = 1;
        c->cmo_deal_terminate_date = c->cmo_payrule_terminate_date = r.term;
        c->cmo_deal_terminate_curper = c->cmo_payrule_terminate_curper = kPer;
        int n = -1;
        int64_t end = -1;
        ASSERT_EQ(d.deal.trapped([&] {
            n = cm_count_block_ndays_accrue_int(c, &b, 20200725, 0, nullptr, 0);
            end = cm_get_bd_adj_accrue_enddate(c, &b, 20200725);
        }),
                  0)
            << d.deal.msg();
        EXPECT_EQ(n, r.days);
        EXPECT_EQ(end, r.end);
        b.pb_accrual_businessdayp = nullptr;
        c->cmo_deal_terminate_date = c->cmo_payrule_terminate_date = 0;
        c->cmo_deal_terminate_curper = c->cmo_payrule_terminate_curper = 0;
    }
}

// Coupon caps of a floater: its cap/floor rows (periodic cap from the
// previous coupon, ceiling, floor) and the run's cap-and-floor setting,
// which the coupon computation itself does not take.
TEST(FloaterCoupon, CapFloorRows)
{
    struct Row {
        const char *what;
        CAPFLR cf;
        int setting, from_coupon;
        double prev, coupon, want;
        int capped, floored;
    } rows[] = {
        // 9.0 from 7.0 under a periodic cap of 0.5 and a ceiling of 8.0.
        {"periodic cap", {0, 0, 0, 8.0, 0, 0, 0, 0.5}, 0, 1, 7.0, 9.0, 7.5, 1, 0},
        {"within the periodic cap", {0, 0, 0, 8.0, 0, 0, 0, 0.5}, 0, 1, 7.0, 7.3, 7.3, 0, 0},
        {"periodic floor", {0, 0, 0, 8.0, 0, 0, 0, 0.5}, 0, 1, 7.0, 5.0, 6.5, 0, 1},
        {"ceiling", {0, 0, 0, 8.0, 0, 0, 0, 0}, 0, 1, 7.0, 9.0, 8.0, 1, 0},
        {"floor", {0, 0, 0, 8.0, 0, 3.0, 0, 0}, 0, 1, 7.0, 2.0, 3.0, 0, 1},
        // Relative to the initial coupon 5.0: 5 + 2 = 7, not above 6 when given.
        {"relative ceiling", {0, 1, 0, 10.0, 2.0, 0, 0, 0}, 0, 1, 7.0, 9.0, 7.0, 1, 0},
        {"relative ceiling above its limit", {0, 1, 0, 6.0, 2.0, 0, 0, 0}, 0, 1, 7.0, 9.0, 6.0, 1, 0},
        {"relative floor", {0, 0, 1, 10.0, 0, 3.0, 1.0, 0}, 0, 1, 7.0, 4.0, 6.0, 0, 1},
        {"setting 1: no limits", {0, 0, 0, 8.0, 0, 0, 0, 0.5}, 1, 0, 7.0, 9.0, 9.0, 0, 0},
        {"setting 2: no ceiling", {0, 0, 0, 8.0, 0, 0, 0, 0.5}, 2, 0, 7.0, 9.0, 7.5, 1, 0},
        {"setting 2 and a ceiling alone", {0, 0, 0, 8.0, 0, 0, 0, 0}, 2, 0, 7.0, 9.0, 9.0, 0, 0},
        {"setting 3: no floor", {0, 0, 0, 8.0, 0, 3.0, 0, 0}, 3, 0, 7.0, 2.0, 2.0, 0, 0},
        {"the coupon computation ignores the setting", {0, 0, 0, 8.0, 0, 0, 0, 0.5}, 1, 1, 7.0, 9.0, 7.5, 1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PeriodDeal d;
        BLOCK &b = d.blk[0];
        CAPFLR cf = r.cf;
        b.pb_is_floater = 1;
        b.pb_initial_coupon = 5.0;
        b.pb_capfloor_rows = &cf;
        b.pb_n_capfloor_rows = 1;
        d.cmop->cmo_ignore_capflrs = (unsigned char)r.setting;
        double c = 0;
        ASSERT_EQ(d.deal.trapped([&] { c = proceed_caps(d.cmop, &b, r.from_coupon, r.prev, r.coupon); }), 0)
            << d.deal.msg();
        EXPECT_DOUBLE_EQ(c, r.want);
        EXPECT_EQ(b.pb_coupon_capped, r.capped);
        EXPECT_EQ(b.pb_coupon_floored, r.floored);
        b.pb_capfloor_rows = nullptr;
        b.pb_n_capfloor_rows = 0;
    }
}

// Dated rows: the row in force at the pay date; a fixed block is never
// capped; without rows the stage's COUPON_CEILING and COUPON_FLOOR apply
// (9999 is the unset ceiling, 1e-20 an explicit floor of 0).
TEST(FloaterCoupon, DatedRowsStageLimitsAndFixedBlocks)
{
    PeriodDeal d;
    BLOCK &b = d.blk[0];
    CAPFLR cf[2] = {{20200101, 0, 0, 8.0, 0, 0, 0, 0}, {20210101, 0, 0, 6.0, 0, 0, 0, 0}};
    double c = 0;
    auto caps = [&](double coupon) {
        EXPECT_EQ(d.deal.trapped([&] { c = proceed_caps(d.cmop, &b, 1, 7.0, coupon); }), 0) << d.deal.msg();
        return c;
    };
    EXPECT_EQ(caps(9.0), 9.0); // FLOAT not given
    b.pb_is_floater = 1;
    b.pb_capfloor_rows = cf;
    b.pb_n_capfloor_rows = 2;
    d.cmop->cmo_curdate = 20201225;
    EXPECT_EQ(caps(9.0), 8.0);
    d.cmop->cmo_curdate = 20210125;
    EXPECT_EQ(caps(9.0), 6.0);
    b.pb_capfloor_rows = nullptr;
    b.pb_n_capfloor_rows = 0;
    b.pb_stage.stage_ceiling.exprdbl_value = 9999.0;
    EXPECT_EQ(caps(12.0), 12.0);
    b.pb_stage.stage_ceiling.exprdbl_value = 6.5;
    EXPECT_EQ(caps(12.0), 6.5);
    EXPECT_EQ(b.pb_coupon_capped, 1);
    b.pb_stage.stage_floor.exprdbl_value = 1e-20;
    EXPECT_EQ(caps(-1.0), 0.0);
    EXPECT_EQ(b.pb_coupon_floored, 1);
    b.pb_stage.stage_floor.exprdbl_value = 2.0;
    EXPECT_EQ(caps(1.0), 2.0);
}

// Under the run's cap setting 2 (ceilings ignored) a stage's ceiling
// formula is not evaluated at all (the text here is no formula the
// evaluator could run); the stage's floor of 6.0 still applies.
TEST(FloaterCoupon, IgnoredCeilingFormulaIsNotEvaluated)
{
    PeriodDeal d;
    BLOCK &b = d.blk[0];
    b.pb_is_floater = 1;
    char formula[] = "8"; // stands for the stage's ceiling formula; only its presence counts
    b.pb_stage.stage_ceiling.exprdbl_exprp = formula;
    b.pb_stage.stage_floor.exprdbl_value = 6.0;
    d.cmop->cmo_ignore_capflrs = 2;
    double c = 0;
    ASSERT_EQ(d.deal.trapped([&] { c = proceed_caps(d.cmop, &b, 0, 7.0, 5.0); }), 0) << d.deal.msg();
    EXPECT_EQ(c, 6.0);
    b.pb_stage.stage_ceiling.exprdbl_exprp = nullptr;
}

// The index coupon I x multiplier + M on the DUMMY index (value 0): a
// margin or an index floor above 1e7 reads schedule (value - 1e7) at the
// pay date; a schedule number the deal does not have is refused.
TEST(FloaterCoupon, ScheduleValuedTerms)
{
    PeriodDeal d;
    BLOCK &b = d.blk[0];
    long dates[2] = {20200101, 20210101};
    double vals[2] = {1.25, 2.5};
    SCHED s5{};
    s5.sched_nvals = 2;
    s5.sched_vdates = dates;
    s5.sched_vvals = vals;
    SCHED *vs[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, &s5};
    d.cmop->cmo_vschedules = vs;
    d.cmop->cmo_nschedules = 5;
    b.pb_stage.stage_indexno = STAGE_INDEX_DUMMY;
    b.pb_stage.stage_multiplier = 2.0;
    struct Row {
        const char *what;
        double margin, floor;
        int64_t date;
        double want;
    } rows[] = {
        {"margin only", 0.5, 0, 20200725, 0.5},
        // The first schedule date on or after the pay date: 20210101, 2.5.
        {"margin from schedule 5", 1e7 + 5, 0, 20200725, 2.5},
        {"index floor from schedule 5", 0.5, 1e7 + 5, 20200725, 2.5 * 2.0 + 0.5},
        {"index floor 0 is none", 0.5, 0, 20200725, 0.5},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        b.pb_stage.stage_margin.exprdbl_value = r.margin;
        b.pb_stage.stage_index_floor = r.floor;
        d.cmop->cmo_curdate = r.date;
        double c = -1;
        ASSERT_EQ(d.deal.trapped([&] { c = cm_get_coupon_val(d.cmop, &b, 0); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(c, r.want);
    }
    b.pb_stage.stage_margin.exprdbl_value = 1e7 + 7;
    EXPECT_NE(d.deal.trapped([&] { cm_get_coupon_val(d.cmop, &b, 0); }), 0);
    d.cmop->cmo_vschedules = nullptr;
    d.cmop->cmo_nschedules = 0;
}

// A floater resetting quarterly from its first pay period 1: periods 4
// and 7 reset, 5 keeps the coupon; up to the first pay the coupon read
// stands. DUMMY index and margin 9.0 under a periodic cap of 0.5 and a
// ceiling of 8.0: from 7.0 the reset gives 7.5.
// Block b as a floater on the DUMMY index (margin 9.0, multiplier 1.0)
// from a coupon of 6.0, with one cap/floor row (ceiling 8.0 and the given
// periodic cap) that is detached again when the test ends.
struct DummyFloater {
    BLOCK &b;
    CAPFLR cf;
    DummyFloater(BLOCK &blk, double periodic_cap, int reset_freq_mos)
        : b(blk), cf{0, 0, 0, 8.0, 0, 0, 0, periodic_cap}
    {
        b.pb_is_floater = 1;
        b.pb_coupon = 6.0;
        b.pb_capfloor_rows = &cf;
        b.pb_n_capfloor_rows = 1;
        b.pb_reset_freq_mos = reset_freq_mos;
        b.pb_stage.stage_indexno = STAGE_INDEX_DUMMY;
        b.pb_stage.stage_multiplier = 1.0;
        b.pb_stage.stage_margin.exprdbl_value = 9.0;
    }
    ~DummyFloater()
    {
        b.pb_capfloor_rows = nullptr;
        b.pb_n_capfloor_rows = 0;
    }
    DummyFloater(const DummyFloater &) = delete;
    DummyFloater &operator=(const DummyFloater &) = delete;
};

// A seasoned run: the deal settled in January 2020, the run settles in
// June 2020, and the clock stands at period 11 (20201225).
void seasoned_clock(CMO *c)
{
    c->cmo_deal_mode = 1;
    c->cmo_deal_settle_date = 20200130;
    c->cmo_settle_date = 20200630;
    c->cmo_curdate = 20201225;
    c->cmo_curper = 11;
}

TEST(FloaterCoupon, ResetPeriodsAndThePreviousCoupon)
{
    PeriodDeal d;
    BLOCK &b = d.blk[0];
    DummyFloater fl(b, 0.5, 3);
    b.pb_reset_anchored = 1; // PREV pairs: the reset coupon is kept
    struct Row {
        int per;
        double cur, want;
    } rows[] = {{1, 0.0, 6.0}, {4, 7.0, 7.5}, {5, 7.0, 7.0}, {7, 7.5, 8.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.per);
        d.cmop->cmo_curper = r.per;
        d.cmop->cmo_curdate = cm_curper_to_deal_paydate(d.cmop, r.per);
        b.pb_cur_coupon = r.cur;
        b.pb_reset_coupon = -1;
        double c = 0;
        ASSERT_EQ(d.deal.trapped([&] { c = cmo_get_block_coupon(d.cmop, &b, 0); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(c, r.want);
        EXPECT_EQ(b.pb_reset_coupon, r.per == 4 || r.per == 7 ? r.want : -1);
    }
}

// The coupon known at a date of a seasoned run: the one read at the first
// pay date (NEXT) and in a new deal; otherwise the coupon at the date, DUMMY
// index and margin 9.0 within a ceiling of 8.0. A periodic cap makes the
// coupon depend on its path: see KnownCouponReplay.
TEST(FloaterCoupon, KnownCouponAtADate)
{
    PeriodDeal d;
    BLOCK &b = d.blk[0];
    DummyFloater fl(b, 0.0, 1);
    seasoned_clock(d.cmop);
    double c = 0;
    auto known = [&](int64_t date) {
        EXPECT_EQ(d.deal.trapped([&] { c = cm_get_block_known_coupon(d.cmop, &b, date); }), 0) << d.deal.msg();
        return c;
    };
    EXPECT_EQ(known(20200225), 6.0);
    EXPECT_EQ(known(20200725), 8.0);
    EXPECT_EQ(d.cmop->cmo_curdate, 20201225); // the clock is put back
    EXPECT_EQ(d.cmop->cmo_curper, 11);
    // A new deal, a deal on a seasoned schedule, or a run settling before
    // the deal: the coupon read (6.0), not the one the index gives (9.0
    // capped at 8.0).
    for (int mode : {0, 5}) {
        SCOPED_TRACE("deal mode " + std::to_string(mode));
        d.cmop->cmo_deal_mode = mode;
        EXPECT_EQ(known(20200725), 6.0);
    }
    d.cmop->cmo_deal_mode = 1;
    d.cmop->cmo_settle_date = 20200115;
    EXPECT_EQ(known(20200725), 6.0);
}

// The coupon known at a date of a path-dependent floater replays every
// reset up to the index need date through the caps. Anchor: period 1 pays
// on 20200225; DATED 20200201 lies in period 1.
//  - Periodic cap 0.25, ceiling 8.0, DUMMY index and margin 9.0, from the
//    coupon read (6.0): a need date in June 2020 is month 5 of the clock,
//    so the coupons determined in months 1..5 each step up by the cap:
//    6.0 + 5 x 0.25 = 7.25. A need date in February 2021 (month 13) would
//    reach 6.0 + 13 x 0.25 = 9.25, held at the ceiling 8.0.
//  - No periodic cap, resets every 3 months from period 1 (periods 1, 4,
//    7 ...): the coupon of period k + 1 is determined in month k, so the
//    last reset up to month 5 is determined in month 3 (for period 4) and
//    reads the margin of schedule 5 at period 3's pay date 20200425: the
//    first schedule date on or after it is 20200501, value 2.0. The
//    coupon directly at 20200725 would read 3.0 (from 20200901).
TEST(FloaterCoupon, KnownCouponReplay)
{
    PeriodDeal d;
    BLOCK &b = d.blk[0];
    DummyFloater fl(b, 0.25, 1);
    seasoned_clock(d.cmop);
    struct Row {
        const char *what;
        int64_t need;
        double want;
    } rows[] = {{"five resets", 20200615, 7.25}, {"held at the ceiling", 20210215, 8.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        d.cmop->cmo_idx_need_date = r.need;
        b.pb_reset_coupon = -1;
        double c = 0;
        ASSERT_EQ(d.deal.trapped([&] { c = cm_get_block_known_coupon(d.cmop, &b, 20200725); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(c, r.want);
        EXPECT_DOUBLE_EQ(b.pb_reset_coupon, r.want);
        EXPECT_EQ(d.cmop->cmo_idx_need_date, r.need); // put back
        EXPECT_EQ(d.cmop->cmo_curdate, 20201225);
    }

    long dates[4] = {20200101, 20200501, 20200901, 20210101};
    double vals[4] = {1.0, 2.0, 3.0, 4.0};
    SCHED s5{};
    s5.sched_nvals = 4;
    s5.sched_vdates = dates;
    s5.sched_vvals = vals;
    SCHED *vs[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, &s5};
    d.cmop->cmo_vschedules = vs;
    d.cmop->cmo_nschedules = 5;
    fl.cf.capflr_reset = 0;
    b.pb_reset_freq_mos = 3;
    b.pb_stage.stage_margin.exprdbl_value = 1e7 + 5;
    d.cmop->cmo_idx_need_date = 20200615;
    double c = 0;
    ASSERT_EQ(d.deal.trapped([&] { c = cm_get_block_known_coupon(d.cmop, &b, 20200725); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(c, 2.0);
    b.pb_reset_freq_mos = 1; // resets on the pay months: the coupon at the date
    ASSERT_EQ(d.deal.trapped([&] { c = cm_get_block_known_coupon(d.cmop, &b, 20200725); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(c, 3.0);
    d.cmop->cmo_vschedules = nullptr;
    d.cmop->cmo_nschedules = 0;
}

// The indexes tranches depend on: A's floating block reads index 1 under
// the subname "A"; B's reads indexes 1 and 2, so B has no single subname;
// R holds the SURPLUS block: it and the block take every referenced index
// (1, 2, 3).
// Index 0 is not referenced.
TEST(IndexDependency, FloatersSurplusAndNotionalLinks)
{
    struct Case {
        const char *what;
        bool b_notional;   // B's block is NOTIONAL TRANCHE "A" instead of floating
        double a_multiplier;
        std::vector<int> a, b;
        bool b_names_a = false; // B's block is fixed, its formulas naming A's block
    } cases[] = {
        {"floaters", false, 1.0, {1}, {1, 2}},
        {"notional on A, A's multiplier 0", true, 0.0, {1}, {1}},
        {"notional on A, A's multiplier 1: nothing passes", true, 1.0, {1}, {}},
        {"a fixed block whose formulas name A's block", false, 1.0, {1}, {1}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PeriodDeal d;
        INDEX_INFO info[4]{};
        info[1].cmi_used = info[2].cmi_used = info[3].cmi_used = 1;
        d.cmop->cmo_v_index_info = info;
        d.cmop->cmo_n_index_info = 4;
        int32_t a_idx[1] = {1}, b_idx[2] = {1, 2};
        char sub_a[] = "A";
        BLOCK &a = d.blk[0], &b = d.blk[1];
        a.pb_is_floater = 1;
        a.pb_stage.stage_indexno = 1;
        a.pb_stage.stage_index_subname = sub_a;
        a.pb_stage.stage_multiplier = c.a_multiplier;
        a.pb_indexnos = a_idx;
        a.pb_n_indexnos = 1;
        int32_t b_refs[1] = {1};
        if (c.b_names_a) {
            b.pb_cpn_ref_blocks = b_refs;
            b.pb_n_cpn_ref_blocks = 1;
        } else if (c.b_notional) {
            b.pb_notional_kind = 2;
            b.pb_notional_ref = 1;
        } else {
            b.pb_is_floater = 1;
            b.pb_stage.stage_indexno = 1;
            b.pb_indexnos = b_idx;
            b.pb_n_indexnos = 2;
        }
        BLOCK surplus{};
        surplus.pb_blockno = 3;
        surplus.pb_trp = &d.tr[0];
        BLOCK_REF sent{};
        sent.trblk_blockno = 3;
        sent.trblk_blkp = &surplus;
        d.tr[0].t_block_list = &sent;
        d.cmop->cmo_surplus_blockno = 3;
        BLOCK *vblocks[4] = {nullptr, &d.blk[0], &d.blk[1], &surplus};
        BLOCK **saved_vblocks = d.cmop->cmo_vblocks;
        d.cmop->cmo_vblocks = vblocks;
        const int saved_nblocks = d.cmop->cmo_nblocks;
        const int32_t saved_vblocks_n = d.cmop->cmo_vblocks_n;
        d.cmop->cmo_nblocks = d.cmop->cmo_vblocks_n = 3;
        ASSERT_EQ(d.deal.trapped([&] { cm_tranches_index_dependency(d.cmop); }), 0) << d.deal.msg();
        auto deps = [](const TRANCHE &t) { return std::vector<int>(t.t_index_deps, t.t_index_deps + t.t_n_index_deps); };
        EXPECT_EQ(deps(d.tr[0]), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(deps(d.tr[1]), c.a);
        EXPECT_EQ(deps(d.tr[2]), c.b);
        ASSERT_EQ(d.tr[1].t_n_index_deps, 1);
        EXPECT_STREQ(d.tr[1].t_index_dep_subnames[0], "A");
        if (c.b_notional && !c.b.empty()) {
            EXPECT_STREQ(d.tr[2].t_index_dep_subnames[0], "A");
        }
        // Pushed without a subname, B's single index leaves B's subname empty.
        if (c.b_names_a) {
            EXPECT_TRUE(d.tr[2].t_index_dep_subnames == nullptr || d.tr[2].t_index_dep_subnames[0] == nullptr ||
                        d.tr[2].t_index_dep_subnames[0][0] == '\0');
        }
        EXPECT_EQ(std::vector<int>(surplus.pb_indexnos, surplus.pb_indexnos + surplus.pb_n_indexnos),
                  (std::vector<int>{1, 2, 3}));
        norvasys_free(surplus.pb_indexnos, 0, &d.cmop->cmo_sys, nullptr);
        for (TRANCHE &t : d.tr) cm_free_tranche_index_deps(d.cmop, &t);
        d.cmop->cmo_vblocks = saved_vblocks;
        d.cmop->cmo_nblocks = saved_nblocks;
        d.cmop->cmo_vblocks_n = saved_vblocks_n;
        d.cmop->cmo_v_index_info = nullptr;
        d.cmop->cmo_n_index_info = 0;
        d.cmop->cmo_surplus_blockno = 0;
        d.tr[0].t_block_list = nullptr;
        a.pb_stage.stage_index_subname = nullptr;
        a.pb_indexnos = b.pb_indexnos = nullptr;
        a.pb_n_indexnos = b.pb_n_indexnos = 0;
        b.pb_notional_kind = 0;
        b.pb_cpn_ref_blocks = nullptr;
        b.pb_n_cpn_ref_blocks = 0;
    }
}

// Indexes of a credit enhancement's formulas (index 2) go with "IAC" to
// every tranche but the collateral tranche R (kind 4); group 1's index 3
// (backed by a child tranche "B1") goes to the tranches paid from a group
// that is not independent of group 1: B (group 1) always, A (group 0) only
// while the deal's groups are not independent sets.
TEST(IndexDependency, CreditEnhancementsAndGroups)
{
    for (const bool indep : {false, true}) {
        SCOPED_TRACE(indep);
        PeriodDeal d;
        CMO *c = d.cmop;
        INDEX_INFO info[4]{};
        info[2].cmi_used = info[3].cmi_used = 1;
        c->cmo_v_index_info = info;
        c->cmo_n_index_info = 4;
        CREDIT_ENHANCEMENT cred{};
        int32_t cred_idx[1] = {2};
        cred.cred_indexnos = cred_idx;
        cred.cred_n_indexnos = 1;
        CREDIT_ENHANCEMENT *vcred[1] = {&cred};
        c->cmo_vcredp = vcred;
        c->cmo_ncredits = 1;
        GROUP g1{};
        g1.group_no = 1;
        int32_t g_idx[1] = {3};
        char b1[] = "B1";
        char *texts[1] = {b1};
        g1.group_v_indexnos = g_idx;
        g1.group_n_indexnos = 1;
        g1.group_v_index_texts = texts;
        g1.group_n_index_texts = 1;
        int16_t set0[1] = {0}, set1[1] = {1};
        d.g0.group_assoc_set = set0;
        g1.group_assoc_set = set1;
        d.g0.group_n_assoc_set = g1.group_n_assoc_set = 1;
        GROUP *groups[2] = {&d.g0, &g1};
        c->cmo_vgroupp = groups;
        c->cmo_max_groupno = 1;
        c->cmo_indep_group_sets = indep;
        d.blk[0].pb_groupno = 0;
        d.blk[1].pb_groupno = 1;
        ASSERT_EQ(d.deal.trapped([&] { cm_tranches_index_dependency(c); }), 0) << d.deal.msg();
        auto deps = [](const TRANCHE &t) { return std::vector<int>(t.t_index_deps, t.t_index_deps + t.t_n_index_deps); };
        EXPECT_EQ(deps(d.tr[0]), std::vector<int>{});
        EXPECT_EQ(deps(d.tr[1]), indep ? (std::vector<int>{2}) : (std::vector<int>{2, 3}));
        EXPECT_EQ(deps(d.tr[2]), (std::vector<int>{2, 3}));
        ASSERT_EQ(d.tr[2].t_n_index_deps, 2);
        EXPECT_STREQ(d.tr[2].t_index_dep_subnames[0], "IAC");
        EXPECT_STREQ(d.tr[2].t_index_dep_subnames[1], "B1");
        for (TRANCHE &t : d.tr) cm_free_tranche_index_deps(c, &t);
        d.g0.group_assoc_set = nullptr;
        d.g0.group_n_assoc_set = 0;
        c->cmo_vgroupp = d.vgroups;
        c->cmo_max_groupno = 0;
        c->cmo_vcredp = nullptr;
        c->cmo_ncredits = 0;
        c->cmo_v_index_info = nullptr;
        c->cmo_n_index_info = 0;
    }
}

// The surplus tranche R depends on every referenced index (1, 2, 3); A's
// floating block reads index 1, B's reads 1 and 2. Where the deal or the
// host asks for it, R's indexes spread to the other tranches; with
// independent groups a tranche takes one only when another tranche's
// block reading it is paid from a group not independent of one of its own
// (nobody reads 3; B's block reads 2, which A takes when both are paid
// from group 0).
TEST(IndexDependency, SurplusIndexesSpread)
{
    struct Row {
        const char *what;
        bool deal_asks, host_asks, indep;
        int b_group;
        std::vector<int> a, b;
    } rows[] = {
        {"no spreading", false, false, false, 1, {1}, {1, 2}},
        {"the deal asks", true, false, false, 1, {1, 2, 3}, {1, 2, 3}},
        {"the host asks, independent groups, one group", false, true, true, 0, {1, 2}, {1, 2}},
        {"independent groups apart", true, false, true, 1, {1}, {1, 2}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PeriodDeal d;
        CMO *c = d.cmop;
        INDEX_INFO info[4]{};
        info[1].cmi_used = info[2].cmi_used = info[3].cmi_used = 1;
        c->cmo_v_index_info = info;
        c->cmo_n_index_info = 4;
        int32_t a_idx[1] = {1}, b_idx[2] = {1, 2};
        BLOCK &a = d.blk[0], &b = d.blk[1];
        a.pb_is_floater = b.pb_is_floater = 1;
        a.pb_stage.stage_indexno = b.pb_stage.stage_indexno = 1;
        a.pb_indexnos = a_idx;
        a.pb_n_indexnos = 1;
        b.pb_indexnos = b_idx;
        b.pb_n_indexnos = 2;
        a.pb_groupno = 0;
        b.pb_groupno = (int16_t)r.b_group;
        BLOCK surplus{};
        surplus.pb_blockno = 3;
        surplus.pb_trp = &d.tr[0];
        BLOCK_REF sent{};
        sent.trblk_blockno = 3;
        sent.trblk_blkp = &surplus;
        d.tr[0].t_block_list = &sent;
        c->cmo_surplus_blockno = 3;
        BLOCK *vblocks[4] = {nullptr, &d.blk[0], &d.blk[1], &surplus};
        BLOCK **saved_vblocks = c->cmo_vblocks;
        const int saved_nblocks = c->cmo_nblocks;
        const int32_t saved_vblocks_n = c->cmo_vblocks_n;
        c->cmo_vblocks = vblocks;
        c->cmo_nblocks = c->cmo_vblocks_n = 3;
        GROUP g1{};
        g1.group_no = 1;
        int16_t set0[1] = {0}, set1[1] = {1};
        d.g0.group_assoc_set = set0;
        g1.group_assoc_set = set1;
        d.g0.group_n_assoc_set = g1.group_n_assoc_set = 1;
        GROUP *groups[2] = {&d.g0, &g1};
        c->cmo_vgroupp = groups;
        c->cmo_max_groupno = 1;
        c->cmo_indep_group_sets = r.indep;
        c->cmo_tr_indexdeps_all = r.deal_asks;
        QELMMISC_ALTERUSE alt{};
        alt.altu_indexdeps_all = r.host_asks;
        c->cmo_alterusep = &alt;
        ASSERT_EQ(d.deal.trapped([&] { cm_tranches_index_dependency(c); }), 0) << d.deal.msg();
        auto deps = [](const TRANCHE &t) { return std::vector<int>(t.t_index_deps, t.t_index_deps + t.t_n_index_deps); };
        EXPECT_EQ(deps(d.tr[0]), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(deps(d.tr[1]), r.a);
        EXPECT_EQ(deps(d.tr[2]), r.b);
        norvasys_free(surplus.pb_indexnos, 0, &c->cmo_sys, nullptr);
        for (TRANCHE &t : d.tr) cm_free_tranche_index_deps(c, &t);
        c->cmo_alterusep = nullptr;
        c->cmo_vblocks = saved_vblocks;
        c->cmo_nblocks = saved_nblocks;
        c->cmo_vblocks_n = saved_vblocks_n;
        c->cmo_vgroupp = d.vgroups;
        c->cmo_max_groupno = 0;
        d.g0.group_assoc_set = nullptr;
        d.g0.group_n_assoc_set = 0;
        c->cmo_v_index_info = nullptr;
        c->cmo_n_index_info = 0;
        c->cmo_surplus_blockno = 0;
        d.tr[0].t_block_list = nullptr;
        a.pb_indexnos = b.pb_indexnos = nullptr;
        a.pb_n_indexnos = b.pb_n_indexnos = 0;
    }
}

// A needed index's stored message (here: no initial value) is raised at
// checking level 1; not at level 0, not for an index needed by nothing
// (marked 3), and not when the host's INDEXDEPS_ALL is on.
TEST(IndexDependency, StoredMessagesOfNeededIndexes)
{
    struct Row {
        const char *what;
        int level;
        uint8_t used;
        int host;
        bool raised;
    } rows[] = {
        {"needed", 1, 1, 0, true},
        {"level 0", 0, 1, 0, false},
        {"needed by nothing", 1, 3, 0, false},
        {"silenced by the host", 1, 1, 1, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PeriodDeal d;
        CMO *c = d.cmop;
        INDEX_INFO info[2]{};
        char msg[] = "Deal TEST needs INITIAL INDEX for LIBOR_1MO";
        info[1].cmi_used = r.used;
        info[1].cmi_init_msg = msg;
        c->cmo_v_index_info = info;
        c->cmo_n_index_info = 2;
        cm_cmoerrp(c)->cmoerr_errchk_level = r.level;
        QELMMISC_ALTERUSE alt{};
        alt.altu_indexdeps_all = r.host;
        c->cmo_alterusep = &alt;
        const int rc = d.deal.trapped([&] { cm_tranches_index_dependency(c); });
        if (r.raised) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.deal.msg().find("Deal TEST needs INITIAL INDEX for LIBOR_1MO"), std::string::npos) << d.deal.msg();
        } else {
            EXPECT_EQ(rc, 0) << d.deal.msg();
        }
        for (TRANCHE &t : d.tr) cm_free_tranche_index_deps(c, &t);
        c->cmo_alterusep = nullptr;
        c->cmo_v_index_info = nullptr;
        c->cmo_n_index_info = 0;
    }
}

// The per-index steps of the pass on index 1: INITIAL INDEX per subname
// (the first entry, "X" 4.0, is the default; "Y" 5.0 matches the deal's
// use "Y"), an index the collateral's loans read going to every tranche,
// and the explicit VARIANT rule at checking level 12.
TEST(IndexDependency, InitialValuesCollateralAndVariantUses)
{
    struct Row {
        const char *what;
        const char *use;       // the subname the deal uses
        double own_init;       // the index's INITIAL INDEX
        int by;                // use bits
        bool variant, unnamed; // a use is an explicit VARIANT; another has no subname
        int level;
        double want_index, want_use;
        std::vector<int> want_deps; // each tranche's
        bool raised;
    } rows[] = {
        {"the used subname's value", "Y", CMO_INDEX_INIT_UNSET, 1, false, false, 1, 5.0, 5.0, {}, false},
        {"no match: the default", "Z", CMO_INDEX_INIT_UNSET, 1, false, false, 1, 4.0, CMO_INDEX_INIT_UNSET, {}, false},
        {"the index's own value stays", "Y", 3.0, 1, false, false, 1, 3.0, 5.0, {}, false},
        {"read by the loans: every tranche", "Y", 3.0, INDEX_USE_LOAN, false, false, 1, 3.0, 5.0, {1}, false},
        {"a VARIANT with an unnamed use", "Y", 3.0, 1, true, true, 12, 3.0, 5.0, {}, true},
        {"a VARIANT, every use named", "Y", 3.0, 1, true, false, 12, 3.0, 5.0, {}, false},
        {"a VARIANT below level 12", "Y", 3.0, 1, true, true, 11, 3.0, 5.0, {}, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PeriodDeal d;
        CMO *c = d.cmop;
        INDEX_INFO info[2]{};
        INDEX_HIST init_x{}, init_y{}, use{}, noname{};
        snprintf(init_x.cmih_subname, sizeof init_x.cmih_subname, "X");
        init_x.cmih_init_val = 4.0;
        snprintf(init_y.cmih_subname, sizeof init_y.cmih_subname, "Y");
        init_y.cmih_init_val = 5.0;
        init_x.cmih_next = &init_y;
        snprintf(use.cmih_subname, sizeof use.cmih_subname, "%s", r.use);
        use.cmih_init_val = CMO_INDEX_INIT_UNSET;
        use.cmih_ordinary = 1;
        use.cmih_flags = r.variant ? INDEX_HIST_VARIANT : 0;
        snprintf(noname.cmih_subname, sizeof noname.cmih_subname, "NONAME");
        if (r.unnamed) use.cmih_next = &noname;
        char iname[] = "LIBOR_1MO";
        info[1].cmi_used = 1;
        info[1].cmi_name = iname;
        info[1].cmi_referenced_by_flag = r.by;
        info[1].cmi_init_value = r.own_init;
        info[1].cmi_init_subnamep = &init_x;
        info[1].cmi_subnamep = &use;
        c->cmo_v_index_info = info;
        c->cmo_n_index_info = 2;
        cm_cmoerrp(c)->cmoerr_errchk_level = r.level;
        const int rc = d.deal.trapped([&] { cm_tranches_index_dependency(c); });
        if (r.raised) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(d.deal.msg(), "For deal " + std::string(c->cmo_dealname ? c->cmo_dealname : "") +
                                        " index LIBOR_1MO with explicit VARIANT subname \"Y\" requires all uses of this "
                                        "index to have the explicit subname");
        } else {
            EXPECT_EQ(rc, 0) << d.deal.msg();
            EXPECT_EQ(info[1].cmi_init_value, r.want_index);
            EXPECT_EQ(use.cmih_init_val, r.want_use);
            for (const TRANCHE &t : d.tr)
                EXPECT_EQ(std::vector<int>(t.t_index_deps, t.t_index_deps + t.t_n_index_deps), r.want_deps) << t.t_name;
        }
        for (TRANCHE &t : d.tr) cm_free_tranche_index_deps(c, &t);
        c->cmo_v_index_info = nullptr;
        c->cmo_n_index_info = 0;
    }
}

// A block asked twice for its interest in one period computes it once; a
// block without a day-count rule earns balance x coupon / 36000 x days.
TEST(TranchePeriod, EarningsAreComputedOncePerPeriod)
{
    PeriodDeal d;
    d.start_period(kPer, 43541.67, 9500000.0);
    d.blk[0].pb_balance = 1.0; // a later change of the balance does not change the memo
    EXPECT_NEAR(cmo_earnings_on_block(d.cmop, &d.blk[0], 30, 1), 25208.33, 0.005);
    // Mode 0: a plain computation, 1,000,000 x 5.5 / 36000 x 31 = 4,736.11.
    d.blk[0].pb_balance = 1000000.0;
    EXPECT_NEAR(cmo_earnings_on_block(d.cmop, &d.blk[0], 31, 0), 4736.11, 0.005);
}

// Rewrites of a stored record and the store's period range.
TEST(TranchePeriod, RewritesOfAStoredRecord)
{
    PeriodDeal d;
    d.start_period(kPer, 43541.67, 9500000.0);
    EXPECT_EQ(d.close_period(), 0);
    ASSERT_EQ(d.deal.trapped([&] { rewrite_one_tranche_per(d.cmop, &d.tr[2], 0, 1, 100.0, 0); }), 0) << d.deal.msg();
    expect_near(d.record(2, kPer), {0, 100.0, 100.0, 4000000.0});
    expect_near(d.fields(2), {0, 18333.33, 0, 30, 7});
    d.cmop->cmo_curper = 11; // after the last stored period
    EXPECT_EQ(d.deal.trapped([&] { rewrite_one_tranche_per(d.cmop, &d.tr[2], 1, 1, 5.0, 0); }), 2);
    EXPECT_EQ(d.deal.msg(), "REWRITE_ONE_TRANCHE_PER: Illegal CURPER (11)");
}

// The message of a tranche paying after its balance was paid down.
TEST(TranchePeriod, PayingAfterPaidDownIsReported)
{
    PeriodDeal d(0.0, 4000000.0);
    d.deal.set_level(CM_ERRLEVEL_MODERATE);
    d.deal.collect();
    d.tr[1].t_paiddown_mode = 2;
    d.cmop->cmo_collatper = d.cmop->cmo_collat_per = 2;
    d.start_period(kPer, 18333.33, 4000000.0);
    d.blk[0].pb_balance = 1.0; // a rule pays the retired block
    d.close_period();
    ASSERT_EQ(d.deal.messages.size(), 1u);
    EXPECT_EQ(d.deal.messages[0], " For deal TESTDEAL tranche A is paying after balance paid down (bal 1.000000, int "
                                  "0.000000) at 20200725.  Need explicit PAID_DOWN_WHEN keyword.");
}

// The close of a run: relative pay periods from the tranche's entitled period.
TEST(PaymentRun, CloseGivesRunRelativePeriods)
{
    PeriodDeal d;
    d.tr[1].t_entitled_per = kPer;
    d.tr[1].t_last_prin_per = 20, d.tr[1].t_first_prin_per = 6, d.tr[1].t_last_int_per = 21;
    d.tr[2].t_entitled_per = kPer; // never paid principal
    cm_payfini(d.cmop);
    EXPECT_EQ(d.tr[1].t_rel_last_prin_per, 15);
    EXPECT_EQ(d.tr[1].t_rel_first_prin_per, 1);
    EXPECT_EQ(d.tr[1].t_rel_last_int_per, 16);
    EXPECT_EQ(d.tr[2].t_rel_last_prin_per, 0);
    EXPECT_EQ(d.tr[2].t_rel_first_prin_per, 0);
    EXPECT_EQ(d.tr[2].t_rel_last_int_per, 0);
    cm_complete_cfrun(d.cmop);
    EXPECT_EQ(d.cmop->cmo_optredeem_last_tested, kPer - 1);
}

} // namespace

namespace {

// The set-up of a run from the update month 20200601 (deal period 5) of the
// small deal: A's update factor 5,500,000 / 6,000,000, B's 1.0.
struct RunDeal : PeriodDeal {
    RunDeal()
    {
        cmop->cmo_has_cdu = 1;
        cmop->cmo_latest_cdu_date = cmop->cmo_issue_cdu_date = 20200601;
        cmop->cmo_settle_curper = kPer - 1;
        cmop->cmo_startper = kPer;
        cmop->cmo_start_date = 20200725;
        blk[0].pb_cdu_factor = 5500000.0 / 6000000.0;
        blk[1].pb_cdu_factor = 1.0;
        for (BLOCK &b : blk) b.pb_balance = 1.0, b.pb_cur_coupon = 0; // what an earlier run left
        tr[1].t_paiddown_per = kPer;
    }
};

bool not_built_yet(const std::string &msg)
{
    return msg == "cmo_calc_bals: not yet supported" || msg == "cm_refresh_class_trees: not yet supported";
}

TEST(PaymentRun, SetUpFromTheUpdateMonth)
{
    RunDeal d;
    const int code = d.deal.trapped([&] { cm_payinit(d.cmop, 1); });
    // The balances, coupons and counters come back before the deal-wide refreshes.
    EXPECT_NEAR(d.blk[0].pb_balance, 5500000.0, 1e-6);
    EXPECT_EQ(d.blk[1].pb_balance, 4000000.0);
    for (const BLOCK &b : d.blk) {
        EXPECT_EQ(b.pb_cur_coupon, 5.5);
        EXPECT_EQ(b.pb_reset_coupon, 5.5);
        EXPECT_EQ(b.pb_run_start_bal, b.pb_balance);
        EXPECT_EQ(b.pb_stored_notional, 8888888.0);
    }
    EXPECT_EQ(d.tr[1].t_paiddown_per, ACCT_NOT_PAID_DOWN);
    EXPECT_NEAR(d.tr[1].t_start_bal, 5500000.0, 1e-6);
    if (code && not_built_yet(d.deal.msg())) GTEST_SKIP() << d.deal.msg();
    ASSERT_EQ(code, 0) << d.deal.msg();
    // Ready for run period 1, the update month replayed into the store.
    EXPECT_EQ(d.cmop->cmo_curper, kPer);
    EXPECT_EQ(d.cmop->cmo_curdate, 20200725);
    expect_near(d.record(1, kPer - 1), {0, 0, 0, 5500000.0});
    expect_near(d.record(2, kPer - 1), {0, 0, 0, 4000000.0});
    EXPECT_EQ(d.tr[1].t_last_prin_per, kPer); // a balance left at the update: principal may come next
}

TEST(PaymentRun, ScheduleWithoutDatesStopsTheSetUp)
{
    RunDeal d;
    SCHED s{};
    SCHED *vs[2] = {nullptr, &s};
    d.cmop->cmo_vschedules = vs;
    d.cmop->cmo_nschedules = 1;
    EXPECT_EQ(d.deal.trapped([&] { cm_payinit(d.cmop, 0); }), 2);
    EXPECT_EQ(d.deal.msg(), "VALINSCHED: No date entries in a schedule");
    d.cmop->cmo_vschedules = nullptr;
    d.cmop->cmo_nschedules = 0;
}

// What the set-up does not reset yet stops it with a clear message.
// Each run starts a hedge's legs from the shortfall the deal was read with
// (12.5 here), whatever the run before left, with nothing computed or paid.
TEST(PaymentRun, HedgeLegsStartFromTheShortfallsRead)
{
    RunDeal d;
    HEDGE hedge{};
    HEDGE_LEG leg{};
    hedge.hedge_legs = &leg;
    leg.hleg_shortfall = 12.5;
    d.cmop->cmo_first_hedgep = &hedge;
    d.cmop->cmo_nhedges = 1;
    ASSERT_EQ(d.deal.trapped([&] { cm_payinit(d.cmop, 1); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(leg.hleg_shortfall, 12.5);
    leg.hleg_shortfall = 40;
    cm_hleg_run(d.cmop, &leg)->hr_state = HLEG_COMPUTED | HLEG_FINISHED;
    cm_hleg_run(d.cmop, &leg)->hr_due = 7;
    ASSERT_EQ(d.deal.trapped([&] { cm_payinit(d.cmop, 1); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(leg.hleg_shortfall, 12.5);
    EXPECT_EQ(cm_hleg_run(d.cmop, &leg)->hr_state, 0u);
    EXPECT_EQ(cm_hleg_run(d.cmop, &leg)->hr_due, 0.0);
    cm_free_hleg_run(d.cmop, &leg);
    d.cmop->cmo_first_hedgep = nullptr;
    d.cmop->cmo_nhedges = 0;
}

// A floater read without a coupon, resetting quarterly, whose first coupon
// the host asks to take from the index: DUMMY index (0) and margin 4.25 at
// its first pay date give 4.25, its starting coupon. Without the host's
// setting it starts from the 0 it was read with.
TEST(PaymentRun, FirstCouponOfAFloaterFromTheIndex)
{
    for (const int vindex0 : {1, 0}) {
        SCOPED_TRACE(vindex0);
        RunDeal d;
        BLOCK &b = d.blk[0];
        b.pb_is_floater = 1;
        b.pb_coupon = 0;
        b.pb_reset_freq_mos = 3;
        b.pb_stage.stage_indexno = STAGE_INDEX_DUMMY;
        b.pb_stage.stage_multiplier = 1.0;
        b.pb_stage.stage_margin.exprdbl_value = 4.25;
        d.cmop->cmo_use_vindex0 = vindex0;
        ASSERT_EQ(d.deal.trapped([&] { cm_payinit(d.cmop, 1); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(b.pb_coupon, vindex0 ? 4.25 : 0.0);
        EXPECT_DOUBLE_EQ(b.pb_cur_coupon, vindex0 ? 4.25 : 0.0);
        EXPECT_DOUBLE_EQ(b.pb_reset_coupon, vindex0 ? 4.25 : 0.0);
    }
}

} // namespace

// An AMOUNT COUPONCAP of 20,000 on block A (balance 5,500,000, 30 days on
// 30/360): its rate is 20,000 x 100 / 5,500,000 x (360 / 30) = 4.363636...;
// interest due above it is the shortfall, except an excess of half a cent
// or less, or any excess of a paid-down block. The host's mask may drop the
// shortfall from the block's current shortfalls (COUPONCAP added during the
// run is bit 7), not from the block's own figure.
TEST(CouponCap, AmountCapAndItsShortfall)
{
    PeriodDeal d;
    BLOCK &b = d.blk[0];
    b.pb_is_floater = 1;
    b.pb_accrual_bal = 5500000.0;
    b.pb_ndays_accrue_int = 30;
    d.cmop->cmo_curper = kPer;
    d.cmop->cmo_curdate = 20200725;
    ASSERT_EQ(d.deal.trapped([&] { b.pb_couponcap_exprp = cm_pars_expr_str(d.cmop, "20000"); }), 0) << d.deal.msg();
    b.pb_couponcap_amount = 1;
    QELMMISC_ALTERUSE alt{};
    struct Row {
        const char *what;
        double intdue;
        uint8_t paid_down;
        int mask;
        double want, want_cur;
    } rows[] = {
        {"above the cap", 25208.33, 0, 0, 5208.33, 5208.33},
        {"under half a cent above", 20000.004, 0, 0, 0, 0},
        {"just over half a cent", 20000.006, 0, 0, 0.006, 0.006},
        {"below the cap", 19000.0, 0, 0, 0, 0},
        {"paid down", 25208.33, 1, 0, 0, 0},
        {"run shortfalls ignored", 25208.33, 0, 1 << 7, 5208.33, 0},
        {"update shortfalls ignored", 25208.33, 0, 1 << 6, 5208.33, 5208.33},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        b.pb_intdue = r.intdue;
        b.pb_paid_down = r.paid_down;
        alt.altu_ignore_block_accum_shortfalls = r.mask;
        d.cmop->cmo_alterusep = &alt;
        b.pb_couponcap_rate = 0;
        ASSERT_EQ(d.deal.trapped([&] { cm_calc_block_shortfall_couponcap(d.cmop, &b); }), 0) << d.deal.msg();
        EXPECT_NEAR(b.pb_couponcap_shortfall, r.want, 1e-9);
        EXPECT_NEAR(b.pb_cur_shortfall[4], r.want_cur, 1e-9);
        EXPECT_NEAR(b.pb_couponcap_rate, 20000.0 * 100.0 / 5500000.0 * 12.0, 1e-12);
        EXPECT_EQ(b.pb_couponcap_per, kPer);
    }
    d.cmop->cmo_alterusep = nullptr;
    b.pb_paid_down = 0;
    free_expr_unlink(b.pb_couponcap_exprp);
    b.pb_couponcap_exprp = nullptr;
}

// A COUPONCAP given as a rate, 4.0 on 30/360 (the cap's own day count, no
// business-day rule): over the same 30 days its rate on the block's basis is
// (360 / 30) x 4.0 x (30 / 360) = 4.0, and it allows 5,500,000 x 4.0 / 1200
// = 18,333.33, so 25,208.33 due leaves 6,875.00 short. The block's coupon,
// coupon formula and accrual days are put back.
TEST(CouponCap, RateCapAndItsShortfall)
{
    PeriodDeal d;
    BLOCK &b = d.blk[0];
    b.pb_is_floater = 1;
    b.pb_balance = b.pb_accrual_bal = 5500000.0;
    b.pb_ndays_accrue_int = 30;
    b.pb_cur_coupon = 5.5;
    b.pb_intdue = 25208.33;
    b.pb_couponcap_bd_method = -1;
    d.cmop->cmo_curper = kPer;
    d.cmop->cmo_curdate = 20200725;
    ASSERT_EQ(d.deal.trapped([&] { b.pb_couponcap_exprp = cm_pars_expr_str(d.cmop, "4.0"); }), 0) << d.deal.msg();
    ASSERT_EQ(d.deal.trapped([&] { cm_calc_block_shortfall_couponcap(d.cmop, &b); }), 0) << d.deal.msg();
    EXPECT_NEAR(b.pb_couponcap_shortfall, 25208.33 - 5500000.0 * 4.0 / 1200.0, 1e-6);
    EXPECT_NEAR(b.pb_cur_shortfall[4], 25208.33 - 5500000.0 * 4.0 / 1200.0, 1e-6);
    EXPECT_NEAR(b.pb_couponcap_rate, 4.0, 1e-12);
    EXPECT_DOUBLE_EQ(b.pb_cur_coupon, 5.5);
    EXPECT_EQ(b.pb_stage.stage_coupon_exprp, nullptr);
    EXPECT_EQ(b.pb_ndays_accrue_int, 30);
    free_expr_unlink(b.pb_couponcap_exprp);
    b.pb_couponcap_exprp = nullptr;
}

// Interest left to the rules of a COUPONCAP block: 5,500,000 at 5.5 for 30
// days on 30/360 is 25,208.33 due; under a cap of 30,000 all of it is to
// pay. Under 20,000 the shortfall of 5,208.33 is booked as the period's
// coupon-cap shortfall (and carried), and 20,000 is left to pay.
TEST(CouponCap, InterestToPayUnderTheCap)
{
    PeriodDeal d;
    BLOCK &b = d.blk[0];
    b.pb_is_floater = 1;
    b.pb_accrual_bal = 5500000.0;
    b.pb_cur_coupon = 5.5;
    b.pb_ndays_accrue_int = 30;
    b.pb_couponcap_amount = 1;
    d.cmop->cmo_curper = kPer;
    d.cmop->cmo_curdate = 20200725;
    for (const char *cap : {"30000", "20000"}) {
        SCOPED_TRACE(cap);
        ASSERT_EQ(d.deal.trapped([&] { b.pb_couponcap_exprp = cm_pars_expr_str(d.cmop, cap); }), 0) << d.deal.msg();
        b.pb_intdue_per = -1;
        const int rc = d.deal.trapped([&] { pay_block_int(d.cmop, &b, 1); });
        if (cap[0] == '3') {
            ASSERT_EQ(rc, 0) << d.deal.msg();
            EXPECT_NEAR(b.pb_int_topay, 5500000.0 * 0.055 / 12.0, 0.005);
            EXPECT_EQ(b.pb_couponcap_shortfall, 0.0);
        } else {
            ASSERT_EQ(rc, 0) << d.deal.msg();
            const double due = 5500000.0 * 0.055 / 12.0;
            EXPECT_NEAR(b.pb_couponcap_shortfall, due - 20000.0, 0.005);
            EXPECT_NEAR(b.pb_accum_shortfall[4], due - 20000.0, 0.005);
            EXPECT_NEAR(b.pb_int_topay, 20000.0, 0.005);
        }
        free_expr_unlink(b.pb_couponcap_exprp);
        b.pb_couponcap_exprp = nullptr;
    }
}

// Excess interest of three groups, group 0 including groups 1 and 2:
// collateral interest 50,000, 30,000 and 20,000 in the period; block A
// (group 1) is due 25,000, block B (group 2) 15,000 and its tranche is out
// of excess interest. Group 1: 30,000 - 25,000 = 5,000; group 2: 20,000 -
// 15,000 = 5,000; group 0: 50,000 - 25,000 (A's, as 0 includes 1; B's is
// not taken) = 25,000. Prepayment penalties (a host setting of 8) come off
// too; a paid-down block is due nothing here; an excess under 5e-5 is 0.
TEST(GroupExcessInterest, GroupsLessTheirBlocksInterest)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    GROUP g1{}, g2{};
    GROUP *groups[3] = {&d.g0, &g1, &g2};
    std::vector<double> interest[3] = {std::vector<double>(40), std::vector<double>(40), std::vector<double>(40)};
    std::vector<double> penalty(40);
    unsigned char map1[4] = {CM_ASSOC_ABOVE, CM_ASSOC_SELF, 0, 0}, map2[4] = {CM_ASSOC_ABOVE, 0, CM_ASSOC_SELF, 0};
    for (int g = 0; g < 3; g++) {
        groups[g]->group_no = g;
        groups[g]->group_mb.mb_vinterest = interest[g].data();
    }
    g1.group_mb.mb_vprepaypenalty = penalty.data();
    g1.group_assoc_map = map1;
    g2.group_assoc_map = map2;
    g1.group_assoc_map_n = g2.group_assoc_map_n = 4;
    c->cmo_vgroupp = groups;
    c->cmo_max_groupno = 2;
    d.blk[0].pb_groupno = 1;
    d.blk[1].pb_groupno = 2;
    d.tr[2].t_flags |= TRANCHE_FLAG_NO_XSINT;
    struct Row {
        const char *what;
        double i2, pen;
        int ppen_setting;
        uint8_t a_paid_down;
        double want[3];
    } rows[] = {
        {"plain", 20000, 0, 0, 0, {25000, 5000, 5000}},
        {"penalties kept out", 20000, 1000, 8, 0, {25000, 4000, 5000}},
        {"penalties counted", 20000, 1000, 1, 0, {25000, 5000, 5000}},
        {"A paid down", 20000, 0, 0, 1, {50000, 30000, 5000}},
        {"a tiny excess", 15000.00004, 0, 0, 0, {25000, 5000, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        interest[0][1] = 50000, interest[1][1] = 30000, interest[2][1] = r.i2;
        penalty[1] = r.pen;
        c->cmo_include_prepaypenalty = r.ppen_setting;
        d.blk[0].pb_paid_down = r.a_paid_down;
        d.blk[0].pb_intdue_unlimited = 25000;
        d.blk[1].pb_intdue_unlimited = 15000;
        ASSERT_EQ(d.deal.trapped([&] { cm_calc_excess_interest(c); }), 0) << d.deal.msg();
        for (int g = 0; g < 3; g++) EXPECT_NEAR(groups[g]->group_per_excess_int, r.want[g], 1e-9) << "group " << g;
    }
    g1.group_assoc_map = g2.group_assoc_map = nullptr;
    c->cmo_vgroupp = d.vgroups;
    c->cmo_max_groupno = 0;
}

// A quarterly block (interest pays in periods 1, 4, 7 ...) with INTPAY_WHEN
// CURMONTH >= 6: the formula asks for interest in period 6, outside the
// block's pay months, and period 7 pays as its own pay month (the formula
// is not asked there). Period 6 accrues from the last interest pay
// (20200525: 20200501 to 20200701 = 60 days), period 7 from period 6's
// (20200701 to 20200801 = 30 days).
TEST(BlockInterest, IntpayWhenAsksForInterestOutsideThePayMonths)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    BLOCK &b = d.blk[0];
    b.pb_stage.stage_freq_mos = 3;
    cm_init_cmosymbl(c); // the deal's symbols, for CURMONTH
    ASSERT_EQ(d.deal.trapped([&] { b.pb_intpay_when_exprp = cm_pars_expr_str(c, "CURMONTH >= 6"); }), 0) << d.deal.msg();
    struct Row {
        int per;
        int flag, pays, days;
    } rows[] = {{5, 0, 0, -1}, {6, 1, 1, 60}, {7, 0, 1, 30}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.per);
        c->cmo_curper = r.per;
        c->cmo_curdate = cm_curper_to_deal_paydate(c, r.per);
        b.pb_intpay_when_flag = 9;
        int pays = -1, n = -1;
        ASSERT_EQ(d.deal.trapped([&] {
            cm_init_one_block_intpay_when_flag(c, &b);
            pays = cm_is_block_int_pay_per(c, &b, r.per);
            if (r.days >= 0) n = cm_count_block_ndays_accrue_int(c, &b, c->cmo_curdate, 0, nullptr, 0);
        }),
                  0)
            << d.deal.msg();
        EXPECT_EQ(b.pb_intpay_when_flag, r.flag);
        EXPECT_EQ(pays, r.pays);
        if (r.days >= 0) {
            EXPECT_EQ(n, r.days);
        }
    }
    free_expr_unlink(b.pb_intpay_when_exprp);
    b.pb_intpay_when_exprp = nullptr;
}

// A floater resetting every 3 months (periods 1, 4, 7) also resets where
// its INTPAY_WHEN formula asks for interest (period 5): DUMMY index, margin
// 9.0, ceiling 8.0, periodic cap 0.5 from the held coupon 7.0. A FLOAT PAIR
// block resets and is capped as a plain floater.
TEST(FloaterCoupon, IntpayWhenAndPairedBlocksReset)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    BLOCK &b = d.blk[0];
    DummyFloater fl(b, 0.5, 3);
    cm_init_cmosymbl(c); // the deal's symbols, for CURMONTH
    struct Row {
        uint8_t kind;
        const char *when;
        int per;
        double want;
    } rows[] = {{1, "CURMONTH == 5", 5, 7.5}, {1, "CURMONTH == 5", 6, 7.0}, {1, nullptr, 5, 7.0},
                {102, nullptr, 4, 7.5},       {102, nullptr, 5, 7.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << (int)r.kind << " " << (r.when ? r.when : "-") << " period " << r.per);
        b.pb_is_floater = r.kind;
        if (r.when) {
            ASSERT_EQ(d.deal.trapped([&] { b.pb_intpay_when_exprp = cm_pars_expr_str(c, r.when); }), 0);
        }
        c->cmo_curper = r.per;
        c->cmo_curdate = cm_curper_to_deal_paydate(c, r.per);
        b.pb_cur_coupon = 7.0;
        double cpn = 0;
        ASSERT_EQ(d.deal.trapped([&] { cpn = cmo_get_block_coupon(c, &b, 0); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(cpn, r.want);
        if (b.pb_intpay_when_exprp) free_expr_unlink(b.pb_intpay_when_exprp);
        b.pb_intpay_when_exprp = nullptr;
    }
}

// The NO_NEG settings limit the period's interest, blocks in list order:
// A is due 25,208.33 (5,500,000 x 5.5 / 1200) and B 18,333.33. NO_NEG_COLL_I
// leaves B what the collateral interest (40,000) keeps after A: 14,791.67;
// NO_NEG_ACCOUNT what the collection account (30,000) holds after A drew:
// 4,791.67; NO_NEG_SPREAD that less the bond value (1,000): 3,791.67.
// Without a setting B is paid in full. The interest before the limit stays
// the block's unlimited interest.
TEST(BlockInterest, NoNegLimits)
{
    struct Row {
        char mode;
        double want_b;
    } rows[] = {{0, 18333.33}, {'I', 14791.67}, {'A', 4791.67}, {'S', 3791.67}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode ? std::string(1, r.mode) : std::string("none"));
        PeriodDeal d;
        CMO *c = d.cmop;
        std::vector<double> interest(40);
        interest[1] = 40000.0;
        d.g0.group_mb.mb_vinterest = interest.data();
        c->cmo_no_neg_mode = r.mode;
        c->cmo_bond_value = 1000.0;
        d.start_period(kPer, 30000.0, 9441446.39);
        EXPECT_NEAR(d.blk[0].pb_int_paid, 25208.33, 0.005);
        EXPECT_NEAR(d.blk[1].pb_int_paid, r.want_b, 0.005);
        EXPECT_NEAR(d.blk[1].pb_intdue_unlimited, 18333.33, 0.005);
        EXPECT_NEAR(c->cmo_period_intdue_sum, 25208.33 + r.want_b, 0.01);
        d.g0.group_mb.mb_vinterest = nullptr;
    }
}

// INTSHORT_CAP: the interest at the cap rate is the interest due scaled
// from the coupon 5.5 to the cap 4.0: 25,208.33 x 4 / 5.5 = 18,333.33, the
// cap given as a number or as a formula. A given cap of 0 keeps its marker,
// a formula of 0 gives it too, a negative formula leaves the last figure,
// and no cap does nothing.
TEST(BlockInterest, IntshortCapInterest)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    BLOCK &b = d.blk[0];
    c->cmo_curper = kPer;
    c->cmo_curdate = 20200725;
    b.pb_ndays_accrue_int = 30;
    struct Row {
        double number;
        const char *formula;
        double want;
    } rows[] = {{4.0, nullptr, 18333.33}, {0, "2 * 2", 18333.33}, {1.234567e-14, nullptr, 1.234567e-14},
                {0, "0", 1.234567e-14},    {0, "-1", -7.0},        {0, nullptr, -7.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.number << " " << (r.formula ? r.formula : "-"));
        b.pb_intshort_cap = r.number;
        if (r.formula) {
            ASSERT_EQ(d.deal.trapped([&] { b.pb_intshort_cap_exprp = cm_pars_expr_str(c, r.formula); }), 0);
        }
        b.pb_intdue_per = -1;
        b.pb_intshort_cap_int = -7.0;
        ASSERT_EQ(d.deal.trapped([&] { pay_block_int(c, &b, 1); }), 0) << d.deal.msg();
        EXPECT_NEAR(b.pb_int_topay, 25208.33, 0.005);
        if (r.want < 1e-10 && r.want > 0)
            EXPECT_EQ(b.pb_intshort_cap_int, r.want);
        else
            EXPECT_NEAR(b.pb_intshort_cap_int, r.want, 0.005);
        if (b.pb_intshort_cap_exprp) free_expr_unlink(b.pb_intshort_cap_exprp);
        b.pb_intshort_cap_exprp = nullptr;
    }
}

// A block paying on the payment-rule dates takes the deal clock's pay day
// (25) for its pay date and its accrual, not its own (15): 20200601 to
// 20200701, from the pay of the payment-rule period before.
TEST(BlockInterest, PayAtPayruleDatesTakesTheDealsPayDay)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    BLOCK &b = d.blk[0];
    b.pb_paydd = 15;
    b.pb_stage.stage_pay_dd = 15;
    b.pb_pay_at_payrule_dates = 1;
    b.pb_irregular_stages = 1;
    c->cmo_curper = kPer;
    c->cmo_curdate = 20200725;
    int n = -1;
    ASSERT_EQ(d.deal.trapped([&] {
        n = cm_count_block_ndays_accrue_int(c, &b, 20200725, 0, nullptr, 0);
        b.pb_ndays_accrue_int = n;
        pay_block_int(c, &b, 0);
    }),
              0)
        << d.deal.msg();
    EXPECT_EQ(n, 30);
    EXPECT_EQ(b.pb_paydate, 20200725);
    EXPECT_NEAR(b.pb_int_paid, 25208.33, 0.005);
}

// A day count the host forces on the run: ACTUAL365 counts July's 31 days
// (20200701 to 20200801, pay date 20200825) where 30/360 counts 30, keeps no
// regular count, and gives the year (365) of the interest formula when asked.
TEST(BlockInterest, ForcedDayCount)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    BLOCK &b = d.blk[0];
    DAYCOUNT forced{};
    forced.daycount_method = DAYCOUNT_ACTUAL365;
    int plain = -1, n = -1;
    double i_plain = 0, i_forced = 0, i_unforced = 0;
    ASSERT_EQ(d.deal.trapped([&] { plain = cm_count_block_ndays_accrue_int(c, &b, 20200825, 0, nullptr, 1); }), 0);
    EXPECT_EQ(plain, 30);
    EXPECT_EQ(b.pb_std_ndays_accrue_int, 30);
    c->cmo_cf_force_daycountp = &forced;
    ASSERT_EQ(d.deal.trapped([&] {
        n = cm_count_block_ndays_accrue_int(c, &b, 20200825, 0, nullptr, 1);
        i_forced = cmo_calc_interest(c, 6.0, nullptr, 1, 30, 20200825, 7, 1000000.0);
        i_unforced = cmo_calc_interest(c, 6.0, nullptr, 0, 30, 20200825, 7, 1000000.0);
    }),
              0)
        << d.deal.msg();
    c->cmo_cf_force_daycountp = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { i_plain = cmo_calc_interest(c, 6.0, nullptr, 1, 30, 20200825, 7, 1000000.0); }), 0);
    EXPECT_EQ(n, 31);
    EXPECT_EQ(b.pb_std_ndays_accrue_int, 0);
    EXPECT_NEAR(i_forced, 1000000.0 * 0.06 * 30 / 365, 1e-6); // 4,931.51
    EXPECT_NEAR(i_unforced, 5000.0, 1e-9);
    EXPECT_NEAR(i_plain, 5000.0, 1e-9);
}

// A deal terminating on 20200728, after the pay day 25: its termination
// period is period 7 (20200825), one more than the month of the date. A
// monthly delayed block accrued to the termination month last period and
// accrues nothing more; a quarterly one (pays 1, 4, 7) is counted for the
// month before, from its last interest pay: 20200501 to 20200701, 60 days.
TEST(TranchePeriod, DelayedBlocksInAnExtendedFinalPeriod)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    c->cmo_deal_terminate_date = c->cmo_payrule_terminate_date = 20200728;
    c->cmo_deal_terminate_curper = c->cmo_payrule_terminate_curper = 7;
    c->cmo_curper = 7;
    c->cmo_curdate = 20200825;
    d.blk[1].pb_stage.stage_freq_mos = 3;
    int need = -1;
    ASSERT_EQ(d.deal.trapped([&] {
        need = cm_need_extend_deal_terminate_curper(c, 20200728);
        for (BLOCK &b : d.blk) cmo_init_block_ndays_accrue_int(c, &b, 1);
    }),
              0)
        << d.deal.msg();
    EXPECT_EQ(need, 1);
    EXPECT_EQ(d.blk[0].pb_ndays_accrue_int, 0);
    EXPECT_EQ(d.blk[1].pb_ndays_accrue_int, 60);
    EXPECT_EQ(d.blk[1].pb_irregular_stages, 0); // put back
}

// Scheduled and unscheduled principal of block A (paid 58,553.61) in a
// deal with independent groups: the collateral behind it is its group's
// association set {1, 2}: scheduled 4,000 + 6,000 of 20,000 + 30,000, so
// 20 % of A's principal is scheduled (11,710.72), 80 % unscheduled
// (46,842.89). An accretion of 1,000 in the period is no cash principal:
// the split is of 59,553.61 (11,910.72 and 47,642.89).
TEST(TranchePeriod, ScheduledPrincipalOfAnIndependentGroupAndAccretion)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    GROUP g1{}, g2{};
    GROUP *vg[3] = {&d.g0, &g1, &g2};
    int16_t assoc[2] = {1, 2};
    std::vector<double> s1(40), p1(40), s2(40), p2(40);
    s1[1] = 4000, p1[1] = 20000, s2[1] = 6000, p2[1] = 30000;
    g1.group_no = 1, g2.group_no = 2;
    g1.group_mb.mb_vschedprincipal = s1.data(), g1.group_mb.mb_vprincipal = p1.data();
    g2.group_mb.mb_vschedprincipal = s2.data(), g2.group_mb.mb_vprincipal = p2.data();
    g1.group_assoc_set = g2.group_assoc_set = assoc;
    g1.group_n_assoc_set = g2.group_n_assoc_set = 2;
    c->cmo_vgroupp = vg;
    c->cmo_max_groupno = 2;
    c->cmo_deal_has_independent_groups = 1;
    c->cmo_curper = kPer;
    BLOCK &b = d.blk[0];
    b.pb_groupno = 1;
    b.pb_prin_paid = 58553.61;
    struct Row {
        double accreted, sched, unsched;
    } rows[] = {{0, 11710.72, 46842.89}, {1000, 11910.72, 47642.89}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.accreted);
        b.pb_accrual_amt = r.accreted;
        double s = -1, u = -1;
        ASSERT_EQ(d.deal.trapped([&] { cm_calc_blk_sched_unsched(c, &d.tr[1], &b, &s, &u); }), 0) << d.deal.msg();
        EXPECT_NEAR(s, r.sched, 0.005);
        EXPECT_NEAR(u, r.unsched, 0.005);
    }
    b.pb_accrual_amt = 0;
    c->cmo_deal_has_independent_groups = 0;
    c->cmo_vgroupp = d.vgroups;
    c->cmo_max_groupno = 0;
}

// The deal's expenses of the period (1,000) come out of group 0's excess
// interest (50,000 - 25,000 - 15,000 - 1,000 = 9,000); under an OC
// structure of kind 4 group 0's own expenses (500) come out as well
// (8,500).
TEST(GroupExcessInterest, DealExpensesComeOutOfGroupZero)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    std::vector<double> interest(40);
    interest[1] = 50000;
    d.g0.group_mb.mb_vinterest = interest.data();
    d.g0.group_expense_amt[0] = d.g0.group_expense_amt[1] = 500;
    d.blk[0].pb_intdue_unlimited = 25000;
    d.blk[1].pb_intdue_unlimited = 15000;
    c->cmo_nexpenses = 1;
    c->cmo_period_expense = 1000;
    for (auto [kind, want] : {std::pair{0, 9000.0}, std::pair{4, 8500.0}}) {
        SCOPED_TRACE(kind);
        c->cmo_oc_struct_kind = (unsigned char)kind;
        ASSERT_EQ(d.deal.trapped([&] { cm_calc_excess_interest(c); }), 0) << d.deal.msg();
        EXPECT_NEAR(d.g0.group_per_excess_int, want, 1e-9);
    }
    c->cmo_oc_struct_kind = 0;
    d.g0.group_mb.mb_vinterest = nullptr;
    c->cmo_nexpenses = 0;
}

// Groups 1 and 2 under group 0, group 3 on its own with sub-groups 7 and 8;
// collateral interest 50,000, 30,000, 20,000 and 10,000; A (group 1) is due
// 25,000 and B (group 2) 15,000, so before any definition the excess is
// 10,000, 5,000, 5,000 and 10,000. Group 1 has an EXCESS_INTEREST
// definition worth 4,000: group 0, which includes it, is cleared and then
// takes its 4,000; every other group without a definition is cleared
// unless an OC structure of kind 4 covers it: groups 1 .. the group limit,
// or under method 5 the groups whose first sub-group is the designated one.
// With the groups' own expenses (group 2: 600, group 3: 300) under kind 4
// they come out first.
TEST(GroupExcessInterest, GroupsUnderAnOcStructureKeepTheirOwn)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    GROUP g1{}, g2{}, g3{};
    GROUP *groups[4] = {&d.g0, &g1, &g2, &g3};
    std::vector<double> interest[4] = {std::vector<double>(40), std::vector<double>(40), std::vector<double>(40),
                                       std::vector<double>(40)};
    const double coll[4] = {50000, 30000, 20000, 10000};
    unsigned char map1[4] = {CM_ASSOC_ABOVE, CM_ASSOC_SELF, 0, 0}, map2[4] = {CM_ASSOC_ABOVE, 0, CM_ASSOC_SELF, 0};
    int16_t members3[2] = {7, 8};
    for (int g = 0; g < 4; g++) {
        groups[g]->group_no = g;
        interest[g][1] = coll[g];
        groups[g]->group_mb.mb_vinterest = interest[g].data();
    }
    g1.group_assoc_map = map1;
    g2.group_assoc_map = map2;
    g1.group_assoc_map_n = g2.group_assoc_map_n = 4;
    g3.group_members = members3;
    g3.group_nmembers = 2;
    // Group 1's definition: a constant #var worth 4,000.
    DEFINEVAR dv{};
    dv.dv_kind = DV_KIND_CONSTANT;
    dv.dv_stdvar_type = -1;
    dv.dv_const_value = 4000;
    dv.dv_varno = 1;
    SYMVAR_INFO e0{}, e1{};
    e1.symvar_definevarp = &dv;
    SYMVAR_INFO *vars[2] = {&e0, &e1};
    SYMVAR_INFO **saved_vars = c->cmo_symvars;
    const auto saved_n = c->cmo_n_definevars;
    c->cmo_symvars = vars;
    c->cmo_n_definevars = 2;
    g1.group_excess_interest_stdvar = &dv;
    c->cmo_vgroupp = groups;
    c->cmo_max_groupno = 3;
    d.blk[0].pb_groupno = 1;
    d.blk[1].pb_groupno = 2;
    d.blk[0].pb_intdue_unlimited = 25000;
    d.blk[1].pb_intdue_unlimited = 15000;
    struct Row {
        const char *what;
        int kind, method, limit, designated;
        double exp2, exp3;
        double want[4];
    } rows[] = {
        {"no OC structure", 0, 0, 0, 0, 0, 0, {4000, 4000, 0, 0}},
        {"kind 4 up to group 2", 4, 0, 2, 0, 0, 0, {4000, 4000, 5000, 0}},
        {"kind 4 up to group 3", 4, 0, 3, 0, 0, 0, {4000, 4000, 5000, 10000}},
        {"another kind", 3, 0, 3, 0, 0, 0, {4000, 4000, 0, 0}},
        {"method 5: first sub-group 7", 4, 5, 3, 7, 0, 0, {4000, 4000, 0, 10000}},
        {"method 5: another group", 4, 5, 3, 8, 0, 0, {4000, 4000, 0, 0}},
        {"kind 4 with the groups' expenses", 4, 0, 3, 0, 600, 300, {4000, 4000, 4400, 9700}},
        {"expenses without kind 4", 0, 0, 3, 0, 600, 300, {4000, 4000, 0, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        c->cmo_oc_struct_kind = (unsigned char)r.kind;
        c->cmo_oc_struct_method = (unsigned char)r.method;
        c->cmo_oc_struct_max_groupno = (int16_t)r.limit;
        c->cmo_oc_struct_groupno = (int16_t)r.designated;
        c->cmo_nexpenses = r.exp2 > 0;
        g2.group_expense_amt[0] = g2.group_expense_amt[1] = r.exp2;
        g3.group_expense_amt[0] = g3.group_expense_amt[1] = r.exp3;
        ASSERT_EQ(d.deal.trapped([&] { cm_calc_excess_interest(c); }), 0) << d.deal.msg();
        for (int g = 0; g < 4; g++) EXPECT_NEAR(groups[g]->group_per_excess_int, r.want[g], 1e-9) << "group " << g;
    }
    c->cmo_oc_struct_kind = c->cmo_oc_struct_method = 0;
    c->cmo_oc_struct_max_groupno = c->cmo_oc_struct_groupno = 0;
    c->cmo_nexpenses = 0;
    c->cmo_symvars = saved_vars;
    c->cmo_n_definevars = saved_n;
    c->cmo_vgroupp = d.vgroups;
    c->cmo_max_groupno = 0;
}

// Blocks of classes split their principal as the class that decides does.
// ROOT over SENIOR (A, paid 40,000) and SUB (B, paid 10,000); SENIOR's
// allocation took 8,000 of scheduled and 24,000 of prepaid principal, ROOT
// carries a scheduled allocation of 5,000 of its own.
// - No flags: ROOT decides through its subclasses. SENIOR's A splits
//   8,000 / 32,000 of 40,000 (unscheduled allocation: P = SENIOR's 40,000
//   paid): 8,000 and 32,000; SUB's B has no scheduled part: 0 and 10,000.
//   ROOT's S = 50,000 x 8,000 / 50,000 = 8,000 of P = 50,000, so A gets
//   40,000 x 8,000 / 50,000 = 6,400 and 33,600.
// - SENIOR splits its own: 8,000 of 40,000: 8,000 and 32,000.
// - ... with PRORATA allocation: P = its total allocation 32,000: 10,000
//   and 30,000.
// - ... with no allocation kind: the same as PRORATA, and the level-1 report.
// - SENIOR passes through to ROOT, which splits its own: 5,000 of 50,000:
//   4,000 and 36,000.
// - Nothing paid through ROOT: A's own 40,000 all unscheduled.
TEST(TranchePeriod, ScheduledPrincipalOfBlocksOfClasses)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    CLASS root{}, senior{}, sub{};
    CLASS *subs[2] = {&senior, &sub};
    BLOCK *sen_blocks[1] = {&d.blk[0]}, *sub_blocks[1] = {&d.blk[1]}, *all[2] = {&d.blk[0], &d.blk[1]};
    root.class_n_subclasses = 2, root.class_vsubp = subs, root.class_nblocks = 2, root.class_vblkp = all;
    senior.class_parentp = sub.class_parentp = &root;
    senior.class_nblocks = sub.class_nblocks = 1;
    senior.class_vblkp = sen_blocks, sub.class_vblkp = sub_blocks;
    d.blk[0].pb_classp = &senior, d.blk[1].pb_classp = &sub;
    d.blk[0].pb_prin_paid = 40000, d.blk[1].pb_prin_paid = 10000;
    struct Row {
        const char *what;
        uint8_t senior_split, root_split, senior_alloc;
        double root_paid;
        double sched, unsched;
        bool reported;
    } rows[] = {
        {"ROOT decides through its subclasses", 0, 0, 1, 50000, 6400, 33600, false},
        {"SENIOR splits its own", CLASS_SPLIT_OWN, 0, 1, 50000, 8000, 32000, false},
        {"... by its total allocation", CLASS_SPLIT_OWN, 0, 2, 50000, 10000, 30000, false},
        {"... with no allocation kind", CLASS_SPLIT_OWN, 0, 0, 50000, 10000, 30000, true},
        {"SENIOR passes through to ROOT", CLASS_SPLIT_PASS_THROUGH, CLASS_SPLIT_OWN, 1, 50000, 4000, 36000, false},
        {"nothing paid through ROOT", 0, 0, 1, 0, 0, 40000, false},
    };
    d.deal.set_level(CM_ERRLEVEL_SERIOUS);
    d.deal.collect();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        d.deal.messages.clear();
        for (CLASS *cp : {&root, &senior, &sub}) {
            memset(cp->class_alloc_princ, 0, sizeof cp->class_alloc_princ);
            cp->class_princ_short_alloc = 1; // UNSCHED
            cp->class_sched_split = 0;
        }
        senior.class_alloc_princ[0] = 8000, senior.class_alloc_princ[1] = 24000;
        root.class_alloc_princ[0] = 5000;
        senior.class_princ_paid = 40000, sub.class_princ_paid = 10000, root.class_princ_paid = r.root_paid;
        senior.class_sched_split = r.senior_split, root.class_sched_split = r.root_split;
        senior.class_princ_short_alloc = r.senior_alloc;
        double s = -1, u = -1;
        ASSERT_EQ(d.deal.trapped([&] { cm_calc_blk_sched_unsched(c, &d.tr[1], &d.blk[0], &s, &u); }), 0) << d.deal.msg();
        EXPECT_NEAR(s, r.sched, 1e-6);
        EXPECT_NEAR(u, r.unsched, 1e-6);
        const bool reported = d.deal.messages.size() == 1 &&
                              d.deal.messages[0].find("PAY_TRANCHES: class_princ_short_alloc unknown!") != std::string::npos;
        EXPECT_EQ(reported, r.reported) << (d.deal.messages.empty() ? "" : d.deal.messages[0]);
        if (r.reported) {
            EXPECT_EQ(d.deal.levels.at(0), CM_ERRLEVEL_SERIOUS);
        }
    }
    // B under the first row's flags: no scheduled part of its own and none of ROOT's S goes amiss:
    // 10,000 x 8,000 / 50,000 = 1,600 and 8,400.
    senior.class_sched_split = root.class_sched_split = 0;
    senior.class_princ_short_alloc = 1;
    root.class_princ_paid = 50000;
    double s = -1, u = -1;
    ASSERT_EQ(d.deal.trapped([&] { cm_calc_blk_sched_unsched(c, &d.tr[2], &d.blk[1], &s, &u); }), 0) << d.deal.msg();
    EXPECT_NEAR(s, 1600, 1e-6);
    EXPECT_NEAR(u, 8400, 1e-6);
    d.blk[0].pb_classp = d.blk[1].pb_classp = nullptr;
}

namespace {

// A hedge's leg: its own index (3) and the indexes of the tranche it takes
// its notional from (A's floater: 1, subname "A") go to the leg's pseudo
// tranche and to the hedge's (both B here, whose fixed block reads none);
// the leg then names -2 for several indexes, or its one index.
TEST(IndexDependency, HedgeLegsGiveTheirIndexes)
{
    struct Case {
        const char *what;
        bool own_index;
        std::vector<int> b;
        int leg_index;
    } cases[] = {
        {"the leg's index and A's", true, {3, 1}, -2},
        {"A's index alone", false, {1}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PeriodDeal d;
        INDEX_INFO info[4]{};
        info[1].cmi_used = info[3].cmi_used = 1;
        d.cmop->cmo_v_index_info = info;
        d.cmop->cmo_n_index_info = 4;
        int32_t a_idx[1] = {1}, leg_idx[1] = {3};
        char sub_a[] = "A";
        BLOCK &a = d.blk[0];
        a.pb_is_floater = 1;
        a.pb_stage.stage_indexno = 1;
        a.pb_stage.stage_index_subname = sub_a;
        a.pb_stage.stage_multiplier = 1.0;
        a.pb_indexnos = a_idx;
        a.pb_n_indexnos = 1;
        HEDGE hedge{};
        HEDGE_LEG leg{};
        hedge.hedge_legs = &leg;
        hedge.hedge_pseudo_ref = 2;
        leg.hleg_pseudo_ref = 2;
        leg.hleg_trancheno = 1;
        leg.hleg_index = -1;
        if (c.own_index) leg.hleg_index_list = leg_idx, leg.hleg_n_index = 1;
        d.cmop->cmo_first_hedgep = &hedge;
        ASSERT_EQ(d.deal.trapped([&] { cm_tranches_index_dependency(d.cmop); }), 0) << d.deal.msg();
        EXPECT_EQ(std::vector<int>(d.tr[2].t_index_deps, d.tr[2].t_index_deps + d.tr[2].t_n_index_deps), c.b);
        EXPECT_EQ(leg.hleg_index, c.leg_index);
        d.cmop->cmo_first_hedgep = nullptr;
        for (TRANCHE &t : d.tr) cm_free_tranche_index_deps(d.cmop, &t);
        d.cmop->cmo_v_index_info = nullptr;
        d.cmop->cmo_n_index_info = 0;
        a.pb_stage.stage_index_subname = nullptr;
        a.pb_indexnos = nullptr;
        a.pb_n_indexnos = 0;
    }
}

} // namespace

// The interest of the period before the run's first one, rewritten into
// that period's record of B when B floats in a deal of settlement type 1
// whose run starts right after its starting period. B's coupon is 5.5; the
// balance basis follows the collateral lag: none, the balance at the
// settlement 4,100,000 (18,791.67 = 4,100,000 x 5.5 / 1200); one month,
// the current factor 0.95 of 4,000,000 (17,416.67); two months, the
// factor 0.97 of the update before the latest (17,783.33). NO_INT_REWRITE
// leaves the record alone, and so does a fixed B or a later start.
TEST(TranchePeriod, FirstPeriodAccruedInterestOfAFloater)
{
    struct Row {
        int lag, floater, no_rewrite, startper;
        double want;
    };
    const Row rows[] = {
        {0, 1, 0, kPer - 1, 18791.67}, {1, 1, 0, kPer - 1, 17416.67}, {2, 1, 0, kPer - 1, 17783.33},
        {0, 1, 1, kPer - 1, 0.0},      {0, 0, 0, kPer - 1, 0.0},      {0, 1, 0, kPer - 2, 0.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "lag " << row.lag << " floater " << row.floater << " no rewrite "
                                        << row.no_rewrite << " start " << row.startper);
        PeriodDeal d;
        CMO *c = d.cmop;
        c->cmo_settltype = 1;
        c->cmo_startper = row.startper;
        c->cmo_dealclock.dealclock_cdu_coll_offset = row.lag;
        d.blk[1].pb_is_floater = (uint8_t)row.floater;
        d.blk[1].pb_settle_bal = 4100000.0;
        d.blk[1].pb_factor = 0.95;
        d.blk[1].pb_latest_prev_factor = 0.97;
        d.tr[2].t_no_int_rewrite = (unsigned char)row.no_rewrite;
        d.start_period(kPer, 43541.67, 9500000.0);
        EXPECT_EQ(d.close_period(), 0);
        EXPECT_EQ(c->cmo_curper, kPer);
        EXPECT_EQ(c->cmo_curdate, 20200725);
        expect_near(d.record(2, kPer - 1), {0, row.want, row.want, 0});
        expect_near(d.record(1, kPer - 1), {0, 0, 0, 0});
        expect_near(d.record(2, kPer), {0, 18333.33, 18333.33, 4000000.0});
    }
}

// The student-loan status fields of a collateral tranche's record come
// from the first entries of its group's seven status pairs; pairs 5 and 6
// are also summed into fields 102 to 105. In a student-loan deal the first
// collateral period puts the group's starting balance into the previous
// period's record.
TEST(TranchePeriod, StudentLoanStatusFieldsAndThePreviousCollateralRecord)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    std::vector<std::vector<double>> status(14, std::vector<double>(40));
    for (int k = 0; k < 7; k++) {
        status[2 * k][0] = 1000.0 * (k + 1), status[2 * k + 1][0] = 10.0 * (k + 1);
        d.g0.group_vstl_stage[k][0] = status[2 * k].data();
        d.g0.group_vstl_stage[k][1] = status[2 * k + 1].data();
    }
    d.start_period(kPer, 43541.67, 9441446.39);
    d.pay_principal(0, 58553.61);
    EXPECT_EQ(d.close_period(), 0);
    c->cmo_curper = kPer - 1;
    const int codes[] = {13, 14, -1};
    const double values[] = {777.0, 0};
    ASSERT_EQ(d.deal.trapped([&] { cm_rewrite_one_tranche_per(c, &d.tr[0], codes, values); }), 0) << d.deal.msg();
    const double *r = c->cmo_dskiot;
    EXPECT_EQ(r[3], 777.0);
    EXPECT_EQ(r[11], 777.0);
    const double want[14] = {1000, 10, 2000, 20, 3000, 30, 4000, 40, 18000, 180, 13000, 130, 7000, 70};
    for (int f = 0; f < 14; f++) EXPECT_NEAR(r[94 + f], want[f], 1e-9) << "field " << 94 + f;
    // An unknown rewrite code is refused.
    const int bad[] = {15, -1};
    EXPECT_EQ(d.deal.trapped([&] { cm_rewrite_one_tranche_per(c, &d.tr[0], bad, values); }), 2);
    EXPECT_EQ(d.deal.msg(), "CM_REWRITE_ONE_TRANCHE_PER: unknown rewrite code (15)");
    // The first collateral period of a student-loan deal.
    c->cmo_has_student_loans = 1;
    d.start_period(kPer, 43541.67, 9441446.39);
    d.pay_principal(0, 58553.61);
    EXPECT_EQ(d.close_period(), 0);
    EXPECT_NEAR(d.record(0, kPer - 1)[3], 9500000.0, 1e-6);
    EXPECT_NEAR(d.record(0, kPer)[3], 9441446.39, 1e-6);
    for (auto &pair : d.g0.group_vstl_stage) pair[0] = pair[1] = nullptr;
}

// The first collateral period also puts the first entries of the group's
// vectors that the host asked for into the collateral tranche's record of
// the previous period: performing balance (field 52), accumulated deferred
// interest (28; a student-loan deal's own deferred-interest balance where
// the group keeps one), student-loan units (77, only when kept) and the
// accumulated forbearance (63, only when the optional vector is there).
// Fields not asked for stay 0.
TEST(TranchePeriod, GroupVectorsOfThePreviousCollateralRecord)
{
    struct Row {
        const char *what;
        int stl, req96, req72, req79, req139, units, forb_mask;
        double f52, f28, f77, f63;
    };
    const Row rows[] = {
        {"nothing asked", 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0},
        {"performing balance", 0, 1, 0, 0, 0, 0, 0, 9300000, 0, 0, 0},
        {"deferred interest", 0, 0, 1, 0, 0, 0, 0, 0, 1250, 0, 0},
        {"student-loan deferred interest", 1, 0, 1, 0, 0, 0, 0, 0, 2500, 0, 0},
        {"units kept", 1, 0, 0, 1, 0, 1, 0, 0, 0, 37, 0},
        {"units not kept", 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
        {"forbearance", 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 640},
        {"forbearance vector not allocated", 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
        {"all at once", 1, 1, 1, 1, 1, 1, 1, 9300000, 2500, 37, 640},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        PeriodDeal d;
        CMO *c = d.cmop;
        std::vector<double> perf(40), defer(40), stl_defer(40), units(40), forb(40);
        perf[0] = 9300000, defer[0] = 1250, stl_defer[0] = 2500, units[0] = 37, forb[0] = 640;
        MB &mb = d.g0.group_mb;
        mb.mb_vperf_balance = perf.data();
        mb.mb_vdeferint_bal = defer.data();
        d.g0.group_vstl_misc[0] = row.stl ? stl_defer.data() : nullptr;
        d.g0.group_vstl_misc[7] = row.units ? units.data() : nullptr;
        c->cmo_vect_requested[96] = (unsigned char)row.req96;
        c->cmo_vect_requested[72] = (unsigned char)row.req72;
        c->cmo_vect_requested[79] = (unsigned char)row.req79;
        c->cmo_vect_requested[139] = (unsigned char)row.req139;
        // B turns collateral tranche of group 0, numbered where the store
        // lays out collateral fields; the store is laid out for the fields
        // asked for.
        d.tr[2].t_kind = TRANCHE_KIND_COLLAT;
        cm_free_v_scen_dskiop(c);
        ASSERT_EQ(d.deal.trapped([&] { cm_init_cmoio(c, 0, nullptr); }), 0) << d.deal.msg();
        // The store's set-up gives the group's block the optional vectors
        // the host asked for (here the accumulated forbearance when 139 is
        // asked) and no other; the row's own vector takes its place.
        EXPECT_EQ(mb.mb_vaddl[8] != nullptr, row.req139 != 0);
        EXPECT_EQ(mb.mb_addlvect_mask, row.req139 ? 1u << 8 : 0u);
        cm_release_vect(c, &mb.mb_vaddl[8]);
        mb.mb_vaddl[8] = forb.data();
        mb.mb_addlvect_mask = row.forb_mask ? 1u << 8 : 0;
        c->cmo_has_addlvects = 1;
        // A first pass, asking for nothing, stores the run's first record,
        // as the run has by then.
        const int asked[] = {96, 72, 79, 139};
        for (int v : asked) c->cmo_vect_requested[v] = 0;
        d.start_period(kPer, 43541.67, 9441446.39);
        d.pay_principal(0, 58553.61);
        EXPECT_EQ(d.close_period(), 0);
        c->cmo_vect_requested[96] = (unsigned char)row.req96;
        c->cmo_vect_requested[72] = (unsigned char)row.req72;
        c->cmo_vect_requested[79] = (unsigned char)row.req79;
        c->cmo_vect_requested[139] = (unsigned char)row.req139;
        c->cmo_has_student_loans = (unsigned char)row.stl;
        d.start_period(kPer, 43541.67, 9441446.39);
        d.pay_principal(0, 58553.61);
        EXPECT_EQ(d.close_period(), 0);
        // The student-loan deal's starting balance still goes in.
        EXPECT_NEAR(d.record(2, kPer - 1)[3], row.stl ? 9500000.0 : 0.0, 1e-6);
        const double *r = c->cmo_dskiot;
        EXPECT_EQ(r[52], row.f52);
        EXPECT_EQ(r[28], row.f28);
        EXPECT_EQ(r[77], row.f77);
        EXPECT_EQ(r[63], row.f63);
        // This period's record is untouched by the rewrite.
        EXPECT_NEAR(d.record(2, kPer)[3], 9441446.39, 1e-6);
        EXPECT_EQ(c->cmo_dskiot[52], 0.0);
        for (double *&v : d.g0.group_vstl_misc) v = nullptr;
        mb.mb_vaddl[8] = nullptr;
    }
}

// Define-variable and expense tranches: the variable's value is the cash
// flow; an expense's paid amount is the interest and cash flow, its
// balance that of the tranche the expense is tied to (B, 4,000,000).
TEST(TranchePeriod, DefineVariableAndExpenseTranches)
{
    {
        PeriodDeal d;
        int varno = -1;
        ASSERT_EQ(d.deal.trapped([&] { varno = cm_addnew_symvar(d.cmop, "#LEVEL", 42.5); }), 0) << d.deal.msg();
        d.tr[0].t_kind = TRANCHE_KIND_SYMVAR;
        d.tr[0].t_symvar_slot = varno;
        d.start_period(kPer, 43541.67, 9500000.0);
        EXPECT_EQ(d.close_period(), 0);
        expect_near(d.record(0, kPer), {0, 0, 42.5, 0});
        EXPECT_EQ(d.tr[0].t_last_prin_per, kPer);
        EXPECT_EQ(d.tr[0].t_last_int_per, kPer);
    }
    {
        PeriodDeal d;
        EXPENSE exp{};
        exp.exp_trancheno = 2;
        exp.exp_paid_amt = 1234.5;
        exp.exp_cur_amt = CM_EXP_NOT_COMPUTED;
        d.tr[0].t_kind = TRANCHE_KIND_EXPENSE;
        d.tr[0].t_expensep = &exp;
        d.start_period(kPer, 43541.67, 9500000.0);
        EXPECT_EQ(d.close_period(), 0);
        expect_near(d.record(0, kPer), {0, 1234.5, 1234.5, 4000000.0});
        EXPECT_EQ(d.tr[0].t_last_int_per, kPer + 1); // moved on: the expense goes on
        d.tr[0].t_expensep = nullptr;
    }
}

// The collateral paid down: in an asset-typed deal every block is written
// down to zero balance; a tranche paid SAMEAS another that keeps a balance
// is reported at the check level.
TEST(TranchePeriod, CollateralPaidDownWritesOffAndChecksSameasBalances)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    d.g0.group_paiddown_per = 1;
    c->cmo_asset_types_declared = 1;
    d.start_period(kPer, 43541.67, 0.0);
    EXPECT_EQ(d.close_period(), 1);
    EXPECT_NEAR(d.blk[0].pb_balance, 0.0, 1e-9);
    EXPECT_NEAR(d.blk[1].pb_balance, 0.0, 1e-9);
    EXPECT_NEAR(d.record(1, kPer)[3], 0.0, 1e-9);
    EXPECT_NEAR(d.record(2, kPer)[3], 0.0, 1e-9);

    PeriodDeal s;
    s.deal.set_level(CM_ERRLEVEL_MODERATE);
    s.deal.collect();
    s.g0.group_paiddown_per = 1;
    s.cmop->cmo_has_sameas = 1;
    std::vector<double> rec(DSKIOT_NFIELDS);
    rec[3] = 250.0;
    s.start_period(kPer, 43541.67, 0.0);
    s.tr[2].t_sameas_rec = rec.data(); // made by the period's SAMEAS rule
    EXPECT_EQ(s.close_period(), 1);
    ASSERT_EQ(s.deal.messages.size(), 1u);
    EXPECT_EQ(s.deal.messages[0],
              " For deal TESTDEAL tranche B (pay_sameas) balance 250.00 left at 20200725 when collat paid down");
    s.tr[2].t_sameas_rec = nullptr;
}

// The optional fields of a real tranche's record in an asset-typed deal,
// for A's block taken with interest fraction 0.5 and balance fraction 0.8.
TEST(TranchePeriod, AssetTypedRecordFields)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    d.start_period(kPer, 43541.67, 9500000.0);
    EXPECT_EQ(d.close_period(), 0);
    c->cmo_asset_types_declared = 1;
    c->cmo_vect_requested[4] = c->cmo_vect_requested[5] = 0;
    d.ent[0].trblk_int_share = 0.5, d.ent[0].trblk_prin_share = 0.8;
    BLOCK &b = d.blk[0];
    b.pb_accum_shortfall[BLOCK_SHORTFALL_INTEREST] = 300.0;
    b.pb_accum_shortfall[BLOCK_SHORTFALL_INTEREST_LOSS] = 100.0;
    b.pb_accum_shortfall[11] = 70.0;
    b.pb_intshort_payback = 40.0;
    b.pb_nsints_total = 20.0;
    b.pb_period_intshort = 30.0;
    b.pb_cur_shortfall[BLOCK_SHORTFALL_INTEREST_LOSS] = 10.0;
    b.pb_princshort_payback = 500.0;
    b.pb_princshort_current = 250.0;
    b.pb_wdbal_accum = 1000.0;
    b.pb_wdbalint_payback = 12.0;
    struct Row {
        int vector, field;
        double want;
    };
    const Row rows[] = {
        {18, 9, 200.0}, {15, 7, 20.0}, {16, 19, 10.0}, {17, 8, 20.0},  {39, 33, 400.0},
        {12, 6, 200.0}, {13, 18, 800.0}, {29, 32, 12.0}, {30, 31, 70.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "vector " << row.vector);
        double r[108] = {}, none[108] = {};
        ASSERT_EQ(d.deal.trapped([&] { cm_fill_tranche_record(c, &d.tr[1], none); }), 0) << d.deal.msg();
        EXPECT_EQ(none[row.field], 0.0);
        c->cmo_vect_requested[row.vector] = 1;
        ASSERT_EQ(d.deal.trapped([&] { cm_fill_tranche_record(c, &d.tr[1], r); }), 0) << d.deal.msg();
        c->cmo_vect_requested[row.vector] = 0;
        EXPECT_NEAR(r[row.field], row.want, 1e-9);
    }
}

// IRR balance resets: a balance dated at the update month of the current
// period replaces the IRR account's block balance and dates its last
// interest payment; other months leave it.
TEST(TranchePeriod, IrrBalanceResets)
{
    PeriodDeal d;
    CMO *c = d.cmop;
    IRR irr{};
    IRR_ADDL_BAL later{nullptr, 450000.0, 20200801, 0}, first{&later, 500000.0, 20200701, 0};
    irr.irr_addl_bals = &first;
    irr.irr_block.pb_balance = 600000.0;
    c->cmo_first_irrp = &irr;
    c->cmo_base_cdu_date = 20200601;
    struct Row {
        int rolling, collat_per;
        double bal;
        int64_t date;
    } rows[] = {{0, 1, 600000.0, 0}, {1, 1, 500000.0, 20200701}, {1, 3, 500000.0, 20200701}, {1, 2, 450000.0, 20200801}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "rolling " << row.rolling << " collateral period " << row.collat_per);
        c->cmo_rolling_irrbal = (unsigned char)row.rolling;
        c->cmo_collat_per = row.collat_per;
        ASSERT_EQ(d.deal.trapped([&] { cm_check_irrbal_resets(c); }), 0) << d.deal.msg();
        EXPECT_EQ(irr.irr_block.pb_balance, row.bal);
        EXPECT_EQ(irr.irr_block.pb_last_intpay_date, row.date);
    }
    c->cmo_first_irrp = nullptr;
    c->cmo_rolling_irrbal = 0;
}

// While the engine pays PNOTE groups, a collateral tranche is paid only
// when its group has PNOTE associations, and the other tranches only in a
// period with credit support computed: here none is, so A and B keep no
// record of the period.
TEST(TranchePeriod, PayingPnoteGroups)
{
    for (bool assoc : {false, true}) {
        SCOPED_TRACE(assoc);
        PeriodDeal d;
        CMO *c = d.cmop;
        std::vector<double> interest(40);
        interest[1] = 41562.50;
        d.g0.group_mb.mb_vinterest = interest.data();
        if (assoc) {
            d.g0.group_pnote_names = norvasys_strv_init(2, &c->cmo_sys);
            norvasys_strv_add(d.g0.group_pnote_names, "NOTE1", &c->cmo_sys);
        }
        c->cmo_paying_pnotes = 1;
        d.start_period(kPer, 43541.67 + 58553.61, 9441446.39);
        d.pay_principal(0, 58553.61);
        EXPECT_EQ(d.close_period(), 0);
        const double p = assoc ? 58553.61 : 0, i = assoc ? 41562.50 : 0, b = assoc ? 9441446.39 : 0;
        expect_near(d.record(0, kPer), {p, i, p + i, b});
        expect_near(d.record(1, kPer), {0, 0, 0, 0});
        expect_near(d.record(2, kPer), {0, 0, 0, 0});
        norvasys_strv_free(&d.g0.group_pnote_names, &c->cmo_sys); // the name is the test's
        d.g0.group_mb.mb_vinterest = nullptr;
    }
}

// The credit-support percentage (field 86) of a record of an asset-typed
// deal comes from A's current support record: amount / basis x 100, at
// most 100; the basis less the defeased collateral when the host excludes
// it, and a basis of 1.0 or less gives 100 only when defeased collateral
// above 1.0 fills it; fully insured is 100 unless the host ignores it;
// support at or below 0 shows only when the top deal's host asks; the
// group-directed record stands in when the host asks for those and it is
// of a group-directed method. A tranche taking no support, without a
// record or paid down gets 0. Outside asset-typed deals the figure is 100,
// 0 for an exchange tranche, and nothing for kinds that carry no support.
TEST(TranchePeriod, CreditSupportPercentage)
{
    struct Row {
        const char *what;
        int asset, kind, has_rec, no_supp, tie, ignore_insured, exclude_def, show_neg, use_gd, gd_method;
        double amount, basis, defeased, gd_amount, balance, want;
    };
    const Row rows[] = {
        {"plain", 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1e6, 1e7, 0, 0, 5.5e6, 10},
        {"capped at 100", 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1.2e7, 1e7, 0, 0, 5.5e6, 100},
        {"fully insured", 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1e6, 1e7, 0, 0, 5.5e6, 100},
        {"fully insured ignored", 1, 0, 1, 0, 1, 1, 0, 0, 0, 0, 1e6, 1e7, 0, 0, 5.5e6, 10},
        {"takes no support", 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1e6, 1e7, 0, 0, 5.5e6, 0},
        {"no record", 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1e6, 1e7, 0, 0, 5.5e6, 0},
        {"defeased kept in the basis", 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1e6, 1e7, 5e6, 0, 5.5e6, 10},
        {"defeased excluded", 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1e6, 1e7, 5e6, 0, 5.5e6, 20},
        {"basis of 1.0", 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1e6, 1.0, 0, 0, 5.5e6, 0},
        {"basis all defeased", 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1e6, 1e7, 1e7, 0, 5.5e6, 100},
        {"negative hidden", 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, -5e5, 1e7, 0, 0, 5.5e6, 0},
        {"negative shown", 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, -5e5, 1e7, 0, 0, 5.5e6, -5},
        {"group-directed", 1, 0, 1, 0, 0, 0, 0, 0, 1, -3, 1e6, 1e7, 0, 2e6, 5.5e6, 20},
        {"group-directed by-group loss", 1, 0, 1, 0, 0, 0, 0, 0, 1, -4, 1e6, 1e7, 0, 3e6, 5.5e6, 30},
        {"group-directed of an ordinary method", 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1e6, 1e7, 0, 2e6, 5.5e6, 10},
        {"group-directed not asked", 1, 0, 1, 0, 0, 0, 0, 0, 0, -3, 1e6, 1e7, 0, 2e6, 5.5e6, 10},
        {"paid down", 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1e6, 1e7, 0, 0, 0, 0},
        {"agency deal", 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1e6, 1e7, 0, 0, 5.5e6, 100},
        {"agency exchange tranche", 0, TRANCHE_KIND_EXCHANGE, 1, 0, 0, 0, 0, 0, 0, 0, 1e6, 1e7, 0, 0, 5.5e6, 0},
        {"agency pseudo tranche", 0, TRANCHE_KIND_PSEUDO, 1, 0, 0, 0, 0, 0, 0, 0, 1e6, 1e7, 0, 0, 5.5e6, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        PeriodDeal d;
        CMO *c = d.cmop;
        TRANCHE &a = d.tr[1];
        CREDSUPP_REC recs[3]{};
        c->cmo_asset_types_declared = (unsigned char)row.asset;
        c->cmo_vect_requested[34] = 1;
        c->cmo_ignore_credsupp_fully_insured = (unsigned char)row.ignore_insured;
        c->cmo_credsupp_exclude_defeased = (unsigned char)row.exclude_def;
        c->cmo_credsupp_use_group_directed = (unsigned char)row.use_gd;
        d.handle.qelm_credsupp_show_negative_values = row.show_neg;
        a.t_kind = (unsigned char)row.kind;
        a.t_credsupp_recs = row.has_rec ? recs : nullptr;
        a.t_flags = (uint16_t)(row.no_supp ? TRANCHE_FLAG_NO_CREDSUPP : 0);
        a.t_credsupp[0].cs_amount = row.amount;
        a.t_credsupp[0].cs_basis = row.basis;
        a.t_credsupp[0].cs_vals[0] = row.defeased;
        a.t_credsupp[0].cs_tie = row.tie;
        a.t_credsupp_gd_made = 1;
        a.t_credsupp[3].cs_ints[0] = row.gd_method;
        a.t_credsupp[3].cs_amount = row.gd_amount;
        a.t_credsupp[3].cs_basis = 1e7;
        a.t_balance = row.balance;
        a.t_paiddown_mode = 2;
        d.start_period(kPer, 43541.67, 9500000.0);
        double r[108] = {};
        ASSERT_EQ(d.deal.trapped([&] { cm_fill_tranche_record(c, &a, r); }), 0) << d.deal.msg();
        EXPECT_NEAR(r[86], row.want, 1e-9);
        a.t_credsupp_recs = nullptr;
    }
}
