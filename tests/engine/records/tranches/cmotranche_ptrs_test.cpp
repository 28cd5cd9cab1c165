// The pass that finishes tranches and blocks after the tranche part of a
// file: the real-tranche chain, block marks and notional types, the
// no-principal flags, the OC checks and default price-yield basis, the
// share totals, cleanup tolerances and the use and allocation checks.
// Records are made in code; the original balances come from the balance
// double (tests/support/tranche_clock_double.cpp: the sum of the blocks' original
// balances times the principal shares).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/cmobts.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/load/cmorecords.h"
#include "support/deal_record.h"
#include "support/formula_deal.h"

namespace {

using testsupport::OneRecordDeal;

struct PtrsDeal {
    // The formula deal where a basis formula is parsed (the deal's symbol
    // lists); its own tranches are replaced by these.
    std::unique_ptr<testsupport::FormulaDeal> formula_holder; // released as what it is
    std::unique_ptr<OneRecordDeal> plain_holder;
    OneRecordDeal &deal;
    CMO *cmop;
    TRANCHE tr[5]{};
    BLOCK blk[5]{};
    BLOCK_REF ent[10]{};
    CLASS cls{};
    int n_ent = 0;

    // Tranches R (0) and 1 .. ntr; blocks 1 .. nblk of balance 1,000, each
    // owned by no tranche yet.
    PtrsDeal(int ntr, int nblk, bool formulas = false)
        : formula_holder(formulas ? std::make_unique<testsupport::FormulaDeal>() : nullptr),
          plain_holder(formulas ? nullptr : std::make_unique<OneRecordDeal>("", 0)),
          deal(formulas ? *formula_holder : *plain_holder), cmop(deal.cmop)
    {
        cmop->cmo_resid_declared = 1;
        strcpy(tr[0].t_name, "R");
        for (int i = 0; i <= ntr; i++) {
            tr[i].t_trancheno = (int16_t)i;
            tr[i].t_next = i < ntr ? &tr[i + 1] : nullptr;
            tr[i].t_decl_state = TRANCHE_DECL_RECORD;
            if (i) snprintf(tr[i].t_name, sizeof tr[i].t_name, "T%d", i);
        }
        cmop->cmo_first_trp = &tr[0];
        cmop->cmo_ntranches = ntr;
        for (int i = 0; i < nblk; i++) {
            blk[i].pb_blockno = i + 1;
            blk[i].pb_next = i + 1 < nblk ? &blk[i + 1] : nullptr;
            blk[i].pb_origbal = 1000;
            blk[i].pb_factor = 1;
            blk[i].pb_groupno = -1;
        }
        cmop->cmo_first_blkp = nblk ? &blk[0] : nullptr;
        cmop->cmo_nblocks = nblk;
        cmop->cmo_tolerance_default[0] = 5e-08;
    }
    ~PtrsDeal()
    {
        for (TRANCHE &t : tr) {
            if (t.t_py_basis_exprp) free_expr_unlink(t.t_py_basis_exprp);
            t.t_py_basis_exprp = nullptr;
        }
        cmop->cmo_first_trp = nullptr;
        cmop->cmo_first_blkp = nullptr;
        cmop->cmo_first_classp = nullptr;
        cm_free_declared_tranches(cmop);
    }
    // Tranche t draws on block b with the shares.
    BLOCK_REF &use(int t, int b, double prin = 1.0, double interest = 1.0)
    {
        BLOCK_REF &e = ent[n_ent++];
        e.trblk_blockno = b, e.trblk_prin_share = prin, e.trblk_int_share = interest;
        BLOCK_REF **tailp = &tr[t].t_block_list;
        while (*tailp) tailp = &(*tailp)->trblk_next;
        *tailp = &e;
        return e;
    }
    int run() { return deal.trapped([&] { cm_bts_ptrs_create(cmop); }); }
};

TEST(BtsPtrs, RealTrancheChainRunsOneTwoThreeThenTheResidual)
{
    PtrsDeal d(3, 3);
    for (int t = 1; t <= 3; t++) d.use(t, t);
    d.use(0, 1, 0, 0); // the residual names a block without shares: referenced, adds nothing
    ASSERT_EQ(d.run(), 0) << d.deal.msg();
    EXPECT_EQ(d.cmop->cmo_first_real_trp, &d.tr[1]);
    EXPECT_EQ(d.tr[1].t_real_next, &d.tr[2]);
    EXPECT_EQ(d.tr[2].t_real_next, &d.tr[3]);
    EXPECT_EQ(d.tr[3].t_real_next, &d.tr[0]);
    EXPECT_EQ(d.tr[0].t_real_next, nullptr); // not set here
    EXPECT_EQ(d.cmop->cmo_vtranches[2], &d.tr[2]);
    EXPECT_EQ(d.cmop->cmo_vblocks[3], &d.blk[2]);
    EXPECT_EQ(d.cmop->cmo_months_per_step, 1);
    EXPECT_STREQ(d.tr[0].t_name, "R");
    EXPECT_EQ(d.tr[1].t_py_basis, PY_BASIS_PRINC_BAL); // no type text
}

TEST(BtsPtrs, SharesOfABlockMustAddUpToTheWhole)
{
    struct Case {
        double p1, i1, p2, i2;
        const char *msg; // "" passes
    } cases[] = {
        {0.6, 0.6, 0.4, 0.4, ""},
        {0.6, 0.5, 0.5, 0.5,
         "Bad allocation of blocks to tranches. Total Principal distributed from Block 1 = 110.0 %"},
        {0.6, 0.6, 0.4, 0.3,
         "Bad allocation of blocks to tranches. Total Interest distributed from Block 1 = 90.0 %"},
        {0.5, 0.5, 0.495, 0.5, ""}, // 99.5 %: inside the band
    };
    for (const Case &c : cases) {
        PtrsDeal d(2, 1);
        d.use(1, 1, c.p1, c.i1);
        d.use(2, 1, c.p2, c.i2);
        const int r = d.run();
        if (!*c.msg) {
            EXPECT_EQ(r, 0) << d.deal.msg();
        } else {
            EXPECT_NE(r, 0);
            EXPECT_EQ(d.deal.msg().rfind(c.msg, 0), 0u) << d.deal.msg();
        }
    }
}

TEST(BtsPtrs, PseudoTranchesMarkBlocksButAddNoShares)
{
    PtrsDeal d(2, 1);
    d.use(1, 1);
    d.tr[2].t_decl_state = TRANCHE_DECL_PSEUDO; // a class pseudo tranche listing the same block
    d.use(2, 1);
    ASSERT_EQ(d.run(), 0) << d.deal.msg();
    EXPECT_FLOAT_EQ(d.blk[0].pb_prin_share_total, 1.0f);
    EXPECT_EQ(d.blk[0].pb_referenced, 1);
    EXPECT_EQ(d.blk[0].pb_counts_for_support, 1);
}

TEST(BtsPtrs, UnreferencedBlockStopsTheLoadUnlessThereAreNoPayRules)
{
    PtrsDeal d(1, 2);
    d.use(1, 1);
    ASSERT_NE(d.run(), 0);
    EXPECT_EQ(d.deal.msg().rfind("Block 2 never referenced by any tranche ", 0), 0u) << d.deal.msg();

    PtrsDeal info(1, 2);
    info.use(1, 1);
    info.cmop->cmo_no_payrules = 1;
    info.cmop->cmo_trading_accuracy_not_required = 1;
    info.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
    ASSERT_EQ(info.run(), 0) << info.deal.msg();
    EXPECT_EQ(info.cmop->cmo_not_at_trading_accuracy, 1);
    EXPECT_EQ(info.blk[0].pb_cleanup_tolerance, 0.0); // the pass stopped before the blocks

    PtrsDeal strict(1, 1);
    strict.use(1, 1);
    strict.cmop->cmo_no_payrules = 1;
    ASSERT_NE(strict.run(), 0);
    EXPECT_NE(strict.deal.msg().find("No pay rules modeled; deal is for info purposes only."), std::string::npos)
        << strict.deal.msg();
}

TEST(BtsPtrs, CleanupToleranceIsTheToleranceTimesTheBalanceWithAFloor)
{
    // 1,000 x 0.000001 = 0.001, below the floor 0.0051; 1,000 x 0.001 = 1.0.
    struct Case {
        double tolerance;
        bool pass_thru, no_cleanup;
        double expected;
    } cases[] = {
        {0.000001, false, false, 0.0051},
        {0.001, false, false, 1.0},
        {0.001, true, false, 0.0},
        {0.001, false, true, 0.0},
    };
    for (const Case &c : cases) {
        PtrsDeal d(1, 1);
        d.use(1, 1);
        TOLERANCE record{};
        record.tol_value = c.tolerance; // a TOLERANCE CLEANUP record with a constant
        d.cmop->cmo_tolerance[TOL_CLEANUP] = &record;
        d.tr[1].t_pass_thru = c.pass_thru;
        d.blk[0].pb_no_cleanup = c.no_cleanup;
        ASSERT_EQ(d.run(), 0) << d.deal.msg();
        d.cmop->cmo_tolerance[TOL_CLEANUP] = nullptr; // the stack record is not the deal's to free
        EXPECT_DOUBLE_EQ(d.blk[0].pb_cleanup_tolerance, c.expected) << c.tolerance << c.pass_thru << c.no_cleanup;
    }
    // Without a record the deal's default applies: 5e-08 x 1e9 = 50.
    PtrsDeal d(1, 1);
    d.use(1, 1);
    d.blk[0].pb_origbal = 1e9;
    ASSERT_EQ(d.run(), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.blk[0].pb_cleanup_tolerance, 50.0);
}

TEST(BtsPtrs, NotionalTypesAndTheNoPrincipalFlags)
{
    PtrsDeal d(4, 4);
    d.blk[0].pb_notional_kind = 1;
    d.blk[2].pb_notional_kind = 1;
    d.blk[3].pb_coupon_bal_notional_kind = 1;
    d.use(1, 1), d.use(1, 2); // NOTIONAL and ordinary: partly
    d.use(2, 3);              // only NOTIONAL: wholly
    d.use(3, 4);                    // only a COUPON_BAL notional block: partly
    ASSERT_EQ(d.run(), 0) << d.deal.msg();
    EXPECT_EQ(d.tr[1].t_notional_type, TRANCHE_NOTIONAL_PART);
    EXPECT_EQ(d.tr[2].t_notional_type, TRANCHE_NOTIONAL_ALL);
    EXPECT_EQ(d.tr[3].t_notional_type, TRANCHE_NOTIONAL_PART);
    EXPECT_EQ(d.tr[4].t_notional_type, TRANCHE_NOTIONAL_UNKNOWN); // no blocks
    EXPECT_EQ(d.tr[4].t_no_principal, 1);
    EXPECT_EQ(d.tr[1].t_no_principal, 0);
    EXPECT_EQ(d.cmop->cmo_no_principal_tranche, 0);
}

TEST(BtsPtrs, NoPrincipalFlagsWithOutsideBlocksAndTinyBalances)
{
    // Every tranche notional: both flags stay set (a wholly notional
    // tranche is no principal tranche, whatever its shares).
    PtrsDeal all(1, 1);
    all.blk[0].pb_notional_kind = 1;
    all.use(1, 1);
    ASSERT_EQ(all.run(), 0) << all.deal.msg();
    EXPECT_EQ(all.cmop->cmo_no_principal_tranche, 1);
    EXPECT_EQ(all.cmop->cmo_no_inside_principal_tranche, 1);

    // The only principal tranche lies outside the deal.
    PtrsDeal outside(1, 1);
    outside.blk[0].pb_outside_of_deal = 1;
    outside.use(1, 1);
    ASSERT_EQ(outside.run(), 0) << outside.deal.msg();
    EXPECT_EQ(outside.cmop->cmo_no_principal_tranche, 0);
    EXPECT_EQ(outside.cmop->cmo_no_inside_principal_tranche, 1);
    EXPECT_EQ(outside.tr[1].t_has_outside_block, 1);
    EXPECT_EQ(outside.tr[1].t_flags & 3, 3);

    // Original balance 0.0004 is no principal.
    PtrsDeal tiny(1, 1);
    tiny.blk[0].pb_origbal = 0.0004;
    tiny.use(1, 1);
    ASSERT_EQ(tiny.run(), 0) << tiny.deal.msg();
    EXPECT_EQ(tiny.cmop->cmo_no_principal_tranche, 1);
}

TEST(BtsPtrs, ClassPseudoBlockLeavesTheNotionalTypeUnknown)
{
    PtrsDeal d(2, 2);
    d.use(1, 1);
    d.cls.class_no = 1;
    d.cls.class_pseudo_blkp = &d.blk[1];
    d.cmop->cmo_first_classp = &d.cls;
    d.cmop->cmo_nclasses = 1;
    d.tr[2].t_classno = 1;
    d.tr[2].t_decl_state = TRANCHE_DECL_PSEUDO;
    d.use(2, 2);
    ASSERT_EQ(d.run(), 0) << d.deal.msg();
    EXPECT_EQ(d.tr[2].t_notional_type, TRANCHE_NOTIONAL_UNKNOWN);
    EXPECT_EQ(d.tr[2].t_no_principal, 1);
    EXPECT_EQ(d.blk[1].pb_referenced, 1);

    PtrsDeal bad(1, 1);
    bad.use(1, 1);
    bad.tr[1].t_classno = 3;
    ASSERT_NE(bad.run(), 0);
    EXPECT_EQ(bad.deal.msg().rfind("Bad class# 3 ", 0), 0u) << bad.deal.msg();
}

TEST(BtsPtrs, DefaultPriceYieldBasisByType)
{
    char oc[] = "OC", wac[] = "WAC_IO";
    PtrsDeal d(4, 5);
    d.blk[0].pb_notional_kind = 1;
    d.tr[1].t_type = oc, d.tr[1].t_special = 1; // OC with a notional block: NOTIONAL_BAL
    d.use(1, 1);
    d.tr[2].t_type = wac, d.tr[2].t_wac_io = 1; // WAC_IO partly notional: NOTIONAL_BAL
    d.blk[1].pb_notional_kind = 1;
    d.use(2, 2), d.use(2, 3);
    d.tr[3].t_type = wac, d.tr[3].t_wac_io = 1; // wholly notional: PRINC_BAL
    d.blk[3].pb_notional_kind = 1;
    d.use(3, 4);
    d.tr[4].t_type = oc, d.tr[4].t_special = 1, d.tr[4].t_py_basis = PY_BASIS_TRANCHE_BAL; // explicit: kept
    d.use(4, 5);
    d.deal.set_vintage(testsupport::kOldDeal); // no OC checks
    ASSERT_EQ(d.run(), 0) << d.deal.msg();
    d.tr[1].t_type = d.tr[2].t_type = d.tr[3].t_type = d.tr[4].t_type = nullptr;
    EXPECT_EQ(d.tr[1].t_py_basis, PY_BASIS_NOTIONAL_BAL);
    EXPECT_EQ(d.tr[2].t_py_basis, PY_BASIS_NOTIONAL_BAL);
    EXPECT_EQ(d.tr[3].t_py_basis, PY_BASIS_PRINC_BAL);
    EXPECT_EQ(d.tr[4].t_py_basis, PY_BASIS_TRANCHE_BAL);
    EXPECT_EQ(d.cmop->cmo_has_notional_py_basis, 1);
}

TEST(BtsPtrs, OcTrancheOnOneGroupGetsTheGroupBalanceFormula)
{
    char oc[] = "FLT_OC";
    PtrsDeal d(1, 2, true);
    d.blk[0].pb_groupno = d.blk[1].pb_groupno = 2;
    d.tr[1].t_type = oc, d.tr[1].t_special = 1;
    d.deal.set_vintage(testsupport::kOldDeal);
    d.use(1, 1), d.use(1, 2);
    const int r = d.run();
    d.tr[1].t_type = nullptr;
    ASSERT_EQ(r, 0) << d.deal.msg();
    EXPECT_EQ(d.tr[1].t_py_basis, PY_BASIS_FORMULA);
    EXPECT_EQ(d.tr[1].t_py_basis_given, PY_BASIS_GROUP_BAL);
    EXPECT_EQ(d.tr[1].t_py_basis_ref, 2);
    EXPECT_NE(d.tr[1].t_py_basis_exprp, nullptr);
}

TEST(BtsPtrs, OcTrancheOnSeveralGroupsNeedsAnExplicitBasis)
{
    char oc[] = "OC";
    PtrsDeal d(1, 2, true);
    d.deal.set_level(10);
    d.deal.set_vintage(testsupport::kOldDeal);
    d.blk[0].pb_groupno = 1, d.blk[1].pb_groupno = 2;
    d.tr[1].t_type = oc, d.tr[1].t_special = 1;
    d.use(1, 1), d.use(1, 2);
    d.deal.collect();
    const int r = d.run();
    d.tr[1].t_type = nullptr;
    ASSERT_EQ(r, 0) << d.deal.msg();
    ASSERT_EQ(d.deal.messages.size(), 1u);
    EXPECT_NE(d.deal.messages[0].find("\"OC\" tranche \"T1\" with blocks from different groups requires explicit "
                                      "PY_BASIS "),
              std::string::npos)
        << d.deal.messages[0];
    EXPECT_EQ(d.deal.levels[0], 10);
    EXPECT_EQ(d.tr[1].t_py_basis_ref, 0); // group 0 after the message
}

TEST(BtsPtrs, OcChecksFollowTheVintageCutOffs)
{
    // The wholly-notional check from control numbers dated 2007-02-02, the
    // PAID_DOWN_WHEN check from 2007-03-02; each the day before stays quiet.
    struct Case {
        const char *type;
        bool notional;
        int64_t created;
        const char *expected; // "" none
    } cases[] = {
        {"OC", true, 20070202, "has type \"OC\" and is purely notional"},
        {"OC", true, 20070201, ""},
        {"FLT_OC", false, 20070302, "has \"OC\" type but no PAID_DOWN_WHEN syntax"},
        {"FLT_OC", false, 20070301, ""},
        {"OC", false, 20070302, ""}, // "OC" alone is not "_OC" or "OC_"
    };
    for (const Case &c : cases) {
        std::string type = c.type;
        PtrsDeal d(1, 1);
        d.deal.set_level(12);
        d.deal.set_vintage({c.created, 20070115, false});
        d.tr[1].t_type = type.data(), d.tr[1].t_special = 1;
        d.tr[1].t_py_basis = PY_BASIS_PRINC_BAL;
        d.blk[0].pb_notional_kind = c.notional ? 1 : 0;
        d.use(1, 1);
        d.deal.collect();
        const int r = d.run();
        d.tr[1].t_type = nullptr;
        EXPECT_EQ(r, 0) << d.deal.msg();
        std::string all;
        for (const std::string &m : d.deal.messages) all += m + "\n";
        if (*c.expected) {
            EXPECT_NE(all.find(c.expected), std::string::npos) << c.type << c.created << all;
        } else {
            EXPECT_EQ(all.find("OC"), std::string::npos) << c.type << c.created << all;
        }
    }
}

TEST(BtsPtrs, NotionalFormulaBlocksOfATrancheAgreeOnTheEnd)
{
    PtrsDeal d(1, 2);
    d.deal.set_level(12);
    d.blk[0].pb_notional_kind = d.blk[1].pb_notional_kind = 5;
    d.blk[1].pb_notional_end_exprp = (EXPR)&d; // only a mark: never evaluated here
    d.use(1, 1), d.use(1, 2);
    d.deal.collect();
    const int r = d.run();
    d.blk[1].pb_notional_end_exprp = nullptr;
    ASSERT_EQ(r, 0) << d.deal.msg();
    ASSERT_EQ(d.deal.messages.size(), 1u);
    EXPECT_NE(d.deal.messages[0].find("tranche \"T1\" with NOTIONAL FORMULA BEGIN but without NOTIONAL FORMULA END"),
              std::string::npos)
        << d.deal.messages[0];
}

TEST(BtsPtrs, BadBlockNumberOfAnEntry)
{
    PtrsDeal d(1, 1);
    d.use(1, 1);
    d.use(1, 7);
    ASSERT_NE(d.run(), 0);
    EXPECT_EQ(d.deal.msg().rfind("Bad block# 7 ", 0), 0u) << d.deal.msg();

    // At a negative error-checking level the lookup is quiet: the entry is
    // passed over rather than read through a null block.
    PtrsDeal quiet(1, 1);
    quiet.deal.set_level(-1);
    quiet.use(1, 1);
    quiet.use(1, 7);
    ASSERT_EQ(quiet.run(), 0) << quiet.deal.msg();
    EXPECT_FLOAT_EQ(quiet.blk[0].pb_prin_share_total, 1.0f);
}

} // namespace
