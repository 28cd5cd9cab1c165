/*
** The engine's public call interface for host programs.
**
** C-compatible: C types only, so that C and C++ hosts include it alike.
** Host callbacks are plain function pointers. The records, callback shapes
** and codes the calls take are declared in engine/runtime/qelm_types.h,
** which this header includes (the engine's lower stages include that one
** alone); this header declares the calls.
**
** The call sequence (examples/run_deal.c follows it):
**
**   qelm_init()                          once per process, before any call
**   misc = qelm_setup_qelmmiscp(NULL, QELMMISC_SETUP_MINIMAL)
**                                        the options block; set its fields
**   h = qelm_deal(misc, dirs, name, settle_mode, settle_date, ...)
**                                        opens a deal into a handle
**   h->qelm_return_if_error = 1          ask for failure returns (below)
**   qelm_cashflows(h, ...)               one scenario's run; again for the next
**   qelm_stats(h, tranche, face, mode, value)
**                                        one tranche's statistics of the last run
**   qelm_addl_info(h, code, n)           further facts, or a change of a setting
**   qelm_free(&h)                        the handle and its deal
**   qelm_free_struct(NULL, 0, &block)    the options block (block = misc)
**   qelm_finalize()                      once, at the end
**
** Errors. Every call reports a failure in one of these ways:
**
**   returns NULL       qelm_deal (the message in misc->qelmmisc_errmsg[0]),
**                      qelm_setup_qelmmiscp, qelm_make_struct (the message
**                      in *errmsg), qelm_parse_script, the look-ups that
**                      return a record
**   returns non-zero   qelm_stats, qelm_addl_info (the message in the
**                      request block's retval_errmsg), qelm_free_struct,
**                      qelm_eval_script, the setters that answer 0 or 1
**   returns nothing    qelm_cashflows, qelm_pay_1period and the other void
**                      calls: qelm_errinfo(h) gives the deal's last error
**                      (NULL when the last call succeeded); after a run the
**                      handle's qelm_run_state is 4 only when it finished
**   ends the process   an error caught inside a call on a handle whose
**                      qelm_return_if_error is 0 (the default), and an
**                      error that belongs to no deal: the host's
**                      qelm_errdie (or qelm_set_global_errfcn's hook) is
**                      called with the message, then the process exits
**                      with status 1
**
** A host asks for failure returns by setting h->qelm_return_if_error to 1
** after qelm_deal; a callback set with qelm_set_deal_errfcn also sees each
** caught error. qelm_deal itself always returns NULL on failure.
**
** Ownership. The handle owns its deal, its result vectors (the qelmt_*
** fields, valid until the next qelm_stats or run on that handle) and the
** request block's results (valid until the next request the deal answers):
** qelm_free releases them all. Structures the library makes for the host
** (qelm_setup_qelmmiscp with NULL, qelm_make_struct) are released with
** qelm_free_struct, never with free(). A buffer a call documents as the
** caller's (a detached script, a result pointer the host replaced) is the
** caller's to release with the call named beside it. Vectors the host
** passes in (speeds, index rates, loss vectors) stay the host's: the
** engine copies what it keeps.
**
** Threads. A handle is used by one thread at a time; separate handles may
** run on separate threads at once. qelm_init and qelm_finalize are called
** once, from one thread, with no handle open.
*/
#ifndef QELM_H
#define QELM_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "engine/runtime/qelm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host's fatal hook qelm_errdie, for errors that belong to no deal, is
** declared with the types (engine/runtime/qelm_types.h). */

/* ---- Library life cycle and attributes ---- */

/* Marks the library initialised; call once before any other call. */
void qelm_init(void);

/* Marks the library finalised; call once, after the last handle is freed. */
void qelm_finalize(void);

/* 1 between qelm_init and qelm_finalize, else 0. */
int qelm_initialized(void);

/* 1 after qelm_finalize, else 0. */
int qelm_finalized(void);

/* Key 4 only: 0; any other key writes "Error: unknown key value %d" into
** errbuf (when given) and returns 1. */
int qelm_env_get_attr(int key, int *valuep, char *errbuf);

/* Key 4 only: 0; any other key is refused as qelm_env_get_attr refuses it (1). */
int qelm_env_set_attr(int key, long long value, char *errbuf);

/* ---- Library version ---- */

/* The library's version text, "3.4e". */
const char *cmoi_version(void);

/* qelm_version_validate(hdr_version, NULL, NULL, NULL, 0). */
const char *qelm_version_chk(const char *hdr_version);

/* Ends the process when hdr_version differs from the library's version.
** With cdu_dir, reads cdu_dir/qelmsubs.inf and stores the status (0 current,
** 1 outdated, 2 unsupported, 3 unknown; 3 without a directory) and leaves in
** msgbuf (msgcap bytes, may be NULL) the file's second and third lines
** joined by "|", or a warning, cut to fit. Returns the library's version. */
const char *qelm_version_validate(const char *hdr_version, const char *cdu_dir, int *statusp, char *msgbuf,
                                  int msgcap);

/* ---- Process-wide switches ---- */

/* Non-zero: file access keeps the case of directory names and lower-cases
** only the file name (or everything from a "PARTIAL" directory on). Zero
** (the default): the longest leading directory that exists as written
** keeps its case and the names below it are lower-cased. */
extern int qelm_use_case_sensitive_path;

/* ---- File access ---- */

/* Makes the engine's file access keep the case of directories and lower-case
** only file names (qelm_use_case_sensitive_path = 1). */
void qelm_use_case_sensitive_dir(void);

/* ---- Handles, error information and the options block ---- */

/* Sets up the block in the mode (0, 1 "MINIMAL", 2 "TYPICAL"): clears it
** (a prepared block keeps its self pointer) and writes the mode's defaults;
** with NULL makes a new prepared block (the host releases it with
** qelm_free_struct, code 0). Returns the block, or
** NULL when a new one cannot be made or the mode is not 0, 1 or 2 (the
** block is then left as it was). */
QELMMISC *qelm_setup_qelmmiscp(QELMMISC *miscp, int mode);

/* Opens a deal into a handle; NULL on failure, reported in the options
** block's message slots (engine/api/qelm_deal.cpp). */
QELM *qelm_deal(QELMMISC *miscp, const char *dirs, const char *dealname, int settle_mode, long settle_date,
                int ngrossrates, int nremterms, double *vgrossrates, int *vremterms);

/* Frees the handle and its deal and nulls the variable; a NULL address or
** handle does nothing. */
void qelm_free(QELM **qelmpp);

/* Helper structures made and released by the library, by structure code
** (0: an options block set up in the named mode, NULL meaning "MINIMAL").
** qelm_free_struct answers 0 when freed (or nothing to free), 1 for a code
** above 30, 2 when the structure is not one the library made. */
void *qelm_make_struct(QELM *qelmp, int code, const void *argp, const char **errmsg);

/* Releases a structure qelm_make_struct or qelm_setup_qelmmiscp made and clears *structpp. */
int qelm_free_struct(QELM *qelmp, int code, void **structpp);

/* Sets a script's return value to a copy of the value (the host's
** handlers answer through it); 1 for a NULL handle. */
int qelm_script_set_retval(struct SCRIPT_HANDLE *shp, const DATAVAL *valp);

/* ---- Error hooks and the call-start hook ---- */

/* The deal's last error, or NULL when the last wrapped call succeeded. A
** bad handle ends the process ("QELM_ERRINFO: bad qelmp"). */
ERRINFO *qelm_errinfo(QELM *qelmp);

/* From inside a host callback: makes the library fail the current call
** with the message of *errinfop (error flag 99; the caller of the callback
** raises it). A NULL ERRINFO or message is refused on the deal. */
void qelm_raise_errdie(QELM *qelmp, ERRINFO *errinfop);

/* Sets the process-wide fatal hook gDeadErrdieFcn; returns the previous. */
QELM_GLOBAL_ERRFCN qelm_set_global_errfcn(QELM_GLOBAL_ERRFCN fn);

/* Sets the deal's user error callback in the error block in use (the
** calling thread's copy while threads run); returns the previous one. A
** bad handle ends the process ("QELM_SET_DEAL_ERRFCN: bad qelmp"). */
QELM_DEAL_ERRFCN qelm_set_deal_errfcn(QELM *qelmp, QELM_DEAL_ERRFCN fn);

/* Enables the payment-rule debugger of the deal (engine/api/qelm_dbg.cpp):
** its I/O function (NULL: the standard streams), the trace window of run
** periods and pay dates (YYYYMMDD), and on: 1 turns tracing on now, 0
** leaves it to the deal's "$_DBG_ON" switches. Without this call the
** deal's own switches trace nothing. */
void qelm_set_dbg_io_fcn(QELM *qelmp, QELM_DBG_IO_FCN fn, int first_per, int last_per, long first_date, long last_date,
                         int on);

/* Calls the host's call-start hook for the step: the block's hook when a
** block is given, else the hook the deal copied at open (see
** QELM_CALL_START_FCN). */
void qelm_invoke_call_start(QELMMISC *miscp, QELM *qelmp, int code);

/* ---- The clean-up log ---- */

/* Opens the deal's clean-up log (NULL name: the first 30 characters of the
** deal name, path separators and ".." removed, then ".log"), replacing the
** file, and writes its two header lines; propagate non-zero hands the log
** to the child deals. Rows are written for clean-up payments of at least
** the threshold. Returns 0 open, 1 the file cannot be opened, -1 an error. */
int qelm_open_log(QELM *qelmp, const char *fname, int unused1, int propagate, int unused2, long long unused3,
                  double threshold);

/* Closes the deal's log and takes it back from the child deals. */
void qelm_close_log(QELM *qelmp);

/* ---- Parse-control callbacks (engine/api/qelm_parsectl.cpp) ----
** Ready-made altu_parse_control_fcn hooks: at stage 1 they may set the
** control record's deal mode (ctrlp[0]) to 7, the pre-calculated
** weighted-average mode; 1 when they changed the record, else 0. */

int qelm_default_parse_control_fcn(QELM *qelmp, int stage, int *ctrlp, void *userp);

/* As the default hook, recognised by its address as the one a deal's SETTINGS installed. */
int qelm_use_optimized_parse_control_fcn(QELM *qelmp, int stage, int *ctrlp, void *userp);

/* The default hook, and the typical rule for a CLN or CDO reference deal. */
int qelm_typical_parse_control_fcn(QELM *qelmp, int stage, int *ctrlp, void *userp);

/* As the typical hook, without the deal's own "..._THIS_DEAL" switch. */
int qelm_typical_parse_control_fcn2(QELM *qelmp, int stage, int *ctrlp, void *userp);

/* The asset-type and deal-kind rule alone, at any stage. */
int qelm_typical_parse_control_common(QELM *qelmp, int stage, int *ctrlp, void *userp);

/* ---- Deal-text parser handles ---- */

/* Opens a deal text file ("rb") as a parser handle of the deal: the slot
** number 0 .. 9; -1 when all 10 slots are taken, -2 when the file cannot be
** opened (also when another thread is inside a call on the handle).
** Without a file name the handle reads only text handed to it.
** reclen: the record buffer's length (16,384 for deal text). */
int qelm_parser_open(QELM *qelmp, const char *fname, int reclen, QELM_PARSER_ERRFCN errfcn);

/* Reads one item of the type the request names from the handle's input
** (or the caller's text at *posp); a pointer to the value, NULL for a
** handle that is not open. */
void *qelm_parser(QELM *qelmp, int handle, char **posp, const char *request);

/* Moves the handle's file to the byte offset; 0, -2 without a file. */
int qelm_parser_fseek(QELM *qelmp, int handle, long offset);

/* qelm_deal without an options block and with settlement date 0. */
QELM *qelm_parse(const char *dirs, const char *dealname, int mode, int n_gross, int n_term, double *gross,
                 int *term);

/* Closes the pool-data connection an options block keeps; *connp becomes NULL. */
int qelm_free_mbspool_cache(void **connp);

/* 1 when a word of text (split at the delimiters) is a prefix of the token or equal to it. */
int token_in_str(const char *token, const char *text, const char *delims);

/* Closes the handle's slot (a negative handle: every slot, and the table);
** 0, or 1 when another thread is inside a call on the handle (nothing
** closed). */
int qelm_parser_close(QELM *qelmp, int handle);

/* ---- Collateral edits (engine/api/qelm_colledit.cpp) ---- */

/* Applies (type 0) or undoes (type 1) collateral transaction set setno
** from the CDX file fname: 0 done, 1 nothing to apply, 2 failed. */
int qelm_apply_collat_transact_set(struct QELM *qelmp, const char *fname, const char *text, int type, int setno);

/* Makes newlist the deal's pool list and clusters it again: 0, or 1 failed.
** options: QELM_REPLACE_COLLAT_NO_POSTPROC skips the loan-data, DEFINE and
** CDO-test work after the replacement; QELM_REPLACE_COLLAT_KEEP_WAVG keeps
** the weighted-average pools instead of building them again. */
int qelm_replace_collat_list(struct QELM *qelmp, struct POOL_INFO *newlist, int free_old, int options);

/* Clusters the pools of the deal tree (top deal only with
** qelm_cluster_toplevel_only); the address of the deal's pool-list head. */
struct POOL_INFO **qelm_cluster_pools(struct QELM *qelmp, int cluster_mode);

/* Puts the members of the deal tree's clusters back into the pool lists;
** the deal's new pool list. */
struct POOL_INFO *qelm_decluster_pools(struct QELM *qelmp);

/* Inside the one-period information callback of a payment-to-payment run:
** sells or buys the collateral of a list made with QELMMS_RBC_INFO. */
int qelm_sell_collat(struct QELM *qelmp, void *rbc_list, int sell_type, double amt1, double amt2);

/* The same callback only: buys the listed collateral, funded from the given source and group; -1 refused. */
int qelm_buy_collat(struct QELM *qelmp, void *rbc_list, int fund_from_type, int fund_from_groupno, double amount);

/* Chooses the collateral of later runs by the mode above. */
void qelm_use_bv_coll(struct QELM *qelmp, int mode);

/* The host's collateral flows of group groupno for periods 0 .. rem_term
** (element 0 the starting point, no cash flow in it); any vector may be
** NULL. With vprinc, vschedp and vprepayp all NULL a fresh set of
** overrides starts, each later call adding to its group; ~groupno reads
** the group's vectors back into the host's. */
void qelm_override_coll_cf(struct QELM *qelmp, int rem_term, int groupno, double *vprinc, double *vint, double *vcf,
                           double *vbalance, double *vbalance2, double *vschedp, double *vprepayp, double *vdefaults,
                           double *vrecoveries, QELM_COLL_CF_OVERRIDE *ovrp);

/* Registers the callbacks for later runs (either may be NULL). */
void qelm_get_collat_cf(struct QELM *qelmp, QELM_COLLAT_CF_FCN pool_fcn, QELM_COLLAT_CF_FCN coll_fcn);

/* Hand a pool's (a collateral's) vectors to the host's callback; only
** inside a run. */
int qelm_pool_cf_driver(struct QELM *qelmp, void *pool, int n, double *vprinc, double *vint, double *vcf,
                        double *vbalance, int per);

/* The same for a collateral group's vectors (the host's collateral callback); only inside a run. */
int qelm_coll_cf_driver(struct QELM *qelmp, void *pool, int n, double *vprinc, double *vint, double *vcf,
                        double *vbalance, int per);

/* Only inside the host's prepayment callback of a run: the pool's flows
** with no prepayments, defaults or other activity for nper periods (0 or
** less: the whole term), left in the vectors qelm_collat_cf_vects points
** at. 0 done; 1 nothing to evaluate for a yield-maintenance request, or a
** caught error with qelm_return_if_error. */
int qelm_eval_sched_cashflows(struct QELM *qelmp, void *pool, int nper, int request);

/* The pool's yield-maintenance formula (mode 1: into the deal's buffer):
** with QELM_EVAL_SCHED_YM_FORMULA the evaluation leaves, by loan month,
** the charge per unit prepaid of a full prepayment of each period's
** scheduled balance in the pool's yield-maintenance record
** (ym_vsched_penalty). */
int qelm_eval_ym_formula(struct QELM *qelmp, void *pool, int mode);

/* ---- Host override of asset cash flows ----
** qelm_override_asset_cf_fcn(handle, pool) is called for a pool backed by
** another deal's tranche. It finds this control record through the
** handle (qelm_ovrd_asset_cf_ctrlp) and sets ovrdcf_ctrl_flag. To supply
** the flows (QELMOVRDCF_USE_OVERRIDE) it sets
** oactl_asset_provided_base_paydate (and oactl_asset_provided_face when its
** vectors are for another face), hands each vector of
** oactl_req_vect_types to qelm_ovrdset_asset_vect, all of one length, and
** returns 0; any other return value is fatal. QELMOVRDCF_USE_STD_CALC asks
** for the engine's own calculation (the child deal's run). */

extern const char *const qelm_ovrdcf_type_namelist[QELMOVRDCF_N_TYPES];

/* Supplies one vector of the override (count entries); 0 when taken. */
int qelm_ovrdset_asset_vect(struct QELM *qelmp, void *pip, int type, const double *values, int count);

/* ---- Scenario vectors from text (engine/cfrun/qelm_scen_vect.cpp) ---- */

/* Reads a vector in the deal language's scenario-vector notation into
** vect[1 .. count] (vect[0] = vect[1]); vect holds n + 1 elements and values
** past n are dropped. The count; 0 for a NULL or empty text; -1 when the
** text does not read (the message in the deal's error block). */
int qelm_scenario_vect(QELM *qelmp, const char *text, int n, double *vect);

/* ---- The host's scripts (engine/scripts/qelm_script.cpp) ----
** A parsed handle is the host's after qelm_parse_script, the deal's once
** installed with qelm_set_prepay_script, the host's again after
** qelm_get_prepay_script with detach. Refusals set the deal's error flag
** and message; nothing is raised. */

/* The parsed script (exactly one of script_buff and script_filename set),
** or NULL with the parse messages in the SCRIPT's script_errmsgs. */
struct SCRIPT_HANDLE *qelm_parse_script(QELM *qelmp, SCRIPT *sp);

/* Runs the script: 0 it ran to its end, 1 it failed (its error in the
** deal's error block) or the handle is NULL. */
int qelm_eval_script(QELM *qelmp, struct SCRIPT_HANDLE *shp);

/* Clears the script's return value and, with a value, sets a copy of it
** (a string is duplicated); 0. */
int qelm_set_script_retval(struct SCRIPT_HANDLE *shp, const DATAVAL *valp);

/* Installs the script (parsed with this handle) as the deal's primary
** prepayment script, replacing and freeing another; 0, or 1 refused. */
int qelm_set_prepay_script(QELM *qelmp, struct SCRIPT_HANDLE *shp);

/* The deal's primary prepayment script, or NULL; detach: the deal lets it
** go and the caller owns it. */
struct SCRIPT_HANDLE *qelm_get_prepay_script(QELM *qelmp, int detach);

/* Frees a parsed script the caller owns and clears *shpp; a script still
** installed on a deal is refused. */
void qelm_free_script_handle(QELM *qelmp, struct SCRIPT_HANDLE **shpp);

/* The reserved deal name of a handle without a loaded deal, recognised by
** its address. */
const char *qelm_dummy_dealname(void);

/* The topmost handle of a child handle's deal tree (the handle itself when
** it is outsourced); NULL for the handle qelm_deal returns. */
QELM *qelm_find_topmost_qelmp(QELM *qelmp);

/* ---- The cash-flow run (engine/cfrun/qelm_cashflows.cpp) ---- */

/* Runs the deal for one scenario: speed_type with n_speeds entries of
** vspeeds (1-based), the results kept as cashflow_storagetype says. After a
** caught error with qelm_return_if_error set it returns; the host finds the
** error through the error flag. */
void qelm_cashflows(QELM *qelmp, long cf_option, int speed_type, int n_speeds, double *vspeeds,
                    QELM_PREPAY_FCN prepay_fcn, QELM_INDEX_SET_FCN index_fcn, int cashflow_storagetype,
                    void *reserved);

/* The effective collars of a scheduled tranche: the lowest and highest
** speed of speed_type (11 SMM, 12 CPR, 13 PSA) at which the schedules of
** its blocks are still met, into *lowp and *highp; 9999999.0 where there
** is none. 1 when the tranche has no scheduled block to test, else 0 (also
** after a caught error with failure returns). The trial runs store no
** tranche results: statistics afterwards need a new qelm_cashflows. */
int qelm_effective_collars(QELM *qelmp, int speed_type, int trancheno, double *lowp, double *highp);

/* Enters the mode with prepay_fcn (NULL leaves it); index_fcn NULL takes
** the deal's own index values; options "KeepIndexV" keeps the index
** forecasts of an earlier run. */
void qelm_set_pmt_to_pmt_mode(QELM *qelmp, long arg, PMT_TO_PMT_PREPAY_FCN prepay_fcn, PMT_TO_PMT_INDEX_FCN index_fcn,
                              int cashflow_storagetype, const char *options);

/* Pays month ith_month (the last paid + 1); the four pointers (may be
** NULL) take the month's principal, interest, cash flow and balance of the
** stored tranche, or of tranches 0 .. ntranches with QELMCFS_MEMSTORE.
** Non-zero when the run is finished (or failed under qelm_return_if_error). */
int qelm_pay_1period(QELM *qelmp, int ith_month, double *prinp, double *intp, double *cfp, double *balp);

/* The value of a deal-language expression at the deal's current month. */
double qelm_pay_1period_info(QELM *qelmp, const char *text);

/* Snapshots of the model state between months of the mode: freeze makes
** one (NULL after a caught error), refreeze overwrites it, thaw puts it
** back and sets the month counter back, toss frees it (*snapshotpp NULL). */
struct CMCPY_MOD *qelm_pmt_to_pmt_freeze(QELM *qelmp);

/* Overwrites the snapshot with the model state now. */
void qelm_pmt_to_pmt_refreeze(QELM *qelmp, struct CMCPY_MOD *snapshotp);

/* Puts the snapshot's model state back and sets the month counter back to it. */
void qelm_pmt_to_pmt_thaw(QELM *qelmp, struct CMCPY_MOD *snapshotp);

/* Frees the snapshot and sets *snapshotpp to NULL. */
void qelm_pmt_to_pmt_toss(struct CMCPY_MOD **snapshotpp);

/* Sets the pool's identifier for kind k and returns 0; id -998 instead
** returns the identifier in force for the kind (the pool's, else its
** group's). 1 for a kind outside 0 .. 2 or after a caught error. */
int qelm_set_aggunion_id(QELM *qelmp, struct POOL_INFO *pip, int k, int id);

/* The figures of the union of kind k with the identifier, in one record of
** the deal's environment that every call overwrites; NULL for a kind
** outside 0 .. 2 or after a caught error. */
AGGUNION_INFO *qelm_get_aggunion(QELM *qelmp, int k, int id);

/* A speed of a speed type converted into the pool's calculator rate at
** the period; 9999999.0 for a NULL handle or pool and for type 90. */
double qelm_convert_prep_rate(QELM *qelmp, void *pool, int speed_type, int unused, int period, double speed);

/* Stores the handle's forecast block (qelm_index_fcastp) as the forecast
** of the index for the current scenario. */
void qelm_set_index_forecast(QELM *qelmp, int index_no);

/* Stores n_rates rates of vrates (method 0) as the index's forecast; the
** vector is not kept. An index callback calls this (or the call above) for
** the index it is asked for. */
void qelm_index_set(QELM *qelmp, int index_no, int n_rates, double *vrates);

/* Inside a run: asks the host's prepayment callback (cfa_prepay_fcn) for
** the pool's speeds at the period and brings the engine's copies of the
** assumptions up to date with what it changed. */
void qelm_pool_speed_fcn(QELM *qelmp, void *pool, int period);

/* ---- Tranche statistics (engine/results/qelm_stats.cpp) ---- */

int qelm_spstr(QELM *qelmp, QELMSPSTR *reqp);

/* The statistics of one tranche of the last run into the handle's qelmt_*
** fields; face 0 or less: the tranche's own original face. Returns 0, or
** 1 after a caught error when the handle asks for failure returns. */
int qelm_stats(QELM *qelmp, int trancheno, double face, int py_mode, double py_val);

/* The handle's yield curve at a maturity (years); 0 after a caught error
** with failure returns. */
double qelm_yldcrv_yield_at_maturity(QELM *qelmp, double maturity, double *nodep);

/* ---- Derived scenarios (engine/results/qelm_derived_scen.cpp) ---- */

/* Builds scenario ith_scenario of the result store as the weighted blend of
** the component scenarios, so that statistics and queries can be asked of
** it; the current scenario is kept. 0 done, 1 refused or failed (the
** message in the deal's error block). */
int qelm_create_derived_ith_scenario(QELM *qelmp, int ith_scenario, const QELMDSP *dspp);

/* ---- Additional information and host edits of a loaded deal ---- */

/* Asks the deal for one item of information, or changes a setting: the
** inputs in the handle's qelm_addl_infop block, the results in the same
** block. 0 when the request succeeded; 1 when it failed, the message in
** retval_errmsg. Results stay valid until the next request the same deal
** answers; a host that replaces a result pointer in the block takes that
** buffer over. */
int qelm_addl_info(struct QELM *qelmp, int code, int addl_info_no);

/* ---- Tranche look-up and tranche queries (engine/query/qelm_tranche_q.cpp) ---- */

/* The number of the tranche named (case and surrounding blanks ignored;
** "RESID" is 0, COLLAT_n names the collateral tranche of group n); -1001
** for no name, -1002 when nothing matches. */
int qelm_tranchenum(QELM *qelmp, const char *name);

/* The tranche's class record, or NULL when it belongs to none. */
struct CLASS *qelm_tranche_deal_class(QELM *qelmp, int trancheno);

/* The tranche's used CUSIP ("" none), inside the tranche record. */
char *qelm_tr_used_cusip(QELM *qelmp, int trancheno);

/* The tranche's block description list (owned by the handle, valid until
** the next call of either function below) and its original notional
** balance summed over that list. */
void *qelm_tranche_blocks(QELM *qelmp, int trancheno);

/* The original notional balance summed over the tranche's block description list. */
double qelm_get_orig_notional_bal(QELM *qelmp, int trancheno);

/* ---- Index and speed queries (engine/query/qelm_index_q.cpp) ---- */

/* The index's name ("STEPUP" for -1, "DUMMY" for -999); full: its second
** name when it has one. Owned by the deal or its environment. */
const char *qelm_index_name(QELM *qelmp, int indexno, int full);

/* The index's historical value (sub-index name or NULL) in the month of
** the YYYYMMDD date, or a code -1001.0 .. -1006.0 (engine/reftab/
** cmoindex_sub.h); strict: the sub-index must exist and be readable. */
double qelm_get_idx_val(QELM *qelmp, int indexno, const char *subname, long date, int strict);

/* The one speed of the type (QELMSPDT_SMM .. QELMSPDT_CPP) that the pools of
** the list paid over the nmonths months ending qelm_prepay_speed_offset
** months back; 9999999.0 for nmonths < 1 or when none does. */
double qelm_prepay_speed(QELM *qelmp, int speed_type, int nmonths, struct POOL_INFO *pools);

/* Recomputes the current coupon of every adjustable-rate pool of the deal
** (ARM terms with an index) from the n index values, by period from the
** deal's first period, within the pool's caps, floors and rounding; each
** pool's terms and the deal's index values are its own again afterwards.
** Not in payment-to-payment mode; n >= 1 and values not NULL. */
void qelm_adjust_arm_index(QELM *qelmp, int n, const double *values);

/* ---- Period and date conversions (engine/query/qelm_periods.cpp) ---- */

/* Vector month m (counted from the period before the first vector period)
** to its pay date, the settlement for m <= 0; and back. */
long qelm_month2date(QELM *qelmp, int m);

/* The vector month of a pay date. */
int qelm_date2month(QELM *qelmp, long date);

/* Tranche month m (from the tranche's first entitled period) and back. */
long qelm_tr_month2date(QELM *qelmp, int trancheno, int m);

/* The tranche month of a pay date. */
int qelm_tr_date2month(QELM *qelmp, int trancheno, long date);

/* The handle's date-text buffer holding the pay date in a format 0..10. */
char *qelm_fmtdate(QELM *qelmp, int m, int format);

/* The same for tranche month m. */
char *qelm_tr_fmtdate(QELM *qelmp, int trancheno, int m, int format);

/* Converts value by the mode (QELMDATE_*). */
long qelm_date_convert(QELM *qelmp, int mode, long value, void *arg3, void *arg4);

/* The next payment date of a pool, 0 for a pool without original balance. */
long cm_get_pip_next_paydate(struct POOL_INFO *pip);

/* Sets the deal's debug block to show its clock over every period and date. */
void qelm_show_clock(QELM *qelmp);

/* ---- Date helpers (engine/query/qelm_dates.cpp) ---- */

/* The date with its day set to dd; 0 when that cannot be represented. */
long qelm_YyyyMmDd_ddset(long date, int dd);

/* The day of the month of a YYYYMMDD date. */
int qelm_YyyyMmDd_day(long date);

/* Whole months from date b to date a (a - b). */
int qelm_YyyyMmDd_diffmo(long a, long b);

/* Today's date as YYYYMMDD. */
long qelm_YyyyMmDd_today(void);

/* The buffer (FMT_YYYYMMDD_BUFSIZE bytes) with the date in format 0..10. */
char *qelm_YyyyMmDd_fmt(char *buf, long date, int format);

/* The buffer (5 bytes) with the date's YYMM, its update-file directory. */
char *qelm_YyyyMmDd_seqno(long date, char *buf);

/* The date's YYMM. */
int qelm_YyyyMmDd_conv_to_yymm(long date);

/* The first day of the YYMM month as YYYYMMDD. */
long qelm_YyyyMmDd_conv_from_yymm(int yymm);

/* YYYYMMDD from year, month and day; a two-digit year below 71 is 20YY, else 19YY. */
long qelm_YyyyMmDd_conv_from_y_m_d(int year, int month, int day);

/* 1 when the date is a valid calendar date, else 0. */
int qelm_YyyyMmDd_valid(long date);

/* The date n months on, its day cut to the month's end where needed. */
long qelm_YyyyMmDd_addmo(long date, int n, int unused);

/* The date n days on: on the 30/360 calendar when days30360 is non-zero, else calendar days. */
long qelm_YyyyMmDd_add(long date, int n, int days30360);

/* The days from date b to date a under the day-count method. */
int qelm_daycount(QELM *qelmp, int method, long a, long b);

/* The date moved to a business day by the method and n days, on the named centre's calendar. */
long qelm_YyyyMmDd_bd_adj(QELM *qelmp, long date, int method, int n, const char *bd_center_name);

/* The date moved to a business day by the method on the centre numbered old_centerno. */
long qelm_YyyyMmDd_businessday(QELM *qelmp, long date, int method, int old_centerno);

/* The same, n business days on. */
long qelm_YyyyMmDd_businessday_adj(QELM *qelmp, long date, int n, int method, int old_centerno);

/* The year fraction from a to b by the day-count method, each end first moved to a business day when asked. */
double qelm_YyyyMmDd_year_frac(QELM *qelmp, long a, long b, int daycount_method, int bd_method, int n,
                               const char *bd_center_name, int adjust_a, int adjust_b);

/* Without a deal: the date adjusted against the holiday file, or -1 no
** holiday file, -2 a bad one, -3 a bad date or year, -4 a bad method. */
long qelmutil_YyyyMmDd_bd_adj(long date, int method, int n, const char *hol_fname, struct BDCENTER **cachepp);

/* ---- Currency, schedules and unit conversions (engine/query/qelm_units.cpp) ---- */

/* The currency record of a code (case and trailing blanks ignored), owned
** by the deal's environment; NULL for an unknown code. */
struct CURRENCY *qelm_get_currency(QELM *qelmp, const char *code);

/* The host's answer from inside its exchange-rate function
** (qelm_forex_fcn): the pair's n + 1 dates (element 0 holds 0, then
** strictly ascending YYYYMMDD dates) and the rates in force from each,
** copied into the environment's exchange-rate table. One call per request
** (engine/query/qelm_currency_set.cpp). */
void qelm_currency_set(QELM *qelmp, struct CURRENCY *fromp, struct CURRENCY *top, int n, const long *dates,
                       const double *rates);

/* The named schedule's entry count with its rule-context code and its own
** date and value vectors; 0 (outputs untouched) when the name is no
** schedule. */
int qelm_get_schedule(QELM *qelmp, const char *name, int *codep, long **datesp, double **valsp);

/* The handle's price-text buffer holding the price in ticks: denominator
** d > 0 gives d ticks a point, d < 0 gives -2d with "+" for a half tick. */
char *qelm_fmtprice(QELM *qelmp, int denominator, double price);

/* Yields in percent between monthly and freq_b compounding (direction
** nonzero: to freq_b); prepayment rates in percent between annual and
** per-period units over n periods a year (direction nonzero: to per-period). */
double qelm_convert_yield_units(int direction, int freq_a, int freq_b, double yield);

/* Prepayment rates in percent between annual and per-period units (see above). */
double qelm_convert_prepay_units(int direction, int n, double rate);

/* ---- Names and loan data (engine/query/qelm_names.cpp) ---- */

/* The full name behind a stored long name, else the text itself; the
** control text "SET:LANG=<name>" sets the deal's language. */
const char *qelm_get_name(QELM *qelmp, const char *name);

/* The record's value and text for a period (-1: its forecast length). */
int qelm_get_loandata_val(QELM *qelmp, struct LOANDATA *ldp, int per, double *valp, char **textp);

/* The description of the record's coded value in the map-legend table, or NULL. */
const char *qelm_get_loandata_translation(QELM *qelmp, struct POOL_INFO *pip, struct LOANDATA *ldp);

/* ---- Loan-data forecasts (engine/query/qelm_loandata_fc.cpp) ---- */

/* n > 0: the record's forecast for periods 0 .. n (values copied from
** vals, text pointers copied from texts, either may be NULL; the texts stay
** the caller's); n <= 0 removes the forecast; QELM_LOANDATA_SET_CURRENT:
** vals[0] and texts[0] (when given) become the current number and text. */
void qelm_set_loandata_forecast(QELM *qelmp, struct LOANDATA *ldp, int n, const double *vals, char **texts);

/* A loan's value of the named loan data for the context's period (period 0
** without one): its own value, else the sum over its properties; scaled by
** the context's scale when scale is non-zero. 0 found, 1 not (the reason in
** msgbuf, QELM_LOANDATA_MSG_SIZE characters, when given). */
int qelm_property_to_loan_forecast(QELM *qelmp, struct POOL_INFO *pip, const LOANDATA_PERIOD *ctxp, const char *name,
                                   int scale, double *valp, const char **textp, char *msgbuf);

/* ---- Group and pool membership (engine/query/qelm_groups_q.cpp) ---- */

/* 1 when the two groups are independent of each other, else 0. A number
** without a group raises "can't find GROUP# %d ". */
int qelm_independent_groups(QELM *qelmp, int group1, int group2);

/* 1 when the pool (of the handle's deal) belongs to the group, else 0; 0
** for a group number outside the deal's groups. */
int qelm_pool_is_in_group(QELM *qelmp, struct POOL_INFO *pip, int groupno);

/* 1 when group inner is group outer or lies within it, else 0; 0 when
** either number lies outside the deal's groups. */
int qelm_group_is_in_group(QELM *qelmp, int inner, int outer);

/* ---- Collateral queries (engine/query/qelm_collat_q.cpp) ---- */

/* The agency code (index of the agency table) with the largest collateral
** balance of the deal tree. */
int qelm_collat_type(QELM *qelmp);

/* The pools of the deal tree, each passed to fn when fn is given. */
int qelm_count_npools(QELM *qelmp, QELM_COUNT_NPOOLS_FCN fn);

/* Gives every loan of the deal tree its commercial operating items by
** position in names (n entries): entry j the first item named names[j].
** The names are converted to upper case in place, so they must be
** writable; a NULL entry fails the call before any loan is touched. */
void qelm_setup_commercialop_by_id(QELM *qelmp, char **names, int n);

/* The pool function of qelm_setup_commercialop_by_id. */
void setup_commercialop_by_id_count_pool_fcn(QELM *qelmp, const char *dealname, struct POOL_INFO *pip, int index);

/* The host's data attached to the pool by its pool callback, or NULL (also
** for a NULL pool or a pool whose internal record is not set up). */
void *qelm_get_collat_userdata(QELM *qelmp, struct POOL_INFO *pip);

/* The tranche's tax information record, or NULL when it has none. */
struct TRTAX *qelm_tranche_taxinfo(QELM *qelmp, int trancheno);

/* Computes the pool's bond-value factors afresh from its terms, at age 0
** on a balance of 1,000,000,000; a deal without bond-value tables gives the
** pool 1.0 as its own and its main factor. 0 done; 1 for a handle that is
** not live. Runs under the host's trap on the deal: an error (a NULL pool,
** or one the valuation raises) goes there. */
int qelm_calc_bv_factors(QELM *qelmp, struct POOL_INFO *pip);

/* Completes and checks the deal's REMIC tax information (the default trust
** when none was declared); 0 done, -1 failed (when the handle returns on
** errors). */
int qelm_validate_tax_info(QELM *qelmp);

/* Completes the tax record of one regular tranche; 0 done, -1 failed. */
int qelm_validate_tax_tranche(QELM *qelmp, int trancheno);

/* ---- Zip codes, MSA codes and region ids (engine/api/qelm_msa.cpp) ---- */

/* The zip code's MSA description (mode 0/1: the zip's MSA; 2: also fills
** the handle's zip-code value list; 3: the text is an MSA or CBSA number),
** its number text and region id in the buffers (either may be NULL); NULL
** when nothing is known or the entry has no region id. */
const char *qelm_zipcode_to_msa(const char *zipcode, char *msa_num_buf, char *region_buf, int mode, QELM *qelmp);

/* The long name of a region id ("W_SPA": "West / Pacific South"), else the text itself. */
const char *qelm_format_region_id(const char *region_id);

/* ---- The bond calculator's record (engine/calc/cmobd.h) ---- */

/* Converts a pool bond description into a bond record (fresh from bd__init,
** with the caller's vectors) for a settlement date YYYYMMDD, with the
** handle's optional-sinking switch: 0, or 1 on failure. */
int qelmbd_pibond_to_bd(QELM *qelmp, long settle, PIBOND *pibp, BOND *bp);

/* ---- Writing a deal's update file (engine/cduwrite) ----
** qelm_write_cdu writes the handle's state as the update file of its
** update month: to the caller's stream (left open) when one is given, else
** (with no INSTRUCT callback) to "<dir>/<yymm>/<deal file name>.CDU" under
** dir or the deal's own update-file directory. The options text is
** searched for its words (CDA_FILE, NO_CHECK, COLLAT_SCALED, FACTOR_TRUNC_n,
** GNMA_TAPE_c, XRS_FRAC, COLLAR_DATETIME word, FORECASTED_CDU). The INSTRUCT
** callback, when given, receives the update records of every tranche once
** at the end (and no file is written unless a stream is given); the list
** is freed when it returns. Returns 0; every failure is raised. */

int qelm_write_cdu(QELM *qelmp, FILE *fp, const char *dir, const char *options, QELM_INSTRUCT_TRBLKU_FCN instruct_fcn,
                   CDU_LABEL_FCN label_fcn);

/* The deal's ABS summary item of the code and entity (listp NULL: the
** deal's own list); with need_value 1 only one whose value is set. A
** standard public entry. */
ABS_SUMMARY_INFO *qelm_find_abs_summary_info(QELM *qelmp, ABS_SUMMARY_INFO *listp, int type, int entity,
                                              int need_value);

/* ---- Rate file (CRF) ---- */

/* Reads an asset cash-flow file by accf_rw_mode: 0 done, 1 the file not
** opened as a record file (no message), 2 refused or failed with the message
** in accf_errmsg. Only QELMRWCCF_READ_HEADER accepts a null handle. */
int qelm_override_asset_read_ccf(QELM *qelmp, ASSET_CCF *ap);

/* Writes the asset cash-flow file of the tranche the last qelm_stats priced
** (accf_rw_mode QELMRWCCF_WRITE_FROM_STATS): 0 done, 2 refused or failed
** with the message in accf_errmsg when that is not null. A portfolio's
** handle writes its aggregate as deal "PORTFOLIO", tranche "AGG". */
int qelm_override_asset_write_ccf(QELM *qelmp, ASSET_CCF *ap);

/* Writes the request's index series and curves as a rate file: 0, or 2 with
** crfreq_errmsg set. */
int qelm_write_crf(QELM *qelmp, CRF_REQUEST *reqp);

/* Reads a rate file into the request's lists: 0 read, 1 null request or the
** file not opened, 2 failure with crfreq_errmsg set and both lists freed. */
int qelm_read_crf(QELM *qelmp, CRF_REQUEST *reqp);

/* The update file in effect rewritten with the handle's current collateral
** as a file of the same name under dir (its month directory must exist;
** dir ending in "*": the file NAME.CDU.YYMM in dir itself). NULL when
** written; else why not (a text of the library). The third argument is
** not used. */
const char *qelm_alter_cdu(QELM *qelmp, const char *dir, void *unused);

/* The parser error hook of qelm_alter_cdu: the message becomes the deal's
** error message, which the rewrite returns. */
void qelm_alter_cdu_parser_err(QELM *qelmp, int lineno, int col, const char *fname, const char *msg1,
                               const char *msg2, const char *msg3);

/* Runs the deal forward under the handle's assumptions to the period of
** date's month (YYYYMMDD, after the latest update), writes that month's
** update file under dir (NULL: the deal's update-file directory) and puts
** the handle and the pools back; the run's results stay. NULL when
** written; else "CDU date forecasted must be later than existing CDU
** date" or, with qelm_return_if_error, the deal's error message. */
const char *qelm_forecast_cdu(QELM *qelmp, const char *dir, long date);

/* The stop hook of qelm_forecast_cdu (a one-period callback): 1 at the
** end of a period of the top handle once its months-ahead count is at most
** the period, else 0. */
int qelm_forecast_cdu_info_1period_fcn(QELM *qelmp, long date, int period, int month, int stage);

/* ---- Call playback ---- */

/* Replays a call recording: 0 played to the end, 1 stopped by the callback,
** 2 stopped by an error or a failed allocation, 3 no callback (nothing
** done). */
int qelm_isr_play(const char *fn, ISR_STATUS_FCN status_fcn);

/* The index callback that playback passes to a replayed qelm_cashflows:
** plays the recorded CALLBACK that matches the request, or gives the index
** the one-value forecast 5.0. */
void qelm_callback_index_fcn(QELM *qelmp, int index_no);

/* ---- Deal database ----
**
** The directory of index files that comes with an installed deal library:
** the tranche index "cmodbinf.inf", the identifier tables (CMOCUSIP.INF,
** CMOISIN.INF ...) and the data-history files. A host opens it with
** qelmdb_init, searches it with criteria formulas (qelmdb_find_init,
** qelmdb_find), resolves identifiers (qelmdb_altid_search,
** qelmdb_cusip_to_bond, qelmdb_dealstr_to_bond) and frees it with
** qelmdb_free. An invalid handle is fatal; allocation failures end the
** process through qelm_errdie. */

/* Opening and closing. first: the directory (file for mode 6), or a
** QELMDBINIT for mode QELMDB_INIT_PARMS. NULL on failure. */
QELMDB *qelmdb_init(void *first, int load_all, int mode);

/* Frees the database handle and everything it holds; clears the pointer. */
void qelmdb_free(QELMDB **qelmdbpp);

/* Fills the record from the current row of the index file; 1 for a bad handle. */
int qelmdb_fill_qelmdbrecp(QELMDB *qelmdbp, struct DATAPIPE *dpp, QELMDBREC *recp);

/* Makes or grows the record's data-history values from old_n to new_n entries of the value type. */
int cmodb_pd_alloc_qelmdbrec_mem(QELMDBREC *recp, int valtype, int old_n, int new_n);

/* Searching: 0 ready, 1 not ready (message in msgbuf, at most 200 bytes). */
int qelmdb_find_init(QELMDB *qelmdbp, const char *criteria, char *msgbuf);

/* The next record the criteria select into *recp: 1 found, 0 no more. */
int qelmdb_find(QELMDB *qelmdbp, QELMDBREC *recp);

/* 1 when the criteria (or the bond look-up in progress) select the record. */
int qelmdb_find_rec_selected(QELMDB *qelmdbp, QELMDBREC *recp);

/* Debug files of the database search: none are written; does nothing. */
void wcmo_open_debug_files(void);

/* Does nothing (see above). */
void wcmo_close_debug_files(void);

/* Identifier tables. */
int qelmdb_setup_altid_tbls(QELMDB *qelmdbp, int n, const int *types, char *const *user_fnames);

/* The same as qelmdb_setup_altid_tbls. */
int qelmdb_setup_cusip_tbls(QELMDB *qelmdbp, int n, const int *types, char *const *user_fnames);

/* The deal and tranche of an identifier of the kind; 1 found, 0 not. */
int qelmdb_altid_search(QELMDB *qelmdbp, const char *id, int kind, char *dealname, char *trname);

/* Bond lookups. */
int qelmdb_bond_info(QELMDB *qelmdbp, const char *cusip, const char *dealname, const char *trname,
                     QELMDBREC *recp);

/* The deal and tranche of an identifier of any kind; 1 found, 0 not. */
int qelmdb_cusip_to_bond(QELMDB *qelmdbp, const char *id, char *dealname, char *trname);

/* The deal and tranche named by a deal string ("DEAL TRANCHE") under the path; 1 found, 0 not. */
int qelmdb_dealstr_to_bond(QELMDB *qelmdbp, const char *path, const char *dealstr, char *dealname, char *trname);

/* Effective coupon and agency pool loops. */
double qelm_effcoup_calc(void *unused, int n, const double *cfs, const double *bals, int accrued_days, int delay_days,
                         double price, double yield);

/* Calls the callback for every agency pool of the month (agency -1: FNMA, FHLMC, GNMA, GNMA II); the pools visited. */
int qelm_mbspool_loop(QELMMISC *miscp, const char *dirs, int agency, int yymm, QELM_MBSPOOL_CALLBACK callback);

/* The same, for the month of an as-of date (0 and 9999 pass through); an invalid date is fatal. */
int qelm_run_mbspool_loop(QELMMISC *miscp, const char *dirs, int agency, int64_t asof, QELM_MBSPOOL_CALLBACK callback);

/* A cash-flow carrier for a portfolio: a handle-shaped record holding n
** periods of a host's own cash flows (dates and vectors 0 .. 3, entries 0 to
** n each, copied), ready to be accumulated. Null names: "PF_DEAL" and
** "PF_TRANCHE". Freed by portf_free_dummy_qelmp or qelm_free. */
QELM *qelm_portf_set_cfs(int64_t settle_date, int n, const int64_t *dates, const double *v0, const double *v1,
                         const double *v2, const double *v3, const char *dealname, const char *trname, double accrued,
                         double money);

/* Frees a carrier made by qelm_portf_set_cfs and clears the pointer. */
void portf_free_dummy_qelmp(QELM **qelmpp);

/* ---- Completeness check ---- */

/* A new check record with the defaults. */
QELMVLTCHK *qelm_vltchk_init(const char *cdi_path, const char *cdu_path);

/* Runs the check: 0 complete, or a QELMVLTCHK_* code below 0. */
int qelm_vltchk_check(QELMVLTCHK *vcp);

/* Frees the record (not its texts) and clears the pointer. */
void qelm_vltchk_free(QELMVLTCHK **vcpp);

/* One-call check: "cdi cdu" directories (one for both), report path, flags
** (1 strict size and time check, 2 no version check, 4 keep case),
** verbose. Returns the check's code when not 0, else the row count. */
int qelm_vaultchk(const char *directories, const char *rpt_path, int flags, int verbose);

/* Writes one report row (the column header first for row 0). */
void vltchk_print(FILE *rptfp, int rowno, const char *name, time_t list_time, time_t file_time, long list_size,
                  long file_size, int errtype);

/* ---- Portfolios (engine/api/qelm_portf.cpp) ----
** A portfolio adds the projected flows of tranches of several deals, each at
** a face amount, on one monthly calendar of 1200 periods (that of an internal
** one-tranche deal built at init), and prices the sum as one bond. The
** library owns every record below; qelm_portf_free releases them all. */

/* A new portfolio, or NULL with the message in portfmisc_errmsg. */
PORTF *qelm_portf_init(PORTFMISC *miscp, const char *dirs);

/* Adds a handle (after qelm_stats) or a carrier at a face; NULL with
** portf_errmsg set when refused. */
PORTFOLIO_COMPONENT *qelm_portf_accum(PORTF *portfp, QELM *qelmp, double face);

/* 0 done, 1 refused (portf_errmsg) or no portfolio. */
int qelm_portf_adjust(PORTF *portfp, PORTFOLIO_COMPONENT *compp, double face);

/* Takes new settings from the block; 0 done, 1 refused (portf_errmsg) or no portfolio. */
int qelm_portf_reset(PORTF *portfp, PORTFMISC *miscp);

/* Prices the summed flows as one bond into the internal handle's results; 0 done, 1 refused. */
int qelm_portf_stats(PORTF *portfp);

/* Frees the portfolio and everything it owns; clears the pointer. */
void qelm_portf_free(PORTF **portfpp);

/* ---- Distributed runs ---- */

/* The worker loop of a distributed run; this library is built without
** it, so the call ends the process through the fatal path. */
void qelm_worker(void);

#ifdef __cplusplus
}
#endif

#endif
