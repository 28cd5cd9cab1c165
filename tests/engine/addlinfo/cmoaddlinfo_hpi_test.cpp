// The house-price index file a host names (code 180) and the deal's
// forbearance treatments (code 184), on the thin deal opened from a
// temporary copy whose update-file directory also holds the HPI files of
// tests/data/hpi/cdu: hpiq.hpi is quarterly (FREQ 4, 20200101 to 20201001,
// four values; R1 lacks value 1, R2 has none, R3 only values 1 and 3) and
// hpibad.hpi ends 10 months after it starts (no whole number of steps).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "support/addl_block.h"
#include "support/fileio.h"
#include "support/thin_variant.h"

namespace {

using testsupport::ThinVariant;

std::string hpi_text(const std::string &name)
{
    return testsupport::slurp(std::string(TEST_DATA_DIR) + "/hpi/cdu/" + name);
}

struct HpiDeal {
    ThinVariant v{testsupport::thin_text("cdi/test1.cdi"), testsupport::thin_text("cdu/2006/test1.cdu")};
    HpiDeal()
    {
        if (v.h) v.h->qelm_return_if_error = 1;
        v.dir.write("cdu/hpiq.hpi", hpi_text("hpiq.hpi"));
        v.dir.write("cdu/hpibad.hpi", hpi_text("hpibad.hpi"));
    }
    QELM_ADDL_INFO &b() { return *v.h->qelm_addl_infop; }
    CMO *c() { return v.h->qelm_cmop; }
    // Code 180 with the base name, region and date given.
    int ask(int selector, const char *base, const char *region = nullptr, long date = 0)
    {
        testsupport::fresh_addl_block(b());
        b().inpval_ptr = const_cast<char *>(base);
        b().inpval_str = const_cast<char *>(region);
        b().inpval_date = date;
        return qelm_addl_info(v.h, QELMADDLINFO_GET_HPI_INFO, selector);
    }
    // The message without the error path's place behind it.
    std::string err()
    {
        std::string m = b().retval_errmsg ? b().retval_errmsg : "(none)";
        const size_t at = m.find(", (at ");
        return at == std::string::npos ? m : m.substr(0, at);
    }
};

// Selector 0: the value for a date is the one of its step (a date between
// two value dates takes the later), else the nearest earlier value, else
// the nearest later one; retval_long is 0 only when the value is the
// target's own and the target is not the first value.
TEST(AddlInfoHpi, IndexValueByDate)
{
    HpiDeal d;
    ASSERT_NE(d.v.h, nullptr) << d.v.msg();
    struct Row {
        const char *region;
        long date;
        double value;
        long value_date;
    };
    const std::vector<Row> rows = {
        {"R1", 20200201, 200.5, 20200101},  // target 1 is missing: value 0, dated
        {"R1", 20191101, 200.5, 20200101},  // before the first date: the first value
        {"R1", 20200101, 200.5, 20200101},  // the first date is target 0: dated
        {"R1", 20200701, 210.25, 0},        // exactly value 2
        {"R1", 20200515, 210.25, 0},        // 4 months: between values 1 and 2, takes 2
        {"R1", 20210601, 215.0, 20201001},  // beyond the last: value 3, dated
        {"R3", 20200101, 101.0, 20200401},  // value 0 is "0": upwards to value 1
        {"R3", 20200201, 101.0, 0},         // value 1 is the target's own
        {"R3", 20200701, 101.0, 20200401},  // value 2 begins with "0": down to value 1
        {"R3", 20201001, 102.0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.region) + " " + std::to_string(r.date));
        ASSERT_EQ(d.ask(0, "hpiq", r.region, r.date), 0) << d.err();
        EXPECT_DOUBLE_EQ(d.b().retval_dbl, r.value);
        EXPECT_EQ(d.b().retval_long, r.value_date);
    }
    // A region without values, or one the file lacks: success, nothing set.
    for (const char *region : {"R2", "R9", "r1"}) {
        SCOPED_TRACE(region);
        ASSERT_EQ(d.ask(0, "hpiq", region, 20200401), 0) << d.err();
        EXPECT_EQ(d.b().retval_dbl, QELMADDLINFO_RETVAL_DBL_NA);
        EXPECT_EQ(d.b().retval_long, QELMADDLINFO_RETVAL_LONG_NA);
    }
    // Back to a region after others: read again.
    ASSERT_EQ(d.ask(0, "hpiq", "R1", 20200701), 0) << d.err();
    EXPECT_DOUBLE_EQ(d.b().retval_dbl, 210.25);
}

// Selectors 1 to 5 need no region; the texts come as the file writes them,
// a missing entry leaves the text NULL. The same base name in another case
// keeps the open file; another name replaces it.
TEST(AddlInfoHpi, FileFactsAndReuse)
{
    HpiDeal d;
    ASSERT_NE(d.v.h, nullptr) << d.v.msg();
    ASSERT_EQ(d.ask(2, "hpiq"), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 4);
    CMO_HPI *open = d.c()->cmo_hpip;
    ASSERT_NE(open, nullptr);
    struct Row {
        int selector;
        const char *text; // nullptr: no text
    };
    for (const Row &r : {Row{1, "\"CBSA\""}, Row{3, "\"TESTHPI\""}, Row{4, "\"USA\""}, Row{5, nullptr}}) {
        SCOPED_TRACE(r.selector);
        ASSERT_EQ(d.ask(r.selector, "HPIQ"), 0) << d.err();
        if (r.text) {
            ASSERT_NE(d.b().retval_str, nullptr);
            EXPECT_STREQ(d.b().retval_str, r.text);
        } else {
            EXPECT_EQ(d.b().retval_str, nullptr);
        }
    }
    EXPECT_EQ(d.c()->cmo_hpip, open); // reused across the case change
    // A bad file replaces the open one and leaves the deal without a file.
    EXPECT_EQ(d.ask(2, "hpibad"), 1);
    EXPECT_EQ(d.err(), "QELMADDLINFO_GET_HPI_INFO: \"" + d.v.dir / "cdu/hpibad.HPI" + "\" has some invalid ENV values")
        << d.err();
    EXPECT_EQ(d.c()->cmo_hpip, nullptr);
    ASSERT_EQ(d.ask(0, "hpiq", "R1", 20200701), 0) << d.err();
    EXPECT_DOUBLE_EQ(d.b().retval_dbl, 210.25);
}

// The request's refusals, in the order the request checks them.
TEST(AddlInfoHpi, Refusals)
{
    HpiDeal d;
    ASSERT_NE(d.v.h, nullptr) << d.v.msg();
    // FREQ outside 1..12, and the missing field, in files of their own.
    const std::string q = hpi_text("hpiq.hpi");
    d.v.dir.write("cdu/f0.hpi", testsupport::with_line(q, "=ENV FREQ 4", "=ENV FREQ 0"));
    d.v.dir.write("cdu/f13.hpi", testsupport::with_line(q, "=ENV FREQ 4", "=ENV FREQ 13"));
    d.v.dir.write("cdu/fneg.hpi", testsupport::with_line(q, "=ENV FREQ 4", "=ENV FREQ -1"));
    d.v.dir.write("cdu/nofirst.hpi", testsupport::with_line(q, "=ENV FIRST_DATE 20200101\n", ""));
    d.v.dir.write("cdu/nofld.hpi", testsupport::with_line(q, " HPI_INDEX  40", " HPI_VALUES 40"));
    d.v.dir.write("cdu/short.hpi", testsupport::with_line(q, "R3    0|101|0.5|102", "R3    1|2|3"));
    const std::string dir = d.v.dir / "cdu/";
    struct Row {
        int selector;
        const char *base, *region;
        long date;
        std::string msg;
    };
    const std::vector<Row> rows = {
        {0, nullptr, "R1", 20200101,
         "QELMADDLINFO_GET_HPI_INFO: NULL inpval_ptr value passed.  Should point to HPI root file name"},
        {0, "hpiq", nullptr, 20200101, "QELMADDLINFO_GET_HPI_INFO: inpval_str is NULL but must point to a region id"},
        {2, "nosuch", nullptr, 0, "QELMADDLINFO_GET_HPI_INFO: missing or bad HPI file: \"" + dir + "nosuch.HPI\""},
        {2, "f0", nullptr, 0, "QELMADDLINFO_GET_HPI_INFO: \"" + dir + "f0.HPI\" has some invalid ENV values"},
        {2, "f13", nullptr, 0, "QELMADDLINFO_GET_HPI_INFO: \"" + dir + "f13.HPI\" has some invalid ENV values"},
        {2, "fneg", nullptr, 0, "QELMADDLINFO_GET_HPI_INFO: \"" + dir + "fneg.HPI\" has some invalid ENV values"},
        {2, "nofirst", nullptr, 0, "QELMADDLINFO_GET_HPI_INFO: \"" + dir + "nofirst.HPI\" has some invalid ENV values"},
        {6, "hpiq", nullptr, 0, "QELMADDLINFO_GET_HPI_INFO: invalid value of GET_HPI_* input, 6"},
        {-1, "hpiq", nullptr, 0, "QELMADDLINFO_GET_HPI_INFO: invalid value of GET_HPI_* input, -1"},
        {0, "hpiq", "R1", 20201301, "QELMADDLINFO_GET_HPI_INFO: Invalid date value, 20201301, for GET_HPI_INDEX"},
        {0, "short", "R3", 20200101, "QELMADDLINFO_GET_HPI_INFO: problem loading vector for region id \"R3\""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        EXPECT_EQ(d.ask(r.selector, r.base, r.region, r.date), 1);
        EXPECT_EQ(d.err(), r.msg);
    }
    EXPECT_EQ(d.ask(2, "nofld"), 1);
    EXPECT_EQ(d.err().rfind("QELMADDLINFO_GET_HPI_INFO: Missing field \"HPI_INDEX\" in file \"", 0), 0u) << d.err();
    // After the failures the deal opens a good file again.
    ASSERT_EQ(d.ask(0, "hpiq", "R3", 20201001), 0) << d.err();
    EXPECT_DOUBLE_EQ(d.b().retval_dbl, 102.0);
}

// Code 184: the deal's treatment first, then the pools' others, ending
// with 0; selector 1 the recovery treatments.
TEST(AddlInfoForbearance, TreatmentLists)
{
    HpiDeal d;
    ASSERT_NE(d.v.h, nullptr) << d.v.msg();
    CMO *c = d.c();
    struct Row {
        int treatment, mask, rpl, selector;
        int retval;
        std::vector<int> list;
    };
    const std::vector<Row> rows = {
        {0, 0, 0, 0, 0, {0, 0}},       // no forbearance settings
        {1, 2, 0, 0, 1, {1, 2, 0}},    // as realized loss, a pool as non-paying balance
        {0, 3, 0, 0, 0, {0, 1, 2, 0}}, // no deal treatment, pools of both kinds
        {2, 2, 0, 0, 2, {2, 0}},
        {1, 0, 1, 1, 2, {2, 0}},       // as loss, recovery as RPL
        {1, 0, 0, 1, 1, {1, 0}},       // as loss, regular recovery
        {2, 1, 1, 1, 1, {1, 2, 0}},    // a pool as loss with RPL recovery
        {1, 3, 1, 1, 2, {2, 1, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.treatment) + "/" + std::to_string(r.mask) + "/" + std::to_string(r.rpl) + "/" +
                     std::to_string(r.selector));
        c->cmo_forbearance_treatment = (unsigned char)r.treatment;
        c->cmo_forbearance_mask = (unsigned char)r.mask;
        c->cmo_forb_recovery_as_rpl = (unsigned char)r.rpl;
        testsupport::fresh_addl_block(d.b());
        ASSERT_EQ(qelm_addl_info(d.v.h, QELMADDLINFO_GET_FORB_TREATMENT, r.selector), 0) << d.err();
        EXPECT_EQ(d.b().retval_int, r.retval);
        ASSERT_NE(d.b().retval_vint, nullptr);
        EXPECT_EQ(std::vector<int>(d.b().retval_vint, d.b().retval_vint + r.list.size()), r.list);
    }
    c->cmo_forbearance_treatment = c->cmo_forbearance_mask = c->cmo_forb_recovery_as_rpl = 0;
    testsupport::fresh_addl_block(d.b());
    EXPECT_EQ(qelm_addl_info(d.v.h, QELMADDLINFO_GET_FORB_TREATMENT, 2), 1);
    EXPECT_EQ(d.err(), "QELMADDLINFO_GET_FORB_TREATMENT: incorrect addl_info_no ");
    testsupport::fresh_addl_block(d.b());
    d.b().inpval_dbl = 0.5;
    EXPECT_EQ(qelm_addl_info(d.v.h, QELMADDLINFO_GET_FORB_TREATMENT, 0), 1);
    EXPECT_EQ(d.err(), "inpval_dbl must be 0");
}

} // namespace
