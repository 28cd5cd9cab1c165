// What the host's pool callback (qelm_get_collat_cf) saw of each pool: its
// principal, interest and balance by period, keyed by the pool's identifier.
// Callbacks of one run are made one at a time, so the rows need no lock.
#ifndef TESTS_SUPPORT_POOL_ROWS_H
#define TESTS_SUPPORT_POOL_ROWS_H

#include <map>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"

namespace testsupport {

struct PoolRows {
    std::vector<double> prin, intr, bal;
};

inline std::map<std::string, PoolRows> &seen_pools()
{
    static std::map<std::string, PoolRows> seen;
    return seen;
}

// The callback: records the period's entries of each pool it is told of.
inline int record_pool(QELM *, void *pool, int, double *vprinc, double *vint, double *, double *vbalance, int per)
{
    PoolRows &r = seen_pools()[static_cast<const POOL_INFO *>(pool)->pi_pnum];
    if ((int)r.bal.size() <= per) r.prin.resize(per + 1), r.intr.resize(per + 1), r.bal.resize(per + 1);
    r.prin[per] = vprinc[per];
    r.intr[per] = vint[per];
    r.bal[per] = vbalance[per];
    return 0;
}

} // namespace testsupport

#endif
