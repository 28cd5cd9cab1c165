/*
** The file-slot cache of a pool-data connection and the search of
** fixed-record data files.
**
** A connection keeps up to 16 data files open in its slots (MPL_FILE in
** pool_conn.h). pool_get_mplfile names the file of the request, returns
** the slot that already holds it, or opens it into a free slot or the
** slot it evicts. A fixed-record file is a run of records of one length,
** sorted by a key at a fixed offset; it is searched on disk by binary
** search whose upper probes are kept in the slot's probe tree, in a memory
** copy of the whole file, or record by record in file order.
**
** Ownership: a slot owns its name and directory copies, its memory copy,
** its probe tree and its POOLPIPE files; pool_fini_mplfile releases them
** all. Records returned by the searches are the caller's (free with
** norvasys_free).
*/
#ifndef POOLDATA_POOL_FILES_H
#define POOLDATA_POOL_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct MPL;
struct MPL_FILE;
struct POOLPIPE;

/* One kept probe of a binary search: the probed record's key bytes (up to
** 24), the children and the record index; 48 bytes. */
typedef struct POOL_FFNODE {
    char ffn_key[24];
    struct POOL_FFNODE *ffn_left, *ffn_right;
    int64_t ffn_index;
} POOL_FFNODE;

enum { POOL_FFNODE_KEY = 24 };

/* Accepts one record of a run of equal keys (position 1, 2, ...): non-zero
** accepts. */
typedef int (*POOL_CHOOSER_FCN)(struct MPL *mplp, struct MPL_FILE *mplfp, const char *rec, int pos);

/* ---- Slots ---- */
/* The slot of the request's data file, or none; with report each name that
** cannot be opened adds the not-found message. */
struct MPL_FILE *pool_get_mplfile(struct MPL *mplp, int report);
/* Opens a file into a slot: 0, 21 source not supported, 22 agency not
** supported for the source, 23 the file cannot be opened, sized or
** version-checked. */
int pool_init_mplfile(struct MPL *mplp, struct MPL_FILE *mplfp, const char *fn);
/* Closes a slot and frees what it owns; the slot becomes free. */
void pool_fini_mplfile(struct MPL *mplp, struct MPL_FILE *mplfp);
/* Copies the slot's open file into memory: 0, 23 read error (the message
** goes into msg), 24 no room under the connection's budget. */
int pool_read_file_into_mem(struct MPL *mplp, struct MPL_FILE *mplfp, char *msg, size_t msgsize);
/* The path of a slot's file ("%s%c%s" with its directory) into buf; 0, or
** 1 when it does not fit. */
int pool_mplfile_path(const struct MPL_FILE *mplfp, char *buf, size_t size);
/* Opens a data file through the connection's file-open hook and the
** case-folding access; none when it cannot be opened. */
FILE *pool_mpl_fopen(struct MPL *mplp, const char *path, const char *mode);

/* The message callback of the slots' POOLPIPE files: the text goes to the
** connection's buffer by the append rule. */
void poolpipe_msg_fcn(struct POOLPIPE *ppp, const char *msg);
/* Opens a POOLPIPE file into a slot (after the deal's .col file for a slot
** that starts with one): 0 or 23. */
int pool_init_mplfile_poolpipe(struct MPL *mplp, struct MPL_FILE *mplfp, const char *path);
/* Opens the slot's six override files (POOLPIPE files of the override
** directories): a file with a field name outside the POOLPIPE keywords
** and the "_", "@LD" and "@LV" names is dropped after a message to its
** callback. */
void pool_open_ovr_files(struct MPL *mplp, struct MPL_FILE *mplfp);
/* The pool's record text of a POOLPIPE file of the slot (none: its first)
** by the access flag, or none. */
char *pool_ffsearch_poolpipe(struct MPL *mplp, struct MPL_FILE *mplfp, struct POOLPIPE *ppp);

/* The format version of a TFAC factor file: a first record whose bytes 9
** to 17 are zeros carries it in bytes 18 to 20 and must give 1; 0, or 1
** after a message. */
int tfac_wl_format_version(struct MPL *mplp, struct MPL_FILE *mplfp);

/* ---- Probe trees ---- */
int pool_init_ffsearch(struct MPL *mplp, struct MPL_FILE *mplfp);
int pool_fini_ffsearch(struct MPL *mplp, struct MPL_FILE *mplfp);
/* Frees a tree, children first, and clears the root; 0. */
int free_search_tree(POOL_FFNODE **rootp);

/* ---- Searches ---- */
/* Binary search of a fixed-record file for a key: 0 the record is in buf
** (reclen bytes), 1 seek or read failure or unknown key type, 2 not found.
** With first_equal the first record whose key is not below the key is
** returned and, for a text key, its key bytes are written over key (which
** holds at least its own length + 1). */
int pool_ffsearch(FILE *fp, char *key, int64_t reclen, int keyoff, int64_t size, POOL_FFNODE **rootp,
                  int64_t budget, int64_t *countp, int depth, char *buf, int keytype, int first_equal);
/* The record of the connection's pool number (mpl_poolnum) in the slot,
** by its access flag: a new copy terminated after the record, or none. */
char *pool_ffsearch_mplfile(struct MPL *mplp, struct MPL_FILE *mplfp);
/* The record of the pool that the chooser accepts, else the first record
** of the pool, or none. */
char *pool_ffsearch_mplfile_choice(struct MPL *mplp, struct MPL_FILE *mplfp, POOL_CHOOSER_FCN chooser);
/* Unscrambles (direction 0) or scrambles a record in place: the record,
** or none after an error in the message buffer when the installation's
** substitution tables cannot be had. The tables come from the file that
** the environment variable NORVAPOOLKEYS names, read once per connection:
** three lines, the character list (distinct characters), the encoding
** table and the decoding table (each a permutation of the list, the
** decoding table undoing the encoding table). Byte i of the record, when
** it is a character of the list, moves (start + i) places along the list
** before it is encoded; other bytes stay. */
char *pool_ffsearch_new_version(struct MPL *mplp, struct MPL_FILE *mplfp, char *rec, int direction, int start);
/* Frees the substitution tables of a connection and clears the pointer. */
void pool_free_scramble(struct MPL_SCRAMBLE **scpp);

/* ---- Positioning on a file or a memory cursor ---- */
/* fp is a FILE *, or with inmem the address of a cursor (char **): the
** origin is then ignored and the offset added to the cursor. */
int pool_fseek(void *fp, int64_t offset, int origin, int inmem);
size_t pool_fread(void *buf, size_t size, size_t count, void *fp, int inmem);

#endif
