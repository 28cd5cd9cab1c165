// Payment rules as a deal gets them: the thin deal (tests/data/thin, TEST1)
// with lines of its payment rules changed, opened through qelm_deal.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmo.h"
#include "support/thin_variant.h"

namespace {

const char kRule[] = "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n";

PAY_RULE *first_rule(QELM *h)
{
    CMO *c = h ? h->qelm_cmop : nullptr;
    if (!c || !c->cmo_payrule_lists || !c->cmo_payrule_lists[0]) return nullptr;
    return ((PAYRULE_LIST *)c->cmo_payrule_lists[0])->prl_rules;
}

// A statement read from the lines of a block macro keeps the trail of line
// numbers that led to it, so that a message about the rule can point at the
// macro's line as well as the call; a statement of the deal file keeps none.
TEST(PayruleDeal, StatementFromABlockMacroKeepsItsLineTrail)
{
    const std::string cdi = testsupport::thin_text("cdi/test1.cdi");
    const std::string cdu = testsupport::thin_text("cdu/2006/test1.cdu");
    struct Row {
        const char *what;
        std::string text;
        const char *source; // expected trail, nullptr for none
    } rows[] = {
        {"plain statement", cdi, nullptr},
        // The macro's statement is line 17 of the file; the call, after the
        // separator line, stands on line 22. (The macro's last line would be
        // read on into the call's record, after the macro is left: the
        // comment line keeps the statement inside the macro.)
        {"block macro",
         testsupport::with_line(cdi, std::string("! CMO Block Payment Rules\n!----------\n") + kRule,
                                std::string("DEFINE MACRO BLOCK #PAYS =\n{{\n") + kRule +
                                    "! the rules end here\n}}\n! CMO Block Payment Rules\n!----------\n{#PAYS}\n"),
         "22->17"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::ThinVariant v(r.text, cdu);
        ASSERT_NE(v.h, nullptr) << v.msg();
        PAY_RULE *rulep = first_rule(v.h);
        ASSERT_NE(rulep, nullptr);
        ASSERT_NE(rulep->pr_pay, nullptr);
        EXPECT_EQ(rulep->pr_pay->prp_kind, 2); // SEQUENTIAL: the macro's statement was read
        if (r.source)
            EXPECT_STREQ(rulep->pr_pay->prp_source, r.source);
        else
            EXPECT_EQ(rulep->pr_pay->prp_source, nullptr);
    }
}

} // namespace
