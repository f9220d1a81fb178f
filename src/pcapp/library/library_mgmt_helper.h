#pragma once

// The list of known picture libraries, kept in the settings ("LibraryPath" /
// "path") as one JSON text, and the model of the library-selection view.
// GUI thread only.

#include <vector>

#include <QObject>
#include <QString>

class ICriticalMessage;
class QWidget;

// The name of the default library entry: "Kelvo Library".
QString DefaultLibraryName();

// One entry of the library list.
struct LibraryInfo {
  QString name;         // as stored; for a folder the user added, its path
  QString displayName;  // last component of name, " (default)" added when current
  QString path;         // the library folder
  bool current = false;
  bool isDefault = false;  // the per-user data folder, added by the listing

  // Entries sort by their display text, as plain UTF-16 text.
  friend bool operator<(const LibraryInfo& a, const LibraryInfo& b) { return a.displayName < b.displayName; }
};

class LibMgmtHelper : public QObject {
  Q_OBJECT

 public:
  // The critical messages of this class go to `messages`, the program's
  // dialogs; without it they are only logged (the library shows no box of its
  // own).
  explicit LibMgmtHelper(QObject* parent = nullptr, ICriticalMessage* messages = nullptr);
  ~LibMgmtHelper() override;

  // Rebuilds the list from the settings. Entries whose library.db is gone
  // are dropped, the default library is added when missing, and a list that
  // was repaired is saved; a stored text that cannot be read is replaced by a
  // list of the default library alone.
  Q_INVOKABLE void getLibrariesList();
  Q_INVOKABLE int getCurrentLibraryIndex() const { return m_currentLibraryIndex; }
  // The entry's display text and folder; empty for an index outside the list.
  Q_INVOKABLE QString getDisplayName(int i) const;
  Q_INVOKABLE QString getPath(int i) const;
  Q_INVOKABLE int getSize() const { return static_cast<int>(m_libraries.size()); }

  // True when the list is not empty; otherwise tells the user in a message
  // box over `parent` and answers false.
  bool HasValidLibrary(QWidget* parent);
  // Makes entry i current and saves; an index outside the list changes nothing.
  void SetCurrentLibrary(int i);
  // Makes the entry of this folder current, adding it when new; sorts, saves.
  void AddLibrary(const QString& path);
  // Makes `entry` the only entry; saves.
  void ReplaceLibraries(const LibraryInfo& entry);
  // Writes the list to the settings; the current index follows the current entry.
  void SaveLibraries();
  // Whether the current entry's library.db (the default entry's folder)
  // exists. When not, the current entry leaves the in-memory list and the
  // index becomes 0.
  bool CheckCurrentLibraryExists();

  // Reads the current library from the settings without building a list:
  // true with its name and path; count is the number of stored entries once
  // the list was read. False when there is no setting, no current entry, or
  // the text is not a valid list.
  static bool GetCurrentLibrary(QString& name, QString& path, int& count);

 private:
  ICriticalMessage* const m_messages;
  int m_currentLibraryIndex = 0;
  std::vector<LibraryInfo> m_libraries;
};
