update Settings set dbversion = :dbversion;
