// Collateral transaction sets through the interface on the thin deal
// (tests/data/thin: POOL1, 10,000,000 in group 0), the transactions in a
// temporary CDX file; and the replacement of the pool list on the
// two-group deal (tests/data/twogroup: POOL1 in group 1, POOL2 in group 2).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/cmoi_colledit.h"
#include "engine/collat/cmocdx.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "recfile/datapipe.h"
#include "support/cdx_file.h"
#include "support/edit_deal.h"
#include "support/tempdir.h"

namespace {

using testsupport::EditDeal;
using V = std::vector<std::string>;

struct Tx {
    const char *trans;
    long date;
    const char *amount;
    double price;
    const char *loan_id;
};

void write_cdx(const std::string &path, const std::vector<Tx> &txs)
{
    std::vector<testsupport::CdxRow> rows;
    for (const Tx &t : txs) rows.push_back({t.trans, std::to_string(t.date), t.amount, t.price, t.loan_id});
    testsupport::write_cdx(path, rows);
}

class TransactSets : public ::testing::Test {
protected:
    EditDeal d{"thin", "TEST1", 1, 20200630};
    testsupport::TempDir dir;
    long date = 0; // the latest collateral pay date: no transaction may come earlier

    void SetUp() override
    {
        ASSERT_NE(d.h, nullptr) << d.msg();
        date = (long)d.c()->cmo_latest_coll_paydate;
        ASSERT_GT(date, 20200000);
    }
    // Writes the set's file (sets of one partial sale of POOL1 each, unless
    // given) and applies or undoes; the result, -1 when refused.
    int request(int type, int setno, const char *amount = "1000000")
    {
        const std::string path = dir / ("set" + std::to_string(setno) + ".cdx");
        write_cdx(path, {{"SELL", date, amount, 100.0, "POOL1"}});
        const int rc = qelm_apply_collat_transact_set(d.h, path.c_str(), nullptr, type, setno);
        return d.errflag() ? -1 : rc;
    }
    double pool1() const { return cm_pip_balance(d.pool("POOL1")); }
};

TEST_F(TransactSets, TableOfRequests)
{
    // AMOUNT is original face: a sale of 1,000,000 at factor 0.95 takes
    // 950,000 of balance.
    const double start = pool1();
    ASSERT_NEAR(start, 9500000.0, 1e-6) << "factor 0.95 at the update";
    const double sold = 950000.0;
    POOL_INFO saved = *d.pool("POOL1");

    struct Row {
        const char *what;
        int type, setno;
        int rc;           // -1 refused
        const char *msg;  // the refusal
        int last;         // the last set afterwards
        double balance;   // POOL1's afterwards
    } rows[] = {
        {"NEW 1", QELMPROCESS_TRANSACT_NEW, 1, 0, "", 1, start - sold},
        {"NEW 3", QELMPROCESS_TRANSACT_NEW, 3, -1,
         "QELM_APPLY_COLLAT_TRANSACT_SET: Incorrect parameter: transact_set_num(3). For NEW type it should be= last "
         "processed transact_set(1)+1=2 ",
         1, start - sold},
        {"UNDO 1", QELMPROCESS_TRANSACT_UNDO, 1, 0, "", 0, start},
        {"52 sets", QELMPROCESS_TRANSACT_NEW, 52, -1,
         "QELM_APPLY_COLLAT_TRANSACT_SET: Incorrect parameter: transact_set_num(52)  exceeds allowed maximum allowed "
         "CMO_MAX_TRANSACT_SETS(50)",
         0, start},
        {"UNDO beyond the last", QELMPROCESS_TRANSACT_UNDO, 1, -1,
         "QELM_APPLY_COLLAT_TRANSACT_SET: Incorrect parameter: transact_set_num(1). For QELMPROCESS_TRANSACT_UNDO  "
         "type it should not exceed last processed transact_set(0)",
         0, start},
        {"bad type", 2, 1, -1, "QELM_APPLY_COLLAT_TRANSACT_SET: Incorrect processing type parameter 2 ", 0, start},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(request(r.type, r.setno), r.rc);
        if (r.rc < 0) {
            EXPECT_EQ(d.text(), r.msg);
        }
        EXPECT_EQ(d.c()->cmo_last_transact_set, r.last);
        EXPECT_NEAR(pool1(), r.balance, 1e-6);
        EXPECT_EQ(d.pools(), (V{"POOL1", "CASH"}));
    }
    // After the apply-undo pair the pool is the one read, to the byte.
    POOL_INFO now = *d.pool("POOL1");
    now.pi_nextp = saved.pi_nextp; // the CASH element follows it now
    EXPECT_EQ(memcmp(&now, &saved, sizeof saved), 0);
}

TEST_F(TransactSets, UndoRemovesNewestFirstDownToTheSet)
{
    for (int s = 1; s <= 4; s++) ASSERT_EQ(request(QELMPROCESS_TRANSACT_NEW, s, "100000"), 0) << s << d.msg();
    EXPECT_NEAR(pool1(), 9500000.0 - 4 * 95000.0, 1e-6); // four sales of 100,000 face at factor 0.95
    ASSERT_EQ(request(QELMPROCESS_TRANSACT_UNDO, 2), 0) << d.msg();
    EXPECT_EQ(d.c()->cmo_last_transact_set, 1);
    EXPECT_NEAR(pool1(), 9500000.0 - 95000.0, 1e-6);
    for (int s = 2; s <= 4; s++) EXPECT_EQ(d.c()->cmo_v_transact_sets[s], nullptr);
    ASSERT_NE(d.c()->cmo_v_transact_sets[1], nullptr);
    EXPECT_EQ(d.c()->cmo_v_transact_sets[1]->cts_setno, 1);
    // Undo of set 0 is refused.
    EXPECT_EQ(request(QELMPROCESS_TRANSACT_UNDO, 0), -1);
    EXPECT_EQ(d.c()->cmo_last_transact_set, 1);
}

TEST_F(TransactSets, NothingToApplyAndMemoryText)
{
    // Neither file nor text, and a file that does not exist: nothing to apply.
    EXPECT_EQ(qelm_apply_collat_transact_set(d.h, nullptr, nullptr, QELMPROCESS_TRANSACT_NEW, 1), 1) << d.msg();
    const std::string missing = dir / "none.cdx";
    EXPECT_EQ(qelm_apply_collat_transact_set(d.h, missing.c_str(), nullptr, QELMPROCESS_TRANSACT_NEW, 1), 1) << d.msg();
    EXPECT_EQ(d.c()->cmo_last_transact_set, 0);
    // Transactions given as text are refused.
    EXPECT_EQ(qelm_apply_collat_transact_set(d.h, nullptr, "SELL", QELMPROCESS_TRANSACT_NEW, 1), 2);
    EXPECT_EQ(d.text(), "QELM_APPLY_COLLAT_TRANSACT_SET: Reading CDX file (SELL) from memory is not implemented yet. ");
    EXPECT_EQ(d.c()->cmo_last_transact_set, 0);
    EXPECT_EQ(d.c()->cmo_v_transact_sets[1], nullptr);
    EXPECT_NEAR(pool1(), 9500000.0, 1e-6);
}

// ---- Replacing the pool list ----

class ReplaceList : public ::testing::Test {
protected:
    EditDeal d{"twogroup", "TEST2G", 0, 20200130};
    void SetUp() override { ASSERT_NE(d.h, nullptr) << d.msg(); }
    POOL_INFO *make(const char *id, int group, unsigned char category = 0)
    {
        POOL_INFO *p = cm_alloc_pip(d.c());
        snprintf(p->pi_pnum, sizeof p->pi_pnum, "%s", id);
        p->pi_groupno = group;
        if (category) p->pi_category = category;
        p->pi_origbal = 1000000.0;
        p->pi_factors[0] = 1.0;
        p->pi_coupon = 5.5;
        p->pi_remterm = p->pi_origterm = 240;
        return p;
    }
    void free_list(POOL_INFO *p)
    {
        while (p) {
            POOL_INFO *n = p->pi_nextp;
            cm_free_pip(d.c(), &p);
            p = n;
        }
    }
};

TEST_F(ReplaceList, RefusalsLeaveTheDealAsItWas)
{
    POOL_INFO *old = d.c()->cmo_mpip;
    const int n = d.c()->cmo_npools;
    struct Row {
        const char *what;
        int group;
        const char *msg;
    } rows[] = {
        {"group 0 beside collecting groups", 0,
         "Deal uses GROUPs, so loan NEWP (group 0) from replace collateral list must relate to a ground GROUP. "},
        {"no such group", 7,
         "Deal uses GROUPs, so loan NEWP (group 7) from replace collateral list must relate to a ground GROUP. "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The refused pool is the second: the first is fine.
        POOL_INFO *list = make("OKP", 1);
        list->pi_nextp = make("NEWP", r.group);
        EXPECT_EQ(qelm_replace_collat_list(d.h, list, 1, 0), 1);
        EXPECT_EQ(d.text(), r.msg);
        EXPECT_EQ(d.c()->cmo_mpip, old);
        EXPECT_EQ(d.c()->cmo_npools, n);
        EXPECT_EQ(d.pools(), (V{"POOL1", "POOL2"}));
        free_list(list);
    }
    // A NULL list: the interface refuses it before its worker, and the
    // worker refuses it for a deal whose name was formed by the loader.
    EXPECT_EQ(qelm_replace_collat_list(d.h, nullptr, 1, 0), 1);
    EXPECT_EQ(d.text(), "QELM_REPLACE_COLLAT_LIST:  new list is empty");
    const unsigned char kind = d.c()->cmo_name_kind;
    d.c()->cmo_name_kind = 1;
    {
        CmoTrap trap(d.c());
        try {
            cmoi_replace_coll_list(d.c(), nullptr, 1, 0);
            trap.end();
        } catch (const norva::CmoJump &) {
            trap.restore();
        }
    }
    d.c()->cmo_name_kind = kind;
    EXPECT_EQ(d.text(), "QELM_REPLACE_COLLAT_LIST:  New pool list is NULL");
    EXPECT_EQ(d.pools(), (V{"POOL1", "POOL2"}));
}

TEST_F(ReplaceList, NewListCountsLiveAndPaidDownPools)
{
    POOL_INFO *list = make("NEW1", 1);
    POOL_INFO *paid = make("PAID", 2);
    paid->pi_factors[0] = 0.0;
    list->pi_nextp = paid;
    paid->pi_nextp = make("CASH", 0, PI_CATEGORY_CASH); // category 9 in group 0 needs no collecting group
    paid->pi_nextp->pi_factors[0] = 0.0;
    ASSERT_EQ(qelm_replace_collat_list(d.h, list, 1, 0), 0) << d.msg();
    EXPECT_EQ(d.pools(), (V{"NEW1", "PAID", "CASH"}));
    EXPECT_EQ(d.c()->cmo_npools, 3);
    // The paid-down pool and the empty CASH element are not live.
    EXPECT_EQ(d.c()->cmo_npools_active, 1);
    EXPECT_NEAR(d.pool("NEW1")->pi_curbal, 1000000.0, 1e-9);
}

// A deal whose group 1 pays note tranche 1 (the note on POOL1): after the
// replacement the tranche is linked to the note of the new list's loan,
// not to the freed one, and the group counts as fully associated again; a
// new list without the note leaves the tranche unlinked.
TEST_F(ReplaceList, NoteTranchesFollowTheNewList)
{
    CMO *c = d.c();
    auto with_note = [&](POOL_INFO *p) {
        auto *n = (CMO_PNOTE *)norvasys_sizemalloc_exact(sizeof(CMO_PNOTE), &c->cmo_sys, nullptr);
        n->pnote_owner_pip = p;
        n->pnote_trno = 1;
        cm_pars_make_loanattrp(c, p)->loanattr_pnotes = n;
        return n;
    };
    GROUP *g1 = cm_groupp(c, 1);
    ASSERT_NE(g1, nullptr);
    g1->group_pnote_trs = (int32_t *)norvasys_sizemalloc_exact(2 * sizeof(int32_t), &c->cmo_sys, nullptr);
    g1->group_pnote_trs[0] = 1;
    g1->group_pnote_trs[1] = 1;
    TRANCHE *t1 = cmo_trancheno_p(c, 1);
    ASSERT_NE(t1, nullptr);
    t1->t_pnotep = with_note(d.pool("POOL1"));
    g1->group_fully_associated = 1;
    c->cmo_n_pnote_pools = 1;

    POOL_INFO *list = make("NEW1", 1);
    CMO_PNOTE *fresh = with_note(list);
    list->pi_nextp = make("NEW2", 2);
    ASSERT_EQ(qelm_replace_collat_list(d.h, list, 1, 0), 0) << d.msg();
    EXPECT_EQ(t1->t_pnotep, fresh);
    EXPECT_EQ(g1->group_fully_associated, 1);

    ASSERT_EQ(qelm_replace_collat_list(d.h, make("BARE", 1), 1, 0), 0) << d.msg();
    EXPECT_EQ(t1->t_pnotep, nullptr);
    EXPECT_EQ(g1->group_fully_associated, 0);
}

// Which pools of a replacement list are live: a positive factor at once;
// otherwise a balance within 0.0005 of 0 is paid down unless the pool is a
// line that may still draw, of category 10, or of cash-flow type 32 with an
// initial coupon set.
TEST_F(ReplaceList, LiveAndPaidDownRules)
{
    struct Row {
        const char *what;
        double factor, origbal;
        unsigned char category;
        int cftype;
        double gtpm;
        bool draws;
        bool live;
    } rows[] = {
        {"positive factor", 1e-12, 1000000.0, 0, 0, -1e-10, false, true},
        {"factor 0", 0.0, 1000000.0, 0, 0, -1e-10, false, false},
        {"no original balance, -0.0004", -0.0004, 0.0, 0, 0, -1e-10, false, false},
        {"no original balance, -0.001", -0.001, 0.0, 0, 0, -1e-10, false, true},
        {"category 10", 0.0, 1000000.0, PI_CATEGORY_EQUITY, 0, -1e-10, false, true},
        {"type 32 with a coupon", 0.0, 1000000.0, 0, 32, 5.0, false, true},
        {"type 32 without", 0.0, 1000000.0, 0, 32, -1e-10, false, false},
        {"a line still drawing", 0.0, 1000000.0, 0, 0, -1e-10, true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        POOL_INFO *list = make("KEEP", 1);
        POOL_INFO *p = make("TRY", 2, r.category);
        list->pi_nextp = p;
        p->pi_factors[0] = r.factor;
        p->pi_origbal = r.origbal;
        p->pi_cftype = r.cftype;
        p->pi_gtpm_init_coup = r.gtpm;
        p->pi_wala = p->pi_wala_raw = 12;
        if (r.draws) {
            p->pi_loanattrp = cm_alloc_loanattrp(d.c());
            p->pi_loanattrp->loanattr_draw_term = 24;
            p->pi_loanattrp->loanattr_max_draw = 50000.0;
        }
        // The worker alone: the interface's clustering afterwards counts again.
        CmoTrap trap(d.c());
        try {
            cmoi_replace_coll_list(d.c(), list, 1, 0);
            trap.end();
        } catch (const norva::CmoJump &) {
            trap.restore();
            FAIL() << d.msg();
        }
        EXPECT_EQ(d.c()->cmo_npools, 2);
        EXPECT_EQ(d.c()->cmo_npools_active, r.live ? 2 : 1);
    }
}

} // namespace

namespace {

// The CASH pool a deal keeps beside its transactions earns on the average
// cash of the collateral month. The deal: POOL1 (10,000,000 FNMA at 5.5,
// 6.0 gross) and CASHA (250,000 of cash at 4.8) in group 0, opened at issue;
// the collateral month runs from D0 = 1 January 2020 to D1 = 1 February (31
// days). A sale of 1,000,000 face of POOL1 at 100 on 31 January brings
// 1,000,000 and 30/360 of 6.0 accrued (5,000): the 250,000 were held 30
// days, the 1,255,000 after the sale one day. By hand: average
// (30 x 250,000 + 1 x 1,255,000) / 31 = 282,419.354839, earning
// x 4.8 / 1200 = 1,129.677419; the cash itself, 1,255,000, is released in
// period 1 as well (before: interest on the whole 1,255,000, 5,020.00).
struct CashSeen {
    double prin[2] = {}, intr[2] = {};
};
CashSeen g_cash;

// The host is handed the pool's periods at once.
int cash_pool_cb(QELM *, void *pool, int, double *vprinc, double *vint, double *, double *, int)
{
    if (!pool || std::string(((POOL_INFO *)pool)->pi_pnum) != "CASHA" || !vprinc || !vint) return 0;
    g_cash.prin[1] = vprinc[1], g_cash.intr[1] = vint[1];
    return 0;
}

TEST(TransactCash, CashEarnsOnItsAverageBalanceOverTheMonth)
{
    testsupport::TempDir dir;
    dir.write("test1.cdi",
              "! TEST1.CDI\nFULL_DEALNAME: TEST DEAL WITH A CASH POOL\n"
              "! ISSUE DATE: 20200101\n! SETTLEMENT DATE: 20200130\n!\n"
              "! Tranche \"A\" SEQ\n"
              "   Block  $ 9000000.00 at 4.000000000  Delay 24  Dated 20200101  Next 20200225\n"
              "!\n! CMO Block Payment Rules\n!----------\npay : PRINCIPAL SEQUENTIAL ( \"A\" )\n!\n"
              "!----------------------\n! Collateral\n!\n"
              "!           Factor         ---Delay---\n"
              "!  Type      Date          P/Y      BV    Use BV for 0%PSA\n"
              "   FNMA    20200101        24       24  FALSE\n!\n! Pool # Type\n"
              "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 360 360 360\n"
              "M CASHA CASH 00 4.800 1.0 250000\n");
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = dir.path() + " " + dir.path();
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200130, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    const std::string path = dir / "set1.cdx";
    write_cdx(path, {{"SELL", 20200131, "1000000", 100.0, "POOL1"}});
    ASSERT_EQ(qelm_apply_collat_transact_set(h, path.c_str(), nullptr, QELMPROCESS_TRANSACT_NEW, 1), 0)
        << cm_cmoerrp(c)->cmoerr_msgbuf;
    const POOL_INFO *cash = nullptr;
    for (const POOL_INFO *p = c->cmo_mpip; p; p = p->pi_nextp)
        if (std::string(p->pi_pnum) == "CASHA") cash = p;
    ASSERT_NE(cash, nullptr);
    EXPECT_NEAR(cash->pi_curbal, 1255000.0, 1e-6);
    g_cash = CashSeen{};
    qelm_get_collat_cf(h, cash_pool_cb, nullptr);
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    // The cash is principal but for the sale's accrued interest.
    EXPECT_NEAR(g_cash.prin[1], 1250000.0, 1e-6);
    EXPECT_NEAR(g_cash.intr[1], 5000.0 + 1129.677419, 1e-5);
    qelm_get_collat_cf(h, nullptr, nullptr);
    qelm_free(&h);
    for (char *&p : misc.qelmmisc_errmsg)
        if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
    if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
}

} // namespace
