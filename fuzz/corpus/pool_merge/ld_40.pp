! POOLPIPE: loan-data names of 40 and 100 characters
=END_WITH_NEWLINE
=FORMAT
 SNAME___________________________________________________________________________________________________ REPTYPE_ LENGTH DECIMALS
 POOLNUM                                                                                                  CHAR          4
 @LDX_DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD                                                            CHAR          4
 @LV_VVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVV CHAR          4
 @LD_                                                                                                     CHAR          4
=END
A1  x   x   x
