/*
** Trigger miscellaneous values: their look-up by name (made on demand) and
** the reset of every trigger before an update file reports its values.
*/
#include "engine/rules/cmotrigger.h"

#include <cstring>

#include "engine/lang/cmodefine_svc.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmo.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"

TRIGMISCVAL *cm_trigmiscval_entry(CMO *cmop, TRIGGER *trigp, const char *name, int create)
{
    if (!trigp || !name) return nullptr;
    TRIGMISCVAL *lastp = nullptr;
    int32_t highest = 0;
    for (TRIGMISCVAL *mvp = (TRIGMISCVAL *)trigp->trig_miscvals; mvp; mvp = mvp->tmv_next) {
        if (mvp->tmv_name && strcmp(mvp->tmv_name, name) == 0) return mvp;
        if (mvp->tmv_no > highest) highest = mvp->tmv_no;
        lastp = mvp;
    }
    if (!create) return nullptr;
    TRIGMISCVAL *mvp = cmopars_zalloc<TRIGMISCVAL>(cmop);
    mvp->tmv_name = norvasys_cpymalloc(name, cmopars_sysp(cmop), nullptr);
    /* One more than the highest number: after RAW_TRIGVAL moves to the
    ** head the last entry's number is no longer the highest, and formulas
    ** name a MISCVAL by its number. */
    mvp->tmv_no = highest + 1;
    mvp->tmv_val = CMO_VALUE_NA;
    if (lastp)
        lastp->tmv_next = mvp;
    else
        trigp->trig_miscvals = mvp;
    return mvp;
}

TRIGMISCVAL *cm_trigmiscvalp(CMO *cmop, TRIGGER *trigp, const char *name, int create)
{
    return cm_trigmiscval_entry(cmop, trigp, name, create);
}

/* The number of the trigger's MISCVAL of that name, -1 when it has none;
** the formula binder asks it while a TRIGGER record is read. */
int cm_trigmiscvalp(CMO *cmop, TRIGGER *trigp, const char *name)
{
    const TRIGMISCVAL *mvp = cm_trigmiscval_entry(cmop, trigp, name, 0);
    return mvp ? mvp->tmv_no : -1;
}

void cm_reset_triggers_for_update(CMO *cmop)
{
    for (TRIGGER *trigp = cmop->cmo_first_trigp; trigp; trigp = trigp->trig_next) cm_init_trigger(cmop, trigp, 1);
}

void cm_free_trigmiscvals(CMO *cmop, TRIGGER *trigp)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    TRIGMISCVAL *mvp = (TRIGMISCVAL *)trigp->trig_miscvals;
    while (mvp) {
        TRIGMISCVAL *nextp = mvp->tmv_next;
        for (char *text : {mvp->tmv_name, mvp->tmv_full_name, mvp->tmv_orig_text}) norvasys_free(text, 0, sysp, nullptr);
        if (mvp->tmv_expr) free_expr_unlink(mvp->tmv_expr);
        norvasys_free(mvp->tmv_history, 0, sysp, nullptr);
        norvasys_free(mvp, 0, sysp, nullptr);
        mvp = nextp;
    }
    trigp->trig_miscvals = nullptr;
}
