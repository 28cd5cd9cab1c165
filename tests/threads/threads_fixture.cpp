/*
 * Builds what the thread tests run on: bare deal trees, worker jobs, a thread-creation hook that
 * fails on request, and complete deals written to temporary files and opened through the QELM
 * interface. In a tree the top deal owns the control block and environment and its children borrow
 * them, so children are freed first. Work on a top deal in the main thread sits between
 * attach_main and detach_main, while start_job sends a child's work to a worker. Runs are compared
 * as raw bytes of their figures.
 */
#include "threads_fixture.h"

#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "support/qelm_misc.h"

namespace threadtest {

// At most four limits may be given; those left out stay 0. The deal is its own matriarch, which is
// how free_deal later tells a top deal from a child.
CMO *make_top_deal(std::initializer_list<int> raw)
{
    CMO *d = cmo_allocate_cmop();
    EXPECT_NE(d, nullptr);
    d->cmo_where_is_matriarch = d;
    d->cmo_cmoenvp = cmo_alloc_cmoenvp(d, nullptr, 0);
    d->cmo_cmoenvp->cmoenv_refcount = 1;
    int limits[4] = {0, 0, 0, 0};
    int i = 0;
    for (int v : raw) limits[i++] = v;
    cm_thread_init_cmoth_ctrlp(d, limits);
    return d;
}

// The child borrows the top deal's environment without raising its reference count, so the top
// deal must outlive it.
CMO *make_child_deal(CMO *topp)
{
    CMO *d = cmo_allocate_cmop();
    d->cmo_where_is_matriarch = topp;
    d->cmo_parent_cmop = topp;
    d->cmo_cmoenvp = topp->cmo_cmoenvp;
    d->cmo_thread_ctrlp = topp->cmo_thread_ctrlp;
    d->cmo_sys.norvasys_memhookp = topp->cmo_sys.norvasys_memhookp; // as in a byte copy of the parent
    cm_init_cmop_with_thread(d);
    return d;
}

// Null is ignored. The caller's pointer is not cleared, since only the local copy is passed on.
void free_deal(CMO *d)
{
    if (!d) return;
    if (d->cmo_where_is_matriarch != d) {
        // A child holds the tree's control block and environment without
        // owning them.
        cm_free_cmop_with_thread(d);
        // Cleared after the child's thread cleanup and before the general free, so that the latter
        // cannot reach what the rest of the tree still uses.
        d->cmo_thread_ctrlp = nullptr;
        d->cmo_cmoenvp = nullptr;
        d->cmo_sys.norvasys_memhookp = nullptr;
    }
    cm_free_pi_cmop(nullptr, &d);
}

void set_active(CMO *topp, int state) { topp->cmo_thread_ctrlp->cmoth_ctrl_active = (unsigned char)state; }

// Returns with the deal's lock held; detach_main, called from the same thread, gives it back.
CMOTH_ENV *attach_main(CMO *topp)
{
    topp->cmo_thread_tid = pthread_self();
    cm_thread_get_thlock(&topp->cmo_thlock, 1, pthread_self());
    CMOTH_ENV *e = cmo_thread_get_envp(topp, topp->cmo_thread_ctrlp, 1);
    cm_thread_connect_cmoth_envp(topp, e, 0);
    return e;
}

// The environment goes back while the lock is still held. Without an attached environment just the
// lock is released.
void detach_main(CMO *topp)
{
    if (CMOTH_ENV *e = topp->cmo_thread_envp) {
        cm_thread_disconnect_cmoth_envp(topp, e);
        cm_thread_release_cmoth_envp(topp, e);
    }
    NORVA_RELEASE_THLOCK_QA(topp, &topp->cmo_thlock);
}

// Gives 0 when body returns normally, otherwise the code of the jump that ended it. Exceptions of
// other types pass through to the caller.
int trapped(CMO *cmop, const std::function<void()> &body)
{
    CmoTrap trap(cmop);
    try {
        body();
        trap.end();
        return 0;
    } catch (const norva::CmoJump &j) {
        trap.restore();
        return j.jmpcode;
    }
}

std::string message_of(CMO *cmop) { return cm_cmoerrp(cmop)->cmoerr_msgbuf; }

static void job_work(CMO *cmop, void *argp)
{
    auto *job = static_cast<TestJob *>(argp);
    if (job->work) job->work(cmop);
}

// The outcome is stored in the job, so the job must outlive the worker and failed is to be read
// after the worker has finished.
static void *job_entry(void *argp)
{
    auto *job = static_cast<TestJob *>(argp);
    job->failed = cmoth_worker_run(job->dealp, &job->dealp->cmo_thlock, job->envp, 0, job_work, job);
    return nullptr;
}

// Takes the child's lock first. Without a free environment it releases the lock and returns false;
// on success the lock stays taken here and is handed to the worker along with the environment.
bool start_job(CMO *topp, TestJob *job)
{
    cm_thread_get_thlock(&job->dealp->cmo_thlock, 1, pthread_self());
    CMOTH_ENV *e = cmo_thread_get_envp(job->dealp, topp->cmo_thread_ctrlp, 0);
    if (!e) {
        NORVA_RELEASE_THLOCK_QA(topp, &job->dealp->cmo_thlock);
        return false;
    }
    job->envp = e;
    job->dealp->cmo_thread_envp = e;
    cmoth_create_worker(job->dealp, CMOTH_KIND_RUN_CHILD_CF, &job->dealp->cmo_thlock, e, job_entry, job, nullptr);
    return true;
}

namespace {
std::mutex g_create_mu;
std::vector<int> g_fail_calls;
int g_calls = 0;

// Calls count from 1, failed ones included: with {2} the first call creates a thread, the second
// returns EAGAIN and the third creates one again. The mutex is dropped before pthread_create.
int failing_create(pthread_t *tidp, const pthread_attr_t *attrp, void *(*entry)(void *), void *argp)
{
    {
        std::lock_guard<std::mutex> lk(g_create_mu);
        ++g_calls;
        for (int n : g_fail_calls)
            if (n == g_calls) return EAGAIN;
    }
    return pthread_create(tidp, attrp, entry, argp);
}
} // namespace

FailingCreate::FailingCreate(std::vector<int> fail_calls)
{
    std::lock_guard<std::mutex> lk(g_create_mu);
    g_fail_calls = std::move(fail_calls);
    g_calls = 0;
    previous_ = cm_thread_set_create_fcn(failing_create);
}

FailingCreate::~FailingCreate() { cm_thread_set_create_fcn(previous_); }

void ThreadsTest::TearDown() { cm_thread_set_create_fcn(nullptr); }

// Month 0 is included, so months = 360 gives 361 group rows of 32 bytes, followed by the stored
// flows of tranches 1 and 2. Raw bytes make even a last-bit difference show.
std::string run_figure_bytes(CMO *c, int months)
{
    std::string out;
    const MB &mb = c->cmo_vgroupp[0]->group_mb;
    for (int t = 0; t <= months; t++) {
        const double row[4] = {mb.mb_vinterest[t], mb.mb_vprincipal[t], mb.mb_vcashflow[t], mb.mb_vbalance[t]};
        out.append(reinterpret_cast<const char *>(row), sizeof(row));
    }
    for (int tr = 1; tr <= 2; tr++)
        for (int p = c->cmo_first_curper; p <= c->cmo_last_curper; p++) {
            // Each read leaves its row in cmo_dskiot, so it is copied before the next one.
            cm_read_tranche_extended(c, tr, p, 0, 1.0);
            out.append(reinterpret_cast<const char *>(c->cmo_dskiot), 4 * sizeof(double));
        }
    return out;
}

PoolsDeal::PoolsDeal(int n, const std::function<ExtraLines(int)> &extra, const std::string &deal_name,
                     const std::string &full_name, const std::string &tag, bool whole_loan)
    : name(deal_name)
{
    std::string lower = deal_name;
    for (char &ch : lower) ch = (char)std::tolower((unsigned char)ch);
    // The process id keeps test processes running side by side out of each other's files.
    dir = std::filesystem::temp_directory_path() / (lower + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu" / "2006");
    double total = 0.0;
    std::string lines;
    char line[160];
    for (int i = 0; i < n; i++) {
        if (extra) {
            const ExtraLines more = extra(i);
            lines += more.lines;
            total += more.balance;
        }
        // Balances repeat after 50 pools and coupons after 9: pool 0 has 100000 at 5.000, pool 10
        // has 110000 at 5.125.
        const double bal = 100000.0 + 1000.0 * (i % 50), net = 5.0 + 0.125 * (i % 9);
        total += bal;
        std::snprintf(line, sizeof line, "M P%06d FNMA 00 %.3f 1.0 %.0f 0.5 0.5 360 360 360%s\n", i + 1, net, bal,
                      tag.c_str());
        lines += line;
    }
    // B takes the remainder, so both tranches together match the collateral, extra lines included.
    // Two plain pools total 201000: A gets 120600 and B 80400.
    const double a = std::floor(total * 0.6), b = total - a;
    std::string cdi = "! " + deal_name + (whole_loan ? ".CDI WHOLE_LOAN" : ".CDI") + "\nFULL_DEALNAME: " + full_name +
                      "\n! ISSUE DATE: 20200101\n! SETTLEMENT DATE: 20200130\n!\n";
    std::snprintf(line, sizeof line,
                  "! Tranche \"A\" %s\n   Block  $ %.2f at 5.000000000  Delay 24  Dated 20200101  Next 20200225\n!\n",
                  whole_loan ? "FIX_SEN" : "SEQ", a);
    cdi += line;
    std::snprintf(line, sizeof line,
                  "! Tranche \"B\" %s\n   Block  $ %.2f at 5.000000000  Delay 24  Dated 20200101  Next 20200225\n!\n",
                  whole_loan ? "FIX_JUN" : "SEQ", b);
    cdi += line;
    cdi += "! CMO Block Payment Rules\n!----------\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n!\n"
           "!----------------------\n! Collateral\n!\n!           Factor         ---Delay---\n"
           "!  Type      Date          P/Y      BV    Use BV for 0%PSA\n   FNMA    20200101        24       24  FALSE\n"
           "!\n! Pool # Type\n" +
           lines;
    const std::string cdu = "! " + deal_name +
                            ".CDU  VERSION 8\nAS OF 20200101\n!\n Block 1 \"A\"\n   1.000000000000000\n"
                            "   20200225\n!\n Block 2 \"B\"\n   1.000000000000000\n   20200225\n!\n! COLLATERAL\n" +
                            lines + "!\nCDU VARIANCE = 0.00\n";
    // Each temporary stream closes at the end of its statement, so the files are complete before a
    // deal is opened.
    std::ofstream(dir / "cdi" / (lower + ".cdi"), std::ios::binary) << cdi;
    std::ofstream(dir / "cdu" / "2006" / (lower + ".cdu"), std::ios::binary) << cdu;
    dirs = (dir / "cdi").string() + " " + (dir / "cdu").string();
}

PoolsDeal::~PoolsDeal() { std::filesystem::remove_all(dir); }

// The thread limit has to be in misc before the deal opens. A failed open leaves h null, and
// load_error then gives the reason.
Loaded::Loaded(const PoolsDeal &d, int limit)
{
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    misc.qelmmisc_alteruse.altu_v_max_threads[0] = limit;
    h = qelm_deal(&misc, d.dirs.c_str(), d.name.c_str(), 0, 20200130, 0, 0, nullptr, nullptr);
    if (h) h->qelm_return_if_error = 1;
}

Loaded::~Loaded()
{
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
}

std::string Loaded::load_error() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "qelm_deal failed"; }

// Needs an open handle. The single speed, 6.0 CPR, sits in element 1; element 0 is unused. Nonzero
// means the run failed, with its text in message.
int Loaded::run()
{
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag;
}

std::string Loaded::message() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf; }

// Opens the deal afresh for each count, passing 10000 + w as the limit: 3 becomes 10003. The
// worker count is checked after figures has run, so figures must do a run. A failed open ends the
// whole loop.
void expect_bytes_at_workers(const PoolsDeal &deal, std::initializer_list<int> workers, const std::string &base,
                             const std::function<std::string(Loaded &)> &figures)
{
    for (int w : workers) {
        SCOPED_TRACE("workers " + std::to_string(w));
        Loaded d(deal, 10000 + w);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        EXPECT_TRUE(figures(d) == base);
        EXPECT_EQ(d.h->qelm_cmop->cmo_thread_ctrlp->cmoth_poolscf_nworkers, w);
    }
}

} // namespace threadtest
