// Setting a deal up from the options block and the arguments of its
// opening.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/lang/cmodeclare.h"
#include "formula/parseval.h"
#include "engine/recording/qelmisr.h"
#include "engine/reftab/cmoratecrv.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmothread.h"
#include "tests/support/deal_trap.h"
#include "support/countdown_alloc.h"
#include "sys/commutil_hash.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_vect.h"

namespace {

// Each test starts with a zeroed options block and a fresh deal record. A test that needs another
// record frees cmop and assigns the member again, so TearDown releases whichever record came last.
class DealSetup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Options a test leaves alone are zero or null. The block outlives a replaced record, so
        // an option set for one case still holds for the next case of the same test until it is
        // reset.
        memset(&misc, 0, sizeof misc);
        cmop = cmo_allocate_cmop();
        ASSERT_NE(cmop, nullptr);
    }
    void TearDown() override { cm_free_pi_cmop(nullptr, &cmop); }
    // Runs the set-up under a trap: the jump code (0: none).
    int setup(int mode = 3, int64_t settle = 20240115, const char *dir = "/data/cdi /data/cdu", int ngross = 0)
    {
        // One rate is enough for the counts the tests pass, 0 or 1; a larger ngross would need a
        // longer array.
        static double gross[1] = {5.0};
        return run_trapped(
            cmop, [&] { cm_setup_cmop(nullptr, cmop, &misc, ngross, 0, gross, nullptr, dir, "DEAL1", mode, settle); });
    }
    // Reads the error block of the current record, so a message must be checked before that record
    // is released.
    std::string msg() const { return cmop->cmo_cmoerrp->cmoerr_msgbuf; }
    QELMMISC misc;
    CMO *cmop = nullptr;
};

TEST_F(DealSetup, HistoryCounts)
{
    // use_hist and mode are the inputs; the other fields are what the deal must hold afterwards.
    // The settlement date passed is 20240115 in each row, yet modes 0 and 5 store 0 as the
    // requested date.
    struct Row {
        int use_hist, mode;
        int hist, saved, negative;
        int64_t requested, cutoff;
    };
    const Row rows[] = {
        {1000, 0, 0, 0, 0, 0, 0},               // no settlement date: positive count becomes 0
        {1000, 3, 0, 0, 0, 20240115, 20240115}, // the settlement date becomes the cut-off
        {-999, 3, 999, 999, 1, 20240115, 0},
        {-5, 3, 0, 999, 1, 20240115, 0},
        {12, 5, 0, 0, 0, 0, 0},
        {12, 3, 12, 12, 0, 20240115, 0},
    };
    // A count of -999 gives 999 in use, 999 saved and the negative mark, with no cut-off. A count
    // of -5 also saves 999 but leaves 0 in use. A count of 12 is kept as it is in mode 3 and
    // becomes 0 in mode 5.
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.use_hist) + " mode " + std::to_string(r.mode));
        // Each row gets a new record, so a value left by the row before cannot pass for a result
        // of this one.
        cm_free_pi_cmop(nullptr, &cmop);
        cmop = cmo_allocate_cmop();
        misc.qelmmisc_use_hist = r.use_hist;
        ASSERT_EQ(setup(r.mode), 0) << msg();
        EXPECT_EQ(cmop->cmo_use_hist, r.hist);
        EXPECT_EQ(cmop->cmo_use_hist_saved, r.saved);
        EXPECT_EQ(cmop->cmo_use_hist_negative, r.negative);
        EXPECT_EQ(cmop->cmo_requested_settle_date, r.requested);
        EXPECT_EQ(cmop->cmo_asof_cutoff_date, r.cutoff);
    }
}

TEST_F(DealSetup, ChildCashFlowAccess)
{
    // Each pair is the option value and the access mode it must give. The numbers are not passed
    // through: 1 gives 3, while 0 and 7 both give 1. 130 is 2 + 128 and gives the same mode as 2.
    for (auto [value, mode] : {std::pair{1, 3}, std::pair{2, 2}, std::pair{0, 1}, std::pair{7, 1}, std::pair{130, 2}}) {
        cm_free_pi_cmop(nullptr, &cmop);
        cmop = cmo_allocate_cmop();
        misc.qelmmisc_alteruse.altu_allow_child_cf_access = value;
        ASSERT_EQ(setup(), 0) << value;
        EXPECT_EQ(cmop->cmo_child_cf_access, mode) << value;
    }
    cm_free_pi_cmop(nullptr, &cmop);
    cmop = cmo_allocate_cmop();
    // 129 is 1 + 128. The added 128 is accepted with 2 above but refused with 1.
    misc.qelmmisc_alteruse.altu_allow_child_cf_access = 129;
    EXPECT_EQ(setup(), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), " ALTU_ALLOW_CHILD_SCEN_CF modifier could apply only to ALTU_ALLOW_CHILD_DEAL_DATA_FROM");
}

TEST_F(DealSetup, MergeTextLength)
{
    // 16383 characters is the longest text accepted. One more makes 16384, which is refused
    // although the message names that same number as the maximum: the limit itself is already too
    // long.
    std::string text(16383, 'M');
    misc.qelmmisc_merge_into_cdi = text.data();
    ASSERT_EQ(setup(), 0);
    ASSERT_NE(cmop->cmo_merge_textp[0], nullptr);
    // Compares addresses, not characters: the deal points into this string, so the string must
    // stay alive and unchanged while the record uses it.
    EXPECT_EQ(cmop->cmo_merge_textp[0]->mergetext_text, text.data());
    EXPECT_EQ(cmop->cmo_merge_textp[0]->mergetext_state, 1);
    EXPECT_EQ(cmop->cmo_merge_textp[0]->mergetext_capacity, 0u); // borrowed: the host's string

    // The record goes before the string grows, because appending may move the characters and leave
    // the record with a stale pointer. For the same reason data() is taken again below.
    cm_free_pi_cmop(nullptr, &cmop);
    cmop = cmo_allocate_cmop();
    text += 'M';
    misc.qelmmisc_merge_into_cdi = text.data();
    EXPECT_EQ(setup(), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "Length of QELMMISC field qelmmisc_merge_into_cdi 16384 exceeds allowed maximum 16384");
}

TEST_F(DealSetup, DefaultsOfABlockWithoutNamedSetUp)
{
    // The block is all zero here, so the values checked next are filled in by the set-up. The
    // second half of the test repeats two of them with a named set-up, where the zeros stay.
    ASSERT_EQ(setup(), 0);
    EXPECT_EQ(cmop->cmo_alteroptp->alto_explode_contribution_min, 500.0);
    EXPECT_EQ(cmop->cmo_alterusep->altu_limit_hist_lookback, 999);
    EXPECT_EQ(cmop->cmo_collat_nper, 3);
    EXPECT_EQ(cmop->cmo_top_share, 1.0);
    EXPECT_EQ(cmop->cmo_cmoenvp->cmoenv_refcount, 1);
    // The one directory argument holds two paths separated by a space: the first becomes the CDI
    // directory, the second the CDU directory.
    EXPECT_STREQ(cmop->cmo_cdi_dir, "/data/cdi");
    EXPECT_STREQ(cmop->cmo_cdu_dir, "/data/cdu");
    const uint16_t *types = cmop->cmo_cmoenvp->cmoenv_char_types;
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types['7'], 7);
    EXPECT_EQ(types['$'], 1024);
    EXPECT_EQ(types[0], 2048);
    EXPECT_EQ(types['d'], 8192);
    EXPECT_EQ(types['x'], 16);
    // Pointer identity is the point: the deal uses the shared dummy extension itself, and the
    // second default is the same object.
    EXPECT_EQ(cmop->cmo_default_balloonextp, (void *)global_dummy_balloon_extension);
    EXPECT_EQ(cmop->cmo_default_balloonext2p, cmop->cmo_default_balloonextp);
    // The default Treasury curve with altu_yldcrv_nodes 0: 0.25, 0.5, 2, 5,
    // 10 and 30 years.
    const RATECRV *crvp = cmop->cmo_treas_ratecrvp;
    ASSERT_NE(crvp, nullptr);
    // Asserted rather than expected, because the loop below reads six entries of both vectors.
    ASSERT_EQ(crvp->ratecrv_n, 6);
    const double terms[] = {0.25, 0.5, 2, 5, 10, 30};
    // Index numbers in the order of the terms. The last, 15 at 30 years, is the number that the
    // environment's hash gives for CMT_30YR.
    const int refs[] = {4, 13, 12, 6, 8, 15};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(crvp->ratecrv_terms[i], terms[i]) << i;
        EXPECT_EQ(crvp->ratecrv_indexnos[i], refs[i]) << i;
    }
    // The environment's first curve and the deal's Treasury curve are one object, not two equal
    // ones.
    EXPECT_EQ(cmop->cmo_cmoenvp->cmoenv_ratecrvs[0], crvp);

    // A named set-up's zero values are left as they are.
    cm_free_pi_cmop(nullptr, &cmop);
    cmop = cmo_allocate_cmop();
    misc.qelmmisc_setup_mode = 1;
    ASSERT_EQ(setup(), 0);
    EXPECT_EQ(cmop->cmo_alteroptp->alto_explode_contribution_min, 0.0);
    EXPECT_EQ(cmop->cmo_alterusep->altu_limit_hist_lookback, 0);
}

TEST_F(DealSetup, YieldCurveNodeBitsAdmitTheOptionalNodes)
{
    // The three bits add three nodes to the six default ones. In term order the curve becomes
    // 0.25, 0.5, 1, 2, 3, 5, 7, 10 and 30 years, so the new nodes sit at positions 2, 4 and 6 and
    // move the later ones up.
    misc.qelmmisc_alteruse.altu_yldcrv_nodes = 8 | 4 | 2;
    ASSERT_EQ(setup(), 0);
    const RATECRV *crvp = cmop->cmo_treas_ratecrvp;
    ASSERT_EQ(crvp->ratecrv_n, 9);
    EXPECT_EQ(crvp->ratecrv_indexnos[2], 5); // CMT_1YR at 1 year
    EXPECT_EQ(crvp->ratecrv_indexnos[4], 11); // CMT_3YR at 3 years
    EXPECT_EQ(crvp->ratecrv_indexnos[6], 7); // CMT_7YR at 7 years
    EXPECT_EQ(cmo_is_us_treas_index(cmop, 16), 0);
}

TEST_F(DealSetup, ErrorCheckingLevelIsTheSignExtendedLowByte)
{
    // 255 is 0xFF, which read as a signed byte is -1. In the second case 0x10C is 268; its upper
    // part is dropped and 0x0C, 12, is left.
    misc.qelmmisc_error_checking_level = 255;
    ASSERT_EQ(setup(), 0);
    EXPECT_EQ(cmop->cmo_cmoerrp->cmoerr_errchk_level, -1);
    cm_free_pi_cmop(nullptr, &cmop);
    cmop = cmo_allocate_cmop();
    misc.qelmmisc_error_checking_level = 0x10C; // low byte 12
    ASSERT_EQ(setup(), 0);
    EXPECT_EQ(cmop->cmo_cmoerrp->cmoerr_errchk_level, 12);
}

TEST_F(DealSetup, AlternateUpdateFilePaths)
{
    char a[] = "A=/abs/path";
    char r1[] = "R=";
    char r2[] = "R=sub";
    char x[] = "X=other";
    char *entries[] = {a, r1, r2, x, nullptr};
    misc.qelmmisc_alteruse.altu_override_cdu_paths = entries;
    // The alternate-path table folds its base by the case switch.
    const int saved_case = qelm_use_case_sensitive_path;
    qelm_use_case_sensitive_path = 1;
    // The update directory is given with a trailing slash, and the list must hold it without one;
    // otherwise the joined path would read "/data/cdu//sub".
    const int rc = setup(3, 20240115, "/data/cdi /data/cdu/");
    // Restored before the first assertion, since a failed ASSERT leaves the test at once and would
    // carry the changed global into later tests.
    qelm_use_case_sensitive_path = saved_case;
    ASSERT_EQ(rc, 0);
    // The deal's own update directory comes first and the four entries follow in order. A= takes
    // its path as given, while R= is relative to the own directory: empty it gives that directory,
    // with "sub" it gives /data/cdu/sub.
    ASSERT_EQ(cmop->cmo_alt_cdu_nlist, 5);
    char **l = cmop->cmo_alt_cdu_list;
    EXPECT_STREQ(l[0], "/data/cdu");
    EXPECT_STREQ(l[1], "/abs/path");
    EXPECT_STREQ(l[2], "/data/cdu");
    EXPECT_STREQ(l[3], "/data/cdu/sub");
    EXPECT_STREQ(l[4], "");
    EXPECT_NE(cmop->cmo_alt_cdu_pathp, nullptr);

    cm_free_pi_cmop(nullptr, &cmop);
    cmop = cmo_allocate_cmop();
    ASSERT_EQ(setup(3, 20240115, ""), 0);
    EXPECT_STREQ(cmop->cmo_alt_cdu_list[0], "????");
}

TEST_F(DealSetup, RefusedCombinations)
{
    // The options block asks for 2 gross rates and the call passes 1. A count from both sources is
    // refused rather than one being preferred.
    misc.qelmmisc_cluster.cluster_ngrossrates = 2;
    EXPECT_EQ(setup(3, 20240115, "/d", 1), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "Can't set ngrossrates in both qelmmisc and qelm_deal");
    cm_free_pi_cmop(nullptr, &cmop);
    cmop = cmo_allocate_cmop();
    // Reset because the options block is kept between the cases; each case is meant to meet its
    // own refusal only.
    misc.qelmmisc_cluster.cluster_ngrossrates = 0;
    char cdi[] = "/base/cdi";
    misc.qelmmisc_alteruse.altu_base_cdi_path = cdi;
    EXPECT_EQ(setup(), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), " setting QELMMISC field altu_base_cdu_path required when altu_base_cdi_path is used");
    cm_free_pi_cmop(nullptr, &cmop);
    cmop = cmo_allocate_cmop();
    // The mirror case: the update path alone is set, and the message must now name the other field
    // as missing.
    misc.qelmmisc_alteruse.altu_base_cdi_path = nullptr;
    misc.qelmmisc_alteruse.altu_base_cdu_path = cdi;
    EXPECT_EQ(setup(), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), " setting QELMMISC field altu_base_cdi_path required when altu_base_cdu_path is used");
}

TEST_F(DealSetup, ThreadLimitWithRecordingStaysSingleThreaded)
{
    char isr[] = "calls.isr";
    // A limit is set in the third entry only, together with a recording file. Recording wins: the
    // set-up succeeds but makes no thread control block.
    misc.qelmmisc_alteruse.altu_v_max_threads[2] = 4;
    misc.qelmmisc_isr_fn = isr;
    ASSERT_EQ(setup(), 0);
    EXPECT_EQ(cmop->cmo_thread_ctrlp, nullptr);
    EXPECT_STREQ(cmop->cmo_isr_fn, "calls.isr");
    // Without the recording file the deal gets a control block; raw limits
    // {0, 0, 4, 0} give {4, 0, 4, 0}.
    cm_free_pi_cmop(nullptr, &cmop);
    cmop = cmo_allocate_cmop();
    misc.qelmmisc_isr_fn = nullptr;
    ASSERT_EQ(setup(), 0);
    ASSERT_NE(cmop->cmo_thread_ctrlp, nullptr);
    const int want[4] = {4, 0, 4, 0};
    for (int i = 0; i < 4; i++) EXPECT_EQ(cmop->cmo_thread_ctrlp->cmoth_max_threads[i], want[i]) << i;
    EXPECT_EQ(cmop->cmo_thread_ctrlp->cmoth_ctrl_active, 0);
    // The recorder keeps its state without a lock: a deal set up with
    // workers (which the set-up never gives a recorded deal) is the
    // engine's internal error, raised before any file is opened.
    QELM handle{};
    handle.qelm_cmop = cmop;
    // Copied with the deal's allocator instead of pointing at the local array, because TearDown
    // releases the record after the array has gone.
    cmop->cmo_isr_fn = norvasys_cpymalloc(isr, &cmop->cmo_sys, nullptr);
    EXPECT_EQ(run_trapped(cmop, [&] { isr_start_recording(nullptr, &handle); }), CMO_RUNTIME_LONGJMP);
    EXPECT_NE(msg().find("ISR_START_RECORDING: internal error: a deal set up with worker threads cannot be recorded"), std::string::npos) << msg();
    // No recorder state was attached, which shows that the refusal came before recording started.
    EXPECT_EQ(cmop->cmo_isr_dpp, nullptr);
}

} // namespace

namespace {

// Every allocation of the set-up and of the release fails in turn: each
// run raises one out-of-memory message of the deal and, once the deal is
// released, nothing is left.
TEST(DealSetupMemory, EveryAllocationFailureRaisesOnceAndLeavesNothing)
{
    char entry[] = "R=sub";
    char *entries[] = {entry, nullptr};
    char merge[] = "MERGED TEXT";
    QELMMISC misc;
    memset(&misc, 0, sizeof misc);
    // An alternate path, a merge text and an index directory are given so that the failures can
    // also fall in the code that handles them.
    misc.qelmmisc_alteruse.altu_override_cdu_paths = entries;
    misc.qelmmisc_merge_into_cdi = merge;
    char idx[] = "/idx";
    misc.qelmmisc_idx_directory = idx;

    testsupport::CountdownAlloc alloc;
    // The loop has no fixed bound. Each pass makes a later request fail, and the first pass in
    // which none fails is the last, so it adapts when the set-up allocates more or less.
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        CMO *cmop = cmo_allocate_cmop();
        // The record is made before the failure is armed; failures while making it are not the
        // subject here.
        ASSERT_NE(cmop, nullptr);
        // The allocator's failure count runs on over all passes, so the failures of this pass are
        // taken as a difference.
        const long failures_before = alloc.failures();
        alloc.fail_at(n);
        int raises = 0;
        const int code = run_trapped(cmop, [&] {
            cm_setup_cmop(nullptr, cmop, &misc, 0, 0, nullptr, nullptr, "/a /b", "DEAL1", 3, 20240115);
        });
        if (code) {
            ++raises;
            // The allocator's report, also where the formula engine fails
            // to parse the environment's formula "1" for want of memory.
            const std::string m = cmop->cmo_cmoerrp->cmoerr_msgbuf;
            // rfind from position 0 tests a prefix: the message must start with the out-of-memory
            // text, and details may follow it.
            EXPECT_EQ(m.rfind(NORVA_OUT_OF_MEMORY_MSG, 0), 0u) << m;
        }
        const long failures = alloc.failures() - failures_before;
        alloc.fail_at(0);
        cm_free_pi_cmop(nullptr, &cmop);
        EXPECT_EQ(alloc.outstanding(), 0);
        if (failures == 0) {
            // With no failed request the set-up must also finish without an error; a raise here
            // would have some other cause.
            EXPECT_EQ(raises, 0);
            break;
        }
        EXPECT_EQ(raises, 1);
    }
}

} // namespace

namespace {

// A deal set up with the options block and arguments of a plain opening.
CMO *set_up_deal(QELMMISC *miscp, const char *name)
{
    CMO *cmop = cmo_allocate_cmop();
    if (!cmop) return nullptr;
    const int code = run_trapped(
        cmop, [&] { cm_setup_cmop(nullptr, cmop, miscp, 0, 0, nullptr, nullptr, "/a /b", name, 3, 20240115); });
    // A failed set-up is reported but the record is still returned, so the caller has to release
    // it in either case.
    EXPECT_EQ(code, 0) << cmop->cmo_cmoerrp->cmoerr_msgbuf;
    return cmop;
}

// A cache holder made by the host serves every deal opened with it: the
// first deal makes the cache, a later one finds the files cached before
// marked for a control-line check, the cache outlives both deals (freed in
// either order) and goes with the holder. A deal with worker threads keeps
// a cache of its own.
TEST(DealEnvironment, CrossDealCacheOfAHolder)
{
    testsupport::CountdownAlloc alloc;
    for (bool first_goes_first : {true, false}) {
        SCOPED_TRACE(first_goes_first ? "first deal freed first" : "second deal freed first");
        const char *err = nullptr;
        void *holderp = qelm_make_struct(nullptr, QELMMS_XENV_HOLDER, nullptr, &err);
        ASSERT_NE(holderp, nullptr) << (err ? err : "");
        // A reference into the holder's memory, not a copy, so it shows the cache as soon as the
        // first deal stores it there. It must not be read once the holder is released below.
        void *&cachep = *(void **)holderp;
        QELMMISC misc;
        memset(&misc, 0, sizeof misc);
        misc.qelmmisc_alteruse.altu_cross_deals_cachep = holderp;

        CMO *first = set_up_deal(&misc, "DEAL1");
        ASSERT_NE(first, nullptr);
        XENV *xp = first->cmo_cmoenvp->cmoenv_xenvp;
        ASSERT_NE(xp, nullptr);
        EXPECT_EQ(cachep, xp);
        EXPECT_EQ(first->cmo_cmoenvp->cmoenv_xenv_shared, 1);
        // One IDX file and one IDL table cached by the first deal.
        NORVASYS *sysp = &first->cmo_sys;
        xp->xenv_vidx = (void **)norvasys_sizemalloc_exact(2 * sizeof(void *), sysp, nullptr);
        memset(xp->xenv_vidx, 0, 2 * sizeof(void *));
        xp->xenv_nidx = 1;
        auto *idxp = (IDXFILE *)norvasys_sizemalloc_exact(sizeof(IDXFILE), sysp, nullptr);
        // Zeroed, so the check mark expected after the second set-up can only have been put there
        // by that set-up. The IDL record below is zeroed for the same reason.
        memset(idxp, 0, sizeof *idxp);
        idxp->idxf_full_name = norvasys_cpymalloc("/idx/RATES.IDX", sysp, nullptr);
        xp->xenv_vidx[0] = idxp;
        void *vp = nullptr;
        xp->xenv_vidl = (void **)norvasys_extend_vect_loc(&vp, 0, 1, sizeof(void *), 6, sysp, nullptr);
        xp->xenv_nidl = 1;
        auto *idlp = (IDLFILE *)norvasys_sizemalloc_exact(sizeof(IDLFILE), sysp, nullptr);
        memset(idlp, 0, sizeof *idlp);
        idlp->idlfile_name = norvasys_cpymalloc("/CDI/COUNTRY.IDL", sysp, nullptr);
        xp->xenv_vidl[0] = idlp;

        CMO *second = set_up_deal(&misc, "DEAL2");
        ASSERT_NE(second, nullptr);
        // The two deals have separate environments; only the cache inside them is shared.
        EXPECT_NE(second->cmo_cmoenvp, first->cmo_cmoenvp);
        EXPECT_EQ(second->cmo_cmoenvp->cmoenv_xenvp, xp);
        EXPECT_EQ(second->cmo_cmoenvp->cmoenv_xenv_shared, 1);
        EXPECT_EQ(idxp->idxf_check_ctrlno, 1);
        EXPECT_EQ(idlp->idlfile_check_pending, 1);

        // The holder is still named in the options, so the thread limit alone makes the third deal
        // keep its own cache. Its release must leave the shared one untouched.
        misc.qelmmisc_alteruse.altu_v_max_threads[0] = 2;
        CMO *threaded = set_up_deal(&misc, "DEAL3");
        ASSERT_NE(threaded, nullptr);
        EXPECT_NE(threaded->cmo_cmoenvp->cmoenv_xenvp, xp);
        EXPECT_EQ(threaded->cmo_cmoenvp->cmoenv_xenv_shared, 0);
        cm_free_pi_cmop(nullptr, &threaded);

        cm_free_pi_cmop(nullptr, first_goes_first ? &first : &second);
        cm_free_pi_cmop(nullptr, first_goes_first ? &second : &first);
        EXPECT_EQ(cachep, xp);
        // Both deals are gone and the cache is still read: the holder keeps it alive. Releasing
        // the holder must then take the file records, their names and both vectors, or the final
        // count would not be 0.
        ASSERT_EQ(xp->xenv_nidx, 1);
        EXPECT_EQ(xp->xenv_vidx[0], idxp);
        EXPECT_EQ(qelm_free_struct(nullptr, QELMMS_XENV_HOLDER, &holderp), 0);
        EXPECT_EQ(holderp, nullptr);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

// A deal opened with the handle of an open deal as its location cache takes
// that deal's environment and counts itself in; the environment goes with
// its last user, whichever deal is released first, and its parser never
// names a released deal.
TEST(DealEnvironment, SharedWithTheDealOfAnotherHandle)
{
    testsupport::CountdownAlloc alloc;
    for (bool owner_goes_first : {true, false}) {
        SCOPED_TRACE(owner_goes_first ? "owner freed first" : "sharer freed first");
        QELMMISC misc;
        memset(&misc, 0, sizeof misc);
        CMO *owner = set_up_deal(&misc, "DEAL1");
        ASSERT_NE(owner, nullptr);
        QELM handle{};
        handle.qelm_magic = QELM_MAGIC;
        handle.qelm_cmop = owner;
        // The option takes the address of a handle pointer, so both the handle and this pointer
        // must live through the set-up of the second deal.
        QELM *handlep = &handle;
        misc.qelmmisc_alteruse.altu_loc_cache_qelmp = &handlep;
        CMO *sharer = set_up_deal(&misc, "DEAL2");
        ASSERT_NE(sharer, nullptr);
        CMOENV *envp = owner->cmo_cmoenvp;
        EXPECT_EQ(sharer->cmo_cmoenvp, envp);
        EXPECT_EQ(envp->cmoenv_refcount, 2);
        // The parser names one deal as its host, and the set-up of the sharer has made that the
        // sharer.
        EXPECT_EQ(parseval_ufcn_sysp(envp->cmoenv_exprp), sharer);

        // A reference to the variable itself, so the release clears owner or sharer and not a
        // copy. The other pointer may be a copy because that deal stays.
        CMO *&gone = owner_goes_first ? owner : sharer;
        CMO *stays = owner_goes_first ? sharer : owner;
        cm_free_pi_cmop(nullptr, &gone);
        EXPECT_EQ(stays->cmo_cmoenvp, envp);
        EXPECT_EQ(envp->cmoenv_refcount, 1);
        void *hostp = parseval_ufcn_sysp(envp->cmoenv_exprp);
        // If the sharer goes, the parser was naming it and has to let go. If the owner goes, the
        // parser may go on naming the sharer, which is the deal that stays.
        EXPECT_TRUE(hostp == nullptr || hostp == stays);
        cm_free_pi_cmop(nullptr, &stays);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
    // A handle that is no longer open shares nothing.
    QELMMISC misc;
    memset(&misc, 0, sizeof misc);
    CMO *owner = set_up_deal(&misc, "DEAL1");
    ASSERT_NE(owner, nullptr);
    QELM handle{};
    // The handle still points at a live deal, so only the magic number marks it as closed. The new
    // deal must go by that and make its own environment with a count of 1.
    handle.qelm_magic = QELM_MAGIC_FREED;
    handle.qelm_cmop = owner;
    QELM *handlep = &handle;
    misc.qelmmisc_alteruse.altu_loc_cache_qelmp = &handlep;
    CMO *other = set_up_deal(&misc, "DEAL2");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->cmo_cmoenvp, owner->cmo_cmoenvp);
    EXPECT_EQ(other->cmo_cmoenvp->cmoenv_refcount, 1);
    cm_free_pi_cmop(nullptr, &other);
    cm_free_pi_cmop(nullptr, &owner);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(DealEnvironment, BuiltInIndexesAndTheirHash)
{
    CMO *cmop = cmo_allocate_cmop();
    ASSERT_NE(cmop, nullptr);
    CMOENV *envp = nullptr;
    // The environment is made directly, without a deal set-up, and runs under the trap so that a
    // raised error becomes a failed assertion.
    ASSERT_EQ(run_trapped(cmop, [&] { envp = cmo_alloc_cmoenvp(cmop, nullptr, 0); }), 0);
    ASSERT_NE(envp, nullptr);
    // This is the highest index number, not a count: entries 0 to 25 make 26, and the last is
    // UNKNOWN. Names and records are read with the same index number.
    EXPECT_EQ(envp->cmoenv_last_indexno, 25);
    EXPECT_STREQ(envp->cmoenv_index_names[0], "LIBOR_1MO");
    EXPECT_STREQ(envp->cmoenv_index_names[25], "UNKNOWN");
    EXPECT_STREQ(envp->cmoenv_index_recs[21].indexrec_kind, "S");
    EXPECT_EQ(envp->cmoenv_index_recs[21].indexrec_start_date, 19800101);
    EXPECT_STREQ(envp->cmoenv_index_recs[22].indexrec_kind, "DEFINED");
    EXPECT_STREQ(envp->cmoenv_index_recs[25].indexrec_kind, "UNKNOWN");
    EXPECT_EQ(norvasys_hash_lookup("CMT_30YR", 8, envp->cmoenv_hashp->cmoenv_hash_slots[6]), 15);
    EXPECT_EQ(envp->cmoenv_n_rslots, 10);
    EXPECT_EQ(envp->cmoenv_rslots[9].rslot_no, 9);
    EXPECT_EQ(envp->cmoenv_int_default, -1);
    EXPECT_EQ(envp->cmoenv_cpb_reset_cpr, 100.0);
    EXPECT_NE(envp->cmoenv_exprp, nullptr);
    // Released through its own function while the deal still exists, since the call takes the
    // deal; the pointer is cleared.
    cmo_free_cmoenvp(cmop, &envp);
    EXPECT_EQ(envp, nullptr);
    cm_free_pi_cmop(nullptr, &cmop);
}

TEST(DealCheckLevel, OldUpdateFilesUseTheLightLevel)
{
    // A zeroed record on the stack is enough, because the check is given everything it needs in
    // the fields set here.
    CMO deal{};
    deal.cmo_old_cdu_cutoff_date = 20230601;
    deal.cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
    deal.cmo_pars_cdu_date = 20230501;
    EXPECT_EQ(cm_check_level(&deal, CM_ERRLEVEL_SERIOUS), CM_ERRLEVEL_LIGHT);
    // A file dated exactly on the cut-off is not old: 20230501 lowers the level to light, 20230601
    // leaves it at serious.
    deal.cmo_pars_cdu_date = 20230601;
    EXPECT_EQ(cm_check_level(&deal, CM_ERRLEVEL_SERIOUS), CM_ERRLEVEL_SERIOUS);
    // The early date is set again, but the parser state is no longer the update file's, so the
    // date has no effect and the level asked for comes back.
    deal.cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
    deal.cmo_pars_cdu_date = 20230501;
    EXPECT_EQ(cm_check_level(&deal, CM_ERRLEVEL_FATAL), CM_ERRLEVEL_FATAL);
}

} // namespace
