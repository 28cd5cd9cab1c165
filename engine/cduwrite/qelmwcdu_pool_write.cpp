/*
** One pool or loan written as one collateral line that the collateral
** reader reads again: the head, the rates, balance and terms of its kind,
** the keyword stretches in the order the reader takes them, then the
** loan's properties, its promissory notes and the prepayment comment.
*/
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"

namespace {

enum { CDUQA_EECOL = 6, DAYCOUNT_VECTOR_CODE = 7, CATEGORY_TERMLOAN = 11, AGENCY_FULL_FORM_ABOVE = 9 };

void put(QELM *qelmp, FILE *fp, std::string *textp, const std::string &text)
{
    CMO *cmop = qelmp->qelm_cmop;
    if (fp) norvasys_fm_printf(fp, nullptr, text.c_str(), cmop ? &cmop->cmo_sys : nullptr, nullptr);
    if (textp) textp->append(text);
}

/* A number printed with fmt, at most max trailing zeros removed. */
std::string trimmed_limited(const char *fmt, double v, int max)
{
    const std::string s = str_printf(fmt, v);
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    trim_float_decimals_limited(buf.data(), 0, max);
    return std::string(buf.data());
}

bool cdo_deal(const CMO *cmop)
{
    return (cmop->cmo_deal_type == 19 || cmop->cmo_deal_type == 20) && cmop->cmo_cdo_flag == 2;
}

bool full_form(const QELM *qelmp, const POOL_INFO *pip)
{
    const int c = qelmp->qelm_deal_category;
    return c == 2 || c == 8 || c == 9 || c == 10 || pip->pi_agency > AGENCY_FULL_FORM_ABOVE;
}

/* Whether the next payment goes on the line as a date: asked of the hook
** for a loan paying less often than monthly. */
int next_paydate_flag(QELM *qelmp, POOL_INFO *pip, char letter, CDU_LABEL_FCN hook)
{
    if (letter == 'D') return 0;
    CMO *cmop = qelmp->qelm_cmop;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const LOANATTR *la = pip->pi_loanattrp;
    if (qelmp->qelm_collat_write_offset == 0 && cmop->cmo_closing_sched_case_12 && (!sp || sp->cmpiserv_nonperf_type == 0) &&
        ((sp && sp->cmpiserv_nextpay_mos > 0) || pip->pi_category == CATEGORY_TERMLOAN || (la && la->loanattr_accrual_mode > 0)))
        return 1;
    if (sp && hook && sp->cmpiserv_pmts_per_year >= 1 && sp->cmpiserv_pmts_per_year <= 6) {
        int asked = 0;
        hook("LOAN_HAS_NEXT_PAYDATE:", &asked, pip);
        if (asked) cm_not_yet_supported(cmop, "qelm_write_cdu_1pool", "next payment dates asked by the host");
    }
    return 0;
}

} // namespace

std::string wcdu_pool_line_full_rates(QELM *qelmp, const POOL_INFO *pip, double factor)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const char *gross = sp ? (const char *)sp->piserv_expr_grossrate : nullptr;
    const char *fee_expr = sp ? (const char *)sp->cmpiserv_expr_servfee : nullptr;
    std::string out;
    if (gross)
        out = str_printf(" WAC (%s);", gross) + str_printf(" INIT %15.12f ", pip->pi_coupon + pip->pi_servfee);
    else
        out = trimmed_limited(" WAC %15.12f", pip->pi_servfee + pip->pi_coupon, 9);
    out += factor == 1e-20 ? str_printf(" 1e-20 %12.2f", pip->pi_origbal) : str_printf(" %14.12f %12.2f", factor, pip->pi_origbal);
    out += wcdu_pool_line_serv_daycount(qelmp, pip);
    if (fee_expr)
        out += str_printf(" (%s);", fee_expr) + str_printf(" INIT %15.12f ", pip->pi_servfee);
    else
        out += trimmed_limited(" %14.12f", pip->pi_servfee, 8);
    out += trimmed_limited(" %14.12f", pip->pi_bv_servfee, 8);
    return out;
}

int qelm_write_cdu_1pool(QELM *qelmp, FILE *fp, std::string *textp, POOL_INFO *pip, PI_ARM *armp, const char *extra_text,
                         int no_check, unsigned char form_flags, CDU_LABEL_FCN hook)
{
    CMO *cmop = qelmp->qelm_cmop;
    WCDU_POOL_LINE pl{};
    pl.pl_qelmp = qelmp;
    pl.pl_fp = fp;
    pl.pl_textp = textp;
    pl.pl_pip = pip;
    pl.pl_extra_text = extra_text;
    pl.pl_no_check = no_check;
    pl.pl_form_flags = form_flags;
    pl.pl_hook = hook;
    pl.pl_letter = wcdu_pool_letter(pip);
    if (pl.pl_letter == ' ' && !armp) armp = pip->pi_armp;
    pl.pl_armp = armp;
    const char letter = pl.pl_letter;

    pl.pl_next_paydate_flag = next_paydate_flag(qelmp, pip, letter, hook);
    if (hook) hook("CALLPROT_OFFSET:", &pl.pl_callprot_offset, pip);
    std::string head = wcdu_pool_line_head(qelmp, pip, letter, form_flags, hook);
    const double factor = wcdu_pool_line_factor(qelmp, pip);
    switch (letter) {
    case 'W':
        put(qelmp, fp, textp, head + wcdu_pool_line_w_body(pip, factor));
        break;
    case 'D':
        cm_not_yet_supported(cmop, "qelm_write_cdu_1pool", "swap assets");
    case 'C':
        wcdu_pool_line_c_body(qelmp, pip, head, fp, textp, hook);
        break;
    default:
        if (pip->pi_component) cm_not_yet_supported(cmop, "qelm_write_cdu_1pool", "component pools");
        head += full_form(qelmp, pip) ? wcdu_pool_line_full_rates(qelmp, pip, factor) : wcdu_pool_line_short_rates(qelmp, pip, factor);
        put(qelmp, fp, textp, head);
        put(qelmp, fp, textp, wcdu_pool_line_prefund(qelmp, pip, pl.pl_callprot_offset));
        if (cdo_deal(cmop) && qelmp->qelm_cduqa_type == CDUQA_EECOL)
            cm_not_yet_supported(cmop, "qelm_write_cdu_1pool", "maturity and balloon dates");
        put(qelmp, fp, textp, wcdu_pool_line_terms(qelmp, pip));
        break;
    }
    wcdu_pool_attributes(&pl);
    if (letter == 'C') return 0;
    wcdu_pool_payment_keywords(&pl);
    wcdu_pool_student_loan(&pl);
    wcdu_pool_arm_terms(&pl);
    wcdu_pool_asset_records(&pl);
    wcdu_pool_amort_status(&pl);
    wcdu_pool_callprot_scheds(&pl);
    LOANATTR *la = pip->pi_loanattrp;
    if (la)
        for (CMO_PROPERTY *propp = la->loanattr_properties; propp; propp = propp->prop_nextp)
            qelm_write_1property(qelmp, fp, textp, propp, 1, hook);
    if (letter == ' ') return 0;
    if (la)
        for (CMO_PNOTE *np = la->loanattr_pnotes; np; np = np->pnote_nextp)
            qelm_write_1pnote(qelmp, fp, textp, np, 1, no_check, hook);
    wcdu_pool_prepay_comment(qelmp, pip, fp, textp);
    return 0;
}
