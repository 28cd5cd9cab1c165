// CDO tests: DEFINE CDOTEST, the group slots and the CDOTEST argument of
// formulas.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/define_fixture.h"
#include "engine/groups/cmoplgrp.h"

namespace {

// Runs DEFINE CDOTEST records and CDOTEST formula arguments through the parser and checks the
// slots, names and flags they leave in the CMO. The fixture sets up groups 0 and 1 first, because
// slots belong to a group while names and their numbers belong to the deal. Within a test the
// records build on each other: a name gets its number at its first definition, and an argument can
// refer to it only for a group that defined it.
struct CdoDeal : DefineDeal {
    explicit CdoDeal(int level = 0) : DefineDeal(level)
    {
        cm_setup_group(deal.cmop, 0);
        cm_setup_group(deal.cmop, 1);
    }
    GROUP *group(int g) const { return deal.cmop->cmo_vgroupp[g]; }
};

TEST(DefineCdotest, OwnTestsArePerGroupAndNumberedFromTen)
{
    CdoDeal d(10);
    CMO *cmop = d.deal.cmop;
    // a built-in slot is named from the start but unused
    EXPECT_EQ(cm_group_cdotestp(cmop, d.group(0), 0, 1, 1), nullptr);
    EXPECT_STREQ(cm_group_cdotestp(cmop, d.group(0), 0, 0, 0)->cdot_name, "MD_DIVERSITY");
    EXPECT_EQ(cm_group_cdotestp(cmop, d.group(1), 0, 0, 0), nullptr); // no table yet, none made
    ASSERT_EQ(d.define("DEFINE CDOTEST \"MY\" = 1 + 2"), 0) << d.deal.msg();
    ASSERT_EQ(d.define("DEFINE CDOTEST \"MY\" GROUP 1 = 3"), 0) << d.deal.msg();
    // Built-in names hold numbers 0 to 9, so MY takes 10 and the count becomes 11. The GROUP 1
    // record reuses the name and adds no second one.
    EXPECT_EQ(cmop->cmo_ncdotest_names, 11);
    EXPECT_STREQ(cmop->cmo_cdotest_names[10], "MY");
    CDOTEST_SLOT *s0 = cm_group_cdotestp(cmop, d.group(0), 10, 1, 0);
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(s0->cdot_no, 10);
    EXPECT_NE(s0->cdot_formula, nullptr);
    EXPECT_EQ(cmop->cmo_uses_cdotests, 1);
    EXPECT_EQ(cmop->cmo_cdotest_flags[10], 1);
    ASSERT_NE(cm_group_cdotestp(cmop, d.group(1), 10, 1, 0), nullptr);
    // redefining for the same group at level 10
    EXPECT_NE(d.define("DEFINE CDOTEST \"MY\" = 4"), 0);
    EXPECT_EQ(d.deal.msg().rfind("CDOTEST \"MY\" for group 0 already defined", 0), 0u) << d.deal.msg();
}

TEST(DefineCdotest, TheRedefinitionStandsBelowTheCheckLevel)
{
    CdoDeal d(0);
    CMO *cmop = d.deal.cmop;
    ASSERT_EQ(d.define("DEFINE CDOTEST \"MY\" = 1"), 0) << d.deal.msg();
    EXPECT_EQ(d.define("DEFINE CDOTEST \"MY\" = 2"), 0) << d.deal.msg();
    CDOTEST_SLOT *s = cm_group_cdotestp(cmop, d.group(0), 10, 1, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(cm_eval_expr(cmop, s->cdot_formula), 2.0);
}

TEST(DefineCdotest, AtMostOneHundredAndTenNames)
{
    CdoDeal d;
    // The ten built-in names plus these 100 fill the table of 110 exactly.
    for (int i = 0; i < 100; i++) ASSERT_EQ(d.define("DEFINE CDOTEST \"T" + std::to_string(i) + "\" = 1"), 0) << i;
    EXPECT_EQ(d.deal.cmop->cmo_ncdotest_names, 110);
    EXPECT_NE(d.define("DEFINE CDOTEST \"ONEMORE\" = 1"), 0);
    EXPECT_EQ(d.deal.msg().rfind("too many CDOTEST defined, CDOTEST_MAX_N_TYPES (110) exceeded.", 0), 0u);
    EXPECT_EQ(d.define("DEFINE CDOTEST \"T5\" GROUP 1 = 1"), 0) << d.deal.msg(); // a known name is reused
}

TEST(CdotestArguments, ReferencesAndTheTriggerSlot)
{
    CdoDeal d;
    CMO *cmop = d.deal.cmop;
    ASSERT_EQ(d.define("DEFINE CDOTEST \"MY\" = 1"), 0) << d.deal.msg();
    ASSERT_EQ(d.define("DEFINE TRIGGER \"T1\""), 0) << d.deal.msg();
    // Starting from 0 with a current trigger set lets the first reference (1) be told from the
    // second (-1).
    cmop->cmo_cdotest_triggers[10] = 0;
    cmop->cmo_cur_trigp = cm_trigname_p(cmop, "T1");
    d.deal.set_record("\"MY\",0)");
    ASSERT_EQ(d.deal.trapped([&] { cm_pars_args(cmop, 53, 1); }), 0) << d.deal.msg();
    // The quoted name is overwritten in place by its number, padded to the same four characters,
    // so the rest of the record keeps its position.
    EXPECT_STREQ(cmop->cmo_pars_status.cmo_pars_recbuf, "10  ,0)");
    EXPECT_EQ(cmop->cmo_cdotest_triggers[10], 1);
    // a second reference: -1
    d.deal.set_record("\"MY\")");
    ASSERT_EQ(d.deal.trapped([&] { cm_pars_args(cmop, 53, 1); }), 0) << d.deal.msg();
    EXPECT_EQ(cmop->cmo_cdotest_triggers[10], -1);
    cmop->cmo_cur_trigp = nullptr;
    // group 1 does not define the deal's own test
    d.deal.set_record("\"MY\",1)");
    EXPECT_NE(d.deal.trapped([&] { cm_pars_args(cmop, 53, 1); }), 0);
    EXPECT_EQ(d.deal.msg().rfind("CDOTEST \"MY\" for group 1 not defined yet.", 0), 0u) << d.deal.msg();
    d.deal.set_record("\"NOPE\")");
    // With 0 as the last argument an unknown name gives -1 instead of a fatal error, and the
    // record text stays as it was.
    EXPECT_EQ(d.deal.trapped([&] { EXPECT_EQ(cm_pars_args(cmop, 53, 0), -1); }), 0);
    EXPECT_STREQ(cmop->cmo_pars_status.cmo_pars_recbuf, "\"NOPE\")");
}

} // namespace
