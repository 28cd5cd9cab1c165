/*
** Reading one pool of a pool pipe file: the next pool in file order, an
** exact search for a pool number, or a seek to the first pool number not
** below a key; then the pool's following records are gathered.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/pooldata/poolpipe_int.h"
#include "recfile/datapipe.h"

namespace {

/* A text field value, or absent (a missing value, a wrong kind or a bad
** field number, the last two with the record file's message). */
bool text_of(POOLPIPE *ppp, int kw, std::string *out)
{
    return pp_fld_text(ppp, ppp->pp_fldno[kw], out) && !out->empty();
}

bool passes_filters(POOLPIPE *ppp)
{
    std::string v;
    if ((ppp->pp_dealname || ppp->pp_dealname_prefix) && ppp->pp_fldno[PPKW_DEALNAME] >= 0) {
        if (!text_of(ppp, PPKW_DEALNAME, &v)) return false;
        bool ok = ppp->pp_dealname && v == ppp->pp_dealname;
        if (!ok && ppp->pp_dealname_prefix) ok = v.compare(0, strlen(ppp->pp_dealname_prefix), ppp->pp_dealname_prefix) == 0;
        if (!ok) return false;
    }
    if (ppp->pp_alternate_id && ppp->pp_fldno[PPKW_ALTERNATE_ID] >= 0) {
        if (!text_of(ppp, PPKW_ALTERNATE_ID, &v) || v != ppp->pp_alternate_id) return false;
    }
    return true;
}

/* Rewinds and presets the search value of the POOLNUM field. The value
** array is made first when the last read's array was taken over for loan
** data. */
void preset_key(POOLPIPE *ppp, const char *key)
{
    DATAPIPE *dpp = ppp->pp_dpp;
    dp_seek_datapipe(dpp, 0, 0);
    if (!dpp->datapipe_datavals) {
        dp_read_datapipe(dpp);
        dp_seek_datapipe(dpp, 0, 0);
    }
    int fld = ppp->pp_fldno[PPKW_POOLNUM];
    if (fld < 0 || fld >= dpp->datapipe_n_fields || !dpp->datapipe_datavals) {
        pp_send_msg(ppp, ("ERROR: DP_SET_DATAVAL: bad fldno - " + std::to_string(fld)).c_str());
        return;
    }
    DP_DATAVAL *v = &dpp->datapipe_datavals[fld];
    dp_clear_dataval_fld(dpp, v);
    if (v->dpval_type != DPVAL_STR) {
        pp_send_msg(ppp, dp_msg_set_mismatch);
        return;
    }
    dp_set_strval(dpp, fld, key ? key : "");
}

} // namespace

int pp_read_one_pool(POOLPIPE *ppp, char *key, size_t keysize, int mode)
{
    if (!ppp || !ppp->pp_dpp || mode < 0 || mode > 2) return 1;
    if (mode != 0 && !key) return 1;
    DATAPIPE *dpp = ppp->pp_dpp;
    int keyfld = ppp->pp_fldno[PPKW_POOLNUM];

    if (mode == 0) {
        if (dp_read_datapipe(dpp) != DP_READ_OK) return 1;
    } else if (mode == 1) {
        preset_key(ppp, key);
        for (;;) {
            if (dp_seek_datapipe(dpp, 4, keyfld) != 0) return 1;
            if (dp_read_datapipe(dpp) != DP_READ_OK) return 1;
            if (passes_filters(ppp)) break;
        }
    } else {
        preset_key(ppp, key);
        if (dp_seek_datapipe(dpp, 5, keyfld) != 0) {
            dp_seek_datapipe(dpp, 1, 0);
            return 1;
        }
        if (dp_read_datapipe(dpp) != DP_READ_OK) return 1;
    }

    /* The pool number read; the caller's buffer takes it in modes 0 and 2
    ** only when it fits, so a longer one is refused before anything is
    ** converted. */
    std::string poolnum;
    text_of(ppp, PPKW_POOLNUM, &poolnum);
    if (mode != 1 && key && poolnum.size() >= keysize) {
        pp_send_msg(ppp, ("ERROR: POOLNUM too long for the key buffer (" + poolnum + ")").c_str());
        return 1;
    }
    pp_dpp_to_rpi(ppp, 0);
    if (mode != 1 && key) snprintf(key, keysize, "%s", poolnum.c_str());
    if (mode == 1) poolnum = key;
    if (ppp->pp_one_record) return 0;

    int64_t pos = dp_getpos_datapipe(dpp);
    std::string v;
    while (dp_read_datapipe(dpp) == DP_READ_OK) {
        if (!text_of(ppp, PPKW_POOLNUM, &v) || v != poolnum || !passes_filters(ppp)) break;
        pp_dpp_to_rpi(ppp, 1);
        pos = dp_getpos_datapipe(dpp);
    }
    dp_setpos_datapipe(dpp, pos);
    return 0;
}
