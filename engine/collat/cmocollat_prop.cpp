/*
** Commercial properties, notes and reinvestment collateral: the PROPERTY
** and PNOTE lines of the collateral section, the REINV_COLLATERAL section,
** and the extended agency data of agency pools.
*/
#include "engine/collat/loandata/cmoloandata.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmorectype.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

// The norvasys_ allocations and frees of this file all go through this system block, so a block is
// released against the same deal that it was allocated for.
NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

// Written as "return fatal(...)" at its uses, because cm_errdie may come back when a deal traps
// the error; the return then still ends the function that found the fault.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// A deal without a name gives an empty string, since a std::string must not be built from a null
// pointer.
std::string deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* A word of 1 to max characters up to a blank into field (max + 1 bytes). */
void word_into(CMO *cmop, char *field, int max, const char *msg)
{
    // The word is measured before anything is copied. With max 20, a word of 20 characters fills
    // field[0] to field[19] and the terminator goes to field[20]; 21 characters, or none, give msg
    // and leave field as it was.
    char *at = cmopars_skip_space(cmop);
    size_t n = 0;
    while (at[n] && at[n] != ' ' && at[n] != '\t') ++n;
    if (n < 1 || n > (size_t)max) return fatal(cmop, msg);
    memcpy(field, at, n);
    field[n] = '\0';
    cmopars_cursor(cmop) = at + n;
}

} // namespace

/* ---- PROPERTY ---- */

void pars_commercial_property(CMO *cmop, POOL_INFO *pip)
{
    if (!pip) return fatal(cmop, "PROPERTY record not allowed before main asset info line");
    LOANATTR *la = cm_pars_make_loanattrp(cmop, pip);
    cmop->cmo_has_commercial_props = 1;
    char id[21];
    word_into(cmop, id, 20, "Pool id number too long.  (Use 000000 for generic)");
    // The walk holds the address of the link, not the record. On a miss *link is the null end of
    // the list, so one assignment appends the new property; on a match a repeated PROPERTY line
    // updates the record already there.
    CMO_PROPERTY **link = &la->loanattr_properties;
    while (*link && strcmp((*link)->prop_id, id) != 0) link = &(*link)->prop_nextp;
    if (!*link) {
        *link = (CMO_PROPERTY *)norvasys_sizemalloc_exact(sizeof(CMO_PROPERTY), sys_of(cmop), nullptr);
        snprintf((*link)->prop_id, sizeof (*link)->prop_id, "%s", id);
    }
    CMO_PROPERTY *p = *link;
    const std::string loan = cm_pip_name(pip);
    cmopars_skip_space(cmop);
    if (pars_peek_char(cmop, '"')) cm_pars_quoted_string(cmop, &p->prop_name, 1, 1, "Loan's property name", loan.c_str());
    word_into(cmop, p->prop_type, 20, "Propertype");
    // Both balances start equal, so the current one is set even when no CURBAL follows. A balance
    // of 1000000 with CURBAL 900000 ends as prop_bal 1000000 and prop_curbal 900000.
    p->prop_bal = p->prop_curbal = pars_dbl(cmop);
    const std::string pname = p->prop_name ? p->prop_name : p->prop_id;
    auto combo = [&](const char *what) {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("For deal %.200s loan %s property %s improper combination of %s ",
                                          deal_name(cmop).c_str(), loan.c_str(), pname.c_str(), what)
                                  .c_str());
    };
    // The keywords may come in any order until the record is used up; a word that matches none of
    // them ends the parse as an error.
    while (*cmopars_skip_space(cmop)) {
        if (pars_maybe_word(cmop, "CURBAL")) {
            p->prop_curbal = pars_dbl(cmop);
        } else if (pars_maybe_word(cmop, "STATE")) {
            cmopars_skip_space(cmop);
            if (pars_peek_char(cmop, '"')) {
                cm_pars_quoted_string(cmop, &p->prop_address, 1, 1, "Loan's property address", loan.c_str());
                // The clash between a full address after STATE and the separate ADDRESS and CITY
                // keywords is tested here for keywords already read, and again in their own
                // branches for the opposite order.
                if (p->prop_street || p->prop_city) combo("ADDRESS or CITY keyword and address after STATE");
            }
            char state[3] = "";
            word_into(cmop, state, 2, "STATE must be 2 letters");
            // word_into bounds the length only from above, so a single letter such as "N" passes
            // it and is caught here.
            if (strlen(state) != 2) return fatal(cmop, "STATE must be 2 letters");
            snprintf(p->prop_state, sizeof p->prop_state, "%s", state);
            char *at = cmopars_skip_space(cmop);
            // The zip code is optional. It is taken only when the next word starts with a digit;
            // otherwise the word is left for the keyword loop, as with MSA straight after the
            // state.
            if (*at >= '0' && *at <= '9') {
                char zip[6] = "";
                word_into(cmop, zip, 5, "Zipcode must be 5 chars");
                if (strlen(zip) != 5) return fatal(cmop, "Zipcode must be 5 chars");
                snprintf(p->prop_zip, sizeof p->prop_zip, "%s", zip);
                const bool child_update = cmop->cmo_parent_cmop && cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU;
                // Only the first character is known to be a digit at this point: for "1234A"
                // strspn gives 4 and the complaint is raised, though the value is already stored.
                // Deals marked as not US, and child deals in the CDU state, are exempt.
                if (strspn(zip, "0123456789") != 5 && !cmop->cmo_not_us_deal && !child_update)
                    cmopars_graded_errdie(cmop, cmop->cmo_real_collat ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_LIGHT,
                                          cmopars_fmt("For deal %.200s loan %s  Zipcode must be numerical",
                                                      deal_name(cmop).c_str(), loan.c_str())
                                              .c_str());
            }
        } else if (pars_maybe_word(cmop, "MSA")) {
            // The MSA value is stepped over and not stored.
            cmopars_skip_space(cmop);
            skip_past_end_of_tkn(cmop);
        } else if (pars_maybe_word(cmop, "COMMERCIAL_OP")) {
            cm_pars_loandata_list(cmop, nullptr, 1, 0, 0, &p->prop_loandata);
        } else if (pars_maybe_word(cmop, "ADDRESS")) {
            cm_pars_quoted_string(cmop, &p->prop_street, 1, 1, "Loan's property street address", loan.c_str());
            if (p->prop_address) combo("ADDRESS keyword and address after STATE");
        } else if (pars_maybe_word(cmop, "CITY")) {
            cm_pars_quoted_string(cmop, &p->prop_city, 1, 1, "Loan's property city address", loan.c_str());
            if (p->prop_address) combo("CITY keyword and address after STATE");
        } else {
            char word[64] = "";
            cm_pars_word(cmop, word, 63, 0);
            return fatal(cmop, cmopars_fmt("Bad property info %s %s ", loan.c_str(), pname.c_str()));
        }
    }
    // Done after the loop because ADDRESS and CITY can come in either order. Both present are
    // joined with ", "; one alone is copied, so prop_address has its own block and does not share
    // that of prop_street or prop_city. An address read after STATE is kept.
    if ((p->prop_street || p->prop_city) && !p->prop_address) {
        if (p->prop_street && p->prop_city) p->prop_address = cpymalloc_glue_strings(cmop, p->prop_street, p->prop_city, ", ");
        else p->prop_address = norvasys_cpymalloc(p->prop_street ? p->prop_street : p->prop_city, sys_of(cmop), nullptr);
    }
}

/* ---- PNOTE ---- */

namespace {

/* ASSOC_TR name: the note and the tranche point at each other. */
void pnote_assoc_tranche(CMO *cmop, CMO_PNOTE *note)
{
    char name[CMO_NAME_FIELD_SIZE];
    cmopars_skip_space(cmop);
    cm_pars_Xtrname(cmop, name);
    const int trno = get_tranche_int_choice(cmop, name);
    TRANCHE *trp = trno >= 0 ? cmo_trancheno_p(cmop, trno) : nullptr;
    // A null tranche covers both failures: a name that gave a negative number and a number with no
    // tranche behind it.
    if (!trp) return fatal(cmop, cmopars_fmt("\"%s\" is not a valid tranche name", cm_longname(name)));
    // Both ends are tested before either is written, so a refused association leaves the note and
    // the tranche as they were. Together the tests keep the relation one to one.
    if (note->pnote_trno > 0) return fatal(cmop, "Duplicated ASSOC_TR definition for a PNOTE");
    if (trp->t_pnotep)
        return fatal(cmop,
                     cmopars_fmt("Tranche \"%s\" is already associated with another PNOTE", cm_longname(name)));
    trp->t_pnotep = note;
    note->pnote_trno = trno;
    /* The note pool's back-reference carries the association too. */
    if (note->pnote_pip && note->pnote_pip->pi_loanattrp && note->pnote_pip->pi_loanattrp->loanattr_pnotes)
        note->pnote_pip->pi_loanattrp->loanattr_pnotes->pnote_trno = trno;
    cmop->cmo_n_pnote_tranche_assoc++;
}

} // namespace

// With is_cdi set the line defines a new note and its tag must be unused on this pool; without it
// the line updates a note, which must already exist.
void pars_pnote_info(CMO *cmop, POOL_INFO *pip, int is_cdi)
{
    if (!pip) return fatal(cmop, "PNOTE record not allowed before main asset info line");
    cmopars_skip_space(cmop);
    char *tag = pars_string2(cmop, '"');
    if (!tag) return fatal(cmop, "PNOTE tag \"...\" expected");
    const std::string t = tag;
    // The tag is copied and released at once, so none of the error returns below has to free it.
    // The size includes the terminator.
    norvasys_free(tag, (int64_t)t.size() + 1, sys_of(cmop), nullptr);
    int letter = 'M';
    if (pars_maybe_word(cmop, "SCHEDULE")) {
        // A schedule belongs to a note that already exists. Clearing is_cdi makes the lookup below
        // demand the tag, even while the defining section is being read.
        is_cdi = 0;
        letter = 'S';
    }
    LOANATTR *la = cm_pars_make_loanattrp(cmop, pip);
    // Back-references are passed over because they carry the tag of the note they were copied
    // from; matching one would update the copy and not the note in its owner's list.
    CMO_PNOTE **link = &la->loanattr_pnotes;
    while (*link && ((*link)->pnote_is_backref || t != (*link)->pnote_tag)) link = &(*link)->pnote_nextp;
    CMO_PNOTE *note = *link;
    if (note && is_cdi) return fatal(cmop, "duplicated PNOTE tag");
    if (!note && !is_cdi) return fatal(cmop, cmopars_fmt("PNOTE tag \"%s\" not found in CDI", t.c_str()));
    if (!note) {
        note = (CMO_PNOTE *)norvasys_sizemalloc_exact(sizeof(CMO_PNOTE), sys_of(cmop), nullptr);
        note->pnote_tag = norvasys_cpymalloc(t.c_str(), sys_of(cmop), nullptr);
        note->pnote_owner_pip = pip;
        note->pnote_pip = cm_alloc_pip(cmop);
        *link = note;
        /* The note pool's own attribute record points back to the note. */
        LOANATTR *nla = cm_pars_make_loanattrp(cmop, note->pnote_pip);
        auto *back = (CMO_PNOTE *)norvasys_sizemalloc_exact(sizeof(CMO_PNOTE), sys_of(cmop), nullptr);
        // Copied only after the tag, owner and pool are set, so the back-reference shares those
        // pointers with the note and pnote_is_backref tells the two apart. Later changes to the
        // note do not reach the copy, which is why pnote_assoc_tranche writes the tranche number
        // to both.
        memcpy(back, note, sizeof *back);
        back->pnote_nextp = nullptr;
        back->pnote_is_backref = 1;
        nla->loanattr_pnotes = back;
        cmop->cmo_n_pnote_pools++;
    }
    // ASSOC_TR is looked for only on a defining line; an update goes straight from the roll-down
    // to the rest of the line.
    if (!is_cdi) {
        cm_roll_down_real_collat_info(cmop, note->pnote_pip);
    } else if (pars_maybe_word(cmop, "ASSOC_TR")) {
        pnote_assoc_tranche(cmop, note);
    }
    // The collateral line reader is otherwise called with the cursor on the record letter. Here
    // the words in front have been consumed, so one step back gives it a character in that place,
    // and the real letter is passed as an argument.
    cmopars_cursor(cmop) = cmopars_cursor(cmop) - 1;
    cmo_pars_collat_line_to_pip(cmop, &note->pnote_pip, 0, is_cdi, letter, nullptr, nullptr);
}

/* ---- REINV_COLLATERAL ---- */

namespace {

/* The section's pools, freed on any error before the deal takes them. */
struct ReinvPools {
    CMO *cmop;
    POOL_INFO *head = nullptr;
    ~ReinvPools()
    {
        while (POOL_INFO *p = head) {
            // The head moves on before the pool is freed, as pi_nextp cannot be read afterwards.
            // On a normal end the list has already been emptied into the deal's array and the loop
            // does nothing.
            head = p->pi_nextp;
            cm_free_pip(cmop, &p);
        }
    }
};

/* Restores the deal's raw-collateral setting and reinvestment flag on every way out. */
struct ReinvMode {
    CMO *cmop;
    unsigned char saved;
    explicit ReinvMode(CMO *c) : cmop(c), saved(c->cmo_save_raw_collat_string)
    {
        c->cmo_save_raw_collat_string = 1;
        c->cmo_parsing_outside_collat = 1;
    }
    ~ReinvMode()
    {
        cmop->cmo_save_raw_collat_string = saved;
        // This flag is cleared, not put back to an earlier value; only the raw-string setting is
        // saved.
        cmop->cmo_parsing_outside_collat = 0;
    }
};

} // namespace

void cm_free_vpips_reinv_collat(CMO *cmop)
{
    // The null test, with the pointer cleared at the end, makes a second call harmless. That
    // matters because both a repeated section and the release of the deal come through here.
    if (!cmop->cmo_vreinv_pips) return;
    for (int i = 0; i < cmop->cmo_n_reinv_pips; ++i) cm_free_pip(cmop, &cmop->cmo_vreinv_pips[i]);
    // The size must match the allocation in cm_pars_reinv_collat, which has one slot more than
    // there are pools: 3 pools mean 4 pointers.
    norvasys_free(cmop->cmo_vreinv_pips, (int64_t)(cmop->cmo_n_reinv_pips + 1) * sizeof(POOL_INFO *), sys_of(cmop),
                  nullptr);
    cmop->cmo_vreinv_pips = nullptr;
    cmop->cmo_n_reinv_pips = 0;
}

// Drops the pools of an earlier section, reads the records into a linked list owned by a guard,
// then moves the list into the deal's array. The deal's fields receive the new pools only after
// all records have been read without an error return.
void cm_pars_reinv_collat(CMO *cmop)
{
    if (cmop->cmo_vreinv_pips) {
        // Only the CDI state reports a second section; in other states the new pools replace the
        // old ones without a message.
        if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("Duplicated REINV_COLLAT in deal %.200s", deal_name(cmop).c_str()).c_str());
        cm_free_vpips_reinv_collat(cmop);
    }
    cmop->cmo_reinv_max_remterm = 0;
    /* Marked while the pools are read (status checks stay quiet about
    ** them); this is the section where loans to be bought are written TBA. */
    struct ReinvMark {
        CMO *c;
        unsigned char tba;
        ~ReinvMark() { c->cmo_parsing_reinv_collat = 0, c->cmo_reading_tba_collat = tba; }
    } reinv_mark{cmop, cmop->cmo_reading_tba_collat};
    // Set after reinv_mark has copied the old cmo_reading_tba_collat; the other way round, the
    // destructor would put back 1.
    cmop->cmo_parsing_reinv_collat = 1;
    cmop->cmo_reading_tba_collat = 1;
    // Locals are destroyed in reverse order, so pools left over after an error are freed before
    // reinv_mark puts the flags back.
    ReinvPools pools{cmop};
    POOL_INFO *tail = nullptr, *last = nullptr;
    int n = 0;
    {
        // The inner block ends this mode as soon as the records are read, before the CDO data are
        // derived and the array is built.
        ReinvMode mode(cmop);
        /* A record at hand (the comment record that ended a skipped context
        ** section, or the rest of a context record whose section applies)
        ** is taken before the next one is read. */
        bool at_hand = false;
        while (at_hand || !cm_rdrec_v3(cmop, 1, 3, nullptr)) {
            at_hand = false;
            // Kept from before the blanks are skipped, so that the record type can be resolved
            // from the start of the record further down.
            char *rec = cmopars_cursor(cmop);
            char *p = cmopars_skip_space(cmop);
            if (!*p) break;
            if (*p == 'M' || *p == 'D') {
                POOL_INFO *pip = cm_alloc_pip(cmop);
                // The pool joins the list before its line is parsed, so an error inside the parser
                // still leaves it where the guard frees it.
                if (tail) tail->pi_nextp = pip;
                else pools.head = pip;
                tail = last = pip;
                ++n;
                const int letter = *p;
                cmo_pars_collat_line_to_pip(cmop, &last, 0, 1, letter, nullptr, nullptr);
                CMO_PI_INTERNAL *ip = cm_pi_own_internalp(cmop, last);
                if (!ip->piinternal_replinep)
                    ip->piinternal_replinep =
                        (CMO_PI_REPLINE *)norvasys_sizemalloc_exact(sizeof(CMO_PI_REPLINE), sys_of(cmop), nullptr);
                ip->piinternal_replinep->repl_value = -1e-20;
                ip->piinternal_replinep->repl_is_reinv = 1;
            } else if (*p == 'S') {
                // An S line adds to the pool read last; one that comes before any M or D line is
                // passed over.
                if (last) cmo_pars_collat_line_to_pip(cmop, &last, 0, 1, 'S', nullptr, nullptr);
            } else if (*p == '!') {
                const int kind = cm_rectype_resolve(cmop);
                if (kind == RECTYPE_COLLAT_CONTEXSEN) {
                    int skip = 0;
                    if (!cm_have_context_sens_key(cmop, &skip))
                        return fatal(cmop, "Must have context sensitive keyword after COLLAT_CONTEXSEN");
                    if (skip) {
                        // A zero return means the record that ended the skipped section is still
                        // in the buffer, so the cursor goes back to its start and the loop takes
                        // it without reading another.
                        if (cm_skip_contexsen_section(cmop) == 0) {
                            cmopars_cursor(cmop) = cmopars_ps(cmop)->cmo_pars_recbuf;
                            at_hand = true;
                        }
                    } else {
                        // When the section applies, the text after the keyword is treated as a
                        // record of its own; if nothing follows, the next record is read.
                        at_hand = *cmopars_skip_space(cmop) != '\0';
                    }
                    continue;
                }
                if (cmo_test_end_of_collat(cmop, kind)) {
                    // The record belongs to whoever reads on after this section. The cursor is
                    // rewound and cmo_collat_rec_at_hand set so that it is not lost; '!' records
                    // that do not end the collateral are passed over.
                    cmopars_cursor(cmop) = cmopars_ps(cmop)->cmo_pars_recbuf;
                    cmop->cmo_collat_rec_at_hand = 1;
                    break;
                }
            } else if (*p == '\v') {
                break;
            } else {
                cmopars_cursor(cmop) = rec;
                // Anything that is not a pool, schedule or '!' record must open the COLLATERAL
                // section, and is then handed on in the same way.
                if (cm_rectype_resolve(cmop) != RECTYPE_COLLATERAL)
                    return fatal(cmop, "REINVESTMENT_COLLATERAL section should be followed by COLLATERAL section ");
                cmopars_cursor(cmop) = cmopars_ps(cmop)->cmo_pars_recbuf;
                cmop->cmo_collat_rec_at_hand = 1;
                break;
            }
        }
    }
    /* The reinvestment pools' CDO data are derived as a check of level 1. */
    if (pools.head && (cmop->cmo_has_industry_loandata || cmop->cmo_has_rating_loandata ||
                       (cmop->cmo_has_tenant_loandata && cmop->cmo_altercollatp &&
                        cmop->cmo_altercollatp->altc_tenantname_info == 1))) {
        // Run while the pools are still chained, because the derivation is given the head of the
        // list; the loop below cuts the links.
        CmoCheck chk(cmop, CM_ERRLEVEL_SERIOUS);
        if (chk.active()) cmo_derive_cdo_data(cmop, pools.head, 0, 0);
    }
    // The extra slot keeps the size above zero for an empty section. Allocating before the list is
    // taken apart leaves the pools with their guard until the array exists.
    auto **v = (POOL_INFO **)norvasys_sizemalloc_exact((int64_t)(n + 1) * sizeof(POOL_INFO *), sys_of(cmop), nullptr);
    int i = 0;
    int32_t maxterm = 0;
    while (POOL_INFO *pip = pools.head) {
        // Taking each pool off the head also takes it from the guard, so each pool has one owner
        // throughout. When the loop ends the guard holds nothing to free.
        pools.head = pip->pi_nextp;
        pip->pi_nextp = nullptr;
        v[i++] = pip;
        // The longest of both remaining terms over all pools: terms of 300 and 280 with
        // pi_bv_remterm of 0 and 310 give 310. With no pools it stays 0.
        maxterm = std::max({maxterm, pip->pi_remterm, pip->pi_bv_remterm});
    }
    cmop->cmo_vreinv_pips = v;
    cmop->cmo_n_reinv_pips = n;
    cmop->cmo_reinv_max_remterm = maxterm;
}

CM_RELEASE_HOOK(CMO_REL_REINV_POOLS, cm_free_vpips_reinv_collat); /* released with the deal (cm_free) */
