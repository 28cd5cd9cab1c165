// COLL_ADDL_BVINFO after a run of the deal with bond-value tables
// (tests/data/bval) at issue at 0 % CPR: group 0's book value by its first
// ADDL_BVINFO table, AT7, period by period and a period back, against
// tests/data/bval/coll_addl_bvinfo.py; and a kind the function refuses.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "formula/parseval.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

double eval_text(CMO *c, const char *text, int *trapped)
{
    double v = 0.0;
    EXPR e = nullptr;
    *trapped = run_trapped(c, [&] {
        e = cm_pars_expr_str(c, text);
        v = cm_eval_expr(c, e);
    });
    if (e) free_expr_unlink(e);
    return v;
}

TEST(CollAddlBvinfo, GroupBookValueByAnAdditionalTableAfterARun)
{
    testsupport::FixtureDeal d("bval", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(0.0), 0) << d.msg();
    // c, BV(c), PREV_BV(c) from coll_addl_bvinfo.py
    struct Row {
        int c;
        double bv, prev;
    } const rows[] = {{0, 8517547.19, 8517547.19},   {1, 8511444.50, 8517547.19},  {2, 8505302.06, 8511444.50},
                      {12, 8441635.21, 8448189.27}, {13, 8435038.53, 8441635.21}, {120, 7415443.18, 7428570.49}};
    for (const Row &r : rows) {
        SCOPED_TRACE("collateral period " + std::to_string(r.c));
        d.c->cmo_collatper = r.c; // the period the reads stand at
        int trapped = 0;
        EXPECT_NEAR(eval_text(d.c, "COLL_ADDL_BVINFO(\"AT7\", \"BV\")", &trapped), r.bv, 0.01);
        EXPECT_EQ(trapped, 0) << d.msg();
        EXPECT_NEAR(eval_text(d.c, "COLL_ADDL_BVINFO(\"AT7\", \"PREV_BV\", 0)", &trapped), r.prev, 0.01);
        EXPECT_EQ(trapped, 0) << d.msg();
    }
    struct Bad {
        const char *text, *want;
    } const bad[] = {{"COLL_ADDL_BVINFO(\"AT7\", \"BV_FACTOR\")", "Bad COLL_ADDL_BVINFO() 2nd argument 2"}};
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.text);
        int trapped = 0;
        eval_text(d.c, b.text, &trapped);
        EXPECT_NE(trapped, 0);
        EXPECT_NE(d.msg().find(b.want), std::string::npos) << d.msg();
    }
}

} // namespace
