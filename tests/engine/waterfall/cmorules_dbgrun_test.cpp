// The payment-rule debugger in a traced run of the thin deal
// (tests/data/thin/) through the host's debugger switch: what a user types
// at a pause point is evaluated without lasting effect on the run.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmoerr.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"
#include "support/thin_variant.h"

namespace {

std::string g_typed; // typed at the first pause point, then empty lines
std::string g_shown;
int g_reads = 0;

void type_once(QELM *, int mode, char *text, struct CMO *)
{
    if (mode == 0) {
        g_shown += text;
        return;
    }
    snprintf(text, 1000, "%s", g_reads++ == 0 ? g_typed.c_str() : "");
}

// B is paid half the collection account by a ceiling held in a STICKY
// #var, A the rest. At the first pause point of period 1, before the bond
// interest is drawn, the account holds the collateral's whole cash
// 61333.98 + 45833.33 = 107167.31 (tests/data/thin/figures_cpr6_mode0.txt,
// period 1: principal 9955.05 + 51378.93, net interest 45833.33), half of it
// 53583.66; at the rule it holds the principal 61333.98, so B and A are each
// paid 30666.99 whether or not the #var was typed at the prompt.
TEST(PayruleDebuggerRun, TypedStickyVariableKeepsNoValue)
{
    using testsupport::with_line;
    std::string cdi = testsupport::thin_text("cdi/test1.cdi");
    cdi = with_line(cdi, "! ISSUER:", "DEFINE DYNAMIC STICKY #CAP = COLLECTION / 2\n! ISSUER:");
    cdi = with_line(cdi, "pay : PRINCIPAL SEQUENTIAL",
                    "subject to : CEILING ( #CAP )\npay : PRINCIPAL SEQUENTIAL ( \"B\" )\n!----------\n"
                    "pay : PRINCIPAL SEQUENTIAL");
    for (const char *typed : {"", "#CAP"}) {
        SCOPED_TRACE(typed);
        testsupport::ThinVariant deal(cdi, "", {}, 0, 20200130);
        ASSERT_NE(deal.h, nullptr) << deal.msg();
        deal.h->qelm_return_if_error = 1;
        g_typed = typed;
        g_shown.clear();
        g_reads = 0;
        qelm_set_dbg_io_fcn(deal.h, type_once, 1, 1, 0, 99999999, 1);
        double v[2] = {0.0, 6.0};
        qelm_cashflows(deal.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        CMO *c = deal.h->qelm_cmop;
        ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        if (*typed) {
            EXPECT_NE(g_shown.find("\n  53583.65"), std::string::npos) << g_shown.substr(0, 1500);
        }
        for (int t : {1, 2}) {
            cm_read_tranche_extended(c, t, c->cmo_first_curper, 0, 1.0);
            EXPECT_NEAR(c->cmo_dskiot[0], 30666.99, 0.01) << "tranche " << t;
        }
    }
}

} // namespace
