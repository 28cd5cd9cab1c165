/*
** Collateral transaction files (CDX): the reader that applies one file as
** a transaction set, and the record-file layer's message callback.
**
** A set that fails at any of its transactions is undone whole, newest
** first and the failing transaction included, before the reader returns:
** the collateral list and the cash are then as they were before the set.
*/
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/collat/cmocdx.h"
#include "engine/collat/cmocdx_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "recfile/datapipe.h"
#include "sys/compdate.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

// A word's position here is the index that keyword_of returns and one_transaction uses to pick
// from kKinds, so the two lists must keep the same order. The closing null ends the search loop.
const char *const cdx_keyword_list[] = {"BUY", "SELL", "CHANGE", nullptr};
const char *const kPrefix = "QELM_APPLY_COLLAT_TRANSACT_SET: ";

/* A reason of the reader: the set fails with it. */
struct CdxError {
    // Only the middle of the final message: cmo_pars_cdx adds the asset id, the set number, the
    // file name and the line. A throw leaves the pushed transaction on the deal's list, where
    // undo_set finds it.
    std::string reason;
};

// Ties the open file to the block in cmo_pars_cdx, so it is closed also when an exception leaves
// that block.
struct PipeCloser {
    DATAPIPE *dpp = nullptr;
    ~PipeCloser()
    {
        if (dpp) dp_close_datapipe(&dpp);
    }
};

std::string upper(std::string s)
{
    // The cast matters for bytes above 127: where char is signed they would reach toupper as
    // negative values, which it does not accept.
    for (char &c : s) c = (char)std::toupper((unsigned char)c);
    return s;
}

std::string trim(const std::string &s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    // The last search cannot fail, since a non-blank character was found above. For "  BUY " b is
    // 2, the last is 4, and the length is 4 - 2 + 1 = 3.
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

/* The text of a field's value ("" when empty). */
std::string field_text(DATAPIPE *dpp, int fldno)
{
    // The column's type decides how the value is turned into text. Missing numbers become "", so
    // callers need a single emptiness test whatever the type.
    const DP_DATAVAL &v = dpp->datapipe_datavals[fldno];
    char buf[64];
    switch (v.dpval_type) {
    case DPVAL_STR: return v.dpval_value.dpval_str ? v.dpval_value.dpval_str : "";
    case DPVAL_CHR: return v.dpval_value.dpval_chr ? std::string(1, v.dpval_value.dpval_chr) : "";
    case DPVAL_INT:
        if (v.dpval_value.dpval_int == DP_NA_INT) return "";
        snprintf(buf, sizeof buf, "%d", (int)v.dpval_value.dpval_int);
        return buf;
    case DPVAL_LONG:
        if (v.dpval_value.dpval_long == DP_NA_LONG) return "";
        snprintf(buf, sizeof buf, "%lld", (long long)v.dpval_value.dpval_long);
        return buf;
    case DPVAL_DBL:
        if (v.dpval_value.dpval_dbl <= DP_NA_DBL) return "";
        // Gives whole numbers without a decimal point or trailing zeros: 12345.0 becomes "12345",
        // so a numeric LOAN_ID column still yields a usable id.
        snprintf(buf, sizeof buf, "%.12g", v.dpval_value.dpval_dbl);
        return buf;
    default: return "";
    }
}

/* The leading integer of a text; false when it has none. */
bool leading_integer(const std::string &text, long long *valp)
{
    const std::string t = trim(text);
    const char *p = t.c_str();
    char *end = nullptr;
    // Text after the digits is ignored, so "20240115 x" gives 20240115. When nothing could be
    // read, end stays at p and the caller's value is left untouched.
    const long long v = std::strtoll(p, &end, 10);
    if (end == p) return false;
    *valp = v;
    return true;
}

int keyword_of(const std::string &trans)
{
    // Only the first word counts, in any letter case: " buy more" gives "BUY" and index 0. The
    // whole word is compared, so "BUYER" matches nothing and gives -1.
    const std::string t = upper(trim(trans));
    const std::string word = t.substr(0, t.find_first_of(" \t"));
    for (int i = 0; cdx_keyword_list[i]; i++)
        if (word == cdx_keyword_list[i]) return i;
    return -1;
}

bool is_comment(const std::string &trans)
{
    // A blank TRANS field counts as a comment too, so empty rows are passed over.
    const std::string t = trim(trans);
    return t.empty() || t[0] == '!';
}

const int kKinds[] = {CDX_BUY, CDX_SELL, CDX_CHANGE};

/* A message about the file itself: it is the set's whole message. */
struct CdxFileError {
    std::string msg;
};

/* One applied file. */
struct CdxReader {
    CMO *cmop;
    const char *fname;
    int n;
    POOL_INFO **vpips;
    // May be null: the transactions then carry set number 0 and no range of sequence numbers is
    // kept.
    CDX_TRANSACT_SET *setp;
    DATAPIPE *dpp = nullptr;
    int fld_trans = -1, fld_date = -1, fld_amount = -1, fld_price = -1, fld_loan_id = -1, fld_ref = -1;
    // Goes up in next_record, so continuation and schedule lines count as well, and an error names
    // the last record read rather than the one where the transaction began.
    int lineno = 0;
    // The deal's highest group number as it stood before the first transaction; by_ref measures
    // new loans against it.
    int max_groupno = 0;
    // The loan named in an error message. It goes back to a blank for each transaction, so a
    // failure before the loan is known does not name the previous one.
    std::string asset_id = " ";

    /* The next record; false at the end of the file. */
    bool next_record()
    {
        const int rc = dp_read_datapipe(dpp);
        if (rc == DP_READ_EOF) return false;
        // The reason is taken from the deal's message buffer, which cm_datapipe_errmsg fills when
        // the record-file layer reports something.
        if (rc != DP_READ_OK) throw CdxError{cm_cmoerrp(cmop)->cmoerr_msgbuf};
        lineno++;
        return true;
    }

    // Joins a REF value with the records that continue it. A trailing "_" is dropped and the next
    // record's TRANS text added on a new line: "A_", "B_", "C" become "A\nB\nC". This moves the
    // reader forward, so the main loop in run never sees those records.
    std::string ref_text(const std::string &first)
    {
        std::string text = first;
        while (!text.empty() && text.back() == '_') {
            text.pop_back();
            if (!next_record()) throw CdxError{"Last line in CDX file assumes continuation: \"\\\" "};
            const std::string line = field_text(dpp, fld_trans);
            // A blank line or one starting with a keyword is refused as a continuation; otherwise
            // the next transaction would be swallowed into this loan's text.
            if (trim(line).empty() || keyword_of(line) >= 0) throw CdxError{"Bad continuation line in CDX file "};
            text += "\n" + line;
            if (text.size() > CDX_REF_TEXT_MAX) throw CdxError{"CDX line with continuations is too long "};
        }
        // Only the REF field itself is searched, not its continuations, and SCHEDULE must come
        // after AMORT. Without both words the joined text is complete.
        const std::string up = upper(first);
        const size_t amort = up.find("AMORT");
        if (amort == std::string::npos || up.find("SCHEDULE", amort) == std::string::npos) return text;
        /* The amortisation schedule follows in the TRANS fields, up to and
        ** including the first line that starts with "!". */
        bool first_line = true;
        for (;;) {
            if (!next_record())
                throw CdxError{first_line ? "Missing schedule header in CDX file"
                                          : "Missing schedule or a schedule in CDX file must be followed by the "
                                            "comment line starting with !"};
            const std::string line = field_text(dpp, fld_trans);
            const bool header = upper(line).find("SCHEDULE") != std::string::npos;
            if (first_line && !header) throw CdxError{"Missing schedule header in CDX file"};
            if (keyword_of(line) >= 0) throw CdxError{"Bad schedule line in CDX file "};
            // A further header means another schedule begins, so a "!" line is put in to close the
            // one before. The first header needs none.
            if (header && !first_line) text += "\n!";
            text += "\n" + line;
            if (text.size() > CDX_REF_TEXT_MAX) throw CdxError{"CDX line with continuations is too long "};
            first_line = false;
            // The closing "!" line has already been added to the text by now, so the last schedule
            // ends the same way as the earlier ones.
            if (!trim(line).empty() && trim(line)[0] == '!') return text;
        }
    }

    POOL_INFO *make_pip(const std::string &text)
    {
        void *result = nullptr;
        // Cleared first, so that a message found there after a failure belongs to this call and
        // not to an earlier one.
        cm_cmoerrp(cmop)->cmoerr_msgbuf[0] = 0;
        if (qelm_make_struct(cmop->cmo_assoc_qelmp, 1, text.c_str(), &result) || !result)
            throw CdxError{cm_cmoerrp(cmop)->cmoerr_msgbuf[0] ? cm_cmoerrp(cmop)->cmoerr_msgbuf : "failed to make PIP"};
        return (POOL_INFO *)result;
    }

    // Puts a new transaction at the head of the deal's list before any of its fields are checked.
    // That order lets undo_set reach a transaction that fails halfway.
    CDX_TRANSACT *push(int kind)
    {
        auto *trp = (CDX_TRANSACT *)norvasys_sizemalloc_exact(sizeof(CDX_TRANSACT), &cmop->cmo_sys, nullptr);
        trp->ctr_setno = setp ? setp->cts_setno : 0;
        trp->ctr_kind = kind;
        trp->ctr_next = cmop->cmo_transact_last;
        // Numbers run on over all sets of the deal: after 7 comes 8, and an empty list starts at
        // 1. cmo_pars_cdx works out its undo limit by the same rule.
        trp->ctr_seqno = trp->ctr_next ? trp->ctr_next->ctr_seqno + 1 : 1;
        cmop->cmo_transact_last = trp;
        if (setp) {
            // Zero means that the set has no transaction yet, so the first number is stored once
            // while the last moves with each push.
            if (!setp->cts_first_seqno) setp->cts_first_seqno = trp->ctr_seqno;
            setp->cts_last_seqno = trp->ctr_seqno;
        }
        return trp;
    }

    // Handles a row without LOAN_ID, where REF describes the loan itself. Only BUY of a loan not
    // yet in the collateral list and CHANGE are accepted here.
    void by_ref(CDX_TRANSACT *trp)
    {
        const std::string ref = field_text(dpp, fld_ref);
        if (trim(ref).empty()) throw CdxError{"LOAN_ID or REF fields must be filled  "};
        const std::string text = ref_text(ref);
        trp->ctr_pip = make_pip(text);
        // Ownership is recorded as soon as the loan exists, so that in the checks below a throw
        // leaves it with the transaction.
        trp->ctr_owns_pip = 1;
        asset_id = trp->ctr_pip->pi_pnum;
        // The second test catches a deal maximum that has risen since run started. With a maximum
        // of 3 at the start, a loan in group 4 is refused, and so is a loan whose making raised
        // the deal's maximum to 4.
        if (trp->ctr_pip->pi_groupno > max_groupno || cmop->cmo_max_groupno > max_groupno)
            throw CdxError{"Loan's group doesn't belong to deal's groups list"};
        switch (trp->ctr_kind) {
        case CDX_SELL: throw CdxError{"SELL transaction should use LOAN_ID field"};
        case CDX_CHANGE:
            if (trp->ctr_amount != 0.0) throw CdxError{"CHANGE transaction should not use AMOUNT field"};
            cm_replace_pip_by_transact(cmop, trp, fname);
            return;
        default: break;
        }
        POOL_INFO *prevp = nullptr, *foundp = nullptr;
        cmo_find_in_collat_list(cmop, trp->ctr_pip->pi_pnum, 0, nullptr, 0, &prevp, &foundp, 0.0);
        if (foundp) throw CdxError{"Additional BUY transaction for loan already in collat list should use LOAN_ID field"};
        // Walking the address of each link lets the append work for an empty list as well, where
        // the deal's own head pointer is set.
        POOL_INFO **tailp = &cmop->cmo_mpip;
        while (*tailp) tailp = &(*tailp)->pi_nextp;
        *tailp = trp->ctr_pip;
        trp->ctr_pip->pi_nextp = nullptr;
        // The collateral list holds the loan from here on, so the transaction must give up
        // ownership. ctr_in_effect is set only once the loan is linked.
        trp->ctr_owns_pip = 0;
        trp->ctr_in_effect = 1;
        // ALL is only a marker; for a new loan it is replaced by the original balance before
        // cm_transact_calc runs.
        if (trp->ctr_amount == CDX_AMOUNT_ALL) trp->ctr_amount = trp->ctr_pip->pi_origbal;
    }

    void by_loan_id(CDX_TRANSACT *trp, const std::string &loan_id)
    {
        const std::string key = upper(trim(loan_id));
        asset_id = key;
        // An id with one of these qualifiers may exceed the 20 characters allowed for a plain one.
        trp->ctr_qualified_id = key.find("::TR=") != std::string::npos || key.find("::SEQNO=") != std::string::npos;
        if (!trp->ctr_qualified_id && key.size() > 20) throw CdxError{"LOAN_ID field is too long  "};
        POOL_INFO *prevp = nullptr, *foundp = nullptr;
        switch (trp->ctr_kind) {
        case CDX_CHANGE: throw CdxError{"CHANGE transaction should not use LOAN_ID field"};
        case CDX_BUY:
            // Buying by id adds to a loan already held, so the kind changes. The amount must be a
            // real figure, as neither zero nor ALL says how much to add.
            trp->ctr_kind = CDX_BUY_ADDL;
            if (trp->ctr_amount == 0.0)
                throw CdxError{"Require non-zero AMOUNT field for additional BUY transaction with LOAN_ID"};
            if (trp->ctr_amount == CDX_AMOUNT_ALL)
                throw CdxError{"Incorrect AMOUNT ALL for additional BUY transaction with LOAN_ID"};
            cmo_find_in_collat_list(cmop, key.c_str(), n, vpips, 0, &prevp, &foundp, trp->ctr_amount);
            if (!foundp)
                throw CdxError{"For for additional BUY transaction with LOAN_ID asset is not found in collat list"};
            trp->ctr_pip = foundp;
            return;
        default: break;
        }
        /* SELL */
        cmo_find_in_collat_list(cmop, key.c_str(), n, vpips, 1, &prevp, &foundp, trp->ctr_amount);
        if (!foundp) throw CdxError{"For SELL transaction asset is not found in collat list"};
        trp->ctr_pip = foundp;
        // Against an original balance of 100, selling 40 is a partial sale and the loan stays in
        // the list. Selling 100, 150 or ALL takes the whole loan, and the amount is set to 100.
        if (trp->ctr_amount != CDX_AMOUNT_ALL && trp->ctr_amount < foundp->pi_origbal) {
            trp->ctr_kind = CDX_SELL_PART;
            return;
        }
        trp->ctr_amount = foundp->pi_origbal;
        // Notes the neighbour in front before the loan is unlinked, as its place in the list is
        // lost afterwards. Both texts are given as null when the loan was first.
        cdx_set_text(cmop, &trp->ctr_prev_id, prevp ? prevp->pi_pnum : nullptr);
        cdx_set_text(cmop, &trp->ctr_prev_trname, prevp ? prevp->pi_type : nullptr);
        cdx_unlink_pip(cmop, foundp);
        // Out of the list, the loan is held by the transaction alone.
        trp->ctr_owns_pip = 1;
        trp->ctr_in_effect = 1;
    }

    void check_date(CDX_TRANSACT *trp)
    {
        // Keeps year and month and puts in the collateral day: 20240315 with day 25 gives 20240300
        // + 25 = 20240325. With d1 one month later, at 20240425, both ends are accepted.
        const int64_t d0 = cmop->cmo_latest_coll_paydate / 100 * 100 + cmop->cmo_coll_day;
        const int64_t d1 = addmo_yyyymmdd(d0, 1);
        if (trp->ctr_date < d0)
            throw CdxError{cmopars_fmt("Transaction DATE(%ld) earlier than latest update determination date (%ld)",
                                       (long)trp->ctr_date, (long)d0)};
        if (trp->ctr_date <= d1) return;
        switch (cmop->cmo_itset_future_mode) {
        // This mode pulls a late date back to d1 instead of failing, which changes the stored
        // transaction.
        case 1: trp->ctr_date = d1; return;
        case 0:
            throw CdxError{cmopars_fmt("Transaction DATE(%ld) later than first forecasted payment determination date "
                                       "(%ld) ",
                                       (long)trp->ctr_date, (long)d1)};
        case 2:
            throw CdxError{cmopars_fmt("Transaction DATE(%ld) later than first forecasted payment determination date "
                                       "(%ld) and ITSET_FUTURE_AS_FORECAST mode is not supported ",
                                       (long)trp->ctr_date, (long)d1)};
        default: return;
        }
    }

    void one_transaction(int kind)
    {
        // Pushed before anything is read, so every error below can be undone with the set.
        CDX_TRANSACT *trp = push(kKinds[kind]);
        asset_id = " ";
        /* 2 */
        long long date = 0;
        const DP_DATAVAL &dv = dpp->datapipe_datavals[fld_date];
        // A missing or unreadable date ends up as 0 and is left to valid_yyyymmdd, so there is a
        // single error for every bad form.
        if (dv.dpval_type == DPVAL_INT && dv.dpval_value.dpval_int != DP_NA_INT) date = dv.dpval_value.dpval_int;
        else if (dv.dpval_type == DPVAL_LONG) date = dv.dpval_value.dpval_long;
        else if (!leading_integer(field_text(dpp, fld_date), &date)) date = 0;
        if (!valid_yyyymmdd(date)) throw CdxError{"Incorrect DATE field "};
        trp->ctr_date = date;
        const std::string amount = trim(field_text(dpp, fld_amount));
        // An empty AMOUNT leaves the amount at zero, which CHANGE requires and an additional BUY
        // refuses.
        if (upper(amount) == "ALL") trp->ctr_amount = CDX_AMOUNT_ALL;
        else if (!amount.empty()) {
            char *end = nullptr;
            trp->ctr_amount = std::strtod(amount.c_str(), &end);
            // The whole field must be a number, so "100x" is refused.
            if (*end) throw CdxError{"Incorrect AMOUNT field format "};
        }
        const DP_DATAVAL &pv = dpp->datapipe_datavals[fld_price];
        if (pv.dpval_type == DPVAL_DBL) trp->ctr_price = pv.dpval_value.dpval_dbl <= DP_NA_DBL ? 0.0 : pv.dpval_value.dpval_dbl;
        else {
            long long price = 0;
            const std::string t = trim(field_text(dpp, fld_price));
            if (!t.empty() && !leading_integer(t, &price)) throw CdxError{"Incorrect PRICE field format "};
            trp->ctr_price = (double)price;
        }
        /* 3, 4 */
        const std::string loan_id = field_text(dpp, fld_loan_id);
        if (trim(loan_id).empty()) by_ref(trp);
        else by_loan_id(trp, loan_id);
        /* 5 */
        if (trp->ctr_pip->pi_agency == PI_AGENCY_CASH && trp->ctr_kind != CDX_CHANGE)
            throw CdxError{"Only CHANGE transaction is permitted on CASH collateral element "};
        /* 6, 7 */
        check_date(trp);
        char msg[1024];
        // Comes after check_date, so the calculation works with the date that may have been moved
        // there.
        if (cm_transact_calc(cmop, trp, 1, msg, sizeof msg)) throw CdxError{msg};
    }

    int run()
    {
        const std::string mandatory = cmopars_fmt(
            "%sUnable to find one of the mandatory fields \"TRANS\", \"DATE\", \"AMOUNT\", \"PRICE\", \"LOAN_ID\" or "
            "\"REF\"in CDX file %s",
            kPrefix, fname);
        fld_trans = dp_fldname_to_fldno(dpp, "TRANS");
        fld_date = dp_fldname_to_fldno(dpp, "DATE");
        fld_amount = dp_fldname_to_fldno(dpp, "AMOUNT");
        fld_price = dp_fldname_to_fldno(dpp, "PRICE");
        fld_loan_id = dp_fldname_to_fldno(dpp, "LOAN_ID");
        fld_ref = dp_fldname_to_fldno(dpp, "REF");
        // All six columns must exist even if no row fills them, because one_transaction indexes
        // the values by these numbers.
        if (fld_trans < 0 || fld_date < 0 || fld_amount < 0 || fld_price < 0 || fld_loan_id < 0 || fld_ref < 0)
            throw CdxFileError{mandatory};
        dp_seek_datapipe(dpp, 0, 0);
        // The starting point for counting, taken after the rewind and before the first record is
        // read.
        lineno = dpp->datapipe_fmt_lineno;
        max_groupno = cmop->cmo_max_groupno;
        while (next_record()) {
            const std::string trans = field_text(dpp, fld_trans);
            if (is_comment(trans)) continue;
            const int kind = keyword_of(trans);
            // A row with some other word in TRANS is passed over, not reported.
            if (kind < 0) continue;
            one_transaction(kind);
        }
        return 0;
    }
};

/* Undoes the set's transactions, newest first; the set then holds none. */
void undo_set(CMO *cmop, CDX_TRANSACT_SET *setp, int32_t first_seqno)
{
    // Takes the newest transaction afresh on each turn. With first_seqno 5 and a list ending at 7,
    // it removes 7, 6 and 5 and stops at 4, which belongs to earlier work.
    while (CDX_TRANSACT *trp = cmop->cmo_transact_last) {
        if (first_seqno <= 0 || trp->ctr_seqno < first_seqno) break;
        cm_remove_last_transact(cmop);
    }
    if (setp) setp->cts_first_seqno = setp->cts_last_seqno = 0;
}

} // namespace

void cm_datapipe_errmsg(void *userp, const char *msg)
{
    CMO *cmop = (CMO *)userp;
    if (!cmop || !msg) return;
    // Bounded by the buffer's size, so a longer message is cut short.
    snprintf(cm_cmoerrp(cmop)->cmoerr_msgbuf, sizeof cm_cmoerrp(cmop)->cmoerr_msgbuf, "%s", msg);
}

// Returns 0 when the whole file was applied, 1 when there is no input or cmo_access refuses the
// file, and 2 when an error message has been set on the deal.
int cmo_pars_cdx(CMO *cmop, const char *fname, const char *text, int n, POOL_INFO **vpips, CDX_TRANSACT_SET *setp)
{
    if (!fname || !*fname) {
        if (!text) return 1;
        cm_set_error(cmop, cmopars_fmt("%sReading CDX file (%.200s) from memory is not implemented yet. ", kPrefix, text)
                               .c_str());
        return 2;
    }
    std::string name = fname;
    if (cmo_access(cmop, name.data())) return 1;
    if (setp) setp->cts_first_seqno = setp->cts_last_seqno = 0;
    // Must be worked out before the first push: it is the boundary between this set's transactions
    // and those already there.
    const int32_t first_seqno = cmop->cmo_transact_last ? cmop->cmo_transact_last->ctr_seqno + 1 : 1;
    CdxReader r{cmop, fname, n, vpips, setp};
    std::string failure;
    {
        PipeCloser pipe;
        CmoTrap trap(cmop);
        try {
            cm_cmoerrp(cmop)->cmoerr_msgbuf[0] = 0;
            /* The layer's own memory path: an allocation failure inside it
            ** then comes back as a failed open or read, with the handle's
            ** partial state released by the layer, instead of a jump out of
            ** the layer's middle. */
            pipe.dpp = dp_open_datapipe(fname, DP_DATA_READ, fname, DP_FMT_IN_DATA, cm_datapipe_errmsg, cmop);
            if (!pipe.dpp) {
                failure = cmopars_fmt("%sCan't open file %s  %s ", kPrefix, fname, cm_cmoerrp(cmop)->cmoerr_msgbuf);
            } else {
                r.dpp = pipe.dpp;
                try {
                    r.run();
                } catch (const CdxFileError &e) {
                    failure = e.msg;
                } catch (const CdxError &e) {
                    failure = cmopars_fmt("APPLY TRANSACTION: %s: %s, transaction set #%d (%s - line %d) ",
                                          e.reason.c_str(), r.asset_id.c_str(), setp ? setp->cts_setno : 0, fname,
                                          r.lineno);
                }
            }
            if (!failure.empty() && pipe.dpp) dp_close_datapipe(&pipe.dpp); /* the file first */
            // Runs while the trap is still active, so a jump raised during the undo is caught
            // below as well.
            if (!failure.empty()) undo_set(cmop, setp, first_seqno);
            trap.end();
        } catch (const norva::CmoJump &j) {
            // An engine error that jumps out gets the same cleanup as an ordinary failure, and is
            // then handed on to the caller's handler instead of becoming a return code.
            trap.restore();
            if (pipe.dpp) dp_close_datapipe(&pipe.dpp);
            undo_set(cmop, setp, first_seqno);
            trap.pass_on(j);
        }
    }
    if (failure.empty()) return 0;
    // Reported only after the block has ended, when the undo is complete and the trap is gone.
    cm_set_error(cmop, failure.c_str());
    return 2;
}

void cm_free_transact_set(CMO *cmop, CDX_TRANSACT_SET **setpp)
{
    CDX_TRANSACT_SET *setp = *setpp;
    if (!setp) return;
    // The size passed when freeing includes the terminating zero.
    if (setp->cts_fname) norvasys_free(setp->cts_fname, (int64_t)strlen(setp->cts_fname) + 1, &cmop->cmo_sys, nullptr);
    norvasys_free(setp, (int64_t)sizeof(CDX_TRANSACT_SET), &cmop->cmo_sys, nullptr);
    *setpp = nullptr;
}

void cm_free_transact_sets(CMO *cmop)
{
    if (!cmop->cmo_v_transact_sets) return;
    // The table has CMO_MAX_TRANSACT_SETS + 1 slots, hence the inclusive bound. Empty slots are
    // passed over by cm_free_transact_set.
    for (int i = 0; i <= CMO_MAX_TRANSACT_SETS; i++) cm_free_transact_set(cmop, &cmop->cmo_v_transact_sets[i]);
    norvasys_free(cmop->cmo_v_transact_sets, (int64_t)sizeof(CDX_TRANSACT_SET *) * (CMO_MAX_TRANSACT_SETS + 1),
                  &cmop->cmo_sys, nullptr);
    // Clearing the pointer makes a second call return at once.
    cmop->cmo_v_transact_sets = nullptr;
    cmop->cmo_last_transact_set = 0;
}

CM_RELEASE_HOOK(CMO_REL_TRANSACT_SETS, cm_free_transact_sets); /* released with the deal (cm_free) */
