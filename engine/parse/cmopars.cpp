/*
** Deal-language records read by the deal parsers: the name lists of the
** day-count and business-day methods (the payment-rule argument keywords
** are defined with the payment-rule records, cmopayrule.cpp).
*/
#include "engine/parse/cmopars.h"

#include <initializer_list>

const char *const blk_daycount_list[] = {"30360",       "ACTUAL360",   "ACTUAL365", "ACTUALACTUAL", "30365",
                                         "ACTUALCY360", "ACTUALCY365", "VECTOR",    nullptr};

const char *const blk_businessday_list[] = {"NONE",          "FOLLOWING",       "PRECEDING", "MFOLLOWING",
                                            "MFEOM",         "PREV_EOM",        "ABSOLUTE",  "OFFSET",
                                            "CD_OFFSET",     "CD_OFFSET_30360", "EOM_NONE",  "EOM_FOLLOWING",
                                            "FOLLOWING_OFFSET", "COMBINATION",  nullptr};

const char *const businessday_comb_list[] = {"SEQ", "LATER_OF", "EARLIER_OF", nullptr};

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
