// qelm_write_cdu on the fixture tests/data/cduw/ (the thin deal with an
// identifier for tranche A only): the file written for the update month
// against tests/data/cduw/expected_lines.py (its --data output), the
// options, the "as of" and variance forms, which tranches get a factor
// line, the section hook's keys and the failure paths. The sections after
// the tranche factors are the stand-ins of tests/support/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoreftab.h"
#include "sys/sys_internal.h"
#include "support/countdown_alloc.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/qelm_misc.h"
#include "support/tempdir.h"
#include "support/wcdu_sections_double.h"

namespace {

// 2026-12-28 12:00 local time, the clock the expected files were made for.
time_t fixed_now()
{
    struct tm t{};
    t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 28, t.tm_hour = 12;
    t.tm_isdst = -1;
    return mktime(&t);
}

struct FixedClock {
    NORVASYS_NOWFCN saved = norvasys_set_now(fixed_now);
    ~FixedClock() { norvasys_set_now(saved); }
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The names of a directory's files that begin with the prefix (a writer's
// temporaries are its file's name with ".tmp" and a suffix).
std::vector<std::string> named_like(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(prefix, 0) == 0) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct CduDeal : testsupport::FixtureDeal {
    CduDeal() : FixtureDeal("cduw") {}
    testsupport::WcduSections sections;
    // Writes under dir; the jump code (0: written).
    int write(const std::string &dir, const char *options, CDU_LABEL_FCN hook = nullptr, FILE *fp = nullptr)
    {
        sections.blocks_bal = sections.collat_bal = 9500000.0;
        return run_trapped(c, [&] { qelm_write_cdu(h, fp, dir.c_str(), options, nullptr, hook); });
    }
};

TEST(WriteCdu, TheUpdateFileAgainstTheIndependentLines)
{
    FixedClock clock;
    struct Case {
        const char *options, *expected;
    } cases[] = {{nullptr, "expected_plain.txt"}, {"", "expected_plain.txt"}, {"FACTOR_TRUNC_6", "expected_trunc.txt"}};
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.expected);
        CduDeal d;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        testsupport::TempDir dir;
        // The month directory does not exist yet: it is made.
        ASSERT_EQ(d.write(dir / "cdu", cs.options), 0) << d.msg();
        const std::string path = dir / "cdu/2006/test1.cdu";
        EXPECT_EQ(slurp(path), slurp(std::string(TEST_DATA_DIR) + "/cduw/" + cs.expected));
        EXPECT_EQ(named_like(dir / "cdu/2006", "test1.cdu"), std::vector<std::string>{"test1.cdu"}); // no temporary
        EXPECT_EQ(d.sections.calls, (std::vector<std::string>{"distributions", "group_states", "blocks",
                                                              "group_tables", "redemptions", "misc",
                                                              "variance_stats", "collateral"}));
        // What the handle keeps: the three balances, A's original balance.
        EXPECT_NEAR(d.h->qelm_cdu_deal_bal, 5500000.0, 1e-6);
        EXPECT_DOUBLE_EQ(d.h->qelm_cdu_blocks_bal, 9500000.0);
        EXPECT_DOUBLE_EQ(d.h->qelm_cdu_collat_bal, 9500000.0);
        EXPECT_DOUBLE_EQ(d.h->qelm_vtr_origbal[1], 6000000.0);
    }
}

TEST(WriteCdu, OptionsFromTheText)
{
    struct Row {
        const char *text;
        int trunc;
        char tape;
        const char *collar;
        bool cda, forecasted, xrs;
    } rows[] = {
        {nullptr, 0, 0, "", false, false, false},
        {"FACTOR_TRUNC_6", 6, 0, "", false, false, false},
        {"FACTOR_TRUNC_ NO_CHECK", 0, 0, "", false, false, false},
        {"NO_CHECK GNMA_TAPE_", 0, '\0', "", false, false, false},
        {"GNMA_TAPE_X CDA_FILE", 0, 'X', "", true, false, false},
        {"COLLAR_DATETIME   ", 0, 0, "", false, false, false},
        {"COLLAR_DATETIME  200612T1030 XRS_FRAC", 0, 0, "200612T1030", false, false, true},
        {"FORECASTED_CDU NO_CHECK", 0, 0, "", false, true, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text ? r.text : "(null)");
        const WCDU_OPTIONS o = wcdu_parse_options(r.text);
        EXPECT_EQ(o.wo_factor_trunc, r.trunc);
        EXPECT_EQ(o.wo_gnma_tape, r.tape);
        EXPECT_STREQ(o.wo_collar_word, r.collar);
        EXPECT_EQ(o.wo_cda_file != 0, r.cda);
        EXPECT_EQ(o.wo_forecasted != 0, r.forecasted);
        EXPECT_EQ(o.wo_xrs_frac != 0, r.xrs);
    }
    EXPECT_TRUE(wcdu_parse_options("NO_CHECK").wo_no_check);
    EXPECT_TRUE(wcdu_parse_options("COLLAT_SCALED").wo_collat_scaled);
}

// The "as of" forms by the as-of payment date and the version.
TEST(WriteCdu, AsOfLine)
{
    QELM q{};
    WCDU_STATE ws{};
    ws.ws_qelmp = &q;
    ws.ws_update_date = 20200601, ws.ws_coll_paydate = 20200625, ws.ws_determ_date = 20200715;
    struct Row {
        long asof;
        int version;
        bool info_only;
        const char *line;
    } rows[] = {
        {0, 8, false, "as of 20200601 NOT_INFO_ONLY Generated on 20261228\n!\n"},
        {0, 8, true, "as of 20200601 Generated on 20261228\n!\n"},
        {0, 9, false, "as of 20200601 (20200625) Determination 20200625 NOT_INFO_ONLY Generated on 20261228\n!\n"},
        {99999999, 8, false,
         "as of 20200601 (20200715) Determination 20200625 NOT_INFO_ONLY Generated on 20261228\n!\n"},
        {20200620, 9, false,
         "as of 20200601 (20200620) Determination 20200625 NOT_INFO_ONLY Generated on 20261228\n!\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        q.qelm_asof_paydate = r.asof;
        ws.ws_version = r.version;
        ws.ws_info_only = r.info_only;
        EXPECT_EQ(wcdu_asof_text(&ws, 20261228), r.line);
    }
}

// The variance line by update kind, rules and balances; an AUTO update
// whose balances differ by more than the stored variance stores the
// difference.
TEST(WriteCdu, VarianceLine)
{
    struct Row {
        int qa, norules;
        bool scaled;
        double v, deal, collat, max_pct;
        const char *line;
        double stored;
    } rows[] = {
        {0, 0, true, 5.0, 0, 0, -1, "!\n! CDU variance = $0.00    COLLAT_SCALED\n", 5.0},
        {0, 1, false, 0.004, 0, 0, -1, "!\n! CDU variance = $0.00   NORULE\n", 0.004},
        {0, 1, false, -12.5, 0, 0, -1, "!\n! CDU variance = $-12.50   NORULE\n", -12.5},
        {1, 0, false, 10.0, 100.0, 95.0, -1, "!\n! CDU variance = $0.00    AUTO  $10.00\n", 10.0},
        {1, 0, false, 1.0, 100.0, 95.0, -1, "!\n! CDU variance = $0.00    AUTO  $5.00\n", 5.0},
        {1, 0, false, 8888888.0, 100.0, 100.0, -1, "!\n! CDU variance = $0.00    AUTO  $0.00\n", 0.0},
        {0, 0, false, 0.003, 0, 0, -1, "!\n! CDU variance = $0.00\n", 0.003},
        {2, 0, false, 7.25, 0, 0, 0.5, "!\n! CDU variance = $7.25 MAX_TRANCHE_PCT A 0.500000\n", 7.25},
        {3, 0, false, 0.001, 0, 0, 0.5, "!\n! CDU variance = $0.00   NOTIONAL\n", 0.001},
        {6, 0, false, 3.0, 0, 0, -1, "!\n! CDU variance = $3.00   NOTIONAL\n", 3.0},
    };
    char a[] = "A";
    char *names[2] = {nullptr, a};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        QELM q{};
        q.qelm_vtr_n = 2, q.qelm_vtr_name = names;
        q.qelm_cduqa_type = r.qa, q.qelm_norules = r.norules, q.qelm_cdu_variance = r.v;
        q.qelm_cdu_max_tranche_pct = r.max_pct, q.qelm_cdu_max_tranche = 1;
        WCDU_STATE ws{};
        ws.ws_qelmp = &q;
        ws.ws_opt.wo_collat_scaled = r.scaled;
        ws.ws_deal_bal = r.deal, ws.ws_collat_bal = r.collat;
        EXPECT_EQ(wcdu_variance_line(&ws), r.line);
        EXPECT_DOUBLE_EQ(q.qelm_cdu_variance, r.stored);
    }
}

// Which tranche gets a factor line, and what it adds to the deal balance.
TEST(WriteCdu, ReportableTranchesAndTheDealBalance)
{
    struct Row {
        const char *id;
        double coupon, factor;
        int category;
        double origbal;
        bool reportable;
        double deal_bal;
    } rows[] = {
        {"123456782", 5.5, 0.5, 0, 6000000, true, 3000000.0},
        {"XXXXXXXXX", 5.5, 0.5, 0, 6000000, false, 0.0},
        {"?23456782", 5.5, 0.5, 0, 6000000, false, 0.0},
        {"12345678", 5.5, 0.5, 0, 6000000, false, 0.0},
        {"123456782", 8888888.0, 0.5, 0, 6000000, false, 0.0},
        {"123456782", 5.5, -0.1, 0, 6000000, false, 0.0},
        // No original balance: the factor is an amount for the amount categories.
        {"123456782", 5.5, 125000.0, 2, 0.0, true, 125000.0},
        {"123456782", 5.5, 125000.0, 0, 0.0, true, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.id) + " category " + std::to_string(r.category));
        CduDeal d;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        TRANCHE *a = d.c->cmo_vtranches[1];
        snprintf(a->t_cusip, sizeof a->t_cusip, "%s", r.id);
        a->t_origbal = r.origbal;
        d.h->qelm_vtr_origbal[1] = r.origbal;
        d.h->qelm_vtr_coupon[1] = r.coupon;
        d.h->qelm_vtr_deal_factor[1] = r.factor;
        d.h->qelm_deal_category = r.category;
        EXPECT_EQ(wcdu_reportable(d.h, 1), r.reportable);
        EXPECT_FALSE(wcdu_reportable(d.h, 2)); // B has no identifier
        WCDU_STATE ws{};
        ws.ws_qelmp = d.h, ws.ws_cmop = d.c;
        double bal = -1;
        ASSERT_EQ(run_trapped(d.c, [&] { bal = wcdu_deal_balance(&ws); }), 0) << d.msg();
        EXPECT_NEAR(bal, r.deal_bal, 1e-6);
    }
}

// A hook that records every key: it rewrites the header line, takes the
// update as info only, forces tranche B and gives A a payment and two
// ratings.
std::vector<std::string> g_keys;
void recording_hook(const char *key, void *item, void *)
{
    g_keys.push_back(key);
    const std::string k = key;
    if (k == "CKEY:") {
        strcat(static_cast<char *>(item), " HOOKED");
    } else if (k == "INFO_ONLY_RUN:") {
        *static_cast<int *>(item) = 1;
    } else if (k == "TR_FORCE_REPORT:2") {
        *static_cast<int *>(item) = 1;
    } else if (k == "TRFACTOR:") {
        auto *r = static_cast<WCDUTRFAC *>(item);
        if (r->wcdutrfac_trancheno != 1) return;
        r->wcdutrfac_intpmt = 27500.0;
        r->wcdutrfac_ratings = static_cast<WCDU_RATING **>(calloc(2, sizeof(WCDU_RATING *)));
        for (int i = 0; i < 2; i++) r->wcdutrfac_ratings[i] = static_cast<WCDU_RATING *>(calloc(1, sizeof(WCDU_RATING)));
        r->wcdutrfac_ratings[0]->wcdurt_rating = strdup("AAA");
        r->wcdutrfac_ratings[0]->wcdurt_at_paydate = strdup("AA+");
        r->wcdutrfac_ratings[1]->wcdurt_rating = strdup("Aaa");
        auto *w = static_cast<WCDU_WATCH *>(calloc(1, sizeof(WCDU_WATCH)));
        w->wcduw_agency = 1, w->wcduw_action = 2, w->wcduw_date = 20200515;
        r->wcdutrfac_watches = w;
    }
}

TEST(WriteCdu, TheSectionHookSeesEveryKeyInOrder)
{
    FixedClock clock;
    CduDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    // Two agencies for the ratings (the deal itself uses none); the
    // handle's own list is put back before it is freed.
    char moodys[] = "MOODYS", fitch[] = "FITCH";
    RATING_AGENCY agencies[2] = {};
    agencies[0].ragency_code = moodys, agencies[1].ragency_code = fitch;
    void *listed[3] = {&agencies[0], &agencies[1], nullptr};
    void **own_list = d.h->qelm_rating_agencies;
    const int own_n = d.h->qelm_n_rating_agencies;
    d.h->qelm_rating_agencies = listed, d.h->qelm_n_rating_agencies = 2;
    d.h->qelm_portfolio = 1;
    g_keys.clear();
    testsupport::TempDir dir;
    const int jump = d.write(dir.path(), nullptr, recording_hook);
    d.h->qelm_rating_agencies = own_list, d.h->qelm_n_rating_agencies = own_n;
    ASSERT_EQ(jump, 0) << d.msg();
    EXPECT_EQ(g_keys, (std::vector<std::string>{"PARTIAL_CDU:", "CKEY:", "INFO_ONLY_RUN:", "TR_FORCE_REPORT:1",
                                                "TRFACTOR:", "TR_FORCE_REPORT:2", "TRFACTOR:",
                                                "TRANCHE_ADDLPMT_INFO:", "CDU_DEAL_COMMENT_STR:"}));
    const std::string text = slurp(dir / "2006/test1.cdu");
    EXPECT_EQ(text.substr(0, text.find('\n')), "! TEST1.CDU  Version 8  PORTFOLIO HOOKED");
    EXPECT_NE(text.find("as of 20200601 Generated on 20261228\n!\n! PORTFOLIO_STRING \"INFO_ONLY\"\n!\n"),
              std::string::npos);
    // A's line: the payment, the rating with its pay-date clause and the
    // next rating with the prefix again, then the watch; B's forced line.
    char expect_a[512];
    snprintf(expect_a, sizeof expect_a,
             " %-6s %9s %15.9f %s %15.12f INTPMT %12.2f RATING %s \"AAA\" {#VERCOMP}{3.3F}{AT_PAYDATE %s "
             "\"AA+\"}{} RATING %s \"Aaa\" RATING_WATCH(%s DOWNGRADE 20200515)\n",
             "A", "123456782", 5.5, "", 0.916666666666667, 27500.0, moodys, moodys, fitch, fitch);
    EXPECT_NE(text.find(expect_a), std::string::npos) << text;
    char expect_b[128];
    snprintf(expect_b, sizeof expect_b, " %-6s %9s %15.9f %s %15.12f\n", "B", "", 5.5, "", 1.0);
    EXPECT_NE(text.find(expect_b), std::string::npos) << text;
}

// A section that fails: the writer's own file is removed and the update
// already stored stays; a caller's stream stays open; and under the
// countdown allocator nothing the writer made is left behind.
TEST(WriteCdu, AFailingSectionLeavesTheStoredUpdate)
{
    CduDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.sections.fail_in = "misc";
    testsupport::TempDir dir;
    ASSERT_EQ(mkdir((dir / "2006").c_str(), 0700), 0);
    dir.write("2006/test1.cdu", "stored update\n");
    EXPECT_NE(d.write(dir.path(), nullptr), 0);
    EXPECT_EQ(d.msg(), "section failed");
    EXPECT_EQ(slurp(dir / "2006/test1.cdu"), "stored update\n");
    EXPECT_EQ(named_like(dir / "2006", "test1.cdu"), std::vector<std::string>{"test1.cdu"}); // no temporary

    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    EXPECT_NE(d.write(dir.path(), nullptr, nullptr, fp), 0);
    EXPECT_EQ(fputs("still open\n", fp) >= 0 && fflush(fp) == 0, true);
    rewind(fp);
    char first[64] = "";
    ASSERT_NE(fgets(first, sizeof first, fp), nullptr);
    EXPECT_STREQ(first, "! TEST1.CDU  Version 8 \n");
    fclose(fp);

    d.sections.fail_in.clear();
    testsupport::CountdownAlloc alloc;
    alloc.fail_at(1);
    EXPECT_NE(d.write(dir.path(), nullptr), 0);
    EXPECT_EQ(alloc.outstanding(), 0);
    EXPECT_EQ(slurp(dir / "2006/test1.cdu"), "stored update\n");
}

// A CDO deal's version 9 file as a CDA section: the CDA header first, the
// CDU_START frame with the "as of" text twice, and no balance summary,
// variance line or end hooks before CDU_END.
std::vector<std::string> g_v9_keys;
void v9_hook(const char *key, void *, void *) { g_v9_keys.push_back(key); }

TEST(WriteCdu, VersionNineCdaSection)
{
    FixedClock clock;
    CduDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.c->cmo_deal_type = 19, d.c->cmo_cdo_flag = 2;
    d.h->qelm_portfolio = 1;
    d.c->cmo_portstr_mode = 1; // the deal's portfolio string said INFO_ONLY: no info-only question
    testsupport::TempDir dir;
    g_v9_keys.clear();
    ASSERT_EQ(d.write(dir.path(), "CDA_FILE", v9_hook), 0) << d.msg();
    const std::string text = slurp(dir / "2006/test1.cdu");
    // The collateral pay date of the update month as the deal's clock gives it.
    const long pay = (long)cm_cdu_date_to_coll_paydate(d.c, 20200601);
    char asof_text[160];
    snprintf(asof_text, sizeof asof_text, "as of 20200601 (%ld) Determination %ld NOT_INFO_ONLY Generated on 20261228\n!\n",
             pay, pay);
    const std::string asof = asof_text;
    const std::string head = "!!! TEST1 CDA 2006\n! TEST1.CDU  Version 9  PORTFOLIO CDOCDU\n" + asof + "CDU_START: _\n" + asof;
    EXPECT_EQ(text.substr(0, head.size()), head);
    const std::string tail = "!\n!  Outstanding deal balance = $5500000.00\n!\nCDU_END: \n!\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find("CDU variance"), std::string::npos);
    EXPECT_EQ(g_v9_keys, (std::vector<std::string>{"PARTIAL_CDU:", "CKEY:", "TR_FORCE_REPORT:1", "TRFACTOR:",
                                                   "TR_FORCE_REPORT:2", "TRANCHE_ADDLPMT_INFO:"}));
}

// With an INSTRUCT callback and no stream no file is made: the callback
// gets the update month and the records once, and the list is released
// after it. A type-20 CDO deal of an EECOL update has its period put back.
int g_instruct_calls = 0, g_instruct_yymm = 0;
int instruct(QELM *, INSTRUCT_TRBLKU_INFO **headp, int yymm)
{
    ++g_instruct_calls, g_instruct_yymm = yymm;
    EXPECT_NE(headp, nullptr);
    return 0;
}

TEST(WriteCdu, InstructRecordsOnlyAndThePeriodPutBack)
{
    CduDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.c->cmo_deal_type = 20, d.c->cmo_cdo_flag = 2;
    d.h->qelm_cduqa_type = 6;
    const int curper = d.c->cmo_curper;
    testsupport::TempDir dir;
    g_instruct_calls = 0;
    d.sections.blocks_bal = d.sections.collat_bal = 0;
    ASSERT_EQ(run_trapped(d.c, [&] { qelm_write_cdu(d.h, nullptr, dir.path().c_str(), nullptr, instruct, nullptr); }), 0)
        << d.msg();
    EXPECT_EQ(g_instruct_calls, 1);
    EXPECT_EQ(g_instruct_yymm, 2006);
    EXPECT_FALSE(exists(dir / "2006"));
    EXPECT_EQ(d.c->cmo_curper, curper);
    // The same when a section fails.
    d.sections.fail_in = "blocks";
    EXPECT_NE(run_trapped(d.c, [&] { qelm_write_cdu(d.h, nullptr, dir.path().c_str(), nullptr, instruct, nullptr); }), 0);
    EXPECT_EQ(d.c->cmo_curper, curper);
    EXPECT_EQ(g_instruct_calls, 1);
}

// The factor section by the kind of update, written to the caller's
// stream: the FLASH line alone for a CDA section of a forecast, no factor
// lines for a forecast of an ordinary deal, and for a settle-prefixed deal
// the settlement line, its hook and the factor of the first block's
// balance; the amount categories write the lines live.
std::vector<std::string> g_variant_keys;
void variant_hook(const char *key, void *, void *) { g_variant_keys.push_back(key); }

std::string read_stream(FILE *fp)
{
    std::string text;
    rewind(fp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
    return text;
}

TEST(WriteCdu, FactorSectionVariants)
{
    struct Row {
        const char *name, *options;
        int qa, category;
        std::vector<std::string> present, absent, keys_present;
    } rows[] = {
        {"TEST1", "CDA_FILE", 2, 0, {"!\n! FLASH Agency Tranche Factors\n!\n"}, {"Tranche Factors:", "Outstanding"}, {}},
        {"TEST1", "FORECASTED_CDU NO_CHECK", 0, 0,
         {"! FORECASTED_CDU NO_CHECK\n!\n", "!\n!  Outstanding deal balance = $5500000.00\n"},
         {"Tranche Factors:", "!! FORECASTED"}, {}},
        {"S#TEST1", "FORECASTED_CDU NO_CHECK", 0, 2,
         {"ifdef #_CMOVER_3.3j1 _\n SETTLEMENT DATE ", "  Tranche Factors:\n", " A      123456782     5.500000000 "},
         {}, {"WRITE_SUPER_INFO:", "TRFACTOR:"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.name) + " " + r.options);
        CduDeal d;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        char name[32];
        snprintf(name, sizeof name, "%s", r.name);
        char *own_name = d.h->qelm_dealname;
        d.h->qelm_dealname = name;
        d.h->qelm_cduqa_type = r.qa, d.h->qelm_deal_category = r.category;
        FILE *fp = tmpfile();
        ASSERT_NE(fp, nullptr);
        g_variant_keys.clear();
        const int jump = d.write("unused", r.options, variant_hook, fp);
        d.h->qelm_dealname = own_name;
        const std::string text = read_stream(fp);
        fclose(fp);
        ASSERT_EQ(jump, 0) << d.msg();
        for (const std::string &p : r.present) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
        for (const std::string &a : r.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
        for (const std::string &k : r.keys_present)
            EXPECT_NE(std::find(g_variant_keys.begin(), g_variant_keys.end(), k), g_variant_keys.end()) << k;
    }
}

// A file that cannot be made, even after its directories: the path and
// the disk message.
TEST(WriteCdu, AnUnwritablePathIsReported)
{
    CduDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir dir;
    dir.write("file", "a file where the directory would be\n");
    EXPECT_NE(d.write(dir / "file", nullptr), 0);
    EXPECT_EQ(d.msg(), dir / "file/2006/TEST1.CDU -- can't create! check the disk");
}

// Called without a trap of the caller's, on a handle that asks for failure
// returns: the failure comes back to the host (the call's answer 1, the
// error flag and message, the user error callback), and the process goes on.
int g_errfcn_calls = 0;
void count_errfcn(QELM *, ERRINFO *, CMO *) { g_errfcn_calls++; }

TEST(WriteCdu, AnUnwritableDestinationIsTheCallsError)
{
    CduDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.h->qelm_return_if_error, 1);
    qelm_set_deal_errfcn(d.h, count_errfcn);
    g_errfcn_calls = 0;
    testsupport::TempDir dir;
    dir.write("file", "a file where the directory would be\n");
    const std::string root = dir / "file";
    d.sections.blocks_bal = d.sections.collat_bal = 9500000.0;
    EXPECT_EQ(qelm_write_cdu(d.h, nullptr, root.c_str(), nullptr, nullptr, nullptr), 1);
    EXPECT_NE(cm_cmoerrp(d.c)->cmoerr_errflag, 0);
    EXPECT_EQ(d.msg(), dir / "file/2006/TEST1.CDU -- can't create! check the disk");
    EXPECT_EQ(g_errfcn_calls, 1);
    qelm_set_deal_errfcn(d.h, nullptr);
}

// The deal copied into a directory of the test: without a directory of
// the host's, the writer would replace the update file the deal was read
// from; it refuses and the file stays as it was. Named by the host, the
// directory's file is replaced, through a new file renamed over it.
TEST(WriteCdu, TheDealsOwnUpdateFileIsReplacedOnlyWhenTheHostNamesIt)
{
    FixedClock clock;
    testsupport::TempDir dir;
    std::filesystem::copy(std::string(TEST_DATA_DIR) + "/cduw", dir.path(), std::filesystem::copy_options::recursive);
    const std::string stored = slurp(dir / "cdu/2006/test1.cdu");
    ASSERT_FALSE(stored.empty());
    testsupport::WcduSections sections;
    sections.blocks_bal = sections.collat_bal = 9500000.0;
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = dir / "cdi" + " " + dir / "cdu";
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    h->qelm_return_if_error = 1;
    EXPECT_EQ(qelm_write_cdu(h, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    const std::string msg = cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
    EXPECT_EQ(msg.rfind("QELM_WRITE_CDU: " + dir.path() + "/cdu/2006/TEST1.CDU is the file the deal was read from; it "
                        "is replaced only when the host names its directory",
                        0),
              0u)
        << msg;
    EXPECT_EQ(slurp(dir / "cdu/2006/test1.cdu"), stored);
    const std::string cdu_dir = dir / "cdu";
    EXPECT_EQ(qelm_write_cdu(h, nullptr, cdu_dir.c_str(), nullptr, nullptr, nullptr), 0)
        << cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
    EXPECT_EQ(slurp(dir / "cdu/2006/test1.cdu"), slurp(std::string(TEST_DATA_DIR) + "/cduw/expected_plain.txt"));
    EXPECT_EQ(named_like(dir / "cdu/2006", "test1.cdu"), std::vector<std::string>{"test1.cdu"}); // no temporary
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
}

TEST(WriteCduDeath, ABadHandleEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QELM zeroed{};
    EXPECT_EXIT(
        {
            dup2(2, 1);
            qelm_write_cdu(&zeroed, nullptr, "/tmp", nullptr, nullptr, nullptr);
        },
        ::testing::ExitedWithCode(1), "QELM_WRITE_CDU: bad qelmp");
}

} // namespace
