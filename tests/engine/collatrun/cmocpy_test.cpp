// Deep copies of calculator blocks and work records, and the mode switch
// of a work record around runs without collateral activity. Copies are
// freed together with their sources: a shared owned vector would be freed
// twice, which the sanitizer build reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/loanstep/cmombs_arrears.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/api/qelm.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/collat_deal.h"
#include "support/fixture_run.h"
#include "tests/support/deal_trap.h"
#include "support/countdown_alloc.h"
#include "support/deal_record.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::OneRecordDeal;

double *make_vect(CMO *c, int n)
{
    return (double *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(double), &c->cmo_sys, nullptr);
}

// A block made for 500 periods in a deal whose length is now 480: the copy
// holds 521 entries per vector (the block's own length) and takes the 501
// that the deal's length asks for; nothing owned is shared.
TEST(BlockCopy, TakesTheDealsLengthIntoVectorsOfTheBlocksLength)
{
    OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    c->cmo_max_cf_vectsize = 500;
    MB *src = nullptr, *dst = nullptr;
    ASSERT_EQ(deal.trapped([&] { src = cmomb_alloc_realloc(c, nullptr, 1, 0); }), 0) << deal.msg();
    for (int i = 0; i < 521; ++i) src->mb_vprincipal[i] = src->mb_vdraw_amt[i] = i + 1;
    src->mb_vaddl[3] = make_vect(c, 521);
    src->mb_vaddl[3][7] = 9.5;
    src->mb_addlvect_mask = 1u << 3;
    src->mb_vscratch = make_vect(c, 521);
    c->cmo_max_cf_vectsize = 480;
    ASSERT_EQ(deal.trapped([&] { dst = cm_cpymalloc_mbp(c, nullptr, src); }), 0) << deal.msg();
    EXPECT_EQ(dst->mb_nper, 500);
    ASSERT_NE(dst->mb_vprincipal, src->mb_vprincipal);
    EXPECT_EQ(dst->mb_vprincipal[0], 1.0);
    EXPECT_EQ(dst->mb_vprincipal[500], 501.0); // entry 501 of 501 copied
    EXPECT_EQ(dst->mb_vprincipal[501], 0.0);   // beyond the deal's length: left zero
    EXPECT_EQ(dst->mb_vprincipal[520], 0.0);   // the 521st entry exists
    EXPECT_EQ(dst->mb_vdraw_amt[500], 501.0);
    ASSERT_NE(dst->mb_vaddl[3], src->mb_vaddl[3]);
    EXPECT_EQ(dst->mb_vaddl[3][7], 9.5);
    EXPECT_EQ(dst->mb_addlvect_mask, 1u << 3);
    EXPECT_EQ(dst->mb_vscratch, nullptr);
    ASSERT_NE(dst->mb_workp, nullptr);
    EXPECT_NE(dst->mb_workp, src->mb_workp);
    cmo_mb_free(c, dst, 0);
    cmo_mb_free(c, src, 0);
}

// A reused destination made for 100 periods takes a 480-period block: its
// vectors grow before they are written (no write past their end), and a
// vector the source lacks is freed in the destination.
TEST(BlockCopy, AShorterDestinationGrowsAndLosesWhatTheSourceLacks)
{
    OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    c->cmo_max_cf_vectsize = 100;
    MB *dst = nullptr, *src = nullptr;
    ASSERT_EQ(deal.trapped([&] { dst = cmomb_alloc_realloc(c, nullptr, 1, 0); }), 0) << deal.msg();
    c->cmo_max_cf_vectsize = 480;
    ASSERT_EQ(deal.trapped([&] { src = cmomb_alloc_realloc(c, nullptr, 2, 0); }), 0) << deal.msg();
    ASSERT_NE(dst->mb_vpool_a, nullptr); // a pool block has it, a group block not
    ASSERT_EQ(src->mb_vpool_a, nullptr);
    src->mb_vbalance[500] = 42.0;
    ASSERT_EQ(deal.trapped([&] { cm_cpymalloc_mbp(c, dst, src); }), 0) << deal.msg();
    EXPECT_EQ(dst->mb_nper, 480);
    EXPECT_EQ(dst->mb_vbalance[500], 42.0);
    EXPECT_EQ(dst->mb_vpool_a, nullptr);
    cmo_mb_free(c, dst, 0);
    cmo_mb_free(c, src, 0);
}

// The block's own assumption vectors, curve and loan cash-flow vectors are
// the copy's own; a borrowed speed vector becomes an owned one.
TEST(BlockCopy, TheCopyOwnsItsAssumptionsAndCurve)
{
    OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    c->cmo_max_cf_vectsize = 50;
    MB *src = nullptr, *dst = nullptr;
    ASSERT_EQ(deal.trapped([&] { src = cmomb_alloc_realloc(c, nullptr, 1, 0); }), 0) << deal.msg();
    double borrowed[4] = {0, 6, 7, 8};
    src->mb_vspeeds = borrowed; // the deal's, not the block's
    src->mb_n_speeds = 3;
    auto *ppc = (MBPPC *)norvasys_sizemalloc_exact(sizeof(MBPPC), &c->cmo_sys, nullptr);
    ppc->mbppc_nper = 2;
    ppc->mbppc_vrates = make_vect(c, 2);
    ppc->mbppc_vrates[1] = 3.25;
    src->mb_ppcp = ppc;
    ASSERT_EQ(deal.trapped([&] { dst = cm_cpymalloc_mbp(c, nullptr, src); }), 0) << deal.msg();
    ASSERT_NE(dst->mb_vspeeds, borrowed);
    EXPECT_EQ(dst->mb_vspeeds[3], 8.0);
    EXPECT_EQ(dst->mb_owns_vects, 1);
    auto *dppc = (MBPPC *)dst->mb_ppcp;
    ASSERT_NE(dppc, ppc);
    ASSERT_NE(dppc->mbppc_vrates, ppc->mbppc_vrates);
    EXPECT_EQ(dppc->mbppc_vrates[1], 3.25);
    cmo_mb_free(c, dst, 0);
    src->mb_vspeeds = nullptr;
    cmo_mb_free(c, src, 0);
}

// A work record with lag vectors, a per-loan record with two rate
// modifications, a saved mode and its own curve in force: the copy has its
// own of each, in the same order, and points at its own curve.
TEST(WorkRecordCopy, EveryOwnedPartIsTheCopysOwn)
{
    OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    c->cmo_max_cf_vectsize = 50;
    c->cmo_init_loss_recov_lag = 6;
    auto *src = (MB_WORK *)norvasys_sizemalloc_exact(sizeof(MB_WORK), &c->cmo_sys, nullptr);
    src->w_recov_lag = 4;
    for (double *&v : src->w_vrecov_lag) v = make_vect(c, 5);
    src->w_vrecov_lag[11][4] = 2.5;
    src->w_delayrec_nmon = 2;
    for (double *&v : src->w_vdelayrec) v = make_vect(c, 3);
    src->w_vdelayrec[3][2] = 1.5;
    src->w_n_delinq_buckets = 3;
    src->w_vdelinq_liq = make_vect(c, 4);
    src->w_vdelinq_liq[3] = 0.75;
    WAD *wadp = cm_alloc_wadp(c, src);
    wadp->wad_bal = 100.0;
    for (int k : {2, 1}) {
        auto *m = (WAD_RATEMOD *)norvasys_sizemalloc_exact(sizeof(WAD_RATEMOD), &c->cmo_sys, nullptr);
        m->ratemod_op = (unsigned char)k;
        m->ratemod_next = wadp->wad_ratemods;
        wadp->wad_ratemods = m;
    }
    wadp->wad_swap_ring = (WAD_SWAP *)norvasys_sizemalloc_exact(4 * sizeof(WAD_SWAP), &c->cmo_sys, nullptr);
    wadp->wad_swap_ring[3].wad_swap_per = 7;
    auto new_arr = [&](double units) {
        auto *a = (ARREARAGE *)norvasys_sizemalloc_exact(sizeof(ARREARAGE), &c->cmo_sys, nullptr);
        a->arr_units = units;
        return a;
    };
    wadp->wad_arrearsp = new_arr(10.0);
    wadp->wad_arrearsp->arr_buckets[2] = new_arr(3.0);
    src->w_ppcp = &src->w_ppc_curve;
    src->w_smm = 0.01;
    MB mb{};
    mb.mb_workp = src;
    ASSERT_EQ(deal.trapped([&] { cm_save_mbworkp_mode(c, &mb); }), 0) << deal.msg();

    MB_WORK *dst = nullptr;
    ASSERT_EQ(deal.trapped([&] { dst = cmo_cpymalloc_mbworkp(c, nullptr, src, 0); }), 0) << deal.msg();
    EXPECT_EQ(dst->w_smm, 0.01);
    EXPECT_EQ(dst->w_ppcp, &dst->w_ppc_curve);
    ASSERT_NE(dst->w_vrecov_lag[11], src->w_vrecov_lag[11]);
    EXPECT_EQ(dst->w_vrecov_lag[11][4], 2.5);
    EXPECT_EQ(dst->w_vdelayrec[3][2], 1.5);
    ASSERT_NE(dst->w_vdelinq_liq, src->w_vdelinq_liq);
    EXPECT_EQ(dst->w_vdelinq_liq[3], 0.75);
    EXPECT_EQ(dst->w_lagvects_max, 1); // remade at the deal's largest lag
    EXPECT_EQ(dst->w_lagvect_cap, 7);  // 6 + 1 entries
    ASSERT_NE(dst->w_wadp, src->w_wadp);
    EXPECT_EQ(dst->w_wadp->wad_bal, 100.0);
    // A swap reference's period copies are copied, not shared.
    ASSERT_NE(dst->w_wadp->wad_swap_ring, nullptr);
    EXPECT_NE(dst->w_wadp->wad_swap_ring, wadp->wad_swap_ring);
    EXPECT_EQ(dst->w_wadp->wad_swap_ring[3].wad_swap_per, 7);
    // So are the arrearage record and its buckets (both records free theirs).
    const ARREARAGE *arr = dst->w_wadp->wad_arrearsp;
    ASSERT_NE(arr, nullptr);
    EXPECT_NE(arr, wadp->wad_arrearsp);
    EXPECT_EQ(arr->arr_units, 10.0);
    ASSERT_NE(arr->arr_buckets[2], nullptr);
    EXPECT_NE(arr->arr_buckets[2], wadp->wad_arrearsp->arr_buckets[2]);
    EXPECT_EQ(arr->arr_buckets[2]->arr_units, 3.0);
    EXPECT_EQ(arr->arr_buckets[1], nullptr);
    const WAD_RATEMOD *a = dst->w_wadp->wad_ratemods;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, wadp->wad_ratemods);
    EXPECT_EQ(a->ratemod_op, 1);
    ASSERT_NE(a->ratemod_next, nullptr);
    EXPECT_EQ(a->ratemod_next->ratemod_op, 2);
    EXPECT_EQ(a->ratemod_next->ratemod_next, nullptr);
    ASSERT_NE(dst->w_savemp, nullptr);
    EXPECT_NE(dst->w_savemp, src->w_savemp);

    // Copied again with a longer lag: the vectors made at the deal's
    // largest lag are reused, not made again.
    double *kept = dst->w_vrecov_lag[0];
    src->w_recov_lag = 6;
    for (double *&v : src->w_vrecov_lag) v = (double *)norvasys_realloc(v, 40, 56, &c->cmo_sys, nullptr);
    src->w_vrecov_lag[0][6] = 4.0;
    ASSERT_EQ(deal.trapped([&] { cmo_cpymalloc_mbworkp(c, dst, src, 0); }), 0) << deal.msg();
    EXPECT_EQ(dst->w_vrecov_lag[0], kept);
    EXPECT_EQ(dst->w_vrecov_lag[0][6], 4.0);
    cmombwork_free(c, &dst);
    cmombwork_free(c, &src);
    EXPECT_EQ(src, nullptr);
}

// A curve override the record owns (an aggregate curve the conversion
// callback installed) is the copy's own: its values are copied, its links
// point into the copy, and a destination's own earlier values are freed
// (checked by the sanitizer build); a source without one leaves the
// destination without one.
TEST(WorkRecordCopy, AnOwnedCurveOverrideIsCopied)
{
    OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    c->cmo_max_cf_vectsize = 20;
    auto *src = (MB_WORK *)norvasys_sizemalloc_exact(sizeof(MB_WORK), &c->cmo_sys, nullptr);
    src->w_ppc_curve.ppc_nper = 3;
    src->w_ppc_curve.ppc_vrates = make_vect(c, 3);
    src->w_ppc_curve.ppc_vrates[2] = 7.5;
    src->w_ppcp_ext = &src->w_ppc_curve;
    src->w_ppcp = &src->w_ppc_curve;
    MB_WORK *dst = nullptr;
    ASSERT_EQ(deal.trapped([&] { dst = cmo_cpymalloc_mbworkp(c, nullptr, src, 0); }), 0) << deal.msg();
    EXPECT_EQ(dst->w_ppcp_ext, &dst->w_ppc_curve);
    EXPECT_EQ(dst->w_ppcp, &dst->w_ppc_curve);
    ASSERT_NE(dst->w_ppc_curve.ppc_vrates, src->w_ppc_curve.ppc_vrates);
    EXPECT_EQ(dst->w_ppc_curve.ppc_vrates[2], 7.5);
    // Copied again over its own override, then from a record without one.
    ASSERT_EQ(deal.trapped([&] { cmo_cpymalloc_mbworkp(c, dst, src, 0); }), 0) << deal.msg();
    EXPECT_EQ(dst->w_ppc_curve.ppc_vrates[2], 7.5);
    auto *plain = (MB_WORK *)norvasys_sizemalloc_exact(sizeof(MB_WORK), &c->cmo_sys, nullptr);
    plain->w_ppcp = &plain->w_ppc_curve;
    ASSERT_EQ(deal.trapped([&] { cmo_cpymalloc_mbworkp(c, dst, plain, 0); }), 0) << deal.msg();
    EXPECT_EQ(dst->w_ppcp_ext, nullptr);
    EXPECT_EQ(dst->w_ppc_curve.ppc_vrates, nullptr);
    cmombwork_free(c, &dst);
    cmombwork_free(c, &plain);
    cmombwork_free(c, &src);
}

// A reused destination whose delayed-recovery vectors are shorter than the
// source's count grows them before the copy writes count + 1 entries.
TEST(WorkRecordCopy, AReusedShortLagVectorGrows)
{
    OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    c->cmo_max_cf_vectsize = 20;
    auto *src = (MB_WORK *)norvasys_sizemalloc_exact(sizeof(MB_WORK), &c->cmo_sys, nullptr);
    auto *dst = (MB_WORK *)norvasys_sizemalloc_exact(sizeof(MB_WORK), &c->cmo_sys, nullptr);
    dst->w_lagvects_max = 1; // claims room it was never given
    dst->w_delayrec_nmon = 1;
    for (double *&v : dst->w_vdelayrec) v = make_vect(c, 2);
    src->w_delayrec_nmon = 30; // beyond the deal's length + 21 as well
    for (double *&v : src->w_vdelayrec) v = make_vect(c, 31);
    src->w_vdelayrec[0][30] = 8.0;
    ASSERT_EQ(deal.trapped([&] { cmo_cpymalloc_mbworkp(c, dst, src, 0); }), 0) << deal.msg();
    EXPECT_EQ(dst->w_vdelayrec[0][30], 8.0);
    EXPECT_EQ(dst->w_delayrec_nmon, 30);
    cmombwork_free(c, &dst);
    cmombwork_free(c, &src);
}

// Missing sources, and a recovery lag beyond what the deal was set up for.
TEST(Copies, RefuseWhatTheyCannotCopy)
{
    OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    EXPECT_NE(deal.trapped([&] { cm_cpymalloc_mbp(c, nullptr, nullptr); }), 0);
    EXPECT_NE(deal.msg().find("CM_CPYMALLOC_MBP:  old_mbp is NULL "), std::string::npos) << deal.msg();
    EXPECT_NE(deal.trapped([&] { cmo_cpymalloc_mbworkp(c, nullptr, nullptr, 1); }), 0);
    EXPECT_NE(deal.msg().find("CM_CPYMALLOC_MBWORKP:  old_mbworkp is NULL "), std::string::npos) << deal.msg();
    MB_WORK w{};
    double v[4] = {};
    w.w_recov_lag = 3;
    w.w_vrecov_lag[0] = v;
    c->cmo_init_loss_recov_lag = 2;
    EXPECT_NE(deal.trapped([&] { cmo_cpymalloc_mbworkp(c, nullptr, &w, 0); }), 0);
    EXPECT_NE(deal.msg().find("recovery lag 3 of the record exceeds the deal's set-up lag 2"), std::string::npos)
        << deal.msg();
}

// No-activity mode and back: prepayment and default rates go to 0 (a
// nonzero default type becomes the converted type '^', 0 stays 0), the
// amortisation start moves out of reach, and a restore brings back what
// the save held.
TEST(WorkRecordModes, NoActivityAndBack)
{
    OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    for (int def_type : {0, 3}) {
        SCOPED_TRACE(def_type);
        MB_WORK w{};
        MB mb{};
        mb.mb_workp = &w;
        w.w_prep_type = 'F'; // a fixed monthly rate, kept as saved
        w.w_smm = 0.02;
        w.w_def_type = (unsigned char)def_type;
        w.w_mdr = 0.005;
        w.w_amort_start_age = 30;
        w.w_wala = 10;
        w.w_per = 5;
        w.w_n_delayrec = 4;
        w.w_n_partliq = 2;
        ASSERT_EQ(deal.trapped([&] {
            cm_save_mbworkp_mode(c, &mb);
            cmo_set_mbworkp_noactivity_mode(c, &w, 0);
        }),
                  0)
            << deal.msg();
        EXPECT_EQ(w.w_prep_type, 0);
        EXPECT_EQ(w.w_smm, 0.0);
        EXPECT_EQ(w.w_def_type, def_type ? '^' : 0);
        EXPECT_EQ(w.w_mdr, 0.0);
        EXPECT_EQ(w.w_amort_start_age, 9999);
        EXPECT_EQ(w.w_n_delayrec, 0);
        EXPECT_EQ(w.w_noactivity, 1);
        // A save taken now keeps the amortisation start of the first save.
        ASSERT_EQ(deal.trapped([&] { cm_save_mbworkp_mode(c, &mb); }), 0) << deal.msg();
        ASSERT_EQ(deal.trapped([&] { cm_restore_mbworkp_mode(c, &mb); }), 0) << deal.msg();
        EXPECT_EQ(w.w_amort_start_age, 30);
        EXPECT_EQ(w.w_prep_type, 0); // the second save's
        EXPECT_EQ(w.w_noactivity, 0);
        cm_free_mbwork_savemp(c, &w);
    }
}

TEST(WorkRecordModes, RestoreWithoutSaveIsRefused)
{
    OneRecordDeal deal("X");
    MB_WORK w{};
    MB mb{};
    mb.mb_workp = &w;
    EXPECT_NE(deal.trapped([&] { cm_restore_mbworkp_mode(deal.cmop, &mb); }), 0);
    EXPECT_NE(deal.msg().find("CM_RESTORE_MBWORKP_MODE: internal error: w_savemp is NULL(trying to restore without "
                              "set) "),
              std::string::npos)
        << deal.msg();
}

} // namespace

namespace {

// The assumption switch: flags 5 (save and switch off) zero the counts it
// holds (the cash-flow adjustments' among them), 2 puts them back bit for bit; a restore without a held save
// leaves the assumptions alone.
TEST(AssumptionSwitch, SwitchOffAndBackLeavesTheAssumptionsAsTheyWere)
{
    OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    auto *q = static_cast<QELM *>(calloc(1, sizeof(QELM)));
    ASSERT_NE(q, nullptr);
    c->cmo_assoc_qelmp = q;
    CFA_RATEMOD rm{};
    rm.cfaratemod_nrate = 4;
    CFASSUM &a = q->qelm_cfassum;
    a.cfa_ratemodp = &rm;
    a.cfa_n_delinq_rates = 3;
    a.cfa_n_delinq_recov_frac = 2;
    a.cfa_draw_n_rates = 5;
    a.cfa_forb_recov_nfrac = 6;
    a.cfa_v_cfadj[QELMCFADJ_ADDL_PRINC].cfadj_nfrac = 8;
    a.cfa_v_cfadj[6].cfadj_nfrac = 1;
    a.cfa_int_reduce_nrate = 8;
    a.cfa_cash_reduce_nfrac = 4;
    c->cmo_n_delinq_rates = 3;
    c->cmo_speed_type = 2;
    MB mb{};
    mb.mb_loss_n_delayrec_frac = 7;
    mb.mb_speed_type = 2;
    CFASSUM before;
    memcpy(&before, &a, sizeof before);
    CMO_NOACT_SAVE save{};
    CMO_NOACT_MBSAVE mbsave{};
    ASSERT_EQ(deal.trapped([&] { cmo_reset_assum_no_activity(c, &mb, 5, &save, &mbsave); }), 0) << deal.msg();
    EXPECT_EQ(save.noact_held, 1);
    EXPECT_EQ(rm.cfaratemod_nrate, 0);
    EXPECT_EQ(a.cfa_n_delinq_rates, 0);
    EXPECT_EQ(a.cfa_draw_n_rates, 0);
    EXPECT_EQ(a.cfa_v_cfadj[QELMCFADJ_ADDL_PRINC].cfadj_nfrac, 0);
    EXPECT_EQ(a.cfa_v_cfadj[6].cfadj_nfrac, 0);
    EXPECT_EQ(a.cfa_int_reduce_nrate, 0);
    EXPECT_EQ(a.cfa_cash_reduce_nfrac, 0);
    EXPECT_EQ(c->cmo_n_delinq_rates, 0);
    EXPECT_EQ(c->cmo_speed_type, 0);
    EXPECT_EQ(mb.mb_loss_n_delayrec_frac, 0);
    ASSERT_EQ(deal.trapped([&] { cmo_reset_assum_no_activity(c, &mb, 2, &save, &mbsave); }), 0) << deal.msg();
    EXPECT_EQ(memcmp(&before, &a, sizeof before), 0);
    EXPECT_EQ(mb.mb_loss_n_delayrec_frac, 7);
    EXPECT_EQ(mb.mb_speed_type, 2);
    EXPECT_EQ(rm.cfaratemod_nrate, 4);
    EXPECT_EQ(c->cmo_speed_type, 2);
    EXPECT_EQ(save.noact_held, 0);
    // Nothing held: a second restore changes nothing.
    a.cfa_draw_n_rates = 9;
    ASSERT_EQ(deal.trapped([&] { cmo_reset_assum_no_activity(c, nullptr, 2, &save, nullptr); }), 0) << deal.msg();
    EXPECT_EQ(a.cfa_draw_n_rates, 9);
    c->cmo_assoc_qelmp = nullptr;
    free(q);
}

} // namespace

namespace {

// A scenario's copy of the groups: group 2 present, group 1 absent; the
// copy's block, per-period vectors, loan-status records and strip sums are
// its own, its formula-like parts shared; writing into the copy leaves the
// deal's group alone; freeing both frees each owned part once.
TEST(GroupScenarioCopy, CopiesEachPresentGroupWithItsOwnVectors)
{
    testsupport::CollatDeal d(60);
    CMO *c = d.c;
    GROUP *g2 = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { g2 = cm_setup_group(c, 2); }), 0) << d.deal.msg();
    ASSERT_EQ(c->cmo_vgroupp[1], nullptr);
    g2->group_vservcash[80] = 12.5; // 60 + 21 entries
    g2->group_mb.mb_vprincipal[3] = 7.0;
    ASSERT_EQ(d.deal.trapped([&] {
        g2->group_loanstat[1] = (GROUP_LOANSTAT *)norvasys_sizemalloc_exact(sizeof(GROUP_LOANSTAT), &c->cmo_sys, nullptr);
        g2->group_n_xrs = 1;
        g2->group_v_xrsp = (XRS **)norvasys_sizemalloc_exact(sizeof(XRS *), &c->cmo_sys, nullptr);
        g2->group_v_xrsp[0] = (XRS *)norvasys_sizemalloc_exact(sizeof(XRS), &c->cmo_sys, nullptr);
        g2->group_v_xrsp[0]->xrs_nvals = 4;
        g2->group_v_xrsp[0]->xrs_vwtsum[16] = make_vect(c, 4);
        g2->group_v_xrsp[0]->xrs_vwtsum[16][3] = 2.0;
        g2->group_v_xrsp[0]->xrs_vfrac = make_vect(c, 4);
    }),
              0)
        << d.deal.msg();
    GROUP **copy = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { copy = cmogroup_scen_cpyalloc(c); }), 0) << d.deal.msg();
    EXPECT_NE(copy[0], nullptr);
    EXPECT_EQ(copy[1], nullptr);
    GROUP *k = copy[2];
    ASSERT_NE(k, nullptr);
    ASSERT_NE(k, g2);
    ASSERT_NE(k->group_vservcash, g2->group_vservcash);
    EXPECT_EQ(k->group_vservcash[80], 12.5);
    ASSERT_NE(k->group_mb.mb_vprincipal, g2->group_mb.mb_vprincipal);
    EXPECT_EQ(k->group_mb.mb_vprincipal[3], 7.0);
    ASSERT_NE(k->group_loanstat[1], nullptr);
    EXPECT_NE(k->group_loanstat[1], g2->group_loanstat[1]);
    EXPECT_EQ(k->group_loanstat[0], nullptr);
    ASSERT_NE(k->group_v_xrsp, g2->group_v_xrsp);
    ASSERT_NE(k->group_v_xrsp[0], g2->group_v_xrsp[0]);
    EXPECT_EQ(k->group_v_xrsp[0]->xrs_vwtsum[16][3], 2.0);
    EXPECT_EQ(k->group_v_xrsp[0]->xrs_vfrac, g2->group_v_xrsp[0]->xrs_vfrac); // shared
    k->group_vservcash[80] = 99.0;
    EXPECT_EQ(g2->group_vservcash[80], 12.5);
    cmogroup_scen_free(c, copy);
    EXPECT_EQ(copy[2], nullptr);
    norvasys_free(copy, 0, &c->cmo_sys, nullptr);
}

// The vectors a group's block gets along the run (the balloon extensions
// the group collects, its performing balance and accrual from the host's
// override) are the copy's own too: a side run writing into the copy does
// not write the group's periods, and the copy's release frees only its own
// (the group frees its own after it, the balloon extensions included:
// each once).
TEST(GroupScenarioCopy, TheBlocksExtraVectorsAreTheCopysOwn)
{
    testsupport::CountdownAlloc alloc;
    const long at_start = alloc.outstanding();
    {
        testsupport::CollatDeal d(60);
        CMO *c = d.c;
        GROUP *g2 = nullptr;
        ASSERT_EQ(d.deal.trapped([&] {
            g2 = cm_setup_group(c, 2);
            cm_provide_vect(c, &g2->group_mb.mb_vballoonext, 0, g2->group_mb.mb_nper);
            cm_provide_vect(c, &g2->group_mb.mb_vperf_balance, 0, g2->group_mb.mb_nper);
        }),
                  0)
            << d.deal.msg();
        g2->group_mb.mb_vballoonext[5] = 3.5;
        g2->group_mb.mb_vperf_balance[5] = 1000.0;
        const long before = alloc.outstanding();
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(round);
            GROUP **copy = nullptr;
            ASSERT_EQ(d.deal.trapped([&] { copy = cmogroup_scen_cpyalloc(c); }), 0) << d.deal.msg();
            MB &k = copy[2]->group_mb;
            ASSERT_NE(k.mb_vballoonext, nullptr);
            ASSERT_NE(k.mb_vballoonext, g2->group_mb.mb_vballoonext);
            ASSERT_NE(k.mb_vperf_balance, g2->group_mb.mb_vperf_balance);
            EXPECT_EQ(k.mb_vballoonext[5], 3.5);
            EXPECT_EQ(k.mb_vperf_balance[5], 1000.0);
            EXPECT_EQ(k.mb_vaccrual, nullptr); // the group has none
            k.mb_vballoonext[5] = 99.0;
            k.mb_vperf_balance[5] = 0.0;
            EXPECT_EQ(g2->group_mb.mb_vballoonext[5], 3.5);
            EXPECT_EQ(g2->group_mb.mb_vperf_balance[5], 1000.0);
            cmogroup_scen_free(c, copy);
            norvasys_free(copy, 0, &c->cmo_sys, nullptr);
            EXPECT_EQ(alloc.outstanding(), before);
        }
    }
    EXPECT_EQ(alloc.outstanding(), at_start); // the group's own go with the deal
}

// A block set back to the calculator's defaults keeps the vectors its
// memory made for it: they are released with the block, none is lost.
TEST(BlockCopy, DefaultsKeepTheBlocksOwnVectors)
{
    OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    c->cmo_max_cf_vectsize = 30;
    testsupport::CountdownAlloc alloc;
    const long before = alloc.outstanding();
    MB *blk = nullptr;
    ASSERT_EQ(deal.trapped([&] { blk = cmo_temp_mb_alloc(c); }), 0) << deal.msg();
    ASSERT_NE(blk->mb_vprepaypenalty, nullptr);
    ASSERT_NE(blk->mb_vservfeeamt, nullptr);
    ASSERT_NE(blk->mb_vdeferint, nullptr);
    double *penalty = blk->mb_vprepaypenalty;
    cmbs__init(blk);
    EXPECT_EQ(blk->mb_vprepaypenalty, penalty);
    EXPECT_EQ(blk->mb_balance, 100.0); // the defaults are set
    cmo_mb_free(c, blk, 0);
    EXPECT_EQ(alloc.outstanding(), before);
}

TEST(GroupScenarioCopy, ADealWithoutGroupsIsRefused)
{
    OneRecordDeal deal("X");
    EXPECT_NE(deal.trapped([&] { cmogroup_scen_cpyalloc(deal.cmop); }), 0);
    EXPECT_NE(deal.msg().find("CMOGROUP_SCEN_CPYALLOC:  old_cmo_vgroupp is NULL "), std::string::npos) << deal.msg();
}

// Every allocation of a block copy (with its work record, per-loan record
// and curve) fails in turn: the failure reaches the error path and nothing
// made by the copy is left behind.
TEST(BlockCopy, EveryAllocationFailureLeavesNothing)
{
    OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    c->cmo_max_cf_vectsize = 30;
    MB *src = nullptr;
    ASSERT_EQ(deal.trapped([&] {
        src = cmomb_alloc_realloc(c, nullptr, 1, 0);
        WAD *wadp = cm_alloc_wadp(c, src->mb_workp);
        wadp->wad_ratemods = (WAD_RATEMOD *)norvasys_sizemalloc_exact(sizeof(WAD_RATEMOD), &c->cmo_sys, nullptr);
        auto *ppc = (MBPPC *)norvasys_sizemalloc_exact(sizeof(MBPPC), &c->cmo_sys, nullptr);
        ppc->mbppc_nper = 3;
        ppc->mbppc_vrates = make_vect(c, 3);
        src->mb_ppcp = ppc;
    }),
              0)
        << deal.msg();
    testsupport::CountdownAlloc alloc;
    long n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 200);
        alloc.fail_at(n);
        const long before = alloc.outstanding();
        MB *p = nullptr;
        const int code = deal.trapped([&] { p = cm_cpymalloc_mbp(c, nullptr, src); });
        if (code == 0) {
            ASSERT_NE(p, nullptr);
            cmo_mb_free(c, p, 0);
            EXPECT_EQ(alloc.outstanding(), before);
            break;
        }
        EXPECT_EQ(alloc.outstanding(), before) << "failing request " << n;
    }
    EXPECT_GT(n, 40); // the block, its vectors, the work record and its parts
    alloc.fail_at(0);
    cmo_mb_free(c, src, 0);
}

} // namespace

namespace {

// Every allocation of a work-record copy into a given record fails in
// turn: the given record stays releasable (it holds only what it owns),
// releasing it leaves nothing behind, and the source is untouched.
TEST(WorkRecordCopy, AFailureMidwayLeavesTheGivenRecordReleasable)
{
    OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    c->cmo_max_cf_vectsize = 20;
    c->cmo_init_loss_recov_lag = 3;
    auto *src = (MB_WORK *)norvasys_sizemalloc_exact(sizeof(MB_WORK), &c->cmo_sys, nullptr);
    src->w_recov_lag = 3;
    for (double *&v : src->w_vrecov_lag) v = make_vect(c, 4);
    src->w_vrecov_lag[5][3] = 6.0;
    src->w_delinq_recov_nmon = 2;
    src->w_vdelinq_recov = make_vect(c, 3);
    src->w_n_delinq_buckets = 2;
    src->w_vdelinq_prin = make_vect(c, 3);
    WAD *wadp = cm_alloc_wadp(c, src);
    wadp->wad_ratemods = (WAD_RATEMOD *)norvasys_sizemalloc_exact(sizeof(WAD_RATEMOD), &c->cmo_sys, nullptr);
    testsupport::CountdownAlloc alloc;
    long n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 200);
        alloc.fail_at(0);
        const long base = alloc.outstanding();
        auto *dst = (MB_WORK *)norvasys_sizemalloc_exact(sizeof(MB_WORK), &c->cmo_sys, nullptr);
        dst->w_recov_lag = 1;
        dst->w_vrecov_lag[0] = make_vect(c, 2);
        alloc.fail_at(n);
        const int code = deal.trapped([&] { cmo_cpymalloc_mbworkp(c, dst, src, 0); });
        alloc.fail_at(0);
        cmombwork_free(c, &dst);
        EXPECT_EQ(alloc.outstanding(), base) << "failing request " << n;
        EXPECT_EQ(src->w_vrecov_lag[5][3], 6.0);
        if (code == 0) break;
    }
    EXPECT_GT(n, 15); // twelve lag vectors, the buckets, the per-loan record
    cmombwork_free(c, &src);
}

} // namespace

namespace {

// The thin deal's pool block after a run at 6 CPR, copied: the copy
// projects the pool exactly as the original does, and projecting the copy
// leaves the original's results alone.
TEST(BlockCopy, ACopyOfTheThinDealsPoolBlockProjectsLikeTheOriginal)
{
    testsupport::FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    MB *orig = d.c->cmo_pool_mbp;
    ASSERT_NE(orig, nullptr);
    // Without the per-period callback both run on the block alone. The
    // block borrows the host's speeds, which lived only during the call:
    // it gets the same flat 6 CPR again from a vector that is alive.
    orig->mb_user_1per_fcn = nullptr;
    static double speeds[2] = {0.0, 6.0};
    if (!orig->mb_owns_vects) {
        orig->mb_vspeeds = speeds;
        orig->mb_n_speeds = 1;
        orig->mb_loss_vdefaults = orig->mb_loss_vseverity = nullptr;
    }
    MB *copy = nullptr;
    ASSERT_EQ(run_trapped(d.c, [&] { copy = cm_cpymalloc_mbp(d.c, nullptr, orig); }), 0) << d.msg();
    const int nper = 60;
    std::vector<double> before(orig->mb_vprincipal, orig->mb_vprincipal + nper + 1);
    orig->mb_restart = copy->mb_restart = 1;
    const int rc_copy = cmbs__calcflows_limited(copy, nper, nper);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), orig->mb_vprincipal));
    const int rc_orig = cmbs__calcflows_limited(orig, nper, nper);
    EXPECT_EQ(rc_copy, rc_orig);
    double total = 0;
    for (int p = 0; p <= nper; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(copy->mb_vprincipal[p], orig->mb_vprincipal[p]);
        EXPECT_EQ(copy->mb_vinterest[p], orig->mb_vinterest[p]);
        EXPECT_EQ(copy->mb_vbalance[p], orig->mb_vbalance[p]);
        total += copy->mb_vprincipal[p];
    }
    EXPECT_GT(total, 0.0);
    cmo_mb_free(d.c, copy, 0);
}

} // namespace

namespace {

// A restore whose amortisation start has come (start 12 at age 10 + 5
// months run) sets the payment again; one still ahead (30) does not. The
// record gives its payment (500, payment type 2), so the recomputed
// payment is 500 on a surviving fraction of 1.
TEST(WorkRecordModes, ARestoreAfterTheAmortisationStartSetsThePayment)
{
    OneRecordDeal deal("X");
    struct Row {
        int start;
        double payment;
    };
    for (const Row r : {Row{12, 500.0}, Row{30, 0.0}, Row{15, 500.0}}) {
        SCOPED_TRACE(r.start);
        MB_WORK w{};
        MB mb{};
        mb.mb_workp = &w;
        w.w_amort_start_age = (int16_t)r.start;
        w.w_wala = 10;
        w.w_per = 5;
        w.w_pay_type = 2;
        w.w_init_pmt = 500.0;
        w.w_bal_mult = 1.0;
        ASSERT_EQ(deal.trapped([&] {
            cm_save_mbworkp_mode(deal.cmop, &mb);
            cmo_set_mbworkp_noactivity_mode(deal.cmop, &w, 0);
            cm_restore_mbworkp_mode(deal.cmop, &mb);
        }),
                  0)
            << deal.msg();
        EXPECT_EQ(w.w_curpmt, r.payment);
        cm_free_mbwork_savemp(deal.cmop, &w);
    }
}

} // namespace
