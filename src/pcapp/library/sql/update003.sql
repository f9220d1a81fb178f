ALTER TABLE pictures ADD COLUMN starred INTEGER NOT NULL DEFAULT 0;
UPDATE schema_version SET version = 3;
