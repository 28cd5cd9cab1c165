/*
** The check and completion of every optional redemption once the deal is
** read: the payment-rule section it distributes by, its target list with
** the ground groups its targets reach, its date moved to the deal's
** payment day, and the kind of its principal price, with the per-group
** and loan-value variables made for a price read from a COLLAT SUM #var.
** Also the test of whether a redemption reaches a group.
**
** Target list: the written targets, -1, the ground groups derived from
** them, -1 (OPTR_TARGET_SLOTS entries: 258 targets and both ends).
*/
#include <cstring>
#include <string>
#include <vector>

#include "engine/symbols/cmosymbl_analyze.h"
#include "engine/clock/cmoclock.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodefine.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmovalidate_items.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/cmovects.h"
#include "formula/parseval.h"

namespace {

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

enum { PRICEP_OTHER = 1, PRICEP_SUM_VAR = 2, PRICEP_CURBAL = 3 };
enum { COLLAT_MODE_SUM = 0, COLLAT_MODE_LOANVAL = 7 }; /* a COLLAT #var's aggregation */

GROUP *group_of(CMO *cmop, int g)
{
    if (g < 0 || g > cmop->cmo_max_groupno || !cmop->cmo_vgroupp) return nullptr;
    return cmop->cmo_vgroupp[g];
}

bool is_ground(const GROUP *gp) { return gp && (gp->group_is_ground & 1); }

std::string group_label(const GROUP *gp)
{
    if (gp->group_name[0]) return cm_longname(gp->group_name);
    return cmopars_fmt("group %d", gp->group_no);
}

bool has_rule_section(CMO *cmop, const char *section)
{
    for (int i = 0; cmop->cmo_payrule_lists && i < cmop->cmo_payrule_nlists; i++)
        for (auto *l = (PAYRULE_LIST *)cmop->cmo_payrule_lists[i]; l; l = l->prl_next)
            for (PAY_RULE *r = l->prl_rules; r; r = r->pr_next)
                if (r->pr_section && strcmp(r->pr_section, section) == 0) return true;
    return false;
}

/* TARGET DEAL: every ground group of the deal. */
void deal_targets(CMO *cmop, OPTREDEEM *op)
{
    int n = 0;
    for (int g = 0; g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp; g++) {
        if (!is_ground(group_of(cmop, g))) continue;
        if (n >= OPTR_MAX_TARGETS) {
            fatal(cmop, cmopars_fmt("%dth deal target exceeds max allowed (%d) in OPTREDEEM \"%s\" ", n,
                                    OPTR_MAX_TARGETS, cm_longname(op->optr_name)));
            return;
        }
        op->optr_targets[n++] = g;
    }
    op->optr_targets[n] = -1;
    op->optr_targets[n + 1] = -1;
}

/* TARGET GROUP: the written groups checked, the ground groups they reach
** appended after the first -1. */
void group_targets(CMO *cmop, OPTREDEEM *op)
{
    const char *name = cm_longname(op->optr_name);
    std::vector<int> marks((size_t)cmop->cmo_max_groupno + 2, 0);
    std::vector<unsigned char> listed((size_t)cmop->cmo_max_groupno + 2, 0);
    int n = 0;
    for (; n < OPTR_MAX_TARGETS && op->optr_targets[n] >= 0; n++) {
        const int g = op->optr_targets[n];
        GROUP *gp = group_of(cmop, g);
        if (!gp) {
            cm_group_errdieno(cmop, g);
            return;
        }
        if (is_ground(gp)) {
            if (listed[g]) {
                fatal(cmop, cmopars_fmt("%dth target in OPTREDEEM \"%s\" is a ground group that is already used", n + 1,
                                        name));
                return;
            }
        } else if (gp->group_subset_exprp) {
            fatal(cmop, cmopars_fmt("%dth target in OPTREDEEM \"%s\" is a subset group", n + 1, name));
            return;
        } else {
            cm_expand_group_to_ground_groups(cmop, g, marks.data());
        }
        listed[g] = 1;
    }
    int k = n + 1; /* behind the first -1 */
    op->optr_targets[n] = -1;
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        if (!marks[g] || listed[g] || !is_ground(group_of(cmop, g))) continue;
        if (k - (n + 1) >= OPTR_MAX_TARGETS || k + 1 >= OPTR_TARGET_SLOTS) {
            fatal(cmop, "OPTR_MAX_TARGETS exceeded");
            return;
        }
        op->optr_targets[k++] = g;
    }
    op->optr_targets[k] = -1;
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_MODERATE) return;
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = group_of(cmop, g);
        if (!gp || !gp->group_subset_exprp || gp->group_nmembers <= 0) continue;
        int reached = 0;
        for (int i = 0; i < gp->group_nmembers; i++)
            reached += cm_optredeem_groupno_redeemed(cmop, op, gp->group_members[i], nullptr) ? 1 : 0;
        if (reached > 0 && reached < gp->group_nmembers)
            cmopars_graded_errdie(
                cmop, CM_ERRLEVEL_MODERATE,
                cmopars_fmt("OPTREDEEM \"%s\" execution causes %s partially redeemed", name, group_label(gp).c_str())
                    .c_str());
    }
}

/* A DATE later in the month than the deal's payment day moves to it when
** some block first pays on DATE's day or later. */
void move_date(CMO *cmop, OPTREDEEM *op)
{
    if (op->optr_date <= 0) return;
    const int day = (int)(op->optr_date % 100);
    const int paydd = (cmop->cmo_dealclock_defined || !cm_clock_is_simple(cmop))
                          ? cm_get_deal_paydd_date(cmop, op->optr_date)
                          : cmop->cmo_deal_paydd;
    if (paydd <= 0 || day <= paydd) return;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next)
        if (bp->pb_firstpay_date > 0 && bp->pb_firstpay_date % 100 >= day) {
            op->optr_date = op->optr_date - day + paydd;
            return;
        }
}

/* A hidden COLLAT #var made for the SUM #var sum_var: its #var slot (value
** 0) and its record with a period vector, on the deal's COLLAT list and on
** sum_var's list of made variables (flags: the loan-value variable's two
** marks, else NULL). */
DEFINEVAR *make_collat_var(CMO *cmop, DEFINEVAR *sum_var, const std::string &name, int mode, int groupno,
                           unsigned char *flags)
{
    NORVASYS *sysp = &cmop->cmo_sys;
    const int slot = cm_addnew_symvar(cmop, name.c_str(), 0.0);
    DEFINEVAR *dvp = cm_addnew_definevar(cmop, nullptr);
    dvp->dv_kind = DV_KIND_COLLAT;
    dvp->dv_mode = (int8_t)mode;
    dvp->dv_made_mode = DV_MADE_BY_OPTR_PRICEP;
    dvp->dv_groupno = groupno;
    dvp->dv_varno = slot;
    dvp->dv_varname = (char *)cm_show_varname(cmop, slot);
    if (SYMVAR_INFO *ep = cm_symvar_entry(cmop, slot)) ep->symvar_definevarp = dvp;
    if (mode == COLLAT_MODE_LOANVAL)
        dvp->dv_n_slots =
            cm_addto_definevar_loanval_anchor(cmop, &cmop->cmo_collat_loanval_anchor, cmop->cmo_max_cf_vectsize + 1);
    dvp->dv_v_values = (double *)norvasys_sizemalloc_exact(
        (int64_t)(cmop->cmo_max_cf_vectsize + CMO_VECT_EXTRA) * (int64_t)sizeof(double), sysp, nullptr);
    cm_addto_cmo_v_collat_definevars(cmop, dvp);
    auto *mp = (DEFINEVAR_MADE *)norvasys_sizemalloc_exact(sizeof(DEFINEVAR_MADE), sysp, nullptr);
    mp->dvm_var = dvp;
    mp->dvm_flags = flags;
    DEFINEVAR_MADE **tailp = &sum_var->dv_made_list;
    while (*tailp) tailp = &(*tailp)->dvm_next;
    *tailp = mp;
    return dvp;
}

/* A principal price that reads the COLLAT SUM #var sum_var: a per-group
** variable for every ground group the redemption reaches other than
** sum_var's own, and one loan-value variable, each made once per sum_var
** and shared by the redemptions that price with it. */
void split_sum_var_price(CMO *cmop, OPTREDEEM *op, DEFINEVAR *sum_var)
{
    const char *vname = cm_show_varname(cmop, sum_var->dv_varno);
    if (op->optr_target_kind == OPTR_TARGET_DEAL || op->optr_target_kind == OPTR_TARGET_GROUP) {
        for (int i = 0, ends = 0; i < OPTR_TARGET_SLOTS && ends < 2; i++) {
            const int g = op->optr_targets[i];
            if (g < 0) {
                ends++;
                continue;
            }
            if (g == sum_var->dv_groupno || !is_ground(group_of(cmop, g))) continue;
            bool made = false;
            for (DEFINEVAR_MADE *mp = sum_var->dv_made_list; mp && !made; mp = mp->dvm_next)
                made = !mp->dvm_flags && mp->dvm_var->dv_groupno == g;
            if (!made) make_collat_var(cmop, sum_var, cmopars_fmt("!%s_OPTR_GRP_%d", vname, g), COLLAT_MODE_SUM, g, nullptr);
        }
    }
    unsigned char *flags = nullptr;
    for (DEFINEVAR_MADE *mp = sum_var->dv_made_list; mp && !flags; mp = mp->dvm_next) flags = mp->dvm_flags;
    if (!flags) {
        flags = (unsigned char *)norvasys_sizemalloc_exact(2, &cmop->cmo_sys, nullptr);
        make_collat_var(cmop, sum_var, cmopars_fmt("!%s_OPTR_LOANVAL", vname), COLLAT_MODE_LOANVAL, sum_var->dv_groupno,
                        flags);
    }
    flags[op->optr_mandatory ? 1 : 0] = 1;
}

void analyse_price_p(CMO *cmop, OPTREDEEM *op)
{
    if (op->optr_as_termination || !op->optr_price_p || op->optr_price_i || op->optr_pricep_level) return;
    op->optr_pricep_level = PRICEP_OTHER;
    if (parseval_qword2num(op->optr_price_p, "OPTRPRICEPDEFAULT", 0) != 0.0) {
        op->optr_pricep_level = PRICEP_CURBAL;
        return;
    }
    int kind = CM_ANALYZE_NONE, ints[2] = {0, 0}, count = 2;
    double dbls[2] = {0, 0};
    if (cm_analyze_expr(cmop, op->optr_price_p, &kind, ints, dbls, &count, nullptr) != 0) return;
    if (kind == CM_ANALYZE_COLL_CURBAL) op->optr_pricep_level = PRICEP_CURBAL;
    if (kind != CM_ANALYZE_COLLAT_SUM_VAR || count < 1) return;
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, ints[0]);
    DEFINEVAR *sum_var = ep ? ep->symvar_definevarp : nullptr;
    if (!sum_var) return;
    op->optr_pricep_level = PRICEP_SUM_VAR;
    op->optr_pricep_symvar = ints[0];
    split_sum_var_price(cmop, op, sum_var);
}

} // namespace

int cm_optredeem_groupno_redeemed(CMO *cmop, OPTREDEEM *op, int g, int *partialp)
{
    if (op->optr_target_kind == OPTR_TARGET_DEAL) {
        if (partialp) *partialp = 1;
        return 1;
    }
    if (op->optr_target_kind == OPTR_TARGET_GROUP) {
        /* Both sections: up to the second -1. */
        for (int i = 0, ends = 0; i < OPTR_TARGET_SLOTS && ends < 2; i++) {
            if (op->optr_targets[i] < 0) {
                ends++;
                continue;
            }
            if (op->optr_targets[i] == g) {
                if (partialp) *partialp = 1;
                return 1;
            }
        }
    }
    GROUP *gp = group_of(cmop, g);
    if (!gp || is_ground(gp)) return 0;
    if (gp->group_nmembers <= 0) return 1;
    int result = 1;
    for (int i = 0; i < gp->group_nmembers; i++) {
        if (gp->group_members[i] == g) continue;
        if (cm_optredeem_groupno_redeemed(cmop, op, gp->group_members[i], partialp)) continue;
        result = 0;
        if (!partialp) break;
    }
    return result;
}

void cm_validate_optredeems(CMO *cmop)
{
    const bool convert = !cm_has_definedvar(cmop, "#_NO_CONV_OPTR_PRICE_P");
    for (OPTREDEEM *op = cmop->cmo_first_optrp; op; op = op->optr_next) {
        const char *name = cm_longname(op->optr_name);
        if (op->optr_distr_p == OPTR_DISTR_P_RULES && op->optr_distr_rules && !has_rule_section(cmop, op->optr_distr_rules))
            fatal(cmop, cmopars_fmt("OPTREDEEM \"%s\" needs payrule section \"%s\", but not found", name,
                                    op->optr_distr_rules));
        if (op->optr_target_kind == OPTR_TARGET_DEAL) deal_targets(cmop, op);
        if (op->optr_target_kind == OPTR_TARGET_GROUP) group_targets(cmop, op);
        move_date(cmop, op);
        if (op->optr_supported_deal_frac > 0.0 && cmop->cmo_deal_has_independent_groups)
            fatal(cmop, "Deal with INDEPENDENT groups can't use SUPPORTED_DEAL_FRAC on OPTREDEEM");
        if (cmop->cmo_has_cds_assets && op->optr_price_p &&
            parseval_qword2num(op->optr_price_p, "OPTRPRICEPDEFAULT", 0) != 0.0)
            cmopars_graded_errdie(
                cmop, CM_ERRLEVEL_MODERATE,
                cmopars_fmt("OPTREDEEM \"%s\" must use explicit PRICE_P because CDS asset used in collat", name).c_str());
        if (convert) analyse_price_p(cmop, op);
        const int kind = op->optr_mandatory ? 1 : 0;
        if (op->optr_pricep_level > cmop->cmo_optr_pricep_level[kind])
            cmop->cmo_optr_pricep_level[kind] = (unsigned char)op->optr_pricep_level;
    }
}
