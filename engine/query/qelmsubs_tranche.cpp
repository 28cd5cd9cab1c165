/*
** Tranche identifiers of the call interface: the MUSIP form of a CUSIP.
*/
#include <cctype>
#include <cstring>

#include "engine/records/cmobts.h"
#include "sys/commutil_num.h"

int cmo_cusip_to_musip(const char *source, char *target)
{
    char work[10] = "";
    const size_t len = source ? strlen(source) : 0;
    if (len == 9) memcpy(work, source, 10);
    target[0] = '\0';
    if (len != 9) return 1;
    char out[10] = "";
    if (isdigit((unsigned char)work[0])) {
        const int r = cusip_chk_digit_validate(work);
        if (r == 2) return 1;
        if (r == 0) {
            memcpy(target, work, 10);
            return 0;
        }
        out[0] = 'Z';
    } else if (!strcmp(work, "XXXXXXXXX")) {
        memcpy(target, work, 10);
        return 0;
    } else {
        out[0] = work[0];
    }
    /* The MUSIP form drops the second character, keeps the last and ends in "M". */
    memcpy(out + 1, work + 2, 7);
    out[8] = 'M';
    out[9] = '\0';
    memcpy(target, out, 10);
    return 0;
}
