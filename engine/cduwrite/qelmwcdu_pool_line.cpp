/*
** The pool line of an update file: pieces of the line that stand on
** their own. The prepayment comment after a pool line carries the pool's
** twelve recent speeds for the reader of the file; the collateral reader
** takes it for a comment.
*/
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/collat/cmocollat.h"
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
