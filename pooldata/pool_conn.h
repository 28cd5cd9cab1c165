/*
** The pool-data connection MPL: the state of one reading of agency pool
** data (request, message buffer, file cache, the values of the pool being
** read). Built this far: the connection is created, reset and released;
** no pool-data source is read yet, and the per-pool values that the
** readers fill come with them.
*/
#ifndef POOLDATA_POOL_CONN_H
#define POOLDATA_POOL_CONN_H

#include <cstdint>

enum { MPL_MSG_SIZE = 5002, MPL_DATADIR_SIZE = 1026, MPL_N_FACTORS = 60, MPL_N_FILES = 16 };

/* One slot of the file cache. */
typedef struct MPL_FILE {
    void *mplf_handle; /* the open file, none */
    char *mplf_name;   /* owned */
} MPL_FILE;

typedef struct MPL {
    int mpl_source;               /* kind of pool-data file family */
    int mpl_agency;               /* agency code */
    const char *mpl_poolid;       /* the caller's */
    char mpl_alt_poolnum[21];     /* on reset: empty */
    unsigned char mpl_poolid_starred;
    char *mpl_datadir;            /* MPL_DATADIR_SIZE buffer, or an owned copy of a longer directory */
    unsigned char mpl_datadir_owned;
    int mpl_access_flag;          /* 3 file order, 4 by key, 0 by key then a choice */
    char *mpl_msg;                /* MPL_MSG_SIZE characters, owned */
    MPL_FILE *mpl_files;          /* MPL_N_FILES slots, owned */
    int mpl_n_factors;            /* valid entries of mpl_v_factor */
    double *mpl_v_factor;         /* monthly factors, entry k: k months back, owned */
    char *mpl_state;              /* 6 characters, owned */
    char *mpl_zip;                /* 11 characters, owned */
    double mpl_actfactor;         /* 8888888.0 until read */
    double mpl_factor_origbal;    /* on reset: 0 */
    char mpl_pooltype[3];         /* on reset: empty */
    int mpl_origwala, mpl_curwala; /* per read: 999 */
    int mpl_wala, mpl_wala_fix;   /* on reset: 999 */
    int mpl_nmon2nextpay;         /* per read: -999 */
    double mpl_prefund_rate;      /* per read: -999.0 */
    int mpl_force_index;          /* on reset: -1 */
    double mpl_intpmt;            /* on reset: -1e29 */
    double mpl_last_sched_bal;    /* on reset: -1e29 */
    double mpl_servfee_amt;       /* on reset: -999.0 */
    int mpl_is_io;                /* on reset: 0 */
    int mpl_daycount;             /* on reset: 0 */
    int mpl_businessday;          /* on reset: 0 */
    void *mpl_qelmp;              /* on reset: none */
    int mpl_ovr_fileno;           /* per read: -1 */
} MPL;

/* Prepares a connection: with no record a zeroed one is made (none when
** that allocation fails); a given record keeps its other fields. */
MPL *pool_init_conn(MPL *mplp);
/* The reset before a pool's reads, and the reset before each read. */
void pool_clean_mpl_all(MPL *mplp);
void pool_clean_mpl(MPL *mplp);
/* Adds a text to the message buffer: once the buffer would reach 5,000
** characters only texts beginning with "ERROR" get in, replacing it. */
void pool_mpl_msg(MPL *mplp, const char *text);
/* Sets the data directory (a copy is owned when it does not fit the buffer). */
void pool_mpl_set_datadir(MPL *mplp, const char *dir);
/* Closes the connection and clears the reference. */
void pool_fini_conn(MPL **mplpp);

#endif
