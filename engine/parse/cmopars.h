/*
** Deal-language records read by the deal parsers.
**
** This far it holds the three small records that govern interest accrual
** and payment dates: the day-count rule (DAYCOUNT), the business-day rule
** (BUSINESSDAY) and the business centre with its holiday list (BDCENTER).
** The date arithmetic that applies them is in sys/cmodates.h.
**
** Ownership: a DAYCOUNT or BUSINESSDAY rule belongs to the record that
** holds it (pool servicing record, stage, block, expense, hedge leg, deal
** clock) and is freed with it; a rule's method vector and its COMBINATION
** component list belong to the rule. A BDCENTER belongs to the shared
** environment; rules only point to it. All are plain records, allocated
** zero-filled through the system allocator.
*/
#ifndef CMOPARS_H
#define CMOPARS_H

#include <cstdint>

/* ---- Payment-rule argument keywords ---- */

/* The argument keywords of payment rules, PRIOR .. DRF_SCHED, then NULL; an
** argument's item number 9601 + i stands for entry i. */
enum { ARGKEY_COUNT = 33 };
extern const char *const argkey_list[];

/* ---- The number reader's character classes ---- */

/* Class codes: a digit is its value 0 .. 9; the others are single bits. */
enum {
    CHRTYPE_OTHER = 16,
    CHRTYPE_PLUS = 32,
    CHRTYPE_MINUS = 64,
    CHRTYPE_PERCENT = 128,
    CHRTYPE_OPEN = 256,
    CHRTYPE_TERMINATOR = 512,
    CHRTYPE_BLANK = 1024,
    CHRTYPE_END = 2048,
    CHRTYPE_POINT = 4096,
    CHRTYPE_EXPONENT = 8192,
    CHRTYPE_COMMA = 16384
};

/* Fills the 256 entries of the table, one per byte value. */
void cm_init_char_types(uint16_t *types);

/* ---- Day-count rules ---- */

/* Day-count methods (blk_daycount_list); the value is the index. */
enum {
    DAYCOUNT_30360 = 0,
    DAYCOUNT_ACTUAL360 = 1,
    DAYCOUNT_ACTUAL365 = 2,
    DAYCOUNT_ACTUALACTUAL = 3,
    DAYCOUNT_30365 = 4,
    DAYCOUNT_ACTUALCY360 = 5,
    DAYCOUNT_ACTUALCY365 = 6,
    DAYCOUNT_VECTOR = 7,
    DAYCOUNT_UNSET = 0xFF /* the method byte read unsigned: no method of its own */
};

/* The method names by code: "30360" .. "VECTOR", then NULL. */
extern const char *const blk_daycount_list[];

/* A day-count rule; no rule means 30/360. */
typedef struct DAYCOUNT {
    signed char daycount_method; /* DAYCOUNT_*; 0xFF (-1 read signed): unset */
    unsigned char daycount_bond; /* 1 when the phrase began with BOND */
    int daycount_nvect;          /* VECTOR: the last index n, else 0 */
    int *daycount_vmethods;      /* VECTOR: n + 1 methods, one per period from
                                 ** period 0, the last serving every later
                                 ** one; or NULL */
} DAYCOUNT;

/* ---- Business centres ---- */

enum {
    BDCENTER_MAX_HOLIDAYS = 2000,
    BDCENTER_HOLIDAY_END = 99999999, /* the entry after the last holiday */
    BDCENTER_DAYMAP_SIZE = 13 * 32   /* month 0..12 by day 0..31 */
};

/* A business centre: a holiday calendar of the environment. */
typedef struct BDCENTER {
    int bdcenter_no;                 /* its slot in the environment's table */
    char *bdcenter_hol_fname;        /* "%sHOL_%s.IDL" */
    int64_t *bdcenter_holidays;      /* YYYYMMDD, strictly ascending, then
                                     ** BDCENTER_HOLIDAY_END */
    int bdcenter_nholidays;          /* without the end entry */
    unsigned char bdcenter_cdi_mark; /* set up while a top deal read its base file */
    /* Index month * 32 + day: bit (year mod 8) is set when that month and
    ** day is a holiday in some year with that remainder. */
    unsigned char bdcenter_daymap[BDCENTER_DAYMAP_SIZE];
    struct BDCENTER **bdcenter_v_comp_bdcenter; /* components of a combined centre */
} BDCENTER;

/* ---- Business-day rules ---- */

/* Business-day methods (blk_businessday_list); the value is the index. */
enum {
    BDAY_NONE = 0,
    BDAY_FOLLOWING = 1,
    BDAY_PRECEDING = 2,
    BDAY_MFOLLOWING = 3,
    BDAY_MFEOM = 4,
    BDAY_PREV_EOM = 5,
    BDAY_ABSOLUTE = 6,
    BDAY_OFFSET = 7,
    BDAY_CD_OFFSET = 8,
    BDAY_CD_OFFSET_30360 = 9,
    BDAY_EOM_NONE = 10,
    BDAY_EOM_FOLLOWING = 11,
    BDAY_FOLLOWING_OFFSET = 12,
    BDAY_COMBINATION = 13
};

/* Kinds of COMBINATION components (businessday_comb_list). */
enum { BDAY_COMB_SEQ = 0, BDAY_COMB_LATER_OF = 1, BDAY_COMB_EARLIER_OF = 2 };

/* The method names by code: "NONE" .. "COMBINATION", then NULL. */
extern const char *const blk_businessday_list[];

/* The component kinds by code: "SEQ", "LATER_OF", "EARLIER_OF", then NULL. */
extern const char *const businessday_comb_list[];

struct BUSINESSDAY;

/* One component of a COMBINATION rule. */
typedef struct BDAY_COMP {
    struct BDAY_COMP *bdcomp_next;
    struct BUSINESSDAY *bdcomp_bdayp; /* the component's own rule */
    int bdcomp_kind;                  /* BDAY_COMB_*; the first is SEQ */
} BDAY_COMP;

/* A business-day rule; no rule means NONE. */
typedef struct BUSINESSDAY {
    signed char bday_method; /* BDAY_* */
    int bday_ndays;          /* the day or offset of ABSOLUTE, OFFSET,
                             ** CD_OFFSET, CD_OFFSET_30360, FOLLOWING_OFFSET;
                             ** for COMBINATION the number of the combined
                             ** rule in the environment's list */
    BDAY_COMP *bday_comps;   /* COMBINATION: the components in order */
    BDCENTER *bday_bdcp;     /* the centre whose calendar applies, or NULL */
    int bday_hol_hint;       /* where the last holiday search ended; written
                             ** by the business-day routines */
    unsigned char bday_extra[8]; /* copied with the record */
} BUSINESSDAY;

#endif
