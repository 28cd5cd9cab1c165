/*
** Payment-rule interpreter entries used by the period engine: the class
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

// Reads one amount straight from the block record. The codes are those of the CM_BLKSUM enum, so a
// new code there needs a case here or it ends in the fatal error.
double block_field(CMO *cmop, const BLOCK *bp, int field)
{
    switch (field) {
    case CM_BLKSUM_ORIG_BBAL: return bp->pb_origbal;
    case CM_BLKSUM_BBAL: return bp->pb_balance;
    case CM_BLKSUM_ACCRUAL_OF: return bp->pb_accrual_amt;
    case CM_BLKSUM_PRINCPMT: return bp->pb_prin_paid;
    case CM_BLKSUM_INTPMT: return bp->pb_int_paid;
    case CM_BLKSUM_OPTIMAL_INTPMT: return bp->pb_intdue;
    // The three carried shortfalls share one array indexed by kind, while the period's own
    // shortfalls and paybacks have separate fields.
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

// Weights each counted block by the class's share of it: balances of 100 and 200 with fractions
// 0.5 and 1 give 250. The field code is checked in block_field, so a bad code goes unnoticed for a
// class in which no block is counted.
double cm_class_sum_blks2(CMO *cmop, CLASS *classp, int field, int skip_paid_down)
{
    double s = 0;
    if (!classp || !classp->class_vblkp) return 0;
    for (int i = 0; i < classp->class_nblocks; i++) {
        const BLOCK *bp = classp->class_vblkp[i];
        // Empty slots are passed over without closing the gap, because class_vmember_pct is read
        // with the same index as class_vblkp.
        if (!bp) continue;
        // Passing either test is enough: an exchange tranche counts even when its support field is
        // not TRANCHE_DECL_RECORD.
        if (bp->pb_counts_for_support != TRANCHE_DECL_RECORD && bp->pb_tranche_kind != TRANCHE_KIND_EXCHANGE) continue;
        if (skip_paid_down && bp->pb_paiddown_flag) continue;
        // A missing fraction array means the class holds each block whole.
        s += block_field(cmop, bp, field) * (classp->class_vmember_pct ? classp->class_vmember_pct[i] : 1.0);
    }
    return s;
}
