// DEFINE PSEUDO_TRANCHE COLLAT, CLASS, HEDGE_NET and EXPENSE, the class
// pseudo tranches, expense blocks and tranches, USE ... OF EXPENSE, the XRS
// bands of blocks, original notional balances and index dependencies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/define_fixture.h"
#include "engine/accounting/cmoacct.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/cmobts.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"


namespace {

// A deal whose tranches come from DEFINE TRANCHE; classes, hedges,
// expenses and group bands made by the test are released with it.
class PseudoDeal {
public:
    // The level is handed to the deal below and decides whether some findings are raised as
    // errors. The tranche list is emptied so that it holds just what the test defines.
    explicit PseudoDeal(int level = 0) : d(level) { d.deal.cmop->cmo_first_trp = nullptr; }
    // The body runs before the member d is destroyed, so the deal's memory system is still there
    // for all these releases. The blocks in a class's vector belong to the deal; just the vector
    // and the class are freed.
    ~PseudoDeal()
    {
        CMO *c = cmop();
        for (CLASS *cp : classes) {
            norvasys_free(cp->class_vblkp, 0, &c->cmo_sys, nullptr);
            norvasys_free(cp, sizeof(CLASS), &c->cmo_sys, nullptr);
        }
        // The list head would still point at the freed classes, so it is cleared before the deal's
        // own release functions run.
        c->cmo_first_classp = nullptr;
        cm_free_hedges(c);
        cm_free_expenses(c);
        // The loop reads t_next after a tranche's fields are released, so the TRANCHE itself has
        // to outlive that call; the declared tranches are released by the call after the loop.
        for (TRANCHE *trp = c->cmo_first_trp; trp; trp = trp->t_next) cm_free_tranche_fields(c, trp);
        cm_free_declared_tranches(c);
        cm_free_tranche_display_order(c);
    }
    int define(const std::string &record) { return d.define(record); }
    std::string msg() const { return d.deal.msg(); }
    // Returns 0 when fn raised nothing, otherwise a non-zero code with the text in msg(). Results
    // of fn have to come out through captured variables.
    template <class F> int trapped(F &&fn) { return d.deal.trapped(fn); }
    CMO *cmop() { return d.deal.cmop; }
    TRANCHE *tranche(const char *name) { return get_tranche_trp_choice(cmop(), name); }
    BLOCK *block(int n) { return cmo_blockno_p(cmop(), n); }

    // Builds a class by hand, without a record. The block numbers are turned into pointers at
    // once, so the blocks must exist already. Classes are numbered from 1 in the order they are
    // added, and a parent must have been added before its subclass.
    CLASS *add_class(const char *name, std::vector<int> blocks, CLASS *parent = nullptr)
    {
        CMO *c = cmop();
        CLASS *cp = (CLASS *)norvasys_sizemalloc_exact(sizeof(CLASS), &c->cmo_sys, nullptr);
        strcpy(cp->class_name, name);
        cp->class_no = (int32_t)classes.size() + 1;
        cp->class_parentp = parent;
        if (parent) parent->class_n_subclasses++;
        cp->class_nblocks = (int16_t)blocks.size();
        // The extra slot keeps the request above zero bytes for a class without blocks.
        cp->class_vblkp = (BLOCK **)norvasys_sizemalloc_exact(sizeof(BLOCK *) * (blocks.size() + 1), &c->cmo_sys, nullptr);
        for (size_t i = 0; i < blocks.size(); i++) cp->class_vblkp[i] = block(blocks[i]);
        // Walking the links themselves lets the first class and later ones be appended in the same
        // way.
        CLASS **tailp = &c->cmo_first_classp;
        while (*tailp) tailp = &(*tailp)->class_nextp;
        *tailp = cp;
        classes.push_back(cp);
        return cp;
    }
    // Group g with n bands.
    GROUP *group_with_bands(int g, int n)
    {
        CMO *c = cmop();
        GROUP *gp = cm_setup_group(c, g);
        gp->group_v_xrsp = (XRS **)norvasys_sizemalloc_exact(sizeof(XRS *) * (n + 1), &c->cmo_sys, nullptr);
        for (int i = 0; i < n; i++) {
            gp->group_v_xrsp[i] = (XRS *)norvasys_sizemalloc_exact(sizeof(XRS), &c->cmo_sys, nullptr);
            gp->group_v_xrsp[i]->xrs_parent_groupno = g;
            // Band numbers start at 1 and the vector at 0: XRS 2 of a group is group_v_xrsp[1].
            gp->group_v_xrsp[i]->xrs_xrsno = i + 1;
        }
        gp->group_n_xrs = n;
        return gp;
    }
    // The last argument 1 makes the expense if the name is new; with 0 the call just looks it up
    // and may give null. With declared false the expense is known by name but DEFINE
    // PSEUDO_TRANCHE still refuses it.
    EXPENSE *expense(const char *name, bool declared = true)
    {
        EXPENSE *expp = (EXPENSE *)cm_name_expp(cmop(), name, 1);
        expp->exp_declared = declared ? 1 : 0;
        return expp;
    }
    // Reads block keywords into the block under a trap.
    int blk_keys(BLOCK *blkp, const std::string &record)
    {
        d.deal.set_record(record);
        return d.deal.trapped([&] { cmo_pars_blk_keys(cmop(), blkp, nullptr, nullptr, BLKKEYS_TO_END); });
    }

    // Each DEFINE record of the table raises its message.
    void expect_define_errors(std::initializer_list<std::pair<const char *, const char *>> rows)
    {
        // The message is compared as a whole, so a change of wording, quotes or spacing in the
        // parser shows up here.
        for (const auto &[record, message] : rows) {
            SCOPED_TRACE(record);
            EXPECT_NE(define(record), 0);
            EXPECT_EQ(msg(), message);
        }
    }

    DefineDeal d;
    // Holds the classes until the destructor frees them; its size also gives the next class
    // number.
    std::vector<CLASS *> classes;
};

// T1 pays quarterly on the 25th with DELAY 30; T2 is a second tranche.
void two_tranches(PseudoDeal &t)
{
    // T1 becomes block 1 and T2 block 2, so the first block a test adds to the deal's list after
    // this is number 3.
    ASSERT_EQ(t.define("DEFINE TRANCHE \"T1\", \"T2\""), 0) << t.msg();
    BLOCK *b1 = t.block(1);
    b1->pb_stage.stage_freq_mos = 3;
    b1->pb_stage.stage_next_date = 20240125;
    b1->pb_stage.stage_pay_dd = 25;
    b1->pb_delay_days = 30;
    b1->pb_dated_date = 20231201;
    // The stage was changed directly, after the block had been made, so the current stage has to
    // be set up again from the new values before another block takes its clock.
    cm_init_current_stagep(t.cmop(), b1);
}

TEST(PseudoClass, TakesTheFirstMembersClockAndItsLag)
{
    PseudoDeal t;
    two_tranches(t);
    // The order of the members matters: block 1 alone was given the quarterly clock, delay and
    // dated date, so finding them in the pseudo block shows that the first member was used.
    CLASS *cp = t.add_class("C1", {1, 2});
    ASSERT_EQ(t.define("DEFINE PSEUDO_TRANCHE CLASS \"C1\""), 0) << t.msg();
    ASSERT_EQ(t.cmop()->cmo_nblocks, 3);
    BLOCK *pb = t.block(3);
    // Class and pseudo block point at each other; both links are needed to get from either one to
    // the other.
    ASSERT_EQ(cp->class_pseudo_blkp, pb);
    EXPECT_EQ(pb->pb_classp, cp);
    EXPECT_EQ(pb->pb_freq_mos, 3);
    EXPECT_EQ(pb->pb_stage.stage_next_date, 20240125);
    EXPECT_EQ(pb->pb_delay_days, 30);
    EXPECT_EQ(pb->pb_dated_date, 20231201);
    EXPECT_EQ(pb->pb_index_lag, -999);
    EXPECT_EQ(pb->pb_origbal, 0.0);
    // 3 months of frequency, and 30 days back from 25 January reach
    // December: one month more.
    EXPECT_EQ(pb->pb_lag_months, 4);

    // A class that exists without member blocks is reported as not declared, while an unknown name
    // is reported as not defined. C1 is refused in the same table because it received its block
    // above.
    t.add_class("EMPTY", {});
    CLASS *nb = t.add_class("NB", {2});
    nb->class_no_build_tranche = 1;
    t.expect_define_errors({
        {"DEFINE PSEUDO_TRANCHE CLASS \"NOPE\"", "class \"NOPE\" not defined yet"},
        {"DEFINE PSEUDO_TRANCHE CLASS \"EMPTY\"", "class \"EMPTY\" not declared yet"},
        {"DEFINE PSEUDO_TRANCHE CLASS \"C1\"", "PSEUDO_TRANCHE CLASS \"C1\" already defined"},
        {"DEFINE PSEUDO_TRANCHE CLASS \"NB\"",
         "PSEUDO_TRANCHE CLASS \"NB\" could not be defined for class with NO_BUILD_TRANCHE"},
    });
}

TEST(PseudoClass, NotionalPseudoBlockHasATinyOriginalBalance)
{
    PseudoDeal t;
    two_tranches(t);
    CLASS *cp = t.add_class("C1", {1});
    ASSERT_EQ(t.define("DEFINE PSEUDO_TRANCHE CLASS \"C1\" NOTIONAL"), 0) << t.msg();
    // Without NOTIONAL the previous test finds 0.0 in this field.
    EXPECT_DOUBLE_EQ(cp->class_pseudo_blkp->pb_origbal, 0.001);
}

TEST(ClassPseudoTranches, MadeOnceForClassesInATree)
{
    PseudoDeal t;
    two_tranches(t);
    CLASS *root = t.add_class("ROOT", {1, 2});
    CLASS *sub = t.add_class("SUB", {2}, root);
    // This bit is expected again in t_flags of the tranche made for SUB.
    sub->class_support_flags = 0x0004;
    sub->class_vblk_negated = (uint8_t *)norvasys_sizemalloc_exact(2, &t.cmop()->cmo_sys, nullptr);
    // Entry 0 of the vector goes with the first member, here block 2, which is then listed with
    // code -1 instead of 0.
    sub->class_vblk_negated[0] = 1;
    t.add_class("LONE", {1});      // a top class without subclasses: none
    CLASS *nb = t.add_class("NB", {1}, root);
    nb->class_no_build_tranche = 1;
    // SUB has its pseudo block, number 3, before the tranches are made, and so it heads SUB's
    // block list. ROOT has none and lists just its two members.
    ASSERT_EQ(t.define("DEFINE PSEUDO_TRANCHE CLASS \"SUB\""), 0) << t.msg();
    // The deal's current delay is what the new tranches receive in t_delay.
    t.cmop()->cmo_cur_delay = 24;

    ASSERT_EQ(t.d.deal.trapped([&] { make_class_pseudo_tranches(t.cmop()); }), 0) << t.msg();
    EXPECT_EQ(t.tranche("LONE"), nullptr);
    EXPECT_EQ(t.tranche("NB"), nullptr);
    TRANCHE *rp = t.tranche("ROOT");
    TRANCHE *sp = t.tranche("SUB");
    ASSERT_NE(rp, nullptr);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(rp->t_kind, TRANCHE_KIND_CLASS_PSEUDO);
    EXPECT_EQ(sp->t_classno, sub->class_no);
    EXPECT_EQ(sp->t_flags & 0x0004, 0x0004);
    // SUB: its pseudo block (3) first, then its member 2 with the negated code.
    std::vector<std::pair<int, int>> entries;
    for (BLOCK_REF *ep = sp->t_block_list; ep; ep = ep->trblk_next) entries.push_back({ep->trblk_blockno, ep->trblk_code});
    EXPECT_EQ(entries, (std::vector<std::pair<int, int>>{{3, 0}, {2, -1}}));
    EXPECT_EQ(t.block(3)->pb_trp, sp);
    EXPECT_EQ(rp->t_nblocks, 2);
    EXPECT_EQ(rp->t_decl_state, TRANCHE_DECL_PSEUDO);
    EXPECT_EQ(rp->t_delay, 24);
    EXPECT_EQ(rp->t_reported[TREP_INTPMT], 8888888.0);

    // A second call must find the tranches already made and add none, so the count is taken before
    // it and compared after.
    const int ntranches = t.cmop()->cmo_ntranches;
    make_class_pseudo_tranches(t.cmop());
    EXPECT_EQ(t.cmop()->cmo_ntranches, ntranches);
    // The destructor frees a class's block vector but not this one, so the test releases it and
    // clears the pointer.
    norvasys_free(sub->class_vblk_negated, 0, &t.cmop()->cmo_sys, nullptr);
    sub->class_vblk_negated = nullptr;
}

TEST(ClassPseudoTranches, AfterTheTrancheVectorTheClassIsSkipped)
{
    // At level 1 the call raises an error, and still no tranche is made for ROOT.
    PseudoDeal t(1);
    two_tranches(t);
    CLASS *root = t.add_class("ROOT", {1});
    t.add_class("SUB", {2}, root);
    // One empty slot is enough, since a vector that is not null marks the tranche section as
    // begun. It lives on the stack, so the deal's pointer is set back to null before the deal is
    // released.
    TRANCHE *dummy[1] = {nullptr};
    t.cmop()->cmo_vtranches = dummy;
    EXPECT_NE(t.d.deal.trapped([&] { make_class_pseudo_tranches(t.cmop()); }), 0);
    EXPECT_EQ(t.msg(), "CROSSOVER statement is required before TRANCHE CUSIP Section");
    t.cmop()->cmo_vtranches = nullptr;
    EXPECT_EQ(t.tranche("ROOT"), nullptr);
}

TEST(PseudoCollat, NeedsABlockAndASecondReplacesTheFirst)
{
    PseudoDeal t;
    GROUP *gp = cm_setup_group(t.cmop(), 1);
    // The group exists at this point but the deal has no block yet, and there is no clock to take.
    EXPECT_NE(t.define("DEFINE PSEUDO_TRANCHE COLLAT GROUP 1"), 0);
    EXPECT_EQ(t.msg(), "PSEUDO_TRANCHE COLLAT can only be defined after first real tranche declaration");
    two_tranches(t);
    ASSERT_EQ(t.define("DEFINE PSEUDO_TRANCHE COLLAT GROUP 1 DELAY 24"), 0) << t.msg();
    BLOCK *first = gp->group_collat_pseudo_blkp;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->pb_is_collat_pseudo, 1);
    EXPECT_EQ(first->pb_delay_days, 24);
    // DELAY comes from the record, while the frequency and the next date come from block 1.
    EXPECT_EQ(first->pb_freq_mos, 3);
    EXPECT_EQ(first->pb_stage.stage_next_date, 20240125);
    EXPECT_EQ(t.cmop()->cmo_nblocks, 2); // not in the deal's block list
    ASSERT_EQ(t.define("DEFINE PSEUDO_TRANCHE COLLAT GROUP 1 DELAY 5"), 0) << t.msg();
    // At level 0 the second record is accepted. The block is fetched through the group again,
    // because the pointer taken earlier need not be the group's current block any more.
    EXPECT_EQ(gp->group_collat_pseudo_blkp->pb_delay_days, 5);
}

TEST(PseudoCollat, SecondDefinitionIsReportedFromLevelOne)
{
    PseudoDeal t(1);
    // Without a GROUP keyword the record goes to group 0, which therefore has to be set up first.
    cm_setup_group(t.cmop(), 0);
    two_tranches(t);
    ASSERT_EQ(t.define("DEFINE PSEUDO_TRANCHE COLLAT"), 0) << t.msg();
    EXPECT_NE(t.define("DEFINE PSEUDO_TRANCHE COLLAT"), 0);
    EXPECT_EQ(t.msg(), "PSEUDO_TRANCHE COLLAT already defined for group 0");
}

TEST(PseudoHedgeNet, WritesTheNetBlockOrDropsTheKeywords)
{
    PseudoDeal t;
    two_tranches(t);
    HEDGE *hp = cm_add_new_hedge(t.cmop(), "H1");
    ASSERT_EQ(t.define("DEFINE PSEUDO_TRANCHE HEDGE_NET \"H1\" DELAY 7"), 0) << t.msg();
    EXPECT_EQ(t.cmop()->cmo_nblocks, 2);
    // The new hedge has no block to write to yet: the record is accepted, DELAY 7 is read and
    // dropped, and neither a block is added nor block 2 changed.
    EXPECT_EQ(t.block(2)->pb_delay_days, 0);
    // With the reference at -2 the same record reaches block 2, and its delay becomes 7.
    hp->hedge_pseudo_ref = -2;
    ASSERT_EQ(t.define("DEFINE PSEUDO_TRANCHE HEDGE_NET \"H1\" DELAY 7"), 0) << t.msg();
    EXPECT_EQ(t.block(2)->pb_delay_days, 7);
    EXPECT_NE(t.define("DEFINE PSEUDO_TRANCHE HEDGE_NET \"H9\""), 0);
    EXPECT_EQ(t.msg(), "hedge \"H9\" not defined yet");
}

TEST(ExpenseBlock, TakesTheTiedTranchesClockWithoutDelay)
{
    PseudoDeal t;
    two_tranches(t);
    EXPENSE *ep = t.expense("FEE");
    // The number ties the expense to T1. Its quarterly clock and next date are taken over, but
    // T1's delay of 30 is not: the new block has 0.
    ep->exp_trancheno = 1;
    ep->exp_groupno = 2;
    BLOCK *blkp = nullptr;
    ASSERT_EQ(t.d.deal.trapped([&] { blkp = cm_build_expense_blkp(t.cmop(), ep); }), 0) << t.msg();
    EXPECT_EQ(ep->exp_blkp, blkp);
    EXPECT_EQ(blkp->pb_blockno, 3);
    EXPECT_EQ(t.block(3), blkp);
    EXPECT_EQ(blkp->pb_freq_mos, 3);
    EXPECT_EQ(blkp->pb_delay_days, 0);
    EXPECT_EQ(blkp->pb_stage.stage_next_date, 20240125);
    // The group comes from the expense and not from the tied tranche.
    EXPECT_EQ(blkp->pb_groupno, 2);
    EXPECT_EQ(blkp->pb_tranche_kind, TRANCHE_KIND_EXPENSE);
}

TEST(ExpenseBlock, WithoutTrancheOnAPayRuleClock)
{
    PseudoDeal t;
    two_tranches(t);
    // The expense has no tranche here, so the clock comes from the pay rules. The two frequencies
    // differ on purpose of the check: the deal's 6 goes to the stage and the largest, 12, to the
    // block.
    t.cmop()->cmo_abs_clock_built = 1;
    t.cmop()->cmo_deal_payrule_freq = 6;
    t.cmop()->cmo_max_payrule_freq = 12;
    EXPENSE *ep = t.expense("FEE");
    ASSERT_EQ(t.d.deal.trapped([&] { cm_build_expense_blkp(t.cmop(), ep); }), 0) << t.msg();
    BLOCK *blkp = ep->exp_blkp;
    EXPECT_EQ(blkp->pb_pay_at_payrule_dates, 1);
    EXPECT_EQ(blkp->pb_irregular_stages, 1);
    EXPECT_EQ(blkp->pb_freq_mos, 12);
    EXPECT_EQ(blkp->pb_stage.stage_freq_mos, 6);
}

TEST(ExpenseTranche, MadeWithItsBlockOrRefusedOnANameClash)
{
    PseudoDeal t;
    two_tranches(t);
    EXPENSE *ep = t.expense("FEE");
    // The amount becomes both the original and the current balance of the tranche.
    ep->exp_amount = 250.0;
    TRANCHE *trp = nullptr;
    ASSERT_EQ(t.d.deal.trapped([&] { trp = cm_make_expense_tranche(t.cmop(), ep); }), 0) << t.msg();
    ASSERT_NE(trp, nullptr);
    EXPECT_EQ(trp->t_kind, TRANCHE_KIND_EXPENSE);
    EXPECT_EQ(trp->t_expensep, ep);
    EXPECT_EQ(trp->t_origbal, 250.0);
    EXPECT_EQ(trp->t_balance, 250.0);
    EXPECT_EQ(trp->t_nblocks, 1);
    ASSERT_NE(ep->exp_blkp, nullptr);
    EXPECT_EQ(trp->t_block_list->trblk_blockno, ep->exp_blkp->pb_blockno);
    EXPECT_EQ(ep->exp_blkp->pb_trp, trp);
    // Positions in a tranche's block list count from 1.
    EXPECT_EQ(ep->exp_blkp->pb_tr_blockidx, 1);
    // The deal keeps no history periods yet: one history record.
    EXPECT_EQ(trp->t_n_hist_pmts, 1);
    EXPECT_NE(trp->t_hist_pmts, nullptr);

    EXPENSE *nb = t.expense("NB");
    // With this flag the function returns null without raising an error, and it builds no block
    // either.
    nb->exp_no_build_tranche = 1;
    EXPECT_EQ(cm_make_expense_tranche(t.cmop(), nb), nullptr);
    EXPECT_EQ(nb->exp_blkp, nullptr);

    struct Row {
        const char *name, *message;
    } rows[] = {
        {"T1", "Expense name \"T1\" conflict with a tranche name"},
        {"FEE", "Expense name \"FEE\" conflict with a pseudo tranche name"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // T1 has no expense yet, so one is made under the tranche's name. FEE is found, and it
        // clashes with the tranche made for it above: the function refuses a second call for the
        // same expense.
        EXPENSE *xp = (EXPENSE *)cm_name_expp(t.cmop(), r.name, 0);
        if (!xp) xp = t.expense(r.name);
        EXPECT_NE(t.d.deal.trapped([&] { cm_make_expense_tranche(t.cmop(), xp); }), 0);
        EXPECT_EQ(t.msg(), r.message);
    }
}

TEST(PseudoExpense, BuildsTheBlockAndReadsItsKeywords)
{
    PseudoDeal t;
    two_tranches(t);
    EXPENSE *ep = t.expense("FEE");
    t.expense("NAMED", false);
    t.expense("NB")->exp_no_build_tranche = 1;
    ASSERT_EQ(t.define("DEFINE PSEUDO_TRANCHE EXPENSE \"FEE\" DELAY 30"), 0) << t.msg();
    ASSERT_NE(ep->exp_blkp, nullptr);
    EXPECT_EQ(ep->exp_blkp->pb_delay_days, 30);
    // The class test gets the same 4 from a quarterly clock with a delay of 30, so the lag takes
    // in the DELAY read from the record.
    EXPECT_EQ(ep->exp_blkp->pb_lag_months, 4);
    t.expect_define_errors({
        {"DEFINE PSEUDO_TRANCHE EXPENSE \"NOPE\"", "expense \"NOPE\" not defined yet"},
        {"DEFINE PSEUDO_TRANCHE EXPENSE \"NAMED\"", "expense \"NAMED\" not declared yet"},
        {"DEFINE PSEUDO_TRANCHE EXPENSE \"NB\"",
         "PSEUDO_TRANCHE EXPENSE \"NB\" could not be defined for expense with NO_BUILD_TRANCHE"},
    });
}

TEST(UseOfExpense, BuildsTheBlockOnFirstUse)
{
    PseudoDeal t;
    two_tranches(t);
    EXPENSE *ep = t.expense("FEE");
    BLOCK_REF entry{};
    // Both shares start at 1 so that the effect of PO is visible: it clears the interest share and
    // leaves the principal share.
    entry.trblk_prin_share = entry.trblk_int_share = 1.0;
    t.d.deal.set_record("PO OF EXPENSE \"FEE\"");
    ASSERT_EQ(t.d.deal.trapped([&] { pars_blk_use(t.cmop(), &entry, 1); }), 0) << t.msg();
    ASSERT_NE(ep->exp_blkp, nullptr);
    EXPECT_EQ(entry.trblk_blockno, ep->exp_blkp->pb_blockno);
    EXPECT_EQ(entry.trblk_int_share, 0.0);
    EXPECT_EQ(entry.trblk_prin_share, 1.0);
    EXPECT_EQ(t.cmop()->cmo_needs_unmodified_coupon, 1);
    // The expense has its block now, so the second use must refer to that one and leave the deal's
    // count unchanged.
    const int nblocks = t.cmop()->cmo_nblocks;
    t.d.deal.set_record("ALL OF EXPENSE \"FEE\"");
    ASSERT_EQ(t.d.deal.trapped([&] { pars_blk_use(t.cmop(), &entry, 1); }), 0) << t.msg();
    EXPECT_EQ(t.cmop()->cmo_nblocks, nblocks);
    t.d.deal.set_record("ALL OF EXPENSE \"NOPE\"");
    EXPECT_NE(t.d.deal.trapped([&] { pars_blk_use(t.cmop(), &entry, 1); }), 0);
    EXPECT_EQ(t.msg(), "EXPENSE \"NOPE\" not defined yet");
}

TEST(BlockXrs, BandsAttachedNowLaterOrRefused)
{
    PseudoDeal t;
    two_tranches(t);
    GROUP *g1 = t.group_with_bands(1, 3);
    GROUP *g2 = t.group_with_bands(2, 1);
    BLOCK *b1 = t.block(1);
    ASSERT_EQ(t.blk_keys(b1, "GROUP 1 XRS 2"), 0) << t.msg();
    // For a single band the type holds the band's number, 2, while the list points to it at index
    // 1.
    EXPECT_EQ(b1->pb_xrs_type, 2);
    ASSERT_EQ(b1->pb_n_xrsp, 1);
    EXPECT_EQ(b1->pb_xrsp_list[0], g1->group_v_xrsp[1]);

    BLOCK *b2 = t.block(2);
    ASSERT_EQ(t.blk_keys(b2, "XRS ( XRS 1 OF GROUP 1 & XRS 1 OF GROUP 2 )"), 0) << t.msg();
    // With several bands no single number fits, so the type is a code of its own and the list
    // keeps the bands in the order written.
    EXPECT_EQ(b2->pb_xrs_type, XRS_TYPE_SEVERAL);
    ASSERT_EQ(b2->pb_n_xrsp, 2);
    EXPECT_EQ(b2->pb_xrsp_list[1], g2->group_v_xrsp[0]);

    // Group 3 has no bands yet: the band waits for the late attachment.
    GROUP *g3 = cm_setup_group(t.cmop(), 3);
    ASSERT_EQ(t.define("DEFINE TRANCHE \"T3\""), 0) << t.msg();
    BLOCK *b3 = t.block(3);
    ASSERT_EQ(t.blk_keys(b3, "GROUP 3 XRS 2"), 0) << t.msg();
    // A band number with an empty list is the waiting state that the late attachment looks for.
    EXPECT_EQ(b3->pb_xrs_type, 2);
    EXPECT_EQ(b3->pb_n_xrsp, 0);
    g3->group_v_xrsp = (XRS **)norvasys_sizemalloc_exact(sizeof(XRS *) * 3, &t.cmop()->cmo_sys, nullptr);
    // These bands are given no number of their own; the late attachment finds band 2 by its
    // position, index 1.
    for (int i = 0; i < 2; i++) g3->group_v_xrsp[i] = (XRS *)norvasys_sizemalloc_exact(sizeof(XRS), &t.cmop()->cmo_sys, nullptr);
    g3->group_n_xrs = 2;
    ASSERT_EQ(t.d.deal.trapped([&] { cm_setup_delayed_blk_vxrsp(t.cmop()); }), 0) << t.msg();
    ASSERT_EQ(b3->pb_n_xrsp, 1);
    EXPECT_EQ(b3->pb_xrsp_list[0], g3->group_v_xrsp[1]);
    EXPECT_EQ(b1->pb_n_xrsp, 1); // blocks with bands are passed over

    // A strip type above 127 is not a band to attach.
    ASSERT_EQ(t.define("DEFINE TRANCHE \"T4\""), 0) << t.msg();
    t.block(4)->pb_xrs_type = XRS_TYPE_IO_STRIP;
    ASSERT_EQ(t.d.deal.trapped([&] { cm_setup_delayed_blk_vxrsp(t.cmop()); }), 0) << t.msg();
    EXPECT_EQ(t.block(4)->pb_n_xrsp, 0);

    struct Row {
        const char *keys, *message;
    } rows[] = {
        {"GROUP 1 XRS 0", "XRS 0 for group 1 does not exist"},
        {"GROUP 1 XRS 4", "XRS 4 for group 1 does not exist"},
    };
    // Group 1 has bands 1 to 3, so 0 and 4 are the nearest numbers outside the range on either
    // side.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.keys);
        EXPECT_NE(t.blk_keys(t.block(4), r.keys), 0);
        EXPECT_EQ(t.msg(), r.message);
    }
    // A block whose group number names no group.
    t.block(4)->pb_groupno = 9;
    // The group number was written straight into the block, so it is the XRS keyword that meets
    // the unknown group.
    EXPECT_NE(t.blk_keys(t.block(4), "XRS 1"), 0);
    EXPECT_EQ(t.msg(), "can't find GROUP# 9 ");
}

TEST(BlockXrs, CombinedGroupsStripThroughTheirConstituents)
{
    PseudoDeal t;
    two_tranches(t);
    GROUP *g1 = t.group_with_bands(1, 2);
    GROUP *g2 = t.group_with_bands(2, 2);
    GROUP *g5 = cm_setup_group(t.cmop(), 5);
    ASSERT_EQ(t.d.deal.trapped([&] {
        // Group 5 has no bands of its own. XRS 1 of it becomes band 1 of each constituent, in the
        // order in which they are added here.
        cm_add_subgroup(t.cmop(), g5, g1);
        cm_add_subgroup(t.cmop(), g5, g2);
    }),
              0);
    BLOCK *b1 = t.block(1);
    ASSERT_EQ(t.blk_keys(b1, "XRS ( XRS 1 OF GROUP 5 )"), 0) << t.msg();
    ASSERT_EQ(b1->pb_n_xrsp, 2);
    EXPECT_EQ(b1->pb_xrsp_list[0], g1->group_v_xrsp[0]);
    EXPECT_EQ(b1->pb_xrsp_list[1], g2->group_v_xrsp[0]);
    // One band was written but two were attached, so the type is the code for several and not 1.
    EXPECT_EQ(b1->pb_xrs_type, XRS_TYPE_SEVERAL);
}

TEST(OrigNotionalBals, DealNotionalAndShares)
{
    PseudoDeal t;
    // The [2] gives IO two blocks, numbers 1 and 2, and P gets block 3.
    ASSERT_EQ(t.define("DEFINE TRANCHE \"IO\"[2], \"P\""), 0) << t.msg();
    CMO *c = t.cmop();
    c->cmo_collat_bal = 1000.0;
    TRANCHE *io = t.tranche("IO");
    // Block 1: NOTIONAL DEAL without balance of its own: the collateral.
    t.block(1)->pb_notional_kind = 1;
    // Block 2: a notional balance of 400 taken at half.
    t.block(2)->pb_notional_kind = 2;
    t.block(2)->pb_balance = 400.0; // the period's accrual balance is taken from it
    io->t_block_list->trblk_prin_share = 0.0; // an IO entry counts whole
    io->t_block_list->trblk_next->trblk_prin_share = 0.5;
    // P: not notional, notional-balance basis: it counts nothing.
    TRANCHE *p = t.tranche("P");
    // P has a real balance, so the zero expected below comes from the rule and not from an empty
    // block.
    t.block(3)->pb_origbal = 500.0;
    t.block(3)->pb_balance = 500.0;
    p->t_py_basis = PY_BASIS_NOTIONAL_BAL;
    ASSERT_EQ(t.d.deal.trapped([&] { cm_calc_tranche_orig_notional_bals(c); }), 0) << t.msg();
    EXPECT_EQ(c->cmo_orig_collat_bal, 1000.0);
    EXPECT_DOUBLE_EQ(t.block(1)->pb_orig_notional_bal, 1000.0);
    // The block keeps the full 400; the half share is applied just in the tranche's sum, 1000 +
    // 0.5 * 400 = 1200.
    EXPECT_DOUBLE_EQ(t.block(2)->pb_orig_notional_bal, 400.0);
    EXPECT_DOUBLE_EQ(io->t_orig_notional_bal, 1000.0 + 0.5 * 400.0);
    EXPECT_DOUBLE_EQ(p->t_orig_notional_bal, 0.0);
}

TEST(IndexDependencies, EachIndexOnceWithItsFirstSubname)
{
    PseudoDeal t;
    ASSERT_EQ(t.define("DEFINE TRANCHE \"A1\""), 0) << t.msg();
    TRANCHE *trp = t.tranche("A1");
    CMO *c = t.cmop();
    // The deal knows indexes 0 to 13; index 13 stands in for index 12 (its proxy).
    std::vector<INDEX_INFO> info(14);
    INDEX_PROXY proxy{};
    proxy.proxy_indexno = 13;
    info[12].cmi_proxyp = &proxy;
    // The table and the proxy belong to this test, so the deal's own pointer and count are saved
    // and put back at the end, before the deal is released.
    INDEX_INFO *saved = c->cmo_v_index_info;
    const int saved_n = c->cmo_n_index_info;
    c->cmo_v_index_info = info.data();
    c->cmo_n_index_info = 14;
    // The numbers pushed are 10, 11, 12 and then the same again. Index 11 comes first with X and
    // later with IAC, and the first subname stays. Index 12 also brings in its proxy 13, which
    // makes four entries.
    for (int i = 0; i < 6; i++) cmo_push_index_dependency(c, trp, 10 + i % 3, i == 1 ? "X" : "IAC");
    ASSERT_EQ(trp->t_n_index_deps, 4);
    EXPECT_EQ(std::vector<int>(trp->t_index_deps, trp->t_index_deps + 4), (std::vector<int>{10, 11, 12, 13}));
    EXPECT_STREQ(trp->t_index_dep_subnames[0], "IAC");
    EXPECT_STREQ(trp->t_index_dep_subnames[1], "X");
    // A number the deal does not know is not recorded; at checking level 1
    // or more it is an internal error.
    cmo_push_index_dependency(c, trp, 40, nullptr);
    EXPECT_EQ(trp->t_n_index_deps, 4);
    // The level is raised just now, so that the call with 40 above could pass silently; -3 then
    // tries the other side of the range.
    cm_cmoerrp(c)->cmoerr_errchk_level = CM_ERRLEVEL_SERIOUS;
    EXPECT_NE(t.trapped([&] { cmo_push_index_dependency(c, trp, -3, nullptr); }), 0);
    EXPECT_NE(t.msg().find("Internal error: For deal"), std::string::npos) << t.msg();
    EXPECT_NE(t.msg().find("tranche A1 push_index_dependency= -3"), std::string::npos) << t.msg();
    EXPECT_EQ(trp->t_n_index_deps, 4);
    c->cmo_v_index_info = saved;
    c->cmo_n_index_info = saved_n;
}

} // namespace
