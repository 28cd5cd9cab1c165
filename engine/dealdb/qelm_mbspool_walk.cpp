/*
** The agency pool loop behind the public pool loops (see qelm_mbspool.h):
** the agency's master deal opened once, then each pool of the month's files
** read into it in file order and handed to the host's callback with the
** month.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/dealdb/cmombs_pooldeal.h"
#include "engine/dealdb/qelm_mbspool.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/reftab/cmoidx.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

/* The loop's deal, its open-options block and its host callback, released
** however the walk ends. */
struct PoolWalk {
    QELMMISC *miscp = nullptr;          /* the host's options, handed to the callback */
    QELMMISC *openp = nullptr;          /* the block qelm_deal opens the master deal with */
    bool own_open = false;              /* openp was made here */
    QELM_MBSPOOL_CALLBACK callback = nullptr;
    QELM *masterp = nullptr;
    ~PoolWalk()
    {
        if (masterp) qelm_free(&masterp);
        if (own_open && openp) {
            void *p = openp;
            qelm_free_struct(nullptr, QELMMS_QELMMISC, &p);
        }
    }
};

/* The deal's name becomes the walk's name for its pools: the loop reads
** the pool number after its "#". */
void set_deal_name(CMO *cmop, const std::string &name)
{
    if (cmop->cmo_dealname)
        norvasys_free(cmop->cmo_dealname, (int64_t)strlen(cmop->cmo_dealname) + 1, &cmop->cmo_sys, nullptr);
    cmop->cmo_dealname = norvasys_cpymalloc(name.c_str(), &cmop->cmo_sys, nullptr);
}

/* ARM stages on an index the deal has no record of cannot run: they go.
** Every pool then gets its cash-flow type from its terms. */
void prepare_pools(CMO *cmop)
{
    cm_fill_deal_extended_index_info(cmop);
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        for (PI_ARM **app = &pip->pi_armp; *app;) {
            PI_ARM *a = *app;
            if (a->arm_indexno >= 0 && a->arm_indexno < cmop->cmo_n_index_info) {
                app = &a->arm_next;
                continue;
            }
            *app = a->arm_next;
            a->arm_next = nullptr;
            cmo_free_pi_armp(cmop, &a);
        }
        cm_fill_cftype(cmop, pip, 1, 1);
    }
}

/* The host's answer for one pool list (or message), from a frame that
** keeps the host's code out of the deal's traps. An error the host asks
** for is raised after the frame, except once the walk has failed (no trap
** is left to take it). */
int call_host(CMO *cmop, PoolWalk &w, int yymm, void *poolsp, const char *m1, const char *m2, const char *m3,
              bool may_raise = true)
{
    if (!w.callback) return 0;
    if (!cmop) return w.callback(w.miscp, yymm, poolsp, m1, m2, m3);
    CmoCallbackFrame frame(cmop);
    const int answer = w.callback(w.miscp, yymm, poolsp, m1, m2, m3);
    if (may_raise) frame.done();
    return answer;
}

} // namespace

int cm_mbspool_loop(QELMMISC *miscp, const char *dirs, int agency, int yymm, QELM_MBSPOOL_CALLBACK callback,
                    int *stopp)
{
    int stop_local = 0;
    int &done = stopp ? *stopp : stop_local;
    PoolWalk w;
    w.miscp = miscp;
    w.callback = callback;

    /* The walk reads the agency's pools in file order from the first. */
    MBSPOOL_LOOP_AGENCY row{};
    if (!cm_mbspool_loop_agency(agency, &row)) {
        call_host(nullptr, w, 0, nullptr, "bad agency type", "", "");
        return 0;
    }
    /* A directory text led by "%" gives its "%" to the pools' deal names. */
    const bool percent = dirs && dirs[0] == '%';
    const std::string dir_text = dirs ? dirs + (percent ? 1 : 0) : "";
    char name[128];
    snprintf(name, sizeof name, row.mbsla_name_fmt, percent ? "%" : "", row.mbsla_start_key);

    /* The master deal of the agency, opened once for the walk. */
    w.openp = miscp;
    if (!w.openp) {
        const char *err = nullptr;
        w.openp = static_cast<QELMMISC *>(qelm_make_struct(nullptr, QELMMS_QELMMISC, nullptr, &err));
        w.own_open = w.openp != nullptr;
        if (!w.openp) {
            done = 1;
            call_host(nullptr, w, 0, nullptr, err ? err : "out of memory", "", "");
            return 0;
        }
    }
    w.masterp = qelm_deal(w.openp, dir_text.c_str(), row.mbsla_master, 0, 0, 0, 0, nullptr, nullptr);
    if (!w.masterp) {
        char *const *msg = w.openp->qelmmisc_errmsg;
        done = 1;
        call_host(nullptr, w, 0, nullptr, msg[0] ? msg[0] : "", msg[1] ? msg[1] : "", msg[2] ? msg[2] : "");
        return 0;
    }
    CMO *cmop = w.masterp->qelm_cmop;

    int count = 0;
    CmoTrap trap(cmop);
    try {
        set_deal_name(cmop, name);
        cmop->cmo_pool_deal_type = row.mbsla_kind;
        MBSPOOL_DEAL *st = cm_mbspool_state(cmop);
        st->mbsd_loop_flag = 1;
        st->mbsd_hist_len = 0;
        st->mbsd_tape = 'C';
        st->mbsd_monthly_files = row.mbsla_monthly_files;
        st->mbsd_options = 0;
        st->mbsd_pool_factor = -1.0;

        /* The month: 0 walks every pool in its own first month; 9999 the
        ** latest month that has history data. */
        int month = yymm;
        const bool filter = yymm != 0;
        if (yymm == 0) {
            month = 8001;
            cmop->cmo_deal_mode = 0;
        } else {
            if (yymm == 9999) {
                char *dir = cm_mbspool_path(cmop, cm_mbspool_data_root(cmop).c_str(), percent ? 1 : 0);
                try {
                    month = cm_mbspool_latest_yymm(agency, dir, st->mbsd_tape);
                } catch (...) {
                    norvasys_free(dir, (int64_t)strlen(dir) + 1, &cmop->cmo_sys, nullptr);
                    throw;
                }
                norvasys_free(dir, (int64_t)strlen(dir) + 1, &cmop->cmo_sys, nullptr);
            }
            cmop->cmo_deal_mode = 1;
        }

        while (!done) {
            const int rc = cm_dataconn_mbspool(cmop, month, 3);
            if (rc == 12) break;
            if (rc == 2) {
                if (st->mbsd_monthly_files) break;
                continue;
            }
            if (rc == 3) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Missing annual history file (.DAT)", "", "");
            if (rc == 15) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Missing monthly loan data file (.DAT)", "", "");
            prepare_pools(cmop);
            const int own = cmop->cmo_deal_settle_date > 0 ? conv_yyyymmdd_to_yymm(cmop->cmo_deal_settle_date) : month;
            if (filter && month_calc_yymm(own) > month_calc_yymm(month)) continue;
            count++;
            done = call_host(cmop, w, filter ? month : own, cmop->cmo_mpip, nullptr, nullptr, nullptr) != 0;
        }
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        done = 1;
        if (j.jmpcode == 1) {
            call_host(cmop, w, 0, nullptr, cmop->cmo_pars_errmsg1 ? cmop->cmo_pars_errmsg1 : "",
                      cmop->cmo_pars_errmsg2 ? cmop->cmo_pars_errmsg2 : "",
                      cmop->cmo_pars_errmsg3 ? cmop->cmo_pars_errmsg3 : "", false);
        } else {
            call_host(cmop, w, 0, nullptr, cm_cmoerrp(cmop)->cmoerr_msgbuf, "", "", false);
        }
        return 0;
    }
    return count;
}
