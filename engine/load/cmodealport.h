/*
** The services deal loading calls (cmodealport.cpp): the decoded portfolio
** string and its information-only checks, a text copy without quotes, and
** small accessors of the deal record.
**
** The decoded portfolio string belongs to the deal (cmo_dealportstr): each
** entry owns its text; the description points into the module's table. The
** deal's release frees the list with cmo_free_dealportstr_decode.
*/
#ifndef CMODEALPORT_H
#define CMODEALPORT_H

#include <cstddef>
#include <cstdint>

typedef struct CMO CMO;

struct PAY_RULE_ARG;

/* ---- The decoded portfolio string ---- */
enum { DEALPORTSTR_NKEYS = 47, DEALPORTSTR_INFO_ONLY = 27 };

typedef struct DEALPORTSTR {
    struct DEALPORTSTR *dps_next;
    int32_t dps_key;             /* position in the key table; 0 "UNDEFINED" */
    char *dps_text;              /* owned copy, or NULL */
    const char *dps_description; /* the key's standard description (not owned) */
} DEALPORTSTR;

/* The key and the description at a position of the table, NULL outside it. */
const char *cm_dealportstr_key(int pos);
const char *cm_dealportstr_description(int pos);
/* Frees every entry and clears the head. */
void cmo_free_dealportstr_decode(CMO *cmop, DEALPORTSTR **headpp);

/* ---- Texts ---- */
/* Copies src without its leading and trailing blanks and double quotes
** (inner ones stay) into dest of size bytes. A source of only blanks and
** quotes leaves dest unchanged (0). A text that does not fit with its
** terminator is refused: dest is unchanged and the result is 1. */
int strcpy_except_quotes(char *dest, size_t size, const char *src);

/* ---- Deal-record accessors ---- */
/* The text of the first DEALNAME alias (DEFINE ALIAS), or NULL. */
const char *cm_alias_dealname(CMO *cmop);
/* The deal's update rules (CMO_MAX_UPDATE_RULES + 1 slots), or NULL. */
char **cm_update_rules(CMO *cmop);
/* Whether the deal's payment rules include debugging rules. */
int cm_deal_has_debug_rules(CMO *cmop);
/* 1 when the payment-rule argument's accrual code is 1. */
int cm_pra_accrues(CMO *cmop, const struct PAY_RULE_ARG *prap);

#endif
