// The paid-down states the balance pass gives a read deal's tranches, seen
// through the thin deal (tests/data/thin, TEST1) opened with qelm_deal: a
// tranche whose balance is gone is paid down in that period of a run, and
// a PAID_DOWN_WHEN formula leaves the decision to the formula. The paid-down
// periods come from the independent script tests/data/thin/expected_figures.py.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/tempdir.h"
#include "support/thin_open.h"

namespace {

TRANCHE *tranche(CMO *c, char name)
{
    for (TRANCHE *trp = c->cmo_first_trp; trp; trp = trp->t_next)
        if (trp->t_name[0] == name && trp->t_name[1] == '\0') return trp;
    return nullptr;
}

int run_cpr(QELM *h, double cpr)
{
    double v[2] = {0.0, cpr};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag;
}

// Run period k (1-based) of the thin deal's priced run as the absolute
// period the tranche records keep.
int absolute(const CMO *c, int k) { return c->cmo_first_curper - 1 + k; }

// The script's tranche table (expected_figures.py --cpr C --data; the
// first period whose closing balance is below 0.0005): B is retired with
// the pool's last payment, run period 355 (20500125), at 6 % (9,180.03
// paid off) and at 15 % (471.44 paid off). A's block is the deal's surplus
// block (no SURPLUS was declared, so the first tranche's first block takes
// the surplus), and a surplus block is never paid down by its balance: A
// is retired in run period 129 at 6 % and 59 at 15 % but keeps the mark of
// a tranche not paid down (1200).
TEST(PaidDownStates, RetiredTrancheIsPaidDownInTheRunPeriodItsBalanceIsGone)
{
    struct Row {
        double cpr;
        int b_period;
    } rows[] = {{6.0, 355}, {15.0, 355}};
    for (const Row &r : rows) {
        SCOPED_TRACE("CPR " + std::to_string(r.cpr));
        testsupport::ThinDealOpen d;
        ASSERT_NE(d.h, nullptr);
        CMO *c = d.h->qelm_cmop;
        TRANCHE *a = tranche(c, 'A'), *b = tranche(c, 'B');
        ASSERT_TRUE(a && b);
        ASSERT_EQ(run_cpr(d.h, r.cpr), 0) << d.msg();
        EXPECT_EQ(b->t_paiddown_per, absolute(c, r.b_period));
        EXPECT_EQ(a->t_paiddown_per, 1200);
    }
}

// The thin deal's text with the header of one tranche replaced.
std::string thin_text_with_header(char name, const std::string &header)
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thin/cdi/test1.cdi");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    const std::string plain = std::string("! Tranche \"") + name + "\" SEQ";
    const size_t at = text.find(plain);
    if (at == std::string::npos) return "";
    return text.replace(at, plain.size(), header);
}

// States as the deal is opened: an ordinary tranche (B) is paid down once
// its balance is gone (2); one with a PAID_DOWN_WHEN formula is left to
// the formula (1), and as of the latest update, where the formula is not
// asked, by its balance again (2). The surplus block's tranche (A) is
// never paid down by its balance (0), also as of the latest update when a
// formula decides otherwise.
TEST(PaidDownStates, FormulaTrancheIsLeftToItsFormula)
{
    struct Row {
        char name;
        const char *header;
        int a_mode, a_cdu_mode, b_mode, b_cdu_mode;
    } rows[] = {
        {'B', "! Tranche \"B\" SEQ", 0, 0, 2, 2},
        {'B', "! Tranche \"B\" SEQ PAID_DOWN_WHEN (1);", 0, 0, 1, 2},
        {'A', "! Tranche \"A\" SEQ PAID_DOWN_WHEN (1);", 1, 0, 2, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.header);
        testsupport::TempDir dir;
        const std::string text = thin_text_with_header(r.name, r.header);
        ASSERT_FALSE(text.empty());
        std::filesystem::create_directories(dir / "cdi");
        dir.write("cdi/test1.cdi", text);
        const std::string dirs = dir / "cdi" + " " + TEST_DATA_DIR + "/thin/cdu";
        qelm_init();
        QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        ASSERT_NE(misc, nullptr);
        QELM *h = qelm_deal(misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << (misc->qelmmisc_errmsg[0] ? misc->qelmmisc_errmsg[0] : "");
        TRANCHE *a = tranche(h->qelm_cmop, 'A'), *b = tranche(h->qelm_cmop, 'B');
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->t_paiddown_mode, r.a_mode);
        EXPECT_EQ(a->t_cdu_paiddown_mode, r.a_cdu_mode);
        EXPECT_EQ(b->t_paiddown_mode, r.b_mode);
        EXPECT_EQ(b->t_cdu_paiddown_mode, r.b_cdu_mode);
        qelm_free(&h);
        void *block = misc;
        qelm_free_struct(nullptr, 0, &block);
        qelm_finalize();
    }
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The flag "paid down as of the latest update", which the update's history
// sets for a tranche without balance then, stays only with a paid-down
// state that a balance decides (or a deal paid down by then). The update
// file is the thin deal's with one tranche's factor set to 0 and the pool
// at the other's balance: A's surplus block is never paid down by its
// balance, so A loses the flag; B, an ordinary tranche, keeps it.
TEST(PaidDownStates, UpdateFlagStaysOnlyWithABalanceState)
{
    struct Row {
        const char *a_factor, *b_factor, *pool_factor;
        int a_flag, b_flag;
    } rows[] = {
        {"0.000000000000000", "1.000000000000000", "0.40", 0, 0},
        {"0.916666666666667", "0.000000000000000", "0.55", 0, 1},
    };
    const std::string base = file_text(std::string(TEST_DATA_DIR) + "/thin/cdu/2006/test1.cdu");
    ASSERT_FALSE(base.empty());
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.a_factor) + " / " + r.b_factor);
        std::string cdu = base;
        auto put = [&](const std::string &from, const std::string &to) {
            const size_t at = cdu.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            cdu.replace(at, from.size(), to);
        };
        put("   0.916666666666667\n", std::string("   ") + r.a_factor + "\n");
        put("   1.000000000000000\n", std::string("   ") + r.b_factor + "\n");
        put("5.500 0.95 10000000", std::string("5.500 ") + r.pool_factor + " 10000000");
        testsupport::TempDir dir;
        std::filesystem::create_directories(dir / "cdu/2006");
        dir.write("cdu/2006/test1.cdu", cdu);
        const std::string dirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + (dir / "cdu");
        qelm_init();
        QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        ASSERT_NE(misc, nullptr);
        QELM *h = qelm_deal(misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << (misc->qelmmisc_errmsg[0] ? misc->qelmmisc_errmsg[0] : "");
        TRANCHE *a = tranche(h->qelm_cmop, 'A'), *b = tranche(h->qelm_cmop, 'B');
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->t_cdu_paiddown, r.a_flag);
        EXPECT_EQ(b->t_cdu_paiddown, r.b_flag);
        qelm_free(&h);
        void *block = misc;
        qelm_free_struct(nullptr, 0, &block);
        qelm_finalize();
    }
}

} // namespace
