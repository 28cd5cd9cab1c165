// LOAN() names of a re-REMIC asset: RESEC1 (tests/data/resec/) holds half
// of tranche A of the thin deal TEST1 by deal reference. The asset's
// calendar, margin, index names and remaining term come from A's block:
// a fixed block without day count or stages gives the loan's own FREQ,
// "30360", margin 0 and "NA"; made a floater by hand it gives its margin
// and index, with a coupon formula "FORMULA"; a stage paying every six
// months in force at the deal's pay date gives FREQ 2 and its day count.
// A has no stated maturity, so REMTERM keeps the asset's own remaining
// term and raises its level-10 message above level 9.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodealref.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_loan.h"
#include "formula/parseval_int.h"
#include "support/deal_trap.h"
#include "support/qelm_misc.h"

namespace {

const std::string kDirs = std::string(TEST_DATA_DIR) + "/resec/cdi " + TEST_DATA_DIR + "/resec/cdu";
constexpr int kFcnLoan = 1;

struct Resec {
    QELMMISC misc{};
    QELM *h = nullptr;
    EXPR e = nullptr;
    POOL_INFO *asset = nullptr;
    explicit Resec(int mode = 1, long settle = 20200630)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, kDirs.c_str(), "RESEC1", mode, settle, 0, 0, nullptr, nullptr);
        if (!h) return;
        h->qelm_return_if_error = 1;
        for (POOL_INFO *p = c()->cmo_mpip; p; p = p->pi_nextp)
            if (p->pi_cmop && (void *)p->pi_cmop != (void *)p->pi_pnum) asset = p;
        c()->cmo_cur_pip = asset;
        e = cm_pars_expr_str(c(), "1");
    }
    ~Resec()
    {
        if (h) {
            free_expr_unlink(e);
            c()->cmo_cur_pip = nullptr;
        }
        qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    CMO *c() const { return h->qelm_cmop; }
    std::string msg() const { return cm_cmoerrp(c())->cmoerr_msgbuf; }
    double val(const char *name)
    {
        return cmo_eval_pool_symnames(c(), e, kFcnLoan, 0, cm_pool_symno(name), nullptr, 0);
    }
    std::string text(const char *name)
    {
        const char *w = parseval_num2qword(e, val(name));
        return w ? w : "(none)";
    }
};

// The age of the asset is the child deal's period of the pay date before
// the run's first period. TEST1 pays on the 25th from 20200225 (its period
// 1), as RESEC1 does. From the June 2020 update RESEC1's run starts with
// 20200725, so the date before is 20200625, TEST1's period 5: age 5. At
// issue the run starts with 20200225 and the date before is TEST1's
// period 0: age 0.
TEST(LoanValuesOfAReRemicAsset, AgeIsTheChildsPeriodBeforeTheRun)
{
    const struct {
        int mode;
        long settle;
        double age;
    } rows[] = {{1, 20200630, 5.0}, {0, 20200130, 0.0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mode);
        Resec r(row.mode, row.settle);
        ASSERT_NE(r.h, nullptr);
        ASSERT_NE(r.asset, nullptr);
        EXPECT_EQ(r.val("AGE"), row.age);
        EXPECT_EQ(cm_cur_age_at_pars(r.c(), r.asset), (int)row.age);
    }
}

TEST(LoanValuesOfAReRemicAsset, TermsFromTheChildTranche)
{
    Resec r;
    ASSERT_NE(r.h, nullptr);
    ASSERT_NE(r.asset, nullptr);
    CMO *c = r.c();
    BLOCK *bp = cmo_child_trname_to_first_blkp(c, r.asset->pi_cmop, r.asset->pi_type, 0);
    ASSERT_NE(bp, nullptr);
    ASSERT_EQ(bp->pb_stage.stage_nextp, nullptr);
    cm_cmoerrp(c)->cmoerr_errchk_level = 0;

    // A as it is: a fixed block of its deal's calendar
    const double own_freq = r.val("FREQ");
    EXPECT_EQ(own_freq, 12.0);
    EXPECT_EQ(r.text("DAYCOUNT"), "30360");
    EXPECT_EQ(r.val("NETMARGIN"), 0.0);
    EXPECT_EQ(r.text("INDEXNAME"), "NA");
    EXPECT_EQ(r.text("INDEXSUBNAME"), "NA");

    // without a stated maturity the remaining term is the asset's own; the
    // message above level 9
    const double own = r.asset->pi_remterm;
    EXPECT_EQ(r.val("REMTERM"), own);
    cm_cmoerrp(c)->cmoerr_errchk_level = 10;
    EXPECT_NE(run_trapped(c, [&] { r.val("REMTERM"); }), 0);
    EXPECT_NE(r.msg().find("requires Stated Maturity for re-remic asset TEST1,A"), std::string::npos) << r.msg();
    cm_cmoerrp(c)->cmoerr_errflag = 0;
    cm_cmoerrp(c)->cmoerr_errchk_level = 0;
    // with one: the months from the child's pay date of the deal's date
    TRANCHE *trp = cmo_child_trname_to_trp(c, r.asset->pi_cmop, r.asset->pi_type, 0);
    ASSERT_NE(trp, nullptr);
    const int64_t saved_date = c->cmo_curdate;
    c->cmo_curdate = 20200625;
    trp->t_maturity_date = 20300625;
    EXPECT_EQ(r.val("REMTERM"), 120.0);
    EXPECT_EQ(r.val("MATURTERM"), 120.0);
    trp->t_maturity_date = 20200125; // past: 0
    EXPECT_EQ(r.val("REMTERM"), 0.0);
    trp->t_maturity_date = 0;

    // A made a floater over index 0 at a margin of 0.75
    BLOCK_STAGE &st = bp->pb_stage;
    const BLOCK_STAGE keep = st;
    bp->pb_is_floater = 1;
    st.stage_indexno = 0;
    st.stage_margin.exprdbl_value = 0.75;
    char sub[] = "SUBA";
    st.stage_index_subname = sub;
    const CMOENV *envp = cm_cmoenvp(c);
    ASSERT_NE(envp->cmoenv_index_names, nullptr);
    EXPECT_EQ(r.val("NETMARGIN"), 0.75);
    EXPECT_EQ(r.text("INDEXNAME"), envp->cmoenv_index_names[0]);
    EXPECT_EQ(r.text("INDEXSUBNAME"), "SUBA");
    st.stage_margin.exprdbl_value = 1e7; // no usable margin
    EXPECT_EQ(r.val("NETMARGIN"), 0.0);
    st.stage_margin.exprdbl_value = 0.75;
    st.stage_indexno = STAGE_INDEX_DUMMY;
    EXPECT_EQ(r.val("NETMARGIN"), 0.0);
    EXPECT_EQ(r.text("INDEXNAME"), "NA");
    st.stage_indexno = 0;
    st.stage_coupon_exprp = r.e; // a coupon formula
    EXPECT_EQ(r.val("NETMARGIN"), 0.0);
    EXPECT_EQ(r.text("INDEXNAME"), "FORMULA");
    st.stage_coupon_exprp = nullptr;
    // a re-REMIC marker asset has no margin and no index
    CMO *child = r.asset->pi_cmop;
    r.asset->pi_cmop = (CMO *)(void *)r.asset->pi_pnum;
    EXPECT_EQ(r.val("NETMARGIN"), 0.0);
    EXPECT_EQ(r.text("INDEXNAME"), "NA");
    EXPECT_EQ(r.text("DAYCOUNT"), "30360");
    r.asset->pi_cmop = child;

    // a semi-annual ACTUAL360 stage in force from 2020-03 pays twice a year
    BLOCK_STAGE later{};
    later.stage_start = 20200301;
    later.stage_freq_mos = 6;
    DAYCOUNT act360{};
    act360.daycount_method = 1;
    later.stage_daycountp = &act360;
    st.stage_nextp = &later;
    EXPECT_EQ(r.val("FREQ"), 2.0);
    EXPECT_EQ(r.text("DAYCOUNT"), "ACTUAL360");
    c->cmo_curdate = 20200125; // before the stage: the block's own terms
    EXPECT_EQ(r.val("FREQ"), own_freq);
    EXPECT_EQ(r.text("DAYCOUNT"), "30360");
    st.stage_nextp = nullptr;
    c->cmo_curdate = saved_date;
    cm_restore_stagep(c, bp, nullptr);
    st = keep;
    bp->pb_is_floater = 0;
}

} // namespace
