update ProdActList set PrintedDate = :PrintedDate, PRINTED = 1 where GuidProdAct = :GuidProdAct;
