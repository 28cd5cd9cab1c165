/*
** Internal header of the pool pipe module (poolpipe*.cpp): the conversion
** of a record into the raw pool record and the release of its lists. Not
** for callers outside the module.
*/
#ifndef POOLDATA_POOLPIPE_INT_H
#define POOLDATA_POOLPIPE_INT_H

#include <cstdint>
#include <string>

#include "engine/pooldata/poolpipe.h"

/* ---- Memory: the system allocator with the no-deal fatal exit ---- */
void *pp_take(int64_t bytes);
void pp_drop(void *p, int64_t bytes);
char *pp_strdup(const char *text);
void pp_free_str(char **textp);

/* ---- Messages ---- */
/* Sends a text to the pool pipe's message callback, when there is one. */
void pp_send_msg(POOLPIPE *ppp, const char *msg);
/* The message callback of the pool pipe's record file (context: the pool pipe). */
void pp_dp_msg_trampoline(void *userp, const char *msg);

/* ---- Conversion of the current record ---- */
int pp_dpp_to_rpi(POOLPIPE *ppp, int continuation);

/* ---- Release of the raw pool record's lists ---- */
void pp_free_rpi_wb_income_list(RPI *rpip);
void pp_free_rpi_wb_expense_list(RPI *rpip);
void pp_free_rpi_stepup_info(RPI *rpip);
void pp_free_rpi_arm_list(RPI *rpip);
void pp_free_rpi_armc_list(RPI *rpip);
void pp_free_rpi_geo_list(RPI *rpip);
void pp_free_rpi_loandata(RPI *rpip);
void pp_free_rpi_balloon_ext_list(RPI *rpip);
/* Releases every owned text of the record (not of its lists). */
void pp_free_rpi_texts(RPI *rpip);
/* Every list, the owned texts, then the record; the pointer is cleared. */
void pp_free_rpi(RPI **rpipp);

/* ---- Text values of the current record ---- */
/* The text of a field of the current record: true with the text (empty
** when the field has no value); false after the record file's message
** when the field is not a text field or its number is bad. */
bool pp_fld_text(POOLPIPE *ppp, int fldno, std::string *out);

#endif
