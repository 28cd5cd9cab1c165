/*
** Student-loan records, their status-change lists and the benefit programs
** of a deal and of a loan.
*/
#include "engine/collat/loanterms/cmostl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/symbols/cmosymbl.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/lang/cmodefine.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmorelease_hooks.h"

// Keeps a student loan's status timeline and its benefit programs, from parsing to release. The
// loan's record hangs off its servicing record and holds a list of status changes sorted by month;
// the status check repairs that list until it settles, then derives the repayment start and
// repayment term from it. Saving and restoring hand the list over between the live record and a
// saved one, so one of the two owns it at a time. Benefit programs belong to the deal and must be
// defined before a loan names them, since a loan's list holds pointers to the deal's programs
// beside its own eligibility fractions.
const char *const stl_status_list[STL_N_STATUS + 1] = {"SCHOOL", "GRACE", "DEFERRAL", "FORBEARANCE",
                                                        "REPAY", "IN_IBR", "POST_IBR", nullptr};

namespace {

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

// Clears the caller's pointer as well, so a second release of the same field does nothing.
void free_text(CMO *cmop, char *&p)
{
    if (p) norvasys_free(p, 0, sys_of(cmop), nullptr);
    p = nullptr;
}

void free_node(CMO *cmop, STL_STCHG *n) { norvasys_free(n, sizeof(STL_STCHG), sys_of(cmop), nullptr); }

} // namespace

// Null means the loan is not a student loan, and callers here test for that. Asking never creates
// a record.
PI_STL *cm_pip_stlp(const POOL_INFO *pip)
{
    return pip && pip->pi_servp ? (PI_STL *)pip->pi_servp->cmpiserv_stlp : nullptr;
}

// The new record is stored over whatever pointer the servicing record holds, so call this for a
// loan that has no student-loan record yet. The loan starts out in repayment with its whole
// remaining term as the repay term, until parsed terms say otherwise.
PI_STL *cm_malloc_pistlp(CMO *cmop, POOL_INFO *pip)
{
    CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
    sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
    sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
    PI_STL *stl = cmopars_zalloc<PI_STL>(cmop);
    sp->cmpiserv_stlp = stl;
    stl->pistl_status = STL_REPAY;
    // The not-set marker must go before the next line, or it would be copied into the repay term
    // as if it were a count of months.
    if (pip->pi_remterm == PI_NOT_SET_INT) pip->pi_remterm = 0;
    stl->pistl_repay_term = pip->pi_remterm;
    stl->pistl_ibr_pmt_frac = 1.0;
    for (int s = 0; s < STL_N_STATUS; ++s) {
        stl->pistl_indextype[s] = stl->pistl_sap_indextype[s] = -1;
        stl->pistl_ratecap[s] = 999.0;
        // Statuses numbered below STL_REPAY start with interest and principal both deferred, the
        // others with neither, so this default depends on the order of the status numbers.
        stl->pistl_int_defer[s] = stl->pistl_prn_defer[s] = s < STL_REPAY ? 1 : 0;
    }
    stl->pistl_bplist = cmopars_zalloc<LOAN_BP_LIST>(cmop);
    return stl;
}

// Frees the two arrays and their holder but not the programs the first array points to: those
// belong to the deal's list and go with cm_free_bp_list.
void cm_free_loan_bp_list(CMO *cmop, LOAN_BP_LIST **lpp)
{
    LOAN_BP_LIST *lp = *lpp;
    if (!lp) return;
    *lpp = nullptr;
    if (lp->lbp_programs) norvasys_free(lp->lbp_programs, 0, sys_of(cmop), nullptr);
    if (lp->lbp_fracs) norvasys_free(lp->lbp_fracs, 0, sys_of(cmop), nullptr);
    norvasys_free(lp, sizeof(LOAN_BP_LIST), sys_of(cmop), nullptr);
}

namespace {

/* The loan step's release of a record's run state; constant-initialised. */
CM_STL_STATE_FREE_FCN g_stl_state_free;

} // namespace

// One hook serves all deals and the last one set wins. While none is set, cm_free_pistlp skips the
// run state.
void cm_stl_set_state_free_hook(CM_STL_STATE_FREE_FCN fcn) { g_stl_state_free = fcn; }

// Everything the record owns goes before the record itself, and the run-state hook still gets a
// live record. The saved record has its own change list; because a save or restore moves the list
// instead of sharing it, the two releases below never meet the same node.
void cm_free_pistlp(CMO *cmop, PI_STL **stlpp)
{
    PI_STL *stl = *stlpp;
    if (!stl) return;
    *stlpp = nullptr;
    free_text(cmop, stl->pistl_descr);
    free_text(cmop, stl->pistl_school_type);
    if (stl->pistl_sap_rate_expr) free_expr_unlink(stl->pistl_sap_rate_expr);
    if (stl->pistl_repay_stepupp) cm_free_stepup_info(cmop, &stl->pistl_repay_stepupp);
    cm_free_loan_bp_list(cmop, &stl->pistl_bplist);
    cm_free_stl_status_change_list(cmop, &stl->pistl_wstl.wstl_changes);
    if (g_stl_state_free) g_stl_state_free(cmop, &stl->stl_state);
    if (stl->pistl_ibr_override_fracs) norvasys_free(stl->pistl_ibr_override_fracs, 0, sys_of(cmop), nullptr);
    if (STL_SAVED *sv = stl->pistl_savedp) {
        cm_free_stl_status_change_list(cmop, &sv->stlsav_changes);
        norvasys_free(sv, sizeof(STL_SAVED), sys_of(cmop), nullptr);
    }
    norvasys_free(stl, sizeof(PI_STL), sys_of(cmop), nullptr);
}

/* ---- Status changes ---- */

void cm_addto_stl_status_change_list(CMO *cmop, WSTL *wp, int nmon, int status)
{
    // The new change goes behind those of the same or an earlier month, which keeps the list
    // sorted and equal months in the order they were added. Adding month 12 to 6, 12, 20 puts it
    // after the existing 12. Two statuses in one month are accepted here and sorted out by the
    // status check.
    STL_STCHG *n = cmopars_zalloc<STL_STCHG>(cmop);
    n->stchg_nmon = nmon;
    n->stchg_status = status;
    // Walking the link rather than the node makes insertion at the head the same as anywhere else.
    STL_STCHG **at = &wp->wstl_changes;
    while (*at && (*at)->stchg_nmon <= nmon) at = &(*at)->stchg_next;
    n->stchg_next = *at;
    *at = n;
}

void cm_free_stl_status_change_list(CMO *cmop, STL_STCHG **headp)
{
    while (STL_STCHG *n = *headp) {
        *headp = n->stchg_next;
        free_node(cmop, n);
    }
}

// Counts the months from "from" up to "to" that the loan spends out of repayment. With REPAY at
// 10, DEFERRAL at 20 and REPAY at 26, asking for 10 to 26 gives 26 - 20 = 6. The list must be
// sorted by month.
int32_t cm_interupted_repay_pers(CMO *, const WSTL *wp, int from, int to)
{
    const STL_STCHG *c = wp->wstl_changes;
    if (!c || c->stchg_nmon >= to) return 0;
    int32_t total = 0;
    for (; c; c = c->stchg_next) {
        const STL_STCHG *next = c->stchg_next;
        // A span is judged by the month it starts in, so one that began before "from" is left out
        // whole. Income-based repayment ends the count, as nothing after it is an interruption.
        if (c->stchg_nmon >= from) {
            if (c->stchg_status == STL_IN_IBR) break;
            // The last change has no successor to end its span, so that span runs to "to".
            if (c->stchg_status != STL_REPAY) total += (next ? next->stchg_nmon : to) - c->stchg_nmon;
        }
        if (!next || next->stchg_nmon >= to) break;
    }
    return total;
}

namespace {

/* One run of the status check over a loan's list. */
class StatusCheck {
public:
    StatusCheck(CMO *cmop, POOL_INFO *pip, PI_STL *stl, char *buf, size_t size, int quiet, int remterm_flag)
        : c_(cmop), pip_(pip), stl_(stl), buf_(buf), size_(size), quiet_(quiet), remflag_(remterm_flag)
    {
    }
    void run();

private:
    /* True when the check must stop here (message buffer mode). */
    bool report(const char *msg)
    {
        // With a buffer the first problem is written there and the check stops. Without one the
        // problem is fatal unless quiet, and where control comes back the false result tells the
        // caller to repair the list and carry on.
        if (buf_) {
            if (size_) std::snprintf(buf_, size_, "%s", msg);
            return true;
        }
        if (!quiet_) cm_errdie(c_, CM_ERRLEVEL_FATAL, nullptr, cm_pool_msg(c_, pip_, "%s", msg).c_str(), "", "");
        return false;
    }
    // Afterwards the link refers to the following change, so the walk continues without advancing
    // it.
    void remove(STL_STCHG **at)
    {
        STL_STCHG *n = *at;
        *at = n->stchg_next;
        free_node(c_, n);
    }
    /* 0 walked to the end, 1 start again, 2 stop (reported into the buffer). */
    int walk();
    STL_STCHG *last() const
    {
        STL_STCHG *l = stl_->pistl_wstl.wstl_changes;
        while (l && l->stchg_next) l = l->stchg_next;
        return l;
    }

    CMO *c_;
    POOL_INFO *pip_;
    PI_STL *stl_;
    char *buf_;
    size_t size_;
    int quiet_, remflag_;
    // The remaining term in months, read once at the start of run(); with the remterm flag set no
    // change may lie beyond it.
    int32_t R_ = 0;
    // The last REPAY change accepted by the latest walk, null if there was none.
    STL_STCHG *repay_ = nullptr;
};

// P is the last change accepted and "at" the link to the one under test. Dropping the change under
// test lets the walk go on, but altering P or rewriting a status returns 1, because the rules
// already applied must then be applied again from the head.
int StatusCheck::walk()
{
    STL_STCHG **at = &stl_->pistl_wstl.wstl_changes;
    STL_STCHG *P = nullptr;
    // Must be reset for each walk, since the change found by an earlier walk may have been freed
    // since.
    repay_ = nullptr;
    while (STL_STCHG *E = *at) {
        const int st = E->stchg_status;
        // Besides negative input this collects the changes that a previous walk marked with -1 to
        // have them dropped.
        if (E->stchg_nmon < 0) {
            remove(at);
            continue;
        }
        // A change beyond the remaining term is dropped, except that REPAY is pulled back to the
        // term. With a term of 120, DEFERRAL at 118 and REPAY at 125, REPAY moves to 120 and
        // DEFERRAL is marked -1; the next walk removes it. The correction is made whether or not
        // the message is raised.
        if (remflag_ && E->stchg_nmon > R_) {
            if (pip_->pi_factors[0] > 0.0 && !c_->cmo_parsing_reinv_collat && cmopars_errlevel(c_) > 0)
                cm_pool_check(c_, CM_ERRLEVEL_SERIOUS,
                              cmopars_fmt("For deal %.200s loan %s NMON_TO_STATUS (%d) longer than remterm (%d)",
                                          cm_pool_dealname(c_), cm_pip_name(pip_), (int)E->stchg_nmon, (int)R_));
            if (st != STL_REPAY) {
                remove(at);
                continue;
            }
            E->stchg_nmon = R_;
            if (P && P->stchg_status != STL_REPAY) {
                P->stchg_nmon = -1;
                return 1;
            }
        }
        // Without the pistl_ffelp flag the income-based statuses count as plain REPAY. IN_IBR at
        // 10 followed by POST_IBR at 40 becomes two REPAY changes over two restarts, and the
        // second is then removed as a repeat.
        if (!stl_->pistl_ffelp && (st == STL_IN_IBR || st == STL_POST_IBR)) {
            E->stchg_status = STL_REPAY;
            return 1;
        }
        // Repeating the status already in force changes nothing, so the earlier month stands.
        if (P && P->stchg_status == st) {
            remove(at);
            continue;
        }
        // Of two different statuses in one month the later one in the list survives, which is the
        // one added last.
        if (P && P->stchg_nmon == E->stchg_nmon) {
            if (report("NMON_TO_STATUS for two or more status are equal")) return 2;
            P->stchg_nmon = -1;
            return 1;
        }
        // The -1 for "no change before" matches no status, so a POST_IBR at the head fails the
        // rule that it must follow IN_IBR.
        const int pst = P ? P->stchg_status : -1;
        const char *drop = nullptr;
        if (st == STL_REPAY) {
            // A loan already in repayment needs no change into it; a REPAY after an interruption
            // has a predecessor and is kept.
            if (!P && stl_->pistl_status == STL_REPAY) {
                remove(at);
                continue;
            }
            if (pst == STL_POST_IBR) drop = "no status change allowed after POST_IBR";
            else if (pst == STL_IN_IBR) drop = "only POST_IBR status allowed after IN_IBR";
            else repay_ = E;
        } else if (st == STL_POST_IBR) {
            if (pst != STL_IN_IBR) drop = "NMON_TO_STATUS POST_IBR must follow IN_IBR status";
        } else if (pst == STL_POST_IBR) {
            drop = "no status change allowed after POST_IBR";
        } else if (pst == STL_IN_IBR) {
            drop = "only POST_IBR status allowed after IN_IBR";
        }
        // P stays where it was, so the next change is judged against the last accepted one and not
        // against the one dropped.
        if (drop) {
            if (report(drop)) return 2;
            remove(at);
            continue;
        }
        P = E;
        at = &E->stchg_next;
    }
    return 0;
}

// Repeats the walk until the list ends in REPAY, IN_IBR or POST_IBR, or is empty for a loan
// already in repayment, and then recomputes the derived months. A stop through the message buffer
// returns before that, leaving the list as repaired so far and the derived fields untouched.
void StatusCheck::run()
{
    if (pip_->pi_remterm == PI_NOT_SET_INT) pip_->pi_remterm = 0;
    R_ = pip_->pi_remterm;
    WSTL *w = &stl_->pistl_wstl;
    // Set once a REPAY has been added. If a later pass still finds no final repayment, the last
    // change is turned into REPAY instead of adding another, which keeps the loop from repeating
    // itself.
    bool added = false;
    /* Every pass either settles or shortens, moves or adds one change; the
    ** bound only guards against a list that cannot settle. */
    for (int guard = 0;; ++guard) {
        if (guard > 10000) {
            report("internal error: student-loan status changes do not settle");
            return;
        }
        const int r = walk();
        if (r == 2) return;
        if (r == 1) continue;
        STL_STCHG *L = last();
        if (L && (L->stchg_status == STL_IN_IBR || L->stchg_status == STL_POST_IBR)) break;
        if (repay_) {
            // What follows the last REPAY is cut off, so that REPAY becomes the end of the list.
            if (repay_ != L) {
                if (report("REPAY must be the last status")) return;
                cm_free_stl_status_change_list(c_, &repay_->stchg_next);
            }
            break;
        }
        if (!L) {
            if (stl_->pistl_status == STL_REPAY) break;
            // A loan out of repayment with no changes and no month given enters repayment next
            // month, leaving one month less than the remaining term to repay.
            if (stl_->pistl_nmon_to_repay < 1) {
                if (report("REPAY must be the last status")) return;
                stl_->pistl_nmon_to_repay = 1;
                stl_->pistl_repay_term = R_ - 1;
            }
            // The loop goes round again instead of leaving, so the added change passes the same
            // rules as the parsed ones.
            cm_addto_stl_status_change_list(c_, w, stl_->pistl_nmon_to_repay, STL_REPAY);
            added = true;
            continue;
        }
        // With GRACE at 24 as the last change and 30 months to repayment, REPAY is added at 30.
        // With no months given, the GRACE change itself becomes REPAY at 24.
        if (stl_->pistl_nmon_to_repay < 1 || added) {
            L->stchg_status = STL_REPAY;
        } else {
            cm_addto_stl_status_change_list(c_, w, stl_->pistl_nmon_to_repay, STL_REPAY);
            added = true;
        }
    }
    int32_t *start = stl_->pistl_status_start;
    for (int s = 0; s < STL_N_STATUS; ++s) start[s] = 0;
    for (const STL_STCHG *n = w->wstl_changes; n; n = n->stchg_next) {
        // Keeps the first month of each status, with 0 standing for not reached.
        if (start[n->stchg_status] == 0) start[n->stchg_status] = n->stchg_nmon;
        // Entering income-based repayment counts as the start of repayment when no REPAY came
        // before it.
        if (n->stchg_status == STL_IN_IBR && start[STL_REPAY] == 0) start[STL_REPAY] = n->stchg_nmon;
    }
    const STL_STCHG *L = last();
    if (stl_->pistl_status != STL_REPAY) {
        if (start[STL_REPAY] < 1) return;
        stl_->pistl_nmon_to_repay = start[STL_REPAY];
        // With a remaining term of 150 and REPAY at 30, FORBEARANCE at 60 and REPAY at 66,
        // repayment starts in month 30 and the repay term is 150 - 30 - 6 = 114.
        stl_->pistl_repay_term = R_ - stl_->pistl_nmon_to_repay -
                                 cm_interupted_repay_pers(c_, w, stl_->pistl_nmon_to_repay, L ? L->stchg_nmon : 0);
        return;
    }
    // Repayment has already begun, so just the interruptions are taken off. With a term of 100,
    // FORBEARANCE at 12 and REPAY at 18 leave 94.
    if (stl_->pistl_nmon_to_repay > 0) stl_->pistl_nmon_to_repay = 0;
    stl_->pistl_repay_term = R_ - stl_->pistl_nmon_to_repay;
    if (L) stl_->pistl_repay_term -= cm_interupted_repay_pers(c_, w, 0, L->stchg_nmon);
}

} // namespace

// A message buffer selects stopping at the first problem and is emptied first, so an empty text
// afterwards means nothing was reported. The quiet flag matters only without a buffer. Either way
// the check may rewrite the loan's change list.
void cm_check_stl_nmon_to_status(CMO *cmop, POOL_INFO *pip, char *msgbuf, size_t msgsize, int quiet,
                                 int remterm_flag)
{
    PI_STL *stl = cm_pip_stlp(pip);
    if (msgbuf && msgsize) msgbuf[0] = '\0';
    if (!stl) return;
    StatusCheck(cmop, pip, stl, msgbuf, msgsize, quiet, remterm_flag).run();
}

/* ---- Saving, restoring and forcing repayment ---- */

namespace {

/* Copies one value between the live record and the saved one. */
template <class T>
void carry(bool save, T &live, T &saved)
{
    if (save) saved = live;
    else live = saved;
}

/* Moves the status information into the saved record (save) or back; the
** change list changes hands. */
void transfer(bool save, PI_STL *stl, STL_SAVED *sv, POOL_INFO *pip)
{
    // One list of fields serves both directions, so a save and its restore cover the same ones. A
    // field that cm_set_pi_stl_status_to_repay newly overwrites has to be added here, or the
    // restore will not bring it back.
    carry(save, stl->pistl_status, sv->stlsav_status);
    carry(save, stl->pistl_nmon_to_repay, sv->stlsav_nmon_to_repay);
    carry(save, stl->pistl_nmon_to_intcap, sv->stlsav_nmon_to_intcap);
    carry(save, stl->pistl_force_reset, sv->stlsav_force_reset);
    for (int s = 0; s < STL_N_STATUS; ++s) carry(save, stl->pistl_status_start[s], sv->stlsav_status_start[s]);
    carry(save, pip->pi_remterm, sv->stlsav_remterm);
    carry(save, stl->pistl_accruedint, sv->stlsav_accruedint);
    carry(save, pip->pi_factors[0], sv->stlsav_factor);
    // The pointer is copied over and the source cleared next, so the receiving side's old list
    // must have been freed before; both paths of cm_save_stl_info do that.
    carry(save, stl->pistl_wstl.wstl_changes, sv->stlsav_changes);
    (save ? stl->pistl_wstl.wstl_changes : sv->stlsav_changes) = nullptr;
}

} // namespace

// After a save the live record keeps its values but has an empty change list, which now sits in
// the saved record. The saved record stays allocated after a restore, to be reused by the next
// save.
void cm_save_stl_info(CMO *cmop, POOL_INFO *pip, int restore)
{
    PI_STL *stl = cm_pip_stlp(pip);
    if (!stl) return;
    STL_SAVED *sv = stl->pistl_savedp;
    if (restore) {
        // A negative saved status marks the record as already restored, so a second restore does
        // nothing and cannot wipe the live list.
        if (!sv || sv->stlsav_status < 0) return;
        cm_free_stl_status_change_list(cmop, &stl->pistl_wstl.wstl_changes);
        transfer(false, stl, sv, pip);
        sv->stlsav_status = -1;
        return;
    }
    if (!sv) sv = stl->pistl_savedp = cmopars_zalloc<STL_SAVED>(cmop);
    cm_free_stl_status_change_list(cmop, &sv->stlsav_changes);
    transfer(true, stl, sv, pip);
}

void cm_set_pi_stl_status_to_repay(CMO *cmop, POOL_INFO *pip, int restore)
{
    if (restore) {
        cm_save_stl_info(cmop, pip, 1);
        return;
    }
    PI_STL *stl = cm_pip_stlp(pip);
    // A loan already in repayment is left alone and nothing is saved for it. A later restore then
    // finds no pending save and changes nothing.
    if (!stl || stl->pistl_status == STL_REPAY) return;
    // The save has to come before the first overwrite below, as it is what the restore call brings
    // back.
    cm_save_stl_info(cmop, pip, 0);
    stl->pistl_status = STL_REPAY;
    cm_free_stl_status_change_list(cmop, &stl->pistl_wstl.wstl_changes);
    for (int32_t &s : stl->pistl_status_start) s = 0;
    // The months before repayment fall away, so the loan ends earlier; prefunding months still
    // count on top. With the deal's no-extend flag set the remaining term stays as it is.
    if (!cmop->cmo_stl_interim_no_extend_maturity)
        pip->pi_remterm = stl->pistl_repay_term + pip->pi_servp->cmpiserv_prefund_nmos;
    stl->pistl_nmon_to_repay = 0;
    // Unpaid interest becomes principal. The factor is a share of the original balance, so 500
    // accrued on 10000 adds 0.05; without an original balance the amount is added as it is. It is
    // zeroed below so that it cannot be added twice.
    if (stl->pistl_accruedint > 0.0)
        pip->pi_factors[0] += pip->pi_origbal > 0.0 ? stl->pistl_accruedint / pip->pi_origbal : stl->pistl_accruedint;
    stl->pistl_nmon_to_intcap = 0;
    stl->pistl_accruedint = 0.0;
    stl->pistl_force_reset = 99;
}

/* ---- Benefit programs ---- */

namespace {

// The position of a word in these lists is its code: BALRED is type 1, RECAST and BACK are
// recognised by position 1, and the keyword positions are the cases of the parsing switch.
// Reordering a list changes what the parser does.
const char *const cmobp_type_list[] = {"RATERED", "BALRED", nullptr};
const char *const cmobp_category_list[] = {"UNKNOWN", "ACH", "OTP", nullptr};
const char *const cmobp_amort_type_list[] = {"NONE", "RECAST", nullptr};
const char *const cmobp_balred_timing_list[] = {"FRONT", "BACK", nullptr};
const char *const cmobp_keyword_list[] = {"FULL_NAME", "DESCRIPTION", "PARTICIPATE_FRAC_STDVAR", "CATEGORY",
                                          nullptr};
/* Positions in qelm_standardvar_type_namelist. */
constexpr int kStlParticipateType = 45;
constexpr int kBpParticipateType = 55;

int word_of(CMO *cmop, const char *const *list) { return pars_ith_name_from_list2(cmop, list, 0, 1, 2, -1); }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* The deal's error-message text: where a function that never raises
** leaves its message for its caller. */
void set_errtext(CMO *cmop, const std::string &msg)
{
    CMOERR *errp = cm_cmoerrp(cmop);
    std::snprintf(errp->cmoerr_msgbuf, sizeof errp->cmoerr_msgbuf, "%s", msg.c_str());
}

void free_program(CMO *cmop, CMOBP *bp)
{
    free_text(cmop, bp->cmobp_name);
    free_text(cmop, bp->cmobp_full_name);
    free_text(cmop, bp->cmobp_description);
    norvasys_free(bp, sizeof(CMOBP), sys_of(cmop), nullptr);
}

} // namespace

// Loan lists point at these programs, so they must not be read after this. The count restarts too,
// and with it the numbering of programs.
void cm_free_bp_list(CMO *cmop)
{
    while (CMOBP *bp = cmop->cmo_bp_list) {
        cmop->cmo_bp_list = bp->cmobp_next;
        free_program(cmop, bp);
    }
    cmop->cmo_bp_count = 0;
}

// A null name matches nothing. With "must" set, a miss is fatal, and null is still returned where
// the error path comes back.
CMOBP *cm_find_cmobpp_from_name(CMO *cmop, const char *name, int must)
{
    for (CMOBP *bp = cmop->cmo_bp_list; bp; bp = bp->cmobp_next)
        if (bp->cmobp_name && name && std::strcmp(bp->cmobp_name, name) == 0) return bp;
    if (must) fatal(cmop, cmopars_fmt("bad BENEFIT_PROGRAM name - \"%s\"", name ? name : ""));
    return nullptr;
}

// Code 116 selects the student-loan form, which alone may define BALRED programs. A name seen
// before keeps its first type, start month and amount.
void cm_pars_benefit_program(CMO *cmop, int code)
{
    const bool is_stl = code == 116;
    const char *prefix = is_stl ? "STL_" : "";
    char *name = pars_string2(cmop, '"');
    CmoTextGuard name_guard(cmop);
    name_guard.p = name;
    CMOBP *bp = cm_find_cmobpp_from_name(cmop, name, 0);
    if (bp) {
        if (cmopars_errlevel(cmop) > 0)
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("%sBENEFIT_PROGRAM \"%s\" defined multiple times", prefix, name ? name : ""));
    } else {
        bp = cmopars_zalloc<CMOBP>(cmop);
        bp->cmobp_name = name;
        // The program owns the name from here on, so the guard lets go of it; otherwise the text
        // would be freed twice. For a repeated name the guard keeps it.
        name_guard.p = nullptr;
        // Linked in before the rest is parsed, so a definition that fails halfway is still
        // released with the deal's list.
        cmopars_append(&cmop->cmo_bp_list, bp, &CMOBP::cmobp_next);
        bp->cmobp_number = ++cmop->cmo_bp_count;
        bp->cmobp_is_stl = is_stl ? 1 : 0;
        bp->cmobp_type = word_of(cmop, cmobp_type_list);
        if (bp->cmobp_type == 1 && !is_stl)
            fatal(cmop, cmopars_fmt("For deal %.200s BALRED benefit programs \"%s\" only allowed for STL_BENEFIT_PROGRAM",
                                    cm_pool_dealname(cmop), bp->cmobp_name));
        pars_exact_char(cmop, '(');
        bp->cmobp_start = (int32_t)pars_longint(cmop);
        pars_exact_char(cmop, ',');
        bp->cmobp_amount = pars_dbl(cmop);
        if (pars_maybe_char(cmop, ',')) {
            bp->cmobp_recast = word_of(cmop, cmobp_amort_type_list) == 1;
            if (pars_maybe_char(cmop, ',')) bp->cmobp_back = word_of(cmop, cmobp_balred_timing_list) == 1;
        }
        if (bp->cmobp_back && bp->cmobp_recast) {
            // Cleared before the error is raised, so that the two settings do not stand together
            // even where the error path returns.
            bp->cmobp_recast = 0;
            fatal(cmop, cmopars_fmt("For deal %.200s BALRED benefit programs \"%s\" RECAST could not be combined "
                                    "with timing BACK",
                                    cm_pool_dealname(cmop), bp->cmobp_name));
        }
        pars_exact_char(cmop, ')');
    }
    while (pars_data_remains(cmop)) {
        switch (word_of(cmop, cmobp_keyword_list)) {
        case 0:
            cm_pars_quoted_string(cmop, &bp->cmobp_full_name, 1, 1, "parsing BENEFIT_PROGRAM FULL_NAME ", "");
            break;
        case 1:
            cm_pars_quoted_string(cmop, &bp->cmobp_description, 1, 1, "parsing BENEFIT_PROGRAM DESCRIPTION ", "");
            break;
        case 2: {
            const int varno = cm_pars_varname2(cmop, 1, 0, 0);
            DEFINEVAR *dvp = varno >= 0 ? cm_definevarp_from_bucketno(cmop, varno, nullptr, nullptr) : nullptr;
            const int want = bp->cmobp_is_stl ? kStlParticipateType : kBpParticipateType;
            if (!dvp || dvp->dv_stdvar_type != want)
                fatal(cmop, bp->cmobp_is_stl
                                ? "PARTICIPATE_FRAC_STDVAR must be a STL_PROGRAM_PARTICIPATE_FRAC type standardvar"
                                : "PARTICIPATE_FRAC_STDVAR must be a BENEFIT_PROGRAM_PARTICIPATE_FRAC type standardvar");
            bp->cmobp_participate_var = dvp;
            break;
        }
        case 3: bp->cmobp_category = word_of(cmop, cmobp_category_list); break;
        default: return;
        }
    }
    if (bp->cmobp_is_stl && !bp->cmobp_participate_var && cmopars_errlevel(cmop) > 9)
        cm_pool_check(cmop, CM_ERRLEVEL_MODERATE, "STL_BENEFIT_PROGRAM must have PARTICIPATE_FRAC_STDVAR definition");
}

// Adds one program to a loan's parallel arrays. It returns 1 with the message left in the deal's
// error text, and the caller decides whether to raise it. The program array must end in null and
// have one slot more than the deal has programs.
int cm_fill_loan_benefit_program_vectors(CMO *cmop, int is_stl, const char *name, CMOBP **programs, double *fracs,
                                         double frac)
{
    const char *prefix = is_stl ? "STL_" : "";
    if (!(frac >= 0.0 && frac <= 1.0)) { /* NaN is refused too */
        set_errtext(cmop, "Eligibility percentage must be between 0 and 100");
        return 1;
    }
    CMOBP *bp = cm_find_cmobpp_from_name(cmop, name, 0);
    // A student loan may name only STL_ programs and other loans only the plain ones.
    if (!bp || (bp->cmobp_is_stl != 0) != (is_stl != 0)) {
        set_errtext(cmop, cmopars_fmt("bad %sBENEFIT_PROGRAM name - \"%s\"", prefix, name ? name : ""));
        return 1;
    }
    int i = 0;
    for (; programs[i]; ++i) {
        if (programs[i] != bp) continue;
        // Naming a program again with the same fraction is silent; a different fraction is an
        // error.
        if (fracs[i] == frac) return 0;
        set_errtext(cmop, cmopars_fmt("%sBENEFIT_PROGRAM \"%s\" defined twice with different eligibility frac", prefix,
                                      bp->cmobp_name));
        return 1;
    }
    // Keeps the last slot free for the closing null: with 3 programs there are 4 slots, and index
    // 3 is never filled.
    if (i >= cmop->cmo_bp_count) return 0; /* every program is already in the list */
    programs[i] = bp;
    fracs[i] = frac;
    return 0;
}

// Replaces the loan's earlier list, reads the programs joined by "&", then brings the settings of
// related programs into line.
void cm_pars_loan_bp_list(CMO *cmop, POOL_INFO *pip, CMOBP ***programsp, double **fracsp)
{
    if (*programsp) norvasys_free(*programsp, 0, sys_of(cmop), nullptr);
    if (*fracsp) norvasys_free(*fracsp, 0, sys_of(cmop), nullptr);
    *programsp = nullptr;
    *fracsp = nullptr;
    // One slot more than there are programs, for the null that ends the list. The scans below stop
    // at the first null, so they depend on unfilled slots being null.
    const size_t n = (size_t)cmop->cmo_bp_count + 1;
    *programsp = (CMOBP **)norvasys_sizemalloc_exact((int64_t)(n * sizeof(CMOBP *)), sys_of(cmop), nullptr);
    *fracsp = (double *)norvasys_sizemalloc_exact((int64_t)(n * sizeof(double)), sys_of(cmop), nullptr);
    CMOBP **programs = *programsp;
    double *fracs = *fracsp;
    const int is_stl = cm_pip_stlp(pip) ? 1 : 0;
    do {
        double frac = 1.0;
        // The fraction is optional: a quote straight away means full eligibility. In 0.5 "A" &
        // "B", A gets 0.5 and B gets 1.0.
        if (!pars_peek_char(cmop, '"')) frac = pars_dbl(cmop);
        char *name = pars_string2(cmop, '"');
        CmoTextGuard guard(cmop);
        guard.p = name;
        // The text is copied out of the deal's error record before raising, because the raise
        // works with that same record.
        if (cm_fill_loan_benefit_program_vectors(cmop, is_stl, name, programs, fracs, frac))
            fatal(cmop, std::string(cm_cmoerrp(cmop)->cmoerr_msgbuf));
    } while (pars_maybe_char(cmop, '&'));
    /* Programs that start together share their amortisation type and timing;
    ** rate reductions share the first one's type. */
    CMOBP *first_rate = nullptr;
    // Works on the deal's shared program records, so a setting aligned here for one loan holds for
    // the other loans that name the program.
    for (int i = 0; programs[i]; ++i) {
        CMOBP *bp = programs[i];
        if (bp->cmobp_type == 1) {
            // Each balance reduction is compared with the earlier ones of the same start month;
            // the one named first sets the terms.
            for (int j = 0; j < i; ++j) {
                CMOBP *ep = programs[j];
                if (ep->cmobp_type != 1 || ep->cmobp_start != bp->cmobp_start) continue;
                /* A different setting: fatal; where the error path returns,
                ** the later program takes the earlier one's. */
                auto align = [&](int32_t CMOBP::*field, const char *what) {
                    if (ep->*field == bp->*field) return;
                    const std::string msg = cmopars_fmt(
                        "For deal %.200s BALRED benefit programs \"%s\" and \"%s\" starting at the same month must "
                        "have the same %s",
                        cm_pool_dealname(cmop), ep->cmobp_name, bp->cmobp_name, what);
                    bp->*field = ep->*field;
                    fatal(cmop, msg);
                };
                align(&CMOBP::cmobp_recast, "amortization type (RECAST or NONE)");
                align(&CMOBP::cmobp_back, "timing type (FRONT or BACK)");
            }
        } else if (!first_rate) {
            first_rate = bp;
        } else {
            if (bp->cmobp_recast != first_rate->cmobp_recast && cmopars_errlevel(cmop) >= 1)
                cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                              cmopars_fmt("For deal %.200s RATERED benefit programs \"%s\" and \"%s\" must have the "
                                          "same amortization type (RECAST or NONE)  ",
                                          cm_pool_dealname(cmop), first_rate->cmobp_name, bp->cmobp_name));
            // Taken over even when the error level keeps the mismatch silent.
            bp->cmobp_recast = first_rate->cmobp_recast;
        }
    }
}

CM_RELEASE_HOOK(CMO_REL_BP_LIST, cm_free_bp_list); /* released with the deal (cm_free) */

/* ---- The pools' longest remaining term ---- */

/* The pool's term with the not-computed marker (PI_NOT_SET_INT) stored back as 0. */
static int32_t stl_term(int32_t &term)
{
    if (term == PI_NOT_SET_INT) term = 0;
    return term;
}

// Raises the deal's longest remaining term to cover what this loan may need and returns 1 if it
// grew; it is never lowered. A remaining term of 120 with a subsidy pay period of 3 asks for 120 +
// 12 + 3 = 135, and an IN_IBR change in month 24 asks for 24 + 301 = 325.
int cm_set_max_pools_remterm_stl(CMO *cmop, POOL_INFO *pip, PI_STL *stlp)
{
    const int32_t r = std::max(stl_term(pip->pi_remterm), stl_term(pip->pi_bv_remterm));
    const int32_t before = cmop->cmo_max_remterm;
    int32_t &max = cmop->cmo_max_remterm;
    /* The interest-subsidy and special-allowance periods of the loan. */
    if (stlp->pistl_isp) max = std::max(max, r + 12 + stlp->pistl_isp_pay_period);
    if (stlp->pistl_sap) max = std::max(max, r + 12 + stlp->pistl_sap_pay_period);
    /* An income-based repayment may run 25 years past its start; the
    ** loan's status changes count their months from the loan's present. */
    for (const STL_STCHG *chgp = stlp->pistl_wstl.wstl_changes; chgp; chgp = chgp->stchg_next)
        if (chgp->stchg_status == STL_IN_IBR) max = std::max(max, chgp->stchg_nmon + 301);
    return max != before ? 1 : 0;
}
