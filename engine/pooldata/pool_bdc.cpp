/*
** Bond-descriptor pools (see pool_bdc.h).
*/
#include "engine/pooldata/pool_bdc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/runtime/qelm_types.h"
#include "engine/calc/bdcfile.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmopool_release.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_files.h"
#include "sys/cmodates.h"
#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

/* ------------------------------------------------------------------ */
/* Columns                                                             */
/* ------------------------------------------------------------------ */

/* A record's 80 data columns, blank past what the file gave; column c is
** r[c - 1]. */
struct Cols {
    // The extra byte holds a terminator, so the 80 columns also read as one C string. Column and
    // width pairs must stay within 80: the widest text fields, 62 wide from column 19, end exactly
    // on column 80.
    char r[81];
};

// The length is taken up to a terminator or 80 bytes, whichever comes first, so a short record is
// never read past its end. Columns it doesn't reach stay blank and decode as 0, a blank character
// or blank text.
Cols cols_of(const char *rec)
{
    Cols c;
    memset(c.r, ' ', 80);
    c.r[80] = '\0';
    memcpy(c.r, rec, strnlen(rec, 80));
    return c;
}

// The output needs n + 1 bytes. Blanks are kept, so an empty 12-column field gives twelve blanks
// and not an empty text; callers that test for absence or compare the text must allow for that.
void txt(const Cols &c, int col, int n, char *out)
{
    memcpy(out, c.r + col - 1, (size_t)n);
    out[n] = '\0';
}
char chr(const Cols &c, int col) { return c.r[col - 1]; }

/* n digits as a decimal integer: leading blanks allowed, a non-digit ends it. */
int64_t num_int(const Cols &c, int col, int n)
{
    // The digits are copied out because fields touch: in C0 the date in columns 19 to 26 is
    // followed at once by a price in column 27, and converting in place would run the two
    // together. The buffer allows n up to 23. A blank field gives 0, which callers take as no
    // value.
    char b[24];
    memcpy(b, c.r + col - 1, (size_t)n);
    b[n] = '\0';
    return strtoll(b, nullptr, 10);
}

/* i integer digits and f decimal digits without a point. */
double num_dec(const Cols &c, int col, int i, int f)
{
    char b[40];
    int k = 0;
    for (int j = 0; j < i; j++) {
        const char ch = c.r[col - 1 + j];
        b[k++] = ch;
    }
    // The point is put in where the layout implies it. With 7 integer and 5 decimal digits,
    // "000000487500" becomes "0000004.87500" and gives 4.875. Leading blanks are skipped by the
    // conversion, and an all-blank field gives 0.
    b[k++] = '.';
    for (int j = 0; j < f; j++) b[k++] = c.r[col - 1 + i + j];
    b[k] = '\0';
    /* Only decimal text: a sign, blanks, digits and the point. */
    for (int j = 0; j < k; j++)
        if (!(b[j] == ' ' || b[j] == '.' || b[j] == '-' || b[j] == '+' || (b[j] >= '0' && b[j] <= '9'))) {
            // The cut keeps the conversion from taking letters as part of a number. "12E4" would
            // otherwise read as 120000; cut at the E it gives 12.
            b[j] = '\0';
            break;
        }
    return strtod(b, nullptr);
}

/* ------------------------------------------------------------------ */
/* Lists                                                               */
/* ------------------------------------------------------------------ */

void *take(size_t n, size_t size)
{
    // A request for no elements still allocates one, because calloc may answer null for size zero
    // and null is taken here as out of memory. The block is zeroed, and whoever receives it
    // releases it with free.
    void *p = calloc(n ? n : 1, size);
    if (!p) errdie("bond descriptor: out of memory");
    return p;
}

// Appends a zeroed entry and returns it for filling. The pointer holds only until the next push on
// the same list, since growing may move the array; callers finish one entry before they push
// another.
BDC_ENTRY *push(BDC_LIST *l)
{
    if (l->bdl_n == l->bdl_cap) {
        // Capacity goes 16, 32, 64 and so on. A zeroed list works without any setup, because
        // realloc on a null pointer allocates.
        const int32_t cap = l->bdl_cap ? l->bdl_cap * 2 : 16;
        auto *e = (BDC_ENTRY *)realloc(l->bdl_e, (size_t)cap * sizeof(BDC_ENTRY));
        if (!e) errdie("bond descriptor: out of memory");
        l->bdl_e = e;
        l->bdl_cap = cap;
    }
    BDC_ENTRY *e = &l->bdl_e[l->bdl_n++];
    // Memory from realloc is not cleared, and each record type fills only some of the fields, so
    // the others must be set to zero here.
    memset(e, 0, sizeof *e);
    return e;
}

void free_list(BDC_LIST *l)
{
    free(l->bdl_e);
    // Clearing the pointer and counts leaves a valid empty list, so freeing it again does nothing
    // and it could be pushed to afresh.
    memset(l, 0, sizeof *l);
}

/* Three date and price entries (calls and puts). */
void date_price3(const Cols &c, BDC_LIST *l)
{
    // Each entry takes 16 columns of a 20-column slot: the date in 8, then the price as 3 integer
    // and 5 decimal digits. For the first slot that is 21 to 28 and 29 to 36.
    static const int at[3] = {21, 41, 61};
    for (int k = 0; k < 3; k++) {
        const int64_t d = num_int(c, at[k], 8);
        // A zero date marks an unused slot. It is skipped rather than ending the loop, so a later
        // filled slot still counts.
        if (!d) continue;
        BDC_ENTRY *e = push(l);
        e->bde_date = d;
        e->bde_price = num_dec(c, at[k] + 8, 3, 5);
    }
}

/* Two sinking-fund entries: date, price, amount and kind. */
void sinks2(const Cols &c, BDC_LIST *l)
{
    // Within a slot the date is at offset 0, the price at 8, the amount at 16 and the kind at 24.
    // The second slot therefore has its date at column 50, price at 58, amount at 66 and kind at
    // 74.
    static const int at[2] = {19, 50};
    for (int k = 0; k < 2; k++) {
        const int64_t d = num_int(c, at[k], 8);
        if (!d) continue;
        BDC_ENTRY *e = push(l);
        e->bde_date = d;
        e->bde_price = num_dec(c, at[k] + 8, 3, 5);
        e->bde_amount = num_dec(c, at[k] + 16, 6, 2);
        e->bde_kind = chr(c, at[k] + 24);
    }
}

/* Four 12-character codes (G3, G4); an empty code or one beginning with a
** blank is skipped. */
void codes4(const Cols &c, BDC_LIST *l)
{
    // The slots are 13 columns apart for 12-column codes, so the column between two codes, such as
    // 31, is not read.
    static const int at[4] = {19, 32, 45, 58};
    for (int k = 0; k < 4; k++) {
        char code[13];
        txt(c, at[k], 12, code);
        if (code[0] == '\0' || code[0] == ' ') continue;
        memcpy(push(l)->bde_code, code, sizeof code);
    }
}

// Moves one record's columns into the raw bond. Plain fields are overwritten by a later record of
// the same type, while the list types append, so entries of successive sequence numbers build up
// in reading order.
void decode(const Cols &c, BDC_RAW *raw, int type)
{
    PIBOND *b = &raw->bdr_bond;
    switch (type) {
    case BDC_B0:
    // A record fetched in file order is decoded with the same column layout as B0.
    case BDC_FILE_ORDER:
        b->pib_coupon = num_dec(c, 19, 7, 5);
        b->pib_b0_31 = chr(c, 31);
        b->pib_coupon_type = chr(c, 32);
        b->pib_daycount_code = chr(c, 33);
        b->pib_maturity = num_int(c, 35, 8);
        b->pib_b0_43 = chr(c, 43);
        b->pib_dated_date = num_int(c, 44, 8);
        b->pib_first_pay_date = num_int(c, 52, 8);
        b->pib_last_reg_pay_date = num_int(c, 60, 8);
        txt(c, 68, 12, b->pib_redemption_code);
        break;
    case BDC_B1: txt(c, 60, 3, b->pib_b1_60); break;
    case BDC_B2:
        b->pib_bond_type = chr(c, 19);
        b->pib_b2_21 = chr(c, 21);
        b->pib_b2_22 = chr(c, 22);
        b->pib_b2_23 = chr(c, 23);
        b->pib_b2_29 = chr(c, 29);
        b->pib_b2_31 = chr(c, 31);
        b->pib_b2_41 = num_int(c, 41, 8);
        b->pib_b2_49 = chr(c, 49);
        b->pib_b2_50 = num_int(c, 50, 8);
        break;
    case BDC_B4:
        // Six dates stand 10 columns apart, from column 19 to column 69, and zero ones are
        // dropped. Only the date of the entry is filled.
        for (int k = 0; k < 6; k++)
            if (const int64_t d = num_int(c, 19 + 10 * k, 8)) push(&raw->bdr_b4)->bde_date = d;
        break;
    case BDC_C0:
        b->pib_c0_19 = num_int(c, 19, 8);
        b->pib_c0_27 = num_dec(c, 27, 3, 5);
        b->pib_c0_35 = num_int(c, 35, 8);
        b->pib_c0_43 = num_dec(c, 43, 3, 5);
        b->pib_c0_51 = num_int(c, 51, 8);
        b->pib_c0_59 = num_dec(c, 59, 3, 5);
        b->pib_c0_67 = num_int(c, 67, 8);
        txt(c, 75, 2, b->pib_c0_75);
        txt(c, 77, 3, b->pib_c0_77);
        b->pib_c0_80 = chr(c, 80);
        break;
    case BDC_C1:
        txt(c, 19, 16, b->pib_c1_19);
        b->pib_c1_40 = chr(c, 40);
        b->pib_c1_68 = chr(c, 68);
        break;
    case BDC_C2: date_price3(c, &raw->bdr_calls); break;
    case BDC_C3:
        txt(c, 19, 4, b->pib_c3_19);
        txt(c, 23, 12, b->pib_c3_23);
        b->pib_c3_35 = chr(c, 35);
        txt(c, 36, 3, b->pib_c3_36);
        b->pib_c3_39 = num_dec(c, 39, 5, 5);
        b->pib_c3_49 = num_dec(c, 49, 5, 5);
        b->pib_c3_59 = num_dec(c, 59, 5, 5);
        b->pib_c3_69 = num_int(c, 69, 8);
        b->pib_c3_77 = chr(c, 77);
        b->pib_c3_78 = chr(c, 78);
        break;
    case BDC_C4:
        for (int k = 0; k < 3; k++) {
            const int at = 19 + 20 * k;
            // Presence is judged by the 4-column code read as a number, so a blank, zero or purely
            // alphabetic code skips the slot. The entry itself keeps the code as text, with any
            // leading zeros.
            if (!num_int(c, at, 4)) continue;
            BDC_ENTRY *e = push(&raw->bdr_c4);
            txt(c, at, 4, e->bde_code);
            e->bde_date = num_int(c, at + 4, 8);
            e->bde_price = num_dec(c, at + 12, 5, 3);
        }
        break;
    case BDC_C5:
        b->pib_end_date = num_int(c, 19, 8);
        b->pib_c5_27 = num_dec(c, 27, 5, 3);
        b->pib_c5_35 = num_dec(c, 35, 14, 0);
        b->pib_end_kind = chr(c, 49);
        b->pib_c5_50 = chr(c, 50);
        b->pib_c5_51 = chr(c, 51);
        b->pib_c5_52 = chr(c, 52);
        b->pib_c5_73 = num_int(c, 73, 8);
        break;
    case BDC_D0: txt(c, 19, 62, b->pib_d0_19); break;
    case BDC_D1:
        txt(c, 19, 3, b->pib_country);
        txt(c, 22, 3, b->pib_market_code);
        txt(c, 25, 2, b->pib_d1_25);
        txt(c, 31, 2, b->pib_d1_31);
        txt(c, 44, 2, b->pib_freq_code);
        txt(c, 47, 2, b->pib_d1_47);
        b->pib_d1_66 = chr(c, 66);
        txt(c, 72, 2, b->pib_d1_72);
        txt(c, 74, 2, b->pib_d1_74);
        b->pib_d1_76 = chr(c, 76);
        b->pib_d1_77 = chr(c, 77);
        b->pib_d1_78 = chr(c, 78);
        b->pib_d1_79 = chr(c, 79);
        b->pib_d1_80 = chr(c, 80);
        break;
    case BDC_D2:
        b->pib_d2_19 = num_int(c, 19, 8);
        b->pib_issue_size = num_dec(c, 27, 14, 0);
        b->pib_issue_price = num_dec(c, 45, 5, 5);
        b->pib_d2_59 = chr(c, 59);
        b->pib_exdiv_code = chr(c, 60);
        b->pib_early_end_code = chr(c, 62);
        break;
    case BDC_D3:
        b->pib_outstanding = num_dec(c, 21, 14, 0);
        b->pib_d3_37 = chr(c, 37);
        b->pib_outstanding_date = num_int(c, 38, 8);
        break;
    case BDC_D4:
        raw->bdr_d4_amounts[0] = num_dec(c, 22, 14, 0);
        raw->bdr_d4_amounts[1] = num_dec(c, 43, 14, 0);
        raw->bdr_d4_amounts[2] = num_dec(c, 57, 14, 0);
        break;
    case BDC_D5:
        b->pib_d5_25 = chr(c, 25);
        b->pib_d5_26 = num_int(c, 26, 8);
        b->pib_d5_34 = num_int(c, 34, 8);
        b->pib_d5_43 = chr(c, 43);
        b->pib_d5_44 = chr(c, 44);
        txt(c, 45, 4, b->pib_d5_45);
        break;
    case BDC_D6:
        b->pib_d6_19 = chr(c, 19);
        b->pib_d6_20 = num_int(c, 20, 8);
        b->pib_d6_28 = num_dec(c, 28, 17, 2);
        txt(c, 51, 2, b->pib_d6_51);
        txt(c, 53, 2, b->pib_d6_53);
        b->pib_d6_55 = num_int(c, 55, 8);
        b->pib_d6_63 = num_int(c, 63, 8);
        break;
    case BDC_DB:
        txt(c, 19, 20, b->pib_db_19);
        txt(c, 39, 30, b->pib_db_39);
        break;
    case BDC_DC: txt(c, 19, 62, b->pib_dc_19); break;
    case BDC_F2:
        for (int k = 0; k < 3; k++) {
            const int at = 19 + 20 * k;
            // Here the date closes the 20-column slot: one column of kind, eleven of rate, eight
            // of date. It is read first because a slot without a date must not create an entry.
            const int64_t d = num_int(c, at + 12, 8);
            if (!d) continue;
            BDC_ENTRY *e = push(&raw->bdr_steps);
            e->bde_kind = chr(c, at);
            // The price field carries the step's figure. What it measures depends on the kind:
            // bond_get_bdc converts kind A into a percentage of the original balance and takes the
            // others as they are.
            e->bde_price = num_dec(c, at + 1, 6, 5);
            e->bde_date = d;
        }
        break;
    case BDC_F4:
        b->pib_pik_end_date = num_int(c, 31, 8);
        b->pib_pik_rate = num_dec(c, 39, 4, 6);
        break;
    case BDC_G0:
        b->pib_g0_19 = chr(c, 19);
        txt(c, 20, 5, b->pib_g0_20);
        txt(c, 25, 2, b->pib_g0_25);
        txt(c, 29, 2, b->pib_g0_29);
        txt(c, 31, 50, b->pib_g0_31);
        break;
    case BDC_G2:
        b->pib_g2_19 = chr(c, 19);
        txt(c, 21, 40, b->pib_g2_21);
        b->pib_g2_61 = num_dec(c, 61, 3, 2);
        txt(c, 66, 2, b->pib_g2_66);
        txt(c, 68, 12, b->pib_g2_68);
        break;
    case BDC_G3: codes4(c, &raw->bdr_g3); break;
    case BDC_G4: codes4(c, &raw->bdr_g4); break;
    case BDC_G5:
        txt(c, 19, 8, b->pib_g5_19);
        txt(c, 27, 8, b->pib_g5_27);
        txt(c, 35, 8, b->pib_g5_35);
        txt(c, 43, 8, b->pib_g5_43);
        txt(c, 51, 8, b->pib_g5_51);
        txt(c, 59, 8, b->pib_g5_59);
        b->pib_g5_78 = chr(c, 78);
        b->pib_g5_79 = chr(c, 79);
        b->pib_g5_80 = chr(c, 80);
        break;
    case BDC_G6:
        txt(c, 19, 3, b->pib_g6_19);
        b->pib_g6_22 = num_int(c, 22, 8);
        txt(c, 30, 51, b->pib_g6_30);
        break;
    case BDC_G7: txt(c, 19, 56, b->pib_g7_19); break;
    case BDC_G8: txt(c, 19, 60, b->pib_g8_19); break;
    case BDC_J1:
        b->pib_j1_19 = chr(c, 19);
        b->pib_j1_20 = num_int(c, 20, 8);
        txt(c, 28, 2, b->pib_j1_28);
        txt(c, 30, 2, b->pib_j1_30);
        break;
    case BDC_P0:
        b->pib_p0_19 = num_int(c, 19, 8);
        b->pib_p0_27 = num_dec(c, 27, 3, 5);
        b->pib_p0_42 = chr(c, 42);
        break;
    case BDC_P1: date_price3(c, &raw->bdr_puts); break;
    case BDC_P2: txt(c, 19, 8, b->pib_p2_19); break;
    case BDC_P8:
        b->pib_p8_19 = num_int(c, 19, 8);
        b->pib_p8_27 = num_dec(c, 27, 3, 5);
        b->pib_p8_42 = chr(c, 42);
        b->pib_p8_44 = chr(c, 44);
        b->pib_p8_52 = chr(c, 52);
        b->pib_p8_62 = num_int(c, 62, 8);
        break;
    case BDC_R1:
        for (int k = 0; k < 3; k++) {
            const int at = 19 + 20 * k;
            // Five characters and a terminator. The rating text, not the date, decides whether the
            // slot is used, so a rating without a date is kept with date 0.
            char rating[6];
            txt(c, at + 12, 5, rating);
            if (rating[0] == '\0' || rating[0] == ' ') continue;
            BDC_ENTRY *e = push(&raw->bdr_ratings);
            txt(c, at, 2, e->bde_code);
            txt(c, at + 2, 2, e->bde_code_b);
            e->bde_date = num_int(c, at + 4, 8);
            memcpy(e->bde_rating, rating, sizeof rating);
        }
        break;
    case BDC_S0:
        b->pib_s0_34 = num_int(c, 34, 8);
        b->pib_s0_42 = num_dec(c, 42, 3, 5);
        b->pib_s0_50 = num_dec(c, 50, 6, 2);
        break;
    case BDC_S1:
    // Both types feed one list. S1 is read before S5, so the S5 entries follow all S1 entries, and
    // the schedule is not sorted by date afterwards.
    case BDC_S5: sinks2(c, &raw->bdr_sinks); break;
    case BDC_S2: sinks2(c, &raw->bdr_opt_sinks); break;
    default: break; /* F0, S4: nothing carried */
    }
}

/* ------------------------------------------------------------------ */
/* Assembly                                                            */
/* ------------------------------------------------------------------ */

struct ReadRow {
    int type;
    bool list;     /* sequence numbers 01 upward until one is missing */
    // A miss on sequence 1 of such a row ends the whole read with that return code. For the other
    // rows a miss only means the record type is absent.
    bool required;
};

/* The record types in the order they are read. */
const ReadRow k_read_order[] = {
    {BDC_B0, false, true},  {BDC_B1, false, true},  {BDC_B2, false, false}, {BDC_B4, true, false},
    {BDC_C0, false, false}, {BDC_C1, false, false}, {BDC_C2, true, false},  {BDC_C3, true, false},
    {BDC_C4, false, false}, {BDC_C5, false, false}, {BDC_D0, false, true},  {BDC_D1, false, true},
    {BDC_D2, false, true},  {BDC_D3, false, true},  {BDC_D4, false, false}, {BDC_D5, false, false},
    {BDC_D6, false, false}, {BDC_DB, false, false}, {BDC_DC, false, false}, {BDC_F0, false, false},
    {BDC_F2, true, false},  {BDC_F4, false, false}, {BDC_G0, false, false}, {BDC_G2, false, false},
    {BDC_G3, true, false},  {BDC_G4, true, false},  {BDC_G5, false, false}, {BDC_G6, false, false},
    {BDC_G7, false, false}, {BDC_G8, false, false}, {BDC_J1, false, false}, {BDC_P0, false, false},
    {BDC_P1, true, false},  {BDC_P2, false, false}, {BDC_P8, false, false}, {BDC_R1, true, false},
    {BDC_S0, false, false}, {BDC_S1, true, false},  {BDC_S2, true, false},  {BDC_S5, true, false},
};

bool valid(int64_t date) { return norva_vaiddat_yyyymmdd(date) != 0; }

/* Payments a year from the frequency code character. */
int pay_freq(char code, bool domestic)
{
    // The same code stands for different frequencies by market: '3' is 4 payments a year for a
    // domestic bond and 12 otherwise. Every result except 24 divides 12 exactly, and callers rely
    // on this when they compute 12 / frequency; an unknown or blank code gives 12.
    switch (code) {
    case '1': return 1;
    case '2': return 2;
    case '3': return domestic ? 4 : 12;
    case '4': return domestic ? 12 : 4;
    case '5': return domestic ? 1 : 6;
    case '6': return domestic ? 2 : 12;
    case '7': return domestic ? 4 : 1;
    case '8': return 12;
    case '9': return domestic ? 1 : 12;
    case 'A':
    case 'B':
    case 'C': return domestic ? 2 : 12;
    case 'D': return domestic ? 1 : 12;
    case 'E': return domestic ? 24 : 12;
    default: return 12;
    }
}

/* One coupon period on: whole months, or half-months at 24 payments a
** year (where the whole-month period is 0 and would never advance). */
int64_t next_period(int64_t date, int freq)
{
    if (freq == 24) {
        // The date is split into parts because norva_inccoup changes month, day and year in place:
        // 20240115 becomes 1, 15 and 2024, and the sum below joins them again.
        int mo = (int)(date / 100 % 100), dd = (int)(date % 100), yy = (int)(date / 10000);
        norva_inccoup(&mo, &dd, &yy, 24, 0, 0);
        const int64_t next = (int64_t)yy * 10000 + mo * 100 + dd;
        // If the half-month step did not move the date forward, a whole month is taken instead, so
        // that the accrual loop in bond_get_bdc makes progress.
        return next > date ? next : addmo_yyyymmdd(date, 1);
    }
    return addmo_yyyymmdd(date, 12 / freq);
}

// Returns a new array in list order that does not share memory with the list. The raw lists are
// freed when bond_get_bdc returns, so the bond must hold its own copies; cm_free_pibond_vects
// releases them.
int64_t *dates_of(const BDC_LIST &l)
{
    auto *v = (int64_t *)take((size_t)l.bdl_n, sizeof(int64_t));
    for (int i = 0; i < l.bdl_n; i++) v[i] = l.bdl_e[i].bde_date;
    return v;
}
// Also used for C4 values and step rates, which travel in the same price field of the entry.
double *prices_of(const BDC_LIST &l)
{
    auto *v = (double *)take((size_t)l.bdl_n, sizeof(double));
    for (int i = 0; i < l.bdl_n; i++) v[i] = l.bdl_e[i].bde_price;
    return v;
}
/* The entries' codes of a fixed width joined into one text. */
char *joined(const BDC_LIST &l, int width, const char *(*field)(const BDC_ENTRY &))
{
    // The codes are packed without separators. Entries filled by txt keep their blanks and so have
    // the full width, which puts entry i at offset i * width: the third 5-character rating starts
    // at offset 10. Trimming the blanks in decode would break this.
    auto *t = (char *)take((size_t)l.bdl_n * (size_t)(width + 1) + 1, 1);
    size_t k = 0;
    for (int i = 0; i < l.bdl_n; i++) {
        const char *s = field(l.bdl_e[i]);
        const size_t n = strnlen(s, (size_t)width);
        memcpy(t + k, s, n);
        k += n;
    }
    t[k] = '\0';
    return t;
}

/* Sinking-fund entries: kind "S" amounts are in thousands, kind "P" in
** percent of the original balance. */
void sink_sched(const BDC_LIST &l, double origbal, int32_t *n, int64_t **dates, double **prices, double **amounts)
{
    *n = l.bdl_n;
    // The output pointers are left untouched for an empty list. In bond_get_bdc they are null at
    // that point, because the bond was just copied from a zeroed raw record.
    if (!l.bdl_n) return;
    *dates = dates_of(l);
    *prices = prices_of(l);
    *amounts = (double *)take((size_t)l.bdl_n, sizeof(double));
    for (int i = 0; i < l.bdl_n; i++) {
        double a = l.bdl_e[i].bde_amount;
        // A kind S amount of 250.00 becomes 250000. A kind P amount of 5.00 on an original balance
        // of 200000000 becomes 10000000. Amounts of any other kind pass through unchanged.
        if (l.bdl_e[i].bde_kind == 'S') a *= 1000.0;
        else if (l.bdl_e[i].bde_kind == 'P') a = a / 100.0 * origbal;
        (*amounts)[i] = a;
    }
}

// Collects the report lines in a fixed buffer together with the highest severity seen, so the
// order of the checks decides the order of the text but not the final level.
struct Report {
    char text[1601];
    size_t len = 0;
    int level = 0;
    void add(const char *line, int lvl)
    {
        const size_t n = strlen(line);
        // A line that no longer fits is left out whole rather than cut. Its level still counts
        // below, so the severity does not depend on the room left.
        if (len + n <= sizeof text - 1) {
            memcpy(text + len, line, n);
            len += n;
            text[len] = '\0';
        }
        if (lvl > level) level = lvl;
    }
};

// The test for a zero character comes first because strchr also finds the terminator of the set,
// which would make an unset field match every set.
bool one_of(char c, const char *set) { return c && strchr(set, c); }

/* The data-quality report of a bond that has not ended early. */
void quality_report(PIBOND *b, const BDC_RAW &raw)
{
    Report r;
    r.text[0] = '\0';
    const char t = b->pib_bond_type;
    // A value of 'D' in column 21 of the B2 record excuses a missing maturity.
    if (!valid(b->pib_maturity) && b->pib_b2_21 != 'D') r.add("Maturity date is missing\n", 4);
    if ((t == 'F' || t == 'M') && !valid(b->pib_dated_date)) r.add("", 4);
    // Anything under 0.01 counts as missing. Bond types B and M are exempt, so a zero coupon
    // raises no warning for them.
    if (b->pib_coupon < 0.01 && !one_of(t, "BM")) r.add("Original Coupon rate is missing; Assumed  0.00\n", 4);
    if (b->pib_issue_size < 0.01) r.add("Issue size $$ is missing; Assumed  $1000000000\n", 3);
    if (b->pib_outstanding < 0.01) r.add("Outstanding balance $$ is missing; Assumed  $1000000000\n", 3);
    if (!valid(b->pib_dated_date)) r.add("Dated date is missing\n", 3);
    if (!valid(b->pib_first_pay_date) && !one_of(t, "BMF")) r.add("First payment date is missing\n", 2);
    if (!valid(b->pib_last_reg_pay_date) && !one_of(t, "BMF")) r.add("Last regular payment date is missing\n", 2);
    if (t == 'C' && (!valid(b->pib_pik_end_date) || b->pib_pik_rate < 0.01))
        r.add("Bond identified as PIK but PIK date and/or PIK rate is missing\n", 2);
    // The remaining consistency checks set what the bond claims to be against the lists actually
    // read, so they use the raw lists and must run before those are freed.
    if (t == 'D' && raw.bdr_steps.bdl_n == 0) r.add("Bond identified as STEP but no step info found\n", 2);
    /* The redemption code is the whole field, its trailing blanks aside. */
    char red[sizeof b->pib_redemption_code];
    // The trimming is done on a copy, so the bond keeps its code with all 12 columns. A stored "B"
    // followed by eleven blanks compares equal to "B" only after the blanks are removed.
    snprintf(red, sizeof red, "%s", b->pib_redemption_code);
    for (size_t n = strlen(red); n > 0 && red[n - 1] == ' '; n--) red[n - 1] = '\0';
    if (!strcmp(red, "B") && raw.bdr_sinks.bdl_n == 0)
        r.add("Bond identified as Sinking Fund but no sink info found\n", 2);
    if (!strcmp(red, "C") && raw.bdr_opt_sinks.bdl_n == 0)
        r.add("Bond identified as Optional Sinking Fund but no sink info found\n", 2);
    if (!strcmp(red, "A") && raw.bdr_calls.bdl_n == 0)
        r.add("Bond identified as Callable but no call schedules found\n", 2);
    if (!strcmp(red, "P") && raw.bdr_puts.bdl_n == 0)
        r.add("Bond identified as Putable but no put schedules found\n", 2);
    if (b->pib_is_floater)
        r.add("FUTURE DEVELOPMENT: Bond identified as FLOATER; Can not handle IDC floating data\n", 1);
    if (raw.bdr_ratings.bdl_n == 0) r.add("No rating info available\n", 1);
    b->pib_warn_level = r.level;
    // The text exists only when some check has raised the level; otherwise the pointer stays null.
    // The bond owns it and cm_free_pibond_vects releases it.
    if (r.level > 0) {
        b->pib_warn_text = (char *)take(r.len + 1, 1);
        memcpy(b->pib_warn_text, r.text, r.len + 1);
    }
}

/* Terms on the connection, in months. */
void set_terms(MPL *m, const PIBOND *b)
{
    // These starting values hold when dates are missing: without a valid dated date or maturity
    // the original term is 1200, and without a valid maturity the remaining term is raised to 1
    // below.
    int orig = 1200, rem = 0;
    if (valid(b->pib_dated_date) && valid(b->pib_maturity)) {
        orig = (int)(m->mpl_mature_mo - m->mpl_issue_mo);
        if (b->pib_pay_freq > 12) orig = orig * b->pib_pay_freq / 12;
    }
    const int req_mon = yyyymmdd_calc(m->mpl_asof_date);
    if (valid(b->pib_maturity)) rem = (int)(m->mpl_mature_mo - req_mon);
    // When the current accrual period ends later in the as-of month itself, that month still has a
    // payment to come, so both terms count it. As of 20240610 with the period ending 20240615 and
    // maturity in June 2034, the remaining term is 121 and not 120.
    if (b->pib_accrual_end && yyyymmdd_calc(b->pib_accrual_end) == req_mon && b->pib_accrual_end > m->mpl_asof_date) {
        orig++;
        rem++;
    }
    // The original term is settled first because the remaining term is then capped by it.
    // Afterwards 1 <= remaining <= original <= 1200 holds whatever the dates were.
    if (orig < 1 || orig > 1200) orig = 1200;
    if (rem < 1) rem = 1;
    if (rem > orig) rem = orig;
    m->mpl_origterm = orig;
    m->mpl_remterm = rem;
    m->mpl_amortterm = orig;
    // The age is what the two bounded terms leave, so it cannot be negative. Without a valid dated
    // date it is 0, as the original term is then only a default.
    int age = valid(b->pib_dated_date) ? orig - rem : 0;
    if (age > m->mpl_amortterm) age = m->mpl_amortterm;
    m->mpl_wala = age;
}

} // namespace

/* ------------------------------------------------------------------ */
/* Interfaces                                                          */
/* ------------------------------------------------------------------ */

void bdc_free_raw(BDC_RAW *raw)
{
    // Every list that decode pushes to must appear here; one added to BDC_RAW and left out would
    // leak on each bond read.
    BDC_LIST *lists[] = {&raw->bdr_b4,    &raw->bdr_calls,     &raw->bdr_c4,      &raw->bdr_steps, &raw->bdr_puts,
                         &raw->bdr_sinks, &raw->bdr_opt_sinks, &raw->bdr_ratings, &raw->bdr_g3,    &raw->bdr_g4};
    for (BDC_LIST *l : lists) free_list(l);
}

// Fetches one record and decodes it into raw. Returns 0 when the record was found and 2 when there
// is none, which callers use to tell the end of a list or an absent type.
int bond_get_bdc_record(MPL *m, MPL_FILE *f, BDC_RAW *raw, int type, int seq)
{
    char *rec;
    if (type == BDC_FILE_ORDER) {
        rec = pool_ffsearch_mplfile(m, f);
    } else {
        char key[BDC_KEY_LEN + 1];
        bdc_format_record_id(m, m->mpl_poolid, type, seq, key);
        // The search key is handed over in mpl_poolnum, so the caller's pool number is set aside
        // and put back straight after the search, before any return.
        char saved[sizeof m->mpl_poolnum];
        memcpy(saved, m->mpl_poolnum, sizeof saved);
        snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "%s", key);
        rec = pool_ffsearch_mplfile(m, f);
        memcpy(m->mpl_poolnum, saved, sizeof saved);
        /* Only the record of this key: a search that answers with the next
        ** record after a missing key finds nothing here. */
        if (rec && strncmp(rec, key, BDC_KEY_LEN) != 0) {
            norvasys_free(rec, 0, nullptr, errdie);
            rec = nullptr;
        }
    }
    if (!rec) return 2;
    // The columns are copied out before the record is released; decode works on the copy and never
    // touches the freed memory.
    const Cols c = cols_of(rec);
    norvasys_free(rec, 0, nullptr, errdie);
    if (type != BDC_S4) decode(c, raw, type);
    return 0;
}

void cm_free_pibond_vects(PIBOND *b)
{
    if (!b) return;
    // Each vector the bond owns must be listed here, as this is what both a reread and a pool's
    // release use. The bond structure itself is not freed, and since the pointers are set to null
    // a second call does no harm.
    void **ptrs[] = {(void **)&b->pib_call_dates,       (void **)&b->pib_call_prices,
                     (void **)&b->pib_put_dates,        (void **)&b->pib_put_prices,
                     (void **)&b->pib_sink_dates,       (void **)&b->pib_sink_prices,
                     (void **)&b->pib_sink_amounts,     (void **)&b->pib_opt_sink_dates,
                     (void **)&b->pib_opt_sink_prices,  (void **)&b->pib_opt_sink_amounts,
                     (void **)&b->pib_c4_codes,         (void **)&b->pib_c4_dates,
                     (void **)&b->pib_c4_values,        (void **)&b->pib_b4_dates,
                     (void **)&b->pib_step_dates,       (void **)&b->pib_step_rates,
                     (void **)&b->pib_rating_codes_a,   (void **)&b->pib_rating_codes_b,
                     (void **)&b->pib_rating_dates,     (void **)&b->pib_ratings,
                     (void **)&b->pib_g3_codes,         (void **)&b->pib_g4_codes,
                     (void **)&b->pib_warn_text};
    for (void **p : ptrs) {
        free(*p);
        *p = nullptr;
    }
    /* No count is left standing without its list. */
    b->pib_n_calls = b->pib_n_puts = b->pib_n_sinks = b->pib_n_opt_sinks = b->pib_n_c4 = b->pib_n_b4_dates = 0;
    b->pib_n_steps = b->pib_n_ratings = b->pib_n_g3 = b->pib_n_g4 = 0;
}

namespace {

/* A pool's release frees the vectors of its bond description; the
** description itself goes with the pool (cm_free_pip_parts). */
void free_pool_bond_vects(CMO *, POOL_INFO *pip) { cm_free_pibond_vects(pip->pi_pibondp); }

} // namespace

CM_POOL_RELEASE_HOOK(CM_POOLREL_BOND_VECTS, free_pool_bond_vects);

// Reads all record types into a raw holder first, then builds the bond on the connection: scaling
// and balance, frequency, retirement, accrual period, schedules, terms and last the quality
// report. Each stage uses results of the earlier ones, so the order matters.
int bond_get_bdc(MPL *m, MPL_FILE *f)
{
    BDC_RAW raw;
    // Zeroing gives empty lists ready for push, makes every field of an absent record 0, and
    // leaves the vector pointers null for the copy into the bond below.
    memset(&raw, 0, sizeof raw);
    struct Guard {
        BDC_RAW *r;
        // Releases the raw lists on every way out, including the early returns for file order and
        // for a missing required record.
        ~Guard() { bdc_free_raw(r); }
    } guard{&raw};

    // In this mode one record is taken in file order and only the current pool name is updated. No
    // bond is built, and the decoded fields go away with the raw holder.
    if (m->mpl_access_flag == 3) {
        const int rc = bond_get_bdc_record(m, f, &raw, BDC_FILE_ORDER, 1);
        if (rc == 0) snprintf(m->mpl_cur_pool, sizeof m->mpl_cur_pool, "%s", m->mpl_poolnum);
        return rc;
    }
    for (const ReadRow &row : k_read_order) {
        // A list type is read from sequence 1 up to 99 and stops at the first gap: with records
        // 01, 02 and 04 present, 04 is not read. Other types get a single try.
        for (int seq = 1; seq <= (row.list ? 99 : 1); seq++) {
            const int rc = bond_get_bdc_record(m, f, &raw, row.type, seq);
            if (rc == 0) continue;
            // Returning here leaves the bond already on the connection untouched, because nothing
            // of it is changed before the whole set has been read.
            if (row.required && seq == 1) return rc;
            break;
        }
    }

    snprintf(m->mpl_cur_pool, sizeof m->mpl_cur_pool, "%s", m->mpl_poolid ? m->mpl_poolid : "");
    snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "  ");

    PIBOND *b = m->mpl_pibond;
    // An existing bond is reused. Its vectors must be freed before the assignment below overwrites
    // the pointers, or they would be lost.
    if (b) cm_free_pibond_vects(b);
    else b = m->mpl_pibond = (PIBOND *)take(1, sizeof(PIBOND));
    /* The carried fields as read; the lists and derived fields follow. */
    *b = raw.bdr_bond;
    // Stays 1 unless a call or put schedule is found further down.
    b->pib_no_call_put = 1;
    b->pib_discount_rate = 0;
    b->pib_warn_level = 0;
    b->pib_warn_text = nullptr;

    b->pib_is_floater = one_of(b->pib_coupon_type, "FIZ") ? 1 : 0;
    m->mpl_origwac = m->mpl_curwac = m->mpl_curnet = b->pib_coupon;
    const char *cty = b->pib_country;
    b->pib_is_domestic = (!strcmp(cty, "USA") || !strcmp(cty, "CAN") || !strcmp(cty, "OUT") || cty[0] == '7') ? 1 : 0;
    // Amounts were read as 14 whole digits; for domestic bonds the last two are decimals, so
    // 12500000 means 125000.00. This must come before the original balance is chosen, because that
    // balance also scales sinking-fund and step amounts.
    if (b->pib_is_domestic) {
        b->pib_issue_size /= 100.0;
        b->pib_outstanding /= 100.0;
        for (double &a : raw.bdr_d4_amounts) a /= 100.0;
    }
    // The issue size is preferred, then the outstanding amount, then 1000000000. The result is
    // always positive, so the divisions by it below are well defined.
    double origbal = b->pib_issue_size > 0.01 ? b->pib_issue_size : b->pib_outstanding;
    if (!(origbal > 0)) origbal = 1000000000.0;
    m->mpl_origbal = origbal;
    /* A bond is outstanding at its whole face: factor 1.0, also as the
    ** first entry of the factor history the pool record takes. */
    if (m->mpl_v_factor) m->mpl_v_factor[0] = 1.0;
    if (m->mpl_h_factor && m->mpl_n_hist > 0) m->mpl_h_factor[0] = 1.0;

    // Domestic bonds use the first character of the two-character code, others the second. The
    // code "25" gives 2 payments a year for a domestic bond and 6 for another.
    b->pib_pay_freq = pay_freq(b->pib_freq_code[b->pib_is_domestic ? 0 : 1], b->pib_is_domestic);
    m->mpl_cur_pool_read = 1;
    const int period = 12 / b->pib_pay_freq;

    // Without a valid dated date the issue is placed one payment period before settlement, for
    // example six months earlier at 2 payments a year.
    m->mpl_issue_mo = valid(b->pib_dated_date) ? yyyymmdd_calc(b->pib_dated_date)
                                               : yyyymmdd_calc(addmo_yyyymmdd(m->mpl_settle_date, -period));
    m->mpl_mature_mo = yyyymmdd_calc(b->pib_maturity);

    b->pib_asof_date = m->mpl_asof_date;
    // A blank or unknown code gets index 3, the same as code '2'.
    switch (b->pib_daycount_code) {
    case '1': b->pib_daycount_index = 0; break;
    case '2': b->pib_daycount_index = 3; break;
    case '3': b->pib_daycount_index = 1; break;
    case '4': b->pib_daycount_index = 4; break;
    case '5': b->pib_daycount_index = 2; break;
    default: b->pib_daycount_index = 3; break;
    }

    const int64_t settle = m->mpl_settle_date;
    const bool end_valid = valid(b->pib_end_date);
    // Only an early-end code of 'E' can retire a bond. Without a valid end date it retires at
    // maturity; with one, when settlement reaches that date. An end kind other than 'A' retires it
    // at once, even if the end date is still ahead.
    b->pib_is_retired =
        b->pib_early_end_code == 'E' && ((!end_valid && settle >= b->pib_maturity) ||
                                         (end_valid && settle >= b->pib_end_date) || (end_valid && b->pib_end_kind != 'A'))
            ? 1
            : 0;

    b->pib_accrual_start = b->pib_dated_date;
    b->pib_accrual_end = b->pib_first_pay_date;
    // Zero dates mean no current accrual period, and set_terms then adds no extra month. A blank
    // maturity reads as 0, so such a bond takes this branch as well.
    if (settle >= b->pib_maturity || b->pib_is_retired) {
        b->pib_accrual_start = b->pib_accrual_end = 0;
    } else if (b->pib_asof_date >= b->pib_dated_date && valid(b->pib_dated_date)) {
        b->pib_accrual_start = b->pib_first_pay_date;
        b->pib_accrual_end = next_period(b->pib_first_pay_date, b->pib_pay_freq);
        /* Each step moves at least a day on; the bound only guards dates
        ** that no calendar reaches. */
        for (int guard_n = 0; b->pib_accrual_end <= b->pib_asof_date && guard_n < 20000; guard_n++) {
            // Both ends slide on together until the period ends after the as-of date. With a first
            // payment on 20200115, 2 payments a year and as-of 20240610, the loop stops with the
            // period 20240115 to 20240715.
            b->pib_accrual_start = b->pib_accrual_end;
            b->pib_accrual_end = next_period(b->pib_accrual_end, b->pib_pay_freq);
        }
        // The last period is cut at maturity. This has to happen before set_terms, which compares
        // the end of the period with the as-of month.
        if (b->pib_accrual_end > b->pib_maturity) b->pib_accrual_end = b->pib_maturity;
    }

    /* Calls: a single call at par or below with a continuation mark in the
    ** C0 record runs on monthly to maturity. */
    const BDC_LIST &calls = raw.bdr_calls;
    if (calls.bdl_n > 0) {
        const char *c75 = b->pib_c0_75;
        // The margin above 100 lets a par price pass despite rounding in the decimal conversion.
        // The mark must contain a '0' but not be "10"; otherwise the calls are copied as read.
        if (calls.bdl_n == 1 && strchr(c75, '0') && strcmp(c75, "10") != 0 && calls.bdl_e[0].bde_price <= 100.000001) {
            const int64_t d0 = calls.bdl_e[0].bde_date;
            // Counts the months after the call date, stopping before the maturity month. A call on
            // 20300101 with maturity 20310101 gives 11 added dates, the last being 20301201.
            int k = modiff_yyyymmdd(b->pib_maturity, d0) - 1;
            // A call in the maturity month or later adds no dates, which leaves just the one that
            // was read.
            if (k < 0) k = 0;
            b->pib_n_calls = 1 + k;
            b->pib_call_dates = (int64_t *)take((size_t)(1 + k), sizeof(int64_t));
            b->pib_call_prices = (double *)take((size_t)(1 + k), sizeof(double));
            b->pib_call_dates[0] = d0;
            b->pib_call_prices[0] = calls.bdl_e[0].bde_price;
            for (int j = 1; j <= k; j++) {
                // Each date is counted from the first call and not from the one before, so a day
                // shortened in one month is not carried into the following ones. The first call
                // keeps its own price; the added ones are at 100.
                b->pib_call_dates[j] = addmo_yyyymmdd(d0, j);
                b->pib_call_prices[j] = 100.0;
            }
        } else {
            b->pib_n_calls = calls.bdl_n;
            b->pib_call_dates = dates_of(calls);
            b->pib_call_prices = prices_of(calls);
        }
        b->pib_no_call_put = 0;
    }
    if (raw.bdr_puts.bdl_n > 0) {
        b->pib_n_puts = raw.bdr_puts.bdl_n;
        b->pib_put_dates = dates_of(raw.bdr_puts);
        b->pib_put_prices = prices_of(raw.bdr_puts);
        b->pib_no_call_put = 0;
    }
    sink_sched(raw.bdr_sinks, origbal, &b->pib_n_sinks, &b->pib_sink_dates, &b->pib_sink_prices, &b->pib_sink_amounts);
    sink_sched(raw.bdr_opt_sinks, origbal, &b->pib_n_opt_sinks, &b->pib_opt_sink_dates, &b->pib_opt_sink_prices,
               &b->pib_opt_sink_amounts);

    // The count is assigned even when it is 0, so count and vectors agree: either both are set or
    // the count is 0 and the pointers are null. The blocks below follow the same pattern.
    if ((b->pib_n_c4 = raw.bdr_c4.bdl_n) > 0) {
        b->pib_c4_codes = joined(raw.bdr_c4, 4, [](const BDC_ENTRY &e) -> const char * { return e.bde_code; });
        b->pib_c4_dates = dates_of(raw.bdr_c4);
        b->pib_c4_values = prices_of(raw.bdr_c4);
    }
    if ((b->pib_n_b4_dates = raw.bdr_b4.bdl_n) > 0) b->pib_b4_dates = dates_of(raw.bdr_b4);
    if ((b->pib_n_steps = raw.bdr_steps.bdl_n) > 0) {
        b->pib_step_dates = dates_of(raw.bdr_steps);
        b->pib_step_rates = prices_of(raw.bdr_steps);
        // A kind A step is an amount, restated as a percentage of the original balance: 50000 on
        // 1000000 becomes 5.0.
        for (int i = 0; i < b->pib_n_steps; i++)
            if (raw.bdr_steps.bdl_e[i].bde_kind == 'A') b->pib_step_rates[i] = b->pib_step_rates[i] / origbal * 100.0;
    }
    // The four rating vectors run in parallel: entry i has its date at index i and its texts at
    // offsets 2 * i, 2 * i and 5 * i.
    if ((b->pib_n_ratings = raw.bdr_ratings.bdl_n) > 0) {
        b->pib_rating_codes_a = joined(raw.bdr_ratings, 2, [](const BDC_ENTRY &e) -> const char * { return e.bde_code; });
        b->pib_rating_codes_b =
            joined(raw.bdr_ratings, 2, [](const BDC_ENTRY &e) -> const char * { return e.bde_code_b; });
        b->pib_rating_dates = dates_of(raw.bdr_ratings);
        b->pib_ratings = joined(raw.bdr_ratings, 5, [](const BDC_ENTRY &e) -> const char * { return e.bde_rating; });
    }
    if ((b->pib_n_g3 = raw.bdr_g3.bdl_n) > 0)
        b->pib_g3_codes = joined(raw.bdr_g3, 12, [](const BDC_ENTRY &e) -> const char * { return e.bde_code; });
    if ((b->pib_n_g4 = raw.bdr_g4.bdl_n) > 0)
        b->pib_g4_codes = joined(raw.bdr_g4, 12, [](const BDC_ENTRY &e) -> const char * { return e.bde_code; });

    // Needs the issue and maturity months, the payment frequency and the final accrual end, all
    // set above.
    set_terms(m, b);

    // Must run before the default sizes are filled in below, or the checks for missing amounts
    // would find the defaults instead. A retired bond keeps level 0 and a null text.
    if (!b->pib_is_retired) quality_report(b, raw);

    // Applies only when both amounts are missing; if one was given, the other stays as read.
    if (b->pib_issue_size < 0.01 && b->pib_outstanding < 0.01) b->pib_issue_size = b->pib_outstanding = 1000000000.0;
    return 0;
}
