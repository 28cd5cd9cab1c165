/*
** LOAN_RMTG([INIT,] name): the reverse-mortgage values of the current
** loan. Outside a projection they come from the loan's reverse-mortgage
** terms; while the collateral run projects the loan they are the amounts
** of the period that the loan step keeps in the loan's run record
** (wad_rmlp). The amounts are scaled by the loan's principal share: its
** PO_PCT outside a projection, the work record's principal fraction when
** the run scales the loan's cash flows.
**
** A loan without reverse-mortgage terms reads 0 in a deal whose
** silent-collateral code (cmo_topdeal_only_mark) is 1, the deal parsed
** with placeholder collateral; any other deal refuses the call.
*/
#include <cstdio>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/loanstep/cmombs_rmtg.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl_frame.h"

namespace {

/* Positions of cmo_loan_rml_symnames. */
enum {
    RML_MIP_RATE = 0, RML_MIP_AMT, RML_SCHED_PMT, RML_SCHED_PMT_TERM, RML_MAX_CLAIM_AMT, RML_SERV_AMT, RML_FHA_PUT,
    RML_PRINCIPAL_LIMIT, RML_AVAILABLE_LOC, RML_DRAW_AMT, RML_INIT_PER_LEN, RML_LAST = RML_INIT_PER_LEN
};

[[noreturn]] void plain_fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* The run record of the loan the deal's block projects, or NULL outside a
** projection (or before the loan step has started the record). */
const RML_RUN *projecting(const CMO *cmop, const MB_WORK **wpp)
{
    const MB *mbp = cmop->cmo_pool_mbp;
    const MB_WORK *wp = mbp ? mbp->mb_workp : nullptr;
    *wpp = wp;
    return wp && wp->w_wadp ? wp->w_wadp->wad_rmlp : nullptr;
}

double static_value(const PI_RML *r, int init, int k)
{
    const PI_RML *first = init && r->rml_initp ? r->rml_initp : r;
    switch (k) {
    case RML_MIP_RATE: return r->rml_mi_rate;
    case RML_SCHED_PMT: return first->rml_sched_pmt;
    case RML_SCHED_PMT_TERM: return r->rml_sched_pmt_term;
    case RML_MAX_CLAIM_AMT: return r->rml_max_claim;
    case RML_PRINCIPAL_LIMIT: return r->rml_principal_limit;
    case RML_AVAILABLE_LOC: return first->rml_avail_loc;
    case RML_INIT_PER_LEN: return r->rml_init_per_len;
    default: return 0.0; /* MIP_AMT, SERV_AMT, FHA_PUT, DRAW_AMT: amounts of a projection */
    }
}

double run_value(const PI_RML *r, const RML_RUN *rp, int init, int k)
{
    switch (k) {
    case RML_MIP_RATE: return r->rml_mi_rate;
    case RML_MIP_AMT: return rp->rml_mip_amt;
    case RML_SCHED_PMT: return rp->rml_sched_pmt_amt;
    case RML_SCHED_PMT_TERM: return r->rml_sched_pmt_term;
    case RML_MAX_CLAIM_AMT: return rp->rml_max_claim_amt;
    case RML_SERV_AMT: return rp->rml_serv_amt;
    case RML_FHA_PUT: return rp->rml_fha_put_amt;
    case RML_PRINCIPAL_LIMIT: return rp->rml_principal_limit_amt;
    case RML_AVAILABLE_LOC:
        /* a negative initial limit is unlimited: the line itself then */
        return init && rp->rml_avail_init >= 0 ? rp->rml_avail_init : rp->rml_available_loc_amt;
    case RML_DRAW_AMT: return rp->rml_draw_amt;
    default: return r->rml_init_per_len; /* INIT_PER_LEN */
    }
}

bool scaled(int k)
{
    return k != RML_MIP_RATE && k != RML_SCHED_PMT_TERM && k != RML_INIT_PER_LEN;
}

} // namespace

double cmo_eval_loan_rml_symnames(CMO *cmop, EXPR, int init, int k)
{
    const auto *pip = (const POOL_INFO *)cmop->cmo_cur_pip;
    if (!pip) plain_fatal(cmop, " LOAN_RMTG() can be used only in collateral-context expressions.");
    const PI_RML *r = pip->pi_servp ? pip->pi_servp->cmpiserv_rmlp : nullptr;
    if (!r) {
        if (cmop->cmo_topdeal_only_mark == 1) return 0.0;
        plain_fatal(cmop, " LOAN_RMTG() can be used only in reverse mortgage loan type collateral.");
    }
    if (k < 0 || k > RML_LAST) {
        CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
        if (check.active()) {
            char msg[64];
            snprintf(msg, sizeof msg, "Bad LOAN_RMTG() argument %d", k);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        }
        return 0.0;
    }
    const MB_WORK *wp = nullptr;
    const RML_RUN *rp = projecting(cmop, &wp);
    double s = pip->pi_pct_princ * 0.01;
    double v = 0.0;
    if (rp) {
        s = wp->w_scale_cf == 1 ? wp->w_prin_frac : 1.0;
        v = run_value(r, rp, init, k);
    } else {
        v = static_value(r, init, k);
    }
    return scaled(k) && s != 1.0 ? v * s : v;
}
