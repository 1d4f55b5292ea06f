insert into NetClient (Host, Port, isActiv) values (:Host, :Port, :isActiv);
