CREATE TABLE events (
  eid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  time TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  title TEXT
);
INSERT INTO events(eid, title) VALUES(1, "Old Pictures");
ALTER TABLE pictures RENAME TO pictures_old;
CREATE TABLE pictures (
  pid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  gid INTEGER NOT NULL REFERENCES import_groups(gid),
  eid INTEGER NOT NULL REFERENCES events(eid),
  name TEXT NOT NULL,
  starred INTEGER NOT NULL DEFAULT 0
);
INSERT INTO pictures(pid, gid, eid, name, starred) SELECT pid, gid, 1, name, starred FROM pictures_old;
DROP TABLE pictures_old;
CREATE INDEX pictures_eid ON pictures(eid);
UPDATE schema_version SET version = 4;
