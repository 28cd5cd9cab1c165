// The handle's index table of a deal that references indexes: the count of
// used indexes, the subname lists and the parallel vectors, and the proxy
// switch of an index under the forecast of the scenario in force.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/reftab/index_deal.h"
#include "sys/commutil_mem.h"

namespace {

constexpr int kLibor1 = 0, kLibor3 = 1;

struct TableDeal : indextest::IndexDeal {
    std::unique_ptr<QELM> handle = std::make_unique<QELM>();
    TableDeal()
    {
        memset(handle.get(), 0, sizeof(QELM));
        handle->qelm_cmop = cmop;
        cmop->cmo_assoc_qelmp = handle.get();
        cmop->cmo_index_date = 20230601;
    }
    ~TableDeal()
    {
        cmo_free_qelm_vindex_info(handle.get());
        cmop->cmo_assoc_qelmp = nullptr;
    }
    int use(int no, const char *subname)
    {
        return trapped([&] { cm_set_index_used2(cmop, no, subname, nullptr, INDEX_USE_COUPON, 0, nullptr); });
    }
    int fill() { return trapped([&] { cmo_fill_qelm_vindex_info(handle.get()); }); }
    // Sets a forecast of index no for the handle's current scenario.
    int forecast(int no, std::vector<double> rates, int use_proxy)
    {
        QELM_INDEX_FCAST f{};
        f.inf_vindex_rates = rates.empty() ? nullptr : rates.data();
        f.inf_nindex_rates = (int)rates.size();
        f.inf_use_proxy = use_proxy;
        return trapped([&] { cmo_iset_index_forecast(cmop, no, nullptr, &f); });
    }
};

TEST(IndexTable, UsedIndexesSubnamesAndVectors)
{
    TableDeal d;
    ASSERT_EQ(d.use(kLibor1, "A"), 0) << d.msg();
    ASSERT_EQ(d.use(kLibor1, "B"), 0) << d.msg();
    ASSERT_EQ(d.fill(), 0) << d.msg();
    const QELM *q = d.handle.get();
    EXPECT_EQ(q->qelm_n_index_used, 1);
    EXPECT_EQ(q->qelm_index_has_subnames, 1);
    EXPECT_EQ(q->qelm_max_n_index_info, d.cmop->cmo_n_index_info - 1);
    EXPECT_EQ(q->qelm_vindex_used[kLibor1], 1);
    EXPECT_EQ(q->qelm_vindex_nsubnames[kLibor1], 2);
    EXPECT_EQ(q->qelm_vindex_subnames[kLibor1], d.info(kLibor1)->cmi_subnamep);
    EXPECT_EQ(d.info(kLibor1)->cmi_first_subnamep, d.info(kLibor1)->cmi_subnamep);
    EXPECT_EQ(q->qelm_vindex_handle_val[kLibor1], (void *)q);
    EXPECT_EQ(q->qelm_vindex_fcast_rates[kLibor1], nullptr); // no forecast set
    // An index that is not referenced keeps zero entries.
    EXPECT_EQ(q->qelm_vindex_used[kLibor3], 0);
    EXPECT_EQ(q->qelm_vindex_nsubnames[kLibor3], 0);
    EXPECT_EQ(q->qelm_vindex_handle_val[kLibor3], nullptr);
    EXPECT_EQ(q->qelm_vindex_info[kLibor3], d.info(kLibor3));

    // A refill after a forecast and a new reference replaces the vectors.
    ASSERT_EQ(d.forecast(kLibor1, {1.5, 1.75}, 0), 0) << d.msg();
    ASSERT_EQ(d.use(kLibor3, CMO_SUBNAME_NONAME), 0) << d.msg();
    ASSERT_EQ(d.fill(), 0) << d.msg();
    EXPECT_EQ(q->qelm_n_index_used, 2);
    EXPECT_EQ(q->qelm_vindex_nsubnames[kLibor3], 1);
    ASSERT_NE(q->qelm_vindex_fcast_rates[kLibor1], nullptr);
    EXPECT_EQ(q->qelm_vindex_fcast_rates[kLibor1][1], 1.75);
}

TEST(IndexTable, ProxyOnlyUnderAForecastAskingForIt)
{
    TableDeal d;
    ASSERT_EQ(d.use(kLibor1, CMO_SUBNAME_NONAME), 0) << d.msg();
    INDEX_INFO *ip = d.info(kLibor1);
    ip->cmi_proxyp = (INDEX_PROXY *)norvasys_sizemalloc_exact(sizeof(INDEX_PROXY), &d.cmop->cmo_sys, nullptr);
    memset(ip->cmi_proxyp, 0, sizeof(INDEX_PROXY));
    ip->cmi_proxyp->proxy_indexno = kLibor3;
    ip->cmi_proxy_kind = 1;
    // Before a run the index stays itself.
    EXPECT_EQ(cmo_maybe_change_index_to_proxy(d.cmop, kLibor1), kLibor1);
    d.handle->qelm_run_state = 4;
    // After a run, with no forecast, or with a forecast carrying rates.
    EXPECT_EQ(cmo_maybe_change_index_to_proxy(d.cmop, kLibor1), kLibor1);
    ASSERT_EQ(d.forecast(kLibor1, {2.0, 2.5}, 0), 0) << d.msg();
    EXPECT_EQ(cmo_maybe_change_index_to_proxy(d.cmop, kLibor1), kLibor1);
    // A forecast without rates asks for the proxy.
    ASSERT_EQ(d.forecast(kLibor1, {}, 0), 0) << d.msg();
    EXPECT_EQ(cmo_maybe_change_index_to_proxy(d.cmop, kLibor1), kLibor3);
    // Another scenario with a forecast of rates: its own number again.
    d.handle->qelm_ith_scenario = 1;
    ASSERT_EQ(d.forecast(kLibor1, {2.0, 2.5}, 0), 0) << d.msg();
    EXPECT_EQ(cmo_maybe_change_index_to_proxy(d.cmop, kLibor1), kLibor1);
    d.handle->qelm_ith_scenario = 0;
    EXPECT_EQ(cmo_maybe_change_index_to_proxy(d.cmop, kLibor1), kLibor3);
    // Without a proxy kind the proxy record is not used.
    ip->cmi_proxy_kind = 0;
    EXPECT_EQ(cmo_maybe_change_index_to_proxy(d.cmop, kLibor1), kLibor1);
    EXPECT_EQ(cmo_maybe_change_index_to_proxy(d.cmop, -1), -1);
}

} // namespace
