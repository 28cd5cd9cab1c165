/*
** The tranche result store's slots, the write of the deal's current
** record, the deal's surplus entry and the host's result-vector code lists.
** The layouts these read are built by engine/results/cmodskio_fmt.cpp.
*/
#include "engine/runtime/cmodskio_rec.h"

#include <algorithm>
#include <cstring>

#include "engine/runtime/cmoerr.h"

// A code is a position in this table: PRINCIPAL is 0, SURPLUS 24 (QELMTV_SURPLUS),
// COLLAT_BALLOONEXT_FEE 147. A name added or removed in the middle shifts every later code, and
// the code lists below and the QELMTV_ constants would then select other vectors.
const char *const qelmtv_name_list[QELMTV_NCODES + 1] = {
    "PRINCIPAL", "INTEREST", "CASHFLOW", "BALANCE", "SCHEDPRINCIPAL", "UNSCHEDPRINCIPAL", "ACCRDIRPRINCIPAL",
    "ACCRUEDPRINCIPAL", "NOTIONAL_BAL", "BEGNOTIONAL_BAL", "OPTIMALPRINCIPAL", "LOSSPRINCIPAL", "WRITEDOWN",
    "WRITEDOWNACCUM", "OPTIMALINTEREST", "INTSHORTPAIDBACK", "INTSHORTLOST", "INTSHORTTOACCUM", "INTSHORTACCUM",
    "INTWRITEDOWN", "PREPAYPENALTY", "EXCESSDEFINT", "CLASS_PREPAYPCT", "CLASS_ENTITLED", "SURPLUS",
    "COUPONCAPSHORT", "ACCUMCPCAPSHORT", "PAYBACKCPCAPSHORT", "WDBALINT", "WDBALINTACCUM", "WDBALINTPAYBACK",
    "PIKCURBAL", "PIKCURPMT", "PIKCURAMT", "SUPPORT_PCT", "UNREALIZED_WRITEDOWNACCUM", "IMPLIED_WRITEDOWN",
    "DAYS_ACCRUED", "COUPON", "PRINCSHORTPAIDBACK", "ACCUM_DEFERCLAIM_DUE", "ACCUM_DEFERCLAIM_INT_DUE",
    "DEFERCLAIM_CURPAID", "DEFERCLAIM_INT_CURPAID", "CF_ATTRIB", "PY_BASIS_BAL", "COUPONCAPRATE", "COLLAT_ORIGBAL",
    "COLLAT_PREVBAL", "COLLAT_CURBAL", "COLLAT_LIQUIDATED", "COLLAT_RECOVERED", "COLLAT_SERV_GROSS",
    "COLLAT_MASTSERV_GROSS", "COLLAT_COMPENSATED", "COLLAT_TRUSTEE", "COLLAT_GROSSMARGIN", "COLLAT_EXPENSE",
    "COLLAT_LOSS_ACCUM", "COLLAT_PP_POINTS", "COLLAT_PREPAYPENALTY", "COLLAT_EXCESSDEFINT", "COLLAT_NEGAM",
    "COLLAT_SHIFTPCT", "COLLAT_REDUCE_TEST", "COLLAT_OPTIMALINTEREST", "COLLAT_CFREINV", "COLLAT_ASSETREINV",
    "COLLAT_EXCESS_INT", "COLLAT_CASH_REDUCTION", "COLLAT_INT_REDUCTION", "COLLAT_DEFERINT", "COLLAT_ACCUMDEFERINT",
    "COLLAT_CAPITALIZEDINT", "COLLAT_CONSFEE", "COLLAT_ISPPMT", "COLLAT_SAPPMT", "COLLAT_REPAYFEE",
    "COLLAT_BBRR_SHORTFALL", "COLLAT_STL_NUM_UNITS", "COLLAT_DELINQ_BALANCE", "COLLAT_DELINQ_INTEREST",
    "COLLAT_DELINQ_PRINCIPAL", "COLLAT_DELINQ_INTPAYBACK", "COLLAT_DELINQ_PRINCPAYBACK", "COLLAT_RML_MIP_AMT",
    "COLLAT_RML_SERV_AMT", "COLLAT_RML_SCHED_PMT", "COLLAT_RML_DRAW_AMT", "COLLAT_RML_MAX_CLAIM_AMT",
    "COLLAT_RML_PRINCIPAL_LIMIT", "COLLAT_RML_AVAILABLE_LOC", "COLLAT_RML_FHA_PUT", "COLLAT_CDS_NOTIONAL_AMORT",
    "COLLAT_UNREALIZED_WRITEDOWNACCUM", "COLLAT_IMPLIED_WRITEDOWN", "COLLAT_PERFORMING_BAL",
    "COLLAT_NEW_DEFAULT_AMT", "COLLAT_DRAW_AMT", "COLLAT_PIKCURBAL", "COLLAT_PIKCURPMT", "COLLAT_PIKCURAMT",
    "COLLAT_CFADJ_ADDL_LOSS", "COLLAT_EXCESS_INTLOSS", "COLLAT_AHB_INT", "COLLAT_AHB_INT_RELEASED",
    "COLLAT_AHB_PRINC", "COLLAT_AHB_PRINC_RELEASED", "CREDIT_REINVEST", "CREDIT_DEPOSIT", "CREDIT_WITHDRAW",
    "CREDIT_WITHD_INTSHORT", "CREDIT_WITHD_LOSS", "CREDIT_WITHD_EXCESS", "CREDIT_WITHD_OTHER", "CREDIT_BALANCE",
    "CREDIT_INIT_BALANCE", "CREDIT_BALANCE_CAP", "CREDIT_TOTAL_PAYOUT_CAP", "CREDIT_ACCUM_DEFERCLAIM",
    "CREDIT_ACCUM_DEFERCLAIM_INT", "CREDIT_CUR_DEFERCLAIM_INT", "CREDIT_DEFERCLAIM_CURPAID",
    "CREDIT_DEFERCLAIM_INT_CURPAID", "EXPENSE_CURDUE", "EXPENSE_CURPAID", "EXPENSE_UNPAID", "TAXPV", "TAXQSI",
    "TAXOID", "TAXCF", "ADVANCED_INT", "ADVANCED_PRINC", "UNADVANCED_INTLOSS", "ACCUM_ADVANCE_ONLIQ",
    "ACCUM_INTLOSS_ONLIQ", "ACCUM_INTRECOV_ONLIQ", "COLLAT_FORB_AMT", "COLLAT_FORB_RECOV", "COLLAT_FORB_ACCUM",
    "COLLAT_SPECIAL_SERVFEE_AMT", "COLLAT_CFADJ_ADDL_MISCINT", "COLLAT_CFADJ_ADDL_PRINC", "COLLAT_DELINQ_PRINCCAPPED",
    "COLLAT_PRINC_DUE_UNPAID", "COLLAT_PRINC_DUE_CURPAID", "COLLAT_STL_STATUS_VECTORS", "COLLAT_BALLOONEXT_FEE",
    nullptr};

// The list ends with -1 because 0 is itself a code (PRINCIPAL).
const int qelmtv_minimum_list[] = {0, 1, 2, 3, 24, -1};
// Shares no code with the minimum list, which is why 24 (SURPLUS) is skipped between 23 and 47.
const int qelmtv_extended_list[] = {4,  5,  6,  7,  8,  9,  10, 11, 12,  13,  14,  15,  16,  17,  18,  19,  20,
                                    21, 22, 23, 47, 48, 49, 50, 51, 52,  53,  54,  55,  56,  57,  58,  59,  60,
                                    61, 62, 63, 64, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 124, 125,
                                    126, -1};
const int qelm_addlvect_qelmtv_list[] = {131, 132, 133, 134, 135, 136, 137, 138, 139, 140, -1};
// As long as the list above, but not in ascending order: by position, code 131 stands opposite 64,
// 137 opposite 61 and 140 opposite 70. Sorting or extending one list alone would shift that match.
const int qelm_addlvect_dskio_list[] = {64, 65, 66, 67, 68, 69, 61, 62, 63, 70, -1};

namespace {

const char kMemStore[] = "MemStore";

/* Zero-initialised before any registration runs, so the order of static
** initialisation between files does not matter. */
CM_DSKIO_RESULTS_CHANGED_FCN results_changed_hook;

// Gives NULL when the deal has no store vector, when the scenario index lies outside it, or when
// that entry is empty, so callers test the result before use.
SCEN_DSKIO *current_store(CMO *cmop)
{
    const int i = cmop->cmo_dskio_ith_scenario;
    if (!cmop->cmo_v_scen_dskiop || i < 0 || i >= cmop->cmo_v_scen_dskio_cap) return nullptr;
    return cmop->cmo_v_scen_dskiop[i];
}

} // namespace

void cm_dskio_set_results_changed_hook(CM_DSKIO_RESULTS_CHANGED_FCN fcn) { results_changed_hook = fcn; }

// Periods are the outer dimension: all tranches of one period lie side by side. With first tranche
// 5, 3 tranches, 4 doubles per record and a stride of 12, tranche 6 in period 2 becomes index 1
// and starts at double 1 * 4 + 2 * 12 = 28.
double *cm_dskio_tr_coup_memstorep(CMO *cmop, DSKIOFMT *fmtp, int t, int p)
{
    // A layout for a range of tranches answers NULL outside that range, before the period is
    // checked; inside it, t becomes relative to the range.
    if (fmtp->dfmt_first_tranche != 0) {
        if (t < fmtp->dfmt_first_tranche || t - fmtp->dfmt_first_tranche >= fmtp->dfmt_ntranches) return nullptr;
        t -= fmtp->dfmt_first_tranche;
    }
    // A single-tranche store has one record per period, so whichever tranche is asked for lands at
    // index 0.
    if (cmop->cmo_dskio_mode == DSKIO_SINGLE_TRANCHE) {
        t = 0;
    } else {
        if (t >= fmtp->dfmt_ntranches) return nullptr;
        if (t < 0) cm_errdieno(cmop, "READ/WRITE TRANCHE: Illegal tranche", t);
    }
    // The last period is itself valid, as the layout holds dfmt_last_period + 1 periods.
    if (p < 0 || p > fmtp->dfmt_last_period) cm_errdieno(cmop, "READ/WRITE TRANCHE: Illegal coup", p);
    if (!fmtp->dfmt_mem)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "READ/WRITE TRANCHE: Disk mode with paging no longer supported", "",
                  "");
    // The products are formed in 64 bits, so a large store does not overflow int.
    return fmtp->dfmt_mem + (int64_t)t * fmtp->dfmt_reclen + (int64_t)p * fmtp->dfmt_period_stride;
}

// Copies the record in cmo_dskiot into each layout that covers the tranche. Without a current
// store it does nothing, and the last stored period stays as it was.
void cm_write_tranche(CMO *cmop, int t, int p)
{
    SCEN_DSKIO *sp = current_store(cmop);
    if (!sp) return;
    /* The statistics' kept flows and calendars are of the results before. */
    if (cmop->cmo_stats_cachep && results_changed_hook) results_changed_hook(cmop);
    // The last period only rises, and periods before the output offset do not raise it, though
    // their records are still stored.
    if (p >= cmop->cmo_output_offset_period && p > cmop->cmo_dskio_last_coup) cmop->cmo_dskio_last_coup = p;
    const char *rec = (const char *)cmop->cmo_dskiot;
    for (DSKIOFMT *fmtp = sp->sdsk_fmtp; fmtp; fmtp = fmtp->dfmt_next) {
        char *slot = (char *)cm_dskio_tr_coup_memstorep(cmop, fmtp, t, p);
        if (!slot) continue;
        // Segments are scattered in the record but packed in the slot: segments of 32 bytes at
        // offset 0 and 8 bytes at offset 80 fill doubles 0 to 3 and 4. Their sizes must add up to
        // no more than dfmt_reclen doubles, or the copy runs into the next record.
        for (int s = 0; s < fmtp->dfmt_nsegs; ++s) {
            memcpy(slot, rec + fmtp->dfmt_seg_offset[s], (size_t)fmtp->dfmt_seg_bytes[s]);
            slot += fmtp->dfmt_seg_bytes[s];
        }
    }
}

double *cm_surplus_entry(CMO *cmop, int p)
{
    SCEN_DSKIO *sp = current_store(cmop);
    // The store's vector counts only while it is the very one the deal currently uses; the
    // pointers are compared, not the contents.
    if (!sp || !sp->sdsk_surplus || sp->sdsk_surplus != cmop->cmo_cur_surplus_vect) return nullptr;
    // Here the bound is a count, so p equal to sdsk_surplus_n is already outside.
    if (p < 0 || p >= sp->sdsk_surplus_n) return nullptr;
    return sp->sdsk_surplus + p;
}

// Sets only the mode and the label; the label is static text and must not be freed.
void set_pay_tranches_where_to_diskio(CMO *cmop)
{
    cmop->cmo_dskio_mode = DSKIO_MEMSTORE;
    cmop->cmo_fn_dskio = kMemStore;
}

int cm_calc_basic_cmoio_ncoups(CMO *cmop)
{
    // A collateral run of n periods starting at F ends at F + n - 1: from period 3, 360 periods
    // end at 362, which wins over a longest life of 360 but not over one of 400.
    const int F = cmop->cmo_run_first_period;
    return std::max(cmop->cmo_max_lifeterm, F + cmop->cmo_collat_nper - 1);
}
