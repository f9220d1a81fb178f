#!/usr/bin/env python3
"""Writes a version-23 library database with the given number of pictures,
spread over stories of 50, for the library benchmarks.

usage: make_library.py <library.sql> <library.db> <pictures>
"""
import sqlite3
import sys


def main():
    schema_path, db_path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(schema_path, encoding="utf-8") as schema:
        script = schema.read()
    con = sqlite3.connect(db_path)
    con.executescript(script)
    con.execute("UPDATE schema_version SET version = 23")
    stories = (count + 49) // 50
    con.executemany("INSERT INTO events(eid, title, row) VALUES(?, ?, ?)",
                    [(e + 1, "Pictures from 03.%02d" % (e % 28 + 1), e) for e in range(stories)])
    con.executemany("INSERT INTO import_groups(gid) VALUES(?)", [(e + 1,) for e in range(stories)])
    con.executemany(
        "INSERT INTO pictures(pid, gid, eid, name, turns, lambda, caption, date, iso, fnumber, shutterspeed,"
        " focallength, row, importtime, depthscore, parallaxenabled, parallaxready)"
        " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        [(p, p // 50 + 1, p // 50 + 1, "picture%04d.lfp" % p, p % 4, 0.25 * (p % 7), "caption %d" % p,
          "2012-03-05T10:%02d:%02d" % (p // 60 % 60, p % 60), 100 + p % 800, 2.0, 1.0 / 125, 35.0, p % 50,
          "2012-03-06T12:00:00", 0.5, p % 2, p % 2) for p in range(count)])
    con.executemany("INSERT INTO imported_pictures(id) VALUES(?)", [("camera-%d" % p,) for p in range(count)])
    con.commit()
    con.close()


if __name__ == "__main__":
    main()
