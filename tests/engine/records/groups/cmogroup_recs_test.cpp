// The group records: fees, loss limits, delinquencies, group loan-status
// tables, interest-shortfall parts, EXCESS INTEREST and the deep copy of a
// loan-status block.
#include <gtest/gtest.h>

#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"
#include "support/formula_deal.h"

namespace {

// Groups 0 and 1 are made up front, so a record without a GROUP word lands on 0 and one with GROUP
// 1 finds its target. The tests read the results straight from the group records.
struct GroupDeal {
    explicit GroupDeal(int level = 0) : deal("", level)
    {
        cm_setup_group(deal.cmop, 0);
        cm_setup_group(deal.cmop, 1);
    }
    // Takes a plain function pointer, so a lambda that captures nothing can fix an extra argument
    // such as the fee kind. Tests that need a captured value set the record and call trapped
    // themselves.
    int run(const std::string &record, void (*fn)(CMO *))
    {
        deal.set_record(record);
        return deal.trapped([&] { fn(deal.cmop); });
    }
    GROUP *g(int n) { return cm_groupp(deal.cmop, n); }
    testsupport::FormulaDeal deal;
};

TEST(GroupRecords, LossLimits)
{
    // The type picks the limit: 1 hazard, 2 bankruptcy, 3 fraud. NO_LIMIT is stored as 1e29, so a
    // comparison with the limit needs no special case.
    struct Row {
        int type;
        const char *record;
        double limit;
        bool when;
    } rows[] = {
        {2, "LIMIT NO_LIMIT", 1e29, false},
        {3, "WHEN FRAUD_LOSS_ACCUM >= 500000", 500000, false},
        {3, "WHEN FRAUD_LOSS_ACCUM > 250000 * 2", 500000, false}, // a constant formula
        {1, "WHEN #X > 3", 0, true},
        {1, "NO_LIMIT", 1e29, false},
        {2, "GROUP 1 LIMIT 7", 7, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        GroupDeal d;
        d.deal.set_record(r.record);
        ASSERT_EQ(d.deal.trapped([&] { pars_hazbankfraud(d.deal.cmop, r.type); }), 0) << d.deal.msg();
        // The group is taken from the record's own text: 1 when it starts with GROUP 1, otherwise
        // 0.
        GROUP *gp = d.g(std::string(r.record).find("GROUP 1") == 0 ? 1 : 0);
        const double limits[] = {gp->group_hazard_limit, gp->group_bankrupt_limit, gp->group_fraud_limit};
        const EXPR whens[] = {gp->group_hazard_when, gp->group_bankrupt_when, gp->group_fraud_when};
        EXPECT_EQ(limits[r.type - 1], r.limit);
        // A WHEN with a constant right side is reduced to a limit and leaves no expression: 250000
        // * 2 becomes 500000. One that depends on #X can't be reduced, so the expression stays and
        // the limit is 0.
        EXPECT_EQ(whens[r.type - 1] != nullptr, r.when);
    }
    GroupDeal d;
    d.deal.set_record("ACCUM 12.5");
    ASSERT_EQ(d.deal.trapped([&] { pars_hazbankfraud(d.deal.cmop, 2); }), 0);
    EXPECT_EQ(d.g(0)->group_bankrupt_accum, 12.5);
    d.deal.set_record("LIMIT 1");
    // The record is well formed, so the refusal comes from type 4, which lies outside 1 to 3.
    EXPECT_NE(d.deal.trapped([&] { pars_hazbankfraud(d.deal.cmop, 4); }), 0);
    EXPECT_NE(d.deal.msg().find("PARS_HAZBANKFRAUD: Bad loss_type"), std::string::npos) << d.deal.msg();
}

TEST(GroupRecords, FeesAndTheirDuplicates)
{
    GroupDeal d(12);
    d.deal.collect();
    ASSERT_EQ(d.run("GROUP 1 0.25 ADDL_AMT 100 * 2", [](CMO *c) { cm_pars_fees(c, 1); }), 0);
    EXPECT_EQ(d.g(1)->group_master_serv_fee, 0.25);
    // The additional amount is kept as an expression, even though 100 * 2 is constant.
    EXPECT_NE(d.g(1)->group_master_serv_addl, nullptr);
    EXPECT_TRUE(d.deal.messages.empty());
    ASSERT_EQ(d.run("GROUP 1 0.5", [](CMO *c) { cm_pars_fees(c, 1); }), 0);
    EXPECT_EQ(d.g(1)->group_master_serv_fee, 0.5); // the later value wins
    // The repeated fee is reported but not refused, so the message is the one sign that a value
    // was replaced.
    ASSERT_EQ(d.deal.messages.size(), 1u);
    EXPECT_NE(d.deal.messages[0].find("duplicated MASTER_SERVICE_FEE for the same group"), std::string::npos);
    ASSERT_EQ(d.run("0.01", [](CMO *c) { cm_pars_fees(c, 0); }), 0);
    EXPECT_EQ(d.g(0)->group_trustee_fee, 0.01);
}

TEST(GroupRecords, DelinquenciesOnlyFromTheLatestUpdate)
{
    GroupDeal d;
    CMO *cmop = d.deal.cmop;
    cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
    cmop->cmo_latest_cdu_date = 20200201;
    cmop->cmo_pars_cdu_date = 20200101; // an older update
    // From an older update the value is read without an error and then dropped, so the field stays
    // 0.
    ASSERT_EQ(d.run("ACCUM_DEFAULT 5", pars_delinq), 0) << d.deal.msg();
    EXPECT_EQ(d.g(0)->group_delinq_accum_default, 0.0);
    // ACCUM is not held to that rule: it is stored although the update is still the older one.
    ASSERT_EQ(d.run("ACCUM 6", pars_delinq), 0);
    EXPECT_EQ(d.g(0)->group_delinq_accum, 6.0);
    cmop->cmo_pars_cdu_date = 20200201;
    ASSERT_EQ(d.run("ACCUM_LIQUIDATE 7", pars_delinq), 0);
    EXPECT_EQ(d.g(0)->group_delinq_accum_liquidate, 7.0);
    ASSERT_EQ(d.run("PMTDUE_HIST 1 2 3 4 5 6 7 8 9 10 11 12", pars_delinq), 0);
    EXPECT_EQ(d.g(0)->group_pmtdue_hist[11], 12.0);
    // The two histories are separate arrays; filling the payment-due one leaves the other at 0.
    EXPECT_EQ(d.g(0)->group_delinq_hist[0], 0.0);
    EXPECT_NE(d.run("DELINQ_HIST 1 2 3", pars_delinq), 0); // twelve values
}

TEST(GroupRecords, LoanStatusTablesAndTheirCopy)
{
    GroupDeal d;
    // Each entry: set, value, balance, amount, count, percent (six fields).
    ASSERT_EQ(d.run("3MON DELINQ 2 1 10 1000 0 4 0.5 3 1 20 2000 0 5 0.5", cm_pars_grouplstat), 0) << d.deal.msg();
    GROUP_LOANSTAT *glp = d.g(0)->group_loanstat[3];
    ASSERT_NE(glp, nullptr);
    ASSERT_NE(glp->gls_delinq_list, nullptr);
    ASSERT_NE(glp->gls_delinq_list->gd_next, nullptr);
    EXPECT_EQ(glp->gls_delinq_list->gd_number, 2);
    EXPECT_EQ(glp->gls_delinq_list->gd_next->gd_number, 3);
    EXPECT_EQ(glp->gls_delinq_list->gd_next->gd_next, nullptr);
    EXPECT_EQ(glp->gls_delinq_list->gd_next->gd_entry.lss_balance, 2000.0);
    // Without DELINQ the fourteen statuses are read in order.
    std::string all = "CURRENT";
    // The value of each entry is its own index, so finding 13 in the last slot proves that the
    // fourteen were read in order and that none took a field of its neighbour.
    for (int i = 0; i < GLS_N_STATUSES; i++) all += " 1 " + std::to_string(i) + " 100 0 1 0.5";
    ASSERT_EQ(d.run(all, cm_pars_grouplstat), 0) << d.deal.msg();
    EXPECT_EQ(d.g(0)->group_loanstat[0]->gls_entries[13].lss_value, 13);

    GROUP *gp = d.g(0);
    gp->group_nvect = 3;
    glp->gls_vects = (double **)norvasys_sizemalloc_exact(GLS_N_STATUSES * sizeof(double *), &d.deal.cmop->cmo_sys, nullptr);
    // One vector is filled and the others are not, so the copy has to cope with both: slot 1 gets
    // its own storage and slot 0 stays null.
    glp->gls_vects[1] = (double *)norvasys_sizemalloc_exact(5 * sizeof(double), &d.deal.cmop->cmo_sys, nullptr);
    glp->gls_vects[1][2] = 4.5;
    ASSERT_EQ(d.deal.trapped([&] { cm_grp_loanstat_cpy(d.deal.cmop, gp, &gp->group_loanstat[4], glp); }), 0);
    GROUP_LOANSTAT *cp = gp->group_loanstat[4];
    ASSERT_NE(cp, nullptr);
    // The pointers must differ at each level while the values agree. With a shared vector or list,
    // a change or a free through one block would reach the other.
    EXPECT_NE(cp->gls_vects, glp->gls_vects);
    EXPECT_NE(cp->gls_vects[1], glp->gls_vects[1]);
    EXPECT_EQ(cp->gls_vects[1][2], 4.5);
    EXPECT_EQ(cp->gls_vects[0], nullptr);
    EXPECT_NE(cp->gls_delinq_list, glp->gls_delinq_list);
    EXPECT_EQ(cp->gls_delinq_list->gd_next->gd_number, 3);
    // No source empties the slot.
    GROUP_LOANSTAT *kept = gp->group_loanstat[4];
    // The slot is cleared before the block is freed, so that the group doesn't keep a pointer to
    // released memory.
    gp->group_loanstat[4] = nullptr;
    cm_free_group_loanstat(d.deal.cmop, &kept);
    cm_grp_loanstat_cpy(d.deal.cmop, gp, &gp->group_loanstat[5], nullptr);
    EXPECT_EQ(gp->group_loanstat[5], nullptr);
}

TEST(GroupRecords, InterestShortfallParts)
{
    GroupDeal d(1);
    CMO *cmop = d.deal.cmop;
    d.deal.set_record("ALL_COMPENSATE");
    // The last argument is the slot of group_intshort that is filled: 0 here, 1 for the next
    // record.
    ASSERT_EQ(d.deal.trapped([&] { cm_pars_group_intshort(cmop, 0, 0); }), 0) << d.deal.msg();
    const GROUP_INTSHORT *isp = d.g(0)->group_intshort[0];
    ASSERT_NE(isp, nullptr);
    EXPECT_EQ(isp->gis_comp, GIS_ALL_COMPENSATE);
    EXPECT_EQ(isp->gis_sub, 1); // PRO_RATA without a word
    d.deal.set_record("COMPENSATE PCT 50 SUBORDINATED");
    ASSERT_EQ(d.deal.trapped([&] { cm_pars_group_intshort(cmop, 0, 1); }), 0) << d.deal.msg();
    EXPECT_EQ(d.g(0)->group_intshort[1]->gis_comp, GIS_PCT);
    // The percentage is kept as written, 50 and not 0.5.
    EXPECT_EQ(d.g(0)->group_intshort[1]->gis_pct, 50.0);
    EXPECT_EQ(d.g(0)->group_intshort[1]->gis_kind, 1);
    // PCT and MASTER_SERV both need COMPENSATE. With it, MASTER_SERV still fails here because no
    // master servicing fee has been read for the group, so the same word gives two different
    // texts.
    struct Row {
        const char *record, *message;
    } rows[] = {{"NO_COMPENSATE PCT 50 SUBORDINATED", "PCT only with COMPENSATE"},
                {"COMPENSATE MASTER_SERV", "MASTER_SERVICING_FEE not yet defined"},
                {"NO_COMPENSATE MASTER_SERV", "MASTER_SERVICING only with COMPENSATE"},
                {"COMPENSATE PRO_RATA COMPOUND", "Old syntax, don't use COMPOUND"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        d.deal.set_record(r.record);
        EXPECT_NE(d.deal.trapped([&] { cm_pars_group_intshort(cmop, 0, 2); }), 0);
        EXPECT_NE(d.deal.msg().find(r.message), std::string::npos) << d.deal.msg();
    }
}

TEST(GroupRecords, ExcessInterest)
{
    GroupDeal d;
    ASSERT_EQ(d.run("1.5 GROUP 1", cm_pars_excessint), 0) << d.deal.msg();
    EXPECT_EQ(d.g(1)->group_excessint_type, 1); // NET_MINUS_VAL without a type word
    EXPECT_EQ(d.g(1)->group_excessint_val, 1.5);
    // Reading the record also sets bit 0x10 in the deal's record flags, next to the values in the
    // group.
    EXPECT_EQ(d.deal.cmop->cmo_record_flags & 0x10, 0x10u);
    // Without a GROUP word the record goes to group 0. The weighting word sets a flag of its own
    // and leaves the type at 6.
    ASSERT_EQ(d.run("GROSS_MINUS_MARGIN_PLUS_VAL WT_BY_CURBAL 2", cm_pars_excessint), 0);
    EXPECT_EQ(d.g(0)->group_excessint_type, 6);
    EXPECT_EQ(d.g(0)->group_excessint_wt_by_curbal, 1);
}

} // namespace
