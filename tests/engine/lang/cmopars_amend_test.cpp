// Deal amendments (DEAL_AMENDED_ON sections applied against the latest
// update) and related deals (DEAL_RELATED_TO, SET_DEAL_REPLACED).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/define_fixture.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/load/cmoinfo.h"
#include "support/clock_double.h"
#include "support/deal_text.h"

namespace {

// Drives amendments in two stages over one deal: section() parses the text into the amendment
// list, then apply() carries the amendments out against cmo_latest_cdu_date, which a test sets in
// between. Errors come back as a nonzero jump code, with the text in deal.msg(). The base is built
// at level 12, where a refused relation is an error.
struct AmendDeal : DefineDeal {
    AmendDeal() : DefineDeal(12)
    {
        // The clock double's call record lives outside the deal, so it is emptied here to keep one
        // test's calls out of the next.
        testsupport::clock_calls() = {};
        // The collateral original balance amendments start from (the group
        // double answers group 0's).
        cm_setup_group(deal.cmop, 0)->group_orig_coll_bal = 5e6;
    }
    // Runs before the base destructor, while deal.cmop still exists.
    ~AmendDeal() { cm_free_deal_forms(deal.cmop); }

    // Reads a DEAL_AMENDED_ON record and the records after it (one per
    // line); the jump code. `next` gets the record that ended the section.
    int section(const std::string &first, const std::string &rest = "")
    {
        // Held in a member because start_memory_text is given a bare pointer and size: the buffer
        // stays valid after this function returns, until the next section() replaces it.
        text = rest;
        testsupport::start_memory_text(deal.cmop, text.data(), text.size());
        deal.set_record(first);
        // The parser is entered with the cursor past the keyword, at the date. `first` must
        // therefore begin with exactly this keyword and one space, 16 characters.
        deal.cmop->cmo_pars_status.cmo_pars_cursorp += strlen("DEAL_AMENDED_ON ");
        const int rc = deal.trapped([&] { cm_pars_deal_amended(deal.cmop); });
        next = deal.cmop->cmo_pars_status.cmo_pars_cursorp;
        return rc;
    }
    // Goes through the same list and count on each call, so the deals of successive records add
    // up.
    int related(const std::string &record)
    {
        deal.set_record(record);
        deal.cmop->cmo_pars_status.cmo_pars_cursorp += strlen("DEAL_RELATED_TO ");
        CMO *cmop = deal.cmop;
        return deal.trapped([&] { cm_pars_deal_related(cmop, 0, &cmop->cmo_related_deals, &cmop->cmo_n_related_deals); });
    }
    int apply() { return deal.trapped([&] { cm_apply_deal_amends(deal.cmop); }); }

    // Pushes the redemption on the head of the deal's list, so the last one added is found first.
    // The name must fit optr_name with its terminator.
    OPTREDEEM *add_optr(const char *name, int no, int64_t date)
    {
        OPTREDEEM *op = (OPTREDEEM *)norvasys_sizemalloc_exact(sizeof(OPTREDEEM), &deal.cmop->cmo_sys, nullptr);
        strcpy(op->optr_name, name);
        op->optr_no = no;
        op->optr_date = date;
        op->optr_next = deal.cmop->cmo_first_optrp;
        deal.cmop->cmo_first_optrp = op;
        return op;
    }

    std::string text;
    std::string next;
};

TEST(DealAmendments, SectionsMergeByDateAndKeepOrder)
{
    AmendDeal d;
    CMO *cmop = d.deal.cmop;
    ASSERT_EQ(d.section("DEAL_AMENDED_ON 20200115 CDU_DATE 20200201",
                        "AMENDED_TERMINATE 20300125\n! a comment\nAMENDED_COLLAT_BALANCE 4000000\nTRANCHE \"A\"\n"),
              0)
        << d.deal.msg();
    EXPECT_EQ(d.next.rfind("TRANCHE", 0), 0u) << d.next; // the ending record stays current
    ASSERT_EQ(d.section("DEAL_AMENDED_ON 20200115 CDU_DATE 20200301", "AMENDED_REINV_END_DATE 20250101\n"), 0)
        << d.deal.msg();
    ASSERT_NE(cmop->cmo_amendments, nullptr);
    EXPECT_EQ(cmop->cmo_amendments->cmoda_next, nullptr); // the same date: one amendment
    // The second section for 20200115 brings its own update date, and that one replaces 20200201.
    EXPECT_EQ(cmop->cmo_amendments->cmoda_cdu_date, 20200301);
    // The bound of 3 keeps the walk inside codes; the -1 entries show up as mismatches if fewer
    // actions were kept.
    int codes[3] = {-1, -1, -1}, n = 0;
    for (const CMODA_ACT *a = cmop->cmo_amendments->cmoda_acts; a && n < 3; a = a->cmoda_act_next) codes[n++] = a->cmoda_act_code;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(codes[0], DA_AMENDED_TERMINATE);
    EXPECT_EQ(codes[1], DA_AMENDED_COLLAT_BALANCE);
    EXPECT_EQ(codes[2], DA_AMENDED_REINV_END_DATE);

    ASSERT_EQ(d.section("DEAL_AMENDED_ON 20210115 CDU_DATE 20210201", "AMENDED_TERMINATE 20320125\n"), 0);
    // 20200601 falls between the two dates already read, 20200115 and 20210115: it neither repeats
    // one nor follows the latest, so it is refused.
    EXPECT_NE(d.section("DEAL_AMENDED_ON 20200601 CDU_DATE 20200701", ""), 0);
    EXPECT_NE(d.deal.msg().find("For deal TESTDEAL DEAL_AMENDED_ON date 20200601 should be same as one of the preceeding "
                                "or later than the latest preeceding DEAL_AMEND date "),
              std::string::npos)
        << d.deal.msg();
    // The date matches the amendment read just above, so this section joins it and meets its
    // AMENDED_TERMINATE. The differing value 20330125 does not matter: one action of a kind per
    // amended date, across sections.
    EXPECT_NE(d.section("DEAL_AMENDED_ON 20210115 CDU_DATE 20210201", "AMENDED_TERMINATE 20330125\n"), 0);
    EXPECT_NE(d.deal.msg().find("\"AMENDED_TERMINATE\" duplicated within the same DEAL_AMENDED_ON 20210115"),
              std::string::npos)
        << d.deal.msg();
}

TEST(DealAmendments, InForceFromTheirUpdateDateInDateOrder)
{
    // Expected deal state for one latest update date; 0 stands for a date no amendment has set.
    struct Row {
        int64_t latest;
        int64_t terminate, reinv;
        double collat;
        int in_force;
    };
    // Amendment 1 from CDU 20200201, amendment 2 from CDU 20210201.
    const Row rows[] = {
        {20200101, 0, 0, 5e6, 0},
        {20200201, 20300125, 20250101, 4e6, 1},
        {20210101, 20300125, 20250101, 4e6, 1},
        {20210201, 20320125, 20250101, 3e6, 2},
    };
    // A new deal for each row, since apply() changes the deal's fields and would carry one row's
    // result into the next.
    for (const Row &r : rows) {
        AmendDeal d;
        CMO *cmop = d.deal.cmop;
        ASSERT_EQ(d.section("DEAL_AMENDED_ON 20200115 CDU_DATE 20200201",
                            "AMENDED_TERMINATE 20300125\nAMENDED_REINV_END_DATE 20250101\nAMENDED_COLLAT_BALANCE 4000000\n"),
                  0)
            << d.deal.msg();
        ASSERT_EQ(d.section("DEAL_AMENDED_ON 20210115 CDU_DATE 20210201", "AMENDED_TERMINATE 20320125\nAMENDED_COLLAT_BALANCE 3e6\n"), 0)
            << d.deal.msg();
        // An amendment counts from its update date on, that day included: 20200201 already brings
        // in the first, while 20210101 is still short of the second's 20210201.
        cmop->cmo_latest_cdu_date = r.latest;
        ASSERT_EQ(d.apply(), 0) << d.deal.msg();
        EXPECT_EQ(cmop->cmo_deal_terminate_date, r.terminate) << r.latest;
        EXPECT_EQ(cmop->cmo_reinv_end_date, r.reinv) << r.latest;
        EXPECT_EQ(cmop->cmo_amended_collat_origbal, r.collat) << r.latest;
        EXPECT_EQ(cmop->cmo_n_amends_in_force, r.in_force) << r.latest;
        // A maximum over the amendments in force, not a sum: the first has 3 actions and the
        // second 2, and the result is 3 with either one or both in force.
        EXPECT_EQ(cmop->cmo_max_amend_acts, r.in_force ? 3 : 0) << r.latest;
        EXPECT_EQ(cmop->cmo_max_amend_params, r.in_force ? 2 : 0) << r.latest;
        if (r.in_force == 2) {
            // The later termination replaced the earlier one, which its
            // parameter keeps as the value it replaced.
            const CMODA_PARAM *pp = cmop->cmo_amendments->cmoda_next->cmoda_acts->cmoda_act_params->cmoda_param_next;
            // The second parameter of AMENDED_TERMINATE carries the date. Finding 20300125 here
            // proves the order: had the second amendment gone first, it would have replaced 0.
            EXPECT_EQ(pp->cmoda_param_prev->dav_date, 20300125);
            EXPECT_EQ(cmop->cmo_payrule_terminate_date, 20320125);
        }
    }
}

TEST(DealAmendments, StandardizedVariableAndRedemptionDate)
{
    AmendDeal d;
    CMO *cmop = d.deal.cmop;
    ASSERT_EQ(d.define("DEFINE STANDARDIZE ORIG_COLL_BAL GROUP 1 CONSTANT #OB = 100"), 0) << d.deal.msg();
    OPTREDEEM *op = d.add_optr("CALL1", 1, 20280125);
    ASSERT_EQ(d.section("DEAL_AMENDED_ON 20200115 CDU_DATE 20200201",
                        "AMENDED_STANDARDIZE #OB = 250\nAMENDED_OPTR_DATE \"CALL1\" 20270125\n"),
              0)
        << d.deal.msg();
    cmop->cmo_latest_cdu_date = 20200201;
    // A run stored into #OB since: the value the amendment replaces is the
    // variable's initial one.
    d.var("#OB")->symvar_value = 180.0;
    ASSERT_EQ(d.apply(), 0) << d.deal.msg();
    DEFINEVAR *dvp = d.record("#OB");
    ASSERT_NE(dvp, nullptr);
    // The new value is the third parameter of AMENDED_STANDARDIZE, which is the first action
    // because actions keep their reading order.
    const CMODA_PARAM *first =
        cmop->cmo_amendments->cmoda_acts->cmoda_act_params->cmoda_param_next->cmoda_param_next;
    EXPECT_EQ(first->cmoda_param_prev->dav_double, 100.0);
    // Both the declared and the constant value move to 250; the 180 stored by the run has no part
    // in the result.
    EXPECT_EQ(dvp->dv_decl_value, 250.0);
    EXPECT_EQ(dvp->dv_const_value, 250.0);
    EXPECT_EQ(op->optr_date, 20270125);
    // Applying again sees the variable as amended and the redemption by number.
    ASSERT_EQ(d.apply(), 0) << d.deal.msg();
    const CMODA_PARAM *value = cmop->cmo_amendments->cmoda_acts->cmoda_act_params->cmoda_param_next->cmoda_param_next;
    // The replaced value is taken anew on each application, so the second one records 250, the
    // result of the first, and no longer 100.
    EXPECT_EQ(value->cmoda_param_prev->dav_double, 250.0);
    EXPECT_EQ(op->optr_date, 20270125);
}

// Parsing accepts a name the deal lacks; the lookup happens in apply(). It fails there although
// the update date 20300201 lies well after the latest, 20200201, so a wrong name surfaces before
// its amendment takes effect.
TEST(DealAmendments, UnknownNamesFailEvenWhenNotInForce)
{
    for (const char *action : {"AMENDED_STANDARDIZE #NOPE = 1\n", "AMENDED_OPTR_DATE \"NOPE\" 20270125\n"}) {
        AmendDeal d;
        ASSERT_EQ(d.section("DEAL_AMENDED_ON 20200115 CDU_DATE 20300201", action), 0) << d.deal.msg();
        d.deal.cmop->cmo_latest_cdu_date = 20200201;
        EXPECT_NE(d.apply(), 0) << action;
        EXPECT_NE(d.deal.msg().find("DEAL_AMENDED_ON 20200115"), std::string::npos) << d.deal.msg();
        EXPECT_NE(d.deal.msg().find("is not defined in the deal"), std::string::npos) << d.deal.msg();
    }
}

TEST(DealAmendments, DisplayOrderAndReplacingDeal)
{
    AmendDeal d;
    CMO *cmop = d.deal.cmop;
    ASSERT_EQ(d.section("DEAL_AMENDED_ON 20200115 CDU_DATE 20200201",
                        "AMENDED_TRANCHE_DISPLAY_ORDER \"B\", \"A\" + \"B\"\nSET_DEAL_REPLACED DEALX\n"),
              0)
        << d.deal.msg();
    cmop->cmo_latest_cdu_date = 20200201;
    ASSERT_EQ(d.apply(), 0) << d.deal.msg();
    // Three names were read, with comma and plus both separating them. The repeated "B" is dropped
    // and keeps its first place, leaving B, A.
    ASSERT_EQ(cmop->cmo_n_display_order_names, 2);
    EXPECT_STREQ(cmop->cmo_display_order_names[0], "B");
    EXPECT_STREQ(cmop->cmo_display_order_names[1], "A");
    // The replacing deal joins the same list that DEAL_RELATED_TO fills, with the relation seen
    // from this deal.
    ASSERT_EQ(cmop->cmo_n_related_deals, 1);
    EXPECT_STREQ(cmop->cmo_related_deals[0].rd_dealname, "DEALX");
    EXPECT_EQ(cmop->cmo_related_deals[0].rd_relation, DR_REPLACED_BY);

    AmendDeal e;
    EXPECT_NE(e.section("DEAL_AMENDED_ON 20200115 CDU_DATE 20200201", "SET_DEAL_REPLACED DEALX | DEALY\n"), 0);
    EXPECT_NE(e.deal.msg().find("SET_DEAL_REPLACED allows only one referenced deal name"), std::string::npos)
        << e.deal.msg();
    // The deal is used again after the failed section; the message checked next must be the new
    // one.
    EXPECT_NE(e.section("DEAL_AMENDED_ON 20200115 CDU_DATE 20200201", "AMENDED_TRANCHE_DISPLAY_ORDER B\n"), 0);
    EXPECT_NE(e.deal.msg().find("Tranche name with quote expected"), std::string::npos) << e.deal.msg();
}

TEST(DealAmendments, RelatedDealsAndRefusedRelations)
{
    AmendDeal d;
    CMO *cmop = d.deal.cmop;
    // A bar separates the deals of one record, and each has its own relation word. The bare DEALZ
    // of the next record gets DR_RELATED_TO.
    ASSERT_EQ(d.related("DEAL_RELATED_TO REPLACES DEALX | AMENDS DEALY"), 0) << d.deal.msg();
    ASSERT_EQ(d.related("DEAL_RELATED_TO DEALZ"), 0) << d.deal.msg();
    ASSERT_EQ(cmop->cmo_n_related_deals, 3);
    EXPECT_EQ(cmop->cmo_related_deals[0].rd_relation, DR_REPLACES);
    EXPECT_STREQ(cmop->cmo_related_deals[1].rd_dealname, "DEALY");
    EXPECT_EQ(cmop->cmo_related_deals[1].rd_relation, DR_AMENDS);
    EXPECT_EQ(cmop->cmo_related_deals[2].rd_relation, DR_RELATED_TO);

    // At level 12 a refused relation stops the record; what it added goes.
    EXPECT_NE(d.related("DEAL_RELATED_TO DEALQ | REPLACED_BY DEALW"), 0);
    EXPECT_NE(d.deal.msg().find("For deal TESTDEAL DEAL_RELATED_TO does not allow REPLACED_BY "), std::string::npos)
        << d.deal.msg();
    // DEALQ was acceptable by itself and came before the refused entry, yet the count is back at
    // 3, not 4: a record is taken whole or not at all.
    EXPECT_EQ(cmop->cmo_n_related_deals, 3);
}

TEST(DealAmendments, UpdateWritingRunNeedsItsMonth)
{
    AmendDeal d;
    ASSERT_EQ(d.section("DEAL_AMENDED_ON 20200115 CDU_DATE 20200201", "AMENDED_COLLAT_BALANCE 1\n"), 0);
    // Set only after the section is read, so the failure belongs to apply(): a run that writes an
    // update needs the month variable, which this deal does not define.
    d.deal.cmop->cmo_writing_cdu = 1;
    EXPECT_NE(d.apply(), 0);
    EXPECT_NE(d.deal.msg().find("Vodoziz run for deal TESTDEAL with DEAL_AMENDED_ON section requires #_VODOZIZ_YYYYMM "),
              std::string::npos)
        << d.deal.msg();
}

} // namespace
