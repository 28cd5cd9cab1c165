/*
** Payment-rule interpreter entries used by the deal parsers: the display
** names of blocks and schedules.
*/
#include "engine/waterfall/cmorules.h"

#include <cstdio>

#include "engine/lang/cmopars_int.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolists_min.h"

void cm_do_dummy_subclasses(CMO *cmop, CLASS *)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_do_dummy_subclasses: not yet supported", "", "");
}

void cm_class_sum_blks2(CMO *cmop, CLASS *, int)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_class_sum_blks2: not yet supported", "", "");
}

const char *dbgname_from_blkp(CMO *cmop, const BLOCK *blkp) { return dbgname_from_blockno(cmop, blkp->pb_blockno); }

const char *dbgname_from_blockno(CMO *cmop, int blockno)
{
    char *buf = cmop->cmo_dbgname_buf;
    const size_t cap = sizeof cmop->cmo_dbgname_buf;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        int pos = 0;
        for (TR_BLKENTRY *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            pos++;
            if (ep->trblk_blockno != blockno) continue;
            char *ref = nullptr;
            const char *name = cmopars_long_form_ref(trp->t_name, &ref) && ref ? ref : trp->t_name;
            if (trp->t_nblocks > 1)
                snprintf(buf, cap, "\"%s#%d\"", name, pos);
            else
                snprintf(buf, cap, "\"%s\"", name);
            return buf;
        }
    }
    snprintf(buf, cap, "\"Block %d\"", blockno);
    return buf;
}

const char *dbgname_from_schedno(CMO *cmop, int schedno)
{
    char *buf = cmop->cmo_dbgname_buf;
    const size_t cap = sizeof cmop->cmo_dbgname_buf;
    if (schedno < 1 || schedno > cmop->cmo_nschedules || !cmop->cmo_vschedules || !cmop->cmo_vschedules[schedno]) {
        cm_sched_errdieno(cmop, schedno);
        snprintf(buf, cap, "Sched# %d", schedno);
        return buf;
    }
    const SCHED *sp = cmop->cmo_vschedules[schedno];
    if (sp->sched_name[0])
        snprintf(buf, cap, "SCH\"%.*s\"", (int)sizeof sp->sched_name, sp->sched_name);
    else
        snprintf(buf, cap, "Sched# %d", schedno);
    return buf;
}
