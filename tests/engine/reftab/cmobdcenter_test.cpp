// Day-count scenarios, business centres with their holiday files, and the
// environment's combined business-day rules.
#include <gtest/gtest.h>

#include <string>

#include "engine/reftab/cmobdcenter.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmorelease.h"
#include "support/countdown_alloc.h"
#include "support/formula_deal.h"
#include "support/holiday_double.h"

namespace {

using testsupport::FormulaDeal;

// The text gives one method for a stated number of periods and a last method for those after them,
// and the parser turns it into a vector indexed by period.
TEST(DaycountScenario, MethodsByPeriod)
{
    FormulaDeal d("ACTUAL360 FOR 12 ACTUALACTUAL");
    DAYCOUNT *dcp = nullptr;
    // Starting at -1 means the 1 expected below can only have been written by the parser.
    int found = -1;
    ASSERT_EQ(d.trapped([&] { dcp = cmo_pars_daycount(d.cmop, nullptr, 1, &found); }), 0) << d.msg();
    ASSERT_NE(dcp, nullptr);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(dcp->daycount_method, DAYCOUNT_VECTOR);
    ASSERT_EQ(dcp->daycount_nvect, 13); // 12 of ACTUAL360 (1), then ACTUALACTUAL (3)
    // Slot 0 repeats the first method, so periods 1 to 12 read their own index. The vector's
    // length field is therefore its last index: 13 here, with entries 0 to 13.
    for (int i = 0; i <= 12; i++) EXPECT_EQ(dcp->daycount_vmethods[i], 1) << i;
    EXPECT_EQ(dcp->daycount_vmethods[13], 3);
    DAYCOUNT *copyp = cm_cpymalloc_daycount(d.cmop, dcp);
    // The copy must own its vector. Both records are released below, and a shared vector would be
    // released twice.
    ASSERT_NE(copyp->daycount_vmethods, dcp->daycount_vmethods);
    EXPECT_EQ(copyp->daycount_vmethods[13], 3);
    cmo_free_daycountp(d.cmop, &copyp);
    cmo_free_daycountp(d.cmop, &dcp);
}

struct CentreDeal : FormulaDeal {
    CentreDeal()
    {
        testsupport::use_test_holidays(cmop);
    }
    // An error trapped during the call skips the assignment, so the caller gets nullptr and finds
    // the reason in the code and the message.
    BDCENTER *setup(const char *name, int mode)
    {
        BDCENTER *centrep = nullptr;
        code = trapped([&] { centrep = cm_setup_bdcenter_TS(nullptr, cmop, name, mode); });
        return centrep;
    }
    // Holds the result of the latest setup only; check it before the next call replaces it.
    int code = 0;
};

TEST(BusinessCentre, HolidayFileAndLookup)
{
    CentreDeal d;
    BDCENTER *c = d.setup("TESTC", SETUP_BDCENTER_ALLOW_NEW);
    ASSERT_EQ(d.code, 0) << d.msg();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->bdcenter_no, 1);
    EXPECT_EQ(std::string(c->bdcenter_hol_fname), TEST_DATA_DIR "/calendar/HOL_TESTC.IDL");
    ASSERT_EQ(c->bdcenter_nholidays, 3); // the soft holiday of 27 May is not loaded
    EXPECT_EQ(c->bdcenter_holidays[0], 20240101);
    EXPECT_EQ(c->bdcenter_holidays[2], 20241225);
    // The list ends with a marker one place past the count, so a reader can walk it without
    // knowing the count.
    EXPECT_EQ(c->bdcenter_holidays[3], BDCENTER_HOLIDAY_END);
    EXPECT_EQ(c->bdcenter_cdi_mark, 1);
    // Found again by name, without a second load.
    EXPECT_EQ(d.setup("TESTC", SETUP_BDCENTER_MUST_EXIST), c);
    // The three answers differ: a known name gives its number, an empty name gives 0, and an
    // unknown name gives -1. A test for "not found" must therefore compare with -1, not 0.
    EXPECT_EQ(cm_bdcno_from_bdcname(d.cmop, nullptr, "TESTC"), 1);
    EXPECT_EQ(cm_bdcno_from_bdcname(d.cmop, nullptr, ""), 0);
    EXPECT_EQ(cm_bdcno_from_bdcname(d.cmop, nullptr, "OTHER"), -1);
    // One entry after two setups of the same name shows that the second did not go to the loader.
    EXPECT_EQ(testsupport::holiday_centres(d.cmop), std::vector<std::string>{"TESTC"});
    EXPECT_EQ(d.setup("", SETUP_BDCENTER_ALLOW_NEW), nullptr); // slot 0: no centre

    d.setup("OTHER", SETUP_BDCENTER_MUST_EXIST);
    EXPECT_NE(d.code, 0);
    EXPECT_EQ(d.msg(), "Business center OTHER is not used by deal TESTDEAL ");
    d.setup("NOFILE", SETUP_BDCENTER_ALLOW_NEW);
    EXPECT_NE(d.code, 0);
    EXPECT_EQ(d.msg(), "Holiday file " TEST_DATA_DIR "/calendar/HOL_NOFILE.IDL not found or could not be opened.");
    // 9 is none of the setup modes, and the mode is reported rather than the name.
    d.setup("X", 9);
    EXPECT_EQ(d.msg(), "unknown SETUP_BDCENTER_ALLOW_NEW_xxx value");
}

// A centre name becomes part of the holiday file's name: a name that could
// reach another directory is refused before the loader runs.
TEST(BusinessCentre, UnsafeNamesAreRefused)
{
    for (const char *name : {"../X", "A/B", "A B", "A.IDL"}) {
        SCOPED_TRACE(name);
        // A fresh deal for each name keeps the message and the list of loaded centres from
        // carrying over.
        CentreDeal d;
        d.setup(name, SETUP_BDCENTER_ALLOW_NEW);
        EXPECT_NE(d.code, 0);
        EXPECT_EQ(d.msg(), std::string("Business center name \"") + name +
                               "\" is not allowed: a name has only letters, digits, \"_\" and \"-\"");
        EXPECT_TRUE(testsupport::holiday_centres(d.cmop).empty());
        // A refused name takes no slot either, so a later lookup does not find it.
        EXPECT_EQ(cm_bdcno_from_bdcname(d.cmop, nullptr, name), -1);
    }
}

TEST(BusinessCentre, AtMost255Centres)
{
    CentreDeal d;
    // Slot 0 stands for no centre, so 255 named centres fill the 256 slots that the error message
    // counts. The mode without holidays lets the names do without files.
    for (int i = 1; i <= 255; i++) {
        const std::string name = "C" + std::to_string(i);
        BDCENTER *c = d.setup(name.c_str(), SETUP_BDCENTER_ALLOW_NEW_NO_HOLIDAYS);
        ASSERT_EQ(d.code, 0) << name << ": " << d.msg();
        ASSERT_EQ(c->bdcenter_no, i);
    }
    d.setup("C256", SETUP_BDCENTER_ALLOW_NEW_NO_HOLIDAYS);
    EXPECT_NE(d.code, 0);
    EXPECT_EQ(d.msg(), "Can't add business center name C256  - max number(256) exceeded");
    // The refused addition leaves the last accepted centre in place.
    EXPECT_EQ(cm_bdcno_from_bdcname(d.cmop, nullptr, "C255"), 255);
}

TEST(BusinessCentre, NextSlotWithoutCount)
{
    CentreDeal d;
    // This mode fills the next free slot but leaves the count as it was. Lookup by name does not
    // see the centre, and the next counted setup takes the same number, so 1 does not stay with
    // DEF.
    BDCENTER *c = d.setup("DEF", SETUP_BDCENTER_ALLOW_NEW_NO_COUNT);
    ASSERT_EQ(d.code, 0) << d.msg();
    EXPECT_EQ(c->bdcenter_no, 1);
    EXPECT_EQ(cm_bdcno_from_bdcname(d.cmop, nullptr, "DEF"), -1); // not counted yet
    BDCENTER *next = d.setup("TESTC", SETUP_BDCENTER_ALLOW_NEW);
    ASSERT_EQ(d.code, 0) << d.msg();
    EXPECT_EQ(next->bdcenter_no, 1); // the slot is taken again
}

// The environment keeps a copy of each combined rule: the number finds the
// rule with its components after the record that held the parsed rule has
// released it. A nested combination is registered before the rule around it.
TEST(CombinedRules, FoundByNumberAfterTheHolderReleasedIt)
{
    FormulaDeal d("LATER_OF (FOLLOWING, EARLIER_OF (PRECEDING, OFFSET 2))");
    BUSINESSDAY *bdp = nullptr;
    ASSERT_EQ(d.trapped([&] { bdp = cmo_pars_businessday(d.cmop, 1, nullptr); }), 0) << d.msg();
    ASSERT_NE(bdp, nullptr);
    // For a combination this field holds the rule's number, not a number of days. It is saved here
    // because the record is released before the lookup.
    const int outer = bdp->bday_ndays;
    EXPECT_EQ(outer, 1); // the inner EARLIER_OF is rule 0
    cmo_free_businessdayp(d.cmop, &bdp);

    const BUSINESSDAY *found = cm_findin_env_v_comb_bdp(d.cmop, outer);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->bday_method, BDAY_COMBINATION);
    EXPECT_EQ(found->bday_ndays, outer);
    const BDAY_COMP *first = found->bday_comps;
    ASSERT_NE(first, nullptr);
    // The operator is stored on the component that it joins to the one before. The first component
    // has only the sequence kind, and LATER_OF appears on the second.
    EXPECT_EQ(first->bdcomp_kind, BDAY_COMB_SEQ);
    ASSERT_NE(first->bdcomp_bdayp, nullptr);
    EXPECT_EQ(first->bdcomp_bdayp->bday_method, BDAY_FOLLOWING);
    const BDAY_COMP *second = first->bdcomp_next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->bdcomp_next, nullptr);
    EXPECT_EQ(second->bdcomp_kind, BDAY_COMB_LATER_OF);
    const BUSINESSDAY *inner = second->bdcomp_bdayp;
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->bday_method, BDAY_COMBINATION);
    EXPECT_EQ(inner->bday_ndays, 0);
    ASSERT_NE(inner->bday_comps, nullptr);
    ASSERT_NE(inner->bday_comps->bdcomp_next, nullptr);
    EXPECT_EQ(inner->bday_comps->bdcomp_next->bdcomp_kind, BDAY_COMB_EARLIER_OF);
    ASSERT_NE(inner->bday_comps->bdcomp_next->bdcomp_bdayp, nullptr);
    EXPECT_EQ(inner->bday_comps->bdcomp_next->bdcomp_bdayp->bday_method, BDAY_OFFSET);
    // For a plain OFFSET the same field is the day count again, here the 2 from the text.
    EXPECT_EQ(inner->bday_comps->bdcomp_next->bdcomp_bdayp->bday_ndays, 2);

    const BUSINESSDAY *rule0 = cm_findin_env_v_comb_bdp(d.cmop, 0);
    ASSERT_NE(rule0, nullptr);
    EXPECT_NE(rule0, inner); // the environment's copy and the outer copy's own
    EXPECT_EQ(rule0->bday_method, BDAY_COMBINATION);
    // Two rules are registered, 0 and 1, so 2 and -1 are the nearest numbers outside the range.
    // Both give nullptr rather than an error.
    EXPECT_EQ(cm_findin_env_v_comb_bdp(d.cmop, outer + 1), nullptr);
    EXPECT_EQ(cm_findin_env_v_comb_bdp(d.cmop, -1), nullptr);
}

// Every failing allocation of the business-day trap reaches the
// out-of-memory path and leaves nothing behind.
TEST(CombinedRules, AllocationFailuresLeakNothing)
{
    // Run n makes the nth allocation fail. The loop ends at the first n that the parse does not
    // reach, so each earlier allocation has had its turn.
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        FormulaDeal d("EARLIER_OF (FOLLOWING, OFFSET 2, PRECEDING)");
        testsupport::CountdownAlloc alloc;
        // Taken after the deal is built, so the difference below comes from the parse alone.
        const long before = alloc.outstanding();
        alloc.fail_at(n);
        BUSINESSDAY *bdp = nullptr;
        const int code = d.trapped([&] { bdp = cmo_pars_businessday(d.cmop, 1, nullptr); });
        const bool failed = alloc.failures() > 0;
        alloc.fail_at(0);
        // Without an injected failure the parse must succeed, and its rule is released here. The
        // block count is compared only for failed runs, since after a success the environment
        // still holds its copy of the rule.
        if (!failed) {
            ASSERT_EQ(code, 0) << d.msg();
            cmo_free_businessdayp(d.cmop, &bdp);
            break;
        }
        EXPECT_NE(code, 0);
        // The error leaves the parser before it returns, so the caller has no pointer to release
        // and the cleanup must happen on the error path.
        EXPECT_EQ(bdp, nullptr);
        EXPECT_EQ(alloc.outstanding(), before) << "blocks left";
    }
}

} // namespace
