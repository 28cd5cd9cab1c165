/*
** The numbers the argument binder writes into formula text in place of
** names: the contract between the binder (cmopars_args.cpp) and the
** evaluator of deal functions, which both include this header.
*/
#ifndef ENGINE_PARSE_CMOBIND_H
#define ENGINE_PARSE_CMOBIND_H

enum {
    /* an expression-valued reference: the marker, then the table index */
    CMOBIND_EXPR_REF = 9632,
    /* an index subname: 400 + its subname number */
    CMOBIND_SUBNAME_BASE = 400,
    /* a zone reference of an index by lag: 10000 + lag */
    CMOBIND_ZONE_LAG_BASE = 10000,
    /* a rating agency or prepayment script: 10000 + its index */
    CMOBIND_AGENCY_BASE = 10000,
    CMOBIND_SCRIPT_BASE = 10000,
    /* a PV_CLASS schedule "SCH_n": 30000 + n */
    CMOBIND_SCHED_BASE = 30000,
    /* PV_HEDGE of all legs */
    CMOBIND_ALL_LEGS = 1001,
    /* the WK1 marker of ABS summary information */
    CMOBIND_WK1 = -888,
    /* a lag of n months (LAGMON_n): 9001 + n; LAGMON_-1 is kept as -1 */
    CMOBIND_LAGMON_BASE = 9001,
    /* a lag written before the current period: 9500 - k */
    CMOBIND_LAGBACK_BASE = 9500,
    /* a business-day convention with its offset: convention * 1000 + offset */
    CMOBIND_BDAY_SCALE = 1000,
    /* the RECALC flag, NO_CHECK and INIT written as 1 */
    CMOBIND_FLAG_ON = 1,
    /* DEFAULT of a day count, convention or expression */
    CMOBIND_DEFAULT = -1,
};

/* A class is written as its negative class number. */
inline int cmobind_class(int class_no) { return -class_no; }
inline bool cmobind_is_class(int n) { return n < 0; }

/* A two-letter state code: (first - 'A') * 26 + (second - 'A'). */
inline int cmobind_state(char first, char second) { return (first - 'A') * 26 + (second - 'A'); }
inline void cmobind_state_chars(int code, char *first, char *second)
{
    *first = (char)('A' + code / 26);
    *second = (char)('A' + code % 26);
}

/* A business-day convention that takes an offset, with the offset: for an
** offset of 0 or more convention * 1000 + offset, for a negative one
** offset - convention * 1000 (OFFSET -2: -7002, OFFSET 3: 7003). */
inline int cmobind_bday_offset(int convention, int offset)
{
    return offset >= 0 ? convention * CMOBIND_BDAY_SCALE + offset : offset - convention * CMOBIND_BDAY_SCALE;
}
/* The convention and offset back from a number of cmobind_bday_offset;
** a number below 1000 in magnitude is a bare convention. */
inline void cmobind_bday_split(int n, int *convention, int *offset)
{
    if (n >= CMOBIND_BDAY_SCALE) {
        *convention = n / CMOBIND_BDAY_SCALE;
        *offset = n % CMOBIND_BDAY_SCALE;
    } else if (n <= -CMOBIND_BDAY_SCALE) {
        *convention = (-n) / CMOBIND_BDAY_SCALE;
        *offset = -((-n) % CMOBIND_BDAY_SCALE);
    } else {
        *convention = n;
        *offset = 0;
    }
}
/* Conventions that take a day offset: ABSOLUTE, OFFSET, CD_OFFSET,
** CD_OFFSET_30360 and FOLLOWING_OFFSET. */
inline bool cmobind_bday_takes_offset(int convention)
{
    return (convention >= 6 && convention <= 9) || convention == 12;
}

#endif
