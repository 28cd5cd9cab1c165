// Distribution tables of update files: titled columns from version 4,
// positional rows below it, collateral rows reaching groups, and tranches
// whose blocks have balance reductions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/deal_text.h"
#include "support/formula_deal.h"

namespace {

constexpr int64_t kLatest = 20240301;

struct DistDeal {
    explicit DistDeal(int level = 0) : deal("", level)
    {
        cm_setup_group(deal.cmop, 0);
        cm_setup_group(deal.cmop, 1);
        deal.cmop->cmo_latest_cdu_date = kLatest;
    }
    // Reads the table (its record word first) of the kind from text.
    int run(const std::string &text, int kind)
    {
        text_ = text + "! END\n";
        CMO *c = deal.cmop;
        testsupport::start_memory_text(c, text_.data(), text_.size());
        cmopars_ps(c)->cmo_pars_state = CMO_PARS_CDU;
        c->cmo_pars_cdu_date = kLatest;
        return deal.trapped([&] {
            cm_rdrec_v3(c, 1, 3, nullptr);
            pars_exact_char(c, '!');
            pars_distribution(c, kind);
        });
    }
    TRANCHE *tr(int n) { return cmo_trancheno_p(deal.cmop, n); }
    testsupport::FormulaDeal deal;
    std::string text_;
};

TEST(Distributions, TitledColumnsOfVersionFour)
{
    DistDeal d(12);
    d.deal.collect();
    ASSERT_EQ(d.run("! TRANCHE_DISTRIBUTIONS VERSION 4\n! NAME princ$paid NA Int$Paid No$Such\n"
                    "\"A1\" 10 99 3 4\n\"A2\" NA 1 2.5 4\n",
                    0),
              0)
        << d.deal.msg();
    TRANCHE *a1 = d.tr(1), *a2 = d.tr(2);
    EXPECT_EQ(a1->t_dist[0], 10);
    EXPECT_EQ(a1->t_dist[1], 3);
    EXPECT_EQ(a1->t_dist_version, 4);
    EXPECT_EQ(a1->t_dist_read, 1);
    EXPECT_EQ(a2->t_dist[0], 0); // NA reads as 0
    EXPECT_EQ(a2->t_dist[1], 2.5);
    for (int i = 2; i < 26; i++) EXPECT_EQ(a1->t_dist[i], 0) << i; // NA and the unknown title dropped
    EXPECT_EQ(d.tr(3)->t_dist_read, 0);
    EXPECT_EQ(d.deal.cmop->cmo_dist_seen, 1);
    ASSERT_EQ(d.deal.messages.size(), 1u);
    EXPECT_NE(d.deal.messages[0].find("unknown distribution item name - NO$SUCH"), std::string::npos);
    EXPECT_EQ(d.deal.levels[0], 12);
}

TEST(Distributions, RowsOnlyReachTrancheOfTheirKind)
{
    DistDeal d;
    TRANCHE *a1 = d.tr(1);
    a1->t_credit = reinterpret_cast<CREDIT_ENHANCEMENT *>(a1); // stands for a credit pseudo tranche
    ASSERT_EQ(d.run("! COLLATERAL_DISTRIBUTIONS VERSION 4\n! NAME Princ$Paid\n\"A1\" 10\n", 1), 0) << d.deal.msg();
    EXPECT_EQ(a1->t_dist[0], 0);
    EXPECT_EQ(a1->t_dist_read, 1); // reached, not stored
    a1->t_credit = nullptr;
}

TEST(Distributions, PositionalRows)
{
    DistDeal d;
    TRANCHE *a = d.tr(3);
    a->t_kind = TRANCHE_KIND_COLLAT;
    // Version 2 collateral: 1, 0, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 20, 21, 14.
    ASSERT_EQ(d.run("! COLLATERAL_DISTRIBUTIONS VERSION 2\n\"A\" 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", 1), 0)
        << d.deal.msg();
    const int items[] = {1, 0, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 20, 21, 14};
    for (int i = 0; i < 16; i++) EXPECT_EQ(a->t_dist[items[i]], i + 1) << items[i];
    EXPECT_EQ(a->t_dist[14], 16); // GrossMargin is the 16th value
    EXPECT_EQ(a->t_dist[16], -8888888);
    EXPECT_EQ(a->t_dist_version, 2);

    // No version: the tranche layout of 21 values, a COLLARS pair skipped.
    ASSERT_EQ(d.run("! TRANCHE_DISTRIBUTIONS\n\"A1\" 1 2 3 COLLARS 100 300 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 "
                    "20 21\n",
                    0),
              0)
        << d.deal.msg();
    const int tr_items[] = {1, 0, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 21, 7, 17, 18};
    TRANCHE *a1 = d.tr(1);
    for (int i = 0; i < 21; i++) EXPECT_EQ(a1->t_dist[tr_items[i]], i + 1) << tr_items[i];
    EXPECT_EQ(a1->t_dist_version, 1);

    // Credit, any version below 4: 13, 14, then 2, 3, 4, 5, 6, 8, 9, 10.
    TRANCHE *a2 = d.tr(2);
    ASSERT_EQ(d.run("! CREDIT_DISTRIBUTIONS VERSION 3\n\"A2\" 1 2 3 4 5 6 7 8 9 10\n", 2), 0) << d.deal.msg();
    const int cr_items[] = {13, 14, 2, 3, 4, 5, 6, 8, 9, 10};
    for (int i = 0; i < 10; i++) EXPECT_EQ(a2->t_dist[cr_items[i]], i + 1) << cr_items[i];
}

TEST(Distributions, OneNameTwoTranches)
{
    DistDeal d;
    TRANCHE *a2 = d.tr(2);
    std::strcpy(a2->t_name, "A1");
    ASSERT_EQ(d.run("! TRANCHE_DISTRIBUTIONS VERSION 4\n! NAME Int$Paid Bal$Ntl\n\"A1\" 7 8\n", 0), 0)
        << d.deal.msg();
    EXPECT_EQ(d.tr(1)->t_dist[1], 7);
    EXPECT_EQ(d.tr(1)->t_dist[6], 8);
    EXPECT_EQ(a2->t_dist[1], 7);
    EXPECT_EQ(a2->t_dist[6], 8);
}

TEST(Distributions, CollateralRowsReachGroupsWithoutPseudoTranches)
{
    // Whether or not the pseudo-tranche step has run (a deal reads its update
    // files after it, and a deal without the option has it decline), a deal
    // that makes no collateral pseudo tranches takes the rows into its groups.
    for (bool creation_ran : {false, true}) {
        SCOPED_TRACE(creation_ran);
        DistDeal d;
        if (creation_ran) {
            ASSERT_EQ(d.deal.trapped([&] { cm_create_collat_credit_pseudo_tranches(d.deal.cmop); }), 0) << d.deal.msg();
            ASSERT_EQ(d.deal.cmop->cmo_make_collat_tranche, 0); // declined
        }
        GROUP *g1 = cm_groupp(d.deal.cmop, 1);
        ASSERT_EQ(d.run("! COLLATERAL_DISTRIBUTIONS VERSION 4\n! NAME Orig$Bal Cur$Bal\n\"1\" 500 400\n", 1), 0)
            << d.deal.msg();
        EXPECT_EQ(g1->group_origbal, 500);
        EXPECT_EQ(g1->group_curbal, 400);
        // Set once: a later table leaves the original balance alone.
        ASSERT_EQ(d.run("! COLLATERAL_DISTRIBUTIONS VERSION 4\n! NAME Orig$Bal Cur$Bal\n\"1\" 700 600\n", 1), 0);
        EXPECT_EQ(g1->group_origbal, 500);
        EXPECT_EQ(g1->group_curbal, 400);
        // A name that is neither a tranche nor a group is skipped.
        ASSERT_EQ(d.run("! COLLATERAL_DISTRIBUTIONS VERSION 4\n! NAME Orig$Bal\n\"ZZ\" 1\n\"7\" 2\n", 1), 0);
    }
}

TEST(Distributions, CouponCapAccumulationOfNoAccumClasses)
{
    DistDeal d;
    const char *table = "! TRANCHE_DISTRIBUTIONS VERSION 4\n! NAME AccumCoupcapShf\n\"A1\" 12\n";
    ASSERT_EQ(d.run(table, 0), 0) << d.deal.msg();
    EXPECT_EQ(d.tr(1)->t_dist[24], 12);
    // A class of the tranche's block does not accumulate COUPONCAP shortfalls.
    CLASS cls{};
    BLOCK *blocks[] = {cmo_blockno_p(d.deal.cmop, 1)};
    cls.class_nblocks = 1;
    cls.class_vblkp = blocks;
    cls.class_shortfalls_earn_int[4] = 3; // NO_ACCUM
    d.deal.cmop->cmo_first_classp = &cls;
    ASSERT_EQ(d.run(table, 0), 0) << d.deal.msg();
    EXPECT_EQ(d.tr(1)->t_dist[24], 0);
    d.deal.cmop->cmo_first_classp = nullptr;
}

TEST(Distributions, BalanceReductions)
{
    DistDeal d;
    TRANCHE *a1 = d.tr(1);
    a1->t_pbbr_structure = 2;
    ASSERT_NE(d.run("! TRANCHE_DISTRIBUTIONS VERSION 4\n! NAME Princ$Paid\n\"A1\" 10\n", 0), 0);
    EXPECT_NE(d.deal.msg().find("blocks have different ORIGBAL_REDUCED_TO structure, CDU can't have tranche "
                                "distribution info"),
              std::string::npos)
        << d.deal.msg();

    // One structure: items are brought to the unreduced size by the factor
    // in force (0.5: 10 -> 20), except the class percentages 20 and 21.
    a1->t_pbbr_structure = 1;
    PBBR cur{};
    cur.pbbr_factor = 0.5;
    BLOCK *blkp = cmo_blockno_p(d.deal.cmop, 1);
    blkp->pb_pbbr_cur = &cur;
    ASSERT_EQ(d.run("! TRANCHE_DISTRIBUTIONS VERSION 4\n! NAME Princ$Paid Bal$Ntl Class%Prepay\n\"A1\" 10 30 0.4\n", 0),
              0)
        << d.deal.msg();
    EXPECT_EQ(a1->t_dist[0], 20);
    EXPECT_EQ(a1->t_dist[6], 60);
    EXPECT_EQ(a1->t_dist[20], 0.4);

    // An entry in force after the payment: the month's amounts by the entry
    // before it (0.8: 10 -> 12.5), balances still by the entry in force
    // (30 -> 60); then all by the entry first applied (0.4, of balance 400):
    // 12.5 * 0.4 = 5 and 60 * 0.4 = 24.
    PBBR prev{}, start{};
    cur.pbbr_when = 1;
    prev.pbbr_factor = 0.8;
    start.pbbr_factor = 0.4;
    start.pbbr_balance = 400;
    blkp->pb_pbbr_prev = &prev;
    blkp->pb_pbbr_start = &start;
    ASSERT_EQ(d.run("! TRANCHE_DISTRIBUTIONS VERSION 4\n! NAME Princ$Paid Bal$Ntl Class%Prepay\n\"A1\" 10 30 0.4\n", 0),
              0)
        << d.deal.msg();
    EXPECT_DOUBLE_EQ(a1->t_dist[0], 5);
    EXPECT_DOUBLE_EQ(a1->t_dist[6], 24);
    EXPECT_EQ(a1->t_dist[20], 0.4);
    // without an earlier entry the month's amounts fall back to the one in force
    blkp->pb_pbbr_prev = nullptr;
    start.pbbr_balance = 0; // a start entry of no balance scales nothing
    ASSERT_EQ(d.run("! TRANCHE_DISTRIBUTIONS VERSION 4\n! NAME Princ$Paid\n\"A1\" 10\n", 0), 0) << d.deal.msg();
    EXPECT_EQ(a1->t_dist[0], 20);
    blkp->pb_pbbr_cur = nullptr;
    blkp->pb_pbbr_start = nullptr;
}

} // namespace
