CREATE TABLE imported_pictures (
  id TEXT PRIMARY KEY NOT NULL
);
UPDATE schema_version SET version = 5;
