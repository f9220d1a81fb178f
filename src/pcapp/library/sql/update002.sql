ALTER TABLE pictures RENAME TO pictures_old;
CREATE TABLE import_groups (
  gid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL
);
CREATE TABLE pictures (
  pid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  gid INTEGER NOT NULL REFERENCES import_groups(gid),
  name TEXT NOT NULL
);
INSERT INTO import_groups(gid) VALUES(1);
INSERT INTO pictures(pid, gid, name) SELECT pid, 1, path FROM pictures_old;
DROP TABLE pictures_old;
UPDATE schema_version SET version = 2;
