ALTER TABLE pictures ADD COLUMN broken INTEGER NOT NULL DEFAULT 0;
UPDATE schema_version SET version = 9;
