/*
** The distribution tables of an update file: per tranche (or collateral,
** credit, expense or hedge pseudo tranche) what was distributed in the
** month. A table is its record word, an optional VERSION with, from version
** 4, a title line naming the columns, one row per tranche and a closing
** record that starts with "!".
*/
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/load/cmodealref.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"

// An entry's position is the slot of t_dist it fills, 0 to 25, so the order is fixed: "Bal$Ntl" at
// position 6 is t_dist[6]. The loops over 26 items below count on this length, and the null
// pointer ends the title search.
const char *const qelmdist_name_list[] = {
    "Princ$Paid",     "Int$Paid",     "Princ$Sched",  "Princ$Unsch",   "Princ$AccDir",     "Princ$Accru",
    "Bal$Ntl",        "BeginBal$NTL", "Princ$Optimal", "Princ$Loss",   "Princ$RealLoss",   "Princ$RLossAccum",
    "Int$Optimal",    "Int$PaidBack", "Int$ShfNSup",  "Int$ShfSup",    "Int$ShfAccum",     "Int$RealLoss",
    "Prep$Penalty",   "Excessdef$Int", "Class%Prepay", "ClassEntitl",  "PYbasis$Bal",      "CoupcapShf",
    "AccumCoupcapShf", "PaybackCPcapShort", nullptr};
const char *const qelmdist_collat_name_list[] = {
    "Princ$Paid",   "Int$Paid",     "Princ$Sched",   "Princ$Unsch", "Orig$Bal",  "Prev$Bal",   "Cur$Bal",
    "Princ$Liquid", "Princ$Recov",  "Servfee$Gross", "Servfee$Mast", "Servfee$Comp", "Servfee$Trust",
    "GrossMargin",  "Expenses",     "Loss$Accum",    "ShiftInt%",   "ReduceTest", "Negam",      "Excessdef$Int",
    "Prep$Penalty", nullptr};
// Runs parallel to the collateral titles: entry i is the slot for title i. "Negam" is title 18 and
// goes to slot 7, "ShiftInt%" is title 16 and goes to slot 20. A title added to one list needs its
// slot at the same place in the other.
const int qelmdist_collat_dist_list[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 21, 7, 19, 18};
const char *const qelmdist_credit_name_list[] = {"Cur$Reinv", "Cur$Deposit", "Withd$Intshort", "Withd$Loss",
                                                 "Withd$Excess", "Cur$Bal", "Init$Bal", "Withd$Other",
                                                 "Bal$Cap", "TotPay$Cap", nullptr};
// The slots follow the order of a credit row before version 4: 13 and 14 first, then 2 to 6 and 8
// to 10.
const int qelmdist_credit_dist_list[] = {13, 14, 2, 3, 4, 5, 6, 8, 9, 10};
const char *const qelmdist_expense_name_list[] = {"Cur$Due", "Cur$Paid", "Cur$Unpaid", nullptr};
// Due comes before paid in the titles, but paid is slot 0 and due slot 1, as principal and
// interest are for tranches.
const int qelmdist_expense_dist_list[] = {1, 0, 2};
const char *const qelmdist_hedge_name_list[] = {"Int$Paid", "Bal$Ntl", nullptr};
const int qelmdist_hedge_dist_list[] = {1, 6};

namespace {

// The values index the tables array in item_of_title, so its rows must stay in this order.
enum { KIND_TRANCHE = 0, KIND_COLLAT = 1, KIND_CREDIT = 2, KIND_EXPENSE = 3, KIND_HEDGE = 4 };
enum { MAX_NAME = 20, COUPONCAP_SLOT = 4, NO_ACCUM = 3 };
/* pbbr_when of an entry that takes effect after the payment: the month's
** amounts are those of the entry before it. */
enum { PBBR_USE_ALT = 1 };
// Slots of the tranche list that hold a standing balance or an accumulation and not one month's
// amount: Bal$Ntl, Princ$RLossAccum, Int$ShfAccum, PYbasis$Bal and AccumCoupcapShf.
constexpr int kLargeItems[] = {6, 11, 16, 22, 24};

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

const char *dealname(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* The item index of a column title of the table kind, -1 unknown. */
int item_of_title(int kind, const char *title)
{
    struct Names {
        const char *const *names;
        const int *items;
    };
    static const Names tables[] = {{qelmdist_name_list, nullptr},
                                   {qelmdist_collat_name_list, qelmdist_collat_dist_list},
                                   {qelmdist_credit_name_list, qelmdist_credit_dist_list},
                                   {qelmdist_expense_name_list, qelmdist_expense_dist_list},
                                   {qelmdist_hedge_name_list, qelmdist_hedge_dist_list}};
    // The index is not checked here; pars_distribution refuses kinds outside the enum before a
    // title is looked up.
    const Names &t = tables[kind];
    for (int i = 0; t.names[i]; i++)
        if (strcasecmp(t.names[i], title) == 0) return t.items ? t.items[i] : i;
    return -1;
}

bool is_collat_type(const TRANCHE *trp)
{
    return trp->t_kind == TRANCHE_KIND_COLLAT || trp->t_kind == TRANCHE_KIND_XRS_COLLAT || trp->t_kind > 99;
}

/* The table kind whose rows a tranche takes. */
int kind_of_tranche(const TRANCHE *trp)
{
    if (is_collat_type(trp)) return KIND_COLLAT;
    if (trp->t_credit) return KIND_CREDIT;
    if (trp->t_expensep) return KIND_EXPENSE;
    if (trp->t_hedge || trp->t_hedge_leg) return KIND_HEDGE;
    return KIND_TRANCHE;
}

// Leaves version at 0 when the table has no VERSION word. The items list is filled from version 4
// on only; older rows have a fixed column order.
void read_header(CMO *cmop, int kind, int &version, std::vector<int> &items)
{
    version = 0;
    if (!pars_maybe_word(cmop, "VERSION")) return;
    version = (int)pars_longint(cmop);
    if (version < 4) return;
    if (cm_rdrec_v3(cmop, 1, 3, nullptr) != 0) return;
    pars_maybe_char(cmop, '!');
    pars_exact_word(cmop, "NAME");
    while (pars_data_remains(cmop)) {
        char title[MAX_NAME + 8] = {0};
        cm_pars_item_name(cmop, title, MAX_NAME, 0, "Tranche Distribution Title");
        int item = -1;
        // An "NA" column keeps its place in the list with slot -1, so each row still reads a value
        // for it and drops it. Leaving it out would shift the columns after it by one.
        if (strcasecmp(title, "NA") != 0) {
            item = item_of_title(kind, title);
            if (item < 0)
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                      cmopars_fmt("unknown distribution item name - %s", title).c_str());
        }
        items.push_back(item);
    }
}

/* The rescaling of reported items of a tranche whose blocks have balance
** reductions, by the reductions of its first block: balances and
** accumulations by the entry in force, the month's amounts by the entry of
** the month before when the entry in force takes effect after the payment
** (falling back to the entry in force), the class percentages not at all;
** then each rescaled item by the fraction of the entry first applied. */
void rescale_by_reductions(CMO *cmop, TRANCHE *trp)
{
    // The entry may hold the block itself or only its number, so the number is looked up when the
    // pointer is null. A tranche without blocks keeps its amounts as reported.
    const BLOCK *blkp = trp->t_block_list ? trp->t_block_list->trblk_blkp : nullptr;
    if (!blkp && trp->t_block_list) blkp = cmo_blockno_p(cmop, trp->t_block_list->trblk_blockno);
    if (!blkp) return;
    const PBBR *curp = blkp->pb_pbbr_cur;
    // The entry before is used only when it exists and its factor is above 0; otherwise altp is
    // curp, which may itself be null.
    const PBBR *altp = curp && curp->pbbr_when == PBBR_USE_ALT && blkp->pb_pbbr_prev &&
                               blkp->pb_pbbr_prev->pbbr_factor > 0
                           ? blkp->pb_pbbr_prev
                           : curp;
    const PBBR *scalep = blkp->pb_pbbr_start && blkp->pb_pbbr_start->pbbr_balance > 0 ? blkp->pb_pbbr_start : nullptr;
    for (int item = 0; item < 26; item++) {
        if (trp->t_pbbr_structure == 2) {
            fatal(cmop, cmopars_fmt("For deal %.200s tranche %s, blocks have different ORIGBAL_REDUCED_TO structure, "
                                    "CDU can't have tranche level reported info",
                                    dealname(cmop), trp->t_name));
            return;
        }
        if (item == 20 || item == 21) continue;
        bool large = false;
        for (int k : kLargeItems) large = large || k == item;
        const PBBR *byp = large ? curp : altp;
        // With a current factor of 0.5 that takes effect after the payment, a previous factor of
        // 0.8 and a first factor of 0.9, a balance of 400 becomes 400 / 0.5 * 0.9 = 720, and a
        // month's amount of 40 becomes 40 / 0.8 * 0.9 = 45. A missing entry or a factor of 0 or
        // less skips the division.
        if (byp && byp->pbbr_factor > 0) trp->t_dist[item] /= byp->pbbr_factor;
        if (scalep) trp->t_dist[item] *= scalep->pbbr_factor;
    }
}

// True when at least one block of the tranche belongs to a class whose coupon cap slot is set to
// NO_ACCUM. Blocks are compared by address, so an entry that has only a number is resolved to its
// record first.
bool no_accum_couponcap(CMO *cmop, const TRANCHE *trp)
{
    for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *blkp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
        if (!blkp) continue;
        for (const CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp) {
            if (cp->class_shortfalls_earn_int[COUPONCAP_SLOT] != NO_ACCUM || !cp->class_vblkp) continue;
            for (int i = 0; i < cp->class_nblocks; i++)
                if (cp->class_vblkp[i] == blkp) return true;
        }
    }
    return false;
}

// Moves the cursor past the tranche name to the first value of the row; the name itself is
// dropped.
void skip_name(CMO *cmop)
{
    char name[MAX_NAME * 4] = {0};
    cm_pars_trname(cmop, name);
}

} // namespace

// Expects the cursor just after the name. It stores the row's values in t_dist, then rescales them
// for balance reductions, and last clears the coupon cap accumulation where none is kept.
void pars_one_tranche_distribution(CMO *cmop, TRANCHE *trp, int kind, int version, int ncols, const int *items)
{
    // A table without a VERSION word is recorded as version 1.
    trp->t_dist_version = (unsigned char)(version > 0 ? version : 1);
    trp->t_dist_read = 1;
    double *d = trp->t_dist;
    if (version >= 4) {
        // A tranche of another kind takes nothing from the row. Its values stay unread, which does
        // no harm to the next row because the caller goes on to a new record.
        if (kind_of_tranche(trp) != kind) return;
        // Values are placed by the titles of the header, so columns may come in any order. Slots
        // without a column keep what they held.
        for (int c = 0; c < ncols; c++) {
            const double v = pars_dblna(cmop);
            if (items[c] >= 0 && items[c] < 26) d[items[c]] = v;
        }
        // In a forecasted update dated no later than the archive date, collateral shows no
        // principal paid, whatever the row says.
        if (cmop->cmo_forecasted_cdu && cmop->cmo_pars_cdu_date <= cmop->cmo_archive_cdu_date && is_collat_type(trp))
            d[0] = 0;
    } else {
        // Before version 4 the position in the row alone tells the slot, so these lists must keep
        // the order of the columns. Each covers what follows the two leading values read below.
        static const int credit_items[] = {2, 3, 4, 5, 6, 8, 9, 10};
        static const int old_collat_items[] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 20, 21, 14};
        static const int other_items[] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 21, 7, 17};
        const int *list = other_items;
        size_t n = sizeof other_items / sizeof other_items[0];
        if (kind == KIND_CREDIT) {
            d[13] = pars_dblna(cmop);
            d[14] = pars_dblna(cmop);
            list = credit_items, n = sizeof credit_items / sizeof credit_items[0];
        } else {
            // Interest stands before principal in the old rows, so slot 1 is read before slot 0.
            d[1] = pars_dblna(cmop);
            d[0] = pars_dblna(cmop);
            if (kind == KIND_COLLAT && version < 3)
                list = old_collat_items, n = sizeof old_collat_items / sizeof old_collat_items[0];
        }
        for (size_t i = 0; i < n; i++) d[list[i]] = pars_dblna_collars(cmop);
        // The collateral row before version 3 has no column for slot 16, so a fixed value is
        // stored there and nothing is read. The other rows, credit apart, end with one more
        // number, for slot 18.
        if (kind == KIND_COLLAT && version < 3)
            d[16] = -8888888;
        else if (kind != KIND_CREDIT)
            d[18] = pars_dblna(cmop);
    }
    if (trp->t_pbbr_structure == 2) {
        fatal(cmop, cmopars_fmt("For deal %.200s tranche %s, blocks have different ORIGBAL_REDUCED_TO structure, CDU "
                                "can't have tranche distribution info",
                                dealname(cmop), trp->t_name));
        return;
    }
    if (trp->t_pbbr_structure != 0) rescale_by_reductions(cmop, trp);
    if (kind == KIND_TRANCHE && no_accum_couponcap(cmop, trp)) d[24] = 0;
}

// Takes the table from its record word to the closing record. The header must be read before the
// rows, since it gives the version and the column slots that each row is read by.
void pars_distribution(CMO *cmop, int kind)
{
    if (kind < KIND_TRANCHE || kind > KIND_HEDGE) {
        fatal(cmop, "pars_distribution: bad table kind");
        return;
    }
    /* The record word, unless the caller has read it. */
    char *p = cmopars_skip_space(cmop);
    // A cursor already at VERSION means that the record word is gone; skipping here would lose the
    // version.
    if (isalpha((unsigned char)*p) && !pars_peek_len(cmop, "VERSION")) skip_past_end_of_tkn(cmop);
    pars_maybe_char(cmop, ':');
    int version = 0;
    std::vector<int> items;
    read_header(cmop, kind, version, items);
    cmop->cmo_dist_seen = 1;
    if (cm_rdrec_v3(cmop, 1, 3, nullptr) != 0) return;
    while (*cmopars_skip_space(cmop) != '!') {
        // The position before the name is kept because a row may have to be read again for another
        // tranche of the same name.
        char *start = cmopars_cursor(cmop);
        char name[MAX_NAME * 4] = {0};
        cm_pars_trname(cmop, name);
        char *after = cmopars_cursor(cmop);
        std::string key = name;
        int trno = get_tranche_int_choice(cmop, name);
        if (trno < 0 && kind == KIND_COLLAT && isdigit((unsigned char)key[0])) {
            const long n = strtol(key.c_str(), nullptr, 10);
            // Collateral rows may give a bare group number: "0" is looked up as "COLLAT" and "3"
            // as "COLLAT_3".
            key = n == 0 ? "COLLAT" : "COLLAT_" + std::to_string(n);
            std::vector<char> buf(key.begin(), key.end());
            buf.push_back('\0');
            trno = get_tranche_int_choice(cmop, buf.data());
        }
        if (trno >= 0) {
            const TRANCHE *named = cmo_trancheno_p(cmop, trno);
            bool first = true;
            // Tranches that share a name all take the row. For each one after the first, the
            // cursor goes back to the start of the row and past the name, so the same values are
            // read again.
            for (TRANCHE *trp = cmop->cmo_first_trp; named && trp; trp = trp->t_next) {
                if (strcmp(trp->t_name, named->t_name) != 0) continue;
                if (!first) {
                    cmopars_cursor(cmop) = start;
                    skip_name(cmop);
                }
                first = false;
                pars_one_tranche_distribution(cmop, trp, kind, version, (int)items.size(), items.data());
                if (kind == KIND_COLLAT) {
                    const int g = cm_collat_name_to_groupno(cmop, trp->t_name);
                    // Slot 6 is the current balance of a collateral row, taken after any
                    // rescaling.
                    if (GROUP *gp = g >= 0 ? cm_groupp(cmop, g) : nullptr) gp->group_dist_curbal = trp->t_dist[6];
                }
            }
        } else if (kind == KIND_COLLAT && !cmop->cmo_make_collat_tranche) {
            const int g = cm_collat_name_to_groupno(cmop, key.c_str());
            GROUP *gp = g >= 0 ? cm_groupp(cmop, g) : nullptr;
            // Without a collateral tranche the row can only fill the group, and only while its
            // original balance is still 0; a balance already set is not overwritten.
            if (gp && gp->group_origbal == 0) {
                cmopars_cursor(cmop) = after;
                TRANCHE tmp{};
                tmp.t_kind = TRANCHE_KIND_COLLAT;
                pars_one_tranche_distribution(cmop, &tmp, kind, version, (int)items.size(), items.data());
                gp->group_origbal = tmp.t_dist[4];
                // The original balance is taken from any update, the current balance from the
                // latest one only.
                if (cmopars_reading_latest_update(cmop)) gp->group_curbal = tmp.t_dist[6];
            }
        }
        // Moving on by record also passes over rows whose name matched nothing. A failed read ends
        // the table as the closing record does.
        if (cm_rdrec_v3(cmop, 1, 3, nullptr) != 0) return;
    }
}
