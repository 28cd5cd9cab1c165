// Clustering and declustering on the host's request, on the clustering
// fixture deal (tests/data/cluster: POOL1 to POOL3 of one agency, rate and
// term, POOL4 of another): cluster mode 3 makes one cluster pool per
// agency, WA000001 (POOL1, POOL2, POOL3) and WA000002 (POOL4). Declustering
// walks the clustered list building the new one from the front, so it
// gives POOL4 and then WA000001's members in the order the cluster keeps
// them. After declustering the deal runs again
// with the figures of the independent script tests/data/cluster/expected.py
// (which hold for the deal clustered or not), so nothing of the run may
// still use a freed cluster pool (the sanitizer build checks the reads).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/cmoi_colledit.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "support/edit_deal.h"
#include "support/thin_figures.h"

namespace {

using testsupport::EditDeal;
using V = std::vector<std::string>;

struct Member {
    std::string id;
    double origbal, factor;
};

std::vector<Member> members(const EditDeal &d)
{
    std::vector<Member> v;
    for (POOL_INFO *p = d.c()->cmo_mpip; p; p = p->pi_nextp) v.push_back({p->pi_pnum, p->pi_origbal, p->pi_factors[0]});
    return v;
}

// Tranche A's and B's flows of the run against the script's, to the cent.
void expect_script_flows(EditDeal &d)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "cluster");
    CMO *c = d.c();
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        for (size_t k = 0; k < e.interest.size(); k++) {
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            ASSERT_NEAR(c->cmo_dskiot[1], e.interest[k], 0.01) << "period " << k + 1;
            ASSERT_NEAR(c->cmo_dskiot[0], e.principal[k], 0.01) << "period " << k + 1;
        }
    }
}

TEST(ClusterEdit, ClusterThenDeclusterRestoresPoolsAndRunsAgain)
{
    EditDeal d("cluster", "TEST1", 1, 20200630, true);
    ASSERT_NE(d.h, nullptr) << d.msg();
    const std::vector<Member> before = members(d);
    ASSERT_EQ(d.pools(), (V{"POOL1", "POOL2", "POOL3", "POOL4"}));

    POOL_INFO **headp = qelm_cluster_pools(d.h, 3);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    ASSERT_EQ(headp, &d.c()->cmo_mpip);
    EXPECT_EQ(d.pools(), (V{"WA000001", "WA000002"}));
    EXPECT_EQ(d.c()->cmo_collat_cluster_state, 3);
    ASSERT_EQ(d.run(6.0), 0) << d.msg();

    // The members as the clusters keep them: declustering puts each
    // cluster's block before the list built so far.
    std::vector<std::vector<std::string>> blocks;
    for (POOL_INFO *p = d.c()->cmo_mpip; p; p = p->pi_nextp) {
        ASSERT_NE(p->pi_clusterp, nullptr);
        blocks.emplace_back();
        for (POOL_INFO *m = p->pi_clusterp->picl_mpip; m; m = m->pi_nextp) blocks.back().emplace_back(m->pi_pnum);
    }
    ASSERT_EQ(blocks.size(), 2u);
    V expected = blocks[1];
    expected.insert(expected.end(), blocks[0].begin(), blocks[0].end());
    std::vector<std::string> sorted0 = blocks[0];
    std::sort(sorted0.begin(), sorted0.end());
    EXPECT_EQ(sorted0, (V{"POOL1", "POOL2", "POOL3"}));
    EXPECT_EQ(blocks[1], (V{"POOL4"}));

    POOL_INFO *head = qelm_decluster_pools(d.h);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    EXPECT_EQ(head, d.c()->cmo_mpip);
    EXPECT_EQ(d.pools(), expected);
    EXPECT_EQ(d.c()->cmo_npools, 4);
    EXPECT_EQ(d.c()->cmo_collat_cluster_state, 0);
    for (const Member &m : before) {
        SCOPED_TRACE(m.id);
        POOL_INFO *p = d.pool(m.id.c_str());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->pi_origbal, m.origbal);
        EXPECT_EQ(p->pi_factors[0], m.factor);
        EXPECT_EQ(p->pi_clusterp == nullptr || p->pi_clusterp->picl_mpip == nullptr, true);
    }
    // The second run takes the member pools.
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    expect_script_flows(d);
}

TEST(ClusterEdit, DeclusterOfAnUnclusteredDealKeepsListAndCount)
{
    EditDeal d("cluster", "TEST1", 1, 20200630, true);
    ASSERT_NE(d.h, nullptr) << d.msg();
    POOL_INFO *old = d.c()->cmo_mpip;
    const int n = d.c()->cmo_npools;
    EXPECT_EQ(qelm_decluster_pools(d.h), old);
    EXPECT_EQ(d.c()->cmo_mpip, old);
    EXPECT_EQ(d.c()->cmo_npools, n);
    EXPECT_EQ(d.pools(), (V{"POOL1", "POOL2", "POOL3", "POOL4"}));
}

TEST(ClusterEdit, DeclusterNeedsClusterDetails)
{
    EditDeal d("cluster", "TEST1", 3, 20200630, false);
    ASSERT_NE(d.h, nullptr) << d.msg();
    EXPECT_EQ(qelm_decluster_pools(d.h), nullptr);
    EXPECT_EQ(d.text(), "QELM_DECLUSTER_POOLS only works with qelmmisc_clusters_with_details set");
    EXPECT_EQ(d.pools(), (V{"WA000001", "WA000002"}));
    // The worker's own check, for a deal its caller did not check; the
    // entry's error is cleared first, as the next entry would clear it.
    cm_cmoerrp(d.c())->cmoerr_errflag = 0;
    CmoTrap trap(d.c());
    std::string m;
    try {
        cmoi_decluster_pools(d.c());
        trap.end();
    } catch (const norva::CmoJump &) {
        trap.restore();
        m = d.text();
    }
    EXPECT_EQ(m, "CMO_DECLUSTER_POOLS only works with qelmmisc_clusters_with_details set");
    EXPECT_EQ(d.pools(), (V{"WA000001", "WA000002"}));
}

// The tranche check of a partly read deal: the thin deal's tranche A is
// (number 1) made to look unread by a partial group list that names no
// group of it.
TEST(SingleTrancheCheck, MessagesAndPasses)
{
    EditDeal d("thin", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.c();
    char *saved_opt = c->cmo_single_tranche_only;
    const unsigned char saved_status = c->cmo_dealpart_status;
    int16_t groups[1] = {99};
    int16_t *saved_groups = c->cmo_dealpart_vgroupnos;
    const int16_t saved_n = c->cmo_n_dealpart_groups;
    auto check = [&](const char *opt, unsigned char status) -> std::string {
        char buf[64] = "";
        if (opt) snprintf(buf, sizeof buf, "%s", opt);
        c->cmo_single_tranche_only = opt ? buf : nullptr;
        c->cmo_dealpart_status = status;
        c->cmo_dealpart_vgroupnos = groups;
        c->cmo_n_dealpart_groups = 1;
        std::string m;
        CmoTrap trap(c);
        try {
            cmoi_validate_for_single_tranche_only_group(c, 1, "QELM_STATS:");
            trap.end();
        } catch (const norva::CmoJump &) {
            trap.restore();
            m = d.text();
        }
        c->cmo_single_tranche_only = saved_opt;
        c->cmo_dealpart_status = saved_status;
        c->cmo_dealpart_vgroupnos = saved_groups;
        c->cmo_n_dealpart_groups = saved_n;
        return m;
    };
    const std::string deal = c->cmo_dealname;
    struct Row {
        const char *opt;
        unsigned char status;
        std::string msg;
    } rows[] = {
        {"*", 1,
         "QELM_STATS: For deal " + deal +
             ", tranche# 1 (tranche \"A\") is supported by groups unavailable in partial CDU for "
             "qelmmiscp->qelmmisc_alteruse.altu_single_tranche_only = USE_ALL_PARTCDU_TRANCHES"},
        {"B", 1,
         "QELM_STATS: For deal " + deal +
             ", tranche# 1 (tranche \"A\") is supported by groups not fully parsed when "
             "qelmmiscp->qelmmisc_alteruse.altu_single_tranche_only = \"B\""},
        {nullptr, 1,
         "QELM_STATS: For deal " + deal +
             ", tranche# 1 (tranche \"A\") is supported by groups not fully parsed when "
             "qelmmiscp->qelmmisc_alteruse.altu_single_tranche_only = \"NULL\""},
        // A whole update file read: passes without looking at the tranche.
        {"B", 2, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.opt ? r.opt : "(none)");
        EXPECT_EQ(check(r.opt, r.status), r.msg);
    }
}

// A deal that read update files partly (partial-update mark 2) asks the
// tranche's parse level (request 30) before passing it. A deal without a
// handle block asks through a block of its own and reaches the same
// verdict as through the handle's.
TEST(SingleTrancheCheck, PartialUpdateAskedWithAndWithoutAHandleBlock)
{
    EditDeal d("thin", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.c();
    const int16_t saved_read = c->cmo_n_partial_cdu_read;
    const unsigned char saved_state = c->cmo_partial_update_state;
    char opt[] = "A";
    char *saved_opt = c->cmo_single_tranche_only;
    c->cmo_single_tranche_only = opt;
    c->cmo_n_partial_cdu_read = 1;
    c->cmo_partial_update_state = 2;
    auto check = [&]() -> std::string {
        std::string m;
        CmoTrap trap(c);
        try {
            cmoi_validate_for_single_tranche_only_group(c, 1, "QELM_STATS:");
            trap.end();
        } catch (const norva::CmoJump &) {
            trap.restore();
            m = d.text();
        }
        return m;
    };
    const std::string with_block = check();
    QELM_ADDL_INFO *const block = d.h->qelm_addl_infop;
    d.h->qelm_addl_infop = nullptr;
    const std::string without_block = check();
    d.h->qelm_addl_infop = block;
    c->cmo_single_tranche_only = saved_opt;
    c->cmo_n_partial_cdu_read = saved_read;
    c->cmo_partial_update_state = saved_state;
    EXPECT_EQ(without_block.find("not yet supported"), std::string::npos) << without_block;
    EXPECT_EQ(without_block, with_block);
}

} // namespace
