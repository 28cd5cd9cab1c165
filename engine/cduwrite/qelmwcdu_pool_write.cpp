/*
** One pool or loan written as one collateral line that the collateral
** reader reads again: the head, the rates, balance and terms of its kind,
** the keyword stretches in the order the reader takes them, then the
** loan's properties, its promissory notes and the prepayment comment.
*/
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmodeclare.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmoerr.h"
#include "sys/cmodates.h"
#include "sys/commutil_num.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"

namespace {

enum { BALLOON_AS_TERMS = 5, N_AMORT_NAMES = 14, AGENCY_CDS = 91, AGENCY_CPS = 92, SPECIAL_HEDGE = 6, CDUQA_EECOL = 6, DAYCOUNT_VECTOR_CODE = 7, CATEGORY_TERMLOAN = 11, AGENCY_FULL_FORM_ABOVE = 9 };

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

/* The pool's write-offset record: the run's work record of the pool while
** the handle writes a later month (collateral write offset not 0), else
** none. */
const MB_WORK *write_offset_record(const QELM *qelmp, const POOL_INFO *pip)
{
    return qelmp->qelm_collat_write_offset != 0 ? pip->pi_mb_workp : nullptr;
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
        if (!asked) return 0;
        /* A date whose month count from the update month does not pass
        ** the months to the next payment says nothing the count does not. */
        const int n = wcdu_pool_nextpay_months(pip);
        return wcdu_pool_date_months(qelmp, pip, wcdu_pool_nextpay_date(qelmp, pip, n)) > n ? 1 : 0;
    }
    return 0;
}

} // namespace

namespace {

/* The deal's latest update date standing at the update month (always, or
** only while the deal dates its collateral terms), put back however the
** conversion ends. */
struct UpdateMonthAsOf {
    explicit UpdateMonthAsOf(QELM *qelmp, bool always = false) : keep(qelmp->qelm_cmop->cmo_latest_cdu_date)
    {
        CMO *cmop = qelmp->qelm_cmop;
        if (always || cmop->cmo_closing_sched_case_12)
            cmop->cmo_latest_cdu_date = qelm_YyyyMmDd_conv_from_yymm(qelmp->qelm_cdu_yymm);
    }
    CmoKeep<int64_t> keep;
};

} // namespace

int wcdu_pool_nextpay_months(const POOL_INFO *pip)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    return sp && sp->cmpiserv_nextpay_mos > 0 ? sp->cmpiserv_nextpay_mos : 0;
}

long wcdu_pool_nextpay_date(QELM *qelmp, POOL_INFO *pip, int months)
{
    UpdateMonthAsOf asof(qelmp, true);
    return (long)cm_loan_date_convert(qelmp->qelm_cmop, pip, LOANDATE_MATURITY, months, 0, 0, 1, 0);
}

int wcdu_pool_date_months(QELM *qelmp, POOL_INFO *pip, long date)
{
    UpdateMonthAsOf asof(qelmp, true);
    return (int)cm_loan_date_convert(qelmp->qelm_cmop, pip, LOANDATE_MATURITY, date, 1, 0, 1, 0);
}

long wcdu_pool_line_maturity_date(QELM *qelmp, POOL_INFO *pip, CDU_LABEL_FCN hook)
{
    CMO *cmop = qelmp->qelm_cmop;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const int prefund = sp && sp->cmpiserv_prefund_nmos > 0 ? sp->cmpiserv_prefund_nmos : 0;
    long date = 0;
    {
        UpdateMonthAsOf asof(qelmp);
        date = (long)cm_loan_date_convert(cmop, pip, LOANDATE_MATURITY, pip->pi_remterm + prefund, 0, 0, 1, 0);
    }
    if (hook) hook("MATUR_DATE:", &date, pip);
    return date;
}

std::string wcdu_pool_line_swap_body(QELM *qelmp, POOL_INFO *pip, double factor, CDU_LABEL_FCN hook,
                                     const std::string &head)
{
    CMO *cmop = qelmp->qelm_cmop;
    CMO_PISERV_INFO *sp = pip->pi_servp;
    const char *gross = sp ? (const char *)sp->piserv_expr_grossrate : nullptr;
    const long matur = wcdu_pool_line_maturity_date(qelmp, pip, hook);
    char date[FMT_YYYYMMDD_BUFSIZE];
    fmt_yyyymmdd(date, matur, 10);
    std::string out = head;
    if (pip->pi_agency == AGENCY_CDS) {
        const PI_CDS *cds = sp ? static_cast<const PI_CDS *>(sp->cmpiserv_cdsp) : nullptr;
        out += str_printf(" (%.2f", factor * pip->pi_origbal);
        if (cds && cds->cds_funded && cds->cds_funding_expr)
            out += str_printf(" %.9f", pip->pi_coupon);
        else if (gross) {
            /* Readers before 3.1F take no formula here. The deal's version
            ** is the one its first line (or CMOVER_COMPATIBLE) asks for; a
            ** deal that asks for none is refused too. */
            if (!cmop->cmo_required_version[0] || norvasys_version_cmp(cmop->cmo_required_version, "3.1F") < 0)
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                          "QELM_WRITE_CDU: piserv_expr_grossrate on CDS Assets requires CDI version 3.1F or higher", "",
                          "");
            out += str_printf(" (%s);", gross);
        } else
            out += str_printf(" %.9f", pip->pi_coupon);
        out += str_printf(" %s%s", date, ":SEASONED");
        if (cdo_deal(cmop) && qelmp->qelm_cduqa_type == CDUQA_EECOL) {
            /* The hook appends its own terms at the end of the line. */
            std::vector<char> buf(WCDU_LINE_SIZE, '\0');
            const size_t n = std::min(out.size(), buf.size() - 1);
            memcpy(buf.data(), out.data(), n);
            if (hook) hook("EECOL_CDSINFO:", buf.data() + n, pip);
            buf.back() = '\0';
            out = buf.data();
        } else if (cds) {
            if (cds->cds_at_liquidation) out += " COVERS LOSS AT_LIQUIDATION";
            if (cds->cds_intshort == 2) out += " COVERS INTSHORT FIXED_CAP";
            if (cds->cds_loss_kind == 2) out += " COVERS LOSS IMPLIED_WRITEDOWN";
            if (cds->cds_by_rules) out += " COVERS LOSS BY_RULES";
            if (cds->cds_funded) {
                out += " FUNDED";
                if (cds->cds_funding_expr) out += str_printf(" AT %s", (const char *)cds->cds_funding_expr);
            }
        }
        out += ")";
    } else if (pip->pi_agency == AGENCY_CPS) {
        const LOANATTR *la = pip->pi_loanattrp;
        const LOANDATA *ldp = la ? cm_find_list_loandatap(la->loanattr_loandata, "HEDGE") : nullptr;
        if (ldp && ldp->ld_text && strcmp(ldp->ld_text, "Y") == 0) pip->pi_gtpm_type = SPECIAL_HEDGE;
        const MB_WORK *wo = write_offset_record(qelmp, pip);
        if (gross)
            out += str_printf(" ((%s);", gross) + str_printf(" INIT %15.12f ", wo ? wo->w_grossrate : pip->pi_coupon);
        else
            out += str_printf(" (%.9f", pip->pi_coupon);
        out += str_printf(" %s%s%s)", date, ":SEASONED", pip->pi_gtpm_type == SPECIAL_HEDGE ? " HEDGE" : "");
        /* The protection buyer's line takes no participation. */
        pip->pi_pct_princ = 0.0;
    }
    return out;
}

std::string wcdu_pool_line_date_terms(WCDU_POOL_LINE *pl)
{
    QELM *qelmp = pl->pl_qelmp;
    CMO *cmop = qelmp->qelm_cmop;
    POOL_INFO *pip = pl->pl_pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const LOANATTR *la = pip->pi_loanattrp;
    std::string out;
    if (!pl->pl_pay_day_written) {
        std::string token;
        pl->pl_pay_day_written = qelm_write_cdu_1pool_maybe_pay_dd(qelmp, pip, nullptr, &token);
        out += token;
    }
    const int prefund = sp && sp->cmpiserv_prefund_nmos > 0 ? sp->cmpiserv_prefund_nmos : 0;
    long balloon = 0;
    if (pip->pi_balloon != 0) {
        UpdateMonthAsOf asof(qelmp);
        balloon = (long)cm_loan_date_convert(cmop, pip, 0, pip->pi_balloon + prefund, 0, 0, 1, 0);
    }
    char matur[FMT_YYYYMMDD_BUFSIZE], bal[FMT_YYYYMMDD_BUFSIZE];
    fmt_yyyymmdd(matur, wcdu_pool_line_maturity_date(qelmp, pip, pl->pl_hook), 10);
    fmt_yyyymmdd(bal, balloon, 10);
    const bool performing = !sp || sp->cmpiserv_nonperf_type == 0;
    /* A performing loan that accrues from its first days starts fresh. */
    const bool fresh = qelmp->qelm_collat_write_offset == 0 && performing && la && la->loanattr_accrual_mode > 0 &&
                       cmop->cmo_closing_sched_case_12;
    out += fresh ? str_printf(" %s:0 %s:0", matur, matur) : str_printf(" %s:SEASONED %s:SEASONED", matur, matur);
    out += str_printf(" %s", matur);
    if (pip->pi_balloon != 0 && pip->pi_balloon_sched != BALLOON_AS_TERMS) {
        const int n_ext = la && la->loanattr_balloon_ext ? la->loanattr_n_balloon_ext : 0;
        if (n_ext > 0) out += str_printf(" ORIG_BALLOON %s", bal);
        const char *name = wcdu_pool_balloon_sched_name(cmop, pip);
        if (!name) return out;
        out += str_printf(" BALLOON %s%s %s", pip->pi_balloon_io ? "IO " : "", name, bal);
        for (int i = 0; i < n_ext; i++) {
            const BALLOONEXT &e = la->loanattr_balloon_ext[i];
            std::string rate = str_printf("%.6f", e.balloonext_coupon_stepup);
            std::vector<char> buf(rate.begin(), rate.end());
            buf.push_back('\0');
            trim_float_decimals(buf.data(), 0);
            out += str_printf(" %s %d %s", i == 0 ? "EXTEND" : "NEXT_EXTEND", e.balloonext_nmonths, buf.data());
            const int t = e.balloonext_amort_type;
            out += str_printf(" %s", t == 99 || t < 0 || t >= N_AMORT_NAMES ? "DEFAULT" : pool_amort_namelist[t]);
        }
    }
    return out;
}

std::string wcdu_pool_line_full_rates(QELM *qelmp, const POOL_INFO *pip, double factor)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const char *gross = sp ? (const char *)sp->piserv_expr_grossrate : nullptr;
    const char *fee_expr = sp ? (const char *)sp->cmpiserv_expr_servfee : nullptr;
    /* Under the write offset a formula's INIT is its value in the month
    ** written, which the run left in the pool's work record. The rate over
    ** a fee formula is then the month's fee plus the month's net coupon,
    ** that is the record's gross coupon: a pool without an ARM record keeps
    ** the update's net coupon, and that with the month's fee would move
    ** the gross rate the run kept. */
    const MB_WORK *wo = write_offset_record(qelmp, pip);
    std::string out;
    if (gross)
        out = str_printf(" WAC (%s);", gross) +
              str_printf(" INIT %15.12f ", wo ? wo->w_grossrate : pip->pi_coupon + pip->pi_servfee);
    else if (fee_expr && wo)
        out = trimmed_limited(" WAC %15.12f", wo->w_grossrate, 9);
    else
        out = trimmed_limited(" WAC %15.12f", pip->pi_servfee + pip->pi_coupon, 9);
    out += factor == 1e-20 ? str_printf(" 1e-20 %12.2f", pip->pi_origbal) : str_printf(" %14.12f %12.2f", factor, pip->pi_origbal);
    out += wcdu_pool_line_serv_daycount(qelmp, pip);
    if (fee_expr)
        out += str_printf(" (%s);", fee_expr) + str_printf(" INIT %15.12f ", wo ? wo->w_servrate : pip->pi_servfee);
    else
        out += trimmed_limited(" %14.12f", pip->pi_servfee, 8);
    out += trimmed_limited(" %14.12f", pip->pi_bv_servfee, 8);
    return out;
}

std::string wcdu_pool_line_component_rates(const POOL_INFO *pip, double factor)
{
    return str_printf(" WAC %s %15.12f %12.2f %7.5f %7.5f", "COMPONENT", factor, pip->pi_origbal, pip->pi_servfee,
                      pip->pi_bv_servfee);
}

int qelm_write_cdu_1pool(QELM *qelmp, FILE *fp, std::string *textp, POOL_INFO *pip, PI_ARM *armp, const char *extra_text,
                         int no_check, unsigned char form_flags, CDU_LABEL_FCN hook)
{
    CMO *cmop = qelmp->qelm_cmop;
    /* The pool is the deal's current pool while its line is written: the
    ** text of a loan function's call (LOANYM ...) is written in the pool's
    ** context. */
    CmoKeep<void *> keep_pool(cmop->cmo_cur_pip);
    cmop->cmo_cur_pip = pip;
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
    std::string head = wcdu_pool_line_head(qelmp, pip, letter, form_flags, hook, &pl.pl_pay_day_written);
    const double factor = wcdu_pool_line_factor(qelmp, pip);
    switch (letter) {
    case 'W':
        put(qelmp, fp, textp, head + wcdu_pool_line_w_body(pip, factor));
        break;
    case 'D':
        put(qelmp, fp, textp, wcdu_pool_line_swap_body(qelmp, pip, factor, hook, head));
        break;
    case 'C':
        wcdu_pool_line_c_body(qelmp, pip, head, fp, textp, hook);
        break;
    default:
        if (pip->pi_component)
            head += wcdu_pool_line_component_rates(pip, factor);
        else
            head += full_form(qelmp, pip) ? wcdu_pool_line_full_rates(qelmp, pip, factor)
                                          : wcdu_pool_line_short_rates(qelmp, pip, factor);
        put(qelmp, fp, textp, head);
        put(qelmp, fp, textp, wcdu_pool_line_prefund(qelmp, pip, pl.pl_callprot_offset));
        if (cdo_deal(cmop) && qelmp->qelm_cduqa_type == CDUQA_EECOL)
            put(qelmp, fp, textp, wcdu_pool_line_date_terms(&pl));
        else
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
