// The payment-rule debugger driven by a scripted host I/O function: the
// trace gate, the commands at the pause point, watches, and the limits of
// the display-name area.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "support/deal_record.h"
#include "tests/support/dbg_channel.h"
#include "tests/support/payrule_deal.h"

namespace {

// What the host saw written, and the lines it types.
using Script = testsupport::DbgChannel;

struct DbgDeal {
    DbgDeal() : deal("", 0)
    {
        CMO *c = deal.cmop;
        payruletest::setup_rules_env(c);
        testsupport::current_dbg_channel() = &script;
        c->cmo_dbg_io_fcnp = testsupport::dbg_channel_io;
        c->cmo_dbg_host_enabled = 1;
        c->cmo_dbg_on = 1;
        c->cmo_dbg_first_per = 0;
        c->cmo_dbg_last_per = 999;
        c->cmo_dbg_first_date = 0;
        c->cmo_dbg_last_date = 99999999;
        c->cmo_curdate = 20200725;
    }
    ~DbgDeal() { testsupport::current_dbg_channel() = nullptr; }
    void var(int n, double v) { cm_symvar_entry(deal.cmop, n)->symvar_value = v; }
    double var(int n) { return cm_symvar_entry(deal.cmop, n)->symvar_value; }
    // One trace line and its pause point, with the lines typed there.
    std::string trace(std::vector<std::string> typed)
    {
        script.out.clear();
        for (auto &l : typed) script.lines.push_back(l);
        EXPECT_EQ(deal.trapped([&] { cm_dbg_printf(deal.cmop, "trace %d\n", 1); }), 0) << deal.msg();
        return script.out;
    }
    testsupport::OneRecordDeal deal;
    Script script;
};

TEST(PayruleDebugger, ExpressionsAndSet)
{
    DbgDeal d;
    // Thousands separators go; the value is shown with six decimals.
    EXPECT_EQ(d.trace({"1,000,000 * 2", "set v3 = 5", ""}), "trace 1\n  2000000.000000\n  5.000000\n");
    EXPECT_DOUBLE_EQ(d.var(3), 5.0);
    EXPECT_EQ(d.script.reads, 3);
}

// A typed text is shown as the text it stands for, not as the tiny number
// that carries it.
TEST(PayruleDebugger, TypedTextShowsAsText)
{
    DbgDeal d;
    EXPECT_EQ(d.trace({"\"ABC\"", ""}), "trace 1\n  ABC\n");
}

// Watches on the run's symbols (deal #vars in formulas are evaluated by a
// later subsystem): COLLECTION is the collection account, CURDATE the
// current date.
TEST(PayruleDebugger, WatchesById)
{
    DbgDeal d;
    d.deal.cmop->cmo_collection_acct = 5.0;
    const std::string out = d.trace({"W COLLECTION", "WB 2 CURDATE", "WB 2 COLLECTION", "WE 2", "WE 9", ""});
    EXPECT_EQ(out, "trace 1\n"
                   "\nWatching COLLECTION,\n      Current watch value = 5.0000\n"
                   "\nWatching(ID=2) CURDATE,\n      Current watch value = 20200725.0000\n"
                   "\nWatching(ID=2) COLLECTION,\n      Current watch value = 5.0000\n"
                   "\nRemove Watching(ID=2) COLLECTION\n");
    // One watch left: the anonymous one.
    ASSERT_NE(d.deal.cmop->cmo_dbg_watches, nullptr);
}

// "!" runs on without stopping until a watch fires; then the pause point
// stops again.
TEST(PayruleDebugger, ChangingWatchStopsAgain)
{
    DbgDeal d;
    CMO *c = d.deal.cmop;
    c->cmo_collection_acct = 5.0;
    EXPECT_EQ(d.trace({"W COLLECTION", "!"}), "trace 1\n\nWatching COLLECTION,\n      Current watch value = 5.0000\n");
    EXPECT_EQ(c->cmo_dbg_nostop, 1);
    // Unchanged: no stop, nothing read.
    const int reads = d.script.reads;
    EXPECT_EQ(d.trace({}), "trace 1\n");
    EXPECT_EQ(d.script.reads, reads);
    c->cmo_collection_acct = 6.0;
    EXPECT_EQ(d.trace({""}), "trace 1\n\nWATCH!  COLLECTION has changed,\n      New value = 6.0000\n");
    EXPECT_EQ(c->cmo_dbg_nostop, 0);
    EXPECT_EQ(d.script.reads, reads + 1);
}

// "!!W" holds output back until a watch fires.
TEST(PayruleDebugger, QuietUntilAWatchFires)
{
    DbgDeal d;
    CMO *c = d.deal.cmop;
    c->cmo_collection_acct = 5.0;
    d.trace({"W COLLECTION", "!!W"});
    EXPECT_EQ(c->cmo_dbg_quiet, 1);
    EXPECT_EQ(d.trace({}), "");
    c->cmo_collection_acct = 8.0;
    EXPECT_EQ(d.trace({""}), "\nWATCH!  COLLECTION has changed,\n      New value = 8.0000\n");
    EXPECT_EQ(c->cmo_dbg_quiet, 0);
}

TEST(PayruleDebugger, StopCommands)
{
    struct Row {
        const char *line;
        int on, nostop, pause;
    } rows[] = {
        {"!", 1, 1, 0}, {"!P", 1, 1, 1}, {"!!", 0, 1, 0}, {"!!W", 0, 1, 0} /* no watches */, {"!!!", 0, 1, 0},
        {"!!X", 0, 1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        DbgDeal d;
        CMO *c = d.deal.cmop;
        d.trace({r.line});
        EXPECT_EQ(c->cmo_dbg_on, r.on);
        EXPECT_EQ(c->cmo_dbg_nostop, r.nostop);
        EXPECT_EQ(c->cmo_dbg_pause_period, r.pause);
    }
}

// A typed line does not keep the reader's record buffer and cursor.
TEST(PayruleDebugger, ReaderBufferRestored)
{
    DbgDeal d;
    CMO *c = d.deal.cmop;
    char own[] = "KEEP THIS";
    char *deal_buf = cmopars_ps(c)->cmo_pars_recbuf, *deal_cursor = cmopars_ps(c)->cmo_pars_cursorp;
    cmopars_ps(c)->cmo_pars_recbuf = own;
    cmopars_ps(c)->cmo_pars_cursorp = own + 5;
    d.trace({"1 + 1", "W CURDATE", ""});
    EXPECT_EQ(cmopars_ps(c)->cmo_pars_recbuf, own);
    EXPECT_EQ(cmopars_ps(c)->cmo_pars_cursorp, own + 5);
    cmopars_ps(c)->cmo_pars_recbuf = deal_buf;
    cmopars_ps(c)->cmo_pars_cursorp = deal_cursor;
}

// A bad typed line reports and prompts again.
TEST(PayruleDebugger, BadLinePromptsAgain)
{
    DbgDeal d;
    d.trace({"W", "WB", "1 +", "2 + 2", ""});
    EXPECT_NE(d.script.out.find("  4.000000\n"), std::string::npos) << d.script.out;
    EXPECT_EQ(d.script.reads, 5);
}

// The gate: outside the windows, suspended, or not enabled by the host,
// nothing is written and nothing is read.
TEST(PayruleDebugger, TraceGate)
{
    struct Row {
        const char *what;
        int first_per, last_per;
        long first_date, last_date;
        int suspended, enabled, expect;
    } rows[] = {
        {"open", 0, 999, 0, 99999999, 0, 1, 1},
        {"after the period window", -10, -5, 0, 99999999, 0, 1, 0},
        {"before the date window", 0, 999, 20200726, 99999999, 0, 1, 0},
        {"after the date window", 0, 999, 0, 20200724, 0, 1, 0},
        {"suspended", 0, 999, 0, 99999999, 1, 1, 0},
        {"deal text only", 0, 999, 0, 99999999, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        DbgDeal d;
        CMO *c = d.deal.cmop;
        c->cmo_dbg_first_per = r.first_per;
        c->cmo_dbg_last_per = r.last_per;
        c->cmo_dbg_first_date = r.first_date;
        c->cmo_dbg_last_date = r.last_date;
        c->cmo_dbg_suspended = (unsigned char)r.suspended;
        c->cmo_dbg_host_enabled = (unsigned char)r.enabled;
        EXPECT_EQ(cm_payrule_tracing(c), r.expect);
    }
}

// The display-name area holds 64 characters and its terminator.
TEST(PayruleDebugger, DisplayNameIsBounded)
{
    DbgDeal d;
    const char *s = dbgname_from_exprval(d.deal.cmop, nullptr, nullptr, 1e300);
    EXPECT_EQ(strlen(s), 64u);
    EXPECT_EQ(std::string(s, 6), "100000");
}

// The class display: the class, its subclasses and blocks, then each
// subclass the same way; nothing while quiet.
TEST(PayruleDebugger, ClassTree)
{
    DbgDeal d;
    CMO *c = d.deal.cmop;
    BLOCK b;
    memset(&b, 0, sizeof b);
    b.pb_blockno = 7;
    CLASS k[3];
    memset(k, 0, sizeof k);
    CLASS *subs[2] = {&k[1], &k[2]};
    BLOCK *blks[1] = {&b};
    snprintf(k[0].class_name, sizeof k[0].class_name, "R");
    snprintf(k[1].class_name, sizeof k[1].class_name, "S1");
    snprintf(k[2].class_name, sizeof k[2].class_name, "S2");
    k[0].class_writedown_type = WDT_SUBORD;
    k[0].class_n_subclasses = 2;
    k[0].class_vsubp = subs;
    k[0].class_nblocks = 1;
    k[0].class_vblkp = blks;
    k[1].class_writedown_type = WDT_PRORATA;
    k[1].class_nblocks = 1;
    k[1].class_vblkp = blks;
    k[2].class_writedown_type = WDT_RULES;
    d.script.out.clear();
    ASSERT_EQ(d.deal.trapped([&] { cm_show_class_tree(c, &k[0]); }), 0) << d.deal.msg();
    EXPECT_EQ(d.script.out, "\n\n\nCLASS R writedown: SUBORD  \nCLASS R depends on subclasses:   S1  S2"
                            "\nCLASS R depends on blocks:   \"Block 7\""
                            "\n\n\nCLASS S1 writedown: PRORATA  \nCLASS S1 depends on blocks:   \"Block 7\""
                            "\n\n\nCLASS S2 writedown: RULES  \nCLASS S2 depends on blocks: ");
    d.script.out.clear();
    c->cmo_dbg_quiet = 1;
    ASSERT_EQ(d.deal.trapped([&] { cm_show_class_tree(c, &k[0]); }), 0) << d.deal.msg();
    EXPECT_EQ(d.script.out, "");
}

// The prepayment speed shown in traces: the pool's single speed, or the
// entry of its speed vector for the collateral period (shifted, the last
// entry past the end, entry 1 before the start).
TEST(PayruleDebugger, CurrentPrepaymentSpeed)
{
    DbgDeal d;
    CMO *c = d.deal.cmop;
    auto mb = std::make_unique<MB>();
    MB *saved = c->cmo_pool_mbp;
    c->cmo_pool_mbp = mb.get();
    mb->mb_speed = 6.0;
    c->cmo_collatper = 2;
    EXPECT_DOUBLE_EQ(dbg_cur_preprate(c), 6.0);
    double speeds[5] = {0, 10, 20, 30, 40}; // entries 1..4
    mb->mb_vspeeds = speeds;
    mb->mb_n_speeds = 4;
    struct Row {
        int shift, per;
        double expect;
    } rows[] = {{0, 2, 20}, {1, 2, 30}, {0, 9, 40}, {2, 3, 40}, {-3, 1, 10}};
    for (const Row &r : rows) {
        mb->mb_vect_shift = (int16_t)r.shift;
        c->cmo_collatper = r.per;
        EXPECT_DOUBLE_EQ(dbg_cur_preprate(c), r.expect) << r.shift << " " << r.per;
    }
    mb->mb_vspeeds = nullptr;
    c->cmo_pool_mbp = saved;
}

} // namespace
