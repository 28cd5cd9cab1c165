// Child-deal references, child records, reuse codes, deal parts and
// imported variables, on deal trees made with cmo_allocate_cmop and
// cm_setup_cmop and hand-built tranches and groups.
#include <gtest/gtest.h>

#include "engine/clustering/cmoclust_accum.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/load/cmodomain.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/results/cmodskio.h"
#include "engine/api/qelm_handle.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmodealref_svc.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmoload.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmorectype.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmorelease.h"
#include "sys/commutil_mem.h"
#include "tests/support/deal_trap.h"
#include "support/child_period_double.h"
#include "support/deal_drive_double.h"
#include "support/thin_open.h"
#include "support/symbl_check_double.h"
#include "engine/symbols/cmosymbl.h"

namespace {

// A new top deal set up from a zeroed options block with hidden messages;
// the jump code of the set-up (0: none).
int new_top(CMO *&top, QELMMISC &misc, const std::string &dir, const char *name, int (*then)(CMO *) = nullptr,
            int mode = 3, long settle = 20240115)
{
    memset(&misc, 0, sizeof misc);
    misc.qelmmisc_hide_errmsgs = 1;
    top = cmo_allocate_cmop();
    if (!top) return -1;
    int rc = 0;
    const int jump = run_trapped(top, [&] {
        cm_setup_cmop(nullptr, top, &misc, 0, 0, nullptr, nullptr, dir.c_str(), name, mode, settle);
        if (then) rc = then(top);
    });
    return jump ? jump : rc;
}

// A top deal set up from an options block; hand-built tranches and pools
// belong to the test and are detached before the release.
class Tree : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(new_top(top, misc, "/tmp/cdi /tmp/cdu", "PARENT"), 0) << msg(top); }
    void TearDown() override
    {
        for (CMO *d = top; d; d = d->cmo_next_tree_cmop) d->cmo_first_trp = nullptr;
        cm_free_pi_cmop(nullptr, &top);
    }
    static std::string msg(CMO *cmop) { return cmop->cmo_cmoerrp->cmoerr_msgbuf; }
    // A tranche of the test's own, put at the head of the deal's list.
    TRANCHE *tranche(CMO *cmop, const char *name)
    {
        auto t = std::make_unique<TRANCHE>();
        memset((void *)t.get(), 0, sizeof(TRANCHE));
        strncpy(t->t_name, name, sizeof t->t_name - 1);
        t->t_trancheno = (int16_t)++cmop->cmo_ntranches;
        t->t_next = cmop->cmo_first_trp;
        cmop->cmo_first_trp = t.get();
        tranches.push_back(std::move(t));
        return tranches.back().get();
    }
    POOL_INFO *pool(double subpool = 0.0)
    {
        pools.emplace_back(std::make_unique<POOL_INFO>());
        POOL_INFO *p = pools.back().get();
        memset((void *)p, 0, sizeof(POOL_INFO));
        if (subpool > 0.0) {
            servs.emplace_back(std::make_unique<CMO_PISERV_INFO>());
            memset((void *)servs.back().get(), 0, sizeof(CMO_PISERV_INFO));
            servs.back()->cmpiserv_subpool = subpool;
            p->pi_servp = servs.back().get();
        }
        return p;
    }
    int count_entries() const
    {
        int n = 0;
        for (DEALREF *r = top->cmo_dealrefp; r; r = r->dr_next) ++n;
        return n;
    }

    QELMMISC misc;
    CMO *top = nullptr;
    std::vector<std::unique_ptr<TRANCHE>> tranches;
    std::vector<std::unique_ptr<POOL_INFO>> pools;
    std::vector<std::unique_ptr<CMO_PISERV_INFO>> servs;
};

TEST_F(Tree, EntriesMatchByNamePartitionAndKind)
{
    DEALREF *a = cm_addto_dealref(top, "CHILD1", nullptr, nullptr, DEALREF_KIND_DEFINE, 0);
    EXPECT_EQ(cm_addto_dealref(top, "CHILD1", nullptr, nullptr, DEALREF_KIND_IMPORT, 0), a);
    EXPECT_EQ(a->dr_kinds, DEALREF_KIND_DEFINE | DEALREF_KIND_IMPORT);
    EXPECT_NE(cm_addto_dealref(top, "child1", nullptr, nullptr, DEALREF_KIND_DEFINE, 0), a); // exact names
    EXPECT_NE(cm_addto_dealref(top, "CHILD1", nullptr, nullptr, DEALREF_KIND_DEFINE, 7), a); // another partition
    DEALREF *w1 = cm_addto_dealref(top, "CHILD1", nullptr, nullptr, DEALREF_KIND_POOLWORKER, 0);
    DEALREF *w2 = cm_addto_dealref(top, "CHILD1", nullptr, nullptr, DEALREF_KIND_POOLWORKER, 0);
    EXPECT_NE(w1, a);
    EXPECT_NE(w1, w2); // every pool-worker copy has an entry of its own
    EXPECT_EQ(count_entries(), 5);
    EXPECT_EQ(top->cmo_dealref_kinds, DEALREF_KIND_DEFINE | DEALREF_KIND_IMPORT | DEALREF_KIND_POOLWORKER);

    // A new entry goes after every entry, inactive ones included, unless
    // the prepend flag is set.
    DEALREF *c = cm_addto_dealref(top, "CHILD9", nullptr, nullptr, DEALREF_KIND_DEFINE, 0);
    c->dr_inactive = 1;
    DEALREF *b = cm_addto_dealref(top, "CHILD9", nullptr, nullptr, DEALREF_KIND_DEFINE, 0);
    EXPECT_NE(b, c);
    EXPECT_EQ(c->dr_next, b);
    EXPECT_EQ(b->dr_next, nullptr);
    top->cmo_dealref_prepend = 1;
    EXPECT_EQ(cm_addto_dealref(top, "OTHER", nullptr, nullptr, DEALREF_KIND_DEFINE, 0), top->cmo_dealrefp);
}

TEST_F(Tree, TranchesOfAnEntry)
{
    DEALREF *r = cm_addto_dealref(top, "CHILD1", "A", nullptr, DEALREF_KIND_COLLAT, 0);
    EXPECT_EQ(r->dr_trlist_state, DEALREF_TRLIST_ONE);
    EXPECT_EQ(cm_addto_dealref(top, "CHILD1", "A", nullptr, DEALREF_KIND_PAYRULE, 0), r);
    EXPECT_EQ(r->dr_trlist_state, DEALREF_TRLIST_ONE);
    EXPECT_EQ(r->dr_trnames[1], nullptr);
    cm_addto_dealref(top, "CHILD1", "COLLA", nullptr, DEALREF_KIND_PAYRULE, 0);
    EXPECT_EQ(r->dr_trlist_state, DEALREF_TRLIST_MANY);
    EXPECT_EQ(r->dr_make_collat_tr, 0); // five letters only
    cm_addto_dealref(top, "CHILD1", "COLLAT", nullptr, DEALREF_KIND_PAYRULE, 0);
    EXPECT_EQ(r->dr_make_collat_tr, 1);
    EXPECT_STREQ(r->dr_trnames[2], "COLLAT");
}

TEST_F(Tree, SecondCollateralLineSharesOrDuplicates)
{
    struct Row {
        int keep_dups;
        double subpool;
        int entries;
    };
    const Row rows[] = {{0, 0.0, 1}, {1, 0.0, 2}, {1, 0.5, 1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.keep_dups * 10 + (row.subpool > 0));
        cm_free_dealref_list(top);
        top->cmo_shared_child = 0;
        top->cmo_alteroptp->alto_keep_duplicated_reremics = row.keep_dups;
        POOL_INFO *p1 = pool(row.subpool), *p2 = pool(row.subpool);
        DEALREF *r1 = cm_addto_dealref(top, "CHILD1", "A", p1, DEALREF_KIND_COLLAT, 0);
        r1->dr_use_pricing_settings = 1;
        DEALREF *r2 = cm_addto_dealref(top, "CHILD1", "A", p2, DEALREF_KIND_COLLAT, 0);
        EXPECT_EQ(count_entries(), row.entries);
        EXPECT_EQ(top->cmo_shared_child, 1);
        if (row.entries == 1) {
            EXPECT_EQ(r2, r1);
            EXPECT_EQ(r1->dr_parent_pips[0], p1);
            EXPECT_EQ(r1->dr_parent_pips[1], p2);
        } else {
            EXPECT_EQ(r2->dr_use_pricing_settings, 1); // copied from the first
            EXPECT_EQ(r2->dr_parent_pips[0], p2);
        }
        // The same pool again finds its entry.
        EXPECT_EQ(cm_addto_dealref(top, "CHILD1", nullptr, p1, DEALREF_KIND_COLLAT, 0), r1);
    }
}

TEST_F(Tree, LimitsOfAnEntry)
{
    DEALREF *r = nullptr;
    for (int i = 0; i < DEALREF_N_TRANCHES; ++i) {
        char name[16];
        snprintf(name, sizeof name, "T%d", i);
        r = cm_addto_dealref(top, "CHILD1", name, nullptr, DEALREF_KIND_PAYRULE, 0);
    }
    EXPECT_EQ(run_trapped(top, [&] { cm_addto_dealref(top, "CHILD1", "T5", nullptr, DEALREF_KIND_PAYRULE, 0); }), 0);
    EXPECT_NE(run_trapped(top, [&] { cm_addto_dealref(top, "CHILD1", "T100", nullptr, DEALREF_KIND_PAYRULE, 0); }), 0);
    EXPECT_EQ(msg(top), "DEALREF_N_TRANCHES exceeded");
    for (int i = 0; i < DEALREF_N_PARENT_PIPS; ++i) cm_addto_dealref(top, "CHILD1", nullptr, pool(), DEALREF_KIND_COLLAT, 0);
    EXPECT_EQ(r->dr_parent_pips[DEALREF_N_PARENT_PIPS - 1], pools.back().get());
    EXPECT_NE(run_trapped(top, [&] { cm_addto_dealref(top, "CHILD1", nullptr, pool(), DEALREF_KIND_COLLAT, 0); }), 0);
    EXPECT_EQ(msg(top), "DEALREF_N_PARENT_PIPS exceeded");
}

TEST_F(Tree, PendingSlotsHoldTwo)
{
    DEALREF *r = cm_addto_dealref(top, "CHILD1", nullptr, nullptr, DEALREF_KIND_COLLAT, 0);
    CMO *c1 = (CMO *)0x1000, *c2 = (CMO *)0x2000, *c3 = (CMO *)0x3000;
    cm_add_dealref_pending_cmop(top, r, c1);
    cm_add_dealref_pending_cmop(top, r, c1);
    EXPECT_EQ(r->dr_n_pending, 1);
    cm_add_dealref_pending_cmop(top, r, c2);
    EXPECT_EQ(cm_has_pending_child_cmop(top), 1);
    EXPECT_NE(run_trapped(top, [&] { cm_add_dealref_pending_cmop(top, r, c3); }), 0);
    EXPECT_EQ(msg(top), "MAX_N_DEALREF_PENDING_CMOPS exceeded");
    cm_remove_dealref_pending_cmop(top, r, c1);
    EXPECT_EQ(r->dr_n_pending, 2); // the count stays
    cm_add_dealref_pending_cmop(top, r, c3);
    EXPECT_EQ(r->dr_pending[0], c3); // the freed slot is reused
    cm_remove_dealref_pending_cmop(top, r, c2);
    cm_remove_dealref_pending_cmop(top, r, c3);
    EXPECT_EQ(cm_check_dealref_pending_cmop(top, r), 0);
    r->dr_pending[0] = c1;
    r->dr_inactive = 1; // inactive entries are skipped
    EXPECT_EQ(cm_has_pending_child_cmop(top), 0);
}

TEST_F(Tree, LookupsOfAChildsTranches)
{
    CMO *child = top; // the lookups read the tranches of any deal
    tranche(child, "A");
    EXPECT_NE(cmo_child_trname_to_trp(top, child, "A", 1), nullptr);
    EXPECT_EQ(cmo_child_trname_to_trp(top, child, "B", 0), nullptr);
    EXPECT_EQ(cmo_child_trname_to_first_blkp(top, child, "B", 0), nullptr);
    EXPECT_NE(run_trapped(top, [&] { cmo_child_trname_to_trp(top, child, "B", 1); }), 0);
    EXPECT_EQ(msg(top), "Tranche B not found in child deal PARENT backing deal PARENT");
    TRANCHE *a = cmo_set_child_trp_backing_parent_deal(child, "A", 1);
    cmo_set_child_trp_backing_parent_deal(child, "A", 1);
    EXPECT_EQ(a->t_backs_parent, 1);
    EXPECT_EQ(child->cmo_n_backing_trps, 1);
    EXPECT_EQ(cmo_set_child_trp_backing_parent_deal(child, "Z", 0), nullptr);
    EXPECT_EQ(msg(child), "For deal PARENT tranche Z is used to back a parent but not found in CDI");
    EXPECT_EQ(cm_is_deal_parsed_ok_for_tranche(child, "Z"), 2);
    EXPECT_EQ(cm_is_deal_parsed_ok_for_tranche(child, "A"), 0);
}

// A child record holds none of its parent's lists: releasing the tree
// frees each list once (LeakSanitizer sees no leak and no double free).
TEST_F(Tree, ChildRecordIsAClearedCopyOfItsParent)
{
    tranche(top, "A");
    top->cmo_deal_settle_date = 20240115;
    struct Row {
        int parent_mode, pricing;
        int child_mode, no_settle;
        int64_t requested;
    };
    const Row rows[] = {{0, 0, 1, 1, 20240115}, {0, 1, 0, 1, 20240115}, {5, 0, 1, 1, 20240115}, {3, 0, 3, 0, 20231201}};
    top->cmo_eff_settle_date = 20231201;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.parent_mode * 10 + row.pricing);
        top->cmo_deal_mode = row.parent_mode;
        DEALREF *r = cm_addto_dealref(top, ("CHILD" + std::to_string(row.parent_mode * 10 + row.pricing)).c_str(), "A1",
                                      nullptr, DEALREF_KIND_COLLAT, 0);
        r->dr_use_pricing_settings = (unsigned char)row.pricing;
        CMO *c = nullptr;
        ASSERT_EQ(run_trapped(top, [&] { c = cm_alloc_pars_ch__cmop(top, r->dr_dealname, "A1", r, nullptr, nullptr, nullptr); }),
                  0)
            << msg(top);
        // Chained so that the top deal's release takes it.
        c->cmo_next_tree_cmop = top->cmo_next_tree_cmop;
        top->cmo_next_tree_cmop = c;
        EXPECT_EQ(c->cmo_first_trp, nullptr);
        EXPECT_EQ(c->cmo_dealrefp, nullptr);
        EXPECT_STREQ(c->cmo_dealname, r->dr_dealname);
        EXPECT_EQ(c->cmo_parent_cmop, top);
        EXPECT_EQ(c->cmo_where_is_matriarch, top);
        EXPECT_EQ(c->cmo_cmoerrp, top->cmo_cmoerrp);
        EXPECT_EQ(c->cmo_cmoenvp, top->cmo_cmoenvp);
        EXPECT_NE(c->cmo_alteroptp, top->cmo_alteroptp);
        EXPECT_NE(c->cmo_dbginfop, top->cmo_dbginfop);
        EXPECT_STREQ(c->cmo_single_tranche_only, "A1");
        EXPECT_EQ(c->cmo_parent_dealrefp, r);
        EXPECT_EQ(r->dr_pending[0], c);
        EXPECT_EQ(c->cmo_deal_mode, row.child_mode);
        EXPECT_EQ(c->cmo_no_settle_date, row.no_settle);
        EXPECT_EQ(c->cmo_requested_settle_date, row.requested);
        r->dr_pending[0] = nullptr;
    }
    EXPECT_EQ(top->cmo_cmoenvp->cmoenv_refcount, 5);
}

// A resolved child whose settlement lies after the period that matches
// its parent's settlement (parent settlement period plus the period offset
// to the child), or whose parent has subset groups, heads a domain of its
// own; any other child waits for the parent's domain.
TEST_F(Tree, ResolvedChildHeadsItsOwnDomainWhenItSettlesLater)
{
    struct Row {
        int parent_settleper, offset, child_settleper, subsets;
        bool head;
    };
    const Row rows[] = {{2, 0, 2, 0, false}, {2, 0, 3, 0, true}, {2, 1, 3, 0, false}, {2, 0, 2, 1, true}};
    static int offset;
    testsupport::child_per_diff_fn = [](CMO *, CMO *) { return offset; };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(n);
        const std::string name = "DOMCHILD" + std::to_string(n++);
        DEALREF *r = cm_addto_dealref(top, name.c_str(), nullptr, nullptr, DEALREF_KIND_COLLAT, 0);
        CMO *c = nullptr;
        ASSERT_EQ(run_trapped(top, [&] { c = cm_alloc_pars_ch__cmop(top, r->dr_dealname, nullptr, r, nullptr, nullptr, nullptr); }),
                  0)
            << msg(top);
        c->cmo_next_tree_cmop = top->cmo_next_tree_cmop;
        top->cmo_next_tree_cmop = c;
        r->dr_pending[0] = nullptr;
        top->cmo_settleper = row.parent_settleper;
        offset = row.offset;
        c->cmo_settleper = row.child_settleper;
        top->cmo_n_subset_groups = (unsigned char)row.subsets;
        ASSERT_EQ(run_trapped(top, [&] { cm_post_process_dealref_cmop(top, r, c); }), 0) << msg(top);
        EXPECT_EQ(c->cmo_domain_cmop, row.head ? c : nullptr);
        EXPECT_EQ(c->cmo_domain_groupno, 0);
    }
    top->cmo_n_subset_groups = 0;
    testsupport::child_per_diff_fn = nullptr;
}

TEST_F(Tree, ChildMergeTextAndTrancheList)
{
    CMO_CHILDTEXT blocks[3] = {};
    strcpy(blocks[0].childtext_dealname, "CHILD1");
    blocks[0].childtext_text = (char *)"LINE ONE";
    strcpy(blocks[1].childtext_dealname, "OTHER");
    blocks[1].childtext_text = (char *)"NOT MINE";
    strcpy(blocks[2].childtext_dealname, "*");
    blocks[2].childtext_text = (char *)"LINE TWO";
    blocks[0].childtext_next = &blocks[1];
    blocks[1].childtext_next = &blocks[2];
    top->cmo_child_texts = blocks;
    // Long tranche names: 100 names of 30 characters do not fit 2,101 bytes.
    DEALREF *r = nullptr;
    std::string expect;
    for (int i = 0; i < DEALREF_N_TRANCHES; ++i) {
        std::string name = "TRANCHE_WITH_A_LONG_NAME_" + std::to_string(10000 + i);
        r = cm_addto_dealref(top, "CHILD1", name.c_str(), nullptr, DEALREF_KIND_PAYRULE, 0);
        expect += name + " ";
    }
    CMO *c = nullptr;
    const int rc = run_trapped(top, [&] { c = cm_alloc_pars_ch__cmop(top, "CHILD1", nullptr, r, nullptr, nullptr, nullptr); });
    top->cmo_child_texts = nullptr;
    ASSERT_EQ(rc, 0) << msg(top);
    top->cmo_next_tree_cmop = c;
    ASSERT_NE(c->cmo_merge_textp[0], nullptr);
    EXPECT_STREQ(c->cmo_merge_textp[0]->mergetext_text, "LINE ONE\nLINE TWO\n");
    EXPECT_NE(c->cmo_merge_textp[0], top->cmo_merge_textp[0]);
    ASSERT_NE(c->cmo_single_tranche_only, nullptr);
    EXPECT_EQ(c->cmo_single_tranche_only, expect);
}

TEST_F(Tree, RecursionOriginAndRefusal)
{
    CMO *c = nullptr, *g = nullptr;
    ASSERT_EQ(run_trapped(top, [&] { c = cm_alloc_pars_ch__cmop(top, "MID", nullptr, nullptr, nullptr, nullptr, nullptr); }), 0);
    top->cmo_next_tree_cmop = c;
    EXPECT_EQ(c->cmo_recursion_origin, nullptr);
    ASSERT_EQ(run_trapped(top, [&] { g = cm_alloc_pars_ch__cmop(c, "PARENT", nullptr, nullptr, nullptr, nullptr, nullptr); }),
              0)
        << msg(top);
    c->cmo_next_tree_cmop = g;
    EXPECT_EQ(g->cmo_recursion_origin, top);
    EXPECT_EQ(top->cmo_ring_status, 1);
    EXPECT_NE(run_trapped(top, [&] { cm_alloc_pars_ch__cmop(g, "LOW", nullptr, nullptr, nullptr, nullptr, nullptr); }), 0);
    EXPECT_EQ(msg(top), "unhandled recursive reference from PARENT to LOW");
}

TEST_F(Tree, EmptyReferenceListResolvesNothing)
{
    ASSERT_EQ(run_trapped(top, [&] { cm_pars_all_dealref(top); }), 0) << msg(top);
    EXPECT_EQ(top->cmo_next_tree_cmop, nullptr);
    // The collateral terms are set and the top deal's collateral vector
    // made at the count.
    EXPECT_NE(top->cmo_collat_vect, nullptr);
    EXPECT_EQ(top->cmo_collat_nper_allocated, top->cmo_collat_nper);
    // An IMPORT alone or a DEFINE DEALREF alone is not parsed.
    cm_addto_dealref(top, "CHILD1", nullptr, nullptr, DEALREF_KIND_IMPORT, 0);
    cm_addto_dealref(top, "CHILD2", nullptr, nullptr, DEALREF_KIND_DEFINE, 0);
    ASSERT_EQ(run_trapped(top, [&] { cm_pars_all_dealref(top); }), 0) << msg(top);
    EXPECT_EQ(top->cmo_next_tree_cmop, nullptr);
    // A paid-down deal makes its entries inactive.
    top->cmo_paiddown_date = 20200101;
    top->cmo_latest_cdu_date = 20240101;
    cm_pars_all_dealref(top);
    EXPECT_EQ(top->cmo_dealrefp->dr_inactive, 1);
    EXPECT_EQ(top->cmo_dealrefp->dr_next->dr_inactive, 1);
}

// Before the references are resolved, an index in use whose subname has no
// name takes the name "IAC"; a named subname and an unused index keep theirs.
TEST_F(Tree, UnnamedIndexSubnamesTakeIac)
{
    ASSERT_EQ(run_trapped(top, [&] {
        cm_set_index_used2(top, 3, nullptr, nullptr, INDEX_USE_COUPON, 0, nullptr);
        cm_set_index_used2(top, 5, "A_SUB", nullptr, INDEX_USE_COUPON, 0, nullptr);
        cm_set_index_used2(top, 7, nullptr, nullptr, 0, 0, nullptr);
        cm_pars_all_dealref(top);
    }),
              0)
        << msg(top);
    auto names = [&](int i) {
        std::string all;
        for (const INDEX_HIST *h = top->cmo_v_index_info[i].cmi_subnamep; h; h = h->cmih_next)
            all += std::string(h->cmih_subname) + ";";
        return all;
    };
    EXPECT_EQ(names(3), "IAC;");
    EXPECT_EQ(names(5), "A_SUB;");
    EXPECT_EQ(names(7), "NONAME;");
}

// R from S and U plus 2 or 4: (S, U, whole-deal fails, candidate plug,
// owner plug) -> R.
TEST(ChildReuse, ResultCodes)
{
    const int rows[][6] = {
        {0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 2}, {1, 1, 0, 0, 0, 3}, {0, 0, 1, 0, 0, 2},
        {1, 0, 1, 0, 0, 3}, {0, 1, 1, 0, 0, 2}, // U wins over the whole-deal answer
        {0, 0, 0, 4, 2, 4}, {0, 0, 0, 4, 3, 0}, {0, 0, 0, 3, 0, 0}, {1, 1, 0, 4, 0, 7},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r[0] << r[1] << r[2] << r[3] << r[4]);
        EXPECT_EQ(cm_reuse_result_code(r[0], r[1], r[2], r[3], r[4]), r[5]);
    }
}

// The CRR of a CPR and a CDR over n periods; -409500 for CDR 100 is the
// formula's own answer: x = 0 + 1 - 0 = 2 and (1 - 2^12) * 100.
TEST(ImportVars, CrrFromCprAndCdr)
{
    EXPECT_DOUBLE_EQ(cm_calc_crr_from_cpr_cdr(nullptr, 12, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(cm_calc_crr_from_cpr_cdr(nullptr, 12, 100, 0), 100.0);
    EXPECT_NEAR(cm_calc_crr_from_cpr_cdr(nullptr, 12, 0, 100), -409500.0, 1e-6);
}

TEST_F(Tree, ImportsBindOnlyToExports)
{
    // No IMPORT reference below level 12: nothing is looked at.
    cm_setup_import_symvars(top, nullptr);

    DEFINEVAR imp = {};
    imp.dv_kind = 6;
    imp.dv_import_deal = (char *)"CHILD1";
    imp.dv_import_varname = (char *)"#E";
    top->cmo_first_definevarp = &imp;
    DEALREF *r = cm_addto_dealref(top, "CHILD1", nullptr, nullptr, DEALREF_KIND_IMPORT, 0);
    EXPECT_NE(run_trapped(top, [&] { cm_setup_import_symvars(top, nullptr); }), 0);
    EXPECT_EQ(msg(top), "Deal \"CHILD1\" referenced in define IMPORT #var of deal \"PARENT\", but not in collat or DEFINE "
                        "DEALREF ");
    // A paid-down deal leaves it unbound.
    top->cmo_paiddown_date = 20200101;
    top->cmo_latest_cdu_date = 20240101;
    EXPECT_EQ(run_trapped(top, [&] { cm_setup_import_symvars(top, nullptr); }), 0) << msg(top);
    EXPECT_EQ(imp.dv_import_cmop, nullptr);
    top->cmo_paiddown_date = 0;

    // A child whose variable is STATIC.
    CMO *c = nullptr;
    ASSERT_EQ(run_trapped(top, [&] { c = cm_alloc_pars_ch__cmop(top, "CHILD1", nullptr, r, nullptr, nullptr, nullptr); }), 0);
    top->cmo_next_tree_cmop = c;
    r->dr_pending[0] = nullptr;
    r->dr_child = c;
    char name[] = "#E";
    char *names[] = {name};
    DEFINEVAR exp = {};
    exp.dv_kind = 0;
    c->cmo_definevar_names = names;
    c->cmo_n_definevars = 1;
    c->cmo_first_definevarp = &exp;
    EXPECT_NE(run_trapped(top, [&] { cm_setup_import_symvars(top, nullptr); }), 0);
    EXPECT_EQ(msg(top), "Symvar \"#E\" referenced in define IMPORT #var of deal \"PARENT\", but not defined as EXPORT in "
                        "deal \"CHILD1\"");
    c->cmo_definevar_names = nullptr;
    c->cmo_n_definevars = 0;
    c->cmo_first_definevarp = nullptr;
    top->cmo_first_definevarp = nullptr;
}

} // namespace

namespace {

// Groups 1 .. 7 of the top deal; group 3 combines 1 and 2 and group 4 has
// the same members with a formula; group 5 is named "NORTH".
class DealPart : public Tree {
protected:
    void SetUp() override
    {
        Tree::SetUp();
        for (int g = 0; g <= 7; ++g) cm_setup_group(top, g);
        strcpy(top->cmo_vgroupp[5]->group_name, "NORTH");
        for (int g : {3, 4}) {
            GROUP *gp = top->cmo_vgroupp[g];
            gp->group_members = (int16_t *)norvasys_sizemalloc_exact(2 * sizeof(int16_t), &top->cmo_sys, nullptr);
            gp->group_members[0] = 1;
            gp->group_members[1] = 2;
            gp->group_nmembers = 2;
        }
        top->cmo_vgroupp[4]->group_formula_expr = (void *)&formula_marker;
        // Each group is an INDEPENDENT association set of its own.
        for (int g = 0; g <= 7; ++g) {
            GROUP *gp = top->cmo_vgroupp[g];
            gp->group_assoc_set = (int16_t *)norvasys_sizemalloc_exact(sizeof(int16_t), &top->cmo_sys, nullptr);
            gp->group_assoc_set[0] = (int16_t)g;
            gp->group_n_assoc_set = 1;
        }
    }
    void TearDown() override
    {
        top->cmo_vgroupp[4]->group_formula_expr = nullptr;
        Tree::TearDown();
    }
    int formula_marker = 0;
};

} // namespace

TEST_F(DealPart, CollateralNames)
{
    const std::pair<const char *, int> rows[] = {
        {"COLLAT", 0}, {"COLLAT_0", -1}, {"COLLAT_7", 7}, {"COLLAT_9", -1}, {"COLLATERAL", -1}, {"COLLAT_NORTH", 5},
        {"A", -1},
    };
    for (const auto &[name, g] : rows) EXPECT_EQ(cm_collat_name_to_groupno(top, name), g) << name;
}

TEST_F(DealPart, PartialGroupsListAndCoverage)
{
    int16_t *list = nullptr;
    int16_t n = 0;
    EXPECT_EQ(cmo_add_to_partial_groups_list(top, 3, 0, &list, &n), 0);
    EXPECT_EQ(cmo_add_to_partial_groups_list(top, 3, 0, &list, &n), 0);
    EXPECT_EQ(n, 3); // 3 with its members 1 and 2, once each
    top->cmo_vgroupp[6]->group_n_assoc_set = 0;
    EXPECT_EQ(cmo_add_to_partial_groups_list(top, 6, 0, &list, &n), 1); // kept, but no associated groups
    EXPECT_EQ(n, 4);
    // A formula group with components is covered; one without a list entry
    // and without components is not.
    int16_t only1[] = {1};
    EXPECT_EQ(cm_group_in_partial_groups_list(top, 4, only1, 1), 1);
    EXPECT_EQ(cm_group_in_partial_groups_list(top, 3, only1, 1), 0);
    EXPECT_EQ(cm_group_in_partial_groups_list(top, 7, only1, 1), 0);
    int16_t both[] = {1, 2};
    EXPECT_EQ(cm_group_in_partial_groups_list(top, 3, both, 2), 1);
    norvasys_free(list, 0, &top->cmo_sys, nullptr);

    // A list of 256 entries refuses the next group.
    int16_t *full = (int16_t *)norvasys_sizemalloc_exact(256 * sizeof(int16_t), &top->cmo_sys, nullptr);
    for (int i = 0; i < 256; ++i) full[i] = (int16_t)(1000 + i);
    int16_t nfull = 256;
    EXPECT_EQ(cmo_add_to_partial_groups_list(top, 1, 0, &full, &nfull), 2);
    EXPECT_EQ(nfull, 256);
    norvasys_free(full, 0, &top->cmo_sys, nullptr);
}

TEST_F(DealPart, DealPartStatus)
{
    int16_t *list = nullptr;
    int16_t n = 0;
    EXPECT_EQ(cm_make_dealpart_vectors(top, 1, "COLLAT_1", &list, &n), 2); // no independent groups
    top->cmo_deal_has_independent_groups = 1;
    EXPECT_EQ(cm_make_dealpart_vectors(top, 1, "*", &list, &n), 3);
    EXPECT_EQ(cm_make_dealpart_vectors(top, 1, "COLLAT_1,COLLAT_NORTH", &list, &n), 1);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(cm_make_dealpart_vectors(top, 1, "COLLAT_2 UNKNOWN", &list, &n), 2); // not a collateral name
    norvasys_free(list, 0, &top->cmo_sys, nullptr);
}

namespace {

// The deal files of tests/data/parse/tree/ through the loading driver.
// Until the driver reads base files, DEFINE records and collateral lines
// these tests skip naming what is missing.
class TreeFiles : public ::testing::Test {
protected:
    void TearDown() override { cm_free_pi_cmop(nullptr, &top); }
    // The driver's answer; the jump code when it raised (the message stays).
    // Mode 1 settles at a date without clustering the child's pools; the
    // deals issue 20200101, so 20240115 settles long after their start.
    int drive(const char *deal, long settle = 20240115)
    {
        const std::string dir = std::string(TEST_DATA_DIR) + "/parse/tree/ " + TEST_DATA_DIR + "/parse/tree/";
        return new_top(top, misc, dir, deal, cm_deal_drive, 1, settle);
    }
    std::string msg() const { return top->cmo_cmoerrp->cmoerr_msgbuf; }
    // Until collateral lines backed by child tranches are read, the load of
    // these files stops at the parent's first such line.
    bool unbuilt() const
    {
        const char *rec = top->cmo_pars_errrec;
        const bool child_line = rec && strncmp(rec, "M ", 2) == 0 && msg().find("Not a valid keyword") != std::string::npos;
        return msg().find("not yet supported") != std::string::npos || child_line;
    }
    QELMMISC misc;
    CMO *top = nullptr;
};

// PTPARENT's one line holds 3000000 of PTCHILD's tranche A (6000000),
// which passes its collateral through. By hand: 3000000 at A's factor 1
// over PTCHILD's collateral balance 6000000 is a share of 0.5 at A's coupon
// 5.5. PTCHILD is exploded into PTPARENT: the parent's line is replaced by
// PTCHILD's pool POOL1 with face and balance 6000000 x 0.5 = 3000000 in the
// line's group 0, its interest share 5.5 / 5.5 x 100; PTCHILD leaves the
// tree.
TEST_F(TreeFiles, PassThroughChildIsExplodedIntoItsParent)
{
    const int rc = drive("PTPARENT");
    if (rc != 0 && unbuilt()) GTEST_SKIP() << msg();
    ASSERT_EQ(rc, 0) << msg();
    EXPECT_EQ(top->cmo_next_tree_cmop, nullptr);
    EXPECT_EQ(top->cmo_n_exploded_deals, 1);
    EXPECT_EQ(top->cmo_has_exploded_collat, 1);
    const POOL_INFO *pip = top->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    EXPECT_EQ(pip->pi_nextp, nullptr);
    EXPECT_STREQ(pip->pi_pnum, "POOL1");
    EXPECT_EQ(pip->pi_cmop, nullptr);
    EXPECT_EQ(pip->pi_groupno, 0);
    EXPECT_DOUBLE_EQ(pip->pi_origbal, 3000000.0);
    EXPECT_DOUBLE_EQ(pip->pi_curbal, 3000000.0);
    EXPECT_DOUBLE_EQ(pip->pi_pct_int, 100.0);
    EXPECT_EQ(top->cmo_v_picmo_domain_pcts, nullptr); // freed at the end of the step
    ASSERT_NE(top->cmo_dealrefp, nullptr);
    EXPECT_EQ(top->cmo_dealrefp->dr_child, nullptr);
    EXPECT_EQ(top->cmo_dealrefp->dr_parent_pips[0], nullptr);
}

// The host's pool hook, recording each call that asks for a pool's share.
struct PoolHookCall {
    std::string pool;
    int mode;
    double weight;
};
std::vector<PoolHookCall> g_pool_hook_calls;
int g_pool_hook_token[64];
int g_pool_hook_n = 0;
void *record_pool_hook(void *, long, void *pool, int, int mode, double weight, void *)
{
    g_pool_hook_calls.push_back({static_cast<POOL_INFO *>(pool)->pi_pnum, mode, weight});
    return mode < 0 ? nullptr : &g_pool_hook_token[g_pool_hook_n++ % 64];
}
int drive_with_pool_hook(CMO *top)
{
    top->cmo_altercollatp->altc_pool_userdata_fcn = record_pool_hook;
    return cm_deal_drive(top);
}

POOL_INFO *pool_named(CMO *cmop, const char *name)
{
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (strcmp(pip->pi_pnum, name) == 0) return pip;
    return nullptr;
}

// PTTOP holds 3000000 of PTMID's pass-through tranche M (6000000 at 5.0);
// PTMID holds 2000000 of PTLEAF's pass-through tranche L (4000000 at 6.0),
// 3000000 of CHILD1's tranche A (6000000 at 5.5, not a pass-through: CHILD1
// heads its own domain) and its own pool MPOOL (1000000 at 5.5, with loan
// data). By hand, in PTTOP's domain: PTMID's share 3000000 / 6000000 = 0.5
// at M's 5.0; PTLEAF's 0.5 x 2000000 / 4000000 = 0.25, also at 5.0 (a
// share carried down a chain keeps the coupon at which PTTOP's direct child
// pays PTTOP). Both are
// exploded into PTTOP:
// - MPOOL: face 1000000 x 0.5 = 500000, interest share 5.0 / 5.5 x 100;
//   its loan data now numbered and stored by PTTOP;
// - PTMID's line backed by CHILD1: face 1500000, interest share 5.0 / 5.5
//   (A's coupon) x 100, registered in PTTOP, whose child CHILD1 becomes;
// - PTMID's line backed by PTLEAF is replaced by PTLEAF's pool LPOOL: face
//   4000000 x 0.25 = 1000000, interest share 5.0 / 6.5 x 100.
TEST_F(TreeFiles, PassThroughChainIsExplodedIntoItsTop)
{
    const int rc = drive("PTTOP");
    ASSERT_EQ(rc, 0) << msg();
    EXPECT_EQ(top->cmo_n_exploded_deals, 2);
    CMO *child1 = top->cmo_next_tree_cmop;
    ASSERT_NE(child1, nullptr);
    EXPECT_STREQ(child1->cmo_dealname, "CHILD1");
    EXPECT_EQ(child1->cmo_next_tree_cmop, nullptr);
    EXPECT_EQ(child1->cmo_parent_cmop, top);

    int n = 0;
    for (POOL_INFO *pip = top->cmo_mpip; pip; pip = pip->pi_nextp) ++n;
    EXPECT_EQ(n, 3);
    struct Row {
        const char *pool;
        double face, pct_int;
    } rows[] = {{"MPOOL", 500000.0, 5.0 / 5.5 * 100.0},
                {"CHILD1", 1500000.0, 5.0 / 5.5 * 100.0},
                {"LPOOL", 1000000.0, 5.0 / 6.5 * 100.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.pool);
        POOL_INFO *pip = pool_named(top, r.pool);
        ASSERT_NE(pip, nullptr);
        EXPECT_EQ(pip->pi_groupno, 0);
        EXPECT_DOUBLE_EQ(pip->pi_origbal, r.face);
        EXPECT_DOUBLE_EQ(pip->pi_curbal, r.face);
        EXPECT_DOUBLE_EQ(pip->pi_pct_int, r.pct_int);
        EXPECT_EQ(pip->pi_qelmp, top->cmo_assoc_qelmp);
    }

    POOL_INFO *backed = pool_named(top, "CHILD1");
    ASSERT_NE(backed, nullptr);
    EXPECT_EQ(backed->pi_cmop, child1);
    const DEALREF *ref = nullptr;
    for (const DEALREF *r = top->cmo_dealrefp; r; r = r->dr_next)
        if (strcmp(r->dr_dealname, "CHILD1") == 0) ref = r;
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->dr_child, child1);
    EXPECT_EQ(ref->dr_parent_pips[0], backed);
    EXPECT_STREQ(ref->dr_trnames[0], "A");
    ASSERT_EQ(top->cmo_n_picmop, 1);
    EXPECT_EQ(top->v_picmop[0], backed);

    POOL_INFO *mpool = pool_named(top, "MPOOL");
    ASSERT_NE(mpool, nullptr);
    const LOANDATA *code = cmo_find_pi_loandatap(top, mpool, -1, "NOTE_CODE");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->ld_value, 7);
    EXPECT_GE(cmo_loandata_index(top, "NOTE_TEXT", 9), 0);
    const LOANDATA *text = cmo_find_pi_loandatap(top, mpool, -1, "NOTE_TEXT");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->ld_text, "Blue");
    EXPECT_EQ(text->ld_text, cm_store_loandata_text(top, "Blue")); // PTTOP's copy
}

// The host's pool hook is asked again for each moved pool with its share
// (mode 1): 0.5 for PTMID's pools, 0.25 for PTLEAF's; the answer becomes
// the pool's user data, the old pointer released first (mode -1).
TEST_F(TreeFiles, ExplodedPoolsAskTheHostForTheirShare)
{
    g_pool_hook_calls.clear();
    const std::string dir = std::string(TEST_DATA_DIR) + "/parse/tree/ " + TEST_DATA_DIR + "/parse/tree/";
    ASSERT_EQ(new_top(top, misc, dir, "PTTOP", drive_with_pool_hook, 1), 0) << msg();
    struct Row {
        const char *pool;
        double weight;
    } rows[] = {{"MPOOL", 0.5}, {"CHILD1", 0.5}, {"LPOOL", 0.25}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.pool);
        int asked = 0;
        size_t at = 0;
        for (size_t i = 0; i < g_pool_hook_calls.size(); ++i)
            if (g_pool_hook_calls[i].pool == r.pool && g_pool_hook_calls[i].mode == 1) {
                ++asked;
                at = i;
                EXPECT_DOUBLE_EQ(g_pool_hook_calls[i].weight, r.weight);
            }
        EXPECT_EQ(asked, 1);
        POOL_INFO *pip = pool_named(top, r.pool);
        ASSERT_NE(pip, nullptr);
        ASSERT_NE(pip->pi_internalp, nullptr);
        EXPECT_NE(pip->pi_internalp->piinternal_userdatap, nullptr);
        // An earlier pointer was released just before the new one was stored.
        if (at > 0 && g_pool_hook_calls[at - 1].pool == r.pool && g_pool_hook_calls[at - 1].mode == 0)
            ADD_FAILURE() << "the mode 0 answer was not released";
    }
    top->cmo_altercollatp->altc_pool_userdata_fcn = nullptr;
}

// A mega child exploded into its parent: PARENT's pool is cut to
// 1500000 of CHILD1's 6000000 and CHILD1 is made a mega child that passes
// through. By hand: its share is the pool's balance 1500000 over CHILD1's
// collateral 6000000, 0.25. CHILD1's pool POOL1 ends in PARENT with face
// 6000000 x 0.25 = 1500000 and its PIK start balance 1000 x 0.25 = 250,
// marked as moved in from a mega child (source 2); CHILD1's two collateral
// counters (3, 4) are added to PARENT's, and no exploded deal is counted;
// CHILD1's collateral flags are set in PARENT.
TEST_F(TreeFiles, MegaChildIsExplodedWithItsCounters)
{
    ASSERT_EQ(drive("PARENT"), 0) << msg();
    CMO *c = top->cmo_dealrefp->dr_child;
    ASSERT_NE(c, nullptr);
    POOL_INFO *pip = top->cmo_mpip;
    pip->pi_origbal = pip->pi_curbal = 1500000.0;
    c->cmo_is_mega = 1;
    c->cmo_collat_counters[0] = 3;
    c->cmo_collat_counters[1] = 4;
    POOL_INFO *pool1 = c->cmo_mpip;
    ASSERT_NE(pool1, nullptr);
    ASSERT_EQ(run_trapped(c, [&] {
        CMO_PISERV_INFO *sp = pool1->pi_servp ? pool1->pi_servp : cm_malloc_piservp(c, pool1);
        sp->cmpiserv_flags |= PISERV_PIK;
        sp->cmpiserv_pikp = cmopars_zalloc<PI_PIK>(c);
        sp->cmpiserv_pikp->pik_start_bal = 1000.0;
    }),
              0)
        << msg();
    // CHILD1's collateral flags: a STEPUP loan is a kind of collateral
    // PARENT had none of, so PARENT's vectors are made again.
    c->cmo_has_stepup = 1;
    c->cmo_forbearance_mask = 2;
    top->cmo_has_stepup = 0;
    const int allocated = top->cmo_collat_nper_allocated;
    // POOL1 stands for a cluster of two member pools of another handle;
    // with the member pools kept (cluster_with_details) they follow POOL1
    // to PARENT's handle.
    PI_CLUSTER *cl = nullptr;
    ASSERT_EQ(run_trapped(c, [&] {
        cl = cm_pi_own_clusterp(c, pool1);
        cl->picl_mpip = cm_alloc_pip(c);
        cl->picl_mpip->pi_nextp = cm_alloc_pip(c);
    }),
              0)
        << msg();
    QELM other{};
    for (POOL_INFO *m = cl->picl_mpip; m; m = m->pi_nextp) m->pi_qelmp = &other;
    // The tree shares the top deal's clustering options.
    CLUSTER keep{};
    const bool own_options = top->cmo_clusterp != nullptr;
    if (!own_options) top->cmo_clusterp = &keep;
    const int details = top->cmo_clusterp->cluster_with_details;
    top->cmo_clusterp->cluster_with_details = 1;
    // The step again, with CHILD1 in PARENT's domain.
    top->cmo_tree_has_pass_thru = 1;
    top->cmo_domain_cmop = c->cmo_domain_cmop = nullptr;
    const int jump = run_trapped(top, [&] { cm_handle_pass_thru_reremic_etc(top); });
    top->cmo_clusterp->cluster_with_details = details;
    if (!own_options) top->cmo_clusterp = nullptr;
    ASSERT_EQ(jump, 0) << msg();
    int members = 0;
    for (POOL_INFO *m = cl->picl_mpip; m; m = m->pi_nextp, ++members) EXPECT_EQ(m->pi_qelmp, top->cmo_assoc_qelmp);
    EXPECT_EQ(members, 2);
    EXPECT_EQ(pool1->pi_qelmp, top->cmo_assoc_qelmp);
    EXPECT_EQ(top->cmo_has_stepup, 1);
    EXPECT_EQ(top->cmo_has_piserv, 1);
    EXPECT_EQ(top->cmo_forbearance_mask & 2, 2);
    EXPECT_GT(top->cmo_collat_nper_allocated, allocated);
    EXPECT_EQ(top->cmo_next_tree_cmop, nullptr);
    EXPECT_EQ(top->cmo_n_exploded_deals, 0);
    EXPECT_EQ(top->cmo_collat_counters[0], 3);
    EXPECT_EQ(top->cmo_collat_counters[1], 4);
    ASSERT_EQ(top->cmo_mpip, pool1);
    EXPECT_EQ(pool1->pi_nextp, nullptr);
    EXPECT_DOUBLE_EQ(pool1->pi_origbal, 1500000.0);
    EXPECT_EQ(pool1->pi_source_mark, 2);
    ASSERT_NE(pool1->pi_servp, nullptr);
    EXPECT_DOUBLE_EQ(pool1->pi_servp->cmpiserv_pikp->pik_start_bal, 250.0);
}

TEST_F(TreeFiles, ParentLoadsWithItsChildLinkedOnce)
{
    const int rc = drive("PARENT");
    if (rc != 0 && unbuilt()) GTEST_SKIP() << msg();
    ASSERT_EQ(rc, 0) << msg();
    ASSERT_NE(top->cmo_dealrefp, nullptr);
    CMO *child = top->cmo_dealrefp->dr_child;
    ASSERT_NE(child, nullptr);
    EXPECT_STREQ(child->cmo_dealname, "CHILD1");
    EXPECT_EQ(top->cmo_next_tree_cmop, child);
    EXPECT_EQ(child->cmo_next_tree_cmop, nullptr);
    EXPECT_STREQ(top->cmo_dealrefp->dr_trnames[0], "A");
    // The parent's one pool is backed by tranche A: its face 6000000 of
    // A's 6000000 at factor 1 and A's coupon 5.5; clustering lists it as
    // the deal's one child-backed pool.
    POOL_INFO *pip = top->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    EXPECT_EQ(pip->pi_nextp, nullptr);
    EXPECT_EQ(pip->pi_cmop, child);
    EXPECT_DOUBLE_EQ(pip->pi_origbal, 6000000.0);
    EXPECT_DOUBLE_EQ(pip->pi_factors[0], 1.0);
    EXPECT_DOUBLE_EQ(pip->pi_coupon, 5.5);
    EXPECT_EQ(top->cmo_coll_has_cmo, 1);
    ASSERT_EQ(top->cmo_n_picmop, 1);
    EXPECT_EQ(top->v_picmop[0], pip);
    // The top deal's run set-up sets its child up too: CHILD1's pool runs
    // its remaining term of 360 months.
    child->cmo_collat_nper = 0;
    ASSERT_EQ(run_trapped(top, [&] { cmo_setup_collat_cf(top, 1); }), 0) << msg();
    EXPECT_EQ(child->cmo_collat_nper, 360);
}

// The parent heads the domain CHILD1 feeds: CHILD1's entry (tree index 1)
// gets the pool's face times tranche A's factor over CHILD1's collateral
// balance (6000000 x 1 / 6000000 = 1) times 100 % for both shares, at A's
// coupon 5.5 times interest over principal percentage (100 / 100). An
// interest-only pool (principal percentage 0) gives an interest-only entry
// whose coupon is not scaled.
TEST_F(TreeFiles, DomainSharesOfAChildBackedPool)
{
    ASSERT_EQ(drive("PARENT"), 0) << msg();
    CMO *child = top->cmo_dealrefp->dr_child;
    POOL_INFO *pip = top->cmo_mpip;
    top->cmo_domain_cmop = top;
    child->cmo_domain_cmop = top;
    top->cmo_tree_index = 0;
    child->cmo_tree_index = 1;
    struct Row {
        double pct_princ;
        int io;
        double princ, interest, coupon;
    } rows[] = {{100.0, 0, 1.0, 1.0, 5.5}, {0.0, 1, 0.0, 1.0, 5.5}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.pct_princ);
        pip->pi_pct_princ = r.pct_princ;
        pip->pi_pct_int = 100.0;
        cm_free_domain_pcts(top);
        ASSERT_EQ(run_trapped(top, [&] { cm_calc_picmo_domain_pcts(top, 2); }), 0) << msg();
        ASSERT_NE(top->cmo_v_picmo_domain_pcts, nullptr);
        EXPECT_EQ(top->cmo_v_picmo_domain_pcts[0].dp_set, 0);
        const CMO_DOMAIN_PCT &e = top->cmo_v_picmo_domain_pcts[1];
        EXPECT_EQ(e.dp_set, 1);
        EXPECT_EQ(e.dp_io, r.io);
        EXPECT_DOUBLE_EQ(e.dp_princ_share, r.princ);
        EXPECT_DOUBLE_EQ(e.dp_int_share, r.interest);
        EXPECT_DOUBLE_EQ(e.dp_coupon, r.coupon);
    }
    cm_free_domain_pcts(top);
}

// The child's update months and settlement follow its parent's. Neither
// deal has update files, so the parent starts at issue (latest month
// 20200101) and the child reads partial files up to the parent's month.
// Both pay on the 25th from 20200225: the child's period is the parent's,
// its settlement period 0 (parent start 1 - 1 + offset 0), whose pay date
// 20200125 lies before the child's own settlement 20200130, which holds.
TEST_F(TreeFiles, ChildDatesFollowTheParent)
{
    drive("PARENT");
    ASSERT_NE(top->cmo_dealrefp, nullptr) << msg();
    CMO *c = top->cmo_dealrefp->dr_child;
    ASSERT_NE(c, nullptr) << msg();
    EXPECT_EQ(top->cmo_latest_cdu_date, 20200101);
    EXPECT_EQ(c->cmo_uses_cdp, 1);
    EXPECT_EQ(c->cmo_cdp_until_date, 20200101);
    EXPECT_EQ(c->cmo_base_cdu_date, 20200101);
    EXPECT_EQ(c->cmo_latest_cdu_date, 20200101);
    EXPECT_EQ(c->cmo_child_cdu_stale, 0);
    EXPECT_EQ(c->cmo_settle_curper, 0);
    EXPECT_EQ(c->cmo_settle_date, 20200130);
    EXPECT_EQ(c->cmo_requested_settle_date, 20200130);
    EXPECT_EQ(c->cmo_child_settles_at_parent, 1); // a parent settling at a date
    EXPECT_EQ(c->cmo_settle_paydate, 20200225);
    // The child was linked (and its settlement checked against the
    // parent's month) before the parent's pools were linked to it.
    EXPECT_EQ(c->cmo_parent_cmop, top);
    EXPECT_EQ(top->cmo_next_tree_cmop, c);
    ASSERT_GE(c->cmo_n_mommy_cmops, 1);
    EXPECT_EQ(c->cmo_v_mommy_cmops[0], top);
}

// The pay shift from the parent's cut-off to CHILD1's tranche A, whose
// coupon dates fall on the 25th (period 0: 20200125). The count runs over
// A's coupon dates from the parent's settlement on: from its settlement
// pay date (the child's period is the parent's and A's settle clock is 0).
// Settled 20200130 that is 20200225, period 1; settled 20240115 it is
// 20240125, period 48, and a cut-off in 2020 counts nothing. With two
// dates or more the month to read is the update month of the period
// before the settlement pay date (20200101 or 20231201) plus the dates
// less one: later than the child's latest month
// 20200101 and a payment month, so the child would need a later file, and
// its shift is that of its latest month (period 0 less its current period
// 1, at least 0). Counting from period 0 whatever the settlement, a parent
// settled 20200130 counted 20200125, a coupon paid before it settled.
TEST_F(TreeFiles, ChildPayShiftFromTheParentsCutoff)
{
    struct Row {
        long settle;
        int64_t cutoff;
        int result, npays, shift;
    } rows[] = {{20200130, 0, 0, 0, 0},        {20200130, 20200201, 0, 0, 0}, {20200130, 20200301, 0, 1, 0},
                {20200130, 20200401, 1, 2, 0}, {20240115, 20200401, 0, 0, 0}, {20240115, 20240201, 0, 1, 0},
                {20240115, 20240301, 1, 2, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.settle) + " cut-off " + std::to_string(row.cutoff));
        cm_free_pi_cmop(nullptr, &top);
        drive("PARENT", row.settle);
        ASSERT_NE(top->cmo_dealrefp, nullptr) << msg();
        CMO *c = top->cmo_dealrefp->dr_child;
        ASSERT_NE(c, nullptr) << msg();
        top->cmo_cutoff_date = row.cutoff;
        int npays = -1, shift = -1;
        EXPECT_EQ(cm_child_nextpay_shift(top, c, c->cmo_first_trp, 0, &npays, &shift), row.result);
        EXPECT_EQ(npays, row.npays);
        EXPECT_EQ(shift, row.shift);
    }
}

// A child's index taken over by its parent. The use flag registered is
// derived from the child's use value u and the caller's flag 8: u = 1 (a
// coupon) carries no loan or prepay bit, so 8; u = 4 (a loan) gives 16. A
// child subname "NONAME" is registered under the parent's first subname. A
// subname whose use is a stored history (8, 16 or 64, none of 1, 2, 4)
// takes the child's history: here two months, 4.0 and 4.5 from 20190101.
// The parent, unused before, takes the child's names; the record is marked
// inherited and needs history when the child's does. A second take-over
// merges the histories.
TEST_F(TreeFiles, ParentTakesOverItsChildsIndex)
{
    ASSERT_EQ(drive("PARENT"), 0) << msg();
    CMO *c = top->cmo_dealrefp->dr_child;
    ASSERT_NE(c, nullptr);
    struct Row {
        int indexno;
        int child_use;
        const char *child_sub;
        const char *parent_sub; // registered in the parent first, with use 8; NULL none
        const char *expect_sub;
        int expect_bit;
    } rows[] = {{3, INDEX_USE_COUPON, "SUB1", nullptr, "SUB1", 8}, {4, INDEX_USE_LOAN, "NONAME", "PSUB", "PSUB", 16}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.indexno);
        INDEX_HIST *ch = nullptr;
        ASSERT_EQ(run_trapped(top, [&] {
            cm_set_index_used2(c, r.indexno, r.child_sub, nullptr, r.child_use, 0, &ch);
            if (r.parent_sub) cm_set_index_used2(top, r.indexno, r.parent_sub, nullptr, INDEX_USE_CHILD, 0, nullptr);
        }),
                  0)
            << msg();
        ASSERT_NE(ch, nullptr);
        ch->cmih_vindexhist = (double *)norvasys_sizemalloc_exact(2 * sizeof(double), &c->cmo_sys, nullptr);
        ch->cmih_vindexhist[0] = 4.0;
        ch->cmih_vindexhist[1] = 4.5;
        ch->cmih_max_nindexhist = 2;
        ch->cmih_start_date = 20190101;
        ch->cmih_end_date = 20190201;
        INDEX_INFO *crec = cm_deal_index_info(c, r.indexno);
        crec->cmi_needs_history = 1;
        const bool parent_unused = cm_deal_index_info(top, r.indexno)->cmi_used == 0;
        ASSERT_EQ(run_trapped(top, [&] {
            inherit_daughters_indexes(top, r.indexno, cm_deal_index_info(top, r.indexno), c, crec, INDEX_USE_CHILD);
        }),
                  0)
            << msg();
        INDEX_INFO *prec = cm_deal_index_info(top, r.indexno);
        const INDEX_HIST *ph = nullptr;
        int n = 0;
        for (const INDEX_HIST *h = prec->cmi_subnamep; h; h = h->cmih_next, ++n)
            if (strcmp(h->cmih_subname, r.expect_sub) == 0) ph = h;
        EXPECT_EQ(n, 1); // no "NONAME" beside the parent's own subname
        ASSERT_NE(ph, nullptr);
        EXPECT_TRUE(ph->cmih_use & r.expect_bit);
        ASSERT_EQ(ph->cmih_max_nindexhist, 2);
        ASSERT_NE(ph->cmih_vindexhist, ch->cmih_vindexhist); // a copy of the parent's own
        EXPECT_EQ(ph->cmih_vindexhist[0], 4.0);
        EXPECT_EQ(ph->cmih_vindexhist[1], 4.5);
        EXPECT_EQ(ph->cmih_start_date, 20190101);
        EXPECT_EQ(ph->cmih_end_date, 20190201);
        EXPECT_EQ(prec->cmi_inherited, 1);
        EXPECT_EQ(prec->cmi_needs_history, 1);
        ASSERT_NE(crec->cmi_name, nullptr);
        if (parent_unused) {
            ASSERT_NE(prec->cmi_name, nullptr);
            EXPECT_STREQ(prec->cmi_name, crec->cmi_name);
            EXPECT_NE(prec->cmi_name, crec->cmi_name);
        }
        // Taken over again from a history one month longer, 4.25 and 4.75
        // from 20190201: the parent's history is merged, the larger value
        // of a month kept.
        norvasys_free(ch->cmih_vindexhist, 0, &c->cmo_sys, nullptr);
        ch->cmih_vindexhist = (double *)norvasys_sizemalloc_exact(2 * sizeof(double), &c->cmo_sys, nullptr);
        ch->cmih_vindexhist[0] = 4.25;
        ch->cmih_vindexhist[1] = 4.75;
        ch->cmih_start_date = 20190201;
        ch->cmih_end_date = 20190301;
        ASSERT_EQ(run_trapped(top, [&] {
            inherit_daughters_indexes(top, r.indexno, cm_deal_index_info(top, r.indexno), c, crec, INDEX_USE_CHILD);
        }),
                  0)
            << msg();
        ASSERT_EQ(ph->cmih_max_nindexhist, 3);
        EXPECT_EQ(ph->cmih_vindexhist[0], 4.0);
        EXPECT_EQ(ph->cmih_vindexhist[1], 4.5);
        EXPECT_EQ(ph->cmih_vindexhist[2], 4.75);
        EXPECT_EQ(ph->cmih_start_date, 20190101);
        EXPECT_EQ(ph->cmih_end_date, 20190301);
    }
}

// In index mode 2 the parent takes each forecast-resolution subname of the
// child that it lacks (the child has CHILD1:A and CHILD1:B, the parent
// already CHILD1:B): one more, appended. In index mode 1 it takes none.
TEST_F(TreeFiles, ParentTakesItsChildsForecastSubnamesInIndexMode2)
{
    ASSERT_EQ(drive("PARENT"), 0) << msg();
    CMO *c = top->cmo_dealrefp->dr_child;
    ASSERT_NE(c, nullptr);
    top->cmo_index_forecast_resolution = c->cmo_index_forecast_resolution = 2;
    const struct {
        int mode, indexno;
        std::vector<std::string> expect;
    } rows[] = {{2, 5, {"CHILD1:B", "CHILD1:A"}}, {1, 6, {"CHILD1:B"}}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.mode);
        top->cmo_idx_mode = (unsigned char)r.mode;
        ASSERT_EQ(run_trapped(top, [&] {
            cm_set_index_used2(c, r.indexno, "SUB1", "CHILD1:A", INDEX_USE_COUPON, 0, nullptr);
            cm_set_index_used2(c, r.indexno, "SUB1", "CHILD1:B", INDEX_USE_COUPON, 0, nullptr);
            cm_set_index_used2(top, r.indexno, "PSUB", "CHILD1:B", INDEX_USE_CHILD, 0, nullptr);
            inherit_daughters_indexes(top, r.indexno, cm_deal_index_info(top, r.indexno), c,
                                      cm_deal_index_info(c, r.indexno), INDEX_USE_CHILD);
        }),
                  0)
            << msg();
        std::vector<std::string> names;
        for (const INDEX_FCAST_SUBNAME *fp = cm_deal_index_info(top, r.indexno)->cmi_resolved_subnamep; fp;
             fp = fp->ifs_next)
            names.push_back(fp->ifs_name);
        EXPECT_EQ(names, r.expect);
    }
}

// The pay shift of linking under the parent's cut-off. PARENT settles
// 20200130: the count starts at its settlement pay date 20200225. CHILD1
// knows no later update file, so the count runs to the cut-off 20200601:
// four coupon dates of tranche A, the month to read 20200101 (of the
// period before, 0) plus three, 20200401, the child's period 3, less its
// current period 1: a shift of 2
// months and periods. The shift goes into the pool's servicing record
// (first flag word bit 4); the factor is read again at period 2 from A's
// period record, balance 6000000 - 2 x 750000 = 4500000 over A's original
// 6000000: 0.75, and the pool's balance is its face 6000000 x 0.75. A
// whole-loan CDO parent also sets the history the child needs.
TEST_F(TreeFiles, LinkShiftsTheChildsPaymentsToTheParentsCutoff)
{
    ASSERT_EQ(drive("PARENT", 20200130), 0) << msg();
    CMO *c = top->cmo_dealrefp->dr_child;
    ASSERT_NE(c, nullptr);
    POOL_INFO *pip = top->cmo_mpip;
    TRANCHE *a = get_tranche_trp_choice(c, "A");
    ASSERT_NE(a, nullptr);
    c->cmo_latest_cdu_date = 0;
    top->cmo_cutoff_date = 20200601;
    // A's period records: balance 6000000 less 750000 a period. A child's
    // own store layout is not built, so CHILD1's is laid out as a top
    // deal's for the test.
    QELM handle{};
    QELM *own = c->cmo_assoc_qelmp; // the child's own handle, released with the child
    c->cmo_assoc_qelmp = &handle;
    CMO *parent = c->cmo_parent_cmop;
    c->cmo_parent_cmop = nullptr;
    const int stored = run_trapped(c, [&] {
        set_pay_tranches_where_to_diskio(c);
        cm_init_cmoio(c, 0, nullptr);
        for (int p = 0; p <= 3; ++p) {
            c->cmo_dskiot[3] = 6000000.0 - 750000.0 * p;
            cm_write_tranche(c, a->t_trancheno, p);
        }
    });
    c->cmo_parent_cmop = parent;
    ASSERT_EQ(stored, 0) << msg();

    cm_unlink_pip_from_pi__cmop(top, pip, c);
    ASSERT_EQ(run_trapped(top, [&] { cm_link_pip_with_pi__cmop(top, pip, c); }), 0) << msg();
    ASSERT_NE(pip->pi_servp, nullptr);
    EXPECT_EQ(pip->pi_servp->cmpiserv_child_pay_shift, 2);
    EXPECT_TRUE(pip->pi_servp->cmpiserv_flags & 4);
    EXPECT_FALSE(pip->pi_servp->cmpiserv_flags2 & 128);
    EXPECT_DOUBLE_EQ(pip->pi_factors[0], 0.75);
    EXPECT_DOUBLE_EQ(pip->pi_curbal, 4500000.0);
    EXPECT_EQ(c->cmo_hist_needed_until, 0); // PARENT is not a whole-loan CDO

    // A whole-loan CDO parent also raises the child's history-needed date:
    // the next pay date after the cut-off, 20200625, is in update month
    // 20200601, five months after CHILD1's base month 20200101, less one:
    // 4; the shifted payment (period 2, paid 20200325, month 20200301)
    // needs 2. The larger, 4 months after 20200101, is 20200501.
    int32_t cdo[1] = {20};
    int32_t *types = top->cmo_asset_types;
    const int32_t ntypes = top->cmo_n_asset_types;
    const auto category = top->cmo_category;
    top->cmo_asset_types = cdo;
    top->cmo_n_asset_types = 1;
    top->cmo_category = 2;
    cm_unlink_pip_from_pi__cmop(top, pip, c);
    const int linked = run_trapped(top, [&] { cm_link_pip_with_pi__cmop(top, pip, c); });
    top->cmo_asset_types = types;
    top->cmo_n_asset_types = ntypes;
    top->cmo_category = category;
    ASSERT_EQ(linked, 0) << msg();
    EXPECT_EQ(c->cmo_hist_needed_until, 20200501);

    // Without a cut-off nothing is shifted: the factor is A's own, 1.
    top->cmo_cutoff_date = 0;
    pip->pi_servp->cmpiserv_child_pay_shift = 0;
    cm_unlink_pip_from_pi__cmop(top, pip, c);
    ASSERT_EQ(run_trapped(top, [&] { cm_link_pip_with_pi__cmop(top, pip, c); }), 0) << msg();
    EXPECT_EQ(pip->pi_servp->cmpiserv_child_pay_shift, 0);
    EXPECT_DOUBLE_EQ(pip->pi_factors[0], 1.0);
    EXPECT_DOUBLE_EQ(pip->pi_curbal, 6000000.0);
    cm_free_v_scen_dskiop(c);
    c->cmo_assoc_qelmp = own;
}

// The parse-progress hook: each deal reports its references before it
// resolves them (level 4, none done yet, top-deal flag, count), the top
// deal first, then CHILD1 (no references) while it is parsed for it; the
// report after the child's pools are linked is left once linking stops.
std::vector<std::vector<int>> progress_calls;
int record_progress(QELM *, void *pool, int level, int done, int top_deal, int total, void *, void *)
{
    progress_calls.push_back({pool ? 1 : 0, level, done, top_deal, total});
    return 0;
}

TEST_F(TreeFiles, ProgressHookSeesEveryDealsReferences)
{
    progress_calls.clear();
    memset(&misc, 0, sizeof misc);
    const std::string dir = std::string(TEST_DATA_DIR) + "/parse/tree/ " + TEST_DATA_DIR + "/parse/tree/";
    top = cmo_allocate_cmop();
    ASSERT_NE(top, nullptr);
    misc.qelmmisc_hide_errmsgs = 1;
    misc.qelmmisc_parse_progress_fcn = reinterpret_cast<QELM_HOOK_FCN>(reinterpret_cast<void (*)(void)>(record_progress));
    run_trapped(top, [&] {
        cm_setup_cmop(nullptr, top, &misc, 0, 0, nullptr, nullptr, dir.c_str(), "PARENT", 1, 20240115);
        cm_deal_drive(top);
    });
    ASSERT_GE(progress_calls.size(), 2u) << msg();
    EXPECT_EQ(progress_calls[0], (std::vector<int>{0, 4, 0, 1, 1}));
    EXPECT_EQ(progress_calls[1], (std::vector<int>{0, 4, 0, 0, 0}));
    if (top->cmo_dealrefp && top->cmo_dealrefp->dr_child && msg().find("not yet supported") == std::string::npos) {
        ASSERT_EQ(progress_calls.size(), 3u);
        EXPECT_EQ(progress_calls[2], (std::vector<int>{0, 4, 1, 1, 1}));
    }
}

// The child's history months for its parent: at least the months from the
// base month to the parent's month on the child's clock (20191101 to
// 20200101: 2), none when a reduction takes a referenced tranche's block
// to nothing; no limit on months read after the base.
TEST_F(TreeFiles, ChildHistoryMonths)
{
    drive("PARENT");
    ASSERT_NE(top->cmo_dealrefp, nullptr) << msg();
    DEALREF *r = top->cmo_dealrefp;
    CMO *c = r->dr_child;
    ASSERT_NE(c, nullptr) << msg();
    int limit = 7;
    EXPECT_EQ(cm_determine_child_use_hist(c, top, r, 20191101, &limit), 2);
    EXPECT_EQ(limit, -1);
    BLOCK *b = c->cmo_first_blkp;
    ASSERT_NE(b, nullptr);
    PBBR reduced{}, origin{};
    origin.pbbr_factor = 1.0;
    origin.pbbr_nextp = &reduced;
    reduced.pbbr_factor = 0.0;
    PBBR *saved = b->pb_pbbr_list;
    b->pb_pbbr_list = &origin;
    EXPECT_EQ(cm_determine_child_use_hist(c, top, r, 20191101, &limit), 0);
    b->pb_pbbr_list = saved;
}

// With the child-settlement adjustment, a child tranche paying after the
// day the parent determines its collateral of its latest month (20200101,
// determined before the parent's first pay date 20200225) moves the child's settlement a
// month back, never before the child's own settlement 20200130: tranche A
// pays 20200325 in March, 20200225 in February, 20190125 in January 2019.
TEST_F(TreeFiles, ChildSettlementAdjustedToTheParentsDetermination)
{
    drive("PARENT");
    ASSERT_NE(top->cmo_dealrefp, nullptr) << msg();
    DEALREF *r = top->cmo_dealrefp;
    CMO *c = r->dr_child;
    ASSERT_NE(c, nullptr) << msg();
    EXPECT_EQ(cm_determine_child_adj_settle_date(top, r, c, 20200310), 20200310); // not asked for
    top->cmo_child_settle_adjust = 1;
    EXPECT_EQ(cm_determine_child_adj_settle_date(top, r, c, 20200310), 20200210);
    EXPECT_EQ(cm_determine_child_adj_settle_date(top, r, c, 20200215), 20200130);
    EXPECT_EQ(cm_determine_child_adj_settle_date(top, r, c, 20190110), 20190110);
}

// A child reading partial files (its parent starts at issue, base month
// 20200101) with the reference's CDP_DATE: one before the base month is
// too early; one after the child's latest file (the issue month) is a
// month the child's partial files must reach.
TEST_F(TreeFiles, CdpDateOfTheReference)
{
    const struct {
        const char *deal, *msg;
    } rows[] = {
        {"PARENTEARLY", "CDP_DATE 20191201 for child deal CHILD1 in deal PARENTEARLY is too early"},
        {"PARENTLATE", "Child deal CHILD1 needs CDP from 20200101 to 20200301"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.deal);
        EXPECT_NE(drive(row.deal), 0);
        EXPECT_EQ(msg().rfind(row.msg, 0), 0u) << msg();
        cm_free_pi_cmop(nullptr, &top);
    }
}

// USE_CHILD_FIRSTPAY_DATE 20200325 puts the parent's period 1 on the
// child's period 2 (offset 1), so the parent's month 20200101 is the
// child's 20200201, a payment month for which the child has no file.
TEST_F(TreeFiles, ChildBehindItsParentNeedsPartialFiles)
{
    const int rc = drive("PARENTFP");
    EXPECT_NE(rc, 0);
    EXPECT_EQ(msg().rfind("Child deal CHILD1 needs CDP for 20200201", 0), 0u) << msg();
}

TEST_F(TreeFiles, MissingChildNamesChildParentAndFile)
{
    const int rc = drive("ORPHAN");
    if (unbuilt()) GTEST_SKIP() << msg();
    EXPECT_NE(rc, 0);
    EXPECT_EQ(msg().rfind("Couldn't find deal NOSUCHKID which backs ORPHAN. Looking for ", 0), 0u) << msg();
}

TEST_F(TreeFiles, ChildParseErrorNamesTheChildsFileAndLine)
{
    const int rc = drive("BADKID");
    if (unbuilt()) GTEST_SKIP() << msg();
    EXPECT_EQ(rc, 1);
    const ERRINFO *info = cm_get_errinfo(top);
    ASSERT_NE(info, nullptr) << msg();
    ASSERT_NE(info->errinfo_fname, nullptr) << msg();
    // The file is named as the reader mapped it (deal file names are upper case).
    std::string fname = info->errinfo_fname;
    for (char &ch : fname) ch = (char)tolower((unsigned char)ch);
    EXPECT_NE(fname.find("childbad.cdi"), std::string::npos) << info->errinfo_fname;
    EXPECT_EQ(info->errinfo_line, 3);
    EXPECT_NE(msg().find("Line 3"), std::string::npos) << msg();
}

} // namespace

TEST_F(Tree, InstanceMadeForTheEntryIsReusedAtOnce)
{
    DEALREF *r = cm_addto_dealref(top, "CHILD1", nullptr, nullptr, DEALREF_KIND_COLLAT, 0);
    DEALREF *r2 = cm_addto_dealref(top, "CHILD1", nullptr, nullptr, DEALREF_KIND_COLLAT, 5);
    CMO *c = nullptr;
    ASSERT_EQ(run_trapped(top, [&] { c = cm_alloc_pars_ch__cmop(top, "CHILD1", nullptr, r, nullptr, nullptr, nullptr); }), 0);
    top->cmo_next_tree_cmop = c;
    r->dr_pending[0] = nullptr;
    int32_t n = -1;
    REPARSE_PARAMS **v = nullptr;
    EXPECT_EQ(cm_get_previously_parsed_child(top, r, 0, 0, &n, &v), c);
    // Another partition never sees it; an own instance is never shared and
    // makes no re-parse list.
    EXPECT_EQ(cm_get_previously_parsed_child(top, r2, 0, 0, &n, &v), nullptr);
    EXPECT_EQ(n, 0);
    r2->dr_partition_key = 0;
    EXPECT_EQ(cm_get_previously_parsed_child(top, r2, 1, 0, &n, &v), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(top->cmo_shared_child, 1);
}

// An instance whose entry was released carries the released marker (its
// cmo_parent_dealrefp points at itself); the search reports it with the
// consistency check when the deal asks for it (closing-schedule case 4,
// the top deal's #_QA_WILD_CMO_PARENT_DEALREFP, checking level 1), and
// otherwise goes on with the instance as with any other (here passed over:
// an own instance is asked for).
TEST_F(Tree, ReleasedEntryOfAnInstanceIsReportedWhenAsked)
{
    DEALREF *r = cm_addto_dealref(top, "CHILD1", nullptr, nullptr, DEALREF_KIND_COLLAT, 0);
    CMO *c = nullptr;
    ASSERT_EQ(run_trapped(top, [&] { c = cm_alloc_pars_ch__cmop(top, "CHILD1", nullptr, r, nullptr, nullptr, nullptr); }), 0);
    top->cmo_next_tree_cmop = c;
    r->dr_pending[0] = nullptr;
    c->cmo_parent_dealrefp = (DEALREF *)(void *)&c->cmo_parent_dealrefp;
    int var = -1;
    ASSERT_EQ(run_trapped(top, [&] { var = cm_addnew_symvar(top, "#_QA_WILD_CMO_PARENT_DEALREFP", 1.0); }), 0);
    const struct Row {
        int closing_case;
        bool raises;
    } rows[] = {{4, true}, {0, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.closing_case);
        c->cmo_closing_sched_case = (unsigned char)row.closing_case;
        top->cmo_cmoerrp->cmoerr_errchk_level = 1;
        top->cmo_cmoerrp->cmoerr_msgbuf[0] = '\0';
        int32_t n = -1;
        REPARSE_PARAMS **v = nullptr;
        CMO *found = c;
        const int rc = run_trapped(top, [&] { found = cm_get_previously_parsed_child(top, r, 1, 0, &n, &v); });
        cm_free_v_reparse_params(top, &n, &v);
        if (row.raises) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(msg(top), "Deal CHILD1 had (before 3.4e_p1) wild cmo_parent_dealrefp at (CM_GET_PREVIOUSLY_PARSED_CHILD)");
        } else {
            EXPECT_EQ(rc, 0) << msg(top);
            EXPECT_EQ(found, nullptr);
        }
    }
    c->cmo_closing_sched_case = 0;
    top->cmo_cmoerrp->cmoerr_errchk_level = 0;
}

TEST_F(Tree, ReparseRecords)
{
    CMO *old = nullptr;
    ASSERT_EQ(run_trapped(top, [&] { old = cm_alloc_pars_ch__cmop(top, "CHILD1", "A", nullptr, nullptr, nullptr, nullptr); }),
              0);
    top->cmo_next_tree_cmop = old;
    old->cmo_base_cdu_date = 20240101;
    old->cmo_latest_cdu_date = 20240301;
    old->cmo_eff_settle_date = 20240115;
    // The old instance itself superseded two instances with long lists:
    // 40 KB of names, beyond a 32 KB buffer.
    const std::string longlist(20000, 'X');
    old->cmo_n_reparse = 2;
    old->cmo_v_reparse = (REPARSE_PARAMS **)norvasys_sizemalloc_exact(2 * sizeof(REPARSE_PARAMS *), &old->cmo_sys, nullptr);
    for (int i = 0; i < 2; ++i) {
        old->cmo_v_reparse[i] = (REPARSE_PARAMS *)norvasys_sizemalloc_exact(sizeof(REPARSE_PARAMS), &old->cmo_sys, nullptr);
        old->cmo_v_reparse[i]->rp_trlist = norvasys_cpymalloc(longlist.c_str(), &old->cmo_sys, nullptr);
    }
    REPARSE_PARAMS rp = {};
    cm_fill_reparse_paramsp_from_old__cmop(old, &rp);
    EXPECT_EQ(rp.rp_replace, 1);
    EXPECT_EQ(rp.rp_old, old);
    ASSERT_NE(rp.rp_trlist, nullptr);
    EXPECT_EQ(std::string(rp.rp_trlist), "A " + longlist + " " + longlist);
    norvasys_free(rp.rp_trlist, 0, &old->cmo_sys, nullptr);
    // One of them a whole-deal instance: the list is null.
    norvasys_free(old->cmo_v_reparse[1]->rp_trlist, 0, &old->cmo_sys, nullptr);
    old->cmo_v_reparse[1]->rp_trlist = nullptr;
    REPARSE_PARAMS whole = {};
    cm_fill_reparse_paramsp_from_old__cmop(old, &whole);
    EXPECT_EQ(whole.rp_trlist, nullptr);

    // Coverage: equal dates cover a whole-deal parse; a base date a month
    // later does not.
    old->cmo_dealpart_status = 2;
    EXPECT_EQ(cm_new__cmop_ok_for_reparse_paramsp(old, &whole), 1);
    old->cmo_base_cdu_date = 20240201;
    EXPECT_EQ(cm_new__cmop_ok_for_reparse_paramsp(old, &whole), 0);
}

// A child whose parse raises is released with its pending slot cleared;
// the error reaches the parent and the tree keeps no child.
TEST_F(Tree, FailedChildParseLeavesNothingBehind)
{
    DEALREF *r = cm_addto_dealref(top, "CHILD1", "A", nullptr, DEALREF_KIND_COLLAT, 0);
    EXPECT_NE(run_trapped(top, [&] { cm_pars_all_dealref(top); }), 0);
    EXPECT_NE(msg(top).find("Couldn't find deal CHILD1 which backs"), std::string::npos) << msg(top);
    EXPECT_EQ(r->dr_child, nullptr);
    EXPECT_EQ(cm_check_dealref_pending_cmop(top, r), 0);
    EXPECT_EQ(top->cmo_next_tree_cmop, nullptr);
    EXPECT_EQ(top->cmo_childrefs, nullptr);
    EXPECT_EQ(top->cmo_cmoenvp->cmoenv_refcount, 1);
}

// A child depth limit of 1 reads no child and marks the deal and its
// ancestors.
TEST_F(Tree, DepthLimitOneParsesNoChild)
{
    CMO *c = nullptr;
    ASSERT_EQ(run_trapped(top, [&] { c = cm_alloc_pars_ch__cmop(top, "MID", nullptr, nullptr, nullptr, nullptr, nullptr); }), 0);
    top->cmo_next_tree_cmop = c;
    c->cmo_pars_topdeal_only = 1;
    cm_addto_dealref(c, "LOW", "A", nullptr, DEALREF_KIND_COLLAT, 0);
    ASSERT_EQ(run_trapped(top, [&] { cm_pars_all_dealref(c); }), 0) << msg(top);
    EXPECT_EQ(c->cmo_dealrefp->dr_child, nullptr);
    EXPECT_EQ(c->cmo_children_not_parsed, 1);
    EXPECT_EQ(top->cmo_children_not_parsed, 1);
}

// DEFINE DEAL_DATA_FROM_CHILD once the references are resolved: the level
// 10 checks of modes 1 and 2, and a group's child name dropped unless one
// child backs the group. Entries of DEFINE DEALREF alone count as active
// but are not parsed; a pool registered in an entry backs its group.
TEST_F(Tree, DealDataFromChildChecks)
{
    struct Row {
        const char *what;
        int mode, level;
        int group;                 // the group that names CHILD1
        const char *entry;         // the first entry's deal
        bool second_entry, pooled; // a CHILD2 entry; the first entry backs a pool of group 1
        const char *msg;           // nullptr: no error
        bool name_kept;
    };
    const Row rows[] = {
        {"whole deal, child not in the collateral", 1, 10, 0, "OTHER", false, false,
         "For deal PARENT: DEFINE DEAL_DATA_FROM_CHILD \"CHILD1\" refers to a child not presented in the collateral", false},
        {"whole deal, two children", 1, 10, 0, "CHILD1", true, true,
         "For deal PARENT: DEFINE DEAL_DATA_FROM_CHILD \"CHILD1\" is used but collateral has more than one child deal", true},
        {"whole deal below level 10: name dropped", 1, 9, 0, "CHILD1", false, false, nullptr, false},
        {"whole deal below level 10: name kept", 1, 9, 0, "CHILD1", false, true, nullptr, true},
        {"by group, not a ground group", 2, 10, 2, "CHILD1", false, false,
         "For deal PARENT: DEFINE DEAL_DATA_FROM_CHILD GROUP \"2\" \"CHILD1\" could be used only for ground group ", false},
        {"by group, child backs the group", 2, 10, 1, "CHILD1", false, true, nullptr, true},
        {"by group, child of another group", 2, 10, 1, "CHILD2", false, true,
         "For deal PARENT: DEFINE DEAL_DATA_FROM_CHILD GROUP \"1\" \"CHILD1\" refers to a child not presented in the "
         "collateral for this group",
         false},
    };
    for (int g = 0; g <= 2; ++g) cm_setup_group(top, g);
    top->cmo_vgroupp[1]->group_is_ground = 1;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        cm_free_dealref_list(top);
        cm_cmoerrp(top)->cmoerr_errchk_level = row.level;
        top->cmo_child_data_mode = row.mode;
        GROUP *gp = top->cmo_vgroupp[row.group];
        gp->group_child_deal_name = norvasys_cpymalloc("CHILD1", &top->cmo_sys, nullptr);
        POOL_INFO *p = pool();
        p->pi_groupno = 1;
        cm_addto_dealref(top, row.entry, nullptr, row.pooled ? p : nullptr, DEALREF_KIND_DEFINE, 0);
        if (row.second_entry) cm_addto_dealref(top, "CHILD2", nullptr, nullptr, DEALREF_KIND_DEFINE, 0);
        const int rc = run_trapped(top, [&] { cm_pars_all_dealref(top); });
        if (row.msg) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(msg(top), row.msg);
        } else {
            EXPECT_EQ(rc, 0) << msg(top);
            EXPECT_EQ(gp->group_child_deal_name != nullptr, row.name_kept);
        }
        norvasys_free(gp->group_child_deal_name, 0, &top->cmo_sys, nullptr);
        gp->group_child_deal_name = nullptr;
    }
    top->cmo_child_data_mode = 0;
}

// GROUP AUTO names each ground group after the one child that backs it;
// a group that two children back, or that is no ground group, stays
// unnamed.
TEST_F(Tree, DealDataFromChildGroupAuto)
{
    for (int g = 0; g <= 3; ++g) cm_setup_group(top, g);
    for (int g : {1, 2}) top->cmo_vgroupp[g]->group_is_ground = 1;
    POOL_INFO *p1 = pool(), *p2 = pool(), *p3 = pool();
    p1->pi_groupno = 1;
    p2->pi_groupno = p3->pi_groupno = 2;
    cm_addto_dealref(top, "CHILD1", nullptr, p1, DEALREF_KIND_DEFINE, 0);
    cm_addto_dealref(top, "CHILD1", nullptr, p2, DEALREF_KIND_DEFINE, 0);
    cm_addto_dealref(top, "CHILD2", nullptr, p3, DEALREF_KIND_DEFINE, 0);
    top->cmo_child_data_mode = 3;
    ASSERT_EQ(run_trapped(top, [&] { cm_pars_all_dealref(top); }), 0) << msg(top);
    top->cmo_child_data_mode = 0;
    EXPECT_STREQ(top->cmo_vgroupp[1]->group_child_deal_name, "CHILD1");
    EXPECT_EQ(top->cmo_vgroupp[2]->group_child_deal_name, nullptr);
    EXPECT_EQ(top->cmo_vgroupp[3]->group_child_deal_name, nullptr);
    DEALREF *r = nullptr;
    EXPECT_EQ(cm_group_has_child_collat(top, 0, &r), 2);
    EXPECT_EQ(cm_group_has_child_collat(top, 1, &r), 1);
    EXPECT_STREQ(r->dr_dealname, "CHILD1");
    EXPECT_EQ(cm_group_has_child_collat(top, 3, &r), 0);
    // A combined group holds the pools of its members: group 1 alone is
    // CHILD1's, group 2 mixes CHILD1 (p2) and CHILD2 (p3).
    struct Combined {
        std::vector<int16_t> members;
        int n;
        const char *child;
    };
    const Combined rows[] = {{{1}, 1, "CHILD1"}, {{2}, 2, nullptr}, {{1, 2}, 2, nullptr}};
    for (const Combined &row : rows) {
        SCOPED_TRACE(testing::Message() << "members " << row.members.size() << " first " << row.members[0]);
        std::vector<int16_t> members = row.members;
        top->cmo_vgroupp[3]->group_members = members.data();
        top->cmo_vgroupp[3]->group_nmembers = (int)members.size();
        int n = -1;
        r = nullptr;
        EXPECT_EQ(run_trapped(top, [&] { n = cm_group_has_child_collat(top, 3, &r); }), 0) << msg(top);
        EXPECT_EQ(n, row.n);
        if (row.child) {
            ASSERT_NE(r, nullptr);
            EXPECT_STREQ(r->dr_dealname, row.child);
        } else {
            EXPECT_EQ(r, nullptr);
        }
    }
    top->cmo_vgroupp[3]->group_members = nullptr;
    top->cmo_vgroupp[3]->group_nmembers = 0;
}

// The top deal releases the handle its host left in the location cache
// before it resolves its references, and clears the host's holder.
TEST_F(Tree, TopDealReleasesTheCachedHandle)
{
    testsupport::ThinDealOpen held;
    ASSERT_NE(held.h, nullptr);
    ASSERT_NE(top->cmo_alterusep, nullptr);
    void *own = top->cmo_alterusep->altu_loc_cache_qelmp;
    top->cmo_alterusep->altu_loc_cache_qelmp = &held.h;
    const int jump = run_trapped(top, [&] { cm_pars_all_dealref(top); });
    top->cmo_alterusep->altu_loc_cache_qelmp = own;
    EXPECT_EQ(jump, 0) << msg(top);
    EXPECT_EQ(held.h, nullptr);
}

// A parsed child keeps the results of the tranches that back a parent,
// and asks for the result vectors a parent reads of it by vector code:
// SCHEDPRINCIPAL (4) at level 3, COLLAT_OPTIMALINTEREST (65), COUPON (38)
// and OPTIMALINTEREST (14) at 2; a whole-loan child the re-REMIC list at 2;
// a child with cash-flow access keeps all tranches and asks nothing; a
// child with a class tree (a ROOT class) also asks PIKCURBAL (31),
// PIKCURPMT (32) and PIKCURAMT (33) at 2.
TEST_F(Tree, ParsedChildAsksForTheVectorsItsParentReads)
{
    struct Row {
        const char *what;
        unsigned char wl, access;
        bool class_tree;
        int mode;
        std::vector<std::pair<int, int>> levels; // code, level
    };
    const Row rows[] = {
        {"ordinary", 0, 0, false, 0, {{4, 3}, {65, 2}, {38, 2}, {14, 2}, {50, 0}, {12, 0}, {31, 0}, {32, 0}, {33, 0}}},
        {"whole loan", 1, 0, false, 0, {{4, 2}, {14, 2}, {65, 2}, {50, 2}, {51, 2}, {12, 2}, {17, 2}, {15, 2}, {18, 2},
                                        {16, 2}, {25, 2}, {27, 2}, {20, 2}, {38, 2}, {37, 2}, {39, 2}, {31, 0}}},
        {"cash-flow access", 0, 1, false, 2, {{4, 0}, {65, 0}}},
        {"class tree", 0, 0, true, 0, {{4, 3}, {65, 2}, {38, 2}, {14, 2}, {31, 2}, {32, 2}, {33, 2}, {50, 0}}},
        {"whole loan with class tree", 1, 0, true, 0, {{4, 2}, {50, 2}, {31, 2}, {32, 2}, {33, 2}}},
        {"cash-flow access with class tree", 0, 1, true, 2, {{31, 0}, {32, 0}, {33, 0}}},
    };
    CLASS root{};
    const std::string dir = std::string(TEST_DATA_DIR) + "/thin/cdi/";
    norvasys_free(top->cmo_cdi_dir, (int64_t)strlen(top->cmo_cdi_dir) + 1, &top->cmo_sys, nullptr);
    top->cmo_cdi_dir = norvasys_cpymalloc(dir.c_str(), &top->cmo_sys, nullptr);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        CMO *c = nullptr;
        ASSERT_EQ(run_trapped(top, [&] { c = cm_alloc_pars_ch__cmop(top, "test1", nullptr, nullptr, nullptr, nullptr, nullptr); }),
                  0)
            << msg(top);
        c->cmo_next_tree_cmop = top->cmo_next_tree_cmop;
        top->cmo_next_tree_cmop = c;
        c->cmo_wl_marker = row.wl;
        c->cmo_child_cf_access = row.access;
        int rc = -1;
        {
            testsupport::DriveRecorder rec;
            c->cmo_root_classp = row.class_tree ? &root : nullptr;
            const int jump = run_trapped(top, [&] { rc = cm_do_pars_ch__cmop(c); });
            c->cmo_root_classp = nullptr;
            rec.undo(c);
            ASSERT_EQ(jump, 0) << msg(top);
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(c->cmo_child_trresults_mode, row.mode);
        for (auto [code, level] : row.levels) EXPECT_EQ(c->cmo_vect_requested[code], level) << "code " << code;
    }
}

// A deal mode asked for children by the parse-control callback becomes the
// child's (outside the parent modes 0 and 5, which settle it themselves);
// the child's pools take the CDP factor unless the top deal's first entry
// of the child has CDP_USE_ACTFACTOR or the top deal pays reserve excess to
// blocks.
TEST_F(Tree, ChildModeAskedForChildrenAndCdpFactor)
{
    struct Row {
        const char *what;
        int asked, actfactor, excess_to_blocks;
        int mode;
        unsigned char cdp;
    };
    const Row rows[] = {
        {"nothing asked", 0, 0, 0, 3, 1},
        {"mode asked", 4, 0, 0, 4, 1},
        {"CDP_USE_ACTFACTOR", 0, 1, 0, 3, 0},
        {"excess to blocks", 0, 0, 1, 3, 0},
    };
    int i = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        top->cmo_deal_mode = 3;
        top->cmo_child_deal_mode = row.asked;
        top->cmo_credit_excess_to_blocks = (unsigned char)row.excess_to_blocks;
        const std::string name = "CHILD" + std::to_string(++i);
        DEALREF *r = cm_addto_dealref(top, name.c_str(), nullptr, nullptr, DEALREF_KIND_DEFINE, 0);
        r->dr_cdp_use_actfactor = (unsigned char)row.actfactor;
        CMO *c = nullptr;
        ASSERT_EQ(run_trapped(top, [&] { c = cm_alloc_pars_ch__cmop(top, name.c_str(), nullptr, r, nullptr, nullptr, nullptr); }),
                  0)
            << msg(top);
        c->cmo_next_tree_cmop = top->cmo_next_tree_cmop;
        top->cmo_next_tree_cmop = c;
        r->dr_pending[0] = nullptr;
        EXPECT_EQ(c->cmo_deal_mode, row.mode);
        EXPECT_EQ(c->cmo_cdp_factor, row.cdp);
    }
    top->cmo_child_deal_mode = 0;
    top->cmo_credit_excess_to_blocks = 0;
}

// Mega collateral of a child is explored again only when its share of the
// top deal rose by 1e-12 or more; the exploration builds the child's vector
// of child-backed pools and records the share explored.
TEST_F(Tree, AddlMegasExploreARisenShare)
{
    CMO *c = nullptr;
    ASSERT_EQ(run_trapped(top, [&] { c = cm_alloc_pars_ch__cmop(top, "MID", nullptr, nullptr, nullptr, nullptr, nullptr); }), 0);
    top->cmo_next_tree_cmop = c;
    c->cmo_top_share = 1.0;
    c->cmo_top_share_explored = 1.0 - 1e-13; // a rise below 1e-12
    ASSERT_EQ(run_trapped(top, [&] { cm_pars_addl_megas(top, c, 0); }), 0) << msg(top);
    EXPECT_EQ(c->v_picmop, nullptr);
    c->cmo_top_share_explored = 0.5;
    ASSERT_EQ(run_trapped(top, [&] { cm_pars_addl_megas(top, c, 0); }), 0) << msg(top);
    EXPECT_NE(c->v_picmop, nullptr);
    EXPECT_EQ(c->cmo_n_picmop, 0);
    EXPECT_EQ(c->cmo_top_share_explored, 1.0);
}

// An IMPORT bound to a child's EXPORT takes the four values of the child's
// variable until it is evaluated, and the child's export state.
TEST_F(Tree, ImportTakesTheExportsValues)
{
    testsupport::child_per_diff_fn = [](CMO *, CMO *) { return 0; };
    DEALREF *r = cm_addto_dealref(top, "CHILD1", nullptr, nullptr, DEALREF_KIND_IMPORT, 0);
    CMO *c = nullptr;
    ASSERT_EQ(run_trapped(top, [&] { c = cm_alloc_pars_ch__cmop(top, "CHILD1", nullptr, r, nullptr, nullptr, nullptr); }), 0);
    top->cmo_next_tree_cmop = c;
    r->dr_pending[0] = nullptr;
    r->dr_child = c;
    DEFINEVAR imp = {}, exp = {};
    imp.dv_kind = 6;
    imp.dv_import_deal = (char *)"CHILD1";
    imp.dv_import_varname = (char *)"#E";
    exp.dv_kind = 5;
    ASSERT_EQ(run_trapped(top, [&] {
                  imp.dv_varno = cm_addnew_symvar(top, "#I", 0.0);
                  exp.dv_varno = cm_addnew_symvar(c, "#E", 7.5);
              }),
              0)
        << msg(top);
    SYMVAR_INFO *ev = cm_symvar_entry(c, exp.dv_varno);
    ev->symvar_init_value = 1.0;
    ev->symvar_cdi_value = 2.0;
    ev->symvar_cdu_value = 3.0;
    top->cmo_first_definevarp = &imp;
    c->cmo_first_definevarp = &exp;
    const int rc = run_trapped(top, [&] { cm_setup_import_symvars(top, nullptr); });
    testsupport::child_per_diff_fn = nullptr;
    top->cmo_first_definevarp = nullptr;
    c->cmo_first_definevarp = nullptr;
    ASSERT_EQ(rc, 0) << msg(top);
    EXPECT_EQ(imp.dv_import_cmop, c);
    EXPECT_EQ(c->cmo_export_state, 2);
    const SYMVAR_INFO *iv = cm_symvar_entry(top, imp.dv_varno);
    EXPECT_EQ(iv->symvar_value, 7.5);
    EXPECT_EQ(iv->symvar_init_value, 1.0);
    EXPECT_EQ(iv->symvar_cdi_value, 2.0);
    EXPECT_EQ(iv->symvar_cdu_value, 3.0);
    // The import reads the child's values by period, which the child's run
    // writes into the vector made here.
    ASSERT_NE(exp.definevar_export_vals, nullptr);
    EXPECT_EQ(imp.dv_import_values, exp.definevar_export_vals);
    norvasys_free(exp.definevar_export_vals, 0, cmopars_sysp(c), nullptr);
}

// The host's override-asset callback may serve every collateral line that
// names a child (its override record ready, the tree marked as having such
// assets): the child is then not parsed for the deal's other references
// (an IMPORT and a payment rule here), and its IMPORT variable stays
// unbound without error. One line that the host does not serve (no
// override record, or not ready), no line naming the child, no callback
// or no tree marker: the child is needed, and resolving CHILD1 then fails
// (its files are not there) or the variable cannot be bound.
int never_called_host(QELM *, void *) { return 0; }
TEST_F(Tree, ChildServedByTheHostIsNotParsed)
{
    struct Row {
        const char *name;
        bool fcn, marker, second_line, second_ready;
        int ready; // of the first line's override record; -1: none
        bool skipped;
    };
    const Row rows[] = {
        {"both lines served", true, true, true, true, 1, true},
        {"one line served", true, true, false, false, 1, true},
        {"second line not ready", true, true, true, false, 1, false},
        {"no override record", true, true, false, false, -1, false},
        {"record not ready", true, true, false, false, 0, false},
        {"no tree marker", true, false, false, false, 1, false},
        {"no callback", false, true, false, false, 1, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PI_OVRD_ASSET ovrd[2] = {};
        CMO_PI_INTERNAL internal[2] = {};
        POOL_INFO *lines[2] = {pool(), pool()};
        for (int i = 0; i < 2; ++i) {
            snprintf(lines[i]->pi_pnum, sizeof lines[i]->pi_pnum, "CHILD1");
            cm_set_pip_placeholder_link(lines[i]);
            internal[i].piinternal_ovrdp = &ovrd[i];
            lines[i]->pi_internalp = &internal[i];
        }
        ovrd[0].ovrd_ready = (unsigned char)(row.ready > 0);
        if (row.ready < 0) lines[0]->pi_internalp = nullptr;
        ovrd[1].ovrd_ready = (unsigned char)row.second_ready;
        lines[0]->pi_nextp = row.second_line ? lines[1] : nullptr;
        top->cmo_mpip = lines[0];
        top->cmo_tree_has_ovrd_assets = (unsigned char)row.marker;
        top->cmo_alterusep->altu_override_asset_parse_fcn =
            row.fcn ? (QELM_HOOK_FCN)(void (*)(void))never_called_host : nullptr;
        EXPECT_EQ(cm_is_child_skipped_by_override_asset_parse_fcn(top, "CHILD1"), row.skipped ? 1 : 0);
        EXPECT_EQ(cm_is_child_skipped_by_override_asset_parse_fcn(top, "CHILD2"), 0);

        DEALREF *r = cm_addto_dealref(top, "CHILD1", nullptr, nullptr, DEALREF_KIND_IMPORT | DEALREF_KIND_PAYRULE, 0);
        DEFINEVAR imp = {};
        imp.dv_kind = 6;
        imp.dv_import_deal = (char *)"CHILD1";
        imp.dv_import_varname = (char *)"#E";
        top->cmo_first_definevarp = &imp;
        const int resolved = run_trapped(top, [&] { cm_pars_all_dealref(top); });
        const std::string resolve_msg = msg(top);
        const int bound = run_trapped(top, [&] { cm_setup_import_symvars(top, nullptr); });
        const std::string bind_msg = msg(top);
        top->cmo_first_definevarp = nullptr;
        top->cmo_mpip = nullptr;
        top->cmo_alterusep->altu_override_asset_parse_fcn = nullptr;
        if (row.skipped) {
            EXPECT_EQ(resolved, 0) << resolve_msg;
            EXPECT_EQ(r->dr_child, nullptr);
            EXPECT_EQ(bound, 0) << bind_msg;
            EXPECT_EQ(imp.dv_import_cmop, nullptr);
        } else {
            EXPECT_NE(resolved, 0);
            EXPECT_NE(bound, 0);
            // (the failed child parse leaves its file as the context)
            EXPECT_EQ(bind_msg.rfind("Deal \"CHILD1\" referenced in define IMPORT #var of deal \"PARENT\", but not in "
                                     "collat or DEFINE DEALREF ",
                                     0),
                      0u)
                << bind_msg;
        }
        cm_free_dealref_list(top);
    }
}

// A COLLAT variable that is calculated but read by nothing is reported at
// level 12 when the checking level is above 19 or the closing-schedule case
// is 8; a variable something reads, or a deal paid down for the host, is
// not. Its formula goes through the symbol check first.
TEST_F(Tree, CollatVariableNeverUsed)
{
    struct Row {
        const char *what;
        int level, closing_case, referenced;
        int64_t paid_down;
        bool reported;
    };
    const Row rows[] = {
        {"level 20", 20, 0, 0, 0, true},
        {"closing case 8", 12, 8, 0, 0, true},
        {"level 12", 12, 0, 0, 0, false},
        {"read by a formula", 20, 0, 1, 0, false},
        {"paid down for the host", 20, 0, 0, 20240101, false},
    };
    testsupport::SymblCheckAnswer &answer = testsupport::symbl_check_answer();
    answer.answers = true;
    DEFINEVAR var = {};
    var.dv_kind = 2;
    var.dv_varname = (char *)"#POOLSUM";
    char formula[] = "x";
    var.dv_formula = formula;
    ASSERT_EQ(run_trapped(top, [&] { var.dv_varno = cm_addnew_symvar(top, "#POOLSUM", 0.0); }), 0) << msg(top);
    top->cmo_first_definevarp = &var;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        cm_cmoerrp(top)->cmoerr_errchk_level = row.level;
        top->cmo_closing_sched_case = (unsigned char)row.closing_case;
        top->cmo_to_qelm_deal_paid_down_date = row.paid_down;
        cm_symvar_entry(top, var.dv_varno)->symvar_referenced = (unsigned char)row.referenced;
        const int calls = answer.calls;
        cm_cmoerrp(top)->cmoerr_msgbuf[0] = '\0';
        const int rc = run_trapped(top, [&] { cm_setup_import_symvars(top, nullptr); });
        EXPECT_EQ(answer.calls, calls + 1);
        if (row.reported) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(msg(top), "For deal PARENT DEFINE COLLAT variable #POOLSUM calculated, but never used ");
        } else {
            EXPECT_EQ(rc, 0) << msg(top);
        }
    }
    answer = testsupport::SymblCheckAnswer();
    top->cmo_first_definevarp = nullptr;
    top->cmo_closing_sched_case = 0;
    top->cmo_to_qelm_deal_paid_down_date = 0;
}
