/*
** Re-securitised collateral: full pools (FULL, MEGA, GIANT) turned into
** lines backed by their underlying deal, and the fraction of a child deal
** that its parent holds.
*/
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/load/cmodealref.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmoinfo.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "sys/compdate.h"
#include "sys/porttext_path.h"


namespace {

/* Marks of cmpiserv_flags2 set by the conversion. */
enum { MARK_OUTSIDE_PARTIAL = 0x10, MARK_BELOW_MIN = 0x20, MARK_CDU_INCOMPLETE = 0x40 };

// Sets one of the MARK_ bits in the pool's servicing record to show why a conversion was refused
// or incomplete. Whether the pool had a record is read before cm_pool_servp is called, since
// afterwards pi_servp can no longer tell. A record that exists just to carry the mark is flagged
// PISERV2_PLACEHOLDER.
void mark(CMO *cmop, POOL_INFO *pip, int bit)
{
    const bool made = !pip->pi_servp;
    CMO_PISERV_INFO *sp = cm_pool_servp(cmop, pip, false);
    if (made) sp->cmpiserv_flags2 |= PISERV2_PLACEHOLDER;
    sp->cmpiserv_flags2 |= bit;
}

// Picks the letter that opens the underlying deal's name. An explicit capital in pi_full_letter
// wins; any other value there falls through to the agency code. With pi_full_letter 0 and
// pi_agency 1 the letter is M, so loan 123 gives the deal name "M#123".
char underlying_letter(const POOL_INFO *pip)
{
    if (pip->pi_full_letter >= 'A' && pip->pi_full_letter <= 'Z') return (char)pip->pi_full_letter;
    switch (pip->pi_agency) {
    case 0: return 'P';
    case 1: return 'M';
    case 7: return 'Q';
    case 97: return 'D';
    case 98: return 'C';
    case 99: return 'F';
    default: return 'G';
    }
}

// Climbs the parent links to the root of the deal tree; a deal without a parent is its own top.
CMO *top_of(CMO *cmop)
{
    while (cmop->cmo_parent_cmop) cmop = cmop->cmo_parent_cmop;
    return cmop;
}

/* Whether the underlying deal's update files cover the months from the
** earlier to the later of the deal's and its top deal's update dates. */
bool underlying_files_ready(CMO *cmop, POOL_INFO *pip, const std::string &name)
{
    // Either deal may be ahead of the other, so the dates are ordered first and the loop below can
    // run forward. Dates 20240520 and 20240315 give the months 2403 to 2405, and three files are
    // looked for.
    const int64_t a = cmop->cmo_latest_cdu_date, b = top_of(cmop)->cmo_latest_cdu_date;
    const int from = (int)conv_yyyymmdd_to_yymm(std::min(a, b)), to = (int)conv_yyyymmdd_to_yymm(std::max(a, b));
    const bool partial = cmop->cmo_uses_cdp || cmop->cmo_latest_cdu_partial;
    const bool prepricing = cmop->cmo_altercollatp && cmop->cmo_altercollatp->altc_prepricing_reremic;
    // Without both update dates there is no range of months to check. The deal then counts as
    // ready unless its own latest update is a partial one.
    if (a <= 0 || b <= 0) return !partial;
    int found = 0;
    // Both end months are included, so equal dates still require one file.
    for (int yymm = from, k = 0; norvasys_yymm_diff(to, yymm) >= 0; yymm = norvasys_yymm_addmo(yymm, 1), k++) {
        // A partial update can stand in for the first month alone; the later months need a full
        // CDU file.
        const bool cdp = k == 0 && partial;
        char **dirpp = cdp ? &cmop->cmo_cdi_dir : &cmop->cmo_cdu_dir;
        char empty[1] = "";
        char *none = empty;
        char *fname = norvasys_make_filename(*dirpp ? dirpp : &none, name.c_str(), cdp ? "CDP" : "CDU", nullptr, 1, yymm,
                                             &cmop->cmo_sys);
        // A file name that could not be made counts as a missing file. The name is freed before
        // the result is acted on, so the early return below does not leak it.
        const bool exists = fname && cmo_access(cmop, fname) == 0;
        if (fname) norvasys_free(fname, 0, &cmop->cmo_sys, nullptr);
        if (!exists) {
            mark(cmop, pip, MARK_CDU_INCOMPLETE);
            // The first missing month ends the search. The gap is accepted just for a partial,
            // prepricing deal that already had an earlier month; with found still 0 the answer is
            // no. The mark stays on the pool in both cases.
            return partial && prepricing && found > 0;
        }
        found++;
    }
    return true;
}

// Shared last step of both ways a pool becomes a re-securitised line. The cash-flow type is set
// after process_underlying_cmo, so 32 stands whatever that call leaves there.
void process_as_underlying(CMO *cmop, POOL_INFO *pip)
{
    process_underlying_cmo(cmop, pip, 1);
    pip->pi_cftype = 32;
}

} // namespace

// Applies the tests in order, each one skipped once an earlier one has failed: kind of pool and
// deal mode, partial groups, minimum contribution, then update files. Passing all of them renames
// the pool to its underlying deal. A pool that fails is still processed as an underlying line when
// its record letter is R, so a return of 1 does not prove that the pool was renamed or counted.
int cm_convert_mega_to_reremic(CMO *cmop, POOL_INFO *pip, int letter)
{
    bool convert = false;
    std::string name;
    if (pip->pi_full_pool == 1 && (cmop->cmo_deal_mode == 4 || cmop->cmo_explode_pools == 1)) {
        convert = true;
        /* 2 */
        if (cmop->cmo_dealpart_status == 1 && pip->pi_groupno != 0 &&
            !cm_group_in_partial_groups_list(cmop, pip->pi_groupno, cmop->cmo_dealpart_vgroupnos,
                                             cmop->cmo_n_dealpart_groups)) {
            // Group 0 is exempt from the partial-deal test; a pool of any other group must be in
            // the deal's list of partial groups.
            mark(cmop, pip, MARK_OUTSIDE_PARTIAL);
            convert = false;
        }
        /* 3 */
        const double min = cmop->cmo_alteroptp ? cmop->cmo_alteroptp->alto_explode_contribution_min : 500.0;
        // The pool's balance is scaled by the deal's share in the top deal and must be strictly
        // above the minimum. With the default 500, a balance of 1,000,000 at a share of 0.0005
        // gives exactly 500 and is not converted. The negated comparison also turns away a result
        // that is not a number.
        if (convert && !(pip->pi_curbal * cmop->cmo_top_share > min)) {
            mark(cmop, pip, MARK_BELOW_MIN);
            convert = false;
        }
        if (convert) {
            /* 4: the loan id names a file; one that could lead out of the
            ** deal directory is refused before any file is looked at. */
            name = cmopars_fmt("%c#%s", underlying_letter(pip), cm_longname(pip->pi_pnum));
            cm_refuse_unsafe_deal_filename(
                cmop, name.c_str(),
                cmopars_fmt("For deal %.200s loan %s underlying deal", cmop->cmo_dealname, cm_longname(pip->pi_pnum))
                    .c_str());
            convert = underlying_files_ready(cmop, pip, name);
        }
    }
    if (convert) {
        /* 6 */
        cmop->cmo_n_mega_to_reremic++;
        /* The old loan id goes with its long-name copy; a deal name too
        ** long for the field is kept in the field's long-name form. */
        cmo_free_embed_longname(cmop, pip->pi_pnum);
        // The name must leave room for the terminating zero, hence the strict comparison. It is a
        // separate string built from the old loan id earlier, so it outlives the release of that
        // id's long-name copy just above.
        if (name.size() < PI_NAME_SIZE)
            snprintf(pip->pi_pnum, PI_NAME_SIZE, "%s", name.c_str());
        else if (cm_embed_longname_in_shortname(cmop, pip->pi_pnum, PI_NAME_SIZE, name.c_str(), (int)name.size(), 1))
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("For deal %.200s no memory for the underlying deal name %s", cmop->cmo_dealname,
                                  name.c_str())
                          .c_str(),
                      "", "");
        // For a line backed by a deal, pi_type holds a tranche name, which is how
        // cm_calc_child_frac_to_parent looks it up; a converted pool therefore refers to tranche
        // "1".
        snprintf(pip->pi_type, PI_NAME_SIZE, "1");
        process_as_underlying(cmop, pip);
        return 1;
    }
    /* 7 */
    if (letter != 'R') return 0;
    // An R line keeps the names it was read with and does not add to cmo_n_mega_to_reremic.
    process_as_underlying(cmop, pip);
    return 1;
}

// Adds up the balances the parent's pools hold in the child, each times its percentage, and
// divides by the child's deal size. Pools of 40 million at 50 percent and 30 million at 100
// percent in a deal of 100 million give (20 + 30) / 100 = 0.5.
double cm_calc_child_frac_to_parent(CMO *parentp, CMO *childp)
{
    /* 1 */
    const DEALREF *own = childp->cmo_parent_dealrefp;
    // A cmo_parent_dealrefp that holds the address of its own field counts as unset, just like
    // null.
    if (!own || (const void *)own == (const void *)&childp->cmo_parent_dealrefp) return 1.0;
    if (!childp->cmo_is_mega && !childp->cmo_has_pass_thru_tranches) return 1.0;
    /* 2 */
    double sum = 0.0;
    // References are matched by deal name, and several entries with the child's name all add to
    // the same sum.
    for (const DEALREF *r = parentp->cmo_dealrefp; r; r = r->dr_next) {
        if (!r->dr_dealname || !childp->cmo_dealname || strcmp(r->dr_dealname, childp->cmo_dealname) != 0) continue;
        // The pool array ends at its first null or at DEALREF_N_PARENT_PIPS, so a full array has
        // no terminator to rely on.
        int n = 0;
        while (n < DEALREF_N_PARENT_PIPS && r->dr_parent_pips[n]) n++;
        // The choice of percentage is made once per reference. If one pool has a positive
        // principal percentage, the principal percentage is used for all of them: pools with 50
        // principal and 0 principal / 50 interest count as 50 and 0.
        bool by_princ = false;
        for (int i = 0; i < n; i++)
            if (r->dr_parent_pips[i]->pi_pct_princ > 0) by_princ = true;
        for (int i = 0; i < n; i++) {
            const POOL_INFO *pip = r->dr_parent_pips[i];
            TRANCHE *trp = nullptr;
            // A mega child needs no tranche check. For other children, one pool whose tranche is
            // missing or not pass-through drops the sum so far and makes the whole answer 1.0.
            if (!childp->cmo_is_mega) {
                trp = cmo_child_trname_to_trp(parentp, childp, pip->pi_type, 0);
                if (!trp || !trp->t_pass_thru) return 1.0;
            }
            double bal = pip->pi_origbal;
            // A negative original balance means that the pool states none, and the tranche's own
            // is taken instead. Zero is a stated balance and adds nothing.
            if (bal < 0) {
                if (!trp) trp = cmo_child_trname_to_trp(parentp, childp, pip->pi_type, 0);
                if (!trp) {
                    const std::string msg =
                        cmopars_fmt("Tranche %s not in deal %.200s", pip->pi_type, childp->cmo_dealname);
                    cm_errdie(parentp, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
                    return 1.0;
                }
                bal = trp->t_origbal;
            }
            sum += bal * (by_princ ? pip->pi_pct_princ : pip->pi_pct_int) * 0.01;
        }
    }
    /* 3 */
    if (sum > 0 && childp->cmo_deal_size > 0) return sum / childp->cmo_deal_size;
    return 1.0;
}

// Each pool that is not a full pool qualifies either through a repline deal name or through the
// override settings of the top deal. The hook then sees the pool, under the repline's names if it
// has them, and its answer decides whether those names stay. A next-pay update date that is set
// and not after the latest update date ends the whole walk at the first qualifying pool; it does
// not just skip that pool.
void cm_convert_reremic_replines(CMO *cmop)
{
    const QELMMISC_ALTERUSE *up = top_of(cmop)->cmo_alterusep;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        /* 1, 2 */
        const CMO_PI_REPLINE *rp = pip->pi_internalp ? pip->pi_internalp->piinternal_replinep : nullptr;
        const bool repline = cmop->cmo_has_repline_ids && rp && rp->repl_dealname && *rp->repl_dealname;
        if (pip->pi_full_pool) continue;
        /* 3 */
        if (!repline) {
            // A deal without asset types gets -1, which fails the test for 19 and 20 below.
            const int primary = cmop->cmo_asset_types ? cmop->cmo_asset_types[0] : -1;
            if (!up || up->altu_override_asset_accepted != 1) continue;
            if (primary != 19 && primary != 20) continue; /* CLN, CDO */
            if (cmop->cmo_category != CMO_CATEGORY_WL) continue;
            if (pip->pi_category != 5 && pip->pi_category != 7) continue; /* HIYLD, REF */
            if (cmop->cmo_no_override_asset == 2) continue;
        }
        /* 4 */
        if (cmop->cmo_nextpay_upd_date && cmop->cmo_nextpay_upd_date <= cmop->cmo_latest_cdu_date) return;
        /* 5 */
        if (cmop->cmo_dealpart_status == 1 && pip->pi_groupno != 0 &&
            !cm_group_in_partial_groups_list(cmop, pip->pi_groupno, cmop->cmo_dealpart_vgroupnos,
                                             cmop->cmo_n_dealpart_groups))
            continue;
        /* 6: the repline's names stand in the pool for the hook's call. */
        char pnum[PI_NAME_SIZE], type[PI_NAME_SIZE];
        // The whole fields are saved, not just their text, because a field may hold the embedded
        // long-name form. Both restoring it and releasing its copy need that form intact.
        memcpy(pnum, pip->pi_pnum, PI_NAME_SIZE);
        memcpy(type, pip->pi_type, PI_NAME_SIZE);
        if (repline) {
            CMO_PI_INTERNAL *ip = cm_pi_own_internalp(cmop, pip);
            if (!ip->piinternal_replinep) {
                ip->piinternal_replinep =
                    (CMO_PI_REPLINE *)norvasys_sizemalloc_exact(sizeof(CMO_PI_REPLINE), &cmop->cmo_sys, nullptr);
                ip->piinternal_replinep->repl_value = -1e-20;
            }
            // The names are read from the record the pool holds now, since rp was taken before
            // cm_pi_own_internalp was called.
            const CMO_PI_REPLINE *own = ip->piinternal_replinep;
            snprintf(pip->pi_pnum, PI_NAME_SIZE, "%s", own->repl_dealname ? own->repl_dealname : "");
            snprintf(pip->pi_type, PI_NAME_SIZE, "%s", own->repl_trname ? own->repl_trname : "");
        }
        /* 7 */
        auto restore = [&] {
            memcpy(pip->pi_pnum, pnum, PI_NAME_SIZE);
            memcpy(pip->pi_type, type, PI_NAME_SIZE);
        };
        int taken = 0;
        // The second function puts the saved names back if the hook raises an error, so the pool
        // does not keep names the hook never accepted.
        cm_run_trapped(
            cmop, [&] { taken = cm_call_override_asset_parse_fcn(cmop, pip, 0); },
            [&] {
                if (repline) restore();
            });
        if (taken) {
            /* The pool keeps the repline's names: the long-name copies of
            ** its own names that the saved fields refer to go. */
            if (repline) {
                cmo_free_embed_longname(cmop, pnum);
                cmo_free_embed_longname(cmop, type);
            }
            // This address of the pool's own name field is a marker and not a deal: pi_cmop is
            // non-null afterwards but must not be followed as a CMO.
            pip->pi_cmop = (CMO *)(void *)pip->pi_pnum; /* the host supplies the asset */
            cmo_free_pi_armp(cmop, &pip->pi_armp);
            pip->pi_armp = nullptr;
        } else if (repline) {
            // The hook declined, so the pool gets its own names back. A pool without a repline had
            // nothing replaced.
            restore();
        }
    }
}
