/*
** Payment-rule interpreter entries used by the deal parsers and the
** period engine: the display names of blocks and schedules, and the class
** sums of block fields.
*/
#include "engine/waterfall/cmorules.h"

#include <cstdio>

#include "engine/lang/cmopars_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules_run.h"

namespace {

double block_field(CMO *cmop, const BLOCK *bp, int field)
{
    switch (field) {
    case CM_BLKSUM_ORIG_BBAL: return bp->pb_origbal;
    case CM_BLKSUM_BBAL: return bp->pb_balance;
    case CM_BLKSUM_ACCRUAL_OF: return bp->pb_accrual_amt;
    case CM_BLKSUM_PRINCPMT: return bp->pb_prin_paid;
    case CM_BLKSUM_INTPMT: return bp->pb_int_paid;
    case CM_BLKSUM_OPTIMAL_INTPMT: return bp->pb_intdue;
    case CM_BLKSUM_INTSHORT_ACCUM: return bp->pb_accum_shortfall[SF_INTEREST];
    case CM_BLKSUM_PRINCSHORT_ACCUM: return bp->pb_accum_shortfall[SF_PRINCIPAL];
    case CM_BLKSUM_COUPONCAP_ACCUM_SHORTFALL: return bp->pb_accum_shortfall[SF_COUPONCAP];
    case CM_BLKSUM_INTSHORT_COMPOUND: return bp->pb_intshort_compound;
    case CM_BLKSUM_INTSHORT_PAYBACK: return bp->pb_intshort_payback;
    case CM_BLKSUM_INTSHORT_CURRENT: return bp->pb_period_intshort;
    case CM_BLKSUM_COUPONCAP_SHORTFALL_PAYBACK: return bp->pb_couponcap_payback;
    case CM_BLKSUM_PRINCSHORT_CURRENT: return bp->pb_princshort_current;
    case CM_BLKSUM_PREV_BBAL: return bp->pb_start_bal;
    case CM_BLKSUM_PRINCSHORT_PAYBACK: return bp->pb_princshort_payback;
    case CM_BLKSUM_PREPAYPENALTY_PMT: return bp->pb_prepaypen_paid;
    case CM_BLKSUM_INT_TOPAY: return bp->pb_int_topay;
    case CM_BLKSUM_INTSHORT_INT_DUE: return bp->pb_intshort_int_due;
    default: {
        /* Only the fields above are amounts of the block itself; the other
        ** block functions compute their values. */
        char msg[80];
        snprintf(msg, sizeof msg, "CM_CLASS_SUM_BLKS2: block field %d is not a block amount", field);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 0;
    }
    }
}

} // namespace

double cm_class_sum_blks2(CMO *cmop, CLASS *classp, int field, int skip_paid_down)
{
    double s = 0;
    if (!classp || !classp->class_vblkp) return 0;
    for (int i = 0; i < classp->class_nblocks; i++) {
        const BLOCK *bp = classp->class_vblkp[i];
        if (!bp) continue;
        if (bp->pb_counts_for_support != TRANCHE_DECL_RECORD && bp->pb_tranche_kind != TRANCHE_KIND_EXCHANGE) continue;
        if (skip_paid_down && bp->pb_paiddown_flag) continue;
        s += block_field(cmop, bp, field) * (classp->class_vmember_pct ? classp->class_vmember_pct[i] : 1.0);
    }
    return s;
}

/* An IRR account's embedded block has number 0: it shows as its account. */
const char *dbgname_from_blkp(CMO *cmop, const BLOCK *blkp)
{
    if (blkp->pb_blockno == 0)
        for (const IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next)
            if (&irrp->irr_block == blkp) {
                snprintf(cmop->cmo_dbgname_buf, sizeof cmop->cmo_dbgname_buf, "\"%s\"", cm_longname(irrp->irr_name));
                return cmop->cmo_dbgname_buf;
            }
    return dbgname_from_blockno(cmop, blkp->pb_blockno);
}

const char *dbgname_from_blockno(CMO *cmop, int blockno)
{
    char *buf = cmop->cmo_dbgname_buf;
    const size_t cap = sizeof cmop->cmo_dbgname_buf;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        int pos = 0;
        for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            pos++;
            if (ep->trblk_blockno != blockno) continue;
            char *ref = nullptr;
            const char *name = cmopars_long_form_ref(trp->t_name, &ref) && ref ? ref : trp->t_name;
            if (trp->t_nblocks > 1)
                snprintf(buf, cap, "\"%s#%d\"", name, pos);
            else
                snprintf(buf, cap, "\"%s\"", name);
            return buf;
        }
    }
    snprintf(buf, cap, "\"Block %d\"", blockno);
    return buf;
}

const char *dbgname_from_schedno(CMO *cmop, int schedno)
{
    char *buf = cmop->cmo_dbgname_buf;
    const size_t cap = sizeof cmop->cmo_dbgname_buf;
    if (schedno < 1 || schedno > cmop->cmo_nschedules || !cmop->cmo_vschedules || !cmop->cmo_vschedules[schedno]) {
        cm_sched_errdieno(cmop, schedno);
        snprintf(buf, cap, "Sched# %d", schedno);
        return buf;
    }
    const SCHED *sp = cmop->cmo_vschedules[schedno];
    if (sp->sched_name[0])
        snprintf(buf, cap, "SCH\"%.*s\"", (int)sizeof sp->sched_name, sp->sched_name);
    else
        snprintf(buf, cap, "Sched# %d", schedno);
    return buf;
}
