/*
** Pool deals: single agency pools and bonds opened as deals of their own.
** The pieces: the read request of a pool-deal kind, the pool number of a
** deal name, the data directory, factor gap filling, the history a read
** asks for and what its code means, the months that count as factor data,
** the latest month with history data (today's year from the system clock
** seam), the pool loop's agency table, the ARM indexes of pool data, a
** pool's historical speeds and the pool record filled from the pool-data
** connection. The deal side: the deal's pool-deal state (month ranges,
** tape letter, history vectors, its connection), the pool read into the
** deal, completing the master deal from the pool for its month, factor
** existence by month and the GNMA tape switch
** (engine/dealdb/cmombs_pooldeal.cpp).
*/
#ifndef DEALDB_CMOMBS_POOLDEAL_H
#define DEALDB_CMOMBS_POOLDEAL_H

#include <cstdint>
#include <string>

#include "engine/runtime/cmombs_deal.h"

struct CMO;
struct MPL;
struct POOL_INFO;
struct PI_ARM;

/* The pool-data read of a pool-deal kind. */
typedef struct MBSPOOL_READ {
    int mbsr_source;     /* mpl_source of the read */
    int mbsr_agency;     /* mpl_agency of the read */
    int mbsr_hist_kind;  /* 2 annual history, 4 monthly loan data, 0 none */
    int mbsr_history_ok; /* history vectors and speeds may be read */
} MBSPOOL_READ;

/* Fills the read of a pool-deal kind (2 .. 12 but 10); another kind is
** fatal: "Unknown CMO_MBSPOOL_xxx code for deal %.200s". */
void cm_mbspool_read_of_kind(CMO *cmop, int kind, MBSPOOL_READ *readp);
/* The pool number of a pool-deal name: the text after its first "#"
** (at most 20 characters). Fatal without a "#" or when too long. */
const char *cm_mbspool_poolnum(CMO *cmop, const char *dealname);
/* The data directory of the deal (allocated on the deal's system block;
** free with norvasys_free and its length + 1): with a month, for PHM and
** RFC deals (kinds 7, 8) root/KVRyymm/A, for others a copy of the root;
** without a month the root joined with "bonds" (kind 6) or "mbspools". */
char *cm_mbspool_path(CMO *cmop, const char *root, int yymm);
/* Fills the entries strictly between the known factors i < j: a straight
** line when j < count, 1.0 when j == count (a gap running to the end). */
void cm_mbspool_interp(CMO *cmop, int count, double *factors, int i, int j);
/* Fills every gap (entries <= 1e-20) after the first known factor. */
void cm_mbspool_fill_factor_gaps(CMO *cmop, int count, double *factors);
/* The latest month (YYMM) with history data of the agency in the
** directory, searched from today's year by the system clock. */
int cm_mbspool_latest_yymm(int agency, const char *dir, char tape);
/* Fills a pool from the pool-data connection's current pool. */
void cm_mpl_to_pip(CMO *cmop, MPL *mplp, POOL_INFO *pip);
/* Splits an agency ARM pool with stages into its sub-pools (one stage
** each, balances by the stage's fraction), appended after the pool. */
void cm_mbspool_arm_subpools(CMO *cmop, MPL *mplp, POOL_INFO *pip);
/* The pool's historical speeds (CPR into pi_prephist_cpr, PSA into
** pi_prephist_psa): entry 0 since issue, entries 1 .. 5 over the last 1, 3,
** 6, 9 and 12 months from the factor history (entry k: k months back);
** 99999 where the factor is 0, or exactly 1.0 (but in an FHL# deal whose
** pool number starts with a digit); the since-issue speed where the pool
** is not older than the span. */
void cm_mbspool_hist_speeds(CMO *cmop, POOL_INFO *pip, const double *factors, int n);

/* What the pool loop uses for an agency (loop code): the deal-name format
** (prefix of "%" or nothing, then the pool number), the master deal, the
** pool-deal kind, the monthly-file flag and the start key of a loop
** without a start pool. */
typedef struct MBSPOOL_LOOP_AGENCY {
    int mbsla_agency;
    const char *mbsla_name_fmt;
    const char *mbsla_master;
    int mbsla_kind;
    int mbsla_monthly_files;
    const char *mbsla_start_key;
} MBSPOOL_LOOP_AGENCY;
/* 1 and the row of the agency; 0 for an agency the loop does not walk
** (the loop then reports "bad agency type"). */
int cm_mbspool_loop_agency(int agency, MBSPOOL_LOOP_AGENCY *outp);

/* 1 when a history month (YYMM) with this factor counts as a month with
** factor data: not the placeholder 0.999999999999, and above 1e-20, or,
** except on a GNMA or GNMA II tape other than 'C', up to May 1995 or
** above 0. */
int cm_mbspool_month_has_factor(int agency, char tape, int yymm, double factor);
/* Widens a range of months (YYMM, 0 unset; years before 71 are 20xx) to
** include the month. */
void cm_mbspool_widen_range(int *lowp, int *highp, int yymm);

/* The history a pool read asks for. What-for codes: 0 the month only (the
** months of its year on annual files), 1 since the base update month, 2
** the deal's history length with speeds, 3 without speeds, 4 the ARM
** terms; another code is fatal ("CM_DATACONN_MBSPOOL: bad what_for"). */
typedef struct MBSPOOL_HIST_IN {
    int mbsh_what_for;
    int mbsh_yymm;                /* the read month; 8001 none */
    int mbsh_agency;
    int mbsh_history_ok;          /* the kind allows history */
    int mbsh_monthly_files;
    int mbsh_hist_len;            /* the deal's history length */
    long mbsh_base_update_date;   /* YYYYMMDD */
} MBSPOOL_HIST_IN;
typedef struct MBSPOOL_HIST {
    int mbsh_n;                   /* history months H */
    int mbsh_speeds;              /* historical speeds wanted */
    int mbsh_hist_mode;           /* the connection reads in history mode */
    int mbsh_remember_tape;       /* a GNMA or GNMA II deal keeps its tape letter */
    int mbsh_arm_request;         /* 2: read the ARM terms; 0 leave */
} MBSPOOL_HIST;
void cm_mbspool_hist_request(CMO *cmop, const MBSPOOL_HIST_IN *inp, MBSPOOL_HIST *outp);

/* The ARM stages of a pool read from pool data: an index number of 26 or
** more (set) becomes index 22; the first stage's index sub-name becomes
** "LOOKBK" and its lookback as two digits (not for index -1). Returns the
** number of stages moved to index 22. */
int cm_mbspool_arm_indexes(PI_ARM *first);

/* What a pool read's code means for the deal of the kind (read month
** YYMM; in a pool loop or not; the connection's message): 0, 2, 3 (not
** for bonds), 15 from January 1996 and 12 in a loop are returned; the
** others are fatal with their texts, a reader's code with the first
** "ERROR:" line of the message (or "Error in dataconn") and the deal name. */
int cm_mbspool_read_result(CMO *cmop, int code, int kind, int yymm, int in_loop, const char *msg);

/* The pool-deal state of a deal (MBSPOOL_DEAL) is declared in
** engine/runtime/cmombs_deal.h. */

/* The deal's pool-deal state, made (zeroed, tape 'C', no pool factor) on
** first use. */
MBSPOOL_DEAL *cm_mbspool_state(CMO *cmop);
/* The data root of a pool deal: the update-file directory (the last word
** of the deal's directory text), where the pool-data folders live. */
std::string cm_mbspool_data_root(const CMO *cmop);
/* Releases the deal's pool-deal state (its history vectors and a
** connection of its own) and the pool-data connection the deal opened for
** itself (cmo_pooldata_conn_owned). */
void cm_mbspool_free_state(CMO *cmop);
/* Reads the deal's pool for the month (YYMM; 8001 the file's first month)
** for a purpose (what-for code 0 .. 4) and, for codes 1 .. 3, makes it the
** deal's pool: returns the read's code (0, 2, 3, 12 in a loop, 15 from
** January 1996); the other codes are fatal. */
int cm_dataconn_mbspool(CMO *cmop, int yymm, int what_for);
/* Frees the directory text and closes the deal's own connection (outside
** a loop), or in a loop after a missing header file (code 13). */
void cm_mbspool_free(CMO *cmop, int code, int what_for, char **pathp);
/* Completes (full mode) or refreshes a pool deal for the month of its
** collateral date, or of the run's settlement date. */
void cm_pars_mbspool(CMO *cmop, int mode);
/* 1 when factor data exist for the month (YYMM): from the loaded and
** tape-file ranges, reading when they do not answer. */
int cm_mbspool_factor_exist(CMO *cmop, int yymm, int tape_mode);
/* Chooses the GNMA tape ('B', then 'A', else back to 'C') for the month
** after the loaded range; 1 when a tape has data for it. */
int cm_mbspool_handle_gnma_ab_tapes(CMO *cmop);

#endif
