/*
** The EXPENSE and EXPENSES records: a named expense of the base file with
** its formula, payment, group, unpaid amount and rate, texts and MISCVALs;
** the unnamed expenses of the EXPENSES record (and its oldest form, five
** numbers on the records after it); and the update-file form, which
** reports unpaid and paid amounts, MISCVAL values and a payment date of an
** expense the base file has.
**
** The interface workers hand host text to the named form: the name goes
** through cm_name_expp, which refuses names that would break the rule text
** generated for expenses.
*/
#include <cstring>
#include <string>

#include "engine/reftab/cmobdcenter.h"
#include "engine/records/cmoexpense.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmorectype.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmotrigger.h"
#include "engine/runtime/cmoutil.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"

// Reads one EXPENSE or EXPENSES record at the parser's cursor and stores what it says in an
// EXPENSE object of the deal. cm_pars_expense_record sets up the expression context, then hands
// the record to the named, unnamed or update reader. The named reader takes keywords one by one
// through cdi_keyword and runs its cross-checks after the last one. The readers share the cursor
// in the CMO, so each step has to leave it just past the text it used. Expressions are stored here
// as parsed; cm_update_expmiscvals later evaluates those of MISCVALs.
const char *const expense_keyword_list[] = {"=",           "PAY_BY",      "UNPAID_INT_RATE", "UNPAID_AMT",
                                            "GROUP",       "NO_BUILD_TRANCHE", "FULL_NAME", "DESCRIPTION",
                                            "REPORTED_PAID_AMT", "TYPE", "MISCVAL",     "START_MISCVAL",
                                            "PAYMENT_DATE", nullptr};
// An entry's position is the value stored in exp_pmtcalc, with FORMULA at 5 to match PMT_FORMULA.
// Position 0 is a filler, because 0 in exp_pmtcalc means that no formula has been read yet.
const char *const expense_pmtcalc_list[] = {"?????", "OPTIMAL_INTPMT", "INTPMT", "PRINCPMT", "CASHFLOW", "FORMULA",
                                            nullptr};
// The position is stored in exp_payby, so the PAYBY_ constants have to follow this order:
// COLLECTION is 1 and MONTHLY_COLLECTION is 3.
const char *const expense_payby_list[] = {"RULES", "COLLECTION", "MONTHLY_RULES", "MONTHLY_COLLECTION", nullptr};

namespace {

// These values are positions in expense_keyword_list. A keyword added to or moved in one has to
// change in the other, or the switches below act on the wrong keyword.
enum {
    K_EQUALS, K_PAY_BY, K_UNPAID_INT_RATE, K_UNPAID_AMT, K_GROUP, K_NO_BUILD_TRANCHE, K_FULL_NAME, K_DESCRIPTION,
    K_REPORTED_PAID_AMT, K_TYPE, K_MISCVAL, K_START_MISCVAL, K_PAYMENT_DATE
};
enum { PMT_FORMULA = 5 };
// PAYBY_UNNAMED_NO_FIRST lies outside expense_payby_list, so an unnamed expense without FIRST
// stays distinct from a named one with RULES, which is 0. Don't index the list with exp_payby
// without checking for it.
enum { PAYBY_COLLECTION = 1, PAYBY_MONTHLY_COLLECTION = 3, PAYBY_UNNAMED_NO_FIRST = 92 };
// Zero in exp_unpaid_int_mode means no rate was given. Mode 1 comes with an INTRATE record, while
// mode 2 relies on exp_ref_trno instead.
enum { UNPAID_RATE_GIVEN = 1, UNPAID_RATE_REF_INTSHORT = 2 };

NORVASYS *sysp(CMO *cmop) { return cmopars_sysp(cmop); }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// Parses under the cmo_expr_context that ExpenseFrame puts in place, so it has to be called while
// a frame is alive. The expression returned belongs to the caller.
EXPR read_expr(CMO *cmop)
{
    EXPR e = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1);
    cm_pars_end_expr(cmop);
    return e;
}

// The slot owns its expression, and passing null just clears it. Callers parse the new expression
// as the argument, so it is complete before the old one is released, and a parse that raises
// leaves the slot as it was.
void replace_expr(EXPR &slot, EXPR e)
{
    if (slot) free_expr_unlink(slot);
    slot = e;
}

std::string name_of(const EXPENSE *expp) { return cm_longname(expp->exp_name); }

/* The record's frame: its own trap and the default index subname "IAC",
** both put back on every exit. */
class ExpenseFrame {
public:
    explicit ExpenseFrame(CMO *cmop) : cmop_(cmop), saved_(cmop->cmo_expr_context) { cmop->cmo_expr_context = "IAC"; }
    ~ExpenseFrame() { cmop_->cmo_expr_context = saved_; }
    // A copy would restore the context a second time, possibly after another frame had set its
    // own.
    ExpenseFrame(const ExpenseFrame &) = delete;
    ExpenseFrame &operator=(const ExpenseFrame &) = delete;

private:
    CMO *cmop_;
    // This is the pointer itself, not a copy of the text, so the earlier context string has to
    // outlive the frame.
    const char *saved_;
};

/* A double quote, then the expense name (at most 20 characters). */
void read_name(CMO *cmop, char *field)
{
    if (!pars_peek_char(cmop, '"')) {
        fatal(cmop, "expense name expected");
        return;
    }
    cm_pars_item_name(cmop, field, CMO_NAME_MAX_LEN, 1, "Expense");
}

/* The expense of the name at the cursor; the name field's long-name copy
** is released whatever the look-up does. */
EXPENSE *find_expense(CMO *cmop, int create)
{
    // The field may stand for a longer name held elsewhere, which is why it is read through
    // cm_longname and released with cmo_free_embed_longname.
    char field[CMO_NAME_FIELD_SIZE] = {0};
    read_name(cmop, field);
    EXPENSE *expp = nullptr;
    // No "made" flag is asked for, so a name that already exists is accepted here, unlike in
    // new_unnamed. A repeated formula is noticed later, in read_formula.
    cm_run_trapped(cmop, [&] { expp = cm_name_expp(cmop, cm_longname(field), create, nullptr); },
                   [&] { cmo_free_embed_longname(cmop, field); });
    cmo_free_embed_longname(cmop, field);
    return expp;
}

// Searches the deal's tranche list for the one linked to this expense and gives null when there is
// none.
TRANCHE *expense_tranche(CMO *cmop, const EXPENSE *expp)
{
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (trp->t_expensep == expp) return trp;
    return nullptr;
}

// Tells a payment type on a tranche from a free formula by trying the type first. INTPMT "A" gives
// kind 2 and the number of tranche A, with no expression stored. INTPMT without a quoted name
// after it is read again from the start as a formula.
void read_formula(CMO *cmop, EXPENSE *expp)
{
    if (expp->exp_pmtcalc) {
        cmopars_graded_errdie(
            cmop, CM_ERRLEVEL_MODERATE,
            cmopars_fmt("EXPENSE_FORMULA already defined for EXPENSE \"%s\"", name_of(expp).c_str()).c_str());
        // All three fields are cleared together. Otherwise a tranche number from the first
        // definition would survive into a second one that is a plain formula, and pars_named would
        // still take it as a reference tranche.
        replace_expr(expp->exp_formula, nullptr);
        expp->exp_pmtcalc = 0;
        expp->exp_ref_trno = 0;
    }
    char *before = cmopars_cursor(cmop);
    int kind = pars_ith_name_from_list2(cmop, expense_pmtcalc_list, 0, 0, 2, -1);
    // No match and the filler at position 0 both end here. The cursor goes back so that the
    // expression reader sees the whole text. An explicit FORMULA gives 5 and is not rewound, so
    // its expression starts after the word.
    if (kind <= 0) {
        cmopars_cursor(cmop) = before;
        kind = PMT_FORMULA;
    }
    if (kind != PMT_FORMULA) {
        if (pars_peek_char(cmop, '"')) {
            cm_pars_tmp_trname(cmop);
            TRANCHE *trp = get_tranche_trp_choice(cmop, cm_longname(cmop->cmo_tmp_trname));
            if (!trp) {
                fatal(cmop, cmopars_fmt("\"%s\" is not a valid tranche name", cm_longname(cmop->cmo_tmp_trname)));
                return;
            }
            expp->exp_ref_trno = trp->t_trancheno;
            expp->exp_pmtcalc = kind;
        } else {
            /* The word is taken back: the text after "=" is a formula. */
            cmopars_cursor(cmop) = before;
            kind = PMT_FORMULA;
        }
    }
    if (kind == PMT_FORMULA) {
        expp->exp_pmtcalc = PMT_FORMULA;
        replace_expr(expp->exp_formula, read_expr(cmop));
    }
    // Text left after the formula or tranche name is reported, so keywords such as PAY_BY belong
    // before the "=".
    if (pars_data_remains(cmop))
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("unexpected info after EXPENSE \"%s\" ...", name_of(expp).c_str()).c_str());
}

void read_unpaid_rate(CMO *cmop, EXPENSE *expp)
{
    // A second rate replaces the first after the message: the old record is released and the mode
    // goes back to 0 before anything new is read.
    if (expp->exp_unpaid_int_mode) {
        cmopars_graded_errdie(
            cmop, CM_ERRLEVEL_MODERATE,
            cmopars_fmt("EXPENSE_UNPAID_INT_RATE already defined for EXPENSE \"%s\"", name_of(expp).c_str()).c_str());
        cm_free_intratep(cmop, &expp->exp_unpaid_int_rate);
        expp->exp_unpaid_int_mode = 0;
    }
    if (pars_maybe_word(cmop, "AS_REFERENCE_TRANCHE_INTSHORT")) {
        expp->exp_unpaid_int_mode = UNPAID_RATE_REF_INTSHORT;
        return;
    }
    /* The expense owns the record from the start: a raise in the reader
    ** leaves nothing behind. */
    expp->exp_unpaid_int_rate = cmopars_zalloc<INTRATE>(cmop);
    expp->exp_unpaid_int_mode = UNPAID_RATE_GIVEN;
    cm_pars_full_intrate(cmop, expp->exp_unpaid_int_rate);
    cm_pars_end_expr(cmop);
    if (expp->exp_unpaid_int_rate->intrate_bdayp) {
        // A rate with business-day rules needs a centre. A deal with none, or with an empty one,
        // gets NYC, and this is set on the deal itself, not just on this expense.
        if (!cmop->cmo_deal_bdcenter || !*cmop->cmo_deal_bdcenter) {
            if (cmop->cmo_deal_bdcenter) norvasys_free(cmop->cmo_deal_bdcenter, 0, sysp(cmop), nullptr);
            cmop->cmo_deal_bdcenter = norvasys_cpymalloc("NYC", sysp(cmop), nullptr);
        }
        expp->exp_unpaid_int_rate->intrate_bdayp->bday_bdcp =
            cm_setup_bdcenter_TS(nullptr, cmop, cmop->cmo_deal_bdcenter, SETUP_BDCENTER_ALLOW_NEW);
    }
}

// Expects exp_full_name to be set already, hence the test that skips the expense itself. The
// comparison is exact, including case, and the severity comes from cm_deal_age_check_level.
void full_name_check(CMO *cmop, EXPENSE *expp)
{
    const int level = cm_deal_age_check_level(cmop);
    for (EXPENSE *other = cmop->cmo_first_expp; other; other = other->exp_next)
        if (other != expp && other->exp_full_name && strcmp(other->exp_full_name, expp->exp_full_name) == 0)
            cmopars_graded_errdie(cmop, level,
                                  cmopars_fmt("Duplicated full name \"%s\" for EXPENSEs \"%s\" and \"%s\"",
                                              expp->exp_full_name, name_of(other).c_str(), name_of(expp).c_str())
                                      .c_str());
}

void cdi_keyword(CMO *cmop, EXPENSE *expp, int key)
{
    switch (key) {
    case K_EQUALS: read_formula(cmop, expp); break;
    case K_PAY_BY: expp->exp_payby = (unsigned char)pars_ith_name_from_list2(cmop, expense_payby_list, 0, 1, 2, 0); break;
    case K_UNPAID_INT_RATE: read_unpaid_rate(cmop, expp); break;
    // The starting and the current unpaid amount are set together, here and in pars_update.
    case K_UNPAID_AMT: expp->exp_unpaid_amt = expp->exp_cur_unpaid_amt = pars_dbl(cmop); break;
    case K_GROUP: expp->exp_groupno = cm_pars_group(cmop); break;
    case K_NO_BUILD_TRANCHE: expp->exp_no_build_tranche = 1; break;
    case K_FULL_NAME:
        cm_pars_quoted_string(cmop, &expp->exp_full_name, 1, 1, "parsing EXPENSE FULL_NAME ", "");
        if (expp->exp_full_name) full_name_check(cmop, expp);
        break;
    case K_DESCRIPTION:
        cm_pars_quoted_string(cmop, &expp->exp_description, 1, 1, "parsing EXPENSE DESCRIPTION ", "");
        break;
    case K_TYPE: {
        // The new word is read before the old type is freed, so a read that raises does not leave
        // exp_type pointing at freed memory.
        char *word = cm_pars_word_malloc(cmop);
        if (expp->exp_type) norvasys_free(expp->exp_type, 0, sysp(cmop), nullptr);
        expp->exp_type = word;
        break;
    }
    case K_MISCVAL: {
        const std::string name = cm_pars_miscval_name(cmop, 0);
        EXPMISCVAL *mvp = cm_expmiscvalp(cmop, expp, name.c_str(), 1);
        if (pars_maybe_word(cmop, "FULLNAME"))
            cm_pars_quoted_string(cmop, &mvp->emv_full_name, 1, 1, "parsing EXPENSE MISCVAL fullname ", "");
        replace_expr(mvp->emv_expr, read_expr(cmop));
        break;
    }
    case K_START_MISCVAL: {
        const std::string name = cm_pars_miscval_name(cmop, 0);
        // A value stored here differs from CMO_EXPMISCVAL_UNSET unless the record gives that very
        // number, so cm_update_expmiscvals keeps it and does not replace it with the MISCVAL's
        // expression.
        cm_expmiscvalp(cmop, expp, name.c_str(), 1)->emv_cdi_val = pars_dbl(cmop);
        break;
    }
    default: break; /* REPORTED_PAID_AMT, PAYMENT_DATE: no value in the base file */
    }
}

EXPENSE *pars_named(CMO *cmop)
{
    EXPENSE *expp = find_expense(cmop, 1);
    while (pars_data_remains(cmop)) cdi_keyword(cmop, expp, pars_ith_name_from_list2(cmop, expense_keyword_list, 0, 1, 0, -1));
    // A missing formula is fatal while the error level is 0 or higher; below 0 the expense is kept
    // with exp_pmtcalc at 0.
    if (!expp->exp_pmtcalc && cmopars_errlevel(cmop) >= 0) {
        fatal(cmop, cmopars_fmt("missing EXPENSE_FORMULA for EXPENSE \"%s\"", name_of(expp).c_str()));
        return nullptr;
    }
    // This has to wait until the whole record is read, since the rate keyword comes before the "="
    // that names the reference tranche.
    if (expp->exp_unpaid_int_mode == UNPAID_RATE_REF_INTSHORT && !expp->exp_ref_trno) {
        fatal(cmop, "UNPAID_INT_RATE AS_REFERENCE_TRANCHE_INTSHORT used but expense does not have reference tranche");
        return nullptr;
    }
    // An explicit TYPE wins; otherwise the type is taken from the reference tranche, unless that
    // is empty, PSEUDO or MODELING. The text is copied because the expense frees its own exp_type.
    if (expp->exp_ref_trno && !expp->exp_type) {
        for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
            if (trp->t_trancheno != expp->exp_ref_trno) continue;
            if (trp->t_type && *trp->t_type && strcmp(trp->t_type, "PSEUDO") != 0 && strcmp(trp->t_type, "MODELING") != 0)
                expp->exp_type = norvasys_cpymalloc(trp->t_type, sysp(cmop), nullptr);
            break;
        }
    }
    if (expp->exp_type) cm_validate_tranche_types(cmop, nullptr, name_of(expp).c_str(), expp->exp_type);
    expp->exp_declared = 1;
    cmop->cmo_has_expenses = 1;
    return expp;
}

/* A new unnamed expense; an existing one of the name is fatal. */
EXPENSE *new_unnamed(CMO *cmop, const std::string &name, const std::string &exists_msg)
{
    int made = 0;
    EXPENSE *expp = cm_name_expp(cmop, name.c_str(), 1, &made);
    if (!made) {
        fatal(cmop, exists_msg);
        return nullptr;
    }
    expp->exp_unnamed = 1;
    expp->exp_declared = 1;
    expp->exp_pmtcalc = PMT_FORMULA;
    cmop->cmo_has_expenses = 1;
    return expp;
}

/* The oldest form: an empty EXPENSES record and five numbers after it. */
EXPENSE *pars_very_old(CMO *cmop)
{
    // The amounts below are scaled by one payment frequency for the whole deal, which would be
    // wrong if the frequency changed.
    if (cmop->cmo_min_payrule_freq > 0 && cmop->cmo_min_payrule_freq != cmop->cmo_max_payrule_freq) {
        fatal(cmop, "very old expense syntax not allowed for deal with changing payrule freq");
        return nullptr;
    }
    double v[5];
    for (int i = 0; i < 5; i++) {
        v[i] = cm_dbl_rdrec(cmop);
        // The semicolon is required after the first number and not after the other four.
        if (i == 0) pars_exact_char(cmop, ';');
    }
    // A frequency of 0 or less counts as 1, so it can't wipe out the amounts.
    const double m = cmop->cmo_deal_payrule_freq > 0 ? cmop->cmo_deal_payrule_freq : 1;
    // With a frequency of 3, a fee of 1200 becomes 1200 / 12 * 3 = 300, and a rate of 40 becomes
    // 40 / 120000 * 3 = 0.001. A growth of 2 becomes the factor 1.02.
    cmop->cmo_vold_exp_fee = v[1] / 12.0 * m;
    cmop->cmo_vold_exp_fee_growth = 1.0 + v[2] * 0.01;
    cmop->cmo_vold_exp_rate = v[3] / 120000.0 * m;
    cmop->cmo_vold_exp_rate_growth = 1.0 + v[4] * 0.01;
    // With neither a positive fee nor a positive rate no expense is made, and the null returned is
    // not an error.
    if (!(cmop->cmo_vold_exp_fee > 0.0) && !(cmop->cmo_vold_exp_rate > 0.0)) return nullptr;
    cmop->cmo_has_expenses = 1;
    EXPENSE *expp = new_unnamed(cmop, "EXP_NONAME", "can't have nore than 1 EXP_NONAME EXPENSE for deal");
    expp->exp_formula = cm_pars_expr_str(cmop, "VERY_OLD_EXPENSE");
    expp->exp_payby = PAYBY_COLLECTION;
    return expp;
}

EXPENSE *pars_unnamed(CMO *cmop)
{
    if (!pars_data_remains(cmop)) return pars_very_old(cmop);
    bool first = false, monthly = false;
    if (pars_maybe_word(cmop, "FIRST")) {
        first = true;
        // MONTHLY is looked for just after FIRST; without FIRST it is left in the text for the
        // steps that follow.
        monthly = pars_maybe_word(cmop, "MONTHLY");
    }
    int group = cm_pars_maybe_group(cmop);
    if (group < 0) group = 0;
    // Group 2 gives EXP_NONAME_2. Without a group the name is EXP_NONAME, the same as in the
    // oldest form, so a deal can't hold both.
    const std::string name = group ? cmopars_fmt("EXP_NONAME_%d", group) : std::string("EXP_NONAME");
    EXPENSE *expp =
        new_unnamed(cmop, name, cmopars_fmt("can't have nore than 1 EXP_NONAME EXPENSE for group %d", group));
    expp->exp_groupno = group;
    expp->exp_payby = first ? (monthly ? PAYBY_MONTHLY_COLLECTION : PAYBY_COLLECTION) : PAYBY_UNNAMED_NO_FIRST;
    expp->exp_formula = read_expr(cmop);
    return expp;
}

EXPENSE *pars_update(CMO *cmop)
{
    EXPENSE *expp = find_expense(cmop, 0);
    if (!expp) {
        // An expense the deal doesn't have is skipped without a message; moving to the end of the
        // text keeps the rest from being read as something else.
        cmopars_cursor(cmop) += strlen(cmopars_cursor(cmop));
        return nullptr;
    }
    const bool latest = cmop->cmo_pars_cdu_date == cmop->cmo_latest_cdu_date;
    const bool at_settle = cmop->cmo_pars_cdu_date == cmop->cmo_settle_cdu_date;
    while (pars_data_remains(cmop)) {
        const int key = pars_ith_name_from_list2(cmop, expense_keyword_list, 0, 1, 0, -1);
        switch (key) {
        case K_UNPAID_AMT: expp->exp_unpaid_amt = expp->exp_cur_unpaid_amt = pars_dbl(cmop); break;
        case K_REPORTED_PAID_AMT: {
            const double v = pars_dbl(cmop);
            // A reported amount of 0 or less is stored as 1e-20, so the field is above zero once a
            // report has come in.
            expp->exp_reported_paid_amt = v > 0.0 ? v : 1e-20;
            break;
        }
        case K_START_MISCVAL: {
            const std::string name = cm_pars_miscval_name(cmop, 0);
            // The value is read before the look-up, so the cursor is past it even when the expense
            // has no MISCVAL of that name.
            const double v = pars_dbl(cmop);
            EXPMISCVAL *mvp = cm_expmiscvalp(cmop, expp, name.c_str(), 0);
            if (!mvp) break;
            // The file's date decides which value is set; a file for neither date changes nothing.
            // If the latest file is for March and settlement falls in May, the March value fills
            // both, as no later report exists to supply the settlement one.
            if (at_settle) mvp->emv_settle_val = v;
            if (latest) {
                mvp->emv_latest_val = v;
                if (cmop->cmo_settle_cdu_date > cmop->cmo_latest_cdu_date) mvp->emv_settle_val = v;
            }
            break;
        }
        case K_PAYMENT_DATE:
            if (TRANCHE *trp = expense_tranche(cmop, expp)) {
                trp->t_reported_paydate_given = 1;
                trp->t_reported[TREP_PAYMENT_DATE] = (double)pars_date_chk_errlevel(cmop, 0);
            }
            break;
        // Base-file keywords such as PAY_BY or GROUP are fatal in an update.
        default:
            fatal(cmop, cmopars_fmt("EXPENSE \"%s\" is not a valid keyword in CDU", expense_keyword_list[key]));
            return nullptr;
        }
    }
    return expp;
}

} // namespace

void cm_pars_expense(CMO *cmop, int unnamed_form, int update_form)
{
    cm_pars_expense_record(cmop, unnamed_form, update_form);
}

// Null does not by itself mean failure: it also comes back for a skipped update record, an expense
// unknown to the deal, or an oldest-form record without amounts.
EXPENSE *cm_pars_expense_record(CMO *cmop, int unnamed_form, int update_form)
{
    ExpenseFrame frame(cmop);
    if (update_form && unnamed_form) {
        /* Update files report on named expenses only. */
        cmopars_cursor(cmop) += strlen(cmopars_cursor(cmop));
        return nullptr;
    }
    if (update_form) return pars_update(cmop);
    return unnamed_form ? pars_unnamed(cmop) : pars_named(cmop);
}
