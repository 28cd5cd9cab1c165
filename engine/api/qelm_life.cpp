/*
** The library's life cycle, its process-wide attributes, the reserved
** dummy deal name, the topmost handle of a deal tree and the release of a
** handle (qelm_free).
*/
#include <cstdint>
#include <cstdio>

#include "engine/api/qelm.h"
#include "engine/api/qelm_entry.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"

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
        if (qelmp->qelm_magic == QELM_MAGIC_PORTFOLIO) qelm_entry_fatal("qelm_free: portfolio handles: not yet supported");
        if (qelmp->qelm_magic != QELM_MAGIC) qelm_entry_fatal("QELM_FREE: bad qelmp");
        if (qelmp->qelm_use_outsrc) qelm_entry_fatal("qelm_free: outsourced handles: not yet supported");
        if (qelmp->qelm_parent_qelmp)
            qelm_entry_fatal("QELM_FREE: attempt to free \"rump\" qelm;  you only may free topmost deal.");
        CMO *cmop = qelmp->qelm_cmop;
        if (cmop && cmop->cmo_qelmmiscp && cmop->cmo_qelmmiscp->qelmmisc_alteruse.altu_call_start_fcn)
            qelm_entry_fatal("qelm_free: the call-start hook: not yet supported");
        /* 7: the parser handles; 8 .. 11: the handle's parts, the deal, the handle. */
        if (cmop) qelm_parser_close(qelmp, -1);
        qelm_free_handle(qelmpp);
    });
}
