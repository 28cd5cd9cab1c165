// The whole-business and accrued-interest questions of code 155 on the
// thin deal TEST1, whose one pool POOL1 is given a whole-business record
// made through the system allocator, so that the deal's own teardown frees
// it with every copy handed out (a leak shows in the sanitizer build):
//   "rent"  LEASE:   lease 1 REMTERM 10 CURPMT 50, lease 2 ORIGTERM 12 PMTCALC (60)
//   "fees"  FORMULA: (5)
//   "spare" LEASE without leases
#include <gtest/gtest.h>

#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "formula/parseval.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::ThinDealOpen;

class WholeBusiness : public ::testing::Test {
protected:
    ThinDealOpen d;
    CMO *c = nullptr;
    POOL_INFO *pip = nullptr;
    PI_WB *wb = nullptr;
    PI_WB_INCOME *rent = nullptr, *fees = nullptr, *spare = nullptr;
    PI_WB_LEASE *own1 = nullptr, *own2 = nullptr;

    template <class T>
    T *zeroed()
    {
        return static_cast<T *>(norvasys_sizemalloc_exact(sizeof(T), &c->cmo_sys, nullptr));
    }
    EXPR formula(const char *text)
    {
        EXPR e = nullptr;
        EXPECT_EQ(run_trapped(c, [&] { e = cm_pars_expr_str(c, text); }), 0) << d.msg();
        return e;
    }
    PI_WB_INCOME *income(const char *name, int kind)
    {
        auto *in = zeroed<PI_WB_INCOME>();
        in->inc_name = norvasys_cpymalloc(name, &c->cmo_sys, nullptr);
        in->inc_kind = kind;
        return in;
    }
    void SetUp() override
    {
        ASSERT_NE(d.h, nullptr) << d.msg();
        c = d.h->qelm_cmop;
        pip = c->cmo_mpip;
        ASSERT_NE(pip, nullptr);
        if (!pip->pi_servp) cm_malloc_piservp(c, pip);
        wb = zeroed<PI_WB>();
        rent = income("rent", 2), fees = income("fees", 1), spare = income("spare", 2);
        rent->inc_next = fees, fees->inc_next = spare;
        fees->inc_expr = formula("5");
        own1 = zeroed<PI_WB_LEASE>(), own2 = zeroed<PI_WB_LEASE>();
        own1->lease_remterm = 10;
        own1->lease_curpmt = 50;
        own2->lease_origterm = 12;
        own2->lease_pmt_text = norvasys_cpymalloc("(60)", &c->cmo_sys, nullptr);
        own2->lease_pmt_expr = formula("60");
        own1->lease_next = own2;
        rent->inc_leases = own1;
        wb->wb_incomes = rent;
        pip->pi_servp->cmpiserv_wbp = wb;
    }
    QELM_ADDL_INFO &b() { return *d.h->qelm_addl_infop; }
    int ask(int code, int selector, void *ptr, int inpval_int = 0, const char *str = nullptr, POOL_INFO *p = nullptr)
    {
        b().inpval_pip = p ? p : pip;
        b().inpval_date = 0;
        b().inpval_int = inpval_int;
        b().inpval_dbl = 0;
        b().inpval_str = const_cast<char *>(str);
        b().inpval_ptr = ptr;
        return qelm_addl_info(d.h, code, selector);
    }
    int get(int selector, void *ptr = nullptr, int inpval_int = 0, const char *str = nullptr)
    {
        return ask(QELMADDLINFO_GET_PI_INFO, selector, ptr, inpval_int, str);
    }
    std::string err() { return b().retval_errmsg ? b().retval_errmsg : "(none)"; }
    QELM_PI_WB_INCOME *incomes()
    {
        EXPECT_EQ(get(GET_PI_WB_INFO), 0) << err();
        return static_cast<QELM_PI_WB_INCOME *>(b().retval_ptr);
    }
    QELM_PI_WB_LEASE *leases_of(void *income_rec)
    {
        EXPECT_EQ(get(GET_PI_WB_INFO_LEASE, income_rec), 0) << err();
        return static_cast<QELM_PI_WB_LEASE *>(b().retval_ptr);
    }
};

} // namespace

// One copy per income, chained in list order, with the income's name, type
// and formula; a second request hands out the same copies, as the host
// left them. A pool without a whole-business record answers NULL.
TEST_F(WholeBusiness, IncomeRecords)
{
    QELM_PI_WB_INCOME *first = incomes();
    ASSERT_NE(first, nullptr);
    struct Row {
        const char *name;
        int type;
        const void *formula;
    } rows[] = {{"rent", 2, nullptr}, {"fees", 1, fees->inc_expr}, {"spare", 2, nullptr}};
    const QELM_PI_WB_INCOME *r = first;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->income_name, row.name);
        EXPECT_EQ(r->income_type, row.type);
        EXPECT_EQ((const void *)r->income_formula, row.formula);
        r = r->income_next;
    }
    EXPECT_EQ(r, nullptr);
    // Copies, not the entries themselves.
    EXPECT_NE((void *)first, (void *)rent);
    EXPECT_EQ((void *)first, (void *)rent->inc_handed_outp);

    first->income_type = 7; // the host's edit of its copy stays
    QELM_PI_WB_INCOME *again = incomes();
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->income_type, 7);
    EXPECT_EQ(again->income_next->income_next->income_next, nullptr);
    EXPECT_EQ(rent->inc_kind, 2);

    pip->pi_servp->cmpiserv_wbp = nullptr;
    EXPECT_EQ(get(GET_PI_WB_INFO), 0) << err();
    EXPECT_EQ(b().retval_ptr, nullptr);
    pip->pi_servp->cmpiserv_wbp = wb;
}

// The inputs that the income and lease questions do not take, and the
// lease question's refusals: each fails and hands out nothing.
TEST_F(WholeBusiness, Refusals)
{
    QELM_PI_WB_INCOME *first = incomes();
    ASSERT_NE(first, nullptr);
    QELM_PI_WB_INCOME *formula_rec = first->income_next;
    int unrelated = 0;
    const std::string lease_msg = "QELMADDLINFO_GET_PI_INFO: GET_PI_WB_INFO_LEASE ";
    struct Row {
        const char *what;
        int selector;
        void *ptr;
        int inpval_int;
        const char *str;
        std::string msg;
    } rows[] = {
        {"incomes with inpval_int", GET_PI_WB_INFO, nullptr, 1, nullptr, "inpval_int must be 0"},
        {"incomes with inpval_ptr", GET_PI_WB_INFO, first, 0, nullptr, "inpval_ptr must be 0"},
        {"incomes with inpval_str", GET_PI_WB_INFO, nullptr, 0, "x", "inpval_str must be 0"},
        {"leases with inpval_int", GET_PI_WB_INFO_LEASE, first, 1, nullptr, "inpval_int must be 0"},
        {"leases with inpval_str", GET_PI_WB_INFO_LEASE, first, 0, "x", "inpval_str must be 0"},
        {"leases of no record", GET_PI_WB_INFO_LEASE, nullptr, 0, nullptr,
         lease_msg + "can't find matching INCOME in inpval_ptr"},
        {"leases of a pointer no income has", GET_PI_WB_INFO_LEASE, &unrelated, 0, nullptr,
         lease_msg + "can't find matching INCOME in inpval_ptr"},
        {"leases of the entry, not its copy", GET_PI_WB_INFO_LEASE, rent, 0, nullptr,
         lease_msg + "can't find matching INCOME in inpval_ptr"},
        {"leases of a FORMULA income", GET_PI_WB_INFO_LEASE, formula_rec, 0, nullptr,
         lease_msg + "can only be called on lease type INCOME"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(get(row.selector, row.ptr, row.inpval_int, row.str), 1);
        EXPECT_EQ(err(), row.msg);
        EXPECT_EQ(b().retval_ptr, nullptr);
    }
    EXPECT_EQ(own1->lease_handed_outp, nullptr);
    // Not a WB asset (checked after the inputs).
    pip->pi_servp->cmpiserv_wbp = nullptr;
    EXPECT_EQ(get(GET_PI_WB_INFO_LEASE, first), 1);
    EXPECT_EQ(err(), lease_msg + "can only be used on WB asset");
    pip->pi_servp->cmpiserv_wbp = wb;
}

// One copy per lease, chained in order, with the lease's terms and PMTCALC;
// a lease income without leases answers NULL; a second request hands out
// the same copies.
TEST_F(WholeBusiness, LeaseRecords)
{
    QELM_PI_WB_INCOME *first = incomes();
    ASSERT_NE(first, nullptr);
    QELM_PI_WB_LEASE *l1 = leases_of(first);
    ASSERT_NE(l1, nullptr);
    QELM_PI_WB_LEASE *l2 = l1->lease_next;
    ASSERT_NE(l2, nullptr);
    EXPECT_EQ(l2->lease_next, nullptr);
    EXPECT_EQ((void *)l1, (void *)own1->lease_handed_outp);
    EXPECT_EQ((void *)l2, (void *)own2->lease_handed_outp);
    struct Row {
        const QELM_PI_WB_LEASE *l;
        int origterm, remterm;
        double curpmt;
        const void *pmtcalc;
    } rows[] = {{l1, 0, 10, 50.0, nullptr}, {l2, 12, 0, 0.0, own2->lease_pmt_expr}};
    for (const Row &row : rows) {
        EXPECT_EQ(row.l->lease_origterm, row.origterm);
        EXPECT_EQ(row.l->lease_remterm, row.remterm);
        EXPECT_DOUBLE_EQ(row.l->lease_curpmt, row.curpmt);
        EXPECT_EQ((const void *)row.l->lease_pmtcalc, row.pmtcalc);
    }
    l1->lease_curpmt = 75;
    EXPECT_EQ(leases_of(first), l1);
    EXPECT_DOUBLE_EQ(l1->lease_curpmt, 75.0);
    EXPECT_DOUBLE_EQ(own1->lease_curpmt, 50.0); // the entry's own record untouched
    EXPECT_EQ(leases_of(first->income_next->income_next), nullptr);
}

// The copies handed out are the ones code 96 takes back: an edited chain
// with one record of the host's behind them goes in force, is handed out
// again as it stands, and after a reset the copies hold the own terms and
// are chained among themselves once more.
TEST_F(WholeBusiness, LeasesRoundTripWithTheSetting)
{
    QELM_PI_WB_INCOME *first = incomes();
    QELM_PI_WB_LEASE *l1 = leases_of(first);
    ASSERT_NE(l1, nullptr);
    QELM_PI_WB_LEASE *l2 = l1->lease_next;
    auto *extra = static_cast<QELM_PI_WB_LEASE *>(
        norvasys_sizemalloc_exact(sizeof(PI_WB_LEASE), &c->cmo_sys, nullptr)); // the host's, sized as the deal's
    extra->lease_origterm = 24;
    extra->lease_pmtcalc = l2->lease_pmtcalc;
    l2->lease_next = extra;
    l1->lease_curpmt = 75;
    ASSERT_EQ(ask(QELMADDLINFO_SET_PI_INFO, SET_PI_WB_INFO_LEASE, l1, 0), 0) << err();
    EXPECT_EQ((void *)cm_wb_leases_in_force(rent), (void *)l1);

    EXPECT_EQ(leases_of(first), l1);
    EXPECT_EQ(l1->lease_next, l2);
    EXPECT_EQ(l2->lease_next, extra);
    EXPECT_EQ(extra->lease_next, nullptr);

    ASSERT_EQ(ask(QELMADDLINFO_SET_PI_INFO, SET_PI_WB_INFO_LEASE, l1, 1), 0) << err();
    EXPECT_EQ(cm_wb_leases_in_force(rent), own1);
    EXPECT_EQ(leases_of(first), l1);
    EXPECT_DOUBLE_EQ(l1->lease_curpmt, 50.0);
    EXPECT_EQ(l1->lease_next, l2);
    EXPECT_EQ(l2->lease_next, nullptr);
    norvasys_free(extra, sizeof(PI_WB_LEASE), &c->cmo_sys, nullptr);
}

// The accrued interest is asked only from inside the host's pool cash-flow
// callback; there the pool getter answers (its figures:
// HostPool.AccruedInterestOfThePoolInsideItsCallback).
TEST_F(WholeBusiness, AccruedInterestOnlyInsideThePoolCallback)
{
    struct Row {
        unsigned char inside;
        const char *msg; // nullptr: answered
    } rows[] = {
        {0, "QELMADDLINFO_GET_PI_INFO,GET_PI_ACCRUEDINT can only be called within a pool_cf callback function used by "
            "qelm_get_collat_cf()"},
        {1, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.msg ? row.msg : "answered");
        c->cmo_in_pool_cf_callback = row.inside;
        EXPECT_EQ(get(GET_PI_ACCRUEDINT), row.msg ? 1 : 0) << err();
        if (!row.msg) continue;
        EXPECT_NE(err().find(row.msg), std::string::npos) << err();
        EXPECT_EQ(b().retval_dbl, QELMADDLINFO_RETVAL_DBL_NA);
    }
    c->cmo_in_pool_cf_callback = 0;
    EXPECT_EQ(get(GET_PI_IS_PAID_DOWN), 0) << err();
}
