/*
** The file-slot cache of a pool-data connection and the search of
** fixed-record data files: slot choice and eviction, the record geometry
** of each source, whole-file copies under the connection's memory budget,
** the binary search with its probe tree, and in-order and choice reads.
**
** Scrambled records are translated through the installation's
** substitution tables (pool_ffsearch_new_version).
*/
#include "engine/pooldata/pool_files.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/calc/bdcfile.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_ldp.h"
#include "engine/pooldata/poolpipe.h"
#include "engine/pooldata/pool_telhist.h"
#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"
#include "sys/porttext_path.h"
#include "sys/sys_internal.h"
#include "recfile/datapipe.h"
#include <sys/stat.h>

namespace {

enum { AG_GNMA = 0, AG_FNMA = 1, AG_FHLMC = 2, AG_GNM2 = 7, AG_BDC = 9 };

// A slot whose stamp has reached this value is passed over by the eviction in pool_get_mplfile.
constexpr int64_t kStampNever = 99999999;

void over_msg(MPL *m, const char *text)
{
    // Sets the connection's error mark even when there is no message buffer. The text replaces
    // whatever the buffer held.
    m->mpl_err = 1;
    if (m->mpl_msg) snprintf(m->mpl_msg, MPL_MSG_SIZE, "%s", text);
}

__attribute__((format(printf, 2, 3))) void over_msgf(MPL *m, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    m->mpl_err = 1;
    if (m->mpl_msg) vsnprintf(m->mpl_msg, MPL_MSG_SIZE, fmt, ap);
    va_end(ap);
}

bool dir_absent(const char *d) { return !d || !*d; }

bool same_dir(const char *a, const char *b)
{
    // A null and an empty directory count as the same one, so a slot opened without a directory is
    // found again whichever form the connection uses.
    if (dir_absent(a) || dir_absent(b)) return dir_absent(a) && dir_absent(b);
    return strcmp(a, b) == 0;
}

/* The as-of month as an absolute month (year * 12 + month - 1). */
long asof_abs(const MPL *m)
{
    const long d = m->mpl_asof_date;
    // The date 19940815 gives 1994 * 12 + 8 - 1 = 23935, the value of abs_month(1994, 8). Month
    // limits can therefore be compared as plain numbers across a change of year.
    return (d / 10000) * 12 + (d / 100) % 100 - 1;
}

long abs_month(int year, int month) { return (long)year * 12 + month - 1; }

void drop_text(char **pp)
{
    if (*pp) norvasys_free(*pp, 0, nullptr, errdie);
    *pp = nullptr;
}

// For a file held in memory the handle is the address of the slot's cursor and not a stream, so it
// must not reach the stdio calls.
FILE *slot_fp(const MPL_FILE *f) { return f->mplf_inmem ? nullptr : (FILE *)f->mplf_handle; }

/* Compares a record key with a search key over the search key's length;
** the record supplies have bytes. */
int cmp_text(const char *rec, size_t have, const char *key, size_t keylen)
{
    // A key shorter than the record's bytes matches as a prefix. When the record runs out first,
    // it sorts before the key: the four bytes ABCD against the key ABCDE give -1.
    const size_t n = have < keylen ? have : keylen;
    const int c = memcmp(rec, key, n);
    if (c != 0) return c;
    return have < keylen ? -1 : 0;
}

long float_key(const char *p)
{
    const char *cur = p;
    return (long)pool_read_float(&cur);
}

} // namespace

/* ------------------------------------------------------------------ */
/* Positioning on a file or a memory cursor                            */
/* ------------------------------------------------------------------ */

int pool_fseek(void *fp, int64_t offset, int origin, int inmem)
{
    // In memory fp is the address of the cursor. The offset is added to the present position and
    // the origin is not looked at, so it has to be a relative one.
    if (inmem) {
        *(char **)fp += offset;
        return 0;
    }
    return norvasys_io()->io_fseeko((FILE *)fp, (off_t)offset, origin);
}

size_t pool_fread(void *buf, size_t size, size_t count, void *fp, int inmem)
{
    if (inmem) {
        // The memory branch knows no end of data and reports the full count each time. The caller
        // has to check the bounds first, as pool_ffsearch_mplfile does before an in-order read.
        char **curp = (char **)fp;
        memcpy(buf, *curp, size * count);
        *curp += size * count;
        return count;
    }
    return norvasys_io()->io_fread(buf, size, count, (FILE *)fp);
}

FILE *pool_mpl_fopen(MPL *m, const char *path, const char *mode)
{
    // The connection's hook may replace the path before the open; a null answer from it refuses
    // the file.
    if (m && m->mpl_fopen_fcn) {
        path = m->mpl_fopen_fcn(m->mpl_fopen_ctx, path, mode);
        if (!path) return nullptr;
    }
    return locase_fopen(path, mode);
}

int pool_mplfile_path(const MPL_FILE *f, char *buf, size_t size)
{
    const int n = dir_absent(f->mplf_dir) ? snprintf(buf, size, "%s", f->mplf_name ? f->mplf_name : "")
                                          : snprintf(buf, size, "%s%c%s", f->mplf_dir, '/', f->mplf_name);
    // A path that was cut counts as a failure, since it could name a different file.
    return n < 0 || (size_t)n >= size ? 1 : 0;
}

/* ------------------------------------------------------------------ */
/* Probe trees                                                         */
/* ------------------------------------------------------------------ */

int free_search_tree(POOL_FFNODE **rootp)
{
    POOL_FFNODE *n = *rootp;
    if (!n) return 0;
    // Children go before their parent, and each call clears the pointer it was given. The node
    // count is kept apart from the tree, and the callers here reset it themselves, because
    // pool_ffsearch takes a count of 0 as the sign of an empty tree.
    free_search_tree(&n->ffn_left);
    free_search_tree(&n->ffn_right);
    norvasys_free(n, sizeof *n, nullptr, errdie);
    *rootp = nullptr;
    return 0;
}

int pool_init_ffsearch(MPL *, MPL_FILE *f)
{
    // For 1000 records n is 1001, which gives depth 9 - 2 = 7 and a budget of 500 nodes. A very
    // small file gets a negative depth, so its searches keep no nodes at all. A record length of 0
    // counts as no records and avoids the division.
    const int64_t n = (f->mplf_reclen > 0 ? f->mplf_size / f->mplf_reclen : 0) + 1;
    f->mplf_tree_depth = (int)std::floor(std::log2((double)n)) - 2;
    f->mplf_node_budget = n / 2;
    free_search_tree(&f->mplf_tree);
    f->mplf_node_count = 0;
    return 0;
}

int pool_fini_ffsearch(MPL *, MPL_FILE *f)
{
    free_search_tree(&f->mplf_tree);
    f->mplf_node_count = 0;
    return 0;
}

/* ------------------------------------------------------------------ */
/* Binary search                                                       */
/* ------------------------------------------------------------------ */

int pool_ffsearch(FILE *fp, char *key, int64_t reclen, int keyoff, int64_t size, POOL_FFNODE **rootp,
                  int64_t budget, int64_t *countp, int depth, char *buf, int keytype, int first_equal)
{
    // Returns 0 with the record in buf, 2 when no record answers, and 1 for a bad argument or a
    // failed read. Key type 1 compares text, key type 2 compares numbers.
    size_t keylen;
    long keynum = 0;
    if (keytype == 1) {
        keylen = strlen(key);
        /* Search keys are pool numbers; a node holds 24 key bytes. */
        if (keylen > POOL_FFNODE_KEY) return 1;
    } else if (keytype == 2) {
        keylen = 4;
        keynum = strtol(key, nullptr, 10);
    } else {
        return 1;
    }
    if (reclen <= 0 || keyoff < 0 || keyoff >= reclen) return 1;
    // The search moves by relative seeks, and pos tracks where the stream stands. The stream may
    // have been left anywhere by an earlier read, so both start together from 0.
    if (pool_fseek(fp, 0, SEEK_SET, 0) != 0) return 1;
    int64_t pos = 0;
    // The division drops an incomplete record at the end of the file, and a file shorter than one
    // record ends here with 2.
    const int64_t last = size / reclen - 1;
    if (last < 0) return 2;

    /* A node keeps the probed record's key bytes, up to 24, whatever the
    ** length of the search that made it: a later, longer key is then
    ** compared against the record's own bytes. */
    const int64_t room = reclen - keyoff;
    const size_t nodebytes = keytype == 2 ? 4 : (size_t)std::min<int64_t>(room, (int64_t)POOL_FFNODE_KEY);

    auto seek_to = [&](int64_t target) -> bool {
        if (pool_fseek(fp, target - pos, SEEK_CUR, 0) != 0) return false;
        pos = target;
        return true;
    };
    auto read_record = [&](int64_t index) -> bool {
        if (!seek_to(index * reclen)) return false;
        const size_t got = pool_fread(buf, 1, (size_t)reclen, fp, 0);
        // A short read moves the stream as well, so pos takes the bytes really read and not the
        // number asked for.
        pos += (int64_t)got;
        return got == (size_t)reclen;
    };

    int64_t low = 0, high = last;
    // The tree is a memory of earlier probes. The bounds at a node depend only on the turns taken
    // from the root, so a kept node always stands for the midpoint that the search would probe
    // there. That holds only while file size and record length stay the same for one tree.
    POOL_FFNODE *cur = *countp != 0 ? *rootp : nullptr;
    POOL_FFNODE *prev = nullptr;
    POOL_FFNODE scratch;
    bool keep = true;
    for (int level = 0;; level++) {
        POOL_FFNODE *node = cur;
        if (!node) {
            // Past the depth limit or the node budget, probes go to the scratch node on the stack.
            // Once keep is false it stays false for this search, since a deeper node would have no
            // kept parent to hang from.
            if (keep && (level > depth || *countp >= budget - 1)) keep = false;
            const int64_t probe = (low + high) / 2;
            // A probe reads only the key bytes; the whole record is read once, after the search
            // has settled on it.
            if (!seek_to(probe * reclen + keyoff)) return 1;
            if (keep) {
                node = (POOL_FFNODE *)norvasys_sizemalloc_exact(sizeof(POOL_FFNODE), nullptr, errdie);
            } else {
                node = &scratch;
            }
            memset(node, 0, sizeof *node);
            const size_t got = pool_fread(node->ffn_key, 1, nodebytes, fp, 0);
            pos += (int64_t)got;
            if (got != nodebytes) {
                // The node is not linked into the tree yet, so a failed read has to release it
                // here.
                if (keep) norvasys_free(node, sizeof *node, nullptr, errdie);
                return 1;
            }
            node->ffn_index = probe;
            if (keep) {
                // The first node kept becomes the root. Later ones hang from the last kept node,
                // on the side given by their record index, which is the side the search has just
                // turned to.
                if (*countp == 0 || !prev) {
                    *rootp = node;
                } else if (probe > prev->ffn_index) {
                    prev->ffn_right = node;
                } else {
                    prev->ffn_left = node;
                }
                ++*countp;
            }
        }
        int c;
        if (keytype == 1) {
            c = cmp_text(node->ffn_key, nodebytes, key, keylen);
        } else {
            const long v = float_key(node->ffn_key);
            c = v < keynum ? -1 : v > keynum ? 1 : 0;
        }
        const int64_t index = node->ffn_index;
        /* Only a kept node may take children. */
        prev = node == &scratch ? nullptr : node;
        if (c > 0) {
            high = index - 1;
            cur = node->ffn_left;
        } else if (c < 0) {
            low = index + 1;
            cur = node->ffn_right;
        } else if (!first_equal) {
            // Without first_equal any record with a matching key will do, and the first one probed
            // is taken.
            return read_record(index) ? 0 : 1;
        } else {
            // An equal record is treated like a greater one, so the search closes in on the first
            // of a run. With keys A, B, B, C and the key B, record 1 sets high to 0, record 0 sets
            // low to 1, and high + 1 = 1 is the first B.
            high = index - 1;
            cur = node->ffn_left;
        }
        if (node == &scratch) cur = nullptr;
        if (!prev) keep = false;
        if (high < low) break;
    }
    // Here high + 1 is the first record not below the key. If high never moved, every record sorts
    // below the key and there is none to return.
    if (!first_equal || high == last) return 2;
    if (!read_record(high + 1)) return 1;
    if (keytype == 1) {
        // The record found may have a greater key than the one asked for. Its key is written back
        // over the same length, so that the caller can compare and see whether it was an exact
        // hit.
        memcpy(key, buf + keyoff, keylen);
        key[keylen] = '\0';
    }
    return 0;
}

/* ------------------------------------------------------------------ */
/* Whole-file copies                                                   */
/* ------------------------------------------------------------------ */

int pool_read_file_into_mem(MPL *m, MPL_FILE *f, char *msg, size_t msgsize)
{
    // Returns 0 when the slot has been switched to memory, 24 when the file does not fit, and 23
    // after a read error. Only 23 puts a text into msg, so the caller can go on from a 24 without
    // a message.
    const NORVASYS_CLIB *clib = norvasys_clib();
    const int64_t size = f->mplf_size;
    /* Both requests here are allowed to fail: a file that does not fit is
    ** searched on disk instead. */
    if (m->mpl_mem_budget == 0.0) {
        void *trial = clib->clib_malloc((size_t)(size + 3000000));
        if (!trial) return 24;
        clib->clib_free(trial);
    } else if ((double)(size + 10) > m->mpl_mem_budget) {
        return 24;
    }
    // The room behind the data is needed by the read loop: it asks for full blocks of 10000
    // records, even when it already stands at the end of the file.
    const int64_t bytes = size + 10 + 10000 * f->mplf_reclen;
    char *mem = (char *)clib->clib_calloc(1, (size_t)bytes);
    if (!mem) return 24;
    const double before = m->mpl_mem_budget;
    if (m->mpl_mem_budget != 0.0) {
        m->mpl_mem_budget -= (double)(size + 10);
        // A budget used up to exactly 0 would read as no limit, so it becomes -1, which refuses
        // every further file.
        if (m->mpl_mem_budget == 0.0) m->mpl_mem_budget = -1.0;
    }
    FILE *fp = (FILE *)f->mplf_handle;
    const size_t block = (size_t)(10000 * f->mplf_reclen);
    size_t at = 0;
    if (norvasys_io()->io_fseeko(fp, 0, SEEK_SET) != 0) {
        snprintf(msg, msgsize, "Error reading file %s", f->mplf_name);
        clib->clib_free(mem);
        m->mpl_mem_budget = before;
        return 23;
    }
    for (;;) {
        const size_t got = pool_fread(mem + at, 1, block, fp, 0);
        at += got;
        // End of file and a read error both show as a short block; the ferror test after the loop
        // tells them apart.
        if (got < block) break;
    }
    if (ferror(fp)) {
        snprintf(msg, msgsize, "Error reading file %s", f->mplf_name);
        clib->clib_free(mem);
        m->mpl_mem_budget = before;
        return 23;
    }
    // From here on the handle points at the cursor inside the slot itself. A slot in this state
    // must not be copied or moved, since the handle would still refer to the old place.
    norvasys_io()->io_fclose(fp);
    f->mplf_mem = mem;
    f->mplf_cursor = mem;
    f->mplf_handle = &f->mplf_cursor;
    f->mplf_inmem = 1;
    return 0;
}

/* ------------------------------------------------------------------ */
/* Slots                                                               */
/* ------------------------------------------------------------------ */

void poolpipe_msg_fcn(POOLPIPE *ppp, const char *msg)
{
    // The pipe's user pointer is the connection that opened it, so messages of a pipe end up in
    // that connection's buffer.
    if (!ppp || !ppp->pp_user || !msg) return;
    MPL *m = (MPL *)ppp->pp_user;
    /* An error of a file starts the buffer afresh with the line naming the
    ** file; each message of the file ends its own line. */
    if (strncmp(msg, "ERROR:", 6) == 0 && m->mpl_msg)
        snprintf(m->mpl_msg, MPL_MSG_SIZE, "WARNING: error in file \"%s\"\n", ppp->pp_fn ? ppp->pp_fn : "");
    pool_mpl_msg(m, msg);
    if (m->mpl_msg && strlen(m->mpl_msg) <= 4998) strcat(m->mpl_msg, "\n");
}

namespace {

/* Opens a POOLPIPE file of a slot and appends it to the slot's chain; 0 or
** 23. */
int open_slot_pipe(MPL *m, MPL_FILE *f, const char *path)
{
    POOLPIPE *pp = pp_init_poolpipe(path, nullptr, poolpipe_msg_fcn, m);
    if (!pp) return 23;
    // The new pipe goes to the end of the chain. The order matters: searches start at the head,
    // and pool_init_mplfile_poolpipe takes the last one as the main file.
    POOLPIPE **linkp = &f->mplf_pipes;
    while (*linkp) linkp = &(*linkp)->pp_next;
    *linkp = pp;
    return 0;
}

/* A POOLPIPE field name an override file may carry. */
bool override_field_ok(const char *name)
{
    if (!name) return false;
    // Names with one of these beginnings pass without being in the keyword list; any other name
    // has to match a keyword exactly.
    if (name[0] == '_' || strncmp(name, "@LD", 3) == 0 || strncmp(name, "@LV", 3) == 0) return true;
    for (int k = 0; k < PP_N_KEYWORDS; k++)
        if (strcmp(poolpipe_keyword_list[k], name) == 0) return true;
    return false;
}

} // namespace

int pool_init_mplfile_poolpipe(MPL *m, MPL_FILE *f, const char *path)
{
    if (f->mplf_colfile) {
        /* The deal's .col file heads the chain. */
        if (!dir_absent(m->mpl_dealname) && strchr(m->mpl_dealname, '/') == nullptr &&
            strstr(m->mpl_dealname, "..") == nullptr) {
            std::string col = std::string(m->mpl_col_dir ? m->mpl_col_dir : "") + m->mpl_dealname + ".col";
            if (open_slot_pipe(m, f, col.c_str()) != 0) return 23;
        } else {
            over_msg(m, "ERROR: deal name is not a plain file name\n");
            return 23;
        }
    }
    if (open_slot_pipe(m, f, path) != 0) return 23;
    // With a .col file at the head, the main file is the last of the chain. Size and version of
    // the slot come from the main file.
    POOLPIPE *main = f->mplf_pipes;
    while (main->pp_next) main = main->pp_next;
    DATAPIPE *dpp = main->pp_dpp;
    f->mplf_size = dpp ? dpp->datapipe_data_end - dpp->datapipe_data_start : 0;
    // A POOLPIPE file is not copied into memory, so the request for a copy is taken back on the
    // connection and applies no longer to later opens either.
    if (m->mpl_access_flag == 1) m->mpl_access_flag = 0;
    if (m->mpl_access_flag == 3 || m->mpl_access_flag == 4) f->mplf_seq = 1;
    // A version already found while the geometry was chosen is not replaced by the one in the
    // file's header.
    if (dpp && dpp->datapipe_version && f->mplf_version == 0) f->mplf_version = atoi(dpp->datapipe_version);
    if (f->mplf_source == 8 || f->mplf_agency == 217) {
        struct stat st;
        if (locase_stat(path, &st) != 0) {
            over_msgf(m, "ERROR: Cannot get timestamp of %s", path);
            return 23;
        }
        f->mplf_mtime = (int64_t)st.st_mtime;
    }
    return 0;
}

char *pool_ffsearch_poolpipe(MPL *m, MPL_FILE *f, POOLPIPE *ppp)
{
    // Without a given pipe the head of the chain is read, which is the .col file when the slot has
    // one.
    if (!ppp) ppp = f->mplf_pipes;
    if (!ppp) return nullptr;
    const int mode = m->mpl_access_flag == 3 ? 0 : m->mpl_access_flag == 4 ? 2 : 1;
    if (pp_read_one_pool(ppp, m->mpl_poolnum, sizeof m->mpl_poolnum, mode) != 0) return nullptr;
    // The text returned is the pipe's own record buffer. A caller that wants to keep it has to
    // copy it, as pool_ffsearch_mplfile does.
    return ppp->pp_dpp ? ppp->pp_dpp->datapipe_rec_buff : nullptr;
}

void pool_open_ovr_files(MPL *m, MPL_FILE *f)
{
    for (int i = 0; i < 6; i++) {
        // An override left from an earlier opening of the slot is released first. A missing or
        // refused override leaves its place empty and does not fail the data file.
        pp_free_poolpipe(&f->mplf_overrides[i]);
        char path[MPL_DATADIR_SIZE + 128];
        if (!m->mpl_ovr_dirs[i] || pool_get_ovr_fn(m, i, m->mpl_ovr_dirs[i], path, sizeof path) != 0) continue;
        POOLPIPE *pp = pp_init_poolpipe(path, nullptr, poolpipe_msg_fcn, m);
        if (!pp) continue;
        const int n = pp->pp_dpp ? pp->pp_dpp->datapipe_n_fields : 0;
        bool ok = true;
        // All field names are checked before the pipe is stored, and the first unsupported one
        // rejects the whole file.
        for (int k = 0; k < n && ok; k++) {
            const char *name = dp_fldno_to_fldname(pp->pp_dpp, k);
            if (override_field_ok(name)) continue;
            char text[256];
            snprintf(text, sizeof text, "ERROR: data field name \"%s\" is not a supported POOLPIPE field name",
                     name ? name : "");
            if (pp->pp_msg_fcn) pp->pp_msg_fcn(pp, text);
            ok = false;
        }
        if (!ok) {
            pp_free_poolpipe(&pp);
            continue;
        }
        f->mplf_overrides[i] = pp;
        pool_mpl_msgf(m, "NOTE: override file (%s) opened for access\n", path);
    }
}

/* The substitution tables of scrambled records. The tables are the
** installation's, not the program's: they are read from the file that
** NORVAPOOLKEYS names, so that no key is built into the code. */
struct MPL_SCRAMBLE {
    int mplsc_n;                  /* characters in the list */
    unsigned char mplsc_list[256]; /* the character list */
    unsigned char mplsc_enc[256];  /* encoding table, by list position */
    unsigned char mplsc_dec[256];  /* decoding table, by list position */
    short mplsc_pos[256];          /* position of each byte in the list, -1 outside it */
};

void pool_free_scramble(MPL_SCRAMBLE **scpp)
{
    if (*scpp) norvasys_free(*scpp, sizeof(MPL_SCRAMBLE), nullptr, errdie);
    *scpp = nullptr;
}

namespace {

const char kScrambleSetting[] = "NORVAPOOLKEYS";

/* Checks and stores the three tables; the text of the fault, or none. */
const char *fill_scramble(MPL_SCRAMBLE *sc, const std::string &list, const std::string &enc, const std::string &dec)
{
    const size_t n = list.size();
    // The callers' message takes the text returned here. The checks run before the tables are
    // stored, but the positions are filled on the way, so a record that failed must be discarded.
    if (n == 0 || n > 255) return "the character list is empty or too long";
    if (enc.size() != n || dec.size() != n) return "a table differs in length from the character list";
    for (short &p : sc->mplsc_pos) p = -1;
    for (size_t k = 0; k < n; k++) {
        const auto c = (unsigned char)list[k];
        if (c == 0 || sc->mplsc_pos[c] >= 0) return "the character list repeats a character";
        sc->mplsc_pos[c] = (short)k;
    }
    bool seen_enc[256] = {}, seen_dec[256] = {};
    for (size_t k = 0; k < n; k++) {
        const auto e = (unsigned char)enc[k], d = (unsigned char)dec[k];
        // Both tables have the length of the list. If each of their characters is in the list and
        // none comes twice, they must be permutations of it, and every lookup through them stays
        // inside the list.
        if (sc->mplsc_pos[e] < 0 || seen_enc[e]) return "the encoding table is no permutation of the list";
        if (sc->mplsc_pos[d] < 0 || seen_dec[d]) return "the decoding table is no permutation of the list";
        seen_enc[e] = seen_dec[d] = true;
    }
    /* Decoding must undo encoding: the entry of an encoded character gives
    ** back the character that was encoded. */
    for (size_t k = 0; k < n; k++)
        if ((unsigned char)dec[(size_t)sc->mplsc_pos[(unsigned char)enc[k]]] != (unsigned char)list[k])
            return "the decoding table does not undo the encoding table";
    sc->mplsc_n = (int)n;
    memcpy(sc->mplsc_list, list.data(), n);
    memcpy(sc->mplsc_enc, enc.data(), n);
    memcpy(sc->mplsc_dec, dec.data(), n);
    return nullptr;
}

/* The connection's tables, loaded on first use; none after an error in
** the message buffer. */
MPL_SCRAMBLE *scramble_tables(MPL *m)
{
    // The file is read once for each connection. Without a connection the tables are read anew,
    // and the caller has to release them.
    if (m && m->mpl_scramble) return m->mpl_scramble;
    const char *path = getenv(kScrambleSetting);
    if (!path || !*path) {
        if (m) pool_mpl_msgf(m, "ERROR: scrambled records need the substitution tables named by %s\n", kScrambleSetting);
        return nullptr;
    }
    FILE *fp = norvasys_io()->io_fopen(path, "rb");
    if (!fp) {
        if (m) pool_mpl_msgf(m, "ERROR: substitution tables (%s) not found\n", path);
        return nullptr;
    }
    /* Three short lines: anything longer than three tables of 255
    ** characters with their line ends is no table file. */
    char buf[3 * 257 + 2];
    const size_t got = norvasys_io()->io_fread(buf, 1, sizeof buf, fp);
    norvasys_io()->io_fclose(fp);
    std::vector<std::string> lines;
    const char *fault = nullptr;
    // Three lines of 255 characters with two-byte line ends take 771 bytes, and the buffer holds
    // 773. A buffer filled completely therefore means that the file is longer than any valid one.
    if (got == sizeof buf) {
        fault = "the file is too long";
    } else {
        std::string text(buf, got);
        size_t at = 0;
        // Reading goes on to a fourth line only so that the count can expose it. A line end after
        // the third line adds no empty line, because the position has then reached the end of the
        // text.
        while (at < text.size() && lines.size() < 4) {
            size_t nl = text.find('\n', at);
            if (nl == std::string::npos) nl = text.size();
            std::string line = text.substr(at, nl - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            at = nl + 1;
        }
        if (lines.size() != 3) fault = "the file does not hold three lines";
    }
    auto *sc = (MPL_SCRAMBLE *)norvasys_sizemalloc_exact(sizeof(MPL_SCRAMBLE), nullptr, errdie);
    memset(sc, 0, sizeof *sc);
    if (!fault) fault = fill_scramble(sc, lines[0], lines[1], lines[2]);
    if (fault) {
        pool_free_scramble(&sc);
        if (m) pool_mpl_msgf(m, "ERROR: substitution tables (%s) unusable: %s\n", path, fault);
        return nullptr;
    }
    // The connection now owns the tables; later calls get this same record.
    if (m) m->mpl_scramble = sc;
    return sc;
}

} // namespace

// Direction 0 decodes, any other value encodes. The text is changed in place, and null comes back
// when there is no record or the tables cannot be had.
char *pool_ffsearch_new_version(MPL *m, MPL_FILE *f, char *rec, int direction, int start)
{
    if (!rec) return nullptr;
    MPL_SCRAMBLE *sc = scramble_tables(m);
    if (!sc) return nullptr;
    const int64_t n = sc->mplsc_n;
    // Translation stops at the first zero byte, and also at the record length when the slot has
    // one.
    const int64_t len = f && f->mplf_reclen > 0 ? (int64_t)strnlen(rec, (size_t)f->mplf_reclen) : (int64_t)strlen(rec);
    // Brings the start into 0 to n - 1 even when it is negative: a start of -1 with 10 characters
    // gives 9.
    const int64_t base = ((int64_t)start % n + n) % n;
    for (int64_t i = 0; i < len; i++) {
        const int k = sc->mplsc_pos[(unsigned char)rec[i]];
        // A character outside the list stays as it is but still counts as a position. The shift of
        // the following characters is thus the same in both directions.
        if (k < 0) continue;
        const int64_t s = (base + i) % n;
        if (direction == 0) {
            // Take the list ABCD, the encoding table BCDA and the decoding table DABC. With shift
            // 1, A has position 0 and encodes to entry 1, which is C. Back again, C has position
            // 2, entry 2 is B with position 1, and 1 - 1 = 0 gives A.
            const int64_t moved = sc->mplsc_pos[sc->mplsc_dec[k]];
            rec[i] = (char)sc->mplsc_list[(moved - s + n) % n];
        } else {
            rec[i] = (char)sc->mplsc_enc[(k + s) % n];
        }
    }
    if (!m) pool_free_scramble(&sc);
    return rec;
}

void pool_fini_mplfile(MPL *m, MPL_FILE *f)
{
    f->mplf_source = 0;
    f->mplf_agency = 0;
    if (m) {
        // The connection's list of alternative names is dropped along with the slot, so a caller
        // that still needs the names must have copied them before.
        m->mpl_alt_names = nullptr;
        m->mpl_alt_count = 0;
    }
    drop_text(&f->mplf_dir);
    // A slot without a name is a free slot to pool_get_mplfile.
    drop_text(&f->mplf_name);
    // The size is cleared next, but the budget still needs it to take back the bytes of a memory
    // copy.
    const int64_t size = f->mplf_size;
    f->mplf_size = 0;
    f->mplf_mtime = 0;
    if (f->mplf_inmem) {
        if (m && m->mpl_mem_budget != 0.0) m->mpl_mem_budget += (double)(size + 10);
        norvasys_clib()->clib_free(f->mplf_mem);
    } else {
        // A slot that failed to open, or one read through pipes, has no stream to close.
        if (f->mplf_handle) norvasys_io()->io_fclose((FILE *)f->mplf_handle);
        pool_fini_ffsearch(m, f);
    }
    f->mplf_mem = nullptr;
    f->mplf_cursor = nullptr;
    f->mplf_handle = nullptr;
    f->mplf_node_budget = 0;
    f->mplf_inmem = 0;
    f->mplf_seq = 0;
    for (auto &o : f->mplf_overrides) pp_free_poolpipe(&o);
    pp_free_poolpipe(&f->mplf_pipes);
    f->mplf_poolpipe = 0;
    f->mplf_colfile = 0;
    f->mplf_scrambled = 0;
    f->mplf_month_count = 0;
    f->mplf_version = 0;
}

namespace {

/* The record geometry of the slot's source and agency: 0, or the code of
** pool_init_mplfile after its message. */
int choose_geometry(MPL *m, MPL_FILE *f)
{
    // Later choices override earlier ones, so the order of the blocks is part of the rule: the
    // general length for sources 3 and 35 comes first, then the exceptions.
    const int src = f->mplf_source, ag = f->mplf_agency;
    const long mon = asof_abs(m);
    auto fixed = [&](int64_t reclen, int keyoff, const char *mode) {
        f->mplf_reclen = reclen;
        f->mplf_keyoff = keyoff;
        snprintf(f->mplf_mode, sizeof f->mplf_mode, "%s", mode);
        f->mplf_poolpipe = 0;
    };
    auto pipe = [&](const char *mode) {
        f->mplf_poolpipe = 1;
        snprintf(f->mplf_mode, sizeof f->mplf_mode, "%s", mode);
    };
    const bool phm = ag == 31 || ag == 36;
    if (src == 3 || src == 35) {
        // Source 35 is read like source 3 with this access set, and the setting stays on the
        // connection afterwards.
        if (src == 35) m->mpl_arm_access = 2;
        // AG_FNMA records have 74 bytes from August 1994 on; before that, and for the other
        // agencies, they have 72.
        fixed(ag == AG_FNMA && mon >= abs_month(1994, 8) ? 74 : 72, 0, "rb");
        if (m->mpl_arm_access == 2) {
            fixed(160, 0, "rb");
            if (telhist_header_format_version(m, f) != 0 || f->mplf_version != 0) return 23;
        }
        // This choice comes after the one for mpl_arm_access and wins when both are set to 2.
        if (m->mpl_geo_access == 2) {
            if (ag == AG_FNMA) fixed(60, 3, "rb");
            else if (ag == AG_FHLMC) fixed(30, 1, "rb");
            else if (ag == AG_GNMA || ag == AG_GNM2) pipe("rb");
        }
        if (ag > 9) {
            // Through February 1995 the record has 420 bytes, afterwards 500. Agencies 31 and 36
            // pass here too, but the next block replaces their lengths.
            fixed(mon <= abs_month(1995, 2) ? 420 : 500, 0, "rb");
            if (m->mpl_access_flag == 1) m->mpl_access_flag = 0;
        }
    }
    if ((src == 3 || src == 35 || src == 5) && phm) {
        const bool after_june96 = mon > abs_month(1996, 6);
        // Up to June 1996 the record has 501 bytes with the key at offset 0. From July to December
        // 1996 it has 617, and later 619, both with the key at offset 4.
        fixed(mon > abs_month(1996, 12) ? 619 : after_june96 ? 617 : 501, after_june96 ? 4 : 0,
              src == 5 ? "r" : "rb");
        if (src == 5 && m->mpl_access_flag == 1) m->mpl_access_flag = 0;
        return 0;
    }
    if ((src == 3 || src == 35) && ag == AG_BDC) {
        fixed(82, 0, "rb");
        if (bdc_format_version(m, f) != 0) return 23;
    }
    if (src == 3 || src == 35) return 0;
    switch (src) {
    case 4:
    case 31:
        snprintf(f->mplf_mode, sizeof f->mplf_mode, "r");
        if (m->mpl_access_flag == 1) m->mpl_access_flag = 0;
        if (telhist_format_version(m, f) != 0) return 23;
        // The version check comes first because its result is the index into both tables. It may
        // also turn the slot into a POOLPIPE one, which has no fixed geometry.
        if (!f->mplf_poolpipe) fixed(TELHIST__LRECL[f->mplf_version], TELHIST__OFFSET[f->mplf_version], "r");
        return 0;
    case 5:
        if (ag == 0 || ag == 1 || ag == 2 || ag == 7 || ag == 77 || ag == 83) {
            pipe("r");
            return 0;
        }
        if (ag == 64) {
            pipe("r");
            f->mplf_colfile = 1;
            return 0;
        }
        over_msgf(m, "ERROR: Wrong agency name, %d\n", ag);
        return 22;
    case 8:
    case 9:
    case 37:
        pipe("r");
        return 0;
    case 32:
        snprintf(f->mplf_mode, sizeof f->mplf_mode, "r");
        if (telhist_header_format_version(m, f) != 0) return 23;
        if (!f->mplf_poolpipe)
            fixed(TELHIST_HEADER_LRECL[f->mplf_version], TELHIST_HEADER_OFFSET[f->mplf_version], "r");
        return 0;
    case 34:
        // The lengths 19, 8 and 25 are those of the identifier tables that pool_get_cusiptbl takes
        // apart.
        if (ag == AG_FHLMC) fixed(19, 0, "r");
        else if (ag == AG_BDC) fixed(8, 0, "r");
        else if (ag == AG_FNMA) fixed(25, 0, "r");
        else {
            over_msgf(m, "ERROR: Bad agency type, %d\n", ag);
            return 22;
        }
        return 0;
    default:
        if (src == 36 || (src >= 38 && src <= 47)) {
            pipe("r");
            return 0;
        }
        over_msgf(m, "ERROR: Wrong source name, %d", src);
        return 21;
    }
}

} // namespace

int pool_init_mplfile(MPL *m, MPL_FILE *f, const char *fn)
{
    // A failure returns with the slot partly filled. The caller has to pass it to
    // pool_fini_mplfile before using it again, as pool_get_mplfile does.
    f->mplf_conn = m;
    f->mplf_source = m->mpl_source;
    f->mplf_agency = m->mpl_agency;
    f->mplf_dir = dir_absent(m->mpl_datadir) ? nullptr : norvasys_cpymalloc(m->mpl_datadir, nullptr, errdie);
    f->mplf_name = norvasys_cpymalloc(fn, nullptr, errdie);
    // The stamp grows with every opening, not with every use, so eviction goes by the age of the
    // opening.
    f->mplf_stamp = m->mpl_open_seq++;
    f->mplf_version = 0;
    f->mplf_poolpipe = 0;
    f->mplf_keytype = 1;
    if (m->mpl_source < 3 || m->mpl_source > 47) {
        over_msgf(m, "ERROR: Wrong source name, %d", m->mpl_source);
        return 21;
    }
    if (const int rc = choose_geometry(m, f)) return rc;

    char path[MPL_DATADIR_SIZE + 128];
    if (pool_mplfile_path(f, path, sizeof path)) return 23;
    if (!f->mplf_poolpipe) {
        /* A file that declares itself a POOLPIPE file is read as one,
        ** whatever its source. */
        if (FILE *probe = pool_mpl_fopen(m, path, "rb")) {
            char head[12];
            const size_t got = pool_fread(head, 1, sizeof head, probe, 0);
            // The probe stream is closed whatever it held. A file that cannot be opened here is
            // left to the real opening below, which reports the failure.
            norvasys_io()->io_fclose(probe);
            if (got == sizeof head && memcmp(head, "! POOLPIPE: ", 12) == 0) f->mplf_poolpipe = 1;
        }
    }
    if (f->mplf_poolpipe) {
        if (const int rc = pool_init_mplfile_poolpipe(m, f, path)) return rc;
    } else {
        FILE *fp = pool_mpl_fopen(m, path, f->mplf_mode);
        if (!fp) return 23;
        f->mplf_handle = fp;
        f->mplf_size = file_length(fp);
        if (f->mplf_size < 0) {
            over_msgf(m, "ERROR: Can not get file size of %s", f->mplf_name);
            return 23;
        }
        switch (m->mpl_access_flag) {
        case 1: {
            char msg[MPL_MSG_SIZE];
            msg[0] = '\0';
            // When the copy fails, the stream is still open and the slot is searched on disk.
            // Clearing the flag on the connection keeps later opens from trying a copy again.
            if (pool_read_file_into_mem(m, f, msg, sizeof msg) != 0) {
                if (msg[0]) over_msg(m, msg);
                m->mpl_access_flag = 0;
                pool_init_ffsearch(m, f);
            }
            break;
        }
        case 3:
        case 4:
            // Marks the slot as one for ordered reading, so that it is shared only with requests
            // of that kind and is never evicted.
            f->mplf_seq = 1;
            pool_init_ffsearch(m, f);
            break;
        default:
            pool_init_ffsearch(m, f);
            break;
        }
    }
    pool_mpl_msgf(m, "NOTE: data file (%s) opened for access\n", path);
    const int src = f->mplf_source;
    if ((src == 3 || src == 5 || src == 6 || src == 8 || src == 9) && f->mplf_agency <= 99) {
        pool_open_ovr_files(m, f);
    }
    return 0;
}

MPL_FILE *pool_get_mplfile(MPL *m, int report)
{
    const char *fn = pool_get_file_fn(m);
    if (!fn) return nullptr;
    // The names are copied because pool_fini_mplfile, called below for an eviction or a failed
    // opening, drops the connection's list of them.
    std::vector<std::string> cands;
    if (m->mpl_alt_names && m->mpl_alt_count > 0) {
        for (int i = 0; i < m->mpl_alt_count; i++) cands.emplace_back(m->mpl_alt_names[i]);
    } else {
        cands.emplace_back(fn);
    }
    const unsigned char seq = m->mpl_access_flag == 3 || m->mpl_access_flag == 4;
    MPL_FILE *slot = nullptr;
    for (int i = 0; i < MPL_N_FILES; i++) {
        MPL_FILE *f = &m->mpl_files[i];
        if (!f->mplf_name) {
            // The first free slot is only noted; a later slot may already hold the file.
            if (!slot) slot = f;
            continue;
        }
        // The kind of reading has to agree as well. Random searches move the stream and would make
        // an ordered reader lose its place.
        if (f->mplf_agency != m->mpl_agency || !same_dir(f->mplf_dir, m->mpl_datadir) || f->mplf_seq != seq)
            continue;
        for (const auto &c : cands)
            if (c == f->mplf_name) return f;
    }
    if (!slot) {
        /* Evict the file opened first among the cheapest to reopen. */
        auto pick = [&](auto &&eligible) -> MPL_FILE * {
            MPL_FILE *best = nullptr;
            for (int i = 0; i < MPL_N_FILES; i++) {
                MPL_FILE *f = &m->mpl_files[i];
                if (f->mplf_stamp >= kStampNever || !eligible(f)) continue;
                if (!best || f->mplf_stamp < best->mplf_stamp) best = f;
            }
            return best;
        };
        // Disk files with a node budget of at most 19, that is up to 38 records, go first, since
        // little is lost with their trees. POOLPIPE slots have a budget of 0 and fall in here.
        // Then follow other disk files, and last the memory copies.
        slot = pick([](MPL_FILE *f) { return !f->mplf_seq && !f->mplf_inmem && f->mplf_node_budget <= 19; });
        if (!slot) slot = pick([](MPL_FILE *f) { return !f->mplf_seq && !f->mplf_inmem; });
        if (!slot) slot = pick([](MPL_FILE *f) { return !f->mplf_seq; });
        if (!slot) {
            pool_mpl_msg(m, "ERROR: too many files opened in sequential mode in DATACON\n");
            return nullptr;
        }
        pool_fini_mplfile(m, slot);
    }
    for (const auto &c : cands) {
        if (pool_init_mplfile(m, slot, c.c_str()) == 0) return slot;
        // Empties the slot after a failed name, so that the next candidate starts from a clean
        // one.
        pool_fini_mplfile(m, slot);
        if (report)
            pool_mpl_msgf(m, "ERROR: data file (%s%c%s) not found\n", dir_absent(m->mpl_datadir) ? "" : m->mpl_datadir,
                          '/', c.c_str());
    }
    return nullptr;
}

/* ------------------------------------------------------------------ */
/* Record reads                                                        */
/* ------------------------------------------------------------------ */

char *pool_ffsearch_mplfile(MPL *m, MPL_FILE *f)
{
    if (f->mplf_poolpipe) {
        const char *text = pool_ffsearch_poolpipe(m, f, nullptr);
        return text ? norvasys_cpymalloc(text, nullptr, errdie) : nullptr;
    }
    const int64_t reclen = f->mplf_reclen;
    // The caller owns the record returned and releases it. The zeroed bytes behind the data keep
    // the text terminated.
    const int64_t bytes = reclen + 6;
    char *rec = (char *)norvasys_sizemalloc_exact(bytes, nullptr, errdie);
    memset(rec, 0, (size_t)bytes);
    auto fail = [&]() -> char * {
        norvasys_free(rec, bytes, nullptr, errdie);
        return nullptr;
    };
    const size_t keylen = strlen(m->mpl_poolnum);
    if (m->mpl_access_flag == 3) {
        // pool_fread does not check the end of a memory copy, so the bound is tested here.
        if (f->mplf_inmem && f->mplf_cursor + reclen > f->mplf_mem + f->mplf_size) return fail();
        if (pool_fread(rec, 1, (size_t)reclen, f->mplf_handle, f->mplf_inmem) != (size_t)reclen) return fail();
        if (f->mplf_keytype == 1) {
            // The key handed back is as long as the one before it, so the length of mpl_poolnum on
            // entry decides how many characters are taken from each record.
            const size_t n = std::min(keylen, (size_t)(reclen - f->mplf_keyoff));
            memcpy(m->mpl_poolnum, rec + f->mplf_keyoff, n);
            m->mpl_poolnum[n] = '\0';
        } else if (f->mplf_keytype == 2) {
            char num[32];
            // A numeric key is written with six digits and leading zeros: 123 becomes 000123.
            snprintf(num, sizeof num, "%6.6ld", float_key(rec + f->mplf_keyoff));
            snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "%.6s", num);
        } else {
            return fail();
        }
    } else if (f->mplf_inmem) {
        int64_t low = 0, high = f->mplf_size / reclen - 1;
        const size_t room = (size_t)(reclen - f->mplf_keyoff);
        bool found = false;
        while (low <= high) {
            const int64_t mid = (low + high) / 2;
            // The copy in memory is compared in place, without a probe tree; only the record found
            // is copied out.
            const char *r = f->mplf_mem + mid * reclen;
            const int c = cmp_text(r + f->mplf_keyoff, room, m->mpl_poolnum, keylen);
            if (c > 0) high = mid - 1;
            else if (c < 0) low = mid + 1;
            else {
                memcpy(rec, r, (size_t)reclen);
                found = true;
                break;
            }
        }
        if (!found) return fail();
    } else {
        if (pool_ffsearch(slot_fp(f), m->mpl_poolnum, reclen, f->mplf_keyoff, f->mplf_size, &f->mplf_tree,
                          f->mplf_node_budget, &f->mplf_node_count, f->mplf_tree_depth, rec, f->mplf_keytype,
                          m->mpl_access_flag == 4) != 0)
            return fail();
    }
    rec[reclen] = '\0';
    if (f->mplf_scrambled) {
        const size_t n = strlen(m->mpl_poolnum);
        const char lastc = n ? m->mpl_poolnum[n - 1] : '\0';
        // The shift starts from the last character of the pool number when that is a digit: 123457
        // gives 7. Any other ending gives 0.
        const int start = lastc >= '0' && lastc <= '9' ? lastc - '0' : 0;
        if (!pool_ffsearch_new_version(m, f, rec, 0, start)) return fail();
        // The search compares the key as it stands in the file, so the key is not scrambled there.
        // Decoding has run over the whole record and has spoiled it, and the pool number puts it
        // back.
        memcpy(rec + f->mplf_keyoff, m->mpl_poolnum, std::min(n, (size_t)(reclen - f->mplf_keyoff)));
    }
    return rec;
}

char *pool_ffsearch_mplfile_choice(MPL *m, MPL_FILE *f, POOL_CHOOSER_FCN chooser)
{
    const int flag = m->mpl_access_flag;
    char pool[sizeof m->mpl_poolnum];
    memcpy(pool, m->mpl_poolnum, sizeof pool);
    // Flag 0 is replaced by 4 so that the search finds the first record of a run with the same
    // key, which the chooser then goes through.
    if (flag == 0) m->mpl_access_flag = 4;
    else if (flag != 3 && flag != 4) errdie("POOL_FFSEARCH_MPLFILE_CHOICE: bad mplp->mpl_access_flag");
    auto restore = [&]() {
        m->mpl_access_flag = flag;
        memcpy(m->mpl_poolnum, pool, sizeof pool);
    };
    auto drop = [&](char *r) { norvasys_free(r, f->mplf_reclen + 6, nullptr, errdie); };
    char *rec = pool_ffsearch_mplfile(m, f);
    if (!rec) {
        restore();
        return nullptr;
    }
    // For flags 3 and 4 the call is a single read without the chooser, and mpl_poolnum keeps the
    // key of the record read.
    if (flag != 0) return rec;
    // The search may have stopped at the next greater key; the key written back shows that, and
    // there is then no record for this pool.
    if (strcmp(m->mpl_poolnum, pool) != 0) {
        drop(rec);
        restore();
        return nullptr;
    }
    // The first record has just been read, so the stream stands behind it and ordered reads
    // deliver the rest of the run. The loop ends at another key or at the end of the file.
    m->mpl_access_flag = 3;
    for (int pos = 1; rec; pos++) {
        if (strcmp(m->mpl_poolnum, pool) != 0) {
            drop(rec);
            break;
        }
        if (chooser(m, f, rec, pos)) {
            restore();
            return rec;
        }
        drop(rec);
        rec = pool_ffsearch_mplfile(m, f);
    }
    // The chooser accepted none, so the first record of the run is the answer. It was found a
    // moment ago, and failing to find it again can only be fatal.
    m->mpl_access_flag = 4;
    memcpy(m->mpl_poolnum, pool, sizeof pool);
    rec = pool_ffsearch_mplfile(m, f);
    if (!rec || strcmp(m->mpl_poolnum, pool) != 0)
        errdie("POOL_FFSEARCH_MPLFILE_CHOICE: system error or data file changed during access");
    restore();
    return rec;
}

int tfac_wl_format_version(MPL *m, MPL_FILE *f)
{
    char path[MPL_DATADIR_SIZE + 128];
    FILE *fp = pool_mplfile_path(f, path, sizeof path) ? nullptr : pool_mpl_fopen(m, path, "r");
    if (!fp) {
        pool_mpl_msgf(m, "can't open file %s", path);
        return 1;
    }
    char head[30];
    const size_t got = pool_fread(head, 1, sizeof head, fp, 0);
    norvasys_io()->io_fclose(fp);
    f->mplf_version = 0;
    // Nine zeros at offset 9 mark a header, and the three characters at offset 18 are its version,
    // so 001 gives 1. A file without the mark, or shorter than 30 bytes, counts as version 0 and
    // is accepted.
    if (got == sizeof head && memcmp(head + 9, "000000000", 9) == 0) {
        const char *cur = head + 18;
        f->mplf_version = (int)pool_parse_long(&cur, 3);
        if (f->mplf_version != 1) {
            pool_mpl_msgf(m, "Tfac format version invalid, %s", path);
            return 1;
        }
    }
    return 0;
}
