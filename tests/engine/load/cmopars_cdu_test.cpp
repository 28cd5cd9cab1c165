// Update files: the first line and the AS OF line; the thin fixture deal
// opened through the interface with one change of its base or update file,
// for what the reading of an update file does after its records.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmoload.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/symbols/cmosymbl.h"
#include "sys/commutil_mem.h"
#include "support/deal_record.h"
#include "tests/support/dispatch_fixture.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/deal_trap.h"

namespace {

TEST(CduFirstLine, VersionPartialGroupsAndPortfolio)
{
    testsupport::OneRecordDeal deal("! TEST1.CDU  VERSION 8");
    int16_t *groups = nullptr;
    int n = 0;
    ASSERT_EQ(deal.trapped([&] { cmo_pars_cdu_1st_line(deal.cmop, &groups, &n); }), 0) << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_cdu_version, 8);
    EXPECT_EQ(n, 0);

    deal.set_record("! TEST1.CDU VERSION 9 PARTIAL FOR 1 2 1 3 GROUPS PORTFOLIO");
    ASSERT_EQ(deal.trapped([&] { cmo_pars_cdu_1st_line(deal.cmop, &groups, &n); }), 0) << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_cdu_version, 9);
    ASSERT_EQ(n, 3); // 1 listed twice counts once
    EXPECT_EQ(groups[0], 1);
    EXPECT_EQ(groups[2], 3);
    EXPECT_EQ(deal.cmop->cmo_cdu_portfolio_level, 1);
    norvasys_free(groups, 4 * (int64_t)sizeof(int16_t), &deal.cmop->cmo_sys, nullptr);

    const struct {
        const char *rec, *msg;
    } bad[] = {
        {"! T.CDU PARTIAL FOR 1 2", "List of groups for PARTIAL CDU should be closed by GROUPS keyword in: "},
        {"! T.CDU PARTIAL FOR GROUPS", "List of groups for PARTIAL CDU should have at least one group: "},
        {"! T.CDU PARTIAL FOR 257 GROUPS", "exceeds max possible # of GROUPS - 256"}, // the group reader refuses it first
    };
    for (const auto &b : bad) {
        int16_t *g = nullptr;
        int m = 0;
        deal.set_record(b.rec);
        EXPECT_NE(deal.trapped([&] { cmo_pars_cdu_1st_line(deal.cmop, &g, &m); }), 0) << b.rec;
        EXPECT_NE(deal.msg().find(b.msg), std::string::npos) << deal.msg();
        // the list read before the refusal is given back
        EXPECT_EQ(g, nullptr);
        EXPECT_EQ(m, 0);
        if (g) norvasys_free(g, 4 * (int64_t)sizeof(int16_t), &deal.cmop->cmo_sys, nullptr);
    }
}

TEST(CduAsofLine, DatesAndTheMonthOfTheFile)
{
    testsupport::OneRecordDeal deal("AS OF 20200601 (20200525) DETERMINATION 20200615");
    int64_t a = 0, c = 0, d = 0;
    ASSERT_EQ(deal.trapped([&] { cm_pars_cdu_asof_line_info(deal.cmop, &a, &c, &d); }), 0) << deal.msg();
    EXPECT_EQ(a, 20200601);
    EXPECT_EQ(c, 20200525);
    EXPECT_EQ(d, 20200615);

    deal.cmop->cmo_pars_cdu_date = 20200601;
    deal.set_record("AS OF 20200630");
    ASSERT_EQ(deal.trapped([&] { cm_pars_cdu_asof_line(deal.cmop, 1); }), 0) << deal.msg();
    EXPECT_STREQ(deal.cmop->cmo_asof_line_copy, "AS OF 20200630");

    deal.set_record("AS OF 20200701");
    EXPECT_NE(deal.trapped([&] { cm_pars_cdu_asof_line(deal.cmop, 0); }), 0);
    EXPECT_NE(deal.msg().find("line AS OF 20200701 CDU/CDA date conflicts with directory"), std::string::npos)
        << deal.msg();
}

// ---- The thin deal with one change, opened through the interface ----

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One change of a fixture file: the text find (which must be there) becomes
// replace wherever it stands; an empty find makes replace the whole file, or, when replace is
// empty too, leaves the file as it is.
struct Edit {
    const char *find;
    std::string replace;
};

std::string edited(const std::string &text, const Edit &e)
{
    std::string out = text;
    if (!*e.find) return e.replace.empty() ? out : e.replace;
    size_t at = out.find(e.find);
    if (at == std::string::npos) ADD_FAILURE() << "no \"" << e.find << "\" in the fixture";
    for (; at != std::string::npos; at = out.find(e.find, at + e.replace.size())) out.replace(at, strlen(e.find), e.replace);
    return out;
}

// TEST1 of tests/data/thin, with one edit of its base file and one of its
// update file and the tranche type words beside the base file, opened in mode 1 for settlement 20200630 at an
// error-checking level; a failed open leaves its first message in msg.
struct EditedThinDeal {
    testsupport::TempDir dir;
    QELMMISC misc{};
    QELM *h = nullptr;
    EditedThinDeal(const Edit &cdi, const Edit &cdu, int level)
    {
        const std::string thin = std::string(TEST_DATA_DIR) + "/thin";
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
        dir.write("cdi/test1.cdi", edited(read_text(thin + "/cdi/test1.cdi"), cdi));
        dir.write("cdu/2006/test1.cdu", edited(read_text(thin + "/cdu/2006/test1.cdu"), cdu));
        // The tranche type words (SEQ) that checking levels 12 and up read.
        dir.write("cdi/trtypes.idl", read_text(std::string(TEST_DATA_DIR) + "/surplus/cdi/trtypes.idl"));
        qelm_init();
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_error_checking_level = level;
        misc.qelmmisc_hide_errmsgs = 1;
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    }
    ~EditedThinDeal()
    {
        if (h) qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
        qelm_finalize();
    }
    EditedThinDeal(const EditedThinDeal &) = delete;
    EditedThinDeal &operator=(const EditedThinDeal &) = delete;
    std::string msg() const
    {
        std::string m;
        for (char *p : misc.qelmmisc_errmsg)
            if (p) m += std::string(p) + " | ";
        return m;
    }
    CMO *cmop() const { return h ? h->qelm_cmop : nullptr; }
};

const Edit kNone{"", ""};
const Edit kNoCusip{"\" SEQ\n", "\" SEQ NO_CUSIP_OK\n"};

// The graded checks after an update file's records, each at the level that
// reaches it and one below, and the input that satisfies it. A file that
// ends after its first line is one without variance line: a level-1 check,
// not a fatal error of its own.
TEST(CduDealChecks, GradedChecksAfterTheRecords)
{
    const std::string only_first_line = "! TEST1.CDU  VERSION 8\n";
    const struct Row {
        const char *name;
        Edit cdi, cdu;
        int level;
        const char *want; // a part of the failed open's messages, nullptr: the deal opens
    } rows[] = {
        // Read on, the deal then misses the collateral the file would give.
        {"the file ends after its first line, level 0", kNone, {"", only_first_line}, 0,
         "No collateral (pools) information."},
        {"the file ends after its first line, level 1", kNone, {"", only_first_line}, 1,
         "incomplete ( no CDU variance line at the end)! "},
        {"no variance line, level 0", kNone, {"CDU VARIANCE = 0.00", "!"}, 0, nullptr},
        {"no variance line, level 1", kNone, {"CDU VARIANCE = 0.00", "!"}, 1,
         "incomplete ( no CDU variance line at the end)! "},
        // TEST1 is an agency deal (category 0) taken from its update file;
        // its tranches are marked as having no CUSIP for the checks of
        // these levels.
        {"no COLLARS in the latest update, level 19", kNoCusip, kNone, 19, nullptr},
        {"no COLLARS in the latest update, level 20", kNoCusip, kNone, 20, "Collars missing in CDU ("},
        {"COLLARS in the latest update, level 20", kNoCusip, {"CDU VARIANCE", "COLLARS \"A\" 100 300\nCDU VARIANCE"}, 20,
         nullptr},
        // 30 + 20 is 50 short of the TOTAL of 100.
        {"accounts that do not add up, level 9", kNone,
         {"CDU VARIANCE", "MISCVARS ACCOUNT TOTAL 100\nMISCVARS ACCOUNT INTEREST 30\nMISCVARS ACCOUNT PRINCIPAL 20\nCDU VARIANCE"},
         9, nullptr},
        {"accounts that do not add up, level 10", kNone,
         {"CDU VARIANCE", "MISCVARS ACCOUNT TOTAL 100\nMISCVARS ACCOUNT INTEREST 30\nMISCVARS ACCOUNT PRINCIPAL 20\nCDU VARIANCE"},
         10, "INT account $30.00 + PRINC account $20.00 does not match TOTAL account $100.00 in (20200601) CDU"},
        {"accounts that add up, level 10", kNone,
         {"CDU VARIANCE", "MISCVARS ACCOUNT TOTAL 100\nMISCVARS ACCOUNT INTEREST 30\nMISCVARS ACCOUNT PRINCIPAL 70\nCDU VARIANCE"},
         10, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EditedThinDeal d(r.cdi, r.cdu, r.level);
        if (!r.want) {
            EXPECT_NE(d.h, nullptr) << d.msg();
            continue;
        }
        EXPECT_EQ(d.h, nullptr);
        EXPECT_NE(d.msg().find(r.want), std::string::npos) << d.msg();
    }
}

// A first line refused after some groups of its PARTIAL list were read:
// the open fails with the message, and the list read so far is freed (the
// sanitizer build reports it otherwise).
TEST(CduDealFirstLine, GroupListNotClosedIsRefused)
{
    EditedThinDeal d(kNone, {"! TEST1.CDU  VERSION 8", "! TEST1.CDU  VERSION 8 PARTIAL FOR 1, 2"}, 0);
    EXPECT_EQ(d.h, nullptr);
    EXPECT_NE(d.msg().find("List of groups for PARTIAL CDU should be closed by GROUPS keyword in: "), std::string::npos)
        << d.msg();
}

// In an update file of version 8 or lower the record after the first line
// is its AS OF line, unless it is a comment: a comment is passed over like
// any other, whatever words it holds.
TEST(CduDealSecondRecord, CommentInPlaceOfTheAsofLineIsPassedOver)
{
    const struct Row {
        const char *name;
        const char *second; // the record in place of "AS OF 20200601"
    } rows[] = {
        {"plain comment", "! NO AS OF LINE IN THIS FILE\n"},
        {"comment naming a record kind", "! TRANCHE_ADDLPMT_INFO NOT READ\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EditedThinDeal d(kNone, {"AS OF 20200601\n", r.second}, 0);
        ASSERT_NE(d.h, nullptr) << d.msg();
        EXPECT_EQ(d.cmop()->cmo_asof_line_copy, nullptr);
    }
}

// The base file's supplement for June 2020 (YYMM 2006) with control
// number 7 is replayed into the June update file when that file's control
// number is lower, and left out when it is 7 or more.
TEST(CduDealSupplements, ReplayedWhenTheFileIsOlder)
{
    const Edit sup{"FULL_DEALNAME", "CDU_SUP_INFO 2006 7 MISCVARS ACCOUNT TOTAL 100\nFULL_DEALNAME"};
    const struct Row {
        const char *name;
        Edit cdu;
        double total; // the deal's TOTAL account after the open
    } rows[] = {
        {"no control number", kNone, 100.0},
        {"control number 5", {"AS OF 20200601\n", "AS OF 20200601\nCTRLNO: 5\n"}, 100.0},
        {"control number 7", {"AS OF 20200601\n", "AS OF 20200601\nCTRLNO: 7\n"}, 0.0},
        {"control number 9", {"AS OF 20200601\n", "AS OF 20200601\nCTRLNO: 9\n"}, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EditedThinDeal d(sup, r.cdu, 0);
        ASSERT_NE(d.h, nullptr) << d.msg();
        EXPECT_EQ(d.cmop()->cmo_misc_accounts[0], r.total);
    }
}

// The thin deal moved to 1999 (its dates and its update of June 1999,
// month 9906): the base file's supplement for YYMM 9906 with control
// number 7 is replayed into that update, as one for a month after 1999 is.
TEST(CduDealSupplements, AMonthBefore2000IsReplayedToo)
{
    auto in_1999 = [](std::string text) {
        for (size_t at; (at = text.find("2020")) != std::string::npos;) text.replace(at, 4, "1999");
        return text;
    };
    const std::string thin = std::string(TEST_DATA_DIR) + "/thin";
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu/9906");
    const std::string cdi = edited(in_1999(read_text(thin + "/cdi/test1.cdi")),
                                   {"FULL_DEALNAME", "CDU_SUP_INFO 9906 7 MISCVARS ACCOUNT TOTAL 100\nFULL_DEALNAME"});
    dir.write("cdi/test1.cdi", cdi);
    dir.write("cdu/9906/test1.cdu", in_1999(read_text(thin + "/cdu/2006/test1.cdu")));
    qelm_init();
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = dir / "cdi" + " " + dir / "cdu";
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 19990630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
    EXPECT_EQ(h->qelm_cmop->cmo_latest_cdu_date, 19990601);
    EXPECT_EQ(h->qelm_cmop->cmo_misc_accounts[0], 100.0);
    qelm_free(&h);
    for (char *&p : misc.qelmmisc_errmsg)
        if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
    if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    qelm_finalize();
}

// Reads the update text as the deal's update file of June 2020 with
// cm_pars_cdu, the file opened the way the update-file search opens it.
readertest::Raised read_update(dispatchtest::DispatchDeal &d, const std::string &text, int latest)
{
    CMO *c = d.cmop;
    testsupport::TempDir dir;
    dir.write("test1.cdu", text);
    c->cmo_pars_cdu_date = 20200601;
    c->cmo_cdu_fn = norvasys_cpymalloc((dir / "test1.cdu").c_str(), &c->cmo_sys, nullptr);
    c->cmo_cdu_file = cmo_norvafile_fopen(c, c->cmo_cdu_fn, "rb");
    EXPECT_NE(c->cmo_cdu_file, nullptr);
    const readertest::Raised raised = d.trapped([&] { cm_pars_cdu(c, latest); });
    // An error leaves the file the reader's, for the caller to close.
    if (d.ps()->cmo_pars_dealfp == c->cmo_cdu_file) d.ps()->cmo_pars_dealfp = nullptr;
    if (d.ps()->cmo_pars_fname == c->cmo_cdu_fn) d.ps()->cmo_pars_fname = nullptr;
    if (c->cmo_cdu_file) cmo_norvafile_free(c, &c->cmo_cdu_file);
    norvasys_free(c->cmo_cdu_fn, 0, &c->cmo_sys, nullptr);
    c->cmo_cdu_fn = nullptr;
    return raised;
}

const char *const kJuneCdu = "! TEST1.CDU  VERSION 8\nAS OF 20200601\n!\nCDU VARIANCE = 0.00\n";

// DEFINE OBSOLETE_GROUP_NAMES: an update file may still name the obsolete
// groups, which exist while it is read and go again afterwards, leaving
// the deal's groups and its group-naming state as they were. The same
// record without the obsolete groups set up is refused by the group-name
// reader.
TEST(CduObsoleteGroups, ExistWhileTheUpdateIsRead)
{
    dispatchtest::DispatchDeal d(false);
    cm_init_cmosymbl(d.cmop);
    d.start_base_text("DEFINE OBSOLETE_GROUP_NAMES \"OLD1\", \"OLD2\"\n");
    ASSERT_FALSE(d.dispatch(0).raised);
    CMO *c = d.cmop;
    cm_setup_group(c, 0);
    const int max_before = c->cmo_max_groupno;
    const int mode_before = c->cmo_group_creation_mode;
    const std::string cdu = "! TEST1.CDU  VERSION 8\nAS OF 20200601\nSERVICER_ADVANCE GROUP \"OLD2\" NEVER\n"
                            "CDU VARIANCE = 0.00\n";
    const auto raised = read_update(d, cdu, 1);
    ASSERT_FALSE(raised.raised) << raised.msg;
    EXPECT_EQ(c->cmo_max_groupno, max_before);
    EXPECT_EQ(get_group_int_choice(c, "OLD1"), -1);
    EXPECT_EQ(get_group_int_choice(c, "OLD2"), -1);
    EXPECT_EQ(c->cmo_group_creation_mode, mode_before);
    EXPECT_EQ(c->cmo_obsolete_groups_active, 0);

    // Outside an update file the name is refused.
    d.start_base_text("SERVICER_ADVANCE GROUP \"OLD2\" NEVER\n");
    const auto refused = d.dispatch(0);
    EXPECT_TRUE(refused.raised);
    EXPECT_NE(refused.msg.find("Group name \"OLD2\" is obsolete and can't be used"), std::string::npos) << refused.msg;
}

// A deal built from agency pool data takes the month's pool data in place
// of an update file: with no month to read (no settlement date) the pool
// data reader refuses it, and the update file is not opened.
TEST(CduPoolDeal, ReadsPoolDataInPlaceOfTheFile)
{
    dispatchtest::DispatchDeal d(false);
    cm_init_cmosymbl(d.cmop);
    CMO *c = d.cmop;
    c->cmo_pool_deal_type = 1;
    c->cmo_pars_cdu_date = 20200601;
    const auto raised = d.trapped([&] { cm_pars_cdu(c, 1); });
    EXPECT_TRUE(raised.raised);
    EXPECT_NE(raised.msg.find("needs a settlement date"), std::string::npos) << raised.msg;
    EXPECT_EQ(raised.msg.find("no update file is open"), std::string::npos) << raised.msg;
}

// What an update file does for the expenses, on a deal read from a base
// text (a deal with an expense does not open through the interface yet: the
// walk back through the update files refuses it): the MISCVAL values that
// the update leaves unset come from their expressions for the months the
// update is (2 settlement, 4 latest; 6 when the latest lies before the
// settlement), and the unpaid amount of the base file, the amount at issue,
// is not taken as the update's own.
TEST(CduExpenses, MiscvalsOfTheUpdateMonthAndUpdateValues)
{
    const struct Row {
        const char *name;
        int64_t latest, settle; // the deal's latest and settlement update dates
        double want_latest, want_settle;
    } rows[] = {
        {"latest and settlement", 20200601, 20200601, 2.0, 2.0},
        {"latest before the settlement", 20200601, 20200701, 2.0, 2.0},
        {"latest after the settlement", 20200601, 20200501, 2.0, CMO_EXPMISCVAL_UNSET},
        {"settlement only", 20200701, 20200601, CMO_EXPMISCVAL_UNSET, 2.0},
        {"neither", 20200701, 20200501, CMO_EXPMISCVAL_UNSET, CMO_EXPMISCVAL_UNSET},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        dispatchtest::DispatchDeal d(false);
        cm_init_cmosymbl(d.cmop);
        d.start_base_text("EXPENSE \"FEE\" = (1); UNPAID_AMT 7 MISCVAL \"M\" (2);\n");
        ASSERT_FALSE(d.dispatch(0).raised);
        CMO *c = d.cmop;
        EXPENSE *expp = cm_name_expp(c, "FEE", 0, nullptr);
        ASSERT_NE(expp, nullptr);
        EXPMISCVAL *mvp = cm_expmiscvalp(c, expp, "M", 0);
        ASSERT_NE(mvp, nullptr);
        ASSERT_EQ(expp->exp_cur_unpaid_amt, 7.0);

        c->cmo_latest_cdu_date = r.latest;
        c->cmo_settle_cdu_date = r.settle;
        const auto raised = read_update(d, kJuneCdu, r.latest == 20200601);
        EXPECT_FALSE(raised.raised) << raised.msg;
        EXPECT_EQ(mvp->emv_latest_val, r.want_latest);
        EXPECT_EQ(mvp->emv_settle_val, r.want_settle);
        EXPECT_EQ(mvp->emv_cdi_val, CMO_EXPMISCVAL_UNSET); // not the update's to set
        EXPECT_EQ(expp->exp_unpaid_amt, 7.0);
        EXPECT_EQ(expp->exp_cur_unpaid_amt, 0.0);
    }
}

// A hedge leg's shortfall reported by one update file is not reported by
// the next one that leaves it out.
TEST(CduReset, HedgeLegShortfallsStartUnreported)
{
    dispatchtest::DispatchDeal d(false);
    cm_init_cmosymbl(d.cmop);
    d.start_base_text("DEFINE HEDGE \"H\"\nHEDGE \"H\" TYPE SWAP LEG \"R\" DEAL_RECEIVES FORMULA 0.01"
                      " LEG \"P\" DEAL_PAYS FORMULA 0.05\n");
    const auto base = d.dispatch(0);
    ASSERT_FALSE(base.raised) << base.msg;
    HEDGE *hp = cm_hedge_namep(d.cmop, "H");
    ASSERT_NE(hp, nullptr);
    HEDGE_LEG *lp = cm_hedge_leg_namep(d.cmop, hp, "P");
    ASSERT_NE(lp, nullptr);
    CMO *c = d.cmop;
    c->cmo_latest_cdu_date = c->cmo_settle_cdu_date = 20200601;
    auto r = read_update(d, "! TEST1.CDU  VERSION 8\nAS OF 20200601\nHEDGE \"H\" LEG \"P\" SHORTFALL 12.5\nCDU VARIANCE = 0.00\n", 1);
    ASSERT_FALSE(r.raised) << r.msg;
    EXPECT_EQ(lp->hleg_shortfall_read, 12.5);
    r = read_update(d, kJuneCdu, 1);
    ASSERT_FALSE(r.raised) << r.msg;
    EXPECT_EQ(lp->hleg_shortfall_read, 0.0);
}

// A tranche's distribution row of one update file is not the row of an
// update file read after it that has none (the history reads earlier
// months after later ones): the thin deal, opened, reads an update with a
// row for A and then one without.
TEST(CduReset, DistributionsStartEmpty)
{
    testsupport::FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    auto read = [&](const std::string &text) {
        testsupport::TempDir dir;
        dir.write("test1.cdu", text);
        // The update the deal was opened with stays the deal's.
        CmoKeep<char *> keep_fn(c->cmo_cdu_fn);
        CmoKeep<NORVAFILE *> keep_file(c->cmo_cdu_file);
        c->cmo_pars_cdu_date = 20200601;
        c->cmo_cdu_fn = norvasys_cpymalloc((dir / "test1.cdu").c_str(), &c->cmo_sys, nullptr);
        c->cmo_cdu_file = cmo_norvafile_fopen(c, c->cmo_cdu_fn, "rb");
        const int code = run_trapped(c, [&] { cm_pars_cdu(c, 1); });
        PARS_STATUS *ps = &c->cmo_pars_status;
        if (ps->cmo_pars_dealfp == c->cmo_cdu_file) ps->cmo_pars_dealfp = nullptr;
        if (ps->cmo_pars_fname == c->cmo_cdu_fn) ps->cmo_pars_fname = nullptr;
        if (c->cmo_cdu_file) cmo_norvafile_free(c, &c->cmo_cdu_file);
        norvasys_free(c->cmo_cdu_fn, 0, &c->cmo_sys, nullptr);
        c->cmo_cdu_fn = nullptr;
        return code;
    };
    const TRANCHE *a = c->cmo_vtranches[1];
    ASSERT_EQ(read("! TEST1.CDU  VERSION 8\nAS OF 20200601\n!\n! Tranche_Distributions:   version 3\n"
                   "  A   10.50   20.25   30.12   40.00   50.00   0.00   0.00\n!\nCDU VARIANCE = 0.00\n"),
              0)
        << d.msg();
    ASSERT_EQ(a->t_dist_read, 1);
    EXPECT_EQ(a->t_dist[0], 20.25);
    EXPECT_EQ(a->t_dist[1], 10.5);
    ASSERT_EQ(read(kJuneCdu), 0) << d.msg();
    EXPECT_EQ(a->t_dist_read, 0);
    for (int i = 0; i < 26; i++) EXPECT_EQ(a->t_dist[i], 0.0) << i;
}

// An IRR account with dated balances starts an update month from the
// balance of that month, and keeps its own in a month without one. No
// record gives the dated balances yet: the test makes them.
TEST(CduReset, IrrAccountsTakeTheirDatedBalance)
{
    using Dated = std::vector<std::pair<long, double>>;
    const struct Row {
        const char *name;
        Dated dated;
        double want; // the balance in the June update
    } rows[] = {
        {"May and June", {{20200501, 100.0}, {20200601, 250.0}}, 250.0},
        {"May and July", {{20200501, 100.0}, {20200701, 300.0}}, 50.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        dispatchtest::DispatchDeal d(false);
        CMO *c = d.cmop;
        int created = 0;
        IRR *irrp = cm_name_irrp(c, "X", 1, &created);
        ASSERT_NE(irrp, nullptr);
        IRR_ADDL_BAL **linkp = &irrp->irr_addl_bals;
        for (const auto &[date, bal] : r.dated) {
            auto *ep = (IRR_ADDL_BAL *)norvasys_sizemalloc_exact(sizeof(IRR_ADDL_BAL), &c->cmo_sys, nullptr);
            ep->iab_date = date;
            ep->iab_balance = bal;
            *linkp = ep;
            linkp = &ep->iab_next;
        }
        irrp->irr_cur_balance = irrp->irr_block.pb_balance = 50.0;
        c->cmo_latest_cdu_date = c->cmo_settle_cdu_date = 20200601;
        const auto raised = read_update(d, kJuneCdu, 1);
        ASSERT_FALSE(raised.raised) << raised.msg;
        EXPECT_EQ(irrp->irr_cur_balance, r.want);
        EXPECT_EQ(irrp->irr_block.pb_balance, r.want);
    }
}

// The latest update file of a deal whose collateral is backed by child
// deals that the child-depth limit 1 keeps unread: collateral given at
// PORTFOLIO level leaves the deal below trading accuracy, which a host
// must have accepted.
TEST(CduPortfolio, PortfolioCollateralOfUnreadChildren)
{
    const char *const portfolio = "! TEST1.CDU  VERSION 8 PORTFOLIO\nAS OF 20200601\n!\nCDU VARIANCE = 0.00\n";
    const struct Row {
        const char *name;
        const char *cdu;
        int child_backed, topdeal_only, not_required;
        const char *want; // a part of the error; nullptr: none
        int not_at_trading_accuracy;
    } rows[] = {
        {"PORTFOLIO, accepted", portfolio, 1, 1, 1, nullptr, 1},
        {"PORTFOLIO, not accepted", portfolio, 1, 1, 0,
         "CDU collateral is at PORTFOLIO level of accuracy. To access, set qelmmisc_trading_accuracy_not_required = TRUE",
         0},
        {"no PORTFOLIO", kJuneCdu, 1, 1, 0, nullptr, 0},
        {"children read", portfolio, 1, 0, 0, nullptr, 0},
        {"no child-backed collateral", portfolio, 0, 1, 0, nullptr, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        dispatchtest::DispatchDeal d(false);
        CMO *c = d.cmop;
        c->cmo_latest_cdu_date = 20200601;
        c->cmo_has_child_backed_collat = (unsigned char)r.child_backed;
        c->cmo_pars_topdeal_only = r.topdeal_only;
        c->cmo_trading_accuracy_not_required = (unsigned char)r.not_required;
        const auto raised = read_update(d, r.cdu, 1);
        EXPECT_EQ(raised.raised, r.want != nullptr) << raised.msg;
        if (r.want) {
            EXPECT_NE(raised.msg.find(r.want), std::string::npos) << raised.msg;
        }
        EXPECT_EQ(c->cmo_not_at_trading_accuracy, r.not_at_trading_accuracy);
    }
}

// The AS OF line of the latest update file. TEST1 is an agency deal, whose
// collateral pays on the 1st, before the deal's 25th, with no further lag:
// the update of June 2020 is that of the collateral payment of 20200601,
// and a given collateral as-of date must lie from 20200601 up to 20200630.
TEST(CduDealAsof, CollateralAsofAndDeterminationDates)
{
    const struct Row {
        const char *name;
        const char *asof; // the AS OF line
        int level;
        const char *want;       // a part of the failed open's messages; nullptr: the deal opens
        int64_t collat_asof;    // then the deal's collateral as-of date
        int64_t collat_paydate; // and its collateral as-of pay date
    } rows[] = {
        {"no collateral date", "AS OF 20200601", 0, nullptr, 0, 20200601},
        {"the computed date given", "AS OF 20200601 (20200601)", 0, nullptr, 20200601, 20200601},
        {"the last day of the collateral month", "AS OF 20200601 (20200630)", 0, nullptr, 20200630, 20200630},
        {"the day before the collateral month", "AS OF 20200601 (20200531)", 0,
         "collat asof date (20200531) is inconsistent with CDU date (20200601) - should be in CDU (20200501)", 0, 0},
        {"a date two collateral months on", "AS OF 20200601 (20200810)", 0,
         "collat asof date (20200810) is inconsistent with CDU date (20200601) - should be in CDU (20200801)", 0, 0},
        {"the matching determination date, level 12", "AS OF 20200601 DETERMINATION 20200601", 12, nullptr, 0,
         20200601},
        {"another determination date, level 11", "AS OF 20200601 DETERMINATION 20200615", 11, nullptr, 0, 20200601},
        {"another determination date, level 12", "AS OF 20200601 DETERMINATION 20200615", 12,
         "determination date in CDU (20200615) does not match CDI (20200601)", 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EditedThinDeal d(kNoCusip, {"AS OF 20200601", r.asof}, r.level);
        if (r.want) {
            EXPECT_EQ(d.h, nullptr);
            EXPECT_NE(d.msg().find(r.want), std::string::npos) << d.msg();
            continue;
        }
        ASSERT_NE(d.h, nullptr) << d.msg();
        EXPECT_EQ(d.cmop()->cmo_collat_asof_date, r.collat_asof);
        EXPECT_EQ(d.cmop()->cmo_collat_asof_paydate, r.collat_paydate);
    }
}

} // namespace
