insert into SettingGoodsMovementUpload (FileName, Type, IdScheme) values (:FileName, :Type, :IdScheme);
