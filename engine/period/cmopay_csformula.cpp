/*
** The credit support of a tranche explained as a one-line text formula:
** the junior classes, the OC of the support group and the credit
** enhancements that cover the tranche's block, over the basis, written by
** name or with the amounts filled in, into a buffer the caller sizes. The
** room is checked before every write: a formula that does not fit is a
** fatal error, and nothing is written past the end.
*/
#include "engine/period/cmopay_credsupp.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/clock/cmobals.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmorecords.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_credit.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoutil.h"
#include "engine/records/classes/cmoi_exchange.h"

namespace {

constexpr double ZERO = 0.0005;
constexpr double NO_LIMIT = 1e16;
constexpr int SHORT_INTEREST = 1;

/* Appends the text at *pp when it fits with its terminator before end;
** returns false (writing nothing) when it does not. */
bool put(char **pp, char *end, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
bool put(char **pp, char *end, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char tmp[512];
    const int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    if (n < 0 || n >= (int)sizeof tmp || end - *pp < n + 1) return false;
    memcpy(*pp, tmp, (size_t)n + 1);
    *pp += n;
    return true;
}

/* Amounts print whole; small negatives as 0. */
double shown(double v) { return v < 0 && v > -0.5 ? 0.0 : v; }

bool is_prorata(const CLASS *c) { return c->class_writedown_type == WDT_PRORATA || c->class_writedown_type == WDT_PRORATA_BY_RULES; }

struct Build {
    CMO *cmop;
    TRANCHE *trp;
    char *end;
    int numeric, original, full;

    [[noreturn]] void overflow()
    {
        const std::string msg =
            cmopars_fmt("Buffer overflow while building credit support formula for tranche %s", cm_longname(trp->t_name));
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
        cm_dead_errdie(msg.c_str());
    }
    void w(char **pp, const char *s)
    {
        if (!put(pp, end, "%s", s)) overflow();
    }
};

} // namespace

int append_classes(CMO *cmop, CLASS *c, char **pp, int count, int depth, int numeric, int original, char *end)
{
    auto fail = [&] {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("Buffer overflow while expanding class %s in credit support formula", cm_longname(c->class_name)).c_str(),
                  "", "");
    };
    auto sep = [&] {
        if (count > 0 && !put(pp, end, " + ")) fail();
    };
    if (depth <= 0) {
        sep();
        bool ok;
        if (numeric) {
            const double v = original ? c->class_support_origbal : c->class_prev_support_bal - cm_class_pikbal(cmop, c);
            ok = put(pp, end, "%.0f", shown(v));
        } else {
            ok = put(pp, end, "%s", cm_longname(c->class_name));
        }
        if (!ok) fail();
        return count + 1;
    }
    std::vector<CLASS *> items;
    std::vector<BLOCK *> blocks;
    const bool leaf = !c->class_vsubp || c->class_n_subclasses <= 0;
    if (leaf) {
        for (int i = 0; i < c->class_nblocks; i++)
            if (BLOCK *b = c->class_vblkp ? c->class_vblkp[i] : nullptr; b && cm_blk_is_supported(b)) blocks.push_back(b);
    } else {
        for (int i = 0; i < c->class_n_subclasses; i++)
            if (CLASS *s = c->class_vsubp[i]; s && !s->class_notional_kind) items.push_back(s);
        for (int i = 0; i < c->class_nrelated_po && c->class_vrelated_po; i++)
            if (c->class_vrelated_po[i]) items.push_back(c->class_vrelated_po[i]);
    }
    const size_t n = leaf ? blocks.size() : items.size();
    const bool wrap = n > 1 || c->class_nrelated_po > 0;
    sep();
    if (wrap && !put(pp, end, "( ")) fail();
    int inner = 0;
    if (leaf) {
        for (BLOCK *b : blocks) {
            if (inner > 0 && !put(pp, end, " + ")) fail();
            bool ok;
            if (numeric) {
                double v;
                if (original) v = b->pb_origbal;
                else if (b->pb_origbal >= ZERO) v = b->pb_origbal * b->pb_cdu_factor;
                else v = b->pb_cdu_factor; /* without an original balance the update gives the amount */
                if (!original && cm_class_is_pik(c)) v -= b->pb_start_shortfall[SHORT_INTEREST];
                ok = put(pp, end, "%.0f", std::fabs(v) < 0.5 ? 0.0 : v);
            } else {
                ok = put(pp, end, "%s", b->pb_trp ? cm_longname(b->pb_trp->t_name) : "");
            }
            if (!ok) fail();
            inner++;
        }
    } else {
        for (CLASS *s : items) inner = append_classes(cmop, s, pp, inner, depth - 1, numeric, original, end);
    }
    if (wrap && !put(pp, end, " )")) fail();
    return count + 1;
}

int append_group(CMO *cmop, int g, const CREDIT_SUPPORT *recp, char **pp, int numeric, int original, int oc_mode,
                 char *end)
{
    GROUP *gp = cm_groupp_or_die(cmop, g);
    bool ok = true;
    if (!numeric) {
        ok = put(pp, end, "%s", oc_mode ? "OC" : "COLLAT");
        if (ok && g != 0) ok = gp->group_name[0] ? put(pp, end, "_%s", gp->group_name) : put(pp, end, "_%d", g);
        if (ok && !oc_mode && cmop->cmo_exclude_nonperf_from_support_basis) ok = put(pp, end, "_PERF");
    } else if (oc_mode) {
        double v = original ? get_group_oc(cmop, g, 1) : get_group_oc(cmop, g, 0);
        if (original && gp->group_credit_method == -3 && recp) v = recp->cs_amount;
        ok = put(pp, end, "%.0f", shown(v));
    } else {
        const int when = original ? 1 : 4;
        const double v = cm_get_credit_basis(cmop, g, nullptr, when, nullptr) - get_capitalized_int(cmop, gp, when);
        ok = put(pp, end, "%.0f", shown(v));
    }
    return ok ? 1 : 0;
}

namespace {

/* The group text of a scaling prefix or of the basis. */
void group_text(Build &bd, char **pp, int g, int oc_mode)
{
    if (!append_group(bd.cmop, g, nullptr, pp, bd.numeric, bd.original, oc_mode, bd.end)) bd.overflow();
}

void class_text(Build &bd, char **pp, CLASS *c, int depth)
{
    append_classes(bd.cmop, c, pp, 0, depth, bd.numeric, bd.original, bd.end);
}

/* The scaling prefixes of a class up its prorata chain. */
void prorata_prefixes(Build &bd, char **pp, CLASS *c)
{
    CMO *cmop = bd.cmop;
    const int depth = bd.full ? 1000 : 0;
    CLASS *x = c->class_po_related_senior ? c->class_po_related_senior : c;
    for (int n = 0; x && x->class_parentp && n < cmop->cmo_nclasses + 2; n++) {
        CLASS *p = x->class_parentp;
        if (p == cmop->cmo_root_classp && p->class_distrib_class == 4) break;
        if (is_prorata(p)) {
            if (p->class_n_subclasses > 1 || p->class_nrelated_po > 0) {
                bd.w(pp, "(");
                class_text(bd, pp, p, depth);
                bd.w(pp, "/");
                class_text(bd, pp, x, depth);
                bd.w(pp, ")*");
            }
        } else if (p->class_writedown_type == WDT_PRORATA_BY_GROUP) {
            if (p->class_groupno != x->class_groupno) {
                bd.w(pp, "(");
                group_text(bd, pp, p->class_groupno < 0 ? 0 : p->class_groupno, 0);
                bd.w(pp, "/");
                group_text(bd, pp, x->class_groupno < 0 ? 0 : x->class_groupno, 0);
                bd.w(pp, ")*");
            }
        } else {
            break;
        }
        x = p->class_po_related_senior ? p->class_po_related_senior : p;
    }
}

bool covers(const BLOCK *b, int k)
{
    if (b->pb_enhanced_by && b->pb_enhanced_by[k]) return true;
    for (const CLASS *c = b->pb_classp; c; c = c->class_parentp)
        if (c->class_enhanced_by && c->class_enhanced_by[k]) return true;
    return false;
}

/* The class's support-balance formula, NULL none. */
EXPR support_bal_expr(const CLASS *c, double *origp)
{
    if ((c->class_support_flags & CLSF_SUPPORT_BALANCE) && c->class_support_bal_expr) {
        *origp = c->class_orig_support_bal;
        return c->class_support_bal_expr;
    }
    if ((c->class_support_flags & CLSF_SUPER_SUPPORT_BALANCE) && c->class_super_support_bal_expr) {
        *origp = c->class_orig_super_support_bal;
        return c->class_super_support_bal_expr;
    }
    return nullptr;
}

/* The text of a formula of the deal, written into s. */
void expr_text(Build &bd, EXPR e, std::string &s)
{
    std::vector<char> tmp(4096);
    if (cm_write_expr(bd.cmop, e, tmp.data(), (int)tmp.size()) != 0) tmp[0] = '\0';
    tmp.back() = '\0';
    s = tmp.data();
    /* The writer ends a formula as the deal text does. */
    while (!s.empty() && (s.back() == ';' || s.back() == ' ')) s.pop_back();
}

/* The class's explicit SUPPORT_CLASSES list: its own or, failing that, the
** nearest up the tree. */
CLASS *support_class_source(CMO *cmop, CLASS *c)
{
    for (CLASS *x = c; x; x = x->class_parentp)
        if (x->class_nsupport_class > 0 && x->class_vsupport_classp) return x;
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Internal error: class incorrectly marked as having explicit support classes",
              "", "");
    return nullptr;
}

/* One class term: " + " after the first, its scaling prefixes, the class. */
void class_term(Build &bd, char **pp, CLASS *j, int &count)
{
    CMO *cmop = bd.cmop;
    if (count > 0) bd.w(pp, " + ");
    prorata_prefixes(bd, pp, j);
    if ((cmop->cmo_credit_support_basis & CSB_CROSSED) && j->class_support_senior_groupno != j->class_support_groupno) {
        bd.w(pp, "(");
        group_text(bd, pp, j->class_support_groupno, 0);
        bd.w(pp, "/");
        group_text(bd, pp, j->class_support_senior_groupno, 0);
        bd.w(pp, ")*");
    }
    append_classes(cmop, j, pp, 0, bd.full ? 1000 : 1, bd.numeric, bd.original, bd.end);
    if (++count > cmop->cmo_nclasses + 10)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("Circular reference in class_next_junior chain (at class %s)", cm_longname(j->class_name)).c_str(), "",
                  "");
}

/* The formula of one supported block. */
void block_formula(Build &bd, char **pp, BLOCK *b, CLASS *c, int g)
{
    CMO *cmop = bd.cmop;
    bd.w(pp, "( ");
    int count = 0;
    bool support_expr = false;
    /* The walk down from the class: each class below it that ranks junior,
    ** until a support-balance formula stands for the rest, or a class names
    ** its supporting classes explicitly. */
    for (CLASS *x = c; x;) {
        if (x != c) class_term(bd, pp, x, count);
        double orig = 0;
        if (EXPR e = support_bal_expr(x, &orig)) {
            if (count > 0) bd.w(pp, " + ");
            if (bd.numeric) {
                const double v = bd.original ? orig : cm_eval_expr(cmop, e);
                if (!put(pp, bd.end, "%.0f", shown(v))) bd.overflow();
            } else {
                std::string t;
                expr_text(bd, e, t);
                bd.w(pp, t.c_str());
            }
            count++;
            support_expr = true;
            break;
        }
        if (x->class_support_flags & CLSF_SUPPORT_CLASSES) {
            CLASS *src = support_class_source(cmop, x);
            for (int i = 0; src && i < src->class_nsupport_class; i++)
                if (CLASS *s = src->class_vsupport_classp[i]) class_term(bd, pp, s, count);
            break;
        }
        x = x->class_next_junior;
        if (x == c)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("Circular reference in class_next_junior chain (at class %s)", cm_longname(c->class_name)).c_str(),
                      "", "");
    }
    if (!support_expr) {
        if (count > 0) bd.w(pp, " + ");
        group_text(bd, pp, g, 1);
        count++;
        const int when = bd.original ? 1 : 0;
        for (int k = 0; k < cmop->cmo_ncredits && cmop->cmo_vcredp; k++) {
            CREDIT_ENHANCEMENT *cr = cmop->cmo_vcredp[k];
            if (!cr || !covers(b, k)) continue;
            const double avail = cm_credit_available_for_credsupp(cmop, cr, when);
            if (avail == NO_LIMIT) continue;
            /* A credit with nothing left is listed while its full coverage runs. */
            if (avail == 0.0 && (bd.original || (cr->cred_full_coverage_terminated > 0 &&
                                                 cr->cred_full_coverage_terminated <=
                                                     cm_cdu_date_to_deal_paydate(cmop, cmop->cmo_latest_cdu_date))))
                continue;
            bd.w(pp, " + ");
            if (bd.numeric) {
                if (!put(pp, bd.end, "%.2f", avail)) bd.overflow();
            } else {
                bd.w(pp, cm_longname(cr->cred_name));
            }
        }
    }
    bd.w(pp, " ) / ");
    /* The basis. */
    if (CLASS *src = cmo_get_support_formula_source_class(cmop, c, 0)) {
        if (!bd.numeric) {
            std::string t;
            expr_text(bd, src->class_support_basis_expr, t);
            if (!put(pp, bd.end, "( %s )", t.c_str())) bd.overflow();
        } else if (!put(pp, bd.end, "( %.0f )",
                        bd.original ? src->class_orig_support_basis : src->class_asof_support_basis)) {
            bd.overflow();
        }
    } else if (cmop->cmo_credit_support_basis & CSB_FORMULA) {
        if (!bd.numeric) {
            std::string t;
            expr_text(bd, cmop->cmo_credit_support_basis_expr, t);
            if (!put(pp, bd.end, "( %s )", t.c_str())) bd.overflow();
        } else if (!put(pp, bd.end, "( %.0f )", cmop->cmo_credit_support_basis_val)) {
            bd.overflow();
        }
    } else if (cmop->cmo_credit_support_basis == CSB_SHARE_COLLBAL && cmop->cmo_root_classp) {
        CLASS *child = nullptr;
        get_share_collbal_fraction(cmop->cmo_root_classp, c, bd.original ? 1 : 4, &child);
        if (child) {
            if (!put(pp, bd.end, " ( (%s/%s)*", cm_longname(child->class_name),
                     cm_longname(cmop->cmo_root_classp->class_name))) bd.overflow();
            group_text(bd, pp, g, 0);
            bd.w(pp, " )");
        } else {
            group_text(bd, pp, g, 0);
        }
    } else {
        group_text(bd, pp, g, 0);
    }
}

} // namespace

namespace {

int formula(CMO *cmop, TRANCHE *trp, BLOCK *blkp, char *buf, char *end, int full, int numeric, int original, int *pbgp,
            int depth);

/* The formulas of several tranches or blocks as one: each distinct text
** once, in "MIN( " ... " )" when more than one remains. */
int min_form(Build &bd, char *buf, const std::vector<std::string> &texts)
{
    std::vector<std::string> forms;
    for (const std::string &f : texts)
        if (!f.empty() && std::find(forms.begin(), forms.end(), f) == forms.end()) forms.push_back(f);
    char *p = buf;
    if (forms.size() == 1) {
        bd.w(&p, forms[0].c_str());
    } else if (!forms.empty()) {
        bd.w(&p, "MIN( ");
        for (size_t i = 0; i < forms.size(); i++) {
            if (i > 0) bd.w(&p, ",");
            bd.w(&p, forms[i].c_str());
        }
        bd.w(&p, " )");
    }
    return (int)(p - buf);
}

/* The class of the tranche's first block that resolves. */
CLASS *first_block_class(CMO *cmop, TRANCHE *trp, BLOCK **blkpp)
{
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        if (!ep->trblk_blkp) ep->trblk_blkp = cmo_blockno_p(cmop, ep->trblk_blockno);
        if (ep->trblk_blkp) {
            if (blkpp) *blkpp = ep->trblk_blkp;
            return ep->trblk_blkp->pb_classp;
        }
    }
    return nullptr;
}

/* The exchange whose formula stands for the tranche's: the one its class's
** COMBINE_CLASSES make (an exchange tranche whose class has no group of its
** own), else one of the deal's exchanges that gives the tranche. */
EXCHANGE *standing_exchange(CMO *cmop, TRANCHE *trp, BLOCK *b, CLASS *c)
{
    const TRANCHE *bt = b && b->pb_trp ? b->pb_trp : trp;
    if (bt->t_kind == TRANCHE_KIND_EXCHANGE && c->class_groupno < 0 && !c->class_pseudo_kind)
        if (EXCHANGE *eg = cm_get_exchange_from_combine_class(cmop, c)) return eg;
    for (EXCHANGE *eg = cmop->cmo_exchanges; eg; eg = eg->eg_next) {
        if (eg->eg_type == EXCHANGE_TYPE_REFI) continue;
        for (int i = 0; i < eg->eg_ngiven && i < MAX_EXCHANGE_TRANCHES; i++)
            if (eg->eg_given[i] == trp->t_trancheno) return eg;
    }
    return nullptr;
}

/* The formulas of the tranches the exchange receives (with blocks, the
** tranche itself left out), as one. */
int exchange_formula(Build &bd, EXCHANGE *eg, char *buf, int *pbgp, int depth)
{
    CMO *cmop = bd.cmop;
    const size_t room = (size_t)(bd.end - buf);
    std::vector<char> tmp(room);
    std::vector<std::string> texts;
    for (int i = 0; i < eg->eg_nreceived && i < MAX_EXCHANGE_TRANCHES; i++) {
        TRANCHE *t = cmo_trancheno_p(cmop, eg->eg_received[i]);
        if (!t || t == bd.trp || !t->t_block_list) continue;
        int flag = 0;
        formula(cmop, t, nullptr, tmp.data(), tmp.data() + room, bd.full, bd.numeric, bd.original, &flag, depth + 1);
        if (flag && pbgp) *pbgp = 1;
        texts.emplace_back(tmp.data());
    }
    return min_form(bd, buf, texts);
}

int formula(CMO *cmop, TRANCHE *trp, BLOCK *blkp, char *buf, char *end, int full, int numeric, int original, int *pbgp,
            int depth)
{
    if (pbgp) *pbgp = 0;
    if (!buf || end <= buf) return 0;
    *buf = '\0';
    /* References and exchanges that lead back to a tranche already on the
    ** way give no formula of their own. */
    if (!trp || depth > cmop->cmo_ntranches + 1) return 0;
    Build bd{cmop, trp, end, numeric, original, full};
    /* A tranche that reports another tranche's support (of this deal or of
    ** the child deal it names) has that tranche's formula, unless its class
    ** has a SUPPORT_BASIS formula of its own. */
    if (!blkp && trp->t_credsupp_ref_trno > 0) {
        CLASS *own = first_block_class(cmop, trp, nullptr);
        if (!own || !cmo_get_support_formula_source_class(cmop, own, 0)) {
            CMO *dealp = cmop;
            if (trp->t_credsupp_ref_dealref) dealp = static_cast<DEALREF *>(trp->t_credsupp_ref_dealref)->dr_child;
            TRANCHE *src = dealp ? cmo_trancheno_p(dealp, trp->t_credsupp_ref_trno) : nullptr;
            if (!src || src == trp) return 0;
            return formula(dealp, src, nullptr, buf, end, full, numeric, original, pbgp, depth + 1);
        }
    }
    std::vector<BLOCK *> supported;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        if (!ep->trblk_blkp) ep->trblk_blkp = cmo_blockno_p(cmop, ep->trblk_blockno);
        BLOCK *b = ep->trblk_blkp;
        if (!b || !cm_blk_is_supported(b)) continue;
        supported.push_back(b);
        if (pbgp && b->pb_classp && cm_class_find_prorata_by_group_class(cmop, b->pb_classp)) *pbgp = 1;
    }
    if (!blkp && supported.size() > 1 && trp->t_kind != TRANCHE_KIND_CLASS_PSEUDO) {
        /* One formula per supported block, each written once. */
        const size_t room = (size_t)(end - buf);
        std::vector<char> tmp(room);
        std::vector<std::string> texts;
        for (BLOCK *b : supported) {
            int flag = 0;
            formula(cmop, trp, b, tmp.data(), tmp.data() + room, full, numeric, original, &flag, depth);
            texts.emplace_back(tmp.data());
        }
        return min_form(bd, buf, texts);
    }
    CLASS *c;
    int g;
    if (trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO) {
        /* A class tranche: its first block, its own class and that class's support group. */
        blkp = nullptr;
        first_block_class(cmop, trp, &blkp);
        c = cm_get_class_of_tranche(cmop, trp, 0);
        g = c ? c->class_support_groupno : 0;
    } else {
        if (!blkp) blkp = supported.empty() ? nullptr : supported[0];
        c = blkp ? blkp->pb_classp : nullptr;
        g = c ? cm_get_source_groupno(cmop, c, 4, 0) : 0;
    }
    if (!c || !blkp) return 0;
    if (!(c->class_support_flags & (CLSF_SUPPORT_BALANCE | CLSF_SUPER_SUPPORT_BALANCE)) && !c->class_next_junior)
        if (EXCHANGE *eg = standing_exchange(cmop, trp, blkp, c)) return exchange_formula(bd, eg, buf, pbgp, depth);
    char *p = buf;
    block_formula(bd, &p, blkp, c, g < 0 ? 0 : g);
    return (int)(p - buf);
}

} // namespace

int cm_get_credit_support_formula(CMO *cmop, TRANCHE *trp, BLOCK *blkp, char *buf, char *end, int full, int numeric,
                                  int original, int *pbgp)
{
    return formula(cmop, trp, blkp, buf, end, full, numeric, original, pbgp, 0);
}
