// The error hooks of the public calls on a live handle without a deal file
// (the reserved dummy name): the user error callback at depth 0 and inside
// an outer trap, qelm_errinfo, qelm_raise_errdie, the setters of the
// callbacks, the host's outsourcing table (the open through slot 0, the
// release through slot 3, entries outsourced, null slots, entries closed
// to outsourcing and entries blind to it) and the call-start hook on both
// of its paths (the release and the bond-value mode of a loaded deal take
// the handle's).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoteardown.h"
#include "sys/commutil_mem.h"

namespace {

// What the host's callbacks saw.
struct Seen {
    std::vector<std::string> calls; // one line per call
    int errfcn_args = 0;            // 3, or 2 for the form without the deal
    int depth_in_callback = -1;
    int in_callback = -1;
    QELM_CALL_START rec{};
    QELM *hook_qelmp = nullptr;
    int hook_code = -1;
    QELMMISC *hook_miscp = nullptr;
    std::string hook_action; // "", "raise", "flag99"
};
Seen *g_seen = nullptr;

void record_errfcn(QELM *, ERRINFO *infop, CMO *cmop)
{
    g_seen->errfcn_args = cmop ? 3 : 2;
    g_seen->calls.push_back(std::string("errfcn ") + (infop && infop->errinfo_errmsg ? infop->errinfo_errmsg : ""));
}

void dying_errfcn(QELM *, ERRINFO *infop, CMO *cmop)
{
    fprintf(stderr, "[errfcn %d: %s]", cmop ? 3 : 2, infop ? infop->errinfo_errmsg : "");
}

int call_start(QELM_CALL_START *recp, QELM *qelmp, int code, QELMMISC *miscp)
{
    g_seen->rec = *recp;
    g_seen->hook_qelmp = qelmp;
    g_seen->hook_code = code;
    g_seen->hook_miscp = miscp;
    g_seen->calls.push_back("hook " + std::to_string(recp->qcs_code));
    if (recp->qcs_qelmp) {
        CMOERR *errp = cm_cmoerrp(recp->qcs_qelmp->qelm_cmop);
        g_seen->depth_in_callback = errp->cmoerr_trap_depth;
        g_seen->in_callback = errp->cmoerr_in_callback;
        if (g_seen->hook_action == "raise") {
            char text[] = "the host stops this call";
            ERRINFO info{};
            info.errinfo_errmsg = text;
            qelm_raise_errdie(recp->qcs_qelmp, &info);
        } else if (g_seen->hook_action == "flag99") {
            snprintf(errp->cmoerr_msgbuf, sizeof errp->cmoerr_msgbuf, "%s", "flagged by the host");
            errp->cmoerr_errinfo.errinfo_errmsg = errp->cmoerr_msgbuf;
            errp->cmoerr_errflag = CMOERR_FLAG_USER_RAISED;
        }
    }
    return 0;
}

// The fake outsourcing table's slots: each records its slot and arguments.
void slot_tranchenum(QELM *, const char *name, int *resultp)
{
    g_seen->calls.push_back(std::string("slot 4 ") + name);
    *resultp = 42;
}
void slot_month2date(QELM *, int m, long *resultp)
{
    g_seen->calls.push_back("slot 8 " + std::to_string(m));
    *resultp = 20991231;
}
void slot_free(QELM **qelmpp)
{
    g_seen->calls.push_back("slot 3");
    // The host disposes of the handle: here by the library's own release.
    (*qelmpp)->qelm_use_outsrc = 0;
    qelm_free(qelmpp);
}
int slot_pmt_mode_refuses(QELM *, int mode)
{
    g_seen->calls.push_back("slot 12 " + std::to_string(mode));
    return mode;
}
// Slot 0 makes a handle of the host's own; slot 3 releases it.
int g_open_rc = 0;
bool g_open_makes = true;
int slot_open(QELMMISC *, const char *dirs, const char *dealname, int mode, long date, QELM **qelmpp)
{
    g_seen->calls.push_back(std::string("slot 0 ") + (dirs ? dirs : "-") + " " + dealname + " " +
                            std::to_string(mode) + " " + std::to_string(date));
    if (g_open_makes) {
        QELM *q = (QELM *)calloc(1, sizeof(QELM));
        q->qelm_magic = QELM_MAGIC;
        q->qelm_use_outsrc = 1;
        *qelmpp = q;
    }
    return g_open_rc;
}
void slot_free_host_handle(QELM **qelmpp)
{
    g_seen->calls.push_back("host slot 3");
    if ((*qelmpp)->qelm_cmop) cmo_ifini(&(*qelmpp)->qelm_cmop);
    free(*qelmpp);
    *qelmpp = nullptr;
}

template <class F>
QELM_HOOK_FCN hook(F *fn)
{
    return reinterpret_cast<QELM_HOOK_FCN>(reinterpret_cast<void (*)(void)>(fn));
}

void stdout_to_stderr()
{
    fflush(stdout);
    dup2(2, 1);
}
void hook_prints(const char *msg) { fprintf(stderr, "[hook saw: %s]", msg); }

class DummyHandle : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_dead_ = gDeadErrdieFcn;
        const char *home = getenv("NORVASTRUCTHOME");
        had_home_ = home != nullptr;
        if (home) saved_home_ = home;
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        g_seen = &seen;
        misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        ASSERT_NE(misc, nullptr);
        open();
    }
    void TearDown() override
    {
        if (h) {
            h->qelm_use_outsrc = 0;
            if (h->qelm_outsrcp == &table) h->qelm_outsrcp = nullptr;
            if (h->qelm_cmop->cmo_alterusep) h->qelm_cmop->cmo_alterusep->altu_call_start_fcn = nullptr;
            qelm_free(&h);
        }
        misc->qelmmisc_alteruse.altu_call_start_fcn = nullptr;
        void *block = misc;
        qelm_free_struct(nullptr, 0, &block);
        gDeadErrdieFcn = saved_dead_;
        if (had_home_) setenv("NORVASTRUCTHOME", saved_home_.c_str(), 1);
        else unsetenv("NORVASTRUCTHOME");
        g_seen = nullptr;
    }
    void open()
    {
        h = qelm_deal(misc, "a b", qelm_dummy_dealname(), 1, 20200630, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << (misc->qelmmisc_errmsg[0] ? misc->qelmmisc_errmsg[0] : "");
        h->qelm_return_if_error = 1;
    }
    CMO *cmop() const { return h->qelm_cmop; }
    CMOERR *errp() const { return cm_cmoerrp(h->qelm_cmop); }
    std::string errmsg() const
    {
        ERRINFO *ip = qelm_errinfo(h);
        return ip ? ip->errinfo_errmsg : "<no error>";
    }
    // A raise on the dummy handle: it has no tranche 99.
    void *fail_a_call() { return qelm_tranche_blocks(h, 99); }

    Seen seen;
    QELMMISC *misc = nullptr;
    QELM *h = nullptr;
    OUTSRC_FCNS table{};

private:
    void (*saved_dead_)(const char *) = nullptr;
    bool had_home_ = false;
    std::string saved_home_;
};

const char kBadTranche[] = "QELM_TRANCHE_BLOCKS:  bad tranche#";

TEST_F(DummyHandle, ErrorAtDepth0CallsTheCallbackWithThreeArgumentsAndFails)
{
    EXPECT_EQ(qelm_set_deal_errfcn(h, record_errfcn), nullptr);
    EXPECT_EQ(qelm_set_deal_errfcn(h, record_errfcn), record_errfcn);
    EXPECT_EQ(qelm_errinfo(h), nullptr);
    h->qelm_run_state = 3;
    EXPECT_EQ(fail_a_call(), nullptr);
    EXPECT_EQ(seen.errfcn_args, 3);
    ASSERT_EQ(seen.calls.size(), 1u);
    EXPECT_EQ(seen.calls[0], std::string("errfcn ") + kBadTranche);
    EXPECT_EQ(h->qelm_run_state, 3);
    EXPECT_EQ(errp()->cmoerr_trap_depth, 0);
    EXPECT_EQ(errp()->cmoerr_jmpbufp, nullptr);
    // The error stays readable after the callback, as a run-time error.
    ERRINFO *ip = qelm_errinfo(h);
    ASSERT_NE(ip, nullptr);
    EXPECT_STREQ(ip->errinfo_errmsg, kBadTranche);
    EXPECT_EQ(ip->errinfo_class, 2);
    EXPECT_EQ(qelm_errinfo(h), ip);
    // A successful call clears it.
    EXPECT_EQ(qelm_month2date(h, 0), h->qelm_deal_settle_date);
    EXPECT_EQ(qelm_errinfo(h), nullptr);
}

TEST_F(DummyHandle, InsideAnOuterTrapTheErrorPassesOnUnchanged)
{
    qelm_set_deal_errfcn(h, record_errfcn);
    int code = 0;
    {
        CmoTrap trap(cmop());
        try {
            fail_a_call();
            trap.end();
        } catch (const norva::CmoJump &j) {
            trap.restore();
            code = j.jmpcode;
        }
    }
    EXPECT_EQ(code, CMO_RUNTIME_LONGJMP);
    EXPECT_TRUE(seen.calls.empty()); // no callback at the inner level
    EXPECT_EQ(errp()->cmoerr_trap_depth, 0);
}

TEST_F(DummyHandle, AboveDepth0WithoutAnOuterTrapTheTwoArgumentCallbackRunsThenTheProcessEnds)
{
    qelm_set_deal_errfcn(h, dying_errfcn);
    gDeadErrdieFcn = hook_prints;
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            errp()->cmoerr_trap_depth = 1; // a count without a trap to go to
            fail_a_call();
        },
        ::testing::ExitedWithCode(1),
        "^\\[errfcn 2: QELM_TRANCHE_BLOCKS:  bad tranche#\\]\\[hook saw: QELM_TRANCHE_BLOCKS:  bad tranche#\\]");
}

TEST_F(DummyHandle, WithoutFailureReturnsTheOutermostErrorEndsTheProcessAfterTheCallback)
{
    qelm_set_deal_errfcn(h, dying_errfcn);
    gDeadErrdieFcn = nullptr;
    h->qelm_return_if_error = 0;
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            fail_a_call();
        },
        ::testing::ExitedWithCode(1),
        "^\\[errfcn 3: QELM_TRANCHE_BLOCKS:  bad tranche#\\]\n\nQELM subroutines quitting due to: "
        "QELM_TRANCHE_BLOCKS:  bad tranche#\n$");
}

TEST_F(DummyHandle, RaiseErrdieRefusesAMissingErrinfoOrMessage)
{
    qelm_raise_errdie(h, nullptr);
    EXPECT_EQ(errmsg(), "QELM_RAISE_ERRDIE: bad ERRINFO");
    ERRINFO info{};
    qelm_raise_errdie(h, &info);
    EXPECT_EQ(errmsg(), "QELM_RAISE_ERRDIE: missing ERRINFO errmsg");
    // A good one leaves flag 99 and the host's texts copied in.
    char text[] = "host text";
    char fname[] = "host.file";
    info.errinfo_errmsg = text;
    info.errinfo_fname = fname;
    info.errinfo_line = 7;
    qelm_raise_errdie(h, &info);
    EXPECT_EQ(errp()->cmoerr_errflag, CMOERR_FLAG_USER_RAISED);
    EXPECT_STREQ(errp()->cmoerr_msgbuf, "host text");
    EXPECT_EQ(errp()->cmoerr_errinfo.errinfo_errmsg, errp()->cmoerr_msgbuf);
    EXPECT_STREQ(errp()->cmoerr_errinfo.errinfo_fname, "host.file");
    EXPECT_NE(errp()->cmoerr_errinfo.errinfo_fname, fname); // the block's own copy
    EXPECT_EQ(errp()->cmoerr_errinfo.errinfo_line, 7);
    errp()->cmoerr_errflag = 0;
}

TEST_F(DummyHandle, GlobalErrfcnSetterReturnsThePrevious)
{
    void (*before)(const char *) = gDeadErrdieFcn;
    EXPECT_EQ(qelm_set_global_errfcn(hook_prints), before);
    EXPECT_EQ(gDeadErrdieFcn, hook_prints);
    EXPECT_EQ(qelm_set_global_errfcn(nullptr), hook_prints);
}

TEST(QelmErrhooksDeath, BadHandleEndsTheProcessWithAndWithoutTheGlobalHook)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    void (*saved)(const char *) = gDeadErrdieFcn;
    QELM zeroed{};
    const struct {
        const char *name;
        std::function<void()> call;
        const char *msg;
    } rows[] = {
        {"errinfo of null", [] { qelm_errinfo(nullptr); }, "QELM_ERRINFO: bad qelmp"},
        {"errinfo of a dead handle", [&] { qelm_errinfo(&zeroed); }, "QELM_ERRINFO: bad qelmp"},
        {"deal errfcn of null", [] { qelm_set_deal_errfcn(nullptr, record_errfcn); }, "QELM_SET_DEAL_ERRFCN: bad qelmp"},
        {"raise of null", [] { qelm_raise_errdie(nullptr, nullptr); }, "QELM_RAISE_ERRDIE: bad qelmp"},
        {"open log of null", [] { qelm_open_log(nullptr, "x", 0, 0, 0, 0, 0.0); }, "QELM_OPEN_LOG: bad qelmp"},
        {"close log of null", [] { qelm_close_log(nullptr); }, "QELM_CLOSE_LOG: bad qelmp"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string line = std::string("\n\nQELM subroutines quitting due to: ") + r.msg + "\n$";
        gDeadErrdieFcn = nullptr;
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                r.call();
            },
            ::testing::ExitedWithCode(1), "^" + line);
        gDeadErrdieFcn = hook_prints;
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                r.call();
            },
            ::testing::ExitedWithCode(1), std::string("^\\[hook saw: ") + r.msg + "\\]" + line);
    }
    gDeadErrdieFcn = saved;
}

TEST_F(DummyHandle, OutsourcedEntriesGoToTheirSlots)
{
    h->qelm_outsrcp = &table;
    h->qelm_use_outsrc = 1;
    struct Row {
        const char *name;
        QELM_HOOK_FCN fn;
        std::function<long()> call;
        long want;
        std::string seen; // the slot's record, or the error of the call
    };
    const Row rows[] = {
        {"tranchenum set", hook(slot_tranchenum), [&] { return (long)qelm_tranchenum(h, "A1"); }, 42, "slot 4 A1"},
        {"tranchenum null", nullptr, [&] { return (long)qelm_tranchenum(h, "A1"); }, -1,
         "OUTSRC function is null in qelm_tranchenum"},
        {"month2date set", hook(slot_month2date), [&] { return qelm_month2date(h, 5); }, 20991231, "slot 8 5"},
        // qelm_fmtdate and the date helpers ignore the switch and answer on
        // the handle's deal: a text of month 0, one year 30/360, a date
        // that needs no adjustment.
        {"fmtdate blind", nullptr, [&] { return (long)(qelm_fmtdate(h, 0, 0) != nullptr); }, 1, "<no error>"},
        {"year fraction blind", nullptr,
         [&] { return (long)(1000.0 * qelm_YyyyMmDd_year_frac(h, 20240301, 20230301, 0, 0, 0, nullptr, 0, 0)); },
         1000, "<no error>"},
        {"business day blind", nullptr, [&] { return qelm_YyyyMmDd_businessday_adj(h, 20240106, 0, 0, 0); },
         20240106, "<no error>"},
    };
    const int slots[] = {OUTSRC_QELM_TRANCHENUM, OUTSRC_QELM_TRANCHENUM, OUTSRC_QELM_MONTH2DATE, -1, -1, -1};
    int i = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        seen.calls.clear();
        if (slots[i] >= 0) table.outsrc_fcns[slots[i]] = r.fn;
        ++i;
        EXPECT_EQ(r.call(), r.want);
        if (seen.calls.empty()) EXPECT_EQ(errmsg(), r.seen);
        else EXPECT_EQ(seen.calls, std::vector<std::string>{r.seen});
        EXPECT_EQ(errp()->cmoerr_trap_depth, 0);
    }
}

TEST_F(DummyHandle, OutsourcedFreeReturnsRightAfterSlot3)
{
    h->qelm_outsrcp = &table;
    h->qelm_use_outsrc = 1;
    // Null: the release fails on the deal and the handle stays.
    qelm_free(&h);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(errmsg(), "OUTSRC function is null in qelm_free");
    // Set: the slot disposes of the handle (here with the library's release,
    // which frees the handle's own copy of the table).
    table.outsrc_fcns[OUTSRC_QELM_FREE] = hook(slot_free);
    auto *copy = (OUTSRC_FCNS *)norvasys_sizemalloc_exact(sizeof(OUTSRC_FCNS), nullptr, nullptr);
    memcpy(copy, &table, sizeof table);
    h->qelm_outsrcp = copy;
    qelm_free(&h);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(seen.calls, std::vector<std::string>{"slot 3"});
}

TEST_F(DummyHandle, Slot12AnswersWithoutANullCheckAndSlot19IsNamedInFull)
{
    h->qelm_outsrcp = &table;
    h->qelm_use_outsrc = 1;
    table.outsrc_fcns[OUTSRC_QELM_SET_PMT_TO_PMT_MODE] = hook(slot_pmt_mode_refuses);
    const struct {
        std::function<void()> body;
        std::string want;
    } rows[] = {
        {[&] { EXPECT_EQ(qelm_outsrc_set_pmt_to_pmt_mode(h, cmop(), 0), 0); }, ""},
        {[&] { qelm_outsrc_set_pmt_to_pmt_mode(h, cmop(), 1); },
         "QELM_SET_PMT_TO_PMT_MODE not allowed for this type of deal"},
        {[&] { qelm_outsrc_fcn(h, cmop(), OUTSRC_QELM_SCHEDULE_DEPENDENCY); },
         "OUTSRC function is null in qelm_schedule_dependency"},
        {[&] {
             table.outsrc_fcns[OUTSRC_QELM_SCHEDULE_DEPENDENCY] = hook(slot_free);
             EXPECT_EQ(qelm_outsrc_fcn(h, cmop(), OUTSRC_QELM_SCHEDULE_DEPENDENCY), hook(slot_free));
         },
         ""},
    };
    for (const auto &r : rows) {
        std::string got;
        CmoTrap trap(cmop());
        try {
            r.body();
            trap.end();
        } catch (const norva::CmoJump &) {
            trap.restore();
            got = errp()->cmoerr_msgbuf;
        }
        EXPECT_EQ(got, r.want);
    }
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"slot 12 0", "slot 12 1"}));
}

TEST_F(DummyHandle, OutsourcedOpenMakesTheDealRecordOfTheHostsHandle)
{
    table.outsrc_fcns[OUTSRC_QELM_DEAL] = hook(slot_open);
    table.outsrc_fcns[OUTSRC_QELM_FREE] = hook(slot_free_host_handle);
    misc->qelmmisc_outsrcp = &table;
    // Without NORVASTRUCTHOME the table is not used.
    unsetenv("NORVASTRUCTHOME");
    QELM *plain = qelm_deal(misc, "a b", qelm_dummy_dealname(), 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(seen.calls.empty());
    qelm_free(&plain);

    setenv("NORVASTRUCTHOME", "/nowhere", 1);
    QELM *q = qelm_deal(misc, "c d", "HOSTDEAL", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(seen.calls, std::vector<std::string>{"slot 0 c d HOSTDEAL 1 20200630"});
    const double nodes[] = {0.25, 0.5, 1, 2, 5, 7, 10, 30};
    ASSERT_EQ(q->qelm_yldcrv_n_nodes, 8);
    for (int i = 0; i < 8; i++) EXPECT_EQ(q->qelm_yldcrv_nodes[i], nodes[i]);
    EXPECT_EQ(q->qelm_cfassum.cfa_loss_servicer_advance_p_frac, 1.0);
    EXPECT_EQ(q->qelm_cfassum.cfa_loss_servicer_advance_i_frac, 1.0);
    EXPECT_EQ(q->qelm_do_optredeems[QELM_OPTRTYPE_OPTIONAL], 0);
    EXPECT_EQ(q->qelm_do_optredeems[QELM_OPTRTYPE_MANDATORY], 2);
    ASSERT_NE(q->qelm_cmop, nullptr);
    EXPECT_EQ(q->qelm_cmop->cmo_assoc_qelmp, q);
    EXPECT_EQ(q->qelm_cmop->cmo_pars_status.cmo_pars_reccap, 16384);
    // The release is the host's: slot 3 of the handle's table.
    q->qelm_outsrcp = &table;
    q->qelm_return_if_error = 1;
    qelm_free(&q);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(seen.calls.back(), "host slot 3");

    // A slot that fails, or makes no handle, fails the open.
    const struct {
        int rc;
        bool makes;
    } failing[] = {{0, false}, {3, false}};
    for (const auto &f : failing) {
        g_open_rc = f.rc;
        g_open_makes = f.makes;
        EXPECT_EQ(qelm_deal(misc, "c d", "HOSTDEAL", 1, 20200630, 0, 0, nullptr, nullptr), nullptr);
    }
    g_open_rc = 0;
    g_open_makes = true;
}

TEST_F(DummyHandle, CallStartHookOnTheBlockAndOnTheHandle)
{
    int user = 0;
    misc->qelmmisc_alteruse.altu_call_start_fcn = call_start;
    misc->qelmmisc_alteruse.altu_call_start_userp = &user;
    // The open: the block's path, four arguments, no handle yet.
    qelm_free(&h);
    seen.calls.clear();
    open();
    EXPECT_EQ(seen.calls, std::vector<std::string>{"hook 0"});
    EXPECT_EQ(seen.rec.qcs_miscp, misc);
    EXPECT_EQ(seen.rec.qcs_qelmp, nullptr);
    EXPECT_EQ(seen.rec.qcs_userp, &user);
    EXPECT_EQ(seen.hook_code, 0);
    EXPECT_EQ(seen.hook_miscp, misc);

    // The release: the deal's copy, at depth 0 inside the callback count.
    struct Row {
        const char *action;
        std::string error; // of the failed release; "" released
    };
    const Row rows[] = {{"raise", "the host stops this call"}, {"flag99", "flagged by the host"}, {"", ""}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.action);
        seen.calls.clear();
        seen.hook_action = r.action;
        QELM *before = h;
        qelm_free(&h);
        EXPECT_EQ(seen.calls, std::vector<std::string>{"hook 2"});
        EXPECT_EQ(seen.rec.qcs_miscp, nullptr);
        EXPECT_EQ(seen.rec.qcs_qelmp, before);
        EXPECT_EQ(seen.rec.qcs_userp, &user);
        EXPECT_EQ(seen.hook_qelmp, nullptr);
        EXPECT_EQ(seen.depth_in_callback, 0);
        EXPECT_EQ(seen.in_callback, 1);
        if (r.error.empty()) {
            EXPECT_EQ(h, nullptr);
        } else {
            ASSERT_EQ(h, before);
            EXPECT_EQ(errmsg(), r.error);
            EXPECT_EQ(errp()->cmoerr_in_callback, 0);
        }
    }
    // The release of the block: its own path, code 3.
    seen.calls.clear();
    void *block = misc;
    EXPECT_EQ(qelm_free_struct(nullptr, 0, &block), 0);
    misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
    EXPECT_EQ(seen.calls, std::vector<std::string>{"hook 3"});
}

} // namespace

namespace {

// The bond-value mode of a loaded deal (the thin fixture) calls the hook on
// the handle's path, with the deal's copy of the hook: the record names no
// options block, the hook runs at depth 0, and a host that stops the call
// there fails it with its message through the user error callback. The
// host's own block may be gone by then; it is never read.
TEST_F(DummyHandle, BondValueModeCallsTheHookOnTheHandlesPath)
{
    int user = 0;
    misc->qelmmisc_alteruse.altu_call_start_fcn = call_start;
    misc->qelmmisc_alteruse.altu_call_start_userp = &user;
    qelm_free(&h);
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";
    h = qelm_deal(misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc->qelmmisc_errmsg[0] ? misc->qelmmisc_errmsg[0] : "");
    h->qelm_return_if_error = 1;
    qelm_set_deal_errfcn(h, record_errfcn);

    const char *actions[] = {"", "raise"};
    for (const char *action : actions) {
        SCOPED_TRACE(action);
        seen.calls.clear();
        seen.errfcn_args = 0;
        seen.hook_action = action;
        qelm_use_bv_coll(h, 0);
        ASSERT_FALSE(seen.calls.empty());
        EXPECT_EQ(seen.calls[0], "hook 4");
        EXPECT_EQ(seen.rec.qcs_miscp, nullptr);
        EXPECT_EQ(seen.rec.qcs_qelmp, h);
        EXPECT_EQ(seen.rec.qcs_userp, &user);
        EXPECT_EQ(seen.hook_qelmp, nullptr);
        EXPECT_EQ(seen.depth_in_callback, 0);
        if (*action) {
            EXPECT_EQ(seen.errfcn_args, 3);
            // A run-time error of the loaded deal: its time and month follow.
            EXPECT_EQ(errmsg().rfind("the host stops this call, (at time ", 0), 0u) << errmsg();
        } else {
            EXPECT_EQ(seen.errfcn_args, 0);
            EXPECT_EQ(errmsg(), "<no error>");
        }
    }
    seen.hook_action = "";
}

} // namespace
