// An IMPORT #var read while the exporting child runs on a worker: TEST2 of
// tests/data/thinimp holds tranche A of the thin deal TEST1, whose #NETR
// export TEST2's floating tranche B reads every period. With two and four
// blocks asked for by hand (automatic limits keep a single child on the
// calling thread) the child runs on a worker, and the imported values and the
// parent's collateral and tranche rows equal those of the run with threads
// off, byte for byte; every lock is free afterwards.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/lang/cmodefine.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmothread.h"
#include "support/fixture_run.h"
#include "threads_fixture.h"

namespace {

void limit_threads(QELMMISC *misc, int limit) { misc->qelmmisc_alteruse.altu_v_max_threads[0] = limit; }
template <int N> void limit(QELMMISC *misc) { limit_threads(misc, N); }

const DEFINEVAR *import_of(CMO *c)
{
    for (const DEFINEVAR *p = c->cmo_first_definevarp; p; p = p->dv_next)
        if (p->dv_kind == DV_KIND_IMPORT) return p;
    return nullptr;
}

// The imported values of the run's periods, then the run's figures.
std::string run_bytes(testsupport::FixtureDeal &d)
{
    EXPECT_EQ(d.run_cpr(6.0), 0) << d.msg();
    std::string out;
    const DEFINEVAR *imp = import_of(d.c);
    EXPECT_NE(imp, nullptr);
    if (!imp || !imp->dv_import_values) return out;
    for (int p = d.c->cmo_first_curper; p <= d.c->cmo_last_curper; p++) {
        const int q = imp->dv_import_per_offset + p;
        if (q <= 0 || q >= DV_EXPORT_NPER) break;
        out.append(reinterpret_cast<const char *>(&imp->dv_import_values[q]), sizeof(double));
    }
    return out + threadtest::run_figure_bytes(d.c, 360);
}

TEST(ImportThreads, ChildExportingOnAWorkerGivesTheSameImports)
{
    std::string base;
    {
        testsupport::FixtureDeal d("thinimp", "TEST2", 1, 20200630, nullptr, nullptr, limit<0>);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        base = run_bytes(d);
        ASSERT_FALSE(base.empty());
    }
    for (auto adjust : {limit<10002>, limit<10004>}) {
        testsupport::FixtureDeal d("thinimp", "TEST2", 1, 20200630, nullptr, nullptr, adjust);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_NE(d.c->cmo_thread_ctrlp, nullptr);
        CMO *child = d.c->cmo_next_tree_cmop;
        ASSERT_NE(child, nullptr);
        // Twice on the open deal: the second run claims the child again.
        for (int k = 0; k < 2; k++) {
            SCOPED_TRACE(k);
            child->cmo_thread_tid = pthread_self();
            EXPECT_TRUE(run_bytes(d) == base);
            EXPECT_FALSE(pthread_equal(child->cmo_thread_tid, pthread_self()));
            EXPECT_EQ(norva_thlock_count(&child->cmo_thlock), 0);
            EXPECT_EQ(norva_thlock_count(&d.c->cmo_thlock), 0);
        }
    }
}

} // namespace
