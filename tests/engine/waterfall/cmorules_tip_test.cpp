// The class waterfall and the class accounts handed down the tree: the
// surplus of a class allocated beyond its balance, the root's clean-up
// tolerance, allocation shortfalls paid back, the split over dummy
// subclasses, the collection account tipped into the root and passed on
// by DISTRIB_CLASS, and the conversion of allocation values. Expected
// figures are worked by hand in the comments.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "support/records_deal.h"

namespace {

const std::string kTree = "! TRANCHE \"A1\" FIX_SEN\n   Block $ 1000 at 5 Delay 24 Next 20200225\n"
                          "! TRANCHE \"B\" FIX_MEZ\n   Block $ 5000 at 5 Delay 24 Next 20200225\n"
                          "! CLASS \"SENIOR\" WRITEDOWN_BAL PRORATA = \"A1\"\n"
                          "! CLASS \"SUB\" WRITEDOWN_BAL PRORATA = \"B\"\n"
                          "! CLASS \"ROOT\" WRITEDOWN_BAL SUBORD = \"SENIOR\" \"SUB\"\n";

enum { WTF_SUBORD = 1, WTF_UP = 3, WTF_RULES = 4 };
enum { DWTF_PRINCIPAL = 1 };
enum { DISTRIB_PRORATA = 1, DISTRIB_SUBORD = 2, DISTRIB_RULES = 3 };

struct TreeDeal : testsupport::RecordsDeal {
    CLASS *root = nullptr, *senior = nullptr, *sub = nullptr;
    TreeDeal() : RecordsDeal(2)
    {
        cm_set_tolerance_defaults(cmop);
        const int rc = load(kTree);
        EXPECT_EQ(rc, 0) << msg();
        if (rc) return;
        senior = get_class_classp_choice(cmop, "SENIOR");
        sub = get_class_classp_choice(cmop, "SUB");
        root = get_class_classp_choice(cmop, "ROOT");
        for (CLASS *c : {senior, sub}) {
            c->class_waterfall = WTF_RULES;
            c->class_distrib_class = DISTRIB_RULES;
        }
        for (CLASS *c : {root, senior, sub}) {
            c->class_distrib_waterfall = DWTF_PRINCIPAL;
            for (int k = 0; k < 12; k++) c->class_shortfalls_payback[k] = 1;
        }
        senior->class_bal = 1000;
        sub->class_bal = 5000;
        root->class_bal = 6000;
        root->class_waterfall = WTF_SUBORD;
        root->class_distrib_class = DISTRIB_SUBORD;
    }
    int run(const std::function<void()> &f) { return deal.trapped(f); }
};

// A senior allocated 1,499 against a balance of 1,000 gives up 499; under a
// SUBORD root the next class takes it at once, its own allocation being
// nothing so that its room below the balance (5,000) is used.
TEST(ClassWaterfall, SubordRootPlacesSurplusOnTheNextClass)
{
    TreeDeal d;
    ASSERT_NE(d.root, nullptr);
    d.senior->class_optimal_alloc = d.senior->class_alloc_in = 1499;
    ASSERT_EQ(d.run([&] { handle_waterfall_root(d.cmop, d.root); }), 0) << d.msg();
    EXPECT_NEAR(d.senior->class_optimal_alloc, 1000, 1e-9);
    EXPECT_NEAR(d.senior->class_alloc_in, 1000, 1e-9);
    EXPECT_NEAR(d.sub->class_optimal_alloc, 499, 1e-9);
    EXPECT_NEAR(d.sub->class_alloc_after_waterfall, 499, 1e-9);
}

// Under an UP root the surplus rises to the root. Below the clean-up
// tolerance (500) it is spread again: the root's allocation (1,499, the sum
// of its classes') takes it by PRINCIPAL, where the senior has no room, then
// by BALANCE room, all of which is the junior's (5,000 of 5,000). At 500 the
// surplus stays unplaced.
TEST(ClassWaterfall, RootSurplusBelowTheToleranceIsSpread)
{
    struct Row {
        double surplus, sub_alloc;
    } rows[] = {{499, 499}, {500, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.surplus);
        TreeDeal d;
        ASSERT_NE(d.root, nullptr);
        d.root->class_waterfall = WTF_UP;
        d.senior->class_optimal_alloc = 1000 + r.surplus;
        d.root->class_optimal_alloc = 1000 + r.surplus;
        ASSERT_EQ(d.run([&] { handle_waterfall_root(d.cmop, d.root); }), 0) << d.msg();
        EXPECT_NEAR(d.senior->class_optimal_alloc, 1000, 1e-9);
        EXPECT_NEAR(d.sub->class_optimal_alloc, r.sub_alloc, 1e-9);
    }
}

TEST(ClassWaterfall, GroundClassMustFollowTheRules)
{
    TreeDeal d;
    ASSERT_NE(d.root, nullptr);
    d.sub->class_waterfall = WTF_UP;
    EXPECT_NE(d.run([&] { handle_waterfall_tree(d.cmop, d.root); }), 0);
    EXPECT_NE(d.msg().find("HANDLE_WATERFALL: ground class must be CLASSWTF_RULES"), std::string::npos) << d.msg();
}

// A tree whose class lists lead back to a class above is refused with a
// message, in the waterfall and in handing accounts down, instead of
// recursing without end.
TEST(ClassWaterfall, ClassBelowItselfIsRefused)
{
    for (int accounts : {0, 1}) {
        SCOPED_TRACE(accounts);
        TreeDeal d;
        ASSERT_NE(d.root, nullptr);
        CLASS *back[1] = {d.root};
        d.sub->class_vsubp = back;
        d.sub->class_n_subclasses = 1;
        d.sub->class_waterfall = WTF_SUBORD;
        d.sub->class_distrib_class = DISTRIB_SUBORD;
        d.root->class_account = d.sub->class_account = 10;
        const int rc = d.run([&] {
            if (accounts) distr_class_account(d.cmop, d.root, 0);
            else handle_waterfall_root(d.cmop, d.root);
        });
        d.sub->class_vsubp = nullptr;
        d.sub->class_n_subclasses = 0;
        EXPECT_NE(rc, 0);
        EXPECT_NE(d.msg().find("lies below itself"), std::string::npos) << d.msg();
    }
}

// The ALLOCATION shortfall is added to the allocation up to the room below
// the balance, and is cleared either way.
TEST(ClassWaterfall, AllocationShortfallPaidBackUpToTheRoom)
{
    TreeDeal d;
    ASSERT_NE(d.root, nullptr);
    d.senior->class_optimal_alloc = 1000; /* no room */
    d.senior->class_vshortfall_accum[SF_ALLOCATION] = 50;
    d.sub->class_optimal_alloc = 4900; /* room 100 */
    d.sub->class_vshortfall_accum[SF_ALLOCATION] = 150;
    ASSERT_EQ(d.run([&] { payback_allocshort_tree(d.cmop, d.root); }), 0) << d.msg();
    EXPECT_NEAR(d.senior->class_optimal_alloc, 1000, 1e-9);
    EXPECT_NEAR(d.sub->class_optimal_alloc, 5000, 1e-9);
    EXPECT_NEAR(d.sub->class_alloc_in, 100, 1e-9);
    EXPECT_EQ(d.senior->class_vshortfall_accum[SF_ALLOCATION], 0);
    EXPECT_EQ(d.sub->class_vshortfall_accum[SF_ALLOCATION], 0);
}

// A class over dummy subclasses splits its allocation by their balances;
// without a balance the first subclass takes it all.
TEST(ClassWaterfall, DummySubclassesShareTheAllocation)
{
    struct Row {
        double senior_bal, sub_bal, senior_alloc, sub_alloc;
    } rows[] = {{1000, 3000, 100, 300}, {0, 0, 400, 0}};
    for (const Row &r : rows) {
        TreeDeal d;
        ASSERT_NE(d.root, nullptr);
        d.senior->class_markbits |= CLASS_MARK_DUMMY;
        d.sub->class_markbits |= CLASS_MARK_DUMMY;
        d.senior->class_bal = r.senior_bal;
        d.sub->class_bal = r.sub_bal;
        d.root->class_bal = r.senior_bal + r.sub_bal;
        d.root->class_optimal_alloc = 400;
        ASSERT_EQ(d.run([&] { cm_do_dummy_subclasses(d.cmop, d.root); }), 0) << d.msg();
        EXPECT_NEAR(d.senior->class_optimal_alloc, r.senior_alloc, 1e-9);
        EXPECT_NEAR(d.sub->class_optimal_alloc, r.sub_alloc, 1e-9);
        EXPECT_EQ(d.root->class_distrib_class, DISTRIB_RULES);
    }
}

// The root's account passed down by SUBORD: the senior takes its 700 of
// principal, the junior what is left of its 500 (300). With leaves only,
// a class with subclasses keeps its account.
TEST(ClassAccounts, SubordRootPassesItsAccountDown)
{
    for (int leaves_only : {0, 1}) {
        SCOPED_TRACE(leaves_only);
        TreeDeal d;
        ASSERT_NE(d.root, nullptr);
        d.senior->class_optimal_alloc = 700;
        d.sub->class_optimal_alloc = 500;
        d.root->class_account = 1000;
        ASSERT_EQ(d.run([&] { distr_class_account(d.cmop, d.root, leaves_only); }), 0) << d.msg();
        EXPECT_NEAR(d.senior->class_account, leaves_only ? 0 : 700, 1e-9);
        EXPECT_NEAR(d.sub->class_account, leaves_only ? 0 : 300, 1e-9);
        EXPECT_NEAR(d.root->class_account, leaves_only ? 1000 : 0, 1e-9);
        EXPECT_NEAR(d.sub->class_optimal_alloc, leaves_only ? 500 : 200, 1e-9);
    }
}

TEST(ClassAccounts, UnsetDistributionIsRefused)
{
    TreeDeal d;
    ASSERT_NE(d.root, nullptr);
    d.root->class_distrib_class = 0;
    d.root->class_account = 10;
    EXPECT_NE(d.run([&] { distr_class_account(d.cmop, d.root, 0); }), 0);
    EXPECT_NE(d.msg().find("DISTR_TO_CLASSES: class (ROOT) CLASSPAY_UNKNOWN"), std::string::npos) << d.msg();
    TreeDeal leaf;
    ASSERT_NE(leaf.senior, nullptr);
    leaf.senior->class_distrib_class = 0;
    leaf.senior->class_account = 10;
    EXPECT_NE(leaf.run([&] { distr_class_account(leaf.cmop, leaf.senior, 0); }), 0);
    EXPECT_NE(leaf.msg().find("DISTR_TO_BLOCKS: classpay (SENIOR) is UNKNOWN"), std::string::npos) << leaf.msg();
}

// A payment recorded on a class with PROPAGATE_PAYMENT TRUE is passed on to
// its subclasses when the PAY part is settled, and the settled class leaves
// the pending list; a class with subclasses keeps BALANCE as BALANCE.
TEST(ClassAccounts, PropagatedPaymentReachesTheSubclasses)
{
    TreeDeal d;
    ASSERT_NE(d.root, nullptr);
    d.root->class_propagate_payment = 1;
    d.root->class_optimal_alloc = 400;
    d.senior->class_optimal_alloc = 250;
    d.sub->class_optimal_alloc = 150;
    CLASS *holder = d.senior; /* another class's account is the source */
    holder->class_account = 400;
    ASSERT_EQ(d.run([&] {
        setup_from_class_list(d.cmop, holder, 400);
        pay_one_class(d.cmop, nullptr, d.root, PW_PRINCIPAL, 400);
    }), 0) << d.msg();
    EXPECT_EQ(d.root->class_pending_state, 1);
    EXPECT_NEAR(d.root->class_pending_pay[PW_PRINCIPAL], 400, 1e-9);
    EXPECT_NEAR(d.root->class_account, 400, 1e-9);
    ASSERT_EQ(d.run([&] { cm_settle_pending_classes(d.cmop); }), 0) << d.msg();
    /* settled: the class leaves the pending list */
    EXPECT_EQ(d.root->class_pending_state, 0);
    EXPECT_EQ(d.cmop->cmo_n_pending_classes, 0);
    EXPECT_NEAR(d.root->class_account, 0, 1e-9);
    EXPECT_NEAR(d.sub->class_account, 150, 1e-9);
    EXPECT_NEAR(d.senior->class_account, 250, 1e-9);
    ASSERT_EQ(d.run([&] { cm_reset_pending_classes(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(d.root->class_pending_state, 0);
    EXPECT_EQ(d.cmop->cmo_n_pending_classes, 0);
}

// NEGAM paid to a class: its balance and NEGAM availability grow by 300;
// of its interest due of 100 the excess 200 is no longer interest, and that
// cash goes from the class's account to the root. With NEGAM_PRINC_ONLY all
// 300 goes to the root and the interest due stays.
TEST(ClassAccounts, NegamPaymentSendsCashUpTheTree)
{
    struct Row {
        int princ_only;
        double int_due, int_paid, account, root_account;
    } rows[] = {{0, 0, -200, 300, 200}, {1, 100, 0, 200, 300}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.princ_only);
        TreeDeal d;
        ASSERT_NE(d.root, nullptr);
        d.cmop->cmo_negam_princ_only = (unsigned char)r.princ_only;
        d.senior->class_int_due = 100;
        d.senior->class_account = 500;
        d.senior->class_negam_due = 300;
        d.root->class_negam_avail = 300;
        double left = -1;
        ASSERT_EQ(d.run([&] {
            setup_from_class_list(d.cmop, d.root, 300);
            left = pay_one_class(d.cmop, nullptr, d.senior, PW_NEGAM, 300);
        }), 0) << d.msg();
        EXPECT_NEAR(left, 0, 1e-9);
        EXPECT_NEAR(d.root->class_negam_avail, 0, 1e-9);
        EXPECT_NEAR(d.senior->class_negam_avail, 300, 1e-9);
        EXPECT_NEAR(d.senior->class_negam_due, 0, 1e-9);
        EXPECT_NEAR(d.senior->class_bal, 1300, 1e-9);
        EXPECT_EQ(d.senior->class_int_due, r.int_due);
        EXPECT_NEAR(d.senior->class_int_paid, r.int_paid, 1e-9);
        EXPECT_NEAR(d.senior->class_account, r.account, 1e-9);
        EXPECT_NEAR(d.root->class_account, r.root_account, 1e-9);
    }
}

TEST(ClassAllocation, ValueConversion)
{
    TreeDeal d;
    ASSERT_NE(d.root, nullptr);
    PAY_RULE_PART part{};
    struct Row {
        char kind;
        double base, value, fraction, amount;
    } rows[] = {{'F', 1000, 0.25, 0.25, 250}, {'P', 1000, 25, 0.25, 250}, {'A', 0.0001, 300, 0, 300},
                {'A', 1000, 300, 0.3, 300}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        part.prp_calc_kind = r.kind;
        double f = -1, a = -1;
        ASSERT_EQ(d.run([&] { cmo_calc_convert_pct(d.cmop, d.senior, &part, &f, &a, r.base, r.value); }), 0);
        EXPECT_NEAR(f, r.fraction, 1e-12);
        EXPECT_NEAR(a, r.amount, 1e-9);
    }
    part.prp_calc_kind = 'Q';
    double f = 0, a = 0;
    EXPECT_NE(d.run([&] { cmo_calc_convert_pct(d.cmop, d.senior, &part, &f, &a, 1, 1); }), 0);
    EXPECT_NE(d.msg().find("CMO_CALC: Bad Calculate Shiftint type of senior/sub %"), std::string::npos) << d.msg();
}

} // namespace
