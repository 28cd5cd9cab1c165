/*
** Collateral queries of the call interface: the agency that dominates the
** collateral of a deal tree, the count (and visit) of the tree's pools, and
** the by-position access to each loan's commercial operating items in an
** order the host chooses; a pool's host data and a tranche's tax record,
** and the checks of the deal's tax information;
** a pool's bond-value factors computed afresh. The walks and the agency tally belong to the
** interface workers; the request of the commercial-operation set-up lives
** in the handle for the length of its walk.
*/
#include <cctype>
#include <cstring>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/accounting/cmotax.h"
#include "engine/collat/cmocollat.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collatrun/cmobondval.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "engine/workers/cmoisubs.h"
#include "engine/records/groups/cmomember.h"
#include "sys/commutil_mem.h"

namespace {

/* The request of one commercial-operation set-up. */
struct COMMOP_REQUEST {
    char **cr_names;
    int cr_n;
};

/* The group whose dominant agency is asked for: the whole collateral. */
enum { COLLAT_TYPE_AGENCY_BY_GROUP = 25 };

const char *item_name(QELM *qelmp, const LOAN_COMMOP *itemp)
{
    if (itemp->commop_name[0] == '@') {
        const char *full = qelm_get_name(qelmp, itemp->commop_name);
        if (full) return full;
    }
    return itemp->commop_name;
}

void free_vector(CMO *cmop, LOANATTR *lap)
{
    if (lap->loanattr_v_commop_by_id)
        norvasys_free(lap->loanattr_v_commop_by_id,
                      (int64_t)(lap->loanattr_n_commop_by_id + 1) * (int64_t)sizeof(LOAN_COMMOP *),
                      cmop ? &cmop->cmo_sys : nullptr, nullptr);
    lap->loanattr_v_commop_by_id = nullptr;
    lap->loanattr_n_commop_by_id = 0;
}

} // namespace

int qelm_collat_type(QELM *qelmp)
{
    using Slot = void (*)(QELM *, int *);
    return qelm_outsourced_call<Slot>(qelmp, "QELM_COLLAT_TYPE", "qelm_collat_type", 0, OUTSRC_QELM_COLLAT_TYPE,
                                      [&](Slot fn) {
                                          int r = 0;
                                          fn(qelmp, &r);
                                          return r;
                                      },
                                      [&](CMO *cmop) -> int {
                                          cmop->cmo_collat_type_groupno = 0;
                                          cmop->cmo_collat_type_code = COLLAT_TYPE_AGENCY_BY_GROUP;
                                          return cmoi_collat_agency_or_cftype(cmop);
                                      });
}

int qelm_count_npools(QELM *qelmp, QELM_COUNT_NPOOLS_FCN fn)
{
    using Slot = void (*)(QELM *, QELM_COUNT_NPOOLS_FCN, int *);
    return qelm_outsourced_call<Slot>(qelmp, "QELM_COUNT_NPOOLS", "qelm_count_npools", 0, OUTSRC_QELM_COUNT_NPOOLS,
                                      [&](Slot slot) {
                                          int r = 0;
                                          slot(qelmp, fn, &r);
                                          return r;
                                      },
                                      [&](CMO *cmop) -> int { return cmoi_count_npools(cmop, qelmp, fn); });
}

void qelm_setup_commercialop_by_id(QELM *qelmp, char **names, int n)
{
    qelm_blind_call(qelmp, "QELM_SETUP_COMMERCIALOP_BY_ID", "qelm_setup_commercialop_by_id", 0, [&](CMO *cmop) -> int {
        for (int i = 0; i < n; i++) {
            if (!names || !names[i])
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                          "QELM_SETUP_COMMERCIALOP_BY_ID: commercial_opname_vect contains NULL pointer.", "", "");
            for (char *p = names[i]; *p; p++) *p = (char)toupper((unsigned char)*p);
        }
        COMMOP_REQUEST req{names, n < 0 ? 0 : n};
        void *saved = qelmp->qelm_commop_request;
        qelmp->qelm_commop_request = &req;
        /* The request is the caller's frame's: it is given back on every way out. */
        cm_run_trapped(
            cmop, [&] { qelm_count_npools(qelmp, setup_commercialop_by_id_count_pool_fcn); },
            [&] { qelmp->qelm_commop_request = saved; });
        qelmp->qelm_commop_request = saved;
        return 0;
    });
}

void setup_commercialop_by_id_count_pool_fcn(QELM *qelmp, const char *, struct POOL_INFO *pip, int)
{
    const auto *req = static_cast<const COMMOP_REQUEST *>(qelmp ? qelmp->qelm_commop_request : nullptr);
    LOANATTR *lap = pip ? pip->pi_loanattrp : nullptr;
    if (!req || !lap) return;
    CMO *cmop = qelmp->qelm_cmop;
    free_vector(cmop, lap);
    if (!lap->loanattr_commop_list) return;
    const int n = req->cr_n;
    void *vp = norvasys_sizemalloc_exact((int64_t)(n + 1) * (int64_t)sizeof(LOAN_COMMOP *), &cmop->cmo_sys, nullptr);
    if (!vp)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Out of memory for the commercial operating items", "", "");
    lap->loanattr_v_commop_by_id = static_cast<LOAN_COMMOP **>(vp);
    lap->loanattr_n_commop_by_id = n;
    int matched = 0;
    for (LOAN_COMMOP *itemp = lap->loanattr_commop_list; itemp && matched < n; itemp = itemp->commop_nextp) {
        const char *name = item_name(qelmp, itemp);
        for (int j = 0; j < n; j++) {
            if (strcmp(name, req->cr_names[j]) != 0) continue;
            /* A name asked for twice fills its first position only. */
            if (!lap->loanattr_v_commop_by_id[j]) {
                lap->loanattr_v_commop_by_id[j] = itemp;
                matched++;
            }
            break;
        }
    }
}

void cm_free_loan_commops(CMO *cmop, LOANATTR *lap)
{
    free_vector(cmop, lap);
    while (LOAN_COMMOP *itemp = lap->loanattr_commop_list) {
        lap->loanattr_commop_list = itemp->commop_nextp;
        norvasys_free(itemp, sizeof *itemp, cmop ? &cmop->cmo_sys : nullptr, nullptr);
    }
}

void *qelm_get_collat_userdata(QELM *qelmp, struct POOL_INFO *pip)
{
    return qelm_blind_call(qelmp, "QELM_GET_COLLAT_USERDATA", "qelm_get_collat_userdata", (void *)nullptr,
                           [&](CMO *) -> void * {
                               if (!pip) return nullptr;
                               const CMO_PI_INTERNAL *ip = pip->pi_internalp;
                               /* No record, or the shared one of a pool not set up. */
                               if (!ip || ip == &CMO_PI_INTERNAL_NOT_SETUP_RECORD || ip->piinternal_mark == 65535)
                                   return nullptr;
                               return ip->piinternal_userdatap;
                           });
}

struct TRTAX *qelm_tranche_taxinfo(QELM *qelmp, int trancheno)
{
    return qelm_blind_call(qelmp, "QELM_TRANCHE_TAXINFO", "qelm_tranche_taxinfo", (TRTAX *)nullptr,
                           [&](CMO *cmop) -> TRTAX * {
                               TRANCHE *trp = cmo_trancheno_p(cmop, trancheno);
                               return trp ? trp->t_taxp : nullptr;
                           });
}

int qelm_validate_tax_info(QELM *qelmp)
{
    return qelm_standard_call(qelmp, "QELM_VALIDATE_TAX_INFO", "qelm_validate_tax_info", -1, [&](CMO *cmop) {
        cm_validate_taxinfo(cmop);
        return 0;
    });
}

int qelm_validate_tax_tranche(QELM *qelmp, int trancheno)
{
    return qelm_standard_call(qelmp, "QELM_VALIDATE_TAX_TRANCHE", "qelm_validate_tax_tranche", -1, [&](CMO *cmop) {
        cm_validate_tax_tranche(cmop, trancheno);
        return 0;
    });
}

/* No entry wrapper: an error raised here, or by the valuation, goes to the
** host's own trap on the deal. */
int qelm_calc_bv_factors(QELM *qelmp, struct POOL_INFO *pip)
{
    if (!qelmp || qelmp->qelm_magic != QELM_MAGIC || !qelmp->qelm_cmop) return 1;
    CMO *cmop = qelmp->qelm_cmop;
    if (!pip) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "QELM_CALC_BV_FACTORS: null pool", "", "");
        return 1;
    }
    if (!cmop->cmo_has_bv_tables) {
        pip->pi_explicit_bv = 1.0;
        pip->pi_bv_factor = 1.0;
        return 0;
    }
    /* The pool block in force (a worker's own under the tree's thread
    ** control, else the deal's, which a child shares with its top deal)
    ** takes what is left of the pool's terms as a new loan on a fixed
    ** balance: the remaining term (the term less the pool's age) at age 0.
    ** The block keeps no remaining term of its own beside its term and
    ** age, so at age 0 its term is the remaining term. */
    MB *mbp = cm_thread_get_pool_mbp(cmop);
    if (!mbp && cmop->cmo_where_is_matriarch) mbp = cmop->cmo_where_is_matriarch->cmo_pool_mbp;
    if (!mbp) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "QELM_CALC_BV_FACTORS: the deal has no pool calculator block", "",
                  "");
        return 1;
    }
    const int term = pip->pi_origterm > 0 ? pip->pi_origterm : 0;
    /* The age the remaining term counts from; a pool without one counts
    ** from its stated remaining term. */
    const int age = pip->pi_wala >= 0                           ? pip->pi_wala
                    : pip->pi_remterm >= 0 && pip->pi_remterm <= term ? term - pip->pi_remterm
                                                                      : 0;
    mbp->mb_orig_term = (int16_t)(term > age ? term - age : 0);
    mbp->mb_age = 0;
    mbp->mb_balloon_age = (int16_t)(pip->pi_balloon > 0 ? pip->pi_balloon : 0);
    mbp->mb_balance = 1000000000.0;
    mbp->mb_net_coupon = pip->pi_coupon;
    mbp->mb_serv_fee = pip->pi_servfee; /* the gross coupon less the net */
    mbp->mb_prin_pct = pip->pi_pct_princ;
    mbp->mb_int_pct = pip->pi_pct_int;
    /* The vector is made again by the valuation. */
    if (pip->pi_vbondvals) norvasys_free(pip->pi_vbondvals, CMO_BV_NPER * sizeof(double), &cmop->cmo_sys, nullptr);
    pip->pi_vbondvals = nullptr;
    /* The valuation takes a pool with ARM terms or a servicing record as it
    ** stands at the run's first period, as the deal's own callers hand it
    ** over after taking its terms back to the deal's start; the host's pool
    ** comes with its terms as they stand, so they are taken back the same
    ** way around the call and the valuation works on them as given. */
    PoolTermsMoved at_start(pip, (pip->pi_armp || pip->pi_servp) && cmop->cmo_first_curper > 1
                                     ? -(cmop->cmo_first_curper - 1)
                                     : 0);
    cmo_calc_bv_factors(cmop, pip, 0);
    return 0;
}
