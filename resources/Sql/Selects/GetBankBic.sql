-- The bank of the BIC :Bic from the banks directory.
select b.BankName as BankName, b.BankAddress as BankAddress, b.CorrespondentAccount as CorrespondentAccount,
       ifnull(b.IsDeleted, 0) as IsDeleted
  from BankBic b
 where b.Bic = :Bic
 limit 1;
