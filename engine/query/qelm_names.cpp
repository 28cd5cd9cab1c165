/*
** Names and loan data of the call interface: the full name behind a
** stored long name (and the deal's language switch), one loan-data value
** of a pool for a period, the look-up of a value by field name for a pool
** or a list, and the translation of a coded value through the map-legend
** table.
**
** Everything returned is the caller's own text or the deal's memory: the
** full names, the stored texts of the values and the legend descriptions
** belong to the deal or its environment and are freed with them.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/query/qelm_names.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_str.h"

const char *const cmo_cs_lang_type_namelist[] = {"???", "LANG_CN", nullptr};

namespace {

constexpr char kSetLang[] = "SET:LANG=";

/* A record's name for comparing: the full name of a stored long name. */
const char *record_name(const LOANDATA *ldp)
{
    return ldp->ld_name[0] == '@' ? qelm_get_name(nullptr, ldp->ld_name) : ldp->ld_name;
}

} // namespace

/* ---- Names ---- */

const char *qelm_get_name(QELM *qelmp, const char *name)
{
    if (!name) return nullptr;
    if (name[0] == '@') return cm_longname(name);
    if (strncmp(name, kSetLang, sizeof kSetLang - 1) == 0) {
        /* The handle is used only here, and not checked. */
        if (qelmp && qelmp->qelm_cmop)
            qelmp->qelm_cmop->cmo_cs_lang_type =
                (signed char)cmpclist(name + sizeof kSetLang - 1, cmo_cs_lang_type_namelist);
        return name;
    }
    return name;
}

/* ---- One value for a period ---- */

int cm_get_loandata_val(CMO *, LOANDATA *ldp, int per, double *valp, const char **textp)
{
    if (const auto *fp = static_cast<const LOANDATA_FCAST *>(ldp->ld_forecast)) {
        if (per < 0) per = 0;
        if (per > fp->ldf_last_per) per = fp->ldf_last_per;
        if (per < 0) per = 0; /* a forecast of no periods reads period 0 */
        int found = 0;
        if (fp->ldf_vals) {
            if (valp) *valp = fp->ldf_vals[per];
            found = 1;
        } else if (ldp->ld_isnum) {
            if (valp) *valp = ldp->ld_value;
            found = 1;
        }
        if (textp) *textp = fp->ldf_texts ? fp->ldf_texts[per] : ldp->ld_text;
        return found;
    }
    if (ldp->ld_isnum) {
        if (valp) *valp = ldp->ld_value;
        if (textp) *textp = ldp->ld_text;
        return 1;
    }
    if (textp) *textp = ldp->ld_text;
    return 0;
}

int qelm_get_loandata_val(QELM *qelmp, LOANDATA *ldp, int per, double *valp, char **textp)
{
    CMO *cmop = qelm_wrapper_deal(qelmp, "QELM_GET_LOANDATA_VAL");
    cm_cmoerrp(cmop)->cmoerr_errflag = 0;
    if (!ldp) return 0; /* no record: nothing found */
    if (per == -1) {
        const auto *fp = static_cast<const LOANDATA_FCAST *>(ldp->ld_forecast);
        return fp ? fp->ldf_last_per : 0;
    }
    return cm_get_loandata_val(cmop, ldp, per, valp, const_cast<const char **>(textp));
}

/* ---- Look-up by field name ---- */

int cmo_get_pi_loandata(CMO *cmop, POOL_INFO *pip, int slot, const char *name, LOANDATA *listp, int per,
                        double *valp, const char **textp)
{
    LOANDATA *ldp = nullptr;
    if (pip) {
        ldp = cmo_find_pi_loandatap(cmop, pip, slot, name);
    } else {
        for (LOANDATA *p = listp; p && name; p = p->ld_next)
            if (strcmp(record_name(p), name) == 0) {
                ldp = p;
                break;
            }
    }
    if (!ldp) {
        if (valp) *valp = 0.0;
        if (textp) *textp = "";
        return 1;
    }
    double v = 0.0;
    const char *text = nullptr;
    const int found = cm_get_loandata_val(cmop, ldp, per, &v, &text);
    if (valp) *valp = found ? v : 0.0;
    /* The text merges over calls: it stays only while every record agrees. */
    if (textp) {
        if (!text) *textp = "";
        else if (!*textp) *textp = text;
        else if (strcmp(*textp, text) != 0) *textp = "";
    }
    if (found) return 0;
    return text ? 0 : 1;
}

LOANDATA *find_loandata(const char *name, POOL_INFO *pip, LOANDATA **listpp)
{
    if (!name) return nullptr;
    if (listpp) {
        for (LOANDATA *p = *listpp; p; p = p->ld_next)
            if (strcmp(record_name(p), name) == 0) return p;
        return nullptr;
    }
    if (!pip || !pip->pi_qelmp) return nullptr;
    QELM *qelmp = static_cast<QELM *>(pip->pi_qelmp);
    if (!qelmp->qelm_cmop || !qelmp->qelm_addl_infop) return nullptr;
    QELM_ADDL_INFO *infop = qelmp->qelm_addl_infop;
    infop->inpval_pip = pip;
    infop->inpval_str = const_cast<char *>(name);
    infop->inpval_int = 0;
    infop->inpval_ptr = nullptr;
    const int rc = cm_get_addl_info(qelmp->qelm_cmop, infop, 160, 1);
    LOANDATA *found = nullptr;
    if (rc == 0 && infop->retval_int == 1 && infop->retval_vptr) found = static_cast<LOANDATA *>(infop->retval_vptr[0]);
    infop->inpval_pip = nullptr;
    infop->inpval_str = nullptr;
    return found;
}

/* ---- Translation of a coded value ---- */

const char *qelm_get_loandata_translation(QELM *, POOL_INFO *pip, LOANDATA *ldp)
{
    if (!pip || !ldp || !(ldp->ld_flags & 2)) return nullptr;
    const QELM *ownp = static_cast<const QELM *>(pip->pi_qelmp);
    CMO *cmop = ownp ? ownp->qelm_cmop : nullptr;
    if (!cmop) return nullptr;
    const char *name = record_name(ldp);
    const int idx = cmo_loandata_index(cmop, name, (int)strlen(name));
    if (idx < 0 || idx >= cmop->cmo_n_loandata || !cmop->cmo_v_loandata_names) return nullptr;
    const LOANDATA_NAME &entry = cmop->cmo_v_loandata_names[idx];
    if (entry.ldn_legend_first < 1) return nullptr;
    std::string value;
    if (ldp->ld_text) {
        value = ldp->ld_text;
        for (char &c : value) c = (char)toupper((unsigned char)c);
    } else if (ldp->ld_isnum) {
        char buf[64];
        snprintf(buf, sizeof buf, "%.0f", ldp->ld_value);
        value = buf;
    } else {
        return nullptr;
    }
    CMOENV *envp = cm_cmoenvp(cmop);
    const auto *rows = envp ? static_cast<const MAPLEGND_IDL *>(envp->cmoenv_maplegndp) : nullptr;
    if (!rows) return nullptr;
    /* The range: rows ldn_legend_first .. ldn_legend_end counted from 1. */
    const int end = entry.ldn_legend_end < envp->cmoenv_n_maplegnd ? entry.ldn_legend_end : envp->cmoenv_n_maplegnd;
    for (int r = entry.ldn_legend_first - 1; r < end; r++)
        if (rows[r].maplegnd_raw_code && value == rows[r].maplegnd_raw_code) return rows[r].maplegnd_description;
    return nullptr;
}
