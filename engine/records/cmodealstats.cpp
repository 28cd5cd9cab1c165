/*
** DEALSTATS and CDOSTATS records: named statistics of a deal or one of its
** groups, kept per group in the lists of the base file, the latest update,
** the previous update and twelve ADVANCED lists of the latest update.
*/
#include <cstring>
#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

namespace {

// The ADVANCED array is allocated with this many slots and released by a loop over the same count,
// so both must keep using this constant.
constexpr int MAX_ADVANCED = 12;

/* A reported 999999 is kept as the next double up (bit pattern
** 412E847E00831267), so that it does not read as NR. */
constexpr double kReported999999 = 999999.0009999991;
// The parser compares a read number with this value exactly, so only 999999 itself is moved to
// kReported999999; 999998 or 999999.5 is stored as read.
constexpr double kNotReported = 999999.0;

NORVASYS *sysp(CMO *cmop) { return &cmop->cmo_sys; }

/* The list a record fills, or NULL when the record is ignored. */
DEALSTATS **choose_list(CMO *cmop, GROUP *gp)
{
    if (pars_maybe_word(cmop, "ADVANCED")) {
        const double d = pars_dbl(cmop);
        // The range is tested before the casts, so a huge number is never converted to int. A
        // fraction fails the last test: 2.5 becomes 2, which differs from 2.5, and gives -1.
        const int n = (d >= 1 && d <= MAX_ADVANCED && d == (int)d) ? (int)d : -1;
        if (n < 0)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("ADVANCED # must be between 1 and %d", MAX_ADVANCED).c_str(), "", "");
        // Tested only after the number is read and checked, so a bad ADVANCED number is reported
        // even in a record that would be ignored.
        if (cmop->cmo_pars_status.cmo_pars_state != CMO_PARS_CDU || cmop->cmo_pars_cdu_date != cmop->cmo_latest_cdu_date)
            return nullptr;
        // The array is made on the first ADVANCED record of the group. Its slots must start as
        // NULL, since an empty slot is read as an empty list.
        if (!gp->group_dealstats_adv)
            gp->group_dealstats_adv = static_cast<DEALSTATS **>(
                norvasys_sizemalloc_exact(MAX_ADVANCED * (int64_t)sizeof(DEALSTATS *), sysp(cmop), nullptr));
        if (n > gp->group_max_dealstats_adv) gp->group_max_dealstats_adv = n;
        // ADVANCED numbers start at 1 and slots at 0, so ADVANCED 3 fills slot 2.
        return &gp->group_dealstats_adv[n - 1];
    }
    if (cmop->cmo_pars_status.cmo_pars_state != CMO_PARS_CDU) return &gp->group_dealstats;
    // The latest date is tested first, so when both dates are equal the record goes to the current
    // list. An update of any other date is ignored.
    if (cmop->cmo_pars_cdu_date == cmop->cmo_latest_cdu_date) return &gp->group_dealstats_cur;
    if (cmop->cmo_pars_cdu_date == cmop->cmo_previous_cdu_date) return &gp->group_dealstats_prev;
    return nullptr;
}

} // namespace

// Walks the links rather than the records, so at the end endpp is the tail link, or the head of an
// empty list, and a new record is appended in file order. Names match by exact case. A NULL name
// matches nothing, so with create set it adds another record named "".
DEALSTATS *cmo_name_to_dealstp(CMO *cmop, DEALSTATS **listpp, const char *name, int create)
{
    DEALSTATS **endpp = listpp;
    for (; *endpp; endpp = &(*endpp)->dealstats_nextp)
        if ((*endpp)->dealstats_name && name && strcmp((*endpp)->dealstats_name, name) == 0) return *endpp;
    if (!create) return nullptr;
    auto *sp = static_cast<DEALSTATS *>(norvasys_sizemalloc_exact(sizeof(DEALSTATS), sysp(cmop), nullptr));
    sp->dealstats_value = 8888888.0;
    *endpp = sp;
    sp->dealstats_name = norvasys_cpymalloc(name ? name : "", sysp(cmop), nullptr);
    cmop->cmo_has_dealstats = 1;
    return sp;
}

void cm_pars_dealstats(CMO *cmop)
{
    int groupno = cm_pars_maybe_group(cmop);
    GROUP *gp = cm_groupp(cmop, groupno);
    if (!gp) {
        cm_group_errdieno(cmop, groupno);
        return;
    }
    DEALSTATS **listpp = choose_list(cmop, gp);
    if (!listpp) return;
    // Declared outside the trapped part so that the cleanup function below can still release a
    // name whose record was not finished.
    char *name = nullptr;
    cm_run_trapped(
        cmop,
        [&] {
            while (pars_data_remains(cmop)) {
                cmopars_skip_space(cmop);
                name = pars_string2(cmop, '"');
                if (!name) return;
                if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED && !cmop->cmo_parent_cmop) {
                    CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
                    if (check.active()) cmo_qa_with_idl_file(cmop, "DEALSTAT", "STATS_NAME", name);
                }
                // A name repeated in the same list reuses its record: the later value and text
                // replace the earlier ones.
                DEALSTATS *sp = cmo_name_to_dealstp(cmop, listpp, name, 1);
                // Set before the value is read, so NR needs no further step and a record with a
                // quoted text also carries 999999.
                sp->dealstats_value = kNotReported;
                if (sp->dealstats_text) norvasys_free(sp->dealstats_text, 0, sysp(cmop), nullptr);
                sp->dealstats_text = nullptr;
                cmopars_skip_space(cmop);
                /* The list reader starts after the opening. */
                const int mode = pars_maybe_len(cmop, "<COMMENT:") ? 2 : pars_maybe_char(cmop, '<') ? 1 : 0;
                // The longer opening is tried first, because a plain '<' would match it too and
                // leave COMMENT: unread.
                if (mode) {
                    // The new list is read before the old one is freed, so an error in reading it
                    // leaves the record with its earlier footnotes.
                    FOOTNOTE *list = cm_pars_footnote_list(cmop, sp->dealstats_name, mode);
                    cmo_free_footnote_list(cmop, &sp->dealstats_footnotes);
                    sp->dealstats_footnotes = list;
                }
                cmopars_skip_space(cmop);
                if (pars_maybe_word(cmop, "NR")) {
                    /* not reported: the value stays 999999 */
                } else if (pars_peek_char(cmop, '"')) {
                    cm_pars_quoted_string(cmop, &sp->dealstats_text, 1, 1, "parsing DEALSTATS", sp->dealstats_name);
                } else {
                    const double v = pars_dbl(cmop);
                    sp->dealstats_value = v == kNotReported ? kReported999999 : v;
                }
                norvasys_free(name, 0, sysp(cmop), nullptr);
                // Cleared after the release, so the cleanup function does not free the same name
                // twice.
                name = nullptr;
            }
        },
        [&] {
            if (name) norvasys_free(name, 0, sysp(cmop), nullptr);
        });
}

// Unlinks each record from the head before freeing it, so the holder ends as NULL and a second
// call does nothing. A NULL listpp is accepted.
void cm_free_dealstats_info(CMO *cmop, DEALSTATS **listpp)
{
    while (DEALSTATS *sp = listpp ? *listpp : nullptr) {
        *listpp = sp->dealstats_nextp;
        if (sp->dealstats_name) norvasys_free(sp->dealstats_name, 0, sysp(cmop), nullptr);
        if (sp->dealstats_text) norvasys_free(sp->dealstats_text, 0, sysp(cmop), nullptr);
        cmo_free_footnote_list(cmop, &sp->dealstats_footnotes);
        norvasys_free(sp, sizeof(DEALSTATS), sysp(cmop), nullptr);
    }
}

void cm_free_group_dealstats(CMO *cmop, GROUP *gp)
{
    cm_free_dealstats_info(cmop, &gp->group_dealstats);
    cm_free_dealstats_info(cmop, &gp->group_dealstats_cur);
    cm_free_dealstats_info(cmop, &gp->group_dealstats_prev);
    if (gp->group_dealstats_adv) {
        // Goes through all the slots, not just those up to group_max_dealstats_adv; unused ones
        // are empty lists and cost nothing.
        for (int i = 0; i < MAX_ADVANCED; i++) cm_free_dealstats_info(cmop, &gp->group_dealstats_adv[i]);
        norvasys_free(gp->group_dealstats_adv, 0, sysp(cmop), nullptr);
        gp->group_dealstats_adv = nullptr;
    }
}
