// Group and tranche facts of the additional-information request answered
// from the deal read from tests/data/grpfacts at its June 2020 update: group
// 0 made of the loan groups 1 and 2, the SUBSET group BIGLOANS (3) drawing
// on both, a CDO test of group 1, ratings by three agencies and alternate
// identifiers. The figures are those expected_figures.py prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/groups/cmogroup.h"
#include "support/addl_block.h"

namespace {

struct GroupFactsDeal {
    QELMMISC *misc = nullptr;
    QELM *h = nullptr;
    GroupFactsDeal()
    {
        const std::string d = std::string(TEST_DATA_DIR) + "/grpfacts";
        const std::string dirs = d + "/cdi " + d + "/cdu";
        qelm_init();
        misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        if (!misc) return;
        misc->qelmmisc_accept_currency = 1; /* the groups name their currency */
        h = qelm_deal(misc, dirs.c_str(), "GRPFACTS", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~GroupFactsDeal()
    {
        if (h) qelm_free(&h);
        void *block = misc;
        if (block) qelm_free_struct(nullptr, 0, &block);
        qelm_finalize();
    }
    GroupFactsDeal(const GroupFactsDeal &) = delete;
    GroupFactsDeal &operator=(const GroupFactsDeal &) = delete;

    QELM_ADDL_INFO &b() const { return *h->qelm_addl_infop; }
    int ask(int code, int no, int inpval_int = 0, void *ptr = nullptr)
    {
        testsupport::clear_addl_inputs(b());
        b().inpval_int = inpval_int;
        b().inpval_ptr = ptr;
        return qelm_addl_info(h, code, no);
    }
    std::string err() const { return b().retval_errmsg ? b().retval_errmsg : "(none)"; }
    std::string str() const { return b().retval_str ? b().retval_str : "(none)"; }
    std::vector<int> ints() const
    {
        if (!b().retval_vint || b().retval_int < 0) return {};
        return std::vector<int>(b().retval_vint, b().retval_vint + b().retval_int);
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> v;
        for (int i = 0; b().retval_vstr && i < b().retval_int; i++) v.push_back(b().retval_vstr[i] ? b().retval_vstr[i] : "");
        return v;
    }
    GROUP *group(int g) const { return h->qelm_cmop->cmo_vgroupp[g]; }
};

} // namespace

// The group tree as the base file declares it: subgroups, ground groups,
// the SUBSET group's parents and its membership formula.
TEST(AddlInfoGroupFacts, TreeOfTheDealFiles)
{
    GroupFactsDeal d;
    ASSERT_NE(d.h, nullptr);
    ASSERT_EQ(d.h->qelm_cmop->cmo_max_groupno, 3);

    // Group 0 is made of groups 1 and 2.
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_GROUP_INFO, 1, 0, d.group(0)), 0) << d.err();
    EXPECT_EQ(d.ints(), (std::vector<int>{1, 2}));
    // The SUBSET group has a membership formula: no subgroups to list.
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_GROUP_INFO, 1, 0, d.group(3)), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, QELMADDLINFO_RETVAL_INT_NA);
    EXPECT_EQ(d.b().retval_vint, nullptr);
    // A loan group without subgroups: nothing either.
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_GROUP_INFO, 1, 0, d.group(1)), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, QELMADDLINFO_RETVAL_INT_NA);

    // Ground groups: the loan groups hold the loans.
    struct Ground {
        int group;
        std::vector<int> expected;
    };
    for (const Ground &r : {Ground{0, {1, 2}}, Ground{1, {1}}, Ground{2, {2}}, Ground{3, {1, 2}}}) {
        SCOPED_TRACE(r.group);
        ASSERT_EQ(d.ask(QELMADDLINFO_GET_GROUP_INFO, 3, 0, d.group(r.group)), 0) << d.err();
        EXPECT_EQ(d.ints(), r.expected);
    }

    // The SUBSET group's parents; an ordinary group has none to give.
    ASSERT_EQ(d.ask(QELMADDLINFO_SUBSET_GRP_PARENT_GRPS, 3), 0) << d.err();
    EXPECT_EQ(d.ints(), (std::vector<int>{1, 2}));
    EXPECT_EQ(d.ask(QELMADDLINFO_SUBSET_GRP_PARENT_GRPS, 0), 1);
    EXPECT_EQ(d.err(), "qelm_addl_info() option QELMADDLINFO_SUBSET_GRP_PARENT_GRPS available only for subset groups");
    EXPECT_EQ(d.ask(QELMADDLINFO_SUBSET_GRP_PARENT_GRPS, 4), 1);
    EXPECT_EQ(d.err(), "Invalid group num passed - 4");

    // The whole deal is loaded: every group and tranche at parse level 0.
    for (int g = 0; g <= 3; g++) {
        ASSERT_EQ(d.ask(QELMADDLINFO_GROUP_PARSE_LEVEL, g), 0) << d.err();
        EXPECT_EQ(d.b().retval_int, 0) << g;
    }
}

// Facts the base and update files give the groups: collateral types,
// currencies, delinquency-availability codes, the dominant agency by
// current balance at the update, and the CDO test of group 1.
TEST(AddlInfoGroupFacts, WhatTheFilesSayOfEachGroup)
{
    GroupFactsDeal d;
    ASSERT_NE(d.h, nullptr);

    // Code 45: group 0 takes the deal's COLLAT_TYPE, group 2 its own;
    // group 1 has none.
    struct Type {
        int group, keep;
        const char *expected;
    };
    for (const Type &t : {Type{0, 0, "PRIME FIXED"}, Type{0, 1, "Prime Fixed"}, Type{2, 0, "ALT-A FIXED"},
                          Type{2, 1, "Alt-A Fixed"}, Type{1, 0, "(none)"}}) {
        SCOPED_TRACE(t.group);
        ASSERT_EQ(d.ask(QELMADDLINFO_GROUP_COLLAT_TYPE, t.group, t.keep), 0) << d.err();
        EXPECT_EQ(d.str(), t.expected);
    }

    // Code 127: the loan groups name USD; group 0 names no currency of its
    // own (the deal's is not put in its place).
    ASSERT_EQ(d.ask(QELMADDLINFO_GROUP_CURRENCY, 1), 0) << d.err();
    ASSERT_NE(d.b().retval_ptr, nullptr);
    EXPECT_EQ(d.str(), "USD");
    EXPECT_GE(d.b().retval_int, 0);
    ASSERT_EQ(d.ask(QELMADDLINFO_GROUP_CURRENCY, 0), 0) << d.err();
    EXPECT_EQ(d.b().retval_ptr, nullptr);
    EXPECT_EQ(d.b().retval_str, nullptr);

    // Code 41: loan level 384 on group 1, aggregate 10 on group 2.
    struct Delinq {
        int group, selector, expected;
    };
    for (const Delinq &r : {Delinq{1, 7, 2}, Delinq{1, 1, 0}, Delinq{2, 0x41, 1}, Delinq{2, 0x42, 0},
                            Delinq{2, 0x43, 1}, Delinq{2, 7, 0}, Delinq{2, 3, QELMADDLINFO_RETVAL_INT_NA}}) {
        SCOPED_TRACE("group " + std::to_string(r.group) + " selector " + std::to_string(r.selector));
        ASSERT_EQ(d.ask(QELMADDLINFO_GROUP_DELINQ_AVAIL, r.group, r.selector), 0) << d.err();
        EXPECT_EQ(d.b().retval_int, r.expected);
    }

    // Code 25: FNMA (1) or FHLMC (2) by current balance at the update;
    // group 1 would be FNMA's at issue. Code 23 on A1 (group 1) agrees.
    for (const auto &[group, agency] : {std::pair{0, 1}, std::pair{1, 2}, std::pair{2, 1}}) {
        SCOPED_TRACE(group);
        ASSERT_EQ(d.ask(QELMADDLINFO_GROUP_AGENCY_TYPE, group), 0) << d.err();
        EXPECT_EQ(d.b().retval_int, agency);
    }
    ASSERT_EQ(d.ask(QELMADDLINFO_TR_COLLAT_AGENCY, 1), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 2);

    // Code 69: the deal's own test A1_BAL_MM is test 10, declared for
    // group 1: group 1's balance at the update in millions. Group 2 has no
    // such test, and a built-in test group 1 does not use gives nothing.
    ASSERT_EQ(d.ask(QELMADDLINFO_GROUP_CDOTEST, 10, 1), 0) << d.err();
    const auto *slotp = static_cast<const CDOTEST_SLOT *>(d.b().retval_ptr);
    ASSERT_NE(slotp, nullptr);
    EXPECT_STREQ(slotp->cdot_name, "A1_BAL_MM");
    EXPECT_EQ(slotp->cdot_no, 10);
    EXPECT_NEAR(d.b().retval_dbl, 3.966993275, 1e-9);
    ASSERT_EQ(d.ask(QELMADDLINFO_GROUP_CDOTEST, 10, 2), 0) << d.err();
    EXPECT_EQ(d.b().retval_ptr, nullptr);
    EXPECT_EQ(d.b().retval_dbl, -1e29);
    ASSERT_EQ(d.ask(QELMADDLINFO_GROUP_CDOTEST, 0, 1), 0) << d.err();
    EXPECT_EQ(d.b().retval_ptr, nullptr);
}

// Ratings by the three agencies the base file names (Moody's first, as A1's
// line names it), and A1's alternate identifiers.
TEST(AddlInfoGroupFacts, RatingsAndIdentifiersOfTheTranches)
{
    GroupFactsDeal d;
    ASSERT_NE(d.h, nullptr);
    struct Ratings {
        int tranche;
        std::vector<std::string> expected;
    };
    for (const Ratings &r : {Ratings{1, {"Aaa", "AAA", "AAA"}}, Ratings{2, {"NA", "AA+", "AA"}},
                             Ratings{3, {"Baa2", "NA", "NA"}}}) {
        SCOPED_TRACE(r.tranche);
        ASSERT_EQ(d.ask(QELMADDLINFO_TR_ISSUE_RATINGS, r.tranche), 0) << d.err();
        EXPECT_EQ(d.texts(), r.expected);
    }
    ASSERT_EQ(d.ask(QELMADDLINFO_TR_ALT_CUSIPS, 1), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 1);
    EXPECT_EQ(d.str(), "123456782");
    ASSERT_EQ(d.ask(QELMADDLINFO_TR_ISINS, 1), 0) << d.err();
    EXPECT_EQ(d.texts(), (std::vector<std::string>{"US0378331005", "XS0123456789"}));
    EXPECT_EQ(d.str(), "US0378331005");
    ASSERT_EQ(d.ask(QELMADDLINFO_TR_ISINS, 2), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 0);
    EXPECT_EQ(d.b().retval_vstr, nullptr);
    EXPECT_EQ(d.b().retval_str, nullptr);
}
