/*
** The host's override-asset callback: a collateral line backed by another
** deal's tranche may be served by the host instead of a parsed child deal.
** The engine fills a request record in the top deal's handle with the
** attribute codes it needs, calls altu_override_asset_parse_fcn, checks and
** stores the answers in the pool and decides whether the host serves the
** asset; cm_is_override_asset_cf_allowed decides whether the host may
** supply the pool's cash flows at all.
*/
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/clock/cmoclock.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodomain.h"
#include "engine/load/cmoinfo.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmorectype.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/qelm_types.h"
#include "sys/compdate.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_thlock.h"

namespace {

// Asks the host program whether it will serve a pool itself, and turns its answers into pool
// fields. cm_call_override_asset_parse_fcn takes the tree lock and runs ask_host, which fills the
// request record on the top deal's handle, calls the host and reads the answers back by slot. Each
// answered code goes through apply_code, amounts wait for apply_amounts, and serve sets the flags
// on the pool, its deal and the top deal once the host takes the asset. The request record is
// shared by the whole tree and reused from call to call, so it is reset before each callback.
// cm_is_override_asset_cf_allowed is a separate yes/no test that ask_host also consults, and
// cm_free_ovrd_asset_req releases the record.
typedef int (*OVRD_PARSE_FCN)(QELM *qelmp, void *pip);

// A deal with no matriarch pointer is itself the top of its tree.
CMO *top_of(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

const char *pool_dealname(POOL_INFO *pip) { return cm_longname(pip->pi_pnum); }

GROUP *group_of(CMO *cmop, int groupno)
{
    // Group numbers run from 0 to cmo_max_groupno inclusive. A null result means no table, a
    // number out of range or an empty slot, so callers must test it.
    if (!cmop->cmo_vgroupp || groupno < 0 || groupno > cmop->cmo_max_groupno) return nullptr;
    return cmop->cmo_vgroupp[groupno];
}

/* The servicing record, made when missing, without its bit 128. */
CMO_PISERV_INFO *serv_of(CMO *cmop, POOL_INFO *pip)
{
    CMO_PISERV_INFO *sp = pip->pi_servp ? pip->pi_servp : cm_malloc_piservp(cmop, pip);
    sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
    return sp;
}

// Makes the pool's override record on first use, so it never returns null. Use ovrd_if_any to look
// without creating one.
PI_OVRD_ASSET *ovrd_of(CMO *cmop, POOL_INFO *pip)
{
    CMO_PI_INTERNAL *ip = cm_pi_own_internalp(cmop, pip);
    if (!ip->piinternal_ovrdp) {
        ip->piinternal_ovrdp = (PI_OVRD_ASSET *)norvasys_sizemalloc_exact(sizeof(PI_OVRD_ASSET), &cmop->cmo_sys, nullptr);
        memset(ip->piinternal_ovrdp, 0, sizeof(PI_OVRD_ASSET));
        ip->piinternal_ovrdp->ovrd_face = -1e-20;
    }
    return ip->piinternal_ovrdp;
}

PI_OVRD_ASSET *ovrd_if_any(POOL_INFO *pip) { return pip->pi_internalp ? pip->pi_internalp->piinternal_ovrdp : nullptr; }

/* Collateral flag 4 of the deal; the first time it is set every existing
** group is set up again. */
void set_collat_flag4(CMO *cmop)
{
    if (cmop->cmo_child_collat_flags & 4) return;
    // The bit is set before the loop so that cm_setup_group already sees it, and so that a later
    // call returns at once instead of setting up the groups again.
    cmop->cmo_child_collat_flags |= 4;
    for (int g = 0; g <= cmop->cmo_max_groupno; ++g)
        if (group_of(cmop, g)) cm_setup_group(cmop, g);
}

QELM_OVRD_ASSET_REQ *request_of(CMO *topp, QELM *qelmp)
{
    // The record and its two arrays are each tested on their own, so a record left half built by
    // an earlier failure is completed here. They stay on the handle until cm_free_ovrd_asset_req,
    // which must pass the same sizes.
    if (!qelmp->qelm_ovrd_asset_reqp) {
        auto *rq = (QELM_OVRD_ASSET_REQ *)norvasys_sizemalloc_exact(sizeof(QELM_OVRD_ASSET_REQ), &topp->cmo_sys, nullptr);
        memset(rq, 0, sizeof *rq);
        qelmp->qelm_ovrd_asset_reqp = rq;
    }
    QELM_OVRD_ASSET_REQ *rq = qelmp->qelm_ovrd_asset_reqp;
    if (!rq->ovrdps_req_codes)
        rq->ovrdps_req_codes = (int32_t *)norvasys_sizemalloc_exact(QELMOVRDPS_N_SLOTS * sizeof(int32_t), &topp->cmo_sys, nullptr);
    if (!rq->ovrdps_answers)
        rq->ovrdps_answers = (double *)norvasys_sizemalloc_exact(QELMOVRDPS_N_SLOTS * sizeof(double), &topp->cmo_sys, nullptr);
    return rq;
}

/* The codes to ask for, in their fixed order, each under its condition. */
int list_codes(CMO *cmop, int32_t *codes)
{
    const bool losses = cmop->cmo_has_loss_model != 0;
    const bool determ = cmop->cmo_collat_determ_day > 0;
    int n = 0;
    // Counts a code even when there is no room to store it, so the result can exceed the array and
    // the caller can notice, while writes stay inside it.
    auto add = [&](int code) {
        if (n < QELMOVRDPS_N_SLOTS) codes[n] = code;
        ++n;
    };
    // The first three codes are asked for every time. With a loss model and no other condition the
    // list has 3 + 3 + 2 = 8 codes. The host's answer in slot i belongs to the code in slot i.
    add(QELMOVRDPS_ASSET_MAX_CF_LENGTH);
    add(QELMOVRDPS_ASSET_NOTIONAL_FLAG);
    add(QELMOVRDPS_ASSET_COUPON);
    if (cmop->cmo_n_asset_types >= 2 || cmop->cmo_ovrd_req_payday) add(QELMOVRDPS_ASSET_PAY_DAY);
    if (cmop->cmo_ovrd_req_freq) add(QELMOVRDPS_ASSET_FREQ);
    if (cmop->cmo_ovrd_req_maturity) add(QELMOVRDPS_ASSET_MATURITY_DATE);
    if (cmop->cmo_ovrd_req_princ_marker) add(QELMOVRDPS_ASSET_REREMIC_PRINCIPAL);
    if (losses) {
        add(QELMOVRDPS_ASSET_FIRST_LOSS);
        add(QELMOVRDPS_ASSET_SECOND_LOSS);
        add(QELMOVRDPS_ASSET_SERVICING_MARKER);
    }
    // A determination day alone does not bring in the balance codes; cmo_collat_tr_no_group_mark
    // must be set too.
    if (losses || cmop->cmo_ovrd_req_balance || (determ && cmop->cmo_collat_tr_no_group_mark)) {
        add(QELMOVRDPS_ASSET_CURRENT_BALANCE);
        add(QELMOVRDPS_ASSET_REFERENCE_FACE);
    }
    return n;
}

/* The determination date the host's maturity answer is measured from:
** that of the deal's current date (collateral period 0). */
int64_t first_determdate(CMO *cmop) { return cm_coll_paydate_to_determdate_collatper(cmop, cmop->cmo_curdate, 0); }

// Answers indexed by code, not by request slot. They are gathered because the reference face comes
// last in the list, after the losses and the balance it scales.
struct Answers {
    bool have[QELMOVRDPS_N_SLOTS] = {};
    double val[QELMOVRDPS_N_SLOTS] = {};
};

/* An answer from 1.0 to hi, else fatal naming the code. */
void check_range(CMO *cmop, double v, double hi, const char *code)
{
    // Written as a test for passing, so a NaN is refused as well. The bound applies before the
    // callers cut the fraction: 15.7 becomes 15, but 31.5 is refused as a pay day.
    if (v >= 1.0 && v <= hi) return;
    char buf[200];
    snprintf(buf, sizeof buf, " altu_override_asset_parse_fcn: Incorrect value %.f for %s", v, code);
    fatal(cmop, buf);
}

/* One answered code applied to the pool. */
void apply_code(CMO *cmop, POOL_INFO *pip, int code, double v, Answers &a)
{
    char buf[200];
    switch (code) {
    case QELMOVRDPS_ASSET_MAX_CF_LENGTH:
        pip->pi_remterm = (int32_t)v;
        // The deal's longest term is only raised here, so a shorter pool leaves it alone.
        cmop->cmo_max_remterm = std::max(cmop->cmo_max_remterm, pip->pi_remterm);
        break;
    case QELMOVRDPS_ASSET_NOTIONAL_FLAG: {
        const int flag = (int)v;
        if (flag < 0 || flag > 2) {
            snprintf(buf, sizeof buf, " altu_override_asset_parse_fcn: Incorrect value %.2f for QELMOVRDPS_ASSET_NOTIONAL_FLAG", v);
            fatal(cmop, buf);
        }
        // Only flag 2 clears the pool's principal share; 0 and 1 are just recorded.
        if (flag == 2) pip->pi_pct_princ = 0.0;
        ovrd_of(cmop, pip)->ovrd_notional = flag;
        break;
    }
    case QELMOVRDPS_ASSET_PAY_DAY: {
        check_range(cmop, v, 31.0, "QELMOVRDPS_ASSET_PAY_DAY");
        const int pay_day = (int)v;
        cm_pars_make_loanattrp(cmop, pip)->loanattr_pay_day = pay_day;
        pip->pi_reinv_days = (unsigned char)cm_pool_ndays_reinv_pool1(cmop, pip, pay_day, 1);
        break;
    }
    case QELMOVRDPS_ASSET_FREQ: {
        check_range(cmop, v, 24.0, "QELMOVRDPS_ASSET_FREQ");
        const int per_year = (int)v;
        // Twelve payments a year does not create a servicing record, though an existing one still
        // gets 12 / 12 = 1 month. An answer of 4 makes the record if needed, and gives 12 / 4 = 3
        // months between payments.
        if (per_year != 12) serv_of(cmop, pip)->cmpiserv_pmts_per_year = per_year;
        if (pip->pi_servp) pip->pi_servp->cmpiserv_freq_mos = 12 / per_year;
        break;
    }
    case QELMOVRDPS_ASSET_MATURITY_DATE:
        // A negative difference is stored as 0. An answer of zero or less leaves the term as it
        // was.
        if (v > 0.0) pip->pi_bv_remterm = std::max(0, modiff_yyyymmdd((int64_t)v, first_determdate(cmop)));
        break;
    case QELMOVRDPS_ASSET_REREMIC_PRINCIPAL:
        if (v > 0.0) {
            serv_of(cmop, pip)->cmpiserv_flags |= 512;
            cmop->cmo_child_collat_flags |= 64;
        }
        break;
    case QELMOVRDPS_ASSET_SERVICING_MARKER:
        if (v > 0.0) serv_of(cmop, pip)->cmpiserv_flags2 |= PISERV2_SERVICING_MARKER;
        break;
    case QELMOVRDPS_ASSET_CURRENT_BALANCE:
    case QELMOVRDPS_ASSET_REFERENCE_FACE:
    case QELMOVRDPS_ASSET_FIRST_LOSS:
    case QELMOVRDPS_ASSET_SECOND_LOSS: break; /* applied together below */
    case QELMOVRDPS_ASSET_COUPON: pip->pi_coupon = v; break;
    default: fatal(cmop, "CALL_OVERRIDE_ASSET_PARSE_FCN: internal error - unknown mode ");
    }
    a.have[code] = true;
    a.val[code] = v;
}

/* Balances scaled to the pool's face and stored. */
void apply_amounts(CMO *cmop, POOL_INFO *pip, Answers &a)
{
    double *bal = a.have[QELMOVRDPS_ASSET_CURRENT_BALANCE] ? &a.val[QELMOVRDPS_ASSET_CURRENT_BALANCE] : nullptr;
    double *loss1 = a.have[QELMOVRDPS_ASSET_FIRST_LOSS] ? &a.val[QELMOVRDPS_ASSET_FIRST_LOSS] : nullptr;
    double *loss2 = a.have[QELMOVRDPS_ASSET_SECOND_LOSS] ? &a.val[QELMOVRDPS_ASSET_SECOND_LOSS] : nullptr;
    // The host states amounts for its own reference face. With an original balance of 5,000,000
    // and a reference face of 1,000,000 the scale is 5, so a balance of 800,000 becomes 4,000,000
    // and a loss of 10,000 becomes 50,000. Without a face above 0.01 the amounts are taken as they
    // are.
    if (a.have[QELMOVRDPS_ASSET_REFERENCE_FACE] && a.val[QELMOVRDPS_ASSET_REFERENCE_FACE] > 0.01) {
        const double scale = pip->pi_origbal / a.val[QELMOVRDPS_ASSET_REFERENCE_FACE];
        for (double *p : {bal, loss1, loss2})
            if (p) *p *= scale;
    }
    if (bal) {
        pip->pi_curbal = *bal;
        // In the same example the factor is 4,000,000 / 5,000,000 = 0.8. The test avoids dividing
        // by a zero original balance.
        if (pip->pi_origbal > 0.0) pip->pi_factors[0] = *bal / pip->pi_origbal;
    }
    if (loss1) ovrd_of(cmop, pip)->ovrd_loss1 = *loss1;
    if (loss2) ovrd_of(cmop, pip)->ovrd_loss2 = *loss2;
}

/* The host serves the asset. */
int serve(CMO *cmop, POOL_INFO *pip)
{
    // The mark goes on the top deal, whichever deal of the tree holds the pool.
    top_of(cmop)->cmo_tree_has_ovrd_assets = 1;
    ovrd_of(cmop, pip)->ovrd_ready = 1;
    if (cmop->cmo_has_loss_model) {
        CMO_PISERV_INFO *sp = serv_of(cmop, pip);
        sp->cmpiserv_flags |= 1 | 4;
        set_collat_flag4(cmop);
        // When the principal marker was not among the requested codes, its two flags are set here
        // unconditionally. When it was requested, apply_code has set them only for a positive
        // answer.
        if (!cmop->cmo_ovrd_req_princ_marker) {
            sp->cmpiserv_flags |= 512;
            cmop->cmo_child_collat_flags |= 64;
        }
        sp->cmpiserv_flags2 |= PISERV2_EXTRA_VECTS_56;
    }
    if (cmop->cmo_collat_determ_day > 0) cmop->cmo_child_pays_before_determ = 1;
    return 1;
}

/* Puts a pool's child link back when the call ends, also when an error
** leaves it early. */
struct LinkRestore {
    POOL_INFO *pip;
    CMO *link;
    bool done = false;
    // Restores the link early on the normal path; done then keeps the destructor from overwriting
    // the link a second time.
    void now()
    {
        pip->pi_cmop = link;
        done = true;
    }
    ~LinkRestore()
    {
        if (!done) pip->pi_cmop = link;
    }
};

/* The call proper (steps 2 to 12); *rcp receives the callback's return. */
int ask_host(CMO *cmop, POOL_INFO *pip, int action, int *rcp)
{
    CMO *topp = top_of(cmop);
    QELM *qelmp = topp->cmo_assoc_qelmp;
    if (!qelmp) fatal(cmop, "cm_call_override_asset_parse_fcn: the top deal has no handle to hand the host");
    const QELMMISC_ALTERUSE *altu = topp->cmo_alterusep;
    /* 2: the pool stands as a placeholder while the host looks at it, so
    ** that a line not yet linked to its child may be served. */
    CMO *link = pip->pi_cmop;
    // This must come before the permission test below, which answers 0 for a pool whose pi_cmop is
    // null. The true link is saved first so that it can be put back.
    cm_set_pip_placeholder_link(pip);
    LinkRestore restore_link{pip, link};
    /* 3 */
    QELM_OVRD_ASSET_REQ *rq = request_of(topp, qelmp);
    const bool allowed = cm_is_override_asset_cf_allowed(cmop, pip) != 0;
    const PI_OVRD_ASSET *old = ovrd_if_any(pip);
    rq->ovrdps_userp = altu->altu_override_asset_parse_userp;
    // The asset-data test comes first, so a category 2 pool whose override record has asset data
    // is reported as kind 2, not 1.
    rq->ovrdps_asset_kind = cmop->cmo_keeps_loandata_lists && old && old->ovrd_has_asset_data ? 2 : pip->pi_category == 2 ? 1 : 3;
    rq->ovrdps_not_allowed = allowed ? 0 : 1;
    // The host may change this mode during the call. If it leaves the mode alone, actions other
    // than 2 fall to the default case below and come back as their own result.
    rq->ovrdps_answer_mode = action == 2 ? 2 : 0;
    /* 4, 5 */
    int n = 0;
    // Attributes are requested only for action 0 on an allowed pool. Otherwise n stays 0 and
    // whatever the host writes into the answer slots is ignored.
    if (action == 0 && allowed) n = list_codes(cmop, rq->ovrdps_req_codes);
    if (n > QELMOVRDPS_MAX_N_REQ_ATTRIBS && cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) {
        char buf[200];
        snprintf(buf, sizeof buf, "CALL_OVERRIDE_ASSET_PARSE_FCN: internal error n_req_attribs > MAX_N_REQ_ATTRIBS(%d) ",
                 (int)QELMOVRDPS_MAX_N_REQ_ATTRIBS);
        cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, buf, "", "");
    }
    // The cut also applies when the error level is too low for the message above, so the host is
    // never asked for more than the maximum.
    n = std::min(n, (int)QELMOVRDPS_MAX_N_REQ_ATTRIBS);
    rq->ovrdps_n_req = n;
    // The array still holds the previous call's answers, so every slot is reset; otherwise a slot
    // the host skips would pass for an answer.
    for (int i = 0; i < QELMOVRDPS_N_SLOTS; ++i) rq->ovrdps_answers[i] = QELMOVRDPS_UNANSWERED;
    /* 6: the control record of the cash-flow path is filled by that path on
    ** each of its calls; the host reads the asking deal's dates here. */
    if (QELM *own = cmop->cmo_assoc_qelmp) {
        own->qelm_ovrd_curdate = cmop->cmo_curdate;
        own->qelm_ovrd_cdu_date = cmop->cmo_latest_cdu_date;
    }
    /* 7, 8 */
    cm_run_trapped(
        cmop,
        [&] {
            CmoCallbackFrame frame(cmop);
            *rcp = ((OVRD_PARSE_FCN)(void (*)(void))altu->altu_override_asset_parse_fcn)(qelmp, pip);
            frame.done();
        },
        [&] { pip->pi_cmop = link; });
    // The real link is back before the answers are applied, so the code below works on the pool
    // with its own child link and not the placeholder.
    restore_link.now();
    /* 9, 10 */
    Answers a;
    int answered = 0;
    if (n > 0) {
        ovrd_of(cmop, pip);
        for (int i = 0; i < n; ++i) {
            const double v = rq->ovrdps_answers[i];
            // The comparison is exact, so the host cannot use this value as a real answer.
            if (v == QELMOVRDPS_UNANSWERED) continue;
            ++answered;
            apply_code(cmop, pip, rq->ovrdps_req_codes[i], v, a);
        }
        apply_amounts(cmop, pip, a);
        // 2 means every requested code was answered; 1 covers a partial set, including none at
        // all.
        ovrd_of(cmop, pip)->ovrd_answered = answered == n ? 2 : 1;
    }
    /* 11 */
    switch (rq->ovrdps_answer_mode) {
    // In mode 1 the host takes the asset on the strength of its answers: the pool must be allowed
    // and every requested code answered, else 0 sends the caller the ordinary way. Three answers
    // to eight codes give 0, yet those three are already stored in the pool.
    case 1:
        if (action == 2) return 1;
        // Tests the pool's term after the answers are stored, and before the count of answers, so
        // a zero term is fatal even when other codes are missing.
        if (n > 0 && pip->pi_remterm == 0)
            fatal(cmop, " altu_override_asset_parse_fcn: Incorrect value 0 for QELMOVRDPS_ASSET_MAX_CF_LENGTH");
        if (!allowed || answered < n) return 0;
        return serve(cmop, pip);
    // Mode 2 with action 0 serves the asset without looking at the permission or the number of
    // answers.
    case 2: return action == 0 ? serve(cmop, pip) : 1;
    default: return action;
    }
}

} // namespace

// Returns 0 when the asset is to be handled the ordinary way, as when the host gave no callback.
// The callback and its user pointer are read from the top deal, so one registration covers the
// tree.
int cm_call_override_asset_parse_fcn(CMO *cmop, POOL_INFO *pip, int action)
{
    /* Without the host's callback there is nobody to ask: the ordinary way. */
    const QELMMISC_ALTERUSE *altu = top_of(cmop)->cmo_alterusep;
    if (!altu || !altu->altu_override_asset_parse_fcn) return 0;
    /* 1: the tree's thread lock for the whole call in threaded mode. */
    const bool locked = cmop->cmo_thread_ctrlp && cm_thread_ctrl_active(cmop);
    // The request record is shared by the tree, so the lock is held from filling it until the
    // answers have been read. An error inside releases it in the handler below.
    if (locked) cm_thread_get_thlock(cm_thread_hook_thlock(cmop), 1, pthread_self());
    int rc = 0, result = 0;
    cm_run_trapped(
        cmop, [&] { result = ask_host(cmop, pip, action, &rc); },
        [&] {
            if (locked) NORVA_RELEASE_THLOCK_QA(cmop, cm_thread_hook_thlock(cmop));
        });
    /* 13 */
    if (locked) NORVA_RELEASE_THLOCK_QA(cmop, cm_thread_hook_thlock(cmop));
    /* 14 */
    if (rc != 0) fatal(cmop, "For altu_override_asset_parse_fcn() only return value 0 is allowed ");
    return result;
}

// Returns 1 when the host may supply the pool's cash flows. The answer starts at 1, and every test
// after the CHILD records can only lower it to 0.
int cm_is_override_asset_cf_allowed(CMO *cmop, POOL_INFO *pip)
{
    /* 1 */
    if (!pip->pi_cmop) return 0;
    const char *name = pool_dealname(pip);
    /* 2 */
    int ans = 1;
    bool refused = false;
    // Only a live reference of one of the three kinds to the pool's deal refuses it; inactive and
    // dropped ones are passed over.
    for (const DEALREF *r = cmop->cmo_dealrefp; r && !refused; r = r->dr_next)
        if (!r->dr_inactive && !r->dr_dropped &&
            (r->dr_kinds & (DEALREF_KIND_IMPORT | DEALREF_KIND_PAYRULE | DEALREF_KIND_CREDIT)) && r->dr_dealname &&
            !strcmp(r->dr_dealname, name))
            refused = true;
    if (refused) {
        ans = 0;
    } else {
        /* 3: the first CHILD record for the deal or for "*". */
        for (const CMO_CHILDTEXT *t = cmop->cmo_child_texts; t; t = t->childtext_next)
            if (!strcmp(t->childtext_dealname, name) || !strcmp(t->childtext_dealname, "*")) {
                ans = t->childtext_text && strstr(t->childtext_text, "#CDOCOLLAT_PLUG") ? 1 : 0;
                break;
            }
    }
    /* 4 */
    if (cmop->cmo_credit_support_basis == 16 || cmop->cmo_no_ovrd_asset_cf[0] || cmop->cmo_no_ovrd_asset_cf[1]) ans = 0;
    /* 5 */
    if (pip->pi_origbal < 0.0) ans = 0;
    /* 6 */
    const GROUP *g = group_of(cmop, pip->pi_groupno);
    // Group results refuse every pool of the deal, while the collateral mark refuses only pools of
    // its own group, and only without the first mark.
    if (cmop->cmo_group_results || (g && g->group_ovrd_collat_mark && !g->group_ovrd_first_mark)) ans = 0;
    /* 7 */
    if (cmop->cmo_child_data_mode != 0)
        for (int i = 0; i <= cmop->cmo_max_groupno; ++i) {
            const GROUP *h = group_of(cmop, i);
            if (h && h->group_child_deal_name && !strcmp(h->group_child_deal_name, name)) ans = 0;
        }
    return ans;
}

// Frees the arrays before the record that points to them, and copes with either array missing.
// Clearing the handle's pointer makes a second call harmless and lets request_of build a new
// record.
void cm_free_ovrd_asset_req(CMO *cmop, QELM *qelmp)
{
    QELM_OVRD_ASSET_REQ *rq = qelmp->qelm_ovrd_asset_reqp;
    if (!rq) return;
    if (rq->ovrdps_req_codes) norvasys_free(rq->ovrdps_req_codes, QELMOVRDPS_N_SLOTS * sizeof(int32_t), &cmop->cmo_sys, nullptr);
    if (rq->ovrdps_answers) norvasys_free(rq->ovrdps_answers, QELMOVRDPS_N_SLOTS * sizeof(double), &cmop->cmo_sys, nullptr);
    norvasys_free(rq, sizeof *rq, &cmop->cmo_sys, nullptr);
    qelmp->qelm_ovrd_asset_reqp = nullptr;
}
