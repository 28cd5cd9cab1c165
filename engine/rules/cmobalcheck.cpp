/*
** Balance and rule checks of a freshly read deal: day-count equality, and
** the schedule check called by the AMORT reader (a loan's schedule against
** its balance at deal closing) and by the subject-to checks (a schedule
** against the sum of the blocks it limits).
*/
#include "engine/rules/cmobalcheck.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoshare.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm_int.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/cmodisplay_name.h"
#include "engine/load/cmorecords.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/symbols/cmosymbl.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

namespace {

/* A schedule's sum may miss the expected total by this much. */
constexpr double kAmortSumTolerance = 1.001;
/* NOTIONAL WITH GROUP g is kind 7 + g. */
constexpr int kNotionalWithGroup = 7;
/* DISTRIB_CLASS ROOTLIST of a class-tree root. */
constexpr int kDistribRootList = 4;

enum { TBA_NONE = 0, TBA_TBA = 1, TBA_SYNTHETIC = 2 };
enum { CATEGORY_SYNTHETIC_TBA = 8, CATEGORY_NOT_GROUPED = 13 };

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

bool same_loan_name(const POOL_INFO *pip, const char *name)
{
    return strcmp(cm_longname(pip->pi_pnum), name) == 0;
}

void check_tba_loan(CMO *cmop, const POOL_INFO *pip, int mode, const char *name, bool grouped)
{
    const bool tba = pip->pi_loanattrp && pip->pi_loanattrp->loanattr_tba == 1;
    if (cmopars_errlevel(cmop) >= 0) {
        if (tba && mode == TBA_NONE)
            fatal(cmop, cmopars_fmt("Need BUY_COLLAT(\"%s\" TBA or SYNTHETIC_TBA ) when referring to TBA loan \"%s\" in  "
                                    "REINV_COLLAT",
                                    name, name));
        if (!tba && mode != TBA_NONE)
            fatal(cmop, cmopars_fmt("BUY_COLLAT(\"%s\" TBA or SYNTHETIC_TBA ): requires loan \"%s\" in REINV_COLLAT to be "
                                    "marked as TBA",
                                    name, name));
        if (tba && pip->pi_gtpm_type == PI_GTPM_PREFUND)
            fatal(cmop, cmopars_fmt("PREFUND keyword not allowed for TBA loan %s", name));
        if (tba && pip->pi_groupno == 0 && grouped)
            fatal(cmop, cmopars_fmt("TBA pool %s needs group designation because collateral has ground groups", name));
    }
    if (mode == TBA_TBA && pip->pi_category == CATEGORY_SYNTHETIC_TBA)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("Need BUY_COLLAT(\"%s\" SYNTHETIC_TBA ) when referring to synthetic TBA loan "
                                          "\"%s\" in  REINV_COLLAT",
                                          name, name)
                                  .c_str());
    else if (mode == TBA_SYNTHETIC && pip->pi_category != CATEGORY_SYNTHETIC_TBA)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("Need BUY_COLLAT(\"%s\" TBA ) when referring to non-synthetic TBA loan \"%s\" "
                                          "in  REINV_COLLAT",
                                          name, name)
                                  .c_str());
}

} // namespace

int diff_between_daycounts(const DAYCOUNT *a, const DAYCOUNT *b)
{
    if (a == b) return 0;
    if (!a || !b) return 1;
    if (a->daycount_method != b->daycount_method || a->daycount_bond != b->daycount_bond) return 1;
    if (a->daycount_method != DAYCOUNT_VECTOR) return 0;
    const DAYCOUNT *lp = a->daycount_nvect >= b->daycount_nvect ? a : b;
    const DAYCOUNT *sp = lp == a ? b : a;
    if (lp->daycount_nvect < 0) return 0;
    /* A per-period rule holds at least two methods (the deal's balance pass
    ** refuses one that does not); a shorter one still reads only the
    ** entries it has, and a rule without its methods differs. */
    if (sp->daycount_nvect < 0 || !sp->daycount_vmethods || !lp->daycount_vmethods) return 1;
    for (int i = 0; i <= lp->daycount_nvect; i++) {
        const int j = i < sp->daycount_nvect ? i : sp->daycount_nvect;
        if (lp->daycount_vmethods[i] != sp->daycount_vmethods[j]) return 1;
    }
    return 0;
}

namespace {

bool same_businessday(const BUSINESSDAY *a, const BUSINESSDAY *b)
{
    if (a == b) return true;
    if (!a || !b) return false;
    return a->bday_method == b->bday_method && a->bday_ndays == b->bday_ndays && a->bday_bdcp == b->bday_bdcp;
}

/* A per-period day-count rule of a block must hold at least two methods:
** anything shorter was not made by the day-count reader. */
void check_vector_rule(CMO *cmop, const BLOCK *bp, const DAYCOUNT *dcp)
{
    if (!dcp || dcp->daycount_method != DAYCOUNT_VECTOR) return;
    if (dcp->daycount_nvect >= 1 && dcp->daycount_vmethods) return;
    fatal(cmop, cmopars_fmt("INTERNAL ERROR: block %s has a DAYCOUNT VECTOR of fewer than two methods",
                            dbgname_from_blockno(cmop, bp->pb_blockno)));
}

/* Two blocks share one COUPONCAP definition: the same text up to repeated
** and trailing blanks, kind, day counts and business-day rule, and neither
** has stages. */
bool same_couponcap(CMO *cmop, const BLOCK *a, const BLOCK *b)
{
    if (!a->pb_couponcap_exprp || !b->pb_couponcap_exprp) return false;
    for (const BLOCK *bp : {a, b}) {
        check_vector_rule(cmop, bp, bp->pb_cur_daycountp);
        check_vector_rule(cmop, bp, bp->pb_couponcap_daycountp);
    }
    if (strcmp_mod_spaces(a->pb_couponcap_exprp, b->pb_couponcap_exprp) != 0) return false;
    if (a->pb_couponcap_amount != b->pb_couponcap_amount) return false;
    if (diff_between_daycounts(a->pb_cur_daycountp, b->pb_cur_daycountp) ||
        diff_between_daycounts(a->pb_couponcap_daycountp, b->pb_couponcap_daycountp))
        return false;
    if (!same_businessday(a->pb_cur_businessdayp, b->pb_cur_businessdayp)) return false;
    return !a->pb_stage.stage_nextp && !b->pb_stage.stage_nextp;
}

BLOCK *entry_block(CMO *cmop, const BLOCK_REF *ep)
{
    if (ep->trblk_blkp) return ep->trblk_blkp;
    return ep->trblk_blockno > 0 && ep->trblk_blockno <= cmop->cmo_nblocks && cmop->cmo_vblocks
               ? cmop->cmo_vblocks[ep->trblk_blockno]
               : nullptr;
}

/* Older deals are checked only at higher error-checking levels: a deal is
** young when its control line's creation date, or else its settlement,
** lies after the cut-off of the check. */
bool young_deal(const CMO *cmop, int64_t ctrl_cutoff)
{
    if (cmop->cmo_cdi_ctrlno) return cmop->cmo_cdi_created_date > ctrl_cutoff;
    return cmop->cmo_deal_settle_date > (cmop->cmo_cdi_colon_line ? 20000430 : 19980430);
}

/* The class a block's class hangs from: the one just below the class-tree
** root when the walk reaches a ROOT_LIST root, else the last class of the
** walk. The walk runs before the class tree is validated, so a loop of
** parents stops the load instead of walking on. */
const CLASS *top_class(CMO *cmop, const CLASS *cp, bool *under_root_list)
{
    *under_root_list = false;
    const CLASS *root = cmop->cmo_root_classp;
    for (int steps = 0; cp; ++steps) {
        if (steps > cmop->cmo_nclasses)
            fatal(cmop, cmopars_fmt("Class %s: its parents form a loop", cm_longname(cp->class_name)));
        const CLASS *up = cp->class_parentp;
        if (!up) return cp;
        if ((up == root || !up->class_parentp) && up->class_distrib_class == kDistribRootList) {
            *under_root_list = true;
            return cp;
        }
        cp = up;
    }
    return cp;
}

/* A block of a deal with several credit-support-basis groups, or under a
** ROOT_LIST root, must name its group unless its class (or the class above)
** gives one, it carries no principal, or the tranche or class is out of the
** credit support by its own settings. */
bool needs_explicit_group(CMO *cmop, const TRANCHE *trp, const BLOCK *bp)
{
    if (bp->pb_groupno > 0 || bp->pb_counts_for_support == 0 || bp->pb_balance == 0.0) return false;
    const CLASS *k = bp->pb_classp;
    if (!k || k->class_support_groupno > 0 || (k->class_parentp && k->class_parentp->class_support_groupno > 0))
        return false;
    if ((bp->pb_flags & 0x01) || trp->t_kind != TRANCHE_KIND_ORDINARY || (trp->t_flags & TRANCHE_FLAG_NO_CREDSUPP))
        return false;
    bool under_root_list = false;
    const CLASS *top = top_class(cmop, k, &under_root_list);
    if (cmop->cmo_n_support_basis_groups <= 1 && !under_root_list) return false;
    return !(cmop->cmo_credit_support_basis & CSB_CROSSED) && !(top->class_support_flags & CLSF_SUPPORT_BASIS_FORMULA);
}

/* The tranche's blocks: the COUPONCAP definition all of them share (the
** tranche's mark), and the graded check of credit-support-basis deals. */
void check_tranche_blocks(CMO *cmop, TRANCHE *trp)
{
    const BLOCK *candidate = nullptr;
    bool first = true;
    const int v12 = young_deal(cmop, 20030430) ? CM_ERRLEVEL_EXTENDED : 20;
    for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *blkp = entry_block(cmop, ep);
        if (!blkp) continue;
        if (first && blkp->pb_couponcap_exprp) candidate = blkp;
        first = false;
        if (candidate && candidate != blkp && !same_couponcap(cmop, candidate, blkp)) candidate = nullptr;
        /* The tranche carries the two marks any of its blocks carries: a
        ** block outside the deal, a block a claim bucket covers. */
        if (blkp->pb_outside_of_deal) trp->t_has_outside_block = 1;
        if (blkp->pb_in_claim_bucket) trp->t_in_claim_bucket = 1;
        if (cmopars_errlevel(cmop) >= v12 && needs_explicit_group(cmop, trp, blkp))
            cmopars_graded_errdie(cmop, v12,
                                  cmopars_fmt("Explicit group required for block %s in tranche %s because deal is "
                                              "ROOT_LIST or has explicit CREDIT_SUPPORT_BASIS groups.",
                                              dbgname_from_blockno(cmop, blkp->pb_blockno), cm_longname(trp->t_name))
                                      .c_str());
    }
    if (candidate) {
        trp->t_couponcap_mark = 1;
        cmop->cmo_has_couponcap_tranche = 1;
    }
}

/* Blocks notional with a group against the group's original balance, for a
** deal in its initial state (QELMDEAL_NEW, QELMDEAL_SEASONED_SCHED) or
** taken at issue, whose balances are the issuance balances. */
void check_group_notional_blocks(CMO *cmop)
{
    if (cmop->cmo_deal_mode != 0 && cmop->cmo_deal_mode != 5 && !cmop->cmo_at_issue) return;
    const int v10 = young_deal(cmop, 20050916) ? CM_ERRLEVEL_MODERATE : 999;
    if (cmopars_errlevel(cmop) < v10) return;
    const double tol = cm_deal_tolerance_val(cmop, TOL_ORIG_COLL_BAL);
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (bp->pb_notional_kind < kNotionalWithGroup) continue;
        const int g = bp->pb_notional_kind - kNotionalWithGroup;
        const GROUP *gp = cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
        if (!gp) continue;
        const double notional = bp->pb_orig_notional_bal * bp->pb_notional_frac;
        if (std::fabs(notional - gp->group_origbal) > tol)
            cmopars_graded_errdie(cmop, v10,
                                  cmopars_fmt("Block %s has original notional balance %.2f not equal to the "
                                              "corresponding group %d balance %.2f",
                                              dbgname_from_blockno(cmop, bp->pb_blockno), notional, g,
                                              gp->group_origbal)
                                      .c_str());
    }
}

/* Every name of the single-tranches-only list names a tranche of the deal. */
void check_single_tranche_list(CMO *cmop)
{
    const char *list = cmop->cmo_single_tranche_only;
    if (!list || cmop->cmo_parent_cmop || strcmp(list, "*") == 0 || cmopars_errlevel(cmop) < CM_ERRLEVEL_SERIOUS)
        return;
    std::string copy(list);
    for (char *save = nullptr, *tok = strtok_r(copy.data(), " ,", &save); tok; tok = strtok_r(nullptr, " ,", &save)) {
        if (get_tranche_int_choice(cmop, tok) >= 0) continue;
        const std::string msg = cmopars_fmt("Tranche \"%s\" in single tranches only list \"%s\" does not exist in the "
                                            "deal %.200s ",
                                            tok, list, cmop->cmo_dealname ? cmop->cmo_dealname : "");
        copy.clear();
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, msg.c_str());
        return;
    }
}

/* A SYMVAR tranche read before its #var was declared: the #var of its
** name now, with the variable's FULL_NAME when the tranche has none. */
void find_symvar(CMO *cmop, TRANCHE *trp)
{
    const char *name = cm_longname(trp->t_name);
    for (int i = 0; cmop->cmo_definevar_names && i < cmop->cmo_n_definevars; i++)
        if (cmop->cmo_definevar_names[i] && strcmp(cmop->cmo_definevar_names[i], name) == 0) {
            trp->t_symvar_slot = i;
            break;
        }
    if (trp->t_symvar_slot < 0) return;
    const DEFINEVAR *dvp = cm_definevarp_from_bucketno(cmop, trp->t_symvar_slot, nullptr, nullptr);
    if (dvp && dvp->dv_full_name && !trp->t_full_name)
        trp->t_full_name = norvasys_cpymalloc(dvp->dv_full_name, &cmop->cmo_sys, nullptr);
}

/* The tranche's class code (its role) by kind: collateral, credit, expense
** and hedge tranches are account-like; class and IRR tranches stand apart;
** the others keep the code their record gave. */
void set_class_code(TRANCHE *trp)
{
    const int kind = (unsigned char)trp->t_kind;
    switch (kind) {
    case 4: case 14: case 5: case 6: case 7: case 10: case 12: case 13: trp->t_role = TRANCHE_ROLE_FEE; break;
    case 3: case 11: trp->t_role = TRANCHE_ROLE_OTHER; break;
    default:
        if (kind > 99) trp->t_role = TRANCHE_ROLE_FEE;
        break;
    }
}

/* Collateral pseudo tranches (kinds 4 and 14, and the collateral kinds
** from 100 on) are paid down by their collateral, not by their blocks. */
bool collateral_kind(int kind) { return kind == 4 || kind == 14 || kind > 99; }

/* A pseudo tranche that stands for another record (a credit enhancement,
** an IRR account, a hedge or one of its legs, an expense) follows that
** record and has no paid-down state of its own. */
bool stands_for_a_record(const TRANCHE *trp)
{
    return trp->t_credit || trp->t_irr || trp->t_hedge || trp->t_hedge_leg || trp->t_expensep;
}

/* The tranche's paid-down states, read by the period engine's paid-down
** test: 0 never paid down by its balance, 1 paid down by its blocks' test,
** 2 paid down once its balance is gone, 3 the same but able to come back
** through write-ups. The second state is the first taken without the
** blocks' PAID_DOWN_WHEN formulas (the state as of the latest update). A
** tranche flagged paid down as of the latest update keeps the flag only
** when its state says so or the deal itself is paid down by then: its
** paid-down update month is not after the latest update month (the
** pay-down date itself falls within that month, after the first day the
** month is held as). A
** tranche a claim bucket covers keeps its claims after its balance is
** gone: it is never paid down by its balance. */
void set_paiddown_states(CMO *cmop, TRANCHE *trp)
{
    const int kind = (unsigned char)trp->t_kind;
    int state = 0, cdu_state = 0;
    if (trp->t_origbal >= 0.0005 && !trp->t_in_claim_bucket && !stands_for_a_record(trp) &&
        trp->t_kind != TRANCHE_KIND_SYMVAR) {
        if (collateral_kind(kind)) {
            state = cmop->cmo_collat_replaced ? 1 : 2;
        } else {
            state = cm_tr_paid_down_with_bal_from_blocks(cmop, trp, 0);
            cdu_state = state == 1 ? cm_tr_paid_down_with_bal_from_blocks(cmop, trp, 1) : state;
        }
    }
    trp->t_paiddown_mode = (uint8_t)state;
    trp->t_cdu_paiddown_mode = (uint8_t)cdu_state;
    const bool deal_paid_down =
        cmop->cmo_paid_down_cdu_date > 0 && cmop->cmo_paid_down_cdu_date <= cmop->cmo_latest_cdu_date;
    if (!deal_paid_down && state < 2) trp->t_cdu_paiddown = 0;
}

} // namespace

/* The balance pass of a read deal: each tranche's stated BALANCE against
** its balance, SYMVAR tranches named by a define variable, the COUPONCAP
** definition shared by all of a tranche's blocks, its paid-down states,
** duplicated full names;
** the groups' original balances; blocks notional with a group against it;
** the single-tranches-only list. */
void cm_validate_orig_bals(CMO *cmop)
{
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        const double stated = trp->t_stated_balance;
        if (stated > 0.0 && std::fabs(stated - trp->t_origbal) > 0.001)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("Test balance %.3f <> actual balance %.3f for tranche %s", stated, trp->t_origbal,
                                  cm_longname(trp->t_name)).c_str(), "", "");
        if (trp->t_kind == TRANCHE_KIND_SYMVAR && trp->t_symvar_slot < 0) find_symvar(cmop, trp);
        if (trp->t_kind == TRANCHE_KIND_SYMVAR && trp->t_symvar_slot < 0)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("Tranche name %s is not a known SYMVAR ", cm_longname(trp->t_name)).c_str(), "", "");
        check_tranche_blocks(cmop, trp);
        set_paiddown_states(cmop, trp);
        set_class_code(trp);
        /* The deal record has no association record yet: its count is 0. */
        if (cmop->cmo_indep_group_sets) cm_set_v_tr_assoc_groupnos(cmop, trp);
        if (!trp->t_full_name || cm_cmoerrp(cmop)->cmoerr_errchk_level < CM_ERRLEVEL_MODERATE) continue;
        for (TRANCHE *o = trp->t_next; o; o = o->t_next) {
            if (!o->t_full_name || strcmp_mod_spaces(trp->t_full_name, o->t_full_name) != 0) continue;
            if ((trp->t_kind == TRANCHE_KIND_SYMVAR) != (o->t_kind == TRANCHE_KIND_SYMVAR)) continue;
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt(" For deal %.200s Tranche \"%s\" has duplicated FULL_NAME \"%s\" with tranche \"%s\"  ",
                                              cmop->cmo_dealname ? cmop->cmo_dealname : "", cm_longname(trp->t_name),
                                              trp->t_full_name, cm_longname(o->t_name)).c_str());
        }
    }
    for (int g = 0; g <= cmop->cmo_max_groupno; ++g) {
        GROUP *gp = cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
        if (!gp) continue;
        /* The group's standardized ORIG_COLL_BAL, or none. */
        if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) {
            DEFINEVAR *found = nullptr;
            for (DEFINEVAR *p = cmop->cmo_first_stdvarp; p && !found; p = p->dv_next_stdvar)
                if (p->dv_stdvar_type == STDVAR_ORIG_COLL_BAL && p->dv_groupno == g) found = p;
            cmo_validate_standardvar_orig_coll_bal(cmop, found, g);
        }
        if (gp->group_origbal == 0.0) gp->group_origbal = cm_coll_orig_bal(cmop, g);
        if (gp->group_collat_bal == 0.0) gp->group_collat_bal = cm_coll_bal_lagmon(cmop, g, 0);
    }
    check_group_notional_blocks(cmop);
    check_single_tranche_list(cmop);
}

void cm_validate_pricing_speed(CMO *) {}

SCHED *validate_amort_schedule(CMO *cmop, int schedno, const char *label, int, void *, int check, double expected)
{
    SCHED *schedp = cmo_schedno_p(cmop, schedno);
    if (!check || !schedp) return schedp;
    const double sum = tot_vect(schedp->sched_vvals, schedp->sched_nvals);
    if (sum < expected - kAmortSumTolerance || sum > expected + kAmortSumTolerance) {
        char name[300];
        cm_sprintf_sched_name(name, sizeof name, schedp);
        const std::string msg = std::string("AMORT schedule sum mismatch. ") + name +
                                cmopars_fmt(" Sched sum ($%.2f) doesn't equal %s ($%.2f)  (diff=$%.2f)", sum,
                                            label ? label : "", expected, sum - expected);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    }
    return schedp;
}

int find_buy_collat_loan(CMO *cmop, const PAY_RULE_ARG *argp, POOL_INFO **pipp)
{
    const char *name = cm_longname(argp->prap_name);
    bool grouped = false;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (pip->pi_groupno >= 1 && pip->pi_category != CATEGORY_NOT_GROUPED) grouped = true;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (same_loan_name(pip, name)) {
            if (pipp) *pipp = pip;
            return 0;
        }
    if (pipp) *pipp = nullptr;
    POOL_INFO *found = nullptr;
    for (int i = 0; cmop->cmo_vreinv_pips && i < cmop->cmo_n_reinv_pips && !found; i++)
        if (cmop->cmo_vreinv_pips[i] && same_loan_name(cmop->cmo_vreinv_pips[i], name)) found = cmop->cmo_vreinv_pips[i];
    if (!found)
        fatal(cmop, cmopars_fmt("Unable to find in COLLAT or REINV_COLLAT loan_ID %s for  pay: BUY_COLLAT (\"%s\")", name,
                                name));
    check_tba_loan(cmop, found, argp->prap_code, name, grouped);
    if (pipp) *pipp = found;
    return 1;
}
