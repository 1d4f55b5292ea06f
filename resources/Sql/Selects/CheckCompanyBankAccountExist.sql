-- How many accounts of the counterparty :IdCompany have the BIC :Bic and the
-- settlement account :OperatingAccount.
select count(*) as check_status
  from BankDetails b
 where b.IdCompany = :IdCompany and b.Bic = :Bic and b.OperatingAccount = :OperatingAccount
   and ifnull(b.IsDeleted, 0) = 0;
