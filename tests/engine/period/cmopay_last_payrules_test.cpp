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
#include "support/thin_figures.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(LastPayrules, SectionRunsAfterTheMainRules)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    const std::string thin = std::string(TEST_DATA_DIR) + "/thin/";
    std::string cdi = slurp(thin + "cdi/test1.cdi");
    cdi.insert(cdi.find("! Tranche \"A\""),
               "! DEFINE PAYRULE_SECTION_LAST_PAYRULES \"LAST\" =\n{\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n}\n!\n");
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu/2006");
    dir.write("cdi/test1.cdi", cdi);
    dir.write("cdu/2006/test1.cdu", slurp(thin + "cdu/2006/test1.cdu"));
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = (dir / "cdi") + " " + (dir / "cdu");
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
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
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
}

} // namespace
