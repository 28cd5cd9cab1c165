/*
** The recordable steps and the kinds of their parameters. Formatting a
** step's parameter list gives the printf format of its CALL record.
*/
#include <stdio.h>
#include <string.h>

#include "engine/recording/qelmisr.h"
#include "engine/runtime/cmoerr.h"

const char *const qelm_isr_steps_namelist[] = {"dummy",
                                               "qelm_deal",
                                               "qelm_cashflows",
                                               "qelm_stats",
                                               "qelm_set_index_forecast",
                                               "qelm_set_pmt_to_pmt_mode",
                                               "qelm_cluster_pools",
                                               "qelm_decluster_pools",
                                               "qelm_tranchenum",
                                               "qelm_forward_settle_date",
                                               "qelm_use_bv_coll",
                                               "qelm_apply_collat_transact_set",
                                               "qelm_free",
                                               "qelm_callback_index_fcn",
                                               nullptr};

namespace {

/* Kinds of parameters. */
enum ParamKind : char {
    P_END = 0,
    P_MISC = 'M',     /* options block */
    P_HANDLE = 'H',   /* handle */
    P_LOC = 'L',      /* address of the handle variable */
    P_STR = 's',      /* string */
    P_INT = 'd',      /* int */
    P_LONG = 'l',     /* long */
    P_DBL = 'f',      /* double */
    P_DVECT = 'D',    /* double vector */
    P_IVECT = 'I',    /* int vector */
    P_CALLBACK = 'C', /* host callback */
    P_NULL = 'N'      /* null pointer */
};

/* The parameter kinds of each step, in order. */
const char *const kStepParams[ISR_N_STEPS] = {
    "",          /* dummy */
    "MssdlddDI", /* qelm_deal */
    "HlddDCCdN", /* qelm_cashflows */
    "Hdfdf",     /* qelm_stats */
    "Hd",        /* qelm_set_index_forecast */
    "HlCCdN",    /* qelm_set_pmt_to_pmt_mode */
    "Hd",        /* qelm_cluster_pools */
    "H",         /* qelm_decluster_pools */
    "Hs",        /* qelm_tranchenum */
    "Hddd",      /* qelm_forward_settle_date */
    "Hd",        /* qelm_use_bv_coll */
    "HsNddN",    /* qelm_apply_collat_transact_set */
    "L",         /* qelm_free */
    "Hd",        /* qelm_callback_index_fcn */
};

/* Appends one conversion and its comma to the line buffer. */
void append_format(CMO *cmop, int step, int argno, char kind)
{
    char piece[128];
    switch (kind) {
    case P_STR: snprintf(piece, sizeof piece, "%%s,"); break;
    case P_INT: snprintf(piece, sizeof piece, "%%d,"); break;
    case P_LONG: snprintf(piece, sizeof piece, "%%ld,"); break;
    case P_DBL: snprintf(piece, sizeof piece, "%%f,"); break;
    case P_DVECT:
    case P_IVECT: snprintf(piece, sizeof piece, "#%s_arg_%d(%%p),", qelm_isr_steps_namelist[step], argno); break;
    default: snprintf(piece, sizeof piece, "%%p,"); break;
    }
    const size_t used = strlen(cmop->cmo_isr_buff);
    snprintf(cmop->cmo_isr_buff + used, CMO_ISR_BUFF_SIZE - used, "%s", piece);
}

} // namespace

void isr_match_fcn_call(int mode, struct ISR_PLAY *, int step, QELMMISC *, QELM *qelmp, char **)
{
    if (step < 0 || step >= ISR_N_STEPS) return;
    CMO *cmop = qelmp->qelm_cmop;
    if (mode != 0) cm_not_yet_supported(cmop, "isr_match_fcn_call", "checking or calling a recorded step");
    if (!cmop->cmo_isr_buff) return;
    const char *kinds = kStepParams[step];
    for (int i = 0; kinds[i]; i++) append_format(cmop, step, i + 1, kinds[i]);
}
