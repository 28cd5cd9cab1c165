/*
** Tranche information for the host and the price/yield basis of a tranche.
** Built: the basis type and the basis amount at the original face and at
** the current balance for principal-balance tranches and for a basis given
** as a tranche's face or an amount. Not yet: the result-vector wiring of
** cm_itranche_info, the notional-balance basis read from the run's
** vectors, a group's balance as the basis and the optimal coupon; each of
** these raises "<function>: <what>: not yet supported".
*/
#include <string>

#include "engine/api/qelm_handle.h"
#include "engine/parse/cmopars2.h"
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

const char *const kBadType = "CMO_GET_TRANCHE_PY_BASIS: bad PY_BASIS type";
constexpr double kNoValue = 9999999.0;

double raise_bad_type(CMO *cmop)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, kBadType, "", "");
    return 0.0;
}

void raise_setting(CMO *cmop, const char *what, int value)
{
    const std::string msg = std::string(what) + "(" + std::to_string(value) + ")";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}

/* The basis amount of a tranche whose basis type is 5 (a given basis). */
double given_basis(QELM *qelmp, CMO *cmop, const TRANCHE *trp)
{
    switch (trp->t_py_basis_given) {
    case PY_BASIS_GROUP_BAL:
        cm_not_yet_supported(cmop, "cmo_get_tranche_py_basis", "a group's balance as the basis");
    case PY_BASIS_TRANCHE_BAL: {
        const int ref = trp->t_py_basis_ref;
        if (ref < 0 || ref >= qelmp->qelm_vtr_n || !qelmp->qelm_vtr_origbal) cm_tranche_errdieno(cmop, ref);
        return qelmp->qelm_vtr_origbal[ref];
    }
    default:
        return trp->t_py_basis_amt;
    }
}

} // namespace

int cmo_get_tranche_py_basis_type(QELM *qelmp, CMO *cmop, TRANCHE *trp, int check)
{
    switch (qelmp->qelm_py_basis_use_bal) {
    case 1:
        /* The handle keeps no NOTIONAL_BAL result vector yet, so asking for it
        ** with checking is refused. */
        if (check)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      "Setting qelm_py_basis_use_bal=QELM_PY_BASIS_USE_NOTIONAL_BAL requires (direct or indirect) "
                      "setting of qelm_select_qelmt_vectors[QELMTV_notional_bal]=TRUE",
                      "", "");
        return PY_BASIS_NOTIONAL_BAL;
    case 2:
        return PY_BASIS_PRINC_BAL;
    case 0:
        return trp->t_py_basis;
    default:
        raise_setting(cmop, "Incorrect setting for qelm_py_basis_use_bal ", qelmp->qelm_py_basis_use_bal);
        return 0;
    }
}

double cmo_get_tranche_py_basis(QELM *qelmp, CMO *cmop, TRANCHE *trp, int at_orig, int check, double scale)
{
    const int t = trp->t_trancheno;
    if (t < 0 || t >= qelmp->qelm_vtr_n) cm_tranche_errdieno(cmop, t);
    const double face = qelmp->qelm_vtr_origbal ? qelmp->qelm_vtr_origbal[t] : 0.0;
    if (at_orig) {
        int type = 0;
        switch (qelmp->qelm_py_basis_use_original_face) {
        case 0:
            return face * scale;
        case 1:
            type = trp->t_py_basis;
            break;
        case 2:
            type = PY_BASIS_NOTIONAL_BAL;
            break;
        default:
            raise_setting(cmop, "Incorrect setting for qelm_py_basis_use_original_face ",
                          qelmp->qelm_py_basis_use_original_face);
            return face * scale;
        }
        switch (type) {
        case PY_BASIS_NOTIONAL_BAL:
            return (qelmp->qelm_vtr_deal_balance ? qelmp->qelm_vtr_deal_balance[t] : 0.0) * scale;
        case PY_BASIS_FORMULA:
            return given_basis(qelmp, cmop, trp) * scale;
        case PY_BASIS_PRINC_BAL:
            return face * scale;
        default:
            return raise_bad_type(cmop);
        }
    }
    switch (cmo_get_tranche_py_basis_type(qelmp, cmop, trp, check)) {
    case PY_BASIS_NOTIONAL_BAL:
        cm_not_yet_supported(cmop, "cmo_get_tranche_py_basis", "the notional balance of the run");
    case PY_BASIS_FORMULA:
        cm_not_yet_supported(cmop, "cmo_get_tranche_py_basis", "the basis vector of the run");
    case PY_BASIS_PRINC_BAL:
        return scale * (qelmp->qelm_vtr_deal_balance ? qelmp->qelm_vtr_deal_balance[t] : 0.0);
    default:
        return raise_bad_type(cmop);
    }
}

void cm_itranche_info(QELM *qelmp, int, double *, double *, int *, int *, double *, double *, double **, int *,
                      double, double)
{
    cm_not_yet_supported(qelmp->qelm_cmop, "cm_itranche_info", "result vectors");
}

double cmo_calc_optimal_coupon(CMO *cmop, QELM *qelmp, int, int)
{
    if (!qelmp) return kNoValue;
    cm_not_yet_supported(cmop, "cmo_calc_optimal_coupon", "optimal coupons");
}
