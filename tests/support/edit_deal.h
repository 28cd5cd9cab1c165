// A fixture deal opened through the interface for the collateral-edit
// tests: options block MINIMAL (with the cluster block's details switch
// when asked), failures returned rather than fatal.
#ifndef TESTSUPPORT_EDIT_DEAL_H
#define TESTSUPPORT_EDIT_DEAL_H

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace testsupport {

struct EditDeal {
    QELMMISC misc{};
    QELM *h = nullptr;
    // dir: the folder under tests/data (its cdi and cdu folders are searched);
    // options: further settings of the options block, made before the deal opens.
    EditDeal(const char *dir, const char *deal, int mode, long settle, bool details = false,
             void (*options)(QELMMISC *) = nullptr)
    {
        const std::string dirs = std::string(TEST_DATA_DIR) + "/" + dir + "/cdi " + TEST_DATA_DIR + "/" + dir + "/cdu";
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_cluster.cluster_with_details = details ? 1 : 0;
        if (options) options(&misc);
        h = qelm_deal(&misc, dirs.c_str(), deal, mode, settle, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~EditDeal()
    {
        qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
    EditDeal(const EditDeal &) = delete;
    EditDeal &operator=(const EditDeal &) = delete;
    CMO *c() const { return h->qelm_cmop; }
    std::string msg() const
    {
        if (h && h->qelm_cmop) return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
        return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "";
    }
    // The message without the time the error block appends.
    std::string text() const
    {
        const std::string m = msg();
        const size_t k = m.find(", (at time ");
        return k == std::string::npos ? m : m.substr(0, k);
    }
    int errflag() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag; }
    std::vector<std::string> pools() const
    {
        std::vector<std::string> v;
        for (POOL_INFO *p = h->qelm_cmop->cmo_mpip; p; p = p->pi_nextp) v.emplace_back(p->pi_pnum);
        return v;
    }
    POOL_INFO *pool(const char *id) const
    {
        for (POOL_INFO *p = h->qelm_cmop->cmo_mpip; p; p = p->pi_nextp)
            if (std::string(p->pi_pnum) == id) return p;
        return nullptr;
    }
    // Runs the deal at a constant CPR; the error flag.
    int run(double cpr)
    {
        double v[2] = {0.0, cpr};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        return errflag();
    }
};

} // namespace testsupport

#endif
