/*
** A pool's scheduled cash flows for the host's prepayment callback
** (engine/api/qelm_schedeval.cpp). C-compatible, like qelm.h.
*/
#ifndef QELM_SCHEDEVAL_H
#define QELM_SCHEDEVAL_H

#ifdef __cplusplus
extern "C" {
#endif

struct QELM;

/* Request bits of qelm_eval_sched_cashflows. */
enum {
    QELM_EVAL_SCHED_CASHFLOWS = 1,  /* the pool's scheduled flows */
    QELM_EVAL_SCHED_YM_FORMULA = 2, /* the pool's yield-maintenance formula */
    QELM_EVAL_SCHED_OWN_BUFFER = 4, /* the results in the deal's own buffer */
    QELM_EVAL_SCHED_START_WAL = 8   /* the pool's scheduled average life into qelmt_wal_princ */
};
/* Only inside the host's prepayment callback of a run: the pool's flows
** with no prepayments, defaults or other activity for nper periods (0 or
** less: the whole term), left in the vectors qelm_collat_cf_vects points
** at. 0 done; 1 nothing to evaluate for a yield-maintenance request, or a
** caught error with qelm_return_if_error. */
int qelm_eval_sched_cashflows(struct QELM *qelmp, void *pool, int nper, int request);
/* The pool's yield-maintenance formula (mode 1: into the deal's buffer). */
int qelm_eval_ym_formula(struct QELM *qelmp, void *pool, int mode);

#ifdef __cplusplus
}
#endif

#endif
