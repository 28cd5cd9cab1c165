/*
** The miscellaneous-values section of an update file: the record of the
** deal's accounts, define-variable values, class shortfalls, schedule
** states and trigger indexes, filled here and written by the MISCVARS
** writer; the recent history of each collateral group's cash-flow vectors
** and of the group define variables; the trigger start values; and the
** dynamic definitions.
**
** The record's vectors are sized from the deal (its define-variable slots,
** groups, schedules and indexes) and released with the section however it
** ends. The section entry is weak, so that the writer's frame tests can
** stand in for it; the parts are the wcdu_misc_* routines.
*/
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmowrmem.h"
#include "engine/records/cmoentity_name.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/symbols/cmosymbl.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

namespace {

// Name of the variable that carries the collateral timestamp; wcdu_misc_fill overrides its value
// or appends it, and wcdu_misc_section writes a definition for it first.
const char kTimestampVar[] = "#_COLLAT_TIMESTAMP";

// Months before the first period sit past the end of a vector: period 0 at last + 5, period -1 at
// last + 6, and so on. A depth of 16 starting at period 0 reaches period -15 at last + 20, so a
// vector needs last + 21 elements. The three values must change together.
enum { HISTORY_OFFSET = 5, HISTORY_EXTRA = 21, MAX_HISTORY = 16 };
// Written in place of an exact 0.0 for a standard variable, so that the value does not compare
// equal to zero yet vanishes in any ordinary sum.
constexpr double kStandardZero = 1e-20;

bool xrs_type(const GROUP *gp) { return gp->group_is_pseudo == GROUP_PSEUDO_XRS || gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO; }

} // namespace


// The record gets bare pointers into the vectors of st, so st must outlive mp and must not grow
// once this returns. st must also come in empty, because names, values, schedules and index
// triggers are appended. A timestamp of 0 means there is none to write.
void wcdu_misc_fill(WCDU_STATE *ws, WCDUMISC *mp, WcduMiscStore *st, int64_t timestamp)
{
    CMO *cmop = ws->ws_cmop;
    QELM *qelmp = ws->ws_qelmp;
    // The counters below start from this zero, and the pointers that are set just for some
    // versions or deals stay null otherwise.
    memset(mp, 0, sizeof *mp);
    /* 1: the accounts. */
    const double cash = cmop->cmo_misc_accounts[0];
    mp->wcdumisc_accounts[0] = cash;
    const bool stl_deal = cmop->cmo_deal_type == 7 && cmop->cmo_cdo_flag == 2;
    if (ws->ws_version == 9) {
        // Interest is served first and principal gets what cash is left, both floored at zero
        // before the cap. With cash 100, interest 120 and principal 50 the split is 100 and 0.
        double interest = std::fmin(std::fmax(cm_coll_int(cmop, 0, 1), 0.0), cash);
        const double principal = std::fmin(std::fmax(cm_coll_princ(cmop, 0, 1), 0.0), cash - interest);
        // Cash that neither collection explains goes to interest, so that the two accounts add up
        // to the cash. With cash 100, interest 30 and principal 50, interest is raised to 50.
        if (interest + principal < cash) interest = cash - principal;
        mp->wcdumisc_accounts[1] = interest;
        mp->wcdumisc_accounts[2] = principal;
        // Indexed by group number from 0 to the highest, with one element to spare; a negative
        // highest number counts as 0. The amounts are left at zero here.
        const size_t n = (size_t)(cmop->cmo_max_groupno < 0 ? 0 : cmop->cmo_max_groupno) + 2;
        for (int a = 0; a < 3; a++) {
            st->group_accounts[a].assign(n, 0.0);
            mp->wcdumisc_group_accounts[a] = st->group_accounts[a].data();
        }
    }
    if (stl_deal) {
        const size_t n = (size_t)(cmop->cmo_max_groupno < 0 ? 0 : cmop->cmo_max_groupno) + 2;
        for (int a = 0; a < 2; a++) {
            st->stl_accounts[a].assign(n, 0.0);
            mp->wcdumisc_stl_accounts[a] = st->stl_accounts[a].data();
        }
    }
    /* 2: the short-form values, the deal-level amounts the reader's
    ** positional record takes back in the same order. */
    mp->wcdumisc_short_values[0] = cmop->cmo_misc_amt2;
    mp->wcdumisc_short_values[1] = cmop->cmo_misc_amt3;
    mp->wcdumisc_short_values[2] = cmop->cmo_misc_amt4;
    /* 3: the define variables. */
    const int qa = qelmp->qelm_cduqa_type;
    unsigned char from_wk1 = 0;
    bool stamp_carried = false;
    const int nslots = cmop->cmo_n_definevars > 0 ? cmop->cmo_n_definevars : 0;
    st->names.reserve((size_t)nslots + 3);
    for (int i = 0; i < nslots; i++) {
        SYMVAR_INFO *ep = cm_symvar_entry(cmop, i);
        // Slots without a name, or whose name does not begin with '#', give no entry.
        if (!ep || !ep->symvar_name || ep->symvar_name[0] != '#') continue;
        DEFINEVAR *dvp = nullptr, *stdp = nullptr;
        cm_definevarp_from_bucketno(cmop, i, &dvp, &stdp);
        if (dvp) {
            // These variables keep the value they already hold. Without a standard definition
            // behind it, a variable is evaluated just when it is of the collateral kind.
            const bool skip = qa == 3 || qa == 6 || dvp->dv_mode == 7 || dvp->dv_mode == DV_MODE_LOANVAL ||
                              (stdp && stdp->dv_eval_mode == 2) || (!stdp && dvp->dv_kind != DV_KIND_COLLAT);
            if (!skip) cm_eval_dynamic_definevar_full(cmop, i, dvp, cmop->cmo_curper, 0, 0);
        }
        // For a rolling array the value comes from the element that the current period maps to,
        // while the name stays that of slot i. This has to follow the evaluation above, which may
        // change the stored value.
        const SYMVAR_INFO *vp = cm_symvar_entry(cmop, cm_translate_rolling_array(cmop, i, cmop->cmo_curper));
        double value = vp ? vp->symvar_value : ep->symvar_value;
        std::string name = ep->symvar_name;
        // The caller's timestamp wins over the stored value, and the flag keeps the variable from
        // being appended a second time after the loop.
        if (name == kTimestampVar && timestamp != 0) {
            value = (double)timestamp;
            stamp_carried = true;
        }
        // A standard variable at exactly zero is written as 1e-20, except a hedge termination
        // date, whose name is blanked. Blanking keeps the entry, so names and values stay in step.
        if (stdp && value == 0.0) {
            if (stdp->dv_stdvar_type == STDVAR_HEDGE_TERMINATION_DATE)
                name.clear();
            else
                value = kStandardZero;
        }
        wcdu_hook_n(ws, "SYMVAR_FROM_WK1:%d", i, &from_wk1);
        if (stl_deal && stdp && stdp->dv_stdvar_type == STDVAR_EXCESS_INTEREST && !from_wk1) name.clear();
        st->names.push_back(name);
        st->values.push_back(value);
    }
    // The deal has no slot for the timestamp variable, so it is added as an extra entry.
    if (timestamp != 0 && !stamp_carried) {
        st->names.push_back(kTimestampVar);
        st->values.push_back((double)timestamp);
    }
    // The pointers are taken once the list is complete: a later push_back could move the strings,
    // and short ones keep their characters inside the string object itself.
    for (std::string &n : st->names) st->namep.push_back(&n[0]);
    mp->wcdumisc_varnames = st->namep.data();
    mp->wcdumisc_varvalues = st->values.data();
    mp->wcdumisc_nvars = (int)st->names.size();
    /* 4: the classes with a shortfall. */
    for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) {
        // Shortfalls under a cent are left out. The class lists are fixed arrays inside the
        // record, hence the limit test ahead of each store. A class may appear in both lists.
        if (c->class_alloc_shortfall_amt >= 0.01) {
            if (mp->wcdumisc_nalloc_short >= WCDUMISC_MAX_CLASS_VECTSIZE)
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "WCDUMISC_MAX_CLASS_VECTSIZE limit exceeded", "", "");
            mp->wcdumisc_alloc_short[mp->wcdumisc_nalloc_short++] = c;
        }
        if (c->class_wdbalint_shortfall_amt >= 0.01) {
            if (mp->wcdumisc_nwdbalint_short >= WCDUMISC_MAX_CLASS_VECTSIZE)
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "WCDUMISC_MAX_CLASS_VECTSIZE limit exceeded", "", "");
            mp->wcdumisc_wdbalint_short[mp->wcdumisc_nwdbalint_short++] = c;
        }
    }
    /* 5: the schedules, as many entries as qualify. */
    for (const SCHED *s = cmop->cmo_vsched; s; s = s->sched_next) {
        // The two tests are independent, so one schedule can give two entries: a trigger entry
        // with flag 1 and amount 0, and a shortfall entry with flag 0 and its amount.
        if (s->sched_jump_type == 991 && s->sched_trigger) st->scheds.push_back({s->sched_no, 1, 0.0});
        if (s->sched_ruletype == 9152 && s->sched_shortfall_amt >= 0.00001)
            st->scheds.push_back({s->sched_no, 0, s->sched_shortfall_amt});
    }
    // Taken after the last push_back, which could have moved the storage. With no entries the
    // count is 0 and the pointer must not be read.
    mp->wcdumisc_scheds = st->scheds.data();
    mp->wcdumisc_nscheds = (int)st->scheds.size();
    /* 6: the indexes whose initial value is a trigger. */
    for (int i = 0; i < cmop->cmo_n_index_info && cmop->cmo_v_index_info; i++)
        if (cmop->cmo_v_index_info[i].cmi_trigger) st->index_triggers.push_back(i);
    mp->wcdumisc_index_triggers = st->index_triggers.data();
    mp->wcdumisc_nindex_triggers = (int)st->index_triggers.size();
    /* 7: the tranches' prior-year basis, taken from their statistics runs,
    ** goes with the distribution tables only. */
    if (ws->ws_dist_written && cmop->cmo_has_py_basis) wcdu_misc_py_basis(ws, mp, st);
}

// Fills two vectors indexed by tranche number, the basis at the update month and the one a month
// earlier, by running the statistics of the tranches that were given a basis. Tranches passed over
// keep 0.
void wcdu_misc_py_basis(WCDU_STATE *ws, WCDUMISC *mp, WcduMiscStore *st)
{
    QELM *qelmp = ws->ws_qelmp;
    CMO *cmop = ws->ws_cmop;
    const size_t n = (size_t)cmop->cmo_ntranches + 2;
    st->py_basis.assign(n, 0.0);
    st->prev_py_basis.assign(n, 0.0);
    mp->wcdumisc_py_basis = st->py_basis.data();
    mp->wcdumisc_prev_py_basis = st->prev_py_basis.data();
    const int last = wcdu_last_result_per(qelmp);
    // Slot 0 takes part just when the run has a tranche 0.
    for (int t = qelmp->qelm_tranche0 ? 0 : 1; t <= cmop->cmo_ntranches; t++) {
        const TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[t] : nullptr;
        if (!trp || !trp->t_py_basis_given) continue;
        if (last < 0) continue; /* no results: both stay 0 */
        if (qelm_stats(qelmp, t, 0, 0, 0) != 0) {
            const std::string msg = str_printf("QELM_WRITE_CDU: statistics of tranche %d failed: %s", t,
                                               cm_cmoerrp(cmop)->cmoerr_msgbuf);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
        }
        // The result vectors belong to qelmp and are used for tranche after tranche, so the values
        // are copied out before the next statistics run.
        const double *v = qelmp->qelmt_vresults[QELMTV_PY_BASIS_BAL];
        if (!v) continue;
        // Both months are range-checked on their own. If the current month falls at index 0 and
        // the earlier one at -1, the basis is filled and the prior basis stays 0.
        const int i = wcdu_period_index(ws, trp, qelmp->qelm_months_ahead, nullptr);
        if (i >= 0 && i <= last) st->py_basis[(size_t)t] = v[i];
        const int j = wcdu_period_index(ws, trp, qelmp->qelm_months_ahead - 1, nullptr);
        if (j >= 0 && j <= last) st->prev_py_basis[(size_t)t] = v[j];
    }
}

// Carries unpaid principal due as a negative principal account: with 250.00 unpaid and an account
// of 0.00, the account becomes -250.00. An account further than half a cent from zero is a fatal
// error, since one number could not hold both amounts. It changes the record, so it must run once,
// before the writer.
void wcdu_misc_principal_check(WCDU_STATE *ws, WCDUMISC *mp)
{
    CMO *cmop = ws->ws_cmop;
    if (ws->ws_version != 9 || !cmop->cmo_cdu_data_mode || ws->ws_princdue_unpaid == 0.0) return;
    if (mp->wcdumisc_accounts[2] < -0.005 || mp->wcdumisc_accounts[2] > 0.005)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "QELM_WRITE_CDU: non-zero PRINC ACCOUNT can't have PRINCDUE expense unpaid amount", "", "");
    mp->wcdumisc_accounts[2] -= ws->ws_princdue_unpaid;
}

// Number of months of history to write. The lag plus two wins when it exceeds the payment
// interval, capped at 16: lag 3 with interval 1 gives 5, lag 20 with interval 1 gives 16, and lag
// 1 with interval 6 gives 6.
int wcdu_misc_history_depth(CMO *cmop)
{
    const int lag = cmop->cmo_max_lagmon;
    const int interval = cmop->cmo_min_pay_interval;
    if (lag > 0 && lag + 2 > interval) return lag >= MAX_HISTORY - 1 ? MAX_HISTORY : lag + 2;
    return interval;
}

// Builds one line with the count in brackets and then the values, newest first. The caller must
// make sure that v reaches the history slots, as no length is checked here.
std::string wcdu_misc_history_line(CMO *cmop, const std::string &group, const char *second, const char *name,
                                   const char *fourth, const double *v, int depth, bool gp_bondvals)
{
    /* The vectors run by collateral period: the current one is the deal's
    ** collateral period (0 at an update), whose earlier months the reader
    ** takes back into the history slots. */
    const int last = cmop->cmo_max_cf_vectsize;
    const int cur = cmop->cmo_collatper;
    // Maps a period to its element. With last = 360, period 3 is element 3, period 0 is element
    // 365 and period -1 is 366. Bond values keep period 0 in element 0, so their history begins at
    // period -1.
    auto index = [&](int p) { return p >= 1 || (gp_bondvals && p == 0) ? p : last + HISTORY_OFFSET - p; };
    // A zero ends the run just among the history periods; a zero in a regular period is a real
    // value and is written. With periods 0, -1 and -2 holding 12.5, 10 and 0, the line reads [2]
    // 12.50 10.00, and older months are dropped.
    auto stops = [&](int p) { return (gp_bondvals ? p < 0 : p < 1) && v[index(p)] == 0.0; };
    int c = 0;
    while (c < depth && !stops(cur - c)) c++;
    std::string line = str_printf(" MISCVARS COLLAT_CF %s %s%s%s [%d]", group.c_str(), second, name, fourth, c);
    for (int k = 0; k < c; k++) line += str_printf(" %.2f", v[index(cur - k)]);
    return line + "\n";
}

// Must run after the record has been written, because it reads the record's interest and total
// flags. A depth of 1 or less writes nothing at all, not even the closing comment line.
void wcdu_misc_history(WCDU_STATE *ws, const WCDUMISC *mp)
{
    CMO *cmop = ws->ws_cmop;
    const int qa = ws->ws_qelmp->qelm_cduqa_type;
    if (qa == 3 || qa == 6) return;
    const int depth = wcdu_misc_history_depth(cmop);
    if (depth <= 1) return;
    const int m = cmop->cmo_max_cf_vectsize > 0 ? cmop->cmo_max_cf_vectsize : 0;
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp || gp->group_delinq_trigp || xrs_type(gp)) continue;
        const std::string name = wcdu_group_entity_name(cmop, g);
        // Group vectors share one length, so a single test covers the deepest history slot for all
        // five of them.
        const bool gp_ok = gp->group_nvect >= m + HISTORY_EXTRA;
        const MB &mb = gp->group_mb;
        const bool mb_ok = mb.mb_nper >= m;
        // A missing or short vector leaves its line out instead of writing an empty one.
        auto put = [&](const char *vname, const double *v, bool ok, bool bondvals = false) {
            if (ok && v) wcdu_puts(ws, wcdu_misc_history_line(cmop, name, "", vname, "", v, depth, bondvals).c_str());
        };
        put("GP_vbondvals", gp->group_vbondvals, gp_ok, true);
        put("GP_vexcessintcash", gp->group_vexcessintcash, gp_ok);
        put("GP_vservcash", gp->group_vservcash, gp_ok);
        put("GP_vnegam", gp->group_vnegam, gp_ok);
        put("GP_vdraws", gp->group_vdraws, gp_ok);
        put("MB_vprincipal", mb.mb_vprincipal, mb_ok);
        // Group 0's interest, and its cash flow below, are left out when the record's flags say
        // they were already written. wcdu_misc_fill leaves both flags at zero, so they are set
        // between the fill and this point.
        if (!(g == 0 && mp->wcdumisc_interest_written)) put("MB_vinterest", mb.mb_vinterest, mb_ok);
        put("MB_voptimalinterest", mb.mb_voptimalinterest, mb_ok);
        if (!(g == 0 && mp->wcdumisc_total_written)) put("MB_vcashflow", mb.mb_vcashflow, mb_ok);
        put("MB_vbalance", mb.mb_vbalance, mb_ok);
        put("MB_vschedprincipal", mb.mb_vschedprincipal, mb_ok);
        put("MB_vlossprincipal", mb.mb_vlossprincipal, mb_ok);
        put("MB_vrecovprincipal", mb.mb_vrecovprincipal, mb_ok);
        put("MB_vlossinterest", mb.mb_vlossinterest, mb_ok);
        put("MB_vprepaypenalty", mb.mb_vprepaypenalty, mb_ok);
        put("MB_vprepaypenalty_points", mb.mb_vprepaypenalty_points, mb_ok);
        put("MB_vdraws", mb.mb_vdraws, mb_ok);
        put("MB_vservfeeamt", mb.mb_vservfeeamt, mb_ok);
        // The trailing underscore carries the condition onto the next line, so the default amounts
        // are read just where that version symbol is defined. The comment line written after them
        // takes up the condition when there is no such vector, keeping it off the deferred
        // interest line.
        wcdu_puts(ws, "ifdef #_CMOVER_3.1d1 _\n");
        put("MB_vdefaultamt", mb.mb_vdefaultamt, mb_ok);
        wcdu_puts(ws, "!\n");
        put("MB_vdeferint", mb.mb_vdeferint, mb_ok);
    }
    for (const DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next) {
        if (!dvp->dv_in_cdu || !dvp->dv_varname) continue;
        // A variable may have either vector or both. The basis line has the same name and is told
        // apart by its WAVG_BASIS suffix.
        if (!dvp->definevar_collat_cf && !dvp->definevar_collat_cf_wavg_basis) continue;
        const std::string name = wcdu_group_entity_name(cmop, dvp->dv_groupno);
        if (dvp->definevar_collat_cf)
            wcdu_puts(ws, wcdu_misc_history_line(cmop, name, "DEFINEVAR ", dvp->dv_varname, "", dvp->definevar_collat_cf,
                                                 depth, false)
                              .c_str());
        if (dvp->definevar_collat_cf_wavg_basis)
            wcdu_puts(ws, wcdu_misc_history_line(cmop, name, "DEFINEVAR ", dvp->dv_varname, " WAVG_BASIS",
                                                 dvp->definevar_collat_cf_wavg_basis, depth, false)
                              .c_str());
    }
    wcdu_puts(ws, "!\n");
}

// Makes the sign of the start value agree with the trigger's state: -2 needs a negative value, -1
// a positive one. State -2 with 0.5 gives -1, while -0.5 passes unchanged. The state tests come
// first, so state -2 with 1e-12 gives -1 and not 0; in other states such noise becomes a plain 0.
double wcdu_misc_start_trigval(int state, double value)
{
    if (state == -2 && value >= 0.0) return -1.0;
    if (state == -1 && value <= 0.0) return 1.0;
    if (value > -1e-9 && value < 1e-9) return 0.0;
    return value;
}

// Test and target values go out as stored; just the trigger value is adjusted to its state.
void wcdu_misc_triggers(WCDU_STATE *ws)
{
    for (const TRIGGER *tp = ws->ws_cmop->cmo_first_trigp; tp; tp = tp->trig_next) {
        const double trigval = wcdu_misc_start_trigval(tp->trig_state, tp->trig_trigval.trigval_cur);
        wcdu_puts(ws, str_printf(" TRIGGER \"%s\" START_TESTVAL %.12G START_TARGETVAL %.12G START_TRIGVAL %.12G\n",
                          tp->trig_name ? tp->trig_name : "", tp->trig_testval.trigval_cur,
                          tp->trig_targetval.trigval_cur, trigval)
                          .c_str());
    }
}

namespace {

/* The text of an expression, in a buffer grown until it holds it all. */
std::string expression_text(CMO *cmop, EXPR exprp)
{
    // Tries buffers from 4 KB to 64 MB, four times larger each time. Any nonzero return is taken
    // as a buffer too small, so a formula that fails for another reason runs through all eight
    // sizes before the fatal error.
    for (size_t size = 4096; size <= ((size_t)1 << 26); size *= 4) {
        std::vector<char> buf(size, '\0');
        if (cm_write_expr(cmop, exprp, buf.data(), (int)size) == 0) return buf.data();
    }
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "QELM_WRITE_CDU: a DYNAMIC definition's formula cannot be written", "",
              "");
    return "";
}

} // namespace

// Writes back the tables named exactly "CDUTBL" plus the suffix, case included. Having no such
// table is not an error.
void wcdu_misc_fee_tables(WCDU_STATE *ws, const char *suffix)
{
    CMO *cmop = ws->ws_cmop;
    const std::string wanted = std::string("CDUTBL") + suffix;
    for (int i = 0; cmop->cmo_tables && i < cmop->cmo_ntables; i++) {
        const TABLE *tp = cmop->cmo_tables[i];
        if (!tp || !tp->tbl_name || wanted != tp->tbl_name) continue;
        /* The table is written back as periods and fees: its first two
        ** columns must be numbers. */
        if (tp->tbl_ncols < 2 || !tp->tbl_numcols || !tp->tbl_numcols[0] || !tp->tbl_numcols[1])
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      str_printf("QELM_WRITE_CDU: fee table \"%s\" needs a numeric period and fee column", tp->tbl_name)
                          .c_str(),
                      "", "");
        std::string text = str_printf("!\n DEFINE TABLE \"%s\" (%d, 2) = \"PERIOD\" \"FEE\"\n", tp->tbl_name, tp->tbl_nrows);
        // Periods are cut to whole numbers and fees rounded to five decimals.
        for (int r = 0; r < tp->tbl_nrows; r++)
            text += str_printf("     %ld    %.5f\n", (long)tp->tbl_numcols[0][r], tp->tbl_numcols[1][r]);
        wcdu_puts(ws, text.c_str());
    }
}

// Does nothing in data mode. Fee tables go out ahead of the variable whose formula looks them up.
void wcdu_misc_dynamic_definitions(WCDU_STATE *ws)
{
    CMO *cmop = ws->ws_cmop;
    if (cmop->cmo_cdu_data_mode) return;
    for (const DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next) {
        if (dvp->dv_kind != DV_KIND_DYNAMIC || !dvp->dv_in_cdu || !dvp->dv_varname) continue;
        const char *name = dvp->dv_varname;
        /* A fee variable "#CDUFEE" + six characters carries its fee tables
        ** ("CDUTBL" + the same six), which the variable's formula looks up. */
        if (strncmp(name, "#CDUFEE", 7) == 0 && strlen(name) == 13) wcdu_misc_fee_tables(ws, name + 7);
        // IFNDEF leaves a definition the reader already has in place.
        std::string text = str_printf("!\nIFNDEF %s DEFINE DYNAMIC %s = _\n", name, name);
        if (dvp->dv_formula) text += expression_text(cmop, dvp->dv_formula);
        text += "\n!\n";
        wcdu_puts(ws, text.c_str());
    }
}

namespace {

/* The record's storage, released however the section ends. */
struct MiscSection {
    // The record points into the store beside it and owns none of that memory, so it must not go
    // through cm_free_wcdumisc_copy.
    WCDUMISC rec;
    WcduMiscStore store;
};

} // namespace

// The order matters: the hook sees the filled record before the principal check, and the writer
// and the host's copy both get the checked amounts.
void wcdu_misc_section(WCDU_STATE *ws)
{
    CMO *cmop = ws->ws_cmop;
    MiscSection s;
    int64_t timestamp = 0;
    // Stays 0 when the hook supplies nothing, and must be known before the fill, which places it
    // among the variables.
    wcdu_hook(ws, "SYMVAR_NEED_COLLAT_TIMESTAMP:", &timestamp);
    wcdu_misc_fill(ws, &s.rec, &s.store, timestamp);
    // The name has to be declared before the MISCVARS rows that give it a value.
    if (timestamp != 0) wcdu_puts(ws, "!\n ifndef #_COLLAT_TIMESTAMP\n   define VARNAMES #_COLLAT_TIMESTAMP\n!\n");
    wcdu_hook(ws, "WCDUMISCP:", &s.rec);
    wcdu_misc_principal_check(ws, &s.rec);
    qelm_write_cdu_miscvars(ws->ws_qelmp, ws->ws_fp, ws->ws_textp, &s.rec, ws->ws_opt.wo_cda_file);
    if (ws->ws_instruct_fcn && ws->ws_itrup) {
        INSTRUCT_TRBLKU_INFO *first = ws->ws_itrup;
        // The host's record is allocated zeroed on first need and stays with the host's list; an
        // existing one is reused.
        if (!first->itru_miscp) {
            first->itru_miscp = (INSTRUCT_MISC_INFO *)calloc(1, sizeof(INSTRUCT_MISC_INFO));
            if (!first->itru_miscp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
        }
        // The last argument gives the direction: 1 copies the record to the host's structure, and
        // 0, used further down, fills a record from it.
        cm_itrup_to_wcdumiscp(cmop, 0, first->itru_miscp, &s.rec, 1);
    }
    wcdu_misc_history(ws, &s.rec);
    wcdu_misc_triggers(ws);
    wcdu_misc_dynamic_definitions(ws);
}

__attribute__((weak)) void wcdu_write_misc(WCDU_STATE *ws) { wcdu_misc_section(ws); }

/* The MISCVARS rows of a host's update record, appended to the in-memory
** update text. */
void qelm_write_cdu_instruct_misc(QELM *qelmp, std::string *textp, const INSTRUCT_MISC_INFO *imp)
{
    CMO *cmop = qelmp->qelm_cmop;
    // Unlike the section's record, this one owns what the conversion allocates, and the destructor
    // releases it on an exception too.
    struct Copy {
        WCDUMISC rec;
        ~Copy() { cm_free_wcdumisc_copy(&rec); }
    } copy;
    // Must come before the conversion, so that the destructor meets null pointers if the
    // conversion ends early.
    memset(&copy.rec, 0, sizeof copy.rec);
    // The cast is there because the same function also writes to this argument in the other
    // direction.
    cm_itrup_to_wcdumiscp(cmop, 0, const_cast<INSTRUCT_MISC_INFO *>(imp), &copy.rec, 0);
    qelm_write_cdu_miscvars(qelmp, nullptr, textp, &copy.rec, 0);
}
