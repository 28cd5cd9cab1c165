/*
** The tranche identifier section (TRANCHE CUSIP, TRANCHE FACTOR, TRANCHE
** MISCINFO): per tranche its identifiers, issue terms, record-date rule,
** ratings and credit-support options; in update files its factor and
** reported payments; in an archive's month sections the additional
** payments of the month (mode 3), where an error drops only its own line.
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/records/cmobts.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/blocks/cmopars2_int.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_num.h"
#include "sys/commutil_vect.h"

using namespace cmopars2;

namespace {

// The position of a word here is the number the parser returns for it, so the order must match the
// KW_ constants below: RECORD_DATE stands at 8 and KW_RECORD_DATE is 8. Slot 0 holds a filler
// because number 0 stands for a word that is no keyword.
const char *const cusips_etc_list[] = {"???????????",
                                       "ISSUE_PRICE",
                                       "ISSUE_YIELD",
                                       "$",
                                       "%",
                                       "INTPMT",
                                       "PRINPMT",
                                       "RATING_WATCH",
                                       "RECORD_DATE",
                                       "LEGAL_MATURITY",
                                       "ALT_CUSIP",
                                       "ISIN",
                                       "CINS",
                                       "MUSIP",
                                       "USED",
                                       "CREDIT_SUPPORT",
                                       "COMMENT",
                                       "RATING",
                                       "RATINGS",
                                       "CREDIT_SUPPORT_FROM_CHILD_DEAL",
                                       "WRITEDOWN",
                                       "INTSHORT",
                                       "COUPONCAPSHORT",
                                       "PAYMENT_DATE",
                                       "CORRESPONDING_SERIES_ISSUANCE_TRANCHE",
                                       "CSI",
                                       "FULL_NAME",
                                       nullptr};
// A new keyword needs its constant and its word at the same position, and a case in one_keyword;
// without the case its default branch consumes nothing further and the words after it are taken as
// new items.
enum {
    KW_IDENT = 0, KW_ISSUE_PRICE, KW_ISSUE_YIELD, KW_DOLLAR, KW_PERCENT, KW_INTPMT, KW_PRINPMT, KW_RATING_WATCH,
    KW_RECORD_DATE, KW_LEGAL_MATURITY, KW_ALT_CUSIP, KW_ISIN, KW_CINS, KW_MUSIP, KW_USED, KW_CREDIT_SUPPORT,
    KW_COMMENT, KW_RATING, KW_RATINGS, KW_CREDIT_SUPPORT_FROM_CHILD_DEAL, KW_WRITEDOWN, KW_INTSHORT,
    KW_COUPONCAPSHORT, KW_PAYMENT_DATE, KW_CSI_TRANCHE, KW_CSI, KW_FULL_NAME
};

// Kept in step with the RD_ constants below, which kw_record_date compares the matched position
// with.
const char *const record_date_syntax_list[] = {"PREV_MONTH", "PAYDATE", "CUR_MONTH", "PREV_PAYDATE", nullptr};
enum { RD_PREV_MONTH, RD_PAYDATE, RD_CUR_MONTH, RD_PREV_PAYDATE };

// The mode decides what a word that is no keyword means: MODE_MISCINFO refuses it, the other three
// take the first one as the identifier, and MODE_FACTOR and MODE_ADDLPMT also read two values
// after it.
enum { MODE_MISCINFO = 0, MODE_CUSIP = 1, MODE_FACTOR = 2, MODE_ADDLPMT = 3 };
enum { MATCH_WORD = 2 };

/* The third credit-support record takes ORIG and BASIS; flag 8 marks them
** given, the mark the payment engine keeps the given figures by. */
constexpr int kOrigCredsuppRec = 2;
constexpr uint32_t kCredsuppOrigGiven = 8;
/* Longest child-deal name read. */
constexpr int kChildNameMax = 255;

const char *trname(const TRANCHE *trp) { return cm_longname(trp->t_name); }

bool in_update(CMO *cmop) { return cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_CDU; }

/* The update being read counts toward the present state. */
bool update_counts(CMO *cmop)
{
    // kw_ratings and the NA form of CREDIT_SUPPORT ask this for base files too, so the date and
    // the read mode decide there as well. Callers ask it after the words are consumed, so the
    // cursor is past the item whatever the answer.
    return cmop->cmo_pars_cdu_date >= cmop->cmo_run_first_cdu_date && cmop->cmo_cdu_read_mode != 1;
}

bool at_line_end(CMO *cmop)
{
    // Skipping blanks moves the cursor, so after a false answer it stands on the first character
    // of the next item. A '!' starts the next record and ends the line just as running out of data
    // does.
    cmopars_skip_space(cmop);
    return !pars_data_remains(cmop) || *cmopars_cursor(cmop) == '!';
}

/* The strings of a vector and the vector: one grown by the vector rule, or
** (grown false) one block of n pointers. */
void free_strings(CMO *cmop, char ***vectp, int n, bool grown = true)
{
    // The count is passed by value, so the caller must zero its own count afterwards, as
    // cm_free_tranche_ident_fields does.
    if (!*vectp) return;
    for (int i = 0; i < n; i++)
        if ((*vectp)[i]) norvasys_free((*vectp)[i], 0, cmopars_sysp(cmop), nullptr);
    // The flag has to match how the vector was made: the identifier lists are grown one string at
    // a time, the rating vectors are single exact allocations.
    if (grown)
        norvasys_extend_vect_loc((void **)vectp, n, -1, sizeof(char *), 1, cmopars_sysp(cmop), nullptr);
    else
        norvasys_free(*vectp, 0, cmopars_sysp(cmop), nullptr);
    *vectp = nullptr;
}

/* An identifier of min to max characters up to a blank (buffer max + 1). */
void read_identifier(CMO *cmop, char *buffer, int min, int max, const char *label)
{
    pars_name_expand(cmop, buffer, ' ', min, max, label);
}

/* The level-12 check digit and level-1 character checks of a CUSIP or CINS. */
void check_digit(CMO *cmop, const TRANCHE *trp, const char *id, const char *what)
{
    // Results other than 1 and 2 pass without a message. A failed check is reported but does not
    // stop the identifier from being stored by the caller.
    const int r = cusip_chk_digit_validate(id);
    if (r == 1 && errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
        graded(cmop, CM_ERRLEVEL_EXTENDED,
               cmopars_fmt("Bad check digit in %s \"%s\" for deal %.200s tranche \"%s\" ", what, id, dealname(cmop),
                           trname(trp)));
    else if (r == 2 && errlevel(cmop) >= CM_ERRLEVEL_SERIOUS)
        graded(cmop, CM_ERRLEVEL_SERIOUS,
               cmopars_fmt("Incorrect character in %s \"%s\"  for deal %.200s tranche \"%s\" ", what, id,
                           dealname(cmop), trname(trp)));
}

/* A day of month on 30-day months. */
int day30(int d) { return d > 30 ? 30 : d; }

/* The state of one line. */
struct Line {
    CMO *cmop;
    TRANCHE *trp;
    // One of the MODE_ values; it does not change while the line is read.
    int mode;
    // Set in mode 3, where trp is a scratch tranche and this is the tranche the line names; null
    // in the other modes.
    TRANCHE *real_trp;
    bool ident_seen = false;    /* the identifier was read */
    bool values_seen = false;   /* the two values of a FACTOR line */
    bool date_seen = false;
    bool real_ident = false;    /* ISIN, CINS or CSI given */
    // Held here until end_of_line, because whether it replaces the CUSIP depends on the deal's
    // settings and not on where it stands in the line.
    char musip[10] = "";
    // True while the line is read into a scratch tranche, whose identifier nobody will keep.
    bool dropping() const { return real_trp && real_trp != trp; }
};

// Takes the first word of the line that is no keyword. A base file may set the identifier once; an
// update may fill in a missing one but does not replace one already nine characters long.
void kw_identifier(Line &ln)
{
    CMO *cmop = ln.cmop;
    TRANCHE *trp = ln.trp;
    char id[10] = "";
    read_identifier(cmop, id, 9, 9, "CUSIP expected here");
    // Set before the early returns below, so that the next word that is no keyword goes to kw_more
    // even when this identifier is not stored.
    ln.ident_seen = true;
    if (ln.dropping()) return;
    const bool update = in_update(cmop);
    // The check runs just for base files and for identifiers beginning with a digit; one beginning
    // with a letter is stored unchecked.
    if (!update && isdigit((unsigned char)id[0])) check_digit(cmop, trp, id, "cusip");
    if (errlevel(cmop) >= CM_ERRLEVEL_LIGHT && !strcmp(id, "XXXXXXXXX"))
        graded(cmop, CM_ERRLEVEL_LIGHT,
               cmopars_fmt("XXXXXXXXX not allowed as cusip for deal %.200s tr %s", dealname(cmop), trname(trp)));
    const bool has_one = strlen(trp->t_cusip) == 9;
    if (update) {
        if (has_one) return; /* an update keeps the identifier of the deal file */
        // The identifier is still stored after this message; formulated deals may gain one from an
        // update without it.
        if (!cmop->cmo_is_formulated_deal && errlevel(cmop) >= CM_ERRLEVEL_SERIOUS)
            graded(cmop, CM_ERRLEVEL_SERIOUS,
                   cmopars_fmt("Cusip for tranche \"%s\" in CDU, but not in CDI for deal %.200s", trname(trp),
                               dealname(cmop)));
    } else if (has_one) {
        // pars_1tr_cusips_etc makes the same test up front for TRANCHE CUSIP lines; this one
        // covers an identifier that arrives through another mode, such as a FACTOR line in a base
        // file.
        fatal(cmop, cmopars_fmt("Cusip for tranche \"%s\" appears twice in CDI", trname(trp)));
    }
    // The copy takes the size of the tranche's field, so the local buffer must be no smaller than
    // that field. The form flag is cleared with it, which lets end_of_line convert the new
    // identifier.
    memcpy(trp->t_cusip, id, sizeof trp->t_cusip);
    trp->t_cusip_is_musip = 0;
}

/* A further word that is no keyword: the FACTOR line's two values, else
** the line's date. */
void kw_more(Line &ln)
{
    // On a FACTOR line that goes on after the identifier with 0.95 $ 1000000 and a date, the first
    // call stores factor 0.95 and amount 1000000, the second call stores the date, and a third
    // would be fatal. On a CUSIP line the values step is passed over and the date comes first.
    CMO *cmop = ln.cmop;
    TRANCHE *trp = ln.trp;
    if ((ln.mode == MODE_FACTOR || ln.mode == MODE_ADDLPMT) && !ln.values_seen) {
        ln.values_seen = true;
        trp->t_cdu_factor = pars_dbl(cmop);
        cmopars_skip_space(cmop);
        // The sign is consumed here, before keyword_at can see it; otherwise the amount would be
        // read as an issue price.
        if (pars_maybe_char(cmop, '$') || pars_maybe_word(cmop, "AMT")) trp->t_cdu_amount = pars_dbl(cmop);
        else trp->t_cdu_value = pars_dbl(cmop);
        return;
    }
    // One date per line, recognised by its leading digit. A second one, or a word beginning with
    // anything else, falls through to the fatal error.
    if (!ln.date_seen && isdigit((unsigned char)*cmopars_skip_space(cmop))) {
        ln.date_seen = true;
        trp->t_cusip_line_date = pars_date_chk_errlevel(cmop, 0);
        return;
    }
    fatal(cmop, "Unexpected CDI/CDU info");
}

// Turns the record-date rule into t_delay, a number of days before the payment date counted on
// 30-day months and less one: PAYDATE - 1 gives 0 and PREV_PAYDATE - 1 gives 30. The month forms
// need the payment day of the tranche's first block, the two PAYDATE forms need no block.
void kw_record_date(Line &ln)
{
    CMO *cmop = ln.cmop;
    TRANCHE *trp = ln.trp;
    cmopars_skip_space(cmop);
    const int form = pars_ith_name_from_list2(cmop, record_date_syntax_list, 0, 1, MATCH_WORD, -1);
    int delay = 0;
    if (form == RD_PAYDATE || form == RD_PREV_PAYDATE) {
        cmopars_skip_space(cmop);
        pars_exact_char(cmop, '-');
        const int n = (int)pars_longint(cmop);
        delay = form == RD_PAYDATE ? n - 1 : n + 29;
    } else {
        const BLOCK_REF *ep = trp->t_block_list;
        // A block reference may hold just a number, without its pointer; the block is then looked
        // up by that number.
        const BLOCK *blkp = ep ? (ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno)) : nullptr;
        if (!blkp) fatal(cmop, cmopars_fmt("Tranche \"%s\" has no block, so can't have record date", trname(trp)));
        // The date is year, month and day in one number, so the remainder by 100 is the day:
        // 20240131 gives 31, which day30 brings down to 30.
        const int p = day30((int)(blkp->pb_stage.stage_next_date % 100));
        cmopars_skip_space(cmop);
        const int d = pars_maybe_word(cmop, "LASTDAY") ? 30 : day30((int)pars_longint(cmop));
        // With payment on the 25th, PREV_MONTH LASTDAY gives 24 + 30 - 30 = 24 and CUR_MONTH 10
        // gives 24 - 10 = 14. CUR_MONTH 24 gives 0, the same as PAYDATE - 1, and CUR_MONTH 25
        // gives -1 and is reported below.
        delay = form == RD_PREV_MONTH ? (p - 1) + 30 - d : (p - 1) - d;
    }
    trp->t_delay = delay;
    // The negative delay is already stored when the message is raised, so where reading goes on
    // the tranche keeps it.
    if (delay < 0 && errlevel(cmop) >= CM_ERRLEVEL_SERIOUS)
        graded(cmop, CM_ERRLEVEL_SERIOUS, "RECORD_DATE can't be earlier than paydate");
}

/* CREDIT_SUPPORT is read for tranches that can carry credit support. */
bool takes_credit_support(const TRANCHE *trp)
{
    // Going through unsigned char puts a kind held as a negative value at 128 or above, where the
    // test against 100 refuses it.
    const int k = (unsigned char)trp->t_kind;
    return k != 4 && k != 14 && k < 100 && trp->t_kind != TRANCHE_KIND_EXPENSE;
}

// Reads either NA, which marks the tranche and its blocks as having no credit support, or ORIG
// value BASIS value, which fills one credit-support record. Any other word is fatal.
void kw_credit_support(Line &ln)
{
    CMO *cmop = ln.cmop;
    TRANCHE *trp = ln.trp;
    if (!takes_credit_support(trp)) return; /* the words after it are further items of the line */
    cmopars_skip_space(cmop);
    if (pars_maybe_word(cmop, "NA")) {
        if (!update_counts(cmop)) return;
        trp->t_flags |= TRANCHE_FLAG_NO_CREDSUPP | TRANCHE_FLAG_NO_XSINT;
        // The mark goes on each block as well as on the tranche, so code that looks at a block
        // alone finds it too. A reference whose block cannot be found is passed over.
        for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            BLOCK *blkp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
            if (blkp) blkp->pb_flags |= BLOCK_FLAG_NO_CREDSUPP | BLOCK_FLAG_NO_CREDSUPP2;
        }
        return;
    }
    if (!pars_maybe_word(cmop, "ORIG")) fatal(cmop, "Unknown option following CREDIT_SUPPORT");
    // Three records are allocated together although one is filled here;
    // cm_free_tranche_ident_fields passes the same size of three when it releases them, so the two
    // places must change together.
    if (!trp->t_credsupp_recs)
        trp->t_credsupp_recs = (CREDSUPP_REC *)norvasys_sizemalloc_exact(3 * sizeof(CREDSUPP_REC), cmopars_sysp(cmop),
                                                                         nullptr);
    CREDSUPP_REC *rp = &trp->t_credsupp_recs[kOrigCredsuppRec];
    rp->csr_orig_support = pars_dbl(cmop);
    cmopars_skip_space(cmop);
    pars_exact_word(cmop, "BASIS");
    rp->csr_basis = pars_dbl(cmop);
    rp->csr_flags |= kCredsuppOrigGiven;
    if (errlevel(cmop) >= 999 && !(trp->t_flags & TRANCHE_FLAG_CREATION))
        graded(cmop, 999, cmopars_fmt("CREDIT_SUPPORT ORIG only allowed for tranches with CREATION date - %s", trname(trp)));
    // The creation mark is used up by the first ORIG, whatever the error level. A second ORIG for
    // the same tranche therefore draws the level 999 message unless the mark has been set again.
    trp->t_flags &= (uint16_t)~TRANCHE_FLAG_CREATION;
}

/* ---- Ratings ---- */

const char *const rating_watch_action_list[] = {"???", "UPGRADE", "DOWNGRADE", "UNCERTAIN", "REMOVE", nullptr};
/* Longest agency word of RATING_WATCH. */
constexpr int kWatchAgencyMax = 20;

// The agency table is loaded the first time a rating item needs it and found in place afterwards.
// Agency numbers are positions in this table.
CMOENV *rating_env(CMO *cmop)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp->cmoenv_rating_agencies) cm_load_rating_agency_idl_info_TS(envp, cmop);
    return envp;
}

/* The number of the agency of that code, -1 when none has it. */
int agency_no(CMO *cmop, CMOENV *envp, const char *code)
{
    // An empty code gives -1 without a lookup.
    int idx = -1;
    if (!code[0] || !cm_get_rating_agencyp_choice_TS(envp, cmop, code, &idx, 0, nullptr, nullptr)) return -1;
    return idx;
}

// Gives an empty string, not null, for a number outside the table or an agency without a code, so
// the result can go straight into a message.
const char *agency_code(const CMOENV *envp, int no)
{
    const RATING_AGENCY *ap = no >= 0 && no < envp->cmoenv_n_rating_agencies
                                  ? (const RATING_AGENCY *)envp->cmoenv_rating_agencies[no]
                                  : nullptr;
    return ap && ap->ragency_code ? ap->ragency_code : "";
}

/* The tranche's rating vectors hold one entry per agency of the table;
** agencies added to the table since they were made get entries now. */
void size_rating_vectors(CMO *cmop, TRANCHE *trp, int n)
{
    // The vectors grow and do not shrink. One count serves all four, so those that exist must be
    // resized together.
    const int old = trp->t_n_rating_agencies;
    if (n <= old) return;
    // The count is kept in an unsigned char; 256 would be stored as 0 and every rating would seem
    // to be gone.
    if (n > 255) fatal(cmop, "Too many rating agencies for a tranche's ratings");
    NORVASYS *sysp = cmopars_sysp(cmop);
    // Vectors not yet made stay null and get the full length later from rating_vector.
    for (char ***vpp : {&trp->t_cdi_ratings, &trp->t_cur_ratings, &trp->t_paydate_ratings}) {
        if (!*vpp) continue;
        char **grown = (char **)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(char *), sysp, nullptr);
        // Going from 3 agencies to 5 copies slots 0 to 2 and leaves 3 and 4 for the new agencies.
        // The copy moves the string pointers themselves, so just the old array is released and not
        // the strings. kw_ratings tests the new slots for null and so relies on the allocator
        // returning zeroed memory.
        memcpy(grown, *vpp, (size_t)old * sizeof(char *));
        norvasys_free(*vpp, 0, sysp, nullptr);
        *vpp = grown;
    }
    if (trp->t_cur_rating_dates) {
        int64_t *grown = (int64_t *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(int64_t), sysp, nullptr);
        memcpy(grown, trp->t_cur_rating_dates, (size_t)old * sizeof(int64_t));
        norvasys_free(trp->t_cur_rating_dates, 0, sysp, nullptr);
        trp->t_cur_rating_dates = grown;
    }
    // Raised last: if an allocation raises midway, the count still claims no more entries than the
    // shortest vector holds.
    trp->t_n_rating_agencies = (unsigned char)n;
}

// Makes the vector on first use with the tranche's present count, so size_rating_vectors must run
// before it. With a count of 0 it returns null.
char **rating_vector(CMO *cmop, TRANCHE *trp, char ***vpp)
{
    if (!*vpp && trp->t_n_rating_agencies > 0)
        *vpp = (char **)norvasys_sizemalloc_exact((int64_t)trp->t_n_rating_agencies * (int64_t)sizeof(char *),
                                                  cmopars_sysp(cmop), nullptr);
    return *vpp;
}

// Keeps the deal's list of agency numbers in order of first use, each number once.
void add_used_agency(CMO *cmop, int no)
{
    for (int i = 0; i < cmop->cmo_n_used_rating_agencies; i++)
        if (cmop->cmo_used_rating_agencies[i] == no) return;
    void *vp = cmop->cmo_used_rating_agencies;
    // The call works on a local copy of the pointer; the deal's own pointer and count are written
    // after the result is known to be non-null.
    vp = norvasys_extend_vect_loc(&vp, cmop->cmo_n_used_rating_agencies, cmop->cmo_n_used_rating_agencies + 1,
                                  sizeof(int32_t), 4, cmopars_sysp(cmop), nullptr);
    if (!vp) return; /* out of memory, reported by the allocator */
    cmop->cmo_used_rating_agencies = (int32_t *)vp;
    cmop->cmo_used_rating_agencies[cmop->cmo_n_used_rating_agencies++] = no;
}

bool is_section_keyword(const char *word)
{
    // Starts at 1 to leave out the filler in slot 0. The comparison is exact, so a shortened
    // keyword is not recognised here.
    for (int i = 1; cusips_etc_list[i]; i++)
        if (!strcmp(word, cusips_etc_list[i])) return true;
    return false;
}

/* RATING_WATCH ( agency action date ). */
void kw_rating_watch(Line &ln)
{
    // The whole group is read and checked before the update is asked whether it counts, so an
    // unknown agency is fatal even in an update whose watches are not kept.
    CMO *cmop = ln.cmop;
    TRANCHE *trp = ln.trp;
    CMOENV *envp = rating_env(cmop);
    cmopars_skip_space(cmop);
    pars_exact_char(cmop, '(');
    char word[kWatchAgencyMax + 1] = "";
    cm_pars_word(cmop, word, kWatchAgencyMax, 1);
    const int no = agency_no(cmop, envp, word);
    if (no < 0) fatal(cmop, cmopars_fmt("Undefined bond rating agency, %s, provided", word));
    // The action is stored as its position in the list: 1 for UPGRADE, 2 for DOWNGRADE, 3 for
    // UNCERTAIN, 4 for REMOVE. Reordering the list changes the meaning of rw_action.
    const int action = pars_ith_name_from_list2(cmop, rating_watch_action_list, 0, 1, MATCH_WORD, -1);
    const int64_t date = pars_date_chk_errlevel(cmop, 0);
    cmopars_skip_space(cmop);
    pars_exact_char(cmop, ')');
    if (!update_counts(cmop)) return;
    RATING_WATCH *wp = cmopars_zalloc<RATING_WATCH>(cmop);
    wp->rw_agencyno = no;
    wp->rw_action = action;
    wp->rw_date = date;
    // Watches are appended, so the chain keeps the order of reading, and a second watch for the
    // same agency adds a record and does not replace the first.
    RATING_WATCH **tailp = &trp->t_rating_watches;
    while (*tailp) tailp = &(*tailp)->rw_nextp;
    *tailp = wp;
}

/* RATING and RATINGS: NO_RATING, or groups of agency "rating" [ASOF date]
** pairs, a group after AT_PAYDATE giving an update's ratings at the
** payment date. */
void kw_ratings(Line &ln)
{
    // The list has no closing mark. It ends at the first word that is no agency code, and that
    // word must be left unread for the loop in pars_1tr_cusips_etc.
    CMO *cmop = ln.cmop;
    TRANCHE *trp = ln.trp;
    const bool update = in_update(cmop);
    cmopars_skip_space(cmop);
    if (pars_maybe_word(cmop, "NO_RATING")) {
        if (!update) cmop->cmo_has_cdi_ratings = 1;
        return;
    }
    CMOENV *envp = rating_env(cmop);
    // The longest agency word to read, and at least 1 so that the buffer has room for a character
    // when the table gives no length.
    const int longest = envp->cmoenv_n_rating_further > 0 ? envp->cmoenv_n_rating_further : 1;
    std::string word((size_t)longest + 1, '\0');
    int group = 0;
    int pairs = 0; /* in the current group */
    for (;;) {
        cmopars_skip_space(cmop);
        if (pars_maybe_word(cmop, "AT_PAYDATE")) {
            // Starting a group resets the pair count, so AT_PAYDATE with no rating after it is
            // fatal just as an empty RATINGS is.
            group++;
            pairs = 0;
            continue;
        }
        char *at = cmopars_cursor(cmop);
        const int len = cm_pars_word(cmop, word.data(), longest, 0);
        const int no = len > 0 ? agency_no(cmop, envp, word.c_str()) : -1;
        if (no < 0) {
            /* The word as written, whatever its length, for the messages. */
            cmopars_cursor(cmop) = at;
            char shown[101] = "";
            cm_pars_word(cmop, shown, 100, 0);
            // The second reading was for the message alone; the cursor goes back so that the word
            // can be read as the next item.
            cmopars_cursor(cmop) = at;
            // A word beginning with a digit may be an identifier or a date and a section keyword
            // starts the next item, so both end the list quietly. Anything else is taken for a
            // misspelt agency and is fatal, even after good pairs.
            if (shown[0] && !isdigit((unsigned char)shown[0]) && !is_section_keyword(shown))
                fatal(cmop, cmopars_fmt("For deal %.200s, rating %s was not found in rat_agcy.idl", dealname(cmop), shown));
            if (pairs == 0) fatal(cmop, cmopars_fmt("Undefined bond rating agency, %s, provided", shown));
            return;
        }
        /* The rating read is this pass's until the tranche's vector holds
        ** it: a raise on the way releases it. */
        struct Rating {
            CMO *cmop;
            char *textp = nullptr;
            ~Rating()
            {
                if (textp) norvasys_free(textp, 0, cmopars_sysp(cmop), nullptr);
            }
        } read{cmop};
        cmopars_skip_space(cmop);
        cm_pars_quoted_string(cmop, &read.textp, 0, 1, "Rating", "");
        // The date after ASOF is read to get past it and dropped; the date stored further down is
        // the deal's own as-of date.
        if (pars_maybe_word(cmop, "ASOF")) (void)pars_date_chk_errlevel(cmop, 0);
        pairs++;
        if (!update_counts(cmop)) continue;
        // Must come before the slot is used: it makes the tranche's count at least the table's
        // size, so the agency number is a valid index in the vectors.
        size_rating_vectors(cmop, trp, envp->cmoenv_n_rating_agencies);
        // In a base file the group does not matter and all ratings go to t_cdi_ratings. In an
        // update, those before AT_PAYDATE go to t_cur_ratings and those of any later group to
        // t_paydate_ratings.
        char ***vpp = !update ? &trp->t_cdi_ratings : group == 0 ? &trp->t_cur_ratings : &trp->t_paydate_ratings;
        // Noted before rating_vector makes the vector; one made for this pair cannot hold a
        // duplicate.
        const bool fresh = !*vpp;
        char **v = rating_vector(cmop, trp, vpp);
        if (!update) {
            cmop->cmo_has_cdi_ratings = 1;
            if (!fresh && v[no] && errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
                graded(cmop, CM_ERRLEVEL_EXTENDED,
                       cmopars_fmt("Duplicated RATING %s for deal %.200s tranche %s", agency_code(envp, no),
                                   dealname(cmop), trname(trp)));
        }
        // The last rating read for an agency wins. In an update this replaces the earlier one
        // without a message, as the duplicate check above is for base files.
        if (v[no]) norvasys_free(v[no], 0, cmopars_sysp(cmop), nullptr);
        v[no] = read.textp;
        // Ownership has passed to the vector; without this the destructor would free the string
        // the vector now points to.
        read.textp = nullptr;
        if (update && group == 0) {
            // Sized by the same count as the rating vectors, so one agency number indexes both.
            // Payment-date ratings get no date.
            if (!trp->t_cur_rating_dates)
                trp->t_cur_rating_dates = (int64_t *)norvasys_sizemalloc_exact(
                    (int64_t)trp->t_n_rating_agencies * (int64_t)sizeof(int64_t), cmopars_sysp(cmop), nullptr);
            trp->t_cur_rating_dates[no] = cmop->cmo_full_asof_date;
        }
        add_used_agency(cmop, no);
    }
}

// Reads an optional NO_CHECK, the child deal's name and a quoted name, and registers the pair as a
// credit reference of the deal.
void kw_child_credit_support(Line &ln)
{
    CMO *cmop = ln.cmop;
    TRANCHE *trp = ln.trp;
    trp->t_flags |= TRANCHE_FLAG_CHILD_CREDSUPP;
    cmop->cmo_has_child_credit_support = 1;
    cmopars_skip_space(cmop);
    if (pars_maybe_word(cmop, "NO_CHECK")) trp->t_credsupp_no_check = 1;
    /* The child's name, read whole up to a blank, becomes a file name
    ** beside the deal's own. */
    char deal[kChildNameMax + 1] = "";
    pars_name_expand(cmop, deal, ' ', 1, kChildNameMax, "CREDIT_SUPPORT_FROM_CHILD_DEAL deal name");
    // Must stay ahead of cm_addto_dealref, so that a refused name is not registered as a deal to
    // open.
    cm_refuse_unsafe_deal_filename(cmop, deal, "CREDIT_SUPPORT_FROM_CHILD_DEAL");
    cmopars_skip_space(cmop);
    char *name = nullptr;
    cm_pars_quoted_string(cmop, &name, 0, 1, "CREDIT_SUPPORT_FROM_CHILD_DEAL", trname(trp));
    // The old name is released after the new one has been read in full, so an error while reading
    // leaves the tranche with the name it had.
    try_cpymalloc_free(cmop, &trp->t_credsupp_ref_name);
    trp->t_credsupp_ref_name = name;
    trp->t_credsupp_ref_dealref = cm_addto_dealref(cmop, deal, name, nullptr, DEALREF_KIND_CREDIT, 0);
}

// Reads a deal name and a tranche name as a pair. A repeated entry replaces the earlier pair,
// whether or not the level is high enough for the message.
void kw_csi_tranche(Line &ln)
{
    CMO *cmop = ln.cmop;
    TRANCHE *trp = ln.trp;
    if (trp->t_csi_deal || trp->t_csi_trname[0]) {
        if (errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("Duplicated CORRESPONDING_SERIES_ISSUANCE_TRANCHE entry for tranche %s", trname(trp)));
        try_cpymalloc_free(cmop, &trp->t_csi_deal);
        cmo_free_embed_longname(cmop, trp->t_csi_trname);
        // A long name is held through a separate copy that has just been released; clearing the
        // field keeps it from referring to that copy when the fields are freed again.
        memset(trp->t_csi_trname, 0, sizeof trp->t_csi_trname);
    }
    cmopars_skip_space(cmop);
    trp->t_csi_deal = cm_pars_word_malloc(cmop);
    cmopars_skip_space(cmop);
    char field[CMO_NAME_FIELD_SIZE] = {};
    cm_pars_Xtrname(cmop, field);
    cm_trname_cpy(cmop, trp->t_csi_trname, field, 1);
    // The pair is stored by now at any level; what follows just checks it.
    if (errlevel(cmop) < CM_ERRLEVEL_SERIOUS) return;
    if (!cmop->cmo_master_trust)
        graded(cmop, CM_ERRLEVEL_SERIOUS,
               "CORRESPONDING_SERIES_ISSUANCE_TRANCHE requires deal to be tagged as MASTER_TRUST");
    if (!trp->t_csi_deal || !trp->t_csi_deal[0] || !cm_longname(trp->t_csi_trname)[0])
        graded(cmop, CM_ERRLEVEL_SERIOUS,
               "Improper dealname tranchename pair for CORRESPONDING_SERIES_ISSUANCE_TRANCHE");
}

/* The keyword at the cursor, -1 when the word is none. */
int keyword_at(CMO *cmop)
{
    char *p = cmopars_skip_space(cmop);
    // The sign counts as a keyword when a blank, a digit, '.', '-' or the end follows: $101.5
    // gives KW_DOLLAR with the cursor on 101.5. Before a letter it is left to the word list.
    if ((*p == '$' || *p == '%') && (p[1] == '\0' || cmopars_is_space((unsigned char)p[1]) || isdigit((unsigned char)p[1]) ||
                                     p[1] == '.' || p[1] == '-')) {
        cmopars_cursor(cmop) = p + 1;
        return *p == '$' ? KW_DOLLAR : KW_PERCENT;
    }
    const int k = pars_ith_name_from_list2(cmop, cusips_etc_list, 0, 0, MATCH_WORD, -1);
    // Puts the cursor back on the word so that kw_identifier or kw_more can read it from its first
    // character.
    if (k < 0) cmopars_cursor(cmop) = p;
    return k;
}

// Consumes the values of one keyword, leaving the cursor on the next item. Most values go straight
// into ln.trp, which in mode 3 is the scratch tranche.
void one_keyword(Line &ln, int k)
{
    CMO *cmop = ln.cmop;
    TRANCHE *trp = ln.trp;
    // Sized for the longest identifier read into it, the 12 characters of an ISIN and the
    // terminator.
    char id[13] = "";
    switch (k) {
    case KW_IDENT:
        if (!ln.ident_seen) kw_identifier(ln);
        else kw_more(ln);
        break;
    case KW_ISSUE_PRICE:
    case KW_DOLLAR: trp->t_issue_price = pars_dbl(cmop); break;
    case KW_ISSUE_YIELD:
    case KW_PERCENT: trp->t_issue_yield = pars_dbl(cmop); break;
    // The reported amounts wait in t_reported until end_of_line hands them to the tranche's
    // history as one record.
    case KW_INTPMT: trp->t_reported[TREP_INTPMT] = pars_dbl(cmop); break;
    case KW_PRINPMT: trp->t_reported[TREP_PRINPMT] = pars_dbl(cmop); break;
    case KW_WRITEDOWN: trp->t_reported[TREP_WRITEDOWN] = pars_dbl(cmop); break;
    case KW_INTSHORT: trp->t_reported[TREP_INTSHORT] = pars_dbl(cmop); break;
    case KW_COUPONCAPSHORT: trp->t_reported[TREP_COUPONCAPSHORT] = pars_dbl(cmop); break;
    case KW_PAYMENT_DATE:
        trp->t_reported_paydate_given = 1;
        // The date shares an array of doubles with the amounts; a date of eight digits is held
        // exactly and end_of_line converts it back to an integer.
        trp->t_reported[TREP_PAYMENT_DATE] = (double)pars_date_chk_errlevel(cmop, 0);
        break;
    case KW_LEGAL_MATURITY: trp->t_legal_maturity = pars_date_chk_errlevel(cmop, 0); break;
    case KW_ALT_CUSIP:
        read_identifier(cmop, id, 9, 9, "ALT_CUSIP expected here");
        cm_add_unique_string_to_vector(cmop, &trp->t_alt_cusips, &trp->t_n_alt_cusips, id, 2);
        break;
    case KW_ISIN:
        read_identifier(cmop, id, 12, 12, "ISIN requires 12 digits");
        cm_add_unique_string_to_vector(cmop, &trp->t_isins, &trp->t_n_isins, id, 2);
        ln.real_ident = true;
        break;
    case KW_CINS:
        read_identifier(cmop, id, 9, 9, "CINS requires 9 digits");
        check_digit(cmop, trp, id, "CINS");
        cm_add_unique_string_to_vector(cmop, &trp->t_cinss, &trp->t_n_cinss, id, 2);
        ln.real_ident = true;
        break;
    case KW_CSI:
        read_identifier(cmop, id, 6, 9, "CSI requires 6 to 9 digits");
        cm_add_unique_string_to_vector(cmop, &trp->t_csis, &trp->t_n_csis, id, 2);
        ln.real_ident = true;
        break;
    case KW_MUSIP:
        read_identifier(cmop, ln.musip, 9, 9, "MUSIP expected here");
        // Nine characters are read, so index 8 is the last one, where the 'M' has to stand.
        if (errlevel(cmop) >= CM_ERRLEVEL_SERIOUS && (!isalpha((unsigned char)ln.musip[0]) || ln.musip[8] != 'M'))
            graded(cmop, CM_ERRLEVEL_SERIOUS,
                   cmopars_fmt("MUSIP \"%s\" should start from letter and should have 'M' at the end for deal %.200s.",
                               ln.musip, dealname(cmop)));
        break;
    case KW_USED:
        read_identifier(cmop, trp->t_used_cusip, 9, 9, "used CUSIP expected here");
        if (isdigit((unsigned char)trp->t_used_cusip[0])) {
            if (errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
                graded(cmop, CM_ERRLEVEL_EXTENDED,
                       cmopars_fmt("USED cusip can only be NORVA fake cusip for deal %.200s tr %s", dealname(cmop),
                                   trname(trp)));
            // Cleared at any error level, so a used CUSIP beginning with a digit is not kept even
            // when no message is raised.
            memset(trp->t_used_cusip, 0, sizeof trp->t_used_cusip);
        }
        break;
    case KW_RATING_WATCH: kw_rating_watch(ln); break;
    case KW_RECORD_DATE: kw_record_date(ln); break;
    case KW_CREDIT_SUPPORT: kw_credit_support(ln); break;
    case KW_COMMENT:
        if (trp->t_comment && errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("Duplicated TRANCHE COMMENT for deal %.200s tranche %s", dealname(cmop), trname(trp)));
        cmopars_skip_space(cmop);
        cm_pars_quoted_string(cmop, &trp->t_comment, 1, 1, "parsing TRANCHE COMMENT", "");
        break;
    case KW_RATING:
    case KW_RATINGS: kw_ratings(ln); break;
    case KW_CREDIT_SUPPORT_FROM_CHILD_DEAL: kw_child_credit_support(ln); break;
    case KW_CSI_TRANCHE: kw_csi_tranche(ln); break;
    case KW_FULL_NAME:
        cmopars_skip_space(cmop);
        cm_pars_quoted_string(cmop, &trp->t_full_name, 1, 1, "parsing TRANCHE FULL NAME for ", trname(trp));
        break;
    default: break;
    }
}

/* The end of a line: reported values, model kind, MUSIP form. */
void end_of_line(Line &ln)
{
    CMO *cmop = ln.cmop;
    TRANCHE *trp = ln.trp;
    // Here the reported values become a history record for the period of the update being read. In
    // mode 3 they were read into the scratch tranche but are filed under the real one.
    if (ln.mode == MODE_FACTOR || ln.mode == MODE_ADDLPMT) {
        T_REPORTED rep{};
        rep.treported_paydate = (int64_t)trp->t_reported[TREP_PAYMENT_DATE];
        rep.treported_intpmt = trp->t_reported[TREP_INTPMT];
        rep.treported_prinpmt = trp->t_reported[TREP_PRINPMT];
        rep.treported_writedown = trp->t_reported[TREP_WRITEDOWN];
        rep.treported_intshort = trp->t_reported[TREP_INTSHORT];
        rep.treported_couponcapshort = trp->t_reported[TREP_COUPONCAPSHORT];
        const int period = cm_cdu_date_to_curper(cmop, cmop->cmo_pars_cdu_date);
        const bool addl = ln.mode == MODE_ADDLPMT;
        cm_fill_t_hist_vreported(cmop, addl && ln.real_trp ? ln.real_trp : trp, period, &rep, addl ? 1 : 0);
        // The rest concerns identifiers and the model kind, which a mode-3 line must not change.
        if (addl) return;
    }
    const int kind = trp->t_kind;
    // For these kinds a CUSIP beginning with a digit, or any ISIN, CINS or CSI on the line, resets
    // the model kind. The CUSIP tested is the one the tranche holds, which in an update may be the
    // one from the base file.
    if ((kind == 1 || kind == 2 || kind == 15) &&
        ((ln.ident_seen && isdigit((unsigned char)trp->t_cusip[0])) || ln.real_ident))
        trp->t_model_kind = 0;
    if (cmop->cmo_alterusep && cmop->cmo_alterusep->altu_use_musip == 1) {
        // A MUSIP given on the line takes precedence over one converted from the CUSIP, wherever
        // the two stood in the line.
        if (ln.musip[0]) {
            memcpy(trp->t_cusip, ln.musip, sizeof trp->t_cusip);
            trp->t_cusip_is_musip = 1;
        } else if (ln.ident_seen && trp->t_cusip[0] && !trp->t_cusip_is_musip) {
            char converted[10] = "";
            if (cmo_cusip_to_musip(trp->t_cusip, converted) == 0) {
                memcpy(trp->t_cusip, converted, sizeof trp->t_cusip);
            } else if (!in_update(cmop) && errlevel(cmop) >= CM_ERRLEVEL_SERIOUS) {
                graded(cmop, CM_ERRLEVEL_SERIOUS,
                       cmopars_fmt("Error converting cusip  \"%s\" to musip for deal %.200s", trp->t_cusip,
                                   dealname(cmop)));
            }
            // Set even when the conversion failed and the CUSIP was left as it was, so it is not
            // tried again until kw_identifier stores a new one and clears the mark.
            trp->t_cusip_is_musip = 1;
        }
    }
    // Copied last, so that it holds the same form, CUSIP or MUSIP, that the tranche ends the line
    // with.
    memcpy(trp->t_reported_cusip, trp->t_cusip, sizeof trp->t_reported_cusip);
}

/* The saved parse-error hook of a mode-3 line and the tranche it is for. */
struct AddlpmtTrapCtx {
    CMO_ERRDIE_TRAP_FCN saved_fcn;
    void *saved_ctx;
    TRANCHE *trp;
};

} // namespace

/* The parse-error hook of a mode-3 line: the saved hook goes back; under a
** trap the line is dropped without a message, else the error goes on its
** usual way (the user's callback and the fatal path). */
int cm_pars_addlpmt_cdu_errdie_trap(CMO *cmop, void *ctx, int, const char *)
{
    const AddlpmtTrapCtx *saved = (const AddlpmtTrapCtx *)ctx;
    // The saved hook goes back before anything else, so a further error while this one is handled
    // does not come back here.
    cmop->cmo_errdie_trap_fcn = saved->saved_fcn;
    cmop->cmo_errdie_trap_ctx = saved->saved_ctx;
    // The jump lands in the catch of pars_1tr_cusips_etc_addlpmt_cdu when its trap is the
    // innermost one.
    if (cm_cmoerrp(cmop)->cmoerr_trap_depth > 0) NORVA_RAISE(norva::CmoJump, CMO_RUNTIME_LONGJMP);
    return 0;
}

// Reads one line, from the word after the tranche name to its end, one keyword with its values at
// a time. The Line object carries what later items and end_of_line need to know of earlier ones.
void pars_1tr_cusips_etc(CMO *cmop, TRANCHE *trp, int mode, TRANCHE *real_trp)
{
    if (mode == MODE_CUSIP && !in_update(cmop) && strlen(trp->t_cusip) == 9)
        fatal(cmop, cmopars_fmt("Cusip for tranche \"%s\" appears twice in CDI", trname(trp)));
    Line ln{cmop, trp, mode, real_trp};
    while (!at_line_end(cmop)) {
        int k = keyword_at(cmop);
        if (k < 0) {
            if (mode < MODE_CUSIP || mode > MODE_ADDLPMT)
                fatal(cmop, cmopars_fmt("Unexpected CDI/CDU info - token not parsed is %s", cmopars_cursor(cmop)));
            // A word that is no keyword is handled as slot 0, where one_keyword takes the first as
            // the identifier and later ones as values or the date.
            k = KW_IDENT;
        }
        one_keyword(ln, k);
    }
    end_of_line(ln);
}

void pars_1tr_cusips_etc_addlpmt_cdu(CMO *cmop, TRANCHE *trp, int mode)
{
    if (mode != MODE_ADDLPMT) {
        pars_1tr_cusips_etc(cmop, trp, mode, nullptr);
        return;
    }
    // Mode 3 reads into a scratch tranche, so a line that fails halfway leaves the real one as it
    // was. The real tranche is reached in end_of_line, once the whole line has been read.
    TRANCHE *tmpp = cmopars_zalloc<TRANCHE>(cmop);
    memcpy(tmpp->t_name, trp->t_name, sizeof tmpp->t_name); /* shares a long name's copy: never freed here */
    // Puts the reported values in their unreported state, so items the line does not give are not
    // filed as leftovers.
    cm_reset_t_reported(cmop, tmpp);
    AddlpmtTrapCtx ctx{cmop->cmo_errdie_trap_fcn, cmop->cmo_errdie_trap_ctx, trp};
    CmoTrap trap(cmop);
    try {
        // Installed after the trap is set up, since the hook jumps when a trap is open and
        // otherwise lets the error take its usual way.
        cmop->cmo_errdie_trap_fcn = cm_pars_addlpmt_cdu_errdie_trap;
        cmop->cmo_errdie_trap_ctx = &ctx;
        pars_1tr_cusips_etc(cmop, tmpp, mode, trp);
        trap.end();
    } catch (const norva::CmoJump &) {
        trap.restore(); /* the line is dropped; the section goes on */
    }
    // Needed on the normal way out, where the hook did not run; after a dropped line it repeats
    // what the hook has done. The context is a local object, so the hook must not outlive this
    // call.
    cmop->cmo_errdie_trap_fcn = ctx.saved_fcn;
    cmop->cmo_errdie_trap_ctx = ctx.saved_ctx;
    // Runs after a good line and a dropped one alike, and releases whatever strings, watches and
    // ratings the scratch tranche had collected.
    cm_free_tranche_ident_fields(cmop, tmpp);
    norvasys_free(tmpp, sizeof(TRANCHE), cmopars_sysp(cmop), nullptr);
}

// Reads lines until the next record or the end of the data, each beginning with a tranche name or
// ALL_TRANCHES. A tranche really named ALL_TRANCHES would be found first and get the line for
// itself.
void pars_tranche_cusips_etc(CMO *cmop, int mode)
{
    skip_comment_recs(cmop);
    while (*cmopars_skip_space(cmop) != '!') {
        char field[CMO_NAME_FIELD_SIZE] = {};
        cm_pars_Xtrname(cmop, field);
        std::string name = cm_longname(field);
        const int t = get_tranche_int_choice(cmop, name.data());
        if (t >= 0) {
            if (t > cmop->cmo_ntranches) cm_tranche_errdieno(cmop, t);
            TRANCHE *trp = t <= cmop->cmo_ntranches ? cmo_trancheno_p(cmop, t) : nullptr;
            if (trp) pars_1tr_cusips_etc_addlpmt_cdu(cmop, trp, mode);
        } else if (name == "ALL_TRANCHES") {
            // The rest of the line is parsed afresh for each tranche, so the cursor returns to
            // this point every time. Tranches without blocks or without a name are left out.
            char *start = cmopars_cursor(cmop);
            for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
                if (!trp->t_block_list || !trp->t_name[0]) continue;
                cmopars_cursor(cmop) = start;
                pars_1tr_cusips_etc_addlpmt_cdu(cmop, trp, mode);
            }
        } else if (!in_update(cmop)) {
            fatal(cmop, cmopars_fmt("Not a tranche name: %s", name.c_str()));
        }
        if (cm_rdrec_v3(cmop, 1, 3, nullptr) != 0) return;
    }
}

// Releases what the section's keywords allocated for a tranche and resets the pointers and counts,
// so that it can be called again on the same tranche. The tranche's name is left alone, because a
// scratch tranche shares it with the real one.
void cm_free_tranche_ident_fields(CMO *cmop, TRANCHE *trp)
{
    free_strings(cmop, &trp->t_alt_cusips, trp->t_n_alt_cusips);
    free_strings(cmop, &trp->t_isins, trp->t_n_isins);
    free_strings(cmop, &trp->t_cinss, trp->t_n_cinss);
    free_strings(cmop, &trp->t_csis, trp->t_n_csis);
    trp->t_n_alt_cusips = trp->t_n_isins = trp->t_n_cinss = trp->t_n_csis = 0;
    try_cpymalloc_free(cmop, &trp->t_comment);
    try_cpymalloc_free(cmop, &trp->t_csi_deal);
    try_cpymalloc_free(cmop, &trp->t_credsupp_ref_name);
    try_cpymalloc_free(cmop, &trp->t_full_name);
    cmo_free_embed_longname(cmop, trp->t_csi_trname);
    if (trp->t_credsupp_recs) norvasys_free(trp->t_credsupp_recs, 3 * sizeof(CREDSUPP_REC), cmopars_sysp(cmop), nullptr);
    trp->t_credsupp_recs = nullptr;
    for (RATING_WATCH *wp = trp->t_rating_watches; wp;) {
        // The link is read before its record is freed.
        RATING_WATCH *nextp = wp->rw_nextp;
        norvasys_free(wp, sizeof(RATING_WATCH), cmopars_sysp(cmop), nullptr);
        wp = nextp;
    }
    trp->t_rating_watches = nullptr;
    // The vectors are walked with the tranche's agency count, so this has to come before the count
    // is zeroed below.
    for (char ***vpp : {&trp->t_cdi_ratings, &trp->t_cur_ratings, &trp->t_paydate_ratings})
        free_strings(cmop, vpp, trp->t_n_rating_agencies, false);
    if (trp->t_cur_rating_dates) norvasys_free(trp->t_cur_rating_dates, 0, cmopars_sysp(cmop), nullptr);
    trp->t_cur_rating_dates = nullptr;
    trp->t_n_rating_agencies = 0;
}

// The deal's counterpart: drops the list add_used_agency built and leaves it empty, ready to be
// built anew.
void cm_free_deal_ident_fields(CMO *cmop)
{
    if (cmop->cmo_used_rating_agencies) norvasys_free(cmop->cmo_used_rating_agencies, 0, cmopars_sysp(cmop), nullptr);
    cmop->cmo_used_rating_agencies = nullptr;
    cmop->cmo_n_used_rating_agencies = 0;
}
