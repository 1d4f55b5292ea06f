update ProdActList set SignedDate = :SignedDate where GuidProdAct = :GuidProdAct;
