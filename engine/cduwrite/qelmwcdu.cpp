/*
** A promissory note of a loan as the update file writes it: the PNOTE
** keyword with the note's tag, then the note's own loan through the pool
** line writer, which continues the line without a letter.
*/
#include <string>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"

namespace {

void put(QELM *qelmp, FILE *fp, std::string *textp, const std::string &text)
{
    CMO *cmop = qelmp->qelm_cmop;
    if (fp) norvasys_fm_printf(fp, nullptr, text.c_str(), cmop ? &cmop->cmo_sys : nullptr, nullptr);
    if (textp) textp->append(text);
}

} // namespace

int qelm_write_1pnote(QELM *qelmp, FILE *fp, std::string *textp, CMO_PNOTE *notep, int line_break, int no_check,
                      CDU_LABEL_FCN hook)
{
    if (line_break) put(qelmp, fp, textp, "\n");
    put(qelmp, fp, textp, str_printf("PNOTE \"%s\" ", notep->pnote_tag ? notep->pnote_tag : ""));
    return qelm_write_cdu_1pool(qelmp, fp, textp, notep->pnote_pip, nullptr, nullptr, no_check, 0, hook);
}
