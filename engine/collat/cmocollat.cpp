/*
** Collateral and loan-term records: the COLLATERAL section, its master
** lines and prepayment histories, pool records and the reinvestment,
** benefit-program and group entries that are not built yet.
*/
#include <exception>
#include "engine/records/groups/cmogroup.h"
#include "engine/records/cmotolerance.h"
#include "engine/clock/cmoshare.h"
#include "engine/collat/cmocdx.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_proj_hooks.h"
#include "engine/load/cmowrmem.h"

#include <cstring>
#include <strings.h>
#include <string>

#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiexpr.h"
#include "engine/collat/cmopool_release.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorecblock.h"
#include "engine/load/cmorecords.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/load/cmorectype.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/runtime/qelm_alter_bits.h"

CMO_COLLAT_SVC_FCN cm_collat_svc_double = nullptr;

namespace {

template <class T>
void release(CMO *cmop, T *&p)
{
    if (p) norvasys_free(p, sizeof(T), &cmop->cmo_sys, nullptr);
    p = nullptr;
}

void level_raise(CMO *cmop, int level, const std::string &msg)
{
    if (level == CM_ERRLEVEL_FATAL) cm_errdie(cmop, level, nullptr, msg.c_str(), "", "");
    else cmopars_graded_errdie(cmop, level, msg.c_str());
}

/* An update file's SCHEDULE record of a deal schedule, "SCHEDULE n" with
** or without its "!": a pool's schedule names its kind ("SCHEDULE AMORT"),
** never a number. The record at hand is read from its start. */
bool deal_schedule_record(CMO *cmop)
{
    const char *p = cmopars_ps(cmop)->cmo_pars_recbuf;
    while (*p == ' ' || *p == '\t') p++;
    if (*p == '!') p++;
    while (*p == ' ' || *p == '\t') p++;
    if (strncasecmp(p, "SCHEDULE", 8) != 0) return false;
    p += 8;
    if (*p != ' ' && *p != '\t') return false;
    while (*p == ' ' || *p == '\t') p++;
    return *p >= '0' && *p <= '9';
}

/* The section is read from an update file (whether its pools are read as
** new ones or as updates of the base file's). */
bool in_update_file(CMO *cmop) { return cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU; }

/* A "!" record of the section by its kind; RECTYPE_DATA for other lines. */
int header_kind(CMO *cmop) { return cm_rectype_resolve(cmop); }

} // namespace

/* ---- Services of later work (the seam takes them in tests) ---- */

/* The payment delay of a pool, or of the deal's master agency without one:
** by agency, and for FHLMC by the deal's settlement type. */
int cm_pool_delay_days(CMO *cmop, POOL_INFO *pip)
{
    if (cm_collat_svc_double) {
        cm_collat_svc_double(cmop, "cm_pool_delay_days", pip);
        return 0;
    }
    enum { CAT_PRIVATE = 1, CAT_WL = 2 };
    const int agency = pip ? pip->pi_agency : cmop->cmo_master_agency;
    switch (agency) {
    case 0: return pip ? 45 : 46;
    case 7: return 50;
    case 27: return 45;
    case 2: break;
    default: return 55;
    }
    switch (cmop->cmo_settltype) {
    case 0: case 2: return 45;
    case 1: return 75;
    case 3: return 50;
    default: break;
    }
    if (pip && (cmop->cmo_category == CAT_PRIVATE || cmop->cmo_category == CAT_WL))
        return isalpha((unsigned char)pip->pi_type[0]) ? 45 : 75;
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("CM_POOL_DELAY_DAYS: bad cmo_settltype %d", (int)cmop->cmo_settltype).c_str());
    return 45;
}

/* ---- Pool records ---- */

POOL_INFO *cm_alloc_pip(CMO *cmop)
{
    /* A deal whose memory goes through a hook gets its records there;
    ** otherwise from the kept record blocks, so that the pages of the
    ** last deal's pools serve the next one. */
    const NORVASYS_MEMHOOK *hp = cmop->cmo_sys.norvasys_memhookp;
    POOL_INFO *pip = nullptr;
    if ((!hp || !hp->norvasys_memhook_fcn) && cmo_recblock_serves_deals())
        pip = (POOL_INFO *)cmo_recblock_alloc(sizeof(POOL_INFO));
    if (!pip) pip = (POOL_INFO *)norvasys_sizemalloc_exact(sizeof(POOL_INFO), &cmop->cmo_sys, nullptr);
    pip->pi_subset_groups = &CMO_PI_INTERNAL_DUMMY_NOT_SETUP;
    return pip;
}

void cm_free_pip(CMO *cmop, POOL_INFO **pipp)
{
    POOL_INFO *pip = *pipp;
    if (!pip) return;
    *pipp = nullptr;
    cm_free_pip_parts(cmop, pip);
    if (!cmo_recblock_free(pip)) release(cmop, pip);
    /* The host's pool hook asked for an error: raised once the pool is
    ** gone, never while an error is already on its way out. */
    if (cmop && cmop->cmo_pool_user_error_pending) {
        cmop->cmo_pool_user_error_pending = 0;
        if (std::uncaught_exceptions() == 0) {
            CMOERR *errp = cm_cmoerrp(cmop);
            errp->cmoerr_errflag = CMOERR_FLAG_USER_RAISED;
            cm_do_user_raised_errdie(cmop);
        }
    }
}

namespace {

/* The pool release hooks; constant-initialised, so no order of static
** initialisation between files matters. */
CM_POOL_RELEASE_FCN g_pool_release_hooks[CM_POOLREL_N];

} // namespace

void cm_pool_release_hook_set(CM_POOL_RELEASE_STEP step, CM_POOL_RELEASE_FCN fcn)
{
    if (step >= 0 && step < CM_POOLREL_N) g_pool_release_hooks[step] = fcn;
}

void cm_pool_release_run(CMO *cmop, POOL_INFO *pip, CM_POOL_RELEASE_STEP step)
{
    if (step < 0 || step >= CM_POOLREL_N) return;
    if (CM_POOL_RELEASE_FCN fcn = g_pool_release_hooks[step]) fcn(cmop, pip);
}

void cm_free_pip_parts(CMO *cmop, POOL_INFO *pip)
{
    cm_free_pi_internal(cmop, pip);
    cm_pool_release_run(cmop, pip, CM_POOLREL_BOND_VALUES);
    cm_pool_release_run(cmop, pip, CM_POOLREL_MB_WORK);
    cm_free_loanterm_records(cmop, pip);
    cm_free_pi_loanstat(cmop, pip);
    cmo_free_pi_armp(cmop, &pip->pi_armp);
    cmo_free_piservp(cmop, &pip->pi_servp);
    cm_pool_release_run(cmop, pip, CM_POOLREL_CLUSTER);
    release(cmop, pip->pi_bondp);
    if (pip->pi_pibondp) {
        /* The bond description came from the pool-data connection, made
        ** with the C library's allocator. */
        cm_pool_release_run(cmop, pip, CM_POOLREL_BOND_VECTS);
        free(pip->pi_pibondp);
        pip->pi_pibondp = nullptr;
    }
    if (pip->pi_xrs_frac) norvasys_free(pip->pi_xrs_frac, 11 * sizeof(double), &cmop->cmo_sys, nullptr);
    cm_free_pi_subset_groups(cmop, pip);
    cmo_free_embed_longname(cmop, pip->pi_pnum);
    cmo_free_embed_longname(cmop, pip->pi_type);
}

double cm_pip_balance(const POOL_INFO *pip)
{
    if (pip->pi_origbal == 0.0 && pip->pi_category != PI_CATEGORY_CASH) return pip->pi_factors[0];
    return pip->pi_factors[0] * pip->pi_origbal;
}

int cm_deal_has_credit_collat(const CMO *cmop)
{
    /* A deal without pools is not one of agency pools. */
    if (cmop->cmo_wl_marker || !cmop->cmo_mpip) return 1;
    for (const POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (pip->pi_child_trname || pip->pi_child_qelmp || (pip->pi_cmop && pip->pi_cmop != cmop)) return 1;
        switch (pip->pi_agency) {
        case 0: case 1: case 2: case 7: case 8: break; /* GNMA, FNMA, FHLMC, GNM2, FHLMG */
        default: return 1;
        }
    }
    return 0;
}

int cm_pip_is_paiddown(const POOL_INFO *pip)
{
    const double bal = cm_pip_balance(pip);
    if (!(bal < PI_PAIDDOWN_BAL && bal > -PI_PAIDDOWN_BAL)) return 0;
    const LOANATTR *la = pip->pi_loanattrp;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const bool drawing = la && la->loanattr_draw_term > pip->pi_wala_raw &&
                         (la->loanattr_max_draw > 0.0 || (sp && sp->cmpiserv_expr_maxdraw)) &&
                         !(sp && sp->cmpiserv_rmlp);
    if (drawing) return 0;
    if (pip->pi_category == PI_CATEGORY_EQUITY) return 0;
    if (pip->pi_cftype == 32 && pip->pi_gtpm_init_coup != PI_CFMAX0_MARK) return 0;
    return 1;
}

const char *cm_pip_name(const POOL_INFO *pip) { return cm_longname(pip->pi_pnum); }

/* ---- Master collateral lines ---- */

void cm_pars_master_collat(CMO *cmop)
{
    skip_comment_recs(cmop);
    cmop->cmo_master_agency = (unsigned char)pars_agency(cmop);
    pars_date_chk_errlevel(cmop, 0);
    cmop->cmo_pay_delay_days = (int32_t)pars_longint(cmop);
    (void)pars_longint(cmop);
    if (pars_data_remains(cmop)) {
        int tf = pars_true_false(cmop);
        if (tf == 1 && pars_maybe_word(cmop, "FALSE")) tf = 2;
        cmop->cmo_bv_collat = (unsigned char)tf;
    }
}

void cm_pars_upd_master_collat(CMO *cmop)
{
    if (pars_maybe_word(cmop, "FACTOR")) {
        /* The colon may follow the word directly, as the update-file
        ** writer's heading has it ("Collateral factor date:  20200601"). */
        if (!pars_maybe_len(cmop, "DATE:")) {
            pars_exact_word(cmop, "DATE");
            pars_maybe_char(cmop, ':');
        }
        pars_date_chk_errlevel(cmop, 0);
    }
    if (pars_maybe_word(cmop, "GNMA_TAPE")) {
        char *p = cmopars_skip_space(cmop);
        if (*p != 'A' && *p != 'B' && *p != 'C')
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CDU has bad GNMA_TAPE id", "", "");
        cmop->cmo_gnma_tape_id = *p;
        cmopars_cursor(cmop) = p + 1;
    }
}

/* ---- Prepayment histories ---- */

namespace {

void read_history(CMO *cmop, float *hist, int n, int as_numbers)
{
    for (int i = 0; i < n; ++i) {
        cmopars_skip_space(cmop);
        if (pars_maybe_len(cmop, "NA")) hist[i] = PI_PREPHIST_NA;
        else hist[i] = as_numbers ? (float)pars_dbl(cmop) : (float)pars_longint(cmop);
    }
}

} // namespace

void pars_prephist(CMO *cmop, float *hist, int as_numbers) { read_history(cmop, hist, 6, as_numbers); }
void pars_1moprephist(CMO *cmop, float *hist, int as_numbers) { read_history(cmop, hist, 12, as_numbers); }

/* ---- The section ---- */

namespace {

/* The phases of a loan share its loan attributes and penalty record; a
** record a phase made of its own before it knew its loan (the commercial
** name after the loan id of a later phase line) is released through a
** scratch pool that holds only it. */
void share_main_records(CMO *cmop, POOL_INFO *mainp, POOL_INFO *img)
{
    POOL_INFO own{};
    if (img->pi_loanattrp != mainp->pi_loanattrp) own.pi_loanattrp = img->pi_loanattrp;
    if (img->pi_ymp != mainp->pi_ymp) own.pi_ymp = img->pi_ymp;
    img->pi_loanattrp = mainp->pi_loanattrp;
    img->pi_ymp = mainp->pi_ymp;
    cm_free_loanterm_records(cmop, &own);
}

/* After the section, each loan read as phases takes the group of its
** first phase (all of them must share it) and becomes the weighted
** average of its phases that carry balance. The loan keeps its own pool
** type and number: the average of several pools would otherwise name it
** "000000". */
void fold_phase_loans(CMO *c)
{
    for (POOL_INFO *pip = c->cmo_mpip; pip; pip = pip->pi_nextp) {
        PI_PHASE *first = pip->pi_servp ? pip->pi_servp->cmpiserv_phasep : nullptr;
        if (!first) continue;
        for (PI_PHASE *ph = first; ph; ph = ph->phase_nextp) {
            POOL_INFO *img = &ph->phase_pool;
            share_main_records(c, pip, img);
            if (ph == first) pip->pi_groupno = img->pi_groupno;
            else if (img->pi_groupno != pip->pi_groupno)
                cm_errdie(c, CM_ERRLEVEL_FATAL, nullptr,
                          cmopars_fmt("All PHASES of a loan must belong to same group -- %s", cm_pip_name(pip)).c_str(),
                          "", "");
        }
        char pooltype[PI_NAME_SIZE], pnum[PI_NAME_SIZE];
        memcpy(pooltype, pip->pi_type, sizeof pooltype);
        memcpy(pnum, pip->pi_pnum, sizeof pnum);
        /* The saved names hold the loan's long-name copies while the
        ** average writes its own, which go again when the names return. */
        pip->pi_type[0] = pip->pi_pnum[0] = '\0';
        auto put_back = [&] {
            cmo_free_embed_longname(c, pip->pi_type);
            cmo_free_embed_longname(c, pip->pi_pnum);
            memcpy(pip->pi_type, pooltype, sizeof pooltype);
            memcpy(pip->pi_pnum, pnum, sizeof pnum);
        };
        cm_run_trapped(
            c,
            [&] {
                cm_collat_proj_average_phases(c, pip, first);
                put_back();
            },
            [&] { put_back(); });
    }
}

/* A group the deal's records name but no longer declare. */
bool obsolete_group(CMO *cmop, int g)
{
    for (char **p = cmop->cmo_obsolete_group_names; p && *p; p++)
        if (get_group_int_choice(cmop, *p) == g) return true;
    return false;
}

/* Top-deal-only mode: a host that opens the deal without its collateral
** gets at most one stand-in pool per group that needs one (of the group's
** original balance, factor 1, coupon 15, one month left), and tolerances
** that no such collateral can break. No collateral line is read. */
void topdeal_only_pools(CMO *cmop)
{
    bool higher_has_pool = false;
    for (int g = cmop->cmo_vgroupp ? cmop->cmo_max_groupno : 0; g >= 0; --g) {
        GROUP *gp = cm_setup_group(cmop, g);
        if (!gp || obsolete_group(cmop, g)) continue;
        if (gp->group_needs_pool <= 1) {
            const bool needs = g == 0 ? !higher_has_pool : gp->group_nmembers == 0 && !gp->group_subset_exprp;
            gp->group_needs_pool = needs ? 1 : 0;
        }
        POOL_INFO **slot = &cmop->cmo_mpip;
        while (*slot && (*slot)->pi_groupno != g) slot = &(*slot)->pi_nextp;
        if (POOL_INFO *found = *slot) {
            if (gp->group_needs_pool) {
                higher_has_pool = true;
            } else {
                *slot = found->pi_nextp;
                found->pi_nextp = nullptr;
                cm_free_pip(cmop, &found);
            }
            continue;
        }
        if (!gp->group_needs_pool) continue;
        POOL_INFO *pip = cm_alloc_pip(cmop);
        cmop->cmo_npools++;
        pip->pi_nextp = cmop->cmo_mpip;
        cmop->cmo_mpip = pip;
        pip->pi_origbal = cm_coll_orig_bal(cmop, g);
        pip->pi_factors[0] = pip->pi_factors[1] = pip->pi_factors[2] = 1.0;
        pip->pi_coupon = 15.0;
        pip->pi_remterm = pip->pi_bv_remterm = 1;
        pip->pi_groupno = g;
        pip->pi_pct_princ = pip->pi_pct_int = 100.0;
        higher_has_pool = true;
    }
    cmop->cmo_topdeal_only_mark = 1;
    cmop->cmo_max_remterm = 1;
    cmop->cmo_max_balloon_span = 1;
    static const int keys[] = {TOL_WRITEDOWN_0LOSS,        TOL_XRS_BAL,      TOL_INTEREST,     TOL_ROOT_WATERFALL_CLEANUP,
                               TOL_GROUP_BALANCE_TARGET,   TOL_ORIG_COLL_BAL, TOL_ORIG_COLL_AUW, TOL_ORIG_EXCESS_CAPACITY};
    for (int key : keys) {
        if (!cmop->cmo_tolerance[key]) cmop->cmo_tolerance[key] = cmopars_zalloc<TOLERANCE>(cmop);
        cmop->cmo_tolerance[key]->tol_value = 1e20;
    }
}

class Section {
public:
    Section(CMO *cmop, int is_cdi) : c_(cmop), is_cdi_(is_cdi) {}
    void run();

private:
    void pool_line(int letter);
    void cpr_line();
    void property_line();
    void finish();
    bool dispatch_line();
    bool end_at_record();
    void check_current()
    {
        if (cur_) cm_check_parsed_pip(c_, cur_, is_cdi_, had_cpr_);
        had_cpr_ = 0;
    }
    POOL_INFO *append_new()
    {
        POOL_INFO *pip = cm_alloc_pip(c_);
        c_->cmo_npools++;
        if (tail_) tail_->pi_nextp = pip;
        else c_->cmo_mpip = pip;
        tail_ = pip;
        return pip;
    }

    CMO *c_;
    int is_cdi_;
    POOL_INFO *cur_ = nullptr;
    POOL_INFO *tail_ = nullptr;
    PI_PHASE *phase_ = nullptr;
    int limit_ = 999999999;
    int had_cpr_ = 0;
    bool ended_ = false;
};

void Section::run()
{
    CMO *c = c_;
    if (c->cmo_alterusep && c->cmo_alterusep->altu_pars_topdeal_only == -1) return topdeal_only_pools(c);
    if (c->cmo_parent_cmop) cm_child_collat_share(c);
    c->cmo_max_origterm = c->cmo_max_remterm = c->cmo_max_balloon_span = 0;
    /* Formulas that read a loan's NOI or DSCR need its NOI loan data. */
    if (c->cmo_uses_noi_dscr) cmo_add_req_loandata(c, "NOI", 3);
    /* The loan data a host that ignores descriptive information still needs. */
    if (c->cmo_alteroptp && (c->cmo_alteroptp->alto_ignore_descriptive_info & ALTO_LOANDATA_REQUIRED_ONLY)) {
        if (c->cmo_real_collat) cmo_add_req_loandata(c, "MAT_DATE", 1);
        cmo_add_req_loandata(c, "MOD_TERMS_UNKNOWN_RATE", 1);
    }
    if (c->cmo_vgroupp) cm_group_accum_at_parsing(c, nullptr, nullptr);
    for (POOL_INFO *p = c->cmo_mpip; p; p = p->pi_nextp) tail_ = p;
    if (is_cdi_ && c->cmo_mpip) cm_errdie(c, CM_ERRLEVEL_FATAL, nullptr, "cm_pars_collat: pool list not empty", "", "");
    while (!ended_) {
        /* Pools handed over by the host: each is one line read in turn. */
        if (c->cmo_instruct_collat_fcn && cm_wrmem_pool_line(c)) break;
        if (cm_rdrec_v3(c, 1, 3, nullptr)) break;
        dispatch_line();
    }
    finish();
}

/* The record at hand ends the section: it and the rest of the file are
** read first, the last pool is checked after them. */
bool Section::end_at_record()
{
    CMO *c = c_;
    cmopars_cursor(c) = cmopars_ps(c)->cmo_pars_recbuf;
    cm_pars_cdiu_events(c, 2, 0);
    ended_ = true;
    return false;
}

/* One line by its first character; false when it was a header that is not
** the section's own. */
bool Section::dispatch_line()
{
    CMO *c = c_;
    char *p = cmopars_skip_space(c);
    /* A record of its own kind (CDU VARIANCE, a tranche's update line, ...)
    ** that is neither a data line nor a comment ends the section like a
    ** "!" header does. */
    if (*p != '!' && *p != '\0' && p[1] != ' ' && p[1] != '\t' && p[1] != '\0') {
        const int kind = cm_test_rectype(c);
        if (kind >= 0 && cmo_test_end_of_collat(c, kind)) return end_at_record();
        if (kind == RECTYPE_SCHEDULE && in_update_file(c) && deal_schedule_record(c)) return end_at_record();
    }
    switch (*p) {
    case '\0': return true;
    case '!': {
        const int kind = header_kind(c);
        if (kind == RECTYPE_STATE) {
            if (cur_) pars_state(c, cur_);
            return true;
        }
        if (kind == RECTYPE_CPR) {
            cpr_line();
            return true;
        }
        if (kind == RECTYPE_COLLAT_CONTEXSEN) {
            /* A context key guards the lines up to the next comment record;
            ** a skipped section leaves that record at hand. */
            int skip = 0;
            if (!cm_have_context_sens_key(c, &skip))
                cm_errdie(c, CM_ERRLEVEL_FATAL, nullptr, "Must have context sensitive keyword after COLLAT_CONTEXSEN", "",
                          "");
            if (skip && cm_skip_contexsen_section(c) == 0) {
                cmopars_cursor(c) = cmopars_ps(c)->cmo_pars_recbuf;
                return dispatch_line();
            }
            return true;
        }
        /* A deal schedule's state in an update file ends the pool lines
        ** like any other record of the deal; a pool's own schedule goes on. */
        if (kind == RECTYPE_SCHEDULE && in_update_file(c) && deal_schedule_record(c)) return end_at_record();
        if (!cmo_test_end_of_collat(c, kind)) return true;
        return end_at_record();
    }
    case 'B': case 'C': case 'D': case 'M': case 'R': case 'T': case 'U':
        pool_line(*p);
        return true;
    case 'W':
        if (p[1] == ' ' || p[1] == '\t') {
            pool_line('W');
            return true;
        }
        [[fallthrough]];
    case 'F': case 'G':
        pars_agency(c);
        return true;
    case 'S':
        cmo_pars_collat_line_to_pip(c, &cur_, 1, is_cdi_, 'S', nullptr, nullptr);
        /* The schedule's rows end at the next record of the section. */
        if (c->cmo_collat_rec_at_hand) {
            c->cmo_collat_rec_at_hand = 0;
            return dispatch_line();
        }
        return true;
    case 'P':
        if (limit_ > 0) {
            if (pars_maybe_word(c, "PROPERTY")) property_line();
            else if (pars_maybe_word(c, "PNOTE")) pars_pnote_info(c, cur_, is_cdi_);
            else cm_errdie(c, CM_ERRLEVEL_FATAL, nullptr, "PROPERTY or PNOTE expected", "", "");
        }
        return true;
    case '{': cm_errdie(c, CM_ERRLEVEL_FATAL, nullptr, "LOANRULE is broken since 3.0d", "", ""); return true;
    default: cm_errdie(c, CM_ERRLEVEL_FATAL, nullptr, "Bad collateral record", "", ""); return true;
    }
}

void Section::pool_line(int letter)
{
    CMO *c = c_;
    if (limit_ < 1) return;
    check_current();
    bool appended = false;
    if (is_cdi_) {
        cur_ = append_new();
    } else {
        POOL_INFO *next = cur_ ? cur_->pi_nextp : c->cmo_mpip;
        if (!next) {
            level_raise(c, CM_ERRLEVEL_SERIOUS, "REAL_COLLAT: CDU loan count > CDI loan count");
            next = append_new();
            appended = true;
        }
        cur_ = next;
        cm_roll_down_real_collat_info(c, cur_);
    }
    limit_--;
    /* A pool appended by an update has nothing to update: its line defines it. */
    const int defines = is_cdi_ || appended;
    cmo_pars_collat_line_to_pip(c, &cur_, 1, defines, letter, &tail_, &phase_);
    const bool cdi_then_cdu = cmopars_ps(c)->cmo_pars_state == CMO_PARS_CDI && c->cmo_real_collat && c->cmo_has_cdu;
    const bool counts = is_cdi_ || (c->cmo_real_collat && cmopars_ps(c)->cmo_pars_state == CMO_PARS_CDU);
    if (!cdi_then_cdu && counts && !cm_pip_is_paiddown(cur_)) c->cmo_nactive_pools++;
}

void Section::cpr_line()
{
    CMO *c = c_;
    if (!cur_) return;
    /* A deal read for some of its groups keeps no history of a pool
    ** outside them. */
    const bool keep_independent = c->cmo_alteroptp && c->cmo_alteroptp->alto_keep_independent_groups;
    if (c->cmo_has_indep_groups && c->cmo_dealpart_status == 1 && !keep_independent && cur_->pi_groupno != 0 &&
        !cm_group_in_partial_groups_list(c, cur_->pi_groupno, c->cmo_dealpart_vgroupnos, c->cmo_n_dealpart_groups)) {
        had_cpr_ = 1;
        return;
    }
    const bool ignore = c->cmo_alteroptp && (c->cmo_alteroptp->alto_ignore_descriptive_info & ALTO_IGNORE_CPR_HISTORY);
    if (!ignore) {
        pars_prephist(c, cur_->pi_prephist_cpr, 1);
        if (!pars_maybe_word(c, "MHP")) pars_exact_word(c, "PSA");
        pars_prephist(c, cur_->pi_prephist_psa, 0);
        if (pars_maybe_word(c, "STATE")) pars_state(c, cur_);
    }
    had_cpr_ = 1;
}

/* A PROPERTY line belongs to the loan at hand, or for a phase of a loan to
** the loan itself; the group of the line at hand (a phase gives the loan
** its group once the section is read) is marked as holding commercial
** properties. */
void Section::property_line()
{
    CMO *c = c_;
    if (c->cmo_alteroptp && (c->cmo_alteroptp->alto_ignore_descriptive_info & ALTO_IGNORE_DESCR_TEXTS)) return;
    POOL_INFO *pip = cur_;
    if (pip && pip->pi_servp && pip->pi_servp->cmpiserv_main_pip) pip = pip->pi_servp->cmpiserv_main_pip;
    if (cur_) {
        const int g = cur_->pi_groupno;
        GROUP *gp = g == 0 ? cm_setup_group(c, 0)
                    : c->cmo_vgroupp && g > 0 && g <= c->cmo_max_groupno ? c->cmo_vgroupp[g] : nullptr;
        if (!gp) gp = (GROUP *)cm_group_errdieno(c, g);
        if (gp) gp->group_collat_flags |= GROUP_HAS_PROPERTIES;
    }
    pars_commercial_property(c, pip);
}

void Section::finish()
{
    CMO *c = c_;
    check_current();
    if (!is_cdi_) {
        if (!cur_) level_raise(c, CM_ERRLEVEL_SERIOUS, "REAL_COLLAT: No loans found in CDU");
        else if (cur_->pi_nextp) level_raise(c, CM_ERRLEVEL_SERIOUS, "REAL_COLLAT: CDI loan count > CDU loan count");
        /* The pools now hold this update's lines: the next update ages
        ** them from here. */
        c->cmo_real_collat_cdu_date = c->cmo_pars_cdu_date;
    }
    /* While an update file is read, or when no update file gives the pools
    ** of the deal's latest month. */
    if (c->cmo_alteroptp && c->cmo_alteroptp->alto_ignore_paiddown_collat &&
        (cmopars_ps(c)->cmo_pars_state == CMO_PARS_CDU || !c->cmo_has_cdu))
        cm_remove_paiddown_collat(c);
    /* Repline pools, and the regular pools of a CLN or CDO deal whose
    ** override assets the host accepts, are offered to the host. */
    CMO *topp = c;
    while (topp->cmo_parent_cmop) topp = topp->cmo_parent_cmop;
    const QELMMISC_ALTERUSE *up = topp->cmo_alterusep;
    if (up && up->altu_override_asset_parse_fcn) {
        const int primary = c->cmo_asset_types ? c->cmo_asset_types[0] : -1;
        const bool accepted = up->altu_override_asset_accepted == 1 && (primary == 19 || primary == 20) &&
                              c->cmo_category == CMO_CATEGORY_WL;
        if (c->cmo_has_repline_ids || accepted) cm_convert_reremic_replines(c);
    }
    if (c->cmo_has_phase_loans) fold_phase_loans(c);
}

} // namespace

void cm_pars_collat(CMO *cmop, int is_cdi)
{
    Section s(cmop, is_cdi);
    s.run();
}

/* ---- Prepayment histories of the deal information records ---- */

namespace {

void read_history_dbl(CMO *cmop, double *hist, int n, int as_numbers)
{
    for (int i = 0; i < n; ++i) {
        cmopars_skip_space(cmop);
        if (pars_maybe_len(cmop, "NA")) hist[i] = PI_PREPHIST_NA;
        else hist[i] = as_numbers ? pars_dbl(cmop) : (double)pars_longint(cmop);
    }
}

} // namespace

void pars_prephist(CMO *cmop, double *values, int flag) { read_history_dbl(cmop, values, 6, flag); }

void pars_1moprephist(CMO *cmop, double *values, int flag) { read_history_dbl(cmop, values, 12, flag); }
