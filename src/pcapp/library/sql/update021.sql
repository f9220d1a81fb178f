ALTER TABLE pictures ADD COLUMN postfilter TEXT NOT NULL DEFAULT "";
UPDATE schema_version SET version = 21;
