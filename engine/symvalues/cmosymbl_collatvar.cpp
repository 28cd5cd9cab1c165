/*
** The values of COLLAT #vars: the sums, weighted averages, averages, places,
** loan values and keyed sums the collateral run accumulated over the loans
** of each collateral period (engine/groups/cmoplgrp_defvar.cpp), read for the
** current period or some periods back.
*/
#include <cstdio>
#include <string>

#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/lang/cmodefine.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"

namespace {

enum { FORM_LOANVAL = 7, FORM_STSUM = 8 };
enum { FORM_MIN = 5, FORM_MAX = 6 };
enum { EVAL_AT_PARSE_ONLY = 1 };

constexpr double kHostNoValue = 9999999.0; /* the host's "keep the stored value" */
constexpr double kMinWeight = 0.0005;      /* a smaller weight leaves the sum undivided */

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

const char *name_of(CMO *cmop, const DEFINEVAR *dvp)
{
    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, dvp->dv_varno);
    return ep && ep->symvar_name ? ep->symvar_name : (dvp->dv_varname ? dvp->dv_varname : "?");
}

/* A vector's value lag periods back; period 0 falls back on the value
** before the first period when the look-back gives nothing. */
double lagged(CMO *cmop, const double *v, int p, int lag)
{
    if (!v) return 0.0;
    double x = cm_coll_vectval(cmop, v, cmop->cmo_collat_per, -lag);
    if (p == 0 && x == 0.0) x = v[0];
    return x;
}

double stsum_total(const DEFINEVAR *dvp, int p)
{
    if (!dvp->dv_stsum_lists || p < 0 || p >= dvp->dv_stsum_nlists) return 0.0;
    double s = 0.0;
    for (const CMO_DV_STSUM *r = (const CMO_DV_STSUM *)dvp->dv_stsum_lists[p]; r; r = r->stsum_next) s += r->stsum_sum;
    return s;
}

} // namespace

double cm_eval_collat_definevar(CMO *cmop, DEFINEVAR *dvp, int lag)
{
    if (lag < 0) fatal(cmop, "Lag value must be >= 0");
    int p = dvp->dv_eval_mode == EVAL_AT_PARSE_ONLY ? 0 : cmop->cmo_collat_per - lag;
    double v = lagged(cmop, dvp->dv_v_values, p, lag);
    switch (dvp->dv_mode) {
    case FORM_MIN:
        if (v == 9e20) v = 0.0; /* no loan contributed */
        break;
    case FORM_MAX:
        if (v == -9e20) v = 0.0;
        break;
    case FORM_LOANVAL: {
        if (p < 0) p = 0;
        auto *pip = (POOL_INFO *)cmop->cmo_cur_pip;
        if (!pip) {
            if (lag > 0) {
                char msg[300];
                snprintf(msg, sizeof msg, "LAGVAR(%.200s,%d) can be used only in collateral-context expressions",
                         name_of(cmop, dvp), lag);
                fatal(cmop, msg);
            }
            v = cm_access_collat_loanval_definevar(cmop, cmop->cmo_collat_loanval_anchor, p, dvp->dv_n_slots, nullptr,
                                                   0, nullptr);
        } else {
            v = cm_access_pip_collat_loanval_definevar(cmop, pip, p, dvp->dv_n_slots);
        }
        if (p == 0 && lag == 1 && cmop->cmo_definevar_override_fcn) {
            CmoCallbackFrame frame(cmop);
            const double r = cmop->cmo_definevar_override_fcn(cmop->cmo_assoc_qelmp, 0, nullptr, name_of(cmop, dvp));
            frame.done();
            if (r != kHostNoValue) v = r;
        }
        break;
    }
    case FORM_STSUM: {
        /* While FIND_COLLAT_STSUM ranks its entries the variable is the
        ** entry under test, put in its slot. */
        const SYMVAR_INFO *ep = cmop->cmo_stsum_search ? cm_symvar_entry(cmop, dvp->dv_varno) : nullptr;
        v = ep ? ep->symvar_value : stsum_total(dvp, p);
        break;
    }
    default: {
        /* The sums and averages read as accumulated. Read inside another
        ** COLLAT #var's loan expression they would see a period still being
        ** summed. */
        const DEFINEVAR *outer = cmop->cmo_cur_collat_dvp;
        if (outer && dvp->dv_eval_mode != EVAL_AT_PARSE_ONLY) {
            CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
            if (check.active()) {
                char msg[500];
                snprintf(msg, sizeof msg,
                         "COLLAT SUM/WT_BY/AVG variable %.200s is used within another COLLAT SUM/WT_BY/AVG variable %.200s",
                         name_of(cmop, dvp), name_of(cmop, outer));
                cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, msg, "", "");
            }
        }
        break;
    }
    }
    if (dvp->dv_v_weights) {
        const double d = lagged(cmop, dvp->dv_v_weights, p, lag);
        if (d >= kMinWeight) v /= d;
    }
    return v;
}
