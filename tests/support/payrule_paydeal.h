// The deal of the rule validation tests: tranches A with one block and B
// with two, classes ROOT, SENIOR (holding A) and SUB (holding B), every
// block at 100; run() reads and validates a rule text.
#ifndef TESTS_ENGINE_PARSE_PAYRULE_PAYDEAL_H
#define TESTS_ENGINE_PARSE_PAYRULE_PAYDEAL_H

#include <deque>
#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "support/deal_record.h"
#include "support/deal_text.h"
#include "tests/support/payrule_deal.h"
#include "tests/support/payrule_read.h"

namespace payruletest {

struct PayDeal {
    // keep_order: the concurrent-rule set-up is skipped.
    explicit PayDeal(int level = 0, bool keep_order = false) : deal("", level)
    {
        CMO *c = deal.cmop;
        cm_validate_later_svc_reset();
        if (keep_order) cm_validate_later_svc().prepare_conc_rules = [](CMO *, PAY_RULE *) {};
        setup_rules_deal(c, set, classes);
        link_root_tree(c, classes, subclasses);
        c->cmo_nclasses = 2;
        set.blocks[0].pb_classp = &classes[1];
        set.blocks[1].pb_classp = set.blocks[2].pb_classp = &classes[2];
        for (BLOCK &b : set.blocks) b.pb_balance = 100.0;
        deal.trapped([&] {
            cm_setup_group(c, 0);
            cm_setup_group(c, 1);
        });
    }
    ~PayDeal()
    {
        cm_validate_later_svc_reset();
        CMO *c = deal.cmop;
        c->cmo_first_classp = nullptr;
        c->cmo_root_classp = nullptr;
        TrancheSet::detach(c);
    }
    // Reads and validates the rules; 100 + the code when the reader refused them.
    int run(const std::string &body)
    {
        if (int rc = read_rules(deal, text, body)) return 100 + rc;
        return deal.trapped([&] { cm_validate_rules(deal.cmop); });
    }
    PAY_RULE *rule() const { return first_rule(deal.cmop); }

    testsupport::OneRecordDeal deal;
    std::string text;
    TrancheSet set;
    std::deque<CLASS> classes;
    CLASS *subclasses[2] = {};
};

} // namespace payruletest

#endif
