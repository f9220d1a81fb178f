ALTER TABLE pictures ADD COLUMN caption TEXT NOT NULL DEFAULT "";
UPDATE schema_version SET version = 7;
