/*
** Deal-kind terms of a merged pool (see pool_rpi.h): whole-business items,
** student-loan and reverse-mortgage terms and a pool's arrearage. The
** student-loan, reverse-mortgage and arrearage records belong to the
** deal's pool record and are reached through the additional-information
** call of the deal's handle.
*/
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/runtime/cmohost_hooks.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_ldp.h"
#include "engine/pooldata/pool_rpi.h"
#include "engine/pooldata/pool_rpi_int.h"
#include "engine/pooldata/poolpipe.h"
#include "sys/commutil_sort.h"
#include "sys/commutil_str.h"
#include "sys/compdate.h"

using namespace pool_rpi;

// Orders leases by ascending number. The arguments are the lease records themselves, not addresses
// of array slots, because whole_business sorts an array of pointers. The two comparisons avoid the
// overflow that subtracting extreme numbers could cause.
int mk_qwiksort_lease(void *, const void *a, const void *b)
{
    const int x = static_cast<const MPL_WB_LEASE *>(a)->mplwbl_num;
    const int y = static_cast<const MPL_WB_LEASE *>(b)->mplwbl_num;
    return x < y ? -1 : x > y ? 1 : 0;
}

namespace {

// Codes for the second argument of addl_call. A further number narrows the request, so ADDL_RML
// goes out with 1 or with 1511.
enum { ADDL_STL = 71, ADDL_BP_FRAC = 96, ADDL_RML = 151, ADDL_ARREARAGE = 40 };

// A function set on the connection takes precedence; without one the request goes to the host
// calls of the deal. Inputs and results do not pass through the arguments: callers fill the inpval
// fields of the handle's block first and read the retval fields afterwards.
int addl_call(MPL *m, int code, int no)
{
    if (m->mpl_addl_info_fcn) return m->mpl_addl_info_fcn(m->mpl_qelmp, code, no);
    return cm_host_calls(m->mpl_deal)->cmohost_addl_info(static_cast<QELM *>(m->mpl_qelmp), code, no);
}

// With make zero this only looks, so the result can be null and the caller must test it. With make
// nonzero a missing block is allocated and stays attached to the handle for later calls.
QELM_ADDL_INFO *addl_block(MPL *m, int make)
{
    QELM *q = static_cast<QELM *>(m->mpl_qelmp);
    if (!q->qelm_addl_infop && make) q->qelm_addl_infop = (QELM_ADDL_INFO *)take(sizeof(QELM_ADDL_INFO));
    return q->qelm_addl_infop;
}

/* The term defaults of whole-business and student-loan pools. */
void term_defaults(MPL *m)
{
    // Only unset values are filled: 0 for the two months, 999 for the age. With month 300,
    // remaining term 120 and original term 360, maturity becomes 420, age 240 and issue month 60.
    // The age has to be settled before the issue month, which is derived from it.
    if (m->mpl_mature_mo == 0) m->mpl_mature_mo = m->mpl_month + m->mpl_curwam;
    if (m->mpl_curwala == 999) m->mpl_curwala = m->mpl_origterm - m->mpl_curwam;
    if (m->mpl_issue_mo == 0) m->mpl_issue_mo = m->mpl_month - m->mpl_curwala;
}

void whole_business(MPL *m, RPI *r)
{
    term_defaults(m);
    // Texts are moved, not copied, so the raw record no longer holds them afterwards. The test
    // matters because a formula absent from the record must leave the connection's present one in
    // place.
    if (r->rpi_wb_curval_formula) move_text(&m->mpl_wb_curval_formula, &r->rpi_wb_curval_formula);
    if (r->rpi_wb_liqval_frac_formula) move_text(&m->mpl_wb_liqval_frac_formula, &r->rpi_wb_liqval_frac_formula);
    for (RPI_WB_EXPENSE *x = r->rpi_wb_expense_list; x; x = x->rpi_next) {
        MPL_WB_EXPENSE *e = (MPL_WB_EXPENSE *)take(sizeof(MPL_WB_EXPENSE));
        move_text(&e->mplwbx_name, &x->rpi_wb_expense_name);
        move_text(&e->mplwbx_formula, &x->rpi_wb_expense_formula);
        if (gi(x->rpi_wb_expense_deal)) e->mplwbx_deal = x->rpi_wb_expense_deal;
        // Each expense goes to the head of the list, so records read as A, B, C end up ahead of
        // any existing entries as C, B, A.
        e->mplwbx_next = m->mpl_wb_expense;
        m->mpl_wb_expense = e;
    }
    for (RPI_WB_INCOME *x = r->rpi_wb_income_list; x; x = x->rpi_next) {
        MPL_WB_INCOME *inc = (MPL_WB_INCOME *)take(sizeof(MPL_WB_INCOME));
        // The income is linked before its texts and leases are filled in, so it already belongs to
        // the connection if a later step fails.
        inc->mplwbi_next = m->mpl_wb_income;
        m->mpl_wb_income = inc;
        move_text(&inc->mplwbi_name, &x->rpi_wb_income_name);
        move_text(&inc->mplwbi_formula, &x->rpi_wb_income_formula);
        std::vector<void *> leases;
        for (RPI_WB_LEASE *l = x->rpi_wb_lease_list; l; l = l->rpi_next) {
            MPL_WB_LEASE *ml = (MPL_WB_LEASE *)take(sizeof(MPL_WB_LEASE));
            ml->mplwbl_num = l->rpi_wb_income_lease_num;
            ml->mplwbl_origterm = l->rpi_wb_income_lease_origterm;
            ml->mplwbl_remterm = l->rpi_wb_income_lease_remterm;
            ml->mplwbl_offterm = l->rpi_wb_income_lease_offterm;
            ml->mplwbl_curpmt = l->rpi_wb_income_lease_curpmt;
            ml->mplwbl_pmtcalc_period = l->rpi_wb_income_lease_pmtcalc_period;
            move_text(&ml->mplwbl_pmtcalc, &l->rpi_wb_income_lease_pmtcalc);
            /* Linked at once, so that a failure later leaves nothing loose. */
            ml->mplwbl_next = inc->mplwbi_leases;
            inc->mplwbi_leases = ml;
            leases.push_back(ml);
        }
        // Linking at the head has reversed the leases, so they are sorted through the pointer
        // array and chained again. Numbers 3, 1, 2 become 1, 2, 3, with the last next pointer set
        // to null. One lease needs no work, and with none leases[0] would not exist.
        if (leases.size() > 1) {
            norvasys_qwiksort2((int64_t)leases.size(), leases.data(), nullptr, nullptr, mk_qwiksort_lease, nullptr);
            for (size_t i = 0; i < leases.size(); i++)
                static_cast<MPL_WB_LEASE *>(leases[i])->mplwbl_next =
                    i + 1 < leases.size() ? static_cast<MPL_WB_LEASE *>(leases[i + 1]) : nullptr;
            inc->mplwbi_leases = static_cast<MPL_WB_LEASE *>(leases[0]);
        }
    }
}

/* SL_BORR_BENEFITS: percentage~program pairs; 1 after an error. */
int borrower_benefits(MPL *m, QELM_ADDL_INFO *blk, const char *text)
{
    char pct[64], name[64];
    const char *cur = text;
    /* The next token does not fit its buffer (it would be cut). */
    auto too_long = [&cur](size_t cap) {
        // Steps over one separator the cursor may still stand on, then measures up to the next. A
        // 64-byte buffer must also hold the terminator, so 63 characters pass and 64 are refused.
        const char *p = *cur == '~' ? cur + 1 : cur;
        return *p && strcspn(p, "~") >= cap;
    };
    for (;;) {
        if (too_long(sizeof pct)) {
            pool_mpl_msgf(m, "ERROR: Pool %s has bad SL_BORR_BENEFITS string, item too long", pool_name(m));
            return 1;
        }
        if (!norva_strtok(&cur, "~", pct, (int)sizeof pct, 0)) return 0;
        if (too_long(sizeof name)) {
            pool_mpl_msgf(m, "ERROR: Pool %s has bad SL_BORR_BENEFITS string, item too long", pool_name(m));
            return 1;
        }
        if (!norva_strtok(&cur, "~", name, (int)sizeof name, 0) || !name[0]) {
            pool_mpl_msgf(m, "ERROR: Pool %s has bad SL_BORR_BENEFITS string, percentage with no name", pool_name(m));
            return 1;
        }
        blk->inpval_pip = m->mpl_pip;
        blk->inpval_str = name;
        blk->inpval_dbl = strtod(pct, nullptr) / 100.0;
        const int rc = addl_call(m, ADDL_BP_FRAC, 15);
        // The name lives in a local buffer that the next pair overwrites, so the block must not
        // keep pointing at it, whatever the call returned.
        blk->inpval_str = nullptr;
        if (rc != 0) {
            pool_mpl_msgf(m, "ERROR: Could not SET_PI_STL_BP_ELIGIBILITY_FRAC for Pool %s", pool_name(m));
            return 1;
        }
        // A zero return code is not enough: the call can also report a problem through a message
        // text, and either one stops the merge.
        if (blk->retval_errmsg && blk->retval_errmsg[0]) {
            pool_mpl_msgf(m, "ERROR: %s for Pool %s", blk->retval_errmsg, pool_name(m));
            return 1;
        }
    }
}

// Copies the text, so the raw record keeps its own, unlike move_text. The old value is released
// first, hence text must not point into it.
void set_owned(char **dstp, const char *text)
{
    drop_text(dstp);
    *dstp = dup_text(text);
}

int student_loans(MPL *m, RPI *r)
{
    // The block is looked up but not created. A handle without one has its student-loan terms
    // skipped, and that counts as success.
    QELM_ADDL_INFO *blk = addl_block(m, 0);
    if (!blk) return 0;
    blk->inpval_pip = m->mpl_pip;
    if (addl_call(m, ADDL_STL, 1) != 0 || !blk->retval_ptr) {
        pool_mpl_msgf(m, "ERROR: Could not allocate STUDENT LOAN structure for pool %s", pool_name(m));
        return 1;
    }
    // The pointer is taken out of the block now because borrower_benefits sends further calls
    // through the same block.
    PI_STL *s = static_cast<PI_STL *>(blk->retval_ptr);
    term_defaults(m);
    if (gt(r->rpi_sl_borr_benefits) && borrower_benefits(m, blk, r->rpi_sl_borr_benefits)) return 1;
    if (gt(r->rpi_sl_descr)) set_owned(&s->pistl_descr, r->rpi_sl_descr);
    if (gt(r->rpi_sl_school_type)) set_owned(&s->pistl_school_type, r->rpi_sl_school_type);
    // The position of the letter is the stored status: S is 0, G 1, D 2, F 3 and R 4. Any other
    // letter leaves the status as it was. The zero test is needed because strchr would find the
    // string's terminator and yield 5.
    if (const char *p = r->rpi_sl_status ? strchr("SGDFR", r->rpi_sl_status) : nullptr) s->pistl_status = (int)(p - "SGDFR");
    if (gi(r->rpi_sl_nmon_to_repay)) s->pistl_nmon_to_repay = r->rpi_sl_nmon_to_repay;
    if (gi(r->rpi_sl_repay_term)) s->pistl_repay_term = r->rpi_sl_repay_term;
    if (gi(r->rpi_sl_reset_period)) s->pistl_reset_period = r->rpi_sl_reset_period;
    if (gi(r->rpi_sl_nmon_to_reset)) s->pistl_nmon_to_reset = r->rpi_sl_nmon_to_reset;
    if (gt(r->rpi_sl_sap_rate_expr)) set_formula(&s->pistl_sap_rate_expr, r->rpi_sl_sap_rate_expr, 0);
    // The record has one value for each of these terms, so it is repeated for every status.
    for (int i = 0; i < STL_N_STATUS; i++) {
        if (gt(r->rpi_sl_indextype)) s->pistl_indextype[i] = pool_index_name2no(m, r->rpi_sl_indextype);
        if (gt(r->rpi_sl_sap_indextype)) s->pistl_sap_indextype[i] = pool_index_name2no(m, r->rpi_sl_sap_indextype);
        if (gi(r->rpi_sl_index_lookback)) s->pistl_index_lookback[i] = r->rpi_sl_index_lookback;
    }
    for (int i = 0; i < 5; i++) {
        // Slots follow the S, G, D, F, R order of the status: the first three take the interim
        // values, while forbearance and repayment take the repay values.
        const bool interim = i < 3;
        const double mg = interim ? r->rpi_sl_margin_interim : r->rpi_sl_margin_repay;
        const double sap = interim ? r->rpi_sl_sap_margin_interim : r->rpi_sl_sap_margin_repay;
        const double cap = interim ? r->rpi_sl_ratecap_interim : r->rpi_sl_ratecap_repay;
        if (gd(mg)) s->pistl_margin[i] = mg;
        if (gd(sap)) s->pistl_sap_margin[i] = sap;
        // Unlike the margins, the cap is written every time. An empty, zero or negative cap
        // becomes 99999.0, replacing whatever the slot held.
        s->pistl_ratecap[i] = gd(cap) && cap > 0 ? cap : 99999.0;
    }
    if (gi(r->rpi_sl_isp)) s->pistl_isp = r->rpi_sl_isp;
    if (gi(r->rpi_sl_isp_pay_period)) s->pistl_isp_pay_period = r->rpi_sl_isp_pay_period;
    if (gi(r->rpi_sl_isp_to_next_pay)) s->pistl_isp_to_next_pay = r->rpi_sl_isp_to_next_pay;
    // Comes after the plain month count so that a date, when both are given, decides. The special
    // allowance fields below follow the same order.
    if (gdt(r->rpi_sl_isp_next_pay_yyyymmdd))
        s->pistl_isp_to_next_pay = months_from_date(m, r->rpi_sl_isp_next_pay_yyyymmdd);
    if (gi(r->rpi_sl_sap_rebate)) s->pistl_sap_rebate = r->rpi_sl_sap_rebate;
    if (gi(r->rpi_sl_sap)) s->pistl_sap = r->rpi_sl_sap;
    if (gi(r->rpi_sl_sap_pay_period)) s->pistl_sap_pay_period = r->rpi_sl_sap_pay_period;
    if (gi(r->rpi_sl_sap_to_next_pay)) s->pistl_sap_to_next_pay = r->rpi_sl_sap_to_next_pay;
    if (gdt(r->rpi_sl_sap_next_pay_yyyymmdd))
        s->pistl_sap_to_next_pay = months_from_date(m, r->rpi_sl_sap_next_pay_yyyymmdd);
    if (gd(r->rpi_sl_accruedint)) s->pistl_accruedint = r->rpi_sl_accruedint;
    if (gi(r->rpi_sl_has_guar)) s->pistl_guar = r->rpi_sl_has_guar;
    /* the principal guarantee is the first percentage, the interest one the second */
    if (gd(r->rpi_sl_guar_int_pct)) s->pistl_guar_pct2 = r->rpi_sl_guar_int_pct;
    if (gd(r->rpi_sl_guar_prn_pct)) s->pistl_guar_pct1 = r->rpi_sl_guar_prn_pct;
    // Giving either percentage turns the guarantee on, even where rpi_sl_has_guar has just set it
    // to 0.
    if (gd(r->rpi_sl_guar_int_pct) || gd(r->rpi_sl_guar_prn_pct)) s->pistl_guar = 1;
    // Default for the three interim slots: interest is deferred when pistl_isp is 0 and not
    // otherwise, so pistl_isp must be final by now. Slot 3 is set to 1 in any case, and an
    // explicit interim value then replaces the first three only.
    for (int i = 0; i < 3; i++) s->pistl_int_defer[i] = s->pistl_isp == 0 ? 1 : 0;
    s->pistl_int_defer[3] = 1;
    if (gi(r->rpi_sl_int_defer_interim))
        for (int i = 0; i < 3; i++) s->pistl_int_defer[i] = r->rpi_sl_int_defer_interim;
    if (gi(r->rpi_sl_intcap_period)) s->pistl_intcap_period = r->rpi_sl_intcap_period;
    if (gi(r->rpi_sl_nmon_to_intcap)) s->pistl_nmon_to_intcap = r->rpi_sl_nmon_to_intcap;
    // Time already spent in repayment is kept as a negative count of months to repayment. Both 6
    // and -6 are stored as -6, overriding the count set earlier; 0 changes nothing.
    if (gi(r->rpi_sl_nmon_since_repay) && r->rpi_sl_nmon_since_repay != 0)
        s->pistl_nmon_to_repay = r->rpi_sl_nmon_since_repay > 0 ? -r->rpi_sl_nmon_since_repay : r->rpi_sl_nmon_since_repay;
    // The reset conditions are separate bits, added with OR so that negative amortization (2) and
    // a fixed period (4) can both apply, giving 6.
    if (gi(r->rpi_sl_paym_reset_negam) && r->rpi_sl_paym_reset_negam != 0) s->pistl_paym_reset_when |= 2;
    if (gi(r->rpi_sl_paym_reset_period)) {
        s->pistl_paym_reset_period = r->rpi_sl_paym_reset_period;
        s->pistl_paym_reset_when |= 4;
    }
    if (gi(r->rpi_sl_paym_nmon_to_reset)) s->pistl_paym_nmon_to_reset = r->rpi_sl_paym_nmon_to_reset;
    if (gi(r->rpi_sl_force_reset_at_repay)) s->pistl_force_reset = r->rpi_sl_force_reset_at_repay;
    if (gd(r->rpi_sl_cons_fee)) s->pistl_cons_fee = r->rpi_sl_cons_fee;
    if (gd(r->rpi_sl_repayment_fee)) s->pistl_repayment_fee = r->rpi_sl_repayment_fee;
    // The order of both arrays must match the status slots, since the loop copies by position.
    const double unit[5] = {r->rpi_sl_unit_fee_school, r->rpi_sl_unit_fee_grace, r->rpi_sl_unit_fee_deferment,
                            r->rpi_sl_unit_fee_forbearance, r->rpi_sl_unit_fee_repay};
    const double minp[5] = {r->rpi_sl_minpmt_amt_school, r->rpi_sl_minpmt_amt_grace, r->rpi_sl_minpmt_amt_deferment,
                            r->rpi_sl_minpmt_amt_forbearance, r->rpi_sl_minpmt_amt_repay};
    for (int i = 0; i < 5; i++) {
        if (gd(unit[i])) s->pistl_per_unit_serv_fee[i] = unit[i];
        if (gd(minp[i])) s->pistl_minpmt_amt[i] = minp[i];
    }
    static const char *const maths[] = {"SUM", "MIN", "MAX", nullptr};
    // The list position is the stored method: SUM 0, MIN 1, MAX 2. A negative result leaves the
    // method alone.
    if (const int k = cmpclist(r->rpi_sl_unit_fee_math, maths); k >= 0) s->pistl_servfee_method = k;
    if (gd(r->rpi_sl_units)) s->pistl_units = r->rpi_sl_units;
    if (gi(r->rpi_sl_ffelp)) s->pistl_ffelp = r->rpi_sl_ffelp;
    static const char *const types[] = {"PRIVATE", "CONSOLIDATION", "STAFFORD", "PLUS", "SLS", "OTHER", nullptr};
    // Runs parallel to the names above, so a new type needs an entry in both. The codes are not
    // plain positions: OTHER is at position 5 but is stored as 8.
    static const int type_codes[] = {1, 2, 3, 4, 5, 8};
    if (const int k = cmpclist(r->rpi_sl_loan_type, types); k >= 0) s->pistl_loan_type = type_codes[k];
    if (gdt(r->rpi_sl_disbursement_date)) s->pistl_disbursement = r->rpi_sl_disbursement_date;
    return 0;
}

void reverse_mortgages(MPL *m, RPI *r)
{
    QELM_ADDL_INFO *blk = addl_block(m, 0);
    if (!blk || !gt(r->rpi_rm_type)) return;
    blk->inpval_pip = m->mpl_pip;
    // With an initial period length in the record, the 1511 request goes out before the main one.
    // The main request comes last so that retval_ptr is then read as the main record.
    if (gi(r->rpi_rm_init_per_len)) addl_call(m, ADDL_RML, 1511);
    addl_call(m, ADDL_RML, 1);
    PI_RML *rml = static_cast<PI_RML *>(blk->retval_ptr);
    if (!rml) return;
    static const char *const rml_types[] = {"???", "HECM", "PVT", nullptr};
    // Reset first, so a type text outside the list ends as 0 and not as an earlier type. HECM
    // gives 1 and PVT 2.
    rml->rml_type = 0;
    if (const int k = cmpclist(r->rpi_rm_type, rml_types); k >= 0) rml->rml_type = k;
    if (gd(r->rpi_rm_servicing_fee)) rml->rml_servfee = r->rpi_rm_servicing_fee;
    if (gd(r->rpi_rm_sched_pmt)) rml->rml_sched_pmt = r->rpi_rm_sched_pmt;
    if (gi(r->rpi_rm_sched_pmt_term)) rml->rml_sched_pmt_term = r->rpi_rm_sched_pmt_term;
    if (gd(r->rpi_rm_available_loc)) rml->rml_avail_loc = r->rpi_rm_available_loc;
    if (gd(r->rpi_rm_mip_rate)) rml->rml_mi_rate = r->rpi_rm_mip_rate;
    if (gd(r->rpi_rm_max_claim_amount)) rml->rml_max_claim = r->rpi_rm_max_claim_amount;
    if (gd(r->rpi_rm_principal_limit)) rml->rml_principal_limit = r->rpi_rm_principal_limit;
    if (gi(r->rpi_rm_init_per_len)) rml->rml_init_per_len = r->rpi_rm_init_per_len;
    // Tests the merged record, not the raw one, so a length it already held also leads to the
    // initial-period terms.
    if (rml->rml_init_per_len > 0) {
        addl_call(m, ADDL_RML, 1511);
        if (PI_RML *init = static_cast<PI_RML *>(blk->retval_ptr)) {
            // Both amounts start from this filler value, which stays wherever the raw record gives
            // no amount for the initial period.
            init->rml_sched_pmt = init->rml_avail_loc = 8888888.0;
            if (gd(r->rpi_rm_init_sched_pmt)) init->rml_sched_pmt = r->rpi_rm_init_sched_pmt;
            if (gd(r->rpi_rm_init_available_loc)) init->rml_avail_loc = r->rpi_rm_init_available_loc;
        }
    }
}

void arrearage(MPL *m, RPI *r)
{
    if (!m->mpl_pip) return;
    const bool bal = gd(r->rpi_arrearage_bal) && r->rpi_arrearage_bal > 0;
    const bool pmt = gd(r->rpi_arrearage_pmt) && r->rpi_arrearage_pmt > 0;
    // One positive amount is enough to go on; with neither, no block is created and no call is
    // made.
    if (!bal && !pmt) return;
    const QELM *q = static_cast<const QELM *>(m->mpl_qelmp);
    const long since = m->mpl_month + 1 - yyyymmdd_calc(q->qelm_date);
    PI_ARREARAGE in{};
    in.arrear_curbal = r->rpi_arrearage_bal;
    in.arrear_curpmt = r->rpi_arrearage_pmt;
    in.arrear_orig_pi = m->mpl_curpmt;
    // The term counts down from 480 by the months elapsed: 30 months leave 450. A start still
    // ahead gives a negative count, which is taken as 0 and leaves the full 480.
    in.arrear_remterm = (int32_t)(480 - (since > 0 ? since : 0));
    // Here the block is created when missing, since arrearage can apply to a deal that has had no
    // use for one.
    QELM_ADDL_INFO *blk = addl_block(m, 1);
    blk->inpval_pip = m->mpl_pip;
    blk->inpval_ptr = &in;
    addl_call(m, ADDL_ARREARAGE, 0);
    // The input record is a local variable, so the pointer to it must be gone from the block
    // before returning.
    blk->inpval_ptr = nullptr;
}

} // namespace

namespace pool_rpi {

// The deal-kind steps exclude one another and require deal type 2, while arrearage is tried for
// every pool whatever its deal. A student-loan error returns before arrearage, so nothing is added
// to a pool whose merge has stopped.
int merge_deal_kind(MPL *m, RPI *r)
{
    const int type = deal_type(m), kind = deal_kind(m);
    if (type == 2 && kind == 16) whole_business(m, r);
    if (type == 2 && kind == 7 && student_loans(m, r)) return 1;
    if (type == 2 && kind == 28) reverse_mortgages(m, r);
    arrearage(m, r);
    return 0;
}

} // namespace pool_rpi
