/*
** Pool splits. A split writes the pool as one update-file pool line per
** fraction, its amounts scaled by the fraction, and reads each line back
** through the collateral parser as a part placed after the pool, which
** stays in the list as the parts' empty anchor. Joining sums the parts back
** into the anchor and frees them. In a deal with SUBSET groups each part
** joins the subset groups of its anchor, its collateral counted in them.
**
** A raise while the parts are written or read takes out the parts made so
** far and leaves the pool as it was before the request.
*/
#include "engine/workers/cmoisubs_split.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmopars_internal_pip.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/groups/cmomember.h"
#include "engine/runtime/cmoerr.h"

namespace {

/* Leaves a copy of the text for the caller (freed with norvasys_free). */
void leave_text(CMO *cmop, char **msgp, const char *text)
{
    if (!msgp) return;
    const size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(norvasys_sizemalloc_exact((int64_t)n, &cmop->cmo_sys, nullptr));
    std::memcpy(copy, text, n);
    *msgp = copy;
}

/* Modes of a collateral define variable that keeps the least or the most
** of its loans' values (the collateral accumulation's codes). */
enum { COLLAT_DV_MIN = 5, COLLAT_DV_MAX = 6 };

/* A collateral define variable of MIN or MAX mode: parts would each count
** as a loan of their own in it. */
bool has_minmax_collat_definevar(const CMO *cmop)
{
    for (int i = 0; cmop->cmo_v_collat_definevars && i < cmop->cmo_n_collat_definevars; i++) {
        const DEFINEVAR *dvp = cmop->cmo_v_collat_definevars[i];
        if (dvp && (dvp->dv_mode == COLLAT_DV_MIN || dvp->dv_mode == COLLAT_DV_MAX)) return true;
    }
    return false;
}

/* The reason the pool cannot be split, or NULL when it can. */
const char *split_refusal(CMO *cmop, const POOL_INFO *pip)
{
    if (cmop->cmo_portstr_mode == 1) return "info only deal not supported";
    if (cmop->cmo_real_collat) return "deal with real_collat";
    if (has_minmax_collat_definevar(cmop)) return "deal with MIN/MAX collat #var";
    if (pip->pi_category == 8) return "SWAP asset not supported";
    if (pip->pi_category == 9) return "CASH asset not supported";
    if (pip->pi_child_qelmp || pip->pi_child_trname) return "structured asset not supported";
    if (pip->pi_cftype == 35) return "master trust asset not supported";
    if (pip->pi_cftype == 33) return "bond asset not supported";
    if (pip->pi_amort_type == AMORT_CONTR_CF) return "contributed CF asset not supported";
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (sp && sp->cmpiserv_ref_pip == pip) return "referenced asset not supported";
    if (pip->pi_loanattrp && pip->pi_loanattrp->loanattr_properties) return "asset with property list not supported";
    if (pip->pi_serv_daycount_method == DAYCOUNT_VECTOR) return "asset with servfee DAYCOUNT_VECTOR not supported";
    const double bal = pip->pi_origbal == 0.0 ? pip->pi_factors[0] : pip->pi_factors[0] * pip->pi_origbal;
    if (bal < 0.0005) return "asset has zero balance";
    if (pip->pi_origbal < 1.0) return "asset with origbal less than 1.";
    if (sp && sp->cmpiserv_amortinfop && sp->cmpiserv_amortinfop->amort_int_sched && pip->pi_amort_type != AMORT_MIXED)
        return "asset with interest schedule not supported";
    if (sp && sp->cmpiserv_pikp) return "asset with PIK feature not supported";
    if (sp && sp->cmpiserv_split_anchorp) return "asset already split";
    return nullptr;
}

} // namespace

void cm_conv_pip_for_write_cdu(CMO *cmop, POOL_INFO *pip, int direction)
{
    const double fee = cm_addl_serv_fee(cmop, pip);
    /* The add-on fee is taken out of the pool's fee when written (direction
    ** 1) and put back afterwards; the ARM rates carry it the other way. */
    if (fee != 0.0) {
        cm_pars_adjust_pi_addonfee(cmop, pip, direction ? 1 : 0, fee);
        const double d = direction ? fee : -fee;
        for (PI_ARM *ap = pip->pi_armp; ap; ap = ap->arm_next) {
            ap->arm_margin += d;
            ap->arm_life_cap += d;
            ap->arm_life_floor += d;
            if (ap->arm_nextrate > 0.0) ap->arm_nextrate += d;
        }
    }
    if (pip->pi_gtpm_type == 4 && pip->pi_servp) cm_adjust_pi_for_prefund(cmop, pip, direction ? 1 : 0);
}

namespace {

/* The amounts a part takes from its anchor, scaled by its fraction. */
struct SplitAmounts {
    double origbal;
    double factor;
    double split_amt;
    double split_frac;
};

SplitAmounts amounts_of(POOL_INFO *pip)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    return {pip->pi_origbal, pip->pi_factors[0], sp ? sp->cmpiserv_split_amt : 0.0, sp ? sp->cmpiserv_split_frac : 0.0};
}

void put_amounts(POOL_INFO *pip, const SplitAmounts &a)
{
    pip->pi_origbal = a.origbal;
    pip->pi_factors[0] = a.factor;
    if (CMO_PISERV_INFO *sp = pip->pi_servp) {
        sp->cmpiserv_split_amt = a.split_amt;
        sp->cmpiserv_split_frac = a.split_frac;
    }
}

/* The pool in its written form for the life of the object: converted on
** entry, its amounts and the conversion put back on every way out. */
class WrittenForm {
public:
    WrittenForm(CMO *cmop, POOL_INFO *pip) : cmop_(cmop), pip_(pip), kept_(amounts_of(pip))
    {
        cm_conv_pip_for_write_cdu(cmop, pip, 1);
    }
    ~WrittenForm()
    {
        put_amounts(pip_, kept_);
        cm_conv_pip_for_write_cdu(cmop_, pip_, 0);
    }
    WrittenForm(const WrittenForm &) = delete;
    WrittenForm &operator=(const WrittenForm &) = delete;
    /* The pool line of part fraction f, the pool's amounts put back after. */
    std::string part_line(QELM *qelmp, double f)
    {
        const SplitAmounts a = amounts_of(pip_);
        pip_->pi_origbal = a.origbal * f;
        if (f == 0.0) pip_->pi_factors[0] = 0.0;
        pip_->pi_servp->cmpiserv_split_amt = a.split_amt * f;
        std::string text;
        try {
            qelm_write_cdu_1pool(qelmp, nullptr, &text, pip_, pip_->pi_armp, nullptr, 1, 1, nullptr);
        } catch (...) {
            put_amounts(pip_, a);
            throw;
        }
        put_amounts(pip_, a);
        return text;
    }

private:
    CMO *cmop_;
    POOL_INFO *pip_;
    SplitAmounts kept_;
};

/* A part parsed but not yet in the list: freed if the split fails first. */
struct PendingPart {
    CMO *cmop;
    POOL_INFO *pip = nullptr;
    ~PendingPart()
    {
        if (pip) cm_free_pip(cmop, &pip);
    }
};

/* Takes the parts after the anchor out of the list and frees them. */
void drop_parts(CMO *cmop, POOL_INFO *anchor)
{
    while (POOL_INFO *partp = anchor->pi_nextp) {
        if (!partp->pi_servp || partp->pi_servp->cmpiserv_split_anchorp != anchor) break;
        if (cmop->cmo_cur_pip == partp) cmop->cmo_cur_pip = anchor;
        if (cmop->cmo_wavg_pip == partp) cmop->cmo_wavg_pip = anchor;
        anchor->pi_nextp = partp->pi_nextp;
        partp->pi_nextp = nullptr;
        cm_free_pip(cmop, &partp);
    }
}

/* The anchor's membership of subset groups, evaluated for a split: a list
** the anchor did not have before is made for the split only and goes when
** the split is done, on every way out. */
class AnchorSubsetGroups {
public:
    AnchorSubsetGroups(CMO *cmop, POOL_INFO *anchor) : cmop_(cmop), anchor_(anchor), saved_(anchor->pi_subset_groups)
    {
        PI_SUBSET_GROUPS *p = saved_;
        temporary_ = !p || cm_subset_groups_shared(p);
        if (temporary_) anchor_->pi_subset_groups = nullptr;
    }
    /* Runs once the guard stands, so that a raise still puts the anchor's
    ** list back. */
    void evaluate() const
    {
        GROUP *G = cm_groupp(cmop_, anchor_->pi_groupno);
        if (!G) cm_group_errdieno(cmop_, anchor_->pi_groupno);
        cmo_setup_pip_subset_groups(cmop_, G, anchor_, 1, 1);
    }
    ~AnchorSubsetGroups()
    {
        if (!temporary_) return;
        cm_free_pi_subset_groups(cmop_, anchor_);
        anchor_->pi_subset_groups = saved_;
    }
    AnchorSubsetGroups(const AnchorSubsetGroups &) = delete;
    AnchorSubsetGroups &operator=(const AnchorSubsetGroups &) = delete;

    /* The part joins each of the anchor's subset groups with the anchor's
    ** code, and its collateral is counted in the group. */
    void join(POOL_INFO *partp) const
    {
        const PI_SUBSET_GROUPS *m = anchor_->pi_subset_groups;
        const bool none = !m || m->psg_n < 1 || !m->psg_groupnos;
        if (none) {
            if (!partp->pi_subset_groups || partp->pi_subset_groups == &CMO_PI_INTERNAL_DUMMY_NOT_SETUP)
                partp->pi_subset_groups = &CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP;
            return;
        }
        if (!partp->pi_subset_groups) partp->pi_subset_groups = &CMO_PI_INTERNAL_DUMMY_NOT_SETUP;
        for (int i = 1; i <= m->psg_n; i++) {
            const int g = m->psg_groupnos[i];
            cm_add_pip_to_subset_group(cmop_, partp, g, m->psg_flags ? m->psg_flags[i] : 1);
            GROUP *S = cm_groupp(cmop_, g);
            if (!S) cm_group_errdieno(cmop_, g);
            keep_totals(S);
            cm_group_accum_at_parsing(cmop_, S, partp);
        }
    }

    /* A split that fails takes its parts out of the groups' totals again. */
    void restore_totals() const
    {
        for (const Totals &t : totals_) {
            t.gp->group_n_pools_at_parse = t.npools;
            t.gp->group_mb.mb_balance = t.balance;
            t.gp->group_parse_bal = t.parse_bal;
            t.gp->group_mb.mb_net_coupon = t.net_coupon;
            t.gp->group_mb.mb_serv_fee = t.serv_fee;
            t.gp->group_mb.mb_arm_margin = t.arm_margin;
        }
    }

private:
    struct Totals {
        GROUP *gp;
        int32_t npools;
        double balance, net_coupon, serv_fee, arm_margin, parse_bal;
    };
    void keep_totals(GROUP *S) const
    {
        for (const Totals &t : totals_)
            if (t.gp == S) return;
        totals_.push_back(Totals{S, (int32_t)S->group_n_pools_at_parse, S->group_mb.mb_balance,
                                 S->group_mb.mb_net_coupon, S->group_mb.mb_serv_fee, S->group_mb.mb_arm_margin,
                                 S->group_parse_bal});
    }
    CMO *cmop_;
    POOL_INFO *anchor_;
    PI_SUBSET_GROUPS *saved_;
    bool temporary_ = false;
    mutable std::vector<Totals> totals_;
};

} // namespace

int cm_split_pip(QELM *qelmp, CMO *cmop, POOL_INFO *pip, int n, const double *fracs, char **msgp)
{
    if (const char *why = split_refusal(cmop, pip)) {
        leave_text(cmop, msgp, why);
        return 0;
    }
    if (n < 1) return 0;
    if (!qelmp) qelmp = cmop->cmo_assoc_qelmp;
    CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
    CmoKeep<unsigned char> keep_flag(cmop->cmo_in_split_pip);
    std::unique_ptr<AnchorSubsetGroups> subsets;
    CmoTrap trap(cmop);
    try {
        {
            WrittenForm form(cmop, pip);
            if (cmop->cmo_n_subset_groups > 0) {
                subsets = std::make_unique<AnchorSubsetGroups>(cmop, pip);
                subsets->evaluate();
            }
            POOL_INFO *prev = pip;
            for (int i = 0; i < n; i++) {
                const double f = fracs[i];
                sp->cmpiserv_split_frac = f == 0.0 ? 1.234567e-14 : f;
                const std::string line = form.part_line(qelmp, f);
                cmop->cmo_in_split_pip = 1;
                PendingPart pending{cmop};
                cm_pars_internal_string_to_pip(cmop, &pending.pip, line.c_str(), 0);
                POOL_INFO *partp = pending.pip;
                cmop->cmo_in_split_pip = 0;
                /* One line gives one pool; anything after it is not a part. */
                if (POOL_INFO *extra = partp->pi_nextp) {
                    partp->pi_nextp = nullptr;
                    while (extra) {
                        POOL_INFO *next = extra->pi_nextp;
                        extra->pi_nextp = nullptr;
                        cm_free_pip(cmop, &extra);
                        extra = next;
                    }
                }
                partp->pi_qelmp = pip->pi_qelmp;
                CMO_PISERV_INFO *psp = cm_pip_servp(cmop, partp);
                psp->cmpiserv_split_anchorp = pip;
                psp->cmpiserv_split_frac = f == 0.0 ? 1.234567e-14 : f;
                psp->cmpiserv_split_amt = (sp->cmpiserv_split_amt) * f;
                if (f == 0.0) partp->pi_factors[0] = 0.0;
                partp->pi_nextp = prev->pi_nextp;
                prev->pi_nextp = partp;
                pending.pip = nullptr; /* the list holds it now */
                prev = partp;
                if (subsets) subsets->join(partp);
            }
        }
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        if (subsets) subsets->restore_totals();
        drop_parts(cmop, pip);
        trap.pass_on(j);
    }
    pip->pi_origbal = 0.0;
    pip->pi_factors[0] = 0.0;
    sp->cmpiserv_split_amt = 0.0;
    sp->cmpiserv_split_anchorp = pip;
    return 0;
}

int cm_reverse_split_pip(QELM *, CMO *cmop, POOL_INFO *pip, char **msgp)
{
    CMO_PISERV_INFO *sp = pip->pi_servp;
    if (!sp || !sp->cmpiserv_split_anchorp) {
        leave_text(cmop, msgp, "asset was not split");
        return 0;
    }
    if (sp->cmpiserv_split_anchorp != pip) {
        leave_text(cmop, msgp, "pip passed must be anchor pip");
        return 0;
    }
    double origbal = 0.0, balance = 0.0, split_amt = 0.0;
    for (POOL_INFO *partp = pip->pi_nextp;
         partp && partp->pi_servp && partp->pi_servp->cmpiserv_split_anchorp == pip; partp = pip->pi_nextp) {
        origbal += partp->pi_origbal;
        balance += partp->pi_origbal * partp->pi_factors[0];
        split_amt += partp->pi_servp->cmpiserv_split_amt;
        /* The deal's current pool must not be left pointing at a freed part. */
        if (cmop->cmo_cur_pip == partp) cmop->cmo_cur_pip = pip;
        if (cmop->cmo_wavg_pip == partp) cmop->cmo_wavg_pip = pip;
        pip->pi_nextp = partp->pi_nextp;
        partp->pi_nextp = nullptr;
        cm_free_pip(cmop, &partp);
    }
    pip->pi_origbal = origbal;
    pip->pi_factors[0] = std::fabs(origbal) < 1e-5 ? 0.0 : balance / origbal;
    sp->cmpiserv_split_amt = split_amt;
    sp->cmpiserv_split_anchorp = nullptr;
    return 0;
}
