// Child deals parsed on worker threads: a re-securitised deal (RESEC1 of
// tests/data/resec, holding half of TEST1's tranche A) loads under every
// thread limit into the same tree and runs to the same figures, byte for
// byte, as with threads off; a child that cannot be read fails the load
// with the single-threaded message and leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmothread_chpars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/qelm_misc.h"
#include "threads_fixture.h"

namespace {

namespace fs = std::filesystem;

// A host override for the child's pool: 60 months of a level amortisation
// of A's 6,000,000, so the run does not depend on the child's own run.
int host_flows(QELM *qelmp, void *pip)
{
    QELM_OVRD_ASSET_CF_CTRL *cp = qelmp->qelm_ovrd_asset_cf_ctrlp;
    cp->ovrdcf_ctrl_flag = QELMOVRDCF_USE_OVERRIDE;
    cp->oactl_asset_provided_base_paydate = 20200625;
    cp->oactl_asset_provided_face = 6000000.0;
    const int n = 60;
    std::vector<double> prin(n + 1, 0.0), intr(n + 1, 0.0), cf(n + 1, 0.0), bal(n + 1, 0.0), dates(n + 1, 0.0);
    bal[0] = 5500000.0;
    dates[0] = 20200625;
    long y = 2020, m = 6;
    for (int k = 1; k <= n; k++) {
        if (++m > 12) m = 1, ++y;
        intr[k] = bal[k - 1] * 0.055 / 12.0;
        prin[k] = bal[0] / n;
        bal[k] = bal[k - 1] - prin[k];
        cf[k] = prin[k] + intr[k];
        dates[k] = (double)(y * 10000 + m * 100 + 25);
    }
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VPAYDATES, dates.data(), n);
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VPRINCIPAL, prin.data(), n);
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VINTEREST, intr.data(), n);
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VCASHFLOW, cf.data(), n);
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VBALANCE, bal.data(), n);
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VSCHEDPRINCIPAL, prin.data(), n);
    return 0;
}

struct Loaded {
    QELMMISC misc{};
    QELM *h = nullptr;
    Loaded(const std::string &dirs, int limit, const char *deal = "RESEC1")
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_alteruse.altu_v_max_threads[0] = limit;
        h = qelm_deal(&misc, dirs.c_str(), deal, 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Loaded()
    {
        qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    std::string load_error() const
    {
        std::string s;
        for (const char *p : misc.qelmmisc_errmsg)
            if (p) s += std::string(p) + "|";
        return s;
    }
};

// Every stored figure of the run: S1's period rows and the collateral
// group's vectors, as raw bytes.
std::string run_bytes(Loaded &d)
{
    QELM *h = d.h;
    h->qelm_override_asset_cf_fcn = host_flows;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    CMO *c = h->qelm_cmop;
    EXPECT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    std::string out;
    const MB &mb = c->cmo_vgroupp[0]->group_mb;
    for (int t = 0; t < 60; t++) {
        const double row[3] = {mb.mb_vinterest[t], mb.mb_vprincipal[t], mb.mb_vbalance[t]};
        out.append(reinterpret_cast<const char *>(row), sizeof(row));
    }
    for (int k = 0; k < 60; k++) {
        cm_read_tranche_extended(c, 1, c->cmo_first_curper + k, 0, 1.0);
        out.append(reinterpret_cast<const char *>(c->cmo_dskiot), 4 * sizeof(double));
    }
    return out;
}

const std::string kDirs = std::string(TEST_DATA_DIR) + "/resec/cdi " + TEST_DATA_DIR + "/resec/cdu";

TEST(ChildParseWorkers, ATreeParsedInThreadsRunsToTheSameFigures)
{
    std::string base;
    {
        Loaded d(kDirs, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        EXPECT_EQ(d.h->qelm_cmop->cmo_thread_ctrlp, nullptr);
        base = run_bytes(d);
    }
    for (int limit : {1, 2, 4, 8, 10001}) {
        SCOPED_TRACE("thread limit " + std::to_string(limit));
        Loaded d(kDirs, limit);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        CMO *c = d.h->qelm_cmop;
        ASSERT_NE(c->cmo_thread_ctrlp, nullptr);
        // The child is in the tree once, linked to its parent.
        ASSERT_NE(c->cmo_next_tree_cmop, nullptr);
        EXPECT_STREQ(c->cmo_next_tree_cmop->cmo_dealname, "TEST1");
        EXPECT_EQ(c->cmo_next_tree_cmop->cmo_next_tree_cmop, nullptr);
        ASSERT_NE(c->cmo_dealrefp, nullptr);
        EXPECT_EQ(c->cmo_dealrefp->dr_child, c->cmo_next_tree_cmop);
        // No parse is left registered or running, and no worker to join.
        const CMOTH_CTRL *ctl = c->cmo_thread_ctrlp;
        EXPECT_EQ(ctl->cmoth_chpars_pending, nullptr);
        EXPECT_EQ(ctl->cmoth_chpars_done, nullptr);
        EXPECT_EQ(ctl->cmoth_threads, nullptr);
        EXPECT_EQ(ctl->cmoth_ctrl_active, CMOTH_OFF);
        EXPECT_TRUE(run_bytes(d) == base);
    }
}

// A tree made at run time from TEST1's files: MULTI holds a third of A in
// each of TEST2, TEST3 and MID, and MID holds half of A of TEST1, so three
// siblings parse at once and one of them has a child of its own.
struct MultiTree {
    fs::path dir = fs::temp_directory_path() / ("chpars_multi_" + std::to_string(::getpid()));
    std::string dirs;
    // shared: MULTI also holds TEST1 itself, which MID holds too.
    explicit MultiTree(bool shared = false)
    {
        const fs::path src = fs::path(TEST_DATA_DIR) / "resec";
        fs::create_directories(dir / "cdi");
        fs::create_directories(dir / "cdu/2006");
        for (const char *name : {"test1", "test2", "test3"}) {
            fs::copy_file(src / "cdi/test1.cdi", dir / "cdi" / (std::string(name) + ".cdi"));
            fs::copy_file(src / "cdu/2006/test1.cdu", dir / "cdu/2006" / (std::string(name) + ".cdu"));
        }
        write_deal("mid", "M1", {"TEST1"}, 3000000.0);
        if (shared)
            write_deal("multi", "S1", {"TEST1", "TEST2", "MID"}, 3000000.0);
        else
            write_deal("multi", "S1", {"TEST2", "TEST3", "MID"}, 3000000.0);
        dirs = (dir / "cdi").string() + " " + (dir / "cdu").string();
    }
    ~MultiTree() { fs::remove_all(dir); }
    void write_deal(const std::string &name, const std::string &tranche, const std::vector<std::string> &children,
                    double face)
    {
        const double part = face / (double)children.size();
        std::string lines;
        for (const std::string &c : children)
            lines += "C " + c + " FNMA " + (c == "MID" ? "M1 " : "A ") + std::to_string((long)part) + "\n";
        // The layout of tests/data/resec/cdi/resec1.cdi.
        std::string cdi = "! " + name + ".CDI\nFULL_DEALNAME: TREE DEAL " + name +
                          "\n! ISSUE DATE: 20200101\n! SETTLEMENT DATE: 20200130\n!\n";
        for (const std::string &c : children) cdi += "DEFINE DEALREF \"" + c + "\"\n";
        cdi += "!\n! Tranche \"" + tranche + "\" SEQ\n   Block  $ " + std::to_string((long)face) +
               ".00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n!\n! CMO Block Payment Rules\n"
               "!----------\npay : PRINCIPAL SEQUENTIAL ( \"" +
               tranche +
               "\" )\n!\n!----------------------\n! Collateral\n!\n!           Factor         ---Delay---\n"
               "!  Type      Date          P/Y      BV    Use BV for 0%PSA\n   FNMA    20200101        24       24  "
               "FALSE\n!\n! Pool # Type\n";
        std::string cdu = "! " + name + ".CDU  VERSION 8\nAS OF 20200601\n!\n Block 1 \"" + tranche +
                          "\"\n   0.916666666666667\n   20200725\n!\n! COLLATERAL\n" + lines +
                          "!\nCDU VARIANCE = 0.00\n";
        std::ofstream(dir / "cdi" / (name + ".cdi")) << cdi << lines;
        std::ofstream(dir / "cdu/2006" / (name + ".cdu")) << cdu;
    }
};

// The same tree loaded with threads off and at several limits: the same
// deals in the tree and the same figures.
void expect_tree_as_without_threads(bool shared)
{
    MultiTree tree(shared);
    auto names_of = [](CMO *c) {
        std::vector<std::string> v;
        for (CMO *d = c->cmo_next_tree_cmop; d; d = d->cmo_next_tree_cmop) v.push_back(d->cmo_dealname);
        std::sort(v.begin(), v.end());
        return v;
    };
    std::string base;
    std::vector<std::string> names;
    {
        Loaded d(tree.dirs, 0, "MULTI");
        ASSERT_NE(d.h, nullptr) << d.load_error();
        names = names_of(d.h->qelm_cmop);
        const std::vector<std::string> expected =
            shared ? std::vector<std::string>{"MID", "TEST1", "TEST2"}
                   : std::vector<std::string>{"MID", "TEST1", "TEST2", "TEST3"};
        EXPECT_EQ(names, expected);
        base = run_bytes(d);
    }
    for (int limit : {2, 4, 8}) {
        SCOPED_TRACE("thread limit " + std::to_string(limit));
        Loaded d(tree.dirs, limit, "MULTI");
        ASSERT_NE(d.h, nullptr) << d.load_error();
        EXPECT_EQ(names_of(d.h->qelm_cmop), names);
        EXPECT_TRUE(run_bytes(d) == base);
    }
}

TEST(ChildParseWorkers, SiblingsAndAGrandchildParseInThreadsToTheSameFigures)
{
    for (bool shared : {false, true}) {
        // Shared: TEST1 is asked for by MULTI and by MID and parsed once.
        SCOPED_TRACE(shared ? "TEST1 shared by two parents" : "four distinct children");
        expect_tree_as_without_threads(shared);
    }
}

TEST(ChildParseWorkers, AChildThatCannotBeReadFailsAsWithoutThreads)
{
    // RESEC1 without its child's deal files.
    const fs::path dir = fs::temp_directory_path() / ("chpars_" + std::to_string(::getpid()));
    fs::create_directories(dir / "cdi");
    fs::copy_file(fs::path(TEST_DATA_DIR) / "resec/cdi/resec1.cdi", dir / "cdi/resec1.cdi");
    const std::string dirs = (dir / "cdi").string() + " " + TEST_DATA_DIR + "/resec/cdu";
    std::string single;
    {
        Loaded d(dirs, 0);
        EXPECT_EQ(d.h, nullptr);
        single = d.load_error();
        EXPECT_NE(single.find("TEST1"), std::string::npos) << single;
    }
    for (int limit : {2, 4, 10001}) {
        SCOPED_TRACE("thread limit " + std::to_string(limit));
        Loaded d(dirs, limit);
        EXPECT_EQ(d.h, nullptr);
        EXPECT_EQ(d.load_error(), single);
    }
    fs::remove_all(dir);
}

} // namespace

namespace {

// Breaking wait cycles on deals of a tree: no cycle waits for the child; a
// cycle waits for the owner of the child's reference when that owner is
// outside it; a substitute parse that has to wait raises.
class ChildParseCycles : public threadtest::ThreadsTest {
protected:
    void SetUp() override
    {
        top_ = threadtest::make_top_deal({4, 0, 0, 0});
        for (CMO *&d : kids_) d = threadtest::make_child_deal(top_);
        names_ = {"A", "B", "Q"};
        for (int i = 0; i < 3; i++) kids_[i]->cmo_dealname = names_[i].data();
    }
    void TearDown() override
    {
        for (CMO *d : kids_) {
            d->cmo_dealname = nullptr;
            d->cmo_parent_dealrefp = nullptr;
            threadtest::free_deal(d);
        }
        threadtest::free_deal(top_);
        ThreadsTest::TearDown();
    }
    CMO *top_ = nullptr;
    CMO *kids_[3] = {};
    std::vector<std::string> names_;
};

TEST_F(ChildParseCycles, AWaitIsRedirectedOrRefused)
{
    CMO *a = kids_[0], *b = kids_[1], *q = kids_[2];
    DEALREF ref{};
    ref.dr_owner = q;
    b->cmo_parent_dealrefp = &ref;
    int32_t n = 0;
    REPARSE_PARAMS **v = nullptr;

    // No cycle: A waits for B.
    CMO *target = b;
    cm_thread_handle_possible_recursive_block(a, &target, &ref, &n, &v);
    EXPECT_EQ(target, b);
    EXPECT_EQ(a->cmo_waiting_for_cmop, b);

    // B waits for A: A's wait for B would close the cycle, so A waits for
    // Q, which owns B's reference and waits for nobody.
    a->cmo_waiting_for_cmop = nullptr;
    b->cmo_waiting_for_cmop = a;
    target = b;
    cm_thread_handle_possible_recursive_block(a, &target, &ref, &n, &v);
    EXPECT_EQ(target, q);
    EXPECT_EQ(a->cmo_waiting_for_cmop, q);

    // A substitute parse never waits for another thread's child.
    a->cmo_waiting_for_cmop = nullptr;
    b->cmo_waiting_for_cmop = nullptr;
    a->cmo_replaces_cmop = b;
    target = b;
    EXPECT_NE(threadtest::trapped(a, [&] { cm_thread_handle_possible_recursive_block(a, &target, &ref, &n, &v); }), 0);
    EXPECT_EQ(threadtest::message_of(a).rfind("unhandled recursive reference (MT) from A to B", 0), 0u)
        << threadtest::message_of(a);
    a->cmo_replaces_cmop = nullptr;
}

} // namespace
