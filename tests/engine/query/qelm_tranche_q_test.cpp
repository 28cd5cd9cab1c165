// Tranche queries on the fixture deal TEST1 (tranches A = 1 and B = 2, no
// residual, no classes): names to numbers, used CUSIPs and classes, and
// the block-list calls with their checks and the original notional
// balance summed over the list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/query/cmoi_blockinfo.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "support/thin_open.h"

namespace {

using OpenDeal = testsupport::ThinDealOpen;

TEST(QelmTrancheQueries, NamesToNumbers)
{
    OpenDeal d;
    ASSERT_NE(d.h, nullptr);
    const struct {
        const char *name;
        int no;
    } rows[] = {
        {"A", 1},     {"  b  ", 2},  {"a\t", 1},  {"a\x01\x7f", 1}, // trailing controls cut
        {"resid", 0}, // RESID is 0 without a residual too
        {"COLLAT_000000000000000000000", -1002}, // past 20 characters: no group look-up
        {"", -1001},  {"   ", -1001}, {" *A", -1001}, {nullptr, -1001},
        {"C", -1002}, {"COLLAT_2X", -1002}, {"COLLAT_99", -1002},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name ? r.name : "(null)");
        EXPECT_EQ(qelm_tranchenum(d.h, r.name), r.no);
    }
    // The caller's text stays as it was.
    char text[] = "  b ";
    EXPECT_EQ(qelm_tranchenum(d.h, text), 2);
    EXPECT_STREQ(text, "  b ");
}

// COLLAT_n names the tranche "COLLAT_" + the name of group n; a name over
// 20 characters is compared with the full names only.
TEST(QelmTrancheQueries, GroupNumbersAndLongNames)
{
    OpenDeal d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    ASSERT_NE(cmop->cmo_vgroupp, nullptr);
    int g = -1;
    for (int i = 0; i <= cmop->cmo_max_groupno && g < 0; i++)
        if (cmop->cmo_vgroupp[i]) g = i;
    ASSERT_GE(g, 0);
    GROUP *gp = cmop->cmo_vgroupp[g];
    char saved_group[CMO_NAME_FIELD_SIZE];
    memcpy(saved_group, gp->group_name, sizeof saved_group);
    TRANCHE *trp = cmo_trancheno_p(cmop, 2);
    char saved_tranche[CMO_NAME_FIELD_SIZE];
    memcpy(saved_tranche, trp->t_name, sizeof saved_tranche);

    snprintf(gp->group_name, sizeof gp->group_name, "NORTH");
    snprintf(trp->t_name, sizeof trp->t_name, "COLLAT_NORTH");
    const std::string by_number = "collat_" + std::to_string(g);
    EXPECT_EQ(qelm_tranchenum(d.h, by_number.c_str()), 2);
    EXPECT_EQ(qelm_tranchenum(d.h, "COLLAT_NORTH"), 2);
    // A group named by digits only is not tried.
    snprintf(gp->group_name, sizeof gp->group_name, "12");
    EXPECT_EQ(qelm_tranchenum(d.h, by_number.c_str()), -1002);

    // A tranche name of 25 characters, stored as a long name.
    static const char full[] = "B_TRANCHE_WITH_A_LONG_NAM";
    static_assert(sizeof full - 1 == 25);
    const char *address = full;
    memset(trp->t_name, 0, sizeof trp->t_name);
    memcpy(trp->t_name, "@K\0@", 4);
    memcpy(trp->t_name + 4, &address, sizeof address);
    EXPECT_EQ(qelm_tranchenum(d.h, "b_tranche_with_a_long_nam"), 2);
    EXPECT_EQ(qelm_tranchenum(d.h, "B_TRANCHE_WITH_A_LONG_NA"), -1002); // only the full text
    EXPECT_EQ(qelm_tranchenum(d.h, "B_TRANCHE_WITH_A_LONG_NAME"), -1002);

    memcpy(gp->group_name, saved_group, sizeof saved_group);
    memcpy(trp->t_name, saved_tranche, sizeof saved_tranche);
}

TEST(QelmTrancheQueries, ClassUsedCusipAndBlockListChecks)
{
    OpenDeal d;
    ASSERT_NE(d.h, nullptr);
    EXPECT_EQ(qelm_tranche_deal_class(d.h, 1), nullptr); // no class
    const char *cusip = qelm_tr_used_cusip(d.h, 2);
    ASSERT_NE(cusip, nullptr);
    EXPECT_STREQ(cusip, "");
    // The worker: the tranche's own text; a number past the count is refused.
    EXPECT_EQ(cmoi_tr_used_cusip(d.h->qelm_cmop, 2), cusip);
    EXPECT_EQ(qelm_tr_used_cusip(d.h, 3), nullptr);
    EXPECT_NE(d.msg().find("Bad tranche# 3 "), std::string::npos) << d.msg();
    // With the handle's outsourcing switch on, the class query is blind to
    // it and still answers from the deal (a bad number is the deal's own
    // error), while the used-CUSIP query is closed to it.
    d.h->qelm_use_outsrc = 1;
    EXPECT_EQ(qelm_tranche_deal_class(d.h, 1), nullptr);
    EXPECT_EQ(qelm_errinfo(d.h), nullptr) << d.msg();
    EXPECT_EQ(qelm_tranche_deal_class(d.h, 3), nullptr);
    EXPECT_EQ(d.msg().find("OUTSRC"), std::string::npos) << d.msg();
    EXPECT_NE(d.msg().find("Bad tranche# 3 "), std::string::npos) << d.msg();
    EXPECT_EQ(qelm_tr_used_cusip(d.h, 2), nullptr);
    EXPECT_NE(d.msg().find("OUTSRC_FCNS: this Norva function (qelm_tr_used_cusip) is presently not outsourced"),
              std::string::npos)
        << d.msg();
    d.h->qelm_use_outsrc = 0;

    const struct {
        int t;
        bool blocks; // qelm_tranche_blocks, else qelm_get_orig_notional_bal
        const char *text;
    } rows[] = {
        {3, true, "QELM_TRANCHE_BLOCKS:  bad tranche#"},
        {0, true, "QELM_TRANCHE_BLOCKS: can't get tranche # 0; deal has no residual"},
        {-1, false, "QELM_GET_ORIG_NOTIONAL_BAL:  tranche number < 0"},
        {0, false, "QELM_GET_ORIG_NOTIONAL_BAL:  cannot get tranche number 0;  deal has no residual"},
        {3, false, "QELM_GET_ORIG_NOTIONAL_BAL:  tranche number > ntranches"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        if (r.blocks)
            EXPECT_EQ(qelm_tranche_blocks(d.h, r.t), nullptr);
        else
            EXPECT_EQ(qelm_get_orig_notional_bal(d.h, r.t), 0.0);
        EXPECT_EQ(cm_cmoerrp(d.h->qelm_cmop)->cmoerr_errflag, 1);
        EXPECT_NE(d.msg().find(r.text), std::string::npos) << d.msg();
    }
    // At a negative error-checking level the checks are skipped, and a
    // tranche that does not exist has no list.
    CMOERR *errp = cm_cmoerrp(d.h->qelm_cmop);
    const int level = errp->cmoerr_errchk_level;
    errp->cmoerr_errchk_level = -1;
    for (int t : {3, 0, -5}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(qelm_tranche_blocks(d.h, t), nullptr);
        EXPECT_EQ(errp->cmoerr_errflag, 0) << d.msg();
    }
    errp->cmoerr_errchk_level = level;
    // Once an error class is recorded for the deal every name is unknown.
    d.h->qelm_cmop->cmo_pars_err_class = 3;
    EXPECT_EQ(qelm_tranchenum(d.h, "A"), -1002);
    d.h->qelm_cmop->cmo_pars_err_class = 0;
    EXPECT_EQ(qelm_tranchenum(d.h, "A"), 1);
}

TEST(QelmTrancheQueries, BlockListAndOriginalNotionalBalance)
{
    OpenDeal d;
    ASSERT_NE(d.h, nullptr);
    const auto *bip = static_cast<const BLOCKINFO *>(qelm_tranche_blocks(d.h, 2));
    ASSERT_NE(bip, nullptr) << d.msg();
    EXPECT_EQ(bip, d.h->qelm_tranche_blocksp); // the handle keeps the list
    EXPECT_EQ(bip->bi_nextp, nullptr);
    EXPECT_DOUBLE_EQ(bip->bi_origbal, 4000000.0);
    EXPECT_EQ(bip->bi_delay_days, 24);
    EXPECT_EQ(bip->bi_pmts_per_year[0], 12);
    EXPECT_EQ(bip->bi_indexno, -1);
    EXPECT_STREQ(bip->bi_index_name, "NONAME");
    EXPECT_DOUBLE_EQ(bip->bi_rates[0], 5.5);
    EXPECT_DOUBLE_EQ(bip->bi_step_margin, 8888888.0);
    EXPECT_DOUBLE_EQ(bip->bi_share[0], 1.0);
    EXPECT_DOUBLE_EQ(bip->bi_notional_ratio, 1.0);
    EXPECT_EQ(bip->bi_ntransitions, 0);
    // A second call replaces the list (the leak checker sees the first go).
    const auto *again = static_cast<const BLOCKINFO *>(qelm_tranche_blocks(d.h, 1));
    ASSERT_NE(again, nullptr);
    EXPECT_DOUBLE_EQ(again->bi_origbal, 6000000.0);

    // The original notional balance: the blocks' own, left out of a
    // NOTIONAL_BAL basis where a block is not notional.
    TRANCHE *trp = cmo_trancheno_p(d.h->qelm_cmop, 1);
    BLOCK *blkp = cmo_blockno_p(d.h->qelm_cmop, trp->t_block_list->trblk_blockno);
    const double own = blkp->pb_orig_notional_bal;
    EXPECT_DOUBLE_EQ(own, 6000000.0);
    EXPECT_DOUBLE_EQ(qelm_get_orig_notional_bal(d.h, 1), own);
    trp->t_py_basis = PY_BASIS_NOTIONAL_BAL;
    EXPECT_EQ(qelm_get_orig_notional_bal(d.h, 1), 0.0);
    blkp->pb_notional_kind = 1;
    blkp->pb_orig_notional_bal = 1500.0;
    trp->t_block_list->trblk_prin_share = 0.5;
    EXPECT_DOUBLE_EQ(qelm_get_orig_notional_bal(d.h, 1), 750.0); // the tranche's half
    blkp->pb_orig_notional_bal = -10.0;
    EXPECT_EQ(qelm_get_orig_notional_bal(d.h, 1), 0.0); // never negative
    blkp->pb_notional_kind = 0;
    blkp->pb_orig_notional_bal = own;
    trp->t_block_list->trblk_prin_share = 1.0;
    trp->t_py_basis = 0;
}

} // namespace
