! POOLPIPE: pools A1 (three records) and A2 (one)
=END_WITH_NEWLINE
=FORMAT
 SNAME_____________ REPTYPE_ LENGTH DECIMALS
 POOLNUM            CHAR          4
 DEALNAME           CHAR          6
 ALTERNATE_ID       CHAR          3
 CURBAL             FLOAT        10        2
 POOLTYPE           CHAR         26
 ARMFLAG            INT           2
 ARM_STAGE_START_MO INT           3
 MARGIN             FLOAT         6        3
 WB_INCOME_NAME     CHAR          5
 SL_UNITS           INT           3
 SUBST_DATE         YYYYMMDD      9
 CMXCODE            CHAR          1
 @LV_NOTE           CHAR          3
=SORT_FIELD POOLNUM
=END
A1  DEAL1 X1   1000.00 FIXED30YEARCONVENTIONALXX 1  0 2.500 RENT 12 20200101 Mn1
A1  DEAL1 X1   5000.00                           1 13 3.000 RENT              n2
A1  DEAL2 X2                                     1 25 3.500 FEES              n3
A2  DEAL2 X3   2000.00 GNMA                      0                  20201201  n4
