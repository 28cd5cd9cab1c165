/*
** Record files: database data names and the driver table.
**
** The layer speaks no database protocol. A data name of the form
** "*DB/type/server/user/password/database/table/condition" (for ACCESS
** "*DB/ACCESS/database/table/condition"; "\" may stand for "/") or the
** =DB_* keywords of a format describe a connection; every operation goes to
** the driver that a host installed in dbconn_fcn_list for the type. No
** driver is installed by the system, so every connection fails with
** "ERROR: database type \"%s\" not supported".
**
** The password is kept only in the connection record: it never appears in
** a message (see dp_mask_data_name).
*/
#include <cstring>
#include <string>
#include <vector>

#include "recfile/datapipe_int.h"
#include "sys/commutil_str.h"

const char *const dbconn_dbtype_list[5] = {"NULL", "MYSQL", "ACCESS", "MYSQL51", nullptr};
DBCONN_FCN dbconn_fcn_list[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};

DBCONN *dp_new_dbconn(DATAPIPE *dpp)
{
    if (!dpp->datapipe_dbconn) {
        dpp->datapipe_dbconn = (DBCONN *)dp_malloc(dpp, (int64_t)sizeof(DBCONN));
        dpp->datapipe_dbconn->dbconn_type = -1;
    }
    return dpp->datapipe_dbconn;
}

int dp_init_dbconn(DATAPIPE *dpp)
{
    const char *name = dpp->datapipe_data_name;
    if (!name || name[0] != '*') return 0;
    size_t len = strlen(name);
    if (len < 3) return 0;
    if (len > 3 && name[3] != '/' && name[3] != '\\') return 0;
    if (dp_toupper(name[1]) != 'D' || dp_toupper(name[2]) != 'B') return 0;

    /* Tokens between single separators; empty tokens keep their place. */
    char sep[2] = {len > 3 ? name[3] : '/', '\0'};
    std::vector<std::string> toks;
    std::vector<char> tok(len + 1);
    const char *cursor = name;
    while (norva_strtok(&cursor, sep, tok.data(), (int)tok.size(), 0)) toks.emplace_back(tok.data());
    if (toks.empty()) return 0;
    std::string first = toks[0];
    for (char &c : first) c = dp_toupper(c);
    if (first != "*DB") return 0;

    DBCONN *dbp = dp_new_dbconn(dpp);
    auto take = [&](size_t i) -> char * { return i < toks.size() ? dp_strdup(dpp, toks[i].c_str()) : nullptr; };
    std::string type = toks.size() > 1 ? toks[1] : std::string();
    for (char &c : type) c = dp_toupper(c);
    dbp->dbconn_type_name = dp_strdup(dpp, type.c_str());
    dbp->dbconn_type = cmpclist(type.c_str(), dbconn_dbtype_list);
    size_t k = 2;
    if (type != "ACCESS") {
        dbp->dbconn_server = take(k++);
        dbp->dbconn_user = take(k++);
        dbp->dbconn_password = take(k++);
    }
    dbp->dbconn_data = take(k++);
    dbp->dbconn_table = take(k++);
    dbp->dbconn_select = take(k++);
    return 0;
}

void dp_free_dbconn(DATAPIPE *dpp)
{
    DBCONN *dbp = dpp->datapipe_dbconn;
    if (!dbp) return;
    dpp->datapipe_dbconn = nullptr;
    if (dbp->dbconn_type >= 0 && dbp->dbconn_type < 4 && dbconn_fcn_list[dbp->dbconn_type]) {
        dpp->datapipe_dbconn = dbp; /* the driver reads the connection from the handle */
        norva::CallbackFrame frame(&dpp->datapipe_jmp_depth);
        dbconn_fcn_list[dbp->dbconn_type](dpp, 2, 0, nullptr);
        dpp->datapipe_dbconn = nullptr;
    }
    char **texts[] = {&dbp->dbconn_type_name, &dbp->dbconn_server, &dbp->dbconn_user, &dbp->dbconn_password,
                      &dbp->dbconn_data,      &dbp->dbconn_table,  &dbp->dbconn_select, &dbp->dbconn_sql};
    for (char **tp : texts) {
        if (tp == &dbp->dbconn_password && *tp) memset(*tp, 0, strlen(*tp)); /* leave no password behind */
        if (*tp) dp_free(dpp, *tp, (int64_t)strlen(*tp) + 1);
        *tp = nullptr;
    }
    dp_free(dpp, dbp, (int64_t)sizeof(DBCONN));
}

void dp_dbconn_need_driver(DATAPIPE *dpp)
{
    DBCONN *dbp = dpp->datapipe_dbconn;
    int type = dbp ? dbp->dbconn_type : -1;
    if (type < 0 || type > 3 || !dbconn_fcn_list[type]) {
        const char *tn = (dbp && dbp->dbconn_type_name && *dbp->dbconn_type_name) ? dbp->dbconn_type_name : "NULL";
        dp_raisef(dpp, "ERROR: database type \"%s\" not supported", tn);
    }
}

int dp_dbconn_call(DATAPIPE *dpp, int operation, int flag, void *argp)
{
    dp_dbconn_need_driver(dpp);
    /* The driver is host code: no jump of the layer enters it. */
    norva::CallbackFrame frame(&dpp->datapipe_jmp_depth);
    return dbconn_fcn_list[dpp->datapipe_dbconn->dbconn_type](dpp, operation, flag, argp);
}
