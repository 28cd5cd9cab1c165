/*
** The engine's public call interface for host programs.
**
** C-compatible: C types only, so that C and C++ hosts include it alike.
** Host callbacks are plain function pointers.
*/
#ifndef QELM_H
#define QELM_H

#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Fatal errors without a deal ---- */

/* The host's fatal hook: called with the message of an error that belongs
** to no deal. The library carries a default that does nothing, after which
** the library prints its quitting line and ends the process with status 1;
** a host defines its own to take over. */
void qelm_errdie(const char *msg);

/* ---- Process-wide switches ---- */

/* Non-zero: file access keeps the case of directory names and lower-cases
** only the file name (or everything from a "PARTIAL" directory on). */
extern int qelm_use_case_sensitive_path;

/* The version the library's header states. */
#define QELM_HEADER_VERSION "3.4e"

/* Size a message buffer of qelm_version_validate needs: two lines of the
** version file of up to 255 characters each, joined by "|". */
#define QELM_VERSION_MSG_SIZE 512

/* ---- Library version ---- */

/* The library's version text, "3.4e". */
const char *cmoi_version(void);

/* qelm_version_validate(hdr_version, NULL, NULL, NULL, 0). */
const char *qelm_version_chk(const char *hdr_version);

/* Ends the process when hdr_version differs from the library's version.
** With cdu_dir, reads cdu_dir/qelmsubs.inf and stores the status (0 current,
** 1 outdated, 2 unsupported, 3 unknown; 3 without a directory) and leaves in
** msgbuf (msgcap bytes, may be NULL) the file's second and third lines
** joined by "|", or a warning, cut to fit. Returns the library's version. */
const char *qelm_version_validate(const char *hdr_version, const char *cdu_dir, int *statusp, char *msgbuf,
                                  int msgcap);

/* ---- File access ---- */

/* Makes the engine's file access keep the case of directories and lower-case
** only file names (qelm_use_case_sensitive_path = 1). */
void qelm_use_case_sensitive_dir(void);

/* ---- Distributed runs ---- */

/* The worker loop of a distributed run; this library is built without
** it, so the call ends the process through the fatal path. */
void qelm_worker(void);

/* ---- Completeness check ---- */

/* Error types of report rows. */
enum {
    QELMVLTCHK_ERR_DATETIME = 0,
    QELMVLTCHK_ERR_SIZE = 1,
    QELMVLTCHK_ERR_BAD_SIGNATURE = 2,
    QELMVLTCHK_ERR_NO_SIGNATURE = 3,
    QELMVLTCHK_ERR_MISSING = 4,
    QELMVLTCHK_ERR_REMOVE = 5,
    QELMVLTCHK_ERR_UNKNOWN = 6
};

/* Return codes of qelm_vltchk_check below 0. */
enum {
    QELMVLTCHK_NO_QAFILE = -1,  /* status list not opened */
    QELMVLTCHK_NO_INPDIR = -2,  /* cdi or cdu directory not accessible */
    QELMVLTCHK_NO_RPTFILE = -3, /* report not opened */
    QELMVLTCHK_BAD_QAFILE = -4  /* bad status list */
};

/* One completeness check. */
typedef struct QELMVLTCHK {
    const char *qelmvltchk_cdi_path;   /* base deal files */
    const char *qelmvltchk_cdu_path;   /* update files */
    const char *qelmvltchk_qa_path;    /* directory of the status list */
    const char *qelmvltchk_qa_fn;      /* status list, "cmostat.qa" */
    const char *qelmvltchk_verinfo_fn; /* "qelmsubs.inf" in the cdu directory */
    const char *qelmvltchk_rpt_path;   /* directory of the report; NULL: "." */
    const char *qelmvltchk_rpt_fn;     /* report, "vaultchk.rpt" */
    int qelmvltchk_check_size;         /* non-zero: compare sizes */
    int qelmvltchk_time_mode;          /* 0, 1, else no time check */
    int qelmvltchk_sig_mode;           /* 0 none, 1 listed signatures, 2 every file */
    int qelmvltchk_months_back;        /* cut-off of dated update directories */
    int qelmvltchk_check_ver;          /* non-zero: check the library version */
    int qelmvltchk_keep_case;          /* non-zero: keep the case of directories and names */
    int qelmvltchk_flash;              /* non-zero: include the cdu "flash" tree */
    int qelmvltchk_verbose;            /* non-zero: progress and problems on the console */
    int qelmvltchk_removals;           /* non-zero: act on "remove=" records */
    int qelmvltchk_remove_cnt;         /* out: present files that should be removed */
    int qelmvltchk_err_file_cnt;       /* out: report rows, removals included */
} QELMVLTCHK;

/* A new check record with the defaults. */
QELMVLTCHK *qelm_vltchk_init(const char *cdi_path, const char *cdu_path);

/* Runs the check: 0 complete, or a QELMVLTCHK_* code below 0. */
int qelm_vltchk_check(QELMVLTCHK *vcp);

/* Frees the record (not its texts) and clears the pointer. */
void qelm_vltchk_free(QELMVLTCHK **vcpp);

/* One-call check: "cdi cdu" directories (one for both), report path, flags
** (1 strict size and time check, 2 no version check, 4 keep case),
** verbose. Returns the check's code when not 0, else the row count. */
int qelm_vaultchk(const char *directories, const char *rpt_path, int flags, int verbose);

/* Writes one report row (the column header first for row 0). */
void vltchk_print(FILE *rptfp, int rowno, const char *name, time_t list_time, time_t file_time, long list_size,
                  long file_size, int errtype);

#ifdef __cplusplus
}
#endif

#endif
