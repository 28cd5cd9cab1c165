/*
** The debt-service lines of the run report file: after each period's
** rules, one line per class without subclasses, walked from the root class
** down (subclasses before their parent's turn, in member order), with the
** class's balance, its principal and interest due, paid and short, and a
** running Cashflow Remaining that each line passes on to the next one and
** into the next period. The run's first period writes four heading lines
** per class and starts the running figure at 0, so that a run's report
** does not depend on the runs before it.
**
** The report file is the deal's (engine/period/cmopay_report.cpp); nothing
** here owns anything.
*/
#include <cstdio>

#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "sys/cmodates.h"

namespace {

/* A block amount summed over the class's blocks as cm_class_sum_blks2
** sums the fields it knows: blocks of real (or exchange) tranches, each
** by the class's fraction of it. */
template <typename Get> double sum_blocks(const CLASS *classp, Get get)
{
    double s = 0;
    if (!classp->class_vblkp) return 0;
    for (int i = 0; i < classp->class_nblocks; i++) {
        const BLOCK *bp = classp->class_vblkp[i];
        if (!bp) continue;
        if (bp->pb_counts_for_support != TRANCHE_DECL_RECORD && bp->pb_tranche_kind != TRANCHE_KIND_EXCHANGE) continue;
        s += get(bp) * (classp->class_vmember_pct ? classp->class_vmember_pct[i] : 1.0);
    }
    return s;
}

void write_class_lines(CMO *cmop, CLASS *classp, FILE *fp, const char *deal)
{
    if (classp->class_n_subclasses > 0 && classp->class_vsubp) {
        for (int i = 0; i < classp->class_n_subclasses; i++)
            if (classp->class_vsubp[i]) write_class_lines(cmop, classp->class_vsubp[i], fp, deal);
        return;
    }
    const char *name = cm_longname(classp->class_name);
    if (cmop->cmo_curper == cmop->cmo_first_curper) {
        fprintf(fp, "%-8.8s %-3.3s :::\n", deal, name);
        fprintf(fp,
                "%-8.8s %-3.3s Per      Pay   Shift    Beginning     Principal      Interest      Interest      "
                "Interest       Payback    Cumulative     Principal     Principal      Cashflow\n",
                deal, name);
        fprintf(fp,
                "%-8.8s %-3.3s  #       Date   Pct       Balance           Due           Due          Paid     "
                "Shortfall          Prev     Shortfall          Paid     Shortfall     Remaining\n",
                deal, name);
        fprintf(fp,
                "%-8.8s %-3.3s ---     -----   ---     ---------     ---------      --------      --------     "
                "---------       -------     ---------     ---------     ---------     ---------\n",
                deal, name);
    }
    const GROUP *g0 = cm_groupp_or_die(cmop, 0);
    const double int_due = cm_class_sum_blks2(cmop, classp, CM_BLKSUM_OPTIMAL_INTPMT, 0);
    const double int_paid = cm_class_sum_blks2(cmop, classp, CM_BLKSUM_INTPMT, 0);
    const double princ_paid = cm_class_sum_blks2(cmop, classp, CM_BLKSUM_PRINCPMT, 0);
    const double cum_short = cm_class_sum_blks2(cmop, classp, CM_BLKSUM_INTSHORT_ACCUM, 0);
    const double cur_short =
        sum_blocks(classp, [](const BLOCK *bp) { return bp->pb_cur_shortfall[BLOCK_SHORTFALL_INTEREST]; });
    const double payback = sum_blocks(classp, [](const BLOCK *bp) { return bp->pb_intshort_paid; });
    const double remaining = cmop->cmo_dsr_cf_remaining - int_paid - princ_paid;
    char date[FMT_YYYYMMDD_BUFSIZE];
    fmt_yyyymmdd(date, cmop->cmo_curdate, 8);
    fprintf(fp, "%-8.8s %-3.3s %3d %11.11s %3.0f %13.2f %13.2f %13.2f %13.2f %13.2f %13.2f %13.2f %13.2f %13.2f %13.2f\n",
            deal, name, cmop->cmo_curper, date, g0->group_shift_pct * 100.0, classp->class_bal,
            classp->class_alloc_after_waterfall, int_due, int_paid - payback, cur_short, payback, cum_short,
            classp->class_alloc_after_waterfall - classp->class_optimal_alloc, classp->class_optimal_alloc, remaining);
    cmop->cmo_dsr_cf_remaining = remaining;
}

} // namespace

void write_debt_service_rec(CMO *cmop, CLASS *classp)
{
    FILE *fp = cmop->cmo_report_fp;
    if (cmop->cmo_class_pv_mode == 2 || !classp || !fp) return;
    if (cmop->cmo_curper == cmop->cmo_first_curper) cmop->cmo_dsr_cf_remaining = 0;
    write_class_lines(cmop, classp, fp, cmop->cmo_dealname ? cmop->cmo_dealname : "");
}
