// The deal's MISCVARS amounts are the month's: the thin deal (tests/data/thin,
// TEST1) with a TOTAL account of 1,234.56 in its base file, opened from its
// June 2020 update file with and without an account line of its own, and
// opened new (mode 0), where no update file is read.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "support/thin_variant.h"

namespace {

TEST(UpdateReset, DealAccountsAreTheUpdatesOwn)
{
    const std::string cdi = testsupport::with_line(testsupport::thin_text("cdi/test1.cdi"), "! CMO Block Payment Rules",
                                                   "! MISCVARS ACCOUNT TOTAL 1234.56\n!\n! CMO Block Payment Rules");
    const std::string cdu = testsupport::thin_text("cdu/2006/test1.cdu");
    const std::string cdu_with_account =
        testsupport::with_line(cdu, "CDU VARIANCE", "! MISCVARS ACCOUNT TOTAL 987.65\nCDU VARIANCE");
    struct Row {
        const char *what;
        const std::string &cdu;
        int mode;
        long settle;
        double total;
    } rows[] = {
        {"update without an account line", cdu, 1, 20200630, 0.0},
        {"update with its own account", cdu_with_account, 1, 20200630, 987.65},
        {"new deal, base file only", cdu, 0, 20200130, 1234.56},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::ThinVariant v(cdi, r.cdu, {}, r.mode, r.settle);
        ASSERT_NE(v.h, nullptr) << v.msg();
        CMO *c = v.h->qelm_cmop;
        EXPECT_EQ(c->cmo_misc_accounts[0], r.total);
        EXPECT_EQ(c->cmo_misc_accounts_cdi[0], 1234.56); // the base file's copy stays
    }
}

} // namespace
