// Tranche queries on the fixture deal TEST1 (tranches A = 1 and B = 2, no
// residual, no classes): names to numbers, used CUSIPs and classes, and
// the checks of the block-list calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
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
        {"A", 1},     {"  b  ", 2},  {"a\t", 1},  {"resid", 0}, // RESID is 0 without a residual too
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

TEST(QelmTrancheQueries, ClassUsedCusipAndBlockListChecks)
{
    OpenDeal d;
    ASSERT_NE(d.h, nullptr);
    EXPECT_EQ(qelm_tranche_deal_class(d.h, 1), nullptr); // no class
    const char *cusip = qelm_tr_used_cusip(d.h, 2);
    ASSERT_NE(cusip, nullptr);
    EXPECT_STREQ(cusip, "");

    const struct {
        int t;
        bool blocks; // qelm_tranche_blocks, else qelm_get_orig_notional_bal
        const char *text;
    } rows[] = {
        {3, true, "QELM_TRANCHE_BLOCKS:  bad tranche#"},
        {0, true, "QELM_TRANCHE_BLOCKS: can't get tranche # 0; deal has no residual"},
        {1, true, "qelm_tranche_blocks: block description lists: not yet supported"},
        {-1, false, "QELM_GET_ORIG_NOTIONAL_BAL:  tranche number < 0"},
        {0, false, "QELM_GET_ORIG_NOTIONAL_BAL:  cannot get tranche number 0;  deal has no residual"},
        {3, false, "QELM_GET_ORIG_NOTIONAL_BAL:  tranche number > ntranches"},
        {1, false, "qelm_get_orig_notional_bal: block description lists: not yet supported"},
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
    // Once an error class is recorded for the deal every name is unknown.
    d.h->qelm_cmop->cmo_pars_err_class = 3;
    EXPECT_EQ(qelm_tranchenum(d.h, "A"), -1002);
    d.h->qelm_cmop->cmo_pars_err_class = 0;
    EXPECT_EQ(qelm_tranchenum(d.h, "A"), 1);
}

} // namespace
