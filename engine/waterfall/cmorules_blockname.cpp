/*
** The tranche that owns a block and the block's name as the class and
** rule readers write it.
*/
#include <cstdio>

#include "engine/waterfall/cmorules.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

// Walks the tranches in deal order, and each one's block list, to the first entry with the block
// number, and gives back that tranche with the entry's 1-based place in its list. The name is
// built from both: the second block of a three-block tranche gets "#2" after the tranche name, a
// single-block tranche keeps its bare name.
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

void cm_sprintf_block_name(CMO *cmop, int blockno, char *buf)
{
    int pos = 0;
    // With must at 0 an unowned block gives null, not an error, and falls to "Block n".
    const TRANCHE *trp = trp_from_blockno(cmop, blockno, 0, &pos);
    if (!trp) snprintf(buf, CMO_MAX_BLOCK_NAME_LEN, "Block %d", blockno);
    else if (trp->t_nblocks > 1) snprintf(buf, CMO_MAX_BLOCK_NAME_LEN, "%s#%d", cm_longname(trp->t_name), pos);
    else snprintf(buf, CMO_MAX_BLOCK_NAME_LEN, "%s", cm_longname(trp->t_name));
}
