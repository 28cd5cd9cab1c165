// CDO data: industry names, rating codes and standard tenant names derived
// from INDNAMES.IDL, RATINGS.IDL and TENANTS.IDL into the loan-data records.
// Fixtures: tests/data/reftables/cdo/ (all three tables, no RAT_AGCY.IDL:
// the built-in agencies) and cdo2/ (no INDNAMES.IDL, a RATING_CODE that is
// text, a tenant table without STANDARD_NAME). Forecasts the host sets on a
// record are derived period by period.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/reftab/cmoreftab.h"
#include "support/deal_record.h"

namespace {

const std::string kDir = TEST_DATA_DIR "/reftables/";

// One loan-data value: a number (isnum 1) or a text (isnum 0).
struct Value {
    const char *name;
    double number;
    const char *text; // NULL: a number
};

// A deal reading its tables from one fixture directory, with pools of
// loan-data values (on each pool's list; the names join the registry).
struct CdoDeal {
    CdoDeal(const std::string &dir, int level, const std::vector<std::vector<Value>> &pools, bool tenants = true)
        : deal("", level)
    {
        CMO *cmop = deal.cmop;
        cmop->cmo_cdi_dir = norvasys_cpymalloc(dir.c_str(), &cmop->cmo_sys, nullptr);
        altc.altc_tenantname_info = tenants ? 1 : 0;
        saved_altc = cmop->cmo_altercollatp;
        cmop->cmo_altercollatp = &altc;
        POOL_INFO **tailp = &cmop->cmo_mpip;
        for (const auto &values : pools) {
            auto *pip = static_cast<POOL_INFO *>(norvasys_sizemalloc_exact(sizeof(POOL_INFO), &cmop->cmo_sys, nullptr));
            *tailp = pip;
            tailp = &pip->pi_nextp;
            for (const Value &v : values) set(cmo_addto_pi_loandata_ext_list(cmop, pip, v.name), v);
        }
    }
    ~CdoDeal() { deal.cmop->cmo_altercollatp = saved_altc; }

    void set(LOANDATA *ldp, const Value &v)
    {
        ldp->ld_value = v.number;
        ldp->ld_isnum = (v.number != 0 || !v.text) ? 1 : 0; // a text with a number keeps both
        ldp->ld_text = v.text ? cm_store_loandata_text(deal.cmop, v.text) : nullptr;
    }
    LOANDATA *record(int pool, const char *name) const
    {
        POOL_INFO *pip = deal.cmop->cmo_mpip;
        while (pool--) pip = pip->pi_nextp;
        return cmo_find_pi_loandatap(deal.cmop, pip, -1, name);
    }
    void derive() { cmo_derive_cdo_data(deal.cmop, deal.cmop->cmo_mpip, 0, nullptr); }

    testsupport::OneRecordDeal deal;
    QELMMISC_ALTERCOLLAT altc{};
    QELMMISC_ALTERCOLLAT *saved_altc = nullptr;
};

// What one record holds after the derivation.
struct Expect {
    int pool;
    const char *name;
    int isnum;
    double number;
    const char *text;
};

void check(const CdoDeal &d, const std::vector<Expect> &rows)
{
    for (const Expect &e : rows) {
        SCOPED_TRACE(std::to_string(e.pool) + " " + e.name);
        LOANDATA *ldp = d.record(e.pool, e.name);
        ASSERT_NE(ldp, nullptr);
        EXPECT_EQ(ldp->ld_isnum, e.isnum);
        EXPECT_EQ(ldp->ld_value, e.number);
        if (e.text) {
            EXPECT_STREQ(ldp->ld_text, e.text);
        } else {
            EXPECT_EQ(ldp->ld_text, nullptr);
        }
    }
}

const std::vector<std::vector<Value>> kPools = {
    {
        {"INDUSTRY_MOODY", 12, nullptr},
        {"INDUSTRY_FITCH", 12, "Kept"}, // has a text: left alone
        {"INDUSTRY_S&P", 99, nullptr},  // not in IND_CODE
        {"RATING_MOODY", 0, "Aa2"},     // key column RATING_MD
        {"RATING_S&P", 0, "aa2"},       // case counts
        {"RATING_FITCH", 5, nullptr},   // no text: left alone
        {"CRATING_MOODY", 0, "Aa2 "},   // a trailing blank counts
        {"IRATING_DCR", 0, "D5"},       // an additional rating field: its own key column
        {"RATING_MOODY_OLD", 0, "Aa2"}, // begins with RATING_MOODY but is not it
        {"TENANT_3", 0, "Acme Corp|Store 12"},
        {"TENANT_4", 0, "Nobody Inc"}, // not in RAW_NAME: kept, no message
    },
    {
        {"INDUSTRY_MOODY", 7, nullptr},
        {"RATING_MOODY", 0, "A1"},
        {"TENANT_3", 0, "big box llc"},
    },
};

const std::vector<Expect> kDerived = {
    {0, "INDUSTRY_MOODY", 1, 12, "Banking"},
    {0, "INDUSTRY_FITCH", 1, 12, "Kept"},
    {0, "INDUSTRY_S&P", 1, 99, nullptr},
    {0, "RATING_MOODY", 2, 3, "Aa2"},
    {0, "RATING_S&P", 0, 0, "aa2"},
    {0, "RATING_FITCH", 1, 5, nullptr},
    {0, "CRATING_MOODY", 0, 0, "Aa2 "},
    {0, "IRATING_DCR", 2, 5, "D5"},
    {0, "RATING_MOODY_OLD", 0, 0, "Aa2"},
    {0, "TENANT_3", 0, 0, "ACME CORPORATION|Store 12"},
    {0, "TENANT_4", 0, 0, "Nobody Inc"},
    {1, "INDUSTRY_MOODY", 1, 7, "Retail"},
    {1, "RATING_MOODY", 2, 5, "A1"},
    {1, "TENANT_3", 0, 0, "BIG BOX STORES"},
};

TEST(CdoData, StoredValuesDerivedOnceAtLevel0)
{
    CdoDeal d(kDir + "cdo/", 0, kPools);
    ASSERT_EQ(d.deal.trapped([&] { d.derive(); }), 0) << d.deal.msg();
    check(d, kDerived);
    // A second call changes nothing: names found are no longer eligible,
    // codes come out the same and standard names are no raw names.
    ASSERT_EQ(d.deal.trapped([&] { d.derive(); }), 0) << d.deal.msg();
    check(d, kDerived);
    // Equal derived texts share the deal's one copy.
    EXPECT_EQ(d.record(0, "RATING_MOODY")->ld_text, d.record(0, "RATING_MOODY_OLD")->ld_text);
}

// From level SERIOUS the misses are reported; each record is met by the
// registry pass and again by the pool walk, so each miss twice. The call
// goes on after each passed-over report with its table whole.
TEST(CdoData, MissesReportedAtLevel1)
{
    CdoDeal d(kDir + "cdo/", 1, kPools);
    d.deal.collect();
    d.derive();
    check(d, kDerived);
    const std::string ratings = kDir + "cdo/RATINGS.IDL";
    const std::vector<std::string> once = {
        "Can't find \"IND_CODE\" = 99 in file: \"" + kDir + "cdo/INDNAMES.IDL\"",
        "Can't find \"RATING_SP\" = \"aa2\" in file: \"" + ratings + "\"",
        "Can't find \"CRATING_MOODY\" = \"Aa2 \" in file: \"" + ratings + "\"",
    };
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(d.deal.messages, twice);
    EXPECT_EQ(d.deal.levels, std::vector<int>(6, 1));

    // Not collected, the first miss stops the call.
    CdoDeal stop(kDir + "cdo/", 1, kPools);
    EXPECT_NE(stop.deal.trapped([&] { stop.derive(); }), 0);
    EXPECT_EQ(stop.deal.msg(), once[0]);
}

TEST(CdoData, TenantNamesOnlyWhenAskedFor)
{
    CdoDeal d(kDir + "cdo/", 0, kPools, false);
    ASSERT_EQ(d.deal.trapped([&] { d.derive(); }), 0) << d.deal.msg();
    check(d, {{0, "TENANT_3", 0, 0, "Acme Corp|Store 12"}, {0, "RATING_MOODY", 2, 3, "Aa2"}});
}

// Records of a property's list are derived too.
TEST(CdoData, PropertyLists)
{
    CdoDeal d(kDir + "cdo/", 0, {{{"INDUSTRY_MOODY", 7, nullptr}}});
    CMO *cmop = d.deal.cmop;
    LOANATTR *la = cmop->cmo_mpip->pi_loanattrp;
    ASSERT_NE(la, nullptr);
    auto *prop = static_cast<CMO_PROPERTY *>(norvasys_sizemalloc_exact(sizeof(CMO_PROPERTY), &cmop->cmo_sys, nullptr));
    la->loanattr_properties = prop;
    cmop->cmo_has_commercial_props = 1;
    cm_add_loandata(cmop, nullptr, &prop->prop_loandata, "TENANT_1", 0, 0);
    d.set(prop->prop_loandata, {"TENANT_1", 0, "ACME CORP|Unit 4"});
    ASSERT_EQ(d.deal.trapped([&] { d.derive(); }), 0) << d.deal.msg();
    EXPECT_STREQ(prop->prop_loandata->ld_text, "ACME CORPORATION|Unit 4");
    check(d, {{0, "INDUSTRY_MOODY", 1, 7, "Retail"}});
}

// A missing table and missing columns: at level 0 silent, the entry is
// skipped for the rest of the call and the other entries still derived;
// at level 1 each failed entry is reported once. A RATING_CODE that is
// text gives the not-available code.
TEST(CdoData, MissingTableOrColumn)
{
    const std::vector<std::vector<Value>> pools = {{
        {"INDUSTRY_MOODY", 12, nullptr},
        {"RATING_MOODY", 0, "Aa2"},
        {"RATING_S&P", 0, "AA"}, // RATINGS.IDL of cdo2 has no RATING_SP
        {"TENANT_1", 0, "ACME CORP"},
    }};
    const std::vector<Expect> after = {
        {0, "INDUSTRY_MOODY", 1, 12, nullptr},
        {0, "RATING_MOODY", 2, -1e29, "Aa2"},
        {0, "RATING_S&P", 0, 0, "AA"},
        {0, "TENANT_1", 0, 0, "ACME CORP"},
    };
    {
        CdoDeal d(kDir + "cdo2/", 0, pools);
        ASSERT_EQ(d.deal.trapped([&] { d.derive(); }), 0) << d.deal.msg();
        check(d, after);
    }
    CdoDeal d(kDir + "cdo2/", 1, pools);
    d.deal.collect();
    d.derive();
    check(d, after);
    std::vector<std::string> expect = {
        "Missing or bad file: \"" + kDir + "cdo2/INDNAMES.IDL\"",
        "Missing field \"RATING_SP\" in file \"" + kDir + "cdo2/RATINGS.IDL\"",
        "Missing field \"STANDARD_NAME\" in file \"" + kDir + "cdo2/TENANTS.IDL\"",
    };
    // The record file's own message of the text RATING_CODE goes to its
    // callback, not to the deal's errors.
    EXPECT_EQ(d.deal.messages, expect);
}

// The working table holds at most 500 entries. With the built-in agencies
// and tenant names it has 14 (3 industry, 4 agencies, 6 additional rating
// fields, TENANT); each agency added with a rating field adds one.
TEST(CdoData, AtMost500Entries)
{
    struct Row {
        int added;
        bool tenants, fails;
    } rows[] = {{486, true, false}, {487, true, true}, {487, false, false}, {488, false, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.added) + (r.tenants ? " with tenants" : ""));
        CdoDeal d(kDir + "cdo/", 0, {}, r.tenants);
        CMO *cmop = d.deal.cmop;
        for (int i = 0; i < r.added; i++) {
            const std::string code = "X" + std::to_string(i);
            ASSERT_NE(cm_get_rating_agencyp_choice_TS(nullptr, cmop, code.c_str(), nullptr, 1, "Added",
                                                      ("RATING_" + code).c_str()),
                      nullptr);
        }
        const int rc = d.deal.trapped([&] { d.derive(); });
        EXPECT_EQ(rc != 0, r.fails) << d.deal.msg();
        if (r.fails) {
            EXPECT_EQ(d.deal.msg(), "MAX_N_CDO_OPNAMES exceeded");
        }
    }
}

TEST(CdoData, IgnoredLoanDataAndForecasts)
{
    // Loan data ignored (bit 2) with no name required at level 2: nothing.
    CdoDeal d(kDir + "cdo/", 0, kPools);
    CMO *cmop = d.deal.cmop;
    QELMMISC_ALTEROPT opt{};
    opt.alto_ignore_descriptive_info = 2;
    QELMMISC_ALTEROPT *saved = cmop->cmo_alteroptp;
    cmop->cmo_alteroptp = &opt;
    ASSERT_EQ(d.deal.trapped([&] { d.derive(); }), 0) << d.deal.msg();
    check(d, {{0, "INDUSTRY_MOODY", 1, 12, nullptr}});
    // One name required at level 2: the derivation runs.
    cmop->cmo_v_loandata_names[cmo_loandata_index(cmop, "TENANT_4", 8)].ldn_req_level = 2;
    ASSERT_EQ(d.deal.trapped([&] { d.derive(); }), 0) << d.deal.msg();
    check(d, {{0, "INDUSTRY_MOODY", 1, 12, "Banking"}});
    cmop->cmo_alteroptp = saved;

    // Forecast mode without a record or without a forecast on it: nothing.
    LOANDATA *ldp = d.record(0, "RATING_MOODY");
    EXPECT_EQ(d.deal.trapped([&] { cmo_derive_cdo_data(cmop, cmop->cmo_mpip, 3, nullptr); }), 0);
    EXPECT_EQ(d.deal.trapped([&] { cmo_derive_cdo_data(cmop, cmop->cmo_mpip, 3, ldp); }), 0);
    EXPECT_EQ(ldp->ld_forecast, nullptr);
}

// ---- Forecasts set by the host ----

// A deal of one pool whose host sets forecasts through the interface.
struct ForecastDeal : CdoDeal {
    ForecastDeal(const std::string &dir, int level, const std::vector<Value> &values)
        : CdoDeal(dir, level, {values})
    {
        handle.qelm_magic = QELM_MAGIC;
        handle.qelm_cmop = deal.cmop;
        handle.qelm_return_if_error = 1;
    }
    // Sets a forecast of periods 0 .. texts.size() - 1 (or vals.size() - 1)
    // on the pool's record and returns it.
    const LOANDATA_FCAST *set(const char *name, std::vector<double> vals, std::vector<const char *> texts)
    {
        LOANDATA *ldp = record(0, name);
        const int n = (int)std::max(vals.size(), texts.size()) - 1;
        host_texts = texts;
        qelm_set_loandata_forecast(&handle, ldp, n, vals.empty() ? nullptr : vals.data(),
                                   texts.empty() ? nullptr : const_cast<char **>(host_texts.data()));
        return static_cast<const LOANDATA_FCAST *>(ldp->ld_forecast);
    }
    QELM handle{};
    std::vector<const char *> host_texts; // the host's array; the forecast copies the pointers
};

// Expected periods of a forecast: numbers (none: no number vector) and texts.
void check_forecast(const LOANDATA_FCAST *fp, const std::vector<double> &vals, const std::vector<const char *> &texts)
{
    ASSERT_NE(fp, nullptr);
    if (vals.empty()) {
        EXPECT_EQ(fp->ldf_vals, nullptr);
    } else {
        ASSERT_NE(fp->ldf_vals, nullptr);
        for (size_t t = 0; t < vals.size(); t++) EXPECT_EQ(fp->ldf_vals[t], vals[t]) << "period " << t;
    }
    if (texts.empty()) {
        EXPECT_EQ(fp->ldf_texts, nullptr);
        return;
    }
    ASSERT_NE(fp->ldf_texts, nullptr);
    for (size_t t = 0; t < texts.size(); t++) {
        if (texts[t]) {
            EXPECT_STREQ(fp->ldf_texts[t], texts[t]) << "period " << t;
        } else {
            EXPECT_EQ(fp->ldf_texts[t], nullptr) << "period " << t;
        }
    }
}

// Rating codes: a text not found carries the period before it; the periods
// before the first text found take the record's own number and text when
// it has a number, else the first found period's code and text.
TEST(CdoData, ForecastRatingCodes)
{
    struct Row {
        const char *what;
        Value record;
        std::vector<const char *> texts;
        std::vector<double> vals;
        std::vector<const char *> derived;
    } rows[] = {
        {"first period found", {"RATING_MOODY", 0, "Aa2"}, {"A1", "XX", "A2", "XX"}, {5, 5, 6, 6}, {"A1", "A1", "A2", "A2"}},
        {"record with a number", {"RATING_MOODY", 9, "Aa2"}, {"XX", "ZZ", "A1", "A2"}, {9, 9, 5, 6}, {"Aa2", "Aa2", "A1", "A2"}},
        {"record without one", {"RATING_MOODY", 0, "Aa2"}, {"XX", "ZZ", "A1", "A2"}, {5, 5, 5, 6}, {"A1", "A1", "A1", "A2"}},
        // Period 1 has no text to look up and keeps its cleared number;
        // period 2 is not found and carries it.
        {"a period without a text", {"RATING_MOODY", 0, "Aa2"}, {"A1", nullptr, "XX"}, {5, 0, 0}, {"A1", nullptr, nullptr}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ForecastDeal d(kDir + "cdo/", 0, {r.record});
        d.deal.cmop->cmo_has_rating_loandata = 1;
        check_forecast(d.set("RATING_MOODY", {}, r.texts), r.vals, r.derived);
        // The record's own values stay.
        check(d, {{0, "RATING_MOODY", r.record.number != 0, r.record.number, "Aa2"}});
    }
    // A deal that needs no CDO data derives nothing.
    ForecastDeal d(kDir + "cdo/", 0, {{"RATING_MOODY", 0, "Aa2"}});
    check_forecast(d.set("RATING_MOODY", {}, {"A1", "A2"}), {}, {"A1", "A2"});
}

// Industry names fill a new text vector owned by the forecast; tenant texts
// are replaced by the standard name, keeping what follows a '|'. A new
// forecast releases the names made for the old one.
TEST(CdoData, ForecastIndustryAndTenantNames)
{
    ForecastDeal d(kDir + "cdo/", 0, {{"INDUSTRY_MOODY", 12, nullptr}, {"TENANT_3", 0, "Acme Corp"}});
    d.deal.cmop->cmo_has_industry_loandata = 1;
    const LOANDATA_FCAST *fp = d.set("INDUSTRY_MOODY", {12, 99, 7}, {});
    check_forecast(fp, {12, 99, 7}, {"Banking", nullptr, "Retail"});
    EXPECT_NE(fp->ldf_own_texts, nullptr);
    // With a text vector of its own nothing is derived.
    check_forecast(d.set("INDUSTRY_MOODY", {12, 7}, {"Mine", nullptr}), {12, 7}, {"Mine", nullptr});
    check(d, {{0, "INDUSTRY_MOODY", 1, 12, nullptr}});

    // Tenant names only with tenant names asked for; a raw name not in the
    // table stays the host's text.
    d.deal.cmop->cmo_has_industry_loandata = 0;
    d.deal.cmop->cmo_has_tenant_loandata = 1;
    const char *nobody = "Nobody Inc";
    fp = d.set("TENANT_3", {}, {"Acme Corp|Store 12", nobody, nullptr, "big box llc"});
    check_forecast(fp, {}, {"ACME CORPORATION|Store 12", nobody, nullptr, "BIG BOX STORES"});
    EXPECT_EQ(fp->ldf_texts[1], nobody);
    check(d, {{0, "TENANT_3", 0, 0, "Acme Corp"}});
    // Derived again, standard names are looked up as raw names: kept.
    ASSERT_EQ(d.deal.trapped([&] { cmo_derive_cdo_data(d.deal.cmop, d.deal.cmop->cmo_mpip, 3, d.record(0, "TENANT_3")); }), 0);
    check_forecast(fp, {}, {"ACME CORPORATION|Store 12", nobody, nullptr, "BIG BOX STORES"});
    d.altc.altc_tenantname_info = 0;
    check_forecast(d.set("TENANT_3", {}, {"Acme Corp", "Acme Corp|Store 1"}), {}, {"Acme Corp", "Acme Corp|Store 1"});
}

// From level SERIOUS a rating text not found is reported for its period;
// passed over, the period before is carried, otherwise the call stops with
// the periods derived so far kept. A missing table ends the call.
TEST(CdoData, ForecastErrors)
{
    const std::string ratings = kDir + "cdo/RATINGS.IDL";
    const std::string xx = "Can't find \"RATING_MD\" = \"XX\" in file: \"" + ratings + "\"";
    LOANDATA_FCAST *fp = nullptr;
    {
        ForecastDeal d(kDir + "cdo/", 1, {{"RATING_MOODY", 0, "Aa2"}});
        d.deal.collect();
        d.deal.cmop->cmo_has_rating_loandata = 1;
        check_forecast(d.set("RATING_MOODY", {}, {"A1", "XX", "A2", "XX"}), {5, 5, 6, 6}, {"A1", "A1", "A2", "A2"});
        EXPECT_EQ(d.deal.messages, std::vector<std::string>({xx, xx}));
    }
    ForecastDeal d(kDir + "cdo/", 1, {{"RATING_MOODY", 0, "Aa2"}});
    LOANDATA *ldp = d.record(0, "RATING_MOODY");
    d.set("RATING_MOODY", {}, {"A1", "XX", "A2"}); // the deal needs no CDO data yet
    fp = static_cast<LOANDATA_FCAST *>(ldp->ld_forecast);
    EXPECT_NE(d.deal.trapped([&] { cmo_derive_cdo_data(d.deal.cmop, d.deal.cmop->cmo_mpip, 2, ldp); }), 0);
    EXPECT_EQ(d.deal.msg(), xx);
    ASSERT_NE(fp->ldf_vals, nullptr);
    EXPECT_EQ(fp->ldf_vals[0], 5);
    EXPECT_STREQ(fp->ldf_texts[2], "A2");

    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        ForecastDeal m(kDir + "cdo2/", level, {{"INDUSTRY_MOODY", 12, nullptr}});
        m.deal.collect();
        m.deal.cmop->cmo_has_industry_loandata = 1;
        check_forecast(m.set("INDUSTRY_MOODY", {12, 7}, {}), {12, 7}, {});
        EXPECT_EQ(m.deal.messages, level ? std::vector<std::string>{"Missing or bad file: \"" + kDir + "cdo2/INDNAMES.IDL\""}
                                         : std::vector<std::string>{});
    }
}

} // namespace
