/*
** GROUP and GROUP_MISCINFO records: a group's characteristics and the
** groups it is made of, the subgroup links, groups for obsolete names and
** the spreading of a group's account values over its subgroups.
*/
#include <cstring>
#include <string>

#include "engine/records/groups/cmogroup_setup.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "sys/commutil_vect.h"

namespace {

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* The characteristics of a GROUP record, matched as whole words. */
const char *const groupchar_list[] = {"ROOT",     "ROOT_LIST", "SUBSET",    "UNIQUE",   "NO_COLLAT_PREFIX",
                                      "BALANCE_TARGET", "FULLNAME", "CURRENCY", "SYNTHETIC", "GROUND",
                                      "CREDIT_OCY_GROUPS", nullptr};
// The values are positions in groupchar_list, because pars_group_basic_info switches on the index
// of the matched word. Both lists must change together: CURRENCY is entry 7 in each.
enum {
    GC_ROOT,
    GC_ROOT_LIST,
    GC_SUBSET,
    GC_UNIQUE,
    GC_NO_COLLAT_PREFIX,
    GC_BALANCE_TARGET,
    GC_FULLNAME,
    GC_CURRENCY,
    GC_SYNTHETIC,
    GC_GROUND,
    GC_CREDIT_OCY_GROUPS
};

// This table and the next run in parallel: the index of the matched word picks the pseudo type.
// For the last two words the index is also the bit number that pars_subset marks in
// cmo_pnote_type_bits.
const char *const pnote_type_list[] = {"PNOTE", "PNOTE_MAIN", "PNOTE_TRUST", nullptr};
const unsigned char pnote_qelm_pseudo_type_list[] = {GROUP_PSEUDO_PNOTE, GROUP_PSEUDO_PNOTE_MAIN,
                                                     GROUP_PSEUDO_PNOTE_TRUST};

/* The group's name for messages, or its number when it has none. */
std::string shown(const GROUP *gp)
{
    return gp->group_name[0] ? std::string(cm_longname(gp->group_name)) : std::to_string(gp->group_no);
}

// Grows the vector by one entry and stores the value there, raising the count with it. Entries are
// 16 bits wide, so group numbers have to fit that range.
void append16(CMO *cmop, int16_t **vectpp, int32_t *countp, int value)
{
    *vectpp = (int16_t *)norvasys_extend_vect_loc((void **)vectpp, *countp, *countp + 1, sizeof(int16_t), 4, &cmop->cmo_sys, nullptr);
    (*vectpp)[(*countp)++] = (int16_t)value;
}

// Release goes through the same routine that grew the vector, with -1 as the new count. Pointer
// and count are cleared together, so a later append16 starts again from an empty vector.
void free16(CMO *cmop, int16_t **vectpp, int32_t *countp)
{
    if (*vectpp) norvasys_extend_vect_loc((void **)vectpp, *countp, -1, sizeof(int16_t), 4, &cmop->cmo_sys, nullptr);
    *vectpp = nullptr;
    *countp = 0;
}

// Releases the strips first, then the array that points to them. Clearing both fields lets
// pars_subset and cm_free_group_decl_fields call this again without touching released memory.
void free_xrs(CMO *cmop, GROUP *gp)
{
    for (int i = 0; i < gp->group_n_xrs; i++) cm_xrs_free(cmop, gp->group_v_xrsp[i]);
    if (gp->group_v_xrsp) norvasys_free(gp->group_v_xrsp, 0, &cmop->cmo_sys, nullptr);
    gp->group_v_xrsp = nullptr;
    gp->group_n_xrs = 0;
}

// Takes the address of the field so that it can clear it: an unset expression is skipped, and a
// repeated call does nothing.
void free_expr(EXPR *exprpp)
{
    if (*exprpp) free_expr_unlink(*exprpp);
    *exprpp = nullptr;
}

/* SUBSET and what follows it up to the end of the membership part. */
void pars_subset(CMO *cmop, GROUP *gp, bool *pnotep)
{
    if (!cm_is_whole_loan(cmop)) fatal(cmop, "SUBSET Group allowed only for whole loan deals");
    // This is the default type for a subset; the XRS, HMBS and PNOTE branches below replace it.
    gp->group_is_pseudo = GROUP_PSEUDO_SUBSET;
    /* The count tells that SUBSET groups exist: it stops at the top of its byte. */
    if (cmop->cmo_n_subset_groups < 255) cmop->cmo_n_subset_groups++;
    if (pars_maybe_word(cmop, "XRS")) {
        cmop->cmo_group_history_bits |= 4;
        // WACIO names no band, so -1 stays in the strip until link_xrs_group takes the number from
        // the real group's last band.
        int band = -1;
        if (pars_maybe_word(cmop, "WACIO")) {
            gp->group_is_pseudo = GROUP_PSEUDO_XRS_IO;
            gp->group_wacio = 2;
        } else {
            gp->group_is_pseudo = GROUP_PSEUDO_XRS;
            band = (int)pars_longint(cmop);
            /* Band numbers count from 1: another would address no band. */
            if (band < 1) fatal(cmop, "XRS pseudogroup declaration references non-existent pass-thru band");
        }
        // Strips from before are released first, since the vector is replaced by a new one holding
        // exactly one strip.
        free_xrs(cmop, gp);
        gp->group_v_xrsp = (XRS **)norvasys_sizemalloc_exact(sizeof(XRS *), &cmop->cmo_sys, nullptr);
        gp->group_v_xrsp[0] = cmopars_zalloc<XRS>(cmop);
        gp->group_n_xrs = 1;
        // For a plain XRS group this is the band's position as written, counted from 1.
        // link_xrs_group uses it as an index and then replaces it with the band's own xrs_xrsno.
        gp->group_v_xrsp[0]->xrs_xrsno = band;
    } else if (pars_maybe_word(cmop, "HMBS")) {
        gp->group_is_pseudo = GROUP_PSEUDO_HMBS;
        if (cmop->cmo_hmbs_groupp && cmop->cmo_hmbs_groupp != gp) fatal(cmop, "Deal can have only one HMBS group");
        cmop->cmo_hmbs_groupp = gp;
    }
    // The word is optional and changes nothing: whether it was there is not looked at.
    pars_maybe_word(cmop, "FORMULA");
    // A set subset expression means that the group already went through this function, since each
    // branch below fills the field.
    if (gp->group_subset_exprp) fatal(cmop, "Redefinition of SUBSET Group");
    const int pt = pars_ith_name_from_list2(cmop, pnote_type_list, 0, 0, 2, -1);
    if (pt >= 0) {
        gp->group_is_pseudo = pnote_qelm_pseudo_type_list[pt];
        if (pt > 0) {
            // PNOTE_MAIN has index 1 and gives bit value 2, PNOTE_TRUST has index 2 and gives 4.
            // Plain PNOTE has index 0 and is not recorded, so a deal may hold several of those
            // groups.
            const unsigned char bit = (unsigned char)(1u << pt);
            if (cmop->cmo_pnote_type_bits & bit)
                fatal(cmop, cmopars_fmt("multiple %s groups not allowed", pnote_type_list[pt]));
            cmop->cmo_pnote_type_bits |= bit;
            if ((cmop->cmo_pnote_type_bits & (1u << 1)) && cmop->cmo_hmbs_groupp)
                fatal(cmop, "Deal cannot have both PNOTE_MAIN and HMBS group");
        }
        if (!gp->group_pnote_names) gp->group_pnote_names = norvasys_strv_init(4, &cmop->cmo_sys);
        do {
            char *name = nullptr;
            cm_pars_quoted_string(cmop, &name, 0, 1, "PNOTE", "name");
            if (name) norvasys_strv_add(gp->group_pnote_names, name, &cmop->cmo_sys);
        } while (pars_maybe_char(cmop, ','));
        // The constant 1 stands where the user gives no condition. The field must not stay null,
        // because cm_add_subgroup, pars_group_declaration and spread_accounts recognise a subset
        // group by it.
        gp->group_subset_exprp = cm_pars_expr_str(cmop, "1");
        if (pars_maybe_word(cmop, "FULLY_ASSOCIATED")) {
            gp->group_fully_associated = 999;
            cmop->cmo_has_fully_associated = 1;
        }
        *pnotep = true;
    } else if ((gp->group_is_pseudo == GROUP_PSEUDO_XRS || gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO) &&
               pars_peek_char(cmop, '=')) {
        // The condition is optional for an XRS group. The equals sign is just peeked at, as
        // pars_group_declaration still has to read it.
        gp->group_subset_exprp = cm_pars_expr_str(cmop, "1");
    } else if (gp->group_is_pseudo == GROUP_PSEUDO_HMBS) {
        gp->group_subset_exprp = cm_pars_expr_str(cmop, "1");
    } else {
        gp->group_subset_exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 0, 0);
    }
    if (pars_maybe_word(cmop, "EXCLUDE_WHEN")) {
        // A condition from before is released before the field is overwritten.
        free_expr(&gp->group_exclude_when);
        gp->group_exclude_when = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 0, 0);
    }
}

/* The XRS band links of an XRS pseudo group once its one real group is
** known; its own strip takes the band's number and rate. */
void link_xrs_group(CMO *cmop, GROUP *gp)
{
    // The band number is looked up in the strips of a single group, so with no member or with two
    // it would have no meaning.
    if (gp->group_nmembers != 1)
        fatal(cmop, cmopars_fmt("XRS pseudo group %s must be defined relative to exactly one real group", shown(gp).c_str()));
    GROUP *R = cm_groupp_or_die(cmop, gp->group_members[0]);
    XRS *own = gp->group_v_xrsp[0];
    own->xrs_parent_groupno = R->group_no;
    // The strips of the real group supply the band and the rate, so its pass-through rates have to
    // be read before this declaration.
    if (R->group_n_xrs < 1 || !R->group_v_xrsp) fatal(cmop, "XRS pseudogroup cannot be declared before PASS_THRU_RATE statement");
    if (gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO) {
        // A real group keeps one XRS_IO group. Linking the same group again raises no conflict.
        if (R->group_io_xrs_group && R->group_io_xrs_group != gp)
            cmopars_graded_errdie(
                cmop, CM_ERRLEVEL_MODERATE,
                cmopars_fmt("can't define \"%s\" as XRS_IO group of group %d because it is already defined as \"%s\"",
                            shown(gp).c_str(), R->group_no, shown(R->group_io_xrs_group).c_str())
                    .c_str());
        R->group_io_xrs_group = gp;
        /* The strip stands on R's last band: its coupon is what the pools
        ** pay above that band's rate. */
        own->xrs_xrsno = R->group_v_xrsp[R->group_n_xrs - 1]->xrs_xrsno;
        own->xrs_rate = R->group_v_xrsp[R->group_n_xrs - 1]->xrs_rate;
        // The rest deals with a band chosen by number, which an XRS_IO group does not have.
        return;
    }
    // The number counts from 1 and the vector from 0, so band 2 is entry 1. pars_subset has
    // already refused numbers below 1; the upper end can be tested only here, where the real group
    // is known.
    const int band = own->xrs_xrsno;
    if (band > R->group_n_xrs) fatal(cmop, "XRS pseudogroup declaration references non-existent pass-thru band");
    XRS *b = R->group_v_xrsp[band - 1];
    // Zero in xrs_groupno marks a band that no group has claimed. A claim by this same group
    // passes.
    if (b->xrs_groupno && b->xrs_groupno != gp->group_no) {
        // The plain lookup is used because a missing group is acceptable here: the message then
        // shows the number instead of the name.
        GROUP *other = cm_groupp(cmop, b->xrs_groupno);
        cmopars_graded_errdie(
            cmop, CM_ERRLEVEL_MODERATE,
            cmopars_fmt("can't define \"%s\" as XRS group for %dth XRS band of group %d because it is already defined as \"%s\"",
                        shown(gp).c_str(), band, R->group_no,
                        other ? shown(other).c_str() : std::to_string(b->xrs_groupno).c_str())
                .c_str());
    }
    b->xrs_groupno = gp->group_no;
    // From here on the strip carries the band's own number in place of the position that was
    // declared.
    own->xrs_xrsno = b->xrs_xrsno;
    own->xrs_rate = b->xrs_rate; /* the band's coupon */
}

bool contains16(const int16_t *v, int n, int value)
{
    for (int i = 0; i < n; i++)
        if (v[i] == value) return true;
    return false;
}

} // namespace

int cm_is_whole_loan(CMO *cmop) { return cmop->cmo_category == CMO_CATEGORY_WL; }

// Returns null for a number outside 0 to cmo_max_groupno, the top one included, and when no group
// vector exists. An entry inside the range can be null too, so callers that walk all numbers must
// test the result.
GROUP *cm_groupp(CMO *cmop, int groupno)
{
    if (!cmop->cmo_vgroupp || groupno < 0 || groupno > cmop->cmo_max_groupno) return nullptr;
    return cmop->cmo_vgroupp[groupno];
}

// Raises the error for an unknown number but still returns the null pointer if the error routine
// comes back, which is why callers here test the result.
GROUP *cm_groupp_or_die(CMO *cmop, int groupno)
{
    GROUP *gp = cm_groupp(cmop, groupno);
    if (!gp) cm_group_errdieno(cmop, groupno);
    return gp;
}

// Reads the group and then its characteristics, in whatever order they come, until a word is not
// in the list or is UNIQUE. eq_requiredp receives 1 when ROOT, ROOT_LIST or SUBSET occurred, as
// those need a list of constituents after an equals sign.
GROUP *pars_group_basic_info(CMO *cmop, int *eq_requiredp)
{
    // Taken before the group is parsed, because parsing may add it. With a maximum of 4
    // beforehand, a result of 5 is a new group and loses its group_named_in_base mark. Without a
    // vector the -1 makes group 0 count as new as well.
    const int prev_max = cmop->cmo_vgroupp ? cmop->cmo_max_groupno : -1;
    const int g = cm_pars_group(cmop);
    GROUP *gp = cm_groupp_or_die(cmop, g);
    if (!gp) return nullptr;
    if (g > prev_max) gp->group_named_in_base = 0;
    bool eq = false, pnote = false;
    for (;;) {
        const int k = pars_ith_name_from_list2(cmop, groupchar_list, 0, 0, 2, -1);
        if (k < 0 || k == GC_UNIQUE) break;
        switch (k) {
        case GC_ROOT:
        case GC_ROOT_LIST:
            // A deal has one root group. Naming the same group again is accepted and sets the kind
            // anew.
            if (cmop->cmo_root_groupp && cmop->cmo_root_groupp != gp) fatal(cmop, "Root GROUP already defined");
            cmop->cmo_root_group_kind = k == GC_ROOT ? ROOT_GROUP_ROOT : ROOT_GROUP_ROOT_LIST;
            cmop->cmo_root_groupp = gp;
            eq = true;
            break;
        case GC_SUBSET:
            pars_subset(cmop, gp, &pnote);
            eq = true;
            break;
        case GC_NO_COLLAT_PREFIX: gp->group_no_collat_prefix = 1; break;
        case GC_SYNTHETIC: gp->group_synthetic = 1; break;
        case GC_GROUND: gp->group_is_ground |= 3; break;
        case GC_BALANCE_TARGET:
            free_expr(&gp->group_balance_target);
            gp->group_balance_target = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 0, 0);
            cmop->cmo_has_balance_target = 1;
            break;
        case GC_FULLNAME:
            if (gp->group_fullname)
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                      cmopars_fmt("Group %s already has FULLNAME defined as %s", shown(gp).c_str(),
                                                  gp->group_fullname)
                                          .c_str());
            cm_pars_quoted_string(cmop, &gp->group_fullname, 1, 1, "GROUP", "FULLNAME");
            break;
        case GC_CURRENCY:
            // A second currency is reported at moderate level and not as fatal; if the error
            // routine returns, the newer currency replaces the first.
            if (gp->group_currency)
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                      cmopars_fmt("Group %s already has currency defined as %s", shown(gp).c_str(),
                                                  gp->group_currency->currency_code)
                                          .c_str());
            gp->group_currency = cm_pars_currency(cmop);
            break;
        case GC_CREDIT_OCY_GROUPS:
            // The vector holds pointers to groups that the deal's group vector also holds, so the
            // vector alone is released and a new list replaces the old one.
            norvasys_strv_free(&gp->group_credit_ocy_groups, &cmop->cmo_sys);
            gp->group_credit_ocy_groups = norvasys_strv_init(4, &cmop->cmo_sys);
            do {
                GROUP *op = cm_groupp_or_die(cmop, cm_pars_group(cmop));
                if (op) norvasys_strv_add(gp->group_credit_ocy_groups, op, &cmop->cmo_sys);
            } while (pars_maybe_char(cmop, ','));
            break;
        default: break;
        }
    }
    // Tested after the loop, because BALANCE_TARGET is a characteristic of its own and may stand
    // before or after SUBSET.
    if (pnote && !gp->group_balance_target)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, "PNOTE group missing BALANCE_TARGET");
    if (eq_requiredp) *eq_requiredp = eq ? 1 : 0;
    return gp;
}

// Handles both forms of the record: characteristics alone, or characteristics, an equals sign and
// the constituents. Returns the group's number, or -1 when no group was obtained.
int pars_group_declaration(CMO *cmop)
{
    int eq = 0;
    GROUP *gp = pars_group_basic_info(cmop, &eq);
    if (!gp) return -1;
    if (eq) {
        pars_exact_char(cmop, '=');
    } else if (!pars_maybe_char(cmop, '=')) {
        // Without an equals sign the record must end here, so leftover text is an unknown keyword;
        // the message shows at most 200 characters of it.
        if (pars_data_remains(cmop))
            fatal(cmop, cmopars_fmt("Unrecognized characters - %.200s - we are not expecting any other keywords",
                                    cmopars_skip_space(cmop)));
        return gp->group_no;
    }
    // The vector exists once a constituent has been added, so a group takes its list from one
    // declaration.
    if (gp->group_members) fatal(cmop, "Invalid redefinition of group dependent");
    gp->group_nmembers = 0;
    while (pars_data_remains(cmop)) {
        GROUP *sp = cm_groupp_or_die(cmop, cm_pars_group(cmop));
        if (sp) cm_add_subgroup(cmop, gp, sp);
    }
    const int n = gp->group_nmembers;
    // The list of an HMBS group must be group 0 alone: a list of 0 and 1 fails on the count, and a
    // list of just 2 fails on the number.
    if (gp->group_is_pseudo == GROUP_PSEUDO_HMBS && (n != 1 || gp->group_members[0] != 0))
        fatal(cmop, "Illegal group list in declaration of HMBS group");
    // An ordinary group has no pseudo type of its own and takes that of its first constituent. If
    // the first is an HMBS group and the second is not, the parent becomes HMBS and the second
    // then fails the check below.
    if (!gp->group_is_ground && !gp->group_subset_exprp) {
        if (n > 0) {
            if (GROUP *first = cm_groupp(cmop, gp->group_members[0]); first && first->group_is_pseudo)
                gp->group_is_pseudo = first->group_is_pseudo;
        }
        // The comparisons with the constituents and with all other groups run only from the
        // extended error level upwards.
        if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) {
            for (int i = 0; i < n; i++) {
                GROUP *cp = cm_groupp(cmop, gp->group_members[i]);
                if (cp && cp->group_is_pseudo != gp->group_is_pseudo)
                    fatal(cmop, cmopars_fmt("All constituent groups of group %s must have the same pseudotype",
                                            shown(gp).c_str()));
            }
            /* A group of no constituents has nothing in common with another. */
            for (int o = 0; gp->group_no != 0 && n > 0 && o <= cmop->cmo_max_groupno; o++) {
                GROUP *op = cm_groupp(cmop, o);
                if (!op || op == gp || op->group_nmembers != n) continue;
                bool all = true;
                // The order of the list does not matter: with equal counts of distinct members,
                // finding each one in the other list means equal sets. So 1, 2, 3 matches 3, 1, 2.
                for (int i = 0; i < n && all; i++) all = contains16(op->group_members, n, gp->group_members[i]);
                if (all)
                    fatal(cmop, cmopars_fmt("Group #%d (%s) and #%d (%s) are made up of the same constituent "
                                            "subgroups.  Please remove one of them.",
                                            gp->group_no, cm_longname(gp->group_name), op->group_no,
                                            cm_longname(op->group_name)));
            }
        }
        // Leaves before the XRS linking: an ordinary group may have taken an XRS type from its
        // first constituent, but pars_subset made no strip for it.
        return gp->group_no;
    }
    if (gp->group_subset_exprp &&
        (gp->group_is_pseudo == GROUP_PSEUDO_XRS || gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO))
        link_xrs_group(cmop, gp);
    return gp->group_no;
}

// Records the link on both sides: s goes into the members of g, and g into one of two lists of s.
// The subset expression of g decides which list, so it must be set before the constituents are
// added, as the parser does.
void cm_add_subgroup(CMO *cmop, GROUP *g, GROUP *s)
{
    if (s == g) fatal(cmop, cmopars_fmt("Group %s cannot be a subgroup of itself", shown(g).c_str()));
    append16(cmop, &g->group_members, &g->group_nmembers, s->group_no);
    if (g->group_subset_exprp)
        append16(cmop, &s->group_subset_groupnos, &s->group_n_subset_groups, g->group_no);
    else
        append16(cmop, &s->group_parentnos, &s->group_n_parents, g->group_no);
}

// Makes a group for each obsolete name that does not yet resolve to one. The previous creation
// mode is handed out through prev_modep; when there are no names the mode is left as it was.
void cm_setup_obsolete_groups(CMO *cmop, int *prev_modep)
{
    cmop->cmo_obsolete_groups_active = 1;
    const int prev = cmop->cmo_group_creation_mode;
    if (prev_modep) *prev_modep = prev;
    if (!cmop->cmo_obsolete_group_names) return;
    cmop->cmo_group_creation_mode = 0;
    for (char **p = cmop->cmo_obsolete_group_names; *p; p++) {
        // A name that already leads to a group is skipped, so names made by an earlier call are
        // not made twice.
        if (get_group_int_choice(cmop, *p) >= 0) continue;
        // New groups are numbered upwards from the highest number in use, or from 0 when there is
        // no vector yet.
        const int g = cmop->cmo_vgroupp ? cmop->cmo_max_groupno + 1 : 0;
        GROUP *gp = cm_setup_group(cmop, g);
        if (!gp) continue;
        // A name that fits is stored as it is. A longer one is embedded in the short field, which
        // is why messages pass group_name through cm_longname.
        if (strlen(*p) <= CMO_NAME_MAX_LEN)
            snprintf(gp->group_name, sizeof gp->group_name, "%s", *p);
        else
            cm_embed_longname_in_shortname(cmop, gp->group_name, CMO_NAME_FIELD_SIZE, *p, (int)strlen(*p), 1);
    }
    // The loop runs with mode 0. Afterwards mode 2 is put back, while any other earlier mode
    // becomes 1.
    cmop->cmo_group_creation_mode = prev == 2 ? 2 : 1;
}

namespace {

/* depth bounds the descent: a cycle in the group tree would not end it. */
void spread_accounts(CMO *cmop, GROUP *g, int depth)
{
    // A chain without a cycle cannot have more levels than there are group numbers. With a maximum
    // of 9, depths 0 to 9 run and depth 10 stops.
    if (depth > cmop->cmo_max_groupno) return;
    // The balance is the divisor below, so it must be positive; written this way the test also
    // turns away a NaN. Subset groups and groups without constituents end the descent.
    if (!(g->group_collat_bal > 0.0) || g->group_subset_exprp || g->group_nmembers < 1) return;
    for (int i = 0; i < g->group_nmembers; i++) {
        GROUP *s = cm_groupp_or_die(cmop, g->group_members[i]);
        if (!s) continue;
        // Each subgroup gets the share its balance has in the parent's: with 50 out of 200 the
        // ratio is 0.25, and an account of 8 gives the subgroup 2. The values are assigned, so
        // whatever the subgroup held is replaced.
        const double r = s->group_collat_bal / g->group_collat_bal;
        for (int k = 0; k < 3; k++) s->group_lastcdu_accounts[k] = g->group_lastcdu_accounts[k] * r;
        // The first account alone decides whether the subgroup's own constituents are visited.
        if (s->group_lastcdu_accounts[0] > 0.0) spread_accounts(cmop, s, depth + 1);
    }
}

} // namespace

// The accounts of g must be filled in before the call, as they are the amounts divided. Nothing is
// spread when the deal has accounts by group.
void cm_set_subgroups_lastcdu_init_accounts(CMO *cmop, GROUP *g)
{
    if (cmop->cmo_has_group_accounts || cmop->cmo_currency_id == -1) return;
    spread_accounts(cmop, g, 0);
}

// Releases what the declaration and related records hang on the group, but not the GROUP itself.
// Each pointer is cleared after release, so a second call finds nothing left.
void cm_free_group_decl_fields(CMO *cmop, GROUP *gp)
{
    NORVASYS *sysp = &cmop->cmo_sys;
    if (gp->group_fullname) norvasys_free(gp->group_fullname, 0, sysp, nullptr);
    gp->group_fullname = nullptr;
    free_expr(&gp->group_balance_target);
    free_expr(&gp->group_exclude_when);
    free_expr(&gp->group_reduce_shift_when);
    // Done by hand because this field needs a cast to EXPR, while free_expr takes the address of
    // an EXPR.
    if (gp->group_subset_exprp) free_expr_unlink((EXPR)gp->group_subset_exprp);
    gp->group_subset_exprp = nullptr;
    // The names were read for this vector and go with it; the next vector only borrows its groups,
    // hence the other release routine.
    norvasys_strv_free_str(&gp->group_pnote_names, sysp);
    norvasys_strv_free(&gp->group_credit_ocy_groups, sysp);
    if (gp->group_pnote_trs) norvasys_free(gp->group_pnote_trs, 0, sysp, nullptr);
    gp->group_pnote_trs = nullptr;
    free_xrs(cmop, gp);
    if (gp->group_collat_pseudo_blkp) {
        // The block's elements are reached through the block, so they have to go first.
        cmo_free_blkp_elements(cmop, gp->group_collat_pseudo_blkp);
        norvasys_free(gp->group_collat_pseudo_blkp, sizeof(BLOCK), sysp, nullptr);
        gp->group_collat_pseudo_blkp = nullptr;
    }
    if (gp->group_avg_history) norvasys_free(gp->group_avg_history, 0, sysp, nullptr);
    gp->group_avg_history = nullptr;
    if (gp->group_reremic_dealname) norvasys_free(gp->group_reremic_dealname, 0, &cmop->cmo_sys, nullptr);
    gp->group_reremic_dealname = nullptr;
    if (gp->group_vcollbal) norvasys_free(gp->group_vcollbal, 0, &cmop->cmo_sys, nullptr);
    gp->group_vcollbal = nullptr;
    // These are the group's own lists. Entries in other groups that name this group are not
    // touched.
    free16(cmop, &gp->group_members, &gp->group_nmembers);
    free16(cmop, &gp->group_subset_groupnos, &gp->group_n_subset_groups);
    free16(cmop, &gp->group_parentnos, &gp->group_n_parents);
    if (gp->group_enhanced_by) norvasys_free(gp->group_enhanced_by, 0, sysp, nullptr);
    gp->group_enhanced_by = nullptr;
}
