// Writing a collateral transaction (CDX) file for tests: the record file's
// header on top, then one row per transaction.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recfile/datapipe.h"

namespace testsupport {

struct CdxRow {
    const char *trans;
    std::string date; // YYYYMMDD
    const char *amount;
    double price;
    const char *loan_id;
    // Defaulted so that a row without a REF can leave it out.
    const char *ref = "";
};

// Writes the header and then the rows in the order given, without sorting them. The ASSERT macros
// need a void function and return from this one only, so the caller runs on after a failure unless
// it checks for one.
inline void write_cdx(const std::string &path, const std::vector<CdxRow> &rows)
{
    // Names here must match those set by name below. DATE takes 9 characters, one more than the
    // eight digits of YYYYMMDD, and the null ends the list.
    const char *fmt[] = {"=FORMAT",
                         " SNAME__ LENGTH REPTYPE DECIMALS",
                         " TRANS   40     CHAR    0",
                         " DATE    9      CHAR    0",
                         " AMOUNT  12     CHAR    0",
                         " PRICE   10     FLOAT   4",
                         " LOAN_ID 24     CHAR    0",
                         " REF     90     CHAR    0",
                         nullptr};
    // The callback drops its messages, so a failure shows only through the assertions.
    DATAPIPE *w = dp_open_datapipe(path.c_str(), DP_DATA_WRITE_HDR, fmt, DP_FMT_MEMORY,
                                   [](void *, const char *) {}, nullptr);
    ASSERT_NE(w, nullptr);
    for (const CdxRow &r : rows) {
        dp_clear_datavals(w);
        dp_set_strval_byname(w, "TRANS", r.trans);
        dp_set_strval_byname(w, "DATE", r.date.c_str());
        dp_set_strval_byname(w, "AMOUNT", r.amount);
        dp_set_dblval_byname(w, "PRICE", r.price);
        dp_set_strval_byname(w, "LOAN_ID", r.loan_id);
        dp_set_strval_byname(w, "REF", r.ref);
        ASSERT_EQ(dp_write_datapipe(w), 0);
    }
    dp_close_datapipe(&w);
}

} // namespace testsupport
