/*
** File names, paths, alternate paths and case-folding file access.
**
** Every file of the engine is opened, tested, examined and removed through
** the case-folding wrappers here. They fold a copy of the path by the
** process-wide switch qelm_use_case_sensitive_path:
**   0   the names below the host's directories are lower-cased: the
**       longest leading directory that exists as written keeps its case,
**       all after it is lower-cased (the whole path when none exists);
**       a test or examination (locase_access, locase_stat) of a directory
**       that exists as written takes it whole;
**   1   directories keep their case and only the part after the last '/' is
**       lower-cased, except that everything from a "PARTIAL" on is lower-
**       cased too; a path without '/' is lower-cased whole.
** '/' is the only directory separator. The caller's path is never changed.
**
** Paths longer than NORVA_MAX_PATH_LEN characters are refused: the wrappers
** fail with errno ENAMETOOLONG, norvasys_chkfopen reports it.
**
** Also here: builders of file names (with the year-versioned forms of the
** history files), directory-string routines, creation of directory chains,
** checked open and close, a writer that serves a file and a memory image at
** once, and the alternate-path table ALT_PATH.
**
** Ownership: strings returned by norvasys_make_filename,
** norvasys_split_directories and norvasys_upcase_maybe_cpymalloc (when it
** copies) belong to the caller (free with norvasys_free and the same system
** block). An ALT_PATH owns its work buffer and saved path, not its fragments
** or replacement lists; Norvasys_alt_path_free releases it.
*/
#ifndef NORVA_PORTTEXT_PATH_H
#define NORVA_PORTTEXT_PATH_H

#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

#include "sys/commutil_mem.h"

/* The process-wide case switch; defined here, and declared to hosts in the
** public header (engine/api/qelm.h) under the same name. */
extern "C" int qelm_use_case_sensitive_path;

/* Longest path the file wrappers accept. */
#define NORVA_MAX_PATH_LEN 4159

/* Fragments an ALT_PATH can hold. */
#define NORVA_ALT_PATH_MAX_FRAGS 50

/* The alternate-path table. */
typedef struct ALT_PATH {
    char *altp_frags[NORVA_ALT_PATH_MAX_FRAGS + 1];                /* not owned */
    const char *const *altp_lists[NORVA_ALT_PATH_MAX_FRAGS + 1];   /* not owned */
    char *altp_buf;                 /* owned: the last candidate built */
    int altp_bufcap;                /* characters altp_buf can hold */
    int altp_listmode;              /* 0: existing candidates only; else every one */
    char *altp_saved_path;          /* owned (list mode) */
    const char *altp_saved_frag;    /* list mode */
    const char *const *altp_saved_list;
    int altp_saved_idx;
} ALT_PATH;

/* ---- Case-folding access ---- */
FILE *locase_fopen(const char *path, const char *mode);
int locase_access(const char *path, int mode);
int locase_stat(const char *path, struct stat *stp);
int locase_remove(const char *path);
/* The path as the wrappers fold it for an access, into out (outsize
** characters with the terminator); 0 on success, -1 when the path is
** refused or does not fit. */
int locase_fold_path(const char *path, char *out, size_t outsize);
/* Renames from to to, both paths folded as locase_fopen folds them; 0 on success. */
int locase_rename(const char *from, const char *to);
/* Opens the folded path for writing, emptied or created (mode 0644), and
** refuses a symbolic link as the last component; NULL on failure. */
FILE *locase_fopen_nofollow_w(const char *path);
/* Creates a new file beside path, in the same directory, for a writer that
** replaces path only once its file is whole: the name is path's with
** ".tmp" and six lower-case letters or digits after it, the file made with
** O_EXCL (never an existing file, never through a link), mode 0644. The
** name goes to tmp (tmpsize characters with the terminator), for
** locase_rename and locase_remove; NULL when no file could be made. */
FILE *locase_fopen_temp_w(const char *path, char *tmp, size_t tmpsize);
FILE *norva_fopen(const char *path, const char *mode);
int norva_access(const char *path, int mode);

/* ---- Checked open and close ---- */
/* Reports "Unable to open file %s for %s" and returns NULL when that returns. */
FILE *norvasys_chkfopen(const char *path, const char *mode, const char *purpose, NORVASYS *sysp,
                        NORVASYS_ERRFCN errfcn);
void chkfclose(FILE **fpp);

/* ---- Directory strings ---- */
int norvasys_is_directory_separator(int c);
char *norvasys_locate_directory_separator(const char *path, int first);
/* add 1: a '/' is appended (the string is replaced by a new one, the old one
** freed with sysp); add 0: one trailing '/' removed in place. Returns the
** directory string. */
char *norvasys_fix_directory(char **dirpp, int add, NORVASYS *sysp, void *ignored);
void norvasys_split_directories(char *text, char **firstpp, char **secondpp, NORVASYS *sysp, void *ignored);
/* The text itself when it holds no lower-case letter, else a new upper-cased
** copy; free the result only when it differs from the text. */
char *norvasys_upcase_maybe_cpymalloc(const char *text, NORVASYS *sysp);

/* ---- File names and directories ---- */
char *norvasys_make_filename(char **dirpp, const char *name, const char *ext, const char *subdir, int yearflag,
                             int year, NORVASYS *sysp);
/* Creates every directory along the path (failures ignored); returns -1 when
** the path is refused (NULL or longer than NORVA_MAX_PATH_LEN), else 0. */
int norvasys_try_mkdirs(const char *path, NORVASYS *sysp);
int64_t file_length(FILE *fp);

/* ---- Output ---- */
/* Writes to the file and/or the memory cursor (the caller sizes the memory
** image). Returns 1 when the file write failed (after the report), else 0. */
int norvasys_fm_printf(FILE *fp, char **cursorp, const char *text, NORVASYS *sysp, NORVASYS_ERRFCN errfcn);

/* ---- Alternate paths ---- */
ALT_PATH *norvasys_alt_path_init2(ALT_PATH *altp, char *frag, const char *const *list, int listmode,
                                  NORVASYS *sysp);
/* Fragments are matched without regard to case unless
** qelm_use_case_sensitive_path; the path is never changed. */
char *norvasys_alt_path_fcn2(ALT_PATH *altp, char *path, void *unused1, void *unused2, NORVASYS *sysp,
                             NORVASYS_ERRFCN errfcn);
char *norvasys_alt_path_one(ALT_PATH *altp, const char *path, const char *frag, const char *const *list, int idx,
                            NORVASYS *sysp, NORVASYS_ERRFCN errfcn);
void Norvasys_alt_path_free(ALT_PATH **altpp, NORVASYS *sysp);

#endif
