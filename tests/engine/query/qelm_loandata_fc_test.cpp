// Host forecasts of loan-data values: a forecast read at periods before,
// inside and after its range, removing it, the current number and text
// (equal texts share one interned copy), and a commercial loan's value
// read from the loan or summed over its properties, with the messages when
// it is missing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/query/qelm_names.h"
#include "engine/runtime/cmo.h"
#include "support/deal_record.h"

using testsupport::OneRecordDeal;

namespace {

struct LoanDataDeal : OneRecordDeal {
    LoanDataDeal() : OneRecordDeal("")
    {
        handle.qelm_magic = QELM_MAGIC;
        handle.qelm_cmop = cmop;
        handle.qelm_return_if_error = 1;
    }
    ~LoanDataDeal()
    {
        cm_free_loandata_list(cmop, &list);
        for (auto &prop : props) cm_free_loandata_list(cmop, &prop.prop_loandata);
        cm_free_loandata_list(cmop, &attr.loanattr_loandata);
    }
    LOANDATA *record(const char *name, LOANDATA **headp = nullptr)
    {
        return cm_set_to_linked_list_loandatap(cmop, 0, name, headp ? headp : &list);
    }
    // A loan of two properties, "P1" and "P2", linked to the loan's record.
    void make_loan(bool with_properties)
    {
        snprintf(pool.pi_pnum, sizeof pool.pi_pnum, "LOAN7");
        pool.pi_loanattrp = &attr;
        if (!with_properties) return;
        props[0].prop_name = const_cast<char *>("P1");
        props[1].prop_name = const_cast<char *>("P2");
        props[0].prop_nextp = &props[1];
        attr.loanattr_properties = &props[0];
    }
    void set_number(LOANDATA *ldp, double v)
    {
        qelm_set_loandata_forecast(&handle, ldp, QELM_LOANDATA_SET_CURRENT, &v, nullptr);
    }
    LOANDATA *list = nullptr;
    QELM handle{};
    POOL_INFO pool{};
    LOANATTR attr{};
    CMO_PROPERTY props[2]{};
};

double read(LoanDataDeal &deal, LOANDATA *ldp, int per, int *foundp = nullptr, const char **textp = nullptr)
{
    double v = -1.0;
    const int found = cm_get_loandata_val(deal.cmop, ldp, per, &v, textp);
    if (foundp) *foundp = found;
    return v;
}

TEST(LoanDataForecast, ReadsClampToTheForecastRange)
{
    LoanDataDeal deal;
    LOANDATA *ldp = deal.record("NOI");
    const double vals[] = {10, 20, 30, 40};
    char a[] = "A", b[] = "B", c[] = "C", d[] = "D";
    char *texts[] = {a, b, c, d};
    qelm_set_loandata_forecast(&deal.handle, ldp, 3, vals, texts);
    ASSERT_NE(ldp->ld_forecast, nullptr);
    // The index is the period limited to 0 .. 3.
    const struct {
        int per;
        double v;
        const char *text;
    } rows[] = {{-1, 10, "A"}, {0, 10, "A"}, {2, 30, "C"}, {3, 40, "D"}, {9, 40, "D"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.per);
        const char *text = nullptr;
        int found = 0;
        EXPECT_DOUBLE_EQ(read(deal, ldp, row.per, &found, &text), row.v);
        EXPECT_EQ(found, 1);
        EXPECT_STREQ(text, row.text);
    }
    EXPECT_EQ(qelm_get_loandata_val(&deal.handle, ldp, -1, nullptr, nullptr), 3); // the forecast's length
    // The values were copied; the host's array may change.
    EXPECT_NE(static_cast<LOANDATA_FCAST *>(ldp->ld_forecast)->ldf_vals, vals);
    // A new forecast replaces the old one.
    const double two[] = {1, 2};
    qelm_set_loandata_forecast(&deal.handle, ldp, 1, two, nullptr);
    EXPECT_DOUBLE_EQ(read(deal, ldp, 5), 2.0);
    // n = 0 removes it: the current number answers every period, and
    // without one nothing is found.
    qelm_set_loandata_forecast(&deal.handle, ldp, 0, vals, nullptr);
    EXPECT_EQ(ldp->ld_forecast, nullptr);
    int found = 1;
    read(deal, ldp, 2, &found);
    EXPECT_EQ(found, 0);
    deal.set_number(ldp, 7.5);
    for (int per : {-1, 0, 2, 9}) EXPECT_DOUBLE_EQ(read(deal, ldp, per), 7.5) << per;
    // A forecast without values falls back to the current number.
    qelm_set_loandata_forecast(&deal.handle, ldp, 2, nullptr, texts);
    EXPECT_DOUBLE_EQ(read(deal, ldp, 1), 7.5);
}

TEST(LoanDataForecast, CurrentTextsAreInternedOnce)
{
    LoanDataDeal deal;
    LOANDATA *one = deal.record("TENANT"), *two = deal.record("ANCHOR");
    const int before = deal.cmop->cmo_n_loandata_str;
    char a1[] = "A", a2[] = "A";
    char *t1[] = {a1}, *t2[] = {a2};
    qelm_set_loandata_forecast(&deal.handle, one, QELM_LOANDATA_SET_CURRENT, nullptr, t1);
    qelm_set_loandata_forecast(&deal.handle, two, QELM_LOANDATA_SET_CURRENT, nullptr, t2);
    ASSERT_NE(one->ld_text, nullptr);
    EXPECT_EQ(one->ld_text, two->ld_text);
    EXPECT_NE(one->ld_text, a1);
    EXPECT_EQ(deal.cmop->cmo_n_loandata_str, before + 1);
    EXPECT_EQ(one->ld_isnum, 0);
    // Setting a number with no text clears the text.
    const double v = 3.0;
    qelm_set_loandata_forecast(&deal.handle, one, QELM_LOANDATA_SET_CURRENT, &v, nullptr);
    EXPECT_EQ(one->ld_text, nullptr);
    EXPECT_EQ(one->ld_isnum, 1);
    EXPECT_DOUBLE_EQ(one->ld_value, 3.0);
}

TEST(LoanDataForecast, PropertiesSumWhenTheLoanHasNoValue)
{
    LoanDataDeal deal;
    deal.make_loan(true);
    deal.set_number(deal.record("NOI", &deal.props[0].prop_loandata), 100.0);
    deal.set_number(deal.record("NOI", &deal.props[1].prop_loandata), 50.0);
    double v = 0.0;
    char msg[QELM_LOANDATA_MSG_SIZE] = "";
    EXPECT_EQ(qelm_property_to_loan_forecast(&deal.handle, &deal.pool, nullptr, "NOI", 1, &v, nullptr, msg), 0) << msg;
    EXPECT_DOUBLE_EQ(v, 150.0);
    const LOANDATA_PERIOD half{0, 0.5};
    EXPECT_EQ(qelm_property_to_loan_forecast(&deal.handle, &deal.pool, &half, "NOI", 1, &v, nullptr, msg), 0) << msg;
    EXPECT_DOUBLE_EQ(v, 75.0);
    EXPECT_EQ(qelm_property_to_loan_forecast(&deal.handle, &deal.pool, &half, "NOI", 0, &v, nullptr, msg), 0) << msg;
    EXPECT_DOUBLE_EQ(v, 150.0);
    // A forecast on one property is read for the context's period:
    // 100 + 60 at period 1 (forecast 40, 60, 80).
    const double fc[] = {40, 60, 80};
    qelm_set_loandata_forecast(&deal.handle, deal.props[1].prop_loandata, 2, fc, nullptr);
    const LOANDATA_PERIOD second{1, 1.0};
    EXPECT_EQ(qelm_property_to_loan_forecast(&deal.handle, &deal.pool, &second, "NOI", 0, &v, nullptr, msg), 0);
    EXPECT_DOUBLE_EQ(v, 160.0);
    // A property without the value: not found, naming the property.
    deal.set_number(deal.record("DSCR", &deal.props[0].prop_loandata), 1.2);
    EXPECT_EQ(qelm_property_to_loan_forecast(&deal.handle, &deal.pool, nullptr, "DSCR", 0, &v, nullptr, msg), 1);
    EXPECT_STREQ(msg, "Multi-property loan LOAN7 has no DSCR info for property P2");
    // A loan-level value wins; one with a text and no number is found as 0.
    char open[] = "OPEN";
    char *texts[] = {open};
    qelm_set_loandata_forecast(&deal.handle, deal.record("NOI", &deal.attr.loanattr_loandata),
                               QELM_LOANDATA_SET_CURRENT, nullptr, texts);
    const char *text = nullptr;
    v = -1.0;
    EXPECT_EQ(qelm_property_to_loan_forecast(&deal.handle, &deal.pool, nullptr, "NOI", 0, &v, &text, msg), 0);
    EXPECT_DOUBLE_EQ(v, 0.0);
    EXPECT_STREQ(text, "OPEN");
}

TEST(LoanDataForecast, TextsOfPropertiesMergeWhenTheyAgree)
{
    LoanDataDeal deal;
    deal.make_loan(true);
    char x[] = "RETAIL", y[] = "RETAIL", z[] = "OFFICE";
    char *tx[] = {x}, *ty[] = {y}, *tz[] = {z};
    LOANDATA *p1 = deal.record("USE", &deal.props[0].prop_loandata);
    LOANDATA *p2 = deal.record("USE", &deal.props[1].prop_loandata);
    qelm_set_loandata_forecast(&deal.handle, p1, QELM_LOANDATA_SET_CURRENT, nullptr, tx);
    qelm_set_loandata_forecast(&deal.handle, p2, QELM_LOANDATA_SET_CURRENT, nullptr, ty);
    const char *text = nullptr;
    double v = -1.0;
    ASSERT_EQ(cm_property_to_loan_forecast(deal.cmop, &deal.pool, nullptr, -1, "USE", 0, &v, &text, nullptr), 0);
    EXPECT_STREQ(text, "RETAIL");
    EXPECT_DOUBLE_EQ(v, 0.0);
    qelm_set_loandata_forecast(&deal.handle, p2, QELM_LOANDATA_SET_CURRENT, nullptr, tz);
    text = nullptr;
    ASSERT_EQ(cm_property_to_loan_forecast(deal.cmop, &deal.pool, nullptr, -1, "USE", 0, &v, &text, nullptr), 0);
    EXPECT_STREQ(text, "");
}

TEST(LoanDataForecast, LoansWithoutTheValueSayWhy)
{
    LoanDataDeal deal;
    snprintf(deal.pool.pi_pnum, sizeof deal.pool.pi_pnum, "LOAN7");
    double v = 0.0;
    char msg[QELM_LOANDATA_MSG_SIZE] = "";
    EXPECT_EQ(qelm_property_to_loan_forecast(&deal.handle, &deal.pool, nullptr, "NOI", 0, &v, nullptr, msg), 1);
    EXPECT_STREQ(msg, "Can't find NOI because loan LOAN7 has no commercial operating info");
    deal.make_loan(false);
    EXPECT_EQ(qelm_property_to_loan_forecast(&deal.handle, &deal.pool, nullptr, "NOI", 0, &v, nullptr, msg), 1);
    EXPECT_STREQ(msg, "Single-property loan LOAN7 has no NOI info");
    // Without a message buffer the answer is the same.
    EXPECT_EQ(qelm_property_to_loan_forecast(&deal.handle, &deal.pool, nullptr, "NOI", 0, &v, nullptr, nullptr), 1);
}

} // namespace
