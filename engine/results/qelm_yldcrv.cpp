/*
** The host's yield curve: its yield at a maturity by the handle's spread
** method (linear interpolation or the nearest node), the average life
** that serves as curve maturity, and the public look-up.
*/
#include "engine/results/cmostats.h"
#include "engine/api/qelm_entry.h"
#include "engine/results/qelm_stats.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/runtime/cmoerr.h"

namespace {

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

} // namespace

// Requires nodes in ascending order, since the search and the interpolation both rely on it.
// Beyond either end the curve is flat: the end node's yield is returned and nothing is
// extrapolated.
double cmo_yldcrv_yield_at_maturity(CMO *cmop, const double *nodes, const double *vals, int n, double *nodep,
                                    int *hintp, double m)
{
    if (!vals) fatal(cmop, "QELM_YLDCRV_YIELD_AT_MATURITY: missing yldcrv_vals vector");
    if (!nodes) fatal(cmop, "QELM_YLDCRV_YIELD_AT_MATURITY: missing yldcrv_nodes vector");
    const QELM *q = cmop->cmo_assoc_qelmp;
    // A deal without a handle gets method 0, linear interpolation; cases 4 and 5 can therefore
    // read q without a null test.
    const int method = q ? q->qelm_yldcrv_spread_method : 0;
    bool nearest = false;
    switch (method) {
    case 5:
        // Leaves before *nodep and *hintp are written, so the caller's initial values stand.
        return q->qelm_yldcrv_explicit;
    case 4:
        // The handle's explicit value replaces the caller's maturity and is then interpolated like
        // any other.
        m = q->qelm_yldcrv_explicit;
        break;
    case 0: case 2: case 7: case 9: case 11:
        break;
    case 1: case 3: case 8: case 10: case 12:
        nearest = true;
        break;
    default:
        fatal(cmop, "QELM_YLDCRV_YIELD_AT_MATURITY: unknown spread method");
        return CMOSTATS_NA;
    }
    if (n < 1) {
        fatal(cmop, "QELM_YLDCRV_YIELD_AT_MATURITY: a curve without nodes");
        return CMOSTATS_NA;
    }
    /* j: the number of nodes not above m, searched from the hint. */
    const int h = hintp ? *hintp : 0;
    // Clamps a stale hint, perhaps from a longer curve, to a valid index.
    int s = h < 0 ? 0 : (h < n - 1 ? h : n - 1);
    int j;
    if (nodes[s] > m) {
        int k = s - 1;
        while (k >= 0 && nodes[k] > m) k--;
        j = k + 1;
    } else {
        int k = s + 1;
        while (k < n && nodes[k] <= m) k++;
        // With nodes 1, 2, 5 and m = 3 from hint 0, the scan stops at k = 2, so j = 2 and m lies
        // between nodes[1] and nodes[2].
        j = k;
    }
    double y;
    if (j == 0) {
        *nodep = nodes[0];
        y = vals[0];
    } else if (j == n) {
        *nodep = nodes[n - 1];
        y = vals[n - 1];
        j = n - 1;
    } else if (!nearest) {
        *nodep = m;
        // The divisor is positive even with duplicate nodes, because nodes[j - 1] <= m < nodes[j].
        y = vals[j - 1] + (m - nodes[j - 1]) * (vals[j] - vals[j - 1]) / (nodes[j] - nodes[j - 1]);
    } else {
        // Between nodes 2 and 5 the midpoint is 3.5: m = 3 takes node 2, while a tie at 3.5 takes
        // node 5.
        if ((nodes[j - 1] + nodes[j]) / 2 > m) j--;
        *nodep = nodes[j];
        y = vals[j];
    }
    if (hintp) *hintp = j;
    return y;
}

double cm_yldcrv_spread_wal_maturity(QELM *qelmp)
{
    double w;
    switch (qelmp->qelm_yldcrv_spread_method) {
    case 7: case 8: w = qelmp->qelmt_wal_int; break;
    case 9: case 10: w = qelmp->qelmt_wal_princ; break;
    case 11: case 12: w = qelmp->qelmt_wal_implied_balance; break;
    default: w = qelmp->qelmt_wal;
    }
    // An average life that is not available falls back to the plain one, which may itself be
    // CMOSTATS_NA.
    return w == CMOSTATS_NA ? qelmp->qelmt_wal : w;
}

double qelm_yldcrv_yield_at_maturity(QELM *qelmp, double maturity, double *nodep)
{
    return qelm_standard_call(qelmp, "QELM_YLDCRV_YIELD_AT_MATURITY", "qelm_yldcrv_yield_at_maturity", 0.0,
                              [&](CMO *cmop) {
                                  double node = 0;
                                  // The hint is not kept between calls, so each look-up searches
                                  // from the first node.
                                  int hint = 0;
                                  const double y = cmo_yldcrv_yield_at_maturity(
                                      cmop, qelmp->qelm_yldcrv_nodes, qelmp->qelm_yldcrv_vals,
                                      qelmp->qelm_yldcrv_n_nodes, &node, &hint, maturity);
                                  if (nodep) *nodep = node;
                                  return y;
                              });
}
