// The deal with a hedged interest strip (tests/data/hedgefml/): X's notional
// is a formula on A's balance and the hedge STRIP, without a BALANCE of its
// own, pays on X. Opened at issue with the pseudo tranches, against
// tests/data/hedgefml/expected_figures.py (figures_cpr6.txt): the hedge's
// starting balance, and X's interest period by period. With one-line
// changes of the deal: notional blocks that have no original notional
// balance of their own, a hedge's and a tranche's.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "support/fileio.h"
#include "support/thin_variant.h"

namespace {

struct Figures {
    double hedge_origbal = 0;
    std::vector<double> x_interest;
};

Figures read_figures()
{
    Figures f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/hedgefml/figures_cpr6.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        if (kind == "hedge_origbal") ls >> f.hedge_origbal;
        if (kind == "x_interest") {
            int k = 0;
            long date = 0;
            double v = 0;
            ls >> k >> date >> v;
            f.x_interest.push_back(v);
        }
    }
    return f;
}

std::string deal_text() { return testsupport::slurp(std::string(TEST_DATA_DIR) + "/hedgefml/cdi/test1.cdi"); }

// The deal read from its base file at issue, with its pseudo tranches.
struct HedgedDeal : testsupport::ThinVariant {
    explicit HedgedDeal(const std::string &cdi)
        : ThinVariant(cdi, "", [](QELMMISC &m) { m.qelmmisc_make_collat_tranche = 1; }, 0, 20200130)
    {
    }
    const TRANCHE *tranche(const char *name) const
    {
        for (const TRANCHE *t = h->qelm_cmop->cmo_first_trp; t; t = t->t_next)
            if (std::string(t->t_name) == name) return t;
        return nullptr;
    }
};

const char *const kStrip = "Block  $ 2297384.56 at 0.500000000  Delay 24  Dated 20200101  Next 20200225  "
                           "NOTIONAL WITH FORMULA BBAL(\"A\") * 0.39094";

TEST(HedgeDefaultBalance, FormulaNotionalTrancheLendsItsBalanceAndFormula)
{
    const Figures fig = read_figures();
    ASSERT_EQ(fig.x_interest.size(), 360u);
    HedgedDeal deal(deal_text());
    ASSERT_NE(deal.h, nullptr) << deal.msg();
    // The hedge's pseudo tranche starts at X's written balance, not at the
    // formula's value at issue (2,297,375.80).
    const TRANCHE *strip = deal.tranche("STRIP");
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->t_kind, TRANCHE_KIND_HEDGE);
    EXPECT_NEAR(strip->t_origbal, fig.hedge_origbal, 0.005);
    EXPECT_NEAR(strip->t_bal, fig.hedge_origbal, 0.005);
    // The formula the hedge read again from X's block is X's: the hedge's
    // block holds it as its start-of-period formula and it evaluates as X's.
    CMO *c = deal.h->qelm_cmop;
    const BLOCK *hb = strip->t_block_list ? cmo_blockno_p(c, strip->t_block_list->trblk_blockno) : nullptr;
    ASSERT_NE(hb, nullptr);
    ASSERT_NE(hb->pb_notional_begin_exprp, nullptr);
    EXPECT_EQ(hb->pb_notional_kind, 5);
    const TRANCHE *x = deal.tranche("X");
    ASSERT_NE(x, nullptr);
    const BLOCK *xb = cmo_blockno_p(c, x->t_block_list->trblk_blockno);
    EXPECT_STREQ(hb->pb_notional_begin_exprp, xb->pb_notional_end_exprp);
    double v[2] = {0.0, 6.0};
    qelm_cashflows(deal.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    for (int k = 0; k < 360; k++) {
        SCOPED_TRACE("period " + std::to_string(k + 1));
        cm_read_tranche_extended(c, x->t_trancheno, c->cmo_first_curper + k, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[1], fig.x_interest[(size_t)k], 0.005);
        if (testing::Test::HasFailure()) return;
    }
}

// Notional blocks whose original notional balance comes out as nothing: a
// hedge's balance block is left to its pseudo tranche, which takes it
// from what its BALANCE names; a tranche's own block stops the load.
TEST(ZeroBalanceNotional, HedgeBalancesGoOnTrancheBlocksStop)
{
    struct Row {
        const char *what, *from, *to;
        double strip_origbal; // 0: the open fails with `refused`
        const char *refused;
        bool hedge_on_a = false; // the hedge's BALANCE names A (X lends none)
    } rows[] = {
        // The hedge's BALANCE names A: A's balance, not round.
        {"hedge notional with a tranche", "LEG \"OPT\"", "BALANCE NOTIONAL WITH TRANCHE \"A\" LEG \"OPT\"", 5876543.21,
         nullptr},
        // The hedge's BALANCE is a formula on A: its value at issue.
        {"hedge notional with a formula", "LEG \"OPT\"", "BALANCE NOTIONAL WITH FORMULA BBAL(\"A\") * 0.39094; LEG \"OPT\"",
         2297375.80, nullptr},
        // X's own block without a balance, on a formula not on the deal
        // balance, or on the residual tranche that has none.
        {"tranche block on a formula", kStrip,
         "Block  $ 0.00 at 0.500000000  Delay 24  Dated 20200101  Next 20200225  NOTIONAL WITH FORMULA BBAL(\"A\") * 0.39094",
         0, "must have orig notional balance and use \"notional with\" syntax"},
        {"tranche block notional with the rules", kStrip,
         "Block  $ 0.00 at 0.500000000  Delay 24  Dated 20200101  Next 20200225  NOTIONAL WITH RULES", 0,
         "must have orig notional balance and use \"notional with\" syntax", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string text = testsupport::with_line(deal_text(), r.from, r.to);
        if (r.hedge_on_a) text = testsupport::with_line(text, "LEG \"OPT\"", "BALANCE NOTIONAL WITH TRANCHE \"A\" LEG \"OPT\"");
        HedgedDeal deal(text);
        if (r.refused) {
            EXPECT_EQ(deal.h, nullptr);
            EXPECT_NE(deal.msg().find(r.refused), std::string::npos) << deal.msg();
            EXPECT_NE(deal.msg().find("\"X\""), std::string::npos) << deal.msg();
            continue;
        }
        ASSERT_NE(deal.h, nullptr) << deal.msg();
        const TRANCHE *strip = deal.tranche("STRIP");
        ASSERT_NE(strip, nullptr);
        EXPECT_NEAR(strip->t_origbal, r.strip_origbal, 0.005);
    }
}

} // namespace
