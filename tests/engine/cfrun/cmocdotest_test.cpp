// CDO quality tests: the diversity score, the rating and recovery averages
// and the evaluation into the groups' test slots, on the four-asset deal of
// tests/data/cdo/ (assets.txt; tables MODIVSC, RATINGS and SPRECRAT). The
// expected figures are those tests/data/cdo/expected_figures.py prints
// (with --account 40 for the principal account); none comes from the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cfrun/cmocdotest.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "formula/parseval.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/formula_deal.h"

namespace {

const std::string kDir = TEST_DATA_DIR "/cdo/";

// One asset line of assets.txt.
struct Asset {
    std::string id;
    double origbal, factor, industry;
    std::string industry_name, issuer, moody, fitch, priority;
};

std::vector<Asset> read_assets()
{
    std::ifstream in(kDir + "assets.txt");
    std::vector<Asset> v;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string s; std::getline(ss, s, '|');) f.push_back(s == "-" ? "" : s);
        v.push_back({f[0], std::atof(f[1].c_str()), std::atof(f[2].c_str()), std::atof(f[3].c_str()), f[4], f[5], f[6],
                     f[7], f[8]});
    }
    return v;
}

// The deal: groups 0 (every asset), 1 and 2 (ground groups, empty), the
// assets of assets.txt in group 0, its tables in dir.
struct CdoDeal {
    explicit CdoDeal(int level, const std::string &dir = kDir, std::vector<Asset> assets = read_assets())
        : deal("", level)
    {
        cmop = deal.cmop;
        cmop->cmo_cdi_dir = norvasys_cpymalloc(dir.c_str(), &cmop->cmo_sys, nullptr);
        for (int i = 0; i < 3; i++) {
            g[i].group_no = i;
            g[i].group_is_ground = i > 0 ? 1 : 0;
            vg[i] = &g[i];
        }
        cmop->cmo_vgroupp = vg;
        cmop->cmo_max_groupno = 2;
        POOL_INFO **tailp = &cmop->cmo_mpip;
        for (const Asset &a : assets) {
            auto *pip = static_cast<POOL_INFO *>(norvasys_sizemalloc_exact(sizeof(POOL_INFO), &cmop->cmo_sys, nullptr));
            *tailp = pip;
            tailp = &pip->pi_nextp;
            snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%s", a.id.c_str());
            pip->pi_category = PI_CATEGORY_LOAN;
            pip->pi_origbal = a.origbal;
            pip->pi_factors[0] = a.factor;
            if (a.industry != 0) set(pip, "INDUSTRY_MOODY", a.industry, a.industry_name);
            set(pip, "ISSUER_CODE", 0, a.issuer);
            set(pip, "ADJ_RATING_MOODY", 0, a.moody);
            set(pip, "RATING_FITCH", 0, a.fitch);
            set(pip, "PRIORITY", 0, a.priority);
        }
    }
    ~CdoDeal()
    {
        for (GROUP &gr : g) cm_free_group_cdotests(cmop, &gr);
        cmop->cmo_vgroupp = nullptr;
        cmop->cmo_max_groupno = 0;
    }

    // A loan-data value; an empty text with no number is no value.
    void set(POOL_INFO *pip, const char *name, double number, const std::string &text)
    {
        if (number == 0 && text.empty()) return;
        LOANDATA *ldp = cmo_addto_pi_loandata_ext_list(cmop, pip, name);
        ldp->ld_value = number;
        ldp->ld_isnum = number != 0 ? 1 : 0;
        ldp->ld_text = text.empty() ? nullptr : cm_store_loandata_text(cmop, text.c_str());
    }
    POOL_INFO *pool(int n) const
    {
        POOL_INFO *pip = cmop->cmo_mpip;
        while (n--) pip = pip->pi_nextp;
        return pip;
    }
    // Marks the kind used in group 0 and evaluates it; the slot.
    CDOTEST_SLOT *calc(int kind, int *jumpp = nullptr)
    {
        CDOTEST_SLOT *slotp = cm_group_cdotestp(cmop, &g[0], kind, 0, 1);
        slotp->cdot_used = 1;
        if (cmop->cmo_cdotest_flags[kind] == 0) cmop->cmo_cdotest_flags[kind] = 1;
        const int jump = deal.trapped([&] { cm_calc_cdotest(cmop, kind); });
        if (jumpp) *jumpp = jump;
        else EXPECT_EQ(jump, 0) << deal.msg();
        return slotp;
    }
    double wavg(int kind, int groupno, CDOTEST_DEBT **detailpp, int *jumpp = nullptr, const char *table = nullptr,
                const char *key = nullptr, const char *value = nullptr, const char *field = nullptr,
                EXPR exprp = nullptr)
    {
        double v = -7;
        const int jump = deal.trapped(
            [&] { v = cm_cdotest_calc_wavg_rate_with_tbl(cmop, groupno, kind, table, key, value, field, exprp, detailpp); });
        if (jumpp) *jumpp = jump;
        else EXPECT_EQ(jump, 0) << deal.msg();
        return v;
    }

    testsupport::FormulaDeal deal;
    CMO *cmop = nullptr;
    GROUP g[3]{};
    GROUP *vg[3]{};
};

std::vector<std::string> names(const CDOTEST_DEBT *d)
{
    std::vector<std::string> v;
    for (int i = 0; d && i < d->debt_n; i++) v.push_back(d->debt_names[i]);
    return v;
}

// expected_figures.py: one industry of aggregate units 3 (issuer units 2/3,
// 2/3, 2/3 and 1), the table's row 2.95 gives the score 2.
TEST(CdoTests, DiversityScoreOfTheFourAssets)
{
    CdoDeal d(0);
    CDOTEST_SLOT *slotp = d.calc(CDOTEST_MD_DIVERSITY);
    EXPECT_EQ(slotp->cdot_computed, 1);
    EXPECT_EQ(slotp->cdot_value, 2.0);
    EXPECT_EQ(slotp->cdot_extra, nullptr);
    ASSERT_EQ(slotp->cdot_status, CDOTEST_DETAIL_MODIV);
    const auto *m = static_cast<const CDOTEST_MODIV *>(slotp->cdot_detail);
    ASSERT_EQ(m->modiv_n_issuers, 4);
    const char *keys[] = {"ISS1", "ISS2", "ISS3", "ISS4"};
    const double par[] = {10, 10, 10, 30}, units[] = {10.0 / 15, 10.0 / 15, 10.0 / 15, 1.0};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m->modiv_issuer_industry[i], 12);
        EXPECT_STREQ(m->modiv_issuer_keys[i], keys[i]);
        EXPECT_DOUBLE_EQ(m->modiv_issuer_par[i], par[i]);
        EXPECT_DOUBLE_EQ(m->modiv_issuer_units[i], units[i]);
    }
    ASSERT_EQ(m->modiv_n_industries, 1);
    EXPECT_EQ(m->modiv_industry_codes[0], 12);
    EXPECT_STREQ(m->modiv_industry_names[0], "Banking");
    EXPECT_DOUBLE_EQ(m->modiv_industry_units[0], 3.0);
    EXPECT_EQ(m->modiv_industry_scores[0], 2.0);
    // A second evaluation replaces the detail record (no leak, same figures).
    d.calc(CDOTEST_MD_DIVERSITY);
    EXPECT_EQ(slotp->cdot_value, 2.0);
    // Two issuers merged: the same issuer code twice makes one issuer of par 20.
    std::vector<Asset> a = read_assets();
    a[1].issuer = "ISS1";
    CdoDeal merged(0, kDir, a);
    double v = -1;
    CDOTEST_MODIV *mp = nullptr;
    ASSERT_EQ(merged.deal.trapped([&] { v = cm_moody_diversity_score(merged.cmop, 0, 0, nullptr, &mp); }), 0);
    // issuers 20, 10, 30: average 20, units 1, 0.5, 1 = 2.5, row 2.05: 1.55
    EXPECT_DOUBLE_EQ(v, 1.55);
    ASSERT_NE(mp, nullptr);
    EXPECT_EQ(mp->modiv_n_issuers, 3);
    EXPECT_DOUBLE_EQ(mp->modiv_issuer_par[0], 20.0);
    cm_free_cdotest_modiv(merged.cmop, mp);
}

TEST(CdoTests, Industry233WithSeveralIssuers)
{
    std::vector<Asset> a = read_assets();
    for (Asset &x : a) x.industry = 233;
    CdoDeal d(0, kDir, a);
    // Code 233 groups by country: give each asset one.
    const char *countries[] = {"FR", "DE", "IT", "ES"};
    for (int i = 0; i < 4; i++) d.set(d.pool(i), "COUNTRY", 0, countries[i]);
    CDOTEST_SLOT *slotp = d.calc(CDOTEST_MD_DIVERSITY);
    EXPECT_DOUBLE_EQ(slotp->cdot_value, (2.0 - 1.0) * 0.5 + 1.0);
}

// expected_figures.py --account 40: Moody's 1383.5 -> 1383, with the
// principal account of 40 830.5 -> 830; Fitch 47 (POOLD has no Fitch
// rating and is left out); recovery 0.358333 -> 35.8.
TEST(CdoTests, RatingAndRecoveryAverages)
{
    CdoDeal d(0);
    CDOTEST_SLOT *md = d.calc(CDOTEST_MD_AVG_DEBT_RATING);
    EXPECT_EQ(md->cdot_computed, 1);
    EXPECT_EQ(md->cdot_value, 1383.0);
    ASSERT_EQ(md->cdot_status, CDOTEST_DETAIL_DEBT);
    const auto *dp = static_cast<const CDOTEST_DEBT *>(md->cdot_detail);
    EXPECT_EQ(names(dp), (std::vector<std::string>{"POOLA", "POOLB", "POOLC", "POOLD", "PRINC_ACCOUNT"}));
    EXPECT_EQ(dp->debt_values[3], 2720.0); // no rating: the NA row
    EXPECT_DOUBLE_EQ(dp->debt_weights[1], 10.0);
    EXPECT_EQ(dp->debt_weights[4], 0.0);

    d.g[0].group_misc_accounts[2] = 40;
    EXPECT_EQ(d.calc(CDOTEST_MD_AVG_DEBT_RATING)->cdot_value, 830.0);
    EXPECT_EQ(d.wavg(CDOTEST_MD_AVG_DEBT_RATING, 1, nullptr), 0.0); // group 1: no asset, no account
    d.cmop->cmo_cdotest_flags[CDOTEST_MD_AVG_DEBT_RATING] = CDOTEST_FLAG_IGNORE_PRINC_ACCOUNT;
    EXPECT_EQ(d.calc(CDOTEST_MD_AVG_DEBT_RATING)->cdot_value, 1383.0);
    d.g[0].group_misc_accounts[2] = -5; // a negative account counts as 0
    EXPECT_EQ(d.calc(CDOTEST_MD_AVG_DEBT_RATING_NP)->cdot_value, 1383.0);
    d.g[0].group_misc_accounts[2] = 0;

    CDOTEST_SLOT *ft = d.calc(CDOTEST_FT_AVG_DEBT_RATING);
    EXPECT_EQ(ft->cdot_value, 47.0);
    EXPECT_EQ(names(static_cast<const CDOTEST_DEBT *>(ft->cdot_detail)),
              (std::vector<std::string>{"POOLA", "POOLB", "POOLC", "PRINC_ACCOUNT"}));

    CDOTEST_SLOT *sp = d.calc(CDOTEST_SP_MIN_AVG_REC_RATE);
    EXPECT_DOUBLE_EQ(sp->cdot_value, 35.8);
    EXPECT_EQ(names(static_cast<const CDOTEST_DEBT *>(sp->cdot_detail)),
              (std::vector<std::string>{"POOLA", "POOLB", "POOLC", "POOLD"}));

    // The table-defined kind: the ratio as it is, no detail asked.
    EXPECT_DOUBLE_EQ(d.wavg(CDOTEST_TABLE_DEFINED, 0, nullptr, nullptr, "SPRECRAT", "PRIORITY", "AVG_REC_RATE",
                            "PRIORITY"),
                     0.35833333333333334);
}

// DEFAULT_FLAG "Y" leaves POOLB out of the kinds that exclude
// non-performing assets ((10 + 1200 + 81600) / 50 = 1656.2 -> 1656);
// "YES" does not. An exclusion formula of 1 leaves every asset out, 0.7
// truncates to 0 and keeps them.
TEST(CdoTests, DefaultFlagAndExclusionFormula)
{
    CdoDeal d(0);
    d.set(d.pool(1), "DEFAULT_FLAG", 0, "Y");
    EXPECT_EQ(d.wavg(CDOTEST_MD_AVG_DEBT_RATING, 0, nullptr), 1656.0);
    EXPECT_EQ(d.wavg(CDOTEST_MD_AVG_DEBT_RATING_NP, 0, nullptr), 1383.0);
    cmo_find_pi_loandatap(d.cmop, d.pool(1), -1, "DEFAULT_FLAG")->ld_text = cm_store_loandata_text(d.cmop, "YES");
    EXPECT_EQ(d.wavg(CDOTEST_MD_AVG_DEBT_RATING, 0, nullptr), 1383.0);

    for (const char *text : {"1", "0.7"}) {
        SCOPED_TRACE(text);
        EXPR e = nullptr;
        ASSERT_EQ(d.deal.trapped([&] { e = cm_pars_expr_str(d.cmop, text); }), 0) << d.deal.msg();
        CDOTEST_DEBT *detailp = nullptr;
        const double v = d.wavg(CDOTEST_SP_MIN_AVG_REC_RATE, 0, &detailp, nullptr, nullptr, nullptr, nullptr, nullptr, e);
        EXPECT_DOUBLE_EQ(v, text[0] == '1' ? 0.0 : 35.8);
        EXPECT_EQ(detailp != nullptr, text[0] != '1'); // no entry, no detail record
        cm_free_cdotest_debtp(d.cmop, detailp);
        free_expr_unlink(e);
    }
}

// Which assets count: the seven exclusions in order.
TEST(CdoTests, AssetExclusions)
{
    CdoDeal d(0);
    CMO_PISERV_INFO serv{};
    LOANATTR la{};
    struct Row {
        const char *what;
        void (*change)(POOL_INFO *, CMO_PISERV_INFO *, LOANATTR *);
        int group;
        int skip, skip_np;
    };
    const Row rows[] = {
        {"a loan of group 0", [](POOL_INFO *, CMO_PISERV_INFO *, LOANATTR *) {}, 0, 0, 0},
        {"CASH", [](POOL_INFO *p, CMO_PISERV_INFO *, LOANATTR *) { p->pi_category = PI_CATEGORY_CASH; }, 0, 1, 1},
        {"pseudo", [](POOL_INFO *p, CMO_PISERV_INFO *, LOANATTR *) { p->pi_category = 13; }, 0, 1, 1},
        {"REMIC", [](POOL_INFO *p, CMO_PISERV_INFO *, LOANATTR *) { p->pi_category = PI_CATEGORY_REMIC; }, 0, 0, 0},
        {"TBA", [](POOL_INFO *p, CMO_PISERV_INFO *, LOANATTR *l) { l->loanattr_tba = 1, p->pi_loanattrp = l; }, 0, 1, 1},
        {"another group", [](POOL_INFO *p, CMO_PISERV_INFO *, LOANATTR *) { p->pi_groupno = 2; }, 1, 1, 1},
        {"its own group", [](POOL_INFO *p, CMO_PISERV_INFO *, LOANATTR *) { p->pi_groupno = 2; }, 2, 0, 0},
        {"balance 0.5", [](POOL_INFO *p, CMO_PISERV_INFO *, LOANATTR *) { p->pi_origbal = 0.5; }, 0, 1, 1},
        {"factor 0", [](POOL_INFO *p, CMO_PISERV_INFO *, LOANATTR *) { p->pi_factors[0] = 0; }, 0, 1, 1},
        {"FOR_REF_ONLY", [](POOL_INFO *p, CMO_PISERV_INFO *s, LOANATTR *) { s->cmpiserv_ref_kind = 1, p->pi_servp = s; },
         0, 1, 1},
        {"NON_PERFORMING",
         [](POOL_INFO *p, CMO_PISERV_INFO *s, LOANATTR *) { s->cmpiserv_nonperf_type = 2, p->pi_servp = s; }, 0, 1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        POOL_INFO pool{};
        pool.pi_category = PI_CATEGORY_LOAN;
        pool.pi_origbal = 100;
        pool.pi_factors[0] = 0.5;
        serv = CMO_PISERV_INFO{};
        la = LOANATTR{};
        r.change(&pool, &serv, &la);
        int skip = -1, skip_np = -1;
        ASSERT_EQ(d.deal.trapped([&] {
            skip = skip_asset_for_cdo_test(d.cmop, &pool, r.group, 0);
            skip_np = skip_asset_for_cdo_test(d.cmop, &pool, r.group, 1);
        }), 0) << d.deal.msg();
        EXPECT_EQ(skip != 0, r.skip != 0);
        EXPECT_EQ(skip_np != 0, r.skip_np != 0);
    }
}

// A missing-data error that the deal's rules skip leaves what was gathered
// before it: the other assets still count and keep their entries.
TEST(CdoTests, SkippedMissingDataKeepsTheAssetsBeforeIt)
{
    std::vector<Asset> a = read_assets();
    a[3].industry = 0; // POOLD has no industry
    CdoDeal d(10, kDir, a);
    d.deal.collect();
    CDOTEST_SLOT *slotp = d.calc(CDOTEST_MD_DIVERSITY);
    EXPECT_EQ(d.deal.messages,
              std::vector<std::string>{"failed to calc Moody's diversity score -- missing INDUSTRY_MOODY for loan (POOLD)"});
    EXPECT_EQ(d.deal.levels, std::vector<int>{10});
    // three issuers of par 10: 3 units, row 2.95: 2; skipped for the message
    EXPECT_EQ(slotp->cdot_value, 2.0);
    EXPECT_EQ(slotp->cdot_computed, 0);
    ASSERT_NE(slotp->cdot_extra, nullptr);
    EXPECT_STREQ(static_cast<const char *>(slotp->cdot_extra), d.deal.messages[0].c_str());
    ASSERT_EQ(slotp->cdot_status, CDOTEST_DETAIL_MODIV);
    EXPECT_EQ(static_cast<const CDOTEST_MODIV *>(slotp->cdot_detail)->modiv_n_issuers, 3);

    // Fitch: POOLD has no rating and no key stands in for it.
    d.deal.messages.clear();
    d.deal.levels.clear();
    CDOTEST_SLOT *ft = d.calc(CDOTEST_FT_AVG_DEBT_RATING);
    EXPECT_EQ(d.deal.messages,
              std::vector<std::string>{"failed to calc Fitch's average debt rating -- missing RATING_FITCH for loan (POOLD)"});
    EXPECT_EQ(ft->cdot_value, 47.0);
    EXPECT_EQ(names(static_cast<const CDOTEST_DEBT *>(ft->cdot_detail)),
              (std::vector<std::string>{"POOLA", "POOLB", "POOLC", "PRINC_ACCOUNT"}));

    // Not collected, the error stops the evaluation and nothing leaks.
    CdoDeal stop(10, kDir, a);
    int jump = 0;
    stop.calc(CDOTEST_MD_DIVERSITY, &jump);
    EXPECT_NE(jump, 0);
    EXPECT_EQ(stop.deal.msg(), "failed to calc Moody's diversity score -- missing INDUSTRY_MOODY for loan (POOLD)");
}

// Table problems: at level 1 each is raised; at level 0 the result is 0
// without a message. Paths are those of the fixture directories.
TEST(CdoTests, TableErrors)
{
    const std::string bad = kDir + "bad/";
    std::vector<Asset> unknown = read_assets();
    unknown[2].moody = "Baa9";
    std::vector<Asset> small = read_assets();
    // pars 1, 1, 1 in industry 12 and 30 in industry 40: average 8.25,
    // industry 12 has 3 x 0.121212 = 0.363636 units, below the table's rows
    small[3].industry = 40;
    small[0].origbal = 1;
    small[1].origbal = 2;
    small[2].origbal = 4;
    struct Row {
        const char *what;
        std::string dir;
        std::vector<Asset> assets;
        int kind;
        std::string msg;
    };
    const Row rows[] = {
        {"missing table", bad, read_assets(), CDOTEST_SP_MIN_AVG_REC_RATE,
         "failed to open S&P Average Recovery Rate table (" + bad + "SPRECRAT.IDL)"},
        {"missing field", bad, read_assets(), CDOTEST_MD_AVG_DEBT_RATING,
         "bad Moody's average debt rating table (" + bad + "RATINGS.IDL), missing field (SCORE_MD)"},
        {"missing entry", kDir, unknown, CDOTEST_MD_AVG_DEBT_RATING,
         "bad Moody's average debt rating table (" + kDir + "RATINGS.IDL), entry not found (Baa9)"},
        {"diversity table field", bad, read_assets(), CDOTEST_MD_DIVERSITY,
         "bad Moody's diversity score table, missing field (DIVERSITY_SCORE)"},
        {"diversity entry", kDir, small, CDOTEST_MD_DIVERSITY,
         "bad moody's diversity score table, entry not found (0.363636)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CdoDeal raised(1, r.dir, r.assets);
        int jump = 0;
        raised.calc(r.kind, &jump);
        EXPECT_NE(jump, 0);
        EXPECT_EQ(raised.deal.msg(), r.msg);

        CdoDeal quiet(0, r.dir, r.assets);
        CDOTEST_SLOT *slotp = quiet.calc(r.kind);
        EXPECT_EQ(slotp->cdot_value, 0.0);
        EXPECT_EQ(slotp->cdot_detail, nullptr);
    }
}

TEST(CdoTests, BadKindAndTableNames)
{
    CdoDeal d(0);
    int jump = 0;
    d.wavg(CDOTEST_AVG_LIFE, 0, nullptr, &jump);
    EXPECT_NE(jump, 0);
    EXPECT_EQ(d.deal.msg(), "CM_CDOTEST_CALC_WAVG_RATE_WITH_TBL: incorrect cdotest_type 3");
    for (const char *table : {"../RATINGS", "sub/RATINGS", "a\\b"}) {
        SCOPED_TRACE(table);
        d.wavg(CDOTEST_TABLE_DEFINED, 0, nullptr, &jump, table, "PRIORITY", "AVG_REC_RATE", "PRIORITY");
        EXPECT_NE(jump, 0);
        EXPECT_EQ(d.deal.msg(), std::string("CM_CDOTEST_CALC_WAVG_RATE_WITH_TBL: table name \"") + table +
                                    "\" must not name a path");
    }
}

// Kinds nobody uses are not evaluated; a formula test without a formula
// stays skipped.
TEST(CdoTests, UnusedKindsAndFormulaTests)
{
    CdoDeal d(0);
    CDOTEST_SLOT *slotp = cm_group_cdotestp(d.cmop, &d.g[0], CDOTEST_SP_MIN_AVG_REC_RATE, 0, 1);
    slotp->cdot_used = 1;
    slotp->cdot_value = 5;
    slotp->cdot_computed = 1;
    ASSERT_EQ(d.deal.trapped([&] { cm_calc_cdotest(d.cmop, CDOTEST_SP_MIN_AVG_REC_RATE); }), 0);
    EXPECT_EQ(slotp->cdot_value, 5.0); // the deal's marker is 0
    CDOTEST_SLOT *own = d.calc(12);
    EXPECT_EQ(own->cdot_computed, 0);
    EXPECT_EQ(own->cdot_value, 0.0);
}

} // namespace

namespace {

// The weighted average life of the thin deal's one pool at issue
// (10,000,000 level-pay at 6.0 % over 360 months, no prepayments). The
// calculator's life with components weighs period k by k - 1 months plus
// the delay in 30-day months (k months with a 30-day delay); the pool pays
// on day 1 and the deal on the 25th, so the delay is 1 + 30 - 25 = 6 days.
TEST(CdoTests, AverageLifeOfTheThinPool)
{
    testsupport::FixtureDeal d("thin", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const double B = 10e6, r = 0.06 / 12;
    const int n = 360;
    const double pay = B * r / (1 - std::pow(1 + r, -n));
    double b = B, sum = 0, wsum = 0;
    for (int k = 1; k <= n; k++) {
        const double p = pay - b * r;
        b -= p;
        sum += p;
        wsum += (k - 1 + 6.0 / 30.0) * p;
    }
    const double expect = wsum / sum / 12.0;
    double life = -1, life_np = -1, other = -1;
    ASSERT_EQ(run_trapped(d.c, [&] {
        life = cm_cdotest_calc_avg_life(d.c, 0, 0);
        life_np = cm_cdotest_calc_avg_life(d.c, 0, 1);
    }), 0) << d.msg();
    EXPECT_NEAR(life, expect, 1e-6);
    EXPECT_EQ(life_np, life);
    // A NON_PERFORMING pool counts only with the flag; alone, none counts.
    POOL_INFO *pip = d.c->cmo_mpip;
    CMO_PISERV_INFO *saved = pip->pi_servp;
    CMO_PISERV_INFO serv = saved ? *saved : CMO_PISERV_INFO{};
    serv.cmpiserv_nonperf_type = 1;
    pip->pi_servp = &serv;
    ASSERT_EQ(run_trapped(d.c, [&] {
        other = cm_cdotest_calc_avg_life(d.c, 0, 0);
        life_np = cm_cdotest_calc_avg_life(d.c, 0, 1);
    }), 0) << d.msg();
    pip->pi_servp = saved;
    EXPECT_EQ(other, 0.0);
    EXPECT_NEAR(life_np, expect, 1e-6);
}

} // namespace
