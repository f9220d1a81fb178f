/*
 * Tests the JSON library list in the settings from both ends: a raw text is put in, the helper
 * runs, and both the rows it shows and the text it leaves behind are compared. Expectations name
 * folders by placeholders, which the fixture expands because the temporary folder is not known
 * beforehand. The settings and the default folder lie outside that temporary folder, so the
 * fixture resets them before a test and the listing cases reset the folders again between
 * themselves. The last two tests check how an empty list is told to the user, once through a real
 * message box and once through a recording handler.
 */
#include "pcapp/library/library_mgmt_helper.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pcapp/library/critical_message.h"
#include "util/user_folders.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The three members an entry has in the stored text. The defaulted comparison lets whole vectors
// be compared, so the order of the entries counts as much as their values.
struct Stored {
  std::string name;
  std::string path;
  bool current;
  friend bool operator==(const Stored&, const Stored&) = default;
};

// GoogleTest uses this to print entries when a comparison fails; without it the message would show
// the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Stored& s) {
  return out << "{" << s.name << ", " << s.path << ", " << (s.current ? "current" : "not current") << "}";
}

// Answers nothing when the key is absent, which the tests keep apart from a key that holds an
// empty text.
std::optional<QString> StoredText() {
  QSettings settings;
  const QVariant value = settings.value("LibraryPath/path");
  if (!value.isValid()) return std::nullopt;
  return value.toString();
}

// Clears every key first, so nothing from an earlier case stays. Passing nothing leaves the key
// absent, which is the "no setting" case.
void Store(const std::optional<std::string>& text) {
  QSettings settings;
  settings.clear();
  if (text) settings.setValue("LibraryPath/path", QString::fromStdString(*text));
}

// Strict on purpose: a text that does not parse, or an entry lacking one of the three members,
// throws and so fails the test. An absent setting gives an empty vector.
std::vector<Stored> StoredEntries() {
  std::vector<Stored> entries;
  const std::optional<QString> text = StoredText();
  if (!text) return entries;
  const Json root = Json::parse(text->toStdString());
  for (const Json& e : root.at("kelvo_libraries")) {
    entries.push_back({e.at("name"), e.at("path"), e.at("current")});
  }
  return entries;
}

// Folders of the tests: A, B and M below a temporary folder (M never has a
// library.db), D the per-user data folder, the default library.
class LibrarySelectionTest : public testing::Test {
 protected:
  // The per-user folder is the same for all tests here, so a library.db left by an earlier one
  // would change what the next one lists. Removing a file that is not there is no error.
  void SetUp() override {
    Store(std::nullopt);
    defaultFolder = GetUserDataDirectory().toStdString();
    fs::remove(fs::path(defaultFolder) / "library.db");
  }

  // Turns "$A" and the like into real paths, in expectations as well as inside JSON texts. The
  // paths go into the JSON without escaping, so they must hold no quotes or backslashes.
  std::string Expand(std::string text) const {
    const std::pair<const char*, std::string> names[] = {{"$A", (dir.Path() / "lib/A").string()},
                                                         {"$B", (dir.Path() / "Pics B").string()},
                                                         {"$M", (dir.Path() / "missing").string()},
                                                         {"$D", defaultFolder}};
    for (const auto& [placeholder, value] : names) {
      // A placeholder is two characters long, hence the 2. The search restarts at the front after
      // each replacement, so it ends only because a path does not contain its own placeholder.
      for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;) text.replace(at, 2, value);
    }
    return text;
  }

  // The file is left empty: the listing is expected to keep such an entry all the same, so the
  // presence of library.db is what counts here, not its content. Parent folders such as "lib" are
  // made on the way.
  void MakeLibraryAt(const char* placeholder) const {
    const fs::path folder = Expand(placeholder);
    fs::create_directories(folder);
    UtilTest::WriteFile(folder / "library.db", "");
  }

  // Reads through the index-based getters that a view uses, giving texts such as "A @ <folder of
  // A>", so one comparison covers size, order, display text and path.
  std::vector<std::string> Displayed(const LibMgmtHelper& helper) const {
    std::vector<std::string> shown;
    for (int i = 0; i < helper.getSize(); ++i) {
      shown.push_back(helper.getDisplayName(i).toStdString() + " @ " + helper.getPath(i).toStdString());
    }
    return shown;
  }

  UtilTest::TempDir dir;
  std::string defaultFolder;
};

TEST_F(LibrarySelectionTest, ListingRepairsTheStoredList) {
  const std::string defaultOnly = "Kelvo Library (default) @ $D";
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::vector<const char*> libraries;  // folders that hold a library.db
    std::vector<std::string> shown;      // "display @ path"
    int index;
    std::optional<std::vector<Stored>> written;  // nothing: the stored text stays as it was
  };
  // A text that cannot be read, or one with a single malformed entry, gives way to the default
  // library alone, even when $A exists. If the current library is gone and the default is not
  // listed, the default is added and becomes current: index 1 after "A". If the default is already
  // listed, no entry takes over: both flags are stored as false and the index is 0.
  const Case cases[] = {
      {"no setting", std::nullopt, {}, {defaultOnly}, 0, {{{"Kelvo Library", "$D", true}}}},
      {"text that does not parse",
       "{\"kelvo_libraries\": [",
       {"$A"},
       {defaultOnly},
       0,
       {{{"Kelvo Library", "$D", true}}}},
      {"no list member", R"({"libraries": []})", {}, {defaultOnly}, 0, {{{"Kelvo Library", "$D", true}}}},
      {"list of another type", R"({"kelvo_libraries": {}})", {}, {defaultOnly}, 0, {{{"Kelvo Library", "$D", true}}}},
      {"empty list", R"({"kelvo_libraries": []})", {}, {defaultOnly}, 0, {{{"Kelvo Library", "$D", true}}}},
      {"entry without current",
       R"({"kelvo_libraries": [{"name": "$A", "path": "$A"}]})",
       {"$A"},
       {defaultOnly},
       0,
       {{{"Kelvo Library", "$D", true}}}},
      {"current flag of another type",
       R"({"kelvo_libraries": [{"name": "$A", "path": "$A", "current": 1}]})",
       {"$A"},
       {defaultOnly},
       0,
       {{{"Kelvo Library", "$D", true}}}},
      {"current library gone, default not listed",
       R"({"kelvo_libraries": [{"name": "$A", "path": "$A", "current": false},
                               {"name": "$M", "path": "$M", "current": true}]})",
       {"$A"},
       {"A @ $A", defaultOnly},
       1,
       {{{"$A", "$A", false}, {"Kelvo Library", "$D", true}}}},
      {"current library gone, default listed",
       R"({"kelvo_libraries": [{"name": "Kelvo Library", "path": "$D", "current": false},
                               {"name": "$M", "path": "$M", "current": true},
                               {"name": "$A", "path": "$A", "current": false}]})",
       {"$A", "$D"},
       {"A @ $A", "Kelvo Library @ $D"},
       0,
       {{{"$A", "$A", false}, {"Kelvo Library", "$D", false}}}},
      {"default folder listed twice",
       R"({"kelvo_libraries": [{"name": "Kelvo Library", "path": "$D", "current": true},
                               {"name": "$A", "path": "$A", "current": false},
                               {"name": "Kelvo Library", "path": "$D", "current": false}]})",
       {"$A", "$D"},
       {"A @ $A", defaultOnly},
       1,
       {{{"$A", "$A", false}, {"Kelvo Library", "$D", true}}}},
      {"a later entry marked current takes over",
       R"({"kelvo_libraries": [{"name": "$M", "path": "$M", "current": true},
                               {"name": "$B", "path": "$B", "current": false},
                               {"name": "$A", "path": "$A", "current": true}]})",
       {"$A", "$B"},
       {"A (default) @ $A", "Kelvo Library @ $D", "Pics B @ $B"},
       0,
       {{{"$A", "$A", true}, {"Kelvo Library", "$D", false}, {"$B", "$B", false}}}},
      {"a sound list is left as it was",
       R"({"kelvo_libraries":[{"name":"Kelvo Library","path":"$D","current":false},{"name":"$A","path":"$A","current":true}]})",
       {"$A", "$D"},
       {"Kelvo Library @ $D", "A (default) @ $A"},
       1,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture object, so the folders of the case before must go; a leftover
    // library.db would keep an entry that this case expects to be dropped.
    fs::remove_all(dir.Path() / "lib");
    fs::remove_all(dir.Path() / "Pics B");
    fs::remove(fs::path(defaultFolder) / "library.db");
    for (const char* folder : c.libraries) MakeLibraryAt(folder);
    // The explicit optional is needed because a string and nullopt have no common type for the
    // conditional operator.
    const std::optional<std::string> stored = c.stored ? std::optional(Expand(*c.stored)) : std::nullopt;
    Store(stored);

    // A new helper for each case, so that no entry or index is carried over in memory.
    LibMgmtHelper helper;
    helper.getLibrariesList();
    std::vector<std::string> shown;
    for (const std::string& s : c.shown) shown.push_back(Expand(s));
    EXPECT_EQ(Displayed(helper), shown);
    EXPECT_EQ(helper.getCurrentLibraryIndex(), c.index);
    if (c.written) {
      std::vector<Stored> written;
      for (const Stored& s : *c.written) written.push_back({Expand(s.name), Expand(s.path), s.current});
      EXPECT_EQ(StoredEntries(), written);
    } else {
      // Compares the text character by character, so a rewrite with the same entries but other
      // spacing or order would fail. The sound list keeps "Kelvo Library" before "A (default)",
      // although sorting would swap them. A case that expects no write must have a stored text,
      // since it is dereferenced here.
      EXPECT_EQ(StoredText(), QString::fromStdString(*stored));
    }
  }
}

// Follows one helper through adding and switching, then a second one that reads what the first
// stored, as after a restart. After a change the stored entries are compared too, because an
// operation has to save by itself.
TEST_F(LibrarySelectionTest, ListOperationsKeepOneCurrentEntryAndSave) {
  MakeLibraryAt("$A");
  MakeLibraryAt("$B");
  LibMgmtHelper helper;
  helper.getLibrariesList();
  helper.AddLibrary(QString::fromStdString(Expand("$A")));
  EXPECT_EQ(StoredEntries(),
            (std::vector<Stored>{{Expand("$A"), Expand("$A"), true}, {"Kelvo Library", Expand("$D"), false}}));
  // A new entry shows no display text until the list is read again, so it sorts first.
  EXPECT_EQ(Displayed(helper),
            (std::vector<std::string>{" @ " + Expand("$A"), Expand("Kelvo Library (default) @ $D")}));
  // The default entry still reads "(default)" although $A is now current: display texts are made
  // when the list is read, so the index and the stored flag tell which entry is current.
  EXPECT_EQ(helper.getCurrentLibraryIndex(), 0);

  // The folder is already listed, so it is made current again without a second entry: the size
  // stays 2, for $A and the default library.
  helper.AddLibrary(QString::fromStdString(Expand("$A")));
  EXPECT_EQ(helper.getSize(), 2);
  helper.SetCurrentLibrary(1);
  EXPECT_EQ(StoredEntries(),
            (std::vector<Stored>{{Expand("$A"), Expand("$A"), false}, {"Kelvo Library", Expand("$D"), true}}));
  // With two entries, 2 is the first index past the end and -1 lies before the start; both must
  // leave entry 1 current.
  helper.SetCurrentLibrary(2);
  helper.SetCurrentLibrary(-1);
  EXPECT_EQ(helper.getCurrentLibraryIndex(), 1);
  // The current entry is now the default one, whose library.db was removed in SetUp. It still
  // counts as existing because its folder is enough.
  EXPECT_TRUE(helper.CheckCurrentLibraryExists());

  // A restart reads the folder back as it was stored, slashes and all.
  LibMgmtHelper restarted;
  restarted.getLibrariesList();
  EXPECT_EQ(Displayed(restarted),
            (std::vector<std::string>{"A @ " + Expand("$A"), Expand("Kelvo Library (default) @ $D")}));
  EXPECT_EQ(restarted.getDisplayName(2), QString());
  EXPECT_EQ(restarted.getPath(-1), QString());

  LibraryInfo other;
  other.name = other.path = QString::fromStdString(Expand("$B"));
  other.current = true;
  restarted.ReplaceLibraries(other);
  EXPECT_EQ(StoredEntries(), (std::vector<Stored>{{Expand("$B"), Expand("$B"), true}}));
  EXPECT_TRUE(restarted.CheckCurrentLibraryExists());
  // The folder of $B stays and only its library.db goes. For an added library that file decides,
  // so the check fails and drops the entry from memory.
  fs::remove(fs::path(Expand("$B")) / "library.db");
  EXPECT_FALSE(restarted.CheckCurrentLibraryExists());
  EXPECT_EQ(restarted.getSize(), 0);
  // The in-memory removal is not saved.
  EXPECT_EQ(StoredEntries().size(), 1u);
  // Asked again with no entry left, the check must answer false without reaching into the empty
  // list; index 0 is then outside the list as well.
  EXPECT_FALSE(restarted.CheckCurrentLibraryExists());
  restarted.SetCurrentLibrary(0);
  EXPECT_EQ(restarted.getSize(), 0);
}

TEST_F(LibrarySelectionTest, StoredTextHasItsMembersInOrderForAnyJsonReader) {
  MakeLibraryAt("$A");
  LibMgmtHelper helper;
  helper.getLibrariesList();
  helper.AddLibrary(QString::fromStdString(Expand("$A")));
  const fs::path file = dir.Path() / "stored.json";
  UtilTest::WriteFile(file, StoredText()->toStdString());
  // A second JSON reader checks the text independently of the library that wrote it. Python keeps
  // the order of members, so the printed lists show the order in the text. For $A name and path
  // are equal; for the default entry they differ, hence False.
  UtilTest::ChildProcess python(
      {"python3", "-c",
       "import json, sys\n"
       "root = json.load(open(sys.argv[1]))\n"
       "print(list(root))\n"
       "for entry in root['kelvo_libraries']: print(list(entry), entry['name'] == entry['path'], entry['current'])\n",
       file.string()},
      {});
  // Checked before the output, so that a failing script shows its own error text instead of a
  // puzzling difference. The test needs python3 to be found.
  ASSERT_EQ(UtilTest::DescribeWaitStatus(python.Wait()), "exit 0") << python.Errors();
  EXPECT_EQ(python.Output(),
            "['kelvo_libraries']\n['name', 'path', 'current'] True True\n['name', 'path', 'current'] False False\n");
}

TEST_F(LibrarySelectionTest, CurrentLibraryIsReadWithoutBuildingAList) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool found;
    const char* library;  // name|path when found
    int count;
  };
  // The count is the length of the stored list, not the place where the search stopped: 3 where
  // the second entry is the answer. An entry without "current" ends the search with false although
  // a valid current one follows, yet the count is still 2.
  const Case cases[] = {
      {"no setting", std::nullopt, false, "", 0},
      {"text that does not parse", "[", false, "", 0},
      {"no current entry", R"({"kelvo_libraries": [{"name": "a", "path": "/a", "current": false}]})", false, "", 1},
      {"first current entry", R"({"kelvo_libraries": [{"name": "a", "path": "/a", "current": false},
          {"name": "b", "path": "/b", "current": true}, {"name": "c", "path": "/c", "current": true}]})",
       true, "b|/b", 3},
      {"entry without current before it", R"({"kelvo_libraries": [{"name": "a", "path": "/a"},
          {"name": "b", "path": "/b", "current": true}]})",
       false, "", 2},
      {"list of another type", R"({"kelvo_libraries": 3})", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store(c.stored);
    QString name = "unchanged";
    QString path = "unchanged";
    // Starting at -1 shows that the count is written on failure too: 0 without a readable list, 1
    // when there is an entry but none is current.
    int count = -1;
    EXPECT_EQ(LibMgmtHelper::GetCurrentLibrary(name, path, count), c.found);
    EXPECT_EQ(count, c.count);
    if (c.found) {
      EXPECT_EQ((name + "|" + path).toStdString(), c.library);
    }
  }
}

TEST_F(LibrarySelectionTest, AnEmptyListIsToldToTheUser) {
  // The program's messages are boxes; the library itself shows none.
  struct BoxMessages : ICriticalMessage {
    void ShowCriticalMessage(QWidget* parent, const QString& title, const QString& text) override {
      QMessageBox::critical(parent, title, text, QMessageBox::Ok);
    }
  } boxes;
  LibMgmtHelper helper(nullptr, &boxes);
  QString title;
  QString text;
  QTimer closer;
  // The box blocks the call that shows it, so it has to be closed from its own event loop, where
  // this timer fires. A tick that finds no active message box does nothing and the next one tries
  // again. The texts are read before the box is accepted.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      title = box->windowTitle();
      text = box->text();
      box->accept();
    }
  });
  closer.start(10);
  // A new helper has an empty list until getLibrariesList runs, so the message comes without any
  // preparation. The timer must already be running, as this call returns only once the box is
  // closed.
  EXPECT_FALSE(helper.HasValidLibrary(nullptr));
  EXPECT_EQ(title, "Library Directory");
  EXPECT_EQ(text,
            "There is no valid library.\n\nPlease select the Kelvo library using the \"Other Library...\" button.");

  MakeLibraryAt("$A");
  // The settings are still empty, so the list becomes the default library alone, and that is
  // enough for a valid list.
  helper.getLibrariesList();
  EXPECT_TRUE(helper.HasValidLibrary(nullptr));
}

}  // namespace

namespace {

TEST_F(LibrarySelectionTest, AProgramHandlerShowsTheNoLibraryMessageInsteadOfABox) {
  // Records instead of showing, so the call returns at once and needs no timer. It also checks
  // that the parent is handed through unchanged, here as null.
  struct RecordingMessages : ICriticalMessage {
    void ShowCriticalMessage(QWidget* parent, const QString& title, const QString& text) override {
      EXPECT_EQ(parent, nullptr);
      shown.emplace_back(title, text);
    }
    std::vector<std::pair<QString, QString>> shown;
  } messages;
  LibMgmtHelper helper(nullptr, &messages);
  EXPECT_FALSE(helper.HasValidLibrary(nullptr));
  const auto& shown = messages.shown;
  // Stops the test here unless there is exactly one message, because the next lines read the first
  // element.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "Library Directory");
  EXPECT_EQ(shown[0].second,
            "There is no valid library.\n\nPlease select the Kelvo library using the \"Other Library...\" button.");
}

}  // namespace
