! POOLPIPE: a loan-value name of 101 characters
=END_WITH_NEWLINE
=FORMAT
 SNAME____________________________________________________________________________________________________ REPTYPE_ LENGTH DECIMALS
 POOLNUM                                                                                                   CHAR          4
 @LV_VVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVV CHAR          4
=END
A1  x
