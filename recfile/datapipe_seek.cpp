/*
** Record files: positioning a handle and the indexes of its fields.
**
** Relative moves (rewind, skip forward, go back, to the end) and key
** searches on a field whose key the caller has put in the current values.
** A key search uses the field's in-memory index when it has one (built on
** request, or kept in the records themselves for the secondary keys listed
** in =INDEX_FIELD), a binary search when the file is sorted on the field,
** or a scan. A found record is not read: the next read returns it.
**
** Index data of a record (its first =INDEX_FIELD field) is outside text:
** the record and rank numbers in it are range-checked against the index
** before they are used, and a record whose numbers do not fit counts as one
** without index data.
*/
#include "recfile/datapipe_int.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "sys/commutil_sort.h"

namespace {

/* Skips n records forward (fewer at the end of data) without decoding
** their fields. */
void skip_records(DATAPIPE *dpp, int64_t n)
{
    for (int64_t i = 0; i < n; i++)
        if (!dp_read_one_record(dpp)) break;
}

bool line_records(const DATAPIPE *dpp) { return dpp->datapipe_end_with_newline != 0; }
bool length_field(const DATAPIPE *dpp) { return dpp->datapipe_var_reclen_fldno >= 0; }

/* The walk of seek_back from the current position c. */
int seek_back_walk(DATAPIPE *dpp, int64_t n)
{
    const int64_t c = dpp->datapipe_pos, ds = dpp->datapipe_data_start;
    const int64_t rl = dpp->datapipe_max_reclen > 0 ? dpp->datapipe_max_reclen : 1;
    /* n records of at most rl bytes each cannot reach before c - n * rl. */
    const int64_t room = (c - ds) / rl;
    const int64_t guess = n > room ? ds : c - n * rl;
    if (!line_records(dpp) && !length_field(dpp)) {
        dpp->datapipe_pos = guess;
        return 0;
    }
    int64_t start = ds;
    if (line_records(dpp) && !length_field(dpp) && guess > ds) {
        /* A record read from just before the guess ends on a boundary. */
        dpp->datapipe_pos = guess - 1;
        if (!dp_read_one_record(dpp)) {
            dpp->datapipe_pos = c;
            return 1;
        }
        start = dpp->datapipe_pos;
    }
    /* Walk forward to c, remembering the first 20 record starts. */
    dpp->datapipe_pos = start;
    int64_t starts[20];
    int64_t k = 0;
    while (dpp->datapipe_pos < c) {
        if (k < 20) starts[k] = dpp->datapipe_pos;
        if (!dp_read_one_record(dpp)) {
            dpp->datapipe_pos = c;
            return 1;
        }
        k++;
    }
    if (k <= n) {
        dpp->datapipe_pos = start;
        return 0;
    }
    const int64_t j = k - n < 19 ? k - n : 19;
    dpp->datapipe_pos = starts[j];
    for (int64_t i = 0; i < k - j - n; i++) {
        if (!dp_read_one_record(dpp)) {
            dpp->datapipe_pos = c;
            return 1;
        }
    }
    return 0;
}

/* Goes back n records from the current position: 0, or 1 when a record on
** the way cannot be read. The position is then unchanged, also when reading
** a record raised (a record whose length field is bad). */
int seek_back(DATAPIPE *dpp, int64_t n)
{
    if (n <= 0) return 0;
    const int64_t c = dpp->datapipe_pos;
    try {
        return seek_back_walk(dpp, n);
    } catch (...) {
        dpp->datapipe_pos = c;
        throw;
    }
}

/* The handle reads into a fresh value array while it lives; the caller's
** array (holding the key) comes back when it goes, also after an error. */
class FreshValues {
public:
    explicit FreshValues(DATAPIPE *dpp) : dpp_(dpp), saved_(dpp->datapipe_datavals)
    {
        dpp_->datapipe_datavals = nullptr;
        dp_init_datavals(dpp_);
    }
    ~FreshValues()
    {
        dp_free_datavals(dpp_);
        dpp_->datapipe_datavals = saved_;
        dpp_->datapipe_key_cmp_len = 0;
    }
    FreshValues(const FreshValues &) = delete;
    FreshValues &operator=(const FreshValues &) = delete;
    DP_DATAVAL *callers() const { return saved_; }

private:
    DATAPIPE *dpp_;
    DP_DATAVAL *saved_;
};

/* Moves a read value into an index entry: a text or block owned by the
** handle passes to the entry, one it does not own is copied. */
void move_key(DATAPIPE *dpp, DP_DATAVAL *dst, DP_DATAVAL *src)
{
    *dst = *src;
    if (src->dpval_type == DPVAL_STR && src->dpval_value.dpval_str) {
        if (!src->dpval_str_owned) dst->dpval_value.dpval_str = dp_strdup(dpp, src->dpval_value.dpval_str);
        dst->dpval_str_owned = 1;
        src->dpval_value.dpval_str = nullptr;
        src->dpval_str_owned = 0;
    } else if (src->dpval_type == DPVAL_BIN && src->dpval_value.dpval_bin) {
        if (!src->dpval_bin_owned) {
            unsigned char *p = (unsigned char *)dp_malloc(dpp, (int64_t)src->dpval_bin_len + 3);
            memcpy(p, src->dpval_value.dpval_bin, src->dpval_bin_len);
            dst->dpval_value.dpval_bin = p;
        }
        dst->dpval_bin_owned = 1;
        src->dpval_value.dpval_bin = nullptr;
        src->dpval_bin_owned = 0;
    }
    dp_clear_dataval_fld(dpp, src);
}

DATAINDEX *new_entry(DATAPIPE *dpp, int fldno, int64_t ordinal, int64_t pos, DpIndexBlock *blockp)
{
    DATAINDEX *e = blockp ? blockp->take() : (DATAINDEX *)dp_malloc(dpp, (int64_t)sizeof(DATAINDEX));
    e->dataindex_ordinal = ordinal;
    e->dataindex_pos = pos;
    e->dataindex_key.dpval_type = (uint8_t)dp_value_type_of(&dpp->datapipe_fldfmts[fldno]);
    dp_clear_dataval_fld(dpp, &e->dataindex_key);
    return e;
}

/* Reads the record at the current position up to field f (the next read
** position follows it); false at the end of data. A read error raises. */
bool read_upto(DATAPIPE *dpp, int f)
{
    DP_ALT_READ_PARM parm = {f + 1};
    int r = dp_alt_read_datapipe(dpp, &parm);
    if (r == DP_READ_EOF) return false;
    if (r != DP_READ_OK) dp_errdie(dpp, nullptr); /* its message is out */
    return true;
}

/* How a record's (or entry's) value stands to the key. */
enum KeyOrder { K_LESS, K_EQUAL, K_GREATER, K_EMPTY, K_END };

KeyOrder key_order(DATAPIPE *dpp, int cmp)
{
    switch (cmp) {
    case DP_CMP_LT: return K_LESS;
    case DP_CMP_EQ: return K_EQUAL;
    case DP_CMP_GT: return K_GREATER;
    case DP_CMP_EMPTY_1: return K_EMPTY;
    case DP_CMP_ENDFILE: return K_END;
    default: dp_raisef(dpp, "ERROR: seek failed because of: %s", dp_cmp_fail_msg(dpp, cmp));
    }
}

/* What a search looks for besides an equal key. */
enum { WANT_EQUAL = 0, WANT_GREATER = 1, WANT_SMALLER = 2 };

int want_of(int mode) { return mode == 5 ? WANT_GREATER : (mode == 6 ? WANT_SMALLER : WANT_EQUAL); }

/* The index data text of the record just read, or NULL. */
const char *index_data_text(DATAPIPE *dpp)
{
    if (dpp->datapipe_n_index_flds < 1 || !dpp->datapipe_index_fldnos) return nullptr;
    const DP_DATAVAL *v = &dpp->datapipe_datavals[dpp->datapipe_index_fldnos[0]];
    return v->dpval_type == DPVAL_STR ? v->dpval_value.dpval_str : nullptr;
}

/* Resynchronises a probe position to a record start: for line records (and
** records with a length field) the end of a record read from just before
** it. -1 when that read fails. */
int64_t record_boundary(DATAPIPE *dpp, int64_t middle)
{
    if ((!line_records(dpp) && !length_field(dpp)) || middle <= dpp->datapipe_data_start) return middle;
    dpp->datapipe_pos = middle - 1;
    if (!dp_read_one_record(dpp)) return -1;
    return dpp->datapipe_pos;
}

/* Locates the record whose number is t in a file carrying index data for
** field f: its position, or -1. Entries of f's index learnt on the way are
** created (ordinal known, position unknown). The position is left anywhere. */
int64_t locate_record(DATAPIPE *dpp, int f, int64_t t)
{
    DP_SEEK_INDEX *ix = &dpp->datapipe_fldfmts[f].datafldfmt_seek_index;
    const int64_t count = ix->dsi_n_entries;
    if (t < 0 || t >= count) return -1;
    const int idxfld = dpp->datapipe_index_fldnos[0];
    const int64_t rl = dpp->datapipe_max_reclen > 0 ? dpp->datapipe_max_reclen : 1;
    int64_t low = dpp->datapipe_data_start, high = dpp->datapipe_data_end;
    int64_t lo_no = 0, hi_no = count;
    while (high > low) {
        int64_t step = rl;
        if (line_records(dpp) || length_field(dpp)) {
            if (hi_no <= lo_no) return -1;
            step = (high - low) / (hi_no - lo_no);
        }
        int64_t middle = low + step * (t - lo_no);
        if (middle >= high) middle = line_records(dpp) || length_field(dpp) ? high - 1 : high - rl;
        if (middle < low) middle = low;
        const int64_t probe = record_boundary(dpp, middle);
        if (probe < 0) return -1;
        if (probe >= high) { /* no record starts in [middle, high) */
            if (middle <= low) return -1;
            high = middle;
            continue;
        }
        dpp->datapipe_pos = probe;
        if (!read_upto(dpp, idxfld)) return -1;
        const int64_t end = dpp->datapipe_pos;
        int64_t o = -1;
        const int64_t r = dp_pars_indexdata(dpp, index_data_text(dpp), f, &o);
        if (r < 0 || r >= count || o < 0 || o >= count) { /* no usable index data */
            low = end;
            continue;
        }
        if (!ix->dsi_entries[r]) ix->dsi_entries[r] = new_entry(dpp, f, o, -1, nullptr);
        if (t < r) {
            high = middle;
            hi_no = r;
        } else if (r < t) {
            lo_no = r + 1;
            low = end;
        } else {
            return probe;
        }
    }
    return -1;
}

/* Entry k of f's ordered index with its position and key, filling what is
** missing from the file; NULL when the file does not give it. */
DATAINDEX *index_entry(DATAPIPE *dpp, int f, int64_t k)
{
    DP_SEEK_INDEX *ix = &dpp->datapipe_fldfmts[f].datafldfmt_seek_index;
    if (!ix->dsi_entries[k] && locate_record(dpp, f, k) < 0) return nullptr;
    DATAINDEX *e = ix->dsi_entries[k];
    if (!e) return nullptr;
    if (e->dataindex_pos < 0) {
        const int64_t pos = locate_record(dpp, f, e->dataindex_ordinal);
        if (pos < 0) return nullptr;
        dpp->datapipe_pos = pos;
        if (!read_upto(dpp, f)) return nullptr;
        dp_clear_dataval_fld(dpp, &e->dataindex_key);
        move_key(dpp, &e->dataindex_key, &dpp->datapipe_datavals[f]);
        e->dataindex_pos = pos;
    }
    return e;
}

/* Gives a secondary index field its (empty, ordered) index, learning the
** entry count from the last record's index data once. */
void prepare_secondary_index(DATAPIPE *dpp, int f)
{
    DATAFLDFMT *fmt = &dpp->datapipe_fldfmts[f];
    if (fmt->datafldfmt_index_order <= 1 || fmt->datafldfmt_seek_index.dsi_entries) return;
    if (dpp->datapipe_n_index_entries <= 0) {
        if (dpp->datapipe_data_end <= dpp->datapipe_data_start) return;
        const int64_t saved = dpp->datapipe_pos;
        dpp->datapipe_pos = dpp->datapipe_data_end;
        int64_t r = -1;
        if (seek_back(dpp, 1) == 0 && read_upto(dpp, dpp->datapipe_index_fldnos[0]))
            r = dp_pars_indexdata(dpp, index_data_text(dpp), -1, nullptr);
        dpp->datapipe_pos = saved;
        /* Every record takes a byte at least: a last record number beyond
        ** the data's size is no index data. */
        if (r <= 0 || r >= dpp->datapipe_data_end - dpp->datapipe_data_start) return;
        dpp->datapipe_n_index_entries = r;
    }
    /* The last record's number r: records 0 to r, one entry each. */
    const int64_t n = dpp->datapipe_n_index_entries + 1;
    fmt->datafldfmt_seek_index.dsi_entries = (DATAINDEX **)dp_malloc(dpp, (int64_t)sizeof(DATAINDEX *) * (n + 1));
    fmt->datafldfmt_seek_index.dsi_n_entries = n;
    fmt->datafldfmt_seek_index.dsi_ordered = 1;
}

/* What a bisection found: the equal record, else the one the search
** wants next to the key (a greater one only inside the data), else -1. */
int64_t bisect_result(const DATAPIPE *dpp, int want, int64_t found, int64_t next_greater, int64_t last_smaller)
{
    if (found >= 0) return found;
    if (want == WANT_GREATER) return next_greater < dpp->datapipe_data_end ? next_greater : -1;
    if (want == WANT_SMALLER) return last_smaller;
    return -1;
}

/* Searches with f's index; the found position, -1 when not found, or -2
** when the records do not give an entry the search needs (index data
** missing or out of range), so that the caller scans instead. */
int64_t search_index(DATAPIPE *dpp, int f, const DP_DATAVAL *keyp, int want, int64_t cur)
{
    DP_SEEK_INDEX *ix = &dpp->datapipe_fldfmts[f].datafldfmt_seek_index;
    if (!ix->dsi_ordered) {
        for (int64_t k = 0; k < ix->dsi_n_entries && ix->dsi_entries[k]; k++) {
            DATAINDEX *e = ix->dsi_entries[k];
            if (e->dataindex_pos < cur) continue;
            switch (key_order(dpp, dp_cmp_dataval(dpp, &e->dataindex_key, keyp))) {
            case K_END: return -1;
            case K_EMPTY: break;
            case K_EQUAL: return e->dataindex_pos;
            case K_GREATER:
                if (want == WANT_GREATER) return e->dataindex_pos;
                break;
            case K_LESS:
                if (want == WANT_SMALLER) return e->dataindex_pos;
                break;
            }
        }
        return -1;
    }
    /* A search finds records at or after the position only. In the index
    ** of a sorted field, file order is key order, so the entries before the
    ** position are a leading run that the search passes to its right; in a
    ** secondary index they are passed over as candidates. */
    const bool file_order = dpp->datapipe_fldfmts[f].datafldfmt_index_order <= 1;
    int64_t low = 0, high = ix->dsi_n_entries - 1;
    int64_t found = -1, last_smaller = -1, next_greater = dpp->datapipe_data_end;
    while (low <= high) {
        const int64_t mid = low + (high - low) / 2;
        DATAINDEX *e = index_entry(dpp, f, mid);
        if (!e) return -2;
        const bool before = e->dataindex_pos < cur;
        if (before && file_order) {
            low = mid + 1;
            continue;
        }
        KeyOrder o = key_order(dpp, dp_cmp_dataval(dpp, &e->dataindex_key, keyp));
        if (o == K_EQUAL && before) o = K_LESS;
        switch (o) {
        case K_LESS:
            if (!before) last_smaller = e->dataindex_pos;
            low = mid + 1;
            break;
        case K_EMPTY: low = mid + 1; break;
        case K_EQUAL:
            found = e->dataindex_pos;
            high = mid - 1;
            break;
        case K_GREATER:
            /* The last one seen is the first rank above the key. */
            if (!before) next_greater = e->dataindex_pos;
            high = mid - 1;
            break;
        case K_END: return -1;
        }
    }
    return bisect_result(dpp, want, found, next_greater, last_smaller);
}

/* Scans from the current position; the found position or -1. */
int64_t search_scan(DATAPIPE *dpp, int f, const DP_DATAVAL *keyp, int want)
{
    for (;;) {
        const int64_t p = dpp->datapipe_pos;
        switch (key_order(dpp, dp_read_cmp_keyfld(dpp, f, keyp))) {
        case K_END: return -1;
        case K_EMPTY: break;
        case K_EQUAL: return p;
        case K_GREATER:
            if (want == WANT_GREATER) return p;
            break;
        case K_LESS:
            if (want == WANT_SMALLER) return p;
            break;
        }
    }
}

/* Parses a non-negative decimal number; -1 when there is none. */
int64_t index_number(const char *s, const char **endp)
{
    if (*s < '0' || *s > '9') return -1;
    errno = 0;
    char *e = nullptr;
    long long v = strtoll(s, &e, 10);
    if (errno != 0) return -1;
    if (endp) *endp = e;
    return (int64_t)v;
}

int qwiksort_entries(void *ctx, const void *a, const void *b)
{
    return dp_qwiksort_cmpval((DATAPIPE *)ctx, (const DATAINDEX *)a, (const DATAINDEX *)b);
}

/* Builds the index of field fldno in file order; raises on errors. */
DATAINDEX **build_index(DATAPIPE *dpp, int fldno, int64_t *countp, char *skip_exprp, DpIndexBlock *blockp = nullptr)
{
    if (fldno < 0 || fldno >= dpp->datapipe_n_fields) dp_raisef(dpp, "ERROR: bad key_fldno: %d", fldno);
    const int64_t saved = dpp->datapipe_pos;
    DATAINDEX **entries = nullptr;
    int64_t n = 0, cap = 0;
    try {
        dp_rewind(dpp);
        FreshValues fresh(dpp);
        for (;;) {
            const int64_t pos = dpp->datapipe_pos;
            /* With a skip expression the whole record is read, for the
            ** expression; else only up to the field. */
            DP_ALT_READ_PARM parm = {fldno + 1};
            const int r = skip_exprp ? dp_read_datapipe(dpp) : dp_alt_read_datapipe(dpp, &parm);
            if (r == DP_READ_EOF) break;
            if (r != DP_READ_OK) {
                std::string nm = dp_msg_name(dpp);
                dp_raisef(dpp, "ERROR: failed to read file \"%s\" - %s", nm.c_str(),
                          (r >= 0 && r <= 3) ? datapipe_reterr_msg[r] : "UNKNOWN");
            }
            if (skip_exprp && dp_eval_expr(dpp, skip_exprp) > 0) continue; /* left out, no number used */
            if (n + 1 >= cap) {
                const int64_t ncap = cap ? cap * 2 : 64;
                entries = (DATAINDEX **)dp_realloc(dpp, entries, (int64_t)sizeof(DATAINDEX *) * cap,
                                                   (int64_t)sizeof(DATAINDEX *) * ncap);
                for (int64_t k = cap; k < ncap; k++) entries[k] = nullptr;
                cap = ncap;
            }
            DATAINDEX *e = new_entry(dpp, fldno, n, pos, blockp);
            entries[n++] = e;
            move_key(dpp, &e->dataindex_key, &dpp->datapipe_datavals[fldno]);
        }
        if (!entries) {
            entries = (DATAINDEX **)dp_malloc(dpp, (int64_t)sizeof(DATAINDEX *));
            cap = 1;
        }
    } catch (...) {
        if (blockp)
            dp_free_index_array(dpp, &entries, &n);
        else
            dp_free_dataindex_length(dpp, &entries, &n);
        dpp->datapipe_pos = saved;
        throw;
    }
    dpp->datapipe_pos = saved;
    if (countp) *countp = n;
    return entries;
}

} // namespace

void dp_rewind_skip(DATAPIPE *dpp, int64_t n)
{
    dp_free_envs(dpp, 1); /* values set by SETENV last until a rewind */
    dpp->datapipe_pos = dpp->datapipe_data_start;
    skip_records(dpp, n);
}

int dp_read_cmp_keyfld(DATAPIPE *dpp, int f, const DP_DATAVAL *keyp)
{
    if (!read_upto(dpp, f)) return DP_CMP_ENDFILE;
    return dp_cmp_dataval(dpp, &dpp->datapipe_datavals[f], keyp);
}

int64_t dp_seek_sort_key(DATAPIPE *dpp, int f, const DP_DATAVAL *keyp, int want)
{
    const int64_t c = dpp->datapipe_pos;
    const int64_t rl = dpp->datapipe_max_reclen > 0 ? dpp->datapipe_max_reclen : 1;
    int64_t low = c, high = dpp->datapipe_data_end;
    int64_t found = -1, last_smaller = -1, next_greater = dpp->datapipe_data_end;
    while (high > low) {
        const int64_t middle = low + ((high - low) / rl / 2) * rl;
        const int64_t probe = record_boundary(dpp, middle);
        if (probe < 0) return -1;
        dpp->datapipe_pos = probe;
        const KeyOrder o = key_order(dpp, dp_read_cmp_keyfld(dpp, f, keyp));
        const int64_t end = dpp->datapipe_pos;
        switch (o) {
        case K_LESS:
            last_smaller = probe;
            low = end;
            break;
        case K_EMPTY: low = end; break;
        case K_EQUAL:
            found = probe;
            high = middle;
            break;
        case K_GREATER:
            next_greater = probe;
            high = middle;
            break;
        case K_END: return -1;
        }
    }
    return bisect_result(dpp, want, found, next_greater, last_smaller);
}

int dp_seek_key(DATAPIPE *dpp, int mode, int f)
{
    if (f < 0 || f >= dpp->datapipe_n_fields) dp_raisef(dpp, "ERROR: bad key_fldno: %d", f);
    if (!dpp->datapipe_datavals) dp_init_datavals(dpp);
    const int64_t cur = dpp->datapipe_pos;
    const int want = want_of(mode);
    int64_t found = -1;
    try {
        FreshValues fresh(dpp);
        const DP_DATAVAL *keyp = &fresh.callers()[f];
        DATAFLDFMT *fmt = &dpp->datapipe_fldfmts[f];
        if (mode == 7 && keyp->dpval_type == DPVAL_STR && keyp->dpval_value.dpval_str) {
            int64_t klen = (int64_t)strlen(keyp->dpval_value.dpval_str);
            dpp->datapipe_key_cmp_len = (int32_t)(fmt->datafldfmt_length < klen ? fmt->datafldfmt_length : klen);
        }
        prepare_secondary_index(dpp, f);
        found = -2;
        if (fmt->datafldfmt_seek_index.dsi_entries) {
            found = search_index(dpp, f, keyp, want, cur);
            dpp->datapipe_pos = cur; /* filling entries reads records */
        }
        if (found == -2)
            found = fmt->datafldfmt_is_sorted && !length_field(dpp) ? dp_seek_sort_key(dpp, f, keyp, want)
                                                                    : search_scan(dpp, f, keyp, want);
    } catch (...) {
        dpp->datapipe_pos = cur;
        throw;
    }
    dpp->datapipe_pos = found >= 0 ? found : cur;
    return found >= 0 ? 0 : 1;
}

int dp_seek_datapipe(DATAPIPE *dpp, int mode, int64_t n)
{
    if (!dpp) return 1;
    return dp_guard<int>(dpp, 1, [&]() -> int {
        switch (mode) {
        case 0: dp_rewind_skip(dpp, n); return 0;
        case 1:
            dpp->datapipe_pos = dpp->datapipe_data_end;
            return seek_back(dpp, n);
        case 2: skip_records(dpp, n); return 0;
        case 3: return seek_back(dpp, n);
        case 4:
        case 5:
        case 6:
        case 7:
            if (n < 0 || n >= dpp->datapipe_n_fields) dp_raisef(dpp, "ERROR: bad key_fldno: %ld", (long)n);
            return dp_seek_key(dpp, mode, (int)n);
        default: return 0;
        }
    });
}

/* ------------------------------------------------------------------ */
/* Indexes                                                             */
/* ------------------------------------------------------------------ */

DATAINDEX *DpIndexBlock::take()
{
    if (used_ == kChunk) {
        chunks_.reserve(chunks_.size() + 1);
        chunks_.push_back((DATAINDEX *)dp_malloc(dpp_, (int64_t)sizeof(DATAINDEX) * kChunk));
        used_ = 0;
    }
    return &chunks_.back()[used_++];
}

void DpIndexBlock::release()
{
    for (size_t c = 0; c < chunks_.size(); c++) {
        const int64_t n = c + 1 < chunks_.size() ? kChunk : used_;
        for (int64_t i = 0; i < n; i++) dp_clear_dataval_fld(dpp_, &chunks_[c][i].dataindex_key);
        dp_free(dpp_, chunks_[c], (int64_t)sizeof(DATAINDEX) * kChunk);
    }
    chunks_.clear();
    used_ = kChunk;
}

DATAINDEX **dp_build_index_in(DATAPIPE *dpp, int fldno, int64_t *countp, DpIndexBlock *blockp)
{
    return build_index(dpp, fldno, countp, nullptr, blockp);
}

void dp_free_index_array(DATAPIPE *dpp, DATAINDEX ***indexpp, int64_t *countp)
{
    if (indexpp && *indexpp) {
        int64_t n = countp ? *countp : 0;
        dp_free(dpp, *indexpp, (int64_t)sizeof(DATAINDEX *) * (n + 1));
        *indexpp = nullptr;
    }
    if (countp) *countp = 0;
}

DATAINDEX **dp_create_dataindex_2(DATAPIPE *dpp, int fldno, int64_t *countp, char *skip_exprp)
{
    if (!dpp) return nullptr;
    return dp_guard<DATAINDEX **>(dpp, nullptr, [&]() { return build_index(dpp, fldno, countp, skip_exprp); });
}

int dp_create_seek_index(DATAPIPE *dpp, int fldno)
{
    if (!dpp) return 1;
    return dp_guard<int>(dpp, 1, [&]() -> int {
        if (fldno < 0 || fldno >= dpp->datapipe_n_fields) dp_raisef(dpp, "ERROR: bad key_fldno: %d", fldno);
        DATAFLDFMT *fmt = &dpp->datapipe_fldfmts[fldno];
        if (fmt->datafldfmt_index_order > 0 || fmt->datafldfmt_seek_index.dsi_entries) return 0;
        int64_t n = 0;
        DATAINDEX **entries = build_index(dpp, fldno, &n, nullptr);
        fmt->datafldfmt_seek_index.dsi_entries = entries;
        fmt->datafldfmt_seek_index.dsi_n_entries = n;
        /* In file order, which is key order only for a sorted field. */
        fmt->datafldfmt_seek_index.dsi_ordered = fmt->datafldfmt_is_sorted ? 1 : 0;
        return 0;
    });
}

namespace {

/* One entry of an index of whole-number keys, held together for the sort. */
struct IntSortKey {
    int64_t key;
    int64_t ordinal;
    DATAINDEX *entryp;
    bool na;
};

/*
** Orders an index of CHR, INT or LONG keys through a compact array, so the
** comparisons read neighbouring memory instead of each entry's own block.
** The order is the entry comparison's: empty keys first, then by key, ties
** by record number. That order is total (record numbers differ), so it is
** the one any sort gives. Returns false, touching nothing, for other key
** types (a FLOAT key may be NaN, for which the comparison is not an order,
** and the system's sort decides).
*/
bool sort_whole_number_keys(int64_t count, DATAINDEX **index)
{
    if (count < 2) return false;
    const int type = index[0] ? index[0]->dataindex_key.dpval_type : -1;
    if (type != DPVAL_CHR && type != DPVAL_INT && type != DPVAL_LONG) return false;
    std::vector<IntSortKey> keys((size_t)count);
    for (int64_t i = 0; i < count; i++) {
        DATAINDEX *e = index[i];
        if (!e || e->dataindex_key.dpval_type != type) return false;
        const DP_DATAVAL &v = e->dataindex_key;
        int64_t k = type == DPVAL_CHR ? (int64_t)(signed char)v.dpval_value.dpval_chr
                    : type == DPVAL_INT ? (int64_t)v.dpval_value.dpval_int
                                        : v.dpval_value.dpval_long;
        keys[(size_t)i] = {k, e->dataindex_ordinal, e, dp_dataval_is_na(&v) != 0};
    }
    std::sort(keys.begin(), keys.end(), [](const IntSortKey &a, const IntSortKey &b) {
        if (a.na != b.na) return a.na;
        if (!a.na && a.key != b.key) return a.key < b.key;
        return a.ordinal < b.ordinal;
    });
    for (int64_t i = 0; i < count; i++) index[i] = keys[(size_t)i].entryp;
    return true;
}

} // namespace

int dp_sort_dataindex(DATAPIPE *dpp, int64_t count, DATAINDEX **index)
{
    if (!dpp) return 1;
    return dp_guard<int>(dpp, 1, [&]() -> int {
        if (!sort_whole_number_keys(count, index))
            norvasys_qwiksort2(count, (void **)index, nullptr, dpp, qwiksort_entries, &dpp->datapipe_sys);
        return 0;
    });
}

void dp_free_dataindex_length(DATAPIPE *dpp, DATAINDEX ***indexpp, int64_t *countp)
{
    if (!indexpp || !*indexpp) {
        if (countp) *countp = 0;
        return;
    }
    DATAINDEX **ix = *indexpp;
    const int64_t count = countp ? *countp : 0;
    int64_t n = 0;
    for (; count > 0 ? n < count : ix[n] != nullptr; n++) {
        if (!ix[n]) continue;
        dp_clear_dataval_fld(dpp, &ix[n]->dataindex_key);
        dp_free(dpp, ix[n], (int64_t)sizeof(DATAINDEX));
    }
    dp_free(dpp, ix, (int64_t)sizeof(DATAINDEX *) * (n + 1));
    *indexpp = nullptr;
    if (countp) *countp = 0;
}

void dp_free_dataindex(DATAPIPE *dpp, DATAINDEX ***indexpp) { dp_free_dataindex_length(dpp, indexpp, nullptr); }

int64_t dp_pars_indexdata(DATAPIPE *dpp, const char *text, int fldno, int64_t *resultp)
{
    if (!text || text[0] != '[') return -1;
    const char *p = text + 1;
    const int64_t r = index_number(p, &p);
    if (r < 0) return -1;
    if (fldno < 0) {
        if (resultp) *resultp = r;
        return r;
    }
    if (!dpp || fldno >= dpp->datapipe_n_fields) return -1;
    const int k = dpp->datapipe_fldfmts[fldno].datafldfmt_index_order;
    if (k < 1 || k > dpp->datapipe_n_index_flds) return -1;
    int64_t o = r;
    for (int c = 1; c < k; c++) {
        const char *comma = strchr(p, ',');
        if (!comma) return -1;
        p = comma + 1;
        o = index_number(p, &p);
        if (o < 0) return -1;
    }
    if (resultp) *resultp = o;
    return r;
}
