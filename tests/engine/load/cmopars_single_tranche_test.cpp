// A top deal opened for one tranche or one collateral group
// (tests/data/singletr/: tranche A, full name "Class A  North Notes", paid
// from group 1 "NORTH"; tranche B, "Class B South Notes", from group 2
// "SOUTH"; the two groups are separate INDEPENDENT association sets). The
// host may name a group as "COLLAT: <group name>" or a tranche by its full
// name; the request is put in the deal-part reader's form ("COLLAT_<group
// number>", "COLLAT_" and the text when no group has that name, or the
// tranche's name) before the deal part is chosen, and the host's text is
// kept. The deal part is chosen at the payment rules from the groups'
// association sets, which the COLLAT_GROUPS record has given by then: one
// tranche or group reads only its own group's pools; a name the deal does
// not know, or both groups, reads the whole deal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmo.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"

namespace {

const char *g_request = nullptr;

void ask_for(QELMMISC *miscp) { miscp->qelmmisc_alteruse.altu_single_tranche_only = const_cast<char *>(g_request); }

void ask_for_taking_partial_updates(QELMMISC *miscp)
{
    ask_for(miscp);
    miscp->qelmmisc_alteruse.altu_accept_partial_cdu = 1;
}

std::vector<std::string> pools(const CMO *c)
{
    std::vector<std::string> v;
    for (const POOL_INFO *p = c->cmo_mpip; p; p = p->pi_nextp) v.push_back(p->pi_pnum);
    return v;
}

TEST(SingleTrancheRequest, OpensTheDealPartOfTheMappedRequest)
{
    // The pool lines of the base file are all read whatever the part (only
    // pools backed by child deals are left out): the part shows in the
    // status and in what a tranche outside it may do (next test).
    const std::vector<std::string> both{"POOL1", "POOL2"}, north = both, south = both;
    struct Row {
        const char *request, *mapped, *unmapped; // unmapped: nullptr when used as given
        int status;                              // 1 a deal part, 2 the whole deal
        const std::vector<std::string> &pools;
    } rows[] = {
        {"A", "A", nullptr, 1, north},
        {"B", "B", nullptr, 1, south},
        {"COLLAT: SOUTH", "COLLAT_2", "COLLAT: SOUTH", 1, south},
        {"COLLAT:   NORTH  ", "COLLAT_1", "COLLAT:   NORTH  ", 1, north}, // blanks around the name do not count
        {"COLLAT_1", "COLLAT_1", nullptr, 1, north},
        {"Class A North Notes  ", "A", "Class A North Notes  ", 1, north}, // repeated and trailing blanks
        {"Class B South Notes", "B", "Class B South Notes", 1, south},
        {"Class B South", "Class B South", nullptr, 2, both},              // not a full name: not a name at all
        {"COLLAT: WEST", "COLLAT_WEST", "COLLAT: WEST", 2, both},          // no such group: the text itself
        {"COLLAT:", "COLLAT:", nullptr, 2, both},                          // too short to name a group
        {"A B", "A B", nullptr, 2, both},                                  // every group: the whole deal
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.request);
        g_request = r.request;
        testsupport::FixtureDeal d("singletr", "TEST1", 0, 20200130, nullptr, nullptr, ask_for);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_NE(d.c->cmo_single_tranche_only, nullptr);
        EXPECT_STREQ(d.c->cmo_single_tranche_only, r.mapped);
        if (r.unmapped)
            EXPECT_STREQ(d.c->cmo_single_tranche_unmapped, r.unmapped);
        else
            EXPECT_EQ(d.c->cmo_single_tranche_unmapped, nullptr);
        EXPECT_EQ(d.c->cmo_dealpart_status, r.status);
        EXPECT_EQ(pools(d.c), r.pools);
        EXPECT_EQ(d.run_cpr(6.0), 0) << d.msg();
    }
    g_request = nullptr;
}

// A deal opened by A's full name prices A, and refuses B, whose group was
// not read, quoting the request as the host wrote it.
TEST(SingleTrancheRequest, RefusesATrancheOutsideThePartQuotingTheHostsText)
{
    g_request = "Class A North Notes  ";
    testsupport::FixtureDeal d("singletr", "TEST1", 0, 20200130, nullptr, nullptr, ask_for);
    g_request = nullptr;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    EXPECT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NE(qelm_stats(d.h, 2, 0.0, QELMPY_YIELD, 5.5), 0);
    EXPECT_NE(d.msg().find("QELM_STATS:  For deal TEST1, tranche# 2 (tranche \"B\") is supported by groups not fully "
                           "parsed when qelmmiscp->qelmmisc_alteruse.altu_single_tranche_only = "
                           "\"Class A North Notes  \""),
              std::string::npos)
        << d.msg();
}

const char kPartialForNorth[] = "! TEST1.CDU PARTIAL FOR 1 GROUPS\nAS OF 20200201 (20200225)\n";

// The deal's base file with one update file of February 2020 at `where`
// (below cdu/).
void write_base(testsupport::TempDir &dir)
{
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu");
    dir.write("cdi/test1.cdi", testsupport::slurp(std::string(TEST_DATA_DIR) + "/singletr/cdi/test1.cdi"));
}

void write_deal(testsupport::TempDir &dir, const std::string &where, const char *update)
{
    write_base(dir);
    std::filesystem::create_directories(dir / ("cdu/" + where));
    dir.write("cdu/" + where + "/test1.cdu", update);
}

// The only update file of February 2020 is a partial one for group 1
// (NORTH). A deal opened for B or SOUTH, whose part it does not cover,
// does not take it and opens from its base file (before, the check never
// saw the request and took the file for any part).
TEST(SingleTrancheRequest, PartialUpdateIsNotTakenForAPartItDoesNotCover)
{
    testsupport::TempDir dir;
    write_deal(dir, "partial/2002", kPartialForNorth);
    for (const char *request : {"B", "COLLAT: SOUTH"}) {
        SCOPED_TRACE(request);
        g_request = request;
        testsupport::FixtureDeal d(dir.path(), "TEST1", 1, 20200315, nullptr, nullptr, ask_for_taking_partial_updates);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        EXPECT_EQ(d.c->cmo_dealpart_status, 1);
        EXPECT_EQ(d.c->cmo_partial_cdu_used, 0);
        EXPECT_EQ(d.c->cmo_n_partial_cdu_read, 0);
    }
    g_request = nullptr;
}

// A partial file for NORTH carrying A's block and NORTH's pool.
const char kNorthUpdate[] = "! TEST1.CDU PARTIAL FOR 1 GROUPS\nAS OF 20200201 (20200225)\n!\n"
                            " Block 1 \"A\"\n   0.980000000000000\n   20200325\n!\n! COLLATERAL\n"
                            "M POOL1 FNMA 00 5.500 0.98 6000000 0.5 0.5 359 359 360 GROUP \"NORTH\"\n"
                            "M POOL2 FNMA 00 5.500 0.97 4000000 0.5 0.5 239 239 240 GROUP \"SOUTH\"\n!\n"
                            "CDU VARIANCE = 0.00\n";

// Such a file opened for A or NORTH, whose part it covers, is the latest
// update and is read as a partial one. Before, the reader never learnt
// that the file came from the "partial" directory and stopped every such
// open.
TEST(SingleTrancheRequest, PartialUpdateIsTakenForThePartItCovers)
{
    testsupport::TempDir dir;
    write_deal(dir, "partial/2002", kNorthUpdate);
    for (const char *request : {"A", "COLLAT: NORTH"}) {
        SCOPED_TRACE(request);
        g_request = request;
        testsupport::FixtureDeal d(dir.path(), "TEST1", 1, 20200315, nullptr, nullptr, ask_for_taking_partial_updates);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        EXPECT_EQ(d.c->cmo_dealpart_status, 1);
        EXPECT_EQ(d.c->cmo_partial_cdu_used, 1);
        EXPECT_EQ(d.c->cmo_n_partial_cdu_read, 1);
        EXPECT_EQ(d.c->cmo_latest_cdu_date, 20200201);
        EXPECT_EQ(d.c->cmo_latest_cdu_partial, 1);
    }
    g_request = nullptr;
}

// A partial file put where the month's full file goes is still refused by
// name when it is the file chosen.
TEST(SingleTrancheRequest, PartialUpdateOutsideThePartialDirectoryIsRefused)
{
    testsupport::TempDir dir;
    write_deal(dir, "2002", kPartialForNorth);
    g_request = "A";
    testsupport::FixtureDeal d(dir.path(), "TEST1", 1, 20200315, nullptr, nullptr, ask_for_taking_partial_updates);
    g_request = nullptr;
    EXPECT_EQ(d.h, nullptr);
    EXPECT_NE(d.open_msg().find("Partial CDU is not under \"partial\" directory: "), std::string::npos) << d.open_msg();
}


// The February 2020 update of the whole deal: both blocks and both pools.
const char kFullUpdate[] = "! TEST1.CDU\nAS OF 20200201 (20200225)\n!\n"
                           " Block 1 \"A\"\n   0.980000000000000\n   20200325\n!\n"
                           " Block 2 \"B\"\n   0.970000000000000\n   20200325\n!\n! COLLATERAL\n"
                           "M POOL1 FNMA 00 5.500 0.98 6000000 0.5 0.5 359 359 360 GROUP \"NORTH\"\n"
                           "M POOL2 FNMA 00 5.500 0.97 4000000 0.5 0.5 239 239 240 GROUP \"SOUTH\"\n!\n"
                           "CDU VARIANCE = 0.00\n";

// A partial file for NORTH as it should be: NORTH's block and NORTH's pool.
const char kNorthOnlyUpdate[] = "! TEST1.CDU PARTIAL FOR 1 GROUPS\nAS OF 20200201 (20200225)\n!\n"
                                " Block 1 \"A\"\n   0.980000000000000\n   20200325\n!\n! COLLATERAL\n"
                                "M POOL1 FNMA 00 5.500 0.98 6000000 0.5 0.5 359 359 360 GROUP \"NORTH\"\n!\n"
                                "CDU VARIANCE = 0.00\n";

// A run on a speed path that moves every period (CPR 2, 5, 9, 14, 20,
// then 20 on); the deal's error flag.
int run_moving_path(testsupport::FixtureDeal &d)
{
    double v[6] = {0.0, 2.0, 5.0, 9.0, 14.0, 20.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 5, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    return cm_cmoerrp(d.c)->cmoerr_errflag;
}

// A opened from the February update runs on NORTH alone: 5,880,000 at
// 5.5 % paid from POOL1 (5,880,000, 359 months left). Its flows are the
// same whether the month's file is the whole deal's, a partial one for
// NORTH that names NORTH's pool only, or one that also carries SOUTH's pool
// (which A does not read). Before, the first partial form stopped the open
// ("GROUP \"SOUTH\" used in deal TEST1, but has no collateral") and the
// second stopped the run ("Deal has NEGATIVE residual of $-550.00": B,
// outside the part, was paid its base-file interest on 4,000,000 from
// POOL2's 3,880,000).
TEST(SingleTrancheRequest, TrancheOfThePartRunsFromAPartialUpdateAsFromTheWholeFile)
{
    // tests/data/singletr/expected_figures.py --periods 6
    const std::vector<double> principal{15769.79, 30895.80, 51531.91, 78036.06, 110826.30, 108706.87};
    const std::vector<double> interest{26950.00, 26877.72, 26736.12, 26499.93, 26142.26, 25634.31};
    const std::vector<double> balance{5864230.21, 5833334.41, 5781802.49, 5703766.43, 5592940.13, 5484233.25};
    struct Row {
        const char *what, *where, *update;
        int partial; // the file is read as a partial one
    } rows[] = {
        {"whole deal's file", "2002", kFullUpdate, 0},
        {"partial file, NORTH's pool only", "partial/2002", kNorthOnlyUpdate, 1},
        {"partial file, both pools", "partial/2002", kNorthUpdate, 1},
    };
    for (const Row &r : rows) {
        for (const char *request : {"A", "COLLAT: NORTH"}) {
            SCOPED_TRACE(std::string(r.what) + ", opened for " + request);
            testsupport::TempDir dir;
            write_deal(dir, r.where, r.update);
            g_request = request;
            testsupport::FixtureDeal d(dir.path(), "TEST1", 1, 20200315, nullptr, nullptr,
                                       ask_for_taking_partial_updates);
            g_request = nullptr;
            ASSERT_NE(d.h, nullptr) << d.open_msg();
            EXPECT_EQ(d.c->cmo_partial_cdu_used, r.partial);
            ASSERT_EQ(run_moving_path(d), 0) << d.msg();
            testsupport::expect_tranche_flows(d.c, 1, principal, interest, balance);
            // B, outside the part, is not priced from the part's run.
            EXPECT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
            EXPECT_NE(qelm_stats(d.h, 2, 0.0, QELMPY_YIELD, 5.5), 0);
        }
    }
}

// B or SOUTH with only NORTH's partial file for February opens from the
// base file: its flows are those of the deal that has no update file at
// all, and the run goes through.
TEST(SingleTrancheRequest, PartOutsideAPartialUpdateRunsFromTheBaseFile)
{
    testsupport::TempDir bare;
    write_base(bare);
    for (const char *request : {"B", "COLLAT: SOUTH"}) {
        SCOPED_TRACE(request);
        g_request = request;
        testsupport::FixtureDeal base(bare.path(), "TEST1", 1, 20200315, nullptr, nullptr,
                                      ask_for_taking_partial_updates);
        ASSERT_NE(base.h, nullptr) << base.open_msg();
        ASSERT_EQ(run_moving_path(base), 0) << base.msg();
        std::vector<double> principal, interest, balance;
        for (int k = 0; k < 6; k++) {
            cm_read_tranche_extended(base.c, 2, base.c->cmo_first_curper + k, 0, 1.0);
            principal.push_back(base.c->cmo_dskiot[0]);
            interest.push_back(base.c->cmo_dskiot[1]);
            balance.push_back(base.c->cmo_dskiot[3]);
        }
        // Not the February update's B: 0.97 of 4,000,000 would start it at
        // 3,880,000 and pay 17,783.33 of interest.
        EXPECT_GT(balance[0], 3880000.0 + 1.0);
        for (const char *update : {kNorthOnlyUpdate, kNorthUpdate}) {
            testsupport::TempDir dir;
            write_deal(dir, "partial/2002", update);
            testsupport::FixtureDeal d(dir.path(), "TEST1", 1, 20200315, nullptr, nullptr,
                                       ask_for_taking_partial_updates);
            ASSERT_NE(d.h, nullptr) << d.open_msg();
            EXPECT_EQ(d.c->cmo_partial_cdu_used, 0);
            ASSERT_EQ(run_moving_path(d), 0) << d.msg();
            testsupport::expect_tranche_flows(d.c, 2, principal, interest, balance);
            EXPECT_EQ(qelm_stats(d.h, 2, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        }
    }
    g_request = nullptr;
}

} // namespace
