// Linking a parent's pool with the child tranche that backs it: the face
// check, the PASS_THRU tests, own domains, the factor and terms taken from
// the tranche, the tranches a child keeps, unlinking, and the pass-through
// step of a tree without pass-through tranches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/results/cmodskio.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodealref_svc.h"
#include "engine/load/cmodomain.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoteardown.h"
#include "tests/support/deal_trap.h"
#include "support/deal_tree.h"

namespace {

// PARENT's pool backed by tranche "A" of CHILD (face 6000000, two blocks
// of 5.5 at hand; the tranche lists one of them unless a test adds the
// second). The child is on the tree chain but its parent pool link is
// left to the test, so the child's own collateral set-up is not reached.
struct Link : ::testing::Test {
    void SetUp() override
    {
        top = testsupport::make_top_deal();
        top->cmo_dealname = norvasys_cpymalloc("PARENT", &top->cmo_sys, nullptr);
        top->cmo_cmoerrp->cmoerr_hide_errmsgs = 1;
        top->cmo_cmoerrp->cmoerr_errchk_level = 1;
        child = testsupport::make_child_record(top, top, 2);
        child->cmo_dealname = norvasys_cpymalloc("CHILD", &child->cmo_sys, nullptr);
        child->cmo_cmoerrp->cmoerr_hide_errmsgs = 1;
        for (int b = 0; b < 2; b++) {
            blk[b].pb_blockno = b + 1;
            blk[b].pb_coupon = 5.5;
            blk[b].pb_groupno = -1;
            blk[b].pb_next = b == 0 ? &blk[1] : nullptr;
            ent[b].trblk_blockno = b + 1;
            ent[b].trblk_blkp = &blk[b];
            ent[b].trblk_prin_share = ent[b].trblk_int_share = 1.0;
        }
        tr[0].t_next = &tr[1];
        tr[1].t_trancheno = 1;
        snprintf(tr[1].t_name, sizeof tr[1].t_name, "A");
        tr[1].t_block_list = &ent[0];
        tr[1].t_nblocks = 1;
        tr[1].t_origbal = 6000000.0;
        tr[1].t_release_date = 99999999;
        child->cmo_first_trp = &tr[0];
        child->cmo_first_blkp = &blk[0];
        child->cmo_ntranches = 1;
        child->cmo_nblocks = 2;
        // Both pay on the 25th from 20200225 and settle 20200130 (period 0).
        for (CMO *d : {top, child}) {
            d->cmo_curper_anchor_date = 20200225;
            d->cmo_settle_date = 20200130;
            d->cmo_deal_paydd = d->cmo_deal_pay_dd = 25;
        }
        child->cmo_max_origterm = 360;
        child->cmo_max_remterm = 350;
        wavg.pi_remterm = 340;
        wavg.pi_coupon = 6.0;
        wavg.pi_wala = 20;
        wavg.pi_factors[1] = 0.75;
        child->cmo_wavg_pip = &wavg;
        pip = cm_alloc_pip(top);
        top->cmo_mpip = pip;
        snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "CHILD");
        snprintf(pip->pi_type, sizeof pip->pi_type, "A");
        pip->pi_origbal = 6000000.0;
        pip->pi_pct_princ = pip->pi_pct_int = 100.0;
        top->cmo_has_child_backed_collat = 1;
    }
    void TearDown() override
    {
        child->cmo_first_trp = nullptr; // the records are the test's
        child->cmo_first_blkp = nullptr;
        child->cmo_wavg_pip = nullptr;
        cm_free_pi_cmop(nullptr, &top);
    }
    int link() { return run_trapped(top, [&] { cm_link_pip_with_pi__cmop(top, pip, child); }); }
    std::string msg() const { return top->cmo_cmoerrp->cmoerr_msgbuf; }

    CMO *top = nullptr, *child = nullptr;
    POOL_INFO *pip = nullptr;
    POOL_INFO wavg{};
    TRANCHE tr[2]{};
    BLOCK blk[2]{};
    BLOCK_REF ent[2]{};
};

// The face may exceed the tranche's original balance (6000000) by 10.0;
// NO_CHECK switches the check off; a negative face takes the balance.
TEST_F(Link, FaceCheckAllowsTenAboveTheTranchesBalance)
{
    struct Row {
        double face;
        bool nocheck;
        int rc;
        double face_after;
    } rows[] = {
        {6000010.0, false, 0, 6000010.0},
        {6000010.01, false, 2, 6000010.01},
        {6000010.01, true, 0, 6000010.01},
        {-1.0, false, 0, 6000000.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.face);
        pip->pi_origbal = row.face;
        pip->pi_gtpm_param3 = row.nocheck ? 1.234567e-14 : 0.0;
        EXPECT_EQ(link(), row.rc) << msg();
        EXPECT_EQ(pip->pi_origbal, row.face_after);
        if (row.rc) {
            EXPECT_EQ(msg(), "Attempt to use face of tranche backing CMO(6000010.01) greater than its orig bal(6000000.00) "
                             "for CHILD,A. If needed add NO_CHECK (after FULL for mega/giant)");
        }
    }
}

// Not PASS_THRU: the child keeps its own waterfall (its own domain); the
// pool takes the tranche's factor (update factor 0.5: balance 3000000),
// the weighted-average pool's terms (remaining 340, capped at the child's
// 350; original 360, the child's longest) and coupon, is listed among the
// parent's child-backed pools and the child keeps tranche 1's results.
TEST_F(Link, OrdinaryTrancheFillsThePoolAndHeadsItsOwnDomain)
{
    tr[1].t_cdu_factor = 0.5;
    ASSERT_EQ(link(), 0) << msg();
    EXPECT_EQ(pip->pi_cmop, child);
    EXPECT_EQ(child->cmo_domain_cmop, child);
    EXPECT_EQ(pip->pi_factors[0], 0.5);
    EXPECT_EQ(pip->pi_curbal, 3000000.0);
    EXPECT_EQ(pip->pi_factors[1], 0.75);
    EXPECT_EQ(pip->pi_remterm, 340);
    EXPECT_EQ(pip->pi_bv_remterm, 350);
    EXPECT_EQ(pip->pi_origterm, 360);
    EXPECT_EQ(pip->pi_coupon, 6.0);
    EXPECT_EQ(pip->pi_wala, 20);
    EXPECT_EQ(pip->pi_pct_princ, 100.0);
    EXPECT_GE(top->cmo_max_origterm, 360);
    EXPECT_EQ(top->cmo_pools_linked, 1);
    EXPECT_EQ(top->cmo_tree_has_pass_thru, 0);
    ASSERT_EQ(top->cmo_n_picmop, 1);
    EXPECT_EQ(top->v_picmop[0], pip);
    EXPECT_EQ(child->cmo_pay_trancheno, 1);
    EXPECT_EQ(tr[1].t_backs_parent, 1);
}

// An interest-only tranche gives the pool no principal share; blocks
// that all pay no coupon give it no interest share.
TEST_F(Link, InterestOnlyAndZeroRateTranches)
{
    tr[1].t_notional_type = TRANCHE_NOTIONAL_ALL;
    blk[0].pb_coupon = 0.0;
    ASSERT_EQ(link(), 0) << msg();
    EXPECT_EQ(pip->pi_pct_princ, 0.0);
    EXPECT_EQ(pip->pi_pct_int, 0.0);
}

// PASS_THRU: the tests run in order and each message writes over the
// last, so two blocks and a floating first block report only the
// floating one; the tree is marked as having a pass-through tranche.
// The option to keep pass-through children (2) clears the flag: no
// message and the child heads its own domain.
TEST_F(Link, PassThruTestsReportTheLastThatFails)
{
    tr[1].t_pass_thru = 1;
    tr[1].t_nblocks = 2;
    ent[0].trblk_next = &ent[1];
    blk[0].pb_is_floater = 1;
    EXPECT_NE(link(), 0);
    EXPECT_EQ(msg(), "Floating tranche can't be PASS_THRU in deal: CHILD");
    EXPECT_EQ(top->cmo_tree_has_pass_thru, 1);

    top->cmo_tree_has_pass_thru = 0;
    top->cmo_cmoerrp->cmoerr_msgbuf[0] = 0;
    tr[1].t_pass_thru = 1;
    QELMMISC_ALTEROPT alto{};
    alto.alto_keep_underlying_pass_thru = 2;
    top->cmo_alteroptp = &alto;
    EXPECT_EQ(link(), 0) << msg();
    top->cmo_alteroptp = nullptr;
    EXPECT_EQ(tr[1].t_pass_thru, 0);
    EXPECT_EQ(top->cmo_tree_has_pass_thru, 0);
    EXPECT_EQ(child->cmo_domain_cmop, child);
}

// A child pool with a factor above 50 names the parent; an ARM pool
// before it decides first and names the child.
TEST_F(Link, PassThruPoolTestsStopAtTheFirstThatDecides)
{
    tr[1].t_pass_thru = 1;
    POOL_INFO *a = cm_alloc_pip(child), *b = cm_alloc_pip(child);
    child->cmo_mpip = a;
    a->pi_nextp = b;
    b->pi_factors[0] = 51.0;
    EXPECT_NE(link(), 0);
    EXPECT_EQ(msg(), "Collateral factor too high for deal: PARENT");
}

// A pass-through child with an adjustable-rate pool cannot pass it through
// (the child stays unexploded: the link is refused at the serious level).
TEST_F(Link, PassThruChildWithAnArmPoolIsRefused)
{
    tr[1].t_pass_thru = 1;
    POOL_INFO *a = cm_alloc_pip(child);
    child->cmo_mpip = a;
    ASSERT_EQ(run_trapped(child, [&] { a->pi_armp = cmopars_zalloc<PI_ARM>(child); }), 0);
    EXPECT_NE(link(), 0);
    EXPECT_EQ(msg(), "Collateral has ARM pool - can't have PASS_THRU tranches: CHILD");
}

TEST_F(Link, ACreditTrancheCannotBackAPool)
{
    tr[1].t_kind = TRANCHE_KIND_EXPENSE;
    EXPECT_NE(link(), 0);
    EXPECT_EQ(msg(), "Deal PARENT could not be backed by EXPENSE tranche ( deal CHILD tranche A ");
}

// A line that the parent's update file labels "CFMAX 0." (paid down) must
// be backed by a tranche that is paid down as of the child's update file
// too; a host that keeps user data for pools answers for such lines
// itself. Both deals are at 20200225 (YYMM 2002).
void *keep_pool_data(void *, long, void *, int, int, double, void *) { return nullptr; }
TEST_F(Link, LineLabelledPaidDownNeedsAPaidDownTranche)
{
    struct Row {
        const char *name;
        bool tranche_paid_down, host_keeps_data;
        const char *err;
    } rows[] = {
        {"tranche still paying", false, false,
         "For deal PARENT collateral re-remic line CHILD,A labeled as \"CFMAX 0.\" in 2002 CDU,  but for the underlying "
         "deal CHILD tranche A is not paid down in 2002 CDU"},
        {"tranche paid down", true, false, nullptr},
        {"host keeps the pool's data", false, true, nullptr},
    };
    top->cmo_curdate = child->cmo_curdate = 20200225;
    QELMMISC_ALTERCOLLAT altc{};
    QELMMISC_ALTERCOLLAT *saved = top->cmo_altercollatp;
    top->cmo_altercollatp = &altc;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        pip->pi_gtpm_init_coup = PI_CFMAX0_MARK;
        pip->pi_origbal = 6000000.0;
        tr[1].t_balance = row.tranche_paid_down ? 0.0 : 6000000.0;
        tr[1].t_cdu_paiddown_mode = row.tranche_paid_down ? 2 : 0;
        altc.altc_pool_userdata_fcn = row.host_keeps_data ? keep_pool_data : nullptr;
        const int rc = link();
        if (row.err) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(msg(), row.err);
        } else {
            EXPECT_EQ(rc, 0) << msg();
        }
    }
    top->cmo_altercollatp = saved;
}

TEST_F(Link, WeightedAveragePoolOfATranche)
{
    TRANCHE *trp = nullptr;
    EXPECT_EQ(cm_get_tranche_wavg_pip(child, "A", &trp), &wavg);
    EXPECT_EQ(trp, &tr[1]);
    EXPECT_EQ(cm_get_tranche_wavg_pip(child, "Z", &trp), nullptr);
    EXPECT_EQ(trp, nullptr);
}

// A child with more than one parent, or asked for -2, keeps every tranche.
TEST_F(Link, PayTranchesAndUnlinking)
{
    cmo_set_pay_tranches_for_child(child, 1);
    EXPECT_EQ(child->cmo_pay_trancheno, 1);
    cmo_set_pay_tranches_for_child(child, -2);
    EXPECT_EQ(child->cmo_pay_trancheno, -2);
    EXPECT_EQ(child->cmo_dskio_mode, DSKIO_MEMSTORE);

    // The child's link to the pool it backs is mirrored in its handle.
    QELM handle{};
    child->cmo_assoc_qelmp = &handle;
    child->cmo_up_pip = handle.qelm_parent_pip = pip;
    POOL_INFO *other = cm_alloc_pip(top);
    cm_unlink_pip_from_pi__cmop(top, other, child);
    EXPECT_EQ(child->cmo_up_pip, pip);
    EXPECT_EQ(handle.qelm_parent_pip, pip);
    cm_unlink_pip_from_pi__cmop(top, pip, child);
    EXPECT_EQ(child->cmo_up_pip, nullptr);
    EXPECT_EQ(handle.qelm_parent_pip, nullptr);
    child->cmo_assoc_qelmp = nullptr;
    cm_free_pip(top, &other);
}

// A tranche whose original balance changes over time (ORIGBAL_CHANGED_TO
// 8000000 from 20200325 on its block of 6000000): a negative face takes the
// balance in force at the child's issue month, March 2020; a face above
// the issued 6000000 passes up to 8000000 + 10.
TEST_F(Link, FaceOfATrancheWithBalanceChanges)
{
    PBBR origin{}, changed{};
    origin.pbbr_date = 20200125;
    origin.pbbr_balance = 6000000.0;
    origin.pbbr_factor = 1.0;
    origin.pbbr_nextp = &changed;
    changed.pbbr_date = 20200325;
    changed.pbbr_balance = 8000000.0;
    changed.pbbr_factor = 8000000.0 / 6000000.0;
    blk[0].pb_origbal = 6000000.0;
    blk[0].pb_pbbr_list = &origin;
    tr[1].t_has_pbbr = 1;
    child->cmo_issue_cdu_date = 20200301;
    struct Row {
        double face;
        int rc;
        double face_after;
    } rows[] = {{-1.0, 0, 8000000.0}, {8000010.0, 0, 8000010.0}, {8000010.01, 2, 8000010.01}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.face);
        pip->pi_origbal = row.face;
        EXPECT_EQ(link(), row.rc) << msg();
        EXPECT_EQ(pip->pi_origbal, row.face_after);
    }
    blk[0].pb_pbbr_list = blk[0].pb_pbbr_cur = blk[0].pb_pbbr_prev = blk[0].pb_pbbr_start = nullptr;
}

// The child's collateral markers reach the parent: losses modelled below
// (the parent, here also the top deal), assets paying in kind, arrearages.
// A child computing class-tree support links as any other (its blocks carry
// no kind-4 sub-record to mark the pool by); a child marked as having block
// override records, which no block keeps, is the engine's internal error.
TEST_F(Link, ChildMarkersAndRecordsBlocksDoNotKeep)
{
    child->cmo_has_loss_model = child->cmo_has_pik = child->cmo_has_arrearage = 1;
    ASSERT_EQ(link(), 0) << msg();
    EXPECT_EQ(top->cmo_child_models_loss, 1);
    EXPECT_EQ(top->cmo_has_pik, 1);
    EXPECT_EQ(top->cmo_has_arrearage, 1);

    child->cmo_support_enabled = 1;
    const unsigned char collat_flags = top->cmo_child_collat_flags;
    EXPECT_EQ(link(), 0) << msg();
    EXPECT_EQ(top->cmo_child_collat_flags, collat_flags);
    EXPECT_EQ(top->cmo_child_collat_flags & 4, 0);
    EXPECT_TRUE(!pip->pi_servp || !(pip->pi_servp->cmpiserv_flags & 1));
    child->cmo_support_enabled = 0;

    // No block keeps override records: a child marked as having them is
    // the engine's own fault, not a form left unbuilt.
    child->cmo_has_block_ovrds = 1;
    EXPECT_NE(link(), 0);
    EXPECT_NE(msg().find("cm_link_pip_with_pi__cmop: internal error"), std::string::npos) << msg();
    EXPECT_EQ(msg().find("not yet supported"), std::string::npos) << msg();
    child->cmo_has_block_ovrds = 0;
}

// A staged first block is read in the stage in force at the parent's date
// (its pay day 20 from 20200101) and put back afterwards.
TEST_F(Link, StagedBlockIsReadAtTheParentsDate)
{
    BLOCK_STAGE later{};
    later.stage_start = 20200101;
    later.stage_pay_dd = 20;
    blk[0].pb_stage.stage_pay_dd = 15;
    blk[0].pb_stage.stage_nextp = &later;
    blk[0].pb_curstagep = &blk[0].pb_stage;
    top->cmo_curdate = 20200130;
    ASSERT_EQ(link(), 0) << msg();
    ASSERT_NE(pip->pi_loanattrp, nullptr);
    EXPECT_EQ(pip->pi_loanattrp->loanattr_pay_day, 20);
    EXPECT_EQ(blk[0].pb_curstagep, &blk[0].pb_stage);
    blk[0].pb_stage.stage_nextp = nullptr;
}

// A child keeps every tranche (-2) when it keeps tranche results and a
// tranche holds a result record, when it is asked for full runs, has two
// parents or is asked for -2; else it keeps the tranche asked for and its
// selected result becomes that of its pay tranche (-2).
TEST_F(Link, PayTrancheConditionsOfAChild)
{
    int rec = 0;
    struct Row {
        unsigned char keeps;
        bool result_rec;
        unsigned char full_run;
        int mommies, asked, pay, selected;
    } rows[] = {
        {0, false, 0, 1, 1, 1, -2}, {1, false, 0, 1, 1, 1, -2}, {0, true, 0, 1, 1, 1, -2},
        {1, true, 0, 1, 1, -2, 7},  {0, false, 4, 1, 1, -2, 7}, {0, false, 0, 2, 1, -2, 7},
        {0, false, 0, 1, -2, -2, 7},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(&row - rows);
        child->cmo_keeps_tranche_results = row.keeps;
        tr[1].t_result_recp = row.result_rec ? &rec : nullptr;
        child->cmo_full_run_flags = row.full_run;
        child->cmo_n_mommy_cmops = row.mommies;
        child->cmo_selected_result = 7;
        cmo_set_pay_tranches_for_child(child, row.asked);
        EXPECT_EQ(child->cmo_pay_trancheno, row.pay);
        EXPECT_EQ(child->cmo_selected_result, row.selected);
    }
    child->cmo_n_mommy_cmops = 0;
    tr[1].t_result_recp = nullptr;
}

// The pool records the child's handle and the tranche's first block's pay
// day (the 15th) in its loan attributes. A NO_WRITEDOWN tranche sets
// servicing bits 4 and 512, the parent's collateral flag 64
// and two run levels of the child. The share amount 1000 of a 6000000
// tranche is 500 for a face of 3000000 (1000 whole when it passes
// through); a child pool already holding more keeps its amount.
TEST_F(Link, HandlePayDayServicingFlagsAndShareAmount)
{
    int handle = 0;
    child->cmo_assoc_qelmp = reinterpret_cast<QELM *>(&handle);
    blk[0].pb_stage.stage_pay_dd = 15;
    blk[0].pb_freq_mos = 3; // quarterly: 4 payments a year
    tr[1].t_no_writedown = 2;
    tr[1].t_share_amt = 1000.0;
    POOL_INFO *a = cm_alloc_pip(child), *b = cm_alloc_pip(child);
    child->cmo_mpip = a;
    a->pi_nextp = b;
    a->pi_share_amt = 800.0;
    a->pi_factors[0] = b->pi_factors[0] = 1.0;
    child->cmo_up_pip = a; // an earlier link: only larger amounts are written
    pip->pi_origbal = 3000000.0;
    ASSERT_EQ(link(), 0) << msg();
    EXPECT_EQ(pip->pi_child_qelmp, &handle);
    ASSERT_NE(pip->pi_loanattrp, nullptr);
    EXPECT_EQ(pip->pi_loanattrp->loanattr_pay_day, 15);
    ASSERT_NE(pip->pi_servp, nullptr);
    EXPECT_EQ(pip->pi_servp->cmpiserv_flags & 0x204, 0x204);
    EXPECT_EQ(pip->pi_servp->cmpiserv_flags2 & 128, 0);
    EXPECT_EQ(top->cmo_child_collat_flags & 64, 64);
    EXPECT_EQ(child->cmo_run_levels[0], 2);
    EXPECT_EQ(child->cmo_run_levels[1], 2);
    EXPECT_EQ(a->pi_share_amt, 800.0);
    EXPECT_EQ(b->pi_share_amt, 500.0);

    tr[1].t_pass_thru = 1;
    QELMMISC_ALTEROPT alto{};
    top->cmo_alteroptp = &alto;
    ASSERT_EQ(link(), 0) << msg(); // linking again reuses the pool's servicing record
    top->cmo_alteroptp = nullptr;
    EXPECT_EQ(pip->pi_servp->cmpiserv_freq_mos, 3);
    EXPECT_EQ(pip->pi_servp->cmpiserv_pmts_per_year, 4);
    EXPECT_EQ(a->pi_share_amt, 1000.0);
    EXPECT_EQ(b->pi_share_amt, 1000.0);
    child->cmo_up_pip = nullptr;
    child->cmo_assoc_qelmp = nullptr;
}

// The groups a child adds join the parent's list once each.
TEST_F(Link, GroupsTheChildAddsJoinTheParentsList)
{
    for (int g : {3, 5}) cmo_add_int_to_vector(top, g, &top->cmo_v_added_groupnos, &top->cmo_n_added_groupnos, 4);
    for (int g : {5, 7}) cmo_add_int_to_vector(child, g, &child->cmo_v_added_groupnos, &child->cmo_n_added_groupnos, 4);
    ASSERT_EQ(link(), 0) << msg();
    ASSERT_EQ(top->cmo_n_added_groupnos, 3);
    EXPECT_EQ(top->cmo_v_added_groupnos[0], 3);
    EXPECT_EQ(top->cmo_v_added_groupnos[1], 5);
    EXPECT_EQ(top->cmo_v_added_groupnos[2], 7);
}

// What a link cannot build yet raises when its input is present: a child
// with pay-in-kind assets (the pay-in-kind start balance) and a child with
// credits (the payback kind of its blocks).
TEST_F(Link, PayInKindAndPrincipalLossPaybackAsInterest)
{
    // The class of the tranche's first block earns interest AS_BALANCE
    // (pay in kind) and pays PRINCIPAL_LOSS back AS_INTEREST.
    CLASS cls{};
    blk[0].pb_classp = &cls;
    struct Row {
        bool pik;
        int payback;
        int credits;
        bool serv;
        int flags, flags2;
    } rows[] = {
        {false, 1, 1, false, 0, 0}, // payback TRUE: nothing
        {true, 0, 0, true, 1 | 4, 0},
        {false, 4, 1, true, 4, 4},
        {false, 4, 0, false, 0, 0}, // no credits: the payback is not looked at
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.flags);
        cls.class_shortfalls_earn_int[1] = row.pik ? 4 : 0;
        cls.class_shortfalls_payback[2] = (uint8_t)row.payback;
        child->cmo_ncredits = row.credits;
        EXPECT_EQ(cm_tranche_can_pik(child, &tr[1]), row.pik ? 1 : 0);
        // A child without a result store or update-file history (this one
        // is read at issue) has paid nothing in kind: the pool is marked
        // but gets no start balance.
        ASSERT_EQ(link(), 0) << msg();
        ASSERT_EQ(pip->pi_servp != nullptr, row.serv);
        if (row.serv) {
            EXPECT_EQ(pip->pi_servp->cmpiserv_flags & 0xff, row.flags);
            EXPECT_EQ(pip->pi_servp->cmpiserv_flags2 & 0x7f, row.flags2);
            EXPECT_EQ(pip->pi_servp->cmpiserv_pikp, nullptr);
        }
        cmo_free_piservp(top, &pip->pi_servp);
    }
    child->cmo_ncredits = 0;
    blk[0].pb_classp = nullptr;
}

// A parent on 20200215 with determination day 20 (its determination date
// 20200220, after its current date): a child paying on the 18th pays
// inside the window (20200218), one paying on the 25th does not.
TEST_F(Link, ChildPayingInsideTheDeterminationWindow)
{
    top->cmo_collat_determ_day = top->cmo_dealclock.dealclock_determ_day = 20;
    top->cmo_startper = 2;
    top->cmo_curdate = 20200215;
    for (int day : {18, 25}) {
        SCOPED_TRACE(day);
        top->cmo_child_pays_before_determ = 0;
        child->cmo_curper_anchor_date = 20200200 + day;
        child->cmo_deal_paydd = child->cmo_deal_pay_dd = (unsigned char)day;
        ASSERT_EQ(link(), 0) << msg();
        EXPECT_EQ(top->cmo_child_pays_before_determ, day == 18 ? 1 : 0);
    }
}

// COLLAT_DETERMINATION_DAY 10 with pay day 25 and issue month 20200115:
// the child's first payment is expected on 20200210 (one month on, since 10
// is not after 25, on day 10).
TEST_F(Link, DeterminationDayAsksForTheChildsFirstPayDate)
{
    top->cmo_cmoerrp->cmoerr_errchk_level = 12;
    top->cmo_collat_determ_day = 10;
    top->cmo_issue_cdu_date = 20200115;
    struct Row {
        int64_t given;
        const char *text; // nullptr: registered
    } rows[] = {
        {0, "Re-remic deal PARENT with COLLAT_DETERMINATION_DAY=10 requires explicit USE_CHILD_FIRSTPAY_DATE 20200210 "},
        {20200225, "Re-remic deal PARENT with COLLAT_DETERMINATION_DAY=10 has incorrect USE_CHILD_FIRSTPAY_DATE 20200225  "
                   "Should be: USE_CHILD_FIRSTPAY_DATE 20200210 "},
        {20200210, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.given);
        top->cmo_child_firstpay_mode = row.given ? 1 : 0;
        top->cmo_child_firstpay_date = row.given;
        const int rc = run_trapped(top, [&] { process_underlying_cmo(top, pip, 0); });
        if (row.text) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(msg(), row.text);
        } else {
            EXPECT_EQ(rc, 0) << msg();
            ASSERT_NE(top->cmo_dealrefp, nullptr);
        }
    }
    // Determination day 26, after the pay day: the issue month itself.
    top->cmo_collat_determ_day = 26;
    top->cmo_child_firstpay_mode = 0;
    EXPECT_NE(run_trapped(top, [&] { process_underlying_cmo(top, pip, 0); }), 0);
    EXPECT_EQ(msg(), "Re-remic deal PARENT with COLLAT_DETERMINATION_DAY=26 requires explicit USE_CHILD_FIRSTPAY_DATE 20200126 ");
}

// The pass-through step of a tree with a pass-through tranche: a child
// with #vars in its collateral joins its parent's domain but stays a child,
// reported at level 10; a deal without references is left alone.
TEST_F(Link, PassThruChildWithCollateralVarsStaysAChild)
{
    EXPECT_EQ(run_trapped(top, [&] { cm_handle_pass_thru_reremic_etc(top); }), 0) << msg();
    // The child's group 0 holds its collateral balance for the head's table.
    GROUP g0{};
    double vbal[2] = {6000000.0, 6000000.0};
    g0.group_mb.mb_vbalance = vbal;
    GROUP *vgroups[1] = {&g0};
    child->cmo_vgroupp = vgroups;
    child->cmo_max_groupno = 0;
    DEFINEVAR *vars[1] = {(DEFINEVAR *)&wavg}; // any non-null entry marks a #var
    child->cmo_v_collat_definevars = vars;
    child->cmo_n_collat_definevars = 1;
    tr[1].t_pass_thru = 1;
    child->cmo_parent_cmop = top;
    ASSERT_EQ(link(), 0) << msg();
    ASSERT_EQ(top->cmo_tree_has_pass_thru, 1);
    top->cmo_cmoerrp->cmoerr_errchk_level = 10;
    EXPECT_NE(run_trapped(top, [&] { cm_handle_pass_thru_reremic_etc(top); }), 0);
    EXPECT_EQ(msg(), " Deal CHILD with #var in collateral could not be PASS_THRU");
    EXPECT_EQ(child->cmo_domain_cmop, top); // joined its parent's domain
    EXPECT_EQ(child->cmo_tree_index, 1);
    top->cmo_cmoerrp->cmoerr_errchk_level = 1;
    EXPECT_EQ(run_trapped(top, [&] { cm_handle_pass_thru_reremic_etc(top); }), 0) << msg();
    EXPECT_EQ(top->cmo_next_tree_cmop, child); // still a child
    EXPECT_EQ(top->cmo_mpip, pip);
    EXPECT_EQ(top->cmo_v_picmo_domain_pcts, nullptr); // freed at the end of the step
    child->cmo_v_collat_definevars = nullptr;
    child->cmo_n_collat_definevars = 0;
    child->cmo_vgroupp = nullptr; // the records are the test's
    child->cmo_max_groupno = 0;
}

} // namespace

namespace {

// A mega child: the pool keeps its own coupon and factor. The child's
// weighted-average pool pays 6.0 on 100% of interest and principal, so the
// child coupon is 6.0. A pool coupon of 6.5 is cut to 6.0 and its interest
// share raised to 100 / (6.0 / 6.5) = 108.333..; a pool 0.0005 below the
// child passes; 0.002 below reports the trade-down at level 12.
TEST_F(Link, MegaChildCutsTheCouponOrReportsATradeDown)
{
    child->cmo_is_mega = 1;
    wavg.pi_pct_int = wavg.pi_pct_princ = 100.0;
    top->cmo_cmoerrp->cmoerr_errchk_level = 12;
    pip->pi_factors[0] = 0.8;
    pip->pi_coupon = 6.5;
    ASSERT_EQ(link(), 0) << msg();
    EXPECT_EQ(pip->pi_coupon, 6.0);
    EXPECT_DOUBLE_EQ(pip->pi_pct_int, 100.0 / (6.0 / 6.5));
    EXPECT_EQ(pip->pi_curbal, 6000000.0 * 0.8);

    pip->pi_pct_int = 100.0;
    pip->pi_coupon = 5.9995;
    EXPECT_EQ(link(), 0) << msg();
    EXPECT_EQ(pip->pi_coupon, 5.9995);
    pip->pi_coupon = 5.998;
    EXPECT_NE(link(), 0);
    EXPECT_EQ(msg(), " Deal PARENT backed by mega CHILD pool CHILD has trade-down. parent coupon 5.998000 < child 6.000000 ");
}

// The level-20 balance check of a group made of subgroups: 9.99 off the
// sum passes, 10.01 off reports; a pseudo subgroup does not count.
TEST_F(Link, GroupBalanceAgainstItsSubgroups)
{
    GROUP g[4]{};
    GROUP *vg[4] = {&g[0], &g[1], &g[2], &g[3]};
    for (int i = 0; i < 4; ++i) g[i].group_no = i;
    g[1].group_origbal = 100.0;
    cm_add_subgroup(top, &g[1], &g[2]);
    cm_add_subgroup(top, &g[1], &g[3]);
    g[2].group_origbal = 50.0;
    top->cmo_vgroupp = vg;
    top->cmo_max_groupno = 3;
    top->cmo_cmoerrp->cmoerr_errchk_level = 20;
    struct Row {
        double sub3;
        unsigned char pseudo;
        bool reported;
    } rows[] = {{40.01, 0, false}, {39.99, 0, true}, {39.99, 1, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.sub3);
        g[3].group_origbal = r.sub3;
        g[3].group_is_pseudo = r.pseudo;
        top->cmo_cmoerrp->cmoerr_msgbuf[0] = '\0';
        run_trapped(top, [&] { cm_handle_pass_thru_reremic_etc(top); });
        // Without subgroup 3 the sum is 50: off by 50.
        const std::string want = r.pseudo ? "origbal 100.000000 is not equal to the sum 50.000000 of the origbals of its subgroups"
                                          : "origbal 100.000000 is not equal to the sum 89.990000 of the origbals of its subgroups";
        EXPECT_EQ(msg().find(want) != std::string::npos, r.reported) << msg();
    }
    top->cmo_vgroupp = nullptr;
    top->cmo_max_groupno = 0;
    for (GROUP &gr : g) cm_free_group_decl_fields(top, &gr);
}

} // namespace
