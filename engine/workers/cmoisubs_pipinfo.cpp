/*
** Answers about one pool or loan: its CUSIP, unique id, paid-down state and
** loan product type. A child-deal asset (a tranche of a child deal held as
** collateral) asks its child deal; an ordinary pool answers from its own
** terms, servicing record and loan data.
*/
#include "engine/workers/cmoisubs_pipinfo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/dealdb/cmodbinf.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmodomain.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmodealref.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/reftab/cmoidx.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/records/groups/cmomember.h"
#include "sys/commutil_mem.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

namespace {

constexpr double kSlack = 1e-8;

bool is_child_asset(const POOL_INFO *pip) { return pip->pi_cmop && pip->pi_child_trname; }

TRANCHE *child_tranche(CMO *cmop, POOL_INFO *pip)
{
    return is_child_asset(pip) ? cmo_child_trname_to_trp(cmop, pip->pi_cmop, pip->pi_child_trname, 0) : nullptr;
}

/* A loan-data value's text when it is non-empty. */
const char *loandata_text(CMO *cmop, POOL_INFO *pip, const char *name)
{
    const LOANDATA *ldp = cmo_find_pi_loandatap(cmop, pip, -1, name);
    return ldp && ldp->ld_text && ldp->ld_text[0] ? ldp->ld_text : nullptr;
}

/* A loan-data value as a number: its value, or its text read as a number. */
bool loandata_number(CMO *cmop, POOL_INFO *pip, const char *name, double *valuep)
{
    const LOANDATA *ldp = cmo_find_pi_loandatap(cmop, pip, -1, name);
    if (!ldp) return false;
    if (ldp->ld_text && ldp->ld_text[0] && !ldp->ld_isnum) {
        char *end = nullptr;
        const double v = strtod(ldp->ld_text, &end);
        if (end == ldp->ld_text) return false;
        *valuep = v;
        return true;
    }
    *valuep = ldp->ld_value;
    return true;
}

bool digits_only(const char *s)
{
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

int position_in_deal(CMO *cmop, const POOL_INFO *pip)
{
    int n = 1;
    for (const POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp, ++n)
        if (p == pip) return n;
    return 0;
}

/* Months to whole years rounded to step years, 0 outside [lo_cut, hi_cut],
** then kept within [lo, hi]. */
int round_years(double months, double lo_cut, double hi_cut, int step, int lo, int hi)
{
    const double y = months / 12.0;
    if (y < lo_cut - kSlack || y > hi_cut + kSlack) return 0;
    int r = (int)std::floor(y / step + 0.5) * step;
    if (r < lo) r = lo;
    if (r > hi) r = hi;
    return r;
}

struct Product {
    bool other = false;
    int term = 0, balloon = 0, io = 0, reset = 0, index = 0;
    int heloc = 0, negam = 0;
    bool gross_formula = false, has_amort_term = false;
};

Product classify(CMO *cmop, POOL_INFO *pip)
{
    Product p;
    double v = 0;
    double term = pip->pi_origterm, balloon = pip->pi_balloon, io = pip->pi_noamort_mos;
    if (loandata_number(cmop, pip, "PREMOD_TERM", &v)) term = v;
    if (loandata_number(cmop, pip, "PREMOD_BALLOON", &v)) balloon = v;
    if (loandata_number(cmop, pip, "PREMOD_IOTERM", &v)) io = v;
    p.has_amort_term = term > 0;
    p.term = round_years(term, 10, 52.5, 5, 10, 50);
    p.balloon = round_years(balloon, 5, 40.5, 1, 5, 40);
    p.io = round_years(io, 1.5, 20.5, 1, 1, 20);
    p.gross_formula = pip->pi_servp && pip->pi_servp->piserv_expr_grossrate;

    if (const PI_ARM *a = pip->pi_armp) {
        if (a->arm_max_negam > 100.00000001) p.negam = 1;
        if (a->arm_init_resetper != a->arm_resetper) p.reset = round_years(a->arm_init_resetper, 0.75, 30.5, 1, 1, 30);
        if (loandata_number(cmop, pip, "PREMOD_INIT_RESETPER", &v)) p.reset = round_years(v, 0.75, 30.5, 1, 1, 30);
        const int no = a->arm_indexno;
        if (no >= 0 && no < 61) p.index = no + 1;
        else if (no == -1) p.index = 63;
        else if (no == PI_NOT_SET_INT && p.negam) p.index = 0, p.reset = 0;
        else p.other = true;
    } else if (p.gross_formula) {
        p.other = true;
    }
    if (const char *name = loandata_text(cmop, pip, "PREMOD_ARMINDEX")) {
        const int no = cm_index_name_to_no(cmop, name, (int)strlen(name));
        if (no >= 0) p.index = no + 1;
    }
    if (const char *t = loandata_text(cmop, pip, "PREMOD_NEGAM"))
        if (strcmp(t, "Y") == 0) p.negam = 1;
    if (pip->pi_loanattrp && pip->pi_loanattrp->loanattr_draw_term > 0) p.heloc = 1;

    if (p.other) {
        p.term = p.balloon = p.io = p.reset = p.index = p.heloc = p.negam = 0;
    } else if (p.reset) {
        if (p.reset < p.term) p.index = 0;
        else p.reset = 0;
    }
    return p;
}

std::string index_text(CMO *cmop, int code)
{
    if (code == 63) return "StepUp";
    const int no = code - 1;
    const CMOENV *envp = cm_cmoenvp(cmop);
    if (envp && envp->cmoenv_index_names && no <= envp->cmoenv_last_indexno && envp->cmoenv_index_names[no])
        return envp->cmoenv_index_names[no];
    for (int i = 0; index_list[i]; ++i)
        if (i == no) return index_list[i];
    return "UNKNOWN";
}

void add(std::string &s, const char *fmt, int a = 0, int b = 0)
{
    char buf[64];
    snprintf(buf, sizeof buf, fmt, a, b);
    s += buf;
}

void add_rate_kind(CMO *cmop, const Product &p, std::string &s)
{
    if (p.index == 0 && p.reset == 0) s += " Fixed";
    else if (p.index) s += " " + index_text(cmop, p.index);
}

std::string balloon_piece(CMO *cmop, const Product &p)
{
    std::string s;
    if (!p.balloon) return s;
    if (p.term) add(s, " %d/%d", p.term, p.balloon);
    else add(s, " %d", p.balloon);
    add_rate_kind(cmop, p, s);
    s += " Balloon";
    return s;
}

} // namespace

int cm_get_pip_reremic_category(CMO *, POOL_INFO *pip)
{
    return is_child_asset(pip) ? pip->pi_cmop->cmo_category : PI_NOT_SET_INT;
}

int cm_get_pip_reremic_assetback_type(CMO *, POOL_INFO *pip)
{
    if (!is_child_asset(pip)) return PI_NOT_SET_INT;
    const CMO *childp = pip->pi_cmop;
    if (childp->cmo_assetback_type) return childp->cmo_assetback_type;
    return childp->cmo_category == 2 ? 0 : PI_NOT_SET_INT;
}

CURRENCY *cm_get_pip_currency(CMO *cmop, POOL_INFO *pip)
{
    if (is_child_asset(pip)) {
        TRANCHE *trp = child_tranche(cmop, pip);
        return trp ? trp->t_currency : nullptr;
    }
    if (pip->pi_servp && pip->pi_servp->cmpiserv_currency) return (CURRENCY *)pip->pi_servp->cmpiserv_currency;
    const int g = pip->pi_groupno;
    if (cmop->cmo_vgroupp && g >= 0 && g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp[g] &&
        cmop->cmo_vgroupp[g]->group_currency)
        return cmop->cmo_vgroupp[g]->group_currency;
    return cmop->cmo_deal_currencyp;
}

void cm_get_underlying_wavg_terms(CMO *, POOL_INFO *pip, int32_t *remtermp, int32_t *agep)
{
    const POOL_INFO *src = pip;
    if (is_child_asset(pip)) src = cm_get_tranche_wavg_pip(pip->pi_cmop, pip->pi_child_trname, nullptr);
    *remtermp = src ? src->pi_remterm : 0;
    *agep = src ? src->pi_wala : 0;
}

long cm_get_pip_stated_maturity(CMO *cmop, POOL_INFO *pip)
{
    const TRANCHE *trp = child_tranche(cmop, pip);
    return trp && trp->t_maturity_date > 0 ? (long)trp->t_maturity_date : 0;
}

const char *cm_get_pip_cusip(CMO *cmop, POOL_INFO *pip)
{
    if (TRANCHE *trp = child_tranche(cmop, pip))
        if (trp->t_cusip[0] && strcmp(trp->t_cusip, "XXXXXXXXX") != 0) return trp->t_cusip;
    const char *f = pip->pi_pnum;
    if (strnlen(f, PI_NAME_SIZE) == 6 && f[7] == '@' && strnlen(f + 8, PI_NAME_SIZE - 8) == 9) return f + 8;
    return loandata_text(cmop, pip, "CUSIP");
}

int cm_get_pip_asset_pik_info(CMO *cmop, POOL_INFO *pip, QELM_PIK_INFO **infopp)
{
    if (infopp) *infopp = nullptr;
    if (is_child_asset(pip)) {
        TRANCHE *trp = child_tranche(cmop, pip);
        if (!trp) return -999;
        return cm_tranche_can_pik(pip->pi_cmop, trp) ? 1 : 0;
    }
    const PI_PIK *pk = pip->pi_servp ? pip->pi_servp->cmpiserv_pikp : nullptr;
    if (!pk) return 0;
    if (infopp) {
        if (!cmop->cmo_addl_pik_infop)
            cmop->cmo_addl_pik_infop = static_cast<QELM_PIK_INFO *>(
                norvasys_sizemalloc_exact((int64_t)sizeof(QELM_PIK_INFO), &cmop->cmo_sys, nullptr));
        QELM_PIK_INFO *ip = cmop->cmo_addl_pik_infop;
        ip->qelmpik_rate = pk->pik_rate;
        ip->qelmpik_rate_expr = pk->pik_expr_rate;
        ip->qelmpik_daycount_method = pk->pik_daycountp ? (unsigned char)pk->pik_daycountp->daycount_method : 0;
        ip->qelmpik_bday_method = pk->pik_bdayp ? (unsigned char)pk->pik_bdayp->bday_method : 0;
        ip->qelmpik_start_bal = pk->pik_start_bal;
        *infopp = ip;
    }
    return 1;
}

const char *cm_get_pip_bbgid(CMO *cmop, POOL_INFO *pip)
{
    if (const char *id = loandata_text(cmop, pip, "BBGID")) return id;
    TRANCHE *trp = child_tranche(cmop, pip);
    if (!trp) return nullptr;
    if (cmo_tr_altid_status(pip->pi_cmop, QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID) != 1) return nullptr;
    const TR_ALTID *ap = trp->t_altids[QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID];
    if (trp->t_kind == 3 || !ap) return nullptr;
    return ap->tra_ids[0];
}

namespace {

/* The pool's calculator record: the block whose flows the host's pool
** callback is handed, else the deal's pool block. */
MB *accrual_block(CMO *cmop)
{
    MB *mbp = cmop->cmo_loancf_mbp;
    if (!mbp) mbp = cm_thread_on(cmop) ? cm_thread_get_pool_mbp(cmop) : cmop->cmo_pool_mbp;
    return mbp;
}

/* The pool's day-count method in period k: its servicing record's rule,
** 0 without one. */
int accrual_method(const POOL_INFO *pip, int k)
{
    const DAYCOUNT *dcp = pip->pi_servp ? pip->pi_servp->cmpiserv_daycountp : nullptr;
    return dcp ? cm_daycount_method_at(dcp, k) : 0;
}

/* Period k's interest times days accrued over the period's days. */
double accrued_share(const MB *mbp, int k, double days)
{
    const double interest = mbp->mb_vinterest ? mbp->mb_vinterest[k] : 0.0;
    const double period_days = mbp->mb_vdays_accrued ? mbp->mb_vdays_accrued[k] : 30.0;
    if (!(period_days > 0.0)) return 0.0;
    return interest * days / period_days;
}

/* A tranche of a child deal held as collateral accrues by the clock of
** the tranche's first block: the period is the one its next payment pays
** (the pool's periods counted from the child's period of the deal's first
** one); interest has accrued from the block's accrual start to the
** settlement when the settlement comes before the end of the block's
** coupon period (its next payment less its delay). */
double child_accruedint(CMO *cmop, POOL_INFO *pip, CMO *childp, const char *trname)
{
    constexpr double kNotAvailable = 9999999.0;
    const BLOCK *blkp = cmo_child_trname_to_first_blkp(cmop, childp, trname, 0);
    if (!blkp) return 0.0;
    MB *mbp = accrual_block(cmop);
    if (!mbp) return kNotAvailable;
    /* The payment the settlement is entitled to (the settlement clock's
    ** pay date of the block's coupon), whose coupon period began at the
    ** block's accrual start. */
    const int64_t next = blkp->pb_coupon_date > 0 ? blkp->pb_coupon_date : blkp->pb_stage.stage_next_date;
    if (next <= 0) return kNotAvailable;
    const int diff = cmo_diff_curper_to_child(cmop, childp);
    const int child_per = cm_deal_paydate_to_curper(childp, next);
    int k = child_per - (cmop->cmo_first_curper + diff) + 1;
    /* Paid one period at a time, only the period the coupon accrues in. */
    if (cmop->cmo_pmt_to_pmt_prepay_fcn && child_per != cmop->cmo_curper + diff) return kNotAvailable;
    if (k < 1) k = 1;
    if (k > mbp->mb_nper + 20) return kNotAvailable;
    const int64_t settle = cm_thread_get_matriarch_cmop(cmop)->cmo_settle_date;
    double days = 0.0;
    if (settle < add_yyyymmdd_valid(next, -blkp->pb_delay_days)) {
        int64_t start = blkp->pb_accr_start_date;
        if (start <= 0) start = addmo_yyyymmdd(add_yyyymmdd_valid(next, -blkp->pb_delay_days), -1);
        days = cmo_daycount_orig(accrual_method(pip, k), settle, start);
        if (days < 0.0) days = 0.0;
    }
    return accrued_share(mbp, k, days);
}

} // namespace

double cm_get_pip_accruedint(CMO *cmop, POOL_INFO *pip)
{
    constexpr double kNotAvailable = 9999999.0;
    /* A tranche of a child deal held as collateral, named by the pool's
    ** own child tranche name, else by its type (a C line). A pool running
    ** on its saved child schedule has no child deal this run: it answers
    ** from its own periods. */
    if (cm_pip_has_real_child(pip)) return child_accruedint(cmop, pip, pip->pi_cmop, cm_backing_trname(pip));
    MB *mbp = accrual_block(cmop);
    if (!mbp) return kNotAvailable;
    int k = mbp->mb_curper > 1 ? mbp->mb_curper : 1;
    /* Paid one period at a time, a pool that keeps its own work record
    ** between periods answers only while that record stands at the run's
    ** collateral period, and then for that period. */
    if (cmop->cmo_pmt_to_pmt_prepay_fcn && pip->pi_mb_workp) {
        const int w = pip->pi_mb_workp->w_per;
        if (w != cmop->cmo_collatper || k > w) return kNotAvailable;
        k = w;
    }
    if (k > mbp->mb_nper + 20) return kNotAvailable;
    const double period_days = mbp->mb_vdays_accrued ? mbp->mb_vdays_accrued[k] : 30.0;
    if (!(period_days > 0.0)) return 0.0;
    /* The pool's pay date of the period, as the loan pays it; interest from
    ** the period's start to settlement has accrued. */
    const int64_t paydate =
        cm_coll_paydate_to_bd_adj_pool_paydate(cmop, pip, cm_coll_nominal_paydate(cmop, k));
    const int64_t settle = cm_thread_get_matriarch_cmop(cmop)->cmo_settle_date;
    double days = 0.0;
    if (paydate > settle) {
        days = period_days - cmo_daycount_orig(accrual_method(pip, k), paydate, settle);
        if (days < 0.0) days = 0.0;
    }
    return accrued_share(mbp, k, days);
}

void cm_gen_unique_pip_id(CMO *cmop, POOL_INFO *pip, int cusip_first, char *dest, int destsize)
{
    if (!dest || destsize < 1) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "INTERNAL ERROR: No buffer for unique pip id", "", "");
        return;
    }
    dest[0] = 0;
    const size_t n = (size_t)destsize;
    /* A note pool's own link record names the loan it is a note of: the
    ** note takes the loan's id. A chain of such links is followed as far as
    ** the deal has pools (a loop of links ends at the pool where it closes). */
    const POOL_INFO *start = pip;
    for (int hops = 0; pip->pi_loanattrp && hops <= cmop->cmo_npools; hops++) {
        const CMO_PNOTE *link = pip->pi_loanattrp->loanattr_pnotes;
        while (link && !(link->pnote_pip == pip && link->pnote_owner_pip && link->pnote_owner_pip != pip))
            link = link->pnote_nextp;
        if (!link || link->pnote_owner_pip == start) break;
        pip = link->pnote_owner_pip;
    }
    if (cusip_first && is_child_asset(pip)) {
        if (const char *cusip = cm_get_pip_cusip(cmop, pip)) {
            snprintf(dest, n, "CU%s", cusip);
            return;
        }
    }
    if (const CMO_PI_INTERNAL *ip = pip->pi_internalp) {
        const char *id = cusip_first ? ip->piinternal_unique_id : ip->piinternal_explicit_unique_id;
        if (id && id[0]) {
            snprintf(dest, n, "%s", id);
            return;
        }
    }
    const char *deal = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    const char *pnum = cm_pip_name(pip);
    if (is_child_asset(pip)) snprintf(dest, n, "RE%s-%s", pnum, cm_longname(pip->pi_child_trname));
    else if (!digits_only(pnum) || atol(pnum) != 0) snprintf(dest, n, "LN%s-%s", deal, pnum);
    else snprintf(dest, n, "LI%s-%d", deal, position_in_deal(cmop, pip));
}

int cm_get_pip_is_paid_down(CMO *cmop, POOL_INFO *pip)
{
    const double factor = pip->pi_factors[0];
    if (factor >= 1e-10) return 0;
    const bool gtpm_done = pip->pi_gtpm_init_coup == -1e-10;
    if (pip->pi_cftype == 32 && gtpm_done) return 1;
    if (is_child_asset(pip)) {
        CMO *childp = pip->pi_cmop;
        TRANCHE *trp = child_tranche(cmop, pip);
        if (!trp) return 1;
        if (childp->cmo_paiddown_date > 0 && childp->cmo_paiddown_date <= childp->cmo_latest_cdu_date) return 1;
        return cm_tr_paid_down_with_bal_report(childp, trp) != 0;
    }
    const double bal = pip->pi_origbal == 0 && pip->pi_category != 9 ? factor : factor * pip->pi_origbal;
    if (!(bal > -0.0005 && bal < 0.0005)) return 0;
    const LOANATTR *la = pip->pi_loanattrp;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (la && la->loanattr_draw_term > pip->pi_wala_raw) {
        const bool can_draw = la->loanattr_max_draw > 0 || (sp && sp->cmpiserv_expr_maxdraw);
        if (can_draw && !(sp && sp->cmpiserv_rmlp)) return 0;
    }
    if (la && la->loanattr_max_draw > 0 && !sp) return 0;
    if (pip->pi_category == 10) return 0;
    if (pip->pi_cftype == 32) return gtpm_done ? 1 : 0;
    return 1;
}

int cm_calc_loan_product_type(CMO *cmop, POOL_INFO *pip, int mode, char *text, int textsize, int64_t *codep)
{
    if (mode < 0 || mode > 6) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "bad QELMADDLINFO_INPVAL_PT_xxx value", "", "");
        return 0;
    }
    const Product p = classify(cmop, pip);
    std::string s;
    switch (mode) {
    case 0:
        if (p.other || p.term == 0) {
            s = " OTHER";
        } else {
            if (p.reset) add(s, " %d/%d Hybrid Arm", p.reset, p.term - p.reset);
            if (p.balloon) {
                s += balloon_piece(cmop, p);
            } else if (!p.reset) {
                add(s, " %d YR", p.term);
                add_rate_kind(cmop, p, s);
            }
            if (p.io) add(s, " - %d YR IO", p.io);
            if (p.heloc) s += " HELOC";
            if (p.negam) s += " NEGAM";
        }
        if (s.empty()) s = " OTHER";
        if (codep)
            *codep = (((((((int64_t)p.index * 64 + p.term) * 64 + p.balloon) * 32 + p.io) * 32 + p.reset) * 2 +
                       p.heloc) *
                          2 +
                      p.negam);
        break;
    case 1:
        if (p.balloon) add(s, " %d YR", p.balloon);
        else if (p.term) add(s, " %d YR", p.term);
        else s = " OTHER";
        break;
    case 2:
        if (p.reset) add(s, " %d/%d Hybrid Arm", p.reset, p.term - p.reset);
        else if (p.index) s = " Float";
        else if (p.gross_formula) s = " Other";
        else if (p.has_amort_term) s = " Fixed";
        else s = " OTHER";
        break;
    case 3: s = balloon_piece(cmop, p); break;
    case 4:
        if (p.io) add(s, " %d YR IO", p.io);
        break;
    case 5:
        if (p.heloc) s = " HELOC";
        break;
    case 6:
        if (p.negam) s = " NEGAM";
        break;
    }
    if (text && textsize > 0) snprintf(text, (size_t)textsize, "%s", s.empty() ? "" : s.c_str() + 1);
    return s.empty() ? 0 : 1;
}
