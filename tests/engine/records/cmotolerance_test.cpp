// Tolerances: the loading defaults, the TOLERANCE record and the value of a
// tolerance given by a formula.
#include <gtest/gtest.h>

#include <string>

#include "engine/load/cmoinfo.h"
#include "engine/records/cmotolerance.h"
#include "engine/runtime/cmorelease.h"
#include "sys/commutil_mem.h"
#include "tests/support/deal_trap.h"
#include "support/formula_deal.h"

namespace {

using testsupport::FormulaDeal;

TEST(Tolerance, DefaultsOfTheDealSetUp)
{
    struct Row {
        int key;
        double value;
    } rows[] = {
        {TOL_CLEANUP, 5e-08},
        {TOL_WRITEDOWN_0LOSS, 0.05},
        {TOL_XRS_BAL, 0.01},
        {TOL_PREPAY_SPEED, 0},
        {TOL_INTEREST, 0.05},
        {TOL_NEGAM, 0},
        {TOL_SUB_SHARE, 1e-08},
        {TOL_ROOT_WATERFALL_CLEANUP, 500},
        {TOL_EXCHANGE, 10},
        {TOL_WATERFALL_CASH_ROUNDING, 0},
        {TOL_HEDGE_SWAPRATE, 1},
        {TOL_COMBINE_CLASS_BALANCE, 0.5},
        {TOL_GROUP_BALANCE_TARGET, 1},
        {TOL_TRANCHE_WRITEDOWN_0LOSS, 0},
        {TOL_ORIG_COLL_BAL, 5},
        {TOL_ORIG_COLL_AUW, 5},
        {TOL_ORIG_EXCESS_CAPACITY, 5},
        {TOL_COLLAT_WAC, 100},
    };
    // Ties the table to the number of keys, so adding a tolerance key without a row here stops the
    // build.
    static_assert(sizeof rows / sizeof rows[0] == TOL_N_KEYS);
    CMO *cmop = cmo_allocate_cmop();
    ASSERT_NE(cmop, nullptr);
    ASSERT_EQ(run_trapped(cmop,
                          [&] { cm_setup_cmop(nullptr, cmop, nullptr, 0, 0, nullptr, nullptr, "/a /b", "D", 3, 20240115); }),
              0);
    for (const Row &r : rows) {
        SCOPED_TRACE(tolerancekey_list[r.key]);
        EXPECT_DOUBLE_EQ(cm_deal_tolerance_val(cmop, r.key), r.value);
    }
    cm_free_pi_cmop(nullptr, &cmop);
}

struct TolDeal : FormulaDeal {
    TolDeal() : FormulaDeal("", 12)
    {
        cmop->cmo_no_optimize = 1;
        // The records in these tests are read on top of the defaults, so a key that no record
        // names still has its default value, such as 5e-08 for CLEANUP.
        cm_set_tolerance_defaults(cmop);
        // With messages collected, a report such as a duplicate key lets the read finish, so read
        // can return 0 while messages is not empty. Tests have to look at both.
        collect();
    }
    // The base class is destroyed after this body, so cmop and its tranche list are still there to
    // walk. The tolerances freed here come from TRANCHE_WRITEDOWN_0LOSS records.
    ~TolDeal()
    {
        for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
            cm_free_toleracep(cmop, &trp->t_tolerance_writedown_0loss);
    }
    int read(const std::string &text)
    {
        set_record(text);
        return trapped([&] { cm_pars_tolerance(cmop); });
    }
};

TEST(Tolerance, RecordOverridesOneKey)
{
    TolDeal d;
    ASSERT_EQ(d.read("COLLAT_WAC 2.5"), 0) << d.msg();
    EXPECT_DOUBLE_EQ(cm_deal_tolerance_val(d.cmop, TOL_COLLAT_WAC), 2.5);
    EXPECT_DOUBLE_EQ(cm_deal_tolerance_val(d.cmop, TOL_NEGAM), 0);       // untouched
    EXPECT_DOUBLE_EQ(cm_deal_tolerance_val(d.cmop, TOL_CLEANUP), 5e-08); // untouched
    EXPECT_TRUE(d.messages.empty());
    // A key word begins the text (the rest of the word is skipped); several
    // keys in one record; a bare number is CLEANUP.
    ASSERT_EQ(d.read("XRS_BALANCE 0.02 INTEREST 0.1 0.0001"), 0) << d.msg();
    EXPECT_DOUBLE_EQ(cm_deal_tolerance_val(d.cmop, TOL_XRS_BAL), 0.02);
    EXPECT_DOUBLE_EQ(cm_deal_tolerance_val(d.cmop, TOL_INTEREST), 0.1);
    // The 0.0001 follows INTEREST 0.1 with no key of its own, so it goes to CLEANUP and not to
    // INTEREST, which takes one number.
    EXPECT_DOUBLE_EQ(cm_deal_tolerance_val(d.cmop, TOL_CLEANUP), 0.0001);
    // A second COLLAT_WAC is reported at level 12 and replaces the first.
    ASSERT_EQ(d.read("COLLAT_WAC 3"), 0);
    // Nothing has cleared messages since the start of the test, so a count of 1 also shows that
    // the earlier three-value record reported nothing.
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], "For deal TESTDEAL duplicated TOLERANCE COLLAT_WAC");
    EXPECT_EQ(d.levels[0], CM_ERRLEVEL_EXTENDED);
    EXPECT_DOUBLE_EQ(cm_deal_tolerance_val(d.cmop, TOL_COLLAT_WAC), 3);
}

TEST(Tolerance, SuspiciousCleanupIsKept)
{
    TolDeal d;
    ASSERT_EQ(d.read("0.01"), 0);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], "CLEANUP tolerance 0.010000 looks suspicious");
    EXPECT_DOUBLE_EQ(cm_deal_tolerance_val(d.cmop, TOL_CLEANUP), 0.01);
}

TEST(Tolerance, FormulaTakesTheLargerValue)
{
    TolDeal d;
    ASSERT_EQ(d.read("WRITEDOWN_0LOSS (0.2)"), 0) << d.msg();
    EXPECT_DOUBLE_EQ(cm_deal_tolerance_val(d.cmop, TOL_WRITEDOWN_0LOSS), 0.2);
    ASSERT_EQ(d.read("WRITEDOWN_0LOSS (0 - 0.3)"), 0) << d.msg();
    // The value is the larger of the formula and a constant, here max(-0.3, 0) = 0. The constant
    // is therefore no longer the default: with 0.05 still in place the result would be 0.05.
    EXPECT_DOUBLE_EQ(cm_deal_tolerance_val(d.cmop, TOL_WRITEDOWN_0LOSS), 0); // the constant
    EXPECT_EQ(d.cmop->cmo_tolerance_evaluating, 0);
}

TEST(Tolerance, TrancheWritedownOnlyRaises)
{
    TolDeal d;
    ASSERT_EQ(d.read("TRANCHE_WRITEDOWN_0LOSS \"A1\" 0.01"), 0) << d.msg();
    TRANCHE *a1 = get_tranche_trp_choice(d.cmop, "A1");
    ASSERT_NE(a1, nullptr);
    ASSERT_NE(a1->t_tolerance_writedown_0loss, nullptr);
    // The tranche's value counts only above the deal's: max(0.05, 0.01) = 0.05 here, and max(0.05,
    // 0.5) = 0.5 after the second record replaces the first.
    EXPECT_DOUBLE_EQ(cm_tranche_writedown_0loss_tol(d.cmop, a1), 0.05); // the deal's 0.05 stands
    ASSERT_EQ(d.read("TRANCHE_WRITEDOWN_0LOSS \"A1\" 0.5"), 0);
    EXPECT_EQ(d.messages.back(), "For deal TESTDEAL duplicated TOLERANCE TRANCHE_WRITEDOWN_0LOSS A1");
    EXPECT_DOUBLE_EQ(cm_tranche_writedown_0loss_tol(d.cmop, a1), 0.5);
    d.messages.clear();
    d.read("TRANCHE_WRITEDOWN_0LOSS \"ZZ\" 0.5");
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], "Tranche ZZ not declared yet.  Either do a DEFINE TRANCHE \"ZZ\" or put tranche based "
                       "tolerance after the tranche declaration section.");
}

} // namespace

namespace {

// Unlike TolDeal, this one does not collect messages from the start, so a refused record shows as
// a nonzero return with its text in msg() until the test calls collect itself.
struct CollarDeal : FormulaDeal {
    CollarDeal() : FormulaDeal("", 10) {}
    int read(const std::string &text)
    {
        set_record(text);
        return trapped([&] { cm_pars_collars(cmop); });
    }
};

TEST(Collars, AsOfWantedAndPairs)
{
    CollarDeal d;
    // The record names no tranche, so it applies to the whole list: CPR, its last word, becomes
    // the alternative unit, and the collar fields get a mark in place of a speed.
    ASSERT_EQ(d.read("AS_OF 3 PSA PSA CPR"), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_collars_asof, 3);
    for (TRANCHE *trp = d.cmop->cmo_first_trp; trp; trp = trp->t_next) {
        EXPECT_EQ(trp->t_alt_collar_units, PREPAY_UNIT_CPR);
        EXPECT_DOUBLE_EQ(trp->t_collar_lo, CMO_COLLAR_ASOF_MARK);
        EXPECT_DOUBLE_EQ(trp->t_alt_collar_hi, CMO_COLLAR_ASOF_MARK);
    }
    TRANCHE *a1 = get_tranche_trp_choice(d.cmop, "A1");
    // The alternative unit is CPR: a PSA pair alone is refused.
    EXPECT_NE(d.read("\"A1\" PSA 100 300"), 0);
    EXPECT_EQ(d.msg(), "Alternative collars type specified in COLLARS record not provided for tranche");
    EXPECT_NE(d.read("\"A1\" 100 300 SMM 1 2"), 0);
    EXPECT_EQ(d.msg(), "Mismatched alternative prepayment speed models in COLLARS record");
    // The first unit is optional; a second alternative pair is dropped.
    ASSERT_EQ(d.read("\"A1\" 100 300 CPR 5 15 CPR 7 9"), 0) << d.msg();
    EXPECT_DOUBLE_EQ(a1->t_collar_lo, 100);
    EXPECT_DOUBLE_EQ(a1->t_collar_hi, 300);
    EXPECT_DOUBLE_EQ(a1->t_alt_collar_lo, 5);
    EXPECT_DOUBLE_EQ(a1->t_alt_collar_hi, 15);

    // WANTED replaces the AS_OF state: the stored 3 goes back to 0 and the alternative unit from
    // CPR to PSA, which is why a PSA pair alone, refused earlier, is accepted for A1 below.
    ASSERT_EQ(d.read("WANTED"), 0);
    EXPECT_EQ(d.cmop->cmo_collars_asof, 0);
    EXPECT_EQ(a1->t_alt_collar_units, PREPAY_UNIT_PSA);
    EXPECT_DOUBLE_EQ(a1->t_alt_collar_lo, CMO_COLLAR_WANTED_MARK);
    ASSERT_EQ(d.read("\"A1\" PSA 90 250"), 0) << d.msg(); // PSA alternative: accepted
    EXPECT_DOUBLE_EQ(a1->t_collar_lo, 90);

    // Before this a bad record came back as a nonzero code; from here the report is collected, and
    // the unknown tranche name leaves the return at 0.
    d.collect();
    ASSERT_EQ(d.read("\"NOPE\" PSA 90 250"), 0);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], "Not a tranche name NOPE in COLLARS record");
}

TEST(PpcCurve, BuiltInCurves)
{
    FormulaDeal d;
    PPC ppc{};
    ASSERT_EQ(d.trapped([&] { cm_pars_prepay_ppcp(d.cmop, &ppc, cm_builtin_ppc_texts[0]); }), 0) << d.msg();
    // 11 + 12 + 24 + 192 + 120 ramp elements and the final 43: 360 periods.
    EXPECT_EQ(ppc.ppc_rise_pers, 361);
    ASSERT_NE(ppc.ppc_ramp, nullptr);
    // Entry 0 stands before period 1, so the index is the period and 360 periods make a count of
    // 361.
    EXPECT_DOUBLE_EQ(ppc.ppc_ramp[0], 0);
    // Eleven steps lead from 0 in period 1 to 6 in period 12, so period 2 is one step up.
    EXPECT_DOUBLE_EQ(ppc.ppc_ramp[2], 6.0 / 11); // the first ramp's step
    EXPECT_DOUBLE_EQ(ppc.ppc_ramp[12], 6);
    EXPECT_DOUBLE_EQ(ppc.ppc_ramp[360], 43);
    EXPECT_DOUBLE_EQ(ppc.ppc_start_cpr, PPC_NOT_GIVEN);
    EXPECT_DOUBLE_EQ(ppc.ppc_step_cpr, PPC_NOT_GIVEN);
    EXPECT_EQ(ppc.ppc_speed_type, PREPAY_UNIT_CPR);
    // Freed so that the same ppc can be read into again; a ramp still present would be refused as
    // a duplicate curve.
    cm_free_ppc(d.cmop, &ppc);

    // 14, 9, a ramp of 3 from 8, 12 from 6, 18 from 4, 24 from 1.5, then 0.
    ASSERT_EQ(d.trapped([&] { cm_pars_prepay_ppcp(d.cmop, &ppc, cm_builtin_ppc_texts[1]); }), 0) << d.msg();
    // Two single values and ramps of 3, 12, 18 and 24 make 59, the closing 0 makes 60, and entry 0
    // makes 61. The ramps start in periods 3, 6, 18 and 36, so 14 and 9 sit at 1 and 2, and the 0
    // lands at 36 + 24 = 60.
    EXPECT_EQ(ppc.ppc_rise_pers, 61);
    EXPECT_DOUBLE_EQ(ppc.ppc_ramp[1], 14);
    EXPECT_DOUBLE_EQ(ppc.ppc_ramp[2], 9);
    EXPECT_DOUBLE_EQ(ppc.ppc_ramp[3], 8);
    EXPECT_DOUBLE_EQ(ppc.ppc_ramp[6], 6);
    EXPECT_DOUBLE_EQ(ppc.ppc_ramp[60], 0);
    cm_free_ppc(d.cmop, &ppc);
}

// The deep copy owns its name and ramp: the first ppc_rise_pers entries in
// room for two more.
TEST(PpcCurve, CopyOwnsItsNameAndRamp)
{
    FormulaDeal d("NAME \"C\" SPEED_TYPE SMM IGNORE_AGE MAX_CPR 7 RAMP 14 9 8 RAMP 4 6", 10);
    PPC ppc{};
    // A null text makes the parser read the deal's own record, where the built-in curves were
    // passed as text.
    ASSERT_EQ(d.trapped([&] { cm_pars_prepay_ppcp(d.cmop, &ppc, nullptr); }), 0) << d.msg();
    ASSERT_NE(ppc.ppc_ramp, nullptr);
    PPC *c = cm_cpymalloc_ppcp(d.cmop, &ppc);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ppc_rise_pers, ppc.ppc_rise_pers);
    EXPECT_EQ(c->ppc_speed_type, PREPAY_UNIT_SMM);
    EXPECT_EQ(c->ppc_ignore_age, 1);
    EXPECT_DOUBLE_EQ(c->ppc_max_cpr, 7);
    EXPECT_DOUBLE_EQ(c->ppc_start_cpr, PPC_NOT_GIVEN);
    ASSERT_NE(c->ppc_name, nullptr);
    EXPECT_NE(c->ppc_name, ppc.ppc_name);
    EXPECT_STREQ(c->ppc_name, "C");
    ASSERT_NE(c->ppc_ramp, nullptr);
    EXPECT_NE(c->ppc_ramp, ppc.ppc_ramp);
    for (int64_t k = 0; k < ppc.ppc_rise_pers; k++) EXPECT_DOUBLE_EQ(c->ppc_ramp[k], ppc.ppc_ramp[k]) << k;
    // Both spare entries must be zero, not leftovers of fresh memory.
    EXPECT_DOUBLE_EQ(c->ppc_ramp[ppc.ppc_rise_pers], 0);
    EXPECT_DOUBLE_EQ(c->ppc_ramp[ppc.ppc_rise_pers + 1], 0);
    cm_free_ppc(d.cmop, &ppc);
    cm_free_ppc(d.cmop, c);
    // cm_free_ppc releases what the curve holds, its name and ramp, and not the curve itself. ppc
    // is on the stack and needs no more, but c was allocated, so its own memory goes separately.
    norvasys_free(c, 0, &d.cmop->cmo_sys, nullptr);
    EXPECT_EQ(cm_cpymalloc_ppcp(d.cmop, nullptr), nullptr);
}

TEST(PpcCurve, Keywords)
{
    FormulaDeal d("RISE_PERS 30 START_CPR 2 END_CPR 6 MAX_CPR 8 NAME \"Curve\" SPEED_TYPE SMM IGNORE_AGE", 10);
    PPC ppc{};
    ASSERT_EQ(d.trapped([&] { cm_pars_prepay_ppcp(d.cmop, &ppc, nullptr); }), 0) << d.msg();
    EXPECT_EQ(ppc.ppc_rise_pers, 30);
    EXPECT_DOUBLE_EQ(ppc.ppc_start_cpr, 2);
    EXPECT_DOUBLE_EQ(ppc.ppc_end_cpr, 6);
    EXPECT_DOUBLE_EQ(ppc.ppc_max_cpr, 8);
    EXPECT_DOUBLE_EQ(ppc.ppc_step_cpr, PPC_NOT_GIVEN);
    ASSERT_NE(ppc.ppc_name, nullptr);
    EXPECT_STREQ(ppc.ppc_name, "CURVE"); // the record is read upper-cased
    EXPECT_EQ(ppc.ppc_speed_type, PREPAY_UNIT_SMM);
    EXPECT_EQ(ppc.ppc_ignore_age, 1);
    cm_free_ppc(d.cmop, &ppc);

    struct Row {
        const char *text, *msg;
    } rows[] = {
        {"SPEED_TYPE PPC", "PPC curve can't use PPC speed type"},
        {"BOGUS 1", "Incorrect syntax at \"BOGUS\". Not a valid keyword"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        d.set_record(r.text);
        EXPECT_NE(d.trapped([&] { cm_pars_prepay_ppcp(d.cmop, &ppc, nullptr); }), 0);
        EXPECT_EQ(d.msg(), r.msg);
        cm_free_ppc(d.cmop, &ppc);
    }
    // A second ramp for the same curve record (a group's curve declared twice).
    d.set_record("RAMP 1 2");
    ASSERT_EQ(d.trapped([&] { cm_pars_prepay_ppcp(d.cmop, &ppc, nullptr); }), 0) << d.msg();
    // No free between the two records, because the ramp of the first has to be present for the
    // second to be refused.
    d.set_record("RAMP 3");
    EXPECT_NE(d.trapped([&] { cm_pars_prepay_ppcp(d.cmop, &ppc, nullptr); }), 0);
    EXPECT_EQ(d.msg(), "Duplicated PPC curve for the same group");
    EXPECT_EQ(ppc.ppc_rise_pers, 0); // the start values were set again
    cm_free_ppc(d.cmop, &ppc);

    // A RAMP sets the count: RISE_PERS before it is replaced, and one on a
    // later record of the same curve is refused, or readers of the curve
    // would run past the ramp.
    d.set_record("RISE_PERS 40 RAMP 1 2");
    ASSERT_EQ(d.trapped([&] { cm_pars_prepay_ppcp(d.cmop, &ppc, nullptr); }), 0) << d.msg();
    // Two speeds plus entry 0 give 3; the 40 is gone.
    EXPECT_EQ(ppc.ppc_rise_pers, 3); // the count the RAMP sets
    d.set_record("RISE_PERS 40");
    EXPECT_NE(d.trapped([&] { cm_pars_prepay_ppcp(d.cmop, &ppc, nullptr); }), 0);
    EXPECT_EQ(d.msg(), "RISE_PERS of a PPC curve must come before its RAMP");
    cm_free_ppc(d.cmop, &ppc);
}

} // namespace
