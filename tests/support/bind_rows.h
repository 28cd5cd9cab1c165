// Rows of argument-binder cases: a record, the family it is bound with,
// the mode, and the family returned with the record after, or the start
// of the message raised.
#ifndef TESTS_ENGINE_PARSE_BIND_ROWS_H
#define TESTS_ENGINE_PARSE_BIND_ROWS_H

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/lang/cmopars.h"
#include "support/deal_record.h"

struct BindRow {
    const char *text;
    int family;
    int mode;
    int result;            // -2: raised
    const char *rewritten; // the record after; for a raise, the message's start
};

// Runs each row on the deal; after_each runs once per row (checks of state
// that every row must leave behind).
inline void run_bind_rows(testsupport::OneRecordDeal &deal, const std::vector<BindRow> &rows,
                          const std::function<void()> &after_each = {})
{
    for (const BindRow &r : rows) {
        SCOPED_TRACE(r.text);
        deal.set_record(r.text);
        int result = 0;
        const int jump = deal.trapped([&] { result = cm_pars_args(deal.cmop, r.family, r.mode); });
        if (r.result == -2) {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(deal.msg().rfind(r.rewritten, 0), 0u) << deal.msg();
        } else {
            EXPECT_EQ(jump, 0) << deal.msg();
            EXPECT_EQ(result, r.result);
            EXPECT_STREQ(deal.cmop->cmo_pars_status.cmo_pars_recbuf, r.rewritten);
        }
        if (after_each) after_each();
    }
}

#endif
