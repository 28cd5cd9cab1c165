/*
** The deal's required loan data: the loan-data names that its expressions
** and declarations read, each with a required level that only rises. The
** names live in the deal's loan-data name table (cmoloandata.cpp); the
** deal counts the names of level 1 or more and of level 2 or more.
*/
#include <cstring>

#include "engine/lang/cmodefine_svc.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/runtime/cmo.h"

int cmo_is_req_loandata(CMO *cmop, const char *name, LOANDATA_NAME **outp)
{
    if (outp) *outp = nullptr;
    if (!name) return -1;
    const int idx = cmo_loandata_index(cmop, name, (int)strlen(name));
    if (idx < 0 || idx >= cmop->cmo_n_loandata) return -1;
    LOANDATA_NAME *n = &cmop->cmo_v_loandata_names[idx];
    if (n->ldn_req_level < 1) return -1;
    if (outp) *outp = n;
    return idx;
}

int cmo_add_req_loandata(CMO *cmop, const char *name, int level)
{
    if (!name || !*name) return -1;
    int idx = cmo_loandata_index(cmop, name, (int)strlen(name));
    if (idx < 0) idx = cmo_add_loandata_to_hash(cmop, name);
    LOANDATA_NAME *n = &cmop->cmo_v_loandata_names[idx];
    const int old = n->ldn_req_level;
    if (old >= level) return idx;
    if (old < 1 && level >= 1) cmop->cmo_n_req_loandata++;
    if (old < 2 && level >= 2) cmop->cmo_n_req2_loandata++;
    n->ldn_req_level = (signed char)level;
    return idx;
}
