/*
** Numeric helpers, identifier check digits and version comparison.
**
** Small routines shared by the formula engine's built-in functions, the
** deal reader and the library version check: rounding to a multiple with a
** tolerance, integer powers, linear interpolation, the greatest common
** divisor, seeding the C library's pseudo-random generator, the CUSIP and
** ISIN check digits, and the ordering of library and deal-language version
** texts ("3.4e", "3.4eB1", "3.4e_1"), and the decimal accumulator through
** which the number readers turn written digits into the nearest double.
**
** Ownership: nothing here allocates or keeps state (randomize_init seeds the
** C library's generator; a NORVA_DECIMAL is the caller's).
*/
#ifndef NORVA_COMMUTIL_NUM_H
#define NORVA_COMMUTIL_NUM_H

/* ---- Rounding, powers, interpolation ---- */

/* x rounded to a multiple of |step|: up for a positive step, down for a
** negative one; a value within tolerance * |x| of a multiple stays on it.
** A negative x is rounded by its magnitude and the sign put back. */
double norva_ceil(double x, double step, double tolerance);

/* x to the int power n by repeated squaring (the power comes first);
** n = 0 gives 1, a negative n gives 1 / x^|n|. */
double norva_ipow(int n, double x);

/* The value at x of the line through (x1, y1) and (x2, y2); y1 when x1
** equals x2. */
double linappr(double x1, double y1, double x2, double y2, double x);

/* ---- Decimal digits to the nearest double ---- */

/* Significant digits a NORVA_DECIMAL keeps; later ones only mark that the
** value lies above the kept digits, which is all the rounding needs. */
#define NORVA_DECIMAL_MAX_DIGITS 800

/* The digits of a written decimal number, as a reader meets them: value =
** dec_digits x 10^dec_scale. A zero-filled record is an empty number. */
typedef struct NORVA_DECIMAL {
    char dec_digits[NORVA_DECIMAL_MAX_DIGITS]; /* significant digits, no leading zeros */
    int dec_n;                                 /* digits kept */
    int dec_scale;                             /* power of ten of the last kept digit */
    int dec_frac_places;                       /* fraction places taken so far */
    unsigned char dec_sticky;                  /* a non-zero digit beyond the kept ones */
} NORVA_DECIMAL;

/* Makes the record an empty number (as zero-filling does). */
void norva_decimal_init(NORVA_DECIMAL *decp);

/* Adds a digit (0..9) of the integer part. */
void norva_decimal_int_digit(NORVA_DECIMAL *decp, int digit);

/* Adds a digit of the fraction at decimal place place (1 for the first
** digit after the point); places skipped since the last one count as zeros. */
void norva_decimal_frac_digit(NORVA_DECIMAL *decp, int digit, int place);

/* The double nearest to the number times 10^exp10, rounded once (as strtod
** rounds the same text): 0 for a number without non-zero digits, an
** infinity or 0 beyond the range of doubles. */
double norva_decimal_value(const NORVA_DECIMAL *decp, int exp10);

/* ---- Integers and the random generator ---- */

/* Greatest common divisor by Euclid's rule. Meant for two positive ints;
** a 0 argument gives the magnitude of the other (0 for two zeros) and
** negative arguments are taken by their magnitudes. */
int gcd(int a, int b);

/* Seeds the C library's generator and returns the seed used: 17 when the
** flag is 0, else the seed given, or the current time in seconds when the
** seed is negative. */
long randomize_init(int flag, long seed);

/* ---- Security identifier check digits ---- */

/* CUSIP check digit 0..9 of the first 8 characters of an 8- or 9-character
** code; -1 for another length, -2 for a character without a value. */
int cusip_chk_digit_calc(const char *code);

/* 0 when a 9-character code carries its right check digit, 1 when the ninth
** character is another one or the code has 8 characters, 2 for another
** length or a character without a value. */
int cusip_chk_digit_validate(const char *code);

/* ISIN check digit 0..9 over the first 11 characters of an 11- or
** 12-character code; -1 for another length, -2 for a character without a
** value. */
int isin_calc_check_digit(const char *code);

/* ---- Version texts ---- */

/* Below 0, 0 or above 0 as version text a is older than, equal to or newer
** than b (case-blind; a leading '_' of b is skipped). */
int norvasys_version_cmp(const char *a, const char *b);

#endif
