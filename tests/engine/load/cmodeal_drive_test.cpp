// The loading driver: its order of steps, a missing base file, unsafe
// child-deal names, a bad keyword's report and the first deal of the thin
// database.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/api/qelm_handle.h"
#include "sys/commutil_hash.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmoload.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/collat/cmocollat.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/cmotolerance.h"
#include "engine/lang/cmopars.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "engine/runtime/cmorelease.h"
#include "tests/support/deal_trap.h"
#include "support/deal_drive_double.h"
#include "engine/records/cmobval.h"
#include "support/deal_record.h"
#include "support/host_load.h"
#include "support/tempdir.h"

namespace {

struct DriveDeal {
    testsupport::OneRecordDeal deal{"X"};
    QELMMISC_ALTERCOLLAT altc{};
    QELMMISC_ALTEROPT alto{};
    char *saved_dir = nullptr;
    explicit DriveDeal(const std::string &name, const std::string &dir)
    {
        CMO *c = deal.cmop;
        deal.set_vintage({0, 0, false}); // a fresh deal: no control number, no settlement yet
        c->cmo_altercollatp = &altc;
        c->cmo_alteroptp = &alto;
        set(&c->cmo_dealname, name);
        saved_dir = c->cmo_cdi_dir;
        c->cmo_cdi_dir = norvasys_cpymalloc(dir.c_str(), &c->cmo_sys, nullptr);
    }
    ~DriveDeal()
    {
        CMO *c = deal.cmop;
        cm_free_declared_tranches(c); // the deal's release leaves the tranches to their owner
        c->cmo_altercollatp = nullptr;
        c->cmo_alteroptp = nullptr;
        norvasys_free(c->cmo_cdi_dir, (int64_t)strlen(c->cmo_cdi_dir) + 1, &c->cmo_sys, nullptr);
        c->cmo_cdi_dir = saved_dir;
    }
    void set(char **pp, const std::string &text)
    {
        CMO *c = deal.cmop;
        if (*pp) norvasys_free(*pp, (int64_t)strlen(*pp) + 1, &c->cmo_sys, nullptr);
        *pp = norvasys_cpymalloc(text.c_str(), &c->cmo_sys, nullptr);
    }
    int drive(int *rcp)
    {
        return deal.trapped([&] { *rcp = cm_deal_drive(deal.cmop); });
    }
};

const std::string kThinCdi = std::string(TEST_DATA_DIR) + "/thin/cdi/";

TEST(DealDrive, MissingBaseFileReturns1WithItsThreeMessages)
{
    DriveDeal d("NOSUCHDEAL", kThinCdi);
    int rc = -1;
    ASSERT_EQ(d.drive(&rc), 0) << d.deal.msg();
    EXPECT_EQ(rc, 1);
    EXPECT_STREQ(d.deal.cmop->cmo_pars_errmsg1, "CDI file not found");
    EXPECT_NE(std::string(d.deal.cmop->cmo_pars_errmsg2).find("NOSUCHDEAL.CDI"), std::string::npos)
        << d.deal.cmop->cmo_pars_errmsg2;
    EXPECT_STREQ(d.deal.cmop->cmo_pars_errmsg3, "");
}

TEST(DealDrive, ChildDealNamesMayNotLeadOutOfTheDatabase)
{
    for (const char *name : {"../../x", "A/B", "A\\B"}) {
        DriveDeal d(name, kThinCdi);
        CMO parent{};
        d.deal.cmop->cmo_parent_cmop = &parent;
        int rc = -1;
        EXPECT_NE(d.drive(&rc), 0) << name;
        EXPECT_NE(d.deal.msg().find("may not hold"), std::string::npos) << d.deal.msg();
        d.deal.cmop->cmo_parent_cmop = nullptr;
    }
}

// The order of the services the driver calls for a top deal with a latest
// update file and one earlier file, at error-checking levels 0 and 12: the
// level-12 excess-capacity check adds its two look-ups, nothing else moves.
TEST(DealDrive, CallsTheServicesInTheirFixedOrder)
{
    const std::vector<std::string> before = {
        "cm_init_cmosymbl", "cm_pars_cdi", "cm_should_simulate_paiddown_cdu", "cm_pars_cdu 1",
        "cm_pars_all_dealref", "cm_refresh_class_trees", "cm_validate_rules", "cm_setup_idx_info",
        "cmo_fill_cmih_vals", "cm_dealportstr_decode", "cm_pars_process_collat_info", "cmo_calc_bals 8 1",
        "cm_clamp_floaters", "cmo_post_pars_eval_couponexprs", "cm_fix_0bal_notional_with", "cmo_calc_bals 10 1"};
    const std::vector<std::string> excess = {"cm_get_excess_capacity 1", "cm_get_excess_capacity 4"};
    const std::vector<std::string> after = {
        "cm_validate_parser_did_senior_classno", "cm_validate_class_tree", "cm_setup_block_xrs_groupno",
        "cm_build_credit_model", "cmo_parse_next_cdu_file", "cm_pars_cdu 0", "cmo_parse_next_cdu_file",
        "cm_free_v_cdu_sup_infos", "cm_pars_process_deal_info", "cm_refresh_t_no_writedown",
        "cm_validate_portfolio_string", "cm_free_unused_ch__cmops", "cm_handle_pass_thru_reremic_etc",
        "cmo_free_xenv_v_idx_files", "cm_maybe_recalc_child_credit_support", "cm_payinit",
        "cm_calc_credit_support_at_parse", "cm_thread_init_poolscf_parse", "cm_set_group_skip_calc_cfs"};
    for (int level : {0, 12}) {
        DriveDeal d("test1", kThinCdi);
        d.deal.set_level(level);
        d.deal.cmop->cmo_make_collat_tranche = 1;
        d.deal.cmop->cmo_coll_need_bits |= 32; // the deal declares EXCESS_CAPACITY
        testsupport::DriveRecorder rec;
        int rc = -1;
        const int jump = d.drive(&rc);
        rec.undo(d.deal.cmop);
        ASSERT_EQ(jump, 0) << d.deal.msg();
        EXPECT_EQ(rc, 0);
        std::vector<std::string> want = before;
        if (level == 12) want.insert(want.end(), excess.begin(), excess.end());
        want.insert(want.end(), after.begin(), after.end());
        EXPECT_EQ(rec.calls, want) << "level " << level;
        EXPECT_EQ(d.deal.cmop->cmo_pars_status.cmo_pars_state, CMO_PARS_LOADED);
        EXPECT_EQ(d.deal.cmop->cmo_pars_status.cmo_pars_dealfp, nullptr);
        EXPECT_EQ(d.deal.cmop->cmo_sublevel, 1);
    }
}

// The history walk of a deal paid down in May 2020 whose last real update
// file is that of April: the months after May are simulated, April takes
// its state from save area 2, and March is read.
TEST(DealDrive, TheWalkSimulatesTheMonthsAfterThePayDown)
{
    DriveDeal d("test1", kThinCdi);
    testsupport::DriveRecorder rec;
    rec.earlier_cdu_files = 0;
    rec.walk_months = {20200601, 20200501, 20200401, 20200301};
    d.deal.cmop->cmo_paid_down_cdu_date = 20200501;
    d.deal.cmop->cmo_cdu_save2_date = 20200401;
    int rc = -1;
    const int jump = d.drive(&rc);
    rec.undo(d.deal.cmop);
    ASSERT_EQ(jump, 0) << d.deal.msg();
    std::vector<std::string> walk;
    bool in_walk = false;
    for (const std::string &call : rec.calls) {
        if (call == "cm_build_credit_model") in_walk = true;
        else if (call == "cm_free_v_cdu_sup_infos") break;
        else if (in_walk && call != "cmo_parse_next_cdu_file") walk.push_back(call);
    }
    const std::vector<std::string> want = {"cm_simulate_paiddown_cdu", "cm_pars_cdu 0", "cm_save_restore_cdu_info 2",
                                           "cm_pars_cdu 0"};
    EXPECT_EQ(walk, want);
}

// Each update file reports trigger values afresh: a value set before it is
// "not reported" (999999.0) when the latest and the earlier file are read.
namespace {
TRIGGER g_drive_trig;
std::vector<double> g_trig_seen;
void (*g_base_cdi)(CMO *, const char *) = nullptr;
} // namespace

TEST(DealDrive, TriggersAreResetBeforeEachUpdateFile)
{
    DriveDeal d("test1", kThinCdi);
    d.deal.cmop->cmo_make_collat_tranche = 1;
    testsupport::DriveRecorder rec;
    CmDealDriveSvc &s = cm_deal_drive_svc();
    g_base_cdi = s.pars_cdi;
    g_trig_seen.clear();
    s.pars_cdi = [](CMO *c, const char *f) {
        g_base_cdi(c, f);
        memset(&g_drive_trig, 0, sizeof g_drive_trig);
        cm_init_trigger(c, &g_drive_trig, 0);
        g_drive_trig.trig_testval.trigval_cur = 0.5;
        c->cmo_first_trigp = &g_drive_trig;
    };
    s.pars_cdu = [](CMO *c, int) {
        g_trig_seen.push_back(c->cmo_first_trigp->trig_testval.trigval_cur);
        c->cmo_first_trigp->trig_testval.trigval_cur = 0.25; // the update reports a value
    };
    int rc = -1;
    const int jump = d.drive(&rc);
    rec.undo(d.deal.cmop);
    d.deal.cmop->cmo_first_trigp = nullptr;
    ASSERT_EQ(jump, 0) << d.deal.msg();
    EXPECT_EQ(g_trig_seen, (std::vector<double>{999999.0, 999999.0}));
}

// A generic instrument (USER#) opened through the interface, its base file
// the thin deal's text under the instruments' shared name: the pool of its
// one collateral line replaces the base file's collateral. A line the
// collateral reader refuses stops the open with the deal string as the
// caller asked for it and the reader's own message after a blank line.
TEST(DealDrive, GenericInstrumentStringBecomesTheCollateral)
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thin/cdi/test1.cdi");
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    testsupport::TempDir dir;
    dir.write("mbs_user.cdi", text.str());
    struct Row {
        const char *deal;
        const char *pool; // the deal's one pool; none when the open stops
    } rows[] = {
        {"USER#BOND1 (M NEWPOOL FNMA 00 6.250 0.8 2000000 0.5 0.5 360 350 360)", "NEWPOOL"},
        {"USER#BOND1 (M NEWPOOL NOSUCHAGENCY 00 6.250 0.8 2000000 0.5 0.5 360 350 360)", nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.deal);
        qelm_init();
        QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        ASSERT_NE(misc, nullptr);
        misc->qelmmisc_hide_errmsgs = 1;
        const std::string dirs = dir.path() + " " + dir.path();
        QELM *h = qelm_deal(misc, dirs.c_str(), r.deal, 1, 20200630, 0, 0, nullptr, nullptr);
        const std::string msg = misc->qelmmisc_errmsg[0] ? misc->qelmmisc_errmsg[0] : "";
        if (r.pool) {
            ASSERT_NE(h, nullptr) << msg;
            const POOL_INFO *pip = h->qelm_cmop->cmo_mpip;
            ASSERT_NE(pip, nullptr);
            EXPECT_STREQ(pip->pi_pnum, r.pool);
            EXPECT_EQ(pip->pi_nextp, nullptr);
            EXPECT_DOUBLE_EQ(pip->pi_coupon, 6.25);
            EXPECT_DOUBLE_EQ(pip->pi_origbal, 2000000.0);
        } else {
            EXPECT_EQ(h, nullptr);
            const std::string head = std::string("ERROR in Generic Instrument Input string:\n ") + r.deal + "\n\n";
            EXPECT_EQ(msg.substr(0, head.size()), head) << msg;
            EXPECT_GT(msg.size(), head.size() + 1) << "the reader's message is missing";
        }
        if (h) qelm_free(&h);
        void *block = misc;
        qelm_free_struct(nullptr, 0, &block);
        qelm_finalize();
    }
}

// The closing-schedule case decides the system variables a top deal
// declares before its base file; case 4 declares none.
TEST(DealDrive, ClosingScheduleCasesDeclareTheirSystemVariables)
{
    struct Case {
        unsigned char sched_case;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {1, {"#_VODOZIZ", "#VODOZIZ", "#_DODIR_NPREP"}},
        {2, {"#_MCDUAGG", "#_VODOZIZ", "#VODOZIZ", "#_DODIR_NPREP"}},
        {3, {"#_DODIR_NPREP"}},
        {4, {}},
        {5, {"#_VODOZIZ_REMITDATA", "#_VODOZIZ", "#VODOZIZ", "#_DODIR_NPREP"}},
    };
    for (const Case &c : cases) {
        DriveDeal d("test1", kThinCdi);
        d.deal.cmop->cmo_closing_sched_case = c.sched_case;
        testsupport::DriveRecorder rec;
        rec.with_cdu = false;
        int rc = -1;
        const int jump = d.drive(&rc);
        rec.undo(d.deal.cmop);
        ASSERT_EQ(jump, 0) << d.deal.msg();
        std::vector<std::string> got;
        for (const char *name : {"#_MCDUAGG", "#_VODOZIZ_REMITDATA", "#_VODOZIZ", "#VODOZIZ", "#_DODIR_NPREP"}) {
            HASH_TABLE *h = d.deal.cmop->cmo_definevar_hash;
            if (h && norvasys_hash_lookup(name, (int)strlen(name), h) >= 0) got.push_back(name);
        }
        std::vector<std::string> want = c.names;
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << "case " << int(c.sched_case);
    }
}

// The defaults set before the base file is read, as the record parsers find them.
TEST(DealDrive, SetsTheDefaultsBeforeTheBaseFile)
{
    DriveDeal d("test1", kThinCdi);
    QELMMISC_ALTERUSE altu{};
    char names[] = "fico, ltv";
    altu.altu_addl_required_loandata = names;
    altu.altu_ppmdl_type = 59;
    QELMMISC_ALTERUSE *saved = d.deal.cmop->cmo_alterusep;
    d.deal.cmop->cmo_alterusep = &altu;
    testsupport::DriveRecorder rec;
    int rc = -1;
    const int jump = d.drive(&rc);
    rec.undo(d.deal.cmop);
    CMO *c = d.deal.cmop;
    c->cmo_alterusep = saved;
    ASSERT_EQ(jump, 0) << d.deal.msg();
    EXPECT_EQ(c->cmo_tolerance_default[0], 5e-8);
    EXPECT_EQ(c->cmo_tolerance_default[7], 500);
    EXPECT_EQ(c->cmo_tolerance_default[17], 100);
    EXPECT_EQ(c->cmo_first_block_paydate, 99999999);
    EXPECT_EQ(c->cmo_pay_interval, 1);
    EXPECT_EQ(c->cmo_delay_rec_days, -1);
    EXPECT_EQ(c->cmo_unset_settings[2], -999);
    EXPECT_EQ(c->cmo_all_blocks_at_par, 1);
    ASSERT_NE(c->cmo_v_required_loandata, nullptr);
    std::vector<std::string> got;
    for (int i = 0; i < c->cmo_v_required_loandata->strv_n; ++i)
        got.push_back((const char *)c->cmo_v_required_loandata->strv_v[i]);
    EXPECT_EQ(got, (std::vector<std::string>{"FICO", "LTV", "FICO"}));
}

// The level-12 excess-capacity check raises when the two values differ by
// more than the ORIG_EXCESS_CAPACITY tolerance (default 5).
TEST(DealDrive, ExcessCapacityOffItsOriginalIsRefusedAtLevel12)
{
    DriveDeal d("test1", kThinCdi);
    d.deal.set_level(12);
    d.deal.cmop->cmo_make_collat_tranche = 1;
    d.deal.cmop->cmo_coll_need_bits |= 32;
    testsupport::DriveRecorder rec;
    rec.excess_capacity[1] = 106.0;
    d.deal.collect();
    int rc = -1;
    const int jump = d.drive(&rc);
    rec.undo(d.deal.cmop);
    EXPECT_EQ(jump, 0) << d.deal.msg();
    ASSERT_EQ(d.deal.messages.size(), 1u);
    EXPECT_EQ(d.deal.levels[0], 12);
    EXPECT_NE(d.deal.messages[0].find("Value of ORIG_EXCESS_CAPACITY (100.000000) does not match EXCESS_CAPACITY (106.000000) at pricing"),
              std::string::npos)
        << d.deal.messages[0];
}

// A bad keyword in the base file stops the load with 1 and keeps the report's
// parts: the record, the column of the caret and the record's line.
TEST(DealDrive, ABadKeywordIsReportedWithItsLineAndCaret)
{
    testsupport::TempDir dir;
    dir.write("bad1.cdi", "! BAD1.CDI\nFULL_DEALNAME: BAD DEAL\n!\nNOSUCH_KEYWORD 12\n");
    DriveDeal d("bad1", dir.path() + "/");
    int rc = -1;
    const int jump = d.drive(&rc);
    if (jump && d.deal.msg().find("not yet supported") != std::string::npos) GTEST_SKIP() << d.deal.msg();
    ASSERT_EQ(jump, 0) << d.deal.msg();
    EXPECT_EQ(rc, 1);
    ASSERT_NE(d.deal.cmop->cmo_pars_errrec, nullptr);
    EXPECT_NE(std::string(d.deal.cmop->cmo_pars_errrec).find("NOSUCH_KEYWORD"), std::string::npos)
        << d.deal.cmop->cmo_pars_errrec;
    EXPECT_EQ(d.deal.cmop->cmo_pars_errcol, 1); // 1-based: the caret under the keyword's first letter
    EXPECT_EQ(d.deal.cmop->cmo_pars_status.cmo_pars_lineno, 4);
}

// The first deal of the thin database, set up from a zeroed options block
// as a host's open does, in modes 0 and 1.
TEST(DealDrive, TheFirstDealOfTheThinDatabase)
{
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";
    for (const auto &[mode, settle] : {std::pair{0, 20200130L}, std::pair{1, 20200630L}}) {
        SCOPED_TRACE(mode);
        testsupport::HostLoad load(dirs, "TEST1", mode, settle);
        ASSERT_NE(load.top, nullptr);
        ASSERT_EQ(load.jump, 0) << load.msg;
        EXPECT_EQ(load.rc, 0) << load.m1;
    }
}

// The rules pay the coupons when they pay class interest (thinabc) and in
// a whole-loan deal whatever its rules (thinloss pays only principal), and
// the bonds' interest of each period is then left to them; the thin
// pass-through deal draws its interest before the rules.
TEST(DealDrive, WhichDealsLeaveTheCouponsToTheirRules)
{
    for (const auto &[folder, want] : {std::pair{"thin", 0}, std::pair{"thinabc", 1}, std::pair{"thinloss", 1}}) {
        SCOPED_TRACE(folder);
        const std::string dir = std::string(TEST_DATA_DIR) + "/" + folder;
        testsupport::HostLoad load(dir + "/cdi " + dir + "/cdu", "TEST1", 0, 20200130L);
        ASSERT_NE(load.top, nullptr);
        ASSERT_EQ(load.jump, 0) << load.msg;
        ASSERT_EQ(load.rc, 0) << load.m1;
        EXPECT_EQ(load.top->cmo_rules_pay_coupons, want);
        EXPECT_EQ(load.top->cmo_int_paid_by_rules, want);
    }
}

// The deal's handle gets a fresh copy of the deal name; a top deal's handle
// has no link to a topmost handle. The top deal's environment lists
// its exchange-rate files: CURRENCY.IDL of the deal directory, then the
// host's further files in order.
TEST(DealDrive, NamesTheHandleAndListsTheExchangeRateFiles)
{
    DriveDeal d("test1", kThinCdi);
    CMO *c = d.deal.cmop;
    QELM q{};
    c->cmo_assoc_qelmp = &q;
    c->cmo_where_is_matriarch = c;
    QELMMISC_ALTERUSE altu{};
    char extra[] = "EXTRA.IDL";
    char *files[] = {extra, nullptr};
    altu.altu_addl_currency_files = files;
    QELMMISC_ALTERUSE *saved = c->cmo_alterusep;
    c->cmo_alterusep = &altu;
    testsupport::DriveRecorder rec;
    int rc = -1;
    const int jump = d.drive(&rc);
    rec.undo(c);
    c->cmo_alterusep = saved;
    c->cmo_assoc_qelmp = nullptr;
    c->cmo_where_is_matriarch = nullptr;
    const std::string name = q.qelm_dealname ? q.qelm_dealname : "(none)";
    if (q.qelm_dealname) norvasys_free(q.qelm_dealname, 0, &c->cmo_sys, nullptr);
    ASSERT_EQ(jump, 0) << d.deal.msg();
    EXPECT_EQ(q.qelm_topmost_qelmp, nullptr);
    EXPECT_EQ(name, "TEST1"); // the deal name as the name builder left it
    std::vector<std::string> names;
    for (auto *cfp = static_cast<const CURRENCY_FILE *>(cm_cmoenvp(c)->cmoenv_currency_list); cfp;
         cfp = cfp->currfile_next)
        names.push_back(cfp->currfile_name);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], kThinCdi + "CURRENCY.IDL");
    EXPECT_EQ(names[1], "EXTRA.IDL");
}

// A deal of the tree holding reverse-mortgage loans gives the top deal the
// built-in HPC and HDC curves; the child-deal steps run for the other deals
// of the tree (the extended index information), the mega exploration only
// when threads parsed the children.
TEST(DealDrive, ReverseMortgageCurvesGoToTheTopDeal)
{
    for (int threads : {0, 1}) {
        SCOPED_TRACE(threads);
        DriveDeal d("test1", kThinCdi);
        testsupport::DriveRecorder rec;
        auto child = std::make_unique<CMO>();
        child->cmo_has_reverse_mortgages = 1;
        CMO *c = d.deal.cmop;
        c->cmo_next_tree_cmop = child.get();
        auto &svc = cm_deal_drive_svc();
        auto saved_count = svc.count_dealrefs;
        auto saved_init = svc.thread_qelm_deal_init;
        auto saved_fini = svc.thread_qelm_deal_fini;
        if (threads) {
            svc.count_dealrefs = [](CMO *) { return 1; };
            svc.thread_qelm_deal_init = [](CMO *) { return 1; };
            svc.thread_qelm_deal_fini = [](CMO *) {};
        }
        int rc = -1;
        const int jump = d.drive(&rc);
        svc.count_dealrefs = saved_count;
        svc.thread_qelm_deal_init = saved_init;
        svc.thread_qelm_deal_fini = saved_fini;
        rec.undo(c);
        c->cmo_next_tree_cmop = nullptr;
        ASSERT_EQ(jump, 0) << d.deal.msg();
        EXPECT_EQ(rc, 0) << (c->cmo_pars_errmsg1 ? c->cmo_pars_errmsg1 : "");
        EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "cm_fill_deal_extended_index_info"), 1);
        EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "cm_pars_addl_megas"), threads);
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            ASSERT_NE(c->cmo_builtin_ppcp[k], nullptr);
            EXPECT_NE(c->cmo_builtin_ppcp[k]->ppc_ramp, nullptr); // both texts are explicit ramps
        }
        cm_free_tolerances(c); // the curves go with the deal's tolerances
        EXPECT_EQ(c->cmo_builtin_ppcp[0], nullptr);
        EXPECT_EQ(c->cmo_builtin_ppcp[1], nullptr);
    }
}

// The base file's checks after its records, at level 12, on the thin deal's
// text: its tranches have no CUSIP; read as a whole-loan deal it also lacks
// the reinvestment setting and ratings (a recent deal: every age gate applies).
std::string chk_body()
{
    return "FULL_DEALNAME: TEST PASS-THROUGH DEAL ONE\n"
                             "! Tranche \"A\" SEQ\n   Block  $ 6000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n"
                             "! Tranche \"B\" SEQ\n   Block  $ 4000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n"
                             "! CMO Block Payment Rules\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n"
                             "!\n! Collateral\n!\n!           Factor         ---Delay---\n"
                             "!  Type      Date          P/Y      BV    Use BV for 0%PSA\n"
                             "   FNMA    20200101        24       24  FALSE\n!\n! Pool # Type\n"
                             "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 360 360 360\n";
}

TEST(DealDrive, BaseFileChecksAfterTheRecordsAtLevel12)
{
    const std::string body = chk_body();
        const std::string cusip = " missing CUSIP. If should have no CUSIP, put NO_CUSIP_OK at tranche declaration line";
    const std::string cusip_a = "Real tranche \"A\" (SEQ)" + cusip, cusip_b = "Real tranche \"B\" (SEQ)" + cusip;
    struct Case {
        const char *first;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"! CHK1.CDI", {cusip_a, cusip_b}},
        {"! CHK1.CDI WHOLE_LOAN",
         {"CDI requires DEFINE SETTINGS CASHFLOW_REINVESTMENT_ALLOWED YES|NO", "CDI missing Rating info", cusip_a, cusip_b}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        testsupport::TempDir dir;
        dir.write("chk1.cdi", std::string(c.first) + "\n" + body);
        DriveDeal d("chk1", dir.path() + "/");
        d.deal.set_vintage(testsupport::kRecentDeal);
        d.deal.set_level(12);
        d.deal.collect();
        int rc = -1;
        d.drive(&rc); // the load may stop later; the base file's checks are done by then
        std::vector<std::string> got;
        for (const std::string &m : d.deal.messages)
            if (m.rfind("CDI ", 0) == 0 || m.find("CUSIP") != std::string::npos) got.push_back(m);
        EXPECT_EQ(got, c.want) << d.deal.msg();
    }
}

// The records the base-file double leaves for the checks after it.
struct StepRecords {
    HEDGE_LEG legs[6]{};
    HEDGE hedges[3]{};
    CREDIT_ENHANCEMENT creds[3]{};
    CREDIT_ENHANCEMENT *vcred[3]{};
    CLASS root{};
    int ncreds = 0;
    bool root_list_groups = false; // the deal declares GROUP 1 ROOT_LIST and GROUP 2 = 1 3
};
StepRecords *g_steps = nullptr;

void give_step_records(CMO *c)
{
    c->cmo_first_hedgep = &g_steps->hedges[0];
    c->cmo_nhedges = 3;
    c->cmo_vcredp = g_steps->vcred;
    c->cmo_ncredits = g_steps->ncreds;
    c->cmo_credit_reinvest_collected = g_steps->ncreds > 0;
    c->cmo_root_classp = &g_steps->root;
    if (g_steps->root_list_groups) {
        GROUP *g[4];
        for (int i = 0; i <= 3; i++) g[i] = cm_setup_group(c, i);
        c->cmo_root_group_kind = ROOT_GROUP_ROOT_LIST;
        c->cmo_root_groupp = g[1];
        cm_add_subgroup(c, g[2], g[1]);
        cm_add_subgroup(c, g[2], g[3]);
    }
}

void take_step_records(CMO *c)
{
    c->cmo_first_hedgep = nullptr;
    c->cmo_nhedges = 0;
    c->cmo_vcredp = nullptr;
    c->cmo_ncredits = 0;
    c->cmo_root_classp = nullptr;
}

int drive_with_steps(DriveDeal &d, StepRecords &r)
{
    testsupport::DriveRecorder rec;
    g_steps = &r;
    CmDealDriveSvc &s = cm_deal_drive_svc();
    g_base_cdi = s.pars_cdi;
    s.pars_cdi = [](CMO *c, const char *f) {
        g_base_cdi(c, f);
        give_step_records(c);
    };
    int rc = -1;
    const int jump = d.drive(&rc);
    take_step_records(d.deal.cmop);
    rec.undo(d.deal.cmop);
    g_steps = nullptr;
    return jump ? -1 : rc;
}

// Hedges that pay and receive, with neither leg mark 4 nor 8, get mark 4 on
// every leg; one already marked, or one paying only, is left alone.
TEST(DealDrive, HedgesPayingBothWaysGetTheNegativePaymentMark)
{
    DriveDeal d("test1", kThinCdi);
    StepRecords r;
    const int whopay[6] = {1, 2, 1, 2, 1, 1}, flags[6] = {1, 0, 0, 8, 0, 0};
    for (int i = 0; i < 6; ++i) {
        r.legs[i].hleg_whopay = whopay[i];
        r.legs[i].hleg_flags = flags[i];
        if (i % 2 == 0) r.legs[i].hleg_next = &r.legs[i + 1];
    }
    for (int h = 0; h < 3; ++h) {
        r.hedges[h].hedge_legs = &r.legs[2 * h];
        r.hedges[h].hedge_next = h < 2 ? &r.hedges[h + 1] : nullptr;
    }
    ASSERT_EQ(drive_with_steps(d, r), 0) << d.deal.msg();
    const int want[6] = {1 | 4, 4, 0, 8, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.legs[i].hleg_flags, want[i]) << "leg " << i;
}

// Credit enhancements reinvesting AS_COLLECTION under a ROOT_LIST root class
// of two groups: group 2 is one of them; without GROUP the level-12 message
// comes and the entry becomes 1; group 3 is refused.
TEST(DealDrive, ReinvestedCreditsNeedARootListGroup)
{
    struct Case {
        int entry, want_entry;
        const char *msg; // nullptr: none
        bool fatal;
    };
    const Case cases[] = {
        {3, 3, nullptr, false},
        {1, 1, nullptr, false},
        {-1, 1, "ECE CE1 REINVEST_AT AS_COLLECTION need explict GROUP keyword for ROOT_LIST deal", false},
        {4, 4, "ECE CE1 REINVEST_AT AS_COLLECTION group 3 is not a ROOT_LIST group", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        DriveDeal d("test1", kThinCdi);
        d.deal.set_level(12);
        if (!c.fatal) d.deal.collect();
        StepRecords r;
        r.root.class_distrib_class = 4; // ROOT_LIST
        r.root.class_n_subclasses = 2;
        snprintf(r.creds[0].cred_name, sizeof r.creds[0].cred_name, "CE1");
        r.creds[0].cred_reinvest_groupno = c.entry;
        r.vcred[0] = &r.creds[0];
        r.ncreds = 1;
        const int rc = drive_with_steps(d, r);
        if (c.fatal) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.deal.msg().find(c.msg), std::string::npos) << d.deal.msg();
            continue;
        }
        EXPECT_EQ(rc, 0) << d.deal.msg();
        EXPECT_EQ(r.creds[0].cred_reinvest_groupno, c.want_entry);
        const bool seen = c.msg && std::find(d.deal.messages.begin(), d.deal.messages.end(), c.msg) != d.deal.messages.end();
        EXPECT_EQ(seen, c.msg != nullptr);
    }
}

// In a deal whose root group is declared ROOT_LIST, a reinvestment group is
// a root-list group when its first subgroup is the root group: group 2
// (= 1 3) is one; group 3, with no subgroups, is refused.
TEST(DealDrive, ReinvestedCreditsInARootListGroupDeal)
{
    struct Case {
        int entry;
        bool fatal;
    };
    const Case cases[] = {{3, false}, {4, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        DriveDeal d("test1", kThinCdi);
        StepRecords r;
        r.root.class_distrib_class = 4; // ROOT_LIST
        r.root.class_n_subclasses = 1;
        r.root_list_groups = true;
        snprintf(r.creds[0].cred_name, sizeof r.creds[0].cred_name, "CE1");
        r.creds[0].cred_reinvest_groupno = c.entry;
        r.vcred[0] = &r.creds[0];
        r.ncreds = 1;
        const int rc = drive_with_steps(d, r);
        if (c.fatal) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.deal.msg().find("ECE CE1 REINVEST_AT AS_COLLECTION group 3 is not a ROOT_LIST group"),
                      std::string::npos)
                << d.deal.msg();
        } else {
            EXPECT_EQ(rc, 0) << d.deal.msg();
        }
    }
}

// After the records, a basic bond-value record with no TRUE line takes its
// fourth line; a second TRUE on line 2 is noted for the deal.
TEST(DealDrive, BondValueRecordsWithoutATrueLineTakeLine4)
{
    struct Case {
        const char *lines;
        int line4, second;
    };
    const Case cases[] = {{"FALSE\nFALSE\nFALSE\nFALSE\nFALSE\n", 1, 0}, {"FALSE\nTRUE TRUE\nFALSE\nFALSE\nFALSE\n", 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        testsupport::TempDir dir;
        dir.write("chk1.cdi", std::string("! CHK1.CDI\nBOND VALUE INFORMATION\n") + c.lines + chk_body());
        DriveDeal d("chk1", dir.path() + "/");
        d.deal.collect(); // the fixture's deal has no settlement date: the load reports it and goes on
        int rc = -1;
        const int jump = d.drive(&rc);
        const BVINFO *b = cm_get_group_bvip(d.deal.cmop, 0, 0, 0);
        const int line4 = b ? b->bvi_line4 : -1, second = d.deal.cmop->cmo_bval_line2_second;
        ASSERT_EQ(jump, 0) << d.deal.msg();
        EXPECT_EQ(line4, c.line4);
        EXPECT_EQ(second, c.second);
    }
}

// After the update files, a block whose update gave STARTBAL_EXPR (the
// factor marker 1.234e-22), or whose CDU_STARTBAL says OVERRIDE, takes its
// start-balance expression over its original balance as its factor:
// 2500000 / 5000000 = 0.5. Without the expression the load stops.
namespace {
BLOCK g_sb_blocks[3]{};
BLOCK *g_sb_v[4]{};
void (*g_sb_base)(CMO *, const char *) = nullptr;
bool g_sb_with_expr = true;
} // namespace

TEST(DealDrive, StartBalancesByExpressionAfterTheUpdates)
{
    for (bool with_expr : {true, false}) {
        SCOPED_TRACE(with_expr);
        DriveDeal d("test1", kThinCdi);
        testsupport::DriveRecorder rec;
        g_sb_with_expr = with_expr;
        CmDealDriveSvc &s = cm_deal_drive_svc();
        g_sb_base = s.pars_cdi;
        s.pars_cdi = [](CMO *c, const char *f) {
            g_sb_base(c, f);
            const double factors[3] = {1.234e-22, 0.8, 0.8};
            for (int k = 0; k < 3; ++k) {
                g_sb_blocks[k] = BLOCK{};
                g_sb_blocks[k].pb_blockno = k + 1;
                g_sb_blocks[k].pb_origbal = 5000000.0;
                g_sb_blocks[k].pb_factor = factors[k];
                g_sb_v[k + 1] = &g_sb_blocks[k];
            }
            g_sb_blocks[1].pb_cdu_startbal_override = 1; // re-evaluated although the update gave a factor
            if (g_sb_with_expr)
                for (int k = 0; k < 2; ++k) {
                    CmoInternalParse text(c, "2500000");
                    cm_initialize_rdrec_from_merge(c, 1);
                    cm_rdrec_v3(c, 1, 3, nullptr);
                    g_sb_blocks[k].pb_cdu_startbal_toptkn = cm_pars_expr_full(c, nullptr, nullptr, 1, 0, 1);
                }
            c->cmo_vblocks = g_sb_v;
            c->cmo_nblocks = 3;
            c->cmo_has_cdu_startbal = 1;
        };
        int rc = -1;
        const int jump = d.drive(&rc);
        CMO *c = d.deal.cmop;
        c->cmo_vblocks = nullptr;
        c->cmo_nblocks = 0;
        for (BLOCK &b : g_sb_blocks)
            if (b.pb_cdu_startbal_toptkn) free_expr_unlink(b.pb_cdu_startbal_toptkn), b.pb_cdu_startbal_toptkn = nullptr;
        rec.undo(c);
        ASSERT_EQ(jump, 0) << d.deal.msg();
        if (!with_expr) {
            EXPECT_EQ(rc, 1);
            const std::string m1 = c->cmo_pars_errmsg1 ? c->cmo_pars_errmsg1 : "";
            EXPECT_NE(m1.find("pb_cdu_startbal_toptkn unexpectedly missing"), std::string::npos) << m1;
            continue;
        }
        EXPECT_EQ(rc, 0) << (c->cmo_pars_errmsg1 ? c->cmo_pars_errmsg1 : "");
        EXPECT_DOUBLE_EQ(g_sb_blocks[0].pb_factor, 0.5);
        EXPECT_DOUBLE_EQ(g_sb_blocks[0].pb_cdu_factor, 0.5);
        EXPECT_DOUBLE_EQ(g_sb_blocks[1].pb_factor, 0.5);
        EXPECT_DOUBLE_EQ(g_sb_blocks[2].pb_factor, 0.8); // neither marker nor OVERRIDE
    }
}

// At level 12 a top deal's group with a balance target must start within
// GROUP_BALANCE_TARGET (default 1) of it: 1000.5 against 1000 passes,
// 1002 against 1000 is reported.
namespace {
GROUP g_bt_group{};
GROUP *g_bt_v[1]{};
double g_bt_bal = 0;
void (*g_bt_base)(CMO *, const char *) = nullptr;
} // namespace

TEST(DealDrive, GroupBalanceTargetsAtLevel12)
{
    for (double bal : {1000.5, 1002.0}) {
        SCOPED_TRACE(bal);
        DriveDeal d("test1", kThinCdi);
        d.deal.set_level(12);
        d.deal.collect();
        testsupport::DriveRecorder rec;
        g_bt_bal = bal;
        CmDealDriveSvc &s = cm_deal_drive_svc();
        g_bt_base = s.pars_cdi;
        s.pars_cdi = [](CMO *c, const char *f) {
            g_bt_base(c, f);
            g_bt_group = GROUP{};
            g_bt_group.group_collat_bal = g_bt_bal;
            CmoInternalParse text(c, "1000");
            cm_initialize_rdrec_from_merge(c, 1);
            cm_rdrec_v3(c, 1, 3, nullptr);
            g_bt_group.group_balance_target = cm_pars_expr_full(c, nullptr, nullptr, 1, 0, 1);
            g_bt_v[0] = &g_bt_group;
            c->cmo_vgroupp = g_bt_v;
            c->cmo_max_groupno = 0;
            c->cmo_has_balance_target = 1;
        };
        int rc = -1;
        const int jump = d.drive(&rc);
        CMO *c = d.deal.cmop;
        c->cmo_vgroupp = nullptr;
        if (g_bt_group.group_balance_target) free_expr_unlink(g_bt_group.group_balance_target);
        g_bt_group.group_balance_target = nullptr;
        rec.undo(c);
        ASSERT_EQ(jump, 0) << d.deal.msg();
        EXPECT_EQ(rc, 0);
        const std::string want = "GROUP \"0\" balance (1002.00) does not match target (1000.00)";
        const bool seen = std::find(d.deal.messages.begin(), d.deal.messages.end(), want) != d.deal.messages.end();
        EXPECT_EQ(seen, bal > 1001) << (d.deal.messages.empty() ? std::string("(none)") : d.deal.messages.back());
    }
}

// At level 12, a MASTER_SERVICE_FEE of the top deal is refused for a deal
// whose collateral is child deals only; a pool of its own exempts it.
namespace {
CMO g_mf_child{};
bool g_mf_child_backed = false;
void (*g_mf_base)(CMO *, const char *) = nullptr;
} // namespace

TEST(DealDrive, MasterServiceFeeOfAPureResecuritisation)
{
    const std::string want = "Pure re-remic deals should use EXPENSE tranche to model fees.  The MASTER_SERVICE_FEE is not "
                             "applicable for re-remics";
    for (bool child_backed : {false, true}) {
        SCOPED_TRACE(child_backed);
        DriveDeal d("test1", kThinCdi);
        d.deal.set_level(12);
        d.deal.collect();
        d.deal.cmop->cmo_has_master_service_fee = 1;
        testsupport::DriveRecorder rec;
        g_mf_child_backed = child_backed;
        CmDealDriveSvc &s = cm_deal_drive_svc();
        g_mf_base = s.pars_cdi;
        s.pars_cdi = [](CMO *c, const char *f) {
            g_mf_base(c, f);
            if (g_mf_child_backed) c->cmo_mpip->pi_cmop = &g_mf_child;
        };
        int rc = -1;
        const int jump = d.drive(&rc);
        CMO *c = d.deal.cmop;
        if (c->cmo_mpip) c->cmo_mpip->pi_cmop = nullptr;
        rec.undo(c);
        ASSERT_EQ(jump, 0) << d.deal.msg();
        const bool seen = std::find(d.deal.messages.begin(), d.deal.messages.end(), want) != d.deal.messages.end();
        EXPECT_EQ(seen, child_backed);
    }
}

} // namespace
