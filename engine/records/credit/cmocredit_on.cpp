/*
** The items a credit enhancement or a hedge acts on (its ON list: collateral
** groups, blocks, classes, tranches) and the single block references of the
** credit records (FUNDING_FROM, EXCESS_TO, COVERS ... FOR). The ON vectors
** are owned by the record that holds them; the readers only (re)allocate
** them through the system allocator.
*/
#include <cstring>
#include <string>

#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

// Reads the item lists and block references of credit and hedge records from the text at the
// parser's cursor. pars_on_items fills two parallel vectors, item types and item numbers, and
// sends each block reference through pars_cred_fromto_blks, which also serves callers that want a
// single block. pars_cred_on_items wraps it for a credit enhancement, storing the count and
// marking the collateral groups named. An item's type is its position in cmo_onlist, so CLASS is
// 3, and these numbers are what the records hold.
const char *const cmo_onlist[] = {"??", "COLLAT", "BLOCK", "CLASS", "TRANCHE", nullptr};
// The position is added to CRED_BLK_COLLAT to make the stored code, so the order matters: CASH, at
// position 2, becomes CRED_BLK_COLLAT + 2.
const char *const pseudo_blk_list[] = {"COLLAT", "EXTERNAL", "CASH", "RULES", nullptr};

namespace {

enum { MATCH_PREFIX_TOKEN = 1, FAMILY_BLOCK = 1 };

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* Grows an int32 vector from old_n to new_n entries (new entries zero). */
void grow(CMO *cmop, int32_t **vp, int64_t old_n, int64_t new_n)
{
    *vp = (int32_t *)norvasys_realloc(*vp, old_n * (int64_t)sizeof(int32_t), new_n * (int64_t)sizeof(int32_t),
                                      cmopars_sysp(cmop), nullptr);
    memset(*vp + old_n, 0, (size_t)(new_n - old_n) * sizeof(int32_t));
}

// Appends when a count is given, otherwise overwrites the one slot. There is no capacity check, so
// the caller must have reserved the room.
void store(int32_t *countp, int32_t *result, int32_t value)
{
    if (countp)
        result[(*countp)++] = value;
    else
        *result = value;
}

/* The number of the quoted class (type 3) or tranche (type 4) at the cursor. */
int named_item(CMO *cmop, int type)
{
    char field[CMO_NAME_FIELD_SIZE] = {0};
    cm_pars_Xtrname(cmop, field);
    const char *name = cm_longname(field);
    if (type == 3) {
        CLASS *cp = get_class_classp_choice(cmop, name);
        if (!cp) fatal(cmop, cmopars_fmt("class not yet defined. %s", name));
        return cp ? cp->class_no : 0;
    }
    TRANCHE *trp = get_tranche_trp_choice(cmop, name);
    if (!trp) fatal(cmop, cmopars_fmt("tranche not yet defined. %s", name));
    return trp ? trp->t_trancheno : 0;
}

} // namespace

void pars_cred_fromto_blks(CMO *cmop, int32_t *countp, int32_t *result)
{
    const int pseudo = pars_ith_name_from_list2(cmop, pseudo_blk_list, 0, 0, MATCH_PREFIX_TOKEN, -1);
    if (pseudo >= 0) {
        store(countp, result, CRED_BLK_COLLAT + pseudo);
        return;
    }
    pars_maybe_word(cmop, "TRANCHE");
    cm_pars_tmp_trname(cmop);
    char *name = cmop->cmo_tmp_trname;
    // A name without '#' is looked up as a tranche first, since it may stand for several blocks. A
    // name with '#' goes straight to the block lookup at the end.
    if (!strchr(name, '#')) {
        TRANCHE *trp = get_tranche_trp_choice(cmop, name);
        if (!trp) {
            fatal(cmop, cmopars_fmt("CREDIT component with a tranche not yet defined. %s %s ",
                                    "Move  ! CREDIT  after definition of tranche", name));
            return;
        }
        if (trp->t_nblocks > 1) {
            // Only a list can take several blocks; a single slot would keep just the last of them.
            if (!countp) {
                fatal(cmop, cmopars_fmt("CREDIT component only works with a single item. %s %s",
                                        "Tranche has more than one block", name));
                return;
            }
            for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) store(countp, result, ep->trblk_blockno);
            return;
        }
    }
    store(countp, result, trblkname_trno_blockno(cmop, name, FAMILY_BLOCK));
}

int pars_on_items(CMO *cmop, int32_t **typespp, int32_t **numspp, int credit)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    // The pointers are cleared as the old vectors go, so a raise during the new allocation leaves
    // no released memory in the record.
    norvasys_free(*typespp, 0, sysp, nullptr);
    *typespp = nullptr;
    norvasys_free(*numspp, 0, sysp, nullptr);
    *numspp = nullptr;
    int64_t cap = (int64_t)cmop->cmo_nblocks + 2;
    grow(cmop, typespp, 0, cap);
    grow(cmop, numspp, 0, cap);
    auto reserve = [&](int64_t want) {
        if (want <= cap) return;
        grow(cmop, typespp, cap, want);
        grow(cmop, numspp, cap, want);
        cap = want;
    };
    int32_t n = 0;
    do {
        if (n >= cap - 1) reserve(cap * 2);
        int type = pars_ith_name_from_list2(cmop, cmo_onlist + 1, 0, 0, MATCH_PREFIX_TOKEN, -1) + 1;
        if (type == 0 || (type == 4 && credit)) type = 2;
        switch (type) {
        case 1:
            (*typespp)[n] = 1;
            (*numspp)[n++] = cm_pars_maybe_group(cmop);
            break;
        case 3:
        case 4:
            (*typespp)[n] = type;
            (*numspp)[n++] = named_item(cmop, type);
            break;
        default: {
            const int64_t want = (int64_t)n + cmop->cmo_nblocks;
            // One reference can append all blocks of a tranche, and the vector cannot grow inside
            // the call. With 3 blocks cap starts at 5; at n = 1 want is 4, 4 + 2 exceeds 5, and
            // cap doubles to 10.
            if (want + 2 > cap) reserve(want + 2 > cap * 2 ? want + 2 : cap * 2);
            const int32_t first = n;
            pars_cred_fromto_blks(cmop, &n, *numspp);
            for (int32_t i = first; i < n; i++) (*typespp)[i] = 2;
            break;
        }
        }
    } while (pars_block_separator(cmop));
    return n;
}

int pars_cred_on_items(CMO *cmop, CREDIT_ENHANCEMENT *credp)
{
    if (credp->cred_on_n_items > 0)
        fatal(cmop, cmopars_fmt("%s %s", "Credit enhancement parameter only valid for",
                                "ON TRANCHE has already been declared.  Please remove duplicate or combine on the same "
                                "line so ON TRANCHE is used only once"));
    // The count stays 0 until the list is complete, so a raise midway never leaves it counting
    // items of released vectors.
    credp->cred_on_n_items = 0;
    const int n = pars_on_items(cmop, &credp->cred_on_v_item_types, &credp->cred_on_v_items, 1);
    credp->cred_on_n_items = n;
    for (int i = 0; i < n; i++) {
        if (credp->cred_on_v_item_types[i] != 1) continue;
        const int g = credp->cred_on_v_items[i];
        // The range is tested before the lookup, so a number outside the deal's groups ends in the
        // same error as a group that does not exist.
        GROUP *gp = g >= 0 && g <= cmop->cmo_max_groupno ? cm_groupp(cmop, g) : nullptr;
        if (!gp) {
            cm_group_errdieno(cmop, g);
            continue;
        }
        gp->group_has_credit = 1;
    }
    return n;
}
