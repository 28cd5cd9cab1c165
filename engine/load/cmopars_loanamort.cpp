/*
** A loan's amortisation read from a text in memory. The reader switches
** over to the text (internal parsing), the pool's amortisation terms are
** kept aside, and the AMORT reader of the collateral section reads the
** text for the pool. A text that raises a parse or run-time error gives
** every kept term back, so the pool is as it was.
*/
#include "engine/load/cmopars_loanamort.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"

namespace {

CMO_PISERV_INFO *servp_of(CMO *cmop, POOL_INFO *pip)
{
    if (!pip->pi_servp) cm_malloc_piservp(cmop, pip);
    CMO_PISERV_INFO *sp = pip->pi_servp;
    sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
    return sp;
}

void drop(EXPR &e)
{
    if (e) free_expr_unlink(e);
    e = nullptr;
}

void free_mix(CMO *cmop, double *&v)
{
    if (v) norvasys_free(v, 0, &cmop->cmo_sys, nullptr);
    v = nullptr;
}

/* The amortisation terms of a pool kept aside while a text is read. */
struct KeptAmort {
    unsigned char type;
    int32_t noamort_mos;
    bool formula;            /* the text holds FORMULA: the AMORT FORMULA was kept aside */
    EXPR amort_expr = nullptr;
    int32_t mix_n;
    double *mix;
    void *cur_pip;
};

/* The pool's prefunding months counted into its longest remaining term. */
void check_remterm(CMO *cmop, POOL_INFO *pip, const CMO_PISERV_INFO *sp)
{
    if (!sp->cmpiserv_amortinfop) return;
    const int32_t term = pip->pi_remterm + std::max(sp->cmpiserv_prefund_nmos, 0);
    if (term > CMO_LOAN_AMORT_MAX_REMTERM) {
        char msg[400];
        snprintf(msg, sizeof msg, "For deal %.200s loan %s after SET_PI_AMORT remaining term %d exceeds max limit: %d",
                 cmop->cmo_dealname ? cmop->cmo_dealname : "", cm_pip_name(pip), term, CMO_LOAN_AMORT_MAX_REMTERM);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    if (term > cmop->cmo_max_remterm) cmop->cmo_max_remterm = term;
    if (term > cmop->cmo_max_remterm_init) cmop->cmo_max_remterm_init = term;
}

} // namespace

int cm_set_loan_amort(CMO *cmop, POOL_INFO *pip, const char *text)
{
    if (!text) return 0;
    CMO_PISERV_INFO *sp = servp_of(cmop, pip);
    std::string up(text);
    std::transform(up.begin(), up.end(), up.begin(), [](unsigned char ch) { return (char)std::toupper(ch); });
    CmoInternalParse internal(cmop, up.c_str());
    cm_initialize_rdrec_from_merge(cmop, 0);
    KeptAmort k{pip->pi_amort_type, pip->pi_noamort_mos, up.find("FORMULA") != std::string::npos, nullptr,
                sp->cmpiserv_amort_mix_n, sp->cmpiserv_amort_mix, cmop->cmo_cur_pip};
    if (k.formula) {
        k.amort_expr = sp->cmpiserv_expr_amort;
        sp->cmpiserv_expr_amort = nullptr;
    }
    sp->cmpiserv_amort_mix_n = 0;
    sp->cmpiserv_amort_mix = nullptr;
    cmop->cmo_cur_pip = pip;
    /* Whether the prefunding shift is on the pool's terms for the read: a
    ** text that fails there must take it off again. */
    bool shifted = false;
    CmoTrap trap(cmop);
    try {
        cm_rdrec_v3(cmop, 1, 3, nullptr);
        if (!sp->cmpiserv_main_pip || sp->cmpiserv_main_pip == pip) {
            const bool prefunded = sp->cmpiserv_prefund_nmos > 0;
            if (prefunded) {
                cm_adjust_pi_for_prefund(cmop, pip, 0);
                shifted = true;
            }
            cm_pars_loan_amort(cmop, pip, 0, 0);
            if (prefunded) {
                cm_adjust_pi_for_prefund(cmop, pip, 1);
                shifted = false;
                if (sp->cmpiserv_amort_mix) cm_expand_amort_mix_sched_for_prefund(cmop, pip, sp);
            }
            sp->cmpiserv_flags |= PISERV_EXPLICIT_AMORT_TERM;
            check_remterm(cmop, pip, sp);
        }
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        if (shifted) cm_adjust_pi_for_prefund(cmop, pip, 1);
        pip->pi_amort_type = k.type;
        pip->pi_noamort_mos = k.noamort_mos;
        if (k.formula) {
            drop(sp->cmpiserv_expr_amort);
            sp->cmpiserv_expr_amort = k.amort_expr;
        }
        free_mix(cmop, sp->cmpiserv_amort_mix);
        sp->cmpiserv_amort_mix_n = k.mix_n;
        sp->cmpiserv_amort_mix = k.mix;
        cmop->cmo_cur_pip = k.cur_pip;
        if (j.jmpcode != norva::JUMP_PARSE_ERROR && j.jmpcode != norva::JUMP_RUNTIME_ERROR) trap.pass_on(j);
        return 1;
    }
    cmop->cmo_cur_pip = k.cur_pip;
    drop(k.amort_expr);
    free_mix(cmop, k.mix);
    if (pip->pi_amort_type == AMORT_FORMULA) drop(sp->cmpiserv_expr_curpmt);
    return 0;
}

int cm_reset_loan_amort(CMO *cmop, POOL_INFO *pip)
{
    CMO_PISERV_INFO *sp = servp_of(cmop, pip);
    const AMORT_INFO *ai = sp->cmpiserv_amortinfop;
    drop(sp->cmpiserv_expr_amort);
    /* The description's amortisation term and kind: for a prefunded pool
    ** they are the terms as seen from now (the interest-only months less
    ** the deal's age and the prefunding months), which reading the text
    ** again would give as written; a negative term is a SCHEDULE
    ** reference, which the description keeps without a text. */
    const bool own_terms = ai && (sp->cmpiserv_prefund_nmos > 0 || ai->amort_schedno < 0);
    const int32_t term = ai ? ai->amort_schedno : 0;
    const int32_t kind = ai ? ai->amort_sched_type : 0;
    /* Copies: reading a text may replace the description's own texts. */
    const std::string amort_text = ai && ai->amort_text ? ai->amort_text : "";
    const std::string formula_text = ai && ai->amort_formula_text ? ai->amort_formula_text : "";
    const std::string curpmt_text = ai && ai->amort_curpmt_text ? ai->amort_curpmt_text : "";
    std::vector<double> sched;
    if (ai && ai->amort_int_sched && ai->amort_int_sched_n > 0)
        sched.assign(ai->amort_int_sched, ai->amort_int_sched + ai->amort_int_sched_n + 1);
    int r = 0;
    if (!formula_text.empty()) {
        r = cm_set_loan_amort(cmop, pip, ("FORMULA " + formula_text).c_str());
        if (!r && !amort_text.empty()) r = cm_set_loan_amort(cmop, pip, amort_text.c_str());
    } else if (!amort_text.empty()) {
        r = cm_set_loan_amort(cmop, pip, amort_text.c_str());
    } else {
        r = cm_set_loan_amort(cmop, pip, pip->pi_agency >= 91 && pip->pi_agency <= 93 ? "NONE" : "LEVEL_PMT");
    }
    /* What the texts do not carry comes back from the description: the
    ** term and kind above, its schedule (reading a text drops the pool's),
    ** and its CURPMT formula when the pool has none. */
    if (own_terms) {
        pip->pi_noamort_mos = term;
        pip->pi_amort_type = (unsigned char)kind;
    }
    if (!sched.empty()) {
        const int32_t n = (int32_t)sched.size() - 1;
        auto *v = (double *)norvasys_sizemalloc_exact((int64_t)(n + 2) * (int64_t)sizeof(double), &cmop->cmo_sys,
                                                      nullptr);
        memcpy(v, sched.data(), sched.size() * sizeof(double));
        free_mix(cmop, sp->cmpiserv_amort_mix);
        sp->cmpiserv_amort_mix = v;
        sp->cmpiserv_amort_mix_n = n;
    }
    if (!curpmt_text.empty() && !sp->cmpiserv_expr_curpmt) sp->cmpiserv_expr_curpmt = cm_pars_expr_str(cmop, curpmt_text.c_str());
    return r;
}
