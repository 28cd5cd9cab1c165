/*
** Principal-only classes and printable entity names.
*/
#include "engine/records/cmoentity_name.h"

#include <cstdio>
#include <cstring>

#include "engine/records/cmodisplay_name.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

int class_is_pure_po(const CLASS *cp)
{
    for (int i = 0; i < cp->class_nblocks; i++) {
        const BLOCK *bp = cp->class_vblkp[i];
        if (bp->pb_orig_coupon != 0.0 || bp->pb_is_floater) return 0;
    }
    return 1;
}

/* The text alternates between two buffers of the deal, so that a caller
** may hold two names while it formats one message; a third name reuses
** the first buffer. */
const char *cm_entity_name(CMO *cmop, int kind, int number)
{
    static_assert(sizeof cmop->cmo_entity_name_buf == sizeof cmop->cmo_entity_name_buf2, "the two texts alternate");
    char *buf = cmop->cmo_entity_name_turn ? cmop->cmo_entity_name_buf2 : cmop->cmo_entity_name_buf;
    const size_t cap = sizeof cmop->cmo_entity_name_buf;
    switch (kind) {
    case CMO_ENTITY_GROUP: {
        const int g = number < 0 ? 0 : number;
        const GROUP *gp = cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
        if (!gp) cm_group_errdieno(cmop, g);
        if (gp && gp->group_name[0]) snprintf(buf, cap, "GROUP \"%s\"", cm_longname(gp->group_name));
        else snprintf(buf, cap, "GROUP \"%d\"", g);
        break;
    }
    case CMO_ENTITY_BLOCK: {
        const char *name = dbgname_from_blockno(cmop, number);
        if (!name) name = "";
        /* The display name comes quoted: "Block n" is the name of a block
        ** without a tranche and is not prefixed again. */
        const char *bare = name[0] == '"' ? name + 1 : name;
        if (strlen(bare) > 5 && strncmp(bare, "Block ", 6) == 0) snprintf(buf, cap, "%s", name);
        else snprintf(buf, cap, "BLOCK %s", name);
        break;
    }
    case CMO_ENTITY_CLASS: {
        const CLASS *cp = cmo_classno_p(cmop, number);
        snprintf(buf, cap, "CLASS \"%s\"", cp ? cm_longname(cp->class_name) : "");
        break;
    }
    case CMO_ENTITY_TRANCHE: {
        const TRANCHE *trp = cmo_trancheno_p(cmop, number);
        snprintf(buf, cap, "TRANCHE \"%s\"", trp ? cm_longname(trp->t_name) : "");
        break;
    }
    default: cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_ENTITY_NAME: bad entity_type!", "", ""); return "";
    }
    cmop->cmo_entity_name_turn ^= 1;
    return buf;
}
