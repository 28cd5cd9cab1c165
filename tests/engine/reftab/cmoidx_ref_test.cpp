// Index references in deal text (plain and INDEX(...) forms, subnames,
// lags, old names, MISC_n, INDEXES.IDL names, extended indexes) and the
// deal's marks of index and subname use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/index_deal.h"
#include "engine/runtime/cmothread_svc.h"

namespace {

using indextest::IndexDeal;

// One reference read with cm_pars_index_force (subname and lag slots
// given unless said otherwise).
struct RefRow {
    const char *text;
    int level;      // error-checking level
    bool extended;  // the deal accepts extended indexes
    int state;      // reading phase
    bool lag_slot;
    int must_exist, add_missing;
    int expected;   // index number; -1 no index (cursor put back); -2 a fatal error
    const char *subname;
    int lag;        // lag code, -999 none
    const char *message; // the fatal error, or the graded report collected, or nullptr
};

constexpr int kCdi = CMO_PARS_CDI, kLoaded = CMO_PARS_LOADED;

const RefRow kRefRows[] = {
    {"LIBOR_1MO", 0, true, kCdi, true, 1, 0, 0, "", -999, nullptr},
    {"1MO_LIBOR", 0, true, kCdi, true, 1, 0, 0, "", -999, nullptr},
    // the lower-case old names match only as written
    {"3mo_t", 0, true, kCdi, true, 1, 0, 4, "", -999, nullptr},
    {"3MO_T", 0, true, kCdi, true, 0, 0, -1, "", -999, nullptr},
    {"3MO_T", 0, true, kCdi, true, 1, 0, -2, "", -999, "Unknown index name 3MO_T"},
    // function form: subname and lag -3 (lag code 10000 - 3)
    {"INDEX(LIBOR_1MO, \"A\", -3)", 0, true, kCdi, true, 1, 0, 0, "A", 9997, nullptr},
    {"INDEX(LIBOR_1MO, -3)", 0, true, kCdi, true, 1, 0, 0, "", 9997, nullptr},
    {"INDEX(CMT_10YR, \"B\")", 0, true, kCdi, true, 1, 0, 8, "B", -999, nullptr},
    // plain form with a subname and a lag
    {"LIBOR_3MO(\"A\", 4)", 0, true, kCdi, true, 1, 0, 1, "A", 10004, nullptr},
    {"LIBOR_3MO(\"A\")", 0, true, kCdi, false, 1, 0, 1, "A", -999, nullptr},
    {"LIBOR_3MO(\"A\", 4)", 0, true, kCdi, false, 1, 0, -2, "A", -999,
     "Lag parameter allowed only for INDEX() function or index within expression formula"},
    {"LIBOR_3MO(A)", 10, true, kCdi, true, 1, 0, 1, "A", -999, "Index subname A should be in quotes"},
    {"LIBOR_3MO(A)", 9, true, kCdi, true, 1, 0, 1, "A", -999, nullptr},
    // the lag limit
    {"INDEX(LIBOR_1MO, \"A\", -1200)", 0, true, kCdi, true, 1, 0, 0, "A", 8800, nullptr},
    {"INDEX(LIBOR_1MO, \"A\", -1201)", 0, true, kCdi, true, 1, 0, -2, "A", -999,
     "Negative index lag -1201 exceeds limit -1200"},
    // MISC_2: a slot this deal did not define reads as UNKNOWN in deal text
    {"MISC_2", 0, true, kCdi, true, 1, 0, 25, "", -999, nullptr},
    {"MISC_2", 0, true, kLoaded, true, 1, 0, 23, "", -999, nullptr},
    // an INDEXES.IDL name: a new extended index, or 25 without the extended list
    {"SOFR", 0, true, kCdi, true, 1, 0, 26, "", -999, nullptr},
    {"SOFR", 0, false, kCdi, true, 1, 0, 25, "", -999, nullptr},
    // a new name with add-if-missing
    {"_NEWIDX", 0, true, kLoaded, true, 1, 1, 26, "", -999, nullptr},
    {"_NEWIDX", 0, false, kLoaded, true, 1, 1, 25, "", -999, nullptr},
    // a subname longer than the reader's 20 characters
    {"LIBOR_1MO(\"ABCDEFGHIJKLMNOPQRSTU\")", 0, true, kCdi, true, 1, 0, -2, "", -999, nullptr},
};

TEST(IndexReference, Table)
{
    for (const RefRow &r : kRefRows) {
        SCOPED_TRACE(std::string(r.text) + " level " + std::to_string(r.level) + (r.extended ? " ext" : ""));
        IndexDeal d(r.level, r.extended);
        d.record(r.text, r.state);
        char subname[CMO_INDEX_SUBNAME_LEN + 1] = "";
        int32_t lag = -999;
        int no = -3;
        const int jump =
            d.trapped([&] { no = cm_pars_index_force(d.cmop, subname, r.must_exist, r.add_missing, r.lag_slot ? &lag : nullptr); });
        if (r.expected == -2) {
            EXPECT_NE(jump, 0);
            if (r.message) {
                EXPECT_EQ(d.msg(), r.message);
            }
            continue;
        }
        ASSERT_EQ(jump, 0) << d.msg();
        EXPECT_EQ(no, r.expected);
        EXPECT_STREQ(subname, r.subname);
        EXPECT_EQ(lag, r.lag);
        EXPECT_EQ(d.messages, r.message ? std::vector<std::string>{r.message} : std::vector<std::string>{});
        if (no == -1) {
            EXPECT_EQ(d.rest().substr(0, strlen(r.text)), r.text); // put back
        }
        if (no == 25 && !r.extended) {
            EXPECT_STREQ(d.info(25)->cmi_name, "UNKNOWN");
        }
    }
}

TEST(IndexReference, LagsZonesAndMaxLag)
{
    IndexDeal d;
    d.cmop->cmo_checking_zone_index_dependency = 1;
    for (const char *text : {"INDEX(LIBOR_1MO, \"A\", 6)", "INDEX(LIBOR_1MO, 4)", "INDEX(LIBOR_1MO, -9)"}) {
        d.record(text);
        int32_t lag = -999;
        char subname[CMO_INDEX_SUBNAME_LEN + 1] = "";
        ASSERT_EQ(d.trapped([&] { cm_pars_index_force(d.cmop, subname, 1, 0, &lag); }), 0) << d.msg();
    }
    // The largest positive lag is kept; negative lags never change it.
    EXPECT_EQ(d.info(0)->cmi_max_lag, 6);
    EXPECT_EQ(d.cmop->cmo_uses_index_lags, 1);
    // One zone node for index 0: has a subname (never cleared), last lag -9.
    ZONE_INDREF *zp = d.cmop->cmo_zone_indrefp;
    ASSERT_NE(zp, nullptr);
    EXPECT_EQ(zp->zone_indexno, 0);
    EXPECT_EQ(zp->zone_has_subname, 1);
    EXPECT_EQ(zp->zone_lag, 9991);
    EXPECT_EQ(zp->zone_next, nullptr);
}

TEST(IndexReference, RenamedMiscNameAndTheOneEntryCache)
{
    // After slot 23 took the name ABC, MISC_2 is no name of the list: it
    // is reported (level 12) and added as an extended index.
    IndexDeal d(12);
    d.record("LIBOR_6MO", kLoaded);
    ASSERT_EQ(d.trapped([&] { cm_pars_index_force(d.cmop, nullptr, 1, 0, nullptr); }), 0);
    d.record("MISC_2", kLoaded);
    int no = -1;
    ASSERT_EQ(d.trapped([&] { no = cm_pars_index_force(d.cmop, nullptr, 1, 0, nullptr); }), 0);
    EXPECT_EQ(no, 23);
    ASSERT_EQ(d.trapped([&] { cm_index_define_with_misc(nullptr, d.cmop, 23, "ABC"); }), 0);
    d.record("MISC_2", kLoaded);
    ASSERT_EQ(d.trapped([&] { no = cm_pars_index_force(d.cmop, nullptr, 1, 0, nullptr); }), 0) << d.msg();
    EXPECT_EQ(no, 26);
    EXPECT_STREQ(d.cmop->cmo_cmoenvp->cmoenv_index_names[26], "MISC_2");
    EXPECT_EQ(d.messages.front(), "MISC_n index not allowed");
    d.record("ABC", kLoaded);
    ASSERT_EQ(d.trapped([&] { no = cm_pars_index_force(d.cmop, nullptr, 1, 0, nullptr); }), 0);
    EXPECT_EQ(no, 23);
}

// ---- Use marks ----

TEST(IndexUse, SubnamesNonameTakeOverAndLimits)
{
    struct Row {
        const char *what;
        std::vector<std::pair<const char *, int>> uses; // subname (nullptr none), bits
        std::vector<std::pair<std::string, int>> records; // subname, sequence number, in list order
    } rows[] = {
        {"NONAME taken over by X", {{nullptr, 1}, {"X", 1}, {nullptr, 2}}, {{"X", 1}}},
        {"bits exactly 8 keep NONAME", {{nullptr, 1}, {"X", 8}}, {{"NONAME", 1}, {"X", 2}}},
        {"bits 9 take it over", {{nullptr, 1}, {"X", 9}}, {{"X", 1}}},
        {"ascending byte order", {{"b", 1}, {"B", 1}, {"A1", 2}, {"a", 2}}, {{"A1", 3}, {"B", 2}, {"a", 4}, {"b", 1}}},
        {"29 characters", {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ012", 1}}, {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ012", 1}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        IndexDeal d;
        for (auto &u : r.uses)
            ASSERT_EQ(d.trapped([&] { cm_set_index_used2(d.cmop, 3, u.first, nullptr, u.second, 0, nullptr); }), 0)
                << d.msg();
        std::vector<std::pair<std::string, int>> got;
        for (INDEX_HIST *hp = d.info(3)->cmi_subnamep; hp; hp = hp->cmih_next) got.emplace_back(hp->cmih_subname, hp->cmih_no);
        EXPECT_EQ(got, r.records);
    }
    IndexDeal d;
    EXPECT_NE(d.trapped([&] { cm_set_index_used2(d.cmop, 3, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", nullptr, 1, 0, nullptr); }), 0);
    EXPECT_EQ(d.msg(), "subname ABCDEFGHIJKLMNOPQRSTUVWXYZ0123 has 30 characters and exceeds memory allocated for it "
                       "(QELM_MAX_INDEXSUBNAME_CHARS = 29) bytes.  You may need to shorten a deal or bond name.");
}

TEST(IndexUse, PrepayScriptsLateReferencesAndOnePeriodRequests)
{
    // Inside DEFINE PREPAY SCRIPT the use is the script's (bit 32).
    IndexDeal d;
    d.cmop->cmo_prepay_script_state = 1;
    INDEX_HIST *hp = nullptr;
    ASSERT_EQ(d.trapped([&] { cm_set_index_used2(d.cmop, 4, "S", nullptr, INDEX_USE_COUPON, 0, &hp); }), 0);
    EXPECT_EQ(d.info(4)->cmi_referenced_by_flag, INDEX_USE_PREPAY);
    ASSERT_NE(hp, nullptr);
    EXPECT_EQ(hp->cmih_use, INDEX_USE_PREPAY);
    d.cmop->cmo_prepay_script_state = 3;
    // While a file is read no reference is late; after loading a new one is.
    d.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
    ASSERT_EQ(d.trapped([&] { cm_set_index_used2(d.cmop, 5, nullptr, nullptr, INDEX_USE_EXPR, 0, nullptr); }), 0);
    d.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_LOADED;
    ASSERT_EQ(d.trapped([&] {
                  cm_set_index_used2(d.cmop, 5, nullptr, nullptr, INDEX_USE_EXPR, 0, nullptr);
                  cm_set_index_used2(d.cmop, 6, nullptr, nullptr, INDEX_USE_EXPR, 0, nullptr);
              }),
              0);
    EXPECT_EQ(d.info(5)->cmi_referenced_late, 0);
    EXPECT_EQ(d.info(6)->cmi_referenced_late, 1);
    // In the host's one-period information call only what the deal
    // references may be asked for.
    d.cmop->cmo_cmoenvp->cmoenv_one_period_info = 1;
    EXPECT_EQ(d.trapped([&] { cm_set_index_used2(d.cmop, 5, nullptr, nullptr, INDEX_USE_EXPR, 0, nullptr); }), 0);
    EXPECT_NE(d.trapped([&] { cm_set_index_used2(d.cmop, 7, nullptr, nullptr, INDEX_USE_EXPR, 0, nullptr); }), 0);
    EXPECT_EQ(d.msg(), "Index CMT_7YR requested in user 1period info function is not referenced in deal.");
    EXPECT_NE(d.trapped([&] { cm_set_index_used2(d.cmop, 5, "NEW", nullptr, INDEX_USE_EXPR, 0, nullptr); }), 0);
    EXPECT_EQ(d.msg(), "Subname NEW for index CMT_1YR requested in user 1period info function is not referenced in deal.");
    d.cmop->cmo_cmoenvp->cmoenv_one_period_info = 0;
}

TEST(IndexUse, ActiveSubnames)
{
    // Active: (use & 7) != 0 or (use & 0x58) == 0.
    const std::pair<int, bool> rows[] = {{0, true},  {1, true},   {2, true},  {4, true},  {8, false}, {9, true},
                                         {16, false}, {32, true}, {64, false}, {72, false}, {96, false}, {33, true}};
    for (auto [use, active] : rows) {
        INDEX_HIST h{};
        h.cmih_use = use;
        EXPECT_EQ(cm_index_hist_active(&h), active) << use;
    }
}

TEST(IndexUse, ProxyMarksAndVariants)
{
    IndexDeal d(0, true);
    // PROXY: an unreferenced index becomes used as a proxy only, under IAC.
    INDEX_HIST *hp = nullptr;
    ASSERT_EQ(d.trapped([&] { cm_set_index_used2(d.cmop, 5, "PROXY", nullptr, 1, 0, &hp); }), 0);
    EXPECT_EQ(d.info(5)->cmi_used, 2);
    ASSERT_NE(hp, nullptr);
    EXPECT_STREQ(hp->cmih_subname, "IAC");
    EXPECT_EQ(hp->cmih_ordinary, 0);
    // An index whose proxy is index 6 marks 6 used with IAC and the same bits.
    auto *pp = static_cast<INDEX_PROXY *>(norvasys_sizemalloc_exact(sizeof(INDEX_PROXY), &d.cmop->cmo_sys, nullptr));
    pp->proxy_indexno = 6;
    d.info(7)->cmi_proxyp = pp;
    ASSERT_EQ(d.trapped([&] { cm_set_index_used2(d.cmop, 7, "A", nullptr, 4, 0, nullptr); }), 0);
    EXPECT_EQ(d.info(6)->cmi_used, 2);
    EXPECT_EQ(d.info(6)->cmi_referenced_by_flag, 4);
    ASSERT_NE(d.info(6)->cmi_subnamep, nullptr);
    EXPECT_STREQ(d.info(6)->cmi_subnamep->cmih_subname, "IAC");
    // A proxy chain that loops (a host may set one) ends.
    auto *loop = static_cast<INDEX_PROXY *>(norvasys_sizemalloc_exact(sizeof(INDEX_PROXY), &d.cmop->cmo_sys, nullptr));
    loop->proxy_indexno = 8;
    d.info(8)->cmi_proxyp = loop;
    ASSERT_EQ(d.trapped([&] { cm_set_index_used2(d.cmop, 8, "L", nullptr, 2, 0, nullptr); }), 0);
    EXPECT_EQ(d.info(8)->cmi_used, 1);
    // VARIANT of an INDEXES.IDL index: EURIBOR_3MO lists 3M and 6M.
    int no = -1;
    d.record("EURIBOR_3MO");
    ASSERT_EQ(d.trapped([&] { no = cm_pars_index_force(d.cmop, nullptr, 1, 0, nullptr); }), 0) << d.msg();
    ASSERT_EQ(no, 26);
    for (auto [sub, variant] : {std::pair<const char *, int>{"6M", 1}, {"3M", 1}, {"M", 0}, {"3M,6M", 0}}) {
        ASSERT_EQ(d.trapped([&] { cm_set_index_used2(d.cmop, no, sub, nullptr, 1, 0, &hp); }), 0);
        EXPECT_EQ(hp->cmih_flags & INDEX_HIST_VARIANT, variant) << sub;
    }
}

TEST(IndexUse, ForecastResolutionByDealAndName)
{
    IndexDeal d;
    d.cmop->cmo_index_forecast_resolution = 2;
    for (const char *name : {"B1", "OTHER:B2", "IAC", "LOOKBK3M", "B1"})
        ASSERT_EQ(d.trapped([&] { cm_set_index_used2(d.cmop, 2, "X", name, 1, 0, nullptr); }), 0) << d.msg();
    std::vector<std::string> got;
    for (INDEX_FCAST_SUBNAME *fp = d.info(2)->cmi_resolved_subnamep; fp; fp = fp->ifs_next) got.push_back(fp->ifs_name);
    EXPECT_EQ(got, (std::vector<std::string>{"DEAL1:B1", "OTHER:B2", "IAC", "LOOKBK3M"}));
    // A resolved name beyond 29 characters is refused.
    EXPECT_NE(d.trapped([&] { cm_set_index_used2(d.cmop, 2, "X", "ABCDEFGHIJKLMNOPQRSTUVWX", 1, 0, nullptr); }), 0);
    EXPECT_NE(d.msg().find("subname DEAL1:ABCDEFGHIJKLMNOPQRSTUVWX has 30 characters"), std::string::npos) << d.msg();
    // Resolution by subname: each new subname gets its forecast subname;
    // a NONAME one takes the new subname over with its record.
    IndexDeal s;
    s.cmop->cmo_index_forecast_resolution = 1;
    for (const char *sub : {(const char *)nullptr, "Y", "Z"})
        ASSERT_EQ(s.trapped([&] { cm_set_index_used2(s.cmop, 2, sub, nullptr, 1, 0, nullptr); }), 0);
    got.clear();
    for (INDEX_FCAST_SUBNAME *fp = s.info(2)->cmi_resolved_subnamep; fp; fp = fp->ifs_next) got.push_back(fp->ifs_name);
    EXPECT_EQ(got, (std::vector<std::string>{"Y", "Z"}));
}

TEST(IndexUse, SubnameNumbers)
{
    IndexDeal d;
    int a = -1, b = -1, again = -1;
    ASSERT_EQ(d.trapped([&] {
                  a = cmo_index_subname_to_no(d.cmop, 1, "A");
                  b = cmo_index_subname_to_no(d.cmop, 1, "B");
                  again = cmo_index_subname_to_no(d.cmop, 1, "A");
              }),
              0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(again, 1);
    // Registering marks no use.
    EXPECT_EQ(d.info(1)->cmi_used, 0);
    EXPECT_EQ(d.info(1)->cmi_referenced_by_flag, 0);
}

} // namespace
