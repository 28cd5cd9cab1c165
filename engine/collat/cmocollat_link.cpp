/*
** Linking a collateral pool with the parsed child deal whose tranche backs
** it: the checks that the tranche can back the pool, the pool's face,
** factor and terms taken from the tranche, and the tranches a child keeps;
** a tranche's record at a known period from its update-file history
** (cm_known_tr_record), which the run's replay of known periods stores.
*/
#include "engine/collat/cmocollat_link.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/records/cmobts.h"
#include "engine/runtime/cmodskio_rec.h"
#include "engine/records/tranches/cmotranche_acct.h"
#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/collat/cmocollat_proj_hooks.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodealref_svc.h"
#include "engine/load/cmodomain.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/qelm_types.h"
#include "sys/compdate.h"

namespace {

/* A class's SHORTFALL_PAYBACK slot of PRINCIPAL_LOSS and its AS_INTEREST value. */
constexpr int SHORTFALL_PRINCIPAL_LOSS = 2;
constexpr int PAYBACK_KIND_AS_INTEREST = 4;

CMO *top_of(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

int errlevel_of(CMO *cmop) { return cmopars_errlevel(cmop); }

void raise_fmt(CMO *cmop, int level, const char *text) { cm_errdie(cmop, level, nullptr, text, "", ""); }

/* The child heads a domain of its own (it keeps its own waterfall). */
void own_domain(CMO *childp)
{
    childp->cmo_domain_cmop = childp;
    childp->cmo_domain_groupno = 0;
}

/* The tranche's current factor: its update-file factor when one was read,
** else its balance over its original balance (1 while nothing is paid). */
double tranche_factor(const TRANCHE *trp)
{
    if (trp->t_cdu_factor > 0.0) return trp->t_cdu_factor;
    if (trp->t_origbal > 0.0) return trp->t_bal > 0.0 ? trp->t_bal / trp->t_origbal : 1.0;
    return 0.0;
}

/* The last message of the pass-through tests that stands; "" none. Each
** test writes over the previous one; the pool tests stop at the first
** pool that decides. */
void pass_thru_message(CMO *parentp, POOL_INFO *pip, CMO *childp, TRANCHE *trp, char *msg, size_t n)
{
    msg[0] = 0;
    const char *child = childp->cmo_dealname;
    if (trp->t_nblocks > 1) snprintf(msg, n, "Tranche with multiple blocks can't be PASS_THRU in deal: %s", child);
    BLOCK *blkp = cmo_child_trname_to_first_blkp(parentp, childp, trp->t_name, 0);
    if (blkp && blkp->pb_is_floater) snprintf(msg, n, "Floating tranche can't be PASS_THRU in deal: %s", child);
    const BLOCK_REF *first = trp->t_block_list;
    if (first && first->trblk_prin_share == 0.0 && first->trblk_int_share != 1.0)
        snprintf(msg, n, "Unable to handle < 100%% IO tranche as a PASS_THRU in deal: %s", child);
    if (childp->cmo_has_export)
        snprintf(msg, n, "Deal with \"define EXPORT\" can't have a PASS_THRU tranche: %s", child);
    for (POOL_INFO *cp = childp->cmo_mpip; cp; cp = cp->pi_nextp) {
        if (cp->pi_armp) {
            snprintf(msg, n, "Collateral has ARM pool - can't have PASS_THRU tranches: %s", child);
            break;
        }
        if (cp->pi_factors[0] > 50.0) {
            snprintf(msg, n, "Collateral factor too high for deal: %s", parentp->cmo_dealname);
            break;
        }
        if (cp->pi_servp && pip->pi_servp && !pip->pi_servp->cmpiserv_ref_pip) {
            snprintf(msg, n, "Collateral has PISERVE - can't have PASS_THRU tranches: %s", child);
            break;
        }
    }
}

/* The child's first link to a pool of its own parent. */
int link_first_parent_pool(CMO *parentp, POOL_INFO *pip, CMO *childp)
{
    if (childp->cmo_up_pip || childp->cmo_parent_cmop != parentp) return 0;
    childp->cmo_up_pip = pip;
    if (childp->cmo_assoc_qelmp) childp->cmo_assoc_qelmp->qelm_parent_pip = pip;
    if ((parentp->cmo_deal_kind == 2 || parentp->cmo_deal_kind == 3) && childp->cmo_asof_date > 0)
        cm_fix_tax_collat(parentp, childp, pip);
    cm_collat_proj_setup_collat_cf(childp, 1);
    if (parentp->cmo_credit_support_basis == 16 && parentp->cmo_has_child_backed_collat) {
        cm_build_v_picmop(parentp);
        for (int i = 0; i < parentp->cmo_n_picmop && parentp->v_picmop[i] != pip; ++i) {
            POOL_INFO *q = parentp->v_picmop[i];
            if (cm_pip_has_real_child(q) && q->pi_cmop != childp && !strcmp(q->pi_cmop->cmo_dealname, childp->cmo_dealname)) {
                childp->cmo_dup_instance = 1;
                break;
            }
        }
    }
    return 1;
}

/* Steps 6: the level-1 checks of a link. */
void check_link(CMO *parentp, POOL_INFO *pip, CMO *childp, TRANCHE *trp)
{
    if (errlevel_of(parentp) < CM_ERRLEVEL_SERIOUS) return;
    char buf[1024];
    const QELMMISC_ALTEROPT *alto = top_of(parentp)->cmo_alteroptp;
    if (childp->cmo_deal_has_independent_groups && !(alto && alto->alto_keep_independent_groups) &&
        !parentp->cmo_deal_has_independent_groups && !parentp->cmo_independent_child_group) {
        snprintf(buf, sizeof buf,
                 "Deal %.200s without independent groups backed by deal %.200s with independent groups.  Please put: "
                 "CHILD_HAS_INDEPENDENT_GROUP keyword into %s.CDI file. ",
                 parentp->cmo_dealname, childp->cmo_dealname, parentp->cmo_dealname);
        raise_fmt(parentp, CM_ERRLEVEL_SERIOUS, buf);
    }
    /* A line the parent's update file labels paid down ("CFMAX 0.") while
    ** the child still pays on the tranche, unless the host keeps the pools'
    ** data and answers for it. */
    const QELMMISC_ALTERCOLLAT *altc = parentp->cmo_altercollatp;
    if (pip->pi_gtpm_init_coup == PI_CFMAX0_MARK && !cm_tranche_paid_down(childp, trp, 1) &&
        !(altc && altc->altc_pool_userdata_fcn)) {
        snprintf(buf, sizeof buf,
                 "For deal %.200s collateral re-remic line %s,%s labeled as \"CFMAX 0.\" in %04d CDU,  but for the "
                 "underlying deal %.200s tranche %s is not paid down in %04d CDU",
                 parentp->cmo_dealname, cm_longname(pip->pi_pnum), cm_longname(trp->t_name),
                 (int)(parentp->cmo_curdate / 100 % 10000), childp->cmo_dealname, cm_longname(trp->t_name),
                 (int)(childp->cmo_curdate / 100 % 10000));
        raise_fmt(parentp, CM_ERRLEVEL_SERIOUS, buf);
    }
    const bool expense = trp->t_kind == TRANCHE_KIND_EXPENSE || trp->t_expensep;
    if (trp->t_credit || expense) {
        snprintf(buf, sizeof buf, "Deal %.200s could not be backed by %s tranche ( deal %.200s tranche %s ",
                 parentp->cmo_dealname, expense ? "EXPENSE" : "CREDIT", childp->cmo_dealname, trp->t_name);
        raise_fmt(parentp, CM_ERRLEVEL_SERIOUS, buf);
    }
}

/* Whether the tranche passes its collateral through. */
void decide_pass_thru(CMO *parentp, POOL_INFO *pip, CMO *childp, TRANCHE *trp)
{
    const QELMMISC_ALTEROPT *alto = top_of(parentp)->cmo_alteroptp;
    const int keep = alto ? alto->alto_keep_underlying_pass_thru : 0;
    const bool mega = cm_is_mega_deal(childp);
    if ((keep == 1 && !mega) || keep == 2 || cm_has_collat_definevars(parentp)) trp->t_pass_thru = 0;
    if (!trp->t_pass_thru) {
        own_domain(childp);
        return;
    }
    top_of(parentp)->cmo_tree_has_pass_thru = 1;
    if (mega || errlevel_of(parentp) < CM_ERRLEVEL_SERIOUS) return;
    char msg[512];
    pass_thru_message(parentp, pip, childp, trp, msg, sizeof msg);
    if (strlen(msg) >= 2) raise_fmt(parentp, CM_ERRLEVEL_SERIOUS, msg);
}

/* A negative face takes the tranche's original balance (for a
** tranche with balance reductions, the one in force at the child's issue
** month); another face may exceed the tranche's issued face, or the larger
** reduced balance, by 10.0 at most. */
void check_face(CMO *parentp, POOL_INFO *pip, CMO *childp, TRANCHE *trp)
{
    const double dated = trp->t_has_pbbr ? cm_get_tr_orig_bal(childp, trp, 1, childp->cmo_issue_cdu_date,
                                                              childp->cmo_issue_cdu_date, nullptr)
                                         : trp->t_origbal;
    if (pip->pi_origbal < 0.0) {
        pip->pi_origbal = dated;
        return;
    }
    if (pip->pi_gtpm_param3 == 1.234567e-14) return; /* NO_CHECK */
    const double allowed = std::max(trp->t_origbal, dated);
    if (pip->pi_origbal > allowed + 10.0) {
        char buf[1024];
        snprintf(buf, sizeof buf,
                 "Attempt to use face of tranche backing CMO(%.2f) greater than its orig bal(%.2f) for %s,%s. If needed "
                 "add NO_CHECK (after FULL for mega/giant)",
                 pip->pi_origbal, allowed, childp->cmo_dealname, trp->t_name);
        raise_fmt(parentp, CM_ERRLEVEL_FATAL, buf);
    }
}

bool tranche_is_io(const TRANCHE *trp) { return trp->t_notional_type == TRANCHE_NOTIONAL_ALL || trp->t_xrs_kind == -2; }

/* The pool's shares of principal and interest. */
void set_shares(CMO *childp, POOL_INFO *pip, TRANCHE *trp)
{
    if (tranche_is_io(trp) || trp->t_kind == 2) pip->pi_pct_princ = 0.0;
    bool any_rate = false;
    for (const BLOCK_REF *e = trp->t_block_list; e && !any_rate; e = e->trblk_next) {
        BLOCK *b = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(childp, e->trblk_blockno);
        any_rate = b && (b->pb_coupon != 0.0 || b->pb_is_floater);
    }
    if (trp->t_block_list && !any_rate) pip->pi_pct_int = 0.0;
}

} // namespace

namespace {

/* A tranche's history record idx, or NULL when the deal read no update
** files into its tranches' histories or the index lies outside them. */
const double *hist_record(const CMO *cmop, const TRANCHE *trp, int idx)
{
    if (!cmop->cmo_has_cdu || !trp->t_hist_pmts || idx < 0 || idx >= trp->t_n_hist_pmts) return nullptr;
    return trp->t_hist_pmts + (int64_t)idx * DSKIOT_NFIELDS;
}

bool collat_kind(int kind) { return kind == TRANCHE_KIND_COLLAT || kind == TRANCHE_KIND_XRS_COLLAT || kind > 99; }

/* A known period before the first recorded month: the record rebuilt from
** the first recorded one, S, holding balances only. S carries the month's
** beginning balances: field 36 (beginning balance) and 15 (beginning
** notional) of a bond, 14 (beginning balance) of a collateral tranche; a
** credit's 14 and 11 are its balance and initial balance; an expense's and
** an IRR account's tranche records only its balance, 3. */
void rebuild_known_record(CMO *cmop, const TRANCHE *trp, double *r, const double *S, bool at_update)
{
    for (int f = 0; f < DSKIOT_NFIELDS; f++) r[f] = 0;
    if (trp->t_kind == TRANCHE_KIND_SYMVAR) {
        r[2] = S[36];
    } else if (trp->t_expensep || trp->t_irr) {
        r[3] = at_update ? trp->t_latest_bal : S[3];
        r[11] = r[3];
    } else {
        r[3] = r[11] = S[36];
        if (at_update) r[15] = S[36];
    }
    if (trp->t_credit) {
        r[3] = r[14] = S[14];
        r[11] = S[11], r[17] = S[17], r[6] = S[6];
    }
    r[91] = S[91];
    if (trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO) return;
    r[11] = S[15];
    if (at_update) {
        /* At the update period the notional balance is what the blocks
        ** settle with, when every block settles then (or the tranche is
        ** neither an ordinary one nor a component). */
        double sum = 0;
        bool all_settle = true;
        for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            const BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
            if (!bp) continue;
            if (bp->pb_entitled_per != cmop->cmo_curper) all_settle = false;
            if (trp->t_py_basis_kind == 2 && !bp->pb_notional_kind) continue;
            sum += bp->pb_settle_bal * ep->trblk_prin_share;
        }
        if ((trp->t_kind != TRANCHE_KIND_ORDINARY && trp->t_kind != 2) || all_settle) {
            r[11] = sum;
            if (trp->t_py_basis == PY_BASIS_NOTIONAL_BAL) r[3] = sum;
        }
    }
    if (collat_kind(trp->t_kind)) r[3] = r[11] = r[52] = S[14];
}

} // namespace

int cm_known_tr_record(CMO *cmop, const TRANCHE *trp, int idx, int at_update, double *r)
{
    const double *rec = hist_record(cmop, trp, idx);
    const double *first = hist_record(cmop, trp, std::max(0, (int)cmop->cmo_hist_first_stored));
    if (first && idx < std::max(0, (int)cmop->cmo_hist_first_stored)) {
        rebuild_known_record(cmop, trp, r, first, at_update != 0);
        return 1;
    }
    if (rec && first) {
        memcpy(r, rec, sizeof(double) * DSKIOT_NFIELDS);
        return 2;
    }
    for (int f = 0; f < DSKIOT_NFIELDS; f++) r[f] = 0;
    r[3] = r[11] = trp->t_balance;
    return 0;
}

/* Field f of the tranche's period record at a period of the child. Once
** the child's result store is set up the record is read from there. A
** child linked while its parent is read has none yet: the record of the
** period is then the one the child's run writes into its store for that
** known period (cm_known_tr_record, which the run's replay of known
** periods builds its records with). */
double cm_child_tranche_field_at(CMO *parentp, CMO *childp, const TRANCHE *trp, int period, int field)
{
    if (childp->cmo_v_scen_dskiop) return cm_get_child_dskiofld_amt(childp, trp->t_trancheno, period, field, 0);
    if (field < 0 || field >= DSKIOT_NFIELDS)
        raise_fmt(parentp, CM_ERRLEVEL_FATAL,
                  cmopars_fmt("CM_CHILD_TRANCHE_FIELD_AT: internal error: field %d outside the tranche record", field)
                      .c_str());
    /* The history index of a period: the history base period stands at
    ** index max(0, history periods), the periods after it follow. */
    const int idx = std::max(0, (int)childp->cmo_n_hist_pers) - childp->cmo_hist_base_curper + period;
    double r[DSKIOT_NFIELDS];
    cm_known_tr_record(childp, trp, idx, period == childp->cmo_curper, r);
    return r[field];
}

namespace {

/* The tranche's balance at a period of the child: field 3 of its period
** record. */
double tranche_bal_at(CMO *parentp, CMO *childp, const TRANCHE *trp, int period)
{
    return cm_child_tranche_field_at(parentp, childp, trp, period, 3);
}

/* The factor and balance of a pool backed by an ordinary child. */
void set_balance_from_tranche(CMO *parentp, POOL_INFO *pip, CMO *childp, TRANCHE *trp)
{
    const bool io_or_po = tranche_is_io(trp) || trp->t_kind == 2;
    if (trp->t_origbal != 0.0 || io_or_po) {
        pip->pi_factors[0] = tranche_factor(trp);
        const int offset = std::min(cm_required_child_settleper(parentp, childp) - childp->cmo_settle_curper,
                                    std::max(0, childp->cmo_settle_to_upd_nper));
        /* The offset counts the child's periods from its settlement period;
        ** its period records are numbered as its periods are. */
        const int at = childp->cmo_settle_curper + offset;
        if (offset > 0 && trp->t_origbal >= 0.0005) {
            pip->pi_factors[0] = tranche_bal_at(parentp, childp, trp, at) / trp->t_origbal;
            pip->pi_curbal = pip->pi_origbal * pip->pi_factors[0];
            cm_set_pi_pik_start_bal(parentp, pip, childp, trp, at);
            return;
        }
        if (offset < 1) pip->pi_curbal = pip->pi_origbal * pip->pi_factors[0];
        if (offset == 0) cm_set_pi_pik_start_bal(parentp, pip, childp, trp, at);
    } else {
        pip->pi_curbal = pip->pi_factors[0] = 0.0; /* the tranche's zero-face value */
        if (pip->pi_origbal == 1e-20) pip->pi_origbal = 0.0;
    }
}

/* The tranche's share amount, scaled to the pool's part of the
** tranche unless it passes through; written into every pool of the child
** on its first link, else only where it is larger. */
void set_share_amount(POOL_INFO *pip, CMO *childp, const TRANCHE *trp, bool first_link)
{
    double amt = 0.0;
    if (trp->t_origbal >= 0.0005) amt = trp->t_pass_thru ? trp->t_share_amt : trp->t_share_amt * pip->pi_origbal / trp->t_origbal;
    for (POOL_INFO *cp = childp->cmo_mpip; cp; cp = cp->pi_nextp)
        if (first_link || amt > cp->pi_share_amt) cp->pi_share_amt = amt;
}

/* The pool's servicing record, made when missing (the maker answers NULL
** for a pool that has one), without its bit 128. */
CMO_PISERV_INFO *serv_of(CMO *cmop, POOL_INFO *pip)
{
    CMO_PISERV_INFO *sp = pip->pi_servp ? pip->pi_servp : cm_malloc_piservp(cmop, pip);
    sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
    return sp;
}

void raise_run_level(CMO *childp, int i) { childp->cmo_run_levels[i] = std::max<unsigned char>(childp->cmo_run_levels[i], 2); }

/* The pool's servicing flags from what the tranche pays. A child's
** class-tree support marks the pool only through a sub-record of kind 4 on
** the tranche's first block; blocks carry no sub-record of that kind, so a
** child that computes support (every whole-loan deal once its credit model
** is built) links as any other. Blocks keep no override records either:
** no reader of a deal gives a block one, so a child marked as having them
** is the engine's own fault. */
void set_servicing_flags(CMO *parentp, POOL_INFO *pip, CMO *childp, TRANCHE *trp)
{
    if (childp->cmo_has_block_ovrds)
        raise_fmt(parentp, CM_ERRLEVEL_FATAL,
                  "cm_link_pip_with_pi__cmop: internal error: a child marked as having block override records, which "
                  "no block keeps");
    /* A tranche that does not write its losses down keeps them as
    ** unrealised writedowns: the pool it backs keeps them too (servicing
    ** bit 0x200, read from the tranche's fields 87 and 88), so the child
    ** keeps those results for it. */
    if (trp->t_no_writedown) {
        serv_of(parentp, pip)->cmpiserv_flags |= PISERV_TERMS_GIVEN | PISERV_WRITEDOWN;
        parentp->cmo_child_collat_flags |= 64;
        raise_run_level(childp, 0);
        raise_run_level(childp, 1);
    }
    if (parentp->cmo_credit_support_basis) raise_run_level(childp, 4);
    if (childp->cmo_ncredits > 0 && cm_t_princshort_payback_as_int(childp, trp)) {
        CMO_PISERV_INFO *sp = serv_of(parentp, pip);
        sp->cmpiserv_flags |= 4;
        sp->cmpiserv_flags2 |= PISERV2_SERVICING_MARKER;
    }
}

/* The child's collateral markers that the cash-flow and statistics
** passes read: losses modelled below (the parent and the top deal), assets
** paying in kind and arrearages. */
void carry_child_collat_markers(CMO *parentp, CMO *childp)
{
    if (childp->cmo_has_loss_model || childp->cmo_child_models_loss)
        parentp->cmo_child_models_loss = top_of(parentp)->cmo_child_models_loss = 1;
    if (childp->cmo_has_pik && !parentp->cmo_has_pik) {
        parentp->cmo_has_pik = 1;
        cm_setup_existing_groups(parentp);
    }
    if (childp->cmo_has_arrearage) parentp->cmo_has_arrearage = 1;
}

/* A child paying after the parent's current date and not after
** its determination date. */
void child_pays_in_determ_window(CMO *parentp, CMO *childp)
{
    const int64_t cur = parentp->cmo_curdate;
    const int64_t determ = cm_coll_paydate_to_determdate(parentp, cur);
    if (determ <= cur) return;
    const int64_t child_pay = cur / 100 * 100 + cm_clock_curper_to_paydate(childp, 1) % 100;
    if (child_pay > cur && child_pay <= determ) parentp->cmo_child_pays_before_determ = 1;
}

/* The child's payments shifted to the parent's cut-off: the shift
** into the servicing record, the factor refreshed at the shifted period,
** and the history the child (and every instance of it) needs. */
void child_pay_shift(CMO *parentp, POOL_INFO *pip, CMO *childp, TRANCHE *trp)
{
    /* The shift comes in the child's periods, which are months: the same
    ** number is the months stored and the period read. */
    int npays = 0, shift_per = 0;
    cm_child_nextpay_shift(parentp, childp, trp, 1, &npays, &shift_per);
    const int shift_mos = shift_per;
    if (shift_mos > 0) {
        CMO_PISERV_INFO *sp = serv_of(parentp, pip);
        sp->cmpiserv_flags |= 4;
        sp->cmpiserv_child_pay_shift = shift_mos;
    }
    if (shift_per > 0) {
        const double bal = tranche_bal_at(parentp, childp, trp, shift_per);
        pip->pi_factors[0] = trp->t_origbal > 0.0 ? bal / trp->t_origbal : bal;
        pip->pi_curbal = pip->pi_origbal != 0.0 || pip->pi_category == 9 ? pip->pi_origbal * pip->pi_factors[0] : pip->pi_factors[0];
        cm_set_pi_pik_start_bal(parentp, pip, childp, trp, shift_per);
    }
    const int months = cm_child_required_use_hist_from_parent_cutoff_date(childp, parentp, childp->cmo_base_cdu_date);
    if (months <= 0) return;
    const int64_t until = addmo_yyyymmdd(childp->cmo_base_cdu_date, months);
    CMO *topp = top_of(parentp);
    for (CMO *d = topp; d; d = d->cmo_next_tree_cmop)
        if (d == childp || !strcmp(d->cmo_dealname, childp->cmo_dealname))
            d->cmo_hist_needed_until = std::max(d->cmo_hist_needed_until, until);
}

} // namespace

void cm_set_pi_pik_start_bal(CMO *cmop, POOL_INFO *pip, CMO *childp, TRANCHE *trp, int period)
{
    if (!cm_tranche_can_pik(childp, trp)) return;
    CMO_PISERV_INFO *sp = serv_of(cmop, pip);
    sp->cmpiserv_flags |= 1 | 4;
    const double pik_bal = cm_child_tranche_field_at(cmop, childp, trp, period, 26);
    if (pik_bal == 0.0) {
        if (sp->cmpiserv_pikp) sp->cmpiserv_pikp->pik_start_bal = 0.0;
        return;
    }
    double face = pip->pi_origbal;
    const PI_OVRD_ASSET *op = pip->pi_internalp ? pip->pi_internalp->piinternal_ovrdp : nullptr;
    if (cmop->cmo_takes_override_faces && cm_pip_has_real_child(pip) && op && op->ovrd_face != -1e-20) face = op->ovrd_face;
    if (face == 1e-21)
        face = 0.0;
    else if (face <= 0.01)
        face = 0.010000000000001;
    const double frac = cm_face_to_frac_of_tranche_origbal(childp, trp, face);
    if (!sp->cmpiserv_pikp) sp->cmpiserv_pikp = cmopars_zalloc<PI_PIK>(cmop);
    sp->cmpiserv_pikp->pik_start_bal = pik_bal * frac;
}

int cm_t_princshort_payback_as_int(CMO *cmop, TRANCHE *trp)
{
    if (cmop->cmo_ncredits <= 0) return 0;
    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        BLOCK *b = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno);
        /* The block's payback terms are its class's: PRINCIPAL_LOSS paid
        ** back AS_INTEREST. */
        if (b && b->pb_classp && b->pb_classp->class_shortfalls_payback[SHORTFALL_PRINCIPAL_LOSS] == PAYBACK_KIND_AS_INTEREST)
            return 1;
    }
    return 0;
}

/* A pool that is a slice of a mega or giant child's collateral
** keeps its own face and factor; its coupon is cut to the child's, the
** interest share rising so that coupon times share is kept. */
static void link_mega_pool(CMO *parentp, POOL_INFO *pip, CMO *childp, TRANCHE *trp)
{
    const POOL_INFO *first = childp->cmo_mpip;
    if (!cm_is_mega_deal(parentp) && first && (first->pi_agency == 0 || first->pi_agency == 7)) {
        pip->pi_alt_factor = tranche_factor(trp);
        own_domain(childp);
    }
    pip->pi_curbal = pip->pi_origbal != 0.0 || pip->pi_category == 9 ? pip->pi_origbal * pip->pi_factors[0] : pip->pi_factors[0];
    const double coupon = pip->pi_coupon;
    pi_from_underlying_cmo(parentp, pip);
    pip->pi_coupon = coupon;
    if (childp->cmo_mega_is_wavg) return;
    const POOL_INFO *wp = cm_get_tranche_wavg_pip(childp, trp->t_name, nullptr);
    if (!wp) return;
    double child_coupon = wp->pi_coupon * wp->pi_pct_int * 0.01;
    if (wp->pi_pct_princ > 0.0) child_coupon /= wp->pi_pct_princ * 0.01;
    if (pip->pi_coupon > child_coupon) {
        const double ratio = child_coupon / pip->pi_coupon;
        if (ratio > 0.0) {
            pip->pi_coupon = child_coupon;
            pip->pi_pct_int /= ratio;
        }
    } else if (child_coupon - pip->pi_coupon > 0.001 && errlevel_of(parentp) >= CM_ERRLEVEL_EXTENDED) {
        char buf[1024];
        snprintf(buf, sizeof buf, " Deal %s backed by mega %s pool %s has trade-down. parent coupon %f < child %f ",
                 parentp->cmo_dealname, childp->cmo_dealname, cm_longname(pip->pi_pnum), pip->pi_coupon, child_coupon);
        raise_fmt(parentp, CM_ERRLEVEL_EXTENDED, buf);
    }
}

POOL_INFO *cm_get_tranche_wavg_pip(CMO *childp, const char *trname, TRANCHE **trpp)
{
    TRANCHE *trp = cmo_child_trname_to_trp(childp, childp, trname, 0);
    if (trpp) *trpp = trp;
    if (!trp) return nullptr;
    if (trp->t_block_list) {
        BLOCK *b = trp->t_block_list->trblk_blkp ? trp->t_block_list->trblk_blkp
                                                 : cmo_blockno_p(childp, trp->t_block_list->trblk_blockno);
        GROUP *g = b && b->pb_groupno >= 0 ? cm_groupp_or_die(childp, b->pb_groupno) : nullptr;
        if (g && g->group_wavg_pip) return g->group_wavg_pip;
    }
    return childp->cmo_wavg_pip;
}

void pi_from_underlying_cmo(CMO *cmop, POOL_INFO *pip)
{
    if (!cm_pip_has_real_child(pip)) return;
    CMO *childp = pip->pi_cmop;
    const int source = cm_get_reremic_info_from(cmop);
    TRANCHE *trp = nullptr;
    POOL_INFO *wp = cm_get_tranche_wavg_pip(childp, cm_backing_trname(pip), &trp);
    if (!trp || !wp) return;
    pip->pi_factors[1] = pip->pi_factors[2] = wp->pi_factors[1];
    BLOCK *blkp = cmo_child_trname_to_first_blkp(cmop, childp, trp->t_name, 0);
    int pay_day = childp->cmo_deal_paydd;
    if (blkp) {
        /* A staged block is read in the stage in force at the parent's date. */
        BlockStageScope stage(childp, blkp, cmop->cmo_curdate);
        pay_day = blkp->pb_curstagep ? blkp->pb_curstagep->stage_pay_dd : blkp->pb_stage.stage_pay_dd;
        if (blkp->pb_freq_mos > 1) {
            CMO_PISERV_INFO *sp = serv_of(cmop, pip);
            sp->cmpiserv_freq_mos = blkp->pb_freq_mos;
            sp->cmpiserv_pmts_per_year = 12 / blkp->pb_freq_mos;
        }
    }
    cm_pars_make_loanattrp(cmop, pip)->loanattr_pay_day = pay_day;
    pip->pi_reinv_days = (unsigned char)cm_pool_ndays_reinv_pool1(cmop, pip, pay_day, 0);
    if (source == 0) {
        pip->pi_remterm = std::min(wp->pi_remterm, childp->cmo_max_remterm);
        pip->pi_bv_remterm = childp->cmo_max_remterm;
        pip->pi_origterm = childp->cmo_max_origterm;
        pip->pi_coupon = wp->pi_coupon;
        pip->pi_wala = wp->pi_wala;
        pip->pi_wala_issue = wp->pi_wala_issue;
        pip->pi_wala_raw = wp->pi_wala_raw;
    } else if (source == 1) {
        int rem = childp->cmo_max_remterm;
        if (trp->t_legal_maturity > 0) {
            const int64_t from = childp->cmo_curdate, to = trp->t_legal_maturity;
            rem = (int)((to / 10000 - from / 10000) * 12 + (to / 100 % 100 - from / 100 % 100)) + 1;
            rem = std::max(rem, trp->t_bal > 0.0 ? 1 : 0);
        }
        const int64_t issue = childp->cmo_issue_cdu_date, cur = childp->cmo_curdate;
        const int age = issue > 0 && cur > 0 ? (int)((cur / 10000 - issue / 10000) * 12 + (cur / 100 % 100 - issue / 100 % 100)) : 0;
        pip->pi_remterm = pip->pi_bv_remterm = rem;
        pip->pi_wala = pip->pi_wala_issue = pip->pi_wala_raw = age;
        pip->pi_origterm = rem + age;
        pip->pi_coupon = blkp ? blkp->pb_coupon : pip->pi_coupon;
    }
}

void cmo_set_pay_tranches_for_child(CMO *childp, int trancheno)
{
    bool kept = false;
    if (childp->cmo_keeps_tranche_results)
        for (const TRANCHE *t = childp->cmo_first_trp; t && !kept; t = t->t_next) kept = t->t_result_recp != nullptr;
    if (kept || childp->cmo_n_mommy_cmops > 1 || trancheno == -2 || childp->cmo_full_run_flags) {
        childp->cmo_pay_trancheno = -2;
        set_pay_tranches_where_to_diskio(childp);
        return;
    }
    childp->cmo_pay_trancheno = trancheno;
    childp->cmo_selected_result = -2;
}

void cm_unlink_pip_from_pi__cmop(CMO *, POOL_INFO *pip, CMO *childp)
{
    if (!childp || childp->cmo_up_pip != pip) return;
    childp->cmo_up_pip = nullptr;
    if (childp->cmo_assoc_qelmp) childp->cmo_assoc_qelmp->qelm_parent_pip = nullptr;
}


POOL_INFO **cm_link_pip_with_pi__cmop(CMO *parentp, POOL_INFO *pip, CMO *childp)
{
    /* 1 */
    pip->pi_cmop = childp;
    pip->pi_child_qelmp = childp->cmo_assoc_qelmp;
    parentp->cmo_coll_has_cmo = 1;
    parentp->cmo_npools_walk_needed = 1;
    /* 2 */
    const bool first_link = link_first_parent_pool(parentp, pip, childp) != 0;
    /* 3 */
    const char *trname = cm_backing_trname(pip);
    TRANCHE *trp = cmo_set_child_trp_backing_parent_deal(childp, trname, 1);
    cmo_set_pay_tranches_for_child(childp, trp->t_trancheno);
    /* 4 */
    carry_child_collat_markers(parentp, childp);
    /* The top deal's flag is set by every thread that links pools of the
    ** tree while children are parsed in threads. */
    __atomic_store_n(&parentp->cmo_pools_linked, (unsigned char)1, __ATOMIC_RELAXED);
    __atomic_store_n(&top_of(parentp)->cmo_pools_linked, (unsigned char)1, __ATOMIC_RELAXED);
    /* 5 */
    if (parentp->cmo_collat_determ_day > 0) child_pays_in_determ_window(parentp, childp);
    /* 6 */
    check_link(parentp, pip, childp, trp);
    /* 7 */
    cm_link_child_indexes(parentp, pip, childp, trp);
    if (childp->cmo_uses_special_indexes) parentp->cmo_uses_special_indexes = 1;
    /* 8 */
    for (int i = 0; i < childp->cmo_n_added_groupnos; ++i)
        cmo_add_int_to_vector(parentp, childp->cmo_v_added_groupnos[i], &parentp->cmo_v_added_groupnos,
                              &parentp->cmo_n_added_groupnos, 4);
    /* 9 */
    decide_pass_thru(parentp, pip, childp, trp);
    /* 10, 11 */
    check_face(parentp, pip, childp, trp);
    set_shares(childp, pip, trp);
    /* 12, 13 */
    if (cm_is_mega_deal(childp)) {
        link_mega_pool(parentp, pip, childp, trp);
    } else {
        set_balance_from_tranche(parentp, pip, childp, trp);
        pi_from_underlying_cmo(parentp, pip);
    }
    /* 14: a parent with a collateral cut-off shifts its child's payments. */
    if (parentp->cmo_cutoff_date > 0) child_pay_shift(parentp, pip, childp, trp);
    /* 15 */
    parentp->cmo_max_origterm = std::max(parentp->cmo_max_origterm, pip->pi_origterm);
    parentp->cmo_max_remterm = std::max({parentp->cmo_max_remterm, pip->pi_remterm, pip->pi_bv_remterm});
    cmo_update_group_from_pip(parentp, pip);
    /* 16, 17 */
    set_share_amount(pip, childp, trp, first_link);
    set_servicing_flags(parentp, pip, childp, trp);
    /* 18 */
    cm_set_v_picmop(parentp);
    return cm_add_pip_to_v_picmop(parentp, pip, 0);
}
