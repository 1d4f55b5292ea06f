-- Marks the contract :GuidProdContract of the counterparty :IdCompany as read.
update ProdContractList set IsRead = :IsRead
 where GuidProdContract = :GuidProdContract and IdCompany = :IdCompany;
