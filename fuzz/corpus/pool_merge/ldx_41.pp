! POOLPIPE: a loan-data control name of 41 characters
=END_WITH_NEWLINE
=FORMAT
 SNAME_________________________________________ REPTYPE_ LENGTH DECIMALS
 POOLNUM                                        CHAR          4
 @LDX_DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD CHAR          4
=END
A1  x
