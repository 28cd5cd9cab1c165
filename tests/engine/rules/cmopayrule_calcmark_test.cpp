// The #vars a deal's payment rules write are marked as calculated by the
// rules when the rules are read: a #var a PAY part holds its amount in, and
// each of several hold variables named after PAY; a #var the rules only
// read, or that nothing names, stays unmarked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/symbols/cmosymbl.h"
#include "support/thin_variant.h"
#include "sys/commutil_hash.h"

namespace {

using testsupport::thin_text;
using testsupport::with_line;

int mark_of(CMO *cmop, const char *name)
{
    const int v = norvasys_hash_lookup(name, (int)strlen(name), cmop->cmo_definevar_hash);
    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, v);
    return ep ? ep->symvar_calc_by_rules : -1;
}

TEST(PayRuleVarsInDeal, TheVarsTheRulesWriteAreMarkedCalculatedByTheRules)
{
    struct Row {
        const char *rule; // added after the thin deal's principal rule
        const char *marked, *unmarked;
    } rows[] = {
        {"pay : INTSHORT PRO_RATA ( HOLD #H ; \"A\" )\n", "#H", "#K"},
        {"pay (#H, #K) : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n", "#K", "#R"},
        {"pay (#H, #K) : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n", "#H", "#R"},
        {"pay : INTSHORT PRO_RATA ( HOLD #H ; \"A\" )\nCALCULATE : #K = #R * 2\n", "#H", "#R"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rule);
        std::string cdi = with_line(thin_text("cdi/test1.cdi"), "! CMO Block Payment Rules",
                                    "DEFINE #H = 0\nDEFINE #K = 0\nDEFINE #R = 1\n! CMO Block Payment Rules");
        cdi = with_line(cdi, "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n",
                        std::string("pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n") + r.rule);
        testsupport::ThinVariant v(cdi, thin_text("cdu/2006/test1.cdu"));
        ASSERT_NE(v.h, nullptr) << v.msg();
        EXPECT_EQ(mark_of(v.h->qelm_cmop, r.marked), 1);
        EXPECT_EQ(mark_of(v.h->qelm_cmop, r.unmarked), 0);
    }
}

} // namespace
