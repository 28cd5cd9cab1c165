/*
** The keyword stretches of a pool line after its rates and terms: the
** pool's attributes, its payment and accrual keywords, the student-loan,
** ARM, reverse-mortgage and asset-record groups, the amortisation, draw and
** loan-status keywords, and call protection with the schedules after the
** line. A pool that carries nothing of a stretch gets what the reader takes
** for "nothing declared" (mostly no text at all); the forms of a stretch
** that are not written yet raise "<function>: <what>: not yet supported".
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmoloandata.h"
#include "engine/collat/cmoloanterm.h"
#include "engine/collat/cmopiserv.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"

namespace {

enum {
    AGENCY_CPS = 92,
    CATEGORY_REVENUE = 14,
    CDUQA_EECOL = 6,
    GTPM_GRADUATED = 1,
    GTPM_TIERED = 2
};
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

[[noreturn]] void later(WCDU_POOL_LINE *pl, const char *fn, const char *what) { cm_not_yet_supported(deal(pl), fn, what); }

bool cdo_deal(const CMO *cmop)
{
    return (cmop->cmo_deal_type == 19 || cmop->cmo_deal_type == 20) && cmop->cmo_cdo_flag == 2;
}

double survival_scale(const CMO_PISERV_INFO *sp)
{
    return sp && sp->cmpiserv_init_surv_scale > 0.0 && sp->cmpiserv_init_surv_scale != 1.0 ? sp->cmpiserv_init_surv_scale
                                                                                           : 0.0;
}

} // namespace

/* ---- Attributes, loan data and reference assets ---- */

void wcdu_pool_attributes(WCDU_POOL_LINE *pl)
{
    static const char *const fn = "wcdu_pool_attributes";
    QELM *qelmp = pl->pl_qelmp;
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    if (strlen(pip->pi_state) == 2) {
        std::string s = str_printf(" STATE %s", pip->pi_state);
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
    const LOANATTR *la = pip->pi_loanattrp;
    if (la && pl->pl_letter != 'C') {
        if (la->loanattr_actfactor != LOAN_ACTFACTOR_NOT_SET) put(pl, str_printf(" %s %12.9f", "ACTFACTOR", la->loanattr_actfactor));
        /* The codes in the reader's word order; SERV is not written. */
        for (int i = 0; loanattr_list[i]; i++)
            if (la->loanattr_codes[i][0] && strcmp(loanattr_list[i], "SERV") != 0)
                put(pl, str_printf(" %s %s", loanattr_list[i], la->loanattr_codes[i]));
        /* With a street or city the address is theirs, joined again when
        ** the pool is read; one given alone after the state is not written yet. */
        if (la->loanattr_address && !la->loanattr_street && !la->loanattr_city)
            later(pl, fn, "the address after the state");
        if (la->loanattr_city) put(pl, str_printf(" CITY \"%s\"", la->loanattr_city));
        if (la->loanattr_street) put(pl, str_printf(" ADDRESS \"%s\"", la->loanattr_street));
        if (la->loanattr_userstr) put(pl, str_printf(" USERSTR \"%s\"", la->loanattr_userstr));
    }
    if (la && la->loanattr_loandata) later(pl, fn, "loan data items");
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (sp && (sp->cmpiserv_ref_id || (sp->cmpiserv_ref_pip && sp->cmpiserv_ref_pip != pip)))
        later(pl, fn, "reference assets");
}

/* ---- Payment, accrual, servicing and forbearance ---- */

void wcdu_pool_payment_keywords(WCDU_POOL_LINE *pl)
{
    static const char *const fn = "wcdu_pool_payment_keywords";
    QELM *qelmp = pl->pl_qelmp;
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const LOANATTR *la = pip->pi_loanattrp;
    if (!pl->pl_pay_day_written) pl->pl_pay_day_written = qelm_write_cdu_1pool_maybe_pay_dd(qelmp, pip, pl->pl_fp, pl->pl_textp);
    if (pip->pi_gtpm_type == GTPM_GRADUATED || pip->pi_gtpm_type == GTPM_TIERED) later(pl, fn, "graduated and tiered payments");
    if (pip->pi_category == CATEGORY_REVENUE) later(pl, fn, "revenue loans");
    const double scale = survival_scale(sp);
    if (sp) {
        const double f = sp->cmpiserv_init_surv_factor * (scale > 0.0 ? scale : 1.0);
        if (f > 0.0 && f != 1.0) later(pl, fn, "survival factors");
        if (sp->cmpiserv_flags & 2) later(pl, fn, "independently clustered loans");
    }
    const int pay_bd = ask_int(pl, "BD_METHOD_PAYMENT:");
    if (pip->pi_daycount_method || pip->pi_businessday_method || pay_bd) later(pl, fn, "payment day counts");
    if (sp && sp->cmpiserv_expr_curpmt) later(pl, fn, "current payment formulas");
    if (pip->pi_curpmt > 0.0 && !(cdo_deal(cmop) && qelmp->qelm_cduqa_type == CDUQA_EECOL)) {
        std::string v = scale > 0.0 ? trimmed(" %.12f", scale * pip->pi_curpmt)
                        : qelmp->qelm_collat_write_offset > 0 ? str_printf(" %.12f", pip->pi_curpmt)
                                                             : str_printf(" %.2f", pip->pi_curpmt);
        /* A payment too small for its text is kept as a token amount. */
        if (v == " 0" || v == " 0.00") v = " 1e-10";
        put(pl, " CURPMT" + v);
    }
    if (sp && (sp->cmpiserv_expr_addl_pmt || sp->cmpiserv_expr_addl_balred)) later(pl, fn, "additional payment formulas");
    if (pip->pi_init_bv > 0.0) put(pl, str_printf(" INIT_BV %.9f", pip->pi_init_bv));
    if (sp && sp->cmpiserv_pmts_per_year >= 1 && sp->cmpiserv_pmts_per_year <= 11)
        put(pl, str_printf(" FREQ %s", format_freq(sp->cmpiserv_pmts_per_year)));
    (void)ask_int(pl, "EECDU_RUN:", false);
    if (pl->pl_next_paydate_flag || (sp && sp->cmpiserv_nextpay_mos > 0) ||
        (la && (la->loanattr_accrual_mode == 1 || la->loanattr_accrual_mode == 2)))
        later(pl, fn, "next payment dates and first accrual days");
    if (sp) {
        if (sp->cmpiserv_accrual_lag > 0) put(pl, str_printf(" ACCRUAL_LAG %d", sp->cmpiserv_accrual_lag));
        if (sp->cmpiserv_master_serv > 0.0) later(pl, fn, "master servicing");
        if (sp->cmpiserv_nonperf_type == 1) put(pl, " NON_PERFORMING");
        else if (sp->cmpiserv_nonperf_type >= 2) later(pl, fn, "defaulted and deferring loans");
    }
    if (pip->pi_full_pool == 1) later(pl, fn, "FULL pools");
    if (pip->pi_ltv > 0.0f) {
        std::string s = trimmed(" LTV %6.2f", pip->pi_ltv);
        if (pip->pi_ltv2 > 0.0f) s += trimmed(" %6.2f", pip->pi_ltv2);
        put(pl, s);
    }
    if (sp && sp->cmpiserv_unmod_pip) later(pl, fn, "pre-modification terms");
    if (ask_double(pl, "UNMODIFIED_WAC:", -1.0) > 0.0) later(pl, fn, "pre-modification terms");
    if (ask_int(pl, "UNMODIFIED_ORIGTERM:") > 0) later(pl, fn, "pre-modification terms");
    if (ask_double(pl, "ARM_PREMOD_WAC:", sp && sp->cmpiserv_premod_wac > 0.0 ? sp->cmpiserv_premod_wac : 0.0) > 0.0)
        later(pl, fn, "pre-modification ARM rates");
    const double as_loss = ask_double(pl, "FORBEARANCE_AS_LOSS:", sp && sp->cmpiserv_forbear_as_loss >= 0.01 ? sp->cmpiserv_forbear_as_loss : 0.0);
    const double as_bal =
        ask_double(pl, "FORBEARANCE_AS_BALANCE:", sp && sp->cmpiserv_forbear_as_nonpbal >= 0.01 ? sp->cmpiserv_forbear_as_nonpbal : 0.0);
    const int addl = ask_int(pl, "ADDL_FORBEARANCE_TREATMENT:");
    if (as_loss > 0.0 || as_bal > 0.0 || addl) later(pl, fn, "forbearance");
    const double plain = ask_double(pl, "FORBEARANCE_AMT:", sp && sp->cmpiserv_forbear_total >= 0.01 ? sp->cmpiserv_forbear_total : -1.0);
    int treatment = sp ? sp->cmpiserv_forbear_method : 0;
    if (pl->pl_hook) pl->pl_hook("FORBEARANCE_TREATMENT:", &treatment, pip);
    if (plain > 0.0 || treatment) later(pl, fn, "forbearance");
}

/* ---- The student-loan, ARM and reverse-mortgage groups ---- */

void wcdu_pool_student_loan(WCDU_POOL_LINE *pl)
{
    const CMO_PISERV_INFO *sp = pl->pl_pip->pi_servp;
    if (sp && sp->cmpiserv_stlp) later(pl, "wcdu_pool_student_loan", "student loans");
}

void wcdu_pool_arm_terms(WCDU_POOL_LINE *pl)
{
    if (pl->pl_armp || pl->pl_pip->pi_armp) later(pl, "wcdu_pool_arm_terms", "ARM and step-up terms");
}

void wcdu_pool_asset_records(WCDU_POOL_LINE *pl)
{
    const CMO_PISERV_INFO *sp = pl->pl_pip->pi_servp;
    if (sp && (sp->cmpiserv_rmlp || sp->cmpiserv_cash_subacct)) later(pl, "wcdu_pool_asset_records", "reverse mortgages and asset records");
}

/* ---- Amortisation, draws, arrears, PIK and loan status ---- */

void wcdu_pool_amort_status(WCDU_POOL_LINE *pl)
{
    static const char *const fn = "wcdu_pool_amort_status";
    QELM *qelmp = pl->pl_qelmp;
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const LOANATTR *la = pip->pi_loanattrp;
    if (pl->pl_letter != 'W') {
        const double io_amt = ask_double(pl, "AMORT_IO_AMT:", 0.0);
        const double io_pct = ask_double(pl, "AMORT_IO_PCT:", 0.0);
        if (pip->pi_amort_type != 0) later(pl, fn, "amortisation kinds");
        if (io_amt > 0.0 || io_pct > 0.0 || (sp && sp->cmpiserv_amortinfop && sp->cmpiserv_amortinfop->amort_text))
            later(pl, fn, "interest-only amortisation");
    }
    if (pl->pl_no_check == 0) ask_stream(pl, "NO_CHECK:");
    else if (pl->pl_letter != 'D' && pl->pl_letter != 'W') put(pl, " NO_CHECK");
    if (pip->pi_reinv_days > 0) later(pl, fn, "reinvestment days");
    if (!cmop->cmo_closing_sched_case_12 && la && la->loanattr_tba) later(pl, fn, "TBA marks");
    if (ask_int(pl, "DRAWTERM_TO_MATURITY:") != 0 || (la && la->loanattr_draw_term > 0)) later(pl, fn, "draws");
    const char *drawlock = nullptr;
    if (pl->pl_hook) pl->pl_hook("GET_DRAWLOCK:", &drawlock, pip);
    if (drawlock || (sp && sp->cmpiserv_expr_draw_lockout)) later(pl, fn, "draw lockouts");
    if (pip->pi_xrs_frac) later(pl, fn, "subset-strip fractions");
    if (sp && sp->cmpiserv_arrearagep) later(pl, fn, "arrears");
    if (sp && sp->cmpiserv_pikp) later(pl, fn, "payment in kind");
    if (ask_double(pl, "PIK_RATE:", 0.0) != 0.0 || ask_double(pl, "PIK_STARTBAL:", 0.0) > 0.0) later(pl, fn, "payment in kind");
    if (ask_double(pl, "LOSS_AMOUNT:", 0.0) > 0.0 || pip->pi_loanstatp) later(pl, fn, "loss amounts and loan status");
    qelm_write_loanvals(qelmp, pl->pl_fp, pl->pl_textp, pip, pl->pl_hook);
    if (pl->pl_extra_text) put(pl, str_printf(" %s ", pl->pl_extra_text));
}

/* ---- Call protection, yield maintenance and the schedules ---- */

void wcdu_pool_callprot_scheds(WCDU_POOL_LINE *pl)
{
    static const char *const fn = "wcdu_pool_callprot_scheds";
    QELM *qelmp = pl->pl_qelmp;
    CMO *cmop = deal(pl);
    POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    (void)ask_int(pl, "USE_DATACON_CALLPROT:", false);
    if (pip->pi_ymp) later(pl, fn, "call protection");
    if (sp && sp->cmpiserv_expr_default_lockout) later(pl, fn, "default lockouts");
    if (cdo_deal(cmop) && qelmp->qelm_cduqa_type == CDUQA_EECOL && cmop->cmo_closing_sched_case_12 && pl->pl_hook)
        later(pl, fn, "host call and step-up schedules");
    ask_stream(pl, "ADDL_ASSET_STRING:");
    ask_stream(pl, "STEPUP_SCHED_MONTHS:");
    /* The schedule kinds that write schedules after the line raise above,
    ** so neither the amortisation nor the interest schedule is asked for. */
    if (pl->pl_amort_sched || pl->pl_int_sched) later(pl, fn, "amortisation and interest schedules");
}
