/*
** Loan-data lists and hash: the pool's internal record, the deal's name
** and text tables, a pool's packed block with its extension list, plain
** lists, and the commercial completion.
*/
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/runtime/cmothread_svc.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <strings.h>
#include <cstring>
#include <string>
#include <vector>

#include "engine/collat/cmocollat_later.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/load/cmoinfo.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_num.h"
#include "engine/runtime/cmorelease_hooks.h"
#include "engine/runtime/qelm_alter_bits.h"

// Template for a pool's internal record. cm_pi_own_internalp copies it byte for byte and then sets
// the mark to 0, so a mark of 65535 tells this shared constant from a record a pool owns. The
// values are given by position, so a field added to or moved in the struct has to be matched here.
const CMO_PI_INTERNAL CMO_PI_INTERNAL_NOT_SETUP_RECORD = {65535, nullptr, nullptr, nullptr, nullptr, 0, 0, 0,
                                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                          0,       0,       PI_SCALED_ORIGBAL_UNSET, nullptr, nullptr};

/* The temporary buffer of one thread's environment. Its layout is the
** environment's own, so it holds standard vectors. */
struct CMO_LD_TMPBUF {
    // Sized for capacity, not use: the number of slots in use is the caller's count, and entries
    // past it are stale.
    std::vector<LOANDATA_HEAD> heads;     /* by slot */
    // Written by new_slot together with hash_to_slot, its inverse; cm_make_pi_loandata_vects uses
    // it to find each slot's name.
    std::vector<int> slot_nameidx;        /* slot to name index */
    // Indexed by the deal's name index, so it must be at least cmo_n_loandata long before it is
    // read.
    std::vector<int> hash_to_slot;        /* name index to slot, -1 none */
    // Tells a name repeated within one list from a name whose slot was filled from the pool's
    // earlier block or the common pool.
    std::vector<unsigned char> seen;      /* name index: given in the current list */
};

namespace {

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

// Creates the buffer on first use. It belongs to the environment, not the deal, so deals that
// share an environment share these vectors, and a new list has to begin with
// cmo_init_tmpbuff_loandatap.
CMO_LD_TMPBUF &tmpbuf(CMO *cmop)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp->cmoenv_ld_tmpbufp) envp->cmoenv_ld_tmpbufp = new CMO_LD_TMPBUF();
    return *envp->cmoenv_ld_tmpbufp;
}

// Takes the leading LD_HEAD_SIZE bytes without the name, which lets records with name fields of
// different sizes pass through one fixed-size type. Pointers in the head are copied as pointers.
LOANDATA_HEAD head_of(const LOANDATA *ldp)
{
    LOANDATA_HEAD h;
    memcpy(h.ldh_bytes, ldp, LD_HEAD_SIZE);
    return h;
}

// Overwrites the head bytes only. A caller that builds a new record sets the name and the link
// afterwards, as cm_make_pi_loandata_vects does.
void set_head(LOANDATA *ldp, const LOANDATA_HEAD &h) { memcpy((void *)ldp, h.ldh_bytes, LD_HEAD_SIZE); }

int errchk_level(CMO *cmop) { return cm_cmoerrp(cmop)->cmoerr_errchk_level; }

// Rounds up to a multiple of 8: 9 gives 16 and 16 stays 16.
size_t round8(size_t n) { return (n + 7) / 8 * 8; }

/* Inline capacity of a name of up to 40 characters: length and terminator,
** rounded up to 8 (static_loandata_var_size). */
size_t inline_size(size_t len) { return round8(len + 1); }

/* The borrowed long form: "@", 0, "@", then the name table's pointer. */
enum { LD_BORROWED_SIZE = 3 + sizeof(char *) };

// Stores the pointer, not the characters, so the name table must outlive the record. Growing the
// table is harmless because each name is its own allocation. The pointer starts at byte 3, which
// is unaligned, hence memcpy instead of an assignment.
void set_borrowed(char *field, const char *name)
{
    field[0] = '@';
    field[1] = '\0';
    field[2] = '@';
    memcpy(field + 3, &name, sizeof name);
}

/* A plain-list record: the full-size name field; a name over 47 characters
** takes the embedded long form. */
LOANDATA *new_list_record(CMO *cmop, const char *name)
{
    // Frees the record if an error is raised or the function returns early; the normal path clears
    // p first and so hands the record to the caller.
    struct Held {
        CMO *cmop;
        LOANDATA *p;
        ~Held()
        {
            if (p) norvasys_free(p, (int64_t)sizeof(LOANDATA) + LD_FULL_NAME_SIZE, sys_of(cmop), nullptr);
        }
    } held{cmop, (LOANDATA *)norvasys_sizemalloc_exact((int64_t)sizeof(LOANDATA) + LD_FULL_NAME_SIZE, sys_of(cmop),
                                                       nullptr)};
    // Strictly less, because the terminator needs a byte of the field too.
    if (strlen(name) < LD_FULL_NAME_SIZE) {
        snprintf(held.p->ld_name, LD_FULL_NAME_SIZE, "%s", name);
    } else if (cm_embed_longname_in_shortname(cmop, held.p->ld_name, LD_EMBED_NAME_SIZE, name, (int)strlen(name), 1)) {
        // held.p is still set here, so the guard frees the record whether the error call raises or
        // comes back to the return below.
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "loandata_name too long", "", "");
        return nullptr;
    }
    LOANDATA *ldp = held.p;
    held.p = nullptr;
    return ldp;
}

// The size handed to the allocator is worked out from the text's present length, so a text must
// not be shortened in place before it comes here. Setting the caller's pointer to null makes a
// second call do nothing.
void free_text(CMO *cmop, char *&p)
{
    if (p) norvasys_free(p, (int64_t)strlen(p) + 1, sys_of(cmop), nullptr);
    p = nullptr;
}

// Declared ahead because cm_free_pi_internal needs it before its definition further down.
void free_block(CMO *cmop, POOL_INFO *pip, CMO_PI_INTERNAL *ip);

} // namespace

/* ---- The pool's internal record ---- */

CMO_PI_INTERNAL *cm_pi_own_internalp(CMO *cmop, POOL_INFO *pip)
{
    // Creates the record on first request and returns the same one afterwards, so callers may ask
    // for it freely. The pool owns it until cm_free_pi_internal.
    if (pip->pi_internalp) return pip->pi_internalp;
    auto *ip = (CMO_PI_INTERNAL *)norvasys_sizemalloc_exact(sizeof(CMO_PI_INTERNAL), sys_of(cmop), nullptr);
    memcpy(ip, &CMO_PI_INTERNAL_NOT_SETUP_RECORD, sizeof *ip);
    ip->piinternal_mark = 0;
    pip->pi_internalp = ip;
    return ip;
}

// Creates the internal record if the pool has none. The pointer stays the host's:
// cm_free_pi_internal passes it back through a callback and does not free it.
void cmo_set_pi_userdatap(CMO *cmop, void *userdatap, POOL_INFO *pip)
{
    cm_pi_own_internalp(cmop, pip)->piinternal_userdatap = userdatap;
}

// Accepts a null record and a record without this part, and clears the pointer, so it can be
// called ahead of cm_free_pi_internal, which calls it again.
void cm_free_piinternal_poolcfp(CMO *cmop, POOL_INFO *pip, CMO_PI_INTERNAL *ip)
{
    (void)pip;
    CMO_PI_POOLCF *pp = ip ? ip->piinternal_poolcfp : nullptr;
    if (!pp) return;
    if (pp->poolcf_vbalance) norvasys_free(pp->poolcf_vbalance, 0, sys_of(cmop), nullptr);
    norvasys_free(pp, sizeof *pp, sys_of(cmop), nullptr);
    ip->piinternal_poolcfp = nullptr;
}

// Releases what the internal record owns, then the record. The host's callback runs first, while
// the pool's loan data can still be read; the packed block goes before the record that holds its
// sizes.
void cm_free_pi_internal(CMO *cmop, POOL_INFO *pip)
{
    CMO_PI_INTERNAL *ip = pip->pi_internalp;
    if (!ip) return;
    QELMMISC_ALTERCOLLAT *altc = cmop->cmo_altercollatp;
    if (ip->piinternal_userdatap && cm_pool_userdata_releasable(cmop)) {
        {
            // Scoped to the callback alone, so the frame is closed before the error flag is
            // examined below.
            CmoCallbackFrame frame(cmop);
            // The pool callback has precedence. The cluster callback is called without a null
            // test, so cm_pool_userdata_releasable has to be true only when one of the two is set.
            if (altc->altc_pool_userdata_fcn)
                altc->altc_pool_userdata_fcn(cmop->cmo_assoc_qelmp, 0, pip, 0, -1, 1.0, altc->altc_pool_userdata_userp);
            else
                altc->altc_cluster_pool_userdata_fcn(cmop->cmo_assoc_qelmp, 0, nullptr, pip, -1, 1.0,
                                                     altc->altc_pool_userdata_userp);
        }
        /* The error the host asked for waits until the pool is released
        ** whole and off its list (cm_free_pip raises it). */
        CMOERR *errp = cm_cmoerrp(cmop);
        // Clearing the flag lets the rest of the release go on; the pending mark on the deal keeps
        // the request from being lost.
        if (errp->cmoerr_errflag == CMOERR_FLAG_USER_RAISED) {
            errp->cmoerr_errflag = 0;
            cmop->cmo_pool_user_error_pending = 1;
        }
    }
    ip->piinternal_userdatap = nullptr;
    /* The packed records own their host forecasts; the block goes whole. */
    if (ip->piinternal_loandata_block && ip->piinternal_loandata_tail)
        for (LOANDATA *ldp = (LOANDATA *)ip->piinternal_loandata_block; ldp; ldp = ldp->ld_next) {
            // Packed records are not freed one by one, so their forecasts have to be released
            // before free_block gives back the memory they lie in.
            cmo_free_loandata_forecast(cmop, ldp);
            // The tail's link leads on into the extension list. Those records are freed by
            // free_block through cm_free_loandata, which releases their forecasts itself, so going
            // past the tail would do that work twice.
            if (ldp == ip->piinternal_loandata_tail) break;
        }
    free_block(cmop, pip, ip);
    if (CMO_PI_REPLINE *rp = ip->piinternal_replinep) {
        free_text(cmop, rp->repl_dealname);
        free_text(cmop, rp->repl_trname);
        norvasys_free(rp, sizeof *rp, sys_of(cmop), nullptr);
    }
    if (ip->piinternal_pricingp) norvasys_free(ip->piinternal_pricingp, sizeof *ip->piinternal_pricingp, sys_of(cmop), nullptr);
    if (PI_OVRD_ASSET *op = ip->piinternal_ovrdp) {
        if (op->ovrd_mbp) cmo_mb_free(cmop, op->ovrd_mbp, 0);
        norvasys_free(op, sizeof *op, sys_of(cmop), nullptr);
    }
    if (CMO_PI_UTIL *up = ip->piinternal_utilp) {
        if (up->piinternalu_vbalance) norvasys_free(up->piinternalu_vbalance, 0, sys_of(cmop), nullptr);
        norvasys_free(up, sizeof *up, sys_of(cmop), nullptr);
    }
    // The next link is read before the node is freed.
    for (CMO_PI_STDVAR *np = ip->piinternal_stdvarp; np;) {
        CMO_PI_STDVAR *next = np->pisv_next;
        if (np->pisv_v) norvasys_free(np->pisv_v, 0, sys_of(cmop), nullptr);
        norvasys_free(np, sizeof *np, sys_of(cmop), nullptr);
        np = next;
    }
    free_text(cmop, ip->piinternal_explicit_unique_id);
    free_text(cmop, ip->piinternal_unique_id);
    cmo_free_pi_armp(cmop, &ip->piinternal_stagep);
    cm_free_piinternal_poolcfp(cmop, pip, ip);
    norvasys_free(ip, sizeof *ip, sys_of(cmop), nullptr);
    // Cleared last, so a second release returns at once and cm_pi_own_internalp would build a new
    // record.
    pip->pi_internalp = nullptr;
}

/* ---- The commercial completion ---- */

namespace {

// One looked-up value. given is set only for a numeric entry, so v counts only when given is true.
struct LoanValue {
    bool given = false;   /* a number */
    bool entry = false;   /* an entry of the name exists */
    double v = 0.0;
};

// A text entry reports entry without given, and so counts as missing in the calculations. The
// const_cast is there because the list search takes a plain pointer; nothing is written through
// it.
LoanValue numeric(const LOANDATA *list, const char *name)
{
    LoanValue r;
    if (const LOANDATA *l = cm_find_list_loandatap(const_cast<LOANDATA *>(list), name)) {
        r.entry = true;
        if (l->ld_isnum) {
            r.given = true;
            r.v = l->ld_value;
        }
    }
    return r;
}

/* The level monthly payment of a loan without one (annuity on the
** remaining term; the rates are evaluated from their formulas when unset). */
double monthly_payment(CMO *cmop, POOL_INFO *pip, double bal)
{
    // A payment of at least 0.01 on the pool is taken as it stands, and nothing below is
    // evaluated.
    if (pip->pi_curpmt >= 0.01) return pip->pi_curpmt;
    // The unset marker is replaced by 0 on the pool itself, so later readers see a term of 0, not
    // the marker.
    if (pip->pi_remterm == PI_NOT_SET_INT) {
        pip->pi_remterm = 0;
        return 0.0;
    }
    const int n = pip->pi_remterm;
    if (n <= 0) return 0.0;
    CMO_PISERV_INFO *sp = pip->pi_servp;
    // The evaluated rate is stored in the pool, so the formula runs once and later code finds the
    // rate set. Without a formula the rate becomes 0. The servicing fee below works the same way.
    if (pip->pi_coupon == PI_NOT_SET_DBL)
        pip->pi_coupon = sp && sp->piserv_expr_grossrate
                             ? cm_eval_pool_expr_collatper(cmop, pip, nullptr, sp->piserv_expr_grossrate, 0)
                             : 0.0;
    if (pip->pi_servfee == PI_NOT_SET_DBL)
        pip->pi_servfee = sp && sp->cmpiserv_expr_servfee
                              ? cm_eval_pool_expr_collatper(cmop, pip, nullptr, sp->cmpiserv_expr_servfee, 0)
                              : 0.0;
    // Yearly percent to a monthly fraction: a coupon of 5.75 plus a fee of 0.25 gives 6 / 1200 =
    // 0.005.
    const double r = (pip->pi_coupon + pip->pi_servfee) / 1200.0;
    // The exponent is the first argument, so this is (1 + r) to the power -n.
    const double x = norva_ipow(-n, 1.0 + r);
    // With a rate of zero x is 1 and the annuity formula would divide by zero, so the balance is
    // spread evenly: 12000 over 120 months gives 100. The negated test also sends a NaN this way.
    if (!(x < 0.9999999)) return bal / n;
    // For 100000 at r = 0.005 over 360 months x is about 0.166, so the payment is 500 / 0.834,
    // about 599.55.
    return bal * r / (1.0 - x);
}

// Writes with a zero as-of date through cm_replace_loandata: an existing record is overwritten in
// place, and a missing one is added to the pool's lists.
void set_derived(CMO *cmop, POOL_INFO *pip, const char *name, double v)
{
    cm_replace_loandata(cmop, pip, nullptr, name, 0, v);
}

/* Spreads what the loan gives beyond its properties' values over the
** properties without one, by weight. */
void spread(CMO *cmop, CMO_PROPERTY *props, const char *name, double total, double have)
{
    // Only the balances of properties without a number count. With a total of 100, 40 already
    // given and two open properties with balances of 1 and 3, w is 4 and they receive 15 and 45.
    double w = 0.0;
    for (CMO_PROPERTY *p = props; p; p = p->prop_nextp)
        if (!numeric(p->prop_loandata, name).given) w += p->prop_curbal;
    // Guards the division below; properties without any balance are left without a value.
    if (w <= 0.01) return;
    // Testing again while writing is sound, because a write changes the state of that one property
    // and w was summed beforehand. A property whose entry is a text has it replaced by the number.
    for (CMO_PROPERTY *p = props; p; p = p->prop_nextp)
        if (!numeric(p->prop_loandata, name).given)
            cm_replace_loandata(cmop, nullptr, &p->prop_loandata, name, 0, (total - have) * p->prop_curbal / w);
}

// Fills in missing NOI, DSCR, appraisal and loan-to-value from one another and from the
// properties. The steps are ordered: each uses what earlier ones found, so NOI from the properties
// can yield a DSCR, and a loan-to-value can yield an appraisal. Loans without attributes or with a
// cross link are left alone.
void complete_loan(CMO *cmop, POOL_INFO *pip, int raw_mode)
{
    LOANATTR *la = pip->pi_loanattrp;
    if (la && la->loanattr_xlink != 0) return;
    // The loan's own ratio comes first, then one derived earlier. Values of 0.1 or less count as
    // missing, and -1 marks an unknown ratio for the steps below.
    double ltv = pip->pi_ltv2 > 0.1 ? pip->pi_ltv2 : pip->pi_ltv_derived > 0.1 ? pip->pi_ltv_derived : -1.0;
    if (!la) return;
    const double bal = pip->pi_curbal;
    LoanValue dscr = numeric(la->loanattr_loandata, "DSCR"), noi = numeric(la->loanattr_loandata, "NOI");
    LoanValue appr = numeric(la->loanattr_loandata, "APPR_VALUE");
    // An appraisal of practically zero is treated as missing, which also keeps it from being a
    // divisor in step 11.
    if (appr.given && appr.v <= 0.01) appr.given = false;
    /* The loan's own GLA and NUM_UNITS are only replaced by the properties' sums (step 14). */
    CMO_PROPERTY *props = la->loanattr_properties;
    // Each count is compared with nprops: a sum stands for the whole loan only when all properties
    // gave the value. The counts are taken before step 8 spreads anything and are not refreshed
    // afterwards.
    int nprops = 0, n_noi = 0, n_appr = 0, n_gla = 0, n_units = 0;
    double sum_noi = 0, sum_appr = 0, sum_gla = 0, sum_units = 0;
    for (CMO_PROPERTY *p = props; p; p = p->prop_nextp, ++nprops) {
        const LoanValue pn = numeric(p->prop_loandata, "NOI"), pa = numeric(p->prop_loandata, "APPR_VALUE");
        const LoanValue pg = numeric(p->prop_loandata, "GLA"), pu = numeric(p->prop_loandata, "NUM_UNITS");
        if (pn.given) n_noi++, sum_noi += pn.v;
        if (pa.given) n_appr++, sum_appr += pa.v;
        if (pg.given) n_gla++, sum_gla += pg.v;
        if (pu.given) n_units++, sum_units += pu.v;
    }
    // Worked out even if no step needs it, and it can set the pool's term, coupon and servicing
    // fee on the way.
    const double pmt = monthly_payment(cmop, pip, bal);
    /* 7. */
    if (!noi.given) {
        // A full set of property values beats the estimate from the payment. In the second case a
        // payment of 1000 and a DSCR of 1.25 give 1000 * 12 * 1.25 = 15000.
        if (nprops > 0 && n_noi == nprops) noi.v = sum_noi, noi.given = true;
        else if (dscr.given && pmt > 0.01) noi.v = pmt * 12 * dscr.v, noi.given = true;
        // Stored at once, so the loan's data and the local copy used below agree.
        if (noi.given) set_derived(cmop, pip, "NOI", noi.v);
    }
    /* 8, 9. */
    if (noi.given && n_noi > 0 && n_noi < nprops) spread(cmop, props, "NOI", noi.v, sum_noi);
    // Only a partly filled set is completed. If no property gives the value there is nothing to
    // measure a remainder against, and if all do there is nothing left to fill.
    if (appr.given && n_appr > 0 && n_appr < nprops) spread(cmop, props, "APPR_VALUE", appr.v, sum_appr);
    /* 10. */
    if (!dscr.given && noi.given && pmt > 0.01 && noi.v > 0.01) {
        // The reverse of the estimate in step 7: 15000 / (1000 * 12) = 1.25. The tests above keep
        // out a zero payment and a NOI that is not positive.
        dscr.v = noi.v / (pmt * 12), dscr.given = true;
        set_derived(cmop, pip, "DSCR", dscr.v);
    }
    /* 11. */
    if (ltv < 0) {
        // In percent: a balance of 750000 against property appraisals of 1000000 gives 75. The
        // loan's own appraisal is used only when it has no properties; properties that are only
        // partly appraised leave the ratio unknown.
        if (nprops > 0 && n_appr == nprops && sum_appr > 1.01) ltv = bal * 100 / sum_appr;
        else if (nprops == 0 && appr.given) ltv = bal * 100 / appr.v;
        // Both fields are set, so a later run finds the ratio in pi_ltv2 and does not derive it
        // again. The value is narrowed to float.
        if (ltv >= 0) pip->pi_ltv_derived = pip->pi_ltv2 = (float)ltv;
    }
    /* 12. */
    if (ltv > 0 && !appr.given) {
        // The reverse of step 11: a balance of 750000 at 75 percent gives 1000000. It also runs on
        // a ratio just derived from the properties, which gives the loan the sum of their
        // appraisals.
        appr.v = bal * 100 / ltv, appr.given = true;
        set_derived(cmop, pip, "APPR_VALUE", appr.v);
    }
    /* 13. */
    if (raw_mode == 2) {
        // Mode 2 fills whatever is still unknown with fixed assumptions. The NOI uses the same
        // factor of 1.5 that is stored as DSCR next.
        if (!noi.given) set_derived(cmop, pip, "NOI", pmt * 12 * 1.5);
        if (!dscr.given) set_derived(cmop, pip, "DSCR", 1.5);
        // Dividing by 0.8 matches the ratio of 80 percent set below: a balance of 800000 gets an
        // appraisal of 1000000.
        if (!appr.given) set_derived(cmop, pip, "APPR_VALUE", bal / 0.8);
        if (ltv < 0) pip->pi_ltv_derived = pip->pi_ltv2 = 80.0f;
        cm_set_index_used2(cmop, 8, nullptr, nullptr, INDEX_USE_LOAN, 0, nullptr);
        cm_set_index_used2(cmop, 4, nullptr, nullptr, INDEX_USE_LOAN, 0, nullptr);
    }
    /* 14. */
    if (nprops > 0 && n_gla == nprops) set_derived(cmop, pip, "GLA", sum_gla);
    // As with GLA, a sum over only some of the properties would understate the loan, so the loan's
    // own figure is then kept.
    if (nprops > 0 && n_units == nprops) set_derived(cmop, pip, "NUM_UNITS", sum_units);
}

// Position of a word in a null-terminated list, or -1. The match is exact, case included.
int list_pos(const char *const *list, const char *w)
{
    for (int i = 0; list[i]; ++i)
        if (strcmp(list[i], w) == 0) return i;
    return -1;
}

} // namespace

// Runs the deal-level passes over loan data that has already been read. The completion comes first
// and writes into the pools' records; the CDO derivation and the translation of the loan
// attributes follow it.
void cm_process_loan_data(CMO *cmop)
{
    const QELMMISC_ALTERCOLLAT *altc = cmop->cmo_altercollatp;
    const QELMMISC_ALTEROPT *opt = cmop->cmo_alteroptp;
    // A deal without an options block behaves as if no option were set.
    const int ignore = opt ? opt->alto_ignore_descriptive_info : 0;
    // Mode 1 turns the completion off; mode 2 runs it with the fixed assumptions of step 13.
    const int raw = altc ? altc->altc_use_raw_opinfo : 0;
    const int type = cmop->cmo_assetback_type;
    const bool commercial =
        type == list_pos(cmo_assetkey_list, "COMMERCIAL") || type == list_pos(cmo_assetkey_list, "FRANCHISE");
    // All conditions must hold: whole-loan category, a commercial or franchise type, and loan data
    // not cut down to the required names, since the completion adds names of its own.
    if (raw != 1 && !(ignore & ALTO_LOANDATA_REQUIRED_ONLY) && cmop->cmo_category == list_pos(cmo_category_list, "WL") && commercial)
        for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) complete_loan(cmop, pip, raw);
    // Tenant data alone is not enough; the host must have asked for tenant names as well.
    const bool tenant = cmop->cmo_has_tenant_loandata && altc && altc->altc_tenantname_info == 1;
    if (cmop->cmo_uses_cdotests || cmop->cmo_has_rating_loandata || cmop->cmo_has_industry_loandata || tenant)
        cmo_derive_cdo_data(cmop, cmop->cmo_mpip, 0, 0);
    if (altc && altc->altc_loanattr_info == 1 && !(ignore & ALTO_IGNORE_DESCR_TEXTS)) cm_trans_loanattr_info(cmop);
}

/* ---- Records and lists ---- */

void cmo_free_loandata_forecast(CMO *cmop, LOANDATA *ldp)
{
    // Takes a null record or a record without a forecast and does nothing.
    auto *fp = static_cast<LOANDATA_FCAST *>(ldp ? ldp->ld_forecast : nullptr);
    if (!fp) return;
    /* The vectors hold entries 0 .. ldf_last_per; the texts stay the host's
    ** but for those the forecast marks as its own. */
    const int64_t n = (int64_t)(fp->ldf_last_per > 0 ? fp->ldf_last_per : 0) + 1;
    // A last period of 12 means 13 entries, and one of 0 or less still means one entry. The marked
    // texts are freed first, because both the marks and the text vector are needed to find them.
    if (fp->ldf_own_texts) {
        for (int64_t i = 0; fp->ldf_texts && i < n; i++)
            if (fp->ldf_own_texts[i] && fp->ldf_texts[i])
                norvasys_free((void *)fp->ldf_texts[i], (int64_t)strlen(fp->ldf_texts[i]) + 1, sys_of(cmop), nullptr);
        norvasys_free(fp->ldf_own_texts, n, sys_of(cmop), nullptr);
    }
    if (fp->ldf_vals) norvasys_free(fp->ldf_vals, n * (int64_t)sizeof(double), sys_of(cmop), nullptr);
    if (fp->ldf_texts) norvasys_free(fp->ldf_texts, n * (int64_t)sizeof(char *), sys_of(cmop), nullptr);
    norvasys_free(fp, sizeof *fp, sys_of(cmop), nullptr);
    // Cleared so that a second call on the same record finds nothing to free.
    ldp->ld_forecast = nullptr;
}

// For records made one at a time by new_list_record. A record inside a packed block must not come
// here: it is part of a larger allocation and its name field may have another size.
void cm_free_loandata(CMO *cmop, LOANDATA *ldp)
{
    if (!ldp) return;
    /* Records outside a packed block always have the full-size name field. */
    cmo_free_embed_longname(cmop, ldp->ld_name);
    cmo_free_loandata_forecast(cmop, ldp);
    norvasys_free(ldp, (int64_t)sizeof(LOANDATA) + LD_FULL_NAME_SIZE, sys_of(cmop), nullptr);
}

// The head moves on before each record is freed, so the caller's pointer does not refer to freed
// memory, and it ends up null.
void cm_free_loandata_list(CMO *cmop, LOANDATA **headp)
{
    while (LOANDATA *ldp = *headp) {
        *headp = ldp->ld_next;
        cm_free_loandata(cmop, ldp);
    }
}

// Each property owns its own plain list and its texts; the list is released before the property
// that holds its head.
void cm_free_properties(CMO *cmop, CMO_PROPERTY **headp)
{
    while (CMO_PROPERTY *p = *headp) {
        *headp = p->prop_nextp;
        cm_free_loandata_list(cmop, &p->prop_loandata);
        free_text(cmop, p->prop_name);
        free_text(cmop, p->prop_address);
        free_text(cmop, p->prop_street);
        free_text(cmop, p->prop_city);
        norvasys_free(p, sizeof *p, sys_of(cmop), nullptr);
    }
}

void cm_free_pnotes(CMO *cmop, CMO_PNOTE **headp)
{
    while (CMO_PNOTE *n = *headp) {
        *headp = n->pnote_nextp;
        /* A note pool's copy pointing back to its note owns neither tag nor pool. */
        if (!n->pnote_is_backref) {
            // Tag and pool belong to the original note only. Freeing them through a back reference
            // as well would release them twice.
            free_text(cmop, n->pnote_tag);
            /* A linked note's pool went into the deal's pool list, which frees it. */
            if (!n->pnote_linked) cm_free_pip(cmop, &n->pnote_pip);
        }
        norvasys_free(n, sizeof *n, sys_of(cmop), nullptr);
    }
}

/* ---- Names and texts ---- */

const char *cm_loandata_name(const LOANDATA *ldp) { return cm_longname(ldp->ld_name); }

// Returns -1 for an unknown name, for a null name and for a deal whose name hash does not exist
// yet.
int cmo_loandata_index(CMO *cmop, const char *name, int len)
{
    if (!cmop->cmo_loandata_hash || !name) return -1;
    return norvasys_hash_lookup(name, len, cmop->cmo_loandata_hash);
}

// Gives the name the next index, which is its permanent place in the name table. It does not look
// for an existing entry, so callers look the name up first, and the deal's hash must already
// exist.
int cmo_add_loandata_to_hash(CMO *cmop, const char *name)
{
    const int idx = cmop->cmo_n_loandata;
    if (idx >= cmop->cmo_cap_loandata) {
        // Capacity goes 8, 16, 32 and so on. Growth moves the entries, so a LOANDATA_NAME pointer
        // must not be kept across a call that may add a name.
        const int cap = cmop->cmo_cap_loandata ? cmop->cmo_cap_loandata * 2 : 8;
        cmop->cmo_v_loandata_names = (LOANDATA_NAME *)norvasys_realloc(
            cmop->cmo_v_loandata_names, (int64_t)cmop->cmo_cap_loandata * sizeof(LOANDATA_NAME),
            (int64_t)cap * sizeof(LOANDATA_NAME), sys_of(cmop), nullptr);
        // Clears just the added part; the entries before the old capacity are in use.
        memset(cmop->cmo_v_loandata_names + cmop->cmo_cap_loandata, 0,
               (size_t)(cap - cmop->cmo_cap_loandata) * sizeof(LOANDATA_NAME));
        cmop->cmo_cap_loandata = cap;
    }
    LOANDATA_NAME *n = &cmop->cmo_v_loandata_names[idx];
    memset(n, 0, sizeof *n);
    // The table holds its own copy, so the caller's text may be temporary. Borrowed name fields
    // point at this copy.
    n->ldn_name = norvasys_cpymalloc(name, sys_of(cmop), nullptr);
    n->ldn_len = (int32_t)strlen(name);
    n->ldn_define_flags = cmop->cmo_in_cluster_define ? 1 : 0;
    /* Counted first: the deal's release frees the copy on the out-of-memory path. */
    cmop->cmo_n_loandata = idx + 1;
    // A nonzero result is a failure. The count is taken back and the copy freed before the error
    // is raised, so the table holds no half-made entry.
    if (norvasys_add_to_hash_table(cmop->cmo_loandata_hash, n->ldn_name, idx, sys_of(cmop))) {
        cmop->cmo_n_loandata = idx;
        free_text(cmop, n->ldn_name);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "ERROR: Not enough memory to run.", "", "");
    }
    // The per-name vectors have to cover the new index before anyone uses it; carry_extension
    // reads hash_to_slot right after adding a name.
    cm_extend_cmoenv_tmpbuff_v_hash_to_loandata_offset(cmop);
    return idx;
}

namespace {

/* The deal's one stored copy of a text value. */
const char *store_text(CMO *cmop, const char *text, size_t len)
{
    // The hash is made when the first text arrives, so deals without text values have none.
    if (!cmop->cmo_loandata_strhash) {
        if (!norvasys_make_hash_table(nullptr, 0, cmo_hash_table_bits[15], sys_of(cmop), &cmop->cmo_loandata_strhash))
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "ERROR: Not enough memory to run.", "", "");
        // The table refers to the deal's copies of the texts, which therefore have to outlive it.
        cmop->cmo_loandata_strhash->hasht_copy_keys = 0;
    }
    // The text is given by length and may lack a terminator, so a terminated key is built for the
    // lookup and the compare.
    std::string key(text, len);
    const int found = norvasys_hash_lookup(key.c_str(), (int)len, cmop->cmo_loandata_strhash);
    // The hit is confirmed by a full compare, so two texts that differ in any character do not
    // share a copy, whatever the hash treats as equal.
    if (found >= 0 && strcmp(cmop->cmo_v_loandata_str[found], key.c_str()) == 0) return cmop->cmo_v_loandata_str[found];
    const int n = cmop->cmo_n_loandata_str;
    if (n >= cmop->cmo_cap_loandata_str) {
        // Only the vector of pointers moves when it grows; the texts stay put, so pointers handed
        // out earlier remain good.
        const int cap = cmop->cmo_cap_loandata_str ? cmop->cmo_cap_loandata_str * 2 : 16;
        cmop->cmo_v_loandata_str =
            (char **)norvasys_realloc(cmop->cmo_v_loandata_str, (int64_t)cmop->cmo_cap_loandata_str * sizeof(char *),
                                      (int64_t)cap * sizeof(char *), sys_of(cmop), nullptr);
        cmop->cmo_cap_loandata_str = cap;
    }
    char *copy = norvasys_cpymalloc(key.c_str(), sys_of(cmop), nullptr);
    cmop->cmo_v_loandata_str[n] = copy;
    // Counted before it is hashed, so that the deal's release frees the copy if the next call
    // fails.
    cmop->cmo_n_loandata_str = n + 1;
    if (norvasys_add_to_hash_table(cmop->cmo_loandata_strhash, copy, n, sys_of(cmop)))
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "ERROR: Not enough memory to run.", "", "");
    return copy;
}

} // namespace

// The result belongs to the deal and lasts until cm_free_loandata_tables. Callers store the
// pointer and do not free it; equal texts give the same pointer.
const char *cm_store_loandata_text(CMO *cmop, const char *text) { return store_text(cmop, text, strlen(text)); }

// Frees the names and texts that records point into, so no record's name or text may be read after
// it.
void cm_free_loandata_tables(CMO *cmop)
{
    cm_free_mbsloop_ctx(cmop);
    for (int i = 0; i < cmop->cmo_n_loandata; ++i) free_text(cmop, cmop->cmo_v_loandata_names[i].ldn_name);
    if (cmop->cmo_v_loandata_names)
        norvasys_free(cmop->cmo_v_loandata_names, (int64_t)cmop->cmo_cap_loandata * sizeof(LOANDATA_NAME), sys_of(cmop),
                      nullptr);
    cmop->cmo_v_loandata_names = nullptr;
    // Counts and capacities are reset with the pointers, so the tables could be filled again from
    // empty.
    cmop->cmo_n_loandata = cmop->cmo_cap_loandata = 0;
    // Before the texts, because the table's keys are those same copies.
    Norvasys_free_hash_table(&cmop->cmo_loandata_strhash, sys_of(cmop), nullptr);
    for (int i = 0; i < cmop->cmo_n_loandata_str; ++i) free_text(cmop, cmop->cmo_v_loandata_str[i]);
    if (cmop->cmo_v_loandata_str)
        norvasys_free(cmop->cmo_v_loandata_str, (int64_t)cmop->cmo_cap_loandata_str * sizeof(char *), sys_of(cmop),
                      nullptr);
    cmop->cmo_v_loandata_str = nullptr;
    cmop->cmo_n_loandata_str = cmop->cmo_cap_loandata_str = 0;
}
CM_RELEASE_HOOK(CMO_REL_LOANDATA_TABLES, cm_free_loandata_tables); /* released with the deal's side records (cm_free_addl_cmop) */

/* ---- The temporary buffer ---- */

void cm_free_loandata_tmpbuff(CMO *, CMOENV *envp)
{
    // Deleting a null pointer does nothing, so an environment that read no loan data needs no
    // test.
    delete envp->cmoenv_ld_tmpbufp;
    envp->cmoenv_ld_tmpbufp = nullptr;
}
CM_ENV_RELEASE_HOOK(CMO_ENVREL_LOANDATA_TMPBUFF, cm_free_loandata_tmpbuff); /* released with its environment (cmo_free_cmoenvp) */

void cm_extend_cmoenv_tmpbuff_v_hash_to_loandata_offset(CMO *cmop)
{
    /* The seen vector is sized always: deals that share an environment may
    ** differ in their error-checking level. */
    CMO_LD_TMPBUF &b = tmpbuf(cmop);
    // The vectors only grow. An environment shared with a deal that has more names keeps the
    // longer vectors, and the extra entries do no harm.
    const size_t n = (size_t)cmop->cmo_n_loandata;
    if (b.hash_to_slot.size() < n) b.hash_to_slot.resize(n, -1);
    if (b.seen.size() < n) b.seen.resize(n, 0);
}

// Starts a new list: without this, name indexes would still lead to slots of the previous list or
// of another deal in the environment. The heads need no clearing because new_slot zeroes each one
// it gives out.
void cmo_init_tmpbuff_loandatap(CMO *cmop)
{
    cm_extend_cmoenv_tmpbuff_v_hash_to_loandata_offset(cmop);
    CMO_LD_TMPBUF &b = tmpbuf(cmop);
    std::fill(b.hash_to_slot.begin(), b.hash_to_slot.end(), -1);
    std::fill(b.seen.begin(), b.seen.end(), 0);
}

// Makes room for extra slots beyond those in use. Growing may move the heads, so a pointer to a
// head is good only until the next call that can add a slot.
void cmo_extend_tmpbuff_loandata_vects(CMO *cmop, int in_use, int extra)
{
    CMO_LD_TMPBUF &b = tmpbuf(cmop);
    const size_t want = (size_t)(in_use + extra);
    if (want > b.heads.size()) {
        b.heads.resize(want);
        // Kept the same length as heads, since both are indexed by slot.
        b.slot_nameidx.resize(want, -1);
    }
}

namespace {

/* The next slot for a name index, with a zeroed head. */
LOANDATA_HEAD *new_slot(CMO *cmop, int idx, int *nslotsp)
{
    // Requires that the name has no slot yet and that the per-name vectors already cover idx. The
    // count is the caller's, so it has to be passed along through the whole list.
    CMO_LD_TMPBUF &b = tmpbuf(cmop);
    cmo_extend_tmpbuff_loandata_vects(cmop, *nslotsp, 2);
    const int slot = (*nslotsp)++;
    memset(&b.heads[(size_t)slot], 0, sizeof(LOANDATA_HEAD));
    b.slot_nameidx[(size_t)slot] = idx;
    // The two vectors are set together so that name to slot and slot to name stay inverse to each
    // other.
    b.hash_to_slot[(size_t)idx] = slot;
    return &b.heads[(size_t)slot];
}

// Loads a pool's packed records into the buffer. Within one deal the position in the slot vector
// is the name index itself; for another deal the names are looked up again, since its indexes
// differ. Extension records are not part of this vector and are handled by carry_extension.
void copy_block_to_tmpbuff(CMO *cmop, const CMO_PI_INTERNAL *ip, int *nslotsp, CMO *otherp)
{
    CMO_LD_TMPBUF &b = tmpbuf(cmop);
    cmo_extend_tmpbuff_loandata_vects(cmop, *nslotsp, ip->piinternal_n_loandata + 1);
    for (int i = 0; i < ip->piinternal_n_loandata_slots; ++i) {
        // The vector has a place for each name of the deal, so names the pool does not give are
        // null here.
        const LOANDATA *ldp = ip->piinternal_v_loandata[i];
        if (!ldp) continue;
        int idx = i;
        if (otherp) {
            const char *name = cm_loandata_name(ldp);
            idx = cmo_loandata_index(otherp, name, (int)strlen(name));
            // The receiving deal is expected to know all the names already; this function does not
            // add them.
            if (idx < 0) {
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "COPY_PI_LOANDATA_TO_TMPBUFF: internal error ", "", "");
                return;
            }
            *new_slot(otherp, idx, nslotsp) = head_of(ldp);
            continue;
        }
        cm_extend_cmoenv_tmpbuff_v_hash_to_loandata_offset(cmop);
        const int slot = b.hash_to_slot[(size_t)idx];
        // A name that already has a slot keeps it and takes this block's value, so of two blocks
        // copied in turn the later one wins.
        if (slot < 0) *new_slot(cmop, idx, nslotsp) = head_of(ldp);
        else b.heads[(size_t)slot] = head_of(ldp);
    }
}

/* Frees a pool's packed block, slot vector and extension list. */
void free_block(CMO *cmop, POOL_INFO *pip, CMO_PI_INTERNAL *ip)
{
    // Without a block there is no tail and so no extension list; only the slot vector may be left
    // to free.
    if (!ip->piinternal_loandata_block) {
        /* A block whose allocation failed leaves its slot vector alone. */
        if (ip->piinternal_v_loandata)
            norvasys_free(ip->piinternal_v_loandata, (int64_t)ip->piinternal_n_loandata_slots * sizeof(LOANDATA *),
                          sys_of(cmop), nullptr);
        ip->piinternal_v_loandata = nullptr;
        ip->piinternal_n_loandata_slots = 0;
        return;
    }
    // Extension records are separate allocations hung on the tail, so they are freed one by one
    // before the block that holds the tail.
    LOANDATA *ext = ip->piinternal_loandata_tail ? ip->piinternal_loandata_tail->ld_next : nullptr;
    cm_free_loandata_list(cmop, &ext);
    // The loan attributes may show the block as their list. The pointer is cleared only if it is
    // this block; a plain list there is left to its own owner.
    if (pip->pi_loanattrp && pip->pi_loanattrp->loanattr_loandata == (LOANDATA *)ip->piinternal_loandata_block)
        pip->pi_loanattrp->loanattr_loandata = nullptr;
    // Names inside the block need no release of their own: they are either stored inline or
    // borrowed from the name table.
    norvasys_free(ip->piinternal_loandata_block, (int64_t)ip->piinternal_block_size, sys_of(cmop), nullptr);
    norvasys_free(ip->piinternal_v_loandata, (int64_t)ip->piinternal_n_loandata_slots * sizeof(LOANDATA *),
                  sys_of(cmop), nullptr);
    ip->piinternal_loandata_block = nullptr;
    ip->piinternal_block_size = 0;
    ip->piinternal_v_loandata = nullptr;
    ip->piinternal_n_loandata = ip->piinternal_n_loandata_slots = 0;
    ip->piinternal_loandata_tail = nullptr;
}

/* Extension values whose names the new buffer does not give move into it,
** so that a new list keeps what the completion or the host added. */
void carry_extension(CMO *cmop, const CMO_PI_INTERNAL *ip, int *nslotsp)
{
    // A name already in the buffer is skipped, so values from the packed block win over extension
    // values of the same name.
    CMO_LD_TMPBUF &b = tmpbuf(cmop);
    for (const LOANDATA *e = ip->piinternal_loandata_tail ? ip->piinternal_loandata_tail->ld_next : nullptr; e;
         e = e->ld_next) {
        const char *name = cm_loandata_name(e);
        int idx = cmo_loandata_index(cmop, name, (int)strlen(name));
        // With another deal as the target the name may be unknown there, so it is added, unlike in
        // copy_block_to_tmpbuff.
        if (idx < 0) idx = cmo_add_loandata_to_hash(cmop, name);
        if (b.hash_to_slot[(size_t)idx] < 0) *new_slot(cmop, idx, nslotsp) = head_of(e);
    }
}

} // namespace

void cm_copy_pi_loandata_to_tmpbuff(CMO *cmop, POOL_INFO *pip, CMO_PI_INTERNAL *ip, int release, int *nslotsp,
                                    CMO *otherp)
{
    // A pool without packed records is left as it is, even when release is asked for.
    if (!ip || ip->piinternal_n_loandata < 1) return;
    copy_block_to_tmpbuff(cmop, ip, nslotsp, otherp);
    if (release && pip) {
        // Has to come before free_block, which frees the very list being read. After this step the
        // values live only in the buffer, until cm_make_pi_loandata_vects packs them again.
        carry_extension(otherp ? otherp : cmop, ip, nslotsp);
        free_block(cmop, pip, ip);
    }
}

// Returns the head to fill for a name, or null when only required names are wanted and this is not
// one. The pointer refers to the shared buffer and must be used before another slot is requested.
LOANDATA_HEAD *cmo_set_to_tmpbuff_loandatap(CMO *cmop, POOL_INFO *pip, int required_only, const char *name,
                                            int namelen, int idx, int *nslotsp)
{
    // Callers that already know the index pass it and save the lookup.
    if (idx < 0) idx = cmo_loandata_index(cmop, name, namelen);
    if (idx < 0) {
        if (required_only) return nullptr;
        // The name is given by length, so a terminated copy is made for the table.
        idx = cmo_add_loandata_to_hash(cmop, std::string(name, (size_t)namelen).c_str());
    } else if (required_only && cmop->cmo_v_loandata_names[idx].ldn_req_level == 0) {
        return nullptr;
    }
    cm_extend_cmoenv_tmpbuff_v_hash_to_loandata_offset(cmop);
    cmo_extend_tmpbuff_loandata_vects(cmop, *nslotsp, 2);
    // On the first slot the values the pool already has are brought in and its old block is
    // released, so that a second list adds to the first instead of replacing it.
    if (*nslotsp == 0) {
        if (pip && pip->pi_internalp) cm_copy_pi_loandata_to_tmpbuff(cmop, pip, pip->pi_internalp, 1, nslotsp, nullptr);
        // Copied after the pool's own block and without releasing it, because the common pool goes
        // on serving other pools. For a name in both, the common value overwrites the pool's in
        // the buffer.
        POOL_INFO *common = cmop->cmo_common_pip;
        if (common && common != pip && common->pi_internalp)
            cm_copy_pi_loandata_to_tmpbuff(cmop, common, common->pi_internalp, 0, nslotsp, nullptr);
    }
    CMO_LD_TMPBUF &b = tmpbuf(cmop);
    // Read only after the copying above, which may have given this very name a slot.
    int slot = b.hash_to_slot[(size_t)idx];
    if (slot < 0) {
        new_slot(cmop, idx, nslotsp);
        slot = b.hash_to_slot[(size_t)idx];
        b.seen[(size_t)idx] = 1;
        return &b.heads[(size_t)slot];
    }
    // Looks ahead at the value to see whether it differs from the one already held. This is done
    // only at the extended checking level.
    if (errchk_level(cmop) >= CM_ERRLEVEL_EXTENDED && pip && !required_only) {
        CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
        if (check.active()) {
            // The value is only peeked at; the caller parses it again from this position.
            char *saved = cmopars_cursor(cmop);
            LOANDATA_HEAD &h = b.heads[(size_t)slot];
            // A full record used to read the head's fields by name; its own name is not filled in.
            LOANDATA probe;
            memcpy((void *)&probe, h.ldh_bytes, LD_HEAD_SIZE);
            cmopars_skip_space(cmop);
            // An as-of date before the value is skipped, so a different date alone is no conflict.
            if (pars_maybe_word(cmop, "ASOF")) {
                cmopars_skip_space(cmop);
                skip_past_end_of_tkn(cmop);
                cmopars_skip_space(cmop);
            }
            bool conflict = false;
            char *at = cmopars_skip_space(cmop);
            // NA leaves the held value alone and so cannot conflict with it.
            if (!(at[0] == 'N' && at[1] == 'A' && (at[2] == '\0' || cmopars_is_space((unsigned char)at[2])))) {
                if (*at == '"') {
                    const char *src = cmopars_asread_at(cmop, at + 1);
                    const char *end = strchr(src, '"');
                    // The last test catches a held text that merely starts with the new one: held
                    // ABC against new AB agrees in two characters, but the held text goes on, so
                    // they differ.
                    conflict = !end || !probe.ld_text || strncmp(probe.ld_text, src, (size_t)(end - src)) != 0 ||
                               probe.ld_text[end - src] != '\0';
                } else {
                    const double v = strtod(at, nullptr);
                    // The numbers must be exactly equal, and a held text conflicts with any
                    // number.
                    conflict = !probe.ld_isnum || v != probe.ld_value;
                }
            }
            cmopars_cursor(cmop) = saved;
            // Overriding a value from an earlier list or the common pool is allowed; only a repeat
            // within the current list is reported.
            if (conflict && b.seen[(size_t)idx])
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                      cmopars_fmt("For deal %.200s loan %s COMMERCIAL_OP: \"%s\" duplicated with "
                                                  "different value",
                                                  cmop->cmo_dealname ? cmop->cmo_dealname : "", cm_pip_name(pip),
                                                  cmop->cmo_v_loandata_names[idx].ldn_name)
                                          .c_str());
        }
    }
    // Set after the check, which needs to know whether the name was seen before this occurrence.
    b.seen[(size_t)idx] = 1;
    if (pip && cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI && cmop->cmo_real_collat && cmop->cmo_common_pip &&
        cmop->cmo_common_pip != pip && errchk_level(cmop) >= CM_ERRLEVEL_EXTENDED)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("For deal %.200s with REAL_COLLAT COMMERCIAL_OP: \"%s\" defined in "
                                          "COMMON_ASSET_VALUES cannot be used on individual asset %s in CDI ",
                                          cmop->cmo_dealname ? cmop->cmo_dealname : "",
                                          cmop->cmo_v_loandata_names[idx].ldn_name, cm_pip_name(pip))
                                  .c_str());
    return &b.heads[(size_t)slot];
}

// Packs the buffer's slots into one block owned by the pool and builds the vector that finds a
// record by name index. Slots 0 to nslots - 1 must be filled, and whatever the pool still holds
// from earlier is released first.
void cm_make_pi_loandata_vects(CMO *cmop, POOL_INFO *pip, int nslots)
{
    CMO_PI_INTERNAL *ip = cm_pi_own_internalp(cmop, pip);
    free_block(cmop, pip, ip);
    CMO_LD_TMPBUF &b = tmpbuf(cmop);
    // With this option names of 8 or more characters are stored as a pointer into the name table,
    // which keeps the records small.
    const bool borrow = cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_optimize_loandata_access == 1;
    /* Record sizes, each padded to 8 bytes so every record of the block is aligned. */
    std::vector<size_t> sizes((size_t)nslots);
    size_t total = 0;
    for (int s = 0; s < nslots; ++s) {
        const size_t len = (size_t)cmop->cmo_v_loandata_names[b.slot_nameidx[(size_t)s]].ldn_len;
        size_t field;
        // With 8-byte pointers the borrowed form takes 11 bytes, padded to 16. Inline, a name of 7
        // characters takes 8 and one of 40 takes 48.
        if (len >= 8 && borrow) field = round8(LD_BORROWED_SIZE);
        else if (len <= 40) field = inline_size(len);
        else field = LD_FULL_NAME_SIZE;
        sizes[(size_t)s] = sizeof(LOANDATA) + field;
        total += sizes[(size_t)s];
    }
    // One place for each name known now, plus spare ones. Names added to the deal later lie beyond
    // it, so readers check against piinternal_n_loandata_slots.
    const int nvec = cmop->cmo_n_loandata + 3;
    /* Each part is held by the pool as soon as it exists (released with it on a raise). */
    auto *vec = (LOANDATA **)norvasys_sizemalloc_exact((int64_t)nvec * sizeof(LOANDATA *), sys_of(cmop), nullptr);
    ip->piinternal_v_loandata = vec;
    ip->piinternal_n_loandata_slots = nvec;
    // At least 8 bytes even for no slots, because free_block takes a null block to mean that there
    // is none.
    auto *block = (unsigned char *)norvasys_sizemalloc_exact((int64_t)(total ? total : 8), sys_of(cmop), nullptr);
    ip->piinternal_loandata_block = block;
    ip->piinternal_block_size = total ? total : 8;
    LOANDATA *prev = nullptr;
    size_t off = 0;
    for (int s = 0; s < nslots; ++s) {
        auto *ldp = (LOANDATA *)(block + off);
        off += sizes[(size_t)s];
        const int idx = b.slot_nameidx[(size_t)s];
        const LOANDATA_NAME &n = cmop->cmo_v_loandata_names[idx];
        // The head goes in first; the name and the link are set after it, so nothing stale from
        // the buffer is left in the link.
        set_head(ldp, b.heads[(size_t)s]);
        // Must choose the same form as the sizing loop above. Writing a long name inline where a
        // borrowed field was sized would run into the next record.
        if ((n.ldn_len >= 8 && borrow) || n.ldn_len > 40) set_borrowed(ldp->ld_name, n.ldn_name);
        else memcpy(ldp->ld_name, n.ldn_name, (size_t)n.ldn_len + 1);
        ldp->ld_next = nullptr;
        // Only the pool's own names are set; all other places have to be null, since null means
        // that the pool does not give the name.
        vec[idx] = ldp;
        if (prev) prev->ld_next = ldp;
        prev = ldp;
    }
    // Marks where the packed records end. Records added later are chained behind it, and the
    // release code uses it to tell the two kinds apart.
    ip->piinternal_loandata_tail = prev;
    ip->piinternal_n_loandata = nslots;
    if (nslots == 0) return;
    // With required names only, the records are reached through the slot vector and are not shown
    // as the loan's attribute list.
    if (cmop->cmo_alteroptp && (cmop->cmo_alteroptp->alto_ignore_descriptive_info & ALTO_LOANDATA_REQUIRED_ONLY)) return;
    if (!pip->pi_loanattrp) pip->pi_loanattrp = cm_pars_make_loanattrp(cmop, pip);
    // free_block has already cleared this pointer if it was the old block, so what is left is a
    // plain list of single records, which may be freed one by one.
    cm_free_loandata_list(cmop, &pip->pi_loanattrp->loanattr_loandata);
    // From here the attributes and the internal record share one chain. Other code compares this
    // pointer with the block to avoid searching or freeing it twice.
    pip->pi_loanattrp->loanattr_loandata = (LOANDATA *)block;
}

/* ---- Lookup, add, replace, remove ---- */

LOANDATA *cm_find_list_loandatap(LOANDATA *headp, const char *name)
{
    // A linear search by exact name, case included. The first match wins, and an empty list gives
    // null.
    for (LOANDATA *ldp = headp; ldp; ldp = ldp->ld_next)
        if (strcmp(cm_loandata_name(ldp), name) == 0) return ldp;
    return nullptr;
}

// Looks in three places in order: the packed records by index, the extension list, then a plain
// list on the attributes. Either idx or name may be given; an idx of -1 asks for a lookup by name.
LOANDATA *cmo_find_pi_loandatap(CMO *cmop, POOL_INFO *pip, int idx, const char *name)
{
    if (idx == -1 && name) idx = cmo_loandata_index(cmop, name, (int)strlen(name));
    const CMO_PI_INTERNAL *ip = pip->pi_internalp;
    // The bound matters for names added to the deal after this pool was packed.
    if (ip && idx >= 0 && idx < ip->piinternal_n_loandata_slots && ip->piinternal_v_loandata[idx])
        return ip->piinternal_v_loandata[idx];
    if (!name) {
        // Without a usable index or a name there is nothing to search for.
        if (idx < 0 || idx >= cmop->cmo_n_loandata) return nullptr;
        name = cmop->cmo_v_loandata_names[idx].ldn_name;
    }
    if (ip && ip->piinternal_loandata_tail)
        if (LOANDATA *e = cm_find_list_loandatap(ip->piinternal_loandata_tail->ld_next, name)) return e;
    const LOANATTR *la = pip->pi_loanattrp;
    // If the attributes show the packed block, its records and extension have been searched
    // already.
    if (la && la->loanattr_loandata && !(ip && la->loanattr_loandata == (LOANDATA *)ip->piinternal_loandata_block))
        return cm_find_list_loandatap(la->loanattr_loandata, name);
    return nullptr;
}

// Finds or appends, so the list keeps the order in which names first came and holds each name
// once. Returns null when only required names are wanted and the deal has none.
LOANDATA *cm_set_to_linked_list_loandatap(CMO *cmop, int required_only, const char *name, LOANDATA **headp)
{
    if (required_only && cmop->cmo_n_req_loandata == 0) return nullptr;
    // Walks the address of each link, so that after the loop it is the place where a new record is
    // attached, also when the list is empty.
    LOANDATA **link = headp;
    for (; *link; link = &(*link)->ld_next)
        if (strcmp(cm_loandata_name(*link), name) == 0) return *link;
    return *link = new_list_record(cmop, name);
}

// Returns the record for a name outside the packed block, making it if needed. With a packed block
// only the tail and what follows it are searched; a name among the earlier packed records is not
// noticed, which is why cm_replace_loandata searches with cmo_find_pi_loandatap first.
LOANDATA *cmo_addto_pi_loandata_ext_list(CMO *cmop, POOL_INFO *pip, const char *name)
{
    cmop->cmo_has_loandata_ext = 1;
    if (cmo_loandata_index(cmop, name, (int)strlen(name)) < 0) cmo_add_loandata_to_hash(cmop, name);
    CMO_PI_INTERNAL *ip = pip->pi_internalp;
    if (ip && ip->piinternal_loandata_tail) {
        LOANDATA *ldp = ip->piinternal_loandata_tail;
        for (;; ldp = ldp->ld_next) {
            if (strcmp(cm_loandata_name(ldp), name) == 0) return ldp;
            if (!ldp->ld_next) break;
        }
        return ldp->ld_next = new_list_record(cmop, name);
    }
    // Without packed records there is no tail to chain to, so the record goes into a plain list on
    // the loan attributes.
    if (!pip->pi_loanattrp) pip->pi_loanattrp = cm_pars_make_loanattrp(cmop, pip);
    return cm_set_to_linked_list_loandatap(cmop, 0, name, &pip->pi_loanattrp->loanattr_loandata);
}

// Returns 1 if a record was removed and 0 if none matched. Packed records cannot be removed, since
// they are not allocations of their own.
int cmo_remove_from_pi_loandata_ext_list(CMO *cmop, POOL_INFO *pip, const char *name)
{
    // Names that are stored on a pool are entered in the hash, so an unknown name ends the search
    // early.
    if (cmo_loandata_index(cmop, name, (int)strlen(name)) < 0) return 0;
    auto unlink = [&](LOANDATA **link) {
        for (; *link; link = &(*link)->ld_next)
            if (strcmp(cm_loandata_name(*link), name) == 0) {
                // Held aside so that the link can be closed before the record is freed.
                LOANDATA *hit = *link;
                *link = hit->ld_next;
                cm_free_loandata(cmop, hit);
                return 1;
            }
        return 0;
    };
    CMO_PI_INTERNAL *ip = pip->pi_internalp;
    if (ip && ip->piinternal_loandata_tail && unlink(&ip->piinternal_loandata_tail->ld_next)) return 1;
    LOANATTR *la = pip->pi_loanattrp;
    // If the list is the packed block itself it must not be unlinked from, because
    // cm_free_loandata would then free a piece of the block.
    if (!la || (ip && la->loanattr_loandata == (LOANDATA *)ip->piinternal_loandata_block)) return 0;
    return unlink(&la->loanattr_loandata);
}

namespace {

// The old text is dropped without freeing, because texts belong to the deal's text store.
void set_number(LOANDATA *ldp, long asof, double value)
{
    ldp->ld_value = value;
    ldp->ld_text = nullptr;
    ldp->ld_isnum = 1;
    ldp->ld_flags = 1;
    ldp->ld_asof = asof;
}

} // namespace

// With a pool, headp is ignored and an existing record outside the packed part is reused. Without
// one, a new record is put at the front unconditionally, so the list can hold a name twice and
// searches find the newest.
void cm_add_loandata(CMO *cmop, POOL_INFO *pip, LOANDATA **headp, const char *name, long asof, double value)
{
    LOANDATA *ldp = nullptr;
    if (pip) {
        ldp = cmo_addto_pi_loandata_ext_list(cmop, pip, name);
    } else {
        if (!headp) return;
        ldp = new_list_record(cmop, name);
        if (!ldp) return;
        ldp->ld_next = *headp;
        *headp = ldp;
    }
    if (ldp) set_number(ldp, asof, value);
}

// Overwrites the first match in place and adds only when there is none. A text value becomes a
// number this way.
void cm_replace_loandata(CMO *cmop, POOL_INFO *pip, LOANDATA **headp, const char *name, long asof, double value)
{
    LOANDATA *ldp = pip ? cmo_find_pi_loandatap(cmop, pip, -1, name) : (headp ? cm_find_list_loandatap(*headp, name) : nullptr);
    if (ldp) set_number(ldp, asof, value);
    else cm_add_loandata(cmop, pip, headp, name, asof, value);
}

/* ---- Unique ids ---- */

const char *const unique_pip_id_ordered_list[] = {"EXPLICIT_UNIQUE_ID", "CUSIP", "ISIN", "LOANX", "LIN",
                                                  "OTHERID", "SECURITYID", "SPLIT_LOAN_ID", nullptr};
// Runs parallel to the list of names above: the same position gives the prefix, and both have to
// be changed together.
const char *const unique_pip_id_prefix_list[] = {"", "CU", "IS", "LX", "LN", "OTH", "SD", "SPLIT_LOAN_", nullptr};

// The rank is the position in the ordered list, and a lower one is better. The caller starts with
// a rank beyond the list and keeps passing the same variable.
int cm_update_unique_pip_id(CMO *, const char *name, const char *value, char *dest, int destsize, int *rankp)
{
    for (int i = 0; unique_pip_id_ordered_list[i]; ++i) {
        if (strcmp(unique_pip_id_ordered_list[i], name) != 0) continue;
        // An equal rank is refused too, so the first value of a kind stays. After ISIN at 2, LOANX
        // at 3 is refused and CUSIP at 1 is taken.
        if (i >= *rankp) return 0;
        *rankp = i;
        // Without a value or a buffer only the rank is worked out, which is how the list reader
        // uses it.
        if (value && dest && destsize > 0) snprintf(dest, (size_t)destsize, "%s%s", unique_pip_id_prefix_list[i], value);
        return 1;
    }
    return 0;
}

/* ---- The list grammar ---- */

namespace {

// The names that may start with an underscore in spite of the extended check.
const char *const loandata_special_namelist[] = {"_HPI_LTV", "_ZHPI_LTV", nullptr};
// UNIQUE_NONE lies beyond all positions of the id list, so the first id found is accepted. The
// RANK values are positions in that list.
enum { LD_MAX_NAME = 400, UNIQUE_NONE = 999, RANK_EXPLICIT = 0, RANK_CUSIP = 1 };

bool in_list(const char *const *list, const char *w)
{
    for (; *list; ++list)
        if (strcmp(*list, w) == 0) return true;
    return false;
}

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

std::string deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* One list being read: the cursor's reader, the slot count and the kept ids. */
class ListReader {
public:
    // With a pool the values go through the shared buffer and end as a packed block, and headp is
    // not used. Without a pool they go straight into the plain list at headp.
    ListReader(CMO *c, POOL_INFO *pip, int defines, int letter, int req_only, LOANDATA **headp)
        : c_(c), pip_(pip), defines_(defines), letter_(letter), req_only_(req_only), headp_(headp)
    {
    }
    void run();

private:
    bool read_name(std::string &name);
    void one_value(const std::string &name);
    void finish();
    void def_stat_f();

    CMO *c_;
    POOL_INFO *pip_;
    int defines_, letter_, req_only_;
    LOANDATA **headp_;
    // Slots used in the shared buffer by this list, including those copied in from earlier blocks.
    int nslots_ = 0;
    // Two contests run side by side, one of which leaves CUSIP out, so a loan can end up with two
    // different ids.
    int rank_nocusip_ = UNIQUE_NONE, rank_any_ = UNIQUE_NONE;
    std::string id_nocusip_, id_any_;
    bool have_nocusip_ = false, have_any_ = false;
    /* Repline capture: captures outstanding (0 not armed) and the texts
    ** captured (owned until finish). */
    int captures_ = 0;
    char *rep_dealname_ = nullptr, *rep_trname_ = nullptr;

public:
    // Frees captured texts when an error ends the reading early; after a normal finish the
    // pointers are already null.
    ~ListReader()
    {
        free_text(c_, rep_dealname_);
        free_text(c_, rep_trname_);
    }

private:
    bool offer_repline(const std::string &name, const char *value);
    void finish_repline();
    void premod_armindex(const std::string &text);
};

// Reads name and value pairs until the text ends or a terminator is met, then packs them. The
// buffer is reset first, since it may hold the slots of an earlier list.
void ListReader::run()
{
    CMO *c = c_;
    cmo_init_tmpbuff_loandatap(c);
    // Gives the loan a NOI record even if the list has none. A new one is zeroed and so does not
    // count as a number, which lets the completion still fill it.
    if (c->cmo_uses_noi_dscr) {
        if (pip_) cmo_set_to_tmpbuff_loandatap(c, pip_, 0, "NOI", 3, -1, &nslots_);
        else cm_set_to_linked_list_loandatap(c, 0, "NOI", headp_);
    }
    // Two texts are wanted, a deal name and a tranche name, hence a count of 2.
    if (pip_ && letter_ == 'M' && c->cmo_alterusep && c->cmo_alterusep->altu_override_asset_parse_fcn)
        captures_ = 2;
    // Loaded before the loop, because one_value asks for each name whether it is a rating agency's
    // code.
    if (!c->cmo_has_rating_loandata) cm_load_rating_agency_idl_info_TS(cm_cmoenvp(c), c);
    for (;;) {
        char *at = cmopars_cursor(c);
        if (!*at) break;
        // The cursor may stand on a blank or just after one; anything else means that two items
        // run together. The first position of the record has no character before it to look at.
        if (cm_cmoerrp(c)->cmoerr_errchk_level >= CM_ERRLEVEL_MODERATE && !is_blank(*at) && *at != ';' &&
            !(at > cmopars_ps(c)->cmo_pars_recbuf && is_blank(at[-1])))
            cmopars_graded_errdie(c, CM_ERRLEVEL_MODERATE, cmopars_fmt("Need a space before %.20s ", at).c_str());
        at = cmopars_skip_space(c);
        if (!*at) break;
        std::string name;
        if (!read_name(name)) break;
        one_value(name);
    }
    // Reached at the end of the text as well as at a terminator, so a list without a terminator is
    // still stored.
    finish();
}

/* The name at the cursor; false at the end of the list. */
bool ListReader::read_name(std::string &name)
{
    CMO *c = c_;
    char *at = cmopars_cursor(c);
    if (*at == ';') {
        // The semicolon is used up, so the caller goes on behind the list.
        cmopars_cursor(c) = at + 1;
        return false;
    }
    if (*at == '"') {
        const char *end = strchr(at + 1, '"');
        if (!end) {
            cm_errdie(c, CM_ERRLEVEL_FATAL, nullptr, "loandata name has no closing '\"'", "", "");
            return false;
        }
        // Quoted names may contain blanks. The quotes are not part of the name.
        name.assign(at + 1, (size_t)(end - at - 1));
        if (name.size() > LD_MAX_NAME) name.resize(LD_MAX_NAME);
        cmopars_cursor(c) = (char *)end + 1;
        if (end[1] && !is_blank(end[1]))
            cm_errdie(c, CM_ERRLEVEL_FATAL, nullptr, cmopars_fmt("Need a space before %.20s ", end + 1).c_str(), "", "");
    } else {
        // The cursor moves past the whole word even when the name is cut to the maximum length, so
        // the rest is not taken for a value.
        size_t n = 0;
        while (at[n] && !is_blank(at[n])) ++n;
        name.assign(at, std::min(n, (size_t)LD_MAX_NAME));
        cmopars_cursor(c) = at + n;
        // Ends the list only when unquoted; a quoted XEND is an ordinary name.
        if (name == "XEND") return false;
        if (cm_cmoerrp(c)->cmoerr_errchk_level >= CM_ERRLEVEL_MODERATE && !name.empty() && name.back() == '"')
            cmopars_graded_errdie(c, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("Unmatched quote in loandata name %s ", name.c_str()).c_str());
    }
    if (name.empty() && cm_cmoerrp(c)->cmoerr_errchk_level >= CM_ERRLEVEL_MODERATE)
        cmopars_graded_errdie(c, CM_ERRLEVEL_MODERATE, "Empty loandata name not allowed");
    if (cm_cmoerrp(c)->cmoerr_errchk_level >= CM_ERRLEVEL_EXTENDED) {
        // An empty name is harmless here, since element 0 of an empty string reads as the
        // terminator.
        if (name[0] == '_' && !in_list(loandata_special_namelist, name.c_str()))
            cmopars_graded_errdie(
                c, CM_ERRLEVEL_EXTENDED,
                cmopars_fmt("loandata name %s may not start with an underscore", name.c_str()).c_str());
        if (letter_ == 'C' && pip_ && name == "EXPLICIT_UNIQUE_ID")
            cmopars_graded_errdie(c, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("For deal %.200s asset %s-%s \"%s\" is not allowed for re-remic "
                                              "collateral line",
                                              deal_name(c).c_str(), cm_pip_name(pip_), cm_longname(pip_->pi_type),
                                              name.c_str())
                                      .c_str());
    }
    return true;
}

void ListReader::one_value(const std::string &name)
{
    // Handles one value from its slot to the flags it sets on the deal. The stages depend on each
    // other: the slot decides whether the value is parsed or merely skipped, and the value decides
    // whether an id rank is taken.
    CMO *c = c_;
    /* Unique-id ranks (CUSIP never takes the rank without CUSIP). */
    int r_any = rank_any_, r_noc = rank_nocusip_;
    // The ranks are tried on copies, so a value of NA returns without having claimed the rank.
    const bool cand_any = cm_update_unique_pip_id(c, name.c_str(), nullptr, nullptr, 0, &r_any) != 0;
    const bool cand_noc = name != "CUSIP" && cm_update_unique_pip_id(c, name.c_str(), nullptr, nullptr, 0, &r_noc) != 0;
    // These two are kept even when only required names are wanted, because they act on the pool or
    // the deal further down.
    const bool always = name == "DEF_STAT" || name == "PREMOD_ARMINDEX";
    const int req = always ? 0 : req_only_;
    const bool asset_type = pip_ && name == "ASSET_TYPE";
    /* The slot. */
    LOANDATA_HEAD *slot = nullptr;
    LOANDATA *list_rec = nullptr;
    int idx = cmo_loandata_index(c, name.c_str(), (int)name.size());
    // When only required names are wanted an unknown name is not added, and the value is then
    // skipped without a slot.
    if (idx < 0 && !req) idx = cmo_add_loandata_to_hash(c, name.c_str());
    if (idx >= 0) {
        if (pip_) slot = cmo_set_to_tmpbuff_loandatap(c, pip_, req, name.c_str(), (int)name.size(), idx, &nslots_);
        else list_rec = cm_set_to_linked_list_loandatap(c, req, name.c_str(), headp_);
    }
    // The head is edited in a copy and written back after the parsing, so an error raised in
    // between leaves the stored value as it was.
    LOANDATA tmp{};
    if (slot) memcpy((void *)&tmp, slot->ldh_bytes, LD_HEAD_SIZE);
    else if (list_rec) memcpy((void *)&tmp, (const void *)list_rec, LD_HEAD_SIZE);
    const bool has_slot = slot || list_rec;
    /* ASOF date. */
    cmopars_skip_space(c);
    // Keeps the date the record already has if the list gives none.
    long asof = tmp.ld_asof;
    bool asof_given = false;
    if (pars_maybe_word(c, "ASOF")) {
        if (has_slot) {
            asof = (long)pars_date_chk_errlevel(c, 0);
            asof_given = true;
        } else {
            // Without a slot the date is passed over unread, but the cursor still has to get
            // behind it.
            cmopars_skip_space(c);
            skip_past_end_of_tkn(c);
        }
    }
    char *at = cmopars_skip_space(c);
    std::string text;
    bool is_text = false;
    /* A dropped text goes to the repline capture when it takes the name. */
    if (*at == '"' && !has_slot && !cand_any && !cand_noc && !asset_type && offer_repline(name, nullptr)) return;
    if (*at == '"') {
        char *end = strchr(at + 1, '"');
        if (!end) {
            cm_errdie(c, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("For deal %.200s loan %s for commercial op info \"%s\" string has no closing '\"' ",
                                  deal_name(c).c_str(), pip_ ? cm_pip_name(pip_) : "", name.c_str())
                          .c_str(),
                      "", "");
            return;
        }
        // The closing quote is found in the cursor's text, while the characters come from the
        // as-read text at the same offset, so the two are taken to run in step.
        const char *src = cmopars_asread_at(c, at + 1);
        text.assign(src, (size_t)(end - at - 1));
        is_text = true;
        cmopars_cursor(c) = end + 1;
    } else if (at[0] == 'N' && at[1] == 'A' && (!at[2] || is_blank(at[2]))) {
        // Returns before anything is written back, so an earlier value stays; a date given with NA
        // is dropped too. A slot made above remains as an entry without a number.
        cmopars_cursor(c) = at + 2;
        return; /* the value stays as it is */
    } else if (*at == '(' || has_slot) {
        // A parenthesised value is parsed even without a slot, because it may contain blanks and
        // skipping one token could stop inside it.
        const double v = pars_dbl(c);
        if (has_slot) {
            tmp.ld_text = nullptr;
            tmp.ld_isnum = 1;
            tmp.ld_value = v;
            tmp.ld_asof = asof;
        }
    } else {
        skip_past_end_of_tkn(c);
    }
    if (is_text) {
        // Acts on the pool itself, so it also takes effect when the value has no slot. The compare
        // ignores case.
        if (asset_type && strcasecmp(text.c_str(), "EQUITY") == 0) pip_->pi_category = PI_CATEGORY_EQUITY;
        std::string stored = text;
        if (cand_any) {
            rank_any_ = r_any;
            // Keeps the text as given, while the contest without CUSIP below keeps the converted
            // form of an explicit id.
            id_any_ = text;
            have_any_ = true;
        }
        if (cand_noc) {
            rank_nocusip_ = r_noc;
            if (r_noc == RANK_EXPLICIT) {
                // The conversion works in place on a terminated, writable buffer, so the text is
                // copied into one first.
                std::vector<char> buf(text.begin(), text.end());
                buf.push_back('\0');
                cm_conv_explicit_unique_id(c, buf.data(), (int)text.size());
                stored = buf.data();
            }
            id_nocusip_ = stored;
            have_nocusip_ = true;
        }
        if (has_slot) {
            // The record gets the deal's shared copy, so it does not own its text and equal values
            // on many loans are stored once.
            tmp.ld_text = store_text(c, stored.c_str(), stored.size());
            tmp.ld_isnum = 0;
            tmp.ld_value = 0;
            tmp.ld_asof = asof;
            offer_repline(name, text.c_str());
        }
    } else {
        if (cand_any) rank_any_ = r_any;
        if (cand_noc) rank_nocusip_ = r_noc;
    }
    (void)asof_given;
    // Writes the finished head back. The slot pointer is still good because nothing since it was
    // obtained has added another slot.
    if (slot) memcpy(slot->ldh_bytes, (const void *)&tmp, LD_HEAD_SIZE);
    else if (list_rec) memcpy((void *)list_rec, (const void *)&tmp, LD_HEAD_SIZE);
    if (!req) {
        /* A rating agency's code as a name: the deal has rating loan data. */
        if (!c->cmo_has_rating_loandata &&
            cm_get_rating_agencyp_choice_TS(cm_cmoenvp(c), c, name.c_str(), nullptr, 0, nullptr, nullptr))
            c->cmo_has_rating_loandata = 1;
        // A prefix test, so names such as TENANT1 count as well.
        if (!c->cmo_has_tenant_loandata && name.compare(0, 6, "TENANT") == 0) c->cmo_has_tenant_loandata = 1;
        if (name == "INDUSTRY_MOODY" || name == "INDUSTRY_FITCH" || name == "INDUSTRY_S&P")
            c->cmo_has_industry_loandata = 1;
    }
    if (pip_ && name == "DEF_STAT" && is_text && text == "F") def_stat_f();
    if (name == "PREMOD_ARMINDEX" && is_text) premod_armindex(text);
}

/* Offers a value to the repline capture while it is armed: 1 when the name
** was NORVA_DEALNAME or NORVA_TRNAME (a null value is then read at the
** cursor). */
bool ListReader::offer_repline(const std::string &name, const char *value)
{
    // Each captured text lowers the count, so after both have come no more names are compared.
    if (captures_ <= 0) return false;
    return cm_get_norva_repline_id(c_, pip_, name.c_str(), value, &captures_, &rep_dealname_, &rep_trname_) != 0;
}

/* The captured deal and tranche names go into the pool's repline record. */
void ListReader::finish_repline()
{
    CMO *c = c_;
    // A tranche name without a deal name is not used; the destructor frees it.
    if (!rep_dealname_) return;
    const char *trname = rep_trname_;
    if (!trname) {
        // Without a tranche name the part of the pool's name after the first hyphen is tried, but
        // accepted only if it equals the pool's type: a pool A-B of type B gives B.
        const char *pnum = cm_pip_name(pip_);
        const char *hyphen = strchr(pnum, '-');
        if (hyphen && strcmp(hyphen + 1, cm_longname(pip_->pi_type)) == 0) trname = cm_longname(pip_->pi_type);
    }
    // Longer names are dropped without an error, and the repline record is then not touched.
    if (trname && strlen(rep_dealname_) <= 20 && strlen(trname) <= 20) {
        c->cmo_has_repline_ids = 1;
        CMO_PI_INTERNAL *ip = cm_pi_own_internalp(c, pip_);
        if (!ip->piinternal_replinep) {
            ip->piinternal_replinep =
                (CMO_PI_REPLINE *)norvasys_sizemalloc_exact(sizeof(CMO_PI_REPLINE), sys_of(c), nullptr);
            ip->piinternal_replinep->repl_value = -1e-20;
        }
        CMO_PI_REPLINE *rp = ip->piinternal_replinep;
        // Copied before the old text is freed, so a failed allocation leaves the old name in
        // place.
        char *dn = norvasys_cpymalloc(rep_dealname_, sys_of(c), nullptr);
        free_text(c, rp->repl_dealname);
        rp->repl_dealname = dn;
        char *tn = norvasys_cpymalloc(trname, sys_of(c), nullptr);
        free_text(c, rp->repl_trname);
        rp->repl_trname = tn;
    }
    free_text(c, rep_dealname_);
    free_text(c, rep_trname_);
    rep_dealname_ = rep_trname_ = nullptr;
}

/* PREMOD_ARMINDEX: the text is read as an index reference, the cursor
** moved into a copy of the text and restored afterwards. */
void ListReader::premod_armindex(const std::string &text)
{
    CMO *c = c_;
    // The reader works on a writable, terminated line, and the caller's text is const.
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    for (char &ch : buf) ch = (char)toupper((unsigned char)ch); /* the reader's own case */
    // Restores the cursor even when the index reader raises. It is declared after buf and so runs
    // before buf goes away, which means the cursor is not left pointing into freed memory.
    struct CursorBack {
        CMO *c;
        char *saved;
        ~CursorBack() { cmopars_cursor(c) = saved; }
    } back{c, cmopars_cursor(c)};
    cmopars_cursor(c) = buf.data();
    cm_pars_index_force(c, nullptr, 1, 0, nullptr);
}

/* DEF_STAT "F": both lock-outs become the constant formula "1". */
void ListReader::def_stat_f()
{
    CMO *c = c_;
    // The record is made on demand, since a pool may reach this point without any such terms.
    YM *ymp = pip_->pi_ymp ? (YM *)pip_->pi_ymp : cm_pars_make_ymp(c, pip_);
    // The earlier formula is released first, as the assignment below would lose the only pointer
    // to it here.
    if (ymp->ym_expr_lockout_when) free_expr_unlink(ymp->ym_expr_lockout_when);
    ymp->ym_expr_lockout_when = cm_pars_expr_str(c, "1");
    if (!pip_->pi_servp) cm_malloc_piservp(c, pip_);
    CMO_PISERV_INFO *sp = pip_->pi_servp;
    if (sp->cmpiserv_expr_default_lockout) free_expr_unlink(sp->cmpiserv_expr_default_lockout);
    sp->cmpiserv_expr_default_lockout = cm_pars_expr_str(c, "1");
    // The terms are now real, so the placeholder mark is taken off and the marks for given terms
    // and for a lock-out from loan data are set.
    sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
    sp->cmpiserv_flags |= PISERV_TERMS_GIVEN | PISERV_DEFAULT_LOCKOUT_LOANDATA;
}

void ListReader::finish()
{
    CMO *c = c_;
    // With no slots the pool was not touched, so its earlier block must stay; packing zero slots
    // would discard it.
    if (pip_ && nslots_ > 0) cm_make_pi_loandata_vects(c, pip_, nslots_);
    // Comes before the tests for ids, because repline names are kept even on a line that does not
    // define the pool.
    if (pip_) finish_repline();
    if (!pip_ || !defines_ || (!have_any_ && !have_nocusip_)) return;
    CMO_PI_INTERNAL *ip = cm_pi_own_internalp(c, pip_);
    // Replaces the stored id by prefix and text: a CUSIP text of 123 becomes CU123, while an
    // explicit id has an empty prefix.
    auto keep = [&](char *&dest, int rank, const std::string &text) {
        free_text(c, dest);
        dest = norvasys_cpymalloc(cmopars_fmt("%s%s", unique_pip_id_prefix_list[rank], text.c_str()).c_str(),
                                  sys_of(c), nullptr);
    };
    // The rank is an index into the prefix list, so the starting value, which lies outside it,
    // must not get through.
    if (have_nocusip_ && rank_nocusip_ < UNIQUE_NONE) keep(ip->piinternal_explicit_unique_id, rank_nocusip_, id_nocusip_);
    if (have_any_ && rank_any_ < UNIQUE_NONE) keep(ip->piinternal_unique_id, rank_any_, id_any_);
}

} // namespace

void cm_pars_loandata_list(CMO *cmop, POOL_INFO *pip, int defines_pool, int letter, int required_only,
                           LOANDATA **headp)
{
    // The reader lives on the stack, so captured texts are freed by its destructor if reading
    // raises an error.
    ListReader r(cmop, pip, defines_pool, letter, required_only, headp);
    r.run();
}
