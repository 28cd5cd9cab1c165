// Update-file lines written from the two-group deal of
// tests/data/cduwgrp/ and read back: the MISCVARS lines (TOTAL account and
// the define variable #V), a group's GRP_LOANSTAT line, a SHIFTING_INTEREST
// and a DELINQ_AVAIL_CODE line go into an update file of a month directory,
// the deal is opened again with it, and the accounts, the variable, the
// loan-status table, the shifting interest and the code come back as
// written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/qelm_misc.h"
#include "support/tempdir.h"

namespace {

// Owns one opening of the deal. The handle is opened on misc, so the destructor frees the handle
// first and releases the texts of misc after it.
struct Opened {
    QELMMISC misc{};
    QELM *h = nullptr;
    explicit Opened(const std::string &dirs)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, dirs.c_str(), "TEST2G", 1, 20200630, 0, 0, nullptr, nullptr);
        // A failed open leaves h null. The test asserts on h before using it, and msg() reads misc
        // rather than the handle, so it works in that case too.
        if (h) h->qelm_return_if_error = 1;
    }
    ~Opened()
    {
        if (h) qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    // A copy would free the same handle and the same texts a second time.
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
    std::string msg() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : ""; }
};

// Goes from the name to a variable number through the deal's hash, and from there to the entry.
// With no entry it gives -999.0, so a variable that was not read back fails the comparison with
// 7.25 instead of dereferencing null.
double var_value(CMO *cmop, const char *name)
{
    const int v = norvasys_hash_lookup(name, (int)strlen(name), cmop->cmo_definevar_hash);
    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, v);
    return ep ? ep->symvar_value : -999.0;
}

TEST(WcduRoundTrip, MiscvarsAndGroupLoanStatusReadBack)
{
    testsupport::FixtureDeal d("cduwgrp", "TEST2G");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    ASSERT_GE(c->cmo_max_groupno, 2);
    d.h->qelm_deal_category = 2;

    // The MISCVARS lines of a record with a TOTAL account and #V.
    WCDUMISC rec;
    memset(&rec, 0, sizeof rec);
    rec.wcdumisc_accounts[0] = 1234.5;
    // The record takes writable char pointers, so the name lives in a string that has to outlast
    // the write call.
    std::string vname = "#V";
    char *names[1] = {vname.data()};
    double values[1] = {7.25};
    rec.wcdumisc_varnames = names;
    rec.wcdumisc_varvalues = values;
    rec.wcdumisc_nvars = 1;
    // The writers below append to this one string: the MISCVARS lines directly, the group lines
    // through ws_textp.
    std::string lines;
    ASSERT_EQ(run_trapped(c, [&] { qelm_write_cdu_miscvars(d.h, nullptr, &lines, &rec, 0); }), 0) << d.msg();

    // Group 1's current loan-status table: two rows with numbers.
    GROUP_LOANSTAT gls{};
    // These balances, amounts and percentages are exact binary fractions (2500000.25, 10.5, 0.25),
    // so they can pass through decimal text unrounded and be compared with EXPECT_EQ at the end.
    LOANSTAT_SLOT &r0 = gls.gls_entries[0];
    r0.lss_set = 12, r0.lss_value = 3, r0.lss_balance = r0.lss_loss_balance = 2500000.25, r0.lss_amount2 = 10.5;
    r0.lss_int = 2, r0.lss_pct = 0.25f;
    LOANSTAT_SLOT &r1 = gls.gls_entries[1];
    r1.lss_set = 1, r1.lss_value = 1, r1.lss_balance = r1.lss_loss_balance = 150000.0, r1.lss_pct = 0.5f;
    std::vector<char> buf(WCDU_LINE_SIZE, '\0');
    WCDU_STATE ws;
    memset(&ws, 0, sizeof ws);
    ws.ws_qelmp = d.h;
    ws.ws_cmop = c;
    ws.ws_textp = &lines;
    ws.ws_line = buf.data();
    // The group borrows a table that lives on this stack. The slot is cleared before the assertion
    // on code, because an early return would otherwise leave the deal pointing at a dead local
    // when it is torn down.
    c->cmo_vgroupp[1]->group_loanstat[0] = &gls;
    const int code = run_trapped(c, [&] { wcdu_group_loanstat_lines(&ws); });
    c->cmo_vgroupp[1]->group_loanstat[0] = nullptr;
    ASSERT_EQ(code, 0) << d.msg();
    // Group 2's shifting interest and group 1's availability code.
    GROUP *g1 = c->cmo_vgroupp[1], *g2 = c->cmo_vgroupp[2];
    // Every group present starts from the same -1, so the percentage set for group 2 below is the
    // only real one. Slots may be null, hence the test.
    for (int g = 0; g <= c->cmo_max_groupno; g++)
        if (GROUP *gp = c->cmo_vgroupp[g]) gp->group_shift_pct = -1.0;
    g2->group_shift_schedno = 1;
    // The record holds fractions and the line holds percentages: 0.7 is written as SHIFT% 70.00
    // and 0.9 as PRIOREND 90.00. The way back can differ in the last bits, so these two are
    // compared with EXPECT_DOUBLE_EQ.
    g2->group_shift_pct = 0.7;
    g2->group_priorend_pct = 0.9;
    g2->group_shift_stuck = 1;
    g1->group_delinq_aggregate = 3;
    ASSERT_EQ(run_trapped(c, [&] {
                  wcdu_group_shift_and_loss(&ws);
                  wcdu_group_deal_settings(&ws);
              }),
              0)
        << d.msg();
    EXPECT_NE(lines.find(" SHIFTING_INTEREST GROUP 2 SHIFT% 70.00 PRIOREND 90.00 STUCK\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" DELINQ_AVAIL_CODE AGGREGATE GROUP 1 = 3\n"), std::string::npos) << lines;

    testsupport::TempDir dir;
    // The directory name is the year and month of the update, 2006 for the AS OF date 20200601.
    ASSERT_EQ(mkdir((dir / "2006").c_str(), 0755), 0);
    // The written lines go between the block section and the collateral section. The two pools
    // carry GROUP 1 and GROUP 2, matching the groups set above.
    dir.write("2006/test2g.cdu", "! TEST2G.CDU  VERSION 8\nAS OF 20200601\n!\n"
                                 " Block 1 \"A\"\n   1.000000000000000\n   20200725\n!\n"
                                 " Block 2 \"B\"\n   1.000000000000000\n   20200725\n!\n" +
                                     lines +
                                     "!----------------------\n! Collateral\n!\n"
                                     "   FNMA    20200601        24       24  FALSE\n!\n! Pool # Type\n"
                                     "M POOL1 FNMA 00 5.500 1.0 6000000 0.5 0.5 355 355 360 GROUP 1\n"
                                     "M POOL2 FNMA 00 5.500 1.0 4000000 0.5 0.5 235 235 240 GROUP 2\n"
                                     "!\nCDU VARIANCE = 0.00\n");
    // Two directories in one string, separated by a space: the fixture's own and the temporary one
    // holding the update file.
    Opened again(std::string(TEST_DATA_DIR) + "/cduwgrp/cdi " + dir.path());
    ASSERT_NE(again.h, nullptr) << again.msg() << "\n" << lines;
    CMO *c2 = again.h->qelm_cmop;
    // Shows that the new update file was the one taken, which gives the comparisons below their
    // meaning.
    EXPECT_EQ(c2->cmo_latest_cdu_date, 20200601);
    EXPECT_EQ(c2->cmo_misc_accounts[0], 1234.5);
    EXPECT_EQ(var_value(c2, "#V"), 7.25);
    ASSERT_GE(c2->cmo_max_groupno, 1);
    EXPECT_EQ(c2->cmo_vgroupp[1]->group_delinq_aggregate, 3);
    EXPECT_EQ(c2->cmo_vgroupp[2]->group_shift_stuck, 1);
    EXPECT_DOUBLE_EQ(c2->cmo_vgroupp[2]->group_priorend_pct, 0.9);
    EXPECT_DOUBLE_EQ(c2->cmo_vgroupp[2]->group_shift_pct, 0.7);
    const GROUP_LOANSTAT *back = c2->cmo_vgroupp[1]->group_loanstat[0];
    ASSERT_NE(back, nullptr) << lines;
    // Compares every status, not just the two filled in: the other rows of gls are zero and have
    // to come back as zero.
    for (int i = 0; i < GLS_N_STATUSES; i++) {
        SCOPED_TRACE(i);
        const LOANSTAT_SLOT &w = gls.gls_entries[i], &b = back->gls_entries[i];
        EXPECT_EQ(b.lss_set, w.lss_set);
        EXPECT_EQ(b.lss_value, w.lss_value);
        EXPECT_EQ(b.lss_balance, w.lss_balance);
        EXPECT_EQ(b.lss_amount2, w.lss_amount2);
        EXPECT_EQ(b.lss_int, w.lss_int);
        EXPECT_EQ(b.lss_pct, w.lss_pct);
    }
}

} // namespace
