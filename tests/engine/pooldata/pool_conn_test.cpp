// The pool-data connection: creation, the resets, the message rule and
// the release.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_ldp.h"
#include "engine/runtime/cmo.h"
#include "support/countdown_alloc.h"
#include "sys/commutil_mem.h"

namespace {

TEST(PoolConn, CreatedResetAndReleased)
{
    testsupport::CountdownAlloc alloc;
    MPL *m = pool_init_conn(nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->mpl_n_factors, 60);
    EXPECT_EQ(m->mpl_actfactor, 8888888.0);
    pool_clean_mpl_all(m);
    EXPECT_EQ(m->mpl_wala, 999);
    EXPECT_EQ(m->mpl_wala_fix, 999);
    EXPECT_EQ(m->mpl_force_index, -1);
    EXPECT_EQ(m->mpl_intpmt, -1e29);
    EXPECT_EQ(m->mpl_servfee_amt, -999.0);
    EXPECT_EQ(m->mpl_curwala, 999);
    EXPECT_EQ(m->mpl_nmon2nextpay, -999);
    EXPECT_EQ(m->mpl_ovr_fileno, -1);
    pool_mpl_set_datadir(m, std::string(1024, 'd').c_str());
    EXPECT_EQ(m->mpl_datadir_owned, 1);
    pool_mpl_set_datadir(m, "/data");
    EXPECT_STREQ(m->mpl_datadir, "/data");
    EXPECT_EQ(m->mpl_datadir_owned, 0);
    pool_fini_conn(&m);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(PoolConn, SuppliedRecordKeepsItsFields)
{
    MPL rec{};
    rec.mpl_source = 31;
    rec.mpl_agency = 7;
    MPL *m = pool_init_conn(&rec);
    ASSERT_EQ(m, &rec);
    EXPECT_EQ(m->mpl_source, 31);
    EXPECT_EQ(m->mpl_agency, 7);
    EXPECT_NE(m->mpl_msg, nullptr);
    MPL *none = nullptr;
    pool_fini_conn(&none); // a cleared reference is no error
    // The release frees the record too: hand it a heap copy of the caller's.
    auto *heap = (MPL *)norvasys_sizemalloc_exact(sizeof(MPL), nullptr, nullptr);
    *heap = rec;
    pool_fini_conn(&heap);
}

TEST(PoolConn, MessagesNeverOverflowAndErrorsReplaceAFullBuffer)
{
    MPL *m = pool_init_conn(nullptr);
    const std::string chunk(999, 'x');
    for (int i = 0; i < 5; i++) pool_mpl_msg(m, chunk.c_str()); // 4,995 characters
    EXPECT_EQ(std::string(m->mpl_msg).size(), 4995u);
    pool_mpl_msg(m, "more text");
    EXPECT_EQ(std::string(m->mpl_msg).size(), 4995u);
    pool_mpl_msg(m, "ERROR: pool not found");
    EXPECT_STREQ(m->mpl_msg, "ERROR: pool not found");
    EXPECT_EQ(m->mpl_err, 1);
    pool_clean_mpl(m);
    EXPECT_EQ(m->mpl_err, 0);
    // A formatted text is built whole before the rule applies.
    m->mpl_msg[0] = '\0';
    const std::string name(6000, 'n');
    pool_mpl_msgf(m, "ERROR: file %s", name.c_str());
    EXPECT_EQ(std::string(m->mpl_msg).size(), 5001u);
    pool_mpl_msgf(m, "%s", "WARNING: dropped");
    EXPECT_EQ(std::string(m->mpl_msg).size(), 5001u);
    pool_fini_conn(&m);
}

// The per-read reset: the loan attributes are cleared as one range after
// the pool name is released, with their markers set; the history vectors
// clear their first mpl_n_hist entries (the detail only when kept).
TEST(PoolConn, PerReadResetOfAttributesAndHistory)
{
    testsupport::CountdownAlloc alloc;
    MPL *m = pool_init_conn(nullptr);
    pool_mpl_set_hist(m, 3, 0);
    for (int i = 0; i < 15; i++) m->mpl_h_factor[i] = m->mpl_h_wac[i] = 1.0;
    snprintf(m->mpl_property, sizeof m->mpl_property, "SF");
    snprintf(m->mpl_grade, sizeof m->mpl_grade, "A");
    m->mpl_poolname = norvasys_cpymalloc("POOL A1", nullptr, nullptr);
    m->mpl_accrue_ndays[13] = 30.0;
    m->mpl_actbal = 5.0;
    m->mpl_city = norvasys_cpymalloc("LEEDS", nullptr, nullptr);
    m->mpl_delinq = (MPL_DELINQ *)norvasys_sizemalloc_exact(sizeof(MPL_DELINQ), nullptr, nullptr);
    pool_clean_mpl(m);
    EXPECT_EQ(m->mpl_city, nullptr);
    EXPECT_EQ(m->mpl_delinq, nullptr);
    EXPECT_EQ(m->mpl_poolname, nullptr);
    EXPECT_STREQ(m->mpl_property, "");
    EXPECT_STREQ(m->mpl_grade, "");
    EXPECT_EQ(m->mpl_accrue_ndays[13], 0.0);
    EXPECT_EQ(m->mpl_actbal, 0.0);
    EXPECT_EQ(m->mpl_actfactor, 8888888.0);
    EXPECT_EQ(m->mpl_drawterm, 8888888);
    EXPECT_EQ(m->mpl_maxdraw, 8888888.0);
    EXPECT_EQ(m->mpl_curdraw, 8888888.0);
    EXPECT_EQ(m->mpl_mega_avg_factor, 8888888.0);
    EXPECT_EQ(m->mpl_cdo_curbal_incl_pik, -1);
    EXPECT_EQ(m->mpl_cdo_curbal_is_stale, -1);
    EXPECT_EQ(m->mpl_premod_ioperiod, -1);
    EXPECT_EQ(m->mpl_premod_amorttype, -1);
    EXPECT_EQ(m->mpl_premod_balloonterm, -1);
    EXPECT_EQ(m->mpl_forbearance_amount, -1.0);
    EXPECT_EQ(m->mpl_origwala, 999);
    EXPECT_EQ(m->mpl_h_factor[2], 0.0);
    EXPECT_EQ(m->mpl_h_factor[3], 1.0); // beyond the months wanted
    EXPECT_EQ(m->mpl_h_wac[0], 1.0);    // no detail kept
    EXPECT_EQ(m->mpl_v_wac, nullptr);
    pool_mpl_set_hist(m, 2, 1);
    m->mpl_h_wac[1] = 2.0;
    m->mpl_v_wam[59] = 7;
    pool_clean_mpl(m);
    EXPECT_EQ(m->mpl_h_wac[1], 0.0);
    EXPECT_EQ(m->mpl_v_wam[59], 0);
    m->mpl_subst_month = 24241;
    m->mpl_ext_index_name = norvasys_cpymalloc("EXT", nullptr, nullptr);
    pool_clean_mpl_all(m);
    EXPECT_EQ(m->mpl_hist_detail, 0);
    EXPECT_EQ(m->mpl_subst_month, 0);
    EXPECT_EQ(m->mpl_ext_index_name, nullptr);
    m->mpl_street = norvasys_cpymalloc("HIGH STREET", nullptr, nullptr); // released by the close
    pool_fini_conn(&m);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(PoolConn, ServicingRecordOfThePool)
{
    MPL *m = pool_init_conn(nullptr);
    EXPECT_EQ(pool_alloc_pi_servp(m), nullptr); // no pool
    POOL_INFO pool{};
    m->mpl_pip = &pool;
    CMO_PISERV_INFO *sp = pool_alloc_pi_servp(m);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(pool.pi_servp, sp);
    EXPECT_EQ(sp->cmpiserv_freq_mos, 12);
    EXPECT_EQ(pool_alloc_pi_servp(m), sp); // made once
    norvasys_free(sp, sizeof *sp, nullptr, nullptr);
    pool_fini_conn(&m);
}

// The connection's lists: the first ARM stage comes with the connection
// (margin unset: 8888888.0); the reset releases the stages, whatever they
// own, until the first is asked for again; the release frees every list.
TEST(PoolConn, ListsAreReleasedByTheResetAndTheClose)
{
    testsupport::CountdownAlloc alloc;
    MPL *m = pool_init_conn(nullptr);
    ASSERT_NE(m->mpl_armp, nullptr);
    EXPECT_EQ(m->mpl_armp->mplarm_margin, 8888888.0);
    EXPECT_EQ(pool_mpl_armp(m), m->mpl_armp); // not made twice
    auto give = [](int64_t bytes) { return norvasys_sizemalloc_exact(bytes, nullptr, nullptr); };
    auto fill = [&](MPL_ARM *a, bool own_text) {
        a->mplarm_text = norvasys_cpymalloc("ARM TEXT", nullptr, nullptr);
        a->mplarm_own_text = own_text;
        a->mplarm_subindex = norvasys_cpymalloc("1M", nullptr, nullptr);
        a->mplarm_attach = give(32);
        auto *sp = (MPL_STEPUP *)give(sizeof(MPL_STEPUP));
        sp->mplstep_n = 2;
        sp->mplstep_month = (int *)give(2 * sizeof(int));
        sp->mplstep_date = (long *)give(3 * sizeof(long));
        sp->mplstep_wac_step = (double *)give(2 * sizeof(double));
        sp->mplstep_spread = (double *)give(3 * sizeof(double));
        a->mplarm_stepup = sp;
    };
    fill(m->mpl_armp, true);
    auto *second = (MPL_ARM *)give(sizeof(MPL_ARM));
    fill(second, true);
    m->mpl_armp->mplarm_next = second;
    for (int i = 0; i < 2; i++) {
        auto *g = (MPL_GEO *)give(sizeof(MPL_GEO));
        g->mplgeo_next = m->mpl_geo;
        m->mpl_geo = g;
        auto *bx = (MPL_BALLOON_EXT *)give(sizeof(MPL_BALLOON_EXT));
        bx->mplbx_next = m->mpl_balloon_ext;
        m->mpl_balloon_ext = bx;
    }
    pool_clean_mpl_all(m);
    EXPECT_EQ(m->mpl_armp, nullptr);
    EXPECT_EQ(m->mpl_balloon_ext, nullptr); // released with the stages
    EXPECT_EQ(m->mpl_n_balloon_ext, 0);
    EXPECT_NE(m->mpl_geo, nullptr); // the reset keeps the geographic rows
    MPL_ARM *first = pool_mpl_armp(m);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->mplarm_margin, 8888888.0);
    // A stage that does not own its text leaves it to its owner.
    char *shared = norvasys_cpymalloc("SHARED", nullptr, nullptr);
    first->mplarm_text = shared;
    pool_fini_conn(&m);
    EXPECT_STREQ(shared, "SHARED");
    norvasys_free(shared, 0, nullptr, nullptr);
    EXPECT_EQ(alloc.outstanding(), 0);
    MPL_GEO *none = nullptr;
    pool_free_geop(&none); // an empty list only clears the head
    EXPECT_EQ(none, nullptr);
}

// Each read lets go of the loan-data items (freed when the connection owns
// them, never their text values) and frees the whole-business items with
// their leases; the close does the same. Nothing is left outstanding.
TEST(PoolConn, LoanDataAndWholeBusinessItemsGoWithEachRead)
{
    testsupport::CountdownAlloc alloc;
    MPL *m = pool_init_conn(nullptr);
    auto give = [](int64_t bytes) { return norvasys_sizemalloc_exact(bytes, nullptr, nullptr); };
    auto text = [](const char *t) { return norvasys_cpymalloc(t, nullptr, nullptr); };
    const char *value = "KEPT";
    auto fill = [&] {
        for (int i = 0; i < 2; i++) {
            auto *ld = (LOANDATA *)give(sizeof(LOANDATA) + 16);
            ld->ld_text = value;
            ld->ld_next = m->mpl_ldp;
            m->mpl_ldp = ld;
            auto *x = (MPL_WB_EXPENSE *)give(sizeof(MPL_WB_EXPENSE));
            x->mplwbx_name = text("RENT");
            x->mplwbx_formula = text("0.01");
            x->mplwbx_next = m->mpl_wb_expense;
            m->mpl_wb_expense = x;
            auto *in = (MPL_WB_INCOME *)give(sizeof(MPL_WB_INCOME));
            in->mplwbi_name = text("STORE");
            for (int k = 0; k < 2; k++) {
                auto *l = (MPL_WB_LEASE *)give(sizeof(MPL_WB_LEASE));
                l->mplwbl_num = k + 1;
                l->mplwbl_pmtcalc = text("LEVEL");
                l->mplwbl_next = in->mplwbi_leases;
                in->mplwbi_leases = l;
            }
            in->mplwbi_next = m->mpl_wb_income;
            m->mpl_wb_income = in;
        }
    };
    m->mpl_own_ldp = 1;
    fill();
    pool_clean_mpl(m);
    EXPECT_EQ(m->mpl_ldp, nullptr);
    EXPECT_EQ(m->mpl_wb_expense, nullptr);
    EXPECT_EQ(m->mpl_wb_income, nullptr);
    EXPECT_STREQ(value, "KEPT");
    // A list the caller keeps is only let go of.
    m->mpl_own_ldp = 0;
    fill();
    LOANDATA *callers = m->mpl_ldp;
    pool_clean_mpl(m);
    EXPECT_EQ(m->mpl_ldp, nullptr);
    pool_free_ldp_list(&callers);
    EXPECT_EQ(callers, nullptr);
    m->mpl_own_ldp = 1;
    fill();
    pool_fini_conn(&m);
    EXPECT_EQ(alloc.outstanding(), 0);
    LOANDATA *none = nullptr;
    pool_free_ldp_item(&none); // a missing item is no error
}

} // namespace

namespace {
// When the record itself cannot be made there is no connection, and
// nothing is left half made.
TEST(PoolConn, NoRecordNoConnection)
{
    testsupport::CountdownAlloc alloc;
    alloc.fail_at(1);
    EXPECT_EQ(pool_init_conn(nullptr), nullptr);
    EXPECT_EQ(alloc.failures(), 1);
    EXPECT_EQ(alloc.outstanding(), 0);
}

// An options block and a deal opened on it without deal files.
struct DummyDeal {
    QELMMISC misc{};
    QELM *h = nullptr;
    DummyDeal()
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, "a b", qelm_dummy_dealname(), 1, 20200630, 0, 0, nullptr, nullptr);
    }
    ~DummyDeal()
    {
        if (h) qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
        qelm_free_mbspool_cache(&misc.qelmmisc_alteruse.altu_mbspool_cache);
    }
    CMO *cmop() const { return h->qelm_cmop; }
};

TEST(PoolConn, CacheHandedBackToTheOptionsBlock)
{
    DummyDeal d;
    ASSERT_NE(d.h, nullptr);
    void **cache = &d.misc.qelmmisc_alteruse.altu_mbspool_cache;
    // A deal that read no pool data leaves the block as it is.
    pool_handback_cache(d.cmop(), cache);
    EXPECT_EQ(*cache, nullptr);
    // The deal's connection goes to the block, which keeps it; handing it
    // back again changes nothing.
    testsupport::CountdownAlloc alloc;
    MPL *used = pool_init_conn(nullptr);
    d.cmop()->cmo_pooldata_connp = used;
    pool_handback_cache(d.cmop(), cache);
    EXPECT_EQ(*cache, used);
    pool_handback_cache(d.cmop(), cache);
    EXPECT_EQ(*cache, used);
    d.cmop()->cmo_pooldata_connp = nullptr;
    pool_handback_cache(d.cmop(), cache);
    EXPECT_EQ(*cache, used);
    // A different connection the block held would be lost by the
    // replacement: it is closed first.
    MPL *other = pool_init_conn(nullptr);
    d.cmop()->cmo_pooldata_connp = other;
    const long with_both = alloc.outstanding();
    pool_handback_cache(d.cmop(), cache);
    EXPECT_EQ(*cache, other);
    EXPECT_LT(alloc.outstanding(), with_both); // the old connection's blocks went
    d.cmop()->cmo_pooldata_connp = nullptr;
    // The block's cache is closed with the block (~DummyDeal).
}

TEST(PoolConn, ClosingTheCacheFreesItsPoolDealHandle)
{
    // The kept connection owns its cached pool-deal handle and its
    // loan-data list when the block lets it go: nothing is left behind
    // beyond what a plain open and free of a deal leaves.
    long plain = 0, cached = 0;
    {
        testsupport::CountdownAlloc alloc;
        {
            DummyDeal loop; // its block outlives the handle's release
            ASSERT_NE(loop.h, nullptr);
            DummyDeal d;
            ASSERT_NE(d.h, nullptr);
            qelm_free(&loop.h);
        }
        plain = alloc.outstanding();
    }
    {
        testsupport::CountdownAlloc alloc;
        {
            DummyDeal loop; // its block outlives the handle's release
            ASSERT_NE(loop.h, nullptr);
            DummyDeal d;
            ASSERT_NE(d.h, nullptr);
            MPL *m = pool_init_conn(nullptr);
            m->mpl_loop_qelmp = loop.h;
            loop.h = nullptr;
            pool_name_to_ldp(&m->mpl_ldp, "BAL", 1);
            d.misc.qelmmisc_alteruse.altu_mbspool_cache = m;
        }
        cached = alloc.outstanding();
    }
    EXPECT_EQ(cached, plain);
}

} // namespace
