// Section headers of the update-file archive, and the deals that have none.
#include <gtest/gtest.h>

#include <string>

#include "engine/clock/cmocda.h"
#include "sys/commutil_mem.h"
#include "support/deal_record.h"

namespace {

TEST(UpdateFileArchive, HeadersAndDealsWithoutAnArchive)
{
    testsupport::OneRecordDeal deal{"X"};
    CMO *c = deal.cmop;
    char *saved = c->cmo_dealname;
    c->cmo_dealname = norvasys_cpymalloc("abc99", &c->cmo_sys, nullptr);
    char buf[64];
    cmo_build_cda_header(c, buf, sizeof buf, 1903);
    EXPECT_STREQ(buf, "!!! ABC99 CDA 1903");
    cmo_build_cda_header(c, buf, sizeof buf, 0);
    EXPECT_STREQ(buf, "!!! ABC99 CDA ");
    cmo_build_cda_header(c, buf, sizeof buf, 704);
    EXPECT_STREQ(buf, "!!! ABC99 CDA 0704");
    // A mega pool deal has no archive: 0, nothing stored.
    int64_t latest = 7, earliest = 7;
    c->cmo_mega_deal = 1;
    EXPECT_EQ(cm_get_cda_dates(c, 20200101, &latest, &earliest), 0);
    EXPECT_EQ(latest, 7);
    c->cmo_mega_deal = 0;
    // A deal without an archive file: nothing covered, the places zeroed.
    EXPECT_EQ(deal.trapped([&] { EXPECT_EQ(cm_get_cda_dates(c, 20200101, &latest, &earliest), 0); }), 0)
        << deal.msg();
    EXPECT_EQ(latest, 0);
    EXPECT_EQ(earliest, 0);
    norvasys_free(c->cmo_dealname, 0, &c->cmo_sys, nullptr);
    c->cmo_dealname = saved;
}

} // namespace
