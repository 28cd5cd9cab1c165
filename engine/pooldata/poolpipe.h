/*
** Pool pipe files: agency pool data in record files whose fields carry the
** pool keywords of poolpipe_keyword_list as their names, plus per-loan
** fields named "@LD_...", "@LDX_..." and "@LV_...".
**
** A POOLPIPE is one open pool pipe file: its record file, the field number
** of every keyword, and the raw pool record RPI of the last pool read. A
** pool is one or more consecutive records with the same POOLNUM; the first
** record gives the scalars, later ones add list entries and may overwrite a
** scalar with a value that is not empty.
**
** Ownership: a POOLPIPE owns its file-name copy, its record file, its RPI
** and every pool pipe chained behind pp_next; pp_free_poolpipe on the head
** frees the chain. The RPI owns its owned texts, its lists and its step-up
** schedule; a consumer may move an owned text out and leave the field
** empty. The filters (pp_dealname, pp_dealname_prefix, pp_alternate_id)
** are the caller's and are never freed here.
**
** A pool pipe and its RPI are used by one thread at a time; nothing locks.
*/
#ifndef POOLDATA_POOLPIPE_H
#define POOLDATA_POOLPIPE_H

#include <cstddef>
#include <cstdint>

/* The record-file types are only forward-declared, since this header uses them through pointers
   alone. Code that indexes rpi_loandata_vals or looks inside a DATAPIPE needs their full
   definitions first. */
struct DATAPIPE;
struct DP_DATAVAL;

/* ---- Keywords ---- */

/* Positions in poolpipe_keyword_list, which is also the index into every
** pool pipe's field-number table. */
enum {
    /* The numbers are written out because each one selects both a name in poolpipe_keyword_list
       and a slot of pp_fldno. PPKW_POOLNUM is 2, for instance, so pp_fldno[2] must belong to the
       third name of the list. Inserting or reordering here without the same change in the list
       attaches file fields to the wrong values. */
    PPKW_ASSETTYPE = 0,
    PPKW_AGENCY = 1,
    PPKW_POOLNUM = 2,
    PPKW_POOLNAME = 3,
    PPKW_CUSIP = 4,
    PPKW_POOLTYPE = 5,
    PPKW_CMXCODE = 6,
    PPKW_STATE = 7,
    PPKW_ORIGBAL = 8,
    PPKW_ORIGWAC = 9,
    PPKW_ORIGNET = 10,
    PPKW_ORIGSERV = 11,
    PPKW_ISSUEDATE = 12,
    PPKW_MATURDATE = 13,
    PPKW_ORIGTERM = 14,
    PPKW_ORIGWAM = 15,
    PPKW_ORIGWALA = 16,
    PPKW_AMORTTERM = 17,
    PPKW_BALLOONTERM = 18,
    PPKW_GIANT = 19,
    PPKW_DAYCOUNT = 20,
    PPKW_BUSINESSDAY = 21,
    PPKW_BUSINESSDAY_PMT = 22,
    PPKW_BUSINESSDAY_OFFSET = 23,
    PPKW_BUSINESSDAY_PMT_OFFSET = 24,
    PPKW_DAYCOUNTNAME = 25,
    PPKW_SERVDAYCOUNTNAME = 26,
    PPKW_PAYDD = 27,
    PPKW_NMON2NEXTPAY = 28,
    PPKW_NONPERFORMING = 29,
    PPKW_AMORTSCHED = 30,
    PPKW_CALLSCHED = 31,
    PPKW_STEPUPSCHED = 32,
    PPKW_FACTOR = 33,
    PPKW_CURBAL = 34,
    PPKW_CURWAC = 35,
    PPKW_CURNET = 36,
    PPKW_CURSERV = 37,
    PPKW_CURWAM = 38,
    PPKW_CURWAM_ISS = 39,
    PPKW_CURWALA = 40,
    PPKW_CURPMT = 41,
    PPKW_DELINQ = 42,
    PPKW_LASTPAYDT = 43,
    PPKW_ARMFLAG = 44,
    PPKW_INDEXNAME = 45,
    PPKW_LOOKBACK = 46,
    PPKW_GROSSUSED = 47,
    PPKW_MARGIN = 48,
    PPKW_MULTIPLIER = 49,
    PPKW_MONTHTORESET = 50,
    PPKW_NEXTRESETDATE = 51,
    PPKW_RESETPER = 52,
    PPKW_RESETCAP = 53,
    PPKW_LIFECAP = 54,
    PPKW_LIFEFLR = 55,
    PPKW_MONTHTOPAYMRESET = 56,
    PPKW_NEXTPAYMRESETDATE = 57,
    PPKW_PAYMRESETPER = 58,
    PPKW_PAYMRESETCAP = 59,
    PPKW_MAXNEGAM = 60,
    PPKW_MONTHTORECAST = 61,
    PPKW_NEXTRECASTDATE = 62,
    PPKW_RECASTPER = 63,
    /* The keywords behind one RPI_ARMC node are scattered: 64 to 70, then 196, 287 to 289, 291 and
       304. A range test starting here would miss the later ones. */
    PPKW_COMPNUM = 64,
    PPKW_COMPCURBAL = 65,
    PPKW_COMPCOUPON = 66,
    PPKW_COMPMARGIN = 67,
    PPKW_COMPLIFECAP = 68,
    PPKW_COMPLIFEFLR = 69,
    PPKW_COMPRESETDATE = 70,
    PPKW_NETLOSS = 71,
    PPKW_PREPAMT = 72,
    PPKW_INTSHORT = 73,
    PPKW_SSRASHORT = 74,
    PPKW_CFSHORT = 75,
    PPKW_INTLOSS = 76,
    PPKW_INTPMT = 77,
    PPKW_PRINPMT = 78,
    /* Twelve consecutive values, so the keyword for entry n is this one plus n - 1: entry 5 is 79
       + 4 = 83. The runs starting at 91, 103, 115 and 342 work the same way, and code that
       computes the keyword from n relies on them staying unbroken. */
    PPKW_FACTOR_ANNUAL_1 = 79,
    PPKW_FACTOR_ANNUAL_2 = 80,
    PPKW_FACTOR_ANNUAL_3 = 81,
    PPKW_FACTOR_ANNUAL_4 = 82,
    PPKW_FACTOR_ANNUAL_5 = 83,
    PPKW_FACTOR_ANNUAL_6 = 84,
    PPKW_FACTOR_ANNUAL_7 = 85,
    PPKW_FACTOR_ANNUAL_8 = 86,
    PPKW_FACTOR_ANNUAL_9 = 87,
    PPKW_FACTOR_ANNUAL_10 = 88,
    PPKW_FACTOR_ANNUAL_11 = 89,
    PPKW_FACTOR_ANNUAL_12 = 90,
    PPKW_CURWAC_ANNUAL_1 = 91,
    PPKW_CURWAC_ANNUAL_2 = 92,
    PPKW_CURWAC_ANNUAL_3 = 93,
    PPKW_CURWAC_ANNUAL_4 = 94,
    PPKW_CURWAC_ANNUAL_5 = 95,
    PPKW_CURWAC_ANNUAL_6 = 96,
    PPKW_CURWAC_ANNUAL_7 = 97,
    PPKW_CURWAC_ANNUAL_8 = 98,
    PPKW_CURWAC_ANNUAL_9 = 99,
    PPKW_CURWAC_ANNUAL_10 = 100,
    PPKW_CURWAC_ANNUAL_11 = 101,
    PPKW_CURWAC_ANNUAL_12 = 102,
    PPKW_CURWAM_ANNUAL_1 = 103,
    PPKW_CURWAM_ANNUAL_2 = 104,
    PPKW_CURWAM_ANNUAL_3 = 105,
    PPKW_CURWAM_ANNUAL_4 = 106,
    PPKW_CURWAM_ANNUAL_5 = 107,
    PPKW_CURWAM_ANNUAL_6 = 108,
    PPKW_CURWAM_ANNUAL_7 = 109,
    PPKW_CURWAM_ANNUAL_8 = 110,
    PPKW_CURWAM_ANNUAL_9 = 111,
    PPKW_CURWAM_ANNUAL_10 = 112,
    PPKW_CURWAM_ANNUAL_11 = 113,
    PPKW_CURWAM_ANNUAL_12 = 114,
    PPKW_CURWALA_ANNUAL_1 = 115,
    PPKW_CURWALA_ANNUAL_2 = 116,
    PPKW_CURWALA_ANNUAL_3 = 117,
    PPKW_CURWALA_ANNUAL_4 = 118,
    PPKW_CURWALA_ANNUAL_5 = 119,
    PPKW_CURWALA_ANNUAL_6 = 120,
    PPKW_CURWALA_ANNUAL_7 = 121,
    PPKW_CURWALA_ANNUAL_8 = 122,
    PPKW_CURWALA_ANNUAL_9 = 123,
    PPKW_CURWALA_ANNUAL_10 = 124,
    PPKW_CURWALA_ANNUAL_11 = 125,
    PPKW_CURWALA_ANNUAL_12 = 126,
    PPKW_DEALNAME = 127,
    PPKW_GROUPNO = 128,
    PPKW_GROUPNAME = 129,
    PPKW_TAXPOOLNUM = 130,
    PPKW_ORIG_LTV = 131,
    PPKW_PROPERTY = 132,
    PPKW_OCCUPANCY = 133,
    PPKW_LOANTYPE = 134,
    PPKW_PURPOSE = 135,
    PPKW_DOC = 136,
    PPKW_INSURCODE = 137,
    PPKW_ACTFACTOR = 138,
    PPKW_ZIPCODE = 139,
    PPKW_PAYMFREQ = 140,
    PPKW_SOURCE = 141,
    PPKW_FEATURE = 142,
    PPKW_RECOURSE = 143,
    PPKW_LENDERTYPE = 144,
    PPKW_BUYDOWN = 145,
    PPKW_INSURANCE = 146,
    PPKW_CAPITALIZED = 147,
    PPKW_LIEN = 148,
    PPKW_TIMES30 = 149,
    PPKW_GRADE = 150,
    PPKW_YM = 151,
    PPKW_PREFUNDTERM = 152,
    PPKW_PREFUNDTYPE = 153,
    PPKW_CUR_LTV = 154,
    /* Keywords for adjustable-rate values are not contiguous: one block runs from 44 to 63,
       another starts here, and more follow as far as 384. Look them up by name, never by a numeric
       range. */
    PPKW_ARMORIGRATE = 155,
    PPKW_ARMORIGSERV = 156,
    PPKW_ARMORIGINDEX = 157,
    PPKW_ARMORIGPMT = 158,
    PPKW_CONVERTABLE = 159,
    PPKW_ROUNDINGMETH = 160,
    PPKW_FRSTRESETDATE = 161,
    PPKW_FRSTPAYMRESETDATE = 162,
    PPKW_INTEASER = 163,
    PPKW_NEXTWAC = 164,
    PPKW_SUBST_FLAG = 165,
    PPKW_SUBST_DATE = 166,
    PPKW_SUBST_LOAN = 167,
    PPKW_SUBST_HIST_NMON = 168,
    PPKW_FNMARM_SUBTYPE = 169,
    PPKW_MOSDELINQ = 170,
    PPKW_RESETCAP_FORMULA = 171,
    PPKW_PSA_1MO = 172,
    PPKW_PSA_3MO = 173,
    PPKW_PSA_6MO = 174,
    PPKW_PSA_9MO = 175,
    PPKW_PSA_12MO = 176,
    PPKW_PSA_LIFE = 177,
    PPKW_CPR_1MO = 178,
    PPKW_CPR_3MO = 179,
    PPKW_CPR_6MO = 180,
    PPKW_CPR_9MO = 181,
    PPKW_CPR_12MO = 182,
    PPKW_CPR_LIFE = 183,
    PPKW_PAYOFF_DAY = 184,
    PPKW_ASSUME_SCHED_PRIN = 185,
    PPKW_LOSS_IS_CARRYOVER = 186,
    PPKW_DELINQ_AVAIL = 187,
    PPKW_INITRESETCAP = 188,
    /* Values 189 to 195 correspond one for one, and in the same order, to the seven data fields of
       RPI_GEO. */
    PPKW_GEO_TYPE = 189,
    PPKW_GEO_ORIG_YEAR = 190,
    PPKW_GEO_STATE = 191,
    PPKW_GEO_CURBAL = 192,
    PPKW_GEO_CURBAL_PCT = 193,
    PPKW_GEO_LOAN_COUNT = 194,
    PPKW_GEO_LOAN_COUNT_PCT = 195,
    PPKW_COMPPCT = 196,
    PPKW_BEGBAL = 197,
    PPKW_AGE_ISS = 198,
    PPKW_IOPERIOD = 199,
    PPKW_MASTFEE_RATE = 200,
    PPKW_MASTFEE_AMT = 201,
    PPKW_SERVICER_ISSUER_NAME = 202,
    PPKW_SERVICER_ISSUER_NUMBER = 203,
    PPKW_SERVICER_ISSUER_CITY = 204,
    PPKW_SERVICER_ISSUER_STATE = 205,
    PPKW_SERVICER_ISSUER_STREET = 206,
    PPKW_SERVICER_ISSUER_ZIP = 207,
    PPKW_INITRESETPER = 208,
    PPKW_SL_DESCR = 209,
    PPKW_SL_SCHOOL_TYPE = 210,
    PPKW_SL_STATUS = 211,
    PPKW_SL_NMON_TO_REPAY = 212,
    PPKW_SL_REPAY_TERM = 213,
    PPKW_SL_RESET_PERIOD = 214,
    PPKW_SL_NMON_TO_RESET = 215,
    PPKW_SL_INDEXTYPE = 216,
    PPKW_SL_MARGIN_INTERIM = 217,
    PPKW_SL_MARGIN_REPAY = 218,
    PPKW_SL_RATECAP_INTERIM = 219,
    PPKW_SL_RATECAP_REPAY = 220,
    PPKW_SL_ISP = 221,
    PPKW_SL_ISP_PAY_PERIOD = 222,
    PPKW_SL_ISP_TO_NEXT_PAY = 223,
    PPKW_SL_ISP_NEXT_PAY_YYYYMMDD = 224,
    PPKW_SL_SAP = 225,
    PPKW_SL_SAP_INDEXTYPE = 226,
    PPKW_SL_SAP_MARGIN_INTERIM = 227,
    PPKW_SL_SAP_MARGIN_REPAY = 228,
    PPKW_SL_SAP_PAY_PERIOD = 229,
    PPKW_SL_SAP_TO_NEXT_PAY = 230,
    PPKW_SL_SAP_NEXT_PAY_YYYYMMDD = 231,
    PPKW_SL_SAP_REBATE = 232,
    PPKW_SL_ACCRUEDINT = 233,
    PPKW_SL_HAS_GUAR = 234,
    PPKW_SL_GUAR_INT_PCT = 235,
    PPKW_SL_GUAR_PRN_PCT = 236,
    PPKW_SL_INT_DEFER_INTERIM = 237,
    PPKW_SL_INTCAP_PERIOD = 238,
    PPKW_SL_NMON_TO_INTCAP = 239,
    PPKW_SL_NMON_SINCE_REPAY = 240,
    PPKW_SL_PAYM_RESET_NEGAM = 241,
    PPKW_SL_PAYM_RESET_PERIOD = 242,
    PPKW_SL_PAYM_NMON_TO_RESET = 243,
    PPKW_SL_FORCE_RESET_AT_REPAY = 244,
    PPKW_SL_CONS_FEE = 245,
    PPKW_MEGA_AVG_WAC = 246,
    PPKW_MEGA_AVG_NET = 247,
    PPKW_MEGA_AVG_WAM = 248,
    PPKW_MEGA_AVG_WALA = 249,
    PPKW_ARREARAGE_BAL = 250,
    PPKW_ARREARAGE_PMT = 251,
    PPKW_INDEXSUBNAME = 252,
    PPKW_CURSERV_INCL_MASTER = 253,
    PPKW_CURSERV_INCL_TRUSTEE = 254,
    PPKW_CALLPROT = 255,
    PPKW_STEPUPSCHEDMONTHS = 256,
    PPKW_MAXDRAW = 257,
    PPKW_CURDRAW = 258,
    PPKW_DRAWTERM = 259,
    PPKW_DRAWTERM_TO_MATURITY = 260,
    PPKW_INHERIT_CDH_INFO = 261,
    PPKW_SERVFEE = 262,
    PPKW_CHILD_DEALNAME = 263,
    PPKW_PCT_PRINCIPAL = 264,
    PPKW_PCT_INTEREST = 265,
    PPKW_NEXTPAY_ACCRUE_NDAYS = 266,
    PPKW_NEXTPAY_ACCRUE_NDAYS_1 = 267,
    PPKW_NEXTPAY_ACCRUE_NDAYS_2 = 268,
    PPKW_NEXTPAY_ACCRUE_NDAYS_3 = 269,
    PPKW_COLLECT_INT_ADJ = 270,
    PPKW_COLLECT_PRINC_ADJ = 271,
    PPKW_ACCRETED_FACTOR = 272,
    PPKW_CDOCOLLAT_USE_INTSCHED = 273,
    PPKW_CDO_CURBAL_INCL_PIK = 274,
    PPKW_CDO_CURBAL_IS_STALE = 275,
    PPKW_CDO_CURBAL_USE_NORVA = 276,
    PPKW_CURSERV_FORMULA = 277,
    PPKW_XRS_CURNET = 278,
    PPKW_SCHEDAMT = 279,
    PPKW_BALLOONSCHED = 280,
    PPKW_REPORTED_INT = 281,
    PPKW_ALT_POOLNUM = 282,
    PPKW_PREPPEN = 283,
    PPKW_INDEXVAL = 284,
    PPKW_ASSUME_PARTIAL_PREPAY = 285,
    PPKW_FC_PROFIT = 286,
    PPKW_COMPORIGRATE = 287,
    PPKW_COMPWAC = 288,
    PPKW_COMPSERV = 289,
    PPKW_RESETFLR = 290,
    PPKW_COMPPAYMRESETDATE = 291,
    PPKW_CURWAC_FORMULA = 292,
    PPKW_PIK_RATE = 293,
    PPKW_PIK_STARTBAL = 294,
    PPKW_ROUND_WAC_UNIT = 295,
    PPKW_ROUND_WAC_METHOD = 296,
    PPKW_ROUND_INDEX_UNIT = 297,
    PPKW_ROUND_INDEX_METHOD = 298,
    PPKW_PREFUNDRATE = 299,
    PPKW_AMORTTYPE = 300,
    PPKW_DRAWLOCKOUT = 301,
    PPKW_CURPMT_FORMULA = 302,
    PPKW_NO_CHECK = 303,
    PPKW_COMPINTEASER = 304,
    PPKW_INITRECASTPER = 305,
    PPKW_WAMTAM = 306,
    PPKW_ADDL_ASSET_STRING = 307,
    PPKW_NEGAM_LIMIT_ACTION = 308,
    PPKW_ARM_STAGE_START_MO = 309,
    PPKW_MARGIN_FORMULA = 310,
    PPKW_FORBEARANCE_AMOUNT = 311,
    PPKW_FORBEARANCE_DATE = 312,
    PPKW_FORBEARANCE_TREATMENT = 313,
    PPKW_RM_TYPE = 314,
    PPKW_RM_SERVICING_FEE = 315,
    PPKW_RM_SCHED_PMT = 316,
    PPKW_RM_SCHED_PMT_TERM = 317,
    PPKW_RM_AVAILABLE_LOC = 318,
    PPKW_RM_MIP_RATE = 319,
    PPKW_RM_MAX_CLAIM_AMOUNT = 320,
    PPKW_RM_PRINCIPAL_LIMIT = 321,
    PPKW_INTSCHED = 322,
    PPKW_BALLOON_EXT_MONTH = 323,
    PPKW_BALLOON_EXT_COUP_INC = 324,
    PPKW_BALLOON_EXT_AMORT = 325,
    PPKW_LOANMOD = 326,
    PPKW_LOANMOD_DATE = 327,
    PPKW_PREMOD_RATE = 328,
    PPKW_PREMOD_ORIGTERM = 329,
    PPKW_PREMOD_IOPERIOD = 330,
    PPKW_PREMOD_AMORTTYPE = 331,
    PPKW_PREMOD_BALLOONTERM = 332,
    PPKW_PREMOD_FIX_FLT = 333,
    PPKW_SL_REPAYMENT_FEE = 334,
    PPKW_SL_UNIT_FEE_SCHOOL = 335,
    PPKW_SL_UNIT_FEE_GRACE = 336,
    PPKW_SL_UNIT_FEE_DEFERMENT = 337,
    PPKW_SL_UNIT_FEE_FORBEARANCE = 338,
    PPKW_SL_UNIT_FEE_REPAY = 339,
    PPKW_SL_UNIT_FEE_MATH = 340,
    PPKW_SL_UNITS = 341,
    /* This run continues the yearly families far from the other four, so the distance between two
       families is not constant. Each family needs its own base value; here entry 12 is 342 + 11 =
       353. */
    PPKW_CURNET_ANNUAL_1 = 342,
    PPKW_CURNET_ANNUAL_2 = 343,
    PPKW_CURNET_ANNUAL_3 = 344,
    PPKW_CURNET_ANNUAL_4 = 345,
    PPKW_CURNET_ANNUAL_5 = 346,
    PPKW_CURNET_ANNUAL_6 = 347,
    PPKW_CURNET_ANNUAL_7 = 348,
    PPKW_CURNET_ANNUAL_8 = 349,
    PPKW_CURNET_ANNUAL_9 = 350,
    PPKW_CURNET_ANNUAL_10 = 351,
    PPKW_CURNET_ANNUAL_11 = 352,
    PPKW_CURNET_ANNUAL_12 = 353,
    PPKW_ACTBAL = 354,
    PPKW_MBSPOOL_ASOF_MM = 355,
    PPKW_MBSPOOL_ENCRYPTED = 356,
    PPKW_MBSPOOL_FORMAT_VERSION = 357,
    PPKW_SL_FFELP = 358,
    PPKW_SL_LOAN_TYPE = 359,
    PPKW_SL_DISBURSEMENT_DATE = 360,
    PPKW_SL_SAP_RATE_EXPR = 361,
    PPKW_SL_BORR_BENEFITS = 362,
    PPKW_SL_MINPMT_AMT_SCHOOL = 363,
    PPKW_SL_MINPMT_AMT_GRACE = 364,
    PPKW_SL_MINPMT_AMT_DEFERMENT = 365,
    PPKW_SL_MINPMT_AMT_FORBEARANCE = 366,
    PPKW_SL_MINPMT_AMT_REPAY = 367,
    PPKW_NEXTSTAGE_INDEXNAME = 368,
    PPKW_NEXTSTAGE_MARGIN = 369,
    PPKW_NEXTSTAGE_DAYCOUNTNAME = 370,
    PPKW_NEXTSTAGE_BUSINESSDAY = 371,
    PPKW_NEXTSTAGE_PAYMFREQ = 372,
    PPKW_NEXTSTAGE_RESETDATE = 373,
    PPKW_NEXTSTAGE_SUBINDEX = 374,
    PPKW_SERV_REIMBURSEMENT = 375,
    PPKW_TRUST_ADJUSTMENT = 376,
    PPKW_YM_FACTOR = 377,
    PPKW_ARM_PREMOD_WAC = 378,
    PPKW_DEFERINT = 379,
    PPKW_ALTERNATE_ID = 380,
    PPKW_ADJUST_PREPAY_WITH_LOSS = 381,
    PPKW_DATA_VERIFIED = 382,
    PPKW_LIFECAP_FORMULA = 383,
    PPKW_LIFEFLR_FORMULA = 384,
    PPKW_LAST_SCHED_BAL = 385,
    PPKW_POST_IO_CURPMT = 386,
    /* Values 387 to 390 supply the four parallel arrays of RPI_STEPUP. The value keyword (389)
       comes before the WAC value keyword (390), while the struct declares those two arrays the
       other way round, so match them by name and not by position. */
    PPKW_STEPUP_RATE_TERM = 387,
    PPKW_STEPUP_RATE_DATE = 388,
    PPKW_STEPUP_RATE_VALUE = 389,
    PPKW_STEPUP_RATE_WAC_VALUE = 390,
    PPKW_RM_INIT_PER_LEN = 391,
    PPKW_RM_INIT_SCHED_PMT = 392,
    PPKW_RM_INIT_AVAILABLE_LOC = 393,
    PPKW_MOSDELINQ_TABLE = 394,
    PPKW_PROPERTY_POOLNUM = 395,
    PPKW_MOS_SINCE_SALE = 396,
    PPKW_CITY = 397,
    PPKW_STREET = 398,
    PPKW_AMORT_IO_AMT = 399,
    PPKW_AMORT_IO_PCT = 400,
    PPKW_INT_RESET_DAY = 401,
    PPKW_CONSTANT_PMT = 402,
    PPKW_CONSTANT_PMT_NO_NEGAM = 403,
    PPKW_CONSTANT_PMT_CUR_REMTERM = 404,
    PPKW_SL_INDEX_LOOKBACK = 405,
    PPKW_FORBEARANCE2_AMOUNT = 406,
    PPKW_FORBEARANCE2_TREATMENT = 407,
    PPKW_ADDL_FORBEARANCE_METHOD = 408,
    PPKW_MEGA_AVG_FACTOR = 409,
    PPKW_WB_CURVAL = 410,
    PPKW_WB_CURVAL_FORMULA = 411,
    PPKW_WB_LIQVAL_FRAC = 412,
    PPKW_WB_LIQVAL_FRAC_FORMULA = 413,
    PPKW_WB_EXPENSE_NAME = 414,
    PPKW_WB_EXPENSE_DEAL = 415,
    PPKW_WB_EXPENSE_VALUE = 416,
    PPKW_WB_EXPENSE_FORMULA = 417,
    PPKW_WB_INCOME_NAME = 418,
    PPKW_WB_INCOME_FORMULA = 419,
    PPKW_WB_INCOME_LEASE_NUM = 420,
    PPKW_WB_INCOME_LEASE_ORIGTERM = 421,
    PPKW_WB_INCOME_LEASE_REMTERM = 422,
    PPKW_WB_INCOME_LEASE_OFFTERM = 423,
    PPKW_WB_INCOME_LEASE_CURPMT = 424,
    PPKW_WB_INCOME_LEASE_PMTCALC = 425,
    PPKW_WB_INCOME_LEASE_PMTCALC_PERIOD = 426,
    /* The next-lease group repeats 421 to 426 at a distance of six, so the term at 421 pairs with
       427 and the payment period at 426 with 432. The lease number at 420 has no counterpart in
       this group. */
    PPKW_WB_INCOME_NEXT_LEASE_ORIGTERM = 427,
    PPKW_WB_INCOME_NEXT_LEASE_REMTERM = 428,
    PPKW_WB_INCOME_NEXT_LEASE_OFFTERM = 429,
    PPKW_WB_INCOME_NEXT_LEASE_CURPMT = 430,
    PPKW_WB_INCOME_NEXT_LEASE_PMTCALC = 431,
    PPKW_WB_INCOME_NEXT_LEASE_PMTCALC_PERIOD = 432,
    PPKW_PREFUNDNETUSED = 433,
    PPKW_PAYMENT_DELAY = 434,
    PPKW_ORIG_ISSUEDATE = 435,
    PPKW_NEXTSTAGE_STARTDATE = 436,
    PPKW_NEXTSTAGE_MARGIN_FORMULA = 437,
    PPKW_NEXTSTAGE_LIFEFLR = 438,
    PPKW_NEXTSTAGE_RESETPER = 439,
    PPKW_NEXTSTAGE_PAYMRESETPER = 440,
    PPKW_NEXTSTAGE_PAYMRESETDATE = 441,
    /* One more than the last keyword, 441. It sizes both pp_fldno and the name list, so a new
       keyword takes the value 442 and this becomes 443. If the list itself is not extended, the
       language fills its tail with null pointers, and the new keyword has no name without any
       compile error. */
    PP_N_KEYWORDS = 442
};

/* The 442 keyword names in table order, then a null entry. */
extern const char *const poolpipe_keyword_list[PP_N_KEYWORDS + 1];

/* The first bytes of every pool pipe file. */
#define POOLPIPE_MARKER "! POOLPIPE: "
/* Counts the exclamation mark, both spaces, the eight letters and the colon, but not the
   terminator: 1 + 1 + 8 + 1 + 1 = 12, where sizeof on the literal gives 13. It is kept by hand, so
   change it together with the marker. */
#define POOLPIPE_MARKER_LEN 12

/* Loan-data families: prefix and the longest name after it. */
#define PP_LOANDATA_PREFIX "@LD_"
/* This prefix does not begin with the plain loan-data prefix: their fourth characters are X and an
   underscore. A field name therefore matches at most one of the families, whichever is tested
   first. */
#define PP_LOANDATA_CTRL_PREFIX "@LDX_"
#define PP_LOANVAL_PREFIX "@LV_"
/* The limits exclude the prefix and the terminator. A full "@LD_" field name can take 4 + 40 = 44
   characters and a full "@LV_" name 4 + 100 = 104, so buffers for them need 45 and 105 bytes. */
enum { PP_LOANDATA_NAME_MAX = 40, PP_LOANVAL_NAME_MAX = 100 };

/* ---- The raw pool record ---- */

/* List nodes; fields are rpi_ plus the keyword in lower case. */
typedef struct RPI_BALLOON_EXT {
    /* The node holds its text in place and points to nothing but its successor. When releasing the
       list, read this link before dropping the node. */
    struct RPI_BALLOON_EXT *rpi_next;
    int32_t rpi_balloon_ext_month;
    double rpi_balloon_ext_coup_inc;
    /* As with the other fixed texts here, the size includes the terminator, which leaves 20
       characters for the value. */
    char rpi_balloon_ext_amort[21];
} RPI_BALLOON_EXT;

/* One component of the pool, added to rpi_armc_list as records are read. Its values are stored in
   place, so releasing the node releases everything it holds, unlike an RPI_ARM node. */
typedef struct RPI_ARMC {
    struct RPI_ARMC *rpi_next;
    /* The component number is kept as text, so a text comparison treats "1" and "01" as different
       components. */
    char rpi_compnum[21];
    double rpi_compcurbal;
    double rpi_compcoupon;
    double rpi_compmargin;
    double rpi_complifecap;
    double rpi_complifeflr;
    /* Dates are 64-bit integers whose empty value is 0, while the neighbouring doubles use -1e29.
       Testing a date against the double's marker would take a missing date for a real one. */
    int64_t rpi_compresetdate;
    int64_t rpi_comppaymresetdate;
    double rpi_comppct;
    double rpi_comporigrate;
    double rpi_compwac;
    double rpi_compserv;
    /* Empty is -32761, which is nonzero, so a plain truth test takes a missing value for yes.
       Compare with the empty value first; the same holds for the other int32_t fields used as
       flags. */
    int32_t rpi_compinteaser;
} RPI_ARMC;

typedef struct RPI_GEO {
    struct RPI_GEO *rpi_next;
    int32_t rpi_geo_type;
    int32_t rpi_geo_orig_year;
    /* Room for two characters and the terminator, the same as rpi_state in the pool record. */
    char rpi_geo_state[3];
    double rpi_geo_curbal;
    double rpi_geo_curbal_pct;
    int32_t rpi_geo_loan_count;
    double rpi_geo_loan_count_pct;
} RPI_GEO;

/* Besides its in-place values, a node holds four formula texts by pointer. pp_free_rpi_texts does
   not reach into lists, so releasing these texts belongs to pp_free_rpi_arm_list, and a new
   pointer field here has to be handled there as well. */
typedef struct RPI_ARM {
    struct RPI_ARM *rpi_next;
    char rpi_indexname[21];
    /* Holds 24 characters, four more than rpi_indexname, and matches rpi_nextstage_subindex.
       Copying it into one of the 21-byte name fields can cut the text or overrun the buffer. */
    char rpi_indexsubname[25];
    int32_t rpi_lookback;
    int32_t rpi_grossused;
    double rpi_margin;
    double rpi_multiplier;
    double rpi_indexval;
    /* The next reset can be described by a month count here or by the date that follows. Each has
       its own empty value, -32761 and 0, so one may be present without the other and both need
       testing. */
    int32_t rpi_monthtoreset;
    int64_t rpi_nextresetdate;
    int32_t rpi_resetper;
    double rpi_resetcap;
    double rpi_resetflr;
    double rpi_initresetcap;
    int32_t rpi_initresetper;
    char *rpi_resetcap_formula;
    char *rpi_margin_formula;
    double rpi_lifecap;
    double rpi_lifeflr;
    /* A cap or floor can be held as a number, as a formula, or as both. The record keeps the two
       side by side without saying which one applies, so that choice falls to the consumer. */
    char *rpi_lifecap_formula;
    char *rpi_lifeflr_formula;
    int32_t rpi_monthtopaymreset;
    int64_t rpi_nextpaymresetdate;
    int32_t rpi_paymresetper;
    double rpi_paymresetcap;
    double rpi_maxnegam;
    int32_t rpi_monthtorecast;
    int64_t rpi_nextrecastdate;
    int32_t rpi_recastper;
    int32_t rpi_initrecastper;
    double rpi_armorigrate;
    double rpi_armorigserv;
    double rpi_armorigindex;
    double rpi_armorigpmt;
    int32_t rpi_convertable;
    int32_t rpi_roundingmeth;
    /* Check for the empty value before dividing by a rounding unit: with -1e29 as the divisor, an
       ordinary rate rounds to zero without any error. */
    double rpi_round_wac_unit;
    int32_t rpi_round_wac_method;
    double rpi_round_index_unit;
    int32_t rpi_round_index_method;
    int32_t rpi_negam_limit_action;
    int64_t rpi_frstresetdate;
    int64_t rpi_frstpaymresetdate;
    int32_t rpi_inteaser;
    double rpi_nextwac;
    char rpi_fnmarm_subtype[5];
    int32_t rpi_arm_stage_start_mo;
} RPI_ARM;

/* The step-up schedule of a pool: four owned arrays of rpi_stepup_n entries. */
typedef struct RPI_STEPUP {
    /* The length shared by the four arrays; entry i of each describes the same step. Grow them
       together, and keep this count true until they are released, because pp_drop takes a byte
       count: with 5 entries the int32_t arrays are 20 bytes each and the double arrays 40. */
    int32_t rpi_stepup_n;
    int32_t *rpi_stepup_rate_term;
    /* An eight-digit date such as 20240315 fits in 32 bits. The record's other dates are int64_t,
       so a pointer to one kind cannot be passed for the other. */
    int32_t *rpi_stepup_rate_date;     /* YYYYMMDD */
    double *rpi_stepup_rate_wac_value;
    double *rpi_stepup_rate_value;
} RPI_STEPUP;

/* A lease's original or remaining term not given (rpi_wb_income_lease_origterm,
** rpi_wb_income_lease_remterm). */
#define RPI_LEASE_TERM_NOT_GIVEN (-999)

/* One lease of a whole-business income item. */
typedef struct RPI_WB_LEASE {
    /* A newer lease goes in front, so following the links visits the leases in the reverse of the
       order in which they were read: leases 1, 2, 3 come back as 3, 2, 1. */
    struct RPI_WB_LEASE *rpi_next;
    /* The original and remaining terms use RPI_LEASE_TERM_NOT_GIVEN (-999) for a missing value,
       not the usual -32761. Testing these two against the usual marker would let -999 through as a
       term. */
    int32_t rpi_wb_income_lease_num, rpi_wb_income_lease_origterm, rpi_wb_income_lease_remterm,
        rpi_wb_income_lease_offterm;
    double rpi_wb_income_lease_curpmt;
    char *rpi_wb_income_lease_pmtcalc; /* owned */
    int32_t rpi_wb_income_lease_pmtcalc_period;
} RPI_WB_LEASE;

/* One whole-business income item, keyed by its name; leases newest first. */
typedef struct RPI_WB_INCOME {
    struct RPI_WB_INCOME *rpi_next;
    /* The name identifies the item, so records that repeat it refer to the same node. Changing or
       moving out this text while the pool is still being read would stop later records from
       finding the item. */
    char *rpi_wb_income_name;    /* owned */
    char *rpi_wb_income_formula; /* owned */
    /* Ownership is nested three deep: the item owns its leases and each lease owns its payment
       text. Release goes from the inside outwards, because dropping the item first loses the only
       pointer to its leases. */
    RPI_WB_LEASE *rpi_wb_lease_list;
} RPI_WB_INCOME;

/* One whole-business expense item, keyed by its name. */
typedef struct RPI_WB_EXPENSE {
    /* Expense items form a flat list with no lists beneath them, but each node owns two texts that
       must be released before the node. */
    struct RPI_WB_EXPENSE *rpi_next;
    char *rpi_wb_expense_name;    /* owned */
    int32_t rpi_wb_expense_deal;
    char *rpi_wb_expense_formula; /* owned */
} RPI_WB_EXPENSE;

/* One record of the pool kept whole for its loan-data fields. */
typedef struct RPI_LOANDATA {
    struct RPI_LOANDATA *rpi_next;
    /* The array does not carry its own length. The number of entries is the field count of
       rpi_loandata_dpp, so that record file must still be available whenever the array is walked
       or released. */
    struct DP_DATAVAL *rpi_loandata_vals; /* one per field of rpi_loandata_dpp, owned */
} RPI_LOANDATA;

/* The values of one pool as the file gives them. Empty values: int -32761,
** double -1e29, date 0, character 0, empty or no text. */
typedef struct RPI {
    /* Clearing this struct to zero bytes does not make it empty. Zero is the empty value only for
       dates, single characters and texts; numeric fields need -32761 or -1e29 set explicitly, or a
       missing balance would read as a real balance of 0. */
    char rpi_assettype[11];
    char rpi_agency[11];
    /* Records with this same number in a row form one pool. The text is held by pointer and has no
       fixed limit, which is why pp_read_one_pool has to check that it fits the caller's key
       buffer. A consumer that moves it out leaves the field empty, so later users must allow for
       that. */
    char *rpi_poolnum;
    char *rpi_property_poolnum;
    char rpi_alt_poolnum[21];
    char rpi_alternate_id[21];
    char *rpi_poolname;
    char rpi_cusip[11];
    char rpi_pooltype[21];
    char rpi_state[3];
    char rpi_dealname[21];
    char rpi_child_dealname[21];
    /* A single character and not a string, so there is no terminator to rely on. Compare it
       directly and do not pass its address to string functions. */
    char rpi_cmxcode;
    char rpi_groupno[11];
    char rpi_groupname[21];
    char rpi_taxpoolnum[21];
    double rpi_origbal;
    double rpi_origwac;
    double rpi_orignet;
    double rpi_origserv;
    int32_t rpi_amorttype;
    double rpi_amort_io_amt;
    double rpi_amort_io_pct;
    int32_t rpi_daycount;
    char rpi_daycountname[21];
    char rpi_servdaycountname[21];
    int32_t rpi_businessday;
    int32_t rpi_businessday_pmt;
    int32_t rpi_businessday_offset;
    int32_t rpi_businessday_pmt_offset;
    int64_t rpi_issuedate;
    int64_t rpi_maturdate;
    int64_t rpi_orig_issuedate;
    int32_t rpi_origterm;
    int32_t rpi_origwam;
    int32_t rpi_origwala;
    int32_t rpi_amortterm;
    int32_t rpi_balloonterm;
    char rpi_balloonsched[21];
    RPI_BALLOON_EXT *rpi_balloon_ext_list;
    int32_t rpi_ioperiod;
    double rpi_wamtam;
    int32_t rpi_giant;
    int32_t rpi_paymfreq;
    int32_t rpi_paydd;
    int32_t rpi_payment_delay;
    int32_t rpi_int_reset_day;
    int32_t rpi_nmon2nextpay;
    double rpi_factor;
    /* Test for empty before calculating. -1e29 * 0.5 gives -5e28, which no longer equals the empty
       marker and would pass on as a balance. */
    double rpi_curbal;
    double rpi_begbal;
    double rpi_curwac;
    double rpi_curnet;
    double rpi_curserv;
    double rpi_mastfee_rate;
    double rpi_mastfee_amt;
    double rpi_last_sched_bal;
    int32_t rpi_curserv_incl_master;
    int32_t rpi_curserv_incl_trustee;
    int32_t rpi_curwam;
    int32_t rpi_curwam_iss;
    int32_t rpi_age_iss;
    int32_t rpi_curwala;
    double rpi_mega_avg_wac;
    double rpi_mega_avg_net;
    int32_t rpi_mega_avg_wam;
    int32_t rpi_mega_avg_wala;
    double rpi_mega_avg_factor;
    double rpi_curpmt;
    double rpi_post_io_curpmt;
    int32_t rpi_armflag;
    char *rpi_addl_asset_string;
    double rpi_netloss;
    int32_t rpi_loss_is_carryover;
    double rpi_prepamt;
    double rpi_schedamt;
    double rpi_reported_int;
    double rpi_intshort;
    double rpi_ssrashort;
    int32_t rpi_payoff_day;
    int32_t rpi_assume_sched_prin;
    int32_t rpi_assume_partial_prepay;
    int32_t rpi_adjust_prepay_with_loss;
    char rpi_inherit_cdh_info[21];
    double rpi_cfshort;
    double rpi_intloss;
    double rpi_intpmt;
    double rpi_prinpmt;
    double rpi_fc_profit;
    /* Empty is the zero byte, which differs from the digit character '0', so a code of '0' still
       counts as given. */
    char rpi_delinq;
    int32_t rpi_mosdelinq;
    char *rpi_mosdelinq_table;
    int32_t rpi_mos_since_sale;
    int64_t rpi_lastpaydt;
    int32_t rpi_delinq_avail;
    /* Thirteen elements let the number in the keyword serve directly as the index, and entry 0 has
       no keyword. FACTOR_ANNUAL_12 is keyword 90, and 90 - 79 + 1 = 12 is the last valid index, so
       an array of twelve would be overrun. */
    double rpi_factor_annual[13]; /* entry n from FACTOR_ANNUAL_n */
    double rpi_curwac_annual[13]; /* entry n from CURWAC_ANNUAL_n */
    double rpi_curnet_annual[13]; /* entry n from CURNET_ANNUAL_n */
    /* This history and the next hold integers, so their empty value is -32761. A loop shared with
       the three double histories must not carry over the -1e29 test. */
    int32_t rpi_curwam_annual[13]; /* entry n from CURWAM_ANNUAL_n */
    int32_t rpi_curwala_annual[13]; /* entry n from CURWALA_ANNUAL_n */
    double rpi_orig_ltv;
    double rpi_cur_ltv;
    char rpi_property[11];
    char rpi_occupancy[6];
    char rpi_loantype[6];
    char rpi_purpose[6];
    char rpi_doc[6];
    char rpi_insurcode[6];
    double rpi_actfactor;
    double rpi_actbal;
    /* Kept as text so that leading zeros survive: "02134" read as a number would become 2134. */
    char rpi_zipcode[11];
    char rpi_source[6];
    char rpi_feature[6];
    char rpi_recourse[6];
    char rpi_lendertype[6];
    char rpi_buydown[6];
    char rpi_insurance[6];
    char rpi_capitalized[6];
    char rpi_lien[6];
    char rpi_times30[6];
    char rpi_grade[6];
    double rpi_ym;
    double rpi_preppen;
    double rpi_ym_factor;
    int32_t rpi_nonperforming;
    /* The pointer texts of the record, like those that follow, belong to it and are released by
       pp_free_rpi_texts. A new one needs adding there, and must be null before the first read so
       that the release does not act on a stray address. */
    char *rpi_curserv_formula;
    char *rpi_curwac_formula;
    char *rpi_curpmt_formula;
    char *rpi_amortsched;
    char *rpi_intsched;
    char *rpi_callsched;
    char *rpi_stepupsched;
    char *rpi_callprot;
    char *rpi_drawlockout;
    char *rpi_stepupschedmonths;
    int32_t rpi_prefundterm;
    int32_t rpi_prefundtype;
    double rpi_prefundrate;
    int32_t rpi_prefundnetused;
    int32_t rpi_subst_flag;
    int64_t rpi_subst_date;
    /* Derived from rpi_subst_date and not read from a keyword of its own. Whenever a later record
       replaces the date, this has to be worked out again or the two disagree. */
    int32_t rpi_subst_absmonth; /* absolute month of SUBST_DATE, -32761 while it is 0 */
    char rpi_subst_loan[21];
    int32_t rpi_subst_hist_nmon;
    /* Check this pointer before reading rpi_stepup_n; a pool without a step-up schedule has no
       struct at all, which is different from a struct with zero entries. */
    RPI_STEPUP *rpi_stepup_info; /* owned, may be absent */
    /* Later records of the same pool add entries to these lists, while the scalars around them are
       overwritten. Before another pool is read into the record the lists have to be released, or
       the new pool would inherit the old entries. */
    RPI_ARMC *rpi_armc_list;
    RPI_GEO *rpi_geo_list;
    RPI_ARM *rpi_arm_list;
    double rpi_psa_1mo;
    double rpi_psa_3mo;
    double rpi_psa_6mo;
    double rpi_psa_9mo;
    double rpi_psa_12mo;
    double rpi_psa_life;
    double rpi_cpr_1mo;
    double rpi_cpr_3mo;
    double rpi_cpr_6mo;
    double rpi_cpr_9mo;
    double rpi_cpr_12mo;
    double rpi_cpr_life;
    RPI_LOANDATA *rpi_loandata;
    /* Supplies the field count for the value arrays in rpi_loandata. pp_free_rpi_loandata receives
       nothing but the RPI, so this pointer is its way to that count, and the record file must not
       be closed before the loan data is released. */
    struct DATAPIPE *rpi_loandata_dpp; /* not owned */
    char rpi_sl_descr[21];
    char rpi_sl_school_type[21];
    char rpi_sl_status;
    int32_t rpi_sl_nmon_to_repay;
    int32_t rpi_sl_repay_term;
    int32_t rpi_sl_reset_period;
    int32_t rpi_sl_nmon_to_reset;
    char rpi_sl_indextype[21];
    double rpi_sl_margin_interim;
    double rpi_sl_margin_repay;
    double rpi_sl_ratecap_interim;
    double rpi_sl_ratecap_repay;
    int32_t rpi_sl_isp;
    int32_t rpi_sl_isp_pay_period;
    int32_t rpi_sl_isp_to_next_pay;
    int64_t rpi_sl_isp_next_pay_yyyymmdd;
    int32_t rpi_sl_sap;
    char rpi_sl_sap_indextype[21];
    double rpi_sl_sap_margin_interim;
    double rpi_sl_sap_margin_repay;
    int32_t rpi_sl_sap_pay_period;
    int32_t rpi_sl_sap_to_next_pay;
    int64_t rpi_sl_sap_next_pay_yyyymmdd;
    int32_t rpi_sl_sap_rebate;
    char *rpi_sl_sap_rate_expr;
    double rpi_sl_accruedint;
    int32_t rpi_sl_has_guar;
    double rpi_sl_guar_int_pct;
    double rpi_sl_guar_prn_pct;
    int32_t rpi_sl_int_defer_interim;
    int32_t rpi_sl_intcap_period;
    int32_t rpi_sl_nmon_to_intcap;
    int32_t rpi_sl_nmon_since_repay;
    int32_t rpi_sl_paym_reset_negam;
    int32_t rpi_sl_paym_reset_period;
    int32_t rpi_sl_paym_nmon_to_reset;
    int32_t rpi_sl_force_reset_at_repay;
    double rpi_sl_cons_fee;
    double rpi_sl_repayment_fee;
    /* The five fees run in the order school, grace, deferment, forbearance, repay. The minimum
       payments further down use the same order, as do keywords 335 to 339 and 363 to 367. */
    double rpi_sl_unit_fee_school;
    double rpi_sl_unit_fee_grace;
    double rpi_sl_unit_fee_deferment;
    double rpi_sl_unit_fee_forbearance;
    double rpi_sl_unit_fee_repay;
    /* Room for three characters and the terminator. */
    char rpi_sl_unit_fee_math[4];
    double rpi_sl_units;
    int32_t rpi_sl_ffelp;
    char rpi_sl_loan_type[21];
    int64_t rpi_sl_disbursement_date;
    char *rpi_sl_borr_benefits;
    double rpi_sl_minpmt_amt_school;
    double rpi_sl_minpmt_amt_grace;
    double rpi_sl_minpmt_amt_deferment;
    double rpi_sl_minpmt_amt_forbearance;
    double rpi_sl_minpmt_amt_repay;
    int32_t rpi_sl_index_lookback;
    char rpi_rm_type[21];
    double rpi_rm_servicing_fee;
    double rpi_rm_sched_pmt;
    int32_t rpi_rm_sched_pmt_term;
    double rpi_rm_available_loc;
    double rpi_rm_mip_rate;
    double rpi_rm_max_claim_amount;
    double rpi_rm_principal_limit;
    int32_t rpi_rm_init_per_len;
    double rpi_rm_init_sched_pmt;
    double rpi_rm_init_available_loc;
    double rpi_arrearage_bal;
    double rpi_arrearage_pmt;
    double rpi_maxdraw;
    double rpi_curdraw;
    int32_t rpi_drawterm;
    int32_t rpi_drawterm_to_maturity;
    double rpi_servfee;
    double rpi_xrs_curnet;
    double rpi_forbearance_amount;
    int64_t rpi_forbearance_date;
    char *rpi_forbearance_treatment;
    /* The second forbearance amount has its own treatment text but no date field;
       rpi_forbearance_date stands beside the first amount. */
    double rpi_forbearance2_amount;
    char *rpi_forbearance2_treatment;
    char *rpi_addl_forbearance_method;
    /* This and the next three are separate fields, although their keywords 266 to 269 are
       consecutive. Assign each one by name; stepping a pointer from one to the next is not defined
       by the language. */
    int32_t rpi_nextpay_accrue_ndays;
    int32_t rpi_nextpay_accrue_ndays_1;
    int32_t rpi_nextpay_accrue_ndays_2;
    int32_t rpi_nextpay_accrue_ndays_3;
    double rpi_collect_int_adj;
    double rpi_collect_princ_adj;
    double rpi_accreted_factor;
    int32_t rpi_cdocollat_use_intsched;
    double rpi_pik_rate;
    double rpi_pik_startbal;
    int32_t rpi_cdo_curbal_incl_pik;
    int32_t rpi_cdo_curbal_is_stale;
    int32_t rpi_cdo_curbal_use_norva;
    double rpi_deferint;
    double rpi_pct_principal;
    double rpi_pct_interest;
    int32_t rpi_no_check;
    int32_t rpi_loanmod;
    int64_t rpi_loanmod_date;
    /* The terms before a modification are kept apart from rpi_origterm, rpi_ioperiod,
       rpi_amorttype and rpi_balloonterm, so both sets can be held at once and neither overwrites
       the other. */
    double rpi_premod_rate;
    int32_t rpi_premod_origterm;
    int32_t rpi_premod_ioperiod;
    int32_t rpi_premod_amorttype;
    int32_t rpi_premod_balloonterm;
    char rpi_premod_fix_flt[6];
    int32_t rpi_mbspool_asof_mm;
    int32_t rpi_mbspool_encrypted;
    int32_t rpi_mbspool_format_version;
    /* The next-stage values sit on the record itself and not in a list, so a pool holds one set of
       them. A later record with a value that is not empty replaces the earlier one and does not
       add a second stage. */
    int64_t rpi_nextstage_resetdate;
    char rpi_nextstage_indexname[21];
    double rpi_nextstage_margin;
    char rpi_nextstage_daycountname[21];
    int32_t rpi_nextstage_businessday;
    int32_t rpi_nextstage_paymfreq;
    char rpi_nextstage_subindex[25];
    int64_t rpi_nextstage_startdate;
    char *rpi_nextstage_margin_formula;
    double rpi_nextstage_lifeflr;
    int32_t rpi_nextstage_resetper;
    int32_t rpi_nextstage_paymresetper;
    int64_t rpi_nextstage_paymresetdate;
    double rpi_serv_reimbursement;
    double rpi_trust_adjustment;
    double rpi_arm_premod_wac;
    int32_t rpi_data_verified;
    char *rpi_city;
    char *rpi_street;
    double rpi_constant_pmt;
    int32_t rpi_constant_pmt_no_negam;
    int32_t rpi_constant_pmt_cur_remterm;
    char *rpi_wb_curval_formula;
    char *rpi_wb_liqval_frac_formula;
    /* Unlike the scalar fields, entries here are matched by name, so a later record can add a new
       item or refer to one already in the list. */
    RPI_WB_EXPENSE *rpi_wb_expense_list;
    RPI_WB_INCOME *rpi_wb_income_list;
} RPI;

/* ---- The open pool pipe ---- */

struct POOLPIPE;
/* The callback receives the pool pipe itself and can reach the opener's context through pp_user.
   Messages raised by the record file arrive here too: that file is given the pool pipe as its
   context, and pp_dp_msg_trampoline passes the text on. */
typedef void (*PP_MSG_FCN)(struct POOLPIPE *ppp, const char *msg);
/* Runs per record and not per pool, so a pool spread over three records is seen more than once.
   The flag tells a pool's first record from one that continues it, which matters to a hook that
   counts pools or resets totals. */
typedef void (*PP_REC_FCN)(struct POOLPIPE *ppp, int continuation);

/* Opening fills the field-number table and each read refills pp_rpip. The filters, the record hook
   and pp_one_record are not arguments of the open functions, so the caller sets them on the
   returned struct before the first read they should affect. */
typedef struct POOLPIPE {
    /* Free the chain through its head. Freeing a member from the middle also frees those behind it
       and leaves the one in front pointing at released memory. */
    struct POOLPIPE *pp_next;     /* next pool pipe of a chain, owned */
    char *pp_fn;                  /* file name, owned */
    /* Needed until pp_rpip is released, because the loan data takes its array length from a record
       file. Release the raw pool record first and close this afterwards. */
    struct DATAPIPE *pp_dpp;      /* the record file, owned */
    /* The next read replaces the contents, so pointers taken from here last only until then. Copy
       a text, or move it out and leave the field empty, to keep it longer. */
    RPI *pp_rpip;                 /* the last pool read, owned */
    /* Check for -1 before fetching a value: in a file without CUSIP, pp_fldno[4] is -1, and
       passing that to pp_fld_text produces an error message instead of an empty text. Zeroing the
       table is not enough to mark keywords absent, since 0 is not the absent value. */
    int32_t pp_fldno[PP_N_KEYWORDS]; /* field number of each keyword, -1 absent */
    /* Send texts through pp_send_msg, which copes with a missing callback, instead of calling this
       pointer directly. */
    PP_MSG_FCN pp_msg_fcn;        /* may be absent */
    /* Handed over as userp on opening and not owned, so freeing the pool pipe leaves it to the
       opener. */
    void *pp_user;                /* the opener's context */
    PP_REC_FCN pp_rec_fcn;        /* per-record hook, may be absent */
    /* These three pointers refer to the caller's own text, which must stay valid and unchanged for
       as long as reads may use it. Clear them before releasing that text. */
    const char *pp_dealname;      /* filters, the caller's */
    const char *pp_dealname_prefix;
    const char *pp_alternate_id;
    /* When set, later records of the same pool are not merged in. A pool of three records then
       yields one record's scalars and list entries, so its lists may be incomplete. */
    int32_t pp_one_record;        /* read only the record found */
    /* One flag covers both loan-data prefixes, so it does not tell which of the two the file uses. */
    int32_t pp_has_loandata;      /* a "@LD_" or "@LDX_" field */
    /* Kept separate from pp_has_loandata: a file may carry either family, both or neither, so test
       each flag on its own. */
    int32_t pp_has_loanval;       /* a "@LV_" field */
} POOLPIPE;

/* ---- Opening and freeing ---- */

/* Opens a pool pipe file; the format comes from the format file when one
** is named, else from the format lines (null-terminated) when given, else
** from the file's own header. None on failure, with nothing left behind. */
POOLPIPE *pp_init_poolpipe_full(const char *fn, const char *const *fmt_lines, const char *fmt_fn,
                                PP_MSG_FCN msg_fcn, void *userp);
/* There is no format-file argument here, so the format comes from the given lines or, without
   them, from the file's own header. Check the result for null, and release it with
   pp_free_poolpipe. */
POOLPIPE *pp_init_poolpipe(const char *fn, const char *const *fmt_lines, PP_MSG_FCN msg_fcn, void *userp);
/* Frees the pool pipe and its chain and clears the pointer. */
void pp_free_poolpipe(POOLPIPE **pppp);

/* ---- Reading ---- */

/* Reads one pool into pp_rpip: mode 0 the next record in file order, 1 an
** exact search for the key from the start, 2 the first pool number not
** below the key. In modes 0 and 2 the key buffer (keysize characters,
** terminator included) receives the pool number read; a pool number that
** does not fit is refused with a message. Mode 0 may pass no buffer.
** 0 when a pool was read, 1 otherwise. */
int pp_read_one_pool(POOLPIPE *ppp, char *key, size_t keysize, int mode);

#endif
