! POOLPIPE: geographic lines
=END_WITH_NEWLINE
=FORMAT
 SNAME_________________________ REPTYPE_ LENGTH DECIMALS
 POOLNUM                        CHAR          6
 GEO_STATE                      CHAR          2
 GEO_CURBAL_PCT                 FLOAT         7        2
 GEO_LOAN_COUNT                 INT           5
=END
123456CA  41.25   37
123456TX  33.50   29
123456NY  25.25   22
