/*
** INTERNAL, PROVISIONAL: the least of the deal record (CMO) that the date
** routines read, until the deal record itself is built. Only the members
** named here exist; the deal record's own header replaces this one and
** keeps these member names.
**
** A CMO here is a plain zero-filled record; the date routines only read it.
*/
#ifndef CMO_MIN_H
#define CMO_MIN_H

/* Values of cmo_actualactual_denom_method (ACTUALACTUAL_DENOM_METHOD). */
enum { CM_AADENOM_WAVG = 0, CM_AADENOM_ACCRUAL_END = 1, CM_AADENOM_ACCRUAL_BEGIN = 2 };

struct CMO {
    /* Set: every business-day rule of the deal works on calendar days (the
    ** scenario forces the business-day method of cash flows to -3). */
    unsigned char cmo_no_bday_flag;
    /* The SETTINGS value ACTUALACTUAL_DENOM_METHOD (CM_AADENOM_*). */
    unsigned char cmo_actualactual_denom_method;
};

#endif
