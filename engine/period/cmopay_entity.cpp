/*
** Principal-only classes and printable entity names.
*/
#include "engine/period/cmopay_entity.h"

#include <cstdio>
#include <cstring>

#include "engine/waterfall/cmorules.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

// Tests the original coupon, so a block whose current rate has merely dropped to zero still
// disqualifies the class, as does a floater with a zero original coupon. A class with no blocks
// passes and yields 1.
int class_is_pure_po(const CLASS *cp)
{
    for (int i = 0; i < cp->class_nblocks; i++) {
        const BLOCK *bp = cp->class_vblkp[i];
        if (bp->pb_orig_coupon != 0.0 || bp->pb_is_floater) return 0;
    }
    return 1;
}

// The text is built in the deal's single name buffer, so the next call for the same deal
// overwrites it; copy the result before asking for a second name.
const char *cm_entity_name(CMO *cmop, int kind, int number)
{
    char *buf = cmop->cmo_entity_name_buf;
    switch (kind) {
    case CMO_ENTITY_GROUP: {
        const int g = number < 0 ? 0 : number;
        // A number above the highest group leaves gp null and prints as a number; -3 has already
        // become group 0.
        const GROUP *gp = cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
        if (gp && gp->group_name[0]) snprintf(buf, sizeof cmop->cmo_entity_name_buf, "GROUP \"%s\"", cm_longname(gp->group_name));
        else snprintf(buf, sizeof cmop->cmo_entity_name_buf, "GROUP \"%d\"", g);
        return buf;
    }
    case CMO_ENTITY_BLOCK: {
        const char *name = dbgname_from_blockno(cmop, number);
        // Skips an opening quote for the test only: "Block 7", quoted or not, is printed
        // unchanged, while A1 becomes BLOCK A1.
        const char *bare = name[0] == '"' ? name + 1 : name;
        if (strncmp(bare, "Block ", 6) == 0) snprintf(buf, sizeof cmop->cmo_entity_name_buf, "%s", name);
        else snprintf(buf, sizeof cmop->cmo_entity_name_buf, "BLOCK %s", name);
        return buf;
    }
    case CMO_ENTITY_CLASS: {
        const CLASS *cp = cmo_classno_p(cmop, number);
        // An unknown number gives empty quotes, not an error.
        snprintf(buf, sizeof cmop->cmo_entity_name_buf, "CLASS \"%s\"", cp ? cm_longname(cp->class_name) : "");
        return buf;
    }
    case CMO_ENTITY_TRANCHE: {
        const TRANCHE *trp = cmo_trancheno_p(cmop, number);
        snprintf(buf, sizeof cmop->cmo_entity_name_buf, "TRANCHE \"%s\"", trp ? cm_longname(trp->t_name) : "");
        return buf;
    }
    default: cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_ENTITY_NAME: bad entity_type!", "", ""); return "";
    }
}
