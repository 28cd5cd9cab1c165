/*
** The payment period engine's services that deal loading calls: the
** EXCESS_CAPACITY variable and the registration of a class's present-value
** requests (PV_CLASS, CLASS_FORECAST), which the class owns.
*/
#include "engine/period/cmopay_credit.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmodeal_drive_svc.h"

#include <cstdio>
#include <cstring>

#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

#include "engine/clock/cmoclock.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/symbols/cmosymbl.h"

namespace {

const char *pvcf_type_name(int cftype)
{
    // The order is the numeric cftype, the same 0 to 6 that cm_class_pvcf_slot accepts, so a new
    // type has to be added in both places.
    static const char *const names[] = {"WOULDBE_CF", "REMAIN_CF", "PREP_CF", "REINV", "WAC_OVER_REINV",
                                        "WOULDBE_REINV", "WOULDBE_WAC_OVER_REINV"};
    return cftype >= 0 && cftype <= 6 ? names[cftype] : "";
}

} // namespace

// Returns the address of the class's pointer, not the record, so callers can fill or clear it.
// Types 0 to 2 index class_pvcfp directly and 3 to 6 are shifted down by 3: type 4 lands in
// class_pvcfp_reinv[1].
CLASS_PVCF **cm_class_pvcf_slot(CLASS *classp, int cftype)
{
    if (!classp || cftype < 0 || cftype > 6) return nullptr;
    return cftype < 3 ? &classp->class_pvcfp[cftype] : &classp->class_pvcfp_reinv[cftype - 3];
}

// A class holds one record per type. Repeating a request with the same script and rate changes
// nothing, while a different script or rate for a filled slot is fatal.
void cmo_set_class_pvcf_rec(CMO *cmop, CLASS *classp, int cftype, int script, double rate)
{
    CLASS_PVCF **slotp = cm_class_pvcf_slot(classp, cftype);
    if (!slotp) cm_errdieno(cmop, "Bad cf_type CLASS_FORECAST()/PV_CLASS() argument:", cftype);
    if (!*slotp) {
        *slotp = (CLASS_PVCF *)norvasys_sizemalloc_exact((int64_t)sizeof(CLASS_PVCF), &cmop->cmo_sys, nullptr);
    } else if ((*slotp)->pvcf_script != script || !((*slotp)->pvcf_rate == rate)) {
        char msg[512];
        snprintf(msg, sizeof msg,
                 "For deal %.200s PV_CLASS class \"%s\" type \"%s\" multiple PREPAY SCRIPTs are not supported  ",
                 cmop->cmo_dealname ? cmop->cmo_dealname : "", cm_longname(classp->class_name),
                 pvcf_type_name(cftype));
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    (*slotp)->pvcf_script = script;
    (*slotp)->pvcf_rate = rate;
    // The mark is for the whole deal, and cm_free_class_pvcfs leaves it set.
    cmop->cmo_class_pv_mode = 1;
}

void cmo_set_class_pvcf(CMO *cmop, int classno, int cftype, int script, double rate)
{
    CLASS *classp = cmop->cmo_first_classp;
    while (classp && classp->class_no != classno) classp = classp->class_nextp;
    if (!classp) cm_errdieno(cmop, "Bad class number", classno);
    cmo_set_class_pvcf_rec(cmop, classp, cftype, script, rate);
}

// Clearing each slot makes a second call harmless and lets cmo_set_class_pvcf_rec allocate a new
// record there.
void cm_free_class_pvcfs(CMO *cmop, CLASS *classp)
{
    for (int t = 0; t <= 6; t++) {
        CLASS_PVCF **slotp = cm_class_pvcf_slot(classp, t);
        if (!slotp || !*slotp) continue;
        // The vector goes first because its pointer is stored in the record freed next.
        if ((*slotp)->pvcf_vcf) norvasys_free((*slotp)->pvcf_vcf, 0, &cmop->cmo_sys, nullptr);
        norvasys_free(*slotp, sizeof(CLASS_PVCF), &cmop->cmo_sys, nullptr);
        *slotp = nullptr;
    }
}


namespace {

constexpr int STDVAR_ORIG_EXCESS_CAPACITY = 54;
constexpr double EXCESS_CAPACITY_UNSET = -999.0;

/* The variable's stored value: its #var's, or the value it was declared with. */
double stored_value(CMO *cmop, const DEFINEVAR *dvp)
{
    // A constant carries its value in its own record; any other variable is looked up by number,
    // with the declared value as fallback when no entry is found.
    if (dvp->dv_kind == DV_KIND_CONSTANT) return dvp->dv_const_value;
    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, dvp->dv_varno);
    return ep ? ep->symvar_value : dvp->dv_decl_value;
}

} // namespace

/* EXCESS_CAPACITY: at issue the first ORIG_EXCESS_CAPACITY or GROUP_INFO
** variable, otherwise the first INFO or GROUP_INFO variable of that exact
** name; none, or the unset mark -999, gives 0. */
double cm_get_excess_capacity(CMO *cmop, int when)
{
    static_assert(STDVAR_ORIG_EXCESS_CAPACITY < (int)STDVAR_N_BUILTIN);
    const DEFINEVAR *found = nullptr;
    // The walk ends at the first match, so list order decides between several candidates.
    for (const DEFINEVAR *p = cmop->cmo_first_stdvarp; p && !found; p = p->dv_next_stdvar) {
        if (when == 1) {
            if (p->dv_stdvar_type == STDVAR_ORIG_EXCESS_CAPACITY || p->dv_stdvar_type == STDVAR_GROUP_INFO) found = p;
        } else if ((p->dv_stdvar_type == STDVAR_INFO || p->dv_stdvar_type == STDVAR_GROUP_INFO) && p->dv_varname &&
                   strcmp(p->dv_varname, "EXCESS_CAPACITY") == 0) {
            found = p;
        }
    }
    if (!found) return 0.0;
    double v;
    // The formula is evaluated only in period 0 or in a period cm_is_payrule_per accepts; in other
    // periods the stored value is returned even if a formula exists.
    if (found->dv_formula && (cmop->cmo_curper == 0 || cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr)))
        v = cm_eval_expr(cmop, found->dv_formula);
    else
        v = stored_value(cmop, found);
    // The mark is tested after either path, so a formula yielding exactly -999 also gives 0, while
    // -998 is returned unchanged.
    return v == EXCESS_CAPACITY_UNSET ? 0.0 : v;
}
