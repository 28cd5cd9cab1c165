// The HPI appraisal and loan-to-value set-up on the hpi fixture deal (the
// thin deal with two loans carrying zip codes and dated appraisal values),
// with a test double of the additional-information requests for the HPI
// series (code 180) and the deal's country (code 73): the series and deal
// checks, the region values of a CBSA series, the six-month window of the
// index dates, the appraisal from the original LTV, and the open of a deal
// with "#_CALC_HPI_LTV" (figures: tests/data/hpi/expected_figures.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/query/qelm_names.h"
#include "engine/workers/qelmsubs_hpi.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

using testsupport::FixtureDeal;

/* One HPI series as the additional-information requests give it: each
** region has dated values, and a value asked for at a date is the one
** dated nearest to it. */
struct HpiDouble {
    std::vector<std::string> series = {"FHFACBSA"};
    std::string region_type = "\"CBSA\"";
    std::string deal_types = "PRIV\tAGEN";
    std::string countries = "\"USA\" \"CAN\"";
    std::string country = "USA";
    bool country_text = true;
    std::map<std::string, std::vector<std::pair<long, double>>> values = {
        {"31080", {{20180601, 200.0}, {20200601, 250.0}}},
        {"31084", {{20180601, 200.0}, {20200601, 250.0}}},
    };
    std::vector<std::string> asked; /* region@date of each value request */
};

HpiDouble *g_double = nullptr;

int months_between(long a, long b) { return (int)((b / 10000 - a / 10000) * 12 + (b / 100 % 100 - a / 100 % 100)); }

int double_request(QELM *qelmp, int code, int sub)
{
    QELM_ADDL_INFO *ip = qelmp->qelm_addl_infop;
    HpiDouble &d = *g_double;
    ip->retval_str = nullptr;
    ip->retval_dbl = -1e29;
    ip->retval_long = 0;
    if (code == 73 && sub == 0) {
        if (d.country_text) ip->retval_str = d.country.data();
        return 0;
    }
    if (code != 180 || !ip->inpval_ptr) return 1;
    const std::string series = static_cast<const char *>(ip->inpval_ptr);
    bool known = false;
    for (const std::string &s : d.series) known = known || s == series;
    if (!known) return 1;
    switch (sub) {
    case 1: ip->retval_str = d.region_type.data(); return 0;
    case 4: ip->retval_str = d.countries.data(); return 0;
    case 5: ip->retval_str = d.deal_types.data(); return 0;
    case 0: {
        const std::string region = ip->inpval_str ? ip->inpval_str : "";
        d.asked.push_back(region + "@" + std::to_string((long)ip->inpval_date));
        auto it = d.values.find(region);
        if (it == d.values.end()) return 0;
        const std::pair<long, double> *best = nullptr;
        for (const auto &dv : it->second)
            if (!best || std::abs(months_between((long)ip->inpval_date, dv.first)) <
                             std::abs(months_between((long)ip->inpval_date, best->first)))
                best = &dv;
        ip->retval_dbl = best->second;
        ip->retval_long = best->first;
        return 0;
    }
    default: return 1;
    }
}

/* The hpi deal at loan level: its SETTINGS ask for optimised parsing of
** this deal, which would open it from one weighted-average pool; the
** host's own hook (the second typical callback, which leaves a WL deal of
** its own) keeps the loans. */
struct HpiDeal : FixtureDeal {
    explicit HpiDeal(const char *vars = nullptr)
        : FixtureDeal("hpi", "TEST1", 1, 20200630, vars,
                      (QELM_HOOK_FCN)(void (*)(void))qelm_typical_parse_control_fcn2)
    {
    }
};

class Hpi : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_double = &dbl;
        saved_ = cm_hpi_set_addl_info_fcn(double_request);
    }
    void TearDown() override
    {
        cm_hpi_set_addl_info_fcn(saved_);
        g_double = nullptr;
    }
    HpiDouble dbl;
    CM_HPI_ADDL_INFO_FCN saved_ = nullptr;
};

/* The set-up over the deal's loans (or the pools given); the result of
** each, "-" for none, else "series ratio ltv". */
std::vector<std::string> setup(CMO *cmop, std::vector<POOL_INFO *> pools,
                               std::vector<const char *> series = {"FHFACBSA", "FHFANMET", "FHFASTAT"})
{
    if (pools.empty())
        for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) pools.push_back(pip);
    std::vector<HPI_POOL_ENTRY> entries;
    for (POOL_INFO *pip : pools) entries.push_back({pip, nullptr});
    std::vector<HPI_POOL_ENTRY *> list;
    for (HPI_POOL_ENTRY &e : entries) list.push_back(&e);
    list.push_back(nullptr);
    series.push_back(nullptr);
    cm_setup_hpi_appraisal_ltv(cmop, series.data(), list.data());
    std::vector<std::string> out;
    for (HPI_POOL_ENTRY &e : entries) {
        if (!e.hpe_resultp) {
            out.push_back("-");
            continue;
        }
        char buf[96];
        snprintf(buf, sizeof buf, "%s %.6f %.6f", e.hpe_resultp->hpi_series, e.hpe_resultp->hpi_ratio,
                 e.hpe_resultp->hpi_ltv);
        out.push_back(buf);
        norvasys_free(e.hpe_resultp, (int64_t)sizeof(HPI_RESULT), &cmop->cmo_sys, nullptr);
    }
    return out;
}

TEST_F(Hpi, SeriesDealAndRegionChecks)
{
    /* 5,000,000 x 0.95 x 100 / (1.25 x 6,250,000) = 60.8;
    ** 5,000,000 x 0.95 x 100 / (1.25 x 8,000,000) = 47.5. */
    const std::string loan1 = "FHFACBSA 1.250000 60.800000", loan2 = "FHFACBSA 1.250000 47.500000";
    struct Row {
        const char *what;
        void (*change)(HpiDouble &);
        std::vector<std::string> want;
    };
    const Row rows[] = {
        {"both loans", [](HpiDouble &) {}, {loan1, loan2}},
        /* LOAN2's appraisal of 20181201 finds the value of 20180501, 7 months off */
        {"seven months", [](HpiDouble &d) { d.values["31080"][0].first = 20180501; d.values.erase("31084"); },
         {"FHFACBSA 1.250000 60.800000", "-"}},
        /* LOAN1's zip has a division with values of its own: 2.5, 30.4 */
        {"division first", [](HpiDouble &d) { d.values["31084"][0].second = 100.0; },
         {"FHFACBSA 2.500000 30.400000", loan2}},
        {"division without values", [](HpiDouble &d) { d.values.erase("31084"); }, {loan1, loan2}},
        /* LOAN1's division has values, the nearest to its appraisal of
        ** 20180601 dated 20171101, 7 months off: the division stands for
        ** the region, and the loan gets nothing (no fall back to the CBSA) */
        {"division seven months off", [](HpiDouble &d) { d.values["31084"][0].first = 20171101; },
         {"-", loan2}},
        {"deal type not listed", [](HpiDouble &d) { d.deal_types = "PRIV POOL"; }, {"-", "-"}},
        {"listed word begins the type", [](HpiDouble &d) { d.deal_types = "\"AG\""; }, {loan1, loan2}},
        {"no deal-type list", [](HpiDouble &d) { d.deal_types.clear(); }, {"-", "-"}},
        {"country missing is USA", [](HpiDouble &d) { d.country_text = false; }, {loan1, loan2}},
        {"country not listed", [](HpiDouble &d) { d.country = "GBR"; }, {"-", "-"}},
        {"region type without quotes", [](HpiDouble &d) { d.region_type = "CBSA"; }, {"-", "-"}},
        {"no index now", [](HpiDouble &d) { d.values["31080"].pop_back(); d.values["31084"].pop_back(); },
         {"-", "-"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        HpiDeal d;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        dbl = HpiDouble();
        r.change(dbl);
        EXPECT_EQ(setup(d.c, {}), r.want);
    }
}

TEST_F(Hpi, FirstSeriesThatServesAPoolWins)
{
    HpiDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    dbl.series = {"FHFACBSA", "FHFANMET"};
    dbl.values["31080"][0].first = 20180501; /* LOAN2 refused by both */
    dbl.values.erase("31084");
    const auto got = setup(d.c, {}, {"FHFANMET", "FHFACBSA"});
    EXPECT_EQ(got, (std::vector<std::string>{"FHFANMET 1.250000 60.800000", "-"}));
    /* The second series was asked only for the pool still without a result
    ** (LOAN2: its appraisal date, then nothing more). */
    int loan1_asks = 0;
    for (const std::string &a : dbl.asked) loan1_asks += a.rfind("31080@20180601", 0) == 0;
    EXPECT_EQ(loan1_asks, 1);
}

TEST_F(Hpi, AppraisalFromOriginalLtv)
{
    HpiDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    /* A loan without an appraisal value: original balance 200,000 at an
    ** original LTV of 80 gives 250,000, dated from its loan age; index 200
    ** then and 250 now, factor 0.9: ratio 1.25, LTV 200,000 x 0.9 x 100 /
    ** (1.25 x 250,000) = 57.6. */
    POOL_INFO pool = *d.c->cmo_mpip;
    pool.pi_nextp = nullptr;
    pool.pi_internalp = nullptr;
    pool.pi_loanattrp = nullptr;
    pool.pi_origbal = 200000.0;
    pool.pi_factors[0] = 0.9;
    pool.pi_ltv = 80.0f;
    snprintf(pool.pi_zip, sizeof pool.pi_zip, "%s", "30301");
    ASSERT_EQ(find_loandata("APPR_VALUE", &pool, nullptr), nullptr);
    const long appraised = qelm_date_convert(d.h, 12, pool.pi_wala, nullptr, &pool);
    const long now = qelm_date_convert(d.h, 26, d.h->qelm_latest_cdu_date, nullptr, &pool);
    ASSERT_GT(appraised, 19000101);
    dbl.values["31080"] = {{appraised, 200.0}, {now, 250.0}};
    EXPECT_EQ(setup(d.c, {&pool}), (std::vector<std::string>{"FHFACBSA 1.250000 57.600000"}));
    pool.pi_ltv = 0.0f; /* no appraisal at all */
    EXPECT_EQ(setup(d.c, {&pool}), (std::vector<std::string>{"-"}));
}

/* The open with "#_CALC_HPI_LTV": each loan's "_HPI_LTV" against the
** script's figures, no "_ZHPI_LTV" (the double serves no second-family
** series), and the run unchanged from the thin deal's figures. */
TEST_F(Hpi, DealOpenedWithHpiLtv)
{
    std::map<std::string, double> want;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/hpi/expected_figures.txt");
    std::string name;
    double ratio = 0, ltv = 0;
    while (in >> name >> ratio >> ltv) want[name] = ltv;
    ASSERT_EQ(want.size(), 2u);
    HpiDeal d("#_CALC_HPI_LTV");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    int loans = 0;
    for (POOL_INFO *pip = d.c->cmo_mpip; pip; pip = pip->pi_nextp, loans++) {
        SCOPED_TRACE(pip->pi_pnum);
        LOANDATA *ldp = find_loandata("_HPI_LTV", pip, nullptr);
        ASSERT_NE(ldp, nullptr);
        double v = 0;
        EXPECT_EQ(qelm_get_loandata_val(d.h, ldp, 0, &v, nullptr), 1);
        EXPECT_NEAR(v, want.at(pip->pi_pnum), 1e-9);
        EXPECT_EQ(ldp->ld_asof, 0);
        EXPECT_EQ(find_loandata("_ZHPI_LTV", pip, nullptr), nullptr);
    }
    EXPECT_EQ(loans, 2);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    testsupport::expect_thin_tranches(d, testsupport::read_figures("figures_cpr6_mode1.txt"));
}

/* Without a hook of the host, the deal's SETTINGS install the optimised
** hook: the deal opens in the pre-calculated weighted-average mode, from
** one pool; its flows are the thin deal's. */
TEST_F(Hpi, OwnSettingsOpenTheWeightedAveragePool)
{
    FixtureDeal d("hpi");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    EXPECT_EQ(d.c->cmo_deal_mode, 7);
    int pools = 0;
    for (POOL_INFO *pip = d.c->cmo_mpip; pip; pip = pip->pi_nextp) pools++;
    EXPECT_EQ(pools, 1);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    testsupport::expect_thin_tranches(d, testsupport::read_figures("figures_cpr6_mode1.txt"));
}

} // namespace
