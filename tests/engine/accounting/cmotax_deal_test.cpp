// TAXINFO records read with a whole deal: the thin deal of tests/data/thintax
// opened through the interface, and the host's validators.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/accounting/cmotax.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

struct TaxThinDeal {
    QELMMISC *misc = nullptr;
    QELM *h = nullptr;
    TaxThinDeal()
    {
        const std::string dirs = std::string(TEST_DATA_DIR) + "/thintax/cdi " + TEST_DATA_DIR + "/thin/cdu";
        qelm_init();
        misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        if (misc) h = qelm_deal(misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~TaxThinDeal()
    {
        if (h) qelm_free(&h);
        void *block = misc;
        if (block) qelm_free_struct(nullptr, 0, &block);
        qelm_finalize();
    }
    std::string msg() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf; }
};

TEST(TaxInfoDeal, RecordsOfTheDealReachTheTranches)
{
    TaxThinDeal d;
    ASSERT_NE(d.h, nullptr);
    const TRTAX *a = qelm_tranche_taxinfo(d.h, 1);
    const TRTAX *b = qelm_tranche_taxinfo(d.h, 2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->trtax_trancheno, 1);
    EXPECT_DOUBLE_EQ(a->trtax_issue_yield, 5.5);
    EXPECT_DOUBLE_EQ(a->trtax_issue_price, 6000000.0);
    EXPECT_DOUBLE_EQ(a->trtax_issue_price100, TAX_NOT_GIVEN);
    EXPECT_EQ(a->trtax_taxcf_type, TAXCF_NONE);
    EXPECT_EQ(b->trtax_trancheno, 2);
    EXPECT_DOUBLE_EQ(b->trtax_issue_price100, 99.5);
    EXPECT_EQ(b->trtax_taxcf_type, TAXCF_OID_NONE);
    // Nothing was validated: the deal was not opened for taxable cash flows.
    EXPECT_EQ(d.h->qelm_cmop->cmo_tax_trusts, nullptr);

    // A regular tranche whose figures are both given needs no pricing; its
    // type becomes OID_PART.
    EXPECT_EQ(qelm_validate_tax_tranche(d.h, 1), 0) << d.msg();
    EXPECT_EQ(a->trtax_taxcf_type, TAXCF_OID_PART);
    // Without a "COLLAT" tranche the default trust cannot be made; the call
    // fails and returns.
    EXPECT_EQ(qelm_validate_tax_info(d.h), -1);
    EXPECT_NE(d.msg().find("Failed to setup default TAX_TRUST"), std::string::npos) << d.msg();
}

TEST(TaxInfoDealDeath, ABadHandleEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QELM zeroed{};
    EXPECT_EXIT(
        {
            dup2(2, 1);
            qelm_validate_tax_info(&zeroed);
        },
        ::testing::ExitedWithCode(1), "QELM_VALIDATE_TAX_INFO: bad qelmp");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            qelm_validate_tax_tranche(&zeroed, 1);
        },
        ::testing::ExitedWithCode(1), "QELM_VALIDATE_TAX_TRANCHE: bad qelmp");
}

} // namespace
