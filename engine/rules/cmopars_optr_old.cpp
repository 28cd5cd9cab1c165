/*
** The old single-line form of the OPTIONAL REDEMPTION record: a balance
** fraction (of the deal, or with COLLAT of the collateral), a date, and a
** condition formula, joined by OR or AND. An AND join turns the three into
** one generated condition; the redemption's price is the collateral's
** current balance, with the accrued interest of the redemption month when
** INCLUDE_REDEEM_MONTH_ACCRUED is given.
*/
#include <cstring>
#include <string>

#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoutil.h"
#include "formula/parseval.h"

namespace {

const char kPricePDefault[] = "(IF COLL(\"PURE_IO\") THEN 0 ELSE COLL(\"CURBAL\"));";
const char kPriceIAccrued[] = "(COLL(\"CURBAL\") * COLL_NETRATE / 36000 * (MOD(CURDATE,100)-1));";
constexpr int64_t FIRST_DATE_VALUE = 19800101, NEVER_DATE = 99999999;

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* OR (the default) or AND at the cursor. */
const char *read_join(CMO *cmop)
{
    if (pars_maybe_word(cmop, "AND")) return "AND";
    pars_maybe_word(cmop, "OR");
    return "OR";
}

/* The written text of the rest of the record, its closing ";" and blanks
** removed: the formula's source as the generated condition embeds it. */
std::string rest_source(CMO *cmop)
{
    char *p = cmopars_skip_space(cmop);
    const char *from = cmopars_asread_at(cmop, p);
    std::string s(from ? from : p, strlen(p));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!s.empty() && s.back() == ';') s.pop_back();
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

EXPR read_rest_expr(CMO *cmop)
{
    EXPR e = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1);
    cm_pars_end_expr(cmop);
    return e;
}

} // namespace

/* The generated condition of the AND form; the formula's source text is
** embedded whole, whatever its length. */
std::string cm_old_optredeem_when_text(bool collat, double frac, const char *join1, int64_t date, const char *join2,
                                       const std::string &source)
{
    const char *ratio = collat ? "COLL(\"CURBAL\") / ORIG_DBAL" : "DBAL / ORIG_DBAL";
    const std::string head = cmopars_fmt("((((%s <= %.6f) %s (CURDATE >= %ld))) %s (", ratio, frac, join1,
                                         (long)(date ? date : NEVER_DATE), join2);
    return head + (source.empty() ? std::string("0") : source) + "));";
}

void cm_pars_old_optredeem(CMO *cmop, OPTREDEEM *optrp)
{
    const bool collat = pars_maybe_word(cmop, "COLLAT");
    const bool accrued = pars_maybe_word(cmop, "INCLUDE_REDEEM_MONTH_ACCRUED");
    double frac = 0.0;
    int64_t date = 0;
    const char *join1 = "OR";
    const char *join2 = "OR";
    ExprGuard cond;
    std::string source;
    cmopars_skip_space(cmop);
    if (pars_peek_char(cmop, '(')) {
        /* A condition alone; the rest of the record is not read. */
        source = rest_source(cmop);
        cond.e = read_rest_expr(cmop);
        cmopars_cursor(cmop) += strlen(cmopars_cursor(cmop));
    } else {
        pars_remove_pct_sign(cmop);
        const double n = pars_dbl(cmop);
        if (n >= (double)FIRST_DATE_VALUE) {
            /* A number past any calendar date cannot be taken as one. */
            if (!(n <= 99991231.0)) fatal(cmop, cmopars_fmt("Optional redemption date %.0f is not a date", n));
            date = (int64_t)n;
        } else {
            frac = n * 0.01;
            if (pars_data_remains(cmop)) {
                join1 = read_join(cmop);
                if (pars_peek_char(cmop, '0'))
                    date = pars_longint(cmop);
                else
                    date = pars_date_chk_errlevel(cmop, 0);
            }
        }
        if (pars_data_remains(cmop)) {
            join2 = read_join(cmop);
            source = rest_source(cmop);
            cond.e = read_rest_expr(cmop);
        }
    }
    if (frac > 0.99) {
        fatal(cmop, "Optional redemption pct should be < 100%");
        return;
    }
    if (strcmp(join1, "AND") == 0 || strcmp(join2, "AND") == 0) {
        const std::string text = cm_old_optredeem_when_text(collat, frac, join1, date, join2, source);
        EXPR when = cm_pars_expr_str(cmop, text.c_str());
        if (optrp->optr_when_expr) free_expr_unlink(optrp->optr_when_expr);
        optrp->optr_when_expr = when;
    } else {
        (collat ? optrp->optr_coll_frac : optrp->optr_deal_frac) = frac;
        optrp->optr_date = date;
        if (cond.e) {
            if (optrp->optr_when_expr) free_expr_unlink(optrp->optr_when_expr);
            optrp->optr_when_expr = cond.release();
        }
    }
    ExprGuard price;
    price.e = cm_pars_expr_str(cmop, kPricePDefault);
    if (price.e) {
        parseval_qword2num(price.e, "OPTRPRICEPDEFAULT", 2);
        expr_set_origexpr(price.e, price.e);
    }
    if (optrp->optr_price_p) free_expr_unlink(optrp->optr_price_p);
    optrp->optr_price_p = price.release();
    if (accrued) {
        EXPR pi = cm_pars_expr_str(cmop, kPriceIAccrued);
        if (optrp->optr_price_i) free_expr_unlink(optrp->optr_price_i);
        optrp->optr_price_i = pi;
        optrp->optr_distr_i = 1;
    }
}
