/*
** Reset-forecast records of the deal and the validation of a host's
** reset-forecast request. Validation never raises for a bad request: it
** answers 1 with a message and leaves the deal unchanged.
*/
#include "engine/workers/cmoisubs_drs.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/clock/cmoclock.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/cmogroup.h"
#include "engine/records/cmogrouptree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmotrigger.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

constexpr int kNotSetInt = QELMDRF_NOTSET_INT;
constexpr double kNotSetDbl = QELMDRF_NOTSET_DBL;
constexpr int32_t kAssetKeyCdo = 20;
constexpr unsigned char kCategoryWl = 2;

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
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (msgp != nullptr) {
        *msgp = strdup(buf);
    }
    return 1;
}

/* A double field is bad when negative, unless it holds the not-set marker. */
bool bad_double(double v)
{
    return v < 0.0 && v != kNotSetDbl;
}

/* The first entry of the type in the whole list. */
QELMDRF_MOD *first_of_type(const QELMDRF *reqp, int type)
{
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
        if (m == modp) {
            return false;
        }
        if (m != nullptr && m->qelmdrf_mod_type == type && fn(m)) {
            return true;
        }
    }
    return false;
}

} // namespace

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

CMODRF *cm_find_cmodrfp(CMO *cmop, int period, int create)
{
    CMODRF *prev = nullptr;
    for (CMODRF *p = cmop->cmo_first_drfp; p != nullptr; p = p->cmodrf_next) {
        if (p->cmodrf_per == period) {
            return p;
        }
        if (p->cmodrf_per > period) {
            break;
        }
        prev = p;
    }
    if (create == 0) {
        return nullptr;
    }
    auto *r = (CMODRF *)norvasys_sizemalloc_exact(sizeof(CMODRF), &cmop->cmo_sys, nullptr);
    memset(r, 0, sizeof *r);
    r->cmodrf_per = period;
    if (prev == nullptr) {
        r->cmodrf_next = cmop->cmo_first_drfp;
        cmop->cmo_first_drfp = r;
    } else {
        r->cmodrf_next = prev->cmodrf_next;
        prev->cmodrf_next = r;
    }
    return r;
}

void cm_free_cmodrf_list(CMO *cmop)
{
    CMODRF *p = cmop->cmo_first_drfp;
    cmop->cmo_first_drfp = nullptr;
    while (p != nullptr) {
        CMODRF *next = p->cmodrf_next;
        norvasys_free(p, sizeof *p, &cmop->cmo_sys, nullptr);
        p = next;
    }
}

int cm_validate_user_qelmdrfp_deal(CMO *cmop, QELMDRF *reqp, QELMDRF_MOD *modp, char **msgp, int fill)
{
    if (first_of_type(reqp, QELMDRF_MOD_TYPE_DEAL) != modp) {
        return refuse(msgp, "multiple qelmdrf_mod_deal not expected");
    }
    if (fill != 0) {
        /* Standardized REINVEST_END #vars are not read yet. */
        (void)cmop;
        raise(cmop, "cm_validate_user_qelmdrfp_deal: reinvestment-end template: not yet supported");
    }
    return 0;
}

int cm_validate_user_qelmdrfp_collat(CMO *cmop, QELMDRF *reqp, QELMDRF_MOD *modp, char **msgp, int fill)
{
    GROUP *g0 = cm_groupp_or_die(cmop, 0);
    if (!cm_group_is_ground(g0)) {
        return refuse(msgp, "qelmdrf_mod_collat not supported for multi-group deal");
    }
    if (first_of_type(reqp, QELMDRF_MOD_TYPE_COLLAT) != modp) {
        return refuse(msgp, "multiple qelmdrf_mod_collat not expected");
    }
    double bal = modp->qelmdrf_mod_u.qelmdrf_mod_collat.qelmdrfm_collat_balance;
    if (bad_double(bal)) {
        return refuse(msgp, "invalid qelmdrfm_collat_balance (%.2f)", bal);
    }
    if (fill != 0 && cmop->cmo_npools <= 0) {
        modp->qelmdrf_mod_u.qelmdrf_mod_collat.qelmdrfm_collat_balance = kNotSetDbl;
    }
    return 0;
}

int cm_validate_user_qelmdrfp_trigger(CMO *cmop, QELMDRF *reqp, QELMDRF_MOD *modp, char **msgp, int fill)
{
    (void)fill;
    int no = modp->qelmdrf_mod_u.qelmdrf_mod_trigger.qelmdrfm_trigger_trigno;
    TRIGGER *tp = (no >= 1 && no <= cmop->cmo_ntriggers) ? cm_trigno_p(cmop, no) : nullptr;
    if (tp == nullptr) {
        return refuse(msgp, "invalid qelmdrfm_trigger_trigno (%d)", no);
    }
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
    long d = o->qelmdrfm_optredeem_optrw_date;
    if (fill == 0 && d <= 0 && d != kNotSetInt) {
        return refuse(msgp, "invalid qelmdrfm_optredeem_optrw_date (%ld)", d);
    }
    return 0;
}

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
    if (e->qelmdrfm_expense_expr != nullptr) {
        if (mv == nullptr && xp->exp_formula == nullptr) {
            return refuse(msgp, "expense (%s) has no formula", xname);
        }
        if (mv != nullptr && mv->emv_expr == nullptr) {
            return refuse(msgp, "expense (%s) MISCVAL (%s) has no formula", xname, mv->emv_name);
        }
    }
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
        /* Payment vectors belong to expenses a host added to the loaded deal;
        ** no expense is added after parsing yet, so every expense here is a
        ** parsed one. */
        return refuse(msgp, "qelmdrfm_expense_v_payments only supported on expense created after parsing");
    }
    if (e->qelmdrfm_expense_n_payments != 0) {
        return refuse(msgp, "qelmdrfm_expense_n_payments not zero but qelmdrfm_expense_v_payments is null");
    }
    const char *name = e->qelmdrfm_expense_miscval_name;
    bool dup_plain = false;
    bool dup_named = false;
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
    /* An added expense modified by an earlier reset forecast would be refused
    ** here; there are no added expenses yet (see above). */
    return 0;
}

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
    int lo = residualp != nullptr ? 0 : 1;
    if (no < lo || no > cmop->cmo_ntranches) {
        return refuse(msgp, "invalid qelmdrfm_tr_trno (%d)", no);
    }
    if (any_earlier(reqp, modp, QELMDRF_MOD_TYPE_TRANCHE, [no](const QELMDRF_MOD *m) {
            return m->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_trno == no;
        })) {
        return refuse(msgp, "multiple qelmdrf_mod_tranche with same trno (%d) not expected", no);
    }
    if (trp == nullptr) {
        return refuse(msgp, "invalid qelmdrfm_tr_trno (%d)", no);
    }
    /* The checks of the tranche's coupon, blocks and balance schedule need
    ** the IRR accounts' tranche links, which are not read yet. */
    raise(cmop, "cm_validate_user_qelmdrfp_tranche: coupon and block checks: not yet supported");
}

int cm_validate_user_qelmdrfp(CMO *cmop, QELMDRF *reqp, char **msgp, int query_mode)
{
    bool cdo = cmop->cmo_n_asset_types > 0 && cmop->cmo_asset_types != nullptr &&
               cmop->cmo_asset_types[0] == kAssetKeyCdo;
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
    if (date % 100 != 0) {
        return refuse(msgp, "qelmdrf_reset_date (%ld) must have DD = 0", date);
    }
    int per = cm_clock_paydate_to_curper(cmop, (int64_t)date);
    if (per < cmop->cmo_startper) {
        return refuse(msgp, "month for qelmdrf_reset_date (%ld) is before first FCAST month", date);
    }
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

int cm_query_drs_fcast(CMO *cmop, int type, int itemno, void **ptr_out, char **msgp)
{
    (void)type;
    (void)itemno;
    (void)ptr_out;
    (void)msgp;
    raise(cmop, "cm_query_drs_fcast: not yet supported");
}

int cm_setup_drs_fcast(CMO *cmop, QELMDRF *reqp, char **msgp)
{
    (void)reqp;
    (void)msgp;
    raise(cmop, "cm_setup_drs_fcast: not yet supported");
}

void cm_remove_drs_fcast(CMO *cmop) { raise(cmop, "cm_remove_drs_fcast: not yet supported"); }
