// A loan calculator block from cmbs__init with a work record and output
// vectors of the test's own: the vectors every run writes, and those the
// test names. standard_loan() makes it 100,000 at 6.0 gross (0.5
// servicing) over 360 months, new, nobody prepaying.
#ifndef TESTS_SUPPORT_CALC_BLOCK_H
#define TESTS_SUPPORT_CALC_BLOCK_H

#include <initializer_list>
#include <vector>

#include "engine/calc/cmbs.h"

namespace testsupport {

struct CalcBlock {
    static constexpr int kNper = 400;

    MB mb{};
    MB_WORK work{};
    std::vector<std::vector<double>> store;

    explicit CalcBlock(std::initializer_list<double *MB::*> more = {})
    {
        cmbs__init(&mb);
        mb.mb_workp = &work;
        mb.mb_nper = mb.mb_vect_nper = kNper;
        mb.mb_nper_last = kNper + 20;
        for (double *MB::*v : {&MB::mb_vinterest, &MB::mb_vprincipal, &MB::mb_vcashflow, &MB::mb_vbalance,
                               &MB::mb_vschedprincipal, &MB::mb_vservfeeamt, &MB::mb_vprepaypenalty,
                               &MB::mb_vprepaypenalty_points, &MB::mb_voptimalinterest})
            mb.*v = vect();
        for (double *MB::*v : more) mb.*v = vect();
        mb.mb_payoff_threshold = 1e29;
    }
    CalcBlock(const CalcBlock &) = delete;
    CalcBlock &operator=(const CalcBlock &) = delete;

    void standard_loan()
    {
        mb.mb_balance = mb.mb_orig_balance = 100000.0;
        mb.mb_serv_fee = 0.5;
        mb.mb_net_coupon = 5.5;
        mb.mb_orig_term = 360;
        mb.mb_speed_type = 2;
        mb.mb_speed = 0.0;
    }
    // A zero-filled vector of kNper + 21 entries the block owns.
    double *vect()
    {
        store.emplace_back(kNper + 21, 0.0);
        return store.back().data();
    }
    int run(int nper = kNper) { return cmbs__calcflows_limited(&mb, kNper + 20, nper); }
};

} // namespace testsupport

#endif
