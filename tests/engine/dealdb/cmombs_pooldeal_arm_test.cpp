// ARM terms of an agency pool: stages from age 0 split the pool into
// sub-pools by their fractions (each taking its stage's net rate and
// servicing spread where given); a pool whose first stage starts later
// keeps that stage only; agency index numbers 26 and up read as index 22,
// registered under the stage's lookback; an extended index the loan data
// name (INDEXES.IDL of tests/data/index) is the stages' index once the
// environment has extended indexes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/dealdb/cmombs_pooldeal.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"

namespace {

using testsupport::FixtureDeal;

struct Stage {
    int start, index, lookback;
    double frac, net, serv, margin;
};

bool has_subname(CMO *c, int indexno, const char *name)
{
    const INDEX_INFO *infop = cm_deal_index_info(c, indexno);
    for (const INDEX_HIST *h = infop ? infop->cmi_subnamep : nullptr; h; h = h->cmih_next)
        if (strcmp(h->cmih_subname, name) == 0) return true;
    return false;
}

TEST(PoolDealArm, StagesSplitIntoSubPools)
{
    struct Case {
        const char *what;
        std::vector<Stage> stages;
        // per resulting pool: original balance, net rate, servicing spread, index
        std::vector<std::vector<double>> pools;
    };
    const Case cases[] = {
        {"three stages from age 0",
         {{0, 30, 45, 0.5, 4.0, 0.25, 2.0}, {0, 1, 45, 0.3, 0.0, 0.0, 2.5}, {0, 5, 45, 0.2, 5.5, 0.375, 1.5}},
         {{500000.0, 4.0, 0.25, 22}, {300000.0, 6.0, 0.5, 1}, {200000.0, 5.5, 0.375, 5}}},
        {"a first stage after age 0 keeps only itself",
         {{12, 27, 0, 0.6, 4.5, 0.0, 2.0}, {24, 3, 0, 0.4, 5.0, 0.5, 2.0}},
         {{1000000.0, 4.5, 0.5, 22}}},
        {"a single stage at age 0",
         {{0, 3, 0, 1.0, 0.0, 0.0, 2.0}},
         {{1000000.0, 6.0, 0.5, 3}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        FixtureDeal d("mbspool", "FNM#123456", 1, 19940715);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        CMO *c = d.c;
        MPL *m = pool_init_conn(nullptr);
        ASSERT_NE(m, nullptr);
        m->mpl_origbal = 1000000.0;
        m->mpl_netrate = 6.0;
        m->mpl_servspread = 0.5;
        m->mpl_origterm = 360;
        m->mpl_wam = 350;
        m->mpl_wala = 10;
        m->mpl_agency = 1;

        POOL_INFO *pip = cm_alloc_pip(c);
        cm_mpl_to_pip(c, m, pip);
        for (const Stage &s : k.stages) {
            PI_ARM *a = cm_malloc_pi_armp(c, pip, 1, pip->pi_armp ? ARM_MODE_NEXTARM : ARM_MODE_ARM);
            a->arm_start_month = s.start;
            a->arm_indexno = s.index;
            a->arm_lookback = s.lookback;
            a->arm_resetper = 12;
            a->arm_nmos_till_reset = 5;
            a->arm_margin = s.margin;
            a->arm_subpool[0] = s.frac;
            a->arm_subpool[1] = s.net;
            a->arm_subpool[2] = s.serv;
        }
        cm_mbspool_arm_subpools(c, m, pip);

        size_t n = 0;
        for (POOL_INFO *p = pip; p; p = p->pi_nextp, n++) {
            ASSERT_LT(n, k.pools.size());
            const std::vector<double> &want = k.pools[n];
            EXPECT_NEAR(p->pi_origbal, want[0], 1e-6) << "pool " << n;
            EXPECT_NEAR(p->pi_curbal, want[0], 1e-6) << "pool " << n;
            EXPECT_DOUBLE_EQ(p->pi_coupon, want[1]) << "pool " << n;
            EXPECT_DOUBLE_EQ(p->pi_servfee, want[2]) << "pool " << n;
            ASSERT_NE(p->pi_armp, nullptr);
            EXPECT_EQ(p->pi_armp->arm_next, nullptr) << "pool " << n;
            EXPECT_EQ(p->pi_armp->arm_indexno, (int)want[3]) << "pool " << n;
        }
        EXPECT_EQ(n, k.pools.size());
        // The first stage's index is registered under its lookback.
        char sub[16];
        snprintf(sub, sizeof sub, "LOOKBK%02d", k.stages[0].lookback);
        EXPECT_TRUE(has_subname(c, (int)k.pools[0][3], sub));
        const INDEX_INFO *infop = cm_deal_index_info(c, (int)k.pools[0][3]);
        ASSERT_NE(infop, nullptr);
        EXPECT_DOUBLE_EQ(infop->cmi_init_value, 6.0 - k.stages[0].margin);

        POOL_INFO *p = pip;
        while (p) {
            POOL_INFO *next = p->pi_nextp;
            p->pi_nextp = nullptr;
            cm_free_pip(c, &p);
            p = next;
        }
        pool_fini_conn(&m);
    }
}

TEST(PoolDealArm, DefaultStageRegistersNoIndex)
{
    FixtureDeal d("mbspool", "FNM#123456", 1, 19940715);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    MPL *m = pool_init_conn(nullptr);
    m->mpl_origbal = 1000.0;
    m->mpl_netrate = 6.0;
    POOL_INFO *pip = cm_alloc_pip(c);
    cm_mpl_to_pip(c, m, pip);
    cm_malloc_pi_armp(c, pip, 1, ARM_MODE_ARM)->arm_indexno = -1;
    cm_mbspool_arm_subpools(c, m, pip);
    ASSERT_NE(pip->pi_armp, nullptr);
    EXPECT_EQ(pip->pi_armp->arm_indexno, -1);
    EXPECT_EQ(pip->pi_nextp, nullptr);
    EXPECT_FALSE(has_subname(c, 22, "LOOKBK00"));
    cm_free_pip(c, &pip);
    pool_fini_conn(&m);
}

TEST(PoolDealArm, ExtendedIndexOfTheLoanData)
{
    FixtureDeal d("mbspool", "FNM#123456", 1, 19940715);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    // The index table of the index tests stands in for the deal's.
    char *saved_dir = c->cmo_cdi_dir;
    c->cmo_cdi_dir = norvasys_cpymalloc(TEST_DATA_DIR "/index/", &c->cmo_sys, nullptr);
    auto stages_after = [&](const char *ext_name) {
        MPL *m = pool_init_conn(nullptr);
        m->mpl_origbal = 1000.0;
        m->mpl_netrate = 6.0;
        if (ext_name) m->mpl_ext_index_name = norvasys_cpymalloc(ext_name, nullptr, nullptr);
        POOL_INFO *pip = cm_alloc_pip(c);
        cm_mpl_to_pip(c, m, pip);
        PI_ARM *a = cm_malloc_pi_armp(c, pip, 1, ARM_MODE_ARM);
        a->arm_indexno = 30;
        a->arm_resetper = 12;
        a->arm_margin = 2.0;
        cm_mbspool_arm_subpools(c, m, pip);
        const int index = pip->pi_armp ? pip->pi_armp->arm_indexno : -99;
        cm_free_pip(c, &pip);
        pool_fini_conn(&m);
        return index;
    };
    // Built-in indexes only: the agency number reads as index 22.
    ASSERT_EQ(cm_cmoenvp(c)->cmoenv_last_indexno, 25);
    EXPECT_EQ(stages_after("EURIBOR_3MO"), 22);

    // With the table's indexes in the catalogue, the named one is the
    // stages' index; a name the table lacks falls back on index 22.
    cm_pars_indexes_idl_file_TS(cm_cmoenvp(c), c);
    cm_add_indexes_idl_to_index_name_list(c, 1);
    ASSERT_GT(cm_cmoenvp(c)->cmoenv_last_indexno, 25);
    const int euribor = cm_index_name_to_no(c, "EURIBOR_3MO", 11);
    ASSERT_GT(euribor, 25);
    EXPECT_EQ(stages_after("EURIBOR_3MO"), euribor);
    EXPECT_TRUE(has_subname(c, euribor, "LOOKBK00"));
    EXPECT_EQ(stages_after("NO_SUCH_INDEX"), 22);
    EXPECT_EQ(stages_after(nullptr), 22);

    norvasys_free(c->cmo_cdi_dir, 0, &c->cmo_sys, nullptr);
    c->cmo_cdi_dir = saved_dir;
}

} // namespace
