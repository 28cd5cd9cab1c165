// The collateral section of an update file written from the thin deal of
// tests/data/thin/ (one FNMA pool, factor 0.95 of 10,000,000 at the update
// of June 2020): the section's own lines, the pools left out, ARM sub-pool
// entries giving a line each, a group number beyond 255, the plug block the
// hook asks for, a bullet child pool written twice, the CDA_FILE form; and the whole file read back by the
// loader, giving the same pool, tranche factors and a 6 % CPR run. The
// sections before the collateral are the stand-ins of tests/support/ (the
// tranche factors and the head are the writer's own).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmodomain.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/fileio.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/wcdu_sections_double.h"

namespace {

using testsupport::slurp;

std::string between(const std::string &text, const std::string &from, const std::string &to)
{
    const size_t a = text.find(from);
    if (a == std::string::npos) return "";
    const size_t b = text.find(to, a);
    return b == std::string::npos ? text.substr(a) : text.substr(a, b + to.size() - a);
}

struct ThinDeal : testsupport::FixtureDeal {
    ThinDeal() : FixtureDeal("thin")
    {
        sections.real_collateral = true;
        sections.blocks_bal = 9500000.0;
    }
    testsupport::WcduSections sections;
    // The update file written under dir (empty on failure).
    std::string write(const std::string &dir, const char *options = nullptr, CDU_LABEL_FCN hook = nullptr,
                      int *jumpp = nullptr)
    {
        const int jump = run_trapped(c, [&] { qelm_write_cdu(h, nullptr, dir.c_str(), options, nullptr, hook); });
        if (jumpp) *jumpp = jump;
        else EXPECT_EQ(jump, 0) << msg();
        return jump ? "" : slurp(dir + "/2006/test1.cdu");
    }
};

const char kBalanceLine[] = "\n!\n! Outstanding Collateral balance = $9500000.00  (1 pools)\n";

TEST(WcduCollat, TheThinDealsSection)
{
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir dir;
    const std::string file = d.write(dir.path());
    // The section opens, the heading follows the version-control header,
    // the one pool line (a line break before its letter), the balance of
    // 0.95 x 10,000,000 over one line.
    const std::string sect = between(file, "!\n! START_COLLAT:\n", kBalanceLine);
    ASSERT_FALSE(sect.empty()) << file;
    EXPECT_EQ(sect.find("CDOCOLLAT"), std::string::npos) << "no plug block without the hook";
    const size_t head = sect.find("!\n! START_COLLAT_HEADER:\n");
    const size_t line = sect.find("\nM      POOL1  FNMA ");
    ASSERT_NE(head, std::string::npos);
    ASSERT_NE(line, std::string::npos);
    EXPECT_LT(head, line);
    EXPECT_EQ(sect.find("\nM ", line + 1), std::string::npos) << "one pool line";
    EXPECT_DOUBLE_EQ(d.h->qelm_cdu_collat_bal, 9500000.0);
}

// The pool list of the thin deal with more pools: a WAVG and a cash pool
// (neither written nor counted) and ARM entries with fractions 0.5, 0 and
// 0.5 in one period (two lines).
TEST(WcduCollat, PoolsLeftOutSubPoolLinesAndAHighGroup)
{
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    POOL_INFO *first = d.c->cmo_mpip;
    ASSERT_NE(first, nullptr);
    POOL_INFO wavg = *first, cash = *first;
    snprintf(wavg.pi_pnum, sizeof wavg.pi_pnum, "WAVG");
    cash.pi_agency = PI_AGENCY_CASH;
    wavg.pi_armp = cash.pi_armp = nullptr;
    wavg.pi_nextp = &cash;
    cash.pi_nextp = nullptr;
    PI_ARM arms[3]{};
    arms[0].arm_subpool[0] = 0.5, arms[1].arm_subpool[0] = 0.0, arms[2].arm_subpool[0] = 0.5;
    arms[0].arm_next = &arms[1], arms[1].arm_next = &arms[2];
    PI_ARM *saved_arm = first->pi_armp;
    POOL_INFO *saved_next = first->pi_nextp;
    first->pi_armp = arms;
    first->pi_nextp = &wavg;
    WCDU_STATE ws;
    memset(&ws, 0, sizeof ws);
    ws.ws_qelmp = d.h;
    ws.ws_cmop = d.c;
    ws.ws_keep_xrs = 1;
    std::string text;
    ws.ws_textp = &text;
    std::vector<char> line(WCDU_LINE_SIZE);
    ws.ws_line = line.data();
    ws.ws_update_date = 20200601;
    const int jump = run_trapped(d.c, [&] { wcdu_collat_section(&ws); });
    first->pi_armp = saved_arm;
    first->pi_nextp = saved_next;
    ASSERT_EQ(jump, 0) << d.msg();
    EXPECT_NE(text.find("\n!\n! Outstanding Collateral balance = $9500000.00  (2 pools)\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("WAVG"), std::string::npos);
}

// "BULLET_SWITCH:" answered 1 and "NO_PLUG:" left 0: the plug block with
// its fixed lines (the thin deal has no child pools).
void plug_hook(const char *key, void *item, void *)
{
    if (strcmp(key, "BULLET_SWITCH:") == 0) *(int *)item = 1;
}

TEST(WcduCollat, ThePlugBlockWhenTheHookAsks)
{
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir dir;
    const std::string file = d.write(dir.path(), nullptr, plug_hook);
    const std::string expected = "!\n! START_COLLAT:\n"
                                 "!\n!! CDOCOLLAT_IFDEF_START:\n!\n"
                                 "ifndef #CDOCOLLAT_PLUG_ME _\n"
                                 " ifndef #CDOCOLLAT_PLUG_CHILD _\n"
                                 "  ifndef #CDOCOLLAT_PLUG_GRAND_CHILD _\n"
                                 "   ifndef #CDOCOLLAT_PLUG_NONE _\n"
                                 "    define #CDOCOLLAT_PLUG_CHILD = 1\n!\n"
                                 "ifdef #CDOCOLLAT_PLUG_ME _\n"
                                 " define #CDOCOLLAT_BULLET_REREMIC = 1\n!\n"
                                 "!! CDOCOLLAT_IFDEF_END:\n!\n";
    EXPECT_NE(file.find(expected), std::string::npos) << file;
}

// A pool backed by a child deal's tranche "A", which the hook makes a
// bullet and names: a plain pool line under the ifndef guard (no child
// link, no recent speeds) and the child line under the ifdef guard, one
// pool counted. The pool keeps the bullet category and the name; its link
// and speeds are back.
struct BulletHook {
    static inline std::vector<std::string> keys;
    static inline std::vector<bool> linked; // the pool's child link at each AMORTSCHED key
    static void fcn(const char *key, void *item, void *extra)
    {
        keys.emplace_back(key);
        if (strcmp(key, "BULLET_SWITCH:") == 0 || strcmp(key, "ASK_CREATE_POOLNAME:") == 0) *(int *)item = 1;
        if (strncmp(key, "AMORTSCHED_IFDEFSTR:", 20) == 0)
            linked.push_back(static_cast<POOL_INFO *>(extra)->pi_child_qelmp != nullptr);
    }
};

struct ChildPool {
    POOL_INFO *p;
    ChildPool(ThinDeal &d) : p(d.c->cmo_mpip)
    {
        p->pi_child_qelmp = d.h; // a link only: the writer never follows it
        p->pi_child_trname = "A";
        for (int i = 0; i < 6; i++) p->pi_prephist_cpr[i] = 6.5f, p->pi_prephist_psa[i] = 150.0f;
        BulletHook::keys.clear();
        BulletHook::linked.clear();
    }
    ~ChildPool() { p->pi_child_qelmp = nullptr, p->pi_child_trname = nullptr; }
};

TEST(WcduCollat, ABulletChildPoolIsWrittenPlainAndAsTheChild)
{
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ChildPool child(d);
    testsupport::TempDir dir;
    const std::string file = d.write(dir.path(), nullptr, BulletHook::fcn);
    const std::string plain_guard = "\n! COLLAT_CONTEXSEN ifndef #CDOCOLLAT_USE_CHILD_POOL1 _\nM      POOL1 \"POOL1 A\"  FNMA ";
    const std::string child_guard = "\n! COLLAT_CONTEXSEN ifdef #CDOCOLLAT_USE_CHILD_POOL1 _\nC      POOL1 \"POOL1 A\"  FNMA ";
    const size_t plain = file.find(plain_guard), own = file.find(child_guard);
    ASSERT_NE(plain, std::string::npos) << file;
    ASSERT_NE(own, std::string::npos) << file;
    EXPECT_LT(plain, own);
    // Neither line carries the speeds' comment; the child's lines end the pool.
    const std::string lines = file.substr(plain, file.find(kBalanceLine) - plain);
    EXPECT_EQ(lines.find("! CPR"), std::string::npos) << lines;
    const size_t child_end = file.find('\n', own + child_guard.size());
    EXPECT_EQ(file.compare(child_end, 3, "\n!\n"), 0) << lines;
    EXPECT_NE(file.find(kBalanceLine), std::string::npos) << file;
    // The plug block lists the child pool.
    EXPECT_NE(file.find(" CHILD POOL1 define #CDOCOLLAT_PLUG_ME = 1\n"), std::string::npos) << file;
    const std::string amort_key = "AMORTSCHED_IFDEFSTR:! COLLAT_CONTEXSEN ifndef #CDOCOLLAT_USE_CHILD_POOL1 _";
    EXPECT_EQ(std::count(BulletHook::keys.begin(), BulletHook::keys.end(), amort_key), 1);
    EXPECT_EQ(BulletHook::linked, std::vector<bool>{false});
    const POOL_INFO *p = child.p;
    EXPECT_EQ(p->pi_category, PI_CATEGORY_REMIC);
    ASSERT_NE(p->pi_loanattrp, nullptr);
    EXPECT_STREQ(p->pi_loanattrp->loanattr_comm_name, "POOL1 A");
    EXPECT_EQ(p->pi_child_qelmp, d.h);
    EXPECT_STREQ(p->pi_child_trname, "A");
    EXPECT_EQ(p->pi_prephist_cpr[5], 6.5f);
    EXPECT_EQ(p->pi_prephist_psa[0], 150.0f);
}

// A bullet pool whose link is the placeholder (its deal not loaded) is
// written the same way: the plain line under the ifndef guard without the
// link, the C line under the ifdef guard; the placeholder is back after.
TEST(WcduCollat, APlaceholderBulletPoolIsWrittenPlainAndAsTheChild)
{
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ChildPool child(d);
    child.p->pi_child_qelmp = nullptr;
    cm_set_pip_placeholder_link(child.p);
    testsupport::TempDir dir;
    const std::string file = d.write(dir.path(), nullptr, BulletHook::fcn);
    const CMO *link = child.p->pi_cmop;
    child.p->pi_cmop = nullptr;
    EXPECT_NE(file.find("\n! COLLAT_CONTEXSEN ifndef #CDOCOLLAT_USE_CHILD_POOL1 _\nM      POOL1 \"POOL1 A\"  FNMA "),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("\n! COLLAT_CONTEXSEN ifdef #CDOCOLLAT_USE_CHILD_POOL1 _\nC      POOL1 \"POOL1 A\"  FNMA "),
              std::string::npos)
        << file;
    EXPECT_EQ((const void *)link, (const void *)child.p->pi_pnum);
}

// A plain line that fails (an agency code no reader made) leaves the pool
// with its child link and recent speeds.
TEST(WcduCollat, AFailedBulletLinePutsTheChildLinkBack)
{
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ChildPool child(d);
    const int32_t agency = child.p->pi_agency;
    child.p->pi_agency = 999;
    testsupport::TempDir dir;
    int jump = 0;
    d.write(dir.path(), nullptr, BulletHook::fcn, &jump);
    child.p->pi_agency = agency;
    EXPECT_NE(jump, 0);
    EXPECT_NE(d.msg().find("agency code 999 outside the agency names"), std::string::npos) << d.msg();
    EXPECT_EQ(BulletHook::linked, std::vector<bool>{false});
    EXPECT_EQ(child.p->pi_child_qelmp, d.h);
    EXPECT_STREQ(child.p->pi_child_trname, "A");
    EXPECT_EQ(child.p->pi_prephist_cpr[0], 6.5f);
    EXPECT_EQ(child.p->pi_prephist_psa[5], 150.0f);
}

TEST(WcduCollat, CdaFileWritesTheFactorDateAndNoPools)
{
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir dir;
    const std::string file = d.write(dir.path(), "CDA_FILE");
    EXPECT_NE(file.find("!  Collateral factor date:   20200601\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("START_COLLAT"), std::string::npos);
    EXPECT_EQ(file.find("POOL1"), std::string::npos);
    EXPECT_DOUBLE_EQ(d.h->qelm_cdu_collat_bal, 9500000.0);
}

// The deal reopened with its written update file: the same pool, tranche
// factors and 6 % CPR flows as with the fixture's own update file.
struct Reopened {
    QELMMISC misc{};
    QELM *h = nullptr;
    explicit Reopened(const std::string &root)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        const std::string dirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + root;
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Reopened()
    {
        if (h) qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    Reopened(const Reopened &) = delete;
    Reopened &operator=(const Reopened &) = delete;
};

TEST(WcduCollat, TheWrittenFileReadsBackToTheSameDeal)
{
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir dir;
    const std::string file = d.write(dir.path());
    // The fixture's own file with the pool line written here in place of
    // its own (the whole section is read back below).
    const std::string own = slurp(std::string(TEST_DATA_DIR) + "/thin/cdu/2006/test1.cdu");
    const size_t at = file.find("\nM      POOL1 ");
    ASSERT_NE(at, std::string::npos) << file;
    const std::string line = file.substr(at + 1, file.find('\n', at + 1) - at - 1);
    const size_t own_at = own.find("\nM POOL1");
    ASSERT_NE(own_at, std::string::npos);
    testsupport::TempDir root;
    mkdir((root / "2006").c_str(), 0755);
    root.write("2006/test1.cdu", own.substr(0, own_at + 1) + line + own.substr(own.find('\n', own_at + 1)));
    Reopened r(root.path());
    ASSERT_NE(r.h, nullptr) << (r.misc.qelmmisc_errmsg[0] ? r.misc.qelmmisc_errmsg[0] : "");
    CMO *c2 = r.h->qelm_cmop;
    const POOL_INFO *p1 = d.c->cmo_mpip, *p2 = c2->cmo_mpip;
    ASSERT_NE(p2, nullptr);
    EXPECT_STREQ(p2->pi_pnum, p1->pi_pnum);
    EXPECT_DOUBLE_EQ(p2->pi_factors[0], p1->pi_factors[0]);
    EXPECT_DOUBLE_EQ(p2->pi_origbal, p1->pi_origbal);
    EXPECT_DOUBLE_EQ(p2->pi_coupon, p1->pi_coupon);
    EXPECT_DOUBLE_EQ(p2->pi_servfee, p1->pi_servfee);
    EXPECT_EQ(p2->pi_remterm, p1->pi_remterm);
    EXPECT_EQ(p2->pi_wala, p1->pi_wala);
    EXPECT_EQ(p2->pi_nextp, nullptr);
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(c2->cmo_vtranches[t]->t_factor, d.c->cmo_vtranches[t]->t_factor, 1e-12);
    }
    // A 6 % CPR run of both deals, period by period.
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    double v[2] = {0.0, 6.0};
    qelm_cashflows(r.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c2)->cmoerr_errflag, 0) << cm_cmoerrp(c2)->cmoerr_msgbuf;
    ASSERT_EQ(c2->cmo_first_curper, d.c->cmo_first_curper);
    for (int t = 1; t <= 2; t++) {
        for (int k = 0; k < 360; k++) {
            SCOPED_TRACE("tranche " + std::to_string(t) + " period " + std::to_string(k + 1));
            cm_read_tranche_extended(d.c, t, d.c->cmo_first_curper + k, 0, 1.0);
            const double a0 = d.c->cmo_dskiot[0], a1 = d.c->cmo_dskiot[1], a3 = d.c->cmo_dskiot[3];
            cm_read_tranche_extended(c2, t, c2->cmo_first_curper + k, 0, 1.0);
            EXPECT_NEAR(c2->cmo_dskiot[0], a0, 1e-6);
            EXPECT_NEAR(c2->cmo_dskiot[1], a1, 1e-6);
            EXPECT_NEAR(c2->cmo_dskiot[3], a3, 1e-6);
            if (testing::Test::HasFailure()) return;
        }
    }
}

// The written collateral section whole (its plug-in and version guards,
// the heading with the factor date, the pool line and the balance lines)
// in place of the fixture's own section: the loader reads it without
// error, with the same pool and the balance line as group 0's outstanding
// collateral balance.
TEST(WcduCollat, TheWrittenSectionReadsBack)
{
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir dir;
    const std::string file = d.write(dir.path());
    const size_t from = file.find("!\n! START_COLLAT:\n");
    const size_t to = file.find(kBalanceLine);
    ASSERT_NE(from, std::string::npos) << file;
    ASSERT_NE(to, std::string::npos) << file;
    const std::string section = file.substr(from, to + sizeof kBalanceLine - 1 - from);
    EXPECT_NE(section.find("!  Collateral factor date:  20200601\n"), std::string::npos) << section;
    const std::string own = slurp(std::string(TEST_DATA_DIR) + "/thin/cdu/2006/test1.cdu");
    const size_t own_from = own.find("! COLLATERAL\n");
    const size_t own_to = own.find("!\nCDU VARIANCE");
    ASSERT_NE(own_from, std::string::npos);
    ASSERT_NE(own_to, std::string::npos);
    testsupport::TempDir root;
    mkdir((root / "2006").c_str(), 0755);
    root.write("2006/test1.cdu", own.substr(0, own_from) + section + own.substr(own_to));
    Reopened r(root.path());
    ASSERT_NE(r.h, nullptr) << (r.misc.qelmmisc_errmsg[0] ? r.misc.qelmmisc_errmsg[0] : "") << "\n" << section;
    CMO *c2 = r.h->qelm_cmop;
    const POOL_INFO *p1 = d.c->cmo_mpip, *p2 = c2->cmo_mpip;
    ASSERT_NE(p2, nullptr);
    EXPECT_STREQ(p2->pi_pnum, p1->pi_pnum);
    EXPECT_DOUBLE_EQ(p2->pi_factors[0], p1->pi_factors[0]);
    EXPECT_DOUBLE_EQ(p2->pi_origbal, p1->pi_origbal);
    EXPECT_EQ(p2->pi_remterm, p1->pi_remterm);
    EXPECT_EQ(p2->pi_nextp, nullptr);
    EXPECT_DOUBLE_EQ(c2->cmo_vgroupp[0]->group_outstanding_bal, 9500000.0);
}

} // namespace

namespace {

// The collateral section alone, written from the thin deal's handle with a
// blocks balance of 9,000,000.
struct SectionRun {
    WCDU_STATE ws;
    std::string text;
    std::vector<char> line = std::vector<char>(WCDU_LINE_SIZE);
    explicit SectionRun(ThinDeal &d)
    {
        memset(&ws, 0, sizeof ws);
        ws.ws_qelmp = d.h;
        ws.ws_cmop = d.c;
        ws.ws_keep_xrs = 1;
        ws.ws_textp = &text;
        ws.ws_line = line.data();
        ws.ws_update_date = 20200601;
        ws.ws_blocks_bal = 9000000.0;
    }
};

// A pool of group 300 (above any 8-bit group number) in a named group: its
// balance gets the group's own balance line.
TEST(WcduCollat, AGroupNumbered300GetsItsBalanceLine)
{
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    POOL_INFO *p = c->cmo_mpip;
    ASSERT_NE(p, nullptr);
    ASSERT_NE(c->cmo_vgroupp, nullptr);
    GROUP g300 = *c->cmo_vgroupp[0];
    snprintf(g300.group_name, sizeof g300.group_name, "G300");
    g300.group_no = 300;
    std::vector<GROUP *> groups(301, nullptr);
    groups[0] = c->cmo_vgroupp[0];
    groups[300] = &g300;
    GROUP **saved_groups = c->cmo_vgroupp;
    const int32_t saved_max = c->cmo_max_groupno, saved_no = p->pi_groupno;
    c->cmo_vgroupp = groups.data();
    c->cmo_max_groupno = 300;
    p->pi_groupno = 300;
    SectionRun s(d);
    const int jump = run_trapped(c, [&] { wcdu_collat_section(&s.ws); });
    c->cmo_vgroupp = saved_groups;
    c->cmo_max_groupno = saved_max;
    p->pi_groupno = saved_no;
    ASSERT_EQ(jump, 0) << d.msg();
    EXPECT_NE(s.text.find("\n!\n! Outstanding Collateral balance = $9500000.00  (1 pools)\n"
                          "  Outstanding Collateral balance G300 = $9500000.00\n"),
              std::string::npos)
        << s.text;
}

// A factor of -999 stands for the blocks balance over the deal size; a
// DEAL_PP pool is neither written nor counted nor summed; a settle-flag
// deal's variance is the deal balance against the pools' sum, and its
// balance line counts from 0.
TEST(WcduCollat, FactorMarkDealPpPoolAndSettleFlagBalance)
{
    struct Case {
        const char *name;
        bool mark, dealpp, settle;
        const char *balance_line;
        double variance; // -1: not checked
    } cases[] = {
        {"factor -999", true, false, false, "= $9000000.00  (1 pools)\n", -1.0},
        {"DEAL_PP pool", false, true, false, "= $9500000.00  (1 pools)\n", -1.0},
        {"settle flag", false, true, true, "= $9500000.00  (1 pools)\n", 250000.0},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        ThinDeal d;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        POOL_INFO *p = d.c->cmo_mpip;
        ASSERT_NE(p, nullptr);
        POOL_INFO dealpp = *p;
        snprintf(dealpp.pi_pnum, sizeof dealpp.pi_pnum, "DEAL_PP");
        dealpp.pi_armp = nullptr;
        dealpp.pi_nextp = nullptr;
        POOL_INFO *saved_next = p->pi_nextp;
        const double saved_factor = p->pi_factors[0];
        if (cs.dealpp) p->pi_nextp = &dealpp;
        if (cs.mark) p->pi_factors[0] = -999.0;
        d.h->qelm_deal_size = 10000000.0;
        SectionRun s(d);
        s.ws.ws_settle_flag = cs.settle ? 1 : 0;
        s.ws.ws_deal_bal = 9750000.0;
        s.ws.ws_collat_bal = cs.settle ? 1234.0 : 0.0;
        d.h->qelm_cdu_variance = -1.0;
        const int jump = run_trapped(d.c, [&] { wcdu_collat_section(&s.ws); });
        p->pi_nextp = saved_next;
        p->pi_factors[0] = saved_factor;
        ASSERT_EQ(jump, 0) << d.msg();
        EXPECT_NE(s.text.find(std::string("\n!\n! Outstanding Collateral balance ") + cs.balance_line), std::string::npos)
            << s.text;
        EXPECT_EQ(s.text.find("DEAL_PP  FNMA"), std::string::npos) << s.text;
        if (cs.variance >= 0.0) {
            EXPECT_DOUBLE_EQ(d.h->qelm_cdu_variance, cs.variance);
        }
    }
}

} // namespace
