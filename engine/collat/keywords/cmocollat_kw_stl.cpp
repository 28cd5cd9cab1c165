/*
** The pool keywords LOANSTAT (delinquency status), STUDENT_LOAN and
** REVERSE_MORTGAGE (bracketed blocks of sub-keywords), and a loan's
** BENEFIT_PROGRAM list.
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/records/groups/cmogroup_setup.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/runtime/qelm_types.h"
#include "engine/runtime/qelm_alter_bits.h"

// Reads loan status, student-loan, reverse-mortgage and benefit-program text into records on the
// pool. cm_pool_kw_special routes the four pool keywords, while cm_pars_loan_strat is a separate
// entry that needs the reverse-mortgage record to exist. Words are looked up in name tables, and a
// word's position is the number that the switches test or the records store, so a table and its
// case labels must change together. Student-loan keywords are first stored in any order, after
// which a closing step fills in defaults and checks combinations. A loan status is built aside and
// replaces the pool's old one only when read in full.
const char *const loanstat_namelist[PI_LOANSTAT_N_SLOTS + 1] = {
    "00", "30", "60", "90", "FC", "REO", "SOLD_FC", "SOLD_REO", "REPURCH", "BANKRUPT", "PASTDUE", "30M",
    "MATURED_BALLOON", "180", nullptr};

// Positions are the case labels of StudentLoan::keyword; GUAR_PCT, for example, is 23. Inserting a
// word in the middle shifts the meaning of those after it.
const char *const cm_student_loan_list[CM_N_STUDENT_LOAN_KEYWORDS + 1] = {
    "DESCR", "STATUS", "NMON_TO_REPAY", "NMON_SINCE_REPAY", "NMON_TO_RESET", "RESET_PERIOD", "INDEXTYPE",
    "MARGIN", "RATECAP", "SAP_MARGIN", "ISP", "SAP", "FFELP", "SAP_REBATE", "ISP_PAY_PERIOD", "INTCAP_PERIOD",
    "SAP_PAY_PERIOD", "PAYM_RESET_PERIOD", "ISP_TO_NEXT_PAY", "SAP_TO_NEXT_PAY", "NMON_TO_INTCAP",
    "PAYM_NMON_TO_RESET", "SAP_INDEXTYPE", "GUAR_PCT", "ACCRUEDINT", "FORCE_RESET_AT_REPAY", "SAP_RATE_EXPR",
    "SCHOOL_TYPE", "CONS_FEE", "INDEXVAL", "REPAYMENT_FEE", "INT_DEFER_FLAG", "PRN_DEFER_FLAG",
    "PAYM_RESET_WHEN", "NMON_TO_STATUS", "BENEFIT_PROGRAM", "UNITS", "PER_UNIT_SERV_FEE", "LOAN_TYPE",
    "DISBURSEMENT", "INDEX_LOOKBACK_NMON", "SAP_INDEX_LOOKBACK_NMON", "PAYMENTS_MADE", "MINPMT_AMT",
    "REPAY_STEPUP", "IBR_PMT_FRAC", nullptr};

// Positions are the case labels in cm_pars_reverse_mortgage, from TYPE at 0 to INIT_PER_LEN at 9.
const char *const cm_reverse_mortgage_list[] = {"TYPE", "MIP_RATE", "SERVICING_FEE", "SCHED_PMT_TERM",
                                                "SCHED_PMT", "MAX_CLAIM_AMOUNT", "PRINCIPAL_LIMIT",
                                                "AVAILABLE_LOC", "GROWTH_RATE", "INIT_PER_LEN", nullptr};

namespace {

// Words still accepted though they have no slot of their own. 120 goes into the slot of 90, the
// next two are read without effect, and CURRENT acts like 00.
const char *const old_unused_loanstat_names[] = {"120", "FRAUD", "SPECIAL_HAZARD", "CURRENT", nullptr};
const char *const yes_no_list[] = {"NO", "YES", nullptr};
const char *const stl_servfee_method_list[] = {"SUM", "MIN", "MAX", nullptr};
const char *const stl_loan_type_names[] = {"??", "PRIVATE", "CONSOLIDATION", "STAFFORD", "PLUS", "SLS", "HEAL",
                                           "TERI", "OTHER", nullptr};
// Positions are used as bit numbers: RATE is 1, NEGAM 2 and FREQ 4.
const char *const stl_paym_reset_list[] = {"RATE", "NEGAM", "FREQ", nullptr};
// Entry 0 only fills the place, so that type 0 can mean that no valid type was read.
const char *const cm_rml_type_list[] = {"??", "HECM", "PVT", nullptr};

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

// Returns the word's position in the list. Where the word is optional, a negative result means
// that none matched.
int whole_word(CMO *cmop, const char *const *list, int required)
{
    return pars_ith_name_from_list2(cmop, list, 0, required, 2, -1);
}

/* The student-loan and reverse-mortgage messages name no deal or loan. */
void fatal(CMO *cmop, POOL_INFO *, const std::string &what) { cm_pool_fatal(cmop, what); }

void check(CMO *cmop, POOL_INFO *, int level, const std::string &what) { cm_pool_check(cmop, level, what); }

/* ---- LOANSTAT ---- */

/* Slot and single-word value of a status word; -1 for a word outside the table. */
struct Status {
    int slot, value;
};

} // namespace

// Clears the pointer after freeing, so a second call does nothing.
void cm_free_pi_loanstat(CMO *cmop, POOL_INFO *pip)
{
    if (!pip->pi_loanstatp) return;
    norvasys_free(pip->pi_loanstatp, sizeof(PI_LOANSTAT), sys_of(cmop), nullptr);
    pip->pi_loanstatp = nullptr;
}

// Reads a whole table, a 90P or 180P count, or one status word, then an optional LOSS_AMOUNT. An
// ignored status is parsed in the same way, so the cursor ends in the same place.
void cm_pars_pool_loanstat(CMO *cmop, POOL_INFO *pip)
{
    const bool ignore = cmop->cmo_alteroptp && (cmop->cmo_alteroptp->alto_ignore_descriptive_info & ALTO_IGNORE_DESCR_TEXTS);
    /* The deal's formulas are not scanned for DU_LOANSTAT yet: an ignored
    ** status is read into a scratch record and has no effect. */
    PI_LOANSTAT scratch{};
    // Frees the new record on any exit that leaves p set. Setting p to null is how ownership is
    // given up.
    struct Owned {
        CMO *c;
        PI_LOANSTAT *p = nullptr;
        ~Owned()
        {
            if (p) norvasys_free(p, sizeof(PI_LOANSTAT), &c->cmo_sys, nullptr);
        }
    } owned{cmop};
    // The parsing below writes through rec and need not know whether the record will be kept.
    PI_LOANSTAT *rec = &scratch;
    if (!ignore) rec = owned.p = cmopars_zalloc<PI_LOANSTAT>(cmop);
    bool current = false;
    // Gathers the two notations over the whole deal: bit 1 for 90 and 180, bit 2 for 90P and 180P.
    // A value of 3 means both have been seen.
    auto style_check = [&](int flag) {
        cmop->cmo_loanstat_style |= (unsigned char)flag;
        if (cmop->cmo_loanstat_style == 3 && cmopars_errlevel(cmop) >= CM_ERRLEVEL_SERIOUS)
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS, "LOANTSTAT 90P/180P can't be mixed with 90/180");
    };
    if (pars_maybe_word(cmop, "TABLE")) {
        // A row has six fields unless the table gives another count in square brackets.
        int nfields = 6;
        if (pars_maybe_char(cmop, '[')) {
            nfields = (int)pars_longint(cmop);
            pars_exact_char(cmop, ']');
        }
        int row = 0;
        // Rows fill the slots in the order of loanstat_namelist, so the first row is 00 and the
        // fourth is 90. A short table ends at XEND or where the data ends, and leaves the
        // remaining slots untouched.
        for (; row < PI_LOANSTAT_N_SLOTS && pars_data_remains(cmop); ++row) {
            if (pars_maybe_word(cmop, "XEND")) break;
            cm_read_loanstat_fields(cmop, &rec->pls_slots[row], nfields);
        }
    } else if (pars_maybe_word(cmop, "90P")) {
        // 90P shares slot 3 with the word 90 but brings its own count, where the plain word uses
        // 3.
        cm_set_loanstat_fields(pip, &rec->pls_slots[3], (int)pars_longint(cmop));
        style_check(2);
    } else if (pars_maybe_word(cmop, "180P")) {
        cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS, cmopars_fmt("LOANSTAT 180P deprecated (%s)", cm_pip_name(pip)));
        cm_set_loanstat_fields(pip, &rec->pls_slots[13], (int)pars_longint(cmop));
        style_check(2);
    } else {
        const int w = whole_word(cmop, loanstat_namelist, 0);
        if (w >= 0) {
            LOANSTAT_SLOT *s = &rec->pls_slots[w];
            switch (w) {
            case 4: case 5: case 9: cm_set_loanstat_fields(pip, s, (int)pars_longint(cmop)); break;
            // The values follow in a fixed order: count, balance, interest and, for SOLD_REO
            // alone, a percentage.
            case 6: case 8: case 7: {
                cm_set_loanstat_fields(pip, s, (int)pars_longint(cmop));
                s->lss_balance = s->lss_loss_balance = pars_dbl(cmop);
                s->lss_int = (int32_t)pars_longint(cmop);
                if (w == 7) {
                    s->lss_pct = (float)pars_dbl(cmop);
                    // The percentage is in whole points: 25 on a balance of 200000 gives 25 *
                    // 200000 * 0.01 = 50000.
                    rec->pls_loss_amount = s->lss_pct * s->lss_balance * 0.01;
                }
                break;
            }
            case 13:
                cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS, cmopars_fmt("LOANSTAT 180 deprecated (%s)", cm_pip_name(pip)));
                // The number passed counts periods of 30 days: 6 for 180, 4 for the old 120, and
                // the slot number itself for 30, 60 and 90.
                cm_set_loanstat_fields(pip, s, 6);
                style_check(1);
                break;
            case 10: case 11: case 12: case 0: cm_set_loanstat_fields(pip, s, 0); break;
            default: cm_set_loanstat_fields(pip, s, w); break;
            }
            if (w == 3) style_check(1);
            current = w == 0;
        } else {
            switch (whole_word(cmop, old_unused_loanstat_names, 0)) {
            case 0: cm_set_loanstat_fields(pip, &rec->pls_slots[3], 4); break;
            case 1: case 2: break;
            case 3: current = true; break;
            default: cm_pool_fatal(cmop, "LOANSTAT key??");
            }
        }
    }
    if (pars_maybe_word(cmop, "LOSS_AMOUNT")) {
        // A typed amount replaces the one computed for SOLD_REO.
        rec->pls_loss_amount = pars_dbl(cmop);
    } else if (current && !ignore) {
        // A current loan without a loss amount needs no record, so the pool ends up with none. 00
        // followed by LOSS_AMOUNT keeps it.
        norvasys_free(owned.p, sizeof(PI_LOANSTAT), sys_of(cmop), nullptr);
        owned.p = nullptr;
        rec = nullptr;
    }
    if (ignore) return;
    // The old status is dropped only here, so a failure while reading leaves it in place.
    cm_free_pi_loanstat(cmop, pip);
    pip->pi_loanstatp = owned.p;
    // The pool owns the record now; without this line the guard would free it on return.
    owned.p = nullptr;
}

/* ---- STUDENT_LOAN ---- */

namespace {

/* Statuses named by a status string: its letters S G D F R I P; R also
** names IN_IBR and POST_IBR. */
unsigned status_mask(CMO *cmop, POOL_INFO *pip)
{
    // A letter's position in kLetters is both its bit and its status number, so "SG" gives 1 + 2 =
    // 3. The buffer holds seven letters and the terminator.
    char word[8];
    const int n = cm_pars_word(cmop, word, 7, 0);
    if (n < 1) fatal(cmop, pip, "Student loan status: SGDFRIP");
    static const char kLetters[] = "SGDFRIP";
    unsigned mask = 0;
    for (int i = 0; i < n; ++i) {
        const char *at = std::strchr(kLetters, word[i]);
        // strchr also finds the terminating zero, hence the second test.
        if (!at || !*at) fatal(cmop, pip, "Student loan status: SGDFRIP");
        mask |= 1u << (at - kLetters);
        if (word[i] == 'R') mask |= 1u << STL_IN_IBR | 1u << STL_POST_IBR;
    }
    return mask;
}

/* One value for all seven statuses, or ( status-string value ... ). */
template <class T, class Read>
void per_status(CMO *cmop, POOL_INFO *pip, T *values, Read read)
{
    // ( SG 2.5 R 3 ) sets S and G to 2.5, R and both IBR statuses to 3, and leaves the others as
    // they were. Entries apply in the order written and the later one wins, so a value meant for
    // one IBR status must come after the one for R.
    if (!pars_maybe_char(cmop, '(')) {
        const T v = read();
        for (int s = 0; s < STL_N_STATUS; ++s) values[s] = v;
        return;
    }
    while (!pars_maybe_char(cmop, ')')) {
        // When the text runs out, asking for the bracket reports the error instead of looping on.
        if (!pars_data_remains(cmop)) pars_exact_char(cmop, ')');
        const unsigned mask = status_mask(cmop, pip);
        // The value is read once per entry, however many statuses the entry names.
        const T v = read();
        for (int s = 0; s < STL_N_STATUS; ++s)
            if (mask & (1u << s)) values[s] = v;
    }
}

int32_t quoted_index(CMO *cmop)
{
    // The index may stand in quotes or bare. Besides returning its number, this registers it as
    // used by loans, so it has to run for any index that is read.
    const bool quoted = pars_maybe_char(cmop, '"');
    const int no = cm_pars_index_force(cmop, nullptr, 1, 0, nullptr);
    if (quoted) pars_exact_char(cmop, '"');
    cm_set_index_used2(cmop, no, nullptr, nullptr, INDEX_USE_LOAN, 0, nullptr);
    cmop->cmo_uses_indexes = 1;
    return no;
}

int current_update_month(CMO *cmop)
{
    // The date of the current parse goes before the deal's latest one. Dates are held as year,
    // month, day: 20070615 / 100 is 200706, and the remainder by 100 is 6. With neither date the
    // result is 0.
    const int64_t d = cmop->cmo_pars_cdu_date ? cmop->cmo_pars_cdu_date : cmop->cmo_latest_cdu_date;
    return (int)((d / 100) % 100);
}

// Fills in only what is still 0. The months to the next payment lead to February, May, August or
// November: June gives (13 - 6) % 3 + 1 = 2, which is August, and February gives 3, which is May.
void default_pay(int32_t &period, int32_t &to_next, int m)
{
    if (period == 0) period = 3;
    if (to_next == 0) to_next = (13 - m) % 3 + 1;
}

// Reads one STUDENT_LOAN block. run() finds or makes the record, passes each word to keyword() and
// ends with close(), which relies on the whole block having been read.
class StudentLoan {
public:
    StudentLoan(CMO *cmop, POOL_INFO *pip, int defines_pool) : c_(cmop), pip_(pip), defines_(defines_pool) {}
    void run();

private:
    void keyword(int kw);
    void close();
    int yes_no() { return whole_word(c_, yes_no_list, 1); }
    int32_t months(int mode) { return pars_int_or_loan_date(c_, pip_, mode, nullptr); }
    void repay_months(int kw, int32_t n);

    CMO *c_;
    POOL_INFO *pip_;
    int defines_;
    PI_STL *s_ = nullptr;
    // Remembers which of the two repayment keywords gave a non-zero count, and repay_given_ that
    // count; -1 means neither has.
    int repay_kw_ = -1;
    int32_t repay_given_ = 0;
};

// Keeps both repayment keywords in one signed count, positive before repayment starts and negative
// after. With a remaining term of 120, NMON_TO_REPAY 6 stores 6 and a repay term of 114, while
// NMON_SINCE_REPAY 6 stores -6 and 126.
void StudentLoan::repay_months(int kw, int32_t n)
{
    // A zero says nothing, so a block may give both keywords as long as one of them is 0.
    if (n == 0) return;
    // The same keyword with the same count may be repeated; anything else is a conflict.
    if (repay_kw_ >= 0 && (repay_kw_ != kw || repay_given_ != n))
        fatal(c_, pip_, cmopars_fmt("\"%s\" conflict with earlier \"%s\"", cm_student_loan_list[kw],
                                    cm_student_loan_list[repay_kw_]));
    repay_kw_ = kw;
    repay_given_ = n;
    // The term is computed at once from the pool's remaining term, so that has to be known before
    // this keyword. If it is not set, it becomes 0 here.
    if (pip_->pi_remterm == PI_NOT_SET_INT) pip_->pi_remterm = 0;
    if (kw == 2) {
        s_->pistl_nmon_to_repay = n;
        s_->pistl_repay_term = pip_->pi_remterm - n;
    } else {
        s_->pistl_nmon_to_repay = -n;
        s_->pistl_repay_term = pip_->pi_remterm + n;
    }
}

// Handles one keyword, whose code is its position in cm_student_loan_list. Values left at 0 are
// mostly completed later by close().
void StudentLoan::keyword(int kw)
{
    CMO *c = c_;
    PI_STL *s = s_;
    auto dbl = [c] { return pars_dbl(c); };
    auto lng = [c] { return (int32_t)pars_longint(c); };
    auto yn = [this] { return (int32_t)yes_no(); };
    switch (kw) {
    case 0: cm_pars_quoted_string(c, &s->pistl_descr, 1, 1, "STUDENT_LOAN", "DESCR"); break;
    case 1: {
        char *word = pars_string2(c, '"');
        CmoTextGuard g(c);
        g.p = word;
        int st = -1;
        for (int i = 0; word && i < STL_N_STATUS; ++i)
            if (std::strcmp(word, stl_status_list[i]) == 0) st = i;
        // The two IBR statuses are valid names but not accepted as a loan's own status. An unknown
        // word leaves st at -1 and is refused as well.
        if (st == STL_IN_IBR || st == STL_POST_IBR || st < 0)
            fatal(c, pip_, cmopars_fmt("status \"%s\" not allowed", word ? word : ""));
        s->pistl_status = st;
        break;
    }
    case 2: case 3: repay_months(kw, lng()); break;
    case 4: s->pistl_nmon_to_reset = months(1); break;
    case 5: s->pistl_reset_period = lng(); break;
    case 6: case 22: {
        int32_t *codes = kw == 6 ? s->pistl_indextype : s->pistl_sap_indextype;
        per_status(c, pip_, codes, [c] { return quoted_index(c); });
        // An index needs a reset period, and 12 is used if none was given. A RESET_PERIOD later in
        // the block still overrides it.
        if (kw == 6 && s->pistl_reset_period == 0) s->pistl_reset_period = 12;
        break;
    }
    case 7: per_status(c, pip_, s->pistl_margin, dbl); break;
    case 8: per_status(c, pip_, s->pistl_ratecap, dbl); break;
    case 9: per_status(c, pip_, s->pistl_sap_margin, dbl); break;
    case 10: s->pistl_isp = yes_no(); break;
    case 11: s->pistl_sap = yes_no(); break;
    case 12: s->pistl_ffelp = yes_no(); break;
    case 13: s->pistl_sap_rebate = yes_no(); break;
    case 14: s->pistl_isp_pay_period = lng(); break;
    case 15: s->pistl_intcap_period = lng(); break;
    case 16: s->pistl_sap_pay_period = lng(); break;
    case 17:
        s->pistl_paym_reset_period = lng();
        // This is the FREQ bit: giving a payment reset period implies resetting by frequency.
        s->pistl_paym_reset_when |= 4;
        break;
    case 18: s->pistl_isp_to_next_pay = months(2); break;
    case 19: s->pistl_sap_to_next_pay = months(2); break;
    case 20: s->pistl_nmon_to_intcap = months(2); break;
    case 21: s->pistl_paym_nmon_to_reset = months(2); break;
    case 23: {
        const double a = pars_dbl(c);
        // One number serves for both percentages: 98 stores 98 and 98, while 98:95 stores 98 and
        // 95.
        const double b = pars_maybe_char(c, ':') ? pars_dbl(c) : a;
        if (a < 0.0 || a > 100.0 || b < 0.0 || b > 100.0)
            fatal(c, pip_, "bad GUAR_PCT: must be in range of 0 to 100");
        s->pistl_guar = 1;
        s->pistl_guar_pct1 = a;
        s->pistl_guar_pct2 = b;
        break;
    }
    case 24:
        s->pistl_accruedint = pars_dbl(c);
        if (s->pistl_accruedint < 0.0) {
            check(c, pip_, CM_ERRLEVEL_EXTENDED, "bad ACCRUEDINT: can't be negative");
            // A negative amount is reported and then replaced by 0, so close() does not see it.
            s->pistl_accruedint = 0.0;
        }
        break;
    case 25: s->pistl_force_reset = 1; break;
    case 26:
        if (s->pistl_sap_rate_expr) free_expr_unlink(s->pistl_sap_rate_expr);
        // Cleared before the new text is read, so a failed read does not leave the record pointing
        // at a freed formula.
        s->pistl_sap_rate_expr = nullptr;
        s->pistl_sap_rate_expr = cm_pars_expr_full(c, nullptr, nullptr, 1, !c->cmo_no_optimize, 1);
        cm_pars_end_expr(c);
        break;
    case 27: cm_pars_quoted_string(c, &s->pistl_school_type, 1, 1, "STUDENT_LOAN", "SCHOOL_TYPE"); break;
    case 28: s->pistl_cons_fee = pars_dbl(c); break;
    case 29: s->pistl_indexval = pars_dbl(c); break;
    case 30: s->pistl_repayment_fee = pars_dbl(c); break;
    case 31: per_status(c, pip_, s->pistl_int_defer, yn); break;
    case 32: per_status(c, pip_, s->pistl_prn_defer, yn); break;
    case 33:
        // Words joined by & add up: RATE&FREQ gives 1 + 4 = 5. Bits set earlier in the block stay
        // set.
        do s->pistl_paym_reset_when |= 1 << whole_word(c, stl_paym_reset_list, 1);
        while (pars_maybe_char(c, '&'));
        break;
    case 34: {
        // The status stands first in the text and is read into a variable. Reading both inside the
        // call would leave their order to the compiler.
        const int st = whole_word(c, stl_status_list, 1);
        cm_addto_stl_status_change_list(c, &s->pistl_wstl, lng(), st);
        break;
    }
    case 35: cm_pars_loan_bp_list(c, pip_, &s->pistl_bplist->lbp_programs, &s->pistl_bplist->lbp_fracs); break;
    case 36:
        s->pistl_units = pars_dbl(c);
        // The conversion drops the fraction: 2.9 units are stored as 2.
        s->pistl_units_int = (int32_t)s->pistl_units;
        break;
    case 37: {
        per_status(c, pip_, s->pistl_per_unit_serv_fee, dbl);
        // The method word is optional; without one the earlier setting remains.
        const int m = whole_word(c, stl_servfee_method_list, 0);
        if (m >= 0) s->pistl_servfee_method = m;
        break;
    }
    case 38: s->pistl_loan_type = whole_word(c, stl_loan_type_names, 1); break;
    case 39: s->pistl_disbursement = pars_date_chk_errlevel(c, CM_ERRLEVEL_SERIOUS); break;
    case 40: per_status(c, pip_, s->pistl_index_lookback, lng); break;
    case 41: per_status(c, pip_, s->pistl_sap_index_lookback, lng); break;
    case 42:
        s->pistl_payments_made = lng();
        if (s->pistl_payments_made < 0) fatal(c, pip_, "PAYMENTS_MADE can't be negative");
        break;
    case 43:
        per_status(c, pip_, s->pistl_minpmt_amt, dbl);
        // A single value without brackets fills in REPAY as well, so a positive amount has to be
        // given in the bracketed form without R.
        if (s->pistl_minpmt_amt[STL_REPAY] > 0.0) fatal(c, pip_, "MINPMT_AMT not allowed for REPAY status");
        break;
    case 44:
        if (!s->pistl_repay_stepupp) s->pistl_repay_stepupp = cmopars_zalloc<STEPUP_INFO>(c);
        cm_pars_stepup_info(c, pip_, s->pistl_repay_stepupp);
        break;
    case 45:
        s->pistl_ibr_pmt_frac = pars_dbl(c);
        // Values outside 0 to 1 are reported and moved to the nearer limit, so 1.2 becomes 1.0.
        if (s->pistl_ibr_pmt_frac > 1.0) {
            check(c, pip_, CM_ERRLEVEL_MODERATE, "bad IBR_PMT_FRAC: can't be greater than 1.");
            s->pistl_ibr_pmt_frac = 1.0;
        } else if (s->pistl_ibr_pmt_frac < 0.0) {
            check(c, pip_, CM_ERRLEVEL_MODERATE, "bad IBR_PMT_FRAC: can't be negative");
            s->pistl_ibr_pmt_frac = 0.0;
        }
        break;
    default: break;
    }
}

// Completes and checks the record once the bracket has closed. It cannot run earlier, because
// keywords come in any order and a 0 may still be filled in. In these fields 0 means not given.
void StudentLoan::close()
{
    CMO *c = c_;
    PI_STL *s = s_;
    const int m = current_update_month(c);
    // The default reset falls in September: June gives (20 - 6) % 12 + 1 = 3, August gives 1, and
    // September itself gives 12.
    if (s->pistl_reset_period > 0 && s->pistl_nmon_to_reset == 0) s->pistl_nmon_to_reset = (20 - m) % 12 + 1;
    if (s->pistl_isp) default_pay(s->pistl_isp_pay_period, s->pistl_isp_to_next_pay, m);
    if (s->pistl_sap) {
        default_pay(s->pistl_sap_pay_period, s->pistl_sap_to_next_pay, m);
        // Statuses without an SAP index get code 4. That index is registered below even if no
        // status needed it.
        for (int32_t &code : s->pistl_sap_indextype)
            if (code < 0) code = 4;
        cm_set_index_used2(c, 4, nullptr, nullptr, INDEX_USE_LOAN, 0, nullptr);
    }
    const int st = s->pistl_status;
    // Only an index for the loan's present status makes it adjustable; indexes given for other
    // statuses stay in the student-loan record.
    if (s->pistl_indextype[st] >= 0) {
        // The first indexed student loan changes how the deal's groups are set up, so all of them,
        // 0 to cmo_max_groupno inclusive, are set up again. The flag is raised first and keeps
        // later loans from repeating this.
        if (!c->cmo_has_indexed_stl) {
            c->cmo_has_indexed_stl = 1;
            for (int g = 0; g <= c->cmo_max_groupno; ++g) cm_setup_group(c, g);
        }
        PI_ARM *a = pip_->pi_armp;
        // An existing ARM record is reused and the fields below are overwritten with the present
        // status's values.
        if (!a) a = cm_malloc_pi_armp(c, pip_, defines_, ARM_MODE_ARM);
        a->arm_indexno = s->pistl_indextype[st];
        a->arm_nmos_till_reset = a->arm_nmos_till_pmt_reset = s->pistl_nmon_to_reset;
        a->arm_resetper = a->arm_pmt_resetper = s->pistl_reset_period;
        a->arm_margin = s->pistl_margin[st];
        a->arm_life_cap = s->pistl_ratecap[st];
        a->arm_next_amort_type = 99;
    }
    // With no reset condition given, RATE applies. A payment reset period has already set its own
    // bit, so it does not get this default.
    if (s->pistl_paym_reset_when == 0) s->pistl_paym_reset_when = 1;
    if (s->pistl_paym_reset_period && s->pistl_paym_nmon_to_reset == 0) s->pistl_paym_nmon_to_reset = 1;
    if (s->pistl_accruedint != 0.0 && st == STL_REPAY) {
        check(c, pip_, CM_ERRLEVEL_SERIOUS, "non-zero ACCRUEDINT is incompatible with STATUS=REPAY");
        s->pistl_accruedint = 0.0;
    }
    // Without a typed count, the months since repayment began stand for the payments made:
    // NMON_SINCE_REPAY 6 was stored as -6 and gives 6.
    if (s->pistl_payments_made == 0 && s->pistl_nmon_to_repay < 0) s->pistl_payments_made = -s->pistl_nmon_to_repay;
    for (int i = 0; i < STL_N_STATUS; ++i) {
        // Before repayment, a status that defers principal may also defer interest or have a
        // minimum payment. One that does not defer principal may have neither.
        if (i < STL_REPAY) {
            if (s->pistl_prn_defer[i]) continue;
            if (s->pistl_int_defer[i])
                fatal(c, pip_, cmopars_fmt("status %s has INT_DEFER_FLAG=YES and PRN_DEFER_FLAG=NO", stl_status_list[i]));
            if (s->pistl_minpmt_amt[i] > 0.0)
                fatal(c, pip_, cmopars_fmt("MINPMT_AMT not allowed for %s status, because PRN_DEFER_FLAG=NO",
                                           stl_status_list[i]));
        } else if (cmopars_ps(c)->cmo_pars_state == CMO_PARS_CDI) {
            // From REPAY onward a deferral flag is only reported, and only in the CDI parse state.
            // A single YES without brackets sets these statuses too.
            if (s->pistl_int_defer[i])
                check(c, pip_, CM_ERRLEVEL_EXTENDED, cmopars_fmt("status %s has INT_DEFER_FLAG=YES", stl_status_list[i]));
            if (s->pistl_prn_defer[i])
                check(c, pip_, CM_ERRLEVEL_EXTENDED, cmopars_fmt("status %s has PRN_DEFER_FLAG=YES", stl_status_list[i]));
        }
    }
    cm_check_stl_nmon_to_status(c, pip_, nullptr, 0, 0, 1);
}

void StudentLoan::run()
{
    CMO_PISERV_INFO *sp = cm_pool_servp(c_, pip_);
    // A second block continues with the record of the first, so values it does not mention are
    // kept.
    s_ = sp->cmpiserv_stlp ? (PI_STL *)sp->cmpiserv_stlp : cm_malloc_pistlp(c_, pip_);
    c_->cmo_has_student_loans = 1;
    pars_exact_char(c_, '(');
    while (!pars_maybe_char(c_, ')')) {
        if (!pars_data_remains(c_)) pars_exact_char(c_, ')');
        keyword(whole_word(c_, cm_student_loan_list, 1));
    }
    close();
}

} // namespace

void cm_pars_student_loan(CMO *cmop, POOL_INFO *pip, int defines_pool) { StudentLoan(cmop, pip, defines_pool).run(); }

/* ---- REVERSE_MORTGAGE ---- */

void cm_pars_reverse_mortgage(CMO *cmop, POOL_INFO *pip)
{
    // Fills the main record directly and gathers the INIT values in a scratch record. A second
    // record for the initial period is made only if the block asks for one.
    PI_RML *r = cm_malloc_pirmlp(cmop, pip, 0);
    cm_pool_servp(cmop, pip);
    cmop->cmo_has_reverse_mortgages = 1;
    // Both start out as "not given" so that a limit or credit line that was left out can be told
    // from one of 0.
    r->rml_principal_limit = r->rml_avail_loc = RML_NOT_GIVEN;
    r->rml_growth_rate = -1.0;
    PI_RML init{};
    // This value marks an INIT amount that was not given. The comparison at the end is exact,
    // which works because the same constant is used.
    init.rml_sched_pmt = init.rml_avail_loc = -1e20;
    bool has_init = false;
    pars_exact_char(cmop, '(');
    while (!pars_maybe_char(cmop, ')')) {
        if (!pars_data_remains(cmop)) pars_exact_char(cmop, ')');
        switch (whole_word(cmop, cm_reverse_mortgage_list, 1)) {
        case 0: {
            char *word = pars_string2(cmop, '"');
            CmoTextGuard g(cmop);
            g.p = word;
            // Reset first, so a bad TYPE does not leave an earlier one standing. The search starts
            // at 1 to pass over the placeholder.
            r->rml_type = 0;
            for (int i = 1; word && cm_rml_type_list[i]; ++i)
                if (std::strcmp(word, cm_rml_type_list[i]) == 0) r->rml_type = i;
            if (!r->rml_type) fatal(cmop, pip, cmopars_fmt("bad reverse mortgage TYPE \"%s\"", word ? word : ""));
            break;
        }
        case 1: r->rml_mi_rate = pars_dbl(cmop); break;
        case 2:
            r->rml_servfee = pars_dbl(cmop);
            if (r->rml_servfee < 0.0) {
                check(cmop, pip, CM_ERRLEVEL_MODERATE, "SERVICING_FEE can't be negative");
                r->rml_servfee = 0.0;
            }
            break;
        case 3: r->rml_sched_pmt_term = (int32_t)pars_longint(cmop); break;
        case 4:
            // SCHED_PMT INIT gives the amount for the initial period; without INIT it belongs to
            // the main record.
            if (pars_maybe_word(cmop, "INIT")) {
                init.rml_sched_pmt = pars_dbl(cmop);
                has_init = true;
            } else {
                r->rml_sched_pmt = pars_dbl(cmop);
            }
            break;
        case 5: r->rml_max_claim = pars_dbl(cmop); break;
        case 6:
            r->rml_principal_limit = pars_dbl(cmop);
            if (r->rml_principal_limit < 0.0) fatal(cmop, pip, "PRINCIPAL_LIMIT can't be negative");
            break;
        case 7: {
            const bool is_init = pars_maybe_word(cmop, "INIT") != 0;
            const double v = pars_dbl(cmop);
            if (v < 0.0) fatal(cmop, pip, "AVAILABLE_LOC can't be negative");
            if (is_init) {
                init.rml_avail_loc = v;
                has_init = true;
            } else {
                r->rml_avail_loc = v;
            }
            break;
        }
        case 8: r->rml_growth_rate = pars_dbl(cmop); break;
        case 9:
            r->rml_init_per_len = (int32_t)pars_longint(cmop);
            if (r->rml_init_per_len < 1) fatal(cmop, pip, "INIT_PER_LEN must be positive");
            // A length alone is enough to create the initial-period record, which then has the
            // main record's amounts.
            has_init = true;
            break;
        default: break;
        }
    }
    if (r->rml_type == 0) fatal(cmop, pip, "missing reverse mortgage TYPE");
    // Typed negative amounts were refused above, so a value below zero here is the marker for one
    // that was left out.
    if (r->rml_avail_loc < 0.0) check(cmop, pip, CM_ERRLEVEL_SERIOUS, "AVAILABLE_LOC is missing");
    if (!has_init) return;
    PI_RML *ip = cm_malloc_pirmlp(cmop, pip, 1);
    *ip = *r;
    // The plain copy also takes over pointers. They are cleared here so that the two records do
    // not share the same arrays and free them twice.
    ip->rml_initp = nullptr;
    ip->rml_strat_n = ip->rml_strat_cap = 0;
    ip->rml_strat_vals = ip->rml_strat_fracs = nullptr;
    // Only amounts given with INIT replace the copied ones.
    if (init.rml_sched_pmt != -1e20) ip->rml_sched_pmt = init.rml_sched_pmt;
    if (init.rml_avail_loc != -1e20) ip->rml_avail_loc = init.rml_avail_loc;
}

/* ---- STRAT RML_MAX_CLAIM_AMOUNT ---- */

void cm_pars_loan_strat(CMO *cmop, POOL_INFO *pip)
{
    // Reads a table of claim amounts and fractions, one pair to a record between { and }, and sets
    // the maximum claim to their weighted average. The REVERSE_MORTGAGE block has to come first,
    // since it creates the record used here.
    pars_exact_word(cmop, "STRAT");
    PI_RML *r = pip->pi_servp ? pip->pi_servp->cmpiserv_rmlp : nullptr;
    if (!r) return cm_pool_fatal(cmop, "Loan STRAT RML_MAX_CLAIM_AMOUNT only allowed for REVERSE MORTGAGE loan");
    pars_exact_word(cmop, "RML_MAX_CLAIM_AMOUNT");
    NORVASYS *sysp = sys_of(cmop);
    // Resets pointers and counts along with freeing, because the growth step below treats a null
    // array with capacity 0 as empty.
    auto drop = [&] {
        if (r->rml_strat_vals) norvasys_free(r->rml_strat_vals, 0, sysp, nullptr);
        if (r->rml_strat_fracs) norvasys_free(r->rml_strat_fracs, 0, sysp, nullptr);
        r->rml_strat_vals = r->rml_strat_fracs = nullptr;
        r->rml_strat_n = r->rml_strat_cap = 0;
    };
    drop();
    // The opening bracket is looked for on the next record, not on the STRAT line itself.
    if (cm_pip_rdrec(cmop, pip) || !pars_maybe_char(cmop, '{'))
        return cm_pool_fatal(cmop, "Loan STRAT RML_MAX_CLAIM_AMOUNT missing staring {");
    double sum = 0.0, claim = 0.0;
    for (;;) {
        if (cm_pip_rdrec(cmop, pip)) return cm_pool_fatal(cmop, "Loan STRAT RML_MAX_CLAIM_AMOUNT missing ending }");
        if (pars_peek_char(cmop, '}')) break;
        // A record that starts with ! is passed over and does not count as a pair.
        if (pars_peek_char(cmop, '!')) continue;
        const double v = pars_dbl(cmop);
        const double f = pars_dbl(cmop);
        const int n = r->rml_strat_n;
        // Values must rise strictly, so a duplicate is refused too. Written with the negation, the
        // test also refuses a value that is not a number.
        if (n > 0 && !(v > r->rml_strat_vals[n - 1])) return cm_pool_fatal(cmop, "STRAT values must increase");
        if (n == r->rml_strat_cap) {
            // Capacity goes 0, 10, 30, 70.
            const int cap = 2 * r->rml_strat_cap + 10;
            // Both arrays share one count and one capacity, so they have to grow together.
            for (double **arr : {&r->rml_strat_vals, &r->rml_strat_fracs}) {
                auto *grown = (double *)norvasys_sizemalloc_exact((int64_t)cap * (int64_t)sizeof(double), sysp, nullptr);
                if (*arr) {
                    std::memcpy(grown, *arr, (size_t)n * sizeof(double));
                    norvasys_free(*arr, 0, sysp, nullptr);
                }
                *arr = grown;
            }
            r->rml_strat_cap = cap;
        }
        r->rml_strat_vals[n] = v;
        r->rml_strat_fracs[n] = f;
        r->rml_strat_n = n + 1;
        sum += f;
        // 100000 at 0.4 and 200000 at 0.6 give 40000 + 120000 = 160000.
        claim += v * f;
    }
    // The margin is narrow: three fractions of 0.333333 add up to 0.999999 and are refused. An
    // empty table has the sum 0 and fails here as well.
    if (std::fabs(sum - 1.0) > 1e-8) return cm_pool_fatal(cmop, "STRAT fracs must addup to 1");
    r->rml_max_claim = claim;
}

/* ---- BENEFIT_PROGRAM of a loan that is not a student loan ---- */

void cm_pars_pool_benefit_program(CMO *cmop, POOL_INFO *pip)
{
    CMO_PISERV_INFO *sp = cm_pool_servp(cmop, pip);
    auto *lp = (LOAN_BP_LIST *)sp->cmpiserv_bp_list;
    // The list is created on first use, and a repeated keyword goes on with the same one. Student
    // loans keep their programs in a list of their own.
    if (!lp) sp->cmpiserv_bp_list = lp = cmopars_zalloc<LOAN_BP_LIST>(cmop);
    cm_pars_loan_bp_list(cmop, pip, &lp->lbp_programs, &lp->lbp_fracs);
}

/* The pool keyword family. */
bool cm_pool_kw_special(CMO *cmop, PoolKwCtx &k, int kw)
{
    // Like cm_pool_kw_records, returns false without reading anything if the keyword belongs to
    // another family.
    switch (kw) {
    case PKW_LOANSTAT: cm_pars_pool_loanstat(cmop, k.pip); return true;
    // defines_pool is passed on because closing the block may have to create the pool's ARM
    // record.
    case PKW_STUDENT_LOAN: cm_pars_student_loan(cmop, k.pip, k.defines_pool); return true;
    case PKW_REVERSE_MORTGAGE: cm_pars_reverse_mortgage(cmop, k.pip); return true;
    case PKW_BENEFIT_PROGRAM: cm_pars_pool_benefit_program(cmop, k.pip); return true;
    default: return false;
    }
}
