/*
** ABS summary records: lookups by type and entity, adding and initialising
** records, and the post-parse build of the flat list with the items it
** derives (reported CPRs of the groups, loss rates, CRRs from a CPR and a
** CDR).
*/
#include "engine/records/cmoabsi.h"

#include <cstring>

#include "engine/load/cmodealref.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars_int.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/qelm_types.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

// Stores a deal's summary records in one list per item type, finds them by type and entity, and
// after the deal is read derives further figures and threads every listed record into one flat
// chain. Derivations reach records through cm_find_abs_summary_info and create them through
// cmo_add_absi_link, which uses cmo_abs_summary_info_built to choose between the per-type lists
// and the chain of later additions. The flat chain is made last so that it picks up derived
// records as well. It only borrows them, so release works through the owning lists and just clears
// its head.
NORVASYS *sysp(CMO *cmop) { return &cmop->cmo_sys; }

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

/* Group items: 0 and -1 are one entity; other items: every negative one. */
bool entity_matches(const ABS_SUMMARY_INFO *ap, int entity)
{
    // g is the bound below which entities count as the same. For a group item it is 1, so 0 and -1
    // match; for a tranche item it is 0, so -1 and -2 match but 0 and -1 do not.
    const int g = ap->absi_trancheno_type == ABSI_APPLY_GROUP ? 1 : 0;
    return ap->absi_entity == entity || (entity < g && ap->absi_entity < g);
}

// Follows absi_next, where types may be mixed, so the type is tested on every record. The first
// match is returned.
ABS_SUMMARY_INFO *walk_list(ABS_SUMMARY_INFO *listp, int type, int entity)
{
    for (ABS_SUMMARY_INFO *ap = listp; ap; ap = ap->absi_next)
        if (ap->absi_type == type && entity_matches(ap, entity)) return ap;
    return nullptr;
}

// A missing table or a type out of range gives an empty list, so callers can loop over the result
// without a check of their own.
ABSI_LINK *type_list(CMO *cmop, int type)
{
    return cmop->cmo_v_absi_refs && type >= 0 && type < CMO_N_ABSI_TYPES ? cmop->cmo_v_absi_refs[type] : nullptr;
}

/* The reported-CPR positions of a group's group_cpr; 99999 is not reported. */
const float GROUP_CPR_NOT_REPORTED = 99999.0f;

// The position of a word in these lists is the number kept in absi_footnote_method. The parser in
// cmoabsi_pars.cpp numbers the same words from its own lists, so the orders have to agree;
// LOSS_ROLL, for one, is 2 in both.
const char *const cpr_footnote_list[] = {"COLLAT", "DIRECT", "UNSCHED_PRIN", "PRIN_COLLECTIONS"};
const char *const crr_footnote_list[] = {"DIRECT", "CPR_CDR_DIFF"};
const char *const accum_loss_footnote_list[] = {"DIRECT", "DIRECT_PCT", "LOSS_ROLL"};

// Returns null for a bad number without raising an error; the caller decides whether that is an
// error.
GROUP *group_of(CMO *cmop, int g)
{
    return cmop->cmo_vgroupp && g >= 0 && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
}

// Overwrites the value and its explanation together. The old footnotes are freed first, so the
// record does not go on describing the method of an earlier value.
void set_value(CMO *cmop, ABS_SUMMARY_INFO *ap, double v, int method, const char *footnote)
{
    ap->absi_value.d = v;
    ap->absi_has_value = 1;
    ap->absi_footnote_method = method;
    cmo_free_footnote_list(cmop, &ap->absi_footnotes);
    cm_add_footnote_from_idl_to_list(cmop, footnote, &ap->absi_footnotes);
}

// May return a record that already has a value; callers that must not overwrite a reported figure
// test absi_has_value afterwards.
ABS_SUMMARY_INFO *find_or_add(CMO *cmop, int type, int entity, int method)
{
    ABS_SUMMARY_INFO *ap = cm_find_abs_summary_info(cmop, nullptr, type, entity, 0);
    return ap ? ap : cmo_add_absi_link(cmop, type, entity, method, nullptr, nullptr);
}

/* The groups' reported CPRs become CPR items. */
void derive_reported_cprs(CMO *cmop)
{
    // Each pair is an item type and its position in group_cpr. Position 3 feeds no item here.
    static const int pairs[][2] = {{ABSI_1MO_CPR, 0}, {ABSI_3MO_CPR, 1}, {ABSI_6MO_CPR, 2}, {ABSI_12MO_CPR, 4},
                                   {ABSI_LIFE_CPR, 5}};
    for (const auto &pr : pairs) {
        const int type = pr[0], pos = pr[1];
        bool deal_level = false;
        for (ABSI_LINK *lp = type_list(cmop, type); lp && !deal_level; lp = lp->absil_next)
            deal_level = lp->absil_absip->absi_entity < 1;
        // Group 0's figure is used only when the type has no deal-level item. One that exists
        // without a value is left as it is.
        if (!deal_level) {
            GROUP *g0 = group_of(cmop, 0);
            if (!g0) cm_group_errdieno(cmop, 0);
            if (g0 && g0->group_cpr && g0->group_cpr[pos] != GROUP_CPR_NOT_REPORTED) {
                ABS_SUMMARY_INFO *ap = find_or_add(cmop, type, 0, -1);
                if (!ap->absi_has_value) set_value(cmop, ap, g0->group_cpr[pos], 0, cpr_footnote_list[0]);
            }
        }
        // Searched again, because the block above may just have added the deal-level item.
        ABS_SUMMARY_INFO *dealp = nullptr;
        for (ABSI_LINK *lp = type_list(cmop, type); lp && !dealp; lp = lp->absil_next)
            if (lp->absil_absip->absi_entity <= 0) dealp = lp->absil_absip;
        if (!dealp) continue;
        // Groups get items of their own only when the deal-level item has a value, and a group
        // item that already has one keeps it.
        if (dealp->absi_has_value && cmop->cmo_max_groupno > 0) {
            for (int g = 1; g <= cmop->cmo_max_groupno; g++) {
                GROUP *gp = group_of(cmop, g);
                if (!gp || !gp->group_cpr || gp->group_cpr[pos] == GROUP_CPR_NOT_REPORTED) continue;
                ABS_SUMMARY_INFO *ap = find_or_add(cmop, type, g, -1);
                if (!ap->absi_has_value) set_value(cmop, ap, gp->group_cpr[pos], 0, cpr_footnote_list[0]);
            }
        }
        // A deal-level item found or made as 0 is renumbered to -1. It is the first of its list,
        // so the ascending order still holds.
        dealp->absi_entity = -1;
    }
}

/* A net loss as a percentage of its group's original balance. */
void derive_loss_rates(CMO *cmop)
{
    for (ABSI_LINK *lp = type_list(cmop, ABSI_1MO_ACCUM_NET_LOSS); lp; lp = lp->absil_next) {
        ABS_SUMMARY_INFO *lossp = lp->absil_absip;
        if (!lossp->absi_has_value) continue;
        // The deal-level loss, stored under a negative entity, is measured against group 0.
        const int g = lossp->absi_entity < 0 ? 0 : lossp->absi_entity;
        GROUP *gp = group_of(cmop, g);
        if (!gp) gp = static_cast<GROUP *>(cm_group_errdieno(cmop, g));
        // Written as a negated comparison so that zero, negative and NaN balances are all skipped
        // before the division below.
        if (!gp || !(gp->group_origbal > 0)) continue;
        ABS_SUMMARY_INFO *ratep = cm_find_abs_summary_info(cmop, nullptr, ABSI_1MO_ACCUM_NET_LOSS_RATE, lossp->absi_entity, 0);
        if (!ratep) {
            const int method = lossp->absi_footnote_method;
            ratep = cmo_add_absi_link(cmop, ABSI_1MO_ACCUM_NET_LOSS_RATE, lossp->absi_entity, method, nullptr, nullptr);
            // The rate takes over the loss's method number and its word. Negative numbers, which
            // mean no choice, have no word and add no footnote.
            if (method >= 0 && method < (int)(sizeof accum_loss_footnote_list / sizeof *accum_loss_footnote_list)) {
                cmo_free_footnote_list(cmop, &ratep->absi_footnotes);
                cm_add_footnote_from_idl_to_list(cmop, accum_loss_footnote_list[method], &ratep->absi_footnotes);
            }
        }
        // A rate already given is kept. A loss of 250,000 on an original balance of 50,000,000
        // gives 0.5.
        if (!ratep->absi_has_value) {
            ratep->absi_value.d = lossp->absi_value.d / gp->group_origbal * 100.0;
            ratep->absi_has_value = 1;
        }
    }
}

/* Periods per year of the reported rates: the deal's COLLAT_REPORT_FREQ,
** else 12; looked up once when first needed. */
int periods_per_year(CMO *cmop, int *nperp)
{
    // nperp is the caller's cache and starts at 0. The result is at least 1: a frequency of 0.5,
    // for instance, is cut to 0 and so becomes 12.
    if (*nperp < 1) {
        ABS_SUMMARY_INFO *fp = cm_find_abs_summary_info(cmop, nullptr, ABSI_COLLAT_REPORT_FREQ, -1, 1);
        const int n = fp ? (int)fp->absi_value.d : 0;
        *nperp = n < 1 ? 12 : n;
    }
    return *nperp;
}

/* Steps 3 and 4: CRRs from a CPR and a CDR. */
void derive_crrs(CMO *cmop)
{
    int nper = 0;
    // Recomputes only CRR items that already have a value, replacing it with the calculated one.
    // With cmo_retain_legacy_absi_crr set, those values stay as they were read.
    if (!cmop->cmo_retain_legacy_absi_crr) {
        static const int triples[][3] = {{ABSI_1MO_CRR, ABSI_1MO_CPR, ABSI_1MO_CDR},
                                         {ABSI_3MO_CRR, ABSI_3MO_CPR, ABSI_3MO_CDR},
                                         {ABSI_6MO_CRR, ABSI_6MO_CPR, ABSI_6MO_CDR},
                                         {ABSI_12MO_CRR, ABSI_12MO_CPR, ABSI_12MO_CDR},
                                         {ABSI_LIFE_CRR, ABSI_LIFE_CPR, ABSI_LIFE_CDR}};
        for (const auto &t : triples)
            for (ABSI_LINK *lp = type_list(cmop, t[0]); lp; lp = lp->absil_next) {
                ABS_SUMMARY_INFO *rp = lp->absil_absip;
                if (!rp->absi_has_value) continue;
                ABS_SUMMARY_INFO *cprp = cm_find_abs_summary_info(cmop, nullptr, t[1], rp->absi_entity, 1);
                ABS_SUMMARY_INFO *cdrp = cm_find_abs_summary_info(cmop, nullptr, t[2], rp->absi_entity, 1);
                // A CRR that cannot be recomputed loses its value, so a figure from another method
                // does not remain among the calculated ones.
                if (!cprp || !cdrp) {
                    rp->absi_has_value = 0;
                    continue;
                }
                const double v = cm_calc_crr_from_cpr_cdr(cmop, periods_per_year(cmop, &nper), cprp->absi_value.d,
                                                          cdrp->absi_value.d);
                set_value(cmop, rp, v, 1, crr_footnote_list[1]);
            }
    }
    /* The repay CRRs: CRR 302 .. 306 from CPR 297 .. 301 and CDR 292 .. 296. */
    for (int i = 0; i < 5; i++) {
        // For i = 2 this makes CRR 304 from CPR 299 and CDR 294. Unlike the pass above, this one
        // starts from the CPR items, adds the CRR where none has a value, and runs whatever the
        // legacy flag says.
        const int crr = 302 + i, cpr = 297 + i, cdr = 292 + i;
        for (ABSI_LINK *lp = type_list(cmop, cpr); lp; lp = lp->absil_next) {
            ABS_SUMMARY_INFO *pp = lp->absil_absip;
            if (cm_find_abs_summary_info(cmop, nullptr, crr, pp->absi_entity, 1)) continue;
            ABS_SUMMARY_INFO *cdrp = cm_find_abs_summary_info(cmop, nullptr, cdr, pp->absi_entity, 1);
            if (!cdrp) continue;
            // Inserts into the list of the CRR type while the loop walks the CPR type's list; the
            // two number ranges do not overlap, so the walk is not disturbed.
            ABS_SUMMARY_INFO *rp = cmo_add_absi_link(cmop, crr, pp->absi_entity, -1, nullptr, nullptr);
            const double v = cm_calc_crr_from_cpr_cdr(cmop, periods_per_year(cmop, &nper), pp->absi_value.d,
                                                      cdrp->absi_value.d);
            set_value(cmop, rp, v, 1, crr_footnote_list[1]);
        }
    }
}

/* Every record of the per-type lists, by type, into one chain. */
void chain_flat_list(CMO *cmop)
{
    if (cmop->cmo_abs_summary_info)
        fatal(cmop, "Internal error BUILD_ABS_SUMMARY_INFO_LIST: cmo_abs_summary_info != NULL");
    // nextpp is the slot the next record goes into, first the list head and then the last record's
    // absi_next. Types without records therefore need no special case.
    ABS_SUMMARY_INFO **nextpp = &cmop->cmo_abs_summary_info;
    for (int type = 0; type < CMO_N_ABSI_TYPES; type++)
        for (ABSI_LINK *lp = cmop->cmo_v_absi_refs[type]; lp; lp = lp->absil_next) {
            *nextpp = lp->absil_absip;
            // The per-type lists run through their own link nodes, so setting absi_next here
            // leaves them intact.
            nextpp = &lp->absil_absip->absi_next;
        }
    *nextpp = nullptr;
}

} // namespace

ABS_SUMMARY_INFO *cm_find_abs_summary_info(CMO *cmop, ABS_SUMMARY_INFO *listp, int type, int entity, int need_value)
{
    ABS_SUMMARY_INFO *foundp = nullptr;
    if (listp) {
        foundp = walk_list(listp, type, entity);
    } else {
        for (ABSI_LINK *lp = type_list(cmop, type); lp && !foundp; lp = lp->absil_next)
            if (entity_matches(lp->absil_absip, entity)) foundp = lp->absil_absip;
        // Records added after the build are not in the per-type lists, so they have to be looked
        // for separately.
        if (!foundp) foundp = walk_list(cmop->cmo_abs_summary_info_added, type, entity);
    }
    if (foundp && need_value && !foundp->absi_has_value) return nullptr;
    return foundp;
}

// Does not look for an existing record of the same type and entity, so callers search first.
// Before the build the record goes into its type's sorted list, afterwards to the end of the added
// chain.
ABS_SUMMARY_INFO *cmo_add_absi_link(CMO *cmop, int type, int entity, int footnote_method, FOOTNOTE *footnotes,
                                    const char *text)
{
    ABS_SUMMARY_INFO *ap = nullptr;
    if (cmop->cmo_abs_summary_info_built) {
        ap = static_cast<ABS_SUMMARY_INFO *>(norvasys_sizemalloc_exact(sizeof(ABS_SUMMARY_INFO), sysp(cmop), nullptr));
        if (!ap) {
            fatal(cmop, "CMO_ADD_ABSI_LINK: out of memory");
            return nullptr;
        }
        ABS_SUMMARY_INFO **endpp = &cmop->cmo_abs_summary_info_added;
        const bool first_added = !*endpp;
        while (*endpp) endpp = &(*endpp)->absi_next;
        *endpp = ap;
        // Only the first added record has to be hooked to the flat list. Later ones go behind the
        // last added record, which is the flat list's tail already.
        if (first_added) {
            ABS_SUMMARY_INFO **flatpp = &cmop->cmo_abs_summary_info;
            while (*flatpp) flatpp = &(*flatpp)->absi_next;
            // flatpp still points at the head only when the flat list is empty; the copy of the
            // head in the associated element then has to be set too.
            if (flatpp == &cmop->cmo_abs_summary_info && cmop->cmo_assoc_qelmp)
                cmop->cmo_assoc_qelmp->qelm_abs_summary_info = ap;
            *flatpp = ap;
        }
    } else {
        if (!cmop->cmo_v_absi_refs) fatal(cmop, "CMO_ADD_ABSI_LINK: internal error cmo_v_absi_refs == NULL");
        if (type < 0 || type >= CMO_N_ABSI_TYPES) fatal(cmop, "CMO_ADD_ABSI_LINK: internal error bad type");
        auto *lp = static_cast<ABSI_LINK *>(norvasys_sizemalloc_exact(sizeof(ABSI_LINK), sysp(cmop), nullptr));
        ap = static_cast<ABS_SUMMARY_INFO *>(norvasys_sizemalloc_exact(sizeof(ABS_SUMMARY_INFO), sysp(cmop), nullptr));
        // Both blocks are obtained before anything is linked, so a failure frees the one that
        // succeeded and leaves the list unchanged.
        if (!lp || !ap) {
            if (lp) norvasys_free(lp, sizeof(ABSI_LINK), sysp(cmop), nullptr);
            if (ap) norvasys_free(ap, sizeof(ABS_SUMMARY_INFO), sysp(cmop), nullptr);
            fatal(cmop, "CMO_ADD_ABSI_LINK: out of memory");
            return nullptr;
        }
        lp->absil_absip = ap;
        // Goes past equal entities, so the older record is found first. With -1, 2 and 5 in the
        // list, entity 3 lands between 2 and 5.
        ABSI_LINK **atpp = &cmop->cmo_v_absi_refs[type];
        while (*atpp && (*atpp)->absil_absip->absi_entity <= entity) atpp = &(*atpp)->absil_next;
        lp->absil_next = *atpp;
        *atpp = lp;
    }
    // Clears the whole record, absi_next included. That does not cut a chain, since an added
    // record is the last one and a listed record is not chained until the build.
    cm_init_absip(cmop, ap, type, entity, footnote_method, footnotes, text);
    return ap;
}

// For fresh records only: whatever the record held is wiped without being freed. The footnote list
// is taken over as it is, while the text is copied.
void cm_init_absip(CMO *cmop, ABS_SUMMARY_INFO *ap, int type, int entity, int footnote_method, FOOTNOTE *footnotes,
                   const char *text)
{
    memset(ap, 0, sizeof *ap);
    ap->absi_type = type;
    ap->absi_entity = entity;
    ap->absi_footnote_method = footnote_method;
    ap->absi_footnotes = footnotes;
    if (text && *text) ap->absi_text = norvasys_cpymalloc(text, sysp(cmop), nullptr);
    CMOENV *envp = cm_cmoenvp(cmop);
    // A type outside the item table keeps zeros here, so it has no name and its applicability code
    // reads as ABSI_APPLY_TRANCHE.
    if (type >= 0 && type < envp->cmoenv_n_abssumid && envp->cmoenv_abssumidp) {
        const ABSSUMID_IDL *ep = static_cast<ABSSUMID_IDL *>(envp->cmoenv_abssumidp) + type;
        ap->absi_trancheno_type = ep->abssumid_applicable_to;
        ap->absi_datatype = ep->abssumid_datatype;
        ap->absi_name = ep->abssumid_name;
        // A #var item is named after the variable itself; its entity is the index into
        // cmo_definevar_names.
        if (type == ABSI_SYMVAR && entity >= 0 && cmop->cmo_definevar_names && entity < cmop->cmo_symvar_cap)
            ap->absi_name = cmop->cmo_definevar_names[entity];
        ap->absi_fullname = ep->abssumid_fullname;
        ap->absi_unset = QELMDRF_NOTSET_INT;
        ap->absi_value_is_int = type == ABSI_PRINC_PHASE ? 1 : 0;
    }
    ap->absi_need_xtf = cmop->cmo_absi_need_xtf;
}

void cm_alloc_v_absi_refs(CMO *cmop)
{
    if (cmop->cmo_v_absi_refs) return;
    cmop->cmo_v_absi_refs = static_cast<ABSI_LINK **>(
        norvasys_sizemalloc_exact(CMO_N_ABSI_TYPES * (int64_t)sizeof(ABSI_LINK *), sysp(cmop), nullptr));
}

// Does not unlink the record, so callers first move the list head past it. The two item names are
// not freed, as they belong to the item table.
void cm_free_absip(CMO *cmop, ABS_SUMMARY_INFO **absipp)
{
    ABS_SUMMARY_INFO *ap = *absipp;
    if (!ap) return;
    if (ap->absi_text) norvasys_free(ap->absi_text, 0, sysp(cmop), nullptr);
    if (ap->absi_expr) free_expr_unlink(static_cast<EXPR>(ap->absi_expr));
    cmo_free_footnote_list(cmop, &ap->absi_footnotes);
    norvasys_free(ap, sizeof(ABS_SUMMARY_INFO), sysp(cmop), nullptr);
    *absipp = nullptr;
}

void cmo_v_absi_refs_free(CMO *cmop)
{
    if (cmop->cmo_v_absi_refs) {
        for (int type = 0; type < CMO_N_ABSI_TYPES; type++)
            while (ABSI_LINK *lp = cmop->cmo_v_absi_refs[type]) {
                cmop->cmo_v_absi_refs[type] = lp->absil_next;
                // Reached through the link node, so the node can be freed only after the record.
                cm_free_absip(cmop, &lp->absil_absip);
                norvasys_free(lp, sizeof(ABSI_LINK), sysp(cmop), nullptr);
            }
        norvasys_free(cmop->cmo_v_absi_refs, CMO_N_ABSI_TYPES * (int64_t)sizeof(ABSI_LINK *), sysp(cmop), nullptr);
        cmop->cmo_v_absi_refs = nullptr;
    }
    // These records are also the flat list's tail. Freeing them here, and only clearing the flat
    // head at the end, releases each of them once.
    while (ABS_SUMMARY_INFO *ap = cmop->cmo_abs_summary_info_added) {
        cmop->cmo_abs_summary_info_added = ap->absi_next;
        cm_free_absip(cmop, &ap);
    }
    // The ADVANCED lists and the throwaway record are released here too, as they also own their
    // records.
    for (ABS_SUMMARY_INFO *&headp : cmop->cmo_absi_advanced)
        while (ABS_SUMMARY_INFO *ap = headp) {
            headp = ap->absi_next;
            cm_free_absip(cmop, &ap);
        }
    cm_free_absip(cmop, &cmop->cmo_absi_throwaway);
    cmop->cmo_abs_summary_info = nullptr;
}

void cm_add_all_valueless_absi_for_abstype(CMOENV *envp, CMO *cmop, int type)
{
    if (!envp) envp = cm_cmoenvp(cmop);
    if (type < 0 || type >= envp->cmoenv_n_abssumid || type >= CMO_N_ABSI_TYPES || !envp->cmoenv_abssumidp) return;
    // Looks before it adds, so repeated calls for a type create no duplicates and leave existing
    // values alone.
    auto ensure = [&](int entity) {
        if (!cm_find_abs_summary_info(cmop, nullptr, type, entity, 0))
            cmo_add_absi_link(cmop, type, entity, -2, nullptr, nullptr);
    };
    switch (static_cast<ABSSUMID_IDL *>(envp->cmoenv_abssumidp)[type].abssumid_applicable_to) {
    case ABSI_APPLY_TRANCHE:
        ensure(-1);
        for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
            if (trp->t_kind == TRANCHE_KIND_ORDINARY || trp->t_kind == 2) ensure(trp->t_trancheno);
        break;
    case ABSI_APPLY_GROUP:
        ensure(-1);
        // Starts at 1 because group 0 and the deal-level item just ensured count as the same
        // entity.
        for (int g = 1; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
            if (cmop->cmo_vgroupp[g]) ensure(g);
        break;
    case ABSI_APPLY_CREDIT:
        for (int i = 0; cmop->cmo_vcredp && i < cmop->cmo_ncredits && cmop->cmo_vcredp[i]; i++)
            ensure(cmop->cmo_vcredp[i]->cred_no);
        break;
    case ABSI_APPLY_CLASS:
        // Only classes without sub-classes and without a pseudo kind get a record.
        for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp)
            if (!cp->class_vsubp && !cp->class_pseudo_kind) ensure(cp->class_no);
        break;
    case ABSI_APPLY_TRIGGER:
        for (TRIGGER *tp = cmop->cmo_first_trigp; tp; tp = tp->trig_next) ensure(tp->trig_no);
        break;
    case ABSI_APPLY_SYMVAR:
    case ABSI_APPLY_HEDGELEG:
    case ABSI_APPLY_FOREX:
    case ABSI_APPLY_HEDGE:
    case ABSI_APPLY_CLAIMBUCKET: ensure(-1); break;
    default: break;
    }
}

void cm_build_abs_summary_info_list(CMO *cmop)
{
    if (!cmop->cmo_v_absi_refs) return;
    // Has to run before derive_crrs, which reads the CPR items created or filled here.
    derive_reported_cprs(cmop);
    derive_loss_rates(cmop);
    derive_crrs(cmop);
    chain_flat_list(cmop);
}

CM_RELEASE_HOOK(CMO_REL_ABSI_REFS, cmo_v_absi_refs_free); /* released with the deal (cm_free) */
