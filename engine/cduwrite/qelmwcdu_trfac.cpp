/*
** The tranche factor section of an update file: the deal balance of the
** update, one factor line per reportable tranche (coupon, factor, the
** payments and shortfalls the hook supplies, ratings and rating watches),
** the auto-correction note and the outstanding deal balance, or the FLASH
** line of a forecast update.
*/
#include <cstdlib>
#include <cstring>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

// Builds the factor section of an update file and keeps the deal balance it prints.
// wcdu_write_factors first stores the result of wcdu_deal_balance in the state, then fills one
// reusable record per tranche, lets the hook amend it and passes it to write_factor_line.
// wcdu_reportable is the shared filter: the balance and the printed lines both rest on it, though
// a hook can force a line that the balance leaves out. Ratings and watches hang on the record as
// malloc memory, so they are released before the record is refilled and again when it goes out of
// scope.
const char *const watch_actions[] = {"???", "UPGRADE", "DOWNGRADE", "UNCERTAIN", "REMOVE"};

// The upper bound is inclusive because tranche 0 has a slot of its own ahead of 1 ..
// cmo_ntranches. A missing vector or an index outside it gives null.
TRANCHE *tranche_of(CMO *cmop, int t)
{
    return cmop->cmo_vtranches && t >= 0 && t <= cmop->cmo_ntranches ? cmop->cmo_vtranches[t] : nullptr;
}

BLOCK *block_of(CMO *cmop, BLOCK_REF *e)
{
    // The block number is resolved on first use and the pointer kept in the reference. A lookup
    // that finds nothing leaves the pointer null, so it is tried again next time and callers must
    // test the result.
    if (!e->trblk_blkp) e->trblk_blkp = cmo_blockno_p(cmop, e->trblk_blockno);
    return e->trblk_blkp;
}

bool has_block_in_class(CMO *cmop, TRANCHE *trp, const CLASS *classp)
{
    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next)
        if (const BLOCK *blkp = block_of(cmop, e); blkp && blkp->pb_classp == classp) return true;
    return false;
}

/* A block the deal has retired: paid down at its last period start, by its
** PAID_DOWN_WHEN condition, or with its paid-down independent groups. */
bool retired(const BLOCK *blkp)
{
    return blkp->pb_paiddown_flag || blkp->pb_paid_down || blkp->pb_assoc_groups_paiddown == 2;
}

// One block still outstanding is enough. A tranche with an empty block list, or whose blocks
// cannot be found, counts as having none.
bool has_live_block(CMO *cmop, TRANCHE *trp)
{
    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next)
        if (const BLOCK *blkp = block_of(cmop, e); blkp && !retired(blkp)) return true;
    return false;
}

const char *agency_name(const QELM *qelmp, int i)
{
    // The result can go straight to a %s: an index out of range, a missing table or an entry
    // without a code gives an empty string instead of null.
    if (i < 0 || i >= qelmp->qelm_n_rating_agencies || !qelmp->qelm_rating_agencies) return "";
    const RATING_AGENCY *ap = (const RATING_AGENCY *)qelmp->qelm_rating_agencies[i];
    return ap && ap->ragency_code ? ap->ragency_code : "";
}

/* What the hook hands over on a factor line was made with malloc. */
void free_ratings(const QELM *qelmp, WCDUTRFAC *fp)
{
    // The vector is walked by the deal's agency count, so the hook must supply at least that many
    // entries, with null for an agency that has no rating.
    if (WCDU_RATING **v = fp->wcdutrfac_ratings) {
        for (int i = 0; i < qelmp->qelm_n_rating_agencies; i++)
            if (v[i]) {
                free(v[i]->wcdurt_rating);
                free(v[i]->wcdurt_at_paydate);
                free(v[i]);
            }
        free(v);
    }
    // Clearing the pointer makes a second call harmless; the tranche loop and the record's
    // destructor both release the same record.
    fp->wcdutrfac_ratings = nullptr;
}

void free_watches(WCDUTRFAC *fp)
{
    for (WCDU_WATCH *w = fp->wcdutrfac_watches; w;) {
        // The link is read before the node is freed, since it lives inside the node.
        WCDU_WATCH *next = w->wcduw_nextp;
        free(w);
        w = next;
    }
    fp->wcdutrfac_watches = nullptr;
}

/* The record of one call, with what the hook hangs on it released however
** the section ends. */
class FactorRecord {
public:
    // Zeroing the record first gives the destructor null lists to look at if the section ends
    // before the hook has attached anything.
    explicit FactorRecord(const QELM *qelmp) : qelmp_(qelmp) { memset(&rec, 0, sizeof rec); }
    ~FactorRecord()
    {
        free_ratings(qelmp_, &rec);
        free_watches(&rec);
    }
    // A copy would hold the same hook pointers and free them a second time.
    FactorRecord(const FactorRecord &) = delete;
    FactorRecord &operator=(const FactorRecord &) = delete;
    WCDUTRFAC rec;

private:
    const QELM *qelmp_;
};

void write_factor_line(WCDU_STATE *ws, const WCDUTRFAC &r)
{
    const bool amounts = wcdu_amount_category(ws->ws_qelmp->qelm_deal_category);
    // AMT marks a factor column that holds a money amount: in an amount category, a tranche
    // without original balance and with factor 1500.25 prints AMT before 1500.250000000000. Below
    // 0.00005 the mark is dropped and an empty string keeps the column separators in place.
    const char *amt = r.wcdutrfac_no_balance && r.wcdutrfac_factor >= 0.00005 && amounts ? "AMT" : "";
    wcdu_printf(ws, " %-6s %9s %15.9f %s %15.12f", r.wcdutrfac_name ? r.wcdutrfac_name : "",
                r.wcdutrfac_cusip ? r.wcdutrfac_cusip : "", r.wcdutrfac_coupon, amt, r.wcdutrfac_factor);
    // WCDU_NOT_GIVEN, not zero, means absent, so a payment of 0.00 is still printed.
    if (r.wcdutrfac_intpmt != WCDU_NOT_GIVEN) wcdu_printf(ws, " INTPMT %12.2f", r.wcdutrfac_intpmt);
    if (r.wcdutrfac_prinpmt != WCDU_NOT_GIVEN) wcdu_printf(ws, " PRINPMT %12.2f", r.wcdutrfac_prinpmt);
    // Shortfalls, writedown and payment date are confined to amount categories; in other
    // categories they are dropped even if the hook supplied them. The date is the odd one out,
    // with zero meaning absent.
    if (amounts) {
        if (r.wcdutrfac_couponcapshort != WCDU_NOT_GIVEN)
            wcdu_printf(ws, " {#VERCOMP}{3.2e}{COUPONCAPSHORT %12.2f}{ }", r.wcdutrfac_couponcapshort);
        if (r.wcdutrfac_intshort != WCDU_NOT_GIVEN)
            wcdu_printf(ws, " {#VERCOMP}{3.2e}{INTSHORT %12.2f}{ }", r.wcdutrfac_intshort);
        if (r.wcdutrfac_writedown != WCDU_NOT_GIVEN)
            wcdu_printf(ws, " {#VERCOMP}{3.2e}{WRITEDOWN %12.2f}{ }", r.wcdutrfac_writedown);
        if (r.wcdutrfac_paydate) wcdu_printf(ws, " {#VERCOMP}{3.4b}{PAYMENT_DATE %ld}{ }", r.wcdutrfac_paydate);
    }
    const QELM *qelmp = ws->ws_qelmp;
    if (WCDU_RATING *const *v = r.wcdutrfac_ratings) {
        // The keyword RATING opens a run of agency ratings and is not repeated within it. Two
        // plain ratings print as RATING A "x" B "y"; if A also has an AT_PAYDATE value, that
        // clause breaks the run and B gets the keyword again.
        bool prefix = true;
        for (int i = 0; i < qelmp->qelm_n_rating_agencies; i++) {
            const WCDU_RATING *rt = v[i];
            if (!rt || !rt->wcdurt_rating) continue;
            const char *agency = agency_name(qelmp, i);
            wcdu_printf(ws, " %s%s \"%s\"", prefix ? "RATING " : "", agency, rt->wcdurt_rating);
            prefix = false;
            if (rt->wcdurt_at_paydate) {
                wcdu_printf(ws, " {#VERCOMP}{3.3F}{AT_PAYDATE %s \"%s\"}{}", agency, rt->wcdurt_at_paydate);
                prefix = true;
            }
        }
    }
    for (const WCDU_WATCH *w = r.wcdutrfac_watches; w; w = w->wcduw_nextp) {
        const int a = w->wcduw_action >= 0 && w->wcduw_action < 5 ? w->wcduw_action : 0;
        wcdu_printf(ws, " %s(%s %s %ld)", "RATING_WATCH", agency_name(qelmp, w->wcduw_agency), watch_actions[a],
                    w->wcduw_date);
    }
    wcdu_puts(ws, "\n");
}

} // namespace

bool wcdu_reportable(const QELM *qelmp, int t)
{
    const CMO *cmop = qelmp->qelm_cmop;
    const TRANCHE *trp = cmop->cmo_vtranches && t >= 0 && t <= cmop->cmo_ntranches ? cmop->cmo_vtranches[t] : nullptr;
    // This test must precede the reads below, as the per-tranche vectors of the handle hold
    // qelm_vtr_n entries and that may be fewer than the deal has tranches.
    if (!trp || t >= qelmp->qelm_vtr_n) return false;
    const char *id = trp->t_cusip;
    // A tranche qualifies with a given coupon, an identifier of nine or more characters that is
    // not a placeholder, and a factor that is not negative. A factor of zero passes, so a paid-off
    // tranche is still reported.
    return qelmp->qelm_vtr_coupon[t] != WCDU_NOT_GIVEN && strlen(id) >= 9 && id[0] != '?' &&
           strcmp(id, "XXXXXXXXX") != 0 && !(qelmp->qelm_vtr_deal_factor[t] < 0);
}

// Sums factor times original balance over the reportable tranches. It also rewrites
// qelm_vtr_origbal for the tranches it counts, and the variance check reads that same vector.
double wcdu_deal_balance(WCDU_STATE *ws)
{
    QELM *qelmp = ws->ws_qelmp;
    CMO *cmop = ws->ws_cmop;
    const int qa = qelmp->qelm_cduqa_type;
    // In class mode the sum is limited to tranches with a block in the deal's first class. That
    // needs more than one class and either a class mode of -1 or an update of type 3 or 6.
    const bool class_mode = cmop->cmo_nclasses > 1 && (cmop->cmo_cdu_class_mode == -1 || qa == 3 || qa == 6);
    const CLASS *top = class_mode ? cmop->cmo_first_classp : nullptr;
    const bool amounts = wcdu_amount_category(qelmp->qelm_deal_category);
    double bal = 0.0;
    for (int t = qelmp->qelm_tranche0 ? 0 : 1; t <= qelmp->qelm_ntranches; t++) {
        if (!wcdu_reportable(qelmp, t)) continue;
        TRANCHE *trp = tranche_of(cmop, t);
        if (trp->t_kind == TRANCHE_KIND_ORDINARY) {
            if (class_mode && !has_block_in_class(cmop, trp, top)) continue;
        } else if (trp->t_kind == TRANCHE_KIND_EXCHANGE) {
            // Exchange tranches count in class mode alone; ordinary ones count in both modes.
            // Other kinds never enter the sum.
            if (!class_mode || !has_block_in_class(cmop, trp, top)) continue;
        } else {
            continue;
        }
        double basis = qelmp->qelm_vtr_origbal[t];
        // Without the settle flag the basis is looked up again: zero for a tranche with no
        // original balance, else the additional-information value. If that request fails, the
        // balance already in the handle stands.
        if (!ws->ws_settle_flag) {
            if (trp->t_origbal < 0.0005) {
                basis = 0.0;
            } else if (qelm_addl_info(qelmp, 166, t) == 0 && qelmp->qelm_addl_infop) {
                basis = qelmp->qelm_addl_infop->retval_dbl;
            }
        }
        // Tested before the write-back, so a tranche whose blocks are all retired keeps its stored
        // original balance as well as staying out of the sum.
        if (!has_live_block(cmop, trp)) continue;
        qelmp->qelm_vtr_origbal[t] = basis;
        const double factor = qelmp->qelm_vtr_deal_factor[t];
        // With no basis to multiply, the factor is itself the balance in an amount category: basis
        // 0 and factor 1500.25 add 1500.25, whereas basis 1,000,000 and factor 0.5 add 500,000.
        if (basis < 0.0005 && factor != 0.0 && factor != WCDU_NOT_GIVEN && amounts)
            bal += factor;
        else
            bal += factor * basis;
    }
    return bal;
}

void wcdu_write_factors(WCDU_STATE *ws)
{
    QELM *qelmp = ws->ws_qelmp;
    CMO *cmop = ws->ws_cmop;
    const int qa = qelmp->qelm_cduqa_type;
    const char lead = wcdu_amount_category(qelmp->qelm_deal_category) ? ' ' : '!';
    // Computed ahead of the early return below, so the state holds the balance even when no factor
    // line is written.
    ws->ws_deal_bal = wcdu_deal_balance(ws);
    const bool skip_lines = ws->ws_opt.wo_forecasted && !ws->ws_settle_flag;
    if (ws->ws_opt.wo_cda_file && qa == 2) {
        wcdu_printf(ws, "!\n%c FLASH Agency Tranche Factors\n!\n", lead);
        return;
    }
    if (!skip_lines) {
        FactorRecord fr(qelmp);
        WCDUTRFAC &r = fr.rec;
        int force = 0;
        bool headed = false;
        for (int t = qelmp->qelm_tranche0 ? 0 : 1; t <= qelmp->qelm_ntranches; t++) {
            wcdu_hook_n(ws, "TR_FORCE_REPORT:%d", t, &force);
            TRANCHE *trp = tranche_of(cmop, t);
            // A forced report overrides the reportable test but not the first two conditions,
            // which protect the reads that follow.
            if (!trp || t >= qelmp->qelm_vtr_n || (!wcdu_reportable(qelmp, t) && !force)) continue;
            // Both lists must go before the memset, which would wipe the last pointers to them.
            free_ratings(qelmp, &r);
            free_watches(&r);
            memset(&r, 0, sizeof r);
            r.wcdutrfac_trancheno = t;
            r.wcdutrfac_name = cm_longname(qelmp->qelm_vtr_name[t] ? qelmp->qelm_vtr_name[t] : trp->t_name);
            r.wcdutrfac_cusip = trp->t_cusip;
            r.wcdutrfac_coupon = qelmp->qelm_vtr_coupon[t];
            r.wcdutrfac_factor = qelmp->qelm_vtr_deal_factor[t];
            if (ws->ws_opt.wo_forecasted && ws->ws_settle_flag && trp->t_block_list) {
                /* The first block's current balance over its original
                ** balance, or the balance itself when it has none. */
                if (const BLOCK *blkp = block_of(cmop, trp->t_block_list))
                    r.wcdutrfac_factor = blkp->pb_origbal < 0.0005 ? blkp->pb_balance : blkp->pb_balance / blkp->pb_origbal;
            }
            r.wcdutrfac_no_balance = trp->t_origbal < 0.0005;
            // After the memset these would read as zero and print as 0.00; marking them as not
            // given leaves them off the line unless the hook fills them.
            r.wcdutrfac_intpmt = r.wcdutrfac_prinpmt = r.wcdutrfac_writedown = WCDU_NOT_GIVEN;
            r.wcdutrfac_intshort = r.wcdutrfac_couponcapshort = WCDU_NOT_GIVEN;
            // Called once the defaults are in and before printing, so whatever the hook changes in
            // the record is what the line shows.
            wcdu_hook(ws, "TRFACTOR:", &r);
            // The heading waits for the first line, so a deal with nothing to report gets none.
            if (!headed) {
                wcdu_printf(ws, "%c Tranche Factors:\n", lead);
                wcdu_puts(ws, "! Name     CUSIP           Coupon         Factor\n");
                headed = true;
            }
            write_factor_line(ws, r);
        }
        wcdu_hook(ws, "TRANCHE_ADDLPMT_INFO:", ws->ws_fp);
    }
    if (qa == 1) wcdu_puts(ws, "!\n!  Auto corrections made\n!\n");
    if (qa != 2)
        wcdu_printf(ws, "!\n!  Outstanding deal balance = $%.2f\n", ws->ws_deal_bal);
    else
        wcdu_printf(ws, "!\n%c FLASH Agency Tranche Factors\n!\n", lead);
}
