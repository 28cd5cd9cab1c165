/*
** Index declarations of a deal: DEFINE INDEX (an index of the deal's own,
** a MISC slot's new name, proxies and floors) and DEFINE
** INDEX_DETERMINATION_DAY (the business day before a reset on which a
** subname's value is fixed, with an optional look-back rule and centre).
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/lang/cmodefine_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmothread.h"
#include "sys/commutil_hash.h"
#include "sys/commutil_str.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmothread_svc.h"




/* ---- DEFINE INDEX ---- */

namespace {

// The reader returns a position in this list, so the order must match the DIK_ values below; the
// null entry ends the list.
const char *const define_index_keyword_list[] = {"PROXY", "ESTIMATE_REF", "FLOOR", nullptr};
enum { DIK_PROXY = 0, DIK_ESTIMATE_REF = 1, DIK_FLOOR = 2 };

void fatal_msg(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// A deal without a name gives an empty text, because the messages format the result with %s and a
// null must not reach it.
const char *deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* The number of a name in the environment's name list, or -1. */
int listed_no(CMOENV *envp, const char *name)
{
    // The last index number is inclusive and the capacity exclusive, so the scan stops at
    // whichever comes first. Null entries are skipped, the comparison is case-sensitive, and the
    // first match wins.
    if (!envp || !envp->cmoenv_index_names) return -1;
    for (int i = 0; i <= envp->cmoenv_last_indexno && i < envp->cmoenv_index_names_cap; i++)
        if (envp->cmoenv_index_names[i] && !strcmp(envp->cmoenv_index_names[i], name)) return i;
    return -1;
}

// True for "MISC_" alone or with anything after it. Once a slot has been renamed the test fails
// for it, which is how cm_index_define_with_misc tells a free slot from a taken one.
bool is_misc_name(const char *s) { return s && strlen(s) > 4 && !strncmp(s, "MISC_", 5); }

/* The full name of FULLNAME "...", owned until the record is done. */
struct FullName {
    // cm_pars_index_define returns early in several places; the destructor frees the text on each
    // of them. The text stays null when no FULLNAME was written.
    CMO *cmop;
    char *text = nullptr;
    ~FullName()
    {
        if (text) norvasys_free(text, 0, cmopars_sysp(cmop), nullptr);
    }
};

void set_text(CMO *cmop, char **textp, const char *value)
{
    // The old text is freed before the new one is copied, so value must not point into the text
    // being replaced. A null value just clears the slot.
    if (*textp) norvasys_free(*textp, 0, cmopars_sysp(cmop), nullptr);
    *textp = value ? norvasys_cpymalloc(value, cmopars_sysp(cmop), nullptr) : nullptr;
}

void free_proxy(CMO *cmop, INDEX_INFO *infop)
{
    // The pointer is cleared as well as freed, so a second call, or a return before a new proxy is
    // stored, leaves a record that plainly has none.
    if (infop->cmi_proxyp) norvasys_free(infop->cmi_proxyp, sizeof(INDEX_PROXY), cmopars_sysp(cmop), nullptr);
    infop->cmi_proxyp = nullptr;
}

INDEX_INFO *record_of(CMO *cmop, int indexno)
{
    // A missing record raises the index error here, so callers use the result without a test of
    // their own.
    INDEX_INFO *infop = cm_deal_index_info(cmop, indexno);
    if (!infop) cm_index_errdieno(cmop, indexno);
    return infop;
}

// Reads an index name with an optional signed spread, or a bare number. An index followed by "-
// 0.25" gives that index and spread -0.25; "4.5" alone gives number -999 and spread 4.5.
void read_proxy(CMO *cmop, int indexno, const char *name)
{
    const bool ext = cmop->cmo_accept_extended_index_list;
    INDEX_INFO *infop = record_of(cmop, indexno);
    if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED && infop->cmi_proxyp && ext)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("For deal %.200s: duplicated DEFINE INDEX %s PROXY. ", deal_name(cmop), name)
                                  .c_str());
    char subname[CMO_INDEX_SUBNAME_LEN + 1] = "";
    const int proxyno = cm_pars_index_force(cmop, subname, 0, 0, nullptr);
    int number = proxyno;
    double spread = 0.0;
    if (proxyno < 0) {
        const char *p = cmopars_skip_space(cmop);
        // A constant must begin with a digit: "0.5" is taken and ".5" is refused. The cast is
        // needed because isdigit is undefined for a negative char.
        if (!isdigit((unsigned char)*p)) {
            fatal_msg(cmop, cmopars_fmt("For deal %.200s: Incorrect proxy index name in DEFINE INDEX %s PROXY",
                                        deal_name(cmop), name));
            return;
        }
        // -999 marks a proxy that is a constant and no index; being negative, it also skips the
        // name check further down.
        number = -999;
        spread = pars_dbl(cmop);
    } else if (pars_maybe_char(cmop, '+')) {
        spread = pars_dbl(cmop);
    } else if (pars_maybe_char(cmop, '-')) {
        spread = -pars_dbl(cmop);
    }
    // The record is looked up again after the parsing, so no pointer obtained before it is used.
    // The old proxy goes before the new one is checked, so a refused replacement leaves the index
    // without a proxy.
    infop = record_of(cmop, indexno);
    free_proxy(cmop, infop);
    if (!ext) return; /* a deal without extended indexes keeps no proxy */
    if (number >= 0) {
        CMOENV *envp = cm_cmoenvp(cmop);
        const char *pname = envp && number < envp->cmoenv_index_names_cap ? envp->cmoenv_index_names[number] : nullptr;
        // A leading underscore marks a name defined by a deal, and such an index cannot stand in
        // for another one.
        if (pname && pname[0] == '_') {
            fatal_msg(cmop, cmopars_fmt("For deal %.200s: DEFINE INDEX %s PROXY could not use another defined index %s "
                                        "as a proxy ",
                                        deal_name(cmop), name, pname));
            return;
        }
    }
    auto *pp = static_cast<INDEX_PROXY *>(norvasys_sizemalloc_exact(sizeof(INDEX_PROXY), cmopars_sysp(cmop), nullptr));
    pp->proxy_indexno = number;
    pp->proxy_spread = spread;
    pp->proxy_saved_indexno = number;
    pp->proxy_saved_spread = spread;
    // Looked up once more after the allocation, then given the block, which free_proxy later
    // releases. A proxy kind of 2 is left as it is; any other value becomes 1.
    infop = record_of(cmop, indexno);
    infop->cmi_proxyp = pp;
    if (infop->cmi_proxy_kind != 2) infop->cmi_proxy_kind = 1;
}

} // namespace

// Renames one of the slots 22 to 24 and returns its number, or -1 when none still has a MISC_
// name. The name list and the name hash have to change together, since both lead to the same index
// number.
int cm_index_define_with_misc(CMOENV *envp, CMO *cmop, int number, const char *name)
{
    if (!envp) envp = cm_cmoenvp(cmop);
    // An environment other than the deal's own is handed to the thread version, so the code below
    // changes only the deal's own environment.
    if (envp != cmop->cmo_cmoenvp) return cm_thread_index_define_with_misc(envp, cmop, number, name);
    if (!envp->cmoenv_index_names || !name) return -1;
    int slot = -1;
    // The requested slot is preferred while it is still free; otherwise the lowest free one is
    // taken. If 23 is asked for but already renamed and 22 is not, the result is 22.
    if (number >= 22 && number <= 24 && is_misc_name(envp->cmoenv_index_names[number])) {
        slot = number;
    } else {
        for (int i = 22; i <= 24 && slot < 0; i++)
            if (is_misc_name(envp->cmoenv_index_names[i])) slot = i;
    }
    if (slot < 0) return -1;
    HASH_TABLE *hp = envp->cmoenv_hashp ? envp->cmoenv_hashp->cmoenv_hash_slots[CMO_INDEX_HASH_SLOT] : nullptr;
    // The old key leaves the hash before set_text frees its text, because the hash holds that very
    // pointer and would otherwise keep a key in freed memory.
    if (hp && envp->cmoenv_index_names[slot])
        norvasys_delete_from_hash_table(hp, envp->cmoenv_index_names[slot], cmopars_sysp(cmop));
    set_text(cmop, &envp->cmoenv_index_names[slot], name);
    /* The hash keeps the key it is given: the list's own copy. */
    if (hp && norvasys_add_to_hash_table(hp, envp->cmoenv_index_names[slot], slot, cmopars_sysp(cmop)))
        fatal_msg(cmop, NORVA_OUT_OF_MEMORY_MSG);
    return slot;
}

// Works in two stages: first the name is turned into an index number, renaming a slot or adding an
// index if needed, then the record is marked as defined and the keywords are applied to it.
// FULLNAME is accepted only ahead of the name.
void cm_pars_index_define(CMO *cmop)
{
    FullName full{cmop};
    if (pars_maybe_word(cmop, "FULLNAME")) cm_pars_quoted_string(cmop, &full.text, 1, 1, "DEFINE INDEX", "FULLNAME");
    char name[CMO_INDEX_SUBNAME_LEN + 1] = "";
    cm_pars_item_name(cmop, name, CMO_INDEX_SUBNAME_LEN, 0, "Index name");
    const bool ext = cmop->cmo_accept_extended_index_list;
    const bool checking = cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED;
    int no = listed_no(cm_cmoenvp(cmop), name);
    // Only a name not yet in the list goes through the naming rules; a listed one goes straight to
    // its record.
    if (no < 0) {
        if (!strncmp(name, "MISC_", 5)) {
            fatal_msg(cmop, cmopars_fmt("Defined index name %s should not begin with MISC_, please, choose another name",
                                        name));
            return;
        }
        bool misc_form = false;
        if (pars_maybe_char(cmop, '=')) {
            misc_form = true;
            if (checking && cmopars_is_recent_deal(cmop, 20030425))
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                      cmopars_fmt("Old DEFINE INDEX %s = MISC_n for index redefinition is deprecated. "
                                                  "For nonstandard index use DEFINE INDEX with name starting with '_' "
                                                  "( underscore).",
                                                  name)
                                          .c_str());
            char word[CMO_INDEX_SUBNAME_LEN + 1] = "";
            cm_pars_word(cmop, word, CMO_INDEX_SUBNAME_LEN, 1);
            // The position in index_list doubles as the slot number. MISC_n sits at 21 + n, so
            // position 23 gives n = 2 and uses flag 1 of the array.
            const int pos = cmpclist(word, index_list);
            if (pos < 22 || pos > 24) {
                fatal_msg(cmop, "Only MISC_n indexes may be redefined");
                return;
            }
            const int n = pos - 21;
            if (cmop->cmo_misc_index_defined[n - 1]) {
                fatal_msg(cmop, cmopars_fmt(" MISC_%d index defined twice in deal %.200s ", n, deal_name(cmop)));
                return;
            }
            // Set before the INDEXES.IDL lookup, so the slot counts as used by this deal even when
            // the standard definition is taken and the function returns.
            cmop->cmo_misc_index_defined[n - 1] = 1;
            if (ext && cm_index_from_indexes_idl_file(cmop, name) >= 0) return; /* the standard definition wins */
            no = cm_index_define_with_misc(cm_cmoenvp(cmop), cmop, pos, name);
        } else if (name[0] != '_') {
            // A name without an underscore is accepted only if INDEXES.IDL knows it. The deal's
            // statement then adds nothing, and its remaining keywords are not read.
            if (ext && cm_index_from_indexes_idl_file(cmop, name) >= 0) {
                if (checking)
                    cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                          cmopars_fmt(" INDEX %s is a standard index name from INDEXES.IDL file. Should "
                                                      "not have DEFINE INDEX ",
                                                      name)
                                              .c_str());
                return;
            }
            fatal_msg(cmop, cmopars_fmt(" DEFINE INDEX %s could be used only for nonstandard index with name starting "
                                        "with  '_' ( underscore) ",
                                        name));
            return;
        }
        // Reached by underscore names, and by the "=" form when no slot could be renamed. An
        // existing index of that name is preferred to adding a second one.
        if (no < 0) {
            no = cm_index_resolve_name(cmop, name, 0);
            if (no < 0) {
                no = cm_add_new_extended_index(cmop, name, full.text, nullptr);
                if (misc_form) cm_inherit_unknown_initial_index(cmop, no);
            }
        }
    } else if (pars_maybe_char(cmop, '=')) {
        char word[CMO_INDEX_SUBNAME_LEN + 1] = "";
        cm_pars_word(cmop, word, CMO_INDEX_SUBNAME_LEN, 1); /* read, of no effect */
    }
    // Without extended indexes, every number above CMO_INDEX_UNKNOWN collapses to it, so all such
    // names of the deal share one record.
    if (no > CMO_INDEX_UNKNOWN && !ext) no = CMO_INDEX_UNKNOWN;
    INDEX_INFO *infop = record_of(cmop, no);
    // Tested before the flag is set below; in the reverse order even a first definition would be
    // reported as a duplicate.
    if (checking && infop->cmi_defined && ext)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("For deal %.200s: duplicated DEFINE INDEX %s ", deal_name(cmop), name).c_str());
    infop = record_of(cmop, no);
    infop->cmi_defined = 1;
    // A renamed slot still has a record from its MISC_ days, so the names are written here.
    // Without FULLNAME the short name serves as both.
    if (no >= 22 && no <= 24) {
        set_text(cmop, &infop->cmi_name, name);
        set_text(cmop, &infop->cmi_fullname, full.text ? full.text : name);
    }
    while (pars_data_remains(cmop)) {
        const int kw = pars_ith_name_from_list2(cmop, define_index_keyword_list, 0, 1, 2, -1);
        // Both keywords fill the same proxy field, so when a statement has several, the last one
        // stays.
        if (kw == DIK_PROXY || kw == DIK_ESTIMATE_REF) {
            read_proxy(cmop, no, name);
        } else if (kw == DIK_FLOOR) {
            const double floor = pars_dbl(cmop);
            if (cmopars_errlevel(cmop) > 0)
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                      cmopars_fmt("For deal %.200s  DEFINE INDEX..  FLOOR is not supported", deal_name(cmop))
                                          .c_str());
            /* The floor is the catalogue's: every deal of the environment
            ** (and the calling thread's copy) sees it. */
            for (CMOENV *envp : {cmop->cmo_cmoenvp, cm_cmoenvp(cmop)})
                if (envp && envp->cmoenv_index_recs && no < envp->cmoenv_index_recs_cap)
                    envp->cmoenv_index_recs[no].indexrec_floor = floor;
        } else {
            return; /* the keyword reader has raised */
        }
    }
}

/* ---- DEFINE INDEX_DETERMINATION_DAY ---- */


namespace {

// The largest count that fits cmih_determ_ndays, which is stored as a uint8_t.
enum { DETERM_NDAYS_MAX = 255 };

/* A business-day rule at the cursor on the deal's business centre ("NYC"
** becomes the deal's centre when it has none); NULL when none is written. */
BUSINESSDAY *determination_rule(CMO *cmop)
{
    // The rule is parsed first, so when none is written the deal's centre stays untouched.
    int found = 0;
    BUSINESSDAY *bdp = cmo_pars_businessday(cmop, 1, &found);
    if (!bdp) return nullptr;
    // The default is stored in the deal itself, so later rules find "NYC" there too.
    if (!cmop->cmo_deal_bdcenter) set_text(cmop, &cmop->cmo_deal_bdcenter, "NYC");
    bdp->bday_bdcp = cm_setup_bdcenter_TS(nullptr, cmop, cmop->cmo_deal_bdcenter, SETUP_BDCENTER_ALLOW_NEW);
    return bdp;
}

// Takes ownership of the new rule and frees the one it displaces, so a repeated statement does not
// leave the earlier rule behind.
void replace_rule(CMO *cmop, BUSINESSDAY **slotp, BUSINESSDAY *bdp)
{
    if (*slotp) cmo_free_businessdayp(cmop, slotp);
    *slotp = bdp;
}

} // namespace

void cm_pars_define_index_determination_day(CMO *cmop)
{
    char subname[CMO_INDEX_SUBNAME_LEN + 1] = "";
    const int indexno = cm_pars_index_force(cmop, subname, 1, 0, nullptr);
    // The settings belong to an index and subname pair, so an index without a subname is refused.
    // The name looked up here only serves the message, hence the bounds and null tests.
    if (!subname[0]) {
        CMOENV *envp = cm_cmoenvp(cmop);
        const char *name = envp && indexno >= 0 && indexno < envp->cmoenv_index_names_cap &&
                                   envp->cmoenv_index_names[indexno]
                               ? envp->cmoenv_index_names[indexno]
                               : "";
        fatal_msg(cmop, cmopars_fmt("For deal %.200s INDEX_DETERMINATION_DAY requires %s(\"subinfo\") format.",
                                    deal_name(cmop), name));
        return;
    }
    INDEX_HIST *histp = nullptr;
    // Fetches the history record of the pair through histp; everything read below is stored in it.
    cm_set_index_used2(cmop, indexno, subname, nullptr, 0, 0, &histp);
    if (!histp) {
        fatal_msg(cmop, "CM_PARS_INDEX_DETERMINATION_DAY: internal error-incorrect index subname.");
        return;
    }
    histp->cmih_determ_flag = 1;
    const int64_t ndays = pars_longint(cmop);
    /* The count is kept in a byte: a larger one would wrap to another day. */
    if (ndays < 0 || ndays > DETERM_NDAYS_MAX) {
        fatal_msg(cmop, cmopars_fmt("For deal %.200s INDEX_DETERMINATION_DAY: %lld days is out of range (0 to %d)",
                                    deal_name(cmop), (long long)ndays, DETERM_NDAYS_MAX));
        return;
    }
    // Past the range test the cast keeps the value exact; without that test 256 would be stored as
    // 0.
    histp->cmih_determ_ndays = (uint8_t)ndays;
    // The business-day rule is optional, and LOOKBACK may follow the count directly, so the next
    // word is peeked at without being consumed.
    if (pars_data_remains(cmop) && !pars_peek_len(cmop, "LOOKBACK")) {
        if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED && histp->cmih_determ_defined &&
            cmop->cmo_accept_extended_index_list)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  "Duplicated define INDEX_DETERMINATION_DATE for same index type is not allowed");
        if (BUSINESSDAY *bdp = determination_rule(cmop)) {
            // The defined flag is set only when a rule was really read, so a statement with a
            // count alone does not make a later one a duplicate.
            replace_rule(cmop, &histp->cmih_determ_bdp, bdp);
            histp->cmih_determ_defined = 1;
        }
    }
    if (pars_maybe_word(cmop, "LOOKBACK")) {
        // A bare LOOKBACK leaves any earlier look-back rule in place.
        if (BUSINESSDAY *bdp = determination_rule(cmop)) replace_rule(cmop, &histp->cmih_lookback_bdp, bdp);
        if (pars_maybe_word(cmop, "BUSINESS_CENTER")) {
            char centre[BDCENTER_NAME_MAX + 1] = "";
            cm_pars_item_name(cmop, centre, BDCENTER_NAME_MAX, 0, "BUSINESS_CENTER");
            // The centre name is always consumed, but it takes effect only with a look-back rule
            // whose method is not BDAY_NONE. It then replaces the centre of the determination rule
            // as well, so both count days on one calendar.
            if (histp->cmih_lookback_bdp && histp->cmih_lookback_bdp->bday_method != BDAY_NONE) {
                BDCENTER *cp = cm_setup_bdcenter_TS(nullptr, cmop, centre, SETUP_BDCENTER_ALLOW_NEW);
                histp->cmih_lookback_bdp->bday_bdcp = cp;
                if (histp->cmih_determ_bdp) histp->cmih_determ_bdp->bday_bdcp = cp;
            }
        }
    }
    // BUSINESS_CENTER is understood only after LOOKBACK; that word elsewhere, or any other
    // leftover text, ends up here.
    if (pars_data_remains(cmop)) cm_errdie_with_syntax_at_msg(cmop, cmopars_skip_space(cmop), "Not a valid keyword");
}
