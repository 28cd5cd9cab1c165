// Reading a payment-rule section from text into a deal of the payment-rule
// tests, and its first rule.
#ifndef TESTS_ENGINE_PARSE_PAYRULE_READ_H
#define TESTS_ENGINE_PARSE_PAYRULE_READ_H

#include <string>

#include "engine/lang/cmopars.h"
#include "engine/rules/cmopayrule.h"
#include "support/deal_record.h"
#include "support/deal_text.h"

namespace payruletest {

// Reads a payment-rule section made of a separator line and body (kept
// in text, which the reader points into) into the deal; the jump code.
inline int read_rules(testsupport::OneRecordDeal &deal, std::string &text, const std::string &body)
{
    text = "PAYMENT_RULES\n!----------\n" + body;
    CMO *c = deal.cmop;
    testsupport::start_memory_text(c, text.data(), text.size());
    return deal.trapped([&] {
        cm_rdrec_v3(c, 1, 3, nullptr);
        cm_pars_rules(c, nullptr, 0, nullptr);
    });
}

// The first rule of the deal's first rule list, or NULL.
inline PAY_RULE *first_rule(CMO *c)
{
    auto *l = c->cmo_payrule_lists ? (PAYRULE_LIST *)c->cmo_payrule_lists[0] : nullptr;
    return l ? l->prl_rules : nullptr;
}

} // namespace payruletest

#endif
