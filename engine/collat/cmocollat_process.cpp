/*
** Collateral completion after parsing: the fixed order of steps that turns
** the parsed collateral into the collateral the model runs on, and the
** small collateral helpers around it (default pool category, UNMODIFIED
** copy, the host pointer of a pool, adding a pool to its group, the saved
** maximum terms).
*/
#include "engine/collat/cmocollat.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/records/groups/cmogroup_setup.h"
#include "engine/lang/cmoassetexpr.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/load/cmodealref_svc.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/qelm_alter_bits.h"
#include "engine/runtime/cmo_xrs_bits.h"
#include "sys/commutil_mem.h"

const char *const pool_category_namelist[] = {"POOL",  "LOAN", "REMIC", "LEASE",     "TRUST",     "HIYLD",
                                              "RECEIV", "REF", "SWAP",  "CASH",      "EQUITY",    "TERMLOAN",
                                              "REVOLVING", "pseudo", "REVENUE", nullptr};

namespace {

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

int list_index(const char *const *list, const char *word)
{
    for (int i = 0; list[i]; ++i)
        if (strcmp(list[i], word) == 0) return i;
    return -1;
}

/* Pools named by deal expressions stay as reference assets. */
void flag_reference_assets(CMO *cmop)
{
    for (int i = 0; i < cmop->cmo_n_vref_loan_ids; ++i) {
        const char *id = cmop->cmo_vref_loan_ids[i];
        if (!id) continue;
        for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
            if (strcmp(cm_pip_name(pip), id) != 0) continue;
            if (!pip->pi_servp) cm_malloc_piservp(cmop, pip);
            CMO_PISERV_INFO *sp = pip->pi_servp;
            sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
            sp->cmpiserv_flags |= PISERV_STANDS_APART;
        }
    }
}

std::string group_entity_name(const GROUP *g)
{
    if (g->group_name[0]) return cm_longname(g->group_name);
    char gname[32];
    snprintf(gname, sizeof gname, "%d", g->group_no);
    return gname;
}

/* A group forecasting added cash flows by strip needs a strip group
** for every band once it has one. */
void check_xrs_groups(CMO *cmop)
{
    CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
    if (!check.active() || !cmop->cmo_vgroupp) return;
    for (int g = 0; g <= cmop->cmo_max_groupno; ++g) {
        const GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp || gp->group_is_pseudo || gp->group_n_xrs <= 0 || !gp->group_v_xrsp) continue;
        int with_group = 0;
        for (int i = 0; i < gp->group_n_xrs; ++i)
            if (gp->group_v_xrsp[i] && gp->group_v_xrsp[i]->xrs_groupno > 0) ++with_group;
        if (with_group > 0 && with_group < gp->group_n_xrs)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("Group %s has %d XRS bands, but only %d XRS groups defined",
                                              group_entity_name(gp).c_str(), (int)gp->group_n_xrs, with_group)
                                      .c_str());
    }
}

/* The TRUNCATE_FIRST_PAYMENT dates against every pool. */
void check_truncate_dates(CMO *cmop)
{
    const int64_t from = cmop->cmo_truncate_first_pmt_from;
    const int64_t kinds[3] = {cmop->cmo_truncate_isp_from, cmop->cmo_truncate_sap_from,
                              cmop->cmo_truncate_consfee_from};
    static const char *const kind_names[3] = {"ISP", "SAP", "CONSFEE"};
    const bool from_set = from != 0 && from != 99999999;
    if (!from_set && !kinds[0] && !kinds[1] && !kinds[2]) return;
    CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
    if (!check.active()) return;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (from_set) {
            int status = 2;
            cm_calc_1st_per_trunc_frac(cmop, pip, from, &status);
            if (status == 2)
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                      cmopars_fmt("for loan \"%s\" TRUNCATE_FIRST_PAYMENT FROM %ld is after 1st loan "
                                                  "payment date",
                                                  cm_pip_name(pip), (long)from)
                                          .c_str());
        }
        for (int k = 0; k < 3; ++k) {
            if (!kinds[k]) continue;
            int status = 13;
            cm_calc_1st_per_trunc_frac(cmop, pip, kinds[k], &status);
            if (status == 13)
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                      cmopars_fmt("for loan \"%s\" TRUNCATE_FIRST_PAYMENT %s FROM %ld is after %dth "
                                                  "loan payment date",
                                                  cm_pip_name(pip), kind_names[k], (long)kinds[k], 12)
                                          .c_str());
        }
    }
}

/* The first note of the loan at or after *posp in the tag list whose tag
** the list names: its note record; *posp moves past the matched tag (or to
** the end of the list). Back-references are not the loan's own notes. */
CMO_PNOTE *next_tagged_note(POOL_INFO *pip, const STRV *tags, int *posp)
{
    if (!pip->pi_loanattrp || !tags) return nullptr;
    for (int i = *posp; i < tags->strv_n; ++i) {
        const char *tag = tags->strv_v[i];
        if (!tag) continue;
        for (CMO_PNOTE *n = pip->pi_loanattrp->loanattr_pnotes; n; n = n->pnote_nextp) {
            if (n->pnote_is_backref || !n->pnote_tag || strcmp(n->pnote_tag, tag) != 0) continue;
            *posp = i + 1;
            return n;
        }
    }
    *posp = tags->strv_n;
    return nullptr;
}

/* Loans whose notes the first PNOTE_MAIN group names are replaced
** in the pool list by those notes' pools, in tag-list order; the loans go
** to cmo_pnote_main_pips. A spliced note pool then belongs to the pool
** list (its note is marked linked and no longer frees it). */
void replace_loans_by_notes(CMO *cmop)
{
    const GROUP *mainp = nullptr;
    for (int g = 0; g <= cmop->cmo_max_groupno && !mainp; ++g)
        if (cmop->cmo_vgroupp[g] && cmop->cmo_vgroupp[g]->group_is_pseudo == GROUP_PSEUDO_PNOTE_MAIN)
            mainp = cmop->cmo_vgroupp[g];
    if (!mainp || !mainp->group_pnote_names) return;
    POOL_INFO **linkp = &cmop->cmo_mpip;
    while (POOL_INFO *loan = *linkp) {
        int pos = 0;
        POOL_INFO *first = nullptr, *last = nullptr;
        while (CMO_PNOTE *n = next_tagged_note(loan, mainp->group_pnote_names, &pos)) {
            POOL_INFO *np = n->pnote_pip;
            if (!np || np == loan) break;
            n->pnote_linked = 1;
            if (np->pi_loanattrp && np->pi_loanattrp->loanattr_pnotes)
                np->pi_loanattrp->loanattr_pnotes->pnote_linked = 1;
            np->pi_nextp = nullptr;
            if (last) last->pi_nextp = np;
            else first = np;
            last = np;
        }
        if (!first) {
            linkp = &loan->pi_nextp;
            continue;
        }
        last->pi_nextp = loan->pi_nextp;
        *linkp = first;
        loan->pi_nextp = cmop->cmo_pnote_main_pips;
        cmop->cmo_pnote_main_pips = loan;
        linkp = &last->pi_nextp;
    }
}

/* Only CDO tests that stand outside triggers, or whose trigger a
** deal expression names, stay on. */
void prune_cdotests(CMO *cmop)
{
    bool any = false;
    for (int i = 0; i < CMO_MAX_CDOTEST_KINDS; ++i) {
        if (!cmop->cmo_cdotest_flags[i]) continue;
        const int trigno = cmop->cmo_cdotest_triggers[i];
        bool stays = trigno == -1;
        if (trigno > 0)
            for (const TRIGGER *t = cmop->cmo_first_trigp; t; t = t->trig_next)
                if (t->trig_no == trigno) stays = t->trig_used_in_expr != 0;
        if (stays) any = true;
        else cmop->cmo_cdotest_flags[i] = 0;
    }
    if (!any) cmop->cmo_uses_cdotests = 0;
}

/* Group 0's accounts are the deal's plus the host's adjustments. */
void set_group0_accounts(CMO *cmop)
{
    GROUP *g0 = cmop->cmo_vgroupp && cmop->cmo_max_groupno >= 0 ? cmop->cmo_vgroupp[0] : nullptr;
    if (!g0) {
        cm_group_errdieno(cmop, 0);
        return;
    }
    g0->group_misc_accounts[0] = cmop->cmo_misc_accounts[0] + cmop->cmo_account_intadj + cmop->cmo_account_prnadj;
    g0->group_misc_accounts[1] = cmop->cmo_misc_accounts[1] + cmop->cmo_account_intadj;
    g0->group_misc_accounts[2] = cmop->cmo_misc_accounts[2] + cmop->cmo_account_prnadj;
}

} // namespace

void cm_pars_process_collat_info(CMO *cmop)
{
    const QELMMISC_ALTEROPT *opt = cmop->cmo_alteroptp;
    const int ignore = opt ? opt->alto_ignore_descriptive_info : 0;
    /* 1. */
    if (cmop->cmo_n_req_loandata > 0) cm_set_req_loandata_clustering_flags(cmop);
    /* 2. */
    cm_check_asset_exprs(cmop);
    /* 3. */
    if (cmop->cmo_use_pnote_main_as_collat == 1 && (cmop->cmo_pnote_type_bits & (1u << 5)) && cmop->cmo_vgroupp)
        replace_loans_by_notes(cmop);
    /* 4. */
    if (cmop->cmo_uses_cdotests && (ignore & ALTO_PRUNE_CDOTESTS)) prune_cdotests(cmop);
    /* 5. */
    cm_process_loan_data(cmop);
    /* 6. */
    cm_finalize_groups(cmop);
    cmop->cmo_groups_finalized = 1;
    /* 7. */
    flag_reference_assets(cmop);
    /* 8. */
    if (cmop->cmo_has_expenses) cm_validate_expenses(cmop);
    /* 9. */
    if (cmop->cmo_xrs_flags & CMO_XRS_HAS_STRIPS) {
        cm_calc_all_xrs_fracs(cmop);
        if (cmop->cmo_allow_grp_addlcf_forecasting && cm_cmoerrp(cmop)->cmoerr_errchk_level >= CM_ERRLEVEL_MODERATE)
            check_xrs_groups(cmop);
    }
    /* 10. */
    if (cmop->cmo_has_collat_definevars || cmop->cmo_n_subset_groups) cm_init_collat_definevars_and_subset_groups(cmop);
    /* 11. */
    {
        GROUP *g0 = cmop->cmo_vgroupp && cmop->cmo_max_groupno >= 0 ? cmop->cmo_vgroupp[0] : nullptr;
        if (!g0) cm_group_errdieno(cmop, 0);
        else if (g0->group_ym_nmonths > cmop->cmo_curper) cm_refresh_group_ym_expire_per(cmop, g0);
    }
    /* 12. */
    if (cmop->cmo_uses_cdotests) {
        set_group0_accounts(cmop);
        for (int i = 0; i < cmop->cmo_ncdotest_names && i < 10; ++i) cm_calc_cdotest(cmop, i);
    }
    /* 13. */
    if (cmop->cmo_alterusep && cmop->cmo_alterusep->altu_parse_control_fcn) {
        cmoi_fill_rump_qelmp(cmop, 1); /* the hook reads the deal through its rump handle */
        cm_call_parse_control_fcn(cmop, 2);
    }
    /* 14. */
    cm_cluster_collat(cmop, cmop->cmo_deal_mode, 1); /* the deal mode is its cluster mode */
    /* 15. */
    cm_save_init_max_pools_terms(cmop, 0);
    /* 16. */
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level >= CM_ERRLEVEL_MODERATE) check_truncate_dates(cmop);
    /* 17. COLL("N_UNITS") marks the collateral's unit counts as needed (LOAN(...)
    ** is not bound yet); the deal knows no group-level parsing mode. */
    if ((cmop->cmo_coll_need_bits & 0x8000u) && !cmop->cmo_has_unit_counts &&
        cm_cmoerrp(cmop)->cmoerr_errchk_level >= CM_ERRLEVEL_SERIOUS) {
        CmoCheck check(cmop, CM_ERRLEVEL_SERIOUS);
        if (check.active())
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                  "COLL(\"N_UNITS\") or LOAN(\"N_UNITS\") used but collat has no assets with N_UNITS");
    }
    /* 18. A deal named for a pool of an agency master series is a mega deal. */
    if (cmop->cmo_is_mega || cmop->cmo_master_pool) cm_complete_mega_deal(cmop);
    /* 19. */
    if (cmop->cmo_has_derivative_assets)
        for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) cm_raise_swap_child_levels(cmop, pip);
}

/* ---- Helpers ---- */

int cm_assgn_default_pi_category(CMO *cmop)
{
    /* Every pool of a deal asks: the names' places in the fixed list of deal
    ** categories are looked up once, in the order they are tried, with the
    ** pool category each gives (a name the list lacks stands at -1, as the
    ** look-up by name has it). */
    struct Cat {
        const char *name;
        int pool_cat;
    };
    static const Cat cats[] = {{"AGENCY", 0},        {"PRIVATE", 0},        {"MBSPOOL", 0},
                               {"COVERED_BOND", 1},  {"AGENCY_CREDIT", 1},  {"AGENCY_CREDIT_INSURANCE", 1},
                               {"AGENCY_REPERFORMING", 1}, {"SWAP", 8}, {"BOND", 5}, {"DEBENTURE", 7}};
    constexpr int kCats = (int)(sizeof cats / sizeof cats[0]);
    struct Places {
        int cat[kCats];
        int wl;
    };
    static const Places places = [] {
        Places p{};
        for (int i = 0; i < kCats; i++) p.cat[i] = list_index(cmo_category_list, cats[i].name);
        p.wl = list_index(cmo_category_list, "WL");
        return p;
    }();
    for (int i = 0; i < kCats; i++)
        if (cmop->cmo_category == places.cat[i]) return cats[i].pool_cat;
    if (cmop->cmo_category != places.wl) {
        fatal(cmop, "CM_ASSIGN_DEFAULT_PI_CATEGORY: unknown deal_category");
        return 0;
    }
    /* A whole-loan deal: the pool category of each asset type of the fixed
    ** list of asset keys, made once. */
    static const std::vector<int> wl_cats = [] {
        static const struct {
            const char *type;
            int cat;
        } wl[] = {{"CREDITCARD", 4}, {"FLOORPLAN", 4},   {"EQUIPMENT", 3},         {"AUTOLEASE", 3},
                  {"AIRPLANE", 3},   {"RECEIVABLES", 6}, {"HEALTHRECEIVABLES", 6}, {"AGRICULTURE", 0},
                  {"CLN", 7},        {"CDO", 5}};
        std::vector<int> v;
        for (int n = 0; cmo_assetkey_list[n]; ++n) {
            int cat = 1;
            for (const auto &row : wl)
                if (strcmp(cmo_assetkey_list[n], row.type) == 0) {
                    cat = row.cat;
                    break;
                }
            v.push_back(cat);
        }
        return v;
    }();
    const int type = cmop->cmo_assetback_type;
    if (type < 0 || type >= (int)wl_cats.size()) {
        fatal(cmop, "CM_ASSIGN_DEFAULT_PI_CATEGORY: unknown assetback_type");
        return 0;
    }
    return wl_cats[(size_t)type];
}

POOL_INFO *cm_get_unmodified_pip(CMO *cmop, POOL_INFO *pip, int create)
{
    if (!create) return pip->pi_servp ? pip->pi_servp->cmpiserv_unmod_pip : nullptr;
    const bool made = !pip->pi_servp;
    if (made) cm_malloc_piservp(cmop, pip);
    CMO_PISERV_INFO *sp = pip->pi_servp;
    if (made) sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
    if (sp->cmpiserv_unmod_pip) return sp->cmpiserv_unmod_pip;
    POOL_INFO *u = cm_alloc_pip(cmop);
    u->pi_origterm = u->pi_remterm = u->pi_bv_remterm = u->pi_balloon = u->pi_gtpm_term = PI_NOT_SET_INT;
    u->pi_wala_issue = u->pi_wala = u->pi_wala_raw = u->pi_bv_wala_raw = PI_NOT_SET_INT;
    u->pi_coupon = u->pi_servfee = u->pi_origbal = u->pi_factors[0] = PI_NOT_SET_DBL;
    sp->cmpiserv_unmod_pip = u;
    return u;
}

void cm_save_init_max_pools_terms(CMO *cmop, int mode)
{
    if (mode == 0) {
        cmop->cmo_init_max_origterm = cmop->cmo_max_origterm;
        cmop->cmo_init_max_remterm = cmop->cmo_max_remterm;
        cmop->cmo_init_max_balloon_span = cmop->cmo_max_balloon_span;
    } else {
        cmop->cmo_max_origterm = cmop->cmo_init_max_origterm;
        cmop->cmo_max_remterm = cmop->cmo_init_max_remterm;
        cmop->cmo_max_balloon_span = cmop->cmo_init_max_balloon_span;
    }
}

struct GROUP *cmo_update_group_from_pip(CMO *cmop, void *vpip)
{
    auto *pip = static_cast<POOL_INFO *>(vpip);
    if (!pip || !cmop->cmo_vgroupp) return nullptr;
    if (pip->pi_groupno < 0 || pip->pi_groupno > cmop->cmo_max_groupno) return nullptr;
    GROUP *g = cmop->cmo_vgroupp[pip->pi_groupno];
    if (!g || cmop->cmo_parsing_outside_collat) return g;
    if (g->group_is_pseudo == 0) {
        if (!cmop->cmo_groups_finalized) {
            if (pip != cmop->cmo_common_pip) g->group_collat_flags |= GROUP_HOLDS_COLLAT;
        } else if (!(g->group_collat_flags & GROUP_HOLDS_COLLAT)) {
            fatal(cmop, cmopars_fmt("Loan %.100s with non-GROUND group (%.100s) could not be added to the collateral "
                                    "after parsing",
                                    cm_pip_name(pip), group_entity_name(g).c_str()));
            return g;
        }
    }
    cm_group_accum_at_parsing(cmop, g, pip);
    return g;
}
