// Table lookups, day counts, rating codes, index argument codes and
// exchange rates of deal formulas. Fixture: tests/data/reftables/ratings/
// (RATINGS.IDL with the built-in agency SP's column and RATING_CODE).
//
// Lookup references: STEP is y[searchsorted(X, x, side='left')] with the
// position clamped to the last row; INTERP is numpy's clamped interp(x, X, Y).
// The values below are those two formulas worked by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/lang/cmobind.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_tables.h"
#include "formula/parseval_int.h"
#include "support/formula_deal.h"
#include "support/tempdir.h"

namespace {

const std::string kRatingsDir = TEST_DATA_DIR "/reftables/ratings/";

struct Formula {
    EXPR e;
    Formula(CMO *cmop, const char *text) : e(cm_pars_expr_str(cmop, text)) {}
    ~Formula() { free_expr_unlink(e); }
};

// One deal table (X in column 0, Y in column 1, a text column 2) and the
// argument expression #1 giving x, lent to the deal for one test.
struct TableDeal {
    explicit TableDeal(int level = 0) : d("", level), x(d.cmop, "0")
    {
        CMO *cmop = d.cmop;
        memset(&tbl, 0, sizeof tbl);
        tbl.tbl_nrows = 3;
        tbl.tbl_ncols = 3;
        tbl.tbl_numcols = cols;
        saved_tables = cmop->cmo_tables;
        saved_checked = cmop->cmo_table_checked_cols;
        saved_n = cmop->cmo_ntables;
        saved_exprs = cmop->cmo_arg_exprs;
        saved_nexprs = cmop->cmo_n_arg_exprs;
        cmop->cmo_tables = tables;
        cmop->cmo_table_checked_cols = checked;
        cmop->cmo_ntables = 1;
        cmop->cmo_arg_exprs = exprs;
        cmop->cmo_n_arg_exprs = 1;
    }
    ~TableDeal()
    {
        CMO *cmop = d.cmop;
        cmop->cmo_tables = saved_tables;
        cmop->cmo_table_checked_cols = saved_checked;
        cmop->cmo_ntables = saved_n;
        cmop->cmo_arg_exprs = saved_exprs;
        cmop->cmo_n_arg_exprs = saved_nexprs;
        if (own_x) free_expr_unlink(exprs[1]);
    }
    // x as the value of argument expression #1
    void set_x(const char *text)
    {
        if (own_x) free_expr_unlink(exprs[1]);
        exprs[1] = cm_pars_expr_str(d.cmop, text);
        own_x = true;
    }
    double lookup(int key, int t = 0, int xcol = 0, int ycol = 1)
    {
        const double args[] = {(double)key, 1, (double)t, (double)xcol, (double)ycol};
        return cm_eval_lookup_tbl(d.cmop, x.e, 0, args, 5);
    }

    testsupport::FormulaDeal d;
    Formula x;
    double X[3] = {1, 2, 3}, Y[3] = {10, 20, 30};
    double *cols[3] = {X, Y, nullptr};
    TABLE tbl;
    TABLE *tables[1] = {&tbl};
    unsigned char checked[1] = {0};
    EXPR exprs[2] = {nullptr, nullptr};
    bool own_x = false;
    TABLE **saved_tables;
    unsigned char *saved_checked;
    int saved_n;
    EXPR *saved_exprs;
    int saved_nexprs;
};

TEST(LookupTbl, StepTakesTheUpperRowInterpInterpolatesNeitherExtrapolates)
{
    struct Row {
        const char *x;
        int key;
        double want;
    } const rows[] = {
        // searchsorted([1,2,3], x, 'left') clamped to 2, then Y of it
        {"2", 0, 20}, {"2.5", 0, 30}, {"0", 0, 10}, {"4", 0, 30}, {"1", 0, 10}, {"3", 0, 30},
        // interp(x, [1,2,3], [10,20,30]) clamped at both ends
        {"2.5", 1, 25}, {"4", 1, 30}, {"0", 1, 10}, {"1.25", 1, 12.5}, {"3", 1, 30},
        // within 1e-12 relative of 2: the row of 2
        {"2 + 1e-13", 0, 20}, {"2 + 1e-13", 1, 20},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.x) + (r.key ? " INTERP" : " STEP"));
        TableDeal t;
        t.set_x(r.x);
        double v = -1;
        ASSERT_EQ(t.d.trapped([&] { v = t.lookup(r.key); }), 0) << t.d.msg();
        EXPECT_NEAR(v, r.want, 1e-12);
    }
}

TEST(LookupTbl, BadTableAndColumnNumbersAreRefusedBeforeAnyRead)
{
    struct Row {
        int t, xcol, ycol;
        const char *msg;
    } const rows[] = {
        {1, 0, 1, "Bad tbl# (1)"},
        {-1, 0, 1, "Bad tbl# (-1)"},
        {0, -1, 1, "Bad tbl column# (-1)"}, // a negative column also shifted the checked-column bits
        {0, 0, 3, "Bad tbl column# (3)"},
        {0, 0, 2, "Bad tbl column# (2)"},   // a text column has no numbers
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        TableDeal t;
        t.set_x("2");
        EXPECT_NE(t.d.trapped([&] { t.lookup(0, r.t, r.xcol, r.ycol); }), 0);
        EXPECT_NE(t.d.msg().find(r.msg), std::string::npos) << t.d.msg();
    }
    TableDeal t;
    t.set_x("2");
    t.tbl.tbl_nrows = 0;
    EXPECT_NE(t.d.trapped([&] { t.lookup(0); }), 0);
    EXPECT_NE(t.d.msg().find("CMOSYMBL: LOOKUP tbl need at least one value"), std::string::npos) << t.d.msg();
    // an unknown key after the search found its row
    TableDeal k;
    k.set_x("2");
    EXPECT_NE(k.d.trapped([&] { k.lookup(7); }), 0);
    EXPECT_NE(k.d.msg().find("CMOSYMBL: 7 - unknown KEYWORD in LOOKUP/LOOKUP_TBL()"), std::string::npos);
}

TEST(Lookup, PairsWrittenInTheCall)
{
    // x = 0, 12, 24; y = 1, 2, 3
    struct Row {
        int key;
        double v, want;
    } const rows[] = {{0, 0, 1}, {0, 5, 2}, {0, 12, 2}, {0, 13, 3}, {0, 30, 3},
                      {1, 6, 1.5}, {1, -5, 1}, {1, 30, 3}, {0, 12 + 1e-12, 2}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.v);
        testsupport::FormulaDeal d("", 0);
        const double args[] = {(double)r.key, r.v, 0, 1, 12, 2, 24, 3};
        EXPECT_NEAR(cm_eval_lookup(d.cmop, nullptr, 0, args, 8), r.want, 1e-12);
    }
    // the step coupon of the stepped thin deal: 5.5 to month 8, 5.75 to 12, then 6
    testsupport::FormulaDeal d("", 0);
    for (double m : {1.0, 8.0, 9.0, 12.0, 13.0, 360.0}) {
        const double args[] = {0, m, 8, 5.5, 12, 5.75, 999, 6.0};
        EXPECT_EQ(cm_eval_lookup(d.cmop, nullptr, 0, args, 8), m <= 8 ? 5.5 : m <= 12 ? 5.75 : 6.0) << m;
    }
    const double odd[] = {0, 1, 0, 1, 12};
    EXPECT_NE(d.trapped([&] { cm_eval_lookup(d.cmop, nullptr, 0, odd, 5); }), 0);
    EXPECT_NE(d.msg().find("CMOSYMBL: LOOKUP( \"key\", val, x1,y1, x2,y2, ..., xn,yn)"), std::string::npos);
}

TEST(Daycount, NamesAndBusinessDayDates)
{
    testsupport::FormulaDeal d("", 0);
    Formula f(d.cmop, "1");
    const double name[] = {2, 3};
    double v = 0;
    ASSERT_EQ(d.trapped([&] { v = cm_eval_daycount(d.cmop, f.e, 0, name, 2); }), 0) << d.msg();
    ASSERT_NE(cm_arg_string(f.e, v), nullptr);
    EXPECT_STREQ(cm_arg_string(f.e, v), "ACTUALACTUAL");
    // the NAME code comes from deal text: one past VECTOR is refused
    const double bad[] = {2, 8};
    EXPECT_NE(d.trapped([&] { cm_eval_daycount(d.cmop, f.e, 0, bad, 2); }), 0);
    EXPECT_NE(d.msg().find("(8)"), std::string::npos) << d.msg();
    EXPECT_EQ(cm_eval_daycount(d.cmop, f.e, 0, std::vector<double>{9, 1}.data(), 2), 0.0); // another item: 0
    // a block without a day-count rule of its own: 30360 and a 360-day year
    const double method[] = {0, 1}, denom[] = {1, 1}, nobody[] = {0, 9};
    ASSERT_EQ(d.trapped([&] { v = cm_eval_daycount(d.cmop, f.e, 0, method, 2); }), 0) << d.msg();
    EXPECT_STREQ(cm_arg_string(f.e, v), "30360");
    EXPECT_EQ(cm_eval_daycount(d.cmop, f.e, 0, denom, 2), 360.0);
    EXPECT_NE(d.trapped([&] { cm_eval_daycount(d.cmop, f.e, 0, nobody, 2); }), 0);
    EXPECT_NE(d.msg().find("9"), std::string::npos) << d.msg();
}

// Lends the deal argument expressions #1 and #2 for one test.
struct ArgExprs {
    ArgExprs(CMO *cmop, const char *e1, const char *e2) : cmop_(cmop)
    {
        exprs_[1] = cm_pars_expr_str(cmop, e1);
        exprs_[2] = cm_pars_expr_str(cmop, e2);
        saved_ = cmop->cmo_arg_exprs;
        saved_n_ = cmop->cmo_n_arg_exprs;
        cmop->cmo_arg_exprs = exprs_;
        cmop->cmo_n_arg_exprs = 2;
    }
    ~ArgExprs()
    {
        cmop_->cmo_arg_exprs = saved_;
        cmop_->cmo_n_arg_exprs = saved_n_;
        free_expr_unlink(exprs_[1]);
        free_expr_unlink(exprs_[2]);
    }
    CMO *cmop_;
    EXPR exprs_[3] = {nullptr, nullptr, nullptr};
    EXPR *saved_;
    int saved_n_;
};

TEST(Daycount, BusinessDayDateConventionCodes)
{
    // the NYC calendar of the business-day fixture: 27 May 2024 is a holiday
    testsupport::FormulaDeal d("", 0);
    d.cmop->cmo_cdi_dir = norvasys_cpymalloc(TEST_DATA_DIR "/bdcal/cdi/", &d.cmop->cmo_sys, nullptr);
    Formula f(d.cmop, "1");
    ArgExprs a(d.cmop, "20240525", "20241301");
    struct Row {
        double conv;
        double want;
    } const rows[] = {
        {0, 20240525},     // no convention: unchanged (a Saturday)
        {1, 20240528},     // FOLLOWING: past Sunday and the Monday holiday
        {-1002, 20240528}, // code 1 with an offset of -2: FOLLOWING all the same
        {2000, 20240524},  // PRECEDING: Friday
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.conv);
        const double args[] = {3, 1, r.conv};
        double v = 0;
        ASSERT_EQ(d.trapped([&] { v = cm_eval_daycount(d.cmop, f.e, 0, args, 3); }), 0) << d.msg();
        EXPECT_EQ(v, r.want);
    }
    EXPECT_STREQ(d.cmop->cmo_deal_bdcenter, "NYC");
    // a combination without any combined rule in the environment is refused
    const double comb[] = {3, 1, 13000};
    EXPECT_NE(d.trapped([&] { cm_eval_daycount(d.cmop, f.e, 0, comb, 3); }), 0);
    EXPECT_NE(d.msg().find("(13)"), std::string::npos) << d.msg();
    const double bad[] = {3, 2, 1};
    EXPECT_NE(d.trapped([&] { cm_eval_daycount(d.cmop, f.e, 0, bad, 3); }), 0);
    EXPECT_NE(d.msg().find("DAYCOUNT(\"BD_DATE\",20241301..) function has incorrect date (required YYYYMMDD "
                           "format)."),
              std::string::npos)
        << d.msg();
}

TEST(DcDaysDiff, AgainstTheDayCountsOfThreeDatePairs)
{
    struct Row {
        int method;
        double d1, d2, want;
    } const rows[] = {
        {-1, 20240301, 20240201, 29}, // actual days over a leap February
        {0, 20240301, 20240201, 30},  // 30/360: one month
        {1, 20240315, 20240101, 74},  // ACTUAL360: 31 + 29 + 14 actual days
        {6, 20240301, 20240201, 28},  // ACTUALCY365: 29 February not counted
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.method);
        testsupport::FormulaDeal d("", 0);
        const double args[] = {(double)r.method, r.d1, r.d2};
        EXPECT_EQ(cm_eval_dc_days_diff(d.cmop, 0, args, 3), r.want);
    }
    // A date outside any yyyymmdd day is refused, not cast to a day.
    struct Bad {
        double d1, d2;
        const char *msg;
    } const bad[] = {
        {1e300, 20240201, "DC_DAYS_DIFF: bad date (1e+300)"},
        {20240301, -2.2e19, "DC_DAYS_DIFF: bad date (-2.2e+19)"},
        {std::numeric_limits<double>::quiet_NaN(), 20240201, "DC_DAYS_DIFF: bad date (nan)"},
        {20240301, 100000000, "DC_DAYS_DIFF: bad date (1e+08)"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.msg);
        testsupport::FormulaDeal d("", 0);
        const double args[] = {-1, b.d1, b.d2};
        EXPECT_NE(d.trapped([&] { cm_eval_dc_days_diff(d.cmop, 0, args, 3); }), 0);
        EXPECT_NE(d.msg().find(b.msg), std::string::npos) << d.msg();
    }
}

TEST(IndexFunction, ArgumentsBecomeSubIndexAndLagCodes)
{
    struct Row {
        int nargs;
        double a1, a2;
        int sub, code;
        bool explicit_lag;
    } const rows[] = {
        {1, 0, 0, 0, 1, false},       // INDEX(i)
        {2, 3, 0, 0, 10003, true},    // INDEX(i, 3)
        {2, 405, 0, 5, 1, false},     // INDEX(i, 405): sub-index 5, own lag
        {3, 405, -2, 5, 9998, true},  // INDEX(i, 405, -2)
        {2, -999, 0, 0, 1, false},    // INDEX(i, -999): own lag
        {2, -1200, 0, 0, 8800, true}, // the limit itself
        {3, 405, 2147473647, 5, 2147483647, true}, // the longest lag a code holds: INT_MAX - 10000
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        testsupport::FormulaDeal d("", 0);
        d.cmop->cmo_uses_index_lags = 0;
        d.cmop->cmo_coll_use_marker = -1;
        const double args[] = {4, r.a1, r.a2};
        int sub = -7;
        int code = 0;
        ASSERT_EQ(d.trapped([&] { code = cm_index_lag_code(d.cmop, args, r.nargs, &sub); }), 0) << d.msg();
        EXPECT_EQ(code, r.code);
        EXPECT_EQ(sub, r.sub);
        EXPECT_EQ(d.cmop->cmo_uses_index_lags, r.explicit_lag ? 1 : 0);
        EXPECT_EQ(d.cmop->cmo_coll_use_marker, r.explicit_lag ? 1 : -1);
    }
    // Lags past either end, and values no int holds, are refused.
    struct Bad {
        int nargs;
        double a1, a2;
        const char *msg;
    } const bad[] = {
        {2, -1201, 0, "Negative index lag -1201 exceeds EXPLICIT_INDEX_LAG_NEG_LIMIT -1200"},
        {2, -2147483648.0, 0, "Negative index lag -2147483648 exceeds EXPLICIT_INDEX_LAG_NEG_LIMIT -1200"},
        {3, 400, 1e300, "Index lag 1e+300 is out of range"},
        {3, 405, std::numeric_limits<double>::quiet_NaN(), "Index lag nan is out of range"},
        {3, 405, 2147473648, "Index lag 2.14747e+09 is out of range"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.msg);
        testsupport::FormulaDeal d("", 0);
        const double args[] = {4, b.a1, b.a2};
        int sub = 0;
        EXPECT_NE(d.trapped([&] { cm_index_lag_code(d.cmop, args, b.nargs, &sub); }), 0);
        EXPECT_NE(d.msg().find(b.msg), std::string::npos) << d.msg();
    }
}

// INDEX of a number no index has: "Bad index# 99" at level 0; at a level
// that keeps it quiet the call ends without reading a record that is not
// there.
TEST(IndexFunction, NumberOfNoIndex)
{
    for (int level : {0, -1}) {
        SCOPED_TRACE(level);
        testsupport::FormulaDeal d("", level);
        const double args[] = {99, 401};
        const int raised = d.trapped([&] { cm_eval_index(d.cmop, 0, args, 2); });
        EXPECT_EQ(raised != 0, level == 0) << d.msg();
        if (level == 0) {
            EXPECT_NE(d.msg().find("Bad index# 99"), std::string::npos) << d.msg();
        }
    }
}

TEST(IndexFunction, PoolLevelLookupPutsTheNeedDateBack)
{
    testsupport::FormulaDeal d("", -1);
    d.cmop->cmo_idx_need_date = 20240115;
    cmsymblfunc_index_val(d.cmop, 0, 0, 1);
    EXPECT_EQ(d.cmop->cmo_idx_need_date, 20240115);
}

// A deal whose reference tables are read from dir, with the built-in agencies.
struct RatingsDeal {
    RatingsDeal(const std::string &dir, int level) : d("", level), f(d.cmop, "1")
    {
        d.cmop->cmo_cdi_dir = norvasys_cpymalloc(dir.c_str(), &d.cmop->cmo_sys, nullptr);
        cm_load_rating_agency_idl_info_TS(nullptr, d.cmop);
        cm_get_rating_agencyp_choice_TS(nullptr, d.cmop, "SP", &sp, 0, nullptr, nullptr);
    }
    double key(const char *text) { return parseval_qword2num(f.e, text, 1); }
    double lookup(const char *keyfld, const char *valfld, double k)
    {
        return cm_idl_lookup(d.cmop, f.e, "RATINGS", keyfld, valfld, k);
    }
    testsupport::FormulaDeal d;
    Formula f;
    int sp = -1;
};

TEST(IdlLookup, FindsTheValueOfAKeyGivenAsText)
{
    RatingsDeal r(kRatingsDir, 1);
    EXPECT_EQ(r.lookup("RATING_SP", "RATING_CODE", r.key("AA")), 3.0);
    EXPECT_EQ(r.lookup("RATING_SP", "RATING_CODE", r.key("BBB-")), 10.0);
    ASSERT_GE(r.sp, 0);
    double v = 0;
    const double args[] = {(double)(CMOBIND_AGENCY_BASE + r.sp), r.key("AA+")};
    ASSERT_EQ(r.d.trapped([&] { v = cm_eval_rating_code(r.d.cmop, r.f.e, 0, args, 2); }), 0) << r.d.msg();
    EXPECT_EQ(v, 2.0);
    const double number[] = {(double)(CMOBIND_AGENCY_BASE + r.sp), 3.0}; // not a string: 0
    EXPECT_EQ(cm_eval_rating_code(r.d.cmop, r.f.e, 0, number, 2), 0.0);
}

TEST(IdlLookup, FailuresAreLevelOneMessagesAndAnswerZero)
{
    const std::string file = "\"" + kRatingsDir + "RATINGS.IDL\"";
    struct Row {
        const char *keyfld, *valfld, *key;
        const char *msg;
    } const rows[] = {
        {"RATING_SP", "RATING_CODE", "CCC", "Can't find \"RATING_SP\" = \"CCC\" in file: "},
        {"RATING_XX", "RATING_YY", "AA", "Missing field \"RATING_XX\" in file "}, // the key field first
        {"RATING_SP", "RATING_YY", "AA", "Missing field \"RATING_YY\" in file "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.msg);
        RatingsDeal quiet(kRatingsDir, 0);
        double v = -1;
        ASSERT_EQ(quiet.d.trapped([&] { v = quiet.lookup(row.keyfld, row.valfld, quiet.key(row.key)); }), 0);
        EXPECT_EQ(v, 0.0);
        RatingsDeal loud(kRatingsDir, 1);
        EXPECT_NE(loud.d.trapped([&] { loud.lookup(row.keyfld, row.valfld, loud.key(row.key)); }), 0);
        EXPECT_NE(loud.d.msg().find(row.msg), std::string::npos) << loud.d.msg();
    }
    testsupport::TempDir empty;
    RatingsDeal none(empty.path() + "/", 1);
    EXPECT_NE(none.d.trapped([&] { none.lookup("RATING_SP", "RATING_CODE", none.key("AA")); }), 0);
    EXPECT_NE(none.d.msg().find("Missing or bad file: \""), std::string::npos) << none.d.msg();
}

TEST(IdlLookup, TwoLookupsOpenTheFileOnce)
{
    testsupport::TempDir dir;
    std::filesystem::copy_file(kRatingsDir + "ratings.idl", dir / "ratings.idl");
    RatingsDeal r(dir.path() + "/", 1);
    EXPECT_EQ(r.lookup("RATING_SP", "RATING_CODE", r.key("AAA")), 1.0);
    std::filesystem::remove(dir / "ratings.idl");
    // the second lookup is served by the environment's cache
    double v = 0;
    ASSERT_EQ(r.d.trapped([&] { v = r.lookup("RATING_SP", "RATING_CODE", r.key("AA")); }), 0) << r.d.msg();
    EXPECT_EQ(v, 3.0);
}

TEST(ExchangeRate, SameCurrencyDefaultsAndBadNumbers)
{
    testsupport::FormulaDeal d("", 0);
    EXPECT_EQ(cm_eval_exchange_rate(d.cmop, 0, std::vector<double>{3, 3}.data(), 2), 1.0);
    EXPECT_EQ(cm_eval_exchange_rate(d.cmop, 0, std::vector<double>{0, 1, 1.25}.data(), 3), 1.25);
    EXPECT_NE(d.trapped([&] { cm_eval_exchange_rate(d.cmop, 0, std::vector<double>{0, 1}.data(), 2); }), 0);
    EXPECT_NE(d.msg().find("EXCHANGE_RATE info missing"), std::string::npos) << d.msg();
    // a matrix of two currencies: numbers from deal text are checked before they index it
    CMOENV *envp = cm_cmoenvp(d.cmop);
    void *row0[2] = {nullptr, nullptr}, *row1[2] = {nullptr, nullptr};
    void **rows[2] = {row0, row1};
    void ***saved = envp->cmoenv_forex_table;
    const int saved_n = envp->cmoenv_n_forex;
    envp->cmoenv_forex_table = rows;
    envp->cmoenv_n_forex = 2;
    EXPECT_EQ(cm_eval_exchange_rate(d.cmop, 0, std::vector<double>{0, 1, 0.9}.data(), 3), 0.9);
    for (double bad : {5.0, -1.0}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(d.trapped([&] { cm_eval_exchange_rate(d.cmop, 0, std::vector<double>{bad, 1}.data(), 2); }), 0);
        EXPECT_NE(d.msg().find("EXCHANGE_RATE: bad currency# (" + std::to_string((int)bad) + ")"), std::string::npos)
            << d.msg();
    }
    envp->cmoenv_forex_table = saved;
    envp->cmoenv_n_forex = saved_n;
}

TEST(BlockFunctions, BlocknoAndPaymonthWithoutBlocks)
{
    testsupport::FormulaDeal d("", 0);
    EXPECT_EQ(cm_eval_blockno(d.cmop, 0, std::vector<double>{3.7}.data(), 1), 3.0);
    EXPECT_EQ(cm_eval_is_paymonth(d.cmop, nullptr, 0), 0.0);
    EXPECT_NE(d.trapped([&] { cm_eval_is_paymonth(d.cmop, std::vector<double>{99}.data(), 1); }), 0);
    EXPECT_NE(d.msg().find("99"), std::string::npos) << d.msg();
}

} // namespace
