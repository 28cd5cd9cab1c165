/*
** The environment's map-legend table (MAPLEGND.IDL: raw loan-data codes
** and their descriptions, per legend) and asset-information table
** (ASSETINF.IDL: level, data type and clustering rule of each loan-data
** field). Both are read once into the environment a deal tree shares; a
** worker thread's copy goes through the locked loaders of the thread
** runtime, which run these loaders on the shared environment and hand the
** copy the same rows.
**
** A failed map-legend load is tried again by the next call; a failed
** asset-information load is reported again and not retried.
*/
#include <cstring>
#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"
#include "recfile/datapipe.h"
#include "sys/commutil_hash.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "sys/commutil_vect.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

enum {
    MAPLEGND_VECT_START = 300,
    ASSETINF_VECT_START = 2500,
    ASSETINF_HASH_ENTRY = 13, /* 2^9 buckets */
    LEGEND_TABLE_MAX_ROWS = 32767
};

NORVASYS *sysp(CMO *cmop) { return &cmop->cmo_sys; }

char *own(CMO *cmop, const char *text) { return text ? norvasys_cpymalloc(text, sysp(cmop), nullptr) : nullptr; }

void release_text(CMO *cmop, char *&text)
{
    if (text) norvasys_free(text, 0, sysp(cmop), nullptr);
    text = nullptr;
}

/* A check of level 1: raised where the deal's checking level reaches it. */
void serious(CMO *cmop, const std::string &msg) { cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, msg.c_str()); }

const char *file_name(DATAPIPE *dpp) { return dpp->datapipe_data_name ? dpp->datapipe_data_name : ""; }

/* The field numbers of the names in order; false after reporting the first
** one the file lacks. */
bool find_fields(CMO *cmop, DATAPIPE *dpp, const char *const *names, int *fields, int n)
{
    for (int i = 0; i < n; i++) {
        fields[i] = dp_fldname_to_fldno(dpp, names[i]);
        if (fields[i] < 0) {
            serious(cmop, cmopars_fmt("Missing field \"%s\" in file \"%s\"", names[i], file_name(dpp)));
            return false;
        }
    }
    return true;
}

/* The row counts are 16-bit: a file holding more rows than that keeps its
** first rows and says so, rather than wrapping the count. */
bool table_full(CMO *cmop, DATAPIPE *dpp, int rows, const char *table)
{
    if (rows < LEGEND_TABLE_MAX_ROWS) return false;
    serious(cmop, cmopars_fmt("%s: file \"%s\" holds more than %d rows; the rows after row %d are not loaded", table,
                              file_name(dpp), LEGEND_TABLE_MAX_ROWS, LEGEND_TABLE_MAX_ROWS));
    return true;
}

MAPLEGND_IDL *legend_rows(CMOENV *envp) { return static_cast<MAPLEGND_IDL *>(envp->cmoenv_maplegndp); }
ASSETINF_IDL *assetinf_rows(CMOENV *envp) { return static_cast<ASSETINF_IDL *>(envp->cmoenv_assetinf_p2); }
HASH_TABLE *&assetinf_hash(CMOENV *envp) { return reinterpret_cast<HASH_TABLE *&>(envp->cmoenv_assetinf_p1); }

void load_maplegnd(CMO *cmop, CMOENV *envp, DATAPIPE *dpp)
{
    static const char *const names[] = {"COMM_OP", "RAW_CODE", "MAP_LEGEND", "DESCRIPTION"};
    int f[4];
    if (!find_fields(cmop, dpp, names, f, 4)) return;
    int rows = 0;
    void *vp = nullptr;
    while (dp_read_datapipe(dpp) == 0) {
        if (table_full(cmop, dpp, rows, "MAPLEGND.IDL")) break;
        vp = norvasys_extend_vect_loc(&vp, rows, rows + 1, sizeof(MAPLEGND_IDL), MAPLEGND_VECT_START, sysp(cmop),
                                      nullptr);
        if (!vp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
        /* The table holds its rows from the first one on, so that an error
        ** raised while the next row is read loses nothing already copied. */
        envp->cmoenv_maplegndp = vp;
        MAPLEGND_IDL *rp = static_cast<MAPLEGND_IDL *>(vp) + rows;
        rp->maplegnd_comm_op = own(cmop, dp_get_strval(dpp, f[0]));
        rp->maplegnd_raw_code = own(cmop, dp_get_strval(dpp, f[1]));
        rp->maplegnd_map_legend = own(cmop, dp_get_strval(dpp, f[2]));
        rp->maplegnd_description = own(cmop, dp_get_strval(dpp, f[3]));
        envp->cmoenv_maplegnd_rows = ++rows;
    }
    envp->cmoenv_n_maplegnd = (int16_t)rows;
}

int grp_calc_code(const char *text)
{
    if (!text) return ASSETINF_GRP_CALC_NONE;
    if (!strcmp(text, "WAVG")) return ASSETINF_GRP_CALC_WAVG;
    if (!strcmp(text, "SUM")) return ASSETINF_GRP_CALC_SUM;
    return ASSETINF_GRP_CALC_NONE;
}

void load_assetinf(CMO *cmop, CMOENV *envp, DATAPIPE *dpp)
{
    static const char *const names[] = {"ASSET_INFO", "LEVEL", "DATATYPE", "GRP_CALC"};
    int f[4];
    if (!find_fields(cmop, dpp, names, f, 4)) return;
    const bool all_rules = cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED;
    int rows = 0;
    void *vp = nullptr;
    while (dp_read_datapipe(dpp) == 0) {
        const char *level = dp_get_strval(dpp, f[1]);
        if (!level || strcmp(level, "ASSET") != 0) continue;
        const char *calc_text = dp_get_strval(dpp, f[3]);
        if (!all_rules && (!calc_text || !*calc_text)) continue;
        const int calc = grp_calc_code(calc_text);
        const char *name_text = dp_get_strval(dpp, f[0]);
        /* A row without a field name has nothing to be found by. */
        if (!name_text) continue;
        const std::string name = name_text;
        if (norvasys_hash_lookup(name.c_str(), (int)name.size(), assetinf_hash(envp)) >= 0) continue;
        if (table_full(cmop, dpp, rows, "ASSETINF.IDL")) break;
        const char *type_text = dp_get_strval(dpp, f[2]);
        vp = norvasys_extend_vect_loc(&vp, rows, rows + 1, sizeof(ASSETINF_IDL), ASSETINF_VECT_START, sysp(cmop),
                                      nullptr);
        if (!vp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
        envp->cmoenv_assetinf_p2 = vp;
        ASSETINF_IDL *rp = static_cast<ASSETINF_IDL *>(vp) + rows;
        rp->assetinf_name = own(cmop, name.c_str());
        rp->assetinf_datatype = own(cmop, type_text);
        rp->assetinf_grp_calc = calc;
        envp->cmoenv_assetinf_rows = ++rows;
        if (norvasys_add_to_hash_table(assetinf_hash(envp), rp->assetinf_name, rows - 1, sysp(cmop)))
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
    }
    envp->cmoenv_n_assetinf = (int16_t)rows;
}

} // namespace

void cm_load_maplegnd_idl(CMOENV *envp, CMO *cmop)
{
    if (!envp) envp = cm_cmoenvp(cmop);
    if (envp->cmoenv_n_maplegnd > 0) return;
    if (envp != cmop->cmo_cmoenvp) {
        cm_thread_load_maplegnd_idl(envp, cmop);
        return;
    }
    if (envp->cmoenv_maplegndp) return;
    const std::string path = cm_idl_table_path(cmop, "MAPLEGND");
    DATAPIPE *dpp = setup_idl_dpp(cmop, path.c_str());
    if (!dpp) {
        serious(cmop, cmopars_fmt("Missing or bad file: \"%s\"", path.c_str()));
        return;
    }
    load_maplegnd(cmop, envp, dpp);
}

void cm_load_assetinf_idl(CMOENV *envp, CMO *cmop, int quiet)
{
    if (cmop->cmo_ignore_assetinf_idl) return;
    if (!envp) envp = cm_cmoenvp(cmop);
    if (envp->cmoenv_n_assetinf > 0) return;
    if (envp != cmop->cmo_cmoenvp) {
        cm_thread_load_assetinf_idl(envp, cmop, quiet);
        return;
    }
    const std::string path = cm_idl_table_path(cmop, "ASSETINF");
    if (assetinf_hash(envp)) {
        /* An earlier attempt left the table empty: report, do not retry. */
        if (!quiet) serious(cmop, cmopars_fmt("Missing or bad file: \"%s\"", path.c_str()));
        return;
    }
    norvasys_make_hash_table(nullptr, 0, cmo_hash_table_bits[ASSETINF_HASH_ENTRY], sysp(cmop), &assetinf_hash(envp));
    if (!assetinf_hash(envp)) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
    if (envp->cmoenv_assetinf_p2) return;
    DATAPIPE *dpp = setup_idl_dpp(cmop, path.c_str());
    if (!dpp) {
        if (!quiet) serious(cmop, cmopars_fmt("Missing or bad file: \"%s\"", path.c_str()));
        return;
    }
    load_assetinf(cmop, envp, dpp);
}

int cm_assetinf_row(CMOENV *envp, CMO *cmop, const char *name)
{
    if (!envp) envp = cm_cmoenvp(cmop);
    if (!name || envp->cmoenv_n_assetinf <= 0 || !assetinf_hash(envp)) return -1;
    return norvasys_hash_lookup(name, (int)strlen(name), assetinf_hash(envp));
}

void cm_free_env_legend_tables_maplegnd(CMO *cmop, CMOENV *envp)
{
    MAPLEGND_IDL *rp = legend_rows(envp);
    for (int i = 0; rp && i < envp->cmoenv_maplegnd_rows; i++) {
        release_text(cmop, rp[i].maplegnd_comm_op);
        release_text(cmop, rp[i].maplegnd_raw_code);
        release_text(cmop, rp[i].maplegnd_map_legend);
        release_text(cmop, rp[i].maplegnd_description);
    }
    if (rp) {
        void *vp = rp;
        norvasys_extend_vect_loc(&vp, envp->cmoenv_maplegnd_rows, -1, sizeof(MAPLEGND_IDL), MAPLEGND_VECT_START,
                                 sysp(cmop), nullptr);
    }
    envp->cmoenv_maplegndp = nullptr;
    envp->cmoenv_maplegnd_rows = 0;
    envp->cmoenv_n_maplegnd = 0;
}

void cm_free_env_legend_tables(CMO *cmop, CMOENV *envp)
{
    if (!envp) return;
    cm_free_env_legend_tables_maplegnd(cmop, envp);
    ASSETINF_IDL *rp = assetinf_rows(envp);
    for (int i = 0; rp && i < envp->cmoenv_assetinf_rows; i++) {
        release_text(cmop, rp[i].assetinf_name);
        release_text(cmop, rp[i].assetinf_datatype);
    }
    if (rp) {
        void *vp = rp;
        norvasys_extend_vect_loc(&vp, envp->cmoenv_assetinf_rows, -1, sizeof(ASSETINF_IDL), ASSETINF_VECT_START,
                                 sysp(cmop), nullptr);
    }
    envp->cmoenv_assetinf_p2 = nullptr;
    envp->cmoenv_assetinf_rows = 0;
    envp->cmoenv_n_assetinf = 0;
    Norvasys_free_hash_table(&assetinf_hash(envp), sysp(cmop), nullptr);
}
CM_ENV_RELEASE_HOOK(CMO_ENVREL_LEGEND_TABLES, cm_free_env_legend_tables); /* released with its environment (cmo_free_cmoenvp) */
