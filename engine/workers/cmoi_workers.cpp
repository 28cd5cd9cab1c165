/*
** Small interface workers the opening of a deal calls: the rate-modification
** block of the cash-flow assumptions, the first optional redemption for the
** handle, the details of a failed load and a tranche's used CUSIP.
*/
#include "engine/api/qelm_handle.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

/* The rate-modification block of the cash-flow assumptions: the plain path,
** no shift. */
void cm_init_cfassum_ratemodp(CMO *, CFA_RATEMOD *ratemodp)
{
    ratemodp->cfrm_n_paths = 0;
    ratemodp->cfrm_rate_shift = 0.0;
    ratemodp->cfaratemod_applyto = 255;
}

char *cmoi_tr_used_cusip(CMO *cmop, int t)
{
    TRANCHE *trp = cmo_trancheno_p(cmop, t); /* the number vector, else the list; raises outside 0 .. count */
    return trp ? trp->t_used_cusip : nullptr;
}

void cmoi_optredeem_params(CMO *cmop, OPTREDEEM **optrpp, int *definedp, double *pctp, long *datep, int *complexp,
                           int *flag1p, int *flag2p)
{
    OPTREDEEM *optrp = cmop->cmo_first_optrp;
    *optrpp = optrp;
    *definedp = optrp ? 1 : 0;
    if (!optrp) return;
    *pctp = optrp->optr_deal_frac > 0 ? optrp->optr_deal_frac : optrp->optr_coll_frac;
    *datep = (long)optrp->optr_date;
    *complexp = (optrp->optr_addl_cond || optrp->optr_next) ? 1 : 0;
    *flag1p = 0;
    *flag2p = 0;
}

/* The details of a failed load: the reader's line, column and class, a copy
** of the file name being read (NULL when there is none or the copy fails),
** copies of the four message parts, the settlement date and the first
** tranche date. The copies are the deal's: try_cpymalloc_free releases them. */
void cmoi_parserr_info(CMO *cmop, int *linep, int *colp, int *classp, char **fnamep, char *msgs[4],
                       int64_t *settlep, int64_t *fdatep)
{
    const PARS_STATUS *ps = &cmop->cmo_pars_status;
    *linep = ps->cmo_pars_lineno;
    *colp = cmop->cmo_pars_errcol;
    *classp = cmop->cmo_pars_err_class;
    const char *fname = cmop->cmo_pars_err_fname ? cmop->cmo_pars_err_fname
                        : ps->cmo_pars_fname     ? ps->cmo_pars_fname
                                                 : cmop->cmo_pars_own_fname;
    *fnamep = nullptr;
    if (fname) {
        *fnamep = try_cpymalloc(cmop, fname);
        if (*fnamep == NORVA_OUT_OF_MEMORY_MSG) *fnamep = nullptr;
    }
    const char *parts[4] = {cmop->cmo_pars_errmsg1, cmop->cmo_pars_errmsg2, cmop->cmo_pars_errmsg3,
                            cmop->cmo_pars_errrec};
    for (int i = 0; i < 4; ++i) msgs[i] = try_cpymalloc(cmop, parts[i] ? parts[i] : "");
    *settlep = cmop->cmo_deal_settle_date;
    *fdatep = cmop->cmo_tranche_fdate;
}
