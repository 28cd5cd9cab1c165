/*
** The text of a payment rule's parts, of a class tree and of the pool's
** speed for the payment-rule debugger's traces; written through the trace
** channel of engine/lang/cmodbg.h.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/lang/cmodbg.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "formula/parseval.h"

/* ---- Text of a rule part ---- */

namespace {

// Turns rule parts, class trees and the pool's speed into readable trace text, sent out in small
// fragments through cmo_dbg_io. cm_display_payrule prints one rule part per call, choosing words
// by the list it is given and by each argument's code or name. The two class walkers go down the
// tree, a parent before its subclasses, and write through show_fragment, which stays silent when
// the debugger is quiet. dbg_cur_preprate writes nothing and only returns a figure.
const char *expr_text(EXPR e) { return e ? (const char *)e : ""; }

const char *argkey_word(int code)
{
    // The position in this table is the meaning: word i belongs to code 9601 + i, so 9603 gives
    // THEN. Inserting or reordering a word shifts all those after it. Codes beyond the table print
    // as a question mark.
    static const char *const words[] = {"PRIOR", "AT", "THEN", "INTEREST", "OF", "ACCRUAL", "BALANCE", "PRINCIPAL",
                                        "BY", "INTPMT", "PRINCPMT", "MIN", "MAX", "BOND_VALUE", "PLUS", "MINUS",
                                        "HOLD+", "HOLD-", "HOLD", "CROSSOVER", "ORIGINAL_RATIO", "PRO_RATA", "FACTOR",
                                        "PCT", "CLASS", "GROUP", "CREDIT_ENHANCEMENT", "NOWHERE", "NOLIMIT",
                                        "CASH_ACCOUNT", "SCH", "BLK_EXPR", "DRF_SCHED"};
    const int i = code - 9601;
    return i >= 0 && i < (int)(sizeof words / sizeof words[0]) ? words[i] : "?";
}

} // namespace

void cm_display_payrule(CMO *cmop, PAY_RULE_PART *partp, const char *const *list, const char *label)
{
    if (cmop->cmo_dbg_quiet || !partp) return;
    // The kind of rule is recognised by the address of the list, not its contents, so callers must
    // pass pay_list, when_list or subject_list themselves; a copy would lose the special cases
    // below.
    const bool is_pay = list == pay_list, is_when = list == when_list;
    if (is_pay && partp->prp_kind == 24) return;
    char buf[512];
    // The prefix depends on what is known: the label alone when line display is off, otherwise the
    // source text if there is one, else the line number, which is left out when negative.
    if (!cmop->cmo_dbg_show_lines)
        snprintf(buf, sizeof buf, "  %s : ", label);
    else if (partp->prp_source)
        snprintf(buf, sizeof buf, " (%.200s) %s : ", partp->prp_source, label);
    else if (partp->prp_line < 0)
        snprintf(buf, sizeof buf, " %s : ", label);
    else
        snprintf(buf, sizeof buf, " (%4d) %s : ", partp->prp_line, label);
    cmo_dbg_io(cmop, buf);
    if (partp->prp_class) {
        cmo_dbg_io(cmop, "CLASS ");
        if (partp->prp_pay_option & 1) cmo_dbg_io(cmop, "LOSS ");
    }
    if (is_pay && partp->prp_paywhat) {
        snprintf(buf, sizeof buf, "%s ", paywhat_list[partp->prp_paywhat]);
        cmo_dbg_io(cmop, buf);
    }
    // Modifier codes start at 9501, so 9506 reads entry 5 of rulekey_list. The range test keeps
    // other values from indexing the list.
    if (partp->prp_modifier >= 9501 && partp->prp_modifier <= 9600) {
        snprintf(buf, sizeof buf, "%s ", rulekey_list[partp->prp_modifier - 9501]);
        cmo_dbg_io(cmop, buf);
    }
    snprintf(buf, sizeof buf, "%s (", list[partp->prp_kind]);
    cmo_dbg_io(cmop, buf);
    for (int s = 0; s < partp->prp_nsegs; s++) {
        // pos counts the arguments passed over as well, so it remains the true position in the
        // segment. skip is how many of the following arguments are already covered by a tranche
        // name just printed.
        int pos = 0, skip = 0;
        for (PAY_RULE_ARG *a = partp->prp_segs[s]; a; a = a->prap_next, pos++) {
            if (a->prap_super) cmo_dbg_io(cmop, " SUPER");
            /* the further blocks of a tranche shown by its name */
            if (skip > 0) {
                skip--;
                continue;
            }
            const int code = a->prap_code;
            // An argument without a name is told by its code alone, and the first matching test
            // wins. The small codes 0 to 5 are words only at certain places of a WHEN part;
            // elsewhere they fall through and may end up printed as plain numbers.
            if (!a->prap_name[0]) {
                if (is_when && ((pos == 0 && (partp->prp_kind == 15 || partp->prp_kind == 13)) ||
                                (pos == 1 && partp->prp_kind == 14)) && code >= 0 && code <= 5)
                    snprintf(buf, sizeof buf, " %s", bool_list[code]);
                else if (code >= 9601 && code <= 9699)
                    snprintf(buf, sizeof buf, " %s", argkey_word(code));
                else if (code >= PRAP_VAR_BASE && code < PRAP_VAR_BASE + cmop->cmo_n_definevars) {
                    // Codes from PRAP_VAR_BASE upward are defined variables, and the distance from
                    // the base is the variable's index.
                    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, code - PRAP_VAR_BASE);
                    snprintf(buf, sizeof buf, " %.200s", ep && ep->symvar_name ? ep->symvar_name : "?");
                } else if (code == PRAP_EXPR && is_pay && partp->prp_kind == 23 /* SELL_COLLAT */)
                    snprintf(buf, sizeof buf, "%.400s", expr_text(a->prap_expr));
                else if (code == PRAP_EXPR)
                    snprintf(buf, sizeof buf, " expr =>  %f", a->prap_expr ? cm_eval_expr(cmop, a->prap_expr) : 0.0);
                else if (code == PRAP_DATE)
                    snprintf(buf, sizeof buf, " %ld", (long)a->prap_date);
                else if (code == PRAP_NUMBER)
                    snprintf(buf, sizeof buf, a->prap_number == 1e20 ? "NOLIMIT" : " %f", a->prap_number);
                else if (code == PRAP_SUPER_ALONE)
                    buf[0] = 0;
                else
                    snprintf(buf, sizeof buf, " %d", code);
            } else if (a->prap_sched_by_name) {
                snprintf(buf, sizeof buf, " SCH\"%.200s\"", cm_longname(a->prap_name));
            } else if (a->prap_trno >= 0 && !(is_pay && partp->prp_kind == PAY_CREDIT_ENHANCEMENT)) {
                /* a tranche written by name stands for all its blocks: the
                ** name once, its other blocks that follow passed over */
                if (a->prap_trno > cmop->cmo_ntranches) cm_tranche_errdieno(cmop, a->prap_trno);
                // The name comes from the tranche record when there is one, and from the argument
                // itself otherwise.
                const TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[a->prap_trno] : nullptr;
                snprintf(buf, sizeof buf, " \"%.200s\"", cm_longname(trp ? trp->t_name : a->prap_name));
                // A tranche of three blocks allows up to two following arguments to be passed
                // over. For arguments A, A, A, B the trace shows A, B.
                const int more = trp ? trp->t_nblocks - 1 : 0;
                // Only an unbroken run of the same tranche is counted, so a later mention after
                // another argument is printed again.
                for (PAY_RULE_ARG *n = a->prap_next; n && skip < more && n->prap_trno == a->prap_trno; n = n->prap_next)
                    skip++;
            } else {
                snprintf(buf, sizeof buf, " \"%.200s\"", cm_longname(a->prap_name));
            }
            cmo_dbg_io(cmop, buf);
            /* NEGAM paid to one block with the balance going to another; the
            ** blocks of a tranche written by name carry their first block */
            if (const BLOCK *to = a->prap_name[0] && is_pay && !partp->prp_class && partp->prp_paywhat == PW_NEGAM
                                      ? static_cast<const BLOCK *>(a->prap_item)
                                      : nullptr;
                to && to->pb_blockno != code && (a->prap_trno < 0 || !to->pb_trp || to->pb_trp->t_trancheno != a->prap_trno)) {
                snprintf(buf, sizeof buf, " BALANCE_TO %.400s", dbgname_from_blkp(cmop, to));
                cmo_dbg_io(cmop, buf);
            }
            /* a comma before the next argument shown */
            PAY_RULE_ARG *next = a->prap_next;
            // Steps over the arguments that will not be shown, so the comma depends on the next
            // visible one and none is left hanging at the end of a segment.
            for (int k = 0; next && k < skip; k++) next = next->prap_next;
            if (next) cmo_dbg_io(cmop, ",");
        }
        // Segments are set apart by a semicolon, or by OVER where the rule expresses a ratio
        // between them; the last segment gets neither.
        if (s + 1 < partp->prp_nsegs)
            cmo_dbg_io(cmop, (list == subject_list && partp->prp_kind == SUBJECT_ORIGINAL_PROPORTION) ||
                                     (is_pay && partp->prp_kind == PAY_CONSTANT_RATIO)
                                 ? " OVER"
                                 : " ;");
    }
    cmo_dbg_io(cmop, " )");
    // The alternative part is only announced here; this call does not print it.
    if (partp->prp_or_next) cmo_dbg_io(cmop, " OR ");
    cmo_dbg_io(cmop, "\n");
}

namespace {

// Any type without its own case is shown as RULES.
const char *writedown_name(int type)
{
    switch (type) {
    case WDT_PRORATA: return "PRORATA";
    case WDT_PRORATA_BY_RULES: return "PRORATA_BY_RULES";
    case WDT_PRORATA_BY_GROUP: return "PRORATA_BY_GROUP";
    case WDT_SUBORD: return "SUBORD";
    case WDT_ROOTLIST: return "ROOTLIST";
    default: return "RULES";
    }
}

/* One fragment of the class display, written unless the debugger is quiet. */
void show_fragment(CMO *cmop, const std::string &text)
{
    if (!cmop->cmo_dbg_quiet) cmo_dbg_io(cmop, text.c_str());
}

} // namespace

// Prints a class with its direct subclasses and blocks, then repeats this for each subclass. Null
// subclasses are left out of the list and end their own recursion at once, so gaps in class_vsubp
// do no harm.
void cm_show_class_tree(CMO *cmop, CLASS *classp)
{
    if (!classp) return;
    // Copied into a string because the name is used again after further cm_longname calls for the
    // subclasses.
    const std::string name = cm_longname(classp->class_name);
    show_fragment(cmop, "\n\n\nCLASS " + name + " writedown: " + writedown_name(classp->class_writedown_type) + "  ");
    if (classp->class_n_subclasses > 0) {
        show_fragment(cmop, "\nCLASS " + name + " depends on subclasses: ");
        for (int i = 0; i < classp->class_n_subclasses; i++)
            if (classp->class_vsubp[i]) show_fragment(cmop, std::string("  ") + cm_longname(classp->class_vsubp[i]->class_name));
    }
    show_fragment(cmop, "\nCLASS " + name + " depends on blocks: ");
    for (int i = 0; i < classp->class_nblocks; i++)
        if (classp->class_vblkp && classp->class_vblkp[i])
            show_fragment(cmop, std::string("  ") + dbgname_from_blkp(cmop, classp->class_vblkp[i]));
    for (int i = 0; i < classp->class_n_subclasses; i++) cm_show_class_tree(cmop, classp->class_vsubp[i]);
}

// Visits the whole tree but writes only classes marked class_shiftint, each with its optimal
// allocation. An unmarked class does not stop the walk, so marked ones below it still appear.
void cm_show_shiftint_classes(CMO *cmop, CLASS *classp)
{
    if (!classp) return;
    /* A fragment of its caller's trace line: written, not paused at. */
    if (classp->class_shiftint) {
        char buf[128];
        snprintf(buf, sizeof buf, "%s %.2f  ", cm_longname(classp->class_name), classp->class_optimal_alloc);
        show_fragment(cmop, buf);
    }
    for (int i = 0; i < classp->class_n_subclasses; i++) cm_show_shiftint_classes(cmop, classp->class_vsubp[i]);
}

// Gives the speed for the current collateral period. Without a pool it is 0; without a speed
// vector it is the pool's single speed; otherwise it is read from the vector at cmo_collatper,
// with the pool's own shift passed along.
double dbg_cur_preprate(CMO *cmop)
{
    const MB *mbp = cm_thread_get_pool_mbp(cmop);
    if (!mbp) return 0.0;
    if (!mbp->mb_vspeeds || mbp->mb_n_speeds < 1) return mbp->mb_speed;
    return cmbs_vect_value(mbp->mb_vspeeds, mbp->mb_n_speeds, mbp->mb_vect_shift, cmop->cmo_collatper);
}
