/*
** Deal information records: the short record kinds that each carry one item of
** information about a deal (its parties, comments, dates, size, pricing
** assumptions, credit-support basis, currency and per-group settings). The
** record dispatcher hands each of them here with the record cursor after
** the record's leading words; each parser reads the rest of its record.
*/
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/reftab/cmocurrency.h"
#include "engine/load/cmodealport.h"
#include "engine/collat/cmocollat.h"
#include "engine/lang/cmodecl.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/load/cmorecords.h"
#include "engine/lang/cmoscenvect.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_str.h"
#include "sys/commutil_vect.h"
#include "sys/compdate.h"
#include "engine/runtime/cmorelease_hooks.h"

// The names run from index 0 to 10 and a null closes the list. The last index, 10, is also the
// highest cmo_category that cm_default_remic_flag accepts.
const char *const cmo_category_list[] = {"AGENCY",       "PRIVATE",       "WL",
                                         "MBSPOOL",      "SWAP",          "BOND",
                                         "DEBENTURE",    "COVERED_BOND",  "AGENCY_CREDIT",
                                         "AGENCY_CREDIT_INSURANCE", "AGENCY_REPERFORMING", nullptr};

// The names run from index 0 to 30 before the closing null, which matches the limit of 30 that
// cm_default_remic_flag puts on cmo_assetback_type. A longer list needs that limit raised with it.
const char *const cmo_assetkey_list[] = {
    "WL",          "CREDITCARD", "AUTOLOAN",          "HOMEEQUITY", "MANUHOUSE",   "FLOORPLAN",     "EQUIPMENT",
    "STUDENTLOANS", "RECEIVABLES", "COMMERCIAL",      "AGRICULTURE", "FRANCHISE",  "RV",            "MARINE",
    "MOTORCYCLE",  "AUTOLEASE",  "AIRPLANE",          "CLO",        "HEALTHRECEIVABLES", "CLN",      "CDO",
    "SMALLBUSINESS", "CONSUMER", "TAXLIEN",           "PROJECT",    "JPMORTGAGE",  "TIMESHARE",     "STCD",
    "REVERSEMORTGAGE", "WHOLEBUSINESS", "ILS",        nullptr};

// Runs parallel to credit_support_basis_codes: the index of the matched name picks the code, so a
// name added or moved here needs the same change there.
const char *const credit_support_basis_list[] = {"??",         "AMB",          "AMB_COLLBAL",   "DEAL",
                                                 "POOL_REMIC", "FORMULA",      "FORMULA_WITH_OC", "GROUP_AMB",
                                                 "GROUP_DEAL", "GROUP_CROSSED", "GROUP_AMB_CROSSED", "SHARE_COLLBAL",
                                                 nullptr};
// The codes are bit sums, tested with the CSB_ masks. GROUP_CROSSED is 10 = 2 + 8,
// GROUP_AMB_CROSSED is 14 = 2 + 4 + 8, and FORMULA_WITH_OC is 160 = 128 + 32, so it passes the
// FORMULA test too. The -1 stands beside the null name.
const int credit_support_basis_codes[] = {0, 5, 5, 1, 16, 32, 160, 6, 2, 10, 14, 64, -1};

namespace {

// The CSB_ values are masks for the codes above. The speed scratch has 1237 slots, more than the
// 1200 periods asked of the vector reader, and the counts that come back are clamped to it.
enum {
    CSB_GROUP = 2,
    CSB_CROSSED = 8,
    CSB_POOL_REMIC = 16,
    CSB_FORMULA = 32,
    MAX_LIST_ENTRIES = 10,
    MAX_SPEED_PERIODS = 1200,
    SPEED_SCRATCH_SIZE = 1237
};

NORVASYS *sysp(CMO *cmop) { return cmopars_sysp(cmop); }

// Callers do not count on this ending the parse: they return, or go on to a defined state, right
// after it.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// The level sets how serious the complaint is. Code after a call must still work, because parsing
// can go on with the value just complained about.
void graded(CMO *cmop, int level, const std::string &msg) { cmopars_graded_errdie(cmop, level, msg.c_str()); }

// Gives an empty string for a missing name, so callers can use strncmp, strlen and "%.200s"
// without a null test.
const char *dealname(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* The record is used up: the dispatcher reads on. */
void to_record_end(CMO *cmop)
{
    // The cursor is taken by reference, so the step below moves the parser's own position and not
    // a local copy.
    char *&p = cmopars_cursor(cmop);
    p += strlen(p);
}

// Takes the pointer by reference and clears it, so a second call on the same field does nothing
// and a later "already set?" test sees it as empty.
void free_text(CMO *cmop, char *&p)
{
    if (p) norvasys_free(p, 0, sysp(cmop), nullptr);
    p = nullptr;
}

// The count must still be the one the split returned, as it tells the release how many strings
// there are; it is cleared only afterwards.
void free_list(CMO *cmop, CMO_STRLIST &list)
{
    Norvasys_free_vector_of_strings(&list.strlist_v, list.strlist_n, sysp(cmop));
    list.strlist_n = 0;
}

// The upper bound is inclusive: with cmo_max_groupno 3, the numbers 0 to 3 can be found. Group 0
// holds the values given for the deal as a whole. An unknown number is reported here and comes
// back as null, so callers only have to stop.
GROUP *group_of(CMO *cmop, int groupno)
{
    GROUP *gp = (groupno >= 0 && groupno <= cmop->cmo_max_groupno && cmop->cmo_vgroupp) ? cmop->cmo_vgroupp[groupno]
                                                                                       : nullptr;
    if (!gp) cm_group_errdieno(cmop, groupno);
    return gp;
}

// A date of zero means the deal is not paid down. Several checks use this to spare old, finished
// deals a complaint.
bool paid_down(CMO *cmop) { return cmop->cmo_paiddown_date > 0; }

/* ---- Text and list records ---- */

struct TextRecord {
    int code;
    // A member pointer lets one reader and one release loop serve each field in the table.
    char *CMO::*field;
    // Reported when the field is already filled; the first text then stays in place.
    const char *second_msg;
};

// This table drives both reading and release: cm_pars_info_record looks codes up in it before its
// switch, and cm_free_deal_info frees each field it names. A new row therefore needs no further
// code, and a switch case for the same code would never be reached.
const TextRecord kTextRecords[] = {
    {RT_FULL_DEALNAME, &CMO::cmo_full_dealname, "Deal can't have 2 FULL_DEALNAME lines"},
    {RT_TRUSTEE_DEAL, &CMO::cmo_trustee_deal, "Deal can't have 2 TRUSTEE_DEAL lines"},
    {RT_TRUSTEE_INDENTURE, &CMO::cmo_trustee_indenture, "Deal can't have 2 TRUSTEE_INDENTURE lines"},
    {RT_TRUSTEE_OWNER, &CMO::cmo_trustee_owner, "Deal can't have 2 TRUSTEE_OWNER lines"},
    {RT_SERVICER_SUB, &CMO::cmo_servicer_sub, "Deal can't have 2 SERVICER_SUB lines"},
    {RT_SERVICER_MASTER, &CMO::cmo_servicer_master, "Deal can't have 2 SERVICER_MASTER lines"},
    {RT_SERVICER_SPECIAL, &CMO::cmo_servicer_special, "Deal can't have 2 SERVICER_SPECIAL lines"},
    {RT_ADVISOR_COLLATERAL, &CMO::cmo_advisor_collateral, "Deal can't have 2 COLLATERAL ADVISOR lines"},
    {RT_FINANCIAL_ADVISOR, &CMO::cmo_financial_advisor, "Deal can't have 2 FINANCIAL_ADVISOR lines"},
};

// The list counterpart of TextRecord: the field holds a vector and its count, and max_entries
// limits how many parts the record is split into.
struct ListRecord {
    int code;
    CMO_STRLIST CMO::*field;
    int max_entries;
    const char *second_msg;
};

// As with kTextRecords, a row here brings both parsing and release. MANAGER_COLLATERAL allows two
// entries where the other rows allow MAX_LIST_ENTRIES.
const ListRecord kListRecords[] = {
    {RT_PREVIOUS_SERVICER_MASTER, &CMO::cmo_prev_servicer_master, MAX_LIST_ENTRIES,
     "Deal can't have 2 PREVIOUS_SERVICER_MASTER lines"},
    {RT_PREVIOUS_SERVICER_SPECIAL, &CMO::cmo_prev_servicer_special, MAX_LIST_ENTRIES,
     "Deal can't have 2 PREVIOUS_SERVICER_SPECIAL lines"},
    {RT_PREVIOUS_TRUSTEE_DEAL, &CMO::cmo_prev_trustee_deal, MAX_LIST_ENTRIES,
     "Deal can't have 2 PREVIOUS_TRUSTEE_DEAL lines"},
    {RT_MANAGER_COLLATERAL, &CMO::cmo_manager_collateral, 2, "Deal can't have 2 MANAGER_COLLATERAL lines"},
    {RT_PREVIOUS_MANAGER_COLLATERAL, &CMO::cmo_prev_manager_collateral, MAX_LIST_ENTRIES,
     "Deal can't have 2 PREVIOUS_MANAGER_COLLATERAL lines"},
    {RT_DEALER_REFI, &CMO::cmo_dealer_refi, MAX_LIST_ENTRIES, "Deal can't have 2 DEALER_REFI lines"},
    {RT_PREVIOUS_FULL_DEALNAME, &CMO::cmo_prev_full_dealname, MAX_LIST_ENTRIES,
     "Deal can't have 2 PREVIOUS_FULL_DEALNAME lines"},
};

/* The rest of the record after an optional ":", blanks skipped, in the
** case as written. */
char *rest_text(CMO *cmop)
{
    // The copy belongs to the caller, who must store it in a field that is released or free it
    // with free_text.
    char *text = pars_cpymalloc_str(cmop);
    to_record_end(cmop);
    return text;
}

/* The rest of the record split at "|" into at most max trimmed texts. */
char **rest_split(CMO *cmop, int max, int *countp)
{
    // The joined text is only needed for the split and is freed here. The list that comes back is
    // the caller's, to be freed together with the count in *countp.
    char *text = rest_text(cmop);
    char **list = norvasys_split_string2("|", text, max, countp, sysp(cmop), nullptr);
    free_text(cmop, text);
    return list;
}

void pars_text_record(CMO *cmop, const TextRecord &r)
{
    // Bound by reference so that the assignment at the end lands in the deal and not in a local
    // pointer.
    char *&field = cmop->*r.field;
    if (field) {
        fatal(cmop, r.second_msg);
        return;
    }
    field = rest_text(cmop);
}

void pars_list_record(CMO *cmop, const ListRecord &r)
{
    CMO_STRLIST &list = cmop->*r.field;
    // The vector pointer doubles as the "already read" mark, so the test has to come before the
    // split overwrites it.
    if (list.strlist_v) {
        fatal(cmop, r.second_msg);
        return;
    }
    list.strlist_v = rest_split(cmop, r.max_entries, &list.strlist_n);
    // The first collateral manager is also kept as a single text. It is a copy of its own, because
    // the list and cmo_collat_manager are released separately in cm_free_deal_info.
    if (r.code == RT_MANAGER_COLLATERAL && list.strlist_n > 0) {
        free_text(cmop, cmop->cmo_collat_manager);
        cmop->cmo_collat_manager = norvasys_cpymalloc(list.strlist_v[0], sysp(cmop), nullptr);
    }
}

// Reads one date for each dealer of the earlier DEALER_REFI record, matched by position. Nothing
// is stored in the deal until all checks have passed, so a refused record leaves the date fields
// as they were.
void pars_dealer_refi_date(CMO *cmop)
{
    if (cmop->cmo_dealer_refi_dates_read) {
        fatal(cmop, "Deal can't have 2 DEALER_REFI_DATE lines");
        return;
    }
    // The dealer list has to exist first, since its length is what the dates are checked against.
    if (!cmop->cmo_dealer_refi.strlist_v) {
        fatal(cmop, "DEALER_REFI_DATE: line requires prior DEALER_REFI: line");
        return;
    }
    int n = 0;
    char **list = rest_split(cmop, MAX_LIST_ENTRIES, &n);
    // Three dealers with two dates are refused, as the dates could no longer be paired with
    // dealers. The split list is freed before the error is raised, so it is not lost if the error
    // does not return.
    if (n != cmop->cmo_dealer_refi.strlist_n) {
        Norvasys_free_vector_of_strings(&list, n, sysp(cmop));
        fatal(cmop, "Number of entries in DEALER_REFI: and DEALDER_REFI_DATE: lines must be the same");
        return;
    }
    // Room for at least one element is requested, so an empty list never asks for zero bytes.
    auto *dates = (int64_t *)norvasys_sizemalloc_exact((int64_t)(n > 0 ? n : 1) * (int64_t)sizeof(int64_t), sysp(cmop),
                                                       nullptr);
    // The dates are kept as plain numbers as written, so "20040315" becomes 20040315. No calendar
    // check is made here.
    for (int i = 0; i < n; i++) dates[i] = strtoll(list[i], nullptr, 10);
    Norvasys_free_vector_of_strings(&list, n, sysp(cmop));
    cmop->cmo_dealer_refi_dates = dates;
    cmop->cmo_n_dealer_refi_dates = n;
    // Set last, so only a record that was fully stored blocks a second one.
    cmop->cmo_dealer_refi_dates_read = 1;
}

/* ---- Quoted-text records ---- */

void extra_chars(CMO *cmop, const char *msg)
{
    // Text left after the closing quote usually means the quoted text held a quote of its own and
    // ended early. The part already read is kept.
    if (pars_data_remains(cmop)) graded(cmop, CM_ERRLEVEL_EXTENDED, msg);
}

void pars_deal_comment(CMO *cmop)
{
    // In an update file the comment is taken only if that file's date equals the latest update
    // date, so going through older updates cannot replace the current comment.
    if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU) {
        if (cmop->cmo_pars_cdu_date != cmop->cmo_latest_cdu_date) {
            to_record_end(cmop); /* an older update file changes nothing */
            return;
        }
        cm_pars_quoted_string(cmop, &cmop->cmo_deal_comment, 0, 1, "CDU DEAL_COMMENT", "");
    } else {
        cm_pars_quoted_string(cmop, &cmop->cmo_deal_comment, 1, 1, "Deal's DEAL_COMMENT", "");
    }
    extra_chars(cmop, "Extra characters found after parsing DEAL_COMMENT - perhaps there's a double quote within the "
                      "DEAL_COMMENT");
}

void pars_modeling_notes(CMO *cmop)
{
    // This is tested before the read, because the read itself fills the field. If parsing goes on,
    // the new notes are still read.
    if (cmop->cmo_modeling_notes) graded(cmop, CM_ERRLEVEL_EXTENDED, "Deal can't have multiple MODELING_NOTES.");
    cm_pars_quoted_string(cmop, &cmop->cmo_modeling_notes, 1, 1, "Deal's MODELING_NOTES", "");
    extra_chars(cmop, "Extra characters found after parsing MODELING_NOTES - perhaps there's a double quote within "
                      "the MODELING_NOTES");
}

/* A deal opened new or seasoned with a schedule, or a child of one, is in
** its issue state. */
bool in_issue_state(CMO *cmop)
{
    // Children are judged by the mode of the deal at the top; a deal with no matriarch is judged
    // by its own.
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    return topp->cmo_deal_mode == CMO_DEALMODE_NEW || topp->cmo_deal_mode == CMO_DEALMODE_SEASONED_SCHED;
}

void pars_portfolio_string(CMO *cmop)
{
    cm_pars_quoted_string(cmop, &cmop->cmo_portstr, 1, 1, "Deal's PORTFOLIO_STRING", "");
    extra_chars(cmop, "Extra characters found after parsing PORTFOLIO_STR - perhaps there's a double quote within the "
                      "PORTFOLIO_STR.");
    // Once the deal is marked as below trading accuracy there is nothing more to check or to set,
    // so neither the complaint nor the mark is repeated.
    if (cmop->cmo_not_at_trading_accuracy) return;
    // The string is accepted without complaint only when the deal is in its issue state and the
    // text being read is not the CDI. The accuracy mark below is set in either case, if parsing
    // goes on.
    if (!in_issue_state(cmop) || cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI)
        graded(cmop, CM_ERRLEVEL_EXTENDED, "Level_1 deal can't have PORTFOLIO_STRING.");
    cm_set_not_at_trading_accuracy(cmop, "Deal has PORTFOLIO_STRING. ");
}

void pars_cdu_port_str(CMO *cmop)
{
    // Fills the same cmo_portstr as PORTFOLIO_STRING but makes no check of deal mode, and it
    // lowers the accuracy mark every time.
    cm_pars_quoted_string(cmop, &cmop->cmo_portstr, 0, 1, "Deal's CDU_PORT_STR", "");
    cm_set_not_at_trading_accuracy(cmop, "CDU collateral is at PORTFOLIO level of accuracy.");
}

void pars_collat_type(CMO *cmop)
{
    // With no GROUP given the number is 0, and the type is stored on group 0 as the deal's own.
    const int g = cm_pars_maybe_group(cmop);
    GROUP *gp = group_of(cmop, g);
    if (!gp) return;
    if (gp->group_collat_type) graded(cmop, CM_ERRLEVEL_EXTENDED, "Deal can't have multiple COLLAT_TYPE declarations");
    // This name only appears in messages: group 0 reads as "Deal's COLLAT_TYPE", group 3 as "Group
    // 3's COLLAT_TYPE".
    const std::string item = g == 0 ? std::string("Deal's COLLAT_TYPE") : cmopars_fmt("Group %d's COLLAT_TYPE", g);
    cm_pars_quoted_string(cmop, &gp->group_collat_type, 1, 1, item.c_str(), "");
}

/* ---- Dates and numbers ---- */

void pars_record_date(CMO *cmop)
{
    // Both the word DELAY and the colon may be left out, so "DELAY: 14" and "14" store the same
    // 14.
    pars_maybe_len(cmop, "DELAY");
    pars_maybe_char(cmop, ':');
    cmop->cmo_record_date_delay = (int32_t)pars_longint(cmop);
}

void pars_deal_size(CMO *cmop)
{
    pars_maybe_char(cmop, ':');
    const double size = pars_dbl(cmop);
    // The CDI may set any size, even zero. Elsewhere only a positive size counts, so a 0 in an
    // update leaves an earlier 250000000 untouched.
    if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI || size > 0.0) cmop->cmo_deal_size = size;
}

void pars_upsize(CMO *cmop)
{
    (void)pars_dbl(cmop);
    // The first number is read only to get past it; the count is the second. A record with one
    // number is reported and changes nothing.
    if (!pars_data_remains(cmop)) {
        graded(cmop, CM_ERRLEVEL_MODERATE, "UPSIZE - not supported keyword");
        return;
    }
    /* A count beyond the field's range stops at its end instead of wrapping. */
    const int64_t n = (int64_t)cmop->cmo_upsize_count + (int64_t)(int32_t)pars_longint(cmop);
    // The sum is formed in 64 bits from two 32-bit values, so it cannot overflow before the clamp.
    // A count of 2147483647 plus 5 stays at 2147483647.
    cmop->cmo_upsize_count = (int32_t)std::clamp<int64_t>(n, INT32_MIN, INT32_MAX);
}

void pars_reinv_end_date(CMO *cmop)
{
    // Zero means not set yet. After the complaint the later date replaces the earlier one.
    if (cmop->cmo_reinv_end_date > 0)
        graded(cmop, CM_ERRLEVEL_EXTENDED, cmopars_fmt("REINV_END_DATE set twice in the deal %.200s ", dealname(cmop)));
    pars_maybe_char(cmop, ':');
    cmop->cmo_reinv_end_date = pars_date_chk_errlevel(cmop, 0);
}

void pars_revised(CMO *cmop)
{
    pars_maybe_char(cmop, ':');
    // Dates are yyyymmdd numbers, so the plain comparisons below follow calendar order.
    const int64_t date = pars_maybe_word(cmop, "TODAY") ? today_yyyymmdd() : pars_date_chk_errlevel(cmop, 0);
    // cmo_last_revision_date only moves forward. An earlier date is never stored there and at most
    // raises the ordering complaint.
    if (date < cmop->cmo_last_revision_date) {
        // How recent the deal is comes from its creation date when it has a control number, and
        // otherwise from cmopars_is_recent_deal with a different cut-off.
        const bool recent = cmop->cmo_cdi_ctrlno ? cmop->cmo_cdi_created_date >= 20030802
                                                 : cmopars_is_recent_deal(cmop, 20060616);
        // The order matters only for a recent deal that is not paid down, has no parent and is not
        // in portfolio string mode 1. Any other deal may list its revisions out of order.
        if (!paid_down(cmop) && !cmop->cmo_parent_cmop && cmop->cmo_portstr_mode != 1 && recent)
            graded(cmop, CM_ERRLEVEL_EXTENDED, "Revision dates should be in ascending order");
    } else {
        cmop->cmo_last_revision_date = date;
    }
    // Without a control number the revision records supply the file dates: the earliest becomes
    // the created date and the latest the modified date. Starting from zero, 20050110, 20050302
    // and 20050201 give 20050110 and 20050302.
    if (!cmop->cmo_cdi_ctrlno) {
        cmop->cmo_cdi_created_before = 1;
        // Zero has to be tested on its own here, because no real date is smaller than it. The
        // modified date needs no such test, since any real date is larger than zero.
        if (cmop->cmo_cdi_created_date == 0 || date < cmop->cmo_cdi_created_date) cmop->cmo_cdi_created_date = date;
        if (date > cmop->cmo_cdi_modified_date) cmop->cmo_cdi_modified_date = date;
    }
}

void pars_collat_origbal(CMO *cmop)
{
    GROUP *gp = group_of(cmop, cm_pars_maybe_group(cmop));
    if (!gp) return;
    // The balance is read even when it will not be used, so the cursor still passes it.
    const double bal = pars_dbl(cmop);
    // The first non-zero balance stays. A group still at 0.0 can be filled by a later record.
    if (gp->group_origbal == 0.0) gp->group_origbal = bal;
}

void pars_issue(CMO *cmop)
{
    // Zero marks a deal without an issue date; a second record is refused before any of it is
    // read.
    if (cmop->cmo_issue_date != 0) {
        fatal(cmop, "Multiple deal issue dates");
        return;
    }
    pars_maybe_len(cmop, "DATE");
    pars_maybe_char(cmop, ':');
    cmop->cmo_issue_date = pars_date_chk_errlevel(cmop, 999);
    // The flag is 2 for a REMIC and 1 for a deal that is not one. With neither word present it
    // comes from cm_default_remic_flag, which reads the deal's name, category and asset type, so
    // these must be known by now.
    if (pars_maybe_word(cmop, "REMIC"))
        cmop->cmo_remic_flag = 2;
    else if (pars_maybe_word(cmop, "NON_REMIC") || pars_maybe_word(cmop, "NOT_REMIC"))
        cmop->cmo_remic_flag = 1;
    else
        cmop->cmo_remic_flag = (unsigned char)cm_default_remic_flag(cmop);
}

/* ---- Pricing assumptions ---- */

/* A group's speed or draw-rate vector: a copy of n values. */
void set_vector(CMO *cmop, int32_t &unit_field, int32_t &n_field, double *&vect_field, int unit, const double *vals,
                int n)
{
    // At least one slot is requested even for n = 0. The count must not be negative, as it is
    // turned into a size for the copy; callers pass a clamped or fixed number. The old pointer is
    // overwritten without being freed, so callers first check that it is null.
    auto *v = (double *)norvasys_sizemalloc_exact((int64_t)(n > 0 ? n : 1) * (int64_t)sizeof(double), sysp(cmop),
                                                  nullptr);
    memcpy(v, vals, (size_t)n * sizeof(double));
    unit_field = unit;
    vect_field = v;
    n_field = n;
}

void set_group_speed(CMO *cmop, GROUP *gp, int unit, const double *vals, int n)
{
    // Only the group's fields change here. The deal's own cmo_pricing_unit and cmo_pricing_speed
    // are left to pars_pricing_speed.
    set_vector(cmop, gp->group_pricing_unit, gp->group_pricing_nvals, gp->group_pricing_vect, unit, vals, n);
}

/* PRICING_DRAW_RATE: the two forms of PRICING SPEED for the group's draw
** rate; the deal's pricing speed is not touched. */
/* The start shared by PRICING SPEED and PRICING_DRAW_RATE: the optional
** colon, the percent signs and the optional GROUP n; NULL when the record is
** empty or names no group. */
GROUP *pricing_line_group(CMO *cmop, int &g)
{
    pars_maybe_char(cmop, ':');
    // An empty record returns null without a message and without writing g, which is why callers
    // start g at 0.
    if (!pars_data_remains(cmop)) return nullptr;
    // Done before any number is read, so that "25%" and "25" read alike for both record kinds.
    pars_remove_pct_sign(cmop);
    g = cm_pars_maybe_group(cmop);
    return group_of(cmop, g);
}

void pars_pricing_draw_rate(CMO *cmop)
{
    int g = 0;
    GROUP *gp = pricing_line_group(cmop, g);
    if (!gp) return;
    int unit;
    // A unit in front means a vector follows, as in "CPR 25". A negative index means the record
    // starts with a number and the unit, if any, comes after it.
    const int ui = cm_pars_prepay_units_index(cmop, 0);
    if (ui >= 0) {
        unit = prepay_units[ui];
        if (gp->group_draw_vect) {
            fatal(cmop, cmopars_fmt("Duplicated draw rate for the same group # %d", g));
            return;
        }
        // The scratch starts as zeros, so a slot the vector reader does not fill is copied as
        // zero.
        std::vector<double> scratch(SPEED_SCRATCH_SIZE);
        // The limit is one below the scratch size because n + 1 values are copied next: at the
        // most, 1236 + 1 = 1237, exactly the whole buffer.
        const int n = std::clamp(cm_pars_scenario_vect(cmop, MAX_SPEED_PERIODS, scratch.data(), 0), 0, (int)SPEED_SCRATCH_SIZE - 1);
        set_vector(cmop, gp->group_draw_unit, gp->group_draw_nvals, gp->group_draw_vect, unit, scratch.data(), n + 1);
    } else {
        const double rate = pars_dbl(cmop);
        // The group has to come before the rate. A GROUP found here would otherwise be left
        // unread, and the rate would go to the deal's group 0.
        if (pars_peek_len(cmop, "GROUP")) {
            fatal(cmop, "GROUP keyword is found after draw rate value. If draw rate needs to be defined on a group "
                        "level, use the following syntax: PRICING_DRAW_RATE: GROUP 1 CPR 25%");
            return;
        }
        unit = cm_pars_prepay_units(cmop, 0);
        // A rate without a unit is taken as PSA.
        if (unit < 0) unit = PREPAY_UNIT_PSA;
        if (gp->group_draw_vect) {
            fatal(cmop, "Duplicated pricing speed for DEAL");
            return;
        }
        // A constant rate is stored as two values, a zero and then the rate, unlike a constant
        // pricing speed, which is stored as one value.
        const double vals[2] = {0.0, rate};
        set_vector(cmop, gp->group_draw_unit, gp->group_draw_nvals, gp->group_draw_vect, unit, vals, 2);
    }
    // A PPC rate is a percentage of a curve, so the group must already have one. Here the draw
    // curve or the prepayment curve will do, while pars_pricing_speed accepts the prepayment curve
    // only.
    if (unit == PREPAY_UNIT_PPC && !gp->group_prepay_ppc && !gp->group_draw_ppc)
        fatal(cmop, "Group PREPAY PPC or DRAW_PPC not declared yet.");
    to_record_end(cmop);
}

/* HISTORICAL_PREPAYMENT and HISTORICAL_1MO_PREPAYMENT: history values by
** unit into the group's slots. */
void pars_historical_prepayment(CMO *cmop, bool one_month)
{
    int g = cm_pars_maybe_obsolete_group(cmop, 1);
    // When no group is given the values go to group 0.
    if (g < 0) g = 0;
    GROUP *gp = group_of(cmop, g);
    if (!gp) return;
    // One record may carry several runs, each a unit followed by its values; each pass takes one
    // run.
    while (pars_data_remains(cmop)) {
        // DEFAULT is known only in the form without 1MO. It stores a single number, with 99999
        // standing for NA, and ends the record.
        if (!one_month && pars_maybe_word(cmop, "DEFAULT")) {
            cmop->cmo_default_hist = pars_maybe_word(cmop, "NA") ? 99999.0f : (float)pars_dbl(cmop);
            return;
        }
        pars_maybe_word(cmop, "PREPAY");
        const int unit = cm_pars_prepay_units(cmop, 1);
        if (unit < 0) return;
        // Cleared on every pass, so a value missing from this run is stored as zero and not
        // carried over from the unit before it.
        double vals[12] = {};
        if (one_month)
            pars_1moprephist(cmop, vals, 1);
        else
            pars_prephist(cmop, vals, 1);
        // The one-month form copies twelve values and the other form six, so the six-value copy
        // leaves anything beyond the sixth slot as it was. The group arrays need room for all
        // twelve.
        const size_t bytes = sizeof(double) * (one_month ? 12 : 6);
        // CPR and PSA are tested before the group's pricing unit. A group priced in CPR therefore
        // gets its history in group_hist_cpr, not in group_hist_pricing.
        if (unit == PREPAY_UNIT_CPR) {
            memcpy(gp->group_hist_cpr, vals, bytes);
        } else if (unit == PREPAY_UNIT_PSA) {
            memcpy(gp->group_hist_psa, vals, bytes);
        } else if (unit == cm_group_pricing_units(cmop, g)) {
            memcpy(gp->group_hist_pricing, vals, bytes);
        } else {
            // A run in any other unit is dropped. The mismatch is reported except when a child
            // deal in its issue state is reading an update file.
            const bool child_issue_cdu = cmop->cmo_parent_cmop && cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU &&
                                         in_issue_state(cmop);
            if (!child_issue_cdu)
                graded(cmop, CM_ERRLEVEL_LIGHT,
                       cmopars_fmt(one_month ? "1mo_HISTPREP unit \"%s\" does not match group pricing speed unit \"%s\""
                                             : "HISTPREP unit \"%s\" does not match group pricing speed unit \"%s\"",
                                   cm_prepay_unit_name(cmop, unit), cm_prepay_unit_name(cmop, gp->group_pricing_unit)));
        }
    }
}

// The index of the matched word is stored as cmo_crossover_kind, so the order of the words is part
// of the stored value.
const char *const crossover_list[] = {"LOSS", "DATE", "WHEN", nullptr};

void pars_crossover(CMO *cmop)
{
    // This mark is set only at the very end. If it were set before the merge step below, the
    // second reading of the same record would be refused as a duplicate.
    if (cmop->cmo_crossover_seen) {
        fatal(cmop, "CROSSOVER ... statement duplicated");
        return;
    }
    /* The BEFORE_PAYRULE merge text comes first; the record is read again
    ** after it. */
    if (cm_start_merge_into_cdi(cmop, CMO_MERGE_BEFORE_PAYRULE, 1)) {
        to_record_end(cmop);
        return;
    }
    // Classes and pseudo tranches are built before the rest of the record is read, so they exist
    // by the time a WHEN expression is parsed.
    make_vclasses(cmop, 1);
    make_class_pseudo_tranches(cmop);
    if (pars_maybe_word(cmop, "NO_CHECK")) cmop->cmo_crossover_nocheck = 1;
    const int kind = pars_ith_name_from_list2(cmop, crossover_list, 0, 1, 1, -1);
    if (kind < 0) return;
    cmop->cmo_crossover_kind = kind;
    if (kind == 0) {
        pars_exact(cmop, "PRO_RATA");
    } else if (kind == 1) {
        // A literal 0 is taken as the date zero and never reaches the date reader.
        cmop->cmo_crossover_date = pars_maybe_word(cmop, "0") ? 0 : pars_date_chk_errlevel(cmop, 0);
    } else {
        if (cmop->cmo_crossover_when) {
            fatal(cmop, "Reached second CROSSOVER_WHEN statement.  This is not allowed.");
            return;
        }
        // The context text is swapped only while the expression is read. It is put back in the
        // second callback as well as after the call, so "IAC" does not stay behind on the deal
        // when the reading is cut short.
        const char *saved = cmop->cmo_expr_context;
        cmop->cmo_expr_context = "IAC";
        cm_run_trapped(
            cmop, [&] { cmop->cmo_crossover_when = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 1, 1); },
            [&] { cmop->cmo_expr_context = saved; });
        cmop->cmo_expr_context = saved;
    }
    cmop->cmo_crossover_seen = 1;
}

void pars_pricing_speed(CMO *cmop)
{
    int g = 0;
    GROUP *gp = pricing_line_group(cmop, g);
    if (!gp) return;
    int unit;
    const int ui = cm_pars_prepay_units_index(cmop, 0);
    // As in pars_pricing_draw_rate, a leading unit announces a vector and a leading number a
    // constant speed.
    if (ui >= 0) {
        unit = prepay_units[ui];
        // A group takes one pricing speed. Replacing it here would also lose the old vector, since
        // set_vector does not free it.
        if (gp->group_pricing_vect) {
            fatal(cmop, "Duplicated pricing speed for the same group");
            return;
        }
        std::vector<double> scratch(SPEED_SCRATCH_SIZE);
        // The clamp keeps the count between 0 and the size of the scratch, so the copy in
        // set_vector can neither read past the buffer nor get a negative length.
        const int n = std::clamp(cm_pars_scenario_vect(cmop, MAX_SPEED_PERIODS, scratch.data(), 0), 0, (int)SPEED_SCRATCH_SIZE);
        set_group_speed(cmop, gp, unit, scratch.data(), n);
        if (unit == PREPAY_UNIT_SCRIPT) cmop->cmo_uses_script_unit = 1;
        // The deal's single speed is set only from a record without a group that holds exactly one
        // value. "CPR 25" gives the deal unit CPR and speed 25; "GROUP 1 CPR 25" changes group 1
        // alone.
        if (g == 0 && n == 1) {
            cmop->cmo_pricing_unit = unit;
            cmop->cmo_pricing_speed = scratch[0];
        }
    } else {
        const double speed = pars_dbl(cmop);
        cmop->cmo_pricing_speed = speed;
        // As with the draw rate, a GROUP placed after the number is refused, and the message shows
        // the accepted order.
        if (pars_peek_len(cmop, "GROUP")) {
            fatal(cmop, "GROUP keyword is found after speed value. If pricing speed needs to be defined on a group "
                        "level, use the following syntax: PRICING SPEED: GROUP 1 CPR 25%");
            return;
        }
        unit = cm_pars_prepay_units(cmop, 0);
        // A bare "175" is taken as 175 PSA without a complaint. Only text that is there but is not
        // a known unit is reported, and not for a paid-down deal.
        if (unit < 0) {
            unit = PREPAY_UNIT_PSA;
            if (pars_data_remains(cmop) && !paid_down(cmop))
                graded(cmop, CM_ERRLEVEL_MODERATE, "Expected pricing speed type after pricing speed constant value");
        }
        cmop->cmo_pricing_unit = unit;
        if (gp->group_pricing_vect) {
            fatal(cmop, "Duplicated pricing speed for DEAL");
            return;
        }
        set_group_speed(cmop, gp, unit, &speed, 1);
        if (unit == PREPAY_UNIT_SCRIPT) cmop->cmo_uses_script_unit = 1;
    }
    // PPC needs the group's own prepayment curve, so that curve has to be declared before the
    // speed. The check covers both forms of the record.
    if (unit == PREPAY_UNIT_PPC && !gp->group_prepay_ppc) fatal(cmop, "Group PREPAY PPC not declared yet.");
    to_record_end(cmop);
}

/* ---- Credit support ---- */

void pars_credit_support_basis(CMO *cmop)
{
    // The strict matching mode applies to a deal that is not paid down or was paid down after
    // 20060531. One paid down on 20050101 is read in the looser mode.
    const bool whole_word = !paid_down(cmop) || cmop->cmo_paiddown_date > 20060531;
    const int k = pars_ith_name_from_list2(cmop, credit_support_basis_list, 0, 1, whole_word ? 2 : 1, -1);
    if (k < 0) return;
    // Plain "AMB" still works, giving the same code 5 as AMB_COLLBAL, but it draws a complaint in
    // strict mode.
    if (whole_word && strcmp(credit_support_basis_list[k], "AMB") == 0)
        graded(cmop, CM_ERRLEVEL_MODERATE,
               "Incorrect CREDIT_SUPPORT_BASIS keyword \"AMB\".  Use \"AMB_COLLBAL\" or \"GROUP_AMB\".");
    const int code = credit_support_basis_codes[k];
    /* The line writes the basis the credit model and the period code read:
    ** the code, the FORMULA expression (owned by the deal, released with
    ** the credit model), the number that follows, and the support-basis
    ** groups listed after "=". */
    if (cmop->cmo_credit_support_basis) {
        graded(cmop, CM_ERRLEVEL_EXTENDED, "Deal has multiple CREDIT_SUPPORT_BASIS lines");
        // Repeating the same basis is less serious than changing it. If parsing goes on, the later
        // line wins in both cases.
        if (code != cmop->cmo_credit_support_basis)
            graded(cmop, CM_ERRLEVEL_SERIOUS, "Deal has two different CREDIT_SUPPORT_BASIS lines");
        // The expression of the earlier line is released first. Otherwise it would be lost under a
        // new formula, or stay attached to a basis that has none.
        if (cmop->cmo_credit_support_basis_expr) {
            free_expr_unlink(cmop->cmo_credit_support_basis_expr);
            cmop->cmo_credit_support_basis_expr = nullptr;
        }
    }
    cmop->cmo_credit_support_basis = (uint16_t)code;
    if (code == CSB_POOL_REMIC) {
        // The basis is refused for a deal settled on or after 20110602, unless it has a parent or
        // is paid down. Other deals go on to read the number that follows.
        if (!cmop->cmo_parent_cmop && !paid_down(cmop) && cmop->cmo_deal_settle_date >= 20110602) {
            fatal(cmop, "CREDIT_BASIS POOL_REMIC is no longer supported");
            return;
        }
        cmop->cmo_credit_support_basis_val = pars_dbl(cmop);
    } else if (code & CSB_FORMULA) {
        const char *saved = cmop->cmo_expr_context;
        cmop->cmo_expr_context = "IAC";
        cm_run_trapped(
            cmop, [&] { cmop->cmo_credit_support_basis_expr = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 1, 1); },
            [&] { cmop->cmo_expr_context = saved; });
        cmop->cmo_expr_context = saved;
        // The number stands after the formula, so it can be read only once the expression reader
        // has moved past the formula.
        cmop->cmo_credit_support_basis_val = pars_dbl(cmop);
    } else {
        // Only codes with the bit 2 take a group list: 2, 6, 10 and 14. The list itself is
        // optional here.
        if ((code & CSB_GROUP) && pars_maybe_char(cmop, '=')) {
            cmop->cmo_explicit_support_groups = 1;
            while (pars_data_remains(cmop)) {
                // The cursor is noted before each group so that a reference which consumes nothing
                // ends the loop instead of repeating for ever.
                const char *at = cmopars_cursor(cmop);
                const int g = cm_pars_group(cmop);
                if (cmopars_cursor(cmop) == at) break; /* a refused reference that was passed over */
                const int32_t n = cmop->cmo_n_support_basis_groups;
                // The array grows by one slot per group, and the count goes up only after the slot
                // is written, so it never covers an unset entry.
                cmop->cmo_support_basis_groupnos = (int16_t *)norvasys_extend_vect_loc(
                    (void **)&cmop->cmo_support_basis_groupnos, n, n + 1, sizeof(int16_t), 4, &cmop->cmo_sys, nullptr);
                cmop->cmo_support_basis_groupnos[n] = (int16_t)g;
                cmop->cmo_n_support_basis_groups = n + 1;
                cmop->cmo_support_basis_groups_built = 1;
                pars_block_separator(cmop);
            }
        }
        // The crossed bases, 10 and 14, must have a group list. Groups added by an earlier line
        // count as well, because the total is kept on the deal.
        if ((code & CSB_CROSSED) && cmop->cmo_n_support_basis_groups == 0)
            fatal(cmop, "Suppport groups must be explicitly declared with CREDIT_SUPPORT_BASIS GROUP_CROSSED or "
                        "GROUP_AMB_CROSSED");
    }
}

/* ---- Currency, business centre and group settings ---- */

void pars_deal_currency(CMO *cmop)
{
    CURRENCY *curp = cm_pars_currency(cmop);
    // Currencies are compared by pointer, so repeating the same entry passes quietly. A different
    // one is reported and then replaces the first.
    if (cmop->cmo_deal_currencyp && curp != cmop->cmo_deal_currencyp)
        graded(cmop, CM_ERRLEVEL_EXTENDED, cmopars_fmt("Deal %.200s CDI has duplicated DEAL_CURRENCY ", dealname(cmop)));
    cmop->cmo_deal_currencyp = curp;
}

void pars_deal_business_center(CMO *cmop)
{
    enum { MAX_CENTER = 32768 };
    // The buffer is on the heap because of its size, with one byte more than the reader's limit
    // for the terminating zero.
    std::vector<char> buf(MAX_CENTER + 1);
    pars_name_expand(cmop, buf.data(), ' ', 1, MAX_CENTER, "DEAL_BUSINESS_CENTER");
    if (!cmop->cmo_deal_bdcenter) {
        cmop->cmo_deal_bdcenter = norvasys_cpymalloc(buf.data(), sysp(cmop), nullptr);
        return;
    }
    // Naming the same business centre again is harmless; the comparison is exact, including case.
    if (strcmp(cmop->cmo_deal_bdcenter, buf.data()) == 0) return;
    // A changed centre is fatal unless the parser's error level is negative. In that case the new
    // name quietly replaces the old one.
    if (cmopars_errlevel(cmop) >= 0)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, " DEAL_BUSINESS_CENTER set too late or twice", "", "");
    free_text(cmop, cmop->cmo_deal_bdcenter);
    cmop->cmo_deal_bdcenter = norvasys_cpymalloc(buf.data(), sysp(cmop), nullptr);
}

// The index is what gets stored on the group, from 0 for UNKNOWN to 3 for LIKELY, so the order
// must stay as it is.
const char *const cm_servicer_advance_list[] = {"UNKNOWN", "ALWAYS", "NEVER", "LIKELY", nullptr};

void pars_servicer_advance(CMO *cmop)
{
    GROUP *gp = group_of(cmop, cm_pars_maybe_group(cmop));
    if (!gp) return;
    const int k = pars_ith_name_from_list2(cmop, cm_servicer_advance_list, 0, 1, 1, -1);
    // An unknown word leaves the group's earlier setting alone.
    if (k >= 0) gp->group_servicer_advance = (signed char)k;
}

void pars_delinq_avail_code(CMO *cmop)
{
    static const char *const kinds[] = {"LOANLEVEL", "AGGREGATE", nullptr};
    const int kind = pars_ith_name_from_list2(cmop, kinds, 0, 1, 2, -1);
    if (kind < 0) return;
    GROUP *gp = group_of(cmop, cm_pars_maybe_group(cmop));
    if (!gp) return;
    pars_exact_char(cmop, '=');
    // The kind picks the field to write: "AGGREGATE GROUP 2 = 3" puts 3 in group 2's
    // group_delinq_aggregate and leaves its loan-level code as it was.
    const int32_t code = (int32_t)pars_longint(cmop);
    (kind == 0 ? gp->group_delinq_loanlevel : gp->group_delinq_aggregate) = code;
}

void pars_shifting_interest(CMO *cmop)
{
    static const char *const shiftint_list[] = {"SHIFT%", "PRIOREND", "FAIL_STUCK", "STUCK", nullptr};
    GROUP *gp = group_of(cmop, cm_pars_maybe_group(cmop));
    if (!gp) return;
    // Both shares start again at 1.0, that is 100%, for every record, so one that is not named
    // ends at full and not at an earlier value.
    gp->group_shift_pct = 1.0;
    gp->group_priorend_pct = 1.0;
    while (pars_data_remains(cmop)) {
        switch (pars_ith_name_from_list2(cmop, shiftint_list, 0, 1, 1, -1)) {
        case 0:
            // Percentages are stored as fractions: 70 becomes 0.70.
            gp->group_shift_pct = pars_dbl(cmop) / 100.0;
            break;
        case 1:
            gp->group_priorend_pct = pars_dbl(cmop) / 100.0;
            break;
        // FAIL_STUCK and STUCK set the same flag, so the group does not keep which word was used.
        case 2:
        case 3:
            gp->group_shift_stuck = 1;
            break;
        default:
            return;
        }
    }
}

void pars_interest_shortfall(CMO *cmop)
{
    // Set before the group is looked up, so the deal is marked even if the group turns out to be
    // unknown.
    cmop->cmo_has_intshort_rules = 1;
    const int g = cm_pars_maybe_group(cmop);
    GROUP *gp = group_of(cmop, g);
    if (!gp) return;
    if (gp->group_has_intshort)
        graded(cmop, CM_ERRLEVEL_SERIOUS, cmopars_fmt("INTEREST_SHORTFALL rule for group %d defined twice", g));
    gp->group_has_intshort = 1;
    // The parts come in a fixed order, and each is stored under its own number: full prepayment 0,
    // partial prepayment 1, loss 2 and the optional SSRA 3. Swapping two of them in the text is an
    // error.
    pars_exact_word(cmop, "FULL_PREPAY");
    cm_pars_group_intshort(cmop, g, 0);
    // Two spellings are allowed. The second is demanded only when the first is absent, so the
    // error for a missing word names PART_PREPAY.
    if (!pars_maybe_word(cmop, "PARTIAL_PREPAY")) pars_exact_word(cmop, "PART_PREPAY");
    cm_pars_group_intshort(cmop, g, 1);
    if (!pars_maybe_word(cmop, "LOSS")) pars_exact_word(cmop, "BOND");
    cm_pars_group_intshort(cmop, g, 2);
    if (pars_maybe_word(cmop, "SSRA")) {
        cmop->cmo_ssra_mark = 1;
        cm_pars_group_intshort(cmop, g, 3);
    }
}

void pars_special_servicing_fee(CMO *cmop)
{
    GROUP *gp = group_of(cmop, cm_pars_maybe_group(cmop));
    if (!gp) return;
    cm_pars_special_servfee_intratep(cmop, &gp->group_special_servfee, "group");
    cmop->cmo_special_servicing = 1;
}

/* CURR_EXCHANGE_RATE: "[" currency "," currency "]" "=" rate, entries
** joined by ";". */
void pars_curr_exchange_rate(CMO *cmop)
{
    // The CDI files its rates under the issue update date, and an update file under its own date.
    const bool base = cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI;
    do {
        pars_exact_char(cmop, '[');
        CURRENCY *firstp = cm_pars_currency(cmop);
        pars_exact_char(cmop, ',');
        CURRENCY *secondp = cm_pars_currency(cmop);
        pars_exact_char(cmop, ']');
        pars_exact_char(cmop, '=');
        const double rate = pars_dbl(cmop);
        // The test runs entry by entry, so entries before a refused one in the same record are
        // already stored.
        if (rate <= 0.0) {
            fatal(cmop, "EXCHANGE_RATE must be greater than zero");
            return;
        }
        // The issue date is the key the rate is stored under, so in the CDI that record must come
        // first.
        if (base && cmop->cmo_issue_cdu_date <= 0) {
            fatal(cmop, "CURR_EXCHANGE_RATE info must be placed after ISSUE_CDU_DATE");
            return;
        }
        const int64_t date = base ? cmop->cmo_issue_cdu_date : cmop->cmo_pars_cdu_date;
        // The pair goes in reversed, the second currency before the first. Each rate is stored
        // under kind 4. The CDI adds kinds 1 and 2, and an update adds kind 2 only when its date
        // is the settle date.
        cm_forex_update_data(cmop, secondp, firstp, date, 1, 0, 4, rate);
        if (base) {
            cm_forex_update_data(cmop, secondp, firstp, date, 1, 0, 1, rate);
            cm_forex_update_data(cmop, secondp, firstp, date, 1, 0, 2, rate);
        } else if (date == cmop->cmo_settle_cdu_date) {
            cm_forex_update_data(cmop, secondp, firstp, cmop->cmo_settle_cdu_date, 1, 0, 2, rate);
        }
    } while (pars_maybe_char(cmop, ';'));
    if (pars_data_remains(cmop)) fatal(cmop, "unexpected info after CURR_EXCHANGE_RATE info");
}

/* ---- Bond-value records ---- */

/* BOND VALUE OPTIONS: records of fixed meaning follow; only the flag is
** kept. */
void pars_bond_value_options(CMO *cmop)
{
    (void)cm_dbl_rdrec(cmop);
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    // Two layouts are accepted: the flag stands at once in this record, or a percentage stands
    // here and the flag in the next one. Either way the later fields are read and dropped, so the
    // dispatcher does not meet them as records of their own.
    if (pars_peek_len(cmop, "TRUE") || pars_peek_len(cmop, "FALSE")) {
        cmop->cmo_bval_flag = (unsigned char)pars_true_false(cmop);
    } else {
        (void)pars_dbl_pctfrac(cmop);
        cmop->cmo_bval_flag = (unsigned char)cm_true_false_rdrec(cmop);
    }
    (void)cm_freq_rdrec(cmop);
    (void)cm_imethod_rdrec(cmop);
    (void)cm_imethod_rdrec(cmop);
    (void)cm_true_false_rdrec(cmop);
}

/* BOND VALUE REINVESTMENT RATES: an optional DAYS record, then one to three
** percentages. */
void pars_bond_value_reinv_rates(CMO *cmop)
{
    cmop->cmo_bval_reinv = 1;
    cmop->cmo_bval_reinv2 = 1;
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    // When DAYS is present it fills this record, and the rates are in the next one, which is why
    // another record is read at the end of the block.
    if (pars_maybe_len(cmop, "DAYS")) {
        cmop->cmo_bval_reinv_days = (int32_t)pars_longint(cmop);
        cmop->cmo_bval_reinv_days_given = 1;
        cmop->cmo_bval_reinv_agency = pars_ith_name_from_list2(cmop, qelmagency_name_mbs, 0, 0, 0, -1);
        cm_rdrec_v3(cmop, 1, 3, nullptr);
    }
    double *r = cmop->cmo_bval_reinv_rates;
    // A rate that is missing repeats the last one given: "5" gives 5, 5, 5; "5,6" gives 5, 6, 6;
    // and "5,6,7" gives all three as written.
    r[0] = r[1] = r[2] = pars_dbl_pctfrac(cmop);
    pars_maybe_char(cmop, ',');
    if (pars_data_remains(cmop)) r[1] = r[2] = pars_dbl_pctfrac(cmop);
    pars_maybe_char(cmop, ',');
    if (pars_data_remains(cmop)) r[2] = pars_dbl_pctfrac(cmop);
}

/* ---- Cash-flow reinvestment ---- */

const char *const cf_reinv_amount_list[] = {"COLLECTION", "COLLATERAL", "CALL", nullptr};
// An index into cf_reinv_amount_list, used when an amount has no kind word in front of it.
enum { CF_REINV_COLLATERAL = 1 };

/* The record's formulas are read in a zone of their own (see CmoIacZoneFrame). */
using ReinvFormulaFrame = CmoIacZoneFrame;

/* The indexes an amount formula referred to become group 0's, each new one
** under the text "IAC". */
void amount_index_dependencies(CMO *cmop)
{
    GROUP *gp = cm_setup_group(cmop, 0);
    // The count before the call shows whether the formula brought in any new index; if not, the
    // texts already match and nothing is reallocated.
    const int32_t before = gp->group_n_indexnos;
    cmo_check_zone_index_dependency(cmop, &gp->group_n_indexnos, &gp->group_v_indexnos);
    if (gp->group_n_indexnos <= before) return;
    gp->group_v_index_texts = (char **)norvasys_realloc(
        gp->group_v_index_texts, (int64_t)gp->group_n_index_texts * (int64_t)sizeof(char *),
        (int64_t)gp->group_n_indexnos * (int64_t)sizeof(char *), sysp(cmop), nullptr);
    // Only the new slots are filled, each with its own copy. This keeps the texts parallel to the
    // index numbers, one text for each number.
    for (int32_t k = gp->group_n_index_texts; k < gp->group_n_indexnos; ++k)
        gp->group_v_index_texts[k] = norvasys_cpymalloc(CMO_SUBNAME_IAC, sysp(cmop), nullptr);
    gp->group_n_index_texts = gp->group_n_indexnos;
}

/* CASHFLOW REINVESTMENT AMOUNT [kind] formula|NULL ...: the amounts not
** named stay at the formula "(0);". */
void pars_cf_reinv_amount(CMO *cmop)
{
    if (cmop->cmo_has_cf_reinv_amount) {
        fatal(cmop, "Duplicated CASHFLOW REINVESTMENT AMOUNT");
        return;
    }
    cmop->cmo_has_cf_reinv_amount = 1;
    // Every amount gets the zero formula first, so a kind the record does not name ends up with a
    // real expression and not a null.
    for (EXPR &e : cmop->cmo_cf_reinv_amounts) {
        if (e) free_expr_unlink(e);
        e = nullptr;
        e = cm_pars_expr_str(cmop, "(0);");
    }
    while (pars_data_remains(cmop)) {
        int kind = pars_ith_name_from_list2(cmop, cf_reinv_amount_list, 0, 0, 1, -1);
        if (kind < 0) kind = CF_REINV_COLLATERAL;
        EXPR &slot = cmop->cmo_cf_reinv_amounts[kind];
        // The default, or an earlier formula for the same kind, is released before the slot is
        // reused.
        if (slot) free_expr_unlink(slot);
        slot = nullptr;
        // NULL leaves the slot empty, which differs from leaving the kind out: an unnamed kind
        // keeps the zero formula.
        if (pars_maybe_word(cmop, "NULL")) continue;
        slot = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1);
        cm_pars_end_expr(cmop);
        if (slot) cm_symbl_check_in_expr(cmop, 2, slot);
        // Run after each formula, so the indexes of every amount reach group 0.
        amount_index_dependencies(cmop);
    }
}

/* CASHFLOW REINVESTMENT [ASSUMED|CONTRACT] rate. */
void pars_cf_reinv_rate(CMO *cmop)
{
    if (cmop->cmo_cf_reinv_ratep) {
        fatal(cmop, "Duplicated CASHFLOW REINVESTMENT rate ");
        return;
    }
    const bool assumed = pars_maybe_word(cmop, "ASSUMED");
    // CONTRACT is the default and is only stepped over; what follows depends on ASSUMED alone.
    if (!assumed) pars_maybe_word(cmop, "CONTRACT");
    /* The deal owns the record from the start, so a raise in the reader
    ** leaves nothing behind. */
    INTRATE *ip = cmopars_zalloc<INTRATE>(cmop);
    cmop->cmo_cf_reinv_ratep = ip;
    EXPR e = cm_pars_intrate(cmop, ip, 1);
    // The returned expression is stored only when there is one, so a null result does not wipe out
    // what the reader may have put in the record itself.
    if (e) ip->intrate_expr = e;
    if (ip->intrate_expr) {
        cm_symbl_check_in_expr(cmop, 2, ip->intrate_expr);
        // For an assumed rate the expression is also recorded as its own original expression.
        if (assumed) expr_set_origexpr(ip->intrate_expr, ip->intrate_expr);
    }
}

void pars_cashflow_reinvestment(CMO *cmop)
{
    // The frame opens before either reader runs and is finished after both, including when a
    // reader returns early on a duplicate.
    ReinvFormulaFrame frame(cmop);
    if (pars_maybe_word(cmop, "AMOUNT"))
        pars_cf_reinv_amount(cmop);
    else
        pars_cf_reinv_rate(cmop);
    frame.finish();
    // State 1 comes with a complaint and is left as it is. Any other state becomes 3, to show that
    // the deal states its reinvestment explicitly.
    if (cmop->cmo_cf_reinvestment_state == 1)
        graded(cmop, CM_ERRLEVEL_EXTENDED,
               "Explicit CASHFLOW REINVESTMENT not allowed on deal with CASHFLOW_REINVESTMENT_ALLOWED set to NO");
    else
        cmop->cmo_cf_reinvestment_state = 3;
}

/* ---- Rating agencies ---- */

/* The keywords of the TRANCHE record (cmotranche_cusip.cpp), which a
** rating-agency code may not take. */
const char *const tranche_record_keywords[] = {
    "ISSUE_PRICE", "ISSUE_YIELD", "$", "%", "INTPMT", "PRINPMT", "RATING_WATCH", "RECORD_DATE", "LEGAL_MATURITY",
    "ALT_CUSIP", "ISIN", "CINS", "MUSIP", "USED", "CREDIT_SUPPORT", "COMMENT", "RATING", "RATINGS",
    "CREDIT_SUPPORT_FROM_CHILD_DEAL", "WRITEDOWN", "INTSHORT", "COUPONCAPSHORT", "PAYMENT_DATE",
    "CORRESPONDING_SERIES_ISSUANCE_TRANCHE", "CSI", "FULL_NAME", nullptr};
// Bounds the word reader; the buffer adds one byte for the terminating zero.
constexpr int kRatingCodeMax = 20;

/* RATING_AGENCY code = "name" [COMMERCIAL_OP "name"] ...: each agency is
** found in the environment's table or added to it. */
void pars_rating_agency(CMO *cmop)
{
    graded(cmop, CM_ERRLEVEL_EXTENDED, "CDI should have all RATING_AGENCY codes defined in rat_agcy.idl");
    // The table is loaded before any code is looked up, so that agencies it already holds are
    // found and not added again.
    cm_load_rating_agency_idl_info_TS(cm_cmoenvp(cmop), cmop);
    while (pars_data_remains(cmop)) {
        char code[kRatingCodeMax + 1] = "";
        cm_pars_word(cmop, code, kRatingCodeMax, 1);
        // The comparison is exact. A code equal to a TRANCHE keyword would leave that word with
        // two meanings in a TRANCHE record, so it is refused before the table is touched.
        for (const char *const *kw = tranche_record_keywords; *kw; ++kw)
            if (strcmp(code, *kw) == 0) {
                fatal(cmop, cmopars_fmt("%s cannot be used as a rating agency code; it conflicts with a TRANCHE keyword.",
                                        code));
                return;
            }
        pars_exact_char(cmop, '=');
        // Both guards are made anew for each agency, so a COMMERCIAL_OP name given for one does
        // not carry over to the next.
        CmoTextGuard name(cmop), copname(cmop);
        cm_pars_quoted_string(cmop, &name.p, 1, 1, "Rating agency name", "");
        if (pars_maybe_word(cmop, "COMMERCIAL_OP")) {
            cm_pars_quoted_string(cmop, &copname.p, 1, 0, "Commercial_op name", "");
            cmop->cmo_has_rating_commercial_op = 1;
        }
        cm_get_rating_agencyp_choice_TS(cm_cmoenvp(cmop), cmop, code, nullptr, 1, name.p, copname.p);
    }
}

/* ---- Tranche history ---- */

void pars_tranche_addlpmt_info(CMO *cmop)
{
    static const char *const tranche_addlpmt_info_list[] = {"PAYMENT_DATE", "INTPMT", "PRINPMT", nullptr};
    // Cleared before anything else is read, so it happens for "NA" and for an unknown tranche as
    // well.
    cmop->cmo_cdu_asof_mark = 0;
    if (pars_maybe_word(cmop, "NA")) return;
    cm_pars_tmp_trname(cmop);
    TRANCHE *trp = get_tranche_trp_choice(cmop, cmop->cmo_tmp_trname);
    if (!trp) {
        graded(cmop, CM_ERRLEVEL_EXTENDED,
               cmopars_fmt("TRANCHE_ADDLPMT_INFO: unknow tranche name \"%s\"", cmop->cmo_tmp_trname));
        to_record_end(cmop);
        return;
    }
    // Starts as all zeros, so a date or amount the record leaves out is stored as zero.
    T_REPORTED rep{};
    while (pars_data_remains(cmop)) {
        switch (pars_ith_name_from_list2(cmop, tranche_addlpmt_info_list, 0, 1, 2, -1)) {
        case 0:
            rep.treported_paydate = pars_date_chk_errlevel(cmop, 0);
            break;
        case 1:
            rep.treported_intpmt = pars_dbl(cmop);
            break;
        case 2:
            rep.treported_prinpmt = pars_dbl(cmop);
            break;
        default:
            return;
        }
    }
    // Stored once, after the whole record has been read, under the period that belongs to the
    // update file's date. An unknown keyword returns earlier and stores nothing.
    cm_fill_t_hist_vreported(cmop, trp, cm_cdu_date_to_curper(cmop, cmop->cmo_pars_cdu_date), &rep, 1);
}

} // namespace

// Gives 2 for REMIC and 1 for not, the same values pars_issue stores when the record says so
// itself. The category decides first; the name counts only for agency deals and the asset type
// only for WL deals.
int cm_default_remic_flag(CMO *cmop)
{
    const char *n = dealname(cmop);
    const int cat = cmop->cmo_category;
    if (cat == CMO_CATEGORY_AGENCY) {
        if (!strncmp(n, "FNMS", 4) || !strncmp(n, "FHLS", 4) || !strncmp(n, "FHLC", 4) || !strncmp(n, "FHLT", 4) ||
            !strncmp(n, "FHLE", 4))
            return 1;
        // The length is tested before the sixth character is read. "FNM04C" has a C there and
        // gives 1, while "FNM04012" has a 0 and gives 2.
        if (!strncmp(n, "FNM", 3) && strlen(n) >= 6 && (n[5] == 'C' || n[5] == 'R')) return 1;
        return 2;
    }
    if (cat == CMO_CATEGORY_PRIVATE) return 2;
    if (cat == CMO_CATEGORY_WL) {
        const int t = cmop->cmo_assetback_type;
        // Types beyond 30 lie outside cmo_assetkey_list and are refused.
        if (t > 30) {
            fatal(cmop, "CM_DEFAULT_REMIC_FLAG: unknown assetback type");
            return 2;
        }
        // Counted in cmo_assetkey_list, these positions are WL, HOMEEQUITY, MANUHOUSE and
        // COMMERCIAL; the other types default to not being a REMIC.
        return (t == 0 || t == 3 || t == 4 || t == 9) ? 2 : 1;
    }
    if (cat >= 3 && cat <= 10) return 1;
    fatal(cmop, "CM_DEFAULT_REMIC_FLAG: unknown deal category");
    return 0;
}

void cm_pars_info_record(CMO *cmop, int code)
{
    // The two tables are searched before the switch. A code found in none of the three places
    // returns with the cursor unmoved.
    for (const TextRecord &r : kTextRecords)
        if (r.code == code) {
            pars_text_record(cmop, r);
            return;
        }
    for (const ListRecord &r : kListRecords)
        if (r.code == code) {
            pars_list_record(cmop, r);
            return;
        }
    switch (code) {
    case RT_ISSUER: {
        // The new text is read before the old one is freed, and the last ISSUER record wins.
        char *text = rest_text(cmop);
        free_text(cmop, cmop->cmo_issuer);
        cmop->cmo_issuer = text;
        return;
    }
    case RT_DEALER: {
        char *text = rest_text(cmop);
        // Here the first record wins. The later text is still read, so that the record is used up,
        // and is then dropped without a message.
        if (cmop->cmo_dealer)
            free_text(cmop, text);
        else
            cmop->cmo_dealer = text;
        return;
    }
    case RT_DEALER_REFI_DATE: pars_dealer_refi_date(cmop); return;
    case RT_DEAL_USERSTR: cm_pars_quoted_string(cmop, &cmop->cmo_deal_userstr, 1, 0, "Deal's USERSTR", ""); return;
    case RT_DEAL_COMMENT: pars_deal_comment(cmop); return;
    case RT_MODELING_NOTES: pars_modeling_notes(cmop); return;
    case RT_PORTFOLIO_STRING: pars_portfolio_string(cmop); return;
    case RT_CDU_PORT_STR: pars_cdu_port_str(cmop); return;
    case RT_PARTITION_OF: {
        char *name = pars_string2(cmop, '"');
        free_text(cmop, cmop->cmo_partition_of);
        cmop->cmo_partition_of = name;
        return;
    }
    case RT_COLLAT_TYPE: pars_collat_type(cmop); return;
    case RT_RECORD_DATE: pars_record_date(cmop); return;
    case RT_DEAL_SIZE: pars_deal_size(cmop); return;
    case RT_UPSIZE: pars_upsize(cmop); return;
    case RT_REINV_END_DATE: pars_reinv_end_date(cmop); return;
    case RT_REVISED: pars_revised(cmop); return;
    case RT_COLLAT_ORIGBAL: pars_collat_origbal(cmop); return;
    case RT_ISSUE: pars_issue(cmop); return;
    case RT_PRICING_SPEED: pars_pricing_speed(cmop); return;
    case RT_CREDIT_SUPPORT_BASIS: pars_credit_support_basis(cmop); return;
    case RT_DEAL_CURRENCY: pars_deal_currency(cmop); return;
    case RT_DEAL_BUSINESS_CENTER: pars_deal_business_center(cmop); return;
    case RT_SERVICER_ADVANCE: pars_servicer_advance(cmop); return;
    case RT_DELINQ_AVAIL_CODE: pars_delinq_avail_code(cmop); return;
    case RT_SHIFTING_INTEREST: pars_shifting_interest(cmop); return;
    case RT_TRANCHE_ADDLPMT_INFO: pars_tranche_addlpmt_info(cmop); return;
    case RT_BOND_VALUE_OPTIONS: pars_bond_value_options(cmop); return;
    case RT_BOND_VALUE_REINV_RATES: pars_bond_value_reinv_rates(cmop); return;
    case RT_PRICING_DRAW_RATE: pars_pricing_draw_rate(cmop); return;
    case RT_HISTORICAL_PREPAYMENT: pars_historical_prepayment(cmop, false); return;
    case RT_HISTORICAL_1MO_PREPAYMENT: pars_historical_prepayment(cmop, true); return;
    case RT_CROSSOVER: pars_crossover(cmop); return;
    case RT_CASHFLOW_REINVESTMENT: pars_cashflow_reinvestment(cmop); return;
    case RT_INTEREST_SHORTFALL: pars_interest_shortfall(cmop); return;
    case RT_CURR_EXCHANGE_RATE: pars_curr_exchange_rate(cmop); return;
    case RT_RATING_AGENCY: pars_rating_agency(cmop); return;
    case RT_SPECIAL_SERVICING_FEE: pars_special_servicing_fee(cmop); return;
    default: return; /* not a deal information record */
    }
}

// Releases what the pricing, draw-rate and collateral type records stored on a group. Pointers and
// counts are cleared together, so the group no longer looks as if a speed had been declared.
void cm_free_group_info_fields(CMO *cmop, GROUP *gp)
{
    if (!gp) return;
    if (gp->group_pricing_vect) norvasys_free(gp->group_pricing_vect, 0, sysp(cmop), nullptr);
    gp->group_pricing_vect = nullptr;
    if (gp->group_draw_vect) norvasys_free(gp->group_draw_vect, 0, sysp(cmop), nullptr);
    gp->group_draw_vect = nullptr;
    gp->group_draw_nvals = 0;
    gp->group_pricing_nvals = 0;
    free_text(cmop, gp->group_collat_type);
    cm_free_group_index_list(cmop, gp);
}

// The release counterpart of the parsers above. Fields are cleared as they are freed, and a deal
// that never saw some of the records passes through, since empty fields are skipped.
void cm_free_deal_info(CMO *cmop)
{
    for (const TextRecord &r : kTextRecords) free_text(cmop, cmop->*r.field);
    for (const ListRecord &r : kListRecords) free_list(cmop, cmop->*r.field);
    // These texts have no row in kTextRecords because their records are read in other ways, so
    // each must be named here to be released.
    for (char *CMO::*f : {&CMO::cmo_issuer, &CMO::cmo_collat_manager, &CMO::cmo_deal_userstr,
                          &CMO::cmo_deal_comment, &CMO::cmo_modeling_notes, &CMO::cmo_partition_of,
                          &CMO::cmo_deal_bdcenter, &CMO::cmo_portstr})
        free_text(cmop, cmop->*f);
    cmo_free_dealportstr_decode(cmop, &cmop->cmo_dealportstr);
    if (cmop->cmo_dealer_refi_dates) norvasys_free(cmop->cmo_dealer_refi_dates, 0, sysp(cmop), nullptr);
    cmop->cmo_dealer_refi_dates = nullptr;
    if (cmop->cmo_predefined_vars) norvasys_free(cmop->cmo_predefined_vars, 0, sysp(cmop), nullptr);
    cmop->cmo_predefined_vars = nullptr;
    cmop->cmo_n_predefined_vars = 0;
    if (cmop->cmo_crossover_when) free_expr_unlink(cmop->cmo_crossover_when);
    cmop->cmo_crossover_when = nullptr;
    for (MERGETEXT *&mp : cmop->cmo_merge_textp) {
        if (!mp) continue;
        // A capacity of zero marks a text that the merge record does not own; only the record
        // itself is freed then.
        if (mp->mergetext_capacity != 0) free_text(cmop, mp->mergetext_text);
        norvasys_free(mp, sizeof(MERGETEXT), sysp(cmop), nullptr);
        mp = nullptr;
    }
    cm_free_intratep(cmop, &cmop->cmo_cf_reinv_ratep);
    for (EXPR &e : cmop->cmo_cf_reinv_amounts) {
        if (e) free_expr_unlink(e);
        e = nullptr;
    }
    cm_free_deal_clock(cmop);
    cm_free_optredeems(cmop);
}

CM_RELEASE_HOOK(CMO_REL_DEAL_INFO, cm_free_deal_info); /* released with the deal (cm_free) */
