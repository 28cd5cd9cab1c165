/*
** Host forecasts of loan-data values and the reader of a commercial loan's
** value over its properties.
**
** qelm_set_loandata_forecast gives a LOANDATA record a per-period forecast
** (the record owns the copied numbers and the vector of text pointers; the
** texts themselves stay the host's, but for the names the CDO derivation
** adds, which the forecast owns) or sets its current number and text
** (the text is interned in the deal's loan-data text table, so equal texts
** share one copy). cm_property_to_loan_forecast reads a loan's value for a
** period: the loan's own record when it has one, else the sum of its
** properties' values, all of which must have it.
*/
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/api/qelm.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/query/qelm_names.h"
#include "engine/runtime/cmo.h"
#include "sys/commutil_mem.h"

namespace {

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

/* The deal needs CDO data: the same test as after its own loan data were read. */
bool derives_cdo_data(const CMO *cmop)
{
    const QELMMISC_ALTERCOLLAT *altc = cmop->cmo_altercollatp;
    const bool tenant = cmop->cmo_has_tenant_loandata && altc && altc->altc_tenantname_info == 1;
    return cmop->cmo_uses_cdotests || cmop->cmo_has_rating_loandata || cmop->cmo_has_industry_loandata || tenant;
}

void set_forecast(CMO *cmop, LOANDATA *ldp, int n, const double *vals, char **texts)
{
    cmo_free_loandata_forecast(cmop, ldp);
    if (n <= 0) return;
    const int64_t count = (int64_t)n + 1;
    auto *fp = static_cast<LOANDATA_FCAST *>(norvasys_sizemalloc_exact(sizeof(LOANDATA_FCAST), sys_of(cmop), nullptr));
    memset(fp, 0, sizeof *fp);
    fp->ldf_last_per = n;
    ldp->ld_forecast = fp; /* owned by the record from here, also on a raise */
    if (vals) {
        fp->ldf_vals = static_cast<double *>(norvasys_sizemalloc_exact(count * (int64_t)sizeof(double), sys_of(cmop), nullptr));
        memcpy(fp->ldf_vals, vals, (size_t)count * sizeof(double));
    }
    if (texts) {
        fp->ldf_texts =
            static_cast<const char **>(norvasys_sizemalloc_exact(count * (int64_t)sizeof(char *), sys_of(cmop), nullptr));
        for (int64_t i = 0; i < count; i++) fp->ldf_texts[i] = texts[i];
    }
    if (derives_cdo_data(cmop)) cmo_derive_cdo_data(cmop, cmop->cmo_mpip, n, ldp);
}

void set_current(CMO *cmop, LOANDATA *ldp, const double *vals, char **texts)
{
    ldp->ld_isnum = 0;
    ldp->ld_text = nullptr;
    if (vals) {
        ldp->ld_value = vals[0];
        ldp->ld_isnum = 1;
    }
    if (texts && texts[0]) ldp->ld_text = cm_store_loandata_text(cmop, texts[0]);
}

__attribute__((format(printf, 2, 3))) void message(char *msgbuf, const char *fmt, ...)
{
    if (!msgbuf) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msgbuf, QELM_LOANDATA_MSG_SIZE, fmt, ap);
    va_end(ap);
}

double scaled(double v, const LOANDATA_PERIOD *ctxp, int scale) { return scale && ctxp ? v * ctxp->ldper_scale : v; }

} // namespace

int cm_property_to_loan_forecast(CMO *cmop, POOL_INFO *pip, const LOANDATA_PERIOD *ctxp, int slot, const char *name,
                                 int scale, double *valp, const char **textp, char *msgbuf)
{
    const int per = ctxp ? ctxp->ldper_period : 0;
    const char *loan = cm_pip_name(pip);
    const LOANATTR *lap = pip->pi_loanattrp;
    if (!lap && slot < 0) {
        message(msgbuf, "Can't find %s because loan %s has no commercial operating info", name ? name : "", loan);
        return 1;
    }
    if (slot < 0 && !name) return 1;
    double v = 0.0;
    const char *text = nullptr;
    if (cmo_get_pi_loandata(cmop, pip, slot, name, nullptr, per, &v, &text) == 0) {
        if (valp) *valp = scaled(v, ctxp, scale);
        if (textp) *textp = text;
        return 0;
    }
    const char *field = name;
    if (slot >= 0 && slot < cmop->cmo_n_loandata && cmop->cmo_v_loandata_names)
        field = cmop->cmo_v_loandata_names[slot].ldn_name;
    const CMO_PROPERTY *props = lap ? lap->loanattr_properties : nullptr;
    if (!props) {
        if (field) message(msgbuf, "Single-property loan %s has no %s info", loan, field);
        return 1;
    }
    double sum = 0.0;
    text = nullptr;
    for (const CMO_PROPERTY *prop = props; prop; prop = prop->prop_nextp) {
        double pv = 0.0;
        if (!field || cmo_get_pi_loandata(cmop, nullptr, -1, field, prop->prop_loandata, per, &pv, &text) != 0) {
            message(msgbuf, "Multi-property loan %s has no %s info for property %s", loan, field ? field : "",
                    prop->prop_name ? prop->prop_name : "");
            return 1;
        }
        sum += pv;
    }
    if (valp) *valp = scaled(sum, ctxp, scale);
    if (textp) *textp = text ? text : "";
    return 0;
}

void qelm_set_loandata_forecast(QELM *qelmp, LOANDATA *ldp, int n, const double *vals, char **texts)
{
    qelm_blind_call(qelmp, "QELM_SET_LOANDATA_FORECAST", "qelm_set_loandata_forecast", 0, [&](CMO *cmop) {
        if (!ldp) return 0;
        if (n == QELM_LOANDATA_SET_CURRENT) set_current(cmop, ldp, vals, texts);
        else set_forecast(cmop, ldp, n, vals, texts);
        return 0;
    });
}

int qelm_property_to_loan_forecast(QELM *qelmp, POOL_INFO *pip, const LOANDATA_PERIOD *ctxp, const char *name,
                                   int scale, double *valp, const char **textp, char *msgbuf)
{
    return qelm_blind_call(qelmp, "QELM_PROPERTY_TO_LOAN_FORECAST", "qelm_property_to_loan_forecast", 1,
                           [&](CMO *cmop) {
                               if (!pip) return 1;
                               const char *own = nullptr;
                               return cm_property_to_loan_forecast(cmop, pip, ctxp, -1, name, scale, valp,
                                                                   textp ? textp : &own, msgbuf);
                           });
}
