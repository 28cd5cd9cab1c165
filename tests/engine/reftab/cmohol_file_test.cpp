// Holiday files of business centres: reading them with and without a deal,
// their refusals, and business days on standard and combined centres.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/runtime/cmo.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "support/formula_deal.h"
#include "support/holiday_double.h"

namespace {

using testsupport::FormulaDeal;

const std::string kDir = TEST_DATA_DIR "/refdata";

struct HolidayDeal : FormulaDeal {
    HolidayDeal() { cmop->cmo_cdi_dir = norvasys_cpymalloc(kDir.c_str(), &cmop->cmo_sys, nullptr); }
    BDCENTER *centre(const char *name)
    {
        BDCENTER *centrep = nullptr;
        code = trapped([&] { centrep = cm_setup_bdcenter_TS(nullptr, cmop, name, SETUP_BDCENTER_ALLOW_NEW); });
        return centrep;
    }
    int code = 0;
};

// A centre record of its own, read without a deal (as the date utilities
// of the call interface do), or through a deal's reference-table cache.
struct LooseCentre {
    BDCENTER rec{};
    NORVASYS *sys = nullptr; // the allocator the list was read with
    explicit LooseCentre(const std::string &fname)
    {
        rec.bdcenter_hol_fname = norvasys_cpymalloc(fname.c_str(), nullptr, nullptr);
    }
    ~LooseCentre()
    {
        norvasys_free(rec.bdcenter_hol_fname, 0, nullptr, nullptr);
        if (rec.bdcenter_holidays) norvasys_free(rec.bdcenter_holidays, 0, sys, nullptr);
    }
    std::vector<int64_t> dates() const
    {
        std::vector<int64_t> out;
        for (int i = 0; rec.bdcenter_holidays && i < rec.bdcenter_nholidays; i++) out.push_back(rec.bdcenter_holidays[i]);
        return out;
    }
};

bool in_daymap(const BDCENTER *c, int64_t date)
{
    return (c->bdcenter_daymap[(date / 100 % 100) * 32 + date % 100] >> (date / 10000 % 8)) & 1;
}

TEST(HolidayFile, ReadsDatesSkippingCommentsEmptyRowsAndSoftHolidays)
{
    HolidayDeal d;
    BDCENTER *nyc = d.centre("NYC");
    ASSERT_EQ(d.code, 0) << d.msg();
    ASSERT_NE(nyc, nullptr);
    // 22 rows with dates; "!20241226" and the empty row are not holidays.
    ASSERT_EQ(nyc->bdcenter_nholidays, 22);
    EXPECT_EQ(nyc->bdcenter_holidays[0], 20240101);
    EXPECT_EQ(nyc->bdcenter_holidays[10], 20241225);
    EXPECT_EQ(nyc->bdcenter_holidays[11], 20250101);
    EXPECT_EQ(nyc->bdcenter_holidays[22], (int64_t)BDCENTER_HOLIDAY_END);
    EXPECT_TRUE(in_daymap(nyc, 20241225));
    EXPECT_TRUE(in_daymap(nyc, 20320704)); // same month, day and year mod 8 as 20240704
    EXPECT_FALSE(in_daymap(nyc, 20241226));
    EXPECT_FALSE(in_daymap(nyc, 20251226)); // 26 December is no NYC holiday in any year

    BDCENTER *lon = d.centre("LON");
    ASSERT_EQ(d.code, 0) << d.msg();
    EXPECT_EQ(lon->bdcenter_nholidays, 15); // 16 rows, Good Friday 2024 soft
    EXPECT_FALSE(in_daymap(lon, 20240329));
    EXPECT_EQ(testsupport::holiday_centres(d.cmop), (std::vector<std::string>{"NYC", "LON"}));

    // Without a deal the file is opened by its name and read the same way.
    LooseCentre loose(kDir + "/hol_lon.idl");
    ASSERT_EQ(cm_pars_hol_idl_file(nullptr, &loose.rec, nullptr), 0);
    EXPECT_EQ(loose.dates(), std::vector<int64_t>(lon->bdcenter_holidays, lon->bdcenter_holidays + 15));
    EXPECT_EQ(loose.rec.bdcenter_holidays[15], (int64_t)BDCENTER_HOLIDAY_END);
}

// Each refusal, read with a deal and without: the code, and the message
// only when a buffer is given.
TEST(HolidayFile, RefusalsWithTheirMessages)
{
    // File names are opened in lower case: the directory is too.
    const std::string dirname = "/tmp/holfile_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dirname.c_str(), 0700), 0);
    const char *dir = dirname.c_str();
    // 2000 dates load; a 2001st is refused.
    auto big = [&](const char *name, int n) {
        const std::string path = std::string(dir) + "/" + name;
        FILE *fp = fopen(path.c_str(), "w");
        fputs("! consecutive days\n=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=FORMAT\n SNAME_______________ SPOSMARK EPOSMARK LENGTH REPTYPE\n"
              " HOLDATE              \"\"       \"|\"          10 CHAR\n"
              " SOFTHOL              \"|\"      \"|\"          10 CHAR\n=END\n",
              fp);
        int64_t day = 0;
        for (int i = 0; i < n; i++, day++) {
            // consecutive days from 1 January 2001, each month's days in turn
            static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            int64_t y = 2001, m = 0, dd = day;
            while (true) {
                const int len = mdays[m] + (m == 1 && y % 4 == 0 ? 1 : 0);
                if (dd < len) break;
                dd -= len;
                if (++m == 12) m = 0, y++;
            }
            fprintf(fp, "%lld|\n", (long long)(y * 10000 + (m + 1) * 100 + dd + 1));
        }
        fclose(fp);
        return path;
    };
    const std::string full = big("hol_full.idl", 2000), over = big("hol_over.idl", 2001);
    struct Row {
        std::string file;
        int code;
        std::string message;
    };
    const std::vector<Row> rows = {
        {full, 0, ""},
        {over, -2, "Holidays file " + over + " exceeds maximum size 2000. "},
        {kDir + "/hol_unsorted.idl", -2,
         "Holidays loaded from file " + kDir +
             "/hol_unsorted.idl are not in increasing order.  Current(20240527) and previous(20240704)"},
        {kDir + "/hol_baddate.idl", -2, "Incorrect date 20241301 in Holiday file " + kDir + "/hol_baddate.idl."},
        {kDir + "/hol_longdate.idl", -2,
         "Incorrect date 20240703333333333333334 in Holiday file " + kDir + "/hol_longdate.idl."},
        {kDir + "/hol_nosoft.idl", -2, "Holiday file " + kDir + "/hol_nosoft.idl doesn't have mandatory fields."},
        {kDir + "/hol_none.idl", -1, "Holiday file " + kDir + "/hol_none.idl not found or could not be opened."},
    };
    for (const Row &row : rows) {
        for (bool with_deal : {false, true}) {
            SCOPED_TRACE(row.file + (with_deal ? " with a deal" : " without a deal"));
            HolidayDeal d;
            LooseCentre c(row.file);
            if (with_deal) c.sys = &d.cmop->cmo_sys;
            char msg[CMO_HOL_MSG_SIZE] = "untouched";
            EXPECT_EQ(cm_pars_hol_idl_file(with_deal ? d.cmop : nullptr, &c.rec, msg), row.code);
            EXPECT_EQ(msg, row.code ? row.message : std::string("untouched"));
            EXPECT_EQ(cm_pars_hol_idl_file(with_deal ? d.cmop : nullptr, &c.rec, nullptr), row.code);
            if (row.code == 0) {
                EXPECT_EQ(c.rec.bdcenter_nholidays, 2000);
                EXPECT_EQ(c.rec.bdcenter_holidays[1999], 20060623); // day 2000 from 1 January 2001
                EXPECT_EQ(c.rec.bdcenter_holidays[2000], (int64_t)BDCENTER_HOLIDAY_END);
            } else {
                EXPECT_EQ(c.rec.bdcenter_holidays, nullptr);
            }
        }
    }
    unlink(full.c_str());
    unlink(over.c_str());
    rmdir(dir);

    // A deal loading a bad file as a standard centre fails with the message.
    HolidayDeal d;
    d.centre("UNSORTED");
    EXPECT_NE(d.code, 0);
    EXPECT_EQ(d.msg(), "Holidays loaded from file " + kDir +
                           "/HOL_UNSORTED.IDL are not in increasing order.  Current(20240527) and previous(20240704)");
}

// Business days around the holidays the two centres share and do not
// share, on each centre and on their union.
TEST(HolidayFile, BusinessDaysOnCentresAndTheirUnion)
{
    HolidayDeal d;
    BDCENTER *nyc = d.centre("NYC");
    BDCENTER *lon = d.centre("LON");
    ASSERT_EQ(d.code, 0) << d.msg();
    BDCENTER *both = nullptr;
    BDCENTER *comps[] = {nyc, lon, nullptr};
    ASSERT_EQ(d.trapped([&] { both = cm_define_bd_center_TS(nullptr, d.cmop, "NYCLON", comps); }), 0) << d.msg();
    struct Row {
        int64_t date;
        int method;
        int64_t nyc, lon, both;
    };
    // 2024-12-25 is a Wednesday; 26 December is a London holiday only,
    // 4 July a New York one, 27 May both; 29 March (soft in London) is no
    // holiday.
    const Row rows[] = {
        {20241225, BDAY_FOLLOWING, 20241226, 20241227, 20241227},
        {20241226, BDAY_PRECEDING, 20241226, 20241224, 20241224},
        {20240704, BDAY_FOLLOWING, 20240705, 20240704, 20240705},
        {20240527, BDAY_FOLLOWING, 20240528, 20240528, 20240528},
        {20240329, BDAY_FOLLOWING, 20240329, 20240329, 20240329},
        {20241228, BDAY_FOLLOWING, 20241230, 20241230, 20241230},  // a Saturday
        {20250531, BDAY_MFOLLOWING, 20250530, 20250530, 20250530}, // a Saturday at the month's end
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.date);
        BUSINESSDAY rule{};
        rule.bday_method = (signed char)r.method;
        for (auto [c, want] : {std::pair{nyc, r.nyc}, {lon, r.lon}, {both, r.both}}) {
            rule.bday_bdcp = c;
            rule.bday_hol_hint = 0;
            EXPECT_EQ(adjust_bday(r.date, &rule, c, -1), want) << testsupport::bdcenter_name(c);
        }
    }
    EXPECT_EQ(check_business_day(2024, 12, 26, nyc, nullptr), 1);
    EXPECT_EQ(check_business_day(2024, 12, 26, lon, nullptr), 0);
    EXPECT_EQ(check_business_day(2024, 12, 26, both, nullptr), 0);
}

} // namespace
