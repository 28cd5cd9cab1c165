// Deal trees built by hand for the deal-tree tests: a top deal with its
// own environment, and child records made as the child-deal parser makes
// them (a byte copy of the parent with its deal-specific area cleared, its
// own side records, the top deal's environment shared), appended to the
// tree chain.
#ifndef TESTSUPPORT_DEAL_TREE_H
#define TESTSUPPORT_DEAL_TREE_H

#include <cstring>

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoteardown.h"

namespace testsupport {

inline CMO *make_top_deal()
{
    CMO *top = cmo_allocate_cmop();
    top->cmo_where_is_matriarch = top;
    top->cmo_sublevel = 1;
    top->cmo_cmoenvp = cmo_alloc_cmoenvp(top, nullptr, 0);
    top->cmo_cmoenvp->cmoenv_refcount = 1;
    return top;
}

inline CMO *make_child_record(CMO *top, CMO *parentp, int sublevel)
{
    auto *c = (CMO *)norvasys_sizemalloc_exact(sizeof(CMO), &parentp->cmo_sys, nullptr);
    memcpy((void *)c, (const void *)parentp, sizeof(CMO));
    cmo_clear_deal_specific(c);
    cm_addl_alloc_cmop(c);
    c->cmo_where_is_matriarch = top;
    c->cmo_cmoenvp = top->cmo_cmoenvp;
    c->cmo_cmoenvp->cmoenv_refcount++;
    c->cmo_sublevel = sublevel;
    CMO *tail = top;
    while (tail->cmo_next_tree_cmop) tail = tail->cmo_next_tree_cmop;
    tail->cmo_next_tree_cmop = c;
    return c;
}

} // namespace testsupport

#endif
