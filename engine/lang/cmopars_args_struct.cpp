/*
** Argument binding of the deal-structure functions that walk the class
** tree, the groups and the deal family: the class functions SUB_SHARE,
** ENTITLED_PRINCPMT, SUPPORT_PCT and ORIG_SUPPORT_PCT (57 to 60),
** AVG_COLL (43 with its parts 24 and 25), PAYRULE_CONTROL (61), FEATURE
** (88), DEAL_EVAL (91), index references (87), make-whole amounts of
** MAKE_WHOLE_AMT (72, with the default record of a block) and named by
** MAKE_WHOLE_AMT_CALC (128) and the collateral-sum #vars of
** FIND_COLLAT_STSUM (71), STSUM_INFO (89) and CDOTEST_WAVG_WITH_IDL (70).
** The frame is cm_pars_args (cmopars_args.cpp).
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/reftab/cmocurrency.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmobind.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/load/cmoinfo.h"
#include "engine/rules/cmopayrule.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_args_int.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"
#include "engine/records/groups/cmogroup_defvar.h"

namespace cmoargs {

namespace {

// Binds function arguments by rewriting the formula text in place: names, keywords and formulas
// are read at the cursor, looked up in the deal, and replaced by numbers that stand for them.
// Composite families read their parts in written order, because a replacement changes the text and
// moves the cursor that the next part starts from. Failures mostly go through refuse or miss,
// which return -1 with the cursor back at the start in try mode. Binding also leaves its needs on
// the deal, such as averaging histories, index use and lags, feature flags and default make-whole
// records.
enum { DISTRIB_SUBORD = 2, DISTRIB_ROOTLIST = 4 };

/* The deal files are being read, or a formula comes through the call
** interface: the states in which binding leaves marks on the deal. */
bool marks_deal(CMO *cmop)
{
    const int state = cmopars_ps(cmop)->cmo_pars_state;
    return state != CMO_PARS_LOADED || state == CMO_PARS_EXPR;
}

const char *class_fcn_name(int family)
{
    switch (family) {
    case 57: return "SUB_SHARE";
    case 58: return "ENTITLED_PRINCPMT";
    case 59: return "SUPPORT_PCT";
    default: return "ORIG_SUPPORT_PCT";
    }
}

/* The group numbered g, raising the group-number error when there is none. */
GROUP *existing_group(CMO *cmop, int g)
{
    // Group numbers run from 0 to cmo_max_groupno inclusive, and a slot inside that range may
    // still be empty. The callers here dereference the result without a test, so they count on the
    // group-number error not returning.
    GROUP *groupp = g >= 0 && g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
    if (!groupp) cm_group_errdieno(cmop, g);
    return groupp;
}

/* An averaging history vector: one double per period plus 21. */
double *new_history(CMO *cmop)
{
    // The period count is widened before the addition, so the size is worked out in 64 bits. With
    // 360 periods the vector has 381 doubles, all starting at 0.0.
    const int64_t n = (int64_t)cmop->cmo_collat_nper + 21;
    auto *v = (double *)norvasys_sizemalloc_exact(n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
    memset(v, 0, (size_t)n * sizeof(double));
    return v;
}

// Marks the need on both the group and the deal. For a group with members, avg_coll_histories
// passes the members here and not the group itself.
void needs_history(CMO *cmop, GROUP *groupp)
{
    groupp->group_needs_avg_history = 1;
    cmop->cmo_group_history_bits |= 8;
}

/* Strip k (from 1) of the group gets its history vector when it has none. */
void strip_history(CMO *cmop, GROUP *groupp, int64_t k)
{
    // Ordinals count from 1 while the vector counts from 0, so k = 2 is group_v_xrsp[1]. The value
    // 0 means that no strip was written, and it ends here like an ordinal beyond the group's
    // strips.
    if (k < 1 || k > groupp->group_n_xrs || !groupp->group_v_xrsp) return;
    XRS *xrsp = groupp->group_v_xrsp[k - 1];
    // An existing vector is kept, so several AVG_COLL calls on one strip share it and do not
    // allocate again.
    if (xrsp && !xrsp->xrs_avg_history) xrsp->xrs_avg_history = new_history(cmop);
}

/* The histories AVG_COLL of the group needs; k is the strip ordinal
** written after it, 0 none. */
void avg_coll_histories(CMO *cmop, GROUP *groupp, int64_t k)
{
    // A group without members carries the need itself. A group with members gets a vector of its
    // own, and the flag and strip vectors go to its members.
    if (groupp->group_nmembers <= 0) {
        needs_history(cmop, groupp);
        strip_history(cmop, groupp, k);
        return;
    }
    if (!groupp->group_avg_history) groupp->group_avg_history = new_history(cmop);
    // Stays null when the group has no strips; the members are then still marked, but no strip
    // vector is made for them.
    const XRS *first = groupp->group_n_xrs > 0 && groupp->group_v_xrsp ? groupp->group_v_xrsp[0] : nullptr;
    for (int i = 0; i < groupp->group_nmembers; i++) {
        GROUP *memberp = existing_group(cmop, groupp->group_members[i]);
        needs_history(cmop, memberp);
        if (!first) continue;
        /* the member's band of the same number as the group's first strip */
        for (int j = 0; j < memberp->group_n_xrs; j++) {
            const XRS *xrsp = memberp->group_v_xrsp ? memberp->group_v_xrsp[j] : nullptr;
            // The match is on the strip's number, not its position. If the first strip has number
            // 3 and a member holds number 3 at j = 1, ordinal 2 is passed and strip_history turns
            // it back into slot 1.
            if (xrsp && xrsp->xrs_xrsno == first->xrs_xrsno) strip_history(cmop, memberp, j + 1);
        }
    }
}

const char *const cmo_avg_coll_type_names[] = {"PMT", "BAL", "RATE", "ACTBAL", "PREVRATE", "XRSBAL", nullptr};
// Runs parallel to the name list above: the keyword's position picks the code, so "BAL" at
// position 1 becomes 2. A new name needs its code at the same position.
const int cmo_avg_coll_type_codes[] = {1, 2, 3, 4, 5, 6};
// The order is part of the binding: delinq_months writes -(position + 1), so "FC" becomes -1 and
// "LOSS" becomes -4.
const char *const cmo_avg_delinq_mon_names[] = {"FC", "REO", "BANKRUPT", "LOSS", nullptr};

// Returns its own family number, 24, and not the code. The code is found only in the rewritten
// text, and avg_coll tests the result just for being negative.
int avg_coll_type(CMO *cmop, int mode, char *start)
{
    const int pos = quoted_keyword(cmop, cmo_avg_coll_type_names, false, mode, start);
    if (pos < 0) return -1;
    replace_here(cmop, start, cmo_avg_coll_type_codes[pos]);
    if (cmo_avg_coll_type_codes[pos] == 6)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              "AVG_COLL(\"XRSBAL\",...) is deprecated.  Use AVG_COLL(\"BAL\",...) on the related XRS "
                              "subset group");
    return 24;
}

// Takes either a status word or a month count. Words become negative codes and counts stay as
// written, so the sign tells the two apart in the bound text.
int delinq_months(CMO *cmop, int mode, char *start)
{
    int64_t months = 0;
    if (*start == '"') {
        const int pos = quoted_keyword(cmop, cmo_avg_delinq_mon_names, false, mode, start);
        if (pos < 0) return -1;
        months = -(pos + 1);
        replace_here(cmop, start, (int)months);
    } else {
        months = kept_int(cmop);
        // A written negative count is refused, which keeps it from being taken for one of the word
        // codes -1 to -4. A count of 0 passes.
        if (months < 0) return refuse(cmop, mode, start, "#month delinq must be positive");
    }
    // Status words and a count of 0 do not ask for delinquency history. From 1 up, the top deal of
    // the family is marked along with this one.
    if (months >= 1) {
        cmop->cmo_uses_delinq_history = 1;
        if (CMO *top = cmop->cmo_where_is_matriarch) top->cmo_uses_delinq_history = 1;
    }
    return 25;
}

/* A "," and an integer argument kept as written. */
int64_t comma_int(CMO *cmop)
{
    pars_exact_char(cmop, ',');
    return kept_int(cmop);
}

// Reads type, delay, delinquency months and averaging months, then an optional group and strip
// ordinal. The ranges are checked as the numbers are read, and the histories are set up last, once
// the group is known.
int avg_coll(CMO *cmop, int mode, char *start)
{
    if (avg_coll_type(cmop, mode, start) < 0) return -1;
    const int64_t delay = comma_int(cmop);
    if (delay < -1 || delay > 11) return refuse(cmop, mode, start, "#month delay can only be from -1 to 11");
    pars_exact_char(cmop, ',');
    // A failing delinq_months goes back only to its own argument, so miss is needed to bring the
    // cursor to the start of the whole list.
    if (delinq_months(cmop, mode, cmopars_skip_space(cmop)) < 0) return miss(cmop, start);
    const int64_t months = comma_int(cmop);
    if (months < 1 || months > 12) return refuse(cmop, mode, start, "#month avg can only be from 1 to 12");
    // Delay and averaging window together may reach back at most 12 months: delay 3 with 9 months
    // is accepted, delay 3 with 10 months is refused.
    if (delay + months > 12) return refuse(cmop, mode, start, "#month avg plus #month delay must be no more than 12");
    // Without a group the call is complete here, and no history is requested.
    if (!pars_maybe_char(cmop, ',')) return 0;
    char *gs = cmopars_skip_space(cmop);
    // A group must begin with a quote or a digit; other text is not handed to the group reader.
    // The cast keeps isdigit defined for characters with the high bit set.
    const int g = *gs == '"' || isdigit((unsigned char)*gs) ? cm_pars_group(cmop) : -1;
    if (g < 0) return refuse(cmop, mode, start, "Bad GROUP name in expr");
    replace_here(cmop, gs, g);
    GROUP *groupp = existing_group(cmop, g);
    int64_t k = 0;
    // The strip ordinal is read only for a group without members. For one with members k stays 0
    // and a following comma is left at the cursor.
    if (groupp->group_nmembers <= 0 && pars_maybe_char(cmop, ',')) k = kept_int(cmop);
    avg_coll_histories(cmop, groupp, k);
    return 0;
}

// The position is the bound value, and family_payrule_control tests position 0 for
// AUTO_SURPLUS_OFF, so the order must not change.
const char *const cmo_payrule_control_symnames[] = {"AUTO_SURPLUS_OFF", "AUTO_WRITEDOWN_OFF", nullptr};

/* The deal named name in the family of cmop: from its top deal along the
** chain of the tree's deals. */
CMO *family_deal(CMO *cmop, const std::string &name)
{
    // A deal without a matriarch is taken as its own top. The step limit ends the walk even if the
    // chain loops, deals without a name are passed over, and the first exact match wins.
    CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    int n = 0;
    for (CMO *d = top; d && n < 100000; d = d->cmo_next_tree_cmop, n++)
        if (d->cmo_dealname && name == d->cmo_dealname) return d;
    return nullptr;
}


/* The COLLAT STSUM #var at the cursor (raise mode), replaced by its number. */
DEFINEVAR *stsum_var(CMO *cmop, const char *fcn)
{
    char *start = cmopars_skip_space(cmop);
    const int v = *start == '#' ? cm_pars_varname2(cmop, 0, 0, 0) : -1;
    SYMVAR_INFO *ep = v >= 0 ? cm_symvar_entry(cmop, v) : nullptr;
    DEFINEVAR *dvp = ep ? ep->symvar_definevarp : nullptr;
    // The #var must have a definition of the COLLAT kind with at least one STSUM key; stsum_keys
    // relies on that key count to know how many values to write.
    if (!dvp || dvp->dv_kind != DV_KIND_COLLAT || dvp->dv_n_stsum_keys <= 0) {
        // Measures the offending word for the message, up to a comma, parenthesis or bracket. The
        // end of text is tested first because strchr would also find the terminating null.
        size_t n = 0;
        while (start[n] && !strchr(",)[]", start[n])) n++;
        fatal(cmop, cmopars_fmt("%s(): COLLAT STSUM #var expected - %.*s", fcn, (int)n, start));
        return nullptr;
    }
    replace_here(cmop, start, v);
    return dvp;
}

// The position is written into the formula as the kind of extreme, from MAX as 0 to UMIN as 5.
const char *const cmo_find_collat_stsum_list[] = {"MAX", "MIN", "SMAX", "SMIN", "UMAX", "UMIN", nullptr};
const char *const cmo_stsum_info_list[] = {"N_ELEMENTS", nullptr};

/* "[" simple #vars separated by ";" "]": one ",%d" per listed variable and
** ",-1" per key not listed. */
void stsum_keys(CMO *cmop, const DEFINEVAR *dvp)
{
    // Start of the stretch that is replaced in one go, brackets included. With three keys,
    // "[#A;#B]" whose variables are numbered 12 and 15 becomes ",12,15,-1", which continues the
    // list begun by the variable's own number.
    char *open = cmopars_skip_space(cmop);
    pars_exact_char(cmop, '[');
    std::string repl;
    int listed = 0;
    // Stops at the closing bracket or when all keys are filled. A surplus entry is therefore met
    // by the check for "]" after the loop.
    while (!pars_peek_char(cmop, ']') && listed < dvp->dv_n_stsum_keys) {
        if (listed) pars_exact_char(cmop, ';');
        char *vs = cmopars_skip_space(cmop);
        const int v = *vs == '#' ? cm_pars_varname2(cmop, 0, 0, 0) : -1;
        SYMVAR_INFO *ep = v >= 0 ? cm_symvar_entry(cmop, v) : nullptr;
        // A simple #var has a symbol entry but no definition attached, the opposite of what
        // stsum_var asks for.
        if (!ep || ep->symvar_definevarp) {
            size_t n = 0;
            while (vs[n] && !strchr(";]", vs[n])) n++;
            fatal(cmop, cmopars_fmt("FIND_COLLAT_STSUM(): simple #var expected - %.*s", (int)n, vs));
        }
        repl += cmopars_fmt(",%d", v);
        listed++;
    }
    pars_exact_char(cmop, ']');
    // Padding with -1 gives the bound text a fixed number of values for the variable, however many
    // keys were written.
    for (int i = listed; i < dvp->dv_n_stsum_keys; i++) repl += ",-1";
    cm_pars_replace_tknp(cmop, open, cmopars_cursor(cmop), repl.c_str(), (int)repl.size());
    cmopars_cursor(cmop) = open + repl.size();
}

/* MAX .. UMIN, with its count after "_": "%d,%d"; a parenthesised count
** stays as the formula it is. */
void stsum_extreme(CMO *cmop)
{
    // Kept because the keyword and its count are replaced together: "MAX" becomes "0,1", "SMAX_3"
    // becomes "2,3", and "MIN_(#N)" becomes "1,(#N)".
    char *kw = cmopars_skip_space(cmop);
    const int pos = pars_ith_name_from_list2(cmop, cmo_find_collat_stsum_list, 0, 1, 0, -1);
    if (!pars_maybe_char(cmop, '_')) {
        const std::string text = cmopars_fmt("%d,1", pos);
        cm_pars_replace_tknp(cmop, kw, cmopars_cursor(cmop), text.c_str(), (int)text.size());
        cmopars_cursor(cmop) = kw + text.size();
        return;
    }
    if (pars_peek_char(cmop, '(')) {
        const std::string text = cmopars_fmt("%d,", pos);
        cm_pars_replace_tknp(cmop, kw, cmopars_cursor(cmop), text.c_str(), (int)text.size());
        // The cursor is set behind the new text, since its length can differ from the keyword's;
        // the formula reader must start exactly at the parenthesis.
        cmopars_cursor(cmop) = kw + text.size();
        cm_pars_eval_free_expr(cmop);
        return;
    }
    const int64_t count = pars_longint(cmop);
    if (count <= 0) fatal(cmop, cmopars_fmt("FIND_COLLAT_STSUM(): MAX_n where n must > 0 (%d)", (int)count));
    const std::string text = cmopars_fmt("%d,%d", pos, (int)count);
    cm_pars_replace_tknp(cmop, kw, cmopars_cursor(cmop), text.c_str(), (int)text.size());
    cmopars_cursor(cmop) = kw + text.size();
}

/* The quoted text at the cursor, or false with the cursor unmoved. */
bool quoted_string(CMO *cmop, std::string *out)
{
    // The text ends at the next quote, with no escapes. An empty pair of quotes succeeds and gives
    // an empty string.
    char *p = cmopars_skip_space(cmop);
    const char *close = *p == '"' ? strchr(p + 1, '"') : nullptr;
    if (!close) return false;
    out->assign(p + 1, (size_t)(close - p - 1));
    cmopars_cursor(cmop) = const_cast<char *>(close) + 1;
    return true;
}

/* The coupon formula being read names the index: its stage's index slot
** and its block's index list. */
void note_coupon_index(CMO *cmop, int indexno)
{
    // Without a block there is no coupon formula being read, and nothing is recorded.
    BLOCK *blkp = cmop->cmo_cpnfml_blkp;
    if (!blkp) return;
    if (BLOCK_STAGE *stagep = cmop->cmo_cpnfml_stagep) {
        // The slot holds -1 for no index yet, an index number for exactly one, and -2 for several.
        // Indexes 5 and 5 leave 5, and a following 7 gives -2, which then stays because
        // family_index passes no negative number.
        if (stagep->stage_formula_indexno == -1)
            stagep->stage_formula_indexno = indexno;
        else if (stagep->stage_formula_indexno != indexno)
            stagep->stage_formula_indexno = -2;
    }
    cmo_add_int_to_vector(cmop, indexno, &blkp->pb_indexnos, &blkp->pb_n_indexnos, 4);
}

} // namespace

int family_class_fcn(CMO *cmop, int family, int mode, char *start)
{
    const char *fcn = class_fcn_name(family);
    // Applies only to SUPPORT_PCT and ORIG_SUPPORT_PCT, and only in raise mode, so merely trying
    // the family does not report it.
    if ((family == 59 || family == 60) && mode && cmopars_is_recent_deal(cmop, 20060902))
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, cmopars_fmt("%s is no longer supported", fcn).c_str());
    const std::string expects = cmopars_fmt("%s() expects class name as args", fcn);
    if (*start != '"') return refuse(cmop, mode, start, expects);
    char field[CMO_NAME_FIELD_SIZE + 1] = {0};
    cm_pars_trname(cmop, field);
    CLASS *classp = get_class_classp_choice(cmop, cm_longname(field));
    if (!classp) return refuse(cmop, mode, start, expects);
    const bool marking = marks_deal(cmop);
    int steps = 0;
    // Climbs from the parent, so the class itself is not marked. The step limit, drawn from the
    // number of classes, ends the climb if the parent links form a loop.
    for (CLASS *p = classp->class_parentp; p && steps <= cmop->cmo_nclasses + 1; p = p->class_parentp, steps++) {
        if (marking) p->class_fcn_referenced = 1;
        // Reaching the root of a ROOTLIST deal ends the climb without complaint. Otherwise
        // ancestors with distribution 0 are passed over, and the first one with a nonzero value
        // decides: SUBORD is accepted, anything else is reported.
        if (p == cmop->cmo_root_classp && p->class_distrib_class == DISTRIB_ROOTLIST) break;
        if (!p->class_distrib_class) continue;
        if (p->class_distrib_class != DISTRIB_SUBORD)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("%s() not meaningful for non-SUBORD class tree", fcn).c_str());
        break;
    }
    replace_here(cmop, start, cmobind_class(classp->class_no));
    if (marking) cmop->cmo_uses_class_functions = 1;
    return family;
}

int family_avg_coll(CMO *cmop, int family, int mode, char *start)
{
    switch (family) {
    case 24: return avg_coll_type(cmop, mode, start);
    case 25: return delinq_months(cmop, mode, start);
    default: return avg_coll(cmop, mode, start);
    }
}

int family_payrule_control(CMO *cmop, int mode, char *start)
{
    const int pos = quoted_keyword(cmop, cmo_payrule_control_symnames, false, mode, start);
    if (pos < 0) return -1;
    replace_here(cmop, start, pos);
    // Only AUTO_SURPLUS_OFF has conditions on the deal: it is fatal in a ROOTLIST deal and
    // reported when CF_REINV_TYPE was given. AUTO_WRITEDOWN_OFF binds without them.
    if (pos == 0) {
        const CLASS *rootp = cmop->cmo_root_classp;
        if (rootp && rootp->class_distrib_class == DISTRIB_ROOTLIST)
            fatal(cmop, "PAYRULE_CONTROL(\"AUTO_SURPLUS_OFF\") can't be used in ROOTLIST deal");
        if (cmop->cmo_cf_reinv_type_given)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("For deal %.200s DEFINE SETTINGS CF_REINV_TYPE could not be used for "
                                              "deal with PAYRULE_CONTROL(\"AUTO_SURPLUS_OFF\") ",
                                              cmop->cmo_dealname ? cmop->cmo_dealname : "")
                                      .c_str());
    }
    return 61;
}

int family_feature(CMO *cmop, int mode, char *start)
{
    if (*start != '"') {
        if (!mode) return miss(cmop, start);
        pars_exact_char(cmop, '"');
        return -1;
    }
    pars_exact_char(cmop, '"');
    // The added 1 turns "not in the list" (-1) into 0 and the first feature into 1, leaving 0 free
    // to mean no feature.
    int value = pars_ith_name_from_list2(cmop, define_systemvar_features_list, 0, 0, 2, -1) + 1;
    // The closing quote must follow directly, so a list name that is only the beginning of the
    // quoted word does not count as a match.
    if (value == 0 || !pars_peek_char(cmop, '"')) {
        /* another word stands for no feature */
        char *p = start + 1;
        while (*p && *p != '"' && p - start <= 16384) p++;
        cmopars_cursor(cmop) = p;
        value = 0;
    }
    pars_exact_char(cmop, '"');
    replace_here(cmop, start, value);
    return 88;
}

// Binds a formula that belongs to another deal of the family: the name is looked up in the tree,
// the formula is parsed in that deal, and the result is kept in the calling deal's table.
int family_deal_eval(CMO *cmop, int mode, char *start)
{
    if (*start != '"') return refuse(cmop, mode, start, "child deal name with quote expected");
    const char *close = strchr(start + 1, '"');
    if (!close) return refuse(cmop, mode, start, "child deal name with quote expected");
    const std::string name(start + 1, (size_t)(close - start - 1));
    CMO *childp = family_deal(cmop, name);
    if (!childp) return refuse(cmop, mode, start, cmopars_fmt("child deal %.200s not found", name.c_str()));
    cmopars_cursor(cmop) = const_cast<char *>(close) + 1;
    pars_exact_char(cmop, ',');
    char *formula = cmopars_skip_space(cmop);
    char *text = cm_pars_expr_as_str(cmop);
    EXPR exprp = nullptr;
    // The formula text is owned here. The second function frees it when parsing raises, and the
    // call after it frees it on the normal path.
    cm_run_trapped(
        cmop, [&] { exprp = cm_pars_expr_str(childp, text); },
        [&] { norvasys_free(text, 0, &cmop->cmo_sys, nullptr); });
    norvasys_free(text, 0, &cmop->cmo_sys, nullptr);
    parseval_set_sysp(exprp, childp, &childp->cmo_sys);
    // Stored through cmop, not childp, because the table index is written into the calling deal's
    // formula.
    replace_here(cmop, formula, store_or_free(cmop, exprp));
    return 0;
}

int family_index(CMO *cmop, int mode, char *start)
{
    (void)mode;
    // Reads an index, then an optional quoted subname, then an optional lag. The commas between
    // them are taken if present and not demanded.
    const int no = cm_pars_index_force(cmop, nullptr, 0, 0, nullptr);
    if (no < 0) return miss(cmop, start);
    replace_here(cmop, start, no);
    pars_maybe_char(cmop, ',');
    char subname[CMO_INDEX_SUBNAME_LEN + 1];
    snprintf(subname, sizeof subname, "%s", CMO_SUBNAME_NONAME);
    if (pars_peek_char(cmop, '"')) {
        char *sub = cmopars_skip_space(cmop);
        cm_pars_item_name(cmop, subname, CMO_INDEX_SUBNAME_LEN, 0, "Index subname");
        // The number is offset by CMOBIND_SUBNAME_BASE, so it does not go into the text as a bare
        // subname number.
        replace_here(cmop, sub, CMOBIND_SUBNAME_BASE + cmo_index_subname_to_no(cmop, no, subname));
        cmop->cmo_uses_index_subnames = 1;
        pars_maybe_char(cmop, ',');
        if (cmop->cmo_checking_zone_index_dependency) cm_set_zone_indref(cmop, no, 1, 0);
    }
    // Registered after the subname is read, since use is recorded per index and subname; without
    // one, the no-name default set above is passed.
    INDEX_INFO *infop = cm_set_index_used2(cmop, no, subname, nullptr, INDEX_USE_EXPR, 0, nullptr);
    if (!pars_peek_char(cmop, ')')) {
        const int64_t lag = pars_longint(cmop);
        if (lag < CMO_INDEX_MIN_LAG)
            fatal(cmop, cmopars_fmt("Negative index lag %d exceeds limit %d", (int)lag, (int)CMO_INDEX_MIN_LAG));
        // The recorded maximum only grows: a lag of 3 followed by a lag of 1 leaves 3.
        if (infop && lag > infop->cmi_max_lag) infop->cmi_max_lag = (int32_t)lag;
        cmop->cmo_uses_index_lags = 1;
        if (cmop->cmo_checking_zone_index_dependency)
            cm_set_zone_indref(cmop, no, 0, (int)lag + CMO_INDEX_LAG_BASE);
    }
    cmop->cmo_uses_index_in_formulas = 1;
    note_coupon_index(cmop, no);
    return 0;
}

int family_make_whole_calc(CMO *cmop, int mode, char *start)
{
    std::string name;
    if (!quoted_string(cmop, &name)) return refuse(cmop, mode, start, "MAKE_WHOLE_AMT name must be in quote");
    MWA *mwap = cm_name_mwap(cmop, name.c_str(), 0, nullptr);
    if (!mwap) return refuse(cmop, mode, start, cmopars_fmt("MAKE_WHOLE_AMT name expected: \"%s\"", name.c_str()));
    replace_here(cmop, start, mwap->mwa_no);
    // The record's own index is marked as used only when it has one and its discount type is 2,
    // because the formula text names the record and not the index.
    if (mwap->mwa_indexno >= 0 && mwap->mwa_disc_type == 2)
        cm_set_index_used2(cmop, mwap->mwa_indexno, cmo_index_no_to_subname(cmop, mwap->mwa_indexno, mwap->mwa_subnameno),
                           nullptr, INDEX_USE_EXPR, 0, nullptr);
    return 0;
}

namespace {

/* The number that binding wrote at p. */
int bound_number(const char *p)
{
    while (isspace((unsigned char)*p)) p++;
    // Conversion stops at the first character that is not a digit, so the rest of the formula
    // behind the argument does no harm: "12,3" gives 12.
    return atoi(p);
}

/* The date the first-expression's months count from: the deal's
** DEAL_FIRSTPAY_DATE, else the first payment date of its blocks; 0 none. */
int64_t mwa_reference_date(CMO *cmop)
{
    if (cmop->cmo_dealclock.dealclock_firstpay_date > 0) return cmop->cmo_dealclock.dealclock_firstpay_date;
    const int64_t d = cmop->cmo_first_block_paydate;
    // 99999999 counts as no date, just like 0 or a negative value.
    return d > 0 && d != 99999999 ? d : 0;
}

/* The end date the months formula gives when the deal stands at date. */
int64_t mwa_end_date_at(CMO *cmop, EXPR months, int64_t date)
{
    // The date must be in place before the flags are reset and the formula is evaluated. It is not
    // restored here; default_mwa does that.
    cmop->cmo_curdate = date;
    cmo_reset_definevar_flags(cmop, 1);
    return addmo_yyyymmdd(date, (int)cm_eval_expr(cmop, months));
}

/* A MAKE_WHOLE_AMT() call on a block the deal has no make-whole record
** for gets a default record when its months formula does not depend on the
** date: the end date it gives is the same a month later. */
void default_mwa(CMO *cmop, int blockno, int cftype, EXPR months, const std::string &amount_text)
{
    // One record on the block, whatever its name, is enough to leave the deal as it is.
    for (MWA *mp = cmop->cmo_first_mwap; mp; mp = mp->mwa_next)
        if (mp->mwa_blockno == blockno) return;
    const int64_t ref = mwa_reference_date(cmop);
    if (ref <= 0) return;
    const int64_t saved = cmop->cmo_curdate;
    int64_t a = 0, b = 0;
    cm_run_trapped(
        cmop,
        [&] {
            a = mwa_end_date_at(cmop, months, ref);
            // From 20200115, a formula counting months to a fixed date gives 12, then 11 a month
            // later: both end at 20210115 and a record is made. A constant 12 gives 20210115 and
            // 20210215, and none is made.
            b = mwa_end_date_at(cmop, months, addmo_yyyymmdd(ref, 1));
        },
        [&] { cmop->cmo_curdate = saved; });
    // The trial evaluations moved the deal's current date, so it is put back here, and by the
    // second function above when one of them raises.
    cmop->cmo_curdate = saved;
    if (a != b || a < 20010101) return;
    int created = 0;
    MWA *mp = cm_name_mwap(cmop, cmopars_fmt("DEFAULT_MWA_%d", blockno).c_str(), 1, &created);
    // A record that already carries this name is left untouched.
    if (!created) return;
    mp->mwa_blockno = blockno;
    mp->mwa_end_date = a;
    mp->mwa_cftype = cftype;
    mp->mwa_default_mark = 1;
    // Parsed from the argument's original text, since the formula itself now holds only a bound
    // number; the record gets an expression of its own.
    mp->mwa_exprp = cm_pars_expr_str(cmop, amount_text.c_str());
}

} // namespace

int family_make_whole(CMO *cmop, int mode, char *start)
{
    // Only the block is tried in the caller's mode. Once it fits, the remaining arguments are read
    // in raise mode.
    if (cm_pars_args(cmop, 74, mode) < 0) return -1;
    const int blockno = bound_number(start);
    pars_exact_char(cmop, ',');
    char *cf = cmopars_skip_space(cmop);
    if (cm_pars_args(cmop, 73, 1) < 0) return -1;
    const int cftype = bound_number(cf);
    pars_exact_char(cmop, ',');
    char *first = cmopars_skip_space(cmop);
    cm_pars_args(cmop, 31, 1);
    const int months_no = bound_number(first);
    pars_exact_char(cmop, ',');
    char *fourth = cmopars_skip_space(cmop);
    // A copy of the text from the fourth argument to the end, taken before binding overwrites it.
    // With "#BAL*2) + 1" copied and ") + 1" left after binding, 11 - 5 = 6 characters remain:
    // "#BAL*2".
    const std::string before = fourth;
    cm_pars_args(cmop, 31, 1);
    /* The text after the argument is unchanged: the argument's own text is
    ** what it replaced. */
    const size_t rest = strlen(cmopars_cursor(cmop));
    std::string amount_text = before.substr(0, before.size() > rest ? before.size() - rest : 0);
    // Stored formulas are numbered from 1 to cmo_n_arg_exprs inclusive; a number outside that
    // range gives no formula and so no default record.
    EXPR months = months_no > 0 && months_no <= cmop->cmo_n_arg_exprs ? cmop->cmo_arg_exprs[months_no] : nullptr;
    if (months) default_mwa(cmop, blockno, cftype, months, amount_text);
    return 0;
}

int family_stsum(CMO *cmop, int family, int mode, char *start)
{
    (void)mode;
    (void)start;
    if (family == 89) {
        stsum_var(cmop, "STSUM_INFO");
        pars_exact_char(cmop, ',');
        char *kw = cmopars_skip_space(cmop);
        replace_here(cmop, kw, quoted_keyword(cmop, cmo_stsum_info_list, true, 1, kw));
        return 0;
    }
    // No comma is read between the variable and its bracket, because stsum_keys writes the
    // separating comma itself.
    const DEFINEVAR *dvp = stsum_var(cmop, "FIND_COLLAT_STSUM");
    stsum_keys(cmop, dvp);
    pars_exact_char(cmop, ',');
    stsum_extreme(cmop);
    pars_exact_char(cmop, ',');
    cm_pars_args(cmop, 31, 1);
    return 0;
}

int family_cdotest_wavg(CMO *cmop, int mode, char *start)
{
    std::string item;
    // Each pass overwrites item, so after the loop it holds the fourth string, the one registered
    // as required loan data. The strings stay in the formula as written.
    for (int i = 0; i < 4; i++) {
        if (i) pars_exact_char(cmop, ',');
        if (!quoted_string(cmop, &item)) return refuse(cmop, mode, start, "Incorrect syntax: '\"' expected");
    }
    cmo_add_req_loandata(cmop, item.c_str(), 2);
    // The trailing formula is read only when a group was bound before it.
    if (maybe_group(cmop, 1) && pars_maybe_char(cmop, ',')) cm_pars_args(cmop, 31, 1);
    return 0;
}

int family_exchange_rate(CMO *cmop)
{
    CURRENCY *from = nullptr, *to = nullptr;
    for (CURRENCY **curpp : {&from, &to}) {
        if (curpp == &to) pars_exact_char(cmop, ',');
        char *at = cmopars_skip_space(cmop);
        *curpp = cm_pars_currency(cmop);
        // A currency that was not recognised leaves its text alone and its pointer null, which
        // also skips the rate check below.
        if (*curpp) replace_here(cmop, at, (*curpp)->currency_no);
    }
    // A rate written in the call is enough by itself, so the deal need not know one.
    if (pars_maybe_char(cmop, ',')) {
        pars_dbl(cmop);
        return 0;
    }
    // Two different currencies need a rate known to the deal, with 0.0 standing for none. The same
    // currency twice needs no rate.
    if (from && to && from != to && cm_deal_forex_exchange_rate_known(cmop, from, to, 4) == 0.0)
        fatal(cmop, cmopars_fmt("CURR_EXCHANGE_RATE [%s,%s] required before using EXCHANGE_RATE(%s,%s)",
                                from->currency_code, to->currency_code, from->currency_code, to->currency_code));
    return 0;
}

} // namespace cmoargs
