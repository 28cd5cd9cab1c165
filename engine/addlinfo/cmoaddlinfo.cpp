/*
** The additional-information request frame. A request resets the results,
** dispatches on its code and ends in success, a failed request (the
** message in the deal's message buffer) or an error raised by a called
** engine function, which the frame's trap turns into a failed request with
** the raised message. The result buffers belong to the deal and only grow;
** a buffer whose pointer the host replaced in the block is the host's from
** then on and is neither reused nor freed.
*/
#include "engine/addlinfo/cmoaddlinfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/qelm_handle_min.h"
#include "engine/collat/cmocdl.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/cmoerr.h"

namespace {

/* Inputs of the input check, by mask bit. */
enum : int {
    IN_INT = 1,
    IN_PTR = 2,
    IN_STR = 4,
    IN_DATE = 8,
    IN_DBL = 16,
    IN_PIP = 32,
};
const char *const input_names[] = {nullptr, "int", "ptr", "str", "date", "dbl", "pip"};

int input_must_be_zero(const QELM_ADDL_INFO *infop, int mask)
{
    if ((mask & IN_INT) && infop->inpval_int) return 1;
    if ((mask & IN_PTR) && infop->inpval_ptr) return 2;
    if ((mask & IN_STR) && infop->inpval_str) return 3;
    if ((mask & IN_DATE) && infop->inpval_date) return 4;
    if ((mask & IN_DBL) && !(infop->inpval_dbl == 0.0)) return 5; /* NaN counts as set */
    if ((mask & IN_PIP) && infop->inpval_pip) return 6;
    return 0;
}

void *grow(CMO *cmop, void *bufp, size_t size)
{
    void *p = realloc(bufp, size ? size : 1);
    if (!p) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
    return p;
}

/* A failed request: the message goes to the deal's message buffer. */
int fail(CMO *cmop, QELM_ADDL_INFO *infop, const std::string &msg)
{
    if (cmop->cmo_addl_msgbuf_cap < msg.size() + 1) {
        cmop->cmo_addl_msgbuf = (char *)grow(cmop, cmop->cmo_addl_msgbuf, msg.size() + 1);
        cmop->cmo_addl_msgbuf_cap = msg.size() + 1;
    }
    memcpy(cmop->cmo_addl_msgbuf, msg.c_str(), msg.size() + 1);
    infop->retval_errmsg = cmop->cmo_addl_msgbuf;
    return 1;
}

int fail_input(CMO *cmop, QELM_ADDL_INFO *infop, int mask)
{
    const int which = input_must_be_zero(infop, mask);
    if (!which) return 0;
    return fail(cmop, infop, std::string("inpval_") + input_names[which] + " must be 0");
}

/* The hand-over rule for one slot, then the field cleared. */
template <class T>
void reset_slot(T *&field, T *&shown, T *&buf, int32_t &cap)
{
    if (shown && field != shown) {
        buf = nullptr; /* the host's now */
        cap = 0;
    }
    field = nullptr;
    shown = nullptr;
}

void reset_results(CMO *cmop, QELM_ADDL_INFO *infop)
{
    infop->retval_int = QELMADDLINFO_RETVAL_INT_NA;
    infop->retval_long = -33332761;
    infop->retval_dbl = -1e29;
    infop->retval_errmsg = nullptr;
    reset_slot(infop->retval_vstr, cmop->cmo_addl_vstr_shown, cmop->cmo_addl_vstr, cmop->cmo_addl_vstr_cap);
    reset_slot(infop->retval_vptr, cmop->cmo_addl_vptr_shown, cmop->cmo_addl_vptr, cmop->cmo_addl_vptr_cap);
    reset_slot(infop->retval_vint, cmop->cmo_addl_vint_shown, cmop->cmo_addl_vint, cmop->cmo_addl_vint_cap);
    reset_slot(infop->retval_vlong, cmop->cmo_addl_vlong_shown, cmop->cmo_addl_vlong, cmop->cmo_addl_vlong_cap);
    infop->retval_vdbl = nullptr;
    infop->retval_str = nullptr;
    infop->retval_ptr = nullptr;
}

template <class T>
T *vector_result(CMO *cmop, T *&buf, int32_t &cap, int n)
{
    if (cap < n + 1) {
        buf = (T *)grow(cmop, buf, sizeof(T) * (size_t)(n + 1));
        cap = n + 1;
    }
    memset((void *)buf, 0, sizeof(T) * (size_t)(n + 1));
    return buf;
}

/* Code 210: the deal tree split into the host's partitions. */
int dealtree_partitions(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (addl_info_no != 0) return fail(cmop, infop, "addl_info_no must be 0");
    if (fail_input(cmop, infop, IN_STR | IN_DBL)) return 1;
    int out = 0;
    infop->retval_int = cm_create_dealtree_partitions(cmop, (QELM_DEALTREE_PARTITION *)infop->inpval_ptr, &out,
                                                      infop->inpval_int);
    infop->retval_str = nullptr;
    return 0;
}

/* The deal a pool belongs to: a pool of a child deal is answered there. */
CMO *pool_owner(CMO *cmop, const POOL_INFO *pip)
{
    const QELM *ph = (const QELM *)pip->pi_qelmp;
    if (ph && ph != cmop->cmo_assoc_qelmp && ph->qelm_cmop && ph->qelm_cmop != cmop) return ph->qelm_cmop;
    return nullptr;
}

/* Code 181: the deal's loan-history file. */
int cdl_info(CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    if (fail_input(cmop, infop, IN_INT | IN_PTR | IN_DATE | IN_DBL)) return 1;
    switch (addl_info_no) {
    case QELMADDLINFO_CDL_OPEN: {
        if (infop->inpval_pip) return fail(cmop, infop, "inpval_pip must be NULL");
        int option = 0;
        if (infop->inpval_str) {
            if (strcmp(infop->inpval_str, "OPTION:CDL_PIP_LIST") != 0)
                return fail(cmop, infop, "inpval_str must be null");
            option = 1;
        }
        CDL_FILE *cdlp = cm_cdl_open(cmop, option);
        if (cdlp->cdl_errmsg) {
            infop->retval_errmsg = cdlp->cdl_errmsg;
            return 1;
        }
        char **v = vector_result(cmop, cmop->cmo_addl_vstr, cmop->cmo_addl_vstr_cap, cdlp->cdl_n_info);
        for (int i = 0; i < cdlp->cdl_n_info; i++) v[i] = cdlp->cdl_info_names[i];
        infop->retval_int = cdlp->cdl_n_info;
        infop->retval_vstr = cmop->cmo_addl_vstr_shown = v;
        return 0;
    }
    case QELMADDLINFO_CDL_GETDATA: {
        POOL_INFO *pip = (POOL_INFO *)infop->inpval_pip;
        if (!pip) return fail(cmop, infop, " requires qelm_addl_infop->inpval_pip != NULL (" + std::to_string(code) + ")");
        if (CMO *ownerp = pool_owner(cmop, pip)) return cm_get_addl_info(ownerp, infop, code, addl_info_no);
        CDL_ANSWER *ansp = nullptr;
        CDL_FILE *cdlp = cm_cdl_getdata(cmop, pip->pi_pnum, infop->inpval_str, &ansp);
        if (cdlp->cdl_errmsg) {
            infop->retval_errmsg = cdlp->cdl_errmsg;
            return 1;
        }
        if (infop->inpval_str) {
            infop->retval_ptr = ansp;
            return 0;
        }
        void **v = vector_result(cmop, cmop->cmo_addl_vptr, cmop->cmo_addl_vptr_cap, cdlp->cdl_n_info);
        for (int i = 0; i < cdlp->cdl_n_info; i++) v[i] = cdlp->cdl_answers ? cdlp->cdl_answers[i] : nullptr;
        infop->retval_int = cdlp->cdl_n_info;
        infop->retval_vptr = cmop->cmo_addl_vptr_shown = v;
        return 0;
    }
    case QELMADDLINFO_CDL_CLOSE:
        if (infop->inpval_pip) return fail(cmop, infop, "inpval_pip must be NULL");
        if (infop->inpval_str) return fail(cmop, infop, "inpval_str must be null");
        cm_cdl_close(cmop);
        return 0;
    default: return fail(cmop, infop, "unknown addl_info_no");
    }
}

/* Code 194: the groups and tranches of a tranche's part of the deal. */
int tranche_deal_part(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (fail_input(cmop, infop, IN_INT)) return 1;
    if (addl_info_no < 0 || addl_info_no > cmop->cmo_ntranches)
        return fail(cmop, infop, "Invalid trnum passed - " + std::to_string(addl_info_no));
    TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[addl_info_no] : cmo_trancheno_p(cmop, addl_info_no);
    int16_t *list = nullptr;
    int16_t n = 0;
    struct ListGuard {
        CMO *cmop;
        int16_t *&list;
        ~ListGuard()
        {
            if (list) norvasys_free(list, 0, &cmop->cmo_sys, nullptr);
        }
    } guard{cmop, list};
    const int result = cm_make_dealpart_vectors(cmop, 1, trp ? cm_longname(trp->t_name) : nullptr, &list, &n);
    const bool whole = result == 2;
    int32_t *groups = vector_result(cmop, cmop->cmo_addl_vint, cmop->cmo_addl_vint_cap, cmop->cmo_max_groupno + 1);
    int ng = 0;
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (cmop->cmo_vgroupp && cmop->cmo_vgroupp[g] && (whole || cm_group_in_partial_groups_list(cmop, g, list, n)))
            groups[ng++] = g;
    infop->retval_int = ng;
    infop->retval_vint = cmop->cmo_addl_vint_shown = groups;
    int64_t *tranches = vector_result(cmop, cmop->cmo_addl_vlong, cmop->cmo_addl_vlong_cap, cmop->cmo_ntranches + 1);
    int nt = 0;
    for (TRANCHE *t = cmop->cmo_first_trp; t && nt <= cmop->cmo_ntranches; t = t->t_next)
        if (whole || cm_is_partial_groups_list_ok_for_trp(cmop, t, list, n) == 0) tranches[nt++] = t->t_trancheno;
    infop->retval_long = nt;
    infop->retval_vlong = cmop->cmo_addl_vlong_shown = tranches;
    return 0;
}

bool known_code(int code) { return (code >= 0 && code <= 240) || code == 990 || code == 10000 || code == 10001; }

int dispatch(CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    switch (code) {
    case QELMADDLINFO_DEALTREE_PARTITIONS: return dealtree_partitions(cmop, infop, addl_info_no);
    case QELMADDLINFO_CDL_INFO: return cdl_info(cmop, infop, code, addl_info_no);
    case QELMADDLINFO_TR_DEAL_PART: return tranche_deal_part(cmop, infop, addl_info_no);
    default: break;
    }
    if (!known_code(code)) return fail(cmop, infop, "Unknown QELMADDLINFO type - " + std::to_string(code));
    /* The other families answer deal, tranche, group, pool and run facts of
    ** subsystems still to come. */
    cm_not_yet_supported(cmop, "cm_get_addl_info", ("request code " + std::to_string(code)).c_str());
}

} // namespace

int cm_get_addl_info(CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    reset_results(cmop, infop);
    CmoTrap trap(cmop);
    try {
        const int r = dispatch(cmop, infop, code, addl_info_no);
        trap.end();
        return r;
    } catch (const norva::CmoJump &) {
        trap.restore();
        return fail(cmop, infop, cm_cmoerrp(cmop)->cmoerr_msgbuf);
    }
}

void cm_free_addl_info_bufs(CMO *cmop)
{
    free(cmop->cmo_addl_msgbuf);
    free(cmop->cmo_addl_vstr);
    free(cmop->cmo_addl_vptr);
    free(cmop->cmo_addl_vint);
    free(cmop->cmo_addl_vlong);
    cmop->cmo_addl_vint = cmop->cmo_addl_vint_shown = nullptr;
    cmop->cmo_addl_vlong = cmop->cmo_addl_vlong_shown = nullptr;
    cmop->cmo_addl_vint_cap = cmop->cmo_addl_vlong_cap = 0;
    cmop->cmo_addl_msgbuf = nullptr;
    cmop->cmo_addl_msgbuf_cap = 0;
    cmop->cmo_addl_vstr = cmop->cmo_addl_vstr_shown = nullptr;
    cmop->cmo_addl_vptr = cmop->cmo_addl_vptr_shown = nullptr;
    cmop->cmo_addl_vstr_cap = cmop->cmo_addl_vptr_cap = 0;
}
