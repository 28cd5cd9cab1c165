// The host's index forecasts copied into a deal: the three methods
// (monthly, monthly anchored to the deal's index month, explicit dates),
// the catalogue floor, the proxy mark of an empty forecast, scenario slots,
// the late-referenced index, the forecast-resolution subnames and the
// refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/api/qelm.h"
#include "engine/reftab/cmoindex_sub.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/reftab/index_deal.h"
#include "sys/commutil_mem.h"

namespace {

constexpr int kLibor1 = 0;

struct FcastDeal : indextest::IndexDeal {
    std::unique_ptr<QELM> handle = std::make_unique<QELM>();
    FcastDeal()
    {
        memset(handle.get(), 0, sizeof(QELM));
        cmop->cmo_assoc_qelmp = handle.get();
        cmop->cmo_index_date = 20230601;
        trapped([&] { cm_set_index_used2(cmop, kLibor1, CMO_SUBNAME_NONAME, nullptr, INDEX_USE_COUPON, 0, nullptr); });
        info(kLibor1)->cmi_referenced_late = 0; // as if the deal text had used it
    }
    ~FcastDeal() { cmop->cmo_assoc_qelmp = nullptr; }
    void add_resolved(const char *name)
    {
        auto *fp = (INDEX_FCAST_SUBNAME *)norvasys_sizemalloc_exact(sizeof(INDEX_FCAST_SUBNAME), &cmop->cmo_sys, nullptr);
        memset(fp, 0, sizeof *fp);
        snprintf(fp->ifs_name, sizeof fp->ifs_name, "%s", name);
        INDEX_FCAST_SUBNAME **linkp = &info(kLibor1)->cmi_resolved_subnamep;
        while (*linkp) linkp = &(*linkp)->ifs_next;
        *linkp = fp;
    }
    // Sets a forecast; the jump code.
    int set(int method, std::vector<double> rates, std::vector<int64_t> dates = {}, const char *subname = nullptr,
            int use_proxy = 0)
    {
        QELM_INDEX_FCAST f{};
        f.inf_index_fcast_method = method;
        f.inf_vindex_rates = rates.empty() ? nullptr : rates.data();
        f.inf_vindex_dates = dates.empty() ? nullptr : dates.data();
        f.inf_nindex_rates = (int)rates.size();
        f.inf_use_proxy = use_proxy;
        return trapped([&] { cmo_iset_index_forecast(cmop, kLibor1, subname, &f); });
    }
    std::vector<double> values(const INDEX_VECT *vp) const
    {
        return vp ? std::vector<double>(vp->ivect_values, vp->ivect_values + vp->ivect_count) : std::vector<double>{};
    }
    std::vector<double> current() { return values(info(kLibor1)->cmi_vectp); }
};

TEST(IndexForecast, MonthlyAnchoredToTheIndexMonth)
{
    // The index month is 2023-06; m = months from the first forecast date
    // to it, k = m - 1.
    struct Row {
        int64_t first;
        std::vector<double> rates, want;
    } rows[] = {
        {20230501, {1, 2, 3}, {1, 2, 3}},             // k = 0: as given
        {20230601, {1, 2, 3}, {1, 1, 2, 3}},          // k = -1: one more leading rates[0]
        {20230801, {1, 2, 3}, {1, 1, 1, 1, 2, 3}},    // k = -3
        {20230301, {1, 2, 3, 4, 5}, {1, 4, 5}},       // k = 2: rates[2..], entry 0 rates[0]
        {20220801, {1, 2, 3, 4, 5}, {1, 5}},          // k = 9: rates[0] and the last
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.first);
        FcastDeal d;
        std::vector<int64_t> dates(r.rates.size(), 0);
        dates[1] = r.first;
        ASSERT_EQ(d.set(1, r.rates, dates), 0) << d.msg();
        EXPECT_EQ(d.current(), r.want);
        EXPECT_EQ(d.info(kLibor1)->cmi_vstate.ivs_set, 1);
    }
}

TEST(IndexForecast, ExplicitDatesFloorAndProxy)
{
    FcastDeal d;
    // FLOOR 0 of the catalogue: -0.1 becomes 0.
    ASSERT_EQ(d.set(2, {-0.1, 2.0, 2.5}, {20230601, 20230701, 20230801}), 0) << d.msg();
    EXPECT_EQ(d.current(), (std::vector<double>{0.0, 2.0, 2.5}));
    const INDEX_VECT *vp = d.info(kLibor1)->cmi_vectp;
    EXPECT_EQ(std::vector<int64_t>(vp->ivect_dates, vp->ivect_dates + 3), (std::vector<int64_t>{0, 20230701, 20230801}));
    EXPECT_EQ(d.cmop->cmo_explicit_date_fcasts, 1);
    // Caps and floors ignored: the rate stays.
    d.cmop->cmo_ignore_index_capflrs = 1;
    ASSERT_EQ(d.set(0, {-0.1, 2.0}), 0);
    EXPECT_EQ(d.current(), (std::vector<double>{-0.1, 2.0}));
    // No rates: one zero more than the count, and the proxy stands in.
    ASSERT_EQ(d.set(0, {}), 0);
    EXPECT_EQ(d.current(), std::vector<double>{});
    EXPECT_EQ(d.info(kLibor1)->cmi_vectp->ivect_values[0], 0.0);
    EXPECT_EQ(d.info(kLibor1)->cmi_vectp->ivect_use_proxy, 1);
    ASSERT_EQ(d.set(0, {3.0, 3.1}, {}, nullptr, 1), 0);
    EXPECT_EQ(d.info(kLibor1)->cmi_vectp->ivect_use_proxy, 1);
    // A DEFINE INDEX proxy: an anchored forecast may come without rates (method 0 then).
    d.info(kLibor1)->cmi_proxy_kind = 1;
    double none = 0;
    int64_t no_date = 0;
    QELM_INDEX_FCAST f{};
    f.inf_index_fcast_method = 1;
    f.inf_vindex_rates = &none;
    f.inf_vindex_dates = &no_date;
    ASSERT_EQ(d.trapped([&] { cmo_iset_index_forecast(d.cmop, kLibor1, nullptr, &f); }), 0) << d.msg();
    EXPECT_EQ(d.info(kLibor1)->cmi_vectp->ivect_method, 0);
    EXPECT_EQ(d.info(kLibor1)->cmi_vectp->ivect_use_proxy, 1);
}

TEST(IndexForecast, Refusals)
{
    struct Row {
        int method;
        std::vector<double> rates;
        std::vector<int64_t> dates;
        const char *msg;
    } rows[] = {
        {2, {1, 2}, {}, "index_fcast_methods QELMINDEX_FCAST_EXPLICIT_DATES/QELMINDEX_FCAST_MONTHLY_ANCHORED require both "
                        "qelm_index_fcastp->inf_vindex_rates and qelm_index_fcastp->inf_vindex_dates "},
        {1, {1}, {0}, "index_fcast_methods QELMINDEX_FCAST_EXPLICIT_DATES/QELMINDEX_FCAST_MONTHLY_ANCHORED require "
                      "qelm_index_fcastp->inf_nindex_rates > 1"},
        {1, {1, 2}, {0, 20230230}, "Index forecast: incorrect date qelm_index_fcastp->inf_vindex_dates[1]=20230230 "},
        {2, {1, 2, 3}, {0, 20230701, 20230230}, "Index forecast: incorrect date qelm_index_fcastp->inf_vindex_dates[2]=20230230 "},
        {2, {1, 2, 3}, {0, 20230701, 20230701},
         "Index forecast dates should increase:  qelm_index_fcastp->inf_vindex_dates[1]=20230701  "
         "qelm_index_fcastp->inf_vindex_dates[2]=20230701"},
        {5, {1, 2}, {0, 20230701}, "bad index_fcastp->inf_index_forecast_method"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        FcastDeal d;
        EXPECT_NE(d.set(r.method, r.rates, r.dates), 0);
        EXPECT_EQ(d.msg(), r.msg);
    }
}

TEST(IndexForecast, ScenarioSlotsLateReferenceAndSubnames)
{
    FcastDeal d;
    d.handle->qelm_ith_scenario = 3;
    // The first forecast of an index goes into slot 0 whatever the scenario.
    ASSERT_EQ(d.set(0, {1.0, 1.5}), 0) << d.msg();
    EXPECT_EQ(d.info(kLibor1)->cmi_n_scen_fcasts, 1);
    EXPECT_EQ(d.info(kLibor1)->cmi_vectp, d.info(kLibor1)->cmi_vscen_vectp[0]);
    // The next for scenario 3 grows the slots to 4; slot 0 stays.
    ASSERT_EQ(d.set(0, {2.0, 2.5}), 0);
    EXPECT_EQ(d.info(kLibor1)->cmi_n_scen_fcasts, 4);
    EXPECT_EQ(d.info(kLibor1)->cmi_vectp, d.info(kLibor1)->cmi_vscen_vectp[3]);
    EXPECT_EQ(d.values(d.info(kLibor1)->cmi_vscen_vectp[0]), (std::vector<double>{1.0, 1.5}));
    // First referenced after the deal files: entry 0 becomes entry 1 ...
    d.info(kLibor1)->cmi_referenced_late = 1;
    ASSERT_EQ(d.set(0, {2.0, 2.5}), 0);
    EXPECT_EQ(d.current(), (std::vector<double>{2.5, 2.5}));
    // ... unless use-vindex0 is on.
    d.cmop->cmo_use_vindex0 = 1;
    ASSERT_EQ(d.set(0, {2.0, 2.5}), 0);
    EXPECT_EQ(d.current(), (std::vector<double>{2.0, 2.5}));
}

TEST(IndexForecast, ResolutionSubnames)
{
    FcastDeal d;
    d.add_resolved("DEAL1:X");
    d.add_resolved("DEAL1:Y");
    // Every subname gets a buffer of at least 1237 values, and of the plain
    // count + 1 when that is more.
    std::vector<double> many(2000, 1.25);
    ASSERT_EQ(d.set(0, many), 0) << d.msg();
    for (const char *name : {"DEAL1:X", "DEAL1:Y"}) {
        SCOPED_TRACE(name);
        INDEX_FCAST *fp = cm_subname_to_cmifcast(d.cmop, kLibor1, name);
        ASSERT_NE(fp, nullptr);
        ASSERT_NE(fp->fcast_vectp, nullptr);
        EXPECT_EQ(fp->fcast_vectp->ivect_count, 2000);
        EXPECT_GE(fp->fcast_vectp->ivect_cap, 2001);
        fp->fcast_vectp->ivect_values[2000] = 9.0; // within the buffer
        EXPECT_EQ(fp->fcast_pending, 0);
    }
    ASSERT_EQ(d.set(0, {1.0, 1.1}), 0);
    EXPECT_GE(cm_subname_to_cmifcast(d.cmop, kLibor1, "DEAL1:X")->fcast_vectp->ivect_cap, 1237);
    // A named subname gets the host's forecast itself; the other keeps its own.
    ASSERT_EQ(d.set(0, {4.0, 4.5}, {}, "DEAL1:Y"), 0);
    EXPECT_EQ(d.values(cm_subname_to_cmifcast(d.cmop, kLibor1, "DEAL1:Y")->fcast_vectp), (std::vector<double>{4.0, 4.5}));
    EXPECT_EQ(cm_subname_to_cmifcast(d.cmop, kLibor1, "DEAL1:X")->fcast_vectp->ivect_count, 2);
}

} // namespace

namespace {

// A pool's ARM index: the subname's forecast when it has one, and whether
// the proxy stands in.
TEST(IndexForecast, ArmIndexForecast)
{
    FcastDeal d;
    d.add_resolved("DEAL1:X");
    PI_ARM arm{};
    arm.arm_indexno = kLibor1;
    snprintf(arm.arm_index_subname, sizeof arm.arm_index_subname, "DEAL1:X");
    int pending = -1, proxy = -1;
    INDEX_VSTATE *statep = nullptr;
    EXPECT_EQ(cm_get_arm_index_fcast(d.cmop, &arm, &pending, &statep, &proxy), nullptr);
    EXPECT_EQ(pending, 0);
    ASSERT_EQ(d.set(0, {1.0, 1.1}, {}, "DEAL1:X"), 0) << d.msg();
    INDEX_FCAST *fp = cm_subname_to_cmifcast(d.cmop, kLibor1, "DEAL1:X");
    EXPECT_EQ(cm_get_arm_index_fcast(d.cmop, &arm, &pending, &statep, &proxy), fp->fcast_vectp);
    EXPECT_EQ(statep, &fp->fcast_state);
    EXPECT_EQ(proxy, 0);
    // An index with a proxy whose forecast asks for it.
    INDEX_PROXY px{};
    px.proxy_indexno = 1;
    d.info(kLibor1)->cmi_proxyp = &px;
    fp->fcast_vectp->ivect_use_proxy = 1;
    (void)cm_get_arm_index_fcast(d.cmop, &arm, &pending, &statep, &proxy);
    EXPECT_EQ(proxy, 1);
    d.info(kLibor1)->cmi_proxyp = nullptr;
    arm.arm_indexno = -999;
    EXPECT_EQ(cm_get_arm_index_fcast(d.cmop, &arm, &pending, &statep, &proxy), nullptr);
    EXPECT_EQ(statep, nullptr);
}

} // namespace
