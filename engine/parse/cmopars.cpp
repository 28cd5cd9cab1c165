/*
** Deal-language records read by the deal parsers: the name lists of the
** day-count and business-day methods.
*/
#include "engine/parse/cmopars.h"

#include <initializer_list>

// Holds the keyword tables of the deal language and fills the character-class table of the number
// reader. A keyword's position is its code, matching the enums in the header, so "ACTUAL365" is 2;
// reordering a table changes what parsed deals mean. The null at the end stops a search.
const char *const blk_daycount_list[] = {"30360",       "ACTUAL360",   "ACTUAL365", "ACTUALACTUAL", "30365",
                                         "ACTUALCY360", "ACTUALCY365", "VECTOR",    nullptr};

const char *const blk_businessday_list[] = {"NONE",          "FOLLOWING",       "PRECEDING", "MFOLLOWING",
                                            "MFEOM",         "PREV_EOM",        "ABSOLUTE",  "OFFSET",
                                            "CD_OFFSET",     "CD_OFFSET_30360", "EOM_NONE",  "EOM_FOLLOWING",
                                            "FOLLOWING_OFFSET", "COMBINATION",  nullptr};

const char *const businessday_comb_list[] = {"SEQ", "LATER_OF", "EARLIER_OF", nullptr};

const char *const argkey_list[] = {"PRIOR",       "AT",       "THEN",          "INTEREST",  "OF",        "ACCRUAL",
                                   "BALANCE",     "PRINCIPAL", "BY",           "INTPMT",    "PRINCPMT",  "MIN",
                                   "MAX",         "BOND_VALUE", "PLUS",        "MINUS",     "HOLD+",     "HOLD-",
                                   "HOLD",        "CROSSOVER", "ORIGINAL_RATIO", "PRO_RATA", "FACTOR",   "PCT",
                                   "CLASS",       "GROUP",    "CREDIT_ENHANCEMENT", "NOWHERE", "NOLIMIT", "CASH_ACCOUNT",
                                   "SCH",         "BLK_EXPR", "DRF_SCHED",     nullptr};
// The array size counts the closing null, hence the + 1; a keyword added without raising
// ARGKEY_COUNT stops the build.
static_assert(sizeof argkey_list / sizeof argkey_list[0] == ARGKEY_COUNT + 1, "33 keywords and the end mark");

// The table needs 256 entries, one per byte value. Everything starts as CHRTYPE_OTHER and the
// later lines overwrite it, so that loop must stay first. A digit's class is its own value: '7' is
// stored as 7.
void cm_init_char_types(uint16_t *types)
{
    for (int c = 0; c < 256; ++c) types[c] = CHRTYPE_OTHER;
    for (int d = 0; d <= 9; ++d) types['0' + d] = (uint16_t)d;
    types['+'] = CHRTYPE_PLUS;
    types['-'] = CHRTYPE_MINUS;
    types['%'] = CHRTYPE_PERCENT;
    types['('] = CHRTYPE_OPEN;
    for (unsigned char c : {';', ')', '[', ']', '!', ':', '*', '/'}) types[c] = CHRTYPE_TERMINATOR;
    for (unsigned char c : {' ', '\t', '$'}) types[c] = CHRTYPE_BLANK;
    types[0] = CHRTYPE_END;
    types['.'] = CHRTYPE_POINT;
    for (unsigned char c : {'E', 'e', 'D', 'd'}) types[c] = CHRTYPE_EXPONENT;
    types[','] = CHRTYPE_COMMA;
}
