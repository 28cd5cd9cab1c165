// FIND_COLLAT_STSUM and STSUM_INFO over a COLLAT STSUM #var built by hand:
// #S keeps the entries (value / key I / key R) 10/1/3, 20/2/5 and 30/3/5 in
// collateral period 2 and none in period 3; #Z, without keys, keeps 5, 7
// and 6. The searches rank by R (or by the entry itself).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/lang/cmodefine.h"
#include "engine/runtime/cmovects.h"
#include "engine/lang/cmopars.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval.h"
#include "support/formula_deal.h"

namespace {

struct StsumDeal : testsupport::FormulaDeal {
    int s = -1, z = -1, i_var = -1, r_var = -1;
    DEFINEVAR *sp = nullptr, *zp = nullptr;
    StsumDeal() : FormulaDeal("", 0)
    {
        CMO *c = cmop;
        c->cmo_max_cf_vectsize = c->cmo_collat_nper = c->cmo_collat_nper_allocated = 12;
        i_var = cm_addnew_symvar(c, "#I", 0.0);
        r_var = cm_addnew_symvar(c, "#R", 77.0);
        sp = stsum("#S", 2, &s);
        zp = stsum("#Z", 0, &z);
        const double rows[3][3] = {{10, 1, 3}, {20, 2, 5}, {30, 3, 5}};
        const double zvals[3] = {5, 7, 6};
        EXPECT_EQ(trapped([&] {
            for (const auto &row : rows) {
                CMO_DV_STSUM *r = cm_new_definevar_stsum(c, sp);
                r->stsum_sum = row[0];
                cm_definevar_stsum_keys(r)[0] = row[1];
                cm_definevar_stsum_keys(r)[1] = row[2];
                cm_access_collat_stsum_definevar(c, 2, sp, r, 0);
            }
            for (double v : zvals) {
                CMO_DV_STSUM *r = cm_new_definevar_stsum(c, zp);
                r->stsum_sum = v;
                cm_access_collat_stsum_definevar(c, 2, zp, r, 0);
            }
        }), 0) << msg();
        c->cmo_collat_per = 2;
    }
    DEFINEVAR *stsum(const char *name, int nkeys, int *varp)
    {
        *varp = cm_addnew_symvar(cmop, name, 0.0);
        DEFINEVAR *dvp = cm_addnew_definevar(cmop, nullptr);
        dvp->dv_kind = DV_KIND_COLLAT;
        dvp->dv_mode = 8; // STSUM
        dvp->dv_varno = *varp;
        dvp->dv_n_stsum_keys = nkeys;
        cm_symvar_entry(cmop, *varp)->symvar_definevarp = dvp;
        cm_provide_definevar_stsum_lists(cmop, dvp);
        return dvp;
    }
    double value(int v) { return cm_symvar_entry(cmop, v)->symvar_value; }
    double eval(const std::string &text, int *jump = nullptr)
    {
        double got = -7;
        EXPR e = nullptr;
        const int j = trapped([&] {
            e = cm_pars_expr_str(cmop, text.c_str());
            got = cm_eval_expr(cmop, e);
        });
        if (e) free_expr_unlink(e);
        if (jump)
            *jump = j;
        else
            EXPECT_EQ(j, 0) << msg();
        return got;
    }
};

TEST(StsumSearch, RankedEntries)
{
    StsumDeal d;
    struct Row {
        const char *kind;
        double expect, i_after; // the found entry's key I (SMAX / SMIN: unchanged)
    };
    // MAX_1: 20 (the first of the two best). UMAX_2: 20, then 10 (30 ties
    // with 20). SMAX_2: the sorted insertion keeps 20 and 30 (30 displaces
    // 10), 50. MIN_5: fewer entries than 5, the worst is 30. SMIN_2: 10 + 20.
    const Row rows[] = {{"MAX_1", 20, 2}, {"MAX", 20, 2},  {"UMAX_2", 10, 1}, {"SMAX_2", 50, -1},
                        {"MIN_1", 10, 1}, {"MIN_5", 30, 3}, {"SMIN_2", 30, -1}, {"UMIN_3", 20, 2}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        cm_symvar_entry(d.cmop, d.i_var)->symvar_value = -1;
        EXPECT_EQ(d.eval(std::string("FIND_COLLAT_STSUM(#S [#I; #R], ") + r.kind + ", #R)"), r.expect);
        if (r.i_after >= 0) {
            EXPECT_EQ(d.value(d.i_var), r.i_after);
        }
    }
    EXPECT_EQ(d.eval("STSUM_INFO(#S, \"N_ELEMENTS\")"), 3);
    // An unlisted x-variable receives nothing.
    EXPECT_EQ(d.eval("FIND_COLLAT_STSUM(#S [#I], MAX_1, 0 - #I)"), 10);
    EXPECT_EQ(d.value(d.r_var), 5); // left by the searches above
    // An empty period.
    d.cmop->cmo_collat_per = 3;
    EXPECT_EQ(d.eval("FIND_COLLAT_STSUM(#S [#I; #R], MAX_1, #R)"), 0);
    EXPECT_EQ(d.eval("FIND_COLLAT_STSUM(#S [#I; #R], SMIN_2, #R)"), 0);
    EXPECT_EQ(d.eval("STSUM_INFO(#S, \"N_ELEMENTS\")"), 0);
}

// Without keys (a form the deal text cannot declare, but the call takes)
// the search has four arguments; the variable reads as the entry under
// test while the formula ranks it.
TEST(StsumSearch, VariableWithoutKeysRanksByItself)
{
    StsumDeal d;
    CMO *c = d.cmop;
    // The ranking formulas, stored as argument expressions by a parse.
    EXPR e = nullptr;
    ASSERT_EQ(d.trapped([&] { e = cm_pars_expr_str(c, "FIND_COLLAT_STSUM(#S [#I; #R], MAX_1, #Z * 2)"); }), 0)
        << d.msg();
    const int twice = c->cmo_n_arg_exprs;
    ASSERT_GE(twice, 1);
    struct Row {
        int kind, n;
        double expect;
    };
    // Entries 5, 7, 6 ranked by twice their value: MAX_1 7, MIN_2 6, SMAX_2 13.
    const Row rows[] = {{0, 1, 7}, {1, 2, 6}, {2, 2, 13}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        std::vector<double> a = {(double)d.z, (double)r.kind, (double)r.n, (double)twice};
        double v = -7;
        ASSERT_EQ(d.trapped([&] { v = cm_eval_find_collat_stsum_fcn(c, 0, a.data(), 4); }), 0) << d.msg();
        EXPECT_EQ(v, r.expect);
    }
    EXPECT_EQ(c->cmo_stsum_search, 0);
    free_expr_unlink(e);
}

TEST(StsumSearch, BadArguments)
{
    StsumDeal d;
    const int fcn = [&] {
        for (int i = 0; lcl_fcnnames_exp[i]; i++)
            if (std::string(lcl_fcnnames_exp[i]) == "FIND_COLLAT_STSUM") return d.cmop->cmo_fcn_start[CMO_FAMILY_EXP] + i;
        return -1;
    }();
    struct Row {
        std::vector<double> args;
        std::string msg;
    };
    const std::vector<Row> rows = {
        {{(double)d.i_var, 0, 1, 1}, "FIND_COLLAT_STSUM: bad 1st Arg (" + std::to_string(d.i_var) + ")"},
        {{(double)d.s, (double)d.s, -1, 0, 1, 1}, "FIND_COLLAT_STSUM: xval must be static #var (#S)"},
        {{(double)d.s, -1, -1, 9, 1, 1}, "FIND_COLLAT_STSUM: bad find_what Arg (9)"},
        {{(double)d.s, -1, 0, 1, 1}, "FIND_COLLAT_STSUM() expects at least 6 args, but only 5 passed"},
    };
    EXPR e = cm_pars_expr_str(d.cmop, "1");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        std::vector<double> a = r.args;
        EXPECT_NE(d.trapped([&] { cmo_eval_userfuncs(e, fcn, a.data(), (int)a.size()); }), 0);
        EXPECT_NE(d.msg().find(r.msg), std::string::npos) << d.msg();
    }
    free_expr_unlink(e);
    int jump = 0;
    d.eval("STSUM_INFO(#I, \"N_ELEMENTS\")", &jump);
    EXPECT_NE(jump, 0);
}

} // namespace
