/*
** Call recording: the file of a host's calls that a handle writes when the
** options block names one (qelmmisc_isr_fn), so that a run can be repeated
** without the host.
**
** Each record is one line of three fields, FUNCTION, KEYWORD and VALUE,
** ended by "===". FUNCTION is two blanks per open call level followed by a
** word of cmo_isr_functions_list (its position is the record kind).
*/
#ifndef QELMISR_H
#define QELMISR_H

#include "engine/runtime/cmo.h"

struct ISR_PLAY;
struct ISR_CMD;

/* Record kinds: positions in cmo_isr_functions_list. */
enum {
    ISR_KIND_INFO = 0, /* blank separator or information record */
    ISR_KIND_SET = 1,
    ISR_KIND_CALL = 2,
    ISR_KIND_END_CALL = 3,
    ISR_KIND_CALLBACK = 4,
    ISR_KIND_CALLBACK_MATCH = 5,
    ISR_KIND_END_CALLBACK = 6
};

/* Recordable steps: positions in qelm_isr_steps_namelist. */
enum {
    ISR_STEP_DUMMY = 0,
    ISR_STEP_DEAL = 1,
    ISR_STEP_CASHFLOWS = 2,
    ISR_STEP_STATS = 3,
    ISR_STEP_SET_INDEX_FORECAST = 4,
    ISR_STEP_SET_PMT_TO_PMT_MODE = 5,
    ISR_STEP_CLUSTER_POOLS = 6,
    ISR_STEP_DECLUSTER_POOLS = 7,
    ISR_STEP_TRANCHENUM = 8,
    ISR_STEP_FORWARD_SETTLE_DATE = 9,
    ISR_STEP_USE_BV_COLL = 10,
    ISR_STEP_APPLY_COLLAT_TRANSACT_SET = 11,
    ISR_STEP_FREE = 12,
    ISR_STEP_CALLBACK_INDEX_FCN = 13,
    ISR_N_STEPS = 14
};

/* Element types of a recorded vector. */
enum { ISR_VECT_DBL = 0, ISR_VECT_INT = 1, ISR_VECT_LONG = 2 };

/* Levels whose step is kept; a deeper level closes as ISR_STEP_UNKNOWN. */
#define CMO_ISR_MAX_LEVELS 11
#define ISR_STEP_UNKNOWN 255
/* Room of the line buffer that holds the format of a parameter list. */
#define CMO_ISR_BUFF_SIZE 2001
/* The most speeds a recorded cash-flow call keeps. */
#define ISR_MAX_RECORDED_SPEEDS 1200

extern const char *const cmo_isr_functions_list[];
extern const char *const qelm_isr_steps_namelist[];

/* The step of a name (exact comparison), or ISR_STEP_UNKNOWN. */
int isr_step_of_name(const char *name);

/* 1 when the handle records: its deal names a recording file, the deal is
** not being replayed and the handle is no child handle. */
int isr_recording_on(const QELM *qelmp);

/* Opens the recording file named by the deal (cmo_isr_fn) and writes its
** header: 0, or 1 when the file cannot be opened. The options block is not
** used. */
int isr_start_recording(QELMMISC *miscp, QELM *qelmp);

/* Writes one record (kind 0 to 6; a null text is an empty field), opening
** the file first when none is open. A failure closes the recording and
** raises without being recorded. */
void isr_record_one_line(QELM *qelmp, int kind, const char *keyword, const char *value);

/* Writes a text by mode: 2/3 a SET record, 4/5 a CALLBACK_MATCH record, 6/7
** an entry of the matching list; others nothing. Newlines of the text are
** replaced by '~' in place (pass a copy). */
void isr_record_str(QELM *qelmp, int mode, const char *keyword, char *text, struct ISR_CMD **listp);

/* Writes a vector of the given element type by mode as isr_record_str does;
** odd modes name it by its #-variable name (step, 1-based parameter number
** and the address of the double or int vector). */
void isr_record_vect(QELM *qelmp, int mode, const char *keyword, int step, int argno, int type, const double *dvect,
                     const int *ivect, const long *lvect, int n, struct ISR_CMD **listp);

/* The text of a vector: elements joined by '|', kept below 20 x (n + 1)
** characters; "NULL" for a null vector. New text of the deal's allocator. */
char *isr_make_vect_str(QELM *qelmp, const char *keyword, int type, const double *dvect, const int *ivect,
                        const long *lvect, int n);

/* Writes the recorded settings of a step (2 SET, 4 CALLBACK_MATCH records,
** 6 matching-list entries). */
void isr_record_step_settings(QELM *qelmp, int step, int mode, struct ISR_CMD **listp);

/* Puts the printf format of the step's parameter list into the line buffer. */
void isr_fmt_fcn_call(QELM *qelmp, int step);

/* Formats the arguments with the step's parameter format (isr_fmt_fcn_call)
** into a text of any length and writes it as a CALL or CALLBACK record. */
void isr_record_call(QELM *qelmp, int kind, int step, ...);

/* The settings, the speeds (0, then speeds 1 to n, n capped at 1200) and the
** CALL record of a cash-flow run. */
void isr_record_cashflows_call(QELM *qelmp, long cf_option, int speed_type, int n_speeds, const double *vspeeds,
                               void *prepay_fcn, void *index_fcn, int cashflow_storagetype, void *reserved);

/* The settings, the two vectors and the CALL record of a deal's opening. */
void isr_record_deal_call(QELM *qelmp, QELMMISC *miscp, const char *dirs, const char *dealname, int settle_mode,
                          long settle_date, int ngrossrates, int nremterms, const double *vgrossrates,
                          const int *vremterms);

/* END_CALL or END_CALLBACK of the step, then a blank record. */
void isr_record_end(QELM *qelmp, int kind, int step);

/* Closes the recording file and frees the line buffer. */
void isr_finish_recording(QELM *qelmp);

/* Closes the file of a deal record, if open, without writing (release paths). */
void isr_close_recording(CMO *cmop);

/* Writes the RUNTIME ERROR record and the end records of the open call
** levels of the top deal's recording. */
void isr_record_runtime_error(CMO *topp, const char *msg);

/* The open call level of the handle's recording (0 when it records
** nothing), and the levels above a given one closed with their end records:
** a call that the quiet return leaves is over. */
int isr_open_level(const QELM *qelmp);
void isr_close_levels(QELM *qelmp, int level);

/* Walks the step's parameter list: mode 0 appends each parameter's
** conversion and a comma to the line buffer; mode 1 counts and checks the
** texts (isrp_nargs, messages in the status message); mode 2 converts them
** and makes the step's call with playback's handle and options block. */
void isr_match_fcn_call(int mode, struct ISR_PLAY *playp, int step, QELMMISC *miscp, QELM *qelmp, char **texts);

/* The table of recorded settings: record mode (0) writes the section of a
** step through the writers with recmode; set mode (2) assigns the entries
** whose keyword matches, ignoring case. Always 0. */
typedef struct ISR_VALUE {
    char *isrv_text;
} ISR_VALUE;
int isr_match_set(int mode, int recmode, struct ISR_PLAY *playp, int step, QELMMISC *miscp, QELM *qelmp,
                  ISR_VALUE *valuep, const char *keyword, struct ISR_CMD **cmdlist);

/* Appends a command to a list (playback's loading, the matching lists of
** modes 6 and 7; declared with the player in qelmisr_play.h). */
struct ISR_CMD *isr_add_cmdp(struct ISR_PLAY *playp, struct ISR_CMD **listp, int kind, const char *keyword,
                             const char *value, int lineno);

#endif
