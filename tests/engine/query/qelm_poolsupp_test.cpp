// Parent pools that a pool supports, on a three-deal tree built in the
// test. Every deal has ground groups 1 and 2 and two tranches, each with
// one block: tranche 1 in group 1, tranche 2 in group 2.
//   G (grandchild): pools g1 (group 1), g2 (group 2).
//   M (middle): parent pools ma (group 1, backs G's tranche 1) and mb
//     (group 2, backs G's tranche 2).
//   T (top): parent pools tx (group 1, backs M1), ty (group 1, backs M2)
//     and tz (group 2, backs M2).
// By the definition, in mode 0: g1 supports G1, hence M1 (through ma, in
// M1's group 1), hence T's pool tx only; g2 supports G2, hence M2 (through
// mb), hence ty and tz. tx does not back M2 and ma lies outside M2's group.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodealref.h"
#include "engine/query/qelm_poolsupp.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "support/pool_tree_deal.h"

namespace {

using Deal = testsupport::PoolTreeDeal;

struct Tree {
    Deal t{"T"}, m{"M"}, gc{"G"};
    POOL_INFO *g1, *g2, *ma, *mb, *tx, *ty, *tz;
    CMOENV *menv, *genv;
    CMOERR *merr, *gerr;
    Tree()
    {
        g1 = gc.pool(1), g2 = gc.pool(2);
        ma = m.pool(1, "G1"), mb = m.pool(2, "g2");
        tx = t.pool(1, "M1"), ty = t.pool(1, "M2"), tz = t.pool(2, " m2");
        t.link(m, {tx, ty, tz});
        m.link(gc, {ma, mb});
        CMO *top = t.d.cmop;
        for (CMO *c : {t.d.cmop, m.d.cmop, gc.d.cmop}) c->cmo_where_is_matriarch = top;
        top->cmo_next_tree_cmop = m.d.cmop;
        m.d.cmop->cmo_next_tree_cmop = gc.d.cmop;
        // The tree shares the top deal's environment ...
        menv = m.d.cmop->cmo_cmoenvp, genv = gc.d.cmop->cmo_cmoenvp;
        m.d.cmop->cmo_cmoenvp = gc.d.cmop->cmo_cmoenvp = top->cmo_cmoenvp;
        // ... and its error block, as child deals do.
        merr = m.d.cmop->cmo_cmoerrp, gerr = gc.d.cmop->cmo_cmoerrp;
        m.d.cmop->cmo_cmoerrp = gc.d.cmop->cmo_cmoerrp = top->cmo_cmoerrp;
    }
    ~Tree()
    {
        m.d.cmop->cmo_cmoerrp = merr;
        gc.d.cmop->cmo_cmoerrp = gerr;
        m.d.cmop->cmo_cmoenvp = menv;
        gc.d.cmop->cmo_cmoenvp = genv;
    }
};

std::vector<POOL_INFO *> listed(POOL_INFO **v)
{
    std::vector<POOL_INFO *> out;
    for (; v && *v; v++) out.push_back(*v);
    return out;
}

TEST(QelmPoolSupport, ThreeLevels)
{
    Tree tr;
    using V = std::vector<POOL_INFO *>;
    const struct {
        const char *what;
        Deal *deal;
        POOL_INFO *pool;
        int mode;
        V want;
    } rows[] = {
        {"g1 to the top", &tr.t, tr.g1, 0, {tr.tx}},
        {"g2 to the top", &tr.t, tr.g2, 0, {tr.ty, tr.tz}},
        {"g1, groups ignored", &tr.t, tr.g1, 1, {tr.tx, tr.ty, tr.tz}},
        {"a middle pool", &tr.t, tr.ma, 0, {tr.tx}},
        {"mb, groups ignored", &tr.t, tr.mb, 1, {tr.tx, tr.ty, tr.tz}},
        {"g1 to the middle", &tr.m, tr.g1, 0, {tr.ma}},
        {"g2 to the middle", &tr.m, tr.g2, 0, {tr.mb}},
        {"the deal's own pool", &tr.t, tr.ty, 0, {tr.ty}},
        {"a pool of a higher deal", &tr.m, tr.tx, 0, {}},
        {"a pool from nowhere below", &tr.gc, tr.ma, 1, {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        POOL_INFO **v = qelm_parent_pips_supported_by_child_pip(&r.deal->h, r.pool, r.mode);
        ASSERT_NE(v, nullptr) << r.deal->msg();
        EXPECT_EQ(listed(v), r.want);
    }
    // The walk leaves its nesting level and every memo as it found them.
    CMOENV *envp = tr.t.d.cmop->cmo_cmoenvp;
    EXPECT_EQ(envp->cmoenv_rslot_level, 0);
    for (CMO *c : {tr.t.d.cmop, tr.m.d.cmop, tr.gc.d.cmop}) {
        EXPECT_EQ(c->cmo_trsupp_memo_on, 0);
        for (int i = 0; i < c->cmo_trsupp_memo_n; i++) EXPECT_EQ(c->cmo_trsupp_memo[i], 0);
    }
    // Child tranches were looked up once and kept.
    EXPECT_EQ(tr.t.ref.dr_backing_trps[2], &tr.m.tr[1]);
}

// The answer lives in the environment: the next call anywhere in the tree
// writes over it.
TEST(QelmPoolSupport, NextCallOverwrites)
{
    Tree tr;
    POOL_INFO **first = qelm_parent_pips_supported_by_child_pip(&tr.t.h, tr.g1, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[0], tr.tx);
    POOL_INFO **second = qelm_parent_pips_supported_by_child_pip(&tr.m.h, tr.g2, 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(listed(first), std::vector<POOL_INFO *>{tr.mb});
}

TEST(QelmPoolSupport, Refusals)
{
    Tree tr;
    for (int mode : {2, -1}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(qelm_parent_pips_supported_by_child_pip(&tr.t.h, tr.g1, mode), nullptr);
        EXPECT_EQ(tr.t.msg(), " qelm_parent_pips_supported_by_child_pip(): incorrect third parameter - must be 0 or 1");
    }
    EXPECT_EQ(qelm_parent_pips_supported_by_child_pip(&tr.t.h, nullptr, 0), nullptr);
    EXPECT_EQ(tr.t.msg(), " qelm_parent_pips_supported_by_child_pip(): incorrect POOL_INFO parameter = NULL");
    // A parent pool naming no tranche of its child deal.
    tr.m.pools[1].pi_child_trname = "NOSUCH";
    EXPECT_EQ(qelm_parent_pips_supported_by_child_pip(&tr.t.h, tr.g2, 0), nullptr);
    EXPECT_EQ(tr.t.msg(), "Bad tranche# -1002 ");
    EXPECT_EQ(tr.t.d.cmop->cmo_cmoenvp->cmoenv_rslot_level, 0);
    EXPECT_EQ(tr.m.d.cmop->cmo_trsupp_memo_on, 0);
}

// An outsourced handle answers with the pool alone, whatever the tree.
TEST(QelmPoolSupport, Outsourced)
{
    Tree tr;
    tr.t.h.qelm_use_outsrc = 1;
    POOL_INFO **v = qelm_parent_pips_supported_by_child_pip(&tr.t.h, tr.g1, 7);
    EXPECT_EQ(listed(v), std::vector<POOL_INFO *>{tr.g1});
}

// A deal without child deals, asked about a pool that is not its own, has
// no parent pools: an empty answer, also before any vector was made.
TEST(QelmPoolSupport, NoParentPoolsYet)
{
    Deal lone{"L"}, other{"O"};
    POOL_INFO *p = other.pool(1);
    ASSERT_EQ(lone.d.cmop->cmo_cmoenvp->cmoenv_parent_pips, nullptr);
    POOL_INFO **v = qelm_parent_pips_supported_by_child_pip(&lone.h, p, 0);
    ASSERT_NE(v, nullptr) << lone.msg();
    EXPECT_EQ(v[0], nullptr);
    POOL_INFO orphan{};
    v = qelm_parent_pips_supported_by_child_pip(&lone.h, &orphan, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], nullptr);
}

} // namespace
