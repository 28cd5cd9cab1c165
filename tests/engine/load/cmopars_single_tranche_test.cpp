// A top deal opened for one tranche or one collateral group
// (tests/data/singletr/: tranche A paid from group 1 "NORTH", tranche B
// from group 2 "SOUTH", the two groups declared independent). The host
// may name a group as "COLLAT: <group name>"; the request is put in the
// deal-part reader's form ("COLLAT_<group number>", or "COLLAT_" and the
// text when no group has that name) before the deal part is chosen. The
// groups' associations are only known once the collateral is complete, so
// at the payment rules the deal part is the whole deal: every pool is
// read and nothing the deal holds is left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"

namespace {

const char *g_request = nullptr;

void ask_for(QELMMISC *miscp) { miscp->qelmmisc_alteruse.altu_single_tranche_only = const_cast<char *>(g_request); }

std::vector<std::string> pools(const CMO *c)
{
    std::vector<std::string> v;
    for (const POOL_INFO *p = c->cmo_mpip; p; p = p->pi_nextp) v.push_back(p->pi_pnum);
    return v;
}

TEST(SingleTrancheRequest, OpensWithTheRequestInTheDealPartForm)
{
    struct Row {
        const char *request, *mapped;
    } rows[] = {
        {"A", "A"},
        {"B", "B"},
        {"COLLAT: SOUTH", "COLLAT_2"},
        {"COLLAT:   NORTH  ", "COLLAT_1"}, // leading, repeated and trailing blanks do not count
        {"COLLAT: WEST", "COLLAT_WEST"},   // no such group: the text itself
        {"COLLAT:", "COLLAT:"},             // too short to name a group
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.request);
        g_request = r.request;
        testsupport::FixtureDeal d("singletr", "TEST1", 0, 20200130, nullptr, nullptr, ask_for);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_NE(d.c->cmo_single_tranche_only, nullptr);
        EXPECT_STREQ(d.c->cmo_single_tranche_only, r.mapped);
        EXPECT_EQ(d.c->cmo_dealpart_status, 2);
        EXPECT_EQ(pools(d.c), (std::vector<std::string>{"POOL1", "POOL2"}));
        EXPECT_EQ(d.run_cpr(6.0), 0) << d.msg();
    }
    g_request = nullptr;
}

} // namespace
