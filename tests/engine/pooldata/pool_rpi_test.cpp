// The merge of raw pool records into the connection: derived coupons and
// factors, the original-balance rescale, shortfalls, delinquency letters,
// accrual days, the forbearance texts, ARM stages, step-ups and
// components, the deal-kind terms through a double of the
// additional-information call, the hand-over of the stages to the pool
// record and the pro-rated property balances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_ldp.h"
#include "engine/pooldata/pool_rpi.h"
#include "engine/pooldata/poolpipe.h"
#include "engine/runtime/cmo.h"
#include "formula/parseval.h"
#include "support/countdown_alloc.h"
#include "support/tempdir.h"
#include "sys/compdate.h"

namespace {

using Rec = std::vector<std::pair<std::string, std::string>>;

bool is_date(const std::string &k)
{
    return k.find("DATE") != std::string::npos || k == "LASTPAYDT" || k.find("YYYYMMDD") != std::string::npos;
}
bool is_char(const std::string &k) { return k == "DELINQ" || k == "SL_STATUS" || k == "CMXCODE"; }

bool numeric(const std::string &v)
{
    if (v.empty()) return true;
    char *end = nullptr;
    strtod(v.c_str(), &end);
    return end && *end == '\0';
}

// A pool pipe file of the records (fields in order of first appearance):
// a field is FLOAT when a value has a point, INT when all are whole
// numbers, CHAR otherwise.
std::string pool_text(const std::vector<Rec> &recs)
{
    struct F {
        std::string name;
        bool is_char = false, is_float = false;
        size_t len = 1;
        int dec = 0;
    };
    std::vector<F> fs;
    for (const Rec &r : recs)
        for (const auto &kv : r) {
            F *f = nullptr;
            for (F &x : fs)
                if (x.name == kv.first) f = &x;
            if (!f) {
                fs.push_back(F{kv.first});
                f = &fs.back();
            }
            f->len = std::max(f->len, kv.second.size() + 1);
            if (!numeric(kv.second) || kv.second[0] == '\'') f->is_char = true;
            if (const size_t dot = kv.second.find('.'); dot != std::string::npos) {
                f->is_float = true;
                f->dec = std::max(f->dec, (int)(kv.second.size() - dot - 1));
            }
            if (is_char(f->name)) f->len = 1;
            if (is_date(f->name)) f->len = 8;
        }
    size_t w = 5;
    for (const F &f : fs) w = std::max(w, f.name.size());
    std::string s = "! POOLPIPE: test\n=END_WITH_NEWLINE\n=FORMAT\n SNAME" + std::string(w - 5, '_') +
                    " REPTYPE_ LENGTH DECIMALS\n";
    for (const F &f : fs) {
        const bool date = is_date(f.name), chr = is_char(f.name);
        const char *rep = chr || f.is_char ? "CHAR" : date ? "YYYYMMDD" : f.is_float ? "FLOAT" : "INT";
        const int len = chr ? 1 : date ? 8 : (int)f.len;
        char line[256];
        snprintf(line, sizeof line, " %-*s %-8s %6d %8s\n", (int)w, f.name.c_str(), rep, len,
                 f.is_float && !f.is_char ? std::to_string(f.dec).c_str() : "");
        s += line;
    }
    s += "=END\n";
    for (const Rec &r : recs) {
        for (const F &f : fs) {
            std::string c;
            for (const auto &kv : r)
                if (kv.first == f.name) c = kv.second[0] == '\'' ? kv.second.substr(1) : kv.second;
            if (c.size() < f.len) c = f.is_char ? c + std::string(f.len - c.size(), ' ') : std::string(f.len - c.size(), ' ') + c;
            s += c;
        }
        s += "\n";
    }
    return s;
}

// One pool read from a file made of the records; the raw record is the
// pool pipe's.
struct Raw {
    testsupport::TempDir dir;
    POOLPIPE *ppp = nullptr;
    RPI *r = nullptr;
    explicit Raw(const std::vector<Rec> &recs)
    {
        dir.write("p.pp", pool_text(recs));
        ppp = pp_init_poolpipe((dir / "p.pp").c_str(), nullptr, nullptr, nullptr);
        if (!ppp) return;
        char key[32];
        if (pp_read_one_pool(ppp, key, sizeof key, 0) == 0) r = ppp->pp_rpip;
    }
    ~Raw() { pp_free_poolpipe(&ppp); }
};

long abs_month(long yyyymmdd) { return yyyymmdd_calc(yyyymmdd); }

void free_pi_arms(POOL_INFO *pip)
{
    for (PI_ARM *a = pip->pi_armp; a;) {
        PI_ARM *next = a->arm_next;
        for (ARM_ROUNDING *r = (ARM_ROUNDING *)a->arm_rounding_list; r;) {
            ARM_ROUNDING *rn = r->round_next;
            norvasys_free(r, sizeof *r, nullptr, nullptr);
            r = rn;
        }
        if (STEPUP_INFO *s = (STEPUP_INFO *)a->arm_stepupp) {
            norvasys_free(s->stepup_vmonths, 0, nullptr, nullptr);
            norvasys_free(s->stepup_vincr, 0, nullptr, nullptr);
            norvasys_free(s, sizeof *s, nullptr, nullptr);
        }
        if (a->arm_servp) {
            if (a->arm_servp->cmpiserv_expr_netmargin) free_expr_unlink(a->arm_servp->cmpiserv_expr_netmargin);
            norvasys_free(a->arm_servp, sizeof(CMO_PISERV_INFO), nullptr, nullptr);
        }
        norvasys_free(a, sizeof(PI_ARM), nullptr, nullptr);
        a = next;
    }
    pip->pi_armp = nullptr;
}

void free_servp(POOL_INFO *pip)
{
    if (CMO_PISERV_INFO *s = pip->pi_servp) {
        EXPR *slots[] = {&s->cmpiserv_expr_curpmt, &s->cmpiserv_expr_servfee, &s->piserv_expr_grossrate,
                         &s->cmpiserv_expr_capresetper, &s->cmpiserv_expr_netmargin, &s->cmpiserv_expr_caplife,
                         &s->cmpiserv_expr_flrlife};
        for (EXPR *e : slots)
            if (*e) free_expr_unlink(*e);
        norvasys_free(s, sizeof *s, nullptr, nullptr);
        pip->pi_servp = nullptr;
    }
}

// A connection with a pool record, for a requested month.
class PoolRpi : public ::testing::Test {
protected:
    MPL *m = nullptr;
    POOL_INFO pi{};
    void SetUp() override
    {
        m = pool_init_conn(nullptr);
        pool_clean_mpl_all(m);
        set_date(20240315);
        snprintf(pi.pi_pnum, sizeof pi.pi_pnum, "%s", "P1");
        m->mpl_pip = &pi;
        m->mpl_source = 8;
        m->mpl_agency = 11;
        m->mpl_poolid = "P1";
    }
    void TearDown() override
    {
        free_pi_arms(&pi);
        free_servp(&pi);
        pool_fini_conn(&m);
    }
    void set_date(long d)
    {
        m->mpl_date = d;
        m->mpl_month = abs_month(d);
    }
    int merge(const std::vector<Rec> &recs, int ovr = 0)
    {
        Raw raw(recs);
        EXPECT_NE(raw.r, nullptr);
        if (!raw.r) return -1;
        return pool_rpi_to_mpl_maybe_ovr(m, raw.r, ovr);
    }
};

// Coupons: the net coupon from gross and fee, the gross coupon from net
// and fee, a negative fee voided.
TEST_F(PoolRpi, DerivedCoupons)
{
    struct Row {
        const char *what;
        Rec rec;
        double wac, net, serv;
    } rows[] = {
        {"net from gross and fee", {{"CURWAC", "6.50"}, {"CURSERV", "0.25"}}, 6.5, 6.25, 0.25},
        {"gross from net and fee", {{"CURNET", "6.00"}, {"CURSERV", "0.50"}}, 6.5, 6.0, 0.5},
        {"fee from gross and net", {{"CURWAC", "7.00"}, {"CURNET", "6.25"}}, 7.0, 6.25, 0.75},
        // -0.5 is voided; source 8 then nets the connection's fee (0.3).
        {"negative fee voided", {{"CURWAC", "7.00"}, {"CURSERV", "-0.50"}}, 7.0, 6.7, 0.3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        pool_clean_mpl_all(m);
        m->mpl_pip = &pi;
        m->mpl_servfee = 0.3;
        Rec rec = row.rec;
        rec.insert(rec.begin(), {"POOLNUM", "P1"});
        ASSERT_EQ(merge({rec}), 0);
        EXPECT_NEAR(m->mpl_curwac, row.wac, 1e-12);
        EXPECT_NEAR(m->mpl_curnet, row.net, 1e-12);
        EXPECT_NEAR(m->mpl_servfee, row.serv, 1e-12);
    }
}

// Source 4 in March walks March, February, January; 3.5 is stored as 1.0
// and the marker 1e-08 as 1e-20; a missing February stops the walk.
TEST_F(PoolRpi, MonthlyFactors)
{
    m->mpl_source = 4;
    m->mpl_n_factors = 0;
    ASSERT_EQ(merge({{{"POOLNUM", "P1"},
                      {"FACTOR_ANNUAL_1", "0.90000000"},
                      {"FACTOR_ANNUAL_2", "0.00000001"},
                      {"FACTOR_ANNUAL_3", "3.50000000"}}}),
              0);
    EXPECT_EQ(m->mpl_v_factor[0], 1.0);
    EXPECT_EQ(m->mpl_v_factor[1], 1e-20);
    EXPECT_NEAR(m->mpl_v_factor[2], 0.9, 1e-12);
    EXPECT_EQ(m->mpl_n_factors, 3);

    pool_clean_mpl_all(m);
    m->mpl_pip = &pi;
    m->mpl_n_factors = 0;
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"FACTOR_ANNUAL_1", "0.900"}, {"FACTOR_ANNUAL_3", "0.800"}}}), 0);
    EXPECT_NEAR(m->mpl_v_factor[0], 0.8, 1e-12);
    EXPECT_EQ(m->mpl_n_factors, 1);
}

// An override with a new ORIGBAL for a private-label pool rescales the
// factor and the fractions by old / new; the base record does not.
TEST_F(PoolRpi, OrigbalRescaleOfAnOverride)
{
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"ORIGBAL", "1000000.0"}, {"CURBAL", "500000.0"}}}), 0);
    EXPECT_EQ(m->mpl_factor_origbal, 1000000.0);
    EXPECT_NEAR(m->mpl_v_factor[0], 0.5, 1e-12);
    m->mpl_prepay_frac = 0.02;
    m->mpl_loss_frac = 0.01;
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"ORIGBAL", "2000000.0"}}}, 1), 0);
    EXPECT_EQ(m->mpl_factor_origbal, 2000000.0);
    EXPECT_NEAR(m->mpl_v_factor[0], 0.25, 1e-12);
    EXPECT_NEAR(m->mpl_prepay_frac, 0.01, 1e-12);
    EXPECT_NEAR(m->mpl_loss_frac, 0.005, 1e-12);
    // FNMA keeps its factor balance.
    m->mpl_agency = 1;
    m->mpl_factor_origbal = 5.0;
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"ORIGBAL", "300.0"}}}, 1), 0);
    EXPECT_EQ(m->mpl_factor_origbal, 5.0);
    EXPECT_EQ(m->mpl_origbal, 300.0);
}

// Shortfalls: months of net interest with a net coupon, amounts without
// one; a prepayment difference under a cent is exactly 0.
TEST_F(PoolRpi, ShortfallMonthsAndPrepayments)
{
    m->mpl_prev_factor = 0.6;
    // 100,000 x (0.6 - 0.5) = 10,000 paid; 9,999.995 of it scheduled.
    ASSERT_EQ(merge({{{"POOLNUM", "P1"},
                      {"ORIGBAL", "100000.0"},
                      {"CURBAL", "50000.0"},
                      {"CURNET", "6.0"},
                      {"INTSHORT", "100.0"},
                      {"SCHEDAMT", "9999.995"}}}),
              0);
    // (100 / 100,000) / (6 / 1200) = 0.2 months.
    EXPECT_NEAR(m->mpl_intshort_mos, 0.2, 1e-12);
    EXPECT_EQ(m->mpl_prepay_frac, 0.0);
    pool_clean_mpl_all(m);
    m->mpl_pip = &pi;
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"ORIGBAL", "100000.0"}, {"INTSHORT", "100.0"}, {"INTPMT", "5.0"}}}), 0);
    EXPECT_EQ(m->mpl_intshort, 100.0);
    // Paid off on the 16th with no INTSHORT given: the shortfall of the full
    // prepayment, in months, from the previous factor 0.6:
    // 0.6 x (1 - 12 x 15 / 365) = 0.30410958904...
    pool_clean_mpl_all(m);
    m->mpl_pip = &pi;
    m->mpl_prev_factor = 0.6;
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"ORIGBAL", "100000.0"}, {"CURBAL", "0.0"}, {"CURNET", "6.0"},
                      {"PAYOFF_DAY", "16"}}}),
              0);
    EXPECT_NEAR(m->mpl_intshort_mos, 0.6 * (1.0 - 180.0 / 365.0), 1e-12);
    EXPECT_EQ(m->mpl_intshort, 0.0);
}

// The delinquency letters: status by letter, months and factor.
TEST_F(PoolRpi, DelinquencyLetters)
{
    struct Row {
        const char *letter, *mos, *curbal, *netloss;
        int status; // -1: no record
        int months;
        const char *delinq_after;
    } rows[] = {
        {"D", "0", "500.0", "", -1, 0, "D"},
        {"D", "1", "500.0", "", 1, 1, "D"},
        {"D", "2", "500.0", "", 2, 2, "D"},
        {"D", "5", "500.0", "", 3, 5, "D"},
        {"B", "", "500.0", "", 9, 1, "B"},
        {"F", "", "500.0", "", 4, 1, "F"},
        {"M", "4", "500.0", "", 11, 0, "M"},
        {"O", "4", "500.0", "", 10, 0, "O"},
        {"R", "", "500.0", "", 5, 1, "R"},
        {"X", "", "500.0", "", -1, 0, "X"},
        {"F", "", "0.0", "", 6, 1, "F"},
        {"F", "", "0.0", "25.0", 7, 1, "R"},
        {"U", "", "0.0", "", 8, 1, "U"},
        {"D", "", "0.0", "", -1, 0, "D"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.letter) + " mos " + row.mos + " curbal " + row.curbal + " netloss " + row.netloss);
        pool_clean_mpl_all(m);
        m->mpl_pip = &pi;
        Rec rec{{"POOLNUM", "P1"}, {"ORIGBAL", "1000.0"}, {"CURBAL", row.curbal}, {"DELINQ", row.letter}};
        if (*row.mos) rec.push_back({"MOSDELINQ", row.mos});
        if (*row.netloss) rec.push_back({"NETLOSS", row.netloss});
        Raw raw({rec});
        ASSERT_NE(raw.r, nullptr);
        ASSERT_EQ(pool_rpi_to_mpl_maybe_ovr(m, raw.r, 0), 0);
        EXPECT_EQ(std::string(1, raw.r->rpi_delinq), row.delinq_after);
        if (row.status < 0) {
            EXPECT_EQ(m->mpl_delinq, nullptr);
            continue;
        }
        ASSERT_NE(m->mpl_delinq, nullptr);
        EXPECT_EQ(m->mpl_delinq->mpldq_status, row.status);
        EXPECT_EQ(m->mpl_delinq->mpldq_months, row.months);
        if (strcmp(row.curbal, "0.0") != 0) {
            EXPECT_NEAR(m->mpl_delinq->mpldq_balance, 500.0, 1e-9);
        }
    }
}

// Accrual days: 75 over quarterly payments due in 3 months gives 30, 30,
// 15; 90 days on quarterly payments is the regular period (no table).
TEST_F(PoolRpi, AccrualDaysSpread)
{
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"PAYMFREQ", "4"}, {"NMON2NEXTPAY", "3"}, {"NEXTPAY_ACCRUE_NDAYS", "75"}}}),
              0);
    EXPECT_EQ(m->mpl_accrue_ndays[0], 1.0);
    EXPECT_EQ(m->mpl_accrue_ndays[3], 30.0);
    EXPECT_EQ(m->mpl_accrue_ndays[2], 30.0);
    EXPECT_EQ(m->mpl_accrue_ndays[1], 15.0);
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"NEXTPAY_ACCRUE_NDAYS", "90"}}}), 0);
    for (double d : m->mpl_accrue_ndays) EXPECT_EQ(d, 0.0);
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"NMON2NEXTPAY", "0"}, {"NEXTPAY_ACCRUE_NDAYS", "20"}}}), 0);
    EXPECT_EQ(m->mpl_accrue_ndays[1], 20.0);
}

// The forbearance texts: coded, or the merge stops with the message.
TEST_F(PoolRpi, ForbearanceTreatments)
{
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"FORBEARANCE_TREATMENT", "AS_NONPBAL"}, {"FORBEARANCE2_TREATMENT", "AS_LOSS"}}}),
              0);
    EXPECT_EQ(m->mpl_forbearance_treatment, 2);
    EXPECT_EQ(m->mpl_forbearance2_treatment, 1);
    struct Row {
        const char *kw, *msg;
    } rows[] = {
        {"FORBEARANCE_TREATMENT", "ERROR: Invalid value for FORBEARANCE_TREATMENT on pool P1: LATER"},
        {"FORBEARANCE2_TREATMENT", "ERROR: Invalid value for FORBEARANCE2_TREATMENT on pool P1: LATER"},
        {"ADDL_FORBEARANCE_METHOD", "ERROR: Invalid value for ADDL_FORBEARANCE_METHOD on pool P1: LATER"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.kw);
        m->mpl_msg[0] = '\0';
        m->mpl_err = 0;
        EXPECT_EQ(merge({{{"POOLNUM", "P1"}, {row.kw, "LATER"}}}), 1);
        EXPECT_STREQ(m->mpl_msg, row.msg);
        EXPECT_EQ(m->mpl_err, 1);
    }
}

// A record that gives nothing changes nothing; FORCE_OFF holds against a
// later TERM_INFO and the inheritance of source 8.
TEST_F(PoolRpi, EmptyRecordAndInheritance)
{
    m->mpl_source = 9;
    m->mpl_curwac = 7.25;
    m->mpl_origterm = 360;
    snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "XY");
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}}}), 0);
    EXPECT_EQ(m->mpl_curwac, 7.25);
    EXPECT_EQ(m->mpl_origterm, 360);
    EXPECT_STREQ(m->mpl_pooltype, "XY");
    EXPECT_EQ(m->mpl_err, 0);
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"INHERIT_CDH_INFO", "FORCE_OFF"}}}), 0);
    m->mpl_source = 8;
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"INHERIT_CDH_INFO", "TERM_INFO"}}}), 0);
    EXPECT_EQ(m->mpl_inherit_term, 2);
    EXPECT_EQ(m->mpl_inherit_attr, 2);
}

// Owned texts move into the connection (the record's field is cleared);
// formulas are trimmed, and a payment formula beginning "REMOVE" leaves
// the slot empty.
TEST_F(PoolRpi, TextsAndFormulas)
{
    Raw raw(std::vector<Rec>{{{"POOLNUM", "P1"},
              {"POOLNAME", "FIRST POOL"},
              {"CITY", "BOSTON"},
              {"CURSERV_FORMULA", "0.25 + 0.01;;"},
              {"CURPMT_FORMULA", "REMOVED_LATER"}}});
    ASSERT_NE(raw.r, nullptr);
    ASSERT_EQ(pool_rpi_to_mpl_maybe_ovr(m, raw.r, 0), 0);
    ASSERT_NE(m->mpl_poolname, nullptr);
    EXPECT_STREQ(m->mpl_poolname, "FIRST POOL");
    EXPECT_EQ(raw.r->rpi_poolname, nullptr);
    EXPECT_STREQ(m->mpl_city, "BOSTON");
    EXPECT_EQ(raw.r->rpi_city, nullptr);
    ASSERT_NE(pi.pi_servp, nullptr);
    EXPECT_EQ(pi.pi_servp->cmpiserv_expr_curpmt, nullptr);
    ASSERT_NE(pi.pi_servp->cmpiserv_expr_servfee, nullptr);
}

// Balloon extensions (coded amortisation, a missing increase 0) and
// geographic lines replace the connection's lists.
TEST_F(PoolRpi, BalloonExtensionsAndGeography)
{
    m->mpl_balloon = 84;
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"BALLOON_EXT_MONTH", "12"}, {"BALLOON_EXT_AMORT", "NONE"},
                      {"BALLOON_EXT_COUP_INC", "0.50"}, {"GEO_STATE", "NY"}, {"GEO_CURBAL_PCT", "60.0"}},
                     {{"POOLNUM", "P1"}, {"BALLOON_EXT_MONTH", "24"}, {"BALLOON_EXT_AMORT", "ODD"}, {"GEO_STATE", "CA"},
                      {"GEO_CURBAL_PCT", "40.0"}}}),
              0);
    ASSERT_EQ(m->mpl_n_balloon_ext, 2);
    const MPL_BALLOON_EXT *x = m->mpl_balloon_ext;
    EXPECT_EQ(x->mplbx_month, 12);
    EXPECT_EQ(x->mplbx_amort, 2);
    EXPECT_EQ(x->mplbx_coup_inc, 0.5);
    EXPECT_EQ(x->mplbx_next->mplbx_amort, 99);
    EXPECT_EQ(x->mplbx_next->mplbx_coup_inc, 0.0);
    ASSERT_NE(m->mpl_geo, nullptr);
    EXPECT_STREQ(m->mpl_geo->mplgeo_state, "NY");
    EXPECT_EQ(m->mpl_geo->mplgeo_curbal_pct, 60.0);
    ASSERT_NE(m->mpl_geo->mplgeo_next, nullptr);
    EXPECT_STREQ(m->mpl_geo->mplgeo_next->mplgeo_state, "CA");
}

// ARM items: GROSSUSED, the floor from the cap, the first reset from
// FRSTRESETDATE, stages by start month (a new one copies the first and
// owns nothing of it), an unknown index.
TEST_F(PoolRpi, ArmStagesFromItems)
{
    // Issued 2021-09: FRSTRESETDATE 30 months later.
    ASSERT_EQ(merge({{{"POOLNUM", "P1"},
                      {"ARMFLAG", "1"},
                      {"ISSUEDATE", "20210901"},
                      {"INDEXNAME", "LIBOR_1YR"},
                      {"INDEXSUBNAME", "SUBA"},
                      {"RESETPER", "12"},
                      {"RESETCAP", "2.0"},
                      {"MARGIN", "2.5"},
                      {"FRSTRESETDATE", "20240301"}},
                     {{"POOLNUM", "P1"}, {"ARMFLAG", "1"}, {"ARM_STAGE_START_MO", "25"}, {"GROSSUSED", "0"},
                      {"MARGIN", "3.0"}}}),
              0);
    EXPECT_EQ(m->mpl_armkind, 3);
    MPL_ARM *a = m->mpl_armp;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->mplarm_grossused, 1);
    EXPECT_EQ(a->mplarm_resetflr, 2.0);
    EXPECT_EQ(a->mplarm_initresetper, 29);
    EXPECT_EQ(a->mplarm_inteaser, 0); // 2024-03 is not a month after the request
    EXPECT_EQ(a->mplarm_margin, 2.5);
    EXPECT_EQ(m->mpl_index_given, 1);
    ASSERT_NE(a->mplarm_next, nullptr);
    MPL_ARM *b = a->mplarm_next;
    EXPECT_EQ(b->mplarm_stage_mo, 25);
    EXPECT_EQ(b->mplarm_grossused, 0);
    EXPECT_EQ(b->mplarm_margin, 3.0);
    EXPECT_EQ(b->mplarm_resetper, 12); // copied from the first
    ASSERT_NE(b->mplarm_subindex, nullptr);
    EXPECT_STREQ(b->mplarm_subindex, "SUBA");
    EXPECT_NE(b->mplarm_subindex, a->mplarm_subindex);
    EXPECT_EQ(b->mplarm_next, nullptr);

    pool_clean_mpl_all(m);
    m->mpl_pip = &pi;
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"ARMFLAG", "1"}, {"ISSUEDATE", "20210901"}, {"RESETPER", "36"},
                      {"FRSTRESETDATE", "20240301"}}}),
              0);
    EXPECT_EQ(m->mpl_armp->mplarm_initresetper, 0);

    // Stage months missing, 0 and 13: the first stage twice, then a new one.
    pool_clean_mpl_all(m);
    m->mpl_pip = &pi;
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"ARMFLAG", "1"}, {"MARGIN", "1.0"}},
                     {{"POOLNUM", "P1"}, {"ARMFLAG", "1"}, {"ARM_STAGE_START_MO", "0"}, {"LIFECAP", "11.0"}},
                     {{"POOLNUM", "P1"}, {"ARMFLAG", "1"}, {"ARM_STAGE_START_MO", "13"}, {"MARGIN", "2.0"}}}),
              0);
    ASSERT_NE(m->mpl_armp, nullptr);
    ASSERT_NE(m->mpl_armp->mplarm_next, nullptr);
    EXPECT_EQ(m->mpl_armp->mplarm_lifecap, 11.0);
    EXPECT_EQ(m->mpl_armp->mplarm_next->mplarm_stage_mo, 13);
    EXPECT_EQ(m->mpl_armp->mplarm_next->mplarm_lifecap, 11.0);
    EXPECT_EQ(m->mpl_armp->mplarm_next->mplarm_margin, 2.0);

    pool_clean_mpl_all(m);
    m->mpl_pip = &pi;
    EXPECT_EQ(merge({{{"POOLNUM", "P1"}, {"ARMFLAG", "1"}, {"INDEXNAME", "NO_SUCH_INDEX"}}}), 1);
    EXPECT_STREQ(m->mpl_msg, "ERROR: unknown INDEX name NO_SUCH_INDEX");
    EXPECT_EQ(m->mpl_err, 1);
}

// A next stage from the NEXTSTAGE keywords: reset period from the payment
// frequency, a margin formula the stage owns until the hand-over.
TEST_F(PoolRpi, NextStage)
{
    ASSERT_EQ(merge({{{"POOLNUM", "P1"},
                      {"ARMFLAG", "1"},
                      {"MARGIN", "2.0"},
                      {"NEXTSTAGE_STARTDATE", "20250401"},
                      {"NEXTSTAGE_PAYMFREQ", "2"},
                      {"NEXTSTAGE_MARGIN", "3.25"},
                      {"NEXTSTAGE_MARGIN_FORMULA", "MARGIN + 1;;  "}}}),
              0);
    MPL_ARM *n = m->mpl_armp->mplarm_next;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->mplarm_resetper, 6);
    EXPECT_EQ(n->mplarm_margin, 3.25);
    EXPECT_EQ(n->mplarm_stage_start, abs_month(20250401));
    EXPECT_EQ(m->mpl_nextstage_paymfreq, 2);
    ASSERT_NE(n->mplarm_margin_formula, nullptr);
    pool_mplarm_to_piarm(m, &pi);
    ASSERT_NE(pi.pi_armp, nullptr);
    ASSERT_NE(pi.pi_armp->arm_next, nullptr);
    EXPECT_EQ(pi.pi_armp->arm_next->arm_start_month, abs_month(20250401) - m->mpl_issue_mo);
    ASSERT_NE(pi.pi_armp->arm_next->arm_servp, nullptr);
    EXPECT_NE(pi.pi_armp->arm_next->arm_servp->cmpiserv_expr_netmargin, nullptr);
    EXPECT_EQ(n->mplarm_margin_formula, nullptr);
}

// A step-up schedule of two steps, wac 5.0 and 6.0, on a 4.0 pool: coupon
// steps 1.0 and 1.0, the last date 20990101; the stage list is one stage.
TEST_F(PoolRpi, StepUpSchedule)
{
    ASSERT_EQ(merge({{{"POOLNUM", "P1"},
                      {"ARMFLAG", "1"},
                      {"CURWAC", "4.0"},
                      {"CURNET", "3.5"},
                      {"STEPUP_RATE_TERM", "12"},
                      {"STEPUP_RATE_WAC_VALUE", "5.0"},
                      {"STEPUP_RATE_VALUE", "4.5"}},
                     {{"POOLNUM", "P1"},
                      {"ARMFLAG", "1"},
                      {"STEPUP_RATE_TERM", "24"},
                      {"STEPUP_RATE_WAC_VALUE", "6.0"},
                      {"STEPUP_RATE_VALUE", "5.25"}}}),
              0);
    ASSERT_NE(m->mpl_armp, nullptr);
    EXPECT_EQ(m->mpl_armp->mplarm_next, nullptr);
    EXPECT_EQ(m->mpl_armp->mplarm_index, -1);
    const MPL_STEPUP *s = m->mpl_armp->mplarm_stepup;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->mplstep_n, 2);
    EXPECT_EQ(s->mplstep_month[0], 12);
    EXPECT_EQ(s->mplstep_month[1], 24);
    EXPECT_DOUBLE_EQ(s->mplstep_wac_step[0], 1.0);
    EXPECT_DOUBLE_EQ(s->mplstep_wac_step[1], 1.0);
    EXPECT_DOUBLE_EQ(s->mplstep_spread[0], 0.5);
    EXPECT_DOUBLE_EQ(s->mplstep_spread[1], 0.5);
    EXPECT_DOUBLE_EQ(s->mplstep_spread[2], 0.75);
    EXPECT_EQ(s->mplstep_date[2], 20990101);
    pool_mplarm_to_piarm(m, &pi);
    const STEPUP_INFO *u = (const STEPUP_INFO *)pi.pi_armp->arm_stepupp;
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->stepup_nsteps, 2);
    EXPECT_EQ(u->stepup_vmonths[1], 24);
    EXPECT_DOUBLE_EQ(u->stepup_vincr[1], 1.0);
}

// Components: the share from the balance, and at factor 0 (no balance)
// the given percentage instead of a division by zero.
TEST_F(PoolRpi, ComponentShares)
{
    ASSERT_EQ(merge({{{"POOLNUM", "P1"},
                      {"ARMFLAG", "1"},
                      {"ORIGBAL", "1000000.0"},
                      {"CURBAL", "500000.0"},
                      {"CURSERV", "0.25"},
                      {"COMPNUM", "C1"},
                      {"COMPCURBAL", "250000.0"},
                      {"COMPCOUPON", "5.0"}},
                     {{"POOLNUM", "P1"}, {"ARMFLAG", "1"}, {"COMPNUM", "C2"}, {"COMPPCT", "50.0"},
                      {"COMPCOUPON", "5.5"}, {"COMPWAC", "6.0"}}}),
              0);
    const MPL_ARM *a = m->mpl_armp;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->mplarm_next, nullptr);
    EXPECT_DOUBLE_EQ(a->mplarm_comp_pct, 50.0); // 250,000 / (1,000,000 x 0.5)
    EXPECT_EQ(a->mplarm_comp_serv, 0.25);
    EXPECT_EQ(a->mplarm_next->mplarm_comp_pct, 50.0);
    EXPECT_DOUBLE_EQ(a->mplarm_next->mplarm_comp_serv, 0.5);

    pool_clean_mpl_all(m);
    m->mpl_pip = &pi;
    ASSERT_EQ(merge({{{"POOLNUM", "P1"},
                      {"ARMFLAG", "1"},
                      {"ORIGBAL", "1000000.0"},
                      {"CURBAL", "0.0"},
                      {"COMPNUM", "C1"},
                      {"COMPCURBAL", "250000.0"},
                      {"COMPPCT", "40.0"}}}),
              0);
    ASSERT_NE(m->mpl_armp, nullptr);
    EXPECT_EQ(m->mpl_armp->mplarm_comp_pct, 40.0);
    EXPECT_TRUE(std::isfinite(m->mpl_armp->mplarm_comp_pct));
}

// The FNMA plan decoder runs on the stage of FNMARM_SUBTYPE.
TEST_F(PoolRpi, FnmaPlanSubtype)
{
    m->mpl_agency = 1;
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"ARMFLAG", "1"}, {"LIFECAP", "11.0"}, {"FNMARM_SUBTYPE", "'1"}}}), 0);
    EXPECT_STREQ(m->mpl_fnmarm_subtype, "1");
    ASSERT_NE(m->mpl_armp, nullptr);
    EXPECT_EQ(m->mpl_armp->mplarm_index, pool_index_name2no(m, "COFI_11")); // plan 1: the 11th district
    EXPECT_EQ(m->mpl_armp->mplarm_lifecap, 11.0); // the item's own terms follow the plan's
}

// The hand-over to the pool record: gross terms netted (not the unset
// margin), FNMA's original rate kept, a small negative-amortisation limit
// dropped, two rounding entries, the floor from the cap.
TEST_F(PoolRpi, StagesToPoolRecord)
{
    MPL_ARM *a = pool_mpl_armp(m);
    m->mpl_servfee = 0.5;
    a->mplarm_grossused = 1;
    a->mplarm_lifecap = 12.0;
    a->mplarm_nextwac = 6.0;
    a->mplarm_resetcap = 1.0;
    a->mplarm_negam = 1;
    a->mplarm_maxnegam = 50;
    a->mplarm_round_wac_unit = 0.125;
    a->mplarm_round_wac_method = 3;
    a->mplarm_round_index_unit = 0.01;
    a->mplarm_round_index_method = 1;
    a->mplarm_comp_pct = 40;
    MPL_ARM *b = (MPL_ARM *)norvasys_sizemalloc_exact(sizeof(MPL_ARM), nullptr, nullptr);
    a->mplarm_next = b;
    b->mplarm_origrate = 5.0;
    b->mplarm_margin = 2.0;
    b->mplarm_resetflr = 0.5;
    b->mplarm_round_wac_unit = 0.25;
    pool_mplarm_to_piarm(m, &pi);
    const PI_ARM *p = pi.pi_armp;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->arm_margin, 8888888.0);
    EXPECT_EQ(p->arm_life_cap, 11.5);
    EXPECT_EQ(p->arm_nextrate, 5.5);
    EXPECT_EQ(p->arm_max_negam, 0.0);
    EXPECT_EQ(p->arm_reset_floor, 1.0);
    EXPECT_EQ(p->arm_subpool[0], 0.4);
    EXPECT_EQ(p->arm_minpmt_pct, 100.0);
    int kinds = 0;
    for (const ARM_ROUNDING *r = (const ARM_ROUNDING *)p->arm_rounding_list; r; r = r->round_next)
        kinds += r->round_target;
    EXPECT_EQ(kinds, 4); // 3 coupon + 1 index
    const PI_ARM *q = p->arm_next;
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->arm_origrate, 5.5); // net terms: the fee added
    EXPECT_EQ(q->arm_margin, 2.0);
    EXPECT_EQ(q->arm_reset_floor, 0.5);
    ASSERT_NE(q->arm_rounding_list, nullptr);
    EXPECT_NE(q->arm_rounding_list, p->arm_rounding_list); // each stage its own
    // Again over the same chain: entries updated in place, none added.
    a->mplarm_round_wac_unit = 0.5;
    pool_mplarm_to_piarm(m, &pi);
    const ARM_ROUNDING *r0 = (const ARM_ROUNDING *)pi.pi_armp->arm_rounding_list;
    EXPECT_EQ(r0->round_to, 0.5);
    ASSERT_NE(r0->round_next, nullptr);
    EXPECT_EQ(r0->round_next->round_next, nullptr);
    free_pi_arms(&pi);
    // FNMA: the original rate of net terms is kept.
    pi.pi_agency = 1;
    pool_mplarm_to_piarm(m, &pi);
    EXPECT_EQ(pi.pi_armp->arm_next->arm_origrate, 5.0);
}

// GNMA construction pools lose their terms, project pools the prefunding.
TEST_F(PoolRpi, GnmaConstructionAndProjectPools)
{
    m->mpl_agency = 0;
    snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "CL");
    m->mpl_curwac = 7;
    m->mpl_curwala = 12;
    m->mpl_issue_mo = 100;
    pool_adjust_gnma_const_proj(m);
    EXPECT_EQ(m->mpl_curwac, 0);
    EXPECT_EQ(m->mpl_issue_mo, 0);
    EXPECT_EQ(m->mpl_curwala, 999);
    EXPECT_EQ(m->mpl_wala, 999);
    snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "PN");
    m->mpl_prefund_type = 4;
    m->mpl_curwac = 7;
    pool_adjust_gnma_const_proj(m);
    EXPECT_EQ(m->mpl_prefund_type, 0);
    EXPECT_EQ(m->mpl_curwac, 7);
}

// ---- Deal-kind terms through a double of the additional-information call ----

struct Double {
    PI_STL stl{};
    int fail_code = 0;
    std::vector<std::pair<std::string, double>> fracs;
    std::vector<int> codes;
    PI_ARREARAGE arrear{};
    PI_RML rml{}, rml_init{};
    char *err_text = nullptr; // left in the block by call 96
};
Double *g_double = nullptr; // the double of the test running

int addl_double(void *qelmp, int code, int no)
{
    QELM_ADDL_INFO *b = static_cast<QELM *>(qelmp)->qelm_addl_infop;
    g_double->codes.push_back(code * 10000 + no);
    if (code == g_double->fail_code) return 1;
    if (code == 71) b->retval_ptr = &g_double->stl;
    if (code == 96) {
        g_double->fracs.push_back({b->inpval_str, b->inpval_dbl});
        b->retval_errmsg = g_double->err_text;
    }
    if (code == 40) g_double->arrear = *static_cast<PI_ARREARAGE *>(b->inpval_ptr);
    if (code == 151) b->retval_ptr = no == 1511 ? &g_double->rml_init : &g_double->rml;
    return 0;
}

class PoolRpiDeal : public PoolRpi {
protected:
    Double dbl;
    CMO *cmop = nullptr;
    QELM *qelmp = nullptr;
    void SetUp() override
    {
        PoolRpi::SetUp();
        g_double = &dbl;
        cmop = (CMO *)calloc(1, sizeof(CMO));
        qelmp = (QELM *)calloc(1, sizeof(QELM));
        qelmp->qelm_cmop = cmop;
        qelmp->qelm_date = 20240115;
        cmop->cmo_deal_type = 2;
        m->mpl_source = 9; // no inheritance of the deal's collateral terms
        m->mpl_qelmp = qelmp;
        m->mpl_addl_info_fcn = addl_double;
    }
    void TearDown() override
    {
        if (dbl.stl.pistl_descr) norvasys_free(dbl.stl.pistl_descr, 0, nullptr, nullptr);
        if (qelmp->qelm_addl_infop) norvasys_free(qelmp->qelm_addl_infop, sizeof(QELM_ADDL_INFO), nullptr, nullptr);
        free(qelmp);
        free(cmop);
        g_double = nullptr;
        PoolRpi::TearDown();
    }
};

// Borrower benefits: two pairs make two calls with 0.5 and 0.25; a
// percentage without a program stops the merge after the first call.
TEST_F(PoolRpiDeal, StudentLoanBorrowerBenefits)
{
    cmop->cmo_deal_kind = 7;
    qelmp->qelm_addl_infop = (QELM_ADDL_INFO *)norvasys_sizemalloc_exact(sizeof(QELM_ADDL_INFO), nullptr, nullptr);
    ASSERT_EQ(merge({{{"POOLNUM", "P1"},
                      {"SL_BORR_BENEFITS", "50~A~25~B"},
                      {"SL_DESCR", "STAFF"},
                      {"SL_STATUS", "G"},
                      {"SL_RATECAP_INTERIM", "0"},
                      {"SL_RATECAP_REPAY", "8.25"},
                      {"SL_NMON_SINCE_REPAY", "14"},
                      {"SL_ISP", "0"}}}),
              0);
    ASSERT_EQ(dbl.fracs.size(), 2u);
    EXPECT_EQ(dbl.fracs[0].first, "A");
    EXPECT_EQ(dbl.fracs[0].second, 0.5);
    EXPECT_EQ(dbl.fracs[1].first, "B");
    EXPECT_EQ(dbl.fracs[1].second, 0.25);
    EXPECT_STREQ(dbl.stl.pistl_descr, "STAFF");
    EXPECT_EQ(dbl.stl.pistl_status, 1);
    EXPECT_EQ(dbl.stl.pistl_ratecap[0], 99999.0);
    EXPECT_EQ(dbl.stl.pistl_ratecap[4], 8.25);
    EXPECT_EQ(dbl.stl.pistl_nmon_to_repay, -14);
    EXPECT_EQ(dbl.stl.pistl_int_defer[0], 1);
    EXPECT_EQ(dbl.stl.pistl_int_defer[3], 1);

    dbl.fracs.clear();
    EXPECT_EQ(merge({{{"POOLNUM", "P1"}, {"SL_BORR_BENEFITS", "50~A~25"}}}), 1);
    EXPECT_EQ(dbl.fracs.size(), 1u);
    EXPECT_STREQ(m->mpl_msg, "ERROR: Pool P1 has bad SL_BORR_BENEFITS string, percentage with no name");

    m->mpl_msg[0] = '\0';
    dbl.fracs.clear();
    const std::string long_name(80, 'N');
    EXPECT_EQ(merge({{{"POOLNUM", "P1"}, {"SL_BORR_BENEFITS", "50~" + long_name}}}), 1);
    EXPECT_TRUE(dbl.fracs.empty()); // a name that does not fit is refused, not cut
    EXPECT_STREQ(m->mpl_msg, "ERROR: Pool P1 has bad SL_BORR_BENEFITS string, item too long");

    m->mpl_msg[0] = '\0';
    dbl.fail_code = 71;
    EXPECT_EQ(merge({{{"POOLNUM", "P1"}}}), 1);
    EXPECT_STREQ(m->mpl_msg, "ERROR: Could not allocate STUDENT LOAN structure for pool P1");
}

// Whole business: leases in lease-number order, term defaults.
TEST_F(PoolRpiDeal, WholeBusinessLeasesAndTerms)
{
    cmop->cmo_deal_kind = 16;
    m->mpl_curwam = 100;
    m->mpl_origterm = 120;
    m->mpl_curwala = 999;
    m->mpl_issue_mo = 0;
    m->mpl_mature_mo = 0;
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"WB_INCOME_NAME", "RENT"}, {"WB_INCOME_LEASE_NUM", "3"}},
                     {{"POOLNUM", "P1"}, {"WB_INCOME_NAME", "RENT"}, {"WB_INCOME_LEASE_NUM", "1"}},
                     {{"POOLNUM", "P1"}, {"WB_INCOME_NAME", "RENT"}, {"WB_INCOME_LEASE_NUM", "2"}}}),
              0);
    ASSERT_NE(m->mpl_wb_income, nullptr);
    std::vector<int> nums;
    for (const MPL_WB_LEASE *l = m->mpl_wb_income->mplwbi_leases; l; l = l->mplwbl_next) nums.push_back(l->mplwbl_num);
    EXPECT_EQ(nums, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(m->mpl_mature_mo, m->mpl_month + 100);
    EXPECT_EQ(m->mpl_curwala, 20);
    EXPECT_EQ(m->mpl_issue_mo, m->mpl_month - 20);
}

// Arrearage read two months after the handle's date (January, read in
// March): horizon 480 - 3 = 477; one month after gives 478.
TEST_F(PoolRpiDeal, ArrearageHorizon)
{
    cmop->cmo_deal_kind = 1;
    m->mpl_curpmt = 900;
    set_date(20240215);
    ASSERT_EQ(merge({{{"POOLNUM", "P1"}, {"ARREARAGE_BAL", "1200.0"}, {"ARREARAGE_PMT", "100.0"}}}), 0);
    EXPECT_EQ(dbl.arrear.arrear_remterm, 478);
    EXPECT_EQ(dbl.arrear.arrear_curbal, 1200.0);
    EXPECT_EQ(dbl.arrear.arrear_orig_pi, 900.0);
    ASSERT_NE(qelmp->qelm_addl_infop, nullptr); // made when missing
}

// Reverse mortgages: the type by name, the terms copied, and with an
// initial period its record preset to 8888888.0 and then given values.
TEST_F(PoolRpiDeal, ReverseMortgageTerms)
{
    cmop->cmo_deal_kind = 28;
    qelmp->qelm_addl_infop = (QELM_ADDL_INFO *)norvasys_sizemalloc_exact(sizeof(QELM_ADDL_INFO), nullptr, nullptr);
    ASSERT_EQ(merge({{{"POOLNUM", "P1"},
                      {"RM_TYPE", "HECM"},
                      {"RM_MIP_RATE", "1.25"},
                      {"RM_INIT_PER_LEN", "12"},
                      {"RM_INIT_SCHED_PMT", "500.0"}}}),
              0);
    EXPECT_EQ(dbl.codes, (std::vector<int>{1511511, 1510001, 1511511}));
    EXPECT_EQ(dbl.rml.rml_type, 1);
    EXPECT_EQ(dbl.rml.rml_mi_rate, 1.25);
    EXPECT_EQ(dbl.rml.rml_init_per_len, 12);
    EXPECT_EQ(dbl.rml_init.rml_sched_pmt, 500.0);
    EXPECT_EQ(dbl.rml_init.rml_avail_loc, 8888888.0);
}

// A setter that refuses the fraction, or leaves an error text in the block,
// stops the merge with its message.
TEST_F(PoolRpiDeal, BenefitSetterFailures)
{
    cmop->cmo_deal_kind = 7;
    qelmp->qelm_addl_infop = (QELM_ADDL_INFO *)norvasys_sizemalloc_exact(sizeof(QELM_ADDL_INFO), nullptr, nullptr);
    dbl.fail_code = 96;
    EXPECT_EQ(merge({{{"POOLNUM", "P1"}, {"SL_BORR_BENEFITS", "10~A"}}}), 1);
    EXPECT_STREQ(m->mpl_msg, "ERROR: Could not SET_PI_STL_BP_ELIGIBILITY_FRAC for Pool P1");

    m->mpl_msg[0] = '\0';
    dbl.fail_code = 0;
    char text[] = "no such program";
    dbl.err_text = text;
    EXPECT_EQ(merge({{{"POOLNUM", "P1"}, {"SL_BORR_BENEFITS", "10~A~20~B"}}}), 1);
    EXPECT_EQ(dbl.fracs.size(), 1u);
    EXPECT_STREQ(m->mpl_msg, "ERROR: no such program for Pool P1");
}

// ---- Properties ----

// A loan of 1,000,000: one property updated to 400,000, two not (old
// 300,000 and 100,000): r = 600,000 / 400,000 = 1.5, giving 450,000 and
// 150,000 with a warning each; one property missing from the file.
TEST_F(PoolRpi, PropertyBalancesProRated)
{
    testsupport::TempDir dir;
    dir.write("props.pp", pool_text({{{"POOLNUM", "PROPA"}, {"CURBAL", "400000.00"}, {"POOLTYPE", "MF"}},
                                     {{"POOLNUM", "PROPB"}, {"CURBAL", ""}},
                                     {{"POOLNUM", "PROPC"}, {"CURBAL", ""}}}));
    POOLPIPE *ppp = pp_init_poolpipe((dir / "props.pp").c_str(), nullptr, nullptr, nullptr);
    ASSERT_NE(ppp, nullptr);
    LOANATTR la{};
    pi.pi_loanattrp = &la;
    const char *names[] = {"PROPA", "PROPB", "PROPC", "PROPD"};
    const double bals[] = {350000, 300000, 100000, 0};
    CMO_PROPERTY props[4]{};
    for (int i = 0; i < 4; i++) {
        props[i].prop_name = (char *)names[i];
        props[i].prop_curbal = bals[i];
        if (i) props[i - 1].prop_nextp = &props[i];
    }
    la.loanattr_properties = &props[0];
    m->mpl_factor_origbal = 2000000;
    m->mpl_v_factor[0] = 0.5;
    m->mpl_access_flag = 1;
    m->mpl_msg[0] = '\0';
    pool_update_possible_property_info(m, nullptr, ppp, 0);
    EXPECT_EQ(props[0].prop_curbal, 400000.0);
    EXPECT_STREQ(props[0].prop_type, "MF");
    EXPECT_EQ(props[1].prop_curbal, 450000.0);
    EXPECT_EQ(props[2].prop_curbal, 150000.0);
    EXPECT_EQ(props[3].prop_curbal, 0.0);
    EXPECT_EQ(std::string(m->mpl_msg),
              std::string("WARNING: property (PROPD) for loan (P1) not found in poolpipe file (") + (dir / "props.pp") +
                  ")\n"
                  "WARNING: property (PROPB) CURBAL has no updates, prorata value $450000.00 calculated\n"
                  "WARNING: property (PROPC) CURBAL has no updates, prorata value $150000.00 calculated\n");
    EXPECT_STREQ(m->mpl_poolid, "P1");
    EXPECT_EQ(ppp->pp_dealname, nullptr);
    pp_free_poolpipe(&ppp);
    pi.pi_loanattrp = nullptr;
}

// Pro-rated values of 333.333...: each 333.33, the remainder to the first
// of the largest; an override neither negates nor pro-rates.
TEST_F(PoolRpi, PropertyRoundingRemainder)
{
    testsupport::TempDir dir;
    dir.write("props.pp", pool_text({{{"POOLNUM", "Z"}, {"CURBAL", "1.00"}}}));
    POOLPIPE *ppp = pp_init_poolpipe((dir / "props.pp").c_str(), nullptr, nullptr, nullptr);
    ASSERT_NE(ppp, nullptr);
    LOANATTR la{};
    pi.pi_loanattrp = &la;
    const char *names[] = {"A", "B", "C"};
    CMO_PROPERTY props[3]{};
    for (int i = 0; i < 3; i++) {
        props[i].prop_name = (char *)names[i];
        props[i].prop_curbal = 1.0;
        if (i) props[i - 1].prop_nextp = &props[i];
    }
    la.loanattr_properties = &props[0];
    m->mpl_factor_origbal = 1000;
    m->mpl_v_factor[0] = 1.0;
    m->mpl_access_flag = 1;
    pool_update_possible_property_info(m, nullptr, ppp, 0);
    EXPECT_NEAR(props[0].prop_curbal, 333.34, 1e-9);
    EXPECT_NEAR(props[1].prop_curbal, 333.33, 1e-9);
    EXPECT_NEAR(props[2].prop_curbal, 333.33, 1e-9);
    m->mpl_msg[0] = '\0';
    pool_update_possible_property_info(m, nullptr, ppp, 1);
    EXPECT_NEAR(props[2].prop_curbal, 333.33, 1e-9);
    EXPECT_STREQ(m->mpl_msg, "");
    pp_free_poolpipe(&ppp);
    pi.pi_loanattrp = nullptr;
}

// Under the countdown allocator: a merge with ARM stages, a next stage with
// its formula, step-ups and income items, the hand-over and the release
// leave nothing outstanding.
TEST_F(PoolRpiDeal, NothingLeaksOverAFullMerge)
{
    pool_fini_conn(&m);
    testsupport::CountdownAlloc alloc;
    {
        m = pool_init_conn(nullptr);
        pool_clean_mpl_all(m);
        set_date(20240315);
        m->mpl_pip = &pi;
        m->mpl_source = 9;
        m->mpl_agency = 11;
        m->mpl_poolid = "P1";
        m->mpl_qelmp = qelmp;
        m->mpl_addl_info_fcn = addl_double;
        cmop->cmo_deal_kind = 16;
        ASSERT_EQ(merge({{{"POOLNUM", "P1"},
                          {"POOLNAME", "NAMED"},
                          {"ARMFLAG", "1"},
                          {"INDEXSUBNAME", "S1"},
                          {"MARGIN_FORMULA", "INDEX + 2;"},
                          {"NEXTSTAGE_RESETDATE", "20250101"},
                          {"NEXTSTAGE_MARGIN_FORMULA", "INDEX + 3"},
                          {"WB_INCOME_NAME", "RENT"},
                          {"WB_INCOME_FORMULA", "100"},
                          {"WB_INCOME_LEASE_NUM", "2"},
                          {"WB_EXPENSE_NAME", "TAX"},
                          {"WB_EXPENSE_FORMULA", "10"}},
                         {{"POOLNUM", "P1"}, {"ARMFLAG", "1"}, {"ARM_STAGE_START_MO", "13"}, {"WB_INCOME_NAME", "RENT"},
                          {"WB_INCOME_LEASE_NUM", "1"}, {"GEO_STATE", "NY"}}}),
                  0);
        pool_mplarm_to_piarm(m, &pi);
        ASSERT_EQ(merge({{{"POOLNUM", "P1"},
                          {"ARMFLAG", "1"},
                          {"CURWAC", "4.0"},
                          {"STEPUP_RATE_TERM", "12"},
                          {"STEPUP_RATE_WAC_VALUE", "5.0"}}}),
                  0);
        pool_mplarm_to_piarm(m, &pi);
        free_pi_arms(&pi);
        free_servp(&pi);
        pool_fini_conn(&m);
        if (qelmp->qelm_addl_infop) {
            norvasys_free(qelmp->qelm_addl_infop, sizeof(QELM_ADDL_INFO), nullptr, nullptr);
            qelmp->qelm_addl_infop = nullptr;
        }
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

} // namespace

// CURSERV_INCL_MASTER and CURSERV_INCL_TRUSTEE: a CURSERV that includes the
// deal's fees is cut by them, read from the deal's own MASTER_SERVICE_FEE and
// TRUSTEE_FEE records: the deal-wide entry when its fee is not 0, else the
// entry of the pool's group; a missing trustee entry counts as 0. The deal
// is opened from its file and the pool record is the deal's own. Worked by
// hand from CURWAC 6.375 and CURSERV 0.80: fee = 0.80 - the fees taken out,
// net = 6.375 - fee.
TEST(PoolRpiFees, CurservLessTheDealsFees)
{
    struct Row {
        const char *what;
        const char *fee_records; // lines of the deal file before the collateral
        int pool_group;
        const char *incl_master, *incl_trustee;
        double serv;
    } rows[] = {
        {"deal-wide master and trustee", "!MASTER_SERVICE_FEE 0.25\n!TRUSTEE_FEE 0.0125\n", 1, "1", "1", 0.5375},
        {"master only asked for", "!MASTER_SERVICE_FEE 0.25\n!TRUSTEE_FEE 0.0125\n", 1, "1", "0", 0.55},
        {"trustee only asked for", "!MASTER_SERVICE_FEE 0.25\n!TRUSTEE_FEE 0.0125\n", 1, "0", "1", 0.7875},
        {"deal-wide master 0: the group's", "!MASTER_SERVICE_FEE 0\n!MASTER_SERVICE_FEE GROUP 1 0.20\n", 1, "1", "1", 0.60},
        {"another group's fee does not apply", "!MASTER_SERVICE_FEE GROUP 1 0.20\n", 2, "1", "1", 0.80},
        {"no fee records", "", 1, "1", "1", 0.80},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::TempDir dir;
        const std::string cdi = std::string("! FEES1.CDI\nFULL_DEALNAME: TEST DEAL OF POOL FEES\n"
                                            "! ISSUE DATE: 20200101\n! SETTLEMENT DATE: 20200130\n!\n"
                                            "! Tranche \"A\" SEQ\n"
                                            "   Block  $ 3000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n"
                                            "!\n! CMO Block Payment Rules\n!----------\npay : PRINCIPAL SEQUENTIAL ( \"A\" )\n!\n") +
                                row.fee_records +
                                "!----------------------\n! Collateral\n!\n"
                                "!           Factor         ---Delay---\n"
                                "!  Type      Date          P/Y      BV    Use BV for 0%PSA\n"
                                "   FNMA    20200101        24       24  FALSE\n!\n! Pool # Type\n"
                                "M POOL1 FNMA 00 5.500 1.0 3000000 0.5 0.5 360 360 360 GROUP " +
                                std::to_string(row.pool_group) + "\n" +
                                "M POOLX FNMA 00 5.500 1.0 1000000 0.5 0.5 360 360 360 GROUP 1\n";
        dir.write("fees1.cdi", cdi);
        qelm_init();
        QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_TYPICAL);
        ASSERT_NE(misc, nullptr);
        misc->qelmmisc_use_hist = 0;
        QELM *h = qelm_deal(misc, dir.path().c_str(), "FEES1", 1, 20200130, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << (misc->qelmmisc_errmsg[0] ? misc->qelmmisc_errmsg[0] : "");
        POOL_INFO *pip = h->qelm_cmop->cmo_mpip;
        ASSERT_NE(pip, nullptr);
        EXPECT_EQ(pip->pi_groupno, row.pool_group);
        MPL *m = pool_init_conn(nullptr);
        pool_clean_mpl_all(m);
        m->mpl_date = 20240315;
        m->mpl_month = abs_month(20240315);
        m->mpl_source = 9; // no inheritance of the deal's collateral terms
        m->mpl_agency = 11;
        m->mpl_poolid = "POOL1";
        m->mpl_qelmp = h;
        m->mpl_pip = pip;
        {
            const Rec rec = {{"POOLNUM", "POOL1"}, {"CURWAC", "6.375"}, {"CURSERV", "0.80"},
                             {"CURSERV_INCL_MASTER", row.incl_master}, {"CURSERV_INCL_TRUSTEE", row.incl_trustee}};
            Raw raw(std::vector<Rec>{rec});
            ASSERT_NE(raw.r, nullptr);
            EXPECT_EQ(pool_rpi_to_mpl_maybe_ovr(m, raw.r, 0), 0);
        }
        EXPECT_NEAR(m->mpl_servfee, row.serv, 1e-12);
        EXPECT_NEAR(m->mpl_curnet, 6.375 - row.serv, 1e-12);
        m->mpl_pip = nullptr;
        m->mpl_qelmp = nullptr;
        pool_fini_conn(&m);
        qelm_free(&h);
        void *block = misc;
        qelm_free_struct(nullptr, 0, &block);
        qelm_finalize();
    }
}
