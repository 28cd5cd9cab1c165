// A hand-built hedge on a one-record deal for the hedge tests: each leg
// follows a tranche of one block whose interest payment of the period is
// the leg's amount. Period 10, 25 March 2021.
#ifndef TESTS_SUPPORT_HEDGE_DEAL_H
#define TESTS_SUPPORT_HEDGE_DEAL_H

#include <cstring>
#include <deque>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/waterfall/cmorules_hedge.h"
#include "support/deal_record.h"
#include "tests/support/payrule_deal.h"

namespace testsupport {

struct HedgeDeal {
    enum { PAYS = 1, RECEIVES = 2, INTPMT = 2 };

    OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    payruletest::TrancheSet set;
    HEDGE hedge{};
    std::deque<HEDGE_LEG> legs;
    char hname[8] = "SWAP";
    std::deque<std::string> names;

    HedgeDeal()
    {
        payruletest::setup_rules_env(c);
        hedge.hedge_name = hname;
        c->cmo_curper = 10;
        c->cmo_curdate = 20210325;
        c->cmo_first_hedgep = &hedge;
    }
    HedgeDeal(const HedgeDeal &) = delete;
    HedgeDeal &operator=(const HedgeDeal &) = delete;
    ~HedgeDeal()
    {
        for (HEDGE_LEG &l : legs) cm_free_hleg_run(c, &l);
        c->cmo_first_hedgep = nullptr;
        norvasys_free(c->cmo_vtranches, 0, &c->cmo_sys, nullptr);
        c->cmo_vtranches = nullptr;
        payruletest::TrancheSet::detach(c);
    }
    // A leg paying (or receiving) `amount`: its tranche's block pays that interest.
    HEDGE_LEG *leg(int whopay, double amount, int flags = 0)
    {
        names.push_back("L" + std::to_string(legs.size()));
        set.add(c, names.back().c_str(), 1, 1);
        set.blocks.back().pb_int_paid = amount;
        set.entries.back().trblk_int_share = set.entries.back().trblk_prin_share = 1.0;
        HEDGE_LEG &l = legs.emplace_back();
        memset(&l, 0, sizeof l);
        l.hleg_name = names.back().data();
        l.hleg_no = (int)legs.size() - 1;
        l.hleg_whopay = whopay;
        l.hleg_optpmt = INTPMT;
        l.hleg_trancheno = set.trs.back().t_trancheno;
        l.hleg_flags = flags;
        if (legs.size() > 1) legs[legs.size() - 2].hleg_next = &l;
        hedge.hedge_legs = &legs[0];
        hedge.hedge_nlegs = (int)legs.size();
        norvasys_free(c->cmo_vtranches, 0, &c->cmo_sys, nullptr);
        c->cmo_vtranches = nullptr;
        make_vtranches(c);
        return &l;
    }
};

} // namespace testsupport

#endif
