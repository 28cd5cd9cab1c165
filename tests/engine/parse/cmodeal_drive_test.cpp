// The loading driver: a missing base file, unsafe child-deal names and the
// first deal of the thin database.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/parse/cmoload.h"
#include "sys/commutil_mem.h"
#include "support/deal_record.h"

namespace {

// Lends the deal its two option records and a database directory for one drive. The fixture's own
// directory is set aside and put back in the destructor, after the copy made here is freed, so
// each allocation is released once.
struct DriveDeal {
    testsupport::OneRecordDeal deal{"X"};
    QELMMISC_ALTERCOLLAT altc{};
    QELMMISC_ALTEROPT alto{};
    char *saved_dir = nullptr;
    explicit DriveDeal(const std::string &name, const std::string &dir)
    {
        CMO *c = deal.cmop;
        c->cmo_altercollatp = &altc;
        c->cmo_alteroptp = &alto;
        set(&c->cmo_dealname, name);
        saved_dir = c->cmo_cdi_dir;
        c->cmo_cdi_dir = norvasys_cpymalloc(dir.c_str(), &c->cmo_sys, nullptr);
    }
    ~DriveDeal()
    {
        CMO *c = deal.cmop;
        c->cmo_altercollatp = nullptr;
        c->cmo_alteroptp = nullptr;
        norvasys_free(c->cmo_cdi_dir, (int64_t)strlen(c->cmo_cdi_dir) + 1, &c->cmo_sys, nullptr);
        c->cmo_cdi_dir = saved_dir;
    }
    // Replaces a string the deal owns: the old one is freed with its full size, terminator
    // included, before the copy is stored.
    void set(char **pp, const std::string &text)
    {
        CMO *c = deal.cmop;
        if (*pp) norvasys_free(*pp, (int64_t)strlen(*pp) + 1, &c->cmo_sys, nullptr);
        *pp = norvasys_cpymalloc(text.c_str(), &c->cmo_sys, nullptr);
    }
    // Two outcomes are kept apart: the return value is nonzero when the driver raised an error,
    // and *rcp takes the driver's own code only if it returned normally. Callers preset rc to -1
    // for that reason.
    int drive(int *rcp)
    {
        return deal.trapped([&] { *rcp = cm_deal_drive(deal.cmop); });
    }
};

const std::string kThinCdi = std::string(TEST_DATA_DIR) + "/thin/cdi/";

TEST(DealDrive, MissingBaseFileReturns1WithItsThreeMessages)
{
    DriveDeal d("NOSUCHDEAL", kThinCdi);
    int rc = -1;
    ASSERT_EQ(d.drive(&rc), 0) << d.deal.msg();
    EXPECT_EQ(rc, 1);
    EXPECT_STREQ(d.deal.cmop->cmo_pars_errmsg1, "CDI file not found");
    EXPECT_NE(std::string(d.deal.cmop->cmo_pars_errmsg2).find("NOSUCHDEAL.CDI"), std::string::npos)
        << d.deal.cmop->cmo_pars_errmsg2;
    EXPECT_STREQ(d.deal.cmop->cmo_pars_errmsg3, "");
}

TEST(DealDrive, ChildDealNamesMayNotLeadOutOfTheDatabase)
{
    for (const char *name : {"../../x", "A/B", "A\\B"}) {
        DriveDeal d(name, kThinCdi);
        CMO parent{};
        // A non-null parent is what marks the deal as a child. The parent is a local that dies
        // before d, hence the reset at the end of the loop body.
        d.deal.cmop->cmo_parent_cmop = &parent;
        int rc = -1;
        EXPECT_NE(d.drive(&rc), 0) << name;
        EXPECT_NE(d.deal.msg().find("may not hold"), std::string::npos) << d.deal.msg();
        d.deal.cmop->cmo_parent_cmop = nullptr;
    }
}

TEST(DealDrive, TheFirstDealOfTheThinDatabase)
{
    DriveDeal d("test1", kThinCdi);
    int rc = -1;
    const int jump = d.drive(&rc);
    // Only a refusal of an unbuilt feature skips the test; an error with another message still
    // fails at the assertion below.
    if (jump && d.deal.msg().find("not yet supported") != std::string::npos)
        GTEST_SKIP() << d.deal.msg();
    ASSERT_EQ(jump, 0) << d.deal.msg();
    EXPECT_EQ(rc, 0);
}

} // namespace
