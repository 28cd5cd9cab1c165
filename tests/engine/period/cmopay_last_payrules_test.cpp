// The LAST_PAYRULES section: the thin deal (tests/data/thin/) with a
// section whose rule repeats the deal's own, run at 6% CPR. The section
// runs after the main rules in every payment month (its heading in the
// trace), finds nothing left to pay, and the tranches keep the thin deal's
// independent figures (tests/data/thin/figures_cpr6_mode1.txt).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"
#include "support/rule_trace.h"
#include "support/tempdir.h"
#include "support/thin_variant.h"
#include "support/thin_figures.h"

namespace {

TEST(LastPayrules, SectionRunsAfterTheMainRules)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    const std::string thin = std::string(TEST_DATA_DIR) + "/thin/";
    std::string cdi = testsupport::slurp(thin + "cdi/test1.cdi");
    cdi.insert(cdi.find("! Tranche \"A\""),
               "! DEFINE PAYRULE_SECTION_LAST_PAYRULES \"LAST\" =\n{\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n}\n!\n");
    testsupport::ThinVariant deal(cdi, testsupport::slurp(thin + "cdu/2006/test1.cdu"), {}, 1, 20200630);
    ASSERT_NE(deal.h, nullptr) << deal.msg();
    QELM *h = deal.h;
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    ASSERT_NE(c->cmo_last_payrules_section, nullptr);
    std::string trace;
    testsupport::trace_into(c, trace);
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    testsupport::trace_off(c);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    size_t headings = 0;
    for (size_t at = trace.find("---- Starting LAST_PAYRULES: \"LAST\" ------"); at != std::string::npos;
         at = trace.find("---- Starting LAST_PAYRULES: \"LAST\" ------", at + 1))
        headings++;
    const char *names[2] = {"A", "B"};
    size_t periods = 0;
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        periods = std::max(periods, e.principal.size());
        testsupport::expect_tranche_flows(c, t, e.principal, e.interest, e.balance);
    }
    EXPECT_EQ(headings, periods);
}

} // namespace
