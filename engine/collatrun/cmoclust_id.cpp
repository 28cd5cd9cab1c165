/*
** Cluster identifiers: keys of pools for clustering.
*/
#include "engine/collatrun/cmoclust_id.h"

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmopiserv.h"
#include "engine/runtime/cmo.h"

PI_ARM *nextarm(const POOL_INFO *pip, int p)
{
    PI_ARM *armp = pip->pi_armp;
    // Testing armp before each step lets an empty or short chain end the walk early.
    for (int i = 0; i < p && armp; i++) armp = armp->arm_next;
    return armp;
}

int32_t cm_cluster_pay_dd_ID(const CMO *cmop, const POOL_INFO *pip)
{
    const LOANATTR *la = pip->pi_loanattrp;
    // A pool without loan attributes gets the same key as one paying on the 1st.
    const int64_t d = la && la->loanattr_pay_day > 0 ? la->loanattr_pay_day : 1;
    int32_t key = 0;
    // With mode 2, deal period 1, accrual date 20240115, determination day 5 and d = 10, both bits
    // are set and the key is 3; d = 15 gives 2.
    if (cmop->cmo_first_collat_accrual >= 2 && cmop->cmo_first_curper == 1 &&
        d < cmop->cmo_first_collat_accrual_date % 100)
        key |= 1;
    if (d > cmop->cmo_collat_determ_day) key |= 2;
    return key;
}
