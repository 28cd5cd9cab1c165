/*
** Formula requests of the additional-information interface: the host
** replaces, restores or adds the deal's settable formulas (code 128),
** reads and sets the cash-flow reinvestment rate (125, 154), classifies a
** formula (141), evaluates a standardized variable's ACTIVE_WHEN condition (229) and lists
** the deal's amendments as applied (238).
**
** A settable formula that was never replaced is its own base; a formula put
** in by the host to replace one holds the replaced chain's base as its base
** (the base's link passes to it); a formula added where there was none has
** no base and its stored text begins with "@". Any other formula is not
** settable.
*/
#include "engine/addlinfo/cmoaddlinfo_expr.h"

#include <cstring>

#include "engine/addlinfo/cmoaddlinfo_index.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/symbols/cmosymbl_analyze.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"

namespace {

// The 1 returned here is cm_set_expr's refusal result, so a check can return straight through this
// call. The text is kept by pointer, not copied, so it has to outlive the call as the literals
// passed here do. msgp may be null when the caller wants no text.
int refuse(const char **msgp, const char *text)
{
    if (msgp) *msgp = text;
    return 1;
}

/* Drops a formula that is not the base: its base link is cleared first, so
** the base stays alive. */
void drop_replacement(EXPR exprp)
{
    expr_set_origexpr(exprp, nullptr);
    free_expr_unlink(exprp);
}

// Relies on the checks of cm_set_expr: for actions 0 and 1 the slot holds a formula, for action 2
// it is null. So cur may be read under actions 0 and 1 only.
int set_expr_body(CMO *cmop, EXPR *slotp, const char *text, int action, const char **msgp)
{
    EXPR cur = *slotp;
    if (action == 0) {
        EXPR base = expr_get_origexpr(cur);
        // The base tells the cases apart. If it is cur itself, the formula was never replaced and
        // nothing is done. If it is another formula, cur is dropped and the base returns to the
        // slot. With no base but a leading "@", the formula was added, and dropping it leaves the
        // slot null. Anything else is refused.
        if (!base && cur[0] != '@') return refuse(msgp, "this expr is not settable");
        if (cur != base) {
            drop_replacement(cur);
            *slotp = base;
        }
        return 0;
    }
    EXPR base = nullptr;
    if (action == 1) {
        // An added formula has no base, so it cannot be replaced directly: action 0 has to take it
        // out before action 2 puts in another.
        base = expr_get_origexpr(cur);
        if (!base) return refuse(msgp, "this expr is not settable");
    } else {
        // Only an added formula is parsed in this phase; a replacement is parsed in whatever phase
        // the deal is in.
        cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_EXPR;
    }
    // Both numbers are taken before the parse, which can register new index references. nref is
    // compared with the count afterwards, and last tells the refresh where the older entries
    // ended: with 5 entries before the parse it is 4.
    const int last = cmop->cmo_n_index_info - 1;
    const int nref = cmo_calc_nindexes_referenced(cmop);
    // The parse comes before the old formula is touched, so a parse error raised here leaves the
    // slot as it was. A null text gives no new formula, and the slot ends up empty.
    EXPR fresh = text ? cm_pars_expr_str(cmop, text) : nullptr;
    // The mark overwrites the first character of the stored text. A later action 0 looks for it to
    // know that a formula without a base may be removed.
    if (fresh && action == 2) fresh[0] = '@';
    /* A snapshot of the payment-to-payment mode taken before this formula
    ** no longer matches the deal: the next refreeze makes it anew. */
    if (fresh && cmop->cmo_pmt_to_pmt_frozen) cmop->cmo_frozen_state_stale = 1;
    // The base is spared here because it is either linked to the new formula or freed below. On a
    // second replacement the slot holds the first one, which goes, while the base passes on to the
    // new formula.
    if (*slotp && *slotp != base) {
        drop_replacement(*slotp);
        *slotp = nullptr;
    }
    *slotp = fresh;
    // A new formula keeps the base reachable through its link. Without one nothing would hold the
    // base any longer, so it is freed too, and the slot can then only be filled again by action 2.
    if (fresh)
        expr_set_origexpr(fresh, base);
    else if (base)
        free_expr_unlink(base);
    // The count is compared only after the old formula is gone and the new one is in, as either
    // step can change it.
    if (cmo_calc_nindexes_referenced(cmop) != nref) {
        cm_refresh_matriarch_new_qelm_vindex_info(cmop, last);
        /* The pool cash-flow copies register the new index references. */
        if (text) {
            // The copies do not receive the formula. Each one parses the text for the registration
            // alone, and the result is freed at once.
            const int n = cm_thread_n_poolscf_copies(cmop);
            for (int k = 0; k < n; k++) free_expr_unlink(cm_pars_expr_str(cm_thread_poolscf_copy(cmop, k), text));
        }
    }
    return 0;
}

int expr_refused(CMO *cmop, QELM_ADDL_INFO *infop, const char *msg);

/* Code 128. */
int set_expr_request(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    // Checked here as well as in cm_set_expr so that the host's message carries the rejected
    // number.
    if (addl_info_no < 0 || addl_info_no > 2)
        return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0, 1, 2 - (%d)", addl_info_no);
    const char *msg = nullptr;
    // inpval_ptr is the address of the slot that holds the formula, not the formula itself, since
    // the call may store a different pointer there.
    if (cm_set_expr(cmop, static_cast<EXPR *>(infop->inpval_ptr), infop->inpval_str, addl_info_no, &msg) == 0)
        return 0;
    return expr_refused(cmop, infop, msg);
}

/* Code 229. */
int stdvar_info(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    // The mask covers every input except the pointer (2), the one this request reads. The bits
    // have the values of the IN_ constants in cmoaddlinfo_forecasts.cpp.
    if (cm_addlinfo_fail_inputs(cmop, infop, 1 | 4 | 8 | 16 | 32)) return 1;
    if (!infop->inpval_ptr)
        return cm_addlinfo_fail(cmop, infop,
                                "QELMADDLINFO_GET_STDVAR_INFO: NULL inpval_ptr value passed. Should point to "
                                "STANDARDVAR structure");
    if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "invalid addl_info_no");
    infop->retval_int = cm_eval_stdvar_active_expr(cmop, static_cast<DEFINEVAR *>(infop->inpval_ptr));
    return 0;
}

/* The deal's cash-flow reinvestment rate formula, or NULL. */
EXPR cf_reinv_rate(const CMO *cmop) { return cmop->cmo_cf_reinv_ratep ? cmop->cmo_cf_reinv_ratep->intrate_expr : nullptr; }

/* Code 125. */
int cf_reinv_info(CMO *cmop, QELM_ADDL_INFO *infop)
{
    int64_t kind = 0;
    infop->retval_int = get_cf_reinv_info(cmop, &kind);
    infop->retval_long = kind;
    // The formula text accompanies the answer only when reinvestment is on and a formula exists. A
    // host can therefore get retval_int 1 and no text.
    if (infop->retval_int == 1)
        if (EXPR e = cf_reinv_rate(cmop)) cm_addlinfo_str(cmop, infop, reinterpret_cast<const char *>(e));
    return 0;
}

/* A refusal of cm_set_expr as a failed request: its text, or none. */
int expr_refused(CMO *cmop, QELM_ADDL_INFO *infop, const char *msg)
{
    // A refusal without a text still returns 1, and the message is cleared so that an earlier one
    // is not taken for it.
    if (!msg) {
        infop->retval_errmsg = nullptr;
        return 1;
    }
    return cm_addlinfo_fail(cmop, infop, "%s", msg);
}

/* Code 154: the reinvestment rate restored or replaced, where the host may
** set it, or the negative-rate switch. A deal without a rate formula gets
** the settable formula "0" first, so a restore comes back to it. */
int set_cf_reinv_rate(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    // A replacement without text succeeds and changes nothing. Passed on, the null text would make
    // cm_set_expr drop the formula together with its base.
    if (addl_info_no == 1 && !infop->inpval_str) return 0;
    if (addl_info_no == 0 || addl_info_no == 1) {
        int64_t kind = 0;
        (void)get_cf_reinv_info(cmop, &kind);
        // The kind stays in retval_long only when the request is refused, where 0 means
        // reinvestment is off and 2 that the host may not set the rate. An accepted request puts
        // it back to 0.
        infop->retval_long = kind;
        if (kind != 1)
            return cm_addlinfo_fail(cmop, infop, "CF_REINV rate not allowed to be changed for %s",
                                    cmop->cmo_dealname ? cmop->cmo_dealname : "");
        infop->retval_long = 0;
        if (!cmop->cmo_cf_reinv_ratep) cmop->cmo_cf_reinv_ratep = cmopars_zalloc<INTRATE>(cmop);
        INTRATE *ip = cmop->cmo_cf_reinv_ratep;
        if (!ip->intrate_expr) {
            // Linking the formula to itself makes it its own base, which actions 0 and 1 both ask
            // for. If the host sets "5" on a deal without a formula, "0" goes in first, "5"
            // replaces it with "0" as base, and a later restore brings "0" back.
            ip->intrate_expr = cm_pars_expr_str(cmop, "0");
            expr_set_origexpr(ip->intrate_expr, ip->intrate_expr);
        }
        const char *msg = nullptr;
        if (cm_set_expr(cmop, &ip->intrate_expr, infop->inpval_str, addl_info_no, &msg) != 0)
            return expr_refused(cmop, infop, msg);
        return 0;
    }
    if (addl_info_no == 2) {
        // The range is tested before the value is narrowed to unsigned char, where 256 would turn
        // into 0.
        if (infop->inpval_int != 0 && infop->inpval_int != 1)
            return cm_addlinfo_fail(cmop, infop, "inpval_int must be 0, 1 - (%d)", infop->inpval_int);
        cmop->cmo_cf_reinv_allow_negative = (unsigned char)infop->inpval_int;
        return 0;
    }
    return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0, 1, 2 - (%d)", addl_info_no);
}

/* Code 141: the analysis fills up to two values of each kind. */
int analyze_expr(CMO *cmop, QELM_ADDL_INFO *infop)
{
    if (!infop->inpval_ptr) return cm_addlinfo_fail(cmop, infop, "requires valid expr pointer");
    int32_t *vint = static_cast<int32_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VINT, 2 * sizeof(int32_t)));
    double *vdbl = static_cast<double *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VDBL, 2 * sizeof(double)));
    // Both vectors are attached to the answer before they are filled. The analysis writes vdbl
    // directly, while the integers go through a local int array and are copied to int32_t
    // afterwards.
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VINT, vint);
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VDBL, vdbl);
    // count goes in as the room in the arrays and comes back as the number handed to the host in
    // retval_int.
    int count = 2, kind = 0, ints[2] = {0, 0};
    char *text = nullptr;
    if (cm_analyze_expr(cmop, static_cast<EXPR>(infop->inpval_ptr), &kind, ints, vdbl, &count, &text))
        return cm_addlinfo_fail(cmop, infop, "unknown expression");
    vint[0] = ints[0], vint[1] = ints[1];
    infop->retval_long = kind;
    // A kind above 2 is shown to the host as 0, without count or text, yet the request succeeds.
    // The text has to be freed on this path too; its size includes the terminating zero.
    if (kind > 2) {
        if (text) norvasys_free(text, (int64_t)strlen(text) + 1, &cmop->cmo_sys, nullptr);
        infop->retval_long = 0;
        return 0;
    }
    infop->retval_int = count;
    cm_addlinfo_str(cmop, infop, text);
    if (text) norvasys_free(text, (int64_t)strlen(text) + 1, &cmop->cmo_sys, nullptr);
    return 0;
}

/* The kind of an amendment action as the host sees it; -1 not reported. */
int action_kind(int code)
{
    // reported() tests for the -1 before it looks at the filter, so an action with an unlisted
    // code is left out even when everything is asked for.
    switch (code) {
    case DA_AMENDED_TERMINATE: return QELMDA_AMENDED_TERMINATE;
    case DA_AMENDED_STANDARDIZE: return QELMDA_AMENDED_STANDARDVAR;
    case DA_AMENDED_OPTR_DATE: return QELMDA_AMENDED_OPTR_DATE;
    case DA_AMENDED_COLLAT_BALANCE: return QELMDA_AMENDED_COLLAT_BALANCE;
    case DA_SET_DEAL_REPLACED: return QELMDA_SET_DEAL_REPLACED;
    default: return -1;
    }
}

/* Every parameter of the given index meets the test (none: true). */
template <class F>
bool every_param(const CMODA_ACT *actp, int index, F test)
{
    // Parameters of another index are skipped, and a null value is handed to the test, so each
    // test has to cope with null.
    for (const CMODA_PARAM *pp = actp->cmoda_act_params; pp; pp = pp->cmoda_param_next)
        if (pp->cmoda_param_index == index && !test(pp->cmoda_param_value)) return false;
    return true;
}

// Two kinds are narrowed further once the filter matches. With the filter QELMDA_AMENDED_OPTR_DATE
// and optrno 7, an action passes if all its parameters of index 0 hold 7. Variables are matched by
// name, not by address. varp is read without a null test because deal_amendments refuses that
// filter without a variable.
bool reported(const CMODA_ACT *actp, int kind, int filter, int optrno, const DEFINEVAR *varp)
{
    if (kind < 0) return false;
    if (filter == -1) return true;
    if (filter != kind) return false;
    if (kind == QELMDA_AMENDED_STANDARDVAR)
        return every_param(actp, 1, [&](const CMODA_VALUE *v) {
            const DEFINEVAR *dvp = v ? static_cast<const DEFINEVAR *>(v->dav_pointer) : nullptr;
            return dvp && dvp->dv_varname && varp->dv_varname && strcmp(dvp->dv_varname, varp->dv_varname) == 0;
        });
    if (kind == QELMDA_AMENDED_OPTR_DATE)
        return every_param(actp, 0, [&](const CMODA_VALUE *v) { return v && v->dav_int == optrno; });
    return true;
}

/* The result records of code 238, in one block owned by the deal: the
** records, their action pointers, the actions and their value pointers. */
struct AmendLayout {
    int nrec = 0, nact = 0, nparam = 0; /* greatest numbers, plus one */
    size_t bytes() const
    {
        // With nrec 3, nact 4 and nparam 3, an action takes its struct and 2 * 3 = 6 pointers. A
        // record takes its struct, 4 action pointers and 4 such actions, which makes 28 pointers
        // and 4 action structs, and the block is three times that.
        const size_t per_act = sizeof(QELMDA_ACTION) + 2 * sizeof(void *) * (size_t)nparam;
        const size_t per_rec = sizeof(QELMDA_INFO) + sizeof(QELMDA_ACTION *) * (size_t)nact + per_act * (size_t)nact;
        return per_rec * (size_t)nrec;
    }
};

// Counts every amendment, in force or not, and every action, reported or not. The sizes are thus
// an upper limit for what deal_amendments carves out, whatever the filter.
AmendLayout amend_layout(const CMO *cmop)
{
    AmendLayout l;
    for (const CMODA *ap = cmop->cmo_amendments; ap; ap = ap->cmoda_next) {
        l.nrec++;
        int na = 0;
        for (const CMODA_ACT *actp = ap->cmoda_acts; actp; actp = actp->cmoda_act_next) {
            na++;
            int np = 0;
            for (const CMODA_PARAM *pp = actp->cmoda_act_params; pp; pp = pp->cmoda_param_next) np++;
            if (np > l.nparam) l.nparam = np;
        }
        if (na > l.nact) l.nact = na;
    }
    // The extra entry leaves a null pointer after the last used one in each action and parameter
    // list, as the block is cleared before use. Two amendments with 1 and 3 actions and at most 2
    // parameters give nrec 3, nact 4 and nparam 3.
    l.nrec++;
    l.nact++;
    l.nparam++;
    return l;
}

/* Code 238. */
int deal_amendments(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, 8 | 16 | 32)) return 1;
    const int filter = infop->inpval_int;
    const auto *varp = static_cast<const DEFINEVAR *>(infop->inpval_ptr);
    if (filter == QELMDA_AMENDED_STANDARDVAR && !varp)
        return cm_addlinfo_fail(cmop, infop,
                                "qelm_addl_infop->inpval_int= QELMDA_AMENDED_STANDARDVAR required "
                                "qelm_addl_infop->inpval_ptr required");
    infop->retval_int = 0;
    if (!cmop->cmo_amendments) return 0;
    const AmendLayout l = amend_layout(cmop);
    const size_t need = l.bytes();
    // The block only grows and is used again by each request, so the records of an earlier request
    // are overwritten and may also have moved.
    if (cmop->cmo_addl_amend_cap < need) {
        cmop->cmo_addl_amend_buf = norvasys_realloc(cmop->cmo_addl_amend_buf, (int64_t)cmop->cmo_addl_amend_cap,
                                                    (int64_t)need, &cmop->cmo_sys, nullptr);
        cmop->cmo_addl_amend_cap = need;
    }
    // The counters qelmda_nactions and qelmda_act_nparams are incremented below without being set
    // first, so they depend on this clearing.
    memset(cmop->cmo_addl_amend_buf, 0, need);
    char *cursor = static_cast<char *>(cmop->cmo_addl_amend_buf);
    // take does not check the end of the block. Any piece added to the loop below has to be added
    // to AmendLayout::bytes as well.
    auto take = [&](size_t n) {
        void *p = cursor;
        cursor += n;
        return p;
    };
    QELMDA_INFO **records = static_cast<QELMDA_INFO **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VPTR, sizeof(void *) * (size_t)l.nrec));
    int n = 0;
    // The walk ends at the first amendment that is not in force, so the ones in force have to
    // stand at the head of the list.
    for (const CMODA *ap = cmop->cmo_amendments; ap && ap->cmoda_in_force; ap = ap->cmoda_next) {
        auto *rec = static_cast<QELMDA_INFO *>(take(sizeof(QELMDA_INFO)));
        rec->qelmda_actions = static_cast<QELMDA_ACTION **>(take(sizeof(QELMDA_ACTION *) * (size_t)l.nact));
        rec->qelmda_date = ap->cmoda_date;
        for (const CMODA_ACT *actp = ap->cmoda_acts; actp; actp = actp->cmoda_act_next) {
            const int kind = action_kind(actp->cmoda_act_code);
            if (!reported(actp, kind, filter, addl_info_no, varp)) continue;
            auto *act = static_cast<QELMDA_ACTION *>(take(sizeof(QELMDA_ACTION)));
            act->qelmda_act_amended = static_cast<void **>(take(sizeof(void *) * (size_t)l.nparam));
            act->qelmda_act_prev = static_cast<void **>(take(sizeof(void *) * (size_t)l.nparam));
            act->qelmda_act_kind = kind;
            for (const CMODA_PARAM *pp = actp->cmoda_act_params; pp; pp = pp->cmoda_param_next) {
                // The vectors point at the deal's own parameter values rather than at copies, so
                // the records are good only while the amendments exist.
                act->qelmda_act_amended[act->qelmda_act_nparams] = pp->cmoda_param_value;
                act->qelmda_act_prev[act->qelmda_act_nparams] = pp->cmoda_param_prev;
                act->qelmda_act_nparams++;
            }
            rec->qelmda_actions[rec->qelmda_nactions++] = act;
        }
        // Without a filter an amendment is listed even if none of its actions is reported. With
        // one, an empty record is left out of the vector, though its space in the block stays
        // used.
        if (filter == -1 || rec->qelmda_nactions > 0) records[n++] = rec;
    }
    infop->retval_int = n;
    if (n > 0) cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, records);
    return 0;
}

} // namespace

int cm_set_expr(CMO *cmop, EXPR *slotp, const char *text, int action, const char **msgp)
{
    // The slot pointer is tested first because the next checks read through it.
    if (!slotp) return refuse(msgp, "requires valid expr location pointer");
    if (!*slotp && (action == 0 || action == 1)) return refuse(msgp, "requires valid expr pointer");
    if (*slotp && action == 2) return refuse(msgp, "requires NULL expr pointer");
    if (action < 0 || action > 2) return refuse(msgp, "INTERNAL ERROR: illegal action while setting expression");
    /* The parse phase comes back also when the new formula does not parse. */
    CmoKeep<decltype(cmop->cmo_pars_status.cmo_pars_state)> keep(cmop->cmo_pars_status.cmo_pars_state);
    return set_expr_body(cmop, slotp, text, action, msgp);
}

int get_cf_reinv_info(CMO *cmop, int64_t *kindp)
{
    if (cmop->cmo_cf_reinvestment_state <= 1) {
        *kindp = 0;
        return 0;
    }
    // An existing formula decides alone: settable if it has a base, otherwise not. Without one the
    // deal's accept setting decides, where 2 gives kind 2 and another nonzero value gives 1. If
    // that is 0 too, a reinvestment amount gives kind 2 and its absence 1.
    if (EXPR e = cf_reinv_rate(cmop))
        *kindp = expr_get_origexpr(e) ? 1 : 2;
    else if (cmop->cmo_accept_user_cf_reinv_rate != 0)
        *kindp = cmop->cmo_accept_user_cf_reinv_rate == 2 ? 2 : 1;
    else
        *kindp = cmop->cmo_has_cf_reinv_amount ? 2 : 1;
    return 1;
}

int cm_eval_stdvar_active_expr(CMO *cmop, DEFINEVAR *varp)
{
    if (!varp->dv_active_when) return 1;
    const unsigned char saved_mode = cmop->cmo_in_stdvar_active_when;
    const int32_t saved_per = cmop->cmo_collat_per;
    double value = 0.0;
    CmoTrap trap(cmop);
    try {
        // Both fields are shared by the whole deal, so they are put back on the normal path and
        // again in the handler. Otherwise a jump out of the evaluation would leave the deal at
        // period 0 in the standardized mode.
        cmop->cmo_in_stdvar_active_when = 1;
        cmop->cmo_collat_per = 0;
        value = cm_eval_expr(cmop, varp->dv_active_when);
        cmop->cmo_in_stdvar_active_when = saved_mode;
        cmop->cmo_collat_per = saved_per;
        trap.end();
    } catch (const norva::CmoJump &j) {
        cmop->cmo_in_stdvar_active_when = saved_mode;
        cmop->cmo_collat_per = saved_per;
        trap.restore();
        trap.pass_on(j);
    }
    // A condition worth 0.9 gives 0, and one worth 2.5 gives 2, so the result is not limited to 0
    // and 1.
    return (int)value;
}

void cm_free_addl_amendments(CMO *cmop)
{
    // The recorded capacity is the size the block was allocated with, which the release needs.
    // Resetting both fields makes a second call harmless and lets a later request allocate afresh.
    if (cmop->cmo_addl_amend_buf)
        norvasys_free(cmop->cmo_addl_amend_buf, (int64_t)cmop->cmo_addl_amend_cap, &cmop->cmo_sys, nullptr);
    cmop->cmo_addl_amend_buf = nullptr;
    cmop->cmo_addl_amend_cap = 0;
}

int cm_addlinfo_expr_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    (void)qelmp;
    switch (code) {
    case QELMADDLINFO_SET_EXPR: return set_expr_request(cmop, infop, addl_info_no);
    case QELMADDLINFO_GET_CF_REINV_INFO: return cf_reinv_info(cmop, infop);
    case QELMADDLINFO_SET_CF_REINV_RATE: return set_cf_reinv_rate(cmop, infop, addl_info_no);
    case QELMADDLINFO_ANALYZE_EXPR: return analyze_expr(cmop, infop);
    case QELMADDLINFO_GET_STDVAR_INFO: return stdvar_info(cmop, infop, addl_info_no);
    case QELMADDLINFO_GET_DEAL_AMENDMENTS: return deal_amendments(cmop, infop, addl_info_no);
    default: return -1;
    }
}
