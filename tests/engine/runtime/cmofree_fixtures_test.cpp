// Every fixture deal is given back whole: each is opened, run into every
// kind of result store and freed with no block of the allocator left
// outstanding; deals opened and freed hundreds of times keep the process's
// resident size flat; and the student-loan TSF block table of a deal tree
// goes once, with its matriarch, whichever deal of the tree is released
// first.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/load/cmounlink.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoteardown.h"
#include "support/countdown_alloc.h"
#include "support/deal_tree.h"
#include "support/fixture_run.h"

namespace {

struct Fixture {
    const char *folder;
    const char *deal;
    int mode;
    long settle;
    void (*adjust)(QELMMISC *) = nullptr; // the options the deal needs
    bool runs_clean = true;               // false: its run at 6 CPR stops with the deal's own message
};

void with_collat_tranche(QELMMISC *m) { m->qelmmisc_make_collat_tranche = 1; }
void info_only(QELMMISC *m) { m->qelmmisc_trading_accuracy_not_required = 'B'; }

// The fixture deals that the other release tests do not open.
const Fixture kDeals[] = {
    {"addexp", "TEST1", 0, 20200130}, {"addl", "TEST2", 0, 20200130}, {"drsfee", "TEST2", 0, 20200130},
    {"addl_bal", "TEST1", 1, 20200630}, {"addl_dates", "TEST1", 1, 20200630}, {"amortmixed", "TEST1", 0, 20200130},
    {"bval", "TEST1", 1, 20200630}, {"cdufactor", "TEST1", 1, 20200630},
    {"clock", "TEST3", 1, 20200630, nullptr, false}, {"cluster", "TEST1", 1, 20200630},
    {"clusterlstat", "TEST1", 1, 20200630}, {"constpmt", "TEST1", 0, 20200130}, {"contrib", "TEST1", 1, 20200630},
    {"drs", "TEST1", 1, 20200630}, {"hist", "TEST1", 1, 20200630}, {"histcda", "TEST1", 1, 20200630},
    {"histcdaaddl", "TEST1", 1, 20200630}, {"histempty", "TEST1", 1, 20200630},
    {"infoonly", "TEST1", 0, 20200130, info_only}, {"ioamt", "TEST1", 0, 20200130},
    {"payaccrete", "TEST1", 0, 20200130}, {"proxy", "TEST1", 1, 20200630}, {"pvhedge", "TEST1", 0, 20200130},
    {"replay", "TEST1", 1, 20200630}, {"resecdv", "RESEC1", 1, 20200630}, {"rootrv", "TEST2G", 1, 20200630},
    {"stdvar", "TEST1", 1, 20200630}, {"stlvals", "TEST1", 0, 20200130}, {"surplus", "SURP1", 1, 20200630},
    {"taxcollat", "TAXRES1", 1, 20200630, nullptr, false}, {"taxrun", "TAXRUN", 1, 20200630},
    {"thinabc", "TEST1", 0, 20200130}, {"thincollat", "TEST1", 0, 20200130}, {"thinflt", "TEST1", 0, 20200130},
    {"thinfold", "TEST1", 0, 20200130}, {"thinhedge", "TEST1", 0, 20200130}, {"thinimp", "TEST2", 1, 20200630},
    {"thinio", "TEST1", 0, 20200130}, {"thinlong", "TEST1", 0, 20200130}, {"thinloss", "TEST1", 1, 20200630},
    {"thinpct", "TEST1", 0, 20200130, nullptr, false}, {"thinpd", "TESTPD", 0, 20200130},
    {"thinpv", "TEST1", 0, 20200130}, {"thinpyb", "TEST2", 1, 20200630}, {"thinreinv", "TEST1", 0, 20200130},
    {"thinsym", "TEST1", 0, 20200130}, {"thintax", "TEST1", 0, 20200130}, {"thinwac", "TEST1", 0, 20200130},
    {"thinx", "TESTX", 0, 20200130, nullptr, false}, {"poolmbs", "PMBS1", 1, 20200630, with_collat_tranche, false},
    {"groups", "GRP500", 1, 20200630, nullptr, false},
};

// Where a run puts its flows: nowhere, every tranche and the collateral in
// memory, the collateral alone, the tranches alone, one tranche.
const int kStores[] = {QELMCFS_NOWHERE, QELMCFS_MEMSTORE, QELMCFS_ONLYCOLLAT, QELMCFS_ONLYTRANCHES, 1};

int run_into(testsupport::FixtureDeal &d, double cpr, int store)
{
    double v[2] = {0.0, cpr};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, store, nullptr);
    return cm_cmoerrp(d.c)->cmoerr_errflag;
}

// Process-wide tables made by the first open of the process are not the
// deal's: one open and free before the counting starts.
void warm_up()
{
    static bool done = false;
    if (done) return;
    done = true;
    testsupport::FixtureDeal d("thin", "TEST1");
}

TEST(FixtureRelease, EveryStoreModeGivesEveryBlockBack)
{
    warm_up();
    for (const Fixture &f : kDeals) {
        SCOPED_TRACE(std::string(f.folder) + "/" + f.deal);
        testsupport::CountdownAlloc alloc;
        {
            testsupport::FixtureDeal d(f.folder, f.deal, f.mode, f.settle, nullptr, nullptr, f.adjust);
            ASSERT_NE(d.h, nullptr) << d.open_msg();
            for (int store : kStores) {
                const int failed = run_into(d, 6.0, store);
                if (f.runs_clean) {
                    EXPECT_EQ(failed, 0) << "store " << store << ": " << d.msg();
                }
            }
        }
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

// Resident size of the process in bytes.
long resident_bytes()
{
    long pages = 0, resident = 0;
    FILE *fp = fopen("/proc/self/statm", "r");
    if (!fp) return -1;
    if (fscanf(fp, "%ld %ld", &pages, &resident) != 2) resident = -1;
    fclose(fp);
    return resident < 0 ? -1 : resident * sysconf(_SC_PAGESIZE);
}

// A deal opened, run for two retained scenarios and freed again and again:
// no block outstanding after any round, and (outside the sanitizer build,
// whose allocator holds freed blocks back) the resident size after the
// last round within 1 MB of that after the first rounds.
TEST(FixtureRelease, RepeatedOpenRunFreeStaysFlat)
{
    warm_up();
    const struct {
        Fixture f;
        int rounds;
    } rows[] = {{{"thin", "TEST1", 1, 20200630}, 300}, {{"handle", "HANDLE1", 1, 20200630}, 200},
                {{"twogroup", "TEST2G", 1, 20200630}, 200}};
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.f.folder) + "/" + r.f.deal);
        long settled = 0;
        for (int round = 0; round < r.rounds; ++round) {
            testsupport::CountdownAlloc alloc;
            {
                testsupport::FixtureDeal d(r.f.folder, r.f.deal, r.f.mode, r.f.settle);
                ASSERT_NE(d.h, nullptr) << d.open_msg();
                d.h->qelm_n_scenarios = 2;
                d.h->qelm_retain_scenarios = 1;
                for (int s = 0; s < 2; ++s) {
                    d.h->qelm_ith_scenario = s;
                    ASSERT_EQ(d.run_cpr(4.0 + 8.0 * s), 0) << d.msg();
                }
            }
            ASSERT_EQ(alloc.outstanding(), 0) << "round " << round;
            if (round == 20) settled = resident_bytes();
        }
#if !defined(__SANITIZE_ADDRESS__)
        ASSERT_GT(settled, 0);
        EXPECT_LT(resident_bytes() - settled, 1L << 20);
#endif
    }
}

// A table of TSF blocks on the top deal, its pointer shared by a child.
void give_tsf_table(CMO *top, CMO *childp)
{
    top->cmo_v_stltsf_pool_mbps =
        (MB **)norvasys_sizemalloc_exact(CMO_N_STLTSF_POOL_MBPS * sizeof(MB *), &top->cmo_sys, nullptr);
    top->cmo_v_stltsf_pool_mbps[0] = cmo_temp_mb_alloc(top);
    top->cmo_v_stltsf_pool_mbps[2] = cmo_temp_mb_alloc(top);
    childp->cmo_v_stltsf_pool_mbps = top->cmo_v_stltsf_pool_mbps;
}

TEST(FixtureRelease, TsfBlocksGoWithTheMatriarchOnly)
{
    for (bool child_first : {false, true}) {
        SCOPED_TRACE(child_first ? "child released first" : "released from the top");
        testsupport::CountdownAlloc alloc;
        CMO *top = testsupport::make_top_deal();
        CMO *childp = testsupport::make_child_record(top, top, 2);
        cm_add_mommy_cmop(childp, top);
        cm_add_child_cmop(top, childp);
        give_tsf_table(top, childp);
        if (child_first) {
            // The child cut loose and released alone: it only forgets the table.
            ASSERT_EQ(cm_unlink_one_child(top, childp, 1), 1);
            cm_free_pi_cmop(top, childp, 1);
            ASSERT_NE(top->cmo_v_stltsf_pool_mbps, nullptr);
            EXPECT_NE(top->cmo_v_stltsf_pool_mbps[2], nullptr);
        }
        cmo_ifini(&top); // AddressSanitizer reports a second release
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

} // namespace
