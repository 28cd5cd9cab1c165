/*
** Rate curves and the Treasury indexes of a deal: the default curve, DEFINE
** RATE_CURVE (nodes in the deal text, or a named curve of RATECRV.IDL that
** every deal of the environment then shares), and the Treasury rate at a
** term read from the deal's curve.
*/
#include "engine/reftab/cmoratecrv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/records/groups/cmogroup_defvar.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars_int.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/qelm_types.h"
#include "recfile/datapipe.h"
#include "sys/commutil_vect.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

/* The supported Treasury nodes, in order (v_supported_treas_nodes_refs,
** v_supported_treas_nodes_vals). */
const int kTreasRefs[CMO_N_TREAS_NODES] = {4, 13, 5, 12, 11, 6, 7, 8, 15};
// Terms in years, paired by position with kTreasRefs: position 3 joins index 12 to 2 years. A
// change to one array needs the same change in the other, and the terms must ascend because
// bracket searches them in order.
const double kTreasTerms[CMO_N_TREAS_NODES] = {0.25, 0.5, 1, 2, 3, 5, 7, 10, 30};

// Gives null without a deal, so the allocation and release calls can be made when there is none.
NORVASYS *sys_of(CMO *cmop) { return cmop ? &cmop->cmo_sys : nullptr; }

} // namespace

RATECRV *cmo_alloc_ratecrvp(CMO *cmop, CMOENV *envp, int count)
{
    if (envp) {
        /* The table grows: every curve a deal text writes is appended. */
        const int n = envp->cmoenv_n_ratecrvs;
        void *vp = envp->cmoenv_ratecrvs;
        // The extend call works on a local copy, and the environment's pointer is replaced only
        // after the null test, so a failed growth does not overwrite it with null.
        vp = norvasys_extend_vect_loc(&vp, n, n + 1, sizeof(RATECRV *), CMOENV_RATECRVS_START, sys_of(cmop), nullptr);
        if (!vp) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
            return nullptr;
        }
        envp->cmoenv_ratecrvs = static_cast<RATECRV **>(vp);
    }
    RATECRV *crvp = (RATECRV *)norvasys_sizemalloc_exact(sizeof(RATECRV), sys_of(cmop), nullptr);
    if (!crvp) return nullptr;
    /* In the table first, so that a failure below leaves it to the
    ** environment's release. */
    if (envp) envp->cmoenv_ratecrvs[envp->cmoenv_n_ratecrvs++] = crvp;
    // Set before the two vectors are allocated, because cm_free_ratecrvp works out their sizes
    // from it even if an allocation below fails.
    crvp->ratecrv_cap = count;
    // The extra entry means a curve with room for no nodes still gets a real block. The factors
    // are widened first so the byte count is computed in 64 bits.
    crvp->ratecrv_terms = (double *)norvasys_sizemalloc_exact((int64_t)(count + 1) * (int64_t)sizeof(double),
                                                              sys_of(cmop), nullptr);
    crvp->ratecrv_indexnos =
        (int *)norvasys_sizemalloc_exact((int64_t)(count + 1) * (int64_t)sizeof(int), sys_of(cmop), nullptr);
    crvp->ratecrv_n = 0;
    crvp->ratecrv_cap = count;
    return crvp;
}

void cm_free_ratecrvp(CMO *cmop, RATECRV **crvpp)
{
    if (!crvpp || !*crvpp) return;
    RATECRV *crvp = *crvpp;
    if (crvp->ratecrv_name) norvasys_free(crvp->ratecrv_name, (int64_t)strlen(crvp->ratecrv_name) + 1, sys_of(cmop), nullptr);
    // Must give the sizes used at allocation, so ratecrv_cap may not change during the life of a
    // curve, not even when fewer nodes are in use.
    const int64_t slots = (int64_t)crvp->ratecrv_cap + 1;
    if (crvp->ratecrv_terms) norvasys_free(crvp->ratecrv_terms, slots * (int64_t)sizeof(double), sys_of(cmop), nullptr);
    if (crvp->ratecrv_indexnos) norvasys_free(crvp->ratecrv_indexnos, slots * (int64_t)sizeof(int), sys_of(cmop), nullptr);
    norvasys_free(crvp, sizeof(RATECRV), sys_of(cmop), nullptr);
    *crvpp = nullptr;
}

/* The environment's rate curves with their vector (grown from
** CMOENV_RATECRVS_START slots), at the release of the environment. */
static void cm_free_env_ratecrvs(CMO *cmop, CMOENV *envp)
{
    // The curves go first, since their pointers are held in the vector that is released next.
    for (int i = 0; i < envp->cmoenv_n_ratecrvs; ++i) cm_free_ratecrvp(cmop, &envp->cmoenv_ratecrvs[i]);
    if (envp->cmoenv_ratecrvs) {
        void *vp = envp->cmoenv_ratecrvs;
        // A new count of -1 gives the vector back instead of resizing it. Clearing the pointer and
        // the count afterwards leaves an empty table.
        norvasys_extend_vect_loc(&vp, envp->cmoenv_n_ratecrvs, -1, sizeof(RATECRV *), CMOENV_RATECRVS_START,
                                 cmop ? &cmop->cmo_sys : nullptr, nullptr);
        envp->cmoenv_ratecrvs = nullptr;
    }
    envp->cmoenv_n_ratecrvs = 0;
}
CM_ENV_RELEASE_HOOK(CMO_ENVREL_RATECRVS, cm_free_env_ratecrvs); /* released with its environment (cmo_free_cmoenvp) */

int cmo_is_us_treas_index(CMO *cmop, int indexno)
{
    // Without an alteration record the bits are 0 and only the six fixed indexes pass. A value of
    // 10 (8 + 2) would add 5 and 11 but not 7.
    const int bits = cmop && cmop->cmo_alterusep ? cmop->cmo_alterusep->altu_yldcrv_nodes : 0;
    switch (indexno) {
    case 4:
    case 6:
    case 8:
    case 12:
    case 13:
    case 15:
        return 1;
    case 5:
        return (bits & 8) != 0;
    case 7:
        return (bits & 4) != 0;
    case 11:
        return (bits & 2) != 0;
    default:
        return 0;
    }
}

// Builds the curve and returns it; pointing cmo_treas_ratecrvp at it is left to the caller.
RATECRV *cm_setup_treas_ratecrv(CMO *cmop, CMOENV *envp)
{
    RATECRV *crvp = cmo_alloc_ratecrvp(cmop, envp, CMO_N_TREAS_NODES);
    for (int i = 0; i < CMO_N_TREAS_NODES; ++i) {
        // A refused node leaves no gap, because ratecrv_n is both the count and the next free
        // slot. With no yield-curve bits set the terms are 0.25, 0.5, 2, 5, 10 and 30.
        if (!cmo_is_us_treas_index(cmop, kTreasRefs[i])) continue;
        crvp->ratecrv_terms[crvp->ratecrv_n] = kTreasTerms[i];
        crvp->ratecrv_indexnos[crvp->ratecrv_n] = kTreasRefs[i];
        ++crvp->ratecrv_n;
    }
    return crvp;
}

/* ------------------------------------------------------------------ */
/* Rate-file requests and lists                                        */
/* ------------------------------------------------------------------ */

namespace {

void free_block(void *p)
{
    // Passes neither a size nor a deal, which is why the list functions below take a deal but have
    // no need of it.
    if (p) norvasys_free(p, 0, nullptr, nullptr);
}

} // namespace

void cm_free_crf_info(CMO *cmop, void **requestpp, int release_record)
{
    if (!requestpp || !*requestpp) return;
    auto *reqp = (CRF_REQUEST *)*requestpp;
    // Both lists go before the record, which holds their heads. The heads are passed by address
    // and come back null, so a record the caller keeps can be emptied again without harm.
    cmo_free_crf_index_list(cmop, (void **)&reqp->crfreq_indexes);
    cmo_free_crf_yldcrv_list(cmop, (void **)&reqp->crfreq_yldcrvs);
    /* Without the flag the caller keeps the emptied record. */
    if (!release_record) return;
    free_block(reqp);
    *requestpp = nullptr;
}

void cmo_free_crf_index_list(CMO *, void **listpp)
{
    if (!listpp) return;
    for (auto *rp = (CRF_RATE *)*listpp; rp;) {
        // The link is read before the entry that holds it is freed.
        CRF_RATE *next = rp->crfrate_next;
        free_block(rp->crfrate_key);
        free_block(rp->crfrate_vvals);
        free_block(rp);
        rp = next;
    }
    *listpp = nullptr;
}

void cmo_free_crf_yldcrv_list(CMO *, void **listpp)
{
    // A null argument is ignored, and an empty list passes through the loop untouched, its head
    // staying null.
    if (!listpp) return;
    for (auto *cp = (CRF_YLDCRV *)*listpp; cp;) {
        CRF_YLDCRV *next = cp->crfyc_next;
        free_block(cp->crfyc_key);
        free_block(cp->crfyc_fullname);
        free_block(cp->crfyc_vvals);
        free_block(cp->crfyc_vnodes);
        free_block(cp);
        cp = next;
    }
    *listpp = nullptr;
}

/* ------------------------------------------------------------------ */
/* DEFINE RATE_CURVE and RATECRV.IDL                                   */
/* ------------------------------------------------------------------ */

namespace {

enum { RATECRV_MAX_NODES = 100 };

const char *deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* The nodes at the reader's cursor: whole number, MO or YR, an index
** reference, an optional comma; terms strictly increase from above 0. */
void read_nodes(CMO *cmop, std::vector<double> &terms, std::vector<int> &indexnos)
{
    // Starting from 0 makes the increase test also refuse a first term of zero or less.
    double last = 0.0;
    while (pars_data_remains(cmop)) {
        const int ordinal = (int)terms.size() + 1;
        // Checked before the node is read: the 100th is accepted and the 101st is refused.
        if (ordinal > RATECRV_MAX_NODES)
            fatal(cmop, cmopars_fmt("DEFINE RATE_CURVE: about to parse %d'th node.  Max # allowed is %d", ordinal,
                                    RATECRV_MAX_NODES));
        const int64_t number = pars_longint(cmop);
        double term = 0.0;
        if (pars_maybe_word(cmop, "MO")) {
            // Months become years, the unit of the curve: "3 MO" is stored as 0.25 and "2 YR" as
            // 2.
            term = (double)number / 12.0;
        } else if (pars_maybe_word(cmop, "YR")) {
            term = (double)number;
        } else {
            cm_errdie_with_syntax_at_msg(cmop, cmopars_skip_space(cmop), "MO or YR expected");
            return;
        }
        // Compares years whatever unit was written, so "12 MO" followed by "1 YR" is refused as
        // equal. The strict increase also keeps the divisor of the interpolation from being zero.
        if (term <= last)
            fatal(cmop, cmopars_fmt("For deal %.200s Incorrect node %2.f in DEFINE RATE_CURVE. Node terms should "
                                    "increase",
                                    deal_name(cmop), (double)number));
        last = term;
        // The number is stored as it comes; node_value checks its range whenever the node is read.
        const int indexno = cm_pars_index_force(cmop, nullptr, 1, 0, nullptr);
        terms.push_back(term);
        indexnos.push_back(indexno);
        pars_maybe_char(cmop, ',');
    }
}

/* The CURVE text of the named curve in RATECRV.IDL (every failure fatal). */
std::string curve_text_from_file(CMO *cmop, const char *name)
{
    const std::string path = cm_idl_table_path(cmop, "RATECRV");
    DATAPIPE *dpp = setup_idl_dpp(cmop, path.c_str());
    if (!dpp)
        fatal(cmop, cmopars_fmt("For deal %.200s for DEFINE RATE_CURVE \"%s\" unable to read file: \"%s\"",
                                deal_name(cmop), name, path.c_str()));
    // The fields are found by name, so their order in the file does not matter, but both must
    // exist.
    const int f_name = dp_fldname_to_fldno(dpp, "NAME");
    const int f_curve = dp_fldname_to_fldno(dpp, "CURVE");
    if (f_name < 0 || f_curve < 0)
        fatal(cmop, cmopars_fmt("Unable to find one of the mandatory fields in file %s", path.c_str()));
    bool found = false;
    int rc = 0;
    // Stops at the first record whose name matches byte for byte, which leaves the pipe on that
    // record for the CURVE field read below. Any nonzero return ends the search.
    while ((rc = dp_read_datapipe(dpp)) == 0) {
        const char *v = dp_get_strval(dpp, f_name);
        if (v && !strcmp(v, name)) {
            found = true;
            break;
        }
    }
    if (!found && rc == 1)
        fatal(cmop, cmopars_fmt("for deal %.200s unable to read RATE_CURVE name \"%s\" in file %s", deal_name(cmop),
                                name, path.c_str()));
    if (!found)
        fatal(cmop, cmopars_fmt("for deal %.200s unable to find RATE_CURVE name \"%s\" in file %s", deal_name(cmop),
                                name, path.c_str()));
    const char *curve = dp_get_strval(dpp, f_curve);
    if (!curve || !*curve)
        fatal(cmop, cmopars_fmt("for deal %.200s unable to read RATE_CURVE name \"%s\" in file %s", deal_name(cmop),
                                name, path.c_str()));
    // Returned as a string of its own, so the caller does not depend on the pipe's record buffer.
    return curve;
}

} // namespace

// A curve already in the environment is simply pointed to. Otherwise the nodes are read, from the
// file or from the deal text, and a new curve is appended and made current.
void cm_pars_setup_rate_curve(CMOENV *envp, CMO *cmop, const char *name)
{
    if (!envp) envp = cm_cmoenvp(cmop);
    if (name) {
        // Unnamed curves are passed over, so only one made under a name can be shared. The deal
        // gets a pointer and must not free the curve, as the environment owns it.
        for (int i = 0; i < envp->cmoenv_n_ratecrvs; i++) {
            RATECRV *crvp = envp->cmoenv_ratecrvs[i];
            if (crvp && crvp->ratecrv_name && !strcmp(crvp->ratecrv_name, name)) {
                cmop->cmo_treas_ratecrvp = crvp;
                return;
            }
        }
    }
    // An environment that is not the deal's own goes to the thread version, which takes over the
    // whole job.
    if (envp != cmop->cmo_cmoenvp) {
        cm_thread_pars_setup_rate_curve(envp, cmop, name);
        return;
    }
    // The nodes are gathered here first and the curve is made only after they all passed, so a bad
    // node does not leave a half-filled curve in the environment's table.
    std::vector<double> terms;
    std::vector<int> indexnos;
    if (name) {
        const std::string text = curve_text_from_file(cmop, name);
        /* The reader reads the CURVE text and comes back where it was, on a
        ** raise as well. */
        CmoInternalParse internal(cmop, text.c_str());
        cm_initialize_rdrec_from_merge(cmop, 1);
        // Sized to the text plus its terminator but never above CMO_MAX_RECLEN: a CURVE of 40
        // characters gives 41.
        cmopars_ps(cmop)->cmo_pars_reccap = (int)std::min<size_t>(text.size() + 1, CMO_MAX_RECLEN);
        cm_rdrec_v3(cmop, 1, 3, nullptr);
        read_nodes(cmop, terms, indexnos);
    } else {
        read_nodes(cmop, terms, indexnos);
    }
    const int n = (int)terms.size();
    // Made to fit the nodes exactly. A statement without nodes gives an empty curve, and a rate
    // asked of it is refused in node_value.
    RATECRV *crvp = cmo_alloc_ratecrvp(cmop, envp, n);
    if (!crvp) fatal(cmop, NORVA_OUT_OF_MEMORY_MSG);
    // The curve gets its own copy, so the caller may free the name afterwards; later requests by
    // this name find the curve in the search above.
    if (name) crvp->ratecrv_name = norvasys_cpymalloc(name, sys_of(cmop), nullptr);
    for (int i = 0; i < n; i++) {
        crvp->ratecrv_terms[i] = terms[i];
        crvp->ratecrv_indexnos[i] = indexnos[i];
    }
    crvp->ratecrv_n = n;
    cmop->cmo_treas_ratecrvp = crvp;
}

void cm_pars_define_rate_curve(CMO *cmop)
{
    if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_MODERATE) {
        CMOENV *envp = cm_cmoenvp(cmop);
        // The environment's first curve is taken as the one a deal has before any DEFINE
        // RATE_CURVE; a deal pointing at another is reported as having defined one already.
        const RATECRV *first = envp && envp->cmoenv_n_ratecrvs > 0 ? envp->cmoenv_ratecrvs[0] : nullptr;
        if (cmop->cmo_treas_ratecrvp != first)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, "RATE_CURVE defined twice in CDI ");
        // Changing the curve after a Treasury reference was read would make that reference use
        // other nodes than the rest of the deal, hence the required order.
        if (cmop->cmo_treas_refs_set)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  "RATE_CURVE should be defined before any \"TREAS\" references ");
    }
    struct Name {
        CMO *cmop;
        char *text = nullptr;
        ~Name()
        {
            // Frees the quoted name at the end of the function; by then the curve has its own
            // copy.
            if (text) norvasys_free(text, 0, sys_of(cmop), nullptr);
        }
    } name{cmop};
    // A quoted name selects a curve by that name, and nodes are read from the deal text only when
    // there is none. An empty name is refused, since it could not identify a curve.
    if (pars_peek_char(cmop, '"')) {
        cm_pars_quoted_string(cmop, &name.text, 1, 1, "parsing DEFINE RATE_CURVE ", "");
        if (!name.text || !*name.text)
            fatal(cmop, cmopars_fmt("Deal %.200s DEFINE RATE_CURVE \"%s\". Incorrect curve name", deal_name(cmop),
                                    name.text ? name.text : ""));
    }
    cm_pars_setup_rate_curve(nullptr, cmop, name.text);
}

/* ------------------------------------------------------------------ */
/* Treasury rates from the deal's curve                                */
/* ------------------------------------------------------------------ */

namespace {

enum { TREAS_NEAREST = 0, TREAS_CEILING = 1, TREAS_INTERPOLATE = 2, TREAS_FLOOR = 3, TREAS_INTERPOLATE_UNROUNDED = 4 };

/* The nodes around a term in months: lo = hi at or below the first node
** and past the last; -1 for a curve without nodes. */
void bracket(const RATECRV *crvp, double term, int *lop, int *hip)
{
    *lop = *hip = -1;
    // A missing curve is treated like an empty one and leaves both positions at -1.
    const int n = crvp ? crvp->ratecrv_n : 0;
    if (n <= 0) return;
    const double *t = crvp->ratecrv_terms;
    // Terms are stored in years and asked for in months, hence the factor 12 throughout.
    if (12.0 * t[0] >= term) {
        *lop = *hip = 0;
        return;
    }
    // Finds the first node at or above the term. The relative tolerance lets a node that rounding
    // put a hair below the term still count as reached. For nodes at 3, 6 and 24 months, a term of
    // 9 gives hi = 2 and lo = 1.
    int i = 0;
    while (i < n && !(12.0 * t[i] >= term || term - 12.0 * t[i] < 1e-12 * term)) i++;
    // Past the last node both ends are that node, so the rate stays flat there, as it does before
    // the first.
    if (i >= n) {
        *lop = *hip = n - 1;
        return;
    }
    *hip = i;
    *lop = i > 0 ? i - 1 : 0;
}

double node_value(CMO *cmop, const RATECRV *crvp, int node)
{
    // A node of -1, from a curve without nodes, becomes index -1 and is refused by the range test
    // below, so an empty curve cannot yield a rate.
    const int indexno = node >= 0 && crvp ? crvp->ratecrv_indexnos[node] : -1;
    if (indexno < 0 || indexno >= cmop->cmo_n_index_info)
        fatal(cmop, cmopars_fmt("CMO_GET_TREAS_RATE: bad index  #%d", indexno));
    return cm_get_index_val2(cmop, indexno, nullptr, nullptr, nullptr, 0);
}

double rate_by_round_type(CMO *cmop, const RATECRV *crvp, int round_type, double term, int *indexnop)
{
    int lo = -1, hi = -1;
    bracket(crvp, term, &lo, &hi);
    auto index_of = [&](int node) { return node >= 0 && crvp ? crvp->ratecrv_indexnos[node] : -1; };
    int node = lo;
    switch (round_type) {
    case TREAS_NEAREST:
        // Only a strictly smaller distance moves to the upper node, so a tie stays low: between 6
        // and 24 months, a term of 15 is 9 from each and takes the 6-month node.
        if (lo != hi && 12.0 * crvp->ratecrv_terms[hi] - term < term - 12.0 * crvp->ratecrv_terms[lo]) node = hi;
        break;
    case TREAS_CEILING: node = hi; break;
    case TREAS_FLOOR: node = lo; break;
    case TREAS_INTERPOLATE:
    case TREAS_INTERPOLATE_UNROUNDED: {
        const double vlo = node_value(cmop, crvp, lo);
        // Set before the upper node is read, so the lower node's index is reported on either
        // return.
        if (indexnop) *indexnop = index_of(lo);
        if (lo == hi) return vlo;
        const double vhi = node_value(cmop, crvp, hi);
        // Only the position between the nodes is rounded, after the bracket was chosen: 7.4 months
        // becomes 7 and 7.5 becomes 8.
        const double m = round_type == TREAS_INTERPOLATE ? std::floor(term + 0.5) : term;
        const double mlo = 12.0 * crvp->ratecrv_terms[lo], mhi = 12.0 * crvp->ratecrv_terms[hi];
        // A straight line between the two nodes. With nodes at 6 and 24 months, a term of 9 adds
        // (9 - 6) / (24 - 6), one sixth of the difference, to the lower value.
        return vlo + (vhi - vlo) * (m - mlo) / (mhi - mlo);
    }
    default: fatal(cmop, " CMO_GET_TREAS_RATE: wrong round_type "); return 0.0;
    }
    if (indexnop) *indexnop = index_of(node);
    return node_value(cmop, crvp, node);
}

} // namespace

int cmo_is_deal_treas_index(CMO *cmop, int indexno)
{
    const RATECRV *crvp = cmop->cmo_treas_ratecrvp;
    // Looks at the nodes of whichever curve is current, default or defined, unlike
    // cmo_is_us_treas_index, which goes by fixed numbers and the alteration bits. No curve gives
    // 0.
    for (int i = 0; crvp && i < crvp->ratecrv_n; i++)
        if (crvp->ratecrv_indexnos[i] == indexno) return 1;
    return 0;
}

double cmo_get_treas_rate(CMO *cmop, int period, int round_type, int *indexnop, double term_months)
{
    const double term = term_months < 0.0 ? 0.0 : term_months;
    const RATECRV *crvp = cmop->cmo_treas_ratecrvp;
    // The three keepers take the old period and dates before anything below changes them, and put
    // them back at the end of the scope.
    CmoKeep<int32_t> keep_per(cmop->cmo_curper);
    CmoKeep<int64_t> keep_date(cmop->cmo_curdate);
    CmoKeep<int64_t> keep_need(cmop->cmo_idx_need_date);
    // Period 1 is the run's first: with a first period of 5, a request for 3 targets period 7.
    const int target = cmop->cmo_first_curper - 1 + period;
    const bool moved = target != cmop->cmo_curper;
    if (moved) {
        // The flags are reset only when the period really changes, once before the move and once
        // after the look-up, so a call for the current period leaves them alone.
        cmo_reset_definevar_flags(cmop, 2);
        cmop->cmo_curper = target;
        cmop->cmo_curdate = cm_period_curdate(cmop, target);
    }
    // Set even when the period does not move, because the date needed by an earlier index look-up
    // may still be in place.
    cmop->cmo_idx_need_date = cmop->cmo_curdate;
    double rate = 0.0;
    cm_run_trapped(
        cmop, [&] { rate = rate_by_round_type(cmop, crvp, round_type, term, indexnop); },
        [&] {
            // A raise skips the reset that follows the trapped call, so the same reset is repeated
            // here. The two must stay alike.
            if (moved) cmo_reset_definevar_flags(cmop, 8);
        });
    if (moved) cmo_reset_definevar_flags(cmop, 8);
    return rate;
}
