// The validation of a PAY SAMEAS part: the paying tranche must have one
// block, and the child tranche named after BY is looked up in the child
// deal of the asset named after OF, its number kept for the payment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/load/cmodealref.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "support/deal_record.h"
#include "tests/support/payrule_paydeal.h"
#include "tests/support/payrule_read.h"

namespace {

// A child deal with tranches CX (1) and CA (2).
struct Child {
    testsupport::OneRecordDeal deal{""};
    TRANCHE tr[3]{};
    Child()
    {
        CMO *c = deal.cmop;
        for (int i = 0; i < 3; i++) tr[i].t_trancheno = (int16_t)i, tr[i].t_next = i < 2 ? &tr[i + 1] : nullptr;
        snprintf(tr[1].t_name, sizeof tr[1].t_name, "CX");
        snprintf(tr[2].t_name, sizeof tr[2].t_name, "CA");
        c->cmo_first_trp = &tr[0];
        c->cmo_ntranches = 2;
        make_vtranches(c);
    }
    ~Child()
    {
        CMO *c = deal.cmop;
        norvasys_free(c->cmo_vtranches, 0, &c->cmo_sys, nullptr);
        c->cmo_vtranches = nullptr;
        c->cmo_first_trp = nullptr;
    }
};

TEST(SameasValidation, ChildTrancheNumberAndSingleBlock)
{
    struct Row {
        const char *rule, *msg;
        int child_trno;
    } rows[] = {
        {"pay : SAMEAS ( \"A\" BY \"CA\" OF \"CHILD\" )\n", "", 2},
        {"pay : SAMEAS ( \"A\" BY \"CZ\" OF \"CHILD\" )\n", "Bad tranche name in pay rule argument CZ", 0},
        {"pay : SAMEAS ( \"B\" BY \"CA\" OF \"CHILD\" )\n", "pay:SAMEAS expect single block tranche - B", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rule);
        payruletest::PayDeal d;
        Child child;
        ASSERT_EQ(payruletest::read_rules(d.deal, d.text, r.rule), 0) << d.deal.msg();
        PAY_RULE_PART *p = d.rule() ? d.rule()->pr_pay : nullptr;
        ASSERT_NE(p, nullptr);
        PAY_RULE_ARG *asset = p->prp_segs[0];
        while (asset && asset->prap_next) asset = asset->prap_next;
        ASSERT_NE(asset, nullptr);
        auto *ref = static_cast<DEALREF *>(asset->prap_item);
        ASSERT_NE(ref, nullptr);
        ref->dr_child = child.deal.cmop;
        const int rc = d.deal.trapped([&] { cm_validate_rules(d.deal.cmop); });
        ref->dr_child = nullptr;
        if (r.msg[0]) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.deal.msg().find(r.msg), std::string::npos) << d.deal.msg();
        } else {
            ASSERT_EQ(rc, 0) << d.deal.msg();
            EXPECT_EQ(p->prp_segs[0]->prap_next->prap_code, r.child_trno);
        }
    }
}

} // namespace
