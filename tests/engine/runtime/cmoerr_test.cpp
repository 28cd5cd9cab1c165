// The deal engine's error path: the skip rule, the raised messages with
// their context, traps and their clean-up order, the host's message
// callback, the parse-error report and the error information.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/qelm_handle.h"
#include "engine/load/cmoload.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoerr_int.h"
#include "engine/runtime/cmorelease.h"
#include "engine/symbols/cmosymbl.h"
#include "tests/support/deal_trap.h"
#include "sys/commutil_mem.h"

namespace {

// The copy comes from the library's allocator under the deal's own cmo_sys, so a field of the deal
// can own it, which a string literal or a local array could not offer.
char *heap_text(CMO *cmop, const char *text) { return norvasys_cpymalloc(text, &cmop->cmo_sys, nullptr); }

// A deal made by the allocator, with a name and its error block's messages
// hidden unless a test shows them.
class DealError : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handler is a global of the process. Saving it here lets a test clear it without
        // changing the tests that run after it.
        saved_dead_ = gDeadErrdieFcn;
        cmop = cmo_allocate_cmop();
        ASSERT_NE(cmop, nullptr);
        cmop->cmo_dealname = heap_text(cmop, "DEAL1");
        errp()->cmoerr_hide_errmsgs = 1;
    }
    void TearDown() override
    {
        // Tests point the file name at local arrays or fixture members, and the parent at a local
        // object. Both are cleared first so that the release never meets memory it does not own or
        // that has already gone.
        cmop->cmo_pars_status.cmo_pars_fname = nullptr;
        cmop->cmo_parent_cmop = nullptr;
        cm_free_pi_cmop(nullptr, &cmop);
        gDeadErrdieFcn = saved_dead_;
    }
    CMOERR *errp() { return cmop->cmo_cmoerrp; }
    PARS_STATUS *ps() { return &cmop->cmo_pars_status; }

    // Raises under a trap; the jump code caught (0: the raise returned).
    int raise(int level, const char *m1, const char *m2 = "", const char *m3 = "",
              const char *const *choices = nullptr)
    {
        // The assignment to returned happens only when cm_errdie comes back. After a jump it still
        // holds its earlier value, so check the jump code first and read returned only when that
        // code is 0.
        return run_trapped(cmop, [&] { returned = cm_errdie(cmop, level, choices, m1, m2, m3); });
    }
    std::string msg() const { return cmop->cmo_cmoerrp->cmoerr_msgbuf; }

    // A record buffer of the reader (released by the reader's close).
    void set_record(const std::string &text, size_t cursor)
    {
        // The buffer is allocated at its full size once and reused while the reader is open. A
        // report that closes the reader leaves the pointer null, and the next call then allocates
        // afresh.
        if (!ps()->cmo_pars_recbuf)
            ps()->cmo_pars_recbuf = (char *)norvasys_sizemalloc_exact(CMO_MAX_RECLEN + 1, &cmop->cmo_sys, nullptr);
        snprintf(ps()->cmo_pars_recbuf, CMO_MAX_RECLEN + 1, "%s", text.c_str());
        // The cursor is an offset from 0, while the columns the engine reports count from 1:
        // cursor 4 is reported as column 5.
        ps()->cmo_pars_cursorp = ps()->cmo_pars_recbuf + cursor;
    }

    CMO *cmop = nullptr;
    // The start value is neither 0 (error dropped by the host) nor 1 (error skipped), so an
    // untouched field cannot pass for an answer.
    int returned = -7;

private:
    void (*saved_dead_)(const char *) = nullptr;
};

// ---- The skip rule ----

TEST_F(DealError, SkipRuleTable)
{
    char fname[] = "TEST1.CDU";
    char info_str[] = "INFO_ONLY_PORTFOLIO";
    char short_str[] = "INFO_ONLY";
    // One deal set-up and the outcome expected of it. The fields from paid_down to with_fname are
    // written into the deal, and level is handed to cm_errdie.
    struct Row {
        const char *what;
        int64_t paid_down;
        int mode;        // portfolio-string mode
        char *portstr;   // raw portfolio string
        int no_payrules;
        int no_skip;
        int state;
        bool with_fname;
        int level;
        int skipped;     // cm_errdie's answer, or -1 for a jump
    };
    // Neighbouring rows mostly differ in one condition. With the no-skip flag set, state 2 raises
    // when a file name is present and skips without one, while state 6 raises even with no name.
    // State 4 skips although a name is set.
    const Row rows[] = {
        {"paid-down date skips", 20200101, 0, nullptr, 0, 0, 2, true, 10, 1},
        {"paid-down date, fatal level raises", 20200101, 0, nullptr, 0, 0, 2, true, 0, -1},
        {"ordinary deal raises", 0, 0, nullptr, 0, 0, 2, true, 10, -1},
        {"informational by mode 1 skips", 0, 1, nullptr, 0, 0, 2, true, 10, 1},
        {"mode 2 is not informational", 0, 2, info_str, 0, 0, 2, true, 10, -1},
        {"no payment rules skips", 0, 0, nullptr, 1, 0, 2, true, 12, 1},
        {"raw INFO_ONLY string longer than 8 skips", 0, 0, info_str, 0, 0, 2, true, 10, 1},
        {"raw string of 9 characters counts", 0, 0, short_str, 0, 0, 2, true, 10, 1},
        {"no-skip flag, update file read", 0, 1, nullptr, 0, 1, 2, true, 10, -1},
        {"no-skip flag, deal being set up", 0, 1, nullptr, 0, 1, 4, true, 10, 1},
        {"no-skip flag, text from memory", 0, 1, nullptr, 0, 1, 5, true, 10, -1},
        {"no-skip flag, script", 0, 1, nullptr, 0, 1, 6, false, 10, -1},
        {"no-skip flag, no file name", 0, 1, nullptr, 0, 1, 2, false, 10, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Each field a row can vary is written again on each pass, so no row depends on what the
        // one before it left in the deal.
        cmop->cmo_to_qelm_deal_paid_down_date = r.paid_down;
        cmop->cmo_portstr_mode = (unsigned char)r.mode;
        cmop->cmo_portstr = r.portstr;
        cmop->cmo_no_payrules = (unsigned char)r.no_payrules;
        cmop->cmo_no_skipqa_info_only = (unsigned char)r.no_skip;
        ps()->cmo_pars_state = (unsigned char)r.state;
        ps()->cmo_pars_fname = r.with_fname ? fname : nullptr;
        // A known text is planted so that a skip which still wrote to the buffer would show up
        // below.
        strcpy(errp()->cmoerr_msgbuf, "before");
        const int code = raise(r.level, "checked");
        if (r.skipped >= 0) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(returned, r.skipped);
            EXPECT_EQ(msg(), "before"); // a skipped error leaves the buffer
        } else {
            // Only the fact of a jump is checked here. Which code it carries depends on the parse
            // state, and the message tests cover that.
            EXPECT_NE(code, 0);
        }
    }
    // The portfolio string points at arrays local to this test, so the deal must not keep it into
    // the release in TearDown.
    cmop->cmo_portstr = nullptr;
}

// ---- Messages ----

TEST_F(DealError, FileErrorContext)
{
    char fname[] = "TEST1.CDI";
    char empty[] = "";
    // The parse state decides the jump code: with CMO_PARS_CDI the raise gives the parse code,
    // while the run-time test below leaves the state alone and gets the run-time code.
    ps()->cmo_pars_state = CMO_PARS_CDI;

    ps()->cmo_pars_fname = fname;
    ps()->cmo_pars_lineno = 7;
    EXPECT_EQ(raise(0, "Bad keyword", "FOO", "BAR"), CMO_PARSE_LONGJMP);
    EXPECT_EQ(msg(), "Bad keyword FOO BAR, (at line 7 of file TEST1.CDI)");

    ps()->cmo_pars_lineno = 0;
    EXPECT_EQ(raise(0, "Bad keyword", "", "BAR"), CMO_PARSE_LONGJMP);
    EXPECT_EQ(msg(), "Bad keyword BAR, (during parsing of file TEST1.CDI)");

    // An empty file name counts as no name, and the context falls back to the name of the deal.
    ps()->cmo_pars_fname = empty;
    EXPECT_EQ(raise(0, "Bad keyword"), CMO_PARSE_LONGJMP);
    EXPECT_EQ(msg(), "Bad keyword, (during parsing deal DEAL1)");

    ps()->cmo_pars_fname = fname;
    ps()->cmo_pars_lineno = 7;
    // For a deal built from its name the context gives the deal, even though a file name and a
    // line number are both available.
    cmop->cmo_built_from_name = 1;
    EXPECT_EQ(raise(0, "Bad keyword"), CMO_PARSE_LONGJMP);
    EXPECT_EQ(msg(), "Bad keyword, (during parsing deal DEAL1)");
    // The error information names the file even though the report closed
    // the reader.
    ERRINFO *ip = cm_get_errinfo(cmop);
    // The message above named only the deal, yet the error information still carries the file and
    // line of the raise. The two are filled independently.
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->errinfo_class, 2);
    EXPECT_EQ(ip->errinfo_line, 7);
    EXPECT_EQ(std::string(ip->errinfo_errmsg), msg());
    ASSERT_NE(ip->errinfo_fname, nullptr);
    EXPECT_STREQ(ip->errinfo_fname, "TEST1.CDI");
}

TEST_F(DealError, RunTimeErrorContext)
{
    // The time alone adds nothing to the message. The suffix appears only once the month is
    // non-zero, as the next step shows.
    cmop->cmo_cur_time = 5;
    // Month 0: no time suffix; the second and third parts are not used.
    EXPECT_EQ(raise(0, "Bad rate", "ignored"), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "Bad rate");

    cmop->cmo_curmonth = 3;
    EXPECT_EQ(raise(0, "Bad rate"), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "Bad rate, (at time 5, month 3)");

    CMO parent{};
    // Having a parent is what adds the deal's name to the suffix. The parent is an empty local
    // object, so it has to be unhooked before the deal is released.
    cmop->cmo_parent_cmop = &parent;
    EXPECT_EQ(raise(0, "Bad rate"), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "Bad rate, (at time 5, month 3, deal DEAL1)");

    // A run-time error of a deal that names its file (state 4, loaded).
    char fname[] = "TEST1.CDI";
    cmop->cmo_parent_cmop = nullptr;
    cmop->cmo_curmonth = 0;
    // In the loaded state a file name and line change the text but not the kind of error: the jump
    // is still the run-time code, and the context goes on a line of its own.
    ps()->cmo_pars_state = CMO_PARS_LOADED;
    ps()->cmo_pars_fname = fname;
    ps()->cmo_pars_lineno = 12;
    EXPECT_EQ(raise(0, "Bad rate"), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "Bad rate\n  (Run-time parsing error at line #12 of TEST1.CDI)");
}

TEST_F(DealError, CurrencyReplacesDollar)
{
    // The sign is replaced by the currency code plus a blank. "$ too" therefore becomes "EUR  too"
    // with two blanks, one from the replacement and one from the message.
    snprintf(cmop->cmo_currency, sizeof cmop->cmo_currency, "EUR");
    raise(0, "Balance $ too low");
    EXPECT_EQ(msg(), "Balance EUR  too low");
    // This message keeps its "$" although the currency is still EUR: the sign belongs to the
    // quoted keyword, not to an amount.
    raise(0, "not a valid keyword: $X");
    EXPECT_EQ(msg(), "not a valid keyword: $X");
    snprintf(cmop->cmo_currency, sizeof cmop->cmo_currency, "USD");
    raise(0, "Balance $ too low");
    EXPECT_EQ(msg(), "Balance $ too low");
}

TEST_F(DealError, OverlongMessagesAreCut)
{
    // Each part fills a work buffer; the context must not run past the
    // 2,005-byte message buffer, and the terminator stays.
    const std::string big(3000, 'x');
    const std::string dollars(1500, '$');
    char fname[] = "TEST1.CDI";
    ps()->cmo_pars_state = CMO_PARS_CDI;
    ps()->cmo_pars_fname = fname;
    ps()->cmo_pars_lineno = 7;
    EXPECT_EQ(raise(0, big.c_str(), dollars.c_str(), big.c_str()), CMO_PARSE_LONGJMP);
    EXPECT_EQ(msg().size(), (size_t)CMOERR_MSGBUF_SIZE - 1);
    // The first part alone fills the 2,004 usable bytes, so neither the dollar signs nor the file
    // context leave a trace. The jump code is unaffected by the cut.
    EXPECT_EQ(msg(), std::string(CMOERR_MSGBUF_SIZE - 1, 'x'));
    // With the currency each "$" becomes four bytes: the work buffers cut
    // at 1,999 characters.
    snprintf(cmop->cmo_currency, sizeof cmop->cmo_currency, "EUR");
    // Unbounded, 1,500 signs would grow to 6,000 bytes in each of the first two parts, so this
    // exercises the bound on the replacement as well as the one on joining.
    EXPECT_EQ(raise(0, dollars.c_str(), dollars.c_str(), big.c_str()), CMO_PARSE_LONGJMP);
    EXPECT_EQ(msg().size(), (size_t)CMOERR_MSGBUF_SIZE - 1);
    EXPECT_EQ(msg().substr(0, 8), "EUR EUR ");
}

TEST_F(DealError, WrappersFormatAndQuietLevel)
{
    cmop->cmo_nschedules = 5;
    // One trap serves all the raises below. Catching a jump in the lambda does not remove it,
    // which is why the depth is still 1 before end() is called.
    CmoTrap trap(cmop);
    auto run = [&](auto fn) {
        try {
            fn();
        } catch (const norva::CmoJump &) {
        }
        return msg();
    };
    // Some numbers have a sentence of their own. 9601 and 9633 do, while 9634, one further on,
    // falls through to the general "Bad block#" text.
    EXPECT_EQ(run([&] { cm_block_errdieno(cmop, 9601); }), "Bad use of PRIOR keyword in a payment rule.");
    EXPECT_EQ(run([&] { cm_block_errdieno(cmop, 9633); }), "Bad use of DRF_SCHED keyword in a payment rule.");
    EXPECT_EQ(run([&] { cm_block_errdieno(cmop, 9634); }), "Bad block# 9634 ");
    // The deal has 5 schedules. Number 7 is beyond them and gets the explanation, while 3 is
    // within range and gets only the short sentence.
    EXPECT_EQ(run([&] { cm_sched_errdieno(cmop, 7); }),
              "Bad schedule # 7.  Exceeds number of schedules parsed from CDI (5).");
    EXPECT_EQ(run([&] { cm_sched_errdieno(cmop, 3); }), "Bad schedule # 3.");
    EXPECT_EQ(run([&] { cm_errdieno(cmop, "CMO_TRANCHENO_P: vtranches==NULL, trno not found", 4); }),
              "CMO_TRANCHENO_P: vtranches==NULL, trno not found (4)");
    EXPECT_EQ(run([&] { cm_deal_currency_errdie(cmop); }),
              "Deal DEAL1 referenced a currency without specifying a DEAL_CURRENCY");
    // A negative level makes the number wrappers quiet: the message stays
    // in the buffer, nothing is raised.
    errp()->cmoerr_errchk_level = -1;
    // With nothing raised, the caller gets a null pointer back and has to cope with it itself.
    EXPECT_EQ(cm_group_errdieno(cmop, 3), nullptr);
    EXPECT_EQ(msg(), "can't find GROUP# 3 ");
    EXPECT_EQ(errp()->cmoerr_trap_depth, 1);
    trap.end();
    EXPECT_EQ(errp()->cmoerr_trap_depth, 0);
}

// The wild parent-reference check runs only in closing-schedule case 4,
// when the top deal defines its variable, and at a checking level of at
// least SERIOUS; it then raises at level 1 with the deal and the place.
TEST_F(DealError, WildParentReferenceCheck)
{
    struct Row {
        const char *name;
        int closing_case;
        bool var;
        int level;
        bool raises;
    };
    const Row rows[] = {
        {"case 4, variable, level 1", 4, true, 1, true},
        {"case 4, variable, level 0", 4, true, 0, false},
        {"case 3, variable, level 1", 3, true, 1, false},
        {"case 4, no variable, level 1", 4, false, 1, false},
    };
    // The variable is defined once and then switched between live and undefined through its state,
    // so the rows share one entry. The index must not be negative, because it is used to look up
    // that entry.
    const int var = cm_addnew_symvar(cmop, "#_QA_WILD_CMO_PARENT_DEALREFP", 1.0);
    ASSERT_GE(var, 0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        cmop->cmo_closing_sched_case = (unsigned char)r.closing_case;
        errp()->cmoerr_errchk_level = r.level;
        cm_symvar_entry(cmop, var)->symvar_state = r.var ? SYMVAR_LIVE : SYMVAR_UNDEFINED;
        // The buffer is emptied so that a message from an earlier row cannot satisfy this one.
        errp()->cmoerr_msgbuf[0] = '\0';
        // It starts at -1 so that a 0 afterwards proves the check ran to its end and returned,
        // rather than never being reached.
        int answer = -1;
        const int jump = run_trapped(cmop, [&] { answer = cm_errdie_wild_cmo_parent_dealrefp(cmop, "cm_free"); });
        if (r.raises) {
            EXPECT_EQ(jump, CMO_RUNTIME_LONGJMP);
            EXPECT_EQ(msg(), "Deal DEAL1 had (before 3.4e_p1) wild cmo_parent_dealrefp at (cm_free)");
        } else {
            EXPECT_EQ(jump, 0) << msg();
            EXPECT_EQ(answer, 0);
        }
    }
    // The last row leaves the variable undefined, so it is made live again before the deal is torn
    // down.
    cm_symvar_entry(cmop, var)->symvar_state = SYMVAR_LIVE;
}

// ---- Traps ----

TEST_F(DealError, NestedTrapsPassEveryCodeOutward)
{
    // Several codes are sent through the same nesting to show that the traps hand on the number
    // they receive and do not turn it into one of their own.
    for (int code : {1, 2, 4, 6}) {
        SCOPED_TRACE(code);
        std::vector<std::string> order;
        int caught = 0, depth_in_outer = -1;
        CmoTrap outer(cmop);
        try {
            CmoTrap inner(cmop);
            try {
                EXPECT_EQ(errp()->cmoerr_trap_depth, 2);
                // The jump is thrown directly instead of through cm_errdie, because the test needs
                // to choose the code and wants no message or skip rule involved.
                NORVA_RAISE(norva::CmoJump, code);
            } catch (const norva::CmoJump &j) {
                // A handler works in three steps: restore the trap state, release what the frame
                // holds, then pass the jump on. Passing it on leaves the frame, so anything placed
                // after it would not run.
                inner.restore();
                order.push_back("inner released");
                inner.pass_on(j);
            }
        } catch (const norva::CmoJump &j) {
            outer.restore();
            depth_in_outer = errp()->cmoerr_trap_depth;
            order.push_back("outer released");
            caught = j.jmpcode;
        }
        EXPECT_EQ(caught, code);
        EXPECT_EQ(depth_in_outer, 0);
        EXPECT_EQ(order, (std::vector<std::string>{"inner released", "outer released"}));
        // With the outermost trap restored no jump target may remain, or a later error would try
        // to reach a frame that has ended.
        EXPECT_EQ(errp()->cmoerr_jmpbufp, nullptr);
    }
}

TEST_F(DealError, TrapLeftSetReportsMismatch)
{
    int caught = 0;
    CmoTrap outer(cmop);
    try {
        CmoTrap inner(cmop);
        int stray = 0;
        // end() expects to find its own trap installed. The foreign pointer makes it raise an
        // error itself, which the outer trap catches as a run-time jump.
        errp()->cmoerr_jmpbufp = &stray; // a trap set and never removed
        inner.end();
    } catch (const norva::CmoJump &j) {
        outer.restore();
        caught = j.jmpcode;
    }
    EXPECT_EQ(caught, CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "RIDEROZ_JMPBUFF: mismatch start/end");
    // Restoring the outer trap brings the depth back to 0 even though the inner one never ended
    // normally.
    EXPECT_EQ(errp()->cmoerr_trap_depth, 0);
}

TEST_F(DealError, RunTrappedReleasesThenPassesOn)
{
    std::vector<std::string> order;
    int caught = 0;
    CmoTrap outer(cmop);
    try {
        // The second function is the clean-up. It runs after the jump has left the body and before
        // the jump goes on to the outer trap, with the code unchanged.
        cm_run_trapped(
            cmop, [&] { cm_errdie(cmop, 0, nullptr, "inner failure", "", ""); }, [&] { order.push_back("cleanup"); });
    } catch (const norva::CmoJump &j) {
        outer.restore();
        caught = j.jmpcode;
        order.push_back("outer");
    }
    EXPECT_EQ(caught, CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(order, (std::vector<std::string>{"cleanup", "outer"}));
}

// ---- The host's message callback ----

struct CallbackSeen {
    int calls = 0, depth = -1, in_callback = -1, level = -99;
    std::string msg;
    CMO *cmop = nullptr;
    // This is the value given back to the engine: 0 asks it to drop the error, which it honours
    // only for a non-fatal one.
    int answer = 0;
};

int host_errmsg(void *userp, int level, const char *msg, QELM *qelmp)
{
    (void)qelmp;
    auto *seen = (CallbackSeen *)userp;
    ++seen->calls;
    seen->level = level;
    seen->msg = msg;
    seen->depth = seen->cmop->cmo_cmoerrp->cmoerr_trap_depth;
    seen->in_callback = seen->cmop->cmo_cmoerrp->cmoerr_in_callback;
    return seen->answer;
}

TEST_F(DealError, HostCallbackDropsOnlyNonFatalErrors)
{
    QELMMISC_ALTERUSE use{};
    CallbackSeen seen;
    seen.cmop = cmop;
    use.altu_errmsg_fcn = host_errmsg;
    use.altu_errmsg_userp = &seen;
    // The deal only borrows this local structure, so the pointer is taken out again at the end of
    // the test, before the structure goes out of scope.
    cmop->cmo_alterusep = &use;

    EXPECT_EQ(raise(CM_ERRLEVEL_LIGHT, "light"), 0);
    // An error dropped by the host answers 0, unlike one dropped by the skip rule, which answers
    // 1.
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(seen.level, 20);
    EXPECT_EQ(seen.msg, "light");
    EXPECT_EQ(seen.depth, 0);       // no jump may enter host code
    EXPECT_EQ(seen.in_callback, 1);
    EXPECT_EQ(errp()->cmoerr_trap_depth, 1 - 1); // the test's trap is gone again
    EXPECT_EQ(errp()->cmoerr_errflag, 0);

    // The callback is told of a fatal error too, and its 0 is ignored: the call count rises to 2
    // and the jump still happens.
    EXPECT_EQ(raise(CM_ERRLEVEL_FATAL, "fatal"), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.level, 0);
    // The flag has to be down again even though this raise left by a jump. Otherwise the engine
    // would look as if it were still inside host code.
    EXPECT_EQ(errp()->cmoerr_in_callback, 0);
    cmop->cmo_alterusep = nullptr;
}

struct AskOnce {
    CMO *cmop;
    int asks;
};

int host_asks_for_error(void *userp, int level, const char *msg, QELM *qelmp)
{
    (void)level;
    (void)msg;
    (void)qelmp;
    auto *ask = (AskOnce *)userp;
    // Raising the requested error calls the callback again. Answering 1 without a new request on
    // that second call stops the host from asking endlessly.
    if (ask->asks++ > 0) return 1;
    cm_set_error(ask->cmop, "raised by the host");
    // The message alone only fills the buffer. The flag is what tells the engine, once the
    // callback has returned, that the host wants an error raised.
    ask->cmop->cmo_cmoerrp->cmoerr_errflag = CMOERR_FLAG_USER_RAISED;
    return 0;
}

TEST_F(DealError, HostCallbackCanAskForAnError)
{
    // The host's request (error flag 99) is raised as a fatal error once
    // the frame is left, though the callback dropped the light error.
    QELMMISC_ALTERUSE use{};
    AskOnce ask{cmop, 0};
    use.altu_errmsg_fcn = host_asks_for_error;
    use.altu_errmsg_userp = &ask;
    cmop->cmo_alterusep = &use;
    EXPECT_EQ(raise(CM_ERRLEVEL_LIGHT, "light"), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(msg(), "raised by the host");
    // The first call is for the light error and the second for the error the host asked for.
    EXPECT_EQ(ask.asks, 2);
    cmop->cmo_alterusep = nullptr;
}

// ---- The dead path ----

TEST_F(DealError, NoTrapEndsOnTheDeadPath)
{
    // In this style the child process starts the test program afresh instead of continuing from a
    // plain fork, so it does not inherit threads in an unknown state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    gDeadErrdieFcn = nullptr;
    // A death test matches only standard error, while the message goes to standard output, hence
    // the dup2. The flush comes first so that text already buffered does not land in front of the
    // message and break the "^" anchor.
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(2, 1);
            cm_errdie(cmop, 0, nullptr, "no trap here", "", "");
        },
        ::testing::ExitedWithCode(1), "^\n\nQELM subroutines quitting due to: no trap here\n$");
}

// ---- The parse-error report ----

class ParseReport : public DealError {
protected:
    void SetUp() override
    {
        DealError::SetUp();
        errp()->cmoerr_hide_errmsgs = 0;
        ps()->cmo_pars_state = CMO_PARS_CDI;
        ps()->cmo_pars_fname = fname_;
        ps()->cmo_pars_lineno = 7;
        // With /dev/null as standard input the report finds no terminal, so the exact text
        // compared below does not depend on where the tests are run.
        stdin_ = freopen("/dev/null", "r", stdin);
    }
    // The report as printed.
    std::string report(const char *const *choices, const char *m1, const char *m2, const char *m3)
    {
        ::testing::internal::CaptureStdout();
        // This is called without a trap: the function prints and returns, and raising the error is
        // left to cm_errdie.
        pars_errdie_msg(cmop, choices, m1, m2, m3);
        return ::testing::internal::GetCapturedStdout();
    }
    static std::string record_text()
    {
        std::string r;
        // The alphabet repeats every 26 letters and the view moves by 30, so each shift starts on
        // another letter and a wrong window cannot look right.
        for (int i = 0; i < 130; ++i) r += (char)('A' + i % 26);
        return r;
    }
    char fname_[16] = "TEST1.CDI";
    FILE *stdin_ = nullptr;
};

TEST_F(ParseReport, CaretMovesInStepsOfThirty)
{
    const std::string rec = record_text();
    struct Row {
        size_t cursor, shown_from, caret;
    };
    // The report shows 75 characters. Cursor 70 moves the start to 30 and puts the caret at 70 -
    // 30 = 40; cursor 110 moves it to 60 and gives 50. Cursor 50 needs no move.
    for (const Row &r : {Row{50, 0, 50}, Row{70, 30, 40}, Row{110, 60, 50}}) {
        SCOPED_TRACE(r.cursor);
        ps()->cmo_pars_fname = fname_;
        set_record(rec, r.cursor);
        const std::string caret = std::string(r.caret, ' ') + "^";
        std::string shown = rec.substr(r.shown_from, 75);
        // From position 60 only 70 of the 130 characters are left, so the last row also checks the
        // padding with blanks.
        shown.resize(75, ' '); // "%-75.75s"
        const std::string expected = "\n\n***\n*** CMO DESCRIPTION ERROR:   (record #7 in TEST1.CDI )\n"
                                     "\n\n" + shown + "\n" + caret + "\n" + caret + "\n" + caret + "\n" +
                                     "\nBad keyword\nFOO\n\n"; // standard input is no terminal: no wait
        EXPECT_EQ(report(nullptr, "Bad keyword", "FOO", ""), expected);
        // The report closed the reader.
        EXPECT_EQ(ps()->cmo_pars_fname, nullptr);
        EXPECT_EQ(ps()->cmo_pars_recbuf, nullptr);
        EXPECT_EQ(cmop->cmo_pars_errcol, (int)r.cursor + 1);
        // The saved record is the whole text, not the 75 characters that were printed.
        EXPECT_STREQ(cmop->cmo_pars_errrec, rec.c_str());
        // Closing the reader also resets the parse state, so it is set again for the next row, as
        // the file name is at the top of the loop.
        ps()->cmo_pars_state = CMO_PARS_CDI;
    }
}

TEST_F(ParseReport, LineZeroAndNoFileName)
{
    ps()->cmo_pars_lineno = 0;
    EXPECT_EQ(report(nullptr, "a", "b", "c"),
              "\n\n***\n*** CMO DESCRIPTION ERROR:   (  in TEST1.CDI )\n\na\nb\nc\n");
    ps()->cmo_pars_fname = nullptr;
    // Without a file name the layout changes: a short header, a single caret line, and the parts
    // on one line with two blanks between them. The 12 characters of the record are padded with 63
    // blanks to 75.
    set_record("SHORT RECORD", 3);
    EXPECT_EQ(report(nullptr, "a", "b", "c"),
              "\n\n***PARSING ERROR:\n" + std::string("SHORT RECORD") + std::string(63, ' ') + "\n   ^" +
                  "\na  b  c\n");
}

TEST_F(ParseReport, ChoicesWrapAndOverflow)
{
    ps()->cmo_pars_fname = nullptr;
    // Eight names of 20 characters: each counts 22, so three fit on a line
    // (66) and a fourth would make 88.
    std::vector<std::string> names;
    for (char c = 'A'; c < 'I'; ++c) names.push_back(std::string(20, c));
    std::vector<const char *> list;
    for (const auto &n : names) list.push_back(n.c_str());
    list.push_back(nullptr);
    // The four blanks after "m" are the separators of the two empty parts, which this layout does
    // not leave out.
    std::string expected = "\n\n***PARSING ERROR:\nm    \n\nCorrect choices would be:\n";
    for (int i = 0; i < 8; ++i) {
        if (i == 3 || i == 6) expected += "\n";
        expected += names[i] + (i < 7 ? ", " : "\n");
    }
    EXPECT_EQ(report(list.data(), "m", "", ""), expected);

    // 500 names of 30 characters do not fit in 8,000 bytes.
    std::vector<std::string> many(500, std::string(30, 'Z'));
    // At 32 bytes for each name with its separator, the list would need about 16,000 bytes. The
    // report stops early and marks the cut with "...".
    std::vector<const char *> mlist;
    for (const auto &n : many) mlist.push_back(n.c_str());
    mlist.push_back(nullptr);
    const std::string out = report(mlist.data(), "m", "", "");
    EXPECT_LT(out.size(), (size_t)CM_REPORT_SIZE);
    EXPECT_EQ(out.substr(out.size() - 4), "...\n");
}

TEST_F(ParseReport, OverlongPartsStayWithinTheReport)
{
    // The file name, the parts and the record go into the same 8,000-byte
    // report as the choices: every write is bounded.
    const std::string part(3000, 'p');
    const std::string longname(5000, 'F');
    std::vector<char> fname(longname.begin(), longname.end());
    fname.push_back('\0');
    ps()->cmo_pars_fname = fname.data();
    const char *const choices[] = {"ONE", "TWO", nullptr};
    const std::string out = report(choices, part.c_str(), part.c_str(), part.c_str());
    // The 5,000-byte name and the first 3,000-byte part are already more than the report holds, so
    // it ends exactly full, with one byte kept for the terminator.
    EXPECT_EQ(out.size(), (size_t)CM_REPORT_SIZE - 1);
}

TEST_F(ParseReport, HiddenMessagesPrintNothingButKeepTheParts)
{
    errp()->cmoerr_hide_errmsgs = 1;
    // The buffer holds two lines, but the saved record stops at the line break.
    set_record("REC ONE\nSECOND LINE", 4);
    EXPECT_EQ(report(nullptr, "m1", "m2", "m3"), "");
    EXPECT_STREQ(cmop->cmo_pars_errmsg1, "m1");
    EXPECT_STREQ(cmop->cmo_pars_errmsg3, "m3");
    EXPECT_STREQ(cmop->cmo_pars_errrec, "REC ONE");
    EXPECT_EQ(cmop->cmo_pars_errcol, 5);
    EXPECT_EQ(cmop->cmo_pars_err_class, 2);
    EXPECT_NE(ps()->cmo_pars_fname, nullptr); // nothing closed
}

// Even with a terminal on standard input the report of a file error
// never waits: it prints the report and returns, so that the raise after
// it reaches the host, and asks for no Return. No line is ever written to
// the terminal here.
TEST_F(ParseReport, AtATerminalTheReportDoesNotWait)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
    const char *slave_name = ptsname(master);
    ASSERT_NE(slave_name, nullptr);
    const int slave = open(slave_name, O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Output still buffered here would be copied into the child by fork and written a second time,
    // into the pipe.
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, 0);
        dup2(out[1], 1);
        pars_errdie_msg(cmop, nullptr, "Bad keyword", "FOO", "");
        fflush(stdout);
        // _exit leaves at once, so the child does not run the test program's own exit work or go
        // on to further tests.
        _exit(0);
    }
    // The parent must drop its write end, or the read loop below would never see the end of the
    // pipe.
    close(out[1]);
    close(slave);
    int st = 0;
    bool ended = false;
    // The child is polled every 10 ms for up to 20 seconds, so a report that did wait for a key
    // fails the test instead of hanging it.
    for (int waited = 0; waited <= 20000 && !ended; waited += 10) {
        ended = waitpid(pid, &st, WNOHANG) == pid;
        if (!ended) usleep(10000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(ended && WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the report waited on the terminal";
    std::string got;
    char buf[4096];
    ssize_t k;
    while ((k = read(out[0], buf, sizeof buf)) > 0) got.append(buf, (size_t)k);
    close(out[0]);
    close(master);
    EXPECT_NE(got.find("Bad keyword"), std::string::npos) << got;
    EXPECT_EQ(got.find("Push <Return>"), std::string::npos) << got;
}

TEST_F(ParseReport, FileErrorRaisesTheReport)
{
    set_record("PAY_RULE FOO", 9);
    ps()->cmo_pars_state = CMO_PARS_CDU;
    ::testing::internal::CaptureStdout();
    const int code = raise(0, "Bad keyword");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, CMO_PARSE_LONGJMP);
    // What was printed is the report the message buffer holds.
    EXPECT_EQ(out.substr(0, msg().size()), msg());
    EXPECT_NE(msg().find("Bad keyword, (at line 7 of file TEST1.CDI)"), std::string::npos);
    // The raise kept its own copy of the name: the reader's buffer may go.
    memset(fname_, 'X', sizeof fname_ - 1);
    ERRINFO *ip = cm_get_errinfo(cmop);
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->errinfo_class, 2); // the reader is closed: state 0
    ASSERT_NE(ip->errinfo_fname, nullptr);
    EXPECT_STREQ(ip->errinfo_fname, "TEST1.CDI");
    EXPECT_EQ(cmop->cmo_pars_err_class, 2);
}

TEST_F(ParseReport, ClassFollowsTheParseState)
{
    errp()->cmoerr_hide_errmsgs = 1;
    // The class is one more than the state for 1, 2, 3 and 6, but state 0 gives 2 as well.
    // Messages are hidden here, so the reader is not closed and the state set for each pair
    // stands.
    for (auto [state, cls] : {std::pair{3, 4}, std::pair{2, 3}, std::pair{6, 7}, std::pair{1, 2}, std::pair{0, 2}}) {
        ps()->cmo_pars_state = (unsigned char)state;
        pars_errdie_msg(cmop, nullptr, "m", "", "");
        EXPECT_EQ(cmop->cmo_pars_err_class, cls) << state;
    }
}

TEST_F(DealError, ErrorInformationOnlyAfterARaise)
{
    // Before the first raise there is no error information at all, so callers must be ready for a
    // null pointer.
    EXPECT_EQ(cm_get_errinfo(cmop), nullptr);
    set_record("ABC", 2);
    raise(0, "x");
    ERRINFO *ip = cm_get_errinfo(cmop);
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->errinfo_column, 3);
    EXPECT_EQ(ip->errinfo_fname, nullptr);
    // With messages hidden the raise leaves the reader open, so the record buffer from set_record
    // is released here.
    cm_deal_close(cmop);
}

TEST_F(DealError, ReaderColumnBounds)
{
    set_record("ABC", 0);
    EXPECT_EQ(cm_get_pars_reccol(cmop), 1);
    // Offset 16383 gives column 16384, the last one reported. One step further, or a null cursor,
    // gives 0, which means no column because valid ones start at 1.
    ps()->cmo_pars_cursorp = ps()->cmo_pars_recbuf + 16383;
    EXPECT_EQ(cm_get_pars_reccol(cmop), 16384);
    ps()->cmo_pars_cursorp = ps()->cmo_pars_recbuf + 16384;
    EXPECT_EQ(cm_get_pars_reccol(cmop), 0);
    ps()->cmo_pars_cursorp = nullptr;
    EXPECT_EQ(cm_get_pars_reccol(cmop), 0);
    cm_deal_close(cmop);
}

} // namespace
