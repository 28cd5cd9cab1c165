/*
** The pseudo tranches a deal makes for itself so that hosts, payment rules
** and update files treat non-bond cash like tranches: one per IRR account
** (with a block of its own), credit enhancement, hedge and hedge leg, and
** one per collateral group (with its collateral block). They are made once per deal, after the COLLATERAL
** record or on a CREATE_PSEUDO_TRANCHES record, and only when the host asks
** for them, the deal has CDO tests, or a parent deal names one of them.
*/
#include <cstring>
#include <string>
#include <vector>

#include "engine/records/cmoexpense.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/clock/cmobals.h"
#include "engine/records/cmosched_val.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/records/cmoentity_name.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "sys/cmodates.h"
#include "sys/commutil_mem.h"

namespace {

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

int ignore_flags(CMO *cmop) { return cmop->cmo_alteroptp ? cmop->cmo_alteroptp->alto_ignore_descriptive_info : 0; }

bool strip_group(const GROUP *gp)
{
    return gp->group_is_pseudo == GROUP_PSEUDO_XRS || gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO;
}

/* A fatal conflict of a new pseudo tranche's name with an existing tranche. */
void check_conflict(CMO *cmop, const char *what, const char *name)
{
    const TRANCHE *trp = get_tranche_trp_choice(cmop, name);
    if (!trp) return;
    fatal(cmop, cmopars_fmt("%s name \"%s\" conflict with a %s name", what, name,
                            trp->t_kind == TRANCHE_KIND_ORDINARY ? "tranche" : "pseudo tranche"));
}

TRANCHE *named_pseudo_tranche(CMO *cmop, const char *name)
{
    TRANCHE *trp = cm_make_pseudo_tranche(cmop);
    cm_glue_itemname(cmop, trp->t_name, CMO_NAME_MAX_LEN, 1, name, "");
    return trp;
}

void set_descr(CMO *cmop, TRANCHE *trp, const std::string &text)
{
    trp->t_descr = norvasys_cpymalloc(text.c_str(), &cmop->cmo_sys, nullptr);
}

/* A block entry of the tranche naming an existing block, both shares 1.0. */
void add_block_ref(CMO *cmop, TRANCHE *trp, BLOCK *blkp)
{
    BLOCK_REF *ep = cmopars_zalloc<BLOCK_REF>(cmop);
    ep->trblk_prin_share = ep->trblk_int_share = 1.0;
    ep->trblk_blockno = blkp->pb_blockno;
    ep->trblk_blkp = blkp;
    cmopars_append(&trp->t_block_list, ep, &BLOCK_REF::trblk_next);
    trp->t_nblocks++;
}

/* The block named by a negative reference -n of a hedge or leg. */
void add_notional_block(CMO *cmop, TRANCHE *trp, int ref)
{
    BLOCK *blkp = cmo_blockno_p(cmop, -ref);
    add_block_ref(cmop, trp, blkp);
}

/* True when the deal is a child deal whose parent names one of its IRR,
** expense, credit or hedge names among the first 100 of its references. */
bool parent_names_one(CMO *)
{
    /* The deal keeps no child-deal references yet: no parent names any. */
    return false;
}

/* The IRR account's block under its pseudo tranche: a new block of the
** deal taking the payment clock, coupon, day count, business day and
** stages of the account's own block, which learns the new number. The
** tranche's entry takes the block's interest only. */
void irr_block(CMO *cmop, IRR *irrp, TRANCHE *trp)
{
    BLOCK *srcp = &irrp->irr_block;
    BLOCK *blkp = cmopars_zalloc<BLOCK>(cmop);
    cmopars_append(&cmop->cmo_first_blkp, blkp, &BLOCK::pb_next);
    cmop->cmo_last_blkp = blkp;
    blkp->pb_blockno = ++cmop->cmo_nblocks;
    add_block_ref(cmop, trp, blkp);
    trp->t_block_list->trblk_prin_share = 0.0;
    copy_basic_block_info(cmop, blkp, srcp);
    blkp->pb_coupon = srcp->pb_coupon;
    blkp->pb_stage.stage_fixed = srcp->pb_stage.stage_fixed;
    blkp->pb_stage.stage_fixed_coupon = srcp->pb_stage.stage_fixed_coupon;
    if (srcp->pb_stage.stage_daycountp)
        blkp->pb_stage.stage_daycountp = cm_cpymalloc_daycount(cmop, srcp->pb_stage.stage_daycountp);
    if (srcp->pb_stage.stage_businessdayp)
        blkp->pb_stage.stage_businessdayp = cm_cpymalloc_businessday(cmop, srcp->pb_stage.stage_businessdayp);
    blkp->pb_freq_mos = srcp->pb_freq_mos;
    cm_append_nextstage_copies(cmop, blkp, srcp);
    srcp->pb_blockno = blkp->pb_blockno;
    blkp->pb_trp = trp;
    blkp->pb_tr_blockidx = trp->t_nblocks;
    blkp->pb_alt_bal = blkp->pb_origbal = srcp->pb_origbal;
    blkp->pb_orig_coupon = srcp->pb_orig_coupon;
    blkp->pb_factor = blkp->pb_prev_factor = blkp->pb_accr_factor = 1.0;
}

/* One pseudo tranche per IRR account, in the accounts' order, at the
** account's balance and paying its interest. */
void irr_tranches(CMO *cmop)
{
    for (IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next) {
        const std::string name = cm_longname(irrp->irr_name);
        check_conflict(cmop, "IRR", name.c_str());
        TRANCHE *trp = named_pseudo_tranche(cmop, name.c_str());
        if (irrp->irr_full_name) set_descr(cmop, trp, irrp->irr_full_name);
        trp->t_irr = irrp;
        trp->t_bal = trp->t_origbal = trp->t_balance = irrp->irr_balance;
        cm_calc_tranche_py_factor(cmop, trp);
        trp->t_kind = TRANCHE_KIND_IRR;
        trp->t_orig_coupon = trp->t_orig_coupon2 = irrp->irr_block.pb_orig_coupon;
        irr_block(cmop, irrp, trp);
        cm_alloc_hist_pmts(cmop, trp, 0);
    }
}

void credit_tranches(CMO *cmop)
{
    for (int i = 0; i < cmop->cmo_ncredits; i++) {
        CREDIT_ENHANCEMENT *cp = cmop->cmo_vcredp[i];
        if (!cp || cp->cred_no_build_tranche) continue;
        const std::string name = cm_longname(cp->cred_name);
        check_conflict(cmop, "Credit_Enhancement", name.c_str());
        TRANCHE *trp = named_pseudo_tranche(cmop, name.c_str());
        if (cp->cred_description) set_descr(cmop, trp, cp->cred_description);
        trp->t_credit = cp;
        const double bal = cp->cred_starting_balance;
        trp->t_bal = trp->t_origbal = trp->t_balance = bal;
        if (cmop->cmo_vcredit_balances && cp->cred_no >= 0 && cp->cred_no < cmop->cmo_ncredits_alloc)
            cmop->cmo_vcredit_balances[cp->cred_no] = bal;
        cm_calc_tranche_py_factor(cmop, trp);
        trp->t_kind = (signed char)(5 + (cp->cred_kind == 'c' ? 0 : cp->cred_kind));
        trp->t_currency = cp->cred_currency;
        cm_alloc_hist_pmts(cmop, trp, 0);
    }
}

enum { NOTIONAL_WITH_TRANCHE = 2, NOTIONAL_WITH_SCHEDULE = 6 };

/* The tranches a NOTIONAL WITH TRANCHE block follows, in order. */
std::vector<int> notional_tranches(const BLOCK *blkp)
{
    std::vector<int> v;
    if (blkp->pb_notional_kind != NOTIONAL_WITH_TRANCHE) return v;
    if (blkp->pb_notional_ref >= 0) v.push_back(blkp->pb_notional_ref);
    else if (blkp->pb_notional_ref == -1 && blkp->pb_notional_refs)
        for (int i = 0; i < CMO_MAX_NOTIONAL_REFS && blkp->pb_notional_refs[i] >= 0; i++) v.push_back(blkp->pb_notional_refs[i]);
    return v;
}

/* The original balance of a hedge's notional block that names no
** formula: a schedule's starting value, or the original balances of the
** tranches it follows. */
void hedge_origbal_without_formula(CMO *cmop, const HEDGE *hp, BLOCK *blkp)
{
    if (blkp->pb_origbal != 0)
        fatal(cmop, cmopars_fmt("For deal %.200s HEDGE \"%s\" BALANCE STARTING requires BALANCE NOTIONAL WITH FORMULA ",
                                cmop->cmo_dealname, hp->hedge_name));
    const std::vector<int> trs = notional_tranches(blkp);
    if (trs.empty()) {
        if (blkp->pb_notional_schedno >= 1)
            blkp->pb_origbal = cm_schedule_val(cmop, cmo_schedno_p(cmop, blkp->pb_notional_schedno), 0, 0);
        return;
    }
    double sum = 0;
    bool other_than_schedule = false;
    for (int t : trs) {
        TRANCHE *ref = cmo_trancheno_p(cmop, t);
        for (BLOCK_REF *ep = ref ? ref->t_block_list : nullptr; ep; ep = ep->trblk_next) {
            BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
            if (!bp) continue;
            sum += cmo_get_blk_orig_bal(cmop, bp, 0, 0, 0);
            if (bp->pb_notional_kind != NOTIONAL_WITH_SCHEDULE) other_than_schedule = true;
        }
    }
    blkp->pb_origbal = sum;
    if (sum < 0.0005 && other_than_schedule)
        fatal(cmop, cmopars_fmt("For deal %.200s HEDGE \"%s\" BALANCE NOTIONAL WITH TRANCHE refers to the tranche with 0 "
                                "original balance ",
                                cmop->cmo_dealname, hp->hedge_name));
}

/* The original balance given by the block's formula (the END formula when
** there is one), evaluated under the hedge's error hook. */
void hedge_origbal_from_formula(CMO *cmop, const HEDGE *hp, BLOCK *blkp)
{
    if (!notional_tranches(blkp).empty())
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("For deal %.200s HEDGE \"%s\" BALANCE NOTIONAL WITH FORMULA and BALANCE "
                                          "NOTIONAL WITH TRANCHE could not be combined  ",
                                          cmop->cmo_dealname, hp->hedge_name)
                                  .c_str());
    if (blkp->pb_origbal != 0) return;
    EXPR formula = blkp->pb_notional_end_exprp ? blkp->pb_notional_end_exprp : blkp->pb_notional_begin_exprp;
    HEDGE_ORIGBAL_TRAP trap{cmop->cmo_errdie_trap_fcn, cmop->cmo_errdie_trap_ctx, hp};
    auto restore = [&] {
        cmop->cmo_errdie_trap_fcn = trap.saved_fcn;
        cmop->cmo_errdie_trap_ctx = trap.saved_ctx;
    };
    cmop->cmo_errdie_trap_fcn = cm_hedge_origbal_eval_errdie_trap;
    cmop->cmo_errdie_trap_ctx = &trap;
    double v = 0;
    cm_run_trapped(cmop, [&] { v = cm_eval_expr(cmop, formula); }, restore);
    restore();
    blkp->pb_origbal = v;
}

/* A hedge's notional block: the tranche's only block, its original
** balance worked out, the block at factor 1 and the tranche at its
** balance. */
void hedge_notional_block(CMO *cmop, HEDGE *hp, TRANCHE *trp)
{
    BLOCK *blkp = cmo_blockno_p(cmop, -hp->hedge_pseudo_ref);
    add_block_ref(cmop, trp, blkp);
    if (blkp->pb_notional_begin_exprp || blkp->pb_notional_end_exprp)
        hedge_origbal_from_formula(cmop, hp, blkp);
    else
        hedge_origbal_without_formula(cmop, hp, blkp);
    blkp->pb_balance = blkp->pb_origbal;
    blkp->pb_factor = blkp->pb_prev_factor = blkp->pb_accr_factor = 1.0;
    blkp->pb_trp = trp;
    blkp->pb_tr_blockidx = trp->t_nblocks;
    trp->t_bal = trp->t_origbal = trp->t_balance = blkp->pb_origbal;
    cm_calc_tranche_py_factor(cmop, trp);
}

/* The code of a tranche's currency, the deal's when it names none. */
const char *currency_code(CMO *cmop, const TRANCHE *trp)
{
    const CURRENCY *cp = trp->t_currency ? trp->t_currency : cmop->cmo_deal_currencyp;
    if (cp && cp->currency_code) return cp->currency_code;
    return cmop->cmo_currency;
}

/* A leg paid in a currency must pay on a tranche of the same currency. */
void check_leg_currency(CMO *cmop, const HEDGE *hp, const HEDGE_LEG *lp)
{
    if (!lp->hleg_currency || lp->hleg_optpmt < 1 || lp->hleg_optpmt > 4 || cmopars_errlevel(cmop) < CM_ERRLEVEL_EXTENDED)
        return;
    const TRANCHE *ref = cmo_trancheno_p(cmop, lp->hleg_trancheno);
    const char *leg_code = lp->hleg_currency->currency_code ? lp->hleg_currency->currency_code : "";
    const char *tr_code = currency_code(cmop, ref);
    if (strcmp(leg_code, tr_code) == 0) return;
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                          cmopars_fmt("For deal %.200s hedge %s leg %s currency %s does not match referred tranche "
                                      "\"%s\" currency %s ",
                                      cmop->cmo_dealname, hp->hedge_name, lp->hleg_name ? lp->hleg_name : "", leg_code,
                                      cm_longname(ref->t_name), tr_code)
                              .c_str());
}

void hedge_tranches(CMO *cmop)
{
    for (HEDGE *hp = cmop->cmo_first_hedgep; hp; hp = hp->hedge_next) {
        if (hp->hedge_pseudo_ref == HEDGE_NO_BUILD) {
            hp->hedge_pseudo_ref = 0;
            continue;
        }
        check_conflict(cmop, "Hedge", hp->hedge_name);
        TRANCHE *trp = named_pseudo_tranche(cmop, hp->hedge_name);
        if (hp->hedge_description) set_descr(cmop, trp, hp->hedge_description);
        trp->t_hedge = hp;
        if (hp->hedge_pseudo_ref < 0) hedge_notional_block(cmop, hp, trp);
        trp->t_kind = TRANCHE_KIND_HEDGE;
        hp->hedge_pseudo_ref = trp->t_trancheno;
        cm_alloc_hist_pmts(cmop, trp, 0);
        for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) {
            check_leg_currency(cmop, hp, lp);
            const std::string name = cmopars_fmt("%s_%s", hp->hedge_name, lp->hleg_name ? lp->hleg_name : "");
            check_conflict(cmop, "HedgeLeg", name.c_str());
            TRANCHE *ltrp = named_pseudo_tranche(cmop, name.c_str());
            ltrp->t_hedge_leg = lp;
            ltrp->t_kind = TRANCHE_KIND_HEDGE_LEG;
            if (lp->hleg_block_ref < 0) add_notional_block(cmop, ltrp, lp->hleg_block_ref);
            lp->hleg_pseudo_ref = ltrp->t_trancheno;
            cm_alloc_hist_pmts(cmop, ltrp, 0);
        }
    }
}

const char *root_name(CMO *cmop, int kind)
{
    if (!cmop->cmo_make_collat_tranche_7) return "COLLAT";
    switch (kind) {
    case 100: return "COLLAT_NET";
    case 101: return "COLLAT_GROSS";
    case 102: return "COLLAT_SERV";
    case 103: return "COLLAT_PO";
    case 104: return "COLLAT_IO";
    default: return "COLLAT";
    }
}

void reserved_name(CMO *cmop, const char *name)
{
    if (get_tranche_trp_choice(cmop, name))
        fatal(cmop, cmopars_fmt("CM_MAKE_COLLAT_TRANCHE: \"%s\" already exists for some reason.  This name is reserved "
                                "for Norva use. Please modify existing bond name.",
                                name));
}

/* The collateral block of the tranche, numbered after the deal's last. */
BLOCK *collat_block(CMO *cmop, TRANCHE *trp, const GROUP *gp)
{
    BLOCK *blkp = cmopars_zalloc<BLOCK>(cmop);
    /* The group's DEFINE PSEUDO_TRANCHE COLLAT block is the template; a
    ** group without one follows the deal's first block. */
    const BLOCK *tmpl = gp->group_collat_pseudo_blkp;
    copy_basic_block_info(cmop, blkp, tmpl);
    cmopars_append(&cmop->cmo_first_blkp, blkp, &BLOCK::pb_next);
    cmop->cmo_last_blkp = blkp;
    blkp->pb_blockno = ++cmop->cmo_nblocks;
    add_block_ref(cmop, trp, blkp);
    blkp->pb_tranche_kind = (uint8_t)trp->t_kind;
    blkp->pb_stage.stage_freq_mos = blkp->pb_stage.stage_freq_mos ? blkp->pb_stage.stage_freq_mos : 1;
    cm_init_current_stagep(cmop, blkp);
    blkp->pb_index_lag = PB_INDEX_LAG_NONE;
    blkp->pb_origbal_sched = -1e20;
    blkp->pb_first_indexno = -1;
    blkp->pb_is_collat_pseudo = 1;
    blkp->pb_groupno = (int16_t)gp->group_no;
    blkp->pb_trp = trp;
    blkp->pb_tr_blockidx = trp->t_nblocks;
    blkp->pb_factor_mult = 0;
    if (tmpl) {
        if (tmpl->pb_stage.stage_businessdayp)
            blkp->pb_stage.stage_businessdayp = cm_cpymalloc_businessday(cmop, tmpl->pb_stage.stage_businessdayp);
        /* The template's FACTOR keyword is its factor (the block lines of
        ** TRANCHE records keep it as the multiplier). */
        blkp->pb_factor_mult = tmpl->pb_factor_mult != 0 ? tmpl->pb_factor_mult : tmpl->pb_factor;
    }
    const double one = blkp->pb_factor_mult != 0 ? blkp->pb_factor_mult : 1.0;
    const double f = (blkp->pb_origbal >= 0.0005 || blkp->pb_notional_kind) ? one : 0.0;
    blkp->pb_factor = blkp->pb_prev_factor = blkp->pb_accr_factor = f;
    if (!tmpl) {
        /* Without a template block the clock comes from the deal. */
        blkp->pb_delay_days = cmop->cmo_cur_delay;
        if (cmop->cmo_dealclock.dealclock_firstpay_date > 0) {
            blkp->pb_stage.stage_next_date = cmop->cmo_dealclock.dealclock_firstpay_date;
            blkp->pb_dated_date = add_yyyymmdd_valid(blkp->pb_stage.stage_next_date, -(30 + blkp->pb_delay_days));
        }
        blkp->pb_settle_date = cmop->cmo_deal_settle_date;
    }
    cm_setup_block_abs_clock_info(cmop, blkp);
    const int64_t settle = cmop->cmo_closing_sched_case_12 ? cmop->cmo_settle_cdu_date : blkp->pb_settle_date;
    cm_setup_block_settle_clock_info(cmop, blkp, settle);
    cm_setup_tr_settle_clock_info(cmop, trp, settle);
    cm_set_block_lag_months(cmop, blkp);
    return blkp;
}

} // namespace

TRANCHE *cm_make_collat_tranche(CMO *cmop, int groupno, int kind)
{
    GROUP *gp = cm_groupp_or_die(cmop, groupno);
    const int ignore = ignore_flags(cmop);
    if (strip_group(gp) && !(cmop->cmo_qelmmiscp && cmop->cmo_qelmmiscp->qelmmisc_make_xrs_tranche)) return nullptr;
    if (gp->group_is_pseudo == GROUP_PSEUDO_SUBSET && (ignore & 8)) return nullptr;
    if (strip_group(gp) && (ignore & 16)) return nullptr;
    if (gp->group_collat_pseudo_blkp && gp->group_collat_pseudo_blkp->pb_no_build_tranche) return nullptr;
    TRANCHE *trp;
    if (groupno != 0) {
        std::string prefix, dprefix;
        if (strip_group(gp)) {
            if (gp->group_name[0] != 'X') prefix = "XRS_";
        } else if (!gp->group_no_collat_prefix) {
            prefix = "COLLAT_";
            dprefix = "COLLAT: ";
        }
        const std::string part = gp->group_name[0] ? cm_longname(gp->group_name) : std::to_string(groupno);
        if (prefix.size() + part.size() > CMO_NAME_MAX_LEN)
            fatal(cmop, cmopars_fmt("CM_MAKE_COLLAT_TRANCHE: collateral bond name, %s%s, exceeds maximum # of allowed "
                                    "characters (%d).  Please modify group name.",
                                    prefix.c_str(), part.c_str(), CMO_NAME_MAX_LEN));
        const std::string name = prefix + part;
        reserved_name(cmop, name.c_str());
        trp = named_pseudo_tranche(cmop, name.c_str());
        if (!dprefix.empty())
            set_descr(cmop, trp, cmopars_fmt("%s%s", dprefix.c_str(), gp->group_fullname ? gp->group_fullname : part.c_str()));
    } else {
        const char *name = root_name(cmop, kind);
        reserved_name(cmop, name);
        trp = named_pseudo_tranche(cmop, name);
        set_descr(cmop, trp, gp->group_fullname && !cmop->cmo_make_collat_tranche_7 ? gp->group_fullname : name);
    }
    trp->t_py_set = 1;
    trp->t_kind = (signed char)(strip_group(gp) ? TRANCHE_KIND_XRS_COLLAT : kind);
    trp->t_currency = gp->group_currency;
    collat_block(cmop, trp, gp);
    cm_alloc_hist_pmts(cmop, trp, 0);
    return trp;
}

void cm_create_collat_credit_pseudo_tranches(CMO *cmop)
{
    if (cmop->cmo_pseudo_tranches_built) return;
    cmop->cmo_pseudo_tranches_built = 1;
    bool go = cmop->cmo_make_collat_tranche != 0;
    if (!go && cmop->cmo_uses_cdotests) go = true, cmop->cmo_make_collat_tranche = 1;
    if (!go && cmop->cmo_parent_cmop && parent_names_one(cmop)) go = true, cmop->cmo_make_collat_tranche = 1;
    if (!go) {
        for (HEDGE *hp = cmop->cmo_first_hedgep; hp; hp = hp->hedge_next) {
            hp->hedge_pseudo_ref = 0;
            for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) lp->hleg_pseudo_ref = 0;
        }
        return;
    }
    irr_tranches(cmop);
    credit_tranches(cmop);
    for (EXPENSE *expp = cmop->cmo_first_expp; expp; expp = expp->exp_next) cm_make_expense_tranche(cmop, expp);
    hedge_tranches(cmop);
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cm_groupp(cmop, g);
        if (!gp || gp->group_is_pseudo == GROUP_PSEUDO_HMBS) continue;
        if (gp->group_pnote_names && gp->group_pnote_names->strv_n == 0) continue;
        if (cmop->cmo_make_collat_tranche_7) {
            for (int kind : {4, 101, 102, 103, 104}) cm_make_collat_tranche(cmop, g, kind);
        } else {
            cm_make_collat_tranche(cmop, g, TRANCHE_KIND_COLLAT);
        }
    }
}

namespace {

/* The group's collateral-balance slot of a collateral period, the vector
** made or grown on first need; NULL for a negative period. */
double *collbal_slot(CMO *cmop, GROUP *gp, int per)
{
    if (per < 0) return nullptr;
    if (per >= gp->group_ncollbal) {
        const int n = per + 1 > cmop->cmo_collat_nper + 21 ? per + 1 : cmop->cmo_collat_nper + 21;
        auto *v = (double *)norvasys_sizemalloc_exact(n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        if (!v) fatal(cmop, "Out of memory for a group's collateral balances");
        if (gp->group_vcollbal) {
            memcpy(v, gp->group_vcollbal, gp->group_ncollbal * sizeof(double));
            norvasys_free(gp->group_vcollbal, 0, &cmop->cmo_sys, nullptr);
        }
        gp->group_vcollbal = v;
        gp->group_ncollbal = n;
    }
    return &gp->group_vcollbal[per];
}

void add_collbal(CMO *cmop, GROUP *gp, double prev, double cur)
{
    if (double *s = collbal_slot(cmop, gp, cmop->cmo_collat_per - 1)) *s += prev;
    if (double *s = collbal_slot(cmop, gp, cmop->cmo_collat_per)) *s += cur;
}

} // namespace

void cm_coll_groupno_updates0(CMO *cmop, POOL_INFO *pip, double a, double b)
{
    /* A SHORT position counts against its group, a FOR_REF_ONLY one not at
    ** all; a position in another currency counts at its swap rate. */
    double m = 1.0;
    if (cmop->cmo_has_special_swap_positions && pip->pi_servp) {
        const CMO_PISERV_INFO *sp = pip->pi_servp;
        const double sign = sp->cmpiserv_ref_kind == 1 ? 0.0 : sp->cmpiserv_ref_kind == 2 ? -1.0 : 1.0;
        m = sign * (sp->cmpiserv_currency ? sp->cmpiserv_swap_rate : 1.0);
    }
    const double cur = a * m;
    const double prev = (cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_CDI ? a : b) * m;
    GROUP *own = cm_groupp_or_die(cmop, pip->pi_groupno);
    add_collbal(cmop, own, prev, cur);
    if (!cmop->cmo_n_subset_groups) return;
    /* The membership record: the pool's own, or one made for this call. */
    PI_SUBSET_GROUPS *saved = pip->pi_subset_groups;
    const bool temporary = !saved || saved->psg_n < 0;
    if (temporary) {
        pip->pi_subset_groups = nullptr;
        cmo_setup_pip_subset_groups(cmop, own, pip, 1, 1);
    }
    auto restore = [&] {
        if (!temporary) return;
        cm_free_pi_subset_groups(cmop, pip);
        pip->pi_subset_groups = saved;
    };
    cm_run_trapped(
        cmop,
        [&] {
            const PI_SUBSET_GROUPS *rec = pip->pi_subset_groups;
            for (int i = 1; rec && i <= rec->psg_n; i++) {
                GROUP *sp = cm_groupp_or_die(cmop, rec->psg_groupnos[i]);
                if (!strip_group(sp) || pip->pi_category == 13) {
                    add_collbal(cmop, sp, prev, cur);
                    continue;
                }
                /* Strip groups are not made while the host ignores them. */
                if (ignore_flags(cmop) & 16)
                    fatal(cmop, cmopars_fmt("Internal error: strip group %s met while strip groups are ignored",
                                            cm_entity_name(cmop, CMO_ENTITY_GROUP, sp->group_no)));
                double f = 0.0;
                if (sp->group_is_pseudo == GROUP_PSEUDO_XRS_IO) {
                    /* the interest-only strip takes the part of the pool's
                    ** rate above the strip's rate, relative to that rate */
                    const double R = sp->group_v_xrsp ? sp->group_v_xrsp[0]->xrs_rate : 0.0;
                    const double r = cm_eval_pool_rate(cmop, pip, nullptr, nullptr, 0, 0);
                    f = R > 0.0 && r > R ? (r - R) / R : 0.0;
                } else {
                    const int strip = sp->group_v_xrsp ? sp->group_v_xrsp[0]->xrs_xrsno : 0;
                    f = pip->pi_xrs_frac && strip >= 1 && strip <= CMO_MAX_GROUP_XRS + 1 ? pip->pi_xrs_frac[strip - 1] : 0.0;
                }
                add_collbal(cmop, sp, f * prev, f * cur);
            }
        },
        restore);
    restore();
}
