/*
** Copies between a host's miscellaneous-values block of the INSTRUCT
** update path and the update-file writer's miscellaneous-values record.
**
** The block holds at most INSTRUCT_MISC_MAX_NAMED variables (names of 20
** characters), INSTRUCT_MISC_MAX_INTS index triggers and
** INSTRUCT_MISC_MAX_ENTRIES schedule entries; copying into it keeps the
** first ones that fit. Its first number is the TOTAL account, the next
** three the short-form values. Copying out of it makes a record of its own
** (released by cm_free_wcdumisc_copy).
*/
#include <cstdlib>
#include <cstring>

#include "engine/load/cmowrmem.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

// A count of zero still allocates one element, so a null result from calloc means out of memory
// and not an empty list.
void *zeroed(CMO *cmop, size_t n, size_t size)
{
    void *p = calloc(n ? n : 1, size);
    if (!p) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
    return p;
}

// Clamps a count to the range 0 to cap: with cap 5, -1 gives 0, 3 stays 3 and 9 gives 5.
int at_most(int n, int cap) { return n < 0 ? 0 : n > cap ? cap : n; }

} // namespace

// Direction 1 fills the host's block from the record; any other value builds the record from the
// block. The two ways treat old contents differently: the block's name and value arrays are freed
// and replaced, while the record is overwritten without freeing anything.
void cm_itrup_to_wcdumiscp(CMO *cmop, int t, INSTRUCT_MISC_INFO *imp, WCDUMISC *mp, int direction)
{
    (void)t;
    if (direction == 1) {
        imp->imisc_head[0] = mp->wcdumisc_accounts[0];
        for (int i = 0; i < 3; i++) imp->imisc_head[i + 1] = mp->wcdumisc_short_values[i];
        int named = 0;
        // Null and empty names are left out of the count, by the same test as in the copy loop
        // below, so the arrays get exactly the size that loop fills.
        for (int i = 0; i < mp->wcdumisc_nvars; i++)
            if (mp->wcdumisc_varnames[i] && mp->wcdumisc_varnames[i][0]) named++;
        named = at_most(named, INSTRUCT_MISC_MAX_NAMED);
        // Both pointers must be null or come from the malloc family on entry, since they are freed
        // here before being replaced.
        free(imp->imisc_names);
        free(imp->imisc_values);
        imp->imisc_names = (char(*)[21])zeroed(cmop, (size_t)named, sizeof *imp->imisc_names);
        imp->imisc_values = (double *)zeroed(cmop, (size_t)named, sizeof(double));
        int k = 0;
        // The index k moves only on a stored name, which closes gaps: names A, empty, B land in
        // slots 0 and 1, each with its own value.
        for (int i = 0; i < mp->wcdumisc_nvars && k < named; i++) {
            const char *name = mp->wcdumisc_varnames[i];
            if (!name || !name[0]) continue;
            // A longer name is cut to 20 characters plus the terminator.
            snprintf(imp->imisc_names[k], sizeof imp->imisc_names[k], "%s", name);
            imp->imisc_values[k++] = mp->wcdumisc_varvalues[i];
        }
        imp->imisc_n_named = k;
        imp->imisc_n_ints = at_most(mp->wcdumisc_nindex_triggers, INSTRUCT_MISC_MAX_INTS);
        for (int i = 0; i < imp->imisc_n_ints; i++) imp->imisc_ints[i] = mp->wcdumisc_index_triggers[i];
        imp->imisc_n_entries = at_most(mp->wcdumisc_nscheds, INSTRUCT_MISC_MAX_ENTRIES);
        for (int i = 0; i < imp->imisc_n_entries; i++) {
            imp->imisc_entries[i].a = mp->wcdumisc_scheds[i].wms_schedno;
            imp->imisc_entries[i].b = mp->wcdumisc_scheds[i].wms_trigger;
            imp->imisc_entries[i].v = mp->wcdumisc_scheds[i].wms_shortfall;
        }
        return;
    }
    // Pointers already in the record are lost here, so one that still owns arrays must go through
    // cm_free_wcdumisc_copy first.
    memset(mp, 0, sizeof *mp);
    mp->wcdumisc_accounts[0] = imp->imisc_head[0];
    for (int i = 0; i < 3; i++) mp->wcdumisc_short_values[i] = imp->imisc_head[i + 1];
    const int named = at_most(imp->imisc_n_named, INSTRUCT_MISC_MAX_NAMED);
    mp->wcdumisc_varnames = (char **)zeroed(cmop, (size_t)named, sizeof(char *));
    mp->wcdumisc_varvalues = (double *)zeroed(cmop, (size_t)named, sizeof(double));
    for (int i = 0; i < named && imp->imisc_names; i++) {
        char *name = (char *)zeroed(cmop, 21, 1);
        // The 21st byte stays zero from the allocation, so a name filling all 20 characters is
        // still terminated.
        memcpy(name, imp->imisc_names[i], 20);
        mp->wcdumisc_varnames[i] = name;
        mp->wcdumisc_varvalues[i] = imp->imisc_values ? imp->imisc_values[i] : 0.0;
        // The count grows with each stored name, so it stays 0 when the block has no name array.
        mp->wcdumisc_nvars = i + 1;
    }
    mp->wcdumisc_nindex_triggers = at_most(imp->imisc_n_ints, INSTRUCT_MISC_MAX_INTS);
    mp->wcdumisc_index_triggers = (int *)zeroed(cmop, (size_t)mp->wcdumisc_nindex_triggers, sizeof(int));
    for (int i = 0; i < mp->wcdumisc_nindex_triggers; i++) mp->wcdumisc_index_triggers[i] = imp->imisc_ints[i];
    mp->wcdumisc_nscheds = at_most(imp->imisc_n_entries, INSTRUCT_MISC_MAX_ENTRIES);
    mp->wcdumisc_scheds = (WCDUMISC_SCHED *)zeroed(cmop, (size_t)mp->wcdumisc_nscheds, sizeof(WCDUMISC_SCHED));
    for (int i = 0; i < mp->wcdumisc_nscheds; i++) {
        mp->wcdumisc_scheds[i].wms_schedno = imp->imisc_entries[i].a;
        mp->wcdumisc_scheds[i].wms_trigger = imp->imisc_entries[i].b;
        mp->wcdumisc_scheds[i].wms_shortfall = imp->imisc_entries[i].v;
    }
}

void cm_free_wcdumisc_copy(WCDUMISC *mp)
{
    for (int i = 0; mp->wcdumisc_varnames && i < mp->wcdumisc_nvars; i++) free(mp->wcdumisc_varnames[i]);
    free(mp->wcdumisc_varnames);
    free(mp->wcdumisc_varvalues);
    free(mp->wcdumisc_index_triggers);
    free(mp->wcdumisc_scheds);
    // Clearing the pointers and counts makes a repeated call harmless and leaves the record ready
    // to be filled again.
    memset(mp, 0, sizeof *mp);
}
