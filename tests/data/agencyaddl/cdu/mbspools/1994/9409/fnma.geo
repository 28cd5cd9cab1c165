! POOLPIPE: geographic lines
=END_WITH_NEWLINE
=FORMAT
 SNAME_________________________ REPTYPE_ LENGTH DECIMALS
 POOLNUM                        CHAR          6
 GEO_STATE                      CHAR          2
 GEO_CURBAL_PCT                 FLOAT         7        2
 GEO_LOAN_COUNT                 INT           5
=END
123456CA  42.10   35
123456TX  57.90   47
