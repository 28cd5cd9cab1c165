// CDO data: industry names, rating codes and standard tenant names derived
// from INDNAMES.IDL, RATINGS.IDL and TENANTS.IDL into the loan-data records.
// Fixtures: tests/data/reftables/cdo/ (all three tables, no RAT_AGCY.IDL:
// the built-in agencies) and cdo2/ (no INDNAMES.IDL, a RATING_CODE that is
// text, a tenant table without STANDARD_NAME).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

    // Forecast mode: without a record or a forecast nothing is done; the
    // host's forecast vectors are not yet read.
    LOANDATA *ldp = d.record(0, "RATING_MOODY");
    EXPECT_EQ(d.deal.trapped([&] { cmo_derive_cdo_data(cmop, cmop->cmo_mpip, 3, nullptr); }), 0);
    EXPECT_EQ(d.deal.trapped([&] { cmo_derive_cdo_data(cmop, cmop->cmo_mpip, 3, ldp); }), 0);
    int dummy = 0;
    ldp->ld_forecast = &dummy;
    EXPECT_NE(d.deal.trapped([&] { cmo_derive_cdo_data(cmop, cmop->cmo_mpip, 3, ldp); }), 0);
    ldp->ld_forecast = nullptr;
    EXPECT_EQ(d.deal.msg(), "cmo_derive_cdo_data: forecast values: not yet supported");
}

} // namespace
