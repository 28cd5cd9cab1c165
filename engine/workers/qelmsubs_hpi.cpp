/*
** The HPI appraisal and loan-to-value set-up.
**
** Each loan's current loan-to-value ratio is its current balance against
** its appraisal value grown by a home-price index from the appraisal date
** to the deal's latest update-file date. The index series, their region
** types and the deal types and countries each applies to come from the
** additional-information requests of the deal handle (code 180; code 73
** gives a deal's country). A series is tried on every pool it applies to;
** a pool keeps the first series' answer.
**
** Nothing here raises of its own: a missing series, region, appraisal or
** index value leaves the pool without a value. Errors raised by the
** requests themselves take the deal's error path.
*/
#include "engine/workers/qelmsubs_hpi.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/query/qelm_names.h"
#include "sys/commutil_mem.h"

namespace {

enum { ADDL_HPI = 180, ADDL_COUNTRY = 73 };
enum { HPI_VALUE = 0, HPI_REGION_TYPE = 1, HPI_COUNTRIES = 4, HPI_DEAL_TYPES = 5 };
enum { REGION_ZIPCODE, REGION_CBSA, REGION_MSA, REGION_STATE };

constexpr double kNoIndex = -1e29;
constexpr double kMinValue = 0.01;
constexpr int kMaxMonthsOff = 6;
constexpr const char *kDelims = " \t\"";

/* The region type texts of the requests, double quotes included. */
const char *const kRegionTypes[] = {"\"ZIPCODE\"", "\"CBSA\"", "\"MSA\"", "\"STATE\""};

int engine_request(QELM *qelmp, int code, int addl_info_no)
{
    return cm_get_addl_info(qelmp, qelmp->qelm_cmop, code, addl_info_no);
}

CM_HPI_ADDL_INFO_FCN g_request = engine_request;

/* The deal-type word of a handle, or NULL. */
const char *deal_type_word(const QELM *qelmp)
{
    static const char *const by_kind[] = {"AGEN", "PRIV", nullptr, "POOL", "SWAP", "BOND",
                                          "DEBENTURE", "COVBOND", "AGCREDIT", "AGCREDITINS", "AGRPL"};
    static const char *const by_asset[] = {"WL",     "CREDITCARD", "AUTOLOAN", "HOMEEQ",   "MANUFH",    "FLOOR",
                                           "EQUIP",  "SL",         "RECEIV",   "CMBS",     "AGRI",      "FRANCH",
                                           "RV",     "MARINE",     "CYCLE",    "AUTOLEASE", "PLANE",    "CLO",
                                           "HEALTH", "CLN",        "CDO",      "SBA",      "CONSUMER",  "TAXLIEN",
                                           "PROJ",   "JAPAN",      "TIMESHARE", "STCD",    "REVMORT",   "WB",
                                           "ILS"};
    const int kind = qelmp->qelm_deal_kind;
    if (kind == 2) {
        const int asset = qelmp->qelm_asset_type;
        return asset >= 0 && asset < (int)(sizeof by_asset / sizeof *by_asset) ? by_asset[asset] : nullptr;
    }
    return kind >= 0 && kind < (int)(sizeof by_kind / sizeof *by_kind) ? by_kind[kind] : nullptr;
}

/* One request on a handle; the inputs are cleared afterwards. */
struct Answer {
    bool ok = false;
    std::string text;
    bool has_text = false;
    double dbl = 0;
    long date = 0;
};

Answer ask(QELM *qelmp, int code, int sub, const char *series, const char *text = nullptr, long date = 0)
{
    Answer a;
    if (!qelmp || !qelmp->qelm_addl_infop) return a;
    QELM_ADDL_INFO *ip = qelmp->qelm_addl_infop;
    ip->inpval_pip = nullptr;
    ip->inpval_int = 0;
    ip->inpval_dbl = 0;
    ip->inpval_ptr = const_cast<char *>(series);
    ip->inpval_str = const_cast<char *>(text);
    ip->inpval_date = date;
    a.ok = g_request(qelmp, code, sub) == 0;
    if (a.ok) {
        if (ip->retval_str) {
            a.text = ip->retval_str;
            a.has_text = true;
        }
        a.dbl = ip->retval_dbl;
        a.date = (long)ip->retval_long;
    }
    ip->inpval_ptr = nullptr;
    ip->inpval_str = nullptr;
    ip->inpval_date = 0;
    return a;
}

/* The index of a region at a date: false when the series has none. */
bool index_value(QELM *qelmp, const char *series, const std::string &region, long date, Answer &a)
{
    a = ask(qelmp, ADDL_HPI, HPI_VALUE, series, region.c_str(), date);
    return a.ok && a.dbl != kNoIndex;
}

/* Whether a value found is dated within six months of the date asked (an
** undated value is). */
bool near_enough(long date, const Answer &a)
{
    if (a.date == 0) return true;
    const int months = qelm_YyyyMmDd_diffmo(date, a.date);
    return months >= -kMaxMonthsOff && months <= kMaxMonthsOff;
}

/* The index of a region at a date: false when there is none, or when the
** value found is dated more than six months from the date asked. */
bool index_at(QELM *qelmp, const char *series, const std::string &region, long date, double &value)
{
    Answer a;
    if (!index_value(qelmp, series, region, date, a) || !near_enough(date, a)) return false;
    value = a.dbl;
    return true;
}

/* The text of a loan-data value of the pool for period 0, or NULL. */
const char *loandata_text(QELM *qelmp, POOL_INFO *pip, const char *name)
{
    LOANDATA *ldp = find_loandata(name, pip, nullptr);
    if (!ldp) return nullptr;
    char *text = nullptr;
    qelm_get_loandata_val(qelmp, ldp, 0, nullptr, &text);
    return text;
}

/* The pool's region values for the region type: R1 and, for CBSA, R2 (the
** metropolitan division); false when the pool has none. */
bool region_values(CMO *cmop, QELM *dealq, POOL_INFO *pip, int type, std::string &r1, std::string &r2)
{
    r1.clear();
    r2.clear();
    if (type == REGION_STATE) {
        r1 = pip->pi_state;
        return !r1.empty();
    }
    std::string zip = pip->pi_zip;
    if (zip.empty()) {
        const char *text = loandata_text(dealq, pip, "ZIPCODE");
        if (!text || !*text) return false;
        zip = text;
    }
    if (type == REGION_ZIPCODE) {
        r1 = zip;
        return true;
    }
    QELM *ownq = cmop->cmo_assoc_qelmp;
    if (!ownq) return false;
    qelm_zipcode_to_msa(zip.c_str(), nullptr, nullptr, 2, ownq);
    if (!ownq->qelm_zip_ldp) {
        r1 = zip;
        return true;
    }
    const char *field1 = type == REGION_CBSA ? "CBSA_NUM" : "MSA_NUM";
    const char *field2 = type == REGION_CBSA ? "DIV_NUM" : nullptr;
    bool have1 = false, have2 = field2 == nullptr;
    for (LOANDATA *ldp = ownq->qelm_zip_ldp; ldp && !(have1 && have2); ldp = ldp->ld_next) {
        const char *name = qelm_get_name(ownq, ldp->ld_name);
        if (!name || !ldp->ld_text) continue;
        if (!have1 && strcmp(name, field1) == 0) {
            r1 = ldp->ld_text;
            have1 = true;
        } else if (!have2 && strcmp(name, field2) == 0) {
            r2 = ldp->ld_text;
            have2 = true;
        }
    }
    return have1;
}

/* The pool's appraisal value and its date; false when it has none. */
bool appraisal(QELM *dealq, POOL_INFO *pip, double &value, long &date)
{
    bool dated = false;
    LOANDATA *ldp = find_loandata("APPR_VALUE", pip, nullptr);
    double v = 0;
    if (ldp && qelm_get_loandata_val(dealq, ldp, 0, &v, nullptr)) {
        value = v;
        date = ldp->ld_asof;
        dated = date != 0;
    } else if (pip->pi_ltv != 0) {
        value = pip->pi_origbal / (double)pip->pi_ltv * 100.0;
    } else {
        return false;
    }
    if (!dated) date = qelm_date_convert(dealq, 12, pip->pi_wala, nullptr, pip);
    return value >= kMinValue;
}

/* Whether a word list of the series (blank, tab or double-quote
** separated) names the word; no list names nothing. */
bool listed(const char *word, const Answer &list)
{
    return word && list.ok && list.has_text && token_in_str(word, list.text.c_str(), kDelims);
}

bool deal_accepted(QELM *dealq, const Answer &types, const Answer &countries)
{
    if (!listed(deal_type_word(dealq), types)) return false;
    const Answer country = ask(dealq, ADDL_COUNTRY, 0, nullptr);
    if (!country.ok) return false;
    const std::string c = country.has_text && !country.text.empty() ? country.text : "USA";
    return listed(c.c_str(), countries);
}

void serve_pool(CMO *cmop, const char *series, int type, HPI_POOL_ENTRY *e)
{
    POOL_INFO *pip = e->hpe_pip;
    QELM *dealq = static_cast<QELM *>(pip->pi_qelmp);
    if (pip->pi_child_qelmp) return; /* a tranche of another deal */
    std::string r1, r2;
    if (!region_values(cmop, dealq, pip, type, r1, r2)) return;
    double appr = 0;
    long appr_date = 0;
    if (!appraisal(dealq, pip, appr, appr_date)) return;
    QELM *ownq = cmop->cmo_assoc_qelmp;
    /* A division with a value of its own stands for the region from here
    ** on, even when that value then proves too far from the appraisal. */
    Answer a;
    if (!r2.empty() && index_value(ownq, series, r2, appr_date, a)) {
        r1 = r2;
    } else if (!index_value(ownq, series, r1, appr_date, a)) {
        return;
    }
    if (!near_enough(appr_date, a)) return;
    const double at_appr = a.dbl;
    if (at_appr < kMinValue) return;
    const long now = qelm_date_convert(dealq, 26, dealq->qelm_latest_cdu_date, nullptr, pip);
    double at_now = 0;
    if (!index_at(ownq, series, r1, now, at_now) || at_now < kMinValue) return;
    const double ratio = at_now / at_appr;
    auto *rp = (HPI_RESULT *)norvasys_sizemalloc_exact((int64_t)sizeof(HPI_RESULT), &cmop->cmo_sys, nullptr);
    rp->hpi_series = series;
    rp->hpi_ratio = ratio;
    rp->hpi_ltv = pip->pi_origbal * pip->pi_factors[0] * 100.0 / (ratio * appr);
    e->hpe_resultp = rp;
}

void setup_series(CMO *cmop, const char *series, HPI_POOL_ENTRY *const *entries)
{
    QELM *ownq = cmop->cmo_assoc_qelmp;
    const Answer region = ask(ownq, ADDL_HPI, HPI_REGION_TYPE, series);
    if (!region.ok || !region.has_text) return;
    int type = -1;
    for (int i = 0; i < 4; i++)
        if (region.text == kRegionTypes[i]) type = i;
    if (type < 0) return;
    const Answer types = ask(ownq, ADDL_HPI, HPI_DEAL_TYPES, series);
    const Answer countries = ask(ownq, ADDL_HPI, HPI_COUNTRIES, series);
    const void *run_deal = nullptr;
    bool run_started = false;
    bool accepted = false;
    for (HPI_POOL_ENTRY *const *ep = entries; *ep; ep++) {
        HPI_POOL_ENTRY *e = *ep;
        if (e->hpe_resultp || !e->hpe_pip || !e->hpe_pip->pi_qelmp) continue;
        QELM *dealq = static_cast<QELM *>(e->hpe_pip->pi_qelmp);
        if (!run_started || dealq != run_deal) {
            run_started = true;
            run_deal = dealq;
            accepted = deal_accepted(dealq, types, countries);
        }
        if (accepted) serve_pool(cmop, series, type, e);
    }
}

void free_results(CMO *cmop, std::vector<HPI_POOL_ENTRY> &entries)
{
    for (HPI_POOL_ENTRY &e : entries)
        if (e.hpe_resultp) {
            norvasys_free(e.hpe_resultp, (int64_t)sizeof(HPI_RESULT), &cmop->cmo_sys, nullptr);
            e.hpe_resultp = nullptr;
        }
}

} // namespace

CM_HPI_ADDL_INFO_FCN cm_hpi_set_addl_info_fcn(CM_HPI_ADDL_INFO_FCN fcn)
{
    CM_HPI_ADDL_INFO_FCN old = g_request;
    g_request = fcn ? fcn : engine_request;
    return old;
}

void cm_setup_hpi_appraisal_ltv(CMO *cmop, const char *const *series, HPI_POOL_ENTRY *const *entries)
{
    if (!cmop || !series || !entries) return;
    for (const char *const *sp = series; *sp; sp++) setup_series(cmop, *sp, entries);
}

void cm_hpi_ltv_at_open(CMO *cmop)
{
    static const char *const first[] = {"FHFACBSA", "FHFANMET", "FHFASTAT", nullptr};
    static const char *const second[] = {"ZILLZIP", "ZILLCBSA", "ZILLSTAT", nullptr};
    if (cmop->cmo_parent_cmop || !(cmop->cmo_optimized_parsing & 2)) return;
    std::vector<HPI_POOL_ENTRY> list1, list2;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (pip->pi_child_qelmp) continue; /* a pool that stands for a deal reference */
        list1.push_back({pip, nullptr});
        list2.push_back({pip, nullptr});
    }
    if (list1.empty()) return;
    struct Lists {
        CMO *cmop;
        std::vector<HPI_POOL_ENTRY> &a, &b;
        ~Lists()
        {
            free_results(cmop, a);
            free_results(cmop, b);
        }
    } owned{cmop, list1, list2};
    std::vector<HPI_POOL_ENTRY *> p1, p2;
    for (HPI_POOL_ENTRY &e : list1) p1.push_back(&e);
    for (HPI_POOL_ENTRY &e : list2) p2.push_back(&e);
    p1.push_back(nullptr);
    p2.push_back(nullptr);
    cm_setup_hpi_appraisal_ltv(cmop, first, p1.data());
    cm_setup_hpi_appraisal_ltv(cmop, second, p2.data());
    static const char *const names[] = {"_HPI_LTV", "_ZHPI_LTV"};
    for (const char *name : names) {
        const int idx = cmo_add_req_loandata(cmop, name, 3);
        if (idx >= 0) cmop->cmo_v_loandata_names[idx].ldn_define_flags = 2;
    }
    for (size_t i = 0; i < list1.size(); i++) {
        if (list1[i].hpe_resultp)
            cm_replace_loandata(cmop, list1[i].hpe_pip, nullptr, names[0], 0, list1[i].hpe_resultp->hpi_ltv);
        if (list2[i].hpe_resultp)
            cm_replace_loandata(cmop, list2[i].hpe_pip, nullptr, names[1], 0, list2[i].hpe_resultp->hpi_ltv);
    }
}
