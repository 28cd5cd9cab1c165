/*
** from: checks of the rule pass and the default from: parts of the pass
** after it: every rule of a deal with a class tree ends with an explicit
** source (a class deduced from its pay targets, or NOWHERE), which is what
** the rule interpreter executes. Also the source class of a rule, the walk
** above dummy classes and the sub-account arguments V0..V9.
*/
#include <cstring>
#include <string>

#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_num.h"

// Checks the from: chain of a pay rule and later fills in a source where the chain names none or
// names only sub-accounts. validate_from_rules walks the linked parts, reports bad kinds and
// combinations, unlinks a repeated class and marks classes named as sources.
// cm_build_default_from_rule then deduces a class from the pay targets, and cm_go_up_if_dummy
// climbs above dummy classes but may stop at one carrying that mark. The rules must therefore have
// been checked before defaults are built, or the climb can end at another class.
const int from_combo_list[16] = {196, 4, 36, 129, 1, 199, 231, 230, 2, 34, 64, 2080, 1026, 5, 37, 295};

namespace {

// Values of prp_kind in a from: part. They are also the base-32 digits of the codes in
// from_combo_list, so each must stay below 32, and renumbering one means recoding that list.
enum {
    FK_BOND_VALUE = 0, FK_ACCRUAL = 1, FK_SPREAD = 2, FK_SUBACCOUNT = 4, FK_CLASS = 6, FK_CASH_ACCOUNT = 9,
    FK_NOWHERE = 10, FK_HEDGE = 11
};
// Keyword codes found in prap_code, the same field that holds block, class and group numbers. What
// a number means depends on its place in the argument list, so readers test the range or look for
// the keyword before it.
enum { ARG_OF = 9605, ARG_CLASS = 9625, ARG_GROUP = 9626, ARG_CASH_ACCOUNT = 9630, MOD_NEGATIVE = 9509 };
enum {
    PK_ORIGINAL_RATIO = 5, PK_CREDIT = 8, PK_CONCURRENT = 9, PK_RATIO = 10, PK_DECREMENT = 12, PK_INCREMENT = 13,
    PK_RECOLLAT = 18, PK_SELL_COLLAT = 23
};
enum { CATEGORY_SWAP = 4, CATEGORY_DEBENTURE = 6, CLASS_DISTRIB_ROOTLIST = 4 };

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }
// Raises only at an error level of 0 or more. Below that it does nothing and control goes on, so
// the code after a call has to cope with the bad input.
void checked_fatal(CMO *cmop, const std::string &msg)
{
    if (cmopars_errlevel(cmop) >= 0) fatal(cmop, msg);
}
void graded(CMO *cmop, int level, const std::string &msg) { cmopars_graded_errdie(cmop, level, msg.c_str()); }

bool has_class_tree(CMO *cmop) { return cmop->cmo_root_classp != nullptr; }
bool paid_down(CMO *cmop) { return cmop->cmo_deal_paid_down_date != 0; }

PAY_RULE_ARG *first_arg(PAY_RULE_PART *p) { return p && p->prp_nsegs > 0 ? p->prp_segs[0] : nullptr; }

// Class numbers start at 1. A number outside 1..cmo_nclasses gives null, which lets the caller
// pass an unchecked argument code.
CLASS *class_by_no(CMO *cmop, int n)
{
    if (n < 1 || n > cmop->cmo_nclasses) return nullptr;
    return cmo_classno_p(cmop, n);
}

// Records that some from: names this class; cm_go_up_if_dummy reads the mark. Numbers out of range
// are ignored, since callers hand over raw argument codes.
void mark_from_source(CMO *cmop, int classno)
{
    if (classno < 1 || classno > cmop->cmo_nclasses) return;
    if (CLASS *cp = cmo_classno_p(cmop, classno)) cp->class_is_from_source = 1;
}

/* The checks of a from: CASH_ACCOUNT argument a (the keyword's first one). */
void cash_account_checks(CMO *cmop, PAY_RULE *rulep, PAY_RULE_ARG *a)
{
    CLASS *root = cmop->cmo_root_classp;
    const bool rootlist = root && root->class_distrib_class == CLASS_DISTRIB_ROOTLIST;
    const int nroot = root ? root->class_n_subclasses : 0;
    // Stays -1 when the argument list names no group.
    int G = -1;
    if (PAY_RULE_ARG *g = a ? a->prap_next : nullptr) {
        if (g->prap_code != ARG_GROUP) checked_fatal(cmop, "bad from: CASH_ACCOUNT() - \"GROUP\" keyword expected");
        PAY_RULE_ARG *m = g->prap_next;
        if (!m) {
            checked_fatal(cmop, "bad from: CASH_ACCOUNT() - groupno expected");
            return;
        }
        if (m->prap_next) checked_fatal(cmop, "bad from: CASH_ACCOUNT() - unexpected info after groupno");
        if (!rootlist) checked_fatal(cmop, "Only ROOTLIST deals may use groupno in \"from: CASH_ACCOUNT()\"");
        G = m->prap_code;
        bool found = false;
        // Compares with the listed group numbers, not with positions. With members 2, 5, 7 group 5
        // matches at i = 2, while 3 matches nothing; without a root list group the numbers
        // 1..nroot themselves match.
        for (int i = 1; i <= nroot && !found; i++) found = cm_root_listed_group(cmop, i) == G;
        if (!found) checked_fatal(cmop, "groupno used in \"from: CASH_ACCOUNT()\" does not match ROOTLIST");
    }
    if (!rootlist || cmopars_errlevel(cmop) < CM_ERRLEVEL_MODERATE) return;
    // The lower bound is needed here: without a root list group cm_group_is_root_listed only
    // compares with an upper bound and would accept the -1 of an omitted group.
    const bool root_listed = G >= 1 && cm_group_is_root_listed(cmop, G);
    if (root_listed || paid_down(cmop) || cmop->cmo_parent_cmop || cmop->cmo_rootlist_cash_account_ok) return;
    // A rule in the section that an optional redemption names as its distribution rules is exempt
    // from the group requirement.
    for (OPTREDEEM *op = cmop->cmo_first_optrp; op; op = op->optr_next)
        if (rulep->pr_section && op->optr_distr_rules && !strcmp(op->optr_distr_rules, rulep->pr_section)) return;
    graded(cmop, CM_ERRLEVEL_MODERATE, "from: CASH_ACCOUNT() must specify a root listed group in a root listed deal");
}

/* A new default part with one argument, as the rule's whole from: chain or
** appended to it. */
PAY_RULE_PART *new_default_part(CMO *cmop, int kind)
{
    /* Until the part is whole, what is made of it is this function's: a
    ** request that fails (a raise) or comes back empty releases the rest. */
    struct Pieces {
        CMO *cmop;
        PAY_RULE_PART *partp = nullptr;
        PAY_RULE_ARG **segs = nullptr;
        PAY_RULE_ARG *argp = nullptr;
        ~Pieces()
        {
            NORVASYS *sysp = cmopars_sysp(cmop);
            if (argp) norvasys_free(argp, 0, sysp, nullptr);
            if (segs) norvasys_free(segs, 0, sysp, nullptr);
            if (partp) norvasys_free(partp, 0, sysp, nullptr);
        }
    } made{cmop};
    made.partp = (PAY_RULE_PART *)norvasys_sizemalloc_exact(sizeof(PAY_RULE_PART), cmopars_sysp(cmop), nullptr);
    if (made.partp)
        made.segs = (PAY_RULE_ARG **)norvasys_sizemalloc_exact(sizeof(PAY_RULE_ARG *), cmopars_sysp(cmop), nullptr);
    if (made.segs)
        made.argp = (PAY_RULE_ARG *)norvasys_sizemalloc_exact(sizeof(PAY_RULE_ARG), cmopars_sysp(cmop), nullptr);
    // Each request is made only if the one before it succeeded, so testing the last pointer covers
    // all three.
    if (!made.argp) fatal(cmop, "Out of memory for the default from: rule");
    PAY_RULE_PART *partp = made.partp;
    PAY_RULE_ARG **segs = made.segs;
    PAY_RULE_ARG *argp = made.argp;
    // Hands ownership to the locals. The destructor of made also runs on the normal way out and
    // would otherwise free the part being returned.
    made.partp = nullptr, made.segs = nullptr, made.argp = nullptr;
    partp->prp_kind = (unsigned char)kind;
    partp->prp_nsegs = 1;
    partp->prp_segs_cap = 1;
    partp->prp_segs = segs;
    segs[0] = argp;
    return partp;
}

// Makes an unlinked argument naming the class by number and name. It sets no line number; both
// callers copy one in after linking it.
PAY_RULE_ARG *new_class_arg(CMO *cmop, CLASS *cp)
{
    auto *argp = (PAY_RULE_ARG *)norvasys_sizemalloc_exact(sizeof(PAY_RULE_ARG), cmopars_sysp(cmop), nullptr);
    if (!argp) fatal(cmop, "Out of memory for the default from: rule");
    argp->prap_code = cp->class_no;
    argp->prap_trno = -1;
    cm_trname_cpy(cmop, argp->prap_name, cp->class_name, 1);
    return argp;
}

// The class of the pay targets, moved above dummy classes. Null means that nothing could be
// deduced, and each caller decides whether that is an error.
CLASS *deduced_class(CMO *cmop, PAY_RULE *rulep)
{
    CLASS *cp = cm_deduce_class_from_pay_rule(cmop, rulep);
    return cp ? cm_go_up_if_dummy(cmop, cp, rulep->pr_pay, "DEDUCE_CLASS_FROM_PAY_RULE") : nullptr;
}

// Completes a from: SUBACCOUNT that names no source. The first segment must start with
// sub-accounts; if nothing follows them, the keyword CLASS and a class are appended, so V0, V1
// becomes V0, V1, CLASS, n. The class comes from the rule's single from: CLASS if there is one,
// else from the pay targets.
void default_for_subaccount(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *S, PAY_RULE_PART *C1, PAY_RULE_PART *C2)
{
    PAY_RULE_ARG *a = first_arg(S), *last = nullptr;
    while (a && prap_to_subacct(cmop, a, 0) >= 0) {
        last = a;
        a = a->prap_next;
    }
    if (!last) {
        PAY_RULE_ARG *f = first_arg(S);
        cm_prap_errdie(cmop, f, f ? f->prap_line : S->prp_line, "Bad \"from: SUBACCOUNT\"");
        return;
    }
    if (a) return; /* an explicit source follows the sub-accounts */
    CLASS *cp = nullptr;
    // validate_from_rules has already unlinked a from: CLASS that repeats the recorded class. Two
    // that are still here leave no single class to append, and this is fatal at any error level.
    if (C2) {
        cmop->cmo_cur_lineno = first_arg(C2) ? first_arg(C2)->prap_line : C2->prp_line;
        fatal(cmop, "Multiple \"from: CLASS\" not allowed with \"from: SUBACCOUNT\"");
    } else if (C1) {
        PAY_RULE_ARG *c = first_arg(C1);
        // Accepts just one segment with one argument that is a valid class number. The condition
        // also assigns cp, which is used below.
        if (C1->prp_nsegs != 1 || !c || c->prap_next || !(cp = class_by_no(cmop, c->prap_code)))
            fatal(cmop, "Need simpler \"from: CLASS\" prior to \"from: SUBACCOUNT\"");
    } else {
        cp = deduced_class(cmop, rulep);
    }
    if (!cp) {
        cmop->cmo_cur_lineno = first_arg(S)->prap_line;
        fatal(cmop, "Unable to use rule with SUBACCOUNT; need explicit CLASS in from: SUBACCOUNT()");
        return;
    }
    auto *kw = (PAY_RULE_ARG *)norvasys_sizemalloc_exact(sizeof(PAY_RULE_ARG), cmopars_sysp(cmop), nullptr);
    if (!kw) fatal(cmop, "Out of memory for the default from: rule");
    kw->prap_code = ARG_CLASS;
    kw->prap_trno = -1;
    kw->prap_line = last->prap_line;
    // The keyword is linked before the class argument is requested, so that if this request
    // raises, the keyword already belongs to the rule and is released with it.
    last->prap_next = kw;
    kw->prap_next = new_class_arg(cmop, cp);
    kw->prap_next->prap_line = last->prap_line;
}

} // namespace

// Turns an argument code into a sub-account index: PRAP_VAR_BASE + 2 gives 2, provided more than
// two variables are defined. Otherwise the result is -1, reported only if must is set, which lets
// default_for_subaccount use it as a plain test for the end of the list.
int prap_to_subacct(CMO *cmop, PAY_RULE_ARG *prap, int must)
{
    const int n = prap ? prap->prap_code - PRAP_VAR_BASE : -1;
    if (prap && prap->prap_code >= PRAP_VAR_BASE && n < cmop->cmo_n_definevars) return n;
    if (must) cm_prap_errdie(cmop, prap, prap ? prap->prap_line : 0, "FROM: SUBACCOUNT not V0..V9");
    return -1;
}

// Looks only at the first pay: part. Write-down and notional pays draw on the root class, a pay to
// classes draws on the parent of the first class, and a pay to blocks on the class of the first
// block that has one. Some kinds have no deducible source and return null without a message; a
// search that finds no block is reported.
CLASS *cm_deduce_class_from_pay_rule(CMO *cmop, PAY_RULE *rulep)
{
    PAY_RULE_PART *p = rulep->pr_pay;
    if (!p) return nullptr;
    if (p->prp_kind == PK_DECREMENT || p->prp_kind == PK_INCREMENT) return nullptr;
    if (rulep->pr_has_writedown_pay || rulep->pr_has_notional_pay) return cmop->cmo_root_classp;
    if (p->prp_class) {
        PAY_RULE_ARG *a = first_arg(p);
        CLASS *cp = a ? cmo_classno_p(cmop, a->prap_code) : nullptr;
        if (!cp) cm_class_errdieno(cmop, a ? a->prap_code : 0);
        return cp ? cp->class_parentp : nullptr;
    }
    if ((p->prp_kind == PK_RECOLLAT && p->prp_modifier == MOD_NEGATIVE) || p->prp_kind == PK_SELL_COLLAT ||
        p->prp_kind == PK_CREDIT)
        return nullptr;
    PAY_RULE_ARG *firstp = nullptr;
    for (int s = 0; s < p->prp_nsegs; s++)
        for (PAY_RULE_ARG *a = p->prp_segs[s]; a; a = a->prap_next) {
            if (!firstp) firstp = a;
            // Keyword codes and other numbers that can't be block numbers are passed over. With 20
            // blocks, the arguments 9605, 7 skip the first and look up block 7.
            if (a->prap_code < 1 || a->prap_code > cmop->cmo_nblocks) continue;
            BLOCK *bp = cmo_blockno_p(cmop, a->prap_code);
            if (bp && bp->pb_classp) return bp->pb_classp;
        }
    cm_prap_errdie(cmop, firstp, firstp ? firstp->prap_line : p->prp_line,
                   "Can't deduce source CLASS for pay rule.\n      Rule must be preceded by explicit source: for example, "
                   "from: CLASS(\"SENIOR\")");
    return nullptr;
}

// Returns a class that is not a dummy, or has no parent, unchanged. From a dummy it climbs to the
// nearest dummy marked as a source, else to the first ancestor that is no dummy or is the root.
// For D2 under D1 under SENIOR, both dummies, the result is SENIOR, or D1 if only D1 is marked. A
// null rule suppresses the message about paid classes.
CLASS *cm_go_up_if_dummy(CMO *cmop, CLASS *classp, PAY_RULE_PART *rule, const char *)
{
    if (!classp) return nullptr;
    if (!(classp->class_markbits & CLASS_MARK_DUMMY) || !classp->class_parentp) return classp;
    /* Bounded by the class count: the tree is not validated yet at load. */
    CLASS *cp = classp;
    for (int guard = 0; guard <= cmop->cmo_nclasses + 1; guard++) {
        if (rule && cp->class_paid_by_class_rule && cmopars_errlevel(cmop) > 0)
            graded(cmop, CM_ERRLEVEL_SERIOUS,
                   cmopars_fmt("Payrules at CDI line %d require explicit \"from: CLASS\" rule", rule->prp_line));
        /* The load-time account of a class is 0: an old paid-down deal's
        ** class-account rule stops at no class here. */
        const int64_t pd = cmop->cmo_deal_paid_down_date;
        const bool old_rule = pd >= 1 && pd <= 20030907;
        // For the old paid-down deals the source mark is ignored and the climb goes on past marked
        // dummies.
        if (!old_rule && cp->class_is_from_source) return cp;
        CLASS *up = cp->class_parentp;
        if (!up || !(up->class_markbits & CLASS_MARK_DUMMY) || !up->class_parentp) return up ? up : cp;
        cp = up;
    }
    fatal(cmop, "cm_go_up_if_dummy: class parents form a cycle");
    return nullptr;
}

// Checks one rule's from: chain and may shorten it. Much of it is graded by error level, and
// paid-down deals skip several checks, so a chain that comes through has not necessarily met every
// rule below.
void validate_from_rules(CMO *cmop, PAY_RULE *rulep)
{
    if (!rulep->pr_from) {
        PAY_RULE_ARG *a = first_arg(rulep->pr_pay);
        const int line = rulep->pr_pay ? rulep->pr_pay->prp_line : 0;
        (void)a;
        // These pays need a source written out. Left alone, cm_deduce_class_from_pay_rule would
        // give them the root class as a default, so they are stopped here at any error level.
        if (rulep->pr_has_writedown_pay)
            fatal(cmop, cmopars_fmt("pay:%s requires from:SUBACCOUNT or from:NOWHERE at line %d",
                                    "WRITEDOWN/WRITEUP/LOSS_INTEREST", line));
        else if (rulep->pr_has_notional_pay)
            fatal(cmop, cmopars_fmt("pay:%s requires from:SUBACCOUNT or from:NOWHERE at line %d", "NOTIONAL_BALANCE", line));
        return;
    }
    const bool tree = has_class_tree(cmop), pd = paid_down(cmop);
    // recorded is the class number that the chain has settled on so far, -1 for none; n counts the
    // parts and K codes their kinds in order.
    int recorded = -1, n = 0, K = 0;
    bool accrual_seen = false, subacct_seen = false, hedge_reported = false;
    // Points at the link that holds the current part, so the head of the chain and a later part
    // are unlinked in the same way.
    PAY_RULE_PART **linkp = &rulep->pr_from;
    for (PAY_RULE_PART *F = *linkp; F;) {
        PAY_RULE_PART *next = F->prp_next;
        const int k = F->prp_kind;
        // Messages raised without an argument of their own take their line from here.
        if (PAY_RULE_ARG *a = first_arg(F)) cmop->cmo_cur_lineno = a->prap_line;
        bool removed = false;
        if (k != FK_SUBACCOUNT && k != FK_NOWHERE) {
            if (rulep->pr_has_writedown_pay)
                checked_fatal(cmop, "pay:WRITEDOWN/WRITEUP/LOSS_INTEREST can only have from:SUBACCOUNT or from:NOWHERE");
            else if (rulep->pr_has_notional_pay)
                checked_fatal(cmop, "pay:NOTIONAL_BALANCE can only have from:SUBACCOUNT or from:NOWHERE");
        }
        switch (k) {
        case FK_BOND_VALUE:
            if (cmop->cmo_has_shiftint)
                checked_fatal(cmop, "Can't use \"from: BONDVAL\" in deal with shifting interest. Use \"calc: xx%*PDA\" or "
                                    "\"subjto: PROP()\"");
            if (tree) checked_fatal(cmop, "Can't use \"from:BOND_VALUE\" in deal with class tree");
            break;
        case FK_ACCRUAL: {
            bool has_of = false;
            for (int s = 0; s < F->prp_nsegs && !has_of; s++)
                for (PAY_RULE_ARG *a = F->prp_segs[s]; a; a = a->prap_next)
                    if (a->prap_code == ARG_OF) has_of = true;
            // An ACCRUAL with OF needs a class. One recorded by an earlier part will do; otherwise
            // the pay targets must yield it.
            if (tree && has_of && !pd && recorded < 0 && !cm_deduce_class_from_pay_rule(cmop, rulep))
                checked_fatal(cmop, "Can't deduce source CLASS for allocation block. Pay rule must be preceded by "
                                    "explicit source: e.g. from: CLASS(\"SENIOR\")");
            accrual_seen = true;
            break;
        }
        case FK_SPREAD:
            rulep->pr_from_spread = 1;
            if (tree && !pd && cmopars_errlevel(cmop) >= CM_ERRLEVEL_SERIOUS)
                graded(cmop, CM_ERRLEVEL_SERIOUS, "Can't use \"from:SPREAD\" in deal with class tree");
            break;
        case FK_SUBACCOUNT:
            // The flag lives in the deal, not in this call, and is not cleared here. A sub-account
            // statement met before this rule's chain therefore counts as well as an earlier part
            // of the same chain.
            if (cmop->cmo_rule_has_subaccount && !pd && cmopars_errlevel(cmop) >= CM_ERRLEVEL_SERIOUS)
                graded(cmop, CM_ERRLEVEL_SERIOUS,
                       "Payment rule segment can have only one \"from:SUBACCOUNT\" or \"subject to:SUBACCOUNT\" statement");
            cmop->cmo_rule_has_subaccount = 1;
            subacct_seen = true;
            for (int s = 0; s < F->prp_nsegs; s++) {
                PAY_RULE_ARG *a = F->prp_segs[s];
                while (a && a->prap_code != ARG_CLASS && a->prap_code != ARG_CASH_ACCOUNT) a = a->prap_next;
                if (!a) continue;
                if (a->prap_code == ARG_CASH_ACCOUNT) {
                    cash_account_checks(cmop, rulep, a->prap_next);
                    // Leaves the loop over segments, so segments after one with CASH_ACCOUNT are
                    // not searched for a class.
                    break;
                }
                if (PAY_RULE_ARG *c = a->prap_next) {
                    if (recorded >= 0 && c->prap_code != recorded)
                        checked_fatal(cmop, "Can't use multiple \"from:CLASS\" statements in a single allocation block");
                    recorded = c->prap_code;
                    mark_from_source(cmop, c->prap_code);
                }
            }
            break;
        case FK_CLASS: {
            if (accrual_seen && cmopars_errlevel(cmop) >= CM_ERRLEVEL_MODERATE)
                graded(cmop, CM_ERRLEVEL_MODERATE, "from:CLASS cannot follow from:ACCRUAL");
            PAY_RULE_ARG *a = first_arg(F);
            const int c = a ? a->prap_code : -1;
            // Every class named in any segment is marked, though only the first one is recorded
            // and compared.
            for (int s = 0; s < F->prp_nsegs; s++)
                for (PAY_RULE_ARG *x = F->prp_segs[s]; x; x = x->prap_next) mark_from_source(cmop, x->prap_code);
            if (recorded < 0) {
                recorded = c;
            } else if (c == recorded) {
                if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
                    graded(cmop, CM_ERRLEVEL_EXTENDED,
                           "Multiple \"from:CLASS\" statements in a single allocation block are not supported");
                /* take the successor first, then free the duplicate */
                *linkp = next;
                // Cut from its successor before the release, so that freeing the duplicate can't
                // reach the rest of the chain. linkp stays where it is, since it now holds the
                // next part.
                F->prp_next = nullptr;
                cmo_alloc_free(cmop, &F);
                removed = true;
            } else {
                checked_fatal(cmop, "Can't use multiple \"from:CLASS\" statements in a single allocation block");
                recorded = c;
            }
            break;
        }
        case FK_CASH_ACCOUNT:
            cash_account_checks(cmop, rulep, first_arg(F));
            break;
        case FK_HEDGE:
            // Reported at most once per rule, and only where the rule has no subject to: part and
            // the deal asks for no version above 3.0d. It concerns concurrent pays with two or
            // more segments.
            if (!hedge_reported && !rulep->pr_subject && cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED &&
                (!cmop->cmo_required_version[0] || norvasys_version_cmp(cmop->cmo_required_version, "3.0d") <= 0)) {
                for (PAY_RULE_PART *p = rulep->pr_pay; p; p = p->prp_next) {
                    const int pk = p->prp_kind;
                    if ((pk == PAY_CONSTANT_RATIO || pk == PAY_PRO_RATA || pk == PK_ORIGINAL_RATIO ||
                         pk == PK_CONCURRENT || pk == PK_RATIO) &&
                        p->prp_nsegs >= 2) {
                        graded(cmop, CM_ERRLEVEL_EXTENDED,
                               "For concurrent payrule with from:HEDGE(), explicit subject to:CEILING rule required for "
                               "3.0d compatibility");
                        hedge_reported = true;
                        break;
                    }
                }
            }
            break;
        default:
            break;
        }
        n += 1;
        // The order of parts counts. CLASS then SUBACCOUNT gives 6 * 32 + 4 = 196, which is
        // listed; the reverse gives 4 * 32 + 6 = 134, which is not. SPREAD, ACCRUAL, BOND_VALUE
        // gives (2 * 32 + 1) * 32 + 0 = 2080. A duplicate unlinked above is still counted and
        // coded.
        if (n <= 3) K = K * 32 + k; /* only combinations of up to three are coded */
        if (!removed) linkp = &F->prp_next;
        F = next;
    }
    if (n >= 2 && !pd && cmopars_errlevel(cmop) >= CM_ERRLEVEL_SERIOUS) {
        bool ok = false;
        // A chain of four or more parts skips the lookup, so ok stays false and the combination is
        // reported.
        if (n <= 3)
            for (int code : from_combo_list) ok = ok || code == K;
        if (!ok)
            graded(cmop, CM_ERRLEVEL_SERIOUS,
                   subacct_seen ? "Combination of FROM rules is not supported.  Use 'subject to: SUBACCOUNT' instead"
                                : "Combination of FROM rules is not supported.");
    }
}

// With a from: present, only its SUBACCOUNT parts are completed. Without one, swaps, debentures
// and rules that pay an exchange get NOWHERE, with or without a class tree; other rules get the
// deduced class, or stay without a from: if there is no tree, no pay: part or no class to deduce.
void cm_build_default_from_rule(CMO *cmop, PAY_RULE *rulep)
{
    if (rulep->pr_from) {
        if (!has_class_tree(cmop) || !rulep->pr_pay) return;
        PAY_RULE_PART *C1 = nullptr, *C2 = nullptr;
        for (PAY_RULE_PART *p = rulep->pr_from; p; p = p->prp_next)
            if (p->prp_kind == FK_CLASS) {
                if (!C1) C1 = p;
                else if (!C2) C2 = p;
            }
        for (PAY_RULE_PART *S = rulep->pr_from; S; S = S->prp_next)
            if (S->prp_kind == FK_SUBACCOUNT) default_for_subaccount(cmop, rulep, S, C1, C2);
        return;
    }
    const int cat = cmop->cmo_category;
    if (cat != CATEGORY_SWAP && cat != CATEGORY_DEBENTURE && !rulep->pr_pays_exchange) {
        if (!has_class_tree(cmop) || !rulep->pr_pay) return;
        CLASS *cp = deduced_class(cmop, rulep);
        if (!cp) return;
        PAY_RULE_PART *partp = new_default_part(cmop, FK_CLASS);
        /* The rule holds the part before its argument is made, so that a
        ** failing request leaves it to the rule's release. */
        rulep->pr_from = partp;
        partp->prp_line = rulep->pr_pay->prp_line;
        norvasys_free(partp->prp_segs[0], 0, cmopars_sysp(cmop), nullptr);
        // The slot is cleared after the placeholder argument is freed because the next request may
        // raise. The rule already owns this part, and its release must not meet the freed pointer.
        partp->prp_segs[0] = nullptr;
        partp->prp_segs[0] = new_class_arg(cmop, cp);
        partp->prp_segs[0]->prap_line = partp->prp_line;
        return;
    }
    PAY_RULE_PART *partp = new_default_part(cmop, FK_NOWHERE);
    partp->prp_segs[0]->prap_code = PRAP_SUPER_ALONE;
    rulep->pr_from = partp;
}

// Maps a position, counted from 1, to a group number. With members 2, 5, 7 position 2 gives 5 and
// position 4 gives -1. Without a root list group the position itself is the number.
int cm_root_listed_group(CMO *cmop, int i)
{
    GROUP *rg = cmop->cmo_root_groupp;
    if (!rg || cmop->cmo_root_group_kind != ROOT_GROUP_ROOT_LIST) return i;
    return i <= rg->group_nmembers && rg->group_members ? rg->group_members[i - 1] : -1;
}

// With a root list group, only the first parent of G is compared, and an unknown group is not
// listed. Otherwise G is just held against the number of subclasses of the root, with no lower
// bound, so the caller must rule out values below 1.
bool cm_group_is_root_listed(CMO *cmop, int G)
{
    GROUP *rg = cmop->cmo_root_groupp;
    if (rg && cmop->cmo_root_group_kind == ROOT_GROUP_ROOT_LIST) {
        GROUP *gp = G >= 0 && G <= cmop->cmo_max_groupno && cmop->cmo_vgroupp ? cmop->cmo_vgroupp[G] : nullptr;
        return gp && gp->group_n_parents > 0 && gp->group_parentnos && gp->group_parentnos[0] == rg->group_no;
    }
    const CLASS *root = cmop->cmo_root_classp;
    return G <= (root ? root->class_n_subclasses : 0);
}
