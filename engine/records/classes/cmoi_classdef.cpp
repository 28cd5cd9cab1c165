/*
** Class defaults, junior links and class expansion. After the classes are
** parsed, every setting a class left open is filled: a leaf class takes
** the leaf defaults, a top class (or a child of a ROOTLIST root) the top
** defaults, and any other class inherits from its parent. The same walk
** links each sub-class to the next sibling that absorbs its writedowns.
** The expansion lists the tranches (or classes) a class stands for.
*/
#include "engine/records/classes/cmoi_classdef.h"

#include <cstdio>

#include "engine/load/cmorecords.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

/* Codes of the class settings, as the class record stores them. */
enum { WDBAL_PRORATA = 1, WDBAL_SUBORD = 2, WDBAL_PRORATA_BY_GROUP = 17 };
enum { WDLIMIT_NONE = 1, WDLIMIT_OPTIMAL = 2, WDLIMIT_BALANCE = 3 };
enum { DISTRIB_PRORATA = 1, DISTRIB_SUBORD = 2, DISTRIB_RULES = 3, DISTRIB_ROOTLIST = 4, DISTRIB_AUTO = 5 };
enum { WATERFALL_SUBORD = 1, WATERFALL_RULES = 4 };
enum { DISTRIB_WATERFALL_PRINCIPAL = 1 };
enum { INTSHORT_BALANCE = 1, INTSHORT_ACCRUAL = 2 };
enum { TF_TRUE = 1, TF_FALSE = 2 };
enum { PSHORT_UNSCHED = 1 };
enum { BASIS_CURBAL = 1 };
enum { PROPAGATE_CLASSIC = 3 };
enum { PAYBACK_PORTION = 3 };
enum { SHORTFALL_KIND_INTEREST = 1, SHORTFALL_KIND_COUPONCAP = 4, SHORTFALL_KINDS = 12 };
enum { COMBINE_PNOTE = 6 };
enum { XRS_BAND_3 = 3, XRS_IO_STRIP = 254, XRS_PO_STRIP = 255 };

/* A tranche counts in the deal balance when it is of an ordinary kind (as
** the membership tests count it). */
bool block_in_dealbal(const BLOCK *bp)
{
    const TRANCHE *trp = bp ? bp->pb_trp : nullptr;
    return trp && trp->t_kind >= 0 && trp->t_kind <= 2 && trp->t_kind != TRANCHE_KIND_PSEUDO;
}

int block_kind(const BLOCK *bp) { return bp && bp->pb_trp ? bp->pb_trp->t_kind : 0; }

bool block_notional(const BLOCK *bp) { return bp && bp->pb_notional_kind != 0; }

/* Every block notional, or no blocks. A notional block carries no principal
** of its own, so the class's notional-only mark is the same test. */
bool wholly_notional(const CLASS *cp)
{
    for (int i = 0; i < cp->class_nblocks; i++)
        if (!block_notional(cp->class_vblkp[i])) return false;
    return true;
}

bool is_pseudo(const CLASS *cp) { return cp && (cp->class_markbits & CLASS_MARK_PSEUDO); }

/* A class whose writedowns are not passed on to a junior: a limited class
** whose first block is an XRS strip, a notional band-3 strip, or a
** zero-coupon fixed block among zero-coupon fixed blocks. */
bool passed_over(const CLASS *cp)
{
    if (cp->class_writedown_limit != WDLIMIT_OPTIMAL && cp->class_writedown_limit != WDLIMIT_BALANCE) return false;
    if (cp->class_nblocks <= 0 || !cp->class_vblkp[0]) return false;
    const BLOCK *first = cp->class_vblkp[0];
    if (first->pb_xrs_type == XRS_IO_STRIP || first->pb_xrs_type == XRS_PO_STRIP) return true;
    if (first->pb_xrs_type == XRS_BAND_3 && block_notional(first)) return true;
    auto zero_fixed = [](const BLOCK *bp) { return bp && bp->pb_coupon == 0.0 && !bp->pb_is_floater; };
    for (int i = 0; i < cp->class_nblocks; i++)
        if (!zero_fixed(cp->class_vblkp[i])) return false;
    return true;
}

bool junior_candidate(const CLASS *s) { return s && !passed_over(s) && !wholly_notional(s); }

template <class T>
void set_if_unset(T &field, T value)
{
    if (!field) field = value;
}

void leaf_defaults(CLASS *cp)
{
    int dealbal_blocks = 0;
    for (int i = 0; i < cp->class_nblocks; i++)
        if (block_in_dealbal(cp->class_vblkp[i])) dealbal_blocks++;
    set_if_unset<uint8_t>(cp->class_distrib_class, dealbal_blocks == 1 ? DISTRIB_PRORATA : DISTRIB_RULES);
    set_if_unset<uint8_t>(cp->class_distrib_int, DISTRIB_RULES);
    set_if_unset<uint8_t>(cp->class_distrib_princ, DISTRIB_RULES);
    set_if_unset<uint8_t>(cp->class_writedown_type, WDBAL_PRORATA);
    set_if_unset<uint8_t>(cp->class_writedown_limit, WDLIMIT_NONE);
    set_if_unset<uint8_t>(cp->class_ns_intshort_base, INTSHORT_ACCRUAL);
    /* A leaf pays its blocks by the rules, whatever its description said. */
    cp->class_waterfall = WATERFALL_RULES;
}

void top_defaults(CMO *cmop, CLASS *cp)
{
    set_if_unset<uint8_t>(cp->class_distrib_class, DISTRIB_SUBORD);
    set_if_unset<uint8_t>(cp->class_distrib_int, DISTRIB_SUBORD);
    set_if_unset<uint8_t>(cp->class_distrib_princ, DISTRIB_SUBORD);
    if (!cp->class_writedown_type) {
        if (cp->class_ncombine > 0 && cp->class_exchange_type != COMBINE_PNOTE)
            cm_QA_combined_class_writedown_bal_type(cmop, cm_longname(cp->class_name), cp);
        cp->class_writedown_type = WDBAL_SUBORD;
    }
    set_if_unset<uint8_t>(cp->class_writedown_limit, WDLIMIT_NONE);
    set_if_unset<uint8_t>(cp->class_ns_intshort_base, INTSHORT_BALANCE);
    set_if_unset<uint8_t>(cp->class_waterfall, WATERFALL_SUBORD);
    set_if_unset<uint8_t>(cp->class_distrib_waterfall, DISTRIB_WATERFALL_PRINCIPAL);
    set_if_unset<uint8_t>(cp->class_writeup_bal, TF_FALSE);
    set_if_unset<uint8_t>(cp->class_princ_short_alloc, PSHORT_UNSCHED);
    if (cp->class_cs_pct_rounding < 0.0) cp->class_cs_pct_rounding = 0.0;
    for (int k = 0; k < SHORTFALL_KINDS; k++) {
        const bool paid_back = k == SHORTFALL_KIND_INTEREST || k == SHORTFALL_KIND_COUPONCAP;
        set_if_unset<uint8_t>(cp->class_shortfalls_payback[k], paid_back ? TF_TRUE : TF_FALSE);
        set_if_unset<uint8_t>(cp->class_shortfalls_earn_int[k], TF_FALSE);
    }
    set_if_unset<uint8_t>(cp->class_writedown_prorata_basis, BASIS_CURBAL);
    set_if_unset<uint8_t>(cp->class_balpay_prorata_basis, BASIS_CURBAL);
    set_if_unset<uint8_t>(cp->class_propagate_payment, PROPAGATE_CLASSIC);
}

void inherited_defaults(CLASS *cp, const CLASS *pp)
{
    set_if_unset(cp->class_distrib_class, pp->class_distrib_class);
    set_if_unset(cp->class_distrib_int, pp->class_distrib_int);
    set_if_unset(cp->class_distrib_princ, pp->class_distrib_princ);
    set_if_unset<uint8_t>(cp->class_writedown_type, pp->class_writedown_type == WDBAL_PRORATA_BY_GROUP
                                                        ? (uint8_t)WDBAL_PRORATA
                                                        : pp->class_writedown_type);
    set_if_unset(cp->class_ns_intshort_base, pp->class_ns_intshort_base);
    set_if_unset(cp->class_waterfall, pp->class_waterfall);
    set_if_unset(cp->class_distrib_waterfall, pp->class_distrib_waterfall);
    set_if_unset(cp->class_writeup_bal, pp->class_writeup_bal);
    set_if_unset(cp->class_princ_short_alloc, pp->class_princ_short_alloc);
    if (cp->class_cs_pct_rounding < 0.0) cp->class_cs_pct_rounding = pp->class_cs_pct_rounding;
    for (int k = 0; k < SHORTFALL_KINDS; k++) {
        set_if_unset(cp->class_shortfalls_payback[k], pp->class_shortfalls_payback[k]);
        set_if_unset(cp->class_shortfalls_earn_int[k], pp->class_shortfalls_earn_int[k]);
        if (cp->class_shortfalls_payback[k] == PAYBACK_PORTION)
            set_if_unset(cp->class_portion_exprno[k], pp->class_portion_exprno[k]);
    }
    if (pp->class_calc_wdbalint) cp->class_calc_wdbalint = pp->class_calc_wdbalint;
    set_if_unset(cp->class_writedown_prorata_basis, pp->class_writedown_prorata_basis);
    set_if_unset(cp->class_balpay_prorata_basis, pp->class_balpay_prorata_basis);
    set_if_unset(cp->class_propagate_sched_unsched, pp->class_propagate_sched_unsched);
    set_if_unset(cp->class_propagate_payment, pp->class_propagate_payment);
    /* A writedown limit belongs to the class that states it. */
    set_if_unset<uint8_t>(cp->class_writedown_limit, WDLIMIT_NONE);
}

void setdef_tree(CMO *cmop, CLASS *cp, int depth)
{
    if (!cp) return;
    /* The class tree is checked before defaults are filled; the bound only
    ** keeps a cycle of sub-class lists from running away. */
    if (depth > cmop->cmo_nclasses + 1) return;
    cmo_setdef_class(cmop, cp);
    const bool links = !is_pseudo(cp) && (cp->class_writedown_type & 2);
    for (int i = 0; i < cp->class_n_subclasses; i++) {
        CLASS *s = cp->class_vsubp[i];
        if (!s) continue;
        if (links && junior_candidate(s))
            for (int j = i + 1; j < cp->class_n_subclasses; j++)
                if (junior_candidate(cp->class_vsubp[j])) {
                    s->class_next_junior = cp->class_vsubp[j];
                    break;
                }
        setdef_tree(cmop, s, depth + 1);
    }
}

} // namespace

void cmo_setdef_all_classes(CMO *cmop)
{
    if (!cmop->cmo_vtop_classes) cm_make_vtop_classes(cmop);
    for (int i = 0; i < cmop->cmo_n_top_classes && cmop->cmo_vtop_classes; i++)
        cmo_setdef_tree(cmop, cmop->cmo_vtop_classes[i]);
    for (int i = 0; i < cmop->cmo_n_pseudo_classes && cmop->cmo_pseudo_classes; i++) {
        CLASS *cp = cmop->cmo_pseudo_classes[i];
        if (!cp) break;
        if (!is_pseudo(cp->class_parentp)) cmo_setdef_tree(cmop, cp);
    }
}

void cmo_setdef_tree(CMO *cmop, CLASS *classp) { setdef_tree(cmop, classp, 0); }

void cmo_setdef_class(CMO *cmop, CLASS *cp)
{
    if (!cp) return;
    if (cp->class_n_subclasses <= 0) leaf_defaults(cp);
    const CLASS *pp = cp->class_parentp;
    if (!pp || (pp == cmop->cmo_root_classp && pp->class_distrib_class == DISTRIB_ROOTLIST)) top_defaults(cmop, cp);
    else inherited_defaults(cp, pp);
    if (cp->class_distrib_class == DISTRIB_AUTO && !(cp->class_combined_intop && cp->class_nblocks == 1)) {
        char msg[256];
        snprintf(msg, sizeof msg, "DISTRIB_CLASS AUTO not allowed on class %s", cm_longname(cp->class_name));
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
}

void cm_QA_combined_class_writedown_bal_type(CMO *cmop, const char *name, CLASS *classp)
{
    /* Each step goes one class down; the bound only guards a broken tree. */
    for (int depth = 0; classp && classp->class_n_subclasses > 0 && depth <= cmop->cmo_nclasses; depth++) {
        if (cm_cmoerrp(cmop)->cmoerr_errchk_level < CM_ERRLEVEL_EXTENDED) return;
        CmoCheck check(cmop, cm_check_level(cmop, CM_ERRLEVEL_EXTENDED));
        if (!check.active()) return;
        int n = 0;
        CLASS *only = nullptr;
        for (int i = 0; i < classp->class_n_subclasses; i++) {
            CLASS *s = classp->class_vsubp[i];
            if (s && (s->class_notional_kind == 0 || s->class_notional_kind == CLASS_NOTIONAL_MIXED)) n++, only = s;
        }
        if (n >= 2) {
            char msg[256];
            snprintf(msg, sizeof msg, "Combined class \"%s\" needs explicit WRITEDOWN_BAL setting", name ? name : "");
            cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg, "", "");
            return;
        }
        if (n != 1 || only->class_writedown_type) return;
        classp = only;
    }
}

int cm_expand_class_to_tranches(CMO *cmop, CLASS *classp, int **outpp, int depth, int room, int real_only)
{
    if (!classp) return 0;
    if (classp->class_n_subclasses > 0 && depth >= 1) {
        for (int i = 0; i < classp->class_n_subclasses; ++i) {
            CLASS *sub = classp->class_vsubp[i];
            if (!sub || (real_only && wholly_notional(sub))) continue;
            CLASS *into = sub->class_combined_intop;
            if (sub->class_cs_modeling && into && into->class_exchange_type != COMBINE_PNOTE) sub = into;
            int *start = *outpp;
            /* A sub-class that ran out of room ends the list: the caller
            ** must learn that the list is short. */
            if (cm_expand_class_to_tranches(cmop, sub, outpp, depth - 1, room, real_only)) return 1;
            room -= (int)(*outpp - start);
        }
        return 0;
    }
    if (depth < 1 && room > 0) {
        *(*outpp)++ = classp->class_no;
        return 0;
    }
    int last = -1;
    for (int i = 0; i < classp->class_nblocks; ++i) {
        const BLOCK *b = classp->class_vblkp[i];
        if (real_only && !((block_in_dealbal(b) || block_kind(b) == TRANCHE_KIND_EXCHANGE) && !block_notional(b)))
            continue;
        const int trno = b && b->pb_trp ? b->pb_trp->t_trancheno : -1;
        if (trno < 0 || trno == last) continue;
        if (room <= 0) return 1;
        *(*outpp)++ = trno;
        --room;
        last = trno;
    }
    return 0;
}
