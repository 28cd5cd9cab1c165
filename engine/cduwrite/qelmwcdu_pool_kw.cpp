/*
** The keyword stretches of a pool line after its rates and terms: the
** pool's attributes, its payment and accrual keywords, the student-loan,
** ARM, reverse-mortgage and asset-record groups, the amortisation, draw and
** loan-status keywords, and call protection with the schedules after the
** line. A pool that carries nothing of a stretch gets what the reader takes
** for "nothing declared" (mostly no text at all); the forms of a stretch
** that are not written yet raise "<function>: <what>: not yet supported".
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmopars.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmoxrs_check.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/reftab/cmoidx.h"
#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/cmoerr.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"

namespace {

enum {
    AGENCY_CPS = 92,
    CATEGORY_REVENUE = 14,
    CDUQA_NOTIONAL = 3,
    CDUQA_EECOL = 6,
    GTPM_GRADUATED = 1,
    GTPM_TIERED = 2
};
enum { SYMBOL_CLASS_SURVIVAL = 6 };
constexpr double LOAN_ACTFACTOR_NOT_SET = 8888888.0;
constexpr double NO_CFMAX_MARK = -1e-10;

CMO *deal(const WCDU_POOL_LINE *pl) { return pl->pl_qelmp->qelm_cmop; }

void put(WCDU_POOL_LINE *pl, const std::string &text)
{
    CMO *cmop = deal(pl);
    if (pl->pl_fp) norvasys_fm_printf(pl->pl_fp, nullptr, text.c_str(), cmop ? &cmop->cmo_sys : nullptr, nullptr);
    if (pl->pl_textp) pl->pl_textp->append(text);
}

/* A number printed with fmt, trailing zeros (and a trailing point) gone. */
std::string trimmed(const char *fmt, double v)
{
    std::string s = str_printf(fmt, v);
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    trim_float_decimals(buf.data(), 0);
    return std::string(buf.data());
}

int ask_int(WCDU_POOL_LINE *pl, const char *label, bool with_pool = true)
{
    int v = 0;
    if (pl->pl_hook) pl->pl_hook(label, &v, with_pool ? pl->pl_pip : nullptr);
    return v;
}

double ask_double(WCDU_POOL_LINE *pl, const char *label, double initial)
{
    double v = initial;
    if (pl->pl_hook) pl->pl_hook(label, &v, pl->pl_pip);
    return v;
}

void ask_stream(WCDU_POOL_LINE *pl, const char *label)
{
    if (pl->pl_hook) pl->pl_hook(label, pl->pl_fp, pl->pl_pip);
}

/* A deal category or agency whose lines carry the gross rate. */
bool full_form_line(const QELM *qelmp, const POOL_INFO *pip)
{
    const int c = qelmp->qelm_deal_category;
    return c == 2 || c == 8 || c == 9 || c == 10 || pip->pi_agency > 9;
}

bool cdo_deal(const CMO *cmop)
{
    return (cmop->cmo_deal_type == 19 || cmop->cmo_deal_type == 20) && cmop->cmo_cdo_flag == 2;
}

double survival_scale(const CMO_PISERV_INFO *sp)
{
    return sp && sp->cmpiserv_init_surv_scale > 0.0 && sp->cmpiserv_init_surv_scale != 1.0 ? sp->cmpiserv_init_surv_scale
                                                                                           : 0.0;
}

std::string expr_text(CMO *cmop, EXPR exprp)
{
    char buf[4096];
    buf[0] = '\0';
    cm_write_expr(cmop, exprp, buf, (int)sizeof buf);
    return buf;
}

/* A formula of the pool scaled by its survival scale: plain without a
** scale, times the scale, or through the macro where the formula reads
** symbols that the scale already applies to. */
std::string scaled_formula(WCDU_POOL_LINE *pl, EXPR exprp)
{
    CMO *cmop = deal(pl);
    const double scale = survival_scale(pl->pl_pip->pi_servp);
    const std::string text = expr_text(cmop, exprp);
    if (scale <= 0.0) return "(" + text + ");";
    if (!(pl->pl_form_flags & 1) && cm_symbl_check_in_expr(cmop, SYMBOL_CLASS_SURVIVAL, exprp))
        return str_printf("((%s) {#INIT_SURV_SCALE}{%.12g});", text.c_str(), scale);
    return str_printf("((%s) * %.12g);", text.c_str(), scale);
}

/* CURPMT, ADDL_PMT and ADDL_BALRED given as formulas, scaled as the
** amortisation formula is. */
void write_payment_formula(WCDU_POOL_LINE *pl, const char *keyword, EXPR exprp)
{
    put(pl, str_printf(" %s ", keyword) + scaled_formula(pl, exprp));
}

} // namespace

/* ---- Attributes, loan data and reference assets ---- */

namespace {

enum { REF_KIND_REFERENCE_ONLY = 1, REF_KIND_SHORT = 2 };
enum { AGENCY_REF_SHARE_LOW = 91, AGENCY_REF_SHARE_HIGH = 92, CATEGORY_PREFIXED = 2 };

/* The loan-data list, and what some of its items say of the pool: a
** defaulted status locks the loan out, a short or reference-only position,
** the asset a swap references (which must come earlier in the list) with
** its share, and the business centre. */
void write_loan_data(WCDU_POOL_LINE *pl, const LOANATTR *la)
{
    QELM *qelmp = pl->pl_qelmp;
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    bool lockout = false, is_short = false, ref_only = false;
    double ref_pct = -1.0;
    const char *ref_name = nullptr, *bdcenter = nullptr;
    put(pl, " COMMERCIAL_OP");
    for (const LOANDATA *ldp = la->loanattr_loandata; ldp; ldp = ldp->ld_next) {
        qelm_write_1commercialop(qelmp, pl->pl_fp, pl->pl_textp, ldp, pl->pl_hook);
        const char *name = ldp->ld_name[0] == '@' ? qelm_get_name(qelmp, ldp->ld_name) : ldp->ld_name;
        if (!name) continue;
        const char *text = ldp->ld_text;
        if (strcmp(name, "DEF_STAT") == 0 && text && strcmp(text, "F") == 0 && ldp->ld_flags != 1) lockout = true;
        else if (strcmp(name, "SHORT") == 0 && text && strcmp(text, "Y") == 0) is_short = true;
        else if (strcmp(name, "REFERENCE_ONLY") == 0 && text && strcmp(text, "Y") == 0) ref_only = true;
        else if (strcmp(name, "REFPCT") == 0 && ldp->ld_value > 0.0) ref_pct = ldp->ld_value;
        else if (strcmp(name, "REF_ASSET_NAME") == 0 && text) ref_name = text;
        else if (strcmp(name, "BDCENTER") == 0 && text) bdcenter = text;
    }
    put(pl, " ;");
    if (lockout) put(pl, " PREPAY_LOCKOUT_WHEN 1; DEFAULT_LOCKOUT_WHEN 1; ");
    if (is_short) {
        put(pl, " SHORT");
        cm_pip_servp(cmop, pip)->cmpiserv_ref_kind = REF_KIND_SHORT;
    }
    if (ref_only) {
        put(pl, " FOR_REF_ONLY");
        cm_pip_servp(cmop, pip)->cmpiserv_ref_kind = REF_KIND_REFERENCE_ONLY;
    }
    if (ref_name) {
        POOL_INFO *found = nullptr;
        for (POOL_INFO *q = cmop->cmo_mpip; q && q != pip && !found; q = q->pi_nextp)
            if (strcmp(cm_pip_name(q), ref_name) == 0) found = q;
        cm_pip_servp(cmop, pip)->cmpiserv_ref_pip = found;
        if (found && ref_pct < 0.0 && (pip->pi_agency == AGENCY_REF_SHARE_LOW || pip->pi_agency == AGENCY_REF_SHARE_HIGH) &&
            found->pi_factors[0] != 1e-20 && found->pi_factors[0] * found->pi_origbal > 0.0)
            ref_pct = 100.0 * (pip->pi_origbal * pip->pi_factors[0]) / (found->pi_factors[0] * found->pi_origbal);
        if (!found) put(pl, str_printf(" REF_PNUM %s", "UNKNOWN"));
    }
    if (ref_pct >= 0.0) cm_pip_servp(cmop, pip)->cmpiserv_ref_pct = ref_pct;
    if (bdcenter && pl->pl_letter != 'C') put(pl, str_printf(" BUSINESS_CENTER %s", bdcenter));
}

/* The asset a swap or reference asset refers to, by its identifier or its
** pool number, with the share of it. */
void write_reference(WCDU_POOL_LINE *pl)
{
    POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (!sp) return;
    if (sp->cmpiserv_ref_id) put(pl, str_printf(" REF_ID %s", sp->cmpiserv_ref_id));
    const auto *refp = static_cast<const POOL_INFO *>(sp->cmpiserv_ref_pip);
    if (!refp || refp == pip) return;
    const std::string ref_text = refp->pi_category == CATEGORY_PREFIXED ? str_printf("%s-%s", refp->pi_pnum, refp->pi_type)
                                                                        : std::string(refp->pi_pnum);
    if (refp->pi_servp && refp->pi_servp->cmpiserv_ref_id) put(pl, str_printf(" REF_ASSET %s", refp->pi_servp->cmpiserv_ref_id));
    else put(pl, str_printf(" REF_PNUM %s", ref_text.c_str()));
    if (sp->cmpiserv_ref_pct >= 0.0 && sp->cmpiserv_ref_pct != 100.0) put(pl, str_printf(" REF_PCT %.8f", sp->cmpiserv_ref_pct));
}

} // namespace

void wcdu_pool_attributes(WCDU_POOL_LINE *pl)
{
    static const char *const fn = "wcdu_pool_attributes";
    QELM *qelmp = pl->pl_qelmp;
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    /* An address given after the state (the reader's only way to it
    ** without ADDRESS or CITY) goes back there, before the state code. */
    const LOANATTR *la = pip->pi_loanattrp;
    const char *state_address =
        la && pl->pl_letter != 'C' && la->loanattr_address && !la->loanattr_street && !la->loanattr_city
            ? la->loanattr_address
            : nullptr;
    if (state_address && strlen(pip->pi_state) != 2)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  str_printf("%s: address of loan %s without a state", fn, pip->pi_pnum).c_str(), "", "");
    if (strlen(pip->pi_state) == 2) {
        std::string s = state_address ? str_printf(" STATE \"%s\" %s", state_address, pip->pi_state)
                                      : str_printf(" STATE %s", pip->pi_state);
        if (strlen(pip->pi_zip) == 5) s += str_printf(" %s", pip->pi_zip);
        put(pl, s);
    }
    if ((pip->pi_pct_princ < 99.9999999 || std::fabs(pip->pi_pct_int - 100.0) > 1e-7) && pip->pi_agency != AGENCY_CPS)
        put(pl, trimmed(" PCT %15.12f", pip->pi_pct_princ) + trimmed(" %15.12f", pip->pi_pct_int));
    if (pip->pi_groupno != 0) put(pl, " " + wcdu_group_entity_name(cmop, pip->pi_groupno));
    int cfmax = 0;
    if (pl->pl_hook) pl->pl_hook("NO_CFMAX:", &cfmax, nullptr);
    if (pl->pl_letter == 'C' && pip->pi_gtpm_init_coup == NO_CFMAX_MARK && cfmax == 0) put(pl, " CFMAX 0.");
    if (qelmp->qelm_collat_write_offset == 0 && !cmop->cmo_closing_sched_case_12 &&
        (pip->pi_agency == 0 || pip->pi_agency == 7) && pip->pi_actfactor > 0.0)
        put(pl, trimmed(" ACTFACTOR %.12f", pip->pi_actfactor));
    if (la && pl->pl_letter != 'C') {
        if (la->loanattr_actfactor != LOAN_ACTFACTOR_NOT_SET) put(pl, str_printf(" %s %12.9f", "ACTFACTOR", la->loanattr_actfactor));
        /* The codes in the reader's word order; SERV is not written. */
        for (int i = 0; loanattr_list[i]; i++)
            if (la->loanattr_codes[i][0] && strcmp(loanattr_list[i], "SERV") != 0)
                put(pl, str_printf(" %s %s", loanattr_list[i], la->loanattr_codes[i]));
        /* With a street or city the address is theirs, joined again when
        ** the pool is read; one given alone went with the state above. */
        if (la->loanattr_city) put(pl, str_printf(" CITY \"%s\"", la->loanattr_city));
        if (la->loanattr_street) put(pl, str_printf(" ADDRESS \"%s\"", la->loanattr_street));
        if (la->loanattr_userstr) put(pl, str_printf(" USERSTR \"%s\"", la->loanattr_userstr));
    }
    if (la && la->loanattr_loandata) write_loan_data(pl, la);
    write_reference(pl);
}

/* ---- Payment, accrual, servicing and forbearance ---- */

namespace {

enum { FORBEAR_TOTAL = 0, FORBEAR_AS_LOSS = 1, FORBEAR_AS_NONPBAL = 2 };
const char *const forbearance_method_names[] = {"TOTAL", "AS_LOSS", "AS_NONPBAL"};

const char *forbearance_method_name(CMO *cmop, int m)
{
    if (m < 0 || m > FORBEAR_AS_NONPBAL)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, str_printf("wcdu_pool_payment_keywords: forbearance method %d", m).c_str(),
                  "", "");
    return forbearance_method_names[m];
}

/* The forbearance amounts: as loss, as non-paying balance (both: readers
** before 3.4C take only the balance), or one plain amount with the
** treatment guarded for readers that know it; then an additional method. */
void write_forbearance(WCDU_POOL_LINE *pl)
{
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const double as_loss = ask_double(pl, "FORBEARANCE_AS_LOSS:", sp && sp->cmpiserv_forbear_as_loss >= 0.01 ? sp->cmpiserv_forbear_as_loss : 0.0);
    const double as_bal =
        ask_double(pl, "FORBEARANCE_AS_BALANCE:", sp && sp->cmpiserv_forbear_as_nonpbal >= 0.01 ? sp->cmpiserv_forbear_as_nonpbal : 0.0);
    const int addl = ask_int(pl, "ADDL_FORBEARANCE_TREATMENT:");
    bool amount_written = false;
    if (as_loss > 0.0 && !(as_bal > 0.0)) {
        put(pl, trimmed(" FORBEARANCE_AMOUNT %.2f", as_loss) + " AS_LOSS");
        amount_written = true;
    } else if (as_loss > 0.0) {
        put(pl, trimmed(" {#VERCOMP}{3.4C}{FORBEARANCE_AMOUNT %.2f", as_loss) + trimmed(" AS_LOSS %.2f", as_bal) +
                    str_printf(" AS_NONPBAL}{FORBEARANCE_AMOUNT %.2f AS_NONPBAL}", as_bal));
        amount_written = true;
    } else if (as_bal > 0.0) {
        put(pl, trimmed(" FORBEARANCE_AMOUNT %.2f", as_bal) + " AS_NONPBAL");
        amount_written = true;
    } else {
        const double plain = ask_double(pl, "FORBEARANCE_AMT:", sp && sp->cmpiserv_forbear_total >= 0.01 ? sp->cmpiserv_forbear_total : -1.0);
        int treatment = sp ? sp->cmpiserv_forbear_method : 0;
        if (pl->pl_hook) pl->pl_hook("FORBEARANCE_TREATMENT:", &treatment, pip);
        const int deal_default = cmop->cmo_forbearance_treatment;
        if (plain > 0.0) {
            const bool guarded = (deal_default == FORBEAR_AS_LOSS && treatment == FORBEAR_AS_NONPBAL) ||
                                 ((deal_default == FORBEAR_TOTAL || deal_default == FORBEAR_AS_NONPBAL) && treatment == FORBEAR_AS_LOSS);
            if (guarded)
                put(pl, trimmed(" {#VERCOMP}{3.3H}{FORBEARANCE_AMOUNT %.2f", plain) +
                            str_printf(" %s}{}", forbearance_method_name(cmop, treatment)));
            else if (treatment)
                put(pl, trimmed(" FORBEARANCE_AMOUNT %.2f", plain) +
                            str_printf(" {#VERCOMP}{3.3H}{%s}{}", forbearance_method_name(cmop, treatment)));
            else
                put(pl, trimmed(" FORBEARANCE_AMOUNT %.2f", plain));
            amount_written = true;
        } else if (treatment && !addl) {
            put(pl, str_printf(" {#VERCOMP}{3.3H}{FORBEARANCE_AMOUNT %s}{}", forbearance_method_name(cmop, treatment)));
            return;
        }
    }
    if (addl)
        put(pl, str_printf(" {#VERCOMP}{3.4C}{%sADDL_FORBEARANCE_METHOD %s}{}", amount_written ? "" : "FORBEARANCE_AMOUNT ",
                           forbearance_method_name(cmop, addl)));
}

void write_nonperforming(WCDU_POOL_LINE *pl, const CMO_PISERV_INFO *sp)
{
    const int type = sp->cmpiserv_nonperf_type;
    if (type == 1) {
        put(pl, " NON_PERFORMING");
        return;
    }
    if (type < 2) return;
    const char *word = type == 2 ? "DEFAULTED" : type == 3 ? "DEFERRING" : "UNKNOWN_NONPERF_TYPE";
    std::string t = (pl->pl_form_flags & 1) ? str_printf(" NON_PERFORMING %s", word) : str_printf(" {#NON_PERFORMING}{%s}", word);
    if (type == 3) {
        const double deferint = ask_double(pl, "DEFERINT:", 0.0);
        if (deferint != 0.0) t += str_printf(" DEFERINT %.2f", deferint);
    }
    put(pl, t);
}

void write_master_servicing(WCDU_POOL_LINE *pl, const CMO_PISERV_INFO *sp)
{
    if (!(sp->cmpiserv_master_serv > 0.0)) return;
    std::string t = " MASTER_SERV";
    if (const DAYCOUNT *dc = sp->cmpiserv_master_daycountp) {
        const int m = (unsigned char)dc->daycount_method;
        if (m <= DAYCOUNT_VECTOR) t += str_printf(" %s", blk_daycount_list[m]);
    }
    if (sp->cmpiserv_master_bday_method > 0 && sp->cmpiserv_master_bday_method <= BDAY_COMBINATION)
        t += str_printf(" %s", blk_businessday_list[sp->cmpiserv_master_bday_method]);
    put(pl, t + trimmed(" %.12f", sp->cmpiserv_master_serv));
}

enum { N_DAYCOUNT_WORDS = 8, N_BUSINESSDAY_WORDS = 14 };

bool takes_days(int bd)
{
    return (bd >= BDAY_ABSOLUTE && bd <= BDAY_CD_OFFSET_30360) || bd == BDAY_FOLLOWING_OFFSET;
}

const char *daycount_word(WCDU_POOL_LINE *pl, int code)
{
    if (code < 0 || code >= N_DAYCOUNT_WORDS)
        cm_errdie(deal(pl), CM_ERRLEVEL_FATAL, nullptr,
                  str_printf("wcdu_pool_payment_keywords: day-count code %d of loan %s", code, pl->pl_pip->pi_pnum).c_str(), "", "");
    return blk_daycount_list[code];
}

const char *businessday_word(WCDU_POOL_LINE *pl, int code)
{
    if (code < 0 || code >= N_BUSINESSDAY_WORDS)
        cm_errdie(deal(pl), CM_ERRLEVEL_FATAL, nullptr,
                  str_printf("wcdu_pool_payment_keywords: business-day code %d of loan %s", code, pl->pl_pip->pi_pnum).c_str(), "",
                  "");
    return blk_businessday_list[code];
}

/* The method part of a day-count rule: BOND first when the rule was given
** so (a bond rule without a method of its own writes none), else the
** method's name (the pool's own when the rule has none). */
std::string daycount_method_text(WCDU_POOL_LINE *pl, const DAYCOUNT *rule, int pool_method)
{
    const int m = (unsigned char)rule->daycount_method;
    std::string t = rule->daycount_bond ? "BOND" : "";
    if (m == DAYCOUNT_UNSET && rule->daycount_bond) return t;
    if (!t.empty()) t += " ";
    return t + daycount_word(pl, m == DAYCOUNT_UNSET ? pool_method : m);
}

/* A per-period day count as runs of equal methods, "ACTUAL360 for 5 30360 ;":
** a run that a change of method closes gets "for <length>" when it lasted
** two periods or more; the last run is open-ended. The first run carries
** its length even when it is one period: the reader takes the list as per
** period only when "FOR" follows the first method, and would read a bare
** second method as the next keyword. The periods are 1 to the rule's last
** index: entry 0 is the reader's copy of period 1. */
std::string daycount_runs(WCDU_POOL_LINE *pl, const DAYCOUNT *rule)
{
    const int *v = rule->daycount_vmethods;
    const int n = rule->daycount_nvect;
    std::string t = daycount_word(pl, v[1 <= n ? 1 : 0]);
    int run = 1;
    bool first = true;
    for (int i = 2; i <= n; i++) {
        if (v[i] == v[i - 1]) {
            run++;
            continue;
        }
        t += run > 1 || first ? str_printf(" for %d %s", run, daycount_word(pl, v[i]))
                              : str_printf(" %s", daycount_word(pl, v[i]));
        run = 1;
        first = false;
    }
    return t + " ;";
}

/* The payment day count and business-day rule. The days of an offset
** rule are the pool's own unless the host answers others. */
void write_payment_daycount(WCDU_POOL_LINE *pl)
{
    POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const int pay_bd = ask_int(pl, "BD_METHOD_PAYMENT:");
    const int dc = pip->pi_daycount_method, bd = pip->pi_businessday_method;
    const DAYCOUNT *rule = sp ? sp->cmpiserv_daycountp : nullptr;
    /* A bond rule is written even for 30360, the method of code 0. */
    if (!dc && !bd && !pay_bd && !(rule && rule->daycount_bond)) return;
    if (!rule) {
        if (dc != DAYCOUNT_VECTOR) put(pl, str_printf(" DAYCOUNT %s %s", daycount_word(pl, dc), businessday_word(pl, bd)));
    } else {
        const bool by_period = (unsigned char)rule->daycount_method == DAYCOUNT_VECTOR;
        if (by_period && rule->daycount_nvect > 0 && rule->daycount_vmethods)
            put(pl, str_printf(" DAYCOUNT %s%s %s", rule->daycount_bond ? "BOND " : "",
                               daycount_runs(pl, rule).c_str(), businessday_word(pl, bd)));
        else
            put(pl, str_printf(" DAYCOUNT %s %s", daycount_method_text(pl, rule, dc).c_str(), businessday_word(pl, bd)));
    }
    if (takes_days(bd)) {
        int days = sp && sp->cmpiserv_bday_pay ? sp->cmpiserv_bday_pay->bday_ndays : 0;
        if (pl->pl_hook) pl->pl_hook("BD_METHOD_OFFSET:", &days, pip);
        put(pl, str_printf(" %d", days));
    }
    if (pay_bd > 0) {
        put(pl, str_printf(" %s", businessday_word(pl, pay_bd)));
        if (takes_days(pay_bd)) put(pl, str_printf(" %d", ask_int(pl, "BD_METHOD_PAYMENT_OFFSET:")));
    }
}

/* The first accrual days of a loan whose next payment is written as a
** date, one value per loan period u from 1 - m to n: the months before the
** next payment count from the date's month. */
std::string first_accrual_by_period(const LOANATTR *la, int m, int n, int months_per_period)
{
    auto days = [la](int u) { return u >= 1 && u < LOANATTR_ACCRUAL_SLOTS ? la->loanattr_accrual_days[u] : 0.0; };
    std::string t;
    const int first = 1 - m;
    for (int u = first; u <= n; u++) {
        if (u == first && u > 1) {
            /* The periods up to the first one written are summed. */
            double sum = 0.0;
            for (int i = 1; i <= u; i++) sum += days(i);
            t += str_printf(" %.0f", sum);
            u++;
        } else if (u == 0 && n == 0) {
            t += str_printf(" %.0f", days(1));
        } else if (u == 0) {
            /* The first period split at the update month. */
            const double d1 = days(1);
            const double a = d1 > 30.0 && n < months_per_period ? d1 - 30.0 : 0.0;
            t += str_printf(" %.0f %.0f", a, d1 - a);
            u++;
        } else if (u < 0) {
            t += " 0";
        } else {
            t += str_printf(" %.0f", days(u));
        }
    }
    return t;
}

/* The next payment as a date of the update month's calendar, which the
** hook may move, with the first accrual days by period. */
void write_next_paydate(WCDU_POOL_LINE *pl)
{
    QELM *qelmp = pl->pl_qelmp;
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const LOANATTR *la = pip->pi_loanattrp;
    const int n = wcdu_pool_nextpay_months(pip);
    long d = wcdu_pool_nextpay_date(qelmp, pip, n);
    int m = wcdu_pool_date_months(qelmp, pip, d) - n;
    const long before = d;
    if (pl->pl_hook) pl->pl_hook("NEXT_PAYDATE:", &d, pip);
    if (d != before) m -= modiff_yyyymmdd(before, d);
    char date[FMT_YYYYMMDD_BUFSIZE];
    fmt_yyyymmdd(date, d, 10);
    put(pl, str_printf(" NEXT_PAYDATE %s", date));
    const bool performing = !sp || sp->cmpiserv_nonperf_type == 0;
    if (!cmop->cmo_closing_sched_case_12 || qelmp->qelm_collat_write_offset != 0 || !performing || !la) return;
    const int k = la->loanattr_accrual_mode;
    if (k != 1 && k != 2) return;
    const int per_year = sp && sp->cmpiserv_pmts_per_year > 0 ? sp->cmpiserv_pmts_per_year : 12;
    const int months_per_period = std::max(1, 12 / per_year);
    put(pl, std::string(k == 1 ? " FIRSTN_ACCRUAL_DAYS" : " FIRSTN_ACCRUAL_DAYS DEAL") +
                first_accrual_by_period(la, m, n, months_per_period) + " ;");
}

/* The months to the next payment and the first accrual periods' days.
** A deal that dates its collateral terms takes the next payment as a date,
** with the first accrual days per period of it. */
void write_next_payment(WCDU_POOL_LINE *pl)
{
    QELM *qelmp = pl->pl_qelmp;
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const LOANATTR *la = pip->pi_loanattrp;
    if (pl->pl_next_paydate_flag && qelmp->qelm_cduqa_type != CDUQA_NOTIONAL && !(pl->pl_form_flags & 2))
        write_next_paydate(pl);
    if (cmop->cmo_closing_sched_case_12) return;
    if (qelmp->qelm_collat_write_offset != 0) return;
    if (!pl->pl_next_paydate_flag && sp && sp->cmpiserv_nextpay_mos > 0)
        put(pl, str_printf(" NEXT_PAYDATE %d", sp->cmpiserv_nextpay_mos));
    if (la && (la->loanattr_accrual_mode == 1 || la->loanattr_accrual_mode == 2)) {
        std::string t = la->loanattr_accrual_mode == 1 ? " FIRSTN_ACCRUAL_DAYS" : " FIRSTN_ACCRUAL_DAYS DEAL";
        for (int i = 1; i < LOANATTR_ACCRUAL_SLOTS && la->loanattr_accrual_days[i] > 0.0; i++)
            t += trimmed(" %.6f", la->loanattr_accrual_days[i]);
        put(pl, t + " ;");
    }
}

} // namespace

void wcdu_pool_payment_keywords(WCDU_POOL_LINE *pl)
{
    QELM *qelmp = pl->pl_qelmp;
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (!pl->pl_pay_day_written) pl->pl_pay_day_written = qelm_write_cdu_1pool_maybe_pay_dd(qelmp, pip, pl->pl_fp, pl->pl_textp);
    if (pip->pi_gtpm_type == GTPM_GRADUATED || pip->pi_gtpm_type == GTPM_TIERED) {
        /* A line with the gross rate gives the first rate gross too. */
        const PI_ARM *armp = pl->pl_armp;
        const double fee = !full_form_line(qelmp, pip) ? 0.0 : armp && armp->arm_subpool[0] > 0.0 ? armp->arm_subpool[2] : pip->pi_servfee;
        put(pl, trimmed(pip->pi_gtpm_type == GTPM_TIERED ? " TPM %.12f" : " GPM %.12f", pip->pi_gtpm_init_coup + fee) +
                    str_printf(" %d", pip->pi_gtpm_term) + trimmed(" %.12f", pip->pi_gtpm_param3));
    }
    /* Readers before 3.3B know no revenue category: they get lockouts and
    ** interest only instead. The deal keeps no asset-information link that
    ** would make the category the asset's own. */
    if (pip->pi_category == CATEGORY_REVENUE)
        put(pl, str_printf(" {#VERCOMP}{3.3B}{CATEGORY %s}{DEFAULT_LOCKOUT_WHEN (1); PREPAY_LOCKOUT_WHEN (1); IO}", "REVENUE"));
    const double scale = survival_scale(sp);
    if (sp) {
        const double f = sp->cmpiserv_init_surv_factor * (scale > 0.0 ? scale : 1.0);
        if (f > 0.0 && f != 1.0)
            put(pl, (pl->pl_form_flags & 1) ? trimmed(" INIT_SURV_FACTOR %.12f", f) : trimmed(" {#INIT_SURV_FACTOR}{%.12f", f) + "}");
        if (sp->cmpiserv_flags2 & PISERV2_CLUSTER_INDEPENDENT) put(pl, " {#VERCOMP}{3.4c2}{CLUSTER_INDEPENDENT}{}");
    }
    write_payment_daycount(pl);
    if (sp && sp->cmpiserv_expr_curpmt) {
        write_payment_formula(pl, "CURPMT", sp->cmpiserv_expr_curpmt);
    } else if (pip->pi_curpmt > 0.0 && !(cdo_deal(cmop) && qelmp->qelm_cduqa_type == CDUQA_EECOL)) {
        std::string v = scale > 0.0 ? trimmed(" %.12f", scale * pip->pi_curpmt)
                        : qelmp->qelm_collat_write_offset > 0 ? str_printf(" %.12f", pip->pi_curpmt)
                                                             : str_printf(" %.2f", pip->pi_curpmt);
        /* A payment too small for its text is kept as a token amount. */
        if (v == " 0" || v == " 0.00") v = " 1e-10";
        put(pl, " CURPMT" + v);
    }
    if (sp && sp->cmpiserv_expr_addl_pmt) write_payment_formula(pl, "ADDL_PMT", sp->cmpiserv_expr_addl_pmt);
    if (sp && sp->cmpiserv_expr_addl_balred) write_payment_formula(pl, "ADDL_BALRED", sp->cmpiserv_expr_addl_balred);
    if (pip->pi_init_bv > 0.0) put(pl, str_printf(" INIT_BV %.9f", pip->pi_init_bv));
    if (sp && sp->cmpiserv_pmts_per_year >= 1 && sp->cmpiserv_pmts_per_year <= 11)
        put(pl, str_printf(" FREQ %s", format_freq(sp->cmpiserv_pmts_per_year)));
    (void)ask_int(pl, "EECDU_RUN:", false);
    write_next_payment(pl);
    if (sp) {
        if (sp->cmpiserv_accrual_lag > 0) put(pl, str_printf(" ACCRUAL_LAG %d", sp->cmpiserv_accrual_lag));
        write_master_servicing(pl, sp);
        write_nonperforming(pl, sp);
    }
    /* The deal keeps no switch that suppresses FULL. */
    if (pip->pi_full_pool == 1) {
        put(pl, " FULL");
        ask_stream(pl, "MEGAWWW:");
    }
    if (pip->pi_ltv > 0.0f) {
        std::string s = trimmed(" LTV %6.2f", pip->pi_ltv);
        if (pip->pi_ltv2 > 0.0f) s += trimmed(" %6.2f", pip->pi_ltv2);
        put(pl, s);
    }
    /* The terms before a modification: the gross rate where it differs
    ** from the pool's, and the original term where it differs. */
    const POOL_INFO *unmod = cm_get_unmodified_pip(cmop, pip, 0);
    double unmod_wac = -1.0;
    int unmod_term = 0;
    if (unmod) {
        unmod_wac = cm_eval_pool_rate(cmop, pip, nullptr, nullptr, 1, 1);
        if (std::fabs(unmod_wac - (pip->pi_coupon + pip->pi_servfee)) < 1e-8) unmod_wac = -1.0;
        if (unmod->pi_origterm != PI_NOT_SET_INT && unmod->pi_origterm != pip->pi_origterm) unmod_term = unmod->pi_origterm;
    }
    unmod_wac = ask_double(pl, "UNMODIFIED_WAC:", unmod_wac);
    if (unmod_wac > 0.0) put(pl, trimmed(" UNMODIFIED WAC %.12f", unmod_wac));
    if (pl->pl_hook) pl->pl_hook("UNMODIFIED_ORIGTERM:", &unmod_term, pip);
    if (unmod_term > 0)
        put(pl, (pl->pl_form_flags & 1) ? str_printf(" UNMODIFIED ORIGTERM %d", unmod_term)
                                        : str_printf(" {#VERCOMP}{3.2e}{UNMODIFIED ORIGTERM %d}{}", unmod_term));
    const double premod = ask_double(pl, "ARM_PREMOD_WAC:", sp && sp->cmpiserv_premod_wac > 0.0 ? sp->cmpiserv_premod_wac : 0.0);
    if (premod > 0.0)
        put(pl, (pl->pl_form_flags & 1) ? trimmed(" ARM_PREMOD_WAC %.12f", premod)
                                        : trimmed(" {#VERCOMP}{3.3a}{ARM_PREMOD_WAC %.12f", premod) + "}{}");
    write_forbearance(pl);
}

/* ---- The student-loan, ARM and reverse-mortgage groups ---- */

namespace {

enum { STL_GROUPED = 5 }; /* the statuses written in groups: S G D F R */
const char stl_letters[STL_GROUPED + 1] = "SGDFR";
const char *const stl_loan_types[] = {"??", "PRIVATE", "CONSOLIDATION", "STAFFORD", "PLUS", "SLS", "HEAL", "TERI", "OTHER"};
const char *const stl_servfee_methods[] = {"SUM", "MIN", "MAX"};

const char *yes_no(int flag) { return flag ? "YES" : "NO"; }

/* A per-status value: the first five statuses, each in the group of the
** first earlier status with the same value, one piece per group. */
template <class T, class Fmt>
void status_groups(WCDU_POOL_LINE *pl, const char *kw, const T *values, Fmt fmt, bool (*unset)(T) = nullptr)
{
    put(pl, str_printf(" %s(", kw));
    for (int s = 0; s < STL_GROUPED; s++) {
        bool leads = true;
        for (int j = 0; j < s; j++)
            if (values[j] == values[s]) leads = false;
        /* A value never given is left out: the reader leaves it unset. */
        if (!leads || (unset && unset(values[s]))) continue;
        std::string t = str_printf(" %c", stl_letters[s]);
        /* A later status with the same value has this one as its first. */
        for (int k = s + 1; k < STL_GROUPED; k++)
            if (values[k] == values[s]) t += stl_letters[k];
        put(pl, t + fmt(values[s]));
    }
    put(pl, " )");
}

template <class T> bool any_status(const T *values, bool positive)
{
    for (int s = 0; s < STL_GROUPED; s++)
        if (positive ? values[s] > 0 : values[s] != 0) return true;
    return false;
}

bool stl_index_valid(CMO *cmop, int idx) { return idx >= 0 && idx < cmop->cmo_n_index_info; }

/* An index's name as the host or the deal gives it; an index without a
** printable name cannot be written. A line written through a handle of
** its own (the in-memory collateral's) is no host call: the deal names
** the index. */
std::string index_name(WCDU_POOL_LINE *pl, const char *fn, int indexno)
{
    QELM *qelmp = pl->pl_qelmp;
    const char *name = qelmp->qelm_magic == QELM_MAGIC ? qelm_index_name(qelmp, indexno, 0)
                                                       : cmoi_index_name(deal(pl), indexno, 0);
    if (!name || !*name)
        cm_errdie(deal(pl), CM_ERRLEVEL_FATAL, nullptr,
                  str_printf("%s: index %d of loan %s has no name", fn, indexno, pl->pl_pip->pi_pnum).c_str(), "", "");
    return name;
}

/* Index numbers per status, by name; a status without an index has none. */
void index_groups(WCDU_POOL_LINE *pl, const char *kw, const int32_t *codes)
{
    status_groups(
        pl, kw, codes, [&](int32_t no) { return " \"" + index_name(pl, "wcdu_pool_student_loan", no) + "\""; },
        +[](int32_t no) { return no < 0; });
}

/* The student-loan terms, keyword by keyword in the reader's list order. */
void write_student_loan(WCDU_POOL_LINE *pl, const PI_STL *t)
{
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    const bool macros = !(pl->pl_form_flags & 1);
    auto g8 = [](double v) { return str_printf(" %.8g", v); };
    auto yn = [](int32_t v) { return str_printf(" %s", yes_no(v)); };
    auto num = [&](const char *kw, int32_t v) {
        if (v > 0) put(pl, str_printf(" %s %d", kw, v));
    };
    const bool status_months = any_status(t->pistl_status_start, true) && [&] {
        for (int s = 0; s < STL_REPAY; s++)
            if (t->pistl_status_start[s] > 0) return true;
        return false;
    }();
    const bool sap_terms = t->pistl_sap && !t->pistl_sap_rate_expr;
    const int reset = t->pistl_reset_period;
    put(pl, " STUDENT_LOAN(");
    for (int kw = 0; kw < CM_N_STUDENT_LOAN_KEYWORDS; kw++) {
        const char *name = cm_student_loan_list[kw];
        switch (kw) {
        case 0:
            if (t->pistl_descr) put(pl, str_printf(" %s \"%s\"", name, t->pistl_descr));
            break;
        case 1:
            if (t->pistl_status < 0 || t->pistl_status >= STL_N_STATUS)
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                          str_printf("wcdu_pool_student_loan: status %d of loan %s", t->pistl_status, pip->pi_pnum).c_str(), "", "");
            put(pl, str_printf(" %s \"%s\"", name, stl_status_list[t->pistl_status]));
            break;
        case 2:
            if (t->pistl_nmon_to_repay > 0 && !status_months) put(pl, str_printf(" %s %d", name, t->pistl_nmon_to_repay));
            break;
        case 3:
            if (t->pistl_nmon_to_repay < 0) put(pl, str_printf(" %s %d", name, -t->pistl_nmon_to_repay));
            break;
        case 4: num(name, t->pistl_nmon_to_reset); break;
        case 5: num(name, reset); break;
        case 6:
            if (reset > 0 && stl_index_valid(cmop, t->pistl_indextype[0])) index_groups(pl, name, t->pistl_indextype);
            break;
        case 7:
            if (reset > 0) status_groups(pl, name, t->pistl_margin, g8);
            break;
        case 8:
            if (reset > 0) status_groups(pl, name, t->pistl_ratecap, g8);
            break;
        case 9:
            if (sap_terms) status_groups(pl, name, t->pistl_sap_margin, g8);
            break;
        case 10: put(pl, str_printf(" %s %s", name, yes_no(t->pistl_isp))); break;
        case 11: put(pl, str_printf(" %s %s", name, yes_no(t->pistl_sap))); break;
        case 12:
            if (t->pistl_ffelp)
                put(pl, macros ? str_printf(" {#SL_FFELP}{%s}{%s}", name, "YES") : str_printf(" %s %s", name, "YES"));
            break;
        case 13:
            if (t->pistl_sap_rebate) put(pl, str_printf(" %s %s", name, "YES"));
            break;
        case 14: num(name, t->pistl_isp_pay_period); break;
        case 15: num(name, t->pistl_intcap_period); break;
        case 16: num(name, t->pistl_sap_pay_period); break;
        case 17: num(name, t->pistl_paym_reset_period); break;
        case 18: num(name, t->pistl_isp_to_next_pay); break;
        case 19: num(name, t->pistl_sap_to_next_pay); break;
        case 20: num(name, t->pistl_nmon_to_intcap); break;
        case 21: num(name, t->pistl_paym_nmon_to_reset); break;
        case 22:
            if (sap_terms) index_groups(pl, name, t->pistl_sap_indextype);
            break;
        case 23:
            if (t->pistl_guar) {
                put(pl, str_printf(" %s %8g", name, t->pistl_guar_pct1));
                if (t->pistl_guar_pct2 != t->pistl_guar_pct1) put(pl, str_printf(":%8g", t->pistl_guar_pct2));
            }
            break;
        case 24:
            if (t->pistl_accruedint > 0.0) put(pl, str_printf(" %s %.8g", name, t->pistl_accruedint));
            break;
        case 25:
            if (t->pistl_force_reset) put(pl, str_printf(" %s", name));
            break;
        case 26:
            if (t->pistl_sap_rate_expr) put(pl, str_printf(" %s %s;", name, expr_text(cmop, t->pistl_sap_rate_expr).c_str()));
            break;
        case 27:
            if (t->pistl_school_type) put(pl, str_printf(" %s \"%s\"", name, t->pistl_school_type));
            break;
        case 28:
            if (t->pistl_cons_fee > 0.0) put(pl, str_printf(" %s %.8g", name, t->pistl_cons_fee));
            break;
        case 29:
            if (t->pistl_indexval > 0.0) put(pl, str_printf(" %s %.8g", name, t->pistl_indexval));
            break;
        case 30:
            if (t->pistl_repayment_fee > 0.0)
                put(pl, macros ? str_printf(" {#SL_REPAYMENT_FEE}{%s}{%.8g}", name, t->pistl_repayment_fee)
                               : str_printf(" %s %.8g", name, t->pistl_repayment_fee));
            break;
        case 31: status_groups(pl, name, t->pistl_int_defer, yn); break;
        case 32:
            /* Readers before 3.4c skip the whole group, in either form. */
            put(pl, " {#VERCOMP}{3.4c}{");
            status_groups(pl, name, t->pistl_prn_defer, yn);
            put(pl, "}{}");
            break;
        case 33:
            if (t->pistl_paym_reset_when >= 2) {
                std::string w = str_printf(" %s", name);
                const char *sep = "";
                static const char *const bits[] = {"RATE", "NEGAM", "FREQ"};
                for (int b = 0; b < 3; b++)
                    if (t->pistl_paym_reset_when & (1 << b)) {
                        w += str_printf(" %s%s", sep, bits[b]);
                        sep = "& ";
                    }
                put(pl, w);
            }
            break;
        case 34:
            if (status_months)
                for (int st = 0; st < STL_GROUPED; st++)
                    if (t->pistl_status_start[st] > 0)
                        put(pl, str_printf(" %s %s %d", name, stl_status_list[st], t->pistl_status_start[st]));
            break;
        case 35:
            if (t->pistl_bplist && t->pistl_bplist->lbp_programs && t->pistl_bplist->lbp_programs[0] &&
                t->pistl_bplist->lbp_programs[0]->cmobp_name) {
                std::string w = str_printf(" %s", name);
                const char *sep = "";
                for (int i = 0; t->pistl_bplist->lbp_programs[i] && t->pistl_bplist->lbp_programs[i]->cmobp_name; i++) {
                    const double f = t->pistl_bplist->lbp_fracs ? t->pistl_bplist->lbp_fracs[i] : 1.0;
                    const char *bp = t->pistl_bplist->lbp_programs[i]->cmobp_name;
                    w += f == 1.0 ? str_printf(" %s\"%s\"", sep, bp) : str_printf(" %s{#VERCOMP}{3.2f}{%f}{} \"%s\"", sep, f, bp);
                    sep = "& ";
                }
                put(pl, w);
            }
            break;
        case 36:
            if (t->pistl_units > 0.0)
                put(pl, macros ? str_printf(" {#SL_FRAC_UNITS}{%s}{%f}{%d}", name, t->pistl_units, (int)t->pistl_units)
                               : str_printf(" %s %f", name, t->pistl_units));
            break;
        case 37:
            if (any_status(t->pistl_per_unit_serv_fee, false) || t->pistl_servfee_method != 0) {
                if (t->pistl_servfee_method < 0 || t->pistl_servfee_method > 2)
                    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                              str_printf("wcdu_pool_student_loan: servicing-fee method %d of loan %s", t->pistl_servfee_method,
                                         pip->pi_pnum).c_str(), "", "");
                status_groups(pl, name, t->pistl_per_unit_serv_fee, g8);
                put(pl, str_printf(" %s", stl_servfee_methods[t->pistl_servfee_method]));
            }
            break;
        case 38:
            if (t->pistl_loan_type) {
                if (t->pistl_loan_type < 0 || t->pistl_loan_type > 8)
                    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                              str_printf("wcdu_pool_student_loan: loan type %d of loan %s", t->pistl_loan_type, pip->pi_pnum).c_str(),
                              "", "");
                put(pl, macros ? str_printf(" {#SL_LOAN_TYPE}{%s}{%s}", name, stl_loan_types[t->pistl_loan_type])
                               : str_printf(" %s %s", name, stl_loan_types[t->pistl_loan_type]));
            }
            break;
        case 39:
            if (t->pistl_disbursement > 0)
                put(pl, macros ? str_printf(" {#SL_DISBURSEMENT}{%s}{%ld}", name, (long)t->pistl_disbursement)
                               : str_printf(" %s %ld", name, (long)t->pistl_disbursement));
            break;
        case 40:
            if (reset > 0 && any_status(t->pistl_index_lookback, false))
                status_groups(pl, name, t->pistl_index_lookback, [](int32_t v) { return str_printf(" %d", v); });
            break;
        case 41:
            if (t->pistl_sap && any_status(t->pistl_sap_index_lookback, false))
                status_groups(pl, name, t->pistl_sap_index_lookback, [](int32_t v) { return str_printf(" %d", v); });
            break;
        case 42:
            if (t->pistl_payments_made != 0)
                put(pl, macros ? str_printf(" {#VERCOMP}{3.2e}{%s %d}{}", name, t->pistl_payments_made)
                               : str_printf(" %s %d", name, t->pistl_payments_made));
            break;
        case 43:
            if (any_status(t->pistl_minpmt_amt, true)) status_groups(pl, name, t->pistl_minpmt_amt, g8);
            break;
        case 44:
            if (const STEPUP_INFO *up = t->pistl_repay_stepupp; up && up->stepup_nsteps > 0) {
                std::string w;
                for (int i = 0; i < up->stepup_nsteps; i++)
                    w += str_printf(" %s %.5f %d ", i == 0 ? name : "NEXTSTEP", up->stepup_vincr[i], up->stepup_vmonths[i]);
                put(pl, w);
            }
            break;
        case 45:
            if (t->pistl_ibr_pmt_frac != 1.0) put(pl, str_printf(" %s %.8g", name, t->pistl_ibr_pmt_frac));
            break;
        default: break;
        }
    }
    put(pl, " )");
}

/* A deal that dates its collateral terms needs a student loan's index
** terms whole: an index with a reset period, or neither with no margin. */
void check_student_loan_index(WCDU_POOL_LINE *pl, const PI_STL *t, int rolling)
{
    CMO *cmop = deal(pl);
    if (!cmop->cmo_closing_sched_case_12 || rolling) return;
    const int idx = t->pistl_indextype[0];
    bool valid = stl_index_valid(cmop, idx);
    if (!valid) {
        cm_fill_deal_extended_index_info(cmop);
        valid = stl_index_valid(cmop, idx);
    }
    const int reset = t->pistl_reset_period;
    if ((valid && reset > 0) || (!valid && t->pistl_margin[0] == 0.0 && reset <= 0)) return;
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
              str_printf("QELM_WRITE_1POOL_STL: Incomplete STL arm info on loan %s. Check dataconn for \"SL_RESET_PERIOD\" "
                         "\"SL_INDEXTYPE\" and \"SL_MARGIN\"",
                         pl->pl_pip->pi_pnum).c_str(), "", "");
}

} // namespace

void wcdu_pool_student_loan(WCDU_POOL_LINE *pl)
{
    const CMO_PISERV_INFO *sp = pl->pl_pip->pi_servp;
    if (!sp || !sp->cmpiserv_stlp) return;
    const auto *t = static_cast<const PI_STL *>(sp->cmpiserv_stlp);
    const int rolling = ask_int(pl, "ASK_ROLLING_SYMVAR:", false);
    write_student_loan(pl, t);
    check_student_loan_index(pl, t, rolling);
}

namespace {

enum { ARM_INDEX_STEPUP = -1, ARM_ROUNDING_LIST = 4 };
const char *const arm_round_targets[] = {"INDEX", "NETRATE", "GROSSRATE"};
const char *const arm_round_methods[] = {"CEIL", "FLOOR", "ROUND"};
const char *const arm_negam_actions[] = {"RECAST", "IO"};

bool gross_category(const QELM *qelmp)
{
    const int c = qelmp->qelm_deal_category;
    return c == 2 || c == 8 || c == 9 || c == 10;
}

/* The fixed step-up schedule of a step-up record. */
void write_stepup(WCDU_POOL_LINE *pl, const PI_ARM *armp)
{
    const auto *up = static_cast<const STEPUP_INFO *>(armp->arm_stepupp);
    /* Without a schedule the record's own step: its rate until the month
    ** of its payment reset, in the pool's age scale. */
    if (!up || up->stepup_nsteps < 1) {
        put(pl, str_printf(" STEPUP %.5f %d ", armp->arm_gross_rate, armp->arm_nmos_till_pmt_reset + pl->pl_pip->pi_wala - 1));
        return;
    }
    std::string t;
    for (int i = 0; i < up->stepup_nsteps; i++) {
        t += str_printf(" %s %.5f", i == 0 ? "STEPUP" : "NEXTSTEP", up->stepup_vincr[i]);
        if (up->stepup_vserv && up->stepup_vserv[i] != 0.0) t += str_printf(" {#VERCOMP}{3.4a}{SERV %.5f}{}", up->stepup_vserv[i]);
        t += str_printf(" %d ", up->stepup_vmonths[i]);
    }
    put(pl, t);
}

constexpr double ARM_MULT_NOT_SET = -1e20;

/* A multiplier that changes nothing: none given, 0, or within 1e-9 of 1. */
bool plain_multiplier(double m) { return m == 0.0 || m == ARM_MULT_NOT_SET || std::fabs(m - 1.0) <= 1e-9; }

/* The index name with the look-back name after it, unless the look-back
** is unnamed ("NONAME") or one of the reader's own ("LOOKBK..."). True
** when the look-back name was written. */
bool write_index(std::string &t, WCDU_POOL_LINE *pl, const PI_ARM *armp)
{
    t += index_name(pl, "wcdu_pool_arm_terms", armp->arm_indexno);
    const char *sub = armp->arm_index_subname;
    if (!sub[0] || std::strcmp(sub, "NONAME") == 0 || std::strncmp(sub, "LOOKBK", 6) == 0) return false;
    t += str_printf("(\"%s\")", sub);
    return true;
}

/* A month count of the pool as a date of the update month's calendar
** (MM/DD/YYYY), the deal's latest update date standing at the update
** month while it converts. */
std::string update_month_date(WCDU_POOL_LINE *pl, int months, int mode)
{
    CMO *cmop = deal(pl);
    struct AsOf {
        CMO *c;
        int64_t saved;
        ~AsOf() { c->cmo_latest_cdu_date = saved; }
    } asof{cmop, cmop->cmo_latest_cdu_date};
    cmop->cmo_latest_cdu_date = qelm_YyyyMmDd_conv_from_yymm(pl->pl_qelmp->qelm_cdu_yymm);
    char date[FMT_YYYYMMDD_BUFSIZE];
    fmt_yyyymmdd(date, cm_loan_date_convert(cmop, pl->pl_pip, mode, months, 0, 0, 1, 0), 10);
    return date;
}

bool eecol_form(WCDU_POOL_LINE *pl) { return cdo_deal(deal(pl)) && pl->pl_qelmp->qelm_cduqa_type == CDUQA_EECOL; }

/* Caps and floors of the collateral-trading form: the life cap, an open
** reset cap, the life floor, no negative-amortisation limit, and the
** look-back; or no caps and floors at all. */
void eecol_caps(std::string &t, const PI_ARM *armp, double f)
{
    if (armp->arm_life_cap > 0.0 || armp->arm_life_floor > 0.0) {
        t += trimmed(" %.12f", armp->arm_life_cap + f) + " 999" + trimmed(" %.12f", armp->arm_life_floor + f);
        t += str_printf(" 0 %d", armp->arm_lookback);
    } else {
        t += str_printf(" NO_CAPFLRS %d", armp->arm_lookback);
    }
}

/* The rate clause of an indexed ARM: multiplier, index, margin, reset
** schedule, caps and floors and look-back; a term the servicing record
** gives as a formula is written as the formula. */
void write_arm_clause(WCDU_POOL_LINE *pl, const PI_ARM *armp, double f)
{
    QELM *qelmp = pl->pl_qelmp;
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    auto expr_of = [&](EXPR CMO_PISERV_INFO::*field) -> EXPR { return sp ? sp->*field : nullptr; };
    auto formula = [&](EXPR e) { return " (" + expr_text(cmop, e) + ");"; };
    std::string t;
    if (EXPR m = expr_of(&CMO_PISERV_INFO::cmpiserv_expr_index_mult)) t = " ARM (" + expr_text(cmop, m) + "); * ";
    else if (plain_multiplier(armp->arm_index_mult)) t = " ARM ";
    else t = str_printf(" ARM %.5f * ", armp->arm_index_mult);
    const bool named_lookback = write_index(t, pl, armp);
    if (eecol_form(pl)) {
        t += trimmed(" %.12f", armp->arm_margin + f);
        if (armp->arm_resetper < 1) t += " SYNC_PAYDATE SYNC_INT";
        /* Dated as the reader reads a first reset: the update month
        ** counts as the first month. */
        else
            t += str_printf(" %s %d SYNC_INT", update_month_date(pl, armp->arm_nmos_till_reset, LOANDATE_INTRESET).c_str(),
                            armp->arm_resetper);
        eecol_caps(t, armp, f);
        put(pl, t);
        return;
    }
    if (EXPR m = expr_of(&CMO_PISERV_INFO::cmpiserv_expr_netmargin))
        t += str_printf("%s(%s);", named_lookback ? " " : "; ", expr_text(cmop, m).c_str());
    else t += trimmed(" %.12f", armp->arm_margin + f);
    t += str_printf(" %d", qelm_adjust_pi_for_wrcollat_offset(qelmp, pip, armp->arm_nmos_till_reset, 1, armp->arm_resetper));
    if (EXPR e = expr_of(&CMO_PISERV_INFO::cmpiserv_expr_resetper)) t += formula(e);
    else t += str_printf(" %d", armp->arm_resetper);
    t += str_printf(" %d",
                    qelm_adjust_pi_for_wrcollat_offset(qelmp, pip, armp->arm_nmos_till_pmt_reset, 1, armp->arm_pmt_resetper));
    if (EXPR e = expr_of(&CMO_PISERV_INFO::cmpiserv_expr_paym_resetper)) t += formula(e);
    else t += str_printf(" %d", armp->arm_pmt_resetper);
    if (EXPR e = expr_of(&CMO_PISERV_INFO::cmpiserv_expr_caplife)) t += formula(e);
    else t += trimmed(" %.12f", armp->arm_life_cap > 0.0 ? armp->arm_life_cap + f : 0.0);
    const EXPR cap = expr_of(&CMO_PISERV_INFO::cmpiserv_expr_capresetper);
    if (cap) t += formula(cap);
    else t += trimmed(" %.9f", armp->arm_reset_cap);
    if (EXPR flr = expr_of(&CMO_PISERV_INFO::cmpiserv_expr_flrresetper)) {
        /* A floor that is the cap's own formula is read from the cap. */
        const std::string text = expr_text(cmop, flr);
        if (!cap || text != expr_text(cmop, cap)) t += " : (" + text + ");";
    } else if (armp->arm_reset_floor >= 0.0 && armp->arm_reset_floor != armp->arm_reset_cap) {
        t += trimmed(" : %.9f", armp->arm_reset_floor);
    }
    if (EXPR e = expr_of(&CMO_PISERV_INFO::cmpiserv_expr_flrlife)) t += formula(e);
    else t += trimmed(" %.12f", armp->arm_life_floor > 0.0 ? armp->arm_life_floor + f : 0.0);
    t += trimmed(" %.12f", armp->arm_max_negam);
    t += str_printf(" %d", armp->arm_lookback);
    put(pl, t);
}

/* The fee part of a chain record's gross rates. */
double chain_fee_part(WCDU_POOL_LINE *pl, const PI_ARM *a)
{
    if (!full_form_line(pl->pl_qelmp, pl->pl_pip)) return 0.0;
    return a->arm_subpool[0] > 0.0 ? a->arm_subpool[2] : pl->pl_pip->pi_servfee;
}

/* The terms of a later ARM period or stage, in one compact piece: the
** multiplier, index and look-back, the margin (a stage's margin formula
** when its own servicing record has one), reset schedule, caps, floor,
** negative-amortisation limit and look-back, then the period's keywords. */
std::string chain_terms(WCDU_POOL_LINE *pl, const PI_ARM *a, const CMO_PISERV_INFO *stage_sp)
{
    QELM *qelmp = pl->pl_qelmp;
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    const double f = chain_fee_part(pl, a);
    std::string t = plain_multiplier(a->arm_index_mult) ? " " : str_printf(" %.5f * ", a->arm_index_mult);
    const bool named_lookback = write_index(t, pl, a);
    if (eecol_form(pl)) {
        t += trimmed(" %.12f", a->arm_margin + f);
        if (a->arm_resetper < 1) t += " SYNC_PAYDATE SYNC_INT";
        else t += str_printf(" %d %d SYNC_INT", a->arm_nmos_till_reset, a->arm_resetper);
        eecol_caps(t, a, f);
    } else {
        if (stage_sp && stage_sp->cmpiserv_expr_netmargin)
            t += str_printf("%s(%s);", named_lookback ? " " : "; ", expr_text(cmop, stage_sp->cmpiserv_expr_netmargin).c_str());
        else t += trimmed(" %.12f", a->arm_margin + f);
        t += str_printf(" %d %d %d %d", qelm_adjust_pi_for_wrcollat_offset(qelmp, pip, a->arm_nmos_till_reset, 1, a->arm_resetper),
                        a->arm_resetper,
                        qelm_adjust_pi_for_wrcollat_offset(qelmp, pip, a->arm_nmos_till_pmt_reset, 1, a->arm_pmt_resetper),
                        a->arm_pmt_resetper);
        t += trimmed(" %.12f", a->arm_life_cap > 0.0 ? a->arm_life_cap + f : 0.0);
        t += trimmed(" %.9f", a->arm_reset_cap);
        t += trimmed(" %.12f", a->arm_life_floor > 0.0 ? a->arm_life_floor + f : 0.0);
        t += trimmed(" %.12f", a->arm_max_negam);
        t += str_printf(" %d", a->arm_lookback);
    }
    if (a->arm_init_percap > 0.0) t += trimmed(" INIT_PERCAP %.9f", a->arm_init_percap);
    if (a->arm_init_resetper > 0) t += str_printf(" INIT_RESETPER %d", a->arm_init_resetper);
    if (a->arm_teaser) t += " TEASER";
    if (a->arm_pmtcap > 0.0) t += trimmed(" PMTCAP %.12f", a->arm_pmtcap);
    if (a->arm_pmtfloor > 0.0 && a->arm_pmtfloor != a->arm_pmtcap) t += trimmed(" PMTFLOOR %.12f", a->arm_pmtfloor);
    if (pip->pi_amort_type == AMORT_MINPMT && a->arm_minpmt_pct != 0.0) t += trimmed(" MINPMT_PCT %.12f", a->arm_minpmt_pct);
    if (a->arm_init_recast < 1 && a->arm_recast > 0) t += str_printf(" RECAST %d", a->arm_recast);
    else if (a->arm_init_recast > 0 && a->arm_recast > 0) t += str_printf(" INIT_RECAST %d RECAST %d", a->arm_init_recast, a->arm_recast);
    if (a->arm_negam_limit_action > 0) {
        if (a->arm_negam_limit_action > 1)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      str_printf("wcdu_pool_arm_terms: negative-amortisation action %d of loan %s", a->arm_negam_limit_action,
                                 pip->pi_pnum).c_str(), "", "");
        t += str_printf(" NEGAM_LIMIT_ACTION %s", arm_negam_actions[a->arm_negam_limit_action]);
    }
    if (a->arm_next_amort_type >= 1 && a->arm_next_amort_type <= 8)
        t += str_printf(" NEXT_AMORT %s", pool_amort_namelist[a->arm_next_amort_type]);
    return t;
}

/* The later ARM periods of the chain, up to the first stage. */
void write_next_arms(WCDU_POOL_LINE *pl, const PI_ARM *armp)
{
    for (const PI_ARM *a = armp->arm_next; a && !a->arm_servp; a = a->arm_next)
        put(pl, str_printf(" NEXTARM %d", a->arm_start_month) + chain_terms(pl, a, nullptr));
}

/* The keywords after the rate clause: payment caps, rounding, original and
** next rate, conversion, index values, initial caps, teaser, recast,
** minimum payment, the negative-amortisation action and the sub-pool. */
void write_arm_keywords(WCDU_POOL_LINE *pl, const PI_ARM *armp, double fee_part)
{
    QELM *qelmp = pl->pl_qelmp;
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (armp->arm_pmtcap > 0.0) put(pl, trimmed(" PMTCAP %.12f", armp->arm_pmtcap));
    if (armp->arm_pmtfloor > 0.0 && armp->arm_pmtfloor != armp->arm_pmtcap) put(pl, trimmed(" PMTFLOOR %.12f", armp->arm_pmtfloor));
    if (armp->arm_roundrate == ARM_ROUNDING_LIST)
        for (const auto *r = static_cast<const ARM_ROUNDING *>(armp->arm_rounding_list); r; r = r->round_next) {
            if (r->round_target < 1 || r->round_target > 3 || r->round_method < 1 || r->round_method > 3)
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                          str_printf("wcdu_pool_arm_terms: ARM rounding rule %d/%d of loan %s", r->round_target,
                                     r->round_method, pip->pi_pnum).c_str(), "", "");
            put(pl, str_printf(" ROUNDING ( %s, %s, %.9f )", arm_round_targets[r->round_target - 1],
                               arm_round_methods[r->round_method - 1], r->round_to));
        }
    if (armp->arm_roundrate > 0) put(pl, str_printf(" ROUNDRATE %d", armp->arm_roundrate));
    const double o = armp->arm_origrate;
    if (o > pip->pi_servfee) put(pl, trimmed(" ORIGRATE %.9f", gross_category(qelmp) ? o : o - pip->pi_servfee));
    else if (o > 0.0 && gross_category(qelmp)) put(pl, trimmed(" ORIGRATE %.9f", o));
    if (qelmp->qelm_collat_write_offset == 0 && armp->arm_nextrate > pip->pi_servfee)
        put(pl, trimmed(" NEXTRATE %.9f", armp->arm_nextrate + fee_part));
    if (armp->arm_conv) put(pl, " CONV ");
    if (qelmp->qelm_collat_write_offset == 0 && armp->arm_indexval[0] > 0.0)
        put(pl, armp->arm_indexval[1] > 0.0 ? str_printf(" INDEXVAL %.9f %.9f", armp->arm_indexval[0], armp->arm_indexval[1])
                                            : str_printf(" INDEXVAL %.9f", armp->arm_indexval[0]));
    if (armp->arm_init_percap > 0.0) put(pl, trimmed(" INIT_PERCAP %.9f", armp->arm_init_percap));
    if (armp->arm_init_resetper > 0) put(pl, str_printf(" INIT_RESETPER %d", armp->arm_init_resetper));
    if (armp->arm_teaser) put(pl, " TEASER");
    if (armp->arm_init_recast < 1 && armp->arm_recast > 0) put(pl, str_printf(" RECAST %d", armp->arm_recast));
    else if (armp->arm_init_recast > 0 && armp->arm_recast > 0)
        put(pl, str_printf(" INIT_RECAST %d RECAST %d", armp->arm_init_recast, armp->arm_recast));
    if (sp && sp->cmpiserv_expr_minpmt_pct) put(pl, " MINPMT_PCT (" + expr_text(cmop, sp->cmpiserv_expr_minpmt_pct) + ");");
    else if (pip->pi_amort_type == AMORT_MINPMT && armp->arm_minpmt_pct != 0.0)
        put(pl, trimmed(" MINPMT_PCT %.12f", armp->arm_minpmt_pct));
    if (armp->arm_negam_limit_action > 0) {
        if (armp->arm_negam_limit_action > 1)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      str_printf("wcdu_pool_arm_terms: negative-amortisation action %d of loan %s",
                                 armp->arm_negam_limit_action, pip->pi_pnum).c_str(), "", "");
        put(pl, str_printf(" NEGAM_LIMIT_ACTION %s", arm_negam_actions[armp->arm_negam_limit_action]));
    }
    if (armp->arm_subpool[0] > 0.0) {
        const double fee = full_form_line(qelmp, pip) ? armp->arm_subpool[2] : 0.0;
        put(pl, str_printf(" SUBPOOL %.12f %.9f %.9f", armp->arm_subpool[0], armp->arm_subpool[1] + fee, armp->arm_subpool[2]));
        return;
    }
    write_next_arms(pl, armp);
}

} // namespace

/* The ARM record that a student loan's index terms made: the student-loan
** group carries those terms, and the reader, reading them there, would
** take an ARM clause for a second ARM of the loan. */
bool student_loan_arm(const WCDU_POOL_LINE *pl)
{
    const POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (!sp || !sp->cmpiserv_stlp || !pl->pl_armp || pl->pl_armp != pip->pi_armp) return false;
    const auto *t = static_cast<const PI_STL *>(sp->cmpiserv_stlp);
    return t->pistl_status >= 0 && t->pistl_status < STL_N_STATUS && t->pistl_indextype[t->pistl_status] >= 0;
}

void wcdu_pool_arm_terms(WCDU_POOL_LINE *pl)
{
    const PI_ARM *armp = pl->pl_armp;
    if (armp && student_loan_arm(pl)) return;
    /* The caller chooses the entry of the ARM-term chain a line carries
    ** (a promissory note's own loan takes the pool's own): a line given
    ** none has no rate terms and no stages. */
    if (!armp) return;
    POOL_INFO *pip = pl->pl_pip;
    const double fee_part = full_form_line(pl->pl_qelmp, pip) ? (armp->arm_subpool[0] > 0.0 ? armp->arm_subpool[2] : pip->pi_servfee) : 0.0;
    if (armp->arm_indexno == ARM_INDEX_STEPUP) write_stepup(pl, armp);
    else write_arm_clause(pl, armp, fee_part);
    write_arm_keywords(pl, armp, fee_part);
}

/* The ARM periods with servicing terms of their own: one NEXTSTAGE each,
** dated in the update month's calendar, with the stage's payment
** frequency and day count. A sub-pool ends the record without stages. */
void wcdu_pool_arm_stages(WCDU_POOL_LINE *pl)
{
    const PI_ARM *armp = pl->pl_armp;
    if (!armp || armp->arm_subpool[0] > 0.0 || student_loan_arm(pl)) return;
    const PI_ARM *a = armp->arm_next;
    while (a && !a->arm_servp) a = a->arm_next;
    POOL_INFO *pip = pl->pl_pip;
    for (; a; a = a->arm_next) {
        const CMO_PISERV_INFO *ssp = a->arm_servp;
        std::string t = str_printf(" NEXTSTAGE %s ARM ", update_month_date(pl, a->arm_start_month - pip->pi_wala, LOANDATE_MATURITY).c_str());
        t += chain_terms(pl, a, ssp);
        if (ssp && ssp->cmpiserv_pmts_per_year >= 1 && ssp->cmpiserv_pmts_per_year <= 11)
            t += str_printf(" FREQ %s", format_freq(ssp->cmpiserv_pmts_per_year));
        if (ssp && ssp->cmpiserv_daycountp) {
            /* A stage's day count is one method: the reader refuses a
            ** per-period one after NEXTSTAGE, so none is written there. */
            if ((unsigned char)ssp->cmpiserv_daycountp->daycount_method == DAYCOUNT_VECTOR)
                cm_errdie(deal(pl), CM_ERRLEVEL_FATAL, nullptr,
                          str_printf("wcdu_pool_arm_stages: For deal %.200s loan %s: DAYCOUNT vector could not be "
                                     "combined with NEXTSTAGE",
                                     deal(pl)->cmo_dealname ? deal(pl)->cmo_dealname : "", pip->pi_pnum)
                              .c_str(),
                          "", "");
            t += str_printf(" DAYCOUNT %s %s", daycount_method_text(pl, ssp->cmpiserv_daycountp, pip->pi_daycount_method).c_str(),
                            ssp->cmpiserv_bday_pay ? businessday_word(pl, ssp->cmpiserv_bday_pay->bday_method) : "NONE");
        }
        put(pl, t);
    }
}

namespace {

const char *const rml_type_names[] = {"??", "HECM", "PVT"};

/* The reverse-mortgage terms; amounts scaled by the survival scale, and
** the initial period's values for readers that know them. */
void write_reverse_mortgage(WCDU_POOL_LINE *pl, const CMO_PISERV_INFO *sp)
{
    const PI_RML *r = sp->cmpiserv_rmlp;
    const double scale = sp->cmpiserv_init_surv_scale > 0.0 ? sp->cmpiserv_init_surv_scale : 1.0;
    auto amount = [&](double v) { return scale == 1.0 ? str_printf(" %.2f", v) : trimmed(" %.12f", scale * v); };
    auto item = [&](const char *kw, const std::string &value) {
        put(pl, " ");
        put(pl, str_printf("%s ", kw));
        put(pl, value);
    };
    put(pl, " REVERSE_MORTGAGE(");
    if (r->rml_type > 0) {
        if (r->rml_type > 2)
            cm_errdie(deal(pl), CM_ERRLEVEL_FATAL, nullptr,
                      str_printf("wcdu_pool_asset_records: reverse mortgage type %d of loan %s", r->rml_type, pl->pl_pip->pi_pnum).c_str(),
                      "", "");
        put(pl, str_printf(" %s \"%s\"", "TYPE", rml_type_names[r->rml_type]));
    }
    item("MIP_RATE", str_printf(" %.8f", r->rml_mi_rate));
    item("SERVICING_FEE", amount(r->rml_servfee));
    item("SCHED_PMT_TERM", str_printf("%d", r->rml_sched_pmt_term));
    item("SCHED_PMT", amount(r->rml_sched_pmt));
    item("MAX_CLAIM_AMOUNT", amount(r->rml_max_claim));
    if (r->rml_principal_limit >= 0.0) item("PRINCIPAL_LIMIT", amount(r->rml_principal_limit));
    if (r->rml_avail_loc >= 0.0) item("AVAILABLE_LOC", amount(r->rml_avail_loc));
    if (r->rml_growth_rate >= 0.0) item("GROWTH_RATE", str_printf(" %.8f", r->rml_growth_rate));
    /* Readers before 3.3E know neither the initial period nor its values. */
    auto guarded = [&](const char *kw, const std::string &value) {
        put(pl, " ");
        put(pl, "{#VERCOMP}{3.3E}{");
        put(pl, str_printf("%s ", kw));
        put(pl, value);
        put(pl, "}{}");
    };
    if (r->rml_init_per_len > 0) guarded("INIT_PER_LEN", str_printf("%d", r->rml_init_per_len));
    if (const PI_RML *ip = r->rml_initp) {
        guarded("SCHED_PMT", "INIT " + amount(ip->rml_sched_pmt));
        if (ip->rml_avail_loc >= 0.0) guarded("AVAILABLE_LOC", "INIT " + amount(ip->rml_avail_loc));
    }
    put(pl, " )");
}

/* A whole-business asset's income items (formulas or leases), expenses
** and values. Each record opens with a blank, so that it never runs into
** the text before it. */
void write_business_records(WCDU_POOL_LINE *pl, const PI_WB *wb)
{
    CMO *cmop = deal(pl);
    for (const PI_WB_INCOME *in = wb->wb_incomes; in; in = in->inc_next) {
        std::string t = str_printf(" INCOME \"%s\" ", in->inc_name ? in->inc_name : "");
        if (in->inc_kind == 1 && in->inc_expr) {
            t += "FORMULA (" + expr_text(cmop, in->inc_expr) + "); ";
        } else if (in->inc_kind == 2 && in->inc_leases) {
            t += str_printf("%s ( ", "LEASE");
            if (in->inc_leases->lease_remterm != PI_NOT_SET_INT) t += str_printf("REMTERM %d ", in->inc_leases->lease_remterm);
            for (const PI_WB_LEASE *l = in->inc_leases; l; l = l->lease_next) {
                if (l != in->inc_leases) t += str_printf("%s ( ", "NEXT_LEASE");
                if (l->lease_origterm != PI_NOT_SET_INT) t += str_printf("ORIGTERM %d ", l->lease_origterm);
                t += str_printf("OFFTERM %d ", l->lease_offterm);
                t += trimmed("CURPMT %.2f", l->lease_curpmt);
                if (l->lease_pmt_expr) t += " PMTCALC (" + expr_text(cmop, l->lease_pmt_expr) + ");";
                if (l->lease_pmtcalc_period) t += str_printf(" PMTCALC_PERIOD %d", l->lease_pmtcalc_period);
                t += " ) ";
            }
        }
        put(pl, t);
    }
    for (const PI_WB_EXPENSE *e = wb->wb_expenses; e; e = e->exp_next) {
        std::string t = str_printf(" EXPENSE \"%s\" ", e->exp_name ? e->exp_name : "");
        if (e->exp_flags & 1) t += "PAY_BY_DEAL ";
        if (e->exp_expr) t += "(" + expr_text(cmop, e->exp_expr) + "); ";
        put(pl, t);
    }
    if (wb->wb_curval) put(pl, " CURVAL (" + expr_text(cmop, wb->wb_curval) + "); ");
    if (wb->wb_liqval) put(pl, " LIQVAL FRAC (" + expr_text(cmop, wb->wb_liqval) + "); ");
}

} // namespace

void wcdu_pool_asset_records(WCDU_POOL_LINE *pl)
{
    const CMO_PISERV_INFO *sp = pl->pl_pip->pi_servp;
    if (!sp) return;
    if (sp->cmpiserv_rmlp) write_reverse_mortgage(pl, sp);
    if (sp->cmpiserv_wbp) write_business_records(pl, static_cast<const PI_WB *>(sp->cmpiserv_wbp));
}

/* ---- Amortisation, draws, arrears, PIK and loan status ---- */

namespace {

enum { TBA_UNBOUGHT = 1, TBA_UNBOUGHT_OLD = 99 };
enum { LOANSTAT_00 = 0, LOANSTAT_90 = 3, LOANSTAT_FC = 4, LOANSTAT_REO = 5, LOANSTAT_SOLD_FC = 6, LOANSTAT_SOLD_REO = 7,
       LOANSTAT_REPURCH = 8, LOANSTAT_BANKRUPT = 9, LOANSTAT_180 = 13 };
enum { LOANSTAT_STYLE_P = 2 };
constexpr double MAX_DRAW_NOT_SET = 1e20;

enum { CATEGORY_CASH = 9, NOAMORT_OPEN = 999 };

/* A deal schedule the pool refers to becomes the pool's own schedule,
** cut at the pool's maturity with what lies beyond added into its last
** month, so that the schedule written after the line stands alone. */
void take_deal_schedule(WCDU_POOL_LINE *pl, int schedno)
{
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    SCHED *schp = cmo_schedno_p(cmop, schedno);
    CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
    const int len = schp->sched_nvals;
    const int prefund = sp->cmpiserv_prefund_nmos > 0 ? sp->cmpiserv_prefund_nmos : 0;
    const int m = pip->pi_remterm + prefund;
    auto *v = static_cast<double *>(norvasys_sizemalloc_exact(sizeof(double) * (size_t)(len + 2), &cmop->cmo_sys, nullptr));
    memset(v, 0, sizeof(double) * (size_t)(len + 2));
    for (int i = 1; i <= len; i++) {
        const double x = schp->sched_vvals ? schp->sched_vvals[i - 1] : 0.0;
        if (m >= 1 && i > m) v[m] += x;
        else v[i] = x;
    }
    if (sp->cmpiserv_amort_sched) norvasys_free(sp->cmpiserv_amort_sched, 0, &cmop->cmo_sys, nullptr);
    sp->cmpiserv_amort_sched = v;
    sp->cmpiserv_amort_sched_n = m >= 1 && len > m ? m : len;
}

void write_schedule_amort(WCDU_POOL_LINE *pl)
{
    QELM *qelmp = pl->pl_qelmp;
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    pl->pl_amort_sched = (cdo_deal(cmop) && qelmp->qelm_cduqa_type == CDUQA_EECOL) || (sp && sp->cmpiserv_amort_sched);
    if (!pl->pl_amort_sched) {
        if (pl->pl_hook) pl->pl_hook("ASK_AMORTSCHED:", &pl->pl_amort_sched, pip);
        if (pl->pl_hook) pl->pl_hook("ASK_INTSCHED:", &pl->pl_int_sched, pip);
    }
    if (!pl->pl_amort_sched && pip->pi_noamort_mos < 0) {
        take_deal_schedule(pl, -pip->pi_noamort_mos);
        pl->pl_amort_sched = 1;
    }
    double b;
    if (qelmp->qelm_collat_write_offset != 0) b = pip->pi_curbal;
    else if (pip->pi_origbal == 0.0 && pip->pi_category != CATEGORY_CASH) b = pip->pi_factors[0];
    else b = pip->pi_factors[0] * pip->pi_origbal;
    if (b >= 0.0005) {
        put(pl, pip->pi_amort_type == AMORT_SCHEDULE ? " AMORT SCHEDULE;" : " AMORT PMT_SCHEDULE;");
    } else {
        put(pl, " AMORT NONE");
        pl->pl_amort_sched = 0;
    }
}

/* The text of the amortisation kind, for every letter but W. */
void write_amortisation(WCDU_POOL_LINE *pl)
{
    POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const AMORT_INFO *ai = sp ? sp->cmpiserv_amortinfop : nullptr;
    const double io_amt = ask_double(pl, "AMORT_IO_AMT:", 0.0);
    const double io_pct = ask_double(pl, "AMORT_IO_PCT:", 0.0);
    auto io_form = [&](const char *kind) {
        if (io_amt > 0.0) put(pl, str_printf(" AMORT IO_AMT %.2f %s", io_amt, kind));
        else if (io_pct > 0.0) put(pl, str_printf(" AMORT IO_PCT %.8f %s", io_pct, kind));
        else return false;
        return true;
    };
    switch (pip->pi_amort_type) {
    case AMORT_REGULAR:
        if (io_form("LEVEL_PMT")) break;
        if (ai && ai->amort_text) {
            std::vector<char> buf(ai->amort_text, ai->amort_text + strlen(ai->amort_text) + 1);
            str_compress(buf.data());
            put(pl, str_printf(" AMORT %s", buf.data()));
        }
        break;
    case AMORT_NONE: {
        if (pl->pl_letter == 'D') break;
        put(pl, " AMORT NONE");
        if (pip->pi_noamort_mos > 0 && pip->pi_noamort_mos != NOAMORT_OPEN) put(pl, str_printf(" FOR %d", pip->pi_noamort_mos));
        const double post_io = ask_double(pl, "POST_IO_CURPMT:", 0.0);
        if (post_io > 0.0) put(pl, str_printf(" {#VERCOMP}{3.3e}{POST_IO_CURPMT %.2f}{}", post_io));
        if (pl->pl_hook) pl->pl_hook("ASK_INTSCHED:", &pl->pl_int_sched, pip);
        break;
    }
    case AMORT_SCHEDULE:
    case AMORT_PMT_SCHEDULE: write_schedule_amort(pl); break;
    case AMORT_MINPMT:
        if (pl->pl_letter != 'D') put(pl, " AMORT MINPMT");
        break;
    case AMORT_LEVEL_PRINC:
        if (pip->pi_noamort_mos > 0) put(pl, str_printf(" AMORT NONE FOR %d LEVEL_PRINC", pip->pi_noamort_mos));
        else if (!io_form("LEVEL_PRINC")) put(pl, " AMORT LEVEL_PRINC");
        break;
    case AMORT_FORMULA:
        if (sp && sp->cmpiserv_expr_amort) put(pl, " AMORT FORMULA " + scaled_formula(pl, sp->cmpiserv_expr_amort));
        break;
    case AMORT_CONSTANT_PMT:
        if (ai && ai->amort_const_pmt > 0.0) {
            std::string t = str_printf(" AMORT CONSTANT_PMT ( %.2f", ai->amort_const_pmt);
            if (ai->amort_const_no_negam) t += " NO_NEGAM";
            if (ai->amort_const_remterm > 0) t += str_printf(" CUR_REMTERM %d", ai->amort_const_remterm);
            put(pl, t + " )");
        }
        break;
    case AMORT_MIXED:
        if (ai && ai->amort_stages) {
            std::string t = " AMORT";
            for (const LOAN_AMSTAGE *st = ai->amort_stages; st; st = st->amstage_next) {
                t += str_printf(" %s", pool_amort_namelist[st->amstage_type]);
                if (st->amstage_end > 0) t += str_printf(" %d", st->amstage_end + 1 - st->amstage_start);
                if (st->amstage_next) t += str_printf(" for %d", st->amstage_next->amstage_start - st->amstage_start);
            }
            put(pl, t + " ;");
        }
        break;
    default: break;
    }
}

/* The draw term with its maximum draw and the draw lockout. */
void write_draws(WCDU_POOL_LINE *pl)
{
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const LOANATTR *la = pip->pi_loanattrp;
    if (ask_int(pl, "DRAWTERM_TO_MATURITY:") != 0) {
        /* Drawing until maturity: the maturity date, as seen from the
        ** update month while the deal dates its collateral terms. */
        const int prefund = sp && sp->cmpiserv_prefund_nmos > 0 ? sp->cmpiserv_prefund_nmos : 0;
        struct AsOf {
            CMO *c;
            int64_t saved;
            bool set = false;
            ~AsOf()
            {
                if (set) c->cmo_latest_cdu_date = saved;
            }
        } asof{cmop, cmop->cmo_latest_cdu_date};
        if (cmop->cmo_closing_sched_case_12) {
            cmop->cmo_latest_cdu_date = qelm_YyyyMmDd_conv_from_yymm(pl->pl_qelmp->qelm_cdu_yymm);
            asof.set = true;
        }
        char date[FMT_YYYYMMDD_BUFSIZE];
        fmt_yyyymmdd(date, cm_loan_date_convert(cmop, pip, LOANDATE_MATURITY, pip->pi_remterm + prefund, 0, 0, 1, 0), 10);
        put(pl, str_printf(" DRAW_TERM %s", date));
    } else if (!la || la->loanattr_draw_term <= 0) {
        return;
    } else {
        put(pl, str_printf("  DRAW_TERM %d", la->loanattr_draw_term));
    }
    if (la && la->loanattr_max_draw != MAX_DRAW_NOT_SET && !(sp && sp->cmpiserv_rmlp)) {
        const double scale = survival_scale(sp);
        put(pl, scale > 0.0 ? trimmed(" MAX_DRAW %.12f", scale * la->loanattr_max_draw)
                            : str_printf(" MAX_DRAW %.2f", la->loanattr_max_draw));
    }
    const char *drawlock = nullptr;
    if (pl->pl_hook) pl->pl_hook("GET_DRAWLOCK:", &drawlock, pip);
    if (drawlock) put(pl, str_printf(" DRAW_LOCKOUT_WHEN ( %s );", drawlock));
    else if (sp && sp->cmpiserv_expr_draw_lockout)
        put(pl, " DRAW_LOCKOUT_WHEN ( " + expr_text(cmop, sp->cmpiserv_expr_draw_lockout) + " );");
}

/* The pool's strip fractions, written where they are not the ones the
** deal's strips give the pool by its rate. The defaults are worked out
** into the pool's own slot, so the pool's fractions are set aside for the
** time and put back on every way out: a pool whose group the deal lacks
** raises and must keep its fractions. */
class StripFractionsAside {
public:
    StripFractionsAside(CMO *cmop, POOL_INFO *pip) : cmop_(cmop), pip_(pip), own_(pip->pi_xrs_frac) { pip->pi_xrs_frac = nullptr; }
    ~StripFractionsAside()
    {
        if (pip_->pi_xrs_frac && pip_->pi_xrs_frac != own_) norvasys_free(pip_->pi_xrs_frac, 0, &cmop_->cmo_sys, nullptr);
        pip_->pi_xrs_frac = own_;
    }
    const double *own() const { return own_; }
    const double *defaults() const { return pip_->pi_xrs_frac; }
    StripFractionsAside(const StripFractionsAside &) = delete;
    StripFractionsAside &operator=(const StripFractionsAside &) = delete;

private:
    CMO *cmop_;
    POOL_INFO *pip_;
    double *own_;
};

void write_strip_fractions(WCDU_POOL_LINE *pl)
{
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    if (!pip->pi_xrs_frac) return;
    std::vector<std::string> pieces;
    {
        StripFractionsAside aside(cmop, pip);
        const int g = pip->pi_groupno;
        const double rate = pip->pi_coupon - cm_coll_masttrust_fee(cmop, g, 0, 1) - cm_coll_masttrust_fee(cmop, g, 0, 0);
        cmo_calc_default_pip_xrs_fracs(cmop, pip, nullptr, nullptr, nullptr, rate);
        if (!aside.defaults()) return;
        GROUP *gp = cm_groupp(cmop, g);
        if (!gp) cm_group_errdieno(cmop, g);
        const int n = gp->group_n_xrs < CM_MAX_XRS_FRACS - 1 ? gp->group_n_xrs : CM_MAX_XRS_FRACS - 1;
        bool differ = false;
        /* Strip i is entry i - 1 of both vectors. */
        for (int i = 1; i <= n; i++)
            if (std::fabs(pip->pi_origbal * aside.own()[i - 1] - pip->pi_origbal * aside.defaults()[i - 1]) > 0.01)
                differ = true;
        if (differ)
            for (int i = 1; i <= n; i++) pieces.push_back(str_printf(" XRS_%d %.14f ", i, aside.own()[i - 1]));
    }
    for (const std::string &t : pieces) put(pl, t);
}

void write_arrears(WCDU_POOL_LINE *pl)
{
    POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (!sp || !sp->cmpiserv_arrearagep) return;
    const auto *ap = static_cast<const PI_ARREARAGE *>(sp->cmpiserv_arrearagep);
    const double scale = survival_scale(sp) > 0.0 ? survival_scale(sp) : 1.0;
    const int remterm = qelm_adjust_pi_for_wrcollat_offset(pl->pl_qelmp, pip, ap->arrear_remterm, 1, 0);
    put(pl, str_printf(" ARREARAGE( CURBAL %.2f CURPMT %.2f ORIG_PI %.2f REMTERM %d )", ap->arrear_curbal,
                       scale * ap->arrear_curpmt, scale * ap->arrear_orig_pi, remterm));
}

void write_pik(WCDU_POOL_LINE *pl)
{
    CMO *cmop = deal(pl);
    const CMO_PISERV_INFO *sp = pl->pl_pip->pi_servp;
    const PI_PIK *pk = sp ? sp->cmpiserv_pikp : nullptr;
    if (pk && pk->pik_expr_rate) {
        put(pl, " PIK ( (" + expr_text(cmop, pk->pik_expr_rate) + "); )");
        return;
    }
    const double rate = ask_double(pl, "PIK_RATE:", pk ? pk->pik_rate : 0.0);
    const double startbal = ask_double(pl, "PIK_STARTBAL:", pk ? pk->pik_start_bal : 0.0);
    if (rate > 0.0)
        put(pl, startbal > 0.0 ? str_printf(" PIK ( %.8g STARTBAL %.2f )", rate, startbal) : str_printf(" PIK ( %.8g )", rate));
    else if (rate < 0.0 && startbal > 0.0)
        put(pl, str_printf(" PIK ( 0 STARTBAL %.2f )", startbal));
}

/* The loss amount the loan's status record keeps beyond what its status
** gives: a SOLD_REO status reads its own amount from its rate and balance. */
double kept_loss_amount(const PI_LOANSTAT *ls)
{
    if (!ls) return 0.0;
    const LOANSTAT_SLOT &reo = ls->pls_slots[LOANSTAT_SOLD_REO];
    const double derived = reo.lss_set ? reo.lss_pct * reo.lss_balance * 0.01 : 0.0;
    return std::fabs(ls->pls_loss_amount - derived) >= 0.005 ? ls->pls_loss_amount : 0.0;
}

/* The loan's status: one status by name with its numbers, or the whole
** table; a loss amount (the loan's own, or the one the host gives) makes a
** current loan's status explicit, as the reader keeps a loss amount only
** with a status. */
void write_loan_status(WCDU_POOL_LINE *pl)
{
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    PI_LOANSTAT temp{};
    const PI_LOANSTAT *ls = static_cast<const PI_LOANSTAT *>(pip->pi_loanstatp);
    const double loss = ask_double(pl, "LOSS_AMOUNT:", kept_loss_amount(ls));
    if (!ls && loss > 0.0) {
        temp.pls_slots[LOANSTAT_00].lss_set = 1;
        ls = &temp;
    }
    if (ls) {
        int npositive = 0, single = -1;
        bool table = false;
        for (int i = 0; i < PI_LOANSTAT_N_SLOTS; i++) {
            const int count = ls->pls_slots[i].lss_set;
            if (count != 0 && count != 1) table = true;
            if (count > 0) {
                npositive++;
                single = i;
            }
        }
        if (table || npositive > 1) {
            put(pl, " LOANSTAT TABLE");
            qelm_write_loanstat_table(pl->pl_qelmp, ls->pls_slots, pl->pl_fp, pl->pl_textp);
        } else if (npositive == 1 && (single != LOANSTAT_00 || loss > 0.0)) {
            const LOANSTAT_SLOT &s = ls->pls_slots[single];
            const char *name = loanstat_namelist[single];
            /* The count after 90P and 180P is the reader's only in the P
            ** style; a plain 90 keeps its own number there. */
            const bool p_form = (single == LOANSTAT_90 || single == LOANSTAT_180) && s.lss_value > 0 &&
                                (cmop->cmo_loanstat_style & LOANSTAT_STYLE_P);
            if (p_form)
                put(pl, (pl->pl_form_flags & 1) ? str_printf(" LOANSTAT %sP %d", name, s.lss_value)
                                                : str_printf(" LOANSTAT %s{#LOANSTAT_P}{%d}", name, s.lss_value));
            else
                put(pl, str_printf(" LOANSTAT %s", name));
            switch (single) {
            case LOANSTAT_FC:
            case LOANSTAT_REO:
            case LOANSTAT_BANKRUPT: put(pl, str_printf(" %d", s.lss_value)); break;
            case LOANSTAT_SOLD_FC:
            case LOANSTAT_REPURCH:
            case LOANSTAT_SOLD_REO:
                put(pl, str_printf(" %d", s.lss_value));
                put(pl, str_printf(" %.2f %d", s.lss_balance, s.lss_int));
                if (single == LOANSTAT_SOLD_REO) put(pl, trimmed(" %.8f", (double)s.lss_pct));
                break;
            default: break;
            }
        }
    }
    /* Readers before 3.2f read a blank. */
    if (loss > 0.0) put(pl, str_printf(" {#VERCOMP}{3.2f}{LOSS_AMOUNT %.2f}{ }", loss));
}

} // namespace

void wcdu_pool_amort_status(WCDU_POOL_LINE *pl)
{
    QELM *qelmp = pl->pl_qelmp;
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    const LOANATTR *la = pip->pi_loanattrp;
    if (pl->pl_letter != 'W') write_amortisation(pl);
    if (pl->pl_no_check == 0) ask_stream(pl, "NO_CHECK:");
    else if (pl->pl_letter != 'D' && pl->pl_letter != 'W') put(pl, " NO_CHECK");
    if (pip->pi_reinv_days > 0 && pip->pi_reinv_days != cm_pool_ndays_reinv_pool1(cmop, pip, cm_pool_dd_receives_cash(pip), 0))
        put(pl, str_printf(" REINV_DAYS %d", pip->pi_reinv_days));
    /* The reader keeps an unbought TBA loan as 1 (older records as 99). */
    if (!cmop->cmo_closing_sched_case_12 && la && la->loanattr_tba)
        put(pl, la->loanattr_tba == TBA_UNBOUGHT || la->loanattr_tba == TBA_UNBOUGHT_OLD ? " TBA" : " TBA BOUGHT");
    write_draws(pl);
    write_strip_fractions(pl);
    write_arrears(pl);
    write_pik(pl);
    write_loan_status(pl);
    qelm_write_loanvals(qelmp, pl->pl_fp, pl->pl_textp, pip, pl->pl_hook);
    if (pl->pl_extra_text) put(pl, str_printf(" %s ", pl->pl_extra_text));
}

/* ---- Call protection, yield maintenance and the schedules ---- */

namespace {

/* The word of one month's penalty kind, as the reader takes it back. */
std::string penalty_word(CMO *cmop, int kind, double value)
{
    switch (kind) {
    case YM_KIND_NONE: return "NONE";
    case YM_KIND_LOCKOUT: return "LOCKOUT";
    case YM_KIND_DEFEASANCE: return "DEFEASANCE";
    case YM_KIND_POINTS: return str_printf("%.8g", value);
    case YM_KIND_ORIGBAL: return str_printf("ORIGBAL_%.8g", value);
    case YM_KIND_YM: return "YM";
    case YM_KIND_NRM: return "NRM";
    case YM_KIND_MAX_YM_OR: return str_printf("MAX_YM_OR_%.8g", value);
    case YM_KIND_MIN_YM_OR: return str_printf("MIN_YM_OR_%.8g", value);
    /* The reader's word for a rule-of-78 penalty. */
    case YM_KIND_RULE78: return "RULE78";
    default:
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, str_printf("QELM_WRITE_1POOL_YMP: unknown YM flag (%d)", kind).c_str(), "",
                  "");
        return "";
    }
}

/* The month-by-month penalty kinds as runs, the months the call-protection
** offset says are past left out. A run is closed by the word of the next
** run, with "for <length>" (or "before <date>" on a deal that dates its
** collateral terms) when it lasted two months or more; the last run is
** open-ended. */
void write_prepay_flags(WCDU_POOL_LINE *pl, const YM *ymp)
{
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    const int n = ymp->ym_nflags;
    int o = pl->pl_callprot_offset;
    put(pl, " PREPAY_FLAG");
    if (o >= n) {
        put(pl, " NONE");
        return;
    }
    int i = 1;
    for (; o > 0; o--) i++;
    int lead = o < 0 ? -o : 0;
    const bool dated = cmop->cmo_deal_type == 20 && cmop->cmo_cdo_flag == 2 && !cmop->cmo_closing_sched_case_12;
    const int prefund = pip->pi_servp && pip->pi_servp->cmpiserv_prefund_nmos > 0 ? pip->pi_servp->cmpiserv_prefund_nmos : 0;
    int run = 0, kind = 0;
    double value = 0.0;
    for (; i <= n; i++) {
        const int k = ymp->ym_vflags[i];
        const double v = ymp->ym_vpoints ? ymp->ym_vpoints[i] : 0.0;
        if (run == 0 || k != kind || v != value) {
            const std::string word = penalty_word(cmop, k, v);
            if (run < 2) {
                put(pl, " " + word);
            } else if (dated) {
                char date[FMT_YYYYMMDD_BUFSIZE];
                fmt_yyyymmdd(date, cm_loan_date_convert(cmop, pip, 0, i + prefund, 0, 0, 1, 0), 10);
                put(pl, str_printf(" before %s %s", date, word.c_str()));
            } else {
                put(pl, str_printf(" for %d %s", run + lead, word.c_str()));
                lead = 0;
            }
            kind = k;
            value = v;
            run = 0;
        }
        run++;
    }
}

void write_call_protection(WCDU_POOL_LINE *pl, const YM *ymp)
{
    CMO *cmop = deal(pl);
    const CMO_PISERV_INFO *sp = pl->pl_pip->pi_servp;
    if (ymp->ym_expr_lockout_when) put(pl, " PREPAY_LOCKOUT_WHEN " + expr_text(cmop, ymp->ym_expr_lockout_when) + ";");
    if (ymp->ym_nflags <= 0) return;
    write_prepay_flags(pl, ymp);
    put(pl, " ;");
    if (ymp->ym_expr_limit[0]) put(pl, " PREPAY_LIMIT BALANCE (" + expr_text(cmop, ymp->ym_expr_limit[0]) + ");");
    if (ymp->ym_expr_limit[1]) put(pl, " PREPAY_LIMIT AMOUNT (" + expr_text(cmop, ymp->ym_expr_limit[1]) + ");");
    if (ymp->ym_expr_formula) put(pl, " YM_FORMULA " + expr_text(cmop, ymp->ym_expr_formula) + ";");
    if (sp && (sp->cmpiserv_flags & PISERV_EXTENDED_PENALTY_PERIOD)) put(pl, " EXTENDED_PENALTY_PERIOD");
    if (sp && (sp->cmpiserv_flags & PISERV_PENALTIES_ON_BALLOON_AMT)) put(pl, " PENALTIES_ON_BALLOON_AMT");
}

} // namespace

void wcdu_pool_callprot_scheds(WCDU_POOL_LINE *pl)
{
    QELM *qelmp = pl->pl_qelmp;
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    (void)ask_int(pl, "USE_DATACON_CALLPROT:", false);
    /* The handle keeps no servicing detail of its own to suppress, so the
    ** call protection the pool carries is always written. */
    if (pip->pi_ymp) write_call_protection(pl, static_cast<const YM *>(pip->pi_ymp));
    if (sp && sp->cmpiserv_expr_default_lockout)
        put(pl, " DEFAULT_LOCKOUT_WHEN " + expr_text(cmop, sp->cmpiserv_expr_default_lockout) + ";");
    const bool eecol = cdo_deal(cmop) && qelmp->qelm_cduqa_type == CDUQA_EECOL;
    const bool dated = cmop->cmo_closing_sched_case_12 != 0;
    if (eecol && dated) {
        ask_stream(pl, "CALLSCHED:");
        ask_stream(pl, "STEPUPSCHED:");
    }
    wcdu_pool_arm_stages(pl);
    ask_stream(pl, "ADDL_ASSET_STRING:");
    ask_stream(pl, "STEPUP_SCHED_MONTHS:");
    if (!dated) {
        if (pl->pl_amort_sched) qelm_write_1pool_amort_sched(qelmp, pip, pl->pl_fp, pl->pl_textp);
    } else if (eecol) {
        if (pl->pl_amort_sched) ask_stream(pl, "AMORTSCHED:");
    } else {
        if (pl->pl_amort_sched) {
            if (sp && sp->cmpiserv_amort_sched) qelm_write_1pool_amort_sched(qelmp, pip, pl->pl_fp, pl->pl_textp);
            else ask_stream(pl, "AMORTSCHED:");
        }
        if (pl->pl_int_sched) ask_stream(pl, "INTERESTSCHED:");
    }
}
