ALTER TABLE pictures ADD COLUMN cameraoverscan REAL NOT NULL DEFAULT 0.0;
UPDATE schema_version SET version = 22;
