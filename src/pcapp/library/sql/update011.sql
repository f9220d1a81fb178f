ALTER TABLE pictures ADD COLUMN focallength REAL NOT NULL DEFAULT 0.0;
ALTER TABLE pictures ADD COLUMN creativemode INTEGER NOT NULL DEFAULT 0;
UPDATE schema_version SET version = 11;
