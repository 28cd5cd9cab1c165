/*
** Checks after parsing of expenses, optional redemptions and exchanges.
** A deal that declares none of them passes each check untouched.
*/
#include "engine/rules/cmovalidate_items.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/collat/cmocollat_later.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoutil.h"

namespace {

// Checks a parsed deal's expenses and exchange declarations and reports what breaks the rules. The
// expense check is a single walk whose failures are fatal. The exchange check keeps one mark word
// per tranche number: the exchange records set the named bit, the COMBINE_CLASSES walk then reads
// that bit and sets the combined bit, and the last loop reports EXCHANGE tranches left without a
// mark. These passes must stay in that order, since each reads what the ones before it wrote. A
// wrong tranche kind is fatal; the other exchange findings are graded by the deal's error level.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

enum { CLASS_DISTRIB_ROOTLIST = 4 };

bool root_distributes_by_rootlist(const CMO *cmop)
{
    // A deal without a root class answers false here, so a true result also tells the caller that
    // cmo_root_classp is not null.
    return cmop->cmo_root_classp && cmop->cmo_root_classp->class_distrib_class == CLASS_DISTRIB_ROOTLIST;
}

} // namespace

void cm_validate_expenses(CMO *cmop)
{
    const bool rootlist = root_distributes_by_rootlist(cmop);
    for (EXPENSE *expp = cmop->cmo_first_expp; expp; expp = expp->exp_next) {
        const char *name = cm_longname(expp->exp_name);
        if (expp->exp_pmtcalc == 0) fatal(cmop, cmopars_fmt("EXPENSE \"%s\" used but not fully defined", name));
        // Group 0 stands for the whole deal. A ROOT_LIST deal refuses such an expense, and any
        // other deal accepts it without the group tests below.
        if (expp->exp_groupno == 0) {
            if (rootlist) fatal(cmop, cmopars_fmt("ROOT_LIST deal can't have deal level expenses (\"%s\")", name));
            continue;
        }
        if (!rootlist) fatal(cmop, cmopars_fmt("Group level expenses only allowed in ROOT_LIST deals (\"%s\")", name));
        /* Under a root group declared ROOT_LIST the group must hang right
        ** under it; otherwise the root class's children stand for groups 1 .. n. */
        const bool allowed = cmop->cmo_root_group_kind == ROOT_GROUP_ROOT_LIST
                                 ? cm_group_is_root_listed(cmop, expp->exp_groupno)
                                 : expp->exp_groupno >= 1 && expp->exp_groupno <= cmop->cmo_root_classp->class_n_subclasses;
        // When the root's children stand for the groups, 3 subclasses allow groups 1, 2 and 3, and
        // group 4 is refused here.
        if (!allowed) fatal(cmop, cmopars_fmt("Group level expenses only allowed for ROOT_LIST groups (\"%s\")", name));
    }
}

namespace {

// Separate bits, so a tranche that is both named and combined holds 3 and neither mark hides the
// other.
enum { EXCH_MARK_NAMED = 1, EXCH_MARK_COMBINED = 2 };

TRANCHE *tranche_no(CMO *cmop, int n)
{
    /* The vector holds tranches 0 to cmo_vtranches_n. */
    if (!cmop->cmo_vtranches || n < 0 || n > cmop->cmo_vtranches_n) return nullptr;
    // The upper bound is inclusive: with cmo_vtranches_n at 5, number 5 is looked up and 6 gives
    // null. An entry may itself be null, so callers test the result.
    return cmop->cmo_vtranches[n];
}

/* Some block of a and some block of b lie in groups that depend on each other. */
bool related_by_groups(CMO *cmop, const TRANCHE *a, const TRANCHE *b)
{
    for (const BLOCK_REF *ea = a->t_block_list; ea; ea = ea->trblk_next) {
        const BLOCK *ba = ea->trblk_blkp ? ea->trblk_blkp : cmo_blockno_p(cmop, ea->trblk_blockno);
        if (!ba) continue;
        for (const BLOCK_REF *eb = b->t_block_list; eb; eb = eb->trblk_next) {
            const BLOCK *bb = eb->trblk_blkp ? eb->trblk_blkp : cmo_blockno_p(cmop, eb->trblk_blockno);
            if (!bb) continue;
            // A negative group number is treated as group 0 before the independence test.
            const int ga = ba->pb_groupno < 0 ? 0 : ba->pb_groupno;
            const int gb = bb->pb_groupno < 0 ? 0 : bb->pb_groupno;
            if (!cm_independent_groups(cmop, ga, gb)) return true;
        }
    }
    // Also the answer when either tranche has no block that resolves, so check_exchange_record
    // reports a tranche without blocks as unrelated.
    return false;
}

void check_exchange_record(CMO *cmop, const EXCHANGE *egp, std::vector<int32_t> &marks)
{
    for (int i = 0; i < egp->eg_ngiven; i++) {
        TRANCHE *trp = tranche_no(cmop, egp->eg_given[i]);
        if (!trp) continue;
        const char *name = cm_longname(trp->t_name);
        if (trp->t_kind != TRANCHE_KIND_EXCHANGE)
            fatal(cmop, cmopars_fmt("tranche %s defined in EXCHANGE, but tranche type is not EXCHANGE", name));
        // A date of 0 or less on either side skips this test, and a maturity equal to the exchange
        // date passes.
        if (egp->eg_date > 0 && cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED && trp->t_legal_maturity > 0 &&
            trp->t_legal_maturity < egp->eg_date && trp->t_type && strstr(trp->t_type, "GMC"))
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("Stated Maturity for EXCHANGE GMC tranche %s is earlier than MATURDATE in "
                                              "related DEFINE EXCHANGE statement",
                                              name)
                                      .c_str());
        // Leaving before the mark is set does no harm, because cm_validate_exchanges returns at
        // these same levels before it reads the marks.
        if (cmopars_errlevel(cmop) < CM_ERRLEVEL_SERIOUS) continue;
        if (trp->t_trancheno >= 0 && (size_t)trp->t_trancheno < marks.size()) marks[trp->t_trancheno] |= EXCH_MARK_NAMED;
        bool related = false;
        for (int k = 0; k < egp->eg_nreceived; k++) {
            if (egp->eg_received[k] == egp->eg_given[i])
                cmopars_graded_errdie(
                    cmop, CM_ERRLEVEL_SERIOUS,
                    cmopars_fmt("Tranche %s appears on both sides of DEFINE EXCHANGE statement", name).c_str());
            const TRANCHE *orig = tranche_no(cmop, egp->eg_received[k]);
            // Once one received tranche is related the group search stops, but the loop runs on so
            // that each received number is still compared with the given one.
            if (!related && orig && related_by_groups(cmop, trp, orig)) related = true;
        }
        if (!related)
            cmopars_graded_errdie(
                cmop, CM_ERRLEVEL_SERIOUS,
                cmopars_fmt("groupno of EXCHANGE tranche %s is not related to groups of original tranches", name).c_str());
    }
}

/* The tranches of a class of COMBINE_CLASSES: those it classes. */
void mark_combined_class(CMO *cmop, const CLASS *cp, const char *side, std::vector<int32_t> &marks)
{
    for (int n = 0; n <= cmop->cmo_vtranches_n; n++) {
        TRANCHE *trp = tranche_no(cmop, n);
        if (!trp || trp->t_classno != cp->class_no || (size_t)n >= marks.size()) continue;
        // The named bit is complete by now only because all exchange records are checked before
        // the first class is walked.
        if ((marks[n] & EXCH_MARK_NAMED) && cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("Tranche %s may not appear on %s-hand side of COMBINE_CLASSES and in "
                                              "DEFINE EXCHANGE",
                                              cm_longname(trp->t_name), side)
                                      .c_str());
        marks[n] |= EXCH_MARK_COMBINED;
    }
}

} // namespace

void cm_validate_exchanges(CMO *cmop)
{
    if (cmop->cmo_parent_cmop) return;
    /* Per tranche number: bit 0 named by an exchange, bit 1 used in COMBINE_CLASSES. */
    std::vector<int32_t> marks((size_t)(cmop->cmo_vtranches_n >= 0 ? cmop->cmo_vtranches_n + 1 : 0), 0);
    for (const EXCHANGE *egp = cmop->cmo_exchanges; egp; egp = egp->eg_next)
        if (egp->eg_type != EXCHANGE_TYPE_REFI && egp->eg_ngiven > 0) check_exchange_record(cmop, egp, marks);
    // Below this level the named bits were never set, so going on would report properly declared
    // tranches as undefined.
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_SERIOUS) return;
    for (int c = 1; cmop->cmo_vclasses && c <= cmop->cmo_nclasses; c++) {
        const CLASS *cp = cmop->cmo_vclasses[c];
        if (!cp || cp->class_ncombine <= 0 || !cp->class_vcombinep) continue;
        for (int i = 0; i < cp->class_ncombine; i++)
            if (cp->class_vcombinep[i]) mark_combined_class(cmop, cp->class_vcombinep[i], "right", marks);
        mark_combined_class(cmop, cp, "left", marks);
    }
    for (int i = 0; i <= cmop->cmo_vtranches_n; i++) {
        const TRANCHE *trp = tranche_no(cmop, i);
        if (!trp || trp->t_kind != TRANCHE_KIND_EXCHANGE) continue;
        // Either bit is enough: use in COMBINE_CLASSES excuses a tranche that no exchange record
        // names.
        if ((size_t)i < marks.size() && marks[i]) continue;
        // Only a t_cusip of exactly nine characters makes the missing declaration reportable; an
        // empty or shorter one is passed over.
        if (strlen(trp->t_cusip) != 9 || trp->t_role == TRANCHE_ROLE_MODELING_EXCHANGE) continue;
        if (trp->t_type && strstr(trp->t_type, "MODELING")) continue;
        cmopars_graded_errdie(
            cmop, CM_ERRLEVEL_SERIOUS,
            cmopars_fmt("EXCHANGE tranche %s is not defined in EXCHANGE", cm_longname(trp->t_name)).c_str());
    }
}
