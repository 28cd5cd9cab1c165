/*
** The block keyword reader: the keyword table and allowed lists, the
** reading frame with its end-of-block processing, and the payment-clock
** and coupon keywords.
*/
#include <cstring>
#include <string>

#include "engine/reftab/cmobdcenter.h"
#include "engine/records/cmobts.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/blocks/cmopars2_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoutil.h"
#include "sys/compdate.h"

using namespace cmopars2;

// Reads the keywords of one tranche block from the deal text and stores them in the BLOCK, its own
// first stage and a few deal-wide fields. cmo_pars_blk_keys loops over the text, turns each word
// into a position in this table and hands it to one_keyword, which calls the reader for that
// keyword. BlkKeys carries what must outlive a single keyword, and end_of_block then settles
// whatever depends on the whole set, such as defaults, business centres and credit-support bits.
// Several readers use values stored by earlier keywords, so FLOAT, DELAY and FREQ have to precede
// the keywords that rely on them. Index references met inside expressions are gathered in an
// IndexZone, which the failure path of the main loop rolls back.
const char *const blklist[] = {"FLOAT", "FREQ", "DELAY", "DATED", "NEXT", "USE", "COLLECTION", "FUNGIBLE",
                               "NONFUNGIBLE", "NOTIONAL", "SURPLUS_EXPECTED", "INTFREQ", "GROUP", "NO_NEG_SPREAD",
                               "NO_NEG_COLL_I", "INTBAL_DELAY", "NO_NEG_ACCOUNT", "NO_INTSHORT_ACCUM_COMPOUND",
                               "NO_INTSHORT_ACCUM", "XRS", "DAYCOUNT", "BUSINESS_DAY", "BUSINESS_CENTER",
                               "NO_CLEANUP", "SURPLUS", "COUPONCAP", "INTPAY_WHEN", "SETTLE", "EVAL_COUPON_WITH_CF",
                               "CREATION", "NO_SUPPORT_COUPON", "INTSHORT_CAP", "SHORTFALL_COMPOUND_RATE", "WAC_IO",
                               "EXCLUDE_FROM_CREDSUPP", "NO_SUPPORT_BALANCE", "NEXTSTAGE", "NO_BUILD_TRANCHE",
                               "OUTSIDE_OF_DEAL", "COUPON_INDEX", "COUPON_MULTIPLIER", "COUPON_MARGIN",
                               "COUPON_FORMULA", "COUPON_CEILING", "COUPON_FLOOR", "ACCRUE_ON_NONPAY_BALRED",
                               "CONTINUED", "COUPON_INDEX_CEILING", "COUPON_FIX", "CDU_STARTBAL", "FACTOR",
                               "INCLUDE_IN_CREDSUPP", "SHORTFALL_COMPOUND", "SUPPLEMENTAL", "PAY_INT_ON_NONPAY_BALRED",
                               "ORIGBAL_REDUCED_TO", "ORIGBAL_CHANGED_TO", "INTRINSIC_BALANCE_RATIO",
                               "COUPON_INDEX_FLOOR", "MAY_RESURRECT_BY_RPL", "PAY_AT_PAYRULE_DATES", nullptr};
// A keyword's position in blklist is its BLKKW_ number, because the reader switches on the
// position found and prints blklist[k] in messages. This assertion catches a missing or extra
// entry but not two entries swapped, so a new keyword has to go in at the same place in both the
// enum and the table.
static_assert(sizeof blklist / sizeof blklist[0] == BLKKW_COUNT + 1, "61 keywords and the end mark");

// The lists here have the form that cmo_pars_blk_keys takes as its allowed argument: keyword
// numbers closed by -1. Zero cannot close a list, since position 0 is a real keyword, FLOAT. The
// order within a list carries no meaning.
const int irr_allow_blk_keys[] = {BLKKW_FREQ,         BLKKW_DELAY,           BLKKW_DATED,
                                  BLKKW_NEXT,         BLKKW_DAYCOUNT,        BLKKW_BUSINESS_DAY,
                                  BLKKW_BUSINESS_CENTER, BLKKW_PAY_AT_PAYRULE_DATES, -1};
const int cred_reinv_blk_keys[] = {BLKKW_DATED, BLKKW_NEXT, BLKKW_FREQ, BLKKW_BUSINESS_DAY, BLKKW_DELAY, -1};
const int pseudo_collat_blk_keys[] = {BLKKW_DELAY,           BLKKW_DATED,        BLKKW_NEXT,   BLKKW_SETTLE,
                                      BLKKW_NO_BUILD_TRANCHE, BLKKW_BUSINESS_DAY, BLKKW_FACTOR, -1};
const int pseudo_class_blk_keys[] = {BLKKW_DELAY,        BLKKW_DATED,           BLKKW_NEXT,     BLKKW_SETTLE,
                                     BLKKW_FREQ,         BLKKW_DAYCOUNT,        BLKKW_BUSINESS_DAY,
                                     BLKKW_BUSINESS_CENTER, BLKKW_NOTIONAL,     -1};
const int pseudo_hedgenet_blk_keys[] = {BLKKW_DELAY, BLKKW_DATED, BLKKW_NEXT, BLKKW_SETTLE, BLKKW_FREQ, -1};
const int pseudo_expense_blk_keys[] = {BLKKW_DELAY,    BLKKW_DATED,        BLKKW_NEXT,            BLKKW_SETTLE,
                                       BLKKW_FREQ,     BLKKW_DAYCOUNT,     BLKKW_BUSINESS_DAY,    BLKKW_BUSINESS_CENTER,
                                       -1};
const int hedge_blk_keys[] = {BLKKW_NOTIONAL, -1};

/* ---- Shared helpers ---- */

namespace cmopars2 {

// Sets the deal's current reference list aside and starts an empty one, so that whatever is on the
// list afterwards came from the text parsed inside the zone. The dependency switch is saved rather
// than assumed to be off. There is one slot for the saved list, so a zone must be closed with end
// or abandon before begin is called on it again; a second begin would overwrite the kept list.
void IndexZone::begin()
{
    kept_ = cmop_->cmo_zone_indrefp;
    cmop_->cmo_zone_indrefp = nullptr;
    saved_switch_ = cmop_->cmo_checking_zone_index_dependency;
    cmop_->cmo_checking_zone_index_dependency = 1;
    open_ = true;
}

// Turns the references gathered since begin into the block's and stage's index numbers. It must
// run before end, because end joins the older references to the list and they would then be
// counted as this expression's own. With no references it leaves the first index and the stage
// untouched. A null stage means that only block fields are updated.
void IndexZone::derive(BLOCK *blkp, BLOCK_STAGE *stagep)
{
    cmo_check_zone_index_dependency(cmop_, &blkp->pb_n_indexnos, &blkp->pb_indexnos);
    const ZONE_INDREF *first = cmop_->cmo_zone_indrefp;
    if (!first) return;
    if (blkp->pb_first_indexno == -1) blkp->pb_first_indexno = first->zone_indexno;
    if (!stagep) return;
    // A stage with no index yet takes the zone's index if there is a single reference, or
    // STAGE_INDEX_SEVERAL if there are more. A stage that already has an index keeps it only while
    // each reference agrees: with stage index 5 and references 5 and 7, the first leaves 5 in
    // place and the second turns it into STAGE_INDEX_SEVERAL.
    if (stagep->stage_indexno == STAGE_INDEX_NONE) {
        stagep->stage_indexno = first->zone_next ? STAGE_INDEX_SEVERAL : first->zone_indexno;
    } else if (stagep->stage_indexno >= 0) {
        for (const ZONE_INDREF *zp = first; zp; zp = zp->zone_next)
            if (zp->zone_indexno != stagep->stage_indexno) stagep->stage_indexno = STAGE_INDEX_SEVERAL;
    }
    // The first formula index sticks, because later zones find stage_formula_indexno no longer -1.
    // Here pb_first_indexno is overwritten even if an earlier keyword had set it, so the block's
    // first index and the formula's index agree.
    if (stagep->stage_formula_indexno == -1) {
        stagep->stage_formula_indexno = first->zone_indexno;
        stagep->stage_formula_index_lag = first->zone_lag;
        blkp->pb_first_indexno = first->zone_indexno;
    }
}

// Closes a zone that was read successfully: the references found stay on the deal's list and the
// older ones are joined to them. The open_ test makes a second close, or a close without begin, do
// nothing.
void IndexZone::end()
{
    if (!open_) return;
    open_ = false;
    cm_append_zone_indref(cmop_, kept_);
    cmop_->cmo_checking_zone_index_dependency = saved_switch_;
}

// The counterpart of end for a failed read. The references gathered in the zone are freed, and the
// list and switch return to what begin found. The failure path calls it without knowing whether a
// zone was open, which the open_ test allows.
void IndexZone::abandon()
{
    if (!open_) return;
    open_ = false;
    cm_free_indref_list(cmop_, &cmop_->cmo_zone_indrefp);
    cmop_->cmo_zone_indrefp = kept_;
    cmop_->cmo_checking_zone_index_dependency = saved_switch_;
}

// Gives the name under which index use is registered: the long form when the lookup succeeds and
// yields one, otherwise t_name itself. A null tranche gives a null name, so callers can pass on a
// block that is read without a tranche.
const char *trname_of(const TRANCHE *trp)
{
    if (!trp) return nullptr;
    char *ref = nullptr;
    return cmopars_long_form_ref(trp->t_name, &ref) && ref ? ref : trp->t_name;
}

// Registers the index with the deal and adds it to the block's own index vector. Negative numbers
// stand for special cases rather than real indexes, so they are kept out of the vector.
void use_coupon_index(CMO *cmop, BLOCK *blkp, int indexno, const char *subname, const TRANCHE *trp)
{
    cm_set_index_used2(cmop, indexno, subname, trname_of(trp), INDEX_USE_COUPON, 0, nullptr);
    if (indexno >= 0) cmo_add_int_to_vector(cmop, indexno, &blkp->pb_indexnos, &blkp->pb_n_indexnos, 4);
}

// Raises a deal-wide flag when the block's index timing is out of the ordinary. A delay of 29 days
// does not raise it and 30 does; a lag must be more than one above CMO_INDEX_LAG_BASE. The delay
// is read as it stands now, which is one reason DELAY has to come before COUPON_INDEX. The flag is
// only raised here, so one such block is enough for the deal.
void note_index_timing(CMO *cmop, const BLOCK *blkp)
{
    if (blkp->pb_no_at_coupon || blkp->pb_delay_days > 29 || blkp->pb_index_lag > CMO_INDEX_LAG_BASE + 1)
        cmop->cmo_uses_index_in_formulas = 1;
}

// A margin field holds either a plain number or a schedule, and a schedule is stored as its number
// plus SCHEDULE_MARKER. A plain margin at or above the marker would therefore be taken for a
// schedule, so it is refused. The limit is tested on the number as written, before given_zero is
// applied.
void read_margin(CMO *cmop, const BLOCK *blkp, EXPRDBL *pairp)
{
    cm_pars_exprdbl(cmop, pairp, 0);
    if (pairp->exprdbl_value >= SCHEDULE_MARKER)
        fatal(cmop, cmopars_fmt("For deal %.200s block %s COUPON_MARGIN %.0f exceeds %.0f", dealname(cmop),
                                blkname(cmop, blkp).c_str(), pairp->exprdbl_value, SCHEDULE_MARKER));
    pairp->exprdbl_value = given_zero(pairp->exprdbl_value);
}

// Points out floors that look like an attempt at "no limit" without the agreed value. -9999 passes
// and so does -100, while -150 is reported. The floor itself is not changed. stage_word is put
// directly in front of COUPON_FLOOR in the message, so a caller naming a stage must supply its own
// trailing space.
void check_floor(CMO *cmop, const BLOCK *blkp, double floor, const char *stage_word)
{
    if (errlevel(cmop) >= CM_ERRLEVEL_EXTENDED && floor < -100.0 && floor != -9999.0)
        graded(cmop, CM_ERRLEVEL_EXTENDED,
               cmopars_fmt("Deal %.200s block %s has %sCOUPON_FLOOR %.0f. SHOULD use -9999 for NO LIMIT ",
                           dealname(cmop), blkname(cmop, blkp).c_str(), stage_word, floor));
}

// Reports a COUPON_FORMULA on a stage that already has the parts of an index coupon. COUPON_FIX
// needs no test of its own: it is rewritten as COUPON_INDEX DUMMY COUPON_MARGIN, so its use shows
// up in the index and margin entries. Any non-zero mark counts, including the 2 that end_of_block
// sets for a defaulted multiplier.
void check_formula_combination(CMO *cmop, const BLOCK *blkp, const BLOCK_STAGE *sp, const char *stage_word)
{
    const uint8_t *g = sp->stage_kw_given;
    if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE &&
        (g[STAGEKW_COUPON_INDEX] || g[STAGEKW_COUPON_MULTIPLIER] || g[STAGEKW_COUPON_MARGIN] ||
         g[STAGEKW_COUPON_INDEX_CEILING] || g[STAGEKW_COUPON_INDEX_FLOOR]))
        graded(cmop, CM_ERRLEVEL_MODERATE,
               cmopars_fmt("For deal %.200s tranche/block %s %s %s could not be combined with COUPON_INDEX, "
                           "COUPON_MARGIN, COUPON_MULTIPLIER, COUPON_FIX, COUPON_INDEX_CEILING or COUPON_INDEX_FLOOR",
                           dealname(cmop), blkname(cmop, blkp).c_str(), stage_word, "COUPON_FORMULA"));
}

// Parses a coupon formula inside a zone of its own, so that derive sees the formula's references
// alone. If the parser raises, end is not reached and the zone stays open; whoever owns the zone
// has to call abandon, as cmo_pars_blk_keys does on failure.
void coupon_formula_in_zone(CMO *cmop, IndexZone &zone, BLOCK *blkp, BLOCK_STAGE *sp, const TRANCHE *trp)
{
    zone.begin();
    char subname[CMO_INDEX_SUBNAME_LEN + 1];
    snprintf(subname, sizeof subname, "%s", delay_kind(blkp));
    cm_pars_coupon_formula(cmop, blkp, sp, trname_of(trp), subname);
    zone.derive(blkp, sp);
    zone.end();
}

void free_daycount(CMO *cmop, DAYCOUNT **dcpp) { cmo_free_daycountp(cmop, dcpp); }
void free_businessday(CMO *cmop, BUSINESSDAY **bdpp) { cmo_free_businessdayp(cmop, bdpp); }

// Supplies the deal's default business centre, filling it in on first need. A null pointer and an
// empty string both count as not set, so the old text is released before "NYC" takes its place.
// The pointer returned is the deal's own field and is not for the caller to free.
const char *default_bdcenter(CMO *cmop)
{
    if (!cmop->cmo_default_bdcenter || !cmop->cmo_default_bdcenter[0]) {
        try_cpymalloc_free(cmop, &cmop->cmo_default_bdcenter);
        cmop->cmo_default_bdcenter = own_text(cmop, "NYC");
    }
    return cmop->cmo_default_bdcenter;
}

} // namespace cmopars2

/* ---- The reader ---- */

namespace {

/* The state of one call. */
struct BlkKeys {
    // Built afresh for each call of cmo_pars_blk_keys, so reset_given, include and
    // cap_daycount_written tell what this call has read, not what an earlier call for the same
    // block read.
    CMO *cmop;
    BLOCK *blkp;
    TRANCHE *trp;
    bool reset_given = false;     /* FLOAT RESET */
    bool include = false;         /* INCLUDE_IN_CREDSUPP */
    // COUPONCAP was followed by a day count. This is remembered apart from the record because the
    // parser can find a day count and still leave the record pointer null; end_of_block needs to
    // tell that from no day count at all.
    bool cap_daycount_written = false;
    char *bdcenter = nullptr;     /* BUSINESS_CENTER text in a lent buffer */
    char *kw_start = nullptr;     /* where the current keyword began */
    // Shared by the keywords that read index expressions, one after another. Keeping it here
    // rather than inside each reader lets the failure path find a zone that was left open.
    IndexZone zone;
    // Watches over the text that COUPON_FIX rewrites. It is armed before the rewrite, stood down
    // by the main loop once the replacement has been read, and used by the failure path to restore
    // the text.
    FixGuard fix;

    BlkKeys(CMO *c, BLOCK *b, TRANCHE *t) : cmop(c), blkp(b), trp(t), zone(c) {}
    BLOCK_STAGE *own() { return &blkp->pb_stage; }
    std::string name() { return blkname(cmop, blkp); }
    // True for a tranche of the ordinary or exchange kind. Without a tranche it is false, so the
    // delay and first-payment checks that ask this are skipped then.
    bool real_tranche() const
    {
        return trp && (trp->t_kind == TRANCHE_KIND_ORDINARY || trp->t_kind == TRANCHE_KIND_EXCHANGE);
    }
};

int64_t read_date(CMO *cmop) { return pars_date_chk_errlevel(cmop, 0); }

/* Every keyword of blklist has its case; one without is the engine's fault. */
void keyword_unread(CMO *cmop, int k)
{
    fatal(cmop, cmopars_fmt("cmo_pars_blk_keys: internal error: block keyword %s has no reader", blklist[k]));
}

/* ---- Payment clock ---- */

void kw_freq(BlkKeys &st, bool intfreq)
{
    CMO *cmop = st.cmop;
    BLOCK *blkp = st.blkp;
    if (intfreq) {
        if (cmop->cmo_dealclock.dealclock_firstpay_date == 0) fatal(cmop, "INTFREQ must use explicit DEAL_CLOCK_INFO");
        // A deal frequency of 0 means none has been set, and INTFREQ then makes the deal monthly.
        // The maximum is raised to 1 only if it is lower, so a longer maximum found earlier is
        // kept.
        if (cmop->cmo_deal_payrule_freq == 0) {
            cmop->cmo_deal_payrule_freq = 1;
            cmop->cmo_min_payrule_freq = 1;
            if (cmop->cmo_max_payrule_freq < 1) cmop->cmo_max_payrule_freq = 1;
        }
        if (cmop->cmo_deal_payrule_freq != 1) fatal(cmop, "INTFREQ can only be used on monthly deal");
    }
    if (blkp->pb_pay_at_payrule_dates) fatal(cmop, "FREQ not allowed with PAY_AT_PAYRULE_DATES");
    // The OFFSET number is read to move past it and is not stored.
    if (pars_maybe_word(cmop, "OFFSET")) (void)pars_longint(cmop);
    const int m = pars_freq_mos(cmop, 1);
    st.own()->stage_freq_mos = (uint8_t)m;
    if (blkp->pb_curstagep) blkp->pb_curstagep->stage_freq_mos = (uint8_t)m;
    blkp->pb_freq_mos = (uint8_t)m;
    if (m > 1) cmop->cmo_nonmonthly_stages = 1;
    // Without an explicit RESET the coupon resets as often as the block pays. With one already
    // read, FREQ leaves the reset alone: a reset of 3 months followed by a frequency of 6 keeps
    // the 3. In the opposite order kw_float overwrites the 6 copied here, so both orders end
    // alike.
    if (!st.reset_given) {
        blkp->pb_reset_freq_mos = m;
        blkp->pb_reset_offset = 0;
    }
}

// Reads the payment delay, or ROLL_FROM_ASSETS in its place, and then an optional business-day
// method for the accrual period. DELAY is expected before the coupon's index or formula because
// those readers take the delay kind and the delay days as they stand at that moment; a later DELAY
// would not reach them.
void kw_delay(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    BLOCK *blkp = st.blkp;
    if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE &&
        (st.own()->stage_kw_given[STAGEKW_COUPON_FORMULA] || st.own()->stage_kw_given[STAGEKW_COUPON_INDEX])) {
        CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
        fatal(cmop, cmopars_fmt("For deal %.200s tranche/block %s DELAY should preceed COUPON_FORMULA or COUPON_INDEX ",
                                dealname(cmop), st.name().c_str()));
    }
    if (pars_maybe_word(cmop, "ROLL_FROM_ASSETS")) {
        // This form gives no number of days and leaves pb_delay_days as it was. It also switches
        // on gross interest for the deal.
        if (!cmop->cmo_collat_pricing_mode)
            fatal(cmop, "DELAY ROLL_FROM_ASSETS allowed only for COLLAT tranche in PRICING mode");
        blkp->pb_delay_roll_from_assets = 1;
        cmop->cmo_roll_from_assets = 1;
        cmop->cmo_uses_gross_interest = 1;
    } else {
        blkp->pb_delay_days = (int32_t)pars_longint(cmop);
        // A delay of 0 is no delay. The collateral pseudo block and tranches of other kinds do not
        // count towards the deal-wide flag.
        if (blkp->pb_delay_days != 0 && !blkp->pb_is_collat_pseudo && st.real_tranche())
            cmop->cmo_has_delayed_real_tranche = 1;
    }
    if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE && blkp->pb_delay_days < 0 && st.real_tranche())
        graded(cmop, CM_ERRLEVEL_MODERATE,
               cmopars_fmt("For deal %.200s tranche/block %s real tranche has negative delay %d", dealname(cmop),
                           st.name().c_str(), blkp->pb_delay_days));
    // The method is optional here, so finding none is no error. Whether one was written is kept in
    // pb_delay_bd_given, because end_of_block demands an accrual method when the block has both a
    // delay and a payment method other than BDAY_NONE. It also decides which method COUPONCAP is
    // compared with.
    int found = 0;
    free_businessday(cmop, &blkp->pb_accrual_businessdayp);
    blkp->pb_accrual_businessdayp = cmo_pars_businessday(cmop, 0, &found);
    blkp->pb_delay_bd_given = found ? 1 : 0;
}

// Date validity is tested only at the extended checking level, and deals of kind 6 are exempt. A
// date that fails is reported by the caller after it has been stored.
bool date_invalid_for_checks(CMO *cmop, int64_t date)
{
    return errlevel(cmop) >= CM_ERRLEVEL_EXTENDED && !valid_yyyymmdd_with_31(date) && cmop->cmo_deal_kind != 6;
}

void kw_dated(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    st.blkp->pb_dated_date = read_date(cmop);
    if (date_invalid_for_checks(cmop, st.blkp->pb_dated_date))
        graded(cmop, CM_ERRLEVEL_EXTENDED,
               cmopars_fmt("Block %s has bad dated %ld.", st.name().c_str(), (long)st.blkp->pb_dated_date));
}

bool non_paymonth_section_defined(CMO *cmop)
{
    return cmop->cmo_non_paymonth_section != nullptr;
}

// Reads the first payment date into the block's own stage and takes the payment day from its last
// two digits. It refuses to follow ORIGBAL_REDUCED_TO, whose list would already have been built
// without this date.
void kw_next(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    BLOCK *blkp = st.blkp;
    if (blkp->pb_pbbr_list) fatal(cmop, "NEXT keyword must be used before ORIGBAL_REDUCED_TO keyword");
    const int64_t date = read_date(cmop);
    st.own()->stage_next_date = date;
    // Dates are numbers of the form yyyymmdd, so the remainder by 100 is the day: 20240315 gives
    // 15.
    st.own()->stage_pay_dd = (uint8_t)(date % 100);
    const int64_t deal_first = cmop->cmo_dealclock.dealclock_firstpay_date;
    // Only a block that bears a coupon on a real tranche is held to the deal clock, and only by
    // month: with a deal first payment of 20240315, 20240225 is reported and 20240301 is not.
    // Coupon and floater state are taken as read so far, so a FLOAT written after NEXT does not
    // count here. A deal with a non-paymonth section is exempt.
    if (deal_first > 0 && !non_paymonth_section_defined(cmop) && (blkp->pb_coupon != 0.0 || blkp->pb_is_floater) &&
        !blkp->pb_is_collat_pseudo && st.real_tranche() && modiff_yyyymmdd(date, deal_first) < 0 &&
        errlevel(cmop) >= CM_ERRLEVEL_SERIOUS)
        graded(cmop, CM_ERRLEVEL_SERIOUS,
               cmopars_fmt("Block first pay date of %ld is in earlier month than deal clock first pay date of %ld",
                           (long)date, (long)deal_first));
    if (date_invalid_for_checks(cmop, date)) {
        // The 31st gets its own message because the usual intention is payment on the last day of
        // the month, which is expressed by a business-day method and not by the date.
        if (date % 100 == 31)
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("Block %s has incorrect payment date, %ld, on the 31st.  Use business-day method MFEOM "
                               "or EOM_FOLLOWING for blocks that pay on the last day of the month.",
                               st.name().c_str(), (long)date));
        else
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("Block %s has bad first payment date %ld", st.name().c_str(), (long)date));
    }
}

// A block settling before the deal is reported at the moderate level but the date is kept. The
// collateral pseudo block may settle earlier without a report.
void kw_settle(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    BLOCK *blkp = st.blkp;
    blkp->pb_settle_date = read_date(cmop);
    if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE && blkp->pb_settle_date < cmop->cmo_deal_settle_date &&
        !blkp->pb_is_collat_pseudo)
        graded(cmop, CM_ERRLEVEL_MODERATE,
               cmopars_fmt("For deal %.200s block %s settle date %ld is earlier than the deal settle date %ld ",
                           dealname(cmop), st.name().c_str(), (long)blkp->pb_settle_date,
                           (long)cmop->cmo_deal_settle_date));
}

// The block is marked as created late only if its date is after the deal's settle date; the same
// day does not count. The deal's settle date must therefore be known before this keyword is read.
void kw_creation(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    st.blkp->pb_creation_date = read_date(cmop);
    if (st.blkp->pb_creation_date > cmop->cmo_deal_settle_date) st.blkp->pb_flags |= BLOCK_FLAG_CREATED_LATE;
    cmop->cmo_has_creation_dates = 1;
}

// Lets the block pay on the deal's pay-rule dates instead of at a frequency of its own. The block
// receives the longest pay-rule frequency, while its stages receive the deal's. If the longest is
// 6 months and the deal's is 1, pb_freq_mos becomes 6 and stage_freq_mos becomes 1. A FREQ read
// earlier is overwritten, and one read later is refused.
void kw_pay_at_payrule_dates(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    BLOCK *blkp = st.blkp;
    // The deal's absolute clock is set up once; the flag keeps further blocks with this keyword
    // from doing it again.
    if (!cmop->cmo_abs_clock_built) {
        cm_setup_deal_abs_clock_info(cmop);
        cmop->cmo_abs_clock_built = 1;
    }
    if (blkp->pb_intpay_when_exprp) fatal(cmop, "PAY_AT_PAYRULE_DATES not allowed with INTPAY_WHEN");
    // Marks the frequency as one that can change, which makes end_of_block refuse the block if it
    // also has an explicit RESET or if cmo_fhl_non_gold is 1.
    blkp->pb_irregular_stages = 1;
    blkp->pb_pay_at_payrule_dates = 1;
    cmop->cmo_pay_at_payrule_dates = 1;
    blkp->pb_freq_mos = (uint8_t)cmop->cmo_max_payrule_freq;
    st.own()->stage_freq_mos = (uint8_t)cmop->cmo_deal_payrule_freq;
    if (blkp->pb_curstagep) blkp->pb_curstagep->stage_freq_mos = (uint8_t)cmop->cmo_deal_payrule_freq;
}

// Reads the condition that decides when interest is paid. The current stage must not be monthly,
// and its frequency is taken as it stands, so FREQ has to be written first. The exclusion with
// PAY_AT_PAYRULE_DATES is tested in both readers because either keyword may come first.
void kw_intpay_when(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    BLOCK *blkp = st.blkp;
    if (blkp->pb_pay_at_payrule_dates) fatal(cmop, "PAY_AT_PAYRULE_DATES not allowed with INTPAY_WHEN");
    const BLOCK_STAGE *curp = blkp->pb_curstagep ? blkp->pb_curstagep : st.own();
    if (curp->stage_freq_mos == 1 && errlevel(cmop) >= 0)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, blklist, "INTPAY_WHEN requires non-monthly FREQ", "", "");
    // The old expression is released and the pointer cleared before the new one is parsed. If the
    // parser raises, the block then holds null and not a pointer to freed memory that its release
    // would free again.
    if (blkp->pb_intpay_when_exprp) free_expr_unlink(blkp->pb_intpay_when_exprp);
    blkp->pb_intpay_when_exprp = nullptr;
    blkp->pb_intpay_when_exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1);
    cm_pars_end_expr(cmop);
    cmop->cmo_has_intpay_when = 1;
}

// Reads the day count into the block's own stage, which owns the record. A second DAYCOUNT is
// reported, and if reading goes on the later one replaces the first. A record whose method is
// DAYCOUNT_UNSET counts as not given, so it is replaced without a report.
void kw_daycount(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    DAYCOUNT *&dcp = st.own()->stage_daycountp;
    if (dcp && (uint8_t)dcp->daycount_method != DAYCOUNT_UNSET) {
        if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE)
            graded(cmop, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("For deal %.200s block %s DAYCOUNT set twice ", dealname(cmop), st.name().c_str()));
        free_daycount(cmop, &dcp);
    }
    // The new record is parsed into a local first, so a raise in the parser leaves the stage with
    // whatever it held. The block keeps a copy of the method, which must be refreshed whenever the
    // record changes; it is 0 when the parser returns no record.
    DAYCOUNT *newp = cmo_pars_daycount(cmop, nullptr, 1, nullptr);
    free_daycount(cmop, &dcp);
    dcp = newp;
    st.blkp->pb_daycount_method = dcp ? (uint8_t)dcp->daycount_method : 0;
}

// Reads the payment business-day method. The own stage owns the record and pb_cur_businessdayp
// merely points at it, so the two must change together: releasing one without resetting the other
// leaves the block pointing at freed memory. The business centre is not attached here but in
// end_of_block, as BUSINESS_CENTER may be written after this keyword.
void kw_business_day(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    BLOCK *blkp = st.blkp;
    BUSINESSDAY *&bdp = st.own()->stage_businessdayp;
    // 255 marks a record whose method has not been given. The cast makes the comparison hold even
    // if the field is a signed byte, where the same bits would read as -1.
    if (bdp && (uint8_t)bdp->bday_method != 255) {
        if (errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("For deal %.200s block %s has multiple businessday method declarations", dealname(cmop),
                               st.name().c_str()));
        free_businessday(cmop, &bdp);
        blkp->pb_cur_businessdayp = nullptr;
    }
    int found = 0;
    BUSINESSDAY *newp = cmo_pars_businessday(cmop, 1, &found);
    // Unlike the optional method after DELAY, one is required here, so its absence is a syntax
    // error at the cursor.
    if (!found) cm_errdie_with_syntax_at_msg(cmop, cmopars_cursor(cmop), "Not a valid keyword");
    free_businessday(cmop, &bdp);
    bdp = newp;
    blkp->pb_cur_businessdayp = bdp;
    if (bdp && bdp->bday_method > BDAY_NONE) cm_deal_clock_info_deal_paydd_businessdayp_qa(cmop, bdp->bday_method);
    const int m = blkp->pb_cur_businessdayp ? (int)blkp->pb_cur_businessdayp->bday_method : (int)BDAY_NONE;
    // Methods that count days from an offset or an absolute day depend on an explicit first
    // payment date for the deal. The check is made for block 1 alone, so a deal without the date
    // is reported for its first block and not again for each later one.
    if (errlevel(cmop) >= CM_ERRLEVEL_EXTENDED && blkp->pb_blockno == 1 &&
        !(cmop->cmo_dealclock.dealclock_firstpay_date > 0) &&
        ((m >= BDAY_ABSOLUTE && m <= BDAY_CD_OFFSET_30360) || m == BDAY_FOLLOWING_OFFSET))
        graded(cmop, CM_ERRLEVEL_EXTENDED,
               cmopars_fmt("For deal %.200s first block %s with BUSINESS_DAY OFFSET or BUSINESS_DAY ABSOLUTE requires "
                           "explicit DEAL_FIRSTPAY_DATE",
                           dealname(cmop), dbgname_from_blockno(cmop, 1)));
}

/* The fault mended here: a name of 32,768 characters left no room for the
** terminator in the 32 KB buffer; the name is bounded one short of it. */
enum { BDCENTER_NAME_MAX = 32767 };

// Keeps the centre's name in a lent buffer until end_of_block, which applies it to each stage with
// a business-day method, including stages read after this keyword. A repeated keyword returns the
// earlier buffer first, so the last name written is the one used. The failure path returns the
// buffer if end_of_block is not reached.
void kw_business_center(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    if (st.bdcenter) cm_free_tmpbuff(cmop, &st.bdcenter);
    st.bdcenter = cm_alloc_tmpbuff(cmop);
    st.bdcenter[0] = '\0';
    pars_name_expand(cmop, st.bdcenter, ' ', 1, BDCENTER_NAME_MAX, "BUSINESS_CENTER");
}

/* ---- Coupon ---- */

/* The common checks of the COUPON_ keywords: FLOAT, formula, repeat. */
void coupon_checks(BlkKeys &st, int stagekw, const char *kw, bool formula_check, bool repeat_check)
{
    CMO *cmop = st.cmop;
    if (errlevel(cmop) < CM_ERRLEVEL_MODERATE) return;
    const BLOCK_STAGE *sp = st.own();
    const std::string name = st.name();
    if (!st.blkp->pb_is_floater)
        graded(cmop, CM_ERRLEVEL_MODERATE,
               cmopars_fmt("For deal %.200s tranche/block %s %s requires block keyword FLOAT ", dealname(cmop),
                           name.c_str(), kw));
    if (formula_check && sp->stage_kw_given[STAGEKW_COUPON_FORMULA])
        graded(cmop, CM_ERRLEVEL_MODERATE,
               cmopars_fmt("For deal %.200s tranche/block %s %s %s could not be combined with COUPON_FORMULA",
                           dealname(cmop), name.c_str(), "", kw));
    if (repeat_check && sp->stage_kw_given[stagekw]) {
        // An index or margin that follows COUPON_FIX looks like a repeat, because COUPON_FIX was
        // itself read as those two keywords. After COUPON_FIX 5 the index is STAGE_INDEX_DUMMY and
        // both are marked as given, so a further COUPON_MARGIN 1 is reported as a clash with
        // COUPON_FIX, a word the user did write, and not as a duplicate.
        if ((stagekw == STAGEKW_COUPON_INDEX || stagekw == STAGEKW_COUPON_MARGIN) &&
            sp->stage_indexno == STAGE_INDEX_DUMMY)
            graded(cmop, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("For deal %.200s tranche/block %s %s %s could not be combined with COUPON_FIX ",
                               dealname(cmop), name.c_str(), "", kw));
        else
            graded(cmop, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("For deal %.200s tranche/block %s %s has duplicated keyword %s", dealname(cmop),
                               name.c_str(), "", kw));
    }
}

/* The fault mended here: FLOAT PAIR stores 100 plus the paired block's
** number in a byte that the TRANCHE record reads as signed; a pairing that
** does not fit (above block 27) is refused. */
enum { FLOAT_PAIR_BASE = 100, FLOAT_PAIR_MAX_BLOCK = 27 };

// Marks the block as a floater and reads one optional clause: PAIR, RESET or ROUND. pb_is_floater
// holds more than yes or no: 1 is a plain floater, 2 one whose reset is tied to a date, and values
// above 100 name the paired block. Code that only asks whether the block floats must test for
// non-zero.
void kw_float(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    BLOCK *blkp = st.blkp;
    blkp->pb_is_floater = 1;
    (blkp->pb_curstagep ? blkp->pb_curstagep : st.own())->stage_fixed = 0;
    if (pars_maybe_word(cmop, "PAIR")) {
        cm_pars_tmp_trname(cmop);
        const int blockno = trblkname_trno_blockno(cmop, cmop->cmo_tmp_trname, 1);
        if (blockno < 1 || blockno > FLOAT_PAIR_MAX_BLOCK)
            fatal(cmop, cmopars_fmt("For deal %.200s block %s FLOAT PAIR with block %d is not supported (blocks 1 to "
                                    "%d may be paired)",
                                    dealname(cmop), st.name().c_str(), blockno, (int)FLOAT_PAIR_MAX_BLOCK));
        // Block 3 is stored as 103. Block 27 gives 127, the largest value a signed byte can hold;
        // block 28 would give 128 and be read back as negative.
        blkp->pb_is_floater = (uint8_t)(FLOAT_PAIR_BASE + blockno);
    } else if (pars_maybe_word(cmop, "RESET")) {
        // Creates the reset record on first need and reuses it after that, so repeating the clause
        // does not lose an earlier record. Callers read the date before asking for the record, so
        // a bad date that raises does not leave a newly made, half-filled record on the block.
        auto reset_record = [&]() -> BLOCK_RESET * {
            if (!blkp->pb_reset_datep)
                blkp->pb_reset_datep =
                    (BLOCK_RESET *)norvasys_sizemalloc_exact(sizeof(BLOCK_RESET), cmopars_sysp(cmop), nullptr);
            return blkp->pb_reset_datep;
        };
        if (pars_maybe_word(cmop, "OFFSET")) {
            if (pars_maybe_word(cmop, "PAYDATE")) {
                blkp->pb_is_floater = 2;
                const int64_t date = read_date(cmop);
                BLOCK_RESET *rp = reset_record();
                rp->reset_mode = 1;
                rp->reset_date = date;
            } else {
                blkp->pb_reset_offset = (int32_t)pars_longint(cmop);
            }
        } else if (pars_maybe_word(cmop, "ANCHOR_DATE")) {
            blkp->pb_is_floater = 2;
            blkp->pb_reset_anchored = 1;
            const int64_t date = read_date(cmop);
            reset_record()->reset_date = date;
            cmop->cmo_has_reset_anchor = 1;
        }
        // Each RESET form ends with its frequency. reset_given is set only after that has been
        // read, and from then on a later FREQ leaves both the reset frequency and the offset
        // alone. It also makes end_of_block refuse stages whose frequency changes.
        blkp->pb_reset_freq_mos = pars_freq_mos(cmop, 1);
        st.reset_given = true;
    } else if (pars_maybe_word(cmop, "ROUND")) {
        (void)pars_dbl(cmop);
    }
}

/* An expression read in an index zone (COUPONCAP and the shortfall
** keywords) into *destp, which owns it at once (a raise of the checks
** after the parse leaves it to the block's release); the delay kind is the
** expression context. */
void zone_expr(BlkKeys &st, EXPR *destp)
{
    CMO *cmop = st.cmop;
    BLOCK *blkp = st.blkp;
    cmop->cmo_expr_context = delay_kind(blkp);
    st.zone.begin();
    *destp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1);
    cm_pars_end_expr(cmop);
    if (blkp->pb_indexnos) {
        /* the answer is not used: the walk registers what deal functions use */
        cm_symbl_check_in_expr(cmop, 2, *destp);
    }
    st.zone.derive(blkp, nullptr);
    st.zone.end();
    cmop->cmo_expr_context = nullptr;
}

/* ---- Shortfall compounding, update-file start balance, intrinsic balance ratio ---- */

const char *const shortfall_name_list[] = {"INTEREST_LOSS", "INTEREST",      "PRINCIPAL_LOSS",   "PRINCIPAL",
                                           "COUPONCAP",     "NSINT_FULLPREPAY", "NSINT_PARTPREPAY", "NSINT_LOSS",
                                           "NSINT_SSRA",    "NSINT",         "ALLOCATION",       "WDBALINT",
                                           nullptr};
// RATE is position 0, the same type that SHORTFALL_COMPOUND_RATE stores, so "SHORTFALL_COMPOUND
// INTEREST RATE x" and "SHORTFALL_COMPOUND_RATE INTEREST x" give the same result.
const char *const shortfallcomp_type_list[] = {"RATE", "AMT", "RESULT", nullptr};
const char *const ibr_kind_list[] = {"none", "CONSTANT", "EXCHANGE_RATE", nullptr};
// The position of WDBALINT in shortfall_name_list, counted from 0; it has to move with that entry.
enum { SHORTFALL_WDBALINT = 11 };

/* SHORTFALL_COMPOUND_RATE kind expression and SHORTFALL_COMPOUND kind
** RATE|AMT|RESULT expression. The kind is the first name in table order
** that begins the word (INTEREST_LOSS before INTEREST). */
void kw_shortfall_compound(BlkKeys &st, bool with_type)
{
    CMO *cmop = st.cmop;
    BLOCK *blkp = st.blkp;
    const char *keyword = with_type ? "SHORTFALL_COMPOUND" : "SHORTFALL_COMPOUND_RATE";
    const int kind = pars_ith_name_from_list2(cmop, shortfall_name_list, 0, 1, 0, -1);
    if (kind < 0) return;
    int type = 0;
    if (with_type) {
        type = pars_ith_name_from_list2(cmop, shortfallcomp_type_list, 0, 1, 2, -1);
        if (type < 0) return;
    }
    // The type is one per kind, as is the expression. A repeat for the same kind replaces both,
    // while different kinds stand side by side in the block.
    blkp->pb_shortfall_compound_type[kind] = (uint8_t)type;
    if (kind == SHORTFALL_WDBALINT && type != 0) fatal(cmop, "WDBALINT only allows SHORTFALL_COMPOUND RATE");
    EXPR &slot = blkp->pb_shortfall_compound_exprp[kind];
    if (slot) {
        if (errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("For deal %.200s tranche/block %s multiple expressions given for %s %s", dealname(cmop),
                               st.name().c_str(), keyword, shortfall_name_list[kind]));
        // Cleared as well as freed, since zone_expr may raise before it stores the new expression.
        free_expr_unlink(slot);
        slot = nullptr;
    }
    zone_expr(st, &slot);
}

/* CDU_STARTBAL [OVERRIDE] expression: the loading driver evaluates it once
** the update files are read. */
void kw_cdu_startbal(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    BLOCK *blkp = st.blkp;
    // OVERRIDE sets a flag and does not alter how the expression is read. As with INTPAY_WHEN, an
    // earlier expression is freed and its pointer cleared before parsing.
    if (pars_maybe_word(cmop, "OVERRIDE")) blkp->pb_cdu_startbal_override = 1;
    if (blkp->pb_cdu_startbal_toptkn) free_expr_unlink(blkp->pb_cdu_startbal_toptkn);
    blkp->pb_cdu_startbal_toptkn = nullptr;
    blkp->pb_cdu_startbal_toptkn = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1);
    cm_pars_end_expr(cmop);
    cmop->cmo_has_cdu_startbal = 1;
}

/* INTRINSIC_BALANCE_RATIO none | CONSTANT x | EXCHANGE_RATE [c1,c2]. */
void kw_intrinsic_balance_ratio(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    BLOCK *blkp = st.blkp;
    if (blkp->pb_intrinsic_bal_ratio) {
        fatal(cmop, cmopars_fmt("INTRINSIC_BALANCE_RATIO already defined for block %d", blkp->pb_blockno));
        /* A raise that came back: the record read now replaces the first. */
        norvasys_free(blkp->pb_intrinsic_bal_ratio, sizeof(BLOCK_IBR), cmopars_sysp(cmop), nullptr);
        blkp->pb_intrinsic_bal_ratio = nullptr;
    }
    // The record is attached to the block before its contents are read, so a raise while reading
    // the value or the currencies leaves it owned by the block and not lost.
    BLOCK_IBR *ibrp = cmopars_zalloc<BLOCK_IBR>(cmop);
    blkp->pb_intrinsic_bal_ratio = ibrp;
    /* The list's "none" is lower case and the record upper-cased, so only
    ** CONSTANT and EXCHANGE_RATE are ever matched. */
    const int kind = pars_ith_name_from_list2(cmop, ibr_kind_list, 0, 1, 2, -1);
    if (kind < 0) return;
    ibrp->ibr_kind = kind;
    if (kind == IBR_CONSTANT) {
        ibrp->ibr_value = pars_dbl(cmop);
    } else if (kind == IBR_EXCHANGE_RATE) {
        pars_exact_char(cmop, '[');
        ibrp->ibr_currencies[0] = cm_pars_currency(cmop);
        pars_exact_char(cmop, ',');
        ibrp->ibr_currencies[1] = cm_pars_currency(cmop);
        pars_exact_char(cmop, ']');
    }
}

// Reads the cap's optional AMOUNT, day count and business-day method and then its expression.
// AMOUNT may come before or after the other two; written first, it rules them out, because that
// branch goes straight on to the expression. FLOAT must already have been read.
void kw_couponcap(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    BLOCK *blkp = st.blkp;
    if (!blkp->pb_is_floater) fatal(cmop, "Block must be floater to have COUPONCAP. (Put FLOAT before COUPONCAP)");
    cmop->cmo_has_couponcap = 1;
    if (pars_maybe_word(cmop, "AMOUNT")) {
        blkp->pb_couponcap_amount = 1;
    } else {
        int found = 0;
        DAYCOUNT *dcp = cmo_pars_daycount(cmop, nullptr, 0, &found);
        // A day count can be found while the record returned is null. end_of_block uses this mark
        // to restore 30/360 for such a cap when a stage has a day count of its own.
        if (found) st.cap_daycount_written = true;
        free_daycount(cmop, &blkp->pb_couponcap_daycountp);
        blkp->pb_couponcap_daycountp = dcp;
        // -1 means that no method was written for the cap, which is different from BDAY_NONE
        // written out. Only the method number is kept; the parsed record is freed as soon as the
        // number has been taken from it.
        blkp->pb_couponcap_bd_method = -1;
        int bd_found = 0;
        BUSINESSDAY *bdp = cmo_pars_businessday(cmop, 0, &bd_found);
        if (bd_found) blkp->pb_couponcap_bd_method = (signed char)(bdp ? (int)bdp->bday_method : (int)BDAY_NONE);
        free_businessday(cmop, &bdp);
        if (pars_maybe_word(cmop, "AMOUNT")) blkp->pb_couponcap_amount = 1;
    }
    if (blkp->pb_couponcap_exprp) {
        if (errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("For deal %.200s tranche/block %s multiple expressions given for %s %s", dealname(cmop),
                               st.name().c_str(), "COUPONCAP", ""));
        free_expr_unlink(blkp->pb_couponcap_exprp);
        blkp->pb_couponcap_exprp = nullptr;
    }
    zone_expr(st, &blkp->pb_couponcap_exprp);
}

// Reads a named index, or DUMMY for a coupon with none. For a named index the steps depend on each
// other: the parser fills in the number, the lag and the sub-name, then the use is registered,
// then the timing is judged from the new lag, and derive runs before the zone is closed.
void kw_coupon_index(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    BLOCK *blkp = st.blkp;
    BLOCK_STAGE *sp = st.own();
    coupon_checks(st, STAGEKW_COUPON_INDEX, "COUPON_INDEX", true, true);
    sp->stage_kw_given[STAGEKW_COUPON_INDEX] = 1;
    try_cpymalloc_free(cmop, &sp->stage_index_subname);
    if (pars_maybe_word(cmop, "DUMMY")) {
        sp->stage_indexno = STAGE_INDEX_DUMMY;
        sp->stage_index_subname = own_text(cmop, CMO_SUBNAME_NONAME);
    } else {
        st.zone.begin();
        char subname[CMO_INDEX_SUBNAME_LEN + 1];
        // The sub-name starts as the delay kind and is passed to the parser in a local buffer.
        // What the buffer holds afterwards is what gets stored and registered; an empty one leaves
        // the stage without a sub-name.
        snprintf(subname, sizeof subname, "%s", delay_kind(blkp));
        sp->stage_indexno = cm_pars_index_force(cmop, subname, 1, 0, &blkp->pb_index_lag);
        if (subname[0]) sp->stage_index_subname = own_text(cmop, subname);
        use_coupon_index(cmop, blkp, sp->stage_indexno, subname, st.trp);
        note_index_timing(cmop, blkp);
        st.zone.derive(blkp, sp);
        st.zone.end();
    }
    // Gives a multiplier of 1 until one is written. This is provisional: end_of_block sets the
    // final default, which is 0 for a DUMMY index.
    if (sp->stage_multiplier == 0.0) sp->stage_multiplier = 1.0;
}

// The checks run before the keyword is marked as given, and ask first about FLOAT, then about a
// mix with index keywords, then about a repeat. The multiplier is set to 1 so that the formula's
// result is not scaled.
void kw_coupon_formula(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    BLOCK_STAGE *sp = st.own();
    if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE) {
        coupon_checks(st, STAGEKW_COUPON_FORMULA, "COUPON_FORMULA", false, false);
        check_formula_combination(cmop, st.blkp, sp, "");
        coupon_checks(st, STAGEKW_COUPON_FORMULA, "COUPON_FORMULA", false, true);
    }
    sp->stage_kw_given[STAGEKW_COUPON_FORMULA] = 1;
    sp->stage_multiplier = 1.0;
    coupon_formula_in_zone(cmop, st.zone, st.blkp, sp, st.trp);
}

// Reads the coupon keywords that take a number, an expression or a schedule. Each case runs its
// checks, marks the keyword as given and then reads the value. Ceiling and floor may be combined
// with COUPON_FORMULA, so they pass false for the formula check; the other four may not.
void kw_coupon_number(BlkKeys &st, int k)
{
    CMO *cmop = st.cmop;
    BLOCK_STAGE *sp = st.own();
    switch (k) {
    case BLKKW_COUPON_MULTIPLIER:
        coupon_checks(st, STAGEKW_COUPON_MULTIPLIER, blklist[k], true, true);
        sp->stage_kw_given[STAGEKW_COUPON_MULTIPLIER] = 1;
        sp->stage_multiplier = given_zero(pars_dbl(cmop));
        break;
    case BLKKW_COUPON_MARGIN:
        coupon_checks(st, STAGEKW_COUPON_MARGIN, blklist[k], true, true);
        sp->stage_kw_given[STAGEKW_COUPON_MARGIN] = 1;
        if (pars_maybe_word(cmop, "SCHEDULE")) {
            // The pair is cleared before either form is read, so that an expression from an
            // earlier COUPON_MARGIN does not survive beside the new value. Schedule 7 is stored as
            // SCHEDULE_MARKER + 7, and read_margin keeps plain margins below the marker so the two
            // cannot be confused.
            cm_clear_exprdbl(cmop, &sp->stage_margin);
            sp->stage_margin.exprdbl_value = pars_schedno(cmop) + SCHEDULE_MARKER;
        } else {
            cm_clear_exprdbl(cmop, &sp->stage_margin);
            read_margin(cmop, st.blkp, &sp->stage_margin);
        }
        break;
    case BLKKW_COUPON_CEILING:
        coupon_checks(st, STAGEKW_COUPON_CEILING, blklist[k], false, true);
        sp->stage_kw_given[STAGEKW_COUPON_CEILING] = 1;
        cm_clear_exprdbl(cmop, &sp->stage_ceiling);
        cm_pars_exprdbl(cmop, &sp->stage_ceiling, 0);
        break;
    case BLKKW_COUPON_FLOOR:
        coupon_checks(st, STAGEKW_COUPON_FLOOR, blklist[k], false, true);
        sp->stage_kw_given[STAGEKW_COUPON_FLOOR] = 1;
        cm_clear_exprdbl(cmop, &sp->stage_floor);
        cm_pars_exprdbl(cmop, &sp->stage_floor, 0);
        // The check applies to a plain number; the value of an expression is not known yet. It
        // comes before given_zero so that it sees the floor as written.
        if (!sp->stage_floor.exprdbl_exprp) check_floor(cmop, st.blkp, sp->stage_floor.exprdbl_value, "");
        sp->stage_floor.exprdbl_value = given_zero(sp->stage_floor.exprdbl_value);
        break;
    case BLKKW_COUPON_INDEX_CEILING:
        coupon_checks(st, STAGEKW_COUPON_INDEX_CEILING, blklist[k], true, true);
        sp->stage_kw_given[STAGEKW_COUPON_INDEX_CEILING] = 1;
        // The ceiling accepts a schedule, stored above SCHEDULE_MARKER like the margin. The index
        // floor below takes a plain number only.
        sp->stage_index_ceiling =
            pars_maybe_word(cmop, "SCHEDULE") ? pars_schedno(cmop) + SCHEDULE_MARKER : pars_dbl(cmop);
        break;
    case BLKKW_COUPON_INDEX_FLOOR:
        coupon_checks(st, STAGEKW_COUPON_INDEX_FLOOR, blklist[k], true, true);
        sp->stage_kw_given[STAGEKW_COUPON_INDEX_FLOOR] = 1;
        sp->stage_index_floor = given_zero(pars_dbl(cmop));
        break;
    default:
        break;
    }
}

/* COUPON_FIX v reads as COUPON_INDEX DUMMY COUPON_MARGIN v. */
const char COUPON_FIX_REPLACEMENT[] = "COUPON_INDEX DUMMY COUPON_MARGIN ";
static_assert(sizeof COUPON_FIX_REPLACEMENT - 1 == 33, "the replacement is 33 characters");

// Rewrites the text instead of storing a value. The characters from the start of the keyword to
// the cursor are replaced, and the cursor goes back to that start, so the main loop next reads
// COUPON_INDEX DUMMY and then COUPON_MARGIN with the number the user wrote. With COUPON_FIX 5 the
// margin becomes 5, and end_of_block gives the dummy index a multiplier of 0, which leaves a
// constant coupon.
void kw_coupon_fix(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    coupon_checks(st, STAGEKW_COUPON_FIX, "COUPON_FIX", false, false);
    // The guard has to be armed while the text is still unchanged, as the failure path relies on
    // it to undo the replacement.
    st.fix.keep(cmop);
    char *cur = cmopars_cursor(cmop);
    // The length passed leaves out the terminating zero, which must not end up in the middle of
    // the record. The replacement ends in a space, so COUPON_MARGIN stays apart from what follows.
    cm_pars_replace_tknp(cmop, st.kw_start, cur, COUPON_FIX_REPLACEMENT, (int)sizeof COUPON_FIX_REPLACEMENT - 1);
    cmopars_cursor(cmop) = st.kw_start;
}

/* ---- The frame ---- */

/* A word that is no keyword. Returns the keyword read in its place, or -1
** when the reading ends (mode 2). */
int unknown_word(BlkKeys &st, int mode)
{
    CMO *cmop = st.cmop;
    if (mode == BLKKEYS_UNTIL_OTHER) return -1;
    if (errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) {
        char word[101];
        if (cm_pars_word(cmop, word, 100, 0) < 0) skip_past_end_of_tkn(cmop);
        CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
        if (check.active())
            cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr,
                      cmopars_fmt("For deal %.200s tranche/block %s not a valid keyword %s ", dealname(cmop),
                                  st.name().c_str(), word)
                          .c_str(),
                      "", "");
    }
    /* Prefix mode: the first keyword in table order that begins the text. */
    return pars_ith_name_from_list2(cmop, blklist, 0, 1, 1, -1);
}

// Runs once after the loop of each call that did not fail, whatever the mode. Work belongs here if
// it depends on several keywords whose order in the text is free, or if it needs the complete
// chain of stages.
void end_of_block(BlkKeys &st)
{
    CMO *cmop = st.cmop;
    BLOCK *blkp = st.blkp;
    BLOCK_STAGE *own = st.own();
    /* 1. COUPONCAP 30360 keeps its count beside a block day count. */
    bool stages_have_daycount = false;
    for (BLOCK_STAGE *sp = own; sp; sp = sp->stage_nextp)
        if (sp->stage_daycountp) stages_have_daycount = true;
    // A cap written with a day count but holding no record would look the same as a cap without
    // one, and so could be taken to follow the block's count. An explicit 30/360 record keeps the
    // two apart. It is made only when some stage has a day count.
    if (st.cap_daycount_written && !blkp->pb_couponcap_daycountp && stages_have_daycount) {
        blkp->pb_couponcap_daycountp =
            (DAYCOUNT *)norvasys_sizemalloc_exact(sizeof(DAYCOUNT), cmopars_sysp(cmop), nullptr);
        blkp->pb_couponcap_daycountp->daycount_method = DAYCOUNT_30360;
    }
    /* 2. Business-day consistency. */
    if (errlevel(cmop) >= CM_ERRLEVEL_SERIOUS) {
        const std::string name = st.name();
        const BUSINESSDAY *own_bd = own->stage_businessdayp;
        // With a delay, the accrual period ends on a different day from the payment, so a payment
        // method alone does not say how accrual dates move. A delay of 14 with a payment method
        // and nothing after DELAY is reported; a method written there, even the same one,
        // satisfies the check.
        if (own_bd && own_bd->bday_method != BDAY_NONE && blkp->pb_delay_days != 0 && !blkp->pb_delay_bd_given)
            graded(cmop, CM_ERRLEVEL_SERIOUS,
                   cmopars_fmt("For deal %.200s tranche/block %s with delay: non-standard payment business day method "
                               "requires explicit business day method for the accrual period specified after DELAY n",
                               dealname(cmop), name.c_str()));
        if (blkp->pb_intbal_delay == 1 && blkp->pb_coupon_bal_notional_kind)
            graded(cmop, CM_ERRLEVEL_SERIOUS,
                   cmopars_fmt("For deal %.200s tranche/block %s INTBALDELAY block can't be NOTIONAL COUPON_BAL",
                               dealname(cmop), name.c_str()));
        // -1, meaning no method written, fails this test and is left alone. The cap is compared
        // with the accrual method if one was written after DELAY, otherwise with the payment
        // method. If the two differ and the report does not stop the reading, the cap falls back
        // to BDAY_NONE.
        if (blkp->pb_couponcap_bd_method > 0) {
            const BUSINESSDAY *blk_bd = blkp->pb_delay_bd_given ? blkp->pb_accrual_businessdayp : own_bd;
            const int blk_m = blk_bd ? (int)blk_bd->bday_method : (int)BDAY_NONE;
            if (blk_m != blkp->pb_couponcap_bd_method) {
                const char *cap_name = blk_businessday_list[blkp->pb_couponcap_bd_method];
                if (!blkp->pb_delay_bd_given)
                    graded(cmop, CM_ERRLEVEL_SERIOUS,
                           cmopars_fmt("For deal %.200s tranche/block %s COUPONCAP businessday method(%s) should be NONE "
                                       "or the same as block's businessday method (%s)",
                                       dealname(cmop), name.c_str(), cap_name, blk_businessday_list[blk_m]));
                else
                    graded(cmop, CM_ERRLEVEL_SERIOUS,
                           cmopars_fmt("For deal %.200s tranche/block %s COUPONCAP businessday method(%s) should be NONE "
                                       "or the same as block's accrual period businessday method specified after "
                                       "DELAY n (%s)",
                                       dealname(cmop), name.c_str(), cap_name, blk_businessday_list[blk_m]));
                blkp->pb_couponcap_bd_method = BDAY_NONE;
            }
        }
    }
    /* 3. Frequencies that change. */
    if (blkp->pb_irregular_stages) {
        if (st.reset_given)
            fatal(cmop, cmopars_fmt("For deal %.200s block %s. Variable frequencies in NEXTSTAGE with explicit "
                                    "interest RESET are not implemented",
                                    dealname(cmop), st.name().c_str()));
        if (cmop->cmo_fhl_non_gold == 1)
            fatal(cmop, cmopars_fmt("For deal %.200s block %s. Variable frequencies in NEXTSTAGE for For FHL Non-Gold "
                                    "deals are not implemented",
                                    dealname(cmop), st.name().c_str()));
    }
    /* 4. The multiplier's default. */
    if (own->stage_kw_given[STAGEKW_COUPON_INDEX] && !own->stage_kw_given[STAGEKW_COUPON_MULTIPLIER]) {
        own->stage_multiplier = own->stage_indexno == STAGE_INDEX_DUMMY ? 0.0 : 1.0;
        own->stage_kw_given[STAGEKW_COUPON_MULTIPLIER] = 2;
    }
    /* 5. Business centres. */
    const char *centre = st.bdcenter ? st.bdcenter : default_bdcenter(cmop);
    for (BLOCK_STAGE *sp = own; sp; sp = sp->stage_nextp)
        if (sp->stage_businessdayp && sp->stage_businessdayp->bday_method != BDAY_NONE)
            sp->stage_businessdayp->bday_bdcp = cm_setup_bdcenter_TS(nullptr, cmop, centre, 1);
    if (blkp->pb_accrual_businessdayp && blkp->pb_accrual_businessdayp->bday_method != BDAY_NONE)
        blkp->pb_accrual_businessdayp->bday_bdcp = cm_setup_bdcenter_TS(nullptr, cmop, centre, 1);
    // Only now can the buffer be returned, because centre may point into it during the calls
    // above.
    if (st.bdcenter) cm_free_tmpbuff(cmop, &st.bdcenter);
    /* 7. Credit-support bits. */
    if (st.include)
        blkp->pb_flags &= (uint8_t) ~(BLOCK_FLAG_NO_CREDSUPP | BLOCK_FLAG_NO_CREDSUPP2);
    else if (blkp->pb_notional_kind)
        blkp->pb_flags |= BLOCK_FLAG_NO_CREDSUPP;
    /* 8. The deal's largest floater delay. */
    if (blkp->pb_is_floater && blkp->pb_delay_days > cmop->cmo_max_floater_delay)
        cmop->cmo_max_floater_delay = blkp->pb_delay_days;
    /* 9. */
    if (blkp->pb_supplemental && !blkp->pb_notional_kind) fatal(cmop, "SUPPLEMENTAL block must be notional");
}

/* Refuses USE in a call without a tranche at every error-checking level:
** USE names the tranche being read, and without one it must not touch any
** tranche's block entry. */
const int no_allowed_keys[] = {-1};

// Carries out one keyword, given by its position in blklist. Simple switches are stored here and
// the rest go to their readers. A reader must leave the cursor just after its own arguments, since
// the main loop looks for the next keyword there.
void one_keyword(BlkKeys &st, int k)
{
    CMO *cmop = st.cmop;
    switch (k) {
    case BLKKW_FLOAT: kw_float(st); break;
    case BLKKW_FREQ: kw_freq(st, false); break;
    case BLKKW_INTFREQ: kw_freq(st, true); break;
    case BLKKW_DELAY: kw_delay(st); break;
    case BLKKW_DATED: kw_dated(st); break;
    case BLKKW_NEXT: kw_next(st); break;
    case BLKKW_SETTLE: kw_settle(st); break;
    case BLKKW_CREATION: kw_creation(st); break;
    case BLKKW_PAY_AT_PAYRULE_DATES: kw_pay_at_payrule_dates(st); break;
    case BLKKW_INTPAY_WHEN: kw_intpay_when(st); break;
    case BLKKW_DAYCOUNT: kw_daycount(st); break;
    case BLKKW_BUSINESS_DAY: kw_business_day(st); break;
    case BLKKW_BUSINESS_CENTER: kw_business_center(st); break;
    case BLKKW_COUPONCAP: kw_couponcap(st); break;
    case BLKKW_EVAL_COUPON_WITH_CF: st.blkp->pb_eval_coupon_with_cf = 2; break;
    case BLKKW_COUPON_INDEX: kw_coupon_index(st); break;
    case BLKKW_COUPON_FORMULA: kw_coupon_formula(st); break;
    case BLKKW_COUPON_MULTIPLIER:
    case BLKKW_COUPON_MARGIN:
    case BLKKW_COUPON_CEILING:
    case BLKKW_COUPON_FLOOR:
    case BLKKW_COUPON_INDEX_CEILING:
    case BLKKW_COUPON_INDEX_FLOOR: kw_coupon_number(st, k); break;
    case BLKKW_COUPON_FIX: kw_coupon_fix(st); break;
    case BLKKW_INCLUDE_IN_CREDSUPP: st.include = true; break;
    case BLKKW_SUPPLEMENTAL: st.blkp->pb_supplemental = 1; break;
    case BLKKW_COLLECTION: st.blkp->pb_collection = 1; break;
    case BLKKW_FUNGIBLE: st.blkp->pb_fungible = 1; break;
    case BLKKW_NONFUNGIBLE: st.blkp->pb_nonfungible = 1; break;
    case BLKKW_WAC_IO: st.blkp->pb_wac_io = 1; break;
    case BLKKW_NO_BUILD_TRANCHE: st.blkp->pb_no_build_tranche = 1; break;
    case BLKKW_NO_SUPPORT_COUPON: st.blkp->pb_no_support_coupon = 1; break;
    case BLKKW_NO_SUPPORT_BALANCE:
        st.blkp->pb_no_support_balance = 1;
        /* The deal's balance totals keep this block's part apart. */
        st.blkp->pb_in_dealbal_subset = 1;
        st.blkp->pb_flags |= BLOCK_FLAG_NO_CREDSUPP | BLOCK_FLAG_NO_CREDSUPP2;
        break;
    case BLKKW_EXCLUDE_FROM_CREDSUPP: st.blkp->pb_flags |= BLOCK_FLAG_NO_CREDSUPP | BLOCK_FLAG_NO_CREDSUPP2; break;
    case BLKKW_OUTSIDE_OF_DEAL:
        st.blkp->pb_outside_of_deal = 1;
        st.blkp->pb_flags |= BLOCK_FLAG_NO_CREDSUPP | BLOCK_FLAG_NO_CREDSUPP2;
        st.blkp->pb_counts_for_support = 0;
        break;
    // The three NO_NEG keywords share one field of the deal, not of the block, so the last one
    // read anywhere in the deal replaces the others.
    case BLKKW_NO_NEG_SPREAD: cmop->cmo_no_neg_mode = 'S'; break;
    case BLKKW_NO_NEG_COLL_I: cmop->cmo_no_neg_mode = 'I'; break;
    case BLKKW_NO_NEG_ACCOUNT: cmop->cmo_no_neg_mode = 'A'; break;
    case BLKKW_NOTIONAL: cm_pars_blk_notional(cmop, st.blkp); break;
    case BLKKW_INTSHORT_CAP:
        // The value is either a number, stored in pb_intshort_cap, or an expression, which is
        // returned. A null return therefore means a plain number was read. The older expression is
        // released first.
        if (st.blkp->pb_intshort_cap_exprp) free_expr_unlink(st.blkp->pb_intshort_cap_exprp);
        st.blkp->pb_intshort_cap_exprp = cm_pars_num_or_expr(cmop, &st.blkp->pb_intshort_cap);
        /* A given cap of 0 must differ from no cap. */
        if (!st.blkp->pb_intshort_cap_exprp && st.blkp->pb_intshort_cap == 0.0) st.blkp->pb_intshort_cap = 1.234567e-14;
        break;
    case BLKKW_SHORTFALL_COMPOUND_RATE: kw_shortfall_compound(st, false); break;
    case BLKKW_SHORTFALL_COMPOUND: kw_shortfall_compound(st, true); break;
    case BLKKW_CDU_STARTBAL: kw_cdu_startbal(st); break;
    case BLKKW_INTRINSIC_BALANCE_RATIO: kw_intrinsic_balance_ratio(st); break;
    case BLKKW_NO_INTSHORT_ACCUM_COMPOUND:
    case BLKKW_NO_INTSHORT_ACCUM:
        if (errlevel(cmop) >= CM_ERRLEVEL_SERIOUS) {
            CmoCheck check(cmop, CM_ERRLEVEL_SERIOUS);
            if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, "Old block syntax, don't use", blklist[k], "");
        }
        break;
    case BLKKW_INTBAL_DELAY: {
        const int64_t n = pars_longint(cmop);
        st.blkp->pb_intbal_delay = (uint8_t)(int8_t)n;
        if (n > 1) fatal(cmop, "INTBALDELAY > 1  is not implemented ");
        break;
    }
    case BLKKW_ACCRUE_ON_NONPAY_BALRED:
    case BLKKW_PAY_INT_ON_NONPAY_BALRED: {
        // The modes are 1 and 2, so 3 - mode is the other one: for mode 1 it tests for 2, and for
        // mode 2 it tests for 1. Repeating the same keyword is not reported. When both are used
        // and reading goes on, the later one stands.
        const uint8_t mode = k == BLKKW_ACCRUE_ON_NONPAY_BALRED ? 1 : 2;
        if (st.blkp->pb_nonpay_balred_mode == 3 - mode && errlevel(cmop) >= CM_ERRLEVEL_MODERATE)
            graded(cmop, CM_ERRLEVEL_MODERATE, "ACCRUE_ON_NONPAY_BALRED and PAY_INT_ON_NONPAY_BALRED can't be used on same block");
        st.blkp->pb_nonpay_balred_mode = mode;
        break;
    }
    case BLKKW_FACTOR: {
        const double x = pars_dbl(cmop);
        // One number sets the current, settle and update factors alike. The fourth is set only
        // while the parser is in its CDI state, so a FACTOR read in another state leaves it
        // unchanged.
        st.blkp->pb_factor = st.blkp->pb_settle_factor = st.blkp->pb_cdu_factor = x;
        if (cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_CDI) st.blkp->pb_cdi_factor = x;
        break;
    }
    case BLKKW_SURPLUS_EXPECTED:
    case BLKKW_SURPLUS:
        // A deal has at most one surplus block, and 0 means none has been named yet. Naming the
        // same block again is accepted, so SURPLUS and SURPLUS_EXPECTED can both stand on it.
        if (cmop->cmo_surplus_blockno && cmop->cmo_surplus_blockno != st.blkp->pb_blockno)
            fatal(cmop, "Multiple surplus blocks not allowed");
        cmop->cmo_surplus_blockno = st.blkp->pb_blockno;
        if (pars_maybe_len(cmop, "AT_DEAL_PAYDOWN")) cmop->cmo_surplus_at_deal_paydown = 1;
        break;
    case BLKKW_NO_CLEANUP: st.blkp->pb_no_cleanup = 1; break;
    case BLKKW_ORIGBAL_REDUCED_TO:
    case BLKKW_ORIGBAL_CHANGED_TO: cm_pars_blk_origbal_reduced_to(cmop, st.blkp, k == BLKKW_ORIGBAL_CHANGED_TO); break;
    case BLKKW_MAY_RESURRECT_BY_RPL:
        st.blkp->pb_may_resurrect_by_rpl = 1;
        // 1 is a setting made elsewhere and is left as it is; any other value becomes 2.
        if (cmop->cmo_resurrect_by_rpl != 1) cmop->cmo_resurrect_by_rpl = 2;
        break;
    case BLKKW_GROUP: st.blkp->pb_groupno = (int16_t)cm_pars_group(cmop); break;
    case BLKKW_XRS: cm_pars_blk_xrs(cmop, st.blkp); break;
    case BLKKW_USE: {
        /* The entry of the tranche being read whose block is this one. */
        BLOCK_REF *ep = st.trp ? st.trp->t_block_list : nullptr;
        while (ep && ep->trblk_blockno != st.blkp->pb_blockno) ep = ep->trblk_next;
        if (!ep) fatal(cmop, cmopars_fmt("Bad block# %d ", st.blkp->pb_blockno));
        pars_blk_use(cmop, ep, 0);
        break;
    }
    case BLKKW_NEXTSTAGE: {
        // The head is passed through a local pointer. It starts at the stage embedded in the
        // block, and the chain of further stages hangs from that one.
        BLOCK_STAGE *headp = st.own();
        cmo_pars_blk_stages(cmop, st.blkp, st.trp, &headp, BLKSTAGE_CDI);
        break;
    }
    case BLKKW_CONTINUED:
        // CONTINUED brings in the next record, so text left on the current line would be lost;
        // that is reported first. The main loop then carries on with the new record as if it were
        // the same line.
        if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE && pars_data_remains(cmop))
            graded(cmop, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("For deal %.200s block %s. CONTINUED could be used only as the last keyword on the line",
                               dealname(cmop), st.name().c_str()));
        cm_rdrec_v3(cmop, 1, 3, nullptr);
        break;
    default:
        if (k < 0 || k >= BLKKW_COUNT) {
            if (errlevel(cmop) >= 0)
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, blklist, "Bad block syntax.", "(Use ! to start a comment)", "");
            break;
        }
        keyword_unread(cmop, k);
        break;
    }
}

} // namespace

// Sets the fields for which zero would be a real answer. Index number 0 is valid, so "none yet"
// has to be -1 or STAGE_INDEX_NONE, and IndexZone::derive tests for exactly these. It must run
// before a new block's keywords are read, and not between two calls for the same block, because it
// would wipe indexes already found.
void cm_init_block_keyword_defaults(CMO *, BLOCK *blkp)
{
    blkp->pb_index_lag = PB_INDEX_LAG_NONE;
    blkp->pb_first_indexno = -1;
    blkp->pb_couponcap_bd_method = -1;
    BLOCK_STAGE *sp = &blkp->pb_stage;
    sp->stage_indexno = STAGE_INDEX_NONE;
    sp->stage_formula_indexno = -1;
    // Stands as the ceiling until COUPON_CEILING replaces it; a zero left here would read as a
    // ceiling of 0.
    sp->stage_ceiling.exprdbl_value = 9999.0;
    sp->stage_hist_state = 1;
    // The current stage starts as the one embedded in the block. A pointer that is already set is
    // kept, so a block in the middle of its stages is not moved back to the first.
    if (!blkp->pb_curstagep) blkp->pb_curstagep = sp;
}

// Reads keywords until the text runs out, an unknown word ends the reading, or one keyword has
// been read in BLKKEYS_ONE mode. A null allowed list permits all keywords; otherwise the list is
// enforced from the moderate checking level up. trp may be null, but USE is then refused. On
// failure the second function undoes temporary state; values already stored in the block stay
// there.
void cmo_pars_blk_keys(CMO *cmop, BLOCK *blkp, const int *allowed, TRANCHE *trp, int mode)
{
    // Declared outside the trapped functions because both need it: the failure path has to see
    // which buffer, zone and rewrite were in progress.
    BlkKeys st(cmop, blkp, trp);
    const char *saved_context = cmop->cmo_expr_context;
    cm_run_trapped(
        cmop,
        [&] {
            while (pars_data_remains(cmop)) {
                // Noted before the keyword is matched, because COUPON_FIX later replaces the text
                // from this point on. It is taken anew on each pass, since CONTINUED may have
                // brought in another record.
                st.kw_start = cmopars_skip_space(cmop);
                int k = pars_ith_name_from_list2(cmop, blklist, 0, 0, 2, -1);
                if (k < 0) {
                    k = unknown_word(st, mode);
                    if (k < 0) break;
                }
                // The COUPON_FIX guard stays armed only while COUPON_FIX itself and the index and
                // margin that replace it are read. Any other keyword shows that the replacement is
                // finished with, and so does a completed COUPON_MARGIN below. Without this, a
                // failure in a much later keyword would restore text that has long been read.
                if (k != BLKKW_COUPON_INDEX && k != BLKKW_COUPON_FIX && k != BLKKW_COUPON_MARGIN) st.fix.pending = false;
                // Checked apart from the allowed list, which may be null and is not enforced at
                // low checking levels.
                if (k == BLKKW_USE && !trp)
                    cmo_check_keyword_allowed(cmop, nullptr, k, blklist[k], no_allowed_keys, CM_ERRLEVEL_FATAL, 1, "");
                if (allowed && errlevel(cmop) >= CM_ERRLEVEL_MODERATE)
                    cmo_check_keyword_allowed(cmop, nullptr, k, blklist[k], allowed, CM_ERRLEVEL_MODERATE, 1, "");
                one_keyword(st, k);
                if (k == BLKKW_COUPON_MARGIN) st.fix.pending = false;
                if (mode == BLKKEYS_ONE) break;
            }
            end_of_block(st);
            cmop->cmo_expr_context = saved_context;
        },
        [&] {
            // The context may still be the delay kind set by zone_expr, which does not reach its
            // own reset when the parser raises. The caller's value is put back first, then the
            // open zone, the temporary references, the lent buffer and the rewritten text are
            // dealt with. end_of_block is not run on this path.
            cmop->cmo_expr_context = saved_context;
            st.zone.abandon();
            cm_free_temp_zone_indrefp(cmop);
            if (st.bdcenter) cm_free_tmpbuff(cmop, &st.bdcenter);
            st.fix.restore(cmop);
        });
}
