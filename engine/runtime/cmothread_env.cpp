/*
** Locked loaders of the shared environment and the copies of its parts
** into a thread's environment copy.
**
** Reference data is loaded once, into the environment the deal tree shares,
** under one mutex per part; what a load added is then copied into the
** calling thread's copy. A copy shares the shared environment's records and
** owns only its lists, counts, hash entries and string table.
*/
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "engine/reftab/cmobdcenter.h"
#include "engine/reftab/cmoidx.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_int.h"
#include "engine/runtime/cmothread_svc.h"
#include "sys/commutil_hash.h"
#include "sys/commutil_str.h"
#include "sys/commutil_vect.h"

// Gives a worker thread its own view of reference data that is loaded once for the whole deal
// tree. The loader entry points pack their arguments and call cmoth_locked_load, which takes the
// mutex of the part, runs the real loader on the shared environment in cmo_cmoenvp and brings the
// caller's copy up to date before it lets the mutex go. copy_part holds the rule for each part:
// some are only pointers and counts, others are lists that the copy must grow and later free
// itself. While a loader runs, a trap on the deal handles its raises, so that mutex and hook lock
// are given back in the right order. String codes take a shorter path, with a lookup in the
// thread's copy first and the shared table, under its mutex, only on a miss.
pthread_mutex_t *cmoth_part_mutex(CMOTH_CTRL *c, int part)
{
    switch (part) {
    case CMOTH_PART_BDCENTER: return c->cmoth_bdcenter_mutex;
    case CMOTH_PART_CURRENCY:
    case CMOTH_PART_FOREX: return c->cmoth_forex_mutex;
    case CMOTH_PART_COMB_BDP: return c->cmoth_comb_bdp_mutex;
    case CMOTH_PART_INDEX: return c->cmoth_index_mutex;
    case CMOTH_PART_TRTYPES: return c->cmoth_trtypes_mutex;
    case CMOTH_PART_RATE_CURVE: return c->cmoth_rate_curve_mutex;
    case CMOTH_PART_STANDARDIZE: return c->cmoth_standardize_mutex;
    case CMOTH_PART_ASSETINF: return c->cmoth_assetinf_mutex;
    case CMOTH_PART_QWORDS: return c->cmoth_qwords_mutex;
    case CMOTH_PART_RATING: return c->cmoth_rating_mutex;
    case CMOTH_PART_MAPLEGND: return c->cmoth_maplegnd_mutex;
    case CMOTH_PART_ABSSUMID: return c->cmoth_abssumid_mutex;
    case CMOTH_PART_FOOTNOTE: return c->cmoth_footnote_mutex;
    default: return nullptr;
    }
}

void cmoth_free_forex_rows(CMO *cmop, void ***rows, int n)
{
    // The table is square: n row pointers, each row with n cells. n must be the count the table
    // was made with, since the sizes handed to norvasys_free are computed from it. For n = 3 and
    // 8-byte pointers that is three rows of 24 bytes and a table of 24 bytes. What the cells point
    // at is left alone.
    if (!rows) return;
    for (int i = 0; i < n; i++)
        if (rows[i]) norvasys_free(rows[i], (int64_t)n * (int64_t)sizeof(void *), &cmop->cmo_sys, nullptr);
    norvasys_free(rows, (int64_t)n * (int64_t)sizeof(void **), &cmop->cmo_sys, nullptr);
}

/* ------------------------------------------------------------------ */
/* Copy rules                                                          */
/* ------------------------------------------------------------------ */

namespace {

/* A vector the copy owns: grows by the source's new entries (shared
** pointers), keeping `extra` entries past the count (the entries up to and
** including the source's count). */
template <class T>
void grow_vect(CMO *cmop, T **dstpp, int *dstnp, T *srcp, int srcn, int start, int extra)
{
    // A missing vector counts as empty whatever *dstnp says, so that the first growth copies from
    // entry 0.
    int have = *dstpp ? *dstnp : 0;
    // The copy never shrinks here: a source that is no longer than the copy leaves it untouched,
    // and entries already held are not compared or refreshed.
    if (srcn <= have && *dstpp) return;
    if (srcn <= 0 && !*dstpp) return;
    int old_n = *dstpp ? have + extra : 0;
    void *vp = *dstpp;
    vp = norvasys_extend_vect_loc(&vp, old_n, srcn + extra, sizeof(T), start, &cmop->cmo_sys, nullptr);
    if (!vp) cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
    *dstpp = static_cast<T *>(vp);
    // Copying starts at the old count, not after the old extra entries, so a former trailing entry
    // is overwritten. With have = 3, srcn = 5 and extra = 1, the vector grows from 4 to 6 entries
    // and entries 3, 4 and 5 are copied: two new ones and the source's trailing one.
    if (srcp)
        for (int i = have; i < srcn + extra; i++) (*dstpp)[i] = srcp[i];
    *dstnp = srcn;
}

template <class T>
void free_vect(CMO *cmop, T **dstpp, int *dstnp, int start, int extra)
{
    if (*dstpp) {
        // A new size of -1 releases the vector. The old size must be count plus extra as it was
        // grown, so a vector needs the same start and extra in its grow and free calls (for
        // example 58 and 1 for the standardize names).
        void *vp = *dstpp;
        norvasys_extend_vect_loc(&vp, *dstnp + extra, -1, sizeof(T), start, &cmop->cmo_sys, nullptr);
    }
    *dstpp = nullptr;
    *dstnp = 0;
}

/* The vector rule of parts 4 and 8: an empty source empties the copy. */
template <class T>
void copy_vect(CMO *cmop, T **dstpp, int *dstnp, T *srcp, int srcn, int start, int extra)
{
    if (srcn <= 0)
        free_vect(cmop, dstpp, dstnp, start, extra);
    else
        grow_vect(cmop, dstpp, dstnp, srcp, srcn, start, extra);
}

/* The copy's rows go; the rate records they point at are the shared ones. */
void free_forex(CMO *cmop, CMOENV *copyp)
{
    cmoth_free_forex_rows(cmop, copyp->cmoenv_forex_table, copyp->cmoenv_n_forex);
    copyp->cmoenv_forex_table = nullptr;
    copyp->cmoenv_n_forex = 0;
}

/* Copied part 3: a deep copy of the rows; the rate records stay shared. */
void copy_forex(CMO *cmop, CMOENV *copyp, CMOENV *srcp)
{
    int n = srcp->cmoenv_n_forex;
    // The rows are made anew only when the number of currencies differs. An n of 0 leaves the copy
    // without a table, and the loops over n then do nothing.
    if (n != copyp->cmoenv_n_forex || !copyp->cmoenv_forex_table) {
        free_forex(cmop, copyp);
        if (n >= 1) {
            auto *rows = static_cast<void ***>(norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(void **), &cmop->cmo_sys, nullptr));
            if (!rows) cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
            copyp->cmoenv_forex_table = rows;
            copyp->cmoenv_n_forex = n;
            for (int i = 0; i < n; i++) {
                rows[i] = static_cast<void **>(norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(void *), &cmop->cmo_sys, nullptr));
                if (!rows[i]) cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
            }
        }
    }
    // Runs even when the shape was kept, so cells that changed in the shared table while n stayed
    // the same still reach the copy.
    for (int i = 0; i < n && srcp->cmoenv_forex_table; i++)
        memcpy(copyp->cmoenv_forex_table[i], srcp->cmoenv_forex_table[i], (size_t)n * sizeof(void *));
}

HASH_TABLE *index_hash(CMOENV *envp) { return envp->cmoenv_hashp ? envp->cmoenv_hashp->cmoenv_hash_slots[6] : nullptr; }

// Names 22 to 24 can change their text in the shared list, so the copy holds its own duplicates of
// them. The other names are borrowed pointers. Code that frees or replaces an index name must keep
// to this split.
bool own_index_text(int i) { return i >= 22 && i <= 24; }

/* The names the copy holds: its last index number, or none without names. */
int copy_index_count(CMOENV *copyp) { return copyp->cmoenv_index_names ? copyp->cmoenv_last_indexno : 0; }

void free_index_names(CMO *cmop, CMOENV *copyp)
{
    // Read before anything is released: copy_index_count answers 0 once the names are gone, and
    // the sizes below would then be wrong.
    int n = copy_index_count(copyp);
    if (copyp->cmoenv_index_names)
        for (int i = 22; i <= 24 && i <= n; i++) norvasys_free(copyp->cmoenv_index_names[i], 0, &cmop->cmo_sys, nullptr);
    // free_vect sets the count it is given to 0, so names and records each get a fresh copy of n.
    // Passing cmoenv_last_indexno itself would make the second release use a length of 0 + 2.
    int held = n;
    free_vect(cmop, &copyp->cmoenv_index_names, &held, 30, 2);
    held = n;
    free_vect(cmop, &copyp->cmoenv_index_recs, &held, 30, 2);
    copyp->cmoenv_index_names_cap = copyp->cmoenv_index_recs_cap = 0;
    copyp->cmoenv_last_indexno = 0;
}

char *own_text(CMO *cmop, const char *text)
{
    // A NULL name stays NULL, so that a gap in the source list remains a gap in the copy and is
    // not taken for a failed allocation.
    if (!text) return nullptr;
    char *p = norvasys_cpymalloc(text, &cmop->cmo_sys, nullptr);
    if (!p) cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
    return p;
}

/* The second index pair of the copy: m + 1 entries each, m of them copied. */
void free_index2(CMO *cmop, CMOENV *copyp)
{
    for (void ***vpp : {&copyp->cmoenv_index2_names, &copyp->cmoenv_index2_recs}) {
        // The size must match alloc_copy, which makes one entry more than it copies.
        // cmoenv_n_index2 is therefore reset only after both vectors are released.
        if (*vpp) norvasys_free(*vpp, (int64_t)(copyp->cmoenv_n_index2 + 1) * (int64_t)sizeof(void *), &cmop->cmo_sys, nullptr);
        *vpp = nullptr;
    }
    copyp->cmoenv_n_index2 = 0;
}

void **alloc_copy(CMO *cmop, void **srcp, int m)
{
    auto *v = static_cast<void **>(norvasys_sizemalloc_exact((int64_t)(m + 1) * (int64_t)sizeof(void *), &cmop->cmo_sys, nullptr));
    if (!v) cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
    if (srcp) memcpy(v, srcp, (size_t)m * sizeof(void *));
    return v;
}

/* Adds an index name to the copy's hash unless it is there with that
** number already (a new copy's hash starts with the built-in names): a
** second entry would survive the name's renaming. */
void add_index_name(CMO *cmop, HASH_TABLE *hashp, const char *name, int i)
{
    // Does nothing for a gap in the list or for a copy without a name hash, so the callers need
    // not test for either.
    if (!hashp || !name) return;
    if (norvasys_hash_lookup(name, (int)strlen(name), hashp) == i) return;
    if (norvasys_add_to_hash_table(hashp, name, i, &cmop->cmo_sys)) cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
}

/* Copied part 5: the index list. */
void copy_index(CMO *cmop, CMOENV *copyp, CMOENV *srcp)
{
    /* The second pair: made anew (m + 1 entries, m copied) when it grew. */
    int m = srcp->cmoenv_n_index2;
    // An unchanged count keeps the pair as it is. With 4 entries in the copy, a source of 6 frees
    // the pair and the next block makes it again with 7 slots; a source of 4 changes nothing; a
    // source of 0 only frees.
    if (m == 0 || m > copyp->cmoenv_n_index2) free_index2(cmop, copyp);
    if (m > 0 && !copyp->cmoenv_index2_names) {
        copyp->cmoenv_index2_names = alloc_copy(cmop, srcp->cmoenv_index2_names, m);
        copyp->cmoenv_index2_recs = alloc_copy(cmop, srcp->cmoenv_index2_recs, m);
        copyp->cmoenv_n_index2 = m;
    }

    // A source without names counts as empty even if its last index number is set, because the
    // loops below read the name vector up to n.
    int n = srcp->cmoenv_index_names ? srcp->cmoenv_last_indexno : 0;
    if (n == 0) {
        free_index_names(cmop, copyp);
        return;
    }
    HASH_TABLE *hashp = index_hash(copyp);
    if (!hashp && copyp->cmoenv_hashp) {
        /* The copy's own index-name hash, made on its first index list. */
        HASH_TABLE *srch = index_hash(srcp);
        // This call reports failure with 0, while norvasys_add_to_hash_table reports it with a
        // non-zero value, so the two tests are written the opposite way round. The table takes the
        // size of the source's hash, or 8 bits when the source has none.
        if (!norvasys_make_hash_table(nullptr, 0, srch ? srch->hasht_nbits : 8, &cmop->cmo_sys,
                                      &copyp->cmoenv_hashp->cmoenv_hash_slots[6]))
            cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
        hashp = index_hash(copyp);
    }
    int have = copy_index_count(copyp);
    // Only growth is handled further down, so a changed text in a slot the copy already has must
    // be picked up here. Both lists must reach 24, since all three slots are read.
    if (n >= 24 && have >= 24) {
        for (int i = 22; i <= 24; i++) {
            const char *src = srcp->cmoenv_index_names[i];
            char *old = copyp->cmoenv_index_names[i];
            if ((src && old && strcmp(src, old) == 0) || (!src && !old)) continue;
            // The hash entry is found by the old text, so it has to go before that text is freed.
            // Otherwise the old name would keep leading to this number.
            if (hashp && old) norvasys_delete_from_hash_table(hashp, old, &cmop->cmo_sys);
            norvasys_free(old, 0, &cmop->cmo_sys, nullptr);
            copyp->cmoenv_index_names[i] = own_text(cmop, src);
            copyp->cmoenv_index_recs[i] = srcp->cmoenv_index_recs[i];
            add_index_name(cmop, hashp, copyp->cmoenv_index_names[i], i);
        }
    }
    if (have < n || !copyp->cmoenv_index_names) {
        // Growth begins at the copy's last index and not one past it, since cmoenv_last_indexno is
        // the number of a valid entry. The hash does not get that entry twice, because
        // add_index_name skips a name already held with the same number.
        int start = copyp->cmoenv_index_names ? have : 0;
        int held = start;
        void *vp = copyp->cmoenv_index_names;
        // Index numbers run from 0 to n inclusive, which needs n + 1 entries, and one more is kept
        // beyond them. Going from last index 10 to 30 therefore extends the vector from 12 to 32
        // entries. Names and records are extended in step, as they share the numbering.
        vp = norvasys_extend_vect_loc(&vp, copyp->cmoenv_index_names ? held + 2 : 0, n + 2, sizeof(char *), 30, &cmop->cmo_sys, nullptr);
        if (!vp) cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
        copyp->cmoenv_index_names = static_cast<char **>(vp);
        vp = copyp->cmoenv_index_recs;
        vp = norvasys_extend_vect_loc(&vp, copyp->cmoenv_index_recs ? held + 2 : 0, n + 2, sizeof(CMO_INDEXREC), 30, &cmop->cmo_sys, nullptr);
        if (!vp) cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
        copyp->cmoenv_index_recs = static_cast<CMO_INDEXREC *>(vp);
        for (int i = start; i <= n; i++) {
            const char *src = srcp->cmoenv_index_names[i];
            if (own_index_text(i)) {
                // Only the slot at the old last index can already hold a text of the copy's own.
                // With have = 23 and n = 30, slot 23 is freed and duplicated again, while 24 lies
                // past the old list and has nothing to free.
                if (i < have || (i == have && have > 0)) norvasys_free(copyp->cmoenv_index_names[i], 0, &cmop->cmo_sys, nullptr);
                copyp->cmoenv_index_names[i] = own_text(cmop, src);
            } else {
                copyp->cmoenv_index_names[i] = const_cast<char *>(src);
            }
            copyp->cmoenv_index_recs[i] = srcp->cmoenv_index_recs[i];
            add_index_name(cmop, hashp, copyp->cmoenv_index_names[i], i);
        }
        // The last index and both capacities are raised only now, after the new entries have been
        // filled.
        copyp->cmoenv_last_indexno = n;
        copyp->cmoenv_index_names_cap = copyp->cmoenv_index_recs_cap = n + 2;
    }
}

/* Copied part 10: the parser's string table. */
void copy_qwords(CMOENV *copyp, CMOENV *srcp)
{
    if (copyp->cmoenv_exprp) parseval_copy_qwords(copyp->cmoenv_exprp, srcp ? srcp->cmoenv_exprp : nullptr);
}

/* The hash entries shared under code 0 (6, the copy's index names, and 9
** stay the copy's own). */
bool shared_hash_slot(int i) { return i != 6 && i != 9 && i <= 10; }

void copy_part(CMO *cmop, CMOENV *d, CMOENV *s, int part)
{
    switch (part) {
    // The business centres, currencies, types, asset information, legends, summary ids and
    // footnotes are copied as pointers and counts only. Their tables stay with the shared
    // environment, so a copy must never free them and must not outlive them.
    case CMOTH_PART_BDCENTER:
        d->cmoenv_bdcenter_p1 = s->cmoenv_bdcenter_p1;
        d->cmoenv_bdcenter_p2 = s->cmoenv_bdcenter_p2;
        /* The owner's thread publishes the count without this lock. */
        d->cmoenv_n_bdcenters = std::atomic_ref<int>(s->cmoenv_n_bdcenters).load(std::memory_order_acquire);
        break;
    case CMOTH_PART_CURRENCY:
        d->cmoenv_n_currencies = s->cmoenv_n_currencies;
        d->cmoenv_first_currency = s->cmoenv_first_currency;
        break;
    case CMOTH_PART_FOREX: copy_forex(cmop, d, s); break;
    case CMOTH_PART_COMB_BDP: copy_vect(cmop, &d->cmoenv_comb_bdps, &d->cmoenv_n_comb_bdps, s->cmoenv_comb_bdps, s->cmoenv_n_comb_bdps, 8, 0); break;
    case CMOTH_PART_INDEX: copy_index(cmop, d, s); break;
    case CMOTH_PART_TRTYPES: d->cmoenv_trtypesp = s->cmoenv_trtypesp; break;
    case CMOTH_PART_RATE_CURVE:
        copy_vect(cmop, &d->cmoenv_ratecrvs, &d->cmoenv_n_ratecrvs, s->cmoenv_ratecrvs, s->cmoenv_n_ratecrvs,
                  CMOENV_RATECRVS_START, 0);
        break;
    case CMOTH_PART_STANDARDIZE:
        copy_vect(cmop, &d->cmoenv_standardize_names, &d->cmoenv_n_standardize_names, s->cmoenv_standardize_names,
                  s->cmoenv_n_standardize_names, 58, 1);
        break;
    case CMOTH_PART_ASSETINF:
        d->cmoenv_assetinf_p1 = s->cmoenv_assetinf_p1;
        d->cmoenv_assetinf_p2 = s->cmoenv_assetinf_p2;
        d->cmoenv_n_assetinf = s->cmoenv_n_assetinf;
        break;
    case CMOTH_PART_QWORDS: copy_qwords(d, s); break;
    // Two lists belong to this part and either loader of the part refreshes both. They use
    // grow_vect directly, so unlike copy_vect an empty source leaves the copy's entries in place.
    case CMOTH_PART_RATING: {
        int before = d->cmoenv_rating_agencies ? d->cmoenv_n_rating_agencies : 0;
        grow_vect(cmop, &d->cmoenv_rating_agencies, &d->cmoenv_n_rating_agencies, s->cmoenv_rating_agencies, s->cmoenv_n_rating_agencies, 20, 0);
        // The further count goes with the agency list, so it is taken over only when that list
        // grew in this call.
        if (d->cmoenv_n_rating_agencies > before) d->cmoenv_n_rating_further = s->cmoenv_n_rating_further;
        grow_vect(cmop, &d->cmoenv_rating_copnames, &d->cmoenv_n_rating_copnames, s->cmoenv_rating_copnames, s->cmoenv_n_rating_copnames, 20, 1);
        break;
    }
    case CMOTH_PART_MAPLEGND:
        d->cmoenv_maplegndp = s->cmoenv_maplegndp;
        d->cmoenv_n_maplegnd = s->cmoenv_n_maplegnd;
        break;
    case CMOTH_PART_ABSSUMID:
        d->cmoenv_abssumidp = s->cmoenv_abssumidp;
        d->cmoenv_n_abssumid = s->cmoenv_n_abssumid;
        d->cmoenv_abssumid_hashp = s->cmoenv_abssumid_hashp;
        break;
    case CMOTH_PART_FOOTNOTE:
        d->cmoenv_footnotep = s->cmoenv_footnotep;
        d->cmoenv_n_footnotes = s->cmoenv_n_footnotes;
        break;
    default: break;
    }
}

/* With no source: every shared part cleared in the copy, what it owns freed. */
void clear_parts(CMO *cmop, CMOENV *d)
{
    d->cmoenv_bdcenter_p1 = d->cmoenv_bdcenter_p2 = nullptr;
    d->cmoenv_n_bdcenters = 0;
    d->cmoenv_n_currencies = 0;
    d->cmoenv_first_currency = nullptr;
    free_forex(cmop, d);
    free_vect(cmop, &d->cmoenv_comb_bdps, &d->cmoenv_n_comb_bdps, 8, 0);
    free_index2(cmop, d);
    free_index_names(cmop, d);
    d->cmoenv_trtypesp = nullptr;
    free_vect(cmop, &d->cmoenv_ratecrvs, &d->cmoenv_n_ratecrvs, CMOENV_RATECRVS_START, 0);
    free_vect(cmop, &d->cmoenv_standardize_names, &d->cmoenv_n_standardize_names, 58, 1);
    d->cmoenv_assetinf_p1 = d->cmoenv_assetinf_p2 = nullptr;
    d->cmoenv_n_assetinf = 0;
    d->cmoenv_assetinf_rows = 0;
    copy_qwords(d, nullptr);
    free_vect(cmop, &d->cmoenv_rating_agencies, &d->cmoenv_n_rating_agencies, 20, 0);
    d->cmoenv_n_rating_further = 0;
    free_vect(cmop, &d->cmoenv_rating_copnames, &d->cmoenv_n_rating_copnames, 20, 1);
    d->cmoenv_maplegndp = nullptr;
    d->cmoenv_n_maplegnd = 0;
    d->cmoenv_maplegnd_rows = 0;
    d->cmoenv_abssumidp = nullptr;
    d->cmoenv_n_abssumid = 0;
    d->cmoenv_abssumid_hashp = nullptr;
    d->cmoenv_footnotep = nullptr;
    d->cmoenv_n_footnotes = 0;
    // Only the slots borrowed from the shared environment are cleared. Slots 6 and 9, and those
    // above 10, hold the copy's own entries and must survive, or the copy would lose track of
    // them.
    if (d->cmoenv_hashp)
        for (int i = 0; i < CMOENV_N_HASH_SLOTS; i++)
            if (shared_hash_slot(i)) d->cmoenv_hashp->cmoenv_hash_slots[i] = nullptr;
    d->cmoenv_shared_extrap = nullptr;
}

} // namespace

void cm_thread_update_cmoth_env_cmoenv(CMO *cmop, CMOENV *copyp, CMOENV *srcp, int part, int lock_held)
{
    // Nothing to do for a thread that works directly on the shared environment. Copying it onto
    // itself would at best be wasted, and the freeing rules would release shared lists.
    if (!copyp || copyp == srcp) return;
    // Clearing touches only the copy, so it needs no part mutex, and part and lock_held are
    // ignored.
    if (!srcp) {
        clear_parts(cmop, copyp);
        return;
    }
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    auto one = [&](int p) {
        // lock_held says that the caller already has the mutex of the part, which must then not be
        // taken again. A deal without a control block has no part mutexes and copies without one.
        pthread_mutex_t *m = (!lock_held && c) ? cmoth_part_mutex(c, p) : nullptr;
        if (m) {
            CmothLock lk(cmop, m);
            copy_part(cmop, copyp, srcp, p);
            lk.unlock();
        } else {
            copy_part(cmop, copyp, srcp, p);
        }
    };
    if (part != CMOTH_PART_ALL) {
        one(part);
        return;
    }
    // Shared hash entries are copied only with CMOTH_PART_ALL. A refresh of a single part leaves
    // them as they are, apart from the copy's own index-name hash, which copy_index maintains.
    if (copyp->cmoenv_hashp && srcp->cmoenv_hashp)
        for (int i = 0; i < CMOENV_N_HASH_SLOTS; i++)
            if (shared_hash_slot(i)) copyp->cmoenv_hashp->cmoenv_hash_slots[i] = srcp->cmoenv_hashp->cmoenv_hash_slots[i];
    copyp->cmoenv_shared_extrap = srcp->cmoenv_shared_extrap;
    // Each part is copied under its own mutex, one after the other, so no two part mutexes are
    // held together. A part is consistent in itself, but another thread may load a later part
    // while an earlier one is being copied.
    for (int p = CMOTH_PART_BDCENTER; p <= CMOTH_PART_FOOTNOTE; p++) one(p);
}

/* ------------------------------------------------------------------ */
/* The locked-loader pattern                                           */
/* ------------------------------------------------------------------ */

namespace {

/* While a loader runs under its part's mutex, every raise that goes on takes
** cmoth_hook_thlock (the host's message callback, the first-failure record),
** and a thread inside a host callback may hold that lock while it waits for
** this very mutex. So the mutex is never held while the hook lock is awaited:
** a fatal raise gives the mutex up for good; a non-fatal one, which the host
** may drop so that the loader goes on, gives it up, waits for the hook lock
** and takes the mutex back, in the order a host callback takes the two. The
** hook lock then stays with the loader until it ends. */
struct LoaderGuard {
    pthread_mutex_t *mutexp;
    bool locked;
    CMO_ERRDIE_TRAP_FCN saved_fcn;
    void *saved_ctx;
    THLOCK *hook_lockp; /* the deal tree's hook lock while threads are on */
    int hook_holds;     /* times the loader took it */
};

/* Takes the hook lock for a raise that goes on, without waiting for it under
** the part's mutex. */
void loader_take_hook_lock(CMO *cmop, LoaderGuard *g)
{
    if (!g->hook_lockp) return;
    // A thread that already owns the hook lock re-enters it without waiting, so it can keep the
    // part's mutex. The same direct take serves when the mutex was given up earlier.
    const bool own = norva_thlock_count(g->hook_lockp) != 0 && norva_thlock_owner(g->hook_lockp) == pthread_self();
    if (own || !g->locked) {
        cm_thread_get_thlock(g->hook_lockp, 1, pthread_self());
        g->hook_holds++;
        return;
    }
    // The flag is cleared before the unlock and set again only after the relock. Should the wait
    // for the hook lock raise, the cleanup in cmoth_locked_load then sees that there is no mutex
    // to give back. While the mutex is away, another thread may load into the same part.
    g->locked = false;
    pthread_mutex_unlock(g->mutexp);
    cm_thread_get_thlock(g->hook_lockp, 1, pthread_self());
    g->hook_holds++;
    cmoth_lock(cmop, g->mutexp);
    g->locked = true;
}

void loader_release_hook_lock(CMO *cmop, LoaderGuard *g)
{
    // Gives back as many holds as the loader took, since every non-fatal raise that goes on adds
    // one. With no holds the loop does not run, so a NULL hook_lockp is never touched.
    for (; g->hook_holds > 0; g->hook_holds--) NORVA_RELEASE_THLOCK_QA(cmop, g->hook_lockp);
}

int loader_errdie_trap(CMO *cmop, void *ctx, int level, const char *msg1)
{
    auto *g = static_cast<LoaderGuard *>(ctx);
    // The caller's trap is put back before it is called, so that it finds its own function and
    // context in the deal and may replace them.
    cmop->cmo_errdie_trap_fcn = g->saved_fcn;
    cmop->cmo_errdie_trap_ctx = g->saved_ctx;
    if (level > 0) {
        // A result of 0 lets the raise go on to the host, which needs the hook lock. With another
        // result the raise ends here and the mutex is kept without a break.
        int r = g->saved_fcn ? g->saved_fcn(cmop, g->saved_ctx, level, msg1) : 0;
        if (r == 0) loader_take_hook_lock(cmop, g);
        /* Still under the loader: the hook stays for the loader's next raise. */
        g->saved_fcn = cmop->cmo_errdie_trap_fcn;
        g->saved_ctx = cmop->cmo_errdie_trap_ctx;
        cmop->cmo_errdie_trap_fcn = loader_errdie_trap;
        cmop->cmo_errdie_trap_ctx = g;
        return r;
    }
    // A fatal raise leaves the loader, so the mutex goes before the raise travels on. This trap is
    // not installed again, and the cleared flag stops the catch block from unlocking a second
    // time.
    if (g->locked) {
        g->locked = false;
        pthread_mutex_unlock(g->mutexp);
    }
    /* 0: the raise goes on as usual, and reaches the caller's trap. */
    return g->saved_fcn ? g->saved_fcn(cmop, g->saved_ctx, level, msg1) : 0;
}

} // namespace

int cmoth_locked_load(CMO *cmop, CMOENV *copyp, int part, int (*load)(CMOENV *sharedp, CMO *cmop, void *argp),
                      void *argp, bool (*copy_if)(int result), void (*follow)(CMO *cmop))
{
    // load works on the shared environment, copy_if decides from its result whether the caller's
    // copy is refreshed (no function means yes), and follow runs after the refresh, still under
    // the mutex. The result of load is returned unchanged.
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    CMOENV *sharedp = cmop->cmo_cmoenvp;
    LoaderGuard g{cmoth_part_mutex(c, part), false, cmop->cmo_errdie_trap_fcn, cmop->cmo_errdie_trap_ctx,
                  c && c->cmoth_ctrl_active ? &c->cmoth_hook_thlock : nullptr, 0};
    // The mutex is taken before the trap is installed, so a failure to lock goes to the caller's
    // trap and never to a guard that holds nothing.
    cmoth_lock(cmop, g.mutexp);
    g.locked = true;
    cmop->cmo_errdie_trap_fcn = loader_errdie_trap;
    cmop->cmo_errdie_trap_ctx = &g;
    auto restore_hook = [&] {
        // The trap points at g on this stack frame, so it must be gone on every way out. After a
        // fatal raise it has already been removed, and the test keeps a trap that now belongs to
        // the caller from being overwritten.
        if (cmop->cmo_errdie_trap_ctx == &g) {
            cmop->cmo_errdie_trap_fcn = g.saved_fcn;
            cmop->cmo_errdie_trap_ctx = g.saved_ctx;
        }
    };
    CmoTrap trap(cmop);
    int result = 0;
    try {
        result = load(sharedp, cmop, argp);
        if (!copy_if || copy_if(result)) {
            // The last argument is 1 because the part's mutex is held here: a non-fatal raise
            // inside load takes it back before load continues.
            cm_thread_update_cmoth_env_cmoenv(cmop, copyp, sharedp, part, 1);
            if (follow) follow(cmop);
        }
        restore_hook();
        trap.end();
    } catch (const norva::CmoJump &j) {
        // The deal's own traps are restored first, then the part's mutex is given back and after
        // it the hook lock, and only then is the jump handed on. Nothing of this frame is still
        // installed or held when the caller's handler runs.
        trap.restore();
        restore_hook();
        if (g.locked) {
            g.locked = false;
            pthread_mutex_unlock(g.mutexp);
        }
        loader_release_hook_lock(cmop, &g);
        trap.pass_on(j);
    }
    g.locked = false;
    cmoth_unlock(cmop, g.mutexp);
    loader_release_hook_lock(cmop, &g);
    return result;
}

/* ------------------------------------------------------------------ */
/* The locked loaders                                                  */
/* ------------------------------------------------------------------ */

namespace {

// One argument record for several loaders. Each reads only the fields it needs, so the entry
// points fill the rest with nullptr or 0.
struct NameArg {
    const char *name;
    int flag;
    int number;
};

// The comma form turns loaders that are called only for their effect into a result of 0, as the
// common function type wants an int. Their failures show up as raises and not in the result.
int ld_rating(CMOENV *s, CMO *d, void *) { return (cm_load_rating_agency_idl_info_TS(s, d), 0); }
int ld_footnote(CMOENV *s, CMO *d, void *a) { return (cm_load_footnote_idl(s, d, static_cast<NameArg *>(a)->flag), 0); }
int ld_abssumid(CMOENV *s, CMO *d, void *a) { return (cm_load_abssumid_idl(s, d, static_cast<NameArg *>(a)->flag), 0); }
int ld_maplegnd(CMOENV *s, CMO *d, void *) { return (cm_load_maplegnd_idl(s, d), 0); }
int ld_assetinf(CMOENV *s, CMO *d, void *a) { return (cm_load_assetinf_idl(s, d, static_cast<NameArg *>(a)->flag), 0); }
int ld_standardize(CMOENV *s, CMO *d, void *a)
{
    auto *n = static_cast<NameArg *>(a);
    return cm_find_standardize_typename(s, d, n->name, n->flag);
}
int ld_copname(CMOENV *s, CMO *d, void *a)
{
    auto *n = static_cast<NameArg *>(a);
    return cm_find_addl_rating_copname(s, d, n->name, n->flag);
}
int ld_rate_curve(CMOENV *s, CMO *d, void *a) { return (cm_pars_setup_rate_curve(s, d, static_cast<NameArg *>(a)->name), 0); }
int ld_trtypes(CMOENV *s, CMO *d, void *) { return cm_load_trtypes_idl(s, d); }
int ld_indexes(CMOENV *s, CMO *d, void *) { return (cm_pars_indexes_idl_file_TS(s, d), 0); }

/* The number of a name in the shared index list, or -1. */
int shared_index_no(CMOENV *s, const char *name)
{
    // Gives -1 for a missing list or name. The comparison is exact, including case, and the loop
    // includes the last index number because it names a valid entry.
    if (!s->cmoenv_index_names || !name) return -1;
    for (int i = 0; i <= s->cmoenv_last_indexno; i++)
        if (s->cmoenv_index_names[i] && strcmp(s->cmoenv_index_names[i], name) == 0) return i;
    return -1;
}

struct IndexArg {
    const char *name;
    const char *fullname;
    CMO_INDEXREC *rowp;
};
int ld_index_add(CMOENV *s, CMO *d, void *a)
{
    auto *x = static_cast<IndexArg *>(a);
    // The caller may have missed the name only because its copy is older than the shared list.
    // Looking again under the mutex keeps two threads that want the same new name from adding it
    // twice; the second gets the first one's number.
    int no = shared_index_no(s, x->name);
    return no >= 0 ? no : cm_add_index_to_env_TS(s, d, x->name, x->fullname, x->rowp);
}

int ld_index_define(CMOENV *s, CMO *d, void *a)
{
    auto *n = static_cast<NameArg *>(a);
    int no = shared_index_no(s, n->name);
    return no >= 0 ? no : cm_index_define_with_misc(s, d, n->number, n->name);
}

struct CentreArg {
    const char *name;
    int mode;
    // Filled by the loader. The common function type returns only an int, so the centre travels
    // back to the entry point through the argument record.
    BDCENTER *centrep;
};
int ld_bdcenter(CMOENV *s, CMO *d, void *a)
{
    auto *c = static_cast<CentreArg *>(a);
    c->centrep = cm_setup_bdcenter_shared(s, d, c->name, c->mode);
    return 0;
}
struct DefineArg {
    const char *name;
    BDCENTER *const *comps;
    BDCENTER *centrep;
};
int ld_define_bdcenter(CMOENV *s, CMO *d, void *a)
{
    auto *c = static_cast<DefineArg *>(a);
    c->centrep = cm_define_bd_center_shared(s, d, c->name, c->comps);
    return 0;
}
int ld_comb_bdp(CMOENV *s, CMO *d, void *a) { return cm_addto_shared_comb_bdp(s, d, static_cast<BUSINESSDAY *>(a)); }

// These two are copy conditions for cmoth_locked_load, matching the two ways loaders report
// success: 0 for the types, any number from 0 up for an index. With another result the caller's
// copy stays as it was.
bool when_zero(int result) { return result == 0; }
bool when_not_negative(int result) { return result >= 0; }

} // namespace

int cm_thread_load_rating_agency_idl_info(CMOENV *copyp, CMO *cmop)
{
    return cmoth_locked_load(cmop, copyp, CMOTH_PART_RATING, ld_rating, nullptr, nullptr, nullptr);
}
int cm_thread_find_addl_rating_copname(CMOENV *copyp, CMO *cmop, const char *name, int add)
{
    NameArg a{name, add, 0};
    return cmoth_locked_load(cmop, copyp, CMOTH_PART_RATING, ld_copname, &a, nullptr, nullptr);
}
int cm_thread_load_footnote_idl(CMOENV *copyp, CMO *cmop, int flag)
{
    NameArg a{nullptr, flag, 0};
    return cmoth_locked_load(cmop, copyp, CMOTH_PART_FOOTNOTE, ld_footnote, &a, nullptr, nullptr);
}
int cm_thread_load_abssumid_idl(CMOENV *copyp, CMO *cmop, int flag)
{
    NameArg a{nullptr, flag, 0};
    return cmoth_locked_load(cmop, copyp, CMOTH_PART_ABSSUMID, ld_abssumid, &a, nullptr, nullptr);
}
int cm_thread_load_maplegnd_idl(CMOENV *copyp, CMO *cmop)
{
    return cmoth_locked_load(cmop, copyp, CMOTH_PART_MAPLEGND, ld_maplegnd, nullptr, nullptr, nullptr);
}
int cm_thread_load_assetinf_idl(CMOENV *copyp, CMO *cmop, int flag)
{
    NameArg a{nullptr, flag, 0};
    return cmoth_locked_load(cmop, copyp, CMOTH_PART_ASSETINF, ld_assetinf, &a, nullptr, nullptr);
}
int cm_thread_find_standardize_typename(CMOENV *copyp, CMO *cmop, const char *name, int add)
{
    NameArg a{name, add, 0};
    return cmoth_locked_load(cmop, copyp, CMOTH_PART_STANDARDIZE, ld_standardize, &a, nullptr, nullptr);
}
int cm_thread_pars_setup_rate_curve(CMOENV *copyp, CMO *cmop, const char *curve_name)
{
    NameArg a{curve_name, 0, 0};
    return cmoth_locked_load(cmop, copyp, CMOTH_PART_RATE_CURVE, ld_rate_curve, &a, nullptr, nullptr);
}
BDCENTER *cm_thread_setup_bdcenter(CMOENV *copyp, CMO *cmop, const char *name, int mode)
{
    CentreArg a{name, mode, nullptr};
    cmoth_locked_load(cmop, copyp, CMOTH_PART_BDCENTER, ld_bdcenter, &a, nullptr, nullptr);
    return a.centrep;
}
BDCENTER *cm_thread_define_bd_center(CMOENV *copyp, CMO *cmop, const char *name, BDCENTER *const *comps)
{
    DefineArg a{name, comps, nullptr};
    cmoth_locked_load(cmop, copyp, CMOTH_PART_BDCENTER, ld_define_bdcenter, &a, nullptr, nullptr);
    return a.centrep;
}
int cm_thread_addto_env_v_comb_bdp(CMOENV *copyp, CMO *cmop, BUSINESSDAY *bdp)
{
    return cmoth_locked_load(cmop, copyp, CMOTH_PART_COMB_BDP, ld_comb_bdp, bdp, nullptr, nullptr);
}
int cm_thread_load_trtypes_idl(CMOENV *copyp, CMO *cmop)
{
    // The copy takes the types only when the loader returned 0; the caller gets the loader's
    // result in either case.
    return cmoth_locked_load(cmop, copyp, CMOTH_PART_TRTYPES, ld_trtypes, nullptr, when_zero, nullptr);
}
int cm_thread_pars_indexes_idl_file(CMOENV *copyp, CMO *cmop)
{
    // cm_fill_deal_extended_index_info runs once the copy has the new list and before the index
    // mutex is released. The other two index entry points pass it as well, but there a negative
    // result skips both the copy and this step.
    return cmoth_locked_load(cmop, copyp, CMOTH_PART_INDEX, ld_indexes, nullptr, nullptr, cm_fill_deal_extended_index_info);
}
int cm_thread_add_index_to_env(CMOENV *copyp, CMO *cmop, const char *name, const char *fullname, CMO_INDEXREC *rowp)
{
    IndexArg a{name, fullname, rowp};
    return cmoth_locked_load(cmop, copyp, CMOTH_PART_INDEX, ld_index_add, &a, when_not_negative,
                             cm_fill_deal_extended_index_info);
}
int cm_thread_index_define_with_misc(CMOENV *copyp, CMO *cmop, int number, const char *name)
{
    NameArg a{name, 0, number};
    return cmoth_locked_load(cmop, copyp, CMOTH_PART_INDEX, ld_index_define, &a, when_not_negative,
                             cm_fill_deal_extended_index_info);
}

/* ------------------------------------------------------------------ */
/* String codes                                                        */
/* ------------------------------------------------------------------ */

/* The deal whose private-string-codes flag counts for the calling thread. */
static CMO *cmoth_qwords_owner(CMO *cmop)
{
    // With threads on, a deal that is its own matriarch may stand for several threads, so the flag
    // is read from the calling thread's top deal. In all other cases the deal answers for itself.
    bool on = cmop->cmo_thread_ctrlp && cmop->cmo_thread_ctrlp->cmoth_ctrl_active;
    if (on && cmop->cmo_where_is_matriarch == cmop) return cm_thread_get_thread_top_cmop(cmop);
    return cmop;
}

const char *cm_thread_val2str(CMO *cmop, double code)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    // The first lookup uses the thread's own table and takes no lock. Only a code that another
    // thread added since the last refresh goes on to the locked path.
    const char *text = parseval_num2qword(envp->cmoenv_exprp, code);
    if (text) return text;
    CMO *ownerp = cmoth_qwords_owner(cmop);
    CMOENV *sharedp = cmop->cmo_cmoenvp;
    // A refresh cannot help when the codes are private to the deal or when the shared table is the
    // one just searched, and without a control block there is no mutex to take. The caller must
    // therefore expect nullptr for an unknown code.
    if (ownerp->cmo_private_qwords || envp == sharedp || !cmop->cmo_thread_ctrlp) return nullptr;
    CmothLock lk(cmop, cmop->cmo_thread_ctrlp->cmoth_qwords_mutex);
    cm_thread_update_cmoth_env_cmoenv(cmop, envp, sharedp, CMOTH_PART_QWORDS, 1);
    lk.unlock();
    // Searches again after the refresh, without the mutex, since the table now read is the
    // thread's own.
    return parseval_num2qword(envp->cmoenv_exprp, code);
}

double cm_thread_str2val(CMO *cmop, const char *text)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    CMO *ownerp = cmoth_qwords_owner(cmop);
    const bool own_target = ownerp->cmo_private_qwords != 0;
    // A code of 0.0 means that the text was not found. With private codes the deal's own table has
    // the last word and its answer is returned as it is; otherwise a miss leads to the shared
    // table.
    double code = parseval_qword2num(envp->cmoenv_exprp, text, own_target ? 2 : 0);
    if (code != 0.0 || own_target) return code;
    CMOENV *sharedp = cmop->cmo_cmoenvp;
    if (!cmop->cmo_thread_ctrlp) return parseval_qword2num(sharedp->cmoenv_exprp, text, 2);
    CmothLock lk(cmop, cmop->cmo_thread_ctrlp->cmoth_qwords_mutex);
    // The code comes from the shared table under the mutex, so threads that ask for the same new
    // text get the same number.
    code = parseval_qword2num(sharedp->cmoenv_exprp, text, 2);
    // Refreshing the copy under the same lock lets this thread turn the code back into its text
    // later without going to the shared table.
    if (envp != sharedp) cm_thread_update_cmoth_env_cmoenv(cmop, envp, sharedp, CMOTH_PART_QWORDS, 1);
    lk.unlock();
    return code;
}
