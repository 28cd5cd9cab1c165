// The tranche result store: round trips of tranche-period records per
// scenario, scaling, reads past the last stored period, single-tranche
// mode, growth of the scenario vector, the clearing of fields outside a
// layout and the refusals of bad addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/lang/cmodeclare.h"
#include "engine/results/cmodskio.h"
#include "engine/cfrun/cmoi_runopts.h"
#include "engine/api/qelm_handle.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace {

using testsupport::OneRecordDeal;

struct StoreDeal {
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    TRANCHE tr[3]{};
    QELM handle{};
    explicit StoreDeal(int nper = 5)
    {
        for (int i = 0; i < 3; i++) tr[i].t_trancheno = (int16_t)i, tr[i].t_next = i < 2 ? &tr[i + 1] : nullptr;
        tr[2].t_kind = TRANCHE_KIND_COLLAT;
        cmop->cmo_first_trp = &tr[0];
        cmop->cmo_ntranches = 2;
        make_vtranches(cmop);
        // The run's periods 1 .. nper - 1 and the one-period margin: the
        // store holds periods 0 .. nper.
        cmop->cmo_run_first_period = 1;
        cmop->cmo_collat_nper = nper - 1;
        cmop->cmo_max_cf_vectsize = 480;
        cmop->cmo_where_is_matriarch = cmop;
        cmop->cmo_assoc_qelmp = &handle;
        set_pay_tranches_where_to_diskio(cmop);
    }
    ~StoreDeal()
    {
        cm_free_v_scen_dskiop(cmop);
        cmop->cmo_first_trp = nullptr; // the records are the test's
        cm_free_declared_tranches(cmop);
        cmop->cmo_assoc_qelmp = nullptr;
    }
    // Writes fields 0..3 = (t, p, scenario, 1000 t + 10 p) for tranches 1, 2.
    void write_run(int scenario, int last)
    {
        cmop->cmo_dskio_ith_scenario = scenario;
        cmop->cmo_dskio_last_coup = 0;
        ASSERT_EQ(deal.trapped([&] { cm_init_cmoio(cmop, 0, nullptr); }), 0) << deal.msg();
        for (int p = 0; p <= last; p++)
            for (int t = 1; t <= 2; t++) {
                double *r = cmop->cmo_dskiot;
                r[0] = t, r[1] = p, r[2] = scenario, r[3] = 1000.0 * t + 10.0 * p;
                r[50] = 7.0; // not stored
                cm_write_tranche(cmop, t, p);
            }
        cm_save_restore_cmo_scenario_info(cmop, scenario, 1); // as the scenario switch does after a run
    }
    std::vector<double> read(int t, int p, int extended = 0, double scale = 1.0)
    {
        cm_read_tranche_extended(cmop, t, p, extended, scale);
        return {cmop->cmo_dskiot[0], cmop->cmo_dskiot[1], cmop->cmo_dskiot[2], cmop->cmo_dskiot[3],
                cmop->cmo_dskiot[50]};
    }
};

TEST(ResultStore, TwoTranchesTwoScenariosRoundTrip)
{
    StoreDeal d;
    d.handle.qelm_retain_scenarios = 1; // the first scenario's store stays
    d.write_run(0, 4);
    const int last0 = d.cmop->cmo_dskio_last_coup;
    EXPECT_EQ(last0, 4);
    d.write_run(1, 2);
    EXPECT_EQ(d.cmop->cmo_v_scen_dskio_cap, 2);
    // Scenario 1 as written; fields not stored read as zero.
    EXPECT_EQ(d.read(2, 2), (std::vector<double>{2, 2, 1, 2020, 0}));
    EXPECT_EQ(d.read(1, 0), (std::vector<double>{1, 0, 1, 1000, 0}));
    // Back to scenario 0: its last stored period comes back with it.
    d.cmop->cmo_dskio_ith_scenario = 0;
    cm_save_restore_cmo_scenario_info(d.cmop, 0, 0);
    EXPECT_EQ(d.cmop->cmo_dskio_last_coup, 4);
    EXPECT_EQ(d.read(1, 4), (std::vector<double>{1, 4, 0, 1040, 0}));
    // Scale 2.0 doubles the amounts of fields 0..3 (1040 * 2 = 2080).
    EXPECT_EQ(d.read(1, 4, 0, 2.0), (std::vector<double>{2, 8, 0, 2080, 0}));
}

TEST(ResultStore, ReadsPastTheLastStoredPeriod)
{
    StoreDeal d;
    d.write_run(0, 2);
    // Without the extended flag the record stays zero.
    EXPECT_EQ(d.read(1, 3), (std::vector<double>{0, 0, 0, 0, 0}));
    // With it the last period's accumulated balances stay; fields 0..3 hold
    // none of them, so all are zero too.
    EXPECT_EQ(d.read(1, 3, 1), (std::vector<double>{0, 0, 0, 0, 0}));
    EXPECT_EQ(d.read(1, 2, 1), (std::vector<double>{1, 2, 0, 1020, 0}));
}

TEST(ResultStore, WithoutRetainedScenariosAStoreIsRebuilt)
{
    StoreDeal d;
    d.write_run(0, 2);
    d.write_run(1, 1);
    EXPECT_EQ(d.cmop->cmo_v_scen_dskiop[0], nullptr);
    d.cmop->cmo_dskio_ith_scenario = 0;
    EXPECT_EQ(d.read(1, 1), (std::vector<double>{0, 0, 0, 0, 0})); // an absent store reads zero
}

TEST(ResultStore, SingleTrancheModeUsesOneSlot)
{
    StoreDeal d;
    d.cmop->cmo_dskio_mode = DSKIO_SINGLE_TRANCHE;
    d.cmop->cmo_dskio_single_tranche = 2;
    d.write_run(0, 1); // tranche 2 written last into the one slot
    EXPECT_EQ(d.read(1, 1), (std::vector<double>{2, 1, 0, 2010, 0}));
    EXPECT_EQ(d.cmop->cmo_v_scen_dskiop[0]->sdsk_fmtp->dfmt_ntranches, 1);
}

// A read of a store with one layout copies the layout's segments into the
// record and clears every other field, whatever the record held before:
// segments in ascending order with gaps between them, out of order, and
// overlapping. A refused slot leaves the record cleared too.
TEST(ResultStore, OneLayoutReadClearsEveryFieldOutsideItsSegments)
{
    StoreDeal d;
    d.write_run(0, 1); // tranche 1, period 1 holds (1, 1, 0, 1010)
    DSKIOFMT *f = d.cmop->cmo_v_scen_dskiop[0]->sdsk_fmtp;
    ASSERT_EQ(f->dfmt_next, nullptr);
    struct Seg {
        int field, ndbls;
    };
    struct Row {
        const char *label;
        std::vector<Seg> segs;
        std::vector<std::pair<int, double>> want; // every other field reads 0
    } rows[] = {
        {"ascending with gaps", {{1, 1}, {60, 3}}, {{1, 1.0}, {60, 1.0}, {61, 0.0}, {62, 1010.0}}},
        {"out of order", {{60, 3}, {1, 1}}, {{60, 1.0}, {61, 1.0}, {62, 0.0}, {1, 1010.0}}},
        {"overlapping", {{0, 2}, {1, 1}}, {{0, 1.0}, {1, 0.0}}},
        {"to the last field", {{104, 4}}, {{104, 1.0}, {105, 1.0}, {106, 0.0}, {107, 1010.0}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.label);
        f->dfmt_nsegs = (int)r.segs.size();
        for (size_t k = 0; k < r.segs.size(); k++) {
            f->dfmt_seg_offset[k] = r.segs[k].field * 8;
            f->dfmt_seg_bytes[k] = r.segs[k].ndbls * 8;
        }
        std::fill(d.cmop->cmo_dskiot, d.cmop->cmo_dskiot + DSKIOT_NFIELDS, 9.0);
        cm_read_tranche_extended(d.cmop, 1, 1, 0, 1.0);
        std::vector<double> want(DSKIOT_NFIELDS, 0.0);
        for (const auto &[field, v] : r.want) want[(size_t)field] = v;
        EXPECT_EQ(std::vector<double>(d.cmop->cmo_dskiot, d.cmop->cmo_dskiot + DSKIOT_NFIELDS), want);
    }
    // Period 6 is past the store's periods 0 .. 5 though within the run's.
    d.cmop->cmo_dskio_last_coup = 9;
    std::fill(d.cmop->cmo_dskiot, d.cmop->cmo_dskiot + DSKIOT_NFIELDS, 9.0);
    EXPECT_NE(d.deal.trapped([&] { cm_read_tranche_extended(d.cmop, 1, 6, 0, 1.0); }), 0);
    EXPECT_EQ(d.deal.msg(), "READ/WRITE TRANCHE: Illegal coup (6)");
    EXPECT_EQ(std::vector<double>(d.cmop->cmo_dskiot, d.cmop->cmo_dskiot + DSKIOT_NFIELDS),
              std::vector<double>(DSKIOT_NFIELDS, 0.0));
}

TEST(ResultStore, GrowthAndRefusals)
{
    StoreDeal d;
    d.cmop->cmo_dskio_ith_scenario = 3;
    ASSERT_EQ(d.deal.trapped([&] { cm_init_cmoio(d.cmop, 0, nullptr); }), 0) << d.deal.msg();
    EXPECT_EQ(d.cmop->cmo_v_scen_dskio_cap, 4);
    // Layout of fields 0..3 for tranches 0..2: 4 doubles, stride 12, 6 periods.
    const DSKIOFMT *f = d.cmop->cmo_v_scen_dskiop[3]->sdsk_fmtp;
    EXPECT_EQ(f->dfmt_reclen, 4);
    EXPECT_EQ(f->dfmt_period_stride, 12);
    EXPECT_EQ(f->dfmt_total, 72);
    EXPECT_NE(d.deal.trapped([&] { cm_write_tranche(d.cmop, 1, 6); }), 0);
    EXPECT_EQ(d.deal.msg(), "READ/WRITE TRANCHE: Illegal coup (6)");
    EXPECT_NE(d.deal.trapped([&] { cm_write_tranche(d.cmop, -1, 0); }), 0);
    EXPECT_EQ(d.deal.msg(), "READ/WRITE TRANCHE: Illegal tranche (-1)");
    d.cmop->cmo_ntranches = 0;
    EXPECT_NE(d.deal.trapped([&] { cm_init_cmoio(d.cmop, 0, nullptr); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_INIT_CMOIO: Uninitialized # tranches");
    d.cmop->cmo_ntranches = 2;
    d.cmop->cmo_fn_dskio = nullptr;
    EXPECT_NE(d.deal.trapped([&] { cm_init_cmoio(d.cmop, 0, nullptr); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_INIT_CMOIO: Uninitialized fn_dskio");
}

} // namespace

namespace {

TEST(RunStorage, StorageArgumentChoosesTheMode)
{
    struct Row {
        int arg;
        int mode;
        const char *label;
        int single;
        int only_collat;
    };
    const Row rows[] = {
        {-1, DSKIO_NO_STATS, "FakeMemStore", -1, 0},
        {-2, DSKIO_MEMSTORE, "MemStore", -2, 0},
        {-4, DSKIO_MEMSTORE, "MemStore", -4, 1},
        {5, DSKIO_SINGLE_TRANCHE, "FakeMemStore", 5, 0},
        {0, DSKIO_SINGLE_TRANCHE, "FakeMemStore", 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.arg);
        StoreDeal d;
        cm_setup_pay_tranches_where(d.cmop, r.arg);
        EXPECT_EQ(d.cmop->cmo_dskio_mode, r.mode);
        EXPECT_STREQ(d.cmop->cmo_fn_dskio, r.label);
        EXPECT_EQ(d.cmop->cmo_dskio_single_tranche, r.single);
        EXPECT_EQ(d.cmop->cmo_dskio_only_collat, r.only_collat);
    }
    // A replaced collateral list stores every tranche: mode -1, single -2.
    StoreDeal d;
    d.cmop->cmo_collat_replaced = 1;
    cm_setup_pay_tranches_where(d.cmop, 5);
    EXPECT_EQ(d.cmop->cmo_dskio_mode, DSKIO_MEMSTORE);
    EXPECT_EQ(d.cmop->cmo_dskio_single_tranche, -2);
}

TEST(RunStorage, OnlyTranchesReusesEarlierResults)
{
    StoreDeal d;
    d.cmop->cmo_fn_dskio = nullptr;
    EXPECT_NE(d.deal.trapped([&] { cm_setup_pay_tranches_where(d.cmop, -5); }), 0);
    EXPECT_EQ(d.deal.msg(), "QELM_CASHFLOWS with QELMCFS_ONLYTRANCHES could be called only for reuse previously "
                            "calculated cashflows ");
    set_pay_tranches_where_to_diskio(d.cmop);
    d.cmop->cmo_dskio_single_tranche = 7;
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_pay_tranches_where(d.cmop, -5); }), 0);
    EXPECT_EQ(d.cmop->cmo_dskio_only_tranches, 1);
    EXPECT_EQ(d.cmop->cmo_dskio_single_tranche, 7); // kept
    d.cmop->cmo_multi_scenario = 1;
    d.handle.qelm_ith_scenario = 1;
    EXPECT_NE(d.deal.trapped([&] { cm_setup_pay_tranches_where(d.cmop, -5); }), 0);
    EXPECT_EQ(d.deal.msg(), "QELM_CASHFLOWS:  multiple scenarios not allow for QELMCFS_ONLYTRANCHES mode");
}

TEST(RunStorage, ScenarioNumbers)
{
    StoreDeal d;
    EXPECT_NE(d.deal.trapped([&] { cmoi_check_ith_scenario(d.cmop, 1); }), 0);
    EXPECT_EQ(d.deal.msg(), "for first cashflows run qelm_ith_scenario(1) must be 0");
    EXPECT_NE(d.deal.trapped([&] { cmoi_check_ith_scenario(d.cmop, -2); }), 0);
    EXPECT_EQ(d.deal.msg(), "for cashflows run qelm_ith_scenario(-2) must be >=0");
    EXPECT_NE(d.deal.trapped([&] { cmoi_check_ith_scenario(d.cmop, -99); }), 0);
    EXPECT_EQ(d.deal.msg().rfind("For cashflows run qelm_ith_scenario=QELM_CASHFLOWS_PPMDL_BASE_CASE_SCENARIO", 0), 0u);
    // After a run of scenario 0, scenario 1 is a fresh store; switching back
    // gives scenario 0's first layout data at the output offset period.
    d.handle.qelm_retain_scenarios = 1;
    d.write_run(0, 3);
    double *data0 = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { data0 = cmoi_ith_scenario(d.cmop, 1, nullptr); }), 0) << d.deal.msg();
    EXPECT_EQ(data0, nullptr); // no store for 1 yet
    d.write_run(1, 1);
    ASSERT_EQ(d.deal.trapped([&] { data0 = cmoi_ith_scenario(d.cmop, 0, nullptr); }), 0) << d.deal.msg();
    ASSERT_NE(data0, nullptr);
    EXPECT_EQ(d.cmop->cmo_dskio_last_coup, 3);
    // Period 0, tranche 1, field 3: 1000 * 1 + 10 * 0 (stride 4 doubles per tranche).
    EXPECT_EQ(data0[1 * 4 + 3], 1000.0);
}

} // namespace

namespace {

// The format list on the small deal (tranche 2 a collateral pseudo tranche).
TEST(FormatList, SetsOfTranchesGetTheirOwnLayouts)
{
    StoreDeal d;
    // COLLAT_ORIGBAL lives in field 13 of collateral tranches only.
    d.cmop->cmo_vect_requested[47] = 3;
    d.cmop->cmo_vect_requested[21] = 3;
    ASSERT_EQ(d.deal.trapped([&] { cm_init_cmoio(d.cmop, 0, nullptr); }), 0) << d.deal.msg();
    EXPECT_EQ(d.cmop->cmo_v_scen_dskiop[0]->sdsk_vfields[21], CMO_ZEROVECT); // 480 + 21 fit the shared zeros
    d.cmop->cmo_vect_requested[21] = 0;
    ASSERT_EQ(d.deal.trapped([&] { cm_init_cmoio(d.cmop, 0, nullptr); }), 0) << d.deal.msg();
    const DSKIOFMT *f = d.cmop->cmo_v_scen_dskiop[0]->sdsk_fmtp;
    ASSERT_NE(f->dfmt_next, nullptr);
    const DSKIOFMT *c = f->dfmt_next; // no ordinary field beyond 0 .. 3: the collateral layout follows
    EXPECT_EQ(c->dfmt_first_tranche, 2);
    EXPECT_EQ(c->dfmt_ntranches, 1);
    EXPECT_EQ(c->dfmt_nsegs, 1);
    EXPECT_EQ(c->dfmt_seg_offset[0], 13 * 8);
    EXPECT_EQ(c->dfmt_next, nullptr);
    // Tranche 1 has no slot in it; tranche 2 stores field 13.
    EXPECT_EQ(cm_dskio_tr_coup_memstorep(d.cmop, const_cast<DSKIOFMT *>(c), 1, 0), nullptr);
    d.cmop->cmo_dskiot[13] = 42.0;
    cm_write_tranche(d.cmop, 2, 1);
    d.cmop->cmo_dskio_last_coup = 1;
    cm_read_tranche_extended(d.cmop, 2, 1, 0, 1.0);
    EXPECT_EQ(d.cmop->cmo_dskiot[13], 42.0);
    // ACCRDIRPRINCIPAL puts field 13 in every tranche's layout: the
    // collateral set then needs no layout of its own.
    d.cmop->cmo_vect_requested[6] = 3;
    ASSERT_EQ(d.deal.trapped([&] { cm_init_cmoio(d.cmop, 0, nullptr); }), 0) << d.deal.msg();
    f = d.cmop->cmo_v_scen_dskiop[0]->sdsk_fmtp->dfmt_next;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->dfmt_first_tranche, 0);
    EXPECT_EQ(f->dfmt_ntranches, 3);
    EXPECT_EQ(f->dfmt_seg_offset[0], 13 * 8);
    EXPECT_EQ(f->dfmt_next, nullptr);
    // Single-tranche mode with tranche 1, outside the collateral range: no collateral layout.
    d.cmop->cmo_vect_requested[6] = 0;
    d.cmop->cmo_dskio_mode = DSKIO_SINGLE_TRANCHE;
    d.cmop->cmo_dskio_single_tranche = 1;
    ASSERT_EQ(d.deal.trapped([&] { cm_init_cmoio(d.cmop, 0, nullptr); }), 0) << d.deal.msg();
    EXPECT_EQ(d.cmop->cmo_v_scen_dskiop[0]->sdsk_fmtp->dfmt_next, nullptr);
}

// Bits 0x8, 0x10 and 0x40 of the deal's collateral flags select the
// vectors of their loan features for storage (level 1: stored, not
// handed to the host); other codes stay as they were.
TEST(FormatList, CollateralFlagsSelectTheirVectors)
{
    struct Row {
        unsigned char flags;
        std::vector<int> codes;
    } rows[] = {{0x8, {137, 138, 139}}, {0x10, {133}}, {0x40, {132}}, {0x4, {}}, {0x58, {132, 133, 137, 138, 139}}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.flags);
        StoreDeal d;
        d.cmop->cmo_child_collat_flags = r.flags;
        ASSERT_EQ(d.deal.trapped([&] { cm_init_cmoio(d.cmop, 0, nullptr); }), 0) << d.deal.msg();
        for (int c : {132, 133, 137, 138, 139}) {
            const bool want = std::find(r.codes.begin(), r.codes.end(), c) != r.codes.end();
            EXPECT_EQ(d.cmop->cmo_vect_requested[c], want ? 1 : 0) << c;
        }
    }
}

// COUPONCAPRATE is stored in field 92 for the tranches that deal validation
// marked, and only when the deal carries such a tranche.
TEST(FormatList, CouponCapRateLayoutForMarkedTranches)
{
    StoreDeal d;
    d.cmop->cmo_vect_requested[46] = 3;
    ASSERT_EQ(d.deal.trapped([&] { cm_init_cmoio(d.cmop, 0, nullptr); }), 0) << d.deal.msg();
    // 46 forces NOTIONAL_BAL (field 11) for every tranche; no mark, no rate layout.
    const DSKIOFMT *f = d.cmop->cmo_v_scen_dskiop[0]->sdsk_fmtp->dfmt_next;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->dfmt_seg_offset[0], 11 * 8);
    EXPECT_EQ(f->dfmt_next, nullptr);
    d.tr[1].t_couponcap_mark = 1;
    d.cmop->cmo_has_couponcap_tranche = 1;
    ASSERT_EQ(d.deal.trapped([&] { cm_init_cmoio(d.cmop, 0, nullptr); }), 0) << d.deal.msg();
    f = d.cmop->cmo_v_scen_dskiop[0]->sdsk_fmtp->dfmt_next;
    ASSERT_NE(f, nullptr);
    const DSKIOFMT *c = f->dfmt_next;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->dfmt_first_tranche, 1);
    EXPECT_EQ(c->dfmt_ntranches, 1);
    EXPECT_EQ(c->dfmt_nsegs, 1);
    EXPECT_EQ(c->dfmt_seg_offset[0], 92 * 8);
    EXPECT_EQ(c->dfmt_seg_bytes[0], 8);
    EXPECT_EQ(c->dfmt_next, nullptr);
}

// A child deal inside its parent's run keeps its vector length: the store
// follows it (N = L + F - 1 - max(offset, 0)); with checks on, the attempt
// to grow is reported first.
TEST(FormatList, ChildDealKeepsItsVectorLength)
{
    OneRecordDeal parent{""};
    StoreDeal d; // needs 5 periods of vectors
    d.cmop->cmo_parent_cmop = parent.cmop;
    d.cmop->cmo_max_cf_vectsize = 3;
    char name[] = "CHILD1";
    char *const saved_name = d.cmop->cmo_dealname;
    d.cmop->cmo_dealname = name;
    d.deal.set_level(0);
    struct Row {
        int offset, nper;
    } rows[] = {{0, 3}, {-4, 3}, {1, 2}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.offset);
        d.cmop->cmo_period_offset = r.offset;
        ASSERT_EQ(d.deal.trapped([&] { cm_init_cmoio(d.cmop, 0, nullptr); }), 0) << d.deal.msg();
        EXPECT_EQ(d.cmop->cmo_dskio_nper, r.nper);
        EXPECT_EQ(d.cmop->cmo_dskio_nper_count, 3);
        EXPECT_EQ(d.handle.qelm_result_vect_n, 3);
        EXPECT_EQ(d.cmop->cmo_max_cf_vectsize, 3);
    }
    d.deal.set_level(1);
    EXPECT_NE(d.deal.trapped([&] { cm_init_cmoio(d.cmop, 0, nullptr); }), 0);
    EXPECT_NE(d.deal.msg().find("CM_INIT_CMOIO: internal error: For child deal CHILD1 attempt to reallocate vectors "
                                "from size 3 to 5 within actual child cashflows run"),
              std::string::npos)
        << d.deal.msg();
    EXPECT_EQ(cm_cmoenvp(d.cmop)->cmoenv_quiet, 0); // restored after the report
    d.cmop->cmo_dealname = saved_name;
    d.cmop->cmo_parent_cmop = nullptr;
}

// The top deal's set-up gives the tree's other deals new stores when theirs
// have become too short; a deal with its skip mark keeps its own.
TEST(FormatList, TopDealRebuildsShortStoresOfTheTree)
{
    StoreDeal top;
    StoreDeal child;
    child.cmop->cmo_parent_cmop = top.cmop;
    child.cmop->cmo_where_is_matriarch = top.cmop;
    ASSERT_EQ(child.deal.trapped([&] { cm_init_cmoio(child.cmop, 1, nullptr); }), 0) << child.deal.msg();
    EXPECT_EQ(child.cmop->cmo_dskio_nper, 5); // 4 collateral periods from period 1 and the margin of 1
    top.cmop->cmo_next_tree_cmop = child.cmop;
    child.cmop->cmo_collat_nper = 9;
    child.cmop->cmo_dskio_skip = 1;
    ASSERT_EQ(top.deal.trapped([&] { cm_init_cmoio(top.cmop, 0, nullptr); }), 0) << top.deal.msg();
    EXPECT_EQ(child.cmop->cmo_dskio_nper, 5);
    child.cmop->cmo_dskio_skip = 0;
    ASSERT_EQ(top.deal.trapped([&] { cm_init_cmoio(top.cmop, 0, nullptr); }), 0) << top.deal.msg();
    EXPECT_EQ(child.cmop->cmo_dskio_nper, 10);
    EXPECT_EQ(child.cmop->cmo_dskio_nper_count, 10);
    EXPECT_EQ(top.cmop->cmo_dskio_nper, 5);
    top.cmop->cmo_next_tree_cmop = nullptr;
    child.cmop->cmo_parent_cmop = nullptr;
    child.cmop->cmo_where_is_matriarch = child.cmop;
}

// COLLAT_STL_STATUS_VECTORS: the twelve status fields 94 .. 105 in one
// segment, for each run of collateral tranches whose group has no FORMULA.
TEST(FormatList, StudentLoanStatusLayoutForCollateralOfGroupsWithoutFormula)
{
    StoreDeal d;
    CMO *c = d.cmop;
    std::unique_ptr<GROUP[]> groups(new GROUP[3]());
    GROUP *vg[3] = {&groups[0], &groups[1], &groups[2]};
    BLOCK blk[2]{};
    BLOCK_REF ent[2]{};
    for (int i = 0; i < 2; i++) {
        groups[i + 1].group_no = i + 1;
        blk[i].pb_groupno = (int16_t)(i + 1);
        ent[i].trblk_blkp = &blk[i];
        d.tr[i + 1].t_block_list = &ent[i];
        d.tr[i + 1].t_kind = TRANCHE_KIND_COLLAT;
    }
    c->cmo_vgroupp = vg;
    c->cmo_max_groupno = 2;
    c->cmo_vect_requested[146] = 3;
    auto stl_layouts = [&] {
        std::vector<std::pair<int, int>> out;
        for (const DSKIOFMT *f = c->cmo_v_scen_dskiop[0]->sdsk_fmtp->dfmt_next; f; f = f->dfmt_next) {
            EXPECT_EQ(f->dfmt_nsegs, 1);
            EXPECT_EQ(f->dfmt_seg_offset[0], 94 * 8);
            EXPECT_EQ(f->dfmt_seg_bytes[0], 12 * 8);
            out.push_back({f->dfmt_first_tranche, f->dfmt_ntranches});
        }
        return out;
    };
    // Without the deal's student-loan mark nothing is stored.
    ASSERT_EQ(d.deal.trapped([&] { cm_init_cmoio(c, 0, nullptr); }), 0) << d.deal.msg();
    EXPECT_TRUE(stl_layouts().empty());
    c->cmo_has_student_loans = 1;
    int formula = 0;
    groups[1].group_formula_expr = &formula; // tranche 1 stands for a FORMULA group
    ASSERT_EQ(d.deal.trapped([&] { cm_init_cmoio(c, 0, nullptr); }), 0) << d.deal.msg();
    EXPECT_EQ(stl_layouts(), (std::vector<std::pair<int, int>>{{2, 1}}));
    groups[1].group_formula_expr = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { cm_init_cmoio(c, 0, nullptr); }), 0) << d.deal.msg();
    EXPECT_EQ(stl_layouts(), (std::vector<std::pair<int, int>>{{1, 2}}));
    // The run length of a student-loan deal without student-loan assumptions
    // is that of any deal: 4 collateral periods from period 1 and the margin.
    EXPECT_EQ(c->cmo_dskio_nper, 5);
    c->cmo_vgroupp = nullptr;
    c->cmo_max_groupno = -1;
    for (int i = 1; i < 3; i++) d.tr[i].t_block_list = nullptr;
}

// A top deal whose run needs longer vectors grows them: its vector length
// (plus the run's first period - 1 while the payment state is being set up),
// its calculator blocks and the store's field vectors; beyond the deal's
// allowed size the vector-size message stops the run.
TEST(FormatList, ADealGrowsItsVectorsToTheRun)
{
    struct Row {
        int first, payinit, allowed, vectsize; // vectsize 0: refused
    } rows[] = {{1, 0, 10, 5}, {3, 1, 10, 7}, {1, 0, 4, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.first * 10 + r.payinit);
        StoreDeal d; // 4 collateral periods: vectors of 5 from period 1
        CMO *c = d.cmop;
        c->cmo_max_cf_vectsize = 3;
        c->cmo_default_max_cf_vectsize = r.allowed;
        c->cmo_run_first_period = r.first;
        c->cmo_payinit_pending = (unsigned char)r.payinit;
        c->cmo_vect_requested[4] = 3; // SCHEDPRINCIPAL: field 4 gets a field vector
        ASSERT_EQ(d.deal.trapped([&] { c->cmo_pool_mbp = cmomb_alloc_realloc(c, nullptr, 1, 0); }), 0);
        EXPECT_EQ(c->cmo_pool_mbp->mb_nper, 3);
        const int rc = d.deal.trapped([&] { cm_init_cmoio(c, 0, nullptr); });
        if (!r.vectsize) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.deal.msg().find("supplied forecasting assumptions require a cashflow vector length (5) which "
                                        "exceeds the deal's default maximum (4)"),
                      std::string::npos)
                << d.deal.msg();
            EXPECT_EQ(c->cmo_max_cf_vectsize, 3);
        } else {
            ASSERT_EQ(rc, 0) << d.deal.msg();
            EXPECT_EQ(c->cmo_max_cf_vectsize, r.vectsize);
            EXPECT_EQ(c->cmo_pool_mbp->mb_nper, r.vectsize);
            const SCEN_DSKIO *sp = c->cmo_v_scen_dskiop[0];
            EXPECT_EQ(sp->sdsk_vfield_n, r.vectsize + 21);
            ASSERT_NE(sp->sdsk_vfields[4], nullptr);
            EXPECT_EQ(sp->sdsk_vfields[4][r.vectsize + 20], 0.0); // the whole length is there
        }
        cmo_misc_mbp_free(c);
        cmo_mb_free(c, c->cmo_pool_mbp, 0);
        c->cmo_pool_mbp = nullptr;
    }
}

// Amortisation code 97 of the run's assumptions makes the handle's result
// vectors hold every period from the output offset on.
TEST(FormatList, ForcedAmortisation97LengthensTheResultVectors)
{
    struct Row {
        int code, want;
    } rows[] = {{0, 5}, {2, 5}, {97, 6}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        StoreDeal d;
        d.cmop->cmo_run_first_period = 3; // periods 3 .. 7: N = 7, vectors of 5
        d.cmop->cmo_output_offset_period = 1;
        d.handle.qelm_cfassum.cfa_force_loan_amort = r.code;
        ASSERT_EQ(d.deal.trapped([&] { cm_init_cmoio(d.cmop, 0, nullptr); }), 0) << d.deal.msg();
        EXPECT_EQ(d.cmop->cmo_dskio_nper, 7);
        EXPECT_EQ(d.handle.qelm_result_vect_n, r.want);
    }
}

// Runs are capped at 1200 periods; a run whose vectors would then need
// 1201 periods stops.
TEST(FormatList, TheCapOf1200Periods)
{
    StoreDeal d;
    d.cmop->cmo_collat_nper = 1300;
    d.cmop->cmo_run_last_period = 1300;
    d.cmop->cmo_max_cf_vectsize = 1200;
    d.cmop->cmo_vect_requested[21] = 3; // EXCESSDEFINT: field 21, whose vector reads as zeros
    ASSERT_EQ(d.deal.trapped([&] { cm_init_cmoio(d.cmop, 0, nullptr); }), 0) << d.deal.msg();
    EXPECT_EQ(d.cmop->cmo_dskio_nper, 1200);
    // 1200 + 21 doubles are more than the shared zero vector holds: the
    // field gets zeros of its own, the whole length long.
    const SCEN_DSKIO *sp = d.cmop->cmo_v_scen_dskiop[0];
    ASSERT_NE(sp->sdsk_vfields[21], nullptr);
    EXPECT_NE(sp->sdsk_vfields[21], CMO_ZEROVECT);
    EXPECT_EQ(sp->sdsk_vfields[21][1220], 0.0);
    EXPECT_EQ(d.cmop->cmo_run_last_period, 1200);
    EXPECT_EQ(d.cmop->cmo_ncoups_cut, 1199); // 1200 - (1 - 1) - the margin of 1
    // From period 0 the 1200 periods take vectors of 1201.
    d.cmop->cmo_run_first_period = 0;
    EXPECT_NE(d.deal.trapped([&] { cm_init_cmoio(d.cmop, 0, nullptr); }), 0);
    const std::string m = d.deal.msg();
    EXPECT_EQ(m.rfind("For deal ", 0), 0u) << m;
    EXPECT_NE(m.find(" total number of periods (1201) required to run for given scenario(0) exceeds maximum (1200)"),
              std::string::npos)
        << m;
}

// cm_qelmio_set: the handle's selection becomes the deal's at level 3, the
// default setting is checked, and a kept store keeps the first selection.
TEST(RunStorage, QelmioSetCopiesTheSelection)
{
    StoreDeal d;
    d.handle.qelm_cmop = d.cmop;
    d.handle.qelm_select_qelmt_vect_default = 3;
    EXPECT_NE(d.deal.trapped([&] { cm_qelmio_set(&d.handle, QELMCFS_MEMSTORE); }), 0);
    EXPECT_EQ(d.deal.msg(), "bad qelm_select_qelmt_vect_default value");
    struct Row {
        int given, deal_default, extended;
    } rows[] = {{-21701, 1, 0}, {21701, 1, 21701}, {-1, -1, 21701}, {2, 2, 21701}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.given);
        d.handle.qelm_select_qelmt_vect_default = r.given;
        ASSERT_EQ(d.deal.trapped([&] { cm_qelmio_set(&d.handle, QELMCFS_MEMSTORE); }), 0) << d.deal.msg();
        EXPECT_EQ(d.cmop->cmo_select_vect_default, r.deal_default);
        EXPECT_EQ(d.cmop->cmo_select_vect_extended, r.extended);
    }
    d.handle.qelm_select_qelmt_vectors[4] = 1;
    ASSERT_EQ(d.deal.trapped([&] { cm_qelmio_set(&d.handle, 5); }), 0) << d.deal.msg();
    EXPECT_EQ(d.cmop->cmo_vect_requested[4], 3);
    EXPECT_EQ(d.cmop->cmo_vect_requested[5], 0);
    EXPECT_EQ(d.cmop->cmo_dskio_mode, DSKIO_SINGLE_TRANCHE);
    EXPECT_EQ(d.cmop->cmo_dskio_single_tranche, 5);
    // While scenarios are kept, the selection of the first run holds.
    d.write_run(0, 1);
    d.handle.qelm_retain_scenarios = 1;
    d.handle.qelm_select_qelmt_vectors[4] = 0;
    ASSERT_EQ(d.deal.trapped([&] { cm_qelmio_set(&d.handle, QELMCFS_MEMSTORE); }), 0) << d.deal.msg();
    EXPECT_EQ(d.cmop->cmo_vect_requested[4], 3);
}

// Switching scenarios swaps the forced cash-flow methods, the tranches'
// first periods and the deal's surplus vector with the stores.
TEST(ResultStore, ScenarioSwitchRestoresForcedMethodsAndSurplus)
{
    StoreDeal d;
    d.handle.qelm_retain_scenarios = 1;
    d.cmop->cmo_has_surplus_vect = 1;
    cmo_set_force_daycount_businessday(d.cmop, 1, -1, -3); // scenario 0: business day forced to none
    d.tr[1].t_entitled_per = 2;
    d.write_run(0, 3);
    SCEN_DSKIO *s0 = d.cmop->cmo_v_scen_dskiop[0];
    ASSERT_NE(s0->sdsk_surplus, nullptr);
    EXPECT_EQ(s0->sdsk_surplus_n, 6); // periods 0 .. 5 of the first layout
    s0->sdsk_surplus[2] = 125.0;
    ASSERT_EQ(d.deal.trapped([&] { cmoi_ith_scenario(d.cmop, 1, nullptr); }), 0) << d.deal.msg();
    cmo_set_force_daycount_businessday(d.cmop, 1, 2, -1); // scenario 1: day count 2 only
    d.tr[1].t_entitled_per = 4;
    d.write_run(1, 1);
    double *surplus = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { cmoi_ith_scenario(d.cmop, 0, &surplus); }), 0) << d.deal.msg();
    EXPECT_EQ(d.cmop->cmo_cf_bday_forced_none, 1);
    ASSERT_NE(d.cmop->cmo_cf_force_bdayp, nullptr);
    EXPECT_EQ(d.cmop->cmo_cf_force_bdayp->bday_method, 0);
    EXPECT_EQ(d.cmop->cmo_cf_force_daycountp, nullptr);
    EXPECT_EQ(d.tr[1].t_entitled_per, 2);
    EXPECT_EQ(d.cmop->cmo_cur_surplus_vect, s0->sdsk_surplus);
    ASSERT_NE(surplus, nullptr);
    EXPECT_EQ(surplus[2 - d.cmop->cmo_output_offset_period], 125.0);
    ASSERT_EQ(d.deal.trapped([&] { cmoi_ith_scenario(d.cmop, 1, &surplus); }), 0) << d.deal.msg();
    ASSERT_NE(d.cmop->cmo_cf_force_daycountp, nullptr);
    EXPECT_EQ(d.cmop->cmo_cf_force_daycountp->daycount_method, 2);
    EXPECT_EQ(d.cmop->cmo_cf_force_bdayp, nullptr);
    EXPECT_EQ(d.tr[1].t_entitled_per, 4);
    cmo_free_force_rules(d.cmop);
}

// The deal's surplus of a period is an entry of the current store's
// surplus vector (periods 0 .. 5 here), nothing outside it; freeing the
// store takes the deal's current surplus vector with it, so no pointer to
// the freed vector is left for the next tranche information.
TEST(ResultStore, SurplusEntriesLiveWithTheirStore)
{
    StoreDeal d;
    d.cmop->cmo_has_surplus_vect = 1;
    d.write_run(0, 3);
    ASSERT_EQ(d.deal.trapped([&] { cmoi_ith_scenario(d.cmop, 0, nullptr); }), 0) << d.deal.msg();
    SCEN_DSKIO *s0 = d.cmop->cmo_v_scen_dskiop[0];
    ASSERT_EQ(d.cmop->cmo_cur_surplus_vect, s0->sdsk_surplus);
    struct Row {
        int period;
        bool inside;
    } rows[] = {{-1, false}, {0, true}, {5, true}, {6, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.period);
        double *e = cm_surplus_entry(d.cmop, r.period);
        EXPECT_EQ(e, r.inside ? s0->sdsk_surplus + r.period : nullptr);
    }
    cm_free_scen_dskio(d.cmop, 0, 0);
    EXPECT_EQ(d.cmop->cmo_cur_surplus_vect, nullptr);
    EXPECT_EQ(cm_surplus_entry(d.cmop, 0), nullptr);
}

// The host's five period vectors go into each tranche's marks.
TEST(RunStorage, IcfTranchesHandsInTheHostsMarks)
{
    StoreDeal d;
    const int v1[3] = {1, 2, 3}, v2[3] = {4, 5, 6}, v3[3] = {7, 8, 9}, v4[3] = {10, 11, 12}, v5[3] = {13, 14, 15};
    cmo_set_icf_tranches(d.cmop, v1, v2, v3, v4, v5);
    EXPECT_EQ(d.tr[2].t_icf_marks[0], 3);
    EXPECT_EQ(d.tr[2].t_icf_marks[4], 15);
    EXPECT_EQ(d.tr[0].t_icf_marks[3], 10);
}

} // namespace
