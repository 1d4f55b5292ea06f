-- Stamps every inserted or changed row of a table shared over the LAN; %%tablename is the table.
create trigger if not exists Tr_NetServer_Insert_%%tablename after insert on %%tablename
begin
  update %%tablename set LastUpdate = gettimestamp() where rowid = new.rowid;
end;
create trigger if not exists Tr_NetServer_Update_%%tablename after update on %%tablename
when new.LastUpdate is old.LastUpdate
begin
  update %%tablename set LastUpdate = gettimestamp() where rowid = new.rowid;
end;
