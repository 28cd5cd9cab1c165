// The credit-support formula text of a tranche, on a class tree made in
// code: ROOT (SUBORD) over SENIOR (T1, 600), MEZZ (T2, 100) and SUB (T3,
// 50), all in group 1 (collateral 800 at issue), a reserve fund RES of 25
// covering SENIOR. SENIOR's support is MEZZ + SUB + OC + RES over group
// 1's collateral; the OC at issue is 800 - 750 = 50.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "formula/parseval.h"
#include "support/class_tree_deal.h"

using testsupport::ClassTreeDeal;

namespace {

struct FormulaDeal : ClassTreeDeal {
    CLASS *root, *senior, *mezz, *sub;
    BLOCK *bs, *bm, *bj;
    CREDIT_ENHANCEMENT res{};
    CREDIT_ENHANCEMENT *vcred[1] = {&res};
    unsigned char covered[1] = {1};
    FormulaDeal()
    {
        root = cls("ROOT", WDT_SUBORD);
        senior = cls("SENIOR", WDT_PRORATA, root);
        mezz = cls("MEZZ", WDT_PRORATA, root);
        sub = cls("SUB", WDT_PRORATA, root);
        bs = block(senior, 5.0, 1, 600);
        bm = block(mezz, 5.0, 1, 100);
        bj = block(sub, 5.0, 1, 50);
        finish();
        GROUP *g1 = group(1);
        g1->group_orig_coll_bal = 800;
        g1->group_outstanding_bal = 800;
        g1->group_is_outstanding_leaf = 1;
        snprintf(res.cred_name, sizeof res.cred_name, "RES");
        res.cred_starting_balance = 25;
        bs->pb_enhanced_by = covered;
    }
    std::vector<EXPR> exprs;
    ~FormulaDeal()
    {
        bs->pb_enhanced_by = nullptr;
        cmop->cmo_exchanges = nullptr;
        cmop->cmo_credit_support_basis_expr = nullptr;
        for (EXPR e : exprs) free_expr_unlink(e);
    }
    EXPR expr(const char *text)
    {
        EXPR e = nullptr;
        EXPECT_EQ(trapped([&] { e = cm_pars_expr_str(cmop, text); }), 0) << msg();
        exprs.push_back(e);
        return e;
    }
    int prepare()
    {
        return trapped([&] {
            cm_build_credit_model(cmop);
            cmop->cmo_vcredp = vcred;
            cmop->cmo_ncredits = 1;
            cm_calc_group_overcollat(cmop, 5);
        });
    }
    TRANCHE *t1() { return bs->pb_trp; }
    TRANCHE *t3() { return bj->pb_trp; }
};

TEST(CreditSupportFormula, NamesAndAmounts)
{
    const struct {
        const char *what;
        int numeric;
        const char *want;
    } rows[] = {
        {"names", 0, "( T2 + T3 + OC_1 + RES ) / COLLAT_1"},
        {"amounts at issue", 1, "( 100 + 50 + 50 + 25.00 ) / 800"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        FormulaDeal d;
        ASSERT_EQ(d.prepare(), 0) << d.msg();
        ASSERT_EQ(d.senior->class_next_junior, d.mezz);
        char buf[200];
        int n = -1, pbg = -1;
        ASSERT_EQ(d.trapped([&] { n = cm_get_credit_support_formula(d.cmop, d.t1(), nullptr, buf, buf + sizeof buf, 0,
                                                                    r.numeric, 1, &pbg); }),
                  0)
            << d.msg();
        EXPECT_STREQ(buf, r.want);
        EXPECT_EQ(n, (int)strlen(r.want));
        EXPECT_EQ(pbg, 0);
    }
}

// How the deal's support declarations shape the text, names and amounts at
// issue: explicit SUPPORT_CLASSES, a SUPPORT_BALANCE formula below the
// class or on the class itself (no OC or credit terms follow it), a
// SUPPORT_BASIS formula of the class and the deal's FORMULA basis (the
// formula's text over the sum), a tranche that reports another tranche's
// support, and a tranche an exchange gives for T1; a class tranche
// (T1 made MEZZ's) explains its class's support on its first block.
TEST(CreditSupportFormula, SupportDeclarations)
{
    EXCHANGE eg{};
    const struct Row {
        const char *what;
        void (*set)(FormulaDeal &, EXCHANGE &);
        bool of_t3;
        const char *names, *amounts;
    } rows[] = {
        {"SUPPORT_CLASSES", [](FormulaDeal &d, EXCHANGE &) { d.support_classes(d.senior, {d.sub}); }, false,
         "( T3 + OC_1 + RES ) / COLLAT_1", "( 50 + 50 + 25.00 ) / 800"},
        {"SUPPORT_BALANCE below",
         [](FormulaDeal &d, EXCHANGE &) {
             d.mezz->class_support_flags |= CLSF_SUPPORT_BALANCE;
             d.mezz->class_support_bal_expr = d.expr("75");
             d.mezz->class_orig_support_bal = 75;
         },
         false, "( T2 + 75 ) / COLLAT_1", "( 100 + 75 ) / 800"},
        {"SUPPORT_BALANCE of the class (its stored value at issue)",
         [](FormulaDeal &d, EXCHANGE &) {
             d.senior->class_support_flags |= CLSF_SUPPORT_BALANCE;
             d.senior->class_support_bal_expr = d.expr("150");
             d.senior->class_orig_support_bal = 140;
         },
         false, "( 150 ) / COLLAT_1", "( 140 ) / 800"},
        {"SUPPORT_BASIS formula",
         [](FormulaDeal &d, EXCHANGE &) {
             d.senior->class_support_basis_expr = d.expr("900");
             d.senior->class_orig_support_basis = 900;
         },
         false, "( T2 + T3 + OC_1 + RES ) / ( 900 )", "( 100 + 50 + 50 + 25.00 ) / ( 900 )"},
        {"FORMULA basis",
         [](FormulaDeal &d, EXCHANGE &) {
             d.cmop->cmo_credit_support_basis = CSB_FORMULA;
             d.cmop->cmo_credit_support_basis_expr = d.expr("1000");
             d.cmop->cmo_credit_support_basis_val = 1000;
         },
         false, "( T2 + T3 + OC_1 + RES ) / ( 1000 )", "( 100 + 50 + 50 + 25.00 ) / ( 1000 )"},
        {"class tranche of MEZZ",
         [](FormulaDeal &d, EXCHANGE &) {
             d.t1()->t_kind = TRANCHE_KIND_CLASS_PSEUDO;
             d.t1()->t_classno = d.mezz->class_no;
         },
         false, "( T3 + OC_1 + RES ) / COLLAT_1", "( 50 + 50 + 25.00 ) / 800"},
        {"reports T1's support", [](FormulaDeal &d, EXCHANGE &) { d.t3()->t_credsupp_ref_trno = d.t1()->t_trancheno; },
         true, "( T2 + T3 + OC_1 + RES ) / COLLAT_1", "( 100 + 50 + 50 + 25.00 ) / 800"},
        {"given for T1 in an exchange",
         [](FormulaDeal &d, EXCHANGE &e) {
             e.eg_nreceived = 1, e.eg_received[0] = d.t1()->t_trancheno;
             e.eg_ngiven = 1, e.eg_given[0] = d.t3()->t_trancheno;
             d.cmop->cmo_exchanges = &e;
         },
         true, "( T2 + T3 + OC_1 + RES ) / COLLAT_1", "( 100 + 50 + 50 + 25.00 ) / 800"},
    };
    for (const Row &r : rows) {
        for (int numeric : {0, 1}) {
            SCOPED_TRACE(std::string(r.what) + (numeric ? " amounts" : " names"));
            FormulaDeal d;
            ASSERT_EQ(d.prepare(), 0) << d.msg();
            eg = EXCHANGE{};
            r.set(d, eg);
            char buf[300];
            ASSERT_EQ(d.trapped([&] { cm_get_credit_support_formula(d.cmop, r.of_t3 ? d.t3() : d.t1(), nullptr, buf,
                                                                    buf + sizeof buf, 0, numeric, 1, nullptr); }),
                      0)
                << d.msg();
            EXPECT_STREQ(buf, numeric ? r.amounts : r.names);
        }
    }
}

// A class marked as naming its supporting classes with no list on it or
// above it is an internal error.
TEST(CreditSupportFormula, SupportClassesMarkWithoutList)
{
    FormulaDeal d;
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    d.senior->class_support_flags |= CLSF_SUPPORT_CLASSES;
    char buf[200];
    EXPECT_NE(d.trapped([&] { cm_get_credit_support_formula(d.cmop, d.t1(), nullptr, buf, buf + sizeof buf, 0, 0, 1,
                                                            nullptr); }),
              0);
    EXPECT_EQ(d.msg(), "Internal error: class incorrectly marked as having explicit support classes");
}

// The room is checked before every write: a buffer that just holds the text
// and its terminator takes it; one byte less is the overflow error, and
// nothing is written at or past the end.
TEST(CreditSupportFormula, BufferRoom)
{
    const std::string want = "( T2 + T3 + OC_1 + RES ) / COLLAT_1";
    for (int extra : {1, 0}) {
        SCOPED_TRACE(extra ? "exactly the room" : "one byte short");
        FormulaDeal d;
        ASSERT_EQ(d.prepare(), 0) << d.msg();
        std::vector<char> buf(want.size() + 8, '#');
        char *end = buf.data() + want.size() + extra;
        const int rc = d.trapped(
            [&] { cm_get_credit_support_formula(d.cmop, d.t1(), nullptr, buf.data(), end, 0, 0, 1, nullptr); });
        if (extra) {
            ASSERT_EQ(rc, 0) << d.msg();
            EXPECT_EQ(std::string(buf.data()), want);
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(d.msg(), "Buffer overflow while building credit support formula for tranche T1");
        }
        for (char *p = end; p < buf.data() + buf.size(); p++) EXPECT_EQ(*p, '#') << "written past the end";
    }
}

TEST(CreditSupportFormula, CircularJuniorChain)
{
    FormulaDeal d;
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    d.sub->class_next_junior = d.mezz; // MEZZ -> SUB -> MEZZ ...
    char buf[4096];
    EXPECT_NE(d.trapped([&] { cm_get_credit_support_formula(d.cmop, d.t1(), nullptr, buf, buf + sizeof buf, 0, 0, 1,
                                                            nullptr); }),
              0);
    EXPECT_EQ(d.msg().rfind("Circular reference in class_next_junior chain (at class ", 0), 0u) << d.msg();
}

TEST(CreditSupportFormula, GroupTexts)
{
    FormulaDeal d;
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    snprintf(d.group(1)->group_name, sizeof d.group(1)->group_name, "ARM");
    d.group(1)->group_oc_cur = -0.3;
    const struct {
        int g, numeric, oc;
        const char *want;
    } rows[] = {
        {0, 0, 0, "COLLAT"}, {0, 0, 1, "OC"}, {1, 0, 0, "COLLAT_ARM"}, {1, 1, 1, "0"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.want);
        char buf[64] = {0};
        char *p = buf;
        int ok = 0;
        ASSERT_EQ(d.trapped([&] { ok = append_group(d.cmop, r.g, nullptr, &p, r.numeric, 0, r.oc, buf + sizeof buf); }), 0)
            << d.msg();
        EXPECT_EQ(ok, 1);
        EXPECT_STREQ(buf, r.want);
    }
}

} // namespace
