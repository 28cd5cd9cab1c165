/*
** Call playback: qelm_isr_play repeats the calls of a call recording
** against the library without the host program. It loads the file's
** records into a list of commands, plays them level by level (a SET is
** applied at once, an END_CALL makes its CALL), answers the library's
** index callbacks from the recorded CALLBACKs, and reports its progress
** to the host's status callback, which may stop it.
**
** Ownership: the playback context (ISR_PLAY) owns the command list, the
** #-variables with their arrays, the parameter texts of each level, the
** status record, its own options block and the handle the replayed
** qelm_deal returned. Every array or text that a SET puts into the options
** block or the handle belongs to playback until it ends: the field gets
** back what it held before (so the library frees what it made) and
** playback frees what it made. Nothing that playback did not make is freed
** by it.
*/
#ifndef QELMISR_PLAY_H
#define QELMISR_PLAY_H

#include "engine/recording/qelmisr.h"

/* The host's view (status record, callback and entry) is in qelm.h. */

/* ---- The playback context ---- */

/* The most call levels of a recording (levels 0 to 9). */
#define ISR_MAX_LEVELS 10
/* The most parameter texts of a recorded call. */
#define ISR_MAX_PARAMS 30
/* Room of the notes of adjusted counts and vectors. */
#define ISR_NOTE_SIZE 2048

/* One loaded record. */
typedef struct ISR_CMD {
    struct ISR_CMD *isrc_next;
    int isrc_kind;              /* ISR_KIND_SET .. ISR_KIND_END_CALLBACK */
    char *isrc_keyword;         /* lower-cased */
    char *isrc_value;           /* as read; NULL for an empty field */
    int isrc_level;             /* open CALLs and CALLBACKs before it (of its own for the end records) */
    int isrc_line;              /* line in the file, format header counted */
    struct ISR_CMD *isrc_matches; /* a CALLBACK's CALLBACK_MATCH records */
} ISR_CMD;

/* One #-variable: the elements a SET gave a vector parameter. */
typedef struct ISR_DEFINEVAR {
    struct ISR_DEFINEVAR *isrv_next;
    char *isrv_name;   /* lower-cased, begins with '#' */
    double *isrv_dvect; /* NULL for "NULL" */
    int *isrv_ivect;    /* isrv_n + 1 entries, the elements truncated; NULL with isrv_dvect */
    int isrv_n;
} ISR_DEFINEVAR;

/* An array or text that a SET put into a field of the options block or
** of the handle, with what the field held before. */
typedef struct ISR_OWNED {
    struct ISR_OWNED *isro_next;
    void *isro_block;  /* playback's block */
    void **isro_loc;   /* the field */
    void *isro_orig;   /* what the field held before */
    void *isro_holder; /* the options block or the handle of the field */
    int isro_entry;    /* the settings-table entry (vectors), or -1 */
    int isro_n;        /* elements the block holds (vectors) */
    int isro_index;    /* the block of an entry repeated over a list */
} ISR_OWNED;

typedef struct ISR_PLAY {
    ISR_STATUS *isrp_status;
    ISR_CMD *isrp_cmds;
    ISR_CMD **isrp_cmdv; /* entries 1 .. isrp_ncmds */
    int isrp_ncmds;
    int isrp_start, isrp_end;
    int isrp_level;
    char **isrp_params[ISR_MAX_LEVELS];
    int isrp_nparams[ISR_MAX_LEVELS];
    int isrp_nargs;
    ISR_CMD *isrp_lookfor;
    ISR_DEFINEVAR *isrp_defvars;
    ISR_STATUS_FCN isrp_status_fcn;
    NORVASYS isrp_sys;
    int isrp_jmpbuf;      /* non-zero while the playback trap is set */
    QELM *isrp_qelmp;     /* the handle variable of the replayed deal */
    ISR_OWNED *isrp_owned; /* newest first */
    ISR_DEFINEVAR *isrp_oldvars; /* arrays of #-variables set again, kept to the end */
    int isrp_failed;      /* an allocation failed where no jump may pass (the index callback) */
    char isrp_note[ISR_NOTE_SIZE]; /* counts and vectors adjusted since the last call */
} ISR_PLAY;

/* ---- Loading and status (qelmisr_play.cpp) ---- */

/* Appends a command with copies of both texts. With a context it
** allocates through the context and takes its level; without one (the
** recorder's matching lists) it allocates plainly and gives NULL on a
** failure. */
ISR_CMD *isr_add_cmdp(ISR_PLAY *playp, ISR_CMD **listp, int kind, const char *keyword, const char *value,
                      int lineno);
/* Frees every command of the list with its texts and matches. */
void isr_free_cmdp(ISR_PLAY *playp, ISR_CMD **listp);
/* The error function of the context's system block: jumps to the
** playback trap when it is set, else returns. */
void isr_norvasys_errdie(void *ctx, const char *msg, NORVASYS_ERRFCN errfcn);
/* Reports: the callback's answer; isr_play_error writes the message (and
** the command's line when lineno > 0) and gives 1 for an answer of 1, else
** 2. */
int isr_play_report(ISR_PLAY *playp, int state, int step);
int isr_play_error(ISR_PLAY *playp, int step, int lineno, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
/* Appends a note of an adjusted count or vector (reported with the next
** CALLED report). */
void isr_play_note(ISR_PLAY *playp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Allocation through the context (NULL context: plain). */
void *isr_play_alloc(ISR_PLAY *playp, int64_t size);
char *isr_play_strdup(ISR_PLAY *playp, const char *text);
void isr_play_free(ISR_PLAY *playp, void *p);

/* ---- Levels, SET and callbacks (qelmisr_play_level.cpp) ---- */

/* Plays (mode 0) or searches for the matching CALLBACK (mode 1) the
** commands isrp_start .. isrp_end of level isrp_level: 0 done, 1 stopped
** by the callback, 2 stopped by an error, 1000 a CALLBACK matched. */
int isr_play_one_level(int mode, ISR_PLAY *playp, QELMMISC *miscp, QELM **qelmpp);
/* A SET: a field through the settings table, or a #-variable. 0. */
int isr_process_fcn_set(ISR_PLAY *playp, QELMMISC *miscp, QELM *qelmp, const char *keyword, const char *value);
/* The #-variable of that exact name (its count at np), or NULL. */
ISR_DEFINEVAR *isr_lookup_definevar_list(ISR_PLAY *playp, const char *name, int *np);
/* Gives the fields of the handle that SETs replaced back what they held
** before, so that freeing the handle frees only the library's own. */
void isr_free_qelm_addl_vects(QELM *qelmp);
/* The same for any holder (the options block at clean-up). */
void isr_restore_owned(ISR_PLAY *playp, void *holder);

/* ---- Converters of recorded parameters (qelmisr_steps.cpp) ---- */

/* 1 for a text that stands for a null pointer: absent, empty, only '0'
** characters, or the pointer conversion's text of a null pointer. */
int is_null_str(const char *text);
/* Vector texts: elements split at '|' (at most 1200), each trimmed; NULL
** with count 0 for an absent text or "NULL". New vectors of the context. */
double *isr_conv_string_to_vector(ISR_PLAY *playp, const char *text, int *np);
int *isr_conv_string_to_int_vector(ISR_PLAY *playp, const char *text, int *np);
long *isr_conv_string_to_longint_vector(ISR_PLAY *playp, const char *text, int *np);
/* The parameter converters: check mode (1) counts and checks, call mode
** (2) gives the value. */
QELMMISC *isr_conv_qelmmiscp(int mode, ISR_PLAY *playp, const char *text, QELMMISC *miscp);
QELM *isr_conv_qelmp(int mode, ISR_PLAY *playp, const char *text, QELM *qelmp);
QELM **isr_conv_loc_qelmp(int mode, ISR_PLAY *playp, const char *text);
char *isr_conv_str(int mode, ISR_PLAY *playp, char *text);
int isr_conv_int(int mode, ISR_PLAY *playp, const char *text);
long isr_conv_long(int mode, ISR_PLAY *playp, const char *text);
double isr_conv_dbl(int mode, ISR_PLAY *playp, const char *text);
double *isr_conv_dbl_vect(int mode, ISR_PLAY *playp, const char *text, int step, int argno);
int *isr_conv_int_vect(int mode, ISR_PLAY *playp, const char *text, int step, int argno);
void *isr_conv_callback(int mode, ISR_PLAY *playp, const char *text, int step, int argno);
void *isr_conv_null(int mode, ISR_PLAY *playp, const char *text);

/* ---- The settings table in playback (qelmisr_set.cpp) ---- */

/* Grows the vectors that SETs made to the length their counts now give
** (a count SET after its vector), with a note. */
void isr_fit_set_vectors(ISR_PLAY *playp, QELMMISC *miscp, QELM *qelmp);

#endif
