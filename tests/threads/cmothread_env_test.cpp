// Locked loaders of the shared environment, the part copies into a
// thread's copy, string codes, and refreshing a block when it is attached.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <cstring>

#include "engine/collatrun/cmombs_mem.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmothread_svc.h"
#include "threads_fixture.h"

using namespace threadtest;

namespace {

// A stand-in for a reference table loaded into the shared environment.
int g_footnote_table[3];
std::atomic<int> g_loads{0};

int load_footnotes(CMOENV *sharedp, CMO *, void *)
{
    if (!sharedp->cmoenv_footnotep) { // the real loader's own test of S
        g_loads++;
        sharedp->cmoenv_footnotep = g_footnote_table;
        sharedp->cmoenv_n_footnotes = 7;
    }
    return 0;
}

int load_failing(CMOENV *, CMO *cmop, void *)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "FOOTNOTE.IDL missing", "", "");
    return 0;
}

int load_jumping_parse(CMOENV *, CMO *, void *) { NORVA_RAISE(norva::CmoJump, CMO_PARSE_LONGJMP); }

bool footnote_mutex_free(CMO *d)
{
    pthread_mutex_t *m = d->cmo_thread_ctrlp->cmoth_footnote_mutex;
    if (pthread_mutex_trylock(m) != 0) return false;
    pthread_mutex_unlock(m);
    return true;
}

class CmothreadEnv : public ThreadsTest {
protected:
    void SetUp() override
    {
        g_loads = 0;
        top_ = make_top_deal({4, 0, 0, 0});
        set_active(top_, CMOTH_CFRUN);
        main_env_ = attach_main(top_);
    }
    void TearDown() override
    {
        top_->cmo_cmoenvp->cmoenv_footnotep = nullptr;
        top_->cmo_cmoenvp->cmoenv_n_footnotes = 0;
        detach_main(top_);
        set_active(top_, CMOTH_OFF);
        for (CMO *k : kids_) free_deal(k);
        free_deal(top_);
        ThreadsTest::TearDown();
    }
    CMOENV *copy() { return main_env_->cmoth_env_cmoenvp; }
    CMO *top_ = nullptr;
    CMOTH_ENV *main_env_ = nullptr;
    std::vector<CMO *> kids_;
};

TEST_F(CmothreadEnv, TwoThreadsMissingOneTableLoadItOnce)
{
    std::barrier both(2);
    TestJob jobs[2];
    for (TestJob &j : jobs) {
        kids_.push_back(make_child_deal(top_));
        j.dealp = kids_.back();
        j.work = [&](CMO *k) {
            both.arrive_and_wait();
            cmoth_locked_load(k, cm_cmoenvp(k), CMOTH_PART_FOOTNOTE, load_footnotes, nullptr, nullptr, nullptr);
        };
        ASSERT_TRUE(start_job(top_, &j));
    }
    EXPECT_EQ(trapped(top_, [&] { cm_thread_wait_delete_all_threads(top_); }), 0);
    EXPECT_EQ(g_loads.load(), 1);
    for (TestJob &j : jobs) {
        EXPECT_EQ(j.failed, 0);
        CMOENV *c = j.envp->cmoth_env_cmoenvp;
        EXPECT_EQ(c->cmoenv_footnotep, g_footnote_table);
        EXPECT_EQ(c->cmoenv_n_footnotes, 7);
    }
}

TEST_F(CmothreadEnv, ARaisingLoaderLeavesItsMutexUnlockedAndKeepsTheCode)
{
    EXPECT_EQ(trapped(top_, [&] { cmoth_locked_load(top_, copy(), CMOTH_PART_FOOTNOTE, load_failing, nullptr, nullptr, nullptr); }),
              CMO_RUNTIME_LONGJMP);
    EXPECT_TRUE(footnote_mutex_free(top_));
    EXPECT_NE(message_of(top_).find("FOOTNOTE.IDL missing"), std::string::npos);
    EXPECT_EQ(copy()->cmoenv_footnotep, nullptr); // the copy is as it was

    EXPECT_EQ(trapped(top_, [&] { cmoth_locked_load(top_, copy(), CMOTH_PART_FOOTNOTE, load_jumping_parse, nullptr, nullptr, nullptr); }),
              CMO_PARSE_LONGJMP);
    EXPECT_TRUE(footnote_mutex_free(top_));
    EXPECT_EQ(top_->cmo_errdie_trap_fcn, nullptr);
}

int drop_everything(void *, int, const char *, QELM *) { return 0; }

int load_after_a_dropped_warning(CMOENV *sharedp, CMO *cmop, void *)
{
    cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, "FOOTNOTE.IDL has an odd row", "", "");
    // Dropped by the host: the loader goes on, still under its mutex.
    EXPECT_FALSE(footnote_mutex_free(cmop));
    return load_footnotes(sharedp, cmop, nullptr);
}

TEST_F(CmothreadEnv, ALoaderKeepsItsMutexThroughAWarningTheHostDrops)
{
    QELMMISC_ALTERUSE use{};
    use.altu_errmsg_fcn = drop_everything;
    top_->cmo_alterusep = &use;
    EXPECT_EQ(trapped(top_, [&] { cmoth_locked_load(top_, copy(), CMOTH_PART_FOOTNOTE, load_after_a_dropped_warning, nullptr, nullptr, nullptr); }), 0);
    top_->cmo_alterusep = nullptr;
    EXPECT_TRUE(footnote_mutex_free(top_));
    EXPECT_EQ(copy()->cmoenv_footnotep, g_footnote_table);
    EXPECT_EQ(top_->cmo_errdie_trap_fcn, nullptr);
}

TEST_F(CmothreadEnv, ALoaderRaisingWhileAHostCallbackWaitsForItsMutex)
{
    // A host callback holds the hook lock and loads a table: hook lock, then
    // the part's mutex. A worker's loader that raises must not take the two
    // the other way round.
    CMOTH_CTRL *c = top_->cmo_thread_ctrlp;
    cm_thread_get_thlock(&c->cmoth_hook_thlock, 1, pthread_self());
    EXPECT_EQ(trapped(top_, [&] { cmoth_locked_load(top_, copy(), CMOTH_PART_FOOTNOTE, load_footnotes, nullptr, nullptr, nullptr); }), 0);
    NORVA_RELEASE_THLOCK_QA(top_, &c->cmoth_hook_thlock);

    TestJob j;
    kids_.push_back(make_child_deal(top_));
    j.dealp = kids_.back();
    j.work = [&](CMO *k) { cmoth_locked_load(k, cm_cmoenvp(k), CMOTH_PART_FOOTNOTE, load_failing, nullptr, nullptr, nullptr); };
    ASSERT_TRUE(start_job(top_, &j));
    EXPECT_EQ(trapped(top_, [&] {
                  cm_thread_wait_delete_all_threads(top_);
                  cm_thread_reraise_first_failure(top_);
              }),
              CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(j.failed, 1);
    EXPECT_TRUE(footnote_mutex_free(top_));
}

// Ends the process when a scope outlives its time: a deadlock would
// otherwise hang the test run.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : thread_([this, seconds] {
              std::unique_lock<std::mutex> lk(m_);
              if (!cv_.wait_for(lk, std::chrono::seconds(seconds), [this] { return done_; })) {
                  fprintf(stderr, "deadlock: the test did not finish in %d s\n", seconds);
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

std::atomic<int> g_stage{0};

// Raises a warning under its mutex once a host callback on the other thread
// holds the hook lock and waits for that mutex.
int load_warning_while_a_callback_waits(CMOENV *sharedp, CMO *cmop, void *)
{
    g_stage = 1;
    while (g_stage.load() < 2) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the other side is in its lock
    cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, "FOOTNOTE.IDL has an odd row", "", "");
    EXPECT_FALSE(footnote_mutex_free(cmop)); // back under its mutex
    return load_footnotes(sharedp, cmop, nullptr);
}

TEST_F(CmothreadEnv, ALoaderWarningWhileAHostCallbackWaitsForItsMutex)
{
    // A host callback holds the hook lock and loads the table a worker is
    // loading. The worker's warning goes to the host (or to the first-failure
    // record) under the hook lock, so it must not wait for it while it keeps
    // the part's mutex.
    struct Row {
        const char *name;
        bool host_drops;
    } rows[] = {{"the host drops the warning", true}, {"the warning is raised", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Watchdog dog(30);
        g_loads = 0;
        g_stage = 0;
        top_->cmo_cmoenvp->cmoenv_footnotep = nullptr;
        top_->cmo_cmoenvp->cmoenv_n_footnotes = 0;
        QELMMISC_ALTERUSE use{};
        use.altu_errmsg_fcn = drop_everything;
        TestJob j;
        kids_.push_back(make_child_deal(top_));
        j.dealp = kids_.back();
        if (row.host_drops) j.dealp->cmo_alterusep = &use;
        j.work = [&](CMO *k) {
            cmoth_locked_load(k, cm_cmoenvp(k), CMOTH_PART_FOOTNOTE, load_warning_while_a_callback_waits, nullptr, nullptr,
                              nullptr);
        };
        ASSERT_TRUE(start_job(top_, &j));
        while (g_stage.load() < 1) std::this_thread::yield();

        CMOTH_CTRL *c = top_->cmo_thread_ctrlp;
        cm_thread_get_thlock(&c->cmoth_hook_thlock, 1, pthread_self());
        g_stage = 2;
        EXPECT_EQ(trapped(top_, [&] { cmoth_locked_load(top_, copy(), CMOTH_PART_FOOTNOTE, load_footnotes, nullptr, nullptr, nullptr); }), 0);
        NORVA_RELEASE_THLOCK_QA(top_, &c->cmoth_hook_thlock);

        const int code = trapped(top_, [&] {
            cm_thread_wait_delete_all_threads(top_);
            cm_thread_reraise_first_failure(top_);
        });
        j.dealp->cmo_alterusep = nullptr;
        EXPECT_EQ(copy()->cmoenv_footnotep, g_footnote_table);
        EXPECT_EQ(g_loads.load(), 1); // the worker found the table loaded
        EXPECT_TRUE(footnote_mutex_free(top_));
        if (row.host_drops) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(j.failed, 0);
        } else {
            EXPECT_EQ(code, CMO_RUNTIME_LONGJMP);
            EXPECT_EQ(j.failed, 1);
            EXPECT_NE(message_of(top_).find("FOOTNOTE.IDL has an odd row"), std::string::npos);
        }
    }
}

TEST_F(CmothreadEnv, ANamedLoaderReachesItsRealLoader)
{
    // FOOTNOTE.IDL of the fixture (three rows) is loaded into the shared
    // environment, and the thread's copy takes the table over.
    top_->cmo_cdi_dir = norvasys_cpymalloc(TEST_DATA_DIR "/reftables/one/", &top_->cmo_sys, nullptr);
    CMOENV *shared = top_->cmo_cmoenvp;
    EXPECT_EQ(trapped(top_, [&] { cm_thread_load_footnote_idl(copy(), top_, 0); }), 0) << message_of(top_);
    EXPECT_EQ(shared->cmoenv_n_footnotes, 3);
    EXPECT_EQ(copy()->cmoenv_footnotep, shared->cmoenv_footnotep);
    EXPECT_EQ(copy()->cmoenv_n_footnotes, 3);
    EXPECT_TRUE(footnote_mutex_free(top_));
    cm_free_env_reftables(top_, shared);
}

TEST_F(CmothreadEnv, StringCodes)
{
    CMOENV *shared = top_->cmo_cmoenvp;
    double alpha = parseval_qword2num(shared->cmoenv_exprp, "ALPHA", 2);
    ASSERT_NE(alpha, 0.0);
    // Unknown to the copy, known to the shared table: found after one copy.
    ASSERT_NE(cm_thread_val2str(top_, alpha), nullptr);
    EXPECT_STREQ(cm_thread_val2str(top_, alpha), "ALPHA");
    // A code unknown everywhere: NULL, no error. (Index 500's handle.)
    EXPECT_EQ(cm_thread_val2str(top_, (500 + 4.496e8) * 1e-31), nullptr);

    // A new text goes to the shared table and reaches the copy.
    double beta = cm_thread_str2val(top_, "BETA");
    EXPECT_NE(beta, 0.0);
    EXPECT_EQ(parseval_qword2num(shared->cmoenv_exprp, "BETA", 0), beta);
    EXPECT_EQ(parseval_qword2num(copy()->cmoenv_exprp, "BETA", 0), beta);

}

TEST_F(CmothreadEnv, KeepRefreshesABlockOnceAndNoKeepEveryTime)
{
    CMOENV *shared = top_->cmo_cmoenvp;
    shared->cmoenv_footnotep = g_footnote_table; // loaded after the attach
    shared->cmoenv_n_footnotes = 3;
    cm_thread_connect_cmoth_envp(top_, main_env_, 1); // the block attached last: no refresh
    EXPECT_EQ(copy()->cmoenv_footnotep, nullptr);
    cm_thread_connect_cmoth_envp(top_, main_env_, 0);
    EXPECT_EQ(copy()->cmoenv_footnotep, g_footnote_table);
    EXPECT_EQ(copy()->cmoenv_n_footnotes, 3);
    shared->cmoenv_n_footnotes = 4;
    cm_thread_connect_cmoth_envp(top_, main_env_, 0);
    EXPECT_EQ(copy()->cmoenv_n_footnotes, 4);
}

TEST_F(CmothreadEnv, ABlockSetUpForParsingIsSetUpAgainForARun)
{
    EXPECT_EQ(main_env_->cmoth_env_mode, CMOTH_CFRUN);
    main_env_->cmoth_env_mode = CMOTH_PARSING;
    cm_thread_connect_cmoth_envp(top_, main_env_, 1);
    EXPECT_EQ(main_env_->cmoth_env_mode, CMOTH_CFRUN);
}

TEST_F(CmothreadEnv, VectorPartsGrowByTheirNewEntriesAndShareTheRecords)
{
    CMOENV *s = top_->cmo_cmoenvp;
    CMOENV *c = copy();
    int recs[6];
    void *v[6] = {&recs[0], &recs[1], &recs[2], &recs[3], &recs[4], nullptr};
    char *names[4] = {const_cast<char *>("A"), const_cast<char *>("B"), const_cast<char *>("C"), nullptr};
    void *row0[2] = {&recs[0], &recs[1]}, *row1[2] = {&recs[2], &recs[3]};
    void **rows[2] = {row0, row1};
    s->cmoenv_comb_bdps = v;                // part 4
    s->cmoenv_n_comb_bdps = 2;
    s->cmoenv_standardize_names = names;    // part 8: count + 1 entries
    s->cmoenv_n_standardize_names = 3;
    s->cmoenv_index2_names = v;             // part 5, second pair
    s->cmoenv_index2_recs = v;
    s->cmoenv_n_index2 = 3;
    s->cmoenv_forex_table = rows;           // part 3: a deep copy of the rows
    s->cmoenv_n_forex = 2;
    cm_thread_update_cmoth_env_cmoenv(top_, c, s, CMOTH_PART_ALL, 0);
    ASSERT_EQ(c->cmoenv_n_comb_bdps, 2);
    EXPECT_NE(c->cmoenv_comb_bdps, s->cmoenv_comb_bdps);
    EXPECT_EQ(c->cmoenv_comb_bdps[1], &recs[1]);
    ASSERT_EQ(c->cmoenv_n_standardize_names, 3);
    EXPECT_EQ(c->cmoenv_standardize_names[2], names[2]); // the text is shared
    EXPECT_EQ(c->cmoenv_standardize_names[3], nullptr);
    ASSERT_EQ(c->cmoenv_n_index2, 3);
    EXPECT_EQ(c->cmoenv_index2_recs[2], &recs[2]);
    ASSERT_EQ(c->cmoenv_n_forex, 2);
    EXPECT_NE(c->cmoenv_forex_table[1], row1);
    EXPECT_EQ(c->cmoenv_forex_table[1][0], &recs[2]);

    // The source grows: the copy takes the new entries.
    s->cmoenv_n_comb_bdps = 5;
    row1[1] = &recs[5];
    cm_thread_update_cmoth_env_cmoenv(top_, c, s, CMOTH_PART_COMB_BDP, 0);
    cm_thread_update_cmoth_env_cmoenv(top_, c, s, CMOTH_PART_FOREX, 0);
    ASSERT_EQ(c->cmoenv_n_comb_bdps, 5);
    EXPECT_EQ(c->cmoenv_comb_bdps[4], &recs[4]);
    EXPECT_EQ(c->cmoenv_forex_table[1][1], &recs[5]); // rows copied also when n is the same

    // An emptied source empties the copy; a smaller one leaves it as it is.
    s->cmoenv_n_comb_bdps = 0;
    s->cmoenv_n_standardize_names = 1;
    cm_thread_update_cmoth_env_cmoenv(top_, c, s, CMOTH_PART_ALL, 0);
    EXPECT_EQ(c->cmoenv_n_comb_bdps, 0);
    EXPECT_EQ(c->cmoenv_comb_bdps, nullptr);
    EXPECT_EQ(c->cmoenv_n_standardize_names, 3);

    // No source: every shared part cleared in the copy.
    cm_thread_update_cmoth_env_cmoenv(top_, c, nullptr, CMOTH_PART_ALL, 0);
    EXPECT_EQ(c->cmoenv_standardize_names, nullptr);
    EXPECT_EQ(c->cmoenv_index2_names, nullptr);
    EXPECT_EQ(c->cmoenv_forex_table, nullptr);
    EXPECT_EQ(c->cmoenv_last_indexno, 0);
    s->cmoenv_comb_bdps = nullptr;
    s->cmoenv_standardize_names = nullptr;
    s->cmoenv_n_standardize_names = 0;
    s->cmoenv_index2_names = s->cmoenv_index2_recs = nullptr;
    s->cmoenv_n_index2 = 0;
    s->cmoenv_forex_table = nullptr;
    s->cmoenv_n_forex = 0;
}

TEST_F(CmothreadEnv, IndexListCopiesAndRenamesTheMiscEntries)
{
    CMOENV *shared = top_->cmo_cmoenvp;
    CMOENV *c = copy();
    ASSERT_NE(shared->cmoenv_index_names, nullptr);
    const int n = shared->cmoenv_last_indexno;
    ASSERT_GE(n, 24);
    EXPECT_EQ(c->cmoenv_last_indexno, n);
    for (int i = 0; i <= n; i++) {
        EXPECT_STREQ(c->cmoenv_index_names[i], shared->cmoenv_index_names[i]) << i;
        if (i < 22 || i > 24) {
            EXPECT_EQ(c->cmoenv_index_names[i], shared->cmoenv_index_names[i]) << i; // shared text
        }
    }
    HASH_TABLE *h = c->cmoenv_hashp->cmoenv_hash_slots[6];
    EXPECT_EQ(norvasys_hash_lookup("MISC_2", 6, h), 23);

    // The shared environment renames MISC_2: only that entry changes.
    char *old = shared->cmoenv_index_names[23];
    char renamed[] = "MY_INDEX";
    shared->cmoenv_index_names[23] = renamed;
    cm_thread_update_cmoth_env_cmoenv(top_, c, shared, CMOTH_PART_INDEX, 0);
    EXPECT_STREQ(c->cmoenv_index_names[23], "MY_INDEX");
    EXPECT_NE(c->cmoenv_index_names[23], renamed); // the copy's own text
    EXPECT_EQ(norvasys_hash_lookup("MY_INDEX", 8, h), 23);
    EXPECT_LT(norvasys_hash_lookup("MISC_2", 6, h), 0);
    EXPECT_STREQ(c->cmoenv_index_names[22], "MISC_1");
    shared->cmoenv_index_names[23] = old;
    cm_thread_update_cmoth_env_cmoenv(top_, c, shared, CMOTH_PART_INDEX, 0);
}

TEST_F(CmothreadEnv, IndexesAddedThroughACopyGoToTheSharedCatalogue)
{
    // A thread's copy hands the change to the locked loader: the shared
    // catalogue takes the name, and the copy gets the same number.
    CMOENV *shared = top_->cmo_cmoenvp;
    CMOENV *c = copy();
    const int before = shared->cmoenv_last_indexno;
    int no = -1;
    EXPECT_EQ(trapped(top_, [&] { no = cm_add_index_to_env_TS(c, top_, "_THREADED", nullptr, nullptr); }), 0)
        << message_of(top_);
    EXPECT_EQ(no, before + 1);
    EXPECT_EQ(shared->cmoenv_last_indexno, no);
    EXPECT_STREQ(shared->cmoenv_index_names[no], "_THREADED");
    EXPECT_EQ(c->cmoenv_last_indexno, no);
    EXPECT_STREQ(c->cmoenv_index_names[no], "_THREADED");
    EXPECT_EQ(norvasys_hash_lookup("_THREADED", 9, c->cmoenv_hashp->cmoenv_hash_slots[6]), no);
    // Asked again through the copy, the name keeps its number.
    int again = -1;
    EXPECT_EQ(trapped(top_, [&] { again = cm_add_index_to_env_TS(c, top_, "_THREADED", nullptr, nullptr); }), 0);
    EXPECT_EQ(again, no);
    EXPECT_EQ(shared->cmoenv_last_indexno, no);
    // A MISC slot renamed through the copy.
    int slot = -1;
    EXPECT_EQ(trapped(top_, [&] { slot = cm_index_define_with_misc(c, top_, 23, "MY_SLOT"); }), 0) << message_of(top_);
    EXPECT_EQ(slot, 23);
    EXPECT_STREQ(shared->cmoenv_index_names[23], "MY_SLOT");
    EXPECT_STREQ(c->cmoenv_index_names[23], "MY_SLOT");
    EXPECT_EQ(norvasys_hash_lookup("MY_SLOT", 7, c->cmoenv_hashp->cmoenv_hash_slots[6]), 23);
    // INDEXES.IDL read through the copy: the shared environment holds the
    // table, the copy shares its rows.
    top_->cmo_cdi_dir = norvasys_cpymalloc(TEST_DATA_DIR "/index/", &top_->cmo_sys, nullptr);
    EXPECT_EQ(trapped(top_, [&] { cm_pars_indexes_idl_file_TS(c, top_); }), 0) << message_of(top_);
    EXPECT_EQ(shared->cmoenv_n_index2, 47);
    EXPECT_EQ(c->cmoenv_n_index2, 47);
    ASSERT_NE(c->cmoenv_index2_names, nullptr);
    EXPECT_EQ(c->cmoenv_index2_names[1], shared->cmoenv_index2_names[1]);
    EXPECT_STREQ(static_cast<const char *>(c->cmoenv_index2_names[1]), "SOFR");
}

} // namespace

namespace {

// A tree with a handle: attaching gives the thread a copy of the handle's
// assumptions that owns its vectors, with a snapshot of the copy's record;
// the thread's getter answers the copy, a host change of the handle's
// vectors leaves it alone until the copy is refreshed, and the holder
// releases both with the deal (the leak check of the sanitizer build).
TEST_F(CmothreadEnv, AttachingCopiesTheHandlesAssumptions)
{
    auto *q = (QELM *)norvasys_sizemalloc_exact(sizeof(QELM), &top_->cmo_sys, nullptr);
    double speeds[3] = {0, 6, 10};
    q->qelm_cfassum.cfa_n_speeds = 2;
    q->qelm_cfassum.cfa_vspeeds = speeds;
    top_->cmo_assoc_qelmp = q;
    ASSERT_EQ(trapped(top_, [&] { cm_thread_connect_cmoth_envp(top_, main_env_, 0); }), 0);
    CMOTH_CFASSUM_HOLDER *h = cm_thread_get_cmoth_cfassump(top_);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->cmoth_cfah_cfassump, nullptr);
    CFASSUM *c = cm_thread_get_cfassump(top_);
    EXPECT_EQ(c, h->cmoth_cfah_cfassump);
    EXPECT_NE(c->cfa_vspeeds, speeds);
    ASSERT_EQ(h->cmoth_cfah_snapshot_size, (int64_t)sizeof(CFASSUM));
    EXPECT_EQ(memcmp(h->cmoth_cfah_snapshotp, c, sizeof(CFASSUM)), 0);
    speeds[2] = 12;
    EXPECT_EQ(c->cfa_vspeeds[2], 10);
    ASSERT_EQ(trapped(top_, [&] { cm_threads_update_cmoth_cfassum_activep(top_); }), 0);
    EXPECT_EQ(h->cmoth_cfah_cfassump, c); // refilled in place
    EXPECT_EQ(c->cfa_vspeeds[2], 12);
    top_->cmo_assoc_qelmp = nullptr;
    norvasys_free(q, sizeof(QELM), &top_->cmo_sys, nullptr);
}

} // namespace

// A thread that takes a block again inside a threaded cash-flow run sets the
// block's pool calculator up for the scenario of its own assumptions copy.
class CmothreadEnvScenario : public CmothreadEnv {
protected:
    void SetUp() override
    {
        CmothreadEnv::SetUp();
        main_env_->cmoth_env_pool_mbp = cmomb_alloc_realloc(top_, nullptr, 1, 1);
        holder()->cmoth_cfah_cfassump = &copy_;
        top_->cmo_max_cf_vectsize = 2; // owned speed vectors of 2 + 21 entries
        for (int i = 0; i < 40; ++i) speeds_[i] = 0.5 * i;
        copy_.cfa_n_speeds = 30;
        copy_.cfa_vspeeds = speeds_;
    }
    void TearDown() override
    {
        holder()->cmoth_cfah_cfassump = nullptr; // the copy is the test's
        CmothreadEnv::TearDown();
    }
    CMOTH_CFASSUM_HOLDER *holder() { return static_cast<CMOTH_CFASSUM_HOLDER *>(top_->cmo_thread_cfassum_holder); }
    MB *block() { return main_env_->cmoth_env_pool_mbp; }
    CFASSUM copy_{};
    double speeds_[40];
};

TEST_F(CmothreadEnvScenario, TheBlockTakesTheCopysSpeedsOnlyWhenKept)
{
    cm_thread_connect_cmoth_envp(top_, main_env_, 0); // no keep: no scenario set-up
    EXPECT_EQ(block()->mb_n_speeds, 0);
    EXPECT_EQ(block()->mb_vspeeds, nullptr);

    cm_thread_connect_cmoth_envp(top_, main_env_, 1); // a borrowing block points at the copy's vector
    EXPECT_EQ(block()->mb_n_speeds, 30);
    EXPECT_EQ(block()->mb_vspeeds, speeds_);

    block()->mb_vspeeds = nullptr;
    block()->mb_owns_vects = 1; // an owning block copies at most 2 + 21 values
    speeds_[23] = -1.0;
    cm_thread_connect_cmoth_envp(top_, main_env_, 1);
    ASSERT_NE(block()->mb_vspeeds, nullptr);
    EXPECT_NE(block()->mb_vspeeds, speeds_);
    EXPECT_EQ(memcmp(block()->mb_vspeeds, speeds_, 23 * sizeof(double)), 0);
    copy_.cfa_vspeeds = nullptr; // and frees its vector when the copy has none
    cm_thread_connect_cmoth_envp(top_, main_env_, 1);
    EXPECT_EQ(block()->mb_vspeeds, nullptr);
    EXPECT_EQ(block()->mb_n_speeds, 30);
}

TEST_F(CmothreadEnvScenario, PoolSettingsArePushedWhenTheCopyAsksForThem)
{
    struct Case {
        const char *what;
        void (*set)(CFASSUM &);
        bool pushed;
    } cases[] = {
        {"nothing per pool", [](CFASSUM &) {}, false},
        {"balloon extensions", [](CFASSUM &a) { a.cfa_vballoon_extensions[0].balloonext_nmonths = 6; }, true},
        {"matured balloon extensions", [](CFASSUM &a) { a.cfa_vballoon_extensions[0].balloonext_matured_nmonths = 1; }, true},
        {"saved schedules of re-securitised pools", [](CFASSUM &a) { a.cfa_reremic_cfs_special = 2; }, true},
        {"draw rates", [](CFASSUM &a) { a.cfa_draw_n_rates = 1; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        copy_ = CFASSUM{};
        copy_.cfa_draw_type = 3;
        c.set(copy_);
        top_->cmo_draw_type = 0;
        top_->cmo_default_balloonextp = nullptr;
        cm_thread_connect_cmoth_envp(top_, main_env_, 1);
        EXPECT_EQ(top_->cmo_draw_type, c.pushed ? 3 : 0);
        EXPECT_EQ(top_->cmo_default_balloonextp, c.pushed ? copy_.cfa_vballoon_extensions : nullptr);
    }
    top_->cmo_default_balloonextp = top_->cmo_default_balloonext2p = nullptr;
}
