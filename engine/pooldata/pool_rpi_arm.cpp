/*
** ARM stages of a merged pool (see pool_rpi.h): the raw record's ARM items,
** next stage, agency default component, step-up schedule and components
** become the connection's stages; after the read the stages are handed to
** the deal's pool record with its terms on the net basis.
*/
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/runtime/qelm_types.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_kvr.h"
#include "engine/pooldata/pool_ldp.h"
#include "engine/pooldata/pool_rpi.h"
#include "engine/pooldata/pool_rpi_int.h"
#include "engine/pooldata/poolpipe.h"
#include "sys/commutil_str.h"
#include "sys/compdate.h"

using namespace pool_rpi;

namespace {

/* A stage made as a copy of another: its values, but nothing the other
** owns (its text and sub-index are copied, the rest left empty). */
MPL_ARM *copy_stage(const MPL_ARM *src)
{
    // The whole struct is copied first, pointers included, so the pointer fields below must each
    // be replaced or cleared. Otherwise two stages would hold the same text, attachment, step-up
    // schedule or formula, and releasing both would free it twice.
    MPL_ARM *a = (MPL_ARM *)take(sizeof(MPL_ARM));
    memcpy(a, src, sizeof(MPL_ARM));
    a->mplarm_next = nullptr;
    // Text is duplicated only when the source owns it; a borrowed text is not carried over, and
    // the owner flag on the next line follows the result.
    a->mplarm_text = a->mplarm_own_text && src->mplarm_text ? dup_text(src->mplarm_text) : nullptr;
    a->mplarm_own_text = a->mplarm_text ? 1 : 0;
    a->mplarm_subindex = dup_text(src->mplarm_subindex);
    a->mplarm_attach = nullptr;
    a->mplarm_stepup = nullptr;
    a->mplarm_margin_formula = nullptr;
    return a;
}

/* An unknown index name: the message replaces the buffer's content. */
void unknown_index(MPL *m, MPL_ARM *a, const char *name)
{
    // The message buffer is optional, but the error flag is set either way, so callers must test
    // mpl_err and not the text.
    if (m->mpl_msg) snprintf(m->mpl_msg, MPL_MSG_SIZE, "ERROR: unknown INDEX name %s", name);
    m->mpl_err = 1;
    // The stage ends with the number of MISC_1 in place of the failed lookup's negative one.
    a->mplarm_index = pool_index_name2no(m, "MISC_1");
}

// Replaces a stage's sub-index by a copy of the name. The old text is released first, so the name
// must not point into the stage's own sub-index.
void set_subindex(MPL_ARM *a, const char *name)
{
    drop_text(&a->mplarm_subindex);
    a->mplarm_subindex = dup_text(name);
}

/* Step 59: one ARM item into its stage; 1 when the merge stops. */
int arm_item(MPL *m, RPI *r, const RPI_ARM *it)
{
    MPL_ARM *a;
    const int smo = it->rpi_arm_stage_start_mo;
    // An item without a start month, or with one below 1, describes the first stage. A start month
    // of 1 or more selects the stage with that same month, so a repeated month updates one stage
    // and does not add a second.
    if (!gi(smo) || smo < 1) {
        a = pool_mpl_armp(m);
        if (gi(smo)) a->mplarm_stage_mo = smo;
    } else {
        MPL_ARM *first = pool_mpl_armp(m);
        a = nullptr;
        MPL_ARM *last = first;
        // The walk also remembers the tail: when no stage matches, last is the end of the chain.
        // New stages are thus linked in order of arrival, not sorted by month.
        for (MPL_ARM *s = first; s; s = s->mplarm_next) {
            if (s->mplarm_stage_mo == smo) {
                a = s;
                break;
            }
            last = s;
        }
        if (!a) {
            // A new stage starts from the first stage's current terms, so an item needs to give
            // only what differs. Items for the first stage that come later in the list no longer
            // reach this copy.
            a = copy_stage(first);
            a->mplarm_stage_mo = smo;
            last->mplarm_next = a;
        }
    }
    // The subtype comes before the single terms, so that values the item states itself overwrite
    // whatever the subtype put into the stage.
    if (gt(it->rpi_fnmarm_subtype)) {
        copy_fixed(m->mpl_fnmarm_subtype, sizeof m->mpl_fnmarm_subtype, it->rpi_fnmarm_subtype);
        pool_fnm_arm_info(m, a, m->mpl_fnmarm_subtype);
    }
    if (gt(it->rpi_indexname)) {
        a->mplarm_index = pool_index_name2no(m, it->rpi_indexname);
        // A negative number means the name was not found, except ARM_INDEX_DUMMY, which is
        // accepted as an index although it may be negative.
        if (a->mplarm_index < 0 && a->mplarm_index != ARM_INDEX_DUMMY) {
            unknown_index(m, a, it->rpi_indexname);
            return 1;
        }
        m->mpl_index_given = 1;
    }
    if (gt(it->rpi_indexsubname)) set_subindex(a, it->rpi_indexsubname);
    // Unlike the terms below, this flag is written for each item: terms count as gross unless the
    // item explicitly gives 0. The hand-over reads it to decide whether the servicing fee comes
    // off.
    a->mplarm_grossused = gi(it->rpi_grossused) && it->rpi_grossused == 0 ? 0 : 1;
    // From here on a field is written only if the item gives it; otherwise the stage keeps its
    // earlier or copied value.
    if (gd(it->rpi_margin)) a->mplarm_margin = it->rpi_margin;
    if (gd(it->rpi_multiplier)) a->mplarm_multiplier = it->rpi_multiplier;
    if (gd(it->rpi_indexval)) a->mplarm_indexval = it->rpi_indexval;
    if (gi(it->rpi_monthtoreset)) a->mplarm_monthtoreset = it->rpi_monthtoreset;
    if (gi(it->rpi_resetper)) a->mplarm_resetper = it->rpi_resetper;
    if (gd(it->rpi_resetcap)) a->mplarm_resetcap = it->rpi_resetcap;
    if (gd(it->rpi_initresetcap)) a->mplarm_initresetcap = it->rpi_initresetcap;
    if (gi(it->rpi_initresetper)) a->mplarm_initresetper = it->rpi_initresetper;
    if (gd(it->rpi_lifecap)) a->mplarm_lifecap = it->rpi_lifecap;
    if (gd(it->rpi_lifeflr)) a->mplarm_lifeflr = it->rpi_lifeflr;
    if (gi(it->rpi_monthtopaymreset)) a->mplarm_monthtopaymreset = it->rpi_monthtopaymreset;
    if (gi(it->rpi_paymresetper)) a->mplarm_paymresetper = it->rpi_paymresetper;
    if (gd(it->rpi_paymresetcap)) a->mplarm_paymresetcap = it->rpi_paymresetcap;
    if (gd(it->rpi_maxnegam)) a->mplarm_maxnegam = it->rpi_maxnegam;
    if (gi(it->rpi_lookback)) a->mplarm_lookback = it->rpi_lookback;
    if (gd(it->rpi_nextwac)) a->mplarm_nextwac = it->rpi_nextwac;
    if (gd(it->rpi_armorigrate)) a->mplarm_origrate = it->rpi_armorigrate;
    if (gd(it->rpi_armorigpmt)) a->mplarm_origpmt = it->rpi_armorigpmt;
    if (gd(it->rpi_armorigindex)) a->mplarm_origindex = it->rpi_armorigindex;
    if (gd(it->rpi_armorigserv)) a->mplarm_origserv = it->rpi_armorigserv;
    if (gi(it->rpi_recastper)) a->mplarm_recastper = it->rpi_recastper;
    if (gi(it->rpi_initrecastper)) a->mplarm_initrecastper = it->rpi_initrecastper;
    if (gi(it->rpi_negam_limit_action)) a->mplarm_negam_limit_action = (unsigned char)it->rpi_negam_limit_action;
    if (gi(it->rpi_convertable)) a->mplarm_convertable = it->rpi_convertable;
    if (gi(it->rpi_roundingmeth)) a->mplarm_roundingmeth = it->rpi_roundingmeth;
    // A missing reset floor takes the reset cap given by the same item, which makes the limits
    // symmetric: a cap of 2 also allows a fall of 2.
    if (gd(it->rpi_resetflr)) a->mplarm_resetflr = it->rpi_resetflr;
    else if (gd(it->rpi_resetcap)) a->mplarm_resetflr = it->rpi_resetcap;
    if (gd(it->rpi_round_wac_unit)) a->mplarm_round_wac_unit = it->rpi_round_wac_unit;
    if (gi(it->rpi_round_wac_method)) a->mplarm_round_wac_method = (unsigned char)it->rpi_round_wac_method;
    // A unit or method of its own, here for the rate and below for the index, forces rounding
    // method 4, even over a rounding method the item gave two steps earlier.
    if (gd(it->rpi_round_wac_unit) || gi(it->rpi_round_wac_method)) a->mplarm_roundingmeth = 4;
    if (gd(it->rpi_round_index_unit)) a->mplarm_round_index_unit = it->rpi_round_index_unit;
    if (gi(it->rpi_round_index_method)) a->mplarm_round_index_method = (unsigned char)it->rpi_round_index_method;
    if (gd(it->rpi_round_index_unit) || gi(it->rpi_round_index_method)) a->mplarm_roundingmeth = 4;
    // The teaser flag is derived in order of rising priority: from the initial reset period, then
    // from a first reset date, and last from an explicit flag. Moving the explicit one up would
    // let a derived value overwrite it.
    if (a->mplarm_initresetper > 0) {
        const long first = (long)conv_yyyymmdd((int)(m->mpl_issue_mo + 1 + a->mplarm_initresetper));
        a->mplarm_inteaser = modiff_yyyymmdd(first, m->mpl_date) >= 1 ? 1 : 0;
    }
    if (gdt(it->rpi_frstresetdate)) {
        a->mplarm_inteaser = months_from_date(m, it->rpi_frstresetdate) >= 1 ? 1 : 0;
        // The period is derived only if none is set yet. A first reset 61 months after issue gives
        // 61 - 1 = 60.
        if (gdt(r->rpi_issuedate) && a->mplarm_initresetper == 0)
            a->mplarm_initresetper = modiff_yyyymmdd(it->rpi_frstresetdate, r->rpi_issuedate) - 1;
        // An initial period counts only if it is longer than the regular one: with a regular
        // period of 12, 60 stays but 12 becomes 0. A negative result from a first reset before
        // issue becomes 0 too.
        if (!(a->mplarm_initresetper > a->mplarm_resetper && a->mplarm_initresetper >= 0)) a->mplarm_initresetper = 0;
    }
    if (gi(it->rpi_inteaser)) a->mplarm_inteaser = it->rpi_inteaser;
    // Reset dates come after the month counts above and win over them when an item gives both.
    if (gdt(it->rpi_nextresetdate)) a->mplarm_monthtoreset = months_from_date(m, it->rpi_nextresetdate);
    if (gdt(it->rpi_nextpaymresetdate)) a->mplarm_monthtopaymreset = months_from_date(m, it->rpi_nextpaymresetdate);
    if (gd(it->rpi_maxnegam) || gd(it->rpi_paymresetcap)) a->mplarm_negam = 1;
    // The formulas live in the servicing record, not in the stage, so they are kept per pool: with
    // several items, the last one giving a formula sets it. Without a pool record they are
    // skipped.
    if (m->mpl_pip) {
        struct Slot {
            const char *text;
            EXPR CMO_PISERV_INFO::*slot;
        };
        // Pairs each formula text with its member in the servicing record, so one loop can set
        // them all; the record is requested only when a text is present.
        const Slot slots[] = {{it->rpi_resetcap_formula, &CMO_PISERV_INFO::cmpiserv_expr_capresetper},
                              {it->rpi_margin_formula, &CMO_PISERV_INFO::cmpiserv_expr_netmargin},
                              {it->rpi_lifecap_formula, &CMO_PISERV_INFO::cmpiserv_expr_caplife},
                              {it->rpi_lifeflr_formula, &CMO_PISERV_INFO::cmpiserv_expr_flrlife}};
        for (const Slot &s : slots)
            if (gt(s.text)) set_formula(&(pool_alloc_pi_servp(m)->*s.slot), s.text, 0);
    }
    return 0;
}

/* Step 60: the next stage after the first. */
void next_stage(MPL *m, RPI *r)
{
    MPL_ARM *first = pool_mpl_armp(m);
    // Nothing is added if the items already made a second stage, or if the record gives neither a
    // reset date nor a start date for it.
    if (first->mplarm_next || !(gdt(r->rpi_nextstage_resetdate) || gdt(r->rpi_nextstage_startdate))) return;
    MPL_ARM *a = copy_stage(first);
    // Text and sub-index belong to the first stage alone; the copies are dropped, so the next
    // stage has a sub-index only if the record names one below.
    drop_text(&a->mplarm_subindex);
    if (a->mplarm_own_text) drop_text(&a->mplarm_text);
    a->mplarm_own_text = 0;
    first->mplarm_next = a;
    if (gdt(r->rpi_nextstage_resetdate)) a->mplarm_stage_start = yyyymmdd_calc(r->rpi_nextstage_resetdate);
    // Written second on purpose: the start date wins over the reset date as the beginning of the
    // stage. The reset date still sets the months to reset below.
    if (gdt(r->rpi_nextstage_startdate)) a->mplarm_stage_start = yyyymmdd_calc(r->rpi_nextstage_startdate);
    if (gt(r->rpi_nextstage_indexname)) {
        a->mplarm_index = pool_index_name2no(m, r->rpi_nextstage_indexname);
        if (a->mplarm_index < 0 && a->mplarm_index != ARM_INDEX_DUMMY) unknown_index(m, a, r->rpi_nextstage_indexname);
    }
    if (gt(r->rpi_nextstage_subindex)) set_subindex(a, r->rpi_nextstage_subindex);
    if (gdt(r->rpi_nextstage_resetdate)) a->mplarm_monthtoreset = months_from_date(m, r->rpi_nextstage_resetdate);
    if (gd(r->rpi_nextstage_margin)) a->mplarm_margin = r->rpi_nextstage_margin;
    // A day-count name that yields a negative list position falls back to entry 0.
    if (gt(r->rpi_nextstage_daycountname))
        m->mpl_nextstage_daycount = std::max(0, cmpclist(r->rpi_nextstage_daycountname, blk_daycount_list));
    m->mpl_nextstage_businessday = r->rpi_nextstage_businessday;
    // The zero test guards the division. Four payments a year give a reset every 12 / 4 = 3
    // months; an explicit reset period further down replaces this.
    if (gi(r->rpi_nextstage_paymfreq) && r->rpi_nextstage_paymfreq != 0) {
        m->mpl_nextstage_paymfreq = r->rpi_nextstage_paymfreq;
        a->mplarm_resetper = 12 / r->rpi_nextstage_paymfreq;
    }
    if (gt(r->rpi_nextstage_margin_formula)) {
        // The stage holds the formula as an untyped pointer, so it passes through a local EXPR and
        // must be stored back after set_formula has changed it.
        EXPR e = static_cast<EXPR>(a->mplarm_margin_formula);
        set_formula(&e, r->rpi_nextstage_margin_formula, 0);
        a->mplarm_margin_formula = e;
    }
    if (gd(r->rpi_nextstage_lifeflr)) a->mplarm_lifeflr = r->rpi_nextstage_lifeflr;
    if (gi(r->rpi_nextstage_resetper)) a->mplarm_resetper = r->rpi_nextstage_resetper;
    if (gi(r->rpi_nextstage_paymresetper)) a->mplarm_paymresetper = r->rpi_nextstage_paymresetper;
    if (gdt(r->rpi_nextstage_paymresetdate))
        a->mplarm_monthtopaymreset = months_from_date(m, r->rpi_nextstage_paymresetdate);
}

/* Replaces the stage list by one stage: the first one's copy. */
MPL_ARM *replace_by_copy(MPL *m)
{
    // The copy has to be made before the list is freed, since its source is in that list. Any
    // stages after the first are lost here.
    MPL_ARM *a = copy_stage(pool_mpl_armp(m));
    pool_free_armp(&m->mpl_armp);
    m->mpl_armp = a;
    return a;
}

/* Step 62: the step-up schedule. */
void stepup_schedule(MPL *m, const RPI_STEPUP *su)
{
    const int n = su->rpi_stepup_n;
    MPL_ARM *a = replace_by_copy(m);
    // The copy must not keep the first stage's index: its rate now follows the schedule.
    a->mplarm_index = -1;
    MPL_STEPUP *s = (MPL_STEPUP *)take(sizeof(MPL_STEPUP));
    a->mplarm_stepup = s;
    s->mplstep_n = n;
    // Dates and spreads have n + 1 entries, because the loop fills up to n - 1 and a closing entry
    // is written at n. Months and steps need only n.
    s->mplstep_month = (int *)take((int64_t)n * (int64_t)sizeof(int));
    s->mplstep_date = (long *)take((int64_t)(n + 1) * (int64_t)sizeof(long));
    s->mplstep_wac_step = (double *)take((int64_t)n * (int64_t)sizeof(double));
    s->mplstep_spread = (double *)take((int64_t)(n + 1) * (int64_t)sizeof(double));
    // Each step stores the rise from the previous gross rate and the spread in force before it.
    // With gross 6.0 and net 5.5, a step to gross 6.5 and net 5.75 stores step 0.5 and spread 0.5;
    // the new spread 0.75 goes into the next entry.
    double w = m->mpl_curwac, sp = m->mpl_curwac - m->mpl_curnet;
    // An age of 999 is not used as a number of months but counted as 0.
    const int age = m->mpl_curwala == 999 ? 0 : m->mpl_curwala;
    for (int i = 0; i < n; i++) {
        const int64_t date = su->rpi_stepup_rate_date ? su->rpi_stepup_rate_date[i] : 0;
        if (date > 0) {
            // Months are counted from the loans' origination, not from the pool's current month: a
            // date 10 months ahead at age 14 gives 24. A term from the other list is taken as it
            // stands.
            s->mplstep_month[i] = (int)(yyyymmdd_calc(date) - m->mpl_month + age);
            s->mplstep_date[i] = addmo_yyyymmdd_valid(date, 1);
        } else {
            s->mplstep_month[i] = su->rpi_stepup_rate_term ? su->rpi_stepup_rate_term[i] : 0;
        }
        // Without gross rates the rate stays level and the step is 0.
        const double wac = su->rpi_stepup_rate_wac_value ? su->rpi_stepup_rate_wac_value[i] : w;
        s->mplstep_wac_step[i] = wac - w;
        s->mplstep_spread[i] = sp;
        w = wac;
        sp = w - (su->rpi_stepup_rate_value ? su->rpi_stepup_rate_value[i] : w);
    }
    s->mplstep_spread[n] = sp;
    // The closing date ends the schedule far beyond its last step.
    s->mplstep_date[n] = 20990101;
}

/* Step 62, without a step-up schedule: one stage per component. */
void components(MPL *m, const RPI_ARMC *list)
{
    // The copies are taken from the old first stage, so the old list must live until the loop is
    // done; only then is it released and replaced.
    const MPL_ARM *first = pool_mpl_armp(m);
    MPL_ARM *head = nullptr, **tailp = &head;
    for (const RPI_ARMC *c = list; c; c = c->rpi_next) {
        MPL_ARM *a = copy_stage(first);
        *tailp = a;
        tailp = &a->mplarm_next;
        /* A pool whose current factor is 0 has no balance to take the
        ** component's share of: the given percentage stands instead. */
        const double pool_bal = m->mpl_v_factor ? m->mpl_origbal * m->mpl_v_factor[0] : 0.0;
        // The share is of the current balance: an original balance of 10,000,000 at factor 0.5
        // leaves 5,000,000, and a component of 1,250,000 gets 25. With neither balance nor
        // percentage given, the first stage's value remains.
        if (gd(c->rpi_compcurbal) && m->mpl_v_factor && m->mpl_origbal > 0 && pool_bal > 0)
            a->mplarm_comp_pct = c->rpi_compcurbal / pool_bal * 100.0;
        else if (gd(c->rpi_comppct)) a->mplarm_comp_pct = c->rpi_comppct;
        // The component's fee is its gross rate less its coupon, such as 6.25 - 5.75 = 0.5, or the
        // pool's fee without a gross rate. An explicit fee, tested next, overrides both.
        if (gd(c->rpi_compcoupon)) {
            a->mplarm_comp_coupon = c->rpi_compcoupon;
            a->mplarm_comp_serv = gd(c->rpi_compwac) ? c->rpi_compwac - c->rpi_compcoupon : m->mpl_servfee;
        }
        if (gd(c->rpi_compserv)) a->mplarm_comp_serv = c->rpi_compserv;
        if (gd(c->rpi_comporigrate)) a->mplarm_origrate = c->rpi_comporigrate;
        if (gd(c->rpi_compmargin)) a->mplarm_margin = c->rpi_compmargin;
        if (gd(c->rpi_complifecap)) a->mplarm_lifecap = c->rpi_complifecap;
        if (gd(c->rpi_complifeflr)) a->mplarm_lifeflr = c->rpi_complifeflr;
        // One reset date serves rate and payment alike, unless the payment reset date below gives
        // its own.
        if (gdt(c->rpi_compresetdate))
            a->mplarm_monthtoreset = a->mplarm_monthtopaymreset = months_from_date(m, c->rpi_compresetdate);
        if (gdt(c->rpi_comppaymresetdate)) a->mplarm_monthtopaymreset = months_from_date(m, c->rpi_comppaymresetdate);
        if (gi(c->rpi_compinteaser)) a->mplarm_inteaser = c->rpi_compinteaser;
    }
    pool_free_armp(&m->mpl_armp);
    m->mpl_armp = head;
}

bool agency_pool(int a) { return a == 0 || a == 1 || a == 2 || a == 7 || (a >= 94 && a <= 97); }

} // namespace

namespace pool_rpi {

// Runs the ARM steps in a fixed order, since each builds on the stages left by the one before. It
// returns 1 only when an item stops the merge; the later steps are then not run.
int merge_arm(MPL *m, RPI *r, int ovr)
{
    m->mpl_armkind = m->mpl_source == 32 ? 1 : 3;
    for (const RPI_ARM *it = r->rpi_arm_list; it; it = it->rpi_next)
        if (arm_item(m, r, it)) return 1;
    // Runs after all items, because the next stage copies the first one's finished terms.
    if (r->rpi_arm_list) next_stage(m, r);
    // A base record of such a pool with a six-character id and a single stage gets one component
    // covering the whole pool. Components made below copy these values and replace those they give
    // themselves.
    if (agency_pool(m->mpl_agency) && !ovr && m->mpl_poolid && strlen(m->mpl_poolid) == 6) {
        MPL_ARM *first = pool_mpl_armp(m);
        if (!first->mplarm_next) {
            first->mplarm_comp_pct = 100;
            first->mplarm_comp_coupon = m->mpl_curnet;
            first->mplarm_comp_serv = m->mpl_servfee;
        }
    }
    // A step-up schedule takes precedence over components, and components are built only from a
    // single stage, as replacing the list would otherwise drop the further stages.
    if (r->rpi_stepup_info && r->rpi_stepup_info->rpi_stepup_n > 0) stepup_schedule(m, r->rpi_stepup_info);
    else if (r->rpi_armc_list && !pool_mpl_armp(m)->mplarm_next) components(m, r->rpi_armc_list);
    return 0;
}

} // namespace pool_rpi

/* ---- Hand-over to the pool record ---- */

namespace {

PI_ARM *new_pi_arm()
{
    PI_ARM *a = (PI_ARM *)take(sizeof(PI_ARM));
    cm_init_armp(a);
    a->arm_index_subname[0] = '\0';
    // A negative floor marks "not given"; the hand-over later puts the reset cap in its place.
    a->arm_reset_floor = -1.0;
    return a;
}

/* Writes the stage's rounding entry of a kind, in place when it has one. */
void set_rounding(PI_ARM *pa, int kind, double unit, int method)
{
    // Walking by the address of the link lets the same pointer serve for the search and, at the
    // end of the list, for appending. The list so keeps one entry per kind.
    ARM_ROUNDING **pp = reinterpret_cast<ARM_ROUNDING **>(&pa->arm_rounding_list);
    for (; *pp; pp = &(*pp)->round_next) {
        if ((*pp)->round_target == kind) {
            (*pp)->round_to = unit;
            (*pp)->round_method = method;
            return;
        }
    }
    ARM_ROUNDING *e = (ARM_ROUNDING *)take(sizeof(ARM_ROUNDING));
    e->round_target = kind;
    e->round_method = method;
    e->round_to = unit;
    *pp = e;
}

void free_stepup_info(STEPUP_INFO *s)
{
    if (!s) return;
    // The vectors hang on the schedule, so they go before the struct itself.
    drop(s->stepup_vmonths, 0);
    drop(s->stepup_vincr, 0);
    drop(s->stepup_vserv, 0);
    drop(s, sizeof(STEPUP_INFO));
}

} // namespace

// Walks both chains in step, reusing the pool record's stages and appending new ones where its
// chain is shorter. Rates are copied afresh from the connection before the fee is applied, so a
// repeated call does not take the fee off twice.
void pool_mplarm_to_piarm(MPL *m, POOL_INFO *pip)
{
    if (!m->mpl_armp || !pip) return;
    PI_ARM **linkp = &pip->pi_armp;
    for (MPL_ARM *ma = m->mpl_armp; ma; ma = ma->mplarm_next) {
        if (!*linkp) *linkp = new_pi_arm();
        PI_ARM *pa = *linkp;
        linkp = &pa->arm_next;
        // An explicit start month wins. Otherwise it is the distance from the issue month, so a
        // stage beginning 24 months after issue gets 24; with neither, the record's value stays.
        if (ma->mplarm_stage_mo != 0) pa->arm_start_month = ma->mplarm_stage_mo;
        else if (ma->mplarm_stage_start) pa->arm_start_month = (int32_t)(ma->mplarm_stage_start - m->mpl_issue_mo);
        // A forced index of 0 or more replaces the index of all stages.
        pa->arm_indexno = m->mpl_force_index >= 0 ? m->mpl_force_index : ma->mplarm_index;
        if (ma->mplarm_subindex) copy_fixed(pa->arm_index_subname, sizeof pa->arm_index_subname, ma->mplarm_subindex);
        if (ma->mplarm_margin_formula) {
            if (!pa->arm_servp) {
                pa->arm_servp = (CMO_PISERV_INFO *)take(sizeof(CMO_PISERV_INFO));
                pa->arm_servp->cmpiserv_freq_mos = 12;
            }
            // The formula is moved, not copied: the old expression is freed, the new one taken
            // over, and the connection's pointer cleared so that just one side releases it.
            if (pa->arm_servp->cmpiserv_expr_netmargin) free_expr_unlink(pa->arm_servp->cmpiserv_expr_netmargin);
            pa->arm_servp->cmpiserv_expr_netmargin = static_cast<EXPR>(ma->mplarm_margin_formula);
            ma->mplarm_margin_formula = nullptr;
        }
        pa->arm_margin = ma->mplarm_margin;
        pa->arm_index_mult = ma->mplarm_multiplier;
        pa->arm_nmos_till_reset = ma->mplarm_monthtoreset;
        pa->arm_resetper = ma->mplarm_resetper;
        pa->arm_nmos_till_pmt_reset = ma->mplarm_monthtopaymreset;
        pa->arm_pmt_resetper = ma->mplarm_paymresetper;
        pa->arm_life_cap = ma->mplarm_lifecap;
        pa->arm_reset_cap = ma->mplarm_resetcap;
        pa->arm_life_floor = ma->mplarm_lifeflr;
        pa->arm_max_negam = ma->mplarm_maxnegam;
        pa->arm_negam_limit_action = ma->mplarm_negam_limit_action;
        pa->arm_can_negam = ma->mplarm_negam;
        pa->arm_pmtcap = ma->mplarm_paymresetcap;
        pa->arm_teaser = ma->mplarm_inteaser;
        pa->arm_conv = ma->mplarm_convertable;
        pa->arm_lookback = ma->mplarm_lookback;
        pa->arm_roundrate = ma->mplarm_roundingmeth;
        pa->arm_nextrate = ma->mplarm_nextwac;
        pa->arm_origrate = ma->mplarm_origrate;
        // The component share changes from percent to a fraction, 25 becoming 0.25; coupon and fee
        // keep their units.
        pa->arm_subpool[0] = ma->mplarm_comp_pct / 100.0;
        pa->arm_subpool[1] = ma->mplarm_comp_coupon;
        pa->arm_subpool[2] = ma->mplarm_comp_serv;
        pa->arm_indexval[0] = ma->mplarm_indexval;
        pa->arm_init_percap = ma->mplarm_initresetcap;
        pa->arm_init_resetper = ma->mplarm_initresetper;
        pa->arm_recast = ma->mplarm_recastper;
        pa->arm_init_recast = ma->mplarm_initrecastper;
        // The balance limit counts only for a stage flagged for negative amortization and from 100
        // up: 110 stays, 10 becomes 0.
        if (pa->arm_can_negam == 0 || pa->arm_max_negam < 100) pa->arm_max_negam = 0;
        if (const MPL_STEPUP *s = ma->mplarm_stepup) {
            /* Each stage gets a schedule of its own, so that freeing the
            ** stages never frees one twice. */
            STEPUP_INFO *old = static_cast<STEPUP_INFO *>(pa->arm_stepupp);
            free_stepup_info(old);
            STEPUP_INFO *n = (STEPUP_INFO *)take(sizeof(STEPUP_INFO));
            n->stepup_nsteps = s->mplstep_n;
            n->stepup_vmonths = (int32_t *)take((int64_t)s->mplstep_n * (int64_t)sizeof(int32_t));
            n->stepup_vincr = (double *)take((int64_t)s->mplstep_n * (int64_t)sizeof(double));
            for (int i = 0; i < s->mplstep_n; i++) {
                n->stepup_vmonths[i] = s->mplstep_month[i];
                n->stepup_vincr[i] = s->mplstep_wac_step[i];
            }
            pa->arm_stepupp = n;
        }
        // A unit of 0 means no rounding of this kind, so no entry is written.
        if (ma->mplarm_round_wac_unit != 0)
            set_rounding(pa, 3, ma->mplarm_round_wac_unit, ma->mplarm_round_wac_method);
        if (ma->mplarm_round_index_unit != 0)
            set_rounding(pa, 1, ma->mplarm_round_index_unit, ma->mplarm_round_index_method);
        if (ma->mplarm_resetflr > 0) pa->arm_reset_floor = ma->mplarm_resetflr;
        // Must follow the copy of the reset cap above, which it uses as the default.
        if (pa->arm_reset_floor < 0) pa->arm_reset_floor = pa->arm_reset_cap;
        const double fee = m->mpl_servfee;
        if (ma->mplarm_grossused) {
            // Gross terms lose the fee: with a fee of 0.5, a margin of 2.75 becomes 2.25 and a
            // life cap of 11 becomes 10.5. The margin 8888888.0 is left as it is, and caps, floors
            // and next rates of 0 or less stay untouched. Reset caps are rate changes, which the
            // fee does not alter.
            if (pa->arm_margin != 8888888.0) pa->arm_margin -= fee;
            if (pa->arm_life_cap > 0) pa->arm_life_cap -= fee;
            if (pa->arm_life_floor > 0) pa->arm_life_floor -= fee;
            if (pa->arm_nextrate > 0) pa->arm_nextrate -= fee;
        } else if (pa->arm_origrate > 0 && pip->pi_agency != 1) {
            // For net terms the original rate alone is converted, and upwards: 5.5 with a fee of
            // 0.5 becomes 6.0. Agency 1 keeps the rate as given.
            pa->arm_origrate += fee;
        }
    }
}
