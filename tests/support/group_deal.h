// A deal record with collateral groups built by hand, for the group
// readers: group 0 with three ground subgroups 1 to 3, M = 480 periods,
// history kept, payment-rule periods 1, 4, 7, ... (deal period =
// collateral period). The tests fill the groups' vectors themselves.
#ifndef TESTS_SUPPORT_GROUP_DEAL_H
#define TESTS_SUPPORT_GROUP_DEAL_H

#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace testsupport {

constexpr int kM = 480;

struct GroupDeal {
    testsupport::OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    GROUP g[4]{};
    GROUP *vg[4]{};
    int16_t members[3] = {1, 2, 3};

    GroupDeal()
    {
        c->cmo_max_cf_vectsize = kM;
        c->cmo_keep_collat_hist = 1;
        c->cmo_start_curper = 1;
        c->cmo_payrule_freq_mos = 3;
        c->cmo_first_pay_curper = 1;
        c->cmo_dealclock.dealclock_payfreq = 3;
        c->cmo_dealclock.dealclock_first_payrule_curper = 1;
        for (int i = 0; i < 4; i++) {
            g[i].group_no = i;
            g[i].group_is_ground = i > 0 ? 1 : 0;
            vg[i] = &g[i];
            cm_setup_group_vects(c, &g[i]);
        }
        g[0].group_members = members;
        g[0].group_nmembers = 3;
        c->cmo_vgroupp = vg;
        c->cmo_max_groupno = 3;
    }
    ~GroupDeal()
    {
        for (GROUP &gr : g) {
            cm_free_group_vects(c, &gr);
            cm_free_group_loss_fields(c, &gr);
        }
        c->cmo_vgroupp = nullptr;
        c->cmo_max_groupno = 0;
    }
    MB *mb() { return &g[0].group_mb; }
};

} // namespace testsupport

#endif
