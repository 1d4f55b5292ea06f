-- The PDF text of the contract :GuidProdContract.
select d.Data as Data
  from ProdContractPdf d
 where d.guidProdContract = :GuidProdContract
 limit 1;
