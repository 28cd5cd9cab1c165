/*
** The class vector by number, the class vector size, and the default
** class tree of deals whose description declares no class.
*/
#include <string>
#include <vector>

#include "engine/records/cmodisplay_name.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

// Builds the vector that finds a class by its number, and first makes a class tree for a deal that
// has senior or subordinate blocks but no class. make_vclasses drives the work: the default tree
// is made bottom-up through pars_class, ground classes first, then SENIOR and SUB, and ROOT last,
// because a class must be defined before another can hold it. The vector counts as current while
// cmo_vclasses_n equals cmo_nclasses; otherwise it is released and rebuilt from the class list.
constexpr int kDefaultClassVectsize = 200;
enum { NOTIONAL_FOLLOWS_TRANCHES = 2, NOTIONAL_FOLLOWS_BLOCKS = 3 };

/* 1 when the notional block's targets name the number. */
bool names_target(const BLOCK *bp, int number)
{
    // A single reference of 1 or more decides alone; the list is read only without one, and ends
    // at its first negative entry or at the fixed maximum.
    if (bp->pb_notional_ref >= 1) return bp->pb_notional_ref == number;
    for (int i = 0; bp->pb_notional_refs && i < CMO_MAX_NOTIONAL_REFS && bp->pb_notional_refs[i] >= 0; i++)
        if (bp->pb_notional_refs[i] == number) return true;
    return false;
}

/* The tranche holding the block as its only block (the last such). */
const TRANCHE *sole_tranche(CMO *cmop, int blockno)
{
    const TRANCHE *found = nullptr;
    for (const TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (trp->t_nblocks == 1 && trp->t_block_list && trp->t_block_list->trblk_blockno == blockno) found = trp;
    return found;
}

/* The names of the SUB class's ground classes, built on the way. */
std::vector<std::string> subordinate_ground_classes(CMO *cmop)
{
    std::vector<std::string> names;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (!bp->pb_subord || bp->pb_notional_kind) continue;
        const TRANCHE *trp = sole_tranche(cmop, bp->pb_blockno);
        int first_notional = 0;
        // The search stops at the first notional block that follows this block or its sole
        // tranche; 0 means that none was found.
        for (const BLOCK *np = cmop->cmo_first_blkp; np && !first_notional; np = np->pb_next) {
            if ((np->pb_notional_kind == NOTIONAL_FOLLOWS_TRANCHES && trp && names_target(np, trp->t_trancheno)) ||
                (np->pb_notional_kind == NOTIONAL_FOLLOWS_BLOCKS && names_target(np, bp->pb_blockno)))
                first_notional = np->pb_blockno;
        }
        if (!first_notional) {
            add_sub_groundclass(cmop, bp, &names);
            continue;
        }
        BLOCK *np = cmo_blockno_p(cmop, first_notional);
        if (bp->pb_orig_coupon != 0 || bp->pb_is_floater) {
            add_sub_groundclass(cmop, bp, &names);
            add_sub_groundclass(cmop, np, &names);
        } else { /* a principal-only block: its interest-only partner first */
            add_sub_groundclass(cmop, np, &names);
            add_sub_groundclass(cmop, bp, &names);
        }
    }
    if (names.empty())
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "Could not build a class tree automatically - need at least one non-notional block for SUB class ",
                  "", "");
    return names;
}

/* The default tree SENIOR / SUB / ROOT from the blocks' marks. */
void make_default_class_tree(CMO *cmop)
{
    const bool senior = cmop->cmo_n_senior_blocks > 0, subord = cmop->cmo_n_subord_blocks > 0;
    if (senior) {
        std::vector<int> nos;
        for (const BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next)
            if (bp->pb_senior) nos.push_back(bp->pb_blockno);
        pars_class(cmop, "SENIOR", 0, nullptr, (int)nos.size(), nos.data());
    }
    if (subord) {
        const std::vector<std::string> names = subordinate_ground_classes(cmop);
        // These pointers borrow the strings in names, which must stay unchanged until pars_class
        // returns.
        std::vector<const char *> v;
        for (const std::string &n : names) v.push_back(n.c_str());
        pars_class(cmop, "SUB", (int)v.size(), v.data(), 0, nullptr);
    }
    const char *const both[] = {"SENIOR", "SUB"};
    // With both parts ROOT takes two names from the start of the array. With SENIOR alone it takes
    // the first name, and with SUB alone the pointer moves one on, so the single name taken is
    // SUB.
    const char *const *root = senior ? both : both + 1;
    pars_class(cmop, "ROOT", senior && subord ? 2 : 1, root, 0, nullptr);
    // Set only after ROOT is built, since build_class refuses any new class once this mark is on.
    cmop->cmo_class_tree_auto = 1;
}

} // namespace

void add_sub_groundclass(CMO *cmop, BLOCK *blkp, std::vector<std::string> *names)
{
    std::string name = dbgname_from_blockno(cmop, blkp->pb_blockno);
    if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
    const int blockno = blkp->pb_blockno;
    // The member goes in by block number, not by name, so build_class skips its test that a ground
    // class holds the block of the same name.
    pars_class(cmop, name.c_str(), 1, nullptr, 1, &blockno);
    names->push_back(name);
}

int32_t cm_get_max_class_vectsize(CMO *cmop)
{
    // Zero means not set, and the default is then stored. The extra is added to the result only:
    // 200 with an extra of 5 returns 205 and leaves 200 in the field.
    if (cmop->cmo_max_class_vectsize == 0) cmop->cmo_max_class_vectsize = kDefaultClassVectsize;
    return cmop->cmo_max_class_vectsize + cmop->cmo_class_vect_extra;
}

void make_vclasses(CMO *cmop, int generate)
{
    if (cmop->cmo_vclasses && cmop->cmo_vclasses_n == cmop->cmo_nclasses) return;
    norvasys_free(cmop->cmo_vclasses, 0, cmopars_sysp(cmop), nullptr);
    cmop->cmo_vclasses = nullptr;
    if (generate && !cmop->cmo_first_classp) {
        /* Without senior and subordinate blocks a deal has no class tree. */
        if (cmop->cmo_n_senior_blocks == 0 && cmop->cmo_n_subord_blocks == 0) return;
        make_default_class_tree(cmop);
    }
    // Read after the default tree is made, because each new class raises the count.
    const int n = cmop->cmo_nclasses;
    cmop->cmo_vclasses = (CLASS **)norvasys_sizemalloc_exact((int64_t)(n + 2) * (int64_t)sizeof(CLASS *),
                                                             cmopars_sysp(cmop), nullptr);
    cmop->cmo_vclasses_n = n;
    int no = 1;
    for (CLASS *cp = cmop->cmo_first_classp; cp && no <= n; cp = cp->class_nextp, no++) {
        // An empty name is a place reserved by a higher explicit number: declaring #5 after two
        // classes creates 3 and 4 unnamed, and they must be declared before this point.
        if (!cp->class_name[0])
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cmopars_fmt("Explicit Class not filled #%d", no).c_str(), "", "");
        cmop->cmo_vclasses[no] = cp;
    }
}
