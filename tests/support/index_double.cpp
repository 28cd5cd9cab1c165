// Test doubles of the index records' look-ups that the index-value look-up
// calls while their owners are not built:
// - a forecast entry is found by name in the index's forecast list;
// - an index's history is its subname's record (the first subname without
//   one; none for kinds 32, 64 and 96), holding one value a month from its
//   start month; a month without a slot has no value (-1e29);
// They replace the library's weak placeholders in every test binary.
#include <cstring>

#include "engine/reftab/cmoindex_val.h"

INDEX_FCAST *cm_subname_to_cmifcast(CMO *cmop, int indexno, const char *fcast_name)
{
    INDEX_INFO *infop = cm_deal_index_info(cmop, indexno);
    for (INDEX_FCAST *fp = infop ? infop->cmi_fcastp : nullptr; fp; fp = fp->fcast_next)
        if (fcast_name && !strcmp(fp->fcast_name, fcast_name)) return fp;
    return nullptr;
}

INDEX_HIST *cm_subname_to_cmihist(CMO *cmop, int indexno, const char *subname)
{
    INDEX_INFO *infop = cm_deal_index_info(cmop, indexno);
    if (!infop || (infop->cmi_kind & 96)) return nullptr;
    for (INDEX_HIST *hp = infop->cmi_subnamep; hp; hp = hp->cmih_next)
        if (subname && !strcmp(hp->cmih_subname, subname)) return hp;
    return infop->cmi_subnamep;
}

double cmo_hist_idx_val(CMO *cmop, int indexno, const char *subname, int64_t month, int)
{
    INDEX_HIST *hp = cm_subname_to_cmihist(cmop, indexno, subname);
    if (!hp || !hp->cmih_vindexhist || !hp->cmih_start_date) return -1e29;
    const int64_t slot = (month / 10000 - hp->cmih_start_date / 10000) * 12 + (month / 100 % 100 - hp->cmih_start_date / 100 % 100);
    if (slot < 0 || slot >= hp->cmih_max_nindexhist) return -1e29;
    return hp->cmih_vindexhist[slot];
}
