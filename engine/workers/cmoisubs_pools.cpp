/*
** The visit of every pool of a deal tree, and its three uses: the pool
** count of the call interface (with the host's pool function), the
** environment's table of unique pool identifiers, and the dominant agency
** or cash-flow type behind a group or a tranche.
**
** The visit enters each deal once per walk (the recursion slots of
** engine/runtime/cmotraverse.h): a re-securitised pool counts the pools of
** its child deal, a pool that only stands for a host-supplied asset counts
** nothing. Callbacks run inside the host-callback frame.
**
** Ownership: the identifier table and its vector belong to the
** environment (cm_free_env_uniqid); the collateral-type balances live on
** the top deal only while its request runs.
*/
#include "engine/workers/cmoisubs.h"

#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodomain.h"
#include "engine/period/cmopay_aggun.h"
#include "engine/query/qelm_poolsupp.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmotraverse.h"
#include "engine/runtime/cmoutil.h"
#include "engine/records/groups/cmomember.h"
#include "engine/workers/cmoisubs_pipinfo.h"
#include "sys/commutil_hash.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

const char kPoolWalk = 0;

enum { UNIQID_STEP = 128, UNIQID_HASH_BITS = 9 };

/* Request codes of the collateral-type request. */
enum {
    COLLTYPE_TR_AGENCY = 23,
    COLLTYPE_TR_CFTYPE = 24,
    COLLTYPE_GROUP_AGENCY = 25,
    COLLTYPE_GROUP_CFTYPE = 26,
};

/* Agency codes of the agency name table. */
enum { PI_AGENCY_FHLMC = 2, PI_AGENCY_FHLMG = 8 };

[[noreturn]] void fatal(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    throw norva::CmoJump{};
}

void refuse_topdeal_only(CMO *cmop, const char *what)
{
    if (!cmop->cmo_topdeal_only_mark) return;
    char buf[512];
    snprintf(buf, sizeof buf, "%s: Not allowed for re-remic deal %.200s with qelmmisc_pars_topdeal_only=%d ", what,
             cmop->cmo_dealname ? cmop->cmo_dealname : "", (int)cmop->cmo_pars_topdeal_only);
    fatal(cmop, buf);
}

bool internal_fcn(CMOI_POOL_VISIT_FCN fcn)
{
    return fcn == cmoi_make_hash_table_pip_unique_id_fcn || fcn == cmoi_accum_collbal_by_agency_or_cftype_fcn;
}

/* One call of the visit's function. The host's own function runs in the
** host-callback frame (an error it asks for is raised when it returns); the
** engine's own callbacks run under the walk's trap, so that their errors
** leave through it. */
void call_fcn(CMO *cmop, QELM *qelmp, CMOI_POOL_VISIT_FCN fcn, POOL_INFO *pip, int index)
{
    const char *deal = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    if (!internal_fcn(fcn)) {
        CmoCallbackFrame frame(cmop);
        fcn(qelmp, deal, pip, index);
        frame.done();
        return;
    }
    CMOENV *envp = cm_cmoenvp(cmop);
    CMO *saved = envp->cmoenv_uniqid_walk_cmop;
    envp->cmoenv_uniqid_walk_cmop = cmop;
    cm_run_trapped(cmop, [&] { fcn(qelmp, deal, pip, index); }, [&] { envp->cmoenv_uniqid_walk_cmop = saved; });
    envp->cmoenv_uniqid_walk_cmop = saved;
}

int count_inside(CMO *cmop, QELM *qelmp, CMOI_POOL_VISIT_FCN fcn, int k, int g)
{
    if (cmop->cmo_traverse_entered[k] >= g || cmop->cmo_traverse_finished[k] >= g) return 0;
    cmop->cmo_traverse_entered[k] = g;
    int n = 0, index = 0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (!pip->pi_cmop) {
            n++;
            if (fcn) call_fcn(cmop, qelmp, fcn, pip, index);
            index++;
            continue;
        }
        if (!cm_pip_has_real_child(pip)) continue;
        if (fcn == cmoi_make_hash_table_pip_unique_id_fcn) call_fcn(cmop, qelmp, fcn, pip, index);
        n += count_inside(pip->pi_cmop, qelmp, fcn, k, g);
    }
    cmop->cmo_traverse_finished[k] = g;
    cmop->cmo_traverse_entered[k] = 0;
    return n;
}

CMOENV *env_of_walk(QELM *qelmp)
{
    CMO *cmop = qelmp ? qelmp->qelm_cmop : nullptr;
    return cmop ? cm_cmoenvp(cmop) : nullptr;
}

/* Appends an identifier to the environment's vector; its index. */
int append_uniqid(CMO *cmop, CMOENV *envp, const char *id)
{
    if (envp->cmoenv_n_uniqid % UNIQID_STEP == 0) {
        const int64_t had = (int64_t)envp->cmoenv_n_uniqid;
        void *vp = norvasys_realloc(envp->cmoenv_uniqid_v, had * (int64_t)sizeof(char *),
                                    (had + UNIQID_STEP) * (int64_t)sizeof(char *), nullptr, nullptr);
        if (!vp) fatal(cmop, "Out of memory for the unique pool identifiers");
        envp->cmoenv_uniqid_v = static_cast<char **>(vp);
    }
    const size_t len = strlen(id) + 1;
    char *copy = static_cast<char *>(norvasys_sizemalloc_exact((int64_t)len, nullptr, nullptr));
    if (!copy) fatal(cmop, "Out of memory for the unique pool identifiers");
    memcpy(copy, id, len);
    envp->cmoenv_uniqid_v[envp->cmoenv_n_uniqid] = copy;
    return envp->cmoenv_n_uniqid++;
}

void enter_uniqid(CMO *cmop, CMOENV *envp, const char *key, int index)
{
    if (norvasys_add_to_hash_table(envp->cmoenv_uniqid_hashp, key, index, nullptr))
        fatal(cmop, "Out of memory for the unique pool identifiers");
}

/* The pool's balance, held share and held fraction applied. */
double held_balance(const POOL_INFO *pip)
{
    double bal = pip->pi_origbal == 0 && pip->pi_category != 9 ? pip->pi_factors[0]
                                                                 : pip->pi_factors[0] * pip->pi_origbal;
    if (pip->pi_pct_princ < 99.999999)
        bal *= 0.01 * (pip->pi_pct_princ > 0.0 ? pip->pi_pct_princ : pip->pi_pct_int);
    /* A pool record that never set its fraction (0) holds the whole pool. */
    if (pip->pi_mult > 0.0 && pip->pi_mult < 1.0) bal *= pip->pi_mult;
    return bal;
}

bool tranche_group_holds(CMO *topp, TRANCHE *trp, POOL_INFO *pip)
{
    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        BLOCK *bp = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(topp, e->trblk_blockno);
        if (!bp) continue;
        const int g = bp->pb_groupno;
        if (g < 0 || g > topp->cmo_max_groupno) continue;
        if (g == 0 || cm_pool_is_in_group_collatper(topp, pip, g, 0)) return true;
    }
    return false;
}

} // namespace

int cmoi_count_npools(CMO *cmop, QELM *qelmp, CMOI_POOL_VISIT_FCN fcn)
{
    int k = 0, g = 0;
    if (cm_traverse_in_walk(cmop, &kPoolWalk, &k, &g)) return count_inside(cmop, qelmp, fcn, k, g);
    refuse_topdeal_only(cmop, "QELM_COUNT_NPOOLS");
    if (!fcn && !cmop->cmo_npools_walk_needed) return cmop->cmo_npools;
    int n = 0;
    cm_traverse_open(cmop, &kPoolWalk, [&] { n = cmoi_count_npools(cmop, qelmp, fcn); });
    return n;
}

void cmoi_make_hash_table_pip_unique_id_fcn(QELM *qelmp, const char *, POOL_INFO *pip, int)
{
    CMOENV *envp = env_of_walk(qelmp);
    if (!envp || !envp->cmoenv_uniqid_hashp) return;
    CMO *cmop = envp->cmoenv_uniqid_walk_cmop ? envp->cmoenv_uniqid_walk_cmop : qelmp->qelm_cmop;
    char *form0 = cm_alloc_tmpbuff(cmop);
    char *form1 = cm_alloc_tmpbuff(cmop);
    cm_run_trapped(
        cmop,
        [&] {
            cm_gen_unique_pip_id(cmop, pip, 0, form0, CMO_TMPBUFF_SIZE);
            cm_gen_unique_pip_id(cmop, pip, 1, form1, CMO_TMPBUFF_SIZE);
            const int at = append_uniqid(cmop, envp, form0);
            enter_uniqid(cmop, envp, form0, at);
            if (strcmp(form0, form1) != 0) enter_uniqid(cmop, envp, form1, append_uniqid(cmop, envp, form0));
        },
        [&] {
            cm_free_tmpbuff(cmop, &form1);
            cm_free_tmpbuff(cmop, &form0);
        });
    cm_free_tmpbuff(cmop, &form1);
    cm_free_tmpbuff(cmop, &form0);
}

void cmoi_accum_collbal_by_agency_or_cftype_fcn(QELM *qelmp, const char *, POOL_INFO *pip, int)
{
    CMO *topp = qelmp ? qelmp->qelm_cmop : nullptr;
    if (!topp || !topp->cmo_collat_type_accum) return;
    const int code = topp->cmo_collat_type_code;
    const int slot = code == COLLTYPE_TR_AGENCY || code == COLLTYPE_GROUP_AGENCY ? pip->pi_agency : pip->pi_cftype;
    /* Types without a slot (negative, or beyond the table) add nothing. */
    if (slot < 0 || slot >= topp->cmo_collat_type_nslots) return;
    const double bal = held_balance(pip);
    POOL_INFO **parents = cm_thread_parent_pips_supported_by_child_pip(topp, pip, 0);
    TRANCHE *trp = nullptr;
    if (code == COLLTYPE_TR_AGENCY || code == COLLTYPE_TR_CFTYPE) {
        trp = cmo_trancheno_p(topp, topp->cmo_collat_type_trancheno);
        if (!trp) return;
    }
    for (int i = 0; parents && parents[i]; i++) {
        POOL_INFO *q = parents[i];
        const bool in = trp ? tranche_group_holds(topp, trp, q)
                            : topp->cmo_collat_type_groupno == 0 ||
                                  cm_pool_is_in_group_collatper(topp, q, topp->cmo_collat_type_groupno, 0);
        if (!in) continue;
        /* Where the deal weighs pools by their servicing record's sign,
        ** the balance takes that sign and the record's multiplier. */
        topp->cmo_collat_type_accum[slot] += bal * cm_aggun_pool_weight(topp, pip);
        return;
    }
}

int cmoi_collat_agency_or_cftype(CMO *cmop)
{
    refuse_topdeal_only(cmop, "QELM_COLLAT_TYPE or QELM_ADDL_INFO for AGENCY_TYPE/CFTYPE");
    const int code = cmop->cmo_collat_type_code;
    const bool agency = code == COLLTYPE_TR_AGENCY || code == COLLTYPE_GROUP_AGENCY;
    if (!agency && code != COLLTYPE_TR_CFTYPE && code != COLLTYPE_GROUP_CFTYPE) {
        char buf[128];
        snprintf(buf, sizeof buf, "CMOI_COLLAT_AGENCY_OR_CFTYPE: internal error: request code %d", code);
        fatal(cmop, buf);
    }
    const int nslots = agency ? 101 : 51;
    int answer = agency ? cmop->cmo_default_pool_agency : 0;
    if (cmop->cmo_collat_type_accum)
        norvasys_free(cmop->cmo_collat_type_accum, (int64_t)cmop->cmo_collat_type_nslots * (int64_t)sizeof(double),
                      nullptr, nullptr);
    cmop->cmo_collat_type_accum =
        static_cast<double *>(norvasys_sizemalloc_exact((int64_t)nslots * (int64_t)sizeof(double), nullptr, nullptr));
    if (!cmop->cmo_collat_type_accum) fatal(cmop, "Out of memory for the collateral-type balances");
    memset(cmop->cmo_collat_type_accum, 0, (size_t)nslots * sizeof(double));
    cmop->cmo_collat_type_nslots = nslots;
    auto release_table = [&] {
        norvasys_free(cmop->cmo_collat_type_accum, (int64_t)nslots * (int64_t)sizeof(double), nullptr, nullptr);
        cmop->cmo_collat_type_accum = nullptr;
        cmop->cmo_collat_type_nslots = 0;
    };
    cm_run_trapped(
        cmop, [&] { cmoi_count_npools(cmop, cmop->cmo_assoc_qelmp, cmoi_accum_collbal_by_agency_or_cftype_fcn); },
        release_table);
    double best = 0.0;
    for (int s = 0; s < nslots - 1; s++) {
        if (cmop->cmo_collat_type_accum[s] > best) {
            best = cmop->cmo_collat_type_accum[s];
            answer = s;
        }
    }
    release_table();
    /* A deal declared FHLMG reports its FHLMC collateral as FHLMG. */
    if (agency && answer == PI_AGENCY_FHLMC && cmop->cmo_fhlmc_pool_kind == 2) answer = PI_AGENCY_FHLMG;
    return answer;
}

const char *cmoi_verify_pip_unique_id(CMO *cmop, QELM *qelmp, const char *text)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp->cmoenv_uniqid_hashp) {
        if (!norvasys_make_hash_table(nullptr, 0, UNIQID_HASH_BITS, nullptr, &envp->cmoenv_uniqid_hashp))
            fatal(cmop, "Out of memory for the unique pool identifiers");
        /* The identifiers are written in lent buffers: the table keeps copies. */
        envp->cmoenv_uniqid_hashp->hasht_copy_keys = 1;
        cm_run_trapped(
            cmop, [&] { cmoi_count_npools(cmop, qelmp, cmoi_make_hash_table_pip_unique_id_fcn); },
            [&] { cm_free_env_uniqid(cmop, envp); });
    }
    const int at = norvasys_hash_lookup(text, (int)strlen(text), envp->cmoenv_uniqid_hashp);
    if (at < 0 || at >= envp->cmoenv_n_uniqid) return nullptr;
    return envp->cmoenv_uniqid_v[at];
}

void cm_free_env_uniqid(CMO *, CMOENV *envp)
{
    if (envp->cmoenv_uniqid_hashp) Norvasys_free_hash_table(&envp->cmoenv_uniqid_hashp, nullptr, nullptr);
    for (int i = 0; i < envp->cmoenv_n_uniqid; i++)
        norvasys_free(envp->cmoenv_uniqid_v[i], (int64_t)strlen(envp->cmoenv_uniqid_v[i]) + 1, nullptr, nullptr);
    if (envp->cmoenv_uniqid_v) {
        const int64_t room = ((int64_t)envp->cmoenv_n_uniqid + UNIQID_STEP - 1) / UNIQID_STEP * UNIQID_STEP;
        norvasys_free(envp->cmoenv_uniqid_v, room * (int64_t)sizeof(char *), nullptr, nullptr);
    }
    envp->cmoenv_uniqid_v = nullptr;
    envp->cmoenv_n_uniqid = 0;
}
CM_ENV_RELEASE_HOOK(CMO_ENVREL_UNIQID, cm_free_env_uniqid); /* released with its environment (cmo_free_cmoenvp) */
