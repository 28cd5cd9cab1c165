! POOLPIPE: the key field in lower case
=END_WITH_NEWLINE
=FORMAT
 SNAME__ REPTYPE_ LENGTH DECIMALS
 poolnum CHAR          4
=END
A1
