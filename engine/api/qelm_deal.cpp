/*
** Opening a deal (qelm_deal): the settlement date's form, the checks of the
** options block, the handle with its deal record, the loading driver and
** the fill of the handle. A failed open is reported in the options block
** and leaves nothing allocated.
*/
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_entry.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_pmt2pmt.h"
#include "engine/cfrun/qelm_cashflows.h"
#include "engine/dealdb/cmodbinf.h"
#include "engine/dealdb/cmombs_pooldeal.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/period/cmopay_credit.h"
#include "engine/runtime/cmoutil.h"
#include "engine/workers/qelmsubs_hpi.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/recording/qelmisr.h"
#include "engine/reftab/cmoratecrv.h"
#include "engine/load/cmoload.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoteardown.h"
#include "sys/trap.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

enum { ERR_CLASS_OPTIONS = 5, PREPAYPENALTY_MASK = 0x3BF };

const char kNoMemory[] = "ERROR: Not enough memory to run.";

void free_slot(char **pp)
{
    if (*pp && *pp != kNoMemory) norvasys_free(*pp, 0, nullptr, nullptr);
    *pp = nullptr;
}

/* A library copy of the text; the static out-of-memory text when none can be made. */
char *copy_text(const std::string &text)
{
    char *p = norvasys_cpymalloc(text.c_str(), nullptr, nullptr);
    return p ? p : const_cast<char *>(kNoMemory);
}

void set_slot(QELMMISC *miscp, int i, const std::string &text)
{
    free_slot(&miscp->qelmmisc_errmsg[i]);
    miscp->qelmmisc_errmsg[i] = copy_text(text);
}

/* Refuses the options block: message in slot 1, empty slots 2 and 3, class 5. */
QELM *refuse(QELMMISC *miscp, const std::string &msg)
{
    set_slot(miscp, 0, msg);
    set_slot(miscp, 1, "");
    set_slot(miscp, 2, "");
    miscp->qelmmisc_err_class = ERR_CLASS_OPTIONS;
    return nullptr;
}

/* The checks of step 3; NULL when the block passes, else the refusal. */
const char *check_block(const QELMMISC *miscp, std::string *msgp)
{
    const QELMMISC_ALTERUSE &u = miscp->qelmmisc_alteruse;
    if (miscp->qelmmisc_selfp && miscp->qelmmisc_selfp != miscp)
        return "QELMMISC structure has been a)copied after setup by Norva utility or b)was not setup by Norva "
               "utility and was not zeroed out initially. ";
    if (!miscp->qelmmisc_selfp && miscp->qelmmisc_setup_mode == 0) {
        const double m = miscp->qelmmisc_alteropt.alto_explode_contribution_min;
        if (m != 0.0 || std::isnan(m) || u.altu_accept_partial_cdu || u.altu_limit_hist_lookback)
            return "You must setup QELMMISC structure by Norva utility to use new fields in QELMMISC "
                   "structure(alto_explode_contribution_min, altu_accept_partial_cdu or altu_limit_hist_lookback)";
        if (u.altu_override_cdu_paths)
            return "You must setup QELMMISC structure by Norva utility to use (altu_override_cdu_paths) in QELMMISC "
                   "structure";
        if (u.altu_parallel_mode == 1) return "QELMMISC structure must be set up by Norva utility in order to use MPI";
    }
    const int pp = miscp->qelmmisc_altercollat.altc_include_prepaypenalty;
    if (pp < 0 || (pp & ~PREPAYPENALTY_MASK)) {
        char buf[120];
        snprintf(buf, sizeof buf, "Invalid value %d of qelmmisc_altercollat.altc_include_prepaypenalty ", pp);
        *msgp = buf;
        return msgp->c_str();
    }
    if (u.altu_parallel_mode == 1 &&
        (miscp->qelmmisc_seek_cdi_collat_assumption == 2 || miscp->qelmmisc_seek_cdi_collat_assumption == 3))
        return "MPI incompatible with parsing tax collateral.  Please disable MPI if you want to run tax.";
    if (u.altu_override_cdu_paths)
        for (int i = 0; u.altu_override_cdu_paths[i]; i++) {
            const char *p = u.altu_override_cdu_paths[i];
            if ((p[0] == 'A' || p[0] == 'R') && p[1] == '=') continue;
            char buf[120];
            snprintf(buf, sizeof buf,
                     "Invalid qelmmisc_alteruse.altu_override_cdu_paths[%d]: must start with \"A=\" or \"R=\"", i);
            *msgp = buf;
            return msgp->c_str();
        }
    return nullptr;
}

/* Copies the deal's failure into the caller's block (step 10.3). */
void report_failure(QELMMISC *miscp, CMO *cmop, bool driver_failure)
{
    int line = 0, col = 0, cls = 0;
    char *fname = nullptr;
    char *msgs[4] = {};
    int64_t settle = 0, fdate = 0;
    ERRINFO *ip = cmop->cmo_cmoerrp->cmoerr_errflag ? cm_get_errinfo(cmop) : nullptr;
    if (ip) try_cpymalloc_free(cmop, &ip->errinfo_fname); /* the reader's name is taken below */
    cmoi_parserr_info(cmop, &line, &col, &cls, &fname, msgs, &settle, &fdate);
    /* An error outside the deal text: its message is the error block's. */
    const bool own_text = !driver_failure && !cmop->cmo_pars_errmsg1;
    set_slot(miscp, 0, own_text ? cmop->cmo_cmoerrp->cmoerr_msgbuf : msgs[0]);
    set_slot(miscp, 1, own_text ? "" : msgs[1]);
    set_slot(miscp, 2, own_text ? "" : msgs[2]);
    set_slot(miscp, 3, msgs[3]);
    miscp->qelmmisc_err_class = ip ? ip->errinfo_class : cls ? cls : 2;
    miscp->qelmmisc_err_line = line;
    miscp->qelmmisc_err_column = ip ? ip->errinfo_column : col;
    free_slot(&miscp->qelmmisc_err_file);
    if (fname) miscp->qelmmisc_err_file = copy_text(fname);
    miscp->qelmmisc_deal_settle_date = (long)settle;
    miscp->qelmmisc_tranche_fdate = (long)fdate;
    try_cpymalloc_free(cmop, &fname);
    for (char *&m : msgs) try_cpymalloc_free(cmop, &m);
}

/* The out-of-memory report of step 6. */
QELM *no_memory(QELMMISC *miscp)
{
    if (!miscp) return nullptr;
    set_slot(miscp, 0, "out of memory");
    set_slot(miscp, 1, "");
    set_slot(miscp, 2, "");
    free_slot(&miscp->qelmmisc_err_file);
    miscp->qelmmisc_qelmp = nullptr;
    return nullptr;
}

void free_handle(QELM **qelmpp)
{
    QELM *qelmp = *qelmpp;
    if (!qelmp) return;
    if (qelmp->qelm_cmop) {
        qelm_deal_free_qelmp(qelmp);
        for (void *&bufp : qelmp->qelm_trailing_buffs)
            if (bufp) norvasys_free(bufp, 0, nullptr, nullptr), bufp = nullptr;
        if (qelmp->qelm_outsrcp) norvasys_free(qelmp->qelm_outsrcp, sizeof(OUTSRC_FCNS), nullptr, nullptr);
        qelmp->qelm_outsrcp = nullptr;
        isr_close_recording(qelmp->qelm_cmop);
        cmo_ifini(&qelmp->qelm_cmop);
    }
    qelmp->qelm_magic = QELM_MAGIC_FREED;
    norvasys_free(qelmp, sizeof(QELM), nullptr, nullptr);
    *qelmpp = nullptr;
}

/* The handle and its parts; NULL when memory is short. */
QELM *make_handle(QELMMISC *callerp, int settle_mode)
{
    QELM *qelmp = (QELM *)norvasys_sizemalloc_exact(sizeof(QELM), nullptr, nullptr);
    if (!qelmp) return nullptr;
    qelmp->qelm_magic = QELM_MAGIC;
    qelmp->qelm_qelmmiscp = callerp;
    qelmp->qelm_settle_mode = settle_mode;
    qelmp->qelm_cmop = cmo_allocate_cmop();
    if (!qelmp->qelm_cmop) {
        free_handle(&qelmp);
        return nullptr;
    }
    CMO *cmop = qelmp->qelm_cmop;
    /* The parts made with the deal's memory context; a failure leaves them
    ** to the handle's release. */
    NORVASYS sys = cmop->cmo_sys;
    sys.norvasys_errfcn = nullptr;
    qelmp->qelm_addl_infop = (QELM_ADDL_INFO *)norvasys_sizemalloc_exact(sizeof(QELM_ADDL_INFO), &sys, nullptr);
    qelmp->qelm_index_fcastp = (QELM_INDEX_FCAST *)norvasys_sizemalloc_exact(sizeof(QELM_INDEX_FCAST), &sys, nullptr);
    qelmp->qelm_cfassum.cfa_ratemodp = (CFA_RATEMOD *)norvasys_sizemalloc_exact(sizeof(CFA_RATEMOD), &sys, nullptr);
    if (!qelmp->qelm_addl_infop || !qelmp->qelm_index_fcastp || !qelmp->qelm_cfassum.cfa_ratemodp) {
        free_handle(&qelmp);
        return nullptr;
    }
    cm_init_cfassum_ratemodp(cmop, qelmp->qelm_cfassum.cfa_ratemodp);
    return qelmp;
}

/* The records of an opening that failed: for a deal that did not parse the
** parse error and the end of the call, then those of the release that
** closes the recording. A run-time error closed the call itself. */
void record_failed_open(QELM *qelmp, const char *parse_msg, bool parse_failure)
{
    CMO *cmop = qelmp->qelm_cmop;
    if (!cmop || !cmop->cmo_isr_dpp) return;
    CmoTrap trap(cmop);
    try {
        if (parse_failure) {
            isr_record_one_line(qelmp, ISR_KIND_INFO, "PARSING ERROR", parse_msg);
            isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_DEAL);
        }
        QELM *holder = qelmp;
        isr_record_call(qelmp, ISR_KIND_CALL, ISR_STEP_FREE, (void *)&holder);
        isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_FREE);
        if (cmop->cmo_isr_dpp) isr_finish_recording(qelmp);
        trap.end();
    } catch (const norva::CmoJump &) {
        /* A recorder that fails has closed the recording. */
        trap.restore();
    }
}

/* A host that asks for the agency pools' additional files (bit 0x10 of
** alto_use_mbspool_addl_files) gives the deal a pool-data connection for
** them: the one the options block keeps when the host keeps its pool-data
** cache (made there when it has none), else one of the deal's own, which
** the deal closes with itself. */
void open_pooldata_conn(CMO *cmop, QELMMISC *workp)
{
    if (cmop->cmo_pooldata_connp || !(workp->qelmmisc_alteropt.alto_use_mbspool_addl_files & 0x10)) return;
    const bool keep = workp->qelmmisc_alteruse.altu_use_mbspool_cache != 0;
    MPL **cachep = reinterpret_cast<MPL **>(&workp->qelmmisc_alteruse.altu_mbspool_cache);
    MPL *m = pool_deal_conn(cmop, keep ? cachep : nullptr, keep ? 1 : 0);
    if (!m) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
    cmop->cmo_pooldata_conn_owned = keep && *cachep == m ? 0 : 1;
}

/* Set-up, loading and fill under the deal's trap. Returns the
** handle, or NULL after reporting the failure and freeing the handle. */
QELM *load_into(QELM *qelmp, QELMMISC *workp, QELMMISC *callerp, const char *dirs, const char *dealname,
                int settle_mode, long settle_date, int ngrossrates, int nremterms, double *vgrossrates,
                int *vremterms)
{
    CMO *cmop = qelmp->qelm_cmop;
    const bool dummy = dealname == qelm_dummy_dealname();
    bool driver_failure = false;
    bool caught = false;
    {
        CmoTrap trap(cmop);
        try {
            cm_setup_cmop(qelmp, cmop, workp, ngrossrates, nremterms, vgrossrates, vremterms, dirs, dealname,
                          settle_mode, settle_date);
            cmop->cmo_qelmmiscp = callerp;
            if (workp->qelmmisc_isr_fn && isr_start_recording(workp, qelmp)) {
                char buf[CMOERR_MSGBUF_SIZE];
                snprintf(buf, sizeof buf, "QELM_DEAL: unable to open/write to ISR file qelmmisc_isr_fn = %s",
                         workp->qelmmisc_isr_fn);
                trap.end();
                if (callerp) {
                    set_slot(callerp, 0, buf);
                    callerp->qelmmisc_qelmp = nullptr;
                }
                free_handle(&qelmp);
                return nullptr;
            }
            isr_record_deal_call(qelmp, workp, dirs, dealname, settle_mode, settle_date, ngrossrates, nremterms,
                                 vgrossrates, vremterms);
            cmop->cmo_where_is_matriarch = cmop;
            /* The handle of a top deal chooses the scenario of its runs. */
            cmop->cmo_multi_scenario = 1;
            if (dummy) {
                qelm_setup_qelm_defaults(qelmp, cmop);
                qelmp->qelm_dealname = norvasys_cpymalloc(dealname, &cmop->cmo_sys, nullptr);
            } else if (open_pooldata_conn(cmop, workp), cm_deal_drive(cmop) != 0) {
                driver_failure = true;
            } else {
                if (workp->qelmmisc_alteruse.altu_use_mbspool_cache)
                    pool_handback_cache(cmop, &workp->qelmmisc_alteruse.altu_mbspool_cache);
                qelm_deal_fill_qelmp(qelmp, cmop);
                int index = 0;
                for (QELM *q = qelmp; q; q = q->qelm_next_qelmp) q->qelm_tree_index = index++;
                if (callerp)
                    qelmp->qelm_cfassum.cfa_include_prepaypenalty =
                        callerp->qelmmisc_altercollat.altc_include_prepaypenalty;
                qelmp->qelm_prefund_loan_payint = 1;
                qelmp->qelm_cfassum.cfa_loss_servicer_advance_p_frac = 1.0;
                qelmp->qelm_cfassum.cfa_loss_servicer_advance_i_frac = 1.0;
                if (const RATECRV *crvp = cmop->cmo_treas_ratecrvp) {
                    const int n = crvp->ratecrv_n < QELM_MAX_YLDCRV_NODES ? crvp->ratecrv_n : QELM_MAX_YLDCRV_NODES;
                    qelmp->qelm_yldcrv_n_nodes = n;
                    for (int i = 0; i < n; ++i) qelmp->qelm_yldcrv_nodes[i] = crvp->ratecrv_terms[i];
                }
                if (!cmop->cmo_parent_cmop) {
                    if (cmop->cmo_first_period_flags[0] == 2 || cmop->cmo_first_period_flags[1] == 2) {
                        cm_run_first_period_cfs(cmop);
                        /* The handle shows the tranches as the first period
                        ** left them, and no run has been made for the host. */
                        cmo_refill_tranche_info(qelmp);
                        qelmp->qelm_run_state = 1;
                    }
                    cm_set_tranche_credit_support(cmop, 1);
                    cm_set_tranche_credit_support(cmop, 4);
                    if (cmop->cmo_calc_hpi_ltv) cm_hpi_ltv_at_open(cmop);
                }
                if (callerp && callerp->qelmmisc_alteruse.altu_mbspool_cache &&
                    !callerp->qelmmisc_alteruse.altu_use_mbspool_cache)
                    qelm_free_mbspool_cache(&callerp->qelmmisc_alteruse.altu_mbspool_cache);
            }
            if (!driver_failure) isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_DEAL);
            trap.end();
        } catch (const norva::CmoJump &j) {
            trap.restore();
            caught = true;
            (void)j;
        }
    }
    if (!caught && !driver_failure) {
        cm_free_active_tmpbuffs(cmop);
        return qelmp;
    }
    if (callerp) {
        report_failure(callerp, cmop, driver_failure);
        callerp->qelmmisc_qelmp = nullptr;
    }
    record_failed_open(qelmp, driver_failure && callerp ? callerp->qelmmisc_errmsg[0] : nullptr, driver_failure);
    free_handle(&qelmp);
    return nullptr;
}

/* The yield-curve years of an outsourced handle. */
const double kOutsrcYldcrvNodes[] = {0.25, 0.5, 1, 2, 5, 7, 10, 30};

/* Disposes of a handle the host's table made, through its slot 3. */
void free_outsourced(QELM **qelmpp)
{
    QELM *qelmp = *qelmpp;
    QELM_HOOK_FCN fn = qelmp->qelm_outsrcp ? qelmp->qelm_outsrcp->outsrc_fcns[OUTSRC_QELM_FREE] : nullptr;
    if (fn) qelm_outsrc_cast<void (*)(QELM **)>(fn)(qelmpp);
}

/* The open handed to the host's table (the block names it and
** NORVASTRUCTHOME is set). Slot 0 makes the handle; the library gives it
** a deal record set up from the block, and reads no deal file. */
QELM *outsourced_open(QELMMISC *miscp, const char *dirs, const char *dealname, int settle_mode, long settle_date,
                      int ngrossrates, int nremterms, double *vgrossrates, int *vremterms)
{
    const OUTSRC_FCNS *tabp = (const OUTSRC_FCNS *)miscp->qelmmisc_outsrcp;
    auto open = qelm_outsrc_cast<int (*)(QELMMISC *, const char *, const char *, int, long, QELM **)>(
        tabp->outsrc_fcns[OUTSRC_QELM_DEAL]);
    /* An empty slot would be called through null: refused like the block. */
    if (!open) return refuse(miscp, "OUTSRC function is null in qelm_deal");
    QELM *qelmp = nullptr;
    const int rc = open(miscp, dirs, dealname, settle_mode, settle_date, &qelmp);
    if (!qelmp || rc) return nullptr;
    qelmp->qelm_yldcrv_n_nodes = (int)(sizeof kOutsrcYldcrvNodes / sizeof *kOutsrcYldcrvNodes);
    for (int i = 0; i < qelmp->qelm_yldcrv_n_nodes; i++) qelmp->qelm_yldcrv_nodes[i] = kOutsrcYldcrvNodes[i];
    qelmp->qelm_cfassum.cfa_loss_servicer_advance_p_frac = 1.0;
    qelmp->qelm_cfassum.cfa_loss_servicer_advance_i_frac = 1.0;
    qelmp->qelm_do_optredeems[QELM_OPTRTYPE_OPTIONAL] = 0;
    qelmp->qelm_do_optredeems[QELM_OPTRTYPE_MANDATORY] = 2;
    CMO *cmop = cmo_allocate_cmop();
    if (!cmop) {
        no_memory(miscp);
        free_outsourced(&qelmp);
        return nullptr;
    }
    cmop->cmo_pars_status.cmo_pars_reccap = CMO_MAX_RECLEN;
    qelmp->qelm_cmop = cmop;
    cmop->cmo_assoc_qelmp = qelmp;
    bool caught = false;
    {
        CmoTrap trap(cmop);
        try {
            cm_setup_cmop(qelmp, cmop, miscp, ngrossrates, nremterms, vgrossrates, vremterms, dirs, dealname,
                          settle_mode, settle_date);
            cmop->cmo_qelmmiscp = miscp;
            trap.end();
        } catch (const norva::CmoJump &) {
            trap.restore();
            caught = true;
        }
    }
    if (!caught) return qelmp;
    report_failure(miscp, cmop, false);
    miscp->qelmmisc_qelmp = nullptr;
    /* The deal record is the library's; the handle goes back to the host. */
    qelmp->qelm_cmop = nullptr;
    cmo_ifini(&cmop);
    free_outsourced(&qelmp);
    return nullptr;
}

QELM *open_deal(QELMMISC *miscp, const char *dirs, const char *dealname, int settle_mode, long settle_date,
                int ngrossrates, int nremterms, double *vgrossrates, int *vremterms)
{
    /* A block whose self pointer points elsewhere was copied after set-up or
    ** never set up and not zeroed: its message slots are another block's
    ** texts or garbage, so they are dropped, never freed, before anything
    ** is written into them; step 3 then refuses the block. */
    if (miscp && miscp->qelmmisc_selfp && miscp->qelmmisc_selfp != miscp) {
        for (char *&slot : miscp->qelmmisc_errmsg) slot = nullptr;
        miscp->qelmmisc_err_file = nullptr;
    }
    /* A settlement mode outside 0 to 7 is refused here, as a bad date is,
    ** rather than after the deal files are read. */
    const bool bad_mode = settle_mode < 0 || settle_mode > 7;
    if (bad_mode || (settle_mode != 0 && settle_mode != 5 && !valid_yyyymmdd_format(settle_date))) {
        /* Without a block there is nowhere to report. With one, the texts
        ** of an earlier failure are released, not left beside this one. */
        if (miscp) {
            char buf[120];
            if (bad_mode)
                snprintf(buf, sizeof buf, "QELM_DEAL: invalid settlement mode (%d).  Must be 0 to 7", settle_mode);
            else
                snprintf(buf, sizeof buf, "QELM_DEAL: invalid settlement date format (%ld).  Must be YYYYMMDD",
                         settle_date);
            set_slot(miscp, 0, buf);
            for (int i = 1; i < QELMMISC_N_ERRMSG; i++) free_slot(&miscp->qelmmisc_errmsg[i]);
        }
        return nullptr;
    }
    /* 2: the working block. */
    QELMMISC *workp = miscp;
    if (miscp) {
        qelm_free_qelmmisc_texts(miscp);
        miscp->qelmmisc_err_class = 0;
    } else {
        workp = (QELMMISC *)norvasys_sizemalloc_exact(sizeof(QELMMISC), nullptr, nullptr);
        if (!workp) return nullptr;
    }
    struct OwnBlock {
        QELMMISC *p;
        ~OwnBlock()
        {
            if (p) norvasys_free(p, sizeof(QELMMISC), nullptr, nullptr);
        }
    } own{miscp ? nullptr : workp};
    /* 3: the checks; without a caller's block nothing is reported. */
    std::string msg;
    if (const char *refusal = check_block(workp, &msg)) return miscp ? refuse(miscp, refusal) : nullptr;
    /* 4: the outsourced open. */
    if (getenv("NORVASTRUCTHOME") && workp->qelmmisc_outsrcp)
        return outsourced_open(miscp, dirs, dealname, settle_mode, settle_date, ngrossrates, nremterms, vgrossrates,
                               vremterms);
    /* 5: the call-start hook. */
    qelm_call_start_hook(workp, nullptr, 0);
    /* 6: the handle. */
    QELM *qelmp = make_handle(miscp, settle_mode);
    if (!qelmp) return no_memory(miscp);
    if (miscp) miscp->qelmmisc_qelmp = qelmp;
    /* 7 .. 10 */
    qelmp = load_into(qelmp, workp, miscp, dirs, dealname, settle_mode, settle_date, ngrossrates, nremterms,
                      vgrossrates, vremterms);
    if (qelmp) qelmp->qelm_cmop->cmo_qelmmiscp = miscp;
    if (miscp) miscp->qelmmisc_qelmp = nullptr;
    return qelmp;
}

} // namespace

void qelm_free_qelmmisc_texts(QELMMISC *miscp)
{
    for (char *&slot : miscp->qelmmisc_errmsg) free_slot(&slot);
    free_slot(&miscp->qelmmisc_err_file);
}

void qelm_free_handle(QELM **qelmpp)
{
    free_handle(qelmpp);
}

QELM *qelm_deal(QELMMISC *miscp, const char *dirs, const char *dealname, int settle_mode, long settle_date,
                int ngrossrates, int nremterms, double *vgrossrates, int *vremterms)
{
    return qelm_entry_guard("QELM_DEAL", [&] {
        return open_deal(miscp, dirs, dealname, settle_mode, settle_date, ngrossrates, nremterms, vgrossrates,
                         vremterms);
    });
}

/* The entries the stages below the interface call (see
** engine/runtime/cmohost_hooks.h), installed from here because every deal
** handle is opened here. */
namespace {
bool install_host_calls()
{
    CMOHOST_CALLS calls{};
    calls.cmohost_setup_qelmmiscp = qelm_setup_qelmmiscp;
    calls.cmohost_deal = qelm_deal;
    calls.cmohost_free = qelm_free;
    calls.cmohost_free_struct = qelm_free_struct;
    calls.cmohost_make_struct = qelm_make_struct;
    calls.cmohost_raise_errdie = qelm_raise_errdie;
    calls.cmohost_optimized_parse_control_fcn = qelm_use_optimized_parse_control_fcn;
    calls.cmohost_cashflows = qelm_cashflows;
    calls.cmohost_stats = qelm_stats;
    calls.cmohost_index_set = qelm_index_set;
    calls.cmohost_tranchenum = qelm_tranchenum;
    calls.cmohost_tr_month2date = qelm_tr_month2date;
    calls.cmohost_date_convert = qelm_date_convert;
    calls.cmohost_ovrdset_asset_vect = qelm_ovrdset_asset_vect;
    calls.cmohost_conv2pmt_prepay_fcn = qelm_cf_conv2pmt_prepay_fcn;
    calls.cmohost_conv2pmt_speed_for_deal = cm_conv2pmt_speed_for_deal;
    calls.cmohost_pool_is_in_group = qelm_pool_is_in_group;
    calls.cmohost_pars_mbspool = cm_pars_mbspool;
    calls.cmohost_mbspool_factor_exist = cm_mbspool_factor_exist;
    calls.cmohost_dealdb_find_alt_id = cm_dealdb_find_alt_id;
    calls.cmohost_set_loandata_forecast = qelm_set_loandata_forecast;
    calls.cmohost_addl_info = qelm_addl_info;
    calls.cmohost_record_one_line = isr_record_one_line;
    calls.cmohost_record_runtime_error = isr_record_runtime_error;
    cm_set_host_calls(&calls);
    return true;
}
} // namespace
[[maybe_unused]] static const bool qelm_host_calls_installed = install_host_calls();
