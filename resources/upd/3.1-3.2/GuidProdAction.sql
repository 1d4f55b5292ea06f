-- One row per action: older versions could keep a superseded copy of an
-- action. The newest copy (largest ID) stays, then the GUID becomes unique.
delete from guidProdAction
 where GuidProdAction is not null
   and ID not in (select max(ID) from guidProdAction where GuidProdAction is not null group by GuidProdAction);
create unique index if not exists UX_guidProdAction_GuidProdAction on guidProdAction (GuidProdAction);
