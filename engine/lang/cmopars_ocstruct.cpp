/*
** Group settings of the DEFINE record and the deal's prepayment model:
** OC_STRUCTURE (the overcollateralisation structure of a group), XRSFRAC
** (the fraction formula of an excess-servicing band), PREPAY (a group's PPC
** and draw PPC curves, the deal's prepay scripts) and DEAL_DATA_FROM_CHILD
** (the child deal whose data the deal, or each group, takes).
**
** The group owns its OC structure, curves, band formulas and child-deal
** name (cm_free_group_deal_forms); the deal owns its prepay scripts
** (cm_free_prepay_scripts).
*/
#include <cstring>
#include <string>

#include "engine/records/cmoentity_name.h"
#include "engine/scripts/cmoscript.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_vect.h"

// Turns DEFINE statements into records hung on the deal (CMO) and its groups. The cm_pars_define
// functions read their words from the parser state in the CMO, look up the group concerned and
// fill that group's slots or the deal's own. A new OC structure or PPC curve is put in its slot
// before its contents are parsed, so the two free functions at the end can still reach it if
// parsing stops halfway. Keywords are matched by position: the index found in a name list is
// compared with an enum in the same order. Conflicting or repeated statements are either fatal or
// reported at a lower level, with one of them winning.
const char *const oc_struct_keyword_list[] = {"CLASS_LIST",     "CLASS_TARGPCT",   "INIT_OCT",        "FLOOR_OCT",
                                              "STEPDOWN_MONTH", "STEPDOWN_TEST",   "STEPDOWN_OCT",    "STEPUP_TRIGGER",
                                              "STEPUP_OCT_INIT", "STEPUP_OCT_STEPDOWN", nullptr};
// The index found here is stored as the step-down test mode, so SLIPPERY is 0 and STICKY is 1;
// reordering the list would change the meaning of the stored value.
const char *const sticky_or_slippery[] = {"SLIPPERY", "STICKY", nullptr};
const char *const define_prepay_list[] = {"PPC", "SCRIPT", "DRAW_PPC", nullptr};

namespace {

// These values are positions in oc_struct_keyword_list. A new keyword must go in at the same place
// in both, or the switch in cm_pars_define_oc_struct will run the wrong case.
enum {
    OC_CLASS_LIST, OC_CLASS_TARGPCT, OC_INIT_OCT, OC_FLOOR_OCT, OC_STEPDOWN_MONTH, OC_STEPDOWN_TEST, OC_STEPDOWN_OCT,
    OC_STEPUP_TRIGGER, OC_STEPUP_OCT_INIT, OC_STEPUP_OCT_STEPDOWN
};
// Positions in define_prepay_list, to be kept in the same order.
enum { PREPAY_PPC, PREPAY_SCRIPT, PREPAY_DRAW_PPC };
enum { MATCH_WORD = 2 };
enum { DISTRIB_ROOTLIST = 4 };
// States of cmo_child_data_mode. With CHILD_WHOLE_DEAL the name sits in group 0's slot; with
// CHILD_BY_GROUP each named group holds its own; CHILD_GROUP_AUTO stores no name at all. A
// per-group statement displaces a whole-deal one, and a named group displaces AUTO, whichever
// order they come in.
enum { CHILD_NONE = 0, CHILD_WHOLE_DEAL = 1, CHILD_BY_GROUP = 2, CHILD_GROUP_AUTO = 3 };
enum { PREPAY_SCRIPT_NAME_MAX = 20, PREPAY_SCRIPT_BUF_SIZE = 11 };

NORVASYS *sysp(CMO *cmop) { return cmopars_sysp(cmop); }

// Control can come back from here when a hook takes the message, so code after a call can't assume
// that it was never reached; read_prepay_script returns a null handle for that case.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// Gives an empty string for an unnamed deal, so the result can go straight to a %s format.
const char *dealname(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

// Clears the slot after the release, so an empty slot is accepted and a second call does nothing.
void free_expr(EXPR *exprpp)
{
    if (*exprpp) free_expr_unlink(*exprpp);
    *exprpp = nullptr;
}

void free_text(CMO *cmop, char **textpp)
{
    if (*textpp) norvasys_free(*textpp, 0, sysp(cmop), nullptr);
    *textpp = nullptr;
}

/* A formula to the end of its text; the old one in the slot goes first. */
void pars_formula(CMO *cmop, EXPR *slotp)
{
    // The slot is null while the new formula is parsed. If parsing fails, the later release of the
    // owner finds null there instead of an expression already freed.
    free_expr(slotp);
    *slotp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1);
    cm_pars_end_expr(cmop);
}

// Makes room for one more element. Here n is the count before the addition, so the caller stores
// at index n and raises the count itself. The start value must be the same in each call for one
// vector, including the one to free_vect.
template <class T>
void grow(CMO *cmop, T **vectpp, int n, int start)
{
    *vectpp = (T *)norvasys_extend_vect_loc((void **)vectpp, n, n + 1, sizeof(T), start, sysp(cmop), nullptr);
}

// Passing -1 as the new size releases the vector. Only the array goes: whatever its elements own
// must be freed beforehand, while the count is still known.
template <class T>
void free_vect(CMO *cmop, T **vectpp, int n, int start)
{
    if (*vectpp) norvasys_extend_vect_loc((void **)vectpp, n, -1, sizeof(T), start, sysp(cmop), nullptr);
    *vectpp = nullptr;
}

/* ---- OC_STRUCTURE ---- */

enum { OC_CLASSES_START = 10 };

CLASS *pars_oc_class(CMO *cmop) { return cm_pars_forms_class(cmop, "Unknown class name: %s"); }

// Appends a class and keeps the list free of duplicates, which lets pars_oc_class_targpct identify
// an entry by its class pointer alone. The structure refers to the class but doesn't own it.
void add_oc_class(CMO *cmop, OC_STRUCTURE *ocp, CLASS *cp)
{
    for (int i = 0; i < ocp->oc_nclasses; i++)
        if (ocp->oc_classes[i] == cp)
            fatal(cmop, cmopars_fmt("class %s defined twice in CO class list", cm_longname(cp->class_name)));
    grow(cmop, &ocp->oc_classes, ocp->oc_nclasses, OC_CLASSES_START);
    ocp->oc_classes[ocp->oc_nclasses++] = cp;
}

/* The subclass of the root that a group's default OC class list comes from. */
CLASS *default_oc_parent(CMO *cmop, int g)
{
    // Group 0 stands for the whole deal and takes the root itself, which may be null;
    // default_oc_classes then adds nothing.
    CLASS *root = cmop->cmo_root_classp;
    if (g == 0) return root;
    const GROUP *gp = cm_groupp(cmop, g);
    // Group g maps to the root's subclass at g - 1, so the root must be a root list with at least
    // g subclasses. Group 3, for example, needs three and takes class_vsubp[2].
    const bool rootlist = root && root->class_distrib_class == DISTRIB_ROOTLIST && root->class_n_subclasses >= g;
    // Only when the root group is itself a root list must the group also have that root group as
    // its first parent. For other kinds of root group the class test alone decides.
    const bool group_ok = cmop->cmo_root_group_kind != ROOT_GROUP_ROOT_LIST ||
                          (gp && gp->group_n_parents > 0 && cmop->cmo_root_groupp &&
                           gp->group_parentnos[0] == cmop->cmo_root_groupp->group_no);
    if (!rootlist || !group_ok)
        fatal(cmop, cmopars_fmt("Can't create default OC class list: group %d is not a rootlist group", g));
    return root->class_vsubp[g - 1];
}

void default_oc_classes(CMO *cmop, OC_STRUCTURE *ocp)
{
    const CLASS *parent = default_oc_parent(cmop, ocp->oc_groupno);
    for (int i = 0; parent && i < parent->class_n_subclasses; i++) {
        CLASS *cp = parent->class_vsubp[i];
        // A class qualifies if it has no subclasses, or if its first subclass is marked as a
        // dummy. The first subclass is looked at only after the ground test has shown that there
        // is one. Pseudo classes are refused in either case.
        const bool ground = cp->class_n_subclasses == 0;
        const bool allocation = !ground && (cp->class_vsubp[0]->class_markbits & CLASS_MARK_DUMMY);
        if ((!ground && !allocation) || cp->class_pseudo_kind)
            fatal(cmop, cmopars_fmt("Can't create default OC class list: class %s is not an ground or allocation class",
                                    cm_longname(cp->class_name)));
        add_oc_class(cmop, ocp, cp);
    }
}

// Reads the class list and then sizes the two target arrays to it. They are allocated once for the
// final count, so the list can't be extended later and a second CLASS_LIST is fatal.
void pars_oc_class_list(CMO *cmop, OC_STRUCTURE *ocp, bool *listedp)
{
    if (*listedp) fatal(cmop, cmopars_fmt("OC class list already defined for group %d", ocp->oc_groupno));
    *listedp = true;
    if (pars_maybe_word(cmop, "DEFAULT")) {
        default_oc_classes(cmop, ocp);
    } else {
        // Names may be joined by a plus sign or just follow one another: an opening quote is
        // enough to continue the list.
        do add_oc_class(cmop, ocp, pars_oc_class(cmop));
        while (pars_maybe_char(cmop, '+') || pars_peek_char(cmop, '"'));
    }
    const int n = ocp->oc_nclasses;
    // With no classes the target arrays stay null, which free_oc_structure allows for.
    if (n < 1) return;
    ocp->oc_init_targpct = (double *)norvasys_sizemalloc_exact(n * (int64_t)sizeof(double), sysp(cmop), nullptr);
    ocp->oc_dynamic_targpct = (EXPR *)norvasys_sizemalloc_exact(n * (int64_t)sizeof(EXPR), sysp(cmop), nullptr);
}

// Sets the targets of one listed class. CLASS_LIST has to come first, since until then the list is
// empty and no class can be found in it. INIT and DYNAMIC are both optional but are looked for in
// that order. Repeating the keyword for a class overwrites the number and replaces the formula.
void pars_oc_class_targpct(CMO *cmop, OC_STRUCTURE *ocp)
{
    const CLASS *cp = pars_oc_class(cmop);
    int at = -1;
    for (int i = 0; i < ocp->oc_nclasses; i++)
        if (ocp->oc_classes[i] == cp) at = i;
    if (at < 0) fatal(cmop, cmopars_fmt("class %s is not part of the OC class list", cm_longname(cp->class_name)));
    if (pars_maybe_word(cmop, "INIT")) ocp->oc_init_targpct[at] = pars_dbl(cmop);
    if (pars_maybe_word(cmop, "DYNAMIC")) pars_formula(cmop, &ocp->oc_dynamic_targpct[at]);
}

void free_oc_structure(CMO *cmop, OC_STRUCTURE **ocpp)
{
    OC_STRUCTURE *ocp = *ocpp;
    if (!ocp) return;
    // The formulas go before the array that holds them, and the class count must still be intact
    // here because it is the length of that array as well as of the class vector.
    for (int i = 0; ocp->oc_dynamic_targpct && i < ocp->oc_nclasses; i++) free_expr(&ocp->oc_dynamic_targpct[i]);
    if (ocp->oc_dynamic_targpct) norvasys_free(ocp->oc_dynamic_targpct, 0, sysp(cmop), nullptr);
    if (ocp->oc_init_targpct) norvasys_free(ocp->oc_init_targpct, 0, sysp(cmop), nullptr);
    // Frees the vector of pointers only; the classes, like the step-up trigger, are left alone
    // because they belong elsewhere.
    free_vect(cmop, &ocp->oc_classes, ocp->oc_nclasses, OC_CLASSES_START);
    for (EXPR *ep : {&ocp->oc_stepdown_test, &ocp->oc_stepdown_oct, &ocp->oc_stepup_oct_init, &ocp->oc_stepup_oct_stepdown})
        free_expr(ep);
    norvasys_free(ocp, sizeof(OC_STRUCTURE), sysp(cmop), nullptr);
    *ocpp = nullptr;
}

/* ---- PREPAY ---- */

void free_ppc(CMO *cmop, PPC **ppcpp)
{
    if (!*ppcpp) return;
    // The curve's contents are released first, then the PPC record itself, which
    // cm_pars_define_prepay_ppc allocated on its own.
    cm_free_ppc(cmop, *ppcpp);
    norvasys_free(*ppcpp, sizeof(PPC), sysp(cmop), nullptr);
    *ppcpp = nullptr;
}

/* The script read from the records that follow; its name and full name. */
SCRIPT_HANDLE *read_prepay_script(CMO *cmop, const char *name, const char *fullname)
{
    SCRIPT_HANDLE *hp = cm_pars_cdi_script(cmop, SCRIPT_KIND_PREPAYMENT, nullptr);
    if (!hp) {
        fatal(cmop, "prepay script errors");
        return nullptr; /* the message was taken by a hook */
    }
    // A name longer than the field is cut to fit and still terminated.
    snprintf(hp->sh_name, sizeof hp->sh_name, "%s", name);
    // The handle gets its own copy, because the caller's text is held by a guard local to
    // pars_prepay_script.
    if (fullname) hp->sh_fullname = norvasys_cpymalloc(fullname, sysp(cmop), nullptr);
    return hp;
}

// Stores a script in one of two places. A quoted name without PRIMARY adds it to the deal's list
// of named scripts; an unnamed script, or a named one marked PRIMARY, becomes the single primary
// script. The state is 1 while a script is being read and 3 once it is stored, so a read that is
// broken off leaves it at 1.
void pars_prepay_script(CMO *cmop)
{
    cmop->cmo_prepay_script_state = 1;
    char name[CMO_NAME_FIELD_SIZE] = {0};
    CmoTextGuard fullname(cmop);
    bool named = false, primary = false;
    if (pars_peek_char(cmop, '"')) {
        named = true;
        cm_pars_item_name(cmop, name, PREPAY_SCRIPT_NAME_MAX, 0, "PREPAY SCRIPT"); /* messages: "PREPAY SCRIPT name, ..." */
        for (int i = 0; i < cmop->cmo_n_prepay_scripts; i++)
            if (strcmp(cmop->cmo_prepay_script_names[i], name) == 0)
                fatal(cmop, cmopars_fmt("For deal %s PREPAY SCRIPT name \"%s\" is duplicated", dealname(cmop), name));
        // FULLNAME and PRIMARY are recognised only after a quoted name, and in this order.
        if (pars_maybe_word(cmop, "FULLNAME")) cm_pars_quoted_string(cmop, &fullname.p, 1, 1, "PREPAY SCRIPT", "FULLNAME");
        primary = pars_maybe_word(cmop, "PRIMARY");
    }
    if (named && !primary) {
        const int n = cmop->cmo_n_prepay_scripts;
        grow(cmop, &cmop->cmo_prepay_scripts, n, 4);
        grow(cmop, &cmop->cmo_prepay_script_names, n, 4);
        /* The entry counts before the script is read, so that a failed
        ** read leaves nothing the release would miss. */
        cmop->cmo_prepay_script_names[n] = norvasys_cpymalloc(name, sysp(cmop), nullptr);
        cmop->cmo_n_prepay_scripts = n + 1;
        cmop->cmo_prepay_scripts[n] = read_prepay_script(cmop, name, fullname.p);
        cmop->cmo_prepay_script_state = 3;
        return;
    }
    // In a child deal an existing primary script is replaced without a message. In a deal with no
    // parent the repetition is reported, and if that call returns, the new script still replaces
    // the old one.
    if (cmop->cmo_prepay_scriptp) {
        /* A child deal takes its parent's scripts and may replace them. */
        if (!cmop->cmo_parent_cmop) cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, "PRIMARY PREPAY SCRIPT defined more than once");
        cm_free_script_handle(cmop, &cmop->cmo_prepay_scriptp);
    }
    free_text(cmop, &cmop->cmo_prepay_script_buf);
    cmop->cmo_prepay_script_buf = (char *)norvasys_sizemalloc_exact(PREPAY_SCRIPT_BUF_SIZE, sysp(cmop), nullptr);
    cmop->cmo_prepay_scriptp = read_prepay_script(cmop, name, fullname.p);
    cmop->cmo_prepay_script_state = 3;
}

/* ---- DEAL_DATA_FROM_CHILD ---- */

void not_combined(CMO *cmop, const char *child)
{
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                          cmopars_fmt("For deal %.200s: DEFINE DEAL_DATA_FROM_CHILD \"%s\" could not be combined with "
                                      "DEFINE DEAL_DATA_FROM_CHILD for GROUP",
                                      dealname(cmop), child)
                              .c_str());
}

void not_combined_auto(CMO *cmop)
{
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                          cmopars_fmt("For deal %.200s: DEFINE DEAL_DATA_FROM_CHILD GROUP xxx could not be combined with "
                                      "DEFINE DEAL_DATA_FROM_CHILD GROUP AUTO",
                                      dealname(cmop))
                              .c_str());
}

/* A child-deal name: it names the child's deal file beside the deal's own. */
char *pars_child_name(CMO *cmop)
{
    // The name is checked before it is stored anywhere, so if the check raises an error nobody
    // else owns the string; the second function passed to cm_run_trapped frees it. On success
    // ownership passes to the caller.
    char *name = pars_string2(cmop, '"');
    cm_run_trapped(
        cmop, [&] { cm_refuse_unsafe_deal_filename(cmop, name, "DEFINE DEAL_DATA_FROM_CHILD"); },
        [&] { norvasys_free(name, 0, sysp(cmop), nullptr); });
    return name;
}

} // namespace

// Parses one OC_STRUCTURE, for the group named or for group 0 if none is. Apart from CLASS_TARGPCT
// needing CLASS_LIST before it, the keywords may come in any order. Repeated numbers overwrite
// each other and a repeated formula replaces the earlier one, but a second structure for the same
// group is fatal.
void cm_pars_define_oc_struct(CMO *cmop)
{
    /* Only the word GROUP: CLASS_LIST begins like the word CLASS that a
    ** group reference may begin with. */
    const int g = pars_maybe_word(cmop, "GROUP") ? cm_pars_group(cmop) : 0;
    GROUP *gp = cm_groupp_or_die(cmop, g);
    if (gp->group_oc_structure) fatal(cmop, cmopars_fmt("OC_STRUCTURE for group %d already defined", g));
    OC_STRUCTURE *ocp = cmopars_zalloc<OC_STRUCTURE>(cmop);
    ocp->oc_groupno = g;
    // Attached before any keyword is read, so cm_free_group_deal_forms releases a half-filled
    // structure too.
    gp->group_oc_structure = ocp;
    bool listed = false;
    while (pars_data_remains(cmop)) {
        switch (pars_ith_name_from_list2(cmop, oc_struct_keyword_list, 0, 1, MATCH_WORD, -1)) {
        case OC_CLASS_LIST: pars_oc_class_list(cmop, ocp, &listed); break;
        case OC_CLASS_TARGPCT: pars_oc_class_targpct(cmop, ocp); break;
        case OC_INIT_OCT: ocp->oc_init_oct = pars_dbl(cmop); break;
        case OC_FLOOR_OCT: ocp->oc_floor_oct = pars_dbl(cmop); break;
        case OC_STEPDOWN_MONTH: ocp->oc_stepdown_month = pars_longint(cmop); break;
        case OC_STEPDOWN_TEST:
            ocp->oc_stepdown_test_mode = pars_ith_name_from_list2(cmop, sticky_or_slippery, 0, 1, MATCH_WORD, -1);
            pars_formula(cmop, &ocp->oc_stepdown_test);
            break;
        case OC_STEPDOWN_OCT: pars_formula(cmop, &ocp->oc_stepdown_oct); break;
        case OC_STEPUP_TRIGGER: {
            CmoTextGuard name(cmop);
            name.p = pars_string2(cmop, '"');
            // The name is resolved now and only the pointer is kept, so the trigger must already
            // be known when this statement is parsed.
            ocp->oc_stepup_trigger = cm_trigname_p(cmop, name.p);
            if (!ocp->oc_stepup_trigger) fatal(cmop, cmopars_fmt("Unknown trigger name: %s", name.p));
            break;
        }
        case OC_STEPUP_OCT_INIT: pars_formula(cmop, &ocp->oc_stepup_oct_init); break;
        case OC_STEPUP_OCT_STEPDOWN: pars_formula(cmop, &ocp->oc_stepup_oct_stepdown); break;
        default: return; /* the keyword error was dropped */
        }
    }
}

// Parses the formula of one XRS band. The returned expression is the same one the band holds and
// is freed with the band, so the caller may use it but must not release it.
EXPR cm_pars_define_xrsfrac(CMO *cmop)
{
    const bool no_check = pars_maybe_word(cmop, "NO_CHECK");
    const int g = cm_pars_maybe_group(cmop);
    GROUP *gp = cm_groupp_or_die(cmop, g);
    pars_exact(cmop, "XRS");
    const int64_t n = pars_longint(cmop);
    // Band numbers start at 1: XRS 1 is group_v_xrsp[0]. The range is tested before the vector is
    // indexed, and an empty entry counts as a bad number.
    if (n < 1 || n > gp->group_n_xrs || !gp->group_v_xrsp || !gp->group_v_xrsp[n - 1]) fatal(cmop, "bad XRS number");
    // The value 2 from NO_CHECK sticks for the whole group: a later statement without NO_CHECK
    // sets 1 only if the field is still 0.
    if (no_check) gp->group_xrsfrac_check = 2;
    else if (!gp->group_xrsfrac_check) gp->group_xrsfrac_check = 1;
    XRS *xp = gp->group_v_xrsp[n - 1];
    if (xp->xrs_frac_expr) {
        /* The later formula wins. */
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("XRSFRAC for group %d xrs %d defined twice", g, (int)n).c_str());
        // The slot is cleared before the new formula is parsed, so a failed parse can't leave a
        // freed expression in the band.
        free_expr(&xp->xrs_frac_expr);
    }
    pars_exact_char(cmop, '=');
    xp->xrs_frac_expr = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1);
    return xp->xrs_frac_expr;
}

// Parses a PPC curve into the group's draw slot or its ordinary slot; a group can have one of
// each. Whatever the statement leaves out is then checked or, for the step, worked out.
void cm_pars_define_prepay_ppc(CMO *cmop, int draw)
{
    const int g = cm_pars_maybe_group(cmop);
    GROUP *gp = cm_groupp_or_die(cmop, g);
    PPC **slotp = draw ? &gp->group_draw_ppcp : &gp->group_ppc;
    if (*slotp) fatal(cmop, cmopars_fmt("PREPAY %s can't be defined twice for same group!", draw ? "DRAW_PPC" : "PPC"));
    // The record goes into its slot before it is parsed, which lets the group release it if a
    // required value turns out to be missing.
    PPC *ppcp = cmopars_zalloc<PPC>(cmop);
    *slotp = ppcp;
    if (draw) gp->group_draw_ppc = 1;
    else gp->group_prepay_ppc = 1;
    cm_pars_prepay_ppcp(cmop, ppcp, nullptr);
    // A curve given as a ramp needs none of the values below.
    if (ppcp->ppc_ramp) return;
    if (ppcp->ppc_rise_pers < 1) fatal(cmop, "RISING_PER required in define PREPAY PPC");
    if (ppcp->ppc_start_cpr == PPC_NOT_GIVEN) fatal(cmop, "START_CPR required in define PREPAY PPC");
    if (ppcp->ppc_end_cpr == PPC_NOT_GIVEN) fatal(cmop, "END_CPR required in define PREPAY PPC");
    // A step given in the statement is kept as it is, even if it doesn't lead exactly from start
    // to end.
    if (ppcp->ppc_step_cpr != PPC_NOT_GIVEN) return;
    const double rise = ppcp->ppc_end_cpr - ppcp->ppc_start_cpr;
    // Rising over n periods takes n - 1 steps, because the first period is already at the start
    // rate. From 6 to 20 over 8 periods gives 14 / 7 = 2 per period. One period would divide by
    // zero, so the whole rise is used as the step.
    ppcp->ppc_step_cpr = ppcp->ppc_rise_pers == 1 ? rise : rise / (double)(ppcp->ppc_rise_pers - 1);
}

void cm_pars_define_prepay(CMO *cmop)
{
    switch (pars_ith_name_from_list2(cmop, define_prepay_list, 0, 1, MATCH_WORD, -1)) {
    case PREPAY_PPC: return cm_pars_define_prepay_ppc(cmop, 0);
    case PREPAY_DRAW_PPC: return cm_pars_define_prepay_ppc(cmop, 1);
    case PREPAY_SCRIPT: return pars_prepay_script(cmop);
    default: return; /* the keyword error was dropped */
    }
}

// Handles three forms: a name for the whole deal, GROUP AUTO, and GROUP with a number and a name.
// The current mode decides which statement survives a conflict. Names and mode are brought up to
// date before a conflict or duplicate is reported, so the deal is consistent even if the report
// doesn't return.
void cm_pars_define_deal_data_from_child(CMO *cmop)
{
    GROUP *g0p = cm_groupp_or_die(cmop, 0);
    if (!pars_maybe_word(cmop, "GROUP")) {
        char *name = pars_child_name(cmop);
        // Group settings already exist, so the whole-deal name is dropped and the mode stays. The
        // text is copied first because the message still needs it after the release.
        if (cmop->cmo_child_data_mode == CHILD_BY_GROUP || cmop->cmo_child_data_mode == CHILD_GROUP_AUTO) {
            const std::string shown = name;
            norvasys_free(name, 0, sysp(cmop), nullptr);
            not_combined(cmop, shown.c_str());
            return;
        }
        // Has to be worked out before the old name is freed and the slot refilled.
        const bool duplicate = cmop->cmo_child_data_mode == CHILD_WHOLE_DEAL && g0p->group_child_deal_name;
        free_text(cmop, &g0p->group_child_deal_name);
        g0p->group_child_deal_name = name;
        cmop->cmo_child_data_mode = CHILD_WHOLE_DEAL;
        if (duplicate)
            cmopars_graded_errdie(
                cmop, CM_ERRLEVEL_EXTENDED,
                cmopars_fmt("For deal %.200s: Duplicated DEFINE DEAL_DATA_FROM_CHILD \"%s\"", dealname(cmop), name).c_str());
        return;
    }
    // Any GROUP form cancels an earlier whole-deal name. The mode goes back to CHILD_NONE, and
    // parsing then continues with the group form if the report returns.
    if (cmop->cmo_child_data_mode == CHILD_WHOLE_DEAL) {
        cmop->cmo_child_data_mode = CHILD_NONE;
        if (g0p->group_child_deal_name) {
            const std::string shown = g0p->group_child_deal_name;
            free_text(cmop, &g0p->group_child_deal_name);
            not_combined(cmop, shown.c_str());
        }
    }
    if (pars_maybe_word(cmop, "AUTO")) {
        // Groups with names of their own win: AUTO is reported and the mode stays CHILD_BY_GROUP.
        if (cmop->cmo_child_data_mode == CHILD_BY_GROUP) return not_combined_auto(cmop);
        cmop->cmo_child_data_mode = CHILD_GROUP_AUTO;
        return;
    }
    const int g = cm_pars_group(cmop);
    GROUP *gp = cm_groupp_or_die(cmop, g);
    char *name = pars_child_name(cmop);
    const bool duplicate = gp->group_child_deal_name != nullptr;
    // Remembered here because the mode is overwritten below, while the conflict with AUTO is
    // reported last.
    const bool was_auto = cmop->cmo_child_data_mode == CHILD_GROUP_AUTO;
    free_text(cmop, &gp->group_child_deal_name);
    gp->group_child_deal_name = name;
    cmop->cmo_child_data_mode = CHILD_BY_GROUP;
    if (duplicate)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("For deal %.200s: Duplicated DEFINE DEAL_DATA_FROM_CHILD for %s ", dealname(cmop),
                                          cm_entity_name(cmop, CMO_ENTITY_GROUP, g))
                                  .c_str());
    if (was_auto) not_combined_auto(cmop);
}

// Releases what this code hung on a group. Each helper accepts an empty slot and clears it
// afterwards, so the call is harmless for a group without such settings and may be repeated.
void cm_free_group_deal_forms(CMO *cmop, GROUP *gp)
{
    free_oc_structure(cmop, &gp->group_oc_structure);
    free_ppc(cmop, &gp->group_ppc);
    free_ppc(cmop, &gp->group_draw_ppcp);
    free_text(cmop, &gp->group_child_deal_name);
    /* The band formulas go with the bands (cm_free_group_decl_fields). */
}

void cm_free_prepay_scripts(CMO *cmop)
{
    cm_free_script_handle(cmop, &cmop->cmo_prepay_scriptp);
    // The count is held until both vectors are freed, since it is also their length, and is reset
    // only then. Either vector may be missing if growth was broken off, hence the tests inside the
    // loop.
    const int n = cmop->cmo_n_prepay_scripts;
    for (int i = 0; i < n; i++) {
        if (cmop->cmo_prepay_scripts) cm_free_script_handle(cmop, &cmop->cmo_prepay_scripts[i]);
        if (cmop->cmo_prepay_script_names) free_text(cmop, &cmop->cmo_prepay_script_names[i]);
    }
    free_vect(cmop, &cmop->cmo_prepay_scripts, n, 4);
    free_vect(cmop, &cmop->cmo_prepay_script_names, n, 4);
    cmop->cmo_n_prepay_scripts = 0;
    free_text(cmop, &cmop->cmo_prepay_script_buf);
}
