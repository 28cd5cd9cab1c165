/*
** Excess subordination of a group: the part of the period's collateral
** balance decline that the classes of a class tree cannot take as
** principal. Where the decline that reaches a class exceeds the class's
** balance, principal the class was expected to receive is taken back from
** it and collected as excess subordination; the class's optimal principal
** is lowered and the class and everything below it are marked.
**
** The walk goes down from a tree root: a parent that passes its writedowns
** to its children (writedown bit 0x2) hands the decline to them from the
** last declared to the first; a class marked NO_EXCESS_SUB ends the walk; a
** member of a combined class parks the walk's decline and cash position on
** itself for the combined class's own computation. cmo_excsub_total is the
** running total of one walk.
*/
#include <algorithm>

#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "engine/lang/cmodbg.h"
#include "engine/waterfall/cmorules_run.h"

namespace {

constexpr double kBalZero = 0.0005;   /* a class balance, or an excess, below this is nothing */
constexpr double kPrincZero = 5e-5;   /* expected principal below this is nothing */

double expect(CMO *cmop, CLASS *cp, int paywhat)
{
    return cp ? get_class_expect_pmt_prp(cmop, cp, paywhat, nullptr) : 0.0;
}

bool walks_into_children(const CLASS *cp)
{
    return cp->class_n_subclasses > 0 && cp->class_vsubp && (cp->class_writedown_type & WDT_SUBORD);
}

/* The amount collected from a class, or from a root's whole tree. */
void store_collected(CLASS *cp, double amount)
{
    cp->class_has_excess_sub = 2;
    cp->class_excess_sub_amt = amount;
    cp->class_excess_sub_mark = 2;
}

void trace_collected(CMO *cmop, const CLASS *cp, double amount)
{
    if (!cm_payrule_tracing(cmop)) return;
    cm_dbg_printf(cmop, "\n---- EXCESS_SUB_AMT: %.2f collected from class \"%.100s\"\n%21soptimal principal changed to %.2f\n",
                  amount, cm_longname(cp->class_name), "", cp->class_alloc_after_waterfall);
}

} // namespace

void cm_set_has_excess_sub(CMO *cmop, CLASS *classp)
{
    if (!classp) return;
    if (classp->class_has_excess_sub == 0) classp->class_has_excess_sub = 1;
    if (!classp->class_vsubp) return;
    for (int i = 0; i < classp->class_n_subclasses; i++) cm_set_has_excess_sub(cmop, classp->class_vsubp[i]);
}

int cm_calc_excsub_class(CMO *cmop, CLASS *classp, double *cashp, double *declinep)
{
    if (classp->class_combined_intop) {
        classp->class_excsub_prin_base = *declinep;
        classp->class_excsub_cash_base = *cashp;
        return 0;
    }
    const double excess = *declinep - classp->class_bal;
    if (excess < kBalZero) return 0;
    double princ = expect(cmop, classp, PW_PRINCIPAL);
    const double shortfalls =
        expect(cmop, classp, PW_INTSHORT_LOSS) + expect(cmop, classp, PW_PRINCSHORT_LOSS) + *cashp;
    /* What the cash position cannot cover is not principal the class gets. */
    if (!(shortfalls > 0)) princ += shortfalls;
    if (princ < kPrincZero) return 0;
    const double collected = std::min(princ, excess);
    cmop->cmo_excsub_total += collected;
    classp->class_optimal_alloc = classp->class_alloc_in = classp->class_alloc_after_waterfall = princ - collected;
    classp->class_optimal_princ_fixed = 1;
    store_collected(classp, collected);
    cm_set_has_excess_sub(cmop, classp);
    *cashp += expect(cmop, classp, PW_ENTIRETY);
    *declinep = excess - collected;
    trace_collected(cmop, classp, collected);
    return 1;
}

int cm_calc_excsub_tree(CMO *cmop, CLASS *classp, double *cashp, double *declinep)
{
    if (!classp || classp->class_bal < kBalZero) return 1;
    if (classp->class_no_excess_sub) return 0;
    if (!walks_into_children(classp)) return cm_calc_excsub_class(cmop, classp, cashp, declinep);
    *declinep -= expect(cmop, classp, PW_PRINCIPAL);
    for (int i = classp->class_n_subclasses - 1; i >= 0; i--) {
        CLASS *childp = classp->class_vsubp[i];
        *declinep += expect(cmop, childp, PW_PRINCIPAL);
        if (!cm_calc_excsub_tree(cmop, childp, cashp, declinep)) return 0;
    }
    return 1;
}

double cm_calc_excess_sub_amt_1grp(CMO *cmop, int groupno, CLASS *rootp)
{
    GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    double cash = cm_grp_cash(cmop, groupno, nullptr) - expect(cmop, rootp, PW_ENTIRETY);
    double decline = cm_coll_prev_bal(cmop, groupno) - cm_coll_bal_lagmon(cmop, groupno, 0);
    /* Cash beyond what the root expects in all takes part of the decline. */
    if (cash > 0) {
        decline -= cash;
        cash = 0;
    }
    cmop->cmo_excsub_total = 0;
    cm_calc_excsub_tree(cmop, rootp, &cash, &decline);
    if (cmop->cmo_excsub_total > 0 && rootp) store_collected(rootp, cmop->cmo_excsub_total);
    gp->group_excess_sub_amt = cmop->cmo_excsub_total;
    return gp->group_excess_sub_amt;
}
