#pragma once
/*
** Trigger miscellaneous values (MISCVALs) and the reset of trigger values
** before each update file.
*/
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/lang/cmodeclare.h"

struct CMO;

enum { TRIG_MISCVAL_HISTORY = 1249, TRIG_MISCVAL_HISTORY_SET = 12 };

/* One named miscellaneous value of a trigger, kept in the trigger's
** trig_miscvals chain in order of creation. */
typedef struct TRIGMISCVAL {
    struct TRIGMISCVAL *tmv_next;
    char *tmv_name;      /* owned */
    char *tmv_full_name; /* owned, or NULL */
    int32_t tmv_no;      /* one more than the last entry's number when made */
    double tmv_orig;
    double tmv_val;      /* CMO_VALUE_NA when made */
    double tmv_start;
    EXPR tmv_expr;
    char *tmv_orig_text; /* the ORIG_MISCVAL value as written, owned */
    double *tmv_history; /* TRIG_MISCVAL_HISTORY doubles, or NULL */
} TRIGMISCVAL;

/* The MISCVAL of that exact name; with create set a missing one is
** appended (tmv_val NA, every other value 0). */
TRIGMISCVAL *cm_trigmiscval_entry(CMO *cmop, TRIGGER *trigp, const char *name, int create);
/* The same under the look-up's own name; the three-argument form
** (cmodefine_svc.h) gives the formula binder the MISCVAL's number. */
TRIGMISCVAL *cm_trigmiscvalp(CMO *cmop, TRIGGER *trigp, const char *name, int create);

/* Every trigger of the deal reset with mode 1 of cm_init_trigger, as
** before each update file is read. */
void cm_reset_triggers_for_update(CMO *cmop);

/* Releases the trigger's MISCVALs (with the trigger, when the deal is freed). */
void cm_free_trigmiscvals(CMO *cmop, TRIGGER *trigp);

/* The generated formula of a TRIGVAL word other than FORMULA (FAIL_PERIODS
** and PASS_PERIODS read their period count at the cursor); NULL for codes
** without one. */
EXPR cm_pars_trigval_keyword_to_expr(CMO *cmop, TRIGGER *trigp, int code);
/* The first trigger of that number, or NULL. */
TRIGGER *cm_trigno_p(CMO *cmop, int number);
/* A double-quoted MISCVAL name at the cursor (of triggers and expenses);
** longer than max_len (0: no limit) is fatal. */
std::string cm_pars_miscval_name(CMO *cmop, size_t max_len);
