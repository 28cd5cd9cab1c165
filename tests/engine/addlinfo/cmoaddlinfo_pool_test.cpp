// Pool supply, modeled detail, loan-data names and pool identifiers of the
// additional-information request on the thin deal TEST1 (one pool), and
// the pool kinds of tests/data/addl_pool/ TEST2 read from its deal file.
// Marks the fixtures do not carry are put into the deal record by the test
// and restored before the deal is freed.
#include <gtest/gtest.h>

#include <climits>

#include <cstring>
#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/collatrun/cmoi_misc_scen.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmodealport.h"
#include "sys/commutil_hash.h"
#include "support/fixture_run.h"
#include "support/thin_open.h"

namespace {

using testsupport::ThinDealOpen;

QELM_ADDL_INFO &block(ThinDealOpen &d) { return *d.h->qelm_addl_infop; }

struct Ask {
    ThinDealOpen &d;
    int operator()(int code, int no, void *pip = nullptr, int inpval_int = 0, const char *str = nullptr,
                   void *ptr = nullptr, double dbl = 0)
    {
        QELM_ADDL_INFO &b = block(d);
        b.inpval_pip = pip;
        b.inpval_date = 0;
        b.inpval_int = inpval_int;
        b.inpval_dbl = dbl;
        b.inpval_str = const_cast<char *>(str);
        b.inpval_ptr = ptr;
        return qelm_addl_info(d.h, code, no);
    }
    std::string err() { return block(d).retval_errmsg ? block(d).retval_errmsg : "(none)"; }
};

// Builds a decoded portfolio string of the given key positions.
struct PortStr {
    std::vector<DEALPORTSTR> items;
    explicit PortStr(std::vector<int> keys) : items(keys.size())
    {
        for (size_t i = 0; i < keys.size(); i++) {
            items[i].dps_key = keys[i];
            items[i].dps_next = i + 1 < keys.size() ? &items[i + 1] : nullptr;
        }
    }
    DEALPORTSTR *head() { return items.empty() ? nullptr : &items[0]; }
};

// Key positions of the portfolio-string table.
enum { LOAN = 3, WAVG = 4, ASSUMED = 5, PLUG = 6, UPD_LEASE = 32, UPD = 36, CDO = 37, ORIG = 38, DERIVED = 39, ROLLED = 40 };

} // namespace

// The modeled detail, row by row over the portfolio string, the update
// mark, the trading-accuracy mark, the collateral-section kind and the
// clustering mark (the expected value is the first rule that holds).
TEST(AddlInfoPool, CollatModeledDetail)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    Ask ask{d};
    DEALPORTSTR *const saved_ps = c->cmo_dealportstr;
    const auto saved_cdu = c->cmo_use_cdu, saved_why = c->cmo_not_at_trading_accuracy_why,
               saved_acc = c->cmo_collat_accuracy, saved_kind = c->cmo_deal_kind,
               saved_clu = c->cmo_collat_cluster_state;
    char *const saved_fn = c->cmo_cdu_fn;
    int32_t *const saved_types = c->cmo_asset_types;
    const int32_t saved_ntypes = c->cmo_n_asset_types;
    char fn[] = "x.cdu";
    int32_t types9[] = {9};

    struct Row {
        const char *what;
        std::vector<int> keys;
        int use_cdu, why, accuracy, kind, cluster, has_fn, asset9, expect;
    } rows[] = {
        {"update, wavg and plug: wavg first", {PLUG, WAVG}, 1, 2, 0, 1, 0, 1, 0, 3},
        {"update at trading accuracy", {WAVG}, 1, 0, 0, 1, 0, 1, 0, 1},
        {"update, loan level", {WAVG, LOAN}, 1, 2, 0, 1, 0, 1, 0, 1},
        {"update, CDO portfolio", {CDO, PLUG}, 1, 2, 0, 1, 0, 1, 0, 1},
        {"update, kind 0 without an update record", {WAVG}, 1, 2, 0, 0, 0, 0, 0, 1},
        {"update, kind 0 with an update record", {WAVG}, 1, 2, 0, 0, 0, 1, 0, 3},
        {"update, rolled before wavg", {WAVG, ROLLED}, 1, 2, 0, 1, 0, 1, 0, 2},
        {"update, derived before schedules", {UPD, DERIVED}, 1, 2, 0, 1, 0, 1, 0, 5},
        {"update, lease schedules updated before original", {ORIG, UPD_LEASE}, 1, 2, 0, 1, 0, 1, 0, 7},
        {"update, original schedules before assumed", {ASSUMED, ORIG}, 1, 2, 0, 1, 0, 1, 0, 8},
        {"update, assumed", {ASSUMED}, 1, 2, 0, 1, 0, 1, 0, 6},
        {"update, no key tells", {}, 1, 2, 0, 1, 0, 1, 0, 9},
        {"clustered without CDO portfolio", {LOAN}, 1, 0, 2, 1, 2, 1, 0, 0},
        {"clustered with CDO portfolio", {CDO}, 0, 0, 2, 1, 2, 1, 0, 1},
        {"REALFULL", {WAVG}, 0, 2, 2, 1, 0, 1, 0, 1},
        {"REALWAVG", {}, 0, 0, 3, 1, 0, 1, 0, 3},
        {"PLUG", {}, 0, 0, 4, 1, 0, 1, 0, 4},
        {"DERIVED", {}, 0, 0, 5, 1, 0, 1, 0, 5},
        {"UPDATED_SCHED", {}, 0, 0, 6, 1, 0, 1, 0, 7},
        {"SCHEDULE", {}, 0, 0, 7, 1, 0, 1, 0, 8},
        {"ASSUMED", {}, 0, 0, 1, 1, 0, 1, 0, 6},
        {"UNKNOWN, asset type 9 and kind 2", {}, 0, 0, 0, 2, 0, 1, 1, 1},
        {"UNKNOWN, asset type 9 and kind 1", {}, 0, 0, 0, 1, 0, 1, 1, 6},
        {"UNKNOWN, kind 2 without asset type 9", {}, 0, 0, 0, 2, 0, 1, 0, 6},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PortStr ps(r.keys);
        c->cmo_dealportstr = ps.head();
        c->cmo_use_cdu = (unsigned char)r.use_cdu;
        c->cmo_not_at_trading_accuracy_why = (unsigned char)r.why;
        c->cmo_collat_accuracy = (unsigned char)r.accuracy;
        c->cmo_deal_kind = (unsigned char)r.kind;
        c->cmo_collat_cluster_state = (unsigned char)r.cluster;
        c->cmo_cdu_fn = r.has_fn ? fn : nullptr;
        c->cmo_asset_types = r.asset9 ? types9 : saved_types;
        c->cmo_n_asset_types = r.asset9 ? 1 : saved_ntypes;
        if (!r.asset9 && saved_types && saved_ntypes > 0) {
            ASSERT_NE(saved_types[0], 9);
        }
        EXPECT_EQ(ask(QELMADDLINFO_COLLAT_MODELED_DETAIL, 0), 0) << ask.err();
        EXPECT_EQ(block(d).retval_int, r.expect);
        EXPECT_EQ(cm_get_collat_modeled_detail(c), r.expect);
    }
    c->cmo_dealportstr = saved_ps;
    c->cmo_use_cdu = saved_cdu;
    c->cmo_not_at_trading_accuracy_why = saved_why;
    c->cmo_collat_accuracy = saved_acc;
    c->cmo_deal_kind = saved_kind;
    c->cmo_collat_cluster_state = saved_clu;
    c->cmo_cdu_fn = saved_fn;
    c->cmo_asset_types = saved_types;
    c->cmo_n_asset_types = saved_ntypes;

    // The sub-number is checked before the inputs.
    EXPECT_EQ(ask(QELMADDLINFO_COLLAT_MODELED_DETAIL, 1, nullptr, 5, "x"), 1);
    EXPECT_EQ(ask.err(), "addl_info_no must be 0");
    EXPECT_EQ(ask(QELMADDLINFO_COLLAT_MODELED_DETAIL, 0, nullptr, 0, nullptr, nullptr, 0.5), 1);
    EXPECT_EQ(ask.err(), "inpval_dbl must be 0");
    // A date is not checked.
    block(d).inpval_dbl = 0;
    block(d).inpval_date = 20200101;
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_COLLAT_MODELED_DETAIL, 0), 0) << ask.err();
}

// Whether the host's override-asset functions serve the pool.
TEST(AddlInfoPool, OverrideAssetCashFlowInfo)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    ASSERT_EQ(pip->pi_cmop, nullptr);
    Ask ask{d};

    // An ordinary pool's flows come from the engine; any other sub-number
    // gives 0 whatever the pool.
    EXPECT_EQ(ask(QELMADDLINFO_OVRD_ASSET_CF_INFO, 0, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, QELMOVRDCF_NOT_ALLOWED);
    EXPECT_EQ(ask(QELMADDLINFO_OVRD_ASSET_CF_INFO, 1, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, QELMOVRDCF_ALLOWED);

    EXPECT_EQ(ask(QELMADDLINFO_OVRD_ASSET_CF_INFO, 0), 1);
    EXPECT_EQ(ask.err(), " requires qelm_addl_infop->inpval_pip != NULL (152)");
    // While the deal is still being read the request fails, before the
    // pool is looked at.
    const int saved_state = d.h->qelm_run_state;
    d.h->qelm_run_state = 0;
    EXPECT_EQ(ask(QELMADDLINFO_OVRD_ASSET_CF_INFO, 0), 1);
    EXPECT_EQ(ask.err(), "QELMADDLINFO_OVRD_ASSET_CF_INFO could not be called within parsing callback function");
    d.h->qelm_run_state = saved_state;

    // The parse callback's take-over, by the pool's eligibility.
    CMO_PI_INTERNAL internal{};
    PI_OVRD_ASSET ovrd{};
    ovrd.ovrd_ready = 1;
    internal.piinternal_ovrdp = &ovrd;
    CMO_PISERV_INFO serv{};
    serv.cmpiserv_selfref_n = 1;
    CMO *const saved_link = pip->pi_cmop;
    CMO_PI_INTERNAL *const saved_internal = pip->pi_internalp;
    CMO_PISERV_INFO *const saved_serv = pip->pi_servp;
    const auto saved_cat = pip->pi_category;
    const auto saved_tree = c->cmo_tree_has_ovrd_assets, saved_plain = c->cmo_selfref_plain;
    int other_deal = 0; // stands for a child deal; only its address is compared
    CMO *const self = (CMO *)(void *)pip->pi_pnum;
    CMO *const child = (CMO *)(void *)&other_deal;
    struct Row {
        const char *what;
        CMO *link;
        int tree_mark, ready, plain, has_serv, category, expect;
    } rows[] = {
        {"child-backed, taken over", child, 1, 1, 1, 1, 0, QELMOVRDCF_TAKEN_AT_PARSE},
        {"child-backed, tree mark clear", child, 0, 1, 1, 1, 0, -1},
        {"self reference, plain pools off", self, 1, 1, 0, 1, 0, QELMOVRDCF_TAKEN_AT_PARSE},
        {"self reference, no servicing record", self, 1, 1, 1, 0, 0, QELMOVRDCF_TAKEN_AT_PARSE},
        {"self reference counting as plain", self, 1, 1, 1, 1, 0, QELMOVRDCF_NOT_ALLOWED},
        {"self reference counting as plain, group reference", self, 1, 1, 1, 1, 13, QELMOVRDCF_TAKEN_AT_PARSE},
        {"self reference, not taken", self, 1, 0, 0, 1, 0, QELMOVRDCF_NOT_ALLOWED},
        {"ordinary pool, group reference", nullptr, 1, 1, 1, 1, 13, QELMOVRDCF_TAKEN_AT_PARSE},
        {"ordinary pool", nullptr, 1, 1, 1, 1, 0, QELMOVRDCF_NOT_ALLOWED},
    };
    for (const Row &r : rows) {
        if (r.expect < 0) continue; // would ask the deal's child-deal records
        SCOPED_TRACE(r.what);
        pip->pi_cmop = r.link;
        c->cmo_tree_has_ovrd_assets = (unsigned char)r.tree_mark;
        ovrd.ovrd_ready = (unsigned char)r.ready;
        c->cmo_selfref_plain = (unsigned char)r.plain;
        pip->pi_servp = r.has_serv ? &serv : nullptr;
        pip->pi_category = (unsigned char)r.category;
        pip->pi_internalp = &internal;
        EXPECT_EQ(cm_get_pi_ovrd_asset_cf_info(c, pip, 0), r.expect);
        EXPECT_EQ(cm_get_pi_ovrd_asset_cf_info(c, pip, 1), QELMOVRDCF_ALLOWED);
    }
    pip->pi_cmop = saved_link;
    pip->pi_internalp = saved_internal;
    pip->pi_servp = saved_serv;
    pip->pi_category = saved_cat;
    c->cmo_tree_has_ovrd_assets = saved_tree;
    c->cmo_selfref_plain = saved_plain;
}

// Loan-data names by name and number, their required levels, and the
// pool's values found, created and removed.
TEST(AddlInfoLoan, LoanDataNamesAndValues)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    Ask ask{d};

    // The registry as the deal left it: code 78 lists the names of level 2
    // or more, code 160 with sub-number 0 and no name the same.
    const int base = c->cmo_n_loandata;
    int required = 0;
    for (int i = 0; i < base; i++) required += c->cmo_v_loandata_names[i].ldn_req_level >= 2;
    EXPECT_EQ(ask(QELMADDLINFO_LIST_LOANDATA, 0), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, required);

    // Three names of levels 2, 1 and 0.
    const int ia = cmo_add_loandata_to_hash(c, "QAAA");
    const int ib = cmo_add_loandata_to_hash(c, "QBBB");
    const int ic = cmo_add_loandata_to_hash(c, "QCCC");
    ASSERT_EQ(ia, base);
    c->cmo_v_loandata_names[ia].ldn_req_level = 2;
    c->cmo_v_loandata_names[ib].ldn_req_level = 1;
    c->cmo_v_loandata_names[ic].ldn_req_level = 0;

    EXPECT_EQ(ask(QELMADDLINFO_LIST_LOANDATA, 0), 0) << ask.err();
    ASSERT_EQ(block(d).retval_int, required + 1);
    EXPECT_STREQ(block(d).retval_vstr[required], "QAAA");
    EXPECT_EQ(block(d).retval_vint[required], 1000 + ia);

    struct Row {
        const char *what;
        const char *name;
        int no, sub, expect_n, expect_no;
    } rows[] = {
        {"level 2, sub-number 0", "QAAA", 0, 0, 1, 1000 + ia},
        {"level 1, sub-number 0", "QBBB", 0, 0, 0, 0},
        {"level 0, sub-number 0", "QCCC", 0, 0, 0, 0},
        {"level 1, sub-number 1", "QBBB", 0, 1, 0, 0},
        {"level 0, sub-number 1", "QCCC", 0, 1, 1, 1000 + ic},
        {"level 0, sub-number 7", "QCCC", 0, 7, 1, 1000 + ic},
        {"level 0, negative sub-number", "QCCC", 0, -1, 0, 0},
        {"by number", nullptr, 1000 + ic, 1, 1, 1000 + ic},
        {"number wins over the name", "QAAA", 1000 + ic, 1, 1, 1000 + ic},
        {"a number below 0", nullptr, -5, 1, 0, 0},
        {"an unknown name", "QZZZ", 0, 1, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(ask(QELMADDLINFO_GET_LOANDATA, r.sub, nullptr, r.no, r.name), 0) << ask.err();
        ASSERT_EQ(block(d).retval_int, r.expect_n);
        if (r.expect_n) {
            EXPECT_EQ(block(d).retval_vint[0], r.expect_no);
        }
        EXPECT_EQ(block(d).retval_vptr, nullptr);
    }
    EXPECT_EQ(c->cmo_n_loandata, base + 3);

    // 1000 is the first entry of the registry.
    EXPECT_EQ(ask(QELMADDLINFO_GET_LOANDATA, 1, nullptr, 1000), 0) << ask.err();
    if (c->cmo_v_loandata_names[0].ldn_req_level != 1) {
        ASSERT_EQ(block(d).retval_int, 1);
        EXPECT_EQ(block(d).retval_vint[0], 1000);
    }

    // A name asked in lower case is found under its upper-case form, and
    // the spelling asked joins the hash for the same entry.
    EXPECT_EQ(norvasys_hash_lookup("qaaa", 4, c->cmo_loandata_hash), -1);
    EXPECT_EQ(ask(QELMADDLINFO_GET_LOANDATA, 0, nullptr, 0, "qaaa"), 0) << ask.err();
    ASSERT_EQ(block(d).retval_int, 1);
    EXPECT_STREQ(block(d).retval_vstr[0], "QAAA");
    EXPECT_EQ(norvasys_hash_lookup("qaaa", 4, c->cmo_loandata_hash), ia);
    EXPECT_EQ(c->cmo_n_loandata, base + 3);

    // Failures, each before any change.
    int host_record = 0;
    struct Fail {
        const char *what;
        const char *name;
        int no, sub;
        void *ptr;
        std::string msg;
    } fails[] = {
        {"number 999", nullptr, 999, 0, nullptr, "QELMADDLINFO_GET_LOANDATA: Invalid inpval_int value passed:  999"},
        {"number 1", "QAAA", 1, 0, nullptr, "QELMADDLINFO_GET_LOANDATA: Invalid inpval_int value passed:  1"},
        {"a pointer", nullptr, 0, 0, &host_record, "QELMADDLINFO_GET_LOANDATA: Invalid inpval_ptr value passed  "},
        {"create without a name or number", nullptr, 0, 2, nullptr,
         "QELMADDLINFO_INPVAL_GET_LOANDATA_OR_CREATE:  inpval_str or inpval_int must have a value"},
        {"a number past the registry", nullptr, 1000 + base + 3, 0, nullptr,
         "QELMADDLINFO_GET_LOANDATA: incorrect inpval_int " + std::to_string(1000 + base + 3) + " "},
        {"the largest int", nullptr, INT_MAX, 0, nullptr,
         "QELMADDLINFO_GET_LOANDATA: incorrect inpval_int " + std::to_string(INT_MAX) + " "},
    };
    for (const Fail &f : fails) {
        SCOPED_TRACE(f.what);
        EXPECT_EQ(ask(QELMADDLINFO_GET_LOANDATA, f.sub, nullptr, f.no, f.name, f.ptr), 1);
        EXPECT_EQ(ask.err(), f.msg);
    }
    EXPECT_EQ(c->cmo_n_loandata, base + 3);
    // A negative number, the smallest int included, names no entry.
    for (int no : {-1, INT_MIN}) {
        SCOPED_TRACE(no);
        EXPECT_EQ(ask(QELMADDLINFO_GET_LOANDATA, 1, nullptr, no), 0) << ask.err();
        EXPECT_EQ(block(d).retval_int, 0);
    }

    // Removing a value the pool does not have changes nothing.
    ASSERT_EQ(cmo_find_pi_loandatap(c, pip, -1, "QDDD"), nullptr);
    EXPECT_EQ(ask(QELMADDLINFO_GET_LOANDATA, 3, pip, 0, "QCCC"), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);

    // Create: an unknown name is registered in upper case at level 0 and
    // the pool's value made.
    EXPECT_EQ(ask(QELMADDLINFO_GET_LOANDATA, 2, pip, 0, "qddd"), 0) << ask.err();
    ASSERT_EQ(block(d).retval_int, 1);
    EXPECT_EQ(c->cmo_n_loandata, base + 4);
    EXPECT_STREQ(block(d).retval_vstr[0], "QDDD");
    EXPECT_EQ(block(d).retval_vint[0], 1000 + base + 3);
    EXPECT_EQ(c->cmo_v_loandata_names[base + 3].ldn_req_level, 0);
    LOANDATA *made = cmo_find_pi_loandatap(c, pip, -1, "QDDD");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(block(d).retval_vptr[0], made);

    // With a pool, a name it has no value for is left out of the list.
    EXPECT_EQ(ask(QELMADDLINFO_GET_LOANDATA, 1, pip, 0, "QCCC"), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(ask(QELMADDLINFO_GET_LOANDATA, 1, pip, 0, "QDDD"), 0) << ask.err();
    ASSERT_EQ(block(d).retval_int, 1);
    EXPECT_EQ(block(d).retval_vptr[0], made);

    // Remove: the value goes and the listing stops there.
    EXPECT_EQ(ask(QELMADDLINFO_GET_LOANDATA, 3, pip, 0, "QDDD"), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(cmo_find_pi_loandatap(c, pip, -1, "QDDD"), nullptr);
}

// The pool identifier's input checks; the identifier itself and the table
// of the deal tree's identifiers come with the pool visit.
TEST(AddlInfoLoan, PoolUniqueIdChecks)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    Ask ask{d};
    EXPECT_EQ(ask(QELMADDLINFO_PIP_UNIQUE_ID, 0, nullptr, 0, "X"), 1);
    EXPECT_EQ(ask.err(), "QELMADDLINFO_PIP_UNIQUE_ID: incorrect input ");
    EXPECT_EQ(ask(QELMADDLINFO_PIP_UNIQUE_ID, 0, nullptr, 1), 1);
    EXPECT_EQ(ask.err(), "QELMADDLINFO_PIP_UNIQUE_ID with QELMADDLINFO_INPVAL_PIP_UNIQUE_ID_VERIFY required inpval_str != NULL");
    CMO *const saved_parent = c->cmo_parent_cmop;
    c->cmo_parent_cmop = c; // only tested for being set
    EXPECT_EQ(ask(QELMADDLINFO_PIP_UNIQUE_ID, 0, nullptr, 1), 1);
    EXPECT_EQ(ask.err(),
              "QELMADDLINFO_PIP_UNIQUE_ID with QELMADDLINFO_INPVAL_PIP_UNIQUE_ID_VERIFY may only use topmost deal qelm");
    c->cmo_parent_cmop = saved_parent;
    ASSERT_EQ(ask(QELMADDLINFO_PIP_UNIQUE_ID, 0, c->cmo_mpip), 0) << ask.err();
    ASSERT_NE(block(d).retval_str, nullptr);
    EXPECT_STREQ(block(d).retval_str, "LNTEST1-POOL1");
    EXPECT_EQ(ask(QELMADDLINFO_PIP_UNIQUE_ID, 0, nullptr, 1, "X"), 0) << ask.err();
    EXPECT_EQ(block(d).retval_str, nullptr);
    EXPECT_EQ(ask(QELMADDLINFO_PIP_UNIQUE_ID, 0, nullptr, 1, "LNTEST1-POOL1"), 0) << ask.err();
    ASSERT_NE(block(d).retval_str, nullptr);
    EXPECT_STREQ(block(d).retval_str, "LNTEST1-POOL1");
}

// A pool's student-loan record, loan data by name, the prefunding shift
// and the placeholder code.
TEST(AddlInfoLoan, PoolRecords)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    Ask ask{d};

    for (int code : {QELMADDLINFO_STUDENTLOAN_INFO, QELMADDLINFO_LOANDATA_BY_NAME, QELMADDLINFO_PREFUND_ADJUST,
                     QELMADDLINFO_PI_PLACEHOLDER}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ask(code, 0), 1);
        EXPECT_EQ(ask.err(), " requires qelm_addl_infop->inpval_pip != NULL (" + std::to_string(code) + ")");
    }
    EXPECT_EQ(ask(QELMADDLINFO_PI_PLACEHOLDER, 0, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);

    // Student loan: asked with 0 a pool without one gets none; otherwise a
    // new record in REPAY, which later requests find.
    ASSERT_EQ(cm_pip_stlp(pip), nullptr);
    CMO_PISERV_INFO *const serv_before = pip->pi_servp;
    EXPECT_EQ(ask(QELMADDLINFO_STUDENTLOAN_INFO, 0, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, nullptr);
    EXPECT_EQ(pip->pi_servp, serv_before);
    EXPECT_EQ(ask(QELMADDLINFO_STUDENTLOAN_INFO, 1, pip), 0) << ask.err();
    PI_STL *stl = static_cast<PI_STL *>(block(d).retval_ptr);
    ASSERT_NE(stl, nullptr);
    EXPECT_EQ(stl, cm_pip_stlp(pip));
    EXPECT_EQ(stl->pistl_status, STL_REPAY);
    EXPECT_EQ(stl->pistl_ibr_pmt_frac, 1.0);
    EXPECT_EQ(ask(QELMADDLINFO_STUDENTLOAN_INFO, 0, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, stl);

    // Loan data by name: a lower-case name is taken in upper case; asked
    // to create, a new value comes with retval_int 1.
    LOANATTR *const attr_before = pip->pi_loanattrp;
    if (!attr_before) {
        EXPECT_EQ(ask(QELMADDLINFO_LOANDATA_BY_NAME, 1, pip), 0) << ask.err();
        EXPECT_EQ(pip->pi_loanattrp, nullptr);
        EXPECT_EQ(ask(QELMADDLINFO_LOANDATA_BY_NAME, 0, pip, 0, "qeee"), 0) << ask.err();
        EXPECT_EQ(pip->pi_loanattrp, nullptr);
    }
    EXPECT_EQ(ask(QELMADDLINFO_LOANDATA_BY_NAME, 0, pip, 0, "qeee"), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, nullptr);
    EXPECT_EQ(ask(QELMADDLINFO_LOANDATA_BY_NAME, 1, pip, 0, "qeee"), 0) << ask.err();
    LOANDATA *ldp = static_cast<LOANDATA *>(block(d).retval_ptr);
    ASSERT_NE(ldp, nullptr);
    EXPECT_EQ(block(d).retval_int, 1);
    EXPECT_STREQ(cm_loandata_name(ldp), "QEEE");
    EXPECT_EQ(cmo_find_pi_loandatap(c, pip, -1, "QEEE"), ldp);
    ldp->ld_value = 2.5;
    ldp->ld_isnum = 1;
    ldp->ld_text = cm_store_loandata_text(c, "Y");
    EXPECT_EQ(ask(QELMADDLINFO_LOANDATA_BY_NAME, 1, pip, 0, "QeEe"), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, ldp);
    EXPECT_EQ(block(d).retval_int, QELMADDLINFO_RETVAL_INT_NA);
    EXPECT_EQ(block(d).retval_dbl, 2.5);
    EXPECT_STREQ(block(d).retval_str, "Y");
    EXPECT_EQ(ask(QELMADDLINFO_LOANDATA_BY_NAME, 0, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, pip->pi_loanattrp->loanattr_loandata);

    // Prefunding: nothing on a pool that is not a PREFUND pool; asked twice
    // it shifts twice, and undone it shifts back.
    ASSERT_NE(pip->pi_servp, nullptr);
    const int remterm = pip->pi_remterm, kind = pip->pi_gtpm_type, nmos = pip->pi_servp->cmpiserv_prefund_nmos;
    ASSERT_NE(kind, PI_GTPM_PREFUND);
    pip->pi_servp->cmpiserv_prefund_nmos = 3;
    EXPECT_EQ(ask(QELMADDLINFO_PREFUND_ADJUST, 0, pip), 0) << ask.err();
    EXPECT_EQ(pip->pi_remterm, remterm);
    pip->pi_gtpm_type = PI_GTPM_PREFUND;
    EXPECT_EQ(ask(QELMADDLINFO_PREFUND_ADJUST, 0, pip), 0) << ask.err();
    EXPECT_EQ(ask(QELMADDLINFO_PREFUND_ADJUST, 0, pip), 0) << ask.err();
    EXPECT_EQ(pip->pi_remterm, remterm + 6);
    EXPECT_EQ(ask(QELMADDLINFO_PREFUND_ADJUST, 1, pip), 0) << ask.err();
    EXPECT_EQ(pip->pi_remterm, remterm + 3);
    EXPECT_EQ(ask(QELMADDLINFO_PREFUND_ADJUST, 1, pip), 0) << ask.err();
    EXPECT_EQ(pip->pi_remterm, remterm);
    pip->pi_gtpm_type = kind;
    pip->pi_servp->cmpiserv_prefund_nmos = nmos;
}

// A pool's copies of per-asset standardized variables: set, replaced,
// cleared one by one, for every pool, and a variable of another form
// left alone.
TEST(AddlInfoLoan, PoolStandardizedVectors)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    Ask ask{d};
    auto copies = [&]() {
        std::vector<int> v;
        for (CMO_PI_STDVAR *np = pip->pi_internalp ? pip->pi_internalp->piinternal_stdvarp : nullptr; np;
             np = np->pisv_next)
            v.push_back(np->pisv_varno);
        return v;
    };
    double va[] = {0, 1.5, 2.5}, vb[] = {0, 7};
    DEFINEVAR a{}, b{}, other{};
    a.dv_varno = 5, a.dv_stdvar_mode = 2, a.dv_n_override = 2, a.dv_v_override = va;
    b.dv_varno = 6, b.dv_stdvar_mode = 2, b.dv_n_override = 1, b.dv_v_override = vb;
    other.dv_varno = 8, other.dv_stdvar_mode = 0, other.dv_n_override = 1, other.dv_v_override = vb;

    // The sub-number is checked before the pool.
    EXPECT_EQ(ask(QELMADDLINFO_PI_STDVAR_VECT, 2, nullptr, 0, nullptr, &a), 1);
    EXPECT_EQ(ask.err(), "addl_info_no must be 0, 1");
    EXPECT_EQ(ask(QELMADDLINFO_PI_STDVAR_VECT, 0, nullptr, 0, nullptr, &a), 1);
    EXPECT_EQ(ask.err(), " requires qelm_addl_infop->inpval_pip != NULL (164)");
    EXPECT_EQ(ask(QELMADDLINFO_PI_STDVAR_VECT, 0, pip), 1);
    EXPECT_EQ(ask.err(), "bad inpval_ptr");

    EXPECT_EQ(ask(QELMADDLINFO_PI_STDVAR_VECT, 0, pip, 0, nullptr, &a), 0) << ask.err();
    EXPECT_EQ(ask(QELMADDLINFO_PI_STDVAR_VECT, 0, pip, 0, nullptr, &b), 0) << ask.err();
    EXPECT_EQ(ask(QELMADDLINFO_PI_STDVAR_VECT, 0, pip, 0, nullptr, &other), 0) << ask.err();
    EXPECT_EQ(copies(), (std::vector<int>{6, 5}));
    // A second set replaces the copy; the copy is the host's.
    va[2] = 9.0;
    EXPECT_EQ(ask(QELMADDLINFO_PI_STDVAR_VECT, 0, pip, 0, nullptr, &a), 0) << ask.err();
    CMO_PI_STDVAR *na = cm_access_pi_standardvar_vect(c, pip, &a, CMO_PI_STDVAR_LOOKUP);
    ASSERT_NE(na, nullptr);
    EXPECT_EQ(na->pisv_v[2], 9.0);
    EXPECT_EQ(na->pisv_fixed, 1);
    EXPECT_EQ(copies().size(), 2u);

    // Clear one, then (no pool, no variable) every copy of every pool.
    EXPECT_EQ(ask(QELMADDLINFO_PI_STDVAR_VECT, 1, pip, 0, nullptr, &other), 0) << ask.err();
    EXPECT_EQ(copies().size(), 2u);
    EXPECT_EQ(ask(QELMADDLINFO_PI_STDVAR_VECT, 1, pip, 0, nullptr, &a), 0) << ask.err();
    EXPECT_EQ(copies(), (std::vector<int>{6}));
    EXPECT_EQ(ask(QELMADDLINFO_PI_STDVAR_VECT, 1), 0) << ask.err();
    EXPECT_TRUE(copies().empty());
}

// Questions about one pool: the selector table, the months-to-status
// table of a student loan, the amortisation phases, the remaining term of
// a CONSTANT_PMT loan and the forbearance amounts.
TEST(AddlInfoPool, PoolInformationSelectors)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    Ask ask{d};

    EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_REMTERM), 1);
    EXPECT_EQ(ask.err(), " requires qelm_addl_infop->inpval_pip != NULL (155)");
    for (int s : {29, 134, 136, 262, 264, 266, 268, 1000, -1}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, s, pip), 0) << ask.err();
        EXPECT_EQ(block(d).retval_int, QELMADDLINFO_RETVAL_INT_NA);
        EXPECT_EQ(block(d).retval_long, QELMADDLINFO_RETVAL_LONG_NA);
        EXPECT_EQ(block(d).retval_dbl, QELMADDLINFO_RETVAL_DBL_NA);
        EXPECT_EQ(block(d).retval_ptr, nullptr);
        EXPECT_EQ(block(d).retval_vint, nullptr);
        EXPECT_EQ(block(d).retval_vptr, nullptr);
    }
    // A pool of the deal's own has no stated maturity of a child tranche.
    EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_STATED_MATURITY, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_long, 0);

    // Forbearance amounts of a pool without a servicing record.
    if (!pip->pi_servp) {
        EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_FORBEARANCE_AMT, pip), 0) << ask.err();
        EXPECT_EQ(block(d).retval_dbl, 0.0);
        ASSERT_NE(block(d).retval_vdbl, nullptr);
        EXPECT_EQ(std::vector<double>(block(d).retval_vdbl, block(d).retval_vdbl + 3), (std::vector<double>{0, 0, 0}));
        EXPECT_EQ(block(d).retval_int, QELMADDLINFO_RETVAL_INT_NA);
    }
    // Not a student loan.
    ASSERT_EQ(cm_pip_stlp(pip), nullptr);
    EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_STL_NMON_TO_STATUS, pip), 1);
    EXPECT_EQ(ask.err(), "QELMADDLINFO_GET_PI_INFO: GET_PI_STL_NMON_TO_STATUS can only be called on student loan asset");

    // Benefit programs of a pool that is not a student loan: none, then
    // those of its servicing record.
    EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_BENEFIT_PROGRAM, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, nullptr);
    EXPECT_EQ(block(d).retval_int, 0);
    PI_STL *stl = cm_malloc_pistlp(c, pip);
    CMO_PISERV_INFO *sp = pip->pi_servp;
    ASSERT_NE(sp, nullptr);
    // A student loan offers its own programs, counted to the closing null;
    // a list without its program array offers none.
    CMOBP p1{}, p2{};
    CMOBP *progs[] = {&p1, &p2, nullptr};
    double fracs[] = {0.5, 0.25, 0};
    LOAN_BP_LIST own{progs, fracs}, other{progs, fracs}, empty{nullptr, nullptr};
    LOAN_BP_LIST *const saved_bp = stl->pistl_bplist;
    void *const saved_serv_bp = sp->cmpiserv_bp_list;
    sp->cmpiserv_bp_list = &other;
    stl->pistl_bplist = &own;
    EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_BENEFIT_PROGRAM, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, &own);
    EXPECT_EQ(block(d).retval_int, 2);
    stl->pistl_bplist = &empty;
    EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_BENEFIT_PROGRAM, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_ptr, nullptr);
    EXPECT_EQ(block(d).retval_int, 0);
    stl->pistl_bplist = saved_bp;
    sp->cmpiserv_bp_list = saved_serv_bp;
    STL_STCHG *const saved_changes = stl->pistl_wstl.wstl_changes;
    stl->pistl_wstl.wstl_changes = nullptr;
    // An empty list gives one row of -1.
    EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_STL_NMON_TO_STATUS, pip), 0) << ask.err();
    ASSERT_EQ(block(d).retval_int, 7);
    EXPECT_EQ(std::vector<int>(block(d).retval_vint, block(d).retval_vint + 7), std::vector<int>(7, -1));
    // SCHOOL 5, REPAY at once, a change that does not count, REPAY 12:
    // two rows, the REPAY column holding 1001 then 12.
    STL_STCHG ch[4] = {};
    const int spec[4][2] = {{STL_SCHOOL, 5}, {STL_REPAY, 0}, {STL_GRACE, -1}, {STL_REPAY, 12}};
    for (int i = 0; i < 4; i++) {
        ch[i].stchg_status = spec[i][0];
        ch[i].stchg_nmon = spec[i][1];
        ch[i].stchg_next = i < 3 ? &ch[i + 1] : nullptr;
    }
    stl->pistl_wstl.wstl_changes = &ch[0];
    EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_STL_NMON_TO_STATUS, pip), 0) << ask.err();
    ASSERT_EQ(block(d).retval_int, 14);
    EXPECT_EQ(std::vector<int>(block(d).retval_vint, block(d).retval_vint + 14),
              (std::vector<int>{5, -1, -1, -1, 1001, -1, -1, /**/ -1, -1, -1, -1, 12, -1, -1}));
    stl->pistl_wstl.wstl_changes = saved_changes;

    // Amortisation phases.
    const auto saved_type = pip->pi_amort_type;
    const int saved_noam = pip->pi_noamort_mos, saved_rem = pip->pi_remterm;
    auto phases = [&]() {
        std::vector<std::pair<int, int>> v;
        for (int i = 0; i < block(d).retval_int; i++) {
            const auto *p = static_cast<const QELM_PI_AMORT_PHASE *>(block(d).retval_vptr[i]);
            v.emplace_back(p->amortph_start_month, p->amortph_amort_type);
        }
        return v;
    };
    pip->pi_amort_type = AMORT_NONE;
    pip->pi_noamort_mos = 24;
    EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_AMORT_TYPES, pip), 0) << ask.err();
    EXPECT_EQ(phases(), (std::vector<std::pair<int, int>>{{1, 2}, {25, 0}}));
    void *const first_record = block(d).retval_vptr[0];
    pip->pi_amort_type = AMORT_REGULAR;
    EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_AMORT_TYPES, pip), 0) << ask.err();
    EXPECT_EQ(phases(), (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_EQ(block(d).retval_vptr[0], first_record);
    // MIXED: one phase per stage, the records made anew for three.
    AMORT_INFO amort{};
    LOAN_AMSTAGE st[3] = {};
    const int stages[3][2] = {{1, AMORT_NONE}, {61, AMORT_REGULAR}, {121, AMORT_LEVEL_PRINC}};
    for (int i = 0; i < 3; i++) {
        st[i].amstage_start = stages[i][0];
        st[i].amstage_type = (unsigned char)stages[i][1];
        st[i].amstage_next = i < 2 ? &st[i + 1] : nullptr;
    }
    amort.amort_stages = &st[0];
    AMORT_INFO *const saved_amort = sp->cmpiserv_amortinfop;
    sp->cmpiserv_amortinfop = &amort;
    pip->pi_amort_type = AMORT_MIXED;
    EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_AMORT_TYPES, pip), 0) << ask.err();
    EXPECT_EQ(phases(), (std::vector<std::pair<int, int>>{{1, AMORT_NONE}, {61, AMORT_REGULAR}, {121, AMORT_LEVEL_PRINC}}));

    // Remaining term: a CONSTANT_PMT loan's own, with its payment.
    amort.amort_stages = nullptr;
    amort.amort_const_remterm = 37;
    amort.amort_const_pmt = 1234.5;
    amort.amort_io_amt = 250.0;
    pip->pi_remterm = 300;
    pip->pi_amort_type = AMORT_REGULAR;
    EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_REMTERM, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 300);
    EXPECT_EQ(block(d).retval_dbl, QELMADDLINFO_RETVAL_DBL_NA);
    pip->pi_amort_type = AMORT_CONSTANT_PMT;
    EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_REMTERM, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 37);
    EXPECT_EQ(block(d).retval_dbl, 1234.5);
    EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_AMORT_IO_AMT, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_dbl, 250.0);
    sp->cmpiserv_amortinfop = saved_amort;
    pip->pi_amort_type = saved_type;
    pip->pi_noamort_mos = saved_noam;
    pip->pi_remterm = saved_rem;

    // Forbearance amounts scaled; the rates before a modification only
    // when given.
    const double saved_f[4] = {sp->cmpiserv_forbear_total, sp->cmpiserv_forbear_as_loss, sp->cmpiserv_forbear_as_nonpbal,
                               sp->cmpiserv_forbear_factor};
    sp->cmpiserv_forbear_total = 100, sp->cmpiserv_forbear_as_loss = 60, sp->cmpiserv_forbear_as_nonpbal = 40;
    sp->cmpiserv_forbear_factor = 0.5;
    EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_FORBEARANCE_AMT, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_dbl, 50.0);
    EXPECT_EQ(std::vector<double>(block(d).retval_vdbl, block(d).retval_vdbl + 3), (std::vector<double>{50, 30, 20}));
    sp->cmpiserv_forbear_total = saved_f[0], sp->cmpiserv_forbear_as_loss = saved_f[1];
    sp->cmpiserv_forbear_as_nonpbal = saved_f[2], sp->cmpiserv_forbear_factor = saved_f[3];
    const double saved_wac = sp->cmpiserv_premod_wac, saved_sf = sp->cmpiserv_premod_servfee;
    sp->cmpiserv_premod_wac = 0, sp->cmpiserv_premod_servfee = 0.25;
    EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_ARM_PREMOD_WAC, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_dbl, QELMADDLINFO_RETVAL_DBL_NA);
    EXPECT_EQ(ask(QELMADDLINFO_GET_PI_INFO, GET_PI_ARM_PREMOD_SERVFEE, pip), 0) << ask.err();
    EXPECT_EQ(block(d).retval_dbl, 0.25);
    sp->cmpiserv_premod_wac = saved_wac, sp->cmpiserv_premod_servfee = saved_sf;
}

// The pools of tests/data/addl_pool/ TEST2, read from the deal file: PRE1
// (PREFUND 3: its terms move by 3 months per forward shift), RML1 (a HECM
// reverse mortgage, maximum claim 1,200,000, no line of credit available,
// no current-values record), CPMT1 (CONSTANT_PMT with payment 19,500),
// STL1 (a student loan in SCHOOL, GRACE after 6 months, REPAY after 12) and
// LD1 (loan data CUSIP "31410KAB1", BBGID "BBG000TEST01", DEFAULT_FLAG 1),
// TBA1 (a TBA loan with its remaining term in months) and ARM1 (an ARM on
// LIBOR_1MO + 2, from month 13 on LIBOR_3MO + 2.5) and the whole-business
// asset WB1 (its income "RENT" by a current lease of 10 months at 50 and a
// next lease of 12 months paying (60)).
TEST(AddlInfoLoan, PoolKindsReadFromTheDealFile)
{
    testsupport::FixtureDeal d("addl_pool", "TEST2", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    auto pool = [&](const char *name) {
        for (POOL_INFO *p = d.c->cmo_mpip; p; p = p->pi_nextp)
            if (std::strcmp(p->pi_pnum, name) == 0) return p;
        return static_cast<POOL_INFO *>(nullptr);
    };
    POOL_INFO *pre = pool("PRE1"), *rml = pool("RML1"), *cpmt = pool("CPMT1"), *stl = pool("STL1"), *ld = pool("LD1"),
              *tba = pool("TBA1"), *arm = pool("ARM1"), *wb = pool("WB1");
    for (POOL_INFO *p : {pre, rml, cpmt, stl, ld, tba, arm, wb}) ASSERT_NE(p, nullptr);
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    auto ask = [&](int code, int no, POOL_INFO *pip, int inpval_int = 0) {
        b.inpval_pip = pip;
        b.inpval_date = 0;
        b.inpval_int = inpval_int;
        b.inpval_dbl = 0;
        b.inpval_str = nullptr;
        b.inpval_ptr = nullptr;
        b.retval_ptr = nullptr;
        const int rc = qelm_addl_info(d.h, code, no);
        EXPECT_EQ(rc, 0) << (b.retval_errmsg ? b.retval_errmsg : "(none)");
        return rc;
    };

    // The prefunding shift: forward twice, back once; the other pools keep
    // their terms.
    const int remterm = pre->pi_remterm, other = rml->pi_remterm;
    ask(QELMADDLINFO_PREFUND_ADJUST, 0, pre);
    ask(QELMADDLINFO_PREFUND_ADJUST, 0, pre);
    EXPECT_EQ(pre->pi_remterm, remterm + 6);
    ask(QELMADDLINFO_PREFUND_ADJUST, 1, pre);
    EXPECT_EQ(pre->pi_remterm, remterm + 3);
    ask(QELMADDLINFO_PREFUND_ADJUST, 0, rml);
    EXPECT_EQ(rml->pi_remterm, other);

    // The reverse-mortgage record as read; asked for its current values it
    // makes them once (the caller expects a record), later requests find
    // them. A pool without one gets none when asked with 0.
    ask(QELMADDLINFO_RML_INFO, 0, rml);
    const PI_RML *rp = static_cast<const PI_RML *>(b.retval_ptr);
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rp->rml_type, 1);
    EXPECT_EQ(rp->rml_max_claim, 1200000.0);
    EXPECT_EQ(rp->rml_avail_loc, 0.0);
    ASSERT_EQ(rp->rml_initp, nullptr);
    ask(QELMADDLINFO_RML_INFO, 1511, rml);
    ASSERT_NE(rp->rml_initp, nullptr);
    EXPECT_EQ(b.retval_ptr, rp->rml_initp);
    ask(QELMADDLINFO_RML_INFO, 1511, rml);
    EXPECT_EQ(b.retval_ptr, rp->rml_initp);
    ask(QELMADDLINFO_RML_INFO, 0, cpmt);
    EXPECT_EQ(b.retval_ptr, nullptr);

    // A CONSTANT_PMT loan's remaining term comes with its payment; a loan
    // of the regular kind has no payment to show.
    ask(QELMADDLINFO_GET_PI_INFO, GET_PI_REMTERM, cpmt);
    EXPECT_EQ(b.retval_dbl, 19500.0);
    ask(QELMADDLINFO_GET_PI_INFO, GET_PI_REMTERM, rml);
    EXPECT_EQ(b.retval_int, 360);
    EXPECT_EQ(b.retval_dbl, QELMADDLINFO_RETVAL_DBL_NA);

    // The student loan's months to each status, one row of the seven
    // statuses (SCHOOL, GRACE, DEFERRAL, FORBEARANCE, REPAY, IN_IBR,
    // POST_IBR); a loan that is none is refused.
    ask(QELMADDLINFO_GET_PI_INFO, GET_PI_STL_NMON_TO_STATUS, stl);
    ASSERT_EQ(b.retval_int, 7);
    EXPECT_EQ(std::vector<int>(b.retval_vint, b.retval_vint + 7), (std::vector<int>{-1, 6, -1, -1, 12, -1, -1}));
    b.inpval_pip = cpmt;
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_GET_PI_INFO, GET_PI_STL_NMON_TO_STATUS), 1);
    EXPECT_STREQ(b.retval_errmsg,
                 "QELMADDLINFO_GET_PI_INFO: GET_PI_STL_NMON_TO_STATUS can only be called on student loan asset");

    // Loan data: the identifiers as texts, the flag by its name in any
    // case; a pool without them has none.
    ask(QELMADDLINFO_GET_PI_INFO, GET_PI_CUSIP, ld);
    EXPECT_STREQ(b.retval_str, "31410KAB1");
    ask(QELMADDLINFO_GET_PI_INFO, GET_PI_BBGID, ld);
    EXPECT_STREQ(b.retval_str, "BBG000TEST01");
    ask(QELMADDLINFO_LOANDATA_BY_NAME, 0, ld);
    EXPECT_NE(b.retval_ptr, nullptr); // the first of the pool's values
    b.inpval_str = const_cast<char *>("default_flag");
    b.inpval_pip = ld;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_LOANDATA_BY_NAME, 0), 0);
    ASSERT_NE(b.retval_ptr, nullptr);
    EXPECT_EQ(b.retval_dbl, 1.0);
    b.inpval_pip = pre;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_LOANDATA_BY_NAME, 0), 0);
    EXPECT_EQ(b.retval_ptr, nullptr);
    b.inpval_str = nullptr;
    ask(QELMADDLINFO_GET_PI_INFO, GET_PI_BBGID, pre);
    EXPECT_EQ(b.retval_str, nullptr);

    // A TBA loan's term given in months; a loan that is none.
    ask(QELMADDLINFO_GET_PI_INFO, GET_PI_TBA_TERM_TYPE, tba);
    EXPECT_EQ(b.retval_int, 1);
    ask(QELMADDLINFO_GET_PI_INFO, GET_PI_TBA_TERM_TYPE, pre);
    EXPECT_EQ(b.retval_int, 0);

    // The ARM stage in force now and two years on.
    ask(QELMADDLINFO_GET_PI_INFO, GET_PI_CURRENT_ARM, arm, 0);
    const PI_ARM *now = static_cast<const PI_ARM *>(b.retval_ptr);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->arm_margin, 2.0);
    ask(QELMADDLINFO_GET_PI_INFO, GET_PI_CURRENT_ARM, arm, 24);
    const PI_ARM *later = static_cast<const PI_ARM *>(b.retval_ptr);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->arm_start_month, 13);
    EXPECT_EQ(later->arm_margin, 2.5);

    // The whole-business income and its leases, as copies.
    ask(QELMADDLINFO_GET_PI_INFO, GET_PI_WB_INFO, wb);
    auto *income = static_cast<QELM_PI_WB_INCOME *>(b.retval_ptr);
    ASSERT_NE(income, nullptr);
    EXPECT_STREQ(income->income_name, "RENT");
    EXPECT_EQ(income->income_type, 2); // LEASE
    EXPECT_EQ(income->income_next, nullptr);
    b.inpval_pip = wb;
    b.inpval_ptr = income;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_GET_PI_INFO, GET_PI_WB_INFO_LEASE), 0)
        << (b.retval_errmsg ? b.retval_errmsg : "(none)");
    b.inpval_ptr = nullptr;
    const auto *l1 = static_cast<const QELM_PI_WB_LEASE *>(b.retval_ptr);
    ASSERT_NE(l1, nullptr);
    EXPECT_EQ(l1->lease_remterm, 10);
    EXPECT_EQ(l1->lease_curpmt, 50.0);
    const QELM_PI_WB_LEASE *l2 = l1->lease_next;
    ASSERT_NE(l2, nullptr);
    EXPECT_EQ(l2->lease_origterm, 12);
    EXPECT_NE(l2->lease_pmtcalc, nullptr);
    EXPECT_EQ(l2->lease_next, nullptr);
    ask(QELMADDLINFO_GET_PI_INFO, GET_PI_WB_INFO, pre);
    EXPECT_EQ(b.retval_ptr, nullptr);
}
