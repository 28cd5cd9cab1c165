// SCHEDULE, PASS_THRU_RATE and COLLAT_GROUPS records, and the collateral
// and hedge pseudo tranches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/reftab/cmocurrency.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/cmosched_val.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodecl.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"
#include "support/pseudo_clock_double.h"
#include "support/countdown_alloc.h"
#include "support/deal_record.h"
#include "support/deal_text.h"
#include "sys/commutil_mem.h"

namespace {

// Fixture that turns record text into a loaded deal. The defaults set here fix the numbers seen in
// later tests: pay day 25, one month between payments and a first payment on 20230125, so month 1
// of a schedule is 20230125. A test builds one, calls load() with its records, then reads the
// result through sched(), g() and the copying helpers below.
struct SchedDeal {
    testsupport::OneRecordDeal deal{""};
    // Must stay below deal: members are initialised in declaration order, and this pointer is
    // copied out of deal.
    CMO *cmop = deal.cmop;
    std::string text;
    SchedDeal()
    {
        cmop->cmo_category = CMO_CATEGORY_WL;
        cmop->cmo_deal_pay_dd = 25;
        cmop->cmo_dealclock.dealclock_payfreq = 1;
        cmop->cmo_dealclock.dealclock_firstpay_date = 20230125;
        cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
    }
    // The destructor body runs before the members are destroyed, so the deal behind cmop still
    // exists while its declared tranches are freed.
    ~SchedDeal() { cm_free_declared_tranches(cmop); }
    // Returns 0 when the records parse, and nonzero when an error was trapped; msg() then gives
    // its text. The closing END line is added here, so callers pass just their own records. Errors
    // come back as a return value, which lets a test check a refusal and go on.
    int load(const std::string &records)
    {
        // Kept in a member and not in a local, because the reader is given a bare pointer and
        // length; the buffer then lives as long as the fixture, or until the next load() replaces
        // it.
        text = records + "! END\n";
        testsupport::start_memory_text(cmop, text.data(), text.size());
        cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
        // Carries the last schedule parsed from one SCHEDULE record to the next within a single
        // load. It is null for the first one, which is the state in which DITTO has nothing to
        // copy from.
        SCHED *prev = nullptr;
        return deal.trapped([&] {
            // The callback dispatches on the record's keyword. Each pars_maybe_word call consumes
            // the word when it matches, so the parser called next starts behind it. A record with
            // none of these words gives 0.
            testsupport::read_records(cmop, [&] {
                if (pars_maybe_word(cmop, "SCHEDULE")) {
                    prev = cm_pars_sched(cmop, prev);
                    // The schedule parser can stop either at the start of the next record or short
                    // of it, so the result depends on where the cursor stands: 1 when a '!' is
                    // already next, 2 otherwise.
                    return *cmopars_skip_space(cmop) == '!' ? 1 : 2;
                }
                if (pars_maybe_word(cmop, "PASS_THRU_RATE")) return cm_pars_passthru(cmop), 2;
                if (pars_maybe_word(cmop, "COLLAT_GROUPS")) return cm_pars_collatgroups(cmop), 2;
                if (pars_maybe_word(cmop, "TRANCHE")) return cm_pars_tranche(cmop, nullptr), 1;
                if (pars_maybe_word(cmop, "HEDGE")) return cm_pars_hedge(cmop), 2;
                return 0;
            });
        });
    }
    std::string msg() const { return deal.msg(); }
    SCHED *sched(int n) { return cmo_schedno_p(cmop, n); }
    // Copies the vector out, so the result can be compared with a literal list and stays valid
    // after the deal changes. The schedule must exist: the pointer is used without a null check.
    std::vector<long> dates(int n)
    {
        SCHED *sp = sched(n);
        return {sp->sched_vdates, sp->sched_vdates + sp->sched_nvals};
    }
    std::vector<double> vals(int n)
    {
        SCHED *sp = sched(n);
        return {sp->sched_vvals, sp->sched_vvals + sp->sched_nvals};
    }
    GROUP *g(int n) { return cm_groupp(cmop, n); }
    // Collects the strip rates of a group in strip order. A group whose count is still the marker
    // -999 gives an empty list, since the loop does not run for a negative count.
    std::vector<double> rates(int n)
    {
        std::vector<double> r;
        for (int i = 0; i < g(n)->group_n_xrs; i++) r.push_back(g(n)->group_v_xrsp[i]->xrs_rate);
        return r;
    }
};

TEST(Schedule, ExplicitDatesSnapToThePayDayAndTheFirstGapOf60Closes)
{
    SchedDeal d;
    // 25 January, March, April: the first gap is 60 days, the second 30, so
    // the first date moves one 30/360 month forward; a later day snaps to 25.
    ASSERT_EQ(d.load("!SCHEDULE \"PAC\"\n20230125 100\n20230325 90\n20230428 80\n999\n"), 0) << d.msg();
    EXPECT_EQ(d.dates(1), (std::vector<long>{20230225, 20230325, 20230425}));
    EXPECT_EQ(d.vals(1), (std::vector<double>{100, 90, 80}));
    EXPECT_EQ(d.sched(1)->sched_last_pos_date, 20230425);
}

TEST(Schedule, SpanStepAndRepeat)
{
    SchedDeal d;
    // Both ends of the SPAN count, so January to December at STEP 1 is 12 months. The two written
    // values are then repeated in turn, 5 on even indexes and 7 on odd ones, until the SPAN is
    // full.
    ASSERT_EQ(d.load("!SCHEDULE \"A\"\nSPAN 20230125 20231225 STEP 1 REPEAT 2\n5\n7\n"), 0) << d.msg();
    ASSERT_EQ(d.sched(1)->sched_nvals, 12);
    for (int i = 0; i < 12; i++) EXPECT_EQ(d.vals(1)[i], i % 2 ? 7 : 5) << i;
    EXPECT_EQ(d.dates(1).back(), 20231225);

    // Four values three months apart end on the SPAN end; three do not.
    SchedDeal ok;
    EXPECT_EQ(ok.load("!SCHEDULE \"B\"\nSPAN 20230125 20231025 STEP 3\n1\n2\n3\n4\n"), 0) << ok.msg();
    SchedDeal short3;
    EXPECT_NE(short3.load("!SCHEDULE \"B\"\nSPAN 20230125 20231025 STEP 3\n1\n2\n3\n"), 0);
    // Three values at STEP 3 fall in January, April and July, which is where the 20230725 in the
    // message comes from.
    EXPECT_EQ(short3.msg(),
              "Schedule disagrees with SPAN.  Schedule \"B\" values end on 20230725, but SPAN said 20231025");
}

TEST(Schedule, RepeatIsBoundedByTheValueLimit)
{
    // REPEAT would fill 1201 months: the limit stops it.
    SchedDeal d;
    // 100 years of 12 months, plus one because both ends count, gives the 1201. The next test
    // shows 1200 as an accepted month number, so this is the first length past the limit.
    EXPECT_NE(d.load("!SCHEDULE \"A\"\nSPAN 20230125 21230125 STEP 1 REPEAT 1\n5\n"), 0);
    EXPECT_EQ(d.msg(), "Schedule length exceeds maximum allowed.");
}

TEST(Schedule, WholeNumberDatesAndTheEndLine)
{
    SchedDeal d;
    // Month 1200 is accepted; the 999 line ends the values.
    ASSERT_EQ(d.load("!SCHEDULE 1\n1 10\n1200 20\n999\n"), 0) << d.msg();
    EXPECT_EQ(d.sched(1)->sched_nvals, 2);
    EXPECT_EQ(d.dates(1)[0], 20230125);
    EXPECT_EQ(d.dates(1)[1], 21221225); // 1199 months after January 2023
    SchedDeal bad;
    EXPECT_NE(bad.load("!SCHEDULE 1\n1201 10\n"), 0);
    EXPECT_EQ(bad.msg(), "Bad schedule date.");
}

TEST(Schedule, Refusals)
{
    // Each text breaks one ordering rule: SHIFT% comes second, DITTO has no schedule before it,
    // and number 2 is given when number 1 does not exist yet.
    struct Case {
        const char *text;
        const char *msg;
    } cases[] = {
        {"!SCHEDULE \"X\"\n1 1\n999\n!SCHEDULE \"SHIFT%\"\n1 1\n999\n",
         "Shifting interest schedule SHIFT% must be first schedule in CDI."},
        {"!SCHEDULE \"X\"\nDITTO\n", "Can't DITTO 1st schedule"},
        {"!SCHEDULE 2\n1 1\n999\n", "Schedule # is out of sequence"},
    };
    for (const Case &c : cases) {
        SchedDeal d;
        cm_setup_group(d.cmop, 0);
        EXPECT_NE(d.load(c.text), 0) << c.text;
        EXPECT_EQ(d.msg(), c.msg) << c.text;
    }
    SchedDeal mode;
    // The record itself is well formed, so the refusal can come from the deal mode alone.
    mode.cmop->cmo_deal_mode = 9;
    EXPECT_NE(mode.load("!SCHEDULE 1\n1 1\n999\n"), 0);
    EXPECT_EQ(mode.msg(), "Bad S mode");
}

TEST(Schedule, DittoSharesTheVectorsAndTheyAreFreedOnce)
{
    SchedDeal d;
    ASSERT_EQ(d.load("!SCHEDULE \"A\"\n1 5\n2 6\n999\n!SCHEDULE \"B\"\nDITTO\n"), 0) << d.msg();
    ASSERT_EQ(d.cmop->cmo_nschedules, 2);
    // Compares the two pointers, not the values behind them: DITTO borrows the first schedule's
    // vector and makes no copy. The sched_is_ditto mark on the borrower tells it from the owner,
    // so a change to how schedules are released has to respect that mark.
    EXPECT_EQ(d.sched(2)->sched_vvals, d.sched(1)->sched_vvals);
    EXPECT_EQ(d.sched(2)->sched_is_ditto, 1);
    // The deal's release frees the shared vectors once (ASan checks).
}

TEST(PassThruRate, StripsAndTheirLimits)
{
    SchedDeal d;
    // Several rates on one record become the group's strips at once, in the order written, and
    // group_has_pass_thru_rate stays 0. A single rate takes another path, shown in
    // DefaultStripsAfterTheCollateral.
    ASSERT_EQ(d.load("!PASS_THRU_RATE GROUP 1 4.0 5.0 6.0\n"), 0) << d.msg();
    EXPECT_EQ(d.rates(1), (std::vector<double>{4.0, 5.0, 6.0}));
    EXPECT_EQ(d.g(1)->group_has_pass_thru_rate, 0);

    SchedDeal down;
    EXPECT_NE(down.load("!PASS_THRU_RATE 5.0 4.0\n"), 0);
    EXPECT_EQ(down.msg(), "XRS must be declared in the order of pass_thru_rate");

    SchedDeal eleven;
    // The rates rise, so the order rule tested just above cannot be what refuses this record; the
    // count of eleven is.
    EXPECT_NE(eleven.load("!PASS_THRU_RATE 1 2 3 4 5 6 7 8 9 10 11\n"), 0);
    EXPECT_EQ(eleven.msg(), "Exceeds max# of GROUP XRSes");

    SchedDeal io;
    EXPECT_NE(io.load("!PASS_THRU_RATE 5.0 6.0 XRS_IO_RATE 1.0\n"), 0);
    EXPECT_EQ(io.msg(), "XRS_IO_RATE not allowed because multiple pass_thru_rates defined");
    // The record names no group, so it applies to group 0. The rate is already stored when the
    // conflict is found, which means a refused record can leave the group partly changed.
    EXPECT_EQ(io.g(0)->group_xrsio_rate, 1.0);
}

TEST(PassThruRate, DefaultStripsAfterTheCollateral)
{
    SchedDeal d;
    ASSERT_EQ(d.load("!PASS_THRU_RATE GROUP 1 5.5 XRS_IO_RATE 7.0\n"), 0) << d.msg();
    // -999 is not a count but a marker that default strips are still to be built. Code that loops
    // up to group_n_xrs or sizes memory from it must allow for this value.
    EXPECT_EQ(d.g(1)->group_n_xrs, -999);
    d.cmop->cmo_xrs_flags |= 1; // as an XRS tranche of group 1 sets it
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_default_xrs(d.cmop); }), 0) << d.msg();
    // The defaults are three strips in rising order: a zero rate, the group's pass-through rate of
    // 5.5 and the XRS_IO_RATE of 7.0.
    EXPECT_EQ(d.rates(1), (std::vector<double>{0.0, 5.5, 7.0}));
}

TEST(PassThruRate, DefaultsAskedOfAGroupWithStripsKeepItsCount)
{
    SchedDeal d;
    // The second record asks for defaults of a group that already has strips.
    ASSERT_EQ(d.load("!PASS_THRU_RATE GROUP 1 4.0 5.0\n!PASS_THRU_RATE GROUP 1 6.0 XRS_COLL_STRIP 1.0\n"), 0)
        << d.msg();
    // The count stays 2 and is not overwritten with the -999 marker. Were it replaced, the setup
    // call below would build defaults over the strips 4.0 and 5.0 that the first record made.
    EXPECT_EQ(d.g(1)->group_n_xrs, 2);
    d.cmop->cmo_xrs_flags |= 1;
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_default_xrs(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(d.rates(1), (std::vector<double>{4.0, 5.0}));
}

TEST(PassThruRate, IoStripGroupOnlyAtRatesOf20OrLess)
{
    // The two rates stand on either side of the limit, with 20.0 itself still inside it. Both are
    // exact in binary and survive std::to_string, so the strip rates below can be compared with
    // plain equality.
    for (double rate : {20.0, 20.5}) {
        SchedDeal d;
        d.cmop->cmo_create_xrs_groups = 1;
        ASSERT_EQ(d.load("!PASS_THRU_RATE GROUP 1 " + std::to_string(rate) + "\n"), 0) << d.msg();
        d.cmop->cmo_xrs_flags |= 2;
        // Sets the marker that asks for default strips by hand, so the call below builds them
        // whatever count the load left behind.
        d.g(1)->group_n_xrs = -999;
        ASSERT_EQ(d.deal.trapped([&] { cm_setup_default_xrs_1grp(d.cmop, d.g(1)); }), 0) << d.msg();
        EXPECT_EQ(d.rates(1), (std::vector<double>{0.0, rate}));
        // The limit decides on the extra group alone: the check above expects the strips 0.0 and
        // the rate itself in both rounds.
        EXPECT_EQ(d.g(1)->group_io_xrs_group != nullptr, rate <= 20) << rate;
    }
}

TEST(PassThruRate, DerivationFromSubgroups)
{
    SchedDeal d;
    ASSERT_EQ(d.load("!PASS_THRU_RATE GROUP 1 0 5.5\n!PASS_THRU_RATE GROUP 2 0 6.0\n"), 0) << d.msg();
    // Group 3 has no record of its own and gets its strip state from its two subgroups. Their top
    // rates differ, 5.5 against 6.0, and group 3 ends with no strips.
    GROUP *g3 = cm_setup_group(d.cmop, 3);
    cm_add_subgroup(d.cmop, g3, d.g(1));
    cm_add_subgroup(d.cmop, g3, d.g(2));
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_default_xrs(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(g3->group_n_xrs, 0);
    EXPECT_EQ(g3->group_xrs_state, 2);
    EXPECT_EQ(g3->group_xrs_mid_state, 2);
}

TEST(PassThruRate, SubgroupLoopsAreFatal)
{
    SchedDeal d;
    ASSERT_EQ(d.load("!PASS_THRU_RATE GROUP 3 5.0 6.0\n"), 0) << d.msg();
    GROUP *g1 = cm_setup_group(d.cmop, 1), *g2 = cm_setup_group(d.cmop, 2);
    // The two links close a cycle between groups 1 and 2, while group 3 stays outside it. They are
    // made outside trapped(), since linking raises no error here; the loop is found later, when
    // the strip setup walks the subgroups.
    cm_add_subgroup(d.cmop, g1, g2);
    cm_add_subgroup(d.cmop, g2, g1);
    EXPECT_NE(d.deal.trapped([&] { cm_setup_default_xrs(d.cmop); }), 0);
    EXPECT_NE(d.msg().find("is dependent directly/indirectly on itself"), std::string::npos) << d.msg();
}

TEST(PassThruRate, AllocationFailuresInTheDerivationLeakNothing)
{
    // Group 0 derives from a temporary list of groups 1 and 2; every
    // allocation of the walk fails in turn.
    for (long n = 1;; n++) {
        SchedDeal d;
        ASSERT_EQ(d.load("!PASS_THRU_RATE GROUP 1 0 5.5\n!PASS_THRU_RATE GROUP 2 0 5.5\n"), 0) << d.msg();
        cm_setup_group(d.cmop, 0);
        int jump;
        {
            // Created after the load and the group setup, so the countdown covers the strip setup
            // and not the parsing. The inner block ends its life before the deal is destroyed.
            testsupport::CountdownAlloc alloc;
            alloc.fail_at(n);
            jump = d.deal.trapped([&] { cm_setup_default_xrs(d.cmop); });
            // Taken before the clean-up below, so that it reflects the strip setup alone.
            const bool failed = alloc.failures() > 0;
            // What survives the call is the group's derived strips only.
            for (int i = 0; i < d.g(0)->group_n_xrs; i++) cm_xrs_free(d.cmop, d.g(0)->group_v_xrsp[i]);
            if (d.g(0)->group_v_xrsp) norvasys_free(d.g(0)->group_v_xrsp, 0, &d.cmop->cmo_sys, nullptr);
            // The vector was just freed by hand, so pointer and count are cleared together;
            // otherwise the deal's own release would find a stale pointer and free it again.
            d.g(0)->group_v_xrsp = nullptr;
            d.g(0)->group_n_xrs = 0;
            if (!failed) {
                EXPECT_EQ(jump, 0);
                EXPECT_EQ(d.g(0) != nullptr, true);
                break;
            }
        }
        // The error path keeps its message; the list is released by its
        // guard (the sanitizer build checks that nothing leaks).
        EXPECT_NE(jump, 0) << n;
    }
}

TEST(CollatGroups, DeclareRangesAndMarks)
{
    SchedDeal d;
    ASSERT_EQ(d.load("!COLLAT_GROUPS DECLARE GROUP 2 .. 5\n"), 0) << d.msg();
    // Group 0 is expected as well as 2 to 5, although the record does not name it. Group 1 lies
    // below the range and stays undeclared.
    for (int g : {0, 2, 3, 4, 5}) EXPECT_NE(d.g(g), nullptr) << g;
    EXPECT_EQ(d.g(1), nullptr);
    SchedDeal none;
    // A range that runs backwards is accepted and is not an error; it simply declares nothing.
    ASSERT_EQ(none.load("!COLLAT_GROUPS DECLARE GROUP 5 .. 3\n"), 0) << none.msg();
    EXPECT_EQ(none.g(4), nullptr);
    SchedDeal io;
    // NONE still sets cmo_has_io_groups: the flag says the question has been answered, not that
    // such a group exists.
    ASSERT_EQ(io.load("!COLLAT_GROUPS INTEREST_ONLY NONE\n!COLLAT_GROUPS INTEREST_ONLY GROUP 1\n"), 0) << io.msg();
    EXPECT_EQ(io.cmop->cmo_has_io_groups, 1);
    EXPECT_EQ(io.g(1), nullptr); // the second record changes nothing
    SchedDeal io2;
    // Here the groups exist first and no NONE came before, so the mark lands on group 2 and leaves
    // group 1 at 0.
    ASSERT_EQ(io2.load("!COLLAT_GROUPS DECLARE 1 2\n!COLLAT_GROUPS INTEREST_ONLY 2\n"), 0) << io2.msg();
    EXPECT_EQ(io2.g(2)->group_io_kind, 2);
    EXPECT_EQ(io2.g(1)->group_io_kind, 0);
}

TEST(CollatGroups, VirtualReremicAndIndependentRepeats)
{
    SchedDeal d;
    // A plus sign adds another group under the same name, and the next name with an equals sign
    // starts a new set. Groups 1 and 2 therefore share DEALA, and group 3 gets DEALB.
    ASSERT_EQ(d.load("!COLLAT_GROUPS DECLARE 1 2 3\n!COLLAT_GROUPS VIRTUAL_REREMIC DEALA = 1 + 2 DEALB = 3\n"), 0)
        << d.msg();
    EXPECT_STREQ(d.g(1)->group_reremic_dealname, "DEALA");
    EXPECT_STREQ(d.g(2)->group_reremic_dealname, "DEALA");
    EXPECT_STREQ(d.g(3)->group_reremic_dealname, "DEALB");
    SchedDeal rep;
    EXPECT_NE(rep.load("!COLLAT_GROUPS DECLARE 1\n!COLLAT_GROUPS INDEPENDENT 1 + 1 + 1\n"), 0);
    EXPECT_EQ(rep.msg(), "COLLAT_GROUPS INDEPENDENT names group 1 twice in one set");
}

// Two association sets make the deal one with independent groups (the
// switch the run's skip marks, the deal parts and the checks read); one set
// holding every group makes no group independent of another.
TEST(CollatGroups, IndependentSetsMarkTheDeal)
{
    struct Row {
        const char *record;
        int independent;
    };
    const Row rows[] = {
        {"!COLLAT_GROUPS INDEPENDENT 1 + 3 2\n", 1},
        {"!COLLAT_GROUPS INDEPENDENT GROUP 1 GROUP 2 + 3\n", 1},
        {"!COLLAT_GROUPS INDEPENDENT 1 + 2 + 3\n", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        SchedDeal d;
        ASSERT_EQ(d.load(std::string("!COLLAT_GROUPS DECLARE 1 2 3\n") + r.record), 0) << d.msg();
        EXPECT_EQ(d.cmop->cmo_deal_has_independent_groups, r.independent);
        // Groups 1 and 2 are the pair to ask about because they fall in different sets in the
        // first two rows, {1,3} {2} and {1} {2,3}, and in the same set in the last. The answer for
        // the pair then equals the flag of the whole deal, and one column serves both checks.
        EXPECT_EQ(cm_independent_groups(d.cmop, 1, 2), r.independent);
    }
}

// ---- Pseudo tranches ----

struct PseudoDeal : SchedDeal {
    testsupport::NoSettleClock no_settle; // the deal has no clock of its own: the records are checked
    QELMMISC misc{};
    PseudoDeal() { cmop->cmo_qelmmiscp = &misc; }
    // Lists the names in the order of the tranche list, so the expected lists check the order of
    // creation as well as the names.
    std::vector<std::string> names()
    {
        std::vector<std::string> v;
        for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next)
            if (t->t_trancheno > 0) v.push_back(cm_longname(t->t_name)); // not the residual tranche
        return v;
    }
};

// One ordinary bond, which becomes tranche 1. Pseudo tranches therefore start at number 2, the
// number the tests below look up.
const char *kBond = "! TRANCHE \"A1\" SEN\n   Block $ 1000 at 5.0 Delay 0 Next 20230125\n";

TEST(PseudoTranches, CollateralOfEachGroup)
{
    PseudoDeal d;
    ASSERT_EQ(d.load(kBond), 0) << d.msg();
    d.cmop->cmo_make_collat_tranche = 1;
    cm_setup_group(d.cmop, 0);
    GROUP *a = cm_setup_group(d.cmop, 1), *b = cm_setup_group(d.cmop, 2);
    strcpy(a->group_name, "A");
    strcpy(b->group_name, "B");
    ASSERT_EQ(d.deal.trapped([&] { cm_create_collat_credit_pseudo_tranches(d.cmop); }), 0) << d.msg();
    // Group 0 gives the plain name COLLAT, and the other groups add their own name behind an
    // underscore. They follow in group order, which makes COLLAT_A tranche 3.
    EXPECT_EQ(d.names(), (std::vector<std::string>{"A1", "COLLAT", "COLLAT_A", "COLLAT_B"}));
    // Runs to the end of the list without the number filter that names() uses, so it also checks
    // that nothing but collateral tranches follows number 2.
    for (TRANCHE *t = cmo_trancheno_p(d.cmop, 2); t; t = t->t_next) {
        EXPECT_EQ(t->t_kind, 4);
        ASSERT_EQ(t->t_nblocks, 1);
        EXPECT_EQ(t->t_block_list->trblk_blkp->pb_is_collat_pseudo, 1);
    }
    EXPECT_STREQ(cmo_trancheno_p(d.cmop, 3)->t_descr, "COLLAT: A");
    // A second call makes nothing more.
    ASSERT_EQ(d.deal.trapped([&] { cm_create_collat_credit_pseudo_tranches(d.cmop); }), 0);
    EXPECT_EQ(d.names().size(), 4u); // A1 and the three collateral tranches
}

// A group's DEFINE PSEUDO_TRANCHE COLLAT block is the template of its
// collateral block: its payment clock, and NO_BUILD_TRANCHE keeps the group
// from getting a collateral pseudo tranche at all.
TEST(PseudoTranches, GroupTemplateBlock)
{
    for (int no_build : {0, 1}) {
        SCOPED_TRACE(no_build);
        PseudoDeal d;
        ASSERT_EQ(d.load(kBond), 0) << d.msg();
        d.cmop->cmo_make_collat_tranche = 1;
        cm_setup_group(d.cmop, 0);
        GROUP *a = cm_setup_group(d.cmop, 1);
        strcpy(a->group_name, "A");
        // Taken from the deal's allocator, like the other objects that these tests hand over to
        // the deal, and not freed by the test.
        auto *tmpl = (BLOCK *)norvasys_sizemalloc_exact(sizeof(BLOCK), &d.cmop->cmo_sys, nullptr);
        // The values from here to the next date differ from those of A1's block, which has a delay
        // of 0 and a next date of 20230125. A block built from the bond and not from the template
        // would fail the checks below.
        tmpl->pb_delay_days = 17;
        tmpl->pb_dated_date = 20221201;
        tmpl->pb_stage.stage_freq_mos = 3;
        tmpl->pb_stage.stage_next_date = 20230318;
        tmpl->pb_no_build_tranche = (uint8_t)no_build;
        a->group_collat_pseudo_blkp = tmpl;
        ASSERT_EQ(d.deal.trapped([&] { cm_create_collat_credit_pseudo_tranches(d.cmop); }), 0) << d.msg();
        if (no_build) {
            // Switching off the build for group 1 does not touch group 0, whose COLLAT tranche is
            // still made.
            EXPECT_EQ(d.names(), (std::vector<std::string>{"A1", "COLLAT"}));
            continue;
        }
        EXPECT_EQ(d.names(), (std::vector<std::string>{"A1", "COLLAT", "COLLAT_A"}));
        const BLOCK *bp = cmo_trancheno_p(d.cmop, 3)->t_block_list->trblk_blkp;
        EXPECT_EQ(bp->pb_delay_days, 17);
        EXPECT_EQ(bp->pb_dated_date, 20221201);
        EXPECT_EQ(bp->pb_stage.stage_freq_mos, 3);
        EXPECT_EQ(bp->pb_stage.stage_next_date, 20230318);
        // Group 0 has no template: it follows the deal's first block (A1's).
        const BLOCK *root = cmo_trancheno_p(d.cmop, 2)->t_block_list->trblk_blkp;
        EXPECT_EQ(root->pb_stage.stage_next_date, 20230125);
    }
}

TEST(PseudoTranches, OffWithoutTheOption)
{
    PseudoDeal d;
    ASSERT_EQ(d.load(kBond), 0) << d.msg();
    // Group 0 exists, so there is collateral to make a tranche for; what is left out is
    // cmo_make_collat_tranche.
    cm_setup_group(d.cmop, 0);
    ASSERT_EQ(d.deal.trapped([&] { cm_create_collat_credit_pseudo_tranches(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(d.names(), std::vector<std::string>{"A1"});
}

TEST(PseudoTranches, ReservedAndTooLongNames)
{
    PseudoDeal d;
    ASSERT_EQ(d.load("! TRANCHE \"COLLAT\" SEN\n   Block $ 1000 at 5.0 Delay 0 Next 20230125\n"), 0) << d.msg();
    d.cmop->cmo_make_collat_tranche = 1;
    // Without group 0 nothing would claim the name COLLAT, and the clash with the bond would not
    // arise.
    cm_setup_group(d.cmop, 0);
    EXPECT_NE(d.deal.trapped([&] { cm_create_collat_credit_pseudo_tranches(d.cmop); }), 0);
    EXPECT_EQ(d.msg(), "CM_MAKE_COLLAT_TRANCHE: \"COLLAT\" already exists for some reason.  This name is reserved for "
                       "Norva use. Please modify existing bond name.");

    PseudoDeal l;
    ASSERT_EQ(l.load(kBond), 0) << l.msg();
    strcpy(cm_setup_group(l.cmop, 1)->group_name, "ABCDEFGHIJKLMN"); // 14 + 7 = 21 characters
    // Calls the builder for one group directly, so the option does not have to be set first. The 4
    // is the t_kind that collateral tranches carry in CollateralOfEachGroup.
    EXPECT_NE(l.deal.trapped([&] { cm_make_collat_tranche(l.cmop, 1, 4); }), 0);
    EXPECT_EQ(l.msg(), "CM_MAKE_COLLAT_TRANCHE: collateral bond name, COLLAT_ABCDEFGHIJKLMN, exceeds maximum # of "
                       "allowed characters (20).  Please modify group name.");
}

// A credit enhancement's pseudo tranche stands at the enhancement's
// balance, at factor 1, and the deal's credit-balance table holds it.
TEST(PseudoTranches, CreditEnhancementAtItsBalance)
{
    PseudoDeal d;
    ASSERT_EQ(d.load(kBond), 0) << d.msg();
    CMO *cmop = d.cmop;
    cmop->cmo_make_collat_tranche = 1;
    // Must come before the write to cmo_vcredp[0] below, since this call provides the credit
    // vectors. The test fills the slot and then sets the count to match.
    cm_chk_malloc_cmo_credit_vectors(cmop);
    auto *cp = (CREDIT_ENHANCEMENT *)norvasys_sizemalloc_exact(sizeof(CREDIT_ENHANCEMENT), &cmop->cmo_sys, nullptr);
    snprintf(cp->cred_name, sizeof cp->cred_name, "%s", "RF");
    cp->cred_kind = 0; // RESERVE_FUND
    cp->cred_starting_balance = 250000.0;
    cmop->cmo_vcredp[0] = cp;
    cmop->cmo_ncredits = 1;
    ASSERT_EQ(d.deal.trapped([&] { cm_create_collat_credit_pseudo_tranches(cmop); }), 0) << d.msg();
    // No group is set up, so no COLLAT tranche comes first and the credit enhancement takes number
    // 2, right after A1.
    const TRANCHE *trp = cmo_trancheno_p(cmop, 2);
    ASSERT_NE(trp, nullptr);
    EXPECT_STREQ(trp->t_name, "RF");
    EXPECT_EQ(trp->t_kind, 5);
    EXPECT_EQ(trp->t_bal, 250000.0);
    EXPECT_EQ(trp->t_origbal, 250000.0);
    EXPECT_EQ(trp->t_balance, 250000.0);
    EXPECT_EQ(trp->t_factor, 1.0);
    EXPECT_EQ(cmop->cmo_vcredit_balances[0], 250000.0);
}

TEST(PseudoTranches, HedgeAndItsLegs)
{
    PseudoDeal d;
    ASSERT_EQ(d.load(kBond), 0) << d.msg();
    d.cmop->cmo_make_collat_tranche = 1;
    HEDGE *hp = cm_add_new_hedge(d.cmop, "H1");
    for (const char *leg : {"PAY", "REC"}) {
        HEDGE_LEG *lp = (HEDGE_LEG *)norvasys_sizemalloc_exact(sizeof(HEDGE_LEG), &d.cmop->cmo_sys, nullptr);
        lp->hleg_name = norvasys_cpymalloc(leg, &d.cmop->cmo_sys, nullptr);
        // Walks to the null link at the end and appends there, which keeps the legs in the order
        // PAY, REC. Their pseudo tranches are numbered in that order, and hedge_nlegs has to grow
        // with each leg added.
        HEDGE_LEG **tail = &hp->hedge_legs;
        while (*tail) tail = &(*tail)->hleg_next;
        *tail = lp;
        hp->hedge_nlegs++;
    }
    ASSERT_EQ(d.deal.trapped([&] { cm_create_collat_credit_pseudo_tranches(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(d.names(), (std::vector<std::string>{"A1", "H1", "H1_PAY", "H1_REC"}));
    // The references are tranche numbers: A1 is 1, the hedge 2 and its first leg 3.
    EXPECT_EQ(hp->hedge_pseudo_ref, 2);
    EXPECT_EQ(hp->hedge_legs->hleg_pseudo_ref, 3);
    // The hedges are freed here by the test; the fixture's destructor takes care of the declared
    // tranches.
    cm_free_hedges(d.cmop);
}

// A hedge with a notional balance block: its pseudo tranche takes the block
// and the balance the block's notional gives at the start.
TEST(PseudoTranches, HedgeNotionalBalance)
{
    // Z has an original balance of 0, which the last row needs for its refusal. A1's 1000 is the
    // notional in the first two rows.
    const std::string bonds = "! TRANCHE \"A1\" SEN\n   Block $ 1000 at 5.0 Delay 0 Next 20230125\n"
                              "! TRANCHE \"Z\" SEN\n   Block $ 0 at 5.0 Delay 0 Next 20230125\n";
    const std::string legs = " LEG \"R\" DEAL_RECEIVES OPTIMAL_INTPMT \"A1\" LEG \"P\" DEAL_PAYS FORMULA 1\n";
    struct Row {
        const char *hedge;   // the HEDGE record's own keywords
        double origbal;      // the hedge tranche's original balance
        const char *message; // the error raised, or nullptr
    } rows[] = {
        // no BALANCE: the notional of the first leg's tranche, A1's 1000
        {"", 1000.0, nullptr},
        {" BALANCE NOTIONAL WITH TRANCHE \"A1\"", 1000.0, nullptr},
        // a formula gives the balance; a written STARTING balance stands
        {" BALANCE NOTIONAL WITH FORMULA 2500;", 2500.0, nullptr},
        {" BALANCE STARTING 700 BALANCE NOTIONAL WITH FORMULA 2500;", 700.0, nullptr},
        {" BALANCE STARTING 700", 0,
         "For deal TESTDEAL HEDGE \"H\" BALANCE STARTING requires BALANCE NOTIONAL WITH FORMULA "},
        {" BALANCE NOTIONAL WITH TRANCHE \"Z\"", 0,
         "For deal TESTDEAL HEDGE \"H\" BALANCE NOTIONAL WITH TRANCHE refers to the tranche with 0 original balance "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.hedge);
        PseudoDeal d;
        char err[256] = "";
        int errpos = 0;
        // These records contain FORMULA expressions, unlike those of the earlier tests, so the
        // environment's expression and the symbols are set up before the load.
        d.cmop->cmo_cmoenvp->cmoenv_exprp =
            pars_expr_full("1", nullptr, nullptr, err, &errpos, nullptr, nullptr, &d.cmop->cmo_sys);
        cm_init_cmosymbl(d.cmop);
        // The load has to succeed for the failing rows too: their errors are raised when the
        // pseudo tranche is built, not when the HEDGE record is parsed.
        ASSERT_EQ(d.load(bonds + "! HEDGE \"H\" TYPE TRS" + row.hedge + legs), 0) << d.msg();
        d.cmop->cmo_make_collat_tranche = 1;
        const int rc = d.deal.trapped([&] { cm_create_collat_credit_pseudo_tranches(d.cmop); });
        if (row.message) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(d.msg(), row.message);
        } else {
            ASSERT_EQ(rc, 0) << d.msg();
            HEDGE *hp = cm_hedge_namep(d.cmop, "H");
            TRANCHE *trp = cmo_trancheno_p(d.cmop, hp->hedge_pseudo_ref);
            EXPECT_EQ(cm_longname(trp->t_name), std::string("H"));
            ASSERT_EQ(trp->t_nblocks, 1);
            const BLOCK_REF *ep = trp->t_block_list;
            // The tranche owns the whole block, so the block's balances and the tranche's must
            // agree. With STARTING 700 and a formula of 2500, 700 stands in both places and the
            // factor is 700 / 700 = 1.
            EXPECT_EQ(ep->trblk_prin_share, 1.0);
            EXPECT_EQ(ep->trblk_blkp->pb_origbal, row.origbal);
            EXPECT_EQ(ep->trblk_blkp->pb_balance, row.origbal);
            EXPECT_EQ(ep->trblk_blkp->pb_factor, 1.0);
            EXPECT_EQ(trp->t_origbal, row.origbal);
            EXPECT_EQ(trp->t_bal, row.origbal);
            EXPECT_EQ(trp->t_factor, 1.0); // 1000 / 1000
            // the OPTIMAL_INTPMT leg's tranche has its own block too
            TRANCHE *ltrp = cmo_trancheno_p(d.cmop, hp->hedge_legs->hleg_pseudo_ref);
            EXPECT_EQ(cm_longname(ltrp->t_name), std::string("H_R"));
            EXPECT_EQ(ltrp->t_nblocks, 1);
        }
        cm_free_hedges(d.cmop);
    }
}

// An IRR account's pseudo tranche takes the account's name, which a bond
// already has.
TEST(PseudoTranches, IrrAccountNamedLikeABond)
{
    PseudoDeal d;
    ASSERT_EQ(d.load(kBond), 0) << d.msg();
    d.cmop->cmo_make_collat_tranche = 1;
    int created = 0;
    // Creating the account under a bond's name is allowed; the conflict comes up when its pseudo
    // tranche needs that name.
    ASSERT_NE(cm_name_irrp(d.cmop, "A1", 1, &created), nullptr);
    EXPECT_NE(d.deal.trapped([&] { cm_create_collat_credit_pseudo_tranches(d.cmop); }), 0);
    EXPECT_EQ(d.msg(), "IRR name \"A1\" conflict with a tranche name");
    cm_free_irrs_and_mwas(d.cmop);
}

// A leg paid in a currency other than its tranche's is reported at level 12.
TEST(PseudoTranches, HedgeLegCurrencyMustMatchItsTranche)
{
    PseudoDeal d;
    ASSERT_EQ(d.load(kBond), 0) << d.msg();
    d.cmop->cmo_make_collat_tranche = 1;
    d.deal.set_level(12);
    // The bond's text names no currency, so the USD in the message below comes from the deal.
    snprintf(d.cmop->cmo_currency, sizeof d.cmop->cmo_currency, "%s", "USD");
    // A writable array, because currency_code is not a pointer to const and could not take a
    // string literal.
    char code[] = "EUR";
    CURRENCY eur{};
    eur.currency_code = code;
    HEDGE *hp = cm_add_new_hedge(d.cmop, "H1");
    auto *lp = (HEDGE_LEG *)norvasys_sizemalloc_exact(sizeof(HEDGE_LEG), &d.cmop->cmo_sys, nullptr);
    lp->hleg_name = norvasys_cpymalloc("PAY", &d.cmop->cmo_sys, nullptr);
    lp->hleg_optpmt = 2; // INTPMT
    lp->hleg_trancheno = 1;
    lp->hleg_currency = &eur;
    hp->hedge_legs = lp;
    hp->hedge_nlegs = 1;
    EXPECT_NE(d.deal.trapped([&] { cm_create_collat_credit_pseudo_tranches(d.cmop); }), 0);
    EXPECT_EQ(d.msg(), "For deal TESTDEAL hedge H1 leg PAY currency EUR does not match referred tranche \"A1\" currency USD ");
    // The currency is a local of this test, so it is unhooked before the hedge and its leg are
    // freed.
    lp->hleg_currency = nullptr;
    cm_free_hedges(d.cmop);
}

// A schedule's value at a date: the first date on or after it; before the
// first date by rule context; 0 past the last date.
TEST(ScheduleValue, DatesAndContexts)
{
    testsupport::OneRecordDeal deal{""};
    long dates[] = {20230125, 20230225, 20230325};
    double vals[] = {300, 200, 100};
    SCHED s{};
    snprintf(s.sched_name, sizeof s.sched_name, "%s", "S");
    s.sched_nvals = 3;
    s.sched_vdates = dates;
    s.sched_vvals = vals;
    struct Row {
        long date;
        int context;
        double value;
    } rows[] = {
        {20230325, 0, 100}, {20230125, 0, 300}, {20230201, 0, 200}, {20230225, 0, 200},
        {20230401, 0, 0},   {0, 0, 300},        {0, 9152, 0},       {0, 9101, 9999999.0},
    };
    for (const Row &row : rows) {
        // The context is read from the schedule itself and not passed as an argument, so it is set
        // anew for each row. For a date before the first one, here 0, the result is 300 by
        // default, 0 under 9152 and 9999999 under 9101.
        s.sched_ruletype = row.context;
        EXPECT_EQ(cm_schedule_val(deal.cmop, &s, row.date, 0), row.value) << row.date << " " << row.context;
    }
    SCHED empty{};
    snprintf(empty.sched_name, sizeof empty.sched_name, "%s", "E");
    // The last argument decides what an empty schedule means: with 0 its value is 0, with 1 using
    // it is an error.
    EXPECT_EQ(cm_schedule_val(deal.cmop, &empty, 20230125, 0), 0.0);
    EXPECT_NE(deal.trapped([&] { cm_schedule_val(deal.cmop, &empty, 20230125, 1); }), 0);
    EXPECT_EQ(deal.msg(), "Schedule \"E\" value used before defined");
}

TEST(PseudoTranches, PoolBalancesFillTheGroupsCollateralVector)
{
    SchedDeal d;
    cm_setup_group(d.cmop, 0);
    GROUP *g1 = cm_setup_group(d.cmop, 1);
    POOL_INFO pool{};
    pool.pi_groupno = 1;
    d.cmop->cmo_collat_per = 1;
    // Base file: the amount a goes into both slots; an update file puts b before.
    ASSERT_EQ(d.deal.trapped([&] { cm_coll_groupno_updates0(d.cmop, &pool, 100.0, 40.0); }), 0) << d.msg();
    // From here the same call counts as an update. It adds to what is there: slot 0 takes b, 100 +
    // 4 = 104, and slot 1 takes a, 100 + 10 = 110.
    d.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
    ASSERT_EQ(d.deal.trapped([&] { cm_coll_groupno_updates0(d.cmop, &pool, 10.0, 4.0); }), 0) << d.msg();
    ASSERT_GE(g1->group_ncollbal, 2);
    EXPECT_EQ(g1->group_vcollbal[0], 104.0);
    EXPECT_EQ(g1->group_vcollbal[1], 110.0);
}

// A pool in strip subset groups counts by its strip share: an XRS band by
// the pool's fraction of the band, the interest-only strip by the part of
// the pool's net rate above the strip's rate, relative to that rate.
TEST(PseudoTranches, StripSubsetGroupsTakeThePoolsShare)
{
    const struct Row {
        // At a strip rate of 0.5 a net rate of 0.8 gives (0.8 - 0.5) / 0.5 = 0.6, so 60 of the
        // pool's 100. A net rate of 0.4 would give -0.2, but the share stops at 0.
        double netrate, io_share;
    } rows[] = {{0.8, 0.6}, {0.5, 0.0}, {0.4, 0.0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.netrate);
        SchedDeal d;
        cm_setup_group(d.cmop, 0);
        cm_setup_group(d.cmop, 1);
        GROUP *io = cm_setup_group(d.cmop, 2);
        GROUP *band = cm_setup_group(d.cmop, 3);
        XRS io_strip{}, band1{};
        io_strip.xrs_xrsno = -1;
        io_strip.xrs_rate = 0.5;
        band1.xrs_xrsno = 1;
        XRS *io_v[] = {&io_strip}, *band_v[] = {&band1};
        io->group_is_pseudo = GROUP_PSEUDO_XRS_IO;
        io->group_v_xrsp = io_v;
        band->group_is_pseudo = GROUP_PSEUDO_XRS;
        band->group_v_xrsp = band_v;
        d.cmop->cmo_n_subset_groups = 2;
        // The count given below is 2 although the array has three entries: the group numbers stand
        // in slots 1 and 2, and slot 0 is not one of them.
        uint16_t groupnos[] = {0, 2, 3};
        unsigned char flags[] = {0, 1, 1};
        PI_SUBSET_GROUPS member{2, groupnos, flags, 3};
        // Strips are numbered from 1 but the fractions from 0, so band 1 reads entry 0. Its share
        // is 100 * 0.25 = 25 in each row, whatever the net rate.
        double fracs[CM_MAX_XRS_FRACS] = {0.25};
        POOL_INFO pool{};
        pool.pi_groupno = 1;
        // pi_coupon already holds the net rate. If the servicing fee of 0.25 were taken off again,
        // the first row would come to 10 and not 60.
        pool.pi_coupon = row.netrate;
        pool.pi_servfee = 0.25;
        pool.pi_xrs_frac = fracs;
        pool.pi_subset_groups = &member;
        d.cmop->cmo_collat_per = 1;
        ASSERT_EQ(d.deal.trapped([&] { cm_coll_groupno_updates0(d.cmop, &pool, 100.0, 40.0); }), 0) << d.msg();
        ASSERT_GE(io->group_ncollbal, 2);
        EXPECT_DOUBLE_EQ(io->group_vcollbal[1], 100.0 * row.io_share);
        EXPECT_DOUBLE_EQ(band->group_vcollbal[1], 25.0);
        // The pool and the groups point at locals of this loop, which are gone before the deal is.
        // Clearing the pointers keeps the release of the groups from reaching them.
        pool.pi_subset_groups = nullptr;
        pool.pi_xrs_frac = nullptr;
        io->group_v_xrsp = band->group_v_xrsp = nullptr;
    }
}

// A swap position counts in its group's balances by its kind: an ordinary
// one as it stands, a SHORT one against the group, a FOR_REF_ONLY one not
// at all, and one in another currency at its swap rate.
TEST(PseudoTranches, SwapPositionsCountByTheirKind)
{
    struct Row {
        unsigned char ref_kind;
        bool currency;
        double swap_rate, expected;
    } rows[] = {
        {0, false, 0.0, 100.0},
        {2, false, 0.0, -100.0},
        {1, false, 0.0, 0.0},
        {0, true, 1.25, 125.0},
        {2, true, 0.8, -80.0},
        {0, false, 1.25, 100.0}, // a rate without a currency is not used
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << "kind " << int(row.ref_kind) << " rate " << row.swap_rate);
        SchedDeal d;
        cm_setup_group(d.cmop, 0);
        GROUP *g1 = cm_setup_group(d.cmop, 1);
        CMO_PISERV_INFO serv{};
        serv.cmpiserv_ref_kind = row.ref_kind;
        int currency = 0;
        // What counts is whether the pointer is set; the integer behind it stays 0 in each row.
        serv.cmpiserv_currency = row.currency ? &currency : nullptr;
        serv.cmpiserv_swap_rate = row.swap_rate;
        POOL_INFO pool{};
        pool.pi_groupno = 1;
        pool.pi_servp = &serv;
        // Set for the ordinary position too, so that the rows differ in kind, currency and rate
        // alone.
        d.cmop->cmo_has_special_swap_positions = 1;
        d.cmop->cmo_collat_per = 1;
        ASSERT_EQ(d.deal.trapped([&] { cm_coll_groupno_updates0(d.cmop, &pool, 100.0, 40.0); }), 0) << d.msg();
        ASSERT_GE(g1->group_ncollbal, 2);
        EXPECT_DOUBLE_EQ(g1->group_vcollbal[0], row.expected); // the base file: a in both slots
        EXPECT_DOUBLE_EQ(g1->group_vcollbal[1], row.expected);
    }
}

TEST(PseudoTranches, AllCollateralVariantsOfTheRootGroup)
{
    PseudoDeal d;
    ASSERT_EQ(d.load(kBond), 0) << d.msg();
    d.cmop->cmo_make_collat_tranche = 7;
    d.cmop->cmo_make_collat_tranche_7 = 1;
    cm_setup_group(d.cmop, 0);
    ASSERT_EQ(d.deal.trapped([&] { cm_create_collat_credit_pseudo_tranches(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(d.names(), (std::vector<std::string>{"A1", "COLLAT", "COLLAT_GROSS", "COLLAT_SERV", "COLLAT_PO", "COLLAT_IO"}));
    std::vector<int> kinds;
    // Read in list order, so each kind lines up with the name at the same place above: COLLAT is
    // 4, COLLAT_GROSS 101, COLLAT_SERV 102, COLLAT_PO 103 and COLLAT_IO 104.
    for (TRANCHE *t = cmo_trancheno_p(d.cmop, 2); t; t = t->t_next) kinds.push_back(t->t_kind);
    EXPECT_EQ(kinds, (std::vector<int>{4, 101, 102, 103, 104}));
}

TEST(Schedule, UpdateFileTriggerAndShortfall)
{
    SchedDeal d;
    ASSERT_EQ(d.load("!SCHEDULE \"A\"\n1 5\n999\n"), 0) << d.msg();
    // The update names the schedule by its number, although it was declared under the name "A".
    std::string text = "!SCHEDULE 1\nTRIGGER\nSHORTFALL 12.5\n! END\n";
    testsupport::start_memory_text(d.cmop, text.data(), text.size());
    ASSERT_EQ(d.deal.trapped([&] {
        // Does by hand what load() leaves to read_records: read a record, step over its '!' and
        // consume the keyword. cm_cdu_pars_sched expects the cursor behind the word SCHEDULE, so
        // the order matters.
        cm_rdrec_v3(d.cmop, 1, 3, nullptr);
        pars_exact_char(d.cmop, '!');
        pars_maybe_word(d.cmop, "SCHEDULE");
        cm_cdu_pars_sched(d.cmop);
    }),
              0)
        << d.msg();
    EXPECT_EQ(d.sched(1)->sched_trigger, 1);
    EXPECT_EQ(d.sched(1)->sched_shortfall_amt, 12.5);
    // The deal has just one schedule, so number 2 does not exist. An update can change a schedule
    // but not create one.
    std::string bad = "!SCHEDULE 2\n! END\n";
    testsupport::start_memory_text(d.cmop, bad.data(), bad.size());
    EXPECT_NE(d.deal.trapped([&] {
        cm_rdrec_v3(d.cmop, 1, 3, nullptr);
        pars_exact_char(d.cmop, '!');
        pars_maybe_word(d.cmop, "SCHEDULE");
        cm_cdu_pars_sched(d.cmop);
    }),
              0);
    EXPECT_NE(d.msg().find("Bad schedule # 2."), std::string::npos) << d.msg();
}

TEST(PseudoTranches, AStripGroupMetWhileStripGroupsAreIgnoredIsAnInternalError)
{
    SchedDeal d;
    cm_setup_group(d.cmop, 0);
    cm_setup_group(d.cmop, 1);
    GROUP *strip = cm_setup_group(d.cmop, 2);
    strip->group_is_pseudo = GROUP_PSEUDO_XRS;
    QELMMISC_ALTEROPT alt{};
    alt.alto_ignore_descriptive_info = 16;
    d.cmop->cmo_alteroptp = &alt;
    d.cmop->cmo_n_subset_groups = 1;
    uint16_t groupnos[2] = {0, 2};
    PI_SUBSET_GROUPS rec{1, groupnos, nullptr, 2};
    POOL_INFO pool{};
    // The pool itself belongs to an ordinary group. The strip group is reached through the subset
    // list, whose single entry, group 2, stands in slot 1.
    pool.pi_groupno = 1;
    pool.pi_subset_groups = &rec;
    EXPECT_NE(d.deal.trapped([&] { cm_coll_groupno_updates0(d.cmop, &pool, 100.0, 100.0); }), 0);
    EXPECT_EQ(d.msg(), "Internal error: strip group GROUP \"2\" met while strip groups are ignored");
    // The option block is a local declared after the deal and is destroyed first, so the deal must
    // not keep pointing at it.
    d.cmop->cmo_alteroptp = nullptr;
}

} // namespace
