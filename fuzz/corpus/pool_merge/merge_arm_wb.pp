! POOLPIPE: test
=END_WITH_NEWLINE
=FORMAT
 SNAME___________________ REPTYPE_ LENGTH DECIMALS
 POOLNUM                  CHAR          3         
 ARMFLAG                  INT           2         
 ORIGBAL                  FLOAT        10        1
 CURBAL                   FLOAT         9        1
 CURWAC                   FLOAT         5        2
 CURSERV                  FLOAT         5        2
 ISSUEDATE                YYYYMMDD      8         
 INDEXNAME                CHAR         10         
 RESETCAP                 FLOAT         4        1
 FRSTRESETDATE            YYYYMMDD      8         
 COMPNUM                  CHAR          3         
 COMPCURBAL               FLOAT         9        1
 DELINQ                   CHAR          1         
 MOSDELINQ                INT           2         
 WB_INCOME_NAME           CHAR          5         
 WB_INCOME_LEASE_NUM      INT           2         
 NEXTSTAGE_STARTDATE      YYYYMMDD      8         
 NEXTSTAGE_MARGIN_FORMULA CHAR         11         
 NEXTPAY_ACCRUE_NDAYS     INT           3         
 NMON2NEXTPAY             INT           2         
 PAYMFREQ                 INT           2         
 STEPUP_RATE_TERM         INT           3         
 STEPUP_RATE_WAC_VALUE    FLOAT         4        1
 ARM_STAGE_START_MO       INT           3         
 MARGIN                   FLOAT         4        1
 FORBEARANCE_TREATMENT    CHAR          4         
 GEO_STATE                CHAR          3         
 BALLOON_EXT_MONTH        INT           3         
=END
P1  1 1000000.0 500000.0 6.50 0.2520210901LIBOR_1YR  2.020240301C1  250000.0D 2RENT  320250401INDEX + 2;  75 3 4 12 7.0                 
P1  1                                                           C2             RENT  1                                  25 3.0          
P2                                                                                                                            BAD NY  12
