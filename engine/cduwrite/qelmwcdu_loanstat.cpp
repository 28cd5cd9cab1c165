/*
** Two small writers the collateral parts of an update file share: the
** comment lines that open the collateral section (the collateral factor
** date and the column heading of the pool lines), and the numbers of a
** loan-status table, the tail of a group's GRP_LOANSTAT line or of a
** pool's LOANSTAT term.
*/
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/symbols/cmosymbl.h"
#include "sys/porttext_path.h"
#include "sys/commutil_str.h"

namespace {

void emit(QELM *qelmp, FILE *fp, std::string *textp, const char *text)
{
    if (fp) norvasys_fm_printf(fp, nullptr, text, &qelmp->qelm_cmop->cmo_sys, nullptr);
    if (textp) textp->append(text);
}

/* Formats whole, however wide the numbers are. */
const char kActLoanstatVar[] = "#DEAL_WITH_ACTLOANSTAT";

} // namespace

int qelm_write_cdu_collat_header(QELM *qelmp, FILE *fp, std::string *textp, long factor_date, int gnma_tape,
                                 char *buffer)
{
    (void)buffer;
    const std::string line = gnma_tape
                                 ? str_printf("!\n!  Collateral factor date:  %ld GNMA_TAPE %c\n", factor_date, gnma_tape)
                                 : str_printf("!\n!  Collateral factor date:  %ld\n", factor_date);
    emit(qelmp, fp, textp, line.c_str());
    emit(qelmp, fp, textp,
         "!\n! Pool #  Type      Net    Current       Original       Fee       Maturity  Orig    ARM       Net      "
         "#mos   #mos  P#mos P#mos    Life   Reset   Life    Max  Look \n");
    /* No line end: the first pool line begins with one. */
    emit(qelmp, fp, textp,
         "!                 Coupon   Factor        Balance     P/Y    BV    P/Y   BV  Term    Index    Margin    "
         "ToRst RstPer ToRst RstPer    Cap   Cap     Floor  Negam  Back ");
    return 0;
}

void qelm_write_loanstat_table(QELM *qelmp, const LOANSTAT_SLOT *table, FILE *fp, std::string *textp)
{
    CMO *cmop = qelmp->qelm_cmop;
    const bool act_declared = cm_has_definedvar(cmop, kActLoanstatVar) != 0;
    for (int i = 0; i < LOANSTAT_TABLE_ROWS; i++) {
        const LOANSTAT_SLOT &r = table[i];
        const bool tiny = r.lss_balance > -5e-5 && r.lss_balance < 5e-5 && r.lss_loss_balance > -5e-5 &&
                          r.lss_loss_balance < 5e-5;
        if (r.lss_set <= 0 && tiny) {
            emit(qelmp, fp, textp, " NA");
        } else if (std::fabs(r.lss_balance - r.lss_loss_balance) > 0.01 && act_declared) {
            /* A reader that declares the variable takes the actual balance,
            ** any other the balance. */
            const std::string piece = str_printf(" %d %d (if %s then %.2f else %.2f); %.2f %d %.8f", r.lss_set, r.lss_value,
                     kActLoanstatVar, r.lss_loss_balance, r.lss_balance, r.lss_amount2, r.lss_int, (double)r.lss_pct);
            emit(qelmp, fp, textp, piece.c_str());
        } else {
            const std::string piece = str_printf(" %d %d %.2f %.2f %d %.8f", r.lss_set, r.lss_value, r.lss_balance,
                     r.lss_amount2, r.lss_int, (double)r.lss_pct);
            emit(qelmp, fp, textp, piece.c_str());
        }
    }
}
