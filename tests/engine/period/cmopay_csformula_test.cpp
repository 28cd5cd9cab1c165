// The credit-support formula text of a tranche, on a class tree made in
// code: ROOT (SUBORD) over SENIOR (T1, 600), MEZZ (T2, 100) and SUB (T3,
// 50), all in group 1 (collateral 800 at issue), a reserve fund RES of 25
// covering SENIOR. SENIOR's support is MEZZ + SUB + OC + RES over group
// 1's collateral; the OC at issue is 800 - 750 = 50.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/records/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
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
    ~FormulaDeal() { bs->pb_enhanced_by = nullptr; }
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
