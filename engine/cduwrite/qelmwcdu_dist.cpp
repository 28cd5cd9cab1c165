/*
** The distribution tables of an update file (or the COLLAT_ORIGBAL lines),
** and the per-tranche update records handed to the INSTRUCT callback.
**
** The tables follow the tranche list: regular tranches, then credit,
** expense, hedge and collateral pseudo tranches, each table's head written
** when its first tranche is met. Each row is the tranche's statistics
** result vectors at the row's period; a deal without results (no run yet)
** writes rows of zeros. The section entry is weak, so that the writer's
** frame tests can stand in for it.
*/
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "engine/api/qelm_handle.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/load/cmowrmem.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/records/groups/cmomember.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

namespace {

// Callers use the returned block without testing it: a failed calloc is raised here as a fatal
// error. The zero fill matters too, since a new record must start with null list pointers.
void *zeroed(CMO *cmop, size_t size)
{
    void *p = calloc(1, size);
    if (!p) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
    return p;
}

// The values are the order in which the tables must appear, and enter() compares them as numbers.
// TABLE_NONE lies below them all, so the first table entered counts as a move forward and gets its
// head.
enum { TABLE_TRANCHE = 0, TABLE_CREDIT = 1, TABLE_EXPENSE = 2, TABLE_HEDGE = 3, TABLE_COLLAT = 4, TABLE_NONE = -1 };

// Several kinds share a table, and each kind above 99 counts as collateral. Kinds 8, 11 and 14
// belong to no table although wcdu_check_pseudo_kind accepts them, so such tranches are passed
// over without a row.
int table_of_kind(int kind)
{
    switch (kind) {
    case 0: case 1: case 2: case 3: case 9: case 15: return TABLE_TRANCHE;
    case 5: case 6: case 7: return TABLE_CREDIT;
    case 10: return TABLE_EXPENSE;
    case 12: case 13: return TABLE_HEDGE;
    case 4: return TABLE_COLLAT;
    default: return kind > 99 ? TABLE_COLLAT : TABLE_NONE;
    }
}

/* The result-vector code of a name of the host's list. */
int result_code(const char *name)
{
    // The position in the name list is the code, and the same number indexes qelmt_vresults. The
    // search ends at the first null entry, so a name placed after a gap would not be found.
    for (int c = 0; c < QELMTV_NCODES && qelmtv_name_list[c]; c++)
        if (strcmp(qelmtv_name_list[c], name) == 0) return c;
    return -1;
}

/* The row slots of each table and the result vectors that fill them. */
struct SlotSource {
    // Index into wcdudst_value, not a column position in the printed head.
    int slot;
    const char *vector;
};
// Slot numbers and printed heads follow different orders: slot 7 holds the beginning notional
// balance, whose head comes near the end of the long list. Do not renumber one to match the other.
const SlotSource kTrancheSlots[] = {
    {0, "INTEREST"},          {1, "PRINCIPAL"},        {2, "SCHEDPRINCIPAL"},   {3, "UNSCHEDPRINCIPAL"},
    {4, "ACCRDIRPRINCIPAL"},  {5, "ACCRUEDPRINCIPAL"}, {6, "NOTIONAL_BAL"},     {7, "BEGNOTIONAL_BAL"},
    {8, "OPTIMALPRINCIPAL"},  {9, "LOSSPRINCIPAL"},    {10, "WRITEDOWN"},       {11, "WRITEDOWNACCUM"},
    {12, "OPTIMALINTEREST"},  {13, "INTSHORTPAIDBACK"}, {14, "INTSHORTLOST"},   {15, "INTSHORTTOACCUM"},
    {16, "INTSHORTACCUM"},    {17, "INTWRITEDOWN"},    {18, "CLASS_PREPAYPCT"}, {19, "CLASS_ENTITLED"},
    {20, "PREPAYPENALTY"}};
// Filled only when the deal has a coupon-cap tranche, the same condition under which head() adds
// the three extra columns.
const SlotSource kCouponCapSlots[] = {{21, "COUPONCAPSHORT"}, {22, "ACCUMCPCAPSHORT"}, {23, "PAYBACKCPCAPSHORT"}};
// Slot 7 has no source here and keeps the zero that the row record is cleared to.
const SlotSource kCreditSlots[] = {{0, "CREDIT_REINVEST"},     {1, "CREDIT_DEPOSIT"},      {2, "CREDIT_WITHD_INTSHORT"},
                                   {3, "CREDIT_WITHD_LOSS"},   {4, "CREDIT_WITHD_EXCESS"}, {5, "CREDIT_BALANCE"},
                                   {6, "CREDIT_INIT_BALANCE"}, {8, "CREDIT_WITHD_OTHER"},  {9, "CREDIT_BALANCE_CAP"},
                                   {10, "CREDIT_TOTAL_PAYOUT_CAP"}};
const SlotSource kExpenseSlots[] = {{0, "EXPENSE_CURDUE"}, {1, "EXPENSE_CURPAID"}, {2, "EXPENSE_UNPAID"}};
// The two figures sit in the same slots, 0 and 6, as they do in a regular tranche row.
const SlotSource kHedgeSlots[] = {{0, "INTEREST"}, {6, "NOTIONAL_BAL"}};
// Slots 15 and 17 have no source and stay zero; the long head shows two columns named NA.
const SlotSource kCollatSlots[] = {
    {0, "INTEREST"},             {1, "PRINCIPAL"},            {2, "SCHEDPRINCIPAL"},     {3, "UNSCHEDPRINCIPAL"},
    {4, "COLLAT_ORIGBAL"},       {5, "COLLAT_PREVBAL"},       {6, "COLLAT_CURBAL"},      {7, "COLLAT_NEGAM"},
    {8, "COLLAT_LIQUIDATED"},    {9, "COLLAT_RECOVERED"},     {10, "COLLAT_SERV_GROSS"}, {11, "COLLAT_MASTSERV_GROSS"},
    {12, "COLLAT_COMPENSATED"},  {13, "COLLAT_TRUSTEE"},      {14, "COLLAT_GROSSMARGIN"}, {16, "COLLAT_LOSS_ACCUM"},
    {18, "COLLAT_SHIFTPCT"},     {19, "COLLAT_REDUCE_TEST"},  {20, "COLLAT_PREPAYPENALTY"}};

/* The tranche's result vector of a name, NULL when not kept. */
const double *vector_of(const QELM *qelmp, const char *name)
{
    // The handle holds one tranche's vectors at a time, so what comes back belongs to the tranche
    // last given to qelm_stats. Call stats() for the row's tranche first.
    const int c = result_code(name);
    return c >= 0 ? qelmp->qelmt_vresults[c] : nullptr;
}

double value_at(const QELM *qelmp, const char *name, int i)
{
    // A vector that is not kept and a negative index both read as 0.0, so a row can be filled
    // without checking which results the host asked for.
    const double *v = vector_of(qelmp, name);
    return v && i >= 0 ? v[i] : 0.0;
}

// Writes just the slots listed in the table and leaves the others alone, which lets the coupon-cap
// slots be added on top of the regular ones. A negative index writes zeros.
template <size_t N>
void fill_slots(const QELM *qelmp, WCDUDST *rec, const SlotSource (&slots)[N], int index)
{
    for (const SlotSource &s : slots) rec->wcdudst_value[s.slot] = index >= 0 ? value_at(qelmp, s.vector, index) : 0.0;
}

// The state of one pass over the tranche list. It is initialised by position, so the order of the
// members must match the initialiser in wcdu_dist_section. For each row the calls go enter, stats,
// period_index, then fill and write.
struct DistTables {
    WCDU_STATE *ws;
    QELM *qelmp;
    CMO *cmop;
    int last;            /* the handle's last result period, -1 none */
    bool full;           /* the long column heads of the amount categories */
    bool couponcap;
    int table = TABLE_NONE;

    void head(int t)
    {
        // Without the long heads the title line of the tranche and collateral tables starts with
        // '!', like the column line below it. Credit, expense and hedge titles start with a blank
        // in both cases.
        const char live = full ? ' ' : '!';
        std::string h;
        auto cols = [&](std::initializer_list<const char *> names, const char *fmt) {
            for (const char *n : names) h += str_printf(fmt, n);
        };
        switch (t) {
        case TABLE_TRANCHE:
            h = str_printf("!\n%c Tranche_Distributions:  version %d\n", live, 4);
            h += str_printf("! %-15.15s", "Name");
            if (full)
                cols({"Int$Paid", "Princ$Paid", "Princ$Sched", "Princ$Unsch", "Princ$AccDir", "Princ$Accru", "Bal$Ntl",
                      "Princ$Optimal", "Princ$Loss", "Princ$RealLoss", "Princ$RLossAccum", "Int$Optimal",
                      "Int$PaidBack", "Int$ShfNSup", "Int$ShfSup", "Int$ShfAccum", "Class%Prepay", "ClassEntitl",
                      "BeginBal$NTL", "Int$RealLoss", "Prep$Penalty"},
                     " %16.16s");
            else
                cols({"Int$Paid", "Princ$Paid", "Princ$Sched", "Princ$Unsch", "Princ$AccDir", "Princ$Accru", "Bal$Ntl"},
                     " %16.16s");
            // These names come after either form of the list, so the coupon-cap columns are the
            // last ones on the head line.
            if (couponcap)
                h += str_printf(" %16.16s %16.16s %17.17s", "CoupcapShf", "AccumCoupcapShf", "PaybackCPcapShort");
            h += "\n";
            break;
        case TABLE_CREDIT:
            h = str_printf("!\n%c Credit_Distributions:  version %d\n", ' ', 3);
            h += str_printf("! %-15.15s", "Name");
            cols({"Cur$Reinv", "Cur$Deposit", "Withd$Intshort", "Withd$Loss", "Withd$Excess", "Cur$Bal", "Init$Bal",
                  "Withd$Other", "Bal$Cap", "TotPay$Cap"},
                 " %16.16s");
            h += "\n";
            break;
        case TABLE_EXPENSE:
            h = str_printf("!\n Expense_Distributions:  version %d\n", 4);
            h += str_printf("! %-15.15s %16.16s %16.16s %16.16s\n", "Name", "Cur$Due", "Cur$Paid", "Cur$Unpaid");
            break;
        case TABLE_HEDGE:
            h = str_printf("!\n Hedge_Distributions:  version %d\n", 4);
            h += str_printf("! %-15.15s %16.16s %16.16s\n", "Name", "Int$Paid", "Bal$Ntl");
            break;
        default:
            h = str_printf("!\n%c Collateral_Distributions:  version %d\n", live, 4);
            h += str_printf("! %-15.15s", "Name");
            if (full)
                cols({"Int$Paid", "Princ$Paid", "Princ$Sched", "Princ$Unsch", "Orig$Bal", "Prev$Bal", "Cur$Bal",
                      "Princ$Liquid", "Princ$Recov", "Servfee$Gross", "Servfee$Mast", "Servfee$Comp", "Servfee$Trust",
                      "GrossMargin", "NA", "Loss$Accum", "ShiftInt%", "ReduceTest", "Negam", "NA", "Prep$Penalty"},
                     " %16.16s");
            else
                cols({"Int$Paid", "Princ$Paid", "Princ$Sched", "Princ$Unsch", "Orig$Bal", "Prev$Bal", "Cur$Bal",
                      "Princ$Liquid", "Princ$Recov", "Servfee$Gross"},
                     " %16.16s");
            h += "\n";
            break;
        }
        wcdu_puts(ws, h.c_str());
    }

    /* Moves to the table of a tranche, writing its head; a tranche whose
    ** table comes before the one reached is out of order. */
    void enter(int t)
    {
        // Tables can only move forward. Once a credit tranche (table 1) has been met, a later
        // tranche of kind 0 (table 0) is fatal, because its row would land under the credit head.
        // The message is chosen by the table already reached.
        if (t < table) {
            const char *msg = table == TABLE_CREDIT  ? "QELM_WRITE_CDU: Credit pseudo tranches must be the last in tranche list"
                              : table == TABLE_COLLAT ? "QELM_WRITE_CDU: COLLAT pseudo tranches must be the last in tranche list"
                                                      : "QELM_WRITE_CDU: Expense pseudo tranches must be the last in tranche list";
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        }
        // A tranche of the current table writes nothing here, so each head appears once. Tables
        // jumped over get no head: going from 0 straight to 4 writes the collateral head alone.
        if (t > table) {
            table = t;
            head(t);
        }
    }

    /* The row period of tranche t: the index into its result vectors (-1
    ** none) and the raw months. */
    int period_index(int t, const TRANCHE *trp, int *rawp)
    {
        (void)t;
        return wcdu_period_index(ws, trp, qelmp->qelm_months_ahead, rawp);
    }

    /* The tranche's statistics, whose result vectors fill the row; a
    ** failure (returned when the handle asks for that) stops the writer
    ** rather than leaving the previous tranche's vectors in the row. */
    void stats(int t)
    {
        // With no results there is nothing to compute, and period_index then gives -1 for every
        // tranche, so the vector slots are filled with zeros.
        if (last < 0 || qelm_stats(qelmp, t, 0, 0, 0) == 0) return;
        const std::string msg = str_printf("QELM_WRITE_CDU: statistics of tranche %d failed: %s", t,
                                           cm_cmoerrp(cmop)->cmoerr_msgbuf);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    }

    void copy_to_instruct(int t, WCDUDST *rec)
    {
        // Call this after the row is complete, as the record's values are taken over here. The
        // list behind ws_itrup is built up only when a callback is set.
        if (ws->ws_instruct_fcn) cm_itrup_to_wcdudstp(cmop, t, qelm_get_itrup(qelmp, t, &ws->ws_itrup), rec, 1);
    }
};

} // namespace

/* The results are a completed run's (the run state statistics ask for);
** the vectors a failed or undone run left are none. */
int wcdu_last_result_per(const QELM *qelmp) { return qelmp->qelm_run_state >= 4 ? qelmp->qelm_result_vect_n - 1 : -1; }

// Turns the months ahead into an index counted from the tranche's first entitled period. With
// current period 10, entitled period 4 and 1 month ahead, raw is 1 - (4 - 10) = 7, and so is the
// index. With entitled period 15, raw is -4 and the index becomes 0. The caller gets the unclamped
// figure through rawp, which may be null.
int wcdu_period_index(WCDU_STATE *ws, const TRANCHE *trp, int months_ahead, int *rawp)
{
    CMO *cmop = ws->ws_cmop;
    const int first = trp->t_entitled_per > 0 ? trp->t_entitled_per : 1;
    const int raw = months_ahead - (first - cmop->cmo_curper);
    int index = raw < 0 ? 0 : raw;
    const int lastper = cmop->cmo_run_last_period;
    // A last run period of 0 sets no limit. In the example with index 7 the sum is 4 + 7 - 1 = 10,
    // so a run ending at period 9 gives -1. An index beyond the last result period gives -1 as
    // well, which fill_slots turns into zeros.
    if ((lastper > 0 && first + index - 1 > lastper) || index > wcdu_last_result_per(ws->ws_qelmp)) index = -1;
    if (rawp) *rawp = raw;
    return index;
}

void wcdu_check_pseudo_kind(CMO *cmop, const TRANCHE *trp)
{
    const int kind = trp->t_kind;
    // Accepts 0 to 15 and everything above 99; -1, 16 or 99 stops the writer. This is wider than
    // table_of_kind, which has no table for some of the accepted kinds.
    if ((kind >= 0 && kind <= 15) || kind > 99) return;
    const std::string msg =
        str_printf("QELM_WRITE_CDU: unknown pseudo tranche kind %d of tranche %s", kind, cm_longname(trp->t_name));
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}

void wcdu_dist_section(WCDU_STATE *ws)
{
    QELM *qelmp = ws->ws_qelmp;
    CMO *cmop = ws->ws_cmop;
    const int qa = qelmp->qelm_cduqa_type;
    // Settle-flag deals and types 3 and 6 never get the tables, and the host is not asked. For the
    // others a nonzero NODISTR answer has the same effect, and the COLLAT_ORIGBAL lines are
    // written instead.
    bool skip = ws->ws_settle_flag || qa == 3 || qa == 6;
    if (!skip) {
        int flag = 0;
        wcdu_hook(ws, "NODISTR:", &flag);
        skip = flag != 0;
    }
    if (skip) {
        wcdu_group_collat_origbal(ws);
        return;
    }
    // Set only on this path, so it stays untouched when the COLLAT_ORIGBAL lines take the place of
    // the tables.
    ws->ws_dist_written = 1;
    DistTables d{ws, qelmp, cmop, wcdu_last_result_per(qelmp), wcdu_amount_category(qelmp->qelm_deal_category),
                 cmop->cmo_has_couponcap_tranche != 0};
    // Entered before the loop so that the tranche head is written even if the deal has no regular
    // tranche.
    d.enter(TABLE_TRANCHE);
    WCDUDST rec;
    // Entry 0 takes part only when the handle asks for it. The upper bound is inclusive, so the
    // vector is read up to entry cmo_ntranches.
    for (int t = qelmp->qelm_tranche0 ? 0 : 1; t <= cmop->cmo_ntranches; t++) {
        TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[t] : nullptr;
        if (!trp) continue;
        const int kind = trp->t_kind;
        // Must come before the table lookup, which would otherwise drop an unknown kind silently.
        wcdu_check_pseudo_kind(cmop, trp);
        const int table = table_of_kind(kind);
        if (table == TABLE_NONE) continue;
        // The head is written before the row is decided on, so a table can have a head and no
        // rows, for instance when qelm_norules is set.
        d.enter(table);
        const std::string name = cm_longname(trp->t_name);
        // The record is reused for each tranche. Without clearing it, slots that this table does
        // not fill would carry the previous row's figures.
        memset(&rec, 0, sizeof rec);
        // Collateral kinds above 99 are all written as 4; a tranche of kind 120 gives a record of
        // kind 4.
        rec.wcdudst_kind = table == TABLE_COLLAT ? 4 : kind;
        // Points into the local string, so it is valid for this pass of the loop only.
        rec.wcdudst_name = name.c_str();
        int raw = 0;
        switch (table) {
        case TABLE_TRANCHE: {
            if (kind == 3 && cm_name_is_real_tranche(cmop, trp->t_name)) break;
            if (qelmp->qelm_norules) break;
            d.stats(t);
            // The braces are evaluated left to right, so period_index has set raw by the time the
            // third element reads it. Keep that order.
            int trdist[3] = {t, d.period_index(t, trp, &raw), raw};
            wcdu_hook(ws, "TRDIST:", trdist);
            // The hook may have replaced the index, so it is read back from the array; raw keeps
            // the value computed before the call.
            const int index = trdist[1];
            // The kind is read again from the tranche, not from the local copy, because the hook
            // may have changed it. A tranche that no longer belongs to this table gets no row.
            if (table_of_kind(trp->t_kind) != TABLE_TRANCHE) break;
            fill_slots(qelmp, &rec, kTrancheSlots, index);
            if (d.couponcap) fill_slots(qelmp, &rec, kCouponCapSlots, index);
            const int L = d.last;
            // Accumulated amounts do not fall to zero when the row has no result period. With last
            // result 59 and raw 70 the index is -1 and the other slots are zero, but slots 11 and
            // 16 take entry 59.
            if (L >= 0 && (index < 0 || index > L)) {
                rec.wcdudst_value[11] = value_at(qelmp, "WRITEDOWNACCUM", L);
                rec.wcdudst_value[16] = value_at(qelmp, "INTSHORTACCUM", L);
                // The index can be -1 while raw still lies within the results, as when the run's
                // last period cut it off. The entry at raw is then closer than the last one; the
                // accumulated write-down takes it only if it is positive.
                const bool at_raw = raw >= 0 && raw <= L;
                if (at_raw) {
                    rec.wcdudst_value[16] = value_at(qelmp, "INTSHORTACCUM", raw);
                    const double loss = value_at(qelmp, "WRITEDOWNACCUM", raw);
                    if (loss > 0) rec.wcdudst_value[11] = loss;
                }
                // Unlike the two amounts above, this one does not fall back to the last result:
                // outside the results it is zero.
                if (d.couponcap) rec.wcdudst_value[22] = at_raw ? value_at(qelmp, "ACCUMCPCAPSHORT", raw) : 0.0;
            }
            // The 4 equals the version that head() prints for this table, as the 3 does for credit
            // rows; change them together.
            qelm_write_cdu_1dst(qelmp, ws->ws_fp, ws->ws_textp, &rec, 4);
            d.copy_to_instruct(t, &rec);
            break;
        }
        case TABLE_CREDIT: {
            if (qelmp->qelm_norules) break;
            d.stats(t);
            fill_slots(qelmp, &rec, kCreditSlots, d.period_index(t, trp, &raw));
            // Replaces the CREDIT_BALANCE figure just filled in, also when the row has no result
            // period. Balance and payout each come from the deal's vectors when cred_no is within
            // them, and otherwise from the credit record itself.
            if (CREDIT_ENHANCEMENT *cp = trp->t_credit) {
                const int n = cp->cred_no;
                const bool have = n >= 0 && n < cmop->cmo_ncredits_alloc;
                const double bal =
                    have && cmop->cmo_vcredit_balances ? cmop->cmo_vcredit_balances[n] : cp->cred_starting_bal_cur;
                const double paid =
                    have && cmop->cmo_vcredit_draws ? cmop->cmo_vcredit_draws[n] : cp->cred_total_payout_accum;
                rec.wcdudst_value[5] = cm_credit_val(cmop, cp, bal, paid);
            }
            qelm_write_cdu_1dst(qelmp, ws->ws_fp, ws->ws_textp, &rec, 3);
            d.copy_to_instruct(t, &rec);
            break;
        }
        case TABLE_EXPENSE:
            if (qelmp->qelm_norules) break;
            d.stats(t);
            fill_slots(qelmp, &rec, kExpenseSlots, d.period_index(t, trp, &raw));
            qelm_write_cdu_1dst(qelmp, ws->ws_fp, ws->ws_textp, &rec, 4);
            d.copy_to_instruct(t, &rec);
            break;
        case TABLE_HEDGE: {
            if (qelmp->qelm_norules) break;
            d.stats(t);
            // As for regular tranches, raw is set by the element before it, and the hook may
            // replace the index.
            int trdist[3] = {t, d.period_index(t, trp, &raw), raw};
            wcdu_hook(ws, "TRDIST:", trdist);
            fill_slots(qelmp, &rec, kHedgeSlots, trdist[1]);
            qelm_write_cdu_1dst(qelmp, ws->ws_fp, ws->ws_textp, &rec, 4);
            break;
        }
        // Collateral rows do not test qelm_norules, so they are written even when the other tables
        // have heads only.
        default: {
            d.stats(t);
            const int index = d.period_index(t, trp, &raw);
            fill_slots(qelmp, &rec, kCollatSlots, index);
            // A row beyond the results still shows the tranche's original balance, taken from the
            // handle's vector if it reaches t; the other slots stay zero.
            if (d.last >= 0 && (index < 0 || index > d.last))
                rec.wcdudst_value[4] = qelmp->qelm_vtr_origbal && t < qelmp->qelm_vtr_n ? qelmp->qelm_vtr_origbal[t] : 0.0;
            qelm_write_cdu_1dst(qelmp, ws->ws_fp, ws->ws_textp, &rec, 4);
            d.copy_to_instruct(t, &rec);
            break;
        }
        }
    }
    wcdu_puts(ws, "!\n");
}

__attribute__((weak)) void wcdu_write_distributions(WCDU_STATE *ws) { wcdu_dist_section(ws); }

// Finds the record of tranche t in the caller's list or adds a new one at its front. Kind and cut
// name together are the key, so repeated calls for a tranche return the same record. The list owns
// the record, and the caller must not free it singly.
INSTRUCT_TRBLKU_INFO *qelm_get_itrup(QELM *qelmp, int t, INSTRUCT_TRBLKU_INFO **headpp)
{
    CMO *cmop = qelmp->qelm_cmop;
    TRANCHE *trp = cmo_trancheno_p(cmop, t);
    // The handle's own name for the tranche comes first, then the tranche's; with neither, the
    // name is empty and the kind 0.
    const char *name = qelmp->qelm_vtr_name && t >= 0 && t < qelmp->qelm_vtr_n && qelmp->qelm_vtr_name[t]
                           ? qelmp->qelm_vtr_name[t]
                           : trp ? trp->t_name : "";
    const int kind = trp ? trp->t_kind : 0;
    /* The record's name field holds the name cut to its width, its
    ** terminator inside it. */
    char cut[INSTRUCT_TRNAME_SIZE];
    const size_t n = strnlen(name, sizeof cut - 1);
    memcpy(cut, name, n);
    cut[n] = '\0';
    // The stored names are cut, so the comparison must use the cut name too. With the full one, a
    // long name would never match and each call would add another record.
    for (INSTRUCT_TRBLKU_INFO *p = *headpp; p; p = p->itru_nextp)
        if (p->itru_pseudo_type == kind && strcmp(p->itru_name, cut) == 0) return p;
    INSTRUCT_TRBLKU_INFO *p = (INSTRUCT_TRBLKU_INFO *)zeroed(cmop, sizeof *p);
    // Adds one zeroed block record per block of the tranche; without a tranche the list stays
    // empty.
    for (int i = 0; trp && i < trp->t_nblocks; i++) {
        INSTRUCT_BLKU_INFO *b = (INSTRUCT_BLKU_INFO *)calloc(1, sizeof *b);
        if (!b) {
            // The record is not on the caller's list yet, so it and the blocks added so far must
            // be released here before the error is raised.
            cm_free_itrup(cmop, &p);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
        }
        b->ibu_nextp = p->itru_blkup;
        p->itru_blkup = b;
    }
    // Linked only after all blocks are in place, so the caller's list never holds a half-built
    // record.
    p->itru_nextp = *headpp;
    *headpp = p;
    memcpy(p->itru_name, cut, sizeof cut);
    p->itru_pseudo_type = kind;
    return p;
}
