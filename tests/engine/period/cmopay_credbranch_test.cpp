// Credit-support branches on classes made in code: the scale factor of a
// class below a combined parent (its combining classes' factors combined
// pari passu), the block OC of a SHARE_COLLBAL deal whose class carries a
// SUPPORT_BASIS formula, and the run start of a credit reinvested
// AS_COLLECTION.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "formula/parseval.h"
#include "support/class_tree_deal.h"
#include "support/deal_record.h"

using testsupport::ClassTreeDeal;
using testsupport::OneRecordDeal;

namespace {

// X combines A and B. A and B sit below the PRORATA class Q (support 100 at
// issue), A with support 50, B with 25: their own factors are 100 / 50 = 2
// and 100 / 25 = 4. C is a class below X.
struct Combined {
    OneRecordDeal d{"", 0};
    CLASS q{}, a{}, b{}, x{}, c{};
    CLASS *qsubs[2] = {&a, &b};
    CLASS *members[2] = {&a, &b};
    unsigned char rows[5][5] = {};
    unsigned char *vrows[5] = {rows[0], rows[1], rows[2], rows[3], rows[4]};
    Combined()
    {
        CLASS *all[5] = {&q, &a, &b, &x, &c};
        const char *names[5] = {"Q", "A", "B", "X", "C"};
        for (int i = 0; i < 5; i++) {
            all[i]->class_no = i;
            snprintf(all[i]->class_name, sizeof all[i]->class_name, "%s", names[i]);
        }
        q.class_writedown_type = WDT_PRORATA;
        q.class_n_subclasses = 2, q.class_vsubp = qsubs;
        q.class_support_origbal = 100;
        a.class_parentp = b.class_parentp = &q;
        a.class_support_origbal = 50, b.class_support_origbal = 25;
        x.class_ncombine = 2, x.class_vcombinep = members;
        c.class_parentp = &x;
        d.cmop->cmo_nclasses = 5;
    }
    ~Combined()
    {
        d.cmop->cmo_class_relation = nullptr;
        d.cmop->cmo_class_relation_n = 0;
    }
    double factor(int no_combined = 0)
    {
        double f = -1;
        CLASS *stop = nullptr;
        EXPECT_EQ(d.trapped([&] {
                      stop = cm_get_prorata_credsupp_scale_factor(d.cmop, &c, &f, nullptr, nullptr, 1, 0, no_combined, 0.0);
                  }),
                  0)
            << d.msg();
        EXPECT_EQ(stop, &c);
        return f;
    }
};

TEST(CombinedParentScale, MembersCombinedPariPassu)
{
    const struct {
        const char *what;
        void (*setup)(Combined &);
        double want;
    } rows[] = {
        // 1 / (1/2 + 1/4)
        {"both members", [](Combined &) {}, 4.0 / 3.0},
        {"B pari passu with A", [](Combined &k) { k.rows[1][2] = 2; }, 4.0 / 3.0},
        // A ranks above B (B stands in A's support): only A counts.
        {"A senior to B", [](Combined &k) { k.rows[1][2] = 1; }, 2.0},
        {"A notional", [](Combined &k) { k.a.class_notional_kind = 1; }, 4.0},
        {"A without support", [](Combined &k) { k.a.class_support_origbal = 0.0004; }, 4.0},
        {"neither member counts", [](Combined &k) { k.a.class_notional_kind = k.b.class_notional_kind = 1; }, 1.0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Combined k;
        k.d.cmop->cmo_class_relation = k.vrows;
        k.d.cmop->cmo_class_relation_n = 5;
        r.setup(k);
        EXPECT_DOUBLE_EQ(k.factor(), r.want);
    }
    // Asked to leave combinations aside, C's walk stops at X: 1.
    Combined k;
    EXPECT_DOUBLE_EQ(k.factor(1), 1.0);
}

TEST(CombinedParentScale, CombinationOfItselfIsRefused)
{
    // X combines C, whose parent is X: the walk would never end.
    Combined k;
    k.members[0] = &k.c;
    k.c.class_support_origbal = 10;
    double f = 0;
    EXPECT_NE(k.d.trapped([&] { cm_get_prorata_credsupp_scale_factor(k.d.cmop, &k.c, &f, nullptr, nullptr, 1, 0, 0, 0.0); }),
              0);
    EXPECT_NE(k.d.msg().find("combined classes combine themselves"), std::string::npos) << k.d.msg();
}

// ROOT (SUBORD) over SENIOR (block A, 80), MEZZ (B, 15) and SUB (C, 5), all
// in group 1 (under group 0) with collateral 110: the group's OC is 10.
// CREDIT_SUPPORT_BASIS SHARE_COLLBAL.
struct ShareDeal : ClassTreeDeal {
    CLASS *root, *senior, *mezz, *sub;
    BLOCK *ba, *bb, *bc;
    std::vector<EXPR> exprs;
    ShareDeal()
    {
        root = cls("ROOT", WDT_SUBORD);
        senior = cls("SENIOR", WDT_PRORATA, root);
        mezz = cls("MEZZ", WDT_PRORATA, root);
        sub = cls("SUB", WDT_PRORATA, root);
        ba = block(senior, 5.0, 1, 80);
        bb = block(mezz, 5.0, 1, 15);
        bc = block(sub, 5.0, 1, 5);
        ba->pb_balance = 80, bb->pb_balance = 15, bc->pb_balance = 5;
        finish();
        for (int g : {0, 1}) {
            GROUP *gp = group(g);
            gp->group_orig_coll_bal = 110;
            gp->group_outstanding_bal = 110;
            gp->group_is_outstanding_leaf = g == 1;
        }
    }
    // The groups' OC from their stored collateral (at issue and at the
    // latest update), then the blocks' support of the variant.
    ~ShareDeal()
    {
        for (EXPR e : exprs) free_expr_unlink(e);
    }
    EXPR expr(const char *text)
    {
        EXPR e = nullptr;
        EXPECT_EQ(trapped([&] { e = cm_pars_expr_str(cmop, text); }), 0) << msg();
        exprs.push_back(e);
        return e;
    }
    int run(int when)
    {
        return trapped([&] {
            cm_build_credit_model(cmop);
            cm_refresh_class_tree(cmop, nullptr, CLASS_REFRESH_ORIG | CLASS_REFRESH_BAL);
            cmop->cmo_credit_support_basis = CSB_SHARE_COLLBAL;
            cmop->cmo_support_enabled = 1;
            cm_calc_group_overcollat(cmop, 5);
            cm_set_block_credit_support(cmop, when);
        });
    }
};

TEST(ShareCollbalSupport, OcOfTheClassOrOfItsFormula)
{
    const struct {
        const char *what;
        bool formula;
        int when, slot;
        double oc;
    } rows[] = {
        // SENIOR's share of ROOT: 80 / 100 of the group's OC of 10.
        {"share of the group's OC, at issue", false, 1, 1, 8},
        {"share of the group's OC, at the latest update", false, 4, 2, 8},
        // The formula's basis less SENIOR's own balance: the stored 95 at
        // issue, the formula's 90 at the latest update.
        {"SUPPORT_BASIS formula, at issue", true, 1, 1, 95 - 80},
        {"SUPPORT_BASIS formula, at the latest update", true, 4, 2, 90 - 80},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ShareDeal d;
        if (r.formula) {
            d.senior->class_support_flags |= CLSF_SUPPORT_BASIS_FORMULA;
            d.senior->class_support_basis_expr = d.expr("90");
            d.senior->class_orig_support_basis = 95;
        }
        ASSERT_EQ(d.run(r.when), 0) << d.msg();
        EXPECT_DOUBLE_EQ(d.ba->pb_credsupp[r.slot].cs_vals[6], r.oc);
    }
}

TEST(CreditRunStart, ReinvestedAsCollectionStartsLikeAnyCredit)
{
    // A credit reinvested AS_COLLECTION (of group 2) starts the run from its
    // starting balance; what it earns goes through the collection account.
    OneRecordDeal d{"", 0};
    CREDIT_ENHANCEMENT cred{};
    CREDIT_ENHANCEMENT *vcred[2] = {&cred, nullptr};
    double balances[1] = {-1}, draws[1] = {-1};
    cred.cred_no = 0;
    cred.cred_reinvest_groupno = 3;
    cred.cred_starting_balance = 250;
    cred.cred_payout_run_accum = 7;
    CMO *c = d.cmop;
    c->cmo_vcredp = vcred;
    c->cmo_ncredits = c->cmo_ncredits_alloc = 1;
    c->cmo_vcredit_balances = balances;
    c->cmo_vcredit_draws = draws;
    EXPECT_EQ(d.trapped([&] { cm_init_credit_run(c); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(balances[0], 250);
    EXPECT_DOUBLE_EQ(draws[0], 0);
    EXPECT_DOUBLE_EQ(cred.cred_payout_run_accum, 0);
    c->cmo_vcredp = nullptr;
    c->cmo_ncredits = c->cmo_ncredits_alloc = 0;
    c->cmo_vcredit_balances = c->cmo_vcredit_draws = nullptr;
}

} // namespace
