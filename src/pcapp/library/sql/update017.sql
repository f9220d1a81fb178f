ALTER TABLE pictures ADD COLUMN importtime TEXT NOT NULL DEFAULT "";
UPDATE schema_version SET version = 17;
