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
void write_deal(testsupport::TempDir &dir, const std::string &where, const char *update)
{
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / ("cdu/" + where));
    dir.write("cdi/test1.cdi", testsupport::slurp(std::string(TEST_DATA_DIR) + "/singletr/cdi/test1.cdi"));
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

} // namespace
