// Pool questions and settings whose records the deal does not keep yet, on
// the thin deal TEST1 (one pool, POOL1): the accrued interest inside a pool
// cash-flow callback, the income and lease records of a whole-business
// asset, and the host's lease records put in force. Each must fail the
// request with its "not yet supported" message and leave nothing set,
// never succeed with an empty answer.
#include <gtest/gtest.h>

#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "support/thin_open.h"

namespace {

using testsupport::ThinDealOpen;

TEST(AddlInfoPoolPending, RequestsWithoutTheirRecordsFailLoudly)
{
    struct Row {
        int code, selector;
        const char *message;
    };
    const Row rows[] = {
        {QELMADDLINFO_GET_PI_INFO, 24, "cm_get_addl_info: QELMADDLINFO_GET_PI_INFO selector 24: not yet supported"},
        {QELMADDLINFO_GET_PI_INFO, 25, "cm_get_addl_info: QELMADDLINFO_GET_PI_INFO selector 25: not yet supported"},
        {QELMADDLINFO_GET_PI_INFO, 26, "cm_get_addl_info: QELMADDLINFO_GET_PI_INFO selector 26: not yet supported"},
    };
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    POOL_INFO *pip = d.h->qelm_cmop->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.message);
        b.inpval_pip = pip;
        b.inpval_date = 0;
        b.inpval_int = 0;
        b.inpval_dbl = 0;
        b.inpval_str = nullptr;
        b.inpval_ptr = nullptr;
        EXPECT_EQ(qelm_addl_info(d.h, r.code, r.selector), 1);
        const std::string err = b.retval_errmsg ? b.retval_errmsg : "(none)";
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
        EXPECT_EQ(b.retval_ptr, nullptr);
        EXPECT_EQ(b.retval_dbl, QELMADDLINFO_RETVAL_DBL_NA);
        // The deal stays usable: a question it can answer still succeeds.
        b.inpval_pip = pip;
        EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_GET_PI_INFO, GET_PI_IS_PAID_DOWN), 0) << d.msg();
        EXPECT_EQ(b.retval_int, 0);
    }
}

} // namespace
