/*
** Internal header of the merge of a raw pool record into the connection
** (pool_rpi*.cpp): the empty-value tests of the raw record, the owned-text
** moves, the formula slots, and the parts of the merge kept in their own
** files (ARM stages, deal-kind terms).
*/
#ifndef POOLDATA_POOL_RPI_INT_H
#define POOLDATA_POOL_RPI_INT_H

#include <cstdint>
#include <cstring>

#include "formula/parseval.h"

struct MPL;
struct RPI;
struct MPL_ARM;

namespace pool_rpi {

/* Empty values of a raw pool record. */
constexpr int32_t NA_I = -32761;
constexpr double NA_D = -1e29;

inline bool gi(int32_t v) { return v != NA_I; }
inline bool gd(double v) { return v != NA_D; }
inline bool gdt(int64_t v) { return v != 0; }
inline bool gt(const char *s) { return s && *s; }

void *take(int64_t bytes);
void drop(void *p, int64_t bytes);
void drop_text(char **textp);
/* An owned copy of a text (none for none). */
char *dup_text(const char *s);
/* Moves an owned text of the raw record into a connection field: the old
** value is released and the record's field cleared. */
void move_text(char **dstp, char **srcp);
/* Copies at most size - 1 characters, terminated. */
void copy_fixed(char *dst, size_t size, const char *src);

/* A pool formula: trailing blanks, control characters and ";" removed,
** stored as a placeholder formula over the slot's previous one. With
** remove_rule, a text beginning "REMOVE" leaves the slot empty. */
void set_formula(EXPR *slotp, const char *text, int remove_rule);

/* The month count from mpl_date to a YYYYMMDD date. */
int months_from_date(const MPL *mplp, int64_t date);

/* The pool record's name, for messages. */
const char *pool_name(const MPL *mplp);

/* The deal record's type and collateral kind of the connection's handle:
** 0 without a handle. */
int deal_type(const MPL *mplp);
int deal_kind(const MPL *mplp);

/* The ARM steps of the merge: 0, or 1 when the merge stops. */
int merge_arm(MPL *mplp, RPI *rpip, int ovr);
/* The deal-kind steps of the merge: 0, or 1 when the merge stops. */
int merge_deal_kind(MPL *mplp, RPI *rpip);

} // namespace pool_rpi

#endif
