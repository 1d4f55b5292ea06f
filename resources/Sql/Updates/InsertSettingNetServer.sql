insert into NetServer (isActiv, isBroadcast) values (:isActiv, :isBroadcast);
