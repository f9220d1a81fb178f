ALTER TABLE events ADD COLUMN collapsed INTEGER NOT NULL DEFAULT 0;
UPDATE schema_version SET version = 10;
