/*
** The pool line of an update file: pieces of the line that stand on
** their own. The record letter and the head of the line (pool number,
** CUSIP, loan name and agency); the factor the line carries; the
** prepayment comment after a pool line, the pool's twelve recent speeds
** for the reader of the file, which the collateral reader takes for a
** comment.
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmodeclare.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"

namespace {

constexpr float PREPHIST_NOT_AVAILABLE = 99999.0f;

void emit(QELM *qelmp, FILE *fp, std::string *textp, const std::string &text)
{
    if (fp) norvasys_fm_printf(fp, nullptr, text.c_str(), &qelmp->qelm_cmop->cmo_sys, nullptr);
    if (textp) textp->append(text);
}

/* A speed below the smallest one written is kept as 0 in the pool. */
void zero_small(float *v, double below)
{
    for (int i = 0; i < 6; i++)
        if (v[i] != PREPHIST_NOT_AVAILABLE && std::fabs(v[i]) < below) v[i] = 0.0f;
}

std::string speeds(const float *v, const char *fmt, bool dated)
{
    std::string out;
    for (int i = 0; i < 6; i++) {
        if (v[i] == PREPHIST_NOT_AVAILABLE || !dated) out += " NA";
        else out += str_printf(fmt, (double)v[i]);
    }
    return out;
}

} // namespace

void wcdu_pool_prepay_comment(QELM *qelmp, POOL_INFO *pip, FILE *fp, std::string *textp)
{
    zero_small(pip->pi_prephist_cpr, 0.009);
    zero_small(pip->pi_prephist_psa, 0.9);
    bool any = false;
    for (int i = 0; i < 6; i++)
        if (pip->pi_prephist_cpr[i] != PREPHIST_NOT_AVAILABLE || pip->pi_prephist_psa[i] != PREPHIST_NOT_AVAILABLE)
            any = true;
    if (!any) return;
    const bool dated = qelmp->qelm_cmop->cmo_closing_sched_case_12 != 0;
    emit(qelmp, fp, textp,
         "\n! CPR" + speeds(pip->pi_prephist_cpr, " %.2f", dated) + " PSA" + speeds(pip->pi_prephist_psa, " %.0f", dated));
}

/* ---- The record letter and the head of the line ---- */

namespace {

enum { CFTYPE_T = 35, CFTYPE_B = 33, CFTYPE_W = 49, AGENCY_GUARDED = 97 };

bool blank_field(const char *s) { return !s[0] || s[0] == ' '; }

} // namespace

char wcdu_pool_letter(const POOL_INFO *pip)
{
    const LOANATTR *la = pip->pi_loanattrp;
    if (la && la->loanattr_pnotes && la->loanattr_pnotes->pnote_pip == pip) return ' ';
    /* A pool standing for a tranche of another deal: a linked child, or the
    ** placeholder link of a line whose child deal is not loaded. */
    if (pip->pi_child_qelmp || pip->pi_cmop) return 'C';
    if (pip->pi_cftype == CFTYPE_T) return 'T';
    if (pip->pi_cftype == CFTYPE_B) return 'B';
    if (pip->pi_category == PI_CATEGORY_SWAP) return 'D';
    if (pip->pi_cftype == CFTYPE_W) return 'W';
    return 'M';
}

double wcdu_pool_line_factor(const QELM *qelmp, const POOL_INFO *pip)
{
    if (qelmp->qelm_collat_write_offset == 0) return pip->pi_factors[0];
    return pip->pi_origbal > 0.0 ? pip->pi_curbal / pip->pi_origbal : 0.0;
}

std::string wcdu_pool_line_head(QELM *qelmp, POOL_INFO *pip, char letter, unsigned char form_flags, CDU_LABEL_FCN hook,
                                int *pay_day_written)
{
    CMO *cmop = qelmp->qelm_cmop;
    if (blank_field(pip->pi_pnum)) snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "000000");
    if (blank_field(pip->pi_type)) snprintf(pip->pi_type, sizeof pip->pi_type, "00");
    const char *pnum = cm_longname(pip->pi_pnum);
    const char *brk = (form_flags & 2) ? "" : "\n";
    const int deal_type = cmop->cmo_deal_type;
    std::string head;
    if (letter == ' ')
        head = str_printf(" %10s", pnum);
    else if ((deal_type == 19 || deal_type == 20 || deal_type == 9) && cmop->cmo_cdo_flag == 2 &&
             pip->pi_category == PI_CATEGORY_REMIC && letter == 'M')
        head = str_printf("%s%c %s-%s", brk, letter, pnum, pip->pi_type);
    else
        head = str_printf("%s%c %10s", brk, letter, pnum);
    if ((qelmp->qelm_deal_category == 0 || qelmp->qelm_deal_category == 1) && hook) {
        char *cusip = nullptr;
        hook("GET_CUSIP:", &cusip, pip);
        if (cusip) head += str_printf(" {#VERCOMP}{3.3d2}{CUSIP %s}{}", cusip);
    }
    const LOANATTR *la = pip->pi_loanattrp;
    if (la && la->loanattr_comm_name) head += str_printf(" \"%s\"", la->loanattr_comm_name);
    if (letter == 'D' && la && la->loanattr_pay_day > 0 && qelmp->qelm_payday > 0 &&
        la->loanattr_pay_day > qelmp->qelm_payday) {
        head += str_printf(" PAY_DAY %d", la->loanattr_pay_day);
        if (pay_day_written) *pay_day_written = 1;
    }
    /* The agency code indexes the agency names: a code outside them is a
    ** pool no reader made. */
    if (pip->pi_agency < 0 || pip->pi_agency >= PI_N_AGENCIES) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  str_printf("QELM_WRITE_CDU: internal error: pool %s has agency code %d outside the agency names",
                             cm_pip_name(pip), pip->pi_agency)
                      .c_str(),
                  "", "");
        return head;
    }
    const char *agency = qelmagency_name_mbs[pip->pi_agency];
    const char *prefix = letter == 'D' ? "" : pip->pi_type;
    if (pip->pi_agency == AGENCY_GUARDED)
        head += str_printf(" {#VERCOMP}{3.3E}{%s}{FNMA} %2s", agency, prefix);
    else if (letter != 'W')
        head += str_printf(" %5s %2s", agency, prefix);
    return head;
}

/* ---- Terms ---- */

namespace {

enum { BALLOON_AS_TERMS = 5, N_BALLOON_SCHED_NAMES = 5 };

} // namespace

const char *wcdu_pool_balloon_sched_name(CMO *cmop, const POOL_INFO *pip)
{
    const int kind = pip->pi_balloon_sched;
    if (kind == cm_default_balloon_sched(cmop)) return "";
    /* The kind indexes the schedule names: one outside them is a pool no
    ** reader made. */
    if (kind >= N_BALLOON_SCHED_NAMES) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  str_printf("QELM_WRITE_CDU: internal error: pool %s has balloon schedule code %d outside the "
                             "schedule names",
                             cm_pip_name(pip), kind)
                      .c_str(),
                  "", "");
        return nullptr;
    }
    return balloonsched_list[kind];
}

std::string wcdu_pool_line_w_body(const POOL_INFO *pip, double factor)
{
    return str_printf(" %15.12f %12.2f %d:%d %d ", factor, pip->pi_origbal, pip->pi_remterm, pip->pi_wala, pip->pi_origterm);
}

std::string wcdu_pool_line_terms(QELM *qelmp, POOL_INFO *pip)
{
    CMO *cmop = qelmp->qelm_cmop;
    const int age = qelm_adjust_pi_for_wrcollat_offset(qelmp, pip, pip->pi_wala, 0, 0);
    const int age2 = qelm_adjust_pi_for_wrcollat_offset(qelmp, pip, pip->pi_wala_issue, 0, 0);
    /* Balloon kind 5: the balloon month stands for the remaining and the
    ** original term. */
    const bool as_terms = pip->pi_balloon > 0 && pip->pi_balloon_sched == BALLOON_AS_TERMS;
    const int to_balloon = pip->pi_balloon - age;
    std::string out = str_printf(" %3d", as_terms ? to_balloon : qelm_adjust_pi_for_wrcollat_offset(qelmp, pip, pip->pi_remterm, 1, 0));
    if (age >= 0) out += str_printf(":%d", age);
    out += str_printf(" %3d", as_terms ? to_balloon : qelm_adjust_pi_for_wrcollat_offset(qelmp, pip, pip->pi_bv_remterm, 1, 0));
    if (age2 >= 0) out += str_printf(":%d", age2);
    if (pip->pi_origterm <= 0) out += " 360";
    else out += str_printf(" %d", as_terms ? pip->pi_balloon : pip->pi_origterm);
    if (pip->pi_balloon != 0 && pip->pi_balloon_sched != BALLOON_AS_TERMS) {
        const char *name = wcdu_pool_balloon_sched_name(cmop, pip);
        if (!name) return out;
        out += str_printf(" BALLOON %s%s %d", pip->pi_balloon_io ? "IO " : "", name, pip->pi_balloon);
    }
    return out;
}

/* ---- Rates and balance ---- */

namespace {

enum { N_DAYCOUNT_NAMES = 8, N_BUSINESSDAY_NAMES = 14 };

void code_outside(CMO *cmop, const POOL_INFO *pip, const char *what, int code)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
              str_printf("QELM_WRITE_CDU: internal error: pool %s has %s code %d outside the %s names", cm_pip_name(pip),
                         what, code, what)
                  .c_str(),
              "", "");
}

} // namespace

std::string wcdu_pool_line_serv_daycount(QELM *qelmp, const POOL_INFO *pip)
{
    const int dc = pip->pi_serv_daycount_method, bd = pip->pi_serv_businessday_method;
    if (dc == DAYCOUNT_VECTOR || (dc == 0 && bd == 0)) return "";
    /* The codes index the name lists: a code outside them is a pool no
    ** reader made. */
    if (dc >= N_DAYCOUNT_NAMES) {
        code_outside(qelmp->qelm_cmop, pip, "day-count", dc);
        return "";
    }
    if (bd >= N_BUSINESSDAY_NAMES) {
        code_outside(qelmp->qelm_cmop, pip, "business-day", bd);
        return "";
    }
    return str_printf(" %s %s", blk_daycount_list[dc], blk_businessday_list[bd]);
}

std::string wcdu_pool_line_short_rates(QELM *qelmp, const POOL_INFO *pip, double factor)
{
    const PI_ARM *arm = pip->pi_armp;
    double balance = pip->pi_origbal;
    if (qelmp->qelm_collat_write_offset != 0 && arm && arm->arm_subpool[0] > 0.0) balance /= arm->arm_subpool[0];
    std::string out = arm && arm->arm_stepupp
                          ? str_printf(" WAC %6.4f %15.12f %12.2f", pip->pi_coupon + pip->pi_servfee, factor, balance)
                          : str_printf(" %6.4f %15.12f %12.2f", pip->pi_coupon, factor, balance);
    out += wcdu_pool_line_serv_daycount(qelmp, pip);
    const char *fee_expr = pip->pi_servp ? (const char *)pip->pi_servp->cmpiserv_expr_servfee : nullptr;
    if (fee_expr) {
        /* An update fee the file keeps as a formula: readers before 3.4a
        ** take the number. */
        if (strncmp(fee_expr, "#CDUFEE", 7) == 0)
            out += str_printf(" {#VERCOMP}{3.4a}{%6.4f}{(%s);}", pip->pi_servfee, fee_expr);
        else
            out += str_printf(" (%s);", fee_expr);
        out += str_printf(" %6.4f", pip->pi_bv_servfee);
    } else {
        out += str_printf(" %6.4f %6.4f", pip->pi_servfee, pip->pi_bv_servfee);
    }
    return out;
}

/* ---- Prefunding and the term-loan category ---- */

namespace {

enum { GTPM_PREFUND_KIND = 4, GTPM_PREFUND_KIND2 = 5 };
constexpr double PREFUND_NET_MARK = 1e-12;

} // namespace

std::string wcdu_pool_line_prefund(QELM *qelmp, const POOL_INFO *pip, int callprot_offset)
{
    std::string out;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if ((pip->pi_gtpm_type == GTPM_PREFUND_KIND || pip->pi_gtpm_type == GTPM_PREFUND_KIND2) && sp) {
        const int left = sp->cmpiserv_prefund_nmos - qelmp->qelm_collat_write_offset;
        if (left > 0) {
            out += str_printf(" XPREFUND %d ", left);
            /* The prefunded coupon, net of servicing when so given. */
            if (pip->pi_gtpm_init_coup > 0.0)
                out += pip->pi_gtpm_param3 == PREFUND_NET_MARK
                           ? str_printf(" AT NET %f ", pip->pi_gtpm_init_coup)
                           : str_printf(" AT %f ", pip->pi_gtpm_init_coup + pip->pi_servfee);
        }
    }
    if (callprot_offset < 0) out += " XPREFUND 0 ";
    if (pip->pi_category == PI_CATEGORY_TERMLOAN) out += " CATEGORY TERMLOAN";
    return out;
}

/* ---- The line of a child deal's tranche ---- */

namespace {

/* The pool's marker that its line is written with NO_CHECK. */
constexpr double NO_CHECK_MARK = 1.234567e-14;

} // namespace

void wcdu_pool_line_c_body(QELM *qelmp, POOL_INFO *pip, const std::string &head, FILE *fp, std::string *textp,
                           CDU_LABEL_FCN hook)
{
    emit(qelmp, fp, textp, head + str_printf(" %12.2f", pip->pi_origbal));
    if (pip->pi_gtpm_param3 == NO_CHECK_MARK)
        emit(qelmp, fp, textp, " NO_CHECK");
    else if (hook)
        hook("NO_CHECK:", fp, pip);
    qelm_write_loanvals(qelmp, fp, textp, pip, hook);
}
