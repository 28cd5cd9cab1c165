/*
** The raw pool record: converting the current record of a pool pipe into
** its RPI, and releasing the RPI's lists.
**
** Every keyword has one slot; a slot is read only when the file has the
** keyword's field, and a value equal to its type's empty value never
** overwrites anything. The first record of a pool resets every scalar and
** empties every list; later records add list entries and overwrite scalars
** with values that are not empty.
*/
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/pooldata/poolpipe_int.h"
#include "recfile/datapipe.h"
#include "sys/compdate.h"

namespace {

/* One keyword slot: the keyword, the field's offset and its kind (I int32,
** D double, L date, C one character, T text of size bytes, O owned text). */
struct PpFieldDesc {
    // Index into pp_fldno, which turns the keyword into the file's field number. A negative number
    // there means this file has no such field, and the slot is then left alone.
    int kw;
    // Byte offset from the base pointer handed to read_kw or set_empty, so one descriptor type
    // serves the RPI and the list nodes alike. The base must point at the struct named in the
    // row's offsetof; nothing checks this at run time.
    size_t off;
    // Selects the pointer cast used on the slot, so it has to agree with the declared C++ type of
    // the member. An 'I' on a double member would write four of its eight bytes, and an 'L' on an
    // int32_t would write past its end.
    char kind;
    // Capacity of a 'T' array including the closing null character, so 21 leaves room for 20
    // characters. It is passed to snprintf as the limit and must not be larger than the member.
    // The other kinds ignore it and carry 0.
    int size;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The scalar slots of the RPI itself. A new 'O' row needs no further release code, because
// pp_free_rpi_texts finds the owned texts by scanning this table. The annual arrays are filled at
// indexes 1 to 12, so the number in the keyword is the index and element 0 is not touched from
// here. SL_UNITS is left out because its kind depends on the file; read_sl_units handles it.
const PpFieldDesc kRpiScalars[] = {
    {PPKW_ASSETTYPE, offsetof(RPI, rpi_assettype), 'T', 11},
    {PPKW_AGENCY, offsetof(RPI, rpi_agency), 'T', 11},
    {PPKW_POOLNUM, offsetof(RPI, rpi_poolnum), 'O', 0},
    {PPKW_PROPERTY_POOLNUM, offsetof(RPI, rpi_property_poolnum), 'O', 0},
    {PPKW_ALT_POOLNUM, offsetof(RPI, rpi_alt_poolnum), 'T', 21},
    {PPKW_ALTERNATE_ID, offsetof(RPI, rpi_alternate_id), 'T', 21},
    {PPKW_POOLNAME, offsetof(RPI, rpi_poolname), 'O', 0},
    {PPKW_CUSIP, offsetof(RPI, rpi_cusip), 'T', 11},
    {PPKW_POOLTYPE, offsetof(RPI, rpi_pooltype), 'T', 21},
    {PPKW_STATE, offsetof(RPI, rpi_state), 'T', 3},
    {PPKW_DEALNAME, offsetof(RPI, rpi_dealname), 'T', 21},
    {PPKW_CHILD_DEALNAME, offsetof(RPI, rpi_child_dealname), 'T', 21},
    {PPKW_CMXCODE, offsetof(RPI, rpi_cmxcode), 'C', 0},
    {PPKW_GROUPNO, offsetof(RPI, rpi_groupno), 'T', 11},
    {PPKW_GROUPNAME, offsetof(RPI, rpi_groupname), 'T', 21},
    {PPKW_TAXPOOLNUM, offsetof(RPI, rpi_taxpoolnum), 'T', 21},
    {PPKW_ORIGBAL, offsetof(RPI, rpi_origbal), 'D', 0},
    {PPKW_ORIGWAC, offsetof(RPI, rpi_origwac), 'D', 0},
    {PPKW_ORIGNET, offsetof(RPI, rpi_orignet), 'D', 0},
    {PPKW_ORIGSERV, offsetof(RPI, rpi_origserv), 'D', 0},
    {PPKW_AMORTTYPE, offsetof(RPI, rpi_amorttype), 'I', 0},
    {PPKW_AMORT_IO_AMT, offsetof(RPI, rpi_amort_io_amt), 'D', 0},
    {PPKW_AMORT_IO_PCT, offsetof(RPI, rpi_amort_io_pct), 'D', 0},
    {PPKW_DAYCOUNT, offsetof(RPI, rpi_daycount), 'I', 0},
    {PPKW_DAYCOUNTNAME, offsetof(RPI, rpi_daycountname), 'T', 21},
    {PPKW_SERVDAYCOUNTNAME, offsetof(RPI, rpi_servdaycountname), 'T', 21},
    {PPKW_BUSINESSDAY, offsetof(RPI, rpi_businessday), 'I', 0},
    {PPKW_BUSINESSDAY_PMT, offsetof(RPI, rpi_businessday_pmt), 'I', 0},
    {PPKW_BUSINESSDAY_OFFSET, offsetof(RPI, rpi_businessday_offset), 'I', 0},
    {PPKW_BUSINESSDAY_PMT_OFFSET, offsetof(RPI, rpi_businessday_pmt_offset), 'I', 0},
    {PPKW_ISSUEDATE, offsetof(RPI, rpi_issuedate), 'L', 0},
    {PPKW_MATURDATE, offsetof(RPI, rpi_maturdate), 'L', 0},
    {PPKW_ORIG_ISSUEDATE, offsetof(RPI, rpi_orig_issuedate), 'L', 0},
    {PPKW_ORIGTERM, offsetof(RPI, rpi_origterm), 'I', 0},
    {PPKW_ORIGWAM, offsetof(RPI, rpi_origwam), 'I', 0},
    {PPKW_ORIGWALA, offsetof(RPI, rpi_origwala), 'I', 0},
    {PPKW_AMORTTERM, offsetof(RPI, rpi_amortterm), 'I', 0},
    {PPKW_BALLOONTERM, offsetof(RPI, rpi_balloonterm), 'I', 0},
    {PPKW_BALLOONSCHED, offsetof(RPI, rpi_balloonsched), 'T', 21},
    {PPKW_IOPERIOD, offsetof(RPI, rpi_ioperiod), 'I', 0},
    {PPKW_WAMTAM, offsetof(RPI, rpi_wamtam), 'D', 0},
    {PPKW_GIANT, offsetof(RPI, rpi_giant), 'I', 0},
    {PPKW_PAYMFREQ, offsetof(RPI, rpi_paymfreq), 'I', 0},
    {PPKW_PAYDD, offsetof(RPI, rpi_paydd), 'I', 0},
    {PPKW_PAYMENT_DELAY, offsetof(RPI, rpi_payment_delay), 'I', 0},
    {PPKW_INT_RESET_DAY, offsetof(RPI, rpi_int_reset_day), 'I', 0},
    {PPKW_NMON2NEXTPAY, offsetof(RPI, rpi_nmon2nextpay), 'I', 0},
    {PPKW_FACTOR, offsetof(RPI, rpi_factor), 'D', 0},
    {PPKW_CURBAL, offsetof(RPI, rpi_curbal), 'D', 0},
    {PPKW_BEGBAL, offsetof(RPI, rpi_begbal), 'D', 0},
    {PPKW_CURWAC, offsetof(RPI, rpi_curwac), 'D', 0},
    {PPKW_CURNET, offsetof(RPI, rpi_curnet), 'D', 0},
    {PPKW_CURSERV, offsetof(RPI, rpi_curserv), 'D', 0},
    {PPKW_MASTFEE_RATE, offsetof(RPI, rpi_mastfee_rate), 'D', 0},
    {PPKW_MASTFEE_AMT, offsetof(RPI, rpi_mastfee_amt), 'D', 0},
    {PPKW_LAST_SCHED_BAL, offsetof(RPI, rpi_last_sched_bal), 'D', 0},
    {PPKW_CURSERV_INCL_MASTER, offsetof(RPI, rpi_curserv_incl_master), 'I', 0},
    {PPKW_CURSERV_INCL_TRUSTEE, offsetof(RPI, rpi_curserv_incl_trustee), 'I', 0},
    {PPKW_CURWAM, offsetof(RPI, rpi_curwam), 'I', 0},
    {PPKW_CURWAM_ISS, offsetof(RPI, rpi_curwam_iss), 'I', 0},
    {PPKW_AGE_ISS, offsetof(RPI, rpi_age_iss), 'I', 0},
    {PPKW_CURWALA, offsetof(RPI, rpi_curwala), 'I', 0},
    {PPKW_MEGA_AVG_WAC, offsetof(RPI, rpi_mega_avg_wac), 'D', 0},
    {PPKW_MEGA_AVG_NET, offsetof(RPI, rpi_mega_avg_net), 'D', 0},
    {PPKW_MEGA_AVG_WAM, offsetof(RPI, rpi_mega_avg_wam), 'I', 0},
    {PPKW_MEGA_AVG_WALA, offsetof(RPI, rpi_mega_avg_wala), 'I', 0},
    {PPKW_MEGA_AVG_FACTOR, offsetof(RPI, rpi_mega_avg_factor), 'D', 0},
    {PPKW_CURPMT, offsetof(RPI, rpi_curpmt), 'D', 0},
    {PPKW_POST_IO_CURPMT, offsetof(RPI, rpi_post_io_curpmt), 'D', 0},
    {PPKW_ARMFLAG, offsetof(RPI, rpi_armflag), 'I', 0},
    {PPKW_ADDL_ASSET_STRING, offsetof(RPI, rpi_addl_asset_string), 'O', 0},
    {PPKW_NETLOSS, offsetof(RPI, rpi_netloss), 'D', 0},
    {PPKW_LOSS_IS_CARRYOVER, offsetof(RPI, rpi_loss_is_carryover), 'I', 0},
    {PPKW_PREPAMT, offsetof(RPI, rpi_prepamt), 'D', 0},
    {PPKW_SCHEDAMT, offsetof(RPI, rpi_schedamt), 'D', 0},
    {PPKW_REPORTED_INT, offsetof(RPI, rpi_reported_int), 'D', 0},
    {PPKW_INTSHORT, offsetof(RPI, rpi_intshort), 'D', 0},
    {PPKW_SSRASHORT, offsetof(RPI, rpi_ssrashort), 'D', 0},
    {PPKW_PAYOFF_DAY, offsetof(RPI, rpi_payoff_day), 'I', 0},
    {PPKW_ASSUME_SCHED_PRIN, offsetof(RPI, rpi_assume_sched_prin), 'I', 0},
    {PPKW_ASSUME_PARTIAL_PREPAY, offsetof(RPI, rpi_assume_partial_prepay), 'I', 0},
    {PPKW_ADJUST_PREPAY_WITH_LOSS, offsetof(RPI, rpi_adjust_prepay_with_loss), 'I', 0},
    {PPKW_INHERIT_CDH_INFO, offsetof(RPI, rpi_inherit_cdh_info), 'T', 21},
    {PPKW_CFSHORT, offsetof(RPI, rpi_cfshort), 'D', 0},
    {PPKW_INTLOSS, offsetof(RPI, rpi_intloss), 'D', 0},
    {PPKW_INTPMT, offsetof(RPI, rpi_intpmt), 'D', 0},
    {PPKW_PRINPMT, offsetof(RPI, rpi_prinpmt), 'D', 0},
    {PPKW_FC_PROFIT, offsetof(RPI, rpi_fc_profit), 'D', 0},
    {PPKW_DELINQ, offsetof(RPI, rpi_delinq), 'C', 0},
    {PPKW_MOSDELINQ, offsetof(RPI, rpi_mosdelinq), 'I', 0},
    {PPKW_MOSDELINQ_TABLE, offsetof(RPI, rpi_mosdelinq_table), 'O', 0},
    {PPKW_MOS_SINCE_SALE, offsetof(RPI, rpi_mos_since_sale), 'I', 0},
    {PPKW_LASTPAYDT, offsetof(RPI, rpi_lastpaydt), 'L', 0},
    {PPKW_DELINQ_AVAIL, offsetof(RPI, rpi_delinq_avail), 'I', 0},
    {PPKW_FACTOR_ANNUAL_1, offsetof(RPI, rpi_factor_annual[1]), 'D', 0},
    {PPKW_FACTOR_ANNUAL_2, offsetof(RPI, rpi_factor_annual[2]), 'D', 0},
    {PPKW_FACTOR_ANNUAL_3, offsetof(RPI, rpi_factor_annual[3]), 'D', 0},
    {PPKW_FACTOR_ANNUAL_4, offsetof(RPI, rpi_factor_annual[4]), 'D', 0},
    {PPKW_FACTOR_ANNUAL_5, offsetof(RPI, rpi_factor_annual[5]), 'D', 0},
    {PPKW_FACTOR_ANNUAL_6, offsetof(RPI, rpi_factor_annual[6]), 'D', 0},
    {PPKW_FACTOR_ANNUAL_7, offsetof(RPI, rpi_factor_annual[7]), 'D', 0},
    {PPKW_FACTOR_ANNUAL_8, offsetof(RPI, rpi_factor_annual[8]), 'D', 0},
    {PPKW_FACTOR_ANNUAL_9, offsetof(RPI, rpi_factor_annual[9]), 'D', 0},
    {PPKW_FACTOR_ANNUAL_10, offsetof(RPI, rpi_factor_annual[10]), 'D', 0},
    {PPKW_FACTOR_ANNUAL_11, offsetof(RPI, rpi_factor_annual[11]), 'D', 0},
    {PPKW_FACTOR_ANNUAL_12, offsetof(RPI, rpi_factor_annual[12]), 'D', 0},
    {PPKW_CURWAC_ANNUAL_1, offsetof(RPI, rpi_curwac_annual[1]), 'D', 0},
    {PPKW_CURWAC_ANNUAL_2, offsetof(RPI, rpi_curwac_annual[2]), 'D', 0},
    {PPKW_CURWAC_ANNUAL_3, offsetof(RPI, rpi_curwac_annual[3]), 'D', 0},
    {PPKW_CURWAC_ANNUAL_4, offsetof(RPI, rpi_curwac_annual[4]), 'D', 0},
    {PPKW_CURWAC_ANNUAL_5, offsetof(RPI, rpi_curwac_annual[5]), 'D', 0},
    {PPKW_CURWAC_ANNUAL_6, offsetof(RPI, rpi_curwac_annual[6]), 'D', 0},
    {PPKW_CURWAC_ANNUAL_7, offsetof(RPI, rpi_curwac_annual[7]), 'D', 0},
    {PPKW_CURWAC_ANNUAL_8, offsetof(RPI, rpi_curwac_annual[8]), 'D', 0},
    {PPKW_CURWAC_ANNUAL_9, offsetof(RPI, rpi_curwac_annual[9]), 'D', 0},
    {PPKW_CURWAC_ANNUAL_10, offsetof(RPI, rpi_curwac_annual[10]), 'D', 0},
    {PPKW_CURWAC_ANNUAL_11, offsetof(RPI, rpi_curwac_annual[11]), 'D', 0},
    {PPKW_CURWAC_ANNUAL_12, offsetof(RPI, rpi_curwac_annual[12]), 'D', 0},
    {PPKW_CURNET_ANNUAL_1, offsetof(RPI, rpi_curnet_annual[1]), 'D', 0},
    {PPKW_CURNET_ANNUAL_2, offsetof(RPI, rpi_curnet_annual[2]), 'D', 0},
    {PPKW_CURNET_ANNUAL_3, offsetof(RPI, rpi_curnet_annual[3]), 'D', 0},
    {PPKW_CURNET_ANNUAL_4, offsetof(RPI, rpi_curnet_annual[4]), 'D', 0},
    {PPKW_CURNET_ANNUAL_5, offsetof(RPI, rpi_curnet_annual[5]), 'D', 0},
    {PPKW_CURNET_ANNUAL_6, offsetof(RPI, rpi_curnet_annual[6]), 'D', 0},
    {PPKW_CURNET_ANNUAL_7, offsetof(RPI, rpi_curnet_annual[7]), 'D', 0},
    {PPKW_CURNET_ANNUAL_8, offsetof(RPI, rpi_curnet_annual[8]), 'D', 0},
    {PPKW_CURNET_ANNUAL_9, offsetof(RPI, rpi_curnet_annual[9]), 'D', 0},
    {PPKW_CURNET_ANNUAL_10, offsetof(RPI, rpi_curnet_annual[10]), 'D', 0},
    {PPKW_CURNET_ANNUAL_11, offsetof(RPI, rpi_curnet_annual[11]), 'D', 0},
    {PPKW_CURNET_ANNUAL_12, offsetof(RPI, rpi_curnet_annual[12]), 'D', 0},
    {PPKW_CURWAM_ANNUAL_1, offsetof(RPI, rpi_curwam_annual[1]), 'I', 0},
    {PPKW_CURWAM_ANNUAL_2, offsetof(RPI, rpi_curwam_annual[2]), 'I', 0},
    {PPKW_CURWAM_ANNUAL_3, offsetof(RPI, rpi_curwam_annual[3]), 'I', 0},
    {PPKW_CURWAM_ANNUAL_4, offsetof(RPI, rpi_curwam_annual[4]), 'I', 0},
    {PPKW_CURWAM_ANNUAL_5, offsetof(RPI, rpi_curwam_annual[5]), 'I', 0},
    {PPKW_CURWAM_ANNUAL_6, offsetof(RPI, rpi_curwam_annual[6]), 'I', 0},
    {PPKW_CURWAM_ANNUAL_7, offsetof(RPI, rpi_curwam_annual[7]), 'I', 0},
    {PPKW_CURWAM_ANNUAL_8, offsetof(RPI, rpi_curwam_annual[8]), 'I', 0},
    {PPKW_CURWAM_ANNUAL_9, offsetof(RPI, rpi_curwam_annual[9]), 'I', 0},
    {PPKW_CURWAM_ANNUAL_10, offsetof(RPI, rpi_curwam_annual[10]), 'I', 0},
    {PPKW_CURWAM_ANNUAL_11, offsetof(RPI, rpi_curwam_annual[11]), 'I', 0},
    {PPKW_CURWAM_ANNUAL_12, offsetof(RPI, rpi_curwam_annual[12]), 'I', 0},
    {PPKW_CURWALA_ANNUAL_1, offsetof(RPI, rpi_curwala_annual[1]), 'I', 0},
    {PPKW_CURWALA_ANNUAL_2, offsetof(RPI, rpi_curwala_annual[2]), 'I', 0},
    {PPKW_CURWALA_ANNUAL_3, offsetof(RPI, rpi_curwala_annual[3]), 'I', 0},
    {PPKW_CURWALA_ANNUAL_4, offsetof(RPI, rpi_curwala_annual[4]), 'I', 0},
    {PPKW_CURWALA_ANNUAL_5, offsetof(RPI, rpi_curwala_annual[5]), 'I', 0},
    {PPKW_CURWALA_ANNUAL_6, offsetof(RPI, rpi_curwala_annual[6]), 'I', 0},
    {PPKW_CURWALA_ANNUAL_7, offsetof(RPI, rpi_curwala_annual[7]), 'I', 0},
    {PPKW_CURWALA_ANNUAL_8, offsetof(RPI, rpi_curwala_annual[8]), 'I', 0},
    {PPKW_CURWALA_ANNUAL_9, offsetof(RPI, rpi_curwala_annual[9]), 'I', 0},
    {PPKW_CURWALA_ANNUAL_10, offsetof(RPI, rpi_curwala_annual[10]), 'I', 0},
    {PPKW_CURWALA_ANNUAL_11, offsetof(RPI, rpi_curwala_annual[11]), 'I', 0},
    {PPKW_CURWALA_ANNUAL_12, offsetof(RPI, rpi_curwala_annual[12]), 'I', 0},
    {PPKW_ORIG_LTV, offsetof(RPI, rpi_orig_ltv), 'D', 0},
    {PPKW_CUR_LTV, offsetof(RPI, rpi_cur_ltv), 'D', 0},
    {PPKW_PROPERTY, offsetof(RPI, rpi_property), 'T', 11},
    {PPKW_OCCUPANCY, offsetof(RPI, rpi_occupancy), 'T', 6},
    {PPKW_LOANTYPE, offsetof(RPI, rpi_loantype), 'T', 6},
    {PPKW_PURPOSE, offsetof(RPI, rpi_purpose), 'T', 6},
    {PPKW_DOC, offsetof(RPI, rpi_doc), 'T', 6},
    {PPKW_INSURCODE, offsetof(RPI, rpi_insurcode), 'T', 6},
    {PPKW_ACTFACTOR, offsetof(RPI, rpi_actfactor), 'D', 0},
    {PPKW_ACTBAL, offsetof(RPI, rpi_actbal), 'D', 0},
    {PPKW_ZIPCODE, offsetof(RPI, rpi_zipcode), 'T', 11},
    {PPKW_SOURCE, offsetof(RPI, rpi_source), 'T', 6},
    {PPKW_FEATURE, offsetof(RPI, rpi_feature), 'T', 6},
    {PPKW_RECOURSE, offsetof(RPI, rpi_recourse), 'T', 6},
    {PPKW_LENDERTYPE, offsetof(RPI, rpi_lendertype), 'T', 6},
    {PPKW_BUYDOWN, offsetof(RPI, rpi_buydown), 'T', 6},
    {PPKW_INSURANCE, offsetof(RPI, rpi_insurance), 'T', 6},
    {PPKW_CAPITALIZED, offsetof(RPI, rpi_capitalized), 'T', 6},
    {PPKW_LIEN, offsetof(RPI, rpi_lien), 'T', 6},
    {PPKW_TIMES30, offsetof(RPI, rpi_times30), 'T', 6},
    {PPKW_GRADE, offsetof(RPI, rpi_grade), 'T', 6},
    {PPKW_YM, offsetof(RPI, rpi_ym), 'D', 0},
    {PPKW_PREPPEN, offsetof(RPI, rpi_preppen), 'D', 0},
    {PPKW_YM_FACTOR, offsetof(RPI, rpi_ym_factor), 'D', 0},
    {PPKW_NONPERFORMING, offsetof(RPI, rpi_nonperforming), 'I', 0},
    {PPKW_CURSERV_FORMULA, offsetof(RPI, rpi_curserv_formula), 'O', 0},
    {PPKW_CURWAC_FORMULA, offsetof(RPI, rpi_curwac_formula), 'O', 0},
    {PPKW_CURPMT_FORMULA, offsetof(RPI, rpi_curpmt_formula), 'O', 0},
    {PPKW_AMORTSCHED, offsetof(RPI, rpi_amortsched), 'O', 0},
    {PPKW_INTSCHED, offsetof(RPI, rpi_intsched), 'O', 0},
    {PPKW_CALLSCHED, offsetof(RPI, rpi_callsched), 'O', 0},
    {PPKW_STEPUPSCHED, offsetof(RPI, rpi_stepupsched), 'O', 0},
    {PPKW_CALLPROT, offsetof(RPI, rpi_callprot), 'O', 0},
    {PPKW_DRAWLOCKOUT, offsetof(RPI, rpi_drawlockout), 'O', 0},
    {PPKW_STEPUPSCHEDMONTHS, offsetof(RPI, rpi_stepupschedmonths), 'O', 0},
    {PPKW_PREFUNDTERM, offsetof(RPI, rpi_prefundterm), 'I', 0},
    {PPKW_PREFUNDTYPE, offsetof(RPI, rpi_prefundtype), 'I', 0},
    {PPKW_PREFUNDRATE, offsetof(RPI, rpi_prefundrate), 'D', 0},
    {PPKW_PREFUNDNETUSED, offsetof(RPI, rpi_prefundnetused), 'I', 0},
    {PPKW_SUBST_FLAG, offsetof(RPI, rpi_subst_flag), 'I', 0},
    {PPKW_SUBST_DATE, offsetof(RPI, rpi_subst_date), 'L', 0},
    {PPKW_SUBST_LOAN, offsetof(RPI, rpi_subst_loan), 'T', 21},
    {PPKW_SUBST_HIST_NMON, offsetof(RPI, rpi_subst_hist_nmon), 'I', 0},
    {PPKW_PSA_1MO, offsetof(RPI, rpi_psa_1mo), 'D', 0},
    {PPKW_PSA_3MO, offsetof(RPI, rpi_psa_3mo), 'D', 0},
    {PPKW_PSA_6MO, offsetof(RPI, rpi_psa_6mo), 'D', 0},
    {PPKW_PSA_9MO, offsetof(RPI, rpi_psa_9mo), 'D', 0},
    {PPKW_PSA_12MO, offsetof(RPI, rpi_psa_12mo), 'D', 0},
    {PPKW_PSA_LIFE, offsetof(RPI, rpi_psa_life), 'D', 0},
    {PPKW_CPR_1MO, offsetof(RPI, rpi_cpr_1mo), 'D', 0},
    {PPKW_CPR_3MO, offsetof(RPI, rpi_cpr_3mo), 'D', 0},
    {PPKW_CPR_6MO, offsetof(RPI, rpi_cpr_6mo), 'D', 0},
    {PPKW_CPR_9MO, offsetof(RPI, rpi_cpr_9mo), 'D', 0},
    {PPKW_CPR_12MO, offsetof(RPI, rpi_cpr_12mo), 'D', 0},
    {PPKW_CPR_LIFE, offsetof(RPI, rpi_cpr_life), 'D', 0},
    {PPKW_SL_DESCR, offsetof(RPI, rpi_sl_descr), 'T', 21},
    {PPKW_SL_SCHOOL_TYPE, offsetof(RPI, rpi_sl_school_type), 'T', 21},
    {PPKW_SL_STATUS, offsetof(RPI, rpi_sl_status), 'C', 0},
    {PPKW_SL_NMON_TO_REPAY, offsetof(RPI, rpi_sl_nmon_to_repay), 'I', 0},
    {PPKW_SL_REPAY_TERM, offsetof(RPI, rpi_sl_repay_term), 'I', 0},
    {PPKW_SL_RESET_PERIOD, offsetof(RPI, rpi_sl_reset_period), 'I', 0},
    {PPKW_SL_NMON_TO_RESET, offsetof(RPI, rpi_sl_nmon_to_reset), 'I', 0},
    {PPKW_SL_INDEXTYPE, offsetof(RPI, rpi_sl_indextype), 'T', 21},
    {PPKW_SL_MARGIN_INTERIM, offsetof(RPI, rpi_sl_margin_interim), 'D', 0},
    {PPKW_SL_MARGIN_REPAY, offsetof(RPI, rpi_sl_margin_repay), 'D', 0},
    {PPKW_SL_RATECAP_INTERIM, offsetof(RPI, rpi_sl_ratecap_interim), 'D', 0},
    {PPKW_SL_RATECAP_REPAY, offsetof(RPI, rpi_sl_ratecap_repay), 'D', 0},
    {PPKW_SL_ISP, offsetof(RPI, rpi_sl_isp), 'I', 0},
    {PPKW_SL_ISP_PAY_PERIOD, offsetof(RPI, rpi_sl_isp_pay_period), 'I', 0},
    {PPKW_SL_ISP_TO_NEXT_PAY, offsetof(RPI, rpi_sl_isp_to_next_pay), 'I', 0},
    {PPKW_SL_ISP_NEXT_PAY_YYYYMMDD, offsetof(RPI, rpi_sl_isp_next_pay_yyyymmdd), 'L', 0},
    {PPKW_SL_SAP, offsetof(RPI, rpi_sl_sap), 'I', 0},
    {PPKW_SL_SAP_INDEXTYPE, offsetof(RPI, rpi_sl_sap_indextype), 'T', 21},
    {PPKW_SL_SAP_MARGIN_INTERIM, offsetof(RPI, rpi_sl_sap_margin_interim), 'D', 0},
    {PPKW_SL_SAP_MARGIN_REPAY, offsetof(RPI, rpi_sl_sap_margin_repay), 'D', 0},
    {PPKW_SL_SAP_PAY_PERIOD, offsetof(RPI, rpi_sl_sap_pay_period), 'I', 0},
    {PPKW_SL_SAP_TO_NEXT_PAY, offsetof(RPI, rpi_sl_sap_to_next_pay), 'I', 0},
    {PPKW_SL_SAP_NEXT_PAY_YYYYMMDD, offsetof(RPI, rpi_sl_sap_next_pay_yyyymmdd), 'L', 0},
    {PPKW_SL_SAP_REBATE, offsetof(RPI, rpi_sl_sap_rebate), 'I', 0},
    {PPKW_SL_SAP_RATE_EXPR, offsetof(RPI, rpi_sl_sap_rate_expr), 'O', 0},
    {PPKW_SL_ACCRUEDINT, offsetof(RPI, rpi_sl_accruedint), 'D', 0},
    {PPKW_SL_HAS_GUAR, offsetof(RPI, rpi_sl_has_guar), 'I', 0},
    {PPKW_SL_GUAR_INT_PCT, offsetof(RPI, rpi_sl_guar_int_pct), 'D', 0},
    {PPKW_SL_GUAR_PRN_PCT, offsetof(RPI, rpi_sl_guar_prn_pct), 'D', 0},
    {PPKW_SL_INT_DEFER_INTERIM, offsetof(RPI, rpi_sl_int_defer_interim), 'I', 0},
    {PPKW_SL_INTCAP_PERIOD, offsetof(RPI, rpi_sl_intcap_period), 'I', 0},
    {PPKW_SL_NMON_TO_INTCAP, offsetof(RPI, rpi_sl_nmon_to_intcap), 'I', 0},
    {PPKW_SL_NMON_SINCE_REPAY, offsetof(RPI, rpi_sl_nmon_since_repay), 'I', 0},
    {PPKW_SL_PAYM_RESET_NEGAM, offsetof(RPI, rpi_sl_paym_reset_negam), 'I', 0},
    {PPKW_SL_PAYM_RESET_PERIOD, offsetof(RPI, rpi_sl_paym_reset_period), 'I', 0},
    {PPKW_SL_PAYM_NMON_TO_RESET, offsetof(RPI, rpi_sl_paym_nmon_to_reset), 'I', 0},
    {PPKW_SL_FORCE_RESET_AT_REPAY, offsetof(RPI, rpi_sl_force_reset_at_repay), 'I', 0},
    {PPKW_SL_CONS_FEE, offsetof(RPI, rpi_sl_cons_fee), 'D', 0},
    {PPKW_SL_REPAYMENT_FEE, offsetof(RPI, rpi_sl_repayment_fee), 'D', 0},
    {PPKW_SL_UNIT_FEE_SCHOOL, offsetof(RPI, rpi_sl_unit_fee_school), 'D', 0},
    {PPKW_SL_UNIT_FEE_GRACE, offsetof(RPI, rpi_sl_unit_fee_grace), 'D', 0},
    {PPKW_SL_UNIT_FEE_DEFERMENT, offsetof(RPI, rpi_sl_unit_fee_deferment), 'D', 0},
    {PPKW_SL_UNIT_FEE_FORBEARANCE, offsetof(RPI, rpi_sl_unit_fee_forbearance), 'D', 0},
    {PPKW_SL_UNIT_FEE_REPAY, offsetof(RPI, rpi_sl_unit_fee_repay), 'D', 0},
    {PPKW_SL_UNIT_FEE_MATH, offsetof(RPI, rpi_sl_unit_fee_math), 'T', 4},
    {PPKW_SL_FFELP, offsetof(RPI, rpi_sl_ffelp), 'I', 0},
    {PPKW_SL_LOAN_TYPE, offsetof(RPI, rpi_sl_loan_type), 'T', 21},
    {PPKW_SL_DISBURSEMENT_DATE, offsetof(RPI, rpi_sl_disbursement_date), 'L', 0},
    {PPKW_SL_BORR_BENEFITS, offsetof(RPI, rpi_sl_borr_benefits), 'O', 0},
    {PPKW_SL_MINPMT_AMT_SCHOOL, offsetof(RPI, rpi_sl_minpmt_amt_school), 'D', 0},
    {PPKW_SL_MINPMT_AMT_GRACE, offsetof(RPI, rpi_sl_minpmt_amt_grace), 'D', 0},
    {PPKW_SL_MINPMT_AMT_DEFERMENT, offsetof(RPI, rpi_sl_minpmt_amt_deferment), 'D', 0},
    {PPKW_SL_MINPMT_AMT_FORBEARANCE, offsetof(RPI, rpi_sl_minpmt_amt_forbearance), 'D', 0},
    {PPKW_SL_MINPMT_AMT_REPAY, offsetof(RPI, rpi_sl_minpmt_amt_repay), 'D', 0},
    {PPKW_SL_INDEX_LOOKBACK, offsetof(RPI, rpi_sl_index_lookback), 'I', 0},
    {PPKW_RM_TYPE, offsetof(RPI, rpi_rm_type), 'T', 21},
    {PPKW_RM_SERVICING_FEE, offsetof(RPI, rpi_rm_servicing_fee), 'D', 0},
    {PPKW_RM_SCHED_PMT, offsetof(RPI, rpi_rm_sched_pmt), 'D', 0},
    {PPKW_RM_SCHED_PMT_TERM, offsetof(RPI, rpi_rm_sched_pmt_term), 'I', 0},
    {PPKW_RM_AVAILABLE_LOC, offsetof(RPI, rpi_rm_available_loc), 'D', 0},
    {PPKW_RM_MIP_RATE, offsetof(RPI, rpi_rm_mip_rate), 'D', 0},
    {PPKW_RM_MAX_CLAIM_AMOUNT, offsetof(RPI, rpi_rm_max_claim_amount), 'D', 0},
    {PPKW_RM_PRINCIPAL_LIMIT, offsetof(RPI, rpi_rm_principal_limit), 'D', 0},
    {PPKW_RM_INIT_PER_LEN, offsetof(RPI, rpi_rm_init_per_len), 'I', 0},
    {PPKW_RM_INIT_SCHED_PMT, offsetof(RPI, rpi_rm_init_sched_pmt), 'D', 0},
    {PPKW_RM_INIT_AVAILABLE_LOC, offsetof(RPI, rpi_rm_init_available_loc), 'D', 0},
    {PPKW_ARREARAGE_BAL, offsetof(RPI, rpi_arrearage_bal), 'D', 0},
    {PPKW_ARREARAGE_PMT, offsetof(RPI, rpi_arrearage_pmt), 'D', 0},
    {PPKW_MAXDRAW, offsetof(RPI, rpi_maxdraw), 'D', 0},
    {PPKW_CURDRAW, offsetof(RPI, rpi_curdraw), 'D', 0},
    {PPKW_DRAWTERM, offsetof(RPI, rpi_drawterm), 'I', 0},
    {PPKW_DRAWTERM_TO_MATURITY, offsetof(RPI, rpi_drawterm_to_maturity), 'I', 0},
    {PPKW_SERVFEE, offsetof(RPI, rpi_servfee), 'D', 0},
    {PPKW_XRS_CURNET, offsetof(RPI, rpi_xrs_curnet), 'D', 0},
    {PPKW_FORBEARANCE_AMOUNT, offsetof(RPI, rpi_forbearance_amount), 'D', 0},
    {PPKW_FORBEARANCE_DATE, offsetof(RPI, rpi_forbearance_date), 'L', 0},
    {PPKW_FORBEARANCE_TREATMENT, offsetof(RPI, rpi_forbearance_treatment), 'O', 0},
    {PPKW_FORBEARANCE2_AMOUNT, offsetof(RPI, rpi_forbearance2_amount), 'D', 0},
    {PPKW_FORBEARANCE2_TREATMENT, offsetof(RPI, rpi_forbearance2_treatment), 'O', 0},
    {PPKW_ADDL_FORBEARANCE_METHOD, offsetof(RPI, rpi_addl_forbearance_method), 'O', 0},
    {PPKW_NEXTPAY_ACCRUE_NDAYS, offsetof(RPI, rpi_nextpay_accrue_ndays), 'I', 0},
    {PPKW_NEXTPAY_ACCRUE_NDAYS_1, offsetof(RPI, rpi_nextpay_accrue_ndays_1), 'I', 0},
    {PPKW_NEXTPAY_ACCRUE_NDAYS_2, offsetof(RPI, rpi_nextpay_accrue_ndays_2), 'I', 0},
    {PPKW_NEXTPAY_ACCRUE_NDAYS_3, offsetof(RPI, rpi_nextpay_accrue_ndays_3), 'I', 0},
    {PPKW_COLLECT_INT_ADJ, offsetof(RPI, rpi_collect_int_adj), 'D', 0},
    {PPKW_COLLECT_PRINC_ADJ, offsetof(RPI, rpi_collect_princ_adj), 'D', 0},
    {PPKW_ACCRETED_FACTOR, offsetof(RPI, rpi_accreted_factor), 'D', 0},
    {PPKW_CDOCOLLAT_USE_INTSCHED, offsetof(RPI, rpi_cdocollat_use_intsched), 'I', 0},
    {PPKW_PIK_RATE, offsetof(RPI, rpi_pik_rate), 'D', 0},
    {PPKW_PIK_STARTBAL, offsetof(RPI, rpi_pik_startbal), 'D', 0},
    {PPKW_CDO_CURBAL_INCL_PIK, offsetof(RPI, rpi_cdo_curbal_incl_pik), 'I', 0},
    {PPKW_CDO_CURBAL_IS_STALE, offsetof(RPI, rpi_cdo_curbal_is_stale), 'I', 0},
    {PPKW_CDO_CURBAL_USE_NORVA, offsetof(RPI, rpi_cdo_curbal_use_norva), 'I', 0},
    {PPKW_DEFERINT, offsetof(RPI, rpi_deferint), 'D', 0},
    {PPKW_PCT_PRINCIPAL, offsetof(RPI, rpi_pct_principal), 'D', 0},
    {PPKW_PCT_INTEREST, offsetof(RPI, rpi_pct_interest), 'D', 0},
    {PPKW_NO_CHECK, offsetof(RPI, rpi_no_check), 'I', 0},
    {PPKW_LOANMOD, offsetof(RPI, rpi_loanmod), 'I', 0},
    {PPKW_LOANMOD_DATE, offsetof(RPI, rpi_loanmod_date), 'L', 0},
    {PPKW_PREMOD_RATE, offsetof(RPI, rpi_premod_rate), 'D', 0},
    {PPKW_PREMOD_ORIGTERM, offsetof(RPI, rpi_premod_origterm), 'I', 0},
    {PPKW_PREMOD_IOPERIOD, offsetof(RPI, rpi_premod_ioperiod), 'I', 0},
    {PPKW_PREMOD_AMORTTYPE, offsetof(RPI, rpi_premod_amorttype), 'I', 0},
    {PPKW_PREMOD_BALLOONTERM, offsetof(RPI, rpi_premod_balloonterm), 'I', 0},
    {PPKW_PREMOD_FIX_FLT, offsetof(RPI, rpi_premod_fix_flt), 'T', 6},
    {PPKW_MBSPOOL_ASOF_MM, offsetof(RPI, rpi_mbspool_asof_mm), 'I', 0},
    {PPKW_MBSPOOL_ENCRYPTED, offsetof(RPI, rpi_mbspool_encrypted), 'I', 0},
    {PPKW_MBSPOOL_FORMAT_VERSION, offsetof(RPI, rpi_mbspool_format_version), 'I', 0},
    {PPKW_NEXTSTAGE_RESETDATE, offsetof(RPI, rpi_nextstage_resetdate), 'L', 0},
    {PPKW_NEXTSTAGE_INDEXNAME, offsetof(RPI, rpi_nextstage_indexname), 'T', 21},
    {PPKW_NEXTSTAGE_MARGIN, offsetof(RPI, rpi_nextstage_margin), 'D', 0},
    {PPKW_NEXTSTAGE_DAYCOUNTNAME, offsetof(RPI, rpi_nextstage_daycountname), 'T', 21},
    {PPKW_NEXTSTAGE_BUSINESSDAY, offsetof(RPI, rpi_nextstage_businessday), 'I', 0},
    {PPKW_NEXTSTAGE_PAYMFREQ, offsetof(RPI, rpi_nextstage_paymfreq), 'I', 0},
    {PPKW_NEXTSTAGE_SUBINDEX, offsetof(RPI, rpi_nextstage_subindex), 'T', 25},
    {PPKW_NEXTSTAGE_STARTDATE, offsetof(RPI, rpi_nextstage_startdate), 'L', 0},
    {PPKW_NEXTSTAGE_MARGIN_FORMULA, offsetof(RPI, rpi_nextstage_margin_formula), 'O', 0},
    {PPKW_NEXTSTAGE_LIFEFLR, offsetof(RPI, rpi_nextstage_lifeflr), 'D', 0},
    {PPKW_NEXTSTAGE_RESETPER, offsetof(RPI, rpi_nextstage_resetper), 'I', 0},
    {PPKW_NEXTSTAGE_PAYMRESETPER, offsetof(RPI, rpi_nextstage_paymresetper), 'I', 0},
    {PPKW_NEXTSTAGE_PAYMRESETDATE, offsetof(RPI, rpi_nextstage_paymresetdate), 'L', 0},
    {PPKW_SERV_REIMBURSEMENT, offsetof(RPI, rpi_serv_reimbursement), 'D', 0},
    {PPKW_TRUST_ADJUSTMENT, offsetof(RPI, rpi_trust_adjustment), 'D', 0},
    {PPKW_ARM_PREMOD_WAC, offsetof(RPI, rpi_arm_premod_wac), 'D', 0},
    {PPKW_DATA_VERIFIED, offsetof(RPI, rpi_data_verified), 'I', 0},
    {PPKW_CITY, offsetof(RPI, rpi_city), 'O', 0},
    {PPKW_STREET, offsetof(RPI, rpi_street), 'O', 0},
    {PPKW_CONSTANT_PMT, offsetof(RPI, rpi_constant_pmt), 'D', 0},
    {PPKW_CONSTANT_PMT_NO_NEGAM, offsetof(RPI, rpi_constant_pmt_no_negam), 'I', 0},
    {PPKW_CONSTANT_PMT_CUR_REMTERM, offsetof(RPI, rpi_constant_pmt_cur_remterm), 'I', 0},
    {PPKW_WB_CURVAL_FORMULA, offsetof(RPI, rpi_wb_curval_formula), 'O', 0},
    {PPKW_WB_LIQVAL_FRAC_FORMULA, offsetof(RPI, rpi_wb_liqval_frac_formula), 'O', 0},
};
// Slots of one ARM stage. Unlike the RPI table, this one is not scanned on release: an 'O' row
// added here also needs a line in free_arm_node, or its text is lost when the stage is dropped.
// ARM_STAGE_START_MO is both a slot and the value by which read_arm_stage decides whether a record
// opens a new stage.
const PpFieldDesc kArmFields[] = {
    {PPKW_INDEXNAME, offsetof(RPI_ARM, rpi_indexname), 'T', 21},
    {PPKW_INDEXSUBNAME, offsetof(RPI_ARM, rpi_indexsubname), 'T', 25},
    {PPKW_LOOKBACK, offsetof(RPI_ARM, rpi_lookback), 'I', 0},
    {PPKW_GROSSUSED, offsetof(RPI_ARM, rpi_grossused), 'I', 0},
    {PPKW_MARGIN, offsetof(RPI_ARM, rpi_margin), 'D', 0},
    {PPKW_MULTIPLIER, offsetof(RPI_ARM, rpi_multiplier), 'D', 0},
    {PPKW_INDEXVAL, offsetof(RPI_ARM, rpi_indexval), 'D', 0},
    {PPKW_MONTHTORESET, offsetof(RPI_ARM, rpi_monthtoreset), 'I', 0},
    {PPKW_NEXTRESETDATE, offsetof(RPI_ARM, rpi_nextresetdate), 'L', 0},
    {PPKW_RESETPER, offsetof(RPI_ARM, rpi_resetper), 'I', 0},
    {PPKW_RESETCAP, offsetof(RPI_ARM, rpi_resetcap), 'D', 0},
    {PPKW_RESETFLR, offsetof(RPI_ARM, rpi_resetflr), 'D', 0},
    {PPKW_INITRESETCAP, offsetof(RPI_ARM, rpi_initresetcap), 'D', 0},
    {PPKW_INITRESETPER, offsetof(RPI_ARM, rpi_initresetper), 'I', 0},
    {PPKW_RESETCAP_FORMULA, offsetof(RPI_ARM, rpi_resetcap_formula), 'O', 0},
    {PPKW_MARGIN_FORMULA, offsetof(RPI_ARM, rpi_margin_formula), 'O', 0},
    {PPKW_LIFECAP, offsetof(RPI_ARM, rpi_lifecap), 'D', 0},
    {PPKW_LIFEFLR, offsetof(RPI_ARM, rpi_lifeflr), 'D', 0},
    {PPKW_LIFECAP_FORMULA, offsetof(RPI_ARM, rpi_lifecap_formula), 'O', 0},
    {PPKW_LIFEFLR_FORMULA, offsetof(RPI_ARM, rpi_lifeflr_formula), 'O', 0},
    {PPKW_MONTHTOPAYMRESET, offsetof(RPI_ARM, rpi_monthtopaymreset), 'I', 0},
    {PPKW_NEXTPAYMRESETDATE, offsetof(RPI_ARM, rpi_nextpaymresetdate), 'L', 0},
    {PPKW_PAYMRESETPER, offsetof(RPI_ARM, rpi_paymresetper), 'I', 0},
    {PPKW_PAYMRESETCAP, offsetof(RPI_ARM, rpi_paymresetcap), 'D', 0},
    {PPKW_MAXNEGAM, offsetof(RPI_ARM, rpi_maxnegam), 'D', 0},
    {PPKW_MONTHTORECAST, offsetof(RPI_ARM, rpi_monthtorecast), 'I', 0},
    {PPKW_NEXTRECASTDATE, offsetof(RPI_ARM, rpi_nextrecastdate), 'L', 0},
    {PPKW_RECASTPER, offsetof(RPI_ARM, rpi_recastper), 'I', 0},
    {PPKW_INITRECASTPER, offsetof(RPI_ARM, rpi_initrecastper), 'I', 0},
    {PPKW_ARMORIGRATE, offsetof(RPI_ARM, rpi_armorigrate), 'D', 0},
    {PPKW_ARMORIGSERV, offsetof(RPI_ARM, rpi_armorigserv), 'D', 0},
    {PPKW_ARMORIGINDEX, offsetof(RPI_ARM, rpi_armorigindex), 'D', 0},
    {PPKW_ARMORIGPMT, offsetof(RPI_ARM, rpi_armorigpmt), 'D', 0},
    {PPKW_CONVERTABLE, offsetof(RPI_ARM, rpi_convertable), 'I', 0},
    {PPKW_ROUNDINGMETH, offsetof(RPI_ARM, rpi_roundingmeth), 'I', 0},
    {PPKW_ROUND_WAC_UNIT, offsetof(RPI_ARM, rpi_round_wac_unit), 'D', 0},
    {PPKW_ROUND_WAC_METHOD, offsetof(RPI_ARM, rpi_round_wac_method), 'I', 0},
    {PPKW_ROUND_INDEX_UNIT, offsetof(RPI_ARM, rpi_round_index_unit), 'D', 0},
    {PPKW_ROUND_INDEX_METHOD, offsetof(RPI_ARM, rpi_round_index_method), 'I', 0},
    {PPKW_NEGAM_LIMIT_ACTION, offsetof(RPI_ARM, rpi_negam_limit_action), 'I', 0},
    {PPKW_FRSTRESETDATE, offsetof(RPI_ARM, rpi_frstresetdate), 'L', 0},
    {PPKW_FRSTPAYMRESETDATE, offsetof(RPI_ARM, rpi_frstpaymresetdate), 'L', 0},
    {PPKW_INTEASER, offsetof(RPI_ARM, rpi_inteaser), 'I', 0},
    {PPKW_NEXTWAC, offsetof(RPI_ARM, rpi_nextwac), 'D', 0},
    {PPKW_FNMARM_SUBTYPE, offsetof(RPI_ARM, rpi_fnmarm_subtype), 'T', 5},
    {PPKW_ARM_STAGE_START_MO, offsetof(RPI_ARM, rpi_arm_stage_start_mo), 'I', 0},
};
// Slots of one component row. The nodes are released by free_plain_list, which drops only the node
// itself, so this table can hold values stored inside the node but no 'O' row. The same holds for
// the two tables that follow.
const PpFieldDesc kArmcFields[] = {
    {PPKW_COMPNUM, offsetof(RPI_ARMC, rpi_compnum), 'T', 21},
    {PPKW_COMPCURBAL, offsetof(RPI_ARMC, rpi_compcurbal), 'D', 0},
    {PPKW_COMPCOUPON, offsetof(RPI_ARMC, rpi_compcoupon), 'D', 0},
    {PPKW_COMPMARGIN, offsetof(RPI_ARMC, rpi_compmargin), 'D', 0},
    {PPKW_COMPLIFECAP, offsetof(RPI_ARMC, rpi_complifecap), 'D', 0},
    {PPKW_COMPLIFEFLR, offsetof(RPI_ARMC, rpi_complifeflr), 'D', 0},
    {PPKW_COMPRESETDATE, offsetof(RPI_ARMC, rpi_compresetdate), 'L', 0},
    {PPKW_COMPPAYMRESETDATE, offsetof(RPI_ARMC, rpi_comppaymresetdate), 'L', 0},
    {PPKW_COMPPCT, offsetof(RPI_ARMC, rpi_comppct), 'D', 0},
    {PPKW_COMPORIGRATE, offsetof(RPI_ARMC, rpi_comporigrate), 'D', 0},
    {PPKW_COMPWAC, offsetof(RPI_ARMC, rpi_compwac), 'D', 0},
    {PPKW_COMPSERV, offsetof(RPI_ARMC, rpi_compserv), 'D', 0},
    {PPKW_COMPINTEASER, offsetof(RPI_ARMC, rpi_compinteaser), 'I', 0},
};
// Slots of one geographic row. The state has size 3, two characters and the null, so a longer
// value is cut: "CALIF" would be stored as "CA".
const PpFieldDesc kGeoFields[] = {
    {PPKW_GEO_TYPE, offsetof(RPI_GEO, rpi_geo_type), 'I', 0},
    {PPKW_GEO_ORIG_YEAR, offsetof(RPI_GEO, rpi_geo_orig_year), 'I', 0},
    {PPKW_GEO_STATE, offsetof(RPI_GEO, rpi_geo_state), 'T', 3},
    {PPKW_GEO_CURBAL, offsetof(RPI_GEO, rpi_geo_curbal), 'D', 0},
    {PPKW_GEO_CURBAL_PCT, offsetof(RPI_GEO, rpi_geo_curbal_pct), 'D', 0},
    {PPKW_GEO_LOAN_COUNT, offsetof(RPI_GEO, rpi_geo_loan_count), 'I', 0},
    {PPKW_GEO_LOAN_COUNT_PCT, offsetof(RPI_GEO, rpi_geo_loan_count_pct), 'D', 0},
};
// Slots of one balloon extension row. pp_dpp_to_rpi adds such a row only for a month above 0, so a
// stored row has a positive rpi_balloon_ext_month.
const PpFieldDesc kBalloonExtFields[] = {
    {PPKW_BALLOON_EXT_MONTH, offsetof(RPI_BALLOON_EXT, rpi_balloon_ext_month), 'I', 0},
    {PPKW_BALLOON_EXT_COUP_INC, offsetof(RPI_BALLOON_EXT, rpi_balloon_ext_coup_inc), 'D', 0},
    {PPKW_BALLOON_EXT_AMORT, offsetof(RPI_BALLOON_EXT, rpi_balloon_ext_amort), 'T', 21},
};
#pragma GCC diagnostic pop

template <class T, size_t N>
constexpr size_t count_of(const T (&)[N]) { return N; }

/* The value of a field without a message: null when the file lacks the
** field, its number is bad or the value is of another kind. */
const DP_DATAVAL *quiet_val(POOLPIPE *ppp, int kw, int type)
{
    // The number is negative when the file lacks the keyword. It is tested before it is used as an
    // index, together with the upper bound.
    int fld = ppp->pp_fldno[kw];
    DATAPIPE *dpp = ppp->pp_dpp;
    // The value array can be null while the pipe is still open: pp_dpp_to_rpi takes it over for
    // loan data, and the pipe has none again until its next read. Lookups in that interval give no
    // value instead of following a null pointer.
    if (fld < 0 || fld >= dpp->datapipe_n_fields || !dpp->datapipe_datavals) return nullptr;
    const DP_DATAVAL *v = &dpp->datapipe_datavals[fld];
    // The kind is checked here because the callers go straight to one member of dpval_value.
    // Reading the member of another kind would give meaningless bits.
    return v->dpval_type == type ? v : nullptr;
}

// Used to decide whether a record has a lease, a stage or a row at all, before anything is
// created. A field that is absent, of another kind or empty comes back as DP_NA_INT, so the
// callers need just one test.
int32_t quiet_int(POOLPIPE *ppp, int kw)
{
    const DP_DATAVAL *v = quiet_val(ppp, kw, DPVAL_INT);
    return v ? v->dpval_value.dpval_int : DP_NA_INT;
}

// The int64_t counterpart of quiet_int, used for the step-up date. Absence is reported as
// DP_NA_LONG.
int64_t quiet_long(POOLPIPE *ppp, int kw)
{
    const DP_DATAVAL *v = quiet_val(ppp, kw, DPVAL_LONG);
    return v ? v->dpval_value.dpval_long : DP_NA_LONG;
}

/* A text value of the record (a one-character field gives its character);
** empty when none. No message. */
std::string quiet_text(POOLPIPE *ppp, int kw)
{
    // The string kind is tried first and the one-character kind second. quiet_val matches at most
    // one of them for a given field, so the order does not change the result. A null string
    // pointer is turned into empty text, since building a std::string from null is not allowed.
    if (const DP_DATAVAL *v = quiet_val(ppp, kw, DPVAL_STR))
        return v->dpval_value.dpval_str ? v->dpval_value.dpval_str : "";
    // A zero character counts as no value. Without this test the result would be a string of
    // length 1 holding a null character, which empty() would not recognise as empty.
    if (const DP_DATAVAL *v = quiet_val(ppp, kw, DPVAL_CHR))
        return v->dpval_value.dpval_chr ? std::string(1, v->dpval_value.dpval_chr) : "";
    return "";
}

// Puts one slot into the state that means "not given". Numbers and dates get their type's DP_NA
// value and not 0, because 0 can be a real value, such as a balance of 0. Texts get length zero,
// and owned texts are released as well.
void set_empty(void *base, const PpFieldDesc &d)
{
    // The offset counts bytes, so the addition is done on a char pointer before the cast to the
    // slot's own type.
    char *p = (char *)base + d.off;
    switch (d.kind) {
    case 'I': *(int32_t *)p = DP_NA_INT; break;
    case 'D': *(double *)p = DP_NA_DBL; break;
    case 'L': *(int64_t *)p = DP_NA_LONG; break;
    case 'C': *p = 0; break;
    // Only the first character is cleared. The rest of the array may still hold old characters, so
    // these members must be read as null-terminated text and not compared over their whole size.
    case 'T': p[0] = 0; break;
    // The pointer must be null or hold a text obtained through pp_strdup when this runs.
    // pp_dpp_to_rpi sends the RPI's owned slots through pp_free_str twice in a row on a first
    // record, so the code depends on that function resetting the pointer it is given by address.
    case 'O': pp_free_str((char **)p); break;
    }
}

/* Reads one keyword into its slot (see the file comment). */
void read_kw(POOLPIPE *ppp, void *base, const PpFieldDesc &d)
{
    // A missing field ends the call before any getter is used, so a file that carries few of the
    // keywords does not cause a bad field number to be passed on for each of the others.
    int fld = ppp->pp_fldno[d.kw];
    if (fld < 0) return;
    DATAPIPE *dpp = ppp->pp_dpp;
    char *p = (char *)base + d.off;
    switch (d.kind) {
    case 'I': {
        int32_t v;
        // Both conditions matter: the getter must report success with 0, and the value must not be
        // the empty one. If one record of a pool gives 360 and the next has the field empty, the
        // slot keeps 360; if the next gives 348, the slot becomes 348. The numeric cases below
        // follow the same rule.
        if (dp_get_intval(dpp, fld, &v) == 0 && v != DP_NA_INT) *(int32_t *)p = v;
        break;
    }
    case 'D': {
        double v;
        // An explicit 0.0 is different from the empty value as long as DP_NA_DBL is not 0, so a
        // later record can set an amount back to zero but cannot set it back to "not given".
        if (dp_get_dblval(dpp, fld, &v) == 0 && v != DP_NA_DBL) *(double *)p = v;
        break;
    }
    case 'L': {
        int64_t v;
        if (dp_get_longval(dpp, fld, &v) == 0 && v != DP_NA_LONG) *(int64_t *)p = v;
        break;
    }
    case 'C': {
        char v;
        if (dp_get_chrval(dpp, fld, &v) == 0 && v != DP_NA_CHR) *p = v;
        break;
    }
    case 'T': {
        const char *v = dp_get_strval(dpp, fld);
        // A text that does not fit is cut without a message: with size 21, a value of 25
        // characters keeps its first 20. snprintf writes the closing null within the given size,
        // so the slot stays a valid string. An empty value leaves the earlier text in place.
        if (v && *v) snprintf(p, (size_t)d.size, "%s", v);
        break;
    }
    case 'O': {
        // Owned texts have no length limit, which is why the pool number is of this kind and is
        // stored uncut. The text is copied because the pointer from dp_get_strval belongs to the
        // pipe's current record, while the slot has to outlive the next read.
        const char *v = dp_get_strval(dpp, fld);
        if (v && *v) {
            // The previous text is released first, since a later record of the same pool may give
            // the keyword again and the old pointer would otherwise be lost. This happens only
            // when there is a replacement, so an empty value costs nothing.
            pp_free_str((char **)p);
            *(char **)p = pp_strdup(v);
        }
        break;
    }
    }
}

// The table is taken by reference to an array so that its length comes from its type; a row added
// to a table is picked up here without a count to maintain. The base is untyped, so pairing a
// table with the wrong struct would compile.
template <size_t N>
void read_all(POOLPIPE *ppp, void *base, const PpFieldDesc (&tab)[N])
{
    for (const PpFieldDesc &d : tab) read_kw(ppp, base, d);
}

// Must run on a node or RPI whose owned-text pointers are null or valid, because 'O' slots are
// released on the way. Memory that was never initialised may not be passed in.
template <size_t N>
void empty_all(void *base, const PpFieldDesc (&tab)[N])
{
    for (const PpFieldDesc &d : tab) set_empty(base, d);
}

/* Reads an int, double, owned-text or int-from-long keyword into a plain
** location (the leases, expense items and step-up entries). */
void read_int_at(POOLPIPE *ppp, int kw, int32_t *dst) { read_kw(ppp, dst, {kw, 0, 'I', 0}); }
// Offset 0 makes the destination itself the slot, so these readers share the rule of read_kw that
// an empty value leaves the destination unchanged. Callers set the empty value first where they
// need "not given" to be visible.
void read_dbl_at(POOLPIPE *ppp, int kw, double *dst) { read_kw(ppp, dst, {kw, 0, 'D', 0}); }
// The destination must be null or an owned text, since the old text is released when a new one
// arrives.
void read_text_at(POOLPIPE *ppp, int kw, char **dst) { read_kw(ppp, dst, {kw, 0, 'O', 0}); }

// Looks at the field's format and not at a value, so the answer is the same for all records of an
// open file, also when the current value is empty. The bounds are tested before the format array
// is indexed, and a missing field counts as not float.
bool sl_units_is_float(POOLPIPE *ppp)
{
    int fld = ppp->pp_fldno[PPKW_SL_UNITS];
    return fld >= 0 && fld < ppp->pp_dpp->datapipe_n_fields &&
           ppp->pp_dpp->datapipe_fldfmts[fld].datafldfmt_reptype == DP_REP_FLOAT;
}

// SL_UNITS may be stored as float or as int, while the RPI holds it as a double. The field's
// format therefore picks the getter, because asking for the wrong kind would not return the value.
void read_sl_units(POOLPIPE *ppp, RPI *r, int continuation)
{
    bool is_float = sl_units_is_float(ppp);
    // The empty marker depends on the format: DP_NA_DBL for a float field, otherwise DP_NA_INT
    // converted to double, also when the file has no such field. Code that tests rpi_sl_units for
    // "not given" has to allow for both. Later records of the pool skip this and keep what was
    // read.
    if (!continuation) r->rpi_sl_units = is_float ? DP_NA_DBL : (double)DP_NA_INT;
    int fld = ppp->pp_fldno[PPKW_SL_UNITS];
    if (fld < 0) return;
    if (is_float) {
        double v;
        if (dp_get_dblval(ppp->pp_dpp, fld, &v) == 0 && v != DP_NA_DBL) r->rpi_sl_units = v;
    } else {
        int32_t v;
        // The comparison with DP_NA_INT is made on the integer, before the conversion, so an empty
        // int field does not replace an earlier number.
        if (dp_get_intval(ppp->pp_dpp, fld, &v) == 0 && v != DP_NA_INT) r->rpi_sl_units = (double)v;
    }
}

// The callers rely on pp_take returning zeroed memory: they read rpi_next, owned texts and
// rpi_stepup_n of a fresh node without setting them. The node must go back through pp_drop with
// the same sizeof(T), as the size is passed again on release.
template <class T>
T *new_node() { return (T *)pp_take(sizeof(T)); }

// Walks to the null link at the tail, so nodes stay in file order. The loop moves a pointer to the
// link and not to the node, which makes an empty list no special case. The node's own rpi_next
// must already be null.
template <class T>
void append(T **headp, T *node)
{
    while (*headp) headp = &(*headp)->rpi_next;
    *headp = node;
}

// Several records can describe one income item: the item is found by name and the lease inside it
// by number, and each is created when not found. A record without a name adds nothing, even if it
// has lease fields. Three records (Rent, 1), (Rent, 2) and (Parking, 1) give two items, the first
// with two leases.
void read_wb_income(POOLPIPE *ppp, RPI *r, int continuation)
{
    std::string name = quiet_text(ppp, PPKW_WB_INCOME_NAME);
    if (name.empty()) return;
    // The match is exact, including case. On the first record of a pool the list has just been
    // released, so the search finds nothing there and an item is made.
    RPI_WB_INCOME *item = r->rpi_wb_income_list;
    while (item && strcmp(item->rpi_wb_income_name, name.c_str()) != 0) item = item->rpi_next;
    if (!item) {
        // The name is set before the item is linked in, because the search above passes it to
        // strcmp without a null test. New items go to the front, so this list runs opposite to
        // file order, unlike the lists built with append.
        item = new_node<RPI_WB_INCOME>();
        item->rpi_wb_income_name = pp_strdup(name.c_str());
        item->rpi_next = r->rpi_wb_income_list;
        r->rpi_wb_income_list = item;
    }
    // Read before the lease test below, so a record that gives only a name and a formula still
    // updates the item.
    read_text_at(ppp, PPKW_WB_INCOME_FORMULA, &item->rpi_wb_income_formula);
    // Without a lease number there is no key to find or store a lease under, so the remaining
    // lease fields of such a record are not read.
    int32_t num = quiet_int(ppp, PPKW_WB_INCOME_LEASE_NUM);
    if (num == DP_NA_INT) return;
    RPI_WB_LEASE *lease = item->rpi_wb_lease_list;
    while (lease && lease->rpi_wb_income_lease_num != num) lease = lease->rpi_next;
    // Lease numbers are compared within this item only; two items can each have a lease 1. A new
    // lease goes to the front of the item's list.
    if (!lease) {
        lease = new_node<RPI_WB_LEASE>();
        lease->rpi_next = item->rpi_wb_lease_list;
        item->rpi_wb_lease_list = lease;
    }
    // Both terms are set anew for any record that names the lease, whether the lease was just made
    // or found. On a later record of the pool a term that is missing thus ends as
    // RPI_LEASE_TERM_NOT_GIVEN and not as the term of an earlier record. On the first record the
    // block below replaces this marker with DP_NA_INT.
    lease->rpi_wb_income_lease_origterm = RPI_LEASE_TERM_NOT_GIVEN;
    lease->rpi_wb_income_lease_remterm = RPI_LEASE_TERM_NOT_GIVEN;
    if (!continuation) {
        lease->rpi_wb_income_lease_num = DP_NA_INT;
        lease->rpi_wb_income_lease_origterm = DP_NA_INT;
        lease->rpi_wb_income_lease_remterm = DP_NA_INT;
        lease->rpi_wb_income_lease_offterm = DP_NA_INT;
        lease->rpi_wb_income_lease_pmtcalc_period = DP_NA_INT;
        pp_free_str(&lease->rpi_wb_income_lease_pmtcalc);
        lease->rpi_wb_income_lease_curpmt = DP_NA_DBL;
    }
    // This is where the number reaches the node: a new lease does not get it from num, and the
    // block above clears it on a first record. It has to be stored before the next record is
    // handled, or the search would miss the lease and make a second one.
    read_int_at(ppp, PPKW_WB_INCOME_LEASE_NUM, &lease->rpi_wb_income_lease_num);
    read_int_at(ppp, PPKW_WB_INCOME_LEASE_ORIGTERM, &lease->rpi_wb_income_lease_origterm);
    read_int_at(ppp, PPKW_WB_INCOME_LEASE_REMTERM, &lease->rpi_wb_income_lease_remterm);
    read_int_at(ppp, PPKW_WB_INCOME_LEASE_OFFTERM, &lease->rpi_wb_income_lease_offterm);
    read_int_at(ppp, PPKW_WB_INCOME_LEASE_PMTCALC_PERIOD, &lease->rpi_wb_income_lease_pmtcalc_period);
    read_text_at(ppp, PPKW_WB_INCOME_LEASE_PMTCALC, &lease->rpi_wb_income_lease_pmtcalc);
    read_dbl_at(ppp, PPKW_WB_INCOME_LEASE_CURPMT, &lease->rpi_wb_income_lease_curpmt);
}

// Works like read_wb_income without the inner list: the expense name is the key, and a repeated
// name updates the item found, so a later record can add a formula to an expense read earlier.
void read_wb_expense(POOLPIPE *ppp, RPI *r, int continuation)
{
    std::string name = quiet_text(ppp, PPKW_WB_EXPENSE_NAME);
    if (name.empty()) return;
    RPI_WB_EXPENSE *item = r->rpi_wb_expense_list;
    while (item && strcmp(item->rpi_wb_expense_name, name.c_str()) != 0) item = item->rpi_next;
    if (!item) {
        // As with the income items, the name is filled in before linking because the search
        // compares it without a null test, and the new item becomes the head of the list.
        item = new_node<RPI_WB_EXPENSE>();
        item->rpi_wb_expense_name = pp_strdup(name.c_str());
        item->rpi_next = r->rpi_wb_expense_list;
        r->rpi_wb_expense_list = item;
    }
    // The deal number gets its empty value before reading, so a field that the record leaves empty
    // shows as not given.
    if (!continuation) {
        item->rpi_wb_expense_deal = DP_NA_INT;
        pp_free_str(&item->rpi_wb_expense_formula);
    }
    read_int_at(ppp, PPKW_WB_EXPENSE_DEAL, &item->rpi_wb_expense_deal);
    read_text_at(ppp, PPKW_WB_EXPENSE_FORMULA, &item->rpi_wb_expense_formula);
}

// Releases the texts a stage owns and then the stage. It does not touch rpi_next, so the caller
// has to take the link out first; both callers do.
void free_arm_node(RPI_ARM *a)
{
    pp_free_str(&a->rpi_resetcap_formula);
    pp_free_str(&a->rpi_margin_formula);
    pp_free_str(&a->rpi_lifecap_formula);
    pp_free_str(&a->rpi_lifeflr_formula);
    pp_drop(a, sizeof(RPI_ARM));
}

// A record with a start month other than 0 opens a further stage at the tail. A record with no
// start month, or with 0, fills the head stage. Starts of 0, 36 and 60 on three records give a
// list of three stages in that order.
void read_arm_stage(POOLPIPE *ppp, RPI *r, int continuation)
{
    // The flag was read just before by the scalar pass, so this call has to come after it. Only a
    // 0 stops here; a flag that was not given holds DP_NA_INT and the stage is still read.
    if (r->rpi_armflag == 0) return;
    int32_t start = quiet_int(ppp, PPKW_ARM_STAGE_START_MO);
    RPI_ARM *stage;
    if (start != DP_NA_INT && start != 0) {
        /* A new stage holds only what its record gives, also on a later
        ** record of the pool: zeros would read as values given. */
        stage = new_node<RPI_ARM>();
        empty_all(stage, kArmFields);
        // The stage is linked in before its values are read, so it already belongs to the RPI and
        // is released with it.
        append(&r->rpi_arm_list, stage);
    } else {
        // The head is reused when there is one, so a later record updates the same stage instead
        // of adding a second one.
        if (!r->rpi_arm_list) r->rpi_arm_list = new_node<RPI_ARM>();
        stage = r->rpi_arm_list;
        // The head becomes the only stage: the rest of the list is cut off first and then released
        // node by node. The next link is saved before the node is dropped, since it lies in the
        // memory being released.
        RPI_ARM *later = stage->rpi_next;
        stage->rpi_next = nullptr;
        while (later) {
            RPI_ARM *next = later->rpi_next;
            free_arm_node(later);
            later = next;
        }
    }
    // Clearing comes before reading, because read_kw leaves a slot unchanged for an empty value.
    // On a later record the head stage is not cleared, so values from earlier records stay where
    // the new one has none.
    if (!continuation) empty_all(stage, kArmFields);
    read_all(ppp, stage, kArmFields);
}

// Appends one entry to four parallel arrays, in which index n describes the same step throughout.
// It takes no continuation flag: the caller has released the old arrays on a pool's first record,
// so here an entry is just added to whatever exists.
void read_stepup(POOLPIPE *ppp, RPI *r)
{
    int32_t term = quiet_int(ppp, PPKW_STEPUP_RATE_TERM);
    int64_t date = quiet_long(ppp, PPKW_STEPUP_RATE_DATE);
    // The record adds no entry when the term is empty and the date is 0. One of the two is enough,
    // and the other then keeps its empty value in the new entry.
    if (term == DP_NA_INT && date == 0) return;
    RPI_STEPUP *s = r->rpi_stepup_info;
    if (!s) s = r->rpi_stepup_info = new_node<RPI_STEPUP>();
    int n = s->rpi_stepup_n;
    // Replaces an array of n elements by one of n + 1. With n = 2 it takes room for 3, copies 2
    // and gives back 2. The pointer is passed by reference so that the struct sees the new array.
    // The value n is captured once, so the four calls work with the same old length.
    auto grow = [n](auto *&arr) {
        using T = std::remove_reference_t<decltype(*arr)>;
        T *bigger = (T *)pp_take((int64_t)sizeof(T) * (n + 1));
        // For the first entry the old pointer is null and there is nothing to copy; memcpy must
        // not be given a null source, even for length 0.
        if (n) memcpy(bigger, arr, sizeof(T) * n);
        pp_drop(arr, (int64_t)sizeof(T) * n);
        arr = bigger;
    };
    grow(s->rpi_stepup_rate_term);
    grow(s->rpi_stepup_rate_date);
    grow(s->rpi_stepup_rate_wac_value);
    grow(s->rpi_stepup_rate_value);
    // The count goes up only after all four arrays have grown. pp_free_rpi_stepup_info computes
    // the sizes it releases from this count, so it must match the allocated length exactly.
    s->rpi_stepup_n = n + 1;
    // The new elements get their empty values before reading, because read_kw writes nothing when
    // a value is missing. The date uses 0 for "none", the same value the test at the top looks
    // for.
    s->rpi_stepup_rate_term[n] = DP_NA_INT;
    s->rpi_stepup_rate_date[n] = 0;
    s->rpi_stepup_rate_value[n] = DP_NA_DBL;
    s->rpi_stepup_rate_wac_value[n] = DP_NA_DBL;
    read_int_at(ppp, PPKW_STEPUP_RATE_TERM, &s->rpi_stepup_rate_term[n]);
    // The 'L' kind writes eight bytes, but the date array has four-byte elements, so the value
    // goes through a local variable. A date in yyyymmdd form such as 20240131 fits an int32_t
    // without loss.
    int64_t d = 0;
    read_kw(ppp, &d, {PPKW_STEPUP_RATE_DATE, 0, 'L', 0});
    s->rpi_stepup_rate_date[n] = (int32_t)d;
    read_dbl_at(ppp, PPKW_STEPUP_RATE_VALUE, &s->rpi_stepup_rate_value[n]);
    read_dbl_at(ppp, PPKW_STEPUP_RATE_WAC_VALUE, &s->rpi_stepup_rate_wac_value[n]);
}

// Adds a row for the current record without looking for an existing one, so two records with the
// same key give two rows, in file order. The caller decides beforehand whether the record has a
// row at all.
template <class T, size_t N>
void read_row(POOLPIPE *ppp, T **headp, const PpFieldDesc (&tab)[N])
{
    T *node = new_node<T>();
    // Needed because a fresh node holds zeros, and a zero would look like a value given. After
    // this, a field the record lacks shows as empty.
    empty_all(node, tab);
    read_all(ppp, node, tab);
    append(headp, node);
}

} // namespace

// Picks the owned texts by their kind in the table, so it covers just the RPI's own members. Texts
// inside list nodes are released with their lists.
void pp_free_rpi_texts(RPI *r)
{
    for (const PpFieldDesc &d : kRpiScalars)
        if (d.kind == 'O') pp_free_str((char **)((char *)r + d.off));
}

// Moves the pipe's current record into the RPI. A continuation of 0 marks the first record of a
// pool and starts afresh; any other value merges into what is there. pp_read_one_pool passes 0
// once and then 1 for each further record with the same pool number. The scalar pass has to come
// first, because read_arm_stage uses the flag it sets. The result is always 0.
int pp_dpp_to_rpi(POOLPIPE *ppp, int continuation)
{
    RPI *r = ppp->pp_rpip;
    if (!continuation) {
        pp_free_rpi_texts(r);
        r->rpi_assettype[0] = 0;
        empty_all(r, kRpiScalars);
    }
    read_all(ppp, r, kRpiScalars);
    read_sl_units(ppp, r, continuation);
    // Derived from the merged date and not from the current record alone, so it is worked out
    // again after each scalar pass. A later record without the date keeps the earlier one and
    // gives the same month. A date of 0 gives DP_NA_INT and is not converted.
    r->rpi_subst_absmonth = r->rpi_subst_date ? (int32_t)yyyymmdd_calc((long)r->rpi_subst_date) : DP_NA_INT;
    // The lists of the previous pool are released before any list reader runs, since those readers
    // add to what they find. For the loan data it must also happen before rpi_loandata_dpp is set
    // again below, because releasing the rows needs the pipe they came from.
    if (!continuation) {
        pp_free_rpi_balloon_ext_list(r);
        pp_free_rpi_arm_list(r);
        pp_free_rpi_armc_list(r);
        pp_free_rpi_geo_list(r);
        pp_free_rpi_loandata(r);
        pp_free_rpi_stepup_info(r);
        pp_free_rpi_wb_expense_list(r);
        pp_free_rpi_wb_income_list(r);
    }
    // From here to the loan data block the readers look at the pipe's value array. They must stay
    // ahead of that block, which takes the array away; after it the quiet lookups would find
    // nothing.
    read_wb_income(ppp, r, continuation);
    read_wb_expense(ppp, r, continuation);
    read_arm_stage(ppp, r, continuation);
    read_stepup(ppp, r);
    // The component number is the sign that the record carries a component row. Other component
    // fields without a number are not stored.
    if (!quiet_text(ppp, PPKW_COMPNUM).substr(0, 20).empty()) read_row(ppp, &r->rpi_armc_list, kArmcFields);
    // A month of 0 or below means no extension, as does an empty or missing one. Read without a
    // message, since most checks of this kind fail just because the record is about something
    // else.
    int32_t bx = quiet_int(ppp, PPKW_BALLOON_EXT_MONTH);
    if (bx != DP_NA_INT && bx > 0) read_row(ppp, &r->rpi_balloon_ext_list, kBalloonExtFields);
    if (!quiet_text(ppp, PPKW_GEO_STATE).substr(0, 2).empty()) read_row(ppp, &r->rpi_geo_list, kGeoFields);
    // Either flag is enough to keep the raw record. This has to be the last use of the pipe's
    // values for the record; pp_read_one_pool follows the same order and copies the pool number
    // out before calling here.
    if (ppp->pp_has_loandata || ppp->pp_has_loanval) {
        /* The record is kept whole by taking over the record file's value
        ** array; the record file makes a new one at its next read. */
        DATAPIPE *dpp = ppp->pp_dpp;
        // Kept with the rows because releasing them needs the pipe's field count and its clearing
        // function. One pointer serves all rows, as they come from the same pipe.
        r->rpi_loandata_dpp = dpp;
        RPI_LOANDATA *row = new_node<RPI_LOANDATA>();
        row->rpi_loandata_vals = dpp->datapipe_datavals;
        // From now on the row owns the array. If the pipe kept its pointer, the next read would
        // work on values that the row holds, and the same memory would have two owners.
        dpp->datapipe_datavals = nullptr;
        append(&r->rpi_loandata, row);
    }
    // The callback runs once per record, after the RPI is complete for it, and is told whether the
    // record continues the pool. When loan data is kept, the pipe's value array is null at this
    // point and the raw values are in the last row of rpi_loandata.
    if (ppp->pp_rec_fcn) ppp->pp_rec_fcn(ppp, continuation);
    return 0;
}

/* ---- Release ---- */

void pp_free_rpi_wb_income_list(RPI *r)
{
    // Takes the head out of the list before releasing it, so the RPI never points at a dropped
    // node, and ends with a null head ready for the next pool. An empty list passes straight
    // through.
    while (RPI_WB_INCOME *item = r->rpi_wb_income_list) {
        r->rpi_wb_income_list = item->rpi_next;
        // The leases go before their item, because the item holds the only pointer to them.
        while (RPI_WB_LEASE *lease = item->rpi_wb_lease_list) {
            item->rpi_wb_lease_list = lease->rpi_next;
            pp_free_str(&lease->rpi_wb_income_lease_pmtcalc);
            pp_drop(lease, sizeof(RPI_WB_LEASE));
        }
        pp_free_str(&item->rpi_wb_income_name);
        pp_free_str(&item->rpi_wb_income_formula);
        pp_drop(item, sizeof(RPI_WB_INCOME));
    }
}

void pp_free_rpi_wb_expense_list(RPI *r)
{
    // Both texts of an item are its own copies and are released ahead of the node that points to
    // them.
    while (RPI_WB_EXPENSE *item = r->rpi_wb_expense_list) {
        r->rpi_wb_expense_list = item->rpi_next;
        pp_free_str(&item->rpi_wb_expense_name);
        pp_free_str(&item->rpi_wb_expense_formula);
        pp_drop(item, sizeof(RPI_WB_EXPENSE));
    }
}

// Undoes what read_stepup built. The count is read before anything is dropped, and the struct goes
// last because it holds the array pointers.
void pp_free_rpi_stepup_info(RPI *r)
{
    RPI_STEPUP *s = r->rpi_stepup_info;
    if (!s) return;
    int64_t n = s->rpi_stepup_n;
    // pp_drop is told the size, so element type and count must repeat those used when the arrays
    // grew: int32_t for terms and dates, double for the two value arrays. With three entries that
    // is 12 bytes for each of the first two and 24 for each of the others.
    pp_drop(s->rpi_stepup_rate_term, n * (int64_t)sizeof(int32_t));
    pp_drop(s->rpi_stepup_rate_date, n * (int64_t)sizeof(int32_t));
    pp_drop(s->rpi_stepup_rate_wac_value, n * (int64_t)sizeof(double));
    pp_drop(s->rpi_stepup_rate_value, n * (int64_t)sizeof(double));
    pp_drop(s, sizeof(RPI_STEPUP));
    r->rpi_stepup_info = nullptr;
}

// The stage is unlinked here because free_arm_node leaves the links alone.
void pp_free_rpi_arm_list(RPI *r)
{
    while (RPI_ARM *a = r->rpi_arm_list) {
        r->rpi_arm_list = a->rpi_next;
        free_arm_node(a);
    }
}

namespace {
// For node types that own no further memory. A type that gains an owned text must get its own
// release function, as the ARM stage has, because only the node's own bytes are given back.
template <class T>
void free_plain_list(T **headp)
{
    while (T *n = *headp) {
        *headp = n->rpi_next;
        pp_drop(n, sizeof(T));
    }
}
} // namespace

void pp_free_rpi_armc_list(RPI *r) { free_plain_list(&r->rpi_armc_list); }
void pp_free_rpi_geo_list(RPI *r) { free_plain_list(&r->rpi_geo_list); }
void pp_free_rpi_balloon_ext_list(RPI *r) { free_plain_list(&r->rpi_balloon_ext_list); }

// Must run while the pipe the rows came from still exists: it reads the field count from it and
// clears the values through it. The RPI's loan data therefore has to be released before that pipe
// is closed.
void pp_free_rpi_loandata(RPI *r)
{
    DATAPIPE *dpp = r->rpi_loandata_dpp;
    while (RPI_LOANDATA *row = r->rpi_loandata) {
        r->rpi_loandata = row->rpi_next;
        if (row->rpi_loandata_vals && dpp) {
            // The values are cleared one by one before the array that holds them is dropped, since
            // dropping the array alone would not reach anything a value points to.
            for (int i = 0; i < dpp->datapipe_n_fields; i++) dp_clear_dataval_fld(dpp, &row->rpi_loandata_vals[i]);
            // The size is rebuilt from the pipe's field count, counting at least one element: 40
            // fields give 40 elements, and 0 fields give 1. The field count must not have changed
            // since the array was taken over.
            pp_drop(row->rpi_loandata_vals,
                    (int64_t)sizeof(DP_DATAVAL) * (dpp->datapipe_n_fields > 0 ? dpp->datapipe_n_fields : 1));
        }
        pp_drop(row, sizeof(RPI_LOANDATA));
    }
}

// Releases the RPI with all it owns and sets the caller's pointer to null, so a second call does
// nothing. The pointer to the pointer must itself be valid. The lists do not refer to each other,
// but all of them have to go before the struct, which holds their heads.
void pp_free_rpi(RPI **rpipp)
{
    RPI *r = *rpipp;
    if (!r) return;
    pp_free_rpi_armc_list(r);
    pp_free_rpi_arm_list(r);
    pp_free_rpi_geo_list(r);
    // This is the one step here that needs something outside the RPI, namely the pipe stored in
    // rpi_loandata_dpp.
    pp_free_rpi_loandata(r);
    pp_free_rpi_stepup_info(r);
    pp_free_rpi_wb_expense_list(r);
    pp_free_rpi_wb_income_list(r);
    pp_free_rpi_balloon_ext_list(r);
    pp_free_rpi_texts(r);
    pp_drop(r, sizeof(RPI));
    *rpipp = nullptr;
}

// Copies a text field of the current record. An empty but present text returns true, so callers
// that need a real value also test the length, as text_of does. Unlike read_kw it does not skip a
// negative field number but passes it on.
bool pp_fld_text(POOLPIPE *ppp, int fldno, std::string *out)
{
    // Cleared first, so that a failed call leaves empty text and not the value of an earlier
    // record. pp_read_one_pool reuses one string over many records and would otherwise compare
    // stale text.
    out->clear();
    const char *v = dp_get_strval(ppp->pp_dpp, fldno); /* a wrong kind or number sends its message */
    if (!v) return false;
    *out = v;
    // The caller now has its own copy, which stays valid when the pipe reads on. pp_read_one_pool
    // depends on this to compare the pool number with those of the records that follow.
    return true;
}
