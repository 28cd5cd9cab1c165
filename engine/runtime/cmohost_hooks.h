/*
** The host interface's entries that the stages below it call
** (engine/runtime/cmohost_hooks.cpp).
**
** A few services below the interface run the interface itself: a child
** deal's update months open the child apart; the taxable run prices its
** tranches on a deal of its own; a child deal's cash flows run on its
** handle; an asset's overriding flows fill the vectors the host left out;
** a deal's settings install the interface's optimised parse control, which
** the collateral reader recognises; the payment-to-payment runs know and
** call the mode's own speed conversion; the deal name of a UMBS pool is
** looked up in the deal database; the clock of a pool deal reads its pool
** data; a pool-data connection releases the pool deal it opened; the
** pool-data reader hands a loan-data text to the deal's setter and asks the
** deal for additional information; the error path and the file mapper
** write to the call recording.
**
** The interface installs its entries here from the file that opens deal
** handles (engine/api/qelm_deal.cpp), at static initialisation, so they are
** in the program whenever a handle can be; a lower stage reaches them
** through cm_host_calls, which raises the engine's internal error if they
** were never installed.
** Ownership: one table of plain function pointers, set once and never
** freed; the entries keep the host interface's own rules on what they free.
*/
#ifndef CMOHOST_HOOKS_H
#define CMOHOST_HOOKS_H

#include "engine/runtime/qelm_types.h"

struct CMO;
struct LOANDATA;
struct POOL_INFO;

/* ---- The table ---- */

typedef struct CMOHOST_CALLS {
    /* ---- Handles and their options ---- */
    /* qelm_setup_qelmmiscp: an options block of the mode's defaults. */
    QELMMISC *(*cmohost_setup_qelmmiscp)(QELMMISC *miscp, int mode);
    /* qelm_deal: opens a deal; NULL (or a handle with its error set) on
    ** failure, as the host sees it. */
    QELM *(*cmohost_deal)(QELMMISC *miscp, const char *dirs, const char *dealname, int settle_mode,
                          long settle_date, int ngrossrates, int nremterms, double *vgrossrates, int *vremterms);
    /* qelm_free: releases a handle and clears the caller's pointer. */
    void (*cmohost_free)(QELM **qelmpp);
    /* qelm_free_struct: releases a record qelm_make_struct or
    ** qelm_setup_qelmmiscp made and clears the caller's pointer. */
    int (*cmohost_free_struct)(QELM *qelmp, int code, void **structpp);
    /* qelm_make_struct: a record of the code's kind made from argp, or NULL
    ** with the reason in *errmsg. */
    void *(*cmohost_make_struct)(QELM *qelmp, int code, const void *argp, const char **errmsg);
    /* qelm_raise_errdie: raises the host's error information on the deal. */
    void (*cmohost_raise_errdie)(QELM *qelmp, ERRINFO *errinfop);
    /* qelm_use_optimized_parse_control_fcn: the parse-control callback a
    ** deal's settings install, known by its address. */
    int (*cmohost_optimized_parse_control_fcn)(QELM *qelmp, int stage, int *ctrlp, void *userp);

    /* ---- Runs and their answers ---- */
    /* qelm_cashflows: the deal's run at the speeds given. */
    void (*cmohost_cashflows)(QELM *qelmp, long cf_option, int speed_type, int n_speeds, double *vspeeds,
                              QELM_PREPAY_FCN prepay_fcn, QELM_INDEX_SET_FCN index_fcn, int cashflow_storagetype,
                              void *reserved);
    /* qelm_stats: a tranche's statistics at a price or yield; 0 on success. */
    int (*cmohost_stats)(QELM *qelmp, int trancheno, double face, int py_mode, double py_val);
    /* qelm_index_set: an index's rates for the run. */
    void (*cmohost_index_set)(QELM *qelmp, int index_no, int n_rates, double *vrates);
    /* qelm_tranchenum: a tranche's number by its name, -1 for none. */
    int (*cmohost_tranchenum)(QELM *qelmp, const char *name);
    /* qelm_tr_month2date and qelm_date_convert: the deal's dates. */
    long (*cmohost_tr_month2date)(QELM *qelmp, int trancheno, int m);
    long (*cmohost_date_convert)(QELM *qelmp, int mode, long value, void *arg3, void *arg4);
    /* qelm_ovrdset_asset_vect: one vector of an asset's overriding flows. */
    int (*cmohost_ovrdset_asset_vect)(QELM *qelmp, void *pip, int type, const double *values, int count);
    /* qelm_cf_conv2pmt_prepay_fcn: the payment-to-payment mode's own
    ** callback, converting the run's speeds period by period; and its
    ** conversion on a given deal (the pool's, or a pool worker's copy). */
    double (*cmohost_conv2pmt_prepay_fcn)(QELM *qelmp, void *pool, int n, int per, int month);
    double (*cmohost_conv2pmt_speed_for_deal)(QELM *qelmp, struct CMO *dealp, void *pool, int n, int per);
    /* qelm_pool_is_in_group: 1 when the pool is in the group. */
    int (*cmohost_pool_is_in_group)(QELM *qelmp, struct POOL_INFO *pip, int groupno);

    /* ---- The deal database, pool data and recording ---- */
    /* cm_pars_mbspool and cm_mbspool_factor_exist: a pool deal completed or
    ** refreshed for its month, and whether factor data exist for a month
    ** (YYMM) of it. */
    void (*cmohost_pars_mbspool)(struct CMO *cmop, int mode);
    int (*cmohost_mbspool_factor_exist)(struct CMO *cmop, int yymm, int tape_mode);
    /* cm_dealdb_find_alt_id: the deal name of an identifier of the kind in
    ** the deal database of the deal's directory into out; 1 when found. */
    int (*cmohost_dealdb_find_alt_id)(struct CMO *cmop, const char *id, int kind, char *out, int outsize);
    /* qelm_set_loandata_forecast: a loan-data entry's values from now on. */
    void (*cmohost_set_loandata_forecast)(QELM *qelmp, struct LOANDATA *ldp, int n, const double *vals,
                                          char **texts);
    /* qelm_addl_info: the deal's additional information of one code. */
    int (*cmohost_addl_info)(QELM *qelmp, int code, int addl_info_no);
    /* isr_record_one_line and isr_record_runtime_error: a line of the call
    ** recording, and a run-time error closing its open calls. */
    void (*cmohost_record_one_line)(QELM *qelmp, int kind, const char *keyword, const char *value);
    void (*cmohost_record_runtime_error)(struct CMO *topp, const char *msg);
} CMOHOST_CALLS;

/* ---- Registration and use ---- */

/* Set by the host interface: its entries, copied. */
void cm_set_host_calls(const CMOHOST_CALLS *callsp);

/* The installed entries; without them an internal error of cmop (of no deal
** when cmop is NULL). */
const CMOHOST_CALLS *cm_host_calls(struct CMO *cmop);

/* The installed entries, or NULL: for the error path, which must not raise
** again. */
const CMOHOST_CALLS *cm_host_calls_installed(void);

/* 1 when fcn is the payment-to-payment mode's own callback
** (cmohost_conv2pmt_prepay_fcn), else 0; 0 for NULL. */
int cm_is_conv2pmt_prepay_fcn(const void *fcn);

#endif
