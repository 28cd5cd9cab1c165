/* A small C host of the installed engine: the version check, and a check
** record made and freed. Prints the library's version; exit code 0 when it
** is the header's. */
#include <qelm.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    const char *v = qelm_version_chk(QELM_HEADER_VERSION);
    QELMVLTCHK *vcp = qelm_vltchk_init("cdi", "cdu");
    if (!vcp || strcmp(vcp->qelmvltchk_qa_fn, "cmostat.qa") != 0) return 2;
    qelm_vltchk_free(&vcp);
    printf("qelm %s\n", v);
    return strcmp(v, QELM_HEADER_VERSION) == 0 && vcp == NULL ? 0 : 1;
}
