/*
** Whole-business assets: the W line with its income items (formulas or
** leases), expenses and current and liquidation values.
*/
#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmorecords.h"

namespace {

constexpr unsigned char kCategoryRevenue = 14;
const char *const pi_wb_addl_list[] = {"CURVAL", "INCOME", "EXPENSE", "LIQVAL", nullptr};
const char *const piwb_income_type_namelist[] = {"NONE", "FORMULA", "LEASE", nullptr};
const char *const piwb_lease_keywords[] = {"ORIGTERM", "OFFTERM", "REMTERM", "CURPMT", "PMTCALC_PERIOD", "PMTCALC",
                                           nullptr};

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

int word(CMO *cmop, const char *const *list) { return pars_ith_name_from_list2(cmop, list, 0, 0, 2, -1); }

/* Whether the text at s, after blanks, begins with an item word of the W
** line (CURVAL, INCOME, EXPENSE, LIQVAL) standing as a whole word. */
bool item_word_follows(const char *s)
{
    while (*s == ' ' || *s == '\t') s++;
    for (const char *const *w = pi_wb_addl_list; *w; w++) {
        const size_t n = strlen(*w);
        const char c = s[n];
        if (strncmp(s, *w, n) == 0 && !(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                         (c >= '0' && c <= '9')))
            return true;
    }
    return false;
}

/* Offset of the blank before the line's next item when it follows the
** formula that begins at s[0]: an item word standing outside the
** formula's parentheses and quotes, after a blank, where the formula could
** end (not after an operator, where the word would be a function the
** formula calls: "(A) + EXPENSE(...)"). -1 when no item follows: the
** formula reader then reads to the end as before ("(A + B) / 2"). */
long blank_after_group(const char *s)
{
    int depth = 0;
    bool quoted = false;
    char last = '\0'; /* the last character outside blanks */
    for (long i = 0; s[i]; i++) {
        const char c = s[i];
        if (c == '"') quoted = !quoted;
        if (quoted) {
            last = c;
            continue;
        }
        if ((c == ' ' || c == '\t') && depth == 0 && last != '\0' && !strchr("+-*/^,<>=!&|(", last) &&
            item_word_follows(s + i))
            return i;
        if (c == '(') depth++;
        if (c == ')') depth--;
        if (c != ' ' && c != '\t') last = c;
    }
    return -1;
}

/* A formula in parentheses into slot; its text into textp when given.
** The next item of the line may begin with a word that formulas know as a
** function (EXPENSE): when an item follows the formula, the formula reader
** is shown an end mark (";") in the blank before it, and the blank comes
** back once the formula is read. */
void formula(CMO *cmop, EXPR &slot, char **textp = nullptr)
{
    if (slot) free_expr_unlink(slot);
    slot = nullptr;
    char *start = cmopars_skip_space(cmop);
    if (*start != '(') cm_pool_fatal(cmop, "formula must be in (...); format");
    const long blank = blank_after_group(start);
    const char saved = blank >= 0 ? start[blank] : '\0';
    if (blank >= 0) start[blank] = ';';
    /* A refused formula leaves the record as written, end mark included. */
    cm_run_trapped(
        cmop, [&] { slot = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1); },
        [&] {
            if (blank >= 0 && start[blank] == ';') start[blank] = saved;
        });
    if (blank >= 0) {
        char *at = cmopars_cursor(cmop);
        while (*at == ' ' || *at == '\t') at++;
        if (*at == ';') *at = saved;
    }
    if (textp) {
        if (*textp) norvasys_free(*textp, 0, sys_of(cmop), nullptr);
        const std::string text(start, (size_t)(cmopars_cursor(cmop) - start));
        *textp = norvasys_cpymalloc(text.c_str(), sys_of(cmop), nullptr);
    }
    cm_pars_end_expr(cmop);
}

void twice_check(CMO *cmop, POOL_INFO *pip, EXPR e, const char *what)
{
    if (e)
        cm_pool_check(cmop, CM_ERRLEVEL_MODERATE,
                      cmopars_fmt("For deal %.200s asset %s: %s expr defined twice", cm_pool_dealname(cmop),
                                  cm_pip_name(pip), what));
}

char *maybe_name(CMO *cmop)
{
    if (!pars_peek_char(cmop, '"')) return nullptr;
    return pars_string2(cmop, '"');
}

void lease_terms(CMO *cmop, PI_WB_LEASE *l)
{
    pars_exact_char(cmop, '(');
    while (!pars_maybe_char(cmop, ')')) {
        if (!pars_data_remains(cmop)) pars_exact_char(cmop, ')');
        switch (pars_ith_name_from_list2(cmop, piwb_lease_keywords, 0, 1, 2, -1)) {
        case 0:
            l->lease_origterm = (int32_t)pars_longint(cmop);
            if (l->lease_origterm < 0) cm_pool_fatal(cmop, "lease origterm can't be neagtive");
            break;
        case 1:
            l->lease_offterm = (int32_t)pars_longint(cmop);
            if (l->lease_offterm < 0) cm_pool_fatal(cmop, "lease offterm can't be neagtive");
            break;
        case 2: l->lease_remterm = (int32_t)pars_longint(cmop); break;
        case 3:
            l->lease_curpmt = pars_dbl(cmop);
            if (l->lease_curpmt < 0.0) cm_pool_fatal(cmop, "lease curpmt can't be neagtive");
            break;
        case 4:
            l->lease_pmtcalc_period = (int32_t)pars_longint(cmop);
            if (l->lease_pmtcalc_period < 0) cm_pool_fatal(cmop, "lease pmtcalc_period can't be neagtive");
            break;
        default: formula(cmop, l->lease_pmt_expr, &l->lease_pmt_text); break;
        }
    }
    if (l->lease_remterm < -l->lease_offterm) l->lease_remterm = -l->lease_offterm;
}

void income(CMO *cmop, POOL_INFO *pip, PI_WB *wb)
{
    auto *in = cmopars_zalloc<PI_WB_INCOME>(cmop);
    cmopars_append(&wb->wb_incomes, in, &PI_WB_INCOME::inc_next);
    in->inc_name = maybe_name(cmop);
    int kind = word(cmop, piwb_income_type_namelist);
    if (kind < 0) kind = 1;
    in->inc_kind = kind;
    if (kind == 1) {
        if (pars_maybe_word(cmop, "AS_PRINC")) in->inc_as_princ = 1;
        formula(cmop, in->inc_expr);
    } else if (kind == 2) {
        const PI_WB_LEASE *prev = nullptr;
        do {
            auto *l = cmopars_zalloc<PI_WB_LEASE>(cmop);
            cmopars_append(&in->inc_leases, l, &PI_WB_LEASE::lease_next);
            if (prev) {
                l->lease_origterm = prev->lease_origterm > 0 ? prev->lease_origterm : PI_NOT_SET_INT;
                l->lease_offterm = prev->lease_offterm;
            }
            lease_terms(cmop, l);
            /* A lease without a payment formula takes the one before it. */
            if (!l->lease_pmt_expr && prev && prev->lease_pmt_text) {
                l->lease_pmt_text = norvasys_cpymalloc(prev->lease_pmt_text, sys_of(cmop), nullptr);
                l->lease_pmt_expr = cm_pars_expr_str(cmop, l->lease_pmt_text);
            }
            prev = l;
        } while (pars_maybe_word(cmop, "NEXT_LEASE"));
        cm_QA_lease_list(cmop, pip, in->inc_leases);
    }
}

} // namespace

void cm_free_pi_wb(CMO *cmop, void **wbpp)
{
    auto *wb = (PI_WB *)*wbpp;
    if (!wb) return;
    *wbpp = nullptr;
    NORVASYS *sysp = sys_of(cmop);
    auto text = [&](char *p) {
        if (p) norvasys_free(p, 0, sysp, nullptr);
    };
    auto expr = [](EXPR e) {
        if (e) free_expr_unlink(e);
    };
    while (PI_WB_INCOME *in = wb->wb_incomes) {
        wb->wb_incomes = in->inc_next;
        while (PI_WB_LEASE *l = in->inc_leases) {
            in->inc_leases = l->lease_next;
            /* An added entry's records are all the host's. */
            if (!l->lease_added) {
                if (l->lease_handed_outp) norvasys_free(l->lease_handed_outp, sizeof *l, sysp, nullptr);
                expr(l->lease_pmt_expr);
                text(l->lease_pmt_text);
            }
            norvasys_free(l, sizeof *l, sysp, nullptr);
        }
        if (in->inc_handed_outp) norvasys_free(in->inc_handed_outp, sizeof *in, sysp, nullptr);
        text(in->inc_name);
        expr(in->inc_expr);
        norvasys_free(in, sizeof *in, sysp, nullptr);
    }
    while (PI_WB_EXPENSE *ex = wb->wb_expenses) {
        wb->wb_expenses = ex->exp_next;
        text(ex->exp_name);
        expr(ex->exp_expr);
        norvasys_free(ex, sizeof *ex, sysp, nullptr);
    }
    expr(wb->wb_curval);
    expr(wb->wb_liqval);
    norvasys_free(wb, sizeof *wb, sysp, nullptr);
}

void cm_pars_whole_business_line(CMO *cmop, POOL_INFO **pipp, int list_mode, int is_cdi, POOL_INFO *prior,
                                 POOL_INFO **tailpp, PI_PHASE **phasepp, int *xprefund, int level)
{
    POOL_INFO *pip = *pipp;
    pip->pi_agency = 90;
    pip->pi_category = kCategoryRevenue;
    pip->pi_cftype = 49;
    std::strcpy(pip->pi_type, "00");
    pip->pi_coupon = pip->pi_servfee = pip->pi_bv_servfee = 0.0;
    pip->pi_coupon_type = 1;
    pip->pi_amort_type = AMORT_NONE;
    cm_pars_factor(cmop, pip, prior, level);
    cm_pars_origbal(cmop, pip, nullptr, level);
    cm_pars_remterm(cmop, pip, nullptr, nullptr, level);
    if (pars_maybe_char(cmop, ':')) {
        const int32_t before = pip->pi_wala;
        const int32_t age = (int32_t)pars_longint(cmop);
        if (before != PI_NOT_SET_INT && before != age)
            cm_pool_check(cmop, level, "WALA/AGE set too late or twice. If referred in the preceding formula, use INIT there");
        pip->pi_wala = age;
    }
    pip->pi_wala_raw = pip->pi_wala;
    cm_pars_origterm(cmop, pip, nullptr, level);
    CMO_PISERV_INFO *sp = cm_pool_servp(cmop, pip);
    sp->cmpiserv_flags |= PISERV_STANDS_APART;
    if (!sp->cmpiserv_wbp) sp->cmpiserv_wbp = cmopars_zalloc<PI_WB>(cmop);
    while (pars_data_remains(cmop)) {
        cm_pars_pool_keywords(cmop, pipp, list_mode, is_cdi, prior, 'W', allowed_wb_collat_keywords_list, tailpp,
                              phasepp, xprefund, 0);
        if (*pipp != pip) {
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("For deal %.200s asset %s: pip unexpectedly changed in CM_PARS_WHOLE_BUSINESS_ASSET()",
                                      cm_pool_dealname(cmop), cm_pip_name(pip)));
            *pipp = pip;
        }
        auto *wb = (PI_WB *)pip->pi_servp->cmpiserv_wbp;
        const int kw = word(cmop, pi_wb_addl_list);
        if (kw < 0) break;
        switch (kw) {
        case 0:
            twice_check(cmop, pip, wb->wb_curval, "CURVAL");
            formula(cmop, wb->wb_curval);
            break;
        case 1: income(cmop, pip, wb); break;
        case 2: {
            auto *ex = cmopars_zalloc<PI_WB_EXPENSE>(cmop);
            cmopars_append(&wb->wb_expenses, ex, &PI_WB_EXPENSE::exp_next);
            ex->exp_name = maybe_name(cmop);
            if (pars_maybe_word(cmop, "PAY_BY_DEAL")) ex->exp_flags |= 0x1;
            formula(cmop, ex->exp_expr);
            break;
        }
        default:
            twice_check(cmop, pip, wb->wb_liqval, "LIQVAL");
            if (pars_maybe_word(cmop, "FRAC")) wb->wb_liq_frac = 0;
            formula(cmop, wb->wb_liqval);
            break;
        }
    }
    cm_pars_pool_keywords(cmop, pipp, list_mode, is_cdi, prior, 'W', allowed_wb_collat_keywords_list, tailpp, phasepp,
                          xprefund, 1);
}
