/*
** Strings, string lists and string vectors.
**
** The shared routines on zero-terminated byte strings: comparisons and list
** look-ups for the keyword parsers, case conversion, trimming and blank
** handling, substring search, tokenizing and splitting, numbers written as
** text, the argument checks of command-line style readers, and the growable
** string vector STRV.
**
** Character classes are those of the C locale (unsigned-char casts): a
** "blank" is the space character alone; "white space" is any space or
** control character.
**
** A string list is an array of string pointers ended by a NULL entry; a
** counted array of n strings has no terminator.
**
** Ownership: the in-place routines change the caller's text and allocate
** nothing. norvasys_split_string2, norvasys_append_strvect and the STRV
** routines allocate with the caller's system block (no error function); what
** they return belongs to the caller and is freed with the matching routine
** here and the same system block. A STRV holds pointers and never copies a
** string; norvasys_strv_free_str is the one that frees the strings too.
**
** Every routine is a free function; only find_choice keeps a value between
** calls, and that value is per thread.
*/
#ifndef NORVA_COMMUTIL_STR_H
#define NORVA_COMMUTIL_STR_H

#include <cstdint>
#include <string>

#include "sys/commutil_mem.h"

/* The growable string vector. */
typedef struct STRV {
    int strv_n;     /* number of strings held (the only authority on it) */
    int strv_max;   /* slots available, excluding the one spare slot */
    int strv_grow;  /* grow step: 20 */
    char **strv_v;  /* strv_max + 1 slots, zero-filled when allocated */
} STRV;

/* ---- Comparisons and look-ups (-1: not found) ---- */
/* printf into a string of whatever length the text needs. */
std::string str_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

int cmpclist(const char *text, const char *const *list);
int cmpclist_nocase(const char *text, const char *const *list);
int cmpmemclist(const char *text, const char *const *list);
int cmplelist(const char *text, const char *const *list);
int qcmpclist(const char *text, const char *const *arr, int n);
int find_choice(const char *text, const char *const *arr, int n);
int norva_samestr_nocase(const char *a, const char *b);
int strcmp_upto_len2(const char *a, const char *b);
int strcmp_upto_first_space(const char *a, const char *b);
int strcmp_mod_spaces(const char *a, const char *b);
int str_match(const char *pattern, const char *text);

/* ---- Lengths ---- */
int64_t norvasys_safe_strlen(const char *text); /* 0 for NULL */
int generic_strlen(const char *text);           /* 0 for NULL */

/* ---- In-place edits and copies ---- */
void upcasestr(char *text);
int upcasestr_len(char *text);
void locasestr(char *text);
void propcasestr(char *text);
/* Copies into dst of dstcap bytes, cut to fit with its terminator kept
** (dstcap 0: nothing written). norva_strcpy is overlap-safe. */
void upcasecpy(char *dst, size_t dstcap, const char *src);
char *norva_strcpy(char *dst, size_t dstcap, const char *src);
void truncstr(char *text);
int truncstr_len(char *text, int n);
char *ltrncstr(char *text);
const char *ltrncstr(const char *text);
void str_collapse(char *text);
void str_compress(char *text);
void str_strip(char *text, const char *set);
void str_strip_substr(char *text, const char *const *list);
/* n blanks and a terminator into text of cap bytes, cut to cap - 1 blanks;
** returns the number of blanks written. */
int blank_string(char *text, size_t cap, int n);
char *truncstr_fn2path(char *path);
void trim_float_decimals(char *numtext, int n);
void trim_float_decimals_limited(char *numtext, int n, int max);
int digitstr(const char *text);
int isdigit_str(const char *text);

/* ---- Substring search ---- */
/* n = 0 first occurrence, n > 0 the (n+1)-th, n < 0 the |n|-th from the end;
** needle_len < 0 means the needle's own length. Occurrences do not overlap.
** When the result is NULL, *countp (if given) receives the number of
** occurrences found. */
const char *norvasys_strstr_offset(const char *text, const char *needle, int n, int needle_len, int *countp);
char *norvasys_strstr_offset(char *text, const char *needle, int n, int needle_len, int *countp);
const char *strstr_last(const char *text, const char *needle);
char *strstr_last(char *text, const char *needle);

/* ---- Tokens ---- */
/* Copies the next token into tok (at most tokcap - 1 characters and a
** terminator: a longer token is cut) and leaves the cursor on the delimiter
** that ends it. skip set: runs of delimiters separate; clear: exactly one
** delimiter is skipped, so adjacent delimiters enclose an empty token.
** Returns tok, or NULL when no token is left (or tokcap < 1). */
char *norva_strtok(const char **cursorp, const char *delims, char *tok, int tokcap, int skip);
char *norva_strtok(char **cursorp, const char *delims, char *tok, int tokcap, int skip);
char *Strtok(const char **cursorp, const char *delims, char *tok, int tokcap);
char *Strtok(char **cursorp, const char *delims, char *tok, int tokcap);

/* A new NULL-terminated list of at most max trimmed copies of the tokens of
** text (runs of delimiters separate); *countp receives their count. NULL
** text: NULL and count 0. Free with Norvasys_free_vector_of_strings(&list,
** count, sysp). The error function is not used. */
char **norvasys_split_string2(const char *delims, const char *text, int max, int *countp, NORVASYS *sysp,
                              NORVASYS_ERRFCN errfcn);

/* ---- Numbers as text ---- */
/* Decimals are limited to 100. */
int float_decimals(int min, int max, double value);
double truncdbl(int decimals, double value);

/* ---- Argument checks of command-line style readers ---- */
/* 0 when argv[index] exists and is not an option word ('-' and a letter:
** absolute paths and negative numbers are values); otherwise reports and
** returns 1 (when the error path returns). */
int norvasys_enuf_args(int index, int argc, char *const *argv, const char *optname, NORVASYS *sysp,
                       NORVASYS_ERRFCN errfcn);
void norvasys_arg_errexit(const char *msg, char *const *argv, int index, NORVASYS *sysp, NORVASYS_ERRFCN errfcn);

/* ---- String vectors and lists ---- */
STRV *norvasys_strv_init(int capacity, NORVASYS *sysp);
/* Appends the pointer; returns the new count, or -1 when the vector is NULL
** or could not grow. */
int norvasys_strv_add(STRV *strvp, const void *str, NORVASYS *sysp);
char *norvasys_strv_remove(STRV *strvp, const void *str, int by_pointer, void *ignored);
void norvasys_strv_free(STRV **strvpp, NORVASYS *sysp);
void norvasys_strv_free_str(STRV **strvpp, NORVASYS *sysp);
void Norvasys_free_vector_of_strings(char ***arrpp, int n, NORVASYS *sysp);
/* A new list of the entries of a then b (strings shared); NULL lists count
** as empty. */
char **norvasys_append_strvect(char *const *a, char *const *b, NORVASYS *sysp);

#endif
