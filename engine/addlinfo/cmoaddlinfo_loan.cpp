/*
** The deal's loan-data names and the pools' values for them, and the
** pools' unique identifiers. A loan-data name is shown by its number, 1000
** plus its index in the deal's registry; its required level tells whether
** the deal needs it (2 or more), was registered on demand (0) or is needed
** only by a single option (1). Code 160 may register names, add a second
** spelling of a name to the registry's hash, and create or remove a pool's
** value; codes 78 and 112 change nothing.
*/
#include <cstring>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/collatrun/cmoi_misc_scen.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/workers/cmoisubs.h"
#include "engine/workers/cmoisubs_pipinfo.h"
#include "sys/commutil_hash.h"
#include "sys/commutil_mem.h"
#include "sys/porttext_path.h"

namespace {

// Answers host requests about loan-data names, the pools' values for them and some other pool
// records, leaving the results in the request's retval fields. cm_addlinfo_loan_codes picks a
// helper by code; a helper returns 0 when done, and -1 tells the caller that the code is not one
// of these. Helpers that work on a named pool first call cm_addlinfo_forward, and when that
// returns nonzero the request ends there with fr as its result. Listings are built by
// list_loandata in parallel vectors taken from the deal's slots, with the entry count in
// retval_int.
enum { LOANDATA_NO_BASE = 1000 };


/* The registry entries [first, last] listed into the result vectors; with
** a pool, its values found, created (sub-selector 2) or the first one
** removed (sub-selector 3, which ends the listing). */
void list_loandata(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int first, int last, int sub)
{
    // An empty registry comes in as first 0 and last -1, which gives n = 0. The extra element
    // keeps the slot sizes above zero even then.
    const int n = last >= first ? last - first + 1 : 0;
    char **vstr = static_cast<char **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VSTR, sizeof(char *) * (size_t)(n + 1)));
    int32_t *vint = static_cast<int32_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VINT, sizeof(int32_t) * (size_t)(n + 1)));
    void **vptr = pip ? static_cast<void **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VPTR, sizeof(void *) * (size_t)(n + 1)))
                      : nullptr;
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VSTR, vstr);
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VINT, vint);
    if (pip) cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, vptr);
    int out = 0;
    for (int i = first; i <= last; i++) {
        const LOANDATA_NAME &e = cmop->cmo_v_loandata_names[i];
        LOANDATA *ldp = nullptr;
        if (pip) {
            ldp = cmo_find_pi_loandatap(cmop, pip, i, e.ldn_name);
            // For a pool without a value, sub-selector 2 makes one and any other sub-selector
            // passes the name over.
            if (!ldp) {
                if (sub != QELMADDLINFO_INPVAL_GET_LOANDATA_OR_CREATE) continue;
                ldp = cmo_addto_pi_loandata_ext_list(cmop, pip, e.ldn_name);
            } else if (sub == QELMADDLINFO_INPVAL_GET_LOANDATA_REMOVE) {
                // Names the pool has no value for were skipped above, so the first one found is
                // removed while out is still 0. The host therefore gets retval_int 0 after a
                // removal, the same count as when nothing was found.
                cmo_remove_from_pi_loandata_ext_list(cmop, pip, e.ldn_name);
                break;
            }
        }
        // A positive sub-selector leaves out only level 1; otherwise only levels of 2 or more are
        // listed. The test follows the pool step, so sub-selector 2 makes a pool's value even for
        // a level 1 name that then stays off the list.
        if (sub > 0 ? e.ldn_req_level == 1 : e.ldn_req_level < 2) continue;
        // The vector points at the registry's own string, not at a copy.
        vstr[out] = e.ldn_name;
        vint[out] = LOANDATA_NO_BASE + i;
        if (vptr) vptr[out] = ldp;
        out++;
    }
    infop->retval_int = out;
}

/* The registry index of a name: as given, else its upper-case form (the
** given spelling then joins the hash for the same index), else, for
** sub-selector 2, the upper-case form registered. -1 when none. */
int loandata_index_of(CMO *cmop, const char *name, int sub)
{
    // Without a hash nothing can be found, and nothing is registered even for sub-selector 2.
    if (!cmop->cmo_loandata_hash) return -1;
    int idx = norvasys_hash_lookup(name, (int)strlen(name), cmop->cmo_loandata_hash);
    if (idx >= 0) return idx;
    // The result may be the given pointer itself, so each free of it is guarded by comparing it
    // with name.
    char *up = norvasys_upcase_maybe_cpymalloc(name, &cmop->cmo_sys);
    if (up != name) {
        idx = norvasys_hash_lookup(up, (int)strlen(up), cmop->cmo_loandata_hash);
        // If "FICO" has index 5 and the host gives "Fico", the first lookup misses, the second
        // finds 5, and "Fico" is added for 5, so that the next request with that spelling ends at
        // the first lookup. A nonzero return here means that the addition failed.
        if (idx >= 0 && norvasys_add_to_hash_table(cmop->cmo_loandata_hash, name, idx, &cmop->cmo_sys)) {
            norvasys_free(up, 0, &cmop->cmo_sys, nullptr);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "ERROR: Not enough memory to run.", "", "");
        }
    }
    if (idx < 0 && sub == QELMADDLINFO_INPVAL_GET_LOANDATA_OR_CREATE) {
        /* The registry copies the name before the copy goes. */
        try {
            // Only the upper-case form is registered here; a differing given spelling joins the
            // hash at its next lookup.
            idx = cmo_add_loandata_to_hash(cmop, up);
        } catch (...) {
            if (up != name) norvasys_free(up, 0, &cmop->cmo_sys, nullptr);
            throw;
        }
    }
    if (up != name) norvasys_free(up, 0, &cmop->cmo_sys, nullptr);
    return idx;
}

/* Code 160. */
int get_loandata(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int sub)
{
    POOL_INFO *pip = static_cast<POOL_INFO *>(infop->inpval_pip);
    if (pip) {
        int fr = 0;
        if (cm_addlinfo_forward(qelmp, cmop, infop, pip, code, sub, &fr)) return fr;
    }
    const int no = infop->inpval_int;
    // Zero means that no number was given, so only 1 to 999 are refused here. Negative numbers
    // pass and end below with a count of 0.
    if (no >= 1 && no < LOANDATA_NO_BASE)
        return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_GET_LOANDATA: Invalid inpval_int value passed:  %d", no);
    if (infop->inpval_ptr) return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_GET_LOANDATA: Invalid inpval_ptr value passed  ");
    int first, last;
    if (no != 0) {
        /* In 64 bits: any int the host gives stays a number. */
        const int64_t idx = (int64_t)no - LOANDATA_NO_BASE;
        // With three names registered, 1000 to 1002 are valid; 1003 gives index 3 and fails.
        if (idx >= cmop->cmo_n_loandata)
            return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_GET_LOANDATA: incorrect inpval_int %d ", no);
        if (idx < 0) {
            infop->retval_int = 0;
            return 0;
        }
        first = last = (int)idx;
    } else if (infop->inpval_str) {
        const int idx = loandata_index_of(cmop, infop->inpval_str, sub);
        // An unknown name is no error: the request succeeds with a count of 0 and no vectors
        // shown.
        if (idx < 0) {
            infop->retval_int = 0;
            return 0;
        }
        first = last = idx;
    } else {
        // Creation needs one definite name, since a range over the whole registry would give the
        // pool a value for every entry.
        if (sub == QELMADDLINFO_INPVAL_GET_LOANDATA_OR_CREATE)
            return cm_addlinfo_fail(cmop, infop,
                                    "QELMADDLINFO_INPVAL_GET_LOANDATA_OR_CREATE:  inpval_str or inpval_int must have a value");
        first = 0;
        last = cmop->cmo_n_loandata - 1;
    }
    list_loandata(cmop, infop, pip, first, last, sub);
    return 0;
}

/* Code 112. */
int pip_unique_id(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    POOL_INFO *pip = static_cast<POOL_INFO *>(infop->inpval_pip);
    if (pip) {
        int fr = 0;
        if (cm_addlinfo_forward(qelmp, cmop, infop, pip, code, addl_info_no, &fr)) return fr;
        char *buf = cm_alloc_tmpbuff(cmop);
        try {
            cm_gen_unique_pip_id(cmop, pip, 0, buf, CMO_TMPBUFF_SIZE);
        } catch (...) {
            // The temporary buffer has to go back on this path too, as the exception bypasses the
            // normal release below.
            cm_free_tmpbuff(cmop, &buf);
            throw;
        }
        cm_addlinfo_str(cmop, infop, buf);
        cm_free_tmpbuff(cmop, &buf);
        return 0;
    }
    // Without a pool the only request accepted is the verification of an identifier, and it must
    // be made on a deal that has no parent.
    if (infop->inpval_int != QELMADDLINFO_INPVAL_PIP_UNIQUE_ID_VERIFY)
        return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_PIP_UNIQUE_ID: incorrect input ");
    if (cmop->cmo_parent_cmop)
        return cm_addlinfo_fail(cmop, infop,
                                "QELMADDLINFO_PIP_UNIQUE_ID with QELMADDLINFO_INPVAL_PIP_UNIQUE_ID_VERIFY may only use "
                                "topmost deal qelm");
    if (!infop->inpval_str)
        return cm_addlinfo_fail(cmop, infop,
                                "QELMADDLINFO_PIP_UNIQUE_ID with QELMADDLINFO_INPVAL_PIP_UNIQUE_ID_VERIFY required "
                                "inpval_str != NULL");
    const char *id = cmoi_verify_pip_unique_id(cmop, qelmp, infop->inpval_str);
    // A NULL retval_str with return 0 is the answer when no identifier comes back; it is not a
    // failed request.
    if (id) cm_addlinfo_str(cmop, infop, id);
    else infop->retval_str = nullptr;
    return 0;
}

/* The pool of a pool request, after the pool-input check; NULL with the
** request failed. */
POOL_INFO *pool_of(CMO *cmop, QELM_ADDL_INFO *infop, int code)
{
    POOL_INFO *pip = static_cast<POOL_INFO *>(infop->inpval_pip);
    if (!pip) cm_addlinfo_fail(cmop, infop, " requires qelm_addl_infop->inpval_pip != NULL (%d)", code);
    return pip;
}

/* Code 79. */
int loandata_by_name(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int addl_info_no)
{
    if (!pip->pi_loanattrp) {
        // A pure lookup must not make the attribute record. It returns 0 and leaves the result
        // fields as they were.
        if (addl_info_no == 0 || !infop->inpval_str) return 0;
        cm_pars_make_loanattrp(cmop, pip);
    }
    // Without a name the host gets the head of the pool's loan-data values rather than a single
    // value.
    if (!infop->inpval_str) {
        infop->retval_ptr = pip->pi_loanattrp->loanattr_loandata;
        return 0;
    }
    char *up = norvasys_upcase_maybe_cpymalloc(infop->inpval_str, &cmop->cmo_sys);
    LOANDATA *ldp = nullptr;
    try {
        // Index -1 is passed because no registry index is known here; the upper-case name
        // identifies the value.
        ldp = cmo_find_pi_loandatap(cmop, pip, -1, up);
        if (!ldp && addl_info_no != 0) {
            ldp = cmo_addto_pi_loandata_ext_list(cmop, pip, up);
            // Tells the host that the value was made by this request and not found.
            infop->retval_int = 1;
        }
    } catch (...) {
        if (up != infop->inpval_str) norvasys_free(up, 0, &cmop->cmo_sys, nullptr);
        throw;
    }
    if (up != infop->inpval_str) norvasys_free(up, 0, &cmop->cmo_sys, nullptr);
    infop->retval_ptr = ldp;
    if (ldp) {
        // Number and text are reported independently. A field the value lacks is not written, so
        // the host must not take its content as an answer.
        if (ldp->ld_isnum) infop->retval_dbl = ldp->ld_value;
        if (ldp->ld_text) infop->retval_str = const_cast<char *>(ldp->ld_text);
    }
    return 0;
}

/* Codes 71, 79, 81 and 147: a pool's loan-level records. */
int pool_record(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    POOL_INFO *pip = pool_of(cmop, infop, code);
    if (!pip) return 1;
    int fr = 0;
    if (cm_addlinfo_forward(qelmp, cmop, infop, pip, code, addl_info_no, &fr)) return fr;
    switch (code) {
    case QELMADDLINFO_STUDENTLOAN_INFO: infop->retval_ptr = cm_get_studentloan_info(cmop, pip, addl_info_no); return 0;
    case QELMADDLINFO_LOANDATA_BY_NAME: return loandata_by_name(cmop, infop, pip, addl_info_no);
    case QELMADDLINFO_PREFUND_ADJUST:
        // For a pool of another type the request succeeds and changes nothing.
        if (pip->pi_gtpm_type == PI_GTPM_PREFUND) cm_adjust_pi_for_prefund(cmop, pip, addl_info_no != 0);
        return 0;
    // Reached by the placeholder code, whose answer is always 0.
    default: infop->retval_int = 0; return 0;
    }
}

/* Code 164: a pool's copy of a per-asset standardized variable's vector,
** set by the host (0) or cleared (1). */
int pi_stdvar_vect(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    if (addl_info_no != 0 && addl_info_no != 1) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0, 1");
    POOL_INFO *pip = static_cast<POOL_INFO *>(infop->inpval_pip);
    DEFINEVAR *dvp = static_cast<DEFINEVAR *>(infop->inpval_ptr);
    if (addl_info_no == 0) {
        if (!pip) return cm_addlinfo_fail(cmop, infop, " requires qelm_addl_infop->inpval_pip != NULL (%d)", code);
        int fr = 0;
        if (cm_addlinfo_forward(qelmp, cmop, infop, pip, code, addl_info_no, &fr)) return fr;
        if (!dvp) return cm_addlinfo_fail(cmop, infop, "bad inpval_ptr");
        // The mark is set only on a vector that was stored; a NULL return still ends the request
        // with 0.
        if (CMO_PI_STDVAR *np = cm_access_pi_standardvar_vect(cmop, pip, dvp, CMO_PI_STDVAR_STORE)) np->pisv_fixed = 1;
        return 0;
    }
    if (pip) {
        int fr = 0;
        if (cm_addlinfo_forward(qelmp, cmop, infop, pip, code, addl_info_no, &fr)) return fr;
        cm_access_pi_standardvar_vect(cmop, pip, dvp, CMO_PI_STDVAR_REMOVE);
        return 0;
    }
    // Clearing without a pool covers all pools of the deal.
    for (POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp)
        cm_access_pi_standardvar_vect(cmop, p, dvp, CMO_PI_STDVAR_REMOVE);
    // The second list is walked only when it has a head of its own; with a shared head the loop
    // above has already done it.
    if (cmop->cmo_opt_mpip != cmop->cmo_mpip)
        for (POOL_INFO *p = cmop->cmo_opt_mpip; p; p = p->pi_nextp)
            cm_access_pi_standardvar_vect(cmop, p, dvp, CMO_PI_STDVAR_REMOVE);
    return 0;
}

} // namespace

// Returns the pool's existing record whatever create says. With create 0 a missing record gives
// NULL and the pool stays unchanged; otherwise a new one is made.
PI_STL *cm_get_studentloan_info(CMO *cmop, POOL_INFO *pip, int create)
{
    if (PI_STL *stl = cm_pip_stlp(pip)) return stl;
    return create ? cm_malloc_pistlp(cmop, pip) : nullptr;
}

int cm_addlinfo_loan_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    switch (code) {
    case QELMADDLINFO_STUDENTLOAN_INFO:
    case QELMADDLINFO_LOANDATA_BY_NAME:
    case QELMADDLINFO_PREFUND_ADJUST:
    case QELMADDLINFO_PI_PLACEHOLDER: return pool_record(qelmp, cmop, infop, code, addl_info_no);
    case QELMADDLINFO_PI_STDVAR_VECT: return pi_stdvar_vect(qelmp, cmop, infop, code, addl_info_no);
    case QELMADDLINFO_GET_LOANDATA: return get_loandata(qelmp, cmop, infop, code, addl_info_no);
    case QELMADDLINFO_LIST_LOANDATA:
        // With no pool and sub-selector 0 this lists the names the deal needs (level 2 or more)
        // and neither registers nor creates anything.
        list_loandata(cmop, infop, nullptr, 0, cmop->cmo_n_loandata - 1, 0);
        return 0;
    case QELMADDLINFO_PIP_UNIQUE_ID: return pip_unique_id(qelmp, cmop, infop, code, addl_info_no);
    default: return -1;
    }
}
