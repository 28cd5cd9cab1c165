// Pool requests on a pool of a child deal, asked through the parent's
// handle: the re-securitised deal RESEC1 (tests/data/resec/) and its child
// TEST1, whose one pool POOL1 belongs to TEST1's own handle. Every pool
// code is answered by TEST1: the parent's request gives what the same
// request gives on TEST1's handle, results and failure texts lying in
// TEST1's buffers (so the pointers are the same too).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmodefine.h"
#include "engine/symbols/cmosymbl.h"
#include "support/fileio.h"
#include "support/resec_host.h"
#include "support/tempdir.h"

namespace {

// One request's inputs.
struct Req {
    const char *what;
    int code, no;
    int64_t date = 0;
    int inpval_int = 0;
    double dbl = 0.0;
    const char *str = nullptr;
};

// What a request left in the block, the texts copied out (the next
// request on the deal may reuse their buffers).
struct Outcome {
    int rc = 0;
    int32_t i = 0;
    int64_t l = 0;
    double d = 0.0;
    const void *ptrs[8] = {};
    std::string str, err;
};

bool same_double(double a, double b) { return a == b || (a != a && b != b); }

Outcome ask(QELM *h, void *pip, const Req &r)
{
    QELM_ADDL_INFO &b = *h->qelm_addl_infop;
    b.inpval_pip = pip;
    b.inpval_date = r.date;
    b.inpval_int = r.inpval_int;
    b.inpval_dbl = r.dbl;
    b.inpval_str = const_cast<char *>(r.str);
    b.inpval_ptr = nullptr;
    Outcome o;
    o.rc = qelm_addl_info(h, r.code, r.no);
    o.i = b.retval_int;
    o.l = b.retval_long;
    o.d = b.retval_dbl;
    const void *p[8] = {b.retval_vint, b.retval_vlong, b.retval_vdbl, b.retval_vstr,
                        b.retval_vptr, b.retval_str,   b.retval_ptr,  b.retval_errmsg};
    for (int k = 0; k < 8; k++) o.ptrs[k] = p[k];
    if (b.retval_str) o.str = b.retval_str;
    if (b.retval_errmsg) o.err = b.retval_errmsg;
    return o;
}

void expect_same(const Outcome &parent, const Outcome &child)
{
    EXPECT_EQ(parent.rc, child.rc) << parent.err << " | " << child.err;
    EXPECT_EQ(parent.i, child.i);
    EXPECT_EQ(parent.l, child.l);
    EXPECT_TRUE(same_double(parent.d, child.d)) << parent.d << " vs " << child.d;
    for (int k = 0; k < 8; k++) EXPECT_EQ(parent.ptrs[k], child.ptrs[k]) << "result pointer " << k;
    EXPECT_EQ(parent.str, child.str);
    EXPECT_EQ(parent.err, child.err);
}

struct Fixture : testsupport::ResecDeal {
    CMO *child = nullptr;
    QELM *ch = nullptr;
    POOL_INFO *pool = nullptr;
    void open()
    {
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(flag(), 0) << msg();
        ASSERT_TRUE(c()->cmo_mpip && c()->cmo_mpip->pi_cmop);
        child = c()->cmo_mpip->pi_cmop;
        ch = child->cmo_assoc_qelmp;
        pool = child->cmo_mpip;
        ASSERT_NE(ch, nullptr);
        ASSERT_NE(ch, h);
        ASSERT_NE(pool, nullptr);
        ASSERT_EQ(pool->pi_qelmp, (void *)ch);
        ch->qelm_return_if_error = 1;
    }
};

} // namespace

// Every pool code of the pool and loan queries, and every selector of code
// 155, failures included, through RESEC1's handle and on TEST1's own.
TEST(AddlInfoForward, ChildPoolAnsweredByTheChild)
{
    Fixture f;
    ASSERT_NO_FATAL_FAILURE(f.open());
    std::vector<Req> reqs = {
        {"day count, period 1", QELMADDLINFO_LOAN_DAYCOUNT, 1},
        {"day count without date or period", QELMADDLINFO_LOAN_DAYCOUNT, 0},
        {"gross fraction", QELMADDLINFO_GROSS_FRACPER, 0, 20200825},
        {"servicing fraction", QELMADDLINFO_SERV_FRACPER, 0, 20200825},
        {"additional servicing fraction", QELMADDLINFO_ADDL_SERV_FRACPER, 0, 20200825},
        {"gross fraction without a date", QELMADDLINFO_GROSS_FRACPER, 0},
        {"arrearage record", QELMADDLINFO_GET_PIARR_INFO, 0},
        {"arrearage set without a record", QELMADDLINFO_SET_PIARR_INFO, 0},
        {"student-loan record, no create", QELMADDLINFO_STUDENTLOAN_INFO, 0},
        {"loan data by name, find", QELMADDLINFO_LOANDATA_BY_NAME, 0, 0, 0, 0.0, "CUSIP"},
        {"prefund shift of a pool without prefunding", QELMADDLINFO_PREFUND_ADJUST, 0},
        {"PIK terms", QELMADDLINFO_ASSET_PIK_INFO, 0},
        {"collateral period of pool period 3", QELMADDLINFO_POOL_PER_TO_COLL_PER, 3},
        {"product type", QELMADDLINFO_LOAN_PRODUCT_TYPE, 0},
        {"placeholder", QELMADDLINFO_PI_PLACEHOLDER, 0},
        {"reverse-mortgage record, no create", QELMADDLINFO_RML_INFO, 0},
        {"standardized vector without a declaration", QELMADDLINFO_PI_STDVAR_VECT, 0},
        {"unique identifier", QELMADDLINFO_PIP_UNIQUE_ID, 0},
        {"loan data list", QELMADDLINFO_GET_LOANDATA, 0},
        {"loan data number 999", QELMADDLINFO_GET_LOANDATA, 0, 0, 999},
        {"override-asset supply", QELMADDLINFO_OVRD_ASSET_CF_INFO, 0},
        {"loan-history data", QELMADDLINFO_CDL_INFO, QELMADDLINFO_CDL_GETDATA},
    };
    for (int s = 0; s <= 28; s++) reqs.push_back({"code 155", QELMADDLINFO_GET_PI_INFO, s});
    for (int s : {135, 263, 267, 300}) reqs.push_back({"code 155", QELMADDLINFO_GET_PI_INFO, s});
    int failures = 0;
    for (const Req &r : reqs) {
        SCOPED_TRACE(std::string(r.what) + " (code " + std::to_string(r.code) + ", " + std::to_string(r.no) + ")");
        const Outcome through_parent = ask(f.h, f.pool, r);
        const Outcome on_child = ask(f.ch, f.pool, r);
        expect_same(through_parent, on_child);
        if (through_parent.rc) {
            failures++;
            // The failure text of a forwarded request is the child's.
            EXPECT_NE(through_parent.ptrs[7], (const void *)f.c()->cmo_addl_msgbuf);
        }
    }
    EXPECT_GT(failures, 0);
}

// A request asked on the child's own handle, then the same through the
// parent: the forwarded answer reuses the buffers the child's own answer
// showed (the same size is asked), none of them let go unfreed as if the
// host had taken it.
TEST(AddlInfoForward, ChildKeepsItsBuffersAcrossForwardedRequests)
{
    Fixture f;
    ASSERT_NO_FATAL_FAILURE(f.open());
    for (int s = 0; s <= 28; s++) {
        SCOPED_TRACE("selector " + std::to_string(s));
        const Req r{"code 155", QELMADDLINFO_GET_PI_INFO, s};
        ask(f.ch, f.pool, r);
        void *bufs[ADDL_N_SLOTS];
        for (int k = 0; k < ADDL_N_SLOTS; k++) bufs[k] = f.child->cmo_addl_slots[k].addlslot_buf;
        ask(f.h, f.pool, r);
        for (int k = 0; k < ADDL_N_SLOTS; k++) {
            if (bufs[k]) {
                EXPECT_EQ(f.child->cmo_addl_slots[k].addlslot_buf, bufs[k]) << "slot " << k;
            }
        }
    }
}

// Deal-level answers asked through a child's pool are the child's: its
// LOANSTAT 90/180 mark, its forbearance treatment and, for code 70, its own
// declaration of the #var.
TEST(AddlInfoForward, DealLevelAnswersAreTheChilds)
{
    Fixture f;
    ASSERT_NO_FATAL_FAILURE(f.open());
    CMO *parent = f.c();
    const auto saved_style = f.child->cmo_loanstat_style;
    const auto saved_forb = f.child->cmo_forbearance_treatment;
    f.child->cmo_loanstat_style = 1;
    f.child->cmo_forbearance_treatment = 2;
    ASSERT_EQ(parent->cmo_loanstat_style, 0);
    ASSERT_EQ(parent->cmo_forbearance_treatment, 0);
    const Outcome mark = ask(f.h, f.pool, {"", QELMADDLINFO_GET_PI_INFO, GET_PI_LOANSTAT_90_180});
    const Outcome forb = ask(f.h, f.pool, {"", QELMADDLINFO_GET_PI_INFO, GET_PI_FORBEARANCE_TREATMENT});
    const Outcome own = ask(f.h, parent->cmo_mpip, {"", QELMADDLINFO_GET_PI_INFO, GET_PI_LOANSTAT_90_180});
    f.child->cmo_loanstat_style = saved_style;
    f.child->cmo_forbearance_treatment = saved_forb;
    EXPECT_EQ(mark.rc, 0) << mark.err;
    EXPECT_EQ(mark.i, 1);
    EXPECT_EQ(forb.i, 2);
    EXPECT_EQ(own.i, 0);

    // Code 70 looks the #var up on the asking deal, then the child answers
    // with its own declaration of that number: the parent's is COLLAT SUM
    // (no loan value), the child's a STATIC LOANVAL.
    const int np = cm_addnew_symvar(parent, "#FWDTEST", 0.0);
    const int nc = cm_addnew_symvar(f.child, "#FWDTEST", 0.0);
    ASSERT_EQ(np, nc);
    DEFINEVAR dp{}, dc{};
    dp.dv_stdvar_type = dc.dv_stdvar_type = -1;
    dp.dv_kind = DV_KIND_COLLAT;
    dc.dv_kind = DV_KIND_STATIC;
    dc.dv_mode = DV_MODE_LOANVAL;
    cm_symvar_entry(parent, np)->symvar_definevarp = &dp;
    cm_symvar_entry(f.child, nc)->symvar_definevarp = &dc;
    const Req loanval{"", QELMADDLINFO_SYMVAR_LOANVAL, np};
    const Outcome through_parent = ask(f.h, f.pool, loanval);
    const Outcome on_child = ask(f.ch, f.pool, loanval);
    const Outcome parent_alone = ask(f.h, nullptr, loanval);
    cm_symvar_entry(parent, np)->symvar_definevarp = nullptr;
    cm_symvar_entry(f.child, nc)->symvar_definevarp = nullptr;
    EXPECT_EQ(through_parent.rc, 0) << through_parent.err;
    EXPECT_EQ(through_parent.i, 1);
    expect_same(through_parent, on_child);
    EXPECT_EQ(parent_alone.i, 0);
}


// A child whose latest update differs from its parent's: RESEC1 with a July
// 2020 update holding half of A of the quarterly TEST3
// (tests/data/treeclock/, payment-rule months March, June, September,
// December), whose latest update is June 2020. The rate fractions of TEST3's
// pool (wala 5 as of June) age it from TEST3's update: on 20200825 it is
// 5 + 2 = 7 months old (from RESEC1's it would be 6). With the given
// accrual days of loan periods 6 and 7 (10 and 20) and no day-count rule,
// the gross fraction is (net rate + servicing) / 1200 x 20 / 30 and the
// servicing fraction the servicing rate / 1200 x 20 / 30, whether asked
// through RESEC1, on TEST3's handle or of the function with RESEC1's record.
TEST(AddlInfoForward, RateFractionsAgeFromTheOwningDealsUpdate)
{
    testsupport::TempDir dir;
    const std::string data = std::string(TEST_DATA_DIR) + "/";
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu/2006");
    std::filesystem::create_directories(dir / "cdu/2007");
    auto swap_in = [](std::string text, const std::string &from, const std::string &to) {
        for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
        return text;
    };
    dir.write("cdi/test3.cdi", testsupport::slurp(data + "treeclock/cdi/test3.cdi"));
    dir.write("cdu/2006/test3.cdu", swap_in(testsupport::slurp(data + "resec/cdu/2006/test1.cdu"), "TEST1", "TEST3"));
    dir.write("cdi/resec1.cdi", swap_in(testsupport::slurp(data + "resec/cdi/resec1.cdi"), "TEST1", "TEST3"));
    dir.write("cdu/2007/resec1.cdu", swap_in(swap_in(testsupport::slurp(data + "resec/cdu/2006/resec1.cdu"), "TEST1",
                                                     "TEST3"),
                                             "AS OF 20200601", "AS OF 20200701"));
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = dir / "cdi" + " " + dir / "cdu";
    QELM *h = qelm_deal(&misc, dirs.c_str(), "RESEC1", 1, 20200730, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "no handle");
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    ASSERT_TRUE(c->cmo_mpip && c->cmo_mpip->pi_cmop);
    CMO *child = c->cmo_mpip->pi_cmop;
    QELM *ch = child->cmo_assoc_qelmp;
    POOL_INFO *pool = child->cmo_mpip;
    ASSERT_TRUE(ch && pool);
    ch->qelm_return_if_error = 1;
    EXPECT_EQ(h->qelm_latest_cdu_date, 20200701);
    EXPECT_EQ(ch->qelm_latest_cdu_date, 20200601);
    ASSERT_EQ(pool->pi_wala_raw, 5);
    ASSERT_EQ(pool->pi_servp, nullptr);

    LOANATTR *la = cm_pars_make_loanattrp(child, pool);
    la->loanattr_accrual_mode = 1;
    for (int i = 1; i <= 13; i++) la->loanattr_accrual_days[i] = 30.0;
    la->loanattr_accrual_days[6] = 10.0;
    la->loanattr_accrual_days[7] = 20.0;
    struct Row {
        int code, mode;
        double rate;
    } rows[] = {
        {QELMADDLINFO_GROSS_FRACPER, 1, pool->pi_coupon + pool->pi_servfee},
        {QELMADDLINFO_SERV_FRACPER, 2, pool->pi_servfee},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        const double expected = r.rate / 1200.0 * 20.0 / 30.0;
        const Req req{"", r.code, 0, 20200825};
        const Outcome through_parent = ask(h, pool, req);
        const Outcome on_child = ask(ch, pool, req);
        EXPECT_EQ(through_parent.rc, 0) << through_parent.err;
        EXPECT_NEAR(through_parent.d, expected, 1e-15);
        expect_same(through_parent, on_child);
        EXPECT_NEAR(cm_addlinfo_calc_gross_serv_fracpers(c, pool, 20200825, 0.0, r.mode), expected, 1e-15);
    }
    la->loanattr_accrual_mode = 0;
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
}
