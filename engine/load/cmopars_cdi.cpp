/*
** Base-file reading: the first record names the deal and states its kind
** (category, asset types, agency, issuer, the library version it needs);
** the record dispatcher reads the rest; the finished file is checked at
** the graded error-checking levels.
*/
#include <cstring>
#include <string>

#include "engine/collat/cmocollat_proj_hooks.h"
#include "engine/runtime/qelm_types.h"
#include "engine/records/classes/cmoi_classdef.h"
#include "engine/lang/cmodefine.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/records/groups/cmogroup_defvar.h"
#include "engine/lang/cmodecl.h"
#include "engine/load/cmoload.h"
#include "engine/records/cmoabsi.h"
#include "engine/records/cmobval.h"
#include "engine/lang/cmodeclare.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmoutil.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorectype.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmovects.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"
#include "sys/commutil_num.h"

extern const char *const cmo_category_list[];
extern const char *const cmo_assetkey_list[];

const char *const firstkey_list[] = {
    "PRIVATE",        "FHLMC",         "WHOLE_LOAN",      "GNMA_A",       "GNMA_B",
    "GNMA_C",         "FNMA",          "FHLMG",           "NO_SETTLE_COLLAT", "DEAL_PAID_DOWN",
    "POOL_MBS",       "SWAP",          "WARNING",         "PORTFOLIO",    "COMMERCIAL",
    "ASSET_BACKED",   "REAL_COLLAT",   "CDU_OFFSET",      "#CMOVER_",     "MAX_CF_VECTSIZE",
    "DEBENTURE",      "COUNTRY_CODE",  "RESTRICTED_05",   "RESTRICTED",   "CONTRIBUTED_CF",
    "ASSET_TYPE",     "COVERED_BOND",  "AGENCY_FNM",      "AGENCY_FHL",   "AGENCY_GNM",
    "AGENCY_CREDIT_INSURANCE", "AGENCY_REPERFORMING", "AGENCY_CREDIT", nullptr};

const char *const firstkey_comment_list[] = {"#CMOVER_",     "RESTRICTED_05", "RESTRICTED", "MAX_CF_VECTSIZE",
                                             "COUNTRY_CODE", "NO_SHIP",       "ASSET_TYPE", "AGENCY_FNM",
                                             "AGENCY_FHL",   "AGENCY_GNM",    nullptr};

namespace {

enum {
    CAT_AGENCY = 0, CAT_PRIVATE = 1, CAT_WL = 2, CAT_MBSPOOL = 3, CAT_SWAP = 4, CAT_BOND = 5, CAT_DEBENTURE = 6,
    CAT_COVERED_BOND = 7, CAT_AGENCY_CREDIT = 8, CAT_AGENCY_CREDIT_INSURANCE = 9, CAT_AGENCY_REPERFORMING = 10,
    CAT_UNSET = 255
};
enum { ASSET_WL = 0, ASSET_CREDITCARD = 1, ASSET_HOMEEQUITY = 3, ASSET_COMMERCIAL = 9, ASSET_CLN = 19, ASSET_CDO = 20 };
enum { MATCH_PREFIX = 0, MATCH_WORD = 2 };
constexpr int kMaxVectSize = 1200;

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }
void graded(CMO *cmop, int level, const std::string &msg) { cmopars_graded_errdie(cmop, level, msg.c_str()); }
const char *skip_white_text(const char *p)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    return p;
}

/* Past the word at the cursor, whatever it is. */
void skip_word(CMO *cmop)
{
    const char *before = cmopars_cursor(cmop);
    pars_on_to_next_tkn(cmop);
    if (cmopars_cursor(cmop) == before && *before) ++cmopars_cursor(cmop);
}

const char *name_of(const CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }
int level_of(const CMO *cmop) { return cmop->cmo_cmoerrp ? cmop->cmo_cmoerrp->cmoerr_errchk_level : 0; }

const char *category_name(int code)
{
    return code >= 0 && code <= CAT_AGENCY_REPERFORMING ? cmo_category_list[code] : "??";
}
const char *asset_name(int code) { return code >= 0 && code <= 30 ? cmo_assetkey_list[code] : "??"; }

void set_text(CMO *cmop, char **pp, const char *text)
{
    if (*pp) norvasys_free(*pp, (int64_t)strlen(*pp) + 1, &cmop->cmo_sys, nullptr);
    *pp = text ? norvasys_cpymalloc(text, &cmop->cmo_sys, nullptr) : nullptr;
}

/* The category becomes k; a different category already set (other than
** MBSPOOL, or any for POOL_MBS) is refused at level 1. */
void set_category(CMO *cmop, int k, bool strict = false)
{
    const int old = cmop->cmo_category;
    if (old != CAT_UNSET && old != k && (strict || old != CAT_MBSPOOL))
        graded(cmop, CM_ERRLEVEL_SERIOUS, cmopars_fmt("Incorrect setting of deal category as %s. Already set as %s",
                                                      category_name(k), category_name(old)));
    cmop->cmo_category = (unsigned char)k;
}

void default_reinvestment(CMO *cmop)
{
    if (cmop->cmo_cf_reinvestment_state == 0) cmop->cmo_cf_reinvestment_state = 2;
}

void push_asset_type(CMO *cmop, int32_t code)
{
    if (cmop->cmo_n_asset_types >= cmop->cmo_asset_types_cap) {
        const int cap = cmop->cmo_asset_types_cap ? cmop->cmo_asset_types_cap * 2 : 4;
        cmop->cmo_asset_types = (int32_t *)norvasys_realloc(cmop->cmo_asset_types,
                                                           cmop->cmo_asset_types_cap * (int64_t)sizeof(int32_t),
                                                           cap * (int64_t)sizeof(int32_t), &cmop->cmo_sys, nullptr);
        cmop->cmo_asset_types_cap = cap;
    }
    cmop->cmo_asset_types[cmop->cmo_n_asset_types++] = code;
}

void set_primary_asset(CMO *cmop, int code)
{
    const int old = cmop->cmo_asset_types[0];
    if (old >= 0 && old != code)
        graded(cmop, CM_ERRLEVEL_SERIOUS, cmopars_fmt("Incorrect setting first asset type as %s. Already set as %s",
                                                      asset_name(code), asset_name(old)));
    cmop->cmo_asset_types[0] = code;
}

void asset_backed(CMO *cmop)
{
    set_category(cmop, CAT_WL);
    default_reinvestment(cmop);
    cmop->cmo_wl_marker = 1;
    pars_maybe_char(cmop, '_');
    const int code = pars_ith_name_from_list2(cmop, cmo_assetkey_list + ASSET_CREDITCARD, 0, 0, MATCH_WORD, -1);
    if (code < 0) cm_errdie_with_syntax_at_msg(cmop, cmopars_cursor(cmop), "Not a valid keyword");
    const int asset = code + ASSET_CREDITCARD;
    const int old = cmop->cmo_asset_types[0];
    if (old >= 0 && old != asset)
        graded(cmop, CM_ERRLEVEL_SERIOUS,
               cmopars_fmt("ASSET_BACKED_%s already set as asset type %s", asset_name(asset), asset_name(old)));
    cmop->cmo_asset_types[0] = asset;
    if (asset == ASSET_CDO && cmop->cmo_category == CAT_WL) cmop->cmo_credsupp_reporting_limited = 1;
}

void pool_mbs(CMO *cmop)
{
    set_category(cmop, CAT_MBSPOOL, true);
    cmop->cmo_pool_deal_type = 1;
    cmop->cmo_poolmbs_setup = 999;
    cmop->cmo_use_vindex0 = 1;
    const QELMMISC *m = cmop->cmo_qelmmiscp;
    if (cmop->cmo_deal_mode == 0 || cmop->cmo_deal_mode == 5)
        fatal(cmop, "POOL_MBS requires calling QELM_DEAL in seasoned mode ");
    if (m && m->qelmmisc_use_hist) fatal(cmop, "POOL_MBS requires QELMMISC field qelmmisc_use_hist not to be set");
    if (m && m->qelmmisc_make_collat_tranche == 0)
        fatal(cmop, "POOL_MBS requires QELMMISC field qelmmisc_make_collat_tranche != QELMCOLLAT_NONE");
    if (m && m->qelmmisc_use_duebill)
        fatal(cmop, "POOL_MBS requires QELMMISC field qelmmisc_use_due_bill = QELMDUEBILL_0DELAY, the default");
}

void country_code(CMO *cmop)
{
    char name[31] = "";
    cm_pars_word(cmop, name, 30, 1);
    const bool us = strcmp(name, "USA") == 0;
    set_text(cmop, &cmop->cmo_country_code, us ? nullptr : name);
    /* The zip and state checks of the loans hold for US deals only. */
    cmop->cmo_not_us_deal = !us;
}

void paid_down(CMO *cmop)
{
    pars_exact_char(cmop, '@');
    const int64_t date = pars_date_chk_errlevel(cmop, 0);
    cmop->cmo_paiddown_date = date;
    cmop->cmo_to_qelm_deal_paid_down_date = date;
    if (!cmop->cmo_closing_sched_case_12) cmop->cmo_paiddown_date = 0;
    /* The deal clock dates the paid-down update month from it. */
    cmop->cmo_paid_down_date = cmop->cmo_paiddown_date;
}

/* One keyword of the first record (its code in firstkey_list). */
void first_keyword(CMO *cmop, int code)
{
    switch (code) {
    case 0: set_category(cmop, CAT_PRIVATE); default_reinvestment(cmop); break;
    case 1: cmop->cmo_fhlmc_pool_kind = 1; break;
    case 2:
    case 14:
        set_primary_asset(cmop, code == 2 ? ASSET_WL : ASSET_COMMERCIAL);
        set_category(cmop, CAT_WL);
        default_reinvestment(cmop);
        cmop->cmo_wl_marker = 1;
        break;
    case 3: case 4: case 5: cmop->cmo_gnma_kind = (char)('A' + code - 3); break;
    case 7: cmop->cmo_fhlmc_pool_kind = 2; break;
    case 9: paid_down(cmop); break;
    case 10: pool_mbs(cmop); break;
    case 11:
    case 20:
        set_category(cmop, code == 11 ? CAT_SWAP : CAT_DEBENTURE);
        /* A swap or debenture deal pays from its issue: its rules name their
        ** own sources and its clock starts the month after settlement. */
        cmop->cmo_firstpay_from_issue = 1;
        cmop->cmo_min_pay_interval = cmop->cmo_max_pay_interval = 1;
        break;
    case 13: cm_set_not_at_trading_accuracy(cmop, "Deal is at PORTFOLIO level of accuracy."); break;
    case 15: asset_backed(cmop); break;
    case 16:
        if (!cmop->cmo_altercollatp || !cmop->cmo_altercollatp->altc_ignore_real_collat) cmop->cmo_real_collat = 1;
        break;
    case 17: pars_longint(cmop); break;
    case 18: cm_test_deal_incompatible_with_old_subs(cmop); break;
    case 19: cm_pars_max_cf_vectsize(cmop); break;
    case 21: country_code(cmop); break;
    case 22: cmop->cmo_restricted = 0; cmop->cmo_restricted_05 = 1; break;
    case 23: cmop->cmo_restricted = 1; break;
    case 24:
        /* The pools' flows are the deal's contributed records: the host's
        ** pool cash-flow function of a run does not replace them. */
        cmop->cmo_contributed_cf = 1;
        cmop->cmo_override_pool_cf_fcn = cm_collat_proj_contribute_pool_cf_fcn(cmop);
        cmop->cmo_keep_override_pool_cf_fcn = 1;
        break;
    case 25: cm_pars_asset_types(cmop); break;
    case 26: set_category(cmop, CAT_COVERED_BOND); cmop->cmo_wl_marker = 1; break;
    case 27: case 28: case 29: cmop->cmo_agency_code = (unsigned char)(code - 26); break;
    case 30: set_category(cmop, CAT_AGENCY_CREDIT_INSURANCE); cmop->cmo_wl_marker = 1; break;
    case 31: set_category(cmop, CAT_AGENCY_REPERFORMING); cmop->cmo_wl_marker = 1; break;
    case 32: set_category(cmop, CAT_AGENCY_CREDIT); cmop->cmo_wl_marker = 1; break;
    default: break; /* FNMA, NO_SETTLE_COLLAT, WARNING */
    }
}

void comment_keyword(CMO *cmop, int code)
{
    static const int as_first[] = {18, 22, 23, 19, 21, 23, 25, 27, 28, 29};
    first_keyword(cmop, as_first[code]);
    if (code == 1 || code == 2 || code == 5) skip_past_end_of_tkn(cmop);
}

/* The issuer and the FHLMC pool kind from the name after "!". */
void name_token(CMO *cmop, const char *dealfile)
{
    const char *p = cmopars_cursor(cmop);
    while (*p == ' ' || *p == '\t') ++p;
    cmop->cmo_fhlmc_pool_kind = 0;
    if (strncmp(p, "FHL", 3) == 0) {
        set_text(cmop, &cmop->cmo_issuer, "FREDDIE MAC");
        const char *a = p + 3;
        const size_t n = strlen(a);
        if (n >= 4 && a[3] == '.') cmop->cmo_fhlmc_pool_kind = 1;
        else if (n >= 5 && a[4] == '.') cmop->cmo_fhlmc_pool_kind = (a[0] == 'G' || a[1] == 'G') ? 3 : 2;
    } else if (strncmp(dealfile, "FNM", 3) == 0) {
        set_text(cmop, &cmop->cmo_issuer, "FANNIE MAE");
    } else if (strncmp(dealfile, "GNM", 3) == 0) {
        set_text(cmop, &cmop->cmo_issuer, "GINNIE MAE");
    } else {
        set_text(cmop, &cmop->cmo_issuer, dealfile);
    }
    cmopars_cursor(cmop) = (char *)p;
    skip_past_end_of_tkn(cmop);
}

void infer_agency(CMO *cmop, const char *dealfile)
{
    if (cmop->cmo_category != CAT_AGENCY) {
        if (cmop->cmo_agency_code) fatal(cmop, "AGENCY_xxx keyword can only be used on agency deals");
        return;
    }
    if (!cmop->cmo_agency_code)
        cmop->cmo_agency_code = strncmp(dealfile, "FNM", 3) == 0   ? 1
                                : strncmp(dealfile, "FHL", 3) == 0 ? 2
                                : strncmp(dealfile, "GNM", 3) == 0 ? 3
                                                                   : 0;
    static const char *const issuers[] = {nullptr, "FANNIE MAE", "FREDDIE MAC", "GINNIE MAE"};
    if (cmop->cmo_agency_code) set_text(cmop, &cmop->cmo_issuer, issuers[cmop->cmo_agency_code]);
}

/* A check for deals from the date d1 on: by the control line's creation
** date, else by the settlement date (a later one for an encoded file). */
bool from_date(const CMO *cmop, int64_t d1)
{
    if (cmop->cmo_cdi_ctrlno) return cmop->cmo_cdi_created_date > d1;
    return cmop->cmo_deal_settle_date > (cmop->cmo_cdi_encoded ? 20000430 : 19980430);
}

bool has_text(const char *t, const char *part) { return t && strstr(t, part) != nullptr; }

std::string upper(const char *t)
{
    std::string u = t ? t : "";
    for (char &c : u) c = (char)toupper((unsigned char)c);
    return u;
}

/* The deal has one block of an ordinary tranche. */
bool has_real_block(CMO *cmop)
{
    for (int n = 1; n <= cmop->cmo_nblocks; ++n) {
        const BLOCK *blkp = cmop->cmo_vblocks ? cmop->cmo_vblocks[n] : nullptr;
        if (blkp && blkp->pb_trp && blkp->pb_trp->t_kind >= 0 && blkp->pb_trp->t_kind <= 2 && !blkp->pb_is_collat_pseudo)
            return true;
    }
    return false;
}

void country_checks(CMO *cmop)
{
    const char *cc = cmop->cmo_country_code;
    if (!cc) return;
    if (!strcmp(cc, "CHN")) {
        const GROUP *g0 = cm_groupp(cmop, 0);
        if (!g0 || !g0->group_collat_type) graded(cmop, CM_ERRLEVEL_EXTENDED, "CDI missing COLLAT_TYPE line");
        const std::pair<const char *, const char *> lines[] = {{"FULL_DEALNAME", cmop->cmo_full_dealname},
                                                               {"TRUSTEE_DEAL", cmop->cmo_trustee_deal},
                                                               {"SERVICER_MASTER", cmop->cmo_servicer_master},
                                                               {"DEALER", cmop->cmo_dealer}};
        for (const auto &[line, text] : lines)
            if (!text) graded(cmop, CM_ERRLEVEL_EXTENDED, cmopars_fmt("CDI missing %s line", line));
        if (!cmop->cmo_issuer || !strcmp(cmop->cmo_issuer, name_of(cmop)))
            graded(cmop, CM_ERRLEVEL_EXTENDED, "CDI missing ISSUER line");
    }
    if (!cmop->cmo_parent_cmop) cmo_qa_with_idl_file(cmop, "COUNTRY", "COUNTRY_CODE", cc);
}

void rating_check(CMO *cmop)
{
    const int cat = cmop->cmo_category;
    if (cat != CAT_WL && cat != CAT_MBSPOOL && cat != CAT_SWAP && cat != CAT_BOND) return;
    if (has_text(cmop->cmo_portstr, "RED PROSPECTUS") || cmop->cmo_has_cdi_ratings) return;
    const GROUP *g0 = cm_groupp(cmop, 0);
    if (g0 && upper(g0->group_collat_type).find("AGENCY MULTIFAMILY") != std::string::npos) return;
    bool any = false, all_exempt = true;
    for (const TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        if (trp->t_trancheno <= 0) continue;
        any = true;
        if (!has_text(trp->t_type, "_PP") && !has_text(trp->t_type, "_NO")) all_exempt = false;
    }
    if (any && !all_exempt) graded(cmop, CM_ERRLEVEL_EXTENDED, "CDI missing Rating info");
}

void cusip_check(CMO *cmop)
{
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        if (trp->t_trancheno <= 0 || trp->t_cusip[0] || trp->t_no_cusip_ok) continue;
        if (cm_get_tr_orig_bal(cmop, trp, 1, 0, 0, nullptr) <= 1.0) continue;
        const char *type = trp->t_type ? trp->t_type : "";
        const char *kind = nullptr;
        if (trp->t_kind >= 0 && trp->t_kind <= 2) {
            if (!trp->t_funds_credit && !has_text(type, "FND_") && !has_text(type, "_FND") && !has_text(type, "_NO") &&
                !has_text(type, "_FEE"))
                kind = "Real";
        } else if (trp->t_kind == TRANCHE_KIND_EXCHANGE) {
            if (trp->t_model_kind != 2 && !has_text(type, "MODELING")) kind = "Exchange";
        }
        if (kind)
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("%s tranche \"%s\" (%s) missing CUSIP. If should have no CUSIP, put NO_CUSIP_OK at "
                               "tranche declaration line",
                               kind, cm_longname(trp->t_name), type));
    }
}

void checks_after_records(CMO *cmop)
{
    if (level_of(cmop) >= CM_ERRLEVEL_MODERATE) cm_QA_miscvar_accounts(cmop, CM_ERRLEVEL_MODERATE);
    if (level_of(cmop) >= CM_ERRLEVEL_SERIOUS && !has_real_block(cmop))
        graded(cmop, CM_ERRLEVEL_SERIOUS, "CDI must have at least one real block");
    if (level_of(cmop) < CM_ERRLEVEL_EXTENDED) return;
    if (from_date(cmop, 19990101) && !cmop->cmo_full_dealname)
        graded(cmop, CM_ERRLEVEL_EXTENDED, "CDI missing FULL_DEALNAME line");
    if (cmop->cmo_last_revision_date > today_yyyymmdd())
        graded(cmop, CM_ERRLEVEL_EXTENDED, "CDI Revised date is in the future");
    if (from_date(cmop, 20070312) && cmop->cmo_category != CAT_AGENCY && cmop->cmo_category != CAT_DEBENTURE &&
        (cmop->cmo_cf_reinvestment_state == 0 || cmop->cmo_cf_reinvestment_state == 2))
        graded(cmop, CM_ERRLEVEL_EXTENDED, "CDI requires DEFINE SETTINGS CASHFLOW_REINVESTMENT_ALLOWED YES|NO");
    country_checks(cmop);
    if (cmop->cmo_pricing_unit == 80 && !cmop->cmo_prepay_scriptp)
        graded(cmop, CM_ERRLEVEL_EXTENDED, "CDI requires definition of PRIMARY PREPAY SCRIPT");
    if (from_date(cmop, 19990901)) rating_check(cmop);
    if (!cmop->cmo_parent_cmop)
        for (int n = 1; n <= cmop->cmo_nblocks; ++n) {
            BLOCK *blkp = cmop->cmo_vblocks ? cmop->cmo_vblocks[n] : nullptr;
            /* The walk looks for a chain back to the block's own tranche. */
            if (blkp && blkp->pb_notional_kind == 2 && blkp->pb_trp)
                cm_check_notional_with_recursive(cmop, blkp, blkp->pb_trp->t_trancheno);
        }
}

/* The groups' basic bond-value records: one with no TRUE line takes line
** 4; a second TRUE on line 2 is noted for the deal. */
void bval_defaults(CMO *cmop)
{
    if (!cmop->cmo_bval_read) return;
    for (int g = 0; g <= cmop->cmo_max_groupno; ++g) {
        if (!cm_groupp(cmop, g)) continue;
        BVINFO *b = cm_get_group_bvip(cmop, g, 0, 0);
        if (!b) continue;
        if (!b->bvi_line1 && !b->bvi_line2 && !b->bvi_line3 && !b->bvi_line4 && !b->bvi_line5) b->bvi_line4 = 1;
        if (b->bvi_line2_second) cmop->cmo_bval_line2_second = 1;
    }
}

/* A child deal needing a newer library than its top deal asks the top
** deal's text to say so. */
void child_version_check(CMO *cmop)
{
    const CMO *top = cmop->cmo_where_is_matriarch;
    if (!cmop->cmo_parent_cmop || !top || top == cmop || !cmop->cmo_required_version[0]) return;
    if (top->cmo_required_version[0] && norvasys_version_cmp(cmop->cmo_required_version, top->cmo_required_version) <= 0)
        return;
    const int top_asset = top->cmo_asset_types && top->cmo_n_asset_types > 0 ? top->cmo_asset_types[0] : -1;
    if ((top_asset == ASSET_CLN || top_asset == ASSET_CDO) && top->cmo_category == CAT_WL) return;
    if (level_of(cmop) < CM_ERRLEVEL_MODERATE) return;
    char oldest[8];
    snprintf(oldest, sizeof oldest, "%d.%d%c", 3, 4, 'c');
    if (norvasys_version_cmp(cmop->cmo_required_version, oldest) < 0) return;
    graded(cmop, CM_ERRLEVEL_MODERATE,
           cmopars_fmt("Child CDI (%s) has #CMOVER_%s, please set parent CDI (%s) to #CMOVER_%s or higher", name_of(cmop),
                       cmop->cmo_required_version, name_of(top), cmop->cmo_required_version));
}

/* Index-history mode and the history the blocks need: mode 1 for a deal
** whose top deal is read at issue or has an update file (pool-MBS deals and
** update-file-writing runs excepted), else mode 2 when the latest update
** lies within 12 months of the first payment date. Each block settling
** with the deal (kinds 0, 1, 9 and 12) sets the earliest dated date and
** each of its indexes' earliest needed date; in mode 1 the history starts
** at period 2, one period earlier per whole 30 days of the largest delay
** (a child: its period holding the top deal's start). */
void index_history_mode(CMO *cmop)
{
    CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if ((top->cmo_deal_mode == 0 || top->cmo_deal_mode == 5 || top->cmo_has_cdu) && !cmop->cmo_pool_deal_type &&
        !cmop->cmo_closing_sched_case_12)
        cmop->cmo_idx_mode = 1;
    else if (cmop->cmo_latest_cdu_date > 0 && cmop->cmo_first_block_paydate > 0 &&
             cmop->cmo_first_block_paydate != 99999999 &&
             modiff_yyyymmdd(cmop->cmo_latest_cdu_date, cmop->cmo_first_block_paydate) <= 12)
        cmop->cmo_idx_mode = 2;
    if (cmop->cmo_idx_mode == 0) return;
    int32_t max_delay = 0;
    for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next) {
        const int kind = blkp->pb_tranche_kind;
        if (blkp->pb_settle_date || !(kind == 0 || kind == 1 || kind == 9 || kind == 12)) continue;
        if (blkp->pb_delay_days > max_delay) max_delay = blkp->pb_delay_days;
        const int64_t dated = blkp->pb_dated_date;
        if (dated > 0 && (!cmop->cmo_earliest_dated_date || dated < cmop->cmo_earliest_dated_date))
            cmop->cmo_earliest_dated_date = dated;
        int64_t need = dated;
        const int64_t first = blkp->pb_firstpay_date;
        if (first > 0 && dated / 100 == first / 100) need = addmo_yyyymmdd(first, -1);
        for (int i = 0; i < blkp->pb_n_indexnos; ++i) {
            INDEX_INFO *infop = cm_deal_index_info(cmop, blkp->pb_indexnos[i]);
            if (!infop || need <= 0) continue; /* outside the table even once extended */
            if (!infop->cmi_earliest_need_date || need < infop->cmi_earliest_need_date)
                infop->cmi_earliest_need_date = need;
        }
    }
    if (cmop->cmo_idx_mode != 1) return;
    if (cmop == top)
        cmop->cmo_idx_hist_start_per = 2 - (max_delay > 0 ? max_delay / 30 : 0);
    else
        cmop->cmo_idx_hist_start_per =
            cm_deal_paydate_to_curper(cmop, cm_curper_to_deal_paydate(top, top->cmo_startper));
}

/* The TOLERANCE records' values, taken with the deal's current date and
** the current period's pay date at the pay date of period 0. */
void period0_tolerances(CMO *cmop)
{
    bool any = false;
    for (const TOLERANCE *tp : cmop->cmo_tolerance) any = any || tp;
    if (!any) return;
    const int64_t curdate = cmop->cmo_curdate, curper_date = cmop->cmo_curper_date;
    cmop->cmo_curdate = cmop->cmo_curper_date = cm_curper_to_deal_paydate(cmop, 0);
    auto put_back = [&] {
        cmop->cmo_curdate = curdate;
        cmop->cmo_curper_date = curper_date;
    };
    cm_run_trapped(cmop, [&] {
        for (TOLERANCE *tp : cmop->cmo_tolerance)
            if (tp) tp->tol_last_value = cm_tolerance_val(cmop, tp);
    }, put_back);
    put_back();
}

/* After the checks: the class defaults, the no-rules mark, the tranches' original notional
** balances, the CUSIP check and the kind-4 define-variable flags. */
void after_checks(CMO *cmop)
{
    cmo_setdef_all_classes(cmop);
    bool rules = false;
    for (int i = 0; cmop->cmo_payrule_lists && i < cmop->cmo_payrule_nlists; i++) rules = rules || cmop->cmo_payrule_lists[i];
    cmop->cmo_no_payrules = rules ? 0 : 1;
    cmop->cmo_orig_notional_bits |= 0x01;
    cm_calc_tranche_orig_notional_bals(cmop);
    cmop->cmo_orig_notional_bits &= (unsigned char)~0x01;
    bval_defaults(cmop);
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) trp->t_cdu_presence = cmop->cmo_has_cdu ? 1.0 : 0.0;
    index_history_mode(cmop);
    if (level_of(cmop) >= CM_ERRLEVEL_EXTENDED) cusip_check(cmop);
    period0_tolerances(cmop);
    cmo_reset_definevar_flags(cmop, 4);
    /* Standardised #vars are not optimised after the file: the optimiser
    ** only folds what it finds constant, so evaluating the expressions as
    ** they stand gives the same values, only more slowly. */
}

/* The host's options that reach the deal before its records: its
** predefined variables, the index-name list and the ABS summary QA. */
void host_setup_before_records(CMO *cmop)
{
    const QELMMISC_ALTERUSE *altu = cmop->cmo_alterusep;
    if (altu && altu->altu_predefined_vars) cm_setup_predefined_vars(cmop, altu->altu_predefined_vars);
    if (cmop->cmo_parent_cmop) return;
    CMOENV *envp = cm_cmoenvp(cmop);
    if (cmop->cmo_make_full_index_name_list && envp) {
        /* Every INDEXES.IDL index joins the catalogue (read once per
        ** environment; names it knows already keep their numbers). */
        cm_pars_indexes_idl_file_TS(envp, cmop);
        cm_add_indexes_idl_to_index_name_list(cmop, 0);
    }
    if (cmop->cmo_abssum_idl_qa_mode && envp) {
        /* The deal's ABS summary store (the per-type lists a base-file
        ** ABS_SUMMARY_INFO record makes) exists for the QA of the table. */
        if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI) cm_alloc_v_absi_refs(cmop);
        cm_load_abssumid_idl(envp, cmop, 1);
    }
}

/* Set-up before the records: the deal's vectors and group 0, the default
** balloon schedule (SCHED_ALL for an agency deal, SCHED_ZERO otherwise), the
** pool-MBS options and the update block count. */
void prepare_for_records(CMO *cmop)
{
    cmo_imalloc_vects(cmop);
    cm_setup_group(cmop, 0);
    constexpr unsigned char kSchedZero = 3, kSchedAll = 4;
    cmop->cmo_default_balloon_sched = cmop->cmo_category == CAT_AGENCY ? kSchedAll : kSchedZero;
    const bool pool_mbs = cmop->cmo_pool_deal_type != 0;
    if (pool_mbs) cmop->cmo_use_vindex0 = 1;
    if (cmop->cmo_make_collat_tranche_7 && !pool_mbs) fatal(cmop, "Making all collat tranches is only valid in POOL_MBS mode");
    cmop->cmo_cdu_block_count = 0;
    /* CLN and CDO whole-loan deals date their updates as of the AS OF line. */
    const int a0 = cmop->cmo_asset_types[0];
    cmop->cmo_cdu_uses_asof_date = cmop->cmo_asof_child_link =
        (a0 == ASSET_CLN || a0 == ASSET_CDO) && cmop->cmo_category == CAT_WL ? 1 : 0;
    for (int i = 0; i < cmop->cmo_n_asset_types; ++i)
        if (cmop->cmo_asset_types[i] == ASSET_HOMEEQUITY) cmop->cmo_coll_rate_state = 2;
    /* The primary asset type is the deal's asset-backed type, which the
    ** collateral, loan-data and information readers ask. */
    cmop->cmo_assetback_type = (unsigned char)a0;
    if (cmop->cmo_assoc_qelmp) cmop->cmo_assoc_qelmp->qelm_asset_type = a0;
    if (cmop->cmo_wl_marker) {
        CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
        top->cmo_tree_has_wl = 1;
        cmop->cmo_wl_collat = 1;
        /* A whole-loan or asset-backed deal is a loan-level deal: the
        ** losses, recoveries and other loan-level amounts of its pools are
        ** collected into its groups. */
        cmop->cmo_loan_adj_on = 1;
        /* Its groups sum their loans' defaulted amounts, also from their
        ** subgroups. */
        cmop->cmo_sum_default_amt = 1;
    }
}

} // namespace

void cm_setup_index_history_mode(CMO *cmop) { index_history_mode(cmop); }

void cm_pars_max_cf_vectsize(CMO *cmop)
{
    int64_t n = pars_longint(cmop);
    if (n > kMaxVectSize) n = kMaxVectSize;
    if (n > cmop->cmo_max_cf_vectsize) cmop->cmo_max_cf_vectsize = (int)n;
}

void cm_pars_asset_types(CMO *cmop)
{
    cmop->cmo_asset_types_declared = 1;
    set_category(cmop, CAT_WL);
    default_reinvestment(cmop);
    cmop->cmo_wl_marker = 1;
    bool first = true;
    do {
        if (!pars_data_remains(cmop)) break;
        int code = pars_maybe_word(cmop, "WHOLE_LOAN") ? ASSET_WL
                                                       : pars_ith_name_from_list2(cmop, cmo_assetkey_list, 0, 0, MATCH_WORD, -1);
        if (code < 0) fatal(cmop, cmopars_fmt("Not a valid ASSET_TYPE: %.200s ", cmopars_cursor(cmop)));
        if (first) {
            const int old = cmop->cmo_asset_types[0];
            if (old >= 0 && old != code)
                graded(cmop, CM_ERRLEVEL_SERIOUS,
                       cmopars_fmt("First explicit ASSET_TYPE in the list should be %s ( should match primary "
                                   "ASSET_BACKED type) ",
                                   old == ASSET_WL ? "WHOLE_LOAN" : asset_name(old)));
            cmop->cmo_asset_types[0] = code;
            first = false;
        } else {
            push_asset_type(cmop, code);
        }
    } while (pars_maybe_char(cmop, ','));
}

void cm_pars_cdi_first_record(CMO *cmop, const char *dealfile)
{
    const CMO *origp = cmop->cmo_poolworker_origp;
    if (!cmop->cmo_parent_cmop || (origp && !origp->cmo_parent_cmop)) cmop->cmo_no_forecast_from_info_only_cdu = 1;
    if (cm_rdrec_v3(cmop, 1, 3, nullptr) != 0)
        fatal(cmop, "First record of CDI must be of form: ! dealname.CDI  [PRIVATE] [FHLMC]");
    pars_exact_char(cmop, '!');
    if (!*skip_white_text(cmopars_cursor(cmop)))
        fatal(cmop, "First record of CDI must be of form: ! dealname.CDI  [PRIVATE] [FHLMC]");
    name_token(cmop, dealfile ? dealfile : "");
    cmop->cmo_n_asset_types = 0;
    push_asset_type(cmop, -1);
    while (pars_data_remains(cmop)) {
        const int code = pars_ith_name_from_list2(cmop, firstkey_list, 0, 0, MATCH_PREFIX, -1);
        if (code < 0) fatal(cmop, cmopars_fmt("Not a valid keyword: %.200s ", cmopars_cursor(cmop)));
        first_keyword(cmop, code);
    }
    /* FHLMC pool kind 1 is the non-Gold kind, whose cash comes 30 days later
    ** than the Gold pools' and whose principal is guaranteed in the end. */
    cmop->cmo_fhl_non_gold = cmop->cmo_fhlmc_pool_kind == 1;
    if (cmop->cmo_category == CAT_UNSET) cmop->cmo_category = CAT_AGENCY;
    if (cmop->cmo_parent_cmop && cmop->cmo_category == CAT_BOND)
        fatal(cmop, cmopars_fmt("Invalid child deal %.200s used in parent deal %.200s. May not use BDC deal as collateral.",
                                name_of(cmop), name_of(cmop->cmo_parent_cmop)));
    pars_maybe_char(cmop, '!');
    while (*skip_white_text(cmopars_cursor(cmop))) {
        const int code = pars_ith_name_from_list2(cmop, firstkey_comment_list, 0, 0, MATCH_PREFIX, -1);
        if (code >= 0) comment_keyword(cmop, code);
        else skip_word(cmop);
    }
    infer_agency(cmop, dealfile ? dealfile : "");
    child_version_check(cmop);
}

void cm_pars_cdi(CMO *cmop, const char *dealfile)
{
    cm_pars_cdi_first_record(cmop, dealfile);
    if (cmop->cmo_asset_types[0] < 0) cmop->cmo_asset_types[0] = ASSET_WL;
    prepare_for_records(cmop);
    host_setup_before_records(cmop);
    cmop->cmo_distribution_read = 0;
    cm_pars_cdiu_events(cmop, 0, 1);
    checks_after_records(cmop);
    after_checks(cmop);
}

void cm_QA_miscvar_accounts(CMO *cmop, int level)
{
    const double *acc = cmop->cmo_misc_accounts; /* TOTAL, INTEREST, PRINCIPAL */
    const bool cdo_wl = cmop->cmo_asset_types && cmop->cmo_asset_types[0] == ASSET_CDO && cmop->cmo_category == CAT_WL;
    if (acc[1] == 0 && acc[2] == 0 && !cdo_wl) return;
    const double total = acc[0] > 0 ? acc[0] : 0, in = acc[1] > 0 ? acc[1] : 0, pr = acc[2] > 0 ? acc[2] : 0;
    const double d = total - (in + pr);
    if (d <= 0.05 && d >= -0.05) return;
    if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI)
        graded(cmop, level,
               cmopars_fmt("INT account $%.2f + PRINC account $%.2f does not match TOTAL account $%.2f in CDI", in, pr, total));
    else
        graded(cmop, level,
               cmopars_fmt("INT account $%.2f + PRINC account $%.2f does not match TOTAL account $%.2f in (%ld) CDU", in, pr,
                           total, (long)cmop->cmo_pars_cdu_date));
}
