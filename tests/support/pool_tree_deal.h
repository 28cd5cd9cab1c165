// A deal for tests of pools that back other deals' tranches, built by hand:
// ground groups 1 and 2 (each with a prepayment curve of its own, handed to
// its group on request), two tranches named <prefix>1 and <prefix>2 with one
// block each (tranche 1 in group 1, tranche 2 in group 2), and pools made on
// demand. link() makes a deal the parent of another, whose tranches back the
// parent pools given.
#ifndef TESTSUPPORT_POOL_TREE_DEAL_H
#define TESTSUPPORT_POOL_TREE_DEAL_H

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodealref.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_record.h"
#include "support/record_handle.h"

namespace testsupport {

struct PoolTreeDeal {
    OneRecordDeal d{""};
    QELM h{};
    GROUP g[3]{};
    GROUP *vg[3]{};
    PPC curve[3]{};
    TRANCHE tr[2]{};
    BLOCK blk[2]{};
    BLOCK_REF e[2]{};
    DEALREF ref{};
    std::deque<POOL_INFO> pools;
    explicit PoolTreeDeal(const char *prefix, bool curves = false)
    {
        CMO *c = d.cmop;
        for (int i = 0; i < 3; i++) g[i].group_no = i, vg[i] = &g[i], g[i].group_ppc = curves ? &curve[i] : nullptr;
        g[1].group_is_ground = g[2].group_is_ground = 1;
        c->cmo_vgroupp = vg;
        c->cmo_max_groupno = 2;
        for (int i = 0; i < 2; i++) {
            blk[i].pb_groupno = (int16_t)(i + 1);
            e[i].trblk_blockno = i + 1;
            e[i].trblk_blkp = &blk[i];
            tr[i].t_trancheno = (int16_t)(i + 1);
            tr[i].t_block_list = &e[i];
            snprintf(tr[i].t_name, sizeof tr[i].t_name, "%s%d", prefix, i + 1);
        }
        tr[0].t_next = &tr[1];
        c->cmo_first_trp = &tr[0];
        c->cmo_ntranches = 2;
        attach_handle(h, c);
    }
    ~PoolTreeDeal()
    {
        CMO *c = d.cmop;
        for (GROUP &x : g) x.group_ppc = nullptr;
        c->cmo_vgroupp = nullptr;
        c->cmo_max_groupno = 0;
        c->cmo_ntranches = 0;
        c->cmo_first_trp = nullptr;
        c->cmo_dealrefp = nullptr;
        c->cmo_assoc_qelmp = nullptr;
        c->cmo_parent_cmop = nullptr;
        c->cmo_where_is_matriarch = c;
        c->cmo_next_tree_cmop = nullptr;
    }
    PoolTreeDeal(const PoolTreeDeal &) = delete;
    PoolTreeDeal &operator=(const PoolTreeDeal &) = delete;
    POOL_INFO *pool(int groupno, const char *backs = nullptr)
    {
        POOL_INFO &p = pools.emplace_back();
        p.pi_groupno = groupno;
        p.pi_qelmp = &h;
        p.pi_child_trname = backs;
        return &p;
    }
    // The deal's parent pools, backed by tranches of child.
    void link(PoolTreeDeal &child, std::vector<POOL_INFO *> parents)
    {
        ref.dr_child = child.d.cmop;
        ref.dr_owner = d.cmop;
        for (size_t i = 0; i < parents.size(); i++) ref.dr_parent_pips[i] = parents[i];
        d.cmop->cmo_dealrefp = &ref;
        child.d.cmop->cmo_parent_cmop = d.cmop;
    }
    std::string msg() const { return cm_cmoerrp(d.cmop)->cmoerr_msgbuf; }
    int err() const { return cm_cmoerrp(d.cmop)->cmoerr_errflag; }
};

} // namespace testsupport

#endif
