// The handle's tranche information on the thin fixture deal: the second
// header group, a tranche's payment descriptions, the release test, the
// price/yield basis and its setting errors, the computed header entries, the
// result-vector pointers of a tranche after a run, the index table of a deal that
// uses no index, the empty block-description path, and the entries still
// refused with their "not yet supported" errors.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/results/cmodskio.h"
#include "engine/query/cmoi_blockinfo.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/cfrun/cmoi_loancf.h"
#include "engine/cfrun/cmoi_talk.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/qelm_stats.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/load/cmoinfo.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmoutil.h"
#include "tests/support/deal_trap.h"
#include "support/formula_deal.h"
#include "sys/commutil_mem.h"

namespace {

const std::string kDirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";

struct Thin {
    QELMMISC misc{};
    QELM *h = nullptr;
    CMO *c = nullptr;
    Thin()
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, kDirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) c = h->qelm_cmop;
    }
    ~Thin()
    {
        qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
    // A 6 % CPR run into memory with the codes selected; 0 when it succeeded.
    int run_selecting(std::initializer_list<int> codes)
    {
        h->qelm_return_if_error = 1;
        for (int code : codes) h->qelm_select_qelmt_vectors[code] = 1;
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        return cm_cmoerrp(c)->cmoerr_errflag;
    }
    template <class F>
    int trapped(F fn)
    {
        return run_trapped(c, fn);
    }
    // The raised message without the run-time context the error path appends.
    std::string msg() const
    {
        std::string m = cm_cmoerrp(c)->cmoerr_msgbuf;
        const size_t at = m.find(", (at time ");
        return at == std::string::npos ? m : m.substr(0, at);
    }
};

int info_bad(Thin &t, int tr)
{
    return t.trapped(
        [&] { cm_itranche_info(t.h, tr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1); });
}

TEST(TrancheInfo, HeaderGroupAndPaymentDescriptions)
{
    Thin t;
    ASSERT_NE(t.h, nullptr) << (t.misc.qelmmisc_errmsg[0] ? t.misc.qelmmisc_errmsg[0] : "");
    EXPECT_EQ(t.h->qelm_pmts_per_year, 12); // the monthly deal clock
    for (auto [step, want] : {std::pair{3, 4}, {0, 0}, {12, 1}}) {
        t.c->cmo_clock_step_mos = step;
        cmo_intranches(t.h);
        EXPECT_EQ(t.h->qelm_pmts_per_year, want) << step;
    }
    t.c->cmo_clock_step_mos = 1;
    cmo_intranches(t.h);
    ASSERT_EQ(t.trapped([&] { cmo_intranches2(t.h); }), 0) << t.msg();
    EXPECT_EQ(t.h->qelm_vgroupp, t.c->cmo_vgroupp);
    EXPECT_EQ(t.h->qelm_ngroups, t.c->cmo_max_groupno);
    // Both tranches: delay 24, monthly (12 payments a year).
    for (int tr : {1, 2}) {
        t.h->qelm_vtr_delay[tr] = t.h->qelm_vtr_payfreq[tr] = -1;
        ASSERT_EQ(t.trapped([&] { cmo_itninfo2(t.h, tr); }), 0) << t.msg();
        EXPECT_EQ(t.h->qelm_vtr_delay[tr], 24);
        EXPECT_EQ(t.h->qelm_vtr_payfreq[tr], 12);
    }
    EXPECT_NE(t.trapped([&] { cmo_itninfo2(t.h, 3); }), 0);
    // Tranche 0 (the residual) has no block: the deal clock's monthly step.
    ASSERT_EQ(t.trapped([&] { cmo_itninfo2(t.h, 0); }), 0) << t.msg();
    EXPECT_EQ(t.h->qelm_vtr_payfreq[0], 12);
    // Neither tranche names a release date: never before a release.
    int64_t rel = -1;
    EXPECT_EQ(cm_tranche_before_release(t.c, 1, &rel), 0);
    TRANCHE *a = cmo_trancheno_p(t.c, 1);
    a->t_unreleased = 1;
    EXPECT_EQ(cm_tranche_before_release(t.c, 1, &rel), 1);
    EXPECT_EQ(rel, a->t_release_date);
    t.c->cmo_portstr_mode = 1; // info-only deals: never
    EXPECT_EQ(cm_tranche_before_release(t.c, 1, nullptr), 0);
    t.c->cmo_portstr_mode = 0;
    a->t_unreleased = 0;
}

TEST(TrancheInfo, PriceYieldBasis)
{
    Thin t;
    ASSERT_NE(t.h, nullptr);
    TRANCHE *a = cmo_trancheno_p(t.c, 1);
    TRANCHE *b = cmo_trancheno_p(t.c, 2);
    ASSERT_EQ(a->t_py_basis, 1); // a principal-balance tranche
    t.h->qelm_vtr_deal_balance[1] = 5000000.0;
    double v = 0;
    // At the original face: A's face 6,000,000 times the scale 0.5.
    ASSERT_EQ(t.trapped([&] { v = cmo_get_tranche_py_basis(t.h, t.c, a, 1, 1, 0.5); }), 0) << t.msg();
    EXPECT_DOUBLE_EQ(v, 3000000.0);
    // At the current balance: 5,000,000 x 0.5.
    ASSERT_EQ(t.trapped([&] { v = cmo_get_tranche_py_basis(t.h, t.c, a, 0, 1, 0.5); }), 0) << t.msg();
    EXPECT_DOUBLE_EQ(v, 2500000.0);
    // A basis given as tranche B's face: 4,000,000.
    a->t_py_basis = 5, a->t_py_basis_given = 4, a->t_py_basis_ref = 2;
    t.h->qelm_py_basis_use_original_face = 1;
    ASSERT_EQ(t.trapped([&] { v = cmo_get_tranche_py_basis(t.h, t.c, a, 1, 1, 1.0); }), 0) << t.msg();
    EXPECT_DOUBLE_EQ(v, 4000000.0);
    // A basis given as group 0's balance: the collateral's previous balance.
    a->t_py_basis_given = 3, a->t_py_basis_ref = 0;
    ASSERT_EQ(t.trapped([&] { v = cmo_get_tranche_py_basis(t.h, t.c, a, 1, 1, 0.5); }), 0) << t.msg();
    EXPECT_DOUBLE_EQ(v, 0.5 * cm_coll_prev_bal(t.c, 0));
    EXPECT_GT(v, 0.0);
    a->t_py_basis_ref = 77; // no such group
    EXPECT_NE(t.trapped([&] { cmo_get_tranche_py_basis(t.h, t.c, a, 1, 1, 1.0); }), 0);
    EXPECT_EQ(t.msg(), "can't find GROUP# 77 ");
    a->t_py_basis = 1, a->t_py_basis_given = 0, a->t_py_basis_ref = 0;
    t.h->qelm_py_basis_use_original_face = 0;
    int type = -1;
    t.h->qelm_py_basis_use_bal = 2;
    EXPECT_EQ(t.trapped([&] { type = cmo_get_tranche_py_basis_type(t.h, t.c, b, 1); }), 0);
    EXPECT_EQ(type, 1);
    t.h->qelm_py_basis_use_bal = 1;
    EXPECT_EQ(t.trapped([&] { type = cmo_get_tranche_py_basis_type(t.h, t.c, b, 0); }), 0);
    EXPECT_EQ(type, 2);
    struct Row {
        int use_bal, use_orig, at_orig;
        const char *want;
    } rows[] = {
        {1, 0, 0,
         "Setting qelm_py_basis_use_bal=QELM_PY_BASIS_USE_NOTIONAL_BAL requires (direct or indirect) setting of "
         "qelm_select_qelmt_vectors[QELMTV_notional_bal]=TRUE"},
        {7, 0, 0, "Incorrect setting for qelm_py_basis_use_bal (7)"},
        {0, 3, 1, "Incorrect setting for qelm_py_basis_use_original_face (3)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.want);
        t.h->qelm_py_basis_use_bal = r.use_bal, t.h->qelm_py_basis_use_original_face = r.use_orig;
        EXPECT_NE(t.trapped([&] { cmo_get_tranche_py_basis(t.h, t.c, a, r.at_orig, 1, 1.0); }), 0);
        EXPECT_EQ(t.msg(), r.want);
    }
    t.h->qelm_py_basis_use_bal = t.h->qelm_py_basis_use_original_face = 0;
    a->t_py_basis = 0; // no basis type at all
    EXPECT_NE(t.trapped([&] { cmo_get_tranche_py_basis(t.h, t.c, a, 0, 1, 1.0); }), 0);
    EXPECT_EQ(t.msg(), "CMO_GET_TRANCHE_PY_BASIS: bad PY_BASIS type");
    a->t_py_basis = 1;
    EXPECT_DOUBLE_EQ(cmo_calc_optimal_coupon(t.c, nullptr, 1, 0), 9999999.0);
}

// Every basis setting on both paths, for each of the tranche's own basis
// types, at scale 0.5: A's face 6,000,000, its current balance in the handle
// 5,000,000, a NOTIONAL_BAL vector starting at 1,234,000 and a basis vector
// starting at 777 (neither scaled), a given basis of tranche B's face 4,000,000.
TEST(TrancheInfo, PriceYieldBasisTable)
{
    Thin t;
    ASSERT_NE(t.h, nullptr);
    QELM *h = t.h;
    TRANCHE *a = cmo_trancheno_p(t.c, 1);
    ASSERT_DOUBLE_EQ(h->qelm_vtr_origbal[1], 6000000.0);
    h->qelm_vtr_deal_balance[1] = 5000000.0;
    double notional[2] = {1234000.0, 1.0}, basisv[2] = {777.0, 1.0};
    double **notional_slot = &h->qelm_vinternal[(int)QELM_IV_CODE4 + (int)QELMTV_NOTIONAL_BAL - 4];
    double *was_notional = *notional_slot, *was_basis = h->qelmt_vresults[QELMTV_PY_BASIS_BAL];
    *notional_slot = notional;
    h->qelmt_vresults[QELMTV_PY_BASIS_BAL] = basisv;
    a->t_py_basis_given = PY_BASIS_TRANCHE_BAL, a->t_py_basis_ref = 2;
    struct Row {
        int at_orig, setting, own;
        double want;
    } rows[] = {
        // At the original face, by qelm_py_basis_use_original_face.
        {1, 0, 1, 3000000.0}, {1, 0, 2, 3000000.0}, {1, 0, 5, 3000000.0},
        {1, 1, 1, 3000000.0}, {1, 1, 2, 2500000.0}, {1, 1, 5, 2000000.0},
        {1, 2, 1, 2500000.0}, {1, 2, 2, 2500000.0}, {1, 2, 5, 2500000.0},
        // At the current balance, by qelm_py_basis_use_bal.
        {0, 0, 1, 2500000.0}, {0, 0, 2, 1234000.0}, {0, 0, 5, 777.0},
        {0, 1, 1, 1234000.0}, {0, 1, 2, 1234000.0}, {0, 1, 5, 1234000.0},
        {0, 2, 1, 2500000.0}, {0, 2, 2, 2500000.0}, {0, 2, 5, 2500000.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.at_orig ? "original" : "current") + " setting " + std::to_string(r.setting) +
                     " own type " + std::to_string(r.own));
        h->qelm_py_basis_use_original_face = r.at_orig ? r.setting : 0;
        h->qelm_py_basis_use_bal = r.at_orig ? 0 : r.setting;
        a->t_py_basis = (unsigned char)r.own;
        double v = -1;
        ASSERT_EQ(t.trapped([&] { v = cmo_get_tranche_py_basis(h, t.c, a, r.at_orig, 0, 0.5); }), 0) << t.msg();
        EXPECT_DOUBLE_EQ(v, r.want);
    }
    h->qelm_py_basis_use_original_face = h->qelm_py_basis_use_bal = 0;
    a->t_py_basis = 1, a->t_py_basis_given = 0, a->t_py_basis_ref = 0;
    *notional_slot = was_notional;
    h->qelmt_vresults[QELMTV_PY_BASIS_BAL] = was_basis;
}

TEST(TrancheInfo, ComputedHeaderAndTrancheEntries)
{
    Thin t;
    ASSERT_NE(t.h, nullptr);
    QELM *h = t.h;
    CMO *c = t.c;
    // Tranche 0 has no name of its own; A and B keep theirs.
    EXPECT_STREQ(h->qelm_vtr_name[0], "R");
    EXPECT_STREQ(h->qelm_vtr_name[1], "A");
    EXPECT_EQ(h->qelm_surplus_trancheno, 1);  // no SURPLUS named: the first block of tranche 1 takes it
    EXPECT_EQ(h->qelm_settle_yymm, 2006);     // settlement 20200630
    // Original balance: a face of 0.005 shows 0; a notional tranche falls
    // back on its original notional balance.
    TRANCHE *a = cmo_trancheno_p(c, 1);
    const double face = a->t_origbal;
    EXPECT_DOUBLE_EQ(h->qelm_vtr_origbal[1], 6000000.0);
    a->t_origbal = 0.005;
    ASSERT_EQ(t.trapped([&] { cmo_itninfo(h, 1); }), 0) << t.msg();
    EXPECT_EQ(h->qelm_vtr_origbal[1], 0.0);
    const unsigned char nt = a->t_notional_type;
    a->t_notional_type = TRANCHE_NOTIONAL_ALL;
    a->t_orig_notional_bal = 750000.0;
    ASSERT_EQ(t.trapped([&] { cmo_itninfo(h, 1); }), 0) << t.msg();
    EXPECT_DOUBLE_EQ(h->qelm_vtr_origbal[1], 750000.0);
    a->t_notional_type = nt, a->t_orig_notional_bal = 0, a->t_origbal = face;
    // One block with a fixed rate above 0 and no class.
    EXPECT_EQ(h->qelm_vtr_coupon_code[1], 2);
    EXPECT_EQ(h->qelm_vtr_block_code[1], 0);
    EXPECT_EQ(h->qelm_vtr_classno[1], -1);
    // A kind-0 tranche before its release is listed as kind 1.
    a->t_unreleased = 1;
    ASSERT_EQ(t.trapped([&] { cmo_itninfo2(h, 1); }), 0) << t.msg();
    EXPECT_EQ(h->qelm_vtr_kind[1], 1);
    a->t_unreleased = 0;
    ASSERT_EQ(t.trapped([&] { cmo_itninfo2(h, 1); }), 0) << t.msg();
    EXPECT_EQ(h->qelm_vtr_kind[1], 0);
    // The vector-size ceiling: none, 0 (the larger of allowed - offset and
    // 180: 200 - 50 = 150 gives 180), and a ceiling of its own.
    const int keep_size = c->cmo_max_cf_vectsize, keep_ceiling = c->cmo_override_max_cf_vectsize,
              keep_offset = c->cmo_output_offset_period;
    struct Row {
        int ceiling, size, offset, want;
    } rows[] = {{-9988, 200, 50, -9988}, {0, 200, 50, 180}, {0, 400, 50, 350}, {300, 200, 50, 200}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.ceiling);
        c->cmo_override_max_cf_vectsize = r.ceiling, c->cmo_max_cf_vectsize = r.size;
        c->cmo_output_offset_period = r.offset;
        ASSERT_EQ(t.trapped([&] { cmo_intranches2(h); }), 0) << t.msg();
        EXPECT_EQ(h->qelm_max_vectsize, r.want);
    }
    c->cmo_max_cf_vectsize = keep_size, c->cmo_override_max_cf_vectsize = keep_ceiling;
    c->cmo_output_offset_period = keep_offset;
    // Credit enhancements: count + 2 entries, made once; expenses: one entry
    // each with its payment block, made again on every fill.
    CREDIT_ENHANCEMENT cred{};
    BLOCK *blk = a->t_block_list->trblk_blkp;
    cred.cred_pseudo_block = blk;
    CREDIT_ENHANCEMENT *vcred[1] = {&cred};
    EXPENSE e2{}, e1{};
    e1.exp_next = &e2;
    e2.exp_blkp = blk;
    CREDIT_ENHANCEMENT **keep_vcred = c->cmo_vcredp;
    const int keep_ncred = c->cmo_ncredits;
    EXPENSE *keep_exp = c->cmo_first_expp;
    c->cmo_vcredp = vcred, c->cmo_ncredits = 1, c->cmo_first_expp = &e1;
    ASSERT_EQ(t.trapped([&] { cmo_intranches2(h); }), 0) << t.msg();
    EXPECT_EQ(h->qelm_n_credit_ptrs, 3);
    EXPECT_EQ(h->qelm_vcreditp[0], &cred);
    EXPECT_EQ(h->qelm_vcredit_blkp[0], blk);
    EXPECT_EQ(h->qelm_vcreditp[1], nullptr);
    ASSERT_EQ(h->qelm_n_expense_ptrs, 2);
    EXPECT_EQ(h->qelm_vexpensep[0], &e1);
    EXPECT_EQ(h->qelm_vexpense_blkp[0], nullptr);
    EXPECT_EQ(h->qelm_vexpense_blkp[1], blk);
    c->cmo_first_expp = nullptr;
    ASSERT_EQ(t.trapped([&] { cmo_intranches2(h); }), 0) << t.msg();
    EXPECT_EQ(h->qelm_n_expense_ptrs, 0);
    EXPECT_EQ(h->qelm_vexpensep, nullptr);
    EXPECT_EQ(h->qelm_n_credit_ptrs, 3); // kept
    c->cmo_vcredp = keep_vcred, c->cmo_ncredits = keep_ncred, c->cmo_first_expp = keep_exp;
}

// A run of the fixture with NOTIONAL_BAL (code 8), ACCRDIRPRINCIPAL (6),
// COLLAT_ORIGBAL (47), ACCUM_DEFERCLAIM_DUE (40) and COLLAT_AHB_INT (104)
// selected; the statistics of A wire A's result vectors.
TEST(TrancheInfo, ResultVectorPointersAfterARun)
{
    Thin t;
    ASSERT_NE(t.h, nullptr);
    QELM *h = t.h;
    CMO *c = t.c;
    ASSERT_EQ(t.run_selecting({6, 8, 40, 47, 104}), 0) << t.msg();
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << t.msg();
    SCEN_DSKIO *sp = c->cmo_v_scen_dskiop[c->cmo_dskio_ith_scenario];
    ASSERT_NE(sp->sdsk_vfields[11], nullptr);
    ASSERT_NE(sp->sdsk_vfields[13], nullptr);
    double **r = h->qelmt_vresults;
    EXPECT_EQ(h->qelm_info_trancheno, 1);
    EXPECT_EQ(c->cmo_info_trancheno, 1);
    // 0 .. 3: the utility record's vectors, also handed out as qelmt_v*.
    EXPECT_EQ(r[0], h->qelmt_vprincipal);
    EXPECT_EQ(r[1], h->qelmt_vinterest);
    EXPECT_EQ(r[2], h->qelmt_vcashflow);
    EXPECT_EQ(r[3], h->qelmt_vbalance);
    // SURPLUS: A holds the deal's surplus block (the first tranche's), so it
    // gets the deal's surplus, element by element as its other vectors, all
    // zeros here (pool net 5.5 = coupons).
    ASSERT_NE(sp->sdsk_surplus, nullptr);
    ASSERT_NE(h->qelm_vsurplus, nullptr);
    EXPECT_NE(h->qelm_vsurplus, CMO_ZEROVECT);
    EXPECT_EQ(r[24], h->qelm_vsurplus);
    EXPECT_EQ(h->qelm_vsurplus[1], 0.0);
    EXPECT_EQ(sp->sdsk_surplus[c->cmo_first_curper], 0.0);
    EXPECT_EQ(r[4], nullptr);       // not selected
    EXPECT_EQ(r[8], sp->sdsk_vfields[11]);
    EXPECT_EQ(r[6], sp->sdsk_vfields[13]);
    EXPECT_EQ(r[47], CMO_ZEROVECT);  // a collateral code on an ordinary tranche
    EXPECT_EQ(r[40], CMO_ZEROVECT);  // no deferred claims
    EXPECT_EQ(r[104], CMO_ZEROVECT); // no holdbacks
    // The internal set: the utility record, then codes 4 .. 23 by field
    // whatever the selection (code 21 the zeros).
    EXPECT_EQ(h->qelm_vinternal[0], h->qelmt_vprincipal);
    EXPECT_EQ(h->qelm_vinternal[QELM_IV_CODE4 + 8 - 4], sp->sdsk_vfields[11]);
    EXPECT_EQ(h->qelm_vinternal[QELM_IV_CODE4 + 21 - 4], CMO_ZEROVECT);
    EXPECT_EQ(h->qelm_vinternal[QELM_IV_CODE4], sp->sdsk_vfields[4]); // code 4 unselected: the store's own
    // Outputs: the face, 29 days accrued, the basis of the holding.
    double basis = 0, bal = 0, f1 = 0, f2 = 0, *sv = nullptr;
    int dc1 = 0, dc2 = 0, given = -1;
    auto info = [&](double face, double scale) {
        return t.trapped([&] { cm_itranche_info(h, 1, &basis, &bal, &dc1, &dc2, &f1, &f2, &sv, &given, face, scale); });
    };
    ASSERT_EQ(info(0.0, 1.0), 0) << t.msg();
    EXPECT_DOUBLE_EQ(bal, 6000000.0);
    EXPECT_EQ(dc1, 29);
    EXPECT_EQ(given, 0);
    EXPECT_EQ(sv, h->qelm_vsurplus);
    ASSERT_EQ(info(1000000.0, 1.0), 0) << t.msg();
    EXPECT_DOUBLE_EQ(bal, 1000000.0);
    // A notional basis reads the first NOTIONAL_BAL value; checking passes
    // now that the vector is selected.
    sp->sdsk_vfields[11][0] = 1234.5;
    h->qelm_py_basis_use_bal = 1;
    ASSERT_EQ(info(0.0, 1.0), 0) << t.msg();
    EXPECT_DOUBLE_EQ(basis, 1234.5);
    h->qelm_py_basis_use_bal = 0;
    // A stated basis amount: times the scale, with the override mark.
    TRANCHE *a = cmo_trancheno_p(c, 1);
    a->t_py_basis_amt = 2000000.0;
    ASSERT_EQ(info(0.0, 0.5), 0) << t.msg();
    EXPECT_DOUBLE_EQ(basis, 1000000.0);
    EXPECT_EQ(given, 1);
    a->t_py_basis_amt = 0;
    // As a collateral pseudo tranche A reads the collateral column: 47 is
    // field 13; the asset-level and gross-margin codes are zeros.
    const signed char kind = a->t_kind;
    a->t_kind = TRANCHE_KIND_COLLAT;
    ASSERT_EQ(info(0.0, 1.0), 0) << t.msg();
    EXPECT_EQ(r[47], sp->sdsk_vfields[13]);
    EXPECT_EQ(r[8], CMO_ZEROVECT);
    EXPECT_EQ(r[40], CMO_ZEROVECT);
    EXPECT_EQ(r[3], h->qelmt_vbalance);
    a->t_kind = kind;
    // Without a store every selected field reads as zeros.
    const int ith = c->cmo_dskio_ith_scenario;
    c->cmo_dskio_ith_scenario = c->cmo_v_scen_dskio_cap;
    ASSERT_EQ(info(0.0, 1.0), 0) << t.msg();
    EXPECT_EQ(r[8], CMO_ZEROVECT);
    EXPECT_EQ(r[0], h->qelmt_vprincipal);
    c->cmo_dskio_ith_scenario = ith;
    // A child deal's tranche gets its flows from the utility record too.
    c->cmo_parent_cmop = c;
    EXPECT_EQ(info(0.0, 1.0), 0) << t.msg();
    c->cmo_parent_cmop = nullptr;
    EXPECT_EQ(r[0], h->qelmt_vprincipal);
    EXPECT_EQ(r[3], h->qelmt_vbalance);
    // Refused: a tranche outside the deal.
    EXPECT_NE(info_bad(t, 3), 0);
}

// The marks of the deal and its tranches that decide which selected vectors
// read as zeros: deferred claims, SUPPORT_PCT of an asset-level deal, class
// links, an expense's count, and for a collateral pseudo tranche the
// asset-level, gross-margin, reinvestment-group and collateral-group marks.
// Collateral codes 4, 5, 50, 56 and 66 read fields 4, 12, 16, 19 and 29, which
// the ordinary codes 4, 5, 10, 16 and 26 store for every tranche.
TEST(TrancheInfo, MarksDecideTheZeroVectors)
{
    Thin t;
    ASSERT_NE(t.h, nullptr);
    QELM *h = t.h;
    CMO *c = t.c;
    ASSERT_EQ(t.run_selecting({4, 5, 10, 16, 26, 34, 40, 50, 56, 66}), 0) << t.msg();
    SCEN_DSKIO *sp = c->cmo_v_scen_dskiop[c->cmo_dskio_ith_scenario];
    double *const *f = sp->sdsk_vfields;
    for (int field : {4, 12, 16, 19, 29, 34, 86}) ASSERT_NE(f[field], nullptr) << field;
    double **r = h->qelmt_vresults;
    auto info = [&] {
        return t.trapped(
            [&] { cm_itranche_info(h, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1); });
    };
    TRANCHE *a = cmo_trancheno_p(c, 1);
    BLOCK *blk = a->t_block_list->trblk_blkp;
    // An ordinary tranche: deferred claims only with its mark; SUPPORT_PCT
    // (field 86) stands on a deal that is not asset-level.
    ASSERT_EQ(info(), 0) << t.msg();
    double *const util_balance = r[3];
    ASSERT_NE(util_balance, nullptr);
    EXPECT_NE(util_balance, CMO_ZEROVECT);
    EXPECT_EQ(r[40], CMO_ZEROVECT);
    EXPECT_EQ(r[34], f[86]);
    EXPECT_EQ(r[4], f[4]);
    a->t_deferclaim_mark = 1;
    ASSERT_EQ(info(), 0) << t.msg();
    EXPECT_EQ(r[40], f[34]);
    a->t_deferclaim_mark = 0;
    // An asset-level deal: SUPPORT_PCT is zeros for a tranche out of credit
    // support or under support mode 1, stands for a tranche with flag 0x400,
    // and otherwise follows whether the tranche has credit support.
    c->cmo_wl_marker = 1;
    struct Row {
        uint16_t flags;
        unsigned char mode;
        bool zero;
    } rows[] = {{TRANCHE_FLAG_NO_CREDSUPP, 0, true}, {0, 1, true}, {0x400, 1, true}, {0x400, 0, false}};
    const uint16_t keep_flags = a->t_flags;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.flags * 10 + row.mode);
        a->t_flags = row.flags, c->cmo_support_mode = row.mode;
        ASSERT_EQ(info(), 0) << t.msg();
        EXPECT_EQ(r[34], row.zero ? CMO_ZEROVECT : f[86]);
    }
    // Otherwise the credit model decides: the thin deal models no losses,
    // so A has no credit support and its SUPPORT_PCT is zeros; with a loss
    // model and support records A has support, and its SUPPORT_PCT stands.
    a->t_flags = 0, c->cmo_support_mode = 0;
    ASSERT_EQ(info(), 0) << t.msg();
    EXPECT_EQ(r[34], CMO_ZEROVECT);
    CREDSUPP_REC recs[3]{};
    CREDSUPP_REC *const keep_recs = a->t_credsupp_recs;
    const unsigned char keep_losses = c->cmo_has_loss_model;
    a->t_credsupp_recs = recs, c->cmo_has_loss_model = 1;
    ASSERT_EQ(info(), 0) << t.msg();
    EXPECT_EQ(r[34], f[86]);
    a->t_credsupp_recs = keep_recs, c->cmo_has_loss_model = keep_losses;
    a->t_flags = keep_flags, c->cmo_wl_marker = 0;
    // A block in a class keeps its scheduled and unscheduled principal,
    // with or without the tranche's stats mark.
    CLASS cls{};
    blk->pb_classp = &cls;
    for (const unsigned char mark : {0, 1}) {
        a->t_stats_mark = mark;
        ASSERT_EQ(info(), 0) << t.msg();
        EXPECT_EQ(r[4], f[4]);
    }
    a->t_stats_mark = 0, blk->pb_classp = nullptr;
    // An expense tranche: BALANCE only while the expense counts a value.
    EXPENSE e{};
    a->t_expensep = &e;
    ASSERT_EQ(info(), 0) << t.msg();
    EXPECT_EQ(r[3], CMO_ZEROVECT);
    e.exp_n_miscval = 1;
    ASSERT_EQ(info(), 0) << t.msg();
    EXPECT_EQ(r[3], util_balance);
    a->t_expensep = nullptr;
    // As a collateral pseudo tranche of its block's group g.
    const signed char kind = a->t_kind;
    a->t_kind = TRANCHE_KIND_COLLAT;
    const int g = blk->pb_groupno;
    GROUP *gp = c->cmo_vgroupp[g];
    ASSERT_NE(gp, nullptr);
    ASSERT_EQ(info(), 0) << t.msg();
    for (int code : {50, 56, 66}) EXPECT_EQ(r[code], CMO_ZEROVECT) << code;
    EXPECT_EQ(r[4], f[4]);
    EXPECT_EQ(r[5], f[12]);
    c->cmo_wl_marker = 1, c->cmo_has_gross_margin = 1, c->cmo_reinv_groupno1 = g + 1;
    ASSERT_EQ(info(), 0) << t.msg();
    EXPECT_EQ(r[50], f[16]);
    EXPECT_EQ(r[56], f[19]);
    EXPECT_EQ(r[66], f[29]);
    c->cmo_reinv_groupno1 = g + 2; // another group reinvests
    ASSERT_EQ(info(), 0) << t.msg();
    EXPECT_EQ(r[66], CMO_ZEROVECT);
    // Scheduled and unscheduled principal: zeros only when both the deal and
    // the group carry bit 0x1.
    c->cmo_collat_group_marks = 1;
    ASSERT_EQ(info(), 0) << t.msg();
    EXPECT_EQ(r[4], f[4]);
    gp->group_coll_marks = 1;
    ASSERT_EQ(info(), 0) << t.msg();
    EXPECT_EQ(r[4], CMO_ZEROVECT);
    EXPECT_EQ(r[5], CMO_ZEROVECT);
    gp->group_coll_marks = 0, c->cmo_collat_group_marks = 0;
    c->cmo_wl_marker = 0, c->cmo_has_gross_margin = 0, c->cmo_reinv_groupno1 = 0;
    // A student-loan deal asking for code 146: the status block holds the
    // store's fields 94 to 105 in order (zeros where a field is not stored),
    // for a group without FORMULA only, and for no ordinary tranche.
    double stored[12][2] = {};
    double *keep_fields[12];
    for (int k = 0; k < 12; ++k) keep_fields[k] = sp->sdsk_vfields[94 + k];
    for (int k = 0; k < 11; ++k) sp->sdsk_vfields[94 + k] = stored[k];
    sp->sdsk_vfields[105] = nullptr;
    c->cmo_has_student_loans = 1;
    const unsigned char keep146 = c->cmo_vect_requested[146];
    c->cmo_vect_requested[146] = 2;
    ASSERT_EQ(info(), 0) << t.msg();
    ASSERT_NE(h->qelmt_vstl_status, nullptr);
    for (int k = 0; k < 11; ++k) EXPECT_EQ(h->qelmt_vstl_status[k], stored[k]) << k;
    EXPECT_EQ(h->qelmt_vstl_status[11], CMO_ZEROVECT);
    void *const keep_formula = gp->group_formula_expr;
    gp->group_formula_expr = &stored; // any formula
    ASSERT_EQ(info(), 0) << t.msg();
    EXPECT_EQ(h->qelmt_vstl_status, nullptr);
    gp->group_formula_expr = keep_formula;
    a->t_kind = kind;
    ASSERT_EQ(info(), 0) << t.msg();
    EXPECT_EQ(h->qelmt_vstl_status, nullptr);
    c->cmo_vect_requested[146] = keep146, c->cmo_has_student_loans = 0;
    for (int k = 0; k < 12; ++k) sp->sdsk_vfields[94 + k] = keep_fields[k];
}

// Header entries moved by the deal's marks: the update months under the
// clock's month mode 1, the period shift, the second surplus-tranche number
// and the kind code; a kind-3 tranche's original balance at the latest update;
// a tranche's history values of the base month.
// The coupon-cap shortfalls of a tranche whose block is in a class: a class
// whose COUPONCAP shortfalls earn NO_ACCUM has no ACCUMCPCAPSHORT (26); when
// it does not pay them back either (SHORTFALL_PAYBACK COUPONCAP FALSE),
// COUPONCAPSHORT (25) and PAYBACKCPCAPSHORT (27) read as zeros too. Codes
// 25, 26 and 27 read fields 24, 29 and 25.
TEST(TrancheInfo, CouponCapShortfallsByTheBlocksClass)
{
    Thin t;
    ASSERT_NE(t.h, nullptr);
    QELM *h = t.h;
    CMO *c = t.c;
    ASSERT_EQ(t.run_selecting({25, 26, 27}), 0) << t.msg();
    double *const *f = c->cmo_v_scen_dskiop[c->cmo_dskio_ith_scenario]->sdsk_vfields;
    for (int field : {24, 25, 29}) ASSERT_NE(f[field], nullptr) << field;
    double **r = h->qelmt_vresults;
    auto info = [&] {
        return t.trapped(
            [&] { cm_itranche_info(h, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1); });
    };
    TRANCHE *a = cmo_trancheno_p(c, 1);
    BLOCK *blk = a->t_block_list->trblk_blkp;
    CLASS cls{};
    blk->pb_classp = &cls;
    constexpr int kCouponCap = 4; // the shortfall kind COUPONCAP
    struct Row {
        uint8_t earn, payback; // SHORTFALL_EARN_INT and SHORTFALL_PAYBACK codes
        uint8_t stats_mark;
        bool zero25_27, zero26;
    } rows[] = {
        {1, 1, 0, false, false}, // TRUE, TRUE: all stand
        {2, 2, 0, false, false}, // FALSE, FALSE: the shortfalls accumulate
        {3, 1, 0, false, true},  // NO_ACCUM, paid back: nothing accumulates
        {3, 2, 0, true, true},   // NO_ACCUM, not paid back: none tracked
        {3, 2, 1, false, false}, // the tranche's stats mark keeps them
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.earn * 100 + row.payback * 10 + row.stats_mark);
        cls.class_shortfalls_earn_int[kCouponCap] = row.earn;
        cls.class_shortfalls_payback[kCouponCap] = row.payback;
        a->t_stats_mark = row.stats_mark;
        ASSERT_EQ(info(), 0) << t.msg();
        EXPECT_EQ(r[25], row.zero25_27 ? CMO_ZEROVECT : f[24]);
        EXPECT_EQ(r[26], row.zero26 ? CMO_ZEROVECT : f[29]);
        EXPECT_EQ(r[27], row.zero25_27 ? CMO_ZEROVECT : f[25]);
    }
    // Scheduled principal selected: handed out, not refused.
    a->t_stats_mark = 0;
    unsigned char &sel4 = c->cmo_vect_requested[4];
    const unsigned char keep4 = sel4;
    sel4 = 2;
    ASSERT_EQ(info(), 0) << t.msg();
    EXPECT_NE(r[4], nullptr);
    sel4 = keep4;
    blk->pb_classp = nullptr;
}

TEST(TrancheInfo, HeaderMarksAndHistoryValues)
{
    Thin t;
    ASSERT_NE(t.h, nullptr);
    QELM *h = t.h;
    CMO *c = t.c;
    // The fixture's one update file is June 2020; there is no previous one.
    EXPECT_EQ(h->qelm_latest_cdu_yymm, 2006);
    EXPECT_EQ(h->qelm_previous_cdu_yymm, 0);
    c->cmo_dealclock.dealclock_month_mode = 1;
    ASSERT_EQ(t.trapped([&] { cmo_intranches(h); }), 0) << t.msg();
    EXPECT_EQ(h->qelm_latest_cdu_yymm, 2005);
    EXPECT_EQ(h->qelm_previous_cdu_yymm, 0);
    c->cmo_dealclock.dealclock_month_mode = 0;
    // First period count: 7 - 1 + 2 = 8, one more with the shift; a negative
    // offset counts as 0: 7 - 1 + 0 = 6 (+1).
    const int keep_first = c->cmo_run_first_period, keep_off = c->cmo_dealclock.dealclock_cdu_coll_offset;
    struct Row {
        int offset;
        unsigned char shift;
        int want;
    } rows[] = {{2, 0, 8}, {2, 1, 9}, {-3, 0, 6}, {-3, 1, 7}};
    c->cmo_run_first_period = 7;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.offset * 10 + row.shift);
        c->cmo_dealclock.dealclock_cdu_coll_offset = row.offset, c->cmo_period_shift = row.shift;
        ASSERT_EQ(t.trapped([&] { cmo_intranches(h); }), 0) << t.msg();
        EXPECT_EQ(h->qelm_first_period, row.want);
    }
    c->cmo_run_first_period = keep_first, c->cmo_dealclock.dealclock_cdu_coll_offset = keep_off;
    c->cmo_period_shift = 0;
    // Without a surplus block: -1, or 0 when the deal has a second number.
    const int keep_blockno = c->cmo_surplus_blockno;
    c->cmo_surplus_blockno = 0;
    ASSERT_EQ(t.trapped([&] { cmo_intranches(h); }), 0) << t.msg();
    EXPECT_EQ(h->qelm_surplus_trancheno, -1);
    c->cmo_surplus_trancheno2 = 2;
    c->cmo_kind_code = 3;
    ASSERT_EQ(t.trapped([&] { cmo_intranches(h); }), 0) << t.msg();
    EXPECT_EQ(h->qelm_surplus_trancheno, 0);
    EXPECT_EQ(h->qelm_deal_kind_code, 3);
    // A kind code outside 0, 2, 3 and 7 is a broken record: raised on the
    // deal, where a debug build's check used to end the host.
    for (int bad : {1, 5, 255}) {
        SCOPED_TRACE(bad);
        c->cmo_kind_code = (unsigned char)bad;
        EXPECT_NE(t.trapped([&] { cmo_intranches(h); }), 0);
        EXPECT_EQ(t.msg(), "cmo_intranches: deal kind code " + std::to_string(bad) + " is not one of 0, 2, 3 and 7");
    }
    c->cmo_surplus_blockno = keep_blockno, c->cmo_surplus_trancheno2 = 0, c->cmo_kind_code = 0;
    // A kind-3 tranche whose face is 0.005 shows 0, unless the deal's mark
    // recomputes it from its block: A's one block of 6,000,000.
    TRANCHE *a = cmo_trancheno_p(c, 1);
    const double face = a->t_origbal;
    const signed char kind = a->t_kind;
    a->t_origbal = 0.005, a->t_kind = TRANCHE_KIND_CLASS_PSEUDO;
    ASSERT_EQ(t.trapped([&] { cmo_itninfo(h, 1); }), 0) << t.msg();
    EXPECT_EQ(h->qelm_vtr_origbal[1], 0.0);
    c->cmo_origbal_recompute = 1;
    ASSERT_EQ(t.trapped([&] { cmo_itninfo(h, 1); }), 0) << t.msg();
    EXPECT_DOUBLE_EQ(h->qelm_vtr_origbal[1], 6000000.0);
    c->cmo_origbal_recompute = 0, a->t_origbal = face, a->t_kind = kind;
    // History values: record k holds 1000 k + field; only a month whose
    // values were read is copied, from the record of the base month. The
    // fixture keeps one history record; six history periods give seven.
    const int keep_hist = c->cmo_n_hist_pers;
    c->cmo_n_hist_pers = 6;
    ASSERT_EQ(t.trapped([&] { cm_alloc_hist_pmts(c, a, 0); }), 0) << t.msg();
    c->cmo_n_hist_pers = keep_hist;
    ASSERT_NE(a->t_hist_pmts, nullptr);
    const int n = a->t_n_hist_pmts;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < DSKIOT_NFIELDS; ++j) a->t_hist_pmts[k * DSKIOT_NFIELDS + j] = 1000.0 * k + j;
    ASSERT_EQ(t.trapped([&] { cmo_itninfo3(h, 1); }), 0) << t.msg();
    EXPECT_EQ(h->qelm_vperiod_results[0][1], 0.0);
    const int64_t base = c->cmo_base_cdu_date > 0 && (c->cmo_settle_cdu_date <= 0 || c->cmo_base_cdu_date < c->cmo_settle_cdu_date)
                             ? c->cmo_base_cdu_date : c->cmo_settle_cdu_date;
    int ci = -1;
    ASSERT_EQ(t.trapped([&] { ci = cm_cdu_date_to_curper(c, base); }), 0) << t.msg();
    ci += c->cmo_settle_to_start_npers - c->cmo_output_offset_period;
    ASSERT_GE(ci, 0);
    ASSERT_LT(ci, n);
    for (int k = 0; k < n; ++k) a->t_hist_known[k] = k == ci;
    ASSERT_EQ(t.trapped([&] { cmo_itninfo3(h, 1); }), 0) << t.msg();
    EXPECT_EQ(h->qelm_vperiod_results[0][1], 1000.0 * ci);
    EXPECT_EQ(h->qelm_vperiod_results[25][1], 1000.0 * ci + 25);
    EXPECT_EQ(h->qelm_vperiod_results[0][2], 0.0); // B untouched
}

// A run forcing a day count or a business-day method hands them to the
// interest accrual; only the day count by period is refused.
TEST(TrancheInfo, ForcedDayCountsOfARun)
{
    for (int which : {0, 1}) {
        SCOPED_TRACE(which);
        Thin t;
        ASSERT_NE(t.h, nullptr);
        (which ? t.h->qelm_cashflows_force_businessday_method : t.h->qelm_cashflows_force_daycount_method) = 2;
        EXPECT_EQ(t.run_selecting({}), 0) << t.msg();
    }
    Thin t;
    ASSERT_NE(t.h, nullptr);
    t.h->qelm_cashflows_force_daycount_method = QELM_DAYCOUNT_VECTOR;
    EXPECT_NE(t.run_selecting({}), 0);
    EXPECT_NE(t.msg().find("QELM_CASHFLOWS:  Can't run with forced daycount method as QELM_DAYCOUNT_VECTOR"),
              std::string::npos)
        << t.msg();
}

TEST(TrancheInfo, IndexTableAndBlockListOfADealWithoutIndexes)
{
    Thin t;
    ASSERT_NE(t.h, nullptr);
    ASSERT_EQ(t.trapped([&] { cmo_fill_qelm_vindex_info(t.h); }), 0) << t.msg();
    EXPECT_EQ(t.h->qelm_n_index_used, 0);
    EXPECT_EQ(t.h->qelm_max_n_index_info, t.c->cmo_n_index_info - 1);
    ASSERT_EQ(t.trapped([&] { cmo_fill_qelm_vindex_info(t.h); }), 0) << t.msg(); // a second fill reuses the vector
    EXPECT_EQ(cmoi_index_name(t.c, -1, 0), std::string("STEPUP"));
    EXPECT_EQ(cmoi_index_name(t.c, -999, 1), std::string("DUMMY"));
    // Standard index 0 by its catalogue name; without INDEXES.IDL the full
    // name is the same.
    const char *name = nullptr;
    ASSERT_EQ(t.trapped([&] { name = cmoi_index_name(t.c, 0, 0); }), 0) << t.msg();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), "LIBOR_1MO");
    ASSERT_EQ(t.trapped([&] { name = cmoi_index_name(t.c, 0, 1); }), 0) << t.msg();
    EXPECT_EQ(std::string(name ? name : ""), "LIBOR_1MO");
    EXPECT_NE(t.trapped([&] { cmoi_index_name(t.c, 100000, 0); }), 0);
    EXPECT_EQ(cmo_maybe_change_index_to_proxy(t.c, 3), 3); // no run yet
    EXPECT_EQ(cmo_maybe_change_index_to_proxy(t.c, -5), -5);
    int lag = -1, best = 0;
    ASSERT_EQ(t.trapped([&] { best = cmoi_best_indexdep(t.c, 1, &lag); }), 0) << t.msg();
    EXPECT_EQ(best, -1); // fixed coupons: no index
    EXPECT_EQ(lag, 0);
    EXPECT_NE(t.trapped([&] { cmoi_best_indexdep(t.c, 999, nullptr); }), 0); // no such tranche
    {
        // The first floating block's coupon index is the tranche's best index.
        BLOCK_REF *ep = cmo_trancheno_p(t.c, 1)->t_block_list;
        ASSERT_NE(ep, nullptr);
        BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(t.c, ep->trblk_blockno);
        ASSERT_NE(bp, nullptr);
        const uint8_t was_floater = bp->pb_is_floater;
        const int32_t was_index = bp->pb_first_indexno;
        bp->pb_is_floater = 1;
        bp->pb_first_indexno = 2;
        ASSERT_EQ(t.trapped([&] { best = cmoi_best_indexdep(t.c, 1, nullptr); }), 0) << t.msg();
        EXPECT_EQ(best, 2);
        // Its lag as the block descriptions report it: 3 - 1 - (1 - 1).
        const int32_t was_lag = bp->pb_index_lag;
        bp->pb_index_lag = 3;
        t.c->cmo_index_lag_base = 1;
        ASSERT_EQ(t.trapped([&] { best = cmoi_best_indexdep(t.c, 1, &lag); }), 0) << t.msg();
        EXPECT_EQ(lag, 2);
        bp->pb_index_lag = was_lag;
        t.c->cmo_index_lag_base = 0;
        bp->pb_is_floater = was_floater;
        bp->pb_first_indexno = was_index;
    }
    // A mode outside 0 to 2 describes nothing and leaves an empty list.
    BLOCKINFO *list = nullptr;
    int n = -1;
    ASSERT_EQ(t.trapped([&] { n = cmo_make_tranche_block_list(t.c, 1, 5, 0, &list); }), 0) << t.msg();
    EXPECT_EQ(n, 0);
    EXPECT_EQ(list, nullptr);
}

TEST(TrancheInfo, BlockDescriptionsWithStages)
{
    Thin t;
    ASSERT_NE(t.h, nullptr);
    TRANCHE *trp = cmo_trancheno_p(t.c, 1);
    BLOCK *bp = cmo_blockno_p(t.c, trp->t_block_list->trblk_blockno);
    // The block's own terms: margin 1.0 with a step margin of 0.25.
    bp->pb_stage.stage_margin.exprdbl_value = 1.0;
    bp->pb_stage.stage_step_margin = 0.25;
    // Two later stages, far enough out that the block's own stays in force.
    BLOCK_STAGE s2{}, s3{};
    s2.stage_start = 20990101;
    s2.stage_first_pay_per = 12;
    s2.stage_final_mark = 1;
    s2.stage_kw_given[STAGEKW_DAYCOUNT] = 1;
    s2.stage_kw_given[STAGEKW_FREQ] = 1;
    s2.stage_freq_mos = 3;
    s2.stage_kw_given[STAGEKW_COUPON_MARGIN] = 1;
    s2.stage_margin.exprdbl_value = 10000004.0;
    s2.stage_kw_given[11] = 1; // the step margin, given as 0
    s3.stage_start = 20991001;
    s3.stage_first_pay_per = 24;
    s3.stage_kw_given[STAGEKW_COUPON_INDEX] = 1;
    s3.stage_indexno = STAGE_INDEX_DUMMY;
    s3.stage_kw_given[STAGEKW_COUPON_FLOOR] = 1;
    s3.stage_floor.exprdbl_value = 1.5;
    char dummy_expr = 0;
    s3.stage_floor.exprdbl_exprp = &dummy_expr;
    bp->pb_stage.stage_nextp = &s2;
    s2.stage_nextp = &s3;

    BLOCKINFO *list = nullptr;
    int n = -1;
    ASSERT_EQ(t.trapped([&] { n = cmo_make_tranche_block_list(t.c, 1, 0, 0, &list); }), 0) << t.msg();
    ASSERT_EQ(n, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(bp->pb_curstagep, &bp->pb_stage); // the stage in force is put back
    EXPECT_DOUBLE_EQ(list->bi_margin, 1.0);
    EXPECT_DOUBLE_EQ(list->bi_step_margin, 0.25);
    EXPECT_DOUBLE_EQ(list->bi_floor, 1.25); // margin + step margin
    ASSERT_EQ(list->bi_ntransitions, 2);
    const BLOCKINFO_TRANSITION &a = list->bi_transitions[0], &b = list->bi_transitions[1];
    EXPECT_EQ(a.bit_start, 12);
    EXPECT_EQ(a.bit_end, 23);
    EXPECT_EQ(a.bit_final, 1);
    EXPECT_EQ(a.bit_change_marks[0], 0x3); // day count, none given: code 0
    EXPECT_EQ(a.bit_valuesp->bi_dc_code, 0);
    EXPECT_EQ(a.bit_change_marks[2], 0x3);
    EXPECT_EQ(a.bit_valuesp->bi_pmts_per_year[0], 4);
    EXPECT_EQ(a.bit_change_marks[6], 0x5); // a margin reference
    EXPECT_EQ(a.bit_valuesp->bi_margin_ref, 4);
    EXPECT_EQ(a.bit_change_marks[10], 0x3);
    EXPECT_DOUBLE_EQ(a.bit_valuesp->bi_step_margin, 8888888.0);
    EXPECT_EQ(a.bit_change_marks[1], 0); // unchanged kinds stay clear
    EXPECT_EQ(b.bit_end, 0);
    EXPECT_EQ(b.bit_change_marks[4], 0x1); // no valid index
    EXPECT_STREQ(b.bit_valuesp->bi_index_name, "NONAME");
    EXPECT_EQ(b.bit_change_marks[8], 0x5); // a floor formula
    EXPECT_DOUBLE_EQ(b.bit_valuesp->bi_floor, 1.5);

    // Mode 1 keeps no final marks; a floor value larger than margin + step
    // margin is kept; mode 2 describes the tranche's group list (none here).
    bp->pb_stage.stage_floor.exprdbl_value = 2.0;
    ASSERT_EQ(t.trapped([&] { n = cmo_make_tranche_block_list(t.c, 1, 1, 0, &list); }), 0) << t.msg();
    ASSERT_EQ(n, 1);
    EXPECT_EQ(list->bi_transitions[0].bit_final, 0);
    EXPECT_DOUBLE_EQ(list->bi_floor, 2.0);
    ASSERT_EQ(t.trapped([&] { n = cmo_make_tranche_block_list(t.c, 1, 2, 0, &list); }), 0) << t.msg();
    EXPECT_EQ(n, 0);
    EXPECT_EQ(list, nullptr);
    // Mode 2 with a group list takes whole shares.
    trp->t_group_block_list = trp->t_block_list;
    trp->t_group_nblocks = 1;
    trp->t_block_list->trblk_prin_share = 0.5;
    ASSERT_EQ(t.trapped([&] { n = cmo_make_tranche_block_list(t.c, 1, 2, 0, &list); }), 0) << t.msg();
    ASSERT_EQ(n, 1);
    EXPECT_DOUBLE_EQ(list->bi_share[0], 1.0);
    ASSERT_EQ(t.trapped([&] { n = cmo_make_tranche_block_list(t.c, 1, 0, 0, &list); }), 0) << t.msg();
    EXPECT_DOUBLE_EQ(list->bi_share[0], 0.5);
    // The linear-formula switch on an anchored block without a coupon
    // formula keeps the block's own index.
    const int64_t anchor = bp->pb_stage.stage_anchor_date;
    bp->pb_stage.stage_anchor_date = 20200125;
    ASSERT_EQ(t.trapped([&] { n = cmo_make_tranche_block_list(t.c, 1, 0, 1, &list); }), 0) << t.msg();
    ASSERT_EQ(n, 1);
    EXPECT_NE(list->bi_indexno, 9991);
    bp->pb_stage.stage_anchor_date = anchor;
    cmo_free_tranche_block_list(t.c, &list);
    trp->t_block_list->trblk_prin_share = 1.0;
    trp->t_group_block_list = nullptr;
    trp->t_group_nblocks = 0;
    bp->pb_stage.stage_nextp = nullptr;
}

TEST(TrancheInfo, TheDealsOwnRatingAgencies)
{
    Thin t;
    ASSERT_NE(t.h, nullptr);
    CMOENV *envp = t.c->cmo_cmoenvp;
    ASSERT_EQ(t.trapped([&] { cm_load_rating_agency_idl_info_TS(envp, t.c); }), 0) << t.msg();
    ASSERT_NE(envp->cmoenv_rating_agencies, nullptr);
    ASSERT_GE(envp->cmoenv_n_rating_agencies, 4); // the built-in MD, SP, DP and FT at least
    const int nenv = envp->cmoenv_n_rating_agencies;
    NORVASYS *sysp = &t.c->cmo_sys;
    // Tranche A rated by agencies 1, 2 and 3, watched by agencies 2 and 1.
    TRANCHE *a = cmo_trancheno_p(t.c, 1);
    ASSERT_EQ(a->t_cdi_ratings, nullptr);
    a->t_cdi_ratings = (char **)norvasys_sizemalloc_exact(nenv * (int64_t)sizeof(char *), sysp, nullptr);
    a->t_cdi_ratings[1] = norvasys_cpymalloc("Aa1", sysp, nullptr);
    a->t_cdi_ratings[2] = norvasys_cpymalloc("BBB", sysp, nullptr);
    a->t_cdi_ratings[3] = norvasys_cpymalloc("AAA", sysp, nullptr);
    a->t_cur_rating_dates = (int64_t *)norvasys_sizemalloc_exact(nenv * (int64_t)sizeof(int64_t), sysp, nullptr);
    a->t_cur_rating_dates[1] = 20200101;
    a->t_n_rating_agencies = (unsigned char)nenv;
    auto *w2 = (RATING_WATCH *)norvasys_sizemalloc_exact(sizeof(RATING_WATCH), sysp, nullptr);
    auto *w1 = (RATING_WATCH *)norvasys_sizemalloc_exact(sizeof(RATING_WATCH), sysp, nullptr);
    w2->rw_agencyno = 2, w2->rw_nextp = w1;
    w1->rw_agencyno = 1, w1->rw_nextp = nullptr;
    a->t_rating_watches = w2;
    // The deal lists agencies 3 and 1, in that order.
    const int32_t was_n = t.c->cmo_n_used_rating_agencies;
    int32_t *was_list = t.c->cmo_used_rating_agencies;
    int32_t own[2] = {3, 1};
    t.c->cmo_used_rating_agencies = own;
    t.c->cmo_n_used_rating_agencies = 2;
    const unsigned char was_all = t.c->cmo_make_all_rating_agencies;
    t.c->cmo_make_all_rating_agencies = 0;
    ASSERT_EQ(t.trapped([&] { cmo_set_rating_agencies(t.h); }), 0) << t.msg();
    ASSERT_EQ(t.h->qelm_n_rating_agencies, 2);
    EXPECT_EQ(t.h->qelm_rating_agencies[0], envp->cmoenv_rating_agencies[3]);
    EXPECT_EQ(t.h->qelm_rating_agencies[1], envp->cmoenv_rating_agencies[1]);
    EXPECT_EQ(t.h->qelm_rating_agency_nos[0], 3);
    EXPECT_EQ(t.h->qelm_rating_agency_nos[1], 1);
    ASSERT_EQ(a->t_n_rating_agencies, 2);
    EXPECT_STREQ(a->t_cdi_ratings[0], "AAA");
    EXPECT_STREQ(a->t_cdi_ratings[1], "Aa1");
    EXPECT_EQ(a->t_cur_rating_dates[1], 20200101);
    // The watch by agency 2 is gone; the one by agency 1 is at position 1.
    ASSERT_NE(a->t_rating_watches, nullptr);
    EXPECT_EQ(a->t_rating_watches, w1);
    EXPECT_EQ(w1->rw_agencyno, 1);
    EXPECT_EQ(w1->rw_nextp, nullptr);
    // Tranche B had no ratings and has none.
    EXPECT_EQ(cmo_trancheno_p(t.c, 2)->t_cdi_ratings, nullptr);
    t.c->cmo_used_rating_agencies = was_list;
    t.c->cmo_n_used_rating_agencies = was_n;
    t.c->cmo_make_all_rating_agencies = was_all;
}

TEST(TrancheInfo, OnePeriodAmountsAndThePeriodOfADate)
{
    Thin t;
    ASSERT_NE(t.h, nullptr);
    CMO *c = t.c;
    ASSERT_EQ(t.run_selecting({}), 0) << t.msg();
    ASSERT_EQ(c->cmo_dskio_mode, -1);
    const int q = c->cmo_run_first_period - c->cmo_output_offset_period;
    double pr[3], in[3], cf[3], bal[3];
    double last = -1;
    ASSERT_EQ(t.trapped([&] { last = cmo_iget_tranche_cf(c, q, 1, pr, in, cf, bal); }), 0) << t.msg();
    ASSERT_EQ(t.trapped([&] { cm_read_tranche_extended(c, 1, c->cmo_run_first_period, 0, 1.0); }), 0) << t.msg();
    EXPECT_EQ(pr[0], c->cmo_dskiot[0]);
    EXPECT_EQ(in[0], c->cmo_dskiot[1]);
    EXPECT_EQ(cf[0], c->cmo_dskiot[2]);
    EXPECT_EQ(bal[0], c->cmo_dskiot[3]);
    EXPECT_EQ(last, bal[0]);
    EXPECT_GT(in[0], 0.0);
    // Every tranche from entry 0: the residual, A and B; the last balance is B's.
    ASSERT_EQ(t.trapped([&] { last = cmo_iget_tranche_cf(c, q, -1, pr, in, cf, bal); }), 0) << t.msg();
    const double a_interest = in[1];
    ASSERT_EQ(t.trapped([&] { cmo_iget_tranche_cf(c, q, 1, pr, in, cf, bal); }), 0) << t.msg();
    EXPECT_EQ(in[0], a_interest);
    ASSERT_EQ(t.trapped([&] { last = cmo_iget_tranche_cf(c, q, -1, pr, in, cf, bal); }), 0) << t.msg();
    EXPECT_EQ(last, bal[2]);
    EXPECT_GT(bal[2], 0.0);
    // A combination of half of A accrues half of A's interest, with A's day count.
    {
        TRANCHE *a = cmo_trancheno_p(c, 1), *b = cmo_trancheno_p(c, 2);
        double acc_a = 0, acc_b = 0;
        int days_a = -1, days_b = -1;
        ASSERT_EQ(t.trapped([&] { acc_a = cm_calc_accruedint_with_cf(c, a, nullptr, &days_a); }), 0) << t.msg();
        EXPECT_GT(acc_a, 0.0);
        EXPECT_NEAR(acc_a, a_interest * 29.0 / 30.0, 0.005); // 29 of the first period's 30 days
        TR_COMPONENT comp{};
        comp.trc_trp = a;
        comp.trc_prin_factor = comp.trc_int_factor = 0.5;
        b->t_components = &comp;
        ASSERT_EQ(t.trapped([&] { acc_b = cm_calc_accruedint_with_cf(c, b, nullptr, &days_b); }), 0) << t.msg();
        b->t_components = nullptr;
        EXPECT_DOUBLE_EQ(acc_b, 0.5 * acc_a);
        EXPECT_EQ(days_b, days_a);
    }
    // Before the first period: zeros.
    ASSERT_EQ(t.trapped([&] { last = cmo_iget_tranche_cf(c, -1, 2, pr, in, cf, bal); }), 0) << t.msg();
    EXPECT_EQ(bal[0], 0.0);
    EXPECT_EQ(last, 0.0);
    // Single-tranche storage for tranche 1 refuses tranche 2; no storage gives zeros.
    c->cmo_dskio_mode = -2;
    c->cmo_dskio_single_tranche = 1;
    EXPECT_NE(t.trapped([&] { cmo_iget_tranche_cf(c, q, 2, pr, in, cf, bal); }), 0);
    EXPECT_EQ(t.msg(), "QELM_PAY_1PERIOD: Run single tranche 2 but was set for tranche 1 in qelm_set_pmt_to_pmt_mode() ");
    c->cmo_dskio_mode = -3;
    pr[0] = in[0] = cf[0] = bal[0] = 7.0;
    EXPECT_EQ(cmo_iget_tranche_cf(c, q, 1, pr, in, cf, bal), 0.0);
    EXPECT_EQ(pr[0] + in[0] + cf[0] + bal[0], 0.0);
    c->cmo_dskio_mode = -1;
    // The pay date of period 1 is in period 1; months on, periods on.
    const int32_t offset = c->cmo_output_offset_period;
    c->cmo_output_offset_period = 0;
    const long d1 = (long)c->cmo_curper_anchor_date;
    EXPECT_EQ(cmo_date2coup(c, d1), 1);
    EXPECT_EQ(cmo_date2coup(c, d1 + 10000), 13);
    c->cmo_output_offset_period = 2;
    EXPECT_EQ(cmo_date2coup(c, d1), -1);
    c->cmo_output_offset_period = offset;
}

// With the optimal-interest mark the accrued interest is taken from the
// optimal interest of the first period (a collateral tranche's own field),
// 29 of its 30 days: 30,000 x 29 / 30 = 29,000 and 12,000 x 29 / 30 = 11,600.
TEST(TrancheInfo, AccruedInterestFromOptimalInterest)
{
    Thin t;
    ASSERT_NE(t.h, nullptr);
    CMO *c = t.c;
    ASSERT_EQ(t.run_selecting({14, 25}), 0) << t.msg(); // OPTIMALINTEREST, COUPONCAPSHORT (field 24)
    ASSERT_EQ(cm_dskio_code_field(14, DSKIO_COLUMN_ORDINARY), 5);
    ASSERT_EQ(cm_dskio_code_field(65, DSKIO_COLUMN_COLLAT), 24); // COLLAT_OPTIMALINTEREST
    TRANCHE *a = cmo_trancheno_p(c, 1);
    const int p = a->t_entitled_per > 0 ? a->t_entitled_per : c->cmo_run_first_period;
    cm_read_tranche_extended(c, 1, p, 0, 1.0);
    c->cmo_dskiot[5] = 30000.0;
    c->cmo_dskiot[24] = 12000.0;
    cm_write_tranche(c, 1, p);
    cm_read_tranche_extended(c, 1, p, 0, 1.0);
    ASSERT_EQ(c->cmo_dskiot[5], 30000.0); // the store keeps both fields
    ASSERT_EQ(c->cmo_dskiot[24], 12000.0);
    const unsigned char was = c->cmo_want_optimal_interest;
    c->cmo_want_optimal_interest = 1;
    double acc = 0;
    ASSERT_EQ(t.trapped([&] { acc = cm_calc_accruedint_with_cf(c, a, nullptr, nullptr); }), 0) << t.msg();
    EXPECT_NEAR(acc, 29000.0, 1e-6);
    const signed char kind = a->t_kind;
    a->t_kind = TRANCHE_KIND_COLLAT;
    ASSERT_EQ(t.trapped([&] { acc = cm_calc_accruedint_with_cf(c, a, nullptr, nullptr); }), 0) << t.msg();
    EXPECT_NEAR(acc, 11600.0, 1e-6);
    // Without the mark a collateral tranche accrues its interest.
    c->cmo_want_optimal_interest = 0;
    ASSERT_EQ(t.trapped([&] { acc = cm_calc_accruedint_with_cf(c, a, nullptr, nullptr); }), 0) << t.msg();
    EXPECT_NEAR(acc, 5500000.0 * 5.5 / 1200 * 29.0 / 30.0, 0.005);
    a->t_kind = kind;
    c->cmo_want_optimal_interest = was;
}

TEST(TrancheInfo, PaymentPeriodsOfAnIntpayWhenBlock)
{
    Thin t;
    ASSERT_NE(t.h, nullptr);
    CMO *c = t.c;
    ASSERT_EQ(t.run_selecting({}), 0) << t.msg();
    TRANCHE *a = cmo_trancheno_p(c, 1);
    BLOCK *bp = a->t_block_list->trblk_blkp;
    ASSERT_NE(bp, nullptr);
    // Quarterly from period 12: period 13 is no payment period by the clock.
    const uint8_t freq = bp->pb_stage.stage_freq_mos;
    const int32_t first = bp->pb_stage.stage_first_pay_per;
    bp->pb_stage.stage_freq_mos = 3;
    bp->pb_stage.stage_first_pay_per = 12;
    int r = -1;
    ASSERT_EQ(t.trapped([&] { r = cm_is_tr_pay_period(c, a, 13); }), 0) << t.msg();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(cm_is_tr_pay_period(c, a, 15), 1);
    testsupport::FormulaDeal f;
    auto yes = f.parse("1"), no = f.parse("0");
    ASSERT_NE(yes.exprp, nullptr);
    ASSERT_NE(no.exprp, nullptr);
    // A formula that holds makes every period one.
    bp->pb_intpay_when_exprp = yes.exprp;
    ASSERT_EQ(t.trapped([&] { r = cm_is_tr_pay_period(c, a, 13); }), 0) << t.msg();
    EXPECT_EQ(r, 1);
    // One that does not: the period's stored interest decides (A pays
    // interest in period 13 of the run).
    bp->pb_intpay_when_exprp = no.exprp;
    ASSERT_EQ(t.trapped([&] { r = cm_is_tr_pay_period(c, a, 13); }), 0) << t.msg();
    EXPECT_EQ(r, 1);
    ASSERT_EQ(t.trapped([&] { cm_read_tranche_extended(c, 1, 13, 0, 1.0); }), 0) << t.msg();
    EXPECT_GT(c->cmo_dskiot[1], 0.0);
    bp->pb_intpay_when_exprp = nullptr;
    bp->pb_stage.stage_freq_mos = freq;
    bp->pb_stage.stage_first_pay_per = first;
    f.release(yes);
    f.release(no);
}

// Accrual from the last payment period. Tranche A of the thin deal pays on
// the 25th with a 24-day delay (30/360), settles 20200630 and is entitled
// from period 6 (pay date 20200725); its accrual would start 20200601 and
// run 29 days. Each period n's stored interest is set to 1,000 n so the
// sum shows which periods count. Hand-worked rows:
// - INTPAY_WHEN formula that never holds, every third period from 3 by the
//   block's frequency, no interest stored in periods 4 and 5: the last
//   payment is period 3 (20200425), the accrual starts 20200401, 89 days to
//   the settlement; P = 6, whose accrual runs 60 days: 6,000 x 89 / 60.
// - Nominal pay periods every third period from 4: Q = 4 (20200525), start
//   20200501, 59 days; P = 7 accrues 90 days: 7,000 x 59 / 90.
// - The same with a last interest pay date, the run starting at period 4:
//   periods 6 (60 days) and 7 are owed, 6,000 x 59 / 60 + 7,000 x 59 / 90.
TEST(TrancheInfo, AccruedInterestByPaymentPeriods)
{
    Thin t;
    ASSERT_NE(t.h, nullptr);
    CMO *c = t.c;
    ASSERT_EQ(t.run_selecting({}), 0) << t.msg();
    TRANCHE *a = cmo_trancheno_p(c, 1);
    BLOCK *bp = a->t_block_list->trblk_blkp;
    ASSERT_NE(bp, nullptr);
    ASSERT_EQ(a->t_entitled_per, 6);
    ASSERT_EQ(a->t_settle_accr_days, 29);
    ASSERT_EQ(bp->pb_delay_days, 24);
    ASSERT_EQ(bp->pb_accr_start_date, 20200601);
    for (int n = 1; n <= 9; ++n) {
        cm_read_tranche_extended(c, 1, n, 0, 1.0);
        c->cmo_dskiot[1] = n == 4 || n == 5 ? 0.0 : 1000.0 * n;
        cm_write_tranche(c, 1, n);
    }
    testsupport::FormulaDeal f;
    auto never = f.parse("0");
    ASSERT_NE(never.exprp, nullptr);
    const uint8_t freq = bp->pb_stage.stage_freq_mos;
    const int32_t first_pay = bp->pb_stage.stage_first_pay_per;
    const int64_t next = bp->pb_stage.stage_next_date;
    const int32_t run_first = c->cmo_run_first_period;
    struct Row {
        const char *name;
        bool when, nominal;
        int32_t first_pay, run_first;
        int64_t last_intpay;
        double want;
        int days;
    } rows[] = {
        {"INTPAY_WHEN from period 3", true, false, 3, run_first, 0, 6000.0 * 89 / 60, 60},
        {"nominal quarterly from period 4", false, true, 4, run_first, 0, 7000.0 * 59 / 90, 90},
        {"last interest pay date", false, true, 4, 4, 20200525, 6000.0 * 59 / 60 + 7000.0 * 59 / 90, 90},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        bp->pb_stage.stage_freq_mos = 3;
        bp->pb_stage.stage_first_pay_per = r.first_pay;
        bp->pb_stage.stage_next_date = 0;
        bp->pb_intpay_when_exprp = r.when ? never.exprp : nullptr;
        bp->pb_irregular_stages = r.nominal ? 1 : 0;
        bp->pb_last_intpay_date = r.last_intpay;
        c->cmo_run_first_period = r.run_first;
        a->t_settle_accr_days = bp->pb_settle_accr_days = 29;
        double acc = -1;
        int days = -1;
        ASSERT_EQ(t.trapped([&] { acc = cm_calc_accruedint_with_cf(c, a, nullptr, &days); }), 0) << t.msg();
        EXPECT_NEAR(acc, r.want, 1e-6);
        EXPECT_EQ(days, r.days);
    }
    // With the run starting at period 6, period 5 lies after the last
    // interest pay date (period 4) and before the run: its stored interest,
    // set here to 5,000, is owed in full on top of the last row's figure.
    c->cmo_run_first_period = run_first;
    ASSERT_EQ(run_first, 6);
    cm_read_tranche_extended(c, 1, 5, 0, 1.0);
    c->cmo_dskiot[1] = 5000.0;
    cm_write_tranche(c, 1, 5);
    double owed = -1;
    ASSERT_EQ(t.trapped([&] { owed = cm_calc_accruedint_with_cf(c, a, nullptr, nullptr); }), 0) << t.msg();
    EXPECT_NEAR(owed, 5000.0 + 6000.0 * 59 / 60 + 7000.0 * 59 / 90, 1e-6);
    bp->pb_intpay_when_exprp = nullptr;
    bp->pb_irregular_stages = 0;
    bp->pb_last_intpay_date = 0;
    bp->pb_stage.stage_freq_mos = freq;
    bp->pb_stage.stage_first_pay_per = first_pay;
    bp->pb_stage.stage_next_date = next;
    a->t_settle_accr_days = bp->pb_settle_accr_days = 29;
    f.release(never);
}

// Tranche 1's blocks are anchored by their NEXT dates: its settlement
// coupon is its current one, 5.5.
TEST(TrancheInfo, SettlementOptimalCouponOfAnchoredBlocks)
{
    Thin t;
    ASSERT_NE(t.h, nullptr);
    double v = 0;
    EXPECT_EQ(t.trapped([&] { v = cmo_calc_optimal_coupon(t.c, t.h, 1, -1); }), 0) << t.msg();
    EXPECT_DOUBLE_EQ(v, 5.5);
}

// The third header group is copied again from the deal as it stands: the
// month of the deal's date and its optional-redemption header.
TEST(TrancheInfo, ThirdHeaderGroupCopiesTheDealAgain)
{
    Thin t;
    ASSERT_NE(t.h, nullptr);
    QELM *h = t.h;
    EXPECT_EQ(h->qelm_month, 1); // settled 20200130
    h->qelm_month = 0;
    h->qelm_optredeem_n = -5;
    h->qelm_date = 20200630;
    ASSERT_EQ(t.trapped([&] { cmo_intranches3(h); }), 0) << t.msg();
    EXPECT_EQ(h->qelm_month, 6);
    EXPECT_EQ(h->qelm_optredeem_n, t.c->cmo_n_optredeems);
}

TEST(LoanCfVectors, BlockAndEnvironmentVectorsAndTheHandlesPointers)
{
    Thin t;
    ASSERT_NE(t.h, nullptr);
    CMO *c = t.c;
    CMOENV *e = cm_cmoenvp(c);
    auto *mb = (MB *)norvasys_sizemalloc_exact(sizeof(MB), &c->cmo_sys, nullptr);
    mb->mb_nper = 360;
    c->cmo_loancf_vect_marks[0] = 1; // the group of eight is wanted, nine and the single one not
    ASSERT_EQ(t.trapped([&] { cm_alloc_loancf_vects_mbp(c, mb, e, 0, 0); }), 0) << t.msg();
    for (double *v : mb->mb_vloancf) {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v[0], 0.0);
        EXPECT_EQ(v[CM_LOANCF_NPER - 1], 0.0); // zero-filled to the last of 1237
    }
    EXPECT_EQ(mb->mb_vloancf_shared[0], e->cmoenv_vloancf_shared[0]);
    EXPECT_NE(e->cmoenv_vloancf_shared[1], nullptr);
    EXPECT_NE(e->cmoenv_vloancf3[2], nullptr);
    EXPECT_NE(e->cmoenv_vloancf8[7], nullptr);
    EXPECT_EQ(e->cmoenv_vloancf9[0], nullptr);
    EXPECT_NE(e->cmoenv_vloancf6[5], nullptr);
    EXPECT_EQ(e->cmoenv_vloancf1, nullptr);
    double *own0 = mb->mb_vloancf[0];
    ASSERT_EQ(t.trapped([&] { cm_alloc_loancf_vects_mbp(c, mb, e, 0, 0); }), 0); // present ones are kept
    EXPECT_EQ(mb->mb_vloancf[0], own0);
    ASSERT_EQ(t.trapped([&] { cm_set_loancf_vects_mbp(t.h, c, mb, e); }), 0) << t.msg();
    EXPECT_EQ(c->cmo_loancf_mbp, mb);
    EXPECT_EQ(t.h->qelm_collat_cf_vects[0], own0);
    EXPECT_EQ(t.h->qelm_collat_cf_vects[3], e->cmoenv_vloancf_shared[0]);
    EXPECT_EQ(t.h->qelm_collat_env8, e->cmoenv_vloancf8);
    EXPECT_EQ(t.h->qelm_collat_env9, nullptr);
    EXPECT_EQ(t.h->qelm_collat_env6, e->cmoenv_vloancf6);
    EXPECT_EQ(t.h->qelm_collat_scen_vects[0], nullptr);
    EXPECT_EQ(t.h->qelm_collat_nper, 360);
    // Freeing gives back the environment's vectors; the block keeps its own.
    ASSERT_EQ(t.trapped([&] { cm_alloc_loancf_vects_mbp(c, mb, e, 1, 0); }), 0) << t.msg();
    EXPECT_EQ(e->cmoenv_vloancf_shared[0], nullptr);
    EXPECT_EQ(e->cmoenv_vloancf8[0], nullptr);
    EXPECT_EQ(e->cmoenv_vloancf6[0], nullptr);
    EXPECT_EQ(mb->mb_vloancf[0], own0);
    c->cmo_loancf_mbp = nullptr;
    c->cmo_loancf_vect_marks[0] = 0;
    cmo_mb_free(c, mb, 0);
    // Vectors left made are released with the environment.
    ASSERT_EQ(t.trapped([&] { cm_alloc_loancf_vects_mbp(c, nullptr, e, 0, 0); }), 0);
}

} // namespace
