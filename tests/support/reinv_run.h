// Runs of the thin deal's reinvestment twins (tests/data/thinrv/, thinra/,
// thinac/, thinr6/): the host's reinvestment rate put in for the run, the
// collection account watched at each period's steps, and the check that
// the reinvestment income is the only change to the thin deal's flows (it
// is the deal's residual, paid to A as further interest).
#ifndef TESTS_SUPPORT_REINV_RUN_H
#define TESTS_SUPPORT_REINV_RUN_H

#include <functional>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace testsupport {

// What one period showed: the collection account before the pool cash came
// in (step 2), and after the period's intake (step 4) the reinvestment
// income, the account and the pool cash.
struct ReinvSeen {
    double before = 0, income = 0, after = 0, cash = 0;
};

// The periods seen by the current run, element k - 1 for month k; and what
// a test also reads at step 4 of month k.
inline std::vector<ReinvSeen> &reinv_seen()
{
    static std::vector<ReinvSeen> seen;
    return seen;
}
inline std::function<void(CMO *, int)> &reinv_extra_watch()
{
    static std::function<void(CMO *, int)> extra;
    return extra;
}

inline int reinv_watch(QELM *h, int64_t, int, int month, int stage)
{
    CMO *c = h->qelm_cmop;
    std::vector<ReinvSeen> &seen = reinv_seen();
    if ((size_t)month > seen.size()) seen.resize(month);
    ReinvSeen &s = seen[month - 1];
    if (stage == 2) s.before = c->cmo_collection_acct;
    if (stage == 4) {
        s.income = c->cmo_cf_reinv_income, s.after = c->cmo_collection_acct, s.cash = c->cmo_coll_cash;
        if (reinv_extra_watch()) reinv_extra_watch()(c, month);
    }
    return 0;
}

// The host's rate (none when rate is null) and the watch for the handle's
// next run; the handle lets go of both when the object goes.
class ReinvRun {
public:
    ReinvRun(FixtureDeal &d, double *rate, std::function<void(CMO *, int)> extra = nullptr) : d_(d)
    {
        d.h->qelm_n_cashflow_reinv_rates = rate ? 1 : 0;
        d.h->qelm_vcashflow_reinv_rates = rate;
        d.h->qelm_info_1period_fcn = (void *)reinv_watch;
        d.h->qelm_info_1period_flag = 6;
        reinv_seen().clear();
        reinv_extra_watch() = std::move(extra);
    }
    ~ReinvRun()
    {
        d_.h->qelm_vcashflow_reinv_rates = nullptr;
        d_.h->qelm_n_cashflow_reinv_rates = 0;
        d_.h->qelm_info_1period_fcn = nullptr;
        reinv_extra_watch() = nullptr;
    }
    ReinvRun(const ReinvRun &) = delete;
    ReinvRun &operator=(const ReinvRun &) = delete;
    const ReinvSeen &at(int k) const
    {
        EXPECT_GE(reinv_seen().size(), (size_t)k);
        static const ReinvSeen none{};
        return (size_t)k <= reinv_seen().size() ? reinv_seen()[k - 1] : none;
    }

private:
    FixtureDeal &d_;
};

// The thin deal's flows at 6 % CPR over the first extra.size() periods,
// with extra[k - 1] added to A's interest of period k.
inline void expect_thin_flows_plus_a_interest(CMO *c, const std::vector<double> &extra)
{
    const Figures fig = read_figures("figures_cpr6_mode0.txt");
    const Expected &a = fig.tr.at("A"), &b = fig.tr.at("B");
    const size_t n = extra.size();
    std::vector<double> a_interest;
    for (size_t k = 0; k < n; k++) a_interest.push_back(a.interest.at(k) + extra[k]);
    expect_tranche_flows(c, 1, std::vector<double>(a.principal.begin(), a.principal.begin() + n), a_interest,
                         std::vector<double>(a.balance.begin(), a.balance.begin() + n));
    expect_tranche_flows(c, 2, std::vector<double>(b.principal.begin(), b.principal.begin() + n),
                         std::vector<double>(b.interest.begin(), b.interest.begin() + n),
                         std::vector<double>(b.balance.begin(), b.balance.begin() + n));
}

} // namespace testsupport

#endif
