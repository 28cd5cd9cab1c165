/*
** INTERNAL: what the credit-model modules share: class and block tests, the
** relation matrix entries, names for messages, graded raises.
*/
#ifndef CMOCREDIT_INT_H
#define CMOCREDIT_INT_H

#include <string>

#include "engine/records/groups/cmomember.h"
#include "engine/period/cmopay_credit.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

/* The credit-support bits of t_flags a tranche takes over from the tranche
** or class it refers to: left out of credit support and of excess interest,
** the class's support balance and support-basis formula, and CREATION. */
constexpr uint16_t TRANCHE_FLAGS_CREDSUPP_COPIED =
    (unsigned)TRANCHE_FLAG_NO_CREDSUPP | (unsigned)TRANCHE_FLAG_NO_XSINT | (unsigned)CLSF_SUPPORT_BALANCE |
    (unsigned)CLSF_SUPPORT_BASIS_FORMULA | (unsigned)TRANCHE_FLAG_CREATION;
/* The bits of class_support_flags a tranche of the class carries in t_flags. */
constexpr uint16_t TRANCHE_FLAGS_FROM_CLASS = CLSF_SUPPORT_BALANCE | CLSF_SUPPORT_BASIS_FORMULA;

namespace cmocredit {

inline void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* A graded check's raise (the level test is the caller's or the helper's). */
inline void graded(CMO *cmop, int level, const std::string &msg) { cmopars_graded_errdie(cmop, level, msg.c_str()); }

inline int errlevel(CMO *cmop) { return cmopars_errlevel(cmop); }

/* The class's name as stored, and with a long name expanded. */
inline std::string stored_name(const CLASS *c) { return c ? std::string(c->class_name) : std::string(); }
inline std::string long_name(const CLASS *c) { return c ? std::string(cm_longname(c->class_name)) : std::string(); }

/* A group's name for messages: its name, or its number. */
inline std::string group_shown(const GROUP *gp)
{
    return gp->group_name[0] ? std::string(cm_longname(gp->group_name)) : std::to_string(gp->group_no);
}

/* The display text of a group: GROUP "name", or GROUP n. */
inline std::string group_entity_name(CMO *cmop, int g)
{
    if (g < 0) g = 0;
    GROUP *gp = cm_groupp(cmop, g);
    if (gp && gp->group_name[0]) return std::string("GROUP \"") + cm_longname(gp->group_name) + "\"";
    return "GROUP " + std::to_string(g);
}

inline bool is_prorata(const CLASS *c) { return c && (c->class_writedown_type & WDT_PRORATA); }
inline bool is_subord_type(const CLASS *c) { return c && (c->class_writedown_type & WDT_SUBORD); }
inline bool is_rootlist(const CLASS *c) { return c && c->class_distrib_class == 4; }

/* Every block of the class has coupon exactly 0.0 and is no floater (also
** for a class without blocks). */
inline bool class_pure_po(const CLASS *c)
{
    for (int i = 0; i < c->class_nblocks; i++) {
        const BLOCK *b = c->class_vblkp[i];
        if (b && (b->pb_coupon != 0.0 || b->pb_is_floater)) return false;
    }
    return true;
}

inline bool class_pure_notional(CLASS *c) { return class_is_pure_notional(c) != 0; }

inline const BLOCK *first_block(const CLASS *c) { return c->class_nblocks > 0 ? c->class_vblkp[0] : nullptr; }

/* A block counts for its class: not notional, counts for support and is
** not left out of the credit-support balance. */
inline bool block_counts(const BLOCK *b)
{
    return b && !b->pb_notional_kind && (b->pb_counts_for_support || b->pb_tranche_kind == TRANCHE_KIND_EXCHANGE) &&
           !(b->pb_flags & BLOCK_FLAG_NO_CREDSUPP);
}

inline bool class_has_counting_block(const CLASS *c)
{
    for (int i = 0; i < c->class_nblocks; i++)
        if (block_counts(c->class_vblkp[i])) return true;
    return false;
}

/* Entry (a, b) of the class relation matrix. */
inline unsigned char &rel(CMO *cmop, const CLASS *a, const CLASS *b)
{
    return cmop->cmo_class_relation[a->class_no][b->class_no];
}

/* The group the association map of group g marks h in. */
inline bool assoc_marks(CMO *cmop, int g, int h)
{
    GROUP *gp = cm_groupp_or_die(cmop, g);
    return gp && gp->group_assoc_map && h >= 0 && h <= cmop->cmo_max_groupno && (gp->group_assoc_map[h] & 6);
}

/* The class of a tranche (its class pseudo class, its one block's class, or
** the first counting block's class, else the first block's). */
CLASS *class_of_tranche(CMO *cmop, TRANCHE *trp);

} // namespace cmocredit

#endif
