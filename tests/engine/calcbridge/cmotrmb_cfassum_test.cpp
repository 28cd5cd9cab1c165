// Copies of the cash-flow assumptions: a copy owns every vector it holds,
// at the deal's vector length plus the usual extra (or longer when the
// source lends more), takes exactly the entries the source lends, keeps
// the shared zeros of no initial severity, refills an earlier copy in
// place, and is released whole, also when an allocation fails midway.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmothread_svc.h"
#include "support/countdown_alloc.h"
#include "support/deal_record.h"

namespace {

// A host's assumptions: speeds 6, 8, 10 (1-based, entry 0 unread), two
// default rates, a recovery lag of 2 with defaults already waiting, no
// initial severities (the shared zeros) and a rate-modification block.
struct HostAssumptions {
    double speeds[4] = {-1, 6, 8, 10};
    double defaults[3] = {0, 1, 2};
    double severity[2] = {0, 40};
    int deftypes[3] = {0, 7, 7};
    double init_defaults[3] = {0, 0.5, 0.25};
    CFA_RATEMOD ratemod{2, 0.125, 3, 0, 0, 0, nullptr};
    CFASSUM a{};
    HostAssumptions()
    {
        a.cfa_speed_type = 3;
        a.cfa_n_speeds = 3;
        a.cfa_vspeeds = speeds;
        a.cfa_loss_type = 2;
        a.cfa_loss_n_defaults = 2;
        a.cfa_loss_vdefaults = defaults;
        a.cfa_loss_vdeftypes = deftypes;
        a.cfa_loss_n_severity = 1;
        a.cfa_loss_vseverity = severity;
        a.cfa_loss_recov_lag = 2;
        a.cfa_loss_vinit_defaults = init_defaults;
        a.cfa_loss_vinit_severity = const_cast<double *>(cZEROVECT);
        a.cfa_total_repayment_rate = 0.75;
        a.cfa_ratemodp = &ratemod;
    }
};

struct AssumptionCopies : ::testing::Test {
    testsupport::OneRecordDeal d{""};
    HostAssumptions host;
    CFASSUM *copy = nullptr;
    void SetUp() override { d.cmop->cmo_max_cf_vectsize = 10; }
    void TearDown() override
    {
        if (copy) cm_cfassum_free(d.cmop, &copy);
    }
};

TEST_F(AssumptionCopies, CopyOwnsItsVectorsAtTheDealsLength)
{
    ASSERT_EQ(d.trapped([&] { copy = cm_cpymalloc_cfassump_length(d.cmop, nullptr, &host.a, 0, 0, nullptr); }), 0)
        << d.msg();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->cfa_copy_nvect, 31); // 10 periods + 21
    EXPECT_EQ(copy->cfa_speed_type, 3);
    EXPECT_EQ(copy->cfa_total_repayment_rate, 0.75);
    // The host's vectors change after the copy: the copy keeps its values.
    for (double &v : host.speeds) v = 99;
    host.defaults[1] = 99;
    host.deftypes[1] = 0;
    host.init_defaults[2] = 99;
    host.ratemod.cfrm_n_paths = 9;
    ASSERT_NE(copy->cfa_vspeeds, host.speeds);
    EXPECT_EQ(copy->cfa_vspeeds[0], -1);
    EXPECT_EQ(copy->cfa_vspeeds[3], 10);
    EXPECT_EQ(copy->cfa_vspeeds[4], 0); // past the lent entries
    EXPECT_EQ(copy->cfa_vspeeds[30], 0);
    EXPECT_EQ(copy->cfa_loss_vdefaults[1], 1);
    EXPECT_EQ(copy->cfa_loss_vdeftypes[1], 7);
    EXPECT_EQ(copy->cfa_loss_vseverity[1], 40);
    EXPECT_EQ(copy->cfa_loss_vinit_defaults[2], 0.25);
    EXPECT_EQ(copy->cfa_loss_vinit_severity, cZEROVECT);
    EXPECT_EQ(copy->cfa_loss_vintseverity, nullptr);
    ASSERT_NE(copy->cfa_ratemodp, nullptr);
    EXPECT_NE(copy->cfa_ratemodp, &host.ratemod);
    EXPECT_EQ(copy->cfa_ratemodp->cfrm_n_paths, 2);
    EXPECT_EQ(copy->cfa_ratemodp->cfaratemod_applyto, 3);
}

// 1000 speeds on a deal of 10 periods: the copy is as long as the speeds.
TEST_F(AssumptionCopies, MoreSpeedsThanPeriodsLengthenTheCopy)
{
    std::vector<double> speeds(1001, 5.0);
    host.a.cfa_n_speeds = 1000;
    host.a.cfa_vspeeds = speeds.data();
    ASSERT_EQ(d.trapped([&] { copy = cm_cpymalloc_cfassump_length(d.cmop, nullptr, &host.a, 0, 0, nullptr); }), 0);
    EXPECT_EQ(copy->cfa_copy_nvect, 1001);
    EXPECT_EQ(copy->cfa_vspeeds[1000], 5.0);
    EXPECT_EQ(copy->cfa_loss_vdefaults[1000], 0.0); // every vector has the copy's length
}

// Refilling an earlier copy keeps its vectors where they are long enough,
// drops those the source no longer lends, and remakes them all when the
// source needs longer ones.
TEST_F(AssumptionCopies, RefillKeepsVectorsWhereTheyFit)
{
    ASSERT_EQ(d.trapped([&] { copy = cm_cpymalloc_cfassump_length(d.cmop, nullptr, &host.a, 0, 0, nullptr); }), 0);
    double *speeds = copy->cfa_vspeeds;
    host.speeds[2] = 7;
    host.a.cfa_loss_vdefaults = nullptr;
    host.a.cfa_ratemodp = nullptr;
    CFASSUM *again = nullptr;
    ASSERT_EQ(d.trapped([&] { again = cm_cpymalloc_cfassump_length(d.cmop, copy, &host.a, 0, 0, nullptr); }), 0);
    EXPECT_EQ(again, copy);
    EXPECT_EQ(copy->cfa_vspeeds, speeds);
    EXPECT_EQ(copy->cfa_vspeeds[2], 7);
    EXPECT_EQ(copy->cfa_loss_vdefaults, nullptr);
    EXPECT_EQ(copy->cfa_ratemodp, nullptr);

    std::vector<double> longer(101, 1.0);
    host.a.cfa_n_speeds = 100;
    host.a.cfa_vspeeds = longer.data();
    ASSERT_EQ(d.trapped([&] { cm_cpymalloc_cfassump_length(d.cmop, copy, &host.a, 0, 0, nullptr); }), 0);
    EXPECT_EQ(copy->cfa_copy_nvect, 101);
    EXPECT_EQ(copy->cfa_vspeeds[100], 1.0);
    EXPECT_EQ(copy->cfa_loss_vdeftypes[2], 7);
}

// Putting a copy back into assumptions that lend the host's vectors: the
// values go into the host's own vectors (no vector of the engine's is left
// with the handle), a vector the copy does not hold is no longer borrowed,
// and the handle keeps its rate-modification block.
TEST_F(AssumptionCopies, PuttingBackWritesIntoTheLentVectors)
{
    ASSERT_EQ(d.trapped([&] { copy = cm_cpymalloc_cfassump_length(d.cmop, nullptr, &host.a, 0, 0, nullptr); }), 0);
    HostAssumptions later; // the host's record after a callback changed it
    later.speeds[2] = 50;
    later.a.cfa_speed_type = 1;
    later.a.cfa_loss_vintseverity = later.defaults; // borrowed now, not in the copy
    later.a.cfa_loss_n_intseverity = 2;
    ASSERT_EQ(d.trapped([&] { cm_cpymalloc_cfassump_length(d.cmop, &later.a, copy, 0, 0, nullptr); }), 0) << d.msg();
    EXPECT_EQ(later.a.cfa_speed_type, 3);
    EXPECT_EQ(later.a.cfa_copy_nvect, 0);
    EXPECT_EQ(later.a.cfa_vspeeds, later.speeds);
    EXPECT_EQ(later.speeds[2], 8);
    EXPECT_EQ(later.a.cfa_loss_vdefaults, later.defaults);
    EXPECT_EQ(later.a.cfa_loss_vintseverity, nullptr);
    EXPECT_EQ(later.a.cfa_loss_n_intseverity, 0);
    EXPECT_EQ(later.a.cfa_loss_vinit_severity, cZEROVECT);
    EXPECT_EQ(later.a.cfa_ratemodp, &later.ratemod);
    EXPECT_EQ(later.ratemod.cfrm_n_paths, 2);
}

TEST_F(AssumptionCopies, RefusedSourcesAndDestinations)
{
    const struct Row {
        const char *what;
        int code;
        std::string msg;
    } rows[] = {
        {"no source", 0, "CM_CPYMALLOC_CFASSUMP:  old_cfassump is NULL "},
        {"speeds counted but not lent", 1, "CM_CPYMALLOC_CFASSUMP: cfa_vspeeds is NULL but cfa_n_speeds is 3"},
        {"a destination that lends fewer speeds than are put back", 2,
         "CM_CPYMALLOC_CFASSUMP: cannot put back 4 entries of cfa_vspeeds: the assumptions lend 2"},
        {"releasing assumptions that lend their vectors", 3,
         "CM_CFASSUM_FREE: internal error: these assumptions lend their vectors; only a copy is released here"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        HostAssumptions other;
        int code = d.trapped([&] {
            switch (r.code) {
            case 0:
                cm_cpymalloc_cfassump_length(d.cmop, nullptr, nullptr, 0, 0, nullptr);
                break;
            case 1:
                other.a.cfa_vspeeds = nullptr;
                copy = cm_cpymalloc_cfassump_length(d.cmop, nullptr, &other.a, 0, 0, nullptr);
                break;
            case 2:
                other.a.cfa_n_speeds = 1;
                cm_cpymalloc_cfassump_length(d.cmop, &other.a, &host.a, 0, 0, nullptr);
                break;
            default: {
                CFASSUM *p = &other.a;
                cm_cfassum_free(d.cmop, &p);
            }
            }
        });
        EXPECT_NE(code, 0);
        EXPECT_EQ(d.msg(), r.msg);
        EXPECT_EQ(copy, nullptr);
        EXPECT_EQ(other.a.cfa_vspeeds, r.code == 1 ? nullptr : other.speeds); // nothing of the host's touched
    }
}

// Every allocation of a copy failing in turn: the raise reaches the deal's
// trap and nothing of the copy is left.
TEST_F(AssumptionCopies, EveryAllocationFailureLeavesNothing)
{
    testsupport::CountdownAlloc alloc;
    long n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 100);
        alloc.fail_at(n);
        const long before = alloc.outstanding();
        CFASSUM *p = nullptr;
        const int code = d.trapped([&] { p = cm_cpymalloc_cfassump_length(d.cmop, nullptr, &host.a, 0, 0, nullptr); });
        if (code == 0) {
            ASSERT_NE(p, nullptr);
            cm_cfassum_free(d.cmop, &p);
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(alloc.outstanding(), before);
            break;
        }
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(alloc.outstanding(), before) << "failing request " << n;
    }
    EXPECT_GT(n, 5); // the record, five vectors, the rate-modification block
}

} // namespace

namespace {

// The per-period update: entry 7 of a speeds vector of count 3 takes
// entry 3 only; the other entries keep what the copy had; the vectors by
// lag month come whole; with the special balloon treatment entry 0 of the
// defaults comes too.
TEST_F(AssumptionCopies, OneEntryUpdateTakesTheEntryOrTheLast)
{
    ASSERT_EQ(d.trapped([&] { copy = cm_cpymalloc_cfassump_length(d.cmop, nullptr, &host.a, 0, 0, nullptr); }), 0)
        << d.msg();
    double *speeds = copy->cfa_vspeeds;
    host.speeds[1] = 60;
    host.speeds[3] = 100;
    host.defaults[0] = 5;
    host.defaults[2] = 20;
    host.init_defaults[1] = 0.125;
    host.a.cfa_total_repayment_rate = 0.5;
    ASSERT_EQ(d.trapped([&] { cm_cpymalloc_cfassump_length(d.cmop, copy, &host.a, 1, 7, nullptr); }), 0) << d.msg();
    EXPECT_EQ(copy->cfa_vspeeds, speeds); // no new vector
    EXPECT_EQ(copy->cfa_vspeeds[1], 6.0);
    EXPECT_EQ(copy->cfa_vspeeds[3], 100.0);
    EXPECT_EQ(copy->cfa_loss_vdefaults[2], 20.0);
    EXPECT_EQ(copy->cfa_loss_vdefaults[0], 0.0);
    EXPECT_EQ(copy->cfa_loss_vinit_defaults[1], 0.125);
    EXPECT_EQ(copy->cfa_total_repayment_rate, 0.5);
    host.a.cfa_loss_balloon_special = 1;
    ASSERT_EQ(d.trapped([&] { cm_cpymalloc_cfassump_length(d.cmop, copy, &host.a, 1, 1, nullptr); }), 0) << d.msg();
    EXPECT_EQ(copy->cfa_vspeeds[1], 60.0);
    EXPECT_EQ(copy->cfa_loss_vdefaults[0], 5.0);
}

// A copy too short for the source gets a complete copy instead of a write
// past its vectors.
TEST_F(AssumptionCopies, OneEntryIntoAShortCopyCopiesWhole)
{
    ASSERT_EQ(d.trapped([&] { copy = cm_cpymalloc_cfassump_length(d.cmop, nullptr, &host.a, 0, 0, nullptr); }), 0)
        << d.msg();
    const int room = copy->cfa_copy_nvect;
    std::vector<double> longer(room + 5, 1.0);
    longer[room + 4] = 33.0;
    host.a.cfa_vspeeds = longer.data();
    host.a.cfa_n_speeds = room + 4;
    ASSERT_EQ(d.trapped([&] { cm_cpymalloc_cfassump_length(d.cmop, copy, &host.a, 1, 2, nullptr); }), 0) << d.msg();
    EXPECT_GE(copy->cfa_copy_nvect, room + 5);
    EXPECT_EQ(copy->cfa_vspeeds[room + 4], 33.0);
    EXPECT_EQ(copy->cfa_vspeeds[1], 1.0);
}

// The cash-flow adjustments travel with a copy: their counts and bases as
// given, their fractions in vectors of the copy's own (released with it);
// a per-period update takes the period's entry or the last; a kind counted
// without its fractions is refused with its name.
TEST_F(AssumptionCopies, AdjustmentFractionsAreTheCopysOwn)
{
    testsupport::CountdownAlloc alloc;
    const long before = alloc.outstanding();
    double princ[3] = {0, 0.002, 0.001};
    CFADJ &adj = host.a.cfa_v_cfadj[QELMCFADJ_ADDL_PRINC];
    adj = CFADJ{2, princ, 1};
    host.a.cfa_v_cfadj[QELMCFADJ_ADDL_MISCINT].cfadj_basis = 5; // counted 0: no fractions
    ASSERT_EQ(d.trapped([&] { copy = cm_cpymalloc_cfassump_length(d.cmop, nullptr, &host.a, 0, 0, nullptr); }), 0)
        << d.msg();
    const CFADJ &got = copy->cfa_v_cfadj[QELMCFADJ_ADDL_PRINC];
    EXPECT_EQ(got.cfadj_nfrac, 2);
    EXPECT_EQ(got.cfadj_basis, 1);
    ASSERT_NE(got.cfadj_vfrac, nullptr);
    EXPECT_NE(got.cfadj_vfrac, princ);
    EXPECT_EQ(got.cfadj_vfrac[2], 0.001);
    EXPECT_EQ(got.cfadj_vfrac[3], 0.0);
    EXPECT_EQ(copy->cfa_v_cfadj[QELMCFADJ_ADDL_MISCINT].cfadj_vfrac, nullptr);
    EXPECT_EQ(copy->cfa_v_cfadj[QELMCFADJ_ADDL_MISCINT].cfadj_basis, 5);
    princ[1] = 0.5;
    princ[2] = 0.25;
    EXPECT_EQ(got.cfadj_vfrac[1], 0.002);
    ASSERT_EQ(d.trapped([&] { cm_cpymalloc_cfassump_length(d.cmop, copy, &host.a, 1, 9, nullptr); }), 0) << d.msg();
    EXPECT_EQ(got.cfadj_vfrac[1], 0.002);
    EXPECT_EQ(got.cfadj_vfrac[2], 0.25);
    cm_cfassum_free(d.cmop, &copy);
    EXPECT_EQ(alloc.outstanding(), before);

    adj.cfadj_vfrac = nullptr;
    EXPECT_NE(d.trapped([&] { copy = cm_cpymalloc_cfassump_length(d.cmop, nullptr, &host.a, 0, 0, nullptr); }), 0);
    EXPECT_EQ(d.msg(), "CM_CPYMALLOC_CFASSUMP: cfa_v_cfadj[ith_cfadj].cfadj_vfrac is NULL but "
                       "cfa_v_cfadj[ith_cfadj].cfadj_nfrac is 2");
    EXPECT_EQ(copy, nullptr);
}

} // namespace
