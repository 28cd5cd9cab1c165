// Index subname look-ups, the required-index rule and historical index
// values: a table of (month, subname) through cmoi_get_idx_val over the
// histories of tests/data/idx/deal1.idx, with and without a lag; the
// INSTRUCT index function answering a value, 9999999.0 (the history is
// used) and a negative value (fatal); and the look-ups' edge cases.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/reftab/cmoindex_sub.h"
#include "engine/api/qelm.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/reftab/idx_deal.h"

namespace {

using idxtest::FixedToday;
using idxtest::IdxDeal;
using idxtest::kLibor1;
using idxtest::kLibor3;
using testsupport::TempDir;

struct Host {
    double answer = 0;
    std::vector<int> yymm;
    std::vector<std::string> subnames;
};
Host *g_host = nullptr;

double instruct_index(QELM *, int, const char *subname, int yymm)
{
    g_host->yymm.push_back(yymm);
    g_host->subnames.push_back(subname ? subname : "(none)");
    return g_host->answer;
}

struct ReadDeal {
    FixedToday today;
    TempDir dir;
    std::unique_ptr<IdxDeal> d;
    ReadDeal()
    {
        dir.write("deal1.idx", idxtest::fixture_text("deal1.idx"));
        d = std::make_unique<IdxDeal>(dir, 0);
        d->use(23, CMO_SUBNAME_NONAME); // MISC_2
        EXPECT_EQ(d->read(), 0) << d->msg();
    }
};

TEST(HistoricalIndexValues, TableThroughTheInterface)
{
    ReadDeal r;
    CMO *c = r.d->cmop;
    const std::string long30(30, 'A');
    // The window: 2023-01 to 2023-04 for the deal (B ends 2023-04), A to 2023-06.
    struct Row {
        int k;
        const char *subname;
        int64_t date;
        int exact, lag;
        double want;
    } rows[] = {
        {kLibor1, "A", 20230315, 0, 0, 1.20},
        {kLibor1, "a", 20230315, 1, 0, 1.20},  // upper-cased
        {kLibor1, "A", 20230615, 0, 0, 1.50},  // A's own end: the deal's end dates differ
        {kLibor1, "A", 20230715, 0, 0, -1006.0},
        {kLibor1, "B", 20230515, 0, 0, -1006.0},
        {kLibor1, "B", 20230201, 0, 0, -1007.0}, // the "NA" cell
        {kLibor1, "A", 20221215, 0, 0, -1005.0},
        {kLibor1, "C", 20230601, 1, 0, 8.01},
        {kLibor1, "D", 20230301, 1, 0, -1004.0}, // no column of its own
        {kLibor1, "D", 20230301, 0, 0, 1.20},    // the first column's value
        {kLibor1, "ZZ", 20230301, 1, 0, -1003.0},
        {kLibor1, "ZZ", 20230301, 0, 0, 1.20},   // the first history
        {kLibor1, long30.c_str(), 20230301, 0, 0, -1003.0},
        {kLibor1, nullptr, 20230301, 1, 0, -1003.0},
        {kLibor1, nullptr, 20230301, 0, 0, 1.20},
        {kLibor3, nullptr, 20230201, 0, 0, 4.00},
        {2, nullptr, 20230301, 0, 0, -1001.0},   // not used
        {400, nullptr, 20230301, 0, 0, -1001.0}, // out of range
        {23, nullptr, 20230301, 0, 0, -1002.0},  // MISC_2
        // a lag of two months reads March for May
        {kLibor1, "A", 20230515, 0, 2, 1.20},
        {kLibor1, "A", 20230215, 0, 2, -1005.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.k) + " " + (row.subname ? row.subname : "-") + " " + std::to_string(row.date) +
                     " exact " + std::to_string(row.exact) + " lag " + std::to_string(row.lag));
        c->cmo_index_lag_mos = row.lag;
        double got = 0;
        ASSERT_EQ(r.d->trapped([&] { got = cmoi_get_idx_val(c, row.k, row.subname, row.date, row.exact); }), 0)
            << r.d->msg();
        EXPECT_DOUBLE_EQ(got, row.want);
    }
    // The host's text is not touched.
    char host_text[] = "a";
    r.d->trapped([&] { cmoi_get_idx_val(c, kLibor1, host_text, 20230315, 0); });
    EXPECT_STREQ(host_text, "a");
    // Not ready: no history.
    c->cmo_index_lag_mos = 0;
    c->cmo_idx_hist_ready = 0;
    EXPECT_DOUBLE_EQ(cmoi_get_idx_val(c, kLibor1, "A", 20230315, 0), -1002.0);
}

TEST(HistoricalIndexValues, InstructIndexFunctionFirst)
{
    ReadDeal r;
    CMO *c = r.d->cmop;
    Host host;
    g_host = &host;
    c->cmo_instruct_index_fcn = reinterpret_cast<QELM_HOOK_FCN>(reinterpret_cast<void (*)(void)>(instruct_index));
    double got = 0;
    host.answer = 7.5;
    ASSERT_EQ(r.d->trapped([&] { got = cmoi_get_idx_val(c, kLibor1, "A", 20230315, 0); }), 0) << r.d->msg();
    EXPECT_DOUBLE_EQ(got, 7.5);
    // "no value from me": the history; the window checks are the host's.
    host.answer = 9999999.0;
    ASSERT_EQ(r.d->trapped([&] { got = cmoi_get_idx_val(c, kLibor1, "A", 20230315, 0); }), 0);
    EXPECT_DOUBLE_EQ(got, 1.20);
    ASSERT_EQ(r.d->trapped([&] { got = cmoi_get_idx_val(c, kLibor1, "A", 20221215, 0); }), 0);
    EXPECT_DOUBLE_EQ(got, -1007.0);
    // No subname: the one of the history the look-up gives.
    ASSERT_EQ(r.d->trapped([&] { got = cmo_hist_idx_val(c, kLibor1, nullptr, 20230401, 0); }), 0);
    EXPECT_EQ(host.yymm, (std::vector<int>{2303, 2303, 2212, 2304}));
    EXPECT_EQ(host.subnames, (std::vector<std::string>{"A", "A", "A", "A"}));
    host.answer = -1.0;
    EXPECT_NE(r.d->trapped([&] { cmoi_get_idx_val(c, kLibor1, "A", 20230315, 0); }), 0);
    EXPECT_EQ(r.d->msg(), " INSTRUCT index function returns: -1.000000 for deal DEAL1");
    c->cmo_instruct_index_fcn = nullptr;
    g_host = nullptr;
}

TEST(HistoricalIndexValues, AfterTheEndAndInternalStates)
{
    ReadDeal r;
    CMO *c = r.d->cmop;
    double got = 0;
    // After the subname's end: the end month's value, or 0.0 when asked.
    ASSERT_EQ(r.d->trapped([&] { got = cmo_hist_idx_val(c, kLibor1, "B", 20230601, 0); }), 0);
    EXPECT_DOUBLE_EQ(got, 2.30);
    ASSERT_EQ(r.d->trapped([&] { got = cmo_hist_idx_val(c, kLibor1, "B", 20230601, 1); }), 0);
    EXPECT_DOUBLE_EQ(got, 0.0);
    // Update-file histories: before the start, state 3 reads slot 0, state
    // 2 gives no value.
    c->cmo_use_internal_idx_info = 3;
    ASSERT_EQ(r.d->trapped([&] { got = cmo_hist_idx_val(c, kLibor1, "A", 20221101, 0); }), 0);
    EXPECT_DOUBLE_EQ(got, 1.00);
    c->cmo_use_internal_idx_info = 2;
    ASSERT_EQ(r.d->trapped([&] { got = cmo_hist_idx_val(c, kLibor1, "A", 20221101, 0); }), 0);
    EXPECT_DOUBLE_EQ(got, -1007.0);
    ASSERT_EQ(r.d->trapped([&] { got = cmo_hist_idx_val(c, kLibor1, "B", 20230601, 1); }), 0);
    EXPECT_DOUBLE_EQ(got, 0.0);
    c->cmo_use_internal_idx_info = 0;
}

TEST(SubnameLookups, HistoriesAndTheRequiredIndexRule)
{
    indextest::IndexDeal d(12);
    CMO *c = d.cmop;
    c->cmo_deal_mode = 1;
    for (const char *s : {"A", "B"})
        d.trapped([&] { cm_set_index_used2(c, kLibor1, s, nullptr, INDEX_USE_COUPON, 0, nullptr); });
    d.trapped([&] { cm_set_index_used2(c, kLibor3, CMO_SUBNAME_NONAME, nullptr, INDEX_USE_COUPON, 0, nullptr); });
    for (int k : {(int)kLibor1, (int)kLibor3, 2}) d.info(k)->cmi_referenced_late = 0; // used by the deal text
    INDEX_HIST *got = nullptr;
    // A subname the index does not have: none, and the rule's report.
    ASSERT_EQ(d.trapped([&] { got = cm_subname_to_cmihist(c, kLibor1, "Z"); }), 0);
    EXPECT_EQ(got, nullptr);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], "Index LIBOR_1MO(\"Z\") required but not set.If LIBOR_1MO used in #define variable put there "
                             "explicit LIBOR_1MO(\"Z\")");
    // NONAME and no subname: the first active history.
    ASSERT_EQ(d.trapped([&] { got = cm_subname_to_cmihist(c, kLibor1, CMO_SUBNAME_NONAME); }), 0);
    EXPECT_STREQ(got->cmih_subname, "A");
    // An unused index.
    d.messages.clear();
    ASSERT_EQ(d.trapped([&] { got = cm_subname_to_cmihist(c, 2, nullptr); }), 0);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(d.messages, std::vector<std::string>{"CM_SUBNAME_TO_CMIHIST: Index LIBOR_6MO required but not set"});
    // No report in deal mode 0 or 5, nor for a prepayment-script index (no history).
    d.messages.clear();
    for (int mode : {0, 5}) {
        c->cmo_deal_mode = mode;
        d.trapped([&] { cm_subname_to_cmihist(c, kLibor1, "Z"); });
    }
    c->cmo_deal_mode = 1;
    d.info(kLibor1)->cmi_referenced_by_flag = 32;
    ASSERT_EQ(d.trapped([&] { got = cm_subname_to_cmihist(c, kLibor1, "A"); }), 0);
    EXPECT_EQ(got, nullptr);
    d.info(kLibor1)->cmi_referenced_by_flag = 1;
    EXPECT_TRUE(d.messages.empty());
    // Subname texts and has-subname: NONAME is no subname.
    int has = -1;
    ASSERT_EQ(d.trapped([&] { has = cmo_index_has_subname(c, kLibor3, nullptr); }), 0);
    EXPECT_EQ(has, 0);
    ASSERT_EQ(d.trapped([&] { has = cmo_index_has_subname(c, kLibor1, "B"); }), 0);
    EXPECT_EQ(has, 1);
    const char *text = nullptr;
    int no_b = 0;
    for (const INDEX_HIST *hp = d.info(kLibor1)->cmi_subnamep; hp; hp = hp->cmih_next)
        if (std::string(hp->cmih_subname) == "B") no_b = hp->cmih_no;
    ASSERT_EQ(d.trapped([&] { text = cmo_index_no_to_subname(c, kLibor1, no_b); }), 0);
    EXPECT_STREQ(text, "B");
    EXPECT_NE(d.trapped([&] { cmo_index_no_to_subname(c, 400, 1); }), 0);
    EXPECT_EQ(d.msg(), "Bad index# 400 ");
    // Forecast records: exactly the subname, none without one.
    EXPECT_EQ(cm_subname_to_cmifcast(c, kLibor1, nullptr), nullptr);
    EXPECT_EQ(cm_subname_to_cmifcast(c, 400, "A"), nullptr);
}

} // namespace
