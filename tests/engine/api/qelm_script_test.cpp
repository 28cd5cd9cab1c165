// The host's scripts on the thin deal (tests/data/thin, TEST1): the
// refusals of parsing, running and installing, the ownership of a parsed
// handle through parse, install, reinstall, replace, detach and free (the
// sanitizer build watches the frees), the return value, and a script of a
// constant 6 % CPR installed and run with the script speed type against
// figures_cpr6_mode1.txt, then detached and freed while the deal runs on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/scripts/cmoscript.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

using testsupport::FixtureDeal;

struct HostScript {
    SCRIPT *sp = nullptr;
    std::string text;
    explicit HostScript(const std::string &t, int type = SCRIPT_KIND_PREPAYMENT) : text(t)
    {
        const char *err = nullptr;
        sp = (SCRIPT *)qelm_make_struct(nullptr, QELMMS_SCRIPT, nullptr, &err);
        sp->script_buff = text.data();
        sp->script_type = type;
        sp->script_syntax_check = 1;
    }
    ~HostScript()
    {
        void *p = sp;
        qelm_free_struct(nullptr, QELMMS_SCRIPT, &p);
    }
    HostScript(const HostScript &) = delete;
    HostScript &operator=(const HostScript &) = delete;
};

const char kConstant6[] = "{\nDO_SCALE = 0\nCPR = 6\n}\n";
const char kConstant15[] = "{\nDO_SCALE = 0\nCPR = 15\n}\n";

int flag(const FixtureDeal &d) { return cm_cmoerrp(d.c)->cmoerr_errflag; }

TEST(QelmScript, ParseRefusals)
{
    FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    EXPECT_EQ(qelm_parse_script(d.h, nullptr), nullptr);
    EXPECT_EQ(d.msg(), "Pointer to script is NULL");
    HostScript both(kConstant6);
    char file[] = "prepay.scr";
    both.sp->script_filename = file;
    EXPECT_EQ(qelm_parse_script(d.h, both.sp), nullptr);
    EXPECT_EQ(d.msg(), "Script structure has both string and filename.");
    both.sp->script_filename = nullptr;
    both.sp->script_buff = nullptr;
    EXPECT_EQ(qelm_parse_script(d.h, both.sp), nullptr);
    EXPECT_EQ(d.msg(), "Script structure has neither string nor filename.");
    EXPECT_NE(flag(d), 0);
    // A script that does not parse: null, its messages in the SCRIPT.
    HostScript bad("{\nCPR = = 6\n}\n");
    EXPECT_EQ(qelm_parse_script(d.h, bad.sp), nullptr);
    ASSERT_NE(bad.sp->script_errmsgs, nullptr);
    EXPECT_NE(bad.sp->script_errmsgs[0], nullptr);
    // Null handles: evaluating gives 1 without a message.
    qelm_parse_script(d.h, nullptr);
    EXPECT_EQ(qelm_eval_script(d.h, nullptr), 1);
    EXPECT_EQ(flag(d), 0);
    EXPECT_EQ(qelm_set_prepay_script(d.h, nullptr), 1);
    EXPECT_EQ(d.msg(), "Pointer to script handle is NULL");
    qelm_free_script_handle(d.h, nullptr);
    SCRIPT_HANDLE *none = nullptr;
    qelm_free_script_handle(d.h, &none);
    EXPECT_EQ(flag(d), 0);
}

TEST(QelmScript, OwnershipFromParseToFree)
{
    FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_prepay_scriptp, nullptr);
    HostScript one(kConstant6), two(kConstant15);
    SCRIPT_HANDLE *a = qelm_parse_script(d.h, one.sp);
    ASSERT_NE(a, nullptr) << d.msg();
    SCRIPT_HANDLE *b = qelm_parse_script(d.h, two.sp);
    ASSERT_NE(b, nullptr) << d.msg();
    // Install, install the same again (kept, not freed), replace by b (a
    // is freed by the deal).
    EXPECT_EQ(qelm_set_prepay_script(d.h, a), 0) << d.msg();
    EXPECT_EQ(d.c->cmo_prepay_script_state, 3);
    EXPECT_EQ(qelm_set_prepay_script(d.h, a), 0) << d.msg();
    EXPECT_EQ(qelm_get_prepay_script(d.h, 0), a);
    // Still usable: run on demand, a prepayment script has no loan to
    // work on, and its error is the result 1 with the message kept.
    EXPECT_EQ(qelm_eval_script(d.h, a), 1);
    EXPECT_EQ(d.msg(), "CM_EXEC_SCRIPT_PREPAY: NULL pip");
    EXPECT_EQ(d.c->cmo_script_eval, 0);
    EXPECT_EQ(qelm_set_prepay_script(d.h, b), 0) << d.msg();
    EXPECT_EQ(qelm_get_prepay_script(d.h, 0), b);
    // An installed script cannot be freed.
    SCRIPT_HANDLE *held = b;
    qelm_free_script_handle(d.h, &held);
    EXPECT_EQ(held, b);
    EXPECT_NE(flag(d), 0);
    EXPECT_EQ(d.c->cmo_prepay_scriptp, b);
    // Detach: the caller owns it; a second detach finds none.
    EXPECT_EQ(qelm_get_prepay_script(d.h, 1), b);
    EXPECT_EQ(d.c->cmo_prepay_scriptp, nullptr);
    EXPECT_EQ(qelm_get_prepay_script(d.h, 1), nullptr);
    qelm_free_script_handle(d.h, &held);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(flag(d), 0);
}

TEST(QelmScript, AScriptOfAnotherDealHandleIsRefused)
{
    FixtureDeal d("thin"), other("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_NE(other.h, nullptr) << other.open_msg();
    HostScript one(kConstant6), two(kConstant15);
    SCRIPT_HANDLE *mine = qelm_parse_script(d.h, one.sp);
    SCRIPT_HANDLE *theirs = qelm_parse_script(other.h, two.sp);
    ASSERT_TRUE(mine && theirs);
    ASSERT_EQ(qelm_set_prepay_script(d.h, mine), 0) << d.msg();
    EXPECT_EQ(qelm_set_prepay_script(d.h, theirs), 1);
    EXPECT_EQ(d.msg(), "Deal TEST1 does not match deal that script was parsed with (TEST1)");
    EXPECT_EQ(qelm_get_prepay_script(d.h, 0), mine); // the installed one stays
    qelm_free_script_handle(other.h, &theirs);
    EXPECT_EQ(theirs, nullptr);
}

TEST(QelmScript, EvaluationAndReturnValue)
{
    FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    HostScript query("SCRIPT_TYPE = ASSET_QUERY\nSCRIPT_RETURN_TYPE = DOUBLE\n{\nVAR DOUBLE a = 4;\nRETURN a * 3;\n}\n",
                     0);
    SCRIPT_HANDLE *shp = qelm_parse_script(d.h, query.sp);
    ASSERT_NE(shp, nullptr) << d.msg();
    ASSERT_EQ(qelm_eval_script(d.h, shp), 0) << d.msg();
    EXPECT_EQ(shp->sh_retval.dv_type, DV_DOUBLE);
    EXPECT_DOUBLE_EQ(shp->sh_retval.dv_val.dv_dbl, 12.0);
    EXPECT_EQ(d.c->cmo_script_eval, 0);
    // A string value is copied and owned by the handle.
    char text[] = "HOST";
    DATAVAL v{};
    v.dv_type = DV_STRING;
    v.dv_val.dv_str = text;
    EXPECT_EQ(qelm_set_script_retval(shp, &v), 0);
    ASSERT_EQ(shp->sh_retval.dv_type, DV_STRING);
    EXPECT_NE(shp->sh_retval.dv_val.dv_str, text);
    EXPECT_STREQ(shp->sh_retval.dv_val.dv_str, "HOST");
    EXPECT_EQ(shp->sh_retval.dv_owned, 1);
    EXPECT_EQ(qelm_set_script_retval(shp, nullptr), 0);
    EXPECT_EQ(shp->sh_retval.dv_type, DV_NONE);
    qelm_free_script_handle(d.h, &shp);
}

TEST(QelmScript, InstalledScriptDrivesTheRun)
{
    const testsupport::Figures cpr6 = testsupport::read_figures("figures_cpr6_mode1.txt");
    const testsupport::Figures cpr15 = testsupport::read_figures("figures_cpr15_mode1.txt");
    FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    HostScript six(kConstant6);
    SCRIPT_HANDLE *shp = qelm_parse_script(d.h, six.sp);
    ASSERT_NE(shp, nullptr) << d.msg();
    ASSERT_EQ(qelm_set_prepay_script(d.h, shp), 0) << d.msg();
    double v[2] = {0.0, 100.0};
    qelm_cashflows(d.h, 0, QELMSPDT_VSCRIPT, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(flag(d), 0) << d.msg();
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = cpr6.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
    }
    // Detached and freed, the deal runs on at a plain speed.
    ASSERT_EQ(qelm_get_prepay_script(d.h, 1), shp);
    qelm_free_script_handle(d.h, &shp);
    ASSERT_EQ(shp, nullptr);
    ASSERT_EQ(d.run_cpr(15.0), 0) << d.msg();
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = cpr15.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
    }
}

} // namespace
