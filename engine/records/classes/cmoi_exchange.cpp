/*
** The exchange a COMBINE_CLASSES class stands for: its own tranches on one
** side, those of the classes it combines on the other, the exchange type
** (declared, or derived from the two first tranches) and the level-12
** checks of the pair. Built once per class and kept with it.
*/
#include "engine/records/classes/cmoi_exchange.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/records/classes/cmoi_classdef.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

// Turns a class that combines others into one EXCHANGE record on the first request and hands out
// the same record afterwards. The given side is filled from the class itself and the received side
// from the classes it combines; both go through add_tranche, which keeps tranche numbers and
// fractions in step. The type is settled only then, since derived_type looks at both sides, and it
// is written back to the class before check_exchange runs, because that check reads it from there.
enum { kMacr = 1, kCurrencyExchange = 2, kFrequencyExchange = 4, kCrossedSubs = 5 };

// One side of an EXCHANGE being filled. The pointers lead into the record itself, so add_tranche
// updates either side and its count in place.
struct Side {
    int32_t *trnos;
    double *fracs;
    int32_t *np;
};

/* A bad tranche number raises the tranche error. */
TRANCHE *tranche_no(CMO *cmop, int trno) { return cmo_trancheno_p(cmop, trno); }

void add_tranche(CMO *cmop, const Side &s, int trno, double pct)
{
    if (pct == 0.0)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "Incorrect specification of tranche percentages in MACR exchange define with COMBINE_CLASSES", "", "");
    for (int i = 0; i < *s.np; ++i)
        if (s.trnos[i] == trno) return;
    // Keeps the two writes below inside the arrays.
    if (*s.np >= MAX_EXCHANGE_TRANCHES) return;
    s.trnos[*s.np] = trno;
    s.fracs[(*s.np)++] = pct;
}

/* The class's tranches in expansion order. */
int expand(CMO *cmop, CLASS *cp, int *buf)
{
    // The count is the distance the call moved outp, so buf needs room for MAX_EXCHANGE_TRANCHES
    // numbers.
    int *outp = buf;
    cm_expand_class_to_tranches(cmop, cp, &outp, 100, MAX_EXCHANGE_TRANCHES, 0);
    return (int)(outp - buf);
}

/* A side from one class: without sub-classes its k-th tranche takes the
** class's k-th percentage; with sub-classes every tranche of a sub-class
** takes that sub-class's percentage (100% without a list). */
void add_own_class(CMO *cmop, CLASS *cp, const Side &s)
{
    int buf[MAX_EXCHANGE_TRANCHES];
    if (cp->class_n_subclasses <= 0) {
        const int n = expand(cmop, cp, buf);
        for (int k = 0; k < n; ++k) add_tranche(cmop, s, buf[k], cp->class_vmember_pct ? cp->class_vmember_pct[k] : 1.0);
        return;
    }
    // With sub-classes of tranches {3, 4} and {5} and percentages 0.6 and 0.4, tranches 3 and 4
    // get 0.6 and tranche 5 gets 0.4.
    for (int i = 0; i < cp->class_n_subclasses; ++i) {
        const double pct = cp->class_vmember_pct ? cp->class_vmember_pct[i] : 1.0;
        const int n = expand(cmop, cp->class_vsubp[i], buf);
        for (int k = 0; k < n; ++k) add_tranche(cmop, s, buf[k], pct);
    }
}

// pb_freq_mos of the first block in the tranche's list, or 0 for a null tranche or one without a
// block; two tranches without blocks therefore compare as equal.
int stage_freq(const TRANCHE *trp)
{
    const BLOCK *b = trp && trp->t_block_list ? trp->t_block_list->trblk_blkp : nullptr;
    return b ? b->pb_freq_mos : 0;
}

// Picks the type of an exchange whose class declares none; 0 means no type applies. The currency
// test comes first and so outranks the others. MACR is not among the results, so that type has to
// be declared.
int derived_type(CMO *cmop, CLASS *cp, const EXCHANGE *egp)
{
    TRANCHE *r = tranche_no(cmop, egp->eg_received[0]), *l = tranche_no(cmop, egp->eg_given[0]);
    if (!r || !l) return 0;
    // A tranche without its own currency takes the deal's. The comparison is by record address,
    // not by currency name.
    const CURRENCY *rc = r->t_currency ? r->t_currency : cmop->cmo_deal_currencyp;
    const CURRENCY *lc = l->t_currency ? l->t_currency : cmop->cmo_deal_currencyp;
    if (rc != lc) return kCurrencyExchange;
    // A one-to-one pair is decided here, so the crossed test below is reached only when a side has
    // several tranches.
    if (egp->eg_nreceived == 1 && egp->eg_ngiven == 1) return stage_freq(r) != stage_freq(l) ? kFrequencyExchange : 0;
    for (int i = 0; i < egp->eg_ngiven; ++i) {
        const TRANCHE *t = tranche_no(cmop, egp->eg_given[i]);
        if (t && t->t_kind == TRANCHE_KIND_EXCHANGE) return 0;
    }
    // Crossed means that some class of the deal names this one as its next junior.
    for (const CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp)
        if (c->class_next_junior == cp) return kCrossedSubs;
    return 0;
}

// Null or empty text matches nothing, not even another null or empty text.
bool same_text(const char *a, const char *b) { return a && b && a[0] && b[0] && strcmp(a, b) == 0; }

bool class_has_block(const CLASS *cp, const BLOCK *b)
{
    for (int i = 0; i < cp->class_nblocks; ++i)
        if (cp->class_vblkp[i] == b) return true;
    return false;
}

void raise12(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg.c_str(), "", ""); }

/* The level-12 checks of the pair: identical child-deal support
** declarations, no tranche in a REFI exchange, and a MACR exchange holding
** every block of its tranches. */
void check_exchange(CMO *cmop, CLASS *cp, const EXCHANGE *egp)
{
    CmoCheck check(cmop, cm_check_level(cmop, CM_ERRLEVEL_EXTENDED));
    if (!check.active()) return;
    if (egp->eg_nreceived == 1 && egp->eg_ngiven == 1) {
        TRANCHE *r = tranche_no(cmop, egp->eg_received[0]), *l = tranche_no(cmop, egp->eg_given[0]);
        // A pair in which neither tranche names a child deal passes. Once one does, both need the
        // same non-empty deal name and tranche name.
        if (r && l && (r->t_csi_deal || l->t_csi_deal) &&
            !(same_text(r->t_csi_deal, l->t_csi_deal) && same_text(r->t_csi_trname, l->t_csi_trname))) {
            char msg[512];
            snprintf(msg, sizeof msg, "Exchange pair %s - %s must have identical CREDIT_SUPPORT_FROM_CHILD_DEAL declarations",
                     r->t_name, l->t_name);
            raise12(cmop, msg);
        }
    }
    // A deal with a parent gets only the pair check above.
    if (cmop->cmo_parent_cmop) return;
    for (int side = 0; side < 2; ++side) {
        const int n = side == 0 ? egp->eg_nreceived : egp->eg_ngiven;
        const int32_t *trnos = side == 0 ? egp->eg_received : egp->eg_given;
        for (int i = 0; i < n; ++i) {
            TRANCHE *t = tranche_no(cmop, trnos[i]);
            if (!t) continue;
            char msg[512];
            if (t->t_n_refi > 0) {
                snprintf(msg, sizeof msg, " Class %s from COMBINE_CLASSES could not have tranche %s used in REFI EXCHANGE",
                         cp->class_name, t->t_name);
                raise12(cmop, msg);
            }
            if (cp->class_exchange_type != kMacr) continue;
            for (const BLOCK_REF *e = t->t_block_list; e; e = e->trblk_next) {
                bool in = false;
                // Blocks of given tranches are looked up in the class itself, those of received
                // tranches in any of the classes it combines.
                if (side == 1) in = class_has_block(cp, e->trblk_blkp);
                else
                    for (int j = 0; j < cp->class_ncombine && !in; ++j) in = class_has_block(cp->class_vcombinep[j], e->trblk_blkp);
                if (in) continue;
                snprintf(msg, sizeof msg,
                         "MACR COMBINE_CLASSES exchange must contain all blocks of tranches being exchanged.  Exchange %s "
                         "does not contain all blocks of %s.",
                         cp->class_name, t->t_name);
                raise12(cmop, msg);
                // One missing block is enough, so a tranche raises this message once at most.
                break;
            }
        }
    }
}

} // namespace

// A class without a combine list climbs through its parents to the nearest one that has a list;
// the record is then kept on that ancestor, not on the class asked about.
EXCHANGE *cm_get_exchange_from_combine_class(CMO *cmop, CLASS *cp)
{
    if (!cp) return nullptr;
    if (cp->class_ncombine <= 0) return cp->class_parentp ? cm_get_exchange_from_combine_class(cmop, cp->class_parentp) : nullptr;
    if (cp->class_exchangep) return cp->class_exchangep;
    // add_tranche reads both counts before anything here sets them, so the new record has to start
    // with them at zero.
    EXCHANGE *egp = (EXCHANGE *)norvasys_sizemalloc_exact(sizeof(EXCHANGE), &cmop->cmo_sys, nullptr);
    cp->class_exchangep = egp; /* kept (and freed) with the class from here on */
    add_own_class(cmop, cp, Side{egp->eg_given, egp->eg_given_frac, &egp->eg_ngiven});
    int buf[MAX_EXCHANGE_TRANCHES];
    const Side right{egp->eg_received, egp->eg_received_frac, &egp->eg_nreceived};
    for (int j = 0; j < cp->class_ncombine; ++j) {
        const double pct = cp->class_vcombine_pct ? cp->class_vcombine_pct[j] : 1.0;
        const int n = expand(cmop, cp->class_vcombinep[j], buf);
        for (int k = 0; k < n; ++k) add_tranche(cmop, right, buf[k], pct);
    }
    egp->eg_qelmp = cmop->cmo_assoc_qelmp;
    egp->eg_wrapped = cp->class_wrapped;
    if (cp->class_exchange_type) {
        egp->eg_type = cp->class_exchange_type;
    } else {
        egp->eg_type = derived_type(cmop, cp, egp);
        cp->class_exchange_type = (uint8_t)egp->eg_type;
    }
    check_exchange(cmop, cp, egp);
    return egp;
}

// Clearing the pointer makes a second call do nothing and lets a later request build the exchange
// anew.
void cm_free_class_exchange(CMO *cmop, CLASS *cp)
{
    if (!cp->class_exchangep) return;
    norvasys_free(cp->class_exchangep, sizeof(EXCHANGE), &cmop->cmo_sys, nullptr);
    cp->class_exchangep = nullptr;
}
