/*
** The display names of blocks and schedules, the tranche that owns a
** block and the block's name as the class and rule readers write it.
*/
#include <cstdio>

#include "engine/records/cmodisplay_name.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"

// The first tranche in chain order that lists the block is taken as its owner. The position counts
// from 1 within that tranche's block list, and 0 means that no tranche has the block.
TRANCHE *trp_from_blockno(CMO *cmop, int blockno, int must, int *posp)
{
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        int pos = 0;
        for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            pos++;
            if (ep->trblk_blockno != blockno) continue;
            if (posp) *posp = pos;
            return trp;
        }
    }
    if (posp) *posp = 0;
    if (must) cm_errdieno(cmop, "TRP_FROM_BLOCKNO: no tranche for block#", blockno);
    return nullptr;
}

// The buffer must hold CMO_MAX_BLOCK_NAME_LEN characters; longer names are cut. The second block
// of a two-block tranche A gives A#2, the block of a one-block tranche just A, and block 12
// without an owner gives Block 12.
void cm_sprintf_block_name(CMO *cmop, int blockno, char *buf)
{
    int pos = 0;
    const TRANCHE *trp = trp_from_blockno(cmop, blockno, 0, &pos);
    if (!trp) snprintf(buf, CMO_MAX_BLOCK_NAME_LEN, "Block %d", blockno);
    else if (trp->t_nblocks > 1) snprintf(buf, CMO_MAX_BLOCK_NAME_LEN, "%s#%d", cm_longname(trp->t_name), pos);
    else snprintf(buf, CMO_MAX_BLOCK_NAME_LEN, "%s", cm_longname(trp->t_name));
}

/* An IRR account's embedded block has number 0: it shows as its account. */
const char *dbgname_from_blkp(CMO *cmop, const BLOCK *blkp)
{
    // Number 0 does not tell one account's block from another's, so the account is found by the
    // address of its embedded block. A block that matches none falls through to the lookup by
    // number.
    if (blkp->pb_blockno == 0)
        for (const IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next)
            if (&irrp->irr_block == blkp) {
                snprintf(cmop->cmo_dbgname_buf, sizeof cmop->cmo_dbgname_buf, "\"%s\"", cm_longname(irrp->irr_name));
                return cmop->cmo_dbgname_buf;
            }
    return dbgname_from_blockno(cmop, blkp->pb_blockno);
}

// The result lies in the deal's single name buffer, shared with the other dbgname functions, so
// the next call overwrites it. Copy it before asking for a second name, even within one message.
const char *dbgname_from_blockno(CMO *cmop, int blockno)
{
    char *buf = cmop->cmo_dbgname_buf;
    const size_t cap = sizeof cmop->cmo_dbgname_buf;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        int pos = 0;
        for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            pos++;
            if (ep->trblk_blockno != blockno) continue;
            char *ref = nullptr;
            // The stored name is used when it has no long form or the long form yields no text.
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
    // Schedule numbers start at 1. The range and the vector are tested before the entry is read,
    // and the order matters.
    if (schedno < 1 || schedno > cmop->cmo_nschedules || !cmop->cmo_vschedules || !cmop->cmo_vschedules[schedno]) {
        cm_sched_errdieno(cmop, schedno);
        snprintf(buf, cap, "Sched# %d", schedno);
        return buf;
    }
    const SCHED *sp = cmop->cmo_vschedules[schedno];
    // The precision limits the read to the size of the name field, so a name that fills it needs
    // no closing zero. An unnamed schedule 7 shows as Sched# 7, without quotes.
    if (sp->sched_name[0])
        snprintf(buf, cap, "SCH\"%.*s\"", (int)sizeof sp->sched_name, sp->sched_name);
    else
        snprintf(buf, cap, "Sched# %d", schedno);
    return buf;
}
