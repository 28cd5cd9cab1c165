/*
** PAY, FROM and SUBJECT TO statements of the payment rules: their own
** grammars. Each makes one part on its chain of the rule, reads the kind
** from its keyword table and its arguments with the typed argument reader,
** and sets the deal marks the later passes read.
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/cmodisplay_name.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"

namespace {

// Reads the PAY, FROM and SUBJECT TO statements through one shared text cursor held in the deal,
// so the order of calls is the grammar itself. Each entry point at the end hangs a new part on its
// chain of the rule, stores the kind, then wraps the part in an Args and passes it to the argument
// reader for that kind. Class flag, pay-what, modifier and method must be stored before the
// arguments are read, because the choice of reader and several checks depend on them. Kinds
// without a grammar here go to cm_pars_rule_segments. Checks that depend on the error level report
// through cmopars_graded_errdie, the others through fatal.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* Whole words above level 9 unless the deal is paid down; else prefixes. */
int keyword_mode(CMO *cmop) { return cmopars_errlevel(cmop) > 9 && !cmop->cmo_deal_paid_down_date ? 2 : 1; }

/* The keyword as a whole word at the cursor (a blank, a parenthesis, a
** comma or the end may follow it): consumed and 1, else 0. */
int word(CMO *cmop, const char *keyword)
{
    // A failed try still moves the cursor past leading blanks but takes nothing else, so callers
    // can test one keyword after another.
    char *start = cmopars_skip_space(cmop);
    const size_t n = strlen(keyword);
    // start[n] is looked at only after the first n characters matched, so it cannot lie beyond the
    // terminator. With keyword "PAY", the text "PAYOUT" fails because 'O' follows, while "PAY("
    // matches.
    if (strncmp(start, keyword, n) != 0 || isalnum((unsigned char)start[n]) || start[n] == '_' ||
        start[n] == '#' || start[n] == '%') {
        cmopars_cursor(cmop) = start;
        return 0;
    }
    cmopars_cursor(cmop) = start + n;
    return 1;
}

// The long name wins when there is one; otherwise the fixed-size name buffer inside the argument
// is returned. The pointer belongs to the argument, and pay_sameas clears that buffer, so use the
// name before then.
const char *arg_name(const PAY_RULE_ARG *prap) { return prap->prap_longname ? prap->prap_longname : prap->prap_name; }

/* Method codes of pay_list, from_list and subject_list this reader tests
** (the pay-what codes are PW_*, engine/rules/cmopayrule.h). */
enum {
    // These codes are positions in the keyword tables: the lookup result goes straight into
    // prp_kind, and pay_list[prp_kind] gives the name back for messages. Reordering a table
    // without changing the codes would send statements to the wrong reader.
    PM_ACCRUE = 1, PM_SEQUENTIAL = 2, PM_PRO_RATA = 4, PM_CONCURRENT = 9, PM_RATIO = 10, PM_DECREMENT = 12,
    PM_INCREMENT = 13, PM_NONSUP_INTSHORT = 15, PM_SAMEAS = 16, PM_RECOLLAT = 18, PM_EXPENSE = 21, PM_HEDGE = 22,
    PM_SELL_COLLAT = 23
};
enum { FR_ACCRUAL = 1, FR_SUBACCOUNT = 4, FR_BLOCK = 5, FR_CLASS = 6, FR_CASH_ACCOUNT = 9, FR_HEDGE = 11 };
enum { SJ_SUBACCOUNT = 7, SJ_PAYOUT_PCT = 9 };
enum {
    MOD_PRINCPMT = 9502, MOD_CURRENT = 9503, MOD_ENFORCE = 9504, MOD_ASIS = 9505, MOD_EXCESS = 9506, MOD_GROUP = 9507,
    MOD_REIMBURSE = 9508, MOD_NEGATIVE = 9509, MOD_SHORTFALL = 9510, MOD_REIMBURSE_PRO_RATA = 9511,
    MOD_INCLUDING_PAIDDOWN = 9512
};
/* argkey_list codes. */
enum {
    // Unlike the method codes, these are table positions plus PRAP_ARGKEY_BASE. from_arguments
    // adds that base itself when it looks a word up directly instead of through the argument
    // reader.
    AK_OF = 9605, AK_ACCRUAL = 9606, AK_BALANCE = 9607, AK_PRINCIPAL = 9608, AK_INTEREST = 9604, AK_BY = 9609,
    AK_INTPMT = 9610, AK_PRINCPMT = 9611, AK_BOND_VALUE = 9614, AK_HOLDP = 9617, AK_HOLDM = 9618, AK_HOLD = 9619,
    AK_CLASS = 9625, AK_GROUP = 9626, AK_CREDIT_ENHANCEMENT = 9627, AK_NOWHERE = 9628, AK_NOLIMIT = 9629,
    AK_CASH_ACCOUNT = 9630, AK_DRF_SCHED = 9633
};
/* Cut-off of the CONCURRENT modifier check: deals after 2002-03-31. */
constexpr int64_t kConcurrentCutoff = 20020401;
/* The rule statement codes of the hedge-leg payer check. */
enum { HLEG_DEAL_PAYS = 1, HLEG_DEAL_RECEIVES = 2, HLEG_USED_BY_RULES = 8 };

/* The arguments of one part being read: the slots of the typed reader. */
struct Args {
    CMO *c;
    PAY_RULE_PART *p;
    // prev is the argument before cur in the same segment, null at a segment's start. Both go to
    // the typed reader by address, so it may move them; take cur again after each read.
    PAY_RULE_ARG *prev = nullptr;
    PAY_RULE_ARG *cur = nullptr;

    void segment()
    {
        // Must run before the first arg() or next(), since both work on cur. Clearing prev keeps a
        // look-back, such as the HOLD test in pay_concurrent, from reaching into the segment
        // before.
        cur = cm_new_rule_segment(c, p);
        prev = nullptr;
    }
    /* A further argument of the segment, behind the last one. */
    void next()
    {
        auto *a = cmopars_zalloc<PAY_RULE_ARG>(c);
        if (!a) fatal(c, "Out of memory for a payment-rule argument");
        // The argument gets its defaults before it is linked, so a walk over the chain does not
        // meet a half-made one.
        cm_init_prap(c, a);
        cur->prap_next = a;
        prev = cur;
        cur = a;
    }
    // A nonzero answer means that a comma followed the argument and has already been consumed.
    // Callers then go straight to next() and must not ask for the comma again.
    int arg(int type) { return cm_pars_one_rule_arg(c, &prev, &cur, type); }
    /* `(` arguments of type first, then of type more, separated by commas;
    ** with segs, segments separated by ';'; `)`. after(comma) is asked
    ** after each argument and ends the list when it answers true. */
    template <class F> void list(int first, int more, bool segs, F &&after)
    {
        // With first 18 and more 17, the text (A, B; C) reads A as 18, B as 17, then opens a
        // segment and reads C as 18 again.
        pars_exact_char(c, '(');
        segment();
        int type = first;
        for (;;) {
            const int comma = arg(type);
            // The callback runs after the comma, if there was one, has been consumed. When it ends
            // the list, the closing parenthesis must come next.
            if (after(comma)) break;
            if (comma) {
                next();
                type = more;
                continue;
            }
            // Without segs a ';' is left at the cursor, and the demand for ')' below then meets
            // it.
            if (segs && pars_maybe_char(c, ';')) {
                segment();
                type = first;
                continue;
            }
            break;
        }
        pars_exact_char(c, ')');
    }
    void list(int first, int more, bool segs)
    {
        list(first, more, segs, [](int) { return false; });
    }
    /* Every argument of every segment. */
    template <class F> void each(F &&f)
    {
        // Walks the segments in the order they were read, and also visits keyword arguments such
        // as HOLD, so callbacks must look at the code before they rely on prap_item.
        for (int i = 0; i < p->prp_nsegs; i++)
            for (PAY_RULE_ARG *a = p->prp_segs[i]; a; a = a->prap_next) f(a);
    }
};

/* A keyword (argument type 3) at the cursor: its code, -1 when none. */
int keyword_arg(Args &a)
{
    a.arg(3);
    return a.cur->prap_code;
}

// A rule inside a named section counts as tipped without asking further. As root_check and
// tipped_check both stop on a true answer, neither reports anything for such rules.
bool bucket_tipped_rule(CMO *cmop, PAY_RULE *rulep)
{
    return rulep->pr_section || cm_is_payrule_ok(cmop, rulep, 0);
}

/* A class statement before the bucket was tipped: the deal's root, or a
** direct child of a root that distributes ROOTLIST. */
void root_check(CMO *cmop, PAY_RULE *rulep, const CLASS *cp, const char *what)
{
    // The shifting-interest flag must be clear here and set in tipped_check, so the two messages
    // apply to opposite kinds of deal.
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_EXTENDED || cmop->cmo_has_shiftint || bucket_tipped_rule(cmop, rulep))
        return;
    if (!cp) return;
    const CLASS *root = cmop->cmo_root_classp;
    // A null parent is caught by the second test before the third follows the pointer. A class two
    // levels below the root fails all three and draws no message, as does a direct child when the
    // root's distribution code is not 4.
    const bool rooted = cp == root || !cp->class_parentp ||
                        (cp->class_parentp && !cp->class_parentp->class_parentp &&
                         cp->class_parentp->class_distrib_class == 4);
    if (!rooted) return;
    cmopars_graded_errdie(
        cmop, CM_ERRLEVEL_EXTENDED,
        cmopars_fmt("%s: CLASS( \"ROOT\" or \"ROOT-LISTED CLASS\" ) statement useless because it occurs before bucket "
                    "has been tipped",
                    what)
            .c_str());
}

/* A CASH_ACCOUNT statement after the bucket was tipped. */
void tipped_check(CMO *cmop, PAY_RULE *rulep, const char *what)
{
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_EXTENDED || !cmop->cmo_has_shiftint || bucket_tipped_rule(cmop, rulep))
        return;
    cmopars_graded_errdie(
        cmop, CM_ERRLEVEL_EXTENDED,
        cmopars_fmt("%s: CASH_ACCOUNT( ... ) statement useless because it occurs after bucket has been tipped", what)
            .c_str());
}

/* A PIK class earns its interest shortfall AS_BALANCE. */
bool pik_class(const CLASS *cp) { return cp->class_shortfalls_earn_int[1] == 4; }

/* A class INTSHORT pay on a class whose subclasses are partly PIK. */
void pik_check(CMO *cmop, const PAY_RULE_PART *partp, const CLASS *cp)
{
    // Only plain INTSHORT is examined: INTSHORT COMPOUND has its own pay-what code and leaves
    // here, as does a class that is itself PIK. The pay-what must therefore be final before
    // arguments are read.
    if (!cp || partp->prp_paywhat != PW_INTSHORT || cmopars_errlevel(cmop) < CM_ERRLEVEL_MODERATE || pik_class(cp))
        return;
    int pik = 0;
    for (int i = 0; i < cp->class_n_subclasses && cp->class_vsubp; i++)
        if (cp->class_vsubp[i] && pik_class(cp->class_vsubp[i])) pik++;
    // Only a mixture is reported. With three subclasses, one or two PIK ones give the message,
    // none or all three do not. A null entry in the vector counts as not PIK.
    if (pik == 0 || pik == cp->class_n_subclasses) return;
    cmopars_graded_errdie(
        cmop, CM_ERRLEVEL_MODERATE,
        cmopars_fmt(" pay: CLASS INTSHORT on class \"%s\" is unclear because some of its subclasses are pik", cp->class_name)
            .c_str());
}

/* The checks of a class a class-level pay names. */
void class_checks(Args &a, PAY_RULE *rulep, PAY_RULE_ARG *x)
{
    // Reads prap_item as a CLASS, so pass only arguments read with the class type. A null item is
    // accepted, since both checks test for it.
    root_check(a.c, rulep, (CLASS *)x->prap_item, "PAY");
    pik_check(a.c, a.p, (CLASS *)x->prap_item);
}

/* The classes of a class-level list, each through the root and PIK checks. */
void class_list(Args &a, PAY_RULE *rulep, bool segs)
{
    // The checks start only after the whole list is read, so a syntax error further on comes
    // before any message about an earlier class.
    a.list(9, 9, segs);
    a.each([&](PAY_RULE_ARG *x) { class_checks(a, rulep, x); });
}

/* A hedge read: the current hedge of its legs; in the non-payment-month
** section its number joins the deal's list once. */
void hedge_read(CMO *cmop, PAY_RULE *rulep, PAY_RULE_ARG *prap)
{
    // cm_applicable_rule also answers 1 when neither the deal nor the rule has a section. The
    // second test keeps a deal without a non-payment-month section from collecting hedges of its
    // ordinary rules.
    if (cm_applicable_rule(cmop, cmop->cmo_non_paymonth_section, rulep) && cmop->cmo_non_paymonth_section)
        cmo_add_int_to_vector(cmop, prap->prap_code, &cmop->cmo_nonpaymonth_hedges, &cmop->cmo_n_nonpaymonth_hedges, 4);
}

/* The legs of a hedge statement must move money the stated way. */
void check_leg(CMO *cmop, PAY_RULE_ARG *prap, int payer, const char *need, const char *stmt)
{
    auto *legp = (HEDGE_LEG *)prap->prap_item;
    // The hedge name in the message comes from the deal's current hedge, not from the leg, so the
    // check belongs directly after the leg is read.
    HEDGE *hp = cmop->cmo_payrule_hedgep;
    if (!legp) return;
    if (legp->hleg_whopay != payer)
        fatal(cmop, cmopars_fmt("HEDGE (\"%s\", \"%s\") must be %s to be valid in \"%s\" rule",
                                hp && hp->hedge_name ? hp->hedge_name : "", legp->hleg_name ? legp->hleg_name : "",
                                need, stmt));
    // Set only once the direction has been accepted, and on the shared leg record rather than on
    // the argument, so the mark outlasts this statement.
    legp->hleg_flags |= HLEG_USED_BY_RULES;
}

/* `(` segments of a hedge and its legs `)`; at most maxsegs segments. */
void hedge_list(Args &a, PAY_RULE *rulep, int payer, const char *need, const char *stmt, int maxsegs)
{
    pars_exact_char(a.c, '(');
    for (;;) {
        // Tested before the segment is made, so the count cannot pass the caller's limit: one for
        // PAY, PR_MAX_NSEGS for FROM.
        if (a.p->prp_nsegs >= maxsegs) fatal(a.c, "Too many argument segments");
        a.segment();
        // The first argument of a segment is the hedge, each one after a comma is a leg. A hedge
        // named alone has no leg to check and passes whichever way its money moves.
        int more = a.arg(1);
        hedge_read(a.c, rulep, a.cur);
        while (more) {
            a.next();
            more = a.arg(2);
            check_leg(a.c, a.cur, payer, need, stmt);
        }
        // With a limit of one, the ';' is not even tried; it stays at the cursor and fails the
        // demand for ')'.
        if (maxsegs > 1 && pars_maybe_char(a.c, ';')) continue;
        break;
    }
    pars_exact_char(a.c, ')');
}

/* The #var check of SUBACCOUNT statements. */
void subaccount_var_check(CMO *cmop, PAY_RULE_ARG *prap, const char *what)
{
    if (cmopars_errlevel(cmop) <= 9) return;
    const int varno = prap->prap_code - PRAP_VAR_BASE;
    // A code from PRAP_VAR_BASE upwards is that base plus the variable number, so base + 7 means
    // variable 7. Lower codes are other kinds of argument and have nothing to check.
    if (prap->prap_code < PRAP_VAR_BASE) return;
    for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next) {
        if (dvp->dv_varno != varno) continue;
        // The first definition with this number decides. These three kinds pass silently; another
        // kind gives one message, and a number not found in the list gives none.
        if (dvp->dv_kind == DV_KIND_STATIC || dvp->dv_kind == DV_KIND_STANDARDSTATIC || dvp->dv_kind == DV_KIND_EXPORT)
            return;
        const std::string msg =
            cmopars_fmt("For deal %.200s \"%s\" could not use %s variable %s", cmop->cmo_dealname, what,
                        cmo_definevar_list[dvp->dv_kind], cm_show_varname(cmop, varno));
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, msg.c_str());
        return;
    }
}

/* ---- PAY ---- */

void pay_hold_vars(CMO *cmop, PAY_RULE_PART *partp)
{
    // The hold list is optional. Without the parenthesis nothing is consumed and prp_var keeps the
    // -1 that pars_rule_pay stored just before.
    if (!pars_maybe_char(cmop, '(')) return;
    struct Var {
        int varno;
        EXPR index;
    };
    Var vars[PR_MAX_NSEGS];
    int n = 0;
    bool indexed = false;
    do {
        // Checked before the store, because vars has exactly PR_MAX_NSEGS places.
        if (n >= PR_MAX_NSEGS) fatal(cmop, "Too many hold variables");
        int varno = -1;
        EXPR indexp = nullptr;
        cm_pars_varname_with_array_index(cmop, &varno, &indexp, 4);
        if (n == 0 && varno == 0) {
            // The index expression has not been handed to the part yet, so it is released here
            // before the error is raised. The ban on variable 0 covers only the first name, the
            // one that goes into prp_var.
            if (indexp) free_expr_unlink(indexp);
            fatal(cmop, "V0 not allowed to hold amount paid");
        }
        vars[n++] = {varno, indexp};
        if (indexp) indexed = true;
    } while (pars_maybe_char(cmop, ','));
    partp->prp_var = vars[0].varno;
    // A single name without an index lives in prp_var alone. As soon as there are two names or an
    // index, all of them are listed, the first included: A, B gives prp_var = A and a list of A
    // and B.
    if (n > 1 || indexed)
        for (int i = 0; i < n; i++) cm_addto_prcalcvar_list(cmop, partp, vars[i].varno, vars[i].index);
    pars_exact_char(cmop, ')');
    pars_maybe_char(cmop, ':');
}

// Reads what is paid. When no keyword fits, the answer is principal and the word is left for the
// modifier or method, so "SEQUENTIAL(...)" alone pays principal. LOSS is stored as a balance pay
// with option 1, YM as a prepayment penalty.
void pay_paywhat(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *partp)
{
    const int k = pars_ith_name_from_list2(cmop, paywhat_list, 0, 0, keyword_mode(cmop), -1);
    int pw = k;
    if (k < 0) {
        if (word(cmop, "LOSS")) {
            partp->prp_pay_option = 1;
            pw = PW_BALANCE;
        } else if (word(cmop, "YM")) {
            pw = PW_PREPAYPENALTY;
        } else {
            pw = PW_PRINCIPAL;
        }
    }
    if (pw == PW_WRITEDOWN || pw == PW_WRITEUP || pw == PW_WRITEUP_PRINCSHORT_LOSS || pw == PW_LOSS_INTEREST) {
        rulep->pr_has_writedown_pay = 1;
        if (!cmop->cmo_wl_marker) fatal(cmop, "pay:WRITEDOWN/WRITEUP/LOSS_INTEREST can only be used in Whole Loan deals");
    }
    if (pw == PW_NOTIONAL_BALANCE) rulep->pr_has_notional_pay = 1;
    /* Rules that pay class interest leave every block's interest to the
    ** rules: the coupon-rules flag goes with the mark. */
    if (pw == PW_INTEREST && partp->prp_class) cmop->cmo_has_class_interest_pay = cmop->cmo_rules_pay_coupons = 1;
    // COMPOUND is looked for only behind INTSHORT and turns it into a code of its own, which later
    // tests for plain INTSHORT do not match.
    if (pw == PW_INTSHORT && word(cmop, "COMPOUND")) pw = PW_INTSHORT_COMPOUND;
    // This value is not always final: pay_method replaces it for methods that imply what they pay.
    partp->prp_paywhat = (unsigned char)pw;
}

// Takes at most one modifier; without one the field is left alone. PRO_RATA directly after
// REIMBURSE is consumed here as part of the modifier, so in "REIMBURSE PRO_RATA
// CREDIT_ENHANCEMENT" the method is the last word.
void pay_modifier(CMO *cmop, PAY_RULE_PART *partp)
{
    if (word(cmop, "ENFORCE"))
        partp->prp_modifier = MOD_ENFORCE;
    else if (word(cmop, "ASIS"))
        partp->prp_modifier = MOD_ASIS;
    else if (word(cmop, "EXCESS"))
        partp->prp_modifier = MOD_EXCESS;
    else if (word(cmop, "REIMBURSE"))
        partp->prp_modifier = word(cmop, "PRO_RATA") ? MOD_REIMBURSE_PRO_RATA : MOD_REIMBURSE;
    else if (word(cmop, "NEGATIVE"))
        partp->prp_modifier = MOD_NEGATIVE;
    else if (word(cmop, "GROUP")) {
        partp->prp_modifier = MOD_GROUP;
        // The group goes into prp_aux, since prp_modifier holds only the code.
        partp->prp_aux = cm_pars_group(cmop);
    } else if (word(cmop, "INCLUDING_PAIDDOWN"))
        partp->prp_modifier = MOD_INCLUDING_PAIDDOWN;
}

// Reads the method and applies its side effects. PAY, CONCURRENT_PAY and RATIO_PAY are other
// spellings of the sequential, concurrent and ratio methods, tried as whole words before the table
// lookup, which may accept prefixes.
void pay_method(CMO *cmop, PAY_RULE_PART *partp)
{
    int m;
    if (word(cmop, "PAY"))
        m = PM_SEQUENTIAL;
    else if (word(cmop, "CONCURRENT_PAY"))
        m = PM_CONCURRENT;
    else if (word(cmop, "RATIO_PAY"))
        m = PM_RATIO;
    else
        m = pars_ith_name_from_list2(cmop, pay_list, 0, 1, keyword_mode(cmop), -1);
    partp->prp_kind = (unsigned char)m;
    switch (m) {
    // These methods fix what is paid, so they overwrite the choice of pay_paywhat, including its
    // default of principal.
    case PAY_COUPON:
    case PAY_AS_INTEREST: partp->prp_paywhat = PW_INTEREST; break;
    case PAY_SERVFEE:
        cmop->cmo_has_servfee_pay = 1;
        partp->prp_paywhat = PW_INTEREST;
        break;
    case PM_NONSUP_INTSHORT: partp->prp_paywhat = PW_NSINTSHORT; break;
    case PM_RECOLLAT:
    case PAY_BUY_COLLAT:
    case PM_SELL_COLLAT: cmop->cmo_has_collat_trading = 1; break;
    case PM_EXPENSE:
        // The word after EXPENSE says how the expenses share the money: option 4 for PRO_RATA, 2
        // for SEQUENTIAL. Without either word the option stays as it was.
        if (word(cmop, "PRO_RATA"))
            partp->prp_pay_option = 4;
        else if (word(cmop, "SEQUENTIAL"))
            partp->prp_pay_option = 2;
        break;
    case PM_CONCURRENT:
        // Relies on the modifier and pay-what already stored, which is why the method is read
        // last. INTSHORT COMPOUND is exempt.
        if (partp->prp_modifier != MOD_ENFORCE && partp->prp_modifier != MOD_ASIS &&
            partp->prp_paywhat != PW_INTSHORT_COMPOUND && cmopars_is_recent_deal(cmop, kConcurrentCutoff))
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, "pay: CONCURRENT rule must use ENFORCE or ASIS modifier");
        break;
    default: break;
    }
}

/* NEGAM of blocks: `(` blocks, optional BALANCE_TO, segments by ';' `)`. */
void pay_negam(Args &a)
{
    // For NEGAM the method only selects among these four; they all share the one list grammar
    // below.
    const int m = a.p->prp_kind;
    if (m != PM_SEQUENTIAL && m != PM_PRO_RATA && m != PM_CONCURRENT && m != PM_RATIO)
        fatal(a.c, cmopars_fmt("pay: NEGAM %s ... is not allowed", pay_list[m]));
    a.list(12, 12, true);
}

/* SEQUENTIAL of classes: a DRF_SCHED ends the list unless a comma and a
** class follow it. */
void pay_class_sequential(Args &a, PAY_RULE *rulep)
{
    // In (A, DRF_SCHED, B) the keyword takes an argument of its own, marked by its code, and B
    // follows as a class. In (A, DRF_SCHED) the list stops at the keyword. The classes are checked
    // one by one here, so the keyword argument does not reach class_checks, which would take it
    // for a class.
    pars_exact_char(a.c, '(');
    a.segment();
    int more = a.arg(9);
    class_checks(a, rulep, a.cur);
    while (more) {
        a.next();
        if (word(a.c, "DRF_SCHED")) {
            a.cur->prap_code = AK_DRF_SCHED;
            if (!pars_maybe_char(a.c, ',')) break;
            a.next();
        }
        more = a.arg(9);
        class_checks(a, rulep, a.cur);
    }
    pars_exact_char(a.c, ')');
}

void pay_block_prorata(Args &a, PAY_RULE *rulep)
{
    // The first argument of each segment is read with a different type from the rest, so where a
    // ';' stands changes how a name is read.
    a.list(18, 17, true);
    int nargs = 0;
    a.each([&](PAY_RULE_ARG *x) {
        if (x->prap_code == AK_HOLD || x->prap_code == AK_HOLDP || x->prap_code == AK_HOLDM) rulep->pr_pay_as_hold = 1;
        disallow_class_tranche(a.c, x);
        nargs++;
    });
    // Segments are separated by ';'. (A, B) is one segment with two arguments and draws the
    // message; (A; B) has two segments and does not. A lone argument is accepted as well.
    if (a.p->prp_nsegs == 1 && nargs >= 2)
        cmopars_graded_errdie(a.c, CM_ERRLEVEL_SERIOUS, "pay : ... PRO_RATA has only one argument segment");
}

void pay_credit(Args &a)
{
    // The modifier changes the grammar: credits of a REIMBURSE PRO_RATA rule may be separated only
    // by ';', so a comma is refused as soon as it is read.
    const bool reimburse_pro_rata = a.p->prp_modifier == MOD_REIMBURSE_PRO_RATA;
    a.list(10, 10, true, [&](int comma) {
        if (comma && reimburse_pro_rata)
            fatal(a.c, "\",\" not allowed in REIMBURSE PRO_RATA CREDIT_ENHANCEMENT rule");
        return false;
    });
}

/* A HOLD #var marks the rule pay-as-hold; a `)` right after it ends the
** list. */
void pay_concurrent(Args &a, PAY_RULE *rulep)
{
    a.list(22, 22, true, [&](int) {
        // At the start of a segment there is no previous argument; the 0 used then equals none of
        // the HOLD codes.
        const int code = a.prev ? a.prev->prap_code : 0;
        if (a.cur->prap_code < PRAP_VAR_BASE || (code != AK_HOLD && code != AK_HOLDP && code != AK_HOLDM)) return false;
        rulep->pr_pay_as_hold = 1;
        return pars_peek_char(a.c, ')') != 0;
    });
}

/* The target keyword of DECREMENT and INCREMENT. */
int target_keyword(Args &a, const char *method, bool class_level)
{
    // Keeps the start of the word, because reading the keyword may move the cursor and the error
    // messages quote the text from here.
    char *p = cmopars_skip_space(a.c);
    int k = keyword_arg(a);
    // A block-level statement may leave the keyword out and then means BALANCE, which is written
    // into the argument as if it had been typed. A class-level one must name its target.
    if (k == PRAP_NONE && !class_level) {
        a.cur->prap_code = k = AK_BALANCE;
        return k;
    }
    if (k == AK_INTEREST || k == AK_BALANCE || k == AK_PRINCIPAL || (!class_level && k == AK_BOND_VALUE)) return k;
    std::string word(p, strcspn(p, " \t(,)"));
    fatal(a.c, cmopars_fmt("%s: invalid keyword - %s", method, word.c_str()));
    return k;
}

// Builds one segment in a fixed order: target keyword, target block or class, amount keyword,
// amount operands. A BOND_VALUE target has no item, so there the amount keyword is the second
// argument instead of the third.
void pay_decrement(Args &a, PAY_RULE *rulep, bool class_level)
{
    CMO *c = a.c;
    const char *method = pay_list[a.p->prp_kind];
    pars_exact_char(c, '(');
    a.segment();
    const int target = target_keyword(a, method, class_level);
    PAY_RULE_ARG *targetp = nullptr;
    if (target != AK_BOND_VALUE) {
        pars_maybe_char(c, ',');
        a.next();
        a.arg(class_level ? 9 : 6);
        targetp = a.cur;
        if (class_level) root_check(c, rulep, (CLASS *)targetp->prap_item, "PAY");
    }
    pars_maybe_char(c, ',');
    a.next();
    char *p = cmopars_skip_space(c);
    const int amount = keyword_arg(a);
    if (amount == PRAP_NONE) fatal(c, cmopars_fmt("%s: keyword (%s) expected", method, "BY,INTPMT,PRINCPMT"));
    // BY takes a single expression, while INTPMT and PRINCPMT take one or more names separated by
    // commas.
    if (amount == AK_BY) {
        a.next();
        a.arg(7);
    } else if (amount == AK_INTPMT || amount == AK_PRINCPMT) {
        int more = 1;
        while (more) {
            a.next();
            more = a.arg(6);
        }
    } else {
        std::string word(p, strcspn(p, " \t(,)"));
        fatal(c, cmopars_fmt("%s: invalid keyword - %s", method, word.c_str()));
    }
    pars_exact_char(c, ')');
    // What follows marks and checks blocks only. targetp is still null after BOND_VALUE, and a
    // class-level item is a CLASS, which must not be read as a BLOCK.
    if (class_level || !targetp) return;
    auto *bp = (BLOCK *)targetp->prap_item;
    if (bp) {
        bp->pb_incdec_target = 1;
        if (target == AK_INTEREST) {
            // The mode is only ever raised here, so a block already at a higher one keeps it.
            if (bp->pb_paiddown_mode < 2) bp->pb_paiddown_mode = 2;
            bp->pb_incdec_flags |= 16;
        }
    }
    if (cmopars_errlevel(c) <= 9 || target == AK_BALANCE || !bp) return;
    /* The tranche written may list blocks of another tranche (its source). */
    std::string name = arg_name(targetp);
    // The tranche is looked up by the part of the name before '#': "A#2" is searched as "A".
    if (name.find('#') != std::string::npos) name.resize(name.find('#'));
    TRANCHE *named = get_tranche_trp_choice(c, name.c_str());
    for (BLOCK_REF *ep = named ? named->t_block_list : nullptr; ep; ep = ep->trblk_next) {
        if (ep->trblk_blockno != bp->pb_blockno) continue;
        // The named tranche lists this block, but the block number may belong to another tranche.
        // Only then is the message given, since the change reaches that owner's cashflows too.
        TRANCHE *owner = trp_from_blockno(c, ep->trblk_blockno, 1, nullptr);
        if (owner && owner != named)
            cmopars_graded_errdie(c, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("\nChanging bond %s's cashflows this way may result in unintended "
                                              "effects on it's source bond - %s\n",
                                              arg_name(targetp), owner->t_name)
                                      .c_str());
    }
}

// Reads (tranche BY name OF deal) into three arguments; BY and OF are consumed as words and take
// no argument themselves. The last two names form the reference to the source deal.
void pay_sameas(Args &a)
{
    CMO *c = a.c;
    const char *method = pay_list[a.p->prp_kind];
    pars_exact_char(c, '(');
    a.segment();
    a.arg(5);
    auto *trp = (TRANCHE *)a.cur->prap_item;
    c->cmo_has_sameas = 1;
    if (trp) trp->t_sameas_target = 1;
    a.next();
    if (!word(c, "BY")) fatal(c, cmopars_fmt("%s: keyword (BY) expected", method));
    a.arg(4);
    PAY_RULE_ARG *srcp = a.cur;
    a.next();
    if (!word(c, "OF")) fatal(c, cmopars_fmt("%s: keyword (OF) expected", method));
    a.arg(4);
    pars_exact_char(c, ')');
    PAY_RULE_ARG *dealp = a.cur;
    DEALREF *refp = cm_addto_dealref(c, arg_name(dealp), arg_name(srcp), nullptr, DEALREF_KIND_PAYRULE, 0);
    dealp->prap_item = refp;
    // Needs a paid-down date that is set and not later than the deal's cdu date; a zero date means
    // not paid down.
    const bool paid_down = c->cmo_paiddown_date && c->cmo_paiddown_date <= c->cmo_pars_cdu_date;
    if (c->cmo_pars_topdeal_only == 1 || paid_down) {
        /* The reference stays, unused: the source deal is not loaded. */
        dealp->prap_item = nullptr;
        // Must come after cm_addto_dealref, which is given this name. Clearing it earlier would
        // register a reference without a deal name.
        memset(dealp->prap_name, 0, sizeof dealp->prap_name);
    }
}

void pay_recollat(Args &a)
{
    CMO *c = a.c;
    a.list(11, 11, false);
    c->cmo_collat_trade_kinds |= 3;
    // Only the first group of the list is looked up here, though the list may hold several.
    const int g = a.p->prp_segs[0]->prap_code;
    // A negative number, one above the deal's maximum or a missing vector all give null, so the
    // vector is indexed only within its range.
    GROUP *gp = g >= 0 && g <= c->cmo_max_groupno && c->cmo_vgroupp ? c->cmo_vgroupp[g] : nullptr;
    if (!gp) {
        if (cmopars_errlevel(c) >= 0) cm_group_errdieno(c, g);
        return;
    }
    // Clears the bit of value 2 and keeps the other options of the deal.
    if (gp->group_is_pseudo) c->cmo_pseudo_group_options &= (unsigned char)~2;
}

void pay_buy_collat(Args &a)
{
    CMO *c = a.c;
    c->cmo_collat_trade_kinds |= 3;
    pars_exact_char(c, '(');
    a.segment();
    int comma = a.arg(4);
    PAY_RULE_ARG *namep = a.cur;
    // REINV_END_DATE can follow the name only where no comma did. Its date is kept on the name
    // argument, with NONE stored as 99999999, and a comma is then required.
    if (!comma && word(c, "REINV_END_DATE")) {
        namep->prap_date = word(c, "NONE") ? 99999999 : pars_date_chk_errlevel(c, 0);
        pars_exact_char(c, ',');
        comma = 1;
    }
    int kind = 0;
    if (word(c, "TBA"))
        kind = 1;
    else if (word(c, "SYNTHETIC_TBA"))
        kind = 2;
    namep->prap_code = kind;
    if (kind) {
        // The deal's own end date must already have been read when this rule is parsed.
        if (!c->cmo_reinv_end_date) fatal(c, "REINV_END_DATE required for deals with TBA loans ");
        // An earlier comma stood before the TBA word, so it says nothing about an amount. After
        // "X, TBA" the flag drops to 0 and no amount is read; after "X, TBA, 5" it is 1 and the 5
        // is.
        comma = pars_maybe_char(c, ',');
    }
    if (comma) {
        a.next();
        a.arg(7);
    }
    pars_exact_char(c, ')');
}

void pay_sell_collat(Args &a)
{
    CMO *c = a.c;
    c->cmo_has_sell_collat = 1;
    pars_exact_char(c, '(');
    a.segment();
    int comma = a.arg(7);
    if (a.cur->prap_code != PRAP_EXPR) fatal(c, "pay: SELL_COLLAT requires target_expression as a first argument ");
    // The reader may have taken the comma already; if not, it is demanded here. The second
    // expression is thus mandatory, the third optional.
    if (!comma) pars_exact_char(c, ',');
    a.next();
    if (a.arg(7)) {
        a.next();
        a.arg(7);
    }
    pars_exact_char(c, ')');
}

// Chooses the grammar from class flag, pay-what and method. A case that returns has read its whole
// list; one that breaks leaves the cursor before the '(' for the general segment reader at the
// end. Returning without reading, or breaking after reading, would upset the statement that
// follows.
void pay_arguments(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *partp, Args &a)
{
    const bool cls = partp->prp_class != 0;
    const int m = partp->prp_kind;
    // Comes before the switch because block-level NEGAM has one grammar for all its methods.
    // Class-level NEGAM goes on by method.
    if (!cls && partp->prp_paywhat == PW_NEGAM) return pay_negam(a);
    switch (m) {
    case PM_ACCRUE:
        if (cls) return class_list(a, rulep, false);
        break;
    case PM_SEQUENTIAL:
        if (cls) return pay_class_sequential(a, rulep);
        break;
    case PM_PRO_RATA:
        if (cls) return class_list(a, rulep, true);
        if (cm_paywhat_use_block_prorata_pay(cmop, partp->prp_paywhat)) return pay_block_prorata(a, rulep);
        break;
    case PAY_CREDIT_ENHANCEMENT:
        if (cls) fatal(cmop, "pay : CLASS ... CREDIT_ENHANCEMENT ... is not allowed");
        return pay_credit(a);
    case PM_CONCURRENT:
        if (cls) return class_list(a, rulep, true);
        return pay_concurrent(a, rulep);
    case PAY_AS_INTEREST: {
        if (cls) fatal(cmop, "pay : CLASS AS_INTEREST ... is not allowed");
        a.list(8, 8, false);
        if (a.p->prp_segs[0]->prap_next)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, "pay: AS_INTEREST expect block name, not tranche name");
        return;
    }
    case PM_DECREMENT:
    case PM_INCREMENT: return pay_decrement(a, rulep, cls);
    case PM_SAMEAS: return pay_sameas(a);
    case PAY_CASH_ACCOUNT:
        if (!cls) tipped_check(cmop, rulep, "PAY");
        break;
    case PM_RECOLLAT: return pay_recollat(a);
    case PAY_BUY_COLLAT: return pay_buy_collat(a);
    case PM_EXPENSE:
        if (cls) fatal(cmop, "pay : CLASS EXPENSE ... is not allowed");
        return a.list(21, 21, true);
    case PM_HEDGE:
        // SHORTFALL stands behind HEDGE and replaces a modifier read before the method.
        if (word(cmop, "SHORTFALL")) partp->prp_modifier = MOD_SHORTFALL;
        return hedge_list(a, rulep, HLEG_DEAL_PAYS, "DEAL_PAYS", "pay:", 1);
    case PM_SELL_COLLAT: return pay_sell_collat(a);
    default: break;
    }
    cm_pars_rule_segments(cmop, rulep, partp, PR_STMT_PAY, 1);
}

/* ---- FROM ---- */

void from_subaccount(Args &a, PAY_RULE *rulep)
{
    // Handles three forms: ACCRUAL with an optional OF list, BOND_VALUE with an expression, or a
    // list of accounts that may end in one destination clause. The first two are refused once the
    // deal has a class tree, so the tree must be known by now.
    CMO *c = a.c;
    pars_exact_char(c, '(');
    a.segment();
    const bool tree = c->cmo_first_classp != nullptr;
    if (pars_peek_len(c, "ACCRUAL")) {
        if (tree) fatal(c, "Can't use \"from: SUBACCOUNT (ACCRUAL...\" in deal with class tree");
        a.arg(3);
        a.next();
        const int comma = a.arg(7);
        // OF may follow the expression with or without a comma, so both are tested before another
        // argument is made.
        if (comma || pars_peek_len(c, "OF")) {
            a.next();
            if (keyword_arg(a) != AK_OF) fatal(c, "from: SUBACCOUNT (ACCRUAL... : keyword (OF) expected");
            int more = 1;
            while (more) {
                a.next();
                more = a.arg(8);
            }
        }
    } else if (pars_peek_len(c, "BOND_VALUE")) {
        if (tree) fatal(c, "Can't use \"from: SUBACCOUNT (BOND_VALUE...\" in deal with class tree");
        a.arg(3);
        a.next();
        a.arg(7);
    } else {
        int more = a.arg(19);
        subaccount_var_check(c, a.cur, "from: SUBACCOUNT");
        while (more) {
            a.next();
            char *p = cmopars_skip_space(c);
            // A quoted name or HEDGE is refused before the keyword is read, so the error points at
            // the offending text.
            if (*p == '"' || pars_peek_len(c, "HEDGE"))
                cm_errdie_with_syntax_at_msg(c, p, "Expecting CLASS|CREDIT_ENHANCEMENT|NOWHERE|CASH_ACCOUNT");
            const int k = keyword_arg(a);
            // No keyword means a further account: the argument just made is used for it and the
            // loop goes on.
            if (k == PRAP_NONE) {
                more = a.arg(19);
                subaccount_var_check(c, a.cur, "from: SUBACCOUNT");
                continue;
            }
            pars_maybe_char(c, ',');
            a.next();
            /* The keyword flags the part, so that resolving its arguments
            ** takes the name after it as a class or a credit. */
            if (k == AK_CLASS) {
                a.p->prp_class = 1;
                a.arg(9);
            } else if (k == AK_CREDIT_ENHANCEMENT) {
                a.p->prp_credit_arg = 1;
                a.arg(10);
            } else if (k == AK_NOWHERE) {
                if (word(c, "NOLIMIT")) {
                    // NOLIMIT becomes an ordinary number argument of 1e20, in the place where an
                    // expression would otherwise stand.
                    a.cur->prap_code = PRAP_NUMBER;
                    a.cur->prap_number = 1e20;
                } else {
                    a.arg(7);
                }
            } else if (k == AK_CASH_ACCOUNT) {
                a.arg(7);
                a.next();
                if (keyword_arg(a) != AK_GROUP) fatal(c, "from: SUBACCOUNT ( CASH_ACCOUNT... : keyword (GROUP) expected");
                a.next();
                a.arg(11);
            } else {
                cm_errdie_with_syntax_at_msg(c, p, "Expecting CLASS|CREDIT_ENHANCEMENT|NOWHERE|CASH_ACCOUNT");
            }
            // A destination clause is always the last: after it only the closing parenthesis is
            // accepted.
            break;
        }
    }
    (void)rulep;
    pars_exact_char(c, ')');
}

// Works like pay_arguments: cases that return have read their own list, and the cash account case
// only runs its check before the general reader takes over.
void from_arguments(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *partp, Args &a)
{
    switch (partp->prp_kind) {
    case FR_ACCRUAL: {
        pars_exact_char(cmop, '(');
        a.segment();
        a.arg(7);
        a.next();
        if (keyword_arg(a) != AK_OF) fatal(cmop, "ACCRUAL: keyword (OF) expected");
        a.next();
        a.arg(8);
        pars_exact_char(cmop, ')');
        return;
    }
    case FR_SUBACCOUNT: return from_subaccount(a, rulep);
    case FR_BLOCK: {
        pars_exact_char(cmop, '(');
        a.segment();
        char *p = cmopars_skip_space(cmop);
        int k = PRAP_NONE;
        if (*p != '"') {
            const bool word = isalpha((unsigned char)*p) && !pars_peek_len(cmop, "#");
            k = word ? pars_ith_name_from_list2(cmop, argkey_list, 0, 0, 2, -1) : -1;
            // A word missing from the keyword table may still be a variable that starts the amount
            // expression, so it is an error only when it is no variable either.
            if (word && k < 0 && cm_pars_varname2(cmop, 0, 0, 0) < 0) {
                std::string w(p, strcspn(p, " \t(,)"));
                fatal(cmop, cmopars_fmt("Invalid keyword: \"%s\" in from:BLOCK rule", w.c_str()));
            }
            // Both lookups were only probes. The cursor goes back so that the argument reader sees
            // the keyword, or the expression, from its first character.
            cmopars_cursor(cmop) = p;
            if (k >= 0) {
                k += PRAP_ARGKEY_BASE;
                if (k != AK_INTEREST && k != AK_ACCRUAL && k != AK_BALANCE && k != AK_PRINCIPAL && k != AK_BOND_VALUE) {
                    std::string w(p, strcspn(p, " \t(,)"));
                    fatal(cmop, cmopars_fmt("Invalid keyword: \"%s\" in from:BLOCK rule", w.c_str()));
                }
                a.arg(3);
            }
        }
        // Covers a quoted name, a number and a variable alike: the first argument always holds a
        // keyword, BALANCE when none was written, and the amount comes second.
        if (k < 0) a.cur->prap_code = AK_BALANCE;
        a.next();
        int more = a.arg(7);
        while (more) {
            a.next();
            more = a.arg(8);
        }
        pars_exact_char(cmop, ')');
        return;
    }
    case FR_CLASS:
        a.list(14, 14, true);
        a.each([&](PAY_RULE_ARG *x) {
            // Arguments with a negative code or without an item name no class, so they are skipped
            // before the cast.
            if (x->prap_code >= 0 && x->prap_item) root_check(cmop, rulep, (CLASS *)x->prap_item, "FROM");
        });
        return;
    case FROM_CREDIT_ENHANCEMENT:
        pars_exact_char(cmop, '(');
        a.segment();
        a.arg(16);
        a.next();
        a.arg(20);
        pars_exact_char(cmop, ')');
        return;
    case FR_CASH_ACCOUNT: tipped_check(cmop, rulep, "FROM"); break;
    case FR_HEDGE: return hedge_list(a, rulep, HLEG_DEAL_RECEIVES, "DEAL_RECEIVES", "from:", PR_MAX_NSEGS);
    default: break;
    }
    cm_pars_rule_segments(cmop, rulep, partp, PR_STMT_FROM, 1);
}

} // namespace

int cm_applicable_rule(CMO *, const char *section, PAY_RULE *rulep)
{
    // A null rule is treated like a rule without a section. Two missing sections match, one
    // missing does not, and two present ones are compared by their text.
    const char *own = rulep ? rulep->pr_section : nullptr;
    if (own == section) return 1;
    return own && section && strcmp(own, section) == 0 ? 1 : 0;
}

int cm_paywhat_use_block_prorata_pay(CMO *, int paywhat)
{
    // Tests pay-what codes by range: 3 to 10, 15 to 18 and 24 to 27, ends included. Code 11 gives
    // 0, and pay_arguments then uses the general reader for a block PRO_RATA. Renumbering the
    // codes means changing these ranges.
    return (paywhat >= 3 && paywhat <= 10) || (paywhat >= 15 && paywhat <= 18) || (paywhat >= 24 && paywhat <= 27);
}

void pars_rule_pay(CMO *cmop, PAY_RULE *rulep, int)
{
    PAY_RULE_PART *partp = cm_new_rule_part(cmop, &rulep->pr_pay);
    // Must precede pay_hold_vars, which returns early when no hold list is written; -1 then stands
    // for no variable, as 0 is a variable number.
    partp->prp_var = -1;
    pay_hold_vars(cmop, partp);
    // Read before the pay-what, because pay_paywhat looks at the flag to mark deals whose rules
    // pay class interest.
    if (word(cmop, "CLASS")) partp->prp_class = 1;
    pay_paywhat(cmop, rulep, partp);
    pay_modifier(cmop, partp);
    pay_method(cmop, partp);
    Args a{cmop, partp};
    pay_arguments(cmop, rulep, partp, a);
}

void pars_rule_from(CMO *cmop, PAY_RULE *rulep)
{
    if (rulep->pr_calc) fatal(cmop, "CALCULATE must not precede a FROM");
    PAY_RULE_PART *partp = cm_new_rule_part(cmop, &rulep->pr_from);
    partp->prp_kind = (unsigned char)pars_ith_name_from_list2(cmop, from_list, 0, 1, keyword_mode(cmop), -1);
    // In a FROM statement CLASS is itself the kind, not a word before it as in PAY, so the flag is
    // derived from the kind.
    if (partp->prp_kind == FR_CLASS) partp->prp_class = 1;
    Args a{cmop, partp};
    from_arguments(cmop, rulep, partp, a);
}

void pars_rule_subject(CMO *cmop, PAY_RULE *rulep)
{
    // Both the word TO and the colon are optional; the answers are ignored on purpose of the
    // grammar, and a missing one consumes nothing.
    word(cmop, "TO");
    pars_maybe_char(cmop, ':');
    PAY_RULE_PART *partp = cm_new_rule_part(cmop, &rulep->pr_subject);
    if (word(cmop, "PRINCPMT")) partp->prp_modifier = MOD_PRINCPMT;
    if (word(cmop, "CURRENT"))
        partp->prp_modifier = MOD_CURRENT;
    else if (word(cmop, "ENFORCE"))
        partp->prp_modifier = MOD_ENFORCE;
    else if (word(cmop, "ASIS"))
        partp->prp_modifier = MOD_ASIS;
    partp->prp_kind = (unsigned char)pars_ith_name_from_list2(cmop, subject_list, 0, 1, keyword_mode(cmop), -1);
    Args a{cmop, partp};
    switch (partp->prp_kind) {
    case SJ_SUBACCOUNT:
        a.list(19, 19, false);
        // Runs over the finished list, while from_subaccount checks each account as it is read.
        a.each([&](PAY_RULE_ARG *x) { subaccount_var_check(cmop, x, "subject to: SUBACCOUNT"); });
        return;
    case SUBJECT_PAYRULE_OK: return a.list(15, 15, false);
    case SJ_PAYOUT_PCT: return a.list(7, 7, false);
    default: cm_pars_rule_segments(cmop, rulep, partp, PR_STMT_SUBJECT, 1); return;
    }
}
