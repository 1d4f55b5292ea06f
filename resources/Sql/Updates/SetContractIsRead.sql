update ProdContractList set IsRead = :IsRead where GuidProdContract = :GuidProdContract and IdCompany = :IdCompany;
