/*
 * Builds classes, blocks, tranches and groups in memory and links them into the deal by raw
 * pointers. The records sit in deques, because growing a deque at its end leaves the addresses of
 * earlier elements valid. Class and block numbers count from 1 in order of creation, so a class's
 * side vectors are found at class_no - 1. A parent has to exist before its children, a class
 * before its blocks, and finish() comes last because it reads the finished tree.
 */
#include "support/class_tree_deal.h"

#include <cstring>

#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmopars.h"

namespace testsupport {

ClassTreeDeal::ClassTreeDeal(int errchk_level, bool whole_loan) : OneRecordDeal("", errchk_level)
{
    if (whole_loan) cmop->cmo_category = CMO_CATEGORY_WL;
    cm_setup_group(cmop, 0);
}

ClassTreeDeal::~ClassTreeDeal()
{
    // Runs first, while the class list is still linked to the deal; the lines below take that list
    // away.
    cm_free_credit_model(cmop);
    cmop->cmo_vcredp = nullptr; // the test's credits
    cmop->cmo_ncredits = 0;
    // These arrays belong to the std::vectors of this object, so the pointers are dropped before
    // the base class lets go of the deal.
    for (CLASS &c : classes) c.class_vsubp = nullptr, c.class_vblkp = nullptr;
    cmop->cmo_first_classp = nullptr;
    cmop->cmo_nclasses = 0;
    cmop->cmo_root_classp = nullptr;
    cmop->cmo_class_tree_roots = nullptr;
    cmop->cmo_n_class_tree_roots = 0;
}

CLASS *ClassTreeDeal::cls(const std::string &name, int writedown_type, CLASS *parent, int limit)
{
    CLASS &c = classes.emplace_back();
    subs_.emplace_back();
    blks_.emplace_back();
    snprintf(c.class_name, sizeof c.class_name, "%s", name.c_str());
    c.class_writedown_type = (uint8_t)writedown_type;
    c.class_writedown_limit = (uint8_t)limit;
    c.class_no = (int32_t)classes.size();
    // The new class is already in the deque, so size() - 2 is the one made just before it.
    if (classes.size() > 1) classes[classes.size() - 2].class_nextp = &c;
    cmop->cmo_first_classp = &classes.front();
    cmop->cmo_nclasses = (int16_t)classes.size();
    if (parent) {
        c.class_parentp = parent;
        // Works only for a parent made by this same object, since its number serves as the index.
        std::vector<CLASS *> &v = subs_[(size_t)parent->class_no - 1];
        v.push_back(&c);
        // Fetched again after each push_back, which may move the array and leave the old pointer
        // dangling.
        parent->class_vsubp = v.data();
        parent->class_n_subclasses = (int32_t)v.size();
    }
    return &c;
}

void ClassTreeDeal::add_block_to(CLASS *c, BLOCK *b)
{
    std::vector<BLOCK *> &v = blks_[(size_t)c->class_no - 1];
    v.push_back(b);
    c->class_vblkp = v.data();
    c->class_nblocks = (int16_t)v.size();
}

BLOCK *ClassTreeDeal::block(CLASS *c, double coupon, int groupno, double origbal)
{
    BLOCK &b = blocks_.emplace_back();
    TRANCHE &t = tranches_.emplace_back();
    BLOCK_REF &e = entries_.emplace_back();
    b.pb_blockno = (int32_t)blocks_.size();
    b.pb_coupon = coupon;
    b.pb_groupno = (int16_t)groupno;
    b.pb_origbal = origbal;
    b.pb_counts_for_support = 1;
    b.pb_classp = c;
    b.pb_trp = &t;
    if (blocks_.size() > 1) blocks_[blocks_.size() - 2].pb_next = &b;
    cmop->cmo_first_blkp = &blocks_.front();
    cmop->cmo_nblocks = (int)blocks_.size();
    // Blocks and tranches grow in step, so the third block gets tranche number 3, named T3.
    snprintf(t.t_name, sizeof t.t_name, "T%d", b.pb_blockno);
    t.t_trancheno = (int16_t)tranches_.size();
    e.trblk_blockno = b.pb_blockno;
    e.trblk_blkp = &b;
    // The tranche has this one block and takes its whole principal and interest.
    e.trblk_prin_share = e.trblk_int_share = 1.0;
    t.t_block_list = &e;
    t.t_nblocks = 1;
    if (tranches_.size() > 1) tranches_[tranches_.size() - 2].t_next = &t;
    cmop->cmo_first_trp = &tranches_.front();
    cmop->cmo_ntranches = (int32_t)tranches_.size();
    // Lists the block with its class and each ancestor: a block of A, under SENIOR, under ROOT,
    // enters three vectors. Parent links are set in cls(), so the chain is complete here.
    for (CLASS *x = c; x; x = x->class_parentp) add_block_to(x, &b);
    group(groupno);
    return &b;
}

GROUP *ClassTreeDeal::group(int groupno, const std::string &name)
{
    GROUP *gp = cm_setup_group(cmop, groupno);
    // An empty name leaves the group's present name alone, so the plain lookups by number in
    // block() and subgroup() don't wipe it.
    if (!name.empty()) snprintf(gp->group_name, sizeof gp->group_name, "%s", name.c_str());
    return gp;
}

void ClassTreeDeal::subgroup(int g, int s) { cm_add_subgroup(cmop, group(g), group(s)); }

void ClassTreeDeal::support_classes(CLASS *c, std::vector<CLASS *> list)
{
    // The list is moved into storage that lives as long as this object and isn't changed
    // afterwards, which keeps data() valid.
    auto &v = support_.emplace_back(std::move(list));
    c->class_vsupport_classp = v.data();
    c->class_nsupport_class = (int16_t)v.size();
    c->class_support_flags |= CLSF_SUPPORT_CLASSES;
    for (CLASS *s : v) s->class_is_support_class = 1;
}

void ClassTreeDeal::combine(CLASS *x, int exchange_type, std::vector<CLASS *> list)
{
    auto &v = support_.emplace_back(std::move(list));
    x->class_vcombinep = v.data();
    x->class_ncombine = (int16_t)v.size();
    x->class_exchange_type = (uint8_t)exchange_type;
    // Only remembered here; finish() turns it into a further root.
    exchange_roots_.push_back(x);
}

void ClassTreeDeal::finish()
{
    int order = 0;
    // Numbers a class before its children: ROOT with children A and B, where A has child A1, gives
    // ROOT 1, A 2, A1 3, B 4. The lambda receives itself as an argument because it can't name
    // itself.
    auto number = [&](auto &&self, CLASS *c) -> void {
        c->class_tree_order = ++order;
        for (int i = 0; i < c->class_n_subclasses; i++) self(self, c->class_vsubp[i]);
    };
    for (CLASS &c : classes) {
        // The first parentless class named ROOT wins, and a root that is already set stays.
        if (!c.class_parentp && !cmop->cmo_root_classp && std::string(c.class_name) == "ROOT") cmop->cmo_root_classp = &c;
        // -1 means no block seen yet. Blocks in groups 1, 1 and 2 give group 1 and not single; a
        // class without blocks gets group 0 and counts as single.
        int g = -1;
        bool single = true;
        for (int i = 0; i < c.class_nblocks; i++) {
            const int bg = c.class_vblkp[i]->pb_groupno;
            if (g < 0) g = bg;
            else if (bg != g) single = false;
        }
        c.class_groupno = (int16_t)(g < 0 ? 0 : g);
        c.class_single_group = single ? 1 : 0;
        // Holds only if there is at least one block and every block is notional; a single ordinary
        // block makes the kind 0.
        bool notional = c.class_nblocks > 0;
        for (int i = 0; i < c.class_nblocks; i++) notional = notional && c.class_vblkp[i]->pb_notional_kind;
        c.class_notional_kind = notional ? 2 : 0;
    }
    if (cmop->cmo_root_classp) {
        number(number, cmop->cmo_root_classp);
        // Assigned afresh, so a second finish() doesn't pile up roots. ROOT is entry 0, and data()
        // is taken only after the last push_back.
        roots_ = {cmop->cmo_root_classp};
        for (CLASS *x : exchange_roots_) {
            x->class_tree_top = x;
            roots_.push_back(x);
        }
        cmop->cmo_class_tree_roots = roots_.data();
        cmop->cmo_n_class_tree_roots = (int32_t)roots_.size();
    }
}

unsigned char ClassTreeDeal::rel(const CLASS *a, const CLASS *b) const
{
    // Row a, column b, indexed directly by the class numbers that count from 1. finish() doesn't
    // fill this table, so it has to be built before the call.
    return cmop->cmo_class_relation[a->class_no][b->class_no];
}

} // namespace testsupport
