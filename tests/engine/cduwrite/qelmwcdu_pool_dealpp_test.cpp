// The prepayment history lines an update file writes after its pool lines,
// on the two-group fixture tests/data/twogroup/ with speeds set by hand,
// and the macro header read back in an update file. The expected lines are
// written out by hand from the values set.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/qelm_misc.h"
#include "support/tempdir.h"

namespace {

// CONTEXSEN for group 2 leaves "G2" at the start of the buffer.
int g_contexsen_calls = 0;
void prefix_hook(const char *key, void *item, void *)
{
    if (strcmp(key, "CONTEXSEN:") != 0) return;
    g_contexsen_calls++;
    char *buf = static_cast<char *>(item);
    if (strcmp(buf + 1, "2") == 0) memcpy(buf, "G2", 3);
}

struct PrephistDeal : testsupport::FixtureDeal {
    PrephistDeal() : FixtureDeal("twogroup", "TEST2G") {}
    ~PrephistDeal()
    {
        if (!c) return;
        for (int g = 0; g <= c->cmo_max_groupno; g++)
            if (GROUP *gp = c->cmo_vgroupp[g]) gp->group_cpr = nullptr, gp->group_psa = nullptr;
    }
    std::string write(CDU_LABEL_FCN hook)
    {
        char *buf = nullptr;
        size_t len = 0;
        FILE *fp = open_memstream(&buf, &len);
        std::string line;
        EXPECT_EQ(run_trapped(c, [&] { qelm_write_cdu_dealpp(h, fp, hook, &line); }), 0);
        fclose(fp);
        std::string out(buf, len);
        free(buf);
        return out;
    }
};

const char kNa6[] = " NA NA NA NA NA NA";

TEST(WcduDealPrephist, GroupLines)
{
    PrephistDeal d;
    ASSERT_NE(d.c, nullptr);
    ASSERT_EQ(d.c->cmo_max_groupno, 2);
    float cpr[6] = {5, 6, 7, 8, 9, 10};
    float psa[6] = {100, 150.4f, 99999, 200, 250, 300};
    d.c->cmo_vgroupp[0]->group_cpr = cpr;
    d.c->cmo_vgroupp[1]->group_psa = psa;
    const std::string g0 = "\n!\n! HISTORICAL_PREPAYMENT  CPR 5.00 6.00 7.00 8.00 9.00 10.00  PSA" + std::string(kNa6);
    const std::string g1 = "  CPR" + std::string(kNa6) + "  PSA 100 150 NA 200 250 300";
    const std::string g2 = "  CPR" + std::string(kNa6) + "  PSA" + kNa6;
    EXPECT_EQ(d.write(nullptr), g0 + "\n! HISTORICAL_PREPAYMENT GROUP 1" + g1 + "\n! HISTORICAL_PREPAYMENT GROUP 2" + g2);

    // The hook's prefix stands after "! "; group 0 is not asked.
    g_contexsen_calls = 0;
    EXPECT_EQ(d.write(prefix_hook), g0 + "\n! HISTORICAL_PREPAYMENT GROUP 1" + g1 + "\n! G2 HISTORICAL_PREPAYMENT GROUP 2" + g2);
    EXPECT_EQ(g_contexsen_calls, 2);

    // An excess-servicing group is guarded for older readers.
    GROUP *gp1 = d.c->cmo_vgroupp[1];
    gp1->group_is_pseudo = 2;
    EXPECT_EQ(d.write(nullptr),
              g0 + "\n! ifdef #_CMOVER_3.2f HISTORICAL_PREPAYMENT GROUP 1" + g1 + "\n! HISTORICAL_PREPAYMENT GROUP 2" + g2);
    gp1->group_is_pseudo = 0;
}

TEST(WcduDealPrephist, NoGroupsNoLines)
{
    PrephistDeal d;
    ASSERT_NE(d.c, nullptr);
    const int saved = d.c->cmo_max_groupno;
    d.c->cmo_max_groupno = -1;
    EXPECT_EQ(d.write(nullptr), "");
    d.c->cmo_max_groupno = saved;
}

void callprot_hook(const char *key, void *item, void *)
{
    if (strcmp(key, "USE_DATACON_CALLPROT:") == 0) *static_cast<int *>(item) = 1;
}

// The header in an update file of tests/data/cduwgrp/, before the
// collateral section: the deal opens with it (the guarded macro
// definitions read) and the default history is NA. (The history lines'
// values are not read back yet: the reader's six-value list is still to
// come.)
TEST(WcduDealPrephist, HeaderReadsBack)
{
    testsupport::FixtureDeal d("cduwgrp", "TEST2G");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    std::string header;
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    POOL_INFO *saved = c->cmo_mpip;
    c->cmo_mpip = nullptr; // no pool asks for a macro; the hook asks for one
    const int jump = run_trapped(
        c, [&] { qelm_write_header_for_generic_version_control_ifdef(d.h, fp, callprot_hook, nullptr, 0); });
    c->cmo_mpip = saved;
    fclose(fp);
    header.assign(buf, len);
    free(buf);
    ASSERT_EQ(jump, 0);
    ASSERT_NE(header.find("#YM_REAL_COLLAT"), std::string::npos) << header;

    testsupport::TempDir dir;
    ASSERT_EQ(mkdir((dir / "2006").c_str(), 0755), 0);
    dir.write("2006/test2g.cdu", "! TEST2G.CDU  VERSION 8\nAS OF 20200601\n!\n"
                                 " Block 1 \"A\"\n   1.000000000000000\n   20200725\n!\n"
                                 " Block 2 \"B\"\n   1.000000000000000\n   20200725\n!\n" +
                                     header +
                                     "!----------------------\n! Collateral\n!\n"
                                     "   FNMA    20200601        24       24  FALSE\n!\n! Pool # Type\n"
                                     "M POOL1 FNMA 00 5.500 1.0 6000000 0.5 0.5 355 355 360 GROUP 1\n"
                                     "M POOL2 FNMA 00 5.500 1.0 4000000 0.5 0.5 235 235 240 GROUP 2\n"
                                     "!\nCDU VARIANCE = 0.00\n");
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = std::string(TEST_DATA_DIR) + "/cduwgrp/cdi " + dir.path();
    QELM *again = qelm_deal(&misc, dirs.c_str(), "TEST2G", 1, 20200630, 0, 0, nullptr, nullptr);
    EXPECT_NE(again, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "") << "\n" << header;
    if (again) {
        EXPECT_EQ(again->qelm_cmop->cmo_latest_cdu_date, 20200601);
        EXPECT_EQ(again->qelm_cmop->cmo_default_hist, 99999.0f);
        qelm_free(&again);
    }
    testsupport::release_misc_texts(misc);
}

} // namespace
