/*
** Record files: splitting a record file into files named by the value of
** an expression for each record.
**
** The value names a file next to the base name ("<base>.<value>"), and
** the open of an output makes every directory on its way; so a value that
** holds a directory separator or ".." would write outside the base name's
** directory. Such values are refused.
*/
#include <cmath>
#include <cstdio>
#include <string>

#include "recfile/datapipe_int.h"
#include "recfile/datapipe_ops.h"

/* ------------------------------------------------------------------ */
/* Split                                                               */
/* ------------------------------------------------------------------ */

namespace {

/* Open outputs of a split, chained through datapipe_next. */
struct SplitOutputs {
    DATAPIPE *headp = nullptr;
    ~SplitOutputs() { close_all(); }
    void close_all()
    {
        while (headp) {
            DATAPIPE *p = headp;
            headp = p->datapipe_next;
            p->datapipe_next = nullptr;
            dp_close_datapipe(&p);
        }
    }
    DATAPIPE *find(const std::string &name) const
    {
        for (DATAPIPE *p = headp; p; p = p->datapipe_next) {
            if (p->datapipe_data_name && name == p->datapipe_data_name) return p;
        }
        return nullptr;
    }
};

/* A split value may not lead out of the base name's directory. */
bool split_value_safe(const std::string &v)
{
    return v.find('/') == std::string::npos && v.find('\\') == std::string::npos && v.find("..") == std::string::npos;
}

} // namespace

int dp_split_datafile(DATAPIPE *srcp, const char *out_base, const char *split_expr)
{
    if (!srcp) return 1;
    SplitOutputs outs;
    char *exprp = nullptr;
    DpPosRestore pos(srcp);
    int rc = dp_guard<int>(srcp, 1, [&]() -> int {
        if (!split_expr) dp_raisef(srcp, "ERROR: DP_SPLIT_DATAFILE: null split_expr");
        {
            char pmsg[DP_MSG_SIZE / 2];
            pmsg[0] = '\0';
            exprp = dp_pars_expr_pos(srcp, split_expr, pmsg, sizeof pmsg, nullptr);
            if (!exprp) dp_raisef(srcp, "ERROR: DP_SPLIT_DATAFILE: bad split_expr: %s", pmsg);
        }
        const std::string base = out_base ? out_base : "";
        dp_rewind(srcp);
        for (long recno = 1; dp_chk_read_datapipe(srcp) == 0; recno++) {
            if (dp_ops_short_record(srcp)) continue;
            double v = dp_eval_expr(srcp, exprp);
            const char *text = dp_expr_handle_to_str(srcp, exprp, v);
            std::string name = base + ".";
            if (text) {
                std::string up = text;
                for (char &c : up) c = dp_toupper(c);
                if (!split_value_safe(up))
                    dp_raisef(srcp, "ERROR: DP_SPLIT_DATAFILE: split value \"%s\" of %ldth record not allowed in a file name",
                              up.c_str(), recno);
                name += up;
            } else {
                double t = std::trunc(v);
                if (v == DP_NA_DBL || !(t >= -9.2e18 && t <= 9.2e18))
                    dp_raisef(srcp, "ERROR: DP_SPLIT_DATAFILE: no split value for %ldth record", recno);
                char b[32];
                snprintf(b, sizeof b, "%ld", (long)t);
                name += b;
            }
            DATAPIPE *outp = outs.find(name);
            if (!outp) {
                outp = dp_ops_open_output(srcp, "DP_SPLIT_DATAFILE", name.c_str(), srcp->datapipe_data_name,
                                          {dp_ops_data_file(srcp), dp_ops_fmt_file(srcp)});
                if (!outp) dp_raisef(srcp, "ERROR: DP_SPLIT_DATAFILE: can't open output file - %s", name.c_str());
                outp->datapipe_next = outs.headp;
                outs.headp = outp;
            }
            DpTrapShare share(outp, srcp);
            if (dp_ops_copy_and_write(srcp, outp) != 0)
                dp_raisef(srcp, "ERROR: DP_CONVERT_DATAFILE: error when converting %ldth record", recno);
        }
        outs.close_all();
        return 0;
    });
    dp_free_expr(srcp, &exprp);
    return rc;
}

