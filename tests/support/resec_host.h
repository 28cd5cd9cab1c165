// The host's override callback of the re-securitised test deal: it hands
// the thin script's flows of tranche A for A's whole face (6,000,000), and
// the engine rescales them to the deal's holding (3,000,000).
#ifndef TESTSUPPORT_RESEC_HOST_H
#define TESTSUPPORT_RESEC_HOST_H

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/qelm_misc.h"
#include "support/thin_figures.h"

namespace testsupport {

// The re-securitised test deal RESEC1 (tests/data/resec/) opened at
// 20200630, its errors returned to the caller; freed with its options'
// texts.
struct ResecDeal {
    QELMMISC misc{};
    QELM *h = nullptr;
    explicit ResecDeal(const char *deal = "RESEC1")
    {
        static const std::string dirs =
            std::string(TEST_DATA_DIR) + "/resec/cdi " + TEST_DATA_DIR + "/resec/cdu";
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, dirs.c_str(), deal, 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~ResecDeal()
    {
        qelm_free(&h);
        release_misc_texts(misc);
    }
    ResecDeal(const ResecDeal &) = delete;
    ResecDeal &operator=(const ResecDeal &) = delete;
    CMO *c() const { return h->qelm_cmop; }
    std::string msg() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf; }
    int flag() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag; }
};

inline int host_gives_thin_a(QELM *qelmp, void *pip)
{
    static const Figures thin = read_figures("figures_cpr6_mode1.txt");
    const Expected &a = thin.tr.at("A");
    QELM_OVRD_ASSET_CF_CTRL *cp = qelmp->qelm_ovrd_asset_cf_ctrlp;
    cp->ovrdcf_ctrl_flag = QELMOVRDCF_USE_OVERRIDE;
    cp->oactl_asset_provided_base_paydate = 20200625;
    cp->oactl_asset_provided_face = 6000000.0;
    const int n = (int)a.interest.size();
    std::vector<double> prin(n + 1, 0.0), intr(n + 1, 0.0), cf(n + 1, 0.0), bal(n + 1, 0.0), dates(n + 1, 0.0);
    bal[0] = 5500000.0;
    dates[0] = 20200625;
    for (int k = 1; k <= n; k++) {
        prin[k] = a.principal[k - 1];
        intr[k] = a.interest[k - 1];
        cf[k] = prin[k] + intr[k];
        bal[k] = a.balance[k - 1];
        dates[k] = (double)a.date[k - 1];
    }
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VPAYDATES, dates.data(), n);
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VPRINCIPAL, prin.data(), n);
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VINTEREST, intr.data(), n);
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VCASHFLOW, cf.data(), n);
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VBALANCE, bal.data(), n);
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VSCHEDPRINCIPAL, prin.data(), n);
    return 0;
}

} // namespace testsupport

#endif
