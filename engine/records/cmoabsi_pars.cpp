/*
** The ABS_SUMMARY_INFO record: in the base file it declares the summary
** items a deal reports (for the deal or one of its tranches, groups, credit
** enhancements, classes, #vars, triggers or exchange-rate pairs) and may give
** base values; in an update file it gives the month's values, ADVANCED
** records of the latest update filling twelve further lists.
*/
#include <cstring>
#include <string>

#include "engine/records/cmoabsi.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

// Reads one ABS_SUMMARY_INFO record into the deal's summary items. Record::run handles the leading
// words, prepares the lists and the item table, then calls entry() until the data ends. An entry
// collects type, footnotes, SAME_AS and entity into an Entry, and store_base or store_update then
// picks the target record and reads the value. All these steps share the one cursor in the deal,
// so their order is the order of the words in the text. Values with nowhere to go are still read,
// into a throwaway record, to keep the cursor in step.
constexpr int MAX_WORD = 100;
// Marks a name that was not found. It differs from DEAL_LEVEL so that such an entry is dropped
// instead of being stored for the whole deal.
constexpr int NO_ENTITY = -1002;
constexpr int DEAL_LEVEL = -1;
constexpr double NOT_AVAILABLE = -1e20;
constexpr int N_REPORTED_SLOTS = 7;
constexpr int TYPE_1MO_WAM = 38, TYPE_1MO_BWAM = 80;

const char *const princphase_list[] = {"REVOLVE", "ACCUM", "AMORT", nullptr};

// In this and the following choice lists the position of a word becomes the record's footnote
// method, so a new word belongs at the end, before the null.
const char *const cpr_list[] = {"COLLAT", "DIRECT", "UNSCHED_PRIN", "PRIN_COLLECTIONS", nullptr};
const char *const cdr_list[] = {"LIQ", "NEWDEF", "DIRECT", nullptr};
const char *const crr_list[] = {"DIRECT", "CPR_CDR_DIFF", nullptr};
const char *const severity_list[] = {"DIRECT", "LOSS_LIQ_CALC", nullptr};
const char *const prin_liq_list[] = {"DIRECT", "RECOV_LOSS_CALC", nullptr};
const char *const prin_liq_accum_list[] = {"DIRECT", "LIQ_ROLL", nullptr};
const char *const prin_loss_list[] = {"DIRECT", "DIRECT_PCT", "ACCUM_LOSS_DIFF", nullptr};
const char *const accum_loss_list[] = {"DIRECT", "DIRECT_PCT", "LOSS_ROLL", nullptr};
const char *const prin_recov_list[] = {"DIRECT", "ACCUM_RECOV_DIFF", nullptr};
const char *const prin_recov_accum_list[] = {"DIRECT", "RECOV_ROLL", nullptr};
const char *const prin_default_new_list[] = {"DIRECT", "ACCUM_DEF_DIFF", nullptr};
const char *const baserate_list[] = {"WAVG_COUPON", "3MO_WAVG_COUPON", "STUB_WAVG_COUPON", "HFC_WAVG_COUPON",
                                     "A_COUPON",    "B_COUPON",        "TRUST_WAVG_COUPONS", nullptr};
const char *const availenhance_list[] = {"BY_COLLAT", "BY_CREDIT", nullptr};

/* The footnote-choice words an item type accepts, or NULL. */
const char *const *choice_list(int type)
{
    switch (type) {
    case 34: case 62: case 67: return cpr_list;
    case 33: case 61: case 247: return cdr_list;
    case 35: case 63: case 253: return crr_list;
    case 236: case 237: case 250: return severity_list;
    case 87: return prin_liq_list;
    case 219: return prin_liq_accum_list;
    case 256: return prin_loss_list;
    case 4: return accum_loss_list;
    case 89: return prin_recov_list;
    case 291: return prin_recov_accum_list;
    case 307: return prin_default_new_list;
    case 10: return baserate_list;
    case 17: return availenhance_list;
    default: return nullptr;
    }
}

/* The reported collateral figures' slot of an item type, or -1. */
int reported_slot(int type)
{
    // The position is the index into group_absi_reported: type 256 uses slot 3 and type 102 slot
    // 5. Reordering the table would move the figures.
    static const int types[] = {91, 136, 193, 256, 328, 102};
    for (int i = 0; i < 6; i++)
        if (types[i] == type) return i;
    return -1;
}

NORVASYS *sysp(CMO *cmop) { return &cmop->cmo_sys; }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }


// Any parser state other than CMO_PARS_CDU is treated as the base file.
bool in_update(CMO *cmop) { return cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU; }

bool keep_valueless(CMO *cmop) { return cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_keep_valueless_abs_summary_infos; }

/* The word at the cursor, not consumed. */
std::string peek_word(CMO *cmop)
{
    // The cursor ends at the word's first character, so leading space is passed over but the word
    // is left for the next reader.
    char *p = cmopars_skip_space(cmop);
    const int len = cm_scan_word(cmop);
    cmopars_cursor(cmop) = p;
    return std::string(p, (size_t)(len > 0 ? len : 0));
}

/* A quoted name, or "" when no quote follows. */
std::string quoted_name(CMO *cmop)
{
    cmopars_skip_space(cmop);
    if (!pars_peek_char(cmop, '"')) return std::string();
    char *s = pars_string2(cmop, '"');
    std::string name = s ? s : "";
    // The name has been copied by now, so the parser's buffer can go.
    if (s) norvasys_free(s, 0, sysp(cmop), nullptr);
    return name;
}

// As with credits and classes below, an unknown name gives NO_ENTITY, and entry() then reads the
// value and drops it.
int tranche_entity(CMO *cmop, const std::string &name)
{
    const TRANCHE *trp = get_tranche_trp_choice(cmop, name.c_str());
    return trp ? trp->t_trancheno : NO_ENTITY;
}

int credit_entity(CMO *cmop, const std::string &name)
{
    const CREDIT_ENHANCEMENT *cr = get_credit_credp_choice(cmop, name.c_str());
    return cr ? cr->cred_no : NO_ENTITY;
}

int class_entity(CMO *cmop, const std::string &name)
{
    const CLASS *cp = get_class_classp_choice(cmop, name.c_str());
    return cp ? cp->class_no : NO_ENTITY;
}

// The entity of a #var is its index in cmo_definevar_names, the same index cm_init_absip uses to
// name the record.
int symvar_entity(CMO *cmop)
{
    char field[CMO_NAME_FIELD_SIZE] = "";
    cm_pars_Xtrname(cmop, field);
    const char *name = cm_longname(field);
    for (int i = 0; cmop->cmo_definevar_names && i < cmop->cmo_n_definevars; i++)
        if (cmop->cmo_definevar_names[i] && strcmp(cmop->cmo_definevar_names[i], name) == 0) return i;
    return NO_ENTITY;
}

void read_value(CMO *cmop, ABS_SUMMARY_INFO *ap)
{
    cmopars_skip_space(cmop);
    if (ap->absi_type == ABSI_PRINC_PHASE) {
        // The phase goes into the integer member, matching absi_value_is_int, which cm_init_absip
        // sets for this type.
        ap->absi_value.i = pars_ith_name_from_list2(cmop, princphase_list, 0, 1, 1, 0);
    } else if (pars_maybe_len(cmop, "NA")) {
        skip_past_end_of_tkn(cmop);
        // "NA" counts as a value: absi_has_value is set below, and readers see -1e20.
        ap->absi_value.d = NOT_AVAILABLE;
    } else {
        ap->absi_value.d = pars_dbl(cmop);
    }
    ap->absi_has_value = 1;
}

/* The applicability code of an item type: the table's, else the built-in. */
int applies_to(CMO *cmop, int type)
{
    const CMOENV *envp = cm_cmoenvp(cmop);
    if (envp->cmoenv_abssumidp && type >= 0 && type < envp->cmoenv_n_abssumid)
        return static_cast<const ABSSUMID_IDL *>(envp->cmoenv_abssumidp)[type].abssumid_applicable_to;
    return cm_abs_summary_trancheno_type(type);
}

// Without a table entry the built-in name is used; type numbers from 343 up have none and give an
// empty text.
const char *type_name(CMO *cmop, int type)
{
    const CMOENV *envp = cm_cmoenvp(cmop);
    if (envp->cmoenv_abssumidp && type >= 0 && type < envp->cmoenv_n_abssumid)
        return static_cast<const ABSSUMID_IDL *>(envp->cmoenv_abssumidp)[type].abssumid_name;
    return type >= 0 && type < CMO_N_ABSI_TYPES_DEFINED ? abs_info_list[type] : "";
}

/* A value follows in the base file: a token without letters. */
bool base_value_follows(CMO *cmop)
{
    // The token is only looked at, and the cursor goes back to where it was. A number such as 12.5
    // counts as a value, the name of a next item does not, and neither does the end of the data.
    char *at = cmopars_cursor(cmop);
    char token[MAX_WORD + 1] = "";
    cmopars_skip_space(cmop);
    const int len = pars_data_remains(cmop) ? pars_name_expand(cmop, token, ' ', 0, MAX_WORD, "ABS_SUMMARY_INFO") : 0;
    cmopars_cursor(cmop) = at;
    for (int i = 0; i < len; i++)
        if ((token[i] >= 'A' && token[i] <= 'Z') || (token[i] >= 'a' && token[i] <= 'z')) return false;
    return len > 0;
}

/* One entry being read. */
struct Entry {
    int type = -1;
    // An entry that names no entity, or says ALL, stays at the deal level.
    int entity = DEAL_LEVEL;
    // Position of the choice word in the type's list, or -1 when none was given.
    int choice = -1;
    bool explicit_group = false;
    bool implicit_group = false; /* an update's group item without GROUP: found as group 0, made at deal level */
    int groupno = -1;
    // Owned by the entry until a record takes it over; the pointer is then set to null so that
    // entry() does not free it.
    FOOTNOTE *footnotes = nullptr;
    // Deal name after SAME_AS. It becomes the text of a newly linked record; ADVANCED items are
    // made without it.
    std::string same_as;
};

// State that lasts over the entries of one record, while Entry holds what belongs to a single
// item.
class Record {
public:
    explicit Record(CMO *cmop) : c_(cmop) {}
    void run();

private:
    CMO *c_;
    // 0 for an ordinary record, else 1 to 12, the ADVANCED list that receives the values.
    int advanced_ = 0;
    // The group last named, used when a reported figure is kept with its group. Items that do not
    // apply to groups leave it unchanged.
    int current_group_ = 0;

    bool read_type(Entry &e);
    void read_footnotes(Entry &e);
    void read_entity(Entry &e);
    void store_base(Entry &e);
    void store_update(Entry &e);
    ABS_SUMMARY_INFO *throwaway();
    ABS_SUMMARY_INFO *advanced_item(Entry &e, bool *made);
    bool obsolete_group(int g);
    void entry();
};

// One spare record per deal, created at first need and reused, so each use overwrites the last
// value. Its footnotes are dropped on each call.
ABS_SUMMARY_INFO *Record::throwaway()
{
    if (!c_->cmo_absi_throwaway)
        c_->cmo_absi_throwaway =
            static_cast<ABS_SUMMARY_INFO *>(norvasys_sizemalloc_exact(sizeof(ABS_SUMMARY_INFO), sysp(c_), nullptr));
    ABS_SUMMARY_INFO *ap = c_->cmo_absi_throwaway;
    cmo_free_footnote_list(c_, &ap->absi_footnotes);
    return ap;
}

/* The item of the entry's type and entity in ADVANCED list A; a new one at
** the list's end when there is none (the entry's footnotes pass to it). */
ABS_SUMMARY_INFO *Record::advanced_item(Entry &e, bool *made)
{
    // List numbers start at 1 and the array at 0, so ADVANCED 1 uses element 0.
    ABS_SUMMARY_INFO **pp = &c_->cmo_absi_advanced[advanced_ - 1];
    /* (A null list would make the look-up search the per-type lists.) */
    if (ABS_SUMMARY_INFO *ap = *pp ? cm_find_abs_summary_info(c_, *pp, e.type, e.entity, 0) : nullptr) {
        *made = false;
        // The entry's footnotes stay with the entry here; the caller decides what becomes of them.
        return ap;
    }
    while (*pp) pp = &(*pp)->absi_next;
    auto *ap = static_cast<ABS_SUMMARY_INFO *>(norvasys_sizemalloc_exact(sizeof(ABS_SUMMARY_INFO), sysp(c_), nullptr));
    cm_init_absip(c_, ap, e.type, e.entity, e.choice, e.footnotes, nullptr);
    e.footnotes = nullptr;
    *pp = ap;
    *made = true;
    return ap;
}

// Resolves the names in the null-terminated list to group numbers on every call and compares
// those.
bool Record::obsolete_group(int g)
{
    for (char **p = c_->cmo_obsolete_group_names; p && *p; p++)
        if (get_group_int_choice(c_, *p) == g) return true;
    return false;
}

/* Step 1 of an entry: false when the record ends before an item name. */
bool Record::read_type(Entry &e)
{
    cmopars_skip_space(c_);
    // The # is only peeked at, because symvar_entity reads the variable name later.
    if (pars_peek_char(c_, '#')) {
        e.type = ABSI_SYMVAR;
        return true;
    }
    char word[MAX_WORD + 1];
    cm_pars_word(c_, word, MAX_WORD, 1);
    e.type = cm_abssumid_type(c_, word);
    if (e.type >= 0) return true;
    {
        CmoCheck check(c_, CM_ERRLEVEL_EXTENDED);
        if (check.active())
            cm_errdie(c_, CM_ERRLEVEL_EXTENDED, nullptr,
                      cmopars_fmt("ABS_SUMMARY_INFO \"%s\" not found in ABSSUMID.IDL", word).c_str(), "", "");
    }
    /* Words are passed over up to the next known item name. */
    while (pars_data_remains(c_)) {
        cmopars_skip_space(c_);
        // Something that is not a word is skipped as a whole token; without this the loop would
        // stay at the same place.
        if (cm_scan_word(c_) <= 0) {
            skip_past_end_of_tkn(c_);
            continue;
        }
        cm_pars_word(c_, word, MAX_WORD, 1);
        e.type = cm_abssumid_type(c_, word);
        if (e.type >= 0) return true;
    }
    return false;
}

void Record::read_footnotes(Entry &e)
{
    // The longer opening is tried first, since a plain < would match the start of a comment as
    // well.
    const int opening = pars_maybe_len(c_, "<COMMENT:") ? 2 : pars_maybe_char(c_, '<') ? 1 : 0;
    const char *name = type_name(c_, e.type);
    /* A choice word counts after any opening, a comment's too: the
    ** comment then starts at the word. */
    if (const char *const *list = choice_list(e.type)) {
        // The word is only peeked at, so cm_pars_footnote_list still finds it as the start of the
        // footnote text.
        const std::string w = peek_word(c_);
        for (int i = 0; list[i]; i++)
            if (w == list[i]) {
                e.choice = i;
                e.footnotes = cm_pars_footnote_list(c_, name, opening);
                return;
            }
    }
    if (opening) e.footnotes = cm_pars_footnote_list(c_, name, opening);
}

void Record::read_entity(Entry &e)
{
    switch (applies_to(c_, e.type)) {
    case ABSI_APPLY_TRANCHE:
        if (pars_maybe_len(c_, "ALL_TRANCHES")) break;
        // Without a quoted name the item applies to the deal; credits, classes, triggers and
        // exchange-rate pairs work the same way.
        if (pars_peek_char(c_, '"')) e.entity = tranche_entity(c_, quoted_name(c_));
        break;
    case ABSI_APPLY_GROUP:
        if (pars_maybe_len(c_, "ALL_GROUPS")) break;
        if (pars_maybe_len(c_, "GROUP")) {
            e.entity = e.groupno = cm_pars_group(c_);
            e.explicit_group = true;
            current_group_ = e.groupno;
        } else if (in_update(c_)) {
            // In an update a group item without GROUP means group 0, and the look-up then finds a
            // deal-level record too, because group items treat 0 and -1 as one entity. In the base
            // file it simply stays at the deal level.
            e.entity = 0;
            e.implicit_group = true;
            current_group_ = 0;
        }
        break;
    case ABSI_APPLY_CREDIT:
        if (pars_maybe_len(c_, "ALL_CREDITS")) break;
        if (pars_peek_char(c_, '"')) e.entity = credit_entity(c_, quoted_name(c_));
        break;
    case ABSI_APPLY_CLASS:
        if (pars_maybe_len(c_, "ALL")) {
            skip_past_end_of_tkn(c_);
            break;
        }
        if (pars_peek_char(c_, '"')) e.entity = class_entity(c_, quoted_name(c_));
        break;
    case ABSI_APPLY_SYMVAR: e.entity = symvar_entity(c_); break;
    case ABSI_APPLY_TRIGGER:
        if (pars_maybe_len(c_, "ALL_TRIGGERS")) break;
        if (pars_peek_char(c_, '"')) {
            TRIGGER *tp = cm_trigname_p(c_, quoted_name(c_).c_str());
            e.entity = tp ? tp->trig_no : NO_ENTITY;
        }
        break;
    case ABSI_APPLY_FOREX:
        if (pars_maybe_len(c_, "ALL_FOREX")) break;
        if (pars_peek_char(c_, '"')) {
            const int n = cm_forexname_no(c_, quoted_name(c_).c_str());
            e.entity = n >= 0 ? n : DEAL_LEVEL;
        }
        break;
    default: break;
    }
}

// Stores an entry of the base file. If the record exists already, its value is overwritten but its
// footnotes stay, and entry() frees those of the entry.
void Record::store_base(Entry &e)
{
    ABS_SUMMARY_INFO *ap = cm_find_abs_summary_info(c_, nullptr, e.type, e.entity, 0);
    if (!ap && keep_valueless(c_)) {
        // The first mention of a type creates valueless records for all entities it applies to, so
        // the search has to be repeated.
        cm_add_all_valueless_absi_for_abstype(nullptr, c_, e.type);
        ap = cm_find_abs_summary_info(c_, nullptr, e.type, e.entity, 0);
    }
    /* Without a value the entry only declares the item. */
    if (!base_value_follows(c_)) return;
    if (!ap) {
        ap = cmo_add_absi_link(c_, e.type, e.entity, e.choice, e.footnotes, e.same_as.c_str());
        e.footnotes = nullptr;
    }
    ap->absi_cdi_value = 1;
    read_value(c_, ap);
    ap->absi_update_stamp = c_->cmo_base_cdu_date;
}

// Chooses where an update's value goes: the existing record, an ADVANCED list, a new record or the
// throwaway. made tells the later steps that the target is settled and that its footnotes need no
// replacing.
void Record::store_update(Entry &e)
{
    ABS_SUMMARY_INFO *rp = cm_find_abs_summary_info(c_, nullptr, e.type, e.entity, 0);
    ABS_SUMMARY_INFO *target = nullptr;
    bool made = false;
    if (rp && advanced_ > 0) {
        target = advanced_item(e, &made);
        // An item already in the ADVANCED list is handled like any existing record from here on,
        // so its footnotes are replaced below.
        if (!made) rp = target;
    }
    if (!target && !rp) {
        // With valueless records kept, the base file has set which items exist, so an unknown one
        // is read and dropped. So is one for a group named as obsolete.
        if (keep_valueless(c_) || (e.explicit_group && obsolete_group(e.groupno))) {
            target = throwaway();
        } else if (c_->cmo_v_absi_refs) {
            if (advanced_ > 0) {
                target = advanced_item(e, &made); /* a found item keeps its footnotes */
            } else {
                // A group item without GROUP was looked up as 0 but is created at -1, the number
                // used for deal-level records.
                target = cmo_add_absi_link(c_, e.type, e.implicit_group ? DEAL_LEVEL : e.entity, e.choice, e.footnotes,
                                           e.same_as.c_str());
                e.footnotes = nullptr;
            }
        } else {
            // Only a base record creates the per-type lists, so without one there is nothing to
            // link the item into.
            target = throwaway();
        }
        made = true;
    }
    if (!made) {
        target = rp;
        const bool latest_report = c_->cmo_alterusep && (c_->cmo_alterusep->altu_latest_report_info & 1);
        // With the latest-report option an older update must not replace a newer figure: for a
        // record stamped 5, the value of an update dated 3 goes to the throwaway. ADVANCED values
        // are exempt.
        if (latest_report && advanced_ == 0 && rp->absi_update_stamp > c_->cmo_pars_cdu_date) {
            target = throwaway();
        } else {
            // The new month's footnotes replace the old ones even when the entry has none, so old
            // notes do not stay with a new value.
            cmo_free_footnote_list(c_, &target->absi_footnotes);
            target->absi_footnotes = e.footnotes;
            e.footnotes = nullptr;
        }
    }
    read_value(c_, target);
    target->absi_update_stamp = c_->cmo_pars_cdu_date;
    // Without a choice word the record keeps the method it had.
    if (e.choice >= 0) target->absi_footnote_method = e.choice;
    const int slot = reported_slot(e.type);
    // For the six types of reported_slot, a value that found no record is still kept with its
    // group. Values stored in a real record are not copied there.
    if (target == c_->cmo_absi_throwaway && slot >= 0 && current_group_ <= c_->cmo_max_groupno) {
        GROUP *gp = cm_groupp(c_, current_group_);
        if (!gp) {
            cm_group_errdieno(c_, current_group_);
            return;
        }
        if (!gp->group_absi_reported)
            gp->group_absi_reported = static_cast<double *>(
                norvasys_sizemalloc_exact(N_REPORTED_SLOTS * (int64_t)sizeof(double), sysp(c_), nullptr));
        gp->group_absi_reported[slot] = target->absi_value.d;
    }
}

void Record::entry()
{
    Entry e;
    if (!read_type(e)) return;
    // The second callback frees the entry's footnotes, so an error raised in the middle of an
    // entry does not have to leak them.
    cm_run_trapped(
        c_,
        [&] {
            read_footnotes(e);
            if (pars_maybe_len(c_, "SAME_AS")) {
                // Eight characters and the terminator, matching the limit of 8 passed below.
                char name[9];
                pars_name_expand(c_, name, ' ', 1, 8, "missing SAME_AS dealname");
                e.same_as = name;
            }
            read_entity(e);
            // The value has to be consumed although it is dropped, or the next entry would start
            // on it. An update always carries one; the base file may not.
            if (e.entity == NO_ENTITY) {
                /* Read as usual and dropped. */
                if (in_update(c_) || base_value_follows(c_)) read_value(c_, throwaway());
            } else if (in_update(c_)) {
                store_update(e);
            } else {
                store_base(e);
            }
        },
        [&] { cmo_free_footnote_list(c_, &e.footnotes); });
    // Frees the footnotes no record took. The store methods set the pointer to null on handing it
    // over, so a stored list is not freed here.
    cmo_free_footnote_list(c_, &e.footnotes);
}

void Record::run()
{
    if (pars_maybe_word(c_, "ADVANCED")) {
        const int64_t n = pars_longint(c_);
        if (n < 1 || n > CMO_N_ABSI_ADVANCED) fatal(c_, cmopars_fmt("ADVANCED # must be between 1 and %d", CMO_N_ABSI_ADVANCED));
        // ADVANCED records count only in the latest update; in an earlier one the whole record is
        // passed over.
        if (c_->cmo_pars_cdu_date != c_->cmo_latest_cdu_date) return;
        advanced_ = (int)n;
        if (advanced_ > c_->cmo_absi_max_advanced) c_->cmo_absi_max_advanced = advanced_;
    }
    const bool base = !in_update(c_);
    if (base && pars_maybe_word(c_, "REMOVE")) {
        if (!c_->cmo_absi_section_read) {
            CmoCheck check(c_, CM_ERRLEVEL_MODERATE);
            if (check.active())
                cm_errdie(c_, CM_ERRLEVEL_MODERATE, nullptr, "Can't remove ABS_SUMMARY_INFO before declare section", "", "");
        }
        while (pars_data_remains(c_)) {
            const int type = pars_ith_name_from_list2(c_, abs_info_list, 0, 1, 2, -1);
            // Removes all records of the type, whatever their entity. The head moves on before
            // each record and its link are freed.
            if (type >= 0 && c_->cmo_v_absi_refs)
                while (ABSI_LINK *lp = c_->cmo_v_absi_refs[type]) {
                    c_->cmo_v_absi_refs[type] = lp->absil_next;
                    cm_free_absip(c_, &lp->absil_absip);
                    norvasys_free(lp, sizeof(ABSI_LINK), sysp(c_), nullptr);
                }
        }
        // Returns before cmo_absi_section_read is set, so a REMOVE does not count as the declaring
        // section.
        return;
    }
    if (base && c_->cmo_absi_section_read) {
        CmoCheck check(c_, CM_ERRLEVEL_MODERATE);
        if (check.active())
            cm_errdie(c_, CM_ERRLEVEL_MODERATE, nullptr, "multiple sections of ABS_SUMMARY_INFO in CDI not allowed", "", "");
    }
    if (pars_maybe_word(c_, "NEED_XTF")) c_->cmo_absi_need_xtf = 1;
    CMOENV *envp = cm_cmoenvp(c_);
    // Starts from an empty state. This has to come before the two steps below, which create the
    // lists again and load the item table if it is empty.
    if (base && keep_valueless(c_)) {
        cmo_v_absi_refs_free(c_);
        cmo_free_v_abssumid_idl(c_, envp);
    }
    if (base) cm_alloc_v_absi_refs(c_);
    // entry() looks item names up in this table, so it must be loaded before the first entry is
    // read.
    if (!envp->cmoenv_abssumid_hashp || envp->cmoenv_n_abssumid < 1) cm_load_abssumid_idl(envp, c_, 0);
    current_group_ = 0;
    while (pars_data_remains(c_)) entry();
    if (!base) return;
    // A group with a 1MO_WAM item but no 1MO_BWAM item gets a valueless one with the same method.
    // The entity is taken from the WAM record, not from g, so a deal-level record found as group 0
    // keeps its -1.
    if (keep_valueless(c_))
        for (int g = 0; g <= c_->cmo_max_groupno; g++) {
            if (!cm_groupp(c_, g)) continue;
            const ABS_SUMMARY_INFO *wam = cm_find_abs_summary_info(c_, nullptr, TYPE_1MO_WAM, g, 0);
            if (wam && !cm_find_abs_summary_info(c_, nullptr, TYPE_1MO_BWAM, g, 0))
                cmo_add_absi_link(c_, TYPE_1MO_BWAM, wam->absi_entity, wam->absi_footnote_method, nullptr, nullptr);
        }
    // Set only after the whole section has been read; from then on REMOVE is accepted without
    // complaint and a second section is reported.
    c_->cmo_absi_section_read = 1;
}

} // namespace

void cm_pars_abs_summary_info(CMO *cmop)
{
    Record r(cmop);
    r.run();
}

void cm_pars_abs_summary_info_data(CMO *cmop, ABS_SUMMARY_INFO *absip)
{
    if (!absip) {
        fatal(cmop, "ABS_SUMMARY_INFO data val not allowed here");
        return;
    }
    read_value(cmop, absip);
}
