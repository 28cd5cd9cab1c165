/*
** Translation of the raw loan-attribute codes of a deal's pools into the
** engine's own codes through loanattr.IDL, a table of "issuer&attribute&raw
** code" keys in byte order with the months in which each mapping applies.
*/
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/lang/cmodeclare.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "recfile/datapipe.h"
#include "sys/compdate.h"
#include "sys/porttext_path.h"

namespace {

enum { N_TRANSLATED = 13 };

struct Table {
    std::vector<std::string> keys, codes; /* records in force, in file order */
};

void graded(CMO *cmop, int level, const std::string &msg) { cmopars_graded_errdie(cmop, level, msg.c_str()); }

/* A date field: 0 when unset, not a date, or of another kind (the record
** file reports the mismatch). */
int64_t date_of(DATAPIPE *dpp, int fldno)
{
    int64_t v = 0;
    if (dp_get_longval(dpp, fldno, &v) != 0 || v == DP_NA_LONG) return 0;
    return v;
}

/* Reads the mappings in force at the as-of date; false when the table
** cannot be used (reported at its levels). */
bool build_table(CMO *cmop, int64_t asof, Table &t)
{
    const std::string path = cm_idl_table_path(cmop, "loanattr");
    DATAPIPE *dpp = setup_idl_dpp(cmop, path.c_str());
    if (!dpp) {
        graded(cmop, CM_ERRLEVEL_LIGHT, cmopars_fmt("Missing or bad file: \"%s\"", path.c_str()));
        return false;
    }
    const char *names[4] = {"LOANATTR_LOOKUP_KEY", "LOANATTR_NORVA_CODE", "LOANATTR_RAW_CODE_START_DATE",
                            "LOANATTR_RAW_CODE_END_DATE"};
    int f[4];
    for (int i = 0; i < 4; i++)
        if ((f[i] = dp_fldname_to_fldno(dpp, names[i])) < 0) {
            graded(cmop, CM_ERRLEVEL_SERIOUS,
                   cmopars_fmt("Missing field \"%s\" in file \"%s\"", names[i], dpp->datapipe_data_name));
            return false;
        }
    while (dp_read_datapipe(dpp) == 0) {
        const int64_t start = date_of(dpp, f[2]), end = date_of(dpp, f[3]);
        if (start && modiff_yyyymmdd(start, asof) > 0) continue;
        if (end && modiff_yyyymmdd(end, asof) < 0) continue;
        const char *key = dp_get_strval(dpp, f[0]);
        if (!key) continue;
        const std::string k = key;
        const char *code = dp_get_strval(dpp, f[1]);
        if (!code) continue;
        t.keys.push_back(k);
        t.codes.push_back(code);
    }
    return true;
}

/* The agency whose keys a pool uses. */
int key_agency(int agency)
{
    switch (agency) {
    case 16: return 17;
    case 22: return 24;
    case 26:
    case 36:
    case 48: return 31;
    default: return agency;
    }
}

/* Binary search over the keys in file order (byte order assumed). */
const std::string *find_code(const Table &t, const std::string &key)
{
    size_t lo = 0, hi = t.keys.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int c = strcmp(t.keys[mid].c_str(), key.c_str());
        if (c == 0) return &t.codes[mid];
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

void put_code(char *field, const std::string &code) { snprintf(field, 6, "%s", code.c_str()); }

} // namespace

void cm_trans_loanattr_info(CMO *cmop)
{
    const int64_t asof = cmop->cmo_latest_cdu_date;
    Table table;
    bool built = false;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        LOANATTR *lap = pip->pi_loanattrp;
        if (!lap) continue;
        for (int i = 0; i < N_TRANSLATED; i++) {
            const std::string raw = lap->loanattr_codes[i];
            if (raw.empty()) continue;
            if (!built) {
                if (!build_table(cmop, asof, table)) return;
                built = true;
            }
            const int t = key_agency(pip->pi_agency);
            const char *shelf = cmop->cmo_shelf_for_loanattr;
            const char *issuer = shelf && *shelf ? shelf
                                 : (t >= 0 && t < PI_N_AGENCIES && qelmagency_name_mbs[t]) ? qelmagency_name_mbs[t]
                                                                                           : "";
            /* The key is built whole: a cut key could match another row. */
            const std::string key = std::string(issuer) + "&" + loanattr_list[i] + "&" + raw;
            const std::string *found = find_code(table, key);
            const std::string code = found ? *found : "~" + raw;
            if (cmop->cmo_formulas_use_loanattr) {
                if (!lap->loanattr_rawp) lap->loanattr_rawp = cm_alloc_loanattrp(cmop);
                put_code(lap->loanattr_rawp->loanattr_codes[i], raw);
            }
            put_code(lap->loanattr_codes[i], code);
        }
    }
}
