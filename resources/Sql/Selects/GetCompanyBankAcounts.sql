-- The bank accounts of one counterparty; its id is bound to the question mark.
select b.IdBankDetails as IdBankDetails, b.IsCurrent as IsCurrent, b.Bic as Bic, b.BankName as BankName,
       b.OperatingAccount as OperatingAccount, b.CorrespondentAccount as CorrespondentAccount,
       b.BankAddress as BankAddress, b.RowVer as RowVer
  from BankDetails b
 where b.IdCompany = ? and ifnull(b.IsDeleted, 0) = 0
 order by b.IsCurrent desc, b.IdBankDetails;
