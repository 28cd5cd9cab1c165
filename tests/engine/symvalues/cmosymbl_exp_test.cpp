// COLL_STUDENT and COLL_RMTG on the thin deal after its run, read at
// collateral period 3: group 0's student-loan and reverse-mortgage vectors
// are filled by hand (the thin deal has neither kind of loan). The thin deal
// pays monthly, so a read "since the last payment-rule period" is the
// period's own value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/groups/cmogroup_vect.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl.h"
#include "formula/parseval_int.h"
#include "support/deal_trap.h"
#include "support/thin_run.h"

namespace {

int exp_fcnno(const char *name)
{
    for (int i = 0; lcl_fcnnames_exp[i]; i++)
        if (strcmp(lcl_fcnnames_exp[i], name) == 0) return i; // the exp family starts at 0
    return -1;
}

struct LoanKindsRun : testsupport::ThinRun {
    GROUP *g0 = nullptr;
    LoanKindsRun()
    {
        if (!ok) return;
        CMO *c = d.c;
        c->cmo_has_student_loans = c->cmo_has_reverse_mortgages = 1;
        g0 = c->cmo_vgroupp[0];
        cm_setup_group_vects(c, g0);
        // Entry p of each vector: kind x 1000 + p.
        for (int k = 0; k < 9; k++)
            for (int p = 0; p <= 5; p++) g0->group_vstl_misc[k][p] = k * 1000.0 + p;
        for (int k = 0; k < 8; k++)
            for (int p = 0; p <= 5; p++) g0->group_vrml_misc[k][p] = k * 1000.0 + 10.0 * p;
    }
    double call(const char *name, std::vector<double> args, std::string *err)
    {
        EXPR e = cm_pars_expr_str(d.c, "1");
        double v = -1e99;
        const int jump = run_trapped(d.c, [&] { v = cmo_eval_userfuncs(e, exp_fcnno(name), args.data(), (int)args.size()); });
        free_expr_unlink(e);
        *err = jump ? d.msg() : "";
        return v;
    }
};

TEST(CollLoanKinds, StudentLoanValuesByLag)
{
    LoanKindsRun r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    struct Row {
        const char *expr;
        double want;
    } const rows[] = {
        {"COLL_STUDENT(\"DEFERINT\")", 8003.0},
        {"COLL_STUDENT(\"DEFERINT\",0)", 8003.0},
        {"COLL_STUDENT(\"DEFERINT\",\"LAGMON_2\")", 8001.0},
        {"COLL_STUDENT(\"DEFERINT\",\"LAGMON_2\",0)", 8001.0},
        {"COLL_STUDENT(\"N_UNITS\",\"LAGMON_1\")", 7002.0},
        {"COLL_STUDENT(\"ACCUM_DEFERINT\")", 3.0},
        {"COLL_RMTG(\"DRAW_AMT\")", 3030.0},
        {"COLL_RMTG(\"MAX_CLAIM_AMT\",0)", 4030.0},
        {"COLL_RMTG(\"FHA_PUT\")", 7030.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.expr);
        std::string err;
        EXPECT_NEAR(r.eval(row.expr, &err), row.want, 1e-9);
        EXPECT_EQ(err, "");
    }
    // Raw lag codes: 9501 is lag 500, a look-back of 499 + 1 months, which
    // reads one month ahead (period 4); 9001 is lag 0.
    const int kStudent = exp_fcnno("COLL_STUDENT");
    ASSERT_GE(kStudent, 0);
    std::string err;
    EXPECT_NEAR(r.call("COLL_STUDENT", {8, 9501, 0}, &err), 8004.0, 1e-9) << err;
    EXPECT_NEAR(r.call("COLL_STUDENT", {8, 9001}, &err), 8003.0, 1e-9) << err;
    // A group that does not exist.
    r.call("COLL_STUDENT", {8, 9001, 7}, &err);
    EXPECT_NE(err.find("can't find GROUP# 7"), std::string::npos) << err;
    r.call("COLL_RMTG", {1, 7}, &err);
    EXPECT_NE(err.find("can't find GROUP# 7"), std::string::npos) << err;
    // Both mark the formula as reading the period's collateral.
    r.d.c->cmo_coll_use_marker = 0;
    r.eval("COLL_RMTG(\"MIP_AMT\")");
    EXPECT_EQ(r.d.c->cmo_coll_use_marker, 1);
    r.d.c->cmo_has_student_loans = r.d.c->cmo_has_reverse_mortgages = 0;
}

} // namespace
