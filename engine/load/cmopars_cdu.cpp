/*
** Update files: the first line (VERSION, PARTIAL FOR ... GROUPS,
** PORTFOLIO), the AS OF line, the reading of a whole update file and the
** simulated update of a month after the deal's pay-down.
*/
#include <cstring>
#include <strings.h>
#include <string>

#include "engine/clock/cmocda.h"
#include "engine/clock/cmocdu_save.h"
#include "engine/clock/cmosettle.h"
#include "engine/clock/cmoshare.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/records/groups/cmogroup_defvar.h"
#include "engine/lang/cmodecl.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmoload.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmorectype.h"
#include "engine/load/cmowrmem.h"
#include "engine/records/cmobts.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/rules/cmotrigger.h"
#include "engine/runtime/qelm_types.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

constexpr int kMaxCdiGroups = 256;

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }
const char *fname_of(CMO *cmop)
{
    const char *f = cmop->cmo_pars_status.cmo_pars_fname;
    return f ? f : "";
}

void add_group(CMO *cmop, int16_t **groupsp, int *np, int groupno)
{
    for (int i = 0; i < *np; ++i)
        if ((*groupsp)[i] == groupno) return;
    if (*np % 4 == 0)
        *groupsp = (int16_t *)norvasys_realloc(*groupsp, *np * (int64_t)sizeof(int16_t), (*np + 4) * (int64_t)sizeof(int16_t),
                                               &cmop->cmo_sys, nullptr);
    (*groupsp)[(*np)++] = (int16_t)groupno;
}

} // namespace

void cmo_pars_cdu_1st_line(CMO *cmop, int16_t **groupsp, int *np)
{
    /* A line refused half-way gives back the group list read so far: the
    ** caller gets none. */
    struct RefusedList {
        CMO *cmop;
        int16_t **groupsp;
        int *np;
        bool read = false;
        ~RefusedList()
        {
            if (read || !*groupsp) return;
            norvasys_free(*groupsp, 0, &cmop->cmo_sys, nullptr);
            *groupsp = nullptr;
            *np = 0;
        }
    } refused{cmop, groupsp, np};
    pars_exact_char(cmop, '!');
    char *&cur = cmopars_cursor(cmop);
    while (*cur == ' ' || *cur == '\t') ++cur;
    while (*cur && *cur != ' ' && *cur != '\t' && *cur != '\n' && *cur != '\r') ++cur; /* the deal's name, not checked */
    if (pars_maybe_word(cmop, "VERSION")) cmop->cmo_cdu_version = (unsigned char)pars_longint(cmop);
    if (pars_maybe_word(cmop, "PARTIAL")) {
        pars_exact_word(cmop, "FOR");
        int listed = 0;
        for (;;) {
            if (!pars_data_remains(cmop))
                fatal(cmop, cmopars_fmt("List of groups for PARTIAL CDU should be closed by GROUPS keyword in: %s ",
                                        fname_of(cmop)));
            if (pars_maybe_word(cmop, "GROUPS")) break;
            const int g = cm_pars_group(cmop);
            if (g > kMaxCdiGroups)
                fatal(cmop, cmopars_fmt("# of groups for PARTIAL CDU exceeds allowed max QELM_MAX_CDI_GROUPS (%d): %s ",
                                        kMaxCdiGroups, fname_of(cmop)));
            add_group(cmop, groupsp, np, g);
            ++listed;
            pars_maybe_char(cmop, ',');
        }
        if (!listed)
            fatal(cmop, cmopars_fmt("List of groups for PARTIAL CDU should have at least one group: %s ", fname_of(cmop)));
    }
    if (pars_maybe_word(cmop, "PORTFOLIO")) cmop->cmo_cdu_portfolio_level = 1;
    refused.read = true;
}

void cm_pars_cdu_asof_line_info(CMO *cmop, int64_t *asofp, int64_t *collat_asofp, int64_t *determp)
{
    *asofp = *collat_asofp = *determp = 0;
    pars_maybe_word(cmop, "AS");
    pars_exact_word(cmop, "OF");
    *asofp = pars_date_chk_errlevel(cmop, 0);
    if (pars_maybe_char(cmop, '(')) {
        *collat_asofp = pars_date_chk_errlevel(cmop, 0);
        pars_exact_char(cmop, ')');
    }
    if (pars_maybe_word(cmop, "DETERMINATION")) *determp = pars_date_chk_errlevel(cmop, 0);
}

void cm_pars_cdu_asof_line(CMO *cmop, int latest)
{
    char *&copy = cmop->cmo_asof_line_copy;
    if (copy) norvasys_free(copy, (int64_t)strlen(copy) + 1, &cmop->cmo_sys, nullptr);
    const char *from = cmopars_cursor(cmop);
    while (*from == ' ' || *from == '\t') ++from;
    std::string line(from);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    copy = norvasys_cpymalloc(line.c_str(), &cmop->cmo_sys, nullptr);
    int64_t asof = 0, collat_asof = 0, determ = 0;
    cm_pars_cdu_asof_line_info(cmop, &asof, &collat_asof, &determ);
    if (asof / 100 % 10000 != cmop->cmo_pars_cdu_date / 100 % 10000)
        fatal(cmop, cmopars_fmt("For deal %.200s line %s CDU/CDA date conflicts with directory %s",
                                cmop->cmo_dealname ? cmop->cmo_dealname : "", copy, fname_of(cmop)));
    if (!latest) return;
    const int64_t computed = cm_cdu_date_to_coll_paydate(cmop, cmop->cmo_pars_cdu_date);
    cmop->cmo_collat_asof_paydate = computed;
    if (collat_asof) {
        cmop->cmo_collat_asof_date = collat_asof;
        cmop->cmo_collat_asof_paydate = collat_asof;
        /* The given date must lie in the collateral month of the update:
        ** from the computed pay date up to the next one. */
        int64_t d = computed;
        while (d < collat_asof) d = addmo_yyyymmdd(d, 1);
        while (d > collat_asof) d = addmo_yyyymmdd(d, -1);
        if (d != computed)
            fatal(cmop, cmopars_fmt("collat asof date (%ld) is inconsistent with CDU date (%ld) - should be in CDU (%ld)",
                                    (long)collat_asof, (long)cmop->cmo_pars_cdu_date,
                                    (long)cm_coll_paydate_to_cdu_date(cmop, d)));
    }
    if (determ && determ != computed)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("determination date in CDU (%ld) does not match CDI (%ld)", (long)determ,
                                          (long)computed)
                                  .c_str());
}


/* The update-dependent state reset before an update file, so that nothing
** the base file or another month reported passes for this month's: the
** control number, the tranches' reported values and distribution marks,
** the expenses' reported amounts and, where this file's state is kept, the
** hedge legs' reported shortfalls, the deal's MISCVARS amounts and the mark
** of a distribution table read. The group and define-variable resets come
** with the reported values they clear. */
void cm_cleanup_for_pars_cdu(CMO *cmop)
{
    if (cmop->cmo_pool_deal_type > 0 && cmop->cmo_skip_cdu_collat) return;
    cmop->cmo_cdu_ctrlno = 0;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        trp->t_dist_read = 0;
        /* A month without a distribution row has none: the row of the
        ** update read before (a later month) is not this month's. */
        memset(trp->t_dist, 0, sizeof trp->t_dist);
        /* The values of the update read last become the previous update's. */
        memcpy(trp->t_prev_reported, trp->t_reported, sizeof trp->t_prev_reported);
        cm_reset_t_reported(cmop, trp);
    }
    for (EXPENSE *expp = cmop->cmo_first_expp; expp; expp = expp->exp_next) {
        expp->exp_cur_unpaid_amt = 0.0;
        expp->exp_reported_paid_amt = 0.0;
    }
    if (cmop->cmo_simulating_paiddown != 1 && cmop->cmo_pars_cdu_date < cmop->cmo_state_cdu_date) return;
    /* The state of this file is kept: what it reports starts from nothing. */
    for (HEDGE *hp = cmop->cmo_first_hedgep; hp; hp = hp->hedge_next)
        for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) lp->hleg_shortfall_read = 0.0;
    /* The deal's six MISCVARS amounts (the TOTAL, INTEREST and PRINCIPAL
    ** accounts and the three further positional amounts) are the month's:
    ** a month whose file gives none has none, not those of the base file
    ** or of the month read before. The base file's copies stay. */
    for (double &a : cmop->cmo_misc_accounts) a = 0.0;
    cmop->cmo_misc_amt2 = cmop->cmo_misc_amt3 = cmop->cmo_misc_amt4 = 0.0;
    cmop->cmo_distribution_read = 0;
}

void cm_pars_cdu_prepare(CMO *cmop, int latest)
{
    cm_cleanup_for_pars_cdu(cmop);
    if (latest) cm_apply_block_origbal_reduced_to(cmop, cmop->cmo_pars_cdu_date, PBBR_APPLY_CURRENT | PBBR_APPLY_START);
    /* An IRR account with dated balances starts the month from its own. */
    for (IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next) {
        double bal = 0;
        if (irrp->irr_addl_bals && cm_get_irrbal_from_addl_bal_list(cmop, irrp, cmop->cmo_pars_cdu_date, &bal)) {
            irrp->irr_cur_balance = bal;
            irrp->irr_block.pb_balance = bal;
        }
    }
}

void cm_pars_cdu_restore(CMO *cmop)
{
    cmo_reset_definevar_flags(cmop, 4);
    cmop->cmo_cdu_asof_mark = 0;
}

namespace {

/* The expenses' MISCVAL values of the settlement (2) and latest (4) update
** months that the update file left unset, taken from their expressions at
** the month's pay date. */
void update_expense_miscvals(CMO *cmop)
{
    const int64_t date = cmop->cmo_pars_cdu_date;
    int flags = date == cmop->cmo_settle_cdu_date ? 2 : 0;
    if (date == cmop->cmo_latest_cdu_date) flags = date < cmop->cmo_settle_cdu_date ? 6 : flags + 4;
    if (!flags) return;
    const int64_t curdate = cmop->cmo_curdate;
    cmop->cmo_curdate = cm_cdu_date_to_deal_paydate(cmop, date);
    auto put_back = [&] { cmop->cmo_curdate = curdate; };
    cm_run_trapped(cmop, [&] { cm_update_expmiscvals(cmop, flags); }, put_back);
    put_back();
}

/* The graded checks of a read update file. */
void cdu_checks(CMO *cmop, int latest)
{
    const int level = cmopars_errlevel(cmop);
    if (level >= CM_ERRLEVEL_SERIOUS && cmop->cmo_cdu_variance == -9999999.0)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                              cmopars_fmt("CDU file %s incomplete ( no CDU variance line at the end)! ", fname_of(cmop)).c_str());
    if (level >= CM_ERRLEVEL_LIGHT && latest && cmop->cmo_category == CMO_CATEGORY_AGENCY && !cmop->cmo_at_issue &&
        !cmop->cmo_cdu_collars_read)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_LIGHT, cmopars_fmt("Collars missing in CDU (%s)", fname_of(cmop)).c_str());
    if (level >= CM_ERRLEVEL_MODERATE) cm_QA_miscvar_accounts(cmop, CM_ERRLEVEL_MODERATE);
}

} // namespace

namespace {

/* The groups of DEFINE OBSOLETE_GROUP_NAMES exist while an update file is
** read, so that its records may still name them; afterwards they go again
** and the group-naming state is the one before. */
struct ObsoleteGroups {
    CMO *cmop;
    int prev_mode = 0;
    unsigned char prev_active = 0;
    explicit ObsoleteGroups(CMO *c) : cmop(c)
    {
        prev_active = c->cmo_obsolete_groups_active;
        cm_setup_obsolete_groups(c, &prev_mode);
    }
    void remove()
    {
        cmop->cmo_group_creation_mode = (unsigned char)prev_mode;
        cmop->cmo_obsolete_groups_active = prev_active;
        if (!cmop->cmo_obsolete_group_names) return;
        for (char **p = cmop->cmo_obsolete_group_names; *p; p++) {
            const int g = get_group_int_choice(cmop, *p);
            if (g >= 0) cm_remove_group(cmop, g);
        }
    }
};

/* The update text the host hands over in memory becomes the reader's
** source; a deal given this way must give its collateral the same way. */
void start_update_from_memory(CMO *cmop, PARS_STATUS *ps, char **prevp)
{
    *prevp = ps->cmo_pars_fname;
    ps->cmo_pars_fname = cmop->cmo_cdu_fn;
    ps->cmo_pars_dealfp = nullptr;
    ps->cmo_pars_state = CMO_PARS_CDU;
    cm_wrmem_cdu_body(cmop);
    if (!cmop->cmo_instruct_collat_fcn)
        fatal(cmop, "If using INSTRUCT_TRBLKU_FCN  you are required to provide INSTRUCT_COLLAT_FCN ");
    ps->cmo_pars_source_kind = CMO_SRC_MEMORY;
    cm_initialize_rdrec_from_body(cmop);
    ps->cmo_pars_upcase = 1;
    ps->cmo_pars_lineno = 0;
}

/* The end of every update: the update state closed, and the accuracy mark
** of update collateral given at portfolio level. */
void end_update(CMO *cmop)
{
    cm_pars_cdu_restore(cmop);
    if (cmop->cmo_cdu_portfolio_level && cmop->cmo_has_child_backed_collat && cmop->cmo_pars_topdeal_only == 1)
        cm_set_not_at_trading_accuracy(cmop, "CDU collateral is at PORTFOLIO level of accuracy.");
}

/* The rest of an archive section once the dispatcher has stopped, at a
** CDU_END record or at the section's end: up to the next section's header,
** the further stretches of the month (CDU_START .. CDU_END) give the
** month's additional payments by their TRANCHE FACTOR records, with their
** conditional sections honoured. Outside a stretch only the header and the
** stretch marks count. The record at hand is looked at first: it may
** already be the next section's header, which the walk positions on. */
void scan_archive_section(CMO *cmop)
{
    char hdr[64];
    cmo_build_cda_header(cmop, hdr, sizeof hdr, 0);
    const size_t hdr_len = strlen(hdr);
    bool active = false;
    bool at_hand = true;
    for (;;) {
        if (!at_hand && cm_rdrec_v3(cmop, 1, 3, nullptr) != 0) return;
        at_hand = false;
        for (;;) {
            const char *text = cmopars_skip_space(cmop);
            if (!*text) break; /* nothing left of the record */
            if (strncasecmp(text, hdr, hdr_len) == 0) return;
            const int kind = cm_rectype_resolve(cmop);
            if (kind == RECTYPE_CDU_START) {
                active = true;
            } else if (kind == RECTYPE_CDU_END) {
                active = false;
            } else if (active && kind == RECTYPE_TRANCHE && pars_maybe_word(cmop, "FACTOR")) {
                /* The list ends at the record after it (at hand), or at the
                ** end of the input (an empty record). */
                pars_tranche_cusips_etc(cmop, 3);
                at_hand = true;
            } else if (active && (kind == RECTYPE_KEY_READ || (kind == RECTYPE_KEY_SKIP && cm_skip_contexsen_section(cmop) == 0))) {
                continue; /* the rest of the record, read again */
            }
            break;
        }
    }
}

} // namespace

/* Reads the update of the month: the update file the deal has open
** (cmo_cdu_file), the update text the host hands over in memory, or the
** section of the update-file archive the walk positioned the reader on;
** each with its first line, its AS OF line and its records, then the base
** file's supplements of the month, the graded checks and the values that
** follow from the update. A deal built from agency pool data reads the
** month's pool data instead. */
void cm_pars_cdu(CMO *cmop, int latest)
{
    cm_pars_cdu_prepare(cmop, latest);
    if (cmop->cmo_pool_deal_type > 0) {
        cm_pars_mbspool(cmop, 1);
        end_update(cmop);
        return;
    }
    ObsoleteGroups obsolete(cmop);
    PARS_STATUS *ps = cmopars_ps(cmop);
    /* An archive section positioned by the walk (its line count negated) is
    ** read from where the reader stands up to the next section's header;
    ** the reader keeps counting lines from there. */
    const bool section = ps->cmo_pars_lineno < 0;
    const bool from_memory = !section && cmop->cmo_instruct_trblk_updt_fcn;
    if (!from_memory && !cmop->cmo_cdu_file) fatal(cmop, "cm_pars_cdu: no update file is open");
    struct SectionMark {
        CMO *c;
        bool on;
        ~SectionMark() { if (on) c->cmo_archive_start_flag = 0; }
    } mark{cmop, section};
    if (latest) {
        cmop->cmo_collat_deal_age = cm_collat_deal_age(cmop);
        cmop->cmo_collat_asof_date = 0;
    }
    char *prev = nullptr;
    if (section) {
        prev = ps->cmo_pars_fname;
        ps->cmo_pars_lineno = -ps->cmo_pars_lineno;
        cmop->cmo_archive_start_flag = 1;
    } else if (from_memory) {
        start_update_from_memory(cmop, ps, &prev);
    } else {
        cmo_pars_file_start(cmop, cmop->cmo_cdu_fn, cmop->cmo_cdu_file, CMO_PARS_CDU, &prev);
    }
    if (cm_rdrec_v3(cmop, 1, 3, nullptr) != 0) fatal(cmop, cmopars_fmt("Update file %s is empty", fname_of(cmop)));
    int16_t *groups = nullptr;
    int ngroups = 0;
    cmo_pars_cdu_1st_line(cmop, &groups, &ngroups);
    if (groups) norvasys_free(groups, 0, &cmop->cmo_sys, nullptr);
    if (ngroups) {
        /* A partial file covers some groups only; it must come from the
        ** "partial" directory, where the update-file search looks for one. */
        ++cmop->cmo_n_partial_cdu_read;
        if (latest) cmop->cmo_latest_cdu_partial = 1;
        if (!cmop->cmo_cdu_in_partial_dir)
            fatal(cmop, cmopars_fmt("Partial CDU is not under \"partial\" directory: %s ", fname_of(cmop)));
    }
    cmop->cmo_cdu_collars_read = 0;
    /* A file that ends after its first line has no records and no variance
    ** line: the graded check below reports it. */
    if (cm_rdrec_v3(cmop, 1, 3, nullptr) == 0) {
        if (cmop->cmo_cdu_version <= 8) {
            /* A comment in its place is passed over: the dispatcher reads
            ** on from the next record. */
            if (!pars_maybe_char(cmop, '!')) cm_pars_cdu_asof_line(cmop, latest);
        } else {
            char *&copy = cmop->cmo_asof_line_copy;
            if (copy) norvasys_free(copy, (int64_t)strlen(copy) + 1, &cmop->cmo_sys, nullptr), copy = nullptr;
            cmop->cmo_cdu_asof_mark = 1;
        }
        cmop->cmo_cdu_block_count = 1;
        cmop->cmo_cdu_at_issue = cmop->cmo_pars_cdu_date == cmop->cmo_issue_cdu_date;
        cm_pars_cdiu_events(cmop, 1, 1);
        if (section) scan_archive_section(cmop);
    } else {
        cmop->cmo_cdu_block_count = 1;
        cmop->cmo_cdu_at_issue = cmop->cmo_pars_cdu_date == cmop->cmo_issue_cdu_date;
    }
    obsolete.remove();
    cm_replay_cdu_sup_infos(cmop);
    cdu_checks(cmop, latest);
    update_expense_miscvals(cmop);
    end_update(cmop);
    if (section) return; /* the reader stays on the archive for the month before */
    ps->cmo_pars_fname = prev;
    ps->cmo_pars_dealfp = nullptr; /* the file stays the deal's (cmo_cdu_file) */
}

namespace {

/* The real update file of the last month before the pay-down, read into
** save area 2 with the state before it kept in area 1. */
void read_last_real_cdu(CMO *cmop, int64_t real_date)
{
    cmop->cmo_pars_cdu_date = real_date;
    cm_apply_block_origbal_reduced_to(cmop, real_date, PBBR_APPLY_CURRENT);
    char *name = cm_get_pars_cdu_fn2(cmop, conv_yyyymmdd_to_yymm(real_date), 0, 0);
    if (!name) fatal(cmop, cmopars_fmt("CM_SIMULATE_PAIDDOWN: Error buidling path to CDU at %ld", (long)real_date));
    NORVAFILE *fp = nullptr;
    cm_run_trapped(cmop, [&] { fp = cmo_norvafile_fopen(cmop, name, "rb"); },
                   [&] { norvasys_free(name, 0, &cmop->cmo_sys, nullptr); });
    if (!fp) {
        const std::string msg =
            cmopars_fmt("CM_SIMULATE_PAIDDOWN: File %s exists but can't be opened. Check file protection.", name);
        norvasys_free(name, 0, &cmop->cmo_sys, nullptr);
        fatal(cmop, msg);
    }
    /* The simulation reads the file in place of the month's own, which it
    ** gives back afterwards. */
    NORVAFILE *own_fp = cmop->cmo_cdu_file;
    char *own_fn = cmop->cmo_cdu_fn;
    const unsigned char own_in_partial = cmop->cmo_cdu_in_partial_dir;
    cmop->cmo_cdu_file = fp;
    cmop->cmo_cdu_fn = name;
    cmop->cmo_cdu_in_partial_dir = 0; /* the month's full file */
    auto give_back = [&] {
        if (cmopars_ps(cmop)->cmo_pars_dealfp == cmop->cmo_cdu_file) cmopars_ps(cmop)->cmo_pars_dealfp = nullptr;
        cmo_norvafile_free(cmop, &cmop->cmo_cdu_file);
        norvasys_free(cmop->cmo_cdu_fn, 0, &cmop->cmo_sys, nullptr);
        cmop->cmo_cdu_file = own_fp;
        cmop->cmo_cdu_fn = own_fn;
        cmop->cmo_cdu_in_partial_dir = own_in_partial;
    };
    cm_run_trapped(cmop, [&] {
        cm_save_restore_cdu_info(cmop, 1, 1);
        cm_pars_cdu(cmop, 0);
    }, give_back);
    give_back();
    cmop->cmo_cdu_save2_date = real_date;
    cm_save_restore_cdu_info(cmop, 1, 2);
    cmop->cmo_pars_cdu_date = cmop->cmo_latest_cdu_date;
    cm_apply_block_origbal_reduced_to(cmop, cmop->cmo_latest_cdu_date, PBBR_APPLY_CURRENT);
}

/* The update state of a paid-down month: nothing outstanding, nothing
** paid, nothing reported. */
void clear_paiddown_state(CMO *cmop)
{
    cmop->cmo_cdu_variance = 0.0;
    cmop->cmo_cdu_block_count = 0;
    cmop->cmo_cdu_ctrlno = 0;
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next) {
        cm_reset_t_reported(cmop, t);
        t->t_py_basis_prev = t->t_py_basis_amt;
        t->t_dist_read = 0;
        t->t_factor = t->t_balance = t->t_bal = 0.0;
        t->t_cdu_factor = t->t_cdu_value = t->t_cdu_amount = 0.0;
        t->t_py_basis_amt = t->t_reported_paid_amt = 0.0;
    }
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        b->pb_cdu_factor = b->pb_factor = 0.0;
        b->pb_balance = b->pb_settle_factor = b->pb_cur_coupon = b->pb_accum_int_on_balred = 0.0;
        b->pb_cdu_accum_int_on_balred = 0.0;
    }
    for (int i = 0; i < cmop->cmo_ncredits; ++i)
        if (CREDIT_ENHANCEMENT *cr = cmop->cmo_vcredp ? cmop->cmo_vcredp[i] : nullptr) cr->cred_starting_bal_cur = 0.0;
    for (int g = 0; g <= cmop->cmo_max_groupno; ++g) {
        GROUP *gp = cm_groupp(cmop, g);
        if (!gp) continue;
        gp->group_curbal = gp->group_collat_bal = gp->group_excessint_val = 0.0;
        for (double &a : gp->group_misc_accounts) a = 0.0;
    }
    cm_reset_triggers_for_update(cmop);
    if (cmop->cmo_skip_cdu_collat) return;
    cmop->cmo_npools_active = cmop->cmo_npools_active_prev = 0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        /* A loan's actual factor is the month's own balance figure: the
        ** paid-down month has none left. Its other attributes describe the
        ** loan and stay. */
        if (LOANATTR *la = pip->pi_loanattrp)
            if (la->loanattr_actfactor != 8888888.0 /* not set */) la->loanattr_actfactor = 0.0;
        pip->pi_factors[0] = 0.0;
        pip->pi_curbal = pip->pi_curpmt = 0.0;
    }
    if (cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_ignore_paiddown_collat) cm_remove_paiddown_collat(cmop);
}

} // namespace

/* The update file of a month after the deal's pay-down: the state of its
** last real update file with every balance, factor and amount of the
** month at 0. */
void cm_simulate_paiddown_cdu(CMO *cmop)
{
    if (cmop->cmo_simulating_paiddown == 1) return;
    cmop->cmo_simulating_paiddown = 1;
    const int64_t real_date = cmop->cmo_paid_down_real_cdu_date;
    bool prepared = false;
    if (cmop->cmo_pool_deal_type > 0) {
        cm_pars_mbspool(cmop, 1);
    } else if (real_date <= 0) {
        cm_pars_cdu_prepare(cmop, 1);
        prepared = true;
    } else {
        if (!cmop->cmo_cdu_save2_date) read_last_real_cdu(cmop, real_date);
        cm_save_restore_cdu_info(cmop, 0, 1);
        cm_restore_cdu_shortfalls_and_history(cmop, 2);
    }
    cmop->cmo_cdu_variance_mode = 2;
    PARS_STATUS *ps = cmopars_ps(cmop);
    ps->cmo_pars_state = CMO_PARS_CDU;
    if (ps->cmo_pars_lineno < 0) {
        ps->cmo_pars_lineno = -ps->cmo_pars_lineno;
        cm_rdrec_v3(cmop, 1, 3, nullptr);
    }
    clear_paiddown_state(cmop);
    cmop->cmo_simulating_paiddown = 2;
    if (prepared) cm_pars_cdu_restore(cmop);
}

namespace {

enum { RT_PORTFOLIO_STRING_CODE = 59 };

void scan_info_only(CMO *cmop, void *argp)
{
    int *answerp = (int *)argp;
    *answerp = 0;
    while (cm_rdrec_v3(cmop, 1, 0, nullptr) == 0) {
        int code;
        do code = cm_rectype_resolve(cmop);
        while ((code == -3 || code == -4) && pars_data_remains(cmop));
        if (code != RT_PORTFOLIO_STRING_CODE) continue;
        const char *rest = cmopars_cursor(cmop);
        if (strstr(rest, "NOT_INFO_ONLY")) return;
        if (strstr(rest, "INFO_ONLY")) {
            *answerp = 1;
            return;
        }
    }
}

} // namespace

int cm_is_info_only_cdu(CMO *cmop, char *path)
{
    int answer = 0;
    cm_with_cdu_file_read(cmop, path, "CM_IS_INFO_ONLY_CDU: File %s exists but can't be opened. Check file protection.",
                          scan_info_only, &answer);
    return answer;
}
