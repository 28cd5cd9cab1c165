// The collateral section of an update file written from the thin deal of
// tests/data/thin/ (one FNMA pool, factor 0.95 of 10,000,000 at the update
// of June 2020): the section's own lines, the pools left out, ARM sub-pool
// entries giving a line each, a group number beyond 255, the plug block the
// hook asks for, the CDA_FILE form; and the whole file read back by the
// loader, giving the same pool, tranche factors and a 6 % CPR run. The
// sections before the collateral are the stand-ins of tests/support/ (the
// tranche factors and the head are the writer's own).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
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
