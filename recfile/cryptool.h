/*
** Record scrambler and text codecs.
**
** The scrambler substitutes every byte of a stored record through a
** permutation of the 256 byte values, shifted by the byte's position in the
** file. The permutation comes from a key number, the CRC-32 of a key text,
** so a key is only ever used through its CRC-32. Distributed record files
** rely on the exact byte mapping: the tables and the substitution below are
** bit-exact and must never change.
**
** The text codecs repack bytes into digits of 5 or 4 bits and write them as
** texts ("0".."9","a".."v" for 5 bits, an alphabet of our own for 4 bits),
** and back.
**
** Ownership: the scramble tables are the caller's (two arrays of 256
** bytes). Texts and byte blocks returned by the codecs are new blocks of
** the system allocator, made without a system block and with errdie as the
** error function (an allocation failure ends the process); they belong to
** the caller, who frees them with norvasys_free (size: the text's length
** plus 1, or the byte count plus 2).
*/
#ifndef CRYPTOOL_H
#define CRYPTOOL_H

#include <cstdint>

/* The 16 characters of the 4-bit digit texts, value order. */
extern const char CRYP_LSTR_table[17];

/* ---- Scrambler ---- */

/* Substitutes n bytes in place through the table, byte i taking the
** position (position + i) mod 256. Encode with E, decode with D at the same
** positions. */
void cryp_transf(unsigned char *buf, int64_t n, const unsigned char *table, int64_t position);

/* Fills the encode table E and its inverse D from a key text (its CRC-32,
** fill variant 0). */
void cryp_basev(const char *key, unsigned char *E, unsigned char *D);

/* Fills both tables from a key number with fill variant 0. */
void cryp_basev_crc(uint32_t keyno, unsigned char *E, unsigned char *D);

/* Fills both tables from a key number. Variant 0 is the only fill the
** system defines; any other variant fills as variant 0. */
void cryp_basev_crc2(uint32_t keyno, unsigned char *E, unsigned char *D, int variant);

/* The byte order code: 1 (little-endian), the only value this build has. */
int cryp_get_endian(void);

/* ---- Digit repacking ---- */

/* Repacks the bits of in_n input digits of in_bits bits each into out_n
** output digits of out_bits bits each, least significant bit first; the
** output digits are cleared first; stops when either side runs out. */
void cryp_byte_conv(int in_bits, int in_n, const unsigned char *in, int out_bits, int out_n, unsigned char *out);

/* ---- Text codecs ---- */

/* General digit text -> data: each character becomes a digit of in_bits
** bits (its index in the alphabet of alpha_len characters, or, without an
** alphabet, "0".."9" then "a".."v"; anything else 0); the digits are
** repacked into (in_bits * n) / out_bits units of out_bits bits. The block
** has two spare zero bytes; *lenp receives the unit count. */
unsigned char *cryp_str2data_v2(const char *text, int *lenp, int out_bits, int in_bits, const char *alphabet,
                                int alpha_len);

/* General data -> digit text: len units of in_bits bits become
** ceil(len * in_bits / out_bits) digits written with the alphabet or, without
** one, as "0".."9","a".."v" ("z" for a value above 31). Terminated. */
char *cryp_data2str_v2(const unsigned char *data, int len, int in_bits, int out_bits, const char *alphabet,
                       int alpha_len);

/* 5-bit digit texts. */
unsigned char *cryp_str2data(const char *text, int *lenp);
char *cryp_data2str(const unsigned char *data, int len);

/* 4-bit digit texts in CRYP_LSTR_table. */
unsigned char *cryp_lstr2data(const char *text, int *lenp);
char *cryp_data2lstr(const unsigned char *data, int len);

#endif
