/*
** Cash-flow carriers of portfolios: a handle-shaped record (magic 65125)
** that holds a host's own cash flows as a statistics run would leave them
** in a handle, so that a portfolio accumulates them like a deal's tranche:
** deal name, one tranche name (tranche 0, the current one), run state 5,
** qelmt_matures = the period count, the settlement date, accrued interest
** and money, the payment dates and result vectors 0 to 3 (principal,
** interest, cash flow, balance), each with entries 0 to n.
**
** Every allocation failure ends the process through the deal database's
** error function.
*/
#include <cstdlib>
#include <cstring>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_portf.h"
#include "engine/dealdb/cmodbinf.h"

namespace {

void *must_calloc(size_t n, size_t size) { return portf_must_calloc(n, size, "QELM_PORTF_SET_CFS"); }

char *must_strdup(const char *s) { return portf_must_strdup(s, "QELM_PORTF_SET_CFS"); }

template <class T>
T *copy_vect(const T *src, int n)
{
    auto *p = static_cast<T *>(must_calloc((size_t)n + 1, sizeof(T)));
    if (src) memcpy(p, src, sizeof(T) * ((size_t)n + 1));
    return p;
}

} // namespace

QELM *qelm_portf_set_cfs(int64_t settle_date, int n, const int64_t *dates, const double *v0, const double *v1,
                         const double *v2, const double *v3, const char *dealname, const char *trname, double accrued,
                         double money)
{
    if (n < 0) n = 0;
    auto *q = static_cast<QELM *>(must_calloc(1, sizeof(QELM)));
    q->qelm_magic = QELM_MAGIC_PORTFOLIO;
    q->qelm_dealname = must_strdup(dealname ? dealname : "PF_DEAL");
    q->qelm_ntranches = 0;
    q->qelm_vtr_n = 1;
    q->qelm_vtr_name = static_cast<char **>(must_calloc(1, sizeof(char *)));
    q->qelm_vtr_name[0] = must_strdup(trname ? trname : "PF_TRANCHE");
    q->qelm_stats_trancheno = 0;
    q->qelm_run_state = 5;
    q->qelmt_matures = n;
    q->qelm_deal_settle_date = (long)settle_date;
    q->qelmt_accrued = accrued;
    q->qelm_portf_money = money;
    q->qelm_portf_vdates = copy_vect(dates, n);
    const double *src[4] = {v0, v1, v2, v3};
    for (int k = 0; k < 4; k++) q->qelmt_vresults[k] = copy_vect(src[k], n);
    return q;
}

void portf_free_dummy_qelmp(QELM **qelmpp)
{
    if (!qelmpp || !*qelmpp) return;
    QELM *q = *qelmpp;
    free(q->qelm_dealname);
    if (q->qelm_vtr_name) {
        for (int i = 0; i < q->qelm_vtr_n; i++) free(q->qelm_vtr_name[i]);
        free(q->qelm_vtr_name);
    }
    free(q->qelm_portf_vdates);
    for (int k = 0; k < 4; k++) free(q->qelmt_vresults[k]);
    free(q);
    *qelmpp = nullptr;
}
