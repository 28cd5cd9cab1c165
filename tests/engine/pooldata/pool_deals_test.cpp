// Issuers' lists of deals and series: the three places of DEALS.LST, the
// entry limit, the longest-prefix match and the series cache.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_deals.h"
#include "sys/commutil_mem.h"
#include "tests/engine/pooldata/wl_fixture.h"

namespace {

using wltest::install;

// Checks how an issuer's list is found and read, how a series is matched to a deal by prefix, and
// how a cache spares later reads. Tests put list files into temporary directories and point the
// connection at them. The read helper frees the strings of the last call, resets the count and
// message, and then fills the fixture's two parallel arrays, where entry i of one belongs to entry
// i of the other. The series lookup keeps its lists in a cache that the test itself must release.
class Deals : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = pool_init_conn(nullptr);
        ASSERT_NE(m, nullptr);
        m->mpl_date = 20190215; // the requested date: its YYMM folder is 1902
    }
    void TearDown() override
    {
        free_slots();
        pool_fini_conn(&m);
    }
    // The strings placed in the slots belong to the caller. Setting each slot to null after the
    // free lets both read and TearDown call this without freeing anything twice.
    void free_slots()
    {
        for (auto *list : {deals, series})
            for (int i = 0; i < MAX_DEALS_TO_SERIES; i++) {
                if (list[i]) norvasys_free(list[i], 0, nullptr, nullptr);
                list[i] = nullptr;
            }
    }
    int read(const char *issuer = "PHM")
    {
        free_slots();
        // An impossible count, so that a test can tell a count left alone from a count of 0.
        n = -1;
        m->mpl_msg[0] = '\0';
        return get_deal_list(issuer, m, &n, deals, series);
    }
    MPL *m = nullptr;
    int n = -1;
    char *deals[MAX_DEALS_TO_SERIES] = {};
    char *series[MAX_DEALS_TO_SERIES] = {};
};

// Restores the working directory.
struct InDir {
    // Member initializers run before the constructor body, so this holds the directory from before
    // the change.
    std::filesystem::path saved = std::filesystem::current_path();
    explicit InDir(const std::string &d) { std::filesystem::current_path(d); }
    ~InDir() { std::filesystem::current_path(saved); }
};

TEST_F(Deals, ThreePlacesOfTheList)
{
    testsupport::TempDir dir;
    // No data directory: the issuer's list in the working directory.
    install(dir, "deals/nodir/PHMDEALS.LST", "cwd");
    {
        // The inner block ends the stay in this directory before the next case. A failed ASSERT
        // returns from the test, and the destructor still goes back.
        InDir here(dir / "cwd");
        pool_mpl_set_datadir(m, "");
        ASSERT_EQ(read(), 0) << m->mpl_msg;
        ASSERT_EQ(n, 2);
        EXPECT_STREQ(deals[0], "NODIR-A");
    }
    // A directory of the requested month (1902, with its own separator):
    // two levels up, the added separator meeting the directory's own.
    install(dir, "deals/updir/PHMDEALS.LST");
    std::filesystem::create_directories(dir / "feed/1902");
    // Two levels up from feed/1902 is dir itself, where the list was just installed.
    pool_mpl_set_datadir(m, (dir / "feed/1902/").c_str());
    ASSERT_EQ(read(), 0) << m->mpl_msg;
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(deals[0], "UPDIR-A");
    EXPECT_STREQ(series[0], "1997-1");
    EXPECT_STREQ(deals[1], "UPDIR-B");
    EXPECT_STREQ(series[1], "1997-12");
    // Any other directory holds the list itself.
    const std::string d = install(dir, "deals/indir/PHMDEALS.LST", "data");
    pool_mpl_set_datadir(m, d.c_str());
    ASSERT_EQ(read(), 0) << m->mpl_msg;
    EXPECT_STREQ(deals[1], "INDIR-B");

    EXPECT_EQ(read("NMB"), 1);
    EXPECT_EQ(std::string(m->mpl_msg),
              "ERROR: issuer NMB: can't open file " + d + "/NMBDEALS.LST of lists of deals and series\n");
    EXPECT_EQ(m->mpl_err, 1);
    // From the data directory this name would lead to the list installed in dir above, so the 1
    // shows that an issuer cannot be used to step out of the directory.
    EXPECT_EQ(read("../PHM"), 1);
    EXPECT_EQ(deals[0], nullptr);
}

TEST_F(Deals, EntryLimit)
{
    testsupport::TempDir dir;
    pool_mpl_set_datadir(m, dir.path().c_str());
    // The two sides of the limit: 1199 entries are read, 1200 are refused. The heading line with
    // the exclamation mark is not counted as an entry.
    for (int count : {1199, 1200}) {
        SCOPED_TRACE(count);
        std::string text = "! generated\n";
        for (int i = 0; i < count; i++) text += "D" + std::to_string(i) + " S" + std::to_string(i) + "\n";
        dir.write("phmdeals.lst", text);
        const int rc = read();
        if (count == 1199) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(n, 1199);
            EXPECT_STREQ(series[1198], "S1198");
        } else {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(n, -1); // the count is not set
            EXPECT_EQ(std::string(m->mpl_msg), "ERROR: file " + dir.path() +
                                                   "/PHMDEALS.LST has too many combinations.  Change the maximum, "
                                                   "MAX_DEALS_TO_SERIES");
            EXPECT_EQ(deals[0], nullptr); // nothing is left behind
        }
    }
}

TEST(DealsCrossRef, LongestPrefix)
{
    char abc[] = "ABC", abc1[] = "ABC1", empty[] = "";
    // The empty entry is a prefix of every name, yet it must not match: "ABX" and "" both give -1.
    char *list[] = {empty, abc, abc1};
    struct Row {
        const char *name;
        int want;
    } rows[] = {{"ABC12", 2}, {"ABC", 1}, {"ABX", -1}, {"  ABC1", 2}, {"\tABC2", 1}, {"", -1}};
    // The answer is an index into the list. "ABC12" begins with both "ABC" (1) and "ABC1" (2), and
    // the longer one wins; leading blanks and tabs are skipped first.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(find_cross_ref(r.name, 3, list), r.want);
    }
    EXPECT_EQ(find_cross_ref("ABC1", 0, list), -1);
    char *twice[] = {abc, abc};
    EXPECT_EQ(find_cross_ref("ABC9", 2, twice), 0); // the first of equal length
}

TEST_F(Deals, DealFromSeries)
{
    testsupport::TempDir dir;
    const std::string d = install(dir, "deals/indir/PHMDEALS.LST");
    pool_mpl_set_datadir(m, d.c_str());
    // Starts zeroed, so the null dlst_deals marks it as not yet filled and the first call reads
    // the file.
    DEAL_SERIES_CACHE cache{};
    char deal[16];
    struct Row {
        const char *series, *want;
    } rows[] = {{"1997-12X", "INDIR-B"}, {"1997-1", "INDIR-A"}, {"1997-13", "INDIR-A"}, {"1998-1", ""}};
    // "1997-12X" begins with both "1997-1" and "1997-12" and takes the longer, while "1997-13"
    // begins only with the first. A series without a match still returns 0, so callers must look
    // for an empty deal.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.series);
        EXPECT_EQ(get_deal_from_series(m, &cache, "PHM", r.series, deal, sizeof deal), 0);
        EXPECT_STREQ(deal, r.want);
    }
    // The cache answers later calls without the file.
    std::filesystem::remove(d + "/phmdeals.lst");
    // A filled cache does not look at the issuer: NMB has no list here, yet it gets PHM's deal.
    // Keep a separate cache for each issuer.
    EXPECT_EQ(get_deal_from_series(m, &cache, "NMB", "1997-12", deal, sizeof deal), 0);
    EXPECT_STREQ(deal, "INDIR-B");
    // "INDIR-B" needs 8 bytes.
    m->mpl_msg[0] = '\0';
    // With 7 bytes there is no room for the terminator, and the deal comes back empty instead of
    // cut short.
    EXPECT_EQ(get_deal_from_series(m, &cache, "PHM", "1997-12", deal, 7), 2);
    EXPECT_STREQ(deal, "");
    EXPECT_NE(strstr(m->mpl_msg, "does not fit"), nullptr);
    EXPECT_EQ(get_deal_from_series(m, &cache, "PHM", "1997-12", deal, 8), 0);
    EXPECT_STREQ(deal, "INDIR-B");
    pool_free_deal_series(&cache);
    EXPECT_EQ(cache.dlst_deals, nullptr);

    // The list was removed above, so an empty cache has to open the file and fails. That also
    // shows the answers before came from memory, and that a failed read leaves the cache unfilled.
    DEAL_SERIES_CACHE fresh{};
    EXPECT_EQ(get_deal_from_series(m, &fresh, "PHM", "1997-12", deal, sizeof deal), 1);
    EXPECT_EQ(fresh.dlst_deals, nullptr);
}

} // namespace
