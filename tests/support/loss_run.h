// The loss runs several tests share.
#ifndef TESTS_SUPPORT_LOSS_RUN_H
#define TESTS_SUPPORT_LOSS_RUN_H

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"

namespace testsupport {

// Runs the deal at 150 PSA with defaults at 1 CDR and 40 % severity (loss
// type 12), the figures_psa150_cdr1_sev40 runs, into memory. The curves
// stay alive after the run: the deal's assumptions keep pointing at them.
inline void run_psa150_cdr1_sev40(QELM *h)
{
    static double psa[] = {0.0, 150.0}, cdr[] = {0.0, 1.0}, sev[] = {0.0, 40.0};
    CFASSUM &a = h->qelm_cfassum;
    a.cfa_loss_type = 12;
    a.cfa_loss_n_defaults = 1;
    a.cfa_loss_vdefaults = cdr;
    a.cfa_loss_n_severity = 1;
    a.cfa_loss_vseverity = sev;
    qelm_cashflows(h, 0, QELMSPDT_PSA, 1, psa, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
}

} // namespace testsupport

#endif
