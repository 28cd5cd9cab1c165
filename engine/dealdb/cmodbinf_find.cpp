/*
** The deal database: searches with criteria formulas over the tranche
** index (its 102 tranche symbols) and over data-history files (their field
** names, with a key seek on the first-listed assigned field).
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/dealdb/cmodbinf_int.h"
#include "engine/runtime/cmoerr.h"
#include "formula/parseval.h"
#include "sys/compdate.h"

namespace {

/* The symbols of an index search, by number. */
const char *const cmodb_symnames[] = {
    "AD",        "COM",       "CPT",       "LIQ",        "NSJ",          "PAC",           "SCH",
    "SEQ",       "SJ",        "STP",       "SUP",        "TAC",          "XAC",           "PAC1",
    "PAC2",      "ACC",       "DLY",       "FIX",        "FLT",          "INV",           "IO",
    "PO",        "NTL",       "NPR",       "PZ",         "Z",            "LIBOR_1MO",     "LIBOR_3MO",
    "LIBOR_6MO", "LIBOR_1YR", "CMT_3MO",   "CMT_1YR",    "CMT_5YR",      "CMT_7YR",       "CMT_10YR",
    "COFI_11",   "PRIME",     "CMT_3YR",   "CMT_2YR",    "CMT_6MO",      "YEN",           "CMT_30YR",
    "CONTRACT",  "COF",       "CD_6MO",    "MONEY_MKT",  "LIBOR_2YR_SWAP", "LIBOR_10YR_SWAP", "RES",
    "WAL",       "LOCKOUT",   "MATURES",   "PAC_LO",     "PAC_HI",       "PAC_WIDTH",     "WAL_1YR",
    "WAL_2YR",   "WAL_3YR",   "WAL_4YR",   "WAL_5YR",    "WAL_7YR",      "WAL_10YR",      "NET",
    "WAC",       "WAM",       "WALA",      "PSA",        "FNMA_DEAL",    "GNMA_DEAL",     "FHLMC_DEAL",
    "FHLMCG_DEAL", "PRIVATE_DEAL", "WHOLE_LOAN_DEAL", "FNMA", "GNMA",    "FHLMC",         "FHLMCG",
    "WL",        "PHM",       "RFC",       "RYL",        "RYF",          "ADV",           "CWF",
    "CWC",       "INM",       "CMF",       "CAP",        "CMC",          "GEC",           "SMS",
    "NASC",      "PNC",       "CMS",       "SASI",       "GTMH",         "ABS",           "RTC",
    "BT",        "FNMF",      "CHEM",      "TMS",        nullptr};
// The evaluator picks its cases by position in this table, so an entry added or moved in the
// middle would shift the meaning of the symbols behind it. The 102 names are numbered 0 to 101;
// the closing null makes 103 entries.
static_assert(sizeof cmodb_symnames / sizeof *cmodb_symnames == 103, "102 index symbols");

/* The one user function of index and history searches, a placeholder. */
const char *const cmodb_userfuncs[] = {"huhwuzzat", nullptr};

constexpr size_t kMsgSize = 200;

double truth(bool b) { return b ? 1.0 : 0.0; }

bool starts(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

/* 1 when the name occurs inside one of the "_"-separated parts of type. */
bool in_trtype_part(const char *type, const char *name)
{
    if (!type[0]) return false;
    std::string t = type;
    size_t start = 0;
    // The test is a substring search within each part, so one type can satisfy several symbols:
    // "PAC1_IO" gives true for PAC, PAC1 and IO, and a part "PZ" gives true for both PZ and Z.
    for (;;) {
        const size_t end = t.find('_', start);
        const std::string part = t.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.find(name) != std::string::npos) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

/* Years from the database date to the first of a YYMM month; two-digit
** years below 71 are 20YY. */
double years_to(int yymm)
{
    const int yy = yymm / 100, mm = yymm % 100;
    // A yy of 25 becomes 2025, 70 becomes 2070 and 71 becomes 1971.
    const int64_t year = yy < 71 ? 2000 + yy : 1900 + yy;
    const int64_t date = year * 10000 + mm * 100 + 1;
    // The reference date is the one the header scan took from the index file, not the system
    // clock. The difference is in months, so 18 months come out as 1.5 years.
    return modiff_yyyymmdd(date, cmodbinf_curdate) / 12.0;
}

/* The value of an index symbol on a record. */
double cmodb_eval_symnames(void *hostp, int symno, int)
{
    const QELMDBREC *recp = (const QELMDBREC *)hostp;
    const QELMDBREC_TRANCHE &t = recp->qelmdbrec_u.qelmdbrec_tr;
    const char *deal = recp->DEALNAME;
    if (symno >= 0 && symno <= 25) return truth(in_trtype_part(t.TRTYPE, cmodb_symnames[symno]));
    // Symbols 26 to 47 stand in INDEXDEP order: PRIME, number 36, is true for INDEXDEP 10. The
    // negative results of indexdep_number match none of them.
    if (symno >= 26 && symno <= 47) return truth(t.INDEXDEP == symno - 26);
    // This range maps symbols 79 to 98 onto COLTYPE 11 to 30, and the next one maps 99 to 101 onto
    // 32 to 34. COLTYPE 31 falls between them and has its own case, 78.
    if (symno >= 79 && symno <= 98) return truth(t.COLTYPE == symno - 79 + 11);
    if (symno >= 99 && symno <= 101) return truth(t.COLTYPE == symno - 99 + 32);
    const double w = t.RWAL;
    switch (symno) {
    case 48: return truth(t.TRNAME[0] == 'R');
    case 49: return t.RWAL;
    case 50: return years_to(t.RLOCK);
    case 51: return years_to(t.RMATUR);
    case 52: return t.COLLARLO;
    case 53: return t.COLLARHI;
    // When both ends lie above 9990 the width is reported as 0 instead of a difference of two such
    // values; a band from 100 to 250 gives 150.
    case 54: return (t.COLLARLO > 9990.0 && t.COLLARHI > 9990.0) ? 0.0 : t.COLLARHI - t.COLLARLO;
    // The seven bands are open below and closed above, so they neither overlap nor leave gaps: 2.5
    // belongs to symbol 56 and not to 57.
    case 55: return truth(w <= 1.5);
    case 56: return truth(w > 1.5 && w <= 2.5);
    case 57: return truth(w > 2.5 && w <= 3.5);
    case 58: return truth(w > 3.5 && w <= 4.5);
    case 59: return truth(w > 4.5 && w <= 6.0);
    case 60: return truth(w > 6.0 && w <= 8.5);
    case 61: return truth(w > 8.5);
    case 62: return t.NETRATE;
    case 63: return t.WAC;
    case 64: return t.WAM == -999 ? 0.0 : t.WAM;
    case 65: return t.WALA == -999 ? 0.0 : t.WALA;
    case 66: return t.RPSA;
    case 67: return truth(starts(deal, "FNM") || starts(deal, "FNW"));
    case 68: return truth(starts(deal, "GNM"));
    case 69: return truth(starts(deal, "FHL"));
    // A deal name that passes here passes case 69 too; the extra condition is a total length of
    // seven characters.
    case 70: return truth(starts(deal, "FHL") && strlen(deal) == 7);
    case 71:
        // COLTYPE below 10 also admits -1, the value stored for an absent or unrecognised
        // collateral word.
        return truth(!starts(deal, "FHL") && !starts(deal, "FNM") && !starts(deal, "GNM") && t.COLTYPE < 10);
    case 72: return truth(t.COLTYPE > 9);
    case 73: return truth(t.COLTYPE == 1);
    // coltype_number gives 7 for "GNMA2" and 8 for "FHLMG", so these cases accept two numbers
    // each. COLTYPE 8 therefore satisfies symbols 75 and 76 together.
    case 74: return truth(t.COLTYPE == 0 || t.COLTYPE == 7);
    case 75: return truth(t.COLTYPE == 2 || t.COLTYPE == 8);
    case 76: return truth(t.COLTYPE == 8);
    case 77: return truth(t.COLTYPE > 9);
    case 78: return truth(t.COLTYPE == 31);
    default: return 0.0;
    }
}

/* The value of a history field in the current record of the open file; an
** assignment compares, and in the scope pass it names the seek key. */
double cmodb_eval_symnames_new(void *hostp, int symno, int)
{
    // The host pointer here is the handle's private state, not a record as in the index evaluator,
    // because the values come from the open data pipe.
    CMODBINF *infop = (CMODBINF *)hostp;
    EXPR exprp = infop->cmodbinf_qelmdbp->qelmdb_criteria;
    double assigned = 0.0;
    const bool assign = parseval_assign_val(exprp, &assigned, nullptr) != 0;
    if (assign && infop->cmodbinf_scope_pass) {
        // The lowest field number wins, whatever the order in the formula: with fields 3 and 0
        // both assigned, field 0 becomes the key, even if 3 was met first.
        if (infop->cmodbinf_key_fld < 0 || symno < infop->cmodbinf_key_fld) {
            infop->cmodbinf_key_fld = symno;
            infop->cmodbinf_key_val = assigned;
        }
        return 1.0;
    }
    // During the scope pass a plain field yields 0, because that pass looks only for assignments
    // and runs before the search has read a record.
    if (infop->cmodbinf_scope_pass || symno < 0 || symno >= infop->cmodbinf_n_flds) return 0.0;
    const int fldno = infop->cmodbinf_fldnos[symno];
    // A negative field number marks a name that this file does not carry; its value is 0 and the
    // formula still evaluates.
    if (fldno < 0 || !infop->cmodbinf_dpp) return 0.0;
    const double v = dp_fld_dblval(infop->cmodbinf_dpp, fldno, exprp);
    // For values of ordinary size this tolerance amounts to exact equality.
    if (assign) return truth(fabs(v - assigned) <= 1e-32);
    return v;
}

double cmodb_eval_userfuncs(void *, int, double *, int) { return 0.0; }

/* Copies msg into the caller's buffer of kMsgSize bytes. */
void set_msg(char *buf, const char *msg) { snprintf(buf, kMsgSize, "%s", msg ? msg : ""); }

/* Restores the evaluator's all-branches switch. */
struct AllBranches {
    int saved;
    // With the switch on, the scope pass also reaches assignments in branches that normal
    // evaluation would skip. The destructor puts the old value back, so the later record tests run
    // as before.
    AllBranches() : saved(global_eval_expr_all_branches) { global_eval_expr_all_branches = 1; }
    ~AllBranches() { global_eval_expr_all_branches = saved; }
};

} // namespace

// Sets up a search and must run before qelmdb_find, which relies on the cursor and key prepared
// here. With records or a pipe to search, it returns 0 when a formula is in force and 1 when there
// is none, either because criteria was null or because it failed to parse; in the second case
// msgbuf holds the parser's text.
int qelmdb_find_init(QELMDB *qelmdbp, const char *criteria, char *msgbuf)
{
    if (!cmodb_valid(qelmdbp)) cmodb_fatal("QELMDB_FIND_INIT:  bad QELMDB pointer");
    if (qelmdbp->qelmdb_cusips_only) cmodb_fatal("QELMDB_FIND_INIT:  can't run due to only Cusips parsed");
    CMODBINF *infop = qelmdbp->qelmdb_infop;
    char own[kMsgSize];
    if (!msgbuf) msgbuf = own;
    if (qelmdbp->qelmdb_criteria) free_expr_unlink(qelmdbp->qelmdb_criteria);
    qelmdbp->qelmdb_criteria = nullptr;
    msgbuf[0] = '\0';
    // The key of an earlier formula must not survive, or qelmdb_find would go on seeking by it.
    infop->cmodbinf_key_fld = -1;
    if (infop->cmodbinf_kind == CMODB_KIND_PERF) return cmodb_pd_find_init(qelmdbp, criteria, msgbuf);

    if (criteria) {
        char err[PARSEVAL_ERRMSG_LEN] = "";
        int errpos = 0;
        const bool index = infop->cmodbinf_kind == CMODB_KIND_INDEX;
        // The parser numbers the symbols by their position in the list given here, and the
        // evaluators receive those numbers, so list and evaluator have to be chosen as a pair.
        EXPR exprp = pars_expr_full(criteria, index ? cmodb_symnames : infop->cmodbinf_fldnames, cmodb_userfuncs, err,
                                    &errpos, nullptr, nullptr, nullptr);
        if (!exprp) {
            set_msg(msgbuf, err);
        } else {
            // The expression is stored before the scope pass because cmodb_eval_symnames_new
            // fetches it through the handle.
            qelmdbp->qelmdb_criteria = exprp;
            if (!index) {
                AllBranches all;
                infop->cmodbinf_scope_pass = 1;
                char evalerr[kMsgSize] = "";
                // The result and any error text are dropped; the pass is run for its side effect
                // of setting the key field and key value.
                eval_expr_full(infop, exprp, cmodb_eval_symnames_new, cmodb_eval_userfuncs, 0, nullptr, evalerr,
                               (int)sizeof evalerr, 0.0);
                infop->cmodbinf_scope_pass = 0;
            }
        }
    }
    if (qelmdbp->qelmdb_recs) {
        qelmdbp->qelmdb_cursor = qelmdbp->qelmdb_recs;
    } else if (infop->cmodbinf_dpp) {
        dp_seek_datapipe(infop->cmodbinf_dpp, 0, 0);
    } else {
        return 0;
    }
    return qelmdbp->qelmdb_criteria ? 0 : 1;
}

// Tests one record. Without a formula it compares with the bond set on the handle: the CUSIP as a
// prefix, or else the whole deal name, with the tranche name narrowing either one. With none of
// them set, nothing is selected.
int qelmdb_find_rec_selected(QELMDB *qelmdbp, QELMDBREC *recp)
{
    if (!cmodb_valid(qelmdbp) || !recp) return 0;
    CMODBINF *infop = qelmdbp->qelmdb_infop;
    EXPR exprp = qelmdbp->qelmdb_criteria;
    if (!exprp) {
        const QELMDBREC_TRANCHE &t = recp->qelmdbrec_u.qelmdbrec_tr;
        bool selected;
        if (infop->cmodbinf_bond_cusip)
            selected = starts(t.TRCUSIP, infop->cmodbinf_bond_cusip);
        else if (infop->cmodbinf_bond_dealname)
            selected = strcmp(recp->DEALNAME, infop->cmodbinf_bond_dealname) == 0;
        else
            selected = false;
        if (selected && infop->cmodbinf_bond_trname) selected = strcmp(t.TRNAME, infop->cmodbinf_bond_trname) == 0;
        return selected ? 1 : 0;
    }
    double v;
    if (infop->cmodbinf_kind == CMODB_KIND_INDEX) {
        // PLOCK is 0 when the file gives no valid month, and such records are left out unless the
        // handle asks for all records.
        if (recp->qelmdbrec_u.qelmdbrec_tr.PLOCK <= 0 && !qelmdbp->qelmdb_search_all_recs) return 0;
        v = eval_expr_full(recp, exprp, cmodb_eval_symnames, cmodb_eval_userfuncs, 0, nullptr, nullptr, 0, 0.0);
    } else {
        // The history formula reads the pipe's current record and not recp, so this call has to
        // follow the read of that record directly.
        v = eval_expr_full(infop, exprp, cmodb_eval_symnames_new, cmodb_eval_userfuncs, 0, nullptr, nullptr, 0, 0.0);
    }
    // The formula counts as true only above this small threshold: 0.5 selects the record, while 0
    // and negative results do not.
    return v > 1e-05 ? 1 : 0;
}

// Delivers the next match into recp and returns 1, or returns 0 at the end. On the file path recp
// is also overwritten by records that fail the test, so its content is meaningful only after a 1.
int qelmdb_find(QELMDB *qelmdbp, QELMDBREC *recp)
{
    if (!cmodb_valid(qelmdbp)) cmodb_fatal("QELMDB_FIND:  bad QELMDB pointer");
    CMODBINF *infop = qelmdbp->qelmdb_infop;
    if (!recp) return 0;
    if (infop->cmodbinf_kind == CMODB_KIND_PERF) return cmodb_pd_find(qelmdbp, recp);
    if (qelmdbp->qelmdb_recs) {
        for (QELMDBREC *p = qelmdbp->qelmdb_cursor; p; p = p->next) {
            if (!qelmdb_find_rec_selected(qelmdbp, p)) continue;
            // The copy includes the next pointer, which still leads into the list owned by the
            // handle.
            memcpy(recp, p, sizeof *recp);
            // The cursor moves past the match so that the next call resumes there. After the last
            // record it is null, and further calls return 0 until a new qelmdb_find_init.
            qelmdbp->qelmdb_cursor = p->next;
            return 1;
        }
        qelmdbp->qelmdb_cursor = nullptr;
        return 0;
    }
    DATAPIPE *dpp = infop->cmodbinf_dpp;
    if (!dpp) return 0;
    for (;;) {
        if (infop->cmodbinf_key_fld >= 0) {
            const int fldno = infop->cmodbinf_fldnos[infop->cmodbinf_key_fld];
            if (fldno < 0) return 0;
            // Each read replaces the pipe's field values, so the key value is put back before
            // every seek.
            dp_set_fld_dblval(dpp, fldno, qelmdbp->qelmdb_criteria, infop->cmodbinf_key_val);
            if (dp_seek_datapipe(dpp, 4, fldno)) return 0;
        }
        if (dp_read_datapipe(dpp) != DP_READ_OK) return 0;
        // For history files the fill frees recp's old DATAVAL array, so the caller must pass a
        // zeroed record or one filled earlier, and owns the array afterwards.
        qelmdb_fill_qelmdbrecp(qelmdbp, dpp, recp);
        if (qelmdb_find_rec_selected(qelmdbp, recp)) return 1;
    }
}

void wcmo_open_debug_files(void) {}
void wcmo_close_debug_files(void) {}
