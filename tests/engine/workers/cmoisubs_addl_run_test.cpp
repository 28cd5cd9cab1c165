// A run of a deal with a host's added expense, end to end through the
// interface (qelm_deal, qelm_addl_info code 236 with 302, qelm_cashflows,
// qelm_stats), on tests/data/addexp/: the thin deal with A and B at 5.0, a
// residual R and the two manager fees SEN_MGT (0.25 % a year of the
// collateral balance) and SUB_MGT (0.05 %), paid from the collection
// account by the first rule, ahead of the bonds' principal. The expected
// figures are tests/data/addexp/expected_figures.py --data
// (figures_cpr6.txt); nothing expected here is computed by the engine.
//
// The added expense is made with an amount of 0, its formula is not one the
// host can replace, and its hook pays it only under a reset forecast in
// force, which this pass-through deal cannot have: the deal with it pays every bond, fee and the residual as the deal
// without it, and the added expense pays nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "engine/workers/cmoisubs_addl.h"
#include "support/addl_block.h"
#include "support/fixture_run.h"

namespace {

// The pay methods of the expense and principal PAY parts.
constexpr int PAY_EXPENSE = 21, PAY_PRINCIPAL = 2;

// The fees' pseudo tranches carry what each fee was paid; room for one
// added expense.
void room_for_one_expense(QELMMISC *m)
{
    m->qelmmisc_make_collat_tranche = 1;
    m->qelmmisc_alteruse.altu_max_n_addl_items[ALTU_ADDL_ITEM_EXPENSE] = 1;
}

// The script's "fees <k> <date> <SEN_MGT> <SUB_MGT>" and "residual <k>
// <date> <R>" lines, element k - 1 = run period k.
struct FeeFigures {
    std::vector<double> sen, sub, residual;
};

FeeFigures read_fee_figures()
{
    FeeFigures f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/addexp/figures_cpr6.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        int k = 0;
        long date = 0;
        double a = 0, b = 0;
        ls >> kind >> k >> date >> a;
        if (kind == "fees") {
            ls >> b;
            f.sen.push_back(a), f.sub.push_back(b);
        } else if (kind == "residual") {
            f.residual.push_back(a);
        }
    }
    return f;
}

// Tranche t's stored interest (what a fee's pseudo tranche and the residual
// carry) of each run period against the figures, to the cent.
void expect_interest(CMO *c, int t, const std::vector<double> &want, const char *what)
{
    for (size_t k = 0; k < want.size(); k++) {
        SCOPED_TRACE(std::string(what) + " run period " + std::to_string(k + 1));
        cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[1], want[k], 0.01);
        if (testing::Test::HasFailure()) break;
    }
}

int trancheno(CMO *c, const char *name)
{
    TRANCHE *trp = get_tranche_trp_choice(c, name);
    return trp ? trp->t_trancheno : -1;
}

// The bonds' flows and statistics (A's yield at a clean price of 100
// among them), each fee and the residual of every period.
void expect_run(testsupport::FixtureDeal &d, const testsupport::Figures &fig, const FeeFigures &fees)
{
    testsupport::expect_thin_tranches(d, fig);
    ASSERT_GT(trancheno(d.c, "SEN_MGT"), 0);
    ASSERT_GT(trancheno(d.c, "SUB_MGT"), 0);
    expect_interest(d.c, trancheno(d.c, "SEN_MGT"), fees.sen, "SEN_MGT");
    expect_interest(d.c, trancheno(d.c, "SUB_MGT"), fees.sub, "SUB_MGT");
    expect_interest(d.c, 0, fees.residual, "R");
}

// The pay methods of the deal's PAY parts in rule order.
std::vector<int> pay_methods(CMO *c)
{
    std::vector<int> v;
    cm_for_each_payrule(c, [&](PAY_RULE *rp) {
        for (PAY_RULE_PART *pp = rp->pr_pay; pp; pp = pp->prp_next) v.push_back(pp->prp_kind);
        return true;
    });
    return v;
}

TEST(AddedExpenseRun, TheThinDealWithFeesPaysAsTheScriptWithAndWithoutAnAddedExpense)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "addexp");
    const FeeFigures fees = read_fee_figures();
    ASSERT_EQ(fig.tr.size(), 2u);
    ASSERT_EQ(fees.sen.size(), 360u);
    ASSERT_EQ(fees.residual.size(), 360u);
    // Period 1 by hand: 10,000,000 x 0.25 / 1200 and x 0.05 / 1200; R takes
    // 10,000,000 x (5.5 - 5.0) / 1200 less both.
    EXPECT_NEAR(fees.sen[0], 2083.33, 0.005);
    EXPECT_NEAR(fees.sub[0], 416.67, 0.005);
    EXPECT_NEAR(fees.residual[0], 1666.67, 0.005);
    // A's first principal is the pool's whole principal: the fees come out
    // of the excess interest.
    EXPECT_NEAR(fig.tr.at("A").principal[0], 61333.98, 0.005);

    testsupport::FixtureDeal d("addexp", "TEST1", 0, 20200130, nullptr, nullptr, room_for_one_expense);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    ASSERT_EQ(c->cmo_nexpenses, 2);
    const int ntr = c->cmo_ntranches;
    // SEN_MGT and SUB_MGT in the first rule, the principal in the second.
    const std::vector<int> parsed = pay_methods(c);
    ASSERT_EQ(parsed, (std::vector<int>{PAY_EXPENSE, PAY_EXPENSE, PAY_PRINCIPAL}));
    {
        SCOPED_TRACE("the deal as described");
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        expect_run(d, fig, fees);
    }

    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    testsupport::fresh_addl_block(b);
    b.inpval_str = const_cast<char *>("ADDED_FEE");
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_SET_ADDL_ENTITY, SET_ADDL_ENTITY_EXPENSE), 0) << d.msg();
    ASSERT_EQ(b.retval_int, 3) << (b.retval_str ? b.retval_str : "");
    // Its hook follows SUB_MGT's part in the fees' rule, before the
    // principal; its pseudo tranche comes after the parsed tranches.
    EXPECT_EQ(pay_methods(c), (std::vector<int>{PAY_EXPENSE, PAY_EXPENSE, CMO_PAY_XDRF_ADDLX, PAY_PRINCIPAL}));
    const int added = trancheno(c, "ADDED_FEE");
    EXPECT_EQ(added, ntr + 1);
    EXPENSE *expp = c->cmo_first_expp;
    while (expp && expp->exp_no != 3) expp = expp->exp_next;
    ASSERT_NE(expp, nullptr);
    // The host cannot give it an amount through the settable-formula
    // request (code 128, replace): an expense's formula is not settable.
    testsupport::fresh_addl_block(b);
    b.inpval_ptr = &expp->exp_formula;
    b.inpval_str = const_cast<char *>("(TBAL(\"A\") + TBAL(\"B\")) * 0.25 / 1200");
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_SET_EXPR, 1), 1);
    ASSERT_NE(b.retval_errmsg, nullptr);
    EXPECT_STREQ(b.retval_errmsg, "this expr is not settable");
    {
        SCOPED_TRACE("with the added expense");
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        expect_run(d, fig, fees);
        expect_interest(c, added, std::vector<double>(360, 0.0), "ADDED_FEE");
        EXPECT_EQ(expp->exp_paid_amt, 0.0);
        EXPECT_EQ(expp->exp_total_due, 0.0);
    }
}

// An EXPENSE part's arguments are the expenses themselves, whether or not
// the host asks for pseudo tranches: with the option at 0 the deal has no
// SEN_MGT or SUB_MGT tranche, yet it loads and pays both fees as with the
// option at 1 (R, which takes what the fees leave, is the script's in
// both), and each argument keeps its expense's number.
TEST(AddedExpenseRun, ExpensePartsNameExpensesWithOrWithoutPseudoTranches)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "addexp");
    const FeeFigures fees = read_fee_figures();
    struct Row {
        int make_collat_tranche;
        bool fee_tranches;
    };
    const Row rows[] = {{0, false}, {1, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE("qelmmisc_make_collat_tranche " + std::to_string(r.make_collat_tranche));
        static int option;
        option = r.make_collat_tranche;
        testsupport::FixtureDeal d("addexp", "TEST1", 0, 20200130, nullptr, nullptr,
                                   [](QELMMISC *m) { m->qelmmisc_make_collat_tranche = option; });
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        CMO *c = d.c;
        EXPECT_EQ(trancheno(c, "SEN_MGT") > 0, r.fee_tranches);
        EXPECT_EQ(trancheno(c, "SUB_MGT") > 0, r.fee_tranches);
        std::vector<int> expnos;
        cm_for_each_payrule(c, [&](PAY_RULE *rp) {
            for (PAY_RULE_PART *pp = rp->pr_pay; pp; pp = pp->prp_next)
                if (pp->prp_kind == PAY_EXPENSE)
                    for (PAY_RULE_ARG *ap = pp->prp_segs[0]; ap; ap = ap->prap_next) {
                        const auto *e = static_cast<const EXPENSE *>(ap->prap_item);
                        if (!e) {
                            ADD_FAILURE() << "an EXPENSE argument without its expense";
                            continue;
                        }
                        EXPECT_EQ(ap->prap_code, e->exp_no) << e->exp_name;
                        expnos.push_back(e->exp_no);
                    }
            return true;
        });
        EXPECT_EQ(expnos, (std::vector<int>{1, 2}));
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        testsupport::expect_thin_tranches(d, fig);
        expect_interest(c, 0, fees.residual, "R");
        if (r.fee_tranches) {
            expect_interest(c, trancheno(c, "SEN_MGT"), fees.sen, "SEN_MGT");
            expect_interest(c, trancheno(c, "SUB_MGT"), fees.sub, "SUB_MGT");
        }
    }
}

} // namespace
