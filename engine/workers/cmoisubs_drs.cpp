/*
** Reset-forecast records of the deal and the validation of a host's
** reset-forecast request. Validation never raises for a bad request: it
** answers 1 with a message and leaves the deal unchanged.
*/
#include "engine/workers/cmoisubs_drs.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/clock/cmoclock.h"
#include "engine/collat/cmocollat.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/rules/cmopayrule.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/workers/cmoisubs_addl.h"
#include "engine/records/groups/cmomember.h"
#include "formula/parseval.h"
#include "sys/compdate.h"
#include "engine/reftab/cmoidx.h"
#include "engine/runtime/cmoutil.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmotrigger.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

// The two markers mean "leave this as it is" in a request field. Zero cannot serve for that, since
// a balance, rate or floor of 0 is a real setting. The set-up steps test a field against its
// marker and pass over it on a match.
constexpr int kNotSetInt = QELMDRF_NOTSET_INT;
constexpr double kNotSetDbl = QELMDRF_NOTSET_DBL;
constexpr int32_t kAssetKeyCdo = 20;
constexpr unsigned char kCategoryWl = 2;

// cm_errdie raises the error. The second call stands behind it so that control cannot run back
// into the caller, which [[noreturn]] forbids. Callers rely on this and go on without a return, as
// zalloc_n does after its null test.
[[noreturn]] void raise(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* Sets *msgp to a new message and answers 1. */
__attribute__((format(printf, 2, 3))) int refuse(char **msgp, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // The text is cut at 511 characters plus its terminator, so a long name shortens the message
    // and cannot overrun the buffer.
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // The message comes from strdup, so it is released with free and not with norvasys_free;
    // build_query does the same with the ones it collects. Without a msgp the refusal still
    // answers 1 and the text is dropped.
    if (msgp != nullptr) {
        *msgp = strdup(buf);
    }
    return 1;
}

/* A double field is bad when negative, unless it holds the not-set marker. */
bool bad_double(double v)
{
    // The marker is tested by exact equality, so a field passes when it is 0 or more or holds
    // precisely kNotSetDbl. A balance of -5 is bad.
    return v < 0.0 && v != kNotSetDbl;
}

/* The first entry of the type in the whole list. */
QELMDRF_MOD *first_of_type(const QELMDRF *reqp, int type)
{
    // Null entries are stepped over. The deal and collateral checks compare the result with the
    // entry at hand: with two entries of one type, the first passes as itself and the second is
    // refused.
    for (int i = 0; i < reqp->qelmdrf_n_modp; i++) {
        QELMDRF_MOD *m = reqp->qelmdrf_v_modp[i];
        if (m != nullptr && m->qelmdrf_mod_type == type) {
            return m;
        }
    }
    return nullptr;
}

/* Calls fn on each entry of the type standing before modp; stops when fn
** answers true and answers that. */
template <class Fn>
bool any_earlier(const QELMDRF *reqp, const QELMDRF_MOD *modp, int type, Fn fn)
{
    for (int i = 0; i < reqp->qelmdrf_n_modp; i++) {
        QELMDRF_MOD *m = reqp->qelmdrf_v_modp[i];
        // Stopping at modp puts a duplicate down to the later of two entries. While build_query
        // runs, modp is not in the list yet, so the loop covers all the templates accepted so far.
        if (m == modp) {
            return false;
        }
        if (m != nullptr && m->qelmdrf_mod_type == type && fn(m)) {
            return true;
        }
    }
    return false;
}

// These are standardized-variable types: they index cmo_stdvar_vars in stdvar_no and are compared
// with dv_stdvar_type in group_stdvar.
constexpr int kStdvarReinvestPrice = 25;
constexpr int kStdvarReinvestPct = 28;
constexpr int kStdvarReinvestEnd = 37;

/* The number of the deal's (first) standardized #var of the type, 0 none. */
int stdvar_no(const CMO *cmop, int type)
{
    return cmop->cmo_stdvar_vars != nullptr ? cmop->cmo_stdvar_vars[type] : 0;
}

/* The IRR account of an IRR account's tranche, else the account whose
** associated blocks hold the tranche's first block. */
IRR *tranche_irrp(CMO *cmop, const TRANCHE *trp)
{
    if (trp->t_irr != nullptr) {
        return trp->t_irr;
    }
    if (trp->t_block_list == nullptr) {
        return nullptr;
    }
    int bno = trp->t_block_list->trblk_blockno;
    for (IRR *ip = cmop->cmo_first_irrp; ip != nullptr; ip = ip->irr_next) {
        // Two bounds apply, the account's own count and the size of the array, so that a count
        // above IRR_MAX_BLOCKS does not read past irr_blocks.
        for (int i = 0; i < ip->irr_nblocks && i < IRR_MAX_BLOCKS; i++) {
            if (ip->irr_blocks[i] == bno) {
                return ip;
            }
        }
    }
    return nullptr;
}

/* The tranche's first block: by pointer, else by number; NULL when the
** number names no block. */
BLOCK *first_blockp(CMO *cmop, const TRANCHE *trp)
{
    const BLOCK_REF *ep = trp->t_block_list;
    if (ep == nullptr) {
        return nullptr;
    }
    if (ep->trblk_blkp != nullptr) {
        return ep->trblk_blkp;
    }
    for (BLOCK *bp = cmop->cmo_first_blkp; bp != nullptr; bp = bp->pb_next) {
        if (bp->pb_blockno == ep->trblk_blockno) {
            return bp;
        }
    }
    return nullptr;
}

/* The entry of the deal's added-item list that stands for the tranche or
** expense, NULL for an item parsed with the deal. */
CMO_ADDLX *added_entry(CMO *cmop, int kind, const void *itemp)
{
    for (CMO_ADDLX *ep = cmop->cmo_addlx_list; ep != nullptr; ep = ep->cmoaddlx_next) {
        // Kind and address must both match. The entry refers to the deal's own TRANCHE or EXPENSE
        // object, so identity is tested by pointer and not by name or number.
        if (ep->cmoaddlx_kind == kind && ep->cmoaddlx_entity == itemp) {
            return ep;
        }
    }
    return nullptr;
}

/* Whether the tranche is one a host added after parsing: its number lies
** above the parsed ones and the added-item list holds it. */
bool is_added_tranche(CMO *cmop, const TRANCHE *trp)
{
    return trp->t_trancheno > cmop->cmo_ntranches_as_parsed && added_entry(cmop, CMO_ADDLX_TRANCHE, trp) != nullptr;
}

/* The same for an expense. */
bool is_added_expense(CMO *cmop, const EXPENSE *xp)
{
    return xp->exp_no > cmop->cmo_nexpenses_as_parsed && added_entry(cmop, CMO_ADDLX_EXPENSE, xp) != nullptr;
}

// Tells which fields of a tranche modification count: the fixed rate, or the index, margin and
// floor. Bad stands for a coupon type the switch below does not know, which validation turns into
// a refusal.
enum class CouponKind { Fixed, Float, Bad };

/* Which coupon a tranche modification sets on the block. */
CouponKind coupon_kind(const BLOCK *blkp, int coupon_type)
{
    switch (coupon_type) {
    case QELMDRFM_TR_COUPON_TYPE_FIXED: return CouponKind::Fixed;
    case QELMDRFM_TR_COUPON_TYPE_FLOAT: return CouponKind::Float;
    case QELMDRFM_TR_COUPON_TYPE_BLOCK: {
        // With type BLOCK the block itself decides, by its current stage or, when none is set, its
        // first one. A floater whose stage has the dummy index counts as fixed, so its
        // modification is read from the fixed-rate field.
        const BLOCK_STAGE *sp = blkp->pb_curstagep != nullptr ? blkp->pb_curstagep : &blkp->pb_stage;
        bool dummy = sp->stage_indexno == STAGE_INDEX_DUMMY;
        return blkp->pb_is_floater != 0 && !dummy ? CouponKind::Float : CouponKind::Fixed;
    }
    default: return CouponKind::Bad;
    }
}

// Without an environment the answer is -1. The test "last deal index < last environment index"
// then fails even for a deal with no index at all (-1 < -1), and no extension is tried.
int env_last_indexno(CMO *cmop)
{
    CMOENV *envp = cmop->cmo_cmoenvp;
    return envp != nullptr ? envp->cmoenv_last_indexno : -1;
}

bool deal_has_index(const CMO *cmop, int ix)
{
    return ix >= 0 && ix < cmop->cmo_n_index_info;
}

} // namespace

// Makes one zeroed modification of the type. With set_defaults the number, date and amount fields
// get the not-set markers, so that a host need fill in just what it wants changed; without it they
// stay 0, which later steps take as a real value. Pointers and vector counts stay null and 0
// either way.
QELMDRF_MOD *cm_alloc_qelmdrf_mod_struct(CMO *cmop, int type, int set_defaults)
{
    auto *m = (QELMDRF_MOD *)norvasys_sizemalloc_exact(sizeof(QELMDRF_MOD), &cmop->cmo_sys, nullptr);
    memset(m, 0, sizeof *m);
    m->qelmdrf_mod_type = type;
    if (set_defaults == 0) {
        return m;
    }
    switch (type) {
    case QELMDRF_MOD_TYPE_DEAL:
        m->qelmdrf_mod_u.qelmdrf_mod_deal.qelmdrfm_deal_terminate_date = kNotSetInt;
        m->qelmdrf_mod_u.qelmdrf_mod_deal.qelmdrfm_deal_reinv_end_date = kNotSetInt;
        break;
    case QELMDRF_MOD_TYPE_TRANCHE: {
        QELMDRF_MOD_TRANCHE *t = &m->qelmdrf_mod_u.qelmdrf_mod_tranche;
        t->qelmdrfm_tr_trno = kNotSetInt;
        t->qelmdrfm_tr_balance = kNotSetDbl;
        t->qelmdrfm_tr_coupon_type = QELMDRFM_TR_COUPON_TYPE_BLOCK;
        t->qelmdrfm_tr_fixed_rate = kNotSetDbl;
        t->qelmdrfm_tr_float_indexno = kNotSetInt;
        t->qelmdrfm_tr_float_margin = kNotSetDbl;
        t->qelmdrfm_tr_float_floor = kNotSetDbl;
        break;
    }
    case QELMDRF_MOD_TYPE_COLLAT:
        m->qelmdrf_mod_u.qelmdrf_mod_collat.qelmdrfm_collat_balance = kNotSetDbl;
        break;
    case QELMDRF_MOD_TYPE_TRIGGER:
        m->qelmdrf_mod_u.qelmdrf_mod_trigger.qelmdrfm_trigger_trigno = kNotSetInt;
        m->qelmdrf_mod_u.qelmdrf_mod_trigger.qelmdrfm_trigger_targetval = kNotSetDbl;
        break;
    case QELMDRF_MOD_TYPE_OPTREDEEM:
        m->qelmdrf_mod_u.qelmdrf_mod_optredeem.qelmdrfm_optredeem_optr_optrno = kNotSetInt;
        m->qelmdrf_mod_u.qelmdrf_mod_optredeem.qelmdrfm_optredeem_optrw_date = kNotSetInt;
        break;
    case QELMDRF_MOD_TYPE_EXPENSE:
        m->qelmdrf_mod_u.qelmdrf_mod_expense.qelmdrfm_expense_expno = kNotSetInt;
        break;
    default:
        break;
    }
    return m;
}

// Validators answer 0 for good and 1 for refused. With fill set, the entry is a query template
// instead of a host's request, and the validator may also blank fields that the deal cannot use.
int cm_validate_user_qelmdrfp_deal(CMO *cmop, QELMDRF *reqp, QELMDRF_MOD *modp, char **msgp, int fill)
{
    QELMDRF_MOD *first = first_of_type(reqp, QELMDRF_MOD_TYPE_DEAL);
    if (first != nullptr && first != modp) {
        return refuse(msgp, "multiple qelmdrf_mod_deal not expected");
    }
    // The reinvestment end is carried by a standardized variable. A deal without one has nothing
    // to set, so the template shows the field as not set.
    if (fill != 0 && stdvar_no(cmop, kStdvarReinvestEnd) < 1) {
        modp->qelmdrf_mod_u.qelmdrf_mod_deal.qelmdrfm_deal_reinv_end_date = kNotSetInt;
    }
    return 0;
}

// The target balance is for the whole deal, which is why group 0 must be a ground group and a
// second collateral entry is refused. The set-up keeps one rule list per record for it.
int cm_validate_user_qelmdrfp_collat(CMO *cmop, QELMDRF *reqp, QELMDRF_MOD *modp, char **msgp, int fill)
{
    GROUP *g0 = cm_groupp_or_die(cmop, 0);
    if (!cm_group_is_ground(g0)) {
        return refuse(msgp, "qelmdrf_mod_collat not supported for multi-group deal");
    }
    QELMDRF_MOD *first = first_of_type(reqp, QELMDRF_MOD_TYPE_COLLAT);
    if (first != nullptr && first != modp) {
        return refuse(msgp, "multiple qelmdrf_mod_collat not expected");
    }
    double bal = modp->qelmdrf_mod_u.qelmdrf_mod_collat.qelmdrfm_collat_balance;
    if (bad_double(bal)) {
        return refuse(msgp, "invalid qelmdrfm_collat_balance (%.2f)", bal);
    }
    // A deal without pools has no collateral balance to offer, so its template field is marked not
    // set.
    if (fill != 0 && cmop->cmo_npools <= 0) {
        modp->qelmdrf_mod_u.qelmdrf_mod_collat.qelmdrfm_collat_balance = kNotSetDbl;
    }
    return 0;
}

int cm_validate_user_qelmdrfp_trigger(CMO *cmop, QELMDRF *reqp, QELMDRF_MOD *modp, char **msgp, int fill)
{
    (void)fill;
    int no = modp->qelmdrf_mod_u.qelmdrf_mod_trigger.qelmdrfm_trigger_trigno;
    // The range is tested before the lookup, so cm_trigno_p is not called with a number outside 1
    // to cmo_ntriggers. Number 0, which build_query also tries, is refused here.
    TRIGGER *tp = (no >= 1 && no <= cmop->cmo_ntriggers) ? cm_trigno_p(cmop, no) : nullptr;
    if (tp == nullptr) {
        return refuse(msgp, "invalid qelmdrfm_trigger_trigno (%d)", no);
    }
    // The set-up works by wrapping the target-value formula. A trigger without one gives
    // setup_trigger nothing to wrap, so it is refused here.
    if (tp->trig_targetval.trigval_exprp == nullptr) {
        return refuse(msgp, "trigger (%s) has no targetval expr", tp->trig_name != nullptr ? tp->trig_name : "");
    }
    if (any_earlier(reqp, modp, QELMDRF_MOD_TYPE_TRIGGER, [no](const QELMDRF_MOD *m) {
            return m->qelmdrf_mod_u.qelmdrf_mod_trigger.qelmdrfm_trigger_trigno == no;
        })) {
        return refuse(msgp, "multiple qelmdrf_mod_trigger with same trigno (%d) not expected", no);
    }
    return 0;
}

int cm_validate_user_qelmdrfp_optredeem(CMO *cmop, QELMDRF *reqp, QELMDRF_MOD *modp, char **msgp, int fill)
{
    const QELMDRF_MOD_OPTREDEEM *o = &modp->qelmdrf_mod_u.qelmdrf_mod_optredeem;
    int no = o->qelmdrfm_optredeem_optr_optrno;
    OPTREDEEM *rp = (no >= 1 && no <= cmop->cmo_n_optredeems) ? cm_optrno_to_optrp(cmop, no) : nullptr;
    if (rp == nullptr) {
        return refuse(msgp, "invalid qelmdrfm_optredeem_optr_optrno (%d)", no);
    }
    /* The redemption's window date. */
    if (rp->optr_date < 1) {
        return refuse(msgp, "optredeem (%s) has no optrw_date", rp->optr_name);
    }
    if (any_earlier(reqp, modp, QELMDRF_MOD_TYPE_OPTREDEEM, [no](const QELMDRF_MOD *m) {
            return m->qelmdrf_mod_u.qelmdrf_mod_optredeem.qelmdrfm_optredeem_optr_optrno == no;
        })) {
        return refuse(msgp, "multiple qelmdrf_mod_optredeem with same optrno (%d) not expected", no);
    }
    // A date of 0 or below is refused in a request, with the not-set marker as the exception. A
    // template from the query is zeroed and so has date 0, which is why the test is left out when
    // fill is set.
    long d = o->qelmdrfm_optredeem_optrw_date;
    if (fill == 0 && d <= 0 && d != kNotSetInt) {
        return refuse(msgp, "invalid qelmdrfm_optredeem_optrw_date (%ld)", d);
    }
    return 0;
}

// One expense holds several formulas: its own and one per MISCVAL. The MISCVAL name picks the
// slot, and a null name means the expense's own formula. The checks below follow that choice, and
// setup_expense resolves the slot by the same rule.
int cm_validate_user_qelmdrfp_expense(CMO *cmop, QELMDRF *reqp, QELMDRF_MOD *modp, char **msgp, int fill)
{
    (void)fill;
    const QELMDRF_MOD_EXPENSE *e = &modp->qelmdrf_mod_u.qelmdrf_mod_expense;
    int no = e->qelmdrfm_expense_expno;
    EXPENSE *xp = (no >= 1 && no <= cmop->cmo_nexpenses) ? cm_expno_expp(cmop, no, 0) : nullptr;
    if (xp == nullptr) {
        return refuse(msgp, "invalid qelmdrfm_expense_expno (%d)", no);
    }
    const char *xname = xp->exp_full_name != nullptr ? xp->exp_full_name : xp->exp_name;
    EXPMISCVAL *mv = nullptr;
    if (e->qelmdrfm_expense_miscval_name != nullptr) {
        for (mv = xp->exp_miscval_list; mv != nullptr; mv = mv->emv_next) {
            if (mv->emv_name != nullptr && strcmp(mv->emv_name, e->qelmdrfm_expense_miscval_name) == 0) {
                break;
            }
        }
        if (mv == nullptr) {
            return refuse(msgp, "invalid qelmdrfm_expense_miscval_name (%s)", e->qelmdrfm_expense_miscval_name);
        }
    }
    // A replacement formula needs a formula to replace, because the set-up wraps the one already
    // in the slot and leaves an empty slot alone.
    if (e->qelmdrfm_expense_expr != nullptr) {
        if (mv == nullptr && xp->exp_formula == nullptr) {
            return refuse(msgp, "expense (%s) has no formula", xname);
        }
        if (mv != nullptr && mv->emv_expr == nullptr) {
            return refuse(msgp, "expense (%s) MISCVAL (%s) has no formula", xname, mv->emv_name);
        }
    }
    // Payments come as a pointer and a count that must agree: both given or both empty. They stand
    // for the whole expense, so they exclude a MISCVAL name and also a replacement formula.
    if (e->qelmdrfm_expense_v_payments != nullptr) {
        if (e->qelmdrfm_expense_n_payments <= 0) {
            return refuse(msgp, "qelmdrfm_expense_n_payments must > 0 with qelmdrfm_expense_v_payments");
        }
        if (e->qelmdrfm_expense_miscval_name != nullptr) {
            return refuse(msgp, "qelmdrfm_expense_v_payments not allowed for MISCVAL");
        }
        if (e->qelmdrfm_expense_expr != nullptr) {
            return refuse(msgp, "qelmdrfm_expense_v_payments / qelmdrfm_expense_expr can be both set");
        }
        /* Payment vectors belong to expenses a host added to the loaded deal. */
        if (!is_added_expense(cmop, xp)) {
            return refuse(msgp, "qelmdrfm_expense_v_payments only supported on expense created after parsing");
        }
    } else if (e->qelmdrfm_expense_n_payments != 0) {
        return refuse(msgp, "qelmdrfm_expense_n_payments not zero but qelmdrfm_expense_v_payments is null");
    }
    const char *name = e->qelmdrfm_expense_miscval_name;
    bool dup_plain = false;
    bool dup_named = false;
    // Two entries clash when they aim at the same slot, not merely at the same expense. For
    // expense 4, one entry without a name and one for MISCVAL "A" can stand together; a second
    // entry for "A", or a second one without a name, is refused.
    any_earlier(reqp, modp, QELMDRF_MOD_TYPE_EXPENSE, [&](const QELMDRF_MOD *m) {
        const QELMDRF_MOD_EXPENSE *o = &m->qelmdrf_mod_u.qelmdrf_mod_expense;
        if (o->qelmdrfm_expense_expno != no) {
            return false;
        }
        const char *on = o->qelmdrfm_expense_miscval_name;
        if (name == nullptr && on == nullptr) {
            dup_plain = true;
        } else if (name != nullptr && on != nullptr && strcmp(name, on) == 0) {
            dup_named = true;
        }
        return dup_plain || dup_named;
    });
    if (dup_plain) {
        return refuse(msgp, "multiple qelmdrf_mod_expense with same expno (%d) not expected", no);
    }
    if (dup_named) {
        return refuse(msgp, "multiple qelmdrf_mod_expense with same expno (%d) (miscval_name: %s) not expected", no,
                      name);
    }
    /* An added expense takes one reset forecast: its hook pays it from that
    ** forecast's month on. */
    const CMO_ADDLX *ep = added_entry(cmop, CMO_ADDLX_EXPENSE, xp);
    if (ep != nullptr && ep->cmoaddlx_drfp != nullptr) {
        return refuse(msgp, "addl EXPENSE can only be modified once");
    }
    return 0;
}

// Checks a tranche entry from the cheap tests to the costly ones: number, duplicates, kind of
// tranche and block, balance, coupon fields, payment month, and last the balance schedule. Later
// tests use trp and blkp without asking again, so the null refusals must stay ahead of them.
int cm_validate_user_qelmdrfp_tranche(CMO *cmop, QELMDRF *reqp, QELMDRF_MOD *modp, char **msgp, int fill)
{
    (void)fill;
    int no = modp->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_trno;
    TRANCHE *residualp = nullptr;
    TRANCHE *trp = nullptr;
    for (TRANCHE *p = cmop->cmo_first_trp; p != nullptr; p = p->t_next) {
        if (p->t_trancheno == 0 && residualp == nullptr) {
            residualp = p;
        }
        if (p->t_trancheno == no && trp == nullptr) {
            trp = p;
        }
    }
    // Tranche number 0 is accepted just when the deal's list has a tranche numbered 0. In a deal
    // without one the lowest valid number is 1.
    int lo = residualp != nullptr ? 0 : 1;
    if (no < lo || no > cmop->cmo_ntranches) {
        return refuse(msgp, "invalid qelmdrfm_tr_trno (%d)", no);
    }
    if (any_earlier(reqp, modp, QELMDRF_MOD_TYPE_TRANCHE, [no](const QELMDRF_MOD *m) {
            return m->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_trno == no;
        })) {
        return refuse(msgp, "multiple qelmdrf_mod_tranche with same trno (%d) not expected", no);
    }
    // The range test alone is not enough: a number within range may still have no tranche in the
    // list, and that gets the same message.
    if (trp == nullptr) {
        return refuse(msgp, "invalid qelmdrfm_tr_trno (%d)", no);
    }
    QELMDRF_MOD_TRANCHE *t = &modp->qelmdrf_mod_u.qelmdrf_mod_tranche;
    // Tranches tied to an IRR account get their own treatment: no FLOAT type here, no
    // payment-month test below, and no stage from cm_setup_drs_fcast_tr.
    const bool irr = tranche_irrp(cmop, trp) != nullptr;
    if (irr && t->qelmdrfm_tr_coupon_type == QELMDRFM_TR_COUPON_TYPE_FLOAT) {
        return refuse(msgp, "QELMDRFM_TR_COUPON_TYPE_FLOAT not allowed on IRR tranche");
    }
    if (trp->t_kind != 0 && trp->t_kind != 1 && trp->t_kind != 11) {
        return refuse(msgp, "qelmdrf_mod_tranche for pseudo tranche (%s) not supported", trp->t_name);
    }
    if (trp->t_nblocks >= 2) {
        return refuse(msgp, "qelmdrf_mod_tranche for multi-block tranche not supported (%s)", trp->t_name);
    }
    // Needed by coupon_kind and the notional tests below, which read through the pointer. A block
    // number that names no block is refused the same way as a tranche without blocks.
    BLOCK *blkp = first_blockp(cmop, trp);
    if (blkp == nullptr) {
        return refuse(msgp, "qelmdrf_mod_tranche for tranche with no blocks not supported (%s)", trp->t_name);
    }
    if (bad_double(t->qelmdrfm_tr_balance)) {
        return refuse(msgp, "invalid qelmdrfm_tr_balance (%.2f)", t->qelmdrfm_tr_balance);
    }
    switch (coupon_kind(blkp, t->qelmdrfm_tr_coupon_type)) {
    case CouponKind::Fixed:
        if (bad_double(t->qelmdrfm_tr_fixed_rate)) {
            return refuse(msgp, "invalid qelmdrfm_tr_fixed_rate (%.2f)", t->qelmdrfm_tr_fixed_rate);
        }
        break;
    case CouponKind::Float: {
        int ix = t->qelmdrfm_tr_float_indexno;
        // A missing index is fine when the type is BLOCK and the block floats: the stage text then
        // leaves out COUPON_INDEX. An explicit FLOAT has to name its index.
        if (ix == kNotSetInt) {
            if (t->qelmdrfm_tr_coupon_type == QELMDRFM_TR_COUPON_TYPE_FLOAT) {
                return refuse(msgp, "QELMDRFM_TR_COUPON_TYPE_FLOAT must have valid qelmdrfm_tr_float_indexno (%d)", ix);
            }
            break;
        }
        // The environment may know more indexes than the deal has loaded. With 10 in the deal (0
        // to 9) and 14 as the environment's last, index 12 is not found at first, the deal's table
        // is extended, and the second test decides. When the environment has no more than the
        // deal, the extension is skipped.
        if (!deal_has_index(cmop, ix) && cmop->cmo_n_index_info - 1 < env_last_indexno(cmop)) {
            cm_fill_deal_extended_index_info(cmop);
        }
        if (!deal_has_index(cmop, ix)) {
            return refuse(msgp, "invalid qelmdrfm_tr_float_indexno (%d)", ix);
        }
        break;
    }
    case CouponKind::Bad:
        return refuse(msgp, "invalid qelmdrfm_tr_coupon_type (%d)", t->qelmdrfm_tr_coupon_type);
    }
    // A template is marked with the TEMPLATE coupon type, and a notional block shows no balance to
    // set. For a real request the branch below refuses such a balance instead of blanking it.
    if (fill != 0) {
        if (irr) {
            /* The IRR record carries no flag that keeps the floating fields. */
            t->qelmdrfm_tr_coupon_type = QELMDRFM_TR_COUPON_TYPE_BLOCK;
            t->qelmdrfm_tr_float_indexno = kNotSetInt;
            t->qelmdrfm_tr_float_margin = kNotSetDbl;
            t->qelmdrfm_tr_float_floor = kNotSetDbl;
        } else {
            t->qelmdrfm_tr_coupon_type = QELMDRFM_TR_COUPON_TYPE_TEMPLATE;
            if (blkp->pb_notional_kind != 0) {
                t->qelmdrfm_tr_balance = kNotSetDbl;
            }
        }
    } else if (!irr) {
        // The reset month must be one in which the block nominally pays. The message prints the
        // date divided by 100, so 20300500 is shown as 203005.
        int per = cm_clock_paydate_to_curper(cmop, (int64_t)reqp->qelmdrf_reset_date);
        if (cm_is_block_nominal_pay_per(cmop, blkp, per) == 0) {
            return refuse(msgp, "reset tranche on a non-payment month not supported (%ld)",
                          reqp->qelmdrf_reset_date / 100);
        }
        if (blkp->pb_notional_kind != 0 && t->qelmdrfm_tr_balance >= 0.0) {
            return refuse(msgp, "qelmdrfm_tr_balance for notional tranche not supported (%s)", trp->t_name);
        }
    }
    // Count and vector must be both empty or both given, and each mismatch has its own message. A
    // template has neither and passes.
    int n = t->qelmdrfm_tr_n_balance_sched;
    const double *v = t->qelmdrfm_tr_v_balance_sched;
    if (n < 0) {
        return refuse(msgp, "qelmdrfm_tr_n_balance_sched can't be negative");
    }
    if (n != 0 || v != nullptr) {
        /* Balance schedules belong to tranches a host added to the loaded
        ** deal. */
        if (no <= cmop->cmo_ntranches_as_parsed || !is_added_tranche(cmop, trp)) {
            return refuse(msgp,
                          "qelmdrfm_tr_n_balance_sched/qelmdrfm_tr_v_balance_sched only allowed for "
                          "ADDL_TRANCHE_DRF_SUPER_SEN_X");
        }
        if (v == nullptr) {
            return refuse(msgp, "qelmdrfm_tr_n_balance_sched != 0 but qelmdrfm_tr_v_balance_sched == NULL");
        }
        if (n == 0) {
            return refuse(msgp, "qelmdrfm_tr_n_balance_sched == 0 but qelmdrfm_tr_v_balance_sched != NULL");
        }
        // The schedule starts at exactly the requested balance, does not rise and ends at zero.
        // With balance 100, {100, 60, 60, 0} passes; {100, 60, 80, 0} is refused at i = 2. The
        // comparison is exact, so the host has to put the same double in both places.
        if (v[0] != t->qelmdrfm_tr_balance) {
            return refuse(msgp, "qelmdrfm_tr_v_balance_sched[0] must match qelmdrfm_tr_balance");
        }
        for (int i = 1; i < n; i++) {
            if (v[i] > v[i - 1]) {
                return refuse(msgp, "qelmdrfm_tr_v_balance_sched[%d] must be <= qelmdrfm_tr_v_balance_sched[%d]", i,
                              i - 1);
            }
        }
        if (v[n - 1] != 0.0) {
            return refuse(msgp, "qelmdrfm_tr_v_balance_sched[qelmdrfm_tr_n_balance_sched-1] must be zero");
        }
    }
    /* An added tranche takes one reset forecast, whose balance schedule its
    ** hook follows. */
    const CMO_ADDLX *ep = added_entry(cmop, CMO_ADDLX_TRANCHE, trp);
    if (ep != nullptr && ep->cmoaddlx_drfp != nullptr) {
        return refuse(msgp, "addl TRANCHE can only be modified once");
    }
    return 0;
}

// Checks a whole request, first the deal, then the date, then entry by entry, and stops at the
// first refusal. The entries need a deal that may be reset and a valid date, so the order matters:
// the tranche check turns the same date into a period again.
int cm_validate_user_qelmdrfp(CMO *cmop, QELMDRF *reqp, char **msgp, int query_mode)
{
    bool cdo = cmop->cmo_n_asset_types > 0 && cmop->cmo_asset_types != nullptr &&
               cmop->cmo_asset_types[0] == kAssetKeyCdo;
    // In query mode an unsuitable deal answers 0 and still leaves a message. build_query therefore
    // looks at the message and not at the result.
    if (!cdo || cmop->cmo_category != kCategoryWl) {
        if (query_mode != 0) {
            refuse(msgp, "RESET FCAST only allowed for CDO/CLO");
            return 0;
        }
        return refuse(msgp, "RESET FCAST only allowed for CDO/CLO");
    }
    if (query_mode != 0) {
        return 0;
    }
    long date = reqp->qelmdrf_reset_date;
    // The date is a year and month with day 00: 20300500 passes, 20300515 is refused.
    if (date % 100 != 0) {
        return refuse(msgp, "qelmdrf_reset_date (%ld) must have DD = 0", date);
    }
    int per = cm_clock_paydate_to_curper(cmop, (int64_t)date);
    if (per < cmop->cmo_startper) {
        return refuse(msgp, "month for qelmdrf_reset_date (%ld) is before first FCAST month", date);
    }
    // One record per month is the rule. cm_setup_drs_fcast relies on it when it asks for the
    // month's record and fills it as a new one.
    if (cm_find_cmodrfp(cmop, per, 0) != nullptr) {
        return refuse(msgp, "RESET FCAST for month (%ld) already setup", date / 100);
    }
    if (reqp->qelmdrf_n_modp <= 0) {
        return refuse(msgp, "qelmdrf_n_modp must be > 0");
    }
    if (reqp->qelmdrf_v_modp == nullptr) {
        return refuse(msgp, "qelmdrf_v_modp must be not null");
    }
    for (int i = 0; i < reqp->qelmdrf_n_modp; i++) {
        QELMDRF_MOD *m = reqp->qelmdrf_v_modp[i];
        if (m == nullptr) {
            return refuse(msgp, "qelmdrf_v_modp[%d] must be not null", i);
        }
        int rc = 0;
        switch (m->qelmdrf_mod_type) {
        case QELMDRF_MOD_TYPE_DEAL: rc = cm_validate_user_qelmdrfp_deal(cmop, reqp, m, msgp, 0); break;
        case QELMDRF_MOD_TYPE_TRANCHE: rc = cm_validate_user_qelmdrfp_tranche(cmop, reqp, m, msgp, 0); break;
        case QELMDRF_MOD_TYPE_COLLAT: rc = cm_validate_user_qelmdrfp_collat(cmop, reqp, m, msgp, 0); break;
        case QELMDRF_MOD_TYPE_TRIGGER: rc = cm_validate_user_qelmdrfp_trigger(cmop, reqp, m, msgp, 0); break;
        case QELMDRF_MOD_TYPE_OPTREDEEM: rc = cm_validate_user_qelmdrfp_optredeem(cmop, reqp, m, msgp, 0); break;
        case QELMDRF_MOD_TYPE_EXPENSE: rc = cm_validate_user_qelmdrfp_expense(cmop, reqp, m, msgp, 0); break;
        default: return refuse(msgp, "invalid qelmdrf_mod_type (%d)", m->qelmdrf_mod_type);
        }
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}


/* ---- The query ---- */

namespace {

// Gives n zeroed elements or raises, so callers use the result without a null test. A count of 0
// still gives room for one element, and the pointer is then not null. The memory belongs to the
// deal's allocator and goes back through free_mem.
template <class T>
T *zalloc_n(CMO *cmop, size_t n)
{
    if (n == 0) {
        n = 1;
    }
    auto *p = (T *)norvasys_sizemalloc_exact(sizeof(T) * n, &cmop->cmo_sys, nullptr);
    if (p == nullptr) {
        raise(cmop, "Out of memory for the reset forecast");
    }
    memset((void *)p, 0, sizeof(T) * n);
    return p;
}

// Counterpart of zalloc_n and norvasys_cpymalloc. Messages made with strdup must not come here;
// they take plain free.
void free_mem(CMO *cmop, void *p)
{
    if (p != nullptr) {
        norvasys_free(p, 0, &cmop->cmo_sys, nullptr);
    }
}

/* Sets the number field of a template item of the type. */
void set_item_no(QELMDRF_MOD *m, int no)
{
    // Deal and collateral entries have no number and fall to the default, since there is one of
    // each.
    switch (m->qelmdrf_mod_type) {
    case QELMDRF_MOD_TYPE_TRANCHE: m->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_trno = no; break;
    case QELMDRF_MOD_TYPE_TRIGGER: m->qelmdrf_mod_u.qelmdrf_mod_trigger.qelmdrfm_trigger_trigno = no; break;
    case QELMDRF_MOD_TYPE_OPTREDEEM: m->qelmdrf_mod_u.qelmdrf_mod_optredeem.qelmdrfm_optredeem_optr_optrno = no; break;
    case QELMDRF_MOD_TYPE_EXPENSE: m->qelmdrf_mod_u.qelmdrf_mod_expense.qelmdrfm_expense_expno = no; break;
    default: break;
    }
}

// The same choice by type as in cm_validate_user_qelmdrfp, with the fill flag passed on, so that a
// template goes through the very checks a request goes through.
int validate_one(CMO *cmop, QELMDRF *reqp, QELMDRF_MOD *m, char **msgp, int fill)
{
    switch (m->qelmdrf_mod_type) {
    case QELMDRF_MOD_TYPE_DEAL: return cm_validate_user_qelmdrfp_deal(cmop, reqp, m, msgp, fill);
    case QELMDRF_MOD_TYPE_TRANCHE: return cm_validate_user_qelmdrfp_tranche(cmop, reqp, m, msgp, fill);
    case QELMDRF_MOD_TYPE_COLLAT: return cm_validate_user_qelmdrfp_collat(cmop, reqp, m, msgp, fill);
    case QELMDRF_MOD_TYPE_TRIGGER: return cm_validate_user_qelmdrfp_trigger(cmop, reqp, m, msgp, fill);
    case QELMDRF_MOD_TYPE_OPTREDEEM: return cm_validate_user_qelmdrfp_optredeem(cmop, reqp, m, msgp, fill);
    case QELMDRF_MOD_TYPE_EXPENSE: return cm_validate_user_qelmdrfp_expense(cmop, reqp, m, msgp, fill);
    default: return refuse(msgp, "invalid qelmdrf_mod_type (%d)", m->qelmdrf_mod_type);
    }
}

/* Makes the query record of the deal as it is now. */
CMODRFQ *build_query(CMO *cmop)
{
    CMODRFQ *q = zalloc_n<CMODRFQ>(cmop, 1);
    // The record is hung on the deal before it is filled, so cm_free_cmodrfqp can find it from
    // here on.
    cmop->cmo_drfqp = q;
    q->cmodrfq_ntranches = cmop->cmo_ntranches;
    q->cmodrfq_ntriggers = cmop->cmo_ntriggers;
    q->cmodrfq_n_optredeems = cmop->cmo_n_optredeems;
    q->cmodrfq_nexpenses = cmop->cmo_nexpenses;
    // One slot per possible number, with slot 0 included, so that an item number is used directly
    // as an index. Entry 0 of this table is unused because the types run from 1 to 6.
    const int counts[7] = {0, 1, cmop->cmo_ntranches + 1, 1, cmop->cmo_ntriggers + 1, cmop->cmo_n_optredeems + 1,
                           cmop->cmo_nexpenses + 1};
    // The room is the sum of the six counts. With 3 tranches, 2 triggers, 1 redemption and 4
    // expenses it is 4 + 3 + 2 + 5 + 1 + 1 = 16, that is 10 + 6, so the list cannot overflow even
    // if every item is accepted.
    int room = cmop->cmo_ntranches + cmop->cmo_ntriggers + cmop->cmo_n_optredeems + cmop->cmo_nexpenses + 6;
    q->cmodrfq_req.qelmdrf_v_modp = zalloc_n<QELMDRF_MOD *>(cmop, (size_t)room);
    char *msg = nullptr;
    cm_validate_user_qelmdrfp(cmop, &q->cmodrfq_req, &msg, 1);
    if (msg != nullptr) {
        q->cmodrfq_msg = norvasys_cpymalloc(msg, &cmop->cmo_sys, nullptr);
        free(msg);
        return q;
    }
    for (int type = 1; type <= 6; type++) {
        q->cmodrfq_v_items[type] = zalloc_n<CMODRFQ_ITEM>(cmop, (size_t)counts[type]);
        q->cmodrfq_n_items[type] = counts[type];
        // Each number is tried, 0 too. Triggers, redemptions and expenses refuse 0, and tranches
        // accept it just when the deal has a tranche numbered 0. A refused slot keeps index -1 and
        // the reason, so the query can later say why the item cannot be changed.
        for (int k = 0; k < counts[type]; k++) {
            CMODRFQ_ITEM *it = &q->cmodrfq_v_items[type][k];
            it->cmodrfqi_mod.qelmdrf_mod_type = type;
            it->cmodrfqi_index = -1;
            set_item_no(&it->cmodrfqi_mod, k);
            char *m = nullptr;
            if (validate_one(cmop, &q->cmodrfq_req, &it->cmodrfqi_mod, &m, 1) == 0) {
                // The accepted template's place in the flat list is noted before it is appended.
                // Types are handled one after another, so the accepted items of one type lie side
                // by side there, which the itemno -1 query depends on.
                it->cmodrfqi_index = q->cmodrfq_req.qelmdrf_n_modp;
                q->cmodrfq_req.qelmdrf_v_modp[q->cmodrfq_req.qelmdrf_n_modp++] = &it->cmodrfqi_mod;
            } else if (m != nullptr) {
                it->cmodrfqi_msg = norvasys_cpymalloc(m, &cmop->cmo_sys, nullptr);
            }
            free(m);
        }
    }
    return q;
}

/* Keeps the "bad" message in the query record and hands out a copy. */
__attribute__((format(printf, 3, 4))) int bad_query(CMO *cmop, char **msgp, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // Needs a query record on the deal. cm_query_drs_fcast makes sure of one before it can get
    // here. The previous message is released first, so the record holds a single one.
    CMODRFQ *q = cmop->cmo_drfqp;
    free_mem(cmop, q->cmodrfq_last_msg);
    q->cmodrfq_last_msg = norvasys_cpymalloc(buf, &cmop->cmo_sys, nullptr);
    if (msgp != nullptr) {
        *msgp = strdup(buf);
    }
    return 0;
}

} // namespace

// Takes the record off the deal before releasing it, and does nothing when there is none, so it
// may be called repeatedly. The list holds pointers into the item arrays; for that reason its
// entries are not freed one by one.
void cm_free_cmodrfqp(CMO *cmop)
{
    CMODRFQ *q = cmop->cmo_drfqp;
    cmop->cmo_drfqp = nullptr;
    if (q == nullptr) {
        return;
    }
    for (int type = 1; type <= 6; type++) {
        for (int k = 0; k < q->cmodrfq_n_items[type]; k++) {
            free_mem(cmop, q->cmodrfq_v_items[type][k].cmodrfqi_msg);
        }
        free_mem(cmop, q->cmodrfq_v_items[type]);
    }
    free_mem(cmop, q->cmodrfq_req.qelmdrf_v_modp);
    free_mem(cmop, q->cmodrfq_msg);
    free_mem(cmop, q->cmodrfq_last_msg);
    free_mem(cmop, q);
}

// Answers a count and, through ptr_out, a place in the list of templates. Type 0 with itemno -1
// gives the whole list; a type with -1 gives its accepted items; a type with a number gives that
// item, 1 or 0. The pointers lead into the deal's query record and lapse when it is rebuilt or
// freed, while a message is the caller's to free.
int cm_query_drs_fcast(CMO *cmop, int type, int itemno, void **ptr_out, char **msgp)
{
    if (ptr_out != nullptr) {
        *ptr_out = nullptr;
    }
    /* The record is kept while the deal's four counts stay: a tranche,
    ** trigger, redemption or expense added since makes it again, so that the
    ** answer never lacks an item the deal has. */
    CMODRFQ *q = cmop->cmo_drfqp;
    if (q == nullptr || q->cmodrfq_ntranches != cmop->cmo_ntranches || q->cmodrfq_ntriggers != cmop->cmo_ntriggers ||
        q->cmodrfq_n_optredeems != cmop->cmo_n_optredeems || q->cmodrfq_nexpenses != cmop->cmo_nexpenses) {
        cm_free_cmodrfqp(cmop);
        q = build_query(cmop);
    }
    // A deal that cannot be reset has no item arrays at all, so this answer has to come before any
    // of them is read.
    if (q->cmodrfq_msg != nullptr) {
        if (msgp != nullptr) {
            *msgp = strdup(q->cmodrfq_msg);
        }
        return 0;
    }
    QELMDRF_MOD **list = q->cmodrfq_req.qelmdrf_v_modp;
    if (type == 0) {
        if (itemno != -1) {
            return bad_query(cmop, msgp, "bad itemno (inpval_date) - %d", itemno);
        }
        if (ptr_out != nullptr) {
            *ptr_out = list;
        }
        return q->cmodrfq_req.qelmdrf_n_modp;
    }
    if (type < 1 || type > 6) {
        return bad_query(cmop, msgp, "bad QELMDRF_MOD_TYPE - %d", type);
    }
    CMODRFQ_ITEM *items = q->cmodrfq_v_items[type];
    int n = q->cmodrfq_n_items[type];
    // Say the deal entry and tranches 1 and 3 are accepted. They take places 0, 1 and 2 in the
    // list, so a tranche query with -1 answers 2 and points at place 1; the caller reads two
    // neighbouring entries from there.
    if (itemno == -1) {
        int nvalid = 0;
        int first = -1;
        for (int k = 0; k < n; k++) {
            if (items[k].cmodrfqi_index >= 0) {
                if (first < 0) {
                    first = items[k].cmodrfqi_index;
                }
                nvalid++;
            }
        }
        if (nvalid > 0 && ptr_out != nullptr) {
            *ptr_out = &list[first];
        }
        return nvalid;
    }
    if (itemno < 0 || itemno >= n) {
        return bad_query(cmop, msgp, "bad itemno (inpval_date) - %d", itemno);
    }
    CMODRFQ_ITEM *it = &items[itemno];
    // A refused item is answered with 0 and its own reason. This differs from a bad item number,
    // whose message goes through bad_query and is kept in the record.
    if (it->cmodrfqi_index < 0) {
        if (msgp != nullptr && it->cmodrfqi_msg != nullptr) {
            *msgp = strdup(it->cmodrfqi_msg);
        }
        return 0;
    }
    if (ptr_out != nullptr) {
        *ptr_out = &list[it->cmodrfqi_index];
    }
    return 1;
}

/* ---- Set-up and removal ---- */

namespace {

/* Whether the formula is a DRSF_INFO call made by a set-up. */
bool is_drsf_wrapper(CMO *cmop, EXPR e)
{
    int fcn = -1;
    int nargs = 0;
    TKN **args = nullptr;
    if (e == nullptr || !expr_is_userfunc(e, &fcn, &nargs, &args)) {
        return false;
    }
    const char *const *names = cmop->cmo_fcnnames;
    if (names == nullptr || fcn < 0) {
        return false;
    }
    // The table of names carries no count here, so it is walked from the start. A null name at or
    // before fcn marks its end and keeps names[fcn] from being read beyond it.
    for (int i = 0; i <= fcn; i++) {
        if (names[i] == nullptr) {
            return false;
        }
    }
    return strcmp(names[fcn], "DRSF_INFO") == 0;
}

/* The formula a slot stands for: the one under a wrapper, else its own. */
EXPR underlying_expr(CMO *cmop, EXPR e)
{
    if (is_drsf_wrapper(cmop, e)) {
        EXPR o = expr_get_origexpr(e);
        // A wrapper without an original, or one that names itself, is treated as an ordinary
        // formula. cm_drsf_restore_expr tests the same two cases and leaves such a slot alone.
        if (o != nullptr && o != e) {
            return o;
        }
    }
    return e;
}

/* Wraps the slot's formula in a call of DRSF_INFO with the arguments: any
** earlier wrapper is replaced, so a formula never carries two. The new
** wrapper is parsed before anything in the slot changes. */
void wrap_expr(CMO *cmop, EXPR *slotp, const std::string &args)
{
    // For trigger 3 the parsed text begins DRSF_INFO("TRIGGER_TARGETVAL",3); and the text of the
    // base formula follows it. Taking the base from under an earlier wrapper keeps a second
    // forecast from wrapping a wrapper.
    EXPR base = underlying_expr(cmop, *slotp);
    std::string text = "DRSF_INFO(" + args + ");  " + std::string(base);
    EXPR w = cm_pars_expr_str(cmop, text.c_str());
    if (w == nullptr) {
        raise(cmop, "Out of memory for the reset forecast");
    }
    // Releases an earlier wrapper and puts the base back in the slot. It must come after the
    // parse, which may raise, and before the base is tied to the new wrapper, because it cuts the
    // old tie.
    cm_drsf_restore_expr(cmop, slotp);
    /* The wrapper shows the formula it stands for; its text room holds the
    ** whole parsed text, which is longer. */
    if (strlen(w) >= strlen(base)) {
        strcpy(w, base);
    }
    expr_set_origexpr(w, base);
    *slotp = w;
}

// Frees what copy_mod allocated for one entry, not the entry itself, which lies in the record's
// array. It must be given the record's copy and not the host's entry, whose strings and vectors
// belong to the host.
void free_mod_copy(CMO *cmop, QELMDRF_MOD *m)
{
    if (m->qelmdrf_mod_type == QELMDRF_MOD_TYPE_EXPENSE) {
        QELMDRF_MOD_EXPENSE *e = &m->qelmdrf_mod_u.qelmdrf_mod_expense;
        free_mem(cmop, e->qelmdrfm_expense_miscval_name);
        free_mem(cmop, e->qelmdrfm_expense_expr);
        free_mem(cmop, e->qelmdrfm_expense_v_payments);
    } else if (m->qelmdrf_mod_type == QELMDRF_MOD_TYPE_TRANCHE) {
        free_mem(cmop, m->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_v_balance_sched);
    }
}

// Contents first, then the record: cm_free_one_cmodrf leaves the CMODRF itself standing.
void free_record(CMO *cmop, CMODRF *p)
{
    cm_free_one_cmodrf(cmop, p);
    norvasys_free(p, sizeof *p, &cmop->cmo_sys, nullptr);
}

/* Reads one record of generated deal text and hands the reader to fn. The
** reader's state comes back however fn ends; a raise passes on. */
template <class Fn>
void read_generated_text(CMO *cmop, const std::string &text, Fn fn)
{
    // The object puts the text in place as the reader's source and undoes that in its destructor,
    // so it must outlive fn. The reader is initialized after that and before fn reads a record.
    CmoInternalParse internal(cmop, text.c_str());
    cm_initialize_rdrec_from_merge(cmop, 1);
    fn();
}

/* A name pasted between quotes in generated deal text: a quote, a line end
** or another control character would let it end the string and add text of
** its own. */
void check_quoted_name(CMO *cmop, const char *name, const char *what)
{
    for (const char *c = name; *c != '\0'; c++) {
        // The cast matters: a plain char may be signed, and bytes above 127 would then compare as
        // negative and be taken for control characters.
        if (*c == '"' || (unsigned char)*c < 32 || *c == 127) {
            std::string msg = std::string("RESET FCAST: ") + what + " (" + name +
                              ") holds a quote or a control character";
            raise(cmop, msg.c_str());
        }
    }
}

/* The first standardized #var of the type for group g, NULL none. */
DEFINEVAR *group_stdvar(CMO *cmop, int type, int g)
{
    for (DEFINEVAR *dvp = cmop->cmo_first_stdvarp; dvp != nullptr; dvp = dvp->dv_next_stdvar) {
        if (dvp->dv_stdvar_type == type && dvp->dv_groupno == g) {
            return dvp;
        }
    }
    return nullptr;
}

// The symbol table's name comes first, and the definition's own name is the fallback. The result
// is pasted into rule text as an operand.
std::string var_name(CMO *cmop, const DEFINEVAR *dvp)
{
    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, dvp->dv_varno);
    if (ep != nullptr && ep->symvar_name != nullptr) {
        return ep->symvar_name;
    }
    return dvp->dv_varname != nullptr ? dvp->dv_varname : "";
}

__attribute__((format(printf, 2, 3))) void appendf(std::string &out, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) {
        return;
    }
    // Text that fits in 511 characters is appended at once. A longer one is formatted again into a
    // string of the exact size; the argument list was used up by the first pass and has to be
    // started anew.
    if ((size_t)n < sizeof buf) {
        out += buf;
        return;
    }
    std::string big((size_t)n + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    big.resize((size_t)n);
    out += big;
}

} // namespace

// Undoes wrap_expr on one slot and leaves any other formula as it is, so it can be run over all
// the slots of a deal. One call per slot is enough, because wrappers are not nested.
void cm_drsf_restore_expr(CMO *cmop, EXPR *slotp)
{
    EXPR w = *slotp;
    if (!is_drsf_wrapper(cmop, w)) {
        return;
    }
    EXPR o = expr_get_origexpr(w);
    if (o == nullptr || o == w) {
        return;
    }
    *slotp = o;
    // The tie to the original is cut before the wrapper is freed, because the original is now the
    // slot's live formula and must not go with it.
    expr_set_origexpr(w, nullptr);
    free_expr_unlink(w);
}

// Frees all that a record owns and clears the pointers, but keeps the record. A second call then
// finds nothing to free. Payment vectors in the expense table are borrowed from the modification
// copies and are freed there, not with the table.
void cm_free_one_cmodrf(CMO *cmop, CMODRF *p)
{
    if (!p) return;
    for (int i = 0; p->cmodrf_v_mod != nullptr && i < p->cmodrf_req.qelmdrf_n_modp; i++) {
        free_mod_copy(cmop, &p->cmodrf_v_mod[i]);
    }
    free_mem(cmop, p->cmodrf_v_mod);
    free_mem(cmop, p->cmodrf_v_modpp);
    free_mem(cmop, p->cmodrf_trig_targetvals);
    free_mem(cmop, p->cmodrf_optrw_dates);
    if (auto *tab = (CMODRF_EXP *)p->cmodrf_exp_table) {
        for (int no = 0; no <= p->cmodrf_n_exp_table - 1; no++) {
            for (int k = 0; k < tab[no].cmodrfe_n_exprs; k++) {
                free_expr_unlink(tab[no].cmodrfe_v_exprs[k]);
            }
            free_mem(cmop, tab[no].cmodrfe_v_exprs);
        }
        free_mem(cmop, tab);
    }
    if (p->cmodrf_collat_rules != nullptr) {
        auto *lp = (PAYRULE_LIST *)p->cmodrf_collat_rules;
        cm_free_payrules(cmop, &lp);
        p->cmodrf_collat_rules = nullptr;
    }
    p->cmodrf_v_mod = nullptr;
    p->cmodrf_v_modpp = nullptr;
    p->cmodrf_trig_targetvals = nullptr;
    p->cmodrf_optrw_dates = nullptr;
    p->cmodrf_exp_table = nullptr;
}

// Frees the records alone. Formulas stay wrapped, added stages stay, and added items keep their
// pointers to the records, so a deal that is to be used further has to go through
// cm_remove_drs_fcast.
void cm_free_cmodrf_list(CMO *cmop)
{
    // The list is taken off the deal first, so the deal does not point at records that are being
    // freed.
    CMODRF *p = cmop->cmo_first_drfp;
    cmop->cmo_first_drfp = nullptr;
    while (p != nullptr) {
        CMODRF *next = p->cmodrf_next;
        free_record(cmop, p);
        p = next;
    }
}

// Sets the variable in both places that hold its value, the symbol entry and the definition's
// constant. A deal without this variable is left unchanged.
void cm_set_drs_reinv_end_date(CMO *cmop, int64_t date)
{
    int varno = stdvar_no(cmop, kStdvarReinvestEnd);
    if (varno < 1) {
        return;
    }
    if (SYMVAR_INFO *ep = cm_symvar_entry(cmop, varno)) {
        ep->symvar_value = (double)date;
    }
    if (DEFINEVAR *dvp = cm_definevarp_from_bucketno(cmop, varno, nullptr, nullptr)) {
        dvp->dv_const_value = (double)date;
    }
    // The deal's own reinvestment end is moved outward here, not inward: a date at or before the
    // present one changes the variable alone.
    if (date > cmop->cmo_reinv_end_date) {
        cm_set_deal_reinv_end_date(cmop, date);
    }
}

// Writes the modification as a NEXTSTAGE record in deal language. Fields left at their marker add
// no keyword, so the text says just what the host set; with nothing set it is the start date
// alone.
std::string cm_drs_fcast_stage_text(CMO *cmop, long reset_date, const QELMDRF_MOD_TRANCHE *mp, BLOCK *blkp)
{
    std::string text;
    // The stage starts on the first day of the month after the reset month: 20300500 becomes
    // 20300501 and then 20300601.
    int64_t start = addmo_yyyymmdd((int64_t)(reset_date / 100 * 100 + 1), 1);
    appendf(text, "NEXTSTAGE %ld", (long)start);
    if (coupon_kind(blkp, mp->qelmdrfm_tr_coupon_type) == CouponKind::Float) {
        int ix = mp->qelmdrfm_tr_float_indexno;
        if (ix != kNotSetInt) {
            CMOENV *envp = cmop->cmo_cmoenvp;
            // Validation accepts an index by the deal's table, while the name comes from the
            // environment's table. The two can differ, so each step to the name is tested and a
            // missing one raises.
            const char *name = envp != nullptr && envp->cmoenv_index_names != nullptr && ix >= 0 &&
                                       ix <= envp->cmoenv_last_indexno && envp->cmoenv_index_names[ix] != nullptr
                                   ? envp->cmoenv_index_names[ix]
                                   : nullptr;
            if (name == nullptr) {
                char msg[96];
                snprintf(msg, sizeof msg, "RESET FCAST: no index name for qelmdrfm_tr_float_indexno (%d)", ix);
                raise(cmop, msg);
            }
            appendf(text, " COUPON_INDEX %s", name);
        }
        if (mp->qelmdrfm_tr_float_margin != kNotSetDbl) {
            appendf(text, " COUPON_MARGIN %.12g", mp->qelmdrfm_tr_float_margin);
        }
        if (mp->qelmdrfm_tr_float_floor != kNotSetDbl) {
            appendf(text, " COUPON_FLOOR %.12g COUPON_INDEX_FLOOR NA", mp->qelmdrfm_tr_float_floor);
        }
    } else if (mp->qelmdrfm_tr_fixed_rate != kNotSetDbl) {
        appendf(text, " COUPON_FIX %.12g", mp->qelmdrfm_tr_fixed_rate);
    }
    return text;
}

// Turns the modification into a forecast stage of the tranche's first block by writing deal text
// and reading it back with the ordinary stage parser. modp must be the record's own copy, because
// an added tranche's entry keeps a pointer into it. IRR tranches and tranches without a block are
// passed over.
void cm_setup_drs_fcast_tr(CMO *cmop, CMODRF *drfp, QELMDRF_MOD *modp)
{
    QELMDRF_MOD_TRANCHE *mp = &modp->qelmdrf_mod_u.qelmdrf_mod_tranche;
    TRANCHE *trp = cmo_trancheno_p(cmop, mp->qelmdrfm_tr_trno);
    if (trp == nullptr || tranche_irrp(cmop, trp) != nullptr || trp->t_block_list == nullptr) {
        return;
    }
    // The block reference may carry just a number; then the block is looked up by it.
    BLOCK *blkp = trp->t_block_list->trblk_blkp;
    if (blkp == nullptr) {
        blkp = cmo_blockno_p(cmop, trp->t_block_list->trblk_blockno);
    }
    if (blkp == nullptr) {
        return;
    }
    std::string text = cm_drs_fcast_stage_text(cmop, drfp->cmodrf_req.qelmdrf_reset_date, mp, blkp);
    // cm_rdrec_v3 reads the record that the stage parser then works on, so the two calls keep this
    // order inside the one reader session.
    read_generated_text(cmop, text, [&] {
        cm_rdrec_v3(cmop, 1, 3, nullptr);
        BLOCK_STAGE *head = &blkp->pb_stage;
        cmo_pars_blk_stages(cmop, blkp, trp, &head, BLKSTAGE_FORECAST);
    });
    /* The stage's payment clock, as the deal's own stages get theirs at load. */
    cm_setup_block_cdi_stages_clock_info(cmop, blkp);
    if (blkp->pb_hist_stagep == nullptr) {
        cm_init_block_hist_stages(cmop, blkp);
    }
    /* An added tranche's hook reads the balance schedule from the record's
    ** copy of this modification. */
    if (CMO_ADDLX *ep = added_entry(cmop, CMO_ADDLX_TRANCHE, trp)) {
        // The entry now refers to the record and its modification. Validation sees cmoaddlx_drfp
        // set and refuses a second change of the item, and cm_remove_drs_fcast clears both
        // pointers before the record goes.
        ep->cmoaddlx_drfp = drfp;
        ep->cmoaddlx_qelmdrfm_trp = mp;
    }
}

// Writes the rules that bring the collateral balance to b. Above b, the excess goes through
// NEGATIVE RECOLLAT. Below b, the shortfall is split into a purchase per group and an amount held.
// With b = 100 a balance of 120 gives 20 under the ceiling and a shortfall of 0; a balance of 80
// gives the reverse.
std::string cm_drs_fcast_collat_text(CMO *cmop, double b)
{
    struct Grp {
        int g;
        std::string pct;
        std::string price;
        std::string pool;
    };
    std::vector<Grp> groups;
    for (int g = 0; g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp != nullptr; g++) {
        if (cm_groupp(cmop, g) == nullptr) {
            continue;
        }
        // A group takes part when it has a reinvestment percentage variable and at least one pool.
        // Others are left out of the sums as well as of the purchases.
        DEFINEVAR *pct = group_stdvar(cmop, kStdvarReinvestPct, g);
        if (pct == nullptr || cmop->cmo_mpip == nullptr) {
            continue;
        }
        // The first pool found in the group serves as the model, and its name goes into the
        // BUY_COLLAT rule. It stands there between quotes, hence the check before it is used.
        POOL_INFO *model = nullptr;
        for (POOL_INFO *pip = cmop->cmo_mpip; pip != nullptr && model == nullptr; pip = pip->pi_nextp) {
            if (cm_pool_is_in_group_collatper(cmop, pip, g, -1)) {
                model = pip;
            }
        }
        if (model == nullptr) {
            continue;
        }
        DEFINEVAR *price = group_stdvar(cmop, kStdvarReinvestPrice, g);
        const char *pool = cm_pip_name(model);
        check_quoted_name(cmop, pool, "pool name");
        // Without a price variable the divisor is the text 1, so the group's weight is its bare
        // percentage.
        groups.push_back({g, var_name(cmop, pct), price != nullptr ? var_name(cmop, price) : "1", pool});
    }
    std::string t;
    t += "----------------------------- \n";
    appendf(t, "SUBJECT TO : CEILING ( (MAX(0, (COLL_BAL - %.12g))) ) \n", b);
    t += "       PAY : NEGATIVE RECOLLAT ( 0 ) \n";
    t += "----------------------------- \n";
    t += "-----------------------------\n";
    // With no group to buy for, the whole shortfall becomes the held amount and no purchase is
    // written. The return also protects the code below, which reads groups[0].
    if (groups.empty()) {
        appendf(t, "CALCULATE : #DRS___REINV_AMT = MAX(0, (%.12g - COLL_BAL))\n", b);
        t += "CALCULATE : #DRS___HOLD_AMT = #DRS___REINV_AMT\n";
        t += "-----------------------------\n";
        return t;
    }
    for (const Grp &g : groups) {
        appendf(t, "CALCULATE : #DRS___PCT_PRICE_GRP_%d = %s / %s \n", g.g, g.pct.c_str(), g.price.c_str());
    }
    appendf(t, "CALCULATE : #DRS___SUM_PCT_PRICE = #DRS___PCT_PRICE_GRP_%d", groups[0].g);
    for (size_t i = 1; i < groups.size(); i++) {
        appendf(t, " + #DRS___PCT_PRICE_GRP_%d", groups[i].g);
    }
    t += "\n";
    appendf(t, "CALCULATE : #DRS___SUM_PCT = %s", groups[0].pct.c_str());
    for (size_t i = 1; i < groups.size(); i++) {
        appendf(t, " + %s", groups[i].pct.c_str());
    }
    t += "\n";
    // Example: b = 100, balance 80, two groups at 50 and 30 percent, both at price 100. The
    // shortfall is 20, the weights are 0.5 and 0.3 with sum 0.8, and 20 * (1 - 80/100) = 4 is
    // held. The groups get 0.5/0.8 * 0.8 * 20 = 10 and 0.3/0.8 * 0.8 * 20 = 6, so 4 + 10 + 6 = 20.
    appendf(t, "CALCULATE : #DRS___REINV_AMT = MAX(0, (%.12g - COLL_BAL))\n", b);
    // The bound must be applied before the held amount and the group amounts use the sum. At 120
    // percent a shortfall of 20 would otherwise give a held amount of -4 and purchases of 24.
    t += "CALCULATE : #DRS___SUM_PCT = MINMAX(0, #DRS___SUM_PCT, 100)\n";
    t += "CALCULATE : #DRS___HOLD_AMT = #DRS___REINV_AMT * (1 - #DRS___SUM_PCT/100)\n";
    for (const Grp &g : groups) {
        appendf(t,
                "CALCULATE : #DRS___REINV_AMT_GRP_%d = (#DRS___PCT_PRICE_GRP_%d / #DRS___SUM_PCT_PRICE * "
                "#DRS___SUM_PCT/100) * #DRS___REINV_AMT \n",
                g.g, g.g);
    }
    // Purchases come in a second loop, after all the amounts are written, so that the calculations
    // stand ahead of the first purchase in the rules.
    for (const Grp &g : groups) {
        appendf(t,
                "----------------------------- \nFROM : NOWHERE ( #DRS___REINV_AMT_GRP_%d ) \n PAY : BUY_COLLAT ( "
                "\"%s\" REINV_END_DATE NONE, TBA, 100. ) \n----------------------------- \n",
                g.g, g.pool.c_str());
    }
    return t;
}

// Parses the generated rules into a list owned by the record. With the balance left at its marker
// there is nothing to do and the record gets no collateral rules.
void cm_setup_drs_fcast_collat(CMO *cmop, CMODRF *drfp, QELMDRF_MOD_COLLAT *collatp)
{
    double b = collatp->qelmdrfm_collat_balance;
    if (b == kNotSetDbl) {
        return;
    }
    std::string text = cm_drs_fcast_collat_text(cmop, b);
    /* The rules work in #vars of their own: each is made once, at 0. */
    for (size_t at = text.find("#DRS___"); at != std::string::npos; at = text.find("#DRS___", at + 1)) {
        // The scan starts behind the # sign, which is not a name character and would end it at
        // once. Names occur several times in the text, and a later record uses them again; the
        // test for a defined variable keeps each from being added twice.
        size_t end = at + 1;
        while (end < text.size() && (isalnum((unsigned char)text[end]) || text[end] == '_')) {
            end++;
        }
        std::string name = text.substr(at, end - at);
        if (!cm_has_definedvar(cmop, name.c_str())) {
            cm_addnew_symvar(cmop, name.c_str(), 0.0);
        }
    }
    PAYRULE_LIST *lp = zalloc_n<PAYRULE_LIST>(cmop, 1);
    // The first function parses, the second releases the half-built list when the parse fails. The
    // list reaches the record after success, so the record does not hold a partial one.
    cm_run_trapped(
        cmop, [&] { read_generated_text(cmop, text, [&] { cm_pars_rules(cmop, lp, 0, nullptr); }); },
        [&] { cm_free_payrules(cmop, &lp); });
    /* A record has one collateral modification (validation refuses a second). */
    if (drfp->cmodrf_collat_rules != nullptr) {
        auto *old = (PAYRULE_LIST *)drfp->cmodrf_collat_rules;
        cm_free_payrules(cmop, &old);
    }
    drfp->cmodrf_collat_rules = lp;
}

namespace {

/* The record's own copy of a modification: strings and vectors copied. */
void copy_mod(CMO *cmop, QELMDRF_MOD *dst, const QELMDRF_MOD *src)
{
    *dst = *src;
    // The plain struct copy has just brought over the host's pointers. They are cleared before
    // anything is allocated, because a vector with count 0 is not copied, and free_mod_copy would
    // otherwise free the host's memory.
    if (src->qelmdrf_mod_type == QELMDRF_MOD_TYPE_EXPENSE) {
        QELMDRF_MOD_EXPENSE *e = &dst->qelmdrf_mod_u.qelmdrf_mod_expense;
        const QELMDRF_MOD_EXPENSE *s = &src->qelmdrf_mod_u.qelmdrf_mod_expense;
        e->qelmdrfm_expense_miscval_name = nullptr;
        e->qelmdrfm_expense_expr = nullptr;
        e->qelmdrfm_expense_v_payments = nullptr;
        if (s->qelmdrfm_expense_miscval_name != nullptr) {
            e->qelmdrfm_expense_miscval_name = norvasys_cpymalloc(s->qelmdrfm_expense_miscval_name, &cmop->cmo_sys, nullptr);
        }
        if (s->qelmdrfm_expense_expr != nullptr) {
            e->qelmdrfm_expense_expr = norvasys_cpymalloc(s->qelmdrfm_expense_expr, &cmop->cmo_sys, nullptr);
        }
        if (s->qelmdrfm_expense_v_payments != nullptr && s->qelmdrfm_expense_n_payments > 0) {
            e->qelmdrfm_expense_v_payments = zalloc_n<double>(cmop, (size_t)s->qelmdrfm_expense_n_payments);
            memcpy(e->qelmdrfm_expense_v_payments, s->qelmdrfm_expense_v_payments,
                   sizeof(double) * (size_t)s->qelmdrfm_expense_n_payments);
        }
    } else if (src->qelmdrf_mod_type == QELMDRF_MOD_TYPE_TRANCHE) {
        QELMDRF_MOD_TRANCHE *t = &dst->qelmdrf_mod_u.qelmdrf_mod_tranche;
        const QELMDRF_MOD_TRANCHE *s = &src->qelmdrf_mod_u.qelmdrf_mod_tranche;
        t->qelmdrfm_tr_v_balance_sched = nullptr;
        if (s->qelmdrfm_tr_v_balance_sched != nullptr && s->qelmdrfm_tr_n_balance_sched > 0) {
            t->qelmdrfm_tr_v_balance_sched = zalloc_n<double>(cmop, (size_t)s->qelmdrfm_tr_n_balance_sched);
            memcpy(t->qelmdrfm_tr_v_balance_sched, s->qelmdrfm_tr_v_balance_sched,
                   sizeof(double) * (size_t)s->qelmdrfm_tr_n_balance_sched);
        }
    }
}

// Two parts: the trigger's formula is wrapped in a call that carries the trigger number, and the
// new target goes into the record's table under that number.
void setup_trigger(CMO *cmop, CMODRF *drfp, const QELMDRF_MOD_TRIGGER *m)
{
    int no = m->qelmdrfm_trigger_trigno;
    TRIGGER *tp = cm_trigno_p(cmop, no);
    if (tp == nullptr || tp->trig_targetval.trigval_exprp == nullptr) {
        return;
    }
    char args[64];
    snprintf(args, sizeof args, "\"TRIGGER_TARGETVAL\",%d", no);
    wrap_expr(cmop, &tp->trig_targetval.trigval_exprp, args);
    // The table is made at the first trigger entry of a record, with one slot per trigger number
    // plus slot 0, all at the marker. With 3 triggers and a target for number 2, slots 0, 1 and 3
    // stay not set, which sets them apart from a target of 0.
    if (drfp->cmodrf_trig_targetvals == nullptr) {
        drfp->cmodrf_trig_targetvals = zalloc_n<double>(cmop, (size_t)cmop->cmo_ntriggers + 1);
        for (int i = 0; i <= cmop->cmo_ntriggers; i++) {
            drfp->cmodrf_trig_targetvals[i] = kNotSetDbl;
        }
    }
    if (no >= 0 && no <= cmop->cmo_ntriggers) {
        drfp->cmodrf_trig_targetvals[no] = m->qelmdrfm_trigger_targetval;
    }
}

// Stores the date in the record's table and wraps nothing, unlike triggers and expenses. A date
// left at its marker is stored as such and looks the same as a redemption the request does not
// mention.
void setup_optredeem(CMO *cmop, CMODRF *drfp, const QELMDRF_MOD_OPTREDEEM *m)
{
    int n = cmop->cmo_n_optredeems;
    if (drfp->cmodrf_optrw_dates == nullptr) {
        drfp->cmodrf_optrw_dates = zalloc_n<int64_t>(cmop, (size_t)n + 1);
        for (int i = 0; i <= n; i++) {
            drfp->cmodrf_optrw_dates[i] = kNotSetInt;
        }
    }
    int no = m->qelmdrfm_optredeem_optr_optrno;
    if (no >= 0 && no <= n) {
        drfp->cmodrf_optrw_dates[no] = m->qelmdrfm_optredeem_optrw_date;
    }
}

// Wraps the chosen formula of the expense and files the replacement under expense number and slot
// k, the same pair the wrapper's arguments carry. The payments pointer is borrowed from m, so m
// has to be the record's copy.
void setup_expense(CMO *cmop, CMODRF *drfp, QELMDRF_MOD_EXPENSE *m)
{
    int no = m->qelmdrfm_expense_expno;
    EXPENSE *xp = cm_expno_expp(cmop, no, 0);
    if (xp == nullptr) {
        return;
    }
    // Slot 0 is the expense's own formula; a MISCVAL uses its number emv_no. For expense 4 and a
    // MISCVAL numbered 2 the arguments are "EXPENSE_EXPRVAL",4,2.
    EXPR *slotp = &xp->exp_formula;
    int k = 0;
    if (m->qelmdrfm_expense_miscval_name != nullptr) {
        EXPMISCVAL *mv = xp->exp_miscval_list;
        while (mv != nullptr && (mv->emv_name == nullptr || strcmp(mv->emv_name, m->qelmdrfm_expense_miscval_name) != 0)) {
            mv = mv->emv_next;
        }
        if (mv == nullptr) {
            std::string msg = std::string("unknown MISCVAL name (") + m->qelmdrfm_expense_miscval_name +
                              ") for expense (" + xp->exp_name + ")";
            raise(cmop, msg.c_str());
        }
        slotp = &mv->emv_expr;
        k = mv->emv_no;
    }
    if (*slotp == nullptr) {
        return;
    }
    // Each expense's row has exp_n_miscval + 1 places, so k has to lie between 0 and that count.
    // The test stands ahead of the parse and the wrapping, and a raise here leaves nothing to
    // undo.
    if (k < 0 || k > xp->exp_n_miscval) {
        raise(cmop, "RESET FCAST: MISCVAL number beyond the expense's MISCVAL count");
    }
    /* The replacement formula is parsed first, so that a bad one changes
    ** nothing of the expense. */
    EXPR repl = nullptr;
    if (m->qelmdrfm_expense_expr != nullptr) {
        repl = cm_pars_expr_str(cmop, m->qelmdrfm_expense_expr);
    }
    // Until it is put in the table, the replacement has no owner but this function. Each step that
    // may raise is therefore fenced so that it is freed before the error goes on.
    try {
        char args[64];
        snprintf(args, sizeof args, "\"EXPENSE_EXPRVAL\",%d,%d", no, k);
        wrap_expr(cmop, slotp, args);
        if (drfp->cmodrf_exp_table == nullptr) {
            drfp->cmodrf_exp_table = zalloc_n<CMODRF_EXP>(cmop, (size_t)cmop->cmo_nexpenses + 1);
            drfp->cmodrf_n_exp_table = cmop->cmo_nexpenses + 1;
        }
        if (no < 0 || no >= drfp->cmodrf_n_exp_table) {
            raise(cmop, "RESET FCAST: expense number beyond the record's expense table");
        }
    } catch (...) {
        free_expr_unlink(repl);
        throw;
    }
    CMODRF_EXP *ep = &((CMODRF_EXP *)drfp->cmodrf_exp_table)[no];
    if (ep->cmodrfe_v_exprs == nullptr) {
        try {
            ep->cmodrfe_v_exprs = zalloc_n<EXPR>(cmop, (size_t)xp->exp_n_miscval + 1);
        } catch (...) {
            free_expr_unlink(repl);
            throw;
        }
        ep->cmodrfe_n_exprs = xp->exp_n_miscval + 1;
    }
    // Without a replacement formula the table place stays as it is, and the entry carries just its
    // payments, if any.
    if (repl != nullptr) {
        free_expr_unlink(ep->cmodrfe_v_exprs[k]);
        ep->cmodrfe_v_exprs[k] = repl;
    }
    ep->cmodrfe_n_payments = m->qelmdrfm_expense_n_payments;
    ep->cmodrfe_v_payments = m->qelmdrfm_expense_v_payments;
    /* An added expense's hook pays it from this record's month on. */
    if (CMO_ADDLX *ae = added_entry(cmop, CMO_ADDLX_EXPENSE, xp)) {
        ae->cmoaddlx_drfp = drfp;
    }
}

} // namespace

// Answers 1 when the forecast is set up and 0 when it is refused, the reverse of the validators.
// The whole request is checked before the deal is touched. What is kept afterwards is the record's
// own copy, so the host's request is not needed once this returns.
int cm_setup_drs_fcast(CMO *cmop, QELMDRF *reqp, char **msgp)
{
    if (cm_validate_user_qelmdrfp(cmop, reqp, msgp, 0) != 0) {
        return 0;
    }
    int per = cm_clock_paydate_to_curper(cmop, (int64_t)reqp->qelmdrf_reset_date);
    // The old head is remembered because the new record may take its place in the list, and the
    // saved dates have to move with the head.
    CMODRF *old_head = cmop->cmo_first_drfp;
    /* Everything the record owns is made before it is linked. */
    int n = reqp->qelmdrf_n_modp;
    auto *mods = zalloc_n<QELMDRF_MOD>(cmop, (size_t)n);
    QELMDRF_MOD **ptrs = nullptr;
    int copied = 0;
    try {
        ptrs = zalloc_n<QELMDRF_MOD *>(cmop, (size_t)n);
        for (; copied < n; copied++) {
            copy_mod(cmop, &mods[copied], reqp->qelmdrf_v_modp[copied]);
            ptrs[copied] = &mods[copied];
        }
    } catch (...) {
        // Entries before the failed one are complete and are released one by one; the arrays
        // follow. Nothing has been linked to the deal yet, so the deal stays as it was.
        for (int i = 0; i < copied; i++) {
            free_mod_copy(cmop, &mods[i]);
        }
        free_mem(cmop, mods);
        free_mem(cmop, ptrs);
        throw;
    }
    CMODRF *r = cm_find_cmodrfp(cmop, per, 1);
    // The dates from before any forecast are kept in the head record, where removal looks for
    // them. The first forecast reads them from the deal. A later one that becomes the head copies
    // them from the old head, since the deal's own values may already be changed by then. They
    // must be saved before the loop below applies the new ones.
    if (old_head == nullptr) {
        r->cmodrf_saved_terminate_date = cmop->cmo_deal_terminate_date;
        int varno = stdvar_no(cmop, kStdvarReinvestEnd);
        r->cmodrf_saved_reinv_end_date = varno >= 1 ? (int64_t)cm_eval_stdvar(cmop, varno, -1, nullptr) : 0;
    } else if (cmop->cmo_first_drfp == r) {
        r->cmodrf_saved_terminate_date = old_head->cmodrf_saved_terminate_date;
        r->cmodrf_saved_reinv_end_date = old_head->cmodrf_saved_reinv_end_date;
    }
    r->cmodrf_req.qelmdrf_reset_date = reqp->qelmdrf_reset_date;
    r->cmodrf_req.qelmdrf_n_modp = n;
    r->cmodrf_req.qelmdrf_v_modp = ptrs;
    // Both fields hold the same array. It is freed once, through cmodrf_v_modpp.
    r->cmodrf_v_modpp = ptrs;
    r->cmodrf_v_mod = mods;
    for (int i = 0; i < n; i++) {
        QELMDRF_MOD *m = &mods[i];
        switch (m->qelmdrf_mod_type) {
        case QELMDRF_MOD_TYPE_DEAL: {
            const QELMDRF_MOD_DEAL *d = &m->qelmdrf_mod_u.qelmdrf_mod_deal;
            if (d->qelmdrfm_deal_terminate_date != kNotSetInt) {
                cm_set_deal_terminate_date(cmop, (int64_t)d->qelmdrfm_deal_terminate_date, 0);
            }
            if (d->qelmdrfm_deal_reinv_end_date != kNotSetInt) {
                cm_set_drs_reinv_end_date(cmop, (int64_t)d->qelmdrfm_deal_reinv_end_date);
            }
            break;
        }
        case QELMDRF_MOD_TYPE_TRANCHE: cm_setup_drs_fcast_tr(cmop, r, m); break;
        case QELMDRF_MOD_TYPE_COLLAT: cm_setup_drs_fcast_collat(cmop, r, &m->qelmdrf_mod_u.qelmdrf_mod_collat); break;
        case QELMDRF_MOD_TYPE_TRIGGER: setup_trigger(cmop, r, &m->qelmdrf_mod_u.qelmdrf_mod_trigger); break;
        case QELMDRF_MOD_TYPE_OPTREDEEM: setup_optredeem(cmop, r, &m->qelmdrf_mod_u.qelmdrf_mod_optredeem); break;
        case QELMDRF_MOD_TYPE_EXPENSE: setup_expense(cmop, r, &m->qelmdrf_mod_u.qelmdrf_mod_expense); break;
        default: break;
        }
    }
    return 1;
}

// Takes back all forecasts at once: dates, stages, wrapped formulas, the added items' pointers,
// and last the records. The records go at the end because the saved dates are read from the head
// and the added items point into them.
void cm_remove_drs_fcast(CMO *cmop)
{
    CMODRF *head = cmop->cmo_first_drfp;
    if (head == nullptr) {
        return;
    }
    // A saved date of 0 means there was none to keep, and the deal's present one is left alone.
    if (head->cmodrf_saved_terminate_date != 0) {
        cm_set_deal_terminate_date(cmop, head->cmodrf_saved_terminate_date, 0);
    }
    if (head->cmodrf_saved_reinv_end_date != 0) {
        cm_set_drs_reinv_end_date(cmop, head->cmodrf_saved_reinv_end_date);
    }
    for (BLOCK *bp = cmop->cmo_first_blkp; bp != nullptr; bp = bp->pb_next) {
        // The first stage is part of the block and stays. prev does not move on when a stage is
        // taken out, so two override stages in a row are both caught.
        BLOCK_STAGE *prev = &bp->pb_stage;
        while (BLOCK_STAGE *sp = prev->stage_nextp) {
            if (sp->stage_is_override == 0) {
                prev = sp;
                continue;
            }
            prev->stage_nextp = sp->stage_nextp;
            // The block may stand on the stage that is about to be freed. It is put back on its
            // first stage so that it does not point at released memory.
            if (bp->pb_curstagep == sp) {
                bp->pb_curstagep = &bp->pb_stage;
            }
            // cmo_free_stages_list takes a list. Cutting the link first limits it to this one
            // stage and keeps the stages behind it, which prev now leads to.
            sp->stage_nextp = nullptr;
            cmo_free_stages_list(cmop, sp);
            sp = nullptr;
        }
    }
    // The restore passes over every trigger and expense instead of consulting the records. Slots
    // that are not wrapped, and empty ones, are left as they are.
    for (TRIGGER *tp = cmop->cmo_first_trigp; tp != nullptr; tp = tp->trig_next) {
        cm_drsf_restore_expr(cmop, &tp->trig_targetval.trigval_exprp);
    }
    for (EXPENSE *xp = cmop->cmo_first_expp; xp != nullptr; xp = xp->exp_next) {
        cm_drsf_restore_expr(cmop, &xp->exp_formula);
        for (EXPMISCVAL *mv = xp->exp_miscval_list; mv != nullptr; mv = mv->emv_next) {
            cm_drsf_restore_expr(cmop, &mv->emv_expr);
        }
    }
    /* The added items forget the records before they are freed: their hooks
    ** pay nothing again until a new forecast modifies them. */
    for (CMO_ADDLX *ep = cmop->cmo_addlx_list; ep != nullptr; ep = ep->cmoaddlx_next) {
        ep->cmoaddlx_drfp = nullptr;
        ep->cmoaddlx_qelmdrfm_trp = nullptr;
    }
    cm_free_cmodrf_list(cmop);
}

CM_RELEASE_HOOK(CMO_REL_DRF_LIST, cm_free_cmodrf_list); /* released with the deal (cm_free) */
CM_RELEASE_HOOK(CMO_REL_DRF_QUERY, cm_free_cmodrfqp); /* released with the deal (cm_free) */
