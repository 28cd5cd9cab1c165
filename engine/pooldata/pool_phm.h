/*
** Private-label collateral records of the PHM (31) and NMB (36) issuers:
** one loan per line of fixed columns. A loan's line of the month is
** chosen by the connection's deal name and turned into a collateral
** record (PHM_COLL_REC), and that into the connection's values. Also the
** reader of the issuers' trustee-factor lines (PHM_TFAC_REC) with the
** makers of deal names and CUSIP-like identifiers.
**
** Ownership: the connection owns its one collateral record (mpl_wl_raw;
** each read replaces it, the connection's reset and release free it).
** PHM_TFAC_REC belongs to the caller; its two directories are the
** caller's texts.
*/
#ifndef POOLDATA_POOL_PHM_H
#define POOLDATA_POOL_PHM_H

struct MPL;
struct MPL_FILE;

/* One loan line of a collateral file. Texts are copied as they stand in
** their columns, blanks included. Dates are MMYY or MMYYDD numbers, 0
** when blank. */
typedef struct PHM_COLL_REC {
    char phmc_loanid[9];
    char phmc_proptype[3];
    char phmc_occupancy[2];
    char phmc_purpose[3];
    char phmc_loantype[3];
    double phmc_curcoup;        /* current gross coupon, percent */
    char phmc_code1[3];
    double phmc_origbal, phmc_curbal;
    int phmc_issue;             /* MMYY */
    int phmc_mature;            /* MMYY */
    double phmc_curpmt;
    double phmc_servfee;        /* percent */
    int phmc_origterm;
    char phmc_status[3];        /* "RE", "FF", "BB" */
    double phmc_orig_ltv;
    char phmc_state[3];
    int phmc_lastpaid;          /* MMYYDD */
    int phmc_arm;               /* flag */
    char phmc_code2[4];
    char phmc_feature[2];       /* later layout only */
    int phmc_balloon;           /* flag */
    double phmc_propvalue;
    double phmc_amt1;
    int phmc_count;             /* 0 is read as 1 */
    double phmc_amt2;
    int phmc_code3, phmc_code4;
    double phmc_origcoup;       /* percent */
    char phmc_code5[3];
    double phmc_margin;
    int phmc_rate_reset;        /* MMYY of the first rate reset */
    int phmc_pmt_reset;         /* MMYY of the first payment reset */
    int phmc_rate_resetper, phmc_pmt_resetper;
    double phmc_percap, phmc_pmtcap, phmc_lifecap, phmc_lifeflr;
    double phmc_amt3, phmc_amt4;
    double phmc_maxnegam;
    int phmc_negam;             /* flag */
    double phmc_nextcoup;
    int phmc_convertible;       /* flag */
    char phmc_zip[6];
    char phmc_insurcode[3];
    int phmc_code6;
    double phmc_amt5;
    char phmc_doc[3];
    int phmc_deal_year;
    char phmc_series[4];
    double phmc_loss, phmc_actbal, phmc_prepay1, phmc_prepay2;
    int phmc_sale;              /* MMYYDD */
    char phmc_code7[9];         /* later layout only */
    char phmc_code8[7];         /* later layout only */
    double phmc_amts[6];        /* later layout only */
} PHM_COLL_REC;

/* Deal-name kinds of a trustee-factor line. */
enum { PHM_DN_PHM = 1, PHM_DN_PHPL = 2, PHM_DN_NMB = 3, PHM_DN_SASI = 4, PHM_DN_FUR = 5 };

/* One trustee-factor line of a private-label security. The caller sets the
** deal-name kind, the month and the two directories before the read. */
typedef struct PHM_TFAC_REC {
    int phmtf_kind;             /* layout kind 1, 2 or 3 */
    char phmtf_series_text[9];
    char phmtf_cusip[10];
    char phmtf_id2[10];
    long phmtf_int;
    long phmtf_date;            /* YYYYMMDD */
    char phmtf_class[5];
    char phmtf_text4[5];
    double phmtf_amt[8];        /* amounts 1 to 8 */
    char phmtf_code1;
    char phmtf_shelf[13];
    char phmtf_series[9];
    char phmtf_desc[31];
    char phmtf_code2;
    char phmtf_text10[11];
    char phmtf_datetext[11];    /* MM/DD/YYYY */
    char phmtf_text5[6];
    char phmtf_classcode[16];
    char phmtf_text10b[11];
    char phmtf_component;
    double phmtf_amt9[4];       /* amounts 9 to 12 */
    char phmtf_dealname[9];
    double phmtf_units;
    int phmtf_dealkind;         /* PHM_DN_* */
    int phmtf_month;            /* absolute month */
    const char *phmtf_tfac_dir; /* directory of the deal-name tables */
    const char *phmtf_ntl_root; /* root of the monthly balance files; none: no fallback */
} PHM_TFAC_REC;

/* ---- Collateral lines ---- */
/* Reads the loan of the connection (mpl_poolnum) from the open data file
** into the connection: 0, or 2 when the file has no line for it. */
int pool_get_phmcoll(struct MPL *mplp, struct MPL_FILE *mplfp);
/* Finds the loan's chosen line and parses it into the connection's
** collateral record: 0, or 2 when there is none. */
int pool_get_phm_raw(struct MPL *mplp, struct MPL_FILE *mplfp);
/* The loan's factor of a history month into the entry (0 when not read,
** at least 1e-20 when read); the read's result. */
int pool_get_phm_hist(struct MPL *mplp, struct MPL_FILE *mplfp, double *entryp);
/* Parses a line (the layout of the connection's month; without one, the
** later layout); 0. */
int phm_read_coll_record(PHM_COLL_REC *recp, struct MPL *mplp, const char *line);
/* Chooses among a loan's lines by the connection's deal name (ordinal from
** 1): 1 takes the line. */
int phm_loan_choice(struct MPL *mplp, struct MPL_FILE *mplfp, const char *line, int ordinal);
/* The connection's collateral record, made when missing. */
PHM_COLL_REC *pool_phm_rec(struct MPL *mplp);

/* ---- Trustee-factor lines ---- */
int phm_read_tfac_record(PHM_TFAC_REC *recp, const char *line);
int phm_make_dealname(PHM_TFAC_REC *recp);
int phm_make_cusip(PHM_TFAC_REC *recp);

#endif
