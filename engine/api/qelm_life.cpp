/*
** The library's life cycle, its process-wide attributes, the reserved
** dummy deal name, the topmost handle of a deal tree and the release of a
** handle (qelm_free).
*/
#include <cstdint>
#include <cstdio>

#include "engine/recording/qelmisr.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_entry.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorecblock.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

/* The life-cycle word: its low 32 bits are the state (0 fresh, 1
** initialised, 2 finalised). */
uint64_t qelmenv = 0;

enum { ENV_FRESH = 0, ENV_INITIALISED = 1, ENV_FINALISED = 2, ATTR_KEY_KNOWN = 4 };

int env_state()
{
    return (int)(uint32_t)qelmenv;
}

const char kDummyDealname[] = "DUMMY_DEALNAME_STATS";

int unknown_key(int key, char *errbuf)
{
    /* The text is at most 37 bytes with its NUL. */
    if (errbuf) snprintf(errbuf, 40, "Error: unknown key value %d", key);
    return 1;
}

} // namespace

void qelm_init(void)
{
    if (env_state() == ENV_FRESH) qelmenv = ENV_INITIALISED;
}

void qelm_finalize(void)
{
    /* The pool record blocks kept for the next deal go back to the system. */
    cmo_recblock_release_kept();
    qelmenv = (qelmenv & ~(uint64_t)0xFFFFFFFFu) | ENV_FINALISED;
}

int qelm_initialized(void)
{
    return env_state() == ENV_INITIALISED;
}

int qelm_finalized(void)
{
    return env_state() == ENV_FINALISED;
}

int qelm_env_get_attr(int key, int *valuep, char *errbuf)
{
    if (valuep) *valuep = 0;
    return key == ATTR_KEY_KNOWN ? 0 : unknown_key(key, errbuf);
}

int qelm_env_set_attr(int key, long long, char *errbuf)
{
    return key == ATTR_KEY_KNOWN ? 0 : unknown_key(key, errbuf);
}

const char *qelm_dummy_dealname(void)
{
    return kDummyDealname;
}

QELM *qelm_find_topmost_qelmp(QELM *qelmp)
{
    if (!qelmp) return nullptr;
    return qelmp->qelm_use_outsrc == 1 ? qelmp : qelmp->qelm_topmost_qelmp;
}

void qelm_free(QELM **qelmpp)
{
    qelm_entry_guard("QELM_FREE", [&] {
        if (!qelmpp || !*qelmpp) return;
        QELM *qelmp = *qelmpp;
        if (qelmp->qelm_magic == QELM_MAGIC_PORTFOLIO) {
            portf_free_dummy_qelmp(qelmpp);
            return;
        }
        CMO *cmop = qelm_wrapper_deal(qelmp, "QELM_FREE");
        QelmHandleClaim claim;
        if (!claim.take(cmop)) {
            qelm_entry_busy(qelmp, cmop, "QELM_FREE");
            return;
        }
        const int run_state = qelmp->qelm_run_state;
        cm_cmoerrp(cmop)->cmoerr_errflag = 0;
        cmop->cmo_pars_errcol = 0;
        {
            CmoTrap trap(cmop);
            try {
                if (qelmp->qelm_use_outsrc) {
                    /* The slot disposes of the handle and its deal: the trap
                    ** is put back before, and nothing is touched after. */
                    auto fn = qelm_outsrc_cast<void (*)(QELM **)>(qelm_outsrc_fcn(qelmp, cmop, OUTSRC_QELM_FREE));
                    trap.restore();
                    claim.release();
                    fn(qelmpp);
                    return;
                }
                if (qelmp->qelm_parent_qelmp)
                    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                              "QELM_FREE: attempt to free \"rump\" qelm;  you only may free topmost deal.", "", "");
                isr_record_call(qelmp, ISR_KIND_CALL, ISR_STEP_FREE, (void *)qelmpp);
                qelm_call_start_hook(nullptr, qelmp, 2);
                /* 7: the parser handles; 8 .. 11 after the trap: the handle's
                ** parts, the deal, the handle. */
                qelm_parser_close(qelmp, -1);
                isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_FREE);
                if (cmop->cmo_isr_dpp) isr_finish_recording(qelmp);
                trap.end();
            } catch (const norva::CmoJump &j) {
                trap.restore();
                qelm_entry_caught(qelmp, cmop, run_state, trap.saved_depth(), j);
                return;
            }
        }
        claim.release(); /* the deal goes with the handle */
        qelm_free_handle(qelmpp);
    });
}

/* The teardown's step for these records (cm_free). */
static void release_tax_issue_handle(CMO *cmop)
{
    if (cmop->cmo_tax_issue_qelmp) qelm_free(&cmop->cmo_tax_issue_qelmp);
}
CM_RELEASE_HOOK(CMO_REL_TAX_ISSUE_HANDLE, release_tax_issue_handle);
