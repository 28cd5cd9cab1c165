// Answers about single pools: the loan product classification (text and
// packed code), CUSIPs, unique ids and the paid-down state, on pools built
// in the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmodealref.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoidx.h"
#include "engine/runtime/cmorelease.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/workers/cmoisubs_pipinfo.h"
#include "support/altid_tables.h"
#include "support/deal_record.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"

namespace {

// A pool with its own loan attributes and ARM terms, both optional.
struct TestPool {
    POOL_INFO pi{};
    LOANATTR la{};
    PI_ARM arm{};
    CMO_PISERV_INFO serv{};
    CMO *cmop;
    // The pool points into this same object (la here, arm and serv later), so a copied TestPool
    // would still refer to the members of the one it was copied from. Build each pool in place and
    // pass it by reference.
    explicit TestPool(CMO *c) : cmop(c) { pi.pi_loanattrp = &la; }
    // The loan data entries are set up through cmop, and the list is freed through it too, so
    // declare a TestPool after its deal: it is then destroyed while the deal still exists.
    ~TestPool() { cm_free_loandata_list(cmop, &la.loanattr_loandata); }
    TestPool &term(int months) { return pi.pi_origterm = months, *this; }
    // Without this call pi_armp stays null and the pool counts as fixed rate. The index number is
    // one below the index part of the packed code: 5 gives 6 and 0 gives 1. In the tables below,
    // -1 gives the step-up code 63 and -999 gives 0.
    TestPool &use_arm(int indexno, int init_reset, int reset)
    {
        arm.arm_indexno = indexno, arm.arm_init_resetper = init_reset, arm.arm_resetper = reset;
        pi.pi_armp = &arm;
        return *this;
    }
    TestPool &text(const char *name, const char *value)
    {
        LOANDATA *ldp = cm_set_to_linked_list_loandatap(cmop, 0, name, &la.loanattr_loandata);
        ldp->ld_text = value;
        return *this;
    }
    TestPool &number(const char *name, double value)
    {
        LOANDATA *ldp = cm_set_to_linked_list_loandatap(cmop, 0, name, &la.loanattr_loandata);
        // The numeric flag is set together with the value; text() sets only ld_text and leaves the
        // flag as the engine made it.
        ldp->ld_value = value, ldp->ld_isnum = 1;
        return *this;
    }
};

// Lends the deal a full environment, with the index catalogue and its hash.
struct IndexEnv {
    CMO *cmop;
    CMOENV *saved, *envp = nullptr;
    explicit IndexEnv(testsupport::OneRecordDeal &d) : cmop(d.cmop), saved(d.cmop->cmo_cmoenvp)
    {
        // Allocation runs while the deal still has its old environment, and the new one is
        // installed only afterwards. EXPECT is used because a gtest ASSERT cannot return from a
        // constructor.
        EXPECT_EQ(d.trapped([&] { envp = cmo_alloc_cmoenvp(cmop, nullptr, 0); }), 0) << d.msg();
        cmop->cmo_cmoenvp = envp;
    }
    ~IndexEnv()
    {
        // The lent environment is current again while it is freed, and the deal gets its own back
        // last. Declare an IndexEnv after its deal, so that this runs before the deal is
        // destroyed.
        cmop->cmo_cmoenvp = envp;
        cmo_free_cmoenvp(cmop, &envp);
        cmop->cmo_cmoenvp = saved;
    }
};

std::string product(testsupport::OneRecordDeal &d, POOL_INFO *pip, int mode, int64_t *codep = nullptr, int *hasp = nullptr)
{
    // Text and answer start with values that no row expects, so a call that leaves either one
    // untouched fails the comparison instead of passing on a leftover.
    char text[128] = "x";
    int has = -1;
    EXPECT_EQ(d.trapped([&] { has = cm_calc_loan_product_type(d.cmop, pip, mode, text, sizeof text, codep); }), 0)
        << d.msg();
    if (hasp) *hasp = has;
    // Holds for every mode: the answer is 1 exactly when some text was written, and 0 for an empty
    // text.
    EXPECT_EQ(has, text[0] ? 1 : 0);
    return text;
}

// code = index*2^24 + T*2^18 + B*2^12 + I*2^7 + R*2^2 + HELOC*2 + NEGAM
constexpr int64_t code(int64_t idx, int t, int b, int i, int r, int h, int n)
{
    return (idx << 24) + ((int64_t)t << 18) + ((int64_t)b << 12) + ((int64_t)i << 7) + ((int64_t)r << 2) + h * 2 + n;
}

TEST(LoanProductType, TextsAndCodesByMode)
{
    testsupport::OneRecordDeal d{""};
    IndexEnv env(d);
    CMO *c = d.cmop;
    char dummy_formula[] = "1";
    struct Row {
        const char *what;
        std::function<void(TestPool &)> setup;
        // Expected text by mode: 0 the full description, 1 the term, 2 the rate kind, 3 the
        // balloon, 4 the interest-only period, 5 HELOC, 6 NEGAM. An empty string means that the
        // mode has nothing to report for the pool.
        const char *m0, *m1, *m2, *m3, *m4, *m5, *m6;
        int64_t code;
    };
    // The terms cover the rounding: 362 / 12 = 30.17 gives 30 years, 630 / 12 = 52.5 gives 50, and
    // 45 / 12 = 3.75 gives none. Without a term the full text is OTHER and the code 0, yet mode 2
    // can still say Fixed.
    const std::vector<Row> rows = {
        {"30-year fixed", [](TestPool &p) { p.term(360); }, "30 YR Fixed", "30 YR", "Fixed", "", "", "", "",
         code(0, 30, 0, 0, 0, 0, 0)},
        {"362 months round to 30 years", [](TestPool &p) { p.term(362); }, "30 YR Fixed", "30 YR", "Fixed", "", "",
         "", "", code(0, 30, 0, 0, 0, 0, 0)},
        {"52.5 years still rounds, kept at 50", [](TestPool &p) { p.term(630); }, "50 YR Fixed", "50 YR", "Fixed",
         "", "", "", "", code(0, 50, 0, 0, 0, 0, 0)},
        {"45 months is no term", [](TestPool &p) { p.term(45); }, "OTHER", "OTHER", "Fixed", "", "", "", "", 0},
        {"no term at all", [](TestPool &) {}, "OTHER", "OTHER", "OTHER", "", "", "", "", 0},
        {"30 years with a 7-year balloon",
         [](TestPool &p) {
             // 84 / 12 = 7 years. Mode 1 then reports the balloon's 7 YR and not the 30-year term,
             // while the packed code keeps both numbers.
             p.term(360);
             p.pi.pi_balloon = 84;
         },
         "30/7 Fixed Balloon", "7 YR", "Fixed", "30/7 Fixed Balloon", "", "", "", code(0, 30, 7, 0, 0, 0, 0)},
        {"a balloon beyond 40.5 years is none",
         [](TestPool &p) {
             // 487 / 12 = 40.58 years, just past the limit, so the balloon part of the code stays
             // 0 and mode 1 goes back to the 50-year term.
             p.term(600);
             p.pi.pi_balloon = 487;
         },
         "50 YR Fixed", "50 YR", "Fixed", "", "", "", "", code(0, 50, 0, 0, 0, 0, 0)},
        {"5/25 hybrid ARM", [](TestPool &p) { p.term(360).use_arm(5, 60, 12); }, "5/25 Hybrid Arm", "30 YR",
         "5/25 Hybrid Arm", "", "", "", "", code(0, 30, 0, 0, 5, 0, 0)},
        {"first reset not before the term is no hybrid", [](TestPool &p) { p.term(120).use_arm(5, 120, 12); },
         "10 YR CMT_1YR", "10 YR", "Float", "", "", "", "", code(6, 10, 0, 0, 0, 0, 0)},
        {"1-month LIBOR ARM", [](TestPool &p) { p.term(360).use_arm(0, 1, 1); }, "30 YR LIBOR_1MO", "30 YR",
         "Float", "", "", "", "", code(1, 30, 0, 0, 0, 0, 0)},
        {"step-up ARM", [](TestPool &p) { p.term(360).use_arm(-1, 12, 12); }, "30 YR StepUp", "30 YR", "Float", "",
         "", "", "", code(63, 30, 0, 0, 0, 0, 0)},
        {"negative-amortisation COFI ARM",
         [](TestPool &p) {
             // A first reset after one month makes no hybrid, so the index is named, and index 9
             // appears as 10 in the code. The negative amortisation sets the lowest bit.
             p.term(360).use_arm(9, 1, 1);
             p.arm.arm_max_negam = 115;
         },
         "30 YR COFI_11 NEGAM", "30 YR", "Float", "", "", "", "NEGAM", code(10, 30, 0, 0, 0, 0, 1)},
        {"DUMMY index with negative amortisation",
         [](TestPool &p) {
             // With a real index, a first reset at 60 of 360 months would read as a 5/25 hybrid.
             // The index number -999 makes the loan Fixed with index code 0, but its negative
             // amortisation still counts.
             p.term(360).use_arm(-999, 60, 12);
             p.arm.arm_max_negam = 110;
         },
         "30 YR Fixed NEGAM", "30 YR", "Fixed", "", "", "", "NEGAM", code(0, 30, 0, 0, 0, 0, 1)},
        {"an index number above the ARM range is other", [](TestPool &p) { p.term(360).use_arm(70, 1, 1); },
         "OTHER", "OTHER", "Fixed", "", "", "", "", 0},
        {"10-year interest-only",
         [](TestPool &p) {
             p.term(360);
             p.pi.pi_noamort_mos = 120;
         },
         "30 YR Fixed - 10 YR IO", "30 YR", "Fixed", "", "10 YR IO", "", "", code(0, 30, 0, 10, 0, 0, 0)},
        {"HELOC",
         [](TestPool &p) {
             // A draw term alone marks the loan as a HELOC. Its length of 120 months shows neither
             // in the text nor in the code; the 25 years come from the 300-month term.
             p.term(300);
             p.la.loanattr_draw_term = 120;
         },
         "25 YR Fixed HELOC", "25 YR", "Fixed", "", "", "HELOC", "", code(0, 25, 0, 0, 0, 1, 0)},
        {"pre-modification terms replace the pool's",
         [](TestPool &p) { p.term(360).number("PREMOD_TERM", 180).number("PREMOD_IOTERM", 60).text("PREMOD_NEGAM", "Y"); },
         "15 YR Fixed - 5 YR IO NEGAM", "15 YR", "Fixed", "", "5 YR IO", "", "NEGAM", code(0, 15, 0, 5, 0, 0, 1)},
        {"pre-modification index of a fixed loan", [](TestPool &p) { p.term(360).text("PREMOD_ARMINDEX", "CMT_1YR"); },
         "30 YR CMT_1YR", "30 YR", "Float", "", "", "", "", code(6, 30, 0, 0, 0, 0, 0)},
        {"pre-modification first reset makes a hybrid",
         [](TestPool &p) { p.term(360).use_arm(5, 12, 12).number("PREMOD_INIT_RESETPER", 84); }, "7/23 Hybrid Arm",
         "30 YR", "7/23 Hybrid Arm", "", "", "", "", code(0, 30, 0, 0, 7, 0, 0)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Each row gets a new pool, so terms, ARM data and loan data entries do not carry over
        // from one row to the next.
        TestPool p(c);
        r.setup(p);
        int64_t got = -1;
        // The code is asked for in mode 0 only. The other modes are called with a null code
        // pointer, which they must accept.
        EXPECT_EQ(product(d, &p.pi, 0, &got), r.m0);
        EXPECT_EQ(got, r.code);
        const char *want[] = {r.m0, r.m1, r.m2, r.m3, r.m4, r.m5, r.m6};
        // want[0] was checked above and is in the array only so that the index equals the mode.
        for (int mode = 1; mode <= 6; ++mode) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            EXPECT_EQ(product(d, &p.pi, mode), want[mode]);
        }
    }
    // A gross-rate formula without ARM terms is "other", and mode 2 says so.
    TestPool g(c);
    g.term(360);
    g.serv.piserv_expr_grossrate = dummy_formula;
    g.pi.pi_servp = &g.serv;
    EXPECT_EQ(product(d, &g.pi, 0), "OTHER");
    EXPECT_EQ(product(d, &g.pi, 2), "Other");
    // Without the formula the pool is a plain 30-year fixed loan again, and mode 5, the HELOC
    // text, has nothing to report for it.
    g.pi.pi_servp = nullptr;
    // No text at all: the buffer is emptied and the answer is 0.
    int has = -1;
    EXPECT_EQ(product(d, &g.pi, 5, nullptr, &has), "");
    EXPECT_EQ(has, 0);
    // Another mode ends the request.
    char text[16];
    EXPECT_NE(d.trapped([&] { cm_calc_loan_product_type(c, &g.pi, 7, text, sizeof text, nullptr); }), 0);
    EXPECT_EQ(d.msg(), "bad QELMADDLINFO_INPVAL_PT_xxx value");
}

// Indexes numbered past 127 put the packed code past 32 bits.
TEST(LoanProductType, WideIndexCodesKeepAllBits)
{
    testsupport::OneRecordDeal d{""};
    IndexEnv env(d);
    CMO *c = d.cmop;
    int no = -1;
    std::string name;
    // Names are added until the catalogue hands out number 200. The bound of 400 ends the loop
    // should the numbers stop growing, and the assertion below then fails. On leaving, name is the
    // index that has number no.
    for (int i = 0; no < 200 && i < 400; ++i) {
        name = "TEST_IDX_" + std::to_string(i);
        ASSERT_EQ(d.trapped([&] { no = cm_add_index_to_env_TS(cm_cmoenvp(c), c, name.c_str(), name.c_str(), nullptr); }),
                  0)
            << d.msg();
    }
    ASSERT_GE(no, 200);
    TestPool p(c);
    // The index is given by name because an ARM index number this high would classify the loan as
    // OTHER, as the row with index 70 above shows.
    p.term(360).text("PREMOD_ARMINDEX", name.c_str());
    int64_t got = 0;
    EXPECT_EQ(product(d, &p.pi, 0, &got), "30 YR " + name);
    EXPECT_EQ(got, code(no + 1, 30, 0, 0, 0, 0, 0));
    // For number 200 the code begins at 201 x 2^24 = 3,372,220,416, already above the 32-bit
    // maximum of 2,147,483,647.
    EXPECT_GT(got, (int64_t)INT32_MAX);
}

TEST(PoolIds, CusipSources)
{
    testsupport::OneRecordDeal d{""};
    CMO *c = d.cmop;
    TestPool p(c);
    EXPECT_EQ(cm_get_pip_cusip(c, &p.pi), nullptr);
    p.text("CUSIP", "31359MAA1");
    EXPECT_STREQ(cm_get_pip_cusip(c, &p.pi), "31359MAA1");
    // A 6-character identifier followed in its field by "@" and 9 characters.
    memcpy(p.pi.pi_pnum, "123456\0@912828AB1", 18);
    EXPECT_STREQ(cm_get_pip_cusip(c, &p.pi), "912828AB1");
    // Only 7 characters now follow the "@", and the 16th byte copied is the closing zero that cuts
    // off the earlier text. That is no CUSIP, so the answer falls back to the loan data.
    memcpy(p.pi.pi_pnum, "123456\0@912828A", 16);
    EXPECT_STREQ(cm_get_pip_cusip(c, &p.pi), "31359MAA1");
}

TEST(PoolIds, BbgidFromTheLoanData)
{
    testsupport::OneRecordDeal d{""}, child{""};
    CMO *c = d.cmop;
    TestPool p(c);
    EXPECT_EQ(cm_get_pip_bbgid(c, &p.pi), nullptr);
    p.text("BBGID", "BBG000B9XRY4");
    EXPECT_STREQ(cm_get_pip_bbgid(c, &p.pi), "BBG000B9XRY4");
    // A child-deal asset whose tranche the child lacks has none.
    TestPool re(c);
    re.pi.pi_cmop = child.cmop, re.pi.pi_child_trname = "A2";
    const char *got = "x";
    EXPECT_EQ(d.trapped([&] { got = cm_get_pip_bbgid(c, &re.pi); }), 0) << d.msg();
    EXPECT_EQ(got, nullptr);
    re.pi.pi_cmop = nullptr;
}

// A child-deal asset without a loan-data BBGID: the first Bloomberg
// identifier the child deal's table lists for its tranche (the primary row).
TEST(PoolIds, BbgidFromTheChildDealsTable)
{
    testsupport::OneRecordDeal d{""};
    testsupport::FixtureDeal child("handle", "HANDLE1");
    ASSERT_NE(child.h, nullptr) << child.open_msg();
    testsupport::TempDir dir;
    dir.write("cmobbgid.inf", testsupport::altid_bbgid_table());
    // The scope is set on the child deal and not on the host, because the table consulted is the
    // child's. It is declared after dir and so ends before the directory object does.
    testsupport::CdiDirScope scope(child.c, dir.path());
    TestPool re(d.cmop);
    re.pi.pi_cmop = child.c, re.pi.pi_child_trname = "A";
    EXPECT_STREQ(cm_get_pip_bbgid(d.cmop, &re.pi), "BBG000AAA222");
    re.pi.pi_child_trname = "F"; // no row of the table
    EXPECT_EQ(cm_get_pip_bbgid(d.cmop, &re.pi), nullptr);
    re.pi.pi_cmop = nullptr;
}

// A child-deal asset states the maturity its child tranche states; an
// ordinary pool, a tranche the child lacks and one that states none give 0.
TEST(PoolFacts, StatedMaturityOfTheChildTranche)
{
    testsupport::OneRecordDeal d{""};
    testsupport::FixtureDeal child("handle", "HANDLE1");
    ASSERT_NE(child.h, nullptr) << child.open_msg();
    TRANCHE *a = cmo_child_trname_to_trp(d.cmop, child.c, "A", 0);
    ASSERT_NE(a, nullptr);
    // The rows overwrite the date in the child deal's own tranche record, so the original is kept
    // and put back at the end.
    const int64_t saved = a->t_maturity_date;
    TestPool own(d.cmop), re(d.cmop);
    re.pi.pi_cmop = child.c;
    struct Row {
        POOL_INFO *pip;
        const char *trname;
        int64_t stated;
        long want;
    } rows[] = {
        {&re.pi, "A", 20500125, 20500125},
        {&re.pi, "A", 0, 0},
        {&re.pi, "A2", 20500125, 0},
        {&own.pi, nullptr, 20500125, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.trname ? r.trname : "own pool") + " " + std::to_string(r.stated));
        // Set on tranche A for every row, including those that do not ask about A: their 0 then
        // shows that A's date was not picked up by mistake.
        a->t_maturity_date = r.stated;
        re.pi.pi_child_trname = r.trname;
        long got = -1;
        EXPECT_EQ(d.trapped([&] { got = cm_get_pip_stated_maturity(d.cmop, r.pip); }), 0) << d.msg();
        EXPECT_EQ(got, r.want);
    }
    a->t_maturity_date = saved;
    re.pi.pi_cmop = nullptr, re.pi.pi_child_trname = nullptr;
}

TEST(PoolIds, UniqueIdForms)
{
    testsupport::OneRecordDeal d{""};
    CMO *c = d.cmop;
    // The name and the pool list are replaced by objects local to this test. Both are put back at
    // the end, before those objects go out of scope.
    char *saved_name = c->cmo_dealname;
    char deal[] = "DEALX";
    c->cmo_dealname = deal;
    TestPool a(c), b(c), z(c), off(c);
    strcpy(a.pi.pi_pnum, "12");
    strcpy(b.pi.pi_pnum, "AB1");
    strcpy(z.pi.pi_pnum, "000");
    strcpy(off.pi.pi_pnum, "0");
    // The list runs a, b, z, which makes z the third pool and gives the 3 in its id. off is left
    // out on purpose and gets position 0.
    a.pi.pi_nextp = &b.pi, b.pi.pi_nextp = &z.pi;
    POOL_INFO *saved_list = c->cmo_mpip;
    c->cmo_mpip = &a.pi;
    char id[CM_UNIQUE_PIP_ID_SIZE];
    struct Row {
        POOL_INFO *pip;
        int cusip_first;
        const char *want;
    } rows[] = {
        {&a.pi, 0, "LNDEALX-12"},  // a non-zero number
        {&b.pi, 1, "LNDEALX-AB1"}, // a letter
        {&z.pi, 0, "LIDEALX-3"},   // zeros: the position in the pool list
        {&off.pi, 0, "LIDEALX-0"}, // not on the list
    };
    // None of these pools has a kept id yet, so b gets the LN form even though it is asked with
    // cusip_first set.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.want);
        ASSERT_EQ(d.trapped([&] { cm_gen_unique_pip_id(c, r.pip, r.cusip_first, id, sizeof id); }), 0) << d.msg();
        EXPECT_STREQ(id, r.want);
    }
    // The ids kept while reading the loan data come first, by form.
    CMO_PI_INTERNAL ip{};
    char with_cusip[] = "CU31359MAA1", without[] = "ISUS31359MAA19";
    ip.piinternal_unique_id = with_cusip, ip.piinternal_explicit_unique_id = without;
    b.pi.pi_internalp = &ip;
    // With cusip_first set the answer is piinternal_unique_id, and without it
    // piinternal_explicit_unique_id. Either one replaces the LNDEALX-AB1 that b gave before.
    cm_gen_unique_pip_id(c, &b.pi, 1, id, sizeof id);
    EXPECT_STREQ(id, "CU31359MAA1");
    cm_gen_unique_pip_id(c, &b.pi, 0, id, sizeof id);
    EXPECT_STREQ(id, "ISUS31359MAA19");
    b.pi.pi_internalp = nullptr;
    // A short destination is cut, never overrun.
    char small[6];
    // With the kept ids detached, b's id is built again as LNDEALX-AB1. Six bytes hold its first
    // five characters and the closing zero.
    cm_gen_unique_pip_id(c, &b.pi, 0, small, sizeof small);
    EXPECT_STREQ(small, "LNDEA");
    // A child-deal asset names its identifier and the child tranche.
    testsupport::OneRecordDeal child{""};
    TestPool re(c);
    strcpy(re.pi.pi_pnum, "R1");
    re.pi.pi_cmop = child.cmop;
    re.pi.pi_child_trname = "A2";
    ASSERT_EQ(d.trapped([&] { cm_gen_unique_pip_id(c, &re.pi, 1, id, sizeof id); }), 0) << d.msg();
    // RE, the pool's identifier R1, a dash and the child tranche A2. The deal name is not part of
    // this form, and cusip_first does not change it, as there is no kept id.
    EXPECT_STREQ(id, "RER1-A2");
    re.pi.pi_cmop = nullptr;
    EXPECT_NE(d.trapped([&] { cm_gen_unique_pip_id(c, &a.pi, 0, nullptr, 0); }), 0);
    EXPECT_EQ(d.msg(), "INTERNAL ERROR: No buffer for unique pip id");
    c->cmo_mpip = saved_list;
    c->cmo_dealname = saved_name;
}

TEST(PoolPaidDown, BalancesDrawsAndKinds)
{
    testsupport::OneRecordDeal d{""};
    CMO *c = d.cmop;
    char formula[] = "1";
    PI_RML rml{};
    // want is 1 for paid down. On a loan of 1e6, a factor of 1e-11 leaves 0.00001 and counts as
    // nothing, while -1e-8 gives -0.01 and counts as a balance.
    struct Row {
        const char *what;
        std::function<void(TestPool &)> setup;
        int want;
    } rows[] = {
        {"factor left", [](TestPool &p) { p.pi.pi_factors[0] = 0.5; }, 0},
        {"factor and balance 0", [](TestPool &) {}, 1},
        {"a tiny factor of a large loan is a balance",
         [](TestPool &p) { p.pi.pi_origbal = 1e6, p.pi.pi_factors[0] = 1e-11; }, 1},
        {"category 10 never", [](TestPool &p) { p.pi.pi_category = 10; }, 0},
        {"cash with balance 0", [](TestPool &p) { p.pi.pi_category = 9; }, 1},
        {"negative balance beyond the tolerance", [](TestPool &p) { p.pi.pi_origbal = 1e6, p.pi.pi_factors[0] = -1e-8; }, 0},
        {"still drawing",
         [](TestPool &p) { p.la.loanattr_draw_term = 24, p.pi.pi_wala_raw = 12, p.la.loanattr_max_draw = 1000; }, 0},
        {"still drawing by formula",
         [&](TestPool &p) {
             // Age 12 is inside the 24-month draw period, so the loan may still draw and is not
             // paid down at balance 0. Here the maximum comes from a formula on the servicing
             // record instead of an amount.
             p.la.loanattr_draw_term = 24, p.pi.pi_wala_raw = 12;
             p.serv.cmpiserv_expr_maxdraw = formula, p.pi.pi_servp = &p.serv;
         },
         0},
        {"drawing with a loan schedule",
         [&](TestPool &p) {
             // The same age, draw term and maximum as in the "still drawing" row, but a loan
             // schedule on the servicing record turns the answer to paid down.
             p.la.loanattr_draw_term = 24, p.pi.pi_wala_raw = 12, p.la.loanattr_max_draw = 1000;
             p.serv.cmpiserv_rmlp = &rml, p.pi.pi_servp = &p.serv;
         },
         1},
        {"draw period over, a maximum draw and no servicing record",
         [](TestPool &p) { p.la.loanattr_draw_term = 12, p.pi.pi_wala_raw = 24, p.la.loanattr_max_draw = 1000; }, 0},
        {"graduated payment kind not done", [](TestPool &p) { p.pi.pi_cftype = 32; }, 0},
        {"graduated payment kind done", [](TestPool &p) { p.pi.pi_cftype = 32, p.pi.pi_gtpm_init_coup = -1e-10; }, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TestPool p(c);
        r.setup(p);
        EXPECT_EQ(cm_get_pip_is_paid_down(c, &p.pi), r.want);
    }
    // A child-deal asset whose tranche the child deal lacks counts as paid down.
    testsupport::OneRecordDeal child{""};
    TestPool re(c);
    re.pi.pi_cmop = child.cmop;
    re.pi.pi_child_trname = "A2";
    EXPECT_EQ(cm_get_pip_is_paid_down(c, &re.pi), 1);
    re.pi.pi_cmop = nullptr;
}

TEST(PoolFacts, CurrencyAndChildCategory)
{
    testsupport::OneRecordDeal d{""}, child{""};
    CMO *c = d.cmop;
    CURRENCY deal_cur{}, group_cur{}, serv_cur{};
    GROUP g0{}, g1{}, g2{};
    GROUP *vg[3] = {&g0, &g1, &g2};
    g2.group_currency = &group_cur;
    CURRENCY *saved_cur = c->cmo_deal_currencyp;
    c->cmo_deal_currencyp = &deal_cur;
    // The table is indexed by group number, with slot 0 included, so a highest number of 2 needs
    // three entries. Group 7 lies past the end and must not be looked up.
    c->cmo_vgroupp = vg, c->cmo_max_groupno = 2;
    TestPool p(c);
    p.pi.pi_groupno = 1;
    EXPECT_EQ(cm_get_pip_currency(c, &p.pi), &deal_cur); // group without currency
    p.pi.pi_groupno = 2;
    EXPECT_EQ(cm_get_pip_currency(c, &p.pi), &group_cur);
    p.pi.pi_groupno = 7;
    EXPECT_EQ(cm_get_pip_currency(c, &p.pi), &deal_cur); // no such group
    // The pool's own servicing currency comes first, then its group's, then the deal's.
    p.serv.cmpiserv_currency = &serv_cur, p.pi.pi_servp = &p.serv;
    EXPECT_EQ(cm_get_pip_currency(c, &p.pi), &serv_cur);
    // Ordinary pools have no child category; a child-deal asset takes its deal's.
    EXPECT_EQ(cm_get_pip_reremic_category(c, &p.pi), -999);
    EXPECT_EQ(cm_get_pip_reremic_assetback_type(c, &p.pi), -999);
    TestPool re(c);
    // The child has no tranche A2, yet both category questions are answered, because they read the
    // child deal and not the tranche.
    re.pi.pi_cmop = child.cmop, re.pi.pi_child_trname = "A2";
    const unsigned char saved_cat = child.cmop->cmo_category, saved_ab = child.cmop->cmo_assetback_type;
    child.cmop->cmo_category = 2, child.cmop->cmo_assetback_type = 0;
    EXPECT_EQ(cm_get_pip_reremic_category(c, &re.pi), 2);
    EXPECT_EQ(cm_get_pip_reremic_assetback_type(c, &re.pi), 0);
    child.cmop->cmo_assetback_type = 4;
    EXPECT_EQ(cm_get_pip_reremic_assetback_type(c, &re.pi), 4);
    // An asset-backed type of 0 was a valid answer under category 2; under category 1 the same 0
    // means there is none, and -999 comes back.
    child.cmop->cmo_category = 1, child.cmop->cmo_assetback_type = 0;
    EXPECT_EQ(cm_get_pip_reremic_assetback_type(c, &re.pi), -999);
    EXPECT_EQ(cm_get_pip_currency(c, &re.pi), nullptr); // the child has no tranche A2
    int32_t rem = -1, age = -1;
    // The asset's own 300 and 60 must not come back here: with its child tranche not found, both
    // results are set to 0. The ordinary pool below does return its own figures.
    re.pi.pi_remterm = 300, re.pi.pi_wala = 60;
    cm_get_underlying_wavg_terms(c, &re.pi, &rem, &age);
    EXPECT_EQ(rem, 0);
    EXPECT_EQ(age, 0);
    p.pi.pi_remterm = 300, p.pi.pi_wala = 60;
    cm_get_underlying_wavg_terms(c, &p.pi, &rem, &age);
    EXPECT_EQ(rem, 300);
    EXPECT_EQ(age, 60);
    child.cmop->cmo_category = saved_cat, child.cmop->cmo_assetback_type = saved_ab;
    re.pi.pi_cmop = nullptr;
    // The group table and its entries are local to this test, so the deal must let go of them
    // before it is destroyed.
    c->cmo_vgroupp = nullptr, c->cmo_max_groupno = 0;
    c->cmo_deal_currencyp = saved_cur;
}

} // namespace
