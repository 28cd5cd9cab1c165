/*
** The deal database: the performance-data description of a handle opened
** in mode QELMDB_INIT_PERFDATA (PD_FILE.INF, the table of file types, and
** the path of PD_FIELD.INF), and the release of the whole state.
*/
#include <cstdio>
#include <string>

#include "engine/dealdb/cmodbinf_int.h"

namespace {

// Builds the performance-data state of a handle and takes it down again. cmodb_pd_init attaches an
// empty state first; read_pd_file then fills in the table of file types, which must be readable,
// and the path of the field-format file, which may be absent. A failure leaves its message in the
// state, so the state stays useful for reporting. Searching and loading work on the same state
// through cmodbinf_pdp until cmodb_pd_free releases it.
void quiet_msg(void *, const char *) {}

/* The text of a text or character field of the current record, or NULL. */
char *field_copy(DATAPIPE *dpp, int fldno)
{
    char cb[2];
    const char *text = cmodb_fld_text(dpp, fldno, cb);
    return text ? cmodb_strdup(text) : nullptr;
}

void cmodb_pd_free_spec(CMODB_PD_SPEC **specpp)
{
    CMODB_PD_SPEC *specp = *specpp;
    if (!specp) return;
    for (int i = 0; i < specp->pds_n_types; ++i) {
        cmodb_free(specp->pds_types[i]);
        cmodb_free(specp->pds_aliases[i]);
    }
    cmodb_free(specp->pds_types);
    cmodb_free(specp->pds_aliases);
    cmodb_free(specp->pds_field_fname);
    for (int i = 0; i < specp->pds_n_format_lines; ++i) cmodb_free(specp->pds_format_lines[i]);
    cmodb_free(specp->pds_format_lines);
    cmodb_free(specp);
    *specpp = nullptr;
}

/* Reads PD_FILE.INF into a new table of file types; 0, or 1 with the
** message in *msg. */
int read_pd_file(CMODBINF *infop, CMODB_PD_SPEC **specpp, std::string *msg)
{
    const std::string path = cmodb_path(infop, "PD_FILE.INF");
    if (path.empty()) {
        *msg = "Parsing error: Missing PD_FILE.INF file";
        return 1;
    }
    const std::string unknown = "Unknown Parsing error at " + path;
    DATAPIPE *dpp = dp_open_datapipe(path.c_str(), DP_DATA_READ, path.c_str(), DP_FMT_IN_DATA, quiet_msg, nullptr);
    if (!dpp) {
        *msg = unknown;
        return 1;
    }
    /* The count: a double above 0, truncated. */
    DATAENV *envp = dp_envp_from_envname(dpp, "N_FILE_TYPES");
    double count = 0.0;
    if (envp && envp->dataenv_val.dpval_type == DPVAL_DBL) count = envp->dataenv_val.dpval_value.dpval_dbl;
    // The range is tested in negated form so that a NaN fails too. A count of 3.7 gives three
    // types; 0.5 passes and gives n = 0, a table without types, which is why the arrays get at
    // least one element.
    if (!(count > 0.0 && count < 1e6)) {
        dp_close_datapipe(&dpp);
        *msg = unknown;
        return 1;
    }
    const int n = (int)count;
    CMODB_PD_SPEC *specp = (CMODB_PD_SPEC *)cmodb_zalloc((int64_t)sizeof(CMODB_PD_SPEC));
    specp->pds_types = (char **)cmodb_zalloc((int64_t)sizeof(char *) * (n > 0 ? n : 1));
    specp->pds_aliases = (char **)cmodb_zalloc((int64_t)sizeof(char *) * (n > 0 ? n : 1));
    // Set before the records are read, so that cmodb_pd_free_spec releases the texts copied so far
    // when a later record cannot be read.
    specp->pds_n_types = n;
    const int type_fld = dp_fldname_to_fldno(dpp, "FILE_TYPE");
    const int alias_fld = dp_fldname_to_fldno(dpp, "FILE_TYPE_ALIAS");
    for (int i = 0; i < n; ++i) {
        if (dp_read_datapipe(dpp) != DP_READ_OK) {
            dp_close_datapipe(&dpp);
            cmodb_pd_free_spec(&specp);
            *msg = unknown;
            return 1;
        }
        specp->pds_types[i] = field_copy(dpp, type_fld);
        if (specp->pds_types[i]) specp->pds_aliases[i] = field_copy(dpp, alias_fld);
    }
    dp_close_datapipe(&dpp);

    const std::string field_path = cmodb_path(infop, "PD_FIELD.INF");
    if (!field_path.empty()) {
        // A trial opening for the format only: the path is kept just when this succeeds. Failure
        // here is not an error of the handle, since files that carry their own format can do
        // without it.
        DATAPIPE *fmtp =
            dp_open_datapipe(field_path.c_str(), DP_DATA_FMT_ONLY, field_path.c_str(), DP_FMT_IN_DATA, quiet_msg, nullptr);
        if (fmtp) specp->pds_field_fname = cmodb_strdup(field_path.c_str());
        dp_close_datapipe(&fmtp);
    }
    *specpp = specp;
    return 0;
}

void set_pd_msg(CMODB_PD *pdp, const std::string &msg)
{
    cmodb_free_text(&pdp->cmodb_pd_msg);
    pdp->cmodb_pd_msg = cmodb_strdup(msg.c_str());
}

} // namespace

int cmodb_pd_init(CMODBINF *infop, QELMDBINIT *initp)
{
    CMODB_PD *pdp = (CMODB_PD *)cmodb_zalloc((int64_t)sizeof(CMODB_PD));
    pdp->cmodb_pd_all_deals = initp ? initp->qelmdbinit_pd_all_deals : 0;
    // Attached before anything can fail, so that the message survives in the state and
    // cmodb_pd_free finds whatever was built.
    infop->cmodbinf_pdp = pdp;
    std::string msg;
    const int failed = read_pd_file(infop, &pdp->cmodb_pd_spec, &msg);
    if (failed) set_pd_msg(pdp, msg);
    if (initp && pdp->cmodb_pd_msg) {
        initp->qelmdbinit_errmsg = cmodb_strdup(pdp->cmodb_pd_msg);
    }
    return failed;
}

void cmodb_pd_free(CMODBINF *infop)
{
    CMODB_PD *pdp = (CMODB_PD *)infop->cmodbinf_pdp;
    if (!pdp) return;
    // The loaded records go first: their lists are counted by pds_n_types, so freeing the table of
    // types earlier would leave them unreleased.
    cmodb_pd_free_deal_data(pdp);
    cmodb_pd_free_scope(pdp);
    cmodb_pd_free_spec(&pdp->cmodb_pd_spec);
    cmodb_free_text(&pdp->cmodb_pd_msg);
    cmodb_free(pdp);
    infop->cmodbinf_pdp = nullptr;
}
