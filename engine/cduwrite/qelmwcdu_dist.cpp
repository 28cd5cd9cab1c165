/*
** The distribution tables of an update file (or the COLLAT_ORIGBAL lines),
** and the per-tranche update records handed to the INSTRUCT callback.
** The tables are not written yet: wcdu_write_distributions raises
** "<function>: not yet supported" (weak, so that the writer's own tests can
** stand in for it).
*/
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/load/cmowrmem.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

__attribute__((weak)) void wcdu_write_distributions(WCDU_STATE *ws) { cm_not_yet_supported(ws->ws_cmop, "wcdu_write_distributions"); }

namespace {

void *zeroed(CMO *cmop, size_t size)
{
    void *p = calloc(1, size);
    if (!p) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
    return p;
}

} // namespace

INSTRUCT_TRBLKU_INFO *qelm_get_itrup(QELM *qelmp, int t, INSTRUCT_TRBLKU_INFO **headpp)
{
    CMO *cmop = qelmp->qelm_cmop;
    TRANCHE *trp = cmo_trancheno_p(cmop, t);
    const char *name = qelmp->qelm_vtr_name && t >= 0 && t < qelmp->qelm_vtr_n && qelmp->qelm_vtr_name[t]
                           ? qelmp->qelm_vtr_name[t]
                           : trp ? trp->t_name : "";
    const int kind = trp ? trp->t_kind : 0;
    /* The record's name field holds the name cut to its width, its
    ** terminator inside it. */
    char cut[INSTRUCT_TRNAME_SIZE];
    const size_t n = strnlen(name, sizeof cut - 1);
    memcpy(cut, name, n);
    cut[n] = '\0';
    for (INSTRUCT_TRBLKU_INFO *p = *headpp; p; p = p->itru_nextp)
        if (p->itru_pseudo_type == kind && strcmp(p->itru_name, cut) == 0) return p;
    INSTRUCT_TRBLKU_INFO *p = (INSTRUCT_TRBLKU_INFO *)zeroed(cmop, sizeof *p);
    for (int i = 0; trp && i < trp->t_nblocks; i++) {
        INSTRUCT_BLKU_INFO *b = (INSTRUCT_BLKU_INFO *)calloc(1, sizeof *b);
        if (!b) {
            cm_free_itrup(cmop, &p);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
        }
        b->ibu_nextp = p->itru_blkup;
        p->itru_blkup = b;
    }
    p->itru_nextp = *headpp;
    *headpp = p;
    memcpy(p->itru_name, cut, sizeof cut);
    p->itru_pseudo_type = kind;
    return p;
}
