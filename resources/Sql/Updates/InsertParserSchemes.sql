insert into ParserSchemes (ID, Name, TeplateFileName, Type, ParserGUID, Data) values (:ID, :Name, :TeplateFileName, :Type, :ParserGUID, :Data);
