/*
** What the deal-script modules (cmoscript*.cpp) share: memory helpers,
** the string-code test, the reader's cursor, and the kind callbacks.
*/
#ifndef CMOSCRIPT_INT_H
#define CMOSCRIPT_INT_H

#include <string>

#include "engine/scripts/cmoscript.h"

/* 1 for a value in the range of string codes. */
bool cmo_script_is_string_code(double v);
/* Releases a node's kind statement record (sn_stmt). */
void cmo_script_free_stmt(CMO *cmop, SCRIPT_NODE *np);

/* Zero-filled memory of the deal's context. */
void *cmo_script_alloc(CMO *cmop, size_t n);
/* A copy of the text in the deal's memory. */
char *cmo_script_strdup(CMO *cmop, const char *text);
/* Appends a copy of the text to the list. */
void cmo_script_add_name(CMO *cmop, STRV *strvp, const char *text);
/* printf into a std::string. */
std::string cmo_script_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Appends a line to the root script's source text. */
void cmo_script_keep_source(CMO *cmop, SCRIPT_HANDLE *shp, const char *text);

/* The reader's cursor and record. */
char *&cmo_script_cursor(CMO *cmop);
/* Steps over white space at the cursor; returns the cursor. */
char *cmo_script_skip_white(CMO *cmop);
/* Moves the cursor to the end of the record. */
void cmo_script_skip_record(CMO *cmop);
/* 1 when the word at the cursor (after blanks) is exactly word, as a
** whole word; the cursor is moved past it when consume is set. */
int cmo_script_word_is(CMO *cmop, const char *word, int consume);
/* Raises a fatal error of the deal with the message. */
[[noreturn]] void cmo_script_fatal(CMO *cmop, const std::string &msg);

/* The root script of a FUNCTION. */
SCRIPT_HANDLE *cmo_script_root(SCRIPT_HANDLE *shp);

/* Kind callbacks. */
int cm_pars_script_PREPAY(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE **listpp, SCRIPT_NODE **lastpp, int *statusp);
int cm_exec_script_PREPAY(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np);
int cm_pars_script_PAYRULE(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE **listpp, SCRIPT_NODE **lastpp, int *statusp);
int cm_exec_script_PAYRULE(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np);
/* The listing text of a PAYRULE statement (empty for xxPAY). */
void cm_list_script_PAYRULE(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np, char *buf, int bufsize);

#endif
